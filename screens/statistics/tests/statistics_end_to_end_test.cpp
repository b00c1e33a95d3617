// The statistics screen in the real application on the offscreen platform, over 5,000 records
// stored through the statistics store in three languages. Every figure the screen shows is
// checked against what the sqlite3 tool computes from the same "statistics.db".
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>
#include <array>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "app/WVKeyboardButton.h"
#include "app/WVKeyboardView.h"
#include "app/tests/RunningApplication.h"
#include "engine/LessonStats.h"
#include "platform/sqlite/Database.h"
#include "platform/ui/AnimationDriver.h"
#include "platform/ui/SegmentedControl.h"
#include "screens/statistics/WVDiagrammView.h"
#include "screens/statistics/WVLessonAverageView.h"
#include "screens/statistics/WVLessonAverageViewController.h"
#include "screens/statistics/WVLessonDetailsViewController.h"
#include "screens/statistics/WVStatisticsController.h"
#include "screens/statistics/WVStatisticsView.h"
#include "screens/statistics/WVSwitcher.h"
#include "screens/statistics/tests/RunningStatistics.h"
#include "screens/statistics/tests/StatisticsTestSupport.h"
#include "storage/FS.h"
#include "storage/Local.h"

namespace wv::screens {
namespace {

// The number of made-up records the fixture stores before the application starts.
constexpr int kRecords = 5000;

// The store, the application and the sqlite3 tool all read this one file.
std::filesystem::path databasePath() { return FS::appSupportURL() / "statistics.db"; }

// One record of a made-up history: English (some rows without a layout), Russian, German.
RowDictionary row(int i) {
    // Language ids by the last digit of i: 0 to 4 give 0, 5 to 7 give 2, and 8 and 9 give 3. For
    // example, i = 7 is stored under id 2.
    const int lang = i % 10 < 5 ? 0 : i % 10 < 8 ? 2 : 3;
    sqlite::Value layout = nullptr;
    // For id 0, every seventh record keeps a null layout. Of the rest, i % 7 from 1 to 3 gives
    // layout 0, 4 and 5 give 1, and 6 gives 2.
    if (lang == 0 && i % 7 != 0) layout = int64_t(i % 7 <= 3 ? 0 : i % 7 <= 5 ? 1 : 2);
    // Id 2 never gets layout 1, so its layout tabs should skip that name.
    if (lang == 2) layout = int64_t(i % 3 == 0 ? 0 : 2);
    if (lang == 3) layout = int64_t(i % 4 == 0 ? 1 : 0);
    // A remainder below 3 means a clean line; otherwise that remainder, 3 to 6, is the typo count.
    // For example, i = 1 gives 13 % 7 = 6 typos and accuracy 94.
    const int typos = (i * 13) % 7 < 3 ? 0 : (i * 13) % 7;
    char stamp[32];
    // One record per minute, so the stamps rise and never repeat. The 5,000 records span days 1 to
    // 4.
    std::snprintf(stamp, sizeof stamp, "2026-01-%02d %02d:%02d:00", 1 + i / 1440, (i / 60) % 24,
                  i % 60);
    // Speeds run from 60 to 359, and difficulty levels from 0 to 6. Numbers come on every 6th
    // record, capitals on every 5th and punctuation on every 9th.
    return {{"timestamp", std::string(stamp)},       {"time", 30.0},
            {"speed", int64_t(60 + (i * 37) % 300)}, {"mistakes", int64_t(typos)},
            {"mistakesChars", std::string()},        {"langId", int64_t(lang)},
            {"diffLvl", int64_t((i * 11) % 7)},      {"diffAuto", int64_t(1)},
            {"accuracy", int64_t(100 - typos)},      {"hasDelete", int64_t(0)},
            {"hasNumbers", int64_t(i % 6 == 0)},     {"hasCapitals", int64_t(i % 5 == 0)},
            {"hasPunctuation", int64_t(i % 9 == 0)}, {"layoutIdx", layout}};
}

// The made-up record i*10 as one typed in English on the given layout, as the screen opened
// on the first language shows it.
RowDictionary englishRow(int i, int layout) {
    // Overwrites langId and layoutIdx, so the record lands on the chart of the given layout.
    RowDictionary r = row(i * 10);
    for (auto& [column, value] : r) {
        if (column == "langId") value = int64_t(0);
        if (column == "layoutIdx") value = int64_t(layout);
    }
    return r;
}

// Stores the history before the application starts, in one transaction.
struct StoredHistory {
    StoredHistory() {
        LessonStats stats(databasePath(), 4);
        // Wrapping the inserts in one transaction keeps the store from committing 5,000 times.
        stats.db().connection().executeUpdate("BEGIN");
        for (int i = 0; i < kRecords; ++i) stats.addLesson(row(i), false);
        stats.db().connection().executeUpdate("COMMIT");
    }
};

// Runs the sqlite3 tool through a shell, read-only, on the same file. Fails the test if the pipe
// cannot open or the tool exits with an error. Trailing newlines are stripped, so a single value
// parses directly, while several rows stay newline-separated.
std::string sqlite(const std::string& sql) {
    const std::string command =
        "sqlite3 -readonly '" + databasePath().string() + "' \"" + sql + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (!pipe) return {};
    std::string out;
    std::array<char, 4096> buffer{};
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Reads one integer per line. std::stoi throws if a line is not a number.
std::vector<int> numbers(const std::string& lines) {
    std::vector<int> list;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) list.push_back(std::stoi(line));
    return list;
}

class StatisticsEndToEnd : public ::testing::Test {
  protected:
    StatisticsEndToEnd() { test::statisticsApplication(); }

    WVStatisticsController& screen() {
        return static_cast<WVStatisticsController&>(app.screen().statisticsController());
    }
    // Processing events after the click lets queued handlers run before the test asserts.
    void click(QWidget* widget, QPoint at) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    }
    void click(View* view) {
        click(view, QPoint(int(view->frame().width() / 2), int(view->frame().height() / 2)));
    }
    // Segments are taken as equal widths, and the click lands in the middle of the chosen one. For
    // example, with a 300-wide control of 3 segments, segment 2 is clicked at x = 250.
    void tapSegment(WVSwitcher* switcher, int segment) {
        SegmentedControl* control = switcher->segmentedControl;
        const double w = control->frame().width() / control->segmentCount();
        click(control, QPoint(int(w * segment + w / 2), int(control->frame().height() / 2)));
    }
    std::vector<std::string> titles(WVSwitcher* switcher) {
        std::vector<std::string> list;
        for (int i = 0; i < switcher->segmentedControl->segmentCount(); ++i)
            list.push_back(switcher->segmentedControl->labelForSegment(i));
        return list;
    }
    void openStatistics() { test::openStatistics(app); }

    // Compares every figure for one language and layout with the tool's answer from the same
    // filter. A null layout counts as layout 0, as the screen shows it.
    void checkChart(int lang, int layout) {
        const std::string where = " FROM sessions WHERE langId=" + std::to_string(lang) +
                                  " AND COALESCE(layoutIdx,0)=" + std::to_string(layout);
        const int count = std::stoi(sqlite("SELECT COUNT(*)" + where));
        const int fastest = std::stoi(sqlite("SELECT MAX(speed)" + where));
        const int typos = std::stoi(sqlite("SELECT MAX(mistakes)" + where));
        auto& frame = static_cast<WVStatisticsView&>(*screen().statisticsView);
        // Rounds the fastest speed down to a multiple of 50 and adds 50. Both 359 and 350 give a
        // top of 400 and a middle of 200.
        const int top = fastest - fastest % 50 + 50;
        EXPECT_EQ(frame.maxSpeedTitleValue, top) << lang << "/" << layout;
        EXPECT_EQ(frame.midSpeedTitleValue, top / 2);
        ASSERT_EQ(int(screen().diagrammView->lessons->size()), count);
        EXPECT_EQ(screen().diagrammView->maxTyposCount, typos);

        const auto rows = screen().lessonGeneralViewController->rows();
        ASSERT_EQ(rows.size(), 10u);
        // The order of the ten tray rows: seven difficulty levels, then numbers, capitals and
        // punctuation.
        const std::string groups[] = {
            "diffLvl=0", "diffLvl=1", "diffLvl=2",    "diffLvl=3",     "diffLvl=4",
            "diffLvl=5", "diffLvl=6", "hasNumbers=1", "hasCapitals=1", "hasPunctuation=1"};
        // The row of the language's current difficulty shows the learning text instead of its best
        // speed.
        const int learning = int(app.hub().langRoot().getLang(Language(lang)).difficulty());
        for (int idx = 0; idx < 10; ++idx) {
            // Only clean lines count. A group with none reads as 0.
            const std::string best = sqlite("SELECT COALESCE(MAX(speed),0)" + where +
                                            " AND mistakes=0 AND " + groups[idx]);
            const std::string shown = rows[size_t(idx)]->score->stringValue();
            EXPECT_EQ(shown, idx == learning ? Local::shared().localize("statsLearning") : best)
                << lang << "/" << layout << " group " << idx;
        }

        // The pointer on the newest record's bar, at the right edge: the pop-over shows it.
        WVDiagrammView* diagram = screen().diagrammView;
        // Geometry is given from the bottom, as the diagram's frame uses it, and is flipped to
        // Qt's top-down coordinates below.
        const double x = diagram->frame().width() - 5;
        const double y = 32;
        // From over the tab just tapped, as a hand would come.
        QTest::mouseMove(screen().layoutSwitcher->segmentedControl, QPoint(5, 5));
        QTest::mouseMove(diagram, QPoint(int(x), int(diagram->frame().height() - y)));
        QCoreApplication::processEvents();
        // The newest record has the highest id. Its three values joined by spaces, plus the "%"
        // the accuracy label carries, must match the panel's labels.
        const std::string newest = sqlite("SELECT speed || ' ' || mistakes || ' ' || accuracy" +
                                          where + " ORDER BY id DESC LIMIT 1");
        auto& details = *screen().lessonDetailsViewController();
        ASSERT_TRUE(diagram->isPopoverShown) << lang << "/" << layout;
        // The panel sits in the window's content view, not inside the statistics view.
        EXPECT_EQ(details.view()->superview(), app.window().contentView());
        EXPECT_EQ(details.speedLabel->stringValue() + " " + details.typosLabel->stringValue() +
                      " " + details.accuracyLabel->stringValue(),
                  newest + "%");
    }

    // The screen's scenes are registered before the application makes its controller.
    struct Registered {
        Registered() { test::statisticsApplication(); }
    } registered;
    StoredHistory history;
    test::RunningApplication app;
};

TEST_F(StatisticsEndToEnd, EveryTabHoverScrollAndBothWaysToClose) {
    openStatistics();
    // Opening the screen must have sent at least one analytics event, and the last one describes
    // this opening.
    ASSERT_EQ(app.sdk->list().size() > 0, true);
    const auto& event = app.sdk->list().back();
    EXPECT_EQ(event.kind, RecordingAnalyticsEvents::Kind::ContentView);
    EXPECT_EQ(event.name, "Statistics");
    EXPECT_EQ(event.attributes, (EventAttributes{{"lang", "en"}}));

    // The generator stores only ids 0, 2 and 3, so any other set means the store or the query
    // changed.
    const std::vector<int> languages =
        numbers(sqlite("SELECT DISTINCT langId FROM sessions ORDER BY langId"));
    ASSERT_EQ(languages, (std::vector<int>{0, 2, 3}));
    std::vector<std::string> expected;
    for (int lang : languages)
        expected.push_back(WVStatisticsController::statsLanguageName(Language(lang)));
    EXPECT_EQ(titles(screen().languageSwitcher), expected);

    // Taps every language tab, then every layout tab that language has records for.
    for (size_t l = 0; l < languages.size(); ++l) {
        tapSegment(screen().languageSwitcher, int(l));
        const int lang = languages[l];
        const auto names = app.hub().langRoot().getLang(Language(lang)).keys().layoutNames();
        std::vector<std::string> layoutTitles;
        std::vector<int> layouts;
        // The layouts come from the tool, with null counted as 0. Id 2 yields 0 and 2, so its tabs
        // must show exactly those two names.
        for (int layout :
             numbers(sqlite("SELECT DISTINCT COALESCE(layoutIdx,0) FROM sessions WHERE langId=" +
                            std::to_string(lang) + " ORDER BY 1"))) {
            layoutTitles.push_back(names[size_t(layout)]);
            layouts.push_back(layout);
        }
        ASSERT_EQ(titles(screen().layoutSwitcher), layoutTitles) << lang;
        for (size_t k = 0; k < layouts.size(); ++k) {
            tapSegment(screen().layoutSwitcher, int(k));
            EXPECT_EQ(screen().layoutSwitcher->segmentedControl->selectedSegment(), int(k));
            checkChart(lang, layouts[k]);
        }
    }

    // Wheel and drag, as the platform delivers them: sideways towards the older records, a
    // notch by the desktop's lines per notch, a column each.
    WVDiagrammView* diagram = screen().diagrammView;
    ScrollView* scroll = screen().scrollView;
    // After opening, the chart is scrolled to the newest records at its right end, so there is
    // room to scroll back.
    const double end = scroll->documentVisibleRect().x();
    ASSERT_GT(end, 100);
    const QPointF inside(end + scroll->frame().width() / 2, diagram->frame().height() / 2);
    // An angle delta of 120 is one wheel notch. The diagram turns it into a sideways scroll
    // towards older records.
    QWheelEvent wheel(inside, diagram->mapToGlobal(inside), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(diagram, &wheel);
    // 11 points per scrolled line. With the common setting of 3 lines per notch, one notch moves
    // 33 points.
    const double notch = 11.0 * QApplication::wheelScrollLines();
    EXPECT_EQ(scroll->documentVisibleRect().x(), end - notch);
    QPoint from(int(end + 200), int(diagram->frame().height() / 2));
    // Dragging 40 points to the right moves the visible rect 40 points left, further into the
    // past.
    QTest::mousePress(diagram, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(diagram, from + QPoint(40, 0));
    QTest::mouseRelease(diagram, Qt::LeftButton, Qt::NoModifier, from + QPoint(40, 0));
    EXPECT_EQ(scroll->documentVisibleRect().x(), end - notch - 40);

    // Closed by its button; opened again and closed by Escape; typing works again.
    click(screen().closeButton);
    // Lets the slide-out animation finish before checking that the view is removed.
    app.loop.advance(0.6);
    EXPECT_FALSE(app.screen().isStatsOpened);
    EXPECT_EQ(screen().view()->superview(), nullptr);
    openStatistics();
    app.key(test::kScanEscape);
    app.loop.advance(0.6);
    EXPECT_FALSE(app.screen().isStatsOpened);
    // Escape must leave no presented controller behind, and no hover panel or details view on
    // screen.
    EXPECT_TRUE(app.screen().presentedViewControllers().empty());
    EXPECT_FALSE(diagram->isPopoverShown ||
                 screen().lessonDetailsViewController()->view()->superview());
    // One expected key must reach the typing line, moving the cursor to 1.
    app.typeExpected();
    EXPECT_EQ(app.hub().textLine().cursorPos(), 1);
}

// Two copies of the program on one profile: the screen opened again shows a bar for each line
// the other copy stored since it was last open.
TEST(StatisticsOfTwoCopies, TheScreenOpenedAgainShowsTheLinesAnotherCopyStored) {
    struct Registered {
        Registered() { test::statisticsApplication(); }
    } registered;
    test::RunningApplication app;
    auto& screen = static_cast<WVStatisticsController&>(app.screen().statisticsController());
    const auto open = [&] { test::openStatistics(app); };
    const auto close = [&] { test::closeStatistics(app); };
    const int layout = app.language().keys().currentLayoutIndex();
    const auto english = [&](int i) { return englishRow(i, layout); };

    // Stored through the application's own store before the first opening.
    app.hub().stats().addLesson(english(1), false);
    open();
    ASSERT_EQ(screen.diagrammView->lessons->size(), 1u);
    close();
    {
        // A second store on the same file stands in for the other copy. Its scope ends before the
        // reopening, so its connection is closed by then.
        LessonStats other(databasePath(), 4);
        for (int i = 2; i <= 4; ++i) ASSERT_TRUE(other.addLesson(english(i), false));
    }
    open();
    // The reopened screen must show all four records, not just the one it read before.
    EXPECT_EQ(int(screen.diagrammView->lessons->size()),
              std::stoi(sqlite("SELECT COUNT(*) FROM sessions")));
    EXPECT_EQ(screen.diagrammView->lessons->size(), 4u);
    close();
}

// Whether the screen read the records at an earlier opening, before another program took the
// file.
struct HeldFileOpening {
    const char* name;
    bool readBefore;
};

void PrintTo(const HeldFileOpening& c, std::ostream* os) { *os << c.name; }

class StatisticsHeldByAnotherProgram : public ::testing::TestWithParam<HeldFileOpening> {};

// A database browser holds the file with unsaved changes (an exclusive lock: not even a read
// goes through) while the learner opens the screen. The opening may wait for the file once,
// not once more for every row of tabs and the chart that show the records: the window stays
// frozen for as long as it waits. Nor does a tab chosen meanwhile wait more than once. The
// screen shows what was read before (nothing in a run that read nothing); opened again once
// the file is free, it shows every record.
TEST_P(StatisticsHeldByAnotherProgram, OpeningTheScreenWaitsForTheFileAtMostOnce) {
    const HeldFileOpening& c = GetParam();
    struct Registered {
        Registered() { test::statisticsApplication(); }
    } registered;
    test::RunningApplication app;
    auto& screen = static_cast<WVStatisticsController&>(app.screen().statisticsController());
    const int layout = app.language().keys().currentLayoutIndex();
    const auto english = [&](int i) { return englishRow(i, layout); };
    const auto storeElsewhere = [&](int from, int to) {
        LessonStats other(databasePath(), 4);
        for (int i = from; i <= to; ++i) ASSERT_TRUE(other.addLesson(english(i), false));
    };
    // Counts the records the chart holds right now.
    const auto shown = [&] { return screen.diagrammView->lessons->size(); };
    storeElsewhere(1, 3);
    if (c.readBefore) {
        test::openStatistics(app);
        ASSERT_EQ(shown(), 3u);
        test::closeStatistics(app);
    }
    // Records 4 and 5 are stored after any earlier reading, so an opening that cannot read must
    // not show them.
    storeElsewhere(4, 5);

    constexpr int kWaitMs = 500;
    // Each read the application tries while the file is locked waits up to this long before
    // failing.
    ASSERT_TRUE(app.hub().stats().db().connection().executeUpdate("PRAGMA busy_timeout = " +
                                                                  std::to_string(kWaitMs)));
    sqlite::Database browser(databasePath());
    ASSERT_TRUE(browser.open());
    // The second connection holds the file in an exclusive transaction until the ROLLBACK below.
    ASSERT_TRUE(browser.executeUpdate("BEGIN EXCLUSIVE"));
    const auto msTaken = [](const auto& action) {
        const auto before = std::chrono::steady_clock::now();
        action();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - before)
            .count();
    };

    const auto opening = msTaken([&] { test::openStatistics(app); });
    ASSERT_TRUE(app.screen().isStatsOpened);
    // Under twice the wait, the opening can have waited for the file at most once.
    EXPECT_LT(opening, 2 * kWaitMs)
        << "ms the opening held the window, each wait being " << kWaitMs << " ms";
    // Only what was read before the lock shows: 3 records after an earlier opening, none
    // otherwise.
    EXPECT_EQ(shown(), c.readBefore ? 3u : 0u);
    SegmentedControl* languages = screen.languageSwitcher->segmentedControl;
    // Only English has records, so there is a single language tab. Tapping it reloads the same
    // language.
    ASSERT_EQ(languages->segmentCount(), 1);
    const auto tap = msTaken([&] {
        QTest::mouseClick(
            languages, Qt::LeftButton, Qt::NoModifier,
            QPoint(int(languages->frame().width() / 2), int(languages->frame().height() / 2)));
        QCoreApplication::processEvents();
    });
    EXPECT_LT(tap, 2 * kWaitMs) << "ms the language tab held the window";
    test::closeStatistics(app);

    // Once the file is free, the next opening reads all five records.
    ASSERT_TRUE(browser.executeUpdate("ROLLBACK"));
    test::openStatistics(app);
    EXPECT_EQ(shown(), 5u);
    EXPECT_EQ(int(shown()), std::stoi(sqlite("SELECT COUNT(*) FROM sessions")));
    test::closeStatistics(app);
}

// The parameter's name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(Opening, StatisticsHeldByAnotherProgram,
                         ::testing::Values(HeldFileOpening{"RecordsUnreadInThisRun", false},
                                           HeldFileOpening{"RecordsReadAtAnEarlierOpening", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The statistics button clicked again just after Escape or the close button, while the screen
// still slides out: the screen comes back in front and takes the keys; closed again, the
// typing screen has them.
TEST(StatisticsReopened, WhileItSlidesOutItComesBackInFront) {
    struct Registered {
        Registered() { test::statisticsApplication(); }
    } registered;
    test::RunningApplication app;
    auto& statistics = static_cast<WVStatisticsController&>(app.screen().statisticsController());
    View* button = app.screen().statisticsButton;
    const auto clickStatisticsButton = [&] {
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                          QPoint(int(button->frame().width() / 2),
                                 int(button->frame().height() / 2)));
        QCoreApplication::processEvents();
    };
    int typed = 0;
    // Four runs: closing by Escape or by the button, each followed by a click after 0.05 s or 0.2
    // s.
    for (const bool byEscape : {true, false}) {
        for (const double delay : {0.05, 0.2}) {
            SCOPED_TRACE(std::string(byEscape ? "Escape" : "close button") + " then " +
                         std::to_string(delay) + " s");
            test::openStatistics(app);
            if (byEscape) {
                app.key(test::kScanEscape);
            } else {
                View* close = statistics.closeButton;
                QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier,
                                  QPoint(int(close->frame().width() / 2),
                                         int(close->frame().height() / 2)));
                QCoreApplication::processEvents();
            }
            app.loop.advance(delay);
            clickStatisticsButton();
            // Gives any slide in or out a full second to finish.
            app.loop.advance(1.0);
            View* view = statistics.view();
            EXPECT_EQ(view->superview(), app.screen().view());
            // The model frame and the frame on screen must both rest at the left edge.
            EXPECT_EQ(view->frame().x(), 0);
            EXPECT_EQ(view->presentationFrame().x(), 0);
            EXPECT_TRUE(app.screen().isStatsOpened);
            EXPECT_EQ(app.screen().presentedViewControllers().size(), 1u);

            test::closeStatistics(app);
            EXPECT_EQ(view->superview(), nullptr);
            ASSERT_TRUE(app.typeExpected());
            // Each run types one more key, so the cursor ends one further along than in the run
            // before.
            EXPECT_EQ(app.hub().textLine().cursorPos(), ++typed) << "the key reached the line";
        }
    }
}

// The next key pulses on the typing screen; the statistics screen in front hides the whole
// keyboard, and nothing wakes for the pulse until the screen slides away again.
TEST(StatisticsInFront, TheCoveredKeyboardGetsNoFramesUntilTheScreenIsClosed) {
    struct Registered {
        Registered() { test::statisticsApplication(); }
    } registered;
    test::RunningApplication app;
    WVKeyboardView& keyboard = *app.screen().keyboard;
    // Lets the highlight on the next key start its pulse.
    app.loop.advance(1.0);
    QCoreApplication::processEvents();
    WVKeyboardButton* pulsing = keyboard.highlightedKey;
    ASSERT_NE(pulsing, nullptr);
    ASSERT_TRUE(pulsing->animationLayer->hasRunningAnimations());
    for (const auto& [code, key] : keyboard.keysMap)
        EXPECT_FALSE(key->isCoveredByOpaqueView()) << "key " << code;
    // Counts the frames the animation driver produced while the loop advances in 0.1 s steps.
    const auto framesOver = [&](double seconds) {
        const std::uint64_t before = AnimationDriver::shared().frames();
        for (int step = 0; step < int(seconds * 10); ++step) {
            app.loop.advance(0.1);
            QCoreApplication::processEvents();
        }
        return AnimationDriver::shared().frames() - before;
    };
    EXPECT_GT(framesOver(2.0), 10u) << "the pulse on the typing screen";

    test::openStatistics(app);
    for (const auto& [code, key] : keyboard.keysMap)
        EXPECT_TRUE(key->isCoveredByOpaqueView()) << "key " << code;
    // These first frames are not counted, so the opening slide has ended before the count that
    // must be zero.
    framesOver(0.5);
    EXPECT_EQ(framesOver(5.0), 0u);
    // The pulse is still registered. Only its frames stop while the keyboard is covered.
    EXPECT_TRUE(pulsing->animationLayer->hasRunningAnimations()) << "it still pulses";

    test::closeStatistics(app);
    QCoreApplication::processEvents();
    EXPECT_GT(framesOver(2.0), 10u) << "the pulse again";
}

}  // namespace
}  // namespace wv::screens
