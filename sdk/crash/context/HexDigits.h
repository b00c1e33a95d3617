#pragma once

namespace wv {

// The lower-case hexadecimal digits, indexed by a nibble's value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace wv
