#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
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
    const bool isNull = S_ISCHR(about.st_mode) && major(about.st_rdev) == 1 && minor(about.st_rdev) == 3;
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

}  // namespace
}  // namespace wv
