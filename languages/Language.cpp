/*
 * Maps the Language enumeration to a checked conversion from its raw value, to its short name and
 * to the locale of its case rules.
 */
#include "languages/Language.h"

#include <array>

namespace wv {

namespace {
// Indexed by raw value, so the order must follow the enumerators: kNames[6] is "gr".
constexpr std::array<std::string_view, 10> kNames = {"en", "ua", "ru", "de", "es",
                                                     "fr", "gr", "tr", "it", "pr"};
}

std::optional<Language> languageFromRawValue(int raw) {
    // The bounds come from the name table, so a raw value is accepted exactly when it has a name.
    if (raw < 0 || raw >= int(kNames.size())) return std::nullopt;
    return static_cast<Language>(raw);
}

std::string_view languageName(Language language) {
    int raw = rawValue(language);
    // Guards against a Language cast from a raw value outside the enumerators.
    if (raw < 0 || raw >= int(kNames.size())) return {};
    return kNames[size_t(raw)];
}

const char* caseRulesLocale(Language language) {
    switch (language) {
        // Some locale ids differ from the names: "ua" gives "uk", "gr" gives "el", "pr" gives
        // "pt".
        case Language::en:
            return "en";
        case Language::ua:
            return "uk";
        case Language::ru:
            return "ru";
        case Language::de:
            return "de";
        case Language::es:
            return "es";
        case Language::fr:
            return "fr";
        case Language::gr:
            return "el";
        case Language::tr:
            return "tr";
        case Language::it:
            return "it";
        case Language::pr:
            return "pt";
    }
    return "";
}

}  // namespace wv
