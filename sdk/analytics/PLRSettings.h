#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sdk/core/TRNQueueFile.h"

namespace wv {

// The analytics kit's read-only view of the SDK settings (the whole parsed settings file,
// with its "analytics" and "features" sections). Every answer is read afresh and falls back
// to its default when the section or key is missing; a section that is no object, or a
// value that is null, an array or an object, counts as missing. Numbers given as text are
// read as the platform reads text, except that text which does not begin as a number leaves
// the default; a switch given as text must plainly say yes or no (TRNSettings::truthOfText),
// else its default holds and the constructor says so once.
//
// Sizes, counts and periods from the service are held to a floor (a size or a count of at
// least 1, a flush period or timeout of at least 1 second; a flush period of 0 or less still
// means no timer): below it the kit would rotate after every event or wake without pause. The
// constructor logs each value it passes over once.
//
// The size per file is also held to a ceiling, kLargestPayloadSize, as the one value that
// reaches past what the kit can take back.
class PLRSettings {
  public:
    // The largest size per file the kit takes: a log is rotated only once it has passed the
    // size, by one event line (a few kilobytes at most), and its compressed form is packaged
    // only while it stays within the queue files' limit (and inflates within the bound the
    // package step sets, far above). Half that limit leaves room for the last line and for
    // text that hardly compresses; a larger size would make logs whose events are removed
    // unsent.
    static constexpr int64_t kLargestPayloadSize = int64_t(TRNQueueFile::kLargestFile / 2);

    explicit PLRSettings(std::optional<nlohmann::json> settingsDictionary = std::nullopt);

    const std::optional<nlohmann::json>& settingsDictionary() const { return settings_; }
    bool valid() const { return settings_.has_value(); }

    // The events endpoint; none when neither the settings nor the build name one.
    std::optional<std::string> plurioURL() const;
    static std::optional<std::string> defaultPlurioURL();
    bool shouldCollectAnalytics() const;
    bool shouldCollectCustomEvents() const;
    bool shouldCollectPredefinedEvents() const;
    bool shouldForwardToOrvelleAnalytics() const;
    bool shouldIncludePurchaseEventsInForwardedOrvelleEvents() const;
    int64_t maximumPayloadSize() const;  // bytes
    int64_t maxPendingSendFiles() const;
    double flushInterval() const;  // seconds; 0: no timer
    int64_t samplingRate() const;
    double defaultUploadTimeout() const;   // seconds
    double lowPowerUploadTimeout() const;  // seconds

  private:
    // A period below its floor (1 second) is raised to it; one that is no finite number
    // gives the default.
    double period(const char* section, const char* key, double fallback) const;
    int64_t atLeastOne(const char* section, const char* key, int64_t fallback) const;
    void logValuesBelowTheirFloor() const;
    const nlohmann::json* value(const char* section, const char* key) const;
    bool boolean(const char* section, const char* key, bool fallback) const;
    int64_t integer(const char* section, const char* key, int64_t fallback) const;
    double real(const char* section, const char* key, double fallback) const;

    std::optional<nlohmann::json> settings_;
};

}  // namespace wv
