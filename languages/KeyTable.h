#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "languages/layouts/KeyRows.h"

namespace wv {

// An entry for a key outside the 48 keys of the printed rows.
struct KeyEntry {
    int keyCode;
    std::string_view symbol;
};

// One layer of a layout: key code -> symbol, as a flat array so that a key press is one index.
// Symbols are kept in NFC. Their upper-cased forms (`uppercasedCharacter`) are made for the
// whole table at the first ask rather than when it is built: tables are built at every start,
// and the case mapper loads ICU for any symbol outside ASCII. Once they are made, typing a
// capital never calls into the case mapper.
// Immutable once built and safe to read from several threads; layouts share one table rather
// than copy it. The symbols are kept one after another in one string: a language builds a table
// for every layer of each of its layouts at start, and an array of 128 strings takes 4 KB.
class KeyTable {
  public:
    // Key codes at or above this have no entry (the platform's character keys are all below).
    static constexpr int kKeyCodeLimit = 128;

    KeyTable() = default;
    // `rows` in printed order ("" for no entry), then `extra` entries; a code outside
    // 0..kKeyCodeLimit-1 is ignored, and a later entry for the same code replaces the earlier.
    explicit KeyTable(const KeyRows& rows, std::span<const KeyEntry> extra = {});
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;

    // The symbol of the key, or "" when the layer has no entry for it (any code is accepted).
    std::string_view at(int keyCode) const;
    std::string_view uppercasedAt(int keyCode) const;
    bool contains(int keyCode) const { return !at(keyCode).empty(); }

    int count() const { return count_; }
    bool empty() const { return count_ == 0; }

  private:
    using Slots = std::array<std::string, kKeyCodeLimit>;
    // Key `code`'s symbol is text[starts[code], starts[code + 1]).
    struct Packed {
        std::string text;
        std::array<std::uint16_t, kKeyCodeLimit + 1> starts{};
        static Packed of(const Slots& slots);
        std::string_view at(int keyCode) const;
    };

    Packed symbols_;
    mutable std::once_flag uppercasedOnce_;
    // Held whole from the start: a short string needs no memory of its own, so making them
    // at the first capital allocates nothing while the learner types.
    mutable Slots uppercased_;
    int count_ = 0;
};

}  // namespace wv
