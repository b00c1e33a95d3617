/*
 * Builds the English key map from eight layouts, QWERTY through Neo, and hands them to KeyMapBase
 * with Language::en. Most layers are constexpr row arrays defined here, some with the same
 * contents as German or French tables. Swiss QWERTZ and Neo come from the KeyMapDe accessors, so
 * they share the German map's tables. No layout here gets dead-key pairs, and only Neo gets an alt
 * table.
 */
#include "languages/layouts/KeyMapEn.h"

#include "languages/layouts/KeyMapDe.h"

namespace wv {

namespace enLayouts {

// Layers in printed order (kKeyRowsOrder): the key left of 1, digits, - =; q .. \; a .. ';
// the ISO extra key, z .. /. "" is a key without an entry.

// clang-format off
constexpr KeyRows qwerty = {
    "`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "[", "]", "\\",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", ";", "'",
    "", "z", "x", "c", "v", "b", "n", "m", ",", ".", "/",
};

// QWERTY Shift layer: letter keys stay empty, so only digit and punctuation keys have Shift
// entries.
constexpr KeyRows qwertyShift = {
    "~", "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "{", "}", "|",
    "", "", "", "", "", "", "", "", "", ":", "\"",
    "", "", "", "", "", "", "", "", "<", ">", "?",
};

// Dvorak base layer: the q-row positions carry ' , . p y and so on, so lookups go by key position,
// not by letter.
constexpr KeyRows dvorak = {
    "`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "[", "]",
    "'", ",", ".", "p", "y", "f", "g", "c", "r", "l", "/", "=", "\\",
    "a", "o", "e", "u", "i", "d", "h", "t", "n", "s", "-",
    "", ";", "q", "j", "k", "x", "b", "m", "w", "v", "z",
};

// Dvorak Shift layer: its last row has one entry, the : on the z-position key that types ; plain.
constexpr KeyRows drorakShift = {
    "~", "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "{", "}",
    "", "", "", "", "", "", "", "", "", "", "?", "+", "|",
    "", "", "", "", "", "", "", "", "", "", "_",
    "", ":", "", "", "", "", "", "", "", "", "",
};

constexpr KeyRows colemak = {
    "`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "q", "w", "f", "p", "g", "j", "l", "u", "y", ";", "[", "]", "\\",
    "a", "r", "s", "t", "d", "h", "n", "e", "i", "o", "'",
    "", "z", "x", "c", "v", "b", "k", "m", ",", ".", "/",
};

constexpr KeyRows colemakShift = {
    "~", "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", ":", "{", "}", "|",
    "", "", "", "", "", "", "", "", "", "", "\"",
    "", "", "", "", "", "", "", "", "<", ">", "?",
};

// Same contents as the French AZERTY base layer, but kept as a separate array here.
constexpr KeyRows azerty = {
    "<", "&", "é", "\"", "'", "(", "§", "è", "!", "ç", "à", ")", "-",
    "a", "z", "e", "r", "t", "y", "u", "i", "o", "p", "^", "$", "`",
    "q", "s", "d", "f", "g", "h", "j", "k", "l", "m", "ù",
    "", "w", "x", "c", "v", "b", "n", ",", ";", ":", "=",
};

constexpr KeyRows azertyShift = {
    ">", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\u00B0", "_",
    "", "", "", "", "", "", "", "", "", "", "\u00A8", "*", "£",
    "", "", "", "", "", "", "", "", "", "", "%",
    "", "", "", "", "", "", "", "?", ".", "/", "+",
};

// Same contents as the German QWERTZ layers, but as separate arrays, unlike the Swiss and Neo
// tables, which are shared.
constexpr KeyRows qwertz = {
    "<", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "ß", "\u00B4",
    "q", "w", "e", "r", "t", "z", "u", "i", "o", "p", "ü", "+", "#",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", "ö", "ä",
    "", "y", "x", "c", "v", "b", "n", "m", ",", ".", "-",
};

constexpr KeyRows qwertzShift = {
    ">", "!", "\"", "#", "$", "%", "&", "/", "(", ")", "=", "?", "`",
    "", "", "", "", "", "", "", "", "", "", "", "*", "'",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", ";", ":", "_",
};

// QGMLWY base layer. Its Shift layer has the same entries as Colemak's, with : on the key that
// types ; plain.
constexpr KeyRows qgmlwy = {
    "`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "q", "g", "m", "l", "w", "y", "f", "u", "b", ";", "[", "]", "\\",
    "d", "s", "t", "n", "r", "i", "a", "e", "o", "h", "'",
    "", "z", "x", "c", "v", "j", "k", "p", ",", ".", "/",
};

constexpr KeyRows qgmlwyShift = {
    "~", "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", ":", "{", "}", "|",
    "", "", "", "", "", "", "", "", "", "", "\"",
    "", "", "", "", "", "", "", "", "<", ">", "?",
};
// clang-format on

KeyMapBase::Layouts makeLayouts() {
    KeyMapBase::Layouts layouts;
    layouts.push_back(std::make_unique<KeyboardLayoutData>("QWERTY", qwerty, qwertyShift));
    // drorakShift is paired with dvorak as its Shift layer.
    layouts.push_back(std::make_unique<KeyboardLayoutData>("DVORAK", dvorak, drorakShift));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("COLEMAK", colemak, colemakShift));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("AZERTY", azerty, azertyShift));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("QWERTZ", qwertz, qwertzShift));
    // The same shared Swiss tables as the German map, again with an explicit nullptr for the alt
    // table.
    layouts.push_back(std::make_unique<KeyboardLayoutData>("QWERTZ Swiss", KeyMapDe::qwertzSwiss(),
                                                           KeyMapDe::qwertzSwissShift(), nullptr));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("QGMLWY", qgmlwy, qgmlwyShift));
    // Neo takes all three shared German tables, alt included.
    layouts.push_back(std::make_unique<KeyboardLayoutData>(
        "XVLCWK Neo", KeyMapDe::neo(), KeyMapDe::neoShift(), KeyMapDe::neoAlt()));
    // Eight layouts, in the order pushed above.
    return layouts;
}

}  // namespace enLayouts

KeyMapEn::KeyMapEn() : KeyMapBase(Language::en, enLayouts::makeLayouts()) {}

}  // namespace wv
