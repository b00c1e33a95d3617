/*
 * Holds the application-wide settings and announces each change on `didChange`. A language change
 * first calls `onLangDidSet` and sends `TextUpdate`. Every other announced setter sends `Normal`.
 * toDictionary writes seven entries under fixed keys, and load reads them back through the
 * DictionaryUtils readers, putting a default in place of any value that is missing or out of
 * range. accepts uses the same range checks, so it tells ahead of time which stored values load
 * would keep. The static helpers delete the settings file and preferences, or build the version
 * text from the main bundle.
 */
#include "storage/Config.h"

#include <filesystem>
#include <system_error>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/plist/UserDefaults.h"
#include "platform/plist/Value.h"
#include "storage/DictionaryUtils.h"
#include "storage/FS.h"

namespace wv {

namespace {

constexpr std::string_view kLanguage = "language";
constexpr std::string_view kSpeedType = "speedType";
constexpr std::string_view kSameLang = "sameLangOfUIAndTyping";
constexpr std::string_view kHandsOn = "handsOn";
constexpr std::string_view kKeyHintsOn = "keyHintsOn";
constexpr std::string_view kSoundOn = "soundOn";
constexpr std::string_view kPressEnterCounter = "pressEnterCounter";

// Checked against the enumeration's bounds here rather than through the language library,
// which sits above storage.
std::optional<Language> languageFromStored(int64_t raw) {
    // Values outside en..pr are refused, and load then uses `Language::en`. Any value inside those
    // bounds is cast as it stands.
    if (raw < rawValue(Language::en) || raw > rawValue(Language::pr)) return std::nullopt;
    return static_cast<Language>(raw);
}

// The "Press Enter" tip shows while the counter is below 1: a count below 0, which no run
// writes, would keep showing it in place of what a finished line tells for as many lines.
std::optional<int64_t> pressEnterCounterFromStored(int64_t raw) {
    // Zero and above pass. For a refused value, load puts 0 in its place, so a stored -3 becomes
    // 0.
    if (raw < 0) return std::nullopt;
    return raw;
}

}  // namespace

// Mirrors the enum's raw values. Any other number, such as 2, gives none, and load then falls back
// to CPM.
std::optional<SpeedType> speedTypeFromRawValue(int64_t raw) {
    if (raw == 0) return SpeedType::CPM;
    if (raw == 1) return SpeedType::WPM;
    return std::nullopt;
}

Config::Config() = default;

void Config::setLanguage(Language language) {
    language_ = language;
    // The callback has a no-op default, but the check still guards against an empty function
    // assigned later.
    if (onLangDidSet) onLangDidSet();
    notifyChange(ConfigUpdate::TextUpdate);
}

void Config::setSpeedType(SpeedType speedType) {
    speedType_ = speedType;
    notifyChange(ConfigUpdate::Normal);
}

void Config::setSameLangOfUIAndTyping(bool on) {
    sameLangOfUIAndTyping_ = on;
    notifyChange(ConfigUpdate::Normal);
}

void Config::setHandsOn(bool on) {
    handsOn_ = on;
    notifyChange(ConfigUpdate::Normal);
}

void Config::setKeyHintsOn(bool on) {
    keyHintsOn_ = on;
    notifyChange(ConfigUpdate::Normal);
}

void Config::setSoundOn(bool on) {
    soundOn_ = on;
    notifyChange(ConfigUpdate::Normal);
}

// `didChange` is a BehaviorSubject, so a subscriber that arrives later still receives the most
// recent update.
void Config::notifyChange(ConfigUpdate update) { didChange.onNext(update); }

plist::Dictionary Config::toDictionary() const {
    plist::Dictionary d;
    d.set(std::string(kLanguage), int64_t(rawValue(language_)));
    // Stored as 0 or 1, the raw value that speedTypeFromRawValue reads back.
    d.set(std::string(kSpeedType), int64_t(static_cast<int>(speedType_)));
    d.set(std::string(kSameLang), sameLangOfUIAndTyping_);
    d.set(std::string(kHandsOn), handsOn_);
    d.set(std::string(kKeyHintsOn), keyHintsOn_);
    d.set(std::string(kSoundOn), soundOn_);
    // Written here, but setPressEnterCounter announces nothing.
    d.set(std::string(kPressEnterCounter), pressEnterCounter_);
    return d;
}

// Order fixes the announcements: language (one `TextUpdate`), then speed, hands, hints and sound
// (`Normal` each), the counter (none), and the same-language switch last (`Normal`). Unlike the
// other switches, that one defaults to false.
void Config::load(const plist::Dictionary& d) {
    // Every value is stored even when unchanged, so observers always see the same sequence.
    setLanguage(languageFromStored(intForKey(d, kLanguage, 0)).value_or(Language::en));
    // A stored real such as 1.9 truncates to 1 and gives WPM. A text, or 5, gives CPM.
    setSpeedType(speedTypeFromRawValue(intForKey(d, kSpeedType, 0)).value_or(SpeedType::CPM));
    setHandsOn(boolForKey(d, kHandsOn, true));
    setKeyHintsOn(boolForKey(d, kKeyHintsOn, true));
    setSoundOn(boolForKey(d, kSoundOn, true));
    setPressEnterCounter(
        pressEnterCounterFromStored(intForKey(d, kPressEnterCounter, 0)).value_or(0));
    setSameLangOfUIAndTyping(boolForKey(d, kSameLang, false));
}

// A value that is not a number is refused for every key. For the four switches, any convertible
// number is taken.
bool Config::accepts(std::string_view key, const plist::Value& value) {
    const auto number = intFromValue(value);
    if (!number) return false;
    if (key == kLanguage) return languageFromStored(*number).has_value();
    if (key == kSpeedType) return speedTypeFromRawValue(*number).has_value();
    if (key == kPressEnterCounter) return pressEnterCounterFromStored(*number).has_value();
    return key == kSameLang || key == kHandsOn || key == kKeyHintsOn || key == kSoundOn;
}

void Config::resetToFirstLaunch() {
    // appSupportURL also creates the folder if it is missing.
    auto path = FS::appSupportURL() / "config.plist";
    Log::print("DELETED CONFIG FILE : " + path.string());
    std::error_code ec;
    // This overload reports through `ec` instead of throwing, so a missing file is simply skipped.
    std::filesystem::remove(path, ec);
    const std::string identifier = Bundle::main().identifier();
    // With an empty identifier there is no domain to name, so the preferences are left alone.
    if (!identifier.empty()) UserDefaults::standard().removePersistentDomain(identifier);
}

std::string Config::appVersionString() {
    const Bundle& bundle = Bundle::main();
    return appVersionString(bundle.shortVersion(), bundle.buildVersion());
}

// For example, "1.2" and "34" give "1.2 (34)".
std::string Config::appVersionString(std::string_view shortVersion, std::string_view build) {
    std::string text(shortVersion);
    text += " (";
    text += build;
    text += ")";
    return text;
}

}  // namespace wv
