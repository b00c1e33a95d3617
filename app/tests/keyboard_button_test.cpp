/*
 * Tests the keys of an on-screen keyboard: how character keys draw and share their faces, how
 * captions are upper-cased, styled and placed by TitleLayer, and how faces and captions drawn
 * ahead on another thread match what the paint would draw and are drawn anew once something
 * changes. They also cover the overlay layer's endless pulse and timed error flash, stepped by a
 * ManualRunLoop, and the heat shade. Helpers render a key into a transparent premultiplied image,
 * so whole pictures can be compared pixel for pixel. A ThreadNotingMeasurer installed through
 * ScopedTextMeasurer counts text measurements on the main thread and elsewhere, which is how the
 * tests tell work done ahead from work done in the paint.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/SharedColors.h"
#include "app/TitleLayer.h"
#include "platform/ui/Graphics.h"
#include "app/TextHelpers.h"
#include "app/WVKeyboardButton.h"
#include "app/WVKeyboardCentralCell.h"
#include "app/WVArrowCell.h"
#include "app/WVEnterButtonCell.h"
#include "app/WVCapsButtonCell.h"
#include "app/WVModifierButtonCell.h"
#include "app/WVModifierButton.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/FixedTextMeasurer.h"
#include "app/tests/ThreadNotingMeasurer.h"
#include "platform/ui/Image.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/dispatch/ManualRunLoop.h"

namespace wv {
namespace {

// The opacity animation running on the key's overlay layer; the tests expect null when neither
// pulse nor fade is running.
const Animation* overlayAnimation(WVKeyboardButton& key) {
    return key.animationLayer->animationForKey("opacity");
}

// A character key as drawn, without what lies under it.
QImage drawnKey(WVKeyboardButton& key) {
    // A transparent start means every visible pixel comes from the key itself. Only
    // DrawWindowBackground is passed, without DrawChildren, so child widgets stay out of the
    // picture.
    QImage image(key.width(), key.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    key.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

// The drawer fills whatever size it is handed, so the image is one colour at any size it is drawn
// at; the wide key's check at x = 50 relies on this.
ImagePtr filled(QColor color) {
    return std::make_shared<Image>(Size{10, 10}, [color](QPainter& p, Size s) {
        p.fillRect(QRectF(0, 0, s.width, s.height), color);
    });
}

// Character keys that look alike share the pixels of one face: each must still show its own.
TEST(KeyFace, KeysThatLookAlikeShareAFaceAndEachShowsItsOwn) {
    test::application();
    const ImagePtr red = filled(Qt::red), blue = filled(Qt::blue);
    WVKeyboardButton a(Rect(0, 0, 40, 40)), b(Rect(0, 0, 40, 40)), wide(Rect(0, 0, 60, 40)),
        off(Rect(0, 0, 40, 40));
    for (WVKeyboardButton* key : {&a, &b, &wide, &off}) key->setImage(red);
    // Dimming when disabled must change the pixels even though the face is shared with enabled
    // keys.
    off.setImageDimsWhenDisabled(true);
    off.setEnabled(false);
    const QImage redKey = drawnKey(a);
    EXPECT_EQ(redKey.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(drawnKey(b), redKey);
    EXPECT_EQ(drawnKey(wide).pixelColor(50, 20), QColor(Qt::red)) << "drawn at its own width";
    EXPECT_NE(drawnKey(off).pixelColor(20, 20), QColor(Qt::red)) << "dimmed";

    // Changing b's picture must not repaint pixels that a still shows, and swapping the pictures
    // back must give b the very first red face again.
    b.setImage(blue);
    EXPECT_EQ(drawnKey(b).pixelColor(20, 20), QColor(Qt::blue));
    EXPECT_EQ(drawnKey(a), redKey) << "the face a still shows was not drawn over";
    a.setImage(blue);
    b.setImage(red);
    EXPECT_EQ(drawnKey(a).pixelColor(20, 20), QColor(Qt::blue));
    EXPECT_EQ(drawnKey(b), redKey);
}

TEST(KeyCaption, ShownUpperCasedExceptSharpS) {
    test::application();
    struct Case {
        const char* title;
        const char* locale;
        const char* shown;
    };
    // Captions are upper-cased with the key's locale, so Turkish "i" and "ı" map to "İ" and "I".
    // "ß", "ς" and "ŉ" are shown as given, as is punctuation.
    const Case cases[] = {{"a", "", "A"},   {"ß", "", "ß"}, {"я", "", "Я"}, {"i", "tr", "İ"},
                          {"ı", "tr", "I"}, {";", "", ";"}, {"σ", "", "Σ"}, {"ς", "", "ς"},
                          {"É", "", "É"},   {"ŉ", "", "ŉ"}};
    for (const Case& c : cases) {
        WVKeyboardButton key(Rect(0, 0, 48, 49));
        // Set before setTitle, since that is where the shown string is made.
        key.captionLocale = c.locale;
        key.setTitle(c.title);
        ASSERT_TRUE(key.textLayer->attrStr);
        EXPECT_EQ(key.textLayer->attrStr->string(), c.shown) << c.title;
        // Only the shown string is upper-cased; equivalentKey and title() keep the title as it was
        // given.
        EXPECT_EQ(key.equivalentKey, c.title) << "kept as given";
        EXPECT_EQ(key.title(), c.title);
    }
}

TEST(KeyCaption, MediumSystemFontScaledWhiteAndCentred) {
    test::application();
    // In this window the expected scale is 1.5, so the 13 pt base caption becomes 19.5 pt.
    test::ScaleWindow window(1650, 930);
    WVKeyboardButton key(Rect(0, 0, 72, 74));
    key.setTitle("q");
    const TextAttributes a = key.textLayer->attrStr->attributesAtStart();
    EXPECT_DOUBLE_EQ(a.font->pointSize, 13.0 * 1.5);
    EXPECT_EQ(a.font->weight, FontWeight::Medium);
    EXPECT_EQ(a.foreground, Color::white());
    EXPECT_EQ(a.paragraph->alignment, TextAlignment::Center);
}

TEST(KeyCaption, LabelIsNoCaption) {
    test::application();
    // A key built with a label keeps it as its title but gets no equivalentKey and no caption
    // string.
    WVKeyboardButton tab(Rect(0, 0, 74, 49), "tab");
    EXPECT_EQ(tab.title(), "tab");
    EXPECT_FALSE(tab.equivalentKey);
    EXPECT_FALSE(tab.textLayer->attrStr);
}

TEST(TitleLayer, CaptionSitsInTheMiddleOfTheLayer) {
    // A caption 20 wide and 16 high in a 46 x 47 layer starts 13 from the left and 15.5 from the
    // top: the whole caption width is taken off, not half of it.
    ScopedTextMeasurer measurer(std::make_shared<test::FixedTextMeasurer>(Rect(13, 0, 20, 16)));
    const Rect r = TitleLayer::captionRect(AttributedString("W"), Size{46, 47});
    EXPECT_DOUBLE_EQ(r.x(), 13.0);
    EXPECT_DOUBLE_EQ(r.y(), 15.5);
    EXPECT_DOUBLE_EQ(r.width(), 20.0);
    EXPECT_DOUBLE_EQ(r.height(), 16.0);
}

TEST(TitleLayer, DrawnCaptionIsCentred) {
    test::application();
    WVKeyboardButton key(Rect(0, 0, 60, 60));
    key.setTitle("m");
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    key.textLayer->render(painter, QRectF(1, 1, 58, 58), false);
    painter.end();
    // The bounding box of bright pixels: the white caption is drawn on black, so grey above 128 is
    // ink.
    int left = 60, right = -1, top = 60, bottom = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (qGray(image.pixel(x, y)) > 128) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, left) << "something was drawn";
    // right and bottom are inclusive pixel indices, so the box spans left to right + 1. Vertical
    // centring is held to a looser tolerance than horizontal.
    EXPECT_NEAR((left + right + 1) / 2.0, 30.0, 1.5);
    EXPECT_NEAR((top + bottom + 1) / 2.0, 30.0, 4.0);
}

// The caption's picture holds only its own rectangle: whatever a caption inks, accents and
// descenders included, still reaches the screen, at the same pixels as text drawn straight
// into the layer's place.
TEST(TitleLayer, DrawnCaptionLosesNoInkToItsPicture) {
    test::application();
    for (double density : {1.0, 2.0}) {
        // The titles include an accent, a descender, a two-part letter and a wide symbol, each
        // checked at density 1 and 2.
        for (const char* title : {"m", "\u00C9", "\u0149", "j", "\u00FF", "\u01C4", "@"}) {
            WVKeyboardButton key(Rect(0, 0, 48, 49));
            key.setTitle(title);
            const AttributedString& text = *key.textLayer->attrStr;
            const Size size{48, 49};
            QImage shown(int(48 * density), int(49 * density), QImage::Format_ARGB32_Premultiplied);
            shown.setDevicePixelRatio(density);
            shown.fill(Qt::transparent);
            // QImage copies share data until written, so both pictures start identical:
            // transparent, same size, same device pixel ratio.
            QImage straight = shown;
            {
                QPainter painter(&shown);
                key.textLayer->render(painter, QRectF(0, 0, size.width, size.height), false);
            }
            {
                QPainter painter(&straight);
                // The text is drawn straight in, moved so that its used rectangle lands where
                // captionRect places it; the layer's own picture must give exactly these pixels.
                const Rect used = usedTextRect(text, size.width, size.height);
                const Rect at = TitleLayer::captionRect(text, size);
                Graphics::drawText(painter, text,
                                   Rect(at.x() - used.x(), at.y() - used.y(), size.width, size.height),
                                   false);
            }
            EXPECT_EQ(shown, straight) << title << " at density " << density;
        }
    }
}

// Sized from the layer's bounds times density, rounded up, with the device pixel ratio set so the
// painter still works in points.
QImage paintedCaption(WVKeyboardButton& key, double density) {
    const Size size = key.textLayer->bounds().size;
    QImage image(int(std::ceil(size.width * density)), int(std::ceil(size.height * density)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(density);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    key.textLayer->render(painter, QRectF(0, 0, size.width, size.height), false);
    return image;
}

// A key's face as its paint draws it.
QImage paintedFace(Button& key) {
    // The same as drawnKey, but for any Button, so modifier keys can be compared too.
    QImage image(key.width(), key.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    key.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

// The faces with a title, each made by its key's cell.
struct TitledFace {
    const char* name;
    // Builds a fresh key, so each test can have one key drawn ahead and an identical one painted
    // normally.
    std::function<std::unique_ptr<Button>()> make;
    // Asks the key to draw its face ahead for a density. It returns the work to run on another
    // thread; the tests expect an empty function when nothing is left to draw.
    std::function<std::function<void()>(Button&, double)> ahead;
};

std::vector<TitledFace> titledFaces() {
    // Turns a cell factory and a title into a factory of 87 × 49 modifier keys with the keyCommand
    // picture. The cell factory runs once per key, so no two keys share a cell.
    const auto modifier = [](std::function<std::unique_ptr<ButtonCell>()> cell, const char* title) {
        return [cell, title]() -> std::unique_ptr<Button> {
            auto key = std::make_unique<WVModifierButton>(Rect(0, 0, 87, 49), cell());
            key->setImage(Image::named("keyCommand"));
            key->setTitle(title);
            return key;
        };
    };
    // The cast holds because modifier builds only WVModifierButton keys.
    const auto aheadOfModifier = [](Button& key, double density) {
        return static_cast<WVModifierButton&>(key).faceDrawnAhead(density);
    };
    return {
        {"shift", modifier([] { return std::make_unique<WVModifierButtonCell>(); }, "Shift"),
         aheadOfModifier},
        {"caps lock", modifier([] { return std::make_unique<WVCapsButtonCell>(); }, "caps lock"),
         aheadOfModifier},
        {"return", modifier([] { return std::make_unique<WVEnterButtonCell>(); }, "return"),
         aheadOfModifier},
        {"arrow",
         modifier(
             [] {
                 auto cell = std::make_unique<WVArrowCell>();
                 // The arrow face gets an empty title through modifier.
                 cell->direction = "up";
                 return cell;
             },
             ""),
         aheadOfModifier},
        {"home row",
         [] {
             // A character key with the central cell, the "key" picture and the caption "f",
             // standing for the home row.
             auto key = std::make_unique<WVKeyboardButton>(
                 Rect(0, 0, 48, 49), "", std::make_unique<WVKeyboardCentralCell>());
             key->setImage(Image::named("key"));
             key->setTitle("f");
             return key;
         },
         [](Button& key, double density) {
             return static_cast<WVKeyboardButton&>(key).faceDrawnAhead(density);
         }},
    };
}

// Drawn ahead on another thread, a face with a title is the very picture the paint would have
// drawn, and the paint measures nothing of it.
TEST(KeyFace, AFaceDrawnAheadIsTheOneThePaintWouldDraw) {
    test::application();
    for (const TitledFace& face : titledFaces()) {
        // Two identical keys: one drawn ahead, the other only ever painted, as the reference.
        auto ahead = face.make(), inPaint = face.make();
        auto measurer = std::make_shared<test::ThreadNotingMeasurer>();
        ScopedTextMeasurer scoped(measurer);
        // Density 1 matches paintedFace, whose image has no device pixel ratio set.
        std::function<void()> drawing = face.ahead(*ahead, 1.0);
        ASSERT_TRUE(drawing) << face.name;
        // Run on its own thread and joined, so its measuring counts as elsewhere before any paint
        // starts.
        std::thread(drawing).join();
        const int measuredAhead = measurer->elsewhere;
        const QImage shown = paintedFace(*ahead);
        const int measuredInAheadsPaint = measurer->onMain;
        EXPECT_EQ(shown, paintedFace(*inPaint)) << face.name;
        // A key's caption layer (the home row's letter) measures in either paint.
        EXPECT_EQ(measuredInAheadsPaint, measurer->onMain - measuredInAheadsPaint - measuredAhead)
            << face.name << ": measured ahead, not in the paint";
        // The work is handed out once per density: asking again at 1.0 gives nothing, while 2.0
        // still gives work.
        EXPECT_FALSE(face.ahead(*ahead, 1.0)) << face.name << ": nothing left to draw";
        EXPECT_TRUE(face.ahead(*ahead, 2.0)) << face.name << ": not drawn at another density";
    }
}

// A face drawn ahead measures as the main thread would have when it asked, even if another
// measurer is installed by the time the thread gets to it (a test ending, another beginning).
TEST(KeyFace, AFaceDrawnAheadMeasuresWithTheMeasurerOfWhenItWasAsked) {
    test::application();
    // The first titled face is shift.
    const TitledFace shift = titledFaces().front();
    auto key = shift.make();
    auto asked = std::make_shared<test::ThreadNotingMeasurer>();
    auto later = std::make_shared<test::ThreadNotingMeasurer>();
    std::function<void()> drawing;
    {
        ScopedTextMeasurer scoped(asked);
        // Asked while `asked` is installed; that scope ends before the thread runs, so `later` is
        // current by the time the drawing happens.
        drawing = shift.ahead(*key, 1.0);
    }
    ScopedTextMeasurer scoped(later);
    std::thread(drawing).join();
    // The single measurement lands on the measurer of when the drawing was asked for.
    EXPECT_EQ(asked->elsewhere, 1);
    EXPECT_EQ(later->elsewhere, 0);
    EXPECT_EQ(&TextMeasurer::current(), later.get()) << "the main thread's is the installed one";
}

// What the paint finds changed since (the title, the size, the picture, whether the key is
// enabled) or drawn for another density it draws itself; the picture drawn ahead is not shown.
TEST(KeyFace, AFaceChangedAfterItWasDrawnAheadIsDrawnAnew) {
    test::application();
    struct Change {
        const char* name;
        std::function<void(Button&)> change;
        double density;
    };
    // Each change is made to both keys after the drawing ahead. The density case changes nothing
    // on the key but draws ahead at 2 while the paint uses 1.
    const Change changes[] = {
        {"title", [](Button& key) { key.setTitle("Option"); }, 1.0},
        {"size", [](Button& key) { key.setFrame(Rect(0, 0, 100, 49)); }, 1.0},
        {"picture", [](Button& key) { key.setImage(Image::named("keyCommandPressed")); }, 1.0},
        {"enabled", [](Button& key) { key.setEnabled(false); }, 1.0},
        {"density", [](Button&) {}, 2.0},
    };
    const TitledFace shift = titledFaces().front();
    for (const Change& c : changes) {
        auto ahead = shift.make(), inPaint = shift.make();
        auto measurer = std::make_shared<test::ThreadNotingMeasurer>();
        ScopedTextMeasurer scoped(measurer);
        // Drawn ahead for the density given; the paint's is 1.
        std::thread(shift.ahead(*ahead, c.density)).join();
        c.change(*ahead);
        c.change(*inPaint);
        EXPECT_EQ(paintedFace(*ahead), paintedFace(*inPaint)) << c.name;
        // One measurement per key in the paint means the picture drawn ahead was dropped rather
        // than shown.
        EXPECT_EQ(measurer->onMain, 2) << c.name << ": both drawn in the paint";
    }
}

// Drawn ahead on another thread, a caption is measured and drawn there once, and the paint
// shows the very pixels it would have drawn itself.
TEST(TitleLayer, ACaptionDrawnAheadIsTheOneThePaintWouldDraw) {
    test::application();
    for (double density : {1.0, 2.0}) {
        for (const char* title : {"m", "\u00C9", "j", "@"}) {
            WVKeyboardButton ahead(Rect(0, 0, 48, 49)), inPaint(Rect(0, 0, 48, 49));
            ahead.setTitle(title);
            inPaint.setTitle(title);
            auto measurer = std::make_shared<test::ThreadNotingMeasurer>();
            ScopedTextMeasurer scoped(measurer);
            // drawAhead takes a list of caption layers and one density. The assertion checks that
            // one measurement happened off the main thread before the paints are compared.
            TitleLayer::drawAhead({ahead.textLayer.get()}, density);
            ASSERT_TRUE(measurer->measuredElsewhere(1)) << title;
            EXPECT_EQ(paintedCaption(ahead, density), paintedCaption(inPaint, density))
                << title << " at density " << density;
            // Only inPaint's caption is measured on the main thread; the drawn-ahead key's paint
            // measures nothing.
            EXPECT_EQ(measurer->onMain, 1) << "only the caption not drawn ahead";
            EXPECT_EQ(measurer->elsewhere, 1);
        }
    }
}

// What the paint finds changed since (the caption, the size, the density) it draws itself, and
// what it took stays the caption's picture as long as nothing changes.
TEST(TitleLayer, ACaptionChangedAfterItWasDrawnAheadIsDrawnAnew) {
    test::application();
    struct Change {
        const char* name;
        std::function<void(WVKeyboardButton&)> change;
        double density;
    };
    const Change changes[] = {
        {"caption", [](WVKeyboardButton& key) { key.setTitle("n"); }, 1.0},
        {"size", [](WVKeyboardButton& key) { key.setFrame(Rect(0, 0, 60, 49)); }, 1.0},
        {"density", [](WVKeyboardButton&) {}, 2.0},
    };
    for (const Change& c : changes) {
        WVKeyboardButton ahead(Rect(0, 0, 48, 49)), inPaint(Rect(0, 0, 48, 49));
        ahead.setTitle("m");
        inPaint.setTitle("m");
        auto measurer = std::make_shared<test::ThreadNotingMeasurer>();
        ScopedTextMeasurer scoped(measurer);
        // Always drawn ahead at density 1; the density case then paints both at 2, so the drawing
        // ahead no longer fits.
        TitleLayer::drawAhead({ahead.textLayer.get()}, 1.0);
        ASSERT_TRUE(measurer->measuredElsewhere(1)) << c.name;
        c.change(ahead);
        c.change(inPaint);
        EXPECT_EQ(paintedCaption(ahead, c.density), paintedCaption(inPaint, c.density)) << c.name;
        EXPECT_EQ(measurer->onMain, 2) << c.name;
        // Painting again with nothing changed measures nothing more: the caption keeps the picture
        // its last paint drew.
        paintedCaption(ahead, c.density);
        EXPECT_EQ(measurer->onMain, 2) << c.name << ": kept once drawn";
    }
}

TEST(KeyOverlay, SetUpHiddenUnderTheCaption) {
    test::application();
    WVKeyboardButton key(Rect(0, 0, 48, 50));
    EXPECT_TRUE(key.animationLayer->isHidden());
    // The overlay and the caption both sit 1 point inside each edge: 48 × 50 gives 1, 1, 46, 48,
    // and 72 × 75 gives 70 × 73.
    EXPECT_EQ(key.animationLayer->frame(), Rect(1, 1, 46, 48));
    EXPECT_EQ(key.textLayer->frame(), Rect(1, 1, 46, 48));
    EXPECT_EQ(key.animationLayer->cornerRadius(), 4.0);
    // Exactly two sublayers, the overlay under the caption, so the tint never covers the letter.
    ASSERT_EQ(key.layer()->sublayers().size(), 2u);
    EXPECT_EQ(key.layer()->sublayers()[0], key.animationLayer) << "overlay below";
    EXPECT_EQ(key.layer()->sublayers()[1], key.textLayer) << "caption above";
    key.setFrameSize(Size{72, 75});
    EXPECT_EQ(key.animationLayer->frame(), Rect(1, 1, 70, 73)) << "follows the key's size";
}

TEST(KeyOverlay, HighlightPulsesBlueWithoutEnd) {
    test::application();
    ManualRunLoop loop;
    WVKeyboardButton key(Rect(0, 0, 48, 50));
    // The pulse shows the overlay in the highlight colour and runs its opacity from 0.7 to 0.2
    // over 0.75 s, reversing, without end, eased in and out.
    key.startHighlightAnimation();
    EXPECT_FALSE(key.animationLayer->isHidden());
    EXPECT_EQ(key.animationLayer->backgroundColor(), highlightColor());
    const Animation* a = overlayAnimation(key);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::get<double>(*a->from), 0.7);
    EXPECT_EQ(std::get<double>(*a->to), 0.2);
    EXPECT_EQ(a->duration, 0.75);
    EXPECT_TRUE(a->autoreverses);
    EXPECT_TRUE(a->isEndless());
    EXPECT_EQ(a->timing, TimingFunction::easeInEaseOut());
    // Even after 100 s of run loop time the pulse keeps the overlay shown.
    loop.advance(100);
    EXPECT_FALSE(key.animationLayer->isHidden()) << "still pulsing";
    key.stopHighlightAnimation();
    EXPECT_TRUE(key.animationLayer->isHidden());
}

TEST(KeyOverlay, ErrorFlashFadesAndHidesAfterThreeSeconds) {
    test::application();
    ManualRunLoop loop;
    WVKeyboardButton key(Rect(0, 0, 48, 50));
    // The red fade runs from 0.6 to 0 over 3.2 s, but a timer hides the overlay at 3.0 s, before
    // the fade ends, and then clears key.timer.
    key.flashError();
    EXPECT_FALSE(key.animationLayer->isHidden());
    EXPECT_EQ(key.animationLayer->backgroundColor(), errorColor());
    const Animation* a = overlayAnimation(key);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::get<double>(*a->from), 0.6);
    EXPECT_EQ(std::get<double>(*a->to), 0.0);
    EXPECT_EQ(a->duration, 3.2);
    EXPECT_FALSE(a->autoreverses);
    ASSERT_TRUE(key.timer);
    // At 2.9 s the overlay still shows; 0.1 s more reaches the timer's 3.0 s.
    loop.advance(2.9);
    EXPECT_FALSE(key.animationLayer->isHidden());
    loop.advance(0.1);
    EXPECT_TRUE(key.animationLayer->isHidden()) << "hidden by the timer at 3.0 s";
    EXPECT_FALSE(key.timer);
}

TEST(KeyOverlay, SecondWrongKeyRestartsTheFade) {
    test::application();
    ManualRunLoop loop;
    WVKeyboardButton key(Rect(0, 0, 48, 50));
    key.flashError();
    // Kept so the test can see that the second flash invalidates it.
    auto first = key.timer;
    loop.advance(2.0);
    key.flashError();
    EXPECT_FALSE(first->isValid()) << "the pending timer is replaced";
    // The second flash sets the shown opacity straight back to 0.6.
    EXPECT_DOUBLE_EQ(key.animationLayer->presentationOpacity(), 0.6) << "the fade starts again";
    // 2.0 + 2.5 = 4.5 s after the first flash, only 2.5 s after the second, so still shown. The
    // extra 0.5 s reaches 3.0 s after the second.
    loop.advance(2.5);
    EXPECT_FALSE(key.animationLayer->isHidden()) << "4.5 s after the first, 2.5 s after the last";
    loop.advance(0.5);
    EXPECT_TRUE(key.animationLayer->isHidden());
}

TEST(KeyOverlay, PulseCancelsAPendingFlash) {
    test::application();
    ManualRunLoop loop;
    WVKeyboardButton key(Rect(0, 0, 48, 50));
    // The flash's 3 s timer would fire well inside the 5 s advanced; the pulse started after it
    // must survive.
    key.flashError();
    key.startHighlightAnimation();
    loop.advance(5.0);
    EXPECT_FALSE(key.animationLayer->isHidden()) << "the flash's timer does not stop the pulse";
    EXPECT_EQ(key.animationLayer->backgroundColor(), highlightColor());
    ASSERT_NE(overlayAnimation(key), nullptr);
    EXPECT_TRUE(overlayAnimation(key)->isEndless());
}

TEST(HeatShade, OpacityByLevel) {
    struct Case {
        float level, opacity;
    };
    // The cases fit 0.3 + 0.7 × level with the level clamped to 0…1: −1 and 0 give 0.3, 0.5 gives
    // 0.65, and 1 and 2 give 1.
    for (const Case& c : {Case{-1.0f, 0.3f}, Case{0.0f, 0.3f}, Case{0.5f, 0.65f}, Case{1.0f, 1.0f},
                          Case{2.0f, 1.0f}})
        EXPECT_FLOAT_EQ(WVKeyboardButton::heatOpacity(c.level), c.opacity) << c.level;
}

TEST(HeatShade, ShownOnACaptionedKeyAndRefusesTheFlash) {
    test::application();
    ManualRunLoop loop;
    WVKeyboardButton key(Rect(0, 0, 48, 50));
    key.setTitle("e");
    // Lowered first, so the test can see the shade bring the caption back to full opacity.
    key.textLayer->setOpacity(0.15);
    key.startHighlightAnimation();
    // A shade on with level 0.5 turns the key into an error key: keyBorderError as its alternate
    // picture, an overlay in the error colour at a still 0.65, and the running pulse removed.
    key.showHeatMap(true, 0.5f);
    ASSERT_NE(Image::named("keyBorderError"), nullptr);
    EXPECT_TRUE(key.heatMapOn);
    EXPECT_TRUE(key.isError);
    EXPECT_EQ(key.alternateImage(), Image::named("keyBorderError"));
    EXPECT_EQ(key.textLayer->opacity(), 1.0);
    EXPECT_FALSE(key.animationLayer->isHidden());
    EXPECT_EQ(key.animationLayer->backgroundColor(), errorColor());
    EXPECT_FLOAT_EQ(float(key.animationLayer->opacity()), 0.65f);
    EXPECT_EQ(overlayAnimation(key), nullptr) << "the pulse is gone";
    // While the shade is on, a flash starts no fade and no timer and leaves the shade's opacity as
    // it is.
    key.flashError();
    EXPECT_EQ(overlayAnimation(key), nullptr) << "no red fade over the shade";
    EXPECT_FLOAT_EQ(float(key.animationLayer->presentationOpacity()), 0.65f);
    EXPECT_FALSE(key.timer);
}

TEST(HeatShade, QuietShadeHidesTheOverlay) {
    test::application();
    WVKeyboardButton key(Rect(0, 0, 48, 50));
    key.setTitle("e");
    // Off with level 0 still marks the heat map as on, but not as an error: the overlay stays
    // hidden and the border is keyBorderCorrect.
    key.showHeatMap(false, 0.0f);
    EXPECT_TRUE(key.heatMapOn);
    EXPECT_FALSE(key.isError);
    EXPECT_TRUE(key.animationLayer->isHidden());
    EXPECT_EQ(key.alternateImage(), Image::named("keyBorderCorrect"));
}

TEST(HeatShade, KeyWithoutCaptionIsLeftAlone) {
    test::application();
    WVKeyboardButton key(Rect(0, 0, 48, 50), "tab");
    // The alternate picture is cleared first, so any change made by showHeatMap would show; a
    // labelled key without a caption ignores the shade entirely.
    key.setAlternateImage(nullptr);
    key.showHeatMap(true, 1.0f);
    EXPECT_FALSE(key.heatMapOn);
    EXPECT_FALSE(key.isError);
    EXPECT_EQ(key.alternateImage(), nullptr);
    EXPECT_TRUE(key.animationLayer->isHidden());
}

}  // namespace
}  // namespace wv
