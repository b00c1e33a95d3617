#include "app/TextHelpers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/TextMeasurer.h"

namespace wv {

namespace {
constexpr double kReferenceSize = 12.0;
constexpr double kFitMargin = 10.0;  // 5 points on each side
}  // namespace

Font fitFontToWidth(double width, double height, const std::string& text, const Font& font) {
    const Font reference = font.withSize(kReferenceSize);
    TextAttributes attributes;
    attributes.font = reference;
    const Size measured = TextMeasurer::current().size(AttributedString(text, attributes));
    const float scale = float(
        std::min((height - kFitMargin) / measured.height, (width - kFitMargin) / measured.width));
    // An empty text or a box smaller than its margins has no sensible size; keep the reference.
    if (!std::isfinite(scale) || scale <= 0) return reference;
    return font.withSize(kReferenceSize * scale);
}

AttributedString makeAttributedString(const std::string& text, TextAlignment alignment, const Font& font,
                                      const Color& color) {
    TextAttributes attributes;
    attributes.foreground = color;
    attributes.paragraph = ParagraphStyle{alignment, 0};
    attributes.font = font;
    return AttributedString(text, attributes);
}

AttributedString whiteTextWithLineSpacing(const AttributedString& text) {
    AttributedString copy = text;
    TextAttributes over;
    over.foreground = Color::white();
    over.paragraph = ParagraphStyle{TextAlignment::Natural, 6.0};
    copy.addAttributes(over);
    return copy;
}

Rect usedTextRect(const AttributedString& text, double width, double height) {
    return TextMeasurer::current().usedRect(text, Size{width, height});
}

std::string pathShortenedToFit(const std::string& path,
                               const std::function<bool(const std::string&)>& fits) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || fits(path)) return path;
    const std::string name = path.substr(slash);
    // Where each character of the folders begins: a cut there keeps that many characters.
    std::vector<size_t> cuts;
    for (size_t i = 0; i < slash; ++i)
        if ((static_cast<unsigned char>(path[i]) & 0xC0) != 0x80) cuts.push_back(i);
    auto kept = [&](size_t characters) { return path.substr(0, cuts[characters]) + "…" + name; };
    // The longest start that fits; none at all when even one character is too many.
    size_t fitting = 0, tooLong = cuts.size();
    while (tooLong - fitting > 1) {
        const size_t middle = (fitting + tooLong) / 2;
        (fits(kept(middle)) ? fitting : tooLong) = middle;
    }
    return kept(fitting);
}

}  // namespace wv
