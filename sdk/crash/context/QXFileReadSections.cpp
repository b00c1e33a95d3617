#include "sdk/crash/context/QXFileReadSections.h"

#include <unistd.h>

#include "platform/foundation/DocumentDepth.h"
#include "sdk/core/TRNQueueFile.h"
#include "sdk/crash/context/HexDigits.h"
#include "sdk/crash/context/QXFile.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUtility.h"

namespace wv {
namespace {

// A line from a writer that still copied stray bytes unchanged, read as the writer now writes
// it, so that one odd byte in a path does not cost the whole line (and with it an image).
std::string escapeStrayBytes(std::string_view line) {
    std::string escaped;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const unsigned char* end = p + line.size();
    while (p < end) {
        const size_t length = QXFileUTF8SequenceLength(p, end);
        if (length == 0) {
            escaped += "\\u00";
            escaped += kHexDigits[*p >> 4];
            escaped += kHexDigits[*p & 0xf];
            ++p;
        } else {
            escaped.append(reinterpret_cast<const char*>(p), length);
            p += length;
        }
    }
    return escaped;
}

nlohmann::json parseLine(std::string_view line) {
    // The files lie on disk between runs: a line nested past the bound is as unreadable as a
    // torn one.
    if (!DocumentDepth::jsonWithin(line)) return nlohmann::json::value_t::discarded;
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() && !QXIsValidUTF8(line))
        object = nlohmann::json::parse(escapeStrayBytes(line), nullptr, false);
    return object;
}

}  // namespace

std::optional<std::vector<nlohmann::json>> QXFileReadSections(
    const std::optional<std::filesystem::path>& path, bool removeOnFailure,
    const QXFileSectionTransform& transform) {
    if (!path || path->empty()) {
        QXLogError("Error: input path is invalid\n");
        return std::nullopt;
    }
    // A link in a report folder is never followed: what it points at is no record.
    std::optional<std::string> text = TRNQueueFile::read(*path);
    if (!text) {
        // unlink, not remove: a directory in the file's place is not ours to delete.
        if (removeOnFailure) ::unlink(path->c_str());
        QXLogWarn("Unable to read file %s\n", path->c_str());
        return std::nullopt;
    }
    std::vector<nlohmann::json> sections;
    size_t skipped = 0;
    std::string_view rest(*text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        nlohmann::json object = parseLine(line);
        if (object.is_discarded() || !object.is_object()) {
            ++skipped;
            continue;
        }
        if (transform) {
            std::optional<nlohmann::json> replaced = transform(object);
            if (replaced) sections.push_back(std::move(*replaced));
        } else {
            sections.push_back(std::move(object));
        }
    }
    // Once per file: a file of garbage has a line break every few hundred bytes, and a line
    // for each would push what the kit's log is kept for out of it.
    if (skipped > 0)
        QXLogWarn("Lines that are no record skipped in %s: %zu\n", path->c_str(), skipped);
    return sections;
}

std::string QXFileHexEncodeString(std::string_view text) {
    std::string hex;
    hex.reserve(text.size() * 2);
    for (unsigned char c : text) {
        hex.push_back(kHexDigits[c >> 4]);
        hex.push_back(kHexDigits[c & 0xf]);
    }
    return hex;
}

std::optional<std::string> QXFileHexDecodeString(std::string_view hexText) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hexText.size(); i += 2) {
        uint8_t high = QXUtilityHexDigitValue(hexText[i]);
        uint8_t low = QXUtilityHexDigitValue(hexText[i + 1]);
        if (high > 15 || low > 15) break;
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    if (!QXIsValidUTF8(bytes)) return std::nullopt;
    return bytes;
}

bool QXIsValidUTF8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        const size_t length = QXFileUTF8SequenceLength(p, end);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

}  // namespace wv
