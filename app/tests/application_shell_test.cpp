// The application around the typing screen: launch order, menus, pushes, quitting, the main
// window's controller and the screen's window observers.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/WVFingersView.h"
#include "app/WVKeyboardView.h"
#include "app/WVMainWindow.h"
#include "app/WVScreenControllers.h"
#include "app/WVWindowController.h"
#include "app/tests/RunningApplication.h"
#include "engine/RecordingCloud.h"
#include "engine/services/RecordingCloudKeyValue.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/plist/Value.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/QtConvert.h"
#include "platform/ui/tests/OwnXServer.h"
#include "platform/ui/tests/XWindowOnTheServer.h"
#include "storage/Local.h"

namespace wv {

void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace {

using test::RunningApplication;

TEST(ApplicationLaunch, TheReportingSdkStartsBeforeTheFirstEventOfAFirstLaunch) {
    RunningApplication app;
    EXPECT_EQ(app.sdk->startCount, 1);
    EXPECT_EQ(app.sdk->eventsBeforeStart, 0);
    ASSERT_FALSE(app.sdk->list().empty());
    EXPECT_EQ(app.sdk->list().front().name, "firstLaunch");
    auto crashOnExceptions =
        UserDefaults::standard().objectForKey("NSApplicationCrashOnExceptions");
    ASSERT_TRUE(crashOnExceptions);
    EXPECT_EQ(*crashOnExceptions->get<bool>(), true);
}

TEST(ApplicationLaunch, TheMenuShowsTheLanguageChoiceAndHidesDebugUpdatesAndFeedback) {
    RunningApplication app;
    AppDelegate& delegate = app.app.delegate();
    EXPECT_TRUE(delegate.menuItemDebug->isHidden());
    EXPECT_TRUE(delegate.menuItemUpdates->isHidden());
    EXPECT_TRUE(delegate.menuItemFeedback->isHidden());
    EXPECT_TRUE(delegate.menuItemBottomSeparator->isHidden());
    EXPECT_FALSE(delegate.menuItemQuit->isHidden());
    // The interface follows the system unless the learner chose otherwise.
    EXPECT_EQ(delegate.menuItemLangSystem->state(), 1);
    EXPECT_EQ(delegate.menuItemLangLearning->state(), 0);
    EXPECT_EQ(delegate.menuItemQuit->title(), Local::shared().localize("menuQuit"));
    EXPECT_EQ(delegate.menuItemLangIterface->title(),
              Local::shared().localize("menuLangInterface"));
}

// Every row a menu shows is either a titled item or drawn as a separator: a blank row that
// can be chosen is neither.
void expectNoBlankRows(QMenu* menu, const std::string& path) {
    for (QAction* action : menu->actions()) {
        if (!action->isVisible()) continue;
        EXPECT_TRUE(action->isSeparator() || !action->text().isEmpty()) << "blank row in " << path;
        if (action->menu())
            expectNoBlankRows(action->menu(), path + " > " + action->text().toStdString());
    }
}

TEST(ApplicationLaunch, MenusShowSeparatorsAsSeparatorsAndNoBlankRows) {
    RunningApplication app;
    QMenuBar* bar = app.window().widget()->menuBar();
    int menus = 0;
    for (QAction* top : bar->actions()) {
        if (!top->isVisible() || !top->menu()) continue;
        ++menus;
        expectNoBlankRows(top->menu(), top->text().toStdString());
    }
    EXPECT_GT(menus, 0);
    // The separator under About is shown, and shown as a line.
    QMenu* appMenu = bar->actions().front()->menu();
    ASSERT_NE(appMenu, nullptr);
    ASSERT_GE(appMenu->actions().size(), 2);
    EXPECT_TRUE(appMenu->actions()[1]->isSeparator());
    EXPECT_TRUE(appMenu->actions()[1]->isVisible());
}

// The contrast of two colours as accessibility guidelines measure it: 1 for equal colours, 21
// for black on white; 4.5 is the least they ask of text.
double contrast(QColor a, QColor b) {
    auto luminance = [](QColor c) {
        auto linear = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The menu bar's titles are light, for the window's dark colour. Fusion paints the bar in its
// Window colour, the Windows style (-style windows) in its Button colour: in either the bar
// under the titles is the window's colour, and the titles stand out from it.
TEST(ApplicationLaunch, TheMenuBarIsTheWindowsColourAndItsTitlesStandOutInEveryStyle) {
    RunningApplication app;
    QMenuBar* bar = app.window().widget()->menuBar();
    ASSERT_FALSE(bar->actions().isEmpty());
    const QRect first = bar->actionGeometry(bar->actions().front());
    const QColor window(toQColor(WVWindowController::kBackgroundColor).rgb());
    QStyle* own = bar->style();
    for (const char* name : {"fusion", "windows"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<QStyle> style(QStyleFactory::create(name));
        ASSERT_TRUE(style);
        bar->setStyle(style.get());
        const QImage picture = bar->grab().toImage();
        bar->setStyle(own);
        const qreal scale = picture.devicePixelRatio();
        const QRect title(first.topLeft() * scale, first.size() * scale);
        // Inside the title's item, clear of its letters; and the bar's end, clear of any item.
        for (QPoint at :
             {title.topLeft() + QPoint(2, 2), QPoint(picture.width() - 3, picture.height() / 2)}) {
            const QColor shown = picture.pixelColor(at);
            EXPECT_LT(std::abs(shown.red() - window.red()) +
                          std::abs(shown.green() - window.green()) +
                          std::abs(shown.blue() - window.blue()),
                      12)
                << "the bar at " << at.x() << "," << at.y() << " is " << shown.name().toStdString();
        }
        const QColor under = picture.pixelColor(title.topLeft() + QPoint(2, 2));
        double strongest = 1;
        for (int y = title.top(); y <= title.bottom(); ++y)
            for (int x = title.left(); x <= title.right(); ++x)
                strongest = std::max(strongest, contrast(picture.pixelColor(x, y), under));
        EXPECT_GE(strongest, 4.5) << "the title's letters against the bar";
    }
}

// The key tables of a language nobody types would only take memory and start-up time.
TEST(ApplicationLaunch, OnlyTheLanguageBeingTypedBuildsItsKeyTables) {
    RunningApplication app;
    const Language typed = app.hub().config().language();
    for (const auto& language : app.hub().langRoot().languages()) {
        EXPECT_EQ(language->hasKeys(), language->type() == typed) << language->code();
    }
}

TEST(ApplicationLaunch, ChoosingTheLearningLanguageRetitlesMenuAndScreenAtOnce) {
    RunningApplication app;
    AppDelegate& delegate = app.app.delegate();
    app.hub().config().setLanguage(Language::de);
    delegate.menuItemLangLearning->perform();
    EXPECT_TRUE(app.hub().config().sameLangOfUIAndTyping());
    EXPECT_EQ(delegate.menuItemLangLearning->state(), 1);
    EXPECT_EQ(delegate.menuItemLangSystem->state(), 0);
    const Local::Column german = Local::shared().readLanguageColumn("de");
    EXPECT_EQ(delegate.menuItemQuit->title(), german.at("menuQuit"));
    EXPECT_EQ(app.screen().indicatorTyposTitle->stringValue(), german.at("mainTypos"));
    // Saved at once.
    auto stored = plist::readFile(Model::configURL());
    ASSERT_TRUE(stored && stored->get<plist::Dictionary>());
    EXPECT_EQ(*stored->get<plist::Dictionary>()->find("sameLangOfUIAndTyping")->get<bool>(), true);

    delegate.menuItemLangSystem->perform();
    EXPECT_FALSE(app.hub().config().sameLangOfUIAndTyping());
    EXPECT_EQ(delegate.menuItemLangSystem->state(), 1);
    EXPECT_EQ(delegate.menuItemQuit->title(),
              Local::shared().readLanguageColumn("en").at("menuQuit"));
}

// Another installation turns "same language for interface and typing" on or off: the menu and
// the screen show what a start with those settings would show, at once.
struct FollowFromElsewhere {
    const char* name;
    bool followsBefore;
    bool followsAfter;
    const char* interfaceAfter;  // none: the system's
};

void PrintTo(const FollowFromElsewhere& c, std::ostream* os) { *os << c.name; }

class InterfaceLanguageFromElsewhere : public ::testing::TestWithParam<FollowFromElsewhere> {};

TEST_P(InterfaceLanguageFromElsewhere, TheMenuAndTheCaptionsFollowTheArrivedSetting) {
    const FollowFromElsewhere& c = GetParam();
    RecordingCloudKeyValue* cloud = nullptr;
    RunningApplication app(false, test::recordingKeyValueServices(cloud));
    AppDelegate& delegate = app.app.delegate();
    app.hub().config().setLanguage(Language::it);
    (c.followsBefore ? delegate.menuItemLangLearning : delegate.menuItemLangSystem)->perform();
    ASSERT_EQ(Local::shared().interfaceLanguage(),
              c.followsBefore ? "it" : Local::systemInterfaceLanguage());

    plist::Dictionary settings = app.hub().config().toDictionary();
    settings.set("sameLangOfUIAndTyping", c.followsAfter);
    settings.set("language", int64_t(rawValue(Language::fr)));
    cloud->values["config"] = settings;
    cloud->didChange.onNext({"config"});

    ASSERT_EQ(app.hub().config().sameLangOfUIAndTyping(), c.followsAfter);
    const std::string expected =
        c.interfaceAfter ? c.interfaceAfter : Local::systemInterfaceLanguage();
    EXPECT_EQ(Local::shared().interfaceLanguage(), expected);
    EXPECT_EQ(delegate.menuItemLangLearning->state(), c.followsAfter ? 1 : 0);
    EXPECT_EQ(delegate.menuItemLangSystem->state(), c.followsAfter ? 0 : 1);
    const Local::Column shown = Local::shared().readLanguageColumn(expected);
    EXPECT_EQ(delegate.menuItemQuit->title(), shown.at("menuQuit"));
    EXPECT_EQ(app.screen().indicatorTyposTitle->stringValue(), shown.at("mainTypos"));
}

INSTANTIATE_TEST_SUITE_P(Directions, InterfaceLanguageFromElsewhere,
                         ::testing::Values(FollowFromElsewhere{"TurnedOn", false, true, "fr"},
                                           FollowFromElsewhere{"TurnedOff", true, false, nullptr},
                                           FollowFromElsewhere{"StaysOnWithAnotherLanguage", true,
                                                               true, "fr"},
                                           FollowFromElsewhere{"StaysOff", false, false, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApplicationLaunch, APushIsLoggedAndAsksTheCloudForChanges) {
    RecordingCloud* cloud = nullptr;
    ModelServices services;
    services.makeCloud = [&cloud](LessonStats&) -> std::unique_ptr<WVCloudProtocol> {
        auto made = std::make_unique<RecordingCloud>();
        cloud = made.get();
        return made;
    };
    RunningApplication app(false, std::move(services));
    ASSERT_NE(cloud, nullptr);
    LogCapture log;
    app.app.delegate().didReceiveRemoteNotification({});
    EXPECT_TRUE(log.contains("PUSH NOTIFICATION userInfo : [:]"));
    EXPECT_EQ(cloud->fetchCount, 1);
    plist::Dictionary info;
    info.set("ck", std::string("zone"));
    app.app.delegate().didReceiveRemoteNotification(info);
    EXPECT_TRUE(log.contains("PUSH NOTIFICATION userInfo : [\"ck\": \"zone\"]"));
    EXPECT_EQ(cloud->fetchCount, 2);
}

TEST(ApplicationLaunch, ClosingTheMainWindowQuitsAndSavesTheSettings) {
    RunningApplication app;
    app.hub().config().setPressEnterCounter(7);  // a store that is not announced
    app.window().close();
    auto stored = plist::readFile(Model::configURL());
    ASSERT_TRUE(stored && stored->get<plist::Dictionary>());
    EXPECT_EQ(*stored->get<plist::Dictionary>()->find("pressEnterCounter")->get<int64_t>(), 7);
}

TEST(ApplicationLaunch, StubActionsPrintTheirLines) {
    RunningApplication app;
    LogCapture log;
    app.app.delegate().showFeedbackDialog();
    SUUpdater().checkForUpdates();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Utils Stub: showFeedbackDialog()",
                                                     "check for updates stub"}));
}

TEST(ApplicationLaunch, PrintingAllLessonSamplesRestoresTheLesson) {
    RunningApplication app;
    app.language().setDifficulty(2);
    LogCapture log;
    app.app.delegate().dbgPrintAllLessonSample();
    for (int lesson = 1; lesson <= 7; ++lesson)
        EXPECT_EQ(log.count("Lesson #" + std::to_string(lesson)), 1u);
    EXPECT_EQ(app.language().difficulty(), 2);
}

// ---- Main window

// The application object and its window go, as at the end of a run: nothing of them stays to
// react to the hub, whose settings outlive them, or to answer a key equivalent.
TEST(ApplicationLaunch, AClosedApplicationLeavesNoScreenAndNoMenuBehind) {
    std::weak_ptr<ViewController> screen;
    {
        RunningApplication app;
        app.screen().showSettings();
        app.loop.advance(1.0);
        screen = app.screen().shared_from_this();
    }
    EXPECT_TRUE(screen.expired());
    EXPECT_TRUE(Application::shared().mainMenu().items().empty());
    model().config().setLanguage(Language::de);  // reaches no view that went with the window
}

TEST(MainWindow, FirstLaunchShowsTheHelpAMomentLaterAndRecordsItAtOnce) {
    RunningApplication app(true);
    auto shown = UserDefaults::standard().objectForKey("helpOnFirstLaunchShown");
    ASSERT_TRUE(shown);
    EXPECT_TRUE(*shown->get<bool>());
    EXPECT_EQ(app.window().backgroundColor(), WVWindowController::kBackgroundColor);
    EXPECT_TRUE(app.window().isMovableByWindowBackground());

    bool modal = false;
    Window* help = app.app.windowController().helpWindowController().window();
    QTimer::singleShot(0, [&] {
        modal = Application::shared().isRunningModal() && help->isVisible();
        app.app.windowController().helpWindowController().hide();
    });
    app.loop.advance(0.05);
    EXPECT_FALSE(modal);
    app.loop.advance(0.06);
    EXPECT_TRUE(modal);
    EXPECT_FALSE(Application::shared().isRunningModal());
    EXPECT_TRUE(app.window().isVisible());
}

// Ctrl+Q pressed in either window while the first-launch help runs modally.
class QuitDuringTheFirstLaunchHelp : public ::testing::TestWithParam<bool> {};

TEST_P(QuitDuringTheFirstLaunchHelp, CtrlQQuitsAndSavesTheSettings) {
    const bool inTheHelp = GetParam();
    RunningApplication app(true);
    app.hub().config().setPressEnterCounter(7);  // a store that is not announced
    int terminations = 0;
    Application::shared().willTerminate = [&] {
        ++terminations;
        app.app.terminate();
    };
    Window* help = app.app.windowController().helpWindowController().window();
    bool pressedDuringTheHelp = false;
    QTimer::singleShot(0, [&] {
        pressedDuringTheHelp = Application::shared().isRunningModal() && help->isVisible();
        QWidget* target = inTheHelp ? help->widget() : app.window().widget();
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        // Whatever happened, the test goes on: a run that did not end is ended here.
        if (terminations == 0) Application::shared().stopModal();
    });
    app.loop.advance(0.11);
    ASSERT_TRUE(pressedDuringTheHelp);
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(Application::shared().isRunningModal());
    auto stored = plist::readFile(Model::configURL());
    ASSERT_TRUE(stored && stored->get<plist::Dictionary>());
    EXPECT_EQ(*stored->get<plist::Dictionary>()->find("pressEnterCounter")->get<int64_t>(), 7);
}

INSTANTIATE_TEST_SUITE_P(Windows, QuitDuringTheFirstLaunchHelp, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Help" : "Main"; });

TEST(MainWindow, NoHelpOnALaterLaunch) {
    RunningApplication app(false);
    bool modal = false;
    QTimer::singleShot(0, [&] {
        modal = Application::shared().isRunningModal();
        Application::shared().stopModal();
    });
    app.loop.advance(0.5);
    QCoreApplication::processEvents();
    EXPECT_FALSE(modal);
}

TEST(MainWindow, TheScreenNeverShrinksBelowTheSizeItsPartsNeed) {
    RunningApplication app;
    const Size asked[] = {{1000, 300}, {400, 700}, {300, 200}};
    for (const Size& size : asked) {
        app.window().setContentSize(size);
        QCoreApplication::processEvents();
        const Size shown = app.screen().view()->frame().size;
        EXPECT_GE(shown.width, 800) << size.width << " x " << size.height;
        EXPECT_GE(shown.height, 500) << size.width << " x " << size.height;
    }
    // Larger sizes are still the learner's to choose.
    app.window().setContentSize(Size{1300, 800});
    QCoreApplication::processEvents();
    EXPECT_EQ(app.window().frame().size, (Size{1300, 800}));
}

// A screen with less room than the first size (a display scale of 2 on 1920 x 1080, a small
// laptop's screen below its panel) gets a first window that lies on it, down to the smallest
// size; a large screen gets the first size itself.
TEST(MainWindow, TheFirstWindowFitsTheRoomOnItsScreen) {
    struct Case {
        const char* name;
        Size room;
    };
    const Case cases[] = {
        {"1920 x 1080 at twice the scale", {960, 540}},
        {"1280 x 720 below a panel", {1280, 690}},
        {"1366 x 768 below a panel", {1366, 728}},
        {"a large screen", {1920, 1050}},
        {"a screen smaller than the smallest window", {700, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window::setAvailableScreenSizeForTesting(c.room);
        {
            RunningApplication app;
            const Size shown = app.window().frame().size;
            const Size content = app.screen().view()->frame().size;
            EXPECT_GE(content.width, 800);
            EXPECT_GE(content.height, 500);
            if (c.room.width - Window::kSideBordersAllowance >= 1100 &&
                c.room.height - Window::kTitleBarAllowance >= 620) {
                EXPECT_EQ(shown, (Size{1100, 620}));
            } else if (c.room.width >= 800) {
                EXPECT_LE(shown.width, c.room.width - Window::kSideBordersAllowance);
                // As high as the room allows, or the smallest the screen's parts take.
                EXPECT_TRUE(shown.height <= c.room.height - Window::kTitleBarAllowance ||
                            content.height == 500)
                    << shown.height;
            }
        }
        Window::setAvailableScreenSizeForTesting(std::nullopt);
    }
}

// Run by the test below in a process of its own, on an X server of one screen of
// WOVANU_TEST_SCREEN pixels ("1100x800"), at the scale QT_SCALE_FACTOR gives; with
// WOVANU_TEST_FIRST_SIZE ("1100x620") the first window keeps that size in points.
TEST(MainWindowOnAScreen, DISABLED_TheFirstWindowAndItsFrameFitTheScreen) {
    const char* screenSize = std::getenv("WOVANU_TEST_SCREEN");
    ASSERT_TRUE(screenSize);
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(screenSize, "%dx%d", &width, &height), 2);
    test::application();
    WVMainWindow window;
    window.makeKeyAndOrderFront();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!window.widget()->windowHandle()->isExposed() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(window.widget()->windowHandle()->isExposed());
    const QSize shown = test::XWindowOnTheServer(*window.widget()).size();
    ASSERT_TRUE(shown.isValid());
    // The frame a window manager draws around it is in the screen's pixels at any scale: a
    // border of a few pixels beside and below (openbox's theme draws one, others up to four) and
    // a title bar above.
    constexpr int kBorder = 4, kTitleBar = 30;
    const std::string what = std::to_string(shown.width()) + "x" + std::to_string(shown.height()) +
                             " pixels at a scale of " +
                             std::to_string(window.widget()->devicePixelRatioF());
    EXPECT_LE(shown.width() + 2 * kBorder, width) << what;
    EXPECT_LE(shown.height() + kTitleBar + kBorder, height) << what;
    if (const char* first = std::getenv("WOVANU_TEST_FIRST_SIZE")) {
        const QSize points = window.widget()->size();
        EXPECT_EQ(std::to_string(points.width()) + "x" + std::to_string(points.height()), first)
            << what;
    }
}

// The first window on a screen whose width is the limit: 1100 pixels at a scale of 1, or 1920
// at 2 (960 points), opened as wide as the screen, with the window manager's side borders and
// the window's last column of pixels off it. A screen with room to spare keeps the first size.
TEST(MainWindowOnAScreen, TheFirstWindowAndItsFrameFitTheScreen) {
    struct Case {
        const char* screen;
        const char* scale;
        const char* firstSize;  // null: smaller than the first size, to fit
    };
    const Case cases[] = {
        {"1100x800", "1", nullptr},          {"1920x1080", "2", nullptr},
        {"1920x1080", "1.9", nullptr},       {"1920x1080", "1.8", nullptr},
        {"1920x1080", "1", "1100x620"},      {"2560x1440", "2", "1100x620"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " at " + c.scale);
        test::OwnXServer server((std::string(c.screen) + "x24").c_str());
        ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
        std::string environment = "QT_QPA_PLATFORM=xcb DISPLAY=" + server.display() +
                                  " QT_SCALE_FACTOR=" + c.scale +
                                  " WOVANU_TEST_SCREEN=" + c.screen;
        if (c.firstSize) environment += std::string(" WOVANU_TEST_FIRST_SIZE=") + c.firstSize;
        const auto run = test::runThisProgramAgain(
            "MainWindowOnAScreen.DISABLED_TheFirstWindowAndItsFrameFitTheScreen", environment);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    }
}

// With a file where the data folder belongs nothing can record that the help was shown: it
// must not open by itself, or it would open at every start.
TEST(MainWindow, WhereNothingCanBeStoredTheHelpDoesNotOpenByItself) {
    const auto folder = Folders::dataHome() / "com.wovanu.typing";
    std::ofstream(folder) << "not a folder\n";
    RunningApplication app(true);
    bool modal = false;
    QTimer::singleShot(0, [&] {
        modal = Application::shared().isRunningModal();
        Application::shared().stopModal();
    });
    app.loop.advance(0.5);
    QCoreApplication::processEvents();
    EXPECT_FALSE(modal);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder));
}

TEST(MainWindow, EveryResizeStepIsAnnounced) {
    RunningApplication app;
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        "WVWindowControllerWindowDidResize", nullptr, [&](const Notification& n) {
            EXPECT_EQ(n.sender, nullptr);
            ++posts;
        });
    app.window().setContentSize(Size{1200, 700});
    QCoreApplication::processEvents();
    app.window().setContentSize(Size{1300, 760});
    QCoreApplication::processEvents();
    EXPECT_EQ(posts, 2);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(MainWindow, TheKeyboardFollowsTheWindowOnceTheLiveResizeEnds) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    const double menuBar = app.window().frame().height() - screen.view()->frame().height();
    app.window().setContentSize(Size{1650, 930 + menuBar});
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen.keyboardSnapshot->isHidden());  // a still picture while resizing
    EXPECT_EQ(screen.keyboard->alphaValue(), 0.0);
    app.loop.advance(0.5);
    EXPECT_TRUE(screen.keyboardSnapshot->isHidden());
    EXPECT_EQ(screen.keyboard->alphaValue(), 1.0);
    EXPECT_EQ(screen.keyboard->frame().size, (Size{1170, 401}));
    EXPECT_EQ(screen.fingersView->frame(), screen.keyboard->frame());
}

TEST(MainWindow, TheKeyboardStartsWhereEveryLaterLayoutPutsIt) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.loop.advance(0.5);
    const Rect atLaunch = screen.keyboard->frame();
    EXPECT_EQ(screen.fingersView->frame(), atLaunch);
    EXPECT_TRUE(screen.keyboardSnapshot->isHidden());
    const Size size = app.window().frame().size;
    app.window().setContentSize(Size{size.width + 200, size.height + 100});
    QCoreApplication::processEvents();
    app.loop.advance(0.5);
    app.window().setContentSize(size);
    QCoreApplication::processEvents();
    app.loop.advance(0.5);
    EXPECT_EQ(screen.keyboard->frame(), atLaunch);
    EXPECT_EQ(screen.fingersView->frame(), atLaunch);
}

// ---- The screen's observers over hiding and showing

class CountingScreen : public WVMainViewController {
  public:
    void resizeUI() override {
        ++resizes;
        WVMainViewController::resizeUI();
    }
    void layoutIndicators() override {
        ++layouts;
        WVMainViewController::layoutIndicators();
    }
    QImage snapshotKeyboard() override {
        ++snapshots;
        return WVMainViewController::snapshotKeyboard();
    }
    int resizes = 0, layouts = 0, snapshots = 0;
};

TEST(ScreenObservers, ShowingTheScreenAgainRegistersEachObserverOnce) {
    test::application();
    ManualRunLoop loop;
    UserDefaults::standard().setObject("helpOnFirstLaunchShown", plist::Value(true));
    Window window(Rect(0, 0, 1100, 620));
    auto screen = std::make_shared<CountingScreen>();
    window.setContentViewController(screen);
    screen->viewWillAppear();
    screen->viewDidDisappear();
    screen->viewWillAppear();
    screen->viewDidDisappear();
    screen->viewWillAppear();

    auto& center = NotificationCenter::defaultCenter();
    screen->resizes = screen->layouts = screen->snapshots = 0;
    center.post(kWindowDidResizeNotification, &window);
    center.post("WVWindowControllerWindowDidResize");
    center.post(kWindowWillStartLiveResizeNotification, &window);
    EXPECT_EQ(screen->resizes, 1);
    EXPECT_EQ(screen->layouts, 1);
    EXPECT_EQ(screen->snapshots, 1);

    // ... and the keyboard still rescales at the end of a live resize.
    window.setContentSize(Size{1650, 930});
    center.post(kWindowDidEndLiveResizeNotification, &window);
    EXPECT_EQ(screen->keyboard->frame().width(), std::ceil(780 * uiScaleFactor()));
    EXPECT_EQ(screen->keyboard->alphaValue(), 1.0);

    screen->viewDidDisappear();
    screen->resizes = screen->layouts = screen->snapshots = 0;
    center.post(kWindowDidResizeNotification, &window);
    center.post("WVWindowControllerWindowDidResize");
    center.post(kWindowWillStartLiveResizeNotification, &window);
    EXPECT_EQ(screen->resizes + screen->layouts + screen->snapshots, 0);
}

// Under a menu bar the screen has less height than its reference size. Made at the size the
// window gives it, it is laid out (and its line's font fitted) once on entering the window.
TEST(ScreenObservers, TheScreenIsMadeAtItsWindowsContentSizeAndLaidOutOnce) {
    test::application();
    ManualRunLoop loop;
    UserDefaults::standard().setObject("helpOnFirstLaunchShown", plist::Value(true));
    WVWindowController windowController(std::make_unique<WVMainWindow>());
    Window& window = *windowController.window();
    Menu menu;
    auto top = std::make_shared<MenuItem>("File");
    top->setSubmenu(std::make_shared<Menu>("File"));
    menu.addItem(top);
    window.setMenu(&menu);
    const Size content = window.contentLayoutSize();
    ASSERT_LT(content.height, window.frame().height()) << "the menu bar takes its height";

    auto screen = std::make_shared<CountingScreen>();
    screen->windowController_ = &windowController;
    window.setContentViewController(screen);
    EXPECT_EQ(screen->view()->frame().size, content);
    EXPECT_EQ(screen->layouts, 1);
}

}  // namespace
}  // namespace wv
