// The cloud stand-in's folder backend: 25 modifies of 400 lesson records with notifications
// (target under 1 s in all), paging through 10,000 records (under 300 ms), fetching 10,000
// notifications (under 300 ms), and one installation's commit to the other's push handler
// (under 300 ms median). The sqlite3 shell inserting the same rows in the same 25
// transactions runs in the same process for scale: "ratio" is ours over the shell's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "bench/ScratchFolder.h"
#include "platform/cloudkit/Container.h"
#include "platform/cloudkit/ContainerControl.h"
#include "platform/cloudkit/FolderBackend.h"
#include "platform/cloudkit/ModifyRecordsOperation.h"
#include "platform/dispatch/SerialQueue.h"

namespace wv::ck {
namespace {

// The container identifier, given both to the backend's file name and to its constructor; kType is
// the one record type that every record, the subscription and the paging query use.
constexpr const char* kContainer = "iCloud.com.wovanu.typing";
constexpr const char* kType = "WVLessonStats";
// Two callers with the same second field and different first fields: A writes every record, and B
// does all the paging and notification fetching.
const Caller kA{"bench-A", "alice"};
const Caller kB{"bench-B", "alice"};

// The scratch root is made once, on the first call; the counter is shared by all names, so the
// folders are numbered in call order (for example "shell1" and then "modify2"), and no two calls
// in a run get the same folder.
std::filesystem::path freshFolder(const std::string& name) {
    static const bench::ScratchFolder root("wv-cloudkit-bench");
    static int counter = 0;
    auto folder = root.path() / (name + std::to_string(++counter));
    std::filesystem::create_directories(folder);
    return folder;
}

// Every lesson record carries the same field values except localID, which is the only field that
// depends on i.
Record lesson(int64_t i) {
    Record r(kType);
    r.setObject("localID", i);
    r.setObject("localTime", std::string("2024-05-01 10:00:00"));
    r.setObject("time", 31.5);
    r.setObject("speed", int64_t(250));
    r.setObject("mistakes", int64_t(2));
    r.setObject("langId", int64_t(3));
    r.setObject("diffLvl", int64_t(4));
    r.setObject("diffAuto", int64_t(1));
    r.setObject("accuracy", int64_t(97));
    r.setObject("hasDelete", int64_t(0));
    r.setObject("hasNumbers", int64_t(0));
    r.setObject("hasCapitals", int64_t(1));
    r.setObject("hasPunctuation", int64_t(0));
    r.setObject("mistakesChars", std::string("eräd"));
    r.setObject("layoutIdx", int64_t(0));
    return r;
}

// A truthy result from open() counts as failure and ends the process. The subscription is saved by
// caller A in the private scope before any record is written, so the records written afterwards
// are the ones that produce the notifications counted in the fetching benchmark.
std::unique_ptr<FolderBackend> subscribedStore(const std::filesystem::path& folder) {
    auto backend = std::make_unique<FolderBackend>(FolderBackend::fileInFolder(folder, kContainer),
                                                   kContainer);
    if (backend->open()) std::abort();
    backend->saveSubscription(kA, Scope::Private,
                              Subscription(kType, Predicate::withValue(true), 3));
    return backend;
}

// Writes in batches of 400, as the modify benchmark does; 10,000 records give 25 calls, the last
// covering 9,600 to 9,999. If the total is not a multiple of 400, std::min shortens the last
// batch.
void fill(Backend& backend, int records) {
    for (int i = 0; i < records; i += 400) {
        std::vector<Record> batch;
        for (int j = i; j < std::min(records, i + 400); ++j) batch.push_back(lesson(j));
        if (backend.modifyRecords(kA, Scope::Private, batch, {}).error) std::abort();
    }
}

// The same 10,000 records as rows of records and fields, in 25 transactions, by the shell.
double shellSeconds() {
    const auto folder = freshFolder("shell");
    const auto sql = folder / "insert.sql";
    {
        std::ofstream out(sql);
        out << "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;\n"
               "CREATE TABLE records(id INTEGER PRIMARY KEY AUTOINCREMENT, scope TEXT, zone TEXT,"
               " name TEXT, type TEXT, change_tag TEXT, created_seq INTEGER, modified_seq INTEGER,"
               " creator TEXT, UNIQUE(scope, zone, name));\n"
               "CREATE TABLE fields(record INTEGER, position INTEGER, key TEXT, type TEXT, value,"
               " PRIMARY KEY(record, key)) WITHOUT ROWID;\n"
               "CREATE TABLE notifications(id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT,"
               " seq INTEGER, subscription_id TEXT, zone TEXT, record_name TEXT, reason INTEGER,"
               " originator TEXT);\n";
        // Transaction t holds records t*400 to t*400+399, with t also used as the created and
        // modified sequence numbers.
        for (int t = 0; t < 25; ++t) {
            out << "BEGIN IMMEDIATE;\n";
            for (int i = 0; i < 400; ++i) {
                const Record r = lesson(t * 400 + i);
                const std::string name = r.recordID().recordName();
                out << "INSERT INTO records(scope, zone, name, type, change_tag, created_seq,"
                       " modified_seq, creator) VALUES('private:alice', '_defaultZone', '"
                    << name << "', 'WVLessonStats', '1', " << t << ", " << t << ", 'bench-A');\n";
                // position numbers the fields in the order Record::fields() yields them.
                int position = 0;
                for (const auto& [key, value] : r.fields()) {
                    out << "INSERT INTO fields VALUES(last_insert_rowid(), " << position++ << ", '"
                        << key << "', '" << fieldTypeName(value) << "', ";
                    // At most one of these three matches a given value: numbers are written bare
                    // and strings inside single quotes.
                    if (auto* v = std::get_if<int64_t>(&value)) out << *v;
                    if (auto* v = std::get_if<double>(&value)) out << *v;
                    if (auto* v = std::get_if<std::string>(&value)) out << "'" << *v << "'";
                    out << ");\n";
                }
                // One notification row per record, matching the one notification per record that
                // the fetching benchmark expects.
                out << "INSERT INTO notifications(account, seq, subscription_id, zone, record_name,"
                       " reason, originator) VALUES('alice', "
                    << t << ", 's', '_defaultZone', '" << name << "', 1, 'bench-A');\n";
            }
            out << "COMMIT;\n";
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string command =
        "sqlite3 '" + (folder / "shell.db").string() + "' < '" + sql.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TwentyFiveModifiesOf400(benchmark::State& state) {
    // The shell run happens once, before any iteration, and is untimed by the framework.
    const double shell = shellSeconds();
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        // Pausing hides the fresh store, its subscription and the building of 10,000 records, so
        // only the 25 modifyRecords calls are measured.
        state.PauseTiming();
        auto backend = subscribedStore(freshFolder("modify"));
        std::vector<std::vector<Record>> batches(25);
        for (int t = 0; t < 25; ++t) {
            for (int i = 0; i < 400; ++i) batches[t].push_back(lesson(t * 400 + i));
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& batch : batches) {
            if (backend->modifyRecords(kA, Scope::Private, batch, {}).error) std::abort();
        }
        // The run's own clock is summed separately so the ratio can use the mean of these runs.
        // For example, 0.6 s on average against 0.3 s for the shell gives 2.0.
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    state.counters["ratio"] = shell > 0 ? (total / runs) / shell : 0;
    state.counters["shell_ms"] = shell * 1000;
}
BENCHMARK(BM_TwentyFiveModifiesOf400)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PagingTenThousandRecords(benchmark::State& state) {
    // The store is filled once, outside the loop; each iteration pages through the same 10,000
    // records.
    auto backend = subscribedStore(freshFolder("paging"));
    fill(*backend, 10000);
    for (auto _ : state) {
        size_t seen = 0;
        std::optional<QueryCursor> cursor;
        // The first request carries the query and no cursor; every later one carries only the
        // previous page's cursor.
        do {
            QueryPage page = backend->query(
                kB, Scope::Private,
                cursor ? std::nullopt : std::optional(Query(kType, Predicate::withValue(true))),
                cursor, 0);
            seen += page.records.size();
            cursor = page.cursor;
        } while (cursor);
        // A lost or repeated page changes the count and aborts the run.
        if (seen != 10000) std::abort();
    }
}
BENCHMARK(BM_PagingTenThousandRecords)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FetchingTenThousandNotifications(benchmark::State& state) {
    auto backend = subscribedStore(freshFolder("notifications"));
    fill(*backend, 10000);
    for (auto _ : state) {
        size_t seen = 0;
        // The token starts empty in each iteration, so every pass fetches all notifications from
        // the beginning, following moreComing page by page.
        std::optional<ServerChangeToken> token;
        bool more = true;
        while (more) {
            NotificationPage page = backend->fetchNotificationChanges(kB, token, 0);
            seen += page.notifications.size();
            token = page.token;
            more = page.moreComing;
        }
        if (seen != 10000) std::abort();
    }
}
BENCHMARK(BM_FetchingTenThousandNotifications)->Unit(benchmark::kMillisecond)->Iterations(5);

// From A's commit (its reply on A's worker) to B's push handler, through the poll.
void BM_CommitToOthersPush(benchmark::State& state) {
    const auto folder = freshFolder("push");
    // Both containers' configurations name this one cloud folder, while each gets its own support
    // folder (A and B).
    std::filesystem::create_directories(folder / "cloud");
    SerialQueue callbacks("bench-callbacks");
    // The callbacks of both containers run in turn on one serial queue.
    CallbackQueue queue = [&](std::function<void()> block) { callbacks.async(std::move(block)); };
    auto config = [&](const std::string& name) {
        CloudConfiguration c;
        c.supportFolder = folder / name;
        c.folder = folder / "cloud";
        c.account = "alice";
        return c;
    };
    Container a(config("A"), queue);
    Container b(config("B"), queue);
    // The returned backend is dropped at once; the call only leaves the subscription saved in the
    // shared cloud folder before any commit.
    subscribedStore(folder / "cloud");
    std::mutex mutex;
    std::condition_variable pushed;
    std::chrono::steady_clock::time_point pushTime;
    int pushes = 0;
    b.registerForRemoteNotifications([&](const plist::Dictionary&) {
        std::lock_guard lock(mutex);
        pushTime = std::chrono::steady_clock::now();
        ++pushes;
        pushed.notify_all();
    });
    std::vector<double> latencies;
    // The fixed seed makes the sequence of pre-commit sleeps (0 to 249 ms) the same in every run.
    std::mt19937 random(7);
    for (auto _ : state) {
        // A commit lands anywhere within the poll's rhythm, not just after the last push.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 250));
        // The push count is taken before the commit, so only a push that arrives after it ends the
        // wait.
        int before;
        {
            std::lock_guard lock(mutex);
            before = pushes;
        }
        std::chrono::steady_clock::time_point committed;
        auto op = std::make_shared<ModifyRecordsOperation>(std::vector<Record>{lesson(1)},
                                                           std::vector<RecordID>{});
        op->setModifyRecordsCompletionBlock([&](const auto&, const auto&, const auto&) {
            std::lock_guard lock(mutex);
            committed = std::chrono::steady_clock::now();
        });
        a.privateCloudDatabase().addOperation(op);
        std::unique_lock lock(mutex);
        // The wait gives up after 5 s. If pushTime is then earlier than committed, the negative
        // difference is clamped to 0 for the median and to 1 µs for the manual iteration time,
        // which therefore excludes the random sleep.
        pushed.wait_for(lock, std::chrono::seconds(5), [&] { return pushes > before; });
        const double seconds = std::chrono::duration<double>(pushTime - committed).count();
        latencies.push_back(std::max(0.0, seconds));
        state.SetIterationTime(std::max(1e-6, seconds));
    }
    std::sort(latencies.begin(), latencies.end());
    // The median is the element at index size/2 of the sorted latencies; with 15 iterations that
    // is index 7, the 8th smallest.
    state.counters["median_ms"] = latencies.empty() ? 0 : latencies[latencies.size() / 2] * 1000;
}
BENCHMARK(BM_CommitToOthersPush)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
}  // namespace wv::ck

BENCHMARK_MAIN();
