/*
 * Scans a JSON text once and reports whether its brackets nest no deeper than the maximum,
 * skipping strings and their escapes.
 */
#include "platform/foundation/DocumentDepth.h"

namespace wv {

// One pass, no recursion and no allocation: the text is only scanned, never built.
bool DocumentDepth::jsonWithin(std::string_view text, size_t maximum) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                // With maximum 2, "[[[" fails at the third bracket.
                if (++depth > maximum) return false;
                break;
            case ']':
            case '}':
                // Extra closers never drive the depth below zero; unbalanced text passes here and
                // is left to the parser.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace wv
