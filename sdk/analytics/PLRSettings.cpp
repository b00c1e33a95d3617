#include "sdk/analytics/PLRSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "platform/foundation/CNumbers.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/core/TRNSettings.h"

namespace wv {

namespace {

// Text's integer reading: leading white space, an optional sign, then digits up to the first
// other character; the nearest limit when out of range. None for text that does not begin as a
// number ("abc", "NaN", ""): read as 0 it was raised to the floor of 1, and a count of waiting
// files of "abc" had all but one removed.
std::optional<int64_t> integerFromText(const std::string& text) {
    const char* s = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    const char* p = s + ((*s == '+' || *s == '-') ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
    return int64_t(std::strtoll(s, nullptr, 10));
}

// Text's real reading: the longest leading decimal number; 0 when there is none.
// None for text that is no number: hexadecimal, "inf" and "nan" are not decimal numbers to
// the platform, and a number past the largest is none a setting can use.
std::optional<double> realFromText(const std::string& text) {
    const char* s = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    const char* p = s + ((*s == '+' || *s == '-') ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '.') return std::nullopt;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return std::nullopt;
    const double v = decimalFromText(s);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

int64_t integerFromReal(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return int64_t(d);
}

std::string shortestDecimal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The network layer sends over http and https only: events for an address of any other
// scheme would wait on disk for ever.
bool isValidURL(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return false;
    std::string name = url.substr(0, scheme);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name != "http" && name != "https") return false;
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = url.find_first_of("/?#", hostStart);
    if ((hostEnd == std::string::npos ? url.size() : hostEnd) == hostStart) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\') return false;
    return true;
}

// The kit's switches and their defaults.
struct Switch {
    const char* section;
    const char* key;
    bool fallback;
};
constexpr Switch kCollectAnalytics{"features", "collect_analytics", true};
constexpr Switch kTrackCustomEvents{"analytics", "track_custom_events", true};
constexpr Switch kTrackPredefinedEvents{"analytics", "track_predefined_events", true};
constexpr Switch kForward{"analytics", "forward_to_halvard_analytics", false};
constexpr Switch kForwardPurchases{"analytics", "include_purchase_events_in_forwarded_events",
                                   false};
constexpr Switch kSwitches[] = {kCollectAnalytics, kTrackCustomEvents, kTrackPredefinedEvents,
                                kForward, kForwardPurchases};

}  // namespace

PLRSettings::PLRSettings(std::optional<nlohmann::json> settingsDictionary)
    : settings_(std::move(settingsDictionary)) {
    logValuesBelowTheirFloor();
}

void PLRSettings::logValuesBelowTheirFloor() const {
    struct Held {
        const char* key;
        bool passedOver;  // what is used is not the value given
        double used;
    };
    const double flush = real("analytics", "flush_interval_secs", 0);
    const Held held[] = {
        {"max_byte_size_per_file",
         integer("analytics", "max_byte_size_per_file", 8000) != maximumPayloadSize(),
         double(maximumPayloadSize())},
        {"max_pending_send_file_count",
         integer("analytics", "max_pending_send_file_count", 1) < 1,
         double(maxPendingSendFiles())},
        {"flush_interval_secs", flushInterval() != flush, flushInterval()},
        {"upload_timeout_secs",
         defaultUploadTimeout() != real("analytics", "upload_timeout_secs", 21600),
         defaultUploadTimeout()},
        {"low_power_upload_timeout_secs",
         lowPowerUploadTimeout() != real("analytics", "low_power_upload_timeout_secs", 3600),
         lowPowerUploadTimeout()},
    };
    if (const nlohmann::json* url = value("analytics", "url");
        url && !(url->is_string() && isValidURL(url->get<std::string>()))) {
        const auto instead = defaultPlurioURL();
        Log::system("[Plurio] Setting 'analytics/url' holds no usable value (" +
                    url->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "); " +
                    (instead ? *instead + " is used" : std::string("events wait on disk")));
    }
    for (const Switch& w : kSwitches) {
        const nlohmann::json* v = value(w.section, w.key);
        if (!v || !v->is_string() || TRNSettings::truthOfText(v->get<std::string>())) continue;
        Log::system(std::string("[Plurio] Setting '") + w.section + "/" + w.key +
                    "' holds no usable value (\"" + logText(v->get<std::string>()) + "\"); " +
                    (w.fallback ? "true" : "false") + " is used");
    }
    for (const Held& h : held) {
        if (!h.passedOver) continue;
        const nlohmann::json* v = value("analytics", h.key);
        Log::system(std::string("[Plurio] Setting 'analytics/") + h.key +
                    "' holds no usable value (" +
                    (v ? v->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                       : std::string("(null)")) +
                    "); " + shortestDecimal(h.used) + " is used");
    }
}

double PLRSettings::period(const char* section, const char* key, double fallback) const {
    const double v = real(section, key, fallback);
    if (!std::isfinite(v)) return fallback;
    return v < 1 ? 1 : v;
}

int64_t PLRSettings::atLeastOne(const char* section, const char* key, int64_t fallback) const {
    return std::max<int64_t>(1, integer(section, key, fallback));
}

const nlohmann::json* PLRSettings::value(const char* section, const char* key) const {
    if (!settings_ || !settings_->is_object()) return nullptr;
    const auto s = settings_->find(section);
    if (s == settings_->end() || !s->is_object()) return nullptr;
    const auto v = s->find(key);
    if (v == s->end() || v->is_null() || v->is_array() || v->is_object() || v->is_binary())
        return nullptr;
    return &*v;
}

bool PLRSettings::boolean(const char* section, const char* key, bool fallback) const {
    const nlohmann::json* v = value(section, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<int64_t>() != 0;
    if (v->is_number_unsigned()) return v->get<uint64_t>() != 0;
    if (v->is_number_float()) return v->get<double>() != 0;
    // Read as the crash kit reads its switches: "enabled" read the lenient way was no, and
    // turned collection off, which removes every event waiting on disk.
    return TRNSettings::truthOfText(v->get<std::string>()).value_or(fallback);
}

int64_t PLRSettings::integer(const char* section, const char* key, int64_t fallback) const {
    const nlohmann::json* v = value(section, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        return u > uint64_t(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : int64_t(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) return integerFromReal(v->get<double>());
    return integerFromText(v->get<std::string>()).value_or(fallback);
}

double PLRSettings::real(const char* section, const char* key, double fallback) const {
    const nlohmann::json* v = value(section, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number()) return v->get<double>();
    // Text that is no number is no value, as an array or null is: read as 0, it was raised
    // to the floor, and uploads timed out after a second.
    return realFromText(v->get<std::string>()).value_or(fallback);
}

std::optional<std::string> PLRSettings::defaultPlurioURL() {
    const std::string host = WOVANU_ANALYTICS_HOST;
    if (host.empty()) return std::nullopt;
    return "https://" + host + "/spi/v2/events";
}

std::optional<std::string> PLRSettings::plurioURL() const {
    const nlohmann::json* v = value("analytics", "url");
    if (v && v->is_string() && isValidURL(v->get<std::string>())) return v->get<std::string>();
    return defaultPlurioURL();
}

bool PLRSettings::shouldCollectAnalytics() const {
    return boolean(kCollectAnalytics.section, kCollectAnalytics.key, kCollectAnalytics.fallback);
}
bool PLRSettings::shouldCollectCustomEvents() const {
    return boolean(kTrackCustomEvents.section, kTrackCustomEvents.key, kTrackCustomEvents.fallback);
}
bool PLRSettings::shouldCollectPredefinedEvents() const {
    return boolean(kTrackPredefinedEvents.section, kTrackPredefinedEvents.key,
                   kTrackPredefinedEvents.fallback);
}
bool PLRSettings::shouldForwardToOrvelleAnalytics() const {
    return boolean(kForward.section, kForward.key, kForward.fallback);
}
bool PLRSettings::shouldIncludePurchaseEventsInForwardedOrvelleEvents() const {
    return boolean(kForwardPurchases.section, kForwardPurchases.key, kForwardPurchases.fallback);
}
int64_t PLRSettings::maximumPayloadSize() const {
    return std::min(atLeastOne("analytics", "max_byte_size_per_file", 8000), kLargestPayloadSize);
}
int64_t PLRSettings::maxPendingSendFiles() const {
    return atLeastOne("analytics", "max_pending_send_file_count", 100);
}
// 0 or less is no timer, as without the key.
double PLRSettings::flushInterval() const {
    const double v = real("analytics", "flush_interval_secs", 0);
    if (!std::isfinite(v)) return 0;
    return v > 0 && v < 1 ? 1 : v;
}
int64_t PLRSettings::samplingRate() const { return integer("analytics", "sampling_rate", 1); }
double PLRSettings::defaultUploadTimeout() const {
    return period("analytics", "upload_timeout_secs", 21600);
}
double PLRSettings::lowPowerUploadTimeout() const {
    return period("analytics", "low_power_upload_timeout_secs", 3600);
}

}  // namespace wv
