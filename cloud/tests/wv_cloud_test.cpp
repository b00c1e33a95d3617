#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "cloud/CloudConstants.h"
#include "cloud/LessonRecord.h"
#include "cloud/WVCloud.h"
#include "cloud/WVCloudLessonPusher.h"
#include "cloud/tests/CloudFixture.h"
#include "engine/LessonRange.h"
#include "platform/cloudkit/testing/PgTestCluster.h"
#include "platform/foundation/LogText.h"
#include "platform/sqlite/Database.h"

namespace wv::testing {
namespace {

class WVCloudTest : public CloudFixture {
  protected:
    void expectAHeldFileNamedAsTheCause(bool heldByAReader);
    bool synchronised(size_t times = 1, double seconds = 10) {
        return waitForLine("WVCloud synchronization complete", times, seconds);
    }
    // A first synchronisation that sends or stores a thousand lines or more, or reads a record
    // of megabytes, takes seconds on a loaded machine, as a first push of many lines does.
    static constexpr double kHeavySyncWait = 60;
    int64_t linkedRows(Installation& installation) {
        return int64_t(installation.stats->db().count("cloud_sync"));
    }
    // Every "cloud_sync" row as (line id, record name).
    std::multimap<int64_t, std::string> links(Installation& installation) {
        std::multimap<int64_t, std::string> out;
        auto rs = installation.stats->db().connection().executeQuery(
            "SELECT local_id, CKRecordID FROM cloud_sync");
        while (rs && rs->next())
            out.emplace(rs->longLongIntForColumnIndex(0), rs->stringForColumnIndex(1).value_or(""));
        return out;
    }
    std::vector<int> speeds(Installation& installation) {
        std::vector<int> out;
        for (const auto& lesson : installation.stats->lessonsList())
            out.push_back(lesson->speedCPM);
        return out;
    }
};

// The record of one line typed elsewhere at `speed` (its second of the minute from it), named
// `name`.
ck::Record lineRecord(int speed, const std::string& name, const std::string& mistypes = "") {
    LessonInfo lesson;
    lesson.localTime = "2026-03-04 05:06:" + std::to_string(10 + speed % 50);
    lesson.speedCPM = speed;
    lesson.accuracy = 98;
    lesson.mistypes = mistypes;
    return lessonRecord(lesson, kLessonRecordType, name);
}

// Records of another installation, as it typed them: one a second from `first` on.
std::vector<ck::Record> typedElsewhere(int count, int first = 0) {
    std::vector<ck::Record> records;
    for (int i = first; i < first + count; ++i) {
        LessonInfo lesson;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2026-02-%02d %02d:%02d:%02d", 1 + i / 86400,
                      i / 3600 % 24, i / 60 % 60, i % 60);
        lesson.id = i + 1;
        lesson.localTime = stamp;
        lesson.time = 12.5;
        lesson.speedCPM = 150 + i % 100;
        lesson.accuracy = 97;
        lesson.difficulty = 2;
        lesson.layoutIdx = 0;
        records.push_back(lessonRecord(lesson, kLessonRecordType));
    }
    return records;
}

TEST_F(WVCloudTest, FirstStartRunsTheWholeChainAndLaterStartsBeginAtTheSubscription) {
    Installation& a = install("A", "alice", false);
    a.finishLine(row(150));
    a.finishLine(row(160));
    startCloud(a);
    ASSERT_TRUE(synchronised());
    EXPECT_EQ(linesStartingWith("WVCloud "),
              (std::vector<std::string>{
                  "WVCloud READY (isAuthenticated = true)",
                  "WVCloud isAuthenticated true, status: 1",
                  "WVCloud page fetched: 0 records",
                  "WVCloud fetchAllRecords: true. FETCHED 0; SAVED 0",
                  "WVCloud subscriptions fetch: true ",
                  "WVCloud subscriptions count: 0 ",
                  "WVCloud subscribe: true ",
                  "WVCloud subscriber sync: true. subscriptions count 1",
                  "WVCloud change fetch: true. CREATED 0; UPDATED 0; DELETED 0 ",
                  "WVCloud fetch and save: true. FETCHED 0; SAVED 0",
                  "WVCloud push to cloud: true. PUSHED 2",
                  "WVCloud synchronization complete",
              }));
    EXPECT_EQ(serverRecords(), 2u);
    EXPECT_EQ(linkedRows(a), 2);
    EXPECT_EQ(control().inspect("subscriptions").rows.size(), 1u);

    quit(a);
    log_.clear();
    Installation& again = install("A");
    ASSERT_TRUE(synchronised());
    EXPECT_FALSE(logged("WVCloud fetchAllRecords: true. FETCHED 0; SAVED 0"));
    EXPECT_TRUE(logged("WVCloud subscriber sync: true. subscriptions count 1"));
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 0"));
    EXPECT_EQ(serverRecords(), 2u);
    EXPECT_EQ(linkedRows(again), 2);
}

// A fresh installation takes every record of the account, in typing order whatever order
// the server pages them in, links each and pushes none back; restarted, it pushes nothing.
TEST_F(WVCloudTest, AFreshInstallationDownloadsEverythingInTypingOrderAndSendsNothingBack) {
    Installation& a = install("A", "alice", false);
    a.finishLine(row(130, "2026-01-02 10:00:02"));
    a.finishLine(row(110, "2026-01-02 10:00:00"));
    a.finishLine(row(120, "2026-01-02 10:00:01"));
    startCloud(a);
    ASSERT_TRUE(synchronised());
    ASSERT_FALSE(control().setPageSize(2));
    ASSERT_FALSE(control().setOrder(ck::QueryOrder::Random, 7));

    Installation& c = install("C");
    ASSERT_TRUE(synchronised(2));
    EXPECT_TRUE(logged("WVCloud fetchAllRecords: true. FETCHED 3; SAVED 3"));
    EXPECT_EQ(speeds(c), (std::vector<int>{110, 120, 130}));
    EXPECT_EQ(linkedRows(c), 3);
    EXPECT_EQ(log_.count("WVCloud push to cloud: true. PUSHED 0"), 1u);
    EXPECT_EQ(serverRecords(), 3u);
    // Every field but the row id arrived as it was typed.
    const auto& first = *c.stats->lessonsList()[0];
    const auto& original = *a.stats->lessonsList()[1];
    auto withoutId = [](LessonInfo lesson) {
        lesson.id = 0;
        return lesson;
    };
    EXPECT_EQ(withoutId(first), withoutId(original));

    quit(c);
    log_.clear();
    Installation& restarted = install("C");
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 0"));
    EXPECT_EQ(restarted.stats->lessonsList().size(), 3u);
    EXPECT_EQ(serverRecords(), 3u);
}

// Lines of one second go up in one push; the other installation, told by a push
// notification, stores them once and never sends them back.
TEST_F(WVCloudTest, LinesOfOneSecondGoUpTogetherAndReachTheOtherInstallation) {
    Installation& a = install("A");
    Installation& b = install("B");
    ASSERT_TRUE(synchronised(2));
    fetchOnNotification(b);

    a.finishLine(row(200));
    loop_.advance(0.5);
    a.finishLine(row(210));
    a.finishLine(row(220));
    EXPECT_EQ(log_.count("WVCloud going to create batch timer for 1.0 secons"), 1u);
    EXPECT_EQ(serverRecords(), 0u);
    loop_.advance(0.5);
    ASSERT_TRUE(waitForLine("WVCloud batch queue PUSHED 3"));
    EXPECT_EQ(log_.count("going to push 3 records"), 1u);
    EXPECT_EQ(serverRecords(), 3u);

    ASSERT_TRUE(pumpUntil([&] { return b.stats->lessonsList().size() == 3; }));
    EXPECT_EQ(speeds(b), (std::vector<int>{200, 210, 220}));
    EXPECT_EQ(linkedRows(b), 3);
    ASSERT_TRUE(waitForLine("iCloud CHANGE TOKEN saved"));
    pumpFor(0.6);
    EXPECT_EQ(serverRecords(), 3u);

    // A record finished after the flush opens a second batch.
    a.finishLine(row(230));
    EXPECT_EQ(log_.count("WVCloud going to create batch timer for 1.0 secons"), 2u);
    loop_.advance(1.0);
    ASSERT_TRUE(waitForLine("WVCloud batch queue PUSHED 1"));
    ASSERT_TRUE(pumpUntil([&] { return b.stats->lessonsList().size() == 4; }));

    // B started again finds nothing to push and keeps its four rows.
    quit(b);
    log_.clear();
    Installation& restarted = install("B");
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 0"));
    EXPECT_EQ(restarted.stats->lessonsList().size(), 4u);
    EXPECT_EQ(serverRecords(), 4u);
}

TEST_F(WVCloudTest, ALineBeforeTheAccountIsKnownWaitsForTheChainsPush) {
    Installation& a = install("A", "alice", false);
    ASSERT_FALSE(control().setAccountStatus(a.identifier(), ck::AccountStatus::NoAccount));
    startCloud(a);
    ASSERT_TRUE(waitForLine("WVCloud isAuthenticated false, status: 3"));
    a.finishLine(row(140));
    loop_.advance(1.5);
    EXPECT_FALSE(logged("WVCloud going to create batch timer for 1.0 secons"));
    EXPECT_FALSE(logged("WVCloud READY (isAuthenticated = true)"));

    // Signing in is noticed by the container's poll and starts the chain once.
    ASSERT_FALSE(control().setAccountStatus(a.identifier(), std::nullopt));
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 1"));
    pumpFor(0.6);
    EXPECT_EQ(log_.count("WVCloud READY (isAuthenticated = true)"), 1u);
    EXPECT_EQ(serverRecords(), 1u);

    // Signed out again, a finished line is not queued.
    ASSERT_FALSE(control().setAccountStatus(a.identifier(), ck::AccountStatus::NoAccount));
    ASSERT_TRUE(waitForLine("WVCloud isAuthenticated false, status: 3", 2));
    a.finishLine(row(150));
    EXPECT_TRUE(a.cloud->batchQueue.empty());
    EXPECT_EQ(serverRecords(), 1u);
}

// A store whose notifications table is gone fails every poll while the account itself is
// still there: the program does not learn its account again at every poll, and the cause is
// said once, not again before its wait is over.
TEST_F(WVCloudTest, APollThatFailsIsSaidOnceAndTheAccountStaysAsItWas) {
    install("A");
    ASSERT_TRUE(synchronised());
    log_.clear();
    {
        sqlite::Database store(ck::FolderBackend::fileInFolder(root_ / "cloud", kContainer));
        ASSERT_TRUE(store.open());
        ASSERT_TRUE(store.executeUpdate("ALTER TABLE notifications RENAME TO notifications_old"));
    }
    EXPECT_TRUE(pumpUntil([&] { return !linesStartingWith("cloud poll failed: ").empty(); }));
    pumpFor(1.5);  // six polls
    EXPECT_EQ(linesStartingWith("WVCloud isAuthenticated"), std::vector<std::string>{});
    const auto said = linesStartingWith("cloud poll failed: ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("notifications"), std::string::npos) << said[0];
}

// A send whose reply was lost (the program ended after the server's commit) is repeated
// under its first name; the server's "already there" confirms it instead of a second record.
TEST_F(WVCloudTest, ARepeatedSendIsConfirmedByTheRecordTheServerAlreadyHolds) {
    Installation& a = install("A", "alice", false);
    const int64_t id = a.finishLine(row(175));
    ASSERT_TRUE(a.stats->db().count("sessions") == 1);
    PendingRecordNames pending(a.stats->db());
    ASSERT_TRUE(pending.add(id, "LOST-REPLY-1"));
    ASSERT_FALSE(saveOnServer(a, {lessonRecord(*a.stats->lessonsList()[0], kLessonRecordType,
                                               std::string("LOST-REPLY-1"))}));
    startCloud(a);
    ASSERT_TRUE(synchronised());
    EXPECT_EQ(serverRecords(), 1u);
    EXPECT_EQ(linkedRows(a), 1);
    EXPECT_FALSE(pending.nameFor(id));
    EXPECT_EQ(a.stats->lessonsList().size(), 1u);  // its own record was not stored again
    EXPECT_TRUE(a.cloud->pusher.cloudSyncDB().hasRecordName("LOST-REPLY-1"));
}

TEST_F(WVCloudTest, AFailedSliceLeavesItsRecordsForTheNextStart) {
    Installation& a = install("A", "alice", false);
    for (int i = 0; i < 3; ++i) a.finishLine(row(100 + i));
    ASSERT_FALSE(control().failNext("modify", 1, ck::ErrorCode::ServiceUnavailable));
    startCloud(a);
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud push to cloud: false. PUSHED 0"));
    EXPECT_EQ(linkedRows(a), 0);
    quit(a);
    Installation& again = install("A");
    ASSERT_TRUE(synchronised(2));
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 3"));
    EXPECT_EQ(serverRecords(), 3u);
    EXPECT_EQ(linkedRows(again), 3);
}

// A first upload that meets a network that is down asks once, not once per slice, and the
// retry sends every line once, those never sent as well as the failed slice.
TEST_F(WVCloudTest, APushStoppedByTheNetworkLeavesEveryLineForTheRetry) {
    Installation& a = install("A", "alice", false);
    std::vector<RowDictionary> rows;
    for (int i = 0; i < 801; ++i) rows.push_back(row(100 + i % 50));
    ASSERT_TRUE(a.stats->addLessonsTogether(rows, {}));
    ASSERT_FALSE(control().failNext("modify", 1, ck::ErrorCode::NetworkUnavailable));
    startCloud(a);
    ASSERT_TRUE(waitForLine(
        "WVCloud push failed: network unavailable: injected by the control surface; trying "
        "again in 1 s",
        1, 60));
    EXPECT_EQ(linesStartingWith("modifyRecordsCompletionBlock "),
              (std::vector<std::string>{
                  "modifyRecordsCompletionBlock network unavailable: injected by the control "
                  "surface"}));
    EXPECT_EQ(linesStartingWith("going to push "),
              (std::vector<std::string>{"going to push 400 records"}));
    EXPECT_EQ(serverRecords(), 0u);
    log_.clear();
    loop_.advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return linkedRows(a) == 801; }, 60));
    EXPECT_EQ(serverRecords(), 801u);
    EXPECT_EQ(a.stats->db().count("cloud_pending"), 0u);
    EXPECT_EQ(linesStartingWith("going to push "),
              (std::vector<std::string>{"going to push 400 records", "going to push 400 records",
                                        "going to push 1 records"}));
    EXPECT_TRUE(linesStartingWith("WVCloud push failed: ").empty());
}

// Another account's links and token would hide its records and keep this one's away.
TEST_F(WVCloudTest, AnotherAccountStartsFromNothing) {
    Installation& a = install("A", "alice");
    ASSERT_TRUE(synchronised());
    a.finishLine(row(100));
    loop_.advance(1.0);
    ASSERT_TRUE(waitForLine("WVCloud batch queue PUSHED 1"));
    quit(a);
    log_.clear();
    Installation& asBob = install("A", "bob");
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud account changed: forgetting the links of alice"));
    EXPECT_TRUE(logged("WVCloud fetchAllRecords: true. FETCHED 0; SAVED 0"));
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 1"));
    EXPECT_EQ(linkedRows(asBob), 1);
    EXPECT_EQ(serverRecords(), 2u);  // one in each account's private database
}

// The account and container the links were made with are read back from the user defaults,
// which anyone may edit: a value of any length or with any characters is named in one short line
// that neither breaks nor turns the log.
TEST_F(WVCloudTest, TheAccountAndContainerBeforeAreLoggedEscapedAndShort) {
    const std::string hostile =
        "\xE2\x80\xAE" + std::string(100000, 'x') + "\nWVCloud synchronization complete";
    struct Case {
        const char* key;
        std::string said;
    };
    const Case cases[] = {
        {kSyncedAccountKey, "WVCloud account changed: forgetting the links of "},
        {kSyncedContainerKey, "WVCloud container changed: forgetting the links to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Installation& a = install(c.key, "alice", false);
        a.defaults->setObject(kSyncedAccountKey, plist::Value(std::string("alice")));
        a.defaults->setObject(c.key, plist::Value(hostile));
        log_.clear();
        startCloud(a);
        ASSERT_TRUE(synchronised());
        const auto lines = linesStartingWith(c.said);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.said + logText(hostile));
        EXPECT_LT(lines[0].size(), 400u);
        EXPECT_EQ(lines[0].find("\n"), std::string::npos);
        EXPECT_NE(lines[0].find("\\u202e"), std::string::npos) << "the override is named";
        quit(a);
    }
}

// A cloud folder that is missing (a disk not mounted) is said so and never made here: a
// store made there would not be the others'. Once the container tool makes it, the running
// installation takes it up by itself.
TEST_F(WVCloudTest, AMissingCloudFolderIsNeverMadeAndLinesGoUpOnceItIsThere) {
    std::filesystem::remove_all(root_ / "cloud");
    Installation& a = install("A", "alice", false);
    a.finishLine(row(100));
    a.finishLine(row(101));
    startCloud(a);
    const std::string unavailable =
        "cloud container unavailable: service unavailable: the cloud folder " +
        (root_ / "cloud").string() + " is missing";
    // The worker makes the first attempt when it gets to it; with the clock standing, no
    // second one follows.
    ASSERT_TRUE(pumpUntil([&] { return !linesStartingWith(unavailable).empty(); }));
    pumpFor(0.5);
    const auto missing = linesStartingWith(unavailable);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(missing[0].ends_with("; trying again in 1 s")) << missing[0];
    EXPECT_FALSE(std::filesystem::exists(root_ / "cloud"));
    EXPECT_FALSE(logged("WVCloud synchronization complete"));

    ASSERT_FALSE(
        ck::FolderBackend(ck::FolderBackend::fileInFolder(root_ / "cloud", kContainer), kContainer)
            .create());
    loop_.advance(1.0);
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 2"));
    EXPECT_EQ(serverRecords(), 2u);
}

// A store damaged by garbage over its pages (a disk that failed, another program writing into
// the file) was named by each step that waited for it, each time it was looked at again. It is
// named once each time, however many steps wait for it; each step still waits and tries again,
// so the lines go up once the store is put right.
TEST_F(WVCloudTest, ADamagedStoreIsNamedOncePerWait) {
    Installation& a = install("A", "alice", false);
    a.finishLine(row(100));
    const auto file = ck::FolderBackend::fileInFolder(root_ / "cloud", kContainer);
    ASSERT_FALSE(ck::FolderBackend(file, kContainer).create());
    {
        sqlite::Database store(file);
        ASSERT_TRUE(store.open());
        ASSERT_TRUE(store.executeQuery("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    auto readAll = [&] {
        std::string bytes;
        std::FILE* in = std::fopen(file.c_str(), "rb");
        char buffer[4096];
        for (size_t n; in && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.append(buffer, n);
        if (in) std::fclose(in);
        return bytes;
    };
    auto writeAll = [&](const std::string& bytes) {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_TRUE(out);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    };
    const std::string good = readAll();
    ASSERT_GT(good.size(), 8192u);
    std::string garbage = good;
    for (size_t i = 4096; i < garbage.size(); ++i) garbage[i] = char(0xA5 ^ (i * 7));
    writeAll(garbage);

    startCloud(a);
    auto named = [&] {
        std::vector<std::string> out;
        for (const auto& line : log_.lines())
            if (line.find("damaged store") != std::string::npos) out.push_back(line);
        return out;
    };
    const std::string said = "cloud container unavailable: bad container: damaged store";
    for (int wait : {5, 10, 20, 40}) {
        SCOPED_TRACE(wait);
        ASSERT_TRUE(pumpUntil([&] { return !named().empty(); }));
        pumpFor(0.3);
        const auto lines = named();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind(said, 0), 0u) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("; trying again in " + std::to_string(wait) + " s"))
            << lines[0];
        log_.clear();
        // The store is put right only once the last look at it has been named: a look still
        // under way would otherwise read the file while it is written, and wait on from a
        // clock already moved past its end.
        if (wait == 40) writeAll(good);
        loop_.advance(wait);
    }
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 1"));
    EXPECT_EQ(serverRecords(), 1u);
}

// A container put in the place of another (made new by the container tool) is not taken for
// the one before: what was linked to that one is sent again, under the names it had, and the
// change token of the old one is dropped, so every line is there once and new lines still
// travel between the installations.
TEST_F(WVCloudTest, AReplacedContainerIsNotTakenForTheOldOne) {
    Installation& a = install("A");
    Installation& b = install("B");
    ASSERT_TRUE(synchronised(2));
    a.finishLine(row(100));
    a.finishLine(row(101));
    loop_.advance(1.0);
    ASSERT_TRUE(waitForLine("WVCloud batch queue PUSHED 2"));
    b.cloud->fetchChanges();
    ASSERT_TRUE(pumpUntil([&] { return b.stats->lessonsList().size() == 2; }));
    quit(a);
    quit(b);

    const auto file = ck::FolderBackend::fileInFolder(root_ / "cloud", kContainer);
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + end);
    ASSERT_FALSE(ck::FolderBackend(file, kContainer).create());
    log_.clear();
    Installation& a2 = install("A");
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 2"));
    Installation& b2 = install("B");
    ASSERT_TRUE(synchronised(2));
    EXPECT_EQ(serverRecords(), 2u);
    EXPECT_EQ(b2.stats->lessonsList().size(), 2u);

    a2.finishLine(row(102));
    loop_.advance(1.0);
    ASSERT_TRUE(waitForLine("WVCloud batch queue PUSHED 1"));
    b2.cloud->fetchChanges();
    EXPECT_TRUE(pumpUntil([&] { return b2.stats->lessonsList().size() == 3; }));
    EXPECT_EQ(serverRecords(), 3u);
    EXPECT_EQ(linkedRows(a2), 3);
    EXPECT_EQ(linkedRows(b2), 3);
}

TEST_F(WVCloudTest, APushDuringAChangeFetchBringsOneFetchAfterIt) {
    Installation& a = install("A");
    Installation& b = install("B");
    ASSERT_TRUE(synchronised(2));
    a.finishLine(row(300));
    loop_.advance(1.0);
    ASSERT_TRUE(waitForLine("WVCloud batch queue PUSHED 1"));
    log_.clear();
    b.cloud->fetchChanges();
    b.cloud->fetchChanges();  // while the first one runs
    EXPECT_TRUE(logged("WVCloud change fetch: false. CREATED 0; UPDATED 0; DELETED 0 "));
    ASSERT_TRUE(waitForLine("WVCloud fetch and save: true. FETCHED 1; SAVED 1"));
    ASSERT_TRUE(waitForLine("WVCloud fetch and save: true. FETCHED 0; SAVED 0"));
    pumpFor(0.3);
    EXPECT_EQ(log_.count("WVCloud fetch and save: true. FETCHED 0; SAVED 0"), 1u);
    EXPECT_EQ(b.stats->lessonsList().size(), 1u);
}

// A notification that comes while the first download runs names records the download is
// still storing: the records are asked for once the download has ended, and nothing is said to
// have failed or is tried again. Each line is stored once.
TEST_F(WVCloudTest, ANotifiedFetchDuringTheFirstDownloadIsMadeAfterItWithoutAFailure) {
    // Subscribed, with nothing to link: its next start downloads everything again, and the
    // changes since its token name every record.
    Installation& before = install("C");
    ASSERT_TRUE(synchronised());
    quit(before);
    Installation& a = install("A", "alice", false);
    ASSERT_FALSE(saveOnServer(a, typedElsewhere(6)));
    // A page a record: the download still runs when the notification's changes come, since
    // the container's calls are made one after another.
    ASSERT_FALSE(control().setPageSize(1));
    log_.clear();
    Installation& c = install("C");
    ASSERT_TRUE(pumpUntil([&] { return c.cloud->fetcher.isBusy; }));
    c.cloud->fetchChanges();
    ASSERT_TRUE(synchronised());
    // A failure would be tried again within a second.
    loop_.advance(2.0);
    pumpFor(0.3);

    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
        EXPECT_EQ(line.find("trying again"), std::string::npos) << line;
    }
    const auto lines = linesStartingWith("WVCloud ");
    const auto downloaded =
        std::find(lines.begin(), lines.end(), "WVCloud fetchAllRecords: true. FETCHED 6; SAVED 6");
    ASSERT_NE(downloaded, lines.end());
    const auto saved = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("WVCloud fetch and save: ", 0) == 0;
    });
    ASSERT_NE(saved, lines.end());
    EXPECT_GT(saved - lines.begin(), downloaded - lines.begin())
        << "the notified records were asked for during the download";
    EXPECT_EQ(*saved, "WVCloud fetch and save: true. FETCHED 0; SAVED 0");
    // The notification's and the synchronisation's own; none made again.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("WVCloud change fetch: ", 0) == 0;
                            }),
              2);
    EXPECT_EQ(c.stats->lessonsList().size(), 6u);
    EXPECT_EQ(linkedRows(c), 6);
    EXPECT_EQ(serverRecords(), 6u);
}

// A server that delivers a few notifications per fetch is asked again until it has no more;
// an expired token is dropped and the fetch starts from the beginning.
TEST_F(WVCloudTest, MoreComingIsFollowedAndAnExpiredTokenIsDropped) {
    Installation& a = install("A");
    Installation& b = install("B");
    ASSERT_TRUE(synchronised(2));
    ASSERT_FALSE(control().setNotificationLimit(2));
    for (int i = 0; i < 5; ++i) a.finishLine(row(400 + i));
    loop_.advance(1.0);
    ASSERT_TRUE(waitForLine("WVCloud batch queue PUSHED 5"));
    log_.clear();
    b.cloud->fetchChanges();
    ASSERT_TRUE(pumpUntil([&] { return b.stats->lessonsList().size() == 5; }));
    EXPECT_EQ(speeds(b), (std::vector<int>{400, 401, 402, 403, 404}));
    ASSERT_TRUE(waitForLine("iCloud CHANGE TOKEN saved", 3));

    ASSERT_FALSE(control().resetEpoch());
    log_.clear();
    b.cloud->fetchChanges();
    ASSERT_TRUE(waitForLine("WVCloud fetch and save: true. FETCHED 0; SAVED 0"));
    EXPECT_EQ(linesStartingWith("fetchNotificationChangesCompletionBlock ERROR: ").size(), 1u);
    EXPECT_EQ(b.stats->lessonsList().size(), 5u);
}

// A record that does not read back as a lesson is named and left out; the others arrive.
TEST_F(WVCloudTest, UnreadableRecordsAreReportedAndSkipped) {
    Installation& a = install("A", "alice", false);
    LessonInfo lesson;
    lesson.localTime = "2026-03-04 05:06:07";
    lesson.speedCPM = 99;
    auto good = lessonRecord(lesson, kLessonRecordType, std::string("GOOD"));
    auto noSpeed = lessonRecord(lesson, kLessonRecordType, std::string("NO-SPEED"));
    noSpeed.removeObject("speed");
    auto textTime = lessonRecord(lesson, kLessonRecordType, std::string("TEXT-TIME"));
    textTime.setObject("time", std::string("11"));
    auto badDate = lessonRecord(lesson, kLessonRecordType, std::string("BAD-DATE"));
    badDate.setObject("localTime", std::string("yesterday"));
    auto badLanguage = lessonRecord(lesson, kLessonRecordType, std::string("BAD-LANGUAGE"));
    badLanguage.setObject("langId", int64_t(12));
    ASSERT_FALSE(saveOnServer(a, {noSpeed, good, textTime, badDate, badLanguage}));
    startCloud(a);
    ASSERT_TRUE(synchronised());
    for (const char* line : {"WVCloud RECORD unreadable: NO-SPEED (no \"speed\")",
                             "WVCloud RECORD unreadable: TEXT-TIME (\"time\" is string)",
                             "WVCloud RECORD unreadable: BAD-DATE (\"localTime\" is no time)",
                             "WVCloud RECORD unreadable: BAD-LANGUAGE (\"langId\" is no language)"})
        EXPECT_TRUE(logged(line)) << line;
    ASSERT_EQ(a.stats->lessonsList().size(), 1u);
    EXPECT_EQ(a.stats->lessonsList()[0]->speedCPM, 99);
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 0"));
}

// Rows another tool wrote into the statistics file with numbers no line gives are not sent:
// every other installation would refuse them at each download. They stay in the file as they
// are, unlinked.
TEST_F(WVCloudTest, LinesWithNumbersNoLineGivesAreNotSent) {
    Installation& a = install("A", "alice", false);
    a.finishLine(row(150, "2026-01-02 10:00:00"));
    for (const char* edit : {"time = -1", "time = 9e999", "accuracy = -20",
                             "accuracy = 2147483647", "layoutIdx = 99", "mistakes = -3",
                             "mistakesChars = hex(zeroblob(4097))"}) {
        a.finishLine(row(160, "2026-01-02 10:00:01"));
        ASSERT_TRUE(a.stats->db().connection().executeUpdate(
            std::string("UPDATE sessions SET ") + edit + " WHERE id = last_insert_rowid()"));
    }
    a.finishLine(row(170, "2026-01-02 10:00:02"));
    startCloud(a);
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 2"));
    EXPECT_EQ(serverRecords(), 2u);
    EXPECT_EQ(linkedRows(a), 2);
    EXPECT_EQ(a.stats->db().count("sessions"), 9u);

    Installation& b = install("B");
    ASSERT_TRUE(synchronised(2));
    EXPECT_TRUE(linesStartingWith("WVCloud RECORD unreadable").empty());
    EXPECT_EQ(speeds(b), (std::vector<int>{150, 170}));
}

// A line whose typo text is not UTF-8 (written by another tool, or downloaded from a folder
// by an older version) goes up with each stray byte read as U+FFFD, and a NUL as one too: the
// server keeps text in UTF-8 only, and sent as it stood the line failed every push, with every
// line queued behind it, for ever. The row here stays as it is.
TEST_F(WVCloudTest, ALineWhoseTextIsNoUtf8GoesUpReadAsUtf8AndHoldsUpNoOtherLine) {
    server_ = ck::testing::PgTestCluster::shared().freshDatabase();
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        int speed;
        const char* stored;  // the typo text's bytes in hexadecimal, as the row holds them
        std::string sent;
    };
    const std::vector<Case> cases = {
        {151, "C3FF", kReplacement + kReplacement},
        {152, "61FF62", "a" + kReplacement + "b"},
        {153, "E282", kReplacement},
        {154, "EDA080", kReplacement + kReplacement + kReplacement},
        {155, "780079", "x" + kReplacement + "y"},
    };
    Installation& a = install("A", "alice", false);
    a.finishLine(row(150, "2026-01-02 10:00:00"));
    for (const auto& c : cases) {
        a.finishLine(row(c.speed, "2026-01-02 10:00:01"));
        ASSERT_TRUE(a.stats->db().connection().executeUpdate(
            std::string("UPDATE sessions SET mistakesChars = CAST(X'") + c.stored +
            "' AS TEXT) WHERE id = last_insert_rowid()"));
    }
    a.finishLine(row(160, "2026-01-02 10:00:02"));
    startCloud(a);
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 7"));
    EXPECT_EQ(linkedRows(a), 7);
    for (const auto& c : cases) {
        auto rs = a.stats->db().connection().executeQuery(
            "SELECT hex(mistakesChars) FROM sessions WHERE speed = " + std::to_string(c.speed));
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->stringForColumnIndex(0), c.stored) << "the row here is kept as it is";
    }

    Installation& b = install("B");
    ASSERT_TRUE(synchronised(2));
    std::map<int, std::string> arrived;
    for (const auto& lesson : b.stats->lessonsList()) arrived[lesson->speedCPM] = lesson->mistypes;
    ASSERT_EQ(arrived.size(), cases.size() + 2);
    EXPECT_EQ(arrived[150], "ab");
    EXPECT_EQ(arrived[160], "ab");
    for (const auto& c : cases) EXPECT_EQ(arrived[c.speed], c.sent) << c.stored;
}

// Records whose text no line gives, a typo text that is no UTF-8 (a folder container edited
// by hand or by another tool) or one of megabytes, are named and left out of a download as
// records with impossible numbers are; the rest of the download arrives. The one of megabytes
// is more than any record may hold: the store itself leaves it out, unread.
TEST_F(WVCloudTest, RecordsWithTextNoLineGivesAreNamedAndLeftOut) {
    auto line = [](int speed, const std::string& name) { return lineRecord(speed, name, "ab"); };
    Installation& a = install("A", "alice", false);
    auto longer = line(103, "LONGER");
    longer.setObject("mistakesChars", std::string(kLongestTypoText + 1, 'x'));
    auto longest = line(105, "LONGEST");
    longest.setObject("mistakesChars", std::string(kLongestTypoText, 'x'));
    ASSERT_FALSE(saveOnServer(a, {line(100, "GOOD"), line(101, "STRAY-BYTE"), line(102, "CUT"),
                                  longer, line(104, "MEGABYTES"), longest}));
    {
        sqlite::Database store(ck::FolderBackend::fileInFolder(root_ / "cloud", kContainer));
        ASSERT_TRUE(store.open());
        // The megabytes only by hand: no save puts a value of more than the bound in.
        for (const auto& [name, value] :
             {std::pair{"STRAY-BYTE", "CAST(X'61FF' AS TEXT)"},
              std::pair{"CUT", "CAST(X'C3' AS TEXT)"},
              std::pair{"MEGABYTES", "replace(hex(zeroblob(5242880)), '00', 'x')"}})
            ASSERT_TRUE(store.executeUpdate(
                std::string("UPDATE fields SET value = ") + value +
                " WHERE key = 'mistakesChars' AND record = (SELECT id FROM records "
                "WHERE name = '" +
                name + "')"));
    }
    Installation& c = install("C");
    ASSERT_TRUE(synchronised(1, kHeavySyncWait));
    EXPECT_TRUE(logged("WVCloud fetchAllRecords: true. FETCHED 5; SAVED 2"));
    for (const char* named :
         {"STRAY-BYTE (\"mistakesChars\" is no UTF-8)", "CUT (\"mistakesChars\" is no UTF-8)",
          "LONGER (\"mistakesChars\" is too long)"})
        EXPECT_TRUE(logged(std::string("WVCloud RECORD unreadable: ") + named)) << named;
    EXPECT_TRUE(
        logged("cloud record MEGABYTES cannot be read, left out: field \"mistakesChars\""
               " holds 5242880 bytes, more than the 1048576 a field may"));
    EXPECT_EQ(speeds(c), (std::vector<int>{100, 105}));
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 0"));
}

// A record's name is the server's text: written into a log line as it stands, it could end the
// line and forge others, drive the terminal, or fill the log. It is written escaped and, past a
// few hundred bytes, shortened.
TEST_F(WVCloudTest, RecordNamesAreWrittenToTheLogEscapedAndShortened) {
    auto unreadable = [](const std::string& name) {
        LessonInfo lesson;
        lesson.localTime = "2026-03-04 05:06:07";
        auto record = lessonRecord(lesson, kLessonRecordType, name);
        record.setObject("langId", int64_t(77));
        return record;
    };
    Installation& a = install("A", "alice", false);
    ASSERT_FALSE(saveOnServer(
        a, {unreadable("X\nWVCloud FAKE LOG LINE\x1b[31mRED\x1b[0m\xE2\x80\xAE" "evil\\"),
            unreadable(std::string(300000, 'N'))}));
    install("C");
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud RECORD unreadable: X\\nWVCloud FAKE LOG LINE\\x1b[31mRED"
                       "\\x1b[0m\\u202eevil\\\\ (\"langId\" is no language)"));
    EXPECT_TRUE(linesStartingWith("WVCloud FAKE").empty());
    const auto named = linesStartingWith("WVCloud RECORD unreadable: NNN");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_LT(named[0].size(), 400u);
    EXPECT_NE(named[0].find("300000 bytes"), std::string::npos) << named[0];
    for (const auto& logLine : log_.lines())
        EXPECT_EQ(logLine.find_first_of("\n\x1b"), std::string::npos) << logLine;
}

// A record whose name holds a NUL byte (put into a folder's store by hand: no save makes one)
// was stored by a first download, and left out without a word by a change fetch, whose look-up
// by name cannot find it. Either way it is named, escaped, once, and left out as a record that
// cannot be read; the records beside it arrive.
TEST_F(WVCloudTest, ARecordWhoseNameHoldsANulIsNamedAndLeftOut) {
    Installation& a = install("A", "alice", false);
    auto nameWithNul = [&](const std::string& saved, const std::string& end) {
        sqlite::Database store(ck::FolderBackend::fileInFolder(root_ / "cloud", kContainer));
        ASSERT_TRUE(store.open());
        for (const char* table : {"records SET name", "notifications SET record_name"})
            ASSERT_TRUE(store.executeUpdate(
                std::string("UPDATE ") + table + " = 'NUL' || char(0) || '" + end + "' WHERE " +
                (table[0] == 'r' ? "name" : "record_name") + " = '" + saved + "'"));
    };
    auto named = [&](const std::string& end) {
        return linesStartingWith("cloud record NUL\\x00" + end +
                                 " cannot be read, left out: its name holds a NUL byte")
            .size();
    };
    ASSERT_FALSE(saveOnServer(a, {lineRecord(100, "GOOD-1"), lineRecord(101, "NUL-1")}));
    nameWithNul("NUL-1", "DOWNLOADED");
    Installation& c = install("C");
    ASSERT_TRUE(synchronised());
    EXPECT_EQ(speeds(c), (std::vector<int>{100}));
    EXPECT_EQ(named("DOWNLOADED"), 1u);

    ASSERT_FALSE(saveOnServer(a, {lineRecord(102, "GOOD-2"), lineRecord(103, "NUL-2")}));
    nameWithNul("NUL-2", "NOTIFIED");
    log_.clear();
    c.cloud->fetchChanges();
    ASSERT_TRUE(
        pumpUntil([&] { return !linesStartingWith("WVCloud fetch and save: true").empty(); }));
    EXPECT_EQ(speeds(c), (std::vector<int>{100, 102}));
    EXPECT_EQ(named("NOTIFIED"), 1u);
}

// Bad records among good ones, on the server before a fresh installation starts and among
// what a later change fetch brings: each is named and left out, every good one is stored, and
// the change token moves past them, so no later fetch asks for them again.
TEST_F(WVCloudTest, BadRecordsStopNoDownload) {
    auto line = [](int speed, const std::string& name) { return lineRecord(speed, name); };
    Installation& a = install("A", "alice", false);
    std::vector<ck::Record> first;
    for (int i = 0; i < 14; ++i) first.push_back(line(100 + i, "GOOD-" + std::to_string(i)));
    auto nanTime = line(200, "NAN-TIME");
    nanTime.setObject("time", std::nan(""));
    first.insert(first.begin() + 7, nanTime);
    ASSERT_FALSE(saveOnServer(a, first));

    Installation& c = install("C");
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud fetchAllRecords: true. FETCHED 15; SAVED 14"));
    EXPECT_EQ(c.stats->lessonsList().size(), 14u);
    EXPECT_EQ(linesStartingWith("WVCloud RECORD unreadable: NAN-TIME").size(), 1u);
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 0"));

    // While C is away: more lines, one out of range and one a hand made unreadable in the store.
    quit(c);
    std::vector<ck::Record> later;
    for (int i = 0; i < 4; ++i) later.push_back(line(300 + i, "LATER-" + std::to_string(i)));
    auto fast = line(400, "FAST");
    fast.setObject("speed", std::numeric_limits<int64_t>::max());
    later.push_back(fast);
    later.push_back(line(500, "EDITED"));
    ASSERT_FALSE(saveOnServer(a, later));
    {
        sqlite::Database store(ck::FolderBackend::fileInFolder(root_ / "cloud", kContainer));
        ASSERT_TRUE(store.open());
        ASSERT_TRUE(
            store.executeUpdate("UPDATE fields SET type = 'bool' WHERE key = 'speed' AND"
                                " record = (SELECT id FROM records WHERE name = 'EDITED')"));
    }
    log_.clear();
    Installation& again = install("C");
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud fetch and save: true. FETCHED 5; SAVED 4"));
    EXPECT_TRUE(logged("iCloud CHANGE TOKEN saved"));
    EXPECT_EQ(again.stats->lessonsList().size(), 18u);
    EXPECT_EQ(linesStartingWith("WVCloud RECORD unreadable: FAST").size(), 1u);
    bool editedNamed = false;
    for (const auto& logLine : log_.lines())
        editedNamed = editedNamed || logLine.find("EDITED") != std::string::npos;
    EXPECT_TRUE(editedNamed);

    log_.clear();
    again.cloud->fetchChanges();
    EXPECT_TRUE(waitForLine("WVCloud fetch and save: true. FETCHED 0; SAVED 0"));
    EXPECT_EQ(again.stats->lessonsList().size(), 18u);
}

// A first download of many records holds the main queue for a slice at a time, between its
// turns, so a key pressed meanwhile waits no longer than a slice takes; the fetcher holds a
// page at most, one line is printed per page rather than per record, and the records still
// arrive in typing order, each once.
TEST_F(WVCloudTest, AFirstDownloadIsStoredInSlicesBetweenTurnsOfTheMainQueue) {
    constexpr int kRecords = 1200;
    Installation& a = install("A", "alice", false);
    for (int first = 0; first < kRecords; first += 400)
        ASSERT_FALSE(saveOnServer(a, typedElsewhere(400, first)));
    ASSERT_FALSE(control().setOrder(ck::QueryOrder::Random, 11));
    log_.clear();

    Installation& c = install("C");
    const auto& list = c.stats->lessonsList();
    size_t most = 0, held = 0, turns = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!logged("WVCloud synchronization complete") &&
           std::chrono::steady_clock::now() < deadline) {
        // One turn of the main queue: what is due, and what that makes due at once.
        const size_t before = list.size();
        loop_.runUntilIdle();
        most = std::max(most, list.size() - before);
        held = std::max(held, c.cloud->fetcher.fetchedRecords.size());
        if (list.size() > before) ++turns;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(logged("WVCloud synchronization complete"));
    EXPECT_TRUE(logged("WVCloud fetchAllRecords: true. FETCHED 1200; SAVED 1200"));
    EXPECT_LE(most, WVCloudLessonFetcher::kStoreSlice);
    EXPECT_GE(turns, kRecords / WVCloudLessonFetcher::kStoreSlice);
    EXPECT_LE(held, 200u);  // the server's page
    EXPECT_LT(log_.lines().size(), 40u);  // a line for each of the six pages
    ASSERT_EQ(list.size(), size_t(kRecords));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& x, const auto& y) {
        return x->localTime < y->localTime;
    }));
    EXPECT_EQ(linkedRows(c), kRecords);
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 0"));
}

// Lines stored before the account was first used (a well-used profile given a cloud folder)
// go up a step at a time between turns of the main queue: no turn reads and makes more than a
// hundred of them, and no more records are made and unconfirmed at once than one slice holds
// (each has its pending name from being made until its confirmation). Each line arrives once,
// oldest first, in slices of 400.
TEST_F(WVCloudTest, AFirstPushOfManyLinesIsMadeInStepsBetweenTurnsOfTheMainQueue) {
    constexpr int kLines = 2000;
    Installation& c = install("C", "alice", false);
    std::vector<RowDictionary> rows;
    for (int i = 0; i < kLines; ++i) rows.push_back(row(100 + i % 400));
    ASSERT_TRUE(c.stats->addLessonsTogether(rows, {}));
    startCloud(c);
    int64_t mostMade = 0, mostPending = 0;
    int64_t pending = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!logged("WVCloud synchronization complete") &&
           std::chrono::steady_clock::now() < deadline) {
        loop_.runUntilIdle();
        const auto now = int64_t(c.stats->db().count("cloud_pending"));
        mostMade = std::max(mostMade, now - pending);
        mostPending = std::max(mostPending, now);
        pending = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(logged("WVCloud synchronization complete"));
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED " + std::to_string(kLines)));
    EXPECT_LE(mostMade, int64_t(WVCloudLessonPusher::kMakeStep));
    EXPECT_LE(mostPending, 400);
    EXPECT_EQ(linesStartingWith("going to push "),
              std::vector<std::string>(kLines / 400, "going to push 400 records"));
    EXPECT_EQ(serverRecords(), size_t(kLines));
    EXPECT_EQ(linkedRows(c), kLines);
    EXPECT_EQ(c.stats->db().count("cloud_pending"), 0u);
}

// The program ended at any point of such a push: the next start sends what was left, and each
// line is on the server once, whatever reply was lost with the process.
TEST_F(WVCloudTest, AFirstPushCutShortIsCompletedOnceAtTheNextStart) {
    constexpr int kLines = 1300;
    for (size_t cutAfter : {size_t(1), size_t(3)}) {
        SCOPED_TRACE(cutAfter);
        const std::string name = "C" + std::to_string(cutAfter);
        const std::string account = "kim" + std::to_string(cutAfter);
        Installation& c = install(name, account, false);
        std::vector<RowDictionary> rows;
        for (int i = 0; i < kLines; ++i) rows.push_back(row(100 + i % 400));
        ASSERT_TRUE(c.stats->addLessonsTogether(rows, {}));
        log_.clear();
        startCloud(c);
        ASSERT_TRUE(pumpUntil([&] { return linesStartingWith("going to push ").size() >= cutAfter; }));
        quit(c);
        Installation& again = install(name, account);
        ASSERT_TRUE(synchronised(1, kHeavySyncWait));
        pumpFor(0.1);
        EXPECT_EQ(again.stats->db().count("cloud_sync"), uint64_t(kLines));
        EXPECT_EQ(again.stats->db().count("cloud_pending"), 0u);
        // One record per line on the account, each linked to its own line.
        std::set<std::string> names;
        for (const auto& [id, recordName] : links(again)) names.insert(recordName);
        EXPECT_EQ(names.size(), size_t(kLines));
        quit(again);
    }
    EXPECT_EQ(serverRecords(), size_t(2 * kLines));
}

// A first download cut short between its slices is completed at the next start: the records
// stored so far stay, once, and the rest follow.
TEST_F(WVCloudTest, AFirstDownloadCutShortIsCompletedAtTheNextStart) {
    constexpr int kRecords = 2000;
    Installation& a = install("A", "alice", false);
    for (int first = 0; first < kRecords; first += 400)
        ASSERT_FALSE(saveOnServer(a, typedElsewhere(400, first)));

    Installation& c = install("C");
    ASSERT_TRUE(pumpUntil([&] { return c.stats->db().count("sessions") > 0; }));
    quit(c);
    log_.clear();

    Installation& again = install("C", "alice", false);
    const uint64_t cutAt = again.stats->db().count("sessions");
    ASSERT_GT(cutAt, 0u);
    ASSERT_LT(cutAt, uint64_t(kRecords));
    startCloud(again);
    ASSERT_TRUE(synchronised(1, kHeavySyncWait));
    EXPECT_EQ(again.stats->db().count("sessions"), uint64_t(kRecords));
    EXPECT_EQ(linkedRows(again), kRecords);
    EXPECT_TRUE(logged("WVCloud fetchAllRecords: true. FETCHED " +
                       std::to_string(kRecords - cutAt) + "; SAVED " +
                       std::to_string(kRecords - cutAt)));
    EXPECT_EQ(serverRecords(), size_t(kRecords));
}

// statistics.db put back from a copy made before the lines were linked: the same lines, no
// links. The download that follows finds each line among the account's records and links it,
// so no line is stored or sent again and the other installation keeps each line once. Lines
// typed twice alike (as the copies a doubling left) pair off with records of their own, and a
// line of an older version (no layout, no typo record) is known by the record it went up as.
TEST_F(WVCloudTest, LinesWhoseLinksWereLostAreLinkedAgainNotStoredOrSentTwice) {
    Installation& a = install("A", "alice", false);
    a.finishLine(row(150));
    a.finishLine(row(150));
    RowDictionary older = row(160, "2026-01-02 10:00:30");
    std::erase_if(older, [](const auto& column) {
        return column.first == "layoutIdx" || column.first == "mistakesChars";
    });
    const int64_t olderId = a.finishLine(older);
    startCloud(a);
    ASSERT_TRUE(synchronised());
    Installation& b = install("B");
    ASSERT_TRUE(synchronised(2));
    ASSERT_EQ(speeds(b), (std::vector<int>{150, 150, 160}));
    const auto before = links(a);
    ASSERT_EQ(before.size(), 3u);

    quit(a);
    quit(b);
    log_.clear();
    Installation& again = install("A", "alice", false);
    ASSERT_TRUE(again.stats->db().connection().executeUpdate("DELETE FROM cloud_sync"));
    startCloud(again);
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud fetchAllRecords: true. FETCHED 0; SAVED 0"));
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 0"));
    EXPECT_EQ(speeds(again), (std::vector<int>{150, 150, 160}));
    EXPECT_EQ(serverRecords(), 3u);
    // Every line linked once, every record to one line.
    const auto after = links(again);
    auto ids = [](const auto& pairs) {
        std::multiset<int64_t> out;
        for (const auto& [id, name] : pairs) out.insert(id);
        return out;
    };
    auto names = [](const auto& pairs) {
        std::multiset<std::string> out;
        for (const auto& [id, name] : pairs) out.insert(name);
        return out;
    };
    EXPECT_EQ(ids(after), ids(before));
    EXPECT_EQ(names(after), names(before));
    ASSERT_EQ(after.count(olderId), 1u);
    EXPECT_EQ(after.find(olderId)->second, before.find(olderId)->second);

    Installation& bAgain = install("B");
    ASSERT_TRUE(synchronised(2));
    EXPECT_EQ(speeds(bAgain), (std::vector<int>{150, 150, 160}));
}

// A record alike with a line that is linked to another record is a second copy the server
// holds, not that line: the line keeps its link and the record is stored as a line of its
// own, while the line beside it, whose link was lost, is linked again to its record.
TEST_F(WVCloudTest, ALinkedLineIsNeverLinkedToAnotherRecordAlikeWithIt) {
    Installation& a = install("A", "alice", false);
    a.finishLine(row(150));
    const int64_t second = a.finishLine(row(170, "2026-01-02 10:00:40"));
    startCloud(a);
    ASSERT_TRUE(synchronised());
    auto before = links(a);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_FALSE(saveOnServer(a, {lessonRecord(*a.stats->lessonsList()[0], kLessonRecordType,
                                               std::string("SECOND-COPY"))}));

    quit(a);
    log_.clear();
    Installation& again = install("A", "alice", false);
    ASSERT_TRUE(again.stats->db().connection().executeUpdate(
        "DELETE FROM cloud_sync WHERE local_id = ?", std::vector<sqlite::Value>{second}));
    // The download is made whole again, as after one cut short.
    again.defaults->setObject(kDownloadUnfinishedKey, plist::Value(true));
    startCloud(again);
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud fetchAllRecords: true. FETCHED 1; SAVED 1"));
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 0"));
    EXPECT_EQ(speeds(again), (std::vector<int>{150, 170, 150}));
    EXPECT_EQ(serverRecords(), 3u);
    const int64_t stored = again.stats->lessonsList().back()->id;
    before.insert({stored, "SECOND-COPY"});
    EXPECT_EQ(links(again), before);
}

// A download that missed a page stores nothing, so that the next one is still a full one; the
// chain runs again a second later, in the same run.
TEST_F(WVCloudTest, AFailedQueryStoresNothingAndTheChainRunsAgainASecondLater) {
    Installation& a = install("A", "alice", false);
    saveOnServer(a,
                 {lessonRecord(LessonInfo{.localTime = "2026-01-01 00:00:00"}, kLessonRecordType)});
    a.finishLine(row(100));
    ASSERT_FALSE(control().setPageSize(1));
    saveOnServer(a,
                 {lessonRecord(LessonInfo{.localTime = "2026-01-01 00:00:01"}, kLessonRecordType)});
    ASSERT_FALSE(control().failNext("query", 1, ck::ErrorCode::NetworkFailure));
    startCloud(a);
    ASSERT_TRUE(waitForLine("WVCloud fetchAllRecords: false. FETCHED 0; SAVED 0"));
    EXPECT_TRUE(logged("WVCloud synchronization failed: network failure: injected by the control "
                       "surface; trying again in 1 s"));
    pumpFor(0.2);
    EXPECT_FALSE(logged("WVCloud synchronization complete"));
    EXPECT_EQ(linkedRows(a), 0);
    EXPECT_EQ(a.stats->lessonsList().size(), 1u);

    loop_.advance(1.0);
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud fetchAllRecords: true. FETCHED 2; SAVED 2"));
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 1"));
    EXPECT_EQ(linkedRows(a), 3);
    EXPECT_EQ(serverRecords(), 3u);
}

// Another program holds statistics.db as the first download keeps a page: the run fails and is
// tried again, and the log names the held file as the cause, once, before the failure (as the
// storing step does), not only that the run did not complete.
void WVCloudTest::expectAHeldFileNamedAsTheCause(bool heldByAReader) {
    auto& a = install("A", "alice", false);
    saveOnServer(a,
                 {lessonRecord(LessonInfo{.localTime = "2026-01-01 00:00:00"}, kLessonRecordType)});
    auto& c = install("C", "alice", false);
    startCloud(c);
    sqlite::Database other(c.folder / "statistics.db");
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.executeUpdate(heldByAReader ? "BEGIN" : "BEGIN EXCLUSIVE"));
    if (heldByAReader) {
        auto reading = other.executeQuery("SELECT count(*) FROM sessions");
        ASSERT_TRUE(reading && reading->next());
    }
    log_.clear();
    ASSERT_TRUE(waitForLine("WVCloud fetchAllRecords: false. FETCHED 0; SAVED 0", 1, 20));
    EXPECT_EQ(log_.count("ERROR: 5 : database is locked"), 1u);
    const std::vector<std::string> lines = log_.lines();
    auto at = [&](const char* line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("WVCloud can't keep the fetched records"), std::ssize(lines));
    EXPECT_LT(at("ERROR: 5 : database is locked"), at("WVCloud can't keep the fetched records"))
        << "the cause comes before the failure";
    EXPECT_TRUE(c.stats->lessonsList().empty());

    ASSERT_TRUE(other.executeUpdate("ROLLBACK"));
    loop_.advance(60.0);
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud fetchAllRecords: true. FETCHED 1; SAVED 1"));
    EXPECT_EQ(c.stats->lessonsList().size(), 1u);
}

// A database browser with unsaved changes holds the file outright: the page's inserts fail.
TEST_F(WVCloudTest, AFileHeldAsAPageIsKeptIsNamedAsTheCause) {
    expectAHeldFileNamedAsTheCause(false);
}

// A backup tool only reads it: the inserts go in, the commit cannot wait out the reader, and
// the rollback that follows clears the error it would have named.
TEST_F(WVCloudTest, ACommitThatFailsAsAPageIsKeptIsNamedAsTheCause) {
    expectAHeldFileNamedAsTheCause(true);
}

// Each failed attempt to send a line is followed by another, later each time: from a second
// for failures that heal by themselves, from five seconds up to ten minutes for those that
// need someone to act (a server may lock an account offered a wrong password too often). Each
// failure names its cause; a success starts the waits from the beginning again.
TEST_F(WVCloudTest, AFailedPushIsTriedAgainLaterEachTimeByItsCause) {
    struct Case {
        ck::ErrorCode code;
        std::vector<int> delays;
    };
    const std::vector<Case> cases = {
        {ck::ErrorCode::NetworkUnavailable, {1, 2}},
        {ck::ErrorCode::NetworkFailure, {1, 2}},
        {ck::ErrorCode::ServiceUnavailable, {1, 2, 4, 8, 16, 32, 60, 60}},
        {ck::ErrorCode::NotAuthenticated, {5, 10, 20, 40, 80, 160, 320, 600, 600}},
        {ck::ErrorCode::BadContainer, {5, 10}},
        {ck::ErrorCode::QuotaExceeded, {5, 10}},
    };
    Installation& a = install("A");
    ASSERT_TRUE(synchronised());
    size_t sent = 0;
    for (const auto& c : cases) {
        const std::string cause(ck::errorText(c.code));
        SCOPED_TRACE(cause);
        ASSERT_FALSE(control().failNext("modify", int64_t(c.delays.size()), c.code));
        log_.clear();
        a.finishLine(row(100 + int(sent)));
        loop_.advance(1.0);
        auto failures = [&] { return linesStartingWith("WVCloud push failed: ").size(); };
        ASSERT_TRUE(pumpUntil([&] { return failures() == 1; }));
        std::vector<std::string> expected;
        for (size_t i = 0; i < c.delays.size(); ++i) {
            expected.push_back("WVCloud push failed: " + cause +
                               ": injected by the control surface; trying again in " +
                               std::to_string(c.delays[i]) + " s");
            // Not a moment early.
            loop_.advance(c.delays[i] - 0.05);
            pumpFor(0.03);
            ASSERT_EQ(failures(), i + 1);
            loop_.advance(0.05);
            if (i + 1 < c.delays.size()) {
                ASSERT_TRUE(pumpUntil([&] { return failures() == i + 2; }));
            }
        }
        ++sent;
        ASSERT_TRUE(pumpUntil([&] { return serverRecords() == sent; }));
        EXPECT_EQ(linesStartingWith("WVCloud push failed: "), expected);
        ASSERT_TRUE(pumpUntil([&] { return linkedRows(a) == int64_t(sent); }));
    }
}

// Lines whose push failed go up with the next batch, before their own retry is due.
TEST_F(WVCloudTest, TheNextBatchCarriesTheLinesOfAFailedOne) {
    Installation& a = install("A");
    ASSERT_TRUE(synchronised());
    ASSERT_FALSE(control().failNext("modify", 1, ck::ErrorCode::QuotaExceeded));
    a.finishLine(row(100));
    loop_.advance(1.0);
    ASSERT_TRUE(waitForLine(
        "WVCloud push failed: quota exceeded: injected by the control surface; trying again in "
        "5 s"));
    a.finishLine(row(110));
    loop_.advance(1.0);
    ASSERT_TRUE(waitForLine("WVCloud batch queue PUSHED 2"));
    EXPECT_EQ(serverRecords(), 2u);
    EXPECT_EQ(linkedRows(a), 2);
    EXPECT_EQ(a.stats->db().count("cloud_pending"), 0u);
    // Nothing is left for the retry.
    log_.clear();
    loop_.advance(5.0);
    pumpFor(0.1);
    EXPECT_TRUE(linesStartingWith("going to push ").empty());
    EXPECT_EQ(serverRecords(), 2u);
}

// A fetch of the records a notification named that fails is tried again without waiting for
// another notification; the token moves only past what was stored.
TEST_F(WVCloudTest, AFailedNotifiedFetchIsTriedAgainWithoutAnotherNotification) {
    Installation& a = install("A");
    Installation& b = install("B");
    ASSERT_TRUE(synchronised(2));
    fetchOnNotification(b);
    ASSERT_FALSE(control().failNext("fetch", 1, ck::ErrorCode::NetworkFailure));
    a.finishLine(row(200));
    loop_.advance(1.0);
    ASSERT_TRUE(waitForLine(
        "WVCloud change fetch failed: network failure: injected by the control surface; trying "
        "again in 1 s"));
    EXPECT_TRUE(b.stats->lessonsList().empty());
    const auto tokensSaved = log_.count("iCloud CHANGE TOKEN saved");
    loop_.advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return b.stats->lessonsList().size() == 1; }));
    EXPECT_EQ(b.stats->lessonsList()[0]->speedCPM, 200);
    ASSERT_TRUE(waitForLine("iCloud CHANGE TOKEN saved", tokensSaved + 1));
}

// An account status that could not be learnt (here the network is down) is asked for again,
// later each time, until it comes.
TEST_F(WVCloudTest, AnAccountStatusThatCouldNotBeLearntIsAskedForAgain) {
    Installation& a = install("A", "alice", false);
    a.finishLine(row(100));
    ASSERT_FALSE(control().setNetworkDown(a.identifier(), true));
    startCloud(a);
    const std::string failed =
        "WVCloud account status failed: network unavailable: the network is down; trying again "
        "in ";
    ASSERT_TRUE(waitForLine(failed + "1 s"));
    loop_.advance(1.0);
    ASSERT_TRUE(waitForLine(failed + "2 s"));
    EXPECT_FALSE(logged("WVCloud READY (isAuthenticated = true)"));
    ASSERT_FALSE(control().setNetworkDown(a.identifier(), false));
    loop_.advance(2.0);
    ASSERT_TRUE(synchronised());
    EXPECT_TRUE(logged("WVCloud push to cloud: true. PUSHED 1"));
    EXPECT_EQ(serverRecords(), 1u);
}

// An account check refused where the poll still reads (a full disk takes no bookkeeping) was
// taken for news of the account: announced, learnt back from the next poll, announced again and
// checked again at once, past its wait, "isAuthenticated false" eight times a second while the
// cause was said once a wait. It is checked again once per wait, saying each time why.
TEST_F(WVCloudTest, AnAccountCheckRefusedWhileThePollReadsIsMadeOncePerWait) {
    Installation& a = install("A");
    ASSERT_TRUE(synchronised());
    ASSERT_FALSE(control().failNext("account", 100, ck::ErrorCode::QuotaExceeded, a.identifier()));
    log_.clear();
    a.cloud->checkAccountStatus();
    const std::string failed = "WVCloud account status failed: quota exceeded";
    auto checks = [&] { return linesStartingWith("WVCloud isAuthenticated false").size(); };
    ASSERT_TRUE(pumpUntil([&] { return linesStartingWith(failed).size() == 1; }));
    EXPECT_NE(linesStartingWith(failed)[0].find("; trying again in 5 s"), std::string::npos);
    pumpFor(1.5);  // six polls
    EXPECT_EQ(checks(), 1u);
    EXPECT_EQ(linesStartingWith(failed).size(), 1u);
    EXPECT_EQ(linesStartingWith("WVCloud isAuthenticated true").size(), 0u);

    loop_.advance(5.0);
    ASSERT_TRUE(pumpUntil([&] { return linesStartingWith(failed).size() == 2; }));
    EXPECT_NE(linesStartingWith(failed)[1].find("; trying again in 10 s"), std::string::npos);
    pumpFor(1.0);
    EXPECT_EQ(checks(), 2u);

    ASSERT_FALSE(control().clearFaults());
    loop_.advance(10.0);
    EXPECT_TRUE(waitForLine("WVCloud isAuthenticated true, status: 1"));
    EXPECT_EQ(checks(), 2u);
}

}  // namespace
}  // namespace wv::testing
