/*
 * Tests for Tarnel covering how it keeps its install identity in a QXUserDefaults store, which
 * kits start applies from the list it is given, when start raises or only logs, that start runs
 * once even when called again or from several threads, per-kit configuration lookup, and
 * properties shared between threads. Each test builds a fixture bundle and fake kits, makes a
 * Tarnel over the fixture's store, calls start, and then checks kitClasses, the order the fakes
 * recorded as started, the captured log lines and whether the settings manager got the start.
 */
#include "sdk/core/Tarnel.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "TarnelFixtures.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/core/QXUserDefaults.h"
#include "sdk/core/TRNApplicationIdentiferModel.h"
#include "sdk/core/TRNException.h"
#include "sdk/core/TRNSettingsOnboardingManager.h"

namespace wv {
namespace {

using testing::dict;
using testing::FakeKits;
using testing::FixtureBundle;
using testing::infoWithKey;

// Logged by every start call after the first; tests count it to learn how many calls were turned
// away.
const std::string kMultiple =
    "[Tarnel] [Tarnel +with] called multiple times. Only the first call is honored, please pass "
    "all kits you wish to initialize";

// Turns kit pointers into names so that EXPECT_EQ compares vectors by value and prints readable
// lists on failure; every pointer must be non-null.
std::vector<std::string> names(const std::vector<const TRNKitClass*>& kits) {
    std::vector<std::string> out;
    for (const auto* kit : kits) out.push_back(kit->name);
    return out;
}

class TarnelTest : public ::testing::Test {
  protected:
    // base_ is declared before store_, so it is built first and store_ can use it; naming the
    // folder after the running test keeps each test's stored values apart from the others.
    TarnelTest()
        : base_(Folders::dataHome() / "tarnel" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          store_(base_, "com.example.app", nullptr) {}
    // Removing the folder makes each run begin with no stored identity, so the first instance in a
    // test is a first install.
    ~TarnelTest() override { std::filesystem::remove_all(base_); }

    // Each call makes a new Tarnel over the same store_, which is how a test acts out a relaunch
    // of the app.
    std::unique_ptr<Tarnel> make() {
        return std::make_unique<Tarnel>(store_, std::filesystem::path());
    }
    // The start handed over to the settings manager: with no endpoint configured (as in every
    // test here) its conversation ends as soon as it begins.
    static bool handedOver(Tarnel& sdk) {
        return sdk.settingsAndOnboardingManager()->waitForNetworkingSessionToFinish(0);
    }

    std::filesystem::path base_;
    QXUserDefaults store_;
    LogCapture log_;
};

TEST_F(TarnelTest, IdentityIsKeptInTheStore) {
    auto first = make();
    EXPECT_TRUE(first->isFirstInstall());
    // installID must be an uppercase 8-4-4-4-12 hex UUID, while executionIdentifier is 32
    // lowercase hex digits with no dashes.
    EXPECT_TRUE(std::regex_match(first->installID(),
                                 std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
    EXPECT_TRUE(std::regex_match(first->executionIdentifier(), std::regex("[0-9a-f]{32}")));
    // A separate QXUserDefaults over the same folder reads from disk, which shows the identity was
    // written out and not only held in memory.
    EXPECT_EQ(QXUserDefaults(base_, "com.example.app", nullptr).stringForKey("com.quellix.iuuid"),
              first->installID());
    ASSERT_TRUE(first->applicationIdentifierModel());
    EXPECT_EQ(first->instanceIdentifier(),
              first->applicationIdentifierModel()->instanceIdentifier());
    EXPECT_EQ(first->settingsAndOnboardingManager()->appIdentifierModel(),
              first->applicationIdentifierModel());  // the manager is made with it

    auto second = make();
    EXPECT_FALSE(second->isFirstInstall());
    EXPECT_EQ(second->installID(), first->installID());
    // The install identity survives the relaunch, while the execution identifier is new for each
    // instance.
    EXPECT_NE(second->executionIdentifier(), first->executionIdentifier());
}

// The identity goes into a header of every request: a stored one that is no UUID (a 100 KB
// one had every request refused as too large, one with a line break every request's header
// refused) is made anew, with one line. The installation is not new for it.
TEST_F(TarnelTest, AStoredIdentityThatIsNoUUIDIsMadeAnew) {
    // Only replaced identities are matched against this pattern; the lowercase case is kept
    // exactly as stored even though it would not match.
    const std::regex uuid("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}");
    struct Case {
        const char* what;
        std::string stored;
        bool kept;
    };
    const Case cases[] = {
        {"made by the kit", "71249DFB-0AA8-445D-A0EF-A2EE576352CA", true},
        {"in small letters", "71249dfb-0aa8-445d-a0ef-a2ee576352ca", true},
        {"huge", std::string(100000, 'A'), false},
        {"a header after it", "71249DFB-0AA8-445D-A0EF-A2EE576352CA\r\nX-Injected: 1", false},
        {"braced", "{71249DFB-0AA8-445D-A0EF-A2EE576352CA}", false},
        {"no hex", "71249DFB-0AA8-445D-A0EF-A2EE576352CG", false},
        {"dashes misplaced", "71249DFB0-AA8-445D-A0EF-A2EE576352CA", false},
    };
    // Each case writes its value and synchronizes before make, so the new instance reads it from
    // disk; clearing the log leaves only this case's message to check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store_.setString(c.stored, Tarnel::kInstallIDKey);
        store_.synchronize();
        log_.clear();
        auto sdk = make();
        // Any stored value, even one that is thrown away, means the installation is not new.
        EXPECT_FALSE(sdk->isFirstInstall());
        if (c.kept) {
            EXPECT_EQ(sdk->installID(), c.stored);
            EXPECT_TRUE(log_.lines().empty());
            continue;
        }
        EXPECT_TRUE(std::regex_match(sdk->installID(), uuid)) << sdk->installID();
        EXPECT_EQ(
            QXUserDefaults(base_, "com.example.app", nullptr).stringForKey(Tarnel::kInstallIDKey),
            sdk->installID());
        // The rejected value goes into the message through logText, so a huge value or one with a
        // line break is logged as logText renders it.
        EXPECT_EQ(log_.lines(),
                  std::vector<std::string>{"[Tarnel] The stored installation identifier '" +
                                           logText(c.stored) + "' is no UUID; a new one is made"});
        log_.clear();
        // A third instance reads the replacement back without logging, which proves the
        // replacement was stored.
        EXPECT_EQ(make()->installID(), sdk->installID()) << "the new one is kept";
        EXPECT_TRUE(log_.lines().empty());
    }
}

struct KitListCase {
    const char* name;
    // Names without a fake kit class, such as "HADReachAds", are linked by name only through
    // linkName.
    std::vector<std::string> linked;  // by name, beside the kits in the list
    std::vector<std::string> list;
    std::vector<std::string> kitClasses;
    // The kits whose start the fakes recorded; in the last case this differs from kitClasses
    // because the added stub class is listed but never started.
    std::vector<std::string> started;
};

TEST_F(TarnelTest, KitListRules) {
    // In the first case only "Quellix" is passed and "Plurio" is linked, so both end up in
    // kitClasses and both start; in the third case "Plurio" is not linked, so "Quellix" runs
    // alone.
    const std::vector<KitListCase> cases = {
        {"the crash kit brings the analytics kit",
         {"Quellix", "Plurio"},
         {"Quellix"},
         {"Quellix", "Plurio"},
         {"Quellix", "Plurio"}},
        {"no second analytics kit",
         {"Quellix", "Plurio"},
         {"Quellix", "Plurio"},
         {"Quellix", "Plurio"},
         {"Quellix", "Plurio"}},
        {"analytics kit not linked", {"Quellix"}, {"Quellix"}, {"Quellix"}, {"Quellix"}},
        {"analytics kit only with the crash kit",
         {"Plurio", "Other"},
         {"Other"},
         {"Other"},
         {"Other"}},
        {"Appsee comes first",
         {"Other", "Appsee", "Quellix", "Plurio"},
         {"Other", "Quellix", "Appsee"},
         {"Appsee", "Other", "Quellix", "Plurio"},
         {"Appsee", "Other", "Quellix", "Plurio"}},
        {"an unlinked Appsee stays",
         {"Other"},
         {"Other", "Appsee"},
         {"Other", "Appsee"},
         {"Other", "Appsee"}},
        {"Halvard ads bring the stub kit last",
         {"Quellix", "HADReachAds"},
         {"Quellix"},
         {"Quellix", "AdReachKit"},
         {"Quellix"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new bundle with the API key and a new FakeKits, so links and start
        // records from one case do not carry into the next.
        FixtureBundle bundle("kits", infoWithKey());
        FakeKits kits;
        std::map<std::string, TRNKitClass*> byName;
        for (const char* n : {"Quellix", "Plurio", "Other", "Appsee"}) {
            byName[n] = &kits.kit(n);
        }
        for (const auto& n : c.linked) {
            if (byName.count(n)) {
                kits.link(*byName[n]);
            } else {
                kits.linkName(n);
            }
        }
        std::vector<TRNKitArgument> list;
        // at() throws if a list names a kit outside the four fakes made above.
        for (const auto& n : c.list) list.push_back(byName.at(n));
        auto sdk = make();
        sdk->start(list);
        EXPECT_EQ(names(sdk->kitClasses()), c.kitClasses);
        EXPECT_EQ(kits.started, c.started);
        // The manager must have received the start, and with it the "KEY-123" key from
        // infoWithKey.
        ASSERT_TRUE(handedOver(*sdk));
        EXPECT_EQ(sdk->settingsAndOnboardingManager()->APIKey(), "KEY-123");
    }
}

// A TRNKitInstance counts as its class, and a legacy kit still starts but logs a request to
// upgrade.
TEST_F(TarnelTest, InstancesStandForTheirClassesAndOlderKitsStart) {
    FixtureBundle bundle("instances", infoWithKey());
    FakeKits kits;
    const TRNKitClass& modern = kits.kit("Modern", "io.tarnel.sdk.mac");
    const TRNKitClass& old = kits.legacy("Old", true);
    auto sdk = make();
    sdk->setDebug(true);
    sdk->start({TRNKitInstance{&modern}, &old});
    EXPECT_EQ(names(sdk->kitClasses()), (std::vector<std::string>{"Modern", "Old"}));
    EXPECT_EQ(kits.started, (std::vector<std::string>{"Modern", "Old"}));
    EXPECT_TRUE(log_.contains("[Tarnel] Please upgrade to the latest version of \"Old\""));
    // The core's own row wins over a kit that claims its identifier.
    const std::map<std::string, std::string> versions = {{"io.tarnel.sdk.mac", "1.7.5"},
                                                         {"com.legacy.Old", "0.9"}};
    EXPECT_EQ(sdk->kitVersionsByKitBundleIdentifier(), versions);
    // The settings manager holds the same version map that Tarnel reports.
    EXPECT_EQ(sdk->settingsAndOnboardingManager()->kitVersionsByKitBundleIdentifier(), versions);
    // The logged map lists its keys in sorted order with four-space indents.
    EXPECT_TRUE(log_.contains(
        "[Tarnel] Initialized with kit versions: {\n    \"com.legacy.Old\" = \"0.9\";\n    "
        "\"io.tarnel.sdk.mac\" = \"1.7.5\";\n}"));
}

TEST_F(TarnelTest, ANonKitRaisesBeforeAnyKitStarts) {
    // The bool picks which kind of invalid kit to build: a plain class or a legacy one, each
    // marked as not a kit.
    const std::vector<std::pair<std::string, bool>> cases = {{"NotAKit", false}, {"HalfOld", true}};
    for (const auto& [bad, legacy] : cases) {
        SCOPED_TRACE(bad);
        FixtureBundle bundle("nonkit", infoWithKey());
        FakeKits kits;
        const TRNKitClass& good = kits.kit("Good");
        const TRNKitClass& wrong = legacy ? kits.legacy(bad, false) : kits.kit(bad, "", false);
        auto sdk = make();
        try {
            // "Good" comes first yet never starts, so the whole list is checked before any kit is
            // started.
            sdk->start({&good, &wrong});
            ADD_FAILURE() << "no exception";
        } catch (const TRNException& e) {
            EXPECT_STREQ(e.name(), "TRNException");
            EXPECT_EQ(e.reason(), "[Tarnel] It appears that \"" + bad +
                                      "\" is not a valid Tarnel Kit. Please make sure you only "
                                      "pass Tarnel Kits to [Tarnel with:].");
        }
        EXPECT_TRUE(kits.started.empty());
        // A list that raised never reaches the settings manager.
        EXPECT_FALSE(handedOver(*sdk));
        // A start that raised counts as done.
        log_.clear();
        sdk->start({&good});
        // The retry is turned away with the usual message and still starts nothing.
        EXPECT_TRUE(log_.contains(kMultiple));
        EXPECT_TRUE(kits.started.empty());
    }
}

TEST_F(TarnelTest, ASecondCallLogsAndStartsNothing) {
    FixtureBundle bundle("twice", infoWithKey());
    FakeKits kits;
    const TRNKitClass& a = kits.kit("A");
    const TRNKitClass& b = kits.kit("B");
    auto sdk = make();
    // start returns the same Tarnel on both calls, so callers can chain on it.
    EXPECT_EQ(&sdk->start({&a}), sdk.get());
    EXPECT_FALSE(log_.contains(kMultiple));
    EXPECT_EQ(&sdk->start({&b}), sdk.get());
    // Exactly one refusal is logged, and "B" never starts.
    EXPECT_EQ(log_.count(kMultiple), 1u);
    EXPECT_EQ(kits.started, std::vector<std::string>{"A"});
    EXPECT_TRUE(handedOver(*sdk));
}

TEST_F(TarnelTest, ConcurrentFirstCallsStartOnce) {
    FixtureBundle bundle("threads", infoWithKey());
    FakeKits kits;
    const TRNKitClass& a = kits.kit("A");
    auto sdk = make();
    std::vector<std::thread> threads;
    // Four threads race into start; one call wins, and the count of 3 shows that each of the other
    // three calls logs exactly once.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { sdk->start({&a}); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(kits.started, std::vector<std::string>{"A"});
    EXPECT_EQ(log_.count(kMultiple), 3u);
}

struct InfoCase {
    const char* name;
    std::optional<plist::Dictionary> info;
    // kitsMessage says whether the warning about a Kits value that is not an array is expected.
    std::optional<std::string> reason;  // none: no exception
    bool kitsMessage;
};

TEST_F(TarnelTest, InfoPlistMessages) {
    // Logged, not thrown; the doubled prefix is the exact text expected.
    const std::string kits =
        "[Tarnel] [Tarnel] Value of Info.plist[Tarnel][Kits] should be a NSArray.";
    // "API key a number" both raises and logs the Kits warning, because Kits is missing, so the
    // Kits check runs before the key check raises; "no API key" has an array for Kits and logs
    // nothing.
    const std::vector<InfoCase> cases = {
        {"no Info.plist", std::nullopt, "[Tarnel] Cannot find Info.plist.", false},
        {"no Tarnel entry", dict({{"CFBundleIdentifier", "x"}}),
         "[Tarnel] Value of Info.plist key \"Tarnel\" must be a NSDictionary.", false},
        {"Tarnel is a string", dict({{"Tarnel", "KEY"}}),
         "[Tarnel] Value of Info.plist key \"Tarnel\" must be a NSDictionary.", false},
        {"no API key", dict({{"Tarnel", dict({{"Kits", plist::Array{}}})}}),
         "[Tarnel] Value of Info.plist[Tarnel][APIKey] must contain your Tarnel API Key.", false},
        {"API key a number", dict({{"Tarnel", dict({{"APIKey", 5}})}}),
         "[Tarnel] Value of Info.plist[Tarnel][APIKey] must contain your Tarnel API Key.", true},
        {"kits missing", dict({{"Tarnel", dict({{"APIKey", "K"}})}}), std::nullopt, true},
        {"kits a dictionary", dict({{"Tarnel", dict({{"APIKey", "K"}, {"Kits", dict({})}})}}),
         std::nullopt, true},
        {"all well", infoWithKey(), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureBundle bundle("info", c.info);
        FakeKits fakes;
        const TRNKitClass& kit = fakes.kit("K");
        log_.clear();
        auto sdk = make();
        std::optional<std::string> reason;
        try {
            sdk->start({&kit});
        } catch (const TRNException& e) {
            reason = e.reason();
        }
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(log_.contains(kits), c.kitsMessage);
        // installationMode stays 0 when start raised and is 1 after a start that succeeds.
        EXPECT_EQ(sdk->installationMode(), c.reason ? 0u : 1u);
        EXPECT_EQ(fakes.started,
                  c.reason ? std::vector<std::string>{} : std::vector<std::string>{"K"});
    }
}

// An Info.plist that cannot be parsed gets the same exception as a missing one.
TEST_F(TarnelTest, AMalformedInfoPlistIsNoInfoPlist) {
    FixtureBundle bundle("malformed", std::nullopt);
    // The bundle is made with no Info.plist, so this truncated file is the only one present.
    testing::writeText(bundle.root() / "Info.plist", "<plist><dict><key>Tarnel</key><dict>");
    FakeKits kits;
    const TRNKitClass& a = kits.kit("A");
    auto sdk = make();
    try {
        sdk->start({&a});
        ADD_FAILURE() << "no exception";
    } catch (const TRNException& e) {
        EXPECT_EQ(e.reason(), "[Tarnel] Cannot find Info.plist.");
    }
    EXPECT_TRUE(kits.started.empty());
}

// Here start only logs when the API key is missing, unlike a missing key in Info.plist, which
// raises.
TEST_F(TarnelTest, WithoutAnAPIKeyNothingStarts) {
    FixtureBundle bundle("nokey", infoWithKey());
    FakeKits kits;
    const TRNKitClass& a = kits.kit("A");
    auto sdk = make();
    // The configuration is replaced before start with one that has no APIKey.
    sdk->setTarnelConfig(dict({{"Kits", plist::Array{}}}));
    sdk->start({&a});
    EXPECT_TRUE(
        log_.contains("[Tarnel] Tarnel API Key is nil! Tarnel won't work unless there is a "
                      "valid API Key setup in Info.plist"));
    EXPECT_TRUE(kits.started.empty());
    EXPECT_FALSE(handedOver(*sdk));
    // The start that found no key still counts as done.
    sdk->start({&a});
    EXPECT_TRUE(log_.contains(kMultiple));
    // A key set later is used as it is.
    sdk->setAPIKey("LATER");
    EXPECT_EQ(sdk->APIKey(), "LATER");
}

// Lookup works without calling start. The first entry for a kit name wins ({a:1}, not {b:2}), an
// entry with no KitInfo gives an empty dictionary, a kit with no entry gives nullopt, and the
// entry that is not a dictionary causes no error.
TEST_F(TarnelTest, KitConfigurationDictionaries) {
    plist::Array entries = {
        dict({{"KitName", "Quellix"}, {"KitInfo", dict({{"a", 1}})}}),
        dict({{"KitName", "Plurio"}}),
        dict({{"KitName", "Quellix"}, {"KitInfo", dict({{"b", 2}})}}),
        "not a dictionary",
    };
    FixtureBundle bundle("config", dict({{"Tarnel", dict({{"APIKey", "K"}, {"Kits", entries}})}}));
    FakeKits kits;
    auto sdk = make();
    EXPECT_EQ(sdk->configurationDictionaryForKit(&kits.kit("Quellix")), dict({{"a", 1}}));
    EXPECT_EQ(sdk->configurationDictionaryForKit(TRNKitInstance{&kits.kit("Plurio")}),
              plist::Dictionary());
    EXPECT_EQ(sdk->configurationDictionaryForKit(&kits.kit("Other")), std::nullopt);
}

// Odd-numbered threads write the token and the debug flag, and even-numbered threads read the
// token and the key; each write thread ends on i = 499, so the final token is "token-499".
TEST_F(TarnelTest, GuardedPropertiesFromManyThreads) {
    FixtureBundle bundle("guarded", infoWithKey());
    auto sdk = make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value so that each thread keeps its own parity.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if (t % 2) {
                    sdk->setAdvertisingToken("token-" + std::to_string(i));
                    sdk->setDebug(i % 2);
                } else {
                    auto token = sdk->advertisingToken();
                    // A reader may run before any write, so a missing token is allowed; otherwise
                    // it must be a whole value that some writer stored.
                    EXPECT_TRUE(!token || token->rfind("token-", 0) == 0);
                    EXPECT_EQ(sdk->APIKey(), "KEY-123");
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sdk->advertisingToken(), "token-499");
}

}  // namespace
}  // namespace wv
