/*
 * Drives WVStatisticsController without a running window: ScreenUnderTest makes the controller
 * read its records from a lesson tree that each test fills through file(), and counts every chart
 * it builds. open() runs the view lifecycle in order: view() first, so the subviews exist before
 * the appear calls. tap() selects a segment by title and calls the switcher's onClick handler
 * directly, as a click would. The tests then read back tab titles, the chosen tab, the chart's
 * scale and the tray rows. SetUp makes a fresh screen for each test, with English as the learning
 * language until a test changes the config.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/LessonsTree.h"
#include "engine/Model.h"
#include "languages/LangData.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/ui/TextMeasurer.h"
#include "screens/statistics/WVDiagrammView.h"
#include "screens/statistics/WVLessonAverageView.h"
#include "screens/statistics/WVLessonAverageViewController.h"
#include "screens/statistics/WVLessonDetailsViewController.h"
#include "screens/statistics/WVStatisticsController.h"
#include "screens/statistics/WVStatisticsView.h"
#include "screens/statistics/WVStatisticsViewController.h"
#include "screens/statistics/WVSwitcher.h"
#include "screens/statistics/tests/StatisticsTestSupport.h"
#include "storage/Config.h"
#include "storage/Local.h"

namespace wv::screens {
namespace {

// The screen over a lesson tree of the test's own; counts the charts it builds.
class ScreenUnderTest : public WVStatisticsController {
  public:
    // The only records the screen sees: file() adds to this tree, and lessonsTree() below hands it
    // to the controller.
    LessonsTree tree;
    // Tests compare this count before and after a tap, to prove that one tap builds exactly one
    // chart.
    int charts = 0;
    // Counts the call, then runs the real build, so the chart and the scale come out as usual.
    void buildLessonAverages(Language language, int layoutTag) override {
        ++charts;
        WVStatisticsController::buildLessonAverages(language, layoutTag);
    }

  protected:
    const LessonsTree& lessonsTree() const override { return tree; }
};

class StatisticsScreenTest : public ::testing::Test {
  protected:
    // The order matters: the application is registered, then English is set as the learning
    // language, and only then is the screen made. The screen therefore starts on English unless a
    // test changes the config before open().
    void SetUp() override {
        test::statisticsApplication();
        model().config().setLanguage(Language::en);
        screen = std::make_shared<ScreenUnderTest>();
    }

    // Copies the lesson that makeLesson builds, then overrides its language and layout. The layout
    // may be nullopt (no layout) or an index outside the language's list, which lets tests file
    // records without a layout and records with damaged indexes.
    void file(Language language, std::optional<int> layout, test::Record r) {
        auto lesson = std::make_shared<LessonInfo>(*test::makeLesson(r));
        lesson->language = language;
        lesson->layoutIdx = layout;
        screen->tree.add(lesson);
    }
    // Calling this again after viewWillDisappear reopens the same controller, which is how the
    // reopening test rebuilds the tabs.
    void open() {
        screen->view();
        screen->viewWillAppear();
        screen->viewDidAppear();
    }
    std::vector<std::string> titles(WVSwitcher* switcher) {
        std::vector<std::string> list;
        for (int i = 0; i < switcher->segmentedControl->segmentCount(); ++i)
            list.push_back(switcher->segmentedControl->labelForSegment(i));
        return list;
    }
    std::string selected(WVSwitcher* switcher) {
        return switcher->segmentedControl->labelForSegment(
            switcher->segmentedControl->selectedSegment());
    }
    // Takes the first segment whose label equals title. If no segment matches, the test fails but
    // keeps running.
    void tap(WVSwitcher* switcher, const std::string& title) {
        for (int i = 0; i < switcher->segmentedControl->segmentCount(); ++i) {
            if (switcher->segmentedControl->labelForSegment(i) != title) continue;
            switcher->segmentedControl->setSelected(true, i);
            switcher->onClick(*switcher->segmentedControl);
            return;
        }
        ADD_FAILURE() << "no tab " << title;
    }
    // Casts the chart's view to its concrete type, so tests can read the speed values shown as its
    // scale titles.
    WVStatisticsView& frame() { return static_cast<WVStatisticsView&>(*screen->statisticsView); }
    std::string name(Language language) {
        // Tab titles come from the controller itself, so the expectations follow whatever
        // localisation is in force.
        return WVStatisticsController::statsLanguageName(language);
    }
    LangData& lang(Language language) { return model().langRoot().getLang(language); }

    ManualRunLoop loop;
    std::shared_ptr<ScreenUnderTest> screen;
};

TEST_F(StatisticsScreenTest, NoRecordsAtAll) {
    lang(Language::en).selectLayoutByName("DVORAK");
    open();
    EXPECT_EQ(titles(screen->languageSwitcher), (std::vector<std::string>{name(Language::en)}));
    EXPECT_EQ(selected(screen->languageSwitcher), name(Language::en));
    EXPECT_EQ(titles(screen->layoutSwitcher), (std::vector<std::string>{"DVORAK"}));
    EXPECT_EQ(selected(screen->layoutSwitcher), "DVORAK");
    // With no records, the scale keeps its start values: 200 at the top and 100 in the middle.
    EXPECT_EQ(frame().maxSpeedTitleValue, 200);
    EXPECT_EQ(frame().midSpeedTitleValue, 100);
    ASSERT_TRUE(screen->diagrammView->lessons.has_value());
    EXPECT_TRUE(screen->diagrammView->lessons->empty());
    EXPECT_EQ(screen->diagrammView->maxTyposCount, 5);
    // The empty chart still fills its width with placeholder columns.
    EXPECT_GT(screen->diagrammView->placeholderCount(), 80);
    const auto rows = screen->lessonGeneralViewController->rows();
    ASSERT_EQ(rows.size(), 10u);
    // The tray has ten groups, and none of them is marked active when there are no records.
    for (auto* row : rows) EXPECT_FALSE(row->lessonInfo->wasActive);
}

TEST_F(StatisticsScreenTest, TabsOfLanguagesAndLayouts) {
    file(Language::ru, 1, {.id = 1});
    file(Language::de, 0, {.id = 2});
    file(Language::en, 2, {.id = 3, .speed = 240, .typos = 3});
    lang(Language::fr).selectLayoutByName("AZERTY PC");
    model().config().setLanguage(Language::fr);
    lang(Language::en).selectLayoutByName("QWERTY");
    open();
    auto languages = titles(screen->languageSwitcher);
    // Three languages with records plus French, the learning language, which has none. Only
    // French's place is fixed, so the rest are compared after sorting.
    ASSERT_EQ(languages.size(), 4u);
    EXPECT_EQ(languages.back(), name(Language::fr))
        << "the learning language, without records, last";
    std::sort(languages.begin(), languages.end());
    std::vector<std::string> expected{name(Language::ru), name(Language::de), name(Language::en),
                                      name(Language::fr)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(languages, expected);
    EXPECT_EQ(selected(screen->languageSwitcher), name(Language::fr));
    EXPECT_EQ(titles(screen->layoutSwitcher), (std::vector<std::string>{"AZERTY PC"}));

    // Records under layout 2 only while layout 0 is current: both tabs, layout 0 chosen.
    tap(screen->languageSwitcher, name(Language::en));
    // English has a single record, under COLEMAK (index 2), while QWERTY is current, so both tabs
    // appear.
    EXPECT_EQ(titles(screen->layoutSwitcher), (std::vector<std::string>{"COLEMAK", "QWERTY"}));
    EXPECT_EQ(selected(screen->layoutSwitcher), "QWERTY");
    // The QWERTY tab has no records, so the scale keeps its start value.
    EXPECT_EQ(frame().maxSpeedTitleValue, 200) << "the start values";
    EXPECT_TRUE(screen->diagrammView->lessons->empty());

    tap(screen->layoutSwitcher, "COLEMAK");
    EXPECT_EQ(screen->diagrammView->lessons->size(), 1u);
    // The single record at 240 characters a minute lifts the top of the scale from 200 to 250.
    EXPECT_EQ(frame().maxSpeedTitleValue, 250);
    // The typo scale follows the record's 3 typos, not the empty chart's 5.
    EXPECT_EQ(screen->diagrammView->maxTyposCount, 3);
    // The language tab again: its current layout, whatever was shown.
    tap(screen->languageSwitcher, name(Language::en));
    EXPECT_EQ(selected(screen->layoutSwitcher), "QWERTY");
    EXPECT_TRUE(screen->diagrammView->lessons->empty());
    // Tapping tabs changes only what is shown: English's current layout and the learning language
    // stay as they were set.
    EXPECT_EQ(lang(Language::en).keys().currentLayoutIndex(), 0) << "the settings stay";
    EXPECT_EQ(model().config().language(), Language::fr);
}

TEST_F(StatisticsScreenTest, RecordsWithoutALayoutComeFirstAndDamagedIndexesAreNotShown) {
    file(Language::en, std::nullopt, {.id = 1, .speed = 90});
    file(Language::en, 1, {.id = 2});
    file(Language::en, 42, {.id = 3});  // past the language's list
    file(Language::en, -7, {.id = 4});
    lang(Language::en).selectLayoutByName("QWERTY");
    open();
    // The record without a layout gives UNKNOWN, placed first. Index 1 gives DVORAK and the
    // current layout gives QWERTY. The indexes 42 and -7 give no tab.
    EXPECT_EQ(titles(screen->layoutSwitcher),
              (std::vector<std::string>{"UNKNOWN", "DVORAK", "QWERTY"}));
    tap(screen->layoutSwitcher, "UNKNOWN");
    ASSERT_EQ(screen->diagrammView->lessons->size(), 1u);
    EXPECT_EQ(screen->diagrammView->lessons->front()->id, 1);
    // 99 names no language, so the chart keeps the record it was showing.
    screen->modelView->selectedLang.setValue(99);  // not a language: ignored
    EXPECT_EQ(screen->diagrammView->lessons->size(), 1u);
}

TEST_F(StatisticsScreenTest, ALayoutTabTappedAgainRollsNewPlaceholders) {
    file(Language::en, 0, {.id = 1});
    open();
    // Selects column 7 first, so the reset to 0 after the tap can be seen.
    screen->diagrammView->setSelectedIndex(7);
    const int before = screen->charts;
    // QWERTY is already the chosen tab, yet tapping it builds the chart again.
    tap(screen->layoutSwitcher, "QWERTY");
    EXPECT_EQ(screen->charts, before + 1);
    EXPECT_EQ(screen->diagrammView->selectedIndex(), 0);
}

// Reopening rebuilds the tabs for the learning language of now; a tap runs its chart once,
// however often the screen was opened.
TEST_F(StatisticsScreenTest, ReopeningRebuildsTheTabsAndBindsOnce) {
    file(Language::de, 0, {.id = 1});
    file(Language::en, 0, {.id = 2});
    open();
    // Disappears before the language changes, so the second open() rebuilds the tabs with German
    // as the learning language.
    screen->viewWillDisappear();
    model().config().setLanguage(Language::de);
    open();
    EXPECT_EQ(selected(screen->languageSwitcher), name(Language::de));
    EXPECT_EQ(titles(screen->languageSwitcher).size(), 2u);
    const int before = screen->charts;
    // Two opens but only one build per tap: the tab handlers are bound once, however often the
    // screen appears.
    tap(screen->languageSwitcher, name(Language::en));
    EXPECT_EQ(screen->charts, before + 1);
}

TEST_F(StatisticsScreenTest, WordsPerMinuteScaleAndNoTypos) {
    model().config().setSpeedType(SpeedType::WPM);
    file(Language::en, 0, {.id = 1, .speed = 300, .typos = 0});
    file(Language::en, 0, {.id = 2, .speed = 120, .typos = 0});
    open();
    // 300 characters a minute at English's 5.1 characters a word is 58.8 words, and the controller
    // rounds it up to 59. The scale then ends at 100, with 50 in the middle.
    EXPECT_EQ(screen->statisticsViewController->maxSpeed(), 59);
    EXPECT_EQ(frame().maxSpeedTitleValue, 100);
    EXPECT_EQ(frame().midSpeedTitleValue, 50);
    // Both records have 0 typos, so the chart's typo scale and the controller's typo count are
    // both 0, not the empty chart's 5.
    EXPECT_EQ(screen->diagrammView->maxTyposCount, 0);
    EXPECT_EQ(screen->statisticsViewController->maxTyposCount, 0);
}

// Words per minute of a language's records use that language's word length, whichever
// language is being learnt: the scale, the bars, the tray and the pop-over alike.
TEST_F(StatisticsScreenTest, WordsPerMinuteOfAnotherLanguageUseItsOwnWordLength) {
    struct Case {
        Language learnt, shown;
        int speed;  // characters per minute
        int words;
    };
    const Case cases[] = {
        {Language::en, Language::ru, 448, 71},   // ceil(448 / 6.36), not ceil(448 / 5.1)
        {Language::ru, Language::en, 510, 100},  // ceil(510 / 5.1), not ceil(510 / 6.36)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.shown));
        // Each case starts a new screen with an empty tree, so the first case's record doesn't
        // reach the second.
        screen = std::make_shared<ScreenUnderTest>();
        model().config().setSpeedType(SpeedType::WPM);
        model().config().setLanguage(c.learnt);
        lang(c.shown).setDifficulty(0);
        // Filed under the shown language's current layout, so the layout tab the language tab
        // opens on shows it.
        file(c.shown, lang(c.shown).keys().currentLayoutIndex(),
             {.id = 1, .speed = c.speed, .difficulty = 3});
        open();
        tap(screen->languageSwitcher, name(c.shown));
        ASSERT_EQ(screen->diagrammView->lessons->size(), 1u);

        EXPECT_EQ(screen->statisticsViewController->maxSpeed(), c.words);
        WVDiagrammView& diagram = *screen->diagrammView;
        // The record's bar sits in the column just after the placeholders, so its index equals the
        // placeholder count.
        const int column = diagram.placeholderCount();
        // The bar's height is the speed band scaled by words over the chart's top speed,
        // truncated. Computing it from the word count proves that the bar uses the shown
        // language's word length.
        EXPECT_EQ(diagram.speedBarRect(column).height(),
                  std::trunc(diagram.speedBand() * (c.words / double(diagram.maxSpeed))));
        // The tray group at index 3, which matches the record's difficulty 3.
        EXPECT_EQ(screen->lessonGeneralViewController->rows()[3]->score->stringValue(),
                  std::to_string(c.words));
        diagram.popoverContentController->setLesson(diagram.lessons->front());
        EXPECT_EQ(diagram.popoverContentController->speedLabel->stringValue(),
                  std::to_string(c.words));
        // Closes the screen, so the next case's new screen opens on its own.
        screen->viewWillDisappear();
    }
}

TEST_F(StatisticsScreenTest, CaptionsInTheInterfaceLanguage) {
    open();
    Local& local = Local::shared();
    EXPECT_EQ(screen->forLanguageLabel->stringValue(), local.localize("statsFor"));
    // The layout caption is the sidebar's layout word, shown in lower case.
    EXPECT_EQ(screen->forLayoutLabel->stringValue(), text::lower(local.localize("sidebarLayout")));
    EXPECT_EQ(screen->statsTitle->stringValue(), local.localize("statsTitle"));
    EXPECT_EQ(screen->statsSpeed->stringValue(), local.localize("statsSpeed"));
    EXPECT_EQ(screen->statsTypos->stringValue(), local.localize("statsTypos"));
    EXPECT_EQ(screen->statsRecentLessons->stringValue(), local.localize("statsRecentLessons"));
    EXPECT_FALSE(screen->forLanguageLabel->isHidden());
}

// Text as wide as the field shows it.
double textWidth(const TextField& field) {
    // Measures the field's attributed text with the current measurer; the test compares it with
    // the field's frame width.
    return TextMeasurer::current().size(field.attributedStringValue()).width;
}

// At every size the window allows, from the smallest up: the chart stretches, and the tray
// stays centred below it with all ten groups inside the screen, smaller where the screen is
// narrower than the tray, their texts fitting their places.
TEST_F(StatisticsScreenTest, FollowsTheWindowSize) {
    file(Language::en, 0, {.id = 1});
    open();
    View* root = screen->view();
    // The largest size comes first, then the smallest, so the layout is checked both shrinking and
    // growing.
    for (const Size size : {Size{1650, 930}, Size{800, 500}, Size{1100, 620}, Size{940, 560}}) {
        SCOPED_TRACE(std::to_string(int(size.width)) + " x " + std::to_string(int(size.height)));
        root->setFrame(Rect(Point{0, 0}, size));
        // Setting the root's frame alone isn't enough: didResizeUI is what lays the parts out
        // again.
        screen->didResizeUI();
        // The chart is 60 narrower than the window, and its scroll view 56 narrower than the
        // chart.
        EXPECT_EQ(screen->statisticsView->frame().width(), size.width - 60);
        EXPECT_EQ(screen->scrollView->frame().width(), size.width - 60 - 56);
        // The diagram can be wider than the scroll view, so it scrolls sideways but never
        // vertically.
        EXPECT_GE(screen->diagrammView->frame().width(), screen->scrollView->frame().width());
        EXPECT_EQ(screen->diagrammView->frame().height(), screen->scrollView->frame().height());
        const Rect tray = screen->lessonsTray->frame();
        EXPECT_NEAR(tray.midX(), size.width / 2, 0.5);
        EXPECT_LT(tray.maxY(), screen->statisticsView->frame().minY());
        // The visible area ends where the diagram ends, so the scroll rests at the right end.
        EXPECT_EQ(screen->scrollView->documentVisibleRect().maxX(),
                  screen->diagrammView->frame().width())
            << "the newest record at the right edge";

        const auto rows = screen->lessonGeneralViewController->rows();
        ASSERT_EQ(rows.size(), 10u);
        // The right edge of the row before; it starts at 0 for the first row.
        double right = 0;
        for (WVLessonAverageView* row : rows) {
            SCOPED_TRACE(row->title->stringValue());
            const Rect place = row->convertRectToView(row->bounds(), root);
            EXPECT_GE(place.minX(), 0);
            EXPECT_LE(place.maxX(), size.width);
            EXPECT_GE(place.minY(), 0);
            // Neighbouring rows may overlap by up to a tenth of a row's width; a row that starts
            // further left than that has slipped out of order.
            EXPECT_GT(place.minX(), right - place.width() / 10) << "beside the row before";
            right = place.maxX();
            for (const TextField* text : {row->title, row->score})
                EXPECT_LE(textWidth(*text), text->frame().width());
        }
    }
}

}  // namespace
}  // namespace wv::screens
