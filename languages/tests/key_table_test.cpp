#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "languages/KeyTable.h"
#include "platform/foundation/Text.h"

namespace wv {
namespace {

struct Capital {
    int keyCode;
    std::string_view symbol;
    std::string_view uppercased;
};

// A capital that would be more than one character keeps the small letter (ŉ, ﬁ); one character
// of several code points is a capital all the same (ΐ).
constexpr Capital kCapitals[] = {
    {0, "a", "A"},
    {1, "1", "1"},
    {2, "\u00E5", "\u00C5"},         // å
    {3, "\u00DF", "\u00DF"},         // ß
    {4, "\u03C9", "\u03A9"},         // ω
    {5, "\u03C2", "\u03A3"},         // final ς
    {6, "\u044F", "\u042F"},         // я
    {7, "\u0131", "I"},              // dotless ı
    {8, "e\u0301", "\u00C9"},        // é given decomposed
    {9, "\u01C6", "\u01C4"},         // ǆ
    {10, "\u0149", "\u0149"},        // ŉ: ʼN
    {11, "\uFB01", "\uFB01"},        // ﬁ: FI
    {12, "\u0390", "\u03AA\u0301"},  // ΐ
};

std::shared_ptr<const KeyTable> capitalsTable() {
    std::vector<KeyEntry> entries;
    for (const Capital& c : kCapitals) entries.push_back({c.keyCode, c.symbol});
    return std::make_shared<const KeyTable>(KeyRows{}, entries);
}

std::vector<std::string> uppercasedOf(const KeyTable& table) {
    std::vector<std::string> out;
    for (const Capital& c : kCapitals) out.emplace_back(table.uppercasedAt(c.keyCode));
    return out;
}

std::vector<std::string> expectedCapitals() {
    std::vector<std::string> out;
    for (const Capital& c : kCapitals) out.emplace_back(c.uppercased);
    return out;
}

TEST(KeyTable, UppercasesEachSymbolAsOneCharacter) {
    EXPECT_EQ(uppercasedOf(*capitalsTable()), expectedCapitals());
}

TEST(KeyTable, UppercasesTheEntryThatStaysAndNothingElse) {
    const KeyEntry entries[] = {{20, "\u00E5"}, {20, "\u00F6"}, {21, ""}};
    const KeyTable table(KeyRows{}, entries);
    EXPECT_EQ(table.uppercasedAt(20), "\u00D6");
    EXPECT_EQ(table.at(20), "\u00F6");
    EXPECT_EQ(table.uppercasedAt(21), "");
    EXPECT_EQ(table.uppercasedAt(22), "");
    EXPECT_EQ(table.uppercasedAt(-1), "");
    EXPECT_EQ(table.uppercasedAt(KeyTable::kKeyCodeLimit), "");
}

// Tables are shared between layouts and read from worker threads: the first asks may come at
// once.
TEST(KeyTable, UppercasesTheSameWhenFirstAskedFromTwoThreadsAtOnce) {
    const std::vector<std::string> expected = expectedCapitals();
    for (int round = 0; round < 20; ++round) {
        const std::shared_ptr<const KeyTable> table = capitalsTable();
        std::latch start(2);
        std::array<std::vector<std::string>, 2> seen;
        const auto read = [&](std::vector<std::string>& out) {
            start.arrive_and_wait();
            out = uppercasedOf(*table);
        };
        std::thread other(read, std::ref(seen[1]));
        read(seen[0]);
        other.join();
        EXPECT_EQ(seen[0], expected);
        EXPECT_EQ(seen[1], expected);
    }
}

// Symbols below U+0300 and the layouts' punctuation and symbols from U+2000 are stored without
// asking ICU; they must come out as ICU composes them, alone and with combining marks after them
// (which go to ICU).
TEST(KeyTable, StoresSymbolsAsIcuComposesThem) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* icuNfc = icu::Normalizer2::getNFCInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    const auto composed = [&](const std::string& s) {
        UErrorCode error = U_ZERO_ERROR;
        const icu::UnicodeString out = icuNfc->normalize(
            icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size()))), error);
        EXPECT_TRUE(U_SUCCESS(error));
        std::string utf8;
        out.toUTF8String(utf8);
        return utf8;
    };
    const auto stored = [](const std::string& s) {
        const KeyEntry entry[] = {{0, s}};
        return std::string(KeyTable(KeyRows{}, entry).at(0));
    };
    // Acute, diaeresis, cedilla, horn, ypogegrammeni, and two that must be put in order.
    const std::u32string marks[] = {U"\u0301", U"\u0308", U"\u0327",
                                    U"\u031B", U"\u0345", U"\u0301\u0323"};
    std::vector<char32_t> symbols;
    for (char32_t c = 1; c < 0x300; ++c) symbols.push_back(c);
    for (char32_t c = 0x2000; c < 0x20D0; ++c) symbols.push_back(c);
    for (char32_t c = 0x2100; c < 0x2150; ++c) symbols.push_back(c);
    for (char32_t c : symbols) {
        const std::string alone = text::toUtf8(c);
        // A code point that NFC leaves alone and that nothing combines with from before: a text
        // of such code points is composed when each of them is.
        if (composed(alone) == alone) {
            EXPECT_TRUE(icuNfc->hasBoundaryBefore(UChar32(c))) << uint32_t(c);
        }
        EXPECT_EQ(stored(alone), composed(alone)) << uint32_t(c);
        for (const std::u32string& mark : marks) {
            const std::string marked = alone + text::toUtf8(mark);
            EXPECT_EQ(stored(marked), composed(marked)) << uint32_t(c) << " " << marked;
        }
    }
    EXPECT_EQ(stored("e\u0301"), "\u00E9");
    EXPECT_EQ(stored("\u00E9"), "\u00E9");
}

}  // namespace
}  // namespace wv
