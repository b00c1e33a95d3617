/*
 * Draws the Caps Lock key's title through the modifier cell, then adds a white dot in the label
 * font above it.
 */
#include "app/WVCapsButtonCell.h"

#include "app/TextHelpers.h"
#include "platform/ui/Graphics.h"

namespace wv {

Rect WVCapsButtonCell::drawTitle(QPainter& painter, const AttributedString& title,
                                 const Rect& frame, const KeyLook& look) const {
    const Rect r = WVModifierButtonCell::drawTitle(painter, title, frame, look);
    const AttributedString mark =
        makeAttributedString("\u2022", TextAlignment::Left, labelFont(look.scale), Color::white());
    // The dot keeps the title's x, width and height, but its top sits 6 points down, scaled; at
    // scale 2 its top is at 12.
    const Rect at(r.x(), 6.0 * look.scale, r.width(), r.height());
    Graphics::drawText(painter, mark, at, false);
    return at;
}

}  // namespace wv
