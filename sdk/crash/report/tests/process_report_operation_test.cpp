// One report folder processed: each crash file's frames resolved, demangled and written
// beside it, whatever else the folder holds or lacks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>

#include "platform/foundation/Log.h"
#include "sdk/core/TRNQueueFile.h"
#include "sdk/crash/capture/QXProcessCapture.h"
#include "sdk/crash/context/QXFileReadSections.h"
#include "sdk/crash/context/tests/CrashTestSupport.h"
#include "sdk/crash/report/QXProcessReportOperation.h"
#include "sdk/crash/report/QXSymbolicationOperation.h"
#include "sdk/crash/report/tests/FullDiskChild.h"
#include "sdk/crash/report/tests/ReportTestSupport.h"
#include "sdk/crash/unwind/QXUnwind.h"

namespace wv::test {
namespace {

extern "C" __attribute__((noinline, used)) int wvProcessPlainFunction(int value) {
    asm volatile("" ::: "memory");
    return value * 3 + 1;
}

__attribute__((noinline, used)) int processCppFunction(int value) {
    asm volatile("" ::: "memory");
    return value * 5 + 2;
}

uint64_t plainAddress() { return reinterpret_cast<uint64_t>(&wvProcessPlainFunction); }
uint64_t cppAddress() { return reinterpret_cast<uint64_t>(&processCppFunction); }

const char* const kCppMangled = "_ZN2wv4test12_GLOBAL__N_118processCppFunctionEi";
const char* const kCppName = "wv::test::(anonymous namespace)::processCppFunction(int)";

// One array per thread; a braced list of one element would be taken for the element itself.
nlohmann::json threadsLine(std::vector<nlohmann::json> threads) {
    return {{"threads", nlohmann::json(std::move(threads))}};
}

nlohmann::json array(std::vector<nlohmann::json> values) {
    return nlohmann::json(std::move(values));
}

nlohmann::json thread(const std::vector<uint64_t>& stacktrace) {
    return {{"registers", {{"rip", stacktrace.empty() ? 0 : stacktrace[0]}}},
            {"stacktrace", stacktrace}};
}

class Processing : public ::testing::Test {
  protected:
    void SetUp() override {
        self_ = imageHolding(plainAddress());
        ASSERT_NE(self_.uuid[0], '\0');
        writeLines(folder_ / "binary_images.qxrecord", {loadLine(self_)});
        report_ = QXInternalReport::initWithPathExecutionIdentifier(folder_.path(), "run");
    }

    void process() {
        auto operation =
            QXProcessReportOperation::initWithReport(report_, std::make_shared<QXSymbolResolver>());
        operation->start();
    }

    // The one line of a companion file, or null when there is none.
    nlohmann::json companion(const std::string& crashFile) {
        auto lines = QXFileReadSections(folder_ / (crashFile + ".symbolicated"), false);
        if (!lines || lines->size() != 1) return nullptr;
        return (*lines)[0];
    }

    std::string library() const { return std::filesystem::path(self_.path).filename().string(); }

    TempFolder folder_;
    QXBinaryImageDetails self_;
    std::shared_ptr<QXInternalReport> report_;
};

TEST_F(Processing, WritesTheSymbolicatedFramesOfEachThreadBesideTheCrashFile) {
    const std::string raw =
        threadsLine({thread({plainAddress(), cppAddress() + 4}), thread({}), thread({0, 1})})
            .dump() +
        "\n";
    writeFile(folder_ / "signal.qxrecord", raw);
    process();
    const nlohmann::json expected = threadsLine(
        {{{{"symbol", "wvProcessPlainFunction"}, {"offset", 0}, {"library", library()}},
          {{"symbol", kCppName},
           {"raw_symbol", kCppMangled},
           {"offset", 4},
           {"library", library()}}},
         nlohmann::json::array(),
         {{{"symbol", nullptr}, {"raw_symbol", nullptr}, {"offset", 0}, {"library", nullptr}},
          {{"symbol", nullptr}, {"raw_symbol", nullptr}, {"offset", 0}, {"library", nullptr}}}});
    EXPECT_EQ(companion("signal.qxrecord"), expected);
    // The crash file itself is not touched, and only crash files get a companion.
    EXPECT_EQ(readFile(folder_ / "signal.qxrecord"), raw);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "exception.qxrecord.symbolicated"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "mach_exception.qxrecord.symbolicated"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "binary_images.qxrecord.symbolicated"));
}

TEST_F(Processing, EveryCrashFileGetsItsOwnCompanion) {
    writeLines(folder_ / "exception.qxrecord",
               {{{"exception", {{"time", 1}}}}, threadsLine({thread({plainAddress()})})});
    writeLines(folder_ / "mach_exception.qxrecord", {threadsLine({thread({cppAddress()})})});
    process();
    EXPECT_EQ(companion("exception.qxrecord")["threads"][0][0]["symbol"], "wvProcessPlainFunction");
    EXPECT_EQ(companion("mach_exception.qxrecord")["threads"][0][0]["symbol"], kCppName);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "signal.qxrecord.symbolicated"));
}

struct ThreadsCase {
    const char* label;
    std::string file;
    std::optional<std::vector<nlohmann::json>> threads;  // none: no companion
};

// Names the case in test output, rather than its bytes.
void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.label; }

const nlohmann::json kUnresolved = {
    {"symbol", nullptr}, {"raw_symbol", nullptr}, {"offset", 0}, {"library", nullptr}};

using Threads = std::vector<nlohmann::json>;

const ThreadsCase kThreadsCases[] = {
    {"no_threads_line",
     R"({"signal":{"time":1}})"
     "\n",
     std::nullopt},
    {"torn_threads_line", R"({"threads":[{"stacktrace":[1,2]},{"stackt)", std::nullopt},
    {"threads_not_an_array",
     R"({"threads":{"stacktrace":[1]}})"
     "\n",
     std::nullopt},
    {"empty_file", "", std::nullopt},
    {"no_threads",
     R"({"threads":[]})"
     "\n",
     Threads{}},
    // A spoilt thread or address keeps its place, so the rest still line up.
    {"thread_not_an_object",
     R"({"threads":[7,{"stacktrace":[1]}]})"
     "\n",
     Threads{array({}), array({kUnresolved})}},
    {"thread_without_stacktrace",
     R"({"threads":[{"registers":{}},{"stacktrace":[1]}]})"
     "\n",
     Threads{array({}), array({kUnresolved})}},
    {"stacktrace_not_an_array",
     R"({"threads":[{"stacktrace":"1"}]})"
     "\n",
     Threads{array({})}},
    {"addresses_not_numbers",
     R"({"threads":[{"stacktrace":["0x10",-4,1.5,null,2]}]})"
     "\n",
     Threads{array({kUnresolved, kUnresolved, kUnresolved, kUnresolved, kUnresolved})}},
    {"only_the_first_threads_line",
     "garbage\n"
     R"({"threads":[{"stacktrace":[1]}]})"
     "\n"
     R"({"threads":[{"stacktrace":[1]},{"stacktrace":[2]}]})"
     "\n",
     Threads{array({kUnresolved})}},
};

class SpoiltThreads : public Processing, public ::testing::WithParamInterface<ThreadsCase> {};

TEST_P(SpoiltThreads, SpoilOnlyWhatIsSpoilt) {
    writeFile(folder_ / "signal.qxrecord", GetParam().file);
    process();
    if (!GetParam().threads) {
        EXPECT_FALSE(std::filesystem::exists(folder_ / "signal.qxrecord.symbolicated"));
    } else {
        EXPECT_EQ(companion("signal.qxrecord"), threadsLine(*GetParam().threads));
    }
}

INSTANTIATE_TEST_SUITE_P(Processing, SpoiltThreads, ::testing::ValuesIn(kThreadsCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Processing, WithoutTheImagesRecordNothingIsSymbolicated) {
    std::filesystem::remove(folder_ / "binary_images.qxrecord");
    writeLines(folder_ / "signal.qxrecord", {threadsLine({thread({plainAddress()})})});
    LogCapture log;
    process();
    EXPECT_FALSE(std::filesystem::exists(folder_ / "signal.qxrecord.symbolicated"));
    EXPECT_TRUE(log.contains("[Quellix:Crash:SymbolResolver] failed to read binary image file " +
                             (folder_ / "binary_images.qxrecord").string()));
}

// Frames cut short by a full disk leave no companion, not even an earlier one: whatever is
// there under its name is taken for the whole frames.
TEST_F(Processing, AFullDiskLeavesNoCompanionThatCountsAsWritten) {
    writeFile(folder_ / "signal.qxrecord.symbolicated", "");  // cut by an earlier full disk
    writeLines(folder_ / "signal.qxrecord",
               {threadsLine({thread(std::vector<uint64_t>(50, plainAddress()))})});
    // The disk is full for a child process only: no file of it grows past 200 bytes.
    EXPECT_EQ(test::exitStatusOnAFullDisk(200,
                                          [&] {
                                              QXProcessReportOperation operation(
                                                  report_, std::make_shared<QXSymbolResolver>());
                                              operation.start();
                                              return operation.wroteEverything() ? 1 : 0;
                                          }),
              0)
        << "the cut frames were taken for written";
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        EXPECT_EQ(entry.path().filename().string().find("symbolicated"), std::string::npos)
            << entry.path();
    process();
    EXPECT_EQ(companion("signal.qxrecord")["threads"][0].size(), 50u);
}

TEST_F(Processing, AProcessedFolderProcessedAgainGetsFreshCompanions) {
    writeFile(folder_ / "signal.qxrecord.symbolicated",
              std::string(5000, 'x') + "\n" + threadsLine({thread({9})}).dump() + "\n");
    writeLines(folder_ / "signal.qxrecord", {threadsLine({thread({plainAddress()})})});
    process();
    process();
    EXPECT_EQ(
        companion("signal.qxrecord"),
        threadsLine({array(
            {{{"symbol", "wvProcessPlainFunction"}, {"offset", 0}, {"library", library()}}})}));
}

TEST_F(Processing, ACompanionThatCannotBeCreatedLeavesTheOthers) {
    writeLines(folder_ / "exception.qxrecord", {threadsLine({thread({plainAddress()})})});
    writeLines(folder_ / "signal.qxrecord", {threadsLine({thread({plainAddress()})})});
    std::filesystem::create_directory(folder_ / "exception.qxrecord.symbolicated");
    LogCapture log;
    process();
    EXPECT_TRUE(log.contains("[Quellix:Crash:Symbolication] Failed to create output file"));
    EXPECT_EQ(companion("signal.qxrecord")["threads"][0][0]["symbol"], "wvProcessPlainFunction");
}

// The report folder of an earlier run may hold anything under a companion's name: the
// frames must neither go through a link into the file it names nor wait for a reader of a
// pipe, which would hold the kit's work queue (or, for an urgent report, the start) for good.
TEST_F(Processing, ACompanionIsMadeAnewWhateverStandsAtItsName) {
    TempFolder outside;
    const auto document = outside / "document.txt";
    const auto name = folder_ / "signal.qxrecord.symbolicated";
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a link to a document", [&] { std::filesystem::create_symlink(document, name); }},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }},
    };
    writeLines(folder_ / "signal.qxrecord", {threadsLine({thread({plainAddress()})})});
    for (const auto& [what, place] : cases) {
        SCOPED_TRACE(what);
        writeFile(document, "my document");
        std::filesystem::remove(name);
        place();
        EXPECT_TRUE(returnsWithoutAReader(name, [this] { process(); }));
        EXPECT_EQ(readFile(document), "my document");
        // A pipe left there is not read: it would wait for a writer.
        const bool madeAnew =
            std::filesystem::is_regular_file(std::filesystem::symlink_status(name));
        EXPECT_TRUE(madeAnew);
        if (madeAnew)
            EXPECT_EQ(companion("signal.qxrecord")["threads"][0][0]["symbol"],
                      "wvProcessPlainFunction");
    }
}

TEST_F(Processing, ACrashFileThatCannotBeReadIsPassedBy) {
    std::filesystem::create_directory(folder_ / "exception.qxrecord");
    writeLines(folder_ / "signal.qxrecord", {threadsLine({thread({plainAddress()})})});
    process();
    EXPECT_FALSE(std::filesystem::exists(folder_ / "exception.qxrecord.symbolicated"));
    EXPECT_EQ(companion("signal.qxrecord")["threads"][0][0]["symbol"], "wvProcessPlainFunction");
}

// A damaged crash record costs the report its frames, and the one who runs the program hears
// why, once: not once per bad line, and not at all of the two records a crash does not leave.
TEST_F(Processing, ACrashRecordThatGivesNoThreadsIsSaidOnceAndAnAbsentOneNotAtAll) {
    const std::string threads = threadsLine({thread({plainAddress(), plainAddress() + 1})}).dump();
    std::string garbage;  // random bytes hold a line break every few hundred
    for (int i = 0; i < 64; ++i) garbage += std::string("\xb1\x07{\"\xe4", 5) + char('a' + i % 26) + "\n";
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* why;  // none: nothing said
    } cases[] = {
        {"cut inside the threads line",
         [&](const auto& p) {
             writeFile(p, R"({"signal":{"number":11}})" "\n" + threads.substr(0, threads.size() / 2));
         },
         "it holds no whole line of threads"},
        {"64 lines of random bytes", [&](const auto& p) { writeFile(p, garbage); },
         "it holds no whole line of threads"},
        {"nested 100,000 deep",
         [](const auto& p) {
             writeFile(p, "{\"threads\":" + std::string(100000, '[') + std::string(100000, ']') +
                              "}\n");
         },
         "it holds no whole line of threads"},
        {"larger than the kit writes",
         [&](const auto& p) {
             writeFile(p, threads + "\n");
             std::filesystem::resize_file(p, TRNQueueFile::kLargestFile + 1);  // sparse
         },
         "it is larger than any record the kit writes"},
        {"a folder", [](const auto& p) { std::filesystem::create_directory(p); },
         "it is no regular file"},
        {"absent", [](const auto&) {}, nullptr},
    };
    const std::string said = "[Quellix:Crash] Unable to read the crash record ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = folder_ / "signal.qxrecord";
        std::filesystem::remove_all(record);
        c.make(record);
        ScopedLogContext sdkLog;
        LogCapture log;
        process();
        EXPECT_FALSE(std::filesystem::exists(folder_ / "signal.qxrecord.symbolicated"));
        std::vector<std::string> lines;
        for (const auto& line : log.lines())
            if (line.rfind(said, 0) == 0) lines.push_back(line);
        if (c.why) {
            EXPECT_EQ(lines, std::vector<std::string>{said + record.string() + ": " + c.why});
        } else {
            EXPECT_TRUE(lines.empty()) << lines[0];
        }
        // The kit's log keeps its room: one line at most for the file, none for the records
        // the crash did not leave.
        const std::string kitLog = sdkLog.log();
        size_t lostLines = 0;
        for (size_t at = kitLog.find("no record"); at != std::string::npos;
             at = kitLog.find("no record", at + 1))
            ++lostLines;
        EXPECT_LE(lostLines, 1u) << kitLog;
        EXPECT_EQ(kitLog.find("exception.qxrecord"), std::string::npos) << kitLog;
    }
}

// Names come from files and records written by others: any byte in them must stay inside
// its string and come back as it was.
TEST_F(Processing, TextsThatNeedEscapingComeBackWhole) {
    const std::string odd = "lib\"quoted\"\\back\nline\ttab\x01.so";
    nlohmann::json load = loadLine(self_);
    load["load"]["path"] = "/opt/some dir/" + odd;
    writeLines(folder_ / "binary_images.qxrecord", {load});
    writeLines(folder_ / "signal.qxrecord", {threadsLine({thread({plainAddress()})})});
    process();
    const std::string text = readFile(folder_ / "signal.qxrecord.symbolicated");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(companion("signal.qxrecord")["threads"][0][0]["library"], odd);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Two saved frame pointers that name each other (a stray write into the stack leaves that)
// send the walk back and forth between two frames up to its cap. Named at every one of those
// places, the frames made a companion larger than the packager takes, and the report went
// out with no names for any thread.
TEST_F(Processing, AStackLoopingToTheFrameCapLeavesACompanionThePackagerTakes) {
    std::vector<uint64_t> looping = {plainAddress(), cppAddress() + 4};
    while (looping.size() < kQXUnwindMaximumFrames)
        looping.push_back(looping.size() % 2 == 0 ? cppAddress() + 1 : plainAddress() + 1);
    writeLines(folder_ / "signal.qxrecord",
               {threadsLine({thread(looping), thread({plainAddress(), cppAddress() + 4})})});
    process();

    const auto path = folder_ / "signal.qxrecord.symbolicated";
    ASSERT_TRUE(std::filesystem::exists(path));
    ASSERT_LE(std::filesystem::file_size(path), TRNQueueFile::kLargestFile);
    const std::optional<std::string> text = TRNQueueFile::read(path);  // as the packager does
    ASSERT_TRUE(text);
    // Read in pieces: the whole line as objects would take the test far longer than the
    // processing. The line is {"threads":[[<looping>],[<other>]]} and no name here holds "]".
    const size_t second = text->rfind("],[");
    ASSERT_NE(second, std::string::npos);
    ASSERT_TRUE(text->ends_with("]]}\n"));
    const auto other = nlohmann::json::parse(
        text->substr(second + 2, text->size() - (second + 2) - 3), nullptr, false);
    EXPECT_EQ(other,
              array({{{"symbol", "wvProcessPlainFunction"}, {"offset", 0}, {"library", library()}},
                     {{"symbol", kCppName},
                      {"raw_symbol", kCppMangled},
                      {"offset", 4},
                      {"library", library()}}}));
    const std::string looped = text->substr(0, second);
    const std::string head = "{\"threads\":[[";
    ASSERT_TRUE(looped.starts_with(head));
    const size_t firstEnd = looped.find("},{") + 1;
    EXPECT_EQ(
        nlohmann::json::parse(looped.substr(head.size(), firstEnd - head.size()), nullptr, false),
        nlohmann::json(
            {{"symbol", "wvProcessPlainFunction"}, {"offset", 0}, {"library", library()}}));
    // Every recorded address keeps its object; past the loop's first turns they are written
    // as addresses no image holds, and were not looked up.
    EXPECT_EQ(occurrences(looped, "{\"symbol\":"), looping.size());
    EXPECT_LT(occurrences(looped, "{\"symbol\":\""), looping.size() / 100);
    EXPECT_EQ(nlohmann::json::parse(looped.substr(looped.rfind('{')), nullptr, false), kUnresolved);
}

// The largest record a crash writes: the crashed thread at the walk's cap and the other
// threads sharing the rest of the record's frames, every address as long as one can be, each
// thread opening with a loop its names are looked up for. Neither it nor its companion may be
// larger than the next launch reads, or the report goes out without its frames or their names.
TEST_F(Processing, TheLargestRecordAndItsCompanionStayWithinWhatTheNextLaunchReads) {
    constexpr uint32_t kOthers = 15;
    constexpr uint64_t kLongest = 18446744073709551000u;  // 20 digits, in no image
    const uint32_t named = 2 * QXSymbolicationOperation::kNamedPlacesPerAddress;
    std::vector<nlohmann::json> threads;
    uint64_t total = 0;
    for (uint32_t t = 0; t <= kOthers; ++t) {
        const uint32_t frames = t == 0
                                    ? kQXUnwindMaximumFrames
                                    : (kQXRecordMaximumFrames - kQXUnwindMaximumFrames) / kOthers;
        std::vector<uint64_t> stack;
        stack.reserve(frames);
        while (stack.size() < frames)
            stack.push_back(stack.size() < named
                                ? (stack.size() % 2 == 0 ? cppAddress() + 4 : plainAddress() + 1)
                                : kLongest + stack.size() % 500);
        total += stack.size();
        threads.push_back(thread(stack));
    }
    ASSERT_LE(total, kQXRecordMaximumFrames);
    ASSERT_GT(total, kQXRecordMaximumFrames - kOthers);
    writeLines(folder_ / "signal.qxrecord", {threadsLine(std::move(threads))});
    EXPECT_LE(std::filesystem::file_size(folder_ / "signal.qxrecord"), TRNQueueFile::kLargestFile);
    process();

    const auto path = folder_ / "signal.qxrecord.symbolicated";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_LE(std::filesystem::file_size(path), TRNQueueFile::kLargestFile);
    const std::optional<std::string> text = TRNQueueFile::read(path);  // as the packager does
    ASSERT_TRUE(text);
    EXPECT_EQ(occurrences(*text, "{\"symbol\":"), total);
    EXPECT_EQ(occurrences(*text, "\"symbol\":\"wvProcessPlainFunction\""),
              (kOthers + 1) * named / 2);
}

// Each address of a thread is named at its first places, whatever lies between them; a
// frame past the loop, and the same address in another thread, are named as ever.
TEST_F(Processing, AnAddressIsNamedAtItsFirstPlacesInAThreadOnly) {
    const uint64_t loopA = cppAddress() + 1, loopB = plainAddress() + 1;
    const uint32_t named = QXSymbolicationOperation::kNamedPlacesPerAddress;
    std::vector<uint64_t> looping = {plainAddress()};
    for (uint32_t turn = 0; turn < named + 20; ++turn) {
        looping.push_back(loopA);
        looping.push_back(loopB);
    }
    looping.push_back(cppAddress() + 4);
    writeLines(folder_ / "signal.qxrecord",
               {threadsLine({thread(looping), thread({loopB, loopA})})});
    process();
    const nlohmann::json threads = companion("signal.qxrecord")["threads"];
    ASSERT_EQ(threads.size(), 2u);
    const nlohmann::json& frames = threads[0];
    ASSERT_EQ(frames.size(), looping.size());
    std::map<uint64_t, uint32_t> seen;
    for (size_t i = 0; i < looping.size(); ++i) {
        const bool expectNamed = ++seen[looping[i]] <= named;
        EXPECT_EQ(frames[i]["symbol"].is_string(), expectNamed) << "frame " << i;
        if (!expectNamed) EXPECT_EQ(frames[i], kUnresolved) << "frame " << i;
    }
    EXPECT_EQ(frames.back()["symbol"], kCppName);
    EXPECT_EQ(threads[1][0]["symbol"], "wvProcessPlainFunction");
    EXPECT_EQ(threads[1][1]["symbol"], kCppName);
}

TEST_F(Processing, FramesComeFromTheFirstThreadsLineAsUnresolvedAddresses) {
    writeLines(folder_ / "signal.qxrecord",
               {threadsLine({thread({5, 6}), thread({7})}), threadsLine({thread({8})})});
    auto threads = QXProcessReportOperation::threadArrayFromFile(folder_ / "signal.qxrecord");
    ASSERT_TRUE(threads);
    ASSERT_EQ(threads->size(), 2u);
    ASSERT_EQ((*threads)[0].size(), 2u);
    EXPECT_EQ((*threads)[0][1].address, 6u);
    EXPECT_EQ((*threads)[1][0].address, 7u);
    EXPECT_EQ((*threads)[1][0].symbol, std::nullopt);
    EXPECT_FALSE(QXProcessReportOperation::threadArrayFromFile(folder_ / "missing.qxrecord"));
    auto operation =
        QXProcessReportOperation::initWithReport(report_, std::make_shared<QXSymbolResolver>());
    EXPECT_EQ(operation->binaryImagePath(), folder_ / "binary_images.qxrecord");
    EXPECT_FALSE(
        operation->symbolicateFile(folder_ / "missing.qxrecord", operation->symbolResolver()));
}

}  // namespace
}  // namespace wv::test
