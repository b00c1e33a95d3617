/*
 * Exercises EventApplication in three areas: exceptions that escape event handlers, judging
 * whether a session bus is in reach or answers, and reaching the bus ahead on a thread.
 * RuntimeFolder, SilentBus and ListeningBus build real Unix sockets in temporary folders.
 * RuntimeFolder puts a socket, a plain file or nothing under the name "bus". SilentBus accepts
 * each connection, counts it and hangs up. ListeningBus either never accepts or answers the first
 * read with one line. A test that needs a window reruns a disabled test in a child process on its
 * own X server and judges it by exit status and printed output.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <filesystem>
#include <optional>
#include <QObject>
#include <string>
#include <vector>

#include "platform/foundation/PlatformException.h"
#include "platform/foundation/EachTest.h"
#include "platform/ui/EventApplication.h"
#include "platform/ui/tests/OwnXServer.h"
#include "platform/ui/tests/TestApplication.h"
#include "platform/ui/tests/Watchdog.h"

namespace wv {
namespace {

// Throws a PlatformException for a User event and hands every other event to QObject; the test
// below expects each throw to end in sendEvent returning false.
class Throwing : public QObject {
  public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw PlatformException("HandlerException", "boom");
        return QObject::event(event);
    }
};

// Shared by the test below and never cleared, so the test's expected two entries hold only while
// nothing else reports into it.
std::vector<std::string> reported;
void recordReport(const PlatformException& e) { reported.push_back(e.name() + ": " + e.reason()); }

TEST(EventApplication, AnExceptionEscapingAHandlerGoesToTheReporterAndTheLoopGoesOn) {
    test::application();
    // The reporter in place before is kept and put back at the end, so later tests report as
    // before and not into `reported`.
    auto previous = PlatformException::setReporter(recordReport);
    Throwing receiver;
    QEvent first(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &first));
    // A second event after the first one threw shows that the loop still delivers.
    QEvent second(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &second));
    PlatformException::setReporter(previous);
    EXPECT_EQ(reported,
              (std::vector<std::string>{"HandlerException: boom", "HandlerException: boom"}));
}

TEST(EventApplication, OtherExceptionsAreNotItsBusiness) {
    test::application();
    class Other : public QObject {
      public:
        bool event(QEvent*) override { throw 7; }
    } receiver;
    QEvent event(QEvent::User);
    // An int is no PlatformException: it leaves sendEvent uncaught.
    EXPECT_THROW(QCoreApplication::sendEvent(&receiver, &event), int);
}

// A folder with what a runtime folder may hold under the bus socket's name.
class RuntimeFolder {
  public:
    enum class Bus { None, Socket, PlainFile };
    explicit RuntimeFolder(Bus bus) {
        // A writable array because mkdtemp writes the folder's name over the XXXXXX in place.
        char pattern[] = "/tmp/wv-runtime-XXXXXX";
        path_ = mkdtemp(pattern);
        const std::string bus_path = path_ + "/bus";
        // An empty regular file under the bus name, which the table below expects not to count as
        // a bus.
        if (bus == Bus::PlainFile) fclose(fopen(bus_path.c_str(), "w"));
        if (bus == Bus::Socket) {
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // At most one byte short of sun_path is copied, so the zero from `address{}` ends the
            // path.
            bus_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
            EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        }
    }
    ~RuntimeFolder() {
        // fd_ stays -1 where no socket was made; remove_all takes the socket file and the folder
        // with it.
        if (fd_ >= 0) close(fd_);
        std::filesystem::remove_all(path_);
    }
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
    int fd_ = -1;
};

// An address given counts whether or not there is a folder, and an empty address counts as none.
// Only a socket under the folder's "bus" counts as in reach.
TEST(EventApplication, ASessionBusIsInReachThroughItsAddressOrTheRuntimeFoldersSocketOnly) {
    using Bus = RuntimeFolder::Bus;
    const struct {
        const char* address;
        Bus bus;
        bool withFolder;
        bool inReach;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", Bus::None, false, true},
        {"unix:path=/run/user/1000/bus", Bus::None, true, true},
        {nullptr, Bus::Socket, true, true},
        {"", Bus::Socket, true, true},
        {nullptr, Bus::None, true, false},
        {nullptr, Bus::PlainFile, true, false},  // a file under the name is no bus
        {nullptr, Bus::None, false, false},
        {"", Bus::None, false, false},
    };
    for (const auto& c : cases) {
        RuntimeFolder folder(c.bus);
        SCOPED_TRACE(std::string(c.address ? c.address : "(no address)") + " folder " +
                     (c.withFolder ? folder.path() : "(none)"));
        EXPECT_EQ(EventApplication::sessionBusInReach(c.address,
                                                      c.withFolder ? folder.path() : nullptr),
                  c.inReach);
    }
}

// Where a bus is in reach the environment stays as it is; where none is, asking for one goes
// to the socket a session bus would have, written so the bus library reads it back whole.
TEST(EventApplication, WithNoBusInReachTheAddressIsTheMissingSocketOfTheRuntimeFolder) {
    // The other folder's socket path, "unix:path=<folder>/bus", is the answer whenever that folder
    // has no socket.
    RuntimeFolder withBus(RuntimeFolder::Bus::Socket);
    RuntimeFolder without(RuntimeFolder::Bus::None);
    const std::string missing = std::string("unix:path=") + without.path() + "/bus";
    const struct {
        const char* address;
        const char* folder;
        std::optional<std::string> expected;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", nullptr, std::nullopt},
        {nullptr, withBus.path(), std::nullopt},
        {nullptr, without.path(), missing},
        {"", without.path(), missing},
        {nullptr, nullptr, "unix:path=/run/user/1234/bus"},
        {nullptr, "", "unix:path=/run/user/1234/bus"},
        {nullptr, "/tmp/a,b;c=d e%", "unix:path=/tmp/a%2cb%3bc%3dd%20e%25/bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address ? c.address : "(no address)") + " folder " +
                     (c.folder ? c.folder : "(none)"));
        EXPECT_EQ(EventApplication::absentBusAddress(c.address, c.folder, 1234), c.expected);
    }
}

// A bus that answers nobody: it counts who connects and hangs up on them at once.
class SilentBus {
  public:
    // folder_ is built first from the initializer list, so its path exists before the socket is
    // bound under it. The members are destroyed after the destructor body, so the folder goes only
    // once the listener is closed.
    SilentBus() : folder_(RuntimeFolder::Bus::None) {
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = std::string(folder_.path()) + "/bus";
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(listener_, 8), 0);
        address_ = "unix:path=" + path;
        accepting_ = std::thread([this] {
            // Runs until accept fails, which the destructor's shutdown brings about.
            for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0;) {
                ++connections_;
                close(client);
            }
        });
    }
    ~SilentBus() {
        // Shutting the listener down ends the blocked accept, so the join can return.
        shutdown(listener_, SHUT_RDWR);
        accepting_.join();
        close(listener_);
    }
    const std::string& address() const { return address_; }
    int connections() const { return connections_; }
    bool waitForAConnection() const {
        // Polls every millisecond for at most ten seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (connections_ == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return connections_ > 0;
    }

  private:
    RuntimeFolder folder_;
    std::string address_;
    int listener_ = -1;
    std::atomic<int> connections_{0};
    std::thread accepting_;
};

// The bus is asked once, by the thread, while the main thread does nothing with Qt; the main
// thread's own asking (the accessibility bridge's, as the window is shown) finds the answer.
TEST(EventApplication, TheSessionBusIsReachedAheadOnceAndTheMainThreadFindsTheAnswerKept) {
    SilentBus bus;
    // getenv's pointer may not survive setenv, so the old value is copied before the variable is
    // overwritten, and restored or unset at the end.
    const char* before = getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> previous =
        before ? std::optional<std::string>(before) : std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    test::application();
    // One connection is expected: the thread's. After it, QDBusConnection::sessionBus() on the
    // main thread reports no connection, and the count stays at one.
    EventApplication::reachSessionBusAhead();
    EXPECT_TRUE(bus.waitForAConnection());
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
    EXPECT_EQ(bus.connections(), 1);
    if (previous)
        setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A bus socket of the test's own: one that takes connections and never answers (nobody
// accepts, the kernel completes the connection all the same: a bus that hangs, or was
// stopped), or one that answers the first word as a bus does.
class ListeningBus {
  public:
    enum class Kind { Silent, Answering };
    // `name` is a path, or an abstract name when `abstract` is set.
    ListeningBus(Kind kind, const std::string& name, bool abstract = false) {
        // SOCK_CLOEXEC closes the descriptor in any program this process executes.
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // For an abstract name, sun_path's first byte stays zero and the name follows it. Copying
        // at most size minus two bytes leaves room for that byte and for a path's terminating
        // zero.
        name.copy(address.sun_path + (abstract ? 1 : 0), sizeof(address.sun_path) - 2);
        // An abstract name has no terminator, so its length is the address length: the offset of
        // sun_path, plus one for the leading zero, plus the name's size (a 20-character name gives
        // offsetof + 21).
        const socklen_t length =
            abstract ? socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())
                     : socklen_t(sizeof address);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0) << name;
        EXPECT_EQ(listen(listener_, 8), 0);
        // A Silent bus starts no thread and never accepts: with a backlog of 8 the kernel still
        // completes connections. An Answering bus reads once and writes a 21-byte line ("OK ", 16
        // hex digits, CRLF) before closing.
        if (kind == Kind::Answering)
            answering_ = std::thread([this] {
                for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0;) {
                    char hello[64];
                    if (read(client, hello, sizeof hello) > 0)
                        [[maybe_unused]] auto sent = write(client, "OK 0123456789abcdef\r\n", 21);
                    close(client);
                }
            });
    }
    ~ListeningBus() {
        shutdown(listener_, SHUT_RDWR);
        // Only an Answering bus has a thread to join.
        if (answering_.joinable()) answering_.join();
        close(listener_);
    }

  private:
    int listener_ = -1;
    std::thread answering_;
};

// Only a local socket that takes the connection and never answers counts as silent. That covers a
// path (an escaped one, or one followed by ",guid=") and an abstract name, and, with an empty
// address, the runtime folder's bus. A bus that hangs up, a missing socket, a list whose first
// entry is missing, tcp, and nothing at all all count as answering.
TEST(EventApplication, OnlyALocalBusSocketIsAskedAndOnlyOneThatNeverAnswersCountsAsSilent) {
    using Kind = ListeningBus::Kind;
    RuntimeFolder folder(RuntimeFolder::Bus::None);
    RuntimeFolder withSilentBus(RuntimeFolder::Bus::None);
    const std::string base = folder.path();
    std::filesystem::create_directory(base + "/a,b c");
    ListeningBus silent(Kind::Silent, base + "/silent");
    ListeningBus silentEscaped(Kind::Silent, base + "/a,b c/bus");
    ListeningBus silentAbstract(Kind::Silent, base + "/abstract", true);
    ListeningBus answering(Kind::Answering, base + "/answering");
    ListeningBus runtimeBus(Kind::Silent, std::string(withSilentBus.path()) + "/bus");
    SilentBus hangsUp;
    const struct {
        std::string address;
        const char* runtimeFolder;
        bool answers;
    } cases[] = {
        {"unix:path=" + base + "/silent", nullptr, false},
        {"unix:path=" + base + "/silent,guid=0123", nullptr, false},
        {"unix:path=" + base + "/a%2cb%20c/bus", nullptr, false},
        {"unix:abstract=" + base + "/abstract", nullptr, false},
        {"", withSilentBus.path(), false},
        {"unix:path=" + base + "/answering", nullptr, true},
        {hangsUp.address(), nullptr, true},
        {"unix:path=" + base + "/nobody", nullptr, true},
        {"unix:path=" + base + "/nobody;unix:path=" + base + "/silent", nullptr, true},
        {"tcp:host=127.0.0.1,port=1", nullptr, true},
        {"", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + " folder " + (c.runtimeFolder ? c.runtimeFolder : "(none)"));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(EventApplication::sessionBusAnswers(c.address.c_str(), c.runtimeFolder,
                                                      std::chrono::milliseconds(100)),
                  c.answers);
        // Each call must return well within five seconds, given the 100 ms it is allowed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// Run by the test below in a process of its own, on an X server of that test and with a
// session bus that never answers: what Qt asks the bus as the first window comes up (a
// global menu for its menu bar, the accessibility bridge) would wait for it for good.
TEST(EventApplication, DISABLED_ComesUpBesideASessionBusThatNeverAnswers) {
    test::endIfStillWaitingAfter(std::chrono::seconds(20), "the session bus");
    // The calls come before the application is made. The outer test looks for "The session bus
    // does not answer" in this run's output.
    EventApplication::stayOffUnusableSessionBus();
    test::application();
    EventApplication::reachSessionBusAhead();
    QMainWindow window;
    window.menuBar()->addMenu("Menu");
    window.show();
    QCoreApplication::processEvents();
    std::printf("the window came up\n");
    // _Exit does not flush stdio or run exit handlers, so the line is flushed first. The outer
    // test judges the run by that line and status 0, not by gtest's report.
    std::fflush(stdout);
    std::_Exit(0);
}

TEST(EventApplication, AWindowComesUpBesideASessionBusThatNeverAnswers) {
    test::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
    RuntimeFolder folder(RuntimeFolder::Bus::None);
    const std::string path = std::string(folder.path()) + "/silent";
    ListeningBus bus(ListeningBus::Kind::Silent, path);
    // The child gets the xcb platform, the test's X display and the silent socket's address as its
    // session bus.
    const auto run = test::runThisProgramAgain(
        "EventApplication.DISABLED_ComesUpBesideASessionBusThatNeverAnswers",
        "QT_QPA_PLATFORM=xcb DISPLAY=" + server.display() +
            " DBUS_SESSION_BUS_ADDRESS=unix:path=" + path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the window came up"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("The session bus does not answer"), std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace wv
