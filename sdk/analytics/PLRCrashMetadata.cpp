#include "sdk/analytics/PLRCrashMetadata.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "platform/foundation/DocumentDepth.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/core/TRNHashing.h"
#include "sdk/core/TRNQueueFile.h"

namespace wv {

namespace {

// What each value of a run's metadata (as PLRMetadata writes it) may hold.
enum class Kind {
    Text,        // a short line of text
    Identifier,  // 1 to 64 letters, digits and '-', as the kits make their identifiers
    Count,       // a number of at least 0, without a fraction
    Switch,      // true or false
};

struct Field {
    std::string_view key;
    Kind kind;
};

constexpr Field kFields[] = {
    {"generator", Kind::Text},
    {"api_key", Kind::Text},
    {"session_id", Kind::Identifier},
    {"started_at", Kind::Count},
    {"advertising_id", Kind::Text},
    {"beta_tester_token", Kind::Text},
    {"links_ad_support", Kind::Switch},
    {"advertising_tracking_enabled", Kind::Switch},
    {"install_id", Kind::Identifier},
    {"model", Kind::Text},
    {"machine", Kind::Text},
    {"locale", Kind::Text},
    {"os_build", Kind::Text},
    {"os_version", Kind::Text},
    {"platform", Kind::Text},
    {"platform_code", Kind::Count},
    {"cores", Kind::Count},
    {"jailbroken", Kind::Switch},
    {"bundle_id", Kind::Text},
    {"bundle_version", Kind::Text},
    {"bundle_short_version", Kind::Text},
    {"instance_id", Kind::Text},
};

// Far more than any value a run writes (a key, a version, a machine's name).
constexpr size_t kLongestText = 256;
// Far more than a run's whole record, which is about a kilobyte.
constexpr uint64_t kLargestRecord = 64 * 1024;

bool fits(const nlohmann::ordered_json& value, Kind kind) {
    switch (kind) {
        case Kind::Text:
            return value.is_string() &&
                   value.get_ref<const std::string&>().size() <= kLongestText &&
                   isPlainLineText(value.get_ref<const std::string&>());
        case Kind::Identifier:
            return value.is_string() && TRNIsKitIdentifier(value.get_ref<const std::string&>());
        case Kind::Count:
            return value.is_number_unsigned() ||
                   (value.is_number_integer() && value.get<int64_t>() >= 0);
        case Kind::Switch:
            return value.is_boolean();
    }
    return false;
}

// Only the values a run writes, each of the kind it writes, in the file's order: the record
// heads the crash event and goes out with it, so a value of another kind (a huge one, one that
// breaks the line, one no run writes) is left out, and said in one line.
nlohmann::ordered_json valuesOfARun(const nlohmann::ordered_json& read) {
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    std::string dropped;
    size_t count = 0;
    for (auto it = read.begin(); it != read.end(); ++it) {
        const Field* field = nullptr;
        for (const Field& f : kFields)
            if (f.key == it.key()) field = &f;
        if (field && fits(it.value(), field->kind)) {
            kept[it.key()] = it.value();
            continue;
        }
        if (count++ > 0 && dropped.size() <= 200) dropped += ", ";
        if (dropped.size() <= 200) dropped += it.key();
    }
    if (count > 0)
        Log::system("[Plurio] Left out " + std::to_string(count) + " value" +
                    (count == 1 ? "" : "s") + " of the crash metadata that no run writes so (" +
                    logText(dropped) + ")");
    return kept;
}

}  // namespace

PLRCrashMetadata::PLRCrashMetadata(nlohmann::ordered_json dictionary)
    : raw_(dictionary.is_object() ? std::move(dictionary) : nlohmann::ordered_json::object()) {}

std::optional<nlohmann::ordered_json> PLRCrashMetadata::readSerializedDictionaryFromURL(
    const std::filesystem::path& path) {
    // Read as the kits' other files are (a regular file, never a link), and only up to a size a
    // run's record never reaches: a larger one is none, and is neither held nor parsed.
    const std::optional<std::string> text = TRNQueueFile::readStart(path, kLargestRecord + 1);
    if (text && text->size() > kLargestRecord) {
        // Left out whole, as the values no run writes are one by one, and said as they are.
        Log::system("[Plurio] Left out the crash metadata '" + logText(path.filename().native()) +
                    "': larger than any run's record");
        return std::nullopt;
    }
    if (!text || !DocumentDepth::jsonWithin(*text)) return std::nullopt;
    auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return valuesOfARun(parsed);
}

bool PLRCrashMetadata::writeSerializedDictionary(const nlohmann::ordered_json& dictionary,
                                                 const std::filesystem::path& path) {
    const std::string text =
        dictionary.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += size_t(n);
    }
    const bool ok = written == text.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace wv
