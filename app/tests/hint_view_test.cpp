/*
 * Tests the layout and state of WVHintView. SetUp builds a 500×150 hint, and `measure` installs a
 * fixed text measurer so that every frame can be worked out by hand. Each test calls showHint or
 * showAlert (and sometimes layoutHint) and then compares the frames of the icon, the key caps, the
 * text's scroll view and the two backgrounds. Caps are found as the ImageView subviews of
 * keyContainer. The parameterised TipGeometry suite reuses this fixture to check that every part
 * stays on the panel across tip kinds and text heights.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/WVHintView.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/FixedTextMeasurer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextMeasurer.h"

namespace wv {
namespace {

class HintViewTest : public ::testing::Test {
  protected:
    // The icon frame sets the numbers the other tests start from. The icon ends at x 62 (10 + 52),
    // and its top of 10 and height of 23 set the line that short text is centred on.
    void SetUp() override {
        test::application();
        hint = std::make_unique<WVHintView>(Rect(0, 0, 500, 150));
        ASSERT_EQ(hint->iconView->frame(), Rect(10, 10, 52, 23));
    }
    // Every text measures `textSize`, so the layout is exact.
    void measure(Size textSize) {
        // The old measurer goes first: it puts back the one it found when it goes.
        measurer.reset();
        measurer = std::make_unique<ScopedTextMeasurer>(
            std::make_shared<test::FixedTextMeasurer>(Rect(0, 0, textSize.width, textSize.height)));
    }
    // Only ImageView subviews are collected, so the caption text fields in the same container are
    // left out. Frames are in keyContainer's coordinates, which is why the first cap starts at
    // 0,0.
    std::vector<Rect> capFrames() const {
        std::vector<Rect> frames;
        for (View* sub : hint->keyContainer->subviews())
            if (dynamic_cast<ImageView*>(sub)) frames.push_back(sub->frame());
        return frames;
    }
    // Declared before `hint`, so it is destroyed after the view, and the view never outlives the
    // measurer it was laid out with.
    std::unique_ptr<ScopedTextMeasurer> measurer;
    std::unique_ptr<WVHintView> hint;
};

TEST_F(HintViewTest, EnterTipHasOneWideCapBeforeTheText) {
    measure(Size{200, 16});
    hint->showHint(WVHintIconStyle::info, AttributedString("Press Enter"), {"Enter"},
                   WVKeyContainerPosition::leading);
    // The key row starts at the icon's right edge (62) and its top (10), and is exactly as wide as
    // the one Enter cap (51).
    EXPECT_EQ(hint->keyContainer->frame(), Rect(62, 10, 51, 23));
    ASSERT_EQ(capFrames().size(), 1u);
    EXPECT_EQ(capFrames()[0], Rect(0, 0, 51, 23));
    // Text: beside the cap with a 4-point gap, centred on the 23-point icon.
    EXPECT_EQ(hint->scrollView->frame(), Rect(62 + 51 + 4, 10 + (23 - 16) * 0.5, 200, 16));
    EXPECT_TRUE(hint->isEnterHint());
    EXPECT_FALSE(hint->keyContainer->isHidden());
    EXPECT_EQ(hint->iconView->image(), Image::named("tipInfoIcon"));
    // Bottom: the larger of the cap's and the text's bottoms, plus 10.
    EXPECT_EQ(hint->backgroundImage->frame().height(), 33 + 10);
    EXPECT_FALSE(hint->backgroundImage->isHidden());
    EXPECT_TRUE(hint->backgroundImageSmall->isHidden());
}

TEST_F(HintViewTest, DeleteTipCapIsWiderAndNotAnEnterTip) {
    measure(Size{200, 16});
    hint->showHint(WVHintIconStyle::info, AttributedString("Delete"), {"Delete"},
                   WVKeyContainerPosition::leading);
    // The Delete cap is 58 wide against Enter's 51, which moves the text start further right.
    EXPECT_EQ(hint->keyContainer->frame(), Rect(62, 10, 58, 23));
    EXPECT_FALSE(hint->isEnterHint());
}

TEST_F(HintViewTest, TextAreaLeavesRoomForALeadingKeyRowAndTheRightMargin) {
    measure(Size{100, 16});
    hint->showHint(WVHintIconStyle::info, AttributedString("x"), {"Enter"},
                   WVKeyContainerPosition::leading);
    // A leading Enter row takes its cap and gap from the width: 500 − 62 − 51 − 4 − 10 = 373. The
    // height is the icon's 23.
    EXPECT_EQ(hint->textAreaSize(), (Size{500 - 62 - 51 - 4 - 10, 23}));
    hint->showHint(WVHintIconStyle::award, AttributedString("x"), {"a"},
                   WVKeyContainerPosition::bottom);
    // A bottom row takes no width from the text, leaving 500 − 62 − 10 = 428.
    EXPECT_EQ(hint->textAreaSize(), (Size{500 - 62 - 10, 23}));
}

// Text as long as the width it is given, as a tip in a wordy language is: it wraps there.
class WidthFillingMeasurer : public TextMeasurer {
  public:
    // Reports a width far larger than any panel, so the layout must fall back to the width it
    // offers.
    Size size(const AttributedString&) const override { return Size{5000, 16}; }
    // Fills whatever width it is given, on two 16-point lines.
    Rect usedRect(const AttributedString&, Size container) const override {
        return Rect(0, 0, container.width, 32);
    }
};

// Text that fills its width ends at the panel's inner edge, the margin its other sides have,
// and still starts after a leading key row and its gap.
TEST_F(HintViewTest, TextThatFillsItsWidthEndsInsideThePanelsMargin) {
    ScopedTextMeasurer filling(std::make_shared<WidthFillingMeasurer>());
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        WVKeyContainerPosition position;
    };
    // The cases cover both leading caps, a bottom row and no keys at all.
    for (const Case& c : {Case{"Enter", {"Enter"}, WVKeyContainerPosition::leading},
                          Case{"Delete", {"Delete"}, WVKeyContainerPosition::leading},
                          Case{"lesson", {"a", "b"}, WVKeyContainerPosition::bottom},
                          Case{"no keys", {}, WVKeyContainerPosition::bottom}}) {
        SCOPED_TRACE(c.name);
        hint->showHint(WVHintIconStyle::info, AttributedString("long"), c.keys, c.position);
        const Rect text = hint->scrollView->frame();
        // With a 500-wide hint the text must end at 490 in every case.
        EXPECT_EQ(text.maxX(), hint->frame().width() - 10);
        // The start is checked only for a leading row that has caps.
        if (c.position == WVKeyContainerPosition::leading && !c.keys.empty())
            EXPECT_EQ(text.minX(), hint->keyContainer->frame().maxX() + 4);
    }
}

TEST_F(HintViewTest, LessonLettersSitUnderTheText) {
    measure(Size{300, 60});
    hint->showHint(WVHintIconStyle::award, AttributedString("New letters"), {"a", "b", "c"},
                   WVKeyContainerPosition::bottom);
    const auto caps = capFrames();
    ASSERT_EQ(caps.size(), 3u);
    // Lesson caps are 23-point squares 4 points apart: x 0, 27, 54.
    EXPECT_EQ(caps[0], Rect(0, 0, 23, 23));
    EXPECT_EQ(caps[1], Rect(27, 0, 23, 23));
    EXPECT_EQ(caps[2], Rect(54, 0, 23, 23));
    // The text is taller than the icon, so it starts at the icon's top.
    EXPECT_EQ(hint->scrollView->frame(), Rect(62, 10, 300, 60));
    // Row y = text bottom (10 + 60 = 70) + 10 = 80. The width spans from the icon edge to the
    // hint's right edge: 500 − 62 = 438.
    EXPECT_EQ(hint->keyContainer->frame(), Rect(62, 70 + 10, 500 - 62, 23));
    // Key row bottom 80 + 23, plus the 10-point margin, gives 113.
    EXPECT_EQ(hint->backgroundImage->frame().height(), 80 + 23 + 10);
    EXPECT_EQ(hint->iconView->image(), Image::named("tipUp"));
    EXPECT_FALSE(hint->isEnterHint());
}

// A text field draws its text from its top, so a caption as tall as its cap would stand at
// the cap's top; each one is as tall as its line and centred on its cap, as on the keyboard.
TEST_F(HintViewTest, CapCaptionsAreInsetByOnePointAndCentredOnTheirCaps) {
    struct Case {
        std::vector<std::string> keys;
        WVKeyContainerPosition position;
        double lineHeight;
    };
    for (const Case& c : {Case{{"q", "w"}, WVKeyContainerPosition::bottom, 16},
                          Case{{"Enter"}, WVKeyContainerPosition::leading, 16},
                          Case{{"Enter"}, WVKeyContainerPosition::leading, 12}}) {
        // The 12-point case shows that a caption's height follows the measured line, not a fixed
        // value.
        measure(Size{100, c.lineHeight});
        hint->showHint(WVHintIconStyle::retry, AttributedString("x"), c.keys, c.position);
        const std::vector<Rect> caps = capFrames();
        std::vector<Rect> captions;
        for (View* sub : hint->keyContainer->subviews())
            if (auto* field = dynamic_cast<TextField*>(sub)) {
                captions.push_back(field->frame());
                EXPECT_EQ(field->attributedStringValue().attributesAtStart().paragraph->alignment,
                          TextAlignment::Center);
            }
        ASSERT_EQ(captions.size(), c.keys.size());
        ASSERT_EQ(caps.size(), c.keys.size());
        for (size_t i = 0; i < caps.size(); ++i) {
            SCOPED_TRACE(c.keys[i] + " at line height " + std::to_string(c.lineHeight));
            // Each caption is inset 1 point on both sides of its cap, hence a width 2 less than
            // the cap's.
            EXPECT_EQ(captions[i].minX(), caps[i].minX() + 1);
            EXPECT_EQ(captions[i].width(), caps[i].width() - 2);
            EXPECT_EQ(captions[i].height(), c.lineHeight);
            // Half a point is allowed for the centring, because the line height and cap height
            // differ by an odd amount.
            EXPECT_NEAR(captions[i].midY(), caps[i].midY(), 0.5);
        }
    }
}

TEST_F(HintViewTest, NoKeysHidesTheRowAndKeepsTheOldLabels) {
    measure(Size{100, 16});
    hint->showHint(WVHintIconStyle::info, AttributedString("x"), {"Enter"},
                   WVKeyContainerPosition::leading);
    hint->showHint(WVHintIconStyle::admit, AttributedString("Thanks"), {},
                   WVKeyContainerPosition::leading);
    EXPECT_TRUE(hint->keyContainer->isHidden());
    // The row is reported empty, yet keysArray still holds the previous call's keys.
    EXPECT_FALSE(hint->hasKeys);
    ASSERT_TRUE(hint->keysArray);
    EXPECT_EQ(*hint->keysArray, std::vector<std::string>{"Enter"});
    EXPECT_FALSE(hint->isEnterHint());
    // With the row hidden, the icon's bottom of 33 sets the height.
    EXPECT_EQ(hint->backgroundImage->frame().height(), 33 + 10) << "the icon is the lowest part";
}

TEST_F(HintViewTest, AKeyRowReplacesTheCapsOfTheLastOne) {
    measure(Size{100, 16});
    hint->showHint(WVHintIconStyle::award, AttributedString("x"), {"a", "b", "c"},
                   WVKeyContainerPosition::bottom);
    hint->showHint(WVHintIconStyle::info, AttributedString("x"), {"Enter"},
                   WVKeyContainerPosition::leading);
    // The lesson's three caps are gone, not kept beside the new one.
    EXPECT_EQ(capFrames().size(), 1u);
}

TEST_F(HintViewTest, AlertPlacesButtonsAtTheBottomOverTheSmallBackground) {
    measure(Size{300, 16});
    // Each callback sets its flag, so the clicks below show that the right handler is wired to
    // each button.
    bool left = false, right = false;
    hint->showAlert(
        "Later", [&](Control&) { left = true; }, "Write", [&](Control&) { right = true; });
    EXPECT_TRUE(hint->hasAlertButtons);
    EXPECT_FALSE(hint->hasKeys);
    // showAlert puts the row at the bottom and hides the caps. The text and icon are then set by
    // hand before layoutHint.
    EXPECT_EQ(hint->keyPosition, WVKeyContainerPosition::bottom);
    EXPECT_TRUE(hint->keyContainer->isHidden());
    hint->text = AttributedString("Tell us what you think");
    hint->iconView->setImage(Image::named("tipMail"));
    hint->layoutHint();
    EXPECT_FALSE(hint->leftButton->isHidden());
    EXPECT_FALSE(hint->rightButton->isHidden());
    // Both buttons sit on one line at y 43, which is also the small background's height.
    EXPECT_EQ(hint->leftButton->frame().y(), 43.0);
    EXPECT_EQ(hint->rightButton->frame().y(), 43.0);
    EXPECT_FALSE(hint->backgroundImageSmall->isHidden());
    EXPECT_TRUE(hint->backgroundImage->isHidden());
    EXPECT_EQ(hint->backgroundImageSmall->frame().height(), 43.0);
    EXPECT_EQ(hint->leftButton->title(), "Later");
    hint->leftButton->performClick();
    hint->rightButton->performClick();
    EXPECT_TRUE(left && right);

    // A later showHint hides the alert buttons again and clears hasAlertButtons.
    hint->showHint(WVHintIconStyle::info, AttributedString("x"), {},
                   WVKeyContainerPosition::leading);
    EXPECT_TRUE(hint->leftButton->isHidden());
    EXPECT_TRUE(hint->rightButton->isHidden());
    EXPECT_FALSE(hint->hasAlertButtons);
}

TEST_F(HintViewTest, TextIsWhiteWithLineSpacing) {
    // The caller's 15-point font must survive, while the foreground and line spacing are imposed
    // by the view.
    TextAttributes a;
    a.font = Font::system(15);
    hint->showHint(WVHintIconStyle::info, AttributedString("Tip", a), {},
                   WVKeyContainerPosition::leading);
    const TextAttributes shown = hint->textView->textStorage().attributesAtStart();
    EXPECT_EQ(shown.foreground, Color::white());
    EXPECT_EQ(shown.paragraph->lineSpacing, 6.0);
    EXPECT_EQ(shown.font->pointSize, 15.0);
}

TEST_F(HintViewTest, MissingPartsAreSkipped) {
    // Removes and frees both buttons and both backgrounds and nulls their members, so showHint,
    // showAlert and layoutHint must all run without them.
    for (View** part :
         {reinterpret_cast<View**>(&hint->leftButton), reinterpret_cast<View**>(&hint->rightButton),
          reinterpret_cast<View**>(&hint->backgroundImage),
          reinterpret_cast<View**>(&hint->backgroundImageSmall)}) {
        (*part)->removeFromSuperview();
        delete *part;
        *part = nullptr;
    }
    hint->showHint(WVHintIconStyle::email, AttributedString("x"), {"a"},
                   WVKeyContainerPosition::bottom);
    hint->showAlert("a", {}, "b", {});
    hint->layoutHint();
    EXPECT_TRUE(hint->hasAlertButtons);
    EXPECT_TRUE(hint->keyContainer->isHidden());
    // With no text at all, the scroll view gets zero width.
    hint->text.reset();
    hint->layoutHint();
    EXPECT_EQ(hint->scrollView->frame().width(), 0.0) << "no text takes no width";
}

// The tips the typing screen shows, with texts of one line and of two.
struct TipCase {
    // Shown in failure output and in the generated test names.
    const char* name;
    std::vector<std::string> keys;
    WVKeyContainerPosition position;
    // Passed to `measure` as the text height. A 240 width is used for every case.
    double textHeight;
};

// Lets googletest print a case as its name and text height instead of raw bytes.
void PrintTo(const TipCase& c, std::ostream* os) { *os << c.name << " " << c.textHeight; }

class TipGeometry : public HintViewTest, public ::testing::WithParamInterface<TipCase> {};

TEST_P(TipGeometry, EveryPartLiesOnThePanelAndALeadingKeySitsOnItsTextLine) {
    const TipCase& c = GetParam();
    measure(Size{240, c.textHeight});
    hint->showHint(WVHintIconStyle::info, AttributedString("tip"), c.keys, c.position);
    const Rect panel = hint->backgroundImage->frame();
    // Edges are inclusive, so a part that touches the panel's border still counts as on it.
    auto onPanel = [&](const Rect& part) {
        return part.minX() >= panel.minX() && part.maxX() <= panel.maxX() &&
               part.minY() >= panel.minY() && part.maxY() <= panel.maxY();
    };
    EXPECT_TRUE(onPanel(hint->iconView->frame())) << "the icon";
    EXPECT_TRUE(onPanel(hint->scrollView->frame())) << "the text";
    // Without keys there is no key row to check.
    if (c.keys.empty()) return;
    const Rect keys = hint->keyContainer->frame();
    EXPECT_TRUE(onPanel(keys)) << "the keys";
    if (c.position != WVKeyContainerPosition::leading) return;
    // One line of text: the cap stands on it, centre to centre.
    const Rect text = hint->scrollView->frame();
    // The first line is the smaller of the text and cap heights. For example, 16-point text beside
    // a 23-point cap gives 16, so the text line's centre, minY + 8, must match the cap's centre
    // within 1.
    const double firstLine = std::min(text.height(), keys.height());
    EXPECT_NEAR(text.minY() + firstLine / 2, keys.midY(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tips, TipGeometry,
    ::testing::Values(TipCase{"Enter", {"Enter"}, WVKeyContainerPosition::leading, 16},
                      TipCase{"Enter", {"Enter"}, WVKeyContainerPosition::leading, 22},
                      TipCase{"Delete", {"Delete"}, WVKeyContainerPosition::leading, 16},
                      TipCase{"Lesson", {"a", "b"}, WVKeyContainerPosition::bottom, 16},
                      TipCase{"Lesson", {"a", "b"}, WVKeyContainerPosition::bottom, 44},
                      TipCase{"NoKeys", {}, WVKeyContainerPosition::bottom, 16},
                      TipCase{"NoKeys", {}, WVKeyContainerPosition::bottom, 44}),
    [](const auto& info) {
        // Joins name and height, as in "Enter16" and "Enter22", so the two cases of each kind get
        // different test names.
        return std::string(info.param.name) + std::to_string(int(info.param.textHeight));
    });

}  // namespace
}  // namespace wv
