// A change of the learning language re-localises every window: the sidebar's captions change
// language with it only when the interface follows the learning language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/TextField.h"
#include "screens/controls/WVModeSwitcher.h"
#include "screens/settings/tests/SidebarTestSupport.h"

namespace wv {
namespace {

using test::Sidebar;
using test::SidebarApplication;

// Each case says whether the interface follows the learning language, and gives the captions
// expected after German is picked: the capitals caption, the typing screen's typos title, and the
// automatic segment.
struct FollowCase {
    const char* name;
    bool interfaceFollows;
    const char* capitals;
    const char* typos;
    const char* automatic;
};

class Relocalise : public ::testing::TestWithParam<FollowCase> {};

TEST_P(Relocalise, ALanguageChangeReachesEveryWindow) {
    const FollowCase& c = GetParam();
    SidebarApplication s;
    // This is set before the sidebar opens. Its first captions are therefore English in both
    // cases, as the assert below requires.
    s.app.hub().config().setSameLangOfUIAndTyping(c.interfaceFollows);
    s.open();
    auto& sidebar = s.sidebar();
    ASSERT_EQ(sidebar.sidebarCapitals->stringValue(), "Capital letters");
    int relocalised = 0;
    // The observer counts locale-change notifications during the language pick alone. It is
    // removed right after the pick, before `relocalised` is checked and before the captured
    // counter could be reached by a later notification.
    auto token = NotificationCenter::defaultCenter().addObserver(
        std::string(kCurrentLocaleDidChangeNotification), nullptr,
        [&](const Notification&) { ++relocalised; });
    s.pick(sidebar.languagePopup, "DE");
    NotificationCenter::defaultCenter().removeObserver(token);
    // A language pick re-localises exactly once in both cases, even when the interface stays in
    // its own language.
    EXPECT_EQ(relocalised, 1);
    EXPECT_EQ(sidebar.sidebarCapitals->stringValue(), c.capitals);
    ASSERT_EQ(sidebar.modeSwitcher->titleLabels.size(), 2u);
    // The first title label is the automatic segment, at autoMode's index 0.
    EXPECT_EQ(sidebar.modeSwitcher->titleLabels[0].string(), c.automatic);
    // The typing screen's caption changes along with the sidebar's, since the re-localisation
    // reaches every window.
    EXPECT_EQ(s.app.screen().indicatorTyposTitle->stringValue(), c.typos);
    // The layout pop-up was refilled with German's layouts, and QWERTZ is German's layout in
    // force.
    EXPECT_EQ(sidebar.layoutPopup->titleOfSelectedItem(), "QWERTZ");
}

INSTANTIATE_TEST_SUITE_P(Interface, Relocalise,
                         ::testing::Values(FollowCase{"follows", true,
                                                      "Gro\xC3\x9F"
                                                      "buchstaben",
                                                      "Tippfehler", "Automatisch"},
                                           FollowCase{"stays", false, "Capital letters", "Typos",
                                                      "Automatic"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The interface language chosen in the menu while the sidebar is open: the mode switch and the
// speed-unit pop-up change language with the rest of the sidebar at once, and keep showing the
// mode and the unit that are set.
struct KeptChoice {
    // The mode and the speed unit that are set. Re-localising must keep showing them.
    const char* name;
    bool automatic;
    SpeedType speed;
};

class RelocaliseOpenSidebar : public ::testing::TestWithParam<KeptChoice> {};

// The speed-unit pop-up's item titles, in order.
std::vector<std::string> speedUnits(Sidebar& sidebar) {
    std::vector<std::string> titles;
    for (const auto& item : sidebar.popupSpeedType->menu().items()) titles.push_back(item->title());
    return titles;
}

// The mode switch's segment titles, in order.
std::vector<std::string> modes(Sidebar& sidebar) {
    std::vector<std::string> titles;
    for (const auto& label : sidebar.modeSwitcher->titleLabels) titles.push_back(label.string());
    return titles;
}

TEST_P(RelocaliseOpenSidebar, TheModeSwitchAndTheSpeedUnitFollowTheMenusInterfaceLanguage) {
    const KeptChoice& c = GetParam();
    SidebarApplication s;
    Config& config = s.app.hub().config();
    // German is learned while the interface stays on the system language. The menu can then switch
    // the interface without the learning language changing.
    config.setSameLangOfUIAndTyping(false);
    config.setLanguage(Language::de);
    config.setSpeedType(c.speed);
    s.app.language().setDifficultyAuto(c.automatic);
    s.open();
    auto& sidebar = s.sidebar();
    // Expected positions: the automatic segment is 0 and the manual one 1. The CPM item is 0 and
    // the WPM item 1.
    const int mode = c.automatic ? 0 : 1;
    const int unit = c.speed == SpeedType::CPM ? 0 : 1;
    ASSERT_EQ(modes(sidebar), (std::vector<std::string>{"Automatic", "Manual"}));
    ASSERT_EQ(sidebar.modeSwitcher->selectedSegment, mode);
    ASSERT_EQ(speedUnits(sidebar), (std::vector<std::string>{"CPM", "WPM"}));
    ASSERT_EQ(sidebar.popupSpeedType->indexOfSelectedItem(), unit);

    // There is no settle after the switch. The captions, the segment titles and the unit titles
    // must change at once, while the selection stays where it was.
    s.app.app.delegate().setUILangLearning();
    EXPECT_EQ(sidebar.sidebarCapitals->stringValue(), "Gro\xC3\x9F" "buchstaben");
    EXPECT_EQ(modes(sidebar), (std::vector<std::string>{"Automatisch", "Manuell"}));
    EXPECT_EQ(sidebar.modeSwitcher->selectedSegment, mode);
    EXPECT_EQ(speedUnits(sidebar), (std::vector<std::string>{"Anschl./min", "WpM"}));
    EXPECT_EQ(sidebar.popupSpeedType->indexOfSelectedItem(), unit);

    // Going back to the system language restores the English titles, again with the same
    // selection.
    s.app.app.delegate().setUILangSystem();
    EXPECT_EQ(modes(sidebar), (std::vector<std::string>{"Automatic", "Manual"}));
    EXPECT_EQ(sidebar.modeSwitcher->selectedSegment, mode);
    EXPECT_EQ(speedUnits(sidebar), (std::vector<std::string>{"CPM", "WPM"}));
    EXPECT_EQ(sidebar.popupSpeedType->indexOfSelectedItem(), unit);
    // Re-localising rebuilt the titles but wrote no setting.
    EXPECT_EQ(config.speedType(), c.speed) << "re-localising changes no setting";
    EXPECT_EQ(s.app.language().difficultyAuto(), c.automatic);
}

INSTANTIATE_TEST_SUITE_P(Choices, RelocaliseOpenSidebar,
                         ::testing::Values(KeptChoice{"AutomaticCPM", true, SpeedType::CPM},
                                           KeptChoice{"ManualWPM", false, SpeedType::WPM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wv
