#pragma once

#include "app/WVModifierButtonCell.h"

namespace wv {

// Return: the modifier title, and "enter" in the top-right corner.
class WVEnterButtonCell : public WVModifierButtonCell {
  public:
    using KeyCell::drawTitle;
    Rect drawTitle(QPainter& painter, const AttributedString& title, const Rect& frame,
                   const KeyLook& look) const override;
    std::shared_ptr<const KeyCell> copy() const override {
        return std::make_shared<WVEnterButtonCell>(*this);
    }
};

}  // namespace wv
