// What every backend must do, run against each one the tests know (see BackendMakers).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "platform/cloudkit/ContainerControl.h"
#include "platform/cloudkit/SqlBackend.h"
#include "platform/cloudkit/tests/BackendMakers.h"
#include "platform/cloudkit/tests/CloudTestSupport.h"
#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"
#include "platform/plist/Value.h"

namespace wv::ck {
namespace {

using testing::BackendMaker;
using testing::kA;
using testing::kB;
using testing::kType;

// An account neither kA nor kB belongs to, used to show that one account's data, cursors and
// tokens stay out of another's reach.
const Caller kOther{"install-C", "bob"};

// Records differ only in localID and the ID their constructor gives them; the tests count each
// call's record as a separate record.
Record lesson(int64_t localID, const std::string& time = "2024-05-01 10:00:00") {
    Record record(kType);
    record.setObject("localID", localID);
    record.setObject("localTime", time);
    record.setObject("time", 12.5);
    record.setObject("hasCapitals", int64_t(0));
    record.setObject("diffAuto", int64_t(1));
    return record;
}

// localIDs run from `first` onward: lessons(3, 100) gives 100, 101 and 102.
std::vector<Record> lessons(int count, int64_t first = 1) {
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) records.push_back(lesson(first + i));
    return records;
}

class BackendContract : public ::testing::TestWithParam<BackendMaker> {
  protected:
    // Parameterised names such as Backends/BackendContract and X/PostgreSQL hold '/', which is
    // replaced so that each test's scratch folder is a single folder level under XDG_DATA_HOME.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        scratch_ = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / name;
        std::filesystem::create_directories(scratch_);
        store_ = GetParam().freshStore(scratch_);
        // Two connections to the same store, each playing a separate installation.
        a_ = connect();
        b_ = connect();
    }

    // open() returns an error, so an engaged optional fails the test; the backend is returned even
    // then.
    std::unique_ptr<Backend> connect() {
        auto backend = GetParam().connect(store_);
        EXPECT_FALSE(backend->open().has_value());
        return backend;
    }

    // A connection of its own each time, so the controls act on the store, not on a_ or b_.
    ContainerControl control() { return ContainerControl(connect()); }

    // Empties the notifications and starts their ids from 1 again, behind the backends' backs,
    // as a hand trimming a table that only grows would.
    void numberNotificationsAgain() {
        // TRUNCATE ... RESTART IDENTITY resets the PostgreSQL id sequence. SQLite keeps an
        // AUTOINCREMENT counter in sqlite_sequence, so deleting its row makes the next id 1 again.
        GetParam().execute(store_, GetParam().name == "PostgreSQL"
                                       ? "TRUNCATE notifications RESTART IDENTITY"
                                       : "DELETE FROM notifications; DELETE FROM sqlite_sequence"
                                         " WHERE name = 'notifications'");
    }

    // options is a bit set, as SavesMatchingASubscriptionAddNotifications shows: 1 announces
    // creations, 2 updates and 4 deletions, so 3 announces creations and updates.
    void subscribe(Backend& backend, const Caller& caller, int options = 3) {
        Subscription sub(kType, Predicate::withValue(true), options);
        ASSERT_FALSE(backend.saveSubscription(caller, Scope::Private, sub).error);
    }

    // A limit of 0 lets the server's page size decide. The first call sends the query, later calls
    // only the cursor, and the loop ends at the first page without a cursor. The guard stops it
    // after 10000 pages if a backend always hands back a cursor.
    std::vector<Record> queryAll(Backend& backend, const Caller& caller, int64_t limit = 0,
                                 std::vector<size_t>* pageSizes = nullptr) {
        std::vector<Record> all;
        std::optional<QueryCursor> cursor;
        std::optional<Query> query = Query(kType, Predicate::withValue(true));
        for (int guard = 0; guard < 10000; ++guard) {
            QueryPage page =
                backend.query(caller, Scope::Private, cursor ? std::nullopt : query, cursor, limit);
            EXPECT_FALSE(page.error) << page.error->description();
            if (pageSizes) pageSizes->push_back(page.records.size());
            all.insert(all.end(), page.records.begin(), page.records.end());
            if (!page.cursor) break;
            cursor = page.cursor;
        }
        return all;
    }

    std::filesystem::path scratch_;
    std::string store_;
    std::unique_ptr<Backend> a_;
    std::unique_ptr<Backend> b_;
};

TEST_P(BackendContract, SavedFieldsComeBackWithTheirTypes) {
    Record record(kType);
    record.setObject("speed", int64_t(312));
    record.setObject("flag", int64_t(1));
    record.setObject("time", 41.25);
    record.setObject("whole", 3.0);
    // Non-ASCII letters, quotes, a tab, a newline, a carriage return and backslashes, each a
    // character that an escaping step could alter.
    record.setObject("text", std::string("äé \"quoted\"\ta tab\na line\r\\back\\slash"));
    record.setObject("escape", std::string("\\N"));  // a value, not a missing one
    record.setObject("empty", std::string());
    ModifyResult saved = a_->modifyRecords(kA, Scope::Private, {record}, {});
    ASSERT_FALSE(saved.error);
    ASSERT_EQ(saved.saved.size(), 1u);
    EXPECT_TRUE(saved.saved[0].recordChangeTag().has_value());

    // Read through the other connection, as the other installation of the same account.
    FetchResult fetched = b_->fetchRecords(kB, Scope::Private, {record.recordID()});
    ASSERT_FALSE(fetched.error);
    ASSERT_TRUE(fetched.items.at(0).record);
    const Record& back = *fetched.items[0].record;
    EXPECT_TRUE(back.sameContent(record));
    EXPECT_EQ(back.allKeys(), record.allKeys());
    EXPECT_EQ(back.int64ForKey("flag"), 1);
    // An integer field does not read as a double, and 3.0 below does not read as an integer: the
    // stored type decides, not whether the value is whole.
    EXPECT_FALSE(back.doubleForKey("flag"));
    EXPECT_EQ(back.doubleForKey("whole"), 3.0);
    EXPECT_FALSE(back.int64ForKey("whole"));
    EXPECT_EQ(back.recordChangeTag(), saved.saved[0].recordChangeTag());
}

// A store carries the identity it was made with: every installation sees the same one and it
// stays over reopenings, while another store has its own. A store made before identities
// existed gets one at its first opening and keeps it.
TEST_P(BackendContract, AStoreKeepsTheIdentityItWasMadeWith) {
    // 36 characters is the length of a UUID in its usual text form.
    const std::string identity = a_->identity();
    EXPECT_EQ(identity.size(), 36u);
    EXPECT_EQ(b_->identity(), identity);
    EXPECT_EQ(connect()->identity(), identity);

    const auto elsewhere = scratch_ / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // A new store in its own scratch folder, so it must get an identity of its own.
    auto other = GetParam().connect(GetParam().freshStore(elsewhere));
    ASSERT_FALSE(other->open());
    EXPECT_EQ(other->identity().size(), 36u);
    EXPECT_NE(other->identity(), identity);

    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(2), {}).error);
    // Both connections are closed before the edit, so no open backend still holds the identity in
    // memory.
    a_.reset();
    b_.reset();
    // The store now looks like one made before identities existed.
    GetParam().execute(store_, "DELETE FROM meta WHERE key = 'identity'");
    // Each connect() here is a separate opening; the second must see the identity the first one
    // wrote.
    const std::string given = connect()->identity();
    EXPECT_EQ(given.size(), 36u);
    EXPECT_EQ(connect()->identity(), given);
    EXPECT_EQ(queryAll(*connect(), kB).size(), 2u) << "what it held is served as before";
}

// Doubles that are not finite numbers are values too: they come back as they went.
TEST_P(BackendContract, DoublesThatAreNotFiniteComeBackAsTheyWent) {
    Record record(kType);
    record.setObject("nan", std::nan(""));
    record.setObject("up", HUGE_VAL);
    record.setObject("down", -HUGE_VAL);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, {record}, {}).error);
    FetchResult fetched = b_->fetchRecords(kB, Scope::Private, {record.recordID()});
    ASSERT_FALSE(fetched.error) << fetched.error->description();
    ASSERT_TRUE(fetched.items.at(0).record);
    const Record& back = *fetched.items[0].record;
    // NaN never compares equal to itself, so it is tested with isnan. value_or(0) turns a missing
    // value into a number that is not NaN, so a missing value fails too.
    EXPECT_TRUE(std::isnan(back.doubleForKey("nan").value_or(0)));
    EXPECT_EQ(back.doubleForKey("up"), HUGE_VAL);
    EXPECT_EQ(back.doubleForKey("down"), -HUGE_VAL);
}

// In a German or French session the C library reads numbers with a comma (Qt takes the
// session's locale): a stored fraction must still come back whole, in a record and in a key
// value, and the record must not be taken for an unreadable one.
TEST_P(BackendContract, AFractionComesBackWholeInADecimalCommaSession) {
    // The guard puts the process into a decimal-comma locale for this test's scope; active()
    // confirms that such a locale was available.
    wv::test::DecimalCommaNumbers session;
    ASSERT_TRUE(session.active());
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, {lesson(1)}, {}).error);
    const std::vector<Record> all = queryAll(*b_, kB);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].doubleForKey("time"), 12.5);

    // The same check for key values: a double inside a plist dictionary must come back equal after
    // the exchange.
    plist::Dictionary settings;
    settings.set("volume", plist::Value(0.75));
    ASSERT_FALSE(a_->exchangeKeyValues(kA, {{"config", plist::Value(settings)}}, 0).error);
    const KeyValueExchange got = b_->exchangeKeyValues(kB, {}, 0);
    ASSERT_EQ(got.changes.size(), 1u);
    EXPECT_EQ(got.changes[0].second, plist::Value(settings)) << plist::toXml(got.changes[0].second);
}

// A stored record that cannot be read (edited by hand: a value that disagrees with its type, a
// type no installation writes, no value at all; or a value larger than any record may hold,
// which is not read at all) is named and left out; the records beside it are served, so one
// bad record stops no query and no fetch.
TEST_P(BackendContract, AnUnreadableRecordIsNamedAndLeftOut) {
    // Text of `count` times `character`, as the store's SQL makes it: no save puts a value
    // over the bound in.
    auto repeated = [&](const char* character, int64_t count) {
        // Builds the text inside the store, so the oversized value never travels in the statement.
        // In SQLite, zeroblob(n) as hex is "00" n times, and replace swaps each pair for the
        // character: count 3 with x gives "xxx", and with é each pair becomes two bytes.
        return GetParam().name == "PostgreSQL"
                   ? "repeat('" + std::string(character) + "', " + std::to_string(count) + ")"
                   : "replace(hex(zeroblob(" + std::to_string(count) + ")), '00', '" + character +
                         "')";
    };
    struct Case {
        const char* what;
        std::string edit;  // of the stored field
    };
    const Case cases[] = {
        {"a value of another type", "value = 'twelve'"},
        {"an unknown type", "type = 'bool'"},
        {"no value", "value = NULL"},
        {"a value of one byte too many",
         "type = 'string', value = " + repeated("x", SqlBackend::kMaxFieldBytes + 1)},
        {"a value of too many bytes in fewer characters",
         "type = 'string', value = " + repeated("\xC3\xA9", SqlBackend::kMaxFieldBytes / 2 + 1)},
    };
    int account = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new account for each case, so the previous case's bad record does not show up in this
        // case's query.
        const Caller writer{kA.installation, "reader-" + std::to_string(++account)};
        const Caller reader{kB.installation, writer.account};
        auto records = lessons(3);
        ASSERT_FALSE(a_->modifyRecords(writer, Scope::Private, records, {}).error);
        const std::string bad = records[1].recordID().recordName();
        // Only the localID field of the middle record is edited; the record is found by its name.
        GetParam().execute(store_, "UPDATE fields SET " + c.edit +
                                       " WHERE key = 'localID' AND record ="
                                       " (SELECT id FROM records WHERE name = '" +
                                       bad + "')");
        // The capture starts after the edit, so only the query and the fetch below can add lines
        // that name the record.
        LogCapture log;

        const QueryPage page = b_->query(reader, Scope::Private,
                                         Query(kType, Predicate::withValue(true)), std::nullopt, 0);
        EXPECT_FALSE(page.error) << page.error->description();
        std::vector<RecordID> served;
        for (const auto& r : page.records) served.push_back(r.recordID());
        // The query serves the two good records in their creation order, without the bad one.
        EXPECT_EQ(served, (std::vector<RecordID>{records[0].recordID(), records[2].recordID()}));

        const FetchResult fetched =
            b_->fetchRecords(reader, Scope::Private,
                             {records[0].recordID(), records[1].recordID(), records[2].recordID()});
        ASSERT_EQ(fetched.items.size(), 3u);
        EXPECT_TRUE(fetched.items[0].record);
        EXPECT_TRUE(fetched.items[2].record);
        // A fetch by ID reports the unreadable record as an item that is not there, with its ID,
        // rather than failing the whole fetch.
        EXPECT_FALSE(fetched.items[1].record);
        ASSERT_TRUE(fetched.items[1].error);
        EXPECT_EQ(fetched.items[1].error->code(), ErrorCode::UnknownItem)
            << fetched.items[1].error->description();
        EXPECT_EQ(fetched.items[1].error->recordID, records[1].recordID());

        std::vector<std::string> named;
        for (const auto& line : log.lines())
            if (line.find(bad) != std::string::npos) named.push_back(line);
        EXPECT_EQ(named.size(), 2u) << "the query and the fetch each name it once";
    }
}

// The largest value a record may hold is served whole, counted in bytes as it is bounded.
TEST_P(BackendContract, AValueOfTheLargestSizeIsServedWhole) {
    // kMaxFieldBytes - 2 ASCII bytes plus one two-byte character make exactly kMaxFieldBytes bytes
    // in kMaxFieldBytes - 1 characters.
    std::string largest(SqlBackend::kMaxFieldBytes - 2, 'x');
    largest += "\xC3\xA9";
    auto records = lessons(1);
    records[0].setObject("localTime", largest);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, records, {}).error);
    const FetchResult fetched = b_->fetchRecords(kB, Scope::Private, {records[0].recordID()});
    ASSERT_EQ(fetched.items.size(), 1u);
    ASSERT_TRUE(fetched.items[0].record);
    const FieldValue* value = fetched.items[0].record->objectForKey("localTime");
    ASSERT_TRUE(value);
    // Compared as a FieldValue, so the type and every byte must match.
    EXPECT_TRUE(*value == FieldValue(largest));
}

// A value larger than a stored record may hold would be stored and then never read by
// anyone: its save is refused, as a failure of that record that says why, while the records
// beside it are saved. A record already there keeps what it held.
TEST_P(BackendContract, AValueOverTheLargestSizeIsRefusedAtItsSave) {
    std::string twoByteCharacters;
    // i runs from 0 to kMaxFieldBytes / 2 inclusive, which gives the same kMaxFieldBytes / 2 + 1
    // two-byte characters as in the unreadable-record test.
    for (int64_t i = 0; i <= SqlBackend::kMaxFieldBytes / 2; ++i) twoByteCharacters += "\xC3\xA9";
    const struct {
        const char* what;
        std::string value;
        bool existing;  // an update of a record saved before, else a new one
    } cases[] = {
        {"one byte too many", std::string(SqlBackend::kMaxFieldBytes + 1, 'x'), false},
        {"too many bytes in fewer characters", twoByteCharacters, false},
        {"one byte too many, over a record there", std::string(SqlBackend::kMaxFieldBytes + 1, 'x'),
         true},
    };
    int account = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Caller writer{kA.installation, "large-" + std::to_string(++account)};
        const Caller reader{kB.installation, writer.account};
        auto records = lessons(3);
        // The first save gives back a copy with its change tag, so the second save of records[1]
        // is an update and not a change-tag conflict.
        if (c.existing) {
            const ModifyResult first = a_->modifyRecords(writer, Scope::Private, {records[1]}, {});
            ASSERT_FALSE(first.error);
            records[1] = first.saved.at(0);
        }
        records[1].setObject("localTime", c.value);
        const ModifyResult saved = a_->modifyRecords(writer, Scope::Private, records, {});
        ASSERT_TRUE(saved.error);
        ASSERT_EQ(saved.error->partialErrors.size(), 1u) << saved.error->description();
        const Error& refused = saved.error->partialErrors[0];
        EXPECT_EQ(refused.code(), ErrorCode::LimitExceeded);
        EXPECT_EQ(refused.recordID, records[1].recordID());
        // The reason names the field and its size in bytes: for kMaxFieldBytes + 1 ASCII bytes it
        // says the field holds that many bytes.
        EXPECT_NE(refused.description().find("field \"localTime\" holds " +
                                             std::to_string(c.value.size()) + " bytes"),
                  std::string::npos)
            << refused.description();
        // The two records beside the refused one are saved in the same request.
        EXPECT_EQ(saved.saved.size(), 2u);

        const FetchResult fetched =
            b_->fetchRecords(reader, Scope::Private,
                             {records[0].recordID(), records[1].recordID(), records[2].recordID()});
        ASSERT_EQ(fetched.items.size(), 3u);
        EXPECT_TRUE(fetched.items[0].record);
        EXPECT_TRUE(fetched.items[2].record);
        if (c.existing) {
            ASSERT_TRUE(fetched.items[1].record) << "the record there is left as it was";
            EXPECT_EQ(fetched.items[1].record->stringForKey("localTime"),
                      lesson(2).stringForKey("localTime"));
        } else {
            ASSERT_TRUE(fetched.items[1].error);
            // A new record whose save was refused was never stored at all.
            EXPECT_EQ(fetched.items[1].error->detail(),
                      "record " + records[1].recordID().recordName() + " is not on the server");
        }
    }
}

// No record may have a name that holds a NUL byte (a server refuses it in text): its save was
// cut at the byte and failed the whole request with a broken key, and a look-up by it could
// find the record named by the bytes before it. Its save is refused alone, and a fetch or a
// delete by it touches no other record.
TEST_P(BackendContract, ANameThatHoldsANulTouchesNoOtherRecord) {
    // The explicit length 8 keeps the NUL and what follows. As a plain C string the name would
    // stop at "NUL", the name of `before`.
    const RecordID withNul(std::string("NUL\0BYTE", 8));
    Record before(kType, RecordID("NUL"));
    before.setObject("localID", int64_t(1));
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, {before}, {}).error);
    Record record(kType, withNul);
    record.setObject("localID", int64_t(2));
    // The NUL name is also in the delete list, and that delete must not reach the record named
    // "NUL"; lesson(3) and lesson(4) around it are saved.
    const ModifyResult saved =
        a_->modifyRecords(kA, Scope::Private, {lesson(3), record, lesson(4)}, {withNul});
    ASSERT_TRUE(saved.error);
    ASSERT_EQ(saved.error->partialErrors.size(), 1u) << saved.error->description();
    EXPECT_EQ(saved.error->partialErrors[0].code(), ErrorCode::InvalidArguments);
    EXPECT_EQ(saved.error->partialErrors[0].recordID, withNul);
    EXPECT_EQ(saved.saved.size(), 2u);

    LogCapture log;
    // Fetches the NUL name first and then the record named by the bytes before its NUL, to show
    // the two are told apart.
    const FetchResult fetched = b_->fetchRecords(kB, Scope::Private, {withNul, before.recordID()});
    ASSERT_EQ(fetched.items.size(), 2u);
    EXPECT_FALSE(fetched.items[0].record);
    ASSERT_TRUE(fetched.items[0].error);
    EXPECT_EQ(fetched.items[0].error->code(), ErrorCode::UnknownItem);
    ASSERT_TRUE(fetched.items[1].record) << "the record of the bytes before it is still there";
    EXPECT_EQ(fetched.items[1].record->int64ForKey("localID"), 1);
    // The log writes the NUL byte as \x00 so that the line stays readable.
    EXPECT_TRUE(log.contains(
        "cloud record NUL\\x00BYTE cannot be read, left out: its name holds a NUL byte"));
}

// A table of the store dropped behind the installations' backs: the failure says which table
// is missing, in words, and holds no piece of a statement cut off where its text ran out.
TEST_P(BackendContract, AMissingTableIsNamedInWords) {
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(2), {}).error);
    // Dropped after the save, so the failure comes from the query and not from a store that had no
    // records.
    GetParam().execute(store_, "DROP TABLE fields");
    const QueryPage page =
        b_->query(kB, Scope::Private, Query(kType, Predicate::withValue(true)), std::nullopt, 0);
    ASSERT_TRUE(page.error);
    const std::string said = page.error->description();
    EXPECT_TRUE(said.ends_with(GetParam().name == "PostgreSQL"
                                   ? "relation \"fields\" does not exist"
                                   : "no such table: fields"))
        << said;
    for (const char* piece : {"SELECT", "CASE", "LINE 1", "..."})
        EXPECT_EQ(said.find(piece), std::string::npos) << piece << " in " << said;
}

// How a save of a name that exists is judged, by the change tag it carries.
TEST_P(BackendContract, ExistingNamesNeedTheirChangeTag) {
    struct Case {
        const char* what;
        int tag;  // 0 none, 1 the current one, 2 an earlier one
        bool saved;
    };
    // A save without a tag is refused like a stale one, because a name that exists can only be
    // written by a save that knew its current version.
    const Case cases[] = {
        {"without a tag (a repeat after a lost reply)", 0, false},
        {"with the current tag", 1, true},
        {"with an earlier tag", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new lesson in each case, so each case works on a record of its own.
        Record first = lesson(7);
        ModifyResult one = a_->modifyRecords(kA, Scope::Private, {first}, {});
        ASSERT_FALSE(one.error);
        Record current = one.saved.at(0);
        current.setObject("speed", int64_t(5));
        // The second save gives the record a newer tag and speed 5, so tag 1 (current) and tag 2
        // (earlier) differ.
        ModifyResult two = a_->modifyRecords(kA, Scope::Private, {current}, {});
        ASSERT_FALSE(two.error);

        // A copy of the record as it was before its first save; the cases below set or clear the
        // tag it carries.
        Record again = first;
        again.setObject("speed", int64_t(99));
        if (c.tag == 0) again.setRecordChangeTag(std::nullopt);
        if (c.tag == 1) again.setRecordChangeTag(two.saved.at(0).recordChangeTag());
        if (c.tag == 2) again.setRecordChangeTag(one.saved.at(0).recordChangeTag());
        ModifyResult result = b_->modifyRecords(kB, Scope::Private, {again}, {});
        if (c.saved) {
            EXPECT_FALSE(result.error);
            EXPECT_EQ(result.saved.size(), 1u);
            // An accepted save gives the record a new change tag.
            EXPECT_NE(result.saved.at(0).recordChangeTag(), two.saved.at(0).recordChangeTag());
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->code(), ErrorCode::PartialFailure);
            ASSERT_EQ(result.error->partialErrors.size(), 1u);
            const Error& item = result.error->partialErrors[0];
            EXPECT_EQ(item.code(), ErrorCode::ServerRecordChanged);
            EXPECT_EQ(item.recordID, first.recordID());
            // The refusal carries the record as the server holds it (speed 5), so the caller can
            // merge over it and try again.
            ASSERT_TRUE(item.serverRecord);
            EXPECT_EQ(item.serverRecord->int64ForKey("speed"), 5);
            EXPECT_TRUE(result.saved.empty());
        }
        const FetchResult now = a_->fetchRecords(kA, Scope::Private, {first.recordID()});
        // The other connection sees 99 only when the save went through.
        EXPECT_EQ(now.items.at(0).record->int64ForKey("speed"), c.saved ? 99 : 5);
    }
}

TEST_P(BackendContract, OneRequestSavesAtMost400Records) {
    struct Case {
        int records;
        bool accepted;
    };
    // 400 records are the most one request may save; 401 is refused whole.
    for (const Case c : {Case{400, true}, Case{401, false}}) {
        SCOPED_TRACE(c.records);
        // Counted again for each case, because the accepted case leaves 400 records behind.
        const auto before = queryAll(*b_, kB).size();
        ModifyResult result = a_->modifyRecords(kA, Scope::Private, lessons(c.records), {});
        EXPECT_EQ(result.error.has_value(), !c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(result.error->code(), ErrorCode::LimitExceeded);
            // rfind with position 0 only matches at the start, so the description must begin with
            // "limit exceeded".
            EXPECT_EQ(result.error->description().rfind("limit exceeded", 0), 0u);
        }
        EXPECT_EQ(queryAll(*b_, kB).size(), before + (c.accepted ? c.records : 0));
    }
}

TEST_P(BackendContract, AFailedRecordLeavesTheRestSaved) {
    auto records = lessons(5);
    // Arms a fault for one save of this record name; failRecord returns an error, so false means
    // armed.
    ASSERT_FALSE(
        control().failRecord(records[2].recordID().recordName(), 1, ErrorCode::ServiceUnavailable));
    ModifyResult result = a_->modifyRecords(kA, Scope::Private, records, {});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), ErrorCode::PartialFailure);
    ASSERT_EQ(result.error->partialErrors.size(), 1u);
    EXPECT_EQ(result.error->partialErrors[0].recordID, records[2].recordID());
    EXPECT_EQ(result.error->partialErrors[0].code(), ErrorCode::ServiceUnavailable);
    EXPECT_EQ(result.saved.size(), 4u);
    std::set<std::string> names;
    for (const auto& r : queryAll(*b_, kB)) names.insert(r.recordID().recordName());
    EXPECT_EQ(names.size(), 4u);
    EXPECT_FALSE(names.count(records[2].recordID().recordName()));
    // The fault was for one save: the record goes up the next time.
    EXPECT_FALSE(a_->modifyRecords(kA, Scope::Private, {records[2]}, {}).error);
}

TEST_P(BackendContract, QueriesPageInTheServersOrder) {
    struct Case {
        const char* what;
        QueryOrder order;
        uint64_t seed;
        int64_t pageSize;
        int64_t limit;
        std::vector<size_t> pages;
    };
    // The smaller of the caller's limit and the server's page size decides each page. Ten records
    // in pages of 4 give 4, 4, 2; a caller's limit of 3 under a page size of 4 gives 3, 3, 3, 1;
    // pages of 5 give 5, 5; pages of 3 give 3, 3, 3, 1; pages of 10 give one page.
    const Case cases[] = {
        {"creation, server pages", QueryOrder::Creation, 1, 4, 0, {4, 4, 2}},
        {"creation, caller's limit", QueryOrder::Creation, 1, 4, 3, {3, 3, 3, 1}},
        {"reversed", QueryOrder::Reversed, 1, 5, 0, {5, 5}},
        {"random", QueryOrder::Random, 42, 3, 0, {3, 3, 3, 1}},
        {"one page", QueryOrder::Creation, 1, 10, 0, {10}},
    };
    const auto records = lessons(10);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, records, {}).error);
    std::vector<std::string> created;
    for (const auto& r : records) created.push_back(r.recordID().recordName());
    std::vector<std::string> firstRandom;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The controls act on the whole store and stay set, so every case sets both the page size
        // and the order.
        auto ctl = control();
        ASSERT_FALSE(ctl.setPageSize(c.pageSize));
        ASSERT_FALSE(ctl.setOrder(c.order, c.seed));
        std::vector<size_t> pages;
        std::vector<std::string> names;
        for (const auto& r : queryAll(*b_, kB, c.limit, &pages))
            names.push_back(r.recordID().recordName());
        EXPECT_EQ(pages, c.pages);
        auto sorted = names;
        auto expected = created;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected) << "each record once";
        if (c.order == QueryOrder::Creation) {
            EXPECT_EQ(names, created);
        }
        if (c.order == QueryOrder::Reversed) {
            EXPECT_EQ(names, std::vector<std::string>(created.rbegin(), created.rend()));
        }
        if (c.order == QueryOrder::Random) {
            // With the fixed seed 42 the shuffled order differs from creation order; another seed
            // could land on it.
            EXPECT_NE(names, created);
            // The same seed gives the same order.
            std::vector<std::string> again;
            // The same settings and seed again, so the same order is expected.
            for (const auto& r : queryAll(*b_, kB)) again.push_back(r.recordID().recordName());
            EXPECT_EQ(again, names);
        }
    }
}

TEST_P(BackendContract, APagedRunSeesTheRecordsOfItsFirstPage) {
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(6), {}).error);
    // Pages of 2 leave six records across three pages, so the first page comes with a cursor.
    ASSERT_FALSE(control().setPageSize(2));
    QueryPage first =
        b_->query(kB, Scope::Private, Query(kType, Predicate::withValue(true)), std::nullopt, 0);
    ASSERT_TRUE(first.cursor);
    // Saved between the first page and the rest; the run keeps to the six records that existed
    // when its first page was served.
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(3, 100), {}).error);
    size_t total = first.records.size();
    std::optional<QueryCursor> cursor = first.cursor;
    while (cursor) {
        QueryPage page = b_->query(kB, Scope::Private, std::nullopt, cursor, 0);
        ASSERT_FALSE(page.error);
        total += page.records.size();
        cursor = page.cursor;
    }
    EXPECT_EQ(total, 6u);
    // A new query sees all nine.
    EXPECT_EQ(queryAll(*b_, kB).size(), 9u);
}

TEST_P(BackendContract, AFalsePredicateOrAnotherTypeMatchesNothing) {
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(3), {}).error);
    QueryPage none =
        b_->query(kB, Scope::Private, Query(kType, Predicate::withValue(false)), std::nullopt, 0);
    EXPECT_FALSE(none.error);
    EXPECT_TRUE(none.records.empty());
    // An empty result has no cursor, so a paging loop ends after one call.
    EXPECT_FALSE(none.cursor);
    QueryPage other =
        b_->query(kB, Scope::Private, Query("Other", Predicate::withValue(true)), std::nullopt, 0);
    EXPECT_TRUE(other.records.empty());
}

TEST_P(BackendContract, PrivateDataBelongsToOneAccount) {
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(2), {}).error);
    // kOther is another account, so alice's private records are not its to see.
    EXPECT_TRUE(queryAll(*b_, kOther).empty());
    Record shared = lesson(1);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Public, {shared}, {}).error);
    QueryPage page =
        b_->query(kOther, Scope::Public, Query(kType, Predicate::withValue(true)), std::nullopt, 0);
    ASSERT_EQ(page.records.size(), 1u);
    // The public record's ID, asked for in the private scope, is unknown there even though it
    // exists publicly.
    const FetchResult theirs = b_->fetchRecords(kOther, Scope::Private, {shared.recordID()});
    ASSERT_TRUE(theirs.error);
    EXPECT_EQ(theirs.items.at(0).error->code(), ErrorCode::UnknownItem);
}

TEST_P(BackendContract, CursorsAndTokensOfAnotherAccountAreRefused) {
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(4), {}).error);
    ASSERT_FALSE(control().setPageSize(2));
    QueryPage page =
        a_->query(kA, Scope::Private, Query(kType, Predicate::withValue(true)), std::nullopt, 0);
    ASSERT_TRUE(page.cursor);
    // A cursor is bound to the account that started the run; any other account is refused, not
    // served.
    QueryPage stolen = b_->query(kOther, Scope::Private, std::nullopt, page.cursor, 0);
    ASSERT_TRUE(stolen.error);
    EXPECT_EQ(stolen.error->code(), ErrorCode::InvalidArguments);
    NotificationPage mine = a_->fetchNotificationChanges(kA, std::nullopt, 0);
    ASSERT_TRUE(mine.token);
    // Notification tokens are bound to their account too.
    NotificationPage theirs = b_->fetchNotificationChanges(kOther, mine.token, 0);
    ASSERT_TRUE(theirs.error);
    EXPECT_EQ(theirs.error->code(), ErrorCode::InvalidArguments);
}

// The controls of one installation, seen by every call it makes.
TEST_P(BackendContract, InstallationControlsDecideWhatItMayDo) {
    struct Case {
        const char* what;
        std::optional<AccountStatus> status;
        bool networkDown;
        Caller caller;
        AccountStatus expected;
        std::optional<ErrorCode> modifyError;
    };
    // No status override means the account decides, which is Available. An empty account name
    // gives NoAccount whatever the controls say. A network outage makes the status
    // CouldNotDetermine.
    const Case cases[] = {
        {"as the account says", std::nullopt, false, kA, AccountStatus::Available, std::nullopt},
        {"restricted", AccountStatus::Restricted, false, kA, AccountStatus::Restricted,
         ErrorCode::NotAuthenticated},
        {"signed out", AccountStatus::NoAccount, false, kA, AccountStatus::NoAccount,
         ErrorCode::NotAuthenticated},
        {"network down", std::nullopt, true, kA, AccountStatus::CouldNotDetermine,
         ErrorCode::NetworkUnavailable},
        {"no account name", std::nullopt, false, Caller{"install-A", ""}, AccountStatus::NoAccount,
         ErrorCode::NotAuthenticated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ctl = control();
        // setNetworkDown(false) must lift the previous case's outage, or the last case would fail
        // with a network error.
        ASSERT_FALSE(ctl.setAccountStatus(c.caller.installation, c.status));
        ASSERT_FALSE(ctl.setNetworkDown(c.caller.installation, c.networkDown));
        const AccountResult account = a_->accountStatus(c.caller);
        EXPECT_EQ(account.status, c.expected);
        const ModifyResult modify = a_->modifyRecords(c.caller, Scope::Private, lessons(1), {});
        EXPECT_EQ(modify.error ? std::optional(modify.error->code()) : std::nullopt, c.modifyError);
        const NotificationPage notes = a_->fetchNotificationChanges(c.caller, std::nullopt, 0);
        EXPECT_EQ(notes.error ? std::optional(notes.error->code()) : std::nullopt, c.modifyError);
        // Another installation of the account is not affected.
        EXPECT_EQ(b_->accountStatus(kB).status, AccountStatus::Available);
    }
}

TEST_P(BackendContract, ArmedFaultsFailTheNextCallsOfTheirKind) {
    auto ctl = control();
    // Two query faults only for B's installation, and one modify fault for any installation.
    ASSERT_FALSE(ctl.failNext("query", 2, ErrorCode::NetworkFailure, kB.installation));
    ASSERT_FALSE(ctl.failNext("modify", 1, ErrorCode::ServiceUnavailable));
    const Query query(kType, Predicate::withValue(true));
    // Another installation's queries are not touched by B's fault.
    EXPECT_FALSE(a_->query(kA, Scope::Private, query, std::nullopt, 0).error);
    for (int i = 0; i < 2; ++i) {
        QueryPage page = b_->query(kB, Scope::Private, query, std::nullopt, 0);
        ASSERT_TRUE(page.error);
        EXPECT_EQ(page.error->code(), ErrorCode::NetworkFailure);
    }
    // The third query passes: both query faults have been used up.
    EXPECT_FALSE(b_->query(kB, Scope::Private, query, std::nullopt, 0).error);
    const ModifyResult failed = b_->modifyRecords(kB, Scope::Private, lessons(2), {});
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), ErrorCode::ServiceUnavailable);
    // The failed modify saved nothing, so A sees no records, and A's next modify passes because B
    // spent the only modify fault.
    EXPECT_TRUE(queryAll(*a_, kA).empty());
    EXPECT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(2), {}).error);
    // An unknown kind of call is refused with an error, which is truthy.
    EXPECT_TRUE(ctl.failNext("nonsense", 1, ErrorCode::InternalError))
        << "an unknown kind is refused";
}

TEST_P(BackendContract, SubscriptionsAreKeptPerAccount) {
    EXPECT_TRUE(a_->fetchAllSubscriptions(kA, Scope::Private).subscriptions.empty());
    Subscription sub(kType, Predicate::withValue(true), 3);
    // The notification info is part of the subscription and must come back equal as well.
    sub.setNotificationInfo({true, ""});
    SubscriptionResult saved = a_->saveSubscription(kA, Scope::Private, sub);
    ASSERT_FALSE(saved.error);
    const auto found = b_->fetchAllSubscriptions(kB, Scope::Private).subscriptions;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], sub);
    EXPECT_TRUE(b_->fetchAllSubscriptions(kOther, Scope::Private).subscriptions.empty());
}

// Installations that start together on an account without a subscription each save one; the
// account keeps one per query, whichever came first, and gives it back to the others. Every
// change is then announced once, also where earlier programs left two equal subscriptions.
TEST_P(BackendContract, AQueryIsSubscribedToOnce) {
    constexpr int kTogether = 4;
    std::vector<std::unique_ptr<Backend>> installations;
    // Four connections, one per racing installation.
    for (int i = 0; i < kTogether; ++i) installations.push_back(connect());
    std::vector<SubscriptionResult> saved(kTogether);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kTogether; ++i) {
        threads.emplace_back([&, i] {
            // Each thread counts itself in and spins until all four have arrived, so the four
            // saves start as close together as the threads allow.
            ++ready;
            while (ready.load() < kTogether) std::this_thread::yield();
            saved[i] = installations[i]->saveSubscription(
                Caller{"install-" + std::to_string(i), "alice"}, Scope::Private,
                Subscription(kType, Predicate::withValue(true), 3));
        });
    }
    for (auto& t : threads) t.join();
    const auto kept = a_->fetchAllSubscriptions(kA, Scope::Private).subscriptions;
    ASSERT_EQ(kept.size(), 1u);
    for (const auto& s : saved) {
        ASSERT_FALSE(s.error) << s.error->description();
        ASSERT_TRUE(s.subscription);
        // Every installation gets back the ID of the one subscription that was kept, whichever
        // save won.
        EXPECT_EQ(s.subscription->subscriptionID(), kept[0].subscriptionID());
    }
    // Another query is another subscription.
    ASSERT_FALSE(a_->saveSubscription(kA, Scope::Private,
                                      Subscription("Other", Predicate::withValue(true), 3))
                     .error);
    EXPECT_EQ(b_->fetchAllSubscriptions(kB, Scope::Private).subscriptions.size(), 2u);

    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(1), {}).error);
    NotificationPage page = b_->fetchNotificationChanges(kB, std::nullopt, 0);
    EXPECT_EQ(page.notifications.size(), 1u);
    // Copies the kept row under another ID, leaving two equal subscriptions as an earlier program
    // might have.
    GetParam().execute(store_,
                       "INSERT INTO subscriptions(scope, owner, subscription_id, record_type,"
                       " predicate, options, content_available, sound_name, seq) SELECT scope,"
                       " owner, 'left-by-an-earlier-program', record_type, predicate, options,"
                       " content_available, sound_name, seq FROM subscriptions"
                       " WHERE subscription_id = '" +
                           kept[0].subscriptionID() + "'");
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(1), {}).error);
    // Read on from the first page's token: the one save gives one notification although two equal
    // subscriptions match it.
    EXPECT_EQ(b_->fetchNotificationChanges(kB, page.token, 0).notifications.size(), 1u);
}

// Which saves and deletes add a notification, by the subscription's options.
TEST_P(BackendContract, SavesMatchingASubscriptionAddNotifications) {
    struct Case {
        int options;
        std::vector<int> reasons;  // for a create, an update and a delete
    };
    // Bit 1 gives reason 1 (creation), bit 2 reason 2 (update) and bit 4 reason 3 (deletion); a
    // reason shows up in the list only when its bit is set.
    const Case cases[] = {
        {3, {1, 2}},
        {1, {1}},
        {2, {2}},
        {7, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // An account of its own per case, so the subscriptions of earlier cases add nothing.
        const Caller caller{"install-A", "account-" + std::to_string(c.options)};
        subscribe(*a_, caller, c.options);
        Record record = lesson(1);
        ModifyResult created = a_->modifyRecords(caller, Scope::Private, {record}, {});
        ASSERT_FALSE(created.error);
        // Saving the saved copy again, with its change tag, is the update.
        ASSERT_FALSE(a_->modifyRecords(caller, Scope::Private, {created.saved.at(0)}, {}).error);
        // A record of another type matches no subscription, so it adds no notification.
        Record other(std::string("Other"));
        ASSERT_FALSE(a_->modifyRecords(caller, Scope::Private, {other}, {}).error);
        ASSERT_FALSE(a_->modifyRecords(caller, Scope::Private, {}, {record.recordID()}).error);
        NotificationPage page =
            b_->fetchNotificationChanges(Caller{"install-B", caller.account}, std::nullopt, 0);
        ASSERT_FALSE(page.error);
        std::vector<int> reasons;
        for (const auto& n : page.notifications) {
            EXPECT_TRUE(n.isQueryNotification());
            EXPECT_EQ(n.recordID, record.recordID());
            reasons.push_back(n.queryNotificationReason);
        }
        EXPECT_EQ(reasons, c.reasons);
    }
}

TEST_P(BackendContract, NotificationFetchesContinueFromTheirToken) {
    subscribe(*a_, kA);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(7), {}).error);
    // The server serves at most three notifications per fetch.
    ASSERT_FALSE(control().setNotificationLimit(3));
    struct Step {
        int64_t limit;
        size_t delivered;
        bool moreComing;
    };
    // Seven notifications: limit 0 takes the server's 3 and more are coming; a limit of 2 takes 2;
    // then the last 2; then none. Even an empty fetch hands back a token.
    const Step steps[] = {{0, 3, true}, {2, 2, true}, {0, 2, false}, {0, 0, false}};
    std::optional<ServerChangeToken> token;
    std::set<std::string> seen;
    for (const Step& s : steps) {
        NotificationPage page = b_->fetchNotificationChanges(kB, token, s.limit);
        ASSERT_FALSE(page.error);
        EXPECT_EQ(page.notifications.size(), s.delivered);
        EXPECT_EQ(page.moreComing, s.moreComing);
        ASSERT_TRUE(page.token) << "every fetch gives a token";
        // Each notification ID is seen once over all the fetches.
        for (const auto& n : page.notifications) EXPECT_TRUE(seen.insert(n.notificationID).second);
        token = page.token;
    }
    EXPECT_EQ(seen.size(), 7u);
    // A stored token still reads the same way after a round trip through its archive.
    const auto restored = ServerChangeToken::unarchive(token->archive());
    ASSERT_TRUE(restored);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(1), {}).error);
    EXPECT_EQ(b_->fetchNotificationChanges(kB, restored, 0).notifications.size(), 1u);
}

TEST_P(BackendContract, AnEpochResetExpiresEarlierTokens) {
    subscribe(*a_, kA);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(2), {}).error);
    NotificationPage before = b_->fetchNotificationChanges(kB, std::nullopt, 0);
    ASSERT_TRUE(before.token);
    // After the epoch reset, every token handed out earlier is expired.
    ASSERT_FALSE(control().resetEpoch());
    NotificationPage stale = b_->fetchNotificationChanges(kB, before.token, 0);
    ASSERT_TRUE(stale.error);
    EXPECT_EQ(stale.error->code(), ErrorCode::ChangeTokenExpired);
    // An expired fetch gives no token, so the caller has to start again from no token.
    EXPECT_FALSE(stale.token);
    NotificationPage fresh = b_->fetchNotificationChanges(kB, std::nullopt, 0);
    EXPECT_FALSE(fresh.error);
    ASSERT_TRUE(fresh.token);
    // A token from after the reset is good.
    EXPECT_FALSE(b_->fetchNotificationChanges(kB, fresh.token, 0).error);
}

// Notifications are never deleted, so a token cannot stand past the newest one. When it does,
// the numbering started again (the table emptied by hand, the store put back from an older
// copy) and the ids it passed name notifications it never read: it is refused as expired, and
// a fetch from the start sees them.
TEST_P(BackendContract, ATokenPastTheServersNotificationsIsExpired) {
    subscribe(*a_, kA);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(3), {}).error);
    const NotificationPage read = b_->fetchNotificationChanges(kB, std::nullopt, 0);
    ASSERT_EQ(read.notifications.size(), 3u);
    // The notifications table is now empty, while read.token still stands past id 3.
    numberNotificationsAgain();

    NotificationPage empty = b_->fetchNotificationChanges(kB, read.token, 0);
    ASSERT_TRUE(empty.error) << "a token past a table with no notification";
    EXPECT_EQ(empty.error->code(), ErrorCode::ChangeTokenExpired);
    EXPECT_FALSE(empty.token);

    // The two saves are numbered 1 and 2 again, so read.token still stands past the newest.
    const ModifyResult saved = a_->modifyRecords(kA, Scope::Private, lessons(2, 10), {});
    ASSERT_FALSE(saved.error);
    NotificationPage stale = b_->fetchNotificationChanges(kB, read.token, 0);
    ASSERT_TRUE(stale.error) << "a token past the two notifications numbered anew";
    EXPECT_EQ(stale.error->code(), ErrorCode::ChangeTokenExpired);

    NotificationPage fresh = b_->fetchNotificationChanges(kB, std::nullopt, 0);
    ASSERT_FALSE(fresh.error);
    std::vector<std::optional<RecordID>> named;
    for (const auto& n : fresh.notifications) named.push_back(n.recordID);
    // A fetch from the start sees only the two notifications numbered anew.
    EXPECT_EQ(named, (std::vector<std::optional<RecordID>>{saved.saved.at(0).recordID(),
                                                           saved.saved.at(1).recordID()}));
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(1, 20), {}).error);
    // The token handed out after the renumbering reads on normally.
    NotificationPage next = b_->fetchNotificationChanges(kB, fresh.token, 0);
    EXPECT_FALSE(next.error);
    EXPECT_EQ(next.notifications.size(), 1u);
}

// The same for the push cursor: the saves after the numbering started again are announced.
TEST_P(BackendContract, SavesAfterTheNotificationsWereNumberedAgainArePushed) {
    ASSERT_FALSE(b_->registerForPushes(kB));
    subscribe(*a_, kA);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(3), {}).error);
    // The poll takes the push for the three saves, moving B's push cursor past the old ids.
    ASSERT_TRUE(b_->poll(kB, 0).push);
    numberNotificationsAgain();

    for (int64_t first : {10, 20}) {
        SCOPED_TRACE(first);
        ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(1, first), {}).error);
        // Each save after the renumbering is announced, although its id is below where the push
        // cursor stood.
        EXPECT_TRUE(b_->poll(kB, 0).push);
        EXPECT_FALSE(b_->poll(kB, 0).push) << "announced once";
    }
}

// A reader that had read less than another stands among the ids numbered anew once they reach
// its token, and read on from there it would pass over the notifications below. Once the store
// has seen the numbering start again (a push cursor or a token past the newest), every token
// it handed out before is expired, also one that does not stand past the newest; the tokens
// handed out afterwards stay good.
TEST_P(BackendContract, TokensFromBeforeTheNotificationsWereNumberedAgainAreExpired) {
    const struct {
        const char* seenBy;
        bool poll;  // else a fetch with the token that stands past the newest
    } cases[] = {{"the poll of a push cursor past the newest", true},
                 {"a fetch with a token past the newest", false}};
    int account = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seenBy);
        const Caller writer{kA.installation, "renumbered-" + std::to_string(++account)};
        const Caller reader{kB.installation, writer.account};
        ASSERT_FALSE(b_->registerForPushes(reader));
        subscribe(*a_, writer);
        ASSERT_FALSE(a_->modifyRecords(writer, Scope::Private, lessons(3), {}).error);
        // The short reader: its token stands after the first of the three notifications.
        const NotificationPage first = b_->fetchNotificationChanges(reader, std::nullopt, 1);
        ASSERT_EQ(first.notifications.size(), 1u);
        const NotificationPage all = b_->fetchNotificationChanges(reader, std::nullopt, 0);
        ASSERT_EQ(all.notifications.size(), 3u);
        // This poll takes the pending push, leaving the push cursor at the newest of the old ids.
        ASSERT_TRUE(b_->poll(reader, 0).push);
        numberNotificationsAgain();

        if (c.poll) {
            // The table is empty, so the cursor stands past the newest; the poll reports nothing,
            // but the store takes note of the renumbering.
            EXPECT_FALSE(b_->poll(reader, 0).push);
        } else {
            NotificationPage past = b_->fetchNotificationChanges(reader, all.token, 0);
            ASSERT_TRUE(past.error);
            EXPECT_EQ(past.error->code(), ErrorCode::ChangeTokenExpired);
        }
        // The first notification numbered anew takes the id the short reader's token stands at.
        const ModifyResult saved = a_->modifyRecords(writer, Scope::Private, lessons(1, 10), {});
        ASSERT_FALSE(saved.error);
        EXPECT_TRUE(b_->poll(reader, 0).push);
        // first.token does not stand past the newest now, since the new save reached its id, yet
        // it is expired because it was handed out before the renumbering.
        const NotificationPage stale = b_->fetchNotificationChanges(reader, first.token, 0);
        ASSERT_TRUE(stale.error) << stale.notifications.size() << " delivered";
        EXPECT_EQ(stale.error->code(), ErrorCode::ChangeTokenExpired);

        const NotificationPage fresh = b_->fetchNotificationChanges(reader, std::nullopt, 0);
        ASSERT_FALSE(fresh.error);
        ASSERT_EQ(fresh.notifications.size(), 1u);
        EXPECT_EQ(fresh.notifications[0].recordID, saved.saved.at(0).recordID());
        // The push for that save was taken at the poll above.
        EXPECT_FALSE(b_->poll(reader, 0).push);
        ASSERT_FALSE(a_->modifyRecords(writer, Scope::Private, lessons(1, 20), {}).error);
        EXPECT_TRUE(b_->poll(reader, 0).push);
        const NotificationPage next = b_->fetchNotificationChanges(reader, fresh.token, 0);
        EXPECT_FALSE(next.error) << "the renumbering expires the tokens once";
        EXPECT_EQ(next.notifications.size(), 1u);
    }
}

TEST_P(BackendContract, PushesGoToTheAccountsOtherRegisteredInstallations) {
    // An installation of alice that never registered gets no push.
    const Caller c{"install-D", "alice"};  // of the account, never registered
    ASSERT_FALSE(a_->registerForPushes(kA));
    ASSERT_FALSE(b_->registerForPushes(kB));
    // A separate connection for kOther, which registers and subscribes on its own account.
    auto other = connect();
    ASSERT_FALSE(other->registerForPushes(kOther));
    subscribe(*a_, kA);
    subscribe(*other, kOther);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(3), {}).error);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(2), {}).error);

    EXPECT_TRUE(b_->poll(kB, 0).push) << "two saves, one coalesced push";
    EXPECT_FALSE(b_->poll(kB, 0).push);
    // By default the installation that saved gets no push for its own save.
    EXPECT_FALSE(a_->poll(kA, 0).push) << "the originator hears nothing";
    EXPECT_FALSE(other->poll(kOther, 0).push) << "another account hears nothing";
    EXPECT_FALSE(connect()->poll(c, 0).push);

    // With the control set, the saving installation is told too.
    ASSERT_FALSE(control().setPushToOriginator(true));
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(1), {}).error);
    EXPECT_TRUE(a_->poll(kA, 0).push);
    EXPECT_TRUE(b_->poll(kB, 0).push);
}

TEST_P(BackendContract, KeyValuesGoToTheOtherInstallationsOnly) {
    KeyValueExchange first = a_->exchangeKeyValues(kA, {{"config", plist::Value(int64_t(1))}}, 0);
    ASSERT_FALSE(first.error);
    // Cursor 0 reads from the start.
    EXPECT_TRUE(first.changes.empty()) << "a writer never hears its own writes";
    EXPECT_TRUE(b_->poll(kB, 0).keyValuesChanged);
    // A's own write is no news to A at the cursor it was handed.
    EXPECT_FALSE(a_->poll(kA, first.cursor).keyValuesChanged);
    KeyValueExchange got = b_->exchangeKeyValues(kB, {}, 0);
    ASSERT_EQ(got.changes.size(), 1u);
    EXPECT_EQ(got.changes[0].first, "config");
    EXPECT_EQ(got.changes[0].second, plist::Value(int64_t(1)));
    // Read from its new cursor, nothing more is left for B.
    EXPECT_TRUE(b_->exchangeKeyValues(kB, {}, got.cursor).changes.empty());
    EXPECT_TRUE(b_->exchangeKeyValues(kOther, {}, 0).changes.empty());

    // The last writer wins.
    ASSERT_FALSE(
        b_->exchangeKeyValues(kB, {{"config", plist::Value(int64_t(2))}}, got.cursor).error);
    // A reads on from its earlier cursor and gets B's later write.
    KeyValueExchange back = a_->exchangeKeyValues(kA, {}, first.cursor);
    ASSERT_EQ(back.changes.size(), 1u);
    EXPECT_EQ(back.changes[0].second, plist::Value(int64_t(2)));
}

// A cursor past the account's newest entry was not read in this container: it was kept from
// one that stood in its place before (with numbers that went further), or edited. The poll
// counts the others' entries as news to it, and the exchange reads from the beginning, also
// when it sends, and hands back a cursor within this container.
TEST_P(BackendContract, AKeyValueCursorPastTheNewestEntryReadsFromTheStart) {
    ASSERT_FALSE(a_->exchangeKeyValues(kA, {{"config", plist::Value(int64_t(1))}}, 0).error);
    KeyValueExchange own = b_->exchangeKeyValues(kB, {{"own", plist::Value(int64_t(2))}}, 0);
    ASSERT_FALSE(own.error);
    // B's own entry is no news to B, so at this cursor there is nothing to poll or read.
    EXPECT_FALSE(b_->poll(kB, own.cursor).keyValuesChanged);
    EXPECT_TRUE(b_->exchangeKeyValues(kB, {}, own.cursor).changes.empty());

    struct Case {
        int64_t cursor;
        KeyValues sent;
    };
    // One past the newest entry, far past it, and far past it while sending. Each reads from the
    // start, gets only A's "config" (never B's own "own", even in the case that writes it), and
    // hands back a cursor within this container.
    for (const Case& c : {Case{own.cursor + 1, {}}, Case{1000000000, {}},
                          Case{1000000000, {{"own", plist::Value(int64_t(3))}}}}) {
        SCOPED_TRACE(std::to_string(c.cursor) + (c.sent.empty() ? "" : ", sending"));
        EXPECT_TRUE(b_->poll(kB, c.cursor).keyValuesChanged);
        KeyValueExchange got = b_->exchangeKeyValues(kB, c.sent, c.cursor);
        ASSERT_FALSE(got.error);
        ASSERT_EQ(got.changes.size(), 1u) << "the other's entry, never the own";
        EXPECT_EQ(got.changes[0].first, "config");
        EXPECT_EQ(got.changes[0].second, plist::Value(int64_t(1)));
        EXPECT_LT(got.cursor, c.cursor);
        EXPECT_FALSE(b_->poll(kB, got.cursor).keyValuesChanged);
        EXPECT_TRUE(b_->exchangeKeyValues(kB, {}, got.cursor).changes.empty());
    }
    // Past an account's entries where only the installation itself wrote, there is no news.
    KeyValueExchange alone = b_->exchangeKeyValues(kOther, {{"k", plist::Value(int64_t(4))}}, 0);
    ASSERT_FALSE(alone.error);
    EXPECT_FALSE(b_->poll(kOther, 1000000000).keyValuesChanged);
    KeyValueExchange back = b_->exchangeKeyValues(kOther, {}, 1000000000);
    EXPECT_TRUE(back.changes.empty());
    EXPECT_EQ(back.cursor, alone.cursor);
}

// What an installation sends it merged over what it read up to its cursor. Another's write of
// the same key after that cursor is not in it: written over, that change would be lost. The
// entry is not written then; the other's comes back, to be merged over and sent again.
TEST_P(BackendContract, AKeyValueAnotherWroteAfterTheCursorIsNotWrittenOver) {
    struct Case {
        const char* what;
        const Caller* writer;  // who wrote "config" = 1
        bool beforeRead;       // before B read, so below B's cursor
        bool cursorPast;       // B sends with a cursor past the newest entry
        bool conflict;
    };
    // The fourth case writes before B's read, but the cursor past the newest reads from the start,
    // so A's write counts as unread and conflicts.
    const Case cases[] = {
        {"another's write after the cursor", &kA, false, false, true},
        {"another's write the cursor passed", &kA, true, false, false},
        {"the sender's own write after the cursor", &kB, false, false, false},
        {"another's write, with a cursor from elsewhere", &kA, true, true, true},
    };
    int place = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate account per case, so each case's "config" is its own.
        const std::string account = "account" + std::to_string(++place);
        const Caller writer{c.writer->installation, account}, sender{kB.installation, account};
        const Caller reader{"install-R", account};
        // A value that is not an integer maps to -1, so it never matches 1 or 2.
        auto number = [](const plist::Value& value) {
            return value.is<int64_t>() ? *value.get<int64_t>() : int64_t(-1);
        };
        auto write = [&] {
            ASSERT_FALSE(
                a_->exchangeKeyValues(writer, {{"config", plist::Value(int64_t(1))}}, 0).error);
        };
        if (c.beforeRead) write();
        // B reads first, taking a cursor; "config" is written before that read or after it, as the
        // case says.
        int64_t cursor = b_->exchangeKeyValues(sender, {}, 0).cursor;
        if (!c.beforeRead) write();
        if (c.cursorPast) cursor = 1000000000;

        const KeyValues sent{{"config", plist::Value(int64_t(2))}};
        const KeyValueExchange got = b_->exchangeKeyValues(sender, sent, cursor);
        ASSERT_FALSE(got.error);
        EXPECT_EQ(got.conflict, c.conflict);
        // A third installation reads from the start to see what the store now holds.
        const KeyValueExchange stored = a_->exchangeKeyValues(reader, {}, 0);
        ASSERT_EQ(stored.changes.size(), 1u);
        EXPECT_EQ(number(stored.changes[0].second), c.conflict ? 1 : 2) << "the value in the store";
        if (!c.conflict) continue;
        ASSERT_EQ(got.changes.size(), 1u) << "the other's entry, to merge over";
        EXPECT_EQ(number(got.changes[0].second), 1);
        // Merged over what came back, the value goes through.
        const KeyValueExchange again = b_->exchangeKeyValues(sender, sent, got.cursor);
        ASSERT_FALSE(again.error);
        const KeyValueExchange after = a_->exchangeKeyValues(reader, {}, 0);
        ASSERT_EQ(after.changes.size(), 1u);
        EXPECT_EQ(number(after.changes[0].second), 2);
    }
}

// A reader that exchanges while another installation keeps writing receives every value: its
// cursor never moves past a write it was not given.
TEST_P(BackendContract, AReaderBesideAWriterMissesNoKeyValue) {
    // 300 writes from one thread while another reads in a loop.
    constexpr int kKeys = 300;
    std::atomic<bool> writing{true};
    std::optional<Error> writeError;
    std::thread writer([&] {
        int64_t cursor = 0;
        // The writer stops at the first error, which is then checked after the join.
        for (int i = 0; i < kKeys && !writeError; ++i) {
            KeyValueExchange r = a_->exchangeKeyValues(
                kA, {{"key" + std::to_string(i), plist::Value(int64_t(i))}}, cursor);
            writeError = r.error;
            cursor = r.cursor;
        }
        writing = false;
    });
    std::set<std::string> received;
    int64_t cursor = 0;
    auto read = [&] {
        KeyValueExchange r = b_->exchangeKeyValues(kB, {}, cursor);
        EXPECT_FALSE(r.error);
        for (const auto& [key, value] : r.changes) received.insert(key);
        cursor = r.cursor;
    };
    // A breath between reads, so that on a store with one write lock the reader does not
    // starve the writer.
    while (writing) {
        read();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    ASSERT_FALSE(writeError) << writeError->description();
    // One last read after the writer has finished catches the writes made after the loop's final
    // read.
    read();
    std::vector<std::string> missed;
    for (int i = 0; i < kKeys; ++i)
        if (!received.count("key" + std::to_string(i))) missed.push_back("key" + std::to_string(i));
    EXPECT_TRUE(missed.empty()) << missed.size() << " never received, the first " << missed[0];
}

TEST_P(BackendContract, KeyValuesOverTheQuotaAreRefused) {
    // 600 KiB each: the first fits and the second, at 1200 KiB in total, is over the account's
    // quota.
    const std::string big(600 * 1024, 'x');
    KeyValueExchange one = a_->exchangeKeyValues(kA, {{"a", plist::Value(big)}}, 0);
    EXPECT_TRUE(one.rejected.empty());
    KeyValueExchange two = a_->exchangeKeyValues(kA, {{"b", plist::Value(big)}}, one.cursor);
    EXPECT_EQ(two.rejected, std::vector<std::string>{"b"});
    // Replacing a value counts its new size only.
    KeyValueExchange three =
        a_->exchangeKeyValues(kA, {{"a", plist::Value(big + "y")}}, two.cursor);
    EXPECT_TRUE(three.rejected.empty());
    KeyValues many;
    for (int i = 0; i < 1025; ++i)
        many.emplace_back("k" + std::to_string(i), plist::Value(int64_t(i)));
    // kOther's own account: 1025 keys are refused together, every key listed, and 1024 pass.
    EXPECT_EQ(b_->exchangeKeyValues(kOther, many, 0).rejected.size(), 1025u);
    many.pop_back();
    EXPECT_TRUE(b_->exchangeKeyValues(kOther, many, 0).rejected.empty());
}

TEST_P(BackendContract, EveryChangeTakesTheNextSequenceNumber) {
    subscribe(*a_, kA);
    // The subscription, A's save, B's save and A's key value are four changes and take sequence
    // numbers 1 to 4 in order.
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, lessons(3), {}).error);
    ASSERT_FALSE(b_->modifyRecords(kB, Scope::Private, lessons(2), {}).error);
    ASSERT_FALSE(a_->exchangeKeyValues(kA, {{"k", plist::Value(int64_t(1))}}, 0).error);
    // A request that changes nothing takes no number.
    ASSERT_TRUE(b_->modifyRecords(kB, Scope::Private, lessons(401), {}).error);
    const Table changes = control().inspect("changes");
    ASSERT_FALSE(changes.error);
    ASSERT_EQ(changes.rows.size(), 4u);
    for (size_t i = 0; i < changes.rows.size(); ++i)
        EXPECT_EQ(changes.rows[i][0], std::to_string(i + 1));
    const Table log = control().inspect("log");
    EXPECT_GE(log.rows.size(), 5u);
}

TEST_P(BackendContract, FetchingByIDReportsEachMissingRecord) {
    auto records = lessons(2);
    ASSERT_FALSE(a_->modifyRecords(kA, Scope::Private, records, {}).error);
    const RecordID missing("no-such-record");
    // The missing ID stands between two existing ones, and the items come back in the order asked
    // for.
    FetchResult result = b_->fetchRecords(kB, Scope::Private,
                                          {records[1].recordID(), missing, records[0].recordID()});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), ErrorCode::PartialFailure);
    ASSERT_EQ(result.items.size(), 3u);
    EXPECT_TRUE(result.items[0].record && result.items[0].record->sameContent(records[1]));
    EXPECT_EQ(result.items[1].error->code(), ErrorCode::UnknownItem);
    EXPECT_TRUE(result.items[2].record && result.items[2].record->sameContent(records[0]));
}

TEST_P(BackendContract, AHeldInstallationWaitsAfterItsCommitUntilReleased) {
    auto ctl = control();
    // Holds A's installation: its next request commits and then waits before it replies.
    ASSERT_FALSE(ctl.hold(kA.installation));
    std::optional<ModifyResult> result;
    std::thread writer([&] { result = a_->modifyRecords(kA, Scope::Private, lessons(2), {}); });
    bool held = false;
    // Polls for up to 500 × 10 ms, about 5 s, until the writer is held.
    for (int i = 0; i < 500 && !held; ++i) {
        held = ctl.isHeld(kA.installation);
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(held);
    EXPECT_EQ(queryAll(*b_, kB).size(), 2u) << "the commit is done while the reply is held";
    ASSERT_FALSE(ctl.release(kA.installation));
    writer.join();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error);
    // Once the hold is released, the installation is no longer held.
    EXPECT_FALSE(ctl.isHeld(kA.installation));
}

// Runs every test once per maker; the maker's name becomes the suffix of the test's name, e.g.
// /Folder or /PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, BackendContract, ::testing::ValuesIn(testing::backendMakers()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace wv::ck
