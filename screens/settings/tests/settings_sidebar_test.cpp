// The sidebar's actions, lesson panel, section stack and pop-ups in the running application.
#include <gtest/gtest.h>

#include "engine/WVTextLine.h"
#include "platform/foundation/Log.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "screens/controls/WVClickListenerView.h"
#include "screens/controls/WVModeSwitcher.h"
#include "screens/controls/WVPopupButtonCell.h"
#include "screens/controls/WVRadioButton.h"
#include "screens/controls/WVSwitchButton.h"
#include "screens/settings/tests/SidebarTestSupport.h"
#include "storage/Local.h"
#include "storage/Utils.h"

namespace wv {
namespace {

using test::Sidebar;
using test::SidebarApplication;

// Counts the log lines that begin with the save message. Each such line is one write of the
// settings file.
size_t saves(const LogCapture& log) {
    size_t count = 0;
    for (const std::string& line : log.lines())
        if (line.rfind("Saved config to file : ", 0) == 0) ++count;
    return count;
}

// For each action: what to do, the updates the config must announce, the values the typing screen
// must receive through onSettingsChanged, and a check on the stored setting.
struct ActionCase {
    const char* name;
    std::function<void(SidebarApplication&, Sidebar&)> act;
    std::vector<ConfigUpdate> announced;
    std::vector<bool> screenHears;
    std::function<bool(Model&)> stored;
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class SidebarActions : public ::testing::TestWithParam<ActionCase> {};

// Each action stores once (one save), announces as its row says and tells the typing screen
// whether the line is made anew.
TEST_P(SidebarActions, WriteAnnounceAndTellTheTypingScreen) {
    // Each row starts from a fresh application with the sidebar open.
    const ActionCase& c = GetParam();
    SidebarApplication s;
    s.open();
    Sidebar& sidebar = s.sidebar();
    std::vector<ConfigUpdate> announced;
    // The flag is still false while subscribe runs. Any update delivered during the subscription
    // itself is therefore not counted, only those caused by the action.
    bool subscribed = false;
    auto subscription = s.app.hub().config().didChange.subscribe([&](const ConfigUpdate& u) {
        if (subscribed) announced.push_back(u);
    });
    subscribed = true;
    std::vector<bool> heard;
    // The hook is replaced, so the test records exactly what the sidebar sends to the typing
    // screen. An empty vector means no call at all.
    sidebar.onSettingsChanged = [&](bool textChanged) { heard.push_back(textChanged); };
    // The capture starts here, so only the action's own saves are counted.
    LogCapture log;

    c.act(s, sidebar);
    s.settle();
    EXPECT_EQ(announced, c.announced);
    // Exactly one save: writing the setting announces the store, and that announcement saves the
    // file once.
    EXPECT_EQ(saves(log), 1u);
    EXPECT_EQ(heard, c.screenHears);
    // The stored check runs on the live hub after the settle.
    EXPECT_TRUE(c.stored(s.app.hub()));
    // The subscription is dropped before the captured locals go out of scope.
    subscription.dispose();
}

// The language data of the learning language in force.
LangData& current(Model& hub) { return hub.langRoot().getLang(hub.config().language()); }

INSTANTIATE_TEST_SUITE_P(
    Table, SidebarActions,
    ::testing::Values(
        ActionCase{"hands",
                   [](auto&, Sidebar& b) { SidebarApplication::click(b.handsButton); },
                   {ConfigUpdate::Normal},
                   {false},
                   [](Model& m) { return !m.config().handsOn(); }},
        ActionCase{"key hints",
                   [](auto&, Sidebar& b) { SidebarApplication::click(b.hintsButton); },
                   {ConfigUpdate::Normal},
                   {false},
                   [](Model& m) { return !m.config().keyHintsOn(); }},
        ActionCase{"error sound",
                   [](auto&, Sidebar& b) { SidebarApplication::click(b.btnSoundOn); },
                   {ConfigUpdate::Normal},
                   {},
                   [](Model& m) { return !m.config().soundOn(); }},
        ActionCase{"speed unit",
                   [](SidebarApplication& s, Sidebar& b) {
                       // The pick uses the localised title of the WPM item, so it matches whatever
                       // language the interface shows.
                       s.pick(b.popupSpeedType, Local::shared().localize("sidebarWPM"));
                   },
                   {ConfigUpdate::Normal},
                   {false},
                   [](Model& m) { return m.config().speedType() == SpeedType::WPM; }},
        ActionCase{"capitals",
                   [](auto&, Sidebar& b) { SidebarApplication::click(b.capitalLettersButton); },
                   {ConfigUpdate::TextUpdate},
                   {true},
                   [](Model& m) { return current(m).capitalsOn(); }},
        ActionCase{"numbers",
                   [](auto&, Sidebar& b) { SidebarApplication::click(b.numbersButton); },
                   {ConfigUpdate::TextUpdate},
                   {true},
                   [](Model& m) { return current(m).numbersOn(); }},
        ActionCase{"punctuation",
                   [](auto&, Sidebar& b) { SidebarApplication::click(b.punctuationButton); },
                   {ConfigUpdate::TextUpdate},
                   {true},
                   [](Model& m) { return current(m).punctuationOn(); }},
        ActionCase{"manual mode",
                   [](auto&, Sidebar& b) {
                       // Clicks the centre of the manual segment. The update is Normal and the
                       // screen gets no call, since the mode alone leaves the line as it is.
                       SidebarApplication::click(
                           b.modeSwitcher,
                           QPoint(int((*b.modeSwitcher->imageRects)[1].midX()), 13));
                   },
                   {ConfigUpdate::Normal},
                   {},
                   [](Model& m) { return !current(m).difficultyAuto(); }},
        ActionCase{
            "expert lesson",
            [](auto&, Sidebar& b) { SidebarApplication::click(b.btnLessonExpert, QPoint(10, 13)); },
            {ConfigUpdate::TextUpdate},
            {true},
            [](Model& m) { return current(m).difficulty() == 6; }},
        ActionCase{"layout",
                   [](SidebarApplication& s, Sidebar& b) { s.pick(b.layoutPopup, "DVORAK"); },
                   {ConfigUpdate::TextUpdate},
                   {true},
                   [](Model& m) { return current(m).keys().layoutData().name() == "DVORAK"; }},
        ActionCase{"language",
                   [](SidebarApplication& s, Sidebar& b) { s.pick(b.languagePopup, "FR"); },
                   {ConfigUpdate::TextUpdate},
                   {true},
                   [](Model& m) { return m.config().language() == Language::fr; }}));

// A line is made for its layout: AZERTY's Shift gives digits on the é, è, à, ç and ù keys, so
// its words keep those letters in lower case. A line of QWERTY Canada kept over a change to
// AZERTY asked for a capital no key types, and the keyboard lit a key whose Shift types "9".
TEST(SidebarControls, ALayoutChangeMakesTheLineAnewForThatLayout) {
    // French starts on QWERTY Canada with capitals on, while English is in force.
    SidebarApplication s;
    LangData& french = s.app.hub().langRoot().getLang(Language::fr);
    french.selectLayoutByName("QWERTY Canada");
    french.setCapitalsOn(true);
    s.open();
    Sidebar& sidebar = s.sidebar();
    // French is picked through the pop-up, so the layout pop-up then lists the French layouts.
    s.pick(sidebar.languagePopup, "FR");
    WVTextLine& line = s.app.hub().textLine();
    const std::string forCanada = "Ça été";
    // This line holds capitals that suit QWERTY Canada. A layout change must replace it.
    line.setText(forCanada);
    // Picking AZERTY must both change French's layout and remake the line.
    s.pick(sidebar.layoutPopup, "AZERTY");
    ASSERT_EQ(french.keys().layoutData().name(), "AZERTY");
    EXPECT_NE(line.text(), forCanada);
    // None of these capitals may appear in the new line.
    for (const char* capital : {"Ç", "É", "È", "À", "Ù"})
        EXPECT_EQ(line.text().find(capital), std::string::npos) << capital << " in " << line.text();
}

TEST(SidebarControls, ALanguageChangeRefillsEveryControlForThatLanguage) {
    SidebarApplication s;
    // French's numbers, mode and layout are set while English is in force. The sidebar opens
    // showing English's values, as the next two checks require.
    s.app.hub().langRoot().getLang(Language::fr).setNumbersOn(true);
    s.app.hub().langRoot().getLang(Language::fr).setDifficultyAuto(false);
    s.app.hub().langRoot().getLang(Language::fr).selectLayoutByName("BÉPO");
    s.open();
    Sidebar& sidebar = s.sidebar();
    EXPECT_EQ(sidebar.numbersButton->state(), 0);
    EXPECT_EQ(sidebar.modeSwitcher->selectedSegment, Sidebar::autoMode);
    // After the language pick, every per-language control must be refilled from French's data.
    s.pick(sidebar.languagePopup, "FR");
    EXPECT_EQ(sidebar.numbersButton->state(), 1) << "French's own switches";
    EXPECT_EQ(sidebar.modeSwitcher->selectedSegment, Sidebar::manualMode);
    std::vector<std::string> layouts;
    for (const auto& item : sidebar.layoutPopup->menu().items()) layouts.push_back(item->title());
    // French's layouts appear in this order, and the selection follows the layout stored for
    // French.
    EXPECT_EQ(layouts, (std::vector<std::string>{"AZERTY", "AZERTY PC", "QWERTY Canada",
                                                 "QWERTZ Swiss", "BÉPO"}));
    EXPECT_EQ(sidebar.layoutPopup->titleOfSelectedItem(), "BÉPO");
    EXPECT_EQ(sidebar.languagePopup->titleOfSelectedItem(), "FR");
    // The language pop-up's custom cell shows the flag image of the language picked.
    EXPECT_EQ(static_cast<WVPopupButtonCell&>(sidebar.languagePopup->cell()).customImage,
              Image::named("flagFR"));
    // Toggling numbers now changes French only.
    SidebarApplication::click(sidebar.numbersButton);
    // The click wrote French's numbers switch, now off, and left English's unchanged.
    EXPECT_FALSE(s.app.hub().langRoot().getLang(Language::fr).numbersOn());
    EXPECT_FALSE(s.app.hub().langRoot().getLang(Language::en).numbersOn());
}

TEST(SidebarControls, PopupsAreRefilledOnEveryAppearanceNeverGrown) {
    SidebarApplication s;
    s.app.hub().config().setLanguage(Language::gr);
    s.app.hub().config().setSpeedType(SpeedType::WPM);
    // The sidebar opens twice. The same counts in the second round show the pop-ups are emptied
    // before each fill, not added to.
    for (int round = 0; round < 2; ++round) {
        s.open();
        Sidebar& sidebar = s.sidebar();
        // Ten languages. Greek has a single layout, and WPM is the second speed unit.
        EXPECT_EQ(sidebar.languagePopup->numberOfItems(), 10);
        EXPECT_EQ(sidebar.languagePopup->titleOfSelectedItem(), "GR");
        EXPECT_EQ(sidebar.layoutPopup->numberOfItems(), 1);
        EXPECT_EQ(sidebar.layoutPopup->titleOfSelectedItem(), "Greek");
        EXPECT_EQ(sidebar.popupSpeedType->numberOfItems(), 2);
        EXPECT_EQ(sidebar.popupSpeedType->indexOfSelectedItem(), 1);
        EXPECT_EQ(sidebar.modeSwitcher->titleLabels.size(), 2u);
        // The sidebar is closed by its band before the next round opens it again.
        SidebarApplication::click(sidebar.clickListenerView);
        s.settle();
        ASSERT_FALSE(s.app.screen().isSidebarOpened);
    }
}

// The mode and the lesson to start from. The lesson runs 0 to 5 for the letter lessons, and 6 is
// the expert one.
struct PanelCase {
    const char* name;
    bool automatic;
    int difficulty;
};

class LessonPanel : public ::testing::TestWithParam<PanelCase> {};

TEST_P(LessonPanel, ShowsTheLessonOfItsModeAndStacksTheSections) {
    const PanelCase& c = GetParam();
    SidebarApplication s;
    LangData& english = s.app.hub().langRoot().getLang(Language::en);
    // The lesson is set before the mode, both for English, the language in force.
    english.setDifficulty(c.difficulty);
    english.setDifficultyAuto(c.automatic);
    s.open();
    Sidebar& b = s.sidebar();
    Local& local = Local::shared();
    const std::string before = b.currentLessonLabel->stringValue();

    // Only the container of the current mode is shown. The other one is hidden and also at alpha
    // 0.
    View* shown = c.automatic ? b.automaticLessonContainer : b.manualLessonsContainer;
    View* hidden = c.automatic ? b.manualLessonsContainer : b.automaticLessonContainer;
    EXPECT_FALSE(shown->isHidden());
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_EQ(hidden->alphaValue(), 0);
    // The sections stack downward without gaps. Each one starts at the maxY of the one above.
    EXPECT_EQ(shown->frame().y(), b.switcherContainer->frame().maxY());
    EXPECT_EQ(b.lessonParametersContainer->frame().y(), shown->frame().maxY());
    EXPECT_EQ(b.whileTypingContainer->frame().y(), b.lessonParametersContainer->frame().maxY());
    // The content height is the sum of the four visible sections' heights. The scroll view's
    // document view is sized to it.
    const double height = b.switcherContainer->frame().height() + shown->frame().height() +
                          b.lessonParametersContainer->frame().height() +
                          b.whileTypingContainer->frame().height();
    EXPECT_EQ(b.contentHeight(), height);
    EXPECT_EQ(b.scrollView->documentView()->frame().height(), height);
    // The container stands at full opacity once the appearance has finished.
    EXPECT_EQ(b.settingsContainerView->alphaValue(), 1.0);

    // Exactly the lesson's button is selected, with the check mark.
    for (size_t i = 0; i < b.btnLessons.size(); ++i) {
        // The button at the lesson's place is both selected and shown with an image. Every other
        // button has neither.
        EXPECT_EQ(b.btnLessons[i]->selected, int(i) == c.difficulty) << i;
        EXPECT_EQ(b.btnLessons[i]->image() != nullptr, int(i) == c.difficulty) << i;
    }
    // The expert caption is two localised parts joined by the separator.
    EXPECT_EQ(b.btnLessonExpert->title(), local.localize("sidebarLessonExpert") + " \xE2\x80\xA2 " +
                                              local.localize("sidebarLessonAllLetters"));
    // The first letter button's caption is "Lesson 1", the separator, then lesson 0's letters
    // joined by spaces.
    EXPECT_EQ(b.btnLesson1->title(),
              "Lesson 1 \xE2\x80\xA2 " +
                  joinedCharacters(s.app.hub().langRoot().lessonLetters(0, Language::en), " "));

    // The panel's texts are checked only in automatic mode, the mode that shows them.
    if (!c.automatic) return;
    // A letter lesson reads as its number plus one (difficulty 2 gives "Lesson 3"). The " of 6"
    // label follows directly after it on the same line.
    if (c.difficulty <= 5) {
        EXPECT_EQ(b.currentLessonLabel->stringValue(),
                  "Lesson " + std::to_string(c.difficulty + 1));
        EXPECT_EQ(b.currentCharactersLabel->stringValue(),
                  "Letters: " + joinedCharacters(english.currentLevelLetters(), " "));
        EXPECT_EQ(b.fromLabel->stringValue(), " of 6");
        EXPECT_FALSE(b.fromLabel->isHidden());
        EXPECT_DOUBLE_EQ(b.fromLabel->frame().x(), b.currentLessonLabel->frame().maxX());
    } else {
        EXPECT_EQ(b.currentLessonLabel->stringValue(), "Expert");
        EXPECT_EQ(b.currentCharactersLabel->stringValue(), "All letters");
        EXPECT_TRUE(b.fromLabel->isHidden());
    }
    (void)before;
}

INSTANTIATE_TEST_SUITE_P(Modes, LessonPanel,
                         ::testing::Values(PanelCase{"automatic lesson 3", true, 2},
                                           PanelCase{"automatic expert", true, 6},
                                           PanelCase{"manual lesson 4", false, 3},
                                           PanelCase{"manual expert", false, 6}),
                         [](const auto& info) {
                             // Test names may not hold spaces, so "automatic lesson 3" becomes
                             // "automatic_lesson_3".
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

TEST(SidebarControls, ManualModeLeavesThePanelTextsAsTheyWere) {
    SidebarApplication s;
    // English starts at difficulty 1, shown as "Lesson 2".
    s.app.hub().langRoot().getLang(Language::en).setDifficulty(1);
    s.open();
    Sidebar& b = s.sidebar();
    ASSERT_EQ(b.currentLessonLabel->stringValue(), "Lesson 2");
    // The click switches to manual, at the centre of the switch's second segment.
    SidebarApplication::click(b.modeSwitcher,
                              QPoint(int((*b.modeSwitcher->imageRects)[1].midX()), 13));
    s.settle();
    // The fifth lesson button stores difficulty 4, but the panel label keeps reading "Lesson 2"
    // while in manual mode.
    SidebarApplication::click(b.btnLesson5, QPoint(10, 13));
    s.settle();
    EXPECT_EQ(b.currentLessonLabel->stringValue(), "Lesson 2");
    EXPECT_EQ(s.app.hub().langRoot().getLang(Language::en).difficulty(), 4);
    // Back to automatic: the progression goes on from the chosen lesson.
    SidebarApplication::click(b.modeSwitcher,
                              QPoint(int((*b.modeSwitcher->imageRects)[0].midX()), 13));
    s.settle();
    // The click on the first segment returns to automatic mode. The panel then shows the lesson
    // chosen by hand, "Lesson 5".
    EXPECT_EQ(b.currentLessonLabel->stringValue(), "Lesson 5");
}

// Bright pixels of the left end of a menu row, where the chosen item's mark is drawn.
int markPixels(const test::OpenMenuSeen& menu, size_t row) {
    // The menu picture is in device pixels, so the row's logical rectangle is scaled by its pixel
    // ratio.
    const double scale = menu.picture.devicePixelRatio();
    // Only the leftmost 24 logical pixels of the row are counted, over the row's full height.
    const QRect place(menu.rows[row].topLeft() * scale,
                      QSize(int(24 * scale), int(menu.rows[row].height() * scale)));
    int bright = 0;
    for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x = place.left(); x <= place.right(); ++x)
            bright += qGray(menu.picture.pixel(x, y)) > 140;
    return bright;
}

// The three pop-ups open dark menus on the dark panel, and each marks its current entry; the
// language menu too, whose entries have flags.
TEST(SidebarControls, ThePopUpMenusAreDarkAndMarkTheirCurrentEntry) {
    SidebarApplication s;
    // Each pop-up's current entry is put at index 1: German in the languages, QWERTZ Swiss in
    // German's layouts, and WPM in the units. Row 1 must then carry the mark.
    s.app.hub().config().setLanguage(Language::de);
    s.app.hub().langRoot().getLang(Language::de).selectLayoutByName("QWERTZ Swiss");
    s.app.hub().config().setSpeedType(SpeedType::WPM);
    s.open();
    Sidebar& b = s.sidebar();
    for (PopUpButton* popup : {b.languagePopup, b.layoutPopup, b.popupSpeedType}) {
        SCOPED_TRACE(popup->titleOfSelectedItem());
        ASSERT_EQ(popup->indexOfSelectedItem(), 1);
        // The title is in none of the menus. The menu opens, is seen and recorded, and nothing is
        // picked.
        const auto seen = s.pick(popup, "none of them");
        ASSERT_TRUE(seen->opened);
        const QImage& picture = seen->picture;
        double grey = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) grey += qGray(picture.pixel(x, y));
        // The menu counts as dark when the mean grey over the whole picture is under 110.
        EXPECT_LT(grey / (picture.width() * picture.height()), 110) << "a dark menu";
        for (size_t row = 0; row < seen->rows.size(); ++row)
            if (row != 1) {
                // Row 1 must have more than ten bright pixels beyond every other row's count at
                // the left end, where the mark is drawn.
                EXPECT_GT(markPixels(*seen, 1), markPixels(*seen, row) + 10) << row;
            }
    }
}

// ---- Faults mended

TEST(SidebarFaults, EveryPresentationFollowsWindowResizesNotOnlyTheFirst) {
    // Two rounds show that the resize observation is made again at each opening, not only at the
    // first.
    SidebarApplication s;
    for (int round = 0; round < 2; ++round) {
        s.open();
        Sidebar& b = s.sidebar();
        // A resize while the sidebar is open lays the sections out again. The container fades to
        // 0, and the settle brings it back to 1.
        NotificationCenter::defaultCenter().post(kWindowDidResizeNotification);
        EXPECT_EQ(b.settingsContainerView->alphaValue(), 0.0) << "laid out again, round " << round;
        s.settle();
        EXPECT_EQ(b.settingsContainerView->alphaValue(), 1.0);
        SidebarApplication::click(b.clickListenerView);
        s.settle();
        // Once the sidebar is closed, a resize leaves the container as it was.
        NotificationCenter::defaultCenter().post(kWindowDidResizeNotification);
        EXPECT_EQ(b.settingsContainerView->alphaValue(), 1.0) << "not while it is closed";
    }
}

TEST(SidebarFaults, TheClickObservationHoldsTheSidebarWeaklyAndGoesWithIt) {
    // The application and a manual run loop are set up, but the sidebar is made alone, outside the
    // typing screen.
    test::application();
    ManualRunLoop loop;
    auto sidebar = std::make_shared<Sidebar>();
    // Loading the view sets up the click-listener observation.
    sidebar->view();
    std::weak_ptr<Sidebar> weak = sidebar;
    sidebar.reset();
    // The only shared owner is gone, so the sidebar must be destroyed even though its observation
    // is still registered.
    EXPECT_TRUE(weak.expired()) << "the observation kept the sidebar alive";
    // Posting the click event after the destruction must reach no sidebar.
    NotificationCenter::defaultCenter().post(WVClickListenerViewEventRecieved());
}

TEST(SidebarFaults, AnExtrasClickSetsWhatTheSwitchShowsAfterSettingsArriveFromElsewhere) {
    SidebarApplication s;
    s.open();
    Sidebar& b = s.sidebar();
    ASSERT_EQ(b.capitalLettersButton->state(), 0);
    // Settings of another installation turn capitals on while the sidebar is open.
    plist::Dictionary settings = s.app.hub().langRoot().getLang(Language::en).toDictionary();
    settings.set("capitalsOnEng", true);
    s.app.hub().applyConfig(settings);
    ASSERT_TRUE(s.app.hub().langRoot().getLang(Language::en).capitalsOn());
    // The click must set capitals to what the switch now shows (on), not flip the stored value,
    // which was already on.
    SidebarApplication::click(b.capitalLettersButton);  // the switch shows off, so this means on
    EXPECT_EQ(b.capitalLettersButton->state(), 1);
    EXPECT_TRUE(s.app.hub().langRoot().getLang(Language::en).capitalsOn());
}

// Scrolled down in manual mode, the sidebar switches to a language in automatic mode, whose
// sections are shorter: the sections are stacked again and the view still shows content to its
// bottom edge, with the part above scrolled out only as far as the content is taller than the
// view.
TEST(SidebarFaults, ARelaidSidebarKeepsItsContentInView) {
    SidebarApplication s;
    // English in manual mode has the taller lesson section. French in automatic mode has the
    // shorter one.
    s.app.hub().langRoot().getLang(Language::en).setDifficultyAuto(false);
    s.app.hub().langRoot().getLang(Language::fr).setDifficultyAuto(true);
    s.open();
    Sidebar& b = s.sidebar();
    ScrollView* scroll = b.scrollView;
    // The view is scrolled to the bottom of the content.
    scroll->scrollToPoint(Point{0, scroll->documentView()->frame().height()});
    ASSERT_GT(scroll->documentVisibleRect().y(), b.manualLessonsContainer->frame().height() / 2)
        << "scrolled down by more than the lesson buttons will shrink";
    // Picking French turns on automatic mode and shrinks the lesson section, so the content gets
    // shorter.
    s.pick(b.languagePopup, "FR");
    s.settle();
    ASSERT_EQ(b.modeSwitcher->selectedSegment, Sidebar::autoMode);
    const double content = b.contentHeight();
    const Rect visible = scroll->documentVisibleRect();
    // After the sections are stacked again, the document view is resized to the new content
    // height.
    EXPECT_EQ(scroll->documentView()->frame().height(), content);
    // The visible rect stays inside the content. Its top is scrolled out only as far as the
    // content is taller than the view, so it is 0 when the content fits.
    EXPECT_GE(visible.y(), 0);
    EXPECT_LE(visible.maxY(), std::max(content, visible.height())) << "no empty space below";
    EXPECT_LE(visible.y(), std::max(0.0, content - visible.height()))
        << "nothing scrolled out that the view could show";
}

// ---- Bad input

TEST(SidebarBadInput, AnOutOfRangeSettingsFileShowsClampedOrFallbackValues) {
    // Written before the application starts, as another version or a hand edit could leave it.
    {
        // The settings directory may not exist yet before the first start.
        std::filesystem::create_directories(Model::configURL().parent_path());
        // python3 writes a plist with a language, speed unit, lesson and layout outside their
        // ranges, before any application reads it.
        ASSERT_TRUE(
            test::runPython("import plistlib, sys\n"
                            "d = {'language': 77, 'speedType': 9, 'difficultyEng': 42,\n"
                            "     'difficultyEngAuto': True, 'layoutEng': 99}\n"
                            "with open(sys.argv[1], 'wb') as f: plistlib.dump(d, f)",
                            Model::configURL().string()));
    }
    // The application starts after the file is written, so it loads these values.
    SidebarApplication s;
    s.open();
    Sidebar& b = s.sidebar();
    // The unknown language falls back to English, whose flag is still shown in the pop-up.
    EXPECT_EQ(b.languagePopup->titleOfSelectedItem(), "EN");
    // The layout and the speed unit fall back to their first items.
    EXPECT_EQ(b.layoutPopup->indexOfSelectedItem(), 0);
    EXPECT_EQ(b.popupSpeedType->indexOfSelectedItem(), 0);
    // Difficulty 42 is clamped to 6, the expert lesson, whose button is selected.
    EXPECT_EQ(b.currentLessonLabel->stringValue(), "Expert") << "the lesson clamped to 6";
    EXPECT_TRUE(b.btnLessonExpert->selected);
    EXPECT_NE(static_cast<WVPopupButtonCell&>(b.languagePopup->cell()).customImage, nullptr);
}

}  // namespace
}  // namespace wv
