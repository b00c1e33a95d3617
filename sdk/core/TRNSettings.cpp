#include "sdk/core/TRNSettings.h"

#include <cmath>

#include "platform/foundation/CNumbers.h"
#include "platform/foundation/DocumentDepth.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "sdk/core/TRNApplication.h"
#include "sdk/core/TRNURLBuilder.h"
#include "sdk/core/Tarnel.h"

namespace wv {

TRNSettings::TRNSettings(std::filesystem::path settingsPath)
    : settingsPath_(std::move(settingsPath)) {}

std::optional<std::string> TRNSettings::readDocument(const std::filesystem::path& path) {
    if (path.empty()) return std::nullopt;
    return fileContentsUnfollowed(path, size_t(kMaximumFileSize));
}

TRNSettings::Dictionary TRNSettings::settingsDictionary() {
    std::lock_guard lock(mutex_);
    if (!dictionary_) dictionary_ = load();
    return dictionary_;
}

void TRNSettings::setSettingsDictionary(Dictionary dictionary) {
    std::lock_guard lock(mutex_);
    dictionary_ = std::move(dictionary);
}

void TRNSettings::clearSettingsDictionary() { setSettingsDictionary(nullptr); }

TRNSettings::Dictionary TRNSettings::load() {
    const auto text = readDocument(settingsPath_);
    if (!text) {
        // A link in the file's place would have its settings taken from wherever it points;
        // it goes (never what it names), and the next download writes the file there.
        std::error_code ec;
        if (!settingsPath_.empty() &&
            std::filesystem::is_symlink(std::filesystem::symlink_status(settingsPath_, ec)) &&
            std::filesystem::remove(settingsPath_, ec))
            Log::system("[Tarnel] Removed '" + settingsPath_.string() +
                        "', a link which stood where the settings file belongs");
        return nullptr;
    }
    std::string problem;
    try {
        if (!DocumentDepth::jsonWithin(*text))
            throw std::length_error("the document nests deeper than " +
                                    std::to_string(DocumentDepth::kMaximum) + " levels");
        auto parsed = std::make_shared<nlohmann::json>(nlohmann::json::parse(*text));
        if (parsed->is_object()) return parsed;
        problem = "the document is not a JSON object";
    } catch (const std::exception& e) {
        problem = e.what();
    }
    // Deleted so that the next read of this run, and the next run, see no file instead of
    // logging the same fault again; the next download writes a good one.
    Log::system("[Tarnel] Could not load settings with error: " + problem);
    std::error_code ignored;
    std::filesystem::remove(settingsPath_, ignored);
    return nullptr;
}

std::optional<nlohmann::json> TRNSettings::appSettings() {
    const Dictionary settings = settingsDictionary();
    if (!settings) return std::nullopt;
    const auto app = settings->find("app");
    if (app == settings->end() || !app->is_object()) return std::nullopt;
    return *app;
}

std::optional<std::string> TRNSettings::appStatus() {
    const auto app = appSettings();
    if (!app) return std::nullopt;
    const auto status = app->find("status");
    if (status == app->end() || !status->is_string()) return std::nullopt;
    return status->get<std::string>();
}

bool TRNSettings::appNeedsOnboarding() { return appStatus() == "new"; }

bool TRNSettings::appUpdateRequired() {
    const auto app = appSettings();
    if (!app) return false;
    const auto value = app->find("update_required");
    if (value == app->end()) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer()) return value->get<int64_t>() != 0;
    if (value->is_number_unsigned()) return value->get<uint64_t>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0.0;
    // Only a plain yes begins the app's update: read the lenient way, any word that began
    // with t or y, or with a digit, had every launch begin it.
    if (value->is_string()) return truthOfText(value->get<std::string>()).value_or(false);
    return false;
}

std::optional<std::string> TRNSettings::appBundleIdentifier() {
    return TRNApplicationBundleIdentifier();
}

std::string TRNSettings::appPlatform() { return Tarnel::kPlatform; }

std::optional<std::string> TRNSettings::appBuildVersion() { return TRNApplicationBuildVersion(); }

std::optional<std::string> TRNSettings::appDisplayVersion() {
    return TRNApplicationDisplayVersion();
}

int64_t TRNSettings::appSource() { return TRNApplicationInstallSource(); }

std::optional<std::string> TRNSettings::settingsURLForEndpoint(
    const std::string& endpoint, const std::string& instanceIdentifier) {
    if (endpoint.empty()) return std::nullopt;
    TRNURLBuilder url = TRNURLBuilder::URLWithBase(endpoint);
    url.appendComponent("/spi/v2/platforms/");
    url.escapeAndAppendComponent(appPlatform());
    url.appendComponent("/apps/");
    url.escapeAndAppendComponent(appBundleIdentifier().value_or(""));
    url.appendComponent("/settings");
    auto text = [](const std::optional<std::string>& s) -> std::optional<TRNURLBuilder::Value> {
        if (!s) return std::nullopt;
        return *s;
    };
    url.appendValue(text(appBuildVersion()), "build_version");
    url.appendValue(text(appDisplayVersion()), "display_version");
    url.appendValue(instanceIdentifier, "instance");
    url.appendValue(appSource(), "source");
    return url.URL();
}

std::optional<bool> TRNSettings::truthOfText(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return std::nullopt;
    const size_t last = text.find_last_not_of(" \t\r\n\v\f");
    const std::string word =
        text::asciiLower(std::string_view(text).substr(first, last - first + 1));
    // "off" and "disabled" are as plain a no as "false": read as no usable value, a switch that
    // defaults to on (collecting usage events) stayed on against what the service asked.
    if (word == "yes" || word == "y" || word == "true" || word == "t" || word == "on" ||
        word == "enabled")
        return true;
    if (word == "no" || word == "n" || word == "false" || word == "f" || word == "off" ||
        word == "disabled")
        return false;
    char* end = nullptr;
    const double number = decimalFromText(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0' || !std::isfinite(number)) return std::nullopt;
    return number != 0;
}

}  // namespace wv
