// The application left alone on an X server of the run's own (the offscreen platform where
// Xvfb cannot be started; the label says which), with the program's choices of Qt's back ends,
// on the real clock and the Qt event loop, for WV_IDLE_SECONDS (30 by default) after its first
// painted window, on a line drawn from a fixed seed: the processor time it takes (target: under
// 0.3 % of one core), how often its main thread wakes up, how often every other thread wakes up
// (counters "wakeups_per_s <thread name>", threads of one name summed, the one reading the X
// server's answers among them), the animation frames and paint events, its resident memory, and
// the processor time the X server took meanwhile for the pictures sent to it. Once with the pulsing
// next key, once with key hints off, when nothing on the screen moves (target: no frame, no paint).
// The reporting SDK runs as in the program, with no endpoint named. Last, the floor under the
// pulse's figure: a bare Qt window beside the application's (its animations stopped) in which
// one square of a key's size is filled anew at the frame rate the pulse ran at, through the
// same repaint and the same X server; what a frame of Qt costs on the machine, whatever it draws.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/Analytics.h"
#include "app/WovanuApplication.h"
#include "app/sdk/ReportingSdk.h"
#include "bench/ScratchFolder.h"
#include "engine/Model.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OwnRuntimeFolder.h"
#include "platform/foundation/Random.h"
#include "platform/ui/AnimationDriver.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/QtBackends.h"
#include "platform/ui/tests/OwnXServer.h"

namespace wv {
namespace {

class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) ++paints;
        return false;
    }
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long mainThreadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The context switches of every thread of the process but the calling one, summed by thread
// name. A thread that sleeps until something wakes it is switched out once per wake-up.
std::map<std::string, long> otherThreadSwitches() {
    std::map<std::string, long> switches;
    const std::string self = std::to_string(gettid());
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return switches;
    while (dirent* entry = readdir(tasks)) {
        const std::string id = entry->d_name;
        if (id == "." || id == ".." || id == self) continue;
        const std::string folder = "/proc/self/task/" + id;
        std::string name;
        std::getline(std::ifstream(folder + "/comm"), name);
        std::ifstream status(folder + "/status");
        long count = 0;
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                count += std::stol(line.substr(line.find(':') + 1));
        switches[name] += count;
    }
    closedir(tasks);
    return switches;
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double idleSeconds() {
    const char* value = getenv("WV_IDLE_SECONDS");
    return value ? std::atof(value) : 30.0;
}

// Lets the event loop run for `seconds` of real time; returns the times the main thread was
// switched out meanwhile for the application's sake. The loop's own exit timer ends one sleep
// of the thread, which is the benchmark's, not the application's: the switch that began that
// sleep is not counted (a loop that never slept has none to leave out).
long runEventLoop(double seconds) {
    const long before = mainThreadSwitches();
    long atExit = before;
    QTimer::singleShot(int(seconds * 1000), [&atExit] {
        atExit = mainThreadSwitches();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    return std::max(0L, atExit - before - 1);
}

// The application with a fresh profile; made by the first run, ended by main while the
// QApplication still exists.
struct Running {
    Running() {
        bench::useAsProfile(profile.path());
        // The first line is drawn at random, and with it the key that pulses: a key under the
        // hands repaints them with it (eight times the paint events of a key alone), which
        // moved the figure by a third from one run to the next. Every run measures the same
        // line, drawn from a fixed seed (WV_IDLE_SEED); the label names it. The default gives
        // a line of the first English lesson whose first key lies under the hands, the
        // dearer case.
        const char* seed = getenv("WV_IDLE_SEED");
        RandomSource::setShared(
            std::make_shared<SeededRandom>(seed ? std::strtoull(seed, nullptr, 10) : 5));
        application.launch();
        RandomSource::setShared(nullptr);
    }
    // Goes last: the application writes into it until it ends.
    bench::ScratchFolder profile{"wv-app-idle"};
    LogCapture quiet;
    WovanuApplication application;
};
std::unique_ptr<Running> running;
// Made by main before Qt, which connects to it; null on the offscreen platform.
std::unique_ptr<test::OwnXServer> xServer;

// The animation frames per second of the last run with the pulse; the floor runs at that rate.
double pulseFrameRate = 0;

void sitIdle(benchmark::State& state, bool keyHints) {
    if (!running) running = std::make_unique<Running>();
    model().config().setKeyHintsOn(keyHints);
    // The first paint and what the start left to settle: two seconds after the first paint the
    // program lets go of the pages of its own code that only the start ran, and what it runs
    // afterwards is mapped again as it first runs. That happened inside the measured time,
    // once, and was counted as rest (about 8 ms of processor time, 0.04 % of a 20 s run).
    runEventLoop(3.5);

    PaintCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    const double seconds = idleSeconds();
    state.SetLabel("line \"" + model().textLine().text().substr(0, 12) + "...\", " +
                   (xServer ? "on Xvfb" : "on the offscreen platform"));
    for (auto _ : state) {
        const double serverCpu = xServer ? xServer->cpuSeconds() : 0;
        const std::uint64_t frames = AnimationDriver::shared().frames();
        const std::map<std::string, long> others = otherThreadSwitches();
        // The processor time is read around the event loop alone: reading every thread's
        // files here costs the benchmark about half a millisecond each time.
        const double cpu = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        const long switches = runEventLoop(seconds);
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        const double cpuUsed = cpuSeconds() - cpu;
        // A thread that started meanwhile counts from nothing; every thread is listed, those
        // that slept throughout with 0.
        for (const auto& [name, count] : otherThreadSwitches()) {
            const auto before = others.find(name);
            const long woke = count - (before == others.end() ? 0 : before->second);
            state.counters["wakeups_per_s " + name] = double(std::max(0L, woke)) / elapsed;
        }
        state.counters["cpu_percent"] = 100.0 * cpuUsed / elapsed;
        if (xServer)
            state.counters["x_server_cpu_percent"] =
                100.0 * (xServer->cpuSeconds() - serverCpu) / elapsed;
        state.counters["wakeups_per_s"] = double(switches) / elapsed;
        state.counters["frames_per_s"] =
            double(AnimationDriver::shared().frames() - frames) / elapsed;
        state.counters["paints_per_s"] = counter.paints / elapsed;
        state.counters["rss_MB"] = residentMegabytes();
        if (keyHints) pulseFrameRate = state.counters["frames_per_s"];
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}

void BM_IdleWithPulsingNextKey(benchmark::State& state) { sitIdle(state, true); }
BENCHMARK(BM_IdleWithPulsingNextKey)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleWithNothingMoving(benchmark::State& state) { sitIdle(state, false); }
BENCHMARK(BM_IdleWithNothingMoving)->Iterations(1)->Unit(benchmark::kSecond);

// A square of a key's size in a window of the application's size, filled opaquely in one of
// two colours at each repaint.
class FloorSquare : public QWidget {
  public:
    using QWidget::QWidget;
    bool lit = false;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), lit ? QColor(0, 122, 255) : QColor(236, 236, 236));
    }
};

void BM_FloorOfQtFramesAtThePulsesRate(benchmark::State& state) {
    if (!running) running = std::make_unique<Running>();
    model().config().setKeyHintsOn(false);
    const double rate = pulseFrameRate > 0 ? pulseFrameRate : 8.0;
    QWidget window;
    window.resize(1100, 620);
    auto* square = new FloorSquare(&window);
    square->setGeometry(300, 400, 44, 44);
    square->setAttribute(Qt::WA_OpaquePaintEvent);
    window.show();
    runEventLoop(1.5);
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    int drawn = 0;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        square->lit = !square->lit;
        square->repaint();
        ++drawn;
    });
    frames.start(int(1000 / rate));
    const double seconds = idleSeconds();
    state.SetLabel(std::string(xServer ? "on Xvfb" : "on the offscreen platform"));
    for (auto _ : state) {
        const double cpu = cpuSeconds();
        const int before = drawn;
        QElapsedTimer clock;
        clock.start();
        runEventLoop(seconds);
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        state.counters["cpu_percent"] = 100.0 * (cpuSeconds() - cpu) / elapsed;
        state.counters["frames_per_s"] = (drawn - before) / elapsed;
    }
    frames.stop();
}
BENCHMARK(BM_FloorOfQtFramesAtThePulsesRate)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

void endRunning() {
    running.reset();
    xServer.reset();
}

}  // namespace wv

int main(int argc, char** argv) {
    wv::useProgramQtBackends();
    wv::xServer = wv::test::displayForQt();
    // The application's sounds and Qt would otherwise each leave a runtime folder in /tmp.
    auto runtime = std::make_unique<wv::bench::ScratchFolder>("wv-app-idle-runtime");
    wv::useOwnRuntimeFolderOutsideASession(runtime->path());
    QApplication qtApplication(argc, argv);
    wv::MainLoop::install();
    wv::Analytics::setSdk(std::make_shared<wv::ReportingSdk>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wv::endRunning();
    runtime.reset();
    // As the program leaves: the SDK's threads outlive main, so no static destructors.
    std::fflush(nullptr);
    _exit(0);
}
