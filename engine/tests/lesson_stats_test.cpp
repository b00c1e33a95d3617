#include <gtest/gtest.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/LessonRange.h"
#include "engine/LessonStats.h"
#include "engine/RecordingCloud.h"
#include "platform/foundation/EachTest.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/sqlite/Database.h"

namespace wv {
namespace {

std::filesystem::path statsPath() {
    std::filesystem::create_directories(Folders::dataHome());
    return Folders::dataHome() / "statistics.db";
}

RowDictionary row(int speed, int accuracy, const std::string& typos, int64_t lang = 0,
                  int64_t layout = 0) {
    return {{"timestamp", std::string("2025-06-07 08:09:10")},
            {"time", 12.5},
            {"speed", int64_t(speed)},
            {"mistakes", int64_t(typos.size() / 2)},
            {"mistakesChars", typos},
            {"langId", lang},
            {"diffLvl", int64_t(2)},
            {"diffAuto", int64_t(1)},
            {"accuracy", int64_t(accuracy)},
            {"hasDelete", false},
            {"hasNumbers", int64_t(1)},
            {"hasCapitals", int64_t(0)},
            {"hasPunctuation", int64_t(1)},
            {"layoutIdx", layout}};
}

TEST(LessonStats, AnEmptyStoreHasNoRecordsAndNoDeltas) {
    LogCapture log;
    LessonStats stats(statsPath(), 4);
    EXPECT_TRUE(log.contains("DB opened: statistics.db"));
    EXPECT_TRUE(log.contains("Statistics: creating db"));
    EXPECT_TRUE(stats.lessonsList().empty());
    EXPECT_TRUE(stats.lessonsTree().langLeafs.empty());
    EXPECT_EQ(stats.accuracyDelta(), 0);
    EXPECT_EQ(stats.speedDelta(), 0);
    EXPECT_EQ(stats.typosDelta(), 0);
    EXPECT_EQ(stats.cloud, nullptr);
    EXPECT_FALSE(stats.sessionSkipped);
    EXPECT_TRUE(stats.canStore());
}

TEST(LessonStats, DeltasAreLastMinusPreviousOnceTwoRecordsExist) {
    LogCapture quiet;
    LessonStats stats(statsPath(), 4);
    stats.addLesson(row(200, 96, "ab"), true);
    EXPECT_EQ(stats.speedDelta(), 0);
    stats.addLesson(row(150, 99, "", 5), true);  // another language still counts
    EXPECT_EQ(stats.speedDelta(), -50);
    EXPECT_EQ(stats.accuracyDelta(), 3);
    EXPECT_EQ(stats.typosDelta(), -1);
    stats.addLesson(row(180, 90, "abcdef"), true);
    EXPECT_EQ(stats.speedDelta(), 30);
    EXPECT_EQ(stats.accuracyDelta(), -9);
    EXPECT_EQ(stats.typosDelta(), 3);
    // A following line that was not stored shows no change rather than the older one.
    stats.sessionSkipped = true;
    EXPECT_EQ(stats.speedDelta(), 0);
    EXPECT_EQ(stats.accuracyDelta(), 0);
    EXPECT_EQ(stats.typosDelta(), 0);
}

// A record holds at most the highest speed a line gives, and the change between two such is
// shown as it is. A damaged row, with a number no line gives (the largest a row keeps among
// them), is no record: the change is that of the records around it.
TEST(LessonStats, DeltasOfTheLargestNumbersAndOfDamagedRows) {
    constexpr int kMost = std::numeric_limits<int>::max(), kLeast = std::numeric_limits<int>::min();
    struct Case {
        std::vector<int> speeds;
        int delta;
    };
    for (const Case& c : {Case{{kFastestLine, 0}, -kFastestLine},
                          Case{{0, kFastestLine}, kFastestLine}, Case{{kMost, 0}, 0},
                          Case{{kLeast, 200}, 0}, Case{{200, -5}, 0}, Case{{150, 200, kLeast}, 50},
                          Case{{150, kLeast, 200}, 50}, Case{{150, kMost, 200}, 50}}) {
        LogCapture quiet;
        std::filesystem::remove(statsPath());
        LessonStats stats(statsPath(), 4);
        for (int speed : c.speeds) stats.addLesson(row(speed, 96, ""), true);
        EXPECT_EQ(stats.speedDelta(), c.delta) << ::testing::PrintToString(c.speeds);
    }
}

TEST(LessonStats, AStoredLineIsReadBackListedFiledAndQueued) {
    LogCapture quiet;
    LessonStats stats(statsPath(), 4);
    RecordingCloud cloud;
    stats.cloud = &cloud;
    auto first = stats.addLesson(row(210, 98, "xy", 3, 1), true);
    auto fetched = stats.addLesson(row(190, 100, "", 3, 1), false);  // from the cloud
    EXPECT_EQ(first, 1);
    EXPECT_EQ(fetched, 2);
    ASSERT_EQ(stats.lessonsList().size(), 2u);
    const auto& lesson = stats.lessonsList()[0];
    EXPECT_EQ(lesson->id, 1);
    EXPECT_EQ(lesson->localTime, "2025-06-07 08:09:10");
    EXPECT_EQ(lesson->language, Language::de);
    EXPECT_EQ(lesson->mistypes, "xy");
    ASSERT_EQ(cloud.queued.size(), 1u);
    EXPECT_EQ(*cloud.queued[0], *lesson);
    const auto& leaf = stats.lessonsTree().langLeafs.at(Language::de).layoutLeafs.at(1);
    EXPECT_EQ(leaf.lessons, stats.lessonsList());
    EXPECT_EQ(leaf.speedMaxCPM, 210);
}

TEST(LessonStats, AFailedInsertStoresNothingFurther) {
    LogCapture log;
    LessonStats stats(statsPath(), 4);
    RecordingCloud cloud;
    stats.cloud = &cloud;
    ASSERT_TRUE(stats.addLesson(row(100, 80, "ab"), true));
    auto broken = row(300, 100, "");
    broken.erase(broken.begin());  // "timestamp" is required
    log.clear();
    EXPECT_EQ(stats.addLesson(broken, true), std::nullopt);
    EXPECT_FALSE(log.lines(LogChannel::System).empty());  // the failure is reported
    EXPECT_EQ(stats.lessonsList().size(), 1u);
    EXPECT_EQ(stats.lessonsTree().langLeafs.at(Language::en).layoutLeafs.at(0).lessons.size(), 1u);
    EXPECT_EQ(cloud.queued.size(), 1u);
    EXPECT_EQ(stats.db().count("sessions"), 1u);
    EXPECT_FALSE(stats.canStore());
    // Storing works again: so does the store.
    ASSERT_TRUE(stats.addLesson(row(120, 85, ""), true));
    EXPECT_TRUE(stats.canStore());
    EXPECT_EQ(stats.db().count("sessions"), 2u) << "a row the table refuses does not come back";
}

// What keeps the file from taking a line for a while: another program that writes to it or
// reads it (a database browser, a backup), or a full disk. Each lays its hold on `stats` and
// gives what lifts it.
struct Hold {
    const char* name;
    std::function<std::function<void()>(LessonStats& stats, sqlite::Database& other)> lay;
};

const std::vector<Hold>& holds() {
    static const std::vector<Hold> all = {
        {"another program writes",
         [](LessonStats&, sqlite::Database& other) -> std::function<void()> {
             EXPECT_TRUE(other.executeUpdate("BEGIN IMMEDIATE"));
             return [&other] { EXPECT_TRUE(other.executeUpdate("COMMIT")); };
         }},
        {"another program reads",
         [](LessonStats&, sqlite::Database& other) -> std::function<void()> {
             EXPECT_TRUE(other.executeUpdate("BEGIN"));
             EXPECT_TRUE(other.executeUpdate("SELECT count(*) FROM sessions"));
             return [&other] { EXPECT_TRUE(other.executeUpdate("COMMIT")); };
         }},
        {"the disk is full",
         [](LessonStats& stats, sqlite::Database&) -> std::function<void()> {
             auto& own = stats.db().connection();
             auto pages = own.executeQuery("PRAGMA page_count");
             EXPECT_TRUE(pages && pages->next());
             const auto count = std::to_string(pages->longLongIntForColumnIndex(0));
             EXPECT_TRUE(own.executeUpdate("PRAGMA max_page_count = " + count));
             return [&own] { EXPECT_TRUE(own.executeUpdate("PRAGMA max_page_count = 1000000")); };
         }},
    };
    return all;
}

// A row too long for the pages the file has, so that a full disk refuses it too.
RowDictionary longRow(int speed) { return row(speed, 90, std::string(6000, 'q')); }

std::vector<int> speedsOf(const std::vector<LessonInfoPtr>& lessons) {
    std::vector<int> speeds;
    for (const auto& lesson : lessons) speeds.push_back(lesson->speedCPM);
    return speeds;
}

std::filesystem::path freshStatsPath() {
    std::filesystem::remove(statsPath());
    return statsPath();
}

// SQLite names the key's type as it was declared ("INTEGER"); a Turkish session's C library
// does not lower its 'I', and no line was ever stored there.
TEST(LessonStats, ANewStoreTakesLinesWhateverTheSessionsLetterCase) {
    test::inEitherLetterCase([] {
        LogCapture log;
        LessonStats stats(freshStatsPath(), 4);
        EXPECT_TRUE(stats.canStore());
        EXPECT_EQ(stats.addLesson(row(210, 98, "xy"), true), 1);
        EXPECT_EQ(stats.db().count("sessions"), 1u);
        EXPECT_FALSE(log.contains("are not its row ids"));
    });
}

// A new store that waits for the file only briefly, and another program's connection to it.
struct StoreAndOther {
    LogCapture quiet;
    LessonStats stats{freshStatsPath(), 4};
    sqlite::Database other{statsPath()};
    StoreAndOther() {
        EXPECT_TRUE(stats.db().connection().executeUpdate("PRAGMA busy_timeout = 20"));
        EXPECT_TRUE(other.open());
    }
};

// A trigger another tool added makes SQLite drop lines with typos without an error. The row
// id SQLite reports then is an older insert's: the line before, or the cloud's link of it.
TEST(LessonStats, ALineATriggerOfTheFileIgnoresLeavesNoRecord) {
    for (const bool linkedLast : {false, true}) {
        SCOPED_TRACE(linkedLast ? "after the cloud's link" : "after a line");
        LogCapture log;
        const auto path = freshStatsPath();
        LessonStats stats(path, 4);
        RecordingCloud cloud;
        stats.cloud = &cloud;
        ASSERT_TRUE(stats.db().connection().executeUpdate(
            "create trigger t before insert on sessions when new.mistakes>0 "
            "begin select raise(ignore); end"));
        stats.db().createTable("links", "local_id integer");
        ASSERT_EQ(stats.addLesson(row(200, 100, ""), true), 1);
        ASSERT_EQ(stats.addLesson(row(210, 100, ""), true), 2);
        if (linkedLast) ASSERT_EQ(stats.db().insert({{"local_id", int64_t(2)}}, "links"), 1);
        ASSERT_EQ(speedsOf(stats.lastLessons()), (std::vector<int>{200, 210}));
        log.clear();

        EXPECT_EQ(stats.addLesson(row(150, 90, "ab"), true), std::nullopt);
        EXPECT_EQ(speedsOf(stats.lastLessons()), (std::vector<int>{200, 210}));
        EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{200, 210}));
        EXPECT_EQ(speedsOf(cloud.queued), (std::vector<int>{200, 210}));
        EXPECT_FALSE(stats.canStore()) << "the screen says the file takes no lines";
        EXPECT_FALSE(log.lines(LogChannel::System).empty());
        EXPECT_TRUE(stats.storeWaitingLessons()) << "the file's own rule is final: nothing waits";
        // A line the trigger lets through goes in, and the warning goes.
        EXPECT_EQ(stats.addLesson(row(220, 100, ""), true), 3);
        EXPECT_TRUE(stats.canStore());
        EXPECT_EQ(speedsOf(stats.lastLessons()), (std::vector<int>{210, 220}));
    }
}

// A "sessions" table as another tool leaves it, with three lines; `key` declares its "id".
void makeRebuiltTable(const std::filesystem::path& path, const std::string& key) {
    sqlite::Database db(path);
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeUpdate(
        "CREATE TABLE sessions(" + key +
        ", timestamp TEXT, time TEXT, speed TEXT, mistakes TEXT, langId TEXT, diffLvl TEXT, "
        "diffAuto TEXT, accuracy TEXT, hasDelete TEXT, hasNumbers TEXT, hasCapitals TEXT, "
        "hasPunctuation TEXT, mistakesChars TEXT, layoutIdx TEXT)"));
    // Ids with a gap, as lines deleted before the export leave them: the next row id is 4.
    for (const char* id : {"1", "3", "4"}) {
        ASSERT_TRUE(db.executeUpdate(
            "INSERT INTO sessions VALUES (?, '2025-06-07 08:09:10', '12.5', ?, '0', '0', '2', "
            "'1', '100', '0', '1', '0', '1', '', '0')",
            std::vector<sqlite::Value>{std::string(id), std::string("10") + id}));
    }
}

// A table rebuilt by a CSV export and import has an "id" that is not the row id: a new row
// gets NULL in it, so it is never read back under the id the insert gives, or another row is,
// and it could never be linked to its cloud record. Such a table takes no lines; the lines it
// holds are read as ever.
TEST(LessonStats, ATableWhoseIdsAreNotItsRowIdsTakesNoLines) {
    struct Case {
        const char* name;
        std::string key;
        bool takesLines;
    };
    for (const Case& c : {Case{"imported from CSV", "id TEXT", false},
                          Case{"an int key", "id INT PRIMARY KEY", false},
                          Case{"a descending key", "id INTEGER PRIMARY KEY DESC", false},
                          Case{"the row id without autoincrement", "id INTEGER PRIMARY KEY", true}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto path = freshStatsPath();
        makeRebuiltTable(path, c.key);
        LessonStats stats(path, 4);
        RecordingCloud cloud;
        stats.cloud = &cloud;
        EXPECT_EQ(stats.canStore(), c.takesLines) << "known before the first line";
        EXPECT_EQ(speedsOf(stats.lastLessons()), (std::vector<int>{103, 104}));

        const auto id = stats.addLesson(row(250, 100, ""), true);
        EXPECT_EQ(stats.canStore(), c.takesLines);
        if (c.takesLines) {
            EXPECT_EQ(id, 5);
            EXPECT_EQ(speedsOf(cloud.queued), (std::vector<int>{250}));
            EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{101, 103, 104, 250}));
            continue;
        }
        EXPECT_EQ(id, std::nullopt);
        EXPECT_TRUE(cloud.queued.empty());
        EXPECT_EQ(speedsOf(stats.lastLessons()), (std::vector<int>{103, 104}));
        EXPECT_EQ(stats.db().count("sessions"), 3u) << "the file is left as it is";
        EXPECT_TRUE(log.contains("Statistics: the ids of table sessions are not its row ids "
                                 "(another tool rebuilt it): it takes no lines"));
        std::vector<int64_t> ids;
        for (const auto& lesson : stats.lessonsList()) ids.push_back(lesson->id);
        EXPECT_EQ(ids, (std::vector<int64_t>{1, 3, 4}));
        // Records from elsewhere are refused as well, rather than linked to an older line.
        EXPECT_EQ(stats.addLessonsTogether({row(260, 100, "")}, {}), std::nullopt);
        EXPECT_EQ(stats.db().count("sessions"), 3u);
    }
}

// The hold passes; the line finished under it must not: it goes in ahead of the next line,
// in the order they were typed, and up to the cloud as any other.
TEST(LessonStats, ALineTheFileCannotTakeForAWhileWaitsAndGoesInAheadOfTheNext) {
    for (const Hold& hold : holds()) {
        SCOPED_TRACE(hold.name);
        StoreAndOther t;
        LessonStats& stats = t.stats;
        RecordingCloud cloud;
        stats.cloud = &cloud;
        ASSERT_TRUE(stats.addLesson(longRow(100), true));
        const auto lift = hold.lay(stats, t.other);

        EXPECT_EQ(stats.addLesson(longRow(110), true), std::nullopt);
        EXPECT_FALSE(stats.canStore());
        EXPECT_EQ(stats.addLesson(longRow(120), true), std::nullopt) << "still held";
        lift();
        EXPECT_EQ(stats.addLesson(longRow(130), true), 4);
        EXPECT_TRUE(stats.canStore());

        EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{100, 110, 120, 130}));
        EXPECT_EQ(speedsOf(cloud.queued), (std::vector<int>{100, 110, 120, 130}));
        EXPECT_EQ(speedsOf(stats.lastLessons()), (std::vector<int>{120, 130}));
        EXPECT_EQ(stats.db().count("sessions"), 4u);
    }
}

// Another program holds the file as the store opens it (a large write of its own, a vacuum):
// the start does not wait for it, and the lines of the run are stored once it lets go.
TEST(LessonStats, AFileHeldAsTheStoreOpensItIsUsedOnceItIsFree) {
    {
        LogCapture quiet;
        std::filesystem::remove(statsPath());
        LessonStats earlier(statsPath(), 4);
        for (int speed : {100, 110}) ASSERT_TRUE(earlier.addLesson(row(speed, 90, ""), true));
    }
    sqlite::Database other(statsPath());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.executeUpdate("BEGIN EXCLUSIVE"));
    LogCapture quiet;
    const auto before = std::chrono::steady_clock::now();
    LessonStats stats(statsPath(), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
        << "the start waited for the other program";
    EXPECT_TRUE(stats.db().isOpen());
    EXPECT_FALSE(stats.canStore());
    ASSERT_TRUE(stats.db().connection().executeUpdate("PRAGMA busy_timeout = 20"));
    EXPECT_EQ(stats.addLesson(row(115, 90, ""), true), std::nullopt);
    ASSERT_TRUE(other.executeUpdate("COMMIT"));
    EXPECT_EQ(stats.addLesson(row(120, 90, ""), true), 4);
    EXPECT_TRUE(stats.canStore());
    EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{100, 110, 115, 120}));
}

// A second copy started with the first on a new profile finds the file held for the moment
// the first makes its table: it does not say for the whole run up to its first line that lines
// cannot be saved, nor does its start wait longer than the moment.
TEST(LessonStats, AFileHeldForAMomentAsTheStoreOpensItCanStoreFromTheStart) {
    LogCapture quiet;
    std::filesystem::remove(statsPath());
    sqlite::Database other(statsPath());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.executeUpdate("BEGIN EXCLUSIVE"));
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        other.executeUpdate("COMMIT");
    });
    const auto before = std::chrono::steady_clock::now();
    LessonStats stats(statsPath(), 4);
    const auto took = std::chrono::steady_clock::now() - before;
    letGo.join();
    EXPECT_LT(took, std::chrono::seconds(1)) << "the start waited for the other program";
    EXPECT_TRUE(stats.canStore());
    EXPECT_FALSE(stats.fileIsDamaged());
    EXPECT_EQ(stats.addLesson(row(100, 90, ""), true), 1);
}

// The disk is full as the program starts, so the store cannot even make its table (files may
// not grow here: the process's file size limit stands for the disk). The learner makes room
// and goes on typing: the lines since the start go in, in order.
TEST(LessonStats, AFullDiskAtTheStartKeepsTheLinesUntilThereIsRoom) {
    LogCapture quiet;
    const auto path = freshStatsPath();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousAction = signal(SIGXFSZ, SIG_IGN);
    rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    std::optional<LessonStats> stats;
    stats.emplace(path, 4);
    ASSERT_TRUE(stats->db().connection().executeUpdate("PRAGMA busy_timeout = 20"));
    EXPECT_FALSE(stats->canStore());
    EXPECT_EQ(stats->addLesson(row(100, 90, ""), true), std::nullopt);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    signal(SIGXFSZ, previousAction);

    EXPECT_EQ(stats->addLesson(row(110, 90, ""), true), 2);
    EXPECT_TRUE(stats->canStore());
    EXPECT_EQ(speedsOf(stats->lessonsList()), (std::vector<int>{100, 110}));
}

// The statistics screen asks for the records while another program holds the file: what it
// gets then is not what it gets for the rest of the run.
TEST(LessonStats, RecordsThatCannotBeReadForNowAreReadAtTheNextAsk) {
    {
        LogCapture quiet;
        std::filesystem::remove(statsPath());
        LessonStats earlier(statsPath(), 4);
        for (int speed : {100, 110, 120}) ASSERT_TRUE(earlier.addLesson(row(speed, 90, ""), true));
    }
    LogCapture quiet;
    LessonStats stats(statsPath(), 4);
    ASSERT_TRUE(stats.db().connection().executeUpdate("PRAGMA busy_timeout = 20"));
    sqlite::Database other(statsPath());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.executeUpdate("BEGIN EXCLUSIVE"));
    EXPECT_TRUE(stats.lastLessons().empty());
    EXPECT_TRUE(stats.lessonsList().empty());
    ASSERT_TRUE(other.executeUpdate("COMMIT"));
    EXPECT_EQ(speedsOf(stats.lastLessons()), (std::vector<int>{110, 120}));
    EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{100, 110, 120}));
    EXPECT_EQ(stats.lessonsTree().langLeafs.at(Language::en).layoutLeafs.at(0).lessons.size(), 3u);
    EXPECT_EQ(stats.speedDelta(), 10);
}

// Each statement waits out the busy timeout on a file another program holds, so a read that
// found the file held at its first statement goes no further: one ask, one wait, however many
// statements the read would take (the whole list, the lines others stored since it was read,
// the last two records).
TEST(LessonStats, AnAskForTheRecordsWaitsForAHeldFileOnce) {
    struct Ask {
        const char* name;
        bool listReadBefore;
        std::function<size_t(const LessonStats&)> count;
    };
    const Ask asks[] = {
        {"the whole list, unread", false,
         [](const LessonStats& s) { return s.lessonsList().size(); }},
        {"the whole list, read before", true,
         [](const LessonStats& s) { return s.lessonsList().size(); }},
        {"the last two, unread", false,
         [](const LessonStats& s) { return s.lastLessons().size(); }},
    };
    constexpr int kWaitMs = 300;
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.name);
        LogCapture quiet;
        std::filesystem::remove(statsPath());
        {
            LessonStats earlier(statsPath(), 4);
            for (int speed : {100, 110, 120})
                ASSERT_TRUE(earlier.addLesson(row(speed, 90, ""), true));
        }
        LessonStats stats(statsPath(), 4);
        ASSERT_TRUE(stats.db().connection().executeUpdate("PRAGMA busy_timeout = " +
                                                          std::to_string(kWaitMs)));
        if (ask.listReadBefore) ASSERT_EQ(stats.lessonsList().size(), 3u);
        sqlite::Database other(statsPath());
        ASSERT_TRUE(other.open());
        ASSERT_TRUE(other.executeUpdate("BEGIN EXCLUSIVE"));
        const auto before = std::chrono::steady_clock::now();
        const size_t held = ask.count(stats);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - before)
                                .count();
        EXPECT_LT(waited, 2 * kWaitMs) << "ms the ask took, each wait being " << kWaitMs << " ms";
        EXPECT_EQ(held, ask.listReadBefore ? 3u : 0u) << "what was read before, if anything";
        ASSERT_TRUE(other.executeUpdate("ROLLBACK"));
        EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{100, 110, 120}));
        EXPECT_EQ(speedsOf(stats.lastLessons()), (std::vector<int>{110, 120}));
    }
}

// The last line before the quit has no next line to go in ahead of.
TEST(LessonStats, ALineThatWaitsIsStoredWhenTheProgramEnds) {
    for (const Hold& hold : holds()) {
        SCOPED_TRACE(hold.name);
        StoreAndOther t;
        LessonStats& stats = t.stats;
        const auto lift = hold.lay(stats, t.other);
        EXPECT_EQ(stats.addLesson(longRow(110), true), std::nullopt);
        EXPECT_FALSE(stats.storeWaitingLessons()) << "the hold is still there";
        lift();
        EXPECT_TRUE(stats.storeWaitingLessons());
        EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{110}));
        EXPECT_TRUE(stats.canStore());
        EXPECT_TRUE(stats.storeWaitingLessons()) << "nothing waits twice";
        EXPECT_EQ(stats.db().count("sessions"), 1u);
    }
}

// A row the file takes but no read gives back (a text that is no time, a number no line gives)
// is never a record: a line that left it was not stored, and the screen is told so.
TEST(LessonStats, ARowThatCannotBeReadBackIsRefusedAsAFailedInsertIs) {
    const std::vector<std::pair<std::string, sqlite::Value>> spoilt = {
        {"timestamp", std::string("yesterday")},
        {"time", 698391.83},
        {"layoutIdx", int64_t(99)},
        {"mistakesChars", std::string(kLongestTypoText + 1, 'x')},
    };
    for (const auto& [column, value] : spoilt) {
        SCOPED_TRACE(column);
        LogCapture log;
        LessonStats stats(freshStatsPath(), 4);
        RecordingCloud cloud;
        stats.cloud = &cloud;
        ASSERT_EQ(stats.addLesson(row(100, 80, ""), true), 1);
        auto odd = row(150, 90, "");
        for (auto& entry : odd)
            if (entry.first == column) entry.second = value;
        log.clear();
        EXPECT_EQ(stats.addLesson(odd, true), std::nullopt);
        EXPECT_FALSE(stats.canStore());
        EXPECT_FALSE(log.lines(LogChannel::System).empty());
        EXPECT_EQ(stats.db().count("sessions"), 2u) << "the row stays in the file as it is";
        EXPECT_EQ(speedsOf(stats.lastLessons()), (std::vector<int>{100}));
        EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{100}));
        EXPECT_EQ(speedsOf(cloud.queued), (std::vector<int>{100}));
        EXPECT_TRUE(stats.storeWaitingLessons()) << "nothing waits";
        EXPECT_EQ(stats.addLesson(row(120, 85, ""), true), 3);
        EXPECT_TRUE(stats.canStore());
        EXPECT_EQ(speedsOf(stats.lastLessons()), (std::vector<int>{100, 120}));
    }
}

TEST(LessonStats, ANewStoreLoadsWhatAnEarlierOneStored) {
    LessonInfo stored;
    {
        LogCapture quiet;
        LessonStats stats(statsPath(), 4);
        stats.addLesson(row(250, 97, "éeъь", 2, 0), true);
        stats.addLesson(row(260, 100, "", 7, 1), true);
        stored = *stats.lessonsList()[0];
    }
    LogCapture log;
    LessonStats again(statsPath(), 4);
    EXPECT_FALSE(log.contains("Statistics: creating db"));
    ASSERT_EQ(again.lessonsList().size(), 2u);
    EXPECT_EQ(*again.lessonsList()[0], stored);
    EXPECT_EQ(again.lessonsTree().langLeafs.size(), 2u);
}

// Typing needs the last two records only; the whole list (years of lines) is read when it is
// first asked for, and records stored before that are in it, in order, once.
TEST(LessonStats, TypingReadsTheLastTwoRecordsAndTheWholeListWaitsForItsFirstAsk) {
    {
        LogCapture quiet;
        LessonStats earlier(statsPath(), 4);
        for (int speed : {100, 120, 130}) earlier.addLesson(row(speed, 90, ""), true);
    }
    LogCapture quiet;
    LessonStats stats(statsPath(), 4);
    std::vector<std::string> statements;
    stats.db().connection().setTraceCallback([&](const std::string& s) { statements.push_back(s); });
    const auto read = [&](const char* what) {
        return std::count_if(statements.begin(), statements.end(),
                             [&](const std::string& s) { return s == what; });
    };

    ASSERT_EQ(stats.lastLessons().size(), 2u);
    EXPECT_EQ(stats.lastLessons()[0]->id, 2);
    EXPECT_EQ(stats.speedDelta(), 10);
    stats.addLesson(row(90, 80, "ab"), true);
    EXPECT_EQ(stats.speedDelta(), -40);
    EXPECT_EQ(stats.lastLessons()[1]->id, 4);
    EXPECT_EQ(read("SELECT * FROM sessions"), 0) << "the whole table is not read for typing";

    std::vector<int64_t> ids;
    for (const auto& lesson : stats.lessonsList()) ids.push_back(lesson->id);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(stats.lessonsTree().langLeafs.at(Language::en).layoutLeafs.at(0).lessons.size(), 4u);
    stats.addLesson(row(95, 85, ""), true);
    EXPECT_EQ(stats.lessonsList().size(), 5u);
    EXPECT_EQ(stats.lastLessons()[0]->id, 4);
    EXPECT_EQ(stats.speedDelta(), 5);
    EXPECT_EQ(read("SELECT * FROM sessions"), 1) << "read once";
}

std::vector<int64_t> idsOf(const std::vector<LessonInfoPtr>& lessons) {
    std::vector<int64_t> ids;
    for (const auto& lesson : lessons) ids.push_back(lesson->id);
    return ids;
}

// Two copies of the program on one profile. Each lists the lines the other stored once it
// next asks for its list or stores a line of its own: in id order, and each line once, its
// own lines too. The best speeds and the last two records are those of the file, whenever
// the list was read, or if only the last two records were (typing).
TEST(LessonStats, LinesAnotherCopyStoresAreListedOnceInIdOrder) {
    enum class ListRead { Before, After, Never };
    for (const ListRead listRead : {ListRead::Before, ListRead::After, ListRead::Never}) {
        SCOPED_TRACE(::testing::Message() << "list read " << int(listRead));
        LogCapture quiet;
        const auto path = freshStatsPath();
        LessonStats a(path, 4);
        LessonStats b(path, 4);
        ASSERT_TRUE(a.addLesson(row(100, 90, ""), true));
        ASSERT_TRUE(a.addLesson(row(105, 90, ""), true));
        EXPECT_EQ(a.speedDelta(), 5);
        if (listRead == ListRead::Before)
            ASSERT_EQ(idsOf(a.lessonsList()), (std::vector<int64_t>{1, 2}));
        ASSERT_EQ(b.lessonsList().size(), 2u);
        for (int speed : {110, 300, 120}) ASSERT_TRUE(b.addLesson(row(speed, 90, ""), true));
        if (listRead == ListRead::After)
            ASSERT_EQ(idsOf(a.lessonsList()), (std::vector<int64_t>{1, 2, 3, 4, 5}));

        ASSERT_EQ(a.addLesson(row(130, 90, "ab"), true), 6);
        EXPECT_EQ(speedsOf(a.lastLessons()), (std::vector<int>{120, 130}));
        EXPECT_EQ(a.speedDelta(), 10);
        ASSERT_EQ(b.addLesson(row(140, 90, ""), true), 7);
        ASSERT_EQ(a.addLesson(row(150, 90, ""), true), 8);
        EXPECT_EQ(speedsOf(a.lastLessons()), (std::vector<int>{140, 150}));

        const std::vector<int64_t> all{1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(idsOf(a.lessonsList()), all);
        EXPECT_EQ(idsOf(b.lessonsList()), all);
        for (LessonStats* stats : {&a, &b}) {
            const auto& leaf = stats->lessonsTree().langLeafs.at(Language::en).layoutLeafs.at(0);
            EXPECT_EQ(leaf.lessons, stats->lessonsList());
            EXPECT_EQ(leaf.speedMaxCPM, 300);
        }
    }
}

// The check costs one statement and reads no row while no other program changed the file;
// while another program holds the file, the list stays as it was and the lines come with the
// next ask.
TEST(LessonStats, TheListIsReadAgainOnlyAfterAnotherProgramChangedTheFile) {
    StoreAndOther t;
    LessonStats& a = t.stats;
    ASSERT_TRUE(a.addLesson(row(100, 90, ""), true));
    ASSERT_EQ(a.lessonsList().size(), 1u);
    std::vector<std::string> statements;
    a.db().connection().setTraceCallback([&](const std::string& s) { statements.push_back(s); });
    const auto rowsRead = [&] {
        return std::count_if(statements.begin(), statements.end(), [](const std::string& s) {
            return s.rfind("SELECT * FROM sessions", 0) == 0;
        });
    };
    ASSERT_TRUE(a.addLesson(row(110, 90, ""), true));
    for (int i = 0; i < 3; ++i) a.lessonsList();
    EXPECT_EQ(rowsRead(), 1) << "only the line's own read-back";

    LessonStats b(statsPath(), 4);
    ASSERT_TRUE(b.addLesson(row(120, 90, ""), true));
    ASSERT_TRUE(t.other.executeUpdate("BEGIN EXCLUSIVE"));
    EXPECT_EQ(speedsOf(a.lessonsList()), (std::vector<int>{100, 110}));
    ASSERT_TRUE(t.other.executeUpdate("COMMIT"));
    EXPECT_EQ(speedsOf(a.lessonsList()), (std::vector<int>{100, 110, 120}));
    EXPECT_EQ(speedsOf(a.lessonsList()), (std::vector<int>{100, 110, 120}));
    EXPECT_EQ(a.lessonsTree().langLeafs.at(Language::en).layoutLeafs.at(0).lessons.size(), 3u);
}

// Records from the cloud are stored together; another copy's lines stored meanwhile come
// before them, and each is listed once, as the same object the store gave back.
TEST(LessonStats, RecordsFromTheCloudAndAnotherCopysLinesAreEachListedOnce) {
    LogCapture quiet;
    const auto path = freshStatsPath();
    LessonStats a(path, 4);
    LessonStats b(path, 4);
    ASSERT_TRUE(a.addLesson(row(100, 90, ""), true));
    ASSERT_EQ(a.lessonsList().size(), 1u);
    ASSERT_TRUE(b.addLesson(row(110, 90, ""), true));

    EXPECT_EQ(
        a.addLessonsTogether({row(200, 90, "")}, [](size_t, const LessonInfo&) { return false; }),
        std::nullopt);
    const auto stored = a.addLessonsTogether({row(210, 90, "", 3), row(220, 90, "", 3)}, {});
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);

    const auto& list = a.lessonsList();
    EXPECT_EQ(speedsOf(list), (std::vector<int>{100, 110, 210, 220}));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2], (*stored)[0]);
    EXPECT_EQ(list[3], (*stored)[1]);
    EXPECT_EQ(a.lessonsTree().langLeafs.at(Language::de).layoutLeafs.at(0).lessons.size(), 2u);
    EXPECT_EQ(speedsOf(b.lessonsList()), (std::vector<int>{100, 110, 210, 220}));
}

}  // namespace
}  // namespace wv

namespace wv {
namespace {

TEST(LessonStats, AFileThatIsNoDatabaseGivesAnEmptyStoreThatStoresNothing) {
    const auto path = statsPath();
    {
        std::ofstream garbage(path, std::ios::binary);
        garbage << std::string(4096, '\x5a') << "not a database";
    }
    LogCapture log;
    LessonStats stats(path, 4);
    EXPECT_TRUE(stats.lessonsList().empty());
    EXPECT_FALSE(stats.canStore()) << "known before the first line";
    RecordingCloud cloud;
    stats.cloud = &cloud;
    EXPECT_EQ(stats.addLesson(row(100, 90, "ab"), true), std::nullopt);
    EXPECT_TRUE(stats.lessonsList().empty());
    EXPECT_TRUE(cloud.queued.empty());
    EXPECT_FALSE(log.lines(LogChannel::System).empty());
}

TEST(LessonStats, AFolderThatIsAFileCannotStore) {
    const auto folder = statsPath().parent_path() / "not-a-folder";
    std::ofstream(folder) << "a file where the folder belongs";
    LogCapture log;
    LessonStats stats(folder / "statistics.db", 4);
    EXPECT_FALSE(stats.canStore());
    EXPECT_EQ(stats.addLesson(row(100, 90, "ab"), true), std::nullopt);
    EXPECT_FALSE(stats.canStore());
}

// What keeps the file from being opened at all as the program starts, and how the learner puts
// it right while the program runs, having read the warning that lines cannot be saved.
struct Unopenable {
    const char* name;
    std::function<void(const std::filesystem::path& file)> spoil, mend;
};

const std::vector<Unopenable>& unopenables() {
    static const std::vector<Unopenable> all = {
        {"a pipe in the place of its journal",
         [](const std::filesystem::path& file) {
             ASSERT_EQ(::mkfifo((file.string() + "-journal").c_str(), 0600), 0);
         },
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file.string() + "-journal");
         }},
        {"a damaged file",
         [](const std::filesystem::path& file) {
             std::filesystem::rename(file, file.string() + ".kept");
             std::ofstream(file, std::ios::binary) << std::string(4096, '\x5a');
         },
         [](const std::filesystem::path& file) {
             std::filesystem::rename(file, file.string() + ".damaged");
             std::filesystem::rename(file.string() + ".kept", file);
         }},
        {"a file in the place of its folder",
         [](const std::filesystem::path& file) {
             std::filesystem::rename(file.parent_path(), file.parent_path().string() + ".kept");
             std::ofstream(file.parent_path()) << "not a folder";
         },
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file.parent_path());
             std::filesystem::rename(file.parent_path().string() + ".kept", file.parent_path());
         }},
    };
    return all;
}

// The warning stays until the first line goes in, and no line typed before is lost: they go
// in, in order, with what the file held.
TEST(LessonStats, AFileThatCouldNotBeOpenedIsOpenedOnceItIsPutRight) {
    for (const Unopenable& c : unopenables()) {
        SCOPED_TRACE(c.name);
        const auto path = Folders::dataHome() / "unopenable" / "statistics.db";
        std::filesystem::remove_all(path.parent_path());
        std::filesystem::create_directories(path.parent_path());
        {
            LogCapture quiet;
            LessonStats earlier(path, 4);
            for (int speed : {100, 110}) ASSERT_TRUE(earlier.addLesson(row(speed, 90, ""), true));
        }
        c.spoil(path);
        LogCapture quiet;
        LessonStats stats(path, 4);
        RecordingCloud cloud;
        stats.cloud = &cloud;
        EXPECT_FALSE(stats.canStore());
        EXPECT_TRUE(stats.lessonsList().empty());
        EXPECT_EQ(stats.addLesson(row(115, 90, ""), true), std::nullopt);
        EXPECT_FALSE(stats.canStore());
        c.mend(path);
        EXPECT_EQ(stats.addLesson(row(120, 90, ""), true), 4);
        EXPECT_TRUE(stats.canStore());
        EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{100, 110, 115, 120}));
        EXPECT_EQ(speedsOf(cloud.queued), (std::vector<int>{115, 120}));
        EXPECT_EQ(stats.speedDelta(), 5);
        std::filesystem::remove_all(path.parent_path());
        std::filesystem::remove_all(path.parent_path().string() + ".kept");
    }
}

// Overwrites the page of the sessions table, the file's first, as a failing disk or a cut write
// leaves it: the file still opens, and the table is found malformed at the first line.
void damageTheSessionsTable(const std::filesystem::path& path) {
    int64_t pageSize = 0;
    {
        sqlite::Database reader(path);
        ASSERT_TRUE(reader.open(sqlite::Database::Mode::ReadOnly));
        auto rs = reader.executeQuery("PRAGMA page_size");
        ASSERT_TRUE(rs && rs->next());
        pageSize = rs->longLongIntForColumnIndex(0);
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(pageSize);  // page 1 holds the schema
    const std::string garbage(size_t(pageSize), '\x5a');
    file.write(garbage.data(), std::streamsize(garbage.size()));
    ASSERT_TRUE(file.good());
}

// A file that opens but refuses every line as damaged: the lines finished meanwhile wait, as
// for a file held by another program, and go in, in order, once the learner puts the file
// right while the program runs, into the file then at its place. Each way of putting it right
// gives `kept` (a copy of the file before the damage) and what the file should list after.
TEST(LessonStats, LinesADamagedFileRefusesGoInOnceItIsPutRight) {
    using Path = std::filesystem::path;
    struct Mend {
        const char* name;
        std::function<void(const Path& file, const Path& kept, LessonStats& stats)> putRight;
        std::vector<int> listed;
    };
    const Mend mends[] = {
        {"moved aside",
         [](const Path& file, const Path&, LessonStats&) {
             std::filesystem::rename(file, file.string() + ".damaged");
         },
         {115, 117, 120}},
        {"a good copy in its place",
         [](const Path& file, const Path& kept, LessonStats&) {
             std::filesystem::copy_file(kept, file.string() + ".new");
             std::filesystem::rename(file.string() + ".new", file);
         },
         {100, 110, 115, 117, 120}},
        {"a file that is no database in its place, then a good copy",
         [](const Path& file, const Path& kept, LessonStats& stats) {
             std::filesystem::remove(file);
             std::ofstream(file, std::ios::binary) << std::string(4096, '\x5a');
             EXPECT_EQ(stats.addLesson(row(118, 90, ""), true), std::nullopt);
             EXPECT_FALSE(stats.canStore());
             std::filesystem::copy_file(kept, file.string() + ".new");
             std::filesystem::rename(file.string() + ".new", file);
         },
         {100, 110, 115, 117, 118, 120}},
    };
    for (const Mend& mend : mends) {
        SCOPED_TRACE(mend.name);
        const auto path = Folders::dataHome() / "damaged" / "statistics.db";
        const auto kept = path.parent_path().parent_path() / "damaged-kept.db";
        std::filesystem::remove_all(path.parent_path());
        std::filesystem::remove(kept);
        std::filesystem::create_directories(path.parent_path());
        {
            LogCapture quiet;
            LessonStats earlier(path, 4);
            for (int speed : {100, 110}) ASSERT_TRUE(earlier.addLesson(row(speed, 90, ""), true));
        }
        std::filesystem::copy_file(path, kept);
        damageTheSessionsTable(path);
        LogCapture quiet;
        LessonStats stats(path, 4);
        RecordingCloud cloud;
        stats.cloud = &cloud;
        EXPECT_TRUE(stats.lessonsList().empty());
        EXPECT_EQ(stats.addLesson(row(115, 90, ""), true), std::nullopt);
        EXPECT_FALSE(stats.canStore());
        EXPECT_EQ(stats.addLesson(row(117, 90, ""), true), std::nullopt);
        EXPECT_FALSE(stats.storeWaitingLessons()) << "the file is still damaged";
        mend.putRight(path, kept, stats);
        EXPECT_TRUE(stats.addLesson(row(120, 90, ""), true));
        EXPECT_TRUE(stats.canStore());
        EXPECT_TRUE(stats.storeWaitingLessons()) << "nothing waits";
        EXPECT_EQ(speedsOf(stats.lessonsList()), mend.listed);
        std::vector<int> typed;  // the lines of this run, each sent once
        for (int speed : mend.listed)
            if (speed > 110) typed.push_back(speed);
        EXPECT_EQ(speedsOf(cloud.queued), typed);
        std::filesystem::remove_all(path.parent_path());
        std::filesystem::remove(kept);
    }
}

// The rows of the file at the path, read by a connection of their own.
std::vector<int> speedsStoredAt(const std::filesystem::path& path) {
    LogCapture quiet;
    LessonStats reader(path, 4);
    return speedsOf(reader.lessonsList());
}

// A learner who finds the file damaged while the program runs (cut short by a full disk or a
// tool) and moves it aside gets the lines finished meanwhile in a new file at its place.
TEST(LessonStats, LinesOfAFileDamagedWhileTheProgramRunsGoInOnceItIsMovedAside) {
    const auto path = Folders::dataHome() / "damaged-while-running" / "statistics.db";
    std::filesystem::remove_all(path.parent_path());
    std::filesystem::create_directories(path.parent_path());
    {
        LogCapture quiet;
        LessonStats earlier(path, 4);
        // Pages enough that half the file loses some of the table.
        for (int speed = 1; speed <= 40; ++speed)
            ASSERT_TRUE(earlier.addLesson(row(speed, 90, std::string(400, 'a')), true));
    }
    LogCapture log;
    LessonStats stats(path, 4);
    RecordingCloud cloud;
    stats.cloud = &cloud;
    ASSERT_TRUE(stats.addLesson(row(100, 90, ""), true));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    EXPECT_EQ(stats.addLesson(row(110, 90, ""), true), std::nullopt) << "the damaged file";
    EXPECT_FALSE(stats.canStore());
    EXPECT_TRUE(stats.fileIsDamaged());
    std::filesystem::rename(path, path.parent_path() / "damaged.db");
    EXPECT_TRUE(stats.addLesson(row(120, 90, ""), true));
    EXPECT_TRUE(stats.canStore());
    EXPECT_TRUE(stats.storeWaitingLessons()) << "nothing waits";
    EXPECT_EQ(speedsStoredAt(path), (std::vector<int>{110, 120}));
    EXPECT_EQ(speedsOf(cloud.queued), (std::vector<int>{100, 110, 120}));
    std::filesystem::remove_all(path.parent_path());
}

// A file emptied where it is (truncate -s 0, ": > statistics.db") is the same file, with no
// table any more: no other tool rebuilt the table, and the lines are not thrown away. So it is
// when another tool had put the file in WAL mode, where SQLite would go on writing into its log
// (which the next start, finding the file empty, deletes) or refuse the line as damage; the file
// is read by a connection of its own while the program still holds it, as the next start after
// a quit without a close reads it.
TEST(LessonStats, AFileEmptiedInPlaceWhileTheProgramRunsTakesTheNextLines) {
    for (const char* mode : {"delete", "wal"}) {
        SCOPED_TRACE(std::string("journal mode ") + mode);
        const auto path = Folders::dataHome() / "emptied" / "statistics.db";
        std::filesystem::remove_all(path.parent_path());
        std::filesystem::create_directories(path.parent_path());
        {
            sqlite::Database tool(path);
            ASSERT_TRUE(tool.open());
            ASSERT_TRUE(tool.executeUpdate(std::string("pragma journal_mode=") + mode));
        }
        LogCapture log;
        LessonStats stats(path, 4);
        RecordingCloud cloud;
        stats.cloud = &cloud;
        ASSERT_TRUE(stats.addLesson(row(100, 90, ""), true));
        ASSERT_EQ(stats.lessonsList().size(), 1u);
        ASSERT_EQ(std::filesystem::exists(path.string() + "-wal"), std::string(mode) == "wal");
        std::filesystem::resize_file(path, 0);
        EXPECT_TRUE(stats.addLesson(row(110, 90, ""), true));
        EXPECT_TRUE(stats.addLesson(row(120, 90, ""), true));
        EXPECT_TRUE(stats.canStore());
        EXPECT_FALSE(stats.fileIsDamaged());
        EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{100, 110, 120}));
        EXPECT_FALSE(
            log.contains("Statistics: the ids of table sessions are not its row ids "
                         "(another tool rebuilt it): it takes no lines"));
        EXPECT_EQ(speedsStoredAt(path), (std::vector<int>{110, 120}));
        EXPECT_EQ(speedsOf(cloud.queued), (std::vector<int>{100, 110, 120}));
    }
    std::filesystem::remove_all(Folders::dataHome() / "emptied");
}

// Run by the test below in a process of its own, as the owner of the file and never as root,
// whom no file refuses.
TEST(LessonStats, DISABLED_AReadOnlyFileAsTheLearnerPutsItRight) {
    const char* given = std::getenv("WV_READ_ONLY_STATS");
    ASSERT_NE(given, nullptr);
    const std::filesystem::path path(given);
    if (::geteuid() == 0) {
        struct stat owner {};
        ASSERT_EQ(::stat(path.c_str(), &owner), 0);
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setresgid(owner.st_gid, owner.st_gid, owner.st_gid), 0);
        ASSERT_EQ(::setresuid(owner.st_uid, owner.st_uid, owner.st_uid), 0);
    }
    LogCapture quiet;
    LessonStats stats(path, 4);
    RecordingCloud cloud;
    stats.cloud = &cloud;
    EXPECT_EQ(stats.addLesson(row(115, 90, ""), true), std::nullopt);
    EXPECT_FALSE(stats.canStore());
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(stats.addLesson(row(120, 90, ""), true), 4);
    EXPECT_TRUE(stats.canStore());
    EXPECT_EQ(speedsOf(stats.lessonsList()), (std::vector<int>{100, 110, 115, 120}));
    EXPECT_EQ(speedsOf(cloud.queued), (std::vector<int>{115, 120}));
}

// A file made read-only under the learner (a backup tool that restores modes, a file left by
// a run as another user): the lines finished until it is put right are not lost.
TEST(LessonStats, AFileThatCannotBeWrittenTakesTheLinesOnceItCanBe) {
    // Outside the run's folders, which only their owner may enter.
    char made[] = "/tmp/wovanu-test-read-only-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::filesystem::path folder(made);
    const auto path = folder / "statistics.db";
    {
        LogCapture quiet;
        LessonStats earlier(path, 4);
        for (int speed : {100, 110}) ASSERT_TRUE(earlier.addLesson(row(speed, 90, ""), true));
    }
    if (::geteuid() == 0) {
        // Someone who is not root, with a folder the learner may write in.
        constexpr uid_t kNobody = 65534;
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const auto run = test::runThisProgramAgain(
        "LessonStats.DISABLED_AReadOnlyFileAsTheLearnerPutsItRight",
        "WV_READ_ONLY_STATS='" + path.string() + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    std::filesystem::remove_all(folder);
}

// Rows that arrive together are stored together: a refusal of one link, or a row that
// cannot be read back, leaves neither the table nor the list with any of them.
TEST(LessonStats, RowsStoredTogetherAreAllOrNothing) {
    std::filesystem::create_directories(Folders::dataHome());
    const auto path = Folders::dataHome() / "together.db";
    std::filesystem::remove(path);
    LessonStats stats(path, 4);
    RecordingCloud cloud;
    stats.cloud = &cloud;
    stats.db().createTable("links", "local_id integer");
    auto linkEach = [&](size_t, const LessonInfo& stored) {
        return stats.db().insert({{"local_id", stored.id}}, "links").has_value();
    };
    auto unreadable = row(100, 90, "");
    unreadable[0].second = std::string("not a time");

    struct Case {
        const char* name;
        std::vector<RowDictionary> rows;
        LessonStats::LinkStored link;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"a refused link", {row(100, 90, ""), row(110, 91, "")},
         [&](size_t index, const LessonInfo& s) { return index == 0 && linkEach(index, s); },
         false},
        {"an unreadable row", {row(100, 90, ""), unreadable}, linkEach, false},
        {"two good rows", {row(120, 92, "ab", 3), row(130, 93, "", 4)}, linkEach, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = stats.lessonsList().size();
        const auto rowsBefore = stats.db().count("sessions");
        auto result = stats.addLessonsTogether(c.rows, c.link);
        EXPECT_EQ(result.has_value(), c.stored);
        const size_t added = c.stored ? c.rows.size() : 0;
        EXPECT_EQ(stats.lessonsList().size(), before + added);
        EXPECT_EQ(stats.db().count("sessions"), rowsBefore + added);
        EXPECT_EQ(stats.db().count("links"), stats.db().count("sessions"));
    }
    ASSERT_EQ(stats.lessonsList().size(), 2u);
    EXPECT_EQ(stats.lessonsList()[0]->language, Language::de);
    EXPECT_EQ(stats.lessonsList()[1]->language, Language::es);
    EXPECT_EQ(stats.lessonsTree().langLeafs.count(Language::de), 1u);
    EXPECT_TRUE(cloud.queued.empty());  // records from elsewhere never go back up
}

}  // namespace
}  // namespace wv
