/*
 * Draws no title: the frame comes back unchanged, unpainted.
 */
#include "app/WVKeyboardCell.h"

namespace wv {

Rect WVKeyboardCell::drawTitle(QPainter&, const AttributedString&, const Rect& frame,
                               const KeyLook&) const {
    return frame;
}

}  // namespace wv
