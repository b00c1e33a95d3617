#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>

#include "AnalyticsFixtures.h"
#include "EventFilesFixtures.h"
#include "platform/foundation/Log.h"
#include "sdk/analytics/PLRCrashMetadata.h"
#include "sdk/analytics/PLRMetadata.h"
#include "sdk/analytics/PLRWriteEventOperation.h"

namespace wv {
namespace {

using ordered_json = nlohmann::ordered_json;
using testing::EchoMetadata;
using testing::FixedEvent;
using testing::freshFolder;
using testing::readFile;
using testing::splitFields;
using testing::splitLines;

bool write(const std::filesystem::path& log, double seconds, ordered_json payload,
           const std::string& name = "custom") {
    EchoMetadata metadata;
    PLRWriteEventOperation op(std::make_shared<FixedEvent>(seconds, name, std::move(payload)),
                              metadata, log);
    op.main();
    return op.success();
}

TEST(WriteEventOperation, ANewFileStartsWithTheMetadataLineOfTheFirstEvent) {
    const auto log = freshFolder() / "A.log";
    ASSERT_TRUE(write(log, 1.5, {{"n", 1}}));
    ASSERT_TRUE(write(log, 2.25, {{"n", 2}}));
    const auto lines = splitLines(readFile(log));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1500\tmetadata\t40\t{\"start_time\":1,\"app\":\"com.example.app\"}");
    EXPECT_EQ(lines[1], "1500\tcustom\t7\t{\"n\":1}");
    EXPECT_EQ(lines[2], "2250\tcustom\t7\t{\"n\":2}");
    EXPECT_EQ(readFile(log).back(), '\n');
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the owner's alone";
}

// Whatever metadata heads a log (this run's, a crashed run's as it was stored, with text of
// any kind), its first line is told as the metadata line a log of the kit's opens with: the
// start-up clean-up keeps a leftover log only then. An event line is not one.
TEST(WriteEventOperation, TheFirstLineOfEveryLogIsToldAsItsMetadataLine) {
    testing::HostRun run(testing::HostRun::info());
    const PLRMetadata current(run.tarnel(), std::string("2:beta-42"));
    // A key from the host application, a bundle edited by hand: one byte that is not UTF-8
    // must not keep the log, and with it every event of the run, from being written.
    run.tarnel().setAPIKey("KEY-\xFF");
    const PLRMetadata notUTF8(run.tarnel(), std::string("2:beta-\xC3"));
    const EchoMetadata echo;
    const PLRCrashMetadata empty(ordered_json::object());
    const PLRCrashMetadata text(
        ordered_json{{"model", "tab\there, line\nthere, é and 𝄞"}, {"n", {1, 2.5, nullptr}}});
    const std::vector<std::pair<const char*, const PLRMetadataSerializable*>> cases = {
        {"this run's", &current},
        {"this run's, not UTF-8", &notUTF8},
        {"echo", &echo},
        {"crashed run's, empty", &empty},
        {"crashed run's, text", &text},
    };
    for (const auto& [name, metadata] : cases) {
        const auto log = freshFolder(name) / "M.log";
        PLRWriteEventOperation op(
            std::make_shared<FixedEvent>(1.5, "custom", ordered_json{{"n", 1}}), *metadata, log);
        op.main();
        ASSERT_TRUE(op.success()) << name;
        const auto lines = splitLines(readFile(log));
        ASSERT_EQ(lines.size(), 2u) << name;
        EXPECT_TRUE(PLRWriteEventOperation::isMetadataLine(lines[0])) << name << ": " << lines[0];
        EXPECT_FALSE(PLRWriteEventOperation::isMetadataLine(lines[1])) << name << ": " << lines[1];
    }
}

// Each line keeps exactly its three separators and says how many bytes its payload has.
TEST(WriteEventOperation, FieldsOfAnEventLine) {
    struct Case {
        const char* name;
        double seconds;
        ordered_json payload;
        std::string timestamp;
    };
    const std::vector<Case> cases = {
        {"non-ASCII", 1700000000.123, {{"word", "Grüße, 東京"}}, "1700000000123"},
        {"tab and line feed", 12.0, {{"text", "a\tb\nc\rd"}}, "12000"},
        {"slash and quote", 0.0015, {{"path", "/a/\"b\""}}, "1"},
        {"empty object", 3.9999, ordered_json::object(), "3999"},
        {"nested", 5, {{"a", {{"b", ordered_json::array({1, "x"})}}}}, "5000"},
    };
    for (const auto& c : cases) {
        const auto log = freshFolder(c.name) / "B.log";
        ASSERT_TRUE(write(log, c.seconds, c.payload)) << c.name;
        const auto lines = splitLines(readFile(log));
        ASSERT_EQ(lines.size(), 2u) << c.name;
        for (const auto& line : lines) {
            const auto fields = splitFields(line);
            ASSERT_EQ(fields.size(), 4u) << c.name << ": " << line;
            EXPECT_EQ(fields[0], c.timestamp) << c.name;
            EXPECT_EQ(std::stoul(fields[2]), fields[3].size()) << c.name;
        }
        const auto event = splitFields(lines[1]);
        EXPECT_EQ(ordered_json::parse(event[3]), c.payload) << c.name;
    }
}

TEST(WriteEventOperation, LinesThatCannotBeMadeWriteNothing) {
    struct Case {
        const char* name;
        std::optional<ordered_json> payload;
        std::string eventName;
    };
    const std::vector<Case> cases = {
        {"null payload", std::nullopt, "custom"},
        {"invalid UTF-8", ordered_json{{"bad", std::string("\xff\xfe")}}, "custom"},
        {"tab in name", ordered_json::object(), "a\tb"},
        {"line feed in name", ordered_json::object(), "a\nb"},
    };
    for (const auto& c : cases) {
        const auto dir = freshFolder(c.name);
        EchoMetadata metadata;
        PLRWriteEventOperation op(std::make_shared<FixedEvent>(1, c.eventName, c.payload), metadata,
                                  dir / "C.log");
        EXPECT_FALSE(op.formattedEvent().has_value()) << c.name;
        op.main();
        EXPECT_FALSE(op.success()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / "C.log")) << c.name;
    }
}

TEST(WriteEventOperation, ADirectoryAtTheLogPathFailsAndCreatesNothing) {
    const auto dir = freshFolder();
    std::filesystem::create_directory(dir / "D.log");
    EXPECT_FALSE(write(dir / "D.log", 1, {{"a", 1}}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "D.log"));
}

TEST(WriteEventOperation, AnEmptyFileLeftByAnEarlierRunGetsItsMetadataLine) {
    const auto log = freshFolder() / "E.log";
    testing::writeFile(log, "");
    ASSERT_TRUE(write(log, 1, {{"a", 1}}));
    const auto lines = splitLines(readFile(log));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(splitFields(lines[0])[1], "metadata");
}

// The events folder may go, or be replaced, while the kit runs (a cleaning or syncing tool, or
// anyone): whatever stands at its name gives way to it, as at the start, so the event is kept
// inside the kit's folder, never written where a link points and never lost.
TEST(WriteEventOperation, AnythingInPlaceOfTheEventsFolderGivesWayToIt) {
    namespace fs = std::filesystem;
    const auto dir = freshFolder();
    const auto events = dir / "events";
    const auto outside = freshFolder("outside");
    struct Case {
        const char* name;
        std::function<void()> put;
        bool removed;  // a line says so
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, false},
        {"a file", [&] { testing::writeFile(events, "not a folder"); }, true},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(events.c_str(), 0600), 0); }, true},
        {"a link to a folder outside", [&] { fs::create_directory_symlink(outside, events); },
         true},
        {"a dangling link", [&] { fs::create_symlink(outside / "none", events); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(events);
        c.put();
        LogCapture capture;
        EXPECT_TRUE(write(events / "F.log", 1, {{"a", 1}}));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(events)));
        const auto lines = splitLines(readFile(events / "F.log"));
        EXPECT_EQ(lines.size(), 2u);
        EXPECT_TRUE(!lines.empty() && PLRWriteEventOperation::isMetadataLine(lines[0]));
        EXPECT_TRUE(fs::is_empty(outside)) << "written outside the kit's folder";
        EXPECT_EQ(capture.count("[Tarnel] Removed '" + events.string() +
                                "', which stood where a folder belongs"),
                  c.removed ? 1u : 0u);
    }
}

// Runs the write on a thread of its own, so that a write that waits on a pipe fails the test
// instead of holding it: the pipe is then opened for reading, which lets the write go on.
bool writeWithin(const std::filesystem::path& log, double seconds, ordered_json payload) {
    auto done = std::async(std::launch::async, [=] { return write(log, seconds, payload); });
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return done.get();
    ADD_FAILURE() << "the write waits on " << log;
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    done.get();
    if (reader >= 0) ::close(reader);
    return false;
}

// Something put at the current log's name between two events (a cleaning or syncing tool, or
// anyone) is never written through nor waited on: a link there (to a file or folder outside,
// to nothing, round in a loop, to a device), or a pipe, gives way to a new log, which starts
// with its metadata line as every log does. Before, the events went where the link pointed (a
// dangling link even made the file there, metadata and keys included), a loop lost them all,
// and a pipe held the event queue for good.
TEST(WriteEventOperation, AnythingButAFileAtTheLogsNameGivesWayToANewLog) {
    namespace fs = std::filesystem;
    const auto dir = freshFolder();
    const auto log = dir / "G.log";
    const auto outside = freshFolder("outside");
    struct Case {
        const char* name;
        std::function<void()> put;
    };
    const std::vector<Case> cases = {
        {"a link to a file outside",
         [&] { fs::create_symlink(outside / "victim.txt", log); }},
        {"a dangling link", [&] { fs::create_symlink(outside / "none.log", log); }},
        {"a link to itself", [&] { fs::create_symlink(log, log); }},
        {"a link to a folder outside", [&] { fs::create_directory_symlink(outside / "sub", log); }},
        {"a link to a device", [&] { fs::create_symlink("/dev/full", log); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(outside);
        fs::create_directories(outside / "sub");
        testing::writeFile(outside / "victim.txt", "keep\nno newline tail");
        const std::string before = testing::tree(outside);
        fs::remove(log);
        ASSERT_TRUE(write(log, 1, {{"n", 1}}));
        fs::remove(log);
        c.put();
        LogCapture capture;
        EXPECT_TRUE(writeWithin(log, 2, {{"n", 2}}));
        EXPECT_TRUE(writeWithin(log, 3, {{"n", 3}}));
        EXPECT_EQ(testing::tree(outside), before) << "written outside the kit's folder";
        // Read only when it is a file: reading a pipe would wait for a writer.
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(log, ec))) {
            ADD_FAILURE() << "no log where the log belongs";
            continue;
        }
        EXPECT_EQ(splitLines(readFile(log)),
                  (std::vector<std::string>{
                      "2000\tmetadata\t40\t{\"start_time\":2,\"app\":\"com.example.app\"}",
                      "2000\tcustom\t7\t{\"n\":2}", "3000\tcustom\t7\t{\"n\":3}"}));
        EXPECT_EQ(capture.count("[Plurio] Removed '" + log.string() +
                                "', which stood where the event log belongs"),
                  1u);
    }
}

// The kit's folder is <caches>/com.quellix.data/<bundle>; the events folder lies at
// analytics/v2/events in it, and every folder on that way is the kit's own. Something put in
// place of `analytics` or `v2` while the kit runs gives way to the folder as `events` does: the
// next event is neither written where a link points (even to a folder that holds an `events`
// folder of its own) nor lost. Before, a link there had the events written outside, and a file,
// a pipe or a dangling link lost every later event.
TEST(WriteEventOperation, AnythingInPlaceOfAFolderBetweenTheKitsAndTheEventsGivesWay) {
    namespace fs = std::filesystem;
    const auto kit = freshFolder() / "com.quellix.data" / "com.example.app";
    const auto events = kit / "analytics" / "v2" / "events";
    const auto outside = freshFolder("outside");
    struct Thing {
        const char* name;
        std::function<void(const fs::path&)> put;
    };
    const std::vector<Thing> things = {
        {"a file", [](const fs::path& p) { testing::writeFile(p, "not a folder"); }},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a folder outside",
         [&](const fs::path& p) { fs::create_directory_symlink(outside, p); }},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(outside / "none", p); }},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p, p); }},
    };
    for (const fs::path& at : {kit / "analytics", kit / "analytics" / "v2"}) {
        for (const auto& thing : things) {
            SCOPED_TRACE(at.filename().string() + ": " + thing.name);
            fs::remove_all(kit);
            fs::remove_all(outside);
            fs::create_directories(outside / "events");
            fs::create_directories(outside / "v2" / "events");
            const std::string before = testing::tree(outside);
            ASSERT_TRUE(write(events / "F.log", 1, {{"n", 1}}));
            fs::remove_all(at);
            thing.put(at);
            LogCapture capture;
            EXPECT_TRUE(writeWithin(events / "F.log", 2, {{"n", 2}}));
            std::error_code ec;
            for (fs::path p = events; p != kit; p = p.parent_path())
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(p, ec))) << p;
            const auto lines = splitLines(readFile(events / "F.log"));
            EXPECT_EQ(lines.size(), 2u);
            EXPECT_TRUE(lines.size() == 2 && PLRWriteEventOperation::isMetadataLine(lines[0]));
            EXPECT_TRUE(lines.size() == 2 && lines[1] == "2000\tcustom\t7\t{\"n\":2}");
            EXPECT_EQ(testing::tree(outside), before) << "written outside the kit's folder";
            EXPECT_EQ(capture.count("[Tarnel] Removed '" + at.string() +
                                    "', which stood where a folder belongs"),
                      1u);
        }
    }
}

// A line that does not fit is taken back whole: the file ends with the last good line.
TEST(WriteEventOperation, AFullDiskUndoesThePartialLine) {
    const auto log = freshFolder() / "H.log";
    ASSERT_TRUE(write(log, 1, {{"a", 1}}));
    const std::string before = readFile(log);
    const int rc = testing::inChildWithFileSizeLimit(before.size() + 20, [&] {
        return write(log, 2, {{"long", std::string(500, 'x')}}) ? 1 : 0;
    });
    EXPECT_EQ(rc, 0) << "the write did not report its failure";
    EXPECT_EQ(readFile(log), before);
}

TEST(WriteEventOperation, ANewFileWhoseMetadataDoesNotFitIsRemoved) {
    const auto log = freshFolder() / "I.log";
    const int rc = testing::inChildWithFileSizeLimit(10, [&] {
        return write(log, 2, {{"a", 1}}) ? 1 : 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(std::filesystem::exists(log));
}

// The event's content is fixed when the operation is made, not when it runs.
TEST(WriteEventOperation, LinesAreMadeWhenTheOperationIsMade) {
    const auto log = freshFolder() / "J.log";
    auto event = std::make_shared<FixedEvent>(1, "custom", ordered_json{{"a", 1}});
    EchoMetadata metadata;
    PLRWriteEventOperation op(event, metadata, log);
    ASSERT_TRUE(op.formattedEvent().has_value());
    EXPECT_EQ(*op.formattedEvent(), "1000\tcustom\t7\t{\"a\":1}");
    EXPECT_EQ(*op.formattedMetadata(),
              "1000\tmetadata\t40\t{\"start_time\":1,\"app\":\"com.example.app\"}");
}

}  // namespace
}  // namespace wv
