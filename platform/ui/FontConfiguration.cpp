#include "platform/ui/FontConfiguration.h"

#include <fontconfig/fontconfig.h>
#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "platform/foundation/Log.h"

namespace wv {

FontConfiguration& FontConfiguration::shared() {
    // Never destroyed: a reading thread may outlive main().
    static auto* configuration = new FontConfiguration([] {
        FcInit();
        FcChar8* file = FcConfigFilename(nullptr);
        sayWhenNoFont(FcConfigGetCurrent(), file ? reinterpret_cast<const char*>(file) : "");
        FcStrFree(file);
    });
    return *configuration;
}

bool FontConfiguration::sayWhenNoFont(_FcConfig* config, const std::string& file) {
    // Without a font every text is drawn as empty boxes, and nothing else would say why.
    const FcFontSet* fonts = config ? FcConfigGetFonts(config, FcSetSystem) : nullptr;
    if (fonts != nullptr && fonts->nfont > 0) return true;
    Log::system("No font was found with the font configuration " +
                (file.empty() ? std::string("(none found)") : file) +
                ": every text shows as empty boxes");
    return false;
}

FontConfiguration::FontConfiguration(std::function<void()> read) : read_(std::move(read)) {}

FontConfiguration::~FontConfiguration() { awaitReading(); }

void FontConfiguration::startReading() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = reading_ = true;
    }
    auto read = [this] {
        read_();
        std::lock_guard lock(mutex_);
        reading_ = false;
        ended_.notify_all();
    };
    try {
        std::thread([read] {
            pthread_setname_np(pthread_self(), "wovanu.fonts");
            read();
        }).detach();
    } catch (const std::system_error&) {
        // Out of threads or address space: the reading is done here, as it would be later by
        // the first text.
        read();
    }
}

void FontConfiguration::awaitReading() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return !reading_; });
}

}  // namespace wv
