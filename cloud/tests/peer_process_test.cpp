// Installations as separate programs (the headless peer) on one container, kept in a folder
// or on a server: what a line finished on one becomes on the server and on the others, also
// when a program is killed at any moment and started again.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/cloudkit/ContainerControl.h"
#include "platform/cloudkit/FolderBackend.h"
#include "platform/cloudkit/postgres/PgBackend.h"
#include "platform/cloudkit/testing/PgTestCluster.h"
#include "platform/plist/Value.h"
#include "platform/sqlite/Database.h"

namespace wv {
namespace {

constexpr const char* kContainer = "iCloud.com.wovanu.typing";

// Where the programs' shared container is kept, how their environment names it, and the
// store's own client to look into it behind the programs' backs (SQLite for the folder's
// file, psql for the server's database).
struct PeerStore {
    std::string name;
    const char* variable;
    // A fresh, empty store for one test under `root`; returns the variable's value.
    std::function<std::string(const std::filesystem::path& root)> fresh;
    std::function<std::unique_ptr<ck::Backend>(const std::string& store)> connect;
    // The first column of each row `sql` gives, as text.
    std::function<std::vector<std::string>(const std::string& store, const std::string& sql)> query;
    // Keeps what the store holds now (a server's dump), for replace() to put back.
    std::function<void(const std::string& store, const std::filesystem::path& root)> keep;
    // Puts another container in the store's place: for a folder a new one made by the
    // container tool, for a server the dump keep() took, restored.
    std::function<void(const std::string& store, const std::filesystem::path& root)> replace;
    // Empties the notifications and starts their ids from 1 again, as a hand trimming a table
    // that only grows would.
    std::function<void(const std::string& store)> numberNotificationsAgain;
    // A copy of the store's files as they are now, taken while nobody uses it, and put back
    // over the store later: the same container as it was then, as a backup of the disk (or of
    // the server's data folder) restored would leave it.
    std::function<void(const std::string& store, const std::filesystem::path& root)> copyFiles;
    std::function<void(const std::string& store, const std::filesystem::path& root)> putCopyBack;
};

int shell(const std::string& command) { return std::system(command.c_str()); }

void PrintTo(const PeerStore& store, std::ostream* out) { *out << store.name; }

std::vector<PeerStore> peerStores() {
    PeerStore folder;
    folder.name = "Folder";
    folder.variable = "WOVANU_CLOUD_FOLDER";
    folder.fresh = [](const std::filesystem::path& root) {
        std::filesystem::create_directories(root / "cloud");
        return (root / "cloud").string();
    };
    folder.connect = [](const std::string& store) -> std::unique_ptr<ck::Backend> {
        return std::make_unique<ck::FolderBackend>(
            ck::FolderBackend::fileInFolder(store, kContainer), kContainer);
    };
    folder.keep = [](const std::string&, const std::filesystem::path&) {};
    folder.replace = [](const std::string& store, const std::filesystem::path&) {
        const auto file = ck::FolderBackend::fileInFolder(store, kContainer);
        for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + end);
        ASSERT_EQ(shell("'" + std::string(WOVANU_CLOUDCTL) + "' --folder '" + store + "' create"),
                  0);
    };
    folder.numberNotificationsAgain = [](const std::string& store) {
        sqlite::Database db(ck::FolderBackend::fileInFolder(store, kContainer));
        ASSERT_TRUE(db.open());
        EXPECT_TRUE(db.executeUpdate("DELETE FROM notifications"));
        EXPECT_TRUE(db.executeUpdate("DELETE FROM sqlite_sequence WHERE name = 'notifications'"));
    };
    folder.copyFiles = [](const std::string& store, const std::filesystem::path& root) {
        const auto file = ck::FolderBackend::fileInFolder(store, kContainer);
        std::filesystem::create_directories(root / "copy");
        for (const char* end : {"", "-wal"}) {
            const std::filesystem::path from = file.string() + end;
            if (std::filesystem::exists(from))
                std::filesystem::copy_file(from, root / "copy" / from.filename());
        }
    };
    folder.putCopyBack = [](const std::string& store, const std::filesystem::path& root) {
        const auto file = ck::FolderBackend::fileInFolder(store, kContainer);
        for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + end);
        for (const auto& entry : std::filesystem::directory_iterator(root / "copy"))
            std::filesystem::copy_file(entry.path(), file.parent_path() / entry.path().filename());
    };
    folder.query = [](const std::string& store, const std::string& sql) {
        std::vector<std::string> rows;
        sqlite::Database db(ck::FolderBackend::fileInFolder(store, kContainer));
        if (!db.open(sqlite::Database::Mode::ReadOnly)) return rows;
        auto rs = db.executeQuery(sql);
        while (rs && rs->next()) rows.push_back(rs->stringForColumnIndex(0).value_or("NULL"));
        return rows;
    };

    PeerStore server;
    server.name = "PostgreSQL";
    server.variable = "WOVANU_CLOUD_SERVER";
    server.fresh = [](const std::filesystem::path&) {
        return ck::testing::PgTestCluster::shared().freshDatabase();
    };
    server.connect = [](const std::string& store) -> std::unique_ptr<ck::Backend> {
        return std::make_unique<ck::PgBackend>(store, kContainer);
    };
    const auto databaseOf = [](const std::string& store) {
        const auto at = store.find("dbname=");
        return store.substr(at + 7, store.find(' ', at) - at - 7);
    };
    server.keep = [](const std::string& store, const std::filesystem::path& root) {
        ASSERT_EQ(shell("\"$(pg_config --bindir)\"/pg_dump -f '" + (root / "dump.sql").string() +
                        "' '" + store + "'"),
                  0);
    };
    server.replace = [databaseOf](const std::string& store, const std::filesystem::path& root) {
        auto& cluster = ck::testing::PgTestCluster::shared();
        const std::string database = databaseOf(store);
        EXPECT_EQ(cluster.psql("postgres", "DROP DATABASE " + database + " WITH (FORCE)"), "");
        EXPECT_EQ(cluster.psql("postgres", "CREATE DATABASE " + database), "");
        ASSERT_EQ(shell("\"$(pg_config --bindir)\"/psql -X -q -o /dev/null -f '" +
                        (root / "dump.sql").string() + "' '" + store + "'"),
                  0);
    };
    server.numberNotificationsAgain = [databaseOf](const std::string& store) {
        EXPECT_EQ(ck::testing::PgTestCluster::shared().psql(
                      databaseOf(store), "TRUNCATE notifications RESTART IDENTITY"),
                  "");
    };
    // A database made from another as its template is a copy of its files: the same server,
    // the same tables, nothing that tells the copy from the database it was taken of.
    server.copyFiles = [databaseOf](const std::string& store, const std::filesystem::path&) {
        const std::string database = databaseOf(store);
        EXPECT_EQ(ck::testing::PgTestCluster::shared().psql(
                      "postgres", "CREATE DATABASE " + database + "_copy TEMPLATE " + database),
                  "");
    };
    server.putCopyBack = [databaseOf](const std::string& store, const std::filesystem::path&) {
        auto& cluster = ck::testing::PgTestCluster::shared();
        const std::string database = databaseOf(store);
        EXPECT_EQ(cluster.psql("postgres", "DROP DATABASE " + database + " WITH (FORCE)"), "");
        EXPECT_EQ(cluster.psql("postgres",
                               "CREATE DATABASE " + database + " TEMPLATE " + database + "_copy"),
                  "");
        EXPECT_EQ(cluster.psql("postgres", "DROP DATABASE " + database + "_copy"), "");
    };
    server.query = [databaseOf](const std::string& store, const std::string& sql) {
        const std::string database = databaseOf(store);
        std::vector<std::string> rows;
        std::istringstream text(ck::testing::PgTestCluster::shared().psql(database, sql));
        for (std::string line; std::getline(text, line);) rows.push_back(line);
        return rows;
    };
    return {folder, server};
}

class PeerProcessTest : public ::testing::TestWithParam<PeerStore> {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name without its "/<index>", and the store's after it.
        const std::string name = std::string(info->name());
        root_ = std::filesystem::path(std::getenv("XDG_DATA_HOME")) /
                (name.substr(0, name.find('/')) + "_" + GetParam().name);
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        store_ = GetParam().fresh(root_);
    }

    // The environment that points an installation at the shared container.
    void pointAtStore() {
        unsetenv("WOVANU_CLOUD_FOLDER");
        unsetenv("WOVANU_CLOUD_SERVER");
        setenv(GetParam().variable, store_.c_str(), 1);
        setenv("WOVANU_CLOUD_ACCOUNT", "learner", 1);
    }

    // Starts the peer for installation `name`; its output goes to "<name>.log".
    pid_t start(const std::string& name, const std::vector<std::string>& arguments) {
        const auto data = root_ / name;
        std::filesystem::create_directories(data);
        const auto logFile = root_ / (name + ".log");
        if (runAs_) chownAll(data);
        const pid_t pid = fork();
        if (pid == 0) {
            FILE* out = std::fopen(logFile.c_str(), "a");
            if (out) dup2(fileno(out), STDOUT_FILENO);
            if (runAs_) {
                // The test's own folders are its owner's alone: the peer keeps to its own.
                setenv("XDG_CACHE_HOME", data.c_str(), 1);
                setenv("HOME", data.c_str(), 1);
                if (setgroups(0, nullptr) != 0 || setgid(runAs_->second) != 0 ||
                    setuid(runAs_->first) != 0)
                    _exit(126);
            }
            setenv("XDG_DATA_HOME", data.c_str(), 1);
            pointAtStore();
            unsetenv("XCInjectBundleInto");
            std::vector<std::string> all = {WOVANU_PEER};
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    int wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
    int run(const std::string& name, const std::vector<std::string>& arguments) {
        return wait(start(name, arguments));
    }
    // Runs installation `name` again while `done` does not hold, five times at most. A run ends
    // a fixed time after its last line and its first synchronisation: on a loaded machine it
    // can end before its last line went up or came down (lines finished after the first push
    // wait a second in the batch), and the next run of the same installation goes on from there.
    void runUntil(const std::string& name, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5 && !done(); ++attempt)
            ASSERT_EQ(run(name, {"--run", "1.5"}), 0);
    }
    std::string output(const std::string& name) {
        std::ifstream in(root_ / (name + ".log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int64_t count(const std::string& name, const std::string& sql) {
        sqlite::Database db(root_ / name / "com.wovanu.typing" / "statistics.db");
        if (!db.open()) return -1;
        auto rs = db.executeQuery(sql);
        return rs && rs->next() ? rs->longLongIntForColumnIndex(0) : -1;
    }
    std::vector<std::string> column(const std::string& name, const std::string& sql) {
        std::vector<std::string> out;
        sqlite::Database db(root_ / name / "com.wovanu.typing" / "statistics.db");
        if (!db.open()) return out;
        auto rs = db.executeQuery(sql);
        while (rs && rs->next()) out.push_back(rs->stringForColumnIndex(0).value_or("NULL"));
        return out;
    }

    ck::ContainerControl control() { return ck::ContainerControl(GetParam().connect(store_)); }
    std::vector<std::string> serverQuery(const std::string& sql) {
        return GetParam().query(store_, sql);
    }
    // The server's records, each as its fields' "key=type:value" texts.
    std::map<std::string, std::map<std::string, std::string>> serverRecords() {
        std::map<std::string, std::map<std::string, std::string>> byRecord;
        for (const auto& row :
             serverQuery("SELECT r.name || '|' || f.key || '|' || f.type || ':' || f.value"
                         " FROM records r JOIN fields f ON f.record = r.id")) {
            const auto bar = row.find('|'), second = row.find('|', bar + 1);
            byRecord[row.substr(0, bar)][row.substr(bar + 1, second - bar - 1)] =
                row.substr(second + 1);
        }
        return byRecord;
    }
    // The server's records as "localTime|speed" keys, one per record.
    std::multiset<std::string> serverLines() {
        auto typedValue = [](const std::string& text) { return text.substr(text.find(':') + 1); };
        std::multiset<std::string> out;
        for (auto& [name, fields] : serverRecords())
            out.insert(typedValue(fields["localTime"]) + "|" + typedValue(fields["speed"]));
        return out;
    }
    std::multiset<std::string> localLines(const std::string& name) {
        auto rows = column(name, "SELECT timestamp || '|' || speed FROM sessions");
        return {rows.begin(), rows.end()};
    }

    // Waits (up to 30 s) until B holds `lines` lines, ends the programs A and B, and checks
    // that A's lines are B's and the server's, each once.
    void endOnceBHasAllOfA(pid_t a, pid_t b, size_t lines) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (localLines("B").size() < lines && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(a, SIGKILL);
        kill(b, SIGKILL);
        wait(a);
        wait(b);
        EXPECT_EQ(localLines("A").size(), lines);
        EXPECT_EQ(localLines("B"), localLines("A")) << output("A") << output("B");
        EXPECT_EQ(serverLines(), localLines("A"));
    }

    // Peers started from here on run as a user the permissions of files hold back, which root
    // is not: an unprivileged one when the test runs as root. Their folders then move below
    // one that user can reach, removed with the test.
    void runUnprivileged() {
        if (geteuid() != 0) return;
        const passwd* nobody = getpwnam("nobody");
        runAs_ = {nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534};
        char pattern[] = "/tmp/wovanu-peers-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        reachable_ = pattern;
        chmod(pattern, 0755);
        root_ = reachable_;
        store_ = GetParam().fresh(root_);
    }
    void TearDown() override {
        if (!reachable_.empty()) std::filesystem::remove_all(reachable_);
    }
    // Gives `path` and all below it to the peers' user.
    void chownAll(const std::filesystem::path& path) {
        auto give = [this](const std::filesystem::path& p) {
            EXPECT_EQ(lchown(p.c_str(), runAs_->first, runAs_->second), 0) << p;
        };
        give(path);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            give(entry.path());
    }

    std::filesystem::path root_;
    std::string store_;
    std::optional<std::pair<uid_t, gid_t>> runAs_;
    std::filesystem::path reachable_;
};

TEST_P(PeerProcessTest, ALineTravelsOnceToTheServerAndToEveryOtherInstallation) {
    ASSERT_EQ(run("A", {"--lines", "2", "--run", "1.5"}), 0);
    runUntil("A", [&] { return serverLines().size() == 2; });
    EXPECT_EQ(serverLines(), localLines("A"));
    // Fifteen typed fields per record.
    const auto records = serverRecords();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& [name, fields] : records) {
        EXPECT_EQ(fields.size(), 15u) << name;
        for (const auto& [key, typed] : fields) {
            const std::string type = key == "localTime" || key == "mistakesChars" ? "string"
                                     : key == "time"                              ? "double"
                                                                                  : "int64";
            EXPECT_EQ(typed.substr(0, typed.find(':')), type) << name << " " << key;
        }
    }

    ASSERT_EQ(run("B", {"--run", "1.5"}), 0);
    EXPECT_EQ(localLines("B"), localLines("A"));
    EXPECT_EQ(count("B", "SELECT count(*) FROM cloud_sync"), 2);
    EXPECT_NE(output("B").find("WVCloud push to cloud: true. PUSHED 0"), std::string::npos);

    // B running while A finishes a line: notified, it stores it and sends nothing back.
    const pid_t b = start("B", {"--run", "4"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_EQ(run("A", {"--lines", "1", "--speed", "300", "--run", "1.5"}), 0);
    EXPECT_EQ(wait(b), 0);
    EXPECT_EQ(localLines("B"), localLines("A"));
    EXPECT_EQ(serverLines().size(), 3u);
    EXPECT_EQ(column("B", "SELECT count(*) FROM cloud_sync WHERE CKRecordID2 IS NULL"),
              (std::vector<std::string>{"3"}));
}

// Killed after the server committed its push but before the reply came: started again, it
// repeats the send under the same name and the server's copy confirms it.
TEST_P(PeerProcessTest, KilledBetweenTheServersCommitAndTheReplyTheLineStaysSingle) {
    ASSERT_EQ(run("A", {"--run", "1"}), 0);
    const auto installations = control().inspect("installations").rows;
    ASSERT_EQ(installations.size(), 1u);
    const std::string a = installations[0][0];
    ASSERT_FALSE(control().hold(a));

    const pid_t pid = start("A", {"--lines", "1", "--run", "10"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!control().isHeld(a) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(control().isHeld(a)) << output("A");
    kill(pid, SIGKILL);
    wait(pid);
    ASSERT_FALSE(control().release(a));
    EXPECT_EQ(serverLines().size(), 1u);
    EXPECT_EQ(count("A", "SELECT count(*) FROM cloud_sync"), 0);
    EXPECT_EQ(count("A", "SELECT count(*) FROM cloud_pending"), 1);

    ASSERT_EQ(run("A", {"--run", "1.5"}), 0);
    EXPECT_EQ(serverLines(), localLines("A"));
    EXPECT_EQ(count("A", "SELECT count(*) FROM cloud_sync"), 1);
    EXPECT_EQ(count("A", "SELECT count(*) FROM cloud_pending"), 0);
    ASSERT_EQ(run("B", {"--run", "1.5"}), 0);
    EXPECT_EQ(localLines("B"), localLines("A"));
}

// Killed at random moments while finishing lines and synchronising, then started again:
// every line exactly once on every installation and on the server.
TEST_P(PeerProcessTest, KilledAtAnyMomentEveryLineArrivesExactlyOnce) {
    std::mt19937 random(20261210);
    std::uniform_int_distribution<int> delay(80, 900);
    for (int round = 0; round < 6; ++round) {
        const std::string name = round % 2 ? "B" : "A";
        const pid_t pid = start(name, {"--lines", "6", "--every", "0.03", "--speed",
                                       std::to_string(100 + 10 * round), "--run", "2"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        kill(pid, SIGKILL);
        wait(pid);
    }
    // Each started once more, undisturbed, catches up; then a fresh one joins.
    ASSERT_EQ(run("A", {"--run", "1.5"}), 0);
    ASSERT_EQ(run("B", {"--run", "1.5"}), 0);
    ASSERT_EQ(run("A", {"--run", "1.5"}), 0);
    ASSERT_EQ(run("C", {"--run", "1.5"}), 0);

    const auto server = serverLines();
    auto localA = localLines("A");
    EXPECT_EQ(localA, localLines("B"));
    EXPECT_EQ(localA, localLines("C"));
    EXPECT_EQ(server, localA);
    for (const char* name : {"A", "B", "C"}) {
        EXPECT_EQ(count(name, "SELECT count(*) FROM cloud_sync"), int64_t(server.size())) << name;
        EXPECT_EQ(count(name, "SELECT count(DISTINCT CKRecordID) FROM cloud_sync"),
                  int64_t(server.size()))
            << name;
    }
}

// A container put in the place of the one the programs used (a new one made by the container
// tool, a server restored from an earlier dump) is not taken for that one: what it lacks is
// sent again, under the names it had, and every line ends up once everywhere.
TEST_P(PeerProcessTest, AReplacedContainerEndsWithEveryLineOnce) {
    // Each program that finished lines runs once more: its synchronisation sends whatever a
    // batch still had on its way when the program ended.
    ASSERT_EQ(run("A", {"--lines", "3", "--run", "1"}), 0);
    ASSERT_EQ(run("A", {"--run", "1"}), 0);
    ASSERT_EQ(run("B", {"--run", "1"}), 0);
    GetParam().keep(store_, root_);
    ASSERT_EQ(run("A", {"--lines", "3", "--speed", "200", "--run", "1"}), 0);
    ASSERT_EQ(run("A", {"--run", "1"}), 0);
    ASSERT_EQ(run("B", {"--run", "1"}), 0);
    ASSERT_EQ(serverLines().size(), 6u);
    GetParam().replace(store_, root_);

    ASSERT_EQ(run("A", {"--run", "1"}), 0);
    EXPECT_NE(output("A").find("WVCloud container changed"), std::string::npos);
    ASSERT_EQ(run("B", {"--lines", "1", "--speed", "300", "--run", "1"}), 0);
    ASSERT_EQ(run("B", {"--run", "1"}), 0);
    ASSERT_EQ(run("A", {"--run", "1"}), 0);
    const auto server = serverLines();
    EXPECT_EQ(server.size(), 7u);
    EXPECT_EQ(server, localLines("A"));
    EXPECT_EQ(localLines("B"), localLines("A"));
    for (const char* name : {"A", "B"}) {
        EXPECT_EQ(count(name, "SELECT count(*) FROM cloud_sync"), 7) << name;
        EXPECT_EQ(count(name, "SELECT count(DISTINCT CKRecordID) FROM cloud_sync"), 7) << name;
    }
}

// Settings saved in a container put in the place of the one before (a new one made by the
// container tool, a server restored from an earlier dump) reach an installation that had read
// the one before further than the new one numbers its entries: where it stood in the one
// before says nothing of this one.
TEST_P(PeerProcessTest, SettingsSavedInAReplacedContainerReachTheOthers) {
    const auto cloudCopy = [&](const std::string& name) {
        return plist::readFile(root_ / name / "com.wovanu.typing" / "cloud-installation.plist");
    };
    // One setting of the copy of the key-value store the installation keeps.
    const auto setting = [&](const std::string& name,
                             const char* key) -> std::optional<plist::Value> {
        const auto file = cloudCopy(name);
        const plist::Dictionary* root = file ? file->get<plist::Dictionary>() : nullptr;
        const plist::Value* values = root ? root->find("KeyValues") : nullptr;
        const plist::Dictionary* all = values ? values->get<plist::Dictionary>() : nullptr;
        const plist::Value* config = all ? all->find("config") : nullptr;
        const plist::Dictionary* settings = config ? config->get<plist::Dictionary>() : nullptr;
        const plist::Value* value = settings ? settings->find(key) : nullptr;
        return value ? std::optional(*value) : std::nullopt;
    };
    const auto soundOn = [&](const std::string& name) -> std::optional<bool> {
        const auto value = setting(name, "soundOn");
        return value && value->get<bool>() ? std::optional(*value->get<bool>()) : std::nullopt;
    };
    GetParam().keep(store_, root_);
    // A's settings are its learner's, from before it joined, with the sound on: a first
    // start's defaults would not be sent.
    std::filesystem::create_directories(root_ / "A" / "com.wovanu.typing");
    plist::Dictionary before;
    before.set("soundOn", plist::Value(true));
    ASSERT_TRUE(
        plist::writeFile(root_ / "A" / "com.wovanu.typing" / "config.plist", plist::Value(before)));
    // Lines one by one, each a change of its own, then the settings: B reads to a number
    // past what the container in its place gives C's settings.
    ASSERT_EQ(run("A", {"--lines", "3", "--every", "1.2", "--run", "0.5"}), 0);
    ASSERT_EQ(run("A", {"--wpm", "--run", "0.5"}), 0);
    ASSERT_EQ(run("B", {"--run", "0.5"}), 0);
    ASSERT_EQ(soundOn("B"), true) << output("B");
    EXPECT_TRUE(setting("B", "speedType") == plist::Value(int64_t(1))) << "A's settings";
    GetParam().replace(store_, root_);

    // C's settings have the sound off.
    std::filesystem::create_directories(root_ / "C" / "com.wovanu.typing");
    plist::Dictionary own;
    own.set("soundOn", plist::Value(false));
    ASSERT_TRUE(
        plist::writeFile(root_ / "C" / "com.wovanu.typing" / "config.plist", plist::Value(own)));
    ASSERT_EQ(run("C", {"--wpm", "--run", "0.5"}), 0);
    const auto numbers = serverQuery("SELECT seq FROM keyvalues");
    ASSERT_EQ(numbers.size(), 1u);
    const auto kept = cloudCopy("B");
    ASSERT_TRUE(kept && kept->get<plist::Dictionary>());
    const plist::Value* cursor = kept->get<plist::Dictionary>()->find("KeyValueCursor");
    ASSERT_TRUE(cursor && cursor->get<int64_t>());
    ASSERT_LT(std::stoll(numbers[0]), *cursor->get<int64_t>()) << "the case to show";

    ASSERT_EQ(run("B", {"--run", "0.5"}), 0);
    EXPECT_EQ(soundOn("B"), false) << output("B");
}

// The notifications emptied and numbered from 1 again behind the programs' backs: an
// installation whose change token and push cursor stand past the new ids still hears of the
// lines finished afterwards, while it runs and when it starts.
TEST_P(PeerProcessTest, LinesFinishedAfterTheNotificationsWereNumberedAgainReachEveryone) {
    // A's second run reads its own three notifications: its token stands at the third.
    ASSERT_EQ(run("A", {"--lines", "3", "--run", "1"}), 0);
    ASSERT_EQ(run("A", {"--run", "1"}), 0);
    ASSERT_EQ(run("B", {"--run", "1"}), 0);
    auto waitUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };

    // Numbered again while A runs; B then finishes two lines.
    const pid_t a = start("A", {"--run", "30"});
    waitUntil([&] {
        const std::string text = output("A");
        size_t runs = 0;
        for (size_t at = text.find("WVCloud synchronization complete"); at != std::string::npos;
             at = text.find("WVCloud synchronization complete", at + 1))
            ++runs;
        return runs == 3;
    });
    GetParam().numberNotificationsAgain(store_);
    ASSERT_EQ(run("B", {"--lines", "2", "--speed", "300", "--run", "1.5"}), 0);
    runUntil("B", [&] { return serverLines().size() == 5; });
    waitUntil([&] { return localLines("A").size() == 5; });
    kill(a, SIGKILL);
    wait(a);
    EXPECT_EQ(localLines("A"), localLines("B")) << output("A");

    // Numbered again while A is stopped; B finishes a line, then A starts.
    GetParam().numberNotificationsAgain(store_);
    ASSERT_EQ(run("B", {"--lines", "1", "--speed", "400", "--run", "1"}), 0);
    ASSERT_EQ(run("B", {"--run", "1"}), 0);
    ASSERT_EQ(run("A", {"--run", "1.5"}), 0);
    EXPECT_EQ(localLines("A").size(), 6u);
    EXPECT_EQ(localLines("A"), localLines("B")) << output("A");
    EXPECT_EQ(serverLines(), localLines("A"));
}

// The store put back from a copy taken before some lines were linked (a restored backup of the
// disk or of the server's data folder: the same container, its notifications numbered from
// the copy's on). Those lines were never sent again: the installation that had read past the
// copy's notifications is sent its token back as expired, and takes it as the sign that what
// it linked may be gone; every line is on the server again, once.
TEST_P(PeerProcessTest, LinesLinkedAfterACopyOfTheStoreReturnWhenTheCopyIsPutBack) {
    ASSERT_EQ(run("A", {"--lines", "2", "--run", "1"}), 0);
    runUntil("A", [&] { return serverLines().size() == 2; });
    ASSERT_EQ(run("B", {"--run", "1"}), 0);
    GetParam().copyFiles(store_, root_);
    // B's lines reach A, whose token then stands past the copy's notifications.
    ASSERT_EQ(run("B", {"--lines", "2", "--speed", "300", "--run", "1"}), 0);
    runUntil("B", [&] { return serverLines().size() == 4; });
    ASSERT_EQ(serverLines().size(), 4u) << output("B");
    runUntil("A", [&] { return localLines("A").size() == 4; });
    ASSERT_EQ(localLines("A").size(), 4u) << output("A");
    GetParam().putCopyBack(store_, root_);
    ASSERT_EQ(serverLines().size(), 2u) << "the case to show";

    runUntil("A", [&] { return serverLines() == localLines("A"); });
    EXPECT_EQ(serverLines(), localLines("A")) << output("A");
    runUntil("B", [&] { return localLines("B") == localLines("A"); });
    EXPECT_EQ(localLines("B"), localLines("A")) << output("B");
    EXPECT_EQ(serverLines(), localLines("A"));
}

// A data folder copied to make a second installation: the copy takes an identity of its own,
// so while both run each hears the other's lines and settings, as two installations do.
TEST_P(PeerProcessTest, ACopiedDataFolderIsASecondInstallation) {
    ASSERT_EQ(run("A", {"--lines", "2", "--run", "1"}), 0);
    ASSERT_EQ(run("A", {"--run", "1"}), 0);
    std::filesystem::copy(root_ / "A", root_ / "B", std::filesystem::copy_options::recursive);

    // A's third run, synchronised and listening, when B starts.
    const pid_t a = start("A", {"--run", "8"});
    auto synchronisations = [&] {
        const std::string text = output("A");
        size_t n = 0;
        for (size_t at = text.find("WVCloud synchronization complete"); at != std::string::npos;
             at = text.find("WVCloud synchronization complete", at + 1))
            ++n;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (synchronisations() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(run("B", {"--lines", "2", "--speed", "300", "--wpm", "--run", "1.5"}), 0);
    runUntil("B", [&] { return serverLines().size() == 4; });
    EXPECT_EQ(wait(a), 0);

    EXPECT_EQ(control().inspect("installations").rows.size(), 2u);
    EXPECT_EQ(localLines("A").size(), 4u);
    EXPECT_EQ(localLines("A"), localLines("B"));
    EXPECT_EQ(serverLines(), localLines("A"));
    const auto copy =
        plist::readFile(root_ / "A" / "com.wovanu.typing" / "cloud-installation.plist");
    ASSERT_TRUE(copy && copy->get<plist::Dictionary>());
    const plist::Value* values = copy->get<plist::Dictionary>()->find("KeyValues");
    const plist::Value* config = values && values->get<plist::Dictionary>()
                                     ? values->get<plist::Dictionary>()->find("config")
                                     : nullptr;
    ASSERT_TRUE(config && config->get<plist::Dictionary>()) << "B's settings reached A";
    const plist::Value* speed = config->get<plist::Dictionary>()->find("speedType");
    ASSERT_TRUE(speed);
    EXPECT_EQ(*speed, plist::Value(int64_t(1)));
}

// statistics.db put back from a copy made before synchronisation was turned on: the same
// lines with no links. Started again, the installation finds its lines among the records and
// sends none of them again, so every installation and the server keep each line once.
TEST_P(PeerProcessTest, LinesWhoseLinksWereLostAreNeitherStoredNorSentAgain) {
    ASSERT_EQ(run("A", {"--lines", "3", "--run", "1.5"}), 0);
    runUntil("A", [&] { return serverLines().size() == 3; });
    ASSERT_EQ(serverLines(), localLines("A")) << output("A");
    ASSERT_EQ(run("B", {"--run", "1.5"}), 0);
    ASSERT_EQ(localLines("B").size(), 3u) << output("B");
    {
        sqlite::Database db(root_ / "A" / "com.wovanu.typing" / "statistics.db");
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate("DELETE FROM cloud_sync"));
    }
    ASSERT_EQ(run("A", {"--run", "1.5"}), 0);
    ASSERT_EQ(run("B", {"--run", "1.5"}), 0);
    EXPECT_EQ(localLines("A").size(), 3u) << output("A");
    EXPECT_EQ(localLines("B"), localLines("A"));
    EXPECT_EQ(serverLines(), localLines("A"));
    EXPECT_EQ(count("A", "SELECT count(DISTINCT local_id) FROM cloud_sync"), 3);
}

// Three refused saves and a failed fetch of the records a notification named, while both
// programs run: each is tried again on its own, so every line reaches the other program
// within seconds, with no restart and no later line to carry it.
TEST_P(PeerProcessTest, FailedSavesAndFetchesAreTriedAgainWhileTheProgramsRun) {
    // Both have synchronised once, so this run begins with nothing to download or send.
    ASSERT_EQ(run("A", {"--run", "0.3"}), 0);
    ASSERT_EQ(run("B", {"--run", "0.3"}), 0);
    ASSERT_FALSE(control().failNext("modify", 3, ck::ErrorCode::ServiceUnavailable));
    ASSERT_FALSE(control().failNext("fetch", 1, ck::ErrorCode::NetworkFailure));

    const pid_t b = start("B", {"--run", "40"});
    auto synchronisations = [&](const std::string& name) {
        const std::string text = output(name);
        size_t count = 0;
        for (size_t at = text.find("WVCloud synchronization complete"); at != std::string::npos;
             at = text.find("WVCloud synchronization complete", at + 1))
            ++count;
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (synchronisations("B") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(synchronisations("B"), 2u) << output("B");

    const pid_t a = start("A", {"--lines", "5", "--every", "0.4", "--run", "40"});
    endOnceBHasAllOfA(a, b, 5);
    EXPECT_NE(output("A").find("WVCloud push failed: service unavailable"), std::string::npos);
    EXPECT_NE(output("B").find("WVCloud change fetch failed: network failure"), std::string::npos);
}

// The application itself as the other installation (offscreen): settings saved by a peer
// reach its typing screen before any key press, and nothing of it goes back.
TEST_P(PeerProcessTest, SettingsFromAPeerReachTheApplicationAndNothingComesBack) {
    ASSERT_EQ(run("A", {"--wpm", "--run", "1.5"}), 0);
    const auto keyValues = [&] {
        return serverQuery(
            "SELECT key || '|' || seq || '|' || writer || '|' || value"
            " FROM keyvalues ORDER BY key");
    };
    const auto writers = serverQuery("SELECT DISTINCT writer FROM keyvalues");
    ASSERT_EQ(writers.size(), 1u);
    const auto keyValuesBefore = keyValues();

    const auto data = root_ / "App";
    std::filesystem::create_directories(data);
    const auto logFile = root_ / "App.log";
    const pid_t app = fork();
    if (app == 0) {
        FILE* out = std::fopen(logFile.c_str(), "a");
        if (out) dup2(fileno(out), STDOUT_FILENO);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        pointAtStore();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(WOVANU_APPLICATION, WOVANU_APPLICATION, static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output("App").find("WVCloud synchronization complete") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    kill(app, SIGKILL);
    wait(app);
    const std::string text = output("App");
    EXPECT_NE(text.find("WVCloudKeyValue: new config arrived"), std::string::npos) << text;
    EXPECT_NE(text.find("Save to iCloud: SKIPPED"), std::string::npos) << text;
    EXPECT_EQ(keyValues(), keyValuesBefore);
    auto config = plist::readFile(data / "com.wovanu.typing" / "config.plist");
    ASSERT_TRUE(config && config->get<plist::Dictionary>());
    const plist::Value* speed = config->get<plist::Dictionary>()->find("speedType");
    ASSERT_TRUE(speed);
    EXPECT_EQ(*speed, plist::Value(int64_t(1)));
}

INSTANTIATE_TEST_SUITE_P(Stores, PeerProcessTest, ::testing::ValuesIn(peerStores()),
                         [](const ::testing::TestParamInfo<PeerStore>& info) {
                             return info.param.name;
                         });

// What only a folder has: it may be missing, as on a disk that is not mounted.
class PeerFolderTest : public PeerProcessTest {};

// A program started while the cloud folder is missing says so and makes nothing; its lines
// wait and go up when the folder is there, made by the container tool.
TEST_P(PeerFolderTest, AMissingCloudFolderIsNeverMadeAndLinesGoUpWhenItIsThere) {
    std::filesystem::remove_all(store_);
    const pid_t a = start("A", {"--lines", "2", "--run", "1"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output("A").find("PEER line stored 2") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(a, SIGKILL);
    wait(a);
    EXPECT_NE(output("A").find("cloud folder " + store_ + " is missing"), std::string::npos)
        << output("A");
    EXPECT_FALSE(std::filesystem::exists(store_));
    EXPECT_EQ(localLines("A").size(), 2u);

    ASSERT_EQ(shell("'" + std::string(WOVANU_CLOUDCTL) + "' --folder '" + store_ + "' create"), 0);
    ASSERT_EQ(run("A", {"--run", "1.5"}), 0);
    ASSERT_EQ(run("B", {"--run", "1.5"}), 0);
    EXPECT_EQ(serverLines(), localLines("A"));
    EXPECT_EQ(localLines("B"), localLines("A"));
}

// A cloud folder the programs cannot write when they start (a disk mounted read-only) is
// looked at again while they run: once it is writable, every line finished meanwhile goes up
// and reaches the other program within seconds, with no restart.
TEST_P(PeerFolderTest, AFolderReadOnlyAtStartIsUsedOnceItIsWritable) {
    runUnprivileged();
    ASSERT_EQ(shell("'" + std::string(WOVANU_CLOUDCTL) + "' --folder '" + store_ + "' create"), 0);
    if (runAs_) chownAll(store_);
    const auto file = ck::FolderBackend::fileInFolder(store_, kContainer);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(chmod(store_.c_str(), 0555), 0);

    const pid_t b = start("B", {"--run", "60"});
    const pid_t a = start("A", {"--lines", "5", "--every", "0.2", "--run", "60"});
    auto refused = [&](const std::string& name) {
        return output(name).find("bad container") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(refused("A") && refused("B") &&
             output("A").find("PEER line stored 5") != std::string::npos) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(refused("A") && refused("B")) << output("A") << output("B");

    ASSERT_EQ(chmod(store_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    endOnceBHasAllOfA(a, b, 5);
}

// The cloud folder is moved aside while the programs run and the container tool makes a new one
// in its place. The programs went on through the file moved away, with nothing said, and a
// program started later never heard them: every line finished reaches the container at the
// path, and each program has all of them, with no restart.
TEST_P(PeerFolderTest, ACloudFolderMovedAsideWhileTheProgramsRunIsFollowedToItsPath) {
    const pid_t b = start("B", {"--run", "60"});
    const pid_t a = start("A", {"--lines", "6", "--every", "0.5", "--run", "60"});
    const auto first = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (localLines("B").size() < 2 && std::chrono::steady_clock::now() < first)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(localLines("B").size(), 2u) << output("A") << output("B");

    std::filesystem::rename(store_, root_ / "cloud-old");
    ASSERT_EQ(shell("'" + std::string(WOVANU_CLOUDCTL) + "' --folder '" + store_ + "' create"), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (serverLines().size() < 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    endOnceBHasAllOfA(a, b, 6);
}

// What only a server has: a login it may refuse.
class PeerServerTest : public PeerProcessTest {};

// A wrong password is said for what it is, with the server's reason, and offered to the server
// once per wait, waits that grow (a server may lock an account offered wrong passwords too
// often); once the password is right, the lines go up with no restart.
TEST_P(PeerServerTest, AWrongPasswordIsNamedAndOfferedOncePerWaitThatGrows) {
    auto& cluster = ck::testing::PgTestCluster::shared();
    const std::string role = "typist_" + std::to_string(getpid());
    const std::string database = store_.substr(store_.rfind("dbname=") + 7);
    store_ = cluster.passwordLogin(database, role, "right") + " password=wrong";
    const std::string reason = "password authentication failed for user \"" + role + "\"";
    const std::string said = "cloud container unavailable: not authenticated: the server refused"
                             " the login: " + reason + "; trying again in ";

    const pid_t a = start("A", {"--lines", "2", "--every", "0.2", "--run", "60"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output("A").find(said + "10 s") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The next attempt is not due before 15 s from the first.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string text = output("A");
    EXPECT_NE(text.find(said + "5 s"), std::string::npos) << text;
    EXPECT_NE(text.find(said + "10 s"), std::string::npos) << text;
    EXPECT_EQ(text.find("network unavailable"), std::string::npos) << text;
    // Said once per wait, by the container: not again by each step that waits for it.
    EXPECT_EQ(text.find("failed: not authenticated: the server refused the login"),
              std::string::npos)
        << text;
    EXPECT_EQ(cluster.serverLogLines(reason), 2u);

    cluster.psql(database, "ALTER ROLE " + role + " PASSWORD 'wrong'");
    const auto mended = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (serverQuery("SELECT count(*) FROM records") != std::vector<std::string>{"2"} &&
           std::chrono::steady_clock::now() < mended)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(a, SIGKILL);
    wait(a);
    EXPECT_EQ(serverLines(), localLines("A")) << output("A");
    EXPECT_EQ(localLines("A").size(), 2u);
    EXPECT_EQ(cluster.serverLogLines(reason), 2u);
}

INSTANTIATE_TEST_SUITE_P(Server, PeerServerTest, ::testing::Values(peerStores().back()),
                         [](const ::testing::TestParamInfo<PeerStore>& info) {
                             return info.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(Folder, PeerFolderTest, ::testing::Values(peerStores().front()),
                         [](const ::testing::TestParamInfo<PeerStore>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace wv
