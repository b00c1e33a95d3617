/*
 * Tests that WVGradientView's layer is a two-colour GradientLayer spanning the view, and that its
 * snapshot shows that gradient at every corner and midway after a resize. The helpers compare
 * rendered 8-bit pixels with unit-range colours within a small tolerance.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <cmath>

#include "platform/ui/GradientLayer.h"
#include "screens/controls/WVGradientView.h"
#include "screens/controls/tests/ControlsTestSupport.h"

namespace wv {
namespace {

// Scales a 0–1 channel to 0–255, rounding to nearest: 0.5 gives 127.5, which becomes 128.
int channel(double unit) { return int(std::lround(unit * 255)); }

// Within the rounding of an 8-bit channel and of a gradient step.
void expectNear(QColor pixel, const Color& expected, const char* where) {
    EXPECT_NEAR(pixel.red(), channel(expected.red), 2) << where;
    EXPECT_NEAR(pixel.green(), channel(expected.green), 2) << where;
    EXPECT_NEAR(pixel.blue(), channel(expected.blue), 2) << where;
}

// Checks the layer's configuration alone, without drawing; both points have x 0, so colour changes
// only along y.
TEST(GradientViewTest, TheLayerIsTheFixedVerticalGradient) {
    // Qt widgets need the QApplication to exist before any view is built.
    test::application();
    WVGradientView view(Rect(0, 0, 120, 80));
    auto* gradient = dynamic_cast<GradientLayer*>(view.layer());
    ASSERT_NE(gradient, nullptr);
    ASSERT_EQ(gradient->colors().size(), 2u);
    EXPECT_EQ(gradient->colors()[0], Color::rgb(0.1953125, 0.1953125, 0.23828125));
    EXPECT_EQ(gradient->colors()[1], Color::rgb(0.24609375, 0.25, 0.27734375));
    EXPECT_EQ(gradient->startPoint(), (Point{0, 0}));
    EXPECT_EQ(gradient->endPoint(), (Point{0, 1.0}));
    EXPECT_EQ(gradient->frame(), Rect(0, 0, 120, 80));
    EXPECT_EQ(gradient->autoresizingMask(), unsigned(Layer::WidthSizable | Layer::HeightSizable));
}

// Bottom edge the first colour, top edge the second, over the whole area also after a resize.
TEST(GradientViewTest, AResizedViewKeepsTheGradientOverItsWholeArea) {
    test::application();
    struct Case {
        Size size;
    };
    for (const Case& c : {Case{{120, 80}}, Case{{400, 300}}}) {
        WVGradientView view(Rect(0, 0, 60, 40));
        // Starting smaller and then resizing shows the layer follows setFrameSize, not just the
        // constructor's frame.
        view.setFrameSize(c.size);
        EXPECT_EQ(view.layer()->frame(), Rect(Point{0, 0}, c.size));
        const QImage picture = view.snapshot();
        ASSERT_EQ(picture.size(), QSize(int(c.size.width), int(c.size.height)));
        const int right = picture.width() - 1, bottom = picture.height() - 1;
        expectNear(picture.pixelColor(0, bottom), WVGradientView::kBottomColor, "bottom left");
        expectNear(picture.pixelColor(right, bottom), WVGradientView::kBottomColor, "bottom right");
        expectNear(picture.pixelColor(0, 0), WVGradientView::kTopColor, "top left");
        expectNear(picture.pixelColor(right, 0), WVGradientView::kTopColor, "top right");
        // Halfway up, halfway between the two.
        const Color middle{
            (WVGradientView::kBottomColor.red + WVGradientView::kTopColor.red) / 2,
            (WVGradientView::kBottomColor.green + WVGradientView::kTopColor.green) / 2,
            (WVGradientView::kBottomColor.blue + WVGradientView::kTopColor.blue) / 2, 1};
        // For 120×80, right is 119 and bottom 79, so the midpoint pixel is (59, 39); the 2-step
        // tolerance absorbs the gradient's own steps.
        expectNear(picture.pixelColor(right / 2, bottom / 2), middle, "middle");
    }
}

}  // namespace
}  // namespace wv
