// The application's state and quit notices, which the reporting SDK turns into events and uses
// to settle its work before the program ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/EachTest.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Window.h"
#include "platform/ui/tests/OwnXServer.h"
#include "platform/ui/tests/TestApplication.h"

namespace wv {
namespace {

// Every application notice, in order, with whether it came from the application.
class Notices {
  public:
    Notices() {
        for (const char* name :
             {Application::kWillBecomeActiveNotification, Application::kDidBecomeActiveNotification,
              Application::kWillResignActiveNotification, Application::kDidResignActiveNotification,
              Application::kWillTerminateNotification})
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const Notification& n) {
                    names.push_back(n.name);
                    fromApplication = fromApplication && n.sender == &Application::shared();
                    if (onNotice) onNotice(n.name);
                }));
    }
    ~Notices() {
        for (auto token : tokens_) NotificationCenter::defaultCenter().removeObserver(token);
    }
    std::vector<std::string> names;
    bool fromApplication = true;
    std::function<void(const std::string&)> onNotice;

  private:
    std::vector<NotificationCenter::ObserverToken> tokens_;
};

const std::vector<std::string> kBecomeActive = {"NSApplicationWillBecomeActiveNotification",
                                                "NSApplicationDidBecomeActiveNotification"};
const std::vector<std::string> kResignActive = {"NSApplicationWillResignActiveNotification",
                                                "NSApplicationDidResignActiveNotification"};

// Runs the event loop until `done` holds; false when 10 s pass first.
template <typename Predicate>
bool processUntil(Predicate done) {
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

TEST(ApplicationState, AChangeIsPostedAsItsWillAndDidPairOnce) {
    test::application();
    auto& application = Application::shared();
    application.setActive(false);
    Notices notices;
    application.setActive(true);
    application.setActive(true);
    EXPECT_TRUE(application.isActive());
    application.setActive(false);
    application.setActive(false);
    std::vector<std::string> expected = kBecomeActive;
    expected.insert(expected.end(), kResignActive.begin(), kResignActive.end());
    EXPECT_EQ(notices.names, expected);
    EXPECT_TRUE(notices.fromApplication);
}

TEST(ApplicationState, TheObserversSeeTheOldStateOnWillAndTheNewOneOnDid) {
    test::application();
    auto& application = Application::shared();
    application.setActive(false);
    Notices notices;
    std::vector<bool> seen;
    notices.onNotice = [&](const std::string&) { seen.push_back(application.isActive()); };
    application.setActive(true);
    application.setActive(false);
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true, false}));
}

TEST(ApplicationState, TheFirstFocusedWindowOfTheProgramMakesItActive) {
    test::application();
    auto& application = Application::shared();
    // Qt's state only ever moves once per process here: the offscreen platform keeps the
    // focus when a window closes.
    if (qGuiApp->applicationState() == Qt::ApplicationActive)
        GTEST_SKIP() << "an earlier test of this process made the program active";
    EXPECT_FALSE(application.isActive());
    Notices notices;
    Window window(Rect(0, 0, 300, 200));
    window.makeKeyAndOrderFront();
    window.widget()->activateWindow();
    ASSERT_TRUE(processUntil([&] { return application.isActive(); }));
    EXPECT_EQ(notices.names, kBecomeActive);
    EXPECT_TRUE(notices.fromApplication);
}

TEST(ApplicationTermination, QuittingPostsWillTerminateOnceAfterTheDelegateHook) {
    test::application();
    auto& application = Application::shared();
    Notices notices;
    std::vector<std::string> order;
    notices.onNotice = [&](const std::string& name) {
        order.push_back(name);
        // Quitting from inside the quit (a window closed on the way out) adds nothing.
        application.terminate();
    };
    application.willTerminate = [&] { order.push_back("willTerminate"); };
    application.terminate();
    application.willTerminate = nullptr;
    EXPECT_EQ(order, (std::vector<std::string>{"willTerminate",
                                               "NSApplicationWillTerminateNotification"}));
    EXPECT_TRUE(notices.fromApplication);
}

TEST(ApplicationTermination, QuittingWaitsForWorkThatHoldsOffSuddenTermination) {
    test::application();
    auto& application = Application::shared();
    application.setTerminationGraceForTesting(std::chrono::seconds(60));
    std::atomic<bool> finished{false};
    std::thread worker;
    Notices notices;
    // What an SDK does on the notice: record something on its own thread, holding off
    // termination until it is on disk.
    notices.onNotice = [&](const std::string&) {
        ProcessInfo::shared().disableSuddenTermination();
        worker = std::thread([&] {
            finished = true;
            ProcessInfo::shared().enableSuddenTermination();
        });
    };
    application.terminate();
    const bool finishedBeforeQuit = finished.load();
    worker.join();
    application.setTerminationGraceForTesting(Application::kTerminationGrace);
    EXPECT_TRUE(finishedBeforeQuit);
    EXPECT_TRUE(ProcessInfo::shared().suddenTerminationAllowed());
}

TEST(ApplicationTermination, WorkThatNeverEndsDelaysQuittingOnlyByTheGrace) {
    test::application();
    auto& application = Application::shared();
    EXPECT_EQ(Application::kTerminationGrace, std::chrono::milliseconds(2000));
    application.setTerminationGraceForTesting(std::chrono::milliseconds(50));
    ProcessInfo::shared().disableSuddenTermination();
    application.terminate();  // returns: a stuck piece of work does not keep the program alive
    EXPECT_FALSE(ProcessInfo::shared().suddenTerminationAllowed());
    ProcessInfo::shared().enableSuddenTermination();
    application.setTerminationGraceForTesting(Application::kTerminationGrace);
}

// How a child run below ends: it says "main loop returned" and ends with 0 when the loop
// returns, or says "still running" and ends with 3 after ten seconds.
[[noreturn]] void runTheMainLoopForAtMostTenSeconds() {
    QTimer::singleShot(10000, [] {
        std::printf("still running\n");
        std::fflush(stdout);
        std::_Exit(3);
    });
    QCoreApplication::exec();
    std::printf("main loop returned\n");
    std::fflush(stdout);
    std::_Exit(0);
}

// Run by the tests below in a process of their own: the program asks itself to end, as a
// session that logs out does, while its main loop runs. WV_FIRST names the signal of the
// request (SIGTERM unless set); WV_REPEAT sends it twice at once, as `timeout` does (to the
// program, then to its group). With WV_SECOND, the quit hangs and the program is asked again
// with that signal, at once and then after the termination grace (here a second). With
// WV_IGNORED (a signal's number), the program starts with that signal ignored, as `nohup`
// starts it with a hang-up ignored or a shell's `trap '' TERM` leaves a request to end, and is
// sent one before the request.
TEST(ApplicationTermination, DISABLED_AskedToEnd) {
    const auto signalFrom = [](const char* name, int fallback) {
        const char* value = std::getenv(name);
        return value ? std::atoi(value) : fallback;
    };
    const int first = signalFrom("WV_FIRST", SIGTERM);
    const int second = signalFrom("WV_SECOND", 0);
    const bool repeated = std::getenv("WV_REPEAT") != nullptr;
    const int ignored = signalFrom("WV_IGNORED", 0);
    // A hang-up is ignored only where the case asks for it: a child started from a runner that
    // itself runs under nohup inherits the ignored hang-up, and its quit never began.
    signal(SIGHUP, SIG_DFL);
    signal(SIGINT, SIG_DFL);  // a runner started in the background has it ignored
    if (ignored != 0) signal(ignored, SIG_IGN);
    test::application();
    auto& application = Application::shared();
    // Long enough that the quit starts well within it on a loaded machine.
    const auto grace = std::chrono::milliseconds(1000);
    application.setTerminationGraceForTesting(grace);
    application.willTerminate = [second, grace] {
        std::printf("will terminate\n");
        std::fflush(stdout);
        if (second == 0) return;
        // Asked again while the quit is stuck: at once, then once the grace is over. The main
        // loop is stuck here, so its timer cannot end a program that survived.
        kill(getpid(), second);
        std::this_thread::sleep_for(grace / 3);
        std::printf("outlived the request repeated at once\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(grace);
        kill(getpid(), second);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::printf("still running\n");
        std::fflush(stdout);
        std::_Exit(3);
    };
    application.quitWhenTheSessionEnds();
    if (ignored != 0) {
        QTimer::singleShot(0, [ignored] { kill(getpid(), ignored); });
        QTimer::singleShot(300, [first] {
            std::printf("outlived the ignored signal\n");
            std::fflush(stdout);
            kill(getpid(), first);
        });
    } else {
        QTimer::singleShot(0, [first, repeated] {
            kill(getpid(), first);
            if (repeated) kill(getpid(), first);
        });
    }
    runTheMainLoopForAtMostTenSeconds();
}

std::string signalVariable(const char* name, int number) {
    return std::string(name) + "=" + std::to_string(number);
}

// The desktop's request, a terminal that closes under a program started from it, and Ctrl+C
// in that terminal (by default it ended the program, skipping what quitting saves); each
// also sent twice at once, which is still one request. Each again in a program a launcher
// started with the requests blocked (the mask outlives exec): they waited for good, and only
// SIGKILL ended it.
TEST(ApplicationTermination, ARequestToEndQuitsThroughTheQuitPath) {
    const std::string blocked = "--block-signal=TERM,HUP,INT";
    for (int first : {SIGTERM, SIGHUP, SIGINT}) {
        for (const bool repeated : {false, true}) {
            for (const bool startedBlocked : {false, true}) {
                SCOPED_TRACE(std::string(strsignal(first)) + (repeated ? ", twice at once" : "") +
                             (startedBlocked ? ", started blocked" : ""));
                const auto run = test::runThisProgramAgain(
                    "ApplicationTermination.DISABLED_AskedToEnd",
                    (startedBlocked ? blocked + " " : std::string()) +
                        signalVariable("WV_FIRST", first) + (repeated ? " WV_REPEAT=1" : ""));
                EXPECT_EQ(run.status, 0) << run.output;
                EXPECT_NE(run.output.find("will terminate"), std::string::npos) << run.output;
                EXPECT_NE(run.output.find("main loop returned"), std::string::npos) << run.output;
            }
        }
    }
}

TEST(ApplicationTermination, ARequestOfAnyKindAfterTheGraceEndsAQuitThatHangs) {
    const std::vector<std::pair<int, int>> requests{
        {SIGTERM, SIGTERM}, {SIGHUP, SIGTERM}, {SIGTERM, SIGHUP}, {SIGHUP, SIGHUP},
        {SIGINT, SIGINT},   {SIGINT, SIGTERM}, {SIGTERM, SIGINT}};
    for (const auto& [first, second] : requests) {
        SCOPED_TRACE(std::string(strsignal(first)) + ", then " + strsignal(second));
        const auto run = test::runThisProgramAgain(
            "ApplicationTermination.DISABLED_AskedToEnd",
            signalVariable("WV_FIRST", first) + " " + signalVariable("WV_SECOND", second));
        EXPECT_NE(run.output.find("will terminate"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("outlived the request repeated at once"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("still running"), std::string::npos) << run.output;
        // Through the shell that runs it, a death by the signal may come back as 128 + its
        // number.
        const bool endedBySignal =
            (WIFSIGNALED(run.status) && WTERMSIG(run.status) == second) ||
            (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + second);
        EXPECT_TRUE(endedBySignal) << run.status << "\n" << run.output;
    }
}

// A program started to outlive its terminal (nohup) ignores the hang-up, and one a shell
// started in the background ignores Ctrl+C; a `kill` still quits either. A request to end that
// a shell left ignored (`trap '' TERM`) is no such wish: the program takes it, or nothing but
// SIGKILL ended it.
TEST(ApplicationTermination, OnlyAHangUpIgnoredAtTheStartStaysIgnored) {
    struct Case {
        int ignored;
        bool outlives;
    };
    for (const Case& c : {Case{SIGHUP, true}, Case{SIGINT, true}, Case{SIGTERM, false}}) {
        SCOPED_TRACE(strsignal(c.ignored));
        const auto run = test::runThisProgramAgain("ApplicationTermination.DISABLED_AskedToEnd",
                                                   signalVariable("WV_IGNORED", c.ignored));
        EXPECT_EQ(run.status, 0) << run.output;
        const auto outlived = run.output.find("outlived the ignored signal");
        EXPECT_EQ(outlived != std::string::npos, c.outlives) << run.output;
        EXPECT_NE(run.output.find("will terminate", outlived == std::string::npos ? 0 : outlived),
                  std::string::npos)
            << run.output;
    }
}

// Run by the test below in a process of its own, on an X server that the test started: the
// server ends under the running window, as a logout that ends the display first does.
TEST(ApplicationTermination, DISABLED_LosesItsDisplay) {
    test::application();
    auto& application = Application::shared();
    application.willTerminate = [] {
        std::printf("will terminate\n");
        std::fflush(stdout);
    };
    application.quitWhenTheSessionEnds();
    QWidget window;
    window.resize(200, 100);
    window.show();
    const pid_t server = std::atoi(std::getenv("WV_X_SERVER"));
    QTimer::singleShot(0, [server] { kill(server, SIGKILL); });
    runTheMainLoopForAtMostTenSeconds();
}

TEST(ApplicationTermination, ALostDisplayQuitsThroughTheQuitPathAndEndsAsQtEndsIt) {
    test::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
    const auto run = test::runThisProgramAgain(
        "ApplicationTermination.DISABLED_LosesItsDisplay",
        "QT_QPA_PLATFORM=xcb DISPLAY=" + server.display() +
            " WV_X_SERVER=" + std::to_string(server.pid()));
    EXPECT_NE(run.output.find("will terminate"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("still running"), std::string::npos) << run.output;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1)
        << run.status << "\n" << run.output;
}

// Work that only has to come after the first picture (the reporting SDK's start) waits for
// the first paint of any window, runs once, and runs at once for a late caller. Each test program runs in its own process, so this one sees the first paint.
TEST(ApplicationFirstPaint, WaitingWorkRunsOnceRightAfterTheFirstPaintAndLateWorkAtOnce) {
    test::application();
    MainQueue::shared().clear();
    MainLoop::install();
    std::vector<std::string> order;
    class Painted final : public QWidget {
      public:
        explicit Painted(std::vector<std::string>& order) : order_(order) {}

      protected:
        void paintEvent(QPaintEvent*) override { order_.push_back("paint"); }

      private:
        std::vector<std::string>& order_;
    } widget(order);
    widget.resize(200, 100);
    auto& application = Application::shared();
    int runs = 0;
    application.afterFirstPaint([&] {
        order.push_back("waiting");
        ++runs;
    });
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(order.empty()) << "nothing was painted, nothing ran";

    widget.show();
    ASSERT_TRUE(processUntil([&] { return runs > 0; }));
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.front(), "paint");
    EXPECT_EQ(order.back(), "waiting");

    bool late = false;
    application.afterFirstPaint([&] { late = true; });
    EXPECT_FALSE(late) << "not inside the caller";
    ASSERT_TRUE(processUntil([&] { return late; }));
    widget.update();
    const auto paints = [&] { return std::count(order.begin(), order.end(), "paint"); };
    const auto before = paints();
    ASSERT_TRUE(processUntil([&] { return paints() > before; }));
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(runs, 1);
    MainLoop::uninstall();
}

}  // namespace
}  // namespace wv
