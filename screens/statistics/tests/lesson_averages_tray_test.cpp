/*
 * Tests the lesson averages tray: how one row turns a group's best clean speed and its has-records
 * flag into three star images and a score text, and how the controller builds, lays out and
 * rebinds its ten rows from the list in lessonsAverage on each refreshRows call. The fixture
 * starts the statistics application, sets English to difficulty 1 and gives the tray its view
 * before any test refreshes it. Rows built from a nib are checked directly through their outlets.
 */
#include <gtest/gtest.h>

#include "engine/Model.h"
#include "languages/LangData.h"
#include "screens/statistics/Nib.h"
#include "screens/statistics/WVLessonAverageView.h"
#include "screens/statistics/WVLessonAverageViewController.h"
#include "screens/statistics/tests/StatisticsTestSupport.h"
#include "storage/Config.h"
#include "storage/Local.h"

namespace wv::screens {
namespace {

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::statisticsApplication();
        english = &model().langRoot().getLang(Language::en);
        // Group 1 becomes the learner's current group, so its row shows the learning text instead
        // of a score.
        english->setDifficulty(1);
        // The view is exactly trayWidth() wide, so the last row that refreshRows lays out must end
        // on that edge.
        tray.setView(new View(Rect(0, 0, WVLessonAverageViewController::trayWidth(), 96)));
    }

    // The position of a pair becomes its group index: the first pair is group 0, the tenth is
    // group 9.
    std::vector<LessonAverageInfo> list(std::vector<std::pair<int, bool>> groups) {
        std::vector<LessonAverageInfo> entries;
        for (size_t i = 0; i < groups.size(); ++i)
            entries.push_back({int(i), groups[i].first, groups[i].second, english});
        return entries;
    }

    LangData* english = nullptr;
    WVLessonAverageViewController tray;
};

// Fails the test if any star is hidden; a star with no image reads as an empty name.
std::vector<std::string> starsOf(const WVLessonAverageView& row) {
    std::vector<std::string> names;
    for (const ImageView* star : {row.star1, row.star2, row.star3}) {
        EXPECT_FALSE(star->isHidden());
        names.push_back(star->image() ? star->image()->name() : "");
    }
    return names;
}

// One full star per 100 characters per minute of the best typo-free line, a half for 50
// more; a group with records but no clean line gets one half star.
TEST_F(TrayTest, StarsAndScores) {
    struct Case {
        int best;
        bool active;
        std::vector<std::string> stars;
    };
    const std::string E = "starEmpty", H = "starHalf", F = "starFull";
    // Worked: 150 is one full star for the first 100 and a half for the next 50. 299 is two full
    // and a half, one short of the third full star. 49 earns nothing even though the group has
    // records, because only best 0 with records counts as no clean line.
    const Case cases[] = {
        {0, false, {E, E, E}},   {0, true, {H, E, E}},   {49, true, {E, E, E}},
        {50, true, {H, E, E}},   {100, true, {F, E, E}}, {150, true, {F, H, E}},
        {250, true, {F, F, H}},  {299, true, {F, F, H}}, {300, true, {F, F, F}},
        {1000, true, {F, F, F}},
    };
    for (const Case& c : cases) {
        auto row = WVLessonAverageView::makeFromNib();
        // The group index is irrelevant to the stars, so every case uses group 3.
        row->lessonInfo = LessonAverageInfo{3, c.best, c.active, english};
        row->showLessonInfo();
        EXPECT_EQ(starsOf(*row), c.stars) << c.best << " " << c.active;
        EXPECT_EQ(row->score->stringValue(), std::to_string(c.best));
    }
}

TEST_F(TrayTest, FirstRefreshBuildsTenRowsSideBySide) {
    tray.lessonsAverage = list({{120, true},
                                {0, false},
                                {0, true},
                                {0, false},
                                {0, false},
                                {0, false},
                                {350, true},
                                {90, true},
                                {0, false},
                                {210, true}});
    tray.refreshRows();
    const auto rows = tray.rows();
    ASSERT_EQ(rows.size(), 10u);
    // The first seven rows step 99 apart. Row 7 starts 134 after row 6, and the last three rows
    // step 105.
    const double xs[] = {0, 99, 198, 297, 396, 495, 594, 728, 833, 938};
    Local& local = Local::shared();
    const std::string titles[] = {
        local.localize("statsLesson") + " 1",    local.localize("statsLesson") + " 2",
        local.localize("statsLesson") + " 3",    local.localize("statsLesson") + " 4",
        local.localize("statsLesson") + " 5",    local.localize("statsLesson") + " 6",
        local.localize("statsHintHeaderExpert"), local.localize("statsNumbers"),
        local.localize("statsCapitals"),         local.localize("statsPunctuation")};
    // Groups 4 and 5 share one line image, and the last three groups share another.
    const char* lines[] = {"line1", "line2", "line3",       "line4",       "line5",
                           "line5", "line6", "lineSymbols", "lineSymbols", "lineSymbols"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->frame().x(), xs[i]) << i;
        EXPECT_EQ(rows[i]->title->stringValue(), titles[i]);
        EXPECT_EQ(rows[i]->lineImage->image()->name(), lines[i]);
        EXPECT_TRUE(rows[i]->lockImage->isHidden());
        // Only the last three rows, the option groups, show a dot.
        EXPECT_EQ(rows[i]->dotImage->isHidden(), i < 7) << i;
    }
    EXPECT_EQ(rows[0]->score->stringValue(), "120");
    EXPECT_EQ(rows[1]->score->stringValue(), local.localize("statsLearning"))
        << "the lesson the learner is on";
    // Group 2 has records but no clean line, so it shows 0 and one half star.
    EXPECT_EQ(rows[2]->score->stringValue(), "0");
    EXPECT_EQ(starsOf(*rows[2]), (std::vector<std::string>{"starHalf", "starEmpty", "starEmpty"}));
    EXPECT_EQ(rows[6]->score->stringValue(), "350");
    EXPECT_EQ(rows.back()->frame().maxX(), WVLessonAverageViewController::trayWidth());
}

// Later lists rebind the same rows by position; a short one leaves the rest without records.
TEST_F(TrayTest, LaterListsRebindTheRowsAndAShortListLeavesTheRestInactive) {
    // Every row first shows 300 and three full stars, so any value that is not rebound stays
    // visible.
    tray.lessonsAverage = list(std::vector<std::pair<int, bool>>(10, {300, true}));
    tray.refreshRows();
    const auto built = tray.rows();
    tray.lessonsAverage = list({{150, true}, {0, false}, {0, true}});
    tray.refreshRows();
    const auto rows = tray.rows();
    // The vectors are compared element by element, so the second refresh must reuse the same row
    // objects in the same order.
    ASSERT_EQ(rows, built);
    EXPECT_EQ(rows[0]->score->stringValue(), "150");
    // Rows 1 and 2 take the list's own entries. Rows 3 to 9 get an inactive entry with best 0 and
    // idx equal to their position.
    for (size_t i = 3; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->score->stringValue(), "0") << i;
        EXPECT_FALSE(rows[i]->lessonInfo->wasActive);
        EXPECT_EQ(rows[i]->lessonInfo->idx, int(i));
        EXPECT_EQ(starsOf(*rows[i]),
                  (std::vector<std::string>{"starEmpty", "starEmpty", "starEmpty"}));
    }
    // With the list emptied, refreshRows changes nothing on the existing rows.
    tray.lessonsAverage.reset();
    tray.refreshRows();
    EXPECT_EQ(rows[0]->score->stringValue(), "150") << "no list leaves the tray as it was";
}

TEST_F(TrayTest, WordsPerMinuteScoresKeepStarsInCharacters) {
    model().config().setSpeedType(SpeedType::WPM);
    auto row = WVLessonAverageView::makeFromNib();
    row->lessonInfo = LessonAverageInfo{4, 300, true, english};
    row->showLessonInfo();
    // The score text is in words per minute, rounded up. The stars still come from 300 characters
    // per minute.
    EXPECT_EQ(row->score->stringValue(), "59") << "ceil(300 / 5.1)";
    EXPECT_EQ(starsOf(*row), (std::vector<std::string>{"starFull", "starFull", "starFull"}));
}

TEST_F(TrayTest, GroupsOutsideTheTenAndAMissingRowFile) {
    auto row = WVLessonAverageView::makeFromNib();
    // Group 12 is past the ten groups, so the row gets no line image and no title.
    row->lessonInfo = LessonAverageInfo{12, 100, true, english};
    row->showLessonInfo();
    EXPECT_EQ(row->lineImage->image(), nullptr);
    EXPECT_EQ(row->title->stringValue(), "");
    row->lessonInfo = LessonAverageInfo{-1, 100, true, english};
    row->showLessonInfo();
    EXPECT_EQ(row->lineImage->image(), nullptr);

    // With no maker for the row file, refreshRows builds no rows at all.
    Nib::registerMaker("LessonsTray", nullptr);
    tray.lessonsAverage = list({{100, true}, {0, false}});
    tray.refreshRows();
    EXPECT_TRUE(tray.rows().empty());
    StatisticsScreen::registerAll();  // the file is back for the tests after this one
}

}  // namespace
}  // namespace wv::screens
