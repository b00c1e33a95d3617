/*
 * Builds the Portuguese-language key map from three Brazilian layouts and one Portuguese layout,
 * and hands them to KeyMapBase with Language::pr. The Brazilian layouts take a base, a Shift and
 * an alt layer, and the Portuguese layout has no alt table. Each layout gets a dead-key pair set.
 * Two sets are built at compile time by joined, from a shared acute, tilde and grave set plus one
 * of two circumflex sets, and a third is written out for Pro. Each layout's circumflex pairs use
 * the circumflex character its own layers carry.
 */
#include "languages/layouts/KeyMapPr.h"

#include <array>

namespace wv {

namespace prLayouts {

// Layers in printed order (kKeyRowsOrder): the key left of 1, digits, - =; q .. \; a .. ';
// the ISO extra key, z .. /. "" is a key without an entry.

// clang-format off
constexpr KeyRows brazil = {
    "`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "[", "]", "\\",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", ";", "'",
    "", "z", "x", "c", "v", "b", "n", "m", ",", ".", "/",
};

constexpr KeyRows brazilShift = {
    "~", "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "{", "}", "|",
    "", "", "", "", "", "", "", "", "", ":", "\"",
    "", "", "", "", "", "", "", "", "<", ">", "?",
};

// Alt layer with three entries: ´ on the e key, ˆ (U+02C6) on the i key and ç on the c key. The
// first two are dead keys that brazilianPairs uses.
constexpr KeyRows brazilAlt = {
    "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "\u00B4", "", "", "", "", "\u02C6", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "ç", "", "", "", "", "", "", "",
};

constexpr KeyRows brazil2 = {
    "'", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "\u00B4", "[", "]",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", "ç", "~",
    "", "z", "x", "c", "v", "b", "n", "m", ",", ".", ";",
};

constexpr KeyRows brazil2Shift = {
    "\"", "!", "@", "#", "$", "%", "\u00A8", "&", "*", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "`", "{", "}",
    "", "", "", "", "", "", "", "", "", "", "^",
    "", "", "", "", "", "", "", "", "<", ">", ":",
};

// ABNT2 alt layer: its one entry is ? on the w key.
constexpr KeyRows brazil2Alt = {
    "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "?", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "",
};

// Same base rows as brazil; Pro differs only in its Shift and alt layers.
constexpr KeyRows brazilPro = {
    "`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "[", "]", "\\",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", ";", "'",
    "", "z", "x", "c", "v", "b", "n", "m", ",", ".", "/",
};

// ˜ (U+02DC) on the key left of 1 and ˆ (U+02C6) on 6, the dead tilde and circumflex of proPairs.
constexpr KeyRows brazilProShift = {
    "\u02DC", "!", "@", "#", "$", "%", "\u02C6", "&", "*", "(", ")", "_", "+",
    "", "", "", "", "", "", "", "", "", "", "{", "}", "|",
    "", "", "", "", "", "", "", "", "", ":", "\"",
    "", "", "", "", "", "", "", "", "<", ">", "?",
};

constexpr KeyRows brazilProAlt = {
    "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "ç", "", "", "", "", "", "", "",
};

// Portuguese base layer: º and ´ after p, and ç and ~ at the end of the a row.
constexpr KeyRows portug = {
    "<", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "'", "+",
    "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "\u00BA", "\u00B4", "\\",
    "a", "s", "d", "f", "g", "h", "j", "k", "l", "ç", "~",
    "", "z", "x", "c", "v", "b", "n", "m", ",", ".", "-",
};

constexpr KeyRows portugShift = {
    ">", "!", "\"", "#", "$", "%", "&", "/", "(", ")", "=", "?", "*",
    "", "", "", "", "", "", "", "", "", "", "\u00AA", "`", "|",
    "", "", "", "", "", "", "", "", "", "", "^",
    "", "", "", "", "", "", "", "", ";", ":", "_",
};
// clang-format on

// Acute, tilde and grave pairs shared by the Brazilian and the Portuguese tables; each adds
// circumflex pairs of its own, which compose no letter of these, so joining overwrites nothing.
constexpr std::array<DeadKeyPair, 8> commonPairs = {{
    {"á", "\u00B4a"},
    {"é", "\u00B4e"},
    {"í", "\u00B4i"},
    {"ó", "\u00B4o"},
    {"ú", "\u00B4u"},
    {"ã", "~a"},
    {"õ", "~o"},
    {"à", "`a"},
}};

// ASCII caret pairs, for layouts whose Shift layer carries ^.
constexpr std::array<DeadKeyPair, 3> caretPairs = {{
    {"â", "^a"},
    {"ê", "^e"},
    {"ô", "^o"},
}};

// U+02C6, the modifier letter, not the ASCII caret.
constexpr std::array<DeadKeyPair, 3> modifierCircumflexPairs = {{
    {"â", "\u02C6a"},
    {"ê", "\u02C6e"},
    {"ô", "\u02C6o"},
}};

// The apostrophe is the dead acute and U+02DC the dead tilde here.
constexpr std::array<DeadKeyPair, 11> proPairs = {{
    {"á", "'a"},
    {"é", "'e"},
    {"í", "'i"},
    {"ó", "'o"},
    {"ú", "'u"},
    {"ã", "\u02DCa"},
    {"õ", "\u02DCo"},
    {"à", "`a"},
    {"â", "\u02C6a"},
    {"ê", "\u02C6e"},
    {"ô", "\u02C6o"},
}};

// Concatenates two pair arrays at compile time, with a's pairs first. For example, 8 common pairs
// joined with 3 caret pairs give an array of 11, with the caret pairs at indices 8 to 10.
template <size_t A, size_t B>
constexpr std::array<DeadKeyPair, A + B> joined(const std::array<DeadKeyPair, A>& a,
                                                const std::array<DeadKeyPair, B>& b) {
    // out{} value-initializes every slot, so the constexpr function starts from a defined array
    // before the loops overwrite all A + B slots.
    std::array<DeadKeyPair, A + B> out{};
    for (size_t i = 0; i < A; ++i) out[i] = a[i];
    for (size_t i = 0; i < B; ++i) out[A + i] = b[i];
    return out;
}

// ASCII-caret set of 11 pairs, used by ABNT2 and Portuguese, whose Shift layers carry ^.
constexpr auto portuguesePairs = joined(commonPairs, caretPairs);
// U+02C6 set of 11 pairs for the plain Brazilian layout, whose alt layer carries that circumflex.
constexpr auto brazilianPairs = joined(commonPairs, modifierCircumflexPairs);

KeyMapBase::Layouts makeLayouts() {
    KeyMapBase::Layouts layouts;
    // The alt table is passed by address. The constexpr arrays at namespace scope have static
    // storage, so the pointer stays valid for the whole run.
    layouts.push_back(std::make_unique<KeyboardLayoutData>("Brazilian", brazil, brazilShift,
                                                           &brazilAlt, brazilianPairs));
    layouts.push_back(std::make_unique<KeyboardLayoutData>(
        "Brazilian - ABNT2", brazil2, brazil2Shift, &brazil2Alt, portuguesePairs));
    // Pro's alt layer has only ç, so its dead keys come from the base and Shift layers: ' and `
    // plain, ˜ and ˆ with Shift.
    layouts.push_back(std::make_unique<KeyboardLayoutData>(
        "Brazilian - Pro", brazilPro, brazilProShift, &brazilProAlt, proPairs));
    // Portuguese passes nullptr for the alt table but still gets dead-key pairs.
    layouts.push_back(std::make_unique<KeyboardLayoutData>("Portuguese", portug, portugShift,
                                                           nullptr, portuguesePairs));
    return layouts;
}

}  // namespace prLayouts

KeyMapPr::KeyMapPr() : KeyMapBase(Language::pr, prLayouts::makeLayouts()) {}

}  // namespace wv
