#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QBackingStore>
#include <QEventLoop>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <thread>
#include <QMainWindow>
#include <QMenuBar>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Layer.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/foundation/EachTest.h"
#include "platform/ui/tests/OwnXServer.h"
#include "platform/ui/tests/TestApplication.h"
#include "platform/ui/tests/XWindowOnTheServer.h"

namespace wv {
namespace {

TEST(Window, ResizeStepsMakeOneLiveResizeAndFollowTheContent) {
    test::application();
    ManualRunLoop loop;
    Window window(Rect(0, 0, 1100, 620));
    window.makeKeyAndOrderFront();
    QCoreApplication::processEvents();
    std::vector<std::string> posted;
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationCenter::ObserverToken> tokens;
    for (const char* name : {kWindowDidResizeNotification, kWindowWillStartLiveResizeNotification,
                             kWindowDidEndLiveResizeNotification})
        tokens.push_back(center.addObserver(
            name, &window, [&](const Notification& n) { posted.push_back(n.name); }));

    window.setContentSize(Size{1200, 700});
    QCoreApplication::processEvents();
    window.setContentSize(Size{1300, 720});
    QCoreApplication::processEvents();
    EXPECT_EQ(window.contentView()->frame().size, (Size{1300, 720}));
    EXPECT_EQ(window.frame().size, (Size{1300, 720}));
    loop.advance(0.1);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), kWindowWillStartLiveResizeNotification), 1);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), kWindowDidResizeNotification), 2);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), kWindowDidEndLiveResizeNotification), 0);
    loop.advance(0.3);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), kWindowDidEndLiveResizeNotification), 1);
    EXPECT_EQ(posted.front(), kWindowWillStartLiveResizeNotification);
    for (auto token : tokens) center.removeObserver(token);
}

// Whether every page of the picture's pixels is resident.
bool pixelsBacked(const QImage& picture) {
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(picture.constBits()) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (std::uintptr_t(picture.constBits()) + std::uintptr_t(picture.sizeInBytes())) & ~(page - 1);
    std::vector<unsigned char> resident((to - from) / page);
    if (mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0) return false;
    return std::all_of(resident.begin(), resident.end(), [](unsigned char bit) { return bit & 1; });
}

TEST(Window, ThePictureOfAShownWindowIsMadeAtItsSizeAndBackedBeforeItsFirstPaint) {
    test::application();
    Window window(Rect(0, 0, 1100, 620));
    window.makeKeyAndOrderFront();
    // No event has been handled since show(): nothing has been painted.
    QBackingStore* store = window.widget()->backingStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->size(), QSize(1100, 620));
    auto* picture = static_cast<QImage*>(store->paintDevice());
    ASSERT_NE(picture, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pixelsBacked(*picture) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(pixelsBacked(*picture));
}

// A view that notes every size it is given.
class SizedView : public View {
  public:
    using View::View;
    std::vector<Size> sizes;

  protected:
    void frameSizeChanged(Size) override { sizes.push_back(frame().size); }
};

class SizedController : public ViewController {
  public:
    SizedView* sized = nullptr;

  protected:
    void loadView() override {
        sized = new SizedView(Rect(0, 0, 10, 10));
        setView(sized);
    }
};

TEST(Window, AControllersViewIsLaidOutOnceAtTheSizeLeftUnderTheMenuBar) {
    test::application();
    Window window(Rect(0, 0, 900, 600));
    Menu menu;
    auto file = std::make_shared<Menu>("File");
    file->addItem(std::make_shared<MenuItem>("Close", [] {}, "w"));
    auto top = std::make_shared<MenuItem>("File");
    top->setSubmenu(file);
    menu.addItem(top);
    window.setMenu(&menu);
    auto controller = std::make_shared<SizedController>();
    controller->view();
    controller->sized->sizes.clear();
    const Size promised = window.contentLayoutSize();

    window.setContentViewController(controller);
    window.makeKeyAndOrderFront();
    QCoreApplication::processEvents();

    const int barHeight = window.widget()->menuBar()->height();
    ASSERT_GT(barHeight, 0);
    const Size shown{900, 600.0 - barHeight};
    EXPECT_EQ(controller->sized->frame().size, shown);
    EXPECT_EQ(controller->sized->sizes, std::vector<Size>{shown});
    EXPECT_EQ(promised, shown) << "known before the view enters the window";
}

// A window that is not resizable has one size for whatever asks for another (the learner, the
// window manager); only its owner changes it, and made resizable again it follows requests.
TEST(Window, AWindowThatIsNotResizableKeepsTheSizeItsOwnerGivesIt) {
    test::application();
    Window window(Rect(0, 0, 400, 300));
    window.setResizable(false);
    window.makeKeyAndOrderFront();
    QCoreApplication::processEvents();
    QMainWindow* widget = window.widget();
    EXPECT_EQ(widget->minimumSize(), QSize(400, 300));
    EXPECT_EQ(widget->maximumSize(), QSize(400, 300));
    widget->resize(700, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.contentView()->frame().size, (Size{400, 300}));

    window.setContentSize(Size{500, 350});
    QCoreApplication::processEvents();
    EXPECT_EQ(window.contentView()->frame().size, (Size{500, 350}));
    EXPECT_EQ(widget->maximumSize(), QSize(500, 350));

    window.setResizable(true);
    widget->resize(700, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.contentView()->frame().size, (Size{700, 200}));
}

// Turns Qt's events until `done`, for at most ten seconds; whether it came.
bool processEventsUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// "WxH", for readable failures.
std::string sizeText(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// Whether two sizes differ by at most a point (or pixel) each way: Qt rounds a window's position
// and size on their way between points and the pixels of a screen of a fractional scale.
::testing::AssertionResult aboutTheSame(QSize size, QSize expected) {
    if (std::abs(size.width() - expected.width()) <= 1 &&
        std::abs(size.height() - expected.height()) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << sizeText(size) << " where " << sizeText(expected) << " was expected";
}

// Run by the test below in a process of its own, on an X server with two monitors side by side,
// 1920 pixels wide each, the second at one and a half times the scale of the first.
TEST(Window, DISABLED_MovedBetweenScreensOfTwoScales) {
    test::application();
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    ASSERT_EQ(screens[0]->devicePixelRatio(), 1.0);
    ASSERT_EQ(screens[1]->devicePixelRatio(), 1.5);
    Window window(Rect(0, 0, 1100, 620));
    window.setContentMinSize(Size{800, 500});
    window.widget()->move(100, 100);
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(processEventsUntil([&] { return window.widget()->windowHandle()->isExposed(); }));
    const test::XWindowOnTheServer onTheServer(*window.widget());
    const QSize points(1100, 620);
    ASSERT_EQ(sizeText(onTheServer.size()), "1100x620");
    ASSERT_EQ(onTheServer.sizeLimits(), "800x500-none");

    // Moved from outside, as a window manager moves it for the learner.
    xcb_connection_t* mover = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(mover), 0);
    const auto moveTo = [&](uint32_t x, QScreen* screen) {
        const uint32_t position[] = {x, 100};
        xcb_configure_window(mover, xcb_window_t(window.widget()->winId()),
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
        xcb_flush(mover);
        return processEventsUntil([&] { return window.widget()->screen() == screen; });
    };

    ASSERT_TRUE(moveTo(1920 + 100, screens[1]));
    // What follows the screen change has come once the server has a new size for the window.
    processEventsUntil([&] { return onTheServer.size() != points; });
    EXPECT_TRUE(aboutTheSame(window.widget()->size(), points)) << "its size in points";
    const Size content = window.contentView()->frame().size;
    EXPECT_TRUE(aboutTheSame(QSize(int(content.width), int(content.height)), points))
        << "its content";
    EXPECT_TRUE(aboutTheSame(onTheServer.size(), points * 1.5)) << "its size in pixels";
    EXPECT_EQ(onTheServer.sizeLimits(), "1200x750-none") << "the smallest size, in pixels";

    ASSERT_TRUE(moveTo(100, screens[0]));
    processEventsUntil([&] { return aboutTheSame(onTheServer.size(), points); });
    EXPECT_TRUE(aboutTheSame(window.widget()->size(), points)) << "back at the first scale";
    EXPECT_TRUE(aboutTheSame(onTheServer.size(), points));
    EXPECT_EQ(onTheServer.sizeLimits(), "800x500-none");
    xcb_disconnect(mover);
}

// A window moved onto a screen of another scale keeps its size in points, and the smallest
// size the window manager holds for it follows into the new screen's pixels: Qt kept its size in
// pixels, 1100 by 620 pixels made it 733 by 413 points on a screen of scale 1.5, below its
// smallest size, with its content cut off.
TEST(Window, AWindowMovedOntoAScreenOfAnotherScaleKeepsItsSizeInPoints) {
    test::OwnXServer server("3840x1080x24", true);
    ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
    const std::string display = "DISPLAY=" + server.display() + " ";
    for (const char* monitor : {"left 1920/508x1080/286+0+0 screen",
                                "right 1920/508x1080/286+1920+0 none"})
        ASSERT_EQ(std::system((display + "xrandr --setmonitor " + monitor + " >/dev/null").c_str()),
                  0)
            << "xrandr could not make the monitor " << monitor;
    const auto run = test::runThisProgramAgain(
        "Window.DISABLED_MovedBetweenScreensOfTwoScales",
        "QT_QPA_PLATFORM=xcb " + display + "QT_SCREEN_SCALE_FACTORS='1;1.5'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// Run by the test below in a process of its own, on an X server of one 1920 x 1080 screen, at
// the scale QT_SCALE_FACTOR gives.
TEST(Window, DISABLED_TheRoomOnTheScreenAtItsScale) {
    test::application();
    const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    Window window(Rect(0, 0, 1100, 620));
    const Size room = window.availableScreenSize();
    const QSize pixels(1920, 1080);
    // Whole points, and no more of them than the screen's pixels hold.
    EXPECT_EQ(room.width, std::floor(room.width));
    EXPECT_EQ(room.height, std::floor(room.height));
    EXPECT_LE(std::lround(room.width * scale), pixels.width())
        << room.width << " points at " << scale;
    EXPECT_LE(std::lround(room.height * scale), pixels.height())
        << room.height << " points at " << scale;
    // Where the scale divides the screen's pixels, the room is all of them.
    const double across = pixels.width() / scale, down = pixels.height() / scale;
    if (across == std::floor(across) && down == std::floor(down))
        EXPECT_EQ(room, (Size{across, down}));
    else  // short of the screen by less than a point
        EXPECT_GT(std::lround((room.width + 1) * scale), pixels.width() - 1) << room.width;

    // A window as large as the room opens on the screen.
    window.setContentSize(room);
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(processEventsUntil([&] { return window.widget()->windowHandle()->isExposed(); }));
    const QSize shown = test::XWindowOnTheServer(*window.widget()).size();
    EXPECT_LE(shown.width(), pixels.width()) << sizeText(shown);
    EXPECT_LE(shown.height(), pixels.height()) << sizeText(shown);
    window.close();

    // Grown from outside, as a window manager gives a window the screen below its title bar,
    // to pixels its points do not reach at 1.9 (1002 pixels are 527 points, 1001.3 pixels):
    // every row of it on the server shows the window's background after a paint of all of it.
    Window grownWindow(Rect(0, 0, 800, 500));
    grownWindow.setBackgroundColor(Color::rgb(50 / 255.0, 50 / 255.0, 61 / 255.0));
    grownWindow.makeKeyAndOrderFront();
    ASSERT_TRUE(
        processEventsUntil([&] { return grownWindow.widget()->windowHandle()->isExposed(); }));
    xcb_connection_t* outside = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(outside), 0);
    const xcb_window_t native = xcb_window_t(grownWindow.widget()->winId());
    const QSize grown(1920, 1002);
    const uint32_t place[] = {0, 0, uint32_t(grown.width()), uint32_t(grown.height())};
    xcb_configure_window(outside, native,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         place);
    xcb_flush(outside);
    const QSize grownPoints(qRound(grown.width() / scale), qRound(grown.height() / scale));
    ASSERT_TRUE(processEventsUntil([&] { return grownWindow.widget()->size() == grownPoints; }))
        << sizeText(grownWindow.widget()->size());
    grownWindow.widget()->repaint();
    QGuiApplication::sync();
    std::string unpainted;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        outside,
        xcb_get_image(outside, XCB_IMAGE_FORMAT_Z_PIXMAP, native, 0, 0, uint16_t(grown.width()),
                      uint16_t(grown.height()), ~0u),
        nullptr);
    ASSERT_TRUE(image);
    ASSERT_EQ(xcb_get_image_data_length(image), grown.width() * grown.height() * 4);
    const auto* onScreen = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
    for (int y = 0; y < grown.height(); ++y)
        for (int x : {0, grown.width() / 2, grown.width() - 1})
            if ((onScreen[y * grown.width() + x] & 0xffffffu) != 0x32323du &&
                unpainted.size() < 400)
                unpainted += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    free(image);
    xcb_disconnect(outside);
    EXPECT_EQ(unpainted, "") << "pixels not of the background, in a window of " << sizeText(grown)
                             << " pixels and " << sizeText(grownWindow.widget()->size()) << " points";
}

// Qt gives a screen's room in points rounded: 1920 pixels at 1.9 are 1011 points, and a main
// window that wide opened one pixel wider than the screen, its right edge off it. The scales
// that divide the screen's pixels keep the whole screen. And a window whose pixels its points do
// not fill showed its last row black.
TEST(Window, TheRoomOnTheScreenFitsItsPixelsAtEveryScale) {
    for (const char* scale : {"1", "1.25", "1.5", "1.8", "1.9", "2"}) {
        SCOPED_TRACE(scale);
        test::OwnXServer server("1920x1080x24");
        ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
        const auto run = test::runThisProgramAgain(
            "Window.DISABLED_TheRoomOnTheScreenAtItsScale",
            "QT_QPA_PLATFORM=xcb DISPLAY=" + server.display() + " QT_SCALE_FACTOR=" + scale + " ");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    }
}

TEST(Window, ContentViewIsFoundFromItsSubviews) {
    test::application();
    Window window(Rect(0, 0, 300, 200));
    auto* child = new View(Rect(10, 10, 20, 20));
    window.contentView()->addSubview(child);
    EXPECT_EQ(child->window(), &window);
    EXPECT_EQ(Window::forWidget(child), &window);
    View loose(Rect(0, 0, 5, 5));
    EXPECT_EQ(loose.window(), nullptr);
}

TEST(Window, ReplacedControllerViewStaysWithItsController) {
    test::application();
    Window window(Rect(0, 0, 300, 200));
    auto first = std::make_shared<ViewController>();
    auto second = std::make_shared<ViewController>();
    window.setContentViewController(first);
    View* firstView = first->view();
    EXPECT_EQ(window.contentView(), firstView);
    EXPECT_EQ(firstView->frame().size, (Size{300, 200}));
    window.setContentViewController(second);
    EXPECT_EQ(window.contentView(), second->view());
    EXPECT_EQ(first->view(), firstView) << "not deleted, not made again";
    EXPECT_EQ(firstView->window(), nullptr);
}

TEST(Application, ModalRunEndsWithStopModal) {
    test::application();
    Window help(Rect(0, 0, 400, 300));
    Application& app = Application::shared();
    bool wasModal = false;
    QTimer::singleShot(0, [&] {
        wasModal = app.isRunningModal();
        app.stopModal(7);
    });
    EXPECT_EQ(app.runModal(help), 7);
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(app.isRunningModal());
}

TEST(Application, ClosingTheModalWindowEndsTheRun) {
    test::application();
    Window help(Rect(0, 0, 400, 300));
    int closed = 0;
    help.onWillClose = [&] { ++closed; };
    QTimer::singleShot(0, [&] { help.close(); });
    EXPECT_EQ(Application::shared().runModal(help), 0);
    EXPECT_EQ(closed, 1) << "the window's own close handler still runs";
}

// Run by the test below in a process of its own, on an X server the test started.
TEST(Application, DISABLED_ModalWindowDestroyedFromOutside) {
    test::application();
    Window main(Rect(0, 0, 400, 300));
    main.makeKeyAndOrderFront();
    Window modal(Rect(0, 0, 300, 200));
    int closes = 0;
    modal.onWillClose = [&] { ++closes; };
    Application& app = Application::shared();
    bool destroyed = false;
    QTimer::singleShot(0, [&] {
        QWindow* handle = modal.widget()->windowHandle();
        ASSERT_TRUE(processEventsUntil([&] { return handle->isExposed(); }));
        // Another client destroys it, as `xdotool windowclose` does.
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(other), 0);
        const auto id = xcb_window_t(modal.widget()->winId());
        xcb_destroy_window(other, id);
        xcb_generic_error_t* error = nullptr;
        free(xcb_get_window_attributes_reply(other, xcb_get_window_attributes(other, id), &error));
        EXPECT_NE(error, nullptr) << "the window is gone from the server";
        free(error);
        xcb_disconnect(other);
        destroyed = true;
    });
    // A guard, not the expected end: it ends the run with another answer.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { app.stopModal(-1); });
    guard.start(10000);
    EXPECT_EQ(app.runModal(modal), 0) << "the run outlived its window";
    ASSERT_TRUE(destroyed);
    EXPECT_FALSE(app.isRunningModal());
    EXPECT_EQ(closes, 1) << "gone as a closed window goes";
    EXPECT_FALSE(modal.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the other windows take input";

    // Shown again, it is on the screen as before: Qt would still map the window that is gone.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(processEventsUntil([&] { return modal.widget()->windowHandle()->isExposed(); }))
            << "shown again";
        modal.close();
    });
    EXPECT_EQ(app.runModal(modal), 0);
    EXPECT_EQ(closes, 2);
}

// A window that another program destroyed (not closed through the window manager) left its
// modal run going: the program's other windows took no input for good.
TEST(Application, AModalWindowDestroyedByAnotherProgramEndsItsRun) {
    test::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
    const auto run = test::runThisProgramAgain("Application.DISABLED_ModalWindowDestroyedFromOutside",
                                               "QT_QPA_PLATFORM=xcb DISPLAY=" + server.display());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("XCB error"), std::string::npos) << run.output;
}

// Hands the watcher what the X server tells the program as one of its windows goes, however
// it went; whether the watcher kept the event from Qt.
bool destroyedOnTheServer(WId id) {
    union {
        xcb_generic_event_t generic;
        xcb_destroy_notify_event_t destroyed;
    } event{};
    event.destroyed.response_type = XCB_DESTROY_NOTIFY;
    event.destroyed.event = event.destroyed.window = xcb_window_t(id);
    qintptr result = 0;
    return QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &event,
                                                                   &result);
}

// Whether the watcher keeps from Qt the error the server answers to a request on the window.
bool errorOnItKept(WId id) {
    xcb_generic_error_t error{};
    error.response_type = 0;
    error.error_code = XCB_WINDOW;
    error.resource_id = std::uint32_t(id);
    qintptr result = 0;
    return QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &error,
                                                                   &result);
}

// Resting the pointer on a link of the About window closed the window as its tool tip showed:
// Qt destroys a native window of the tip's own, which is a top-level widget whose parent is the
// link, and that was taken for the window itself gone. Only the window's own native window, gone,
// closes it.
TEST(Window, ClosesWhenItsOwnNativeWindowIsDestroyedOnly) {
    test::application();
    struct Case {
        const char* what;
        // The native window that goes, with the window and a button in it shown.
        std::function<WId(Window&, Button&)> destroyed;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"its own native window", [](Window& window, Button&) { return window.widget()->winId(); },
         true},
        {"the tool tip of a button in it",
         [](Window&, Button& button) -> WId {
             QToolTip::showText(button.mapToGlobal(button.rect().center()),
                                "https://example.invalid/", &button);
             for (QWidget* top : QApplication::topLevelWidgets())
                 if (top->inherits("QTipLabel") && top->isVisible()) {
                     EXPECT_EQ(top->parentWidget(), &button) << "the tip is the button's own";
                     return top->winId();
                 }
             ADD_FAILURE() << "no tool tip shown";
             return 0;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window window(Rect(0, 0, 300, 200));
        auto* link = new Button(Rect(20, 20, 44, 44));
        window.contentView()->addSubview(link);
        int closes = 0;
        window.onWillClose = [&] { ++closes; };
        window.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
        const WId id = c.destroyed(window, *link);
        ASSERT_NE(id, WId(0));
        EXPECT_FALSE(destroyedOnTheServer(id)) << "Qt still learns of it";
        QCoreApplication::processEvents();
        EXPECT_EQ(closes, c.closes ? 1 : 0);
        EXPECT_EQ(window.isVisible(), !c.closes);
        EXPECT_EQ(errorOnItKept(id), c.closes) << "an error on a window Qt still has is Qt's";
        QToolTip::hideText();
        window.onWillClose = nullptr;
    }
}

TEST(MainLoop, RunsTheMainQueueOnTheQtEventLoop) {
    test::application();
    MainQueue::shared().clear();
    MainLoop::install();
    QEventLoop events;
    std::vector<int> order;
    MainQueue::shared().asyncAfter(0.03, [&] {
        order.push_back(2);
        events.quit();
    });
    MainQueue::shared().async([&] { order.push_back(1); });
    QTimer::singleShot(2000, &events, &QEventLoop::quit);  // a guard, not the expected end
    events.exec();
    MainLoop::uninstall();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainLoop, ABlockThatRunsALoopOfItsOwnStillGetsTheBlocksItAddsRun) {
    test::application();
    MainQueue::shared().clear();
    MainLoop::install();
    QEventLoop outer;
    std::vector<int> order;
    MainQueue::shared().async([&] {
        // As a modal window would: a loop inside a block, ended by a later block.
        QEventLoop inner;
        MainQueue::shared().asyncAfter(0.02, [&] {
            order.push_back(1);
            inner.quit();
        });
        QTimer::singleShot(2000, &inner, &QEventLoop::quit);  // a guard
        inner.exec();
        order.push_back(2);
        MainQueue::shared().asyncAfter(0.02, [&] {
            order.push_back(3);
            outer.quit();
        });
    });
    QTimer::singleShot(4000, &outer, &QEventLoop::quit);  // a guard
    outer.exec();
    MainLoop::uninstall();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Qt's warnings while a test runs.
std::vector<std::string>& qtWarnings() {
    static std::vector<std::string> warnings;
    return warnings;
}

// A block due beyond what Qt's timer takes in milliseconds (some 24 days; a flush interval the
// service set to 1e308 s) is waited for in steps: it neither runs early nor stops the timer.
TEST(MainLoop, ABlockDueFarInTheFutureNeitherRunsEarlyNorStopsTheTimer) {
    test::application();
    for (const double far : {2147484.0, 1e10, 1e308}) {
        MainQueue::shared().clear();
        MainLoop::install();
        qtWarnings().clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
                if (type != QtDebugMsg) qtWarnings().push_back(m.toStdString());
            });
        QEventLoop events;
        bool farRan = false;
        bool nearRan = false;
        MainQueue::shared().asyncAfter(far, [&] { farRan = true; });
        // A block added later, while the loop waits for the far one, still runs in its time.
        QTimer::singleShot(100, &events, [&] {
            MainQueue::shared().asyncAfter(0.05, [&] {
                nearRan = true;
                events.quit();
            });
        });
        QTimer::singleShot(2000, &events, &QEventLoop::quit);  // a guard
        events.exec();
        qInstallMessageHandler(previous);
        MainLoop::uninstall();
        EXPECT_FALSE(farRan) << far;
        EXPECT_TRUE(nearRan) << far;
        EXPECT_EQ(qtWarnings(), std::vector<std::string>{}) << far;
    }
    MainQueue::shared().clear();
}

TEST(MainLoop, AnimationEndsAndRepeatingTimersFireInRealTime) {
    test::application();
    MainQueue::shared().clear();
    MainLoop::install();
    View view(Rect(0, 0, 20, 20));
    Animation fade;
    fade.keyPath = "opacity";
    fade.from = 1.0;
    fade.to = 0.0;
    fade.duration = 0.05;
    QEventLoop events;
    std::optional<bool> finished;
    fade.completion = [&](bool f) {
        finished = f;
        events.quit();
    };
    int ticks = 0;
    auto timer = Timer::scheduled(0.01, true, [&](Timer&) { ++ticks; });
    view.layer()->addAnimation(fade, "fade");
    QTimer::singleShot(2000, &events, &QEventLoop::quit);
    events.exec();
    timer->invalidate();
    MainLoop::uninstall();
    EXPECT_EQ(finished, std::optional<bool>(true));
    EXPECT_GE(ticks, 2);
    EXPECT_FALSE(view.hasRunningAnimations());
}

}  // namespace
}  // namespace wv
