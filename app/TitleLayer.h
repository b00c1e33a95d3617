#pragma once

#include <QImage>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Layer.h"
#include "platform/ui/values/AttributedString.h"

namespace wv {

class TextMeasurer;

// The caption of a key: its text centred in the layer. The text is drawn once into a picture
// at the screen's pixel density and that picture is shown until the text or the size changes.
// The picture holds the caption's own rectangle, not the whole layer: a caption covers a small
// part of its key, and a keyboard has some fifty.
class TitleLayer : public Layer {
  public:
    std::optional<AttributedString> attrStr;

    // The rectangle the caption takes in a layer of `size` (y downward): its used rectangle
    // moved to the middle.
    static Rect captionRect(const AttributedString& text, Size size);

    // Has the pictures of the captions of `layers` that their next paint at `density` pixels
    // per point would draw drawn ahead, one after the other on a thread of their own that ends
    // when done, while the window is still being built: the first paint of a keyboard then only
    // copies them. A caption the paint reaches first, or one whose text, size or density has
    // changed by then, is drawn by the paint as before. `alsoThere` are drawings in the
    // captions' font too, done on that thread after the captions: it has the font loaded.
    static void drawAhead(const std::vector<TitleLayer*>& layers, double density,
                          std::vector<std::function<void()>> alsoThere = {});

  protected:
    void drawInContext(QPainter& painter, const QRectF& local) const override;

  private:
    struct Picture {
        QImage pixels;
        QPoint at;  // where the picture lies in the layer, in pixels
    };
    static Picture drawPicture(const TextMeasurer& measurer, const AttributedString& text,
                               Size size, double density, QSize layerPixels);
    class Ahead;

    mutable QImage cache_;
    mutable QPoint cacheAt_;   // where the picture lies in the layer, in pixels
    mutable QSize cachedFor_;  // the layer's size in pixels
    mutable std::optional<AttributedString> cachedText_;
    mutable std::shared_ptr<Ahead> ahead_;
};

}  // namespace wv
