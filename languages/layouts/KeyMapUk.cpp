/*
 * Builds the Ukrainian key map from two ЙЦУКЕН layouts, Mac and Win, and hands them to KeyMapBase
 * with Language::ua. Each layout is a base and a Shift layer, with no alt table or dead-key pairs.
 */
#include "languages/layouts/KeyMapUk.h"

namespace wv {

namespace ukLayouts {

// Layers in printed order (kKeyRowsOrder): the key left of 1, digits, - =; q .. \; a .. ';
// the ISO extra key, z .. /. "" is a key without an entry.

// clang-format off
constexpr KeyRows win = {
    "\u2019", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "й", "ц", "у", "к", "е", "н", "г", "ш", "щ", "з", "х", "ї", "ґ",
    "ф", "\u0456", "в", "а", "п", "р", "о", "л", "д", "ж", "є",
    "", "я", "ч", "с", "м", "и", "т", "ь", "б", "ю", ".",
};

// Same entries as the Russian Win Shift layer.
constexpr KeyRows winShift = {
    "~", "!", "\"", "\u2116", ";", "%", ":", "?", "*", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", ",",
};

// Mac swaps і (U+0456) and и relative to Win: here и is on the s key and і on the b key.
constexpr KeyRows mac = {
    "\u2019", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "й", "ц", "у", "к", "е", "н", "г", "ш", "щ", "з", "х", "ї", "ґ",
    "ф", "и", "в", "а", "п", "р", "о", "л", "д", "ж", "є",
    "", "я", "ч", "с", "м", "\u0456", "т", "ь", "б", "ю", ".",
};

// Same entries as the Russian Mac Shift layer.
constexpr KeyRows macShift = {
    "~", "!", "\"", "\u2116", "%", ":", ",", ".", ";", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "?",
};
// clang-format on

KeyMapBase::Layouts makeLayouts() {
    KeyMapBase::Layouts layouts;
    // Mac is listed before Win, the reverse of the order the rows are defined in.
    layouts.push_back(std::make_unique<KeyboardLayoutData>("ЙЦУКЕН Mac", mac, macShift));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("ЙЦУКЕН Win", win, winShift));
    return layouts;
}

}  // namespace ukLayouts

KeyMapUk::KeyMapUk() : KeyMapBase(Language::ua, ukLayouts::makeLayouts()) {}

}  // namespace wv
