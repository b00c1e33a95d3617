// The application left alone: on the manual clock, with every paint counted, the window may
// only redraw what moves (the pulse of the next key) and must not wake up for anything else.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "app/WVFingersView.h"
#include "app/WVKeyboardButton.h"
#include "app/WVKeyboardView.h"
#include "app/tests/RunningApplication.h"
#include "platform/ui/Animation.h"
#include "platform/ui/AnimationDriver.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Layer.h"

namespace wv {
namespace {

using test::RunningApplication;

// Counts the paint events of every widget, and where they painted in window coordinates.
class PaintCounter : public QObject {
  public:
    PaintCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    int paints = 0;
    QRegion painted;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region().translated(
                widget->mapTo(widget->window(), QPoint(0, 0)));
        }
        return false;
    }
};

struct Sitting {
    size_t wakeUps = 0;  // blocks of the main queue: timer beats, animation frames, delayed work
    std::uint64_t frames = 0;
    int paints = 0;
    QRegion painted;
};

// Lets `seconds` pass on the manual clock in steps of a sixtieth of a second (or `perSecond`),
// painting after each step whatever was asked for, as the event loop would.
Sitting sit(RunningApplication& app, double seconds, int perSecond = 60) {
    PaintCounter counter;
    Sitting result;
    const std::uint64_t frames = AnimationDriver::shared().frames();
    for (int step = 0; step < int(seconds * perSecond); ++step) {
        result.wakeUps += app.loop.advance(1.0 / perSecond);
        QCoreApplication::processEvents();
    }
    result.frames = AnimationDriver::shared().frames() - frames;
    result.paints = counter.paints;
    result.painted = counter.painted;
    return result;
}

QRect windowRectOf(QWidget* widget) {
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

TEST(ApplicationIdle, WithNothingMovingTheWindowNeitherWakesNorPaintsForHalfAMinute) {
    RunningApplication app;
    app.hub().config().setKeyHintsOn(false);  // no pulsing next key
    sit(app, 2.0);                            // what the change itself started settles

    const Sitting idle = sit(app, 30.0);
    EXPECT_EQ(idle.wakeUps, 0u);
    EXPECT_EQ(idle.frames, 0u);
    EXPECT_EQ(idle.paints, 0);
    EXPECT_FALSE(AnimationDriver::shared().isRunning());
}

// Records the pulse's opacity each time the key is painted.
class PulseSteps : public QObject {
  public:
    explicit PulseSteps(WVKeyboardButton* key) : key_(key) { key->installEventFilter(this); }
    ~PulseSteps() override { key_->removeEventFilter(this); }
    std::vector<double> opacities;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            opacities.push_back(key_->animationLayer->presentationOpacity());
        return false;
    }

  private:
    WVKeyboardButton* key_;
};

// The pulse (0.7 to 0.2 and back, 0.75 s each way, eased) takes even steps of its opacity, each
// one just visible: six a pass, about eight frames a second, and more of them where it changes
// fast. Every turn is drawn.
TEST(ApplicationIdle, ThePulsingNextKeyRedrawsOnlyItselfInStepsOfEvenSize) {
    RunningApplication app;
    sit(app, 1.0);
    WVKeyboardButton* key = app.screen().keyboard->highlightedKey;
    ASSERT_NE(key, nullptr);
    const QRect keyRect = windowRectOf(key);

    // Painted within a millisecond or two of each frame, as the event loop paints.
    PulseSteps steps(key);
    const Sitting idle = sit(app, 30.0, 600);
    EXPECT_GE(idle.frames, 7u * 30) << "the pulse keeps moving";
    EXPECT_LE(idle.frames, 9u * 30) << "no more frames than its steps need";
    EXPECT_EQ(idle.wakeUps, idle.frames) << "nothing but the pulse wakes up: no speed timer";
    EXPECT_GT(idle.paints, 0);
    EXPECT_TRUE(idle.painted.subtracted(keyRect).isEmpty())
        << "painted outside the key: " << idle.painted.boundingRect().width() << " x "
        << idle.painted.boundingRect().height();

    ASSERT_GE(steps.opacities.size(), 2u);
    const double visibleStep = Animation::kVisibleStep;
    double largest = 0;
    for (size_t i = 1; i < steps.opacities.size(); ++i)
        largest = std::max(largest, std::fabs(steps.opacities[i] - steps.opacities[i - 1]));
    EXPECT_LE(largest, visibleStep * 1.05);
    EXPECT_GE(largest, visibleStep * 0.8) << "the steps are as large as they may be";
    const auto [low, high] = std::minmax_element(steps.opacities.begin(), steps.opacities.end());
    EXPECT_LT(*low, 0.21) << "the turns are drawn";
    EXPECT_GT(*high, 0.69);

    // What the screen shows stays within a step of the curve at every moment between frames.
    double furthest = 0;
    for (int step = 0; step < 3 * 600; ++step) {
        sit(app, 1.0 / 600, 600);
        furthest = std::max(
            furthest, std::fabs(steps.opacities.back() - key->animationLayer->presentationOpacity()));
    }
    EXPECT_LE(furthest, visibleStep * 1.05);
}

TEST(ApplicationIdle, AHiddenWindowDoesNotAnimateAndTheShownOneGoesOn) {
    RunningApplication app;
    sit(app, 1.0);
    app.window().widget()->hide();
    sit(app, 0.5);

    const Sitting hidden = sit(app, 30.0);
    EXPECT_EQ(hidden.wakeUps, 0u);
    EXPECT_EQ(hidden.paints, 0);

    app.window().widget()->show();
    const Sitting shown = sit(app, 2.0);
    EXPECT_GE(shown.frames, 12u) << "the pulse comes back with the window";
}

TEST(ApplicationIdle, TheSpeedTimerBeatsOnlyWhileALineIsTyped) {
    RunningApplication app;
    app.hub().config().setKeyHintsOn(false);
    sit(app, 1.0);
    ASSERT_TRUE(app.typeExpected());
    const Sitting typing = sit(app, 10.0);
    EXPECT_GE(typing.wakeUps, 19u) << "twice a second after the first key";
    EXPECT_LE(typing.wakeUps, 21u);

    while (!app.hub().textLine().isComplete()) ASSERT_TRUE(app.typeExpected());
    sit(app, 5.0);  // the tips and the Return pulse after a line move; let them start
    app.hub().config().setKeyHintsOn(false);
    app.screen().keyboard->clearHighlight();
    sit(app, 5.0);
    const Sitting finished = sit(app, 30.0);
    EXPECT_EQ(finished.wakeUps, finished.frames) << "no speed timer after the last key";
}

// Counts the paint events each widget gets.
class PaintsByWidget : public QObject {
  public:
    PaintsByWidget() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintsByWidget() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::map<QObject*, int> paints;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) ++paints[object];
        return false;
    }
};

// A frame of the pulse draws the key and nothing under it (the screen's backdrop, the
// keyboard): one paint event a frame. (Hands lying over the key would be drawn with it.)
TEST(ApplicationIdle, EachPulseFrameIsOnePaintOfTheKeyAlone) {
    RunningApplication app;
    app.hub().config().setHandsOn(false);
    sit(app, 1.0);
    WVKeyboardButton* key = app.screen().keyboard->highlightedKey;
    ASSERT_NE(key, nullptr);

    PaintsByWidget counted;
    const Sitting idle = sit(app, 5.0);
    ASSERT_GE(idle.frames, 7u * 4);
    EXPECT_EQ(counted.paints.size(), 1u) << "widgets drawn for the pulse";
    EXPECT_LE(counted.paints[key], int(idle.frames));
    EXPECT_GE(counted.paints[key], int(idle.frames) - 1);
}

// A frame paints the key before it returns to the event loop. Asking for the paint instead
// posts an event, and the idle loop wakes a second time in every frame to deliver it.
TEST(ApplicationIdle, APulseFrameIsPaintedByTheFrameItself) {
    RunningApplication app;
    app.hub().config().setHandsOn(false);
    sit(app, 1.0);
    WVKeyboardButton* key = app.screen().keyboard->highlightedKey;
    ASSERT_NE(key, nullptr);

    PaintsByWidget counted;
    std::uint64_t frames = 0;
    for (int step = 0; step < 5 * 60; ++step) {  // the clock moves; the event loop never turns
        const std::uint64_t before = AnimationDriver::shared().frames();
        app.loop.advance(1.0 / 60);
        frames += AnimationDriver::shared().frames() - before;
    }
    ASSERT_GE(frames, 7u * 4);
    EXPECT_EQ(counted.paints[key], int(frames));
}

// Under the hands, a frame of the pulse draws the key, the hands' view over it and those of
// the hand's pictures that have pixels over the key: each finger has a picture of the whole
// hand's size, and the other fingers' pictures, clear there, are not drawn for it.
TEST(ApplicationIdle, APulseUnderTheHandsDrawsOnlyThePicturesOverTheKey) {
    RunningApplication app;
    ASSERT_TRUE(app.hub().config().handsOn());
    sit(app, 1.0);
    WVMainViewController& screen = app.screen();
    const KeyMapBase& keys = app.language().keys();
    const std::optional<int> code = keys.keyCodeForSymbol("a");
    ASSERT_TRUE(code);
    screen.highlightNextKey(std::string("a"));
    screen.fingersView->showFingers(keys.fingerForKeyCode(*code));
    sit(app, 1.0);
    WVKeyboardButton* key = screen.keyboard->highlightedKey;
    ASSERT_NE(key, nullptr);
    const QRect keyRect = windowRectOf(key);

    PaintsByWidget counted;
    const Sitting idle = sit(app, 5.0);
    ASSERT_GE(idle.frames, 7u * 4);
    EXPECT_GE(counted.paints[key], int(idle.frames) - 1);
    int pictures = 0;
    for (const auto& [object, paints] : counted.paints) {
        if (object == key || object == screen.fingersView) continue;
        auto* picture = dynamic_cast<ImageView*>(static_cast<QWidget*>(object));
        ASSERT_NE(picture, nullptr) << "drawn for the pulse: "
                                    << static_cast<QWidget*>(object)->metaObject()->className();
        ASSERT_EQ(picture->parentWidget(), screen.fingersView);
        const Rect r = picture->drawnRect();
        const double top = picture->isFlipped() ? r.y() : picture->frame().height() - r.maxY();
        const QRect drawn = QRect(int(std::floor(r.x())), int(std::floor(top)),
                                  int(std::ceil(r.width())), int(std::ceil(r.height())))
                                .translated(windowRectOf(picture).topLeft());
        EXPECT_TRUE(drawn.intersects(keyRect))
            << "a picture with no pixels over the key drawn " << paints << " times";
        ++pictures;
    }
    EXPECT_GE(pictures, 1) << "the key lies under the hand";
}

}  // namespace
}  // namespace wv
