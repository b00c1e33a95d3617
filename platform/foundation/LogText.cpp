#include "platform/foundation/LogText.h"

#include <cstdio>

namespace wv {

namespace {

// The length of the UTF-8 sequence at the start of `bytes` and its code point; 0 when the
// bytes there are no UTF-8 (a stray trail byte, a sequence cut short, an overlong form, a
// surrogate, a code point past U+10FFFF).
size_t sequenceAt(std::string_view bytes, char32_t& c) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (size_t i = 1; i < length; ++i, low = 0x80, high = 0xBF) {
        if (byte(i) < low || byte(i) > high) return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return length;
}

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
        const size_t length = sequenceAt(text.substr(i), c);
        std::string piece;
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
        if (out.size() + piece.size() > most) {
            out += "... (" + std::to_string(text.size()) + " bytes)";
            return out;
        }
        out += piece;
        i += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace wv
