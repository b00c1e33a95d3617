// Containers on a server that goes away: the account comes back with an announcement, and
// pushes resume after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/cloudkit/Container.h"
#include "platform/cloudkit/ContainerCore.h"
#include "platform/cloudkit/KeyValueStore.h"
#include "platform/cloudkit/ModifyRecordsOperation.h"
#include "platform/cloudkit/testing/PgTestCluster.h"
#include "platform/cloudkit/tests/CloudTestSupport.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace wv::ck {
namespace {

using testing::kType;
using testing::PgTestCluster;

class PgContainerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / info->name();
        std::filesystem::remove_all(root_);
        cluster_ = PgTestCluster::makePrivate();
        const std::string database = cluster_->freshDatabase();
        database_ = database.substr(database.rfind("dbname=") + 7);
        store_ = database + " connect_timeout=2";
    }

    CloudConfiguration configuration(const std::string& installation) {
        CloudConfiguration config;
        config.supportFolder = root_ / installation;
        config.account = "alice";
        config.server = store_;
        config.containerIdentifier = "iCloud.test.container";
        return config;
    }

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

    // As pumpUntil, with the loop's clock keeping pace with real time as the program's does:
    // the store's waits before it tries the server again run on it.
    bool pumpWhileTimePasses(const std::function<bool()>& done, double seconds = 15) {
        auto last = std::chrono::steady_clock::now();
        return pumpUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                loop_.advance(std::chrono::duration<double>(now - last).count());
                last = now;
                return done();
            },
            seconds);
    }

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

    // A role that logs in with the password "right" over TCP; the connection string names it
    // without a password.
    std::string passwordRole() {
        return cluster_->passwordLogin(database_, "typist", "right") + " connect_timeout=2";
    }
    size_t serverLogLines(const std::string& text) { return cluster_->serverLogLines(text); }
    void expectRestoreAnnouncedAsAnotherContainer(
        const std::string& dumpOptions,
        const std::function<void(const std::string& bin, const std::string& dump)>& restore);

    std::filesystem::path root_;
    std::unique_ptr<PgTestCluster> cluster_;
    std::string database_;
    std::string store_;
    ManualRunLoop loop_;
};

TEST_F(PgContainerTest, AServerDownAtStartAnnouncesTheAccountWhenItAnswers) {
    ASSERT_TRUE(cluster_->pgctl("stop -m immediate"));
    Container a(configuration("A"));
    int announced = 0;
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        ContainerCore::kAccountChangedNotification, &a,
        [&](const wv::Notification&) { ++announced; });
    std::optional<AccountStatus> status;
    std::optional<Error> error;
    a.accountStatusWithCompletionHandler([&](AccountStatus s, const auto& e) {
        status = s;
        error = e;
    });
    ASSERT_TRUE(pumpUntil([&] { return status.has_value(); }));
    EXPECT_EQ(*status, AccountStatus::CouldNotDetermine);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ErrorCode::NetworkUnavailable);
    EXPECT_EQ(announced, 0);

    ASSERT_TRUE(cluster_->pgctl("start"));
    // Tried again once the first wait is over.
    pumpFor(0.5);
    EXPECT_EQ(announced, 0);
    loop_.advance(1.0);
    EXPECT_TRUE(pumpUntil([&] { return announced == 1; }));
    EXPECT_EQ(a.accountStatus(), AccountStatus::Available);
    NotificationCenter::defaultCenter().removeObserver(observer);
}

// A server restored from an earlier dump while an installation runs is another container:
// the installation learns its new identity with the account announcement, as after a sign-in.
// `restore` puts the dump made with `dumpOptions` back; `bin` names the server's programs.
void PgContainerTest::expectRestoreAnnouncedAsAnotherContainer(
    const std::string& dumpOptions,
    const std::function<void(const std::string& bin, const std::string& dump)>& restore) {
    Container a(configuration("A"));
    std::optional<AccountStatus> status;
    a.accountStatusWithCompletionHandler([&](AccountStatus s, const auto&) { status = s; });
    ASSERT_TRUE(pumpUntil([&] { return status.has_value(); }));
    const std::string before = a.containerIdentity();
    ASSERT_EQ(before.size(), 36u);
    // The identity each announcement finds: losing a dropped database is announced too, before
    // the restored one is known.
    std::vector<std::string> announced;
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        ContainerCore::kAccountChangedNotification, &a,
        [&](const wv::Notification&) { announced.push_back(a.containerIdentity()); });

    std::filesystem::create_directories(root_);
    const std::string dump = (root_ / "dump.sql").string();
    const std::string bin = "\"$(pg_config --bindir)\"/";
    const std::string database = cluster_->connectionString(database_);
    ASSERT_EQ(std::system((bin + "pg_dump " + dumpOptions + " -f '" + dump + "' '" + database + "'")
                              .c_str()),
              0);
    restore(bin, dump);

    EXPECT_TRUE(pumpWhileTimePasses([&] {
        return std::any_of(announced.begin(), announced.end(),
                           [&](const std::string& identity) { return identity != before; });
    }));
    EXPECT_EQ(a.containerIdentity().size(), 36u);
    EXPECT_NE(a.containerIdentity(), before);
    NotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(PgContainerTest, AServerRestoredWhileRunningIsAnnouncedAsAnotherContainer) {
    expectRestoreAnnouncedAsAnotherContainer("", [&](const std::string& bin,
                                                     const std::string& dump) {
        // Restored beside it and put in its place at once, so the installation never finds the
        // database empty (it would make a container of its own there).
        const std::string restored = database_ + "_restored";
        EXPECT_EQ(cluster_->psql("postgres", "CREATE DATABASE " + restored), "");
        ASSERT_EQ(std::system((bin + "psql -X -q -v ON_ERROR_STOP=1 -o /dev/null -f '" + dump +
                               "' '" + cluster_->connectionString(restored) + "'")
                                  .c_str()),
                  0);
        EXPECT_EQ(cluster_->psql("postgres", "DROP DATABASE " + database_ + " WITH (FORCE)"), "");
        EXPECT_EQ(
            cluster_->psql("postgres", "ALTER DATABASE " + restored + " RENAME TO " + database_),
            "");
    });
}

// Restored over the tables of the database in use (`pg_restore --clean`): the installation's
// session stays open through it, and the container is still told apart once it is looked at
// again.
TEST_F(PgContainerTest, ADumpRestoredOverTheTablesInUseIsAnnouncedAsAnotherContainer) {
    expectRestoreAnnouncedAsAnotherContainer("--clean", [&](const std::string& bin,
                                                            const std::string& dump) {
        ASSERT_EQ(std::system((bin + "psql -X -q -v ON_ERROR_STOP=1 -o /dev/null -f '" + dump +
                               "' '" + cluster_->connectionString(database_) + "'")
                                  .c_str()),
                  0);
        loop_.advance(10);
    });
}

TEST_F(PgContainerTest, PushesResumeAfterAServerRestart) {
    Container a(configuration("A"));
    Container b(configuration("B"));
    int pushes = 0;
    b.registerForRemoteNotifications([&](const plist::Dictionary&) { ++pushes; });
    // B's worker registers before it answers, so A's saves below come after the registration.
    std::optional<AccountStatus> status;
    b.accountStatusWithCompletionHandler([&](AccountStatus s, const auto&) { status = s; });
    ASSERT_TRUE(pumpUntil([&] { return status.has_value(); }));
    bool subscribed = false;
    a.privateCloudDatabase().saveSubscription(Subscription(kType, Predicate::withValue(true), 3),
                                              [&](const auto&, const auto& e) {
                                                  EXPECT_FALSE(e);
                                                  subscribed = true;
                                              });
    ASSERT_TRUE(pumpUntil([&] { return subscribed; }));
    ASSERT_FALSE(save(a, {Record(kType)}));
    ASSERT_TRUE(pumpUntil([&] { return pushes == 1; }));

    ASSERT_TRUE(cluster_->pgctl("stop -m immediate"));
    const auto during = save(a, {Record(kType)});
    ASSERT_TRUE(during);
    ASSERT_TRUE(cluster_->pgctl("start"));
    // The next save goes through on a new connection, and B, listening again, hears of it.
    std::optional<Error> after = save(a, {Record(kType)});
    for (int i = 0; i < 20 && after; ++i) {
        loop_.advance(1.0);
        after = save(a, {Record(kType)});
    }
    ASSERT_FALSE(after) << after->description();
    // B may have polled while the server was down; its wait before trying again runs on the
    // loop's clock, which passes here as it does in the program.
    EXPECT_TRUE(pumpWhileTimePasses([&] { return pushes == 2; }));
    EXPECT_EQ(cluster_->psql(database_, "SELECT count(*) FROM records"), "2\n");
}

// A poll that fails before it reads the account knows nothing new of it: a session the server
// ended, or a server away for a while, is no change of the account to announce, nor is the
// account's coming back once the server answers again.
TEST_F(PgContainerTest, APollThatFailsBeforeReadingTheAccountLeavesIt) {
    struct Case {
        const char* what;
        std::function<void()> interrupt;
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"the server ends the installation's sessions",
         [&] {
             cluster_->psql(database_,
                            "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE"
                            " datname = current_database() AND pid != pg_backend_pid()");
         },
         [] {}},
        {"the server is down for a while",
         [&] { EXPECT_TRUE(cluster_->pgctl("stop -m immediate")); },
         [&] { EXPECT_TRUE(cluster_->pgctl("start")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Container a(configuration(c.what));
        std::optional<AccountStatus> status;
        a.accountStatusWithCompletionHandler([&](AccountStatus s, const auto&) { status = s; });
        ASSERT_TRUE(pumpUntil([&] { return status.has_value(); }));
        ASSERT_EQ(*status, AccountStatus::Available);
        int announced = 0;
        const auto observer = NotificationCenter::defaultCenter().addObserver(
            ContainerCore::kAccountChangedNotification, &a,
            [&](const wv::Notification&) { ++announced; });
        LogCapture log;
        auto failedPolls = [&] {
            size_t n = 0;
            for (const auto& line : log.lines())
                if (line.rfind("cloud poll failed: ", 0) == 0) ++n;
            return n;
        };

        // Long enough for polls to fail on the connection they had and on trying a new one.
        c.interrupt();
        pumpWhileTimePasses([] { return false; }, 3);
        EXPECT_GT(failedPolls(), 0u);
        c.mend();
        pumpWhileTimePasses([] { return false; }, 3);
        EXPECT_EQ(announced, 0);
        EXPECT_EQ(a.accountStatus(), AccountStatus::Available);
        NotificationCenter::defaultCenter().removeObserver(observer);
    }
}

// A store the installation cannot get into is not asked again at every poll and call: the
// whole installation tries once per wait, waits that grow by the cause (to minutes for a login
// or a database the server refuses, from a second for a server that is down), each attempt
// naming its cause in one line. Once the cause is gone, the next attempt gets in and the account is
// announced.
TEST_F(PgContainerTest, AStoreOutOfReachIsTriedOncePerWaitThatGrows) {
    struct Case {
        const char* what;
        std::function<std::string()> spoil;  // gives the connection string
        ErrorCode code;
        std::string cause;        // in the error and in each line the installation prints
        std::string serverLog;    // each failed attempt's line in the server's log; none: down
        double firstWait;
        std::function<void()> mend;
    };
    const std::string roleStore = passwordRole();
    const Case cases[] = {
        {"a wrong password", [&] { return roleStore + " password=wrong"; },
         ErrorCode::NotAuthenticated, "password authentication failed for user \"typist\"",
         "password authentication failed for user \"typist\"", 5.0,
         [&] { cluster_->psql(database_, "ALTER ROLE typist PASSWORD 'wrong'"); }},
        {"an unknown role", [&] { return cluster_->overTcp(store_) + " user=learner"; },
         ErrorCode::NotAuthenticated, "role \"learner\" does not exist",
         "role \"learner\" does not exist", 5.0,
         [&] { cluster_->psql(database_, "CREATE ROLE learner LOGIN SUPERUSER"); }},
        {"a database the server does not have",
         [&] { return store_ + " dbname=" + database_ + "_later"; }, ErrorCode::BadContainer,
         "the database \"" + database_ + "_later\" does not exist on the server",
         "database \"" + database_ + "_later\" does not exist", 5.0,
         [&] { cluster_->psql("postgres", "CREATE DATABASE " + database_ + "_later"); }},
        {"a server that is down",
         [&] {
             EXPECT_TRUE(cluster_->pgctl("stop -m immediate"));
             return store_;
         },
         ErrorCode::NetworkUnavailable, "cannot reach the server", "", 1.0,
         [&] { EXPECT_TRUE(cluster_->pgctl("start")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloudConfiguration config = configuration(c.what);
        config.server = c.spoil();
        LogCapture log;
        auto printed = [&] {
            size_t n = 0;
            for (const auto& line : log.lines())
                if (line.rfind("cloud container unavailable: ", 0) == 0 &&
                    line.find(c.cause) != std::string::npos)
                    ++n;
            return n;
        };
        const size_t loggedBefore = c.serverLog.empty() ? 0 : serverLogLines(c.serverLog);
        auto attempts = [&] {
            return c.serverLog.empty() ? printed() : serverLogLines(c.serverLog) - loggedBefore;
        };
        {
            Container a(config);
            // Every way in at once: the account, the registration for pushes, the key-value
            // exchange, a save, and the poll.
            a.registerForRemoteNotifications([](const plist::Dictionary&) {});
            KeyValueStore values(a);
            values.setObject(plist::Value(int64_t(1)), "config");
            values.synchronize();
            int announced = 0;
            const auto observer = NotificationCenter::defaultCenter().addObserver(
                ContainerCore::kAccountChangedNotification, &a,
                [&](const wv::Notification&) { ++announced; });
            std::optional<Error> error;
            a.accountStatusWithCompletionHandler([&](AccountStatus, const auto& e) { error = e; });
            ASSERT_TRUE(pumpUntil([&] { return error.has_value(); }));
            EXPECT_EQ(error->code(), c.code) << error->description();
            EXPECT_NE(error->description().find(c.cause), std::string::npos)
                << error->description();
            const auto saved = save(a, {Record(kType)});
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->code(), c.code);

            pumpFor(1.5);
            EXPECT_EQ(attempts(), 1u);
            double wait = c.firstWait;
            for (size_t step = 1; step <= 3; ++step, wait *= 2) {
                EXPECT_TRUE(log.contains("cloud container unavailable: " + error->description() +
                                         "; trying again in " +
                                         std::to_string(std::lround(wait)) + " s"))
                    << "step " << step;
                loop_.advance(wait - 0.5);
                pumpFor(0.75);
                EXPECT_EQ(attempts(), step) << "before the wait of step " << step << " was over";
                loop_.advance(0.5);
                // The server logs a refused login before the installation hears of it: the
                // next step starts once the installation has said so itself.
                EXPECT_TRUE(pumpUntil([&] { return printed() == step + 1; }))
                    << "step " << step << ": " << printed();
                EXPECT_EQ(attempts(), step + 1);
            }
            EXPECT_EQ(announced, 0);

            c.mend();
            loop_.advance(wait);
            EXPECT_TRUE(pumpUntil([&] { return announced == 1; }));
            EXPECT_EQ(a.accountStatus(), AccountStatus::Available);
            NotificationCenter::defaultCenter().removeObserver(observer);
        }
    }
}

// A statement the server refuses is told by its cause: what someone has to put right (a role
// refused the container's tables, a full disk) waits long before it is tried again, what
// passes by itself (a server short of memory) a second.
TEST_F(PgContainerTest, AStatementTheServerRefusesWaitsByItsCause) {
    struct Case {
        const char* state;  // the SQLSTATE the server raises
        ErrorCode code;
        int firstWait;
    };
    const Case cases[] = {
        {"42501", ErrorCode::BadContainer, 5},
        {"53100", ErrorCode::QuotaExceeded, 5},
        {"53200", ErrorCode::ServiceUnavailable, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Container a(configuration(c.state));
        KeyValueStore values(a);
        ASSERT_FALSE(save(a, {Record(kType)}));
        cluster_->psql(database_,
                       "CREATE OR REPLACE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS"
                       " $$ BEGIN RAISE EXCEPTION 'refused here' USING ERRCODE = '" +
                           std::string(c.state) +
                           "'; END $$; CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON records"
                           " FOR EACH ROW EXECUTE FUNCTION refuse(); CREATE TRIGGER refuse"
                           " BEFORE INSERT OR UPDATE ON keyvalues FOR EACH ROW EXECUTE FUNCTION"
                           " refuse();");
        const auto saved = save(a, {Record(kType)});
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->code(), c.code) << saved->description();
        EXPECT_NE(saved->description().find("refused here"), std::string::npos);

        LogCapture log;
        values.setObject(plist::Value(int64_t(1)), "config");
        values.synchronize();
        EXPECT_TRUE(pumpUntil([&] {
            for (const auto& line : log.lines())
                if (line.rfind("cloud key-value exchange failed: " + std::string(errorText(c.code)),
                               0) == 0 &&
                    line.find("; trying again in " + std::to_string(c.firstWait) + " s") !=
                        std::string::npos)
                    return true;
            return false;
        })) << ::testing::PrintToString(log.lines());
        cluster_->psql(database_,
                       "DROP TRIGGER refuse ON records; DROP TRIGGER refuse ON keyvalues;");
    }
}

// The listener's own connection lost after the password changed: its login refused, the
// listener does not try again on its own, so the installation offers the server no more wrong
// passwords than its calls do (none while its connection for calls lives).
TEST_F(PgContainerTest, AListenerWhoseLoginIsRefusedDoesNotTryAgainOnItsOwn) {
    CloudConfiguration config = configuration("A");
    // A login the loaded server answers late must not time out on this side: a time-out is a
    // network failure, which is rightly tried again, and would count as a second attempt.
    config.server = passwordRole() + " password=right connect_timeout=20";
    Container a(config);
    a.registerForRemoteNotifications([](const plist::Dictionary&) {});
    std::optional<AccountStatus> status;
    a.accountStatusWithCompletionHandler([&](AccountStatus s, const auto&) { status = s; });
    ASSERT_TRUE(pumpUntil([&] { return status.has_value(); }));
    ASSERT_EQ(*status, AccountStatus::Available);
    const std::string listeners =
        "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'LISTEN%'";
    ASSERT_TRUE(pumpUntil([&] { return cluster_->psql(database_, listeners) == "1\n"; }));

    const std::string refused = "password authentication failed for user \"typist\"";
    const size_t before = serverLogLines(refused);
    cluster_->psql(database_, "ALTER ROLE typist PASSWORD 'changed'");
    cluster_->psql(database_,
                   "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                   " WHERE query LIKE 'LISTEN%'");
    // The listener's one attempt may come late on a loaded machine; any second one would come
    // within seconds of the first.
    EXPECT_TRUE(pumpUntil([&] { return serverLogLines(refused) > before; }));
    pumpFor(4.0);
    EXPECT_EQ(serverLogLines(refused) - before, 1u);
}

}  // namespace
}  // namespace wv::ck
