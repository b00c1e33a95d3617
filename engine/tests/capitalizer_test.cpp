#include "engine/Capitalizer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "languages/KeyMapBase.h"
#include "languages/LetterGroups.h"
#include "languages/SymbolText.h"
#include "languages/layouts/KeyMapDe.h"
#include "languages/layouts/KeyMapEn.h"
#include "languages/layouts/KeyMapEs.h"
#include "languages/layouts/KeyMapFr.h"
#include "languages/layouts/KeyMapGr.h"
#include "languages/layouts/KeyMapIt.h"
#include "languages/layouts/KeyMapPr.h"
#include "languages/layouts/KeyMapRu.h"
#include "languages/layouts/KeyMapTr.h"
#include "languages/layouts/KeyMapUk.h"
#include "platform/foundation/Text.h"

namespace wv {
namespace {

TEST(Capitalizer, FollowsTheLanguagesCaseRules) {
    // clang-format off
    struct Case {
        const char* locale;
        const char* word;
        const char* capitalised;
    } cases[] = {
        {"", "istanbul", "Istanbul"},
        {"en", "istanbul", "Istanbul"},
        {"tr", "istanbul", "İstanbul"},
        {"tr", "ılık", "Ilık"},
        {"ru", "привет", "Привет"},
        {"uk", "їжак", "Їжак"},
        {"el", "άλφα", "Άλφα"},
        {"de", "ärger", "Ärger"},
        {"de", "ßa", "SSa"},                   // the full mapping may give more than one character
        {"fr", "e\u0301te\u0301", "E\u0301te\u0301"},  // the accent stays with its letter
        {"", "42", "42"},
        {"", "", ""},
        {"", "Abc", "Abc"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(Capitalizer(c.locale, nullptr).capitalize(c.word), c.capitalised)
            << c.locale << " " << c.word;
    }
    EXPECT_EQ(Capitalizer().capitalize("istanbul"), "Istanbul");
}

TEST(Capitalizer, KeepsTheWordWhenTheCapitalCannotBeTyped) {
    std::vector<std::string> asked;
    Capitalizer capitals("tr", [&asked](std::string_view capital) {
        asked.emplace_back(capital);
        return capital != "İ";
    });
    EXPECT_EQ(capitals.capitalize("istanbul"), "istanbul");
    EXPECT_EQ(capitals.capitalize("ankara"), "Ankara");
    EXPECT_EQ(capitals.capitalize("2019"), "2019");  // no capital to type: not asked
    EXPECT_EQ(asked, (std::vector<std::string>{"İ", "A"}));
}

// Two small layouts: the first types "İ" and "O" with Shift, "E" as the upper case of "e", and
// "Ô" as the dead key "^" then "O"; the second has only "a", "b" and "ü".
std::unique_ptr<KeyMapBase> turkishKeyMap() {
    KeyRows base{}, shift{}, other{}, otherShift{};
    base[0] = "i";
    shift[0] = "İ";
    base[1] = "o";
    shift[1] = "O";
    base[2] = "^";
    base[3] = "e";
    other[0] = "a";
    other[1] = "b";
    other[2] = "ü";
    static const std::array<DeadKeyPair, 2> pairs{{{"Ô", "^O"}, {"ô", "^o"}}};
    KeyMapBase::Layouts layouts;
    layouts.push_back(std::make_unique<KeyboardLayoutData>("first", base, shift, nullptr, pairs));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("second", other, otherShift));
    return std::make_unique<KeyMapBase>(Language::tr, std::move(layouts));
}

TEST(Capitalizer, ForAKeyMapUsesItsLanguageAndItsCurrentLayout) {
    auto keys = turkishKeyMap();
    const Capitalizer capitals = Capitalizer::forKeyMap(*keys);
    // clang-format off
    struct Case {
        int layout;
        const char* word;
        const char* rendered;
    } cases[] = {
        {0, "istanbul", "İstanbul"},  // Turkish rules, Shift entry
        {0, "ocak", "Ocak"},
        {0, "ôter", "Ôter"},          // a dead-key pair
        {0, "ekim", "Ekim"},          // Shift on a base key without a Shift entry
        {0, "ağır", "ağır"},          // no "A" on this layout
        {1, "istanbul", "istanbul"},
        {1, "ağır", "Ağır"},
        {1, "über", "Über"},
        {1, "ôter", "ôter"},
    };
    // clang-format on
    for (const auto& c : cases) {
        keys->selectLayout(c.layout);
        EXPECT_EQ(capitals.capitalize(c.word), c.rendered) << c.layout << " " << c.word;
    }
}

TEST(Capitalizer, ForTheShippedLayouts) {
    KeyMapEn english;
    KeyMapDe german;
    KeyMapFr french;
    KeyMapIt italian;
    // clang-format off
    struct Case {
        KeyMapBase& keys;
        const char* layout;
        const char* word;
        const char* rendered;
    } cases[] = {
        {english, "QWERTY", "istanbul", "Istanbul"},
        {german, "QWERTZ", "ärger", "Ärger"},
        {german, "QWERTZ", "über", "Über"},
        {german, "QWERTZ", "ßa", "ßa"},  // "SS" is no key's capital
        // Shift on the é, à and ç keys of AZERTY gives 2, 0 and 9: only Caps Lock gives the
        // capitals, and the key guide lights Shift.
        {french, "AZERTY", "école", "école"},
        {french, "AZERTY", "à", "à"},
        {french, "AZERTY PC", "ça", "ça"},
        {french, "AZERTY", "arbre", "Arbre"},
        {french, "QWERTY Canada", "école", "École"},
        {italian, "Italiano", "èra", "èra"},  // Shift gives "é"
        {italian, "Italiano", "casa", "Casa"},
        {italian, "Typewriter", "òra", "òra"},  // Shift gives "!"
    };
    // clang-format on
    for (const auto& c : cases) {
        c.keys.selectLayoutByName(c.layout);
        ASSERT_EQ(c.keys.layoutData().name(), c.layout);
        EXPECT_EQ(Capitalizer::forKeyMap(c.keys).capitalize(c.word), c.rendered)
            << c.layout << " " << c.word;
    }
}

// The presses the typing screen asks for, one after the other, to type `character`: a letter
// of the layout's dead-key table as its dead key and then its letter, any other on its own.
std::vector<std::string> askedPresses(const KeyboardLayoutData& layout,
                                      const std::string& character) {
    if (const KeyMapCombinator* combinator = layout.combinator()) {
        if (const auto sequence = combinator->sequence(character)) {
            const std::string deadKey(symbol::firstCodePoint(*sequence));
            return {deadKey, sequence->substr(deadKey.size())};
        }
    }
    return {character};
}

// What a learner types who presses, for each asked press, the key the guide lights (the key
// of the press lower-cased by the language's rules) with the Shift and Option it lights, and
// never Caps Lock.
std::string typedByFollowingTheGuide(const KeyMapBase& keys, const std::string& character) {
    std::string typed;
    for (const std::string& press : askedPresses(keys.layoutData(), character)) {
        const auto code = keys.keyCodeForSymbol(keys.lowercased(press));
        if (!code) return typed + "<no key lit>";
        const bool shift = keys.isShiftSymbol(press, *code);
        const bool option = keys.isAltSymbol(press, *code);
        typed += keys.symbolForKeyCode(*code, shift, false, option).value_or("<nothing>");
    }
    return typed;
}

TEST(Capitalizer, UsesACapitalExactlyWhenTheKeyGuideTypesIt) {
    std::vector<std::unique_ptr<KeyMapBase>> keyMaps;
    keyMaps.push_back(std::make_unique<KeyMapEn>());
    keyMaps.push_back(std::make_unique<KeyMapUk>());
    keyMaps.push_back(std::make_unique<KeyMapRu>());
    keyMaps.push_back(std::make_unique<KeyMapDe>());
    keyMaps.push_back(std::make_unique<KeyMapEs>());
    keyMaps.push_back(std::make_unique<KeyMapFr>());
    keyMaps.push_back(std::make_unique<KeyMapGr>());
    keyMaps.push_back(std::make_unique<KeyMapTr>());
    keyMaps.push_back(std::make_unique<KeyMapIt>());
    keyMaps.push_back(std::make_unique<KeyMapPr>());
    for (const auto& keys : keyMaps) {
        // The capital the language's case rules give, whether or not a key types it.
        const Capitalizer caseRules(caseRulesLocale(keys->lang()), nullptr);
        const Capitalizer capitals = Capitalizer::forKeyMap(*keys);
        for (size_t layout = 0; layout < keys->layouts().size(); ++layout) {
            keys->selectLayout(int(layout));
            int capitalised = 0;
            for (const std::string& group : letterGroups(keys->lang())) {
                for (const std::string& letter : text::characters(group)) {
                    const std::string capital = caseRules.capitalize(letter);
                    if (capital == letter) continue;
                    std::string asked;
                    for (const auto& press : askedPresses(keys->layoutData(), capital)) {
                        asked += press;
                    }
                    const std::string typed = typedByFollowingTheGuide(*keys, capital);
                    const std::string rendered = capitals.capitalize(letter);
                    EXPECT_EQ(rendered, typed == asked ? capital : letter)
                        << languageName(keys->lang()) << " / " << keys->layoutData().name()
                        << ": for " << capital << " the guide makes the learner type " << typed;
                    capitalised += rendered != letter;
                }
            }
            // Every layout types the capitals of most of its letters with Shift.
            EXPECT_GT(capitalised, 15)
                << languageName(keys->lang()) << " / " << keys->layoutData().name();
        }
    }
}

}  // namespace
}  // namespace wv
