/*
 * Makes outside text fit one log line. Each UTF-8 character is kept, or escaped when it is a
 * backslash, a control, a separator or a direction mark. Each invalid byte becomes \xNN.
 */
#include "platform/foundation/LogText.h"

#include <cstdio>

#include "platform/foundation/Text.h"

namespace wv {

namespace {

// Characters that end a line or steer how the rest of it is shown.
bool steers(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::string escaped(char32_t c) {
    switch (c) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    char buffer[12];
    // Below 0x80 two hex digits suffice; every other steering character fits in four.
    if (c < 0x80)
        std::snprintf(buffer, sizeof buffer, "\\x%02x", unsigned(c));
    else
        std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(c));
    return buffer;
}

}  // namespace

std::string logText(std::string_view text, size_t most) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t length = text::utf8SequenceAt(text, i, c);
        std::string piece;
        // A length of 0 marks a byte that starts no valid sequence: only that byte is escaped, and
        // the scan moves on by one.
        if (length == 0) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x",
                          unsigned(static_cast<unsigned char>(text[i])));
            piece = buffer;
        } else if (c == '\\') {
            piece = "\\\\";
        } else if (steers(c)) {
            piece = escaped(c);
        } else {
            piece = text.substr(i, length);
        }
        // Pieces go in whole, so an escape or a multibyte character is never split, and the
        // reported count is of the whole input: with most 5, "abcdefg" gives "abcde... (7 bytes)".
        if (out.size() + piece.size() > most) {
            out += "... (" + std::to_string(text.size()) + " bytes)";
            return out;
        }
        out += piece;
        i += length == 0 ? 1 : length;
    }
    return out;
}

std::string logPath(const std::filesystem::path& path) { return logText(path.native(), 1024); }

bool isPlainLineText(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t length = text::utf8SequenceAt(text, i, c);
        if (length == 0 || steers(c)) return false;
        i += length;
    }
    return true;
}

}  // namespace wv
