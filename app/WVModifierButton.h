#pragma once

#include "app/KeyFaceCache.h"
#include "platform/ui/Button.h"

namespace wv {

// A modifier key of the on-screen keyboard (Shift, Caps Lock, Option, Command, Control, fn and
// the arrows): its picture shows whether it is lit, its cell draws its label. Made with a
// WVModifierButtonCell unless given another cell of that family.
class WVModifierButton : public Button {
  public:
    explicit WVModifierButton(const Rect& frame = {}, std::unique_ptr<ButtonCell> cell = nullptr);
    // The drawing of the face its next paint at `density` would draw (see KeyFaceCache).
    std::function<void()> faceDrawnAhead(double density) { return face_.drawAhead(*this, density); }

  protected:
    void draw(QPainter& painter, const Rect& dirtyRect) override;

  private:
    KeyFaceCache face_;
};

}  // namespace wv
