/*
 * Checks two things WVCloudLessonFetcher does with records read from the cloud, and no server is
 * needed for either. The first is recordPrecedes, the ordering used to sort fetched records. The
 * second is rowForRecord, which turns a record into the statistics row stored here, or gives a
 * reason text when it cannot. The fixture makes an empty statistics database, a container whose
 * configuration sets only its support folder, and a fetcher over that container's private database
 * and the statistics. Ordering cases build records with the record helper and read the order back
 * as names; row cases start from one complete, valid record and change one field at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cloud/WVCloudLessonFetcher.h"
#include "engine/LessonRange.h"
#include "platform/cloudkit/Container.h"
#include "platform/foundation/Folders.h"

namespace wv {
namespace {

// A fetcher over an installation without a cloud: ordering and reading need no server.
class LessonFetcherTest : public ::testing::Test {
  protected:
    // The order of steps follows what each object needs. The folder must exist before the database
    // file is made in it. The statistics and the container must exist before the fetcher, which
    // keeps a reference to the statistics and takes the container's private database.
    LessonFetcherTest() {
        auto dir = Folders::dataHome() / "fetcher";
        std::filesystem::create_directories(dir);
        // Removing the file left by an earlier run gives every test an empty statistics database;
        // remove does nothing when there is no file.
        std::filesystem::remove(dir / "statistics.db");
        stats_ = std::make_unique<LessonStats>(dir / "statistics.db", 4);
        ck::CloudConfiguration none;
        none.supportFolder = dir / "support";
        container_ = std::make_unique<ck::Container>(none);
        fetcher_ =
            std::make_unique<WVCloudLessonFetcher>(container_->privateCloudDatabase(), *stats_);
    }

    // A nullopt leaves that key out of the record entirely, so the cases can cover a missing time
    // or a missing local id as well as a bad one.
    static ck::Record record(const std::string& name, std::optional<std::string> time,
                             std::optional<int64_t> localID) {
        ck::Record r("WVLessonStats", ck::RecordID(name));
        if (time) r.setObject("localTime", *time);
        if (localID) r.setObject("localID", *localID);
        return r;
    }

    // std::sort is only well defined when the comparator is a strict weak ordering; the test
    // TheOrderIsStrictAndWeak checks that property over mixed records.
    std::vector<std::string> sortedNames(std::vector<ck::Record> records) {
        std::sort(records.begin(), records.end(),
                  [&](const auto& a, const auto& b) { return fetcher_->recordPrecedes(a, b); });
        std::vector<std::string> names;
        for (const auto& r : records) names.push_back(r.recordID().recordName());
        return names;
    }

    // Members are destroyed in reverse order, so fetcher_ goes before the container and the
    // statistics it refers to.
    std::unique_ptr<LessonStats> stats_;
    std::unique_ptr<ck::Container> container_;
    std::unique_ptr<WVCloudLessonFetcher> fetcher_;
};

TEST_F(LessonFetcherTest, RecordsSortByTimeThenLocalIdThenName) {
    struct Case {
        const char* what;
        std::vector<ck::Record> records;
        std::vector<std::string> order;
    };
    // Traces of the cases. In the first, the times alone give a (10:00:00), b, c, whatever the
    // ids. Next, x and y share a time, so y with id 4 comes before x with id 9. Next, time and id
    // are equal, so the names decide: n1 before n2. Last, "early" parses and comes first despite
    // id 99; "missing" (no time, id 0) comes before "late" (time "garbage", id 1).
    const std::vector<Case> cases = {
        {"times decide",
         {record("c", "2026-01-01 10:00:02", 1), record("a", "2026-01-01 10:00:00", 3),
          record("b", "2026-01-01 10:00:01", 2)},
         {"a", "b", "c"}},
        {"equal times: local ids",
         {record("x", "2026-01-01 10:00:00", 9), record("y", "2026-01-01 10:00:00", 4)},
         {"y", "x"}},
        {"equal times and ids: names",
         {record("n2", "2026-01-01 10:00:00", 1), record("n1", "2026-01-01 10:00:00", 1)},
         {"n1", "n2"}},
        {"times that do not parse come last, among themselves by local id",
         {record("late", "garbage", 1), record("missing", std::nullopt, 0),
          record("early", "2030-01-01 00:00:00", 99)},
         {"early", "missing", "late"}},
    };
    // The << c.what labels a failing comparison with the case it came from.
    for (const auto& c : cases) EXPECT_EQ(sortedNames(c.records), c.order) << c.what;
}

// The order is a strict weak ordering, so a sort never sees a contradiction: irreflexive,
// asymmetric and transitive over a mixed set.
TEST_F(LessonFetcherTest, TheOrderIsStrictAndWeak) {
    // The set mixes every kind the ordering must rank together: equal times with different ids,
    // the same unparsable time with two ids, and a record with neither field.
    std::vector<ck::Record> mixed = {
        record("a", "2026-01-01 10:00:00", 2),   record("b", "bad", 2),
        record("c", std::nullopt, std::nullopt), record("d", "2026-01-01 10:00:00", 1),
        record("e", "2025-12-31 23:59:59", 5),   record("f", "bad", 1)};
    // This checks every pair and all 216 triples of the six records: no record precedes itself, no
    // pair precedes both ways, and precedence carries through a chain.
    for (const auto& x : mixed) {
        EXPECT_FALSE(fetcher_->recordPrecedes(x, x));
        for (const auto& y : mixed) {
            if (fetcher_->recordPrecedes(x, y)) {
                EXPECT_FALSE(fetcher_->recordPrecedes(y, x));
            }
            for (const auto& z : mixed) {
                if (fetcher_->recordPrecedes(x, y) && fetcher_->recordPrecedes(y, z)) {
                    EXPECT_TRUE(fetcher_->recordPrecedes(x, z));
                }
            }
        }
    }
}

// The record has fifteen fields but the row has fourteen columns. localID is not carried over, and
// localTime becomes the "timestamp" column.
TEST_F(LessonFetcherTest, ARecordBecomesTheFourteenColumnsOfARow) {
    ck::Record r("WVLessonStats", ck::RecordID("R"));
    const std::vector<std::pair<std::string, ck::FieldValue>> fields = {
        {"localID", int64_t(5)},
        {"localTime", std::string("2026-02-03 04:05:06")},
        {"time", 9.5},
        {"speed", int64_t(180)},
        {"mistakes", int64_t(1)},
        {"langId", int64_t(3)},
        {"diffLvl", int64_t(6)},
        {"diffAuto", int64_t(0)},
        {"accuracy", int64_t(99)},
        {"hasDelete", int64_t(1)},
        {"hasNumbers", int64_t(0)},
        {"hasCapitals", int64_t(1)},
        {"hasPunctuation", int64_t(0)},
        {"mistakesChars", std::string("xy")},
        {"layoutIdx", int64_t(2)}};
    for (const auto& [key, value] : fields) r.setObject(key, value);
    std::string why;
    // On failure the reason text is written through the pointer; on success the row is compared
    // column by column below.
    auto row = fetcher_->rowForRecord(r, &why);
    ASSERT_TRUE(row) << why;
    const RowDictionary expected = {{"timestamp", std::string("2026-02-03 04:05:06")},
                                    {"time", 9.5},
                                    {"speed", int64_t(180)},
                                    {"mistakes", int64_t(1)},
                                    {"mistakesChars", std::string("xy")},
                                    {"langId", int64_t(3)},
                                    {"layoutIdx", int64_t(2)},
                                    {"diffLvl", int64_t(6)},
                                    {"diffAuto", int64_t(0)},
                                    {"accuracy", int64_t(99)},
                                    {"hasDelete", int64_t(1)},
                                    {"hasNumbers", int64_t(0)},
                                    {"hasCapitals", int64_t(1)},
                                    {"hasPunctuation", int64_t(0)}};
    EXPECT_EQ(*row, expected);

    // Each bad case changes a copy of the valid record r in one key only, so the reason it reports
    // can only come from that key.
    struct Bad {
        std::string key;
        std::optional<ck::FieldValue> value;  // none: the key is missing
        std::string why;
    };
    // The reason texts follow fixed forms: "no" for a missing key, the found type for a wrong
    // type, and "no time", "no language", "out of range", "no UTF-8" or "too long" for a bad
    // value. Each bound pairs with an edge case below. For example, diffLvl 7 fails while 0
    // passes, layoutIdx 3 fails while 0 passes, and accuracy 101 fails while 100 passes.
    const std::vector<Bad> bad = {
        {"accuracy", std::nullopt, "no \"accuracy\""},
        {"speed", 180.0, "\"speed\" is double"},
        {"time", int64_t(9), "\"time\" is int64"},
        {"mistakesChars", int64_t(0), "\"mistakesChars\" is int64"},
        {"localTime", std::string("2026-02-30 04:05:06x"), "\"localTime\" is no time"},
        {"langId", int64_t(10), "\"langId\" is no language"},
        {"langId", int64_t(-1), "\"langId\" is no language"},
        // Values no typing screen produces.
        {"time", std::nan(""), "\"time\" is out of range"},
        {"time", HUGE_VAL, "\"time\" is out of range"},
        {"time", 1e300, "\"time\" is out of range"},
        {"time", -1.0, "\"time\" is out of range"},
        {"speed", std::numeric_limits<int64_t>::max(), "\"speed\" is out of range"},
        {"speed", int64_t(-1), "\"speed\" is out of range"},
        {"speed", int64_t(std::numeric_limits<int32_t>::max()), "\"speed\" is out of range"},
        {"speed", int64_t(kFastestLine) + 1, "\"speed\" is out of range"},
        {"accuracy", int64_t(100000), "\"accuracy\" is out of range"},
        {"accuracy", int64_t(101), "\"accuracy\" is out of range"},
        {"mistakes", int64_t(-5), "\"mistakes\" is out of range"},
        {"mistakes", int64_t(std::numeric_limits<int32_t>::max()), "\"mistakes\" is out of range"},
        {"mistakes", int64_t(kMostTypos) + 1, "\"mistakes\" is out of range"},
        {"diffLvl", int64_t(99), "\"diffLvl\" is out of range"},
        {"diffLvl", int64_t(7), "\"diffLvl\" is out of range"},
        {"layoutIdx", int64_t(1) << 40, "\"layoutIdx\" is out of range"},
        {"layoutIdx", int64_t(3), "\"layoutIdx\" is out of range"},  // German has three
        {"layoutIdx", int64_t(-1), "\"layoutIdx\" is out of range"},
        {"diffAuto", int64_t(2), "\"diffAuto\" is out of range"},
        {"hasPunctuation", int64_t(-1), "\"hasPunctuation\" is out of range"},
        // Text no typing screen produces: bytes that are no UTF-8, which the server refuses
        // and with them every push of this installation once stored here, and a typo text
        // many times longer than a line.
        {"mistakesChars", std::string("\xC3\xFF"), "\"mistakesChars\" is no UTF-8"},
        {"mistakesChars", std::string("ab\xFF"), "\"mistakesChars\" is no UTF-8"},
        {"mistakesChars", std::string("\xE2\x82"), "\"mistakesChars\" is no UTF-8"},
        {"mistakesChars", std::string("\xED\xA0\x80z"), "\"mistakesChars\" is no UTF-8"},
        {"mistakesChars", std::string("\xC0\xAF"), "\"mistakesChars\" is no UTF-8"},
        {"mistakesChars", std::string("\xF4\x90\x80\x80"), "\"mistakesChars\" is no UTF-8"},
        {"mistakesChars", std::string(kLongestTypoText + 1, 'x'), "\"mistakesChars\" is too long"},
        {"mistakesChars", std::string(5 << 20, 'x'), "\"mistakesChars\" is too long"},
        {"localTime", std::string("2026-02-03 04:05:06\xFF"), "\"localTime\" is no time"},
        {"localTime", "2026-02-03 04:05:06" + std::string(5 << 20, ' '),
         "\"localTime\" is no time"},
    };
    // Setting replaces the key's value and a nullopt removes the key. The reason must match the
    // case's text exactly, not just be non-empty.
    for (const auto& b : bad) {
        ck::Record broken = r;
        if (b.value)
            broken.setObject(b.key, *b.value);
        else
            broken.removeObject(b.key);
        std::string reason;
        EXPECT_FALSE(fetcher_->rowForRecord(broken, &reason)) << b.key;
        EXPECT_EQ(reason, b.why);
    }
    // The edges of what a typing screen produces still read.
    const std::vector<std::pair<std::string, ck::FieldValue>> edges = {
        {"time", 0.0},
        {"speed", int64_t(kFastestLine)},
        {"mistakes", int64_t(kMostTypos)},
        {"accuracy", int64_t(100)},
        {"accuracy", int64_t(0)},
        {"diffLvl", int64_t(0)},
        {"layoutIdx", int64_t(0)},
        {"mistakesChars", std::string(kLongestTypoText, 'x')},
        {"mistakesChars", std::string("\xC3\xA9\xC3\x9F\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD")},
        {"mistakesChars", std::string()},
    };
    // The bounds are inclusive. time 0, accuracy 0 and 100, speed kFastestLine, mistakes
    // kMostTypos and a typo text of exactly kLongestTypoText bytes all still read, as do an empty
    // typo text and valid multi-byte UTF-8.
    for (const auto& [key, value] : edges) {
        ck::Record edge = r;
        edge.setObject(key, value);
        std::string reason;
        EXPECT_TRUE(fetcher_->rowForRecord(edge, &reason)) << key << ": " << reason;
    }
}

// A time in other digits is a readable time, yet kept here as it stood it would be sent on
// from here in digits the other installations' locales do not write: it is kept as every
// installation writes a line's time.
TEST_F(LessonFetcherTest, ARecordsTimeIsKeptInTheFormALinesTimeIsWrittenIn) {
    // Each case pairs a localTime text with the only timestamp the row may hold. Every text is the
    // same instant, and every expected output uses the ASCII digits of the first case.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-01-01 00:00:00", "2026-01-01 00:00:00"},
        {"٢٠٢٦-01-01 00:00:00", "2026-01-01 00:00:00"},
        {"２０２６-01-01 00:00:00", "2026-01-01 00:00:00"},
        {"۲۰۲۶-۰۱-۰۱ ۰۰:۰۰:۰۰", "2026-01-01 00:00:00"},
    };
    for (const auto& [text, written] : cases) {
        SCOPED_TRACE(text);
        ck::Record r("WVLessonStats", ck::RecordID("R"));
        const std::vector<std::pair<std::string, ck::FieldValue>> fields = {
            {"localID", int64_t(5)},
            {"localTime", std::string(text)},
            {"time", 9.5},
            {"speed", int64_t(180)},
            {"mistakes", int64_t(0)},
            {"langId", int64_t(0)},
            {"diffLvl", int64_t(1)},
            {"diffAuto", int64_t(0)},
            {"accuracy", int64_t(100)},
            {"hasDelete", int64_t(0)},
            {"hasNumbers", int64_t(0)},
            {"hasCapitals", int64_t(0)},
            {"hasPunctuation", int64_t(0)},
            {"mistakesChars", std::string()},
            {"layoutIdx", int64_t(0)}};
        for (const auto& [key, value] : fields) r.setObject(key, value);
        std::string why;
        const auto row = fetcher_->rowForRecord(r, &why);
        ASSERT_TRUE(row) << why;
        std::vector<std::string> timestamps;
        // Collecting every "timestamp" column, rather than looking up one, also fails the case if
        // the row had none or more than one.
        for (const auto& [column, value] : *row)
            if (column == "timestamp") timestamps.push_back(std::get<std::string>(value));
        EXPECT_EQ(timestamps, std::vector<std::string>{written});
    }
}

}  // namespace
}  // namespace wv
