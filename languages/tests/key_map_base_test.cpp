/*
 * Exercises KeyMapBase on a fixture of four layouts: two plain ones, the QWERTY layers with a
 * sparse Option layer, and the QWERTY layers with an Option layer that has no entries. Each test
 * builds a fresh map, so it starts at index 0, and tests move it with selectLayout or
 * selectLayoutByName. They then query forward lookup (symbolForKeyCode with Shift, Caps Lock and
 * Option flags), inverse lookup, layer membership and finger zones. LogCapture collects what the
 * map logs, so tests can require one message per unmapped key, or none.
 */
#include <gtest/gtest.h>

#include "languages/KeyMapBase.h"
#include "languages/tests/PrintedLayers.h"
#include "languages/tests/PrintedRows.h"
#include "platform/foundation/Log.h"

namespace wv::keymap_base {
namespace {

// An Option layer with a slash on two keys and a symbol that is also on the base layer.
constexpr std::string_view kOption = R"(
Row 1: ∅ ¹ ² ³ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅
Row 2: ∅ ∅ [ ] ∅ ∅ ∅ ∅ ∅ ∅ ∅ / ∅
Row 3: ∅ / ∅ ∅ ∅ ∅ ∅ ∅ - ∅ ∅
Row 4: ∅ ∅ ∅ ∅ ~ ∅ ∅ ∅ ∅ ∅ ∅
)";
// Every key is ∅; the layout built with it then reports no Option layer at all.
constexpr std::string_view kEmpty = R"(
Row 1: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅
Row 2: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅
Row 3: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅
Row 4: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅
)";

struct Fixture {
    printed::Layer qwerty = printed::parseLayer(printed::kQwerty);
    printed::Layer qwertyShift = printed::parseLayer(printed::kQwertyShift);
    printed::Layer qwertz = printed::parseLayer(printed::kQwertz);
    printed::Layer qwertzShift = printed::parseLayer(printed::kQwertzShift);
    printed::Layer option = printed::parseLayer(kOption);
    printed::Layer empty = printed::parseLayer(kEmpty);

    // Layouts keep the order pushed here, which is the index selectLayout takes: 0 QWERTY, 1
    // QWERTZ, 2 Opt, 3 Empty option.
    KeyMapBase make() const {
        KeyMapBase::Layouts layouts;
        layouts.push_back(
            std::make_unique<KeyboardLayoutData>("QWERTY", qwerty.rows(), qwertyShift.rows()));
        layouts.push_back(
            std::make_unique<KeyboardLayoutData>("QWERTZ", qwertz.rows(), qwertzShift.rows()));
        KeyRows opt = option.rows();
        layouts.push_back(
            std::make_unique<KeyboardLayoutData>("Opt", qwerty.rows(), qwertyShift.rows(), &opt));
        KeyRows none = empty.rows();
        layouts.push_back(std::make_unique<KeyboardLayoutData>("Empty option", qwerty.rows(),
                                                               qwertyShift.rows(), &none));
        return KeyMapBase(Language::en, std::move(layouts));
    }
};

TEST(KeyMapBase, EveryKeyUnderEveryModifierFollowsTheLayerRules) {
    Fixture f;
    KeyMapBase map = f.make();
    printed::expectCurrentLayoutMatches(map, f.qwerty, f.qwertyShift);
    map.selectLayout(1);
    printed::expectCurrentLayoutMatches(map, f.qwertz, f.qwertzShift);
    map.selectLayout(2);
    printed::expectCurrentLayoutMatches(map, f.qwerty, f.qwertyShift, &f.option);
    map.selectLayout(3);
    printed::expectCurrentLayoutMatches(map, f.qwerty, f.qwertyShift, &f.empty);
}

TEST(KeyMapBase, SpaceReturnAndDelete) {
    Fixture f;
    KeyMapBase map = f.make();
    LogCapture log;
    for (int bits = 0; bits < 8; ++bits) {
        // The three low bits walk all eight combinations of Shift, Caps Lock and Option.
        bool s = bits & 1, c = bits & 2, o = bits & 4;
        EXPECT_EQ(map.symbolForKeyCode(49, s, c, o), " ");
        // Return and Delete give no symbol, yet unlike an unmapped key they log nothing, as the
        // empty log afterwards requires.
        EXPECT_EQ(map.symbolForKeyCode(36, s, c, o), std::nullopt);
        EXPECT_EQ(map.symbolForKeyCode(51, s, c, o), std::nullopt);
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(map.keyCodeForSymbol(" "), 49);
    EXPECT_EQ(map.symbolsForKeyCode(49), std::vector<std::string>{" "});
}

TEST(KeyMapBase, CapsAndShiftOnLettersAndDigits) {
    Fixture f;
    KeyMapBase map = f.make();
    EXPECT_EQ(map.symbolForKeyCode(0, false, false, false), "a");
    EXPECT_EQ(map.symbolForKeyCode(0, true, false, false), "A");
    // Caps Lock alone uppercases a letter, and with Shift as well it stays uppercase rather than
    // toggling back.
    EXPECT_EQ(map.symbolForKeyCode(0, false, true, false), "A");
    EXPECT_EQ(map.symbolForKeyCode(0, true, true, false), "A");
    // Caps Lock leaves a digit key on its base symbol; only Shift reaches the Shift layer.
    EXPECT_EQ(map.symbolForKeyCode(18, false, true, false), "1");
    EXPECT_EQ(map.symbolForKeyCode(18, true, false, false), "!");
    map.selectLayoutByName("QWERTZ");
    EXPECT_EQ(map.symbolForKeyCode(27, true, false, false), "?");
    // ß uppercases to itself, so Caps Lock leaves it as ß, while Shift takes the printed Shift
    // symbol ?.
    EXPECT_EQ(map.symbolForKeyCode(27, false, true, false), "ß");
    EXPECT_EQ(map.symbolForKeyCode(41, false, true, false), "Ö");
}

TEST(KeyMapBase, OptionLayerWinsOnlyWhereItHasAnEntry) {
    Fixture f;
    KeyMapBase map = f.make();
    // QWERTY has no Option layer, so Option falls through to the base symbol.
    EXPECT_EQ(map.symbolForKeyCode(19, false, false, true), "2");
    map.selectLayout(2);
    EXPECT_EQ(map.symbolForKeyCode(19, false, false, true), "²");
    // An Option entry beats Shift and Caps Lock together.
    EXPECT_EQ(map.symbolForKeyCode(19, true, true, true), "²");
    // Key 50 has ∅ on the Option layer, so Shift still decides and gives ~ from the QWERTY Shift
    // row.
    EXPECT_EQ(map.symbolForKeyCode(50, true, false, true), "~");
    EXPECT_EQ(map.symbolForKeyCode(18, true, false, true), "¹");
    // Where the Option layer has ∅, Caps Lock still uppercases the base letter.
    EXPECT_EQ(map.symbolForKeyCode(0, false, true, true), "A");
    EXPECT_TRUE(map.isAltSymbol("²", 19));
    EXPECT_FALSE(map.isAltSymbol("2", 19));
    EXPECT_FALSE(map.isAltSymbol("²", 20));
    // "-" is on the base layer (27) and the Option layer (37): the Option layer is entered last.
    EXPECT_EQ(map.keyCodeForSymbol("-"), 37);
    // "/" twice in one layer: either key, the same every time.
    auto slash = map.keyCodeForSymbol("/");
    // / is also the QWERTY base symbol of key 44, yet the Option entries take it.
    ASSERT_TRUE(slash == 30 || slash == 1);
    EXPECT_EQ(map.keyCodeForSymbol("/"), slash);
    map.selectLayout(3);
    EXPECT_FALSE(map.layoutData().hasOptionLayer());
    EXPECT_EQ(map.symbolForKeyCode(19, false, false, true), "2");
}

TEST(KeyMapBase, UnmappedKeyIsReportedWithItsFlags) {
    Fixture f;
    KeyMapBase map = f.make();
    LogCapture log;
    EXPECT_EQ(map.symbolForKeyCode(10, false, false, false), std::nullopt);
    // The message names the code, Shift and Caps Lock; Option is set here but does not appear in
    // it.
    EXPECT_EQ(map.symbolForKeyCode(53, true, false, true), std::nullopt);
    EXPECT_EQ(map.symbolForKeyCode(200, false, true, false), std::nullopt);
    // Codes outside the table, whether negative or too large, are reported the same way.
    EXPECT_EQ(map.symbolForKeyCode(-3, false, false, false), std::nullopt);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "ACHTUNG: can't map symbol for code: 10, shiftOn: false, capsLockOn: false",
                  "ACHTUNG: can't map symbol for code: 53, shiftOn: true, capsLockOn: false",
                  "ACHTUNG: can't map symbol for code: 200, shiftOn: false, capsLockOn: true",
                  "ACHTUNG: can't map symbol for code: -3, shiftOn: false, capsLockOn: false",
              }));
}

TEST(KeyMapBase, InverseLookup) {
    Fixture f;
    KeyMapBase map = f.make();
    EXPECT_EQ(map.keyCodeForSymbol("!"), 18);
    EXPECT_EQ(map.keyCodeForSymbol("a"), 0);
    // Capitals come only from Shift or Caps Lock on a base letter, so the inverse table has no
    // entry for them.
    EXPECT_EQ(map.keyCodeForSymbol("A"), std::nullopt);
    EXPECT_EQ(map.keyCodeForSymbol(""), std::nullopt);
    EXPECT_EQ(map.keyCodeForSymbol("ä"), std::nullopt);
    map.selectLayout(1);
    // "#" is the base symbol of 42 and the Shift symbol of 20.
    EXPECT_EQ(map.keyCodeForSymbol("#"), 20);
    EXPECT_EQ(map.keyCodeForSymbol("ä"), 39);
    // The composed and decomposed spellings of ä reach the same key.
    EXPECT_EQ(map.keyCodeForSymbol("a\u0308"), 39);  // decomposed ä
    EXPECT_EQ(map.keyCodeForSymbol("\u00B4"), 24);
    // ' is only on the Shift layer of key 42 in QWERTZ.
    EXPECT_EQ(map.keyCodeForSymbol("'"), 42);
}

TEST(KeyMapBase, ShiftSymbol) {
    Fixture f;
    KeyMapBase map = f.make();
    struct Case {
        const char* character;
        int key;
        bool shift;
    } cases[] = {{"A", 0, true},   {"a", 0, false},  {"!", 18, true},
                 {"1", 18, false}, {"'", 39, false}, {"B", 0, false},
                 {"\"", 39, true}, {"", 0, false},   {"A", 10, false}};
    // A capital counts as the Shift symbol of its base letter's key. A symbol on another key, an
    // empty string or the unmapped key 10 never does.
    for (const Case& c : cases) {
        EXPECT_EQ(map.isShiftSymbol(c.character, c.key), c.shift) << c.character << " " << c.key;
    }
    map.selectLayout(1);
    EXPECT_TRUE(map.isShiftSymbol("#", 20));
    EXPECT_TRUE(map.isShiftSymbol("Ü", 33));
    // The decomposed spelling of Ü is accepted as well.
    EXPECT_TRUE(map.isShiftSymbol("U\u0308", 33));
    // ß is the base symbol of 27 and its Caps form is the same ß, so it is not a Shift symbol.
    EXPECT_FALSE(map.isShiftSymbol("ß", 27));
}

TEST(KeyMapBase, Fingers) {
    Fixture f;
    KeyMapBase map = f.make();
    const std::pair<int, int> table[] = {{49, -1}, {10, -1}, {36, -1}, {21, 2},   {22, 3},  {-5, 0},
                                         {50, 0},  {13, 1},  {23, 3},  {26, 4},   {43, 5},  {25, 6},
                                         {39, 7},  {42, 7},  {48, -1}, {127, -1}, {500, -1}};
    // Zones run from 0 to 7, and -1 is the answer for keys outside every zone.
    for (auto [key, zone] : table) EXPECT_EQ(map.fingerForKeyCode(key), zone) << key;
    int perZone[8] = {};
    int mapped = 0;
    // Sweeping every code below 128 counts keys per zone; the eight expected counts add up to the
    // 47 mapped keys.
    for (int code = 0; code < 128; ++code) {
        int zone = map.fingerForKeyCode(code);
        if (zone >= 0) {
            ++perZone[zone];
            ++mapped;
        }
    }
    EXPECT_EQ(mapped, 47);  // the 48 keys but key 10
    const int expected[8] = {5, 4, 5, 8, 7, 4, 4, 10};
    for (int z = 0; z < 8; ++z) EXPECT_EQ(perZone[z], expected[z]) << "zone " << z;
}

TEST(KeyMapBase, SelectingLayouts) {
    Fixture f;
    KeyMapBase map = f.make();
    EXPECT_EQ(map.layoutNames(),
              (std::vector<std::string>{"QWERTY", "QWERTZ", "Opt", "Empty option"}));
    EXPECT_EQ(map.currentLayoutIndex(), 0);
    map.selectLayout(1);
    // Out-of-range indices are ignored and leave QWERTZ selected.
    map.selectLayout(-1);
    map.selectLayout(4);
    EXPECT_EQ(map.currentLayoutIndex(), 1);
    EXPECT_EQ(map.layoutData().name(), "QWERTZ");
    map.selectLayoutByName("Opt");
    EXPECT_EQ(map.currentLayoutIndex(), 2);
    // An unknown name is ignored as well.
    map.selectLayoutByName("Dvorak");
    EXPECT_EQ(map.currentLayoutIndex(), 2);
    EXPECT_EQ(map.lang(), Language::en);
}

TEST(KeyMapBase, AnEmptyLayoutListStillAnswers) {
    KeyMapBase map(Language::de, {});
    // Even with no layouts the map lists one name and sits at index 0.
    EXPECT_EQ(map.layoutNames().size(), 1u);
    EXPECT_EQ(map.currentLayoutIndex(), 0);
    LogCapture quiet;
    EXPECT_EQ(map.symbolForKeyCode(0, false, false, false), std::nullopt);
    // Space is answered without any layout table, while key 0 finds no symbol and its message goes
    // to the quiet capture.
    EXPECT_EQ(map.symbolForKeyCode(49, false, false, false), " ");
}

TEST(UppercasedCharacter, PerCharacterWithTheSharpSException) {
    const std::pair<const char*, const char*> table[] = {
        {"a", "A"}, {"ä", "Ä"}, {"ß", "ß"}, {"é", "É"}, {"ς", "Σ"}, {"σ", "Σ"}, {"i", "I"},
        {"ı", "I"}, {"ñ", "Ñ"}, {"1", "1"}, {"´", "´"}, {"ŉ", "ŉ"}, {"й", "Й"}};
    for (auto [in, out] : table) {
        // Each character uppercases on its own: final and medial sigma both give Σ and dotless ı
        // gives I. ß, ŉ, and characters with no case come back as given.
        EXPECT_EQ(printed::codePoints(uppercasedCharacter(in)), printed::codePoints(out)) << in;
    }
}

}  // namespace
}  // namespace wv::keymap_base
