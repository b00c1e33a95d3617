/*
 * Tests WVCloudLessonPusher against the fixture's test server, for a single installation "A" whose
 * pusher writes records of kLessonRecordType into its private database. lines stores rows in one
 * transaction, and push runs pushLessons and pumps the loop until its completion reports. The
 * tests check several things: lines go up in slices of 400; each confirmed record gets a
 * "cloud_sync" link; names waiting in "cloud_pending" are reused on the next push. A failure stops
 * the remaining slices only when it is container-wide. Records already on the server count as
 * confirmed, a lesson handed in twice goes up once, pushUnlinked finds unlinked lines on both
 * sides of a kLookStep window, and a second push waits for the one running.
 */
#include <gtest/gtest.h>

#include "cloud/CloudConstants.h"
#include "cloud/LessonRecord.h"
#include "cloud/WVCloudLessonPusher.h"
#include "cloud/tests/CloudFixture.h"

namespace wv::testing {
namespace {

class LessonPusherTest : public CloudFixture {
  protected:
    // The fixture's SetUp runs first because install relies on it; the pusher is then built over
    // the installation's container and statistics.
    void SetUp() override {
        CloudFixture::SetUp();
        a_ = &install("A", "alice", false);
        pusher_ = std::make_unique<WVCloudLessonPusher>(a_->container->privateCloudDatabase(),
                                                        *a_->stats, kLessonRecordType);
    }
    // The loop gets a short run while the pusher still exists. The pusher is then destroyed before
    // the fixture tears down the installation whose statistics it refers to.
    void TearDown() override {
        pumpFor(0.05);
        pusher_.reset();
        CloudFixture::TearDown();
    }

    // Stored in one transaction: hundreds of separate commits would only time the disk.
    std::vector<LessonInfoPtr> lines(int count) {
        // The list returned holds every lesson of the installation, not just the new ones. Tests
        // that call this more than once erase the earlier prefix themselves. A count of 0 stores
        // nothing and skips the transaction.
        std::vector<RowDictionary> rows;
        for (int i = 0; i < count; ++i) rows.push_back(row(100 + i));
        if (!rows.empty()) {
            EXPECT_TRUE(a_->stats->addLessonsTogether(rows, {}));
        }
        return a_->stats->lessonsList();
    }
    std::optional<bool> push(std::vector<LessonInfoPtr> lessons) {
        // This returns nullopt if no completion came within the wait, so a comparison with true or
        // false then fails instead of hanging.
        std::optional<bool> result;
        pusher_->pushLessons(std::move(lessons), [&](bool ok) { result = ok; });
        pumpUntil([&] { return result.has_value(); }, 60);
        return result;
    }

    Installation* a_ = nullptr;
    std::unique_ptr<WVCloudLessonPusher> pusher_;
};

TEST_F(LessonPusherTest, SlicesOfFourHundredOneAfterAnotherAndEveryConfirmedRecordLinked) {
    struct Case {
        int records;
        std::vector<std::string> lines;
    };
    // The cases run one after another on the same installation. Each push hands in every lesson,
    // but only the ones not yet linked go up, so the log shows just the new slices; for example,
    // 401 gives one slice of 400 and one of 1.
    const std::vector<Case> cases = {
        {0, {}},
        {400, {"going to push 400 records"}},
        {401, {"going to push 400 records", "going to push 1 records"}},
    };
    // total adds up across the cases, 0 + 400 + 401 = 801, and the links and server records must
    // match it after each push.
    int64_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        log_.clear();
        lines(c.records);
        EXPECT_EQ(push(a_->stats->lessonsList()), true);
        EXPECT_EQ(linesStartingWith("going to push "), c.lines);
        EXPECT_EQ(pusher_->pushedRecordsNumbers, c.records);
        total += c.records;
        EXPECT_EQ(a_->stats->db().count("cloud_sync"), uint64_t(total));
        EXPECT_EQ(serverRecords(), size_t(total));
        EXPECT_EQ(a_->stats->db().count("cloud_pending"), 0u);
    }
}

TEST_F(LessonPusherTest, AFailedSliceLeavesOnlyItsOwnRecordsUnlinked) {
    // The injected LimitExceeded hits only the first request, the slice of 400. The slice holding
    // the last lesson still goes up, which gives 1 pushed record and 1 link.
    auto lessons = lines(401);
    ASSERT_FALSE(control().failNext("modify", 1, ck::ErrorCode::LimitExceeded));
    EXPECT_EQ(push(lessons), false);
    EXPECT_EQ(linesStartingWith("modifyRecordsCompletionBlock ").size(), 1u);
    EXPECT_EQ(pusher_->pushedRecordsNumbers, 1);
    EXPECT_EQ(a_->stats->db().count("cloud_sync"), 1u);
    EXPECT_TRUE(pusher_->cloudSyncDB().hasLocalId(lessons.back()->id));
    // The next push sends exactly the 400, under the names they were first sent with.
    log_.clear();
    // The 400 left unlinked kept their pending names, so resending them adds no duplicates: 400 +
    // 1 = 401 records on the server.
    EXPECT_EQ(push(lessons), true);
    EXPECT_EQ(linesStartingWith("going to push "),
              (std::vector<std::string>{"going to push 400 records"}));
    EXPECT_EQ(serverRecords(), 401u);
}

// A failure that every slice would meet ends the sending there, with one line; the slices not
// sent keep their names, so the next push sends each record once under its first name. A
// failure of one slice's request does not stop the others.
TEST_F(LessonPusherTest, AFailureOfTheWholeContainerStopsTheSlicesAfterIt) {
    struct Case {
        ck::ErrorCode code;
        bool stops;
    };
    // stops marks the codes that end the whole push after the first slice. LimitExceeded and
    // InternalError fail only their own slice.
    const std::vector<Case> cases = {
        {ck::ErrorCode::NetworkUnavailable, true}, {ck::ErrorCode::NetworkFailure, true},
        {ck::ErrorCode::ServiceUnavailable, true}, {ck::ErrorCode::NotAuthenticated, true},
        {ck::ErrorCode::QuotaExceeded, true},      {ck::ErrorCode::BadContainer, true},
        {ck::ErrorCode::LimitExceeded, false},     {ck::ErrorCode::InternalError, false},
    };
    // 801 lines make two slices of 400 and one of 1.
    const std::vector<std::string> all = {"going to push 400 records", "going to push 400 records",
                                          "going to push 1 records"};
    size_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ck::errorText(c.code)));
        // Earlier iterations' lines stay in the statistics, so they are cut from the list, leaving
        // exactly this iteration's 801.
        const auto before = a_->stats->lessonsList().size();
        lines(801);
        auto lessons = a_->stats->lessonsList();
        lessons.erase(lessons.begin(), lessons.begin() + std::ptrdiff_t(before));
        ASSERT_EQ(lessons.size(), 801u);
        log_.clear();
        ASSERT_FALSE(control().failNext("modify", 1, c.code));
        EXPECT_EQ(push(lessons), false);
        EXPECT_EQ(linesStartingWith("going to push "),
                  c.stops ? std::vector<std::string>{"going to push 400 records"} : all);
        EXPECT_EQ(linesStartingWith("modifyRecordsCompletionBlock ").size(), 1u);
        EXPECT_EQ(serverRecords(), total + (c.stops ? 0 : 401));
        // When the push stops, every one of the 801 still has a pending name, so names were given
        // before sending. Otherwise only the failed slice's 400 are left pending and the other 401
        // are on the server.
        EXPECT_EQ(a_->stats->db().count("cloud_pending"), c.stops ? 801u : 400u);
        log_.clear();
        EXPECT_EQ(push(lessons), true);
        EXPECT_EQ(linesStartingWith("going to push "),
                  c.stops ? all : std::vector<std::string>{"going to push 400 records"});
        total += 801;
        EXPECT_EQ(serverRecords(), total);
        EXPECT_EQ(a_->stats->db().count("cloud_sync"), uint64_t(total));
        EXPECT_EQ(a_->stats->db().count("cloud_pending"), 0u);
    }
}

// Records a lost reply left in the container (sent before under the same names) come back as
// "already there" and are confirmed by it: the lines name them so, and call failed only what
// did fail, so that they agree with the push's outcome.
TEST_F(LessonPusherTest, RecordsAlreadyInTheContainerAreNamedAsSuchNotAsFailures) {
    struct Case {
        const char* what;
        int there;  // of the three, the first ones already in the container
        bool lastFails;
        std::vector<std::string> said;
    };
    // there counts the records saved on the server beforehand. lastFails makes the third record's
    // own save fail. The expected lines report failed and already-present records separately.
    const std::vector<Case> cases = {
        {"all there", 3, false, {"3 of 3 records already in the container"}},
        {"some there", 2, false, {"2 of 3 records already in the container"}},
        {"some there, one failing",
         2,
         true,
         {"modifyRecordsCompletionBlock partial failure: 1 of 3 records failed; 2 already in the "
          "container"}},
        {"none there, one failing",
         0,
         true,
         {"modifyRecordsCompletionBlock partial failure: 1 of 3 records failed"}},
    };
    size_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = a_->stats->lessonsList().size();
        lines(3);
        auto lessons = a_->stats->lessonsList();
        lessons.erase(lessons.begin(), lessons.begin() + std::ptrdiff_t(before));
        ASSERT_EQ(lessons.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            // A name is unique across the cases because total grows by 3 each time, giving A to L
            // over the four cases.
            const std::string name = std::string("SENT-BEFORE-") + char('A' + total + i);
            // Giving the pending name by hand is how the test mimics an earlier send whose reply
            // was lost; the pusher must reuse it.
            ASSERT_TRUE(pusher_->pendingNames().add(lessons[i]->id, name));
            if (i < c.there) {
                ASSERT_FALSE(
                    saveOnServer(*a_, {lessonRecord(*lessons[i], kLessonRecordType, name)}));
            } else if (c.lastFails && i == 2) {
                ASSERT_FALSE(control().failRecord(name, 1, ck::ErrorCode::LimitExceeded));
            }
        }
        log_.clear();
        EXPECT_EQ(push(lessons), !c.lastFails);
        std::vector<std::string> said;
        for (const auto& line : log_.lines())
            if (line.rfind("modifyRecordsCompletionBlock ", 0) == 0 ||
                line.find("already") != std::string::npos)
                said.push_back(line);
        EXPECT_EQ(said, c.said);
        // Records already present count as pushed. When the last one fails, 2 of the 3 are
        // confirmed whether they were already there or newly sent.
        EXPECT_EQ(pusher_->pushedRecordsNumbers, c.lastFails ? 2 : 3);
        EXPECT_EQ(pusher_->lastError.has_value(), c.lastFails);
        total += 3;
        EXPECT_EQ(serverRecords(), total - (c.lastFails ? 1 : 0));
        EXPECT_EQ(a_->stats->db().count("cloud_sync"), total - (c.lastFails ? 1 : 0));
        // The retry sends only the failed record, under its kept name, which brings the server up
        // to total.
        if (c.lastFails) {
            log_.clear();
            EXPECT_EQ(push(lessons), true);
            EXPECT_EQ(serverRecords(), total);
        }
    }
}

TEST_F(LessonPusherTest, ARecordHandedInTwiceGoesUpOnce) {
    auto lessons = lines(2);
    // The third entry is the same lesson object as the first; it is sent and linked once, so 2
    // records, not 3.
    lessons.push_back(lessons[0]);
    EXPECT_EQ(push(lessons), true);
    EXPECT_EQ(pusher_->pushedRecordsNumbers, 2);
    EXPECT_EQ(serverRecords(), 2u);
    EXPECT_EQ(a_->stats->db().count("cloud_sync"), 2u);
}

// The full push finds the unlinked lines however few there are among many linked ones, each
// once and oldest first, on either side of where one step's window of lines ends.
TEST_F(LessonPusherTest, TheFullPushSendsEveryUnlinkedLineOnceAmongManyLinked) {
    // kLookStep + 1000 lines ensure the scan crosses one window's end. The five unlinked lines are
    // the first, the last, and the three around index kLookStep.
    const int count = int(WVCloudLessonPusher::kLookStep) + 1000;
    auto lessons = lines(count);
    ASSERT_EQ(lessons.size(), size_t(count));
    const std::vector<size_t> unlinked = {0, WVCloudLessonPusher::kLookStep - 1,
                                          WVCloudLessonPusher::kLookStep,
                                          WVCloudLessonPusher::kLookStep + 1, size_t(count - 1)};
    std::string kept;
    for (size_t i : unlinked) kept += (kept.empty() ? "" : ",") + std::to_string(lessons[i]->id);
    // Every other line is linked to a made-up name, unique per id, so exactly these five are
    // unlinked and must go up in a single slice of 5.
    ASSERT_TRUE(a_->stats->db().connection().executeUpdate(
        "INSERT INTO cloud_sync (local_id, CKRecordID) SELECT id, 'elsewhere-' || id FROM "
        "sessions WHERE id NOT IN (" + kept + ")"));
    std::optional<bool> result;
    pusher_->pushUnlinked([&](bool ok) { result = ok; });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    EXPECT_EQ(linesStartingWith("going to push "),
              (std::vector<std::string>{"going to push 5 records"}));
    EXPECT_EQ(pusher_->pushedRecordsNumbers, 5);
    EXPECT_EQ(serverRecords(), 5u);
    EXPECT_EQ(a_->stats->db().count("cloud_sync"), uint64_t(count));
    for (size_t i : unlinked) EXPECT_TRUE(pusher_->cloudSyncDB().hasLocalId(lessons[i]->id));
}

// A push asked for while one runs starts after it and skips what the first one linked.
TEST_F(LessonPusherTest, APushWaitsForTheOneInFlight) {
    auto lessons = lines(3);
    std::vector<std::string> order;
    // The first push is still running when the second is asked for; the second hands in only
    // lessons[2], which the first will link.
    pusher_->pushLessons(lessons, [&](bool ok) { order.push_back(ok ? "first" : "first failed"); });
    EXPECT_TRUE(pusher_->isBusy());
    // By the time the second push runs, the first has linked lessons[2]. So it sends nothing, and
    // its own count, read inside the callback, is 0.
    pusher_->pushLessons({lessons[2]}, [&](bool ok) {
        order.push_back(ok ? "second" : "second failed");
        EXPECT_EQ(pusher_->pushedRecordsNumbers, 0);
    });
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(serverRecords(), 3u);
    EXPECT_EQ(log_.count("going to push 3 records"), 1u);
    EXPECT_EQ(linesStartingWith("going to push ").size(), 1u);
    EXPECT_FALSE(pusher_->isBusy());
}

}  // namespace
}  // namespace wv::testing
