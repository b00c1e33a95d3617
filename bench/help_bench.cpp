// The help window offscreen with the real video back end: the wall time from opening the help
// to the first painted frame of page 1's video (target: under 250 ms), and the time from a
// decoded 880 x 496 frame handed to the player to its painted view (under 3 ms). The clip is
// made with ffmpeg in a temporary bundle folder beside the real bundle's files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench/ScratchFolder.h"
#include "engine/Model.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Player.h"
#include "platform/ui/PlayerView.h"
#include "platform/ui/QtBackends.h"
#include "platform/ui/VideoBackend.h"
#include "platform/ui/Window.h"
#include "screens/help/WVHelpController.h"
#include "storage/Local.h"

namespace wv {
namespace {

namespace fs = std::filesystem;

// A bundle of the real bundle's files and the three help videos, made once.
const fs::path& bundleWithVideos() {
    static const bench::ScratchFolder scratch("wv-help-bench");
    static const fs::path root = [] {
        const fs::path& folder = scratch.path();
        // The real videos are not linked: ffmpeg would write through the links into the
        // build's bundle.
        for (const auto& entry : fs::directory_iterator(Bundle::main().root()))
            if (entry.path().filename().string().rfind("WV video ", 0) != 0)
                fs::create_symlink(entry.path(), folder / entry.path().filename());
        for (int video = 1; video <= 3; ++video) {
            const std::string command =
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=880x496:rate=30:duration=2"
                " -c:v libx264 -pix_fmt yuv420p -movflags +faststart '" +
                (folder / ("WV video " + std::to_string(video) + ".mov")).string() + "'";
            if (std::system(command.c_str()) != 0) std::abort();
        }
        return folder;
    }();
    return root;
}

void BM_OpenHelpToFirstPaintedFrame(benchmark::State& state) {
    ScopedMainBundle bundle(bundleWithVideos());
    Local::shared().valueForKey("helpNext");
    model();
    auto controller = std::make_shared<screens::WVHelpController>();
    Window window(Rect(Point{0, 0}, screens::WVHelpController::kContentSize));
    window.setContentViewController(controller);
    window.makeKeyAndOrderFront();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        controller->viewWillAppear();
        while (!controller->player() || controller->player()->framesShown() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        benchmark::DoNotOptimize(controller->view()->snapshot());
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        controller->viewWillDisappear();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OpenHelpToFirstPaintedFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A back end whose one stream hands over the frame the benchmark gives it.
struct HandOverBackend final : VideoBackend {
    VideoStream::Events* events = nullptr;
    std::unique_ptr<VideoStream> open(const fs::path&, VideoStream::Events e) override {
        struct Stream final : VideoStream {
            VideoStream::Events events;
            void play() override {}
            void pause() override {}
            void stop() override {}
            void setPosition(int64_t) override {}
            int64_t position() const override { return 0; }
            int64_t duration() const override { return 1000; }
            bool isPlaying() const override { return true; }
            bool isStopped() const override { return false; }
        };
        auto stream = std::make_unique<Stream>();
        stream->events = std::move(e);
        events = &stream->events;
        return stream;
    }
};

void BM_DecodedFrameToPaintedView(benchmark::State& state) {
    auto backend = std::make_unique<HandOverBackend>();
    HandOverBackend* handOver = backend.get();
    auto holder = std::make_shared<std::unique_ptr<VideoBackend>>(std::move(backend));
    VideoBackend::setLoader([holder] { return std::move(*holder); });
    Window window(Rect(0, 0, 880, 496));
    auto* view = new PlayerView(Rect(0, 0, 880, 496));
    window.contentView()->addSubview(view);
    window.makeKeyAndOrderFront();
    auto player = std::make_shared<Player>(bundleWithVideos() / "WV video 1.mov");
    view->setPlayer(player);
    QImage frames[2] = {QImage(880, 496, QImage::Format_RGB32),
                        QImage(880, 496, QImage::Format_RGB32)};
    frames[0].fill(Qt::red);
    frames[1].fill(Qt::blue);
    int n = 0;
    for (auto _ : state) {
        handOver->events->frame(frames[n++ & 1]);
        // Painted into a picture as the window's backing store would be: the offscreen
        // platform skips painting a window nobody looks at.
        benchmark::DoNotOptimize(view->snapshot());
    }
    VideoBackend::setLoader(&VideoBackend::loadModule);
}
BENCHMARK(BM_DecodedFrameToPaintedView)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wv

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    wv::useProgramQtBackends();
    const wv::bench::ScratchFolder data("wv-help-bench-data");
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    QApplication app(argc, argv);
    wv::Log::setSink([](wv::LogChannel, std::string_view) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
