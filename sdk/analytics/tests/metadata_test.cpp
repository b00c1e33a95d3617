/*
 * Checks the run-facts dictionary that PLRMetadata builds for a given start time: key order, each
 * value against the host's own facts, and which keys are dropped. It also covers beta tokens and
 * text that is not UTF-8. The fixture's HostRun supplies the Tarnel and the bundle facts, and the
 * API key is set before each fixture test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "AnalyticsFixtures.h"
#include "JsonKeys.h"
#include "platform/foundation/Log.h"
#include "sdk/analytics/PLRMetadata.h"
#include "sdk/core/TRNHost.h"
#include "sdk/core/Tarnel.h"

namespace wv {
namespace {

using ordered_json = nlohmann::ordered_json;
using testing::keys;

class PLRMetadataTest : public ::testing::Test {
  protected:
    PLRMetadataTest() { tarnel_.setAPIKey("KEY-123"); }

    LogCapture log_;
    testing::HostRun run_{testing::HostRun::info()};
    // Declared after run_ because members are initialised in declaration order, so run_ exists
    // before this reference binds to it.
    Tarnel& tarnel_ = run_.tarnel();
};

TEST_F(PLRMetadataTest, DictionaryKeysInOrderWithTheRunsFacts) {
    // The token "2:beta-42" unwraps to "beta-42" for "beta_tester_token".
    const PLRMetadata metadata(tarnel_, std::string("2:beta-42"));
    const ordered_json d = metadata.dictionaryRepresentationWithStartTime(1700000123);
    std::vector<std::string> expected = {"generator",
                                         "api_key",
                                         "session_id",
                                         "started_at",
                                         "beta_tester_token",
                                         "links_ad_support",
                                         "advertising_tracking_enabled",
                                         "install_id",
                                         "model",
                                         "machine",
                                         "locale",
                                         "os_build",
                                         "os_version",
                                         "platform",
                                         "platform_code",
                                         "cores",
                                         "jailbroken",
                                         "bundle_id",
                                         "bundle_version",
                                         "bundle_short_version",
                                         "instance_id"};
    // Facts this host cannot give are left out, not written empty.
    auto drop = [&](const char* key) { std::erase(expected, std::string(key)); };
    // The comma operator drops both "model" and "machine" when the host gives no model.
    // Host-dependent keys are removed from the expected list, so they must be absent, not empty.
    if (!TRNHostModel()) drop("model"), drop("machine");
    if (!TRNHostOSBuildVersion()) drop("os_build");
    if (!tarnel_.instanceIdentifier()) drop("instance_id");
    EXPECT_EQ(keys(d), expected);

    EXPECT_EQ(d["generator"], "Plurio Mac SDK/1.3.7");
    EXPECT_EQ(d["api_key"], "KEY-123");
    EXPECT_EQ(d["session_id"], tarnel_.executionIdentifier());
    EXPECT_EQ(d["started_at"], 1700000123u);
    EXPECT_EQ(d["beta_tester_token"], "beta-42");
    EXPECT_EQ(d["links_ad_support"], false);
    EXPECT_EQ(d["advertising_tracking_enabled"], false);
    EXPECT_EQ(d["install_id"], tarnel_.installID());
    // Defaulting to null keeps this comparison valid when both keys are absent on this host.
    EXPECT_EQ(d.value("model", ordered_json()), d.value("machine", ordered_json()));
    EXPECT_EQ(d["locale"], TRNHostLocaleIdentifier());
    EXPECT_EQ(d["os_version"], TRNHostOSDisplayVersion());
    EXPECT_EQ(d["platform"], "Mac");
    EXPECT_EQ(d["platform_code"], 0);
    EXPECT_EQ(d["cores"], sysconf(_SC_NPROCESSORS_CONF));
    EXPECT_EQ(d["jailbroken"], false);
    EXPECT_EQ(d["bundle_id"], "com.example.app");
    EXPECT_EQ(d["bundle_version"], "412");
    EXPECT_EQ(d["bundle_short_version"], "2.3.1");
    EXPECT_EQ(metadata.eventName(), "metadata");
}

// With no key and no token, "beta_tester_token" is absent and no advertising identifier appears. A
// start time of 0 is still written, not treated as missing.
TEST_F(PLRMetadataTest, NoBetaTokenNoAdvertisingNoKey) {
    tarnel_.setAPIKey(std::nullopt);
    const ordered_json d =
        PLRMetadata(tarnel_, std::nullopt).dictionaryRepresentationWithStartTime(0);
    EXPECT_FALSE(d.contains("beta_tester_token"));
    EXPECT_FALSE(d.contains("advertising_id"));
    EXPECT_EQ(d["started_at"], 0);
}

// Bytes that are not UTF-8 read as U+FFFD, as text from outside does everywhere in the kit: the
// value is kept and the dictionary can always be written as JSON.
TEST_F(PLRMetadataTest, TextThatIsNotUTF8IsKeptWithItsBadBytesReplaced) {
    // 0xFF is never valid UTF-8, and 0xC3 at the end is a lead byte with nothing after it; each
    // becomes one U+FFFD.
    tarnel_.setAPIKey("KEY-\xFF");
    const ordered_json d =
        PLRMetadata(tarnel_, std::string("2:beta-\xC3")).dictionaryRepresentationWithStartTime(0);
    EXPECT_EQ(d["api_key"], "KEY-\xEF\xBF\xBD");
    EXPECT_EQ(d["beta_tester_token"], "beta-\xEF\xBF\xBD");
    // The strict error handler throws on invalid UTF-8, so a clean dump proves every bad byte was
    // replaced.
    EXPECT_NO_THROW(d.dump(-1, ' ', false, ordered_json::error_handler_t::strict));
}

// Only a token that starts with exactly "2:" and has no further colon unwraps. "2:" gives an empty
// string, not nullopt. "22:abc", "1:abc", ":abc" and "2:a:b" all give nullopt.
TEST(PLRMetadata, UnwrapsOnlySecondGenerationBetaTokens) {
    struct Case {
        std::optional<std::string> token;
        std::optional<std::string> unwrapped;
    };
    const Case cases[] = {
        {"2:abc", "abc"},        {"2:", ""},
        {"1:abc", std::nullopt}, {"abc", std::nullopt},
        {"2:a:b", std::nullopt}, {"22:abc", std::nullopt},
        {":abc", std::nullopt},  {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PLRMetadata::unwrapBetaToken(c.token), c.unwrapped) << c.token.value_or("(none)");
}

}  // namespace
}  // namespace wv
