#include <gtest/gtest.h>

#include <QTest>

#include "app/tests/RunningApplication.h"
#include "engine/LessonStats.h"
#include "engine/Model.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/ui/tests/PaintedPicture.h"
#include "screens/statistics/WVDiagrammView.h"
#include "screens/statistics/WVStatisticsController.h"
#include "screens/statistics/WVLessonDetailsViewController.h"
#include "screens/statistics/tests/StatisticsTestSupport.h"
#include "storage/Config.h"
#include "storage/FS.h"
#include "storage/Local.h"

namespace wv::screens {
namespace {

using test::makeLesson;
using test::Record;

class DetailsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::statisticsApplication();
        details.view();
    }
    ManualRunLoop loop;
    WVLessonDetailsViewController details;
};

std::string L(const char* key) { return Local::shared().localize(key); }

std::string lesson(int number) {
    std::string text = L("statsHintHeaderLesson");
    text.replace(text.find('#'), 1, std::to_string(number));
    return text;
}

TEST_F(DetailsTest, TextsImagesOptionLinesAndHeight) {
    struct Case {
        Record record;
        std::string title;
        std::string caption;
        std::string options;  // "" when the option lines are hidden
        double height;
    };
    const double bare = 100;
    const Case cases[] = {
        {{.id = 1, .speed = 230, .typos = 2, .difficulty = 2, .accuracy = 97},
         lesson(3),
         "bgDetailCaption2",
         "",
         bare},
        {{.id = 2, .difficulty = 6}, L("statsHintHeaderExpert"), "bgDetailCaption6", "", bare},
        {{.id = 3, .difficulty = 11}, L("statsHintHeaderExpert"), "bgDetailCaption6", "", bare},
        {{.id = 4, .difficulty = -4}, lesson(1), "bgDetailCaption", "", bare},
        {{.id = 5, .difficulty = 0, .capitals = true, .numbers = true, .punctuation = true},
         lesson(1) + " " + L("statsHintHeaderWith"),
         "bgDetailCaption",
         L("statsWithCapitals") + " \n" + L("statsWithNumbers") + " \n" +
             L("statsWithPunctuation") + " \n",
         bare + 3 * 17 + 14},
        {{.id = 6, .difficulty = 4, .punctuation = true},
         lesson(5) + " " + L("statsHintHeaderWith"),
         "bgDetailCaption4",
         L("statsWithPunctuation") + " \n",
         bare + 17 + 14},
    };
    for (const Case& c : cases) {
        details.setLesson(makeLesson(c.record));
        loop.advance(0.5);
        EXPECT_EQ(details.difficultyLabel->stringValue(), c.title);
        EXPECT_EQ(details.lessonColorImage->image()->name(), c.caption);
        EXPECT_EQ(details.speedLabel->stringValue(), std::to_string(c.record.speed));
        EXPECT_EQ(details.typosLabel->stringValue(), std::to_string(c.record.typos));
        EXPECT_EQ(details.accuracyLabel->stringValue(), std::to_string(c.record.accuracy) + "%");
        EXPECT_EQ(details.statsSpeed->stringValue(), L("statsSpeed"));
        EXPECT_EQ(details.statsTypos->stringValue(), L("statsTypos"));
        EXPECT_EQ(details.statsAccuracy->stringValue(), L("statsAccuracy"));
        EXPECT_EQ(details.popoverHeight(), c.height);
        EXPECT_EQ(details.view()->frame().height(), c.height);
        const bool options = !c.options.empty();
        EXPECT_EQ(details.optionsLabel->isHidden(), !options) << c.title;
        EXPECT_EQ(details.line->isHidden(), !options);
        if (options) {
            EXPECT_EQ(details.optionsLabel->stringValue(), c.options);
            const double n = double(details.optionTexts().size());
            // Below the caption picture, 8 points down, one 17-point line per option.
            EXPECT_EQ(details.optionsLabel->frame().height(), n * 17);
            EXPECT_EQ(details.optionsLabel->frame().maxY(),
                      details.lessonColorImage->frame().y() - 8);
            EXPECT_EQ(details.line->frame().y(), details.container->frame().maxY());
            EXPECT_EQ(details.lessonColorImage->frame().maxY(), c.height)
                << "the caption stays on top";
        }
    }
}

TEST_F(DetailsTest, SpeedInTheChosenUnit) {
    model().config().setSpeedType(SpeedType::WPM);
    details.setLesson(makeLesson({.speed = 300}));
    EXPECT_EQ(details.speedLabel->stringValue(), "59");
}

// A record refills the panel only when it differs from the one shown: by presence or in any
// field, its date or id among them (two lines finished within one second share their date).
TEST_F(DetailsTest, RefillsOnlyForAnotherRecord) {
    Record first{.id = 1, .speed = 111};
    details.setLesson(makeLesson(first));
    details.speedLabel->setStringValue("marker");
    details.setLesson(makeLesson(first));
    EXPECT_EQ(details.speedLabel->stringValue(), "marker") << "the same record again";

    auto sameSecond = std::make_shared<LessonInfo>(*makeLesson({.id = 2, .speed = 222}));
    sameSecond->date = details.lesson()->date;
    details.setLesson(sameSecond);
    EXPECT_EQ(details.speedLabel->stringValue(), "222");

    details.setLesson(nullptr);
    EXPECT_EQ(details.speedLabel->stringValue(), "222") << "no record leaves the labels";
    details.setLesson(sameSecond);
    details.speedLabel->setStringValue("marker");
    details.setLesson(nullptr);
    details.setLesson(sameSecond);
    EXPECT_EQ(details.speedLabel->stringValue(), "222") << "after none, the record again refills";
}

// A table another tool rebuilt without a key may hold two rows of one id finished in the same
// second: each shows its own details, not those of the one shown before.
TEST_F(DetailsTest, RowsOfOneIdAndOneSecondEachShowTheirOwnDetails) {
    const Record shown{.id = 7, .speed = 111, .typos = 1, .difficulty = 2, .accuracy = 90};
    struct Case {
        const char* name;
        Record other;
    };
    const Case cases[] = {
        {"speed", {.id = 7, .speed = 222, .typos = 1, .difficulty = 2, .accuracy = 90}},
        {"typos", {.id = 7, .speed = 111, .typos = 3, .difficulty = 2, .accuracy = 90}},
        {"accuracy", {.id = 7, .speed = 111, .typos = 1, .difficulty = 2, .accuracy = 55}},
        {"lesson", {.id = 7, .speed = 111, .typos = 1, .difficulty = 4, .accuracy = 90}},
        {"options",
         {.id = 7, .speed = 111, .typos = 1, .difficulty = 2, .capitals = true, .accuracy = 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        details.setLesson(makeLesson(shown));
        loop.advance(0.5);
        const LessonInfoPtr other = makeLesson(c.other);
        ASSERT_EQ(other->id, details.lesson()->id);
        ASSERT_EQ(other->date, details.lesson()->date);
        details.setLesson(other);
        loop.advance(0.5);
        EXPECT_EQ(details.speedLabel->stringValue(), std::to_string(c.other.speed));
        EXPECT_EQ(details.typosLabel->stringValue(), std::to_string(c.other.typos));
        EXPECT_EQ(details.accuracyLabel->stringValue(), std::to_string(c.other.accuracy) + "%");
        EXPECT_EQ(details.difficultyLabel->stringValue(),
                  lesson(c.other.difficulty + 1) +
                      (c.other.capitals ? " " + L("statsHintHeaderWith") : ""));
        EXPECT_EQ(details.optionsLabel->isHidden(), !c.other.capitals);
    }
}

TEST_F(DetailsTest, RecordsWithTheSameNumberOfOptionsChangeTextsOnly) {
    details.setLesson(makeLesson({.id = 1, .capitals = true}));
    loop.advance(0.5);
    const Rect frame = details.view()->frame();
    details.setLesson(makeLesson({.id = 2, .numbers = true}));
    EXPECT_FALSE(details.view()->hasRunningAnimations());
    EXPECT_FALSE(details.optionsLabel->hasRunningAnimations());
    EXPECT_EQ(details.view()->frame(), frame);
    EXPECT_EQ(details.optionsLabel->stringValue(), L("statsWithNumbers") + " \n");
}

// Three English lines as "sessions" holds them, oldest first: without options, with capitals
// only (lesson 4), with numbers and punctuation (expert).
struct ThreeLines {
    ThreeLines() {
        test::statisticsApplication();
        LessonStats stats(FS::appSupportURL() / "statistics.db", 4);
        for (const char* values :
             {"(NULL,'2026-11-01 10:00:00',28,180,0,0,1,1,100,0,0,0,0,'',0)",
              "(NULL,'2026-11-01 10:05:00',30,200,2,0,3,1,98,0,0,1,0,'aebc',0)",
              "(NULL,'2026-11-01 10:10:00',24,250,1,0,6,1,99,0,1,0,1,'xy',0)"})
            EXPECT_TRUE(stats.db().connection().executeUpdate(
                std::string("INSERT INTO sessions VALUES ") + values));
    }
};

// The statistics screen of the real application over those lines, the pointer moved by the
// windowing system.
class DetailsOverTheDiagram : public ::testing::Test {
  protected:
    void SetUp() override {
        app.screen().showStatistics();
        app.loop.advance(0.6);
        QCoreApplication::processEvents();
    }
    WVStatisticsController& screen() {
        return static_cast<WVStatisticsController&>(app.screen().statisticsController());
    }
    WVLessonDetailsViewController& details() { return *screen().lessonDetailsViewController(); }
    // Where the pointer rests on the bar of the record `fromNewest` places left of the newest
    // (-1: a placeholder column further left), in the diagram's widget: near the top of the
    // shortest record's bar, where a panel opened below the pointer starts clear of it.
    QPoint onBar(int fromNewest) {
        WVDiagrammView* diagram = screen().diagrammView;
        const int newest = int(diagram->randomTypos.size() + diagram->lessons->size()) - 1;
        double y = diagram->frame().height();
        for (int column = newest - 2; column <= newest; ++column)
            y = std::min(y, diagram->speedBarRect(column).maxY() - 3);
        const Rect bar = diagram->speedBarRect(newest - (fromNewest < 0 ? 5 : fromNewest));
        return QPoint(int(bar.midX()), int(diagram->frame().height() - y));
    }
    // Moves the pointer there as the windowing system would, and lets the panel settle.
    void hover(int fromNewest) {
        QTest::mouseMove(screen().diagrammView, onBar(fromNewest));
        QCoreApplication::processEvents();
        app.loop.advance(0.5);
    }
    // Bright pixels of each option line as the window painted the panel, top line first.
    std::vector<int> paintedOptionLines() {
        const QImage picture = test::paintedPicture(*details().view());
        const double panelHeight = details().view()->frame().height();
        const double scale = picture.devicePixelRatio();
        const Rect label = details().optionsLabel->frame();
        const double lineHeight = details().optionTextHeight;
        std::vector<int> lines;
        for (double top = panelHeight - label.maxY();
             top + lineHeight <= panelHeight - label.y() + 0.5; top += lineHeight) {
            const QImage line =
                picture.copy(QRect(int(label.x() * scale), int(top * scale),
                                   int(label.width() * scale), int(lineHeight * scale)));
            int bright = 0;
            for (int y = 0; y < line.height(); ++y)
                for (int x = 0; x < line.width(); ++x) bright += qGray(line.pixel(x, y)) > 120;
            lines.push_back(bright);
        }
        return lines;
    }
    int shownSpeed() {
        if (!screen().diagrammView->isPopoverShown || !details().lesson()) return -1;
        return details().lesson()->speedCPM;
    }

    ThreeLines lines;
    test::RunningApplication app;
};

// The panel is placed by the height of the record it showed before and then grows upward for
// the new record's option lines, over the pointer: the pointer still belongs to the diagram,
// which goes on following it.
TEST_F(DetailsOverTheDiagram, APanelGrownOverThePointerLeavesItToTheDiagram) {
    hover(2);
    ASSERT_EQ(shownSpeed(), 180);
    hover(1);
    ASSERT_EQ(shownSpeed(), 200);
    const QPoint next =
        screen().diagrammView->mapTo(details().view()->parentWidget(), onBar(2));
    ASSERT_TRUE(details().view()->geometry().contains(next)) << "the panel covers that bar";
    hover(2);
    EXPECT_EQ(shownSpeed(), 180);
    hover(0);
    EXPECT_EQ(shownSpeed(), 250);
}

// The panel paints one line per option of the record under the pointer, whichever record or
// placeholder the pointer comes from: its option lines are laid out while still hidden.
TEST_F(DetailsOverTheDiagram, PaintsALinePerOptionOfTheRecordUnderThePointer) {
    const struct {
        int from, to;
        size_t options;
    } moves[] = {{-1, 1, 1}, {2, 1, 1}, {2, 0, 2}, {0, 1, 1}, {1, 0, 2}};
    for (const auto& move : moves) {
        SCOPED_TRACE(std::to_string(move.from) + " to " + std::to_string(move.to));
        hover(move.from);
        hover(move.to);
        ASSERT_TRUE(screen().diagrammView->isPopoverShown);
        ASSERT_EQ(details().optionTexts().size(), move.options);
        const std::vector<int> painted = paintedOptionLines();
        ASSERT_EQ(painted.size(), move.options);
        for (int bright : painted) EXPECT_GT(bright, 15) << "a line of text";
    }
}

}  // namespace
}  // namespace wv::screens
