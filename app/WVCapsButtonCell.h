#pragma once

#include "app/WVModifierButtonCell.h"

namespace wv {

// Caps Lock: the modifier title, and a dot in the top-left corner.
class WVCapsButtonCell : public WVModifierButtonCell {
  public:
    using KeyCell::drawTitle;
    Rect drawTitle(QPainter& painter, const AttributedString& title, const Rect& frame,
                   const KeyLook& look) const override;
    std::shared_ptr<const KeyCell> copy() const override {
        return std::make_shared<WVCapsButtonCell>(*this);
    }
};

}  // namespace wv
