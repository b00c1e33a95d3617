// The program itself as a launcher, a shell or a session may start and end it: with its output
// closed, or piped to a reader that goes away before it ends; on a display that goes away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/sdk/tests/DriverRun.h"
#include "platform/foundation/EachTest.h"
#include "platform/ui/tests/OwnXServer.h"

namespace wv {
namespace {

namespace fs = std::filesystem;

// Whether the process catches `signal`, from its status in /proc.
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

std::string target(pid_t pid, int fd) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec)
        .string();
}

enum class Output { Closed, PipeWithoutReader, Kept };

struct Ending {
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::string outputTargets;  // where descriptors 1 and 2 led while it ran
};

// What a start changes beyond the profile: variables set or removed, a limit or trap the shell
// sets first (`ulimit -v 300000`, `trap '' TERM`), the standard error into a file, signals
// blocked at the start.
struct Surroundings {
    std::map<std::string, std::string> variables;
    std::vector<std::string> removed;
    std::string limit;
    fs::path errors;
    std::vector<int> blocked;
};

// Starts the program on a fresh profile with its output as `output` says, ends its session once
// it can be asked to end (by `end`: SIGTERM, unless given), and waits for it. It runs on the
// offscreen platform, or on `display` when one is given.
Ending startAndEnd(Output output, const fs::path& home, const std::string& display = {},
                   const std::function<void(pid_t)>& end = {},
                   const Surroundings& surroundings = {}) {
    fs::create_directories(home / "data");
    fs::create_directories(home / "cache");
    std::map<std::string, std::string> variables{
        {"QT_QPA_PLATFORM", display.empty() ? "offscreen" : "xcb"},
        {"HOME", home.string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"WOVANU_BUNDLE_DIR", WV_BUNDLE_DIR}};
    if (!display.empty()) variables["DISPLAY"] = display;
    for (const auto& [name, value] : surroundings.variables) variables[name] = value;
    std::vector<std::string> removed{"SettingsEndpoint", "ConfigureEndpoint",
                                     "QuellixReportsEndpoint", "QuellixBetaEndpoint"};
    removed.insert(removed.end(), surroundings.removed.begin(), surroundings.removed.end());
    const auto environment = test::environmentWith(variables, removed);
    std::vector<char*> env;
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    char program[] = WV_PROGRAM;
    char shell[] = "/bin/sh", dashC[] = "-c";
    std::string script = surroundings.limit + "; exec \"$0\"";
    char* direct[] = {program, nullptr};
    char* limited[] = {shell, dashC, script.data(), program, nullptr};
    char** argv = surroundings.limit.empty() ? direct : limited;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!surroundings.errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, surroundings.errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int pipe[2] = {-1, -1};
    if (output == Output::Closed) {
        posix_spawn_file_actions_addclose(&actions, 1);
        posix_spawn_file_actions_addclose(&actions, 2);
    } else if (output == Output::PipeWithoutReader) {
        EXPECT_EQ(pipe2(pipe, O_CLOEXEC), 0);
        close(pipe[0]);  // the reader has gone before the program writes its first line
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (!surroundings.blocked.empty()) {
        sigset_t mask;
        sigemptyset(&mask);
        for (int number : surroundings.blocked) sigaddset(&mask, number);
        posix_spawnattr_setsigmask(&attributes, &mask);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv, env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe[1] >= 0) close(pipe[1]);
    Ending ending;
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn: " << spawned;
        return ending;
    }

    int status = 0;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && !catches(pid, SIGTERM) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        ending.outputTargets = target(pid, 1) + " " + target(pid, 2);
        if (end)
            end(pid);
        else
            kill(pid, SIGTERM);
        while (!(ended = waitpid(pid, &status, WNOHANG) == pid) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end within a minute";
    }
    ending.exited = WIFEXITED(status);
    ending.code = ending.exited ? WEXITSTATUS(status) : -1;
    ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ending;
}

TEST(TheProgram, RunsAndQuitsAsUsualWithItsOutputClosedOrUnread) {
    const fs::path root = test::programFolder() / "program-streams";
    {
        SCOPED_TRACE("output closed");
        const fs::path home = root / "closed";
        const Ending ending = startAndEnd(Output::Closed, home);
        EXPECT_TRUE(ending.exited && ending.code == 0) << ending.code << " " << ending.signal;
        // Nothing the program opened took the numbers of its output streams.
        EXPECT_EQ(ending.outputTargets, "/dev/null /dev/null");
        EXPECT_TRUE(fs::exists(home / "data" / "com.wovanu.typing" / "config.plist"));
    }
    {
        SCOPED_TRACE("output piped to a reader that has gone");
        const fs::path home = root / "unread";
        const Ending ending = startAndEnd(Output::PipeWithoutReader, home);
        EXPECT_TRUE(ending.exited && ending.code == 0) << ending.code << " " << ending.signal;
        EXPECT_TRUE(fs::exists(home / "data" / "com.wovanu.typing" / "config.plist"));
    }
}

// A logout that ends the display server first, or a forwarded display whose connection drops:
// Qt ends the program with exit(1), and the program quits as usual before that.
TEST(TheProgram, QuitsAsUsualWhenItsDisplayGoes) {
    test::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
    const fs::path home = test::programFolder() / "program-display";
    const Ending ending = startAndEnd(Output::Kept, home, server.display(),
                                      [&server](pid_t) { kill(server.pid(), SIGKILL); });
    EXPECT_TRUE(ending.exited && ending.code == 1) << ending.code << " " << ending.signal;
    EXPECT_TRUE(fs::exists(home / "data" / "com.wovanu.typing" / "config.plist"));
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A display number no server listens on.
std::string unusedDisplay() {
    for (int n = 917;; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
}

// Qt ended the program with abort() and told the learner to reinstall it. The cause is said in
// one line, and the status is 1.
TEST(TheProgram, SaysInOneLineWhyThereIsNoWindow) {
    const std::string display = unusedDisplay();
    struct Case {
        const char* name;
        Surroundings surroundings;
        std::string line;
    };
    const Case cases[] = {
        {"no X server on the display",
         {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}}, {}, {}, {}},
         "wovanu-typing: cannot connect to the X display " + display + "\n"},
        {"no display at all",
         {{{"QT_QPA_PLATFORM", "xcb"}}, {"DISPLAY", "WAYLAND_DISPLAY"}, {}, {}},
         "wovanu-typing: cannot connect to an X display: DISPLAY is not set\n"},
        {"a platform plugin that does not exist",
         {{{"QT_QPA_PLATFORM", "nosuch"}}, {}, {}, {}},
         "wovanu-typing: there is no Qt platform plugin \"nosuch\"\n"},
    };
    const fs::path root = test::programFolder() / "program-no-window";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surroundings surroundings = c.surroundings;
        surroundings.errors = root / "errors.txt";
        fs::create_directories(root);
        const Ending ending = startAndEnd(Output::Kept, root / "home", {}, {}, surroundings);
        EXPECT_TRUE(ending.exited && ending.code == 1) << ending.code << " " << ending.signal;
        EXPECT_EQ(contentsOf(surroundings.errors), c.line);
    }
}

// A launcher that blocked the requests to end (and the fault signals) and then started the
// program: the mask outlives exec and every thread took it, so a `kill`, a closing terminal or
// its Ctrl+C never reached the quit and only SIGKILL ended the program, its settings unsaved.
TEST(TheProgram, QuitsAsUsualWhenStartedWithTheRequestsToEndBlocked) {
    const fs::path root = test::programFolder() / "program-blocked";
    for (const int request : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(request));
        Surroundings surroundings;
        surroundings.blocked = {SIGTERM, SIGHUP, SIGINT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
        const fs::path home = root / std::to_string(request);
        const Ending ending = startAndEnd(
            Output::Kept, home, {}, [request](pid_t pid) { kill(pid, request); }, surroundings);
        EXPECT_TRUE(ending.exited && ending.code == 0) << ending.code << " " << ending.signal;
        EXPECT_TRUE(fs::exists(home / "data" / "com.wovanu.typing" / "config.plist"));
    }
}

// A shell that ignores SIGTERM (`trap '' TERM`) and starts the program: a `kill` or the session's
// end went unheard, and only SIGKILL ended it.
TEST(TheProgram, QuitsAsUsualWhenStartedWithTheRequestToEndIgnored) {
    const fs::path home = test::programFolder() / "program-ignored";
    Surroundings surroundings;
    surroundings.limit = "trap '' TERM";
    const Ending ending = startAndEnd(Output::Kept, home, {}, {}, surroundings);
    EXPECT_TRUE(ending.exited && ending.code == 0) << ending.code << " " << ending.signal;
    EXPECT_TRUE(fs::exists(home / "data" / "com.wovanu.typing" / "config.plist"));
}

// Under a umask of 000 the data folders the program made ($XDG_DATA_HOME, when it was not
// there yet, and the program's own inside it) were 0777: any user of the machine could replace
// the statistics and settings. What the program makes is its owner's alone; a data folder that
// was there keeps its mode.
TEST(TheProgram, MakesItsDataFoldersForItsOwnerAloneUnderAnyUmask) {
    const fs::path root = test::programFolder() / "program-folders";
    const auto modeOf = [](const fs::path& path) {
        struct stat about {};
        return ::stat(path.c_str(), &about) == 0 ? about.st_mode & 07777 : 0;
    };
    for (const bool dataHomeThere : {false, true}) {
        SCOPED_TRACE(dataHomeThere ? "data folder there already" : "no data folder yet");
        const fs::path home = root / (dataHomeThere ? "there" : "new");
        const fs::path dataHome = home / "share" / "data";
        if (dataHomeThere) {
            fs::create_directories(dataHome);
            ASSERT_EQ(::chmod(dataHome.c_str(), 0755), 0);
        }
        Surroundings surroundings;
        surroundings.limit = "umask 000";
        surroundings.variables = {{"XDG_DATA_HOME", dataHome.string()}};
        const Ending ending = startAndEnd(Output::Kept, home, {}, {}, surroundings);
        EXPECT_TRUE(ending.exited && ending.code == 0) << ending.code << " " << ending.signal;
        EXPECT_TRUE(fs::exists(dataHome / "com.wovanu.typing" / "config.plist"));
        EXPECT_EQ(modeOf(dataHome), dataHomeThere ? 0755u : 0700u);
        if (!dataHomeThere) EXPECT_EQ(modeOf(home / "share"), 0700u);
        EXPECT_EQ(modeOf(dataHome / "com.wovanu.typing"), 0700u);
    }
}

// Under a low `ulimit -v` the threads of the program could not start, and an exception nobody
// caught ended it with abort(): the program's heaps alone reserved most of the address space.
// It now runs, at worst without the reporting SDK, and quits as usual.
TEST(TheProgram, RunsAndQuitsUnderALowLimitOnAddressSpace) {
    const fs::path root = test::programFolder() / "program-address-space";
    for (const char* kilobytes : {"1024000", "614400", "300000"}) {
        SCOPED_TRACE(std::string("ulimit -v ") + kilobytes);
        Surroundings surroundings;
        surroundings.limit = std::string("ulimit -v ") + kilobytes;
        surroundings.errors = root / (std::string(kilobytes) + ".txt");
        fs::create_directories(root);
        const fs::path home = root / kilobytes;
        const Ending ending = startAndEnd(Output::Kept, home, {}, {}, surroundings);
        EXPECT_TRUE(ending.exited && ending.code == 0)
            << ending.code << " " << ending.signal << "\n" << contentsOf(surroundings.errors);
        EXPECT_TRUE(fs::exists(home / "data" / "com.wovanu.typing" / "config.plist"));
    }
}

// Threads of the program's own that cannot start, from the first on and from later ones (a
// low `ulimit -u`): what can go without its thread does (drawings ahead, the reporting SDK),
// and where the program cannot go on it says so in one line and ends with status 1. Never an
// abort() with no words, nor a crash.
TEST(TheProgram, ThreadsThatCannotStartEndItInOneLineOrAreDoneWithout) {
    const fs::path root = test::programFolder() / "program-threads";
    const std::string line = "wovanu-typing: cannot start a thread: Resource temporarily "
                             "unavailable (the limit on processes or on memory is too low)\n";
    // The loader splits LD_PRELOAD at spaces, with no way to quote one: from a build folder
    // whose path has a space, the library is preloaded through a link in the test's folder.
    fs::create_directories(root);
    const fs::path limit = root / "thread-start-limit.so";
    fs::remove(limit);
    fs::create_symlink(WV_THREAD_START_LIMIT, limit);
    int ranOnWithoutTheSdk = 0;
    for (int started : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 20}) {
        SCOPED_TRACE(std::to_string(started) + " threads start");
        Surroundings surroundings;
        surroundings.variables = {{"LD_PRELOAD", limit.string()},
                                  {"WV_THREADS_THAT_START", std::to_string(started)}};
        surroundings.errors = root / (std::to_string(started) + ".txt");
        fs::create_directories(root);
        const Ending ending =
            startAndEnd(Output::Kept, root / std::to_string(started), {}, {}, surroundings);
        const std::string errors = contentsOf(surroundings.errors);
        ASSERT_TRUE(ending.exited) << "signal " << ending.signal << "\n" << errors;
        if (ending.code == 0) {
            EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
            if (errors.find("The reporting SDK did not start: a thread could not start") !=
                std::string::npos)
                ++ranOnWithoutTheSdk;
        } else {
            EXPECT_EQ(ending.code, 1) << errors;
            ASSERT_GE(errors.size(), line.size()) << errors;
            EXPECT_EQ(errors.substr(errors.size() - line.size()), line) << errors;
        }
    }
    EXPECT_GT(ranOnWithoutTheSdk, 0) << "no case stopped a thread of the SDK's start";
}

}  // namespace
}  // namespace wv
