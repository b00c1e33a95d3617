#pragma once

#include "app/KeyCell.h"

namespace wv {

// The cell of a character key: the caption is drawn by the key's own caption layer, so the
// cell draws no title.
class WVKeyboardCell : public KeyCell {
  public:
    using KeyCell::drawTitle;
    Rect drawTitle(QPainter& painter, const AttributedString& title, const Rect& frame,
                   const KeyLook& look) const override;
    std::shared_ptr<const KeyCell> copy() const override {
        return std::make_shared<WVKeyboardCell>(*this);
    }
};

}  // namespace wv
