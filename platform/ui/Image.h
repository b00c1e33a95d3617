#pragma once

#include <QImage>
#include <QPainterPath>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/values/Geometry.h"

class QPainter;
class QRectF;

namespace wv {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

// A picture with a natural size in points. Named images are drawn in code: their painter is
// asked to draw at the size they are shown at, so they stay crisp at every scale and a
// resizable picture (a key, a bubble) keeps its corners when stretched. Images made from
// pixels (snapshots) are scaled.
class Image {
  public:
    // Draws the picture into the rectangle (0, 0, size), y growing downward.
    using Painter = std::function<void(QPainter&, Size)>;
    // Makes ready what drawing at `size` on a device of `scale` pixels per point, at
    // `opacity`, will need, as asked by `asker` (see prepare()).
    using Preparer =
        std::function<void(Size size, double scale, double opacity, const void* asker)>;

    Image(Size size, Painter painter, std::string name = {});
    Image(QImage pixels, double scale);

    Size size() const { return size_; }
    const std::string& name() const { return name_; }

    // Draws into `target` (Qt coordinates of the painter, y downward).
    void draw(QPainter& painter, const QRectF& target, double opacity = 1.0) const;
    // Said by a view (`asker`, itself) that will draw the picture at `size` on a device of
    // `scale` pixels per point, before its first paint: a picture that keeps what it drew may
    // begin drawing it now, elsewhere. A view says it again as it is laid out anew: its earlier
    // size is then not what it will paint, while other views' sizes of the same picture still
    // are. An empty size withdraws what `asker` asked for: it shows another picture now. Most
    // pictures have nothing to do. `opacity` is the one the view's paint will draw it at.
    void prepare(Size size, double scale, const void* asker, double opacity = 1.0) const {
        if (preparer_) preparer_(size, scale, opacity, asker);
    }
    // The picture at its natural size rendered `scale` pixels per point.
    QImage render(double scale, Size size = {}) const;
    // The part of (0, 0, size) that the picture covers with pixels that are not transparent, y
    // downward: found once by drawing it at its natural size, the whole rectangle for a picture
    // made from pixels, empty for one that draws nothing. A view that swaps one picture for
    // another of the same outline need only draw this part again.
    Rect drawnBounds() const;
    // Whether drawnBounds() has been found already (and now costs nothing).
    bool knowsDrawnBounds() const {
        return outlineOf_ ? outlineOf_->knowsDrawnBounds()
                          : boundsKnown_.load(std::memory_order_acquire);
    }

    // The outline inside which the picture puts its pixels at its natural size (y downward),
    // for a picture whose drawing knows one closer than its drawn bounds (a finger leaning
    // across its bounding box): drawn at any size, its antialiasing touches no pixel more than
    // one device pixel outside the outline. Empty for any other picture.
    const QPainterPath& drawnShape() const;

    // Names of pictures the application draws; registering a name again replaces its picture.
    static void registerNamed(std::string name, Size size, Painter painter);
    // As above, for a picture whose drawing knows where it puts pixels: drawnBounds() answers
    // with `drawnBounds` (whole pixels at the natural size, y downward) without drawing it, and
    // drawnShape() with `drawnShape`.
    static void registerNamed(std::string name, Size size, Painter painter, Rect drawnBounds,
                              QPainterPath drawnShape = {});
    // Registers a picture that draws as `original` does, only another way (from pixels kept
    // for the sizes it is shown at): it has the original's size, and its drawn bounds are the
    // original's, found from the original's own drawing. Finding them through `painter` would
    // leave it holding a picture at the natural size, which is rarely the size shown.
    // `preparer`, if any, is what prepare() asks of it. A `painter` that keeps its pixels
    // inside (0, 0, size) by itself (`keepsInside`) is drawn without the clip to that rectangle
    // every other picture is drawn under: Qt turns that antialiased clip into spans at every
    // draw, and intersects them with the paint's region where it has several rectangles.
    static void registerNamedLike(std::string name, ImagePtr original, Painter painter,
                                  Preparer preparer = {}, bool keepsInside = false);
    static ImagePtr named(std::string_view name);       // nullptr when no such picture exists
    static std::vector<std::string> registeredNames();  // in the order registered

  private:
    Size size_;
    Painter painter_;
    Preparer preparer_;
    QImage pixels_;
    std::string name_;
    ImagePtr outlineOf_;        // the picture whose drawn bounds are this one's, if any
    bool keepsInside_ = false;  // the painter clips itself to the picture's rectangle
    mutable std::once_flag boundsFound_;
    mutable Rect drawnBounds_;
    mutable std::atomic<bool> boundsKnown_{false};
    QPainterPath drawnShape_;
};

}  // namespace wv
