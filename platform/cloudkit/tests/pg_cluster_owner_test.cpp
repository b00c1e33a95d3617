// A throwaway cluster outlives no owner: a test program or a test run ended by a signal (Ctrl+C,
// a time limit's kill) never reaches the stop, and its servers ran on for good.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/cloudkit/testing/PgTestCluster.h"

namespace wv::ck {
namespace {

bool acceptsConnections(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return accepted;
}

// The first line the child writes to `fd`, waiting up to `seconds` for it.
std::string firstLine(int fd, int seconds) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

struct Owner {
    const char* name;
    // Runs in the child: starts a cluster, writes "FOLDER PORT" and a newline to `fd`, and
    // waits to be killed.
    std::function<void(int fd)> run;
};

void PrintTo(const Owner& owner, std::ostream* out) { *out << owner.name; }

class PgClusterOwnerTest : public ::testing::TestWithParam<Owner> {};

TEST_P(PgClusterOwnerTest, AKilledOwnersClusterIsStoppedAndItsFolderRemoved) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        GetParam().run(pipeFds[1]);
        _exit(127);
    }
    close(pipeFds[1]);
    const std::string said = firstLine(pipeFds[0], 90);
    close(pipeFds[0]);
    std::string folder;
    int port = 0;
    std::istringstream(said) >> folder >> port;
    const bool started =
        !folder.empty() && port > 0 && std::filesystem::exists(folder) && acceptsConnections(port);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(started) << "the child started no cluster: " << said;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool serving = true, kept = true;
    while (std::chrono::steady_clock::now() < deadline && (serving || kept)) {
        serving = acceptsConnections(port);
        kept = std::filesystem::exists(folder);
        if (serving || kept) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(serving) << "the server on port " << port << " still runs";
    EXPECT_FALSE(kept) << folder << " is still there";
    if (serving || kept) {
        // Not left behind by this test, at least: the script stops what a state file names.
        const std::string state = "/tmp/wvpg-owner-test-left." + std::to_string(getpid());
        const std::string stop = "echo '" + folder + " " + std::to_string(port) + "' >" + state +
                                 " && '" + WOVANU_PG_CLUSTER_SCRIPT + "' stop " + state;
        (void)std::system(stop.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, PgClusterOwnerTest,
    ::testing::Values(
        // A test program's own cluster, stopped otherwise by its destructor.
        Owner{"TestProgram",
              [](int fd) {
                  auto cluster = testing::PgTestCluster::makePrivate();
                  dprintf(fd, "%s %d\n", cluster->folder().c_str(), cluster->port());
                  for (;;) pause();
              }},
        // The ctest fixture's cluster, which belongs to the process that ran the script
        // (ctest), stopped otherwise by the fixture's cleanup.
        Owner{"ScriptsCaller",
              [](int fd) {
                  unsetenv("WOVANU_PG_OWNER");
                  dup2(fd, STDOUT_FILENO);
                  const std::string state =
                      "/tmp/wvpg-owner-test-state." + std::to_string(getpid());
                  execl("/bin/bash", "bash", "-c",
                        "\"$0\" start \"$1\" >/dev/null && cat \"$1\" && exec sleep 120",
                        WOVANU_PG_CLUSTER_SCRIPT, state.c_str(), static_cast<char*>(nullptr));
              }}),
    [](const ::testing::TestParamInfo<Owner>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wv::ck
