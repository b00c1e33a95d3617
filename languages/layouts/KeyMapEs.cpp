/*
 * Builds the Spanish key map from two layouts, QWERTY and QWERTY ISO, and hands them to KeyMapBase
 * with Language::es. Each layout is a base and a Shift layer, with no alt table or dead-key pairs.
 */
#include "languages/layouts/KeyMapEs.h"

namespace wv {

namespace esLayouts {

// Layers in printed order (kKeyRowsOrder): the key left of 1, digits, - =; q .. \; a .. ';
// the ISO extra key, z .. /. "" is a key without an entry.

// clang-format off
constexpr KeyRows qwerty = {
    "<", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "\u00B4", "`", "'",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", "ñ", ";",
    "", "z", "x", "c", "v", "b", "n", "m", ",", ".", "ç",
};

// The last key of the z row has no Shift entry, while ¿ and ? sit on the two keys before it.
constexpr KeyRows qwertyShift = {
    ">", "¡", "!", "#", "$", "%", "/", "&", "*", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "\u00BA", "\u00A8", "\"",
    "", "", "", "", "", "", "", "", "", "", ":",
    "", "", "", "", "", "", "", "", "¿", "?", "",
};

// ISO layout: ñ and ´ on the last two keys of the a row, ' and ¡ after 0, and - at the end of the
// z row.
constexpr KeyRows qwertyISO = {
    "<", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "'", "¡",
    "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "`", "+", "ç",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", "ñ", "\u00B4",
    "", "z", "x", "c", "v", "b", "n", "m", ",", ".", "-",
};

// The ISO Shift layer gives no entry to the last key of the q row.
constexpr KeyRows qwertyShiftISO = {
    ">", "!", "\"", "·", "$", "%", "&", "/", "(", ")", "=", "?", "¿",
    "", "", "", "", "", "", "", "", "", "", "^", "*", "",
    "", "", "", "", "", "", "", "", "", "", "\u00A8",
    "", "", "", "", "", "", "", "", ";", ":", "_",
};
// clang-format on

KeyMapBase::Layouts makeLayouts() {
    KeyMapBase::Layouts layouts;
    layouts.push_back(std::make_unique<KeyboardLayoutData>("QWERTY", qwerty, qwertyShift));
    layouts.push_back(
        std::make_unique<KeyboardLayoutData>("QWERTY ISO", qwertyISO, qwertyShiftISO));
    return layouts;
}

}  // namespace esLayouts

KeyMapEs::KeyMapEs() : KeyMapBase(Language::es, esLayouts::makeLayouts()) {}

}  // namespace wv
