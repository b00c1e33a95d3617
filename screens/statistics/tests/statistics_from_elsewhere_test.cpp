// Settings of another installation that arrive while the statistics screen is open: the screen
// shows the speeds in the unit now in force and marks the lesson now learnt, as it would if it
// were opened again.
#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "app/tests/RunningApplication.h"
#include "engine/LessonsStatsDBTable.h"
#include "screens/statistics/WVDiagrammView.h"
#include "screens/statistics/WVLessonAverageView.h"
#include "screens/statistics/WVLessonAverageViewController.h"
#include "screens/statistics/WVStatisticsController.h"
#include "screens/statistics/WVStatisticsView.h"
#include "screens/statistics/tests/RunningStatistics.h"
#include "screens/statistics/tests/StatisticsTestSupport.h"
#include "storage/Local.h"

namespace wv::screens {
namespace {

class StatisticsFromElsewhere : public ::testing::Test {
  protected:
    StatisticsFromElsewhere() : app(false, test::recordingKeyValueServices(cloud)) {}

    WVStatisticsController& screen() {
        return static_cast<WVStatisticsController&>(app.screen().statisticsController());
    }
    void open() { test::openStatistics(app); }
    // A line without typos, stored at `lesson` of the current language.
    void store(int lesson, int speed) {
        LangData& language = app.language();
        language.setDifficulty(lesson);
        ASSERT_TRUE(app.hub().stats().addLesson(
            LessonsStatsDBTable::rowDictionary(30, speed, "", 100, language), false));
    }
    // What the tray's first three groups and the chart's scale show.
    std::vector<std::string> shown() {
        std::vector<std::string> figures;
        const auto rows = screen().lessonGeneralViewController->rows();
        for (size_t i = 0; i < 3 && i < rows.size(); ++i)
            figures.push_back(rows[i]->score->stringValue());
        auto& frame = static_cast<WVStatisticsView&>(*screen().statisticsView);
        figures.push_back(std::to_string(frame.midSpeedTitleValue));
        figures.push_back(std::to_string(frame.maxSpeedTitleValue));
        figures.push_back(std::to_string(screen().diagrammView->maxSpeed));
        return figures;
    }

    struct Registered {
        Registered() { test::statisticsApplication(); }
    } registered;
    RecordingCloudKeyValue* cloud = nullptr;
    test::RunningApplication app;
};

TEST_F(StatisticsFromElsewhere, TheOpenScreenTakesTheArrivedUnitAndLesson) {
    app.language().setDifficultyAuto(false);
    store(0, 313);
    store(2, 260);
    app.language().setDifficulty(1);
    open();
    const std::string learning = Local::shared().localize("statsLearning");
    ASSERT_EQ(shown(), (std::vector<std::string>{"313", learning, "260", "175", "350", "350"}));

    app.hub().saveConfig();
    plist::Dictionary settings = cloud->saves.back();
    settings.set("speedType", int64_t(1));
    settings.set("difficultyEng", int64_t(2));
    cloud->values["config"] = settings;
    cloud->didChange.onNext({"config"});
    QCoreApplication::processEvents();
    ASSERT_EQ(app.hub().config().speedType(), SpeedType::WPM);
    ASSERT_EQ(app.language().difficulty(), 2);

    // English counts 5.1 characters a word: 313 a minute are 62 words, and the scale ends at
    // the next 50 above.
    const std::vector<std::string> arrived = shown();
    EXPECT_EQ(arrived, (std::vector<std::string>{"62", "0", learning, "50", "100", "100"}));
    EXPECT_TRUE(app.screen().isStatsOpened);

    // Just as the screen opened again shows them.
    test::closeStatistics(app);
    open();
    EXPECT_EQ(shown(), arrived);
}

}  // namespace
}  // namespace wv::screens
