/*
 * Checks logText, which makes arbitrary text fit to print as a single log line. The first test
 * covers escaping and the second covers cutting long text to a byte limit. Both compare the output
 * byte for byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/LogText.h"

namespace wv {
namespace {

TEST(LogText, TextThatCouldSteerALogLineIsEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"4F1C2D3E-0000-4000-8000-00000000ABCD", "4F1C2D3E-0000-4000-8000-00000000ABCD"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\nWVCloud forged", "a\\nWVCloud forged"},
        {"\r\t", "\\r\\t"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
        {"next\xC2\x85line", "next\\u0085line"},
        {"\xE2\x80\xAE!evil", "\\u202e!evil"},
        {"\xE2\x81\xA6isolate\xE2\x81\xA9", "\\u2066isolate\\u2069"},
        {"\xE2\x80\x8Fmark", "\\u200fmark"},
        {"para\xE2\x80\xA8graph", "para\\u2028graph"},
        // Bytes that are no UTF-8, each as its own escape.
        {"\xC3\xFF", "\\xc3\\xff"},
        {"cut\xE2\x82", "cut\\xe2\\x82"},
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"\xC0\xAF", "\\xc0\\xaf"},
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        // A replacement character written as such is a character like any other.
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"\xF0\x90\x80", "\\xf0\\x90\\x80"},
    };
    // The expected text is printed on failure, since the input may hold bytes that would disturb
    // the test output.
    for (const auto& c : cases) EXPECT_EQ(logText(c.text), c.shown) << c.shown;
}

// The limit applies to the escaped text, and the cut falls only at a character boundary. The
// appended count is the input's byte length. For example, "ab\ncd" at 3 gives "ab", because the
// escaped newline takes two bytes and would make 4. Text exactly at the limit is not cut.
TEST(LogText, LongTextIsCutAtACharacterAndSaysHowLongItWas) {
    struct Case {
        std::string text;
        size_t most;
        std::string shown;
    };
    const Case cases[] = {
        {std::string(200, 'N'), 200, std::string(200, 'N')},
        {std::string(300000, 'N'), 200, std::string(200, 'N') + "... (300000 bytes)"},
        {std::string(9, 'a') + "\xC3\xA9", 10, std::string(9, 'a') + "... (11 bytes)"},
        {"ab\ncd", 3, "ab... (5 bytes)"},
        {"ab\ncd", 4, "ab\\n... (5 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(logText(c.text, c.most), c.shown) << c.text.substr(0, 20);
}

}  // namespace
}  // namespace wv
