// The help window's pages, slides, videos and close on a manual clock, with a scripted video
// back end standing in for the decoder.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Analytics.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/RecordingAnalyticsSdk.h"
#include "engine/Model.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyEvent.h"
#include "platform/ui/Window.h"
#include "platform/ui/tests/OwnXServer.h"
#include "platform/ui/tests/PaintedPicture.h"
#include "platform/ui/tests/XWindowOnTheServer.h"
#include "screens/help/WVHelpController.h"
#include "screens/help/WVHelpWindowController.h"
#include "screens/help/tests/HelpTestSupport.h"
#include "storage/Local.h"
#include "storage/LocalizedWindows.h"

namespace wv::screens {
namespace {

using Screen = WVHelpController::screenId;

class HelpControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::application();
        opened_ = test::ScriptedVideoBackend::install();
        Analytics::setSdk(sdk_);
        // Made before the help: the table's first use re-localises every window once.
        Local::shared().valueForKey("helpNext");
        model();
    }
    void TearDown() override { VideoBackend::setLoader(&VideoBackend::loadModule); }

    // Opens the help as the presenter does, without the modal run.
    void present() {
        window_ = help_.window();
        help_.windowWillShow();
        window_->makeKeyAndOrderFront();
    }
    WVHelpController& controller() { return help_.helpController(); }
    std::vector<std::string> openedNames() const {
        std::vector<std::string> names;
        for (const auto& open : *opened_) names.push_back(open.file.filename().string());
        return names;
    }
    // The latest stream delivers a picture at `reached` milliseconds of its 8 s (near its end:
    // a whole play) and reaches its end; the end notice follows on the next turn of the main
    // queue.
    void playThrough(bool withFrame = true, int64_t reached = 7900) {
        auto& stream = *opened_->back().stream;
        stream.position_ = reached;
        if (withFrame) stream.events.frame(QImage(8, 8, QImage::Format_RGB32));
        stream.events.ended();
        loop_.runUntilIdle();
    }
    static bool shown(View* page) { return !page->isHidden() && page->alphaValue() == 1.0; }
    static bool hidden(View* page) { return page->isHidden() && page->alphaValue() == 0.0; }

    // The offscreen platform's one screen is narrower than the help as it is made.
    test::ScreenRoom room_{test::kRoomForTheHelp};
    ManualRunLoop loop_;
    test::VideoBundle bundle_{{1, 2, 3}};
    std::shared_ptr<std::vector<test::ScriptedVideoBackend::Opened>> opened_;
    std::shared_ptr<test::RecordingAnalyticsSdk> sdk_ =
        std::make_shared<test::RecordingAnalyticsSdk>();
    WVHelpWindowController help_;
    Window* window_ = nullptr;
};

TEST_F(HelpControllerTest, BeforeItsFirstShowingEveryPageIsTransparentAndTheSubscribePageCurrent) {
    help_.window();
    WVHelpController& c = controller();
    EXPECT_EQ(c.currentScreen(), Screen::subscribe);
    for (View* page : {c.startView, c.firstView, c.secondView, c.thirdView, c.subscribeView}) {
        EXPECT_EQ(page->alphaValue(), 0.0);
        EXPECT_TRUE(page->wantsLayer());
    }
    EXPECT_TRUE(opened_->empty());
}

TEST_F(HelpControllerTest, TheFirstShowingShowsPageOneWithItsVideoAndSendsTheHelpEvent) {
    present();
    WVHelpController& c = controller();
    EXPECT_EQ(c.currentScreen(), Screen::first);
    EXPECT_EQ(c.currentView(), c.firstView);
    EXPECT_TRUE(shown(c.firstView));
    EXPECT_TRUE(hidden(c.subscribeView));
    EXPECT_FALSE(c.helpNext->isHidden());
    EXPECT_EQ(openedNames(), std::vector<std::string>{"WV video 1.mov"});
    EXPECT_EQ(c.playerView->player(), c.player());
    EXPECT_TRUE(shown(c.playerView));
    EXPECT_EQ(c.view()->subviews().back(), c.closeButton) << "the buttons stay on top";
    EXPECT_EQ(c.helpTitle1->stringValue(), Local::shared().valueForKey("helpTitle1"));
    EXPECT_EQ(c.helpPage1of3->stringValue(), Local::shared().valueForKey("helpPage1of3"));

    ASSERT_EQ(sdk_->list().size(), 1u);
    const auto& event = sdk_->list()[0];
    EXPECT_EQ(event.name, "Help");
    EXPECT_EQ(event.contentType, std::nullopt);
    EXPECT_EQ(event.contentId, std::nullopt);
    EXPECT_EQ(event.attributes,
              (EventAttributes{{"lang", std::string(languageName(model().config().language()))},
                               {"firstLaunch", model().firstLaunch() ? "true" : "false"}}));
}

TEST_F(HelpControllerTest, NextSlidesEachPageInFromTheRightOverHalfASecond) {
    present();
    WVHelpController& c = controller();
    const struct {
        View* from;
        View* to;
        Screen screen;
        const char* video;
    } steps[] = {{c.firstView, c.secondView, Screen::second, "WV video 2.mov"},
                 {c.secondView, c.thirdView, Screen::third, "WV video 3.mov"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.video);
        c.nextButtonClicked();
        EXPECT_EQ(c.currentScreen(), step.screen);
        EXPECT_EQ(c.fromView, step.from);
        EXPECT_EQ(c.toView, step.to);
        EXPECT_EQ(opened_->back().file.filename(), step.video) << "the video starts at once";
        EXPECT_FALSE(*(*opened_)[opened_->size() - 2].alive) << "the previous video stopped";
        EXPECT_EQ(step.to->presentationFrame().x(), 1100);
        EXPECT_EQ(step.from->presentationFrame().x(), 0);

        loop_.advance(0.25);
        const double incoming = step.to->presentationFrame().x();
        const double outgoing = step.from->presentationFrame().x();
        EXPECT_GT(incoming, 0);
        EXPECT_LT(incoming, 1100);
        EXPECT_NEAR(outgoing, incoming - 1100, 1e-6) << "both pages move together";

        loop_.advance(0.26);
        EXPECT_EQ(step.to->frame().x(), 0);
        EXPECT_EQ(step.to->presentationFrame().x(), 0);
        EXPECT_TRUE(hidden(step.from));
        loop_.advance(0.3);
        EXPECT_EQ(step.from->presentationFrame().x(), 0) << "back in place for its next turn";
        EXPECT_EQ(step.to->frame().size, step.from->frame().size);
    }
}

TEST_F(HelpControllerTest, NextOnTheLastPageClosesOnceWithoutASlideOrAVideo) {
    int hides = 0;
    Screen pageAtHide = Screen::subscribe;
    help_.onHide = [&] {
        ++hides;
        pageAtHide = controller().currentScreen();
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        present();
        WVHelpController& c = controller();
        c.nextButtonClicked();
        c.nextButtonClicked();
        loop_.advance(1.0);
        const size_t opens = opened_->size();
        c.nextButtonClicked();
        EXPECT_EQ(hides, round + 1) << "onHide once per close";
        EXPECT_EQ(pageAtHide, Screen::first);
        EXPECT_FALSE(window_->isVisible());
        EXPECT_EQ(c.currentScreen(), Screen::start);
        EXPECT_EQ(opened_->size(), opens) << "no video starts in a closed window";
        EXPECT_EQ(c.player(), nullptr);
        EXPECT_FALSE(*opened_->back().alive);
        EXPECT_FALSE(c.startView->hasRunningAnimations()) << "nothing slides";
        EXPECT_TRUE(hidden(c.thirdView));
        EXPECT_TRUE(shown(c.startView));
    }
    EXPECT_EQ(openedNames(),
              (std::vector<std::string>{"WV video 1.mov", "WV video 2.mov", "WV video 3.mov",
                                        "WV video 1.mov", "WV video 2.mov", "WV video 3.mov"}))
        << "each showing begins again on page 1";
}

TEST_F(HelpControllerTest, ReturnTurnsThePageAndEscapeClosesFromAnyPage) {
    int hides = 0;
    help_.onHide = [&] { ++hides; };
    present();
    KeyEvent key;
    key.type = KeyEvent::Type::KeyDown;
    key.window = window_;
    key.keyCode = 36;
    EXPECT_EQ(Application::shared().dispatchToMonitors(key), std::nullopt);
    EXPECT_EQ(controller().currentScreen(), Screen::second);
    key.keyCode = 53;
    EXPECT_EQ(Application::shared().dispatchToMonitors(key), std::nullopt);
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(controller().currentScreen(), Screen::start);
    key.keyCode = 0;  // other keys pass
    present();
    EXPECT_TRUE(Application::shared().dispatchToMonitors(key).has_value());
    Window other;
    key.keyCode = 36;
    key.window = &other;
    EXPECT_TRUE(Application::shared().dispatchToMonitors(key).has_value())
        << "keys of other windows are not the help's";
    EXPECT_EQ(controller().currentScreen(), Screen::first);
}

// Where the window paints a text field of a page, by the field's frame: the pages fill the
// content view, so a page's coordinates are the content view's.
QRect placeOnPage(const TextField& field, const QImage& picture) {
    const Rect f = field.frame();
    const double scale = picture.devicePixelRatio();
    const double top = picture.height() / scale - f.maxY();
    return QRect(int(f.x() * scale), int(top * scale), int(f.width() * scale),
                 int(f.height() * scale));
}

// Text on the dark backdrop: pixels far brighter than any of the backdrop's.
int brightPixels(const QImage& image) {
    int bright = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) bright += qGray(image.pixel(x, y)) > 100;
    return bright;
}

// Page 1 is painted with its title, description and "1 of 3" whenever the help opens, also
// after earlier showings turned pages (the pages that slid out went back to their place while
// hidden) and were closed with Escape.
TEST_F(HelpControllerTest, OpenedAgainAfterTurningPagesItPaintsPageOnesTexts) {
    for (int turns : {1, 2}) {
        SCOPED_TRACE(std::to_string(turns) + " pages turned");
        present();
        WVHelpController& c = controller();
        const QImage first = test::paintedPicture(*c.view());
        ASSERT_FALSE(first.isNull());
        for (int i = 0; i < turns; ++i) {
            c.nextButtonClicked();
            loop_.advance(1.0);
        }
        KeyEvent escape;
        escape.type = KeyEvent::Type::KeyDown;
        escape.window = window_;
        escape.keyCode = 53;
        Application::shared().dispatchToMonitors(escape);
        ASSERT_FALSE(window_->isVisible());
        loop_.advance(1.0);

        present();
        const QImage again = test::paintedPicture(*c.view());
        for (const TextField* field : {c.helpTitle1, c.helpDesc1, c.helpPage1of3}) {
            SCOPED_TRACE(field->stringValue());
            const QRect area = placeOnPage(*field, first);
            EXPECT_GT(brightPixels(first.copy(area)), 20) << "the text shows at first";
            EXPECT_TRUE(again.copy(area) == first.copy(area)) << "painted as at the first showing";
        }
    }
}

// Closed while a page slides out and opened again before the slide would have ended, the help
// showed page 1 where the slide had left it: off the window (only the video and the buttons),
// or shifted left and cut, for that whole showing.
TEST_F(HelpControllerTest, ClosedDuringASlideAndOpenedAtOnceItShowsPageOneWholeInItsPlace) {
    const struct {
        const char* name;
        int returns;    // Return presses 0.05 s apart (a third one on page 3 closes)
        bool escape;    // then Escape 0.05 s later
        double reopen;  // seconds after the close
    } cases[] = {{"Return, Escape", 1, true, 0.1},
                 {"Return three times", 3, false, 0.1},
                 {"Return, Escape, reopened as the slide ends", 1, true, 0.42},
                 {"Return twice, Escape", 2, true, 0.02}};
    KeyEvent key;
    key.type = KeyEvent::Type::KeyDown;
    present();
    WVHelpController& c = controller();
    loop_.advance(1.0);
    const QImage first = test::paintedPicture(*c.view());
    ASSERT_FALSE(first.isNull());
    help_.hide();
    for (const auto& step : cases) {
        SCOPED_TRACE(step.name);
        present();
        loop_.advance(0.8);
        key.window = window_;
        for (int i = 0; i < step.returns; ++i) {
            if (i > 0) loop_.advance(0.05);
            key.keyCode = 36;
            Application::shared().dispatchToMonitors(key);
        }
        if (step.escape) {
            loop_.advance(0.05);
            key.keyCode = 53;
            Application::shared().dispatchToMonitors(key);
        }
        ASSERT_FALSE(window_->isVisible());
        loop_.advance(step.reopen);
        present();
        for (const double wait : {0.0, 0.3, 1.0}) {
            loop_.advance(wait);
            SCOPED_TRACE("after " + std::to_string(wait) + " s");
            EXPECT_TRUE(shown(c.firstView));
            EXPECT_EQ(c.firstView->frame().origin.x, 0);
            EXPECT_EQ(c.firstView->presentationFrame().origin.x, 0);
            EXPECT_EQ(c.firstView->geometry().x(), 0) << "where Qt holds it";
            for (View* page : {c.secondView, c.thirdView}) EXPECT_FALSE(shown(page));
            const QImage again = test::paintedPicture(*c.view());
            for (const TextField* field : {c.helpTitle1, c.helpDesc1, c.helpPage1of3}) {
                SCOPED_TRACE(field->stringValue());
                const QRect area = placeOnPage(*field, first);
                EXPECT_TRUE(again.copy(area) == first.copy(area))
                    << "painted as at the first showing";
            }
        }
        help_.hide();
    }
}

TEST_F(HelpControllerTest, AMissingVideoHidesThePlayerForItsPageOnly) {
    std::filesystem::remove(bundle_.videoPath(2));
    present();
    WVHelpController& c = controller();
    c.nextButtonClicked();
    EXPECT_TRUE(hidden(c.playerView));
    EXPECT_EQ(c.player(), nullptr);
    EXPECT_TRUE(shown(c.secondView));
    EXPECT_FALSE(c.helpNext->isHidden());
    c.nextButtonClicked();
    EXPECT_TRUE(shown(c.playerView));
    EXPECT_EQ(openedNames(), (std::vector<std::string>{"WV video 1.mov", "WV video 3.mov"}));
}

// The controller's own operations, as a subclass sees them.
struct OpenController : WVHelpController {
    using WVHelpController::playVideo;
};

TEST_F(HelpControllerTest, PlayingAVideoThatIsNotInTheBundleFailsNamingTheResource) {
    std::filesystem::remove(bundle_.videoPath(3));
    auto c = std::make_shared<OpenController>();
    c->view();
    const auto error = c->playVideo(Screen::third);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, "Can't open video resource WV video 3");
    EXPECT_EQ(error->code, 1);
    EXPECT_TRUE(error->userInfo.empty());
    EXPECT_EQ(c->player(), nullptr);
    EXPECT_FALSE(c->playVideo(Screen::first).has_value());
    EXPECT_EQ(openedNames(), std::vector<std::string>{"WV video 1.mov"});
}

TEST_F(HelpControllerTest, AVideoWithPicturesLoopsAndOneWithoutOrCutShortIsNotRestarted) {
    present();
    WVHelpController& c = controller();
    for (int pass = 1; pass <= 3; ++pass) playThrough();
    EXPECT_EQ(c.restarts(), 3);
    EXPECT_EQ(opened_->size(), 4u) << "each pass plays the file afresh";
    EXPECT_EQ(opened_->back().file.filename(), "WV video 1.mov");
    EXPECT_TRUE(opened_->back().stream->playing);
    EXPECT_TRUE(shown(c.playerView));

    enum class Bad { NoPicture, Fails, CutShort };
    const struct {
        const char* name;
        Bad bad;
        const char* said;  // what the log line says besides the file
    } cases[] = {{"ends without a picture", Bad::NoPicture, "it shows no picture"},
                 {"fails", Bad::Fails, "cannot play"},
                 // A damaged copy: a picture at 1 s of the 8 s it says it lasts, then its end.
                 {"is cut short", Bad::CutShort, "it ends at 1.0 s of its 8.0 s"}};
    // The log line's seconds read the same in a session that writes numbers with a comma.
    test::inEitherNumberNotation([&] {
        for (const auto& bad : cases) {
            SCOPED_TRACE(bad.name);
            // Next on the last page closes the help; the next showing begins on page 1.
            const bool onLastPage = c.currentScreen() == Screen::third;
            c.nextButtonClicked();
            if (onLastPage) present();
            const std::string file = opened_->back().file.string();
            const int restartsBefore = c.restarts();
            const size_t opens = opened_->size();
            LogCapture log;
            switch (bad.bad) {
                case Bad::Fails:
                    opened_->back().stream->events.failed("cannot play " + file);
                    break;
                case Bad::NoPicture:
                    playThrough(false);
                    break;
                case Bad::CutShort:
                    playThrough(true, 1000);
                    break;
            }
            loop_.runUntilIdle();
            EXPECT_EQ(c.restarts(), restartsBefore);
            EXPECT_EQ(opened_->size(), opens);
            // The last picture of a file cut short stays; the others have none to show.
            if (bad.bad == Bad::CutShort)
                EXPECT_TRUE(shown(c.playerView));
            else
                EXPECT_TRUE(hidden(c.playerView));
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_NE(log.lines()[0].find(file), std::string::npos) << log.lines()[0];
            EXPECT_NE(log.lines()[0].find(bad.said), std::string::npos) << log.lines()[0];
            loop_.advance(1.0);
        }
    });
}

TEST_F(HelpControllerTest, ReLocalisingRestartsTheVideoAndReachesTheHelpOpenOrClosed) {
    present();
    WVHelpController& c = controller();
    c.nextButtonClicked();
    const size_t opensBefore = opened_->size();
    Local& local = Local::shared();
    local.setInterfaceLanguage("ru");
    Local::refreshLocalizedWindows();
    EXPECT_EQ(c.helpTitle2->stringValue(), local.valueForKey("helpTitle2"));
    EXPECT_EQ(c.helpNext->attributedTitle().string(), local.valueForKey("helpNext"));
    EXPECT_EQ(opened_->size(), opensBefore + 1) << "a new player";
    EXPECT_FALSE(*(*opened_)[opensBefore - 1].alive) << "the old one stopped";
    EXPECT_EQ(openedNames().back(), "WV video 2.mov");
    EXPECT_EQ(opened_->back().stream->position(), 0) << "from the beginning";

    help_.hide();
    const size_t opens = opened_->size();
    local.setInterfaceLanguage("de");
    Local::refreshLocalizedWindows();
    EXPECT_EQ(opened_->size(), opens) << "no video in a closed window";
    present();
    EXPECT_EQ(c.helpTitle1->stringValue(), local.valueForKey("helpTitle1"));
    local.setInterfaceLanguage("en");
}

// Every control and text of the help's pages, and the video's place.
std::vector<Control*> controlsOf(WVHelpController& c) {
    return {c.closeButton,        c.helpNext,           c.helpPage1of3,      c.helpPage2of3,
            c.helpPage3of3,       c.helpTitle0,         c.helpDesc0,         c.helpTitle1,
            c.helpDesc1,          c.helpTitle2,         c.helpDesc2,         c.helpTitle3,
            c.helpDesc3,          c.helpStayTouchTitle, c.helpStayTouchDesc, c.helpEmail,
            c.subscribeTextField, c.helpSubscribe,      c.helpToStudy};
}

// Where `view` lies in its window's content, in points.
Rect inWindow(const View& view) { return view.convertRectToView(view.bounds(), nullptr); }

// On a screen that leaves less room than the help and its title bar take (a 1920x1080 screen at
// twice the scale, 960x540 points; 1280x720 below a panel), the help opened as large as it is
// made, its page texts, Next and close button below the screen's edge, where a window that can
// be neither resized nor moved gave no way to them. It is laid out smaller, the same picture
// in proportion; where there is room, as it is made. The window manager's side borders take
// room too: a screen just as wide as the help has no room for it as it is made.
TEST_F(HelpControllerTest, TheHelpFitsTheRoomOnItsScreenInProportion) {
    const double titleBar = Window::kTitleBarAllowance;
    const double sides = Window::kSideBordersAllowance;
    const struct {
        const char* name;
        std::optional<Size> room;  // none: the screen's own
    } cases[] = {
        {"1920x1080 at twice the scale", Size{960, 540}},
        {"1280x720 below a panel", Size{1280, 690}},
        {"narrower than the help", Size{800, 1000}},
        {"the offscreen platform's screen", std::nullopt},
        {"room to spare", test::kRoomForTheHelp},
        {"just room", Size{880 + sides, 700 + titleBar}},
        {"as wide as the help", Size{880, 1000}},
        {"as wide as the help and as high as it with its title bar", Size{880, 700 + titleBar}}};
    // The help as it is made, on the fixture's large screen.
    help_.window();
    std::vector<Rect> madeFrames;
    std::vector<double> madeFonts;
    for (Control* control : controlsOf(controller())) {
        madeFrames.push_back(inWindow(*control));
        madeFonts.push_back(control->font().pointSize);
    }
    const Rect madeVideo = inWindow(*controller().playerView);
    for (const auto& step : cases) {
        Window::setAvailableScreenSizeForTesting(step.room);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const Size room = step.room.value_or(Size{double(screen.width()), double(screen.height())});
        SCOPED_TRACE(std::string(step.name) + ", room " + std::to_string(int(room.width)) + "x" +
                     std::to_string(int(room.height)));
        WVHelpWindowController help;
        Window* window = help.window();
        help.windowWillShow();
        window->makeKeyAndOrderFront();
        const QSize shown = window->widget()->size();
        const Size content{double(shown.width()), double(shown.height())};
        if (room.width - sides >= 880 && room.height >= 700 + titleBar) {
            EXPECT_EQ(shown, QSize(880, 700));
        } else {
            EXPECT_LE(content.width + sides, room.width) << "with its side borders";
            EXPECT_LE(content.height + titleBar, room.height) << "with its title bar";
            EXPECT_TRUE(content.width + sides > room.width - 1 ||
                        content.height + titleBar > room.height - 1)
                << "no smaller than the room asks: " << content.width << "x" << content.height;
        }
        EXPECT_EQ(window->contentView()->frame().size, content);
        const double factor = content.width / 880.0;
        EXPECT_NEAR(content.height, 700 * factor, 1.0) << "in proportion";
        const std::vector<Control*> controls = controlsOf(help.helpController());
        for (size_t i = 0; i < controls.size(); ++i) {
            const Rect frame = inWindow(*controls[i]);
            const Rect& made = madeFrames[i];
            SCOPED_TRACE("control " + std::to_string(i));
            EXPECT_GE(frame.minX(), 0);
            EXPECT_GE(frame.minY(), 0) << "below the window's edge";
            EXPECT_LE(frame.maxX(), content.width);
            EXPECT_LE(frame.maxY(), content.height);
            for (const auto& [at, madeAt] : {std::pair{frame.x(), made.x()},
                                             {frame.y(), made.y()},
                                             {frame.width(), made.width()},
                                             {frame.height(), made.height()}})
                EXPECT_NEAR(at, madeAt * factor, 1.0);
            EXPECT_NEAR(controls[i]->font().pointSize, madeFonts[i] * factor, 0.05);
        }
        const Rect video = inWindow(*help.helpController().playerView);
        EXPECT_NEAR(video.y(), madeVideo.y() * factor, 1.0);
        EXPECT_NEAR(video.maxY(), content.height, 1e-9) << "the video reaches the window's top";
        help.hide();
    }
}

// Run by the test below in a process of its own, on an X server of one screen of
// WOVANU_TEST_SCREEN pixels ("880x1000"), at the scale QT_SCALE_FACTOR gives; with
// WOVANU_TEST_AS_MADE set the help keeps the size it is made at, in points.
TEST(HelpOnAScreen, DISABLED_OnAnXServerTheHelpAndItsFrameFitTheScreen) {
    const char* screenSize = std::getenv("WOVANU_TEST_SCREEN");
    ASSERT_TRUE(screenSize);
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(screenSize, "%dx%d", &width, &height), 2);
    test::application();
    test::ScriptedVideoBackend::install();
    WVHelpWindowController help;
    Window* window = help.window();
    window->makeKeyAndOrderFront();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!window->widget()->windowHandle()->isExposed() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(window->widget()->windowHandle()->isExposed());
    const QSize shown = test::XWindowOnTheServer(*window->widget()).size();
    ASSERT_TRUE(shown.isValid());
    // The window manager's frame is in the screen's pixels at any scale: a border of a few
    // pixels beside and below (up to four on the common desktops) and a title bar above.
    constexpr int kBorder = 4, kTitleBar = 30;
    const std::string what = std::to_string(shown.width()) + "x" + std::to_string(shown.height()) +
                             " pixels at a scale of " +
                             std::to_string(window->widget()->devicePixelRatioF());
    EXPECT_LE(shown.width() + 2 * kBorder, width) << what;
    EXPECT_LE(shown.height() + kTitleBar + kBorder, height) << what;
    const QSize points = window->widget()->size();
    EXPECT_NEAR(points.height(), points.width() * 700.0 / 880.0, 1.0) << "in proportion, " << what;
    if (std::getenv("WOVANU_TEST_AS_MADE"))
        EXPECT_EQ(std::to_string(points.width()) + "x" + std::to_string(points.height()), "880x700")
            << what;
    help.hide();
}

// The help on a screen whose width is the limit: 880 pixels at a scale of 1, 1760 at 2 or 1672 at
// 1.9 (880 points), with height to spare, opened as wide as the screen, with the window manager's
// side borders and the help's last column of pixels off it. A screen with room for the borders
// keeps the help as it is made.
TEST(HelpOnAScreen, TheHelpAndItsFrameFitTheScreen) {
    const struct {
        const char* screen;
        const char* scale;
        bool asMade;
    } cases[] = {
        {"880x1000", "1", false}, {"1760x1600", "2", false}, {"1672x1520", "1.9", false},
        {"890x1000", "1", true},  {"1920x1080", "1", true},  {"1780x1600", "2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " at " + c.scale);
        test::OwnXServer server((std::string(c.screen) + "x24").c_str());
        ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
        std::string environment = "QT_QPA_PLATFORM=xcb DISPLAY=" + server.display() +
                                  " QT_SCALE_FACTOR=" + c.scale + " WOVANU_TEST_SCREEN=" + c.screen;
        if (c.asMade) environment += " WOVANU_TEST_AS_MADE=1";
        const auto run = test::runThisProgramAgain(
            "HelpOnAScreen.DISABLED_OnAnXServerTheHelpAndItsFrameFitTheScreen", environment);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace wv::screens
