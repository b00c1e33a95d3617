/*
 * Keeps one process-wide video backend, made on the first call to shared() through a replaceable
 * loader. The default loader opens the bundle's video plug-in and calls its factory. setLoader
 * swaps the loader and drops any backend already made.
 */
#include "platform/ui/VideoBackend.h"

#include <dlfcn.h>

#include <optional>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace wv {

namespace {
struct VideoState {
    VideoBackend::Loader loader = &VideoBackend::loadModule;
    std::optional<std::unique_ptr<VideoBackend>> backend;  // empty until the first video
};

VideoState& videoState() {
    static VideoState s;
    return s;
}
}  // namespace

VideoBackend* VideoBackend::shared() {
    VideoState& s = videoState();
    // A failed load stores an empty pointer, so later calls return nullptr without loading again
    // until setLoader empties the optional.
    if (!s.backend) s.backend = s.loader ? s.loader() : nullptr;
    return s.backend->get();
}

// True only when a load was tried and produced a backend.
bool VideoBackend::isLoaded() { return videoState().backend && *videoState().backend; }

void VideoBackend::setLoader(Loader loader) {
    videoState().loader = std::move(loader);
    // Destroys any current backend; the next shared() call loads again through the new loader.
    videoState().backend.reset();
}

std::unique_ptr<VideoBackend> VideoBackend::loadModule() {
    const auto path = Bundle::main().pathForResource("PlugIns/video", "so");
    if (!path) {
        Log::print("no video module in the bundle");
        return nullptr;
    }
    // Never closed: streams made by the module may live until the process ends.
    void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        Log::print(std::string("dlopen failed: ") + dlerror());
        return nullptr;
    }
    auto make = reinterpret_cast<WVMakeVideoBackend>(dlsym(module, "wv_make_video_backend"));
    if (!make) {
        Log::print("dlsym failed: wv_make_video_backend");
        return nullptr;
    }
    // The unique_ptr takes ownership of whatever the factory returns.
    return std::unique_ptr<VideoBackend>(make());
}

}  // namespace wv
