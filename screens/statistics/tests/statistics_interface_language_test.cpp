// The interface language chosen from the menu while the statistics screen is open: the open
// screen names its tabs as the screen opened again names them, and shows what the learner
// chose on it.
#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/tests/RunningApplication.h"
#include "engine/LessonsStatsDBTable.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/SegmentedControl.h"
#include "screens/statistics/WVStatisticsController.h"
#include "screens/statistics/WVSwitcher.h"
#include "screens/statistics/tests/RunningStatistics.h"
#include "screens/statistics/tests/StatisticsTestSupport.h"
#include "storage/Local.h"

namespace wv::screens {
namespace {

// What a row of tabs shows: each tab's title and width, and the title of the chosen one.
struct ShownTabs {
    std::vector<std::pair<std::string, double>> tabs;
    std::string chosen;
    friend bool operator==(const ShownTabs&, const ShownTabs&) = default;
};

void PrintTo(const ShownTabs& shown, std::ostream* os) {
    for (const auto& [title, width] : shown.tabs) *os << "[" << title << " " << width << "] ";
    *os << "chosen " << shown.chosen;
}

ShownTabs shownTabs(WVSwitcher* switcher) {
    const SegmentedControl& control = *switcher->segmentedControl;
    ShownTabs shown;
    for (int i = 0; i < control.segmentCount(); ++i)
        shown.tabs.emplace_back(control.labelForSegment(i), control.widthForSegment(i));
    if (control.selectedSegment() >= 0)
        shown.chosen = control.labelForSegment(control.selectedSegment());
    return shown;
}

class StatisticsInterfaceLanguage : public ::testing::Test {
  protected:
    WVStatisticsController& screen() {
        return static_cast<WVStatisticsController&>(app.screen().statisticsController());
    }
    void click(View* view, const Rect& area) {
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                          QPoint(int(area.midX()), int(area.y() + area.height() / 2)));
        QCoreApplication::processEvents();
    }
    void open() { test::openStatistics(app); }
    void close() { test::closeStatistics(app); }
    void tapLanguageTab(Language language) {
        WVSwitcher& switcher = *screen().languageSwitcher;
        for (const auto& [segment, tag] : switcher.tags) {
            if (tag != rawValue(language)) continue;
            click(switcher.segmentedControl, switcher.segmentedControl->segmentRect(segment));
            return;
        }
        ADD_FAILURE() << "no tab for " << rawValue(language);
    }
    void store(Language language) {
        const LangData& data = app.hub().langRoot().getLang(language);
        ASSERT_TRUE(app.hub().stats().addLesson(
            LessonsStatsDBTable::rowDictionary(30, 200, "", 100, data), false));
    }

    struct Registered {
        Registered() { test::statisticsApplication(); }
    } registered;
    test::RunningApplication app;
};

// German lines and English ones; the interface follows German learning at first, and the
// learner looks at the English lines when the interface language changes.
TEST_F(StatisticsInterfaceLanguage, TheOpenScreenNamesItsTabsAsTheScreenOpenedAgain) {
    AppDelegate& delegate = app.app.delegate();
    app.hub().config().setLanguage(Language::de);
    store(Language::de);
    store(Language::en);
    delegate.menuItemLangLearning->perform();
    ASSERT_EQ(Local::shared().interfaceLanguage(), "de");
    open();
    tapLanguageTab(Language::en);
    const ShownTabs englishLayouts = shownTabs(screen().layoutSwitcher);

    const struct {
        MenuItem* item;
        std::string interfaceLanguage;
    } choices[] = {{delegate.menuItemLangSystem, Local::systemInterfaceLanguage()},
                   {delegate.menuItemLangLearning, "de"}};
    ASSERT_NE(choices[0].interfaceLanguage, "de");
    for (const auto& choice : choices) {
        SCOPED_TRACE("interface " + choice.interfaceLanguage);
        const ShownTabs before = shownTabs(screen().languageSwitcher);
        choice.item->perform();
        ASSERT_EQ(Local::shared().interfaceLanguage(), choice.interfaceLanguage);
        const Local::Column column = Local::shared().readLanguageColumn(choice.interfaceLanguage);

        const ShownTabs languages = shownTabs(screen().languageSwitcher);
        EXPECT_NE(languages, before);
        EXPECT_EQ(languages.chosen, column.at("statsEnglish"));
        EXPECT_EQ(shownTabs(screen().layoutSwitcher), englishLayouts);
        EXPECT_EQ(screen().forLanguageLabel->stringValue(), column.at("statsFor"));

        // The screen opened again starts on the learning language; its tabs read the same.
        close();
        open();
        ShownTabs reopened = shownTabs(screen().languageSwitcher);
        EXPECT_EQ(reopened.chosen, column.at("statsGerman"));
        reopened.chosen = languages.chosen;
        EXPECT_EQ(languages, reopened);
        tapLanguageTab(Language::en);
    }
}

}  // namespace
}  // namespace wv::screens
