#include "engine/Capitalizer.h"

#include "languages/Graphemes.h"
#include "languages/KeyMapBase.h"
#include "languages/Language.h"
#include "languages/SymbolText.h"
#include "platform/foundation/Text.h"

namespace wv {

namespace {

std::string_view languageOf(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_-@"));
}

// Languages whose case rules change plain ASCII letters (the dotted and dotless i).
bool hasOwnAsciiCasing(std::string_view locale) {
    const std::string_view language = languageOf(locale);
    return language == "tr" || language == "az";
}

// Greek drops the accents only when a whole word is written in capitals; a capital initial
// keeps its accent ("Άλφα"), which is what the root rules give for a single letter.
std::string initialCaseLocale(std::string locale) {
    return languageOf(locale) == "el" ? std::string() : locale;
}

bool layoutTypes(const KeyMapBase& keys, std::string_view character) {
    const std::string wanted = symbol::normalized(character);
    const KeyboardLayoutData& layout = keys.layoutData();
    // The line asks for a dead-key letter as its two presses.
    if (layout.combinator() && layout.combinator()->contains(wanted)) return true;
    // The typing screen lights the key of the lower case, with Shift and Option as the key's
    // entries say, and never Caps Lock. A Shift entry wins over upper-casing, so on AZERTY Shift
    // with the "é" key types "2": a capital that only Caps Lock gives would be a typo every time.
    const auto code = keys.keyCodeForSymbol(keys.lowercased(wanted));
    if (code) {
        return keys.symbolForKeyCode(*code, keys.isShiftSymbol(wanted, *code), false,
                                     keys.isAltSymbol(wanted, *code)) == wanted;
    }
    // Nothing lit, as for a lower case that no key has: a key of the capital itself still
    // lets the learner type it.
    return layout.keyCodeForSymbol(wanted).has_value();
}

}  // namespace

Capitalizer Capitalizer::forKeyMap(const KeyMapBase& keys) {
    return Capitalizer(caseRulesLocale(keys.lang()),
                       [&keys](std::string_view capital) { return layoutTypes(keys, capital); });
}

Capitalizer::Capitalizer(std::string locale, CanType canType)
    : locale_(initialCaseLocale(std::move(locale))),
      canType_(std::move(canType)),
      asciiFollowsRootRules_(!hasOwnAsciiCasing(locale_)) {}

std::string Capitalizer::capitalize(std::string_view word) const {
    const size_t size = firstGraphemeSize(word);
    if (size == 0) return std::string(word);
    const std::string_view initial = word.substr(0, size);
    std::string capital;
    if (size == 1 && asciiFollowsRootRules_) {
        const char c = initial[0];
        capital.assign(1, c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    } else {
        capital = text::upper(initial, locale_.c_str());
    }
    if (capital == initial) return std::string(word);
    if (canType_ && !canType_(capital)) return std::string(word);
    capital.append(word.substr(size));
    return capital;
}

}  // namespace wv
