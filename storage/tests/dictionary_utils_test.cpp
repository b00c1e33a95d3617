/*
 * Checks that intForKey and boolForKey read a plist dictionary's integers, reals and booleans, and
 * return the caller's fallback for a missing key, a string, NaN or infinity. Each case row gives
 * the expected integer (fallback 7) and boolean (fallback false).
 */
#include <gtest/gtest.h>

#include <limits>

#include "storage/DictionaryUtils.h"

namespace wv {
namespace {

TEST(DictionaryUtils, TypedReadsFallBackOnMissingOrForeignValues) {
    plist::Dictionary d;
    d.set("int", 3);
    // 4.9 reads as 4, so the fraction is dropped rather than rounded.
    d.set("real", 4.9);
    d.set("yes", true);
    d.set("text", "5");
    d.set("zero", 0);
    // A real no setting can mean, which would otherwise read as "on" (it is not 0).
    d.set("nan", std::numeric_limits<double>::quiet_NaN());
    d.set("infinity", -std::numeric_limits<double>::infinity());
    struct Case {
        const char* key;
        int64_t asInt;
        bool asBool;
    } cases[] = {
        {"int", 3, true},      {"real", 4, true},  {"yes", 1, true},  {"text", 7, false},
        {"missing", 7, false}, {"zero", 0, false}, {"nan", 7, false}, {"infinity", 7, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intForKey(d, c.key, 7), c.asInt) << c.key;
        EXPECT_EQ(boolForKey(d, c.key, false), c.asBool) << c.key;
    }
    // A fallback of true shows these keys really fall back instead of reading as false.
    for (const char* key : {"text", "nan", "infinity"})
        EXPECT_TRUE(boolForKey(d, key, true)) << key;
}

}  // namespace
}  // namespace wv
