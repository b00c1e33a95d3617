/*
 * Tests for the on-screen keyboard view that WVKeyboardView::makeStandard builds at the 780×267
 * reference size. They cover how the view registers its buttons by tag, how key frames scale, and
 * how flashing, the pulsing highlight, Shift/Option lighting, captions and the typo heat map
 * change each button's images, layers and flags. A ManualRunLoop in the fixture drives time: a
 * pulse starts only after runUntilIdle, and a flash timer runs out only through advance.
 * HeatMapTest captions seven letters before each test. KeyboardBackdropTest renders onto a black
 * image so that the backdrop colour can be told apart from untouched pixels.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <memory>

#include "app/KeyboardKeyTable.h"
#include "app/WVKeyboardButton.h"
#include "app/WVKeyboardView.h"
#include "app/WVMainViewModel.h"
#include "app/WVModifierButton.h"
#include "app/tests/AppTestSupport.h"
#include "languages/layouts/KeyMapDe.h"
#include "languages/layouts/KeyMapEn.h"
#include "languages/layouts/KeyMapTr.h"
#include "languages/layouts/KeyRows.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/Log.h"

namespace wv {
namespace {

// Looks up a bundled image and records a non-fatal failure when it is missing, so a later equality
// check against it is not a silent comparison of two null pointers.
ImagePtr named(const char* name) {
    ImagePtr image = Image::named(name);
    EXPECT_NE(image, nullptr) << name;
    return image;
}

// A key counts as pulsing only when its animation layer is visible and carries an endless
// "opacity" animation; a finite flash animation, or a hidden layer, does not count.
bool pulsing(WVKeyboardButton* key) {
    const Animation* a = key->animationLayer->animationForKey("opacity");
    return !key->animationLayer->isHidden() && a && a->isEndless();
}

// Members are destroyed in reverse order of declaration, so the keyboard is torn down before the
// log capture and the run loop it may still use.
class KeyboardViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::application();
        // The application is set up before the keyboard, so every test starts from a freshly built
        // standard keyboard with no captions.
        keyboard.reset(WVKeyboardView::makeStandard(Rect(0, 0, 780, 267)));
    }
    // at() throws std::out_of_range for an unregistered code instead of inserting a null entry, so
    // a wrong code fails loudly.
    WVKeyboardButton* key(std::int64_t code) { return keyboard->keysMap.at(code); }
    ManualRunLoop loop;
    LogCapture log;
    std::unique_ptr<WVKeyboardView> keyboard;
    KeyMapEn english;
};

TEST_F(KeyboardViewTest, RegistersEveryKeyByItsCode) {
    // keysMap holds only keys that type or edit text; modifiers and arrows are registered in
    // keysMapModifiers, which is checked below.
    EXPECT_EQ(keyboard->keysMap.size(), 52u) << "48 character keys, space, Tab, Delete, Return";
    for (int code : kKeyRowsOrder) EXPECT_TRUE(keyboard->keysMap.count(code)) << code;
    // Return, Tab, space and Delete, which are not part of kKeyRowsOrder.
    for (int code : {36, 48, 49, 51}) EXPECT_TRUE(keyboard->keysMap.count(code)) << code;
    // Thirteen modifier and arrow codes, all kept apart from the character keys.
    for (int code : {54, 55, 56, 57, 58, 59, 60, 61, 63, 123, 124, 125, 126})
        EXPECT_TRUE(keyboard->keysMapModifiers.count(code)) << code;
    EXPECT_EQ(keyboard->leftShiftKey()->tag(), 56);
    EXPECT_EQ(keyboard->rightShiftKey()->tag(), 60);
    EXPECT_EQ(keyboard->capsLockKey()->tag(), 57);
    EXPECT_EQ(keyboard->rightCommandKey()->tag(), 54);
    EXPECT_EQ(keyboard->leftCommandKey()->tag(), 55);
    EXPECT_EQ(keyboard->leftOptionKey()->tag(), 58);
    EXPECT_EQ(keyboard->rightOptionKey()->tag(), 61);
    EXPECT_EQ(keyboard->controlKey()->tag(), 59);
    EXPECT_EQ(keyboard->tabKey()->tag(), 48);
    EXPECT_EQ(keyboard->deleteKey()->tag(), 51);
    EXPECT_EQ(keyboard->returnKey()->tag(), 36);
}

// Checks every pair of keys. Overlap uses strict comparisons, so keys that only share an edge
// pass. The union must stay inside 780×267 yet be wider than 770 and taller than 257, which leaves
// under 10 points of margin on each axis.
TEST_F(KeyboardViewTest, KeysFillTheReferenceKeyboardWithoutOverlapping) {
    const auto& keys = keyboardKeys();
    Rect all;
    for (size_t i = 0; i < keys.size(); ++i) {
        all = all.united(keys[i].frame);
        for (size_t j = i + 1; j < keys.size(); ++j) {
            const Rect& a = keys[i].frame;
            const Rect& b = keys[j].frame;
            const bool overlap = a.minX() < b.maxX() && b.minX() < a.maxX() &&
                                 a.minY() < b.maxY() && b.minY() < a.maxY();
            EXPECT_FALSE(overlap) << keys[i].keyCode << " and " << keys[j].keyCode;
        }
    }
    EXPECT_GE(all.minX(), 0.0);
    EXPECT_GE(all.minY(), 0.0);
    EXPECT_LE(all.maxX(), 780.0);
    EXPECT_LE(all.maxY(), 267.0);
    EXPECT_GT(all.width(), 770.0);
    EXPECT_GT(all.height(), 257.0);
}

// The frame goes from 780 to 1170 wide (×1.5) and from 267 to 401 high (×≈1.502), so the check
// confirms that each axis scales on its own.
TEST_F(KeyboardViewTest, KeysScaleWithTheKeyboard) {
    const Rect before = key(0)->frame();
    keyboard->setFrame(Rect(0, 0, 1170, 401));
    const Rect after = key(0)->frame();
    EXPECT_NEAR(after.x(), before.x() * 1.5, 0.01);
    EXPECT_NEAR(after.width(), before.width() * 1.5, 0.01);
    EXPECT_NEAR(after.height(), before.height() * 401.0 / 267.0, 0.01);
}

// The keyboard is built without makeStandard, so it starts with no keys; only the hand-made
// subviews below decide what gets registered.
TEST(KeyboardViewRegistration, OnlyDirectButtonSubviewsWithATag) {
    test::application();
    WVKeyboardView keyboard(Rect(0, 0, 200, 100));
    auto* first = new WVKeyboardButton(Rect(0, 0, 40, 40));
    first->setTag(12);
    auto* second = new WVKeyboardButton(Rect(40, 0, 40, 40));
    second->setTag(12);
    auto* untagged = new WVKeyboardButton(Rect(80, 0, 40, 40));
    untagged->setTag(-1);
    auto* plain = new Button(Rect(120, 0, 40, 40));
    plain->setTag(13);
    auto* shift = new WVModifierButton(Rect(0, 50, 40, 40));
    shift->setTag(56);
    auto* holder = new View(Rect(160, 0, 40, 40));
    auto* nested = new WVKeyboardButton(Rect(0, 0, 40, 40));
    nested->setTag(14);
    holder->addSubview(nested);
    for (View* v : std::initializer_list<View*>{first, second, untagged, plain, shift, holder})
        keyboard.addSubview(v);
    // Registration runs once, explicitly, after all subviews are in place. Buttons tagged -1,
    // plain Buttons and the WVKeyboardButton nested inside another view are all left out.
    keyboard.registerKeyButtons();
    ASSERT_EQ(keyboard.keysMap.size(), 1u);
    // Two buttons share tag 12; the one added second replaces the first in the map.
    EXPECT_EQ(keyboard.keysMap.at(12), second) << "the later button wins";
    EXPECT_EQ(keyboard.leftShiftKey(), shift);
    // A modifier with no button for its tag leaves its accessor returning null rather than
    // failing.
    EXPECT_EQ(keyboard.rightShiftKey(), nullptr);
    EXPECT_EQ(keyboard.returnKey(), nullptr);
}

// A right key shows its press briefly through the correct border and no overlay; a wrong key sets
// isError, switches to the error border and shows its overlay until a timer hides it.
TEST_F(KeyboardViewTest, RightKeyIsClickedWrongKeyFlashes) {
    keyboard->flashKey(14, false);
    EXPECT_FALSE(key(14)->isError);
    EXPECT_EQ(key(14)->alternateImage(), named("keyBorderCorrect"));
    EXPECT_TRUE(key(14)->isHighlighted()) << "pressed for a moment";
    EXPECT_EQ(key(14)->currentImage(), named("keyBorderCorrect"));
    EXPECT_TRUE(key(14)->animationLayer->isHidden()) << "no overlay for a right key";
    // 0.2 s is enough for the momentary press to be released.
    loop.advance(0.2);
    EXPECT_FALSE(key(14)->isHighlighted());

    keyboard->flashKey(13, true);
    EXPECT_TRUE(key(13)->isError);
    EXPECT_EQ(key(13)->alternateImage(), named("keyBorderError"));
    EXPECT_FALSE(key(13)->animationLayer->isHidden());
    // 3 s is past the error flash's timer.
    loop.advance(3.0);
    EXPECT_TRUE(key(13)->animationLayer->isHidden()) << "the flash hides after its timer";

    keyboard->flashKey(200, true);  // no such key: nothing happens, nothing fails
}

// highlightKey defers the pulse to the next turn of the run loop, and a second call in the same
// turn supersedes the first, so only key 1 pulses.
TEST_F(KeyboardViewTest, OnlyTheLastHighlightOfATurnPulses) {
    keyboard->highlightKey(0);
    keyboard->highlightKey(1);
    EXPECT_FALSE(pulsing(key(0)));
    EXPECT_FALSE(pulsing(key(1))) << "the pulse starts on the next turn";
    loop.runUntilIdle();
    EXPECT_FALSE(pulsing(key(0)));
    EXPECT_TRUE(pulsing(key(1)));
    EXPECT_EQ(keyboard->highlightedKey, key(1));
}

// An unknown code forgets the previous key and stops its pulse instead of leaving it running.
TEST_F(KeyboardViewTest, CodeWithoutAKeyLeavesNothingPulsing) {
    keyboard->highlightKey(2);
    loop.runUntilIdle();
    ASSERT_TRUE(pulsing(key(2)));
    keyboard->highlightKey(300);
    loop.runUntilIdle();
    EXPECT_EQ(keyboard->highlightedKey, nullptr);
    EXPECT_FALSE(pulsing(key(2)));
}

// With nullopt the pulse stops at once, before any turn of the loop. The second runUntilIdle shows
// that no deferred start from the earlier call survives.
TEST_F(KeyboardViewTest, NoneStopsThePulseAndForgetsTheKey) {
    keyboard->highlightKey(2);
    loop.runUntilIdle();
    keyboard->highlightKey(std::nullopt);
    EXPECT_EQ(keyboard->highlightedKey, nullptr);
    EXPECT_FALSE(pulsing(key(2)));
    loop.runUntilIdle();
    EXPECT_FALSE(pulsing(key(2)));
}

// Advancing 0.3 s moves the clock, so the restarted animation's beginTime must be strictly later.
// Asking for the same key again stops the pulse immediately and starts a new one on the next turn.
TEST_F(KeyboardViewTest, SameKeyAgainRestartsItsPulse) {
    keyboard->highlightKey(2);
    loop.runUntilIdle();
    const double firstStart = key(2)->animationLayer->animationForKey("opacity")->beginTime;
    loop.advance(0.3);
    keyboard->highlightKey(2);
    EXPECT_FALSE(pulsing(key(2))) << "stopped";
    loop.runUntilIdle();
    ASSERT_TRUE(pulsing(key(2)));
    EXPECT_GT(key(2)->animationLayer->animationForKey("opacity")->beginTime, firstStart)
        << "and started again";
}

// Unlike highlightKey(std::nullopt), clearHighlight only stops the pulse and keeps highlightedKey
// pointing at the key.
TEST_F(KeyboardViewTest, ClearHighlightKeepsTheKeyRemembered) {
    keyboard->highlightKey(3);
    loop.runUntilIdle();
    keyboard->clearHighlight();
    EXPECT_FALSE(pulsing(key(3)));
    EXPECT_EQ(keyboard->highlightedKey, key(3));
}

// Each call lights the left and right keys separately through the pressed and disabled images;
// lighting Option leaves the Shift keys' state alone.
TEST_F(KeyboardViewTest, ShiftAndOptionKeysLightLeftAndRightApart) {
    keyboard->showShiftKeys(true, false);
    EXPECT_EQ(keyboard->leftShiftKey()->image(), named("keyCommandPressed"));
    EXPECT_EQ(keyboard->rightShiftKey()->image(), named("keyCommandDisabled"));
    keyboard->showOptionKeys(false, true);
    EXPECT_EQ(keyboard->leftOptionKey()->image(), named("keyCommandDisabled"));
    EXPECT_EQ(keyboard->rightOptionKey()->image(), named("keyCommandPressed"));
    EXPECT_EQ(keyboard->leftShiftKey()->image(), named("keyCommandPressed"))
        << "Shift keys untouched";
}

// clearKeyHints resets both the remembered key and all four Shift and Option keys.
TEST_F(KeyboardViewTest, ClearingKeyHintsUnlightsShiftAndOptionKeys) {
    keyboard->highlightKey(0);
    loop.runUntilIdle();
    keyboard->showShiftKeys(true, true);
    keyboard->showOptionKeys(true, true);
    keyboard->clearKeyHints();
    loop.runUntilIdle();
    EXPECT_EQ(keyboard->highlightedKey, nullptr);
    EXPECT_FALSE(pulsing(key(0)));
    for (WVModifierButton* m : {keyboard->leftShiftKey(), keyboard->rightShiftKey(),
                                keyboard->leftOptionKey(), keyboard->rightOptionKey()})
        EXPECT_EQ(m->image(), named("keyCommandDisabled")) << m->tag();
}

// The three flags are, in order, Shift, Caps Lock and Option. Shift changes letters and digits
// ("1" becomes "!"); Caps Lock only capitalizes letters. The log must have no "ACHTUNG" line,
// because keys the layout has nothing for are never looked up.
TEST_F(KeyboardViewTest, CaptionsFollowTheModifierState) {
    keyboard->updateCaptions("asdf", english, false, false, false);
    EXPECT_EQ(key(0)->equivalentKey, "a");
    EXPECT_EQ(key(18)->equivalentKey, "1");
    EXPECT_EQ(key(49)->equivalentKey, " ");
    keyboard->updateCaptions("asdf", english, true, false, false);
    EXPECT_EQ(key(0)->equivalentKey, "A");
    EXPECT_EQ(key(18)->equivalentKey, "!");
    keyboard->updateCaptions("asdf", english, false, true, false);
    EXPECT_EQ(key(0)->equivalentKey, "A") << "Caps Lock";
    EXPECT_EQ(key(18)->equivalentKey, "1");
    EXPECT_EQ(key(36)->title(), "return") << "keys without a character keep their titles";
    EXPECT_EQ(key(51)->title(), "delete");
    EXPECT_EQ(key(48)->title(), "tab");
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("ACHTUNG"), std::string::npos)
            << "keys the layout has nothing on are not asked: " << line;
    EXPECT_FALSE(key(10)->equivalentKey) << "no ISO key on this layout";

    WVMainViewModel model;
    // This overload takes the modifier state from the model's latest modifierFlagsChanged value
    // instead of from explicit flags.
    model.modifierFlagsChanged.onNext(0x20004);  // right Shift
    keyboard->updateCaptions("asdf", english, model);
    EXPECT_EQ(key(0)->equivalentKey, "A");
}

// With Option held, the Neo layout's alt layer is shown. Resetting the flags to 0 and updating
// again brings back the base layer.
TEST_F(KeyboardViewTest, OptionShowsTheAltLayer) {
    KeyMapDe german;
    german.selectLayoutByName("XVLCWK Neo");
    WVMainViewModel model;
    model.modifierFlagsChanged.onNext(0x80020);  // left Option
    keyboard->updateCaptions("", german, model);
    EXPECT_EQ(key(12)->equivalentKey, "…");
    EXPECT_EQ(key(0)->equivalentKey, "\\");
    model.modifierFlagsChanged.onNext(0);
    keyboard->updateCaptions("", german, model);
    EXPECT_EQ(key(12)->equivalentKey, "x");
}

// The dim opacity is stored as a float, so it is compared with double(0.15f) rather than with
// 0.15. Learned letters match regardless of case: a shifted "A" stays lit because "a" is learned.
TEST_F(KeyboardViewTest, LettersNotLearnedAreDimmed) {
    keyboard->updateCaptions("fj", english, false, false, false);
    EXPECT_EQ(key(3)->textLayer->opacity(), 1.0) << "f";
    EXPECT_EQ(key(38)->textLayer->opacity(), 1.0) << "j";
    EXPECT_DOUBLE_EQ(key(0)->textLayer->opacity(), double(0.15f)) << "a";
    keyboard->updateCaptions("fja", english, true, false, false);
    EXPECT_EQ(key(0)->textLayer->opacity(), 1.0) << "A, learned as a";
}

TEST_F(KeyboardViewTest, IsoDrawnTableLandsOnTheKeyThatTypesIt) {
    // The German table puts "<" on code 50, drawn on an ISO keyboard: the key beside the left
    // Shift (tag 10) types it, so that key is captioned, pulsed and flashed for code 50.
    KeyMapDe german;
    ASSERT_TRUE(german.layoutData().isIsoTable());
    keyboard->updateCaptions("<", german, false, false, false);
    EXPECT_EQ(key(10)->equivalentKey, "<");
    EXPECT_NE(key(50)->equivalentKey, "<");
    // keyCodeForSymbol gives code 50 here, yet the pulse must land on the button tagged 10.
    keyboard->highlightKey(*german.keyCodeForSymbol("<"));
    loop.runUntilIdle();
    EXPECT_EQ(keyboard->highlightedKey, key(10));
    keyboard->flashKey(50, true);
    // A flash for code 50 animates the button tagged 10 and leaves the button tagged 50 untouched.
    EXPECT_FALSE(key(10)->animationLayer->animationKeys().empty());
    EXPECT_TRUE(key(50)->animationLayer->isHidden());
    keyboard->showTypoHeatMap(
        {{"<", 1}}, [&](std::int64_t code) { return german.symbolsForKeyCode(int(code)); });
    EXPECT_EQ(key(10)->title(), "<");
    EXPECT_TRUE(key(10)->isError);

    // An ANSI-drawn table reads the codes as the tags.
    keyboard->updateCaptions("", english, false, false, false);
    EXPECT_EQ(key(50)->equivalentKey, "`");
    keyboard->highlightKey(50);
    loop.runUntilIdle();
    EXPECT_EQ(keyboard->highlightedKey, key(50));
}

// Captions are shown in capitals following Turkish casing: dotted "i" becomes "İ" and dotless "ı"
// becomes "I". Each letter occurs on exactly one key, so seen must end at 2.
TEST_F(KeyboardViewTest, TurkishCaptionsFollowTurkishCase) {
    KeyMapTr turkish;
    keyboard->updateCaptions("", turkish, false, false, false);
    int seen = 0;
    for (auto& [code, button] : keyboard->keysMap) {
        if (button->equivalentKey == "i") {
            EXPECT_EQ(button->textLayer->attrStr->string(), "İ");
            ++seen;
        }
        if (button->equivalentKey == "ı") {
            EXPECT_EQ(button->textLayer->attrStr->string(), "I");
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);
}

// Re-captioning clears all transient state on every key touched: heat mode, the error flag,
// overlay, timer, animations and the error border. The caption also replaces the heat title, and
// the highlighted key stays remembered though stopped.
TEST_F(KeyboardViewTest, CaptionsResetPulseFlashAndHeat) {
    keyboard->updateCaptions("a", english, false, false, false);
    keyboard->highlightKey(0);
    loop.runUntilIdle();
    keyboard->flashKey(1, true);
    keyboard->showTypoHeatMap(
        {{"d", 2}}, [&](std::int64_t code) { return english.symbolsForKeyCode(int(code)); });
    ASSERT_TRUE(key(2)->heatMapOn);
    keyboard->updateCaptions("a", english, false, false, false);
    for (std::int64_t code : {0, 1, 2}) {
        WVKeyboardButton* k = key(code);
        EXPECT_FALSE(k->heatMapOn) << code;
        EXPECT_FALSE(k->isError) << code;
        EXPECT_TRUE(k->animationLayer->isHidden()) << code;
        EXPECT_FALSE(k->timer) << code;
        EXPECT_EQ(k->animationLayer->animationKeys().size(), 0u) << code;
        EXPECT_EQ(k->alternateImage(), named("keyBorderCorrect")) << code;
    }
    EXPECT_EQ(key(2)->equivalentKey, "d") << "the heat title is gone";
    EXPECT_EQ(keyboard->highlightedKey, key(0)) << "stopped but remembered";
}

// The seven letters give the keys captions before each heat test. show resolves key codes to
// symbols through the English layout.
class HeatMapTest : public KeyboardViewTest {
  protected:
    void SetUp() override {
        KeyboardViewTest::SetUp();
        keyboard->updateCaptions("asdfjkl", english, false, false, false);
    }
    void show(const WVKeyboardView::Mistypes& mistypes) {
        keyboard->showTypoHeatMap(
            mistypes, [&](std::int64_t code) { return english.symbolsForKeyCode(int(code)); });
    }
};

// Opacity = 0.3 + 0.7 × level, where level = (sum − min) / (max − min) over the keys' typo sums.
// Here min is 1 and max is 4; e scores (2−1)/3 = 1/3, which gives ≈0.533; x gives 1.0 and q gives
// 0.3. A key with typos shows its capitalized title and the error border.
TEST_F(HeatMapTest, LevelFromTheKeysTypoSum) {
    show({{"e", 2}, {"x", 4}, {"q", 1}});
    EXPECT_EQ(key(14)->title(), "E");
    EXPECT_NEAR(key(14)->animationLayer->opacity(), 0.3 + 0.7 * (1.0 - 2.0 / 3.0), 1e-6);
    EXPECT_TRUE(key(14)->isError);
    EXPECT_EQ(key(14)->alternateImage(), named("keyBorderError"));
    EXPECT_NEAR(key(7)->animationLayer->opacity(), 1.0, 1e-6) << "x, the most mistyped";
    EXPECT_NEAR(key(12)->animationLayer->opacity(), 0.3, 1e-6) << "q, the least: level 0";
    EXPECT_TRUE(key(0)->heatMapOn) << "a key without typos is in quiet heat mode";
    EXPECT_TRUE(key(0)->animationLayer->isHidden());
    EXPECT_FALSE(key(0)->isError);
    EXPECT_EQ(key(0)->title(), "a") << "its title stays";
}

// When max equals min the span is zero, and every key with typos gets level 1, that is, opacity
// 1.0.
TEST_F(HeatMapTest, EqualCountsGiveLevelOne) {
    show({{"e", 3}, {"r", 3}});
    EXPECT_NEAR(key(14)->animationLayer->opacity(), 1.0, 1e-6);
    EXPECT_NEAR(key(15)->animationLayer->opacity(), 1.0, 1e-6);
}

// E (2) and e (1) add up to 3 on key 14, with min 1 and max 5 from z. The level is (3−1)/4 = 0.5,
// which gives opacity 0.65. "!" shows as the title of key 18.
TEST_F(HeatMapTest, CapitalAndShiftedTyposCountOnTheirKey) {
    // "E" counts on e's key with "e"; "!" is the shifted character of 1.
    show({{"E", 2}, {"e", 1}, {"!", 1}, {"z", 5}});
    EXPECT_EQ(key(14)->title(), "E");
    EXPECT_NEAR(key(14)->animationLayer->opacity(), 0.3 + 0.7 * (1.0f - (5.0f - 3.0f) / 4.0f),
                1e-6);
    EXPECT_EQ(key(18)->title(), "!");
}

// With no typos at all, every captioned key enters the quiet heat mode with a hidden overlay.
// Uncaptioned keys (Return, Tab, Delete, the ISO key) stay out of it, and the lit Shift keys are
// switched off.
TEST_F(HeatMapTest, EmptyMistypesPutCaptionedKeysInQuietModeAndUnlightModifiers) {
    keyboard->showShiftKeys(true, true);
    show({});
    for (auto& [code, button] : keyboard->keysMap) {
        if (!button->equivalentKey) {
            EXPECT_FALSE(button->heatMapOn) << "no caption, left alone: " << code;
            continue;
        }
        EXPECT_TRUE(button->heatMapOn) << code;
        EXPECT_TRUE(button->animationLayer->isHidden()) << code;
    }
    for (std::int64_t code : {36, 48, 51, 10}) EXPECT_FALSE(key(code)->equivalentKey) << code;
    EXPECT_EQ(key(0)->title(), "a");
    for (auto& [code, button] : keyboard->keysMapModifiers)
        EXPECT_EQ(button->image(), named("keyCommandDisabled"));
}

// A line ends while its last key is the highlighted one; the hint is cleared only after the
// heat map has appeared, and must not take that key's shade with it.
TEST_F(HeatMapTest, ClearingTheHighlightAfterwardsKeepsEveryShade) {
    // Key 45 carries "n" and is highlighted as the line's last key.
    keyboard->highlightKey(45);  // n, the last key of the line
    loop.runUntilIdle();
    ASSERT_TRUE(pulsing(key(45)));
    show({{"a", 1}, {"n", 2}, {"h", 1}});
    // Clearing the highlight after the heat map must not hide n's shade. n has the largest sum, so
    // its opacity stays 1.0.
    keyboard->highlightKey(std::nullopt);
    for (std::int64_t code : {0, 45, 4}) {
        EXPECT_TRUE(key(code)->heatMapOn) << code;
        EXPECT_FALSE(key(code)->animationLayer->isHidden()) << code;
        EXPECT_TRUE(key(code)->isError) << code;
    }
    EXPECT_NEAR(key(45)->animationLayer->opacity(), 1.0, 1e-6);
    EXPECT_TRUE(key(14)->animationLayer->isHidden()) << "e had no typo";
}

// With "e" the only typo, its level is 1. The error flash neither changes that shade nor shows on
// a quiet key.
TEST_F(HeatMapTest, HeatShadeRefusesTheErrorFlash) {
    show({{"e", 2}});
    keyboard->flashKey(14, true);
    EXPECT_FLOAT_EQ(float(key(14)->animationLayer->presentationOpacity()), 1.0f);
    keyboard->flashKey(0, true);
    EXPECT_TRUE(key(0)->animationLayer->isHidden()) << "a quiet key does not flash either";
}

// Heat mode normally capitalizes titles. "ß" keeps its own form both as equivalentKey and as the
// drawn text.
TEST_F(HeatMapTest, SharpSKeepsItsCaption) {
    KeyMapDe german;
    keyboard->updateCaptions("", german, false, false, false);
    keyboard->showTypoHeatMap(
        {{"ß", 1}}, [&](std::int64_t code) { return german.symbolsForKeyCode(int(code)); });
    const std::int64_t code = *german.keyCodeForSymbol("ß");
    EXPECT_EQ(key(code)->equivalentKey, "ß");
    EXPECT_EQ(key(code)->textLayer->attrStr->string(), "ß");
}

}  // namespace
}  // namespace wv

namespace wv {
namespace {

// The keyboard as the screen draws it: with a backdrop it paints what lies under it itself, in
// the gaps and under the keys' rounded corners, and Qt may draw a key alone.
class KeyboardBackdropTest : public KeyboardViewTest {
  protected:
    // A colour unlike black or the key images, so any pixel showing it came from the backdrop.
    const QColor kUnder = QColor(200, 30, 140);
    // The backdrop callback fills whatever area the keyboard asks it to paint.
    void giveBackdrop() {
        keyboard->setBackdrop(
            [this](QPainter& painter, const QRect& area) { painter.fillRect(area, kUnder); });
    }
    // The keyboard as drawn, on a background of another colour than the backdrop's.
    QImage drawn() {
        // Rendered with DrawChildren only, not the window background, so every pixel nobody paints
        // stays black.
        QImage image(keyboard->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        keyboard->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    // The top-left corner pixel of a key, outside its rounded cap.
    QPoint cornerOf(QWidget* key) { return key->mapTo(keyboard.get(), QPoint(0, 0)); }
};

// Key corners, outside the rounded caps, must show the backdrop while their middles are covered by
// the key. Key 50 is the top-left key, so halfway to its x lies in the keyboard's margin.
TEST_F(KeyboardBackdropTest, KeysAndGapsShowTheBackdropAndKeysStayDrawn) {
    giveBackdrop();
    const QImage image = drawn();
    for (QWidget* k : {static_cast<QWidget*>(key(0)), static_cast<QWidget*>(key(49)),
                       static_cast<QWidget*>(keyboard->leftShiftKey())}) {
        const QPoint corner = cornerOf(k);
        EXPECT_EQ(image.pixelColor(corner), kUnder) << "under the corner of key " << k->x();
        const QPoint middle = corner + QPoint(k->width() / 2, k->height() / 2);
        EXPECT_NE(image.pixelColor(middle), kUnder) << "the key itself is drawn over it";
    }
    // Between the top-left key's left edge and the keyboard's: a gap.
    const QWidget* first = key(50);
    ASSERT_GT(first->x(), 1);
    EXPECT_EQ(image.pixelColor(first->x() / 2, first->y() + 5), kUnder);
}

// Keys and keyboard claim opaque painting only while a backdrop fills under them. Removing it
// clears the attribute, and the black test background shows through the corners again.
TEST_F(KeyboardBackdropTest, KeysAreOpaqueOnlyWhileThereIsABackdrop) {
    EXPECT_FALSE(key(0)->testAttribute(Qt::WA_OpaquePaintEvent));
    giveBackdrop();
    for (auto& [code, k] : keyboard->keysMap)
        EXPECT_TRUE(k->testAttribute(Qt::WA_OpaquePaintEvent)) << code;
    for (auto& [code, k] : keyboard->keysMapModifiers)
        EXPECT_TRUE(k->testAttribute(Qt::WA_OpaquePaintEvent)) << code;
    EXPECT_TRUE(keyboard->testAttribute(Qt::WA_OpaquePaintEvent));

    keyboard->setBackdrop(nullptr);
    EXPECT_FALSE(key(0)->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(keyboard->testAttribute(Qt::WA_OpaquePaintEvent));
    const QImage image = drawn();
    EXPECT_EQ(image.pixelColor(cornerOf(key(0))), QColor(Qt::black)) << "see-through again";
}

// A paint of several rectangles, one taller than the bands the backdrop is drawn in: the
// backdrop is under every pixel of them and under nothing beside them, also where its drawing
// spills past the part it was asked for.
TEST_F(KeyboardBackdropTest, APaintOfSeveralRectanglesGetsTheBackdropOnlyInThem) {
    // The callback first paints kSpill 40 px beyond the requested area, so any kSpill pixel in the
    // result shows that the drawing was not clipped to the region.
    const QColor kSpill(20, 220, 60);
    keyboard->setBackdrop([this, kSpill](QPainter& painter, const QRect& area) {
        painter.fillRect(area.adjusted(-40, -40, 40, 40), kSpill);
        painter.fillRect(area, kUnder);
    });
    // A 2×2 square at key 0's corner, outside its cap, so the backdrop must appear there even
    // though only a key is being repainted.
    const QRect corner(cornerOf(key(0)), QSize(2, 2));
    // A 30×120 strip along the left edge plus that corner square.
    const QRegion region = QRegion(0, 0, 30, 120) + QRegion(corner);
    ASSERT_GE(keyboard->height(), 120);
    QImage image(keyboard->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    keyboard->render(&image, QPoint(), region, QWidget::DrawChildren);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            ASSERT_NE(pixel, kSpill) << x << ", " << y;
            // Pixels inside the region must be fully opaque; everything outside must still be the
            // untouched black.
            if (region.contains(QPoint(x, y)))
                ASSERT_EQ(pixel.alpha(), 255) << x << ", " << y;
            else
                ASSERT_EQ(pixel, QColor(Qt::black)) << x << ", " << y;
        }
    EXPECT_EQ(image.pixelColor(corner.topLeft()), kUnder);
    // (0, 119) is the strip's last row, in the gap left of the keys.
    EXPECT_EQ(image.pixelColor(0, 119), kUnder) << "the gap left of the keys, in the last band";
}

}  // namespace
}  // namespace wv
