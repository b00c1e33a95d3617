/*
 * Tests checking how C++ exceptions are named, written and recorded. writeLine calls
 * QXExceptionWrite directly and parses the resulting JSON line. The parameterised CatchTable tests
 * first initialise a crash context with only the exception installer, then throw and record from
 * inside a catch block. The remaining tests cover the start-up terminate-handler check and two
 * cases that must record nothing.
 */
#include <gtest/gtest.h>

#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "platform/foundation/Log.h"
#include "sdk/crash/capture/QXException.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXContextInitialize.h"
#include "sdk/crash/context/QXFileReadSections.h"
#include "sdk/crash/context/tests/CrashTestSupport.h"

namespace wv {
namespace {

// Codes 1 to 4 have names; 0 and 5, on either side of that range, both give "unknown".
TEST(Exception, TypeNames) {
    const struct {
        int type;
        const char* name;
    } cases[] = {{1, "objective-c"}, {2, "c++"},     {3, "javascript"},
                 {4, "custom"},      {0, "unknown"}, {5, "unknown"}};
    for (const auto& c : cases) EXPECT_STREQ(QXExceptionTypeName(c.type), c.name);
}

// Writes one line with type 2, a name containing quotes and a reason ending in a newline, then
// returns its parsed "exception" object. The static counter gives each call a fresh file, so the
// first call writes line1.qxrecord and the second line2.qxrecord.
nlohmann::json writeLine(const test::ScopedLogContext& log, const QXStackFrame* frames,
                         uint32_t count) {
    // Record files are opened for appending: each line gets a file of its own.
    static int written = 0;
    const std::string path =
        (log.folder() / ("line" + std::to_string(++written) + ".qxrecord")).string();
    QXFile file;
    EXPECT_TRUE(QXFileInitWithPath(&file, path.c_str(), false));
    QXExceptionWrite(&file, 2, "name \"x\"", "why\n", frames, count);
    QXFileClose(&file);
    return nlohmann::json::parse(test::readFile(path))["exception"];
}

// The name and reason are compared with their hex encoding, so the quotes and newline never appear
// raw in the JSON.
TEST(Exception, TheLineHexEncodesTextAndLeavesOutAbsentFrameParts) {
    test::ScopedLogContext log;
    nlohmann::json noFrames = writeLine(log, nullptr, 0);
    EXPECT_EQ(noFrames["type"], "c++");
    EXPECT_EQ(noFrames["name"], QXFileHexEncodeString("name \"x\""));
    EXPECT_EQ(noFrames["reason"], QXFileHexEncodeString("why\n"));
    EXPECT_TRUE(noFrames.contains("time"));
    EXPECT_FALSE(noFrames.contains("frames"));

    // The first frame sets every field; the second is built from an address alone.
    const QXStackFrame frames[] = {{0x1000, "f", 4, "lib", "file.cpp", 7, std::nullopt},
                                   QXStackFrame::stackFrameWithAddress(0x2000)};
    nlohmann::json line = writeLine(log, frames, 2);
    ASSERT_EQ(line["frames"].size(), 2u);
    EXPECT_EQ(line["frames"][0], (nlohmann::json{{"pc", 0x1000},
                                                 {"symbol", QXFileHexEncodeString("f")},
                                                 {"offset", 4},
                                                 {"library", QXFileHexEncodeString("lib")},
                                                 {"file", QXFileHexEncodeString("file.cpp")},
                                                 {"line", 7}}));
    // For a frame built from an address alone, the string fields are omitted while offset and line
    // are still written, as 0.
    EXPECT_EQ(line["frames"][1], (nlohmann::json{{"pc", 0x2000}, {"offset", 0}, {"line", 0}}));
}

// The label becomes the test's name suffix; name and reason are the values expected after hex
// decoding.
struct ThrownCase {
    const char* label;
    void (*thrower)();
    const char* name;
    const char* reason;
};

// Defined at namespace scope so the pointer thrown in the "pointer" case still points at a live
// object when it is recorded.
const std::runtime_error pointee("pointed at");

// Reasons differ by kind: an exception's what() text, the text of a thrown string, and an empty
// reason for a thrown int.
const ThrownCase kThrown[] = {
    {"c_string", [] { throw "plain text"; }, "const char *", "plain text"},
    {"string", [] { throw std::string("a string"); }, "std::string", "a string"},
    {"runtime_error", [] { throw std::runtime_error("it broke"); }, "std::runtime_error",
     "it broke"},
    {"bad_alloc", [] { throw std::bad_alloc(); }, "std::bad_alloc", "std::bad_alloc"},
    {"pointer", [] { throw static_cast<const std::exception*>(&pointee); }, "std::exception const*",
     "pointed at"},
    {"integer", [] { throw 42; }, "int", ""},
};

class CatchTable : public ::testing::TestWithParam<ThrownCase> {};

// The context must be fully set up, including the terminate handler, before the throw. The record
// is then read back from exception.qxrecord in the report directory: its first section holds the
// exception, with no frames, and some later section holds the threads.
TEST_P(CatchTable, RecordsNameAndReasonOfWhatWasThrown) {
    test::TempFolder folder;
    QXContextInstallers installers{};
    installers.exceptions = QXExceptionInitialize;
    QXContextSetInstallers(installers);
    QXContextInitData data{};
    const std::string root = folder.path().string();
    data.reportDirectory = root.c_str();
    ASSERT_TRUE(QXContextInitialize(&data));
    ASSERT_TRUE(test::waitForContextSetUp());
    EXPECT_EQ(std::get_terminate(), QXTerminateHandler);

    try {
        GetParam().thrower();
    } catch (...) {
        QXCatchAndRecordActiveException();
    }
    auto lines = QXFileReadSections(folder / "exception.qxrecord", false);
    ASSERT_TRUE(lines && !lines->empty());
    const auto& line = (*lines)[0]["exception"];
    EXPECT_EQ(line["type"], "c++");
    EXPECT_EQ(QXFileHexDecodeString(line["name"].get<std::string>()), GetParam().name);
    EXPECT_EQ(QXFileHexDecodeString(line["reason"].get<std::string>()), GetParam().reason);
    EXPECT_FALSE(line.contains("frames"));
    bool threads = false;
    for (const auto& l : *lines) threads = threads || l.contains("threads");
    EXPECT_TRUE(threads);
}

INSTANTIATE_TEST_SUITE_P(Thrown, CatchTable, ::testing::ValuesIn(kThrown),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace wv

// Exported, so the start-up check can name it.
extern "C" [[noreturn]] void wvForeignTerminate() { abort(); }

namespace wv {
namespace {

// With the SDK's own handler installed, exactly one line is logged: the crash-on-exceptions
// warning. With a foreign handler installed, a warning names that handler by its exported symbol.
TEST(Exception, TheStartUpCheckNamesAForeignTerminateHandlerAndTheMissingDefault) {
    test::ScopedLogContext log;
    LogCapture lines;
    std::set_terminate(QXTerminateHandler);
    QXExceptionCheckHandlers();
    EXPECT_TRUE(lines.contains(
        "[Quellix:Crash] Warning: NSApplicationCrashOnExceptions is not set. This will result in "
        "poor top-level uncaught exception reporting."));
    EXPECT_EQ(lines.lines().size(), 1u);

    lines.clear();
    std::set_terminate(wvForeignTerminate);
    QXExceptionCheckHandlers();
    bool named = false;
    for (const auto& line : lines.lines())
        named =
            named ||
            line.find("[Quellix:Crash] Warning: std::get_terminate is 'wvForeignTerminate' in '") ==
                0;
    EXPECT_TRUE(named);
}

// Recording with no exception in flight only logs a message.
TEST(Exception, NothingInFlightRecordsNothing) {
    test::ScopedLogContext log;
    QXCatchAndRecordActiveException();
    EXPECT_NE(log.log().find("no active exception"), std::string::npos);
}

// The path is set, but because the context is not initialised, the record is dropped before any
// file is created.
TEST(Exception, WithoutAContextNothingIsRecorded) {
    test::ScopedLogContext log;  // not marked initialised
    const std::string path = (log.folder() / "exception.qxrecord").string();
    log.context().exception.path = path.c_str();
    QXExceptionRecord(2, "n", "r", nullptr, 0, true);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace wv
