/*
 * Finds the main bundle's CFBundleIconFile resource and decodes it once into a cached TRNIcon.
 */
#include "sdk/core/TRNAppIconUtility.h"

#include <vector>

#include "platform/foundation/FileContents.h"
#include "platform/plist/BundleInfo.h"

namespace wv {

std::optional<std::filesystem::path> TRNAppIconUtility::mainAppIcon() const {
    auto name = BundleInfo::main()->stringForKey("CFBundleIconFile");
    if (!name || name->empty()) return std::nullopt;
    const std::filesystem::path file(*name);
    // A name of "AppIcon.icns" is looked up as "AppIcon" with "icns", and a plain "AppIcon" as
    // "AppIcon" with "png".
    const std::string ext = file.has_extension() ? file.extension().string().substr(1) : "png";
    return Bundle::main().pathForResource(file.has_extension() ? file.stem().string() : *name, ext);
}

std::shared_ptr<TRNIcon> TRNAppIconUtility::applicationIcon() {
    if (fetched_) return icon_;
    // This is set before the lookups, so a failed path or read is never retried, and later calls
    // return the still-null icon_.
    fetched_ = true;
    auto path = mainAppIcon();
    if (!path) return nullptr;
    const std::optional<std::string> png = fileContents(*path);
    if (!png) return nullptr;
    icon_ = TRNIcon::initWithPNG(std::vector<uint8_t>(png->begin(), png->end()));
    return icon_;
}

}  // namespace wv
