/*
 * Tests number reading under a German numeric locale, where strtod stops at the point:
 * decimalFromText must read C notation whatever the session, and CNumbersOnThisThread must switch
 * only its own thread while it lives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/foundation/CNumbers.h"
#include "platform/foundation/EachTest.h"

namespace wv {
namespace {

TEST(CNumbers, TextIsReadWithAPointInADecimalCommaSession) {
    test::DecimalCommaNumbers session;
    ASSERT_TRUE(session.active());
    // Proves the session really reads a comma; otherwise the cases below would pass for plain
    // strtod too.
    ASSERT_EQ(std::strtod("41.25", nullptr), 41) << "the session reads a point as the end";

    struct Case {
        const char* text;
        double value;
        size_t used;
    };
    // `used` is how far `end` moves: " -1.5e2x" stops before the x at 7, "1,5" stops at the comma
    // after 1, and "" or "point" leave it at the start.
    const Case cases[] = {
        {"41.25", 41.25, 5}, {" -1.5e2x", -150, 7}, {"+.5", 0.5, 3},
        {"1,5", 1, 1},       {"0x10", 16, 4},       {"inf", HUGE_VAL, 3},
        {"", 0, 0},          {"point", 0, 0},       {"1765800000.125", 1765800000.125, 14},
    };
    for (const auto& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(decimalFromText(c.text, &end), c.value) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.used) << c.text;
    }
    EXPECT_TRUE(std::isnan(decimalFromText("nan")));
}

TEST(CNumbers, OneThreadReadsAsCWhileTheOthersKeepTheSessionsWay) {
    test::DecimalCommaNumbers session;
    ASSERT_TRUE(session.active());
    {
        CNumbersOnThisThread c;
        EXPECT_EQ(std::strtod("41.25", nullptr), 41.25);
        double elsewhere = 0;
        // A new thread takes the global locale, so it still reads 41.
        std::thread([&] { elsewhere = std::strtod("41.25", nullptr); }).join();
        EXPECT_EQ(elsewhere, 41);
    }
    EXPECT_EQ(std::strtod("41.25", nullptr), 41) << "the thread's own way ends with the guard";
}

}  // namespace
}  // namespace wv
