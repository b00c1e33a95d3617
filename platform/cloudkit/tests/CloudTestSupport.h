#pragma once

// What the cloud tests share: the container and record type they work in, the installations
// that call, and children made by fork() for tests that need more than one process.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/cloudkit/Backend.h"

namespace wv::ck::testing {

constexpr const char* kContainer = "iCloud.test.container";
constexpr const char* kType = "WVLessonStats";

// Two installations of one user.
inline const Caller kA{"install-A", "alice"};
inline const Caller kB{"install-B", "alice"};

// Runs `body` in a child process; its return value is the child's exit status.
inline pid_t spawn(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// The child's exit status, or 100 plus the signal that ended it.
inline int exitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace wv::ck::testing
