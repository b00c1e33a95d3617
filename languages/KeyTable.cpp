/*
 * Builds one layer of a layout. Row symbols and extra entries are normalised into 128 slots and
 * packed into one string with offsets. Their upper-cased forms are made for all keys together, on
 * the first request.
 */
#include "languages/KeyTable.h"

#include "languages/KeyMapBase.h"
#include "languages/SymbolText.h"

namespace wv {

KeyTable::KeyTable(const KeyRows& rows, std::span<const KeyEntry> extra) {
    Slots slots;
    const auto set = [&slots](int keyCode, std::string_view symbol) {
        if (keyCode >= 0 && keyCode < kKeyCodeLimit) slots[size_t(keyCode)] = symbol::normalized(symbol);
    };
    // Row i goes to key code kKeyRowsOrder[i]; extras come after, so an extra for the same code
    // overwrites that row's symbol.
    for (size_t i = 0; i < rows.size(); ++i) set(kKeyRowsOrder[i], rows[i]);
    for (const KeyEntry& entry : extra) set(entry.keyCode, entry.symbol);
    for (const std::string& slot : slots) count_ += slot.empty() ? 0 : 1;
    symbols_ = Packed::of(slots);
}

KeyTable::Packed KeyTable::Packed::of(const Slots& slots) {
    Packed packed;
    for (size_t i = 0; i < slots.size(); ++i) {
        packed.text += slots[i];
        // starts[0] stays 0 and starts[i + 1] is the end of slot i, so an empty slot has equal
        // bounds: slots "a", "", "bc" give starts 0, 1, 1, 3.
        packed.starts[i + 1] = std::uint16_t(packed.text.size());
    }
    packed.text.shrink_to_fit();
    return packed;
}

std::string_view KeyTable::Packed::at(int keyCode) const {
    const size_t from = starts[size_t(keyCode)];
    return std::string_view(text).substr(from, starts[size_t(keyCode) + 1] - from);
}

std::string_view KeyTable::at(int keyCode) const {
    if (keyCode < 0 || keyCode >= kKeyCodeLimit) return {};
    return symbols_.at(keyCode);
}

std::string_view KeyTable::uppercasedAt(int keyCode) const {
    if (keyCode < 0 || keyCode >= kKeyCodeLimit) return {};
    // Concurrent first readers wait for the single fill; slots of keys without a symbol stay
    // empty.
    std::call_once(uppercasedOnce_, [this] {
        for (int code = 0; code < kKeyCodeLimit; ++code) {
            const std::string_view symbol = symbols_.at(code);
            if (!symbol.empty()) uppercased_[size_t(code)] = uppercasedCharacter(symbol);
        }
    });
    return uppercased_[size_t(keyCode)];
}

}  // namespace wv
