// The help in the real application and with the real video back end: the videos the build
// recorded into the bundle, and clips made by ffmpeg in the test's bundle folder, decoded and
// painted; unplayable files hidden without a loop.
#include <gtest/gtest.h>
#include <stdio.h>

#include <QCoreApplication>
#include <QImage>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/AppDelegate.h"
#include "app/tests/RunningApplication.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/Window.h"
#include "platform/ui/tests/OwnXServer.h"
#include "platform/ui/tests/XWindowOnTheServer.h"
#include "screens/help/WVAboutViewController.h"
#include "screens/help/WVHelpController.h"
#include "screens/help/WVHelpWindowController.h"
#include "screens/help/tests/HelpTestSupport.h"
#include "storage/Config.h"
#include "storage/Local.h"

namespace wv::screens {
namespace {

// How long a wait for the decoder may last before the test gives up; waits end as soon as
// what they wait for has happened.
constexpr double kPatience = 60.0;

// The mean grey level of the first frame of a video as ffmpeg decodes it; -1 when it cannot.
double firstFrameMeanGrey(const std::filesystem::path& file) {
    const std::string command = "ffmpeg -nostdin -v error -i '" + file.string() +
                                "' -frames:v 1 -f rawvideo -pix_fmt gray -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double sum = 0;
    size_t count = 0;
    for (int c; (c = fgetc(pipe)) != EOF; ++count) sum += c;
    return pclose(pipe) == 0 && count > 0 ? sum / double(count) : -1;
}

// The mean grey level of a picture and the spread between its darkest and lightest pixels.
std::pair<double, int> greyLevels(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    int darkest = 255, lightest = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            sum += line[x];
            darkest = std::min<int>(darkest, line[x]);
            lightest = std::max<int>(lightest, line[x]);
        }
    }
    return {sum / double(grey.width() * grey.height()), lightest - darkest};
}

// Turns Qt's events until `done` or the patience runs out; the main queue too when `turnQueue`
// (not inside a run of the application's manual loop, which turns it itself).
bool pumpUntil(bool turnQueue, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (turnQueue) MainQueue::shared().runDue();
        if (done()) return true;
    }
    return false;
}

TEST(HelpEndToEnd, TheFirstLaunchHelpPlaysItsVideosAndHandsBackToTyping) {
    test::application();
    // The videos the build recorded.
    const double expectedGrey = firstFrameMeanGrey(Bundle::main().root() / "WV video 1.mov");
    ASSERT_GE(expectedGrey, 0) << "the bundle lacks a playable first video";
    // The offscreen platform's screen is narrower than the help as it is made.
    test::ScreenRoom room(test::kRoomForTheHelp);
    WVHelpWindowController::registerWithStoryboard();
    test::RunningApplication app(true);
    auto& help =
        dynamic_cast<WVHelpWindowController&>(app.app.windowController().helpWindowController());
    WVHelpController& c = help.helpController();

    bool framePainted = false, thirdVideo = false, closedOnce = false;
    int modalRuns = 0;
    QTimer::singleShot(0, [&] {
        ++modalRuns;
        EXPECT_TRUE(Application::shared().isRunningModal());
        EXPECT_EQ(c.currentScreen(), WVHelpController::screenId::first);
        framePainted =
            pumpUntil(false, [&] { return c.player() && c.player()->framesShown() > 0; });
        if (framePainted) {
            const QImage snapshot = c.playerView->snapshot();
            EXPECT_EQ(snapshot.size(), QSize(880, 496));
            // The typing screen's picture: light keys and text on a dark backdrop, as bright
            // on the whole as the video's first frame (most of the screen stands still).
            const auto [meanGrey, spread] = greyLevels(snapshot);
            EXPECT_GT(spread, 100) << "a blank frame";
            EXPECT_NEAR(meanGrey, expectedGrey, 8.0);
        }
        c.helpNext->performClick();
        c.helpNext->performClick();
        thirdVideo = c.player() && c.player()->file().filename() == "WV video 3.mov" &&
                     pumpUntil(false, [&] { return c.player()->framesShown() > 0; });
        c.helpNext->performClick();
        closedOnce = !help.window()->isVisible();
    });
    app.loop.advance(0.11);
    EXPECT_EQ(modalRuns, 1);
    EXPECT_TRUE(framePainted) << "page 1's video never reached the player view";
    EXPECT_TRUE(thirdVideo);
    EXPECT_TRUE(closedOnce);
    EXPECT_FALSE(Application::shared().isRunningModal());

    const int before = app.hub().textLine().cursorPos();
    ASSERT_TRUE(app.typeExpected());
    EXPECT_EQ(app.hub().textLine().cursorPos(), before + 1) << "typing works after the help";

    int reopened = 0;
    QTimer::singleShot(0, [&] {
        ++reopened;
        EXPECT_EQ(c.currentScreen(), WVHelpController::screenId::first);
        EXPECT_EQ(c.player()->file().filename(), "WV video 1.mov");
        help.hide();
    });
    app.screen().helpButton->performClick();
    EXPECT_EQ(reopened, 1);

    int helpEvents = 0;
    for (const auto& event : app.sdk->list()) {
        if (event.name != "Help") continue;
        ++helpEvents;
        EXPECT_EQ(event.attributes.at("firstLaunch"), "true");
        EXPECT_EQ(event.attributes.at("lang"),
                  std::string(languageName(app.hub().config().language())));
    }
    EXPECT_EQ(helpEvents, 2);
}

TEST(HelpEndToEnd, TheAboutItemOpensOneAboutWindowAndRaisesItAgain) {
    WVAboutViewController::registerWithStoryboard();
    test::RunningApplication app;
    AppDelegate& delegate = app.app.delegate();
    EXPECT_EQ(delegate.aboutWindow(), nullptr) << "made when first asked for";
    ASSERT_NE(delegate.menuItemAbout, nullptr);
    delegate.menuItemAbout->perform();
    Window* about = delegate.aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    auto* controller = dynamic_cast<WVAboutViewController*>(about->contentViewController());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->version->stringValue(), "Version " + Config::appVersionString());
    about->close();
    EXPECT_FALSE(about->isVisible());
    delegate.menuItemAbout->perform();
    EXPECT_EQ(delegate.aboutWindow(), about) << "one window, shown again";
    EXPECT_TRUE(about->isVisible());
}

// Run by the test below in a process of its own, on an X server the test started.
TEST(HelpEndToEnd, DISABLED_OnAnXServerTheHelpAndTheAboutWindowNameTheMainWindow) {
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    test::VideoBundle bundle({});
    WVHelpWindowController::registerWithStoryboard();
    WVAboutViewController::registerWithStoryboard();
    test::RunningApplication app(true);
    const xcb_window_t main = xcb_window_t(app.window().widget()->winId());
    ASSERT_NE(main, 0u);
    auto& help =
        dynamic_cast<WVHelpWindowController&>(app.app.windowController().helpWindowController());
    bool shown = false;
    xcb_window_t helpOwner = 0;
    std::string helpLimits;
    QTimer::singleShot(0, [&] {
        shown = help.window()->isVisible();
        const test::XWindowOnTheServer onTheServer(*help.window()->widget());
        helpOwner = onTheServer.transientFor();
        helpLimits = onTheServer.sizeLimits();
        help.hide();
    });
    app.loop.advance(0.11);
    ASSERT_TRUE(shown) << "the first-launch help";
    EXPECT_EQ(helpOwner, main) << "the help";
    EXPECT_EQ(helpLimits, "880x700-880x700") << "the help";

    app.app.delegate().menuItemAbout->perform();
    Window* about = app.app.delegate().aboutWindow();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(about->isVisible());
    const test::XWindowOnTheServer aboutOnTheServer(*about->widget());
    EXPECT_EQ(aboutOnTheServer.transientFor(), main) << "the about window";
    EXPECT_EQ(aboutOnTheServer.sizeLimits(), "360x280-360x280") << "the about window";
}

// Both windows are the main window's: a window manager places them over it and keeps them
// there, not wherever it puts a window of its own; and it offers no resizing of them. What it
// goes by are the properties of the X window, which Qt writes only for some kinds of window, so
// the test reads them on a server.
TEST(HelpEndToEnd, TheHelpAndTheAboutWindowBelongToTheMainWindow) {
    test::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
    const auto run = test::runThisProgramAgain(
        "HelpEndToEnd.DISABLED_OnAnXServerTheHelpAndTheAboutWindowNameTheMainWindow",
        "QT_QPA_PLATFORM=xcb DISPLAY=" + server.display());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// "WxH", for readable failures.
std::string sizeText(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// Whether `window` keeps the size its content is made for when something asks for another (an
// edge dragged, maximising), with its content whole; failures name `which`.
void keepsItsContentSize(Window& window, Size content, const char* which) {
    SCOPED_TRACE(which);
    QMainWindow* widget = window.widget();
    const std::string size = sizeText(QSize(int(content.width), int(content.height)));
    EXPECT_FALSE(window.isResizable());
    EXPECT_EQ(sizeText(widget->minimumSize()), size) << "the smallest size it tells";
    EXPECT_EQ(sizeText(widget->maximumSize()), size) << "the largest size it tells";
    for (const QSize asked : {QSize(500, 400), QSize(1600, 1000)}) {
        widget->resize(asked);
        QCoreApplication::processEvents();
        EXPECT_EQ(sizeText(widget->size()), size) << "asked for " << sizeText(asked);
        ASSERT_NE(window.contentView(), nullptr);
        const Size shown = window.contentView()->frame().size;
        EXPECT_EQ(sizeText(QSize(int(shown.width), int(shown.height))), size)
            << "the content, asked for " << sizeText(asked);
    }
}

// The help's pages and the about screen are laid out for one size: at another, their content
// sat in a corner of the window, or was cut off (the Next button and the page count).
TEST(HelpEndToEnd, TheHelpAndTheAboutWindowKeepTheSizeTheirContentIsMadeFor) {
    test::VideoBundle bundle({});
    // The offscreen platform's screen is narrower than the help as it is made.
    test::ScreenRoom room(test::kRoomForTheHelp);
    WVHelpWindowController::registerWithStoryboard();
    WVAboutViewController::registerWithStoryboard();
    test::RunningApplication app;
    auto& help =
        dynamic_cast<WVHelpWindowController&>(app.app.windowController().helpWindowController());
    int shown = 0;
    QTimer::singleShot(0, [&] {
        shown += help.window()->isVisible();
        keepsItsContentSize(*help.window(), WVHelpController::kContentSize, "the help");
        help.hide();
    });
    app.screen().helpButton->performClick();
    EXPECT_EQ(shown, 1);

    app.app.delegate().menuItemAbout->perform();
    Window* about = app.app.delegate().aboutWindow();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(about->isVisible());
    keepsItsContentSize(*about, WVAboutViewController::kContentSize, "the about window");
}

struct ClosingKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const ClosingKey& k, std::ostream* os) { *os << k.name; }

class AboutWindowKeys : public ::testing::TestWithParam<ClosingKey> {};

TEST_P(AboutWindowKeys, CloseIt) {
    WVAboutViewController::registerWithStoryboard();
    test::RunningApplication app;
    AppDelegate& delegate = app.app.delegate();
    for (int opening = 0; opening < 2; ++opening) {
        delegate.menuItemAbout->perform();
        Window* about = delegate.aboutWindow();
        ASSERT_NE(about, nullptr);
        ASSERT_TRUE(about->isVisible());
        QCoreApplication::processEvents();  // the window manager makes it the key window
        ASSERT_TRUE(about->isKeyWindow());
        QTest::keyClick(about->widget(), GetParam().key, GetParam().modifiers);
        EXPECT_FALSE(about->isVisible()) << "opening " << opening;
    }
    EXPECT_TRUE(app.window().isVisible()) << "the main window stays";
}

INSTANTIATE_TEST_SUITE_P(Keys, AboutWindowKeys,
                         ::testing::Values(ClosingKey{"Escape", Qt::Key_Escape, Qt::NoModifier},
                                           ClosingKey{"CtrlW", Qt::Key_W, Qt::ControlModifier}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HelpEndToEnd, AnInterfaceLanguageChosenInTheMenuReachesTheHelpOpenOrClosed) {
    test::VideoBundle bundle({});
    WVHelpWindowController::registerWithStoryboard();
    test::RunningApplication app;
    auto& help =
        dynamic_cast<WVHelpWindowController&>(app.app.windowController().helpWindowController());
    WVHelpController& c = help.helpController();
    const Local::Column russian = Local::shared().readLanguageColumn("ru");
    const Local::Column german = Local::shared().readLanguageColumn("de");

    help.windowWillShow();  // open, as the modal run would have it
    app.hub().config().setLanguage(Language::ru);
    app.app.delegate().setUILangLearning();
    EXPECT_EQ(c.helpTitle1->stringValue(), russian.at("helpTitle1")) << "at once while open";
    EXPECT_EQ(c.helpNext->attributedTitle().string(), russian.at("helpNext"));
    help.hide();

    app.hub().config().setLanguage(Language::de);
    app.app.delegate().setUILangLearning();
    help.windowWillShow();
    EXPECT_EQ(c.helpTitle1->stringValue(), german.at("helpTitle1")) << "at its next showing";
    help.hide();
}

enum class Bad { Truncated, RandomBytes, Empty, Picture, Folder, BrokenLink };

TEST(HelpEndToEnd, AnUnplayableVideoHidesThePlayerOnceWithOneLineAndNoRestart) {
    test::application();
    test::VideoBundle bundle({});
    const std::filesystem::path good = bundle.root() / "good.mov";
    ASSERT_TRUE(test::makeClip(good, "color=c=0x00ff00:size=64x48:rate=30:duration=0.5"));
    const struct {
        Bad kind;
        const char* name;
    } cases[] = {{Bad::Truncated, "truncated"},
                 {Bad::RandomBytes, "random bytes"},
                 {Bad::Empty, "empty"},
                 {Bad::Picture, "renamed picture"},
                 {Bad::Folder, "folder"},
                 {Bad::BrokenLink, "link to nothing"}};
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        const std::filesystem::path path = bundle.videoPath(1);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        switch (bad.kind) {
            case Bad::Truncated: {
                std::ifstream in(good, std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), {});
                const size_t data = bytes.find("mdat");
                ASSERT_NE(data, std::string::npos);
                bundle.writeVideo(1, bytes.substr(0, data + (bytes.size() - data) / 3));
                break;
            }
            case Bad::RandomBytes: {
                std::mt19937 random(11);
                std::string bytes(8192, '\0');
                for (char& b : bytes) b = char(random());
                bundle.writeVideo(1, bytes);
                break;
            }
            case Bad::Empty:
                bundle.writeVideo(1, "");
                break;
            case Bad::Picture: {
                QImage picture(64, 48, QImage::Format_RGB32);
                picture.fill(Qt::blue);
                ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
                break;
            }
            case Bad::Folder:
                std::filesystem::create_directories(path);
                break;
            case Bad::BrokenLink:
                std::filesystem::create_symlink(bundle.root() / "gone.mov", path);
                break;
        }
        LogCapture log;
        auto controller = std::make_shared<WVHelpController>();
        Window window(Rect(Point{0, 0}, WVHelpController::kContentSize));
        window.setContentViewController(controller);
        controller->viewWillAppear();
        PlayerView* playerView = controller->playerView;
        EXPECT_TRUE(pumpUntil(true, [&] { return playerView->isHidden(); }))
            << "the player view stayed up";
        // Settled: the player has stopped and no notice waits on the queue.
        EXPECT_TRUE(pumpUntil(true, [&] {
            return (!controller->player() || !controller->player()->isPlaying()) &&
                   MainQueue::shared().empty();
        }));
        EXPECT_EQ(controller->restarts(), 0);
        EXPECT_TRUE(playerView->isHidden());
        EXPECT_EQ(playerView->alphaValue(), 0.0);
        if (controller->player()) {
            EXPECT_EQ(controller->player()->framesShown(), 0);
        }
        size_t lines = 0;
        for (const std::string& line : log.lines())
            lines += line.find(path.string()) != std::string::npos;
        EXPECT_EQ(lines, 1u);
        controller->viewWillDisappear();
    }
}

}  // namespace
}  // namespace wv::screens
