/*
 * Tests `CloudCtl` both in-process through `run` and as the built program through a shell. Its
 * printed tables are checked against the sqlite3 and psql shells, and its controls against a back
 * end opened on the same store. Its messages and exit statuses are checked for bad input, foreign
 * or unreachable files, and stores that cannot be opened. `CloudCtlTest` gives each test a folder
 * of its own, named after the test, with a container created there in `SetUp`; `ctl` points the
 * tool at it. `fill` adds rows, and `RefusingServer` supplies a connection string whose port
 * refuses connections.
 */
#include "tools/cloudctl/CloudCtl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "platform/cloudkit/FolderBackend.h"
#include "platform/cloudkit/postgres/PgBackend.h"
#include "platform/cloudkit/testing/PgTestCluster.h"
#include "platform/plist/Value.h"

namespace wv {
namespace {

constexpr const char* kContainer = "iCloud.com.wovanu.typing";
// The caller every back end call in these tests acts as; its installation name is the one the
// tool's commands address.
const ck::Caller kA{"install-A", "alice"};

struct Output {
    int status;
    std::string text;
};

// `popen` runs the command through the shell and captures only its stdout, so callers add 2>&1 to
// see stderr. The status is the exit code, or -1 when the pipe cannot be opened or the process did
// not exit normally, for example when killed by a signal.
Output shell(const std::string& command) {
    Output result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.text.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A port bound and never listening: a connection to it is refused at once.
class RefusingServer {
  public:
    // Port 0 in the zeroed address lets the system pick a free loopback port, which `getsockname`
    // reads back. With no listen call, connections to it are refused at once. Any failure leaves
    // `connection_` empty.
    RefusingServer() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        connection_ =
            "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) + " dbname=none";
    }
    // Closing the socket frees the port; copying is deleted so that only one object closes it.
    ~RefusingServer() {
        if (socket_ >= 0) ::close(socket_);
    }
    RefusingServer(const RefusingServer&) = delete;
    RefusingServer& operator=(const RefusingServer&) = delete;

    // Empty when no port could be bound.
    const std::string& connection() const { return connection_; }

  private:
    int socket_;
    std::string connection_;
};

class CloudCtlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets a fresh folder named after it, emptied first, so leftovers of an earlier
        // run change nothing; XDG_DATA_HOME has to be set in the environment.
        folder_ = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / info->name();
        std::filesystem::remove_all(folder_);
        file_ = ck::FolderBackend::fileInFolder(folder_, kContainer);
        // Kept for the whole test, on the same file the tool is pointed at, to put data in and to
        // check what the tool changed.
        backend_ = std::make_unique<ck::FolderBackend>(file_, kContainer);
        // `create` returns an error only on failure, so false means the container now exists.
        ASSERT_FALSE(backend_->create());
    }

    // Runs the tool in-process on the test's folder.
    Output ctl(std::vector<std::string> arguments) {
        // The folder option goes first, so a test's own options, such as `--header`, still come
        // before its command.
        arguments.insert(arguments.begin(), {"--folder", folder_.string()});
        std::ostringstream out, err;
        const int status = CloudCtl().run(arguments, out, err);
        // Output and error text are joined, output first, so a check finds a message wherever it
        // was written.
        return {status, out.str() + err.str()};
    }

    // One subscription, three records and one key value, enough for each table the sqlite
    // comparison shows to have rows, which that test requires.
    void fill() {
        ck::Subscription sub("WVLessonStats", ck::Predicate::withValue(true), 3);
        ASSERT_FALSE(backend_->saveSubscription(kA, ck::Scope::Private, sub).error);
        std::vector<ck::Record> records;
        for (int i = 0; i < 3; ++i) {
            ck::Record r("WVLessonStats");
            r.setObject("localID", int64_t(i));
            r.setObject("time", 0.1 * i + 1.0 / 3);
            // A text built from the index, different for each record.
            r.setObject("localTime", std::string("2024-05-0") + char('1' + i) + " 10:00:00");
            records.push_back(r);
        }
        ASSERT_FALSE(backend_->modifyRecords(kA, ck::Scope::Private, records, {}).error);
        ASSERT_FALSE(
            backend_->exchangeKeyValues(kA, {{"config", plist::Value(int64_t(4))}}, 0).error);
    }

    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::unique_ptr<ck::Backend> backend_;
};

// The tool and the sqlite3 shell, reading the same file, print the same rows.
TEST_F(CloudCtlTest, AgreesWithTheSqliteShell) {
    fill();
    struct Case {
        const char* table;
        const char* sql;
    };
    // Each query selects the columns the tool prints for that table, in the same order. With a tab
    // separator, sqlite3 then prints exactly the tool's tab-joined lines.
    const Case cases[] = {
        {"records",
         "SELECT scope, zone, name, type, change_tag, created_seq, modified_seq, creator FROM "
         "records ORDER BY id"},
        {"fields",
         "SELECT r.name, f.key, f.type, f.value FROM fields f JOIN records r ON r.id = f.record "
         "ORDER BY r.id, f.position"},
        {"notifications",
         "SELECT id, account, seq, subscription_id, zone, record_name, reason, originator FROM "
         "notifications ORDER BY id"},
        {"changes", "SELECT seq, installation, account, operation FROM changes ORDER BY seq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // Runs the built program rather than `run`, so its real standard output is what is
        // compared.
        const Output tool = shell("'" + std::string(WOVANU_CLOUDCTL) + "' --folder '" +
                                  folder_.string() + "' show " + c.table);
        EXPECT_EQ(tool.status, 0);
        const Output sqlite =
            shell("sqlite3 -readonly -separator '\t' '" + file_.string() + "' \"" + c.sql + "\"");
        ASSERT_EQ(sqlite.status, 0) << sqlite.text;
        // Guards against both sides printing nothing and still comparing equal.
        EXPECT_FALSE(tool.text.empty());
        EXPECT_EQ(tool.text, sqlite.text);
    }
}

TEST_F(CloudCtlTest, ControlsReachTheInstallations) {
    fill();
    EXPECT_EQ(ctl({"account", "install-A", "none"}).status, 0);
    // Checked through the fixture's back end, so the change is shown to be in the shared store and
    // not only in the tool.
    EXPECT_EQ(backend_->accountStatus(kA).status, ck::AccountStatus::NoAccount);
    EXPECT_EQ(ctl({"account", "install-A", "default"}).status, 0);
    EXPECT_EQ(backend_->accountStatus(kA).status, ck::AccountStatus::Available);

    // One injected failure for install-A's modify calls: the first modify fails with
    // NetworkFailure and the next succeeds, so the count of 1 is used up.
    EXPECT_EQ(ctl({"fail", "modify", "1", "network-failure", "install-A"}).status, 0);
    const auto failed = backend_->modifyRecords(kA, ck::Scope::Private, {ck::Record("T")}, {});
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), ck::ErrorCode::NetworkFailure);
    EXPECT_FALSE(backend_->modifyRecords(kA, ck::Scope::Private, {ck::Record("T")}, {}).error);

    // A token taken before "reset-epoch" must be refused as expired afterwards.
    const auto token = backend_->fetchNotificationChanges(kA, std::nullopt, 0).token;
    EXPECT_EQ(ctl({"reset-epoch"}).status, 0);
    EXPECT_EQ(backend_->fetchNotificationChanges(kA, token, 0).error->code(),
              ck::ErrorCode::ChangeTokenExpired);

    EXPECT_EQ(ctl({"network", "install-A", "down"}).status, 0);
    const Output installations = ctl({"--header", "show", "installations"});
    EXPECT_NE(installations.text.find("id\taccount\tregistered"), std::string::npos);
    // After "network down" the installation's row, as tab-joined cells, must appear in the table;
    // any change to the installations columns shows here.
    EXPECT_NE(installations.text.find("install-A\talice\t0\t0\t\t1\t0\t0"), std::string::npos)
        << installations.text;
}

TEST_F(CloudCtlTest, SaysWhatItCannotDo) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    // Status 2 is expected where the command line itself is wrong: no command, an unknown command
    // or error name, a bad number or a wrong count. Status 1 is expected where the control refuses
    // a well-formed request: an unknown table or kind of call, or a page size of 0.
    const Case cases[] = {
        {{}, 2, "usage:"},
        {{"frobnicate"}, 2, "no command named \"frobnicate\""},
        {{"show", "nothing"}, 1, "no table \"nothing\""},
        {{"fail", "modify", "x", "internal-error"}, 2, "not a number: x"},
        {{"fail", "modify", "1", "gremlins"}, 2, "no error named \"gremlins\""},
        {{"fail", "teleport", "1", "internal-error"}, 1, "no kind of call named \"teleport\""},
        {{"page-size", "0"}, 1, "at least 1 record"},
        {{"account", "install-A"}, 2, "wrong number of arguments"},
    };
    for (const Case& c : cases) {
        const Output output = ctl(c.arguments);
        EXPECT_EQ(output.status, c.status) << output.text;
        EXPECT_NE(output.text.find(c.says), std::string::npos) << output.text;
    }
    std::ostringstream out, err;
    // A folder that does not exist: every command but "create" reports no container there.
    EXPECT_EQ(
        CloudCtl().run({"--folder", (folder_ / "nowhere").string(), "show", "records"}, out, err),
        1);
    EXPECT_NE(err.str().find("no container at"), std::string::npos);
    // Since the command was not "create", no folder was made either.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere"));
}

// Only "create" makes a container where there is none, folder and all, and says which
// identity the new one has; it does not make a second over one that is there.
TEST_F(CloudCtlTest, CreateMakesAContainerAndItsFolder) {
    // Two folder levels that do not exist yet, so "create" has to make both.
    const auto folder = folder_ / "disk" / "cloud";
    const auto run = [&](const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"--folder", folder.string()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        std::ostringstream out, err;
        const int status = CloudCtl().run(arguments, out, err);
        return Output{status, out.str() + err.str()};
    };
    const Output made = run({"create"});
    ASSERT_EQ(made.status, 0) << made.text;
    ASSERT_TRUE(
        std::filesystem::is_regular_file(ck::FolderBackend::fileInFolder(folder, kContainer)));
    ck::FolderBackend opened(ck::FolderBackend::fileInFolder(folder, kContainer), kContainer);
    ASSERT_FALSE(opened.open());
    // The printed line must name the same identity and location that a fresh open of the file
    // reports.
    EXPECT_EQ(made.text, "container " + opened.identity() + " in " + opened.location() + "\n");

    // A second "create" fails, and the first container keeps its identity.
    const Output again = run({"create"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.text.find("a container is there already"), std::string::npos) << again.text;
    ck::FolderBackend still(ck::FolderBackend::fileInFolder(folder, kContainer), kContainer);
    ASSERT_FALSE(still.open());
    EXPECT_EQ(still.identity(), opened.identity());
}

// Something else at the container's name (a file of no use, an empty one, a folder) is no
// container: "create" says what is there and what to do, and leaves it as it was.
TEST_F(CloudCtlTest, CreateSaysWhatStandsAtTheContainersNameAndLeavesIt) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& file)> place;
        const char* says;
    };
    // Each case puts something other than a container at the file's name. `says` is the part of
    // the message expected, either from `whatIsThere` itself or from the store's reason it quotes.
    const Case cases[] = {
        {"an empty file", [](const auto& file) { std::ofstream{file}; }, "an empty file"},
        {"notes", [](const auto& file) { std::ofstream(file) << std::string(8192, 'x'); },
         "not an SQLite database"},
        {"a database of another program",
         [](const auto& file) {
             ASSERT_EQ(shell("sqlite3 '" + file.string() + "' 'CREATE TABLE invoices(id)'").status,
                       0);
         },
         "another program's database"},
        {"a folder", [](const auto& file) { std::filesystem::create_directory(file); },
         "not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = folder_ / c.what;
        const auto file = ck::FolderBackend::fileInFolder(folder, kContainer);
        std::filesystem::create_directories(folder);
        c.place(file);
        // The file's bytes, or empty for a folder, so the test can show that "create" left the
        // contents as they were.
        const auto bytes = [&] {
            if (!std::filesystem::is_regular_file(file)) return std::string();
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string before = bytes();
        std::ostringstream out, err;
        EXPECT_EQ(CloudCtl().run({"--folder", folder.string(), "create"}, out, err), 1);
        const std::string said = err.str();
        EXPECT_EQ(said.rfind("wovanu-cloudctl: ", 0), 0u) << said;
        // Exactly one line, the tool's own, with no notices from the back end's retries.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(said.find("a container is there already"), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_NE(said.find(file.string()), std::string::npos) << said;
        EXPECT_NE(said.find("move it aside"), std::string::npos) << said;
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(std::filesystem::is_directory(file), std::string(c.what) == "a folder");
    }
}

// A container the system cannot look at (a link that leads back to itself, a name it does not
// take, a folder above it that may not be searched) may well be there: no command calls it
// missing or sends the reader to "create", which cannot help; each says what cannot be reached
// and why, and leaves it as it is.
TEST_F(CloudCtlTest, WhatCannotBeReachedIsNotCalledMissing) {
    struct Case {
        const char* what;
        // Puts the folder handed to the tool in place under `base`, and returns it.
        std::function<std::filesystem::path(const std::filesystem::path& base)> place;
        bool folderOutOfReach;  // otherwise the container's file is
    };
    // The first three cases make the folder unreachable: a link to itself, a path through a
    // looping link, and a link whose target name is 300 characters long. The last makes only the
    // container's file unreachable.
    const Case cases[] = {
        {"a folder that is a link to itself",
         [](const auto& base) {
             std::filesystem::create_symlink("loopy", base / "loopy");
             return base / "loopy";
         },
         true},
        {"a folder under a link loop",
         [](const auto& base) {
             std::filesystem::create_symlink("loop", base / "loop");
             return base / "loop" / "cloud";
         },
         true},
        {"a folder that is a link to a name too long for the system",
         [](const auto& base) {
             std::filesystem::create_symlink(std::string(300, 'n'), base / "long");
             return base / "long";
         },
         true},
        {"a container that is a link to itself",
         [](const auto& base) {
             const auto file = ck::FolderBackend::fileInFolder(base / "cloud", kContainer);
             std::filesystem::create_directories(base / "cloud");
             // A relative link at the container's file name that points to its own name.
             std::filesystem::create_symlink(file.filename(), file);
             return base / "cloud";
         },
         false},
    };
    // "create" is among the commands to show that it, too, refuses and makes nothing over a path
    // it cannot inspect.
    const std::vector<std::vector<std::string>> commands = {
        {"show", "records"}, {"account", "install-A", "none"}, {"reset-epoch"}, {"create"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto base = folder_ / c.what;
        std::filesystem::create_directories(base);
        const auto folder = c.place(base);
        const auto file = ck::FolderBackend::fileInFolder(folder, kContainer);
        // The expected message names the folder or the file, matching which of the two
        // `outOfReach` finds unreachable first.
        const std::string place = c.folderOutOfReach ? "the cloud folder " + folder.string()
                                                     : "the container " + file.string();
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0]);
            std::vector<std::string> arguments = {"--folder", folder.string()};
            arguments.insert(arguments.end(), command.begin(), command.end());
            std::ostringstream out, err;
            EXPECT_EQ(CloudCtl().run(arguments, out, err), 1);
            const std::string said = err.str();
            EXPECT_EQ(said.rfind("wovanu-cloudctl: " + place + " cannot be reached (", 0), 0u)
                << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_EQ(said.find("no container"), std::string::npos) << said;
            EXPECT_EQ(said.find("\"create\""), std::string::npos) << said;
            EXPECT_EQ(out.str(), "");
        }
        std::error_code unreachable;
        EXPECT_FALSE(std::filesystem::is_regular_file(file, unreachable));
        // The link that is out of reach is still there as it was put.
        const auto link =
            c.folderOutOfReach ? base / *folder.lexically_relative(base).begin() : file;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
    }
}

// A "create" that fails is the tool's to report, once: nothing tries it again, so the line the
// program's background retries print ("trying again in 1 s") is no part of what it says.
TEST_F(CloudCtlTest, ACreateThatFailsSaysOnlyTheToolsOwnError) {
    // Kept for the whole test, so its port stays bound and keeps refusing.
    const RefusingServer refusing;
    ASSERT_FALSE(refusing.connection().empty());
    const std::string& server = refusing.connection();
    const auto full = folder_ / "full";
    struct Case {
        const char* what;
        std::string command;
    };
    // `ulimit -f 16` caps what the process may write at 16 blocks, and `trap '' XFSZ` ignores the
    // signal for going past it. Writes beyond the cap then fail with an error instead of killing
    // the tool.
    const Case cases[] = {
        // A file may grow no further than a few kilobytes: the store cannot be written.
        {"a disk that takes no more", "trap '' XFSZ; ulimit -f 16; exec '" +
                                          std::string(WOVANU_CLOUDCTL) + "' --folder '" +
                                          full.string() + "' create"},
        {"a server that refuses the connection",
         "exec '" + std::string(WOVANU_CLOUDCTL) + "' --server '" + server + "' create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 2>&1 merges error output into the captured text, so a retry notice would be seen.
        const Output made = shell("sh -c \"" + c.command + "\" 2>&1");
        EXPECT_EQ(made.status, 1) << made.text;
        EXPECT_EQ(made.text.rfind("wovanu-cloudctl: ", 0), 0u) << made.text;
        EXPECT_EQ(std::count(made.text.begin(), made.text.end(), '\n'), 1) << made.text;
        EXPECT_EQ(made.text.find("trying again"), std::string::npos) << made.text;
    }
    // The failed "create" leaves no container file in the limited folder.
    EXPECT_FALSE(std::filesystem::exists(ck::FolderBackend::fileInFolder(full, kContainer)));
}

// So is any other command's failure to open the store (out of reach, or refused): the tool
// tries it once, and the line that promises another attempt (the program's background
// retries) is none of its output.
TEST_F(CloudCtlTest, ACommandThatCannotOpenTheStoreSaysOnlyTheToolsOwnError) {
    const RefusingServer refusing;
    ASSERT_FALSE(refusing.connection().empty());
    // A damaged store in the folder: the file is there, and holds no container.
    backend_.reset();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(file_.string() + suffix);
    {
        std::ofstream damaged(file_, std::ios::binary);
        damaged << std::string(8192, 'x');
    }
    const std::vector<std::pair<const char*, std::string>> places = {
        {"a server that refuses the connection", "--server '" + refusing.connection() + "'"},
        {"a damaged store in the folder", "--folder '" + folder_.string() + "'"},
    };
    // Every command that needs an open store, except "create", which has its own test above.
    const char* const commands[] = {
        "show status",
        "show records",
        "account install-A none",
        "network install-A down",
        "fail modify 1 network-failure",
        "fail-record r 1 network-failure",
        "clear-faults",
        "hold install-A",
        "release install-A",
        "page-size 5",
        "order random 3",
        "notification-limit 4",
        "push-originator on",
        "reset-epoch",
    };
    for (const auto& [what, place] : places) {
        for (const char* command : commands) {
            SCOPED_TRACE(std::string(what) + ": " + command);
            const Output said =
                shell("'" + std::string(WOVANU_CLOUDCTL) + "' " + place + " " + command + " 2>&1");
            EXPECT_EQ(said.status, 1) << said.text;
            EXPECT_EQ(said.text.rfind("wovanu-cloudctl: ", 0), 0u) << said.text;
            EXPECT_EQ(std::count(said.text.begin(), said.text.end(), '\n'), 1) << said.text;
            EXPECT_EQ(said.text.find("trying again"), std::string::npos) << said.text;
        }
    }
}

// On a server the tool prints what psql reads from the same tables, and its controls reach
// the installations there.
TEST(CloudCtlServerTest, ShowsAndSteersAServerAsItDoesAFolder) {
    auto& cluster = ck::testing::PgTestCluster::shared();
    const std::string store = cluster.freshDatabase();
    // The database name is the text after the last "dbname=" in the connection string; psql is
    // given it directly.
    const std::string database = store.substr(store.rfind("dbname=") + 7);
    ck::PgBackend backend(store, kContainer);
    ASSERT_FALSE(backend.open());
    std::vector<ck::Record> records;
    for (int i = 0; i < 3; ++i) {
        ck::Record r("WVLessonStats");
        r.setObject("localID", int64_t(i));
        r.setObject("time", 0.1 * i + 1.0 / 3);
        records.push_back(r);
    }
    ASSERT_FALSE(backend.modifyRecords(kA, ck::Scope::Private, records, {}).error);

    const std::string tool = "'" + std::string(WOVANU_CLOUDCTL) + "' --server '" + store + "' ";
    struct Case {
        const char* table;
        const char* sql;
    };
    const Case cases[] = {
        {"records",
         "SELECT scope, zone, name, type, change_tag, created_seq, modified_seq, creator"
         " FROM records ORDER BY id"},
        {"fields",
         "SELECT r.name, f.key, f.type, f.value FROM fields f JOIN records r ON r.id = f.record"
         " ORDER BY r.id, f.position"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const Output shown = shell(tool + "show " + c.table);
        EXPECT_EQ(shown.status, 0) << shown.text;
        std::string expected = cluster.psql(database, c.sql);
        // Turns psql's column separator into the tool's tab, so the two outputs can be compared as
        // text.
        for (char& ch : expected)
            if (ch == '|') ch = '\t';
        EXPECT_EQ(shown.text, expected);
        // Three records give three record rows and, with two fields each, six field rows.
        EXPECT_EQ(std::count(shown.text.begin(), shown.text.end(), '\n'),
                  c.table == std::string("records") ? 3 : 6);
    }

    EXPECT_EQ(shell(tool + "account install-A none").status, 0);
    EXPECT_EQ(backend.accountStatus(kA).status, ck::AccountStatus::NoAccount);

    // An unterminated quote makes the connection string unparsable; the message must say so
    // without repeating the password.
    const Output bad = shell("'" + std::string(WOVANU_CLOUDCTL) + "'" +
                             " --server \"password=hunter2 'open\" show records 2>&1");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.text.find("does not parse"), std::string::npos) << bad.text;
    EXPECT_EQ(bad.text.find("hunter2"), std::string::npos) << bad.text;
    // A password cut in two by a "/" not percent-encoded, or a space not in quotes, shows in
    // neither half, the header included.
    for (const char* server : {"postgresql://typist:Sec/ret99@127.0.0.1:1/wovanu",
                               "host=127.0.0.1 password=correct horse=battery"}) {
        SCOPED_TRACE(server);
        const Output cut = shell("'" + std::string(WOVANU_CLOUDCTL) + "' --server '" + server +
                                 "' show status 2>&1");
        EXPECT_EQ(cut.status, 1) << cut.text;
        EXPECT_NE(cut.text.find("does not parse"), std::string::npos) << cut.text;
        // Neither half of the cut password, nor the words around it, may appear anywhere in the
        // output.
        for (const char* fragment : {"Sec", "ret99", "correct", "horse", "battery"})
            EXPECT_EQ(cut.text.find(fragment), std::string::npos) << cut.text;
    }
}

}  // namespace
}  // namespace wv
