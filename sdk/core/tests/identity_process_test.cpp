/*
 * Runs the identity helper program as a separate process, each time with a chosen XDG data folder,
 * and reads back the installation ID and first-install flag it prints. Successive runs must share
 * one identity through the store on disk. Deleting the store's file, pointing at another data
 * folder, or replacing the store's folder with a file or a link must each yield a fresh identity.
 * The run after that keeps the new identity, and nothing is written through a link.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>

#include "TestSupport.h"
#include "platform/foundation/Folders.h"

// The child's environment is built from this process's own environment list.
extern char** environ;

namespace wv {
namespace {

// What one helper run printed. installID stays empty when the output did not match the expected
// line.
struct HelperRun {
    std::string installID;
    bool isFirstInstall = false;
};

// The helper program in a process of its own, with the given data folder.
HelperRun runHelper(const std::filesystem::path& dataHome) {
    // The child's standard output is redirected into this pipe. The read end is closed in the
    // child so that only the parent holds it.
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // Any inherited XDG_DATA_HOME is dropped, so the one appended below is the only one the
        // child sees.
        if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("XDG_DATA_HOME=" + dataHome.string());
    std::vector<char*> envp;
    // The pointers point into the strings held by env, so env must outlive the spawn call.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char helper[] = WV_IDENTITY_HELPER;
    char* argv[] = {helper, nullptr};
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, helper, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end first. Otherwise the read loop below would never
    // see end of file once the child exits.
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    // The exit status is checked only after all output has been drained, so a child cannot block
    // on a full pipe.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    HelperRun run;
    std::smatch m;
    // The output must be exactly one line: a 36-character ID of upper-case hex digits and dashes,
    // a space, then 0 or 1. The size check below keeps a failed match from reading empty groups.
    EXPECT_TRUE(std::regex_match(text, m, std::regex("([0-9A-F-]{36}) ([01])\n"))) << text;
    if (m.size() == 3) {
        run.installID = m[1];
        run.isFirstInstall = m[2] == "1";
    }
    return run;
}

// Each run is a fresh process, so whatever identity they share can only come through the files
// under the data folder.
TEST(InstallationIdentity, SharedAcrossProcessesUntilTheStoreGoes) {
    const auto home = Folders::dataHome() / "processes";
    std::filesystem::create_directories(home);
    const HelperRun first = runHelper(home);
    const HelperRun second = runHelper(home);
    EXPECT_TRUE(first.isFirstInstall);
    EXPECT_FALSE(second.isFirstInstall);
    EXPECT_EQ(second.installID, first.installID);

    // Deleting the store gives a new installation.
    size_t removed = 0;
    // The search stops at the first store file found, and exactly one removal is required before
    // the third run.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (entry.path().filename() == "QXUserDefaults.plist") {
            std::filesystem::remove(entry.path());
            ++removed;
            break;
        }
    }
    ASSERT_EQ(removed, 1u);
    const HelperRun third = runHelper(home);
    EXPECT_TRUE(third.isFirstInstall);
    EXPECT_NE(third.installID, first.installID);

    // Another, fresh data folder is another installation.
    const auto other = Folders::dataHome() / "processes-other";
    std::filesystem::create_directories(other);
    const HelperRun elsewhere = runHelper(other);
    EXPECT_TRUE(elsewhere.isFirstInstall);
    EXPECT_NE(elsewhere.installID, third.installID);
}

// The store's folder, found where the helper made it.
std::filesystem::path storeFolderIn(const std::filesystem::path& home) {
    // Returns an empty path when the helper made no such folder. The caller asserts on that.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (entry.path().filename() == "com.quellix") return entry.path();
    }
    return {};
}

// Something put where the store's folder belongs costs the identity it held once, not at every
// launch: the launch after has the folder made again and keeps the new identity, and nothing is
// written where a link there points.
TEST(InstallationIdentity, AFolderOfTheStoreReplacedIsMadeAgain) {
    const auto home = Folders::dataHome() / "replaced";
    const auto outside = Folders::dataHome() / "replaced-outside";
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> place;
    };
    // Each case puts something other than a real folder where the store's folder was: a plain
    // file, a link to the outside folder, or a link to the canary file.
    const std::vector<Case> cases = {
        {"a file", [](const auto& at) { testing::writeText(at, "in the folder's place"); }},
        {"a link to a folder",
         [&](const auto& at) { std::filesystem::create_directory_symlink(outside, at); }},
        {"a link to a file",
         [&](const auto& at) { std::filesystem::create_symlink(outside / "canary.txt", at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are rebuilt for each case, so a link left by one case cannot carry over
        // into the next.
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(outside);
        std::filesystem::create_directories(home);
        testing::writeText(outside / "canary.txt", "canary");
        const HelperRun first = runHelper(home);
        const auto folder = storeFolderIn(home);
        ASSERT_FALSE(folder.empty());
        std::filesystem::remove_all(folder);
        c.place(folder);

        // The run right after the replacement is a first install with a new ID. The run after that
        // must keep the ID rather than start over again.
        const HelperRun replaced = runHelper(home);
        EXPECT_TRUE(replaced.isFirstInstall);
        EXPECT_NE(replaced.installID, first.installID);
        const HelperRun next = runHelper(home);
        EXPECT_FALSE(next.isFirstInstall);
        EXPECT_EQ(next.installID, replaced.installID);
        // symlink_status does not follow a link, so this passes only if a real directory now
        // stands at the folder's path.
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder)));

        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(outside))
            ++entries;
        // The outside folder must still hold only the canary, with its text unchanged. That shows
        // no store file was created or written through either link.
        EXPECT_EQ(entries, 1u);
        const auto canary = testing::readBytes(outside / "canary.txt");
        EXPECT_EQ(std::string(canary.begin(), canary.end()), "canary");
    }
    std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace wv
