// Several processes on one container file: children made by fork() open their own
// connections, as installations in separate programs would.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "platform/cloudkit/ContainerControl.h"
#include "platform/cloudkit/FolderBackend.h"
#include "platform/cloudkit/tests/CloudTestSupport.h"

namespace wv::ck {
namespace {

using testing::exitStatus;
using testing::kContainer;
using testing::kType;
using testing::spawn;

// Makes a fresh folder named after the running test under XDG_DATA_HOME, emptied first so a
// container file left by an earlier run cannot carry over, and returns the path FolderBackend
// would use for the test container in it.
std::filesystem::path storeFile() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / info->name();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return FolderBackend::fileInFolder(folder, kContainer);
}

// Runs the command and returns all it printed on standard output; if popen fails the text stays
// empty, so the checks against its output fail instead of crashing.
std::string shell(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    if (pipe) pclose(pipe);
    return text;
}

// Each writer process saves 1000 records in 100 saves of 10 under its own installation, while a
// reader process pages through notifications; the subscription is saved before any child is
// spawned, so all three find it in place.
TEST(MultiProcessTest, TwoWritersAndAReaderShareOneContainer) {
    const auto file = storeFile();
    {
        FolderBackend setup(file, kContainer);
        ASSERT_FALSE(setup.open());
        ASSERT_FALSE(setup
                         .saveSubscription({"setup", "alice"}, Scope::Private,
                                           Subscription(kType, Predicate::withValue(true), 3))
                         .error);
    }
    constexpr int kRecords = 1000;
    constexpr int kPerSave = 10;
    auto writer = [&](const std::string& installation) {
        return [&, installation] {
            FolderBackend backend(file, kContainer);
            // open() gives something true on failure, as the setup's ASSERT_FALSE shows; exit code
            // 2 marks a failed open, apart from 1 for a failed save.
            if (backend.open()) return 2;
            for (int i = 0; i < kRecords / kPerSave; ++i) {
                std::vector<Record> records;
                for (int j = 0; j < kPerSave; ++j) {
                    Record r(kType);
                    r.setObject("localID", int64_t(i * kPerSave + j));
                    records.push_back(r);
                }
                const auto result =
                    backend.modifyRecords({installation, "alice"}, Scope::Private, records, {});
                if (result.error) {
                    fprintf(stderr, "%s: %s\n", installation.c_str(),
                            result.error->description().c_str());
                    return 1;
                }
            }
            return 0;
        };
    };
    // The reader follows its token until it has every notification, each once.
    auto reader = [&] {
        FolderBackend backend(file, kContainer);
        if (backend.open()) return 2;
        std::set<std::string> ids, records;
        std::optional<ServerChangeToken> token;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ids.size() < 2 * kRecords && std::chrono::steady_clock::now() < deadline) {
            const auto page = backend.fetchNotificationChanges({"reader", "alice"}, token, 50);
            if (page.error) {
                fprintf(stderr, "reader: %s\n", page.error->description().c_str());
                return 1;
            }
            for (const auto& n : page.notifications) {
                if (!ids.insert(n.notificationID).second) return 3;
                if (!records.insert(n.recordID->recordName()).second) return 4;
            }
            // The token goes through archive and unarchive, so each next fetch starts from a token
            // as it would be read back after being stored.
            token = ServerChangeToken::unarchive(page.token->archive());
            // Only a page with nothing more coming pauses the loop, so a caught-up reader polls
            // every 5 ms instead of spinning, while pages still waiting are fetched at once.
            if (!page.moreComing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Finishing with fewer than 2000 distinct notifications means the 60 s deadline ran out
        // first.
        return ids.size() == 2 * kRecords ? 0 : 5;
    };
    const pid_t r = spawn(reader);
    const pid_t a = spawn(writer("writer-A"));
    const pid_t b = spawn(writer("writer-B"));
    EXPECT_EQ(exitStatus(a), 0);
    EXPECT_EQ(exitStatus(b), 0);
    EXPECT_EQ(exitStatus(r), 0) << "3: a notification twice, 4: a record twice, 5: some missing";

    // Opened only after every child has exited, so the tables show the finished state of the file.
    ContainerControl control(std::make_unique<FolderBackend>(file, kContainer));
    EXPECT_EQ(control.inspect("records").rows.size(), 2u * kRecords);
    const Table changes = control.inspect("changes");
    // 201 rows: 2 * 1000 / 10 = 200 saves by the writers, plus one from setup, the only other
    // write to the file.
    ASSERT_EQ(changes.rows.size(), 1u + 2 * kRecords / kPerSave);
    for (size_t i = 0; i < changes.rows.size(); ++i) {
        ASSERT_EQ(changes.rows[i][0], std::to_string(i + 1)) << "numbers rise without gaps";
    }
    const Table records = control.inspect("records");
    int64_t previous = 0;
    for (const auto& row : records.rows) {
        // Column 5 is read as the record's creation number; it must never drop going down the
        // rows.
        const int64_t created = std::stoll(row[5]);
        EXPECT_GE(created, previous) << "records take their numbers in commit order";
        previous = created;
    }
}

// A writer killed at random moments loses nothing it reported as saved, and the file stays
// whole.
TEST(MultiProcessTest, AWriterKilledAtRandomLosesNothingItReported) {
    const auto file = storeFile();
    {
        FolderBackend setup(file, kContainer);
        ASSERT_FALSE(setup.open());
    }
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 random(20240501);
    std::set<std::string> reported;
    for (int round = 0; round < 6; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The child saves one record at a time forever and writes each record's name to the pipe
        // only after modifyRecords returned no error, so every name in the pipe is a save the
        // backend reported done.
        const pid_t child = spawn([&] {
            close(fds[0]);
            FolderBackend backend(file, kContainer);
            if (backend.open()) return 2;
            for (int i = 0;; ++i) {
                Record r(kType);
                r.setObject("localID", int64_t(i));
                r.setObject("note", std::string(200, 'n'));
                const auto result =
                    backend.modifyRecords({"victim", "alice"}, Scope::Private, {r}, {});
                if (result.error) return 1;
                const std::string line = r.recordID().recordName() + "\n";
                if (write(fds[1], line.data(), line.size()) != ssize_t(line.size())) return 3;
            }
        });
        // The parent closes its write end so that reads see end of file once the killed child's
        // end is gone; otherwise draining the pipe after the kill would block forever.
        close(fds[1]);
        // The random moment is counted from the first reported save, not from the fork: on a
        // loaded machine the child may not have saved anything yet when a fixed time is up.
        std::string text;
        char buffer[4096];
        ssize_t n;
        pollfd readable{fds[0], POLLIN, 0};
        // Waits up to 30 s at a time for the first complete name; a timeout or end of file leaves
        // saved false.
        while (text.find('\n') == std::string::npos && poll(&readable, 1, 30000) == 1 &&
               (n = read(fds[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, size_t(n));
        }
        const bool saved = text.find('\n') != std::string::npos;
        // The kill then lands 0 to 119 ms after the first reported save.
        if (saved) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
        kill(child, SIGKILL);
        // A child ended by a signal is expected as 100 plus the signal number, so a child that
        // returned on its own fails here.
        EXPECT_EQ(exitStatus(child), 100 + SIGKILL);
        EXPECT_TRUE(saved) << "round " << round << ": nothing saved within 30 s";
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
        close(fds[0]);
        // A trailing piece with no newline is not counted.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            reported.insert(text.substr(start, end - start));
        }
    }
    // The sqlite3 tool must print exactly "ok" for the file to count as whole.
    EXPECT_EQ(shell("sqlite3 '" + file.string() + "' 'PRAGMA integrity_check'"), "ok\n");
    ASSERT_FALSE(reported.empty());
    // Each name is looked for with its newline, so it cannot match just the start of a longer
    // name.
    const std::string names = shell("sqlite3 '" + file.string() + "' 'SELECT name FROM records'");
    for (const auto& name : reported) {
        EXPECT_NE(names.find(name + "\n"), std::string::npos) << name << " was reported saved";
    }
}

}  // namespace
}  // namespace wv::ck
