#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/foundation/EachTest.h"
#include "platform/foundation/InheritedState.h"

namespace wv {
namespace {

// The signals a launcher may leave blocked, and a real-time one a wrapper that blocks all
// would take along.
const int kInheritedBlocked[] = {SIGTERM, SIGHUP, SIGINT, SIGSEGV, SIGBUS, SIGABRT, SIGRTMIN + 3};

std::string blockedOf(const sigset_t& mask) {
    std::string names;
    for (int number : kInheritedBlocked)
        if (sigismember(&mask, number) == 1) names += std::to_string(number) + " ";
    return names;
}

// As the program starts under a launcher that blocked them: once cleared, neither the thread
// that cleared it nor a thread it starts afterwards keeps any of them blocked.
TEST(InheritedState, ABlockedSignalMaskIsClearedForTheThreadAndTheThreadsItStarts) {
    sigset_t inherited, saved;
    sigemptyset(&inherited);
    for (int number : kInheritedBlocked) sigaddset(&inherited, number);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &inherited, &saved), 0);

    clearInheritedSignalMask();
    sigset_t own;
    pthread_sigmask(SIG_SETMASK, nullptr, &own);
    sigset_t started;
    sigemptyset(&started);
    std::thread([&started] { pthread_sigmask(SIG_SETMASK, nullptr, &started); }).join();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    EXPECT_EQ(blockedOf(own), "");
    EXPECT_EQ(blockedOf(started), "");
}

// The number the test below leaves open, as a launcher may, and one higher still.
constexpr int kLeftOpen = 57;
constexpr int kLeftOpenHigh = 1000;

// Run by the test below in a process of its own, started with those descriptors open: it marks
// them as the program's main does (one by one with WV_ONE_BY_ONE), then starts a program, as
// the About window starts xdg-open for a link, and that program lists the descriptors it has.
TEST(InheritedState, DISABLED_StartsAProgram) {
    std::printf("inherited: %s\n", fcntl(kLeftOpen, F_GETFD) != -1 ? "yes" : "no");
    std::fflush(stdout);
    keepInheritedDescriptorsFromChildren(
        std::getenv("WV_ONE_BY_ONE") ? DescriptorMarking::OneByOne : DescriptorMarking::InOneCall);
    const int status = std::system("ls -1 /proc/self/fd | sed 's/^/the started program has /'");
    std::printf("status %d\n", status);
}

// A launcher's descriptors reached every program this one started (and what those started in
// turn), holding its sockets and pipes open; the standard three are still handed on.
TEST(InheritedState, DescriptorsALauncherLeftOpenAreNotPassedOnToTheProgramsItStarts) {
    for (const bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "one by one" : "in one call");
        const int left = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: passed on, as a launcher's
        ASSERT_GE(left, 0);
        ASSERT_EQ(dup2(left, kLeftOpen), kLeftOpen);
        ASSERT_EQ(dup2(left, kLeftOpenHigh), kLeftOpenHigh);
        close(left);
        const auto run = test::runThisProgramAgain("InheritedState.DISABLED_StartsAProgram",
                                                   oneByOne ? "WV_ONE_BY_ONE=1" : "");
        close(kLeftOpen);
        close(kLeftOpenHigh);
        EXPECT_NE(run.output.find("inherited: yes"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("status 0"), std::string::npos) << run.output;
        for (int fd : {0, 1, 2})
            EXPECT_NE(run.output.find("the started program has " + std::to_string(fd) + "\n"),
                      std::string::npos)
                << fd << "\n" << run.output;
        for (int fd : {kLeftOpen, kLeftOpenHigh})
            EXPECT_EQ(run.output.find("the started program has " + std::to_string(fd) + "\n"),
                      std::string::npos)
                << fd << "\n" << run.output;
    }
}

}  // namespace
}  // namespace wv
