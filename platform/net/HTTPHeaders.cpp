/*
 * Keeps header fields as name-value pairs in a vector in order of first appearance. Every lookup
 * is a linear scan through equalNames, which compares names with ASCII case folding. set and add
 * first pass both strings through fitsOnOneLine, then find the field by name to replace it, extend
 * it or append it. Because the constructor goes through add, each name appears at most once.
 */
#include "platform/net/HTTPHeaders.h"

#include <algorithm>

#include "platform/foundation/Log.h"

namespace wv::net {

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
    // Repeated names in the list are joined, and a refused field is dropped with only its log
    // line.
    for (const auto& f : fields) add(f.first, f.second);
}

bool HTTPHeaders::equalNames(std::string_view a, std::string_view b) {
    // ASCII's case alone: the C library's tolower follows the session, and a Turkish one
    // keeps 'I' apart from 'i'.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // Bytes outside A–Z, including those at 0x80 and above, must match exactly.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::vector<HTTPHeaders::Field>::const_iterator HTTPHeaders::find(std::string_view name) const {
    return std::find_if(fields_.begin(), fields_.end(),
                        [&](const Field& f) { return equalNames(f.first, name); });
}

std::vector<HTTPHeaders::Field>::iterator HTTPHeaders::find(std::string_view name) {
    return std::find_if(fields_.begin(), fields_.end(),
                        [&](const Field& f) { return equalNames(f.first, name); });
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    auto it = find(name);
    if (it == fields_.end()) return std::nullopt;
    return it->second;
}

bool HTTPHeaders::fitsOnOneLine(std::string_view name, std::string_view value) {
    // The explicit length of 3 puts the NUL in the set; built from the literal alone, the view
    // would end at the NUL.
    constexpr std::string_view kLineBreaking("\r\n\0", 3);
    if (name.find_first_of(kLineBreaking) == std::string_view::npos &&
        value.find_first_of(kLineBreaking) == std::string_view::npos)
        return true;
    // The name as it can be shown on one log line of its own.
    std::string shown;
    // Only the name is logged, with CR, LF and NUL escaped so the log entry itself stays on one
    // line; the value is never written to the log.
    for (char c : name) {
        if (kLineBreaking.find(c) == std::string_view::npos) {
            shown += c;
        } else {
            shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\0";
        }
    }
    Log::print("HTTP header field " + shown + " refused: a line break or NUL in it");
    return false;
}

bool HTTPHeaders::set(std::string_view name, std::string value) {
    if (!fitsOnOneLine(name, value)) return false;
    auto it = find(name);
    if (it != fields_.end()) {
        // The field keeps its first spelling of the name and its place in the order.
        it->second = std::move(value);
    } else {
        fields_.emplace_back(std::string(name), std::move(value));
    }
    return true;
}

bool HTTPHeaders::add(std::string_view name, std::string value) {
    if (!fitsOnOneLine(name, value)) return false;
    auto it = find(name);
    if (it != fields_.end()) {
        // For example, add("Accept", "a") and then add("accept", "b") give a single field, Accept:
        // a, b.
        it->second += ", " + value;
    } else {
        fields_.emplace_back(std::string(name), std::move(value));
    }
    return true;
}

void HTTPHeaders::remove(std::string_view name) {
    // remove_if erases every field whose name matches, whatever its case.
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return equalNames(f.first, name); }),
                  fields_.end());
}

}  // namespace wv::net
