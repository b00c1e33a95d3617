#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QMainWindow>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "platform/dispatch/ManualRunLoop.h"
#include "platform/ui/AnimationContext.h"
#include "platform/ui/AnimationDriver.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TimingFunction.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/tests/TestApplication.h"

namespace wv {
namespace {

// The ease-in-ease-out curve computed independently: bisection on the Bézier's x.
double easeInEaseOut(double x) {
    auto bez = [](double a, double b, double t) { return 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t; };
    double lo = 0, hi = 1;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (bez(0.42, 0.58, mid) < x ? lo : hi) = mid;
    }
    return bez(0.0, 1.0, (lo + hi) / 2);
}

TEST(TimingFunction, EndsAndSymmetryOfEaseInEaseOut) {
    const auto f = TimingFunction::easeInEaseOut();
    EXPECT_DOUBLE_EQ(f.valueAt(0), 0);
    EXPECT_DOUBLE_EQ(f.valueAt(1), 1);
    EXPECT_NEAR(f.valueAt(0.5), 0.5, 1e-9);
    for (double x : {0.1, 0.25, 0.3, 0.7, 0.9}) {
        EXPECT_NEAR(f.valueAt(x), easeInEaseOut(x), 1e-7) << x;
        EXPECT_NEAR(f.valueAt(x) + f.valueAt(1 - x), 1.0, 1e-7) << x;
    }
    EXPECT_LT(f.valueAt(0.25), 0.25) << "slow start";
    EXPECT_NEAR(TimingFunction::linear().valueAt(0.3), 0.3, 1e-9);
}

// The key pulse: opacity 0.7 -> 0.2 over 0.75 s, ease-in-ease-out, reversing, endless.
Animation pulse() {
    Animation a;
    a.keyPath = "opacity";
    a.from = 0.7;
    a.to = 0.2;
    a.duration = 0.75;
    a.timing = TimingFunction::easeInEaseOut();
    a.autoreverses = true;
    a.repeatCount = FLT_MAX;
    return a;
}

// Walks an animation's frames as the animation driver schedules them, from its start until
// `until`, a frame every `interval` where its pace is steepest.
std::vector<double> frameTimes(const Animation& a, double interval, double until) {
    std::vector<double> times;
    for (double t = a.beginTime; t < until && times.size() < 10000;) {
        t = a.nextFrameTime(t, interval);
        times.push_back(t);
    }
    return times;
}

TEST(Animation, FramesStepEvenlyInValueAndLandOnEveryTurn) {
    const double interval = 1.0 / 20;
    Animation linear = pulse();
    linear.timing = TimingFunction::linear();
    Animation oneFade = pulse();
    oneFade.autoreverses = false;
    oneFade.repeatCount = 0;
    oneFade.duration = 0.6;
    const struct {
        const char* name;
        Animation animation;
        double until;
        std::vector<double> turns;  // times (from the start) that must each get a frame
    } cases[] = {
        {"eased pulse", pulse(), 3.0, {0.75, 1.5, 2.25, 3.0}},
        {"linear pulse", linear, 3.0, {0.75, 1.5, 2.25, 3.0}},
        {"one eased fade", oneFade, 0.6, {0.6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Animation& a = c.animation;
        const std::vector<double> times = frameTimes(a, interval, a.beginTime + c.until);
        // As large as the steepest part's at twenty frames a second, or a visible step.
        const double steepestStep = std::max(a.timing.steepestSlope() * interval / a.duration,
                                             Animation::kVisibleStep / *a.span());
        double previous = *a.progress(a.beginTime), largest = 0;
        for (size_t i = 0; i < times.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(times[i] - times[i - 1], interval - 1e-9) << "never faster";
            }
            const auto fraction = a.progress(times[i] - 1e-9);
            ASSERT_TRUE(fraction.has_value()) << "a frame after the end at " << times[i];
            largest = std::max(largest, std::fabs(*fraction - previous));
            previous = *a.progress(std::min(times[i], a.beginTime + c.until - 1e-9));
        }
        EXPECT_LE(largest, steepestStep + 1e-6);
        for (double turn : c.turns) {
            const bool drawn = std::any_of(times.begin(), times.end(), [&](double t) {
                return std::fabs(t - (a.beginTime + turn)) < 1e-6;
            });
            EXPECT_TRUE(drawn) << "no frame at " << turn;
        }
        // Even steps of the value: as many frames a pass as such steps fit in it, eased or not.
        const double passes = c.until / a.duration;
        EXPECT_NEAR(double(times.size()), passes * std::ceil(1 / steepestStep - 1e-6), 1.0);
        EXPECT_LT(double(times.size()), c.until / interval) << "fewer than twenty a second";
    }
}

// A fade or colour change gets no frame for a change the eye cannot tell from the last: frames
// lie a visible step of the value apart (or land on a turn or the end), however slowly it
// moves; a change fast enough to take larger steps at twenty frames a second keeps them.
TEST(Animation, FramesOfASlowChangeLieAVisibleStepApart) {
    const double interval = 1.0 / 20;
    Animation flash = pulse();  // a wrong key's red fade
    flash.from = 0.6;
    flash.to = 0.0;
    flash.duration = 3.2;
    flash.autoreverses = false;
    flash.repeatCount = 1;
    Animation blueToRed = flash;
    blueToRed.keyPath = "backgroundColor";
    blueToRed.from = Color::rgb255(74, 144, 226);
    blueToRed.to = Color::rgb255(255, 45, 85);
    Animation quickFade = flash;
    quickFade.from = 1.0;
    quickFade.duration = 0.25;
    quickFade.timing = TimingFunction::linear();
    const struct {
        const char* name;
        Animation animation;
        double until;
        double span;      // how far the value moves in one pass
        double smallest;  // the least step between two frames that are not a turn or the end
        double largest;
    } cases[] = {
        {"the key pulse", pulse(), 3.0, 0.5, Animation::kVisibleStep, Animation::kVisibleStep},
        {"a slow eased fade", flash, 3.2, 0.6, Animation::kVisibleStep, Animation::kVisibleStep},
        {"a slow colour change", blueToRed, 3.2, 181.0 / 255, Animation::kVisibleStep,
         Animation::kVisibleStep},
        {"a quick linear fade", quickFade, 0.25, 1.0, 0.2, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Animation& a = c.animation;
        const double end = a.beginTime + c.until;
        const std::vector<double> times = frameTimes(a, interval, end);
        double previous = *a.progress(a.beginTime);
        for (size_t i = 0; i < times.size(); ++i) {
            const double t = std::min(times[i], end - 1e-9);
            const double shown = *a.progress(t);
            const double step = std::fabs(shown - previous) * c.span;
            const double pass = (t - a.beginTime) / a.duration;
            const bool turn = std::fabs(pass - std::round(pass)) < 1e-6 || times[i] >= end - 1e-9;
            if (!turn) {
                EXPECT_GE(step, c.smallest - 1e-6) << "at " << times[i];
            }
            EXPECT_LE(step, c.largest + 1e-6) << "at " << times[i];
            previous = shown;
        }
    }
}

TEST(AnimationDriver, AFadeStartedWhileTheNextFrameIsFarOffGetsItsFirstFrameInTime) {
    test::application();
    ManualRunLoop loop;
    Window window(Rect(0, 0, 200, 100));
    auto* pulsing = new View(Rect(0, 0, 50, 50));
    auto* fading = new View(Rect(100, 0, 50, 50));
    window.contentView()->addSubview(pulsing);
    window.contentView()->addSubview(fading);
    window.makeKeyAndOrderFront();
    QCoreApplication::processEvents();
    pulsing->layer()->addAnimation(pulse(), "opacity");
    // Just past the pulse's turn, where it is slowest: its next frame is some 0.15 s off.
    loop.advance(0.76);
    const std::uint64_t before = AnimationDriver::shared().frames();
    Animation fade;
    fade.keyPath = "opacity";
    fade.from = 1.0;
    fade.to = 0.0;
    fade.duration = 0.5;
    fading->layer()->addAnimation(fade, "opacity");
    loop.advance(AnimationDriver::kSlowFrame + 0.001);
    EXPECT_EQ(AnimationDriver::shared().frames(), before + 1);
    pulsing->layer()->removeAllAnimations();
    fading->layer()->removeAllAnimations();
}

// A view that counts its paints.
class CountedView : public View {
  public:
    using View::View;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        View::paintEvent(event);
    }
};

// The next key's pulse behind a screen that fills the window (the statistics over the typing
// screen): nobody sees it, so nothing wakes for it, unless what lies in front lets it through.
// Uncovered, it is drawn at once as far into its pulse as the clock says, and pulses on.
TEST(AnimationDriver, AViewWhollyBehindAnOpaqueViewGetsNoFramesUntilUncovered) {
    test::application();
    ManualRunLoop loop;
    struct Case {
        const char* what;
        Rect cover;
        bool opaque;
        double alpha;
        bool framesBehind;
    };
    const Case cases[] = {
        {"an opaque view over the window", Rect(0, 0, 200, 100), true, 1.0, false},
        {"an opaque view just over the pulse", Rect(10, 10, 50, 50), true, 1.0, false},
        {"an opaque view over half the pulse", Rect(35, 0, 165, 100), true, 1.0, true},
        {"a view that lets through what lies beneath", Rect(0, 0, 200, 100), false, 1.0, true},
        {"an opaque view fading", Rect(0, 0, 200, 100), true, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window window(Rect(0, 0, 200, 100));
        window.contentView()->layer()->setBackgroundColor(Color::white());
        auto* pulsing = new CountedView(Rect(10, 10, 50, 50));
        pulsing->layer()->setBackgroundColor(Color::black());
        window.contentView()->addSubview(pulsing);
        auto* cover = new View(c.cover);
        cover->layer()->setBackgroundColor(Color::rgb(0.2, 0.2, 0.25));
        cover->setAttribute(Qt::WA_OpaquePaintEvent, c.opaque);
        // Its child makes a fade an opacity effect, as the statistics screen's controls do.
        cover->addSubview(new View(Rect(0, 0, 10, 10)));
        cover->setAlphaValue(c.alpha);
        window.contentView()->addSubview(cover);
        window.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
        pulsing->layer()->addAnimation(pulse(), "opacity");
        loop.advance(0.5);  // the frame that finds it behind the cover

        const std::uint64_t frames = AnimationDriver::shared().frames();
        const int paints = pulsing->paints;
        loop.advance(2.0);
        if (c.framesBehind) {
            EXPECT_GT(AnimationDriver::shared().frames(), frames + 10);
            cover->removeFromSuperview();
            delete cover;
            continue;
        }
        EXPECT_EQ(AnimationDriver::shared().frames(), frames);
        EXPECT_EQ(pulsing->paints, paints);

        cover->removeFromSuperview();
        delete cover;
        QCoreApplication::processEvents();
        QMainWindow* top = window.widget();
        const auto shownRed = [&] {
            auto* pixels = dynamic_cast<QImage*>(top->backingStore()->paintDevice());
            const QPoint centre = pulsing->mapTo(top, QPoint(25, 25));
            return pixels ? pixels->pixelColor(centre * pixels->devicePixelRatio()).red() : -1;
        };
        const auto expectedRed = [&] {
            return int(std::lround(255 * (1 - pulsing->layer()->presentationOpacity())));
        };
        EXPECT_NEAR(shownRed(), expectedRed(), 3) << "drawn as far into the pulse as it is now";
        const std::uint64_t uncovered = AnimationDriver::shared().frames();
        const int uncoveredPaints = pulsing->paints;
        // Frames come as often as the pulse moves visibly: between two of them the picture
        // trails the clock by at most one frame's change of the pulse.
        int previous = shownRed();
        for (int step = 0; step < 4; ++step) {
            loop.advance(0.3);
            EXPECT_NEAR(shownRed(), expectedRed(), 25) << "step " << step;
            EXPECT_NE(shownRed(), previous) << "step " << step;
            previous = shownRed();
        }
        EXPECT_GT(AnimationDriver::shared().frames(), uncovered + 4) << "it pulses on";
        EXPECT_GT(pulsing->paints, uncoveredPaints + 4);
        pulsing->layer()->removeAllAnimations();
    }
}

TEST(TimingFunction, SteepestSlopeAndInverse) {
    EXPECT_NEAR(TimingFunction::linear().steepestSlope(), 1.0, 1e-9);
    // The independent curve's steepest place is its middle, by symmetry.
    const double h = 1e-5;
    EXPECT_NEAR(TimingFunction::easeInEaseOut().steepestSlope(),
                (easeInEaseOut(0.5 + h) - easeInEaseOut(0.5 - h)) / (2 * h), 1e-3);
    for (double x : {0.05, 0.3, 0.5, 0.8, 0.99})
        EXPECT_NEAR(TimingFunction::easeInEaseOut().fractionFor(easeInEaseOut(x)), x, 1e-6) << x;
}

TEST(Layer, PresentationOpacityFollowsEaseInEaseOutWithAutoreverse) {
    ManualRunLoop loop;
    auto layer = std::make_shared<Layer>();
    layer->setOpacity(1.0);
    layer->addAnimation(pulse(), "opacity");
    struct Probe {
        double t;
        double expected;
    };
    const double q = 0.7 - 0.5 * easeInEaseOut(0.25);
    const Probe probes[] = {
        {0.0, 0.7},       {0.1875, q},       {0.375, 0.45},    {0.75, 0.2},
        {0.9375, 0.2 + 0.5 * easeInEaseOut(0.25)},  // on the way back
        {1.125, 0.45},    {1.5, 0.7},        {1.6875, q},      {75.0 * 1.5 + 0.375, 0.45},
    };
    double elapsed = 0;
    for (const Probe& p : probes) {
        loop.advance(p.t - elapsed);
        elapsed = p.t;
        EXPECT_NEAR(layer->presentationOpacity(), p.expected, 1e-6) << "at " << p.t;
        EXPECT_DOUBLE_EQ(layer->opacity(), 1.0) << "the model value stays";
    }
    EXPECT_TRUE(layer->hasRunningAnimations());
}

TEST(Layer, RemovingAnimationsRestoresTheModelValue) {
    ManualRunLoop loop;
    auto layer = std::make_shared<Layer>();
    layer->setOpacity(0.9);
    int stopped = 0;
    bool finishedFlag = true;
    Animation a = pulse();
    a.completion = [&](bool finished) {
        ++stopped;
        finishedFlag = finished;
    };
    layer->addAnimation(a, "opacity");
    loop.advance(0.3);
    EXPECT_LT(layer->presentationOpacity(), 0.7);
    layer->removeAllAnimations();
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(), 0.9);
    EXPECT_TRUE(layer->animationKeys().empty());
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(finishedFlag);
}

TEST(Layer, FiniteAnimationEndsAtTheModelValueAndReportsCompletion) {
    ManualRunLoop loop;
    auto layer = std::make_shared<Layer>();
    layer->setOpacity(1.0);
    Animation fade;
    fade.keyPath = "opacity";
    fade.from = 0.6;
    fade.to = 0.0;
    fade.duration = 3.2;
    fade.timing = TimingFunction::easeInEaseOut();
    std::optional<bool> finished;
    fade.completion = [&](bool f) { finished = f; };
    layer->addAnimation(fade, "opacity");
    loop.advance(1.6);
    EXPECT_NEAR(layer->presentationOpacity(), 0.3, 1e-6);
    EXPECT_FALSE(finished.has_value());
    loop.advance(1.6);
    EXPECT_EQ(finished, std::optional<bool>(true));
    EXPECT_EQ(layer->animationForKey("opacity"), nullptr);
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(), 1.0);
}

TEST(Layer, SameKeyReplacesAndRepeatCountLimitsCycles) {
    ManualRunLoop loop;
    auto layer = std::make_shared<Layer>();
    Animation a;
    a.keyPath = "backgroundColor";
    layer->setBackgroundColor(Color::black());
    a.from = Color::black();
    a.to = Color::white();
    a.duration = 1.0;
    a.repeatCount = 2;
    layer->addAnimation(a, "c");
    layer->addAnimation(a, "c");
    EXPECT_EQ(layer->animationKeys().size(), 1u);
    loop.advance(1.5);
    EXPECT_NEAR(layer->presentationBackgroundColor()->red, 0.5, 1e-9) << "second cycle, halfway";
    loop.advance(0.6);
    EXPECT_EQ(*layer->presentationBackgroundColor(), Color::black()) << "over after two cycles";
}

TEST(ViewAnimator, GroupAnimatesFrameAndAlphaThenRunsCompletion) {
    test::application();
    ManualRunLoop loop;
    View root(Rect(0, 0, 1100, 620));
    auto* panel = new View(Rect(1100, 0, 300, 620));
    root.addSubview(panel);
    bool done = false;
    AnimationContext::runGroup(
        [&](AnimationContext& context) {
            context.setDuration(0.5);
            context.setTiming(TimingFunction::linear());
            panel->animator().setFrameOrigin(Point{800, 0});
            panel->animator().setAlphaValue(0.0);
        },
        [&] { done = true; });
    EXPECT_EQ(panel->frame(), Rect(800, 0, 300, 620)) << "the model value is the target at once";
    EXPECT_EQ(panel->presentationFrame(), Rect(1100, 0, 300, 620));
    loop.advance(0.25);
    EXPECT_EQ(panel->presentationFrame(), Rect(950, 0, 300, 620));
    EXPECT_NEAR(panel->presentationAlpha(), 0.5, 1e-9);
    panel->applyPresentation(false);
    EXPECT_EQ(panel->geometry().x(), 950);
    EXPECT_FALSE(done);
    loop.advance(0.25);
    EXPECT_TRUE(done);
    EXPECT_EQ(panel->presentationFrame(), Rect(800, 0, 300, 620));
    EXPECT_FALSE(panel->hasRunningAnimations());
}

// Another view that the same frame draws (the pulsing key) and that takes a while to draw: the
// clock moves on while it paints.
class SlowToDrawView : public View {
  public:
    SlowToDrawView(const Rect& frame, ManualClock& clock) : View(frame), clock_(clock) {}
    void draw(QPainter&, const Rect&) override { clock_.advance(cost); }
    double cost = 0;

  private:
    ManualClock& clock_;
};

// A slide whose end falls while a frame is being drawn ends where it was sent, opaque: the
// statistics screen stayed two points short of the window's edge, and see-through, until it
// was opened again.
TEST(ViewAnimator, ASlideEndsWhereItWasSentHoweverLongTheFramesTakeToDraw) {
    test::application();
    for (double cost : {0.0, 0.004, 0.012, 0.02, 0.03}) {
        SCOPED_TRACE(cost);
        ManualRunLoop loop;
        Window window(Rect(0, 0, 400, 200));
        auto* slow = new SlowToDrawView(Rect(0, 0, 50, 50), loop.clock());
        window.contentView()->addSubview(slow);
        auto* panel = new View(Rect(400, 0, 400, 200));
        window.contentView()->addSubview(panel);
        window.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
        Animation pulse;
        pulse.keyPath = "opacity";
        pulse.from = 0.7;
        pulse.to = 0.2;
        pulse.duration = 0.75;
        pulse.autoreverses = true;
        pulse.repeatCount = FLT_MAX;
        slow->layer()->setBackgroundColor(Color::white(0.5));
        slow->layer()->addAnimation(pulse, "opacity");
        slow->cost = cost;
        panel->setAlphaValue(0.0);
        AnimationContext::runGroup([&](AnimationContext& context) {
            context.setDuration(0.25);
            panel->animator().setAlphaValue(1.0);
            panel->animator().setFrame(Rect(0, 0, 400, 200));
        });
        for (int i = 0; i < 100; ++i) {
            loop.advance(0.01);
            QCoreApplication::processEvents();
        }
        slow->cost = 0;
        EXPECT_EQ(panel->geometry().x(), 0);
        EXPECT_EQ(panel->graphicsEffect(), nullptr) << "still faded";
        slow->layer()->removeAllAnimations();
    }
}

TEST(ViewAnimator, OutsideAGroupUsesTheDefaultDuration) {
    test::application();
    ManualRunLoop loop;
    View view(Rect(0, 0, 10, 10));
    view.animator().setAlphaValue(0.0);
    loop.advance(AnimationContext::kDefaultDuration / 2);
    EXPECT_GT(view.presentationAlpha(), 0.0);
    EXPECT_LT(view.presentationAlpha(), 1.0);
    loop.advance(AnimationContext::kDefaultDuration / 2);
    EXPECT_DOUBLE_EQ(view.presentationAlpha(), 0.0);
}

TEST(ViewAnimator, WithoutAnimationChangesTakeEffectAtOnce) {
    test::application();
    ManualRunLoop loop;
    View view(Rect(0, 0, 10, 10));
    AnimationContext::withoutAnimation([&] { view.animator().setFrameOrigin(Point{0, 40}); });
    EXPECT_EQ(view.presentationFrame(), Rect(0, 40, 10, 10));
    EXPECT_FALSE(view.hasRunningAnimations());
}

}  // namespace
}  // namespace wv
