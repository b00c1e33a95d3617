/*
 * Checks QXFileReadSections, which reads a record file line by line as JSON objects, and the hex
 * string codecs used with it. A line that does not parse, or parses to something other than an
 * object, is dropped and counted on its own, with one log line per file. Stray bytes inside
 * strings are kept as code points, an optional transform maps or drops each parsed line, and an
 * unreadable or absent path gives none rather than an empty list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CrashTestSupport.h"
#include "sdk/crash/context/QXFileReadSections.h"

namespace wv {
namespace {

using test::ScopedLogContext;
using test::writeFile;

// A line's first key names the record it holds, e.g. {"b":{"v":1}} gives "b".
std::vector<std::string> keysOf(const std::vector<nlohmann::json>& sections) {
    std::vector<std::string> keys;
    for (const auto& s : sections) keys.push_back(s.begin().key());
    return keys;
}

TEST(QXFileReadSections, EachBadLineLosesOnlyItself) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> keys;
        size_t skipped;  // lines the log counts as no record
    };
    std::string garbage;  // a line break every few bytes, as in random bytes
    // Each of the 64 lines breaks off inside an object, so every one is counted and the record
    // ahead of them survives.
    for (int i = 0; i < 64; ++i) garbage += "\x8e\x01{\xfa\"" + std::to_string(i) + "\n";
    const std::string good = "{\"a\":{}}\n{\"b\":{\"v\":1}}\n";
    const Case cases[] = {
        {"whole file", good, {"a", "b"}, 0},
        {"last line complete without its newline", good + "{\"c\":[]}", {"a", "b", "c"}, 0},
        {"torn last line", good + "{\"c\":{\"v\":12", {"a", "b"}, 1},
        {"garbage in the middle", "{\"a\":{}}\nnot json at all\n{\"b\":{}}\n", {"a", "b"}, 1},
        {"invalid UTF-8 outside a string", "{\"a\":{}}\n{\"x\":\xff}\n{\"b\":{}}\n", {"a", "b"}, 1},
        {"unescaped quote", "{\"a\":{}}\n{\"x\":\"say \"hi\"\"}\n{\"b\":{}}\n", {"a", "b"}, 1},
        {"a value that is no object", "5\n\"text\"\n{\"a\":{}}\n", {"a"}, 2},
        {"a line nested 100,000 deep",
         "{\"a\":{}}\n{\"deep\":" + std::string(100000, '[') + std::string(100000, ']') +
             "}\n{\"b\":{}}\n",
         {"a", "b"},
         1},
        {"empty file", "", {}, 0},
        {"64 lines of garbage around a record", "{\"a\":{}}\n" + garbage, {"a"}, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh log context, so the log read below holds only this file's
        // message.
        ScopedLogContext scope;
        auto path = scope.folder() / "r.qxrecord";
        writeFile(path, c.bytes);
        auto sections = QXFileReadSections(path, false);
        ASSERT_TRUE(sections.has_value());
        EXPECT_EQ(keysOf(*sections), c.keys);
        // One line for the file, however many of its lines were lost.
        const std::string log = scope.log();
        const std::string message = "Lines that are no record skipped in " + path.string() + ": ";
        size_t named = 0;
        for (size_t at = log.find(message); at != std::string::npos; at = log.find(message, at + 1))
            ++named;
        EXPECT_EQ(named, c.skipped > 0 ? 1u : 0u) << log;
        // The count ends the message: 1 for the torn last line, 2 for the number and the string,
        // 64 for the garbage.
        if (c.skipped > 0)
            EXPECT_NE(log.find(message + std::to_string(c.skipped) + "\n"), std::string::npos)
                << log;
    }
}

// A line an earlier writer left with a stray byte copied unchanged into a string is read as the
// writer now writes it, as the code point of the byte's value: an image is not lost for one
// byte of its path, nor the host line for one of the locale.
TEST(QXFileReadSections, StrayBytesInAStringAreReadAsTheWriterEscapesThem) {
    test::TempFolder folder;
    auto path = folder / "binary_images.qxrecord";
    // The first line has a lone 0xFF byte inside the path string, and the second a lone 0xC3 at
    // the end of the locale.
    writeFile(path,
              "{\"load\":{\"path\":\"/tmp/exA\xff/wovanu-typing\",\"uuid\":\"ab\",\"base\":4096,"
              "\"size\":8192}}\n"
              "{\"host\":{\"locale\":\"de_DE\xc3\",\"cpu\":\"é\\u00e9\"}}\n");
    auto sections = QXFileReadSections(path, false);
    ASSERT_TRUE(sections.has_value());
    ASSERT_EQ(sections->size(), 2u);
    // Each stray byte becomes the code point of its value, 0xFF giving U+00FF and 0xC3 giving
    // U+00C3, and the numeric base beside it is read as usual.
    EXPECT_EQ((*sections)[0]["load"]["path"], "/tmp/exAÿ/wovanu-typing");
    EXPECT_EQ((*sections)[0]["load"]["base"], 4096u);
    EXPECT_EQ((*sections)[1]["host"]["locale"], "de_DEÃ");
    EXPECT_EQ((*sections)[1]["host"]["cpu"], "éé");
}

TEST(QXFileReadSections, TheTransformReplacesOrDropsLines) {
    test::TempFolder folder;
    auto path = folder / "t.qxrecord";
    writeFile(path, "{\"a\":{\"v\":1}}\n{\"b\":{\"v\":2}}\n{\"c\":{\"v\":3}}\n");
    auto sections = QXFileReadSections(
        path, false, [](const nlohmann::json& line) -> std::optional<nlohmann::json> {
            // Returning nullopt drops the line; any other value replaces it, here with the inner
            // v, so only [1, 3] is left.
            if (line.contains("b")) return std::nullopt;
            return line.begin().value()["v"];
        });
    ASSERT_TRUE(sections);
    EXPECT_EQ(*sections, (std::vector<nlohmann::json>{1, 3}));
}

TEST(QXFileReadSections, UnreadablePathsWarnAndGiveNone) {
    ScopedLogContext scope;
    auto folder = scope.folder() / "a-directory";
    std::filesystem::create_directory(folder);
    // A directory or a missing file gives none rather than an empty vector, and the directory is
    // still there afterwards.
    EXPECT_FALSE(QXFileReadSections(folder, true));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    auto missing = scope.folder() / "missing.qxrecord";
    EXPECT_FALSE(QXFileReadSections(missing, true));
    EXPECT_FALSE(QXFileReadSections(std::nullopt, false));
    std::string log = scope.log();
    EXPECT_NE(log.find("Unable to read file " + folder.string()), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to read file " + missing.string()), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR [QXFileReadSections:"), std::string::npos) << log;
    EXPECT_NE(log.find("Error: input path is invalid"), std::string::npos) << log;
}

TEST(QXFileHexCodecs, DecodeAndEncode) {
    struct Case {
        const char* hex;
        std::optional<std::string> text;
    };
    // Decoding takes digit pairs from the left and stops at the first pair that is not two hex
    // digits, or at a single digit left over: "486", "48zz69" and "48Z969" all give "H". Both
    // upper-case and lower-case digits are accepted. The bytes must then form valid UTF-8, or
    // there is no result: a lone "ff", an unfinished "c3", and "eda080", which encodes a
    // surrogate.
    const Case cases[] = {
        {"", std::string()},
        {"4", std::string()},
        {"48", std::string("H")},
        {"4869", std::string("Hi")},
        {"486", std::string("H")},
        {"48zz69", std::string("H")},
        {"48Z969", std::string("H")},
        {"4A4b", std::string("JK")},
        {"c3a9", std::string("\xc3\xa9")},
        {"ff", std::nullopt},
        {"c3", std::nullopt},
        {"eda080", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QXFileHexDecodeString(c.hex), c.text) << c.hex;
    }
    // All 256 byte values encode in order as two lower-case digits each, from 00 up to ff.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string hex = QXFileHexEncodeString(all);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
    EXPECT_EQ(QXFileHexEncodeString("\xc3\xa9 ok"), "c3a9206f6b");
    EXPECT_EQ(QXFileHexDecodeString(QXFileHexEncodeString("round trip \xe2\x9c\x93")),
              "round trip \xe2\x9c\x93");
}

}  // namespace
}  // namespace wv
