/*
 * Tests raiseDescriptorLimit from four starting limits, each set inside a forked child so that the
 * test process keeps its own descriptor limit.
 */
#include "platform/foundation/DescriptorLimit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wv {
namespace {

// Each case runs in a child: the limits are the process's.
TEST(DescriptorLimit, TheSoftLimitRisesTowardsTheHardOneUpToTheCeilingAndNeverFalls) {
    struct Case {
        const char* name;
        rlim_t soft, hard, ceiling;
        rlim_t expected;
    };
    // The soft limit should end at the smaller of the hard limit and the ceiling, but never below
    // its start: 16 with 8192 and 4096 gives 4096, 20 with 100 gives 100, 6000 stays 6000.
    const Case cases[] = {
        {"a low limit rises to the ceiling", 16, 8192, 4096, 4096},
        {"and to the hard limit below it", 20, 100, 4096, 100},
        {"a limit already at the hard one stays", 64, 64, 4096, 64},
        {"a limit above the ceiling is not lowered", 6000, 8192, 4096, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit start{c.soft, c.hard};
            // A start the process may not set (a hard limit above its own) ends the child with 10,
            // which the parent's message names apart from a wrong result.
            if (setrlimit(RLIMIT_NOFILE, &start) != 0) _exit(10);
            const rlim_t said = raiseDescriptorLimit(c.ceiling);
            rlimit now{};
            if (getrlimit(RLIMIT_NOFILE, &now) != 0) _exit(11);
            if (now.rlim_cur != c.expected) _exit(12);
            if (said != c.expected) _exit(13);
            if (now.rlim_max != c.hard) _exit(14);
            // _exit keeps the child from returning into the test runner and running the remaining
            // tests or exit handlers a second time.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "10: limits not set, 12: soft limit, 13: returned value, 14: hard limit changed";
    }
}

}  // namespace
}  // namespace wv
