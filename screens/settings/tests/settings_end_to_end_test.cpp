// The whole application with the sidebar, offscreen, driven by real clicks: every setting
// changed through its control, saved, seen by the typing screen and read back by a fresh hub.
#include <gtest/gtest.h>

#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "screens/controls/WVClickListenerView.h"
#include "screens/controls/WVModeSwitcher.h"
#include "screens/controls/WVRadioButton.h"
#include "screens/controls/WVSwitchButton.h"
#include "screens/settings/tests/SidebarTestSupport.h"
#include "storage/Local.h"

namespace wv {
namespace {

using test::SidebarApplication;

// The steps run in one order on one open sidebar. Each step is a real click or menu pick on one
// control. After each step the test counts the new exercise lines and reads the settings file back
// through python3, so the stored value is checked by a reader other than the application's own.
TEST(SettingsEndToEnd, EverySettingThroughItsControlIsSavedAndShownOnTheTypingScreen) {
    SidebarApplication s;
    WVMainViewController& screen = s.app.screen();
    s.open();
    ASSERT_TRUE(screen.isSidebarOpened);
    auto& sidebar = s.sidebar();
    View* panel = sidebar.view();
    EXPECT_EQ(panel->superview(), screen.view());
    const Rect screenBounds = screen.view()->bounds();
    // The panel is pinned to the right edge of the screen's view: its x is the view's width less
    // the 320-point sidebar width, and it spans the view's full height.
    EXPECT_EQ(panel->frame(), Rect(screenBounds.width() - 320, 0, 320, screenBounds.height()));

    // One row per control: what to do, whether it must start exactly one new exercise line, the
    // config key it writes, and the JSON value python3 must find under that key.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool newLine;
        const char* key;
        QJsonValue stored;
    };
    auto clickSwitch = [&](WVSwitchButton* button) {
        return [button] { SidebarApplication::click(button); };
    };
    std::shared_ptr<test::OpenMenuSeen> languageMenu;
    // The order is needed. The language comes first, so every later per-language key carries the
    // Rus suffix. Manual mode is chosen before lesson 4 is clicked, because the lesson buttons sit
    // in the manual container, which is hidden in automatic mode. The language pick's menu record
    // is kept for the checks after the loop.
    const Step steps[] = {
        {"language", [&] { languageMenu = s.pick(sidebar.languagePopup, "RU"); }, true, "language",
         2},
        {"layout",
         [&] {
             // The layout is picked by its exact title among the Russian layouts, which the
             // language pick has just put in the pop-up.
             s.pick(sidebar.layoutPopup,
                    "\xD0\x9C\xD0\xB0\xD1\x88\xD0\xB8\xD0\xBD\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x81\xD1"
                    "\x8C");
         },
         true, "layoutRus", 2},
        {"mode",
         [&] {
             // The second image rectangle of the switch is the manual segment, since manualMode is
             // 1. The click lands on that rectangle's horizontal centre.
             const Rect manual = (*sidebar.modeSwitcher->imageRects)[1];
             SidebarApplication::click(sidebar.modeSwitcher, QPoint(int(manual.midX()), 13));
         },
         false, "difficultyRusAuto", false},
        {"lesson", [&] { SidebarApplication::click(sidebar.btnLesson4, QPoint(20, 13)); }, true,
         "difficultyRus", 3},
        {"capitals", clickSwitch(sidebar.capitalLettersButton), true, "capitalsOnRus", true},
        {"numbers", clickSwitch(sidebar.numbersButton), true, "numbersOnRus", true},
        {"punctuation", clickSwitch(sidebar.punctuationButton), true, "punctuationOnRus", true},
        {"speed unit",
         [&] { s.pick(sidebar.popupSpeedType, Local::shared().localize("sidebarWPM")); }, false,
         "speedType", 1},
        {"hands", clickSwitch(sidebar.handsButton), false, "handsOn", false},
        {"key hints", clickSwitch(sidebar.hintsButton), false, "keyHintsOn", false},
        {"error sound", clickSwitch(sidebar.btnSoundOn), false, "soundOn", false},
    };
    // The file is read after every step, not once at the end. This shows that each choice is saved
    // as soon as it is made, not when the sidebar closes.
    for (const Step& step : steps) {
        const int linesBefore = s.linesStarted();
        step.act();
        s.settle();
        // Only choices that change the letters to type (language, layout, lesson, capitals,
        // numbers, punctuation) start a new line. The mode, the speed unit and the typing aids
        // start none.
        EXPECT_EQ(s.linesStarted() - linesBefore, step.newLine ? 1 : 0) << step.name;
        EXPECT_EQ(test::readConfigWithPython().value(step.key), step.stored) << step.name;
        EXPECT_TRUE(screen.isSidebarOpened) << step.name << ": the sidebar stays open";
    }
    // The menu record comes from the first step's pick. It must show that the menu really opened,
    // with ten entries, each drawn with an icon.
    ASSERT_TRUE(languageMenu && languageMenu->opened);
    EXPECT_EQ(languageMenu->titles.size(), 10u);
    EXPECT_EQ(languageMenu->hasIcon, std::vector<bool>(10, true)) << "every language with its flag";
    // The speed-unit step set WPM, so the typing screen's indicator shows the localised WPM
    // caption.
    EXPECT_EQ(screen.indicatorSpeedType->stringValue(), Local::shared().localize("mainSpeedWPM"));
    EXPECT_EQ(sidebar.btnLesson4->state(), 1);
    EXPECT_FALSE(sidebar.manualLessonsContainer->isHidden());
    EXPECT_TRUE(sidebar.automaticLessonContainer->isHidden());

    // A fresh hub reading the file has every choice.
    Model fresh;
    // The fresh hub reads the same file through the application's own loader. This closes the
    // round trip that python3 checked from outside.
    fresh.loadConfig();
    // The per-language choices were made while Russian was in force, so they are read from
    // Russian's language data.
    const LangData& russian = fresh.langRoot().getLang(Language::ru);
    EXPECT_EQ(fresh.config().language(), Language::ru);
    EXPECT_EQ(russian.keys().layoutData().name(),
              "\xD0\x9C\xD0\xB0\xD1\x88\xD0\xB8\xD0\xBD\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C");
    EXPECT_FALSE(russian.difficultyAuto());
    EXPECT_EQ(russian.difficulty(), 3);
    EXPECT_TRUE(russian.capitalsOn());
    EXPECT_TRUE(russian.numbersOn());
    EXPECT_TRUE(russian.punctuationOn());
    EXPECT_EQ(fresh.config().speedType(), SpeedType::WPM);
    EXPECT_FALSE(fresh.config().handsOn());
    EXPECT_FALSE(fresh.config().keyHintsOn());
    EXPECT_FALSE(fresh.config().soundOn());

    // It closes by the band, by a key (which types nothing) and by a click beside it.
    SidebarApplication::click(sidebar.clickListenerView);
    // After the band is clicked, the settle lets the closing slide finish before the state is
    // checked.
    s.settle();
    EXPECT_FALSE(screen.isSidebarOpened) << "by the band";
    // Closing takes the panel out of the view tree, not just out of sight.
    EXPECT_EQ(panel->superview(), nullptr);
    s.open();
    ASSERT_TRUE(screen.isSidebarOpened);
    // The line is kept so the test can later show that none of the three ways of closing made a
    // new one.
    const std::string line = s.app.line();
    // The key press only closes the sidebar. The cursor stays at 0, so the character was not typed
    // into the line.
    s.app.typeExpected();
    s.settle();
    EXPECT_FALSE(screen.isSidebarOpened) << "by a key";
    EXPECT_EQ(s.app.hub().textLine().cursorPos(), 0);
    s.open();
    // The click falls on the screen's own view, away from the panel.
    SidebarApplication::click(screen.view(), QPoint(200, 300));
    s.settle();
    EXPECT_FALSE(screen.isSidebarOpened) << "by a click beside it";
    // The same line is still there after all three closings.
    EXPECT_EQ(s.app.line(), line);

    // The line on that layout, typed by scan codes, has capitals and digits.
    bool capital = false, digit = false;
    // A character counts as a capital when it differs from its lower-case form. It counts as a
    // digit when it is a single ASCII byte from 0 to 9.
    for (const std::string& c : text::characters(line)) {
        capital = capital || (c != text::lower(c));
        digit = digit || (c.size() == 1 && c[0] >= '0' && c[0] <= '9');
    }
    EXPECT_TRUE(capital) << line;
    EXPECT_TRUE(digit) << line;
    // The whole line is typed with the expected keys on the chosen layout. The guard of 400
    // keystrokes ends the loop if the line never completes. A typo count of "0" then shows that
    // every character of the line can be typed on that layout.
    for (int guard = 0; !s.app.hub().textLine().isComplete() && guard < 400; ++guard)
        ASSERT_TRUE(s.app.typeExpected()) << "at " << s.app.hub().textLine().cursorPos();
    EXPECT_EQ(screen.indicatorTypos->stringValue(), "0");
}

}  // namespace
}  // namespace wv
