/*
 * Answers the crash reporter's settings from two sources. The first is the service's settings
 * dictionary, read by section and key through value() and turned into switches, counts and a
 * duration, with the default used where a value is missing or unusable. The second is the
 * configuration, looked up in an environment variable, then in the bundle's Quellix dictionary,
 * then in built-in defaults. Each accessor reads its source again at every call, and an unusable
 * value is logged before the default is returned. Prompt texts prefer the localized strings table
 * entry, then the settings entry, then a built-in text.
 */
#include "sdk/crash/report/QXSettings.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/CNumbers.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/plist/BundleInfo.h"
#include "sdk/core/TRNSettings.h"
#include "sdk/core/TRNURLBuilder.h"

#ifndef WOVANU_REPORTS_ENDPOINT
#define WOVANU_REPORTS_ENDPOINT ""
#endif
#ifndef WOVANU_BETA_ENDPOINT
#define WOVANU_BETA_ENDPOINT ""
#endif

namespace wv {

namespace {

constexpr uint32_t kDefaultBufferSize = 65536;
constexpr uint32_t kDefaultCount = 16;
constexpr double kDefaultBetaSuspendDuration = 3600;

// A count the service sends as text: leading white space, then decimal digits. Anything that
// does not make a whole count in 32 bits is no count.
std::optional<uint32_t> countFromText(const std::string& text) {
    const char* s = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    // A plus sign is skipped too, and the digit check then turns away a minus sign, which strtoull
    // would otherwise wrap into a huge count.
    if (*s == '+') ++s;
    if (!std::isdigit(static_cast<unsigned char>(*s))) return std::nullopt;
    // errno is cleared so that ERANGE can only come from this call. Text after the digits is not
    // checked, so "12 kB" reads as 12, while 4294967296 gives no count even though strtoull holds
    // it.
    errno = 0;
    const unsigned long long v = std::strtoull(s, nullptr, 10);
    if (errno == ERANGE || v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return uint32_t(v);
}

// A value that is not a switch of the platform's kinds (data, a date, a list, a dictionary)
// leaves the default in force.
std::optional<bool> truthOf(const plist::Value& value) {
    // Tried in this order: a bool as it is, any nonzero integer or real as true, and text through
    // TRNSettings::truthOfText, which may itself give no answer.
    if (const bool* b = value.get<bool>()) return *b;
    if (const int64_t* i = value.get<int64_t>()) return *i != 0;
    if (const double* d = value.get<double>()) return *d != 0;
    if (const std::string* s = value.get<std::string>()) return TRNSettings::truthOfText(*s);
    return std::nullopt;
}

std::string ignoredLine(const std::string& what, const std::string& value,
                        const std::string& fallback) {
    return "[Quellix:Crash] " + what + " holds no usable value (" + value + "); the default " +
           fallback + " holds";
}

void logIgnored(const std::string& what, const std::string& value, const std::string& fallback) {
    Log::system(ignoredLine(what, value, fallback));
}

}  // namespace

QXSettings::QXSettings(Dictionary settingsDictionary)
    : settingsDictionary_(std::move(settingsDictionary)) {}

// A missing or non-object dictionary, a missing or non-object section, a missing key and a JSON
// null all count as no setting, with no log line. Only lists, objects and binary are reported.
// Whatever comes back is therefore a boolean, a number or a string, which every caller relies on.
const nlohmann::json* QXSettings::value(const char* section, const char* key) const {
    if (!settingsDictionary_ || !settingsDictionary_->is_object()) return nullptr;
    const auto s = settingsDictionary_->find(section);
    if (s == settingsDictionary_->end() || !s->is_object()) return nullptr;
    const auto v = s->find(key);
    if (v == s->end() || v->is_null()) return nullptr;
    if (v->is_array() || v->is_object() || v->is_binary()) {
        Log::system(std::string("[Quellix:Crash] Setting '") + section + "/" + key +
                    "' is of the wrong type; its default holds");
        return nullptr;
    }
    return &*v;
}

bool QXSettings::boolean(const char* section, const char* key, bool fallback) const {
    const nlohmann::json* v = value(section, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    // Unsigned is tested before integer because nlohmann also reports unsigned numbers as
    // integers; both branches treat any nonzero value as true.
    if (v->is_number_unsigned()) return v->get<uint64_t>() != 0;
    if (v->is_number_integer()) return v->get<int64_t>() != 0;
    if (v->is_number_float()) return v->get<double>() != 0;
    // After value(), only a string can be left here, so get_ref cannot throw.
    const std::string& text = v->get_ref<const std::string&>();
    if (const auto truth = TRNSettings::truthOfText(text)) return *truth;
    logIgnored(std::string("Setting '") + section + "/" + key + "'", "'" + logText(text) + "'",
               fallback ? "true" : "false");
    return fallback;
}

// Sizes and counts are handed to the crash-time code as they are: a negative, fractional
// overflowing or out-of-range number would become a nonsense buffer or limit, so it leaves the
// default in force.
uint32_t QXSettings::count(const char* section, const char* key, uint32_t fallback) const {
    const nlohmann::json* v = value(section, key);
    if (!v) return fallback;
    const std::optional<uint32_t> c = countOf(*v);
    if (c) return *c;
    // The value is dumped with replacement so that invalid UTF-8 in a string cannot throw while
    // the log line is built.
    logIgnored(std::string("Setting '") + section + "/" + key + "'",
               v->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
               std::to_string(fallback));
    return fallback;
}

// Examples: true gives 1, 7.9 gives 7, -1 gives none, "  +42" gives 42, and 5000000000 gives none,
// whether it arrives as a number or as text.
std::optional<uint32_t> QXSettings::countOf(const nlohmann::json& value) {
    const nlohmann::json* v = &value;
    const std::optional<uint32_t> fallback;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        if (u <= kMax) return uint32_t(u);
        return fallback;
    }
    if (v->is_number_integer()) {
        const int64_t i = v->get<int64_t>();
        if (i >= 0 && uint64_t(i) <= kMax) return uint32_t(i);
        return fallback;
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // The cast truncates toward zero. NaN, infinities, negatives and anything above the 32-bit
        // maximum give no count.
        if (std::isfinite(d) && d >= 0 && d <= double(kMax)) return uint32_t(d);
        return fallback;
    }
    return countFromText(v->get<std::string>());
}

bool QXSettings::crashReportingEnabled() const {
    return boolean("features", "collect_reports", true);
}
bool QXSettings::errorReportingEnabled() const {
    return boolean("features", "collect_logged_exceptions", true);
}
// Shares the logged-exceptions switch; there is no separate setting for it.
bool QXSettings::customExceptionsEnabled() const { return errorReportingEnabled(); }
bool QXSettings::userPromptEnabled() const { return boolean("features", "prompt_enabled", false); }
bool QXSettings::orvelleQuellixEnabled() const {
    return boolean("features", "orvelle_quellix_enabled", false);
}
uint32_t QXSettings::logBufferSize() const {
    return count("session", "log_buffer_size", kDefaultBufferSize);
}
// Shares the log buffer size; there is no separate setting for it.
uint32_t QXSettings::errorLogBufferSize() const { return logBufferSize(); }
uint32_t QXSettings::maxCustomExceptions() const {
    return count("session", "max_custom_exception_events", kDefaultCount);
}
uint32_t QXSettings::maxCustomKeys() const {
    return count("session", "max_custom_key_value_pairs", kDefaultCount);
}

double QXSettings::betaSuspendDuration() const {
    const nlohmann::json* v = value("beta", "update_suspend_duration");
    if (!v) return kDefaultBetaSuspendDuration;
    // A boolean gives 1 or 0, and any number, including a negative or fractional one, is used as
    // it is.
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number()) return v->get<double>();
    const std::string& text = v->get_ref<const std::string&>();
    char* end = nullptr;
    const double d = decimalFromText(text.c_str(), &end);
    // When no number starts the text, end stays at the text's start and the default is returned; a
    // non-finite result also gives the default.
    return end != text.c_str() && std::isfinite(d) ? d : kDefaultBetaSuspendDuration;
}

std::optional<plist::Dictionary> QXSettings::configuration() {
    // The Info dictionary's Quellix entry is copied out at each call; anything but a dictionary
    // counts as no configuration.
    const plist::Value* quellix = BundleInfo::main()->objectForInfoDictionaryKey("Quellix");
    if (!quellix || !quellix->is<plist::Dictionary>()) return std::nullopt;
    return *quellix->get<plist::Dictionary>();
}

plist::Dictionary QXSettings::defaultConfiguration() {
    plist::Dictionary defaults;
    // Every configuration key falls back here. The three switch keys default to true, and
    // configurationBoolean takes its fallback from these values.
    defaults.set(kReportsEndpointKey, plist::Value(WOVANU_REPORTS_ENDPOINT));
    defaults.set(kBetaEndpointKey, plist::Value(WOVANU_BETA_ENDPOINT));
    defaults.set(kPackageReportsKey, plist::Value(true));
    defaults.set(kSubmitReportsKey, plist::Value(true));
    defaults.set(kUrgentReportsKey, plist::Value(true));
    return defaults;
}

std::optional<plist::Value> QXSettings::valueForConfigurationKey(std::string_view key) const {
    // For key K the variable is QuellixK. When it is set, it wins over both the bundle and the
    // defaults, and its value always comes back as text.
    const std::string variable = "Quellix" + std::string(key);
    if (const char* value = std::getenv(variable.c_str())) {
        // Read again at every upload: said when first read and when it changes. An endpoint
        // may carry a password: the line shows none.
        Log::systemOnce("[Quellix:Crash] override of " + std::string(key),
                        "[Quellix:Crash] override: '" + std::string(key) + "' => '" +
                            TRNURLBuilder::textForLog(value) + "'");
        return plist::Value(std::string(value));
    }
    // The bundle value comes next, then the built-in default; a key found in neither gives none.
    if (const auto config = configuration()) {
        if (const plist::Value* value = config->find(key)) return *value;
    }
    const plist::Dictionary defaults = defaultConfiguration();
    if (const plist::Value* value = defaults.find(key)) return *value;
    return std::nullopt;
}

bool QXSettings::configurationBoolean(const char* key) const {
    // The key must be one of the switches defaultConfiguration sets, because its default is read
    // without a check.
    const bool fallback = *defaultConfiguration().find(key)->get<bool>();
    const auto value = valueForConfigurationKey(key);
    if (value) {
        // Data, a date, a list or a dictionary from the bundle fall to the default without a log
        // line; only unusable text is reported.
        if (const auto truth = truthOf(*value)) return *truth;
        // Read at every upload, as the override is: said once for each value.
        if (const std::string* text = value->get<std::string>())
            Log::systemOnce(std::string("[Quellix:Crash] ignored ") + key,
                            ignoredLine(std::string("'") + key + "'", "'" + logText(*text) + "'",
                                        fallback ? "true" : "false"));
    }
    return fallback;
}

std::string QXSettings::configurationText(const char* key) const {
    const auto value = valueForConfigurationKey(key);
    // A value that is not text, such as a switch set in the bundle, gives an empty result.
    if (value && value->is<std::string>()) return *value->get<std::string>();
    return std::string();
}

std::string QXSettings::reportsEndpoint() const { return configurationText(kReportsEndpointKey); }
std::string QXSettings::betaEndpoint() const { return configurationText(kBetaEndpointKey); }
bool QXSettings::shouldPackageReports() const { return configurationBoolean(kPackageReportsKey); }
bool QXSettings::shouldSubmitReports() const { return configurationBoolean(kSubmitReportsKey); }
bool QXSettings::canProcessUrgentReports() const {
    return configurationBoolean(kUrgentReportsKey);
}

std::string QXSettings::promptValueForSettingsKey(std::string_view settingsKey,
                                                  std::string_view localizedKey,
                                                  std::string_view defaultValue) const {
    // The settings value replaces the default only when it is a string; any other kind is ignored
    // silently.
    std::string result(defaultValue);
    if (const nlohmann::json* v = value("prompt", std::string(settingsKey).c_str());
        v && v->is_string()) {
        result = v->get<std::string>();
    }
    // The strings table is optional: most bundles have none.
    const auto table = Bundle::main().pathForResource("Quellix", "strings");
    if (!table) return result;
    const auto strings = plist::readFile(*table);
    if (!strings || !strings->is<plist::Dictionary>()) return result;
    const plist::Value* localized = strings->get<plist::Dictionary>()->find(localizedKey);
    // A localized string wins over both the settings value and the default.
    if (localized && localized->is<std::string>()) return *localized->get<std::string>();
    return result;
}

std::string QXSettings::interactivePromptTitle() const {
    return promptValueForSettingsKey("title", "QuellixCrashSubmissionPromptTitle",
                                     "Send Crash Report?");
}
std::string QXSettings::interactivePromptMessage() const {
    return promptValueForSettingsKey(
        "message", "QuellixCrashSubmissionPromptMessage",
        "Looks like we crashed! Please help us fix the problem by sending a crash report.");
}
// A send or cancel button without a title is still there, and Return presses the first: an
// empty title keeps the default.
static std::string buttonTitle(std::string title, std::string_view defaultTitle) {
    // An empty title from either the settings or the strings table is replaced by the default.
    if (title.empty()) return std::string(defaultTitle);
    return title;
}

std::string QXSettings::interactivePromptCancelTitle() const {
    return buttonTitle(promptValueForSettingsKey("cancel_button_title",
                                                 "QuellixCrashSubmissionCancelTitle", "Don't Send"),
                       "Don't Send");
}
std::string QXSettings::interactivePromptSendTitle() const {
    return buttonTitle(
        promptValueForSettingsKey("send_button_title", "QuellixCrashSubmissionSendTitle", "Send"),
        "Send");
}
// Empty asks for no always-send button at all (the controller leaves it out).
std::string QXSettings::interactivePromptAlwaysSendTitle() const {
    // This title is not passed through buttonTitle, so an empty value from the settings or the
    // table stays empty.
    return promptValueForSettingsKey("always_send_button_title",
                                     "QuellixCrashSubmissionAlwaysSendTitle", "Always Send");
}

}  // namespace wv
