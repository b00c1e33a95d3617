/*
 * Each drawing entry point that takes the button snapshots it into a KeyLook and draws from that
 * alone. Painting from the button and drawing ahead from a saved look therefore go through the
 * same drawFace. drawFace draws the image scaled into the frame, at half opacity when dimmed, then
 * the title in titleRect. By default titleRect is the whole bounds, and the title is centred
 * vertically within it.
 */
#include "app/KeyCell.h"

#include "app/UIScale.h"
#include "platform/ui/Button.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/TextMeasurer.h"

namespace wv {

KeyLook KeyLook::of(Button& button) {
    // The image counts as dimmed only when the button is disabled and also dims its image when
    // disabled.
    return KeyLook{button.currentImage(),
                   !button.isEnabled() && button.imageDimsWhenDisabled(),
                   button.imageScaling(),
                   button.attributedTitle(),
                   button.alignment(),
                   button.frame().size,
                   uiScaleFactor()};
}

void KeyCell::drawWithFrame(QPainter& painter, const Rect& frame, Button& button) {
    drawFace(painter, frame, KeyLook::of(button));
}

void KeyCell::drawInteriorWithFrame(QPainter& painter, const Rect& frame, Button& button) {
    drawFace(painter, frame, KeyLook::of(button));
}

Rect KeyCell::drawTitle(QPainter& painter, const AttributedString& title, const Rect& frame,
                        Button& button) {
    return drawTitle(painter, title, frame, KeyLook::of(button));
}

Rect KeyCell::titleRectForBounds(const Rect& bounds, Button& button) const {
    return titleRect(bounds, KeyLook::of(button));
}

void KeyCell::drawFace(QPainter& painter, const Rect& frame, const KeyLook& look) const {
    if (look.image)
        Graphics::drawImage(painter, *look.image,
                            scaledImageRect(look.image->size(), frame, look.scaling),
                            look.dimmed ? 0.5 : 1.0);
    // An empty title draws no text at all.
    if (!look.title.empty()) drawTitle(painter, look.title, titleRect(frame, look), look);
}

Rect KeyCell::drawTitle(QPainter& painter, const AttributedString& title, const Rect& frame,
                        const KeyLook&) const {
    const Rect used = TextMeasurer::current().usedRect(title, frame.size);
    // Only height is centred: a frame 40 tall with a title 16 tall puts it 12 down. The full width
    // is kept, so horizontal placement is left to the title's own alignment.
    const Rect r(frame.x(), frame.y() + (frame.height() - used.height()) / 2, frame.width(),
                 used.height());
    Graphics::drawText(painter, title, r, false);
    return r;
}

// Subclasses override this to move the title.
Rect KeyCell::titleRect(const Rect& bounds, const KeyLook&) const { return bounds; }

}  // namespace wv
