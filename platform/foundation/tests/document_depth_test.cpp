/*
 * Checks DocumentDepth::jsonWithin on texts built by `nested`: brackets inside strings and after
 * escaped quotes do not count, siblings do not add up, stray closers cannot push the count below
 * zero, and the bound itself still passes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/DocumentDepth.h"

namespace wv {
namespace {

// nested(2) gives "[[]]"; with the opener "{\"k\":[" each step adds two levels, so max / 2 + 1
// steps goes past the bound.
std::string nested(size_t depth, const std::string& open = "[", const std::string& close = "]") {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(DocumentDepth, JsonNestingIsCountedOutsideStringsOnly) {
    const size_t max = DocumentDepth::kMaximum;
    struct Case {
        const char* what;
        std::string text;
        bool within;
    };
    // In the escaped-backslash case the string holds one backslash, so the next quote ends it and
    // nested(max) then sits inside the outer array, one level past.
    const Case cases[] = {
        {"flat object", R"({"a":1,"b":[1,2]})", true},
        {"arrays at the bound", nested(max), true},
        {"arrays one past it", nested(max + 1), false},
        {"objects one past it", "{\"k\":" + nested(max, "{\"k\":", "}") + "}", false},
        {"objects and arrays mixed past it", nested(max / 2 + 1, "{\"k\":[", "]}"), false},
        {"a hundred thousand deep", nested(100000), false},
        {"brackets in a string", "{\"s\":\"" + std::string(10000, '[') + "\"}", true},
        {"an escaped quote keeps the string open",
         "{\"s\":\"\\\"" + std::string(10000, '{') + "\"}", true},
        {"an escaped backslash closes it", "[\"\\\\\"," + nested(max) + "]", false},
        {"siblings do not add up", "[" + nested(max - 1) + "," + nested(max - 1) + "]", true},
        {"stray closers do not lower the count below zero", "]]]]" + nested(max + 1), false},
        {"empty", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(DocumentDepth::jsonWithin(c.text), c.within) << c.what;
    // A second argument stands in for kMaximum: three levels pass a bound of 3, four do not.
    EXPECT_TRUE(DocumentDepth::jsonWithin(nested(3), 3));
    EXPECT_FALSE(DocumentDepth::jsonWithin(nested(4), 3));
}

}  // namespace
}  // namespace wv
