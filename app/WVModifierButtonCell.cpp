/*
 * Draws a modifier key's title lower-cased, in a light white system font scaled to the interface,
 * fitted into a strip along the key's bottom edge.
 */
#include "app/WVModifierButtonCell.h"

#include "app/TextHelpers.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Graphics.h"

namespace wv {

Font WVModifierButtonCell::labelFont(double scale) {
    return Font::system(9.0 * scale, FontWeight::Light);
}

// The leading inset applies on both sides, so with a width of 60, scale 2 and inset 6 the title
// spans x 12 to 48.
Rect WVModifierButtonCell::titleRect(double textHeight, const KeyLook& look) const {
    const double s = look.scale;
    const double W = look.size.width, H = look.size.height;
    return Rect(leadingOffset * s, H - bottomOffset - textHeight, W - 2 * leadingOffset * s,
                textHeight);
}

Rect WVModifierButtonCell::drawTitle(QPainter& painter, const AttributedString& title,
                                     const Rect& frame, const KeyLook& look) const {
    // An empty title draws nothing and reports the whole frame.
    if (title.string().empty()) return frame;
    const std::string text = text::lower(title.string());
    const AttributedString label =
        makeAttributedString(text, look.alignment, labelFont(look.scale), Color::white());
    // The text's measured height sets how tall the strip above the bottom offset is.
    const double h = usedTextRect(label, look.size.width, look.size.height).height();
    const Rect r = titleRect(h, look);
    Graphics::drawText(painter, label, r, false);
    return r;
}

}  // namespace wv
