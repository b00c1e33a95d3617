/*
 * Builds KeyboardLayoutData from AZERTY layers written as printed rows and parsed by
 * printed::parseLayer. The tests check the tables and symbol lookups, that layouts share their
 * tables rather than copy them, and which dead-key pairs the combinator keeps. They also check the
 * ISO-table test and that decomposed entries are stored composed. The last test checks the
 * single-line form of printed::parsePairs.
 */
#include <gtest/gtest.h>

#include "languages/KeyboardLayoutData.h"
#include "languages/tests/PrintedRows.h"

namespace wv {
namespace {

// Row 4 starts with ∅, so the four rows hold 13 + 13 + 11 + 10 = 47 symbols, the count dic()
// reports.
constexpr std::string_view kBase = R"(
Row 1: < & é dquote ' ( - è _ ç à ) =
Row 2: a z e r t y u i o p ^ $ *
Row 3: q s d f g h j k l m ù
Row 4: ∅ w x c v b n , ; : !
)";
// The trailing "key code 10" line is not part of any row; parseLayer returns it in the layer's
// extra entries.
constexpr std::string_view kShift = R"(
Row 1: > 1 2 3 4 5 6 7 8 9 0 ° +
Row 2: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ¨ £ μ
Row 3: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ %
Row 4: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ? . / §
key code 10: @
)";
// The word "grave" in a pair becomes the grave accent character, so the third pair reads "`e".
constexpr std::string_view kPrintedPairs = R"(
- ê = ^e
- â = ^a
- è = grave e
- à = grave a
)";

TEST(KeyboardLayoutData, TablesFromPrintedRowsAndExtraKeys) {
    auto base = printed::parseLayer(kBase);
    auto shift = printed::parseLayer(kShift);
    ASSERT_EQ(shift.extra.size(), 1u);
    // The Shift rows hold 13 + 3 + 1 + 4 = 21 symbols. The @ on key 10 makes 22, so the entries
    // for key codes 300 and -1 are not counted.
    KeyEntry extra[] = {{10, "@"}, {300, "x"}, {-1, "y"}};
    auto shiftTable = std::make_shared<const KeyTable>(shift.rows(), extra);
    KeyboardLayoutData layout("AZERTY PC", std::make_shared<const KeyTable>(base.rows()),
                              shiftTable, nullptr);
    EXPECT_EQ(layout.name(), "AZERTY PC");
    EXPECT_EQ(layout.dic().count(), 47);
    EXPECT_EQ(layout.dicShift().count(), 22);
    EXPECT_EQ(layout.dicAlt(), nullptr);
    EXPECT_FALSE(layout.hasOptionLayer());
    EXPECT_EQ(layout.symbol(KeyLayer::Shift, 10), "@");
    EXPECT_EQ(layout.keyCodeForSymbol("@"), 10);
    // symbol() gives a space for key 49 even though the table holds nothing there; the space does
    // not come from the stored table.
    EXPECT_EQ(layout.symbol(KeyLayer::Base, 49), " ");
    EXPECT_EQ(layout.dic().at(49), "");
    // A key's symbols list the base symbol first and then the Shift one. A key with nothing in
    // either layer, such as 36, gives an empty list.
    EXPECT_EQ(layout.symbolsForKeyCode(18), (std::vector<std::string>{"&", "1"}));
    EXPECT_EQ(layout.symbolsForKeyCode(10), (std::vector<std::string>{"@"}));
    EXPECT_TRUE(layout.symbolsForKeyCode(36).empty());
    // The printed row has the Greek mu. A lookup by the micro sign U+00B5 finds no key, so the two
    // are not treated as the same symbol.
    EXPECT_EQ(layout.symbol(KeyLayer::Shift, 42), "\u03BC");  // Greek mu, not the micro sign
    EXPECT_EQ(layout.keyCodeForSymbol("\u00B5"), std::nullopt);
}

TEST(KeyboardLayoutData, TablesAreSharedNotCopied) {
    auto base = std::make_shared<const KeyTable>(printed::parseLayer(kBase).rows());
    auto shift = std::make_shared<const KeyTable>(printed::parseLayer(kShift).rows());
    KeyboardLayoutData one("one", base, shift, nullptr);
    KeyboardLayoutData two("two", base, shift, nullptr);
    // Both layouts hold the same shared tables, so their accessors return the same addresses.
    EXPECT_EQ(&one.dic(), &two.dic());
    EXPECT_EQ(&one.dicShift(), &two.dicShift());
}

TEST(KeyboardLayoutData, KeepsOnlyTheDeadKeyPairsItCanType) {
    auto base = printed::parseLayer(kBase);
    auto shift = printed::parseLayer(kShift);
    auto pairs = printed::parsePairs(kPrintedPairs);
    auto views = pairs.views();
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(pairs.items[2].second, "`e");
    // This layout has "^" (key 33) but no grave accent anywhere.
    KeyboardLayoutData layout("AZERTY PC", base.rows(), shift.rows(), nullptr, views);
    ASSERT_NE(layout.combinator(), nullptr);
    EXPECT_EQ(layout.combinator()->size(), 2u);
    EXPECT_EQ(layout.combinator()->sequence("ê"), "^e");
    EXPECT_FALSE(layout.combinator()->contains("è"));

    auto withGrave = base;
    withGrave.keys[12] = "`";  // key 24 instead of "="
    KeyboardLayoutData graveLayout("G", withGrave.rows(), shift.rows(), nullptr, views);
    EXPECT_EQ(graveLayout.combinator()->size(), 4u);
    EXPECT_EQ(graveLayout.combinator()->sequence("à"), "`a");

    // Without a pairs argument no combinator is made, and combinator() returns null.
    KeyboardLayoutData none("none", base.rows(), shift.rows());
    EXPECT_EQ(none.combinator(), nullptr);
}

TEST(KeyboardLayoutData, IsoTablesPutLessThanOnKey50) {
    auto base = printed::parseLayer(kBase);
    auto shift = printed::parseLayer(kShift);
    EXPECT_TRUE(KeyboardLayoutData("iso", base.rows(), shift.rows()).isIsoTable());
    auto ansi = base;
    // Replacing the first key of row 1 (key 50, per the test name) with ` turns the table into a
    // non-ISO one.
    ansi.keys[0] = "`";
    EXPECT_FALSE(KeyboardLayoutData("ansi", ansi.rows(), shift.rows()).isIsoTable());
}

TEST(KeyboardLayoutData, DecomposedTableEntriesAreStoredComposed) {
    auto base = printed::parseLayer(kBase);
    // The third key of row 1 is key 19. It is given as e followed by U+0301 and must be found,
    // uppercased and looked up as the single precomposed é.
    base.keys[2] = "e\u0301";
    KeyboardLayoutData layout("nfd", base.rows(), printed::parseLayer(kShift).rows());
    EXPECT_EQ(layout.symbol(KeyLayer::Base, 19), "\u00E9");
    EXPECT_EQ(layout.dic().uppercasedAt(19), "\u00C9");
    EXPECT_EQ(layout.keyCodeForSymbol("é"), 19);
}

TEST(PrintedRows, PairsOnOneLineWithAHeading) {
    auto pairs =
        printed::parsePairs("Dead-key pairs (Brazilian pairs): á = ´ a; ã = ~ a; à = grave a");
    ASSERT_EQ(pairs.items.size(), 3u);
    EXPECT_EQ(pairs.items[0], (std::pair<std::string, std::string>{"á", "\u00B4a"}));
    EXPECT_EQ(pairs.items[1], (std::pair<std::string, std::string>{"ã", "~a"}));
    EXPECT_EQ(pairs.items[2], (std::pair<std::string, std::string>{"à", "`a"}));
}

}  // namespace
}  // namespace wv
