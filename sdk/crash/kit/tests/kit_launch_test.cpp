// Launches of a program that starts the SDK as the application does, against a loopback
// reports server: a crash in one launch is sent, symbolicated, exactly once, by a later one,
// whatever the way it crashed, when it crashed and whether the server was there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "KitTestSupport.h"
#include "TreeListing.h"
#include "platform/net/testing/TestServer.h"
#include "sdk/crash/context/QXFileReadSections.h"

namespace wv {
namespace {

using net::testing::TestServer;
using test::KitTempFolder;
using test::readText;

const std::string kChildReportsPath =
    std::string("/sdk-api/v1/platforms/mac/apps/") + test::kTestBundleIdentifier + "/reports";
// Nothing listens there: a server that is down.
const std::string kDeadEndpoint = "http://127.0.0.1:1";

struct Launch {
    int status = 0;
    std::string output;
    bool timedOut = false;  // killed at the deadline

    bool exitedCleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++n;
        return n;
    }
};

// One installation of the program: its data, cache and bundle folders, kept across launches.
class Installation {
  public:
    Installation() {
        std::filesystem::create_directories(folder_ / "data");
        std::filesystem::create_directories(folder_ / "cache");
        test::writeBundle(folder_ / "bundle");
    }

    // A launch under way, its output going to a file of its own.
    struct Running {
        pid_t pid;
        std::filesystem::path output;
    };

    // A launch still running after `deadline` is killed.
    Launch run(const std::vector<std::string>& arguments, const std::string& endpoint,
               std::chrono::seconds deadline = std::chrono::seconds(300)) {
        return finish(start(arguments, endpoint), deadline);
    }

    Running start(const std::vector<std::string>& arguments, const std::string& endpoint,
                  const std::string& outputName = "output") {
        const auto output = folder_ / outputName;
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
            setenv("WOVANU_BUNDLE_DIR", (folder_ / "bundle").c_str(), 1);
            setenv("QuellixReportsEndpoint", endpoint.c_str(), 1);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            std::vector<std::string> argv{WV_KIT_CHILD};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        return {pid, output};
    }

    Launch finish(const Running& running,
                  std::chrono::seconds deadline = std::chrono::seconds(300)) {
        Launch launch;
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (waitpid(running.pid, &launch.status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                launch.timedOut = true;
                kill(running.pid, SIGKILL);
                waitpid(running.pid, &launch.status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        launch.output = readText(running.output);
        return launch;
    }

    // The report tree's v3 folder (its namespace folder is the bundle's).
    std::filesystem::path v3() const {
        const auto root = folder_ / "cache" / "com.quellix.data";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(root, ec))
            if (std::filesystem::is_directory(entry.path() / "v3")) return entry.path() / "v3";
        return root / "(none)" / "v3";
    }
    std::set<std::string> active() const { return names(v3() / "active"); }
    std::set<std::string> prepared() const { return names(v3() / "prepared"); }
    bool marker() const { return std::filesystem::exists(v3() / "launchmarker"); }
    std::filesystem::path path() const { return folder_.path(); }

  private:
    static std::set<std::string> names(const std::filesystem::path& folder) {
        std::set<std::string> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            found.insert(entry.path().filename().string());
        return found;
    }

    KitTempFolder folder_;
};

std::string zcat(const std::filesystem::path& scratch, const std::string& bytes) {
    const auto file = scratch / "part.gz";
    { std::ofstream(file, std::ios::binary) << bytes; }
    FILE* pipe = popen(("zcat '" + file.string() + "'").c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::map<std::string, nlohmann::json> sections(const std::filesystem::path& scratch,
                                               const std::string& text) {
    const auto file = scratch / "record";
    { std::ofstream(file, std::ios::binary) << text; }
    std::map<std::string, nlohmann::json> found;
    if (auto lines = QXFileReadSections(file, false))
        for (const auto& line : *lines)
            for (const auto& [key, value] : line.items()) found[key] = value;
    return found;
}

// The symbols of the crashed thread in the uploaded report, as its symbolication named them.
std::vector<std::string> crashedThreadSymbols(const net::testing::RecordedRequest& request,
                                              const std::filesystem::path& scratch) {
    std::map<std::string, std::string> parts;
    for (const auto& part : request.parts) parts[part.name] = part.content;
    if (!parts.count("signal.qxrecord") || !parts.count("signal.qxrecord.symbolicated")) return {};
    auto raw = sections(scratch, zcat(scratch, parts["signal.qxrecord"]))["threads"];
    auto named =
        sections(scratch, zcat(scratch, parts["signal.qxrecord.symbolicated"]))["threads"];
    std::vector<std::string> symbols;
    for (size_t t = 0; t < raw.size() && t < named.size(); ++t) {
        if (!raw[t].contains("crashed")) continue;
        for (const auto& frame : named[t])
            if (frame.contains("symbol") && frame["symbol"].is_string())
                symbols.push_back(frame["symbol"]);
    }
    return symbols;
}

bool names(const std::vector<std::string>& symbols, const std::string& function) {
    return std::any_of(symbols.begin(), symbols.end(), [&](const std::string& s) {
        return s.find(function) != std::string::npos;
    });
}

std::string joined(const std::vector<std::string>& symbols) {
    std::string text;
    for (const auto& s : symbols) text += "  " + s + "\n";
    return text;
}

// What the request carried, for a failure's message.
std::string partsSummary(const net::testing::RecordedRequest& request,
                         const std::filesystem::path& scratch) {
    std::string text = "parts:\n";
    for (const auto& part : request.parts) {
        text += "  " + part.name + " (" + std::to_string(part.content.size()) + " bytes)\n";
        if (part.name.starts_with("signal.qxrecord") || part.name == "sdk.log")
            text += zcat(scratch, part.content).substr(0, 3000) + "\n";
    }
    return text;
}

struct CrashCase {
    const char* mode;
    int signal;
    const char* thread;    // the crashing thread's name
    const char* function;  // the program's function that crashed
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

const CrashCase kCrashCases[] = {
    {"null-write", SIGSEGV, "wv_kit_child", "writeThroughNull"},
    {"ud2", SIGILL, "wv_kit_child", "executeUndefined"},
    {"abort", SIGABRT, "wv_kit_child", "callAbort"},
    {"throw", SIGABRT, "wv_kit_child", "throwUncaught"},
    {"overflow", SIGSEGV, "wv_kit_child", "recurse"},
    {"thread-fault", SIGSEGV, "kit-faulter", "writeThroughNull"},
    {"trap", SIGTRAP, "wv_kit_child", "trap"},
    {"raise", SIGSEGV, "wv_kit_child", "raiseSegv"},
    {"kit-crash", SIGILL, "wv_kit_child", "Quellix::crash"},
};

class KitLaunches : public ::testing::TestWithParam<CrashCase> {
  protected:
    void SetUp() override {
        server_ = TestServer::startHTTP();
        server_->script(kChildReportsPath, {{202, "{\"status\":\"ok\"}", {}, "application/json"}});
    }
    std::string endpoint() const { return server_->url(""); }

    std::unique_ptr<TestServer> server_;
    Installation app_;
};

// A crash after the first main-queue turn: the delegate is asked at the next start and the
// report goes through the work queue.
TEST_P(KitLaunches, ALaterCrashIsSentOnceThroughTheDelegate) {
    const CrashCase& c = GetParam();
    const Launch crashed = app_.run({c.mode}, endpoint());
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << "\n" << crashed.output;
    EXPECT_EQ(WTERMSIG(crashed.status), c.signal) << crashed.output;
    EXPECT_GE(crashed.count(std::string("crash callback on thread ") + c.thread + "\n"), 1u)
        << crashed.output;
    EXPECT_FALSE(app_.marker()) << "the main queue had its first turn";
    EXPECT_EQ(app_.active().size(), 1u);
    EXPECT_EQ(server_->requestCount(), 0u);

    const Launch next = app_.run({"none", "--ask"}, endpoint());
    ASSERT_TRUE(next.exitedCleanly()) << next.status << "\n" << next.output;
    EXPECT_EQ(next.count("asked about "), 1u) << next.output;
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u) << next.output;
    EXPECT_EQ(requests[0].path, kChildReportsPath);
    EXPECT_TRUE(requests[0].formComplete);
    const auto symbols = crashedThreadSymbols(requests[0], app_.path());
    EXPECT_TRUE(names(symbols, c.function)) << c.function << " is not among\n" << joined(symbols)
                                            << partsSummary(requests[0], app_.path());
    EXPECT_TRUE(app_.prepared().empty());
    const auto afterNext = app_.active();
    EXPECT_EQ(afterNext.size(), 1u) << "only the launch's own folder";

    const Launch third = app_.run({"none", "--ask"}, endpoint());
    ASSERT_TRUE(third.exitedCleanly()) << third.status << "\n" << third.output;
    EXPECT_EQ(third.count("asked about "), 0u) << third.output;
    EXPECT_EQ(server_->requestCount(), 1u);
    // The launch that did not crash left nothing behind once the next one started.
    const auto afterThird = app_.active();
    EXPECT_EQ(afterThird.size(), 1u);
    for (const auto& name : afterNext) EXPECT_FALSE(afterThird.count(name)) << name;
}

// A case's test name: its mode, with the underscores a test name may hold.
std::string modeName(const ::testing::TestParamInfo<CrashCase>& info) {
    std::string name = info.param.mode;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The crashes on the main thread by a signal and by an exception, and one on another thread.
const auto kCrashPaths = ::testing::Values(kCrashCases[0], kCrashCases[3], kCrashCases[5]);

INSTANTIATE_TEST_SUITE_P(Crash, KitLaunches, ::testing::ValuesIn(kCrashCases), modeName);

class KitEarlyCrash : public KitLaunches {};

// A crash before the first main-queue turn leaves the launch marker; the next start sends the
// report at once, synchronously, without asking anyone.
TEST_P(KitEarlyCrash, IsSentSynchronouslyByTheNextStart) {
    const CrashCase& c = GetParam();
    const Launch crashed = app_.run({c.mode, "--early"}, endpoint());
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << "\n" << crashed.output;
    EXPECT_EQ(WTERMSIG(crashed.status), c.signal);
    EXPECT_TRUE(app_.marker()) << "the launch never reached its main queue";

    const Launch next = app_.run({"none"}, endpoint());
    ASSERT_TRUE(next.exitedCleanly()) << next.status << "\n" << next.output;
    // When the start returned, the report was sent and its package gone.
    EXPECT_EQ(next.count("after start: earlier=0 processing=0 prepared=0 marker=1\n"), 1u)
        << next.output;
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u) << next.output;
    const auto symbols = crashedThreadSymbols(requests[0], app_.path());
    EXPECT_TRUE(names(symbols, c.function)) << c.function << " is not among\n" << joined(symbols);
    EXPECT_FALSE(app_.marker());

    const Launch third = app_.run({"none"}, endpoint());
    ASSERT_TRUE(third.exitedCleanly()) << third.output;
    EXPECT_EQ(server_->requestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Crash, KitEarlyCrash, kCrashPaths, modeName);

class KitCacheWiped : public KitLaunches {};

// The cache folder is the user's to empty at any time, and a cleaner may do it while the
// program runs; a crash after that is still sent by the next start, symbolicated.
TEST_P(KitCacheWiped, ACrashAfterTheCacheWasEmptiedIsSentByTheNextStart) {
    const CrashCase& c = GetParam();
    const Launch crashed = app_.run({c.mode, "--wipe-cache"}, endpoint());
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << "\n" << crashed.output;
    EXPECT_EQ(WTERMSIG(crashed.status), c.signal) << crashed.output;
    EXPECT_EQ(app_.active().size(), 1u) << crashed.output;

    const Launch next = app_.run({"none", "--ask"}, endpoint());
    ASSERT_TRUE(next.exitedCleanly()) << next.status << "\n" << next.output;
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u) << next.output;
    const auto symbols = crashedThreadSymbols(requests[0], app_.path());
    EXPECT_TRUE(names(symbols, c.function)) << c.function << " is not among\n" << joined(symbols)
                                            << partsSummary(requests[0], app_.path());
}

INSTANTIATE_TEST_SUITE_P(Crash, KitCacheWiped, kCrashPaths, modeName);

// What the program printed of the folder "outside" just before it crashed (see kit_child).
std::string outsideBeforeTheCrash(const std::string& output) {
    const std::string heading = "outside before the crash:\n";
    size_t at = output.find(heading);
    if (at == std::string::npos) return "(not printed)";
    std::string lines;
    for (at += heading.size(); output.compare(at, 2, "  ") == 0;) {
        const size_t end = output.find('\n', at);
        if (end == std::string::npos) break;
        lines += output.substr(at, end + 1 - at);
        at = end + 1;
    }
    return lines;
}

// The launch after a null-write crash sends its report, once, with the crashed thread named.
void expectTheNextStartSendsTheNullWriteOnce(Installation& app, TestServer& server) {
    const Launch next = app.run({"none", "--ask"}, server.url(""));
    ASSERT_TRUE(next.exitedCleanly()) << next.status << "\n" << next.output;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << next.output;
    const auto symbols = crashedThreadSymbols(requests[0], app.path());
    EXPECT_TRUE(names(symbols, "writeThroughNull"))
        << joined(symbols) << partsSummary(requests[0], app.path());
}

// A cleaner, a sync tool or another program may leave a link, a file or a named pipe where the
// run's folder, the active folder holding it or v3 above belongs; a user may move v3 elsewhere
// and leave a link to it. The crash's record is written into the kit's tree and nowhere else:
// nothing lands where a link leads, and the next start sends the report, where before it was
// written through the link or lost.
void expectTheRecordInTheTreeDespite(const std::string& what) {
    auto server = TestServer::startHTTP();
    server->script(kChildReportsPath, {{202, "{\"status\":\"ok\"}", {}, "application/json"}});
    Installation app;
    const Launch crashed = app.run({"null-write", "--replace=" + what}, server->url(""));
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << "\n" << crashed.output;
    EXPECT_EQ(WTERMSIG(crashed.status), SIGSEGV) << crashed.output;
    ASSERT_EQ(crashed.output.find("could not replace"), std::string::npos) << crashed.output;
    const auto outside = app.path() / "outside";
    ASSERT_TRUE(std::filesystem::is_directory(outside));
    EXPECT_EQ(test::treeListing(outside), outsideBeforeTheCrash(crashed.output))
        << "written where the link led";
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(app.v3())));
    const auto active = app.v3() / "active";
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(active)));
    ASSERT_EQ(app.active().size(), 1u) << crashed.output;
    EXPECT_TRUE(std::filesystem::is_directory(
        std::filesystem::symlink_status(active / *app.active().begin())));

    expectTheNextStartSendsTheNullWriteOnce(app, *server);
}

TEST(KitRunFolderReplaced, TheCrashRecordStaysInTheKitsTreeAndIsSentByTheNextStart) {
    for (const char* what : {"run-link", "active-link", "run-file", "run-fifo", "v3-link"}) {
        SCOPED_TRACE(what);
        expectTheRecordInTheTreeDespite(what);
    }
}

// A link to itself (a loop) where one of the kit's folders belongs, found at a launch, took
// the program down at every start ("Too many levels of symbolic links" thrown from the
// kit's start). Inside the kit's tree the loop makes way for the folder and crashes are
// reported as ever; the root and the folder holding it are the user's: the kit says it cannot
// make its folders and the program runs on without it, the loop left where it is.
TEST(KitFolderLoopAtLaunch, NoAbortTheKitsFoldersAreMadeAgainAndACrashIsSentOnce) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        fs::path (*at)(const fs::path& v3);
        bool kits;  // inside the kit's tree: made again
    };
    const Case cases[] = {
        {"v3", [](const fs::path& v3) { return v3; }, true},
        {"active", [](const fs::path& v3) { return v3 / "active"; }, true},
        {"processing", [](const fs::path& v3) { return v3 / "processing"; }, true},
        {"prepared", [](const fs::path& v3) { return v3 / "prepared"; }, true},
        {"the kit's root", [](const fs::path& v3) { return v3.parent_path(); }, false},
        {"com.quellix.data", [](const fs::path& v3) { return v3.parent_path().parent_path(); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = TestServer::startHTTP();
        server->script(kChildReportsPath, {{202, "{\"status\":\"ok\"}", {}, "application/json"}});
        Installation app;
        const Launch first = app.run({"none"}, server->url(""));
        ASSERT_TRUE(first.exitedCleanly()) << first.status << "\n" << first.output;
        const fs::path v3 = app.v3(), at = c.at(v3);
        ASSERT_TRUE(fs::is_directory(at)) << at;
        fs::remove_all(at);
        fs::create_symlink(at, at);

        const Launch crashed = app.run({"null-write"}, server->url(""));
        const bool aborted = WIFSIGNALED(crashed.status) && WTERMSIG(crashed.status) == SIGABRT;
        EXPECT_FALSE(aborted) << crashed.output;
        EXPECT_EQ(crashed.output.find("terminate called"), std::string::npos) << crashed.output;
        if (!c.kits) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at))) << "the user's link stays";
            // Said of the loop or of a folder below it, the first the kit looks at.
            const size_t said =
                crashed.output.find("[FileManager] Unable to create directory '" + at.string());
            ASSERT_NE(said, std::string::npos) << crashed.output;
            const std::string line =
                crashed.output.substr(said, crashed.output.find('\n', said) - said);
            EXPECT_NE(line.find("': Too many levels of symbolic links"), std::string::npos) << line;
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << "\n" << crashed.output;
        EXPECT_EQ(WTERMSIG(crashed.status), SIGSEGV) << crashed.output;
        for (const fs::path& folder : {v3, v3 / "active", v3 / "processing", v3 / "prepared"})
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << folder;

        // The first launch's folder may still wait beside the crashed one: it holds no crash.
        expectTheNextStartSendsTheNullWriteOnce(app, *server);
    }
}

// The launch after a null-write crash sends its report, whole: with the run's metadata and
// images, so its frames are named.
void expectTheNextStartSendsTheWholeNullWrite(Installation& app, TestServer& server) {
    const Launch next = app.run({"none", "--ask"}, server.url(""));
    ASSERT_TRUE(next.exitedCleanly()) << next.status << "\n" << next.output;
    EXPECT_EQ(next.output.find("Unable to read identifier"), std::string::npos) << next.output;
    EXPECT_EQ(next.output.find("failed to read binary image file"), std::string::npos)
        << next.output;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << next.output;
    const auto symbols = crashedThreadSymbols(requests[0], app.path());
    EXPECT_TRUE(names(symbols, "writeThroughNull"))
        << joined(symbols) << partsSummary(requests[0], app.path());
}

// A program may close every descriptor it did not open itself (close_range, closefrom), as
// it does before it starts a helper. The lock that marked the run's folder went with its
// descriptor: a second copy started meanwhile took the running copy's folder for an earlier
// run's and sent it, and the crash that came later was sent without metadata or images.
TEST(KitRunStillGoing, ASecondCopyLeavesTheFolderOfARunThatClosedItsDescriptors) {
    auto server = TestServer::startHTTP();
    server->script(kChildReportsPath, {{202, "{\"status\":\"ok\"}", {}, "application/json"}});
    Installation app;
    const auto go = app.path() / "go";
    const auto first = app.start({"null-write", "--close-descriptors", "--wait-for=" + go.string()},
                                 server->url(""), "first-output");
    for (int i = 0; i < 6000 && readText(first.output).find("waiting\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waiting = readText(first.output).find("waiting\n") != std::string::npos;
    const auto running = app.active();
    const Launch second = waiting ? app.run({"none"}, server->url("")) : Launch{};
    // Looked at before the first copy crashes: its crash makes the folder again if it is gone,
    // with the signal's record alone.
    const auto metadata = app.v3() / "active" /
                          (running.empty() ? std::string("(none)") : *running.begin()) /
                          "metadata.qxrecord";
    const bool left = std::filesystem::exists(metadata);
    std::ofstream(go) << "";
    const Launch crashed = app.finish(first);
    ASSERT_TRUE(waiting) << crashed.output;
    ASSERT_EQ(running.size(), 1u);
    EXPECT_TRUE(second.exitedCleanly()) << second.status << "\n" << second.output;
    EXPECT_TRUE(left) << "the second copy took the running copy's folder\n" << second.output;
    EXPECT_EQ(server->requestCount(), 0u) << second.output;
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << "\n" << crashed.output;
    EXPECT_EQ(WTERMSIG(crashed.status), SIGSEGV) << crashed.output;

    expectTheNextStartSendsTheWholeNullWrite(app, *server);
}

// A child made by fork() shares its parent's descriptors, and so the lock on the run's
// folder. One that outlived the crashed run kept the folder marked: the next launch left it
// to "a run still going" and sent nothing for as long as the child lived.
TEST(KitRunStillGoing, AChildMadeByForkDoesNotHoldACrashedRunsFolder) {
    auto server = TestServer::startHTTP();
    server->script(kChildReportsPath, {{202, "{\"status\":\"ok\"}", {}, "application/json"}});
    Installation app;
    const Launch crashed = app.run({"null-write", "--fork-sleeper"}, server->url(""));
    const size_t said = crashed.output.find("sleeper ");
    const pid_t sleeper =
        said == std::string::npos ? 0 : std::atoi(crashed.output.c_str() + said + 8);
    struct Ender {
        pid_t pid;
        ~Ender() {
            if (pid > 0) kill(pid, SIGKILL);
        }
    } ender{sleeper};
    ASSERT_GT(sleeper, 0) << crashed.output;
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.status << "\n" << crashed.output;
    ASSERT_EQ(kill(sleeper, 0), 0) << "the child is gone already";

    expectTheNextStartSendsTheWholeNullWrite(app, *server);
    EXPECT_EQ(kill(sleeper, 0), 0) << "the child lived through the next launch";
}

// A server that trickles its reply holds the urgent upload, and so the start, no longer than
// the upload's timeout (2 s); the package waits for the launch after.
TEST(KitEarlyCrashSlowServer, TheStartReturnsAtTheTimeoutAndThePackageWaits) {
    auto server = TestServer::startHTTP();
    net::testing::ScriptedReply drip(202, std::string(100000, '{'), {},
                                     "application/octet-stream");
    drip.chunkSize = 1;
    drip.chunkInterval = 0.5;
    drip.announceLength = true;
    server->script(kChildReportsPath, {drip, {202, "{\"status\":\"ok\"}", {}, "application/json"}});
    Installation app;
    const Launch crashed = app.run({"null-write", "--early"}, server->url(""));
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.output;
    ASSERT_TRUE(app.marker());

    const Launch slow =
        app.run({"none", "--keep-prepared"}, server->url(""), std::chrono::seconds(60));
    ASSERT_FALSE(slow.timedOut) << "the start never returned\n" << slow.output;
    ASSERT_TRUE(slow.exitedCleanly()) << slow.status << "\n" << slow.output;
    const size_t at = slow.output.find("start took ");
    ASSERT_NE(at, std::string::npos) << slow.output;
    const long long took = std::atoll(slow.output.c_str() + at + 11);
    // The upload gave up at its timeout, and the start returned soon after: what the start does
    // besides takes a second or more on a loaded machine, while a start held by the trickle
    // would take hours.
    EXPECT_NE(slow.output.find("The urgent upload did not finish within its 2 s"),
              std::string::npos)
        << slow.output;
    EXPECT_LE(took, 8000) << slow.output;
    EXPECT_EQ(server->requestCount(), 1u);
    EXPECT_EQ(app.prepared().size(), 1u) << "the package waits for a later launch";

    const Launch next = app.run({"none"}, server->url(""), std::chrono::seconds(120));
    ASSERT_TRUE(next.exitedCleanly()) << next.status << "\n" << next.output;
    EXPECT_TRUE(app.prepared().empty());
    ASSERT_EQ(server->requestCount(), 2u);
    const auto symbols = crashedThreadSymbols(server->requests()[1], app.path());
    EXPECT_TRUE(names(symbols, "writeThroughNull")) << joined(symbols);
}

// With the server down at the next launch the package waits; the launch after sends it, and
// no launch sends it again.
TEST(KitServerDown, TheLaunchAfterSendsTheReportOnce) {
    auto server = TestServer::startHTTP();
    server->script(kChildReportsPath, {{202, "{\"status\":\"ok\"}", {}, "application/json"}});
    Installation app;
    const Launch crashed = app.run({"null-write"}, server->url(""));
    ASSERT_TRUE(WIFSIGNALED(crashed.status)) << crashed.output;

    const Launch down = app.run({"none", "--ask", "--keep-prepared"}, kDeadEndpoint);
    ASSERT_TRUE(down.exitedCleanly()) << down.status << "\n" << down.output;
    EXPECT_EQ(app.prepared().size(), 1u) << "the package waits for a later launch";

    for (int launch = 0; launch < 2; ++launch) {
        const Launch up = app.run({"none", "--ask"}, server->url(""));
        ASSERT_TRUE(up.exitedCleanly()) << up.status << "\n" << up.output;
        EXPECT_EQ(up.count("asked about "), 0u) << "the report was offered already";
        EXPECT_TRUE(app.prepared().empty());
    }
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto symbols = crashedThreadSymbols(requests[0], app.path());
    EXPECT_TRUE(names(symbols, "writeThroughNull")) << joined(symbols);
}

}  // namespace
}  // namespace wv
