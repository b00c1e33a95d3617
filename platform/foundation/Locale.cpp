#include "platform/foundation/Locale.h"

#include <algorithm>
#include <cstdlib>

namespace wv {

namespace {

std::string environmentLocale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return {};
}

// What a locale's name can hold before its codeset and modifier. Anything else is no locale
// the C library could load, and the identifier goes out in HTTP headers and JSON: a line
// break or a byte that is not UTF-8 there would cut a header in two or lose a whole log.
bool isIdentifierCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

std::optional<std::string> Locale::currentIdentifier() {
    const std::string locale = environmentLocale();
    std::string identifier = locale.substr(0, locale.find_first_of(".@"));
    if (!std::all_of(identifier.begin(), identifier.end(), isIdentifierCharacter))
        return std::nullopt;
    const std::string language = identifier.substr(0, identifier.find_first_of("_-"));
    if (language.empty() || language == "C" || language == "POSIX") return std::nullopt;
    return identifier;
}

std::optional<std::string> Locale::currentLanguageCode() {
    auto identifier = currentIdentifier();
    if (!identifier) return std::nullopt;
    return identifier->substr(0, identifier->find_first_of("_-"));
}

}  // namespace wv
