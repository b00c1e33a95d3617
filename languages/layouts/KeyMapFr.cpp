/*
 * Builds the French key map from five layouts, AZERTY, AZERTY PC, Canadian QWERTY, Swiss QWERTZ
 * and BÉPO, and hands them to KeyMapBase with Language::fr. Every layout gets the same
 * frenchDeadKeys array. Each pair holds a composed letter and its dead-key sequence; for example,
 * ^ then e gives ê. No layout here has an alt table.
 */
#include "languages/layouts/KeyMapFr.h"

namespace wv {

namespace frLayouts {

// Layers in printed order (kKeyRowsOrder): the key left of 1, digits, - =; q .. \; a .. ';
// the ISO extra key, z .. /. "" is a key without an entry.

// clang-format off
constexpr KeyRows azerty = {
    "<", "&", "é", "\"", "'", "(", "§", "è", "!", "ç", "à", ")", "-",
    "a", "z", "e", "r", "t", "y", "u", "i", "o", "p", "^", "$", "`",
    "q", "s", "d", "f", "g", "h", "j", "k", "l", "m", "ù",
    "", "w", "x", "c", "v", "b", "n", ",", ";", ":", "=",
};

// AZERTY Shift layer: the digits come with Shift, while the plain digit-row keys type punctuation
// and accented letters.
constexpr KeyRows azertyShift = {
    ">", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\u00B0", "_",
    "", "", "", "", "", "", "", "", "", "", "\u00A8", "*", "£",
    "", "", "", "", "", "", "", "", "", "", "%",
    "", "", "", "", "", "", "", "?", ".", "/", "+",
};

// PC variant: differs from AZERTY on keys 6 and 8, the key after ), and the last key of both the q
// row and the z row.
constexpr KeyRows azertyPC = {
    "<", "&", "é", "\"", "'", "(", "-", "è", "_", "ç", "à", ")", "=",
    "a", "z", "e", "r", "t", "y", "u", "i", "o", "p", "^", "$", "*",
    "q", "s", "d", "f", "g", "h", "j", "k", "l", "m", "ù",
    "", "w", "x", "c", "v", "b", "n", ",", ";", ":", "!",
};

// μ here is U+03BC, the Greek letter, on the last key of the q row.
constexpr KeyRows azertyShiftPC = {
    ">", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\u00B0", "+",
    "", "", "", "", "", "", "", "", "", "", "\u00A8", "£", "\u03BC",
    "", "", "", "", "", "", "", "", "", "", "%",
    "", "", "", "", "", "", "", "?", ".", "/", "§",
};

// Canadian layout: ù on the key left of 1, with accented letters at the ends of the letter rows.
constexpr KeyRows qwertyCA = {
    "ù", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "^", "ç", "à",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", ";", "è",
    "", "z", "x", "c", "v", "b", "n", "m", ",", ".", "é",
};

// The Canadian Shift layer gives no entry to the key left of 1 or to the last keys of the letter
// rows.
constexpr KeyRows qwertyShiftCA = {
    "", "!", "@", "#", "$", "%", "?", "&", "*", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "\u00A8", "", "",
    "", "", "", "", "", "", "", "", "", ":", "",
    "", "", "", "", "", "", "", "", "'", "\"", "",
};

// Swiss layout for French: é and à where the German Swiss table has ö and ä. The Shift layer has
// the same entries as the German Swiss one.
constexpr KeyRows qwertzSW = {
    "<", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "'", "^",
    "q", "w", "e", "r", "t", "z", "u", "i", "o", "p", "ü", "\u00A8", "$",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", "é", "à",
    "", "y", "x", "c", "v", "b", "n", "m", ",", ".", "-",
};

constexpr KeyRows qwertzSWShift = {
    ">", "+", "\"", "*", "ç", "%", "&", "/", "(", ")", "=", "?", "`",
    "", "", "", "", "", "", "", "", "", "", "", "!", "£",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", ";", ":", "_",
};

// BÉPO base layer: the digit row types symbols plain, and ^ sits plain on the sixth key of the q
// row.
constexpr KeyRows bepo = {
    "$", "\"", "«", "»", "(", ")", "@", "+", "-", "/", "*", "=", "%",
    "b", "é", "p", "o", "è", "^", "v", "d", "l", "j", "z", "w", "ç",
    "a", "u", "i", "e", ",", "c", "t", "s", "r", "n", "m",
    "", "à", "y", "x", ".", "k", "'", "q", "g", "h", "f",
};

// BÉPO Shift layer: the digits come with Shift, and only a few letter-area keys have entries.
constexpr KeyRows bepoShift = {
    "#", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\u00B0", "`",
    "", "", "", "", "", "!", "", "", "", "", "", "", "",
    "", "", "", "", ";", "", "", "", "", "", "",
    "", "", "", "", ":", "", "?", "", "", "", "",
};
// clang-format on

// The same pairs go to every layout; each keeps those it can type.
constexpr DeadKeyPair frenchDeadKeys[] = {
    {"ê", "^e"}, {"â", "^a"}, {"ô", "^o"}, {"î", "^i"}, {"û", "^u"},
    {"è", "`e"}, {"à", "`a"}, {"ò", "`o"}, {"ì", "`i"}, {"ù", "`u"},
};

// Each call passes nullptr for the alt table so that frenchDeadKeys reaches the dead-key
// parameter.
KeyMapBase::Layouts makeLayouts() {
    KeyMapBase::Layouts layouts;
    layouts.push_back(std::make_unique<KeyboardLayoutData>("AZERTY", azerty, azertyShift, nullptr,
                                                           frenchDeadKeys));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("AZERTY PC", azertyPC, azertyShiftPC,
                                                           nullptr, frenchDeadKeys));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("QWERTY Canada", qwertyCA, qwertyShiftCA,
                                                           nullptr, frenchDeadKeys));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("QWERTZ Swiss", qwertzSW, qwertzSWShift,
                                                           nullptr, frenchDeadKeys));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("B\u00C9PO", bepo, bepoShift, nullptr,
                                                           frenchDeadKeys));
    return layouts;
}

}  // namespace frLayouts

KeyMapFr::KeyMapFr() : KeyMapBase(Language::fr, frLayouts::makeLayouts()) {}

}  // namespace wv
