#pragma once

#include <cstdint>
#include <vector>

// The value types by name only, for headers that pass them by reference or declare functions
// that return them, and the byte-string type, which needs nothing of them. A change to the value
// types then rebuilds the files that use them, not every file that includes such a header.
namespace wv::plist {
class Value;
class Dictionary;
using Data = std::vector<uint8_t>;
}  // namespace wv::plist
