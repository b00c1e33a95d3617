/*
 * Draws a home-row key's caption through the base cell, then fills a white bar under it, centred
 * on the key's width.
 */
#include "app/WVKeyboardCentralCell.h"

#include "platform/ui/Graphics.h"
#include "platform/ui/TextMeasurer.h"

namespace wv {

Rect WVKeyboardCentralCell::barRect(const Rect& title, double keyWidth) {
    // A bar 10 wide and 2 high, 3 below the title's bottom; for a key 40 wide, x is (40 − 10) ×
    // 0.5 = 15.
    return Rect((keyWidth - 10.0) * 0.5, title.maxY() + 3.0, 10.0, 2.0);
}

Rect WVKeyboardCentralCell::titleRect(const Rect& bounds, const KeyLook& look) const {
    // An empty title gives a line of zero height at the middle, so the bar still sits 3 below the
    // centre.
    if (look.title.empty()) return Rect(bounds.x(), bounds.midY(), bounds.width(), 0);
    const double h = TextMeasurer::current().usedRect(look.title, bounds.size).height();
    return Rect(bounds.x(), bounds.y() + (bounds.height() - h) * 0.5, bounds.width(), h);
}

Rect WVKeyboardCentralCell::drawTitle(QPainter& painter, const AttributedString& title,
                                      const Rect& frame, const KeyLook& look) const {
    const Rect r = WVKeyboardCell::drawTitle(painter, title, frame, look);
    painter.save();
    Graphics::fill(painter, barRect(r, look.size.width), Color::white());
    painter.restore();
    return r;
}

}  // namespace wv
