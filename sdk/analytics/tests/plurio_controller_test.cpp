// The analytics controller on a temporary root, over an SDK core of the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "KitFixtures.h"
#include "KitLog.h"
#include "UploadFixtures.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/ProcessInfo.h"
#include "sdk/analytics/PLRCrashEvent.h"
#include "sdk/analytics/PLRCompressLogOperation.h"
#include "sdk/analytics/PLRCrashMetadata.h"
#include "sdk/analytics/PLRCustomEvent.h"
#include "sdk/analytics/PLRFileUtils.h"
#include "sdk/analytics/PLRLifecycleEvent.h"
#include "sdk/analytics/PLRPredefinedEvent.h"
#include "sdk/analytics/PLRUploader.h"
#include "sdk/analytics/PLRWriteEventOperation.h"
#include "sdk/core/ORVAnalyticsClass.h"
#include "sdk/core/QXUserDefaults.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/TRNNetworkResponseHandler.h"

namespace wv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::KitRun;
using testing::waitIdle;
using Names = std::vector<std::string>;

std::shared_ptr<PLRCustomEvent> custom(const std::string& name) {
    return std::make_shared<PLRCustomEvent>(name, std::nullopt);
}

// Logs earlier runs left, "left-0" the oldest: each holds one event of its name, and is dated
// as long ago as its events were written, a minute apart, the newest an hour back.
void leaveBacklog(const fs::path& events, int count) {
    testing::EchoMetadata metadata;
    fs::create_directories(events);
    for (int i = 0; i < count; ++i) {
        const fs::path log = events / ("L" + std::to_string(100 + i) + ".log");
        PLRWriteEventOperation(custom("left-" + std::to_string(i)), metadata, log).main();
        fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::hours(1) -
                                     std::chrono::minutes(count - i));
    }
}

class ControllerTest : public ::testing::Test {
  protected:
    ~ControllerTest() override {
        if (controller_) controller_->waitUntilEventQueueIdle(std::chrono::seconds(30));
    }
    void start() {
        controller_ = PLRPlurioController::create(run_.sdk(), std::nullopt, run_.root());
        waitIdle(*controller_);
    }
    void log(std::shared_ptr<PLREvent> event) {
        controller_->logEvent(std::move(event));
        waitIdle(*controller_);
    }
    void postLifecycle(const char* name) {
        NotificationCenter::defaultCenter().post(name);
        waitIdle(*controller_);
    }
    Names currentLog() const {
        Names names;
        for (const auto& l : testing::readEventFile(controller_->currentLogURL()))
            names.push_back(testing::label(l));
        return names;
    }

    ManualRunLoop loop_;
    KitRun run_;
    std::shared_ptr<PLRPlurioController> controller_;
};

// The first run of an installation: the install event goes out alone at once, the launch
// waits in a fresh log; what an earlier run left is resumed, and the clean-up that resumes it
// never takes this run's files.
TEST_F(ControllerTest, FirstStartQueuesInstallThenLaunchAndResumesOnlyEarlierFiles) {
    {
        testing::EchoMetadata metadata;
        fs::create_directories(run_.eventsDir());
        PLRWriteEventOperation(custom("left-over"), metadata, run_.eventsDir() / "OLD.log").main();
    }
    ASSERT_TRUE(run_.sdk().isFirstInstall());
    start();
    EXPECT_EQ(run_.bodies(), (std::vector<Names>{{"app_installed"}, {"left-over"}}));
    EXPECT_EQ(currentLog(), (Names{"metadata", "app_launched"}));
    EXPECT_EQ(run_.files("log"), std::vector<fs::path>{controller_->currentLogURL()});
    EXPECT_EQ(controller_->settings()->valid(), false);
    EXPECT_EQ(controller_->flushTimer(), nullptr);
}

// A rotation an earlier run did not finish left its log beside a compressed log cut short:
// the log's events go out once, in one body, and the damaged file is said once, as every file
// the kit sets aside is, with the debug mode off.
TEST_F(ControllerTest, ARotationCutShortIsSentOnceAndItsDamagedFileSaidOnce) {
    {
        testing::EchoMetadata metadata;
        fs::create_directories(run_.eventsDir());
        PLRWriteEventOperation(custom("left-over"), metadata, run_.eventsDir() / "CUT.log").main();
    }
    const std::string gz = wv::test::gzip(wv::testing::readFile(run_.eventsDir() / "CUT.log"));
    wv::testing::writeFile(run_.eventsDir() / "CUT.gz", gz.substr(0, gz.size() / 2));
    LogCapture log;
    start();
    EXPECT_EQ(run_.bodies(), (std::vector<Names>{{"app_installed"}, {"left-over"}}));
    size_t said = 0;
    for (const auto& line : log.lines()) said += line.find("CUT.gz") != std::string::npos;
    EXPECT_EQ(said, 1u);
    EXPECT_EQ(log.count("[Plurio] Set aside 'CUT.gz' in place of a compressed event log: "
                        "no whole gzip file"),
              1u);
}

// Whatever stands where the events folder belongs (left by a cleaning or syncing tool, or put
// there) gives way to the folder: the run's events are kept inside the kit's folder, never lost
// and never written where a link points.
TEST_F(ControllerTest, AnythingInPlaceOfTheEventsFolderGivesWayToIt) {
    const fs::path outside = run_.root().parent_path() / "outside";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
    };
    const std::vector<Case> cases = {
        {"a file", [](const fs::path& p) { testing::writeFile(p, "junk"); }},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a folder outside",
         [&](const fs::path& p) {
             fs::create_directories(outside);
             fs::create_directory_symlink(outside, p);
         }},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(outside / "none", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(run_.eventsDir(), ec);
        fs::remove_all(outside, ec);
        fs::create_directories(run_.root());
        c.put(run_.eventsDir());
        LogCapture capture;
        start();
        log(custom("kept"));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(run_.eventsDir())));
        EXPECT_EQ(currentLog(), (Names{"metadata", "app_launched", "kept"}));
        EXPECT_TRUE(fs::is_empty(outside, ec) || ec) << "written outside the kit's folder";
        EXPECT_EQ(capture.count("[Tarnel] Removed '" + run_.eventsDir().string() +
                                "', which stood where a folder belongs"),
                  1u);
        controller_.reset();
    }
}

// The same holds while the run goes on: a link put in the folder's place mid-run has neither
// the next event nor the lock on the run's log made where it points; the folder is made again
// and the run's events go on in a log of their own.
TEST_F(ControllerTest, ALinkPutInPlaceOfTheEventsFolderMidRunGivesWayToIt) {
    const fs::path outside = run_.root().parent_path() / "outside";
    start();
    log(custom("before"));
    fs::remove_all(run_.eventsDir());
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, run_.eventsDir());
    LogCapture capture;
    log(custom("after"));
    log(custom("and on"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(run_.eventsDir())));
    EXPECT_EQ(currentLog(), (Names{"metadata", "after", "and on"}));
    EXPECT_FALSE(PLRFileUtils::holdLog(controller_->currentLogURL()))
        << "the run's new log is not marked as the run's";
    EXPECT_TRUE(fs::is_empty(outside)) << "written outside the kit's folder";
    EXPECT_EQ(capture.count("[Tarnel] Removed '" + run_.eventsDir().string() +
                            "', which stood where a folder belongs"),
              1u);
}

// The controller on the root where the kit keeps it, <cache>/com.quellix.data/<bundle>/
// analytics/v2: the folders from the kit's own (<bundle>) down to the events folder are the
// kit's, and something put in place of any of them gives way, as for the events folder.
class KitFolderTest : public ::testing::Test {
  protected:
    ~KitFolderTest() override {
        if (controller_) controller_->waitUntilEventQueueIdle(std::chrono::seconds(30));
    }
    void start() {
        controller_ = PLRPlurioController::create(run_.sdk(), std::nullopt, run_.root());
        waitIdle(*controller_);
    }
    // An event a pipe would hold fails the test instead of holding it: the pipe is opened for
    // reading, which lets the queue go on.
    void log(std::shared_ptr<PLREvent> event, const fs::path& pipe = {}) {
        controller_->logEvent(std::move(event));
        if (controller_->waitUntilEventQueueIdle(std::chrono::seconds(10))) return;
        ADD_FAILURE() << "the event queue waits";
        const int reader = pipe.empty() ? -1 : ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        waitIdle(*controller_);
        if (reader >= 0) ::close(reader);
    }
    Names currentLog() const {
        Names names;
        for (const auto& l : testing::readEventFile(controller_->currentLogURL()))
            names.push_back(testing::label(l));
        return names;
    }
    fs::path kit() const { return run_.root().parent_path().parent_path(); }
    // Every folder from the kit's own down to the events folder is a folder at its name.
    void expectTheFoldersInPlace() const {
        std::error_code ec;
        for (fs::path p = run_.eventsDir(); p != kit(); p = p.parent_path())
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(p, ec))) << p;
    }

    ManualRunLoop loop_;
    KitRun run_{KitRun(testing::HostRun::info(), "cache")};
    fs::path outside_ = run_.folder() / "outside";
    std::shared_ptr<PLRPlurioController> controller_;
};

struct Replacement {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& outside)> put;
};

// What a cleaning or syncing tool, or anyone, may leave where a folder of the kit belongs.
const std::vector<Replacement> kInPlaceOfAFolder = {
    {"a file", [](const fs::path& p, const fs::path&) { testing::writeFile(p, "junk"); }},
    {"a pipe",
     [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"a link to a folder outside",
     [](const fs::path& p, const fs::path& o) { fs::create_directory_symlink(o, p); }},
    {"a dangling link",
     [](const fs::path& p, const fs::path& o) { fs::create_symlink(o / "none", p); }},
    {"a link to itself", [](const fs::path& p, const fs::path&) { fs::create_symlink(p, p); }},
};

// A folder outside that looks like the kit's, so that a link to it would be taken for one.
void makeOutside(const fs::path& outside) {
    std::error_code ec;
    fs::remove_all(outside, ec);
    fs::create_directories(outside / "events");
    fs::create_directories(outside / "v2" / "events");
    testing::writeFile(outside / "victim.txt", "keep\nno newline tail");
}

// Between runs: the start makes the folder again, and the run's events are kept in it, once.
// Before, a link to a folder had the events written outside, a file, a pipe or a dangling link
// where `analytics` or `v2` belongs lost every run's events, and a link loop there aborted the
// program at every launch.
TEST_F(KitFolderTest, AnythingInPlaceOfTheKitsFoldersGivesWayAtTheStart) {
    for (const char* where : {"analytics", "analytics/v2", "analytics/v2/events"}) {
        for (const auto& thing : kInPlaceOfAFolder) {
            SCOPED_TRACE(std::string(where) + ": " + thing.name);
            const fs::path at = kit() / where;
            fs::remove_all(kit() / "analytics");
            fs::create_directories(at.parent_path());
            makeOutside(outside_);
            const std::string before = testing::tree(outside_);
            thing.put(at, outside_);
            LogCapture capture;
            start();
            log(custom("kept"));
            expectTheFoldersInPlace();
            EXPECT_EQ(currentLog(), (Names{"metadata", "app_launched", "kept"}));
            EXPECT_EQ(run_.storedEventCounts()["kept"], 1);
            EXPECT_EQ(testing::tree(outside_), before) << "written outside the kit's folder";
            EXPECT_EQ(capture.count("[Tarnel] Removed '" + at.string() +
                                    "', which stood where a folder belongs"),
                      1u);
            for (const auto& line : capture.lines())
                EXPECT_EQ(line.find("are not kept"), std::string::npos) << line;
            controller_.reset();
        }
    }
}

// While the run goes on: the next event finds the folder made again, and the run's events go
// on in a log of their own there, held as the run's. Before, a link there had them written
// outside, and anything else lost the rest of the run's events.
TEST_F(KitFolderTest, AnythingPutInPlaceOfTheKitsFoldersMidRunGivesWay) {
    for (const char* where : {"analytics", "analytics/v2", "analytics/v2/events"}) {
        for (const auto& thing : kInPlaceOfAFolder) {
            SCOPED_TRACE(std::string(where) + ": " + thing.name);
            const fs::path at = kit() / where;
            fs::remove_all(kit() / "analytics");
            makeOutside(outside_);
            const std::string before = testing::tree(outside_);
            start();
            log(custom("before"));
            fs::remove_all(at);
            thing.put(at, outside_);
            LogCapture capture;
            log(custom("after"));
            log(custom("and on"));
            expectTheFoldersInPlace();
            EXPECT_EQ(currentLog(), (Names{"metadata", "after", "and on"}));
            EXPECT_EQ(run_.storedEventCounts()["after"], 1);
            EXPECT_FALSE(PLRFileUtils::holdLog(controller_->currentLogURL()))
                << "the run's new log is not marked as the run's";
            EXPECT_EQ(testing::tree(outside_), before) << "written outside the kit's folder";
            EXPECT_EQ(capture.count("[Tarnel] Removed '" + at.string() +
                                    "', which stood where a folder belongs"),
                      1u);
            controller_.reset();
        }
    }
}

// Something put at the run's current log's name gives way to a new log there, headed by the
// run's metadata, held as the run's. Before, a link there had the later events appended to the
// file it points at (a dangling link made that file, with the run's key and installation), a
// link loop lost them, and a pipe held the event queue for good.
TEST_F(KitFolderTest, AnythingPutAtTheCurrentLogsNameMidRunGivesWayToANewLog) {
    const std::vector<Replacement> things = {
        {"a link to a file outside",
         [](const fs::path& p, const fs::path& o) { fs::create_symlink(o / "victim.txt", p); }},
        {"a dangling link",
         [](const fs::path& p, const fs::path& o) { fs::create_symlink(o / "none.log", p); }},
        {"a link to itself", [](const fs::path& p, const fs::path&) { fs::create_symlink(p, p); }},
        {"a pipe",
         [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& thing : things) {
        SCOPED_TRACE(thing.name);
        fs::remove_all(kit() / "analytics");
        makeOutside(outside_);
        const std::string before = testing::tree(outside_);
        start();
        log(custom("before"));
        const fs::path current = controller_->currentLogURL();
        fs::remove(current);
        thing.put(current, outside_);
        log(custom("after"), current);
        log(custom("and on"), current);
        EXPECT_EQ(controller_->currentLogURL(), current);
        EXPECT_EQ(testing::tree(outside_), before) << "written outside the kit's folder";
        // Read only when it is a file: reading a pipe would wait for a writer.
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(current, ec))) {
            EXPECT_EQ(currentLog(), (Names{"metadata", "after", "and on"}));
            EXPECT_EQ(run_.storedEventCounts()["after"], 1);
            EXPECT_FALSE(PLRFileUtils::holdLog(current)) << "the new log is not marked as the run's";
        } else {
            ADD_FAILURE() << "no log where the run's log belongs";
        }
        controller_.reset();
    }
}

// A link loop where the kit's own folder, or the one holding it, belongs is the user's to mend
// (links there are followed: a cache kept on another disk): the run goes on without its events,
// and says why once. Before, the start threw out of the event queue and aborted the program.
TEST_F(KitFolderTest, ALinkLoopWhereTheKitsFolderBelongsIsSaidAndTheRunGoesOn) {
    for (const fs::path& at : {kit(), kit().parent_path()}) {
        SCOPED_TRACE(at.string());
        fs::remove_all(kit().parent_path());
        fs::create_directories(at.parent_path());
        fs::create_symlink(at, at);
        LogCapture capture;
        start();
        log(custom("lost"));
        EXPECT_EQ(capture.count("[Plurio] Unable to create the events folder '" +
                                run_.eventsDir().string() +
                                "': Too many levels of symbolic links; the events of this run "
                                "are not kept"),
                  1u);
        EXPECT_TRUE(fs::is_symlink(at)) << "the user's link is left as it is";
        controller_.reset();
        fs::remove(at);
    }
}

// Nor does the rotation of the run's log follow a link put in the folder's place after its last
// event: neither its compression nor its packaging nor its upload reads, writes or moves a file
// where the link points. The folder is made again and the log is left to whoever moved it.
TEST_F(ControllerTest, ALinkPutInPlaceOfTheEventsFolderIsNotFollowedByTheRotation) {
    run_.setSettings(
        {{"analytics", {{"flush_interval_secs", 5}, {"max_byte_size_per_file", 1500}}}});
    start();
    log(custom("before"));
    const fs::path first = controller_->currentLogURL();
    testing::padLogTo(first, 1501);
    // The folder moved elsewhere, the run's log in it, and a link left in its place.
    const fs::path outside = run_.root().parent_path() / "outside";
    fs::rename(run_.eventsDir(), outside);
    fs::create_directory_symlink(outside, run_.eventsDir());
    const std::string names = testing::names(outside);
    const std::string bytes = testing::readFile(outside / first.filename());
    loop_.advance(5.5);
    ASSERT_TRUE(testing::eventually([&] {
        waitIdle(*controller_);
        return controller_->currentLogURL() != first;
    })) << "not rotated";
    waitIdle(*controller_);
    EXPECT_EQ(testing::names(outside), names);
    EXPECT_EQ(testing::readFile(outside / first.filename()), bytes);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(run_.eventsDir())));
}

// An event that finds the log at the limit leaves it; one byte more and the event closes it.
TEST_F(ControllerTest, RotatesOnlyALogLargerThanTheLimitWithTheEventAsItsLastLine) {
    run_.setSettings({{"analytics", {{"max_byte_size_per_file", 2000}}}});
    start();
    const fs::path first = controller_->currentLogURL();
    testing::padLogTo(first, 2000);
    log(custom("at-limit"));
    EXPECT_EQ(controller_->currentLogURL(), first);
    EXPECT_EQ(currentLog().back(), "at-limit");

    const auto size = fs::file_size(first);
    testing::padLogTo(first, size + 60);  // now well past the limit
    log(custom("over-limit"));
    EXPECT_NE(controller_->currentLogURL(), first);
    EXPECT_FALSE(fs::exists(first));
    const auto bodies = run_.bodies();
    ASSERT_EQ(bodies.size(), 2u);  // the install event's and this one
    const auto& rotated = bodies[0].back() == "over-limit" ? bodies[0] : bodies[1];
    EXPECT_EQ(rotated.back(), "over-limit");
    EXPECT_EQ(std::count(rotated.begin(), rotated.end(), "at-limit"), 1);
}

TEST_F(ControllerTest, OneByteOverTheLimitRotates) {
    run_.setSettings({{"analytics", {{"max_byte_size_per_file", 2000}}}});
    start();
    const fs::path first = controller_->currentLogURL();
    testing::padLogTo(first, 2001);
    log(custom("one-over"));
    EXPECT_NE(controller_->currentLogURL(), first);
    EXPECT_EQ(run_.bodies(), (std::vector<Names>{{"app_installed"}, {"app_launched", "pad", "one-over"}}));
}

// Stored settings apply at start; later ones, by notification, change nothing in this run.
TEST_F(ControllerTest, OnlyTheFirstSettingsOfTheRunCount) {
    run_.setSettings({{"analytics", {{"max_byte_size_per_file", 1234}}}});
    start();
    EXPECT_EQ(controller_->settings()->maximumPayloadSize(), 1234);
    run_.setSettings({{"features", {{"collect_analytics", false}}}});
    run_.postSettingsAvailable();
    waitIdle(*controller_);
    EXPECT_EQ(controller_->settings()->maximumPayloadSize(), 1234);
    log(custom("still-collected"));
    EXPECT_EQ(currentLog().back(), "still-collected");
}

// Without stored settings events are kept; settings that arrive later take effect then.
TEST_F(ControllerTest, SettingsArrivingAfterStartTakeEffect) {
    start();
    EXPECT_FALSE(controller_->settings()->valid());
    log(custom("before-settings"));
    run_.setSettings({{"analytics", {{"max_byte_size_per_file", 777}}}});
    run_.postSettingsAvailable();
    waitIdle(*controller_);
    EXPECT_EQ(controller_->settings()->maximumPayloadSize(), 777);
    EXPECT_EQ(currentLog(), (Names{"metadata", "app_launched", "before-settings"}));
}

// The first settings turn collection off: every file goes, waiting bodies and events queued
// before the settings included, and nothing is written again in this run.
TEST_F(ControllerTest, CollectionOffEmptiesTheFolderForTheRestOfTheRun) {
    fs::create_directories(run_.eventsDir());
    testing::writeFile(run_.eventsDir() / "WAITING.multipartmime", "body");
    run_.setSettings({{"features", {{"collect_analytics", false}}}});
    start();
    EXPECT_TRUE(run_.allFiles().empty()) << testing::names(run_.eventsDir());
    log(custom("dropped"));
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    controller_->logCrashEvent(std::make_shared<PLRCrashEvent>(WallClock::TimePoint{}, 0));
    waitIdle(*controller_);
    EXPECT_TRUE(run_.allFiles().empty()) << testing::names(run_.eventsDir());
    EXPECT_FALSE(controller_->shouldLogEvent());
}

// Settings that turn collection off after a link took the events folder's place remove nothing
// where the link points: the folder is made again, and what the kit had there is gone with it.
TEST_F(ControllerTest, CollectionOffRemovesNothingWhereALinkInPlaceOfTheFolderPoints) {
    start();
    log(custom("kept-elsewhere"));
    const fs::path outside = run_.root().parent_path() / "outside";
    fs::rename(run_.eventsDir(), outside);
    fs::create_directory_symlink(outside, run_.eventsDir());
    const std::string names = testing::names(outside);
    ASSERT_FALSE(names.empty());
    run_.setSettings({{"features", {{"collect_analytics", false}}}});
    run_.postSettingsAvailable();
    waitIdle(*controller_);
    EXPECT_EQ(testing::names(outside), names);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(run_.eventsDir())));
    EXPECT_TRUE(run_.allFiles().empty()) << testing::names(run_.eventsDir());
}

// Events waiting when collection is turned off are dropped with their drain; later events
// still reach the queue (and are refused there).
TEST_F(ControllerTest, EventsAfterCollectionTurnsOffStillReachTheQueue) {
    start();
    testing::KitLog kitLog;
    controller_->eventQueue()->setSuspended(true);
    run_.setSettings({{"features", {{"collect_analytics", false}}}});
    run_.postSettingsAvailable();
    controller_->logEvent(custom("waiting"));
    controller_->eventQueue()->setSuspended(false);
    waitIdle(*controller_);
    EXPECT_TRUE(run_.allFiles().empty()) << testing::names(run_.eventsDir());
    controller_->logCrashEvent(std::make_shared<PLRCrashEvent>(WallClock::TimePoint{}, 0));
    waitIdle(*controller_);
    EXPECT_EQ(kitLog.count("[Plurio] Attempting to log app_crashed"), 1u);
    EXPECT_TRUE(run_.allFiles().empty()) << testing::names(run_.eventsDir());
}

// The timer rotates only a log already past the limit.
TEST_F(ControllerTest, FlushTimerRotatesOnlyALogPastTheLimit) {
    run_.setSettings({{"analytics", {{"flush_interval_secs", 5}, {"max_byte_size_per_file", 1500}}}});
    start();
    ASSERT_NE(controller_->flushTimer(), nullptr);
    const fs::path first = controller_->currentLogURL();
    loop_.advance(6);
    waitIdle(*controller_);
    EXPECT_EQ(controller_->currentLogURL(), first);  // below the limit: left alone
    testing::padLogTo(first, 1501);
    loop_.advance(5.5);
    ASSERT_TRUE(testing::eventually([&] {
        waitIdle(*controller_);
        return !fs::exists(first);
    }));
    EXPECT_EQ(run_.bodies(), (std::vector<Names>{{"app_installed"}, {"app_launched", "pad"}}));
}

TEST_F(ControllerTest, NoFlushTimerWithoutAnInterval) {
    run_.setSettings({{"analytics", {{"flush_interval_secs", 0}}}});
    start();
    EXPECT_EQ(controller_->flushTimer(), nullptr);
}

// The crash event travels alone, headed by the crashed run's metadata, even when the current
// log exists only as a write still queued.
TEST_F(ControllerTest, CrashEventNeverSharesAFile) {
    fs::create_directories(run_.root());
    ASSERT_TRUE(PLRCrashMetadata::writeSerializedDictionary({{"session_id", "crashed-run"}},
                                                            run_.root() / "crash_metadata"));
    start();
    // Held so that the custom event's write is still queued when the crash event looks: the
    // activation rotated the log, so the new one is not on disk yet.
    controller_->eventQueue()->setSuspended(true);
    NotificationCenter::defaultCenter().post("NSApplicationDidBecomeActiveNotification");
    controller_->logEvent(custom("just-before"));
    controller_->logCrashEvent(std::make_shared<PLRCrashEvent>(WallClock::TimePoint{}, 0));
    controller_->eventQueue()->setSuspended(false);
    waitIdle(*controller_);

    int crashFiles = 0;
    for (const auto& body : run_.files("multipartmime")) {
        const auto lines = testing::readEventFile(body);
        const auto names = testing::lineNames(lines);
        if (std::find(names.begin(), names.end(), "app_crashed") == names.end()) {
            EXPECT_NE(lines.front().payload.value("session_id", ""), "crashed-run");
            continue;
        }
        ++crashFiles;
        EXPECT_EQ(names, (Names{"metadata", "app_crashed"}));
        EXPECT_EQ(lines.front().payload, (json{{"session_id", "crashed-run"}}));
    }
    EXPECT_EQ(crashFiles, 1);
    EXPECT_EQ(run_.storedEventCounts()["just-before"], 1);
    EXPECT_FALSE(fs::exists(controller_->currentLogURL()));
}

TEST_F(ControllerTest, CrashEventRotatesTheLogOnDiskFirst) {
    start();
    log(custom("earlier"));
    const fs::path before = controller_->currentLogURL();
    controller_->logCrashEvent(std::make_shared<PLRCrashEvent>(WallClock::TimePoint{}, 0));
    waitIdle(*controller_);
    EXPECT_FALSE(fs::exists(before));
    EXPECT_EQ(run_.bodies(), (std::vector<Names>{{"app_crashed"},
                                                 {"app_installed"},
                                                 {"app_launched", "earlier"}}));
}

// Another copy of the program on the same profile: an SDK core of its own, so a run of its own.
class OtherRun {
  public:
    explicit OtherRun(const fs::path& store)
        : store_(store, "com.example.app", nullptr), sdk_(store_, fs::path()) {}
    Tarnel& sdk() { return sdk_; }
    const std::string& id() { return sdk_.executionIdentifier(); }

  private:
    QXUserDefaults store_;
    Tarnel sdk_;
};

// The metadata line heading the one body of the events folder that holds a crash event.
json crashHeading(const fs::path& events) {
    std::vector<json> headings;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(events, ec)) {
        if (entry.path().extension() != ".multipartmime") continue;
        const auto lines = testing::readEventFile(entry.path());
        if (testing::lineNames(lines) == Names{"metadata", "app_crashed"})
            headings.push_back(lines.front().payload);
    }
    EXPECT_EQ(headings.size(), 1u) << testing::names(events);
    return headings.empty() ? json() : headings.front();
}

json ownCopy(const fs::path& root, const std::string& run) {
    const auto path = PLRPlurioController::executionMetadataPathForRootDirectory(root, run);
    const auto read =
        path ? PLRCrashMetadata::readSerializedDictionaryFromURL(*path) : std::nullopt;
    return read ? json::parse(read->dump()) : json::object();
}

// Two copies on one profile, the first crashes and a third run tells its crash: the shared
// file then holds the second copy's metadata (it started last), yet the crash is headed by the
// crashed run's own, and its copy goes once told.
TEST_F(ControllerTest, ACrashIsHeadedByTheCrashedRunEvenWhenAnotherStartedAfterIt) {
    OtherRun crashed(run_.root() / "store-crashed");
    OtherRun running(run_.root() / "store-running");
    auto first = PLRPlurioController::create(crashed.sdk(), std::nullopt, run_.root());
    waitIdle(*first);
    auto second = PLRPlurioController::create(running.sdk(), std::nullopt, run_.root());
    waitIdle(*second);
    first.reset();  // gone without quitting, as a crash leaves it
    start();
    EXPECT_EQ(
        controller_->previousExecutionMetadata()->rawMetadataDictionary().value("session_id", ""),
        running.id());
    const json crashedRun = ownCopy(run_.root(), crashed.id());

    controller_->logCrashEvent(std::make_shared<PLRCrashEvent>(WallClock::TimePoint{}, 0),
                               crashed.id());
    waitIdle(*controller_);
    waitIdle(*second);
    const json heading = crashHeading(run_.eventsDir());
    EXPECT_EQ(heading.value("session_id", ""), crashed.id());
    EXPECT_EQ(crashedRun.value("session_id", ""), crashed.id());
    EXPECT_EQ(heading, crashedRun);
    EXPECT_EQ(ownCopy(run_.root(), crashed.id()), json::object());
    EXPECT_EQ(ownCopy(run_.root(), running.id()).value("session_id", ""), running.id());
    EXPECT_EQ(ownCopy(run_.root(), run_.sdk().executionIdentifier()).value("session_id", ""),
              run_.sdk().executionIdentifier());
}

// One copy at a time the crashed run is the previous one: whether the crash names that run,
// names none, or names one whose copy is not there (a report of a version that kept none, a
// copy unreadable, a name that can be no file of the folder), the crash is headed by the
// previous run's dictionary, as it always was, and nothing outside the copies is touched.
TEST_F(ControllerTest, OneCopyAtATimeTheCrashIsHeadedByThePreviousRunWhateverItIsNamed) {
    OtherRun crashed(run_.root() / "store-crashed");
    struct Case {
        const char* what;
        std::function<std::optional<std::string>(const fs::path& root)> name;
    };
    const std::vector<Case> cases = {
        {"its own run", [&](const fs::path&) { return crashed.id(); }},
        {"no run", [](const fs::path&) { return std::nullopt; }},
        {"a run without a copy",
         [](const fs::path&) { return std::string("0123456789abcdef0123456789abcdef"); }},
        {"its own run, the copy unreadable",
         [&](const fs::path& root) {
             testing::writeFile(root / ("crash_metadata-" + crashed.id()), "{\"session_id\":");
             return crashed.id();
         }},
        {"a path to the shared file",
         [](const fs::path& root) {
             fs::create_directories(root / "crash_metadata-");
             return std::string("/../crash_metadata");
         }},
        {"an empty name", [](const fs::path&) { return std::string(); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const fs::path root = run_.root() / ("case-" + std::to_string(i)) / "kit";
        auto earlier = PLRPlurioController::create(crashed.sdk(), std::nullopt, root);
        waitIdle(*earlier);
        earlier.reset();
        auto current = PLRPlurioController::create(run_.sdk(), std::nullopt, root);
        waitIdle(*current);
        const json previous =
            json::parse(current->previousExecutionMetadata()->rawMetadataDictionary().dump());
        ASSERT_EQ(previous.value("session_id", ""), crashed.id());
        current->logCrashEvent(std::make_shared<PLRCrashEvent>(WallClock::TimePoint{}, 0),
                               cases[i].name(root));
        waitIdle(*current);
        EXPECT_EQ(crashHeading(PLRPlurioController::eventDirectoryForRootDirectory(root)),
                  previous);
        // The shared file still holds this run's record for the next start.
        const auto shared = PLRCrashMetadata::readSerializedDictionaryFromURL(
            PLRPlurioController::crashMetadataPathForRootDirectory(root));
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->value("session_id", ""), run_.sdk().executionIdentifier());
    }
}

// A start keeps at most the bound of runs' copies, the oldest going first, and leaves every
// other file of the folder alone; a run that quits takes its own copy away.
TEST_F(ControllerTest, RunsCopiesAreBoundedAndAQuittingRunTakesItsOwn) {
    const fs::path& root = run_.root();
    fs::create_directories(root);
    const size_t count = PLRPlurioController::kMaximumExecutionMetadataFiles + 3;
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(10);
    std::vector<fs::path> earlier;
    for (size_t i = 0; i < count; ++i) {
        // Named against their age, so that neither the names' order nor the listing's decides.
        const std::string run = "run" + std::to_string(100 - i);
        earlier.push_back(root / ("crash_metadata-" + run));
        ASSERT_TRUE(
            PLRCrashMetadata::writeSerializedDictionary({{"session_id", run}}, earlier.back()));
        fs::last_write_time(earlier.back(), longAgo + std::chrono::minutes(i));
    }
    const std::vector<fs::path> others = {root / "crash_metadata-", root / "crash_metadata-old.tmp",
                                          root / ".crash_metadata-run1.Ab12Cd", root / "unrelated"};
    for (const auto& other : others) {
        testing::writeFile(other, "{}");
        fs::last_write_time(other, longAgo - std::chrono::hours(1));
    }
    fs::create_directories(root / "crash_metadata-folder");
    fs::last_write_time(root / "crash_metadata-folder", longAgo - std::chrono::hours(1));

    start();
    const fs::path own = *PLRPlurioController::executionMetadataPathForRootDirectory(
        root, run_.sdk().executionIdentifier());
    ASSERT_TRUE(fs::exists(own));
    EXPECT_EQ(PLRCrashMetadata::readSerializedDictionaryFromURL(own),
              PLRCrashMetadata::readSerializedDictionaryFromURL(
                  PLRPlurioController::crashMetadataPathForRootDirectory(root)));
    const size_t dropped = count + 1 - PLRPlurioController::kMaximumExecutionMetadataFiles;
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(fs::exists(earlier[i]), i >= dropped) << earlier[i];
    for (const auto& other : others) EXPECT_TRUE(fs::exists(other)) << other;
    EXPECT_TRUE(fs::is_directory(root / "crash_metadata-folder"));

    postLifecycle("NSApplicationWillTerminateNotification");
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(earlier.back()));
    EXPECT_TRUE(fs::exists(PLRPlurioController::crashMetadataPathForRootDirectory(root)));
}

// A quitting program waits only for the work declared to it: the run's own copy of its
// metadata must be gone by then, even with other work still queued before its removal.
TEST_F(ControllerTest, AQuitRemovesTheRunsOwnMetadataBeforeTheProgramMayEnd) {
    start();
    const fs::path own = *PLRPlurioController::executionMetadataPathForRootDirectory(
        run_.root(), run_.sdk().executionIdentifier());
    ASSERT_TRUE(fs::exists(own));
    controller_->eventQueue()->setSuspended(true);
    controller_->logEvent(custom("last"));
    controller_->eventQueue()->addOperation(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
    NotificationCenter::defaultCenter().post("NSApplicationWillTerminateNotification");
    controller_->eventQueue()->setSuspended(false);
    ASSERT_TRUE(ProcessInfo::shared().waitUntilSuddenTerminationAllowed(std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_EQ(currentLog(), (Names{"metadata", "app_launched", "last", "app_terminated"}));
}

// The service's bound on the bodies that wait holds from the start, as the settings the SDK
// kept say: the run's own settings may come much later, or never, and the default hundred
// held instead. The body of the run's install event counts within the same bound.
TEST_F(ControllerTest, TheStartKeepsAsManyWaitingBodiesAsTheKeptSettingsAllow) {
    fs::create_directories(run_.eventsDir());
    for (int i = 0; i < 12; ++i) {
        const std::string name = "LEFT" + std::to_string(i);
        wv::testing::writeFile(run_.eventsDir() / (name + ".multipartmime"),
                               wv::test::packagedBody(name));
    }
    run_.setSettings(
        {{"analytics", {{"max_pending_send_file_count", 5}, {"flush_interval_secs", 0.5}}}});
    LogCapture log;
    start();
    const auto bodies = run_.files("multipartmime");
    size_t left = 0;
    for (const auto& body : bodies) left += body.filename().string().rfind("LEFT", 0) == 0;
    EXPECT_EQ(left, 4u) << testing::names(run_.eventsDir());
    EXPECT_EQ(bodies.size(), 5u) << testing::names(run_.eventsDir());
    EXPECT_EQ(controller_->settings()->maxPendingSendFiles(), 5);
    // Read at the start and applied after it, the kept settings still say a held value once.
    EXPECT_EQ(log.count("[Plurio] Setting 'analytics/flush_interval_secs' holds no usable "
                        "value (0.5); 1 is used"),
              1u);
}

// The bound holds through a long run as well, not only at its next start: a learner typing
// for hours without a service to take the bodies would otherwise fill the folder. Each
// rotation cuts the waiting bodies back, the oldest first, keeping the one it just made; a
// body another run is sending (or an upload of this run, whose hold is the same) stays.
TEST_F(ControllerTest, ALongRunKeepsNoMoreWaitingBodiesThanTheSettingsAllow) {
    if (PLRSettings::defaultPlurioURL()) GTEST_SKIP() << "this build names an events host";
    fs::create_directories(run_.eventsDir());
    const fs::path sending = run_.eventsDir() / "SENDING.multipartmime";
    wv::testing::writeFile(sending, wv::test::packagedBody("SENDING"));
    const auto hold = TRNItemClaim::claim(sending);
    ASSERT_TRUE(hold);
    // Every second event closes a log: seven rotations, the install's included.
    run_.setSettings(
        {{"analytics", {{"max_pending_send_file_count", 3}, {"max_byte_size_per_file", 1}}}});
    start();
    for (int i = 0; i < 12; ++i) {
        log(custom("e" + std::to_string(i)));
        // Bodies are ordered by when they were made: apart by more than a clock tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fs::exists(sending));
    fs::remove(sending);
    EXPECT_EQ(run_.bodies(), (std::vector<Names>{{"e5", "e6"}, {"e7", "e8"}, {"e9", "e10"}}))
        << testing::names(run_.eventsDir());
    EXPECT_EQ(currentLog(), (Names{"metadata", "e11"}));
}

// A backlog earlier runs left beyond the bound is cut back at the start, the oldest first,
// with one line: packaged now, the old logs would otherwise count as the newest bodies and
// push out this run's own. Each body made later keeps the newest events within the bound,
// and this run's are the newest.
TEST_F(ControllerTest, AnEarlierRunsBacklogNeverPushesOutThisRunsOwnBodies) {
    if (PLRSettings::defaultPlurioURL()) GTEST_SKIP() << "this build names an events host";
    leaveBacklog(run_.eventsDir(), 12);
    run_.setSettings({{"analytics", {{"max_pending_send_file_count", 5}}}});
    LogCapture log;
    start();
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    EXPECT_EQ(run_.bodies(), (std::vector<Names>{{"app_installed"},
                                                 {"app_launched", "app_became_active"},
                                                 {"left-10"},
                                                 {"left-11"},
                                                 {"left-9"}}))
        << testing::names(run_.eventsDir());
    EXPECT_EQ(log.count("[Plurio] Dropped the 7 oldest of the 12 event files earlier runs left: "
                        "5 are kept"),
              1u);
}

// With settings but no endpoint a body waits on disk like one made before any settings.
TEST_F(ControllerTest, NoEndpointLeavesBodiesWaiting) {
    if (PLRSettings::defaultPlurioURL()) GTEST_SKIP() << "this build names an events host";
    testing::KitLog kitLog;
    run_.setSettings({{"analytics", {{"max_byte_size_per_file", 4000}}}});
    start();
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    EXPECT_EQ(run_.bodies(),
              (std::vector<Names>{{"app_installed"}, {"app_launched", "app_became_active"}}));
    for (const auto& line : kitLog.lines())
        EXPECT_EQ(line.find("Transmitting"), std::string::npos) << line;
}

// A second copy of the program on the same profile starts while this one writes its log: its
// clean-up must not take the log as an earlier run's leftover, or this run writes it again
// under the same name and its body replaces the one that held the earlier events.
TEST_F(ControllerTest, ASecondRunLeavesTheLogThisRunWritesAlone) {
    if (PLRSettings::defaultPlurioURL()) GTEST_SKIP() << "this build names an events host";
    start();
    log(custom("first"));
    auto other = PLRPlurioController::create(run_.sdk(), std::nullopt, run_.root());
    waitIdle(*other);
    log(custom("second"));
    // A flush: each run packages its log.
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    waitIdle(*other);
    const auto bodies = run_.bodies();
    std::map<std::string, int> stored;
    for (const auto& body : bodies)
        for (const auto& label : body) ++stored[label];
    EXPECT_EQ(stored["first"], 1) << testing::names(run_.eventsDir());
    EXPECT_EQ(stored["second"], 1) << testing::names(run_.eventsDir());
    // This run's log went out whole, as one body.
    EXPECT_NE(std::find(bodies.begin(), bodies.end(),
                        Names{"app_launched", "first", "second", "app_became_active"}),
              bodies.end());
}

// A stage that fails keeps its input for the next start.
TEST_F(ControllerTest, FailedCompressionKeepsTheLog) {
    start();
    const fs::path log = controller_->currentLogURL();
    fs::create_directories(PLRCompressLogOperation::compressedURLForUncompressedURL(log));
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    ASSERT_NE(controller_->currentLogURL(), log);
    EXPECT_EQ(testing::lineNames(testing::readEventFile(log)),
              (Names{"metadata", "app_launched", "app_became_active"}));
    EXPECT_EQ(run_.bodies(), (std::vector<Names>{{"app_installed"}}));
}

// The events folder removed under the running kit comes back with the next write.
TEST_F(ControllerTest, RemovedEventsFolderIsMadeAgain) {
    start();
    fs::remove_all(run_.eventsDir());
    log(custom("after-removal"));
    EXPECT_EQ(currentLog(), (Names{"metadata", "after-removal"}));
}

// Events logged from several threads while notifications arrive from others: every one
// logged after the start is stored exactly once.
TEST_F(ControllerTest, ConcurrentEventsAndNotificationsAreNeitherLostNorDoubled) {
    run_.setSettings({{"analytics", {{"max_byte_size_per_file", 3000}}}});
    start();
    constexpr int kThreads = 4;
    constexpr int kEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (t % 2 == 0) {
                    controller_->logEvent(custom("t" + std::to_string(t) + "-" + std::to_string(i)));
                } else if (i % 10 == 0) {
                    NotificationCenter::defaultCenter().post("NSApplicationWillResignActiveNotification");
                } else {
                    controller_->logEvent(std::make_shared<PLRPredefinedEvent>(
                        *PLRPredefinedEvent::levelEndEventWithLevelName(
                            plist::Value("t" + std::to_string(t) + "-" + std::to_string(i)),
                            plist::Value(int64_t(i)), plist::Value(true), std::nullopt)));
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    waitIdle(*controller_);

    std::map<std::string, int> counts;
    for (const auto& f : run_.allFiles()) {
        const auto lines = testing::readEventFile(f);
        for (size_t i = 1; i < lines.size(); ++i) {
            const auto& p = lines[i].payload;
            std::string key = testing::label(lines[i]);
            if (p.contains("predefined_attributes"))
                key = p["predefined_attributes"].value("level_name", key);
            ++counts[key];
        }
    }
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            if (t % 2 == 1 && i % 10 == 0) continue;
            EXPECT_EQ(counts["t" + std::to_string(t) + "-" + std::to_string(i)], 1) << t << "-" << i;
        }
    EXPECT_EQ(counts["app_became_inactive"], (kThreads / 2) * (kEach / 10));
}

// Uploads: what happens to a body depends on how its upload ended.
class ControllerUploadTest : public ControllerTest {
  protected:
    void startWithServer(std::vector<net::testing::ScriptedReply> replies) {
        server_ = net::testing::TestServer::startHTTPS(net::testing::TestPKI::shared().leafA());
        server_->script("/events", std::move(replies));
        run_.setSettings({{"analytics", {{"url", server_->url("/events")}}}});
        start();
    }
    bool finished(size_t count) {
        if (testing::advanceUntil(loop_, 4000, [&] { return finishedLines() >= count; }, 16))
            return true;
        for (const auto& l : kitLog_.lines()) ADD_FAILURE() << l;
        return false;
    }
    // Starts the run again against a server that takes every body, and waits until the bodies
    // that waited are gone and the server has had `requests` in all.
    bool restartUntilTheWaitingBodiesAreSent(size_t requests) {
        const auto waiting = run_.files("multipartmime");
        controller_.reset();
        server_->script("/events", {{202, "{}"}});
        start();  // the same SDK core, so this run has its own install body, which goes too
        const bool sent = testing::advanceUntil(loop_, 60, [&] {
            return server_->requestCount() >= requests &&
                   std::none_of(waiting.begin(), waiting.end(),
                                [](const fs::path& p) { return fs::exists(p); });
        });
        waitIdle(*controller_);
        return sent;
    }
    size_t finishedLines() const {
        size_t n = 0;
        for (const auto& l : kitLog_.lines())
            if (l.find("Finished transmission of '") != std::string::npos) ++n;
        return n;
    }

    wv::test::PinnedRoots roots_;
    testing::KitLog kitLog_;
    std::unique_ptr<net::testing::TestServer> server_;
};

// Every body of a run goes once the run has settings: the installation's, whose rotation was
// queued before the stored settings were applied, and the activation's, made after.
TEST_F(ControllerUploadTest, DeliveredBodiesGo) {
    startWithServer({{202, "{}"}});
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    ASSERT_TRUE(finished(2));
    waitIdle(*controller_);
    EXPECT_TRUE(run_.bodies().empty());
    ASSERT_EQ(server_->requestCount(), 2u);
    std::vector<std::string> events;
    for (const auto& request : server_->requests()) {
        ASSERT_EQ(request.parts.size(), 1u);
        events.push_back(wv::test::gunzip(request.parts[0].content));
    }
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.find("app_installed") != e.npos; }),
              1);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.find("app_became_active") != e.npos; }),
              1);
}

// Whether a body goes is decided when its upload runs, not when its rotation is queued: the
// activation's rotation, queued just before the run's first settings, makes a body once they
// are applied (after the pass that sends what waits), and it goes in this run all the same.
TEST_F(ControllerUploadTest, ABodyPackagedAfterTheFirstSettingsGoesInTheSameRun) {
    server_ = net::testing::TestServer::startHTTPS(net::testing::TestPKI::shared().leafA());
    server_->script("/events", {{202, "{}"}});
    start();  // without settings: the installation's body waits
    controller_->eventQueue()->setSuspended(true);
    NotificationCenter::defaultCenter().post("NSApplicationDidBecomeActiveNotification");
    run_.setSettings({{"analytics", {{"url", server_->url("/events")}}}});
    run_.postSettingsAvailable();
    controller_->eventQueue()->setSuspended(false);
    ASSERT_TRUE(finished(2));
    waitIdle(*controller_);
    EXPECT_TRUE(run_.files("multipartmime").empty()) << testing::names(run_.eventsDir());
    std::string sent;
    for (const auto& request : server_->requests())
        for (const auto& part : request.parts) sent += wv::test::gunzip(part.content);
    EXPECT_NE(sent.find("app_installed"), std::string::npos);
    EXPECT_NE(sent.find("app_became_active"), std::string::npos);
}

// From the moment a body is bound to go (the settings came while it waited, or a rotation
// made it under settings) until the service took it and it is gone, the program must never be
// free to end: ended in between, a transfer started on its way out reaches the service while
// its body stays, and the next start sends the same events again. The watch looks at every
// turn of the event queue.
struct BodyBoundToGo {
    const char* name;
    bool settingsAtStart;           // the run starts with settings (its install body goes)
    const char* handedIn;           // a lifecycle notification; none: the settings come now
    size_t requests;                // bodies the service has in the end
};
void PrintTo(const BodyBoundToGo& c, std::ostream* os) { *os << c.name; }

class ControllerEndTest : public ControllerUploadTest,
                          public ::testing::WithParamInterface<BodyBoundToGo> {
  protected:
    // Turns of the event queue, from the one after the hand-in until the service has had
    // `requests` and no body is left, that found the program free to end.
    class EndWatch : public std::enable_shared_from_this<EndWatch> {
      public:
        EndWatch(std::shared_ptr<OperationQueue> queue, int declaredBefore,
                 std::function<bool()> over)
            : queue_(std::move(queue)), before_(declaredBefore), over_(std::move(over)) {}
        void turn() {
            if (stopped_ || over_()) {
                done_ = true;
                return;
            }
            ++turns_;
            if (ProcessInfo::shared().suddenTerminationDisabledCount() <= before_) ++free_;
            queue_->addOperation([self = shared_from_this()] { self->turn(); });
        }
        void stop() { stopped_ = true; }
        bool done() const { return done_; }
        int free() const { return free_; }
        int turns() const { return turns_; }

      private:
        std::shared_ptr<OperationQueue> queue_;
        const int before_;
        std::function<bool()> over_;
        std::atomic<bool> stopped_{false}, done_{false};
        std::atomic<int> free_{0}, turns_{0};
    };
};

TEST_P(ControllerEndTest, TheProgramIsNeverFreeToEndWhileABodyIsBoundToGo) {
    const BodyBoundToGo& c = GetParam();
    server_ = net::testing::TestServer::startHTTPS(net::testing::TestPKI::shared().leafA());
    server_->script("/events", {{202, "{}"}});
    const nlohmann::json settings = {{"analytics", {{"url", server_->url("/events")}}}};
    if (c.settingsAtStart) run_.setSettings(settings);
    start();
    if (c.settingsAtStart) ASSERT_TRUE(finished(1));
    waitIdle(*controller_);
    ASSERT_EQ(server_->requestCount(), c.settingsAtStart ? 1u : 0u);
    const int before = ProcessInfo::shared().suddenTerminationDisabledCount();

    controller_->eventQueue()->setSuspended(true);
    if (c.handedIn) {
        NotificationCenter::defaultCenter().post(c.handedIn);
    } else {
        run_.setSettings(settings);
        run_.postSettingsAvailable();
    }
    // Nothing of it has run yet: the program that ended now would lose nothing, but it is
    // already bound to send.
    EXPECT_GT(ProcessInfo::shared().suddenTerminationDisabledCount(), before) << c.name;
    auto watch = std::make_shared<EndWatch>(controller_->eventQueue(), before, [&] {
        return server_->requestCount() >= c.requests && run_.files("multipartmime").empty();
    });
    controller_->eventQueue()->addOperation([watch] { watch->turn(); });
    controller_->eventQueue()->setSuspended(false);
    const bool sent = testing::advanceUntil(loop_, 60, [&] { return watch->done(); });
    watch->stop();
    ASSERT_TRUE(sent) << c.name << ": " << testing::names(run_.eventsDir());
    EXPECT_EQ(watch->free(), 0) << c.name << ": free to end at " << watch->free() << " of "
                                << watch->turns() << " turns";
    EXPECT_EQ(server_->requestCount(), c.requests) << c.name;
    waitIdle(*controller_);
    EXPECT_TRUE(testing::eventually(
        [&] { return ProcessInfo::shared().suddenTerminationDisabledCount() == before; }))
        << c.name << ": the work ended, its declaration did not";
}

INSTANTIATE_TEST_SUITE_P(
    BoundToGo, ControllerEndTest,
    ::testing::Values(
        BodyBoundToGo{"the install body, when the settings come", false, nullptr, 1},
        BodyBoundToGo{"an activation's body, made under settings", true,
                      "NSApplicationDidBecomeActiveNotification", 2}),
    [](const auto& info) { return std::string(info.param.settingsAtStart ? "Rotation" : "Settings"); });

// Every body of a run goes in that run, however large a backlog earlier runs left: the
// backlog is cut to the bound at the start, this run's events are sent, the oldest leftovers
// never, and nothing twice.
TEST_F(ControllerUploadTest, ABacklogBeyondTheBoundLeavesTheRunsOwnEventsToGoInTheRun) {
    leaveBacklog(run_.eventsDir(), 12);
    server_ = net::testing::TestServer::startHTTPS(net::testing::TestPKI::shared().leafA());
    server_->script("/events", {{202, "{}"}});
    run_.setSettings(
        {{"analytics", {{"url", server_->url("/events")}, {"max_pending_send_file_count", 5}}}});
    start();
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    ASSERT_TRUE(testing::advanceUntil(
        loop_, 4000, [&] { return run_.files("multipartmime").empty(); }, 16))
        << testing::names(run_.eventsDir());
    waitIdle(*controller_);
    std::map<std::string, int> sent;
    for (const auto& request : server_->requests())
        for (const auto& part : request.parts) {
            const auto lines = testing::splitLines(wv::test::gunzip(part.content));
            for (size_t i = 1; i < lines.size(); ++i) {
                const auto fields = testing::splitFields(lines[i]);
                ASSERT_EQ(fields.size(), 4u) << lines[i];
                testing::StoredLine line{fields[1], json::parse(fields[3])};
                ++sent[testing::label(line)];
            }
        }
    std::string all;
    for (const auto& [name, count] : sent) all += name + "=" + std::to_string(count) + " ";
    for (const auto& [name, count] : sent) EXPECT_EQ(count, 1) << all;
    for (const char* own : {"app_installed", "app_launched", "app_became_active"})
        EXPECT_EQ(sent.count(own), 1u) << own << ": " << all;
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(sent.count("left-" + std::to_string(i)), 0u) << i << ": " << all;
    EXPECT_EQ(sent.count("left-11"), 1u) << all;
}

// Only files of the kit's own leave the events folder. What else lies there, under the names
// of bodies, compressed logs or logs (a link to a file elsewhere, an empty file, bytes of
// another kind, a folder, a body of another boundary), is removed and never sent: links and
// folders by the start's clean-up, the other bodies with one line each. What the links point
// at is neither sent nor touched.
TEST_F(ControllerUploadTest, OnlyFilesOfTheKitLeaveTheEventsFolder) {
    const fs::path outside = run_.root() / "outside";
    fs::create_directories(outside);
    wv::testing::writeFile(outside / "body", wv::test::packagedBody("LINK", "secret body"));
    wv::testing::writeFile(outside / "log", "secret log\n");
    wv::testing::writeFile(outside / "gz", wv::test::gzip("secret compressed log"));
    std::mt19937 random(44);
    std::string noise(1 << 16, '\0');
    for (char& c : noise) c = char(random());
    const fs::path events = run_.eventsDir();
    fs::create_directories(events);
    struct Planted {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* problem;  // empty: no line of its own
    };
    const std::vector<Planted> planted = {
        {"LINK.multipartmime", [&](const auto& p) { fs::create_symlink(outside / "body", p); },
         ""},
        {"EMPTY.multipartmime", [](const auto& p) { wv::testing::writeFile(p, ""); }, "empty"},
        {"ZEROS.multipartmime",
         [](const auto& p) { wv::testing::writeFile(p, std::string(1 << 20, '\0')); },
         "not a body with its own boundary"},
        {"RANDOM.multipartmime", [&](const auto& p) { wv::testing::writeFile(p, noise); },
         "not a body with its own boundary"},
        {"FOLDER.multipartmime", [](const auto& p) { fs::create_directories(p / "inside"); },
         ""},
        {"OTHER.multipartmime",
         [](const auto& p) { wv::testing::writeFile(p, wv::test::packagedBody("ELSEWHERE")); },
         "not a body with its own boundary"},
        {"LOGLINK.log", [&](const auto& p) { fs::create_symlink(outside / "log", p); }, ""},
        {"GZLINK.gz", [&](const auto& p) { fs::create_symlink(outside / "gz", p); }, ""},
    };
    LogCapture log;
    for (const auto& p : planted) p.make(events / p.name);
    wv::testing::writeFile(events / "GOOD.multipartmime", wv::test::packagedBody("GOOD"));
    startWithServer({{202, "{}"}});
    ASSERT_TRUE(testing::advanceUntil(loop_, 4000, [&] {
        return !fs::exists(events / "GOOD.multipartmime") &&
               std::none_of(planted.begin(), planted.end(), [&](const Planted& p) {
                   return fs::exists(fs::symlink_status(events / p.name));
               });
    })) << testing::names(events);
    waitIdle(*controller_);
    size_t good = 0;
    for (const auto& request : server_->requests()) {
        for (const auto& part : request.parts) {
            good += part.content == "R1" ? 1 : 0;
            const std::string text = part.content + wv::test::gunzip(part.content);
            EXPECT_EQ(text.find("secret"), std::string::npos) << part.name;
        }
    }
    EXPECT_EQ(good, 1u);
    for (const auto& p : planted) {
        if (*p.problem == '\0') continue;
        EXPECT_EQ(log.count("[Plurio] Set aside '" + std::string(p.name) +
                            "' in place of a packaged body: " + p.problem),
                  1u)
            << p.name;
    }
    EXPECT_EQ(wv::testing::readFile(outside / "log"), "secret log\n");
    EXPECT_EQ(wv::test::gunzip(wv::testing::readFile(outside / "gz")), "secret compressed log");
}

TEST_F(ControllerUploadTest, RefusedBodiesGo) {
    startWithServer({{400, "malformed"}});
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    ASSERT_TRUE(finished(2));
    waitIdle(*controller_);
    EXPECT_TRUE(run_.bodies().empty());
    EXPECT_EQ(server_->requestCount(), 2u);
}

// A body whose retries ran out on a passing trouble of the server waits for the next start,
// which sends it with the others that waited.
TEST_F(ControllerUploadTest, BodyWhoseRetriesRanOutStaysForTheNextStart) {
    startWithServer({{503, ""}});
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    ASSERT_TRUE(finished(2));
    waitIdle(*controller_);
    // Each of the two bodies: its first try and every retry.
    EXPECT_EQ(server_->requestCount(), 2 * (PLRNetworkRetryHandler::kDefaultMaxRetries + 2));
    EXPECT_EQ(run_.bodies(),
              (std::vector<Names>{{"app_installed"}, {"app_launched", "app_became_active"}}));

    const size_t expected = 2 * (PLRNetworkRetryHandler::kDefaultMaxRetries + 2) + 3;
    EXPECT_TRUE(restartUntilTheWaitingBodiesAreSent(expected))
        << testing::names(run_.eventsDir()) << server_->requestCount();
    EXPECT_EQ(server_->requestCount(), expected);
}

// A redirect is not followed, and the events it turned away wait for a later start, as after
// a server's trouble: only an answer that took the body or refused it ends it.
TEST_F(ControllerUploadTest, RedirectedBodiesWaitForTheNextStart) {
    startWithServer({{307, "", {{"Location", "/elsewhere"}}}});
    server_->script("/elsewhere", {{202, "{}"}});
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    ASSERT_TRUE(finished(2));
    waitIdle(*controller_);
    EXPECT_EQ(server_->requestCount(), 2u);
    for (const auto& request : server_->requests()) EXPECT_EQ(request.path, "/events");
    EXPECT_EQ(run_.bodies(),
              (std::vector<Names>{{"app_installed"}, {"app_launched", "app_became_active"}}));

    EXPECT_TRUE(restartUntilTheWaitingBodiesAreSent(5))
        << testing::names(run_.eventsDir()) << server_->requestCount();
    EXPECT_EQ(server_->requestCount(), 5u);
    for (const auto& request : server_->requests()) EXPECT_EQ(request.path, "/events");
}

// A second copy of the program on the same profile finds the bodies this run is sending
// among those that wait. It must leave them to this run, whether it starts once the upload
// reached the server or together with this run: sent by both, the events arrive twice.
TEST_F(ControllerUploadTest, ASecondRunLeavesABodyThisRunSendsAlone) {
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "both start together" : "the second starts during the upload");
        const fs::path waiting = run_.eventsDir() / "WAITING.multipartmime";
        fs::create_directories(run_.eventsDir());
        wv::testing::writeFile(waiting, wv::test::packagedBody("WAITING", "waiting events"));
        auto sentCount = [&] {
            size_t n = 0;
            for (const auto& request : server_->requests())
                for (const auto& part : request.parts) n += part.content == "waiting events";
            return n;
        };
        // Slow enough for the second run to start, clean up and send while the first waits.
        net::testing::ScriptedReply slow(202, "{}");
        slow.delay = 1.5;
        server_ = net::testing::TestServer::startHTTPS(net::testing::TestPKI::shared().leafA());
        server_->script("/events", {slow});
        run_.setSettings({{"analytics", {{"url", server_->url("/events")}}}});
        controller_ = PLRPlurioController::create(run_.sdk(), std::nullopt, run_.root());
        if (!together) {
            waitIdle(*controller_);
            ASSERT_TRUE(testing::advanceUntil(loop_, 30, [&] { return sentCount() == 1; }));
        }
        auto other = PLRPlurioController::create(run_.sdk(), std::nullopt, run_.root());
        waitIdle(*other);
        waitIdle(*controller_);
        ASSERT_TRUE(testing::advanceUntil(loop_, 30, [&] { return !fs::exists(waiting); }))
            << testing::names(run_.eventsDir());
        // A second send would have reached the server long before the first one's answer.
        EXPECT_EQ(sentCount(), 1u);
        waitIdle(*other);
        waitIdle(*controller_);
        other.reset();
        controller_.reset();
        server_.reset();
    }
}

TEST(ControllerBodyRemoval, OnlyFinalOutcomesRemoveTheBody) {
    auto typed = [](int64_t code, int64_t type, std::optional<int64_t> status = std::nullopt) {
        net::Error e;
        e.domain = kTRNNetworkErrorDomain;
        e.code = code;
        e.userInfo["type"] = type;
        if (status) e.userInfo["status_code"] = *status;
        return e;
    };
    auto coded = [](int64_t code) {
        net::Error e;
        e.domain = kTRNNetworkErrorDomain;
        e.code = code;
        return e;
    };
    net::Error transport;
    transport.domain = "NSURLErrorDomain";
    transport.code = -1004;
    const std::vector<std::pair<std::optional<net::Error>, bool>> cases = {
        {std::nullopt, true},
        {typed(-4, 1), true},        // failure
        {typed(-4, 1, 203), true},   // taken, by a proxy's word
        {typed(-4, 1, 405), true},   // refused
        {typed(-4, 1, 301), false},  // sent elsewhere: not taken
        {typed(-4, 1, 302), false},
        {typed(-4, 1, 307), false},
        {typed(-4, 1, 308), false},
        {typed(-4, 1, 101), false},  // no final answer
        {typed(-4, 1, 600), false},  // no answer of HTTP's
        {typed(-5, 2), true},        // rejected
        {typed(-5, 2, 404), true},
        {typed(-1, 3), false},       // temporary trouble, retries exhausted
        {typed(-1, 4), false},       // rate limited, retries exhausted
        {coded(PLRUploader::kMissingInput), true},
        {coded(PLRUploader::kUnreadableFile), true},
        {coded(PLRNetworkRetryHandler::kRetriesExhausted), false},
        {coded(PLRNetworkRetryHandler::kNoIdentifier), false},
        {transport, false},
    };
    for (const auto& [error, removes] : cases) {
        EXPECT_EQ(PLRPlurioController::shouldRemoveBodyAfterUploadError(error), removes)
            << (error ? error->domain + " " + std::to_string(error->code) : "none");
    }
}

// Orvelle Analytics sees the application's events when the settings ask, never the kit's own.
TEST_F(ControllerTest, OnlyApplicationEventsAreForwardedToOrvelle) {
    std::vector<std::string> forwarded;
    std::mutex mutex;
    auto orvelle = std::make_shared<ORVAnalyticsClass>();
    orvelle->logInternalEventWithOrigin = [&](const std::string&, const std::string& name,
                                              const json&) {
        std::lock_guard lock(mutex);
        forwarded.push_back(name);
    };
    ScopedClassRegistration registration(ORVAnalyticsClass::kClassName,
                                          std::shared_ptr<const ORVAnalyticsClass>(orvelle));
    run_.setSettings({{"analytics", {{"forward_to_halvard_analytics", true}}}});
    start();
    log(custom("shown"));
    log(PLRPredefinedEvent::purchaseEventWithPrice(Decimal::fromString("9.99"), "EUR", true,
                                                    std::nullopt, std::nullopt, std::nullopt,
                                                    std::nullopt));
    log(PLRPredefinedEvent::levelStartEventWithLevelName("one", std::nullopt));
    postLifecycle("NSApplicationDidBecomeActiveNotification");
    controller_->logCrashEvent(std::make_shared<PLRCrashEvent>(WallClock::TimePoint{}, 0));
    waitIdle(*controller_);
    std::lock_guard lock(mutex);
    // Purchases stay unless the settings include them.
    EXPECT_EQ(forwarded, (Names{"shown", "level_start"}));
}

TEST_F(ControllerTest, PurchasesAreForwardedWhenIncluded) {
    std::vector<std::string> forwarded;
    auto orvelle = std::make_shared<ORVAnalyticsClass>();
    orvelle->logInternalEventWithOrigin = [&](const std::string&, const std::string& name,
                                              const json&) { forwarded.push_back(name); };
    ScopedClassRegistration registration(ORVAnalyticsClass::kClassName,
                                          std::shared_ptr<const ORVAnalyticsClass>(orvelle));
    run_.setSettings({{"analytics",
                       {{"forward_to_halvard_analytics", true},
                        {"include_purchase_events_in_forwarded_events", true}}}});
    start();
    log(PLRPredefinedEvent::purchaseEventWithPrice(Decimal::fromString("9.99"), "EUR", true,
                                                    std::nullopt, std::nullopt, std::nullopt,
                                                    std::nullopt));
    EXPECT_EQ(forwarded, (Names{"ecommerce_purchase"}));
}

}  // namespace
}  // namespace wv
