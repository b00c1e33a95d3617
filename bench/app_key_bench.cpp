// One key press through the whole application at 1650 x 930, on an X server of the run's own
// (the offscreen platform where Xvfb cannot be started; the label says which) with the
// program's choices of Qt's back ends: from the Qt key event (with its native scan code)
// through the key monitor, the line and the indicators, to the repainted window handed to the
// server (target: under 0.8 ms median, and no key press that repaints the whole on-screen
// keyboard: the counters give the paint events and painted pixels of the keyboard's keys per
// key press, and the pixels of the window each press sends to the server).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPaintEvent>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/WVKeyboardView.h"
#include "app/WVMainViewController.h"
#include "app/WVWindowController.h"
#include "app/WovanuApplication.h"
#include "bench/ScratchFolder.h"
#include "engine/Model.h"
#include "languages/LangData.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OwnRuntimeFolder.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Text.h"
#include "platform/keys/ScanCodeMap.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/QtBackends.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/tests/OwnXServer.h"

namespace wv {
namespace {

constexpr int kScanReturn = 36, kScanLeftShift = 50;

int scanCodeFor(int macCode) {
    for (int scan = 8; scan < 256; ++scan)
        if (ScanCodeMap::macKeyCode(scan) == macCode) return scan;
    return -1;
}

void send(QWidget* target, QEvent::Type type, int scan, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(type, Qt::Key_unknown, modifiers, quint32(scan), 0, 0);
    QCoreApplication::sendEvent(target, &event);
}

// The application with a fresh profile in a 1650 x 930 window.
struct Running {
    Running() {
        bench::useAsProfile(profile.path());
        // The lines are drawn at random, and with them the keys pressed, the fingers lit and
        // the lines ended per run: a fixed seed (WV_KEY_SEED) makes runs of two builds, and
        // their instruction counts, type the same keys.
        const char* seed = getenv("WV_KEY_SEED");
        RandomSource::setShared(
            std::make_shared<SeededRandom>(seed ? std::strtoull(seed, nullptr, 10) : 1));
        application.launch();
        Window& window = *application.windowController().window();
        const double menuBar =
            window.frame().height() - application.mainViewController().view()->frame().height();
        window.setContentSize(Size{1650, 930 + menuBar});
        // The keyboard takes its new place once the resize has rested, through the main queue:
        // until then a stretched picture of it stands in, which no learner types on.
        QTimer::singleShot(1000, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        // A first launch opens the help beside the typing screen; the learner closes it and
        // types into the typing screen's window.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != window.widget() && top->isVisible()) top->close();
        window.widget()->activateWindow();
        QCoreApplication::processEvents();
    }
    // Goes last: the application writes into it until it ends.
    bench::ScratchFolder profile{"wv-app-key"};
    LogCapture quiet;
    WovanuApplication application;
};

// What paint events covered during one key press: in the on-screen keyboard's coordinates, and
// in the window's. Qt hands the server what it painted, rectangle by rectangle, so the window's
// region is the picture sent for the key press. The events are only kept while the press is
// timed, and the regions worked out after.
class Paints : public QObject {
  public:
    explicit Paints(QWidget* keyboard) : keyboard_(keyboard) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~Paints() override { QCoreApplication::instance()->removeEventFilter(this); }

    QRegion keyboard() const {
        QRegion sum;
        for (const auto& [widget, region] : events_)
            if (inKeyboard(widget))
                sum += region.translated(widget->mapTo(keyboard_, QPoint(0, 0)));
        return sum;
    }
    int keyboardEvents() const {
        return int(std::count_if(events_.begin(), events_.end(),
                                 [this](const auto& event) { return inKeyboard(event.first); }));
    }
    QRegion window() const {
        QRegion sum;
        for (const auto& [widget, region] : events_)
            if (widget->window() == keyboard_->window())
                sum += region.translated(widget->mapTo(widget->window(), QPoint(0, 0)));
        return sum;
    }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType())
            events_.emplace_back(static_cast<QWidget*>(object),
                                 static_cast<QPaintEvent*>(event)->region());
        return false;
    }

  private:
    bool inKeyboard(const QWidget* widget) const {
        return widget == keyboard_ || keyboard_->isAncestorOf(widget);
    }

    QWidget* keyboard_;
    std::vector<std::pair<QWidget*, QRegion>> events_;
};

double area(const QRegion& region) {
    double sum = 0;
    for (const QRect& r : region) sum += double(r.width()) * r.height();
    return sum;
}

// The measured part on its own, so that an instruction count can be taken of it alone
// (valgrind --tool=callgrind --toggle-collect='*pressAndRepaint*').
[[gnu::noinline]] void pressAndRepaint(QWidget* target, int scan, Qt::KeyboardModifiers modifiers) {
    send(target, QEvent::KeyPress, scan, modifiers);
    QCoreApplication::processEvents();  // paints what the key changed
}

// Made by the first run; ended by main while the QApplication still exists.
std::unique_ptr<Running> running;

void BM_KeyPressToRepaintedScreen(benchmark::State& state) {
    if (!running) running = std::make_unique<Running>();
    QWidget* target = running->application.mainViewController().view();
    QWidget* keyboard = running->application.mainViewController().keyboard;
    const double keyboardArea = double(keyboard->width()) * keyboard->height();
    double largestShare = 0, largestMidLineShare = 0, keyPaints = 0, windowPixels = 0,
           presses = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WVTextLine& line = model().textLine();
        // A second Return when the first showed the tip of a new lesson.
        for (int i = 0; i < 2 && line.isComplete(); ++i) {
            send(target, QEvent::KeyPress, kScanReturn, Qt::NoModifier);
            send(target, QEvent::KeyRelease, kScanReturn, Qt::NoModifier);
            QCoreApplication::processEvents();
        }
        const LangData& language = model().langRoot().getLang(model().config().language());
        const std::string next = *line.expectedCharacter(true);
        const int code = *language.keys().keyCodeForSymbol(text::lower(next));
        const bool shift = language.keys().symbolForKeyCode(code, false, false, false) != next;
        const int scan =
            scanCodeFor(ScanCodeMap::forLayout(code, language.keys().layoutData().isIsoTable()));
        const Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
        if (shift) send(target, QEvent::KeyPress, kScanLeftShift, Qt::ShiftModifier);
        state.ResumeTiming();

        std::optional<Paints> paints(std::in_place, keyboard);
        pressAndRepaint(target, scan, modifiers);

        state.PauseTiming();
        const double share = area(paints->keyboard() & keyboard->rect()) / keyboardArea;
        largestShare = std::max(largestShare, share);
        // The key that ends a line hides the hands and shows the typo heat map on every key.
        if (!line.isComplete()) largestMidLineShare = std::max(largestMidLineShare, share);
        keyPaints += paints->keyboardEvents();
        windowPixels += area(paints->window());
        ++presses;
        paints.reset();
        send(target, QEvent::KeyRelease, scan, modifiers);
        if (shift) send(target, QEvent::KeyRelease, kScanLeftShift, Qt::NoModifier);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // The largest part of the keyboard one key press repainted (any key, and keys before the
    // end of a line), its paint events per press, and the pixels of the window a press painted
    // and so handed to the server.
    state.counters["keyboard_max_share"] = largestShare;
    state.counters["keyboard_max_share_mid_line"] = largestMidLineShare;
    state.counters["keyboard_paints"] = presses > 0 ? keyPaints / presses : 0;
    state.counters["window_px"] = presses > 0 ? windowPixels / presses : 0;
    state.SetLabel(QGuiApplication::platformName() == "xcb" ? "on Xvfb"
                                                            : "on the offscreen platform");
}
BENCHMARK(BM_KeyPressToRepaintedScreen)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

void endRunning() { running.reset(); }

// For instruction counts of two builds (callgrind runs the timed loop a number of times that
// depends on its speed): `presses` key presses in one run, "BM_KeyPressToRepaintedScreen/fixed".
void registerFixedPresses(int presses) {
    benchmark::RegisterBenchmark("BM_KeyPressToRepaintedScreen/fixed",
                                 BM_KeyPressToRepaintedScreen)
        ->Iterations(presses)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace wv

int main(int argc, char** argv) {
    wv::useProgramQtBackends();
    // Declared before the application, so that it stops only once Qt has let go of it.
    const auto xServer = wv::test::displayForQt();
    // The application's sounds and Qt would otherwise each leave a runtime folder in /tmp.
    wv::bench::ScratchFolder runtime{"wv-app-key-runtime"};
    wv::useOwnRuntimeFolderOutsideASession(runtime.path());
    QApplication qtApplication(argc, argv);
    wv::MainLoop::install();  // as the application runs it: the pulse and delayed work run too
    if (const char* presses = getenv("WV_KEY_PRESSES")) wv::registerFixedPresses(atoi(presses));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wv::endRunning();
    return 0;
}
