#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace wv::test {

// Runs `work` in a child process for which the disk is full once a file would grow past
// `bytes` (writes past it fail as on a full disk); the child's exit status is what `work`
// returned, or -1 where the child did not end by itself.
inline int exitStatusOnAFullDisk(rlim_t bytes, const std::function<int()>& work) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { bytes, bytes };
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(work());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace wv::test
