// The kit's public face, over an SDK core and root of the test's own.
#include <gtest/gtest.h>

#include <thread>

#include "KitFixtures.h"
#include "KitLog.h"
#include "platform/foundation/ClassRegistry.h"
#include "sdk/analytics/PLRCrashMetadata.h"
#include "sdk/analytics/PLRMetadata.h"
#include "sdk/analytics/Plurio.h"
#include "sdk/core/TRNPlurioOperations.h"

namespace wv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Names = std::vector<std::string>;

// Each test gets its own kit run, with a Plurio built over that run's SDK core and root; the
// scoped shared instance makes that Plurio the one the static Plurio calls reach for the length of
// the test.
class PlurioTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so run_ exists before plurio_ takes its SDK core and
    // root, and plurio_ exists before shared_ is bound to it; reordering the fields would hand
    // plurio_ an unbuilt run.
    PlurioTest() : plurio_(run_.sdk(), run_.root()), shared_(plurio_) {}
    // Waits for the controller's work to settle; before any start there is no controller and it
    // returns at once.
    void idle() {
        if (auto c = plurio_.plurioController()) testing::waitIdle(*c);
    }

    testing::KitRun run_;
    Plurio plurio_;
    Plurio::ScopedSharedInstance shared_;
};

// A second start, whether static or through the instance, changes nothing: the controller pointer
// stays the same, the token stays the first one, and "Initialized" is logged once.
TEST_F(PlurioTest, StartsOnceWithTheFirstToken) {
    testing::KitLog log;
    run_.sdk().setDebug(true);  // the start takes the kit's debug switch from the SDK core
    Plurio::startWithBetaToken("2:FIRST");
    auto controller = plurio_.plurioController();
    ASSERT_NE(controller, nullptr);
    Plurio::startWithBetaToken("2:SECOND");
    plurio_.startInstanceWithBetaToken("2:THIRD");
    EXPECT_EQ(plurio_.plurioController(), controller);
    // The metadata is read only after the controller goes idle, so whatever the start writes is in
    // place; the stored token is the part after "2:".
    idle();
    EXPECT_EQ(controller->metadata()->betaToken(), std::optional<std::string>("FIRST"));
    EXPECT_EQ(log.count("[Plurio] Initialized"), 1u);
}

// Before a start, every static call is a no-op: no controller, no root folder on disk, no log
// line, and a zero-length wait still reports that nothing is pending.
TEST_F(PlurioTest, NothingHappensBeforeStart) {
    testing::KitLog log;
    Plurio::logLevelStart("one", std::nullopt);
    Plurio::logCustomEventWithName("x", std::nullopt);
    Plurio::logPreviousSessionCrashedOnDate(plist::Date{});
    EXPECT_EQ(plurio_.plurioController(), nullptr);
    EXPECT_FALSE(fs::exists(run_.root()));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(Plurio::waitForPendingEvents(std::chrono::milliseconds(0)));
}

// The four calls the application makes, as stored.
TEST_F(PlurioTest, ApplicationCallsAreStoredAsTheirEvents) {
    Plurio::startWithBetaToken(std::nullopt);
    plist::Dictionary attributes;
    attributes.set("layout", "qwerty");
    attributes.set("wpm", int64_t(41));
    attributes.set("accuracy", 0.98);
    Plurio::logLevelStart("Home row", attributes);
    Plurio::logLevelEnd("Home row", int64_t(97), true, attributes);
    Plurio::logContentViewWithName("Statistics", "screen", std::nullopt, std::nullopt);
    Plurio::logCustomEventWithName("firstLaunch", std::nullopt);
    idle();
    const auto lines = testing::readEventFile(plurio_.plurioController()->currentLogURL());
    // Six lines: the metadata and app_launched written by the start, then one line per call in
    // call order, that is three predefined (level start, level end, content view) and one custom.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(testing::lineNames(lines),
              (Names{"metadata", "app_launched", "predefined", "predefined", "predefined",
                     "custom"}));
    // Custom attributes keep their types in JSON: the int64 41 stays a number and 0.98 a double.
    const json custom = {{"layout", "qwerty"}, {"wpm", 41}, {"accuracy", 0.98}};
    EXPECT_EQ(lines[2].payload["predefined_type"], "level_start");
    EXPECT_EQ(lines[2].payload["predefined_attributes"], (json{{"level_name", "Home row"}}));
    EXPECT_EQ(lines[2].payload["custom_attributes"], custom);
    EXPECT_EQ(lines[3].payload["predefined_type"], "level_end");
    // The level end's bool success is stored as the string "true", while the score 97 stays a
    // number.
    EXPECT_EQ(lines[3].payload["predefined_attributes"],
              (json{{"level_name", "Home row"}, {"score", 97}, {"success", "true"}}));
    // The nullopt arguments of the content view leave nothing behind: only name and type are
    // stored.
    EXPECT_EQ(lines[4].payload["predefined_attributes"],
              (json{{"content_name", "Statistics"}, {"content_type", "screen"}}));
    EXPECT_EQ(lines[5].payload["custom_type"], "firstLaunch");
    EXPECT_EQ(lines[5].payload["custom_attributes"], json::object());
    // Every line after the metadata carries an eventId.
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].payload.contains("eventId"));
}

// In Orvelle mode the log calls are refused with one message each; the crash still counts.
TEST_F(PlurioTest, OrvelleModeRefusesLogCallsButRecordsTheCrash) {
    // The start is allowed to finish before the installation mode switches to 2, so the start's
    // own events are written under the earlier mode.
    Plurio::startWithBetaToken(std::nullopt);
    idle();
    run_.sdk().setInstallationMode(2);
    // The capture begins after the start, so only messages caused by the three calls below are
    // counted.
    testing::KitLog log;
    Plurio::logLevelStart("one", std::nullopt);
    Plurio::logCustomEventWithName("x", std::nullopt);
    // 24 * 365 * 50 = 438000 hours after plist::Date's zero point.
    Plurio::logPreviousSessionCrashedOnDate(plist::Date{} + std::chrono::hours(24 * 365 * 50));
    idle();
    EXPECT_EQ(log.count("[Plurio] logLevelStart:customAttributes: is not supported when using "
                        "Quellix through Orvelle."),
              1u);
    EXPECT_EQ(log.count("[Plurio] logCustomEventWithName:customAttributes: is not supported when "
                        "using Quellix through Orvelle."),
              1u);
    // The refused log calls store nothing, while the crash is stored once.
    auto counts = run_.storedEventCounts();
    EXPECT_EQ(counts["level_start"], 0);
    EXPECT_EQ(counts["x"], 0);
    EXPECT_EQ(counts["app_crashed"], 1);
}

TEST_F(PlurioTest, NoCrashDateRecordsNothing) {
    Plurio::startWithBetaToken(std::nullopt);
    // With no date the crash call returns without storing app_crashed.
    Plurio::logPreviousSessionCrashedOnDate(std::nullopt);
    idle();
    EXPECT_EQ(run_.storedEventCounts()["app_crashed"], 0);
}

// The SDK core starts the kits of its list: with the crash kit linked, the crash kit starts
// this one through its operations; alone, this kit starts itself.
TEST_F(PlurioTest, SdkStartAppendsTheKitAfterTheCrashKitWhichStartsIt) {
    // A fake crash kit whose start hook counts its runs and, when the operations class is
    // registered, starts this kit through it.
    int crashKitStarts = 0;
    TRNKitClass crashKit;
    crashKit.name = "Quellix";
    crashKit.declaresTRNKit = true;
    crashKit.bundleIdentifier = [] { return std::string("com.quellix.mac"); };
    crashKit.kitDisplayVersion = [] { return std::string("1.0"); };
    crashKit.initializeIfNeeded = [&] {
        ++crashKitStarts;
        if (auto plurio = TRNPlurioOperationsIfLinked()) plurio->startWithBetaToken(std::nullopt);
    };
    // Both registrations last only for this test: "Quellix" resolves to the fake crash kit, and
    // the operations class name resolves to Plurio's kit class.
    ScopedClassRegistration quellix("Quellix", static_cast<const TRNKitClass*>(&crashKit));
    ScopedClassRegistration plurio(TRNPlurioOperations::kClassName, &Plurio::kitClass());
    // The SDK is started with only the crash kit; its kit list comes back with Plurio's class
    // appended second.
    run_.sdk().start({&crashKit});
    const auto kits = run_.sdk().kitClasses();
    ASSERT_EQ(kits.size(), 2u);
    EXPECT_EQ(kits[1], &Plurio::kitClass());
    // The crash kit's start hook ran twice (its own, and once more from this kit's), starting
    // this kit once.
    EXPECT_EQ(crashKitStarts, 2);
    // The controller exists even though nothing called Plurio's start directly.
    EXPECT_NE(plurio_.plurioController(), nullptr);
}

TEST_F(PlurioTest, WithoutTheCrashKitTheKitStartsItself) {
    // The scoped registration and then the unregister leave no "Quellix" class, so
    // initializeIfNeeded has no crash kit to defer to.
    ScopedClassRegistration noCrashKit("Quellix", std::any());
    ClassRegistry::shared().unregisterClass("Quellix");
    Plurio::initializeIfNeeded();
    EXPECT_NE(plurio_.plurioController(), nullptr);
}

// The operations the crash kit calls reach this kit, the crashed run's name with its crash.
TEST_F(PlurioTest, RegisteredOperationsReachTheKit) {
    ScopedClassRegistration plurio(TRNPlurioOperations::kClassName, &Plurio::kitClass());
    auto operations = TRNPlurioOperationsIfLinked();
    ASSERT_NE(operations, nullptr);
    EXPECT_EQ(Plurio::kitClass().bundleIdentifier(), "com.balvik.plurio.mac");
    EXPECT_EQ(Plurio::kitClass().kitDisplayVersion(), "1.3.7");
    EXPECT_EQ(Plurio::kitClass().kitBuildVersion(), "30");
    // The root is created first so the crash metadata file, named "crash_metadata-" plus the run's
    // name, can sit where the kit looks for it.
    fs::create_directories(run_.root());
    ASSERT_TRUE(PLRCrashMetadata::writeSerializedDictionary(
        {{"session_id", "crashedrun"}}, run_.root() / "crash_metadata-crashedrun"));
    operations->startWithBetaToken(std::nullopt);
    plist::Dictionary attributes;
    attributes.set("kind", "test");
    operations->logCustomEventWithName("from crash kit", attributes);
    // The crash is dated one hour after the zero point and names "crashedrun", so its body is
    // built from that run's metadata.
    operations->logPreviousSessionCrashedOnDate(plist::Date{} + std::chrono::hours(1),
                                                "crashedrun");
    idle();
    auto counts = run_.storedEventCounts();
    EXPECT_EQ(counts["from crash kit"], 1);
    EXPECT_EQ(counts["app_crashed"], 1);
    int crashBodies = 0;
    // Only packaged bodies holding exactly metadata then app_crashed count; their metadata line
    // must be the crashed run's dictionary, not the current session's.
    for (const auto& body : run_.files("multipartmime")) {
        const auto lines = testing::readEventFile(body);
        if (testing::lineNames(lines) != Names{"metadata", "app_crashed"}) continue;
        ++crashBodies;
        EXPECT_EQ(lines.front().payload, (json{{"session_id", "crashedrun"}}));
    }
    EXPECT_EQ(crashBodies, 1);
}

// Quitting posts the terminate notification and then waits, bounded, for the kit's queue:
// the event is on disk when the wait returns.
TEST_F(PlurioTest, TerminationEventIsOnDiskAfterTheWait) {
    Plurio::startWithBetaToken(std::nullopt);
    NotificationCenter::defaultCenter().post("NSApplicationWillTerminateNotification");
    // True means the queue drained within the 20-second bound, so the file read below already
    // holds app_terminated.
    ASSERT_TRUE(Plurio::waitForPendingEvents(std::chrono::seconds(20)));
    const auto lines = testing::readEventFile(plurio_.plurioController()->currentLogURL());
    EXPECT_EQ(testing::lineNames(lines), (Names{"metadata", "app_launched", "app_terminated"}));
}

TEST_F(PlurioTest, TheWaitEndsWhenItsTimeRunsOut) {
    Plurio::startWithBetaToken(std::nullopt);
    idle();
    auto controller = plurio_.plurioController();
    // With the queue suspended the event cannot be written, so the 50 ms wait must return false.
    controller->eventQueue()->setSuspended(true);
    Plurio::logCustomEventWithName("held", std::nullopt);
    EXPECT_FALSE(Plurio::waitForPendingEvents(std::chrono::milliseconds(50)));
    // After resuming, the event is stored once: a timed-out wait does not drop it.
    controller->eventQueue()->setSuspended(false);
    idle();
    EXPECT_EQ(run_.storedEventCounts()["held"], 1);
}

// Log calls from several threads while the kit starts: each call made after the start is
// stored once, none twice.
TEST_F(PlurioTest, LogCallsDuringStartAreNeitherLostNorDoubled) {
    // 4 threads × 200 calls gives 800 distinct event names of the form "t-i".
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    // For each call, records whether a controller was already visible just before it; only those
    // calls are required to be stored.
    std::vector<std::vector<bool>> afterStart(kThreads, std::vector<bool>(kEach));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread checks in and then logs straight away; the main thread spins until all
            // four have checked in, so the start lands while calls are in flight.
            ++ready;
            for (int i = 0; i < kEach; ++i) {
                afterStart[t][i] = plurio_.plurioController() != nullptr;
                Plurio::logCustomEventWithName(std::to_string(t) + "-" + std::to_string(i),
                                               std::nullopt);
            }
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    Plurio::startWithBetaToken(std::nullopt);
    for (auto& th : threads) th.join();
    idle();
    auto counts = run_.storedEventCounts();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            // Any name is stored at most once; calls made before the start may be missing, but
            // calls that saw the controller must be stored exactly once.
            const int n = counts[std::to_string(t) + "-" + std::to_string(i)];
            EXPECT_LE(n, 1);
            if (afterStart[t][i]) {
                EXPECT_EQ(n, 1) << t << "-" << i;
            }
        }
}

}  // namespace
}  // namespace wv
