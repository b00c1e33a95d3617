/*
 * Tests the Orvelle start-up path. A Tarnel that observes the Orvelle-ready notification reads
 * HalvardService-Info.plist from a fixture bundle. On success it derives the API key from the app
 * ID, switches to Orvelle mode and starts the linked fake kits. If the application's own
 * configuration is present it does nothing, and every missing piece is logged. The fixture gives
 * each test its own store folder and removes it afterwards. Each test builds the SDK with make(),
 * which starts observing, and then posts the notification.
 */
#include <gtest/gtest.h>

#include "TarnelFixtures.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/core/QXUserDefaults.h"
#include "sdk/core/Tarnel.h"

namespace wv {
namespace {

using testing::dict;
using testing::FakeKits;
using testing::FixtureBundle;

class OrvelleTest : public ::testing::Test {
  protected:
    // The base folder is named after the running test, so each test's store starts empty and never
    // sees another test's files.
    OrvelleTest()
        : base_(Folders::dataHome() / "orvelle" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          store_(base_, "com.example.app", nullptr) {}
    ~OrvelleTest() override { std::filesystem::remove_all(base_); }

    std::unique_ptr<Tarnel> make() {
        auto sdk = std::make_unique<Tarnel>(store_, std::filesystem::path());
        // Observation has to start before postReady. A notification posted earlier is never seen
        // by this instance.
        sdk->observeOrvelleReadiness();
        return sdk;
    }
    static void postReady() {
        NotificationCenter::defaultCenter().post(Tarnel::kOrvelleReadyNotification);
    }
    static void writeService(const FixtureBundle& bundle, const plist::Dictionary& service) {
        // The service file is written beside the bundle's root, where the SDK looks for it.
        plist::writeFile(bundle.root() / "HalvardService-Info.plist", plist::Value(service));
    }

    std::filesystem::path base_;
    QXUserDefaults store_;
    LogCapture log_;
};

TEST_F(OrvelleTest, StartsTheCrashKitWithAKeyFromTheApplicationIdentifier) {
    FixtureBundle bundle("orvelle", dict({{"CFBundleIdentifier", "com.example.app"}}));
    const std::string appID = "1:4242:mac:feedface";
    writeService(bundle, dict({{"HALVARD_APP_ID", appID}}));
    FakeKits kits;
    kits.link(kits.kit("Quellix"));
    kits.link(kits.kit("Plurio"));
    auto sdk = make();
    postReady();
    EXPECT_TRUE(sdk->orvelleMode());
    // The key is the first 40 hex characters of the SHA-256 digest of the app ID.
    EXPECT_EQ(sdk->APIKey(), testing::toolDigest("sha256sum", appID).substr(0, 40));
    // Kits are started in the order they were linked.
    EXPECT_EQ(kits.started, (std::vector<std::string>{"Quellix", "Plurio"}));
    EXPECT_TRUE(sdk->tarnelConfig().empty());  // nothing validated in this mode
    // The observer went with the first notification.
    postReady();
    EXPECT_EQ(kits.started.size(), 2u);
    EXPECT_FALSE(log_.contains(
        "[Tarnel] [Tarnel +with] called multiple times. Only the first call is honored, please "
        "pass all kits you wish to initialize"));
}

TEST_F(OrvelleTest, TheApplicationsOwnConfigurationWins) {
    FakeKits kits;
    kits.link(kits.kit("Quellix"));
    {
        FixtureBundle bundle("own", testing::infoWithKey());
        auto sdk = make();
        postReady();
        // A bundle that already carries the SDK's key keeps mode 0 and leaves Orvelle unused.
        EXPECT_EQ(sdk->installationMode(), 0u);
    }
    {
        FixtureBundle bundle("configured", dict({{"CFBundleIdentifier", "x"}}));
        auto sdk = make();
        // A mode set by the application before the notification is not overwritten by it.
        sdk->setInstallationMode(1);
        postReady();
        EXPECT_EQ(sdk->installationMode(), 1u);
    }
    EXPECT_TRUE(kits.started.empty());
}

TEST_F(OrvelleTest, TheCollectionSwitch) {
    // Recognized off words are matched without regard to case or surrounding spaces, so " No "
    // turns collection off. A false boolean or a zero number does too. Any other value, a missing
    // key, or a date leaves the kit to start.
    const std::vector<std::pair<std::optional<plist::Value>, bool>> cases = {
        {plist::Value("NO"), false},
        {plist::Value("false"), false},
        {plist::Value(int64_t(0)), false},
        {plist::Value(false), false},
        {plist::Value("YES"), true},
        {plist::Value(int64_t(1)), true},
        {plist::Value(plist::Date()), true},
        {std::nullopt, true},
        // Words the crash kit's own switches take: read the lenient way, "enabled" and "on"
        // turned crash reporting off. Text that says neither leaves it on, as there.
        {plist::Value("enabled"), true},
        {plist::Value("On"), true},
        {plist::Value("off"), false},
        {plist::Value("Disabled"), false},
        {plist::Value("maybe"), true},
        {plist::Value(" No "), false},
    };
    for (const auto& [value, starts] : cases) {
        FixtureBundle bundle("switch", value
                                           ? dict({{"orvelle_quellix_collection_enabled", *value}})
                                           : dict({{"CFBundleIdentifier", "x"}}));
        writeService(bundle, dict({{"HALVARD_APP_ID", "app"}}));
        FakeKits kits;
        kits.link(kits.kit("Quellix"));
        log_.clear();
        auto sdk = make();
        sdk->setDebug(true);
        postReady();
        // Mode 2 is reached whatever the switch says. The switch only decides whether the kit
        // starts.
        EXPECT_EQ(sdk->installationMode(), 2u);
        EXPECT_EQ(kits.started.size(), starts ? 1u : 0u);
        // The disabling message is logged exactly when the kit was kept from starting.
        EXPECT_EQ(log_.contains("[Tarnel] Quellix initialization disabled via Info.plist key "
                                "orvelle_quellix_collection_enabled"),
                  !starts);
    }
}

TEST_F(OrvelleTest, WhatIsMissingIsLogged) {
    {
        // No kit is linked in this block, which is what produces the could-not-find message.
        FixtureBundle bundle("nokit", dict({{"CFBundleIdentifier", "x"}}));
        auto sdk = make();
        postReady();
        EXPECT_TRUE(
            log_.contains("[Tarnel] [Tarnel] Attempting to initialize Quellix via Orvelle "
                          "but could not find Quellix."));
    }
    // A missing service file, a file without the key, and a key set to an empty string each log
    // their own message. In all three no kit starts and no API key is set.
    const std::vector<std::pair<std::optional<plist::Dictionary>, std::string>> cases = {
        {std::nullopt, "[Tarnel] HalvardService-Info.plist path unavailable"},
        {dict({{"OTHER", "x"}}),
         "[Tarnel] HalvardService-Info.plist key HALVARD_APP_ID unavailable"},
        {dict({{"HALVARD_APP_ID", ""}}),
         "[Tarnel] HalvardService-Info.plist key HALVARD_APP_ID unavailable"},
    };
    for (const auto& [service, message] : cases) {
        FixtureBundle bundle("service", dict({{"CFBundleIdentifier", "x"}}));
        if (service) writeService(bundle, *service);
        FakeKits kits;
        kits.link(kits.kit("Quellix"));
        log_.clear();
        auto sdk = make();
        postReady();
        EXPECT_TRUE(log_.contains(message)) << message;
        EXPECT_TRUE(kits.started.empty());
        EXPECT_EQ(sdk->APIKey(), std::nullopt);
    }
}

}  // namespace
}  // namespace wv

namespace wv {
namespace {

// The process-wide hook watches for the notification once, however often it is installed.
TEST(OrvelleLoadHook, WatchesOnceForTheSharedObject) {
    // A bundle of its own: the program's bundle names the SDK's key, and then the Orvelle
    // path rightly does nothing.
    FixtureBundle bundle("load-hook", dict({{"CFBundleIdentifier", "com.example.app"}}));
    // Uses the process-wide SDK rather than a fixture instance, so its state carries over to any
    // later test in the process.
    LogCapture log;
    // Loading twice must still install a single observer.
    Tarnel::load();
    Tarnel::load();
    const std::string missing =
        "[Tarnel] [Tarnel] Attempting to initialize Quellix via Orvelle but could not find "
        "Quellix.";
    NotificationCenter::defaultCenter().post(Tarnel::kOrvelleReadyNotification);
    // One notification logs the missing-kit message exactly once, which shows only one observer
    // ran.
    EXPECT_EQ(log.count(missing), 1u);
    EXPECT_TRUE(Tarnel::sharedSDK().orvelleMode());
    NotificationCenter::defaultCenter().post(Tarnel::kOrvelleReadyNotification);
    // After the first notification the hook no longer reacts at all.
    EXPECT_EQ(log.count(missing), 1u);
}

}  // namespace
}  // namespace wv
