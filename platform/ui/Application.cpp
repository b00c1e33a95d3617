#include "platform/ui/Application.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ProgramPages.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/KeyEventBridge.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBoxAlertPresenter.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/Window.h"

namespace wv {

namespace {

// The signal handler may only hand the request on: the main loop reads it from this pipe.
int terminationRequests[2] = {-1, -1};

// The signals by which a session asks a program to end: the desktop's SIGTERM, the SIGHUP of
// a terminal (or a remote login) that closes under a program started from it, and the SIGINT
// of Ctrl+C in that terminal (by default it ended the program on the spot, nothing saved).
constexpr int kEndOfSessionSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Which of them this program handles; set before any handler is installed.
bool handled[std::size(kEndOfSessionSignals)] = {};

// When the first request came (monotonic nanoseconds; 0 before it), and how long after it a
// quit may take before another request ends the program.
std::atomic<std::int64_t> firstRequestAt{0};
std::atomic<std::int64_t> requestGrace{0};

void requestTermination(int number) {
    const int saved = errno;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t at = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    std::int64_t first = 0;
    if (firstRequestAt.compare_exchange_strong(first, at)) {
        const char request = 1;
        [[maybe_unused]] const auto written = write(terminationRequests[1], &request, 1);
    } else if (at - first >= requestGrace.load()) {
        // The quit has had its grace and still runs: this request ends the program as the
        // signal does by default (it is blocked until the handler returns).
        for (size_t i = 0; i < std::size(kEndOfSessionSignals); ++i)
            if (handled[i]) signal(kEndOfSessionSignals[i], SIG_DFL);
        raise(number);
    }
    // Any other is the first request again: `timeout`, for one, signals the program and then
    // its whole group, and a terminal's hang-up may come from the kernel and from the shell.
    errno = saved;
}

// Tells the application of the first paint event of any widget, as it is sent.
class FirstPaintWatcher final : public QObject {
  public:
    explicit FirstPaintWatcher(std::function<void()> painting) : painting_(std::move(painting)) {}

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType() && painting_) {
            auto painting = std::move(painting_);
            painting_ = nullptr;
            painting();
        }
        return false;
    }

  private:
    std::function<void()> painting_;
};

// A painted picture waits in the X connection's buffer until the event loop next goes idle;
// work that follows the first paint would hold it there. QGuiApplication::sync() would send
// it too, but also turn the event loop inside the caller. The X library is the one Qt's
// platform plugin has loaded already (none on other platforms).
void flushWindowSystem() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    static auto* flush = [] {
        void* library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
        return library ? reinterpret_cast<int (*)(xcb_connection_t*)>(dlsym(library, "xcb_flush"))
                       : nullptr;
    }();
    if (flush) flush(x11->connection());
}

// Whether the connection to the X server has broken (the server ended, or its socket closed).
// The X library is the one Qt's platform plugin has loaded already (none on other platforms).
bool displayLost() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    static auto* hasError = [] {
        void* library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
        return library ? reinterpret_cast<int (*)(xcb_connection_t*)>(
                             dlsym(library, "xcb_connection_has_error"))
                       : nullptr;
    }();
    return hasError && hasError(x11->connection()) != 0;
}

// Qt meets a broken display connection with exit(1) on the main thread. exit() destroys the
// calling thread's thread-local objects before any static one, so this one's destructor quits
// while everything the quit uses still stands. It then ends the program as main() does after
// its loop: the static destructors would run under the reporting SDK's threads. An exit() for
// any other reason goes on as it would.
struct QuitOnLostDisplay {
    ~QuitOnLostDisplay() {
        if (!displayLost()) return;
        Application::shared().terminate();
        std::fflush(nullptr);
        std::_Exit(1);
    }
};

void collectKeyEquivalents(const Menu& menu, QList<QAction*>& actions) {
    for (const auto& item : menu.items()) {
        if (item->submenu())
            collectKeyEquivalents(*item->submenu(), actions);
        else if (!item->keyEquivalent().empty())
            actions.push_back(item->qAction());
    }
}
}  // namespace

Application& Application::shared() {
    static Application* application = new Application;  // lives as long as the process
    application->bridge_->install();  // once a QApplication exists
    application->watchState();
    application->watchFirstPaint();
    return *application;
}

void Application::watchFirstPaint() {
    if (painted_ || paintWatcher_ || !QCoreApplication::instance()) return;
    paintWatcher_ = std::make_unique<FirstPaintWatcher>([this] {
        painted_ = true;
        // Through the main queue: the waiting work runs once the paint has been flushed, not
        // in the middle of it.
        MainQueue::shared().async([this] { firstPaintDone(); });
    });
    QCoreApplication::instance()->installEventFilter(paintWatcher_.get());
}

void Application::watchState() {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (watchingState_ || !gui) return;
    watchingState_ = true;
    // Without a session that reports it, Qt derives the state from the focus window: active
    // while one of the program's windows has the focus.
    QObject::connect(gui, &QGuiApplication::applicationStateChanged, gui,
                     [this](Qt::ApplicationState state) { setActive(state == Qt::ApplicationActive); });
    if (gui->applicationState() == Qt::ApplicationActive) setActive(true);
}

void Application::setActive(bool active) {
    if (active == active_) return;
    auto& center = NotificationCenter::defaultCenter();
    center.post(active ? kWillBecomeActiveNotification : kWillResignActiveNotification, this);
    active_ = active;
    center.post(active ? kDidBecomeActiveNotification : kDidResignActiveNotification, this);
}

Application::Application() : bridge_(std::make_unique<KeyEventBridge>(*this)) {
    bridge_->install();
    // The application's alert, for whoever must ask the user something (the crash kit's
    // submission prompt).
    registerMessageBoxAlertPresenter();
}

void Application::setLockStateForTesting(std::function<std::optional<bool>()> lockState) {
    bridge_->setLockState(std::move(lockState));
}

Application::~Application() = default;

void Application::afterFirstPaint(std::function<void()> block) {
    if (painted_)
        MainQueue::shared().async(std::move(block));
    else
        afterFirstPaint_.push_back(std::move(block));
}

void Application::firstPaintDone() {
    // The filter sees every event of the program: it goes as soon as it has done its work.
    paintWatcher_.reset();
    flushWindowSystem();
    auto blocks = std::move(afterFirstPaint_);
    afterFirstPaint_.clear();
    for (auto& block : blocks) block();
    // The start leaves freed memory all over the heap (pictures drawn once, layouts of the
    // first paint) that the allocator would keep for the program's whole run: handed back once,
    // when the start's work is done.
    MainQueue::shared().async([] { malloc_trim(0); });
    // Once what follows the first paint has settled (the reporting kit's start, the sounds'
    // back end), the program's code and constants that only the start needed are let go.
    memory::releaseProgramPagesLater(std::chrono::seconds(2));
}

void Application::showFirstPictureNow() {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui) return;
    if (!painted_)
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible()) widget->repaint();
    flushWindowSystem();
}

Window* Application::keyWindow() const { return Window::forWidget(QApplication::activeWindow()); }

Menu& Application::mainMenu() {
    if (!mainMenu_) mainMenu_ = std::make_unique<Menu>();
    return *mainMenu_;
}

int Application::runModal(Window& window) {
    QEventLoop loop;
    modalLoops_.push_back(&loop);
    auto* widget = window.widget();
    widget->setWindowModality(Qt::ApplicationModal);
    auto previousClose = window.onWillClose;
    window.onWillClose = [&, previousClose] {
        if (previousClose) previousClose();
        if (!modalLoops_.empty() && modalLoops_.back() == &loop) loop.exit(0);
    };
    // The menu bar lives in the main window, which the modal run blocks, and Qt drops the
    // shortcuts of a blocked window. The menu's key equivalents (Ctrl+Q above all) work during
    // a modal run as they do outside one, so the modal window carries them while it runs.
    QList<QAction*> keyEquivalents;
    if (mainMenu_) collectKeyEquivalents(*mainMenu_, keyEquivalents);
    QPointer<QWidget> guard(widget);
    widget->addActions(keyEquivalents);
    const std::vector<QPointer<QAction>> tracked(keyEquivalents.begin(), keyEquivalents.end());
    window.makeKeyAndOrderFront();
    const int response = loop.exec();
    for (const QPointer<QAction>& action : tracked)
        if (guard && action) guard->removeAction(action);
    window.onWillClose = previousClose;
    modalLoops_.erase(std::remove(modalLoops_.begin(), modalLoops_.end(), &loop), modalLoops_.end());
    return response;
}

void Application::stopModal(int response) {
    if (!modalLoops_.empty()) modalLoops_.back()->exit(response);
}

Application::MonitorToken Application::addLocalMonitor(std::uint64_t mask, Monitor handler) {
    const MonitorToken token = nextToken_++;
    monitors_.push_back({token, mask, std::move(handler)});
    return token;
}

void Application::removeMonitor(MonitorToken token) {
    monitors_.erase(std::remove_if(monitors_.begin(), monitors_.end(), [&](auto& e) { return e.token == token; }),
                    monitors_.end());
}

std::optional<KeyEvent> Application::dispatchToMonitors(const KeyEvent& event) {
    const std::uint64_t bit = event.type == KeyEvent::Type::KeyDown        ? kKeyDownMask
                              : event.type == KeyEvent::Type::FlagsChanged ? kFlagsChangedMask
                                                                           : 0x800;
    auto monitors = monitors_;  // a handler may add or remove monitors
    std::optional<KeyEvent> current = event;
    for (auto& entry : monitors) {
        if (!(entry.mask & bit) || !entry.handler) continue;
        current = entry.handler(*current);
        if (!current) return std::nullopt;
    }
    return current;
}

void Application::quitWhenTheSessionEnds() {
    thread_local QuitOnLostDisplay quitOnLostDisplay;
    (void)quitOnLostDisplay;
    if (terminationWatcher_ || pipe2(terminationRequests, O_CLOEXEC | O_NONBLOCK) != 0) return;
    requestGrace = std::chrono::nanoseconds(grace_).count();
    auto watcher = std::make_unique<QSocketNotifier>(terminationRequests[0], QSocketNotifier::Read);
    QObject::connect(watcher.get(), &QSocketNotifier::activated, [this] {
        char requests[16];
        while (read(terminationRequests[0], requests, sizeof requests) > 0) {
        }
        terminate();
    });
    terminationWatcher_ = std::move(watcher);
    struct sigaction action {};
    action.sa_handler = requestTermination;
    sigemptyset(&action.sa_mask);
    for (int number : kEndOfSessionSignals) sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    // A program started with a hang-up ignored (nohup) is meant to outlive its terminal, and
    // one started with the interrupt ignored (a shell starts its background jobs so) to stay
    // out of Ctrl+C. A request to end ignored at the start means nothing of the kind (a shell's
    // `trap '' TERM` left behind for its children): kept, it left `kill` and the session's end
    // unheard.
    for (size_t i = 0; i < std::size(kEndOfSessionSignals); ++i) {
        struct sigaction current {};
        handled[i] = kEndOfSessionSignals[i] == SIGTERM ||
                     (sigaction(kEndOfSessionSignals[i], nullptr, &current) == 0 &&
                      current.sa_handler != SIG_IGN);
    }
    sigset_t taken;
    sigemptyset(&taken);
    for (size_t i = 0; i < std::size(kEndOfSessionSignals); ++i) {
        if (!handled[i]) continue;
        sigaction(kEndOfSessionSignals[i], &action, nullptr);
        sigaddset(&taken, kEndOfSessionSignals[i]);
    }
    // A launcher may have started the program with them blocked, and a blocked request waits
    // for good. Let through on this thread, which runs the loop: threads started before keep
    // their masks, and the kernel hands a request to a thread that takes it.
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
}

void Application::terminate() {
    // Closing the last window quits too, and quitting may close it: one quit, one notice.
    if (terminating_) return;
    terminating_ = true;
    if (willTerminate) willTerminate();
    NotificationCenter::defaultCenter().post(kWillTerminateNotification, this);
    // The program ends as soon as the loop returns: what was just recorded (the last events
    // of the run above all) gets a bounded chance to reach the disk.
    ProcessInfo::shared().waitUntilSuddenTerminationAllowed(grace_);
    // Quitting from inside a modal run ends that run too, whether or not the main loop runs.
    for (QEventLoop* loop : modalLoops_) loop->exit(0);
    QCoreApplication::quit();
    terminating_ = false;
}

}  // namespace wv
