// The typing screen's own behaviour: new lines, indicators and their deltas, tips after a
// line, the level raise on Return, and the analytics events of each line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/WVHintView.h"
#include "app/WVKeyboardButton.h"
#include "app/WVKeyboardView.h"
#include "app/WVModifierButton.h"
#include "app/tests/RunningApplication.h"
#include "engine/LessonRange.h"
#include "platform/foundation/Random.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/tests/PaintedPicture.h"
#include "languages/Language.h"
#include "storage/Local.h"

namespace wv {
namespace {

using test::RunningApplication;
using Kind = RecordingAnalyticsEvents::Kind;
using Reason = WVMainViewController::NewLineReason;

void finishLine(RunningApplication& app, int typos = 0) {
    for (int i = 0; i < typos; ++i)
        ASSERT_TRUE(app.type(app.wrongSymbolFor(*app.hub().textLine().expectedCharacter(false))));
    while (!app.hub().textLine().isComplete()) ASSERT_TRUE(app.typeExpected());
}

// The events sent since `from`, as (kind, name) pairs.
std::vector<std::pair<Kind, std::string>> eventsSince(const RunningApplication& app, size_t from) {
    std::vector<std::pair<Kind, std::string>> out;
    const auto& list = app.sdk->list();
    for (size_t i = from; i < list.size(); ++i) out.emplace_back(list[i].kind, list[i].name);
    return out;
}

TEST(TypingScreen, ANewLineResetsTheIndicatorsHidesTheTipAndKeepsOneSpeedTimer) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    for (int i = 0; i < 3; ++i) app.typeExpected();
    app.type(app.wrongSymbolFor(*app.hub().textLine().expectedCharacter(false)));
    screen.enterTip();
    screen.showIndicatorDelta(*screen.indicatorSpeedDelta, 7, false);
    app.loop.advance(1.0);
    const auto firstTimer = screen.timerUpdateSpeed;

    screen.newLine(Reason::OnRestart);
    const auto secondTimer = screen.timerUpdateSpeed;
    screen.newLine(Reason::OnRestart);
    EXPECT_EQ(screen.indicatorTypos->stringValue(), "0");
    EXPECT_EQ(screen.indicatorSpeed->stringValue(), "0");
    EXPECT_EQ(screen.indicatorAccuracy->stringValue(), "100");
    for (TextField* delta :
         {screen.indicatorTyposDelta, screen.indicatorSpeedDelta, screen.indicatorAccuracyDelta})
        EXPECT_EQ(delta->alphaValue(), 0.0);
    EXPECT_TRUE(screen.hintView->isHidden());
    EXPECT_FALSE(firstTimer->isValid());
    EXPECT_FALSE(secondTimer->isValid());
    ASSERT_TRUE(screen.timerUpdateSpeed->isValid());
    EXPECT_TRUE(screen.timerUpdateSpeed->repeats());
    EXPECT_EQ(screen.timerUpdateSpeed->interval(), 0.5);
}

// The line's characters are drawn in the font fitted to the line: a line that needs a smaller
// font than the one before, and a short one after it, carry the fitted font in every
// character once typed into.
TEST(TypingScreen, EveryLineIsLaidInTheFontFittedToIt) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    const std::string longLine =
        "eat a tattoo at a tea toe, eat a tattoo at a tea toe, eat a tattoo at a tea toe, at a "
        "tea toe eat a tattoo";
    std::vector<double> sizes;
    for (const std::string& text : {std::string("a tea toe"), longLine, std::string("a tea")}) {
        app.hub().textLine().setText(text);
        ASSERT_TRUE(app.typeExpected());
        const Font fitted = screen.typeStringLabel->font();
        sizes.push_back(fitted.pointSize);
        const AttributedString shown = screen.typeStringLabel->attributedStringValue();
        for (const auto& run : shown.runs())
            EXPECT_EQ(run.attributes.font, fitted)
                << text.size() << " characters, " << fitted.pointSize << " points";
    }
    ASSERT_LT(sizes[1], sizes[0]) << "the long line needs a smaller font";
    ASSERT_GT(sizes[2], sizes[1]);
}

TEST(TypingScreen, TheSpeedTimerRefreshesTheSpeedEveryHalfSecond) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.typeExpected();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    app.typeExpected();
    EXPECT_EQ(screen.indicatorSpeed->stringValue(), "0");  // keys leave the speed alone
    // The line's speed falls while nobody types, so the shown value lies between the speed
    // just before the timer fired and the speed just after.
    const int before = app.hub().textLine().currentSpeed();
    app.loop.advance(0.5);
    const int after = app.hub().textLine().currentSpeed();
    EXPECT_LE(screen.indicatorSpeed->integerValue(), before);
    EXPECT_GE(screen.indicatorSpeed->integerValue(), after);
    EXPECT_GT(screen.indicatorSpeed->integerValue(), 0);
}

struct DeltaCase {
    const char* name;
    int delta;
    bool inverted;
    const char* text;  // nullptr: the label stays transparent
    bool green;
};

class IndicatorDelta : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(IndicatorDelta, TextAndColour) {
    const DeltaCase& c = GetParam();
    RunningApplication app;
    TextField& field = *app.screen().indicatorSpeedDelta;
    app.screen().showIndicatorDelta(field, c.delta, c.inverted);
    app.loop.advance(1.0);
    if (!c.text) {
        EXPECT_EQ(field.alphaValue(), 0.0);
        return;
    }
    EXPECT_EQ(field.stringValue(), c.text);
    EXPECT_EQ(field.textColor(), c.green ? WVMainViewController::Colors::green()
                                         : WVMainViewController::Colors::red());
    EXPECT_EQ(field.alphaValue(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Deltas, IndicatorDelta,
                         ::testing::Values(DeltaCase{"Zero", 0, false, nullptr, false},
                                           DeltaCase{"FewerTypos", -3, true, "-3", true},
                                           DeltaCase{"MoreTypos", 2, true, "+2", false},
                                           DeltaCase{"FasterSpeed", 5, false, "+5", true},
                                           DeltaCase{"SlowerSpeed", -5, false, "-5", false}),
                         [](const auto& info) { return std::string(info.param.name); });

bool overlaps(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Where a field's one line of text is drawn in the field's parent.
Rect drawnText(const TextField& field, TextAlignment alignment) {
    const double inset = 2;  // the field's margin on either side of its text
    const double width = TextMeasurer::current().size(field.attributedStringValue()).width;
    const Rect frame = field.frame();
    const double left =
        alignment == TextAlignment::Center ? frame.midX() - width / 2 : frame.minX() + inset;
    return Rect(left, frame.minY(), width, frame.height());
}

class SpeedBesideItsChange : public ::testing::TestWithParam<int> {};

// Keys sent by a program reach the fastest speed a line gives; at any speed up to it the
// change of speed stays clear of the speed and inside the indicators, at every screen size and
// after a resize as well as after a new speed. Speeds of up to four digits leave the change
// where it is for no speed.
TEST_P(SpeedBesideItsChange, NeitherOverlapsTheOther) {
    const int speed = GetParam();
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    const double menuBar = app.window().frame().height() - screen.view()->frame().height();
    screen.showIndicatorDelta(*screen.indicatorSpeedDelta, -kFastestLine, false);
    app.loop.advance(1.0);
    screen.showSpeed(speed);
    for (const Size size : {Size{1100, 620}, Size{1650, 930}, Size{800, 500}, Size{1920, 1080}}) {
        SCOPED_TRACE(testing::Message() << speed << " at " << size.width << " x " << size.height);
        app.window().setContentSize(Size{size.width, size.height + menuBar});
        QCoreApplication::processEvents();
        app.loop.advance(0.5);
        ASSERT_EQ(screen.view()->frame().size, size);
        auto check = [&](const char* after) {
            ASSERT_EQ(screen.indicatorSpeed->stringValue(), std::to_string(speed)) << after;
            const Rect value = drawnText(*screen.indicatorSpeed, TextAlignment::Center);
            const Rect change = drawnText(*screen.indicatorSpeedDelta, TextAlignment::Left);
            EXPECT_FALSE(overlaps(value, change)) << after << ": the speed ends at " << value.maxX()
                                                  << ", its change starts at " << change.minX();
            const Rect row = screen.indicatorsView->bounds();
            EXPECT_LE(screen.indicatorSpeedDelta->frame().maxX(), row.maxX()) << after;
            EXPECT_LE(change.maxX(), screen.indicatorSpeedDelta->frame().maxX()) << after;
        };
        check("a resize");
        screen.showSpeed(0);
        const Rect besideNothing = screen.indicatorSpeedDelta->frame();
        screen.showSpeed(speed);
        check("a new speed");
        if (speed <= 9999) EXPECT_EQ(screen.indicatorSpeedDelta->frame(), besideNothing);
    }
}

// Measures as Qt does, and notes the texts measured on one line that are speeds: digits alone.
class SpeedNotingMeasurer : public TextMeasurer {
  public:
    Size size(const AttributedString& text) const override {
        const std::string string = text.string();
        if (!string.empty() && string.find_first_not_of("0123456789") == std::string::npos) {
            std::lock_guard lock(mutex_);
            speeds_.push_back(string);
        }
        return qt_.size(text);
    }
    Rect usedRect(const AttributedString& text, Size container) const override {
        return qt_.usedRect(text, container);
    }
    std::vector<std::string> speeds() const {
        std::lock_guard lock(mutex_);
        return speeds_;
    }

  private:
    QtTextMeasurer qt_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> speeds_;
};

// The start lays the screen out and shows a speed of 0 with its change hidden: a speed that
// short leaves the change where it is, and nothing about speeds is measured (ten texts of four
// digits and the speed three times cost the start a tenth of its main thread's work). Five
// digits still are.
TEST(TypingScreen, TheStartMeasuresNoSpeedForItsChange) {
    auto measurer = std::make_shared<SpeedNotingMeasurer>();
    const auto previous = TextMeasurer::setCurrent(measurer);
    {
        RunningApplication app;
        EXPECT_EQ(app.screen().indicatorSpeed->stringValue(), "0");
        EXPECT_EQ(measurer->speeds(), std::vector<std::string>{});
        app.screen().showSpeed(12345);
        const auto speeds = measurer->speeds();
        EXPECT_NE(std::find(speeds.begin(), speeds.end(), "12345"), speeds.end());
        EXPECT_NE(std::find(speeds.begin(), speeds.end(), "8888"), speeds.end());
    }
    TextMeasurer::setCurrent(previous);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SpeedBesideItsChange,
                         ::testing::Values(0, 7, 99, 850, 1111, 8888, 9999, 10000, 11111, 45678,
                                           58888, kFastestLine));

class TipPanelPlacement : public ::testing::TestWithParam<Size> {};

// Every tip, in every interface language (the lesson tips with that language's letters), at
// sizes from the smallest window up: the panel stays in the window and covers no key of the
// keyboard (the heat map of a finished line is on them), nor the line or the indicators.
TEST_P(TipPanelPlacement, EveryTipInEveryLanguageLeavesEveryKeyUncovered) {
    const Size size = GetParam();
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    View* root = screen.view();
    const double menuBar = app.window().frame().height() - root->frame().height();
    app.window().setContentSize(Size{size.width, size.height + menuBar});
    QCoreApplication::processEvents();
    app.loop.advance(0.5);
    ASSERT_EQ(root->frame().size, size);
    std::vector<Rect> keys;
    for (View* key : screen.keyboard->subviews())
        if (!key->isHidden() && key->frame().width() > 0)
            keys.push_back(key->convertRectToView(key->bounds(), root));
    ASSERT_GT(keys.size(), 50u);

    const std::pair<const char*, void (WVMainViewController::*)()> tips[] = {
        {"enter", &WVMainViewController::enterTip},
        {"delete", &WVMainViewController::deleteTip},
        {"new lesson", &WVMainViewController::upLessonTip},
        {"lesson down", &WVMainViewController::downLessonTip},
        {"many typos", &WVMainViewController::infoTip},
        {"mail", &WVMainViewController::showMailTip},
        {"like", &WVMainViewController::likeTip},
        {"review", &WVMainViewController::reviewTip},
        {"record", &WVMainViewController::achivementTip},
    };
    for (int raw = 0; raw <= 9; ++raw) {
        const Language language = *languageFromRawValue(raw);
        Local::shared().setInterfaceLanguage(languageName(language));
        app.hub().config().setLanguage(language);
        for (const int difficulty : {0, 5}) {
            app.language().setDifficulty(difficulty);
            for (const auto& [name, show] : tips) {
                SCOPED_TRACE(testing::Message() << "the " << name << " tip in "
                                                << languageName(language) << ", lesson "
                                                << difficulty + 1);
                (screen.*show)();
                ASSERT_FALSE(screen.hintView->isHidden());
                const Rect panel = screen.hintView->frame();
                EXPECT_GE(panel.minX(), 0);
                EXPECT_GE(panel.minY(), 0);
                EXPECT_LE(panel.maxX(), size.width);
                EXPECT_LE(panel.maxY(), size.height);
                for (const Rect& key : keys)
                    EXPECT_FALSE(overlaps(panel, key))
                        << "the panel " << panel.minY() << ".." << panel.maxY()
                        << " covers a key at " << key.minY() << ".." << key.maxY();
                EXPECT_FALSE(overlaps(panel, screen.typeStringLabel->frame()));
                EXPECT_FALSE(overlaps(panel, screen.indicatorsView->frame()));
                screen.hideHintView();
            }
        }
    }
    Local::shared().setInterfaceLanguage("en");
}

INSTANTIATE_TEST_SUITE_P(Sizes, TipPanelPlacement,
                         ::testing::Values(Size{800, 500}, Size{800, 620}, Size{1100, 500},
                                           Size{1100, 620}, Size{1650, 930}, Size{1920, 1080}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.width)) + "x" +
                                    std::to_string(int(info.param.height));
                         });

TEST(TypingScreen, ColoursOfTheDeltas) {
    EXPECT_EQ(WVMainViewController::Colors::red(), Color::rgb(1.0, 45 / 255.0, 98 / 255.0));
    EXPECT_EQ(WVMainViewController::Colors::green(),
              Color::rgb(77 / 255.0, 179 / 255.0, 107 / 255.0));
}

TEST(TypingScreen, TheFirstStoredLineShowsNoDeltasTheSecondShowsThem) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    finishLine(app, 1);
    app.loop.advance(1.0);
    for (TextField* delta :
         {screen.indicatorTyposDelta, screen.indicatorSpeedDelta, screen.indicatorAccuracyDelta})
        EXPECT_EQ(delta->alphaValue(), 0.0);
    app.key(test::kScanReturn);
    finishLine(app, 3);
    app.loop.advance(1.0);
    EXPECT_EQ(screen.indicatorTyposDelta->stringValue(), "+2");
    EXPECT_EQ(screen.indicatorTyposDelta->textColor(), WVMainViewController::Colors::red());
    EXPECT_EQ(screen.indicatorTyposDelta->alphaValue(), 1.0);
}

TEST(TypingScreen, TheFirstFinishedLineShowsTheEnterTipOnceAndPublishesTheSettings) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.language().setDifficultyAuto(false);
    int published = 0;
    rx::DisposeBag bag;
    app.hub().config().didChange.subscribe([&](const ConfigUpdate&) { ++published; }).disposed(bag);
    published = 0;
    finishLine(app, 1);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(app.hub().config().pressEnterCounter(), 1);
    EXPECT_FALSE(screen.hintView->isHidden());
    EXPECT_TRUE(screen.hintView->isEnterHint());

    // Manual mode from then on: no tip at all.
    app.key(test::kScanReturn);
    finishLine(app, 0);
    EXPECT_TRUE(screen.hintView->isHidden());
}

TEST(TypingScreen, ReturnOnTheEnterTipAfterALevelRaiseShowsTheNewLessonFirst) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    finishLine(app, 0);  // typo-free: automatic mode raises lesson 1 to 2
    ASSERT_EQ(app.language().difficulty(), 1);
    ASSERT_TRUE(screen.hintView->isEnterHint());
    const std::string finished = app.line();

    app.key(test::kScanReturn);
    EXPECT_EQ(app.line(), finished);  // no new line yet
    EXPECT_TRUE(app.hub().textLine().isComplete());
    EXPECT_FALSE(screen.hintView->isHidden());
    EXPECT_FALSE(screen.hintView->isEnterHint());
    ASSERT_TRUE(screen.hintView->text);
    std::string expected = Local::shared().localize("hintNewLesson");
    expected.replace(expected.find('#'), 1, "2");
    EXPECT_EQ(screen.hintView->text->string(), expected);
    EXPECT_EQ(screen.hintView->keysArray, app.language().currentLevelLetterList());

    app.key(test::kScanReturn);
    EXPECT_FALSE(app.hub().textLine().isComplete());
    EXPECT_EQ(app.hub().textLine().cursorPos(), 0);
}

TEST(TypingScreen, ReturnIsNeverStuckOnTheEnterTipWhenAutomaticModeWasTurnedOff) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    finishLine(app, 0);
    ASSERT_EQ(app.language().difficulty(), 1);
    ASSERT_TRUE(screen.hintView->isEnterHint());
    app.language().setDifficultyAuto(false);

    const size_t before = app.sdk->list().size();
    app.key(test::kScanReturn);
    EXPECT_FALSE(app.hub().textLine().isComplete());
    EXPECT_EQ(app.hub().textLine().cursorPos(), 0);
    EXPECT_TRUE(screen.hintView->isHidden());
    ASSERT_FALSE(eventsSince(app, before).empty());
    EXPECT_EQ(eventsSince(app, before).front(),
              std::make_pair(Kind::LevelEnd, std::string("lesson_2")));
}

TEST(TypingScreen, RaisingToTheExpertLevelShowsItsTextWithoutKeys) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.hub().config().setPressEnterCounter(1);
    app.language().setDifficulty(5);
    screen.applySettingsChange(true);
    finishLine(app, 0);
    ASSERT_EQ(app.language().difficulty(), 6);
    ASSERT_TRUE(screen.hintView->text);
    EXPECT_EQ(screen.hintView->text->string(), Local::shared().localize("hintExpertLevel"));
    EXPECT_FALSE(screen.hintView->hasKeys && screen.hintView->keysArray &&
                 !screen.hintView->keysArray->empty());
}

TEST(TypingScreen, ALineThatIsNotStoredNeverShowsTheLevelRaisedTip) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.hub().config().setPressEnterCounter(1);
    finishLine(app, 0);  // typo-free: lesson 1 becomes lesson 2, and the tip says so
    ASSERT_EQ(app.language().difficulty(), 1);
    ASSERT_FALSE(screen.hintView->isHidden());
    std::string newLesson = Local::shared().localize("hintNewLesson");
    newLesson.replace(newLesson.find('#'), 1, "2");
    ASSERT_EQ(screen.hintView->text->string(), newLesson);

    for (int line = 0; line < 2; ++line) {
        app.key(test::kScanReturn);
        // Every key wrong: far below 51 %, so the line leaves no record.
        while (!app.hub().textLine().isComplete()) {
            const auto expected = *app.hub().textLine().expectedCharacter(false);
            ASSERT_TRUE(app.type(app.wrongSymbolFor(expected)));
        }
        ASSERT_TRUE(app.hub().stats().sessionSkipped);
        EXPECT_EQ(app.language().difficulty(), 1) << line;
        EXPECT_FALSE(!screen.hintView->isHidden() && screen.hintView->text &&
                     screen.hintView->text->string() == newLesson)
            << "line " << line << " raised nothing";
    }
}

// The key that types `letter`, checked to show the shade of a mistyped key; null (and a
// failure) when no key types it.
WVKeyboardButton* expectShadedAsMistyped(RunningApplication& app, const char* letter) {
    const auto code = app.language().keys().keyCodeForSymbol(letter);
    EXPECT_TRUE(code) << letter;
    if (!code) return nullptr;
    WVKeyboardButton* key = app.screen().keyboard->keysMap.at(*code);
    EXPECT_TRUE(key->heatMapOn) << letter;
    EXPECT_TRUE(key->isError) << letter;
    EXPECT_FALSE(key->animationLayer->isHidden()) << letter;
    return key;
}

// Typos on h, a and n, and n is also the line's last key, the one highlighted when the line
// ends: all three keys keep their shade.
TEST(TypingScreen, TheHeatMapMarksEveryMistypedKeyTheLastOneToo) {
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.hub().textLine().setText("hanhanhan");
    screen.resizeUI();
    finishLine(app, 3);
    ASSERT_FALSE(app.hub().stats().sessionSkipped);
    for (const char* letter : {"h", "a", "n"}) expectShadedAsMistyped(app, letter);
}

TEST(TypingScreen, ReturnMidLineRestartsWithoutStoringOrEndingTheLevel) {
    RunningApplication app;
    for (int i = 0; i < 4; ++i) app.typeExpected();
    const size_t before = app.sdk->list().size();
    const std::string abandoned = app.line();
    app.key(test::kScanReturn);
    EXPECT_NE(app.line(), abandoned) << "a new line, not the same one again";
    EXPECT_EQ(app.hub().textLine().cursorPos(), 0);
    EXPECT_TRUE(app.hub().stats().lessonsList().empty());
    const std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::LevelStart, "lesson_1"}, {Kind::Custom, "SessonStarted - en - QWERTY"}};
    EXPECT_EQ(eventsSince(app, before), expected);
}

// Whether the window painted the key lit: the lit cap is the highlight blue, an unlit one grey.
bool paintedLit(const QImage& keyboard, const View& key) {
    const double scale = keyboard.devicePixelRatio();
    const QRect area(key.mapTo(key.parentWidget(), QPoint(0, 0)) * scale, key.size() * scale);
    int red = 0, blue = 0, count = 0;
    for (int y = area.top() + area.height() / 4; y < area.top() + area.height() / 2; ++y)
        for (int x = area.left() + area.width() / 4; x < area.right() - area.width() / 4; ++x) {
            const QColor c = keyboard.pixelColor(x, y);
            red += c.red();
            blue += c.blue();
            ++count;
        }
    return count > 0 && blue > red + 60 * count;
}

struct StartingCapital {
    const char* letter;
    bool leftShift;  // a letter of the right hand takes the left Shift
};

void PrintTo(const StartingCapital& c, std::ostream* os) { *os << c.letter; }

class LineStartingWithACapital : public ::testing::TestWithParam<StartingCapital> {};

TEST_P(LineStartingWithACapital, LightsTheShiftOfTheOtherHand) {
    const StartingCapital& c = GetParam();
    RunningApplication app;
    ScopedRandomSource random(std::make_shared<SeededRandom>(7));
    WVMainViewController& screen = app.screen();
    app.language().setDifficultyAuto(false);
    app.language().setDifficulty(6);
    app.language().setCapitalsOn(true);
    // Return mid-line makes a new line each time, until one starts with the letter.
    for (int i = 0; i < 3000 && app.line().rfind(c.letter, 0) != 0; ++i) app.key(test::kScanReturn);
    ASSERT_EQ(app.line().rfind(c.letter, 0), 0u) << app.line();
    app.loop.runUntilIdle();

    const QImage painted = test::paintedPicture(*screen.keyboard);
    ASSERT_FALSE(painted.isNull());
    EXPECT_EQ(paintedLit(painted, *screen.keyboard->leftShiftKey()), c.leftShift) << app.line();
    EXPECT_EQ(paintedLit(painted, *screen.keyboard->rightShiftKey()), !c.leftShift) << app.line();
}

INSTANTIATE_TEST_SUITE_P(Letters, LineStartingWithACapital,
                         ::testing::Values(StartingCapital{"P", true}, StartingCapital{"D", false}),
                         [](const auto& info) { return std::string(info.param.letter); });

// A setting the sidebar changes without making the line anew, changed while a finished line
// waits for Return.
struct SettingOnAFinishedLine {
    const char* name;
    std::function<void(RunningApplication&)> change;
    bool sameLayout;  // the keys keep their places
};

void PrintTo(const SettingOnAFinishedLine& c, std::ostream* os) { *os << c.name; }

class FinishedLineSetting : public ::testing::TestWithParam<SettingOnAFinishedLine> {};
// Only the settings that keep the keys where they were: another layout captions them anew.
class FinishedLineSettingInPlace : public FinishedLineSetting {};

// The part of the painted keyboard that shows `key`.
QImage paintedKey(const QImage& keyboard, const View& key) {
    const double scale = keyboard.devicePixelRatio();
    return keyboard.copy(
        QRect(key.mapTo(key.parentWidget(), QPoint(0, 0)) * scale, key.size() * scale));
}

bool returnPulses(WVMainViewController& screen) {
    WVKeyboardButton* key = screen.keyboard->returnKey();
    return key && !key->animationLayer->isHidden() &&
           key->animationLayer->animationForKey("opacity") != nullptr;
}

// The keys of h, a and n were mistyped: they keep their shade, as painted, and the Return key
// keeps pulsing until Return is pressed.
TEST_P(FinishedLineSetting, KeepsTheHeatMapAndTheReturnPulse) {
    const SettingOnAFinishedLine& c = GetParam();
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.hub().textLine().setText("hanhanhan");
    screen.resizeUI();
    finishLine(app, 3);
    ASSERT_FALSE(app.hub().stats().sessionSkipped);
    app.loop.runUntilIdle();
    ASSERT_TRUE(returnPulses(screen));
    const QImage before = test::paintedPicture(*screen.keyboard);
    ASSERT_FALSE(before.isNull());
    std::map<std::string, QImage> paintedBefore;
    for (const char* letter : {"h", "a", "n"})
        paintedBefore[letter] = paintedKey(
            before, *screen.keyboard->keysMap.at(*app.language().keys().keyCodeForSymbol(letter)));

    c.change(app);
    screen.applySettingsChange(false);
    app.loop.runUntilIdle();

    const QImage after = test::paintedPicture(*screen.keyboard);
    for (const char* letter : {"h", "a", "n"}) {
        WVKeyboardButton* key = expectShadedAsMistyped(app, letter);
        if (key && c.sameLayout)
            EXPECT_TRUE(paintedKey(after, *key) == paintedBefore[letter]) << letter << " repainted";
    }
    EXPECT_TRUE(returnPulses(screen));
    EXPECT_TRUE(screen.fingersView->isHidden()) << "no finger has a next key to show";
    EXPECT_FALSE(paintedLit(after, *screen.keyboard->leftShiftKey()));
    EXPECT_FALSE(paintedLit(after, *screen.keyboard->rightShiftKey()));
}

// A typo-free line raised the lesson; until Return the keyboard is the finished line's, its
// captions dimmed as they were for the lesson it was typed in.
TEST_P(FinishedLineSettingInPlace, KeepsTheFinishedLessonsLetters) {
    const SettingOnAFinishedLine& c = GetParam();
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.hub().config().setPressEnterCounter(1);
    finishLine(app, 0);
    ASSERT_EQ(app.language().difficulty(), 1);
    app.loop.runUntilIdle();
    std::map<std::int64_t, double> opacity;
    for (auto& [code, key] : screen.keyboard->keysMap) opacity[code] = key->textLayer->opacity();

    c.change(app);
    screen.applySettingsChange(false);
    app.loop.runUntilIdle();

    for (auto& [code, key] : screen.keyboard->keysMap)
        EXPECT_EQ(key->textLayer->opacity(), opacity[code]) << key->title();
    EXPECT_TRUE(returnPulses(screen));
}

const SettingOnAFinishedLine kFinishedLineSettings[] = {
    SettingOnAFinishedLine{
        "SpeedUnit",
        [](RunningApplication& app) { app.hub().config().setSpeedType(SpeedType::WPM); }, true},
    SettingOnAFinishedLine{
        "HandsOff", [](RunningApplication& app) { app.hub().config().setHandsOn(false); }, true},
    SettingOnAFinishedLine{"KeyHintsOff",
                           [](RunningApplication& app) { app.hub().config().setKeyHintsOn(false); },
                           true},
    SettingOnAFinishedLine{"Layout",
                           [](RunningApplication& app) { app.language().selectLayout(1); }, false}};

std::string settingName(const ::testing::TestParamInfo<SettingOnAFinishedLine>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Settings, FinishedLineSetting, ::testing::ValuesIn(kFinishedLineSettings),
                         settingName);
INSTANTIATE_TEST_SUITE_P(Settings, FinishedLineSettingInPlace, ::testing::ValuesIn([] {
                             std::vector<SettingOnAFinishedLine> inPlace;
                             for (const auto& c : kFinishedLineSettings)
                                 if (c.sameLayout) inPlace.push_back(c);
                             return inPlace;
                         }()),
                         settingName);

class SpeedUnitOnAFinishedLine : public ::testing::TestWithParam<SpeedType> {};

// The change of speed against the previous line follows the unit switched to before Return.
TEST_P(SpeedUnitOnAFinishedLine, TheSpeedChangeIsShownInTheNewUnit) {
    const SpeedType from = GetParam();
    const SpeedType to = from == SpeedType::WPM ? SpeedType::CPM : SpeedType::WPM;
    RunningApplication app;
    WVMainViewController& screen = app.screen();
    app.hub().config().setPressEnterCounter(1);
    app.language().setDifficultyAuto(false);  // no tip holds Return back
    app.hub().config().setSpeedType(from);
    screen.applySettingsChange(false);
    finishLine(app, 0);
    app.key(test::kScanReturn);
    // A slower second line. Its time runs from its first key to its last, and keys sent one
    // after another come faster than the fastest line a record gives, which both lines would
    // be counted at: the wait goes between its keys.
    ASSERT_TRUE(app.type(app.wrongSymbolFor(*app.hub().textLine().expectedCharacter(false))));
    while (!app.hub().textLine().isComplete()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(app.typeExpected());
    }
    app.loop.advance(1.0);
    ASSERT_EQ(app.hub().stats().lessonsList().size(), 2u);
    const int change = app.hub().stats().speedDelta();
    ASSERT_NE(change, 0);
    ASSERT_EQ(screen.indicatorSpeedDelta->alphaValue(), 1.0);

    app.hub().config().setSpeedType(to);
    screen.applySettingsChange(false);
    app.loop.advance(1.0);
    const int shown =
        to == SpeedType::WPM ? wordsPerMinute(change, app.language().wpmRatio()) : change;
    TextField& label = *screen.indicatorSpeedDelta;
    if (shown == 0) {
        EXPECT_EQ(label.alphaValue(), 0.0) << "a change that rounds to nothing is not shown";
        return;
    }
    EXPECT_EQ(label.stringValue(), (shown > 0 ? "+" : "") + std::to_string(shown));
    EXPECT_EQ(label.textColor(), shown > 0 ? WVMainViewController::Colors::green()
                                           : WVMainViewController::Colors::red());
    EXPECT_EQ(label.alphaValue(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Units, SpeedUnitOnAFinishedLine,
                         ::testing::Values(SpeedType::CPM, SpeedType::WPM), [](const auto& info) {
                             return std::string(info.param == SpeedType::WPM ? "FromWPM"
                                                                             : "FromCPM");
                         });

TEST(TypingScreenAnalytics, LevelStartAndEndCarryTheLessonAndItsAttributes) {
    RunningApplication app;
    const auto& list = app.sdk->list();
    const EventAttributes attributes{{"lang", "en"}, {"layout", "QWERTY"}, {"auto", "true"}};
    // The first line of the run: a level start and the custom event, no level end.
    auto start =
        std::find_if(list.begin(), list.end(), [](auto& e) { return e.kind == Kind::LevelStart; });
    ASSERT_NE(start, list.end());
    EXPECT_EQ(start->name, "lesson_1");
    EXPECT_EQ(start->attributes, attributes);
    ASSERT_NE(start + 1, list.end());
    EXPECT_EQ((start + 1)->kind, Kind::Custom);
    EXPECT_EQ((start + 1)->name, "SessonStarted - en - QWERTY");
    EXPECT_TRUE((start + 1)->attributes.empty());
    EXPECT_EQ(
        std::count_if(list.begin(), list.end(), [](auto& e) { return e.kind == Kind::LevelEnd; }),
        0);

    // A line with typos ends without success; the next starts afterwards.
    finishLine(app, 2);
    const int typed = app.hub().textLine().cursorPos();
    size_t before = list.size();
    app.key(test::kScanReturn);
    ASSERT_EQ(list.size(), before + 3);
    EXPECT_EQ(list[before].kind, Kind::LevelEnd);
    EXPECT_EQ(list[before].name, "lesson_1");
    EXPECT_EQ(list[before].score, typed);
    EXPECT_EQ(list[before].success, std::nullopt);
    EXPECT_EQ(list[before].attributes, attributes);
    EXPECT_EQ(list[before + 1].kind, Kind::LevelStart);

    // A line without typos succeeds, and carries the lesson it raised to.
    finishLine(app, 0);
    before = list.size();
    ASSERT_FALSE(app.screen().hintView->isEnterHint());  // the new-lesson tip
    app.key(test::kScanReturn);
    ASSERT_GT(list.size(), before);
    EXPECT_EQ(list[before].kind, Kind::LevelEnd);
    EXPECT_EQ(list[before].name, "lesson_2");
    EXPECT_EQ(list[before].success, 1);
}

TEST(TypingScreenAnalytics, TheExpertLevelIsLessonSeven) {
    RunningApplication app;
    app.language().setDifficulty(6);
    EXPECT_EQ(Analytics::lessonName(app.language()), "lesson_7");
    app.language().setDifficultyAuto(false);
    EXPECT_EQ(Analytics::lessonEventAttributes(app.language()).at("auto"), "false");
}

}  // namespace
}  // namespace wv
