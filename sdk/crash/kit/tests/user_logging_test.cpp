/*
 * Tests the crash kit's user logging against a live context in a temporary folder: key/value pairs
 * in a user store and a separate internal store, log messages, recorded errors and custom
 * exceptions. Each test builds a TempFolder and a LiveContext, calls the recording functions, and
 * calls drain() before any check that depends on compaction or rotation having finished. Record
 * files are then read back one JSON section per line with context.lines(file, section), and
 * recorded strings are compared in their hex form through hex(). Key/value stores are also read
 * through userKeys() and internalKeys(), which yield one map of final values.
 */
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"
#include "platform/plist/Value.h"
#include "sdk/crash/capture/QXException.h"
#include "sdk/crash/kit/QXUserLogging.h"
#include "sdk/crash/kit/tests/UserLoggingTestSupport.h"

namespace wv {
namespace {

using test::hex;
using test::LiveContext;
using test::LoggingLimits;

// The final map of the user store of the global context, gathered from its compacted and
// incremental files; value() expects the read to produce a result.
QXUserLoggingKVEntries userKeys() {
    return QXUserLoggingGetCompactedKVEntries(&qxContext->logging.userKVStorage, true).value();
}

// The same read for the internal store, which is kept apart from the user store (see
// InternalKeysStayApartFromCustomKeys).
QXUserLoggingKVEntries internalKeys() {
    return QXUserLoggingGetCompactedKVEntries(&qxContext->logging.internalKVStorage, true).value();
}

// Offset by 1000 so that every key for i below 9000 has the same length and sorts in the order of
// i, e.g. key(0) is "key-1000" and key(19) is "key-1019".
std::string key(int i) { return "key-" + std::to_string(1000 + i); }

TEST(UserLogging, DescriptionsAreTheBoxedValuesTexts) {
    Error error{"dom", 3, {}};
    const struct {
        std::any value;
        std::optional<std::string> text;
    } cases[] = {
        {std::string("text"), "text"},
        {"literal", "literal"},
        {std::optional<std::string>(), std::nullopt},
        {int32_t(-42), "-42"},
        {uint64_t(18446744073709551615u), "18446744073709551615"},
        {true, "1"},
        {false, "0"},
        {0.1f, "0.1"},
        {1.5, "1.5"},
        {error, error.description()},
        {plist::Value(int64_t(7)), "7"},
        {plist::Value(plist::Array{}), std::nullopt},
        {std::vector<int>{1}, std::nullopt},
        {std::any(), std::nullopt},
    };
    // A number's text is the same in every session, as the report's reader expects.
    test::inEitherNumberNotation([&] {
        // The loop runs inside inEitherNumberNotation, so each expected text must hold under
        // whichever notation that helper sets.
        for (const auto& c : cases) EXPECT_EQ(QXUserLoggingDescription(c.value), c.text);
    });
}

// Quotes, line breaks, invalid UTF-8, embedded NULs, multi-byte characters and an empty key must
// all round-trip, both from the incremental file and after compaction.
TEST(UserLogging, AnyBytesInKeysAndValuesComeBackIntact) {
    test::TempFolder folder;
    LiveContext context(folder.path());
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"quote\"d", "say \"hi\""},
        {"new\nline", "a\nb\r\n"},
        {"bad-utf8", std::string("\xff\xfe\xc3", 3)},
        {std::string("nul\0key", 7), std::string("v\0w", 3)},
        {"emoji", "\xf0\x9f\x98\x80 and \\ backslash"},
        {"", "empty key"},
    };
    // Six distinct keys give six incremental lines, one per write.
    for (const auto& [k, v] : pairs) QXUserLoggingRecordUserKeyValue(k, v);
    QXUserLoggingKVEntries expected(pairs.begin(), pairs.end());
    EXPECT_EQ(userKeys(), expected);
    // The file itself stays parseable line by line.
    EXPECT_EQ(context.lines("user_incremental_kv.qxrecord", "kv").size(), pairs.size());

    // Still intact after they have been folded into the compacted file.
    for (int i = 0; i < 64 - int(pairs.size()); ++i) QXUserLoggingRecordUserKeyValue("new\nline", "a\nb\r\n");
    // The 58 writes above repeat an existing pair unchanged and bring the incremental count to 64,
    // the write that compacts; the map must come out identical.
    context.drain();
    // Compaction folds the incremental file away, so only the compacted file remains to be read.
    EXPECT_FALSE(std::filesystem::exists(context / "user_incremental_kv.qxrecord"));
    EXPECT_EQ(userKeys(), expected);
}

// A nil value removes a key by appending a line whose value is JSON null, not by rewriting earlier
// lines.
TEST(UserLogging, NilRemovesAKeyThroughANullLine) {
    test::TempFolder folder;
    LiveContext context(folder.path());
    QXUserLoggingRecordUserKeyValue("gone", std::string("soon"));
    QXUserLoggingRecordUserKeyValue("kept", 5);
    QXUserLoggingRecordUserKeyValue("gone", std::any());
    auto lines = context.lines("user_incremental_kv.qxrecord", "kv");
    // Two sets and one removal: three lines, the last naming "gone".
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["key"], hex("gone"));
    EXPECT_TRUE(lines[2]["value"].is_null());
    EXPECT_EQ(userKeys(), (QXUserLoggingKVEntries{{"kept", "5"}}));

    // A removal survives compaction too.
    for (int i = 0; i < 61; ++i) QXUserLoggingRecordUserKeyValue("kept", i);
    // Three writes above plus these 61 make 64, so compaction runs; the compacted file keeps only
    // "kept" with its last value 60, and the removed key leaves no line at all.
    context.drain();
    EXPECT_EQ(context.lines("user_compacted_kv.qxrecord", "kv").size(), 1u);
    EXPECT_EQ(userKeys(), (QXUserLoggingKVEntries{{"kept", "60"}}));
}

// Compaction is triggered by the 64th write to the incremental file and leaves one line per
// distinct key.
TEST(UserLogging, TheSixtyFourthWriteCompactsOneLinePerDistinctKey) {
    test::TempFolder folder;
    LiveContext context(folder.path(), {.maxCustomKeys = 100});
    // 63 writes over 20 keys: key(i % 20) last receives i, so key(19) ends at 59 (19 + 40) and
    // key(0) at 60 before the 64th write replaces it.
    for (int i = 0; i < 63; ++i) QXUserLoggingRecordUserKeyValue(key(i % 20), i);
    context.drain();
    // At 63 writes nothing is compacted yet: every write is still its own line.
    EXPECT_EQ(context.lines("user_incremental_kv.qxrecord", "kv").size(), 63u);
    EXPECT_FALSE(std::filesystem::exists(context / "user_compacted_kv.qxrecord"));

    // The 64th write; key(0) now ends as "last".
    QXUserLoggingRecordUserKeyValue(key(0), std::string("last"));
    context.drain();
    EXPECT_FALSE(std::filesystem::exists(context / "user_incremental_kv.qxrecord"));
    auto compacted = context.lines("user_compacted_kv.qxrecord", "kv");
    // Twenty distinct keys, so twenty compacted lines.
    ASSERT_EQ(compacted.size(), 20u);
    auto keys = userKeys();
    EXPECT_EQ(keys.size(), 20u);
    EXPECT_EQ(keys[key(0)], "last");
    EXPECT_EQ(keys[key(19)], "59");
    // The incremental counter returns to zero once compaction has run.
    EXPECT_EQ(qxWritableContext->logging.userIncrementalCount, 0u);
    // Nothing of the compaction is left beside the files.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();

    // Counting starts again: the next write opens a new incremental file.
    QXUserLoggingRecordUserKeyValue(key(50), 1);
    // After compaction the next write starts a fresh incremental file holding a single line.
    EXPECT_EQ(context.lines("user_incremental_kv.qxrecord", "kv").size(), 1u);
    // Twenty compacted keys plus key(50) make 21.
    EXPECT_EQ(userKeys().size(), 21u);
}

// In this setup the user store is capped at maxCustomKeys (16) and the internal store at 32; a set
// above its cap is truncated and logged as such.
TEST(UserLogging, CompactionKeepsTheStoresCap) {
    const struct {
        bool user;
        size_t cap;
    } cases[] = {{true, 16}, {false, 32}};
    for (const auto& c : cases) {
        test::TempFolder folder;
        LiveContext context(folder.path(), {.maxCustomKeys = 16});
        // 64 distinct keys, so the 64th write compacts a set larger than either cap; only the
        // count and the log line are checked, not which keys survive.
        for (int i = 0; i < 64; ++i) {
            if (c.user)
                QXUserLoggingRecordUserKeyValue(key(i), i);
            else
                QXUserLoggingRecordInternalKeyValue(key(i), i);
        }
        context.drain();
        const std::string prefix = c.user ? "user" : "internal";
        EXPECT_EQ(context.lines(prefix + "_compacted_kv.qxrecord", "kv").size(), c.cap);
        EXPECT_EQ((c.user ? userKeys() : internalKeys()).size(), c.cap);
        EXPECT_NE(context.sdkLog().find("Truncating KV set, which is above max " +
                                        std::to_string(c.cap)),
                  std::string::npos);
    }
}

TEST(UserLogging, InternalKeysStayApartFromCustomKeys) {
    test::TempFolder folder;
    LiveContext context(folder.path());
    QXUserLoggingRecordInternalKeyValue(kQXUserIdentifierKey, std::string("user-7"));
    QXUserLoggingRecordUserKeyValue("custom", std::string("x"));
    // The identifier key is stored under the text "com.quellix.user-id" in the internal store
    // only.
    EXPECT_EQ(internalKeys(), (QXUserLoggingKVEntries{{"com.quellix.user-id", "user-7"}}));
    EXPECT_EQ(userKeys(), (QXUserLoggingKVEntries{{"custom", "x"}}));
}

// A missing key is refused before anything is written, so no incremental file appears at all.
TEST(UserLogging, BadKeysAndValuePointersAreRefusedOrClamped) {
    test::TempFolder folder;
    LiveContext context(folder.path());
    QXUserLoggingRecordUserKeyValue(std::nullopt, std::string("value"));
    EXPECT_FALSE(std::filesystem::exists(context / "user_incremental_kv.qxrecord"));
    EXPECT_NE(context.sdkLog().find("User provided bad key"), std::string::npos);

    QXUserLoggingRecordUserKeyValue("k", std::string("v"));
    // A bad value pointer is clamped to nil, which then acts as a removal of "k" and leaves the
    // store empty.
    QXUserLoggingRecordUserKeyValue("k", reinterpret_cast<const char*>(0x10));
    EXPECT_NE(context.sdkLog().find("Bad value pointer being clamped to nil"), std::string::npos);
    EXPECT_TRUE(userKeys().empty());
}

// Hand-written files mix good lines with torn and foreign ones: a non-JSON line, a section other
// than "kv", a bare array, a numeric key, a null value in the compacted file, and unterminated
// last lines. Only the readable pairs a=1 and d=4 survive, and the torn incremental "a" line does
// not override a=1.
TEST(UserLogging, TornAndForeignKeyValueLinesAreDroppedAlone) {
    test::TempFolder folder;
    LiveContext context(folder.path());
    test::writeFile(context / "user_compacted_kv.qxrecord",
                    "{\"kv\":{\"key\":\"" + hex("a") + "\",\"value\":\"" + hex("1") + "\"}}\n" +
                        "{\"kv\":{\"key\":\"" + hex("b") + "\",\"value\":null}}\n" +
                        "not json at all\n{\"other\":{}}\n[1,2]\n" +
                        "{\"kv\":{\"key\":\"" + hex("c") + "\",\"value\":\"" + hex("3"));
    test::writeFile(context / "user_incremental_kv.qxrecord",
                    "{\"kv\":{\"key\":\"" + hex("d") + "\",\"value\":\"" + hex("4") + "\"}}\n" +
                        "{\"kv\":{\"key\":17,\"value\":\"00\"}}\n" +
                        "{\"kv\":{\"key\":\"" + hex("a") + "\",\"val");
    EXPECT_EQ(userKeys(), (QXUserLoggingKVEntries{{"a", "1"}, {"d", "4"}}));
    const std::string log = context.sdkLog();
    EXPECT_NE(log.find("compacted key/value contains a nil and must be dropped"), std::string::npos);
    EXPECT_NE(log.find("incremental key/value contains a nil and must be dropped"),
              std::string::npos);

    // Writing goes on after the torn line, and compaction keeps what was readable.
    for (int i = 0; i < 64; ++i) QXUserLoggingRecordUserKeyValue("e", i);
    // 64 writes of "e" compact; the pairs that were readable are carried into the new compacted
    // set, and "e" keeps its last value 63.
    context.drain();
    EXPECT_EQ(userKeys(), (QXUserLoggingKVEntries{{"a", "1"}, {"d", "4"}, {"e", "63"}}));
}

TEST(UserLogging, ACompactionThatCannotWriteLosesNoKey) {
    test::TempFolder folder;
    LiveContext context(folder.path(), {.maxCustomKeys = 100});
    // 64 writes over 10 keys compact to ten lines; key(9) last receives 59 (9 + 50).
    for (int i = 0; i < 64; ++i) QXUserLoggingRecordUserKeyValue(key(i % 10), i);
    context.drain();
    ASSERT_EQ(context.lines("user_compacted_kv.qxrecord", "kv").size(), 10u);
    // The new set cannot be written: what was compacted and what came after both stay.
    std::filesystem::create_directory(context / ".user_compacted_kv.qxrecord.new");
    // A folder now occupies the name the test expects the new compacted set to be written through,
    // so the next compaction cannot open it. These 64 writes over key(10)..key(14) must then all
    // stay incremental; key(13) last gets 63 (i % 5 == 3 at i = 63).
    for (int i = 0; i < 64; ++i) QXUserLoggingRecordUserKeyValue(key(10 + i % 5), i);
    context.drain();
    EXPECT_NE(context.sdkLog().find("Error: Unable to open compacted k-v file"), std::string::npos);
    EXPECT_EQ(context.lines("user_compacted_kv.qxrecord", "kv").size(), 10u);
    EXPECT_EQ(context.lines("user_incremental_kv.qxrecord", "kv").size(), 64u);
    auto keys = userKeys();
    // Ten compacted keys plus five incremental ones.
    EXPECT_EQ(keys.size(), 15u);
    EXPECT_EQ(keys[key(9)], "59");
    EXPECT_EQ(keys[key(13)], "63");
}

TEST(UserLogging, TenThousandCustomKeysStayWithinTheCap) {
    test::TempFolder folder;
    LiveContext context(folder.path());
    for (int i = 0; i < 10000; ++i) QXUserLoggingRecordUserKeyValue("key-" + std::to_string(i), i);
    context.drain();
    EXPECT_EQ(context.lines("user_compacted_kv.qxrecord", "kv").size(), 16u);
    // 10,000 = 156 * 64 + 16: the last sixteen writes wait in the incremental file.
    EXPECT_EQ(context.lines("user_incremental_kv.qxrecord", "kv").size(), 16u);
    // The read-back map is not itself capped: 16 compacted keys plus the 16 distinct incremental
    // ones give 32.
    EXPECT_EQ(userKeys().size(), 32u);
}

TEST(UserLogging, KeysFromManyThreadsAreAllKept) {
    test::TempFolder folder;
    // A cap of 1000 keeps truncation out of the check: 400 writes are six compactions (384 writes)
    // plus 16 incremental ones.
    LiveContext context(folder.path(), {.maxCustomKeys = 1000});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                QXUserLoggingRecordUserKeyValue(std::to_string(t) + "-" + std::to_string(i), i);
        });
    for (auto& thread : threads) thread.join();
    context.drain();
    auto keys = userKeys();
    EXPECT_EQ(keys.size(), 400u);
    EXPECT_EQ(keys["3-99"], "99");
}

TEST(UserLogging, BeforeInitialisationLogsReachOnlyTheSystemLog) {
    test::TempFolder folder;
    LiveContext context(folder.path());
    LogCapture log;
    {
        // While hidden is alive no context is visible, so QXLog only warns on the system log with
        // the formatted message, and the key/value and error writes leave no files.
        test::ScopedNoContext hidden;
        QXLog("early %d", 1);
        QXUserLoggingRecordUserKeyValue("k", std::string("v"));
        Error error{"d", 1, {}};
        QXUserLoggingRecordError(&error, std::nullopt);
    }
    EXPECT_TRUE(log.contains(
        "[Quellix:Crash] WARNING: QXLog has been used before (or concurrently with) Quellix "
        "initialization and cannot be recorded. The message was: \nearly 1"));
    // Drained first so that a late write could not pass the existence checks.
    context.drain();
    for (const char* name : {"log_a.qxrecord", "user_incremental_kv.qxrecord", "errors_a.qxrecord"})
        EXPECT_FALSE(std::filesystem::exists(context / name)) << name;
}

TEST(UserLogging, LogLinesCarryTheMessageAndMilliseconds) {
    test::TempFolder folder;
    LiveContext context(folder.path());
    LogCapture log;
    // The time is in milliseconds: before is the current second times 1000, and after is the next
    // second times 1000, so a record made within the same second falls inside the bracket.
    const uint64_t before = uint64_t(time(nullptr)) * 1000;
    QXLog("%s=%d \"quoted\"\n", "count", 3);
    QXNSLog("also %s", "printed");
    const uint64_t after = (uint64_t(time(nullptr)) + 1) * 1000;
    auto lines = context.lines("log_a.qxrecord", "log");
    ASSERT_EQ(lines.size(), 2u);
    // The printf-formatted message is kept as is, trailing newline included.
    EXPECT_EQ(lines[0]["msg"], hex("count=3 \"quoted\"\n"));
    EXPECT_EQ(lines[1]["msg"], hex("also printed"));
    const uint64_t at = lines[0]["time"].get<uint64_t>();
    EXPECT_GE(at, before);
    EXPECT_LT(at, after);
    // Only QXNSLog also echoes its message to the system channel; QXLog writes to the record file
    // alone.
    EXPECT_EQ(log.lines(LogChannel::System), (std::vector<std::string>{"also printed"}));
}

// A message longer than logBufferSize is cut to it with a warning that names both sizes. The cut
// backs off to a character boundary: "aéé" is 5 bytes, a cut at 4 would split the second "é", so 3
// bytes, "aé", are kept.
TEST(UserLogging, ALongMessageIsCutToTheLogSizeWithAWarning) {
    const struct {
        std::string message;
        uint32_t size;
        std::string kept;
    } cases[] = {
        {std::string(250, 'x'), 100, std::string(100, 'x')},
        // A cut never splits a character: "é" is two bytes.
        {"a\xc3\xa9\xc3\xa9", 4, "a\xc3\xa9"},
        {std::string(1 << 20, 'm'), 65536, std::string(65536, 'm')},
    };
    for (const auto& c : cases) {
        test::TempFolder folder;
        LiveContext context(folder.path(), {.logBufferSize = c.size});
        LogCapture log;
        QXUserLoggingRecordLogMessage(c.message);
        const std::string max = std::to_string(c.size);
        EXPECT_TRUE(log.contains("WARNING: Attempted to write " + std::to_string(c.message.size()) +
                                 " bytes, but " + max + " is the maximum size of the log. " +
                                 "Truncating to " + max + " bytes."));
        auto lines = context.lines("log_a.qxrecord", "log");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["msg"], hex(c.kept));
    }
}

// Two log files take turns: when the one in use passes logBufferSize, the next message goes to the
// other one after emptying it.
TEST(UserLogging, AFullLogFileHandsOverToTheOtherEmptiedFile) {
    test::TempFolder folder;
    // One line of a 60-character message is about 150 bytes: two lines pass 200.
    LiveContext context(folder.path(), {.logBufferSize = 200});
    // Decodes the hex "msg" field of each log line in the named file.
    auto messages = [&](const std::string& name) {
        std::vector<std::string> out;
        for (const auto& line : context.lines(name, "log"))
            out.push_back(*QXFileHexDecodeString(line["msg"].get<std::string>()));
        return out;
    };
    auto message = [](char c) { return std::string(60, c); };
    // A stale B file that was present before any write is gone after the first two messages.
    test::writeFile(context / "log_b.qxrecord", "stale from nowhere\n");
    QXLog("%s", message('1').c_str());
    QXLog("%s", message('2').c_str());
    context.drain();
    EXPECT_EQ(messages("log_a.qxrecord"), (std::vector{message('1'), message('2')}));
    EXPECT_FALSE(std::filesystem::exists(context / "log_b.qxrecord"));

    // Messages 1 and 2 filled A, so message 3 goes to B; messages 3 and 4 fill B, so message 5
    // empties A and goes there.
    QXLog("%s", message('3').c_str());
    QXLog("%s", message('4').c_str());
    QXLog("%s", message('5').c_str());
    context.drain();
    // The just-filled B stays; A was emptied before the fifth message went in.
    EXPECT_EQ(messages("log_b.qxrecord"), (std::vector{message('3'), message('4')}));
    EXPECT_EQ(messages("log_a.qxrecord"), (std::vector{message('5')}));
}

// The error's user info keeps only the entries that have a description, so "opaque" is dropped;
// the second argument becomes extra_info, and an error with empty dictionaries writes neither
// field.
TEST(UserLogging, ErrorsCarryDomainCodeStackAndBothDictionaries) {
    test::TempFolder folder;
    LiveContext context(folder.path());
    Error error{"my.domain \"q\"", -7,
                {{"NSLocalizedDescription", std::string("bad\nthing")},
                 {"count", 3},
                 {"opaque", std::vector<int>{1}}}};
    const uint64_t before = uint64_t(time(nullptr));
    QXUserLoggingRecordError(&error, QXUserInfo{{"screen", std::string("lesson")}});
    Error plain{"plain", 1, {}};
    QXUserLoggingRecordError(&plain, QXUserInfo{});
    // A null error records nothing, so errorsCount ends at 2 for the two real errors.
    QXUserLoggingRecordError(nullptr, std::nullopt);

    auto lines = context.lines("errors_a.qxrecord", "error");
    ASSERT_EQ(lines.size(), 2u);
    const auto& full = lines[0];
    EXPECT_EQ(full["domain"], hex("my.domain \"q\""));
    EXPECT_EQ(full["code"], -7);
    EXPECT_GE(full["time"].get<uint64_t>(), before);
    ASSERT_TRUE(full["stacktrace"].is_array());
    EXPECT_FALSE(full["stacktrace"].empty());
    for (const auto& address : full["stacktrace"]) EXPECT_TRUE(address.is_number_unsigned());
    using nlohmann::json;
    EXPECT_EQ(full["info"],
              json::array({json::array({hex("NSLocalizedDescription"), hex("bad\nthing")}),
                           json::array({hex("count"), hex("3")})}));
    EXPECT_EQ(full["extra_info"], json::array({json::array({hex("screen"), hex("lesson")})}));
    EXPECT_FALSE(lines[1].contains("info"));
    EXPECT_FALSE(lines[1].contains("extra_info"));
    EXPECT_EQ(qxWritableContext->logging.errorsCount, 2u);
}

// maxCustomExceptions also sets how many errors go into one file: with 2, the third error starts
// errors_b. With error reporting off, nothing is written to either file.
TEST(UserLogging, ErrorsRotateByCountAndStopWhenErrorReportingIsOff) {
    {
        test::TempFolder folder;
        LiveContext context(folder.path(), {.maxCustomExceptions = 2});
        for (int code = 1; code <= 3; ++code) {
            Error error{"d", code, {}};
            QXUserLoggingRecordError(&error, std::nullopt);
        }
        context.drain();
        EXPECT_EQ(context.lines("errors_a.qxrecord", "error").size(), 2u);
        auto b = context.lines("errors_b.qxrecord", "error");
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0]["code"], 3);
    }
    {
        test::TempFolder folder;
        LiveContext context(folder.path(), {.errorReportingEnabled = false});
        Error error{"d", 1, {}};
        QXUserLoggingRecordError(&error, std::nullopt);
        context.drain();
        EXPECT_FALSE(std::filesystem::exists(context / "errors_a.qxrecord"));
        EXPECT_FALSE(std::filesystem::exists(context / "errors_b.qxrecord"));
    }
}

// Custom and JavaScript exceptions share the custom_exception files, which rotate at
// maxCustomExceptions (2). A frame count of 0 leaves out the "frames" key, and the last argument,
// false, keeps the exception non-fatal.
TEST(UserLogging, CustomExceptionsGoToTheirOwnRotatingStore) {
    test::TempFolder folder;
    LiveContext context(folder.path(), {.maxCustomExceptions = 2});
    const QXStackFrame frames[] = {{0x1000, "f", 4, "lib", std::nullopt, 7, std::nullopt}};
    QXExceptionRecord(QXExceptionTypeCustom, "Name \"x\"", "reason\nline", frames, 1, false);
    QXExceptionRecord(QXExceptionTypeJavaScript, "TypeError", "", nullptr, 0, false);
    QXExceptionRecord(QXExceptionTypeCustom, "third", "r", nullptr, 0, false);
    context.drain();

    auto a = context.lines("custom_exception_a.qxrecord", "exception");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0]["type"], "custom");
    EXPECT_EQ(a[0]["name"], hex("Name \"x\""));
    EXPECT_EQ(a[0]["reason"], hex("reason\nline"));
    ASSERT_EQ(a[0]["frames"].size(), 1u);
    EXPECT_EQ(a[0]["frames"][0]["pc"], 0x1000);
    EXPECT_EQ(a[1]["type"], "javascript");
    EXPECT_FALSE(a[1].contains("frames"));
    auto b = context.lines("custom_exception_b.qxrecord", "exception");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]["name"], hex("third"));
    // A non-fatal exception is no crash: no crash record, no thread sections.
    EXPECT_FALSE(std::filesystem::exists(context / "exception.qxrecord"));
    EXPECT_EQ(test::readFile(context / "custom_exception_a.qxrecord").find("threads"),
              std::string::npos);
}

}  // namespace
}  // namespace wv
