#pragma once

#include <cstddef>
#include <string_view>

namespace wv {

// How deep a document that comes from outside the program (a file on disk, a reply of a
// service) may nest its arrays and objects before it is refused unread. Parsers, copies,
// comparisons and writers of such values recurse once per level: a few hundred kilobytes of
// brackets would overflow the stack of whatever thread touches the value. No document the
// program reads for itself comes near the bound.
class DocumentDepth {
  public:
    static constexpr size_t kMaximum = 64;

    // Whether the arrays and objects of a JSON text nest no deeper than `maximum`. Brackets
    // inside strings do not count; whether the text is JSON at all is the parser's business.
    static bool jsonWithin(std::string_view text, size_t maximum = kMaximum);
};

}  // namespace wv
