#include "platform/cloudkit/Container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/cloudkit/ContainerControl.h"
#include "platform/cloudkit/FetchNotificationChangesOperation.h"
#include "platform/cloudkit/FetchRecordsOperation.h"
#include "platform/cloudkit/FolderBackend.h"
#include "platform/cloudkit/KeyValueStore.h"
#include "platform/cloudkit/ModifyRecordsOperation.h"
#include "platform/cloudkit/QueryOperation.h"
#include "platform/cloudkit/SqlBackend.h"
#include "platform/cloudkit/tests/BackendMakers.h"
#include "platform/cloudkit/tests/CloudTestSupport.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace wv::ck {
namespace {

using testing::kType;

// Hands every call on to the backend it is put around; `beforeSending` runs first for each
// key-value exchange that sends entries, on the installation's worker.
class Interposed : public Backend {
  public:
    explicit Interposed(std::unique_ptr<Backend> inner) : inner_(std::move(inner)) {}

    std::function<void()> beforeSending;

    KeyValueExchange exchangeKeyValues(const Caller& caller, const KeyValues& dirty,
                                       int64_t cursor) override {
        if (!dirty.empty() && beforeSending) beforeSending();
        return inner_->exchangeKeyValues(caller, dirty, cursor);
    }

    std::optional<Error> open() override { return inner_->open(); }
    std::optional<Error> create() override { return inner_->create(); }
    std::string location() const override { return inner_->location(); }
    std::string identity() const override { return inner_->identity(); }
    void interrupt() override { inner_->interrupt(); }
    void setChangeHandler(std::function<void()> handler) override {
        inner_->setChangeHandler(std::move(handler));
    }
    void setClock(std::function<double()> now) override { inner_->setClock(std::move(now)); }
    AccountResult accountStatus(const Caller& caller) override {
        return inner_->accountStatus(caller);
    }
    std::optional<Error> registerForPushes(const Caller& caller) override {
        return inner_->registerForPushes(caller);
    }
    PollResult poll(const Caller& caller, int64_t keyValueCursor) override {
        return inner_->poll(caller, keyValueCursor);
    }
    ModifyResult modifyRecords(const Caller& caller, Scope scope, const std::vector<Record>& save,
                               const std::vector<RecordID>& remove) override {
        return inner_->modifyRecords(caller, scope, save, remove);
    }
    QueryPage query(const Caller& caller, Scope scope, const std::optional<Query>& query,
                    const std::optional<QueryCursor>& cursor, int64_t limit) override {
        return inner_->query(caller, scope, query, cursor, limit);
    }
    FetchResult fetchRecords(const Caller& caller, Scope scope,
                             const std::vector<RecordID>& ids) override {
        return inner_->fetchRecords(caller, scope, ids);
    }
    NotificationPage fetchNotificationChanges(const Caller& caller,
                                              const std::optional<ServerChangeToken>& token,
                                              int64_t limit) override {
        return inner_->fetchNotificationChanges(caller, token, limit);
    }
    SubscriptionsResult fetchAllSubscriptions(const Caller& caller, Scope scope) override {
        return inner_->fetchAllSubscriptions(caller, scope);
    }
    SubscriptionResult saveSubscription(const Caller& caller, Scope scope,
                                        const Subscription& subscription) override {
        return inner_->saveSubscription(caller, scope, subscription);
    }
    std::optional<Error> setAccountStatus(const std::string& installation,
                                          std::optional<AccountStatus> status) override {
        return inner_->setAccountStatus(installation, status);
    }
    std::optional<Error> setNetworkDown(const std::string& installation, bool down) override {
        return inner_->setNetworkDown(installation, down);
    }
    std::optional<Error> setHold(const std::string& installation, bool hold) override {
        return inner_->setHold(installation, hold);
    }
    std::optional<Error> addFault(const Fault& fault) override { return inner_->addFault(fault); }
    std::optional<Error> clearFaults() override { return inner_->clearFaults(); }
    std::optional<Error> setSetting(const std::string& key, const std::string& value) override {
        return inner_->setSetting(key, value);
    }
    std::optional<Error> resetEpoch() override { return inner_->resetEpoch(); }
    Table inspect(const std::string& table) override { return inner_->inspect(table); }

  private:
    std::unique_ptr<Backend> inner_;
};

// Containers of installations on one store, run against every backend the contract suite
// knows; the installations of a test share the main queue, pumped by hand.
class ContainerTest : public ::testing::TestWithParam<testing::BackendMaker> {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        root_ = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / name;
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        store_ = GetParam().freshStore(root_);
    }

    CloudConfiguration configuration(const std::string& installation,
                                     const std::string& account = "alice") {
        CloudConfiguration config;
        config.supportFolder = root_ / installation;
        config.account = account;
        GetParam().configure(config, store_);
        return config;
    }

    ContainerControl control() { return ContainerControl(GetParam().connect(store_)); }

    // Runs the main queue until `done` or a few seconds of real time have passed.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 15) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            loop_.runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        loop_.runUntilIdle();
        return done();
    }

    void pumpFor(double seconds) {
        pumpUntil([] { return false; }, seconds);
    }

    // Saves through the container and waits for the reply.
    std::optional<Error> save(Container& container, std::vector<Record> records) {
        auto op =
            std::make_shared<ModifyRecordsOperation>(std::move(records), std::vector<RecordID>{});
        bool done = false;
        std::optional<Error> error;
        op->setModifyRecordsCompletionBlock([&](const auto&, const auto&, const auto& e) {
            error = e;
            done = true;
        });
        container.privateCloudDatabase().addOperation(op);
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return error;
    }

    void subscribe(Container& container) {
        bool done = false;
        container.privateCloudDatabase().saveSubscription(
            Subscription(kType, Predicate::withValue(true), 3), [&](const auto&, const auto& e) {
                EXPECT_FALSE(e);
                done = true;
            });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }

    std::filesystem::path root_;
    std::string store_;
    ManualRunLoop loop_;
};

TEST_P(ContainerTest, WithoutACloudThereIsNoAccountAndNothingOnDisk) {
    CloudConfiguration config;
    config.supportFolder = root_ / "support";
    Container container(config);
    std::optional<AccountStatus> status;
    container.accountStatusWithCompletionHandler([&](AccountStatus s, const auto&) { status = s; });
    std::optional<Error> error;
    auto op = std::make_shared<ModifyRecordsOperation>(std::vector<Record>{Record(kType)},
                                                       std::vector<RecordID>{});
    op->setModifyRecordsCompletionBlock(
        [&](const auto&, const auto&, const auto& e) { error = e; });
    container.privateCloudDatabase().addOperation(op);
    KeyValueStore store(container);
    store.setObject(plist::Value(int64_t(3)), "config");
    EXPECT_FALSE(store.synchronize());
    ASSERT_TRUE(pumpUntil([&] { return status && error; }));
    EXPECT_EQ(*status, AccountStatus::NoAccount);
    EXPECT_EQ(container.accountStatus(), AccountStatus::NoAccount);
    EXPECT_EQ(error->code(), ErrorCode::NotAuthenticated);
    EXPECT_EQ(store.objectForKey("config"), plist::Value(int64_t(3)));
    EXPECT_TRUE(container.installationIdentifier().empty());
    EXPECT_FALSE(std::filesystem::exists(root_ / "support"));
}

// Each operation's blocks come once, in order, on the callback queue, and an operation
// starts only after the ones it depends on ended, also when they failed.
TEST_P(ContainerTest, CallbacksComeOnceAndInOrderAlsoAfterAFailure) {
    Container container(configuration("A"));
    ASSERT_FALSE(control().failNext("modify", 1, ErrorCode::ServiceUnavailable));
    std::vector<std::string> events;
    auto track = [&](const std::string& what) {
        EXPECT_TRUE(isMainThread()) << what;
        events.push_back(what);
    };
    auto first = std::make_shared<ModifyRecordsOperation>(
        std::vector<Record>{Record(kType), Record(kType)}, std::vector<RecordID>{});
    first->setPerRecordCompletionBlock(
        [&](const Record&, const auto& e) { track(e ? "first record failed" : "first record"); });
    first->setModifyRecordsCompletionBlock([&](const auto& saved, const auto&, const auto& e) {
        EXPECT_FALSE(saved);
        track(e ? "first failed" : "first done");
    });
    first->setCompletionBlock([&] { track("first block"); });
    auto second = std::make_shared<ModifyRecordsOperation>(std::vector<Record>{Record(kType)},
                                                           std::vector<RecordID>{});
    second->setPerRecordCompletionBlock([&](const Record& r, const auto& e) {
        EXPECT_TRUE(r.recordChangeTag());
        track(e ? "second record failed" : "second record");
    });
    second->setModifyRecordsCompletionBlock([&](const auto& saved, const auto&, const auto& e) {
        EXPECT_EQ(saved->size(), 1u);
        track(e ? "second failed" : "second done");
    });
    second->setCompletionBlock([&] { track("second block"); });
    second->addDependency(first);
    container.privateCloudDatabase().addOperation(second);
    container.privateCloudDatabase().addOperation(first);
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 7; }));
    pumpFor(0.1);
    EXPECT_EQ(events, (std::vector<std::string>{"first record failed", "first record failed",
                                                "first failed", "first block", "second record",
                                                "second done", "second block"}));
}

TEST_P(ContainerTest, AQueryPagesThroughTheRecordsOfAnotherInstallation) {
    Container a(configuration("A"));
    Container b(configuration("B"));
    std::vector<Record> records;
    for (int i = 0; i < 5; ++i) {
        Record r(kType);
        r.setObject("localID", int64_t(i));
        records.push_back(r);
    }
    ASSERT_FALSE(save(a, records));
    ASSERT_FALSE(control().setPageSize(2));
    std::vector<int64_t> ids;
    std::optional<QueryCursor> cursor;
    int pages = 0;
    bool last = false;
    std::function<void(std::shared_ptr<QueryOperation>)> run =
        [&](std::shared_ptr<QueryOperation> op) {
            op->setRecordFetchedBlock(
                [&](const Record& r) { ids.push_back(*r.int64ForKey("localID")); });
            op->setQueryCompletionBlock([&](const auto& next, const auto& error) {
                EXPECT_FALSE(error);
                ++pages;
                if (next) {
                    run(std::make_shared<QueryOperation>(*next));
                } else {
                    last = true;
                }
            });
            b.privateCloudDatabase().addOperation(op);
        };
    run(std::make_shared<QueryOperation>(Query(kType, Predicate::withValue(true))));
    ASSERT_TRUE(pumpUntil([&] { return last; }));
    EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(pages, 3);
}

TEST_P(ContainerTest, ASaveIsPushedToTheOtherInstallationOnly) {
    Container a(configuration("A"));
    Container b(configuration("B"));
    int pushesA = 0, pushesB = 0;
    a.registerForRemoteNotifications([&](const plist::Dictionary&) { ++pushesA; });
    b.registerForRemoteNotifications([&](const plist::Dictionary&) { ++pushesB; });
    // A registration starts after the newest change: B's must reach the server before A
    // saves. The account status, asked after it on the same worker, is answered only then.
    bool answered = false;
    b.accountStatusWithCompletionHandler([&](AccountStatus, const auto&) { answered = true; });
    subscribe(a);
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    ASSERT_FALSE(save(a, {Record(kType), Record(kType)}));
    ASSERT_TRUE(pumpUntil([&] { return pushesB > 0; }));
    pumpFor(0.6);
    EXPECT_EQ(pushesB, 1);
    EXPECT_EQ(pushesA, 0);

    auto fetch = std::make_shared<FetchNotificationChangesOperation>();
    std::vector<RecordID> created;
    bool done = false;
    fetch->setNotificationChangedBlock(
        [&](const QueryNotification& n) { created.push_back(*n.recordID); });
    fetch->setFetchNotificationChangesCompletionBlock([&](const auto& token, const auto& error) {
        EXPECT_TRUE(token);
        EXPECT_FALSE(error);
        done = true;
    });
    b.addOperation(fetch);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(created.size(), 2u);
    EXPECT_FALSE(fetch->moreComing());

    auto records = std::make_shared<FetchRecordsOperation>(created);
    size_t found = 0;
    records->setFetchRecordsCompletionBlock([&](const auto& map, const auto& error) {
        EXPECT_FALSE(error);
        found = map ? map->size() : 0;
        done = false;
    });
    b.privateCloudDatabase().addOperation(records);
    ASSERT_TRUE(pumpUntil([&] { return !done; }));
    EXPECT_EQ(found, 2u);
}

TEST_P(ContainerTest, AChangedAccountStatusIsAnnounced) {
    Container a(configuration("A"));
    int announced = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        ContainerCore::kAccountChangedNotification, &a,
        [&](const wv::Notification&) { ++announced; });
    std::optional<AccountStatus> status;
    a.accountStatusWithCompletionHandler([&](AccountStatus s, const auto&) { status = s; });
    ASSERT_TRUE(pumpUntil([&] { return status.has_value(); }));
    EXPECT_EQ(*status, AccountStatus::Available);
    ASSERT_FALSE(control().setAccountStatus(a.installationIdentifier(), AccountStatus::NoAccount));
    ASSERT_TRUE(pumpUntil([&] { return announced == 1; }));
    EXPECT_EQ(a.accountStatus(), AccountStatus::NoAccount);
    status.reset();
    a.accountStatusWithCompletionHandler([&](AccountStatus s, const auto&) { status = s; });
    ASSERT_TRUE(pumpUntil([&] { return status.has_value(); }));
    EXPECT_EQ(*status, AccountStatus::NoAccount);
    EXPECT_EQ(announced, 1);
    NotificationCenter::defaultCenter().removeObserver(token);
}

// An account call that fails where the poll still reads (a full disk refuses the call's
// bookkeeping) says nothing of the account: taken for a change, it was announced, learnt back
// from the next poll and announced again, at every call while the call failed.
TEST_P(ContainerTest, AFailedAccountCallIsNoChangeOfTheAccount) {
    Container a(configuration("A"));
    int announced = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        ContainerCore::kAccountChangedNotification, &a,
        [&](const wv::Notification&) { ++announced; });
    std::optional<AccountStatus> status;
    a.accountStatusWithCompletionHandler([&](AccountStatus s, const auto&) { status = s; });
    ASSERT_TRUE(pumpUntil([&] { return status.has_value(); }));
    ASSERT_EQ(*status, AccountStatus::Available);

    ASSERT_FALSE(control().failNext("account", 1, ErrorCode::QuotaExceeded,
                                    a.installationIdentifier()));
    std::optional<Error> error;
    a.accountStatusWithCompletionHandler([&](AccountStatus s, const auto& e) {
        status = s;
        error = e;
    });
    ASSERT_TRUE(pumpUntil([&] { return error.has_value(); }));
    EXPECT_EQ(*status, AccountStatus::CouldNotDetermine);
    EXPECT_EQ(error->code(), ErrorCode::QuotaExceeded);
    pumpFor(1.0);  // four polls
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(a.accountStatus(), AccountStatus::Available);
    NotificationCenter::defaultCenter().removeObserver(token);
}

// A poll that fails after it read the account (its notifications cannot be read) leaves the
// account as it read it: announced as unknown, it would be learnt again from the next account
// call at every poll, and the cause never said. The cause is said once per wait; the poll is
// made again only when the wait is over, and pushes come again once the store is put right.
TEST_P(ContainerTest, AFailingPollSaysItsCauseOncePerWaitAndLeavesTheAccount) {
    Container a(configuration("A"));
    int announced = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        ContainerCore::kAccountChangedNotification, &a,
        [&](const wv::Notification&) { ++announced; });
    int pushesA = 0;
    a.registerForRemoteNotifications([&](const plist::Dictionary&) { ++pushesA; });
    std::optional<AccountStatus> status;
    a.accountStatusWithCompletionHandler([&](AccountStatus s, const auto&) { status = s; });
    ASSERT_TRUE(pumpUntil([&] { return status.has_value(); }));
    ASSERT_EQ(*status, AccountStatus::Available);

    LogCapture log;
    auto causeLines = [&](int seconds) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.rfind("cloud poll failed: ", 0) == 0 &&
                   line.find("notifications") != std::string::npos &&
                   line.find("; trying again in " + std::to_string(seconds) + " s") !=
                       std::string::npos;
        });
    };
    GetParam().execute(store_, "ALTER TABLE notifications RENAME TO notifications_old");
    EXPECT_TRUE(pumpUntil([&] { return causeLines(1) == 1; }));
    pumpFor(1.5);  // six polls
    EXPECT_EQ(causeLines(1), 1) << "said again before its wait was over";
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(a.accountStatus(), AccountStatus::Available);

    loop_.advance(1.0);
    EXPECT_TRUE(pumpUntil([&] { return causeLines(2) == 1; }, 5)) << "not polled after the wait";
    EXPECT_EQ(causeLines(1), 1);

    GetParam().execute(store_, "ALTER TABLE notifications_old RENAME TO notifications");
    loop_.advance(2.0);
    // Made only now: its own polls never failed, so every line above is A's.
    Container b(configuration("B"));
    subscribe(b);
    ASSERT_FALSE(save(b, {Record(kType)}));
    EXPECT_TRUE(pumpUntil([&] { return pushesA > 0; }, 5)) << "no push once put right";
    EXPECT_EQ(causeLines(4), 0);
    EXPECT_EQ(announced, 0);
    NotificationCenter::defaultCenter().removeObserver(token);
}

// A store refused when the installation first uses it is looked at again while the program
// runs, after a wait, and never before: once it is put right, the account is announced as for
// a server that came back, and saves go through.
TEST_P(ContainerTest, AStoreRefusedAtStartIsLookedAtAgainAfterAWait) {
    ASSERT_FALSE(control().open());
    GetParam().execute(store_, "UPDATE meta SET value = 'iCloud.other' WHERE key = 'container'");
    Container a(configuration("A"));
    int announced = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        ContainerCore::kAccountChangedNotification, &a,
        [&](const wv::Notification&) { ++announced; });
    std::optional<Error> error;
    a.accountStatusWithCompletionHandler([&](AccountStatus, const auto& e) { error = e; });
    ASSERT_TRUE(pumpUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error->code(), ErrorCode::BadContainer);
    EXPECT_NE(error->description().find("iCloud.other"), std::string::npos);

    GetParam().execute(store_,
                       "UPDATE meta SET value = 'iCloud.test.container' WHERE key = 'container'");
    loop_.advance(4.0);
    pumpFor(1.0);
    EXPECT_EQ(announced, 0) << "looked at before its wait was over";
    loop_.advance(1.0);
    EXPECT_TRUE(pumpUntil([&] { return announced == 1; }));
    EXPECT_EQ(a.accountStatus(), AccountStatus::Available);
    EXPECT_FALSE(save(a, {Record(kType)}));
    NotificationCenter::defaultCenter().removeObserver(token);
}

// Pushes asked for while the store was refused go through once it is put right. Whatever
// another installation saved before that (while this one waited out its wait, perhaps after
// it had fetched) is told as a push too: the registration starts after the newest change, so
// without one that save would never be pushed.
TEST_P(ContainerTest, ASaveBeforeALateRegistrationIsPushed) {
    ASSERT_FALSE(control().open());
    GetParam().execute(store_, "UPDATE meta SET value = 'iCloud.other' WHERE key = 'container'");
    Container b(configuration("B"));
    int pushesB = 0;
    b.registerForRemoteNotifications([&](const plist::Dictionary&) { ++pushesB; });
    // Asked after the registration, on the same worker: once it is answered, the
    // registration has been refused.
    std::optional<Error> error;
    b.accountStatusWithCompletionHandler([&](AccountStatus, const auto& e) { error = e; });
    ASSERT_TRUE(pumpUntil([&] { return error.has_value(); }));
    ASSERT_EQ(error->code(), ErrorCode::BadContainer);

    GetParam().execute(store_,
                       "UPDATE meta SET value = 'iCloud.test.container' WHERE key = 'container'");
    Container a(configuration("A"));
    subscribe(a);
    ASSERT_FALSE(save(a, {Record(kType), Record(kType)}));
    pumpFor(0.5);
    EXPECT_EQ(pushesB, 0) << "the store was looked at before its wait was over";

    loop_.advance(5.0);
    EXPECT_TRUE(pumpUntil([&] { return pushesB > 0; }, 5));
    pumpFor(0.6);
    EXPECT_EQ(pushesB, 1);
}

// A value whose sending failed is not left for a synchronize() that may never come.
TEST_P(ContainerTest, AKeyValueWhoseExchangeFailedIsSentAgain) {
    Container a(configuration("A"));
    Container b(configuration("B"));
    KeyValueStore storeA(a);
    KeyValueStore storeB(b);
    std::vector<std::vector<std::string>> heardB;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        KeyValueStore::kDidChangeExternallyNotification, &storeB,
        [&](const wv::Notification& n) {
            heardB.push_back(std::any_cast<std::vector<std::string>>(
                n.userInfo.at(KeyValueStore::kChangedKeysKey)));
        });
    EXPECT_TRUE(storeB.synchronize());
    LogCapture log;
    ASSERT_FALSE(control().failNext("key-value", 2, ErrorCode::ServiceUnavailable,
                                    a.installationIdentifier()));
    storeA.setObject(plist::Value(int64_t(3)), "level");
    EXPECT_TRUE(storeA.synchronize());
    // Each failure waits out its wait before the poll tries again. The wait is reckoned when
    // the failure reaches the installation, which says so, after the server counted it: the
    // clock moves only then.
    ContainerControl faultsSeen = control();
    auto remaining = [&] {
        const Table faults = faultsSeen.inspect("faults");
        return faults.rows.empty() ? int64_t(-1) : std::stoll(faults.rows[0][4]);
    };
    auto failuresSaid = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const auto& line) {
            return line.rfind("cloud key-value exchange failed: ", 0) == 0;
        });
    };
    for (int64_t left : {1, 0}) {
        ASSERT_TRUE(pumpUntil([&] { return remaining() == left && failuresSaid() == 2 - left; }));
        loop_.advance(left ? 1.0 : 2.0);
    }
    ASSERT_TRUE(pumpUntil([&] { return !heardB.empty(); }));
    EXPECT_EQ(heardB[0], std::vector<std::string>{"level"});
    EXPECT_EQ(storeB.objectForKey("level"), plist::Value(int64_t(3)));
    NotificationCenter::defaultCenter().removeObserver(token);
}

// A key-value exchange the server refuses is tried again only after a wait that grows, longer
// when someone has to act, and each failure is named in the output; a success ends the waits.
TEST_P(ContainerTest, ARefusedKeyValueExchangeWaitsLongerEachTime) {
    struct Case {
        ErrorCode code;
        double first;  // the wait after the first failure
    };
    const Case cases[] = {{ErrorCode::ServiceUnavailable, 1}, {ErrorCode::NotAuthenticated, 5}};
    constexpr int64_t kArmed = 1000;
    for (const Case& c : cases) {
        const std::string name(errorName(c.code));
        SCOPED_TRACE(name);
        store_ = GetParam().freshStore(root_ / name);
        Container a(configuration(name + "/A"));
        KeyValueStore storeA(a);
        ContainerControl ctl = control();
        ASSERT_FALSE(ctl.failNext("key-value", kArmed, c.code, a.installationIdentifier()));
        auto attempts = [&] {
            const Table faults = ctl.inspect("faults");
            return faults.rows.empty() ? -1 : kArmed - std::stoll(faults.rows[0][4]);
        };
        LogCapture log;
        const std::string failed =
            "cloud key-value exchange failed: " + std::string(errorText(c.code));
        auto failureLines = [&](int seconds) {
            const auto lines = log.lines();
            return std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
                return line.rfind(failed, 0) == 0 &&
                       line.find("; trying again in " + std::to_string(seconds) + " s") !=
                           std::string::npos;
            });
        };
        storeA.setObject(plist::Value(int64_t(3)), "level");
        EXPECT_TRUE(storeA.synchronize());
        // The wait is reckoned when the failure reaches the installation, which says so, after
        // the server counted it: the clock moves only then.
        ASSERT_TRUE(pumpUntil([&] { return attempts() >= 1 && failureLines(int(c.first)) == 1; }));
        pumpFor(1.5);  // six polls
        EXPECT_EQ(attempts(), 1) << "tried again before its wait was over";
        EXPECT_EQ(failureLines(int(c.first)), 1);

        loop_.advance(c.first);
        EXPECT_TRUE(pumpUntil(
            [&] { return attempts() >= 2 && failureLines(int(2 * c.first)) == 1; }, 5));
        loop_.advance(c.first);  // half the second wait
        pumpFor(1.0);
        EXPECT_EQ(attempts(), 2) << "the second wait is not twice the first";
        EXPECT_EQ(failureLines(int(2 * c.first)), 1);

        ASSERT_FALSE(ctl.clearFaults());
        loop_.advance(c.first);
        EXPECT_TRUE(pumpUntil([&] { return !ctl.inspect("keyvalues").rows.empty(); }, 5))
            << "not sent once the server took it";
        // After the success the first failure waits the shortest time again.
        ASSERT_FALSE(ctl.failNext("key-value", kArmed, c.code, a.installationIdentifier()));
        storeA.setObject(plist::Value(int64_t(4)), "level");
        EXPECT_TRUE(storeA.synchronize());
        ASSERT_TRUE(pumpUntil([&] { return attempts() >= 1; }));
        EXPECT_TRUE(pumpUntil([&] { return failureLines(int(c.first)) == 2; }, 5));
    }
}

// A value larger than the program itself may store, put into the store behind its back, is
// left out when it arrives, and said once: the installation's file, which keeps what arrived,
// stays small enough to be read, so the installation keeps its identity.
TEST_P(ContainerTest, AKeyValueOverTheQuotaIsLeftOutWhenItArrives) {
    auto write = [&](const std::string& key, const plist::Value& value) {
        auto writer = GetParam().connect(store_);
        ASSERT_FALSE(writer->open());
        ASSERT_FALSE(writer->exchangeKeyValues({"install-W", "alice"}, {{key, value}}, 0).error);
    };
    write("config", plist::Value("small"));
    // Twice the quota, made by the store itself: a statement that long would not pass as one
    // argument of a command.
    const std::string xml = plist::toXml(plist::Value("@"));
    const size_t at = xml.find('@');
    ASSERT_EQ(xml.find('\''), std::string::npos);
    GetParam().execute(
        store_, "UPDATE keyvalues SET value = (WITH RECURSIVE d(s, n) AS (SELECT CAST('" +
                    std::string(1024, 'x') +
                    "' AS TEXT), 0 UNION ALL SELECT s || s, n + 1 FROM d WHERE n < 11) SELECT '" +
                    xml.substr(0, at) + "' || s || '" + xml.substr(at + 1) +
                    "' FROM d WHERE n = 11) WHERE key = 'config'");
    const Table stored = control().inspect("keyvalues");
    ASSERT_EQ(stored.rows.size(), 1u);
    ASSERT_GT(stored.rows[0][5].size(), size_t(SqlBackend::kKeyValueQuotaBytes));
    write("level", plist::Value(int64_t(4)));

    LogCapture log;
    auto oversizeLines = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const auto& line) {
            return line.find("config") != std::string::npos &&
                   line.find("left out") != std::string::npos;
        });
    };
    std::string identity;
    const auto file = root_ / "B" / InstallationFile::kFileName;
    {
        Container b(configuration("B"));
        identity = b.installationIdentifier();
        KeyValueStore storeB(b);
        EXPECT_TRUE(storeB.synchronize());
        ASSERT_TRUE(pumpUntil([&] { return storeB.objectForKey("level").has_value(); }));
        EXPECT_FALSE(storeB.objectForKey("config")) << "the value over the quota was taken";
        pumpFor(1.0);  // polls
        EXPECT_TRUE(storeB.synchronize());
        pumpFor(0.5);
        EXPECT_EQ(oversizeLines(), 1);
        EXPECT_LT(std::filesystem::file_size(file), uintmax_t(SqlBackend::kKeyValueQuotaBytes));
    }
    Container b(configuration("B"));
    EXPECT_EQ(b.installationIdentifier(), identity);
    KeyValueStore storeB(b);
    EXPECT_EQ(storeB.objectForKey("level"), plist::Value(int64_t(4)));
    EXPECT_TRUE(storeB.synchronize());
    pumpFor(0.5);
    EXPECT_EQ(oversizeLines(), 1) << "said again at the next start";
}

TEST_P(ContainerTest, KeyValuesReachTheOtherInstallationWithTheirReason) {
    Container a(configuration("A"));
    Container b(configuration("B"));
    KeyValueStore storeA(a);
    KeyValueStore storeB(b);
    std::vector<std::pair<int64_t, std::vector<std::string>>> heardA, heardB;
    auto listen = [](KeyValueStore& store, auto& heard) {
        return NotificationCenter::defaultCenter().addObserver(
            KeyValueStore::kDidChangeExternallyNotification, &store,
            [&heard](const wv::Notification& n) {
                heard.emplace_back(
                    std::any_cast<int64_t>(n.userInfo.at(KeyValueStore::kChangeReasonKey)),
                    std::any_cast<std::vector<std::string>>(
                        n.userInfo.at(KeyValueStore::kChangedKeysKey)));
            });
    };
    const auto ta = listen(storeA, heardA);
    const auto tb = listen(storeB, heardB);
    EXPECT_TRUE(storeB.synchronize());  // finds nothing: no reason 1 yet
    plist::Dictionary config;
    config.set("speedUnit", plist::Value(int64_t(1)));
    storeA.setObject(plist::Value(config), "config");
    EXPECT_EQ(storeA.dictionaryForKey("config"), config);
    EXPECT_TRUE(storeA.synchronize());
    ASSERT_TRUE(pumpUntil([&] { return !heardB.empty(); }));
    EXPECT_EQ(heardB[0], (std::pair<int64_t, std::vector<std::string>>{1, {"config"}}));
    EXPECT_EQ(storeB.dictionaryForKey("config"), config);

    config.set("speedUnit", plist::Value(int64_t(0)));
    storeA.setObject(plist::Value(config), "config");
    storeA.synchronize();
    ASSERT_TRUE(pumpUntil([&] { return heardB.size() == 2; }));
    EXPECT_EQ(heardB[1].first, KeyValueStore::ServerChange);
    EXPECT_EQ(storeB.dictionaryForKey("config"), config);
    pumpFor(0.4);
    EXPECT_TRUE(heardA.empty()) << "a writer never hears of its own writes";
    NotificationCenter::defaultCenter().removeObserver(ta);
    NotificationCenter::defaultCenter().removeObserver(tb);
}

// An installation whose key-value cursor was not read in the container it finds still hears
// what the others write there, and takes what they wrote before: a cursor edited past the
// newest entry, or kept from a container that another took the place of, whether that one's
// numbers stand below the cursor or go past it.
TEST_P(ContainerTest, OthersKeyValuesReachAnInstallationWhoseCursorIsFromElsewhere) {
    struct Case {
        const char* what;
        bool replaced;
        int before;  // entries others wrote in the container before the installation starts
    };
    const Case cases[] = {
        {"a cursor edited past the newest entry", false, 0},
        {"another container, numbered below the cursor", true, 2},
        {"another container, numbered past the cursor", true, 8},
    };
    auto write = [&](const std::string& key, int64_t value) {
        auto writer = GetParam().connect(store_);
        ASSERT_FALSE(writer->open());
        ASSERT_FALSE(
            writer->exchangeKeyValues({"install-W", "alice"}, {{key, plist::Value(value)}}, 0)
                .error);
    };
    int place = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "case" + std::to_string(++place);
        store_ = GetParam().freshStore(root_ / folder);
        {
            // Five entries read: the cursor of B stands at the fifth number.
            for (int64_t i = 0; i < 5; ++i) write("old" + std::to_string(i), i);
            Container b(configuration(folder + "/B"));
            KeyValueStore storeB(b);
            EXPECT_TRUE(storeB.synchronize());
            ASSERT_TRUE(pumpUntil([&] { return storeB.objectForKey("old4").has_value(); }));
        }
        if (c.replaced) {
            GetParam().replace(store_);
        } else {
            const auto file = root_ / folder / "B" / InstallationFile::kFileName;
            auto root = plist::readFile(file);
            ASSERT_TRUE(root && root->get<plist::Dictionary>());
            plist::Dictionary edited = *root->get<plist::Dictionary>();
            edited.set("KeyValueCursor", plist::Value(int64_t(1000000000)));
            ASSERT_TRUE(plist::writeFile(file, plist::Value(edited)));
        }
        for (int i = 0; i < c.before; ++i) write("new" + std::to_string(i), i);

        Container b(configuration(folder + "/B"));
        KeyValueStore storeB(b);
        std::vector<std::string> heard;
        const auto token = NotificationCenter::defaultCenter().addObserver(
            KeyValueStore::kDidChangeExternallyNotification, &storeB,
            [&](const wv::Notification& n) {
                for (const auto& key : std::any_cast<std::vector<std::string>>(
                         n.userInfo.at(KeyValueStore::kChangedKeysKey)))
                    heard.push_back(key);
            });
        // Only the poll runs: B does not synchronise by itself.
        bool started = false;
        b.accountStatusWithCompletionHandler([&](AccountStatus, const auto&) { started = true; });
        ASSERT_TRUE(pumpUntil([&] { return started; }));
        Container a(configuration(folder + "/A"));
        KeyValueStore storeA(a);
        storeA.setObject(plist::Value(int64_t(7)), "config");
        EXPECT_TRUE(storeA.synchronize());
        EXPECT_TRUE(
            pumpUntil([&] { return std::count(heard.begin(), heard.end(), "config") == 1; }, 5));
        EXPECT_EQ(storeB.objectForKey("config"), plist::Value(int64_t(7)));
        for (int i = 0; i < c.before; ++i)
            EXPECT_EQ(storeB.objectForKey("new" + std::to_string(i)), plist::Value(int64_t(i)))
                << "written before B started: new" << i;
        NotificationCenter::defaultCenter().removeObserver(token);
    }
}

// Two installations change different settings of one dictionary at nearly the same time: the
// other's write lands after what one of them last read, right before it sends. Both changes
// stay, in the store and in both installations.
TEST_P(ContainerTest, SettingsTwoInstallationsChangeAtOnceBothStay) {
    auto settings = [](bool numbers, bool punctuation) {
        plist::Dictionary d;
        d.set("numbersOnEng", plist::Value(numbers));
        d.set("punctuationOnEng", plist::Value(punctuation));
        return plist::Value(d);
    };
    Container a(configuration("A"));
    KeyValueStore storeA(a);
    CloudConfiguration configB = configuration("B");
    Interposed* interposed = nullptr;
    configB.wrapBackend = [&](std::unique_ptr<Backend> inner) {
        auto made = std::make_unique<Interposed>(std::move(inner));
        interposed = made.get();
        return std::unique_ptr<Backend>(std::move(made));
    };
    Container b(std::move(configB));
    KeyValueStore storeB(b);
    storeA.setObject(settings(false, false), "config");
    EXPECT_TRUE(storeA.synchronize());
    EXPECT_TRUE(storeB.synchronize());
    ASSERT_TRUE(pumpUntil([&] { return storeB.objectForKey("config") == settings(false, false); }));
    ASSERT_NE(interposed, nullptr);

    // A's click goes through while B's is on its way, once.
    InstallationFile* fileA = a.core()->installationFile();
    std::atomic<bool> interleaved{false};
    interposed->beforeSending = [&] {
        if (interleaved.exchange(true)) return;
        storeA.synchronize();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fileA->hasDirty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    storeA.setObject(settings(true, false), "config");
    storeB.setObject(settings(false, true), "config");
    EXPECT_TRUE(storeB.synchronize());
    ASSERT_TRUE(pumpUntil([&] { return interleaved.load() && !fileA->hasDirty(); }));

    const auto both = settings(true, true);
    EXPECT_TRUE(pumpUntil(
        [&] { return storeA.objectForKey("config") == both && storeB.objectForKey("config") == both; },
        5))
        << "A: " << plist::toXml(storeA.objectForKey("config").value_or(plist::Value()))
        << "B: " << plist::toXml(storeB.objectForKey("config").value_or(plist::Value()));
    const Table stored = control().inspect("keyvalues");
    ASSERT_EQ(stored.rows.size(), 1u);
    EXPECT_TRUE(plist::fromXml(stored.rows[0][5]) == both) << stored.rows[0][5];
}

// A container closed while its installation is held after a commit does not wait for the
// release; the commit stays.
TEST_P(ContainerTest, ClosingWhileHeldAfterACommitEndsTheWait) {
    auto a = std::make_unique<Container>(configuration("A"));
    const std::string installation = a->installationIdentifier();
    ASSERT_FALSE(control().hold(installation));
    auto op = std::make_shared<ModifyRecordsOperation>(std::vector<Record>{Record(kType)},
                                                       std::vector<RecordID>{});
    a->privateCloudDatabase().addOperation(op);
    ASSERT_TRUE(pumpUntil([&] { return control().isHeld(installation); }));
    const auto start = std::chrono::steady_clock::now();
    a.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(control().inspect("records").rows.size(), 1u);
}

TEST(FolderContainerTest, AStoreThatIsNotOursFailsEveryCall) {
    ManualRunLoop loop;
    const auto root = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "not-ours";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "cloud");
    const auto file = FolderBackend::fileInFolder(root / "cloud",
                                                  CloudConfiguration::kDefaultContainerIdentifier);
    std::ofstream(file) << "not a database";
    CloudConfiguration config;
    config.supportFolder = root / "A";
    config.folder = root / "cloud";
    config.account = "alice";
    Container a(config);
    std::optional<Error> statusError, saveError;
    a.accountStatusWithCompletionHandler([&](AccountStatus s, const auto& e) {
        EXPECT_EQ(s, AccountStatus::CouldNotDetermine);
        statusError = e;
    });
    auto op = std::make_shared<ModifyRecordsOperation>(std::vector<Record>{Record(kType)},
                                                       std::vector<RecordID>{});
    op->setModifyRecordsCompletionBlock(
        [&](const auto&, const auto&, const auto& e) { saveError = e; });
    a.privateCloudDatabase().addOperation(op);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(statusError && saveError) && std::chrono::steady_clock::now() < deadline) {
        loop.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(statusError && saveError);
    EXPECT_EQ(saveError->code(), ErrorCode::BadContainer);
    EXPECT_NE(saveError->description().find(file.string()), std::string::npos);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "not a database");
}

INSTANTIATE_TEST_SUITE_P(Backends, ContainerTest, ::testing::ValuesIn(testing::backendMakers()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace wv::ck
