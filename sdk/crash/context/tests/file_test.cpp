/*
 * Tests for the QXFile record writer. Each test opens a file, writes sections built from hashes,
 * arrays and scalar entries, and closes it. It then checks the exact bytes on disk, what
 * nlohmann::json makes of them, and what QXFileReadSections parses back. A section written between
 * QXFileWriteSectionStart and QXFileWriteSectionEnd comes out as one JSON object on its own line.
 * Other tests check the buffer fill and offset counters, append mode, logged open and close
 * failures, a lost write, and the number-to-text helper.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "CrashTestSupport.h"
#include "sdk/crash/context/QXFile.h"
#include "sdk/crash/context/QXFileReadSections.h"

namespace wv {
namespace {

using test::readFile;
using test::ScopedLogContext;
using test::TempFolder;

// One round-trip case. `write` emits the body of section "s", `text` is the whole expected line
// without its newline, and `decoded` is parsed and compared with what the reader returns for "s".
struct ValueCase {
    const char* name;
    std::function<void(QXFile*)> write;
    const char* text;     // the line as written
    const char* decoded;  // the value of "s" as the reader gives it back
};

// Writes section "s" with the body from `write` to `path` and returns every byte of the file. The
// loops reuse one path for every case, so the exact-line checks at the call sites rely on this
// mode leaving only the new line in the file.
std::string line(const std::function<void(QXFile*)>& write, const std::filesystem::path& path) {
    QXFile file;
    EXPECT_TRUE(QXFileInitWithPathMode(&file, path.c_str(), false, false));
    QXFileWriteSectionStart(&file, "s");
    write(&file);
    QXFileWriteSectionEnd(&file);
    // A false close means some bytes did not reach the file (see ACloseAfterALostWriteIsFalse), so
    // the returned text would be partial.
    EXPECT_TRUE(QXFileClose(&file));
    return readFile(path);
}

// Each case pins both the written text and the decoded value, so separators and nesting are
// checked along with what the reader rebuilds.
TEST(QXFile, EveryValueFormRoundTrips) {
    const ValueCase cases[] = {
        {"empty object",
         [](QXFile* f) {
             QXFileWriteHashStart(f);
             QXFileWriteHashEnd(f);
         },
         R"({"s":{}})", "{}"},
        {"empty array",
         [](QXFile* f) {
             QXFileWriteArrayStart(f);
             QXFileWriteArrayEnd(f);
         },
         R"({"s":[]})", "[]"},
        {"sibling after a closed container",
         [](QXFile* f) {
             // A comma must follow a just-closed nested hash or array before the next key or
             // entry. The expected line shows "a":{} then ,"b", and [1,[],"x"] with a comma after
             // the empty array.
             QXFileWriteHashStart(f);
             QXFileWriteHashKey(f, "a");
             QXFileWriteHashStart(f);
             QXFileWriteHashEnd(f);
             QXFileWriteHashKey(f, "b");
             QXFileWriteArrayStart(f);
             QXFileWriteArrayEntryUint64(f, 1);
             QXFileWriteArrayStart(f);
             QXFileWriteArrayEnd(f);
             QXFileWriteArrayEntryString(f, "x");
             QXFileWriteArrayEnd(f);
             QXFileWriteHashEntryBoolean(f, "c", false);
             QXFileWriteHashEnd(f);
         },
         R"({"s":{"a":{},"b":[1,[],"x"],"c":false}})", R"({"a":{},"b":[1,[],"x"],"c":false})"},
        {"zero",
         [](QXFile* f) {
             QXFileWriteArrayStart(f);
             QXFileWriteArrayEntryUint64(f, 0);
             QXFileWriteArrayEnd(f);
         },
         R"({"s":[0]})", "[0]"},
        {"largest 64-bit value",
         [](QXFile* f) {
             QXFileWriteHashStart(f);
             // The largest unsigned value goes out as all 20 decimal digits and must come back
             // exact, not rounded through a double.
             QXFileWriteHashEntryUint64(f, "u", UINT64_MAX);
             QXFileWriteHashEnd(f);
         },
         R"({"s":{"u":18446744073709551615}})", R"({"u":18446744073709551615})"},
        {"negatives",
         [](QXFile* f) {
             QXFileWriteHashStart(f);
             // `text` checks the written key order n, m, p. `decoded` lists m, n, p because a
             // nlohmann::json object compares as a sorted map, so order there does not matter.
             QXFileWriteHashEntryInt64(f, "n", -5);
             QXFileWriteHashEntryInt64(f, "m", INT64_MIN);
             QXFileWriteHashEntryInt64(f, "p", 12);
             QXFileWriteHashEnd(f);
         },
         R"({"s":{"n":-5,"m":-9223372036854775808,"p":12}})",
         R"({"m":-9223372036854775808,"n":-5,"p":12})"},
        {"absent strings",
         [](QXFile* f) {
             QXFileWriteHashStart(f);
             // A null C string and an empty optional both write the key with null. The
             // UnlessNilOrEmpty form writes nothing for an empty string, which is why "d" is
             // absent from the expected line while "e" is kept.
             QXFileWriteHashEntryString(f, "a", nullptr);
             QXFileWriteHashEntryHexEncodedString(f, "b", nullptr);
             QXFileWriteHashEntryNSString(f, "c", std::nullopt);
             QXFileWriteHashEntryNSStringUnlessNilOrEmpty(f, "d", std::string());
             QXFileWriteHashEntryNSStringUnlessNilOrEmpty(f, "e", std::string("v"));
             QXFileWriteHashEnd(f);
         },
         R"({"s":{"a":null,"b":null,"c":null,"e":"v"}})",
         R"({"a":null,"b":null,"c":null,"e":"v"})"},
        {"hex of arbitrary bytes",
         [](QXFile* f) {
             QXFileWriteArrayStart(f);
             // Each byte becomes two lower-case hex digits, so a quote (22), a backslash (5c) and
             // bytes above 0x7f need no escaping. An empty input gives "".
             QXFileWriteArrayEntryHexEncodedString(f, "\x01\xff\"\\ \x7f");
             QXFileWriteArrayEntryHexEncodedString(f, "");
             QXFileWriteArrayEnd(f);
         },
         R"({"s":["01ff225c207f",""]})", R"(["01ff225c207f",""])"},
        {"plain strings are escaped",
         [](QXFile* f) {
             QXFileWriteHashStart(f);
             QXFileWriteHashEntryString(f, "q\"k", "a\"b\\c\nd\x01");
             QXFileWriteHashEnd(f);
         },
         R"({"s":{"q\"k":"a\"b\\c\nd\u0001"}})", R"({"q\"k":"a\"b\\c\nd\u0001"})"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path path = folder / "values.qxrecord";
        EXPECT_EQ(line(c.write, path), std::string(c.text) + "\n");
        // A record holds one section per line, so one written section must read back as exactly
        // one element.
        auto sections = QXFileReadSections(path, false);
        ASSERT_TRUE(sections.has_value());
        ASSERT_EQ(sections->size(), 1u);
        EXPECT_EQ((*sections)[0]["s"], nlohmann::json::parse(c.decoded));
    }
}

// A path, a thread name or a locale may hold any bytes, but the line must stay JSON that any
// strict reader takes (it goes out to the reporting service as it is), and well-formed UTF-8
// must go out as it came.
TEST(QXFile, PlainStringsOfAnyBytesStayValidJSON) {
    // `text` is what stands between the quotes for both the key and the value, since the key is
    // the same bytes after a leading "k".
    struct Case {
        const char* name;
        std::string bytes;
        const char* text;     // between the quotes, as written
        std::string decoded;  // as a JSON reader gives it back
    };
    const Case cases[] = {
        {"multibyte UTF-8 of every length", "aé✓𝄞\U0010ffff", "aé✓𝄞\U0010ffff", "aé✓𝄞\U0010ffff"},
        {"a lone 0xff", "exA\xff", R"(exA\u00ff)", "exAÿ"},
        {"a lone continuation byte", "\x80x", R"(\u0080x)", "\u0080x"},
        {"a stray byte between characters", "é\xfeé", R"(é\u00feé)", "éþé"},
        {"a two-byte sequence cut at the end", "ab\xc3", R"(ab\u00c3)", "abÃ"},
        {"a three-byte sequence cut before ASCII", "\xe2\x9c!", R"(\u00e2\u009c!)", "â\u009c!"},
        {"a four-byte sequence cut at the end", "\xf0\x9d\x84", R"(\u00f0\u009d\u0084)",
         "ð\u009d\u0084"},
        {"an overlong slash", "\xc0\xaf", R"(\u00c0\u00af)", "À¯"},
        {"an overlong three-byte form", "\xe0\x80\xaf", R"(\u00e0\u0080\u00af)", "à\u0080¯"},
        {"a surrogate", "\xed\xa0\x80", R"(\u00ed\u00a0\u0080)", "í\u00a0\u0080"},
        {"past the last code point", "\xf4\x90\x80\x80", R"(\u00f4\u0090\u0080\u0080)",
         "ô\u0090\u0080\u0080"},
        {"control characters", "\x01\x1f\t\x7f", "\\u0001\\u001f\\t\x7f", "\x01\x1f\t\x7f"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path path = folder / "bytes.qxrecord";
        // The key carries the same bytes, so keys are checked against the same escaping as values.
        const std::string key = "k" + c.bytes;
        const std::string written = line(
            [&](QXFile* f) {
                QXFileWriteHashStart(f);
                QXFileWriteHashEntryString(f, key.c_str(), c.bytes.c_str());
                QXFileWriteHashEnd(f);
            },
            path);
        EXPECT_EQ(written, std::string(R"({"s":{"k)") + c.text + R"(":")" + c.text + "\"}}\n");
        // With exceptions off, invalid JSON yields a discarded value instead of a throw, so the
        // assertion can print the offending line.
        nlohmann::json parsed = nlohmann::json::parse(written, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << written;
        EXPECT_EQ(parsed["s"]["k" + c.decoded], c.decoded);
        auto sections = QXFileReadSections(path, false);
        ASSERT_TRUE(sections && sections->size() == 1u);
        // The writer's own reader and a strict JSON parser must agree on every case.
        EXPECT_EQ((*sections)[0], parsed);
    }
}

TEST(QXFile, AppendModeStartsAtTheExistingSizeAndCountsEveryByte) {
    TempFolder folder;
    std::filesystem::path path = folder / "a.qxrecord";
    test::writeFile(path, "0123456789");
    // The first pass starts at the 10 prepared bytes and ends at 10 + 14 = 24. The second pass
    // appends to those 24 and ends at 38.
    for (bool buffered : {false, true}) {
        SCOPED_TRACE(buffered);
        QXFile file;
        // The mode-less initialiser appends: `offset` starts at the existing size instead of 0.
        ASSERT_TRUE(QXFileInitWithPath(&file, path.c_str(), buffered));
        uint64_t start = std::filesystem::file_size(path);
        EXPECT_EQ(file.offset, start);
        QXFileWriteSectionStart(&file, "k");
        QXFileWriteHashStart(&file);
        QXFileWriteHashEntryUint64(&file, "v", 7);
        QXFileWriteHashEnd(&file);
        QXFileWriteSectionEnd(&file);
        uint64_t end = 0;
        ASSERT_TRUE(QXFileCloseWithOffset(&file, &end));
        EXPECT_EQ(end, std::filesystem::file_size(path));
        // The line {"k":{"v":7}} is 13 bytes plus its newline, so each pass adds 14.
        EXPECT_EQ(end, start + std::string(R"({"k":{"v":7}})"
                                           "\n")
                                   .size());
        // Closing resets the descriptor to -1.
        EXPECT_EQ(file.descriptor, -1);
    }
}

// Without buffering, each line is written once its section ends. `offset` then equals the file
// size, and the reader sees the finished line while the file is still open.
TEST(QXFile, AnUnbufferedFileHasEveryFinishedLineOnDisk) {
    TempFolder folder;
    std::filesystem::path path = folder / "u.qxrecord";
    QXFile file;
    ASSERT_TRUE(QXFileInitWithPathMode(&file, path.c_str(), false, false));
    QXFileWriteSectionStart(&file, "big");
    QXFileWriteArrayStart(&file);
    // 300 numbers plus one hex string make 301 elements. Element 299 is UINT64_MAX - 299, so the
    // last number is checked at full width.
    for (uint64_t i = 0; i < 300; ++i) QXFileWriteArrayEntryUint64(&file, UINT64_MAX - i);
    QXFileWriteArrayEntryHexEncodedString(&file, std::string(700, 'z').c_str());
    QXFileWriteArrayEnd(&file);
    QXFileWriteSectionEnd(&file);
    uint64_t firstLine = std::filesystem::file_size(path);
    EXPECT_EQ(file.offset, firstLine);
    auto sections = QXFileReadSections(path, false);
    ASSERT_TRUE(sections && sections->size() == 1);
    EXPECT_EQ((*sections)[0]["big"].size(), 301u);
    EXPECT_EQ((*sections)[0]["big"][299], UINT64_MAX - 299);

    // A line still being written is not on disk until it ends (or the file closes).
    QXFileWriteSectionStart(&file, "next");
    QXFileWriteHashStart(&file);
    QXFileWriteHashEntryUint64(&file, "v", 1);
    // The section that is still open has not reached the disk, even though keys and values have
    // been emitted.
    EXPECT_EQ(std::filesystem::file_size(path), firstLine);
    uint64_t end = 0;
    ASSERT_TRUE(QXFileCloseWithOffset(&file, &end));
    EXPECT_EQ(end, std::filesystem::file_size(path));
    // Closing writes the unfinished line as it stands, with no closing braces and no newline.
    EXPECT_EQ(readFile(path).substr(firstLine), R"({"next":{"v":1)");
}

// Buffered mode (last argument true) keeps at most 999 bytes. Before a write would pass that, the
// held bytes go out first; `offset` counts only bytes on disk.
TEST(QXFile, TheWriteBufferNeverHoldsMoreThan999Bytes) {
    TempFolder folder;
    std::filesystem::path path = folder / "b.qxrecord";
    struct Step {
        uint64_t length;
        uint64_t fillAfter;
        uint64_t flushedAfter;
    };
    const Step steps[] = {
        {998, 998, 0}, {1, 999, 0}, {1, 1, 999}, {2997, 1, 999 * 4}, {0, 1, 999 * 4}};
    QXFile file;
    ASSERT_TRUE(QXFileInitWithPathMode(&file, path.c_str(), false, true));
    std::string expected;
    char next = 'a';
    for (const auto& step : steps) {
        std::string bytes(step.length, next);
        // Each step uses a new letter, so the final comparison catches bytes written out of order.
        next = static_cast<char>(next + 1);
        expected += bytes;
        QXFileWriteToFileDescriptorOrBuffer(&file, bytes.data(), bytes.size());
        EXPECT_EQ(file.bufferFill, step.fillAfter) << step.length;
        EXPECT_LE(file.bufferFill, 999u);
        EXPECT_EQ(file.offset, step.flushedAfter) << step.length;
        EXPECT_EQ(std::filesystem::file_size(path), step.flushedAfter);
    }
    ASSERT_TRUE(QXFileClose(&file));
    // Closing flushes the last held byte, so the file equals everything passed in.
    EXPECT_EQ(readFile(path), expected);
}

TEST(QXFile, WriteWithRetriesRefusesNothingAndReportsABadDescriptor) {
    ScopedLogContext scope;
    // A zero-length write is refused even on an open descriptor (1), and a write to -1 logs the
    // strerror text for EBADF.
    EXPECT_FALSE(QXFileWriteWithRetries(1, "x", 0));
    EXPECT_FALSE(QXFileWriteWithRetries(-1, "x", 1));
    EXPECT_NE(scope.log().find("Failed to write: Bad file descriptor"), std::string::npos)
        << scope.log();
}

TEST(QXFile, OpenAndCloseFailuresAreLoggedAndFalse) {
    ScopedLogContext scope;
    QXFile file;
    // A null file, a null path and a path inside missing folders each return false, and the log
    // must hold all three messages.
    EXPECT_FALSE(QXFileInitWithPathMode(nullptr, "/tmp/x", false, false));
    EXPECT_FALSE(QXFileInitWithPathMode(&file, nullptr, false, false));
    EXPECT_FALSE(
        QXFileInitWithPathMode(&file, (scope.folder() / "missing/dir/f").c_str(), false, false));
    EXPECT_FALSE(QXFileClose(nullptr));
    EXPECT_FALSE(QXFileIsOpen(nullptr));
    std::string log = scope.log();
    for (const char* message :
         {"Error: file is null", "Error: file descriptor invalid", "Error: Unable to open file"}) {
        EXPECT_NE(log.find(message), std::string::npos) << message;
    }
}

// A record some of whose bytes never reached the disk must not be taken for a whole one (the
// writer would rename it over the good file it replaces), buffered or not.
TEST(QXFile, ACloseAfterALostWriteIsFalse) {
    ScopedLogContext scope;
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
        QXFile file;
        // Writes to /dev/full fail with ENOSPC. The 3000-byte value is larger than the 999-byte
        // buffer, so the buffered pass hits the disk too, and close must still report the loss.
        ASSERT_TRUE(QXFileInitWithPathMode(&file, "/dev/full", false, buffered));
        QXFileWriteSectionStart(&file, "kv");
        QXFileWriteHashEntryString(&file, "key", std::string(3000, 'v').c_str());
        QXFileWriteSectionEnd(&file);
        EXPECT_FALSE(QXFileClose(&file));
    }
    // Control case: the same calls on an ordinary file close true, so the false results above come
    // from the lost writes alone.
    const std::string path = (scope.folder() / "whole").string();
    QXFile file;
    ASSERT_TRUE(QXFileInitWithPathMode(&file, path.c_str(), false, true));
    QXFileWriteSectionStart(&file, "kv");
    QXFileWriteSectionEnd(&file);
    EXPECT_TRUE(QXFileClose(&file));
}

TEST(QXFile, NumbersConvertInBothBases) {
    struct Case {
        uint64_t value;
        int base;
        const char* text;
    };
    const Case cases[] = {{0, 10, "0"},
                          {UINT64_MAX, 10, "18446744073709551615"},
                          {UINT64_MAX, 16, "ffffffffffffffff"},
                          {4096, 16, "1000"},
                          {10, 10, "10"}};
    for (const auto& c : cases) {
        // 21 bytes hold the 20 decimal digits of UINT64_MAX plus the NUL. Base 16 needs at most 16
        // digits.
        char buffer[21];
        EXPECT_STREQ(QXFileUInt64ToString(c.value, c.base, buffer), c.text);
    }
}

}  // namespace
}  // namespace wv
