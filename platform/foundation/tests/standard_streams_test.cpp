#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/foundation/StandardStreams.h"

namespace wv {
namespace {

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool open = false;
    bool isNullDevice = false;
};

Identity identityOf(int fd) {
    struct stat about {};
    if (fstat(fd, &about) != 0) return {};
    const bool isNull =
        S_ISCHR(about.st_mode) && major(about.st_rdev) == 1 && minor(about.st_rdev) == 3;
    return {about.st_dev, about.st_ino, true, isNull};
}

// Each case closes some of the three streams, as a launcher may; nothing is printed while they
// are closed, and the test's own streams come back before any check.
TEST(StandardStreams, ClosedOnesAreOpenedOnTheNullDeviceSoThatNothingElseTakesTheirNumbers) {
    const std::vector<std::vector<int>> cases{{1, 2}, {0}, {0, 1, 2}, {2}, {}};
    for (const auto& closed : cases) {
        std::string name;
        for (int fd : closed) name += std::to_string(fd) + " ";
        SCOPED_TRACE("closed: " + name);
        int saved[3];
        Identity before[3];
        for (int fd = 0; fd < 3; ++fd) {
            saved[fd] = dup(fd);
            before[fd] = identityOf(fd);
        }
        for (int fd : closed) close(fd);

        settleStandardStreams();
        Identity after[3];
        for (int fd = 0; fd < 3; ++fd) after[fd] = identityOf(fd);
        const int next = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        const bool stdinReadable = (fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY;

        if (next >= 0) close(next);
        for (int fd = 0; fd < 3; ++fd) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }

        EXPECT_GT(next, 2);
        for (int fd = 0; fd < 3; ++fd) {
            SCOPED_TRACE("stream " + std::to_string(fd));
            ASSERT_TRUE(after[fd].open);
            const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            if (wasClosed) {
                EXPECT_TRUE(after[fd].isNullDevice);
            } else {
                EXPECT_EQ(after[fd].device, before[fd].device);
                EXPECT_EQ(after[fd].inode, before[fd].inode);
            }
        }
        if (std::find(closed.begin(), closed.end(), 0) != closed.end()) EXPECT_TRUE(stdinReadable);
    }
}

// A write into a pipe whose reader has gone fails rather than ending the program, and a program
// started from this one still ends by SIGPIPE in the same place (its disposition is not left
// ignored across exec), whether the launcher had SIGPIPE at its default or ignored.
TEST(StandardStreams, AWriteWithoutAReaderFailsHereAndStillEndsAProgramStartedFromHere) {
    for (const bool launcherIgnored : {false, true}) {
        SCOPED_TRACE(launcherIgnored ? "started with SIGPIPE ignored" : "started with the default");
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            signal(SIGPIPE, launcherIgnored ? SIG_IGN : SIG_DFL);
            settleStandardStreams();
            int ends[2];
            if (pipe(ends) != 0) _exit(10);
            close(ends[0]);
            if (write(ends[1], "x", 1) != -1 || errno != EPIPE) _exit(11);
            // Now another program writes into it: by default that ends it by SIGPIPE, where an
            // ignored SIGPIPE lets its write fail and it exits with 1.
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet < 0 || dup2(ends[1], STDOUT_FILENO) < 0 || dup2(quiet, STDERR_FILENO) < 0)
                _exit(12);
            execl("/bin/echo", "echo", "x", static_cast<char*>(nullptr));
            _exit(12);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
            << " (10, 11: the write here; 12: no exec; 1: the started "
               "program's write failed instead of ending it)";
        EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    }
}

}  // namespace
}  // namespace wv
