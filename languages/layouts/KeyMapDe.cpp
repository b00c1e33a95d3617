/*
 * Builds the German key map from three layouts, QWERTZ, Swiss QWERTZ and Neo, and hands them to
 * KeyMapBase with Language::de. Each layout is a set of layer tables in kKeyRowsOrder wrapped in a
 * KeyboardLayoutData. The Swiss and Neo tables are built once, on the first call to the static
 * KeyMapDe accessors. The English key map calls the same accessors, so both maps hold the same
 * shared tables. Shift layers leave the letter keys empty and fill only digit and punctuation
 * keys.
 */
#include "languages/layouts/KeyMapDe.h"

namespace wv {

namespace deLayouts {

// Layers in printed order (kKeyRowsOrder): the key left of 1, digits, - =; q .. \; a .. ';
// the ISO extra key, z .. /. "" is a key without an entry.

// clang-format off
constexpr KeyRows qwertz = {
    "<", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "ß", "\u00B4",
    "q", "w", "e", "r", "t", "z", "u", "i", "o", "p", "ü", "+", "#",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", "ö", "ä",
    "", "y", "x", "c", "v", "b", "n", "m", ",", ".", "-",
};

// Shift layer: only the digit row, the last two keys of the q row and the last three of the z row
// have entries.
constexpr KeyRows qwertzShift = {
    ">", "!", "\"", "#", "$", "%", "&", "/", "(", ")", "=", "?", "`",
    "", "", "", "", "", "", "", "", "", "", "", "*", "'",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", ";", ":", "_",
};

// Shared with the English key map through the accessors below.
constexpr KeyRows qwertzSwissRows = {
    "<", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "'", "^",
    "q", "w", "e", "r", "t", "z", "u", "i", "o", "p", "ü", "\u00A8", "$",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", "ö", "ä",
    "", "y", "x", "c", "v", "b", "n", "m", ",", ".", "-",
};

// Swiss Shift layer: the digit row gives +, *, ç and the rest, and the last two q-row keys give !
// and £.
constexpr KeyRows qwertzSwissShiftRows = {
    ">", "+", "\"", "*", "ç", "%", "&", "/", "(", ")", "=", "?", "`",
    "", "", "", "", "", "", "", "", "", "", "", "!", "£",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", ";", ":", "_",
};

// Neo base layer: letters sit on other keys than in QWERTZ, since positions follow kKeyRowsOrder
// and not the letters. For example, the key that types a in QWERTZ types u here.
constexpr KeyRows neoRows = {
    "<", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "x", "v", "l", "c", "w", "k", "h", "g", "f", "q", "ß", "\u00B4", "",
    "u", "i", "a", "e", "o", "s", "n", "r", "t", "d", "y",
    "", "ü", "ö", "ä", "p", "z", "b", "m", ",", ".", "j",
};

constexpr KeyRows neoShiftRows = {
    "~", "\u00B0", "§", "ℓ", "»", "«", "$", "€", "\u201E", "\u201C", "\u201D", "\u2014", "\u00B8",
    "", "", "", "", "", "", "", "", "", "", "", "\u02DC", "",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "\u2013", "•", "",
};

// Third layer, passed as the alt table; Neo is the only German layout that has one.
constexpr KeyRows neoAltRows = {
    "", "¹", "²", "³", "›", "‹", "¢", "¥", "\u201A", "\u2018", "\u2019", "", "\u02DA",
    "…", "_", "[", "]", "^", "!", "<", ">", "=", "&", "ſ", "/", "",
    "\\", "/", "{", "}", "*", "?", "(", ")", "-", ":", "@",
    "", "#", "$", "|", "~", "`", "\u02DC", "\u00B5", "\"", "'", ";",
};
// clang-format on

KeyMapBase::Layouts makeLayouts() {
    KeyMapBase::Layouts layouts;
    // Rows go in as constexpr arrays, and no alt table or dead-key pairs are given.
    layouts.push_back(std::make_unique<KeyboardLayoutData>("QWERTZ", qwertz, qwertzShift));
    // Swiss QWERTZ passes an explicit nullptr for the alt table.
    layouts.push_back(std::make_unique<KeyboardLayoutData>("QWERTZ Swiss", KeyMapDe::qwertzSwiss(),
                                                           KeyMapDe::qwertzSwissShift(), nullptr));
    // Neo takes all three shared tables, the alt table from neoAlt() included.
    layouts.push_back(std::make_unique<KeyboardLayoutData>(
        "XVLCWK Neo", KeyMapDe::neo(), KeyMapDe::neoShift(), KeyMapDe::neoAlt()));
    // The order of the push_back calls is the order of the layout list.
    return layouts;
}

}  // namespace deLayouts

// The function-local static is built on the first call and returned by reference after that. Every
// layout that uses it shares one KeyTable through the shared_ptr.
const KeyboardLayoutData::Table& KeyMapDe::qwertzSwiss() {
    static const KeyboardLayoutData::Table table =
        std::make_shared<const KeyTable>(deLayouts::qwertzSwissRows);
    return table;
}

const KeyboardLayoutData::Table& KeyMapDe::qwertzSwissShift() {
    static const KeyboardLayoutData::Table table =
        std::make_shared<const KeyTable>(deLayouts::qwertzSwissShiftRows);
    return table;
}

// Built and shared like qwertzSwiss(); the English map's Neo layout uses this same table.
const KeyboardLayoutData::Table& KeyMapDe::neo() {
    static const KeyboardLayoutData::Table table =
        std::make_shared<const KeyTable>(deLayouts::neoRows);
    return table;
}

const KeyboardLayoutData::Table& KeyMapDe::neoShift() {
    static const KeyboardLayoutData::Table table =
        std::make_shared<const KeyTable>(deLayouts::neoShiftRows);
    return table;
}

const KeyboardLayoutData::Table& KeyMapDe::neoAlt() {
    static const KeyboardLayoutData::Table table =
        std::make_shared<const KeyTable>(deLayouts::neoAltRows);
    return table;
}

// The layout list is built fresh for each KeyMapDe, but its Swiss and Neo layouts point at the
// shared static tables.
KeyMapDe::KeyMapDe() : KeyMapBase(Language::de, deLayouts::makeLayouts()) {}

}  // namespace wv
