#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>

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

}  // namespace
}  // namespace wv
