// The statistics screen of the running application on the offscreen platform, over 100,000
// records of one language and layout (and 20,000 of another language): the statistics button
// to the first painted frame with the data (target under 120 ms), a tab tap to its repaint
// (under 60 ms), a hover move to the repainted columns and pop-over (under 3 ms median, 8 ms
// at the 99th percentile) and a wheel step (under 4 ms). Animations run on a manual clock, so
// the times are the work, not the animations' own durations.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <memory>

#include "app/WVMainViewController.h"
#include "app/WVWindowController.h"
#include "app/WovanuApplication.h"
#include "bench/ScratchFolder.h"
#include "engine/LessonStats.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/plist/UserDefaults.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Window.h"
#include "screens/statistics/StatisticsScreen.h"
#include "screens/statistics/WVDiagrammView.h"
#include "screens/statistics/WVStatisticsController.h"
#include "screens/statistics/WVSwitcher.h"
#include "storage/FS.h"

namespace wv {
namespace {

using screens::WVStatisticsController;
using screens::WVSwitcher;

// Writes 120,000 lessons in one transaction, so SQLite commits once rather than once per insert.
// The first 100,000 have langId 0 and the last 20,000 langId 2, which gives the language switcher
// two tabs of unequal size.
void storeHistory() {
    LessonStats stats(FS::appSupportURL() / "statistics.db", 4);
    stats.db().connection().executeUpdate("BEGIN");
    for (int i = 0; i < 120'000; ++i) {
        const bool english = i < 100'000;
        // (i * 13) % 7 runs over 0 to 6, and values below 3 mean no typos. i = 1 gives 13 % 7 = 6
        // typos and accuracy 94, while i = 5 gives 65 % 7 = 2, so 0 typos and accuracy 100.
        const int typos = (i * 13) % 7 < 3 ? 0 : (i * 13) % 7;
        // Speed is 60 + (i * 37) % 300, so it lies between 60 and 359.
        stats.addLesson({{"timestamp", std::string("2026-01-01 10:00:00")},
                         {"time", 30.0},
                         {"speed", int64_t(60 + (i * 37) % 300)},
                         {"mistakes", int64_t(typos)},
                         {"mistakesChars", std::string()},
                         {"langId", int64_t(english ? 0 : 2)},
                         {"diffLvl", int64_t((i * 11) % 7)},
                         {"diffAuto", int64_t(1)},
                         {"accuracy", int64_t(100 - typos)},
                         {"hasDelete", int64_t(0)},
                         {"hasNumbers", int64_t(i % 6 == 0)},
                         {"hasCapitals", int64_t(i % 5 == 0)},
                         {"hasPunctuation", int64_t(i % 9 == 0)},
                         {"layoutIdx", int64_t(0)}},
                        false);
    }
    stats.db().connection().executeUpdate("COMMIT");
}

// Members are built in declaration order, so the scratch folder, log capture and manual loop exist
// before the application is constructed. Destruction runs in reverse, so the application goes
// first.
struct Running {
    Running() {
        // XDG_DATA_HOME is set in the body, before storeHistory builds its path and before launch.
        setenv("XDG_DATA_HOME", profile.path().c_str(), 1);
        storeHistory();
        screens::StatisticsScreen::registerAll();
        // No first-launch help: it would run modally.
        UserDefaults::standard().setObject("helpOnFirstLaunchShown", plist::Value(true));
        application.launch();
        Window& window = *application.windowController().window();
        // menuBar is whatever the window frame holds beyond the main view. With a frame 660 tall
        // and a view 620 tall it is 40, and the content becomes 1100 × 660.
        const double menuBar =
            window.frame().height() - application.mainViewController().view()->frame().height();
        window.setContentSize(Size{1100, 620 + menuBar});
        // processEvents lets the resize take effect, and the one-second advance of the manual
        // clock lets launch animations run out.
        QCoreApplication::processEvents();
        loop.advance(1.0);
    }
    WVMainViewController& typing() { return application.mainViewController(); }
    // The benchmarks reach languageSwitcher, diagrammView and scrollView through this concrete
    // type.
    WVStatisticsController& screen() {
        return static_cast<WVStatisticsController&>(typing().statisticsController());
    }
    void open() {
        typing().showStatistics();
        // The benchmark's timed part ends here, so it measures the first frame with data rather
        // than the whole transition.
        loop.advance(0.3);  // into the second phase: the screen is coming into view
        QCoreApplication::processEvents();
    }
    void openFully() {
        open();
        // Together with open this is 0.8 s, so the transition is over before taps, hovers or wheel
        // steps are timed.
        loop.advance(0.5);
        QCoreApplication::processEvents();
    }
    void close() {
        screen().closePressed();
        // 0.6 s lets the screen leave fully, so the next open starts from the typing view.
        loop.advance(0.6);
        QCoreApplication::processEvents();
    }

    // Goes last: the application writes into it until it ends.
    bench::ScratchFolder profile{"wv-stats-bench"};
    LogCapture quiet;
    ManualRunLoop loop;
    WovanuApplication application;
};

// Built by whichever benchmark runs first and shared by all four, so the history is written and
// the application launched only once per process.
std::unique_ptr<Running> running;
Running& app() {
    if (!running) running = std::make_unique<Running>();
    return *running;
}

void BM_StatisticsButtonToFirstPaintedFrame(benchmark::State& state) {
    Running& r = app();
    for (auto _ : state) {
        r.open();
        // Only `open` is timed: closing runs with the timer paused.
        state.PauseTiming();
        r.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StatisticsButtonToFirstPaintedFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void tap(WVSwitcher* switcher, int segment) {
    SegmentedControl* control = switcher->segmentedControl;
    // Taps the centre of a segment. With a control 200 wide and two segments, w = 100 and segment
    // 1 is hit at x = 150.
    const double w = control->frame().width() / control->segmentCount();
    const QPointF at(w * segment + w / 2, control->frame().height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, control->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, control->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control, &release);
    // Press and release go straight to the control, and processEvents then runs the repaint inside
    // the timed loop.
    QCoreApplication::processEvents();
}

void BM_TabTapToRepaint(benchmark::State& state) {
    Running& r = app();
    r.openFully();
    int segment = 0;
    for (auto _ : state) {
        // segment starts at 0, so the first tap selects 1, then 0, and so on.
        segment = 1 - segment;  // the two languages in turn
        tap(r.screen().languageSwitcher, segment);
    }
    r.close();
}
BENCHMARK(BM_TabTapToRepaint)->Unit(benchmark::kMillisecond)->Iterations(20);

// Per-move times, reported as the median and the 99th percentile.
void BM_HoverMoveToRepaint(benchmark::State& state) {
    Running& r = app();
    r.openFully();
    screens::WVDiagrammView* diagram = r.screen().diagrammView;
    const double right = diagram->frame().width();
    std::vector<double> times;
    int step = 0;
    for (auto _ : state) {
        // Moves step 11 px leftwards from 5 px inside the right edge over 60 positions, then wrap.
        // Step 2 lands at right − 27. The pointer stays 32 px above the bottom.
        const QPointF at(right - 5 - 11 * (step++ % 60), diagram->frame().height() - 32);
        // Each move is also timed by hand, so the percentiles can be computed after the loop.
        const auto start = std::chrono::steady_clock::now();
        QMouseEvent move(QEvent::MouseMove, at, diagram->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(diagram, &move);
        QCoreApplication::processEvents();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    // With 600 moves the median is times[300] and the 99th percentile times[594].
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    r.close();
}
BENCHMARK(BM_HoverMoveToRepaint)->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_WheelStep(benchmark::State& state) {
    Running& r = app();
    r.openFully();
    screens::WVDiagrammView* diagram = r.screen().diagrammView;
    int step = 0;
    for (auto _ : state) {
        // The x is read afresh each step, since scrolling moves the visible rect, and stays 300 px
        // inside it.
        const double x = r.screen().scrollView->documentVisibleRect().x() + 300;
        const QPointF at(x, diagram->frame().height() / 2);
        // Twenty steps of +120 then twenty of −120, so the position swings back and forth instead
        // of drifting to one end.
        QWheelEvent wheel(at, diagram->mapToGlobal(at), QPoint(),
                          QPoint(0, (step++ % 40 < 20) ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(diagram, &wheel);
        QCoreApplication::processEvents();
    }
    r.close();
}
BENCHMARK(BM_WheelStep)->Unit(benchmark::kMillisecond)->Iterations(1000);

}  // namespace

// Called from main after benchmark::Shutdown, while qtApplication still exists, so the application
// and its widgets are torn down before QApplication.
void endRunning() { running.reset(); }

}  // namespace wv

int main(int argc, char** argv) {
    // The platform is chosen when QApplication is constructed, so the variable must be set before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qtApplication(argc, argv);
    // benchmark::Initialize runs after QApplication, which may already have taken its own
    // arguments out of argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wv::endRunning();
    return 0;
}
