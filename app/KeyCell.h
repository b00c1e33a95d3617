#pragma once

#include <memory>

#include "platform/ui/ButtonCell.h"
#include "platform/ui/ImageScaling.h"

namespace wv {

// What a key's face shows, taken from its button on the main thread: everything a key's cell
// draws from, so that a face can be drawn away from its button (ahead, on another thread)
// exactly as the button's own paint would draw it.
struct KeyLook {
    ImagePtr image;       // the picture shown now
    bool dimmed = false;  // the picture at half strength: a disabled key that dims it
    ImageScaling scaling = ImageScaling::AxesIndependently;
    AttributedString title;
    TextAlignment alignment = TextAlignment::Natural;
    Size size;          // the key's own
    double scale = 1;   // the interface's scale
    static KeyLook of(Button& button);
};

// The cell of a key of the on-screen keyboard: it draws the face from the key's KeyLook
// alone, whether asked with the button (its paint) or with a look taken earlier.
class KeyCell : public ButtonCell {
  public:
    void drawWithFrame(QPainter& painter, const Rect& frame, Button& button) final;
    void drawInteriorWithFrame(QPainter& painter, const Rect& frame, Button& button) final;
    Rect drawTitle(QPainter& painter, const AttributedString& title, const Rect& frame,
                   Button& button) final;
    Rect titleRectForBounds(const Rect& bounds, Button& button) const final;

    // The picture, then the title in titleRect's place.
    virtual void drawFace(QPainter& painter, const Rect& frame, const KeyLook& look) const;
    // Draws the title and returns the rectangle it took (by default centred vertically).
    virtual Rect drawTitle(QPainter& painter, const AttributedString& title, const Rect& frame,
                           const KeyLook& look) const;
    virtual Rect titleRect(const Rect& bounds, const KeyLook& look) const;

    // A copy that draws as this one does, for a drawing that may outlive the key's cell.
    virtual std::shared_ptr<const KeyCell> copy() const = 0;
};

}  // namespace wv
