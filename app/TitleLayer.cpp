/*
 * Draws a key's caption once into an image that covers only the caption's rectangle plus a few
 * pixels, at the paint's pixel density, and reuses that image until the text or the layer's pixel
 * size changes. drawAhead can prepare these images on a background thread: each layer gets an
 * Ahead that records the text, size, density and pixel size it drew for. drawInContext takes that
 * Ahead's picture only when all four inputs still match; otherwise it drops the Ahead and draws
 * with the current measurer. run and take both hand FirstComer the same drawing.
 */
#include "app/TitleLayer.h"

#include <QPaintDevice>
#include <QPainter>
#include <cmath>

#include "app/TextHelpers.h"
#include "platform/ui/DrawingAhead.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/TextMeasurer.h"

namespace wv {

namespace {
// Padding added on every side of the caption's pixel rectangle for ink that reaches past its
// laid-out line.
constexpr int kInkRoom = 3;  // pixels

// The used rectangle `used` of a caption moved to the middle of a layer of `size`.
Rect centred(const Rect& used, Size size) {
    // Only the used rectangle's size counts. A 20×10 caption in a 60×40 layer lands at (20, 15,
    // 20, 10).
    return Rect((size.width - used.width()) * 0.5, (size.height - used.height()) * 0.5,
                used.width(), used.height());
}
}  // namespace

Rect TitleLayer::captionRect(const AttributedString& text, Size size) {
    return centred(usedTextRect(text, size.width, size.height), size);
}

// A caption's picture drawn ahead, for a caption of that text, size and density.
class TitleLayer::Ahead {
  public:
    Ahead(std::shared_ptr<const TextMeasurer> measurer, AttributedString text, Size size,
          double density, QSize pixels)
        : measurer_(std::move(measurer)),
          text_(std::move(text)),
          size_(size),
          density_(density),
          pixels_(pixels) {}

    // Every input must match exactly, density included as a double, or the picture is not used.
    bool drawsFor(const AttributedString& text, Size size, double density, QSize pixels) const {
        return text_ == text && size_ == size && density_ == density && pixels_ == pixels;
    }
    void run() {
        picture_.run([this] { return draw(); });
    }
    Picture take() {
        return picture_.take([this] { return draw(); });
    }
    void drop() { picture_.drop(); }

  private:
    Picture draw() const { return drawPicture(*measurer_, text_, size_, density_, pixels_); }

    // Shared so the measurer outlives the caller while the background thread still draws.
    const std::shared_ptr<const TextMeasurer> measurer_;
    const AttributedString text_;
    const Size size_;
    const double density_;
    const QSize pixels_;
    FirstComer<Picture> picture_;
};

TitleLayer::Picture TitleLayer::drawPicture(const TextMeasurer& measurer,
                                            const AttributedString& text, Size size, double density,
                                            QSize layerPixels) {
    // Measured once: laying the text out costs as much as drawing it.
    const Rect used = measurer.usedRect(text, size);
    const Rect at = centred(used, size);
    // Whole pixels around the caption, with room for ink beyond its line (accents, a
    // swash), so the picture's pixels fall where the layer's would.
    const QRect pixels =
        QRectF(at.x() * density, at.y() * density, at.width() * density, at.height() * density)
            .toAlignedRect()
            .adjusted(-kInkRoom, -kInkRoom, kInkRoom, kInkRoom) &
        QRect(QPoint(0, 0), layerPixels);
    // An empty intersection with the layer would give a zero-sized image, so the size is raised to
    // at least one pixel each way. Example: caption at (20, 15, 20, 10) at density 2 becomes
    // pixels (40, 30, 40, 20), and padding grows that to (37, 27, 46, 26) before clipping.
    Picture picture{
        QImage(pixels.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied),
        pixels.topLeft()};
    // Painting then works in points, like the layer.
    picture.pixels.setDevicePixelRatio(density);
    picture.pixels.fill(Qt::transparent);
    Graphics::paintKept(picture.pixels, [&](QPainter& painter) {
        // Shifts by the picture's top-left pixel, converted to points, so the picture holds just
        // its part of the layer.
        painter.translate(-pixels.x() / density, -pixels.y() / density);
        // Laid out at the layer's width, so only the used rectangle's offset needs undoing.
        Graphics::drawText(painter, text,
                           Rect(at.x() - used.x(), at.y() - used.y(), size.width, size.height),
                           false);
    });
    return picture;
}

namespace {
// Rounds up, so a 30.25-point width at density 2 becomes 61 pixels.
QSize pixelsOf(Size size, double density) {
    return QSize(int(std::ceil(size.width * density)), int(std::ceil(size.height * density)));
}
}  // namespace

void TitleLayer::drawAhead(const std::vector<TitleLayer*>& layers, double density,
                           std::vector<std::function<void()>> alsoThere) {
    // A non-positive density does nothing at all; the `alsoThere` drawings do not run either.
    if (density <= 0) return;
    std::shared_ptr<const TextMeasurer> measurer = TextMeasurer::shared();
    std::vector<std::shared_ptr<Ahead>> pictures;
    for (TitleLayer* layer : layers) {
        if (!layer || !layer->attrStr || layer->attrStr->empty()) continue;
        const Size size = layer->bounds().size;
        if (size.width <= 0 || size.height <= 0) continue;
        const QSize pixels = pixelsOf(size, density);
        // Already cached for this pixel size and text, so there is nothing to draw ahead.
        if (!layer->cache_.isNull() && layer->cachedFor_ == pixels &&
            layer->cachedText_ == layer->attrStr)
            continue;
        if (layer->ahead_ && layer->ahead_->drawsFor(*layer->attrStr, size, density, pixels))
            continue;
        // An earlier Ahead whose inputs no longer match is dropped before being replaced.
        if (layer->ahead_) layer->ahead_->drop();
        layer->ahead_ = std::make_shared<Ahead>(measurer, *layer->attrStr, size, density, pixels);
        pictures.push_back(layer->ahead_);
    }
    // One thread for all, which lets go of the fonts it loaded when done.
    if (!pictures.empty() || !alsoThere.empty())
        drawingAhead::asyncOnOwnThread(
            [pictures = std::move(pictures), alsoThere = std::move(alsoThere)] {
                // Captions first, then the extra drawings, all in order on the one thread.
                for (const auto& picture : pictures) picture->run();
                for (const auto& drawing : alsoThere) drawing();
            });
}

void TitleLayer::drawInContext(QPainter& painter, const QRectF& local) const {
    if (!attrStr || attrStr->empty() || local.isEmpty()) return;
    // The world transform's larger scale is folded in, so a painter scaled 2× on a 1× device draws
    // at density 2.
    double density = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    density *= std::max(std::fabs(painter.worldTransform().m11()),
                        std::fabs(painter.worldTransform().m22()));
    const Size size{local.width(), local.height()};
    const QSize pixels = pixelsOf(size, density);
    if (cache_.isNull() || cachedFor_ != pixels || cachedText_ != attrStr) {
        // Moved out so each Ahead is used at most once, whether its picture is taken or dropped.
        const std::shared_ptr<Ahead> ahead = std::move(ahead_);
        Picture picture;
        if (ahead && ahead->drawsFor(*attrStr, size, density, pixels)) {
            picture = ahead->take();
        } else {
            if (ahead) ahead->drop();
            picture = drawPicture(TextMeasurer::current(), *attrStr, size, density, pixels);
        }
        cache_ = std::move(picture.pixels);
        cacheAt_ = picture.at;
        cachedFor_ = pixels;
        cachedText_ = attrStr;
    }
    // The picture's pixel offset divided by density gives its offset in points from the layer's
    // top-left.
    painter.drawImage(local.topLeft() + QPointF(cacheAt_) / density, cache_);
}

}  // namespace wv
