#pragma once

// The value types by name only, for headers that pass them by reference or declare functions
// that return them. A change to the types then rebuilds the files that use them, not every file
// that includes such a header.
namespace wv::plist {
class Value;
class Dictionary;
}  // namespace wv::plist
