/*
 * Routes usage reporting to one process-wide SDK, which falls back to an SDK that does nothing
 * whenever none is set. startAnalytics must run first. It settles the crash-on-exceptions
 * preference, applies it to the platform's exception handling, and only then starts the SDK. The
 * lesson loggers build an event name and attributes from a LangData, and they send them only while
 * analyticsEnabled is true.
 */
#include "app/Analytics.h"

#include "languages/LangData.h"
#include "languages/Language.h"
#include "platform/foundation/PlatformException.h"
#include "platform/plist/UserDefaults.h"

namespace wv {

namespace {
// A function-local static is created on the first call, so a do-nothing SDK exists before any
// setSdk. Returning a reference lets setSdk replace it in place.
std::shared_ptr<AnalyticsSdk>& currentSdk() {
    static std::shared_ptr<AnalyticsSdk> sdk = std::make_shared<NoAnalyticsSdk>();
    return sdk;
}
}  // namespace

void Analytics::setSdk(std::shared_ptr<AnalyticsSdk> sdk) {
    // A null argument puts a fresh do-nothing SDK back, so currentSdk() never holds null and every
    // caller can dereference it unchecked.
    currentSdk() = sdk ? std::move(sdk) : std::make_shared<NoAnalyticsSdk>();
}

const std::shared_ptr<AnalyticsSdk>& Analytics::sdk() { return currentSdk(); }

void Analytics::startAnalytics() {
    auto& defaults = UserDefaults::standard();
    // The default is registered only when the key is absent, so a value already stored is kept.
    if (!defaults.objectForKey("NSApplicationCrashOnExceptions"))
        defaults.setObject("NSApplicationCrashOnExceptions", plist::Value(true));
    // The application read the preference when it started, before a first launch had one:
    // what is registered here holds from now on, for the crash kit that reads it as it starts
    // and for what becomes of an exception after the kit has recorded it alike.
    const auto crash = defaults.objectForKey("NSApplicationCrashOnExceptions");
    // The value is read back rather than assumed true, because a stored value may be false or not
    // a bool; anything that is not a bool counts as false.
    PlatformException::setCrashOnExceptions(crash && crash->is<bool>() && *crash->get<bool>());
    currentSdk()->start();
}

EventAttributes Analytics::lessonEventAttributes(const LangData& langData) {
    return {{"lang", std::string(languageName(langData.type()))},
            {"layout", langData.keys().layoutData().name()},
            {"auto", langData.difficultyAuto() ? "true" : "false"}};
}

std::string Analytics::lessonName(const LangData& langData) {
    // Difficulty counts from zero: difficulty 0 gives "lesson_1" and difficulty 6 gives
    // "lesson_7".
    return "lesson_" + std::to_string(langData.difficulty() + 1);
}

void Analytics::logLessonStart(const LangData& langData) {
    const auto attributes = lessonEventAttributes(langData);
    if (analyticsEnabled) currentSdk()->logLevelStart(lessonName(langData), attributes);
    const std::string name = "SessonStarted - " + std::string(languageName(langData.type())) +
                             " - " + langData.keys().layoutData().name();
    if (analyticsEnabled) currentSdk()->logCustomEvent(name, {});
}

void Analytics::logLessonEnd(const LangData& langData, int typedCharacters, int typos) {
    if (!analyticsEnabled) return;
    // A line with no typo reports success 1. Any typo leaves success empty rather than 0: typos 3
    // gives nullopt.
    const std::optional<int64_t> success = typos == 0 ? std::optional<int64_t>(1) : std::nullopt;
    currentSdk()->logLevelEnd(lessonName(langData), typedCharacters, success,
                              lessonEventAttributes(langData));
}

void Analytics::logContentView(const std::string& name, const std::optional<std::string>& type,
                               const std::optional<std::string>& id,
                               const EventAttributes& attributes) {
    if (analyticsEnabled) currentSdk()->logContentView(name, type, id, attributes);
}

}  // namespace wv
