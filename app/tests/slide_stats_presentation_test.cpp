#include <gtest/gtest.h>

#include "app/SlideStatsPresentationAnimator.h"
#include "app/tests/AppTestSupport.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace wv {
namespace {

class SlideStatsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::application();
        typing = std::make_shared<ViewController>();
        typing->setView(new View(Rect(0, 0, 900, 600)));
        stats = std::make_shared<ViewController>();
        stats->setView(new View(Rect(0, 0, 1100, 620)));
    }
    void present() {
        auto animator = std::make_shared<SlideStatsPresentationAnimator>();
        animator->onOpenedChanged = [this](bool opened) { flags.push_back(opened); };
        typing->presentViewController(stats, animator);
    }

    ManualRunLoop loop;
    std::shared_ptr<ViewController> typing, stats;
    std::vector<bool> flags;
};

// Phase one puts the screen beyond the right edge; phase two, one default duration later,
// slides it over the typing screen, and the screen counts as open from its start.
TEST_F(SlideStatsTest, TwoPhasesInFromTheRightEdge) {
    present();
    View* view = stats->view();
    EXPECT_EQ(view->superview(), typing->view());
    EXPECT_EQ(view->frame(), Rect(900, 0, 900, 600));
    EXPECT_EQ(view->alphaValue(), 0.0);
    EXPECT_TRUE(flags.empty());
    loop.advance(0.2);
    EXPECT_TRUE(flags.empty());
    loop.advance(0.05);
    EXPECT_EQ(flags, std::vector<bool>{true});
    EXPECT_EQ(view->frame(), Rect(0, 0, 900, 600));
    EXPECT_EQ(view->alphaValue(), 1.0);
    EXPECT_TRUE(view->hasRunningAnimations()) << "the slide itself still runs";
    EXPECT_GT(view->presentationFrame().x(), 0);
    loop.advance(0.25);
    EXPECT_EQ(view->presentationFrame(), Rect(0, 0, 900, 600));

    typing->view()->setFrameSize(Size{1000, 700});
    EXPECT_EQ(view->frame(), Rect(0, 0, 1000, 700)) << "it follows the typing screen";
}

// Out to the right, then taken away; presenting again repeats both phases.
TEST_F(SlideStatsTest, OutToTheRightAndAgain) {
    present();
    loop.advance(0.5);
    typing->dismissViewController(stats.get());
    View* view = stats->view();
    EXPECT_EQ(view->frame(), Rect(900, 0, 900, 600));
    EXPECT_EQ(view->superview(), typing->view()) << "still sliding";
    EXPECT_EQ(flags, std::vector<bool>{true});
    loop.advance(0.25);
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));

    present();
    EXPECT_EQ(view->frame(), Rect(900, 0, 900, 600));
    loop.advance(0.25);
    EXPECT_EQ(view->frame(), Rect(0, 0, 900, 600));
    EXPECT_EQ(flags, (std::vector<bool>{true, false, true}));
}

// Presented again while it still slides out (Escape, then the statistics button at once):
// the old slide-out's end leaves the view to the new presentation, which slides it in.
TEST_F(SlideStatsTest, PresentedAgainWhileSlidingOutItSlidesInAndStaysOpen) {
    for (const double delay : {0.0, 0.05, 0.1, 0.2}) {
        SCOPED_TRACE(delay);
        flags.clear();
        present();
        loop.advance(0.5);
        typing->dismissViewController(stats.get());
        loop.advance(delay);
        present();
        loop.advance(1.0);
        View* view = stats->view();
        EXPECT_EQ(view->superview(), typing->view());
        EXPECT_EQ(view->frame(), Rect(0, 0, 900, 600));
        EXPECT_EQ(view->presentationFrame(), Rect(0, 0, 900, 600));
        EXPECT_EQ(view->alphaValue(), 1.0);
        ASSERT_FALSE(flags.empty());
        EXPECT_TRUE(flags.back()) << "open, as it is in front";

        typing->dismissViewController(stats.get());
        loop.advance(0.5);
        EXPECT_EQ(view->superview(), nullptr);
        EXPECT_FALSE(flags.back());
    }
}

// Dismissed while it still waits beyond the edge: it never slides in nor counts as open.
TEST_F(SlideStatsTest, DismissedBeforeItsSlideInItNeverCountsAsOpen) {
    present();
    loop.advance(0.1);
    typing->dismissViewController(stats.get());
    loop.advance(0.2);
    EXPECT_GE(stats->view()->frame().x(), 900) << "not slid in";
    loop.advance(0.5);
    EXPECT_EQ(stats->view()->superview(), nullptr);
    EXPECT_EQ(flags, std::vector<bool>{false});
}

}  // namespace
}  // namespace wv
