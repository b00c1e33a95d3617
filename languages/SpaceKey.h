#pragma once

namespace wv {

// The space bar's key code, in the numbering the layouts are written in. No layer of a layout
// lists it: it types a space in every layout.
inline constexpr int kSpaceKey = 49;

}  // namespace wv
