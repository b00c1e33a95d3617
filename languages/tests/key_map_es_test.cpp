/*
 * Checks the Spanish KeyMapEs against its two printed layouts, QWERTY and QWERTY ISO. It then
 * gives key-by-key examples as ShiftCapsPress rows of key, Shift, Caps Lock and expected symbol,
 * compared as code points with Option off. A shared helper checks key 10 and the lack of an Option
 * layer on both layouts.
 */
#include <gtest/gtest.h>

#include "languages/layouts/KeyMapEs.h"
#include "languages/tests/KeyPresses.h"
#include "languages/tests/PrintedRows.h"

namespace wv::keymap_es {
namespace {

using presses::ShiftCapsPress;

// The layers as printed.
// clang-format off
constexpr std::string_view qwerty = R"(
Row 1: < 1 2 3 4 5 6 7 8 9 0 - =
Row 2: q w e r t y u i o p ´ grave '
Row 3: a s d f g h j k l ñ ;
Row 4: ∅ z x c v b n m , . ç
)";

constexpr std::string_view qwertyShift = R"(
Row 1: > ¡ ! # $ % / & * ( ) _ +
Row 2: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ º ¨ dquote
Row 3: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ :
Row 4: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ¿ ? ∅
)";

constexpr std::string_view qwertyISO = R"(
Row 1: < 1 2 3 4 5 6 7 8 9 0 ' ¡
Row 2: q w e r t y u i o p grave + ç
Row 3: a s d f g h j k l ñ ´
Row 4: ∅ z x c v b n m , . -
)";

constexpr std::string_view qwertyShiftISO = R"(
Row 1: > ! dquote · $ % & / ( ) = ? ¿
Row 2: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ^ * ∅
Row 3: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ¨
Row 4: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ; : _
)";

// clang-format on

TEST(KeyMapEs, EveryLayoutTypesItsPrintedRows) {
    // Both layouts fill 47 base keys and 19 Shift keys, and neither has Option text.
    const printed::PrintedLayout layouts[] = {
        {"QWERTY", qwerty, qwertyShift, "", 47, 19, 0},
        {"QWERTY ISO", qwertyISO, qwertyShiftISO, "", 47, 19, 0},
    };
    KeyMapEs map;
    EXPECT_EQ(map.lang(), Language::es);
    printed::expectLayoutsMatch(map, layouts);
}

TEST(KeyMapEs, LayoutsInTheirStoredOrder) {
    KeyMapEs map;
    EXPECT_EQ(map.layoutNames(), (std::vector<std::string>{"QWERTY", "QWERTY ISO"}));
    EXPECT_EQ(map.currentLayoutIndex(), 0);
    // Index 2 is one past the end and is ignored.
    map.selectLayout(2);
    EXPECT_EQ(map.currentLayoutIndex(), 0);
}

TEST(KeyMapEs, QwertyExamples) {
    KeyMapEs map;
    // ñ and ç have ∅ on Shift, so Shift or Caps Lock gives their uppercase; key 33 has its own
    // Shift symbol º instead.
    const ShiftCapsPress presses[] = {
        {41, false, false, "ñ"},      {41, true, false, "\u00D1"}, {41, false, true, "\u00D1"},
        {44, false, false, "ç"},      {44, true, false, "\u00C7"}, {43, true, false, "¿"},
        {47, true, false, "?"},       {18, true, false, "¡"},      {19, true, false, "!"},
        {33, false, false, "\u00B4"}, {33, true, false, "\u00BA"}, {42, false, false, "'"},
    };
    for (const ShiftCapsPress& p : presses) {
        EXPECT_EQ(printed::codePointsOrNone(map.symbolForKeyCode(p.key, p.shift, p.caps, false)),
                  printed::codePoints(p.expected))
            << p.key;
    }
    EXPECT_EQ(map.keyCodeForSymbol("¿"), 43);
    EXPECT_EQ(map.keyCodeForSymbol("¡"), 18);
    EXPECT_TRUE(map.isShiftSymbol("¿", 43));
    // Ñ comes only from Shift or Caps Lock and has no inverse entry; á is on no layer and the
    // layout has no combinator.
    EXPECT_EQ(map.keyCodeForSymbol("\u00D1"), std::nullopt);
    EXPECT_EQ(map.keyCodeForSymbol("ñ"), 41);
    EXPECT_EQ(map.keyCodeForSymbol("á"), std::nullopt);
    EXPECT_EQ(map.layoutData().combinator(), nullptr);
}

TEST(KeyMapEs, QwertyIsoExamples) {
    KeyMapEs map;
    map.selectLayoutByName("QWERTY ISO");
    const ShiftCapsPress presses[] = {
        {24, false, false, "¡"},      {24, true, false, "¿"},      {27, false, false, "'"},
        {27, true, false, "?"},       {20, true, false, "\u00B7"}, {42, false, false, "ç"},
        {39, false, false, "\u00B4"}, {39, true, false, "\u00A8"}, {33, false, false, "`"},
        {33, true, false, "^"},
    };
    for (const ShiftCapsPress& p : presses) {
        EXPECT_EQ(printed::codePointsOrNone(map.symbolForKeyCode(p.key, p.shift, p.caps, false)),
                  printed::codePoints(p.expected))
            << p.key;
    }
    // ¡ and ¿ share key 24 on ISO, ¡ on base and ¿ on Shift, so both look up 24 and only ¿ is a
    // Shift symbol.
    EXPECT_EQ(map.keyCodeForSymbol("¿"), 24);
    EXPECT_EQ(map.keyCodeForSymbol("¡"), 24);
    EXPECT_FALSE(map.isShiftSymbol("¡", 24));
    EXPECT_EQ(map.keyCodeForSymbol("ñ"), 41);
    EXPECT_EQ(map.keyCodeForSymbol("'"), 27);
}

TEST(KeyMapEs, Key10AndOptionOnBothLayouts) {
    KeyMapEs map;
    printed::expectNoIsoKeyAndNoOptionLayer(map);
}

}  // namespace
}  // namespace wv::keymap_es
