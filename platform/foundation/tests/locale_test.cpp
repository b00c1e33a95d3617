/*
 * Checks how Locale derives a locale identifier and a language code from LC_ALL, LC_MESSAGES and
 * LANG. Each case replaces those three variables through a ScopedLocaleEnv guard, which restores
 * them when the case ends. An absent optional in a case means no identifier or no language is
 * expected.
 */
#include "platform/foundation/Locale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wv {
namespace {

// Only these three are cleared and restored. Any other LC_ variable in the test's environment
// stays in effect.
const char* const kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

class ScopedLocaleEnv {
  public:
    // All three are unset before the case's values are applied, so a variable that a case leaves
    // out counts as unset, not inherited.
    explicit ScopedLocaleEnv(const std::map<std::string, std::string>& values) {
        for (const char* name : kVariables) {
            if (const char* old = getenv(name)) saved_[name] = old;
            unsetenv(name);
        }
        for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
    }
    // Unsetting all three first means a variable that was unset before the guard is unset again
    // afterwards.
    ~ScopedLocaleEnv() {
        for (const char* name : kVariables) unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    // Holds only the variables that had a value when the guard was made.
    std::map<std::string, std::string> saved_;
};

struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> identifier;
    std::optional<std::string> language;
};

// The expected results follow precedence LC_ALL, then LC_MESSAGES, then LANG, and an empty
// variable is skipped. The codeset and any @modifier are stripped from the name. The language is
// the part before the underscore. For example, "ca_ES.UTF-8@valencia" gives "ca_ES" and "ca". C,
// POSIX, and any name containing bytes, spaces, slashes or line breaks outside a locale name give
// no result at all.
TEST(Locale, IdentifierAndLanguageFromTheEnvironment) {
    const std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt},
        {{{"LANG", "uk_UA.UTF-8"}}, "uk_UA", "uk"},
        {{{"LANG", "de"}}, "de", "de"},
        {{{"LANG", "sr_RS@latin"}}, "sr_RS", "sr"},
        {{{"LANG", "C.UTF-8"}}, std::nullopt, std::nullopt},
        {{{"LANG", "POSIX"}}, std::nullopt, std::nullopt},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, "ru_RU", "ru"},
        {{{"LANG", "de_DE"}, {"LC_MESSAGES", "ru_RU"}, {"LC_ALL", "fr_CA"}}, "fr_CA", "fr"},
        {{{"LANG", "pt_BR"}, {"LC_ALL", ""}}, "pt_BR", "pt"},  // an empty variable is unset
        {{{"LANG", "ca_ES.UTF-8@valencia"}}, "ca_ES", "ca"},
        {{{"LANG", "de_DE.\xFF"}}, "de_DE", "de"},  // the codeset is not part of it
        // The identifier goes out in HTTP headers and JSON: a name that is no locale's is none.
        {{{"LANG", "de_DE\xFF.UTF-8"}}, std::nullopt, std::nullopt},
        {{{"LANG", "de_DE\r\nX-Injected: yes"}}, std::nullopt, std::nullopt},
        {{{"LANG", "de_DE"}, {"LC_ALL", "tr TR"}}, std::nullopt, std::nullopt},
        {{{"LANG", "/usr/share/locale/de_DE"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedLocaleEnv env(c.env);
        // The map is sorted by key, and "LANG" sorts before both LC_ names. So in every case that
        // sets LANG, the label is LANG's value.
        const std::string label = c.env.empty() ? "(none)" : c.env.begin()->second;
        EXPECT_EQ(Locale::currentIdentifier(), c.identifier) << label;
        EXPECT_EQ(Locale::currentLanguageCode(), c.language) << label;
    }
}

}  // namespace
}  // namespace wv
