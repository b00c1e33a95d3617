#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdio>
#include <memory>
#include <string>

namespace wv::test {

// An X server of the run's own (Xvfb, on a display it picks itself), stopped when the holder
// goes. A window on the offscreen platform never hands its pictures to a server nor has a
// thread reading the server's answers, so what idles or repaints there misses part of what it
// costs on a learner's display; nor can it lose its display as a session ends. `display()` is
// empty when no server could be started.
class OwnXServer {
  public:
    // `screen` is the size and depth of its one screen as Xvfb takes it; `keepsItsSettings`
    // keeps what clients set on the server (monitors among them) when the last one leaves,
    // where Xvfb would otherwise start afresh.
    explicit OwnXServer(const char* screen = "1920x1080x24", bool keepsItsSettings = false) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // A run that is killed (an interrupt, or its output piped into `head`) never gets to
            // stop the server: it would keep running, and holding its display, for good.
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
            // The server writes its display's number to descriptor 3 once it takes clients.
            if (ready[1] == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(ready[1], 3);
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) dup2(quiet, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
                   keepsItsSettings ? "-noreset" : static_cast<char*>(nullptr),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        if (pid_ > 0) display_ = readDisplay(ready[0]);
        close(ready[0]);
        if (display_.empty()) stop();
    }
    ~OwnXServer() { stop(); }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // ":N", or empty.
    const std::string& display() const { return display_; }
    // The server's process, or -1 without a server.
    pid_t pid() const { return pid_; }

    // The processor time the server has taken so far, in seconds; 0 without a server.
    double cpuSeconds() const {
        if (display_.empty()) return 0;
        std::FILE* file = std::fopen(("/proc/" + std::to_string(pid_) + "/schedstat").c_str(), "r");
        if (!file) return 0;
        unsigned long long nanoseconds = 0;
        const bool read = std::fscanf(file, "%llu", &nanoseconds) == 1;
        std::fclose(file);
        return read ? double(nanoseconds) / 1e9 : 0;
    }

  private:
    // The number the server writes, or empty if it ends or stays silent for ten seconds.
    static std::string readDisplay(int from) {
        std::string number;
        pollfd waiting{from, POLLIN, 0};
        while (poll(&waiting, 1, 10000) == 1) {
            char c;
            if (read(from, &c, 1) != 1) return {};
            if (c == '\n') return number.empty() ? std::string() : ":" + number;
            number += c;
        }
        return {};
    }

    void stop() {
        if (pid_ <= 0 || getpid() != owner_) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        display_.clear();
    }

    pid_t pid_ = -1;
    std::string display_;
    const pid_t owner_ = getpid();
};

// Points Qt at a server of the run's own, which the caller keeps until Qt no longer draws: the
// server, or null after choosing the offscreen platform where none could be started (and saying
// so). Changes the environment: call it before Qt is made and before other threads start.
inline std::unique_ptr<OwnXServer> displayForQt() {
    auto server = std::make_unique<OwnXServer>();
    if (server->display().empty()) {
        std::fprintf(stderr, "Xvfb could not be started: measuring on the offscreen platform\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return nullptr;
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    return server;
}

}  // namespace wv::test
