/*
 * Clears what a launcher leaves across exec: the calling thread's signal mask is emptied, and
 * every descriptor above standard error is marked close-on-exec, by one close_range call when
 * possible and otherwise by listing /proc/self/fd.
 */
#include "platform/foundation/InheritedState.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif
#ifndef CLOSE_RANGE_CLOEXEC
// Headers that lack the flag get it here, so the call can still be tried.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace wv {

void clearInheritedSignalMask() {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

namespace {

void markOneByOne() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return;
    // The numbers first: marking while the listing is read would only touch the same ones.
    std::vector<int> open;
    while (const dirent* entry = readdir(listing)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // Skips names that are not whole numbers (. and ..), the standard three and the listing's
        // own descriptor, which is closed below.
        if (end != entry->d_name && *end == '\0' && number > STDERR_FILENO &&
            number != dirfd(listing))
            open.push_back(int(number));
    }
    closedir(listing);
    for (int fd : open) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

void keepInheritedDescriptorsFromChildren(DescriptorMarking marking) {
#ifdef SYS_close_range
    // A kernel without the call or the flag refuses it, and the /proc loop marks them instead.
    if (marking == DescriptorMarking::InOneCall &&
        syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    markOneByOne();
}

}  // namespace wv
