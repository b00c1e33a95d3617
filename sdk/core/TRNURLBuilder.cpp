#include "sdk/core/TRNURLBuilder.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/net/URLString.h"

namespace wv {

namespace {

void appendEscaped(std::string& out, unsigned char c) {
    static const char* hex = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A letter, then letters, digits, "+", "-" or "." (ASCII only, whatever the locale).
bool isScheme(const std::string& text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text[0])) return false;
    for (char c : text) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

std::string textOf(const TRNURLBuilder::Value& value) {
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    if (auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (auto* u = std::get_if<uint64_t>(&value)) return std::to_string(*u);
    std::ostringstream out;
    out << std::get<double>(value);
    return out.str();
}

}  // namespace

TRNURLBuilder TRNURLBuilder::URLWithBase(std::string base) {
    TRNURLBuilder builder;
    builder.urlString_ = std::move(base);
    builder.baseLength_ = builder.urlString_.size();
    return builder;
}

void TRNURLBuilder::appendComponent(const std::string& component) {
    pathAppended_ = true;
    urlString_ += component;
}

void TRNURLBuilder::escapeAndAppendComponent(const std::string& component) {
    appendComponent(escapeString(component));
}

void TRNURLBuilder::appendValue(const std::optional<Value>& value, const std::string& name) {
    if (!value) return;
    urlString_ += queryParams_ == 0 ? "?" : "&";
    ++queryParams_;
    urlString_ += name;
    urlString_ += "=";
    urlString_ += escapeQueryValue(textOf(*value));
}

std::string TRNURLBuilder::escapeString(const std::string& text) {
    static const char* kIllegal = " \"<>{}|\\^[]`";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || std::strchr(kIllegal, c))
            appendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string TRNURLBuilder::escapeQueryValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isUnreserved(c))
            out += static_cast<char>(c);
        else
            appendEscaped(out, c);
    }
    return out;
}

std::optional<std::string> TRNURLBuilder::URL() const {
    // The path glued on after a "?" would be sent as part of the query (the service's own path
    // never asked for), after a "#" it would not be sent at all.
    const std::string_view base = std::string_view(urlString_).substr(0, baseLength_);
    if (pathAppended_ && base.find_first_of("?#") != std::string_view::npos) {
        // Asked again for every request to it (each waiting report): said once in a run.
        const std::string line = "[Tarnel] The endpoint '" + textForLog(std::string(base)) +
                                 "' holds a query or a fragment, which no request path can "
                                 "follow: nothing is sent to it";
        Log::systemOnce(line, line);
        return std::nullopt;
    }
    if (!net::isValidURL(urlString_)) return std::nullopt;
    return urlString_;
}

std::string TRNURLBuilder::textForLog(const std::string& url) {
    // Where the userinfo ends cannot be read from the text: a "/", "?" or "#" typed raw into a
    // password ends it for no one who typed it, so any "@" may be the one that does. All from
    // the first ":" after the scheme (or from the start, without one) to the last "@" is
    // hidden: a path or a query holding an "@" is hidden with it, which only shortens the line.
    std::string shown = url;
    const size_t at = shown.rfind('@');
    if (at == std::string::npos) return logText(shown);
    const size_t scheme = shown.find("://");
    const size_t start = scheme != std::string::npos && isScheme(shown.substr(0, scheme))
                             ? scheme + 3
                             : 0;
    const size_t colon = shown.find(':', start);
    if (colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    return logText(shown);
}

}  // namespace wv
