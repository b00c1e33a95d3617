#include "platform/foundation/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

namespace wv::text {

namespace {

icu::UnicodeString fromUtf8(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
}

bool isAscii(std::string_view utf8) {
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Only Turkish and Azerbaijani case the letters of ASCII their own way (i with and without a dot).
bool asciiCasesPlainly(const char* locale) {
    const std::string_view id = locale ? locale : "";
    const std::string language = asciiLower(id.substr(0, id.find_first_of("_-@.")));
    return language != "tr" && language != "az";
}

// `ascii` with the letters from `from` to `from` + 25 moved to the case starting at `to`.
std::string asciiRecased(std::string_view ascii, char from, char to) {
    std::string out(ascii);
    for (char& c : out)
        if (c >= from && c < from + 26) c = char(c - from + to);
    return out;
}

std::string toStd(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `i`, with `i` moved past it. A byte sequence that is not UTF-8 reads as one
// U+FFFD for each maximal subpart (a lead byte and as many of its trail bytes as could still
// have made a character), which is how ICU reads it: text from outside keeps reading the same.
char32_t decodeUtf8(std::string_view utf8, size_t& i) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(utf8[at]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80) return lead;
    int trailCount;
    char32_t c;
    // The second byte's range also rules out overlong forms, surrogates and code points past
    // U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailCount = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailCount = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailCount = 3;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return kReplacement;
    }
    for (int n = 0; n < trailCount; ++n, low = 0x80, high = 0xBF) {
        if (i == utf8.size() || byte(i) < low || byte(i) > high) return kReplacement;
        c = (c << 6) | (byte(i++) & 0x3F);
    }
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// `c` up to U+10FFFF.
void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += char16_t(c);
    } else {
        out += char16_t(0xD7C0 + (c >> 10));
        out += char16_t(0xDC00 | (c & 0x3FF));
    }
}

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Code points that no composition or reordering touches: quick check Yes and combining class
// 0, so a text made of them only is in NFC as it stands. Below U+0300 that holds for all of
// them; the punctuation, currency and letterlike symbols of keyboard layouts (dashes, quotes,
// the euro, the litre) hold it too, but for the few that NFC replaces by another character:
// two spaces, the ohm, the kelvin and the angstrom sign. The combining marks for symbols
// (from U+20D0) are left out.
bool composesToItself(char32_t c) {
    if (c < 0x300) return true;
    if (c >= 0x2002 && c <= 0x20CF) return true;
    return c >= 0x2100 && c <= 0x214F && c != 0x2126 && c != 0x212A && c != 0x212B;
}

// Only well-formed UTF-8 counts; anything else is left for ICU to judge.
bool isComposedAsItStands(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = decodeUtf8(utf8, i);
        if (c == kReplacement || !composesToItself(c)) return false;
    }
    return true;
}

}  // namespace

// Plain transcoding is written out here rather than left to ICU: the program converts text from
// its first moment on (every analytics event), and ICU would page in its code and tables for that.

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) appendUtf16(out, decodeUtf8(utf8, i));
    return out;
}

std::string fromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (isHighSurrogate(c) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::vector<std::string> characters(std::string_view utf8) {
    std::vector<std::string> out;
    if (utf8.empty()) return out;
    // Every ASCII byte is a character of its own, but for CR LF: most text needs no rules.
    if (isAscii(utf8) && utf8.find("\r\n") == std::string_view::npos) {
        out.reserve(utf8.size());
        for (char c : utf8) out.emplace_back(1, c);
        return out;
    }
    // Making an iterator reads its rules anew: each thread keeps one.
    thread_local const std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    if (!it) {
        // Without break rules, fall back to one code point per character.
        for (char32_t c : toUtf32(utf8)) out.push_back(toUtf8(c));
        return out;
    }
    const icu::UnicodeString s = fromUtf8(utf8);
    it->setText(s);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.push_back(toStd(s.tempSubStringBetween(start, end)));
    }
    return out;
}

size_t characterCount(std::string_view utf8) { return characters(utf8).size(); }

std::u32string toUtf32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) out += decodeUtf8(utf8, i);
    return out;
}

std::string toUtf8(std::u32string_view text) {
    // As through UTF-16: a code point past U+10FFFF is dropped, and surrogate code points are
    // taken as code units, so a high one before a low one reads as their pair.
    std::u16string units;
    units.reserve(text.size());
    for (char32_t c : text)
        if (c <= 0x10FFFF) appendUtf16(units, c);
    return fromUtf16(units);
}

std::string toUtf8(char32_t codePoint) { return toUtf8(std::u32string_view(&codePoint, 1)); }

std::string asciiLower(std::string_view text) { return asciiRecased(text, 'A', 'a'); }

std::string upper(std::string_view utf8, const char* locale) {
    if (isAscii(utf8) && asciiCasesPlainly(locale)) return asciiRecased(utf8, 'a', 'A');
    icu::UnicodeString s = fromUtf8(utf8);
    s.toUpper(icu::Locale(locale));
    return toStd(s);
}

std::string lower(std::string_view utf8, const char* locale) {
    if (isAscii(utf8) && asciiCasesPlainly(locale)) return asciiRecased(utf8, 'A', 'a');
    icu::UnicodeString s = fromUtf8(utf8);
    s.toLower(icu::Locale(locale));
    return toStd(s);
}

std::string nfc(std::string_view utf8) {
    if (isComposedAsItStands(utf8)) return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(utf8);
    icu::UnicodeString out = norm->normalize(fromUtf8(utf8), status);
    if (U_FAILURE(status)) return std::string(utf8);
    return toStd(out);
}

}  // namespace wv::text

namespace wv::text {

size_t utf8SequenceAt(std::string_view utf8, size_t at, char32_t& c) {
    size_t end = at;
    c = decodeUtf8(utf8, end);
    // The replacement character read is either one written as such or what stood for bytes
    // that are no UTF-8.
    if (c == kReplacement && utf8.substr(at, end - at) != "\xEF\xBF\xBD") return 0;
    return end - at;
}

bool boolValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace wv::text
