#pragma once

#include "app/KeyCell.h"

namespace wv {

// The cell of a modifier key: a small lower-case title in the bottom-leading corner, in
// white, aligned as the button says.
class WVModifierButtonCell : public KeyCell {
  public:
    double leadingOffset = 6.0;
    double bottomOffset = 6.0;

    using KeyCell::drawTitle;
    Rect drawTitle(QPainter& painter, const AttributedString& title, const Rect& frame,
                   const KeyLook& look) const override;
    // Where the title goes (the rectangle drawTitle returns) for a text of `textHeight`.
    Rect titleRect(double textHeight, const KeyLook& look) const;
    using KeyCell::titleRect;
    std::shared_ptr<const KeyCell> copy() const override {
        return std::make_shared<WVModifierButtonCell>(*this);
    }

  protected:
    // The light font of labels, at the interface's `scale`.
    static Font labelFont(double scale);
};

}  // namespace wv
