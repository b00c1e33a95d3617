/*
 * Builds the Russian key map from three ЙЦУКЕН layouts, Mac, Win and Машинопись, and hands them to
 * KeyMapBase with Language::ru. Each layout is a base and a Shift layer, with no alt table or
 * dead-key pairs. Mac and Win have identical base rows and differ only in their Shift layers.
 */
#include "languages/layouts/KeyMapRu.h"

namespace wv {

namespace ruLayouts {

// Layers in printed order (kKeyRowsOrder): the key left of 1, digits, - =; q .. \; a .. ';
// the ISO extra key, z .. /. "" is a key without an entry.

// clang-format off
constexpr KeyRows mac = {
    "`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "й", "ц", "у", "к", "е", "н", "г", "ш", "щ", "з", "х", "ъ", "",
    "ф", "ы", "в", "а", "п", "р", "о", "л", "д", "ж", "э",
    "", "я", "ч", "с", "м", "и", "т", "ь", "б", "ю", ".",
};

// Mac Shift layer: only the digit row and the last key of the z row have entries, so the Cyrillic
// letter keys carry no Shift entry.
constexpr KeyRows macShift = {
    "~", "!", "\"", "\u2116", "%", ":", ",", ".", ";", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "?",
};

// Машинопись puts punctuation on the plain digit row and the digits on Shift. It also puts ё on
// the last key of the z row, where Mac and Win have a period.
constexpr KeyRows macMach = {
    "`", "!", "\"", "\u2116", "%", ":", ",", ".", ";", "(", ")", "-", "=",
    "й", "ц", "у", "к", "е", "н", "г", "ш", "щ", "з", "х", "ъ", "",
    "ф", "ы", "в", "а", "п", "р", "о", "л", "д", "ж", "э",
    "", "я", "ч", "с", "м", "и", "т", "ь", "б", "ю", "ё",
};

constexpr KeyRows macMachShift = {
    "~", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "?",
};

// Same base rows as mac; only winShift differs.
constexpr KeyRows win = {
    "`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "й", "ц", "у", "к", "е", "н", "г", "ш", "щ", "з", "х", "ъ", "",
    "ф", "ы", "в", "а", "п", "р", "о", "л", "д", "ж", "э",
    "", "я", "ч", "с", "м", "и", "т", "ь", "б", "ю", ".",
};

// Win Shift layer: keys 4 to 8 carry a different order than Mac's, and the last key gives ,
// instead of ?.
constexpr KeyRows winShift = {
    "~", "!", "\"", "\u2116", ";", "%", ":", "?", "*", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", ",",
};
// clang-format on

KeyMapBase::Layouts makeLayouts() {
    KeyMapBase::Layouts layouts;
    layouts.push_back(std::make_unique<KeyboardLayoutData>("ЙЦУКЕН Mac", mac, macShift));
    layouts.push_back(std::make_unique<KeyboardLayoutData>("ЙЦУКЕН Win", win, winShift));
    // Listed third, though its rows are defined between Mac and Win.
    layouts.push_back(std::make_unique<KeyboardLayoutData>("Машинопись", macMach, macMachShift));
    return layouts;
}

}  // namespace ruLayouts

KeyMapRu::KeyMapRu() : KeyMapBase(Language::ru, ruLayouts::makeLayouts()) {}

}  // namespace wv
