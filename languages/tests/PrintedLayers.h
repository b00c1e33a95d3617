#pragma once

// Test helper: layers printed alike for the layouts of several languages (and used as plain
// example layouts), in the form PrintedRows.h reads.

#include <string_view>

namespace wv::printed {

// clang-format off
inline constexpr std::string_view kQwerty = R"(
Row 1: grave 1 2 3 4 5 6 7 8 9 0 - =
Row 2: q w e r t y u i o p [ ] \
Row 3: a s d f g h j k l ; '
Row 4: ∅ z x c v b n m , . /
)";

inline constexpr std::string_view kQwertyShift = R"(
Row 1: ~ ! @ # $ % ^ & * ( ) _ +
Row 2: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ { } bar
Row 3: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ : dquote
Row 4: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ < > ?
)";

inline constexpr std::string_view kQwertz = R"(
Row 1: < 1 2 3 4 5 6 7 8 9 0 ß ´
Row 2: q w e r t z u i o p ü + #
Row 3: a s d f g h j k l ö ä
Row 4: ∅ y x c v b n m , . -
)";

inline constexpr std::string_view kQwertzShift = R"(
Row 1: > ! dquote # $ % & / ( ) = ? grave
Row 2: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ * '
Row 3: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅
Row 4: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ; : _
)";

inline constexpr std::string_view kAzerty = R"(
Row 1: < & é dquote ' ( § è ! ç à ) -
Row 2: a z e r t y u i o p ^ $ grave
Row 3: q s d f g h j k l m ù
Row 4: ∅ w x c v b n , ; : =
)";

inline constexpr std::string_view kAzertyShift = R"(
Row 1: > 1 2 3 4 5 6 7 8 9 0 ° _
Row 2: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ¨ * £
Row 3: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ ∅ %
Row 4: ∅ ∅ ∅ ∅ ∅ ∅ ∅ ? . / +
)";
// clang-format on

}  // namespace wv::printed
