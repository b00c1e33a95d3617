// Pictures of the statistics screen at the smallest window, the reference size and one and a
// half times it: English records, the pop-over over a record with all three options and over
// one with one option, a language without records, and the Russian interface, as the window
// painted them. They go to screenshots/ under the test's working folder; the checks keep the
// parts inside the screen and apart.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "app/tests/RunningApplication.h"
#include "engine/LessonStats.h"
#include "platform/ui/tests/PaintedPicture.h"
#include "screens/statistics/WVDiagrammView.h"
#include "screens/statistics/WVLessonDetailsViewController.h"
#include "screens/statistics/WVStatisticsController.h"
#include "screens/statistics/WVSwitcher.h"
#include "screens/statistics/tests/StatisticsTestSupport.h"
#include "storage/Config.h"
#include "storage/FS.h"
#include "storage/Local.h"

namespace wv::screens {
namespace {

// 400 English records of a learner getting faster, the newest typed with every option.
struct History {
    // All 400 rows are written inside one BEGIN…COMMIT, before the application reads the database.
    History() {
        LessonStats stats(FS::appSupportURL() / "statistics.db", 4);
        stats.db().connection().executeUpdate("BEGIN");
        for (int i = 0; i < 400; ++i) {
            // Typos run from 0 to 4, taken from (i * 7) % 5; for example, i = 1 gives 2. Accuracy
            // then falls by 2 for each typo.
            const int typos = (i * 7) % 5 == 0 ? 0 : (i * 7) % 5;
            char stamp[32];
            // The day is 1 + i / 24, the hour i % 24 and the minute i % 60, so each stamp is later
            // than the one before; for example, i = 25 gives day 2 at 01:25. Speed grows with i /
            // 3, plus the variation (i * 31) % 60: i = 399 gives 90 + 133 + 9 = 232.
            std::snprintf(stamp, sizeof stamp, "2026-02-%02d %02d:%02d:00", 1 + i / 24, i % 24,
                          i % 60);
            // Only the newest record has all three options. Before it, numbers come every 11th
            // record, capitals every 13th and punctuation every 17th. Every i with i % 5 == 2 is
            // filed under layout 1.
            const bool last = i == 399;
            stats.addLesson({{"timestamp", std::string(stamp)},
                             {"time", 40.0},
                             {"speed", int64_t(90 + i / 3 + (i * 31) % 60)},
                             {"mistakes", int64_t(typos)},
                             {"mistakesChars", std::string()},
                             {"langId", int64_t(0)},
                             {"diffLvl", int64_t(std::min(6, i / 60))},
                             {"diffAuto", int64_t(1)},
                             {"accuracy", int64_t(100 - 2 * typos)},
                             {"hasDelete", int64_t(0)},
                             {"hasNumbers", int64_t(last || i % 11 == 0)},
                             {"hasCapitals", int64_t(last || i % 13 == 0)},
                             {"hasPunctuation", int64_t(last || i % 17 == 0)},
                             {"layoutIdx", int64_t(i % 5 == 2 ? 1 : 0)}},
                            false);
        }
        stats.db().connection().executeUpdate("COMMIT");
    }
};

// A half-point margin allows for frames that fall on fractional coordinates.
bool inside(const Rect& inner, const Rect& outer) {
    return inner.minX() >= outer.minX() - 0.5 && inner.maxX() <= outer.maxX() + 0.5 &&
           inner.minY() >= outer.minY() - 0.5 && inner.maxY() <= outer.maxY() + 0.5;
}

// Strict comparisons, so parts that only touch along an edge don't count as overlapping.
bool intersects(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

class StatisticsPictures : public ::testing::TestWithParam<Size> {
  protected:
    StatisticsPictures() { test::statisticsApplication(); }

    WVStatisticsController& screen() {
        return static_cast<WVStatisticsController&>(app.screen().statisticsController());
    }
    // menuBar is how much taller the window is than the screen's view. Adding it to the content
    // size makes the screen's view exactly size, as the assertion checks.
    void resize(Size size) {
        const double menuBar =
            app.window().frame().height() - app.screen().view()->frame().height();
        app.window().setContentSize(Size{size.width, size.height + menuBar});
        QCoreApplication::processEvents();
        app.loop.advance(0.5);
        ASSERT_EQ(app.screen().view()->frame().size, size);
    }
    void open() {
        app.screen().showStatistics();
        app.loop.advance(0.6);
        QCoreApplication::processEvents();
    }
    void close() {
        screen().closePressed();
        app.loop.advance(0.6);
    }
    void save(const std::string& name) {
        QDir().mkpath("screenshots");
        const QImage picture = test::paintedPicture(*app.screen().view());
        const std::string file =
            "screenshots/statistics_" + name + "_" + std::to_string(int(GetParam().width)) + ".png";
        EXPECT_TRUE(picture.save(QString::fromStdString(file)));
    }
    void checkLayout() {
        WVStatisticsController& s = screen();
        const Rect all = s.view()->bounds();
        EXPECT_EQ(s.view()->frame(), app.screen().view()->bounds()) << "covers the typing screen";
        for (View* part : {(View*)s.statsTitle, (View*)s.languageSwitcher, (View*)s.layoutSwitcher,
                           s.statisticsView, s.lessonsTray, (View*)s.closeButton})
            EXPECT_TRUE(inside(part->frame(), all));
        // The chart must stay clear of the tray, the layout tabs clear of the chart, and the
        // language tabs clear of the layout tabs.
        EXPECT_FALSE(intersects(s.statisticsView->frame(), s.lessonsTray->frame()));
        EXPECT_FALSE(intersects(s.layoutSwitcher->frame(), s.statisticsView->frame()));
        EXPECT_FALSE(intersects(s.languageSwitcher->frame(), s.layoutSwitcher->frame()));
        EXPECT_NEAR(s.lessonsTray->frame().midX(), all.midX(), 0.5);
    }

    // The screen's scenes are registered before the application makes its controller.
    struct Registered {
        Registered() { test::statisticsApplication(); }
    } registered;
    // Members are built in declaration order, so the records are in the database before the
    // application is built.
    History history;
    test::RunningApplication app;
};

TEST_P(StatisticsPictures, EnglishPopoverEmptyLanguageAndRussian) {
    resize(GetParam());
    open();
    checkLayout();
    save("english");

    WVDiagrammView* diagram = screen().diagrammView;
    // The pointer on the record `fromNewest` places left of the newest.
    auto hover = [&](int fromNewest) {
        // Records are 11 apart, with the newest 5 from the chart's right edge; for example,
        // fromNewest 2 aims at width − 27, at height 40.
        const Point onBar{diagram->frame().width() - 5 - 11 * fromNewest, 40};
        MouseEvent move;
        // The event carries window coordinates, so the diagram's point is converted before
        // mouseMoved reads it.
        move.locationInWindow = diagram->convertPointToWindow(onBar);
        diagram->mouseMoved(move);
        app.loop.advance(0.5);
        QCoreApplication::processEvents();
    };
    hover(0);
    auto& details = *screen().lessonDetailsViewController();
    ASSERT_TRUE(diagram->isPopoverShown);
    EXPECT_EQ(details.optionTexts().size(), 3u);
    EXPECT_TRUE(inside(details.view()->frame(), app.screen().view()->bounds()));
    save("popover");
    // From a record without options to one with numbers only.
    hover(1);
    EXPECT_TRUE(details.optionTexts().empty());
    // Counting along layout 0 (397 is under layout 1), two to the left of the newest is i = 396,
    // and 396 % 11 == 0 gives numbers only. The record before it, i = 398, matches none of 11, 13
    // or 17.
    hover(2);
    EXPECT_EQ(details.optionTexts().size(), 1u);
    save("popover_one_option");
    close();

    // French has no records, so the chart opens empty.
    app.hub().config().setLanguage(Language::fr);
    open();
    EXPECT_TRUE(screen().diagrammView->lessons->empty());
    save("no_records");
    close();

    app.hub().config().setLanguage(Language::en);
    Local::shared().setInterfaceLanguage("ru");
    open();
    // The title is compared with the Russian caption looked up after the interface switched.
    EXPECT_EQ(screen().statsTitle->stringValue(), Local::shared().localize("statsTitle"));
    checkLayout();
    save("russian");
}

// Each run is named by its width, such as 800 or 1650.
INSTANTIATE_TEST_SUITE_P(Sizes, StatisticsPictures,
                         ::testing::Values(Size{800, 500}, Size{1100, 620}, Size{1650, 930}),
                         [](const auto& info) { return std::to_string(int(info.param.width)); });

}  // namespace
}  // namespace wv::screens
