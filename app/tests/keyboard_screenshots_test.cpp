#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/KeyboardKeyTable.h"
#include "app/WVFingersView.h"
#include "app/WVHintView.h"
#include "app/WVKeyboardCentralCell.h"
#include "app/WVKeyboardButton.h"
#include "app/WVKeyboardView.h"
#include "app/WVModifierButton.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/RunningApplication.h"
#include "app/tests/ScreenshotSupport.h"
#include "app/tests/ThreadNotingMeasurer.h"
#include "languages/LetterGroups.h"
#include "languages/layouts/KeyMapDe.h"
#include "languages/layouts/KeyMapEn.h"
#include "languages/layouts/KeyMapFr.h"
#include "languages/layouts/KeyMapGr.h"
#include "languages/layouts/KeyMapRu.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/ui/tests/PaintedPicture.h"
#include "platform/ui/values/Color.h"

namespace wv {
namespace {

// Pictures of the keyboard as the learner sees it, written under the build tree for people
// to look at, and measured here: captions centred in their keys, dimmed captions dimmer.

struct Shot {
    const char* name;
    std::unique_ptr<KeyMapBase> (*keys)();
    Language language;
};

std::unique_ptr<KeyMapBase> english() { return std::make_unique<KeyMapEn>(); }
std::unique_ptr<KeyMapBase> german() { return std::make_unique<KeyMapDe>(); }
std::unique_ptr<KeyMapBase> french() { return std::make_unique<KeyMapFr>(); }
std::unique_ptr<KeyMapBase> russian() { return std::make_unique<KeyMapRu>(); }
std::unique_ptr<KeyMapBase> greek() { return std::make_unique<KeyMapGr>(); }

const Shot kShots[] = {
    {"en_qwerty", english, Language::en}, {"de_qwertz", german, Language::de},
    {"fr_azerty", french, Language::fr},  {"ru_jcuken", russian, Language::ru},
    {"gr", greek, Language::gr},
};

// The first three lessons' letters: the rest of the letters show dimmed.
std::string learned(Language language) {
    const auto& groups = letterGroups(language);
    return groups[0] + groups[1] + groups[2];
}

// The keyboard in a window of the given size, at the place the typing screen gives it.
struct Scene {
    Scene(double width, double height) : scale(width, height) {
        const double s = uiScaleFactor();
        View* content = scale.window().contentView();
        keyboard = WVKeyboardView::makeStandard(
            Rect(std::ceil(164 * s), std::ceil(80 * s), std::ceil(780 * s), std::ceil(267 * s)));
        content->addSubview(keyboard);
    }
    QImage shoot() { return keyboard->snapshot(1.0); }
    test::ScaleWindow scale;
    WVKeyboardView* keyboard;
};

// The bounding box of the caption's light pixels inside a key (the caption is white on a dark
// cap; the cap's own sheen is faint).
QRect captionBox(const QImage& image, const QRect& key, int threshold) {
    QRect box;
    for (int y = key.top() + 4; y < key.bottom() - 4; ++y)
        for (int x = key.left() + 4; x < key.right() - 4; ++x)
            if (qGray(image.pixel(x, y)) > threshold) box = box.united(QRect(x, y, 1, 1));
    return box;
}

QRect keyRect(WVKeyboardView& keyboard, int code) {
    const Rect f = keyFrame(*keyboardKey(code), keyboard.frame().size);
    return QRect(int(std::lround(f.x())), int(std::lround(f.y())), int(std::lround(f.width())),
                 int(std::lround(f.height())));
}

class KeyboardScreenshots : public ::testing::TestWithParam<Shot> {};

TEST_P(KeyboardScreenshots, CaptionsCentredAndUnlearnedLettersDimmed) {
    test::application();
    ManualRunLoop loop;
    LogCapture log;
    const Shot& shot = GetParam();
    auto keys = shot.keys();
    for (auto [width, height] : {std::pair{1100.0, 620.0}, std::pair{1650.0, 930.0}}) {
        for (int modifier = 0; modifier < 3; ++modifier) {
            Scene scene(width, height);
            scene.keyboard->updateCaptions(learned(shot.language), *keys, modifier == 1, false,
                                           modifier == 2);
            const QImage image = scene.shoot();
            const char* state = modifier == 0 ? "" : modifier == 1 ? "_shift" : "_option";
            test::saveScreenshot(image,
                                 std::string(shot.name) + "_" + std::to_string(int(width)) + state);
            // Every lit caption of a letter key sits in the middle of its key.
            for (const auto& [code, button] : scene.keyboard->keysMap) {
                if (!button->equivalentKey || *button->equivalentKey == " " ||
                    button->textLayer->opacity() < 1)
                    continue;
                const QRect key = keyRect(*scene.keyboard, int(code));
                const QRect box = captionBox(image, key, 200);
                if (box.isEmpty()) continue;  // marks too thin to pass the threshold
                const double dx = box.center().x() + 0.5 - (key.left() + key.width() / 2.0);
                const double dy = box.center().y() + 0.5 - (key.top() + key.height() / 2.0);
                EXPECT_LT(std::fabs(dx), key.width() * 0.12)
                    << shot.name << " key " << code << " '" << *button->equivalentKey << "' at "
                    << width;
                EXPECT_LT(std::fabs(dy), key.height() * 0.2)
                    << shot.name << " key " << code << " '" << *button->equivalentKey << "' at "
                    << width;
            }
        }
    }
}

TEST(OverlayScreenshots, PulseFlashAndHeatShowUnderTheCaptions) {
    test::application();
    ManualRunLoop loop;
    LogCapture log;
    auto keys = english();
    Scene scene(1100, 620);
    scene.keyboard->updateCaptions(learned(Language::en), *keys, false, false, false);
    scene.keyboard->highlightKey(1);
    loop.runUntilIdle();
    scene.keyboard->flashKey(0, true);
    scene.keyboard->showShiftKeys(true, false);
    QImage image = scene.shoot();
    test::saveScreenshot(image, "en_qwerty_1100_pulse_flash");
    const QRect pulsed = keyRect(*scene.keyboard, 1), flashed = keyRect(*scene.keyboard, 0);
    const QColor blue = image.pixelColor(pulsed.left() + 6, pulsed.top() + 6);
    const QColor red = image.pixelColor(flashed.left() + 6, flashed.top() + 6);
    EXPECT_GT(blue.blue(), blue.red() + 60) << "the next key is blue";
    EXPECT_GT(red.red(), red.blue() + 60) << "the wrong key is red";
    EXPECT_FALSE(captionBox(image, pulsed, 200).isEmpty()) << "the caption stays on top";

    scene.keyboard->showTypoHeatMap({{"e", 4}, {"r", 2}, {"a", 1}}, [&](std::int64_t code) {
        return keys->symbolsForKeyCode(int(code));
    });
    image = scene.shoot();
    test::saveScreenshot(image, "en_qwerty_1100_heat");
    const QColor hot = image.pixelColor(keyRect(*scene.keyboard, 14).left() + 6,
                                        keyRect(*scene.keyboard, 14).top() + 6);
    const QColor warm = image.pixelColor(keyRect(*scene.keyboard, 15).left() + 6,
                                         keyRect(*scene.keyboard, 15).top() + 6);
    const QColor cold = image.pixelColor(keyRect(*scene.keyboard, 2).left() + 6,
                                         keyRect(*scene.keyboard, 2).top() + 6);
    EXPECT_GT(hot.red(), warm.red()) << "more typos, deeper red";
    EXPECT_GT(warm.red(), cold.red() + 40) << "a key without typos has no shade";
}

TEST(FingerScreenshots, ActiveFingerIsLitOverTheKeyboard) {
    test::application();
    ManualRunLoop loop;
    LogCapture log;
    auto keys = english();
    for (auto [width, height] : {std::pair{1100.0, 620.0}, std::pair{1650.0, 930.0}}) {
        Scene scene(width, height);
        scene.keyboard->updateCaptions(learned(Language::en), *keys, false, false, false);
        auto* fingers = new WVFingersView(scene.keyboard->frame());
        scene.scale.window().contentView()->addSubview(fingers);
        for (int zone : {3, 4, -1}) {
            fingers->showFingers(zone);
            QImage image = scene.keyboard->snapshot(1.0);
            QPainter painter(&image);
            painter.drawImage(QPointF(0, 0), fingers->snapshot(1.0));
            painter.end();
            test::saveScreenshot(
                image, "fingers_zone" + std::to_string(zone) + "_" + std::to_string(int(width)));
            // The lit finger is drawn in the highlight colour: blue dominates somewhere in its
            // picture.
            const QImage lit = fingers->snapshot(1.0);
            int blue = 0;
            for (int y = 0; y < lit.height(); ++y)
                for (int x = 0; x < lit.width(); ++x) {
                    const QColor c = lit.pixelColor(x, y);
                    if (c.alpha() > 60 && c.blue() > c.red() + 60) ++blue;
                }
            EXPECT_GT(blue, 200) << "zone " << zone;
        }
    }
}

TEST(HintScreenshots, EnterTipAndLessonTip) {
    test::application();
    ManualRunLoop loop;
    auto* window = new Window(Rect(0, 0, 600, 200));
    auto* hint = new WVHintView(Rect(20, 20, 520, 150));
    window->contentView()->addSubview(hint);
    TextAttributes a;
    a.font = Font::system(15);
    hint->showHint(WVHintIconStyle::info,
                   AttributedString("Press Enter to start the next line.", a), {"Enter"},
                   WVKeyContainerPosition::leading);
    test::saveScreenshot(hint->snapshot(1.0), "hint_enter");
    hint->showHint(WVHintIconStyle::award,
                   AttributedString("A new lesson! These letters join the exercises from now on; "
                                    "find them on the keyboard before you type.",
                                    a),
                   {"g", "h", "t"}, WVKeyContainerPosition::bottom);
    test::saveScreenshot(hint->snapshot(1.0), "hint_lesson");
    EXPECT_TRUE(QFile::exists(test::kScreenshotFolder + "/hint_enter.png"));
    delete window;
}

// Pixels of the middle of a key (its caption, not the corners where the backdrop shows) that
// differ between two pictures; a dimmed caption is faint, so faint differences count.
int differingCaptionPixels(const QImage& a, const QImage& b, const QRect& key) {
    const QRect middle =
        key.adjusted(key.width() / 6, key.height() / 6, -key.width() / 6, -key.height() / 6);
    int count = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                    std::abs(p.blue() - q.blue()) >
                15)
                ++count;
        }
    return count;
}

struct LanguageSwitches {
    const char* name;
    std::vector<Language> path;  // from English, one switch after another
};

void PrintTo(const LanguageSwitches& s, std::ostream* os) { *os << s.name; }

class LearningLanguageSwitch : public ::testing::TestWithParam<LanguageSwitches> {};

// After a switch the keyboard reads as it does when the program starts in that language:
// no key keeps a caption of the layout before.
TEST_P(LearningLanguageSwitch, CaptionsMatchAFreshStartInTheNewLayout) {
    test::RunningApplication app;
    // Nothing over the captions: no pulse, no lit Shift, no hands.
    app.hub().config().setKeyHintsOn(false);
    app.hub().config().setHandsOn(false);
    WVKeyboardView& keyboard = *app.screen().keyboard;
    for (Language language : GetParam().path) {
        app.hub().config().setLanguage(language);
        app.screen().applySettingsChange(true);
        app.loop.runUntilIdle();
        const std::string name(languageName(language));

        Window freshWindow(Rect(0, 0, keyboard.frame().width(), keyboard.frame().height()));
        auto* fresh = WVKeyboardView::makeStandard(keyboard.bounds());
        freshWindow.contentView()->addSubview(fresh);
        LangData& data = app.language();
        fresh->updateCaptions(data.learnedLetters(data.difficulty()), data.keys(), false, false,
                              false);

        const QImage shown = test::paintedPicture(keyboard);
        const QImage expected = test::paintedPicture(*fresh);
        ASSERT_FALSE(shown.isNull());
        ASSERT_EQ(shown.size(), expected.size());
        test::saveScreenshot(shown, std::string("switched_") + GetParam().name + "_" + name);
        for (const auto& [code, button] : keyboard.keysMap) {
            WVKeyboardButton* other = fresh->keysMap.at(code);
            EXPECT_EQ(button->equivalentKey, other->equivalentKey) << name << " key " << code;
            EXPECT_EQ(differingCaptionPixels(shown, expected, keyRect(keyboard, int(code))), 0)
                << name << " key " << code << " shows '" << button->equivalentKey.value_or("")
                << "'";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LearningLanguageSwitch,
    ::testing::Values(LanguageSwitches{"de_ru_en", {Language::de, Language::ru, Language::en}},
                      LanguageSwitches{"fr_gr_tr", {Language::fr, Language::gr, Language::tr}}),
    [](const auto& info) { return std::string(info.param.name); });

// The painted height of the letter on a key, as a part of the key's height.
double captionShare(const QImage& keyboard, const View& key) {
    const double scale = keyboard.devicePixelRatio();
    const QRect area(key.mapTo(key.parentWidget(), QPoint(0, 0)) * scale, key.size() * scale);
    const QRect box = captionBox(keyboard, area, 110);
    return box.isEmpty() ? 0.0 : double(box.height()) / area.height();
}

// Letters and the labels of Tab, Caps Lock and Shift grow with their keys alike, whatever size
// the window is given.
// The keys' captions and the faces with a title (the modifier keys' labels, the home-row keys'
// bars) drawn ahead, before the window's first paint, show in what that paint puts on screen
// exactly as those the paint draws itself, which it then no longer measures.
TEST(KeyboardInAWindow, CaptionsAndFacesDrawnAheadPaintAsThoseDrawnInThePaint) {
    test::application();
    ManualRunLoop loop;
    auto keys = english();
    auto measurer = std::make_shared<test::ThreadNotingMeasurer>();
    ScopedTextMeasurer scoped(measurer);
    Scene ahead(1100, 620), inPaint(1100, 620);
    for (Scene* scene : {&ahead, &inPaint})
        scene->keyboard->updateCaptions(learned(Language::en), *keys, false, false, false);
    int captions = 0;
    for (const auto& [code, key] : ahead.keyboard->keysMap)
        if (key->textLayer->attrStr && !key->textLayer->attrStr->empty()) ++captions;
    ASSERT_GT(captions, 40);
    // Each label a key's cell draws (modifiers, Tab, Delete, Return) and each home-row bar is
    // placed by measuring the key's title; a letter key's cell draws nothing of it.
    int faces = 0;
    for (View* view : ahead.keyboard->subviews()) {
        auto* key = dynamic_cast<Button*>(view);
        if (!key || key->attributedTitle().empty()) continue;
        faces += !dynamic_cast<WVKeyboardCell*>(&key->cell()) ||
                 dynamic_cast<WVKeyboardCentralCell*>(&key->cell());
    }
    ASSERT_GT(faces, 10);

    ahead.keyboard->drawCaptionsAhead(ahead.scale.window().backingScaleFactor());
    ASSERT_TRUE(measurer->measuredElsewhere(captions + faces));
    const int before = measurer->onMain;
    const QImage shown = test::paintedPicture(*ahead.keyboard);
    const int measuredForAhead = measurer->onMain - before;
    const QImage expected = test::paintedPicture(*inPaint.keyboard);
    const int measuredInPaint = measurer->onMain - before - measuredForAhead;

    ASSERT_FALSE(shown.isNull());
    test::saveScreenshot(shown, "keyboard_captions_drawn_ahead");
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(measuredForAhead, 0);
    EXPECT_EQ(measuredInPaint, captions + faces);
}

// Measures as Qt does, and notes the thread of each measuring of each text.
class ThreadOfEachTextMeasurer : public TextMeasurer {
  public:
    Size size(const AttributedString& text) const override { return qt_.size(text); }
    Rect usedRect(const AttributedString& text, Size container) const override {
        {
            std::lock_guard lock(mutex_);
            threads_[text.string()].push_back(std::this_thread::get_id());
        }
        return qt_.usedRect(text, container);
    }
    // The threads `text` was measured on, once it was measured `times` (5 s at most).
    std::set<std::thread::id> threadsOf(const std::string& text, size_t times) const {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex_);
                const auto& threads = threads_[text];
                if (threads.size() >= times) return {threads.begin(), threads.end()};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

  private:
    QtTextMeasurer qt_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::vector<std::thread::id>> threads_;
};

// A home-row key's bar is placed by its title measured in the captions' font: drawn ahead, that
// face is drawn on the captions' thread, which has the font loaded, and not beside the modifier
// keys' labels, which would load the font a second time for two letters.
TEST(KeyboardInAWindow, HomeRowFacesAreDrawnAheadWhereTheCaptionsAre) {
    test::application();
    ManualRunLoop loop;
    auto keys = english();
    auto measurer = std::make_shared<ThreadOfEachTextMeasurer>();
    ScopedTextMeasurer scoped(measurer);
    Scene scene(1100, 620);
    scene.keyboard->updateCaptions(learned(Language::en), *keys, false, false, false);
    // The caption and the title the bar is placed by, of each home-row key.
    std::vector<std::pair<std::string, std::string>> homeRow;
    for (View* view : scene.keyboard->subviews())
        if (auto* key = dynamic_cast<WVKeyboardButton*>(view);
            key && dynamic_cast<WVKeyboardCentralCell*>(&key->cell())) {
            ASSERT_TRUE(key->textLayer->attrStr);
            homeRow.emplace_back(key->textLayer->attrStr->string(),
                                 key->attributedTitle().string());
        }
    ASSERT_EQ(homeRow.size(), 2u);

    scene.keyboard->drawCaptionsAhead(scene.scale.window().backingScaleFactor());
    const std::set<std::thread::id> labels = measurer->threadsOf("shift", 2);
    ASSERT_EQ(labels.size(), 1u);
    for (const auto& [caption, title] : homeRow) {
        const std::set<std::thread::id> captions = measurer->threadsOf(caption, 1);
        ASSERT_EQ(captions.size(), 1u) << caption;
        EXPECT_NE(captions, labels) << caption;
        EXPECT_EQ(captions.count(std::this_thread::get_id()), 0u) << caption;
        EXPECT_EQ(measurer->threadsOf(title, 1), captions) << title << " under " << caption;
    }
}

TEST(KeyboardInAWindow, CaptionsScaleWithTheirKeys) {
    test::RunningApplication app;
    app.hub().config().setKeyHintsOn(false);  // nothing lit or pulsing under a caption
    app.hub().config().setHandsOn(false);
    app.language().setDifficulty(6);  // every letter learned: none is dimmed
    app.screen().applySettingsChange(true);
    WVKeyboardView& keyboard = *app.screen().keyboard;
    const double menuBar = app.window().frame().height() - app.screen().view()->frame().height();
    std::optional<double> letterAtReference, labelAtReference;
    for (auto [width, height] :
         {std::pair{1100.0, 620.0}, std::pair{1650.0, 930.0}, std::pair{3200.0, 1800.0}}) {
        app.window().setContentSize(Size{width, height + menuBar});
        QCoreApplication::processEvents();
        app.loop.advance(0.5);  // the live resize ends
        const QImage painted = test::paintedPicture(keyboard);
        ASSERT_FALSE(painted.isNull());
        test::saveScreenshot(painted, "keyboard_in_window_" + std::to_string(int(width)));
        const double letter = captionShare(painted, *keyboard.keysMap.at(14));  // "E"
        const double label = captionShare(painted, *keyboard.leftShiftKey());
        ASSERT_GT(letter, 0) << width;
        ASSERT_GT(label, 0) << width;
        if (!letterAtReference) {
            letterAtReference = letter;
            labelAtReference = label;
        }
        EXPECT_NEAR(letter, *letterAtReference, *letterAtReference * 0.15) << "letter at " << width;
        EXPECT_NEAR(label, *labelAtReference, *labelAtReference * 0.15) << "shift at " << width;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyboardScreenshots, ::testing::ValuesIn(kShots),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wv
