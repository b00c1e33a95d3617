/*
 * Gathers the facts that head each event log and builds them into a JSON line. The constructor
 * reads the API key, beta token, app bundle, host and installation facts once, passing outside
 * text through a UTF-8 round-trip. dictionaryRepresentationWithStartTime then builds an ordered
 * object from those stored fields plus the start time given. unwrapBetaToken is static and usable
 * without an instance.
 */
#include "sdk/analytics/PLRMetadata.h"

#include <unistd.h>

#include "platform/foundation/Text.h"
#include "sdk/core/TRNApplication.h"
#include "sdk/core/TRNHost.h"
#include "sdk/core/Tarnel.h"

namespace wv {

namespace {

// An empty optional leaves the key out of the object entirely rather than writing a JSON null.
template <class T>
void setValue(nlohmann::ordered_json& dictionary, const char* key, const std::optional<T>& value) {
    if (value) dictionary[key] = *value;
}

// Text from outside the kit (the host application's key, its bundle, the machine) with every
// byte that is not UTF-8 read as U+FFFD, as the kit reads such text everywhere: the metadata
// line heads every log, and one value JSON cannot hold would leave the run without any.
std::string unicodeText(const std::string& text) { return text::fromUtf16(text::toUtf16(text)); }

// An absent value stays absent, so setValue later omits its key.
std::optional<std::string> unicodeText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return unicodeText(*text);
}

uint32_t processorCount() {
    // sysconf returns -1 when the count is unavailable; the metadata then reports 0 cores instead
    // of wrapping to a huge unsigned value.
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? uint32_t(n) : 0;
}

}  // namespace

PLRMetadata::PLRMetadata(Tarnel& tarnel, const std::optional<std::string>& betaToken)
    : APIKey_(unicodeText(tarnel.APIKey())),
      betaToken_(unicodeText(unwrapBetaToken(betaToken))),
      buildVersion_(unicodeText(TRNApplicationBuildVersion())),
      bundleIdentifier_(unicodeText(TRNApplicationBundleIdentifier())),
      displayVersion_(unicodeText(TRNApplicationDisplayVersion())),
      executionIdentifier_(tarnel.executionIdentifier()),
      hostModel_(unicodeText(TRNHostModel())),
      installationId_(unicodeText(tarnel.installID())),
      instanceIdentifier_(unicodeText(tarnel.instanceIdentifier())),
      locale_(TRNHostLocaleIdentifier()),
      numberOfCores_(processorCount()),
      OSBuildVersion_(unicodeText(TRNHostOSBuildVersion())),
      OSDisplayVersion_(TRNHostOSDisplayVersion()) {}

// Accepts only a token with exactly one colon whose prefix is "2", returning what follows it. For
// example, "2:abc" gives "abc", while "3:abc", "abc" and "2:a:b" all give none.
std::optional<std::string> PLRMetadata::unwrapBetaToken(const std::optional<std::string>& token) {
    if (!token) return std::nullopt;
    const size_t colon = token->find(':');
    if (colon == std::string::npos || token->find(':', colon + 1) != std::string::npos)
        return std::nullopt;
    if (token->substr(0, colon) != "2") return std::nullopt;
    return token->substr(colon + 1);
}

nlohmann::ordered_json PLRMetadata::dictionaryRepresentationWithStartTime(
    uint64_t startTime) const {
    // No advertising framework exists on this platform: its values are fixed here.
    const std::optional<std::string> identifierForAdvertising;
    const bool advertisingSupportFrameworkLinked = false;
    const bool trackingForAdvertisingEnabled = false;
    const uint32_t platformCode = 0;

    // ordered_json keeps insertion order, so the keys appear in the written line in the order of
    // the assignments below.
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["generator"] = kGenerator;
    setValue(d, "api_key", APIKey_);
    d["session_id"] = executionIdentifier_;
    d["started_at"] = startTime;
    // identifierForAdvertising is always empty here, so the advertising_id key is never written.
    setValue(d, "advertising_id", identifierForAdvertising);
    setValue(d, "beta_tester_token", betaToken_);
    d["links_ad_support"] = advertisingSupportFrameworkLinked;
    d["advertising_tracking_enabled"] = trackingForAdvertisingEnabled;
    d["install_id"] = installationId_;
    setValue(d, "model", hostModel_);
    // The same host model string is written under both "model" and "machine".
    setValue(d, "machine", hostModel_);
    setValue(d, "locale", locale_);
    setValue(d, "os_build", OSBuildVersion_);
    d["os_version"] = OSDisplayVersion_;
    d["platform"] = platform_;
    d["platform_code"] = platformCode;
    d["cores"] = numberOfCores_;
    d["jailbroken"] = isJailbroken();
    setValue(d, "bundle_id", bundleIdentifier_);
    setValue(d, "bundle_version", buildVersion_);
    setValue(d, "bundle_short_version", displayVersion_);
    setValue(d, "instance_id", instanceIdentifier_);
    return d;
}

}  // namespace wv
