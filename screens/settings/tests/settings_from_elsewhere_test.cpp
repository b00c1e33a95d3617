// Settings of another installation that arrive while the sidebar is open: the sidebar shows the
// settings in force, so that what the learner picks there acts on them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/services/RecordingCloudKeyValue.h"
#include "languages/KeyMapBase.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/TextField.h"
#include "screens/controls/WVModeSwitcher.h"
#include "screens/controls/WVRadioButton.h"
#include "screens/controls/WVSwitchButton.h"
#include "screens/settings/tests/SidebarTestSupport.h"

namespace wv {
namespace {

using test::Sidebar;
using test::SidebarApplication;

// The titles of the pop-up's menu items, in menu order, so they can be compared with a layout list
// as a whole.
std::vector<std::string> titles(PopUpButton* popup) {
    std::vector<std::string> result;
    for (const auto& item : popup->menu().items()) result.push_back(item->title());
    return result;
}

// Each case gives the keys overwritten in the saved settings before they arrive from elsewhere,
// and the checks on the open sidebar once they have arrived.
struct ArrivedCase {
    const char* name;
    std::vector<std::pair<const char*, plist::Value>> arrived;
    std::function<void(SidebarApplication&, Sidebar&)> check;
};

// This lets gtest print a case by its name instead of by its bytes.
void PrintTo(const ArrivedCase& c, std::ostream* os) { *os << c.name; }

class SettingsFromElsewhere : public ::testing::TestWithParam<ArrivedCase> {};

TEST_P(SettingsFromElsewhere, TheOpenSidebarShowsThemAtOnce) {
    const ArrivedCase& c = GetParam();
    // recordingKeyValueServices fills `cloud` with the recording store it installs. Through it the
    // test reads the saves and plays the arrival.
    RecordingCloudKeyValue* cloud = nullptr;
    SidebarApplication s(test::recordingKeyValueServices(cloud));
    LangData& english = s.app.hub().langRoot().getLang(Language::en);
    // English starts in manual mode at lesson 2 with capitals on. Each case then moves some of
    // these away from a known state that the sidebar is asserted to show.
    english.setDifficultyAuto(false);
    english.setDifficulty(1);
    english.setCapitalsOn(true);
    s.open();
    Sidebar& b = s.sidebar();
    ASSERT_EQ(b.languagePopup->titleOfSelectedItem(), "EN");
    ASSERT_EQ(b.modeSwitcher->selectedSegment, Sidebar::manualMode);
    ASSERT_TRUE(b.btnLesson2->selected);

    // The application's own save is the base. The arrived dictionary then differs from the
    // settings in force only by the case's keys.
    s.app.hub().saveConfig();
    plist::Dictionary settings = cloud->saves.back();
    for (const auto& [key, value] : c.arrived) settings.set(key, value);
    // The changed dictionary is put into the store, and a change of the "config" key is announced,
    // as another installation's write would arrive.
    cloud->values["config"] = settings;
    cloud->didChange.onNext({"config"});
    s.settle();
    c.check(s, b);
}

INSTANTIATE_TEST_SUITE_P(
    Arrived, SettingsFromElsewhere,
    ::testing::Values(
        ArrivedCase{"LanguageAndAids",
                    {{"language", plist::Value(int64_t(rawValue(Language::ua)))},
                     {"handsOn", plist::Value(false)},
                     {"keyHintsOn", plist::Value(false)}},
                    [](SidebarApplication& s, Sidebar& b) {
                        // The layout list and the layout in force are taken from Ukrainian's key
                        // map. The layout pop-up must have been refilled for the arrived language.
                        const KeyMapBase& keys =
                            s.app.hub().langRoot().getLang(Language::ua).keys();
                        EXPECT_EQ(b.languagePopup->titleOfSelectedItem(), "UA");
                        EXPECT_EQ(titles(b.layoutPopup), keys.layoutNames());
                        EXPECT_EQ(b.layoutPopup->titleOfSelectedItem(), keys.layoutData().name());
                        EXPECT_EQ(b.handsButton->state(), 0);
                        EXPECT_EQ(b.hintsButton->state(), 0);
                        // The first lesson button's caption must now contain the opening two bytes
                        // of Ukrainian's first-lesson letters. This shows that the captions were
                        // rebuilt for the arrived language.
                        EXPECT_NE(
                            b.btnLesson1->title().find(
                                s.app.hub().langRoot().lessonLetters(0, Language::ua).substr(0, 2)),
                            std::string::npos)
                            << b.btnLesson1->title();
                    }},
        ArrivedCase{"LessonModeAndExtras",
                    {{"capitalsOnEng", plist::Value(false)},
                     {"difficultyEngAuto", plist::Value(true)},
                     {"difficultyEng", plist::Value(int64_t(0))}},
                    [](SidebarApplication&, Sidebar& b) {
                        // Automatic mode with difficulty 0 arrives. The switch shows automatic,
                        // the button at place 0 is selected and the panel reads "Lesson 1".
                        EXPECT_EQ(b.modeSwitcher->selectedSegment, Sidebar::autoMode);
                        EXPECT_EQ(b.capitalLettersButton->state(), 0);
                        EXPECT_TRUE(b.btnLesson1->selected);
                        EXPECT_FALSE(b.btnLesson2->selected);
                        EXPECT_EQ(b.currentLessonLabel->stringValue(), "Lesson 1");
                        EXPECT_TRUE(b.manualLessonsContainer->isHidden())
                            << "lesson buttons that would not choose the lesson";
                        EXPECT_FALSE(b.automaticLessonContainer->isHidden());
                    }},
        ArrivedCase{"SpeedUnit",
                    {{"speedType", plist::Value(int64_t(1))}},
                    [](SidebarApplication&, Sidebar& b) {
                        // A speedType of 1 selects the pop-up's second item.
                        EXPECT_EQ(b.popupSpeedType->indexOfSelectedItem(), 1);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// What the learner picks in the sidebar after the change acts on the settings in force.
TEST(SettingsFromElsewhereThenPicked, ALayoutPickedAfterALanguageArrivedAppliesToThatLanguage) {
    RecordingCloudKeyValue* cloud = nullptr;
    SidebarApplication s(test::recordingKeyValueServices(cloud));
    s.open();
    Sidebar& b = s.sidebar();
    s.app.hub().saveConfig();
    plist::Dictionary settings = cloud->saves.back();
    // Only the language changes in the arrival, from English to French.
    settings.set("language", int64_t(rawValue(Language::fr)));
    cloud->values["config"] = settings;
    cloud->didChange.onNext({"config"});
    s.settle();
    const KeyMapBase& keys = s.app.hub().langRoot().getLang(Language::fr).keys();
    const std::vector<std::string> names = keys.layoutNames();
    ASSERT_GE(names.size(), 2u);
    // A French layout other than the one in force is chosen, so the pick is a real change. The
    // assert above makes sure there are at least two names.
    const std::string other = names[0] == keys.layoutData().name() ? names[1] : names[0];
    s.pick(b.layoutPopup, other);
    // The picked layout landed on French, the language that arrived, and not on English, which was
    // in force when the sidebar opened.
    EXPECT_EQ(keys.layoutData().name(), other);
}

}  // namespace
}  // namespace wv
