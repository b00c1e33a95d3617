#include "platform/ui/ImageView.h"

#include <QPaintEvent>
#include <QPolygonF>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/ui/Graphics.h"

namespace wv {

ImageView::ImageView(const Rect& frame, ImagePtr image) : View(frame), image_(std::move(image)) {}

void ImageView::setImage(ImagePtr image) {
    if (image == image_) return;
    // Only where either picture has pixels: a hand's finger pictures are as large as the hand
    // and lie over the keyboard, and all of that would be drawn again for one finger.
    const Rect changed = drawnRect(image_.get()).united(drawnRect(image.get()));
    // Before the first paint (a finger lit for the first key as the window is shown), the
    // picture asked for ahead is no longer what it will draw: that one is withdrawn and the
    // new one asked for instead, rather than the one drawn for nothing and this one drawn by
    // the paint.
    if (!painted_ && image_ && window()) image_->prepare(Size{}, 0, this);
    image_ = std::move(image);
    prepareImage(window());
    if (!changed.isEmpty()) setNeedsDisplayInRect(changed);
}

Rect ImageView::drawnRect(const Image* image) const {
    if (!image) return Rect();
    const Size natural = image->size();
    const Rect drawn = image->drawnBounds();
    if (drawn.isEmpty() || natural.width <= 0 || natural.height <= 0) return Rect();
    const Rect at = scaledImageRect(natural, bounds(), scaling_);
    const double kx = at.width() / natural.width, ky = at.height() / natural.height;
    // The picture lies upright in the view: its top is the view's top unless the view grows
    // upward. A picture drawn at another size than its natural one may spread a little more
    // (antialiased edges, corners kept at their size), hence the margin.
    const double top =
        isFlipped() ? at.y() + drawn.y() * ky : at.maxY() - (drawn.y() + drawn.height()) * ky;
    const double margin = 2 + 0.02 * std::max(at.width(), at.height());
    return Rect(at.x() + drawn.x() * kx - margin, top - margin, drawn.width() * kx + 2 * margin,
                drawn.height() * ky + 2 * margin);
}

namespace {
// Rows per band of an outline's region: fewer, larger rectangles are cheaper to clip to and to
// hand to the display server, while taller ones take in more of what a slanted edge leaves.
constexpr int kBandRows = 16;

// The pixels a closed polygon's antialiased fill can touch, one pixel of spread all round, as
// bands of rows each as wide as the polygon is within the band and the row above and below it.
QRegion outlineBands(const QPolygonF& polygon) {
    if (polygon.size() < 2) return {};
    const QRectF box = polygon.boundingRect();
    // Bands on a grid of the view's rows: the outlines of pictures that share a frame (a hand's
    // fingers) then cut their union into no more rectangles than each has.
    const int end = int(std::ceil(box.bottom())) + 1;
    const int first = int(std::floor((std::floor(box.top()) - 1) / kBandRows)) * kBandRows;
    const int bands = (end - first + kBandRows - 1) / kBandRows;
    std::vector<std::pair<double, double>> extent(size_t(bands), {INFINITY, -INFINITY});
    // Each edge widens the bands whose rows, one more above and below, it crosses, by the part
    // of it inside them: that part ends where it leaves them, or at its own ends.
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        const QPointF p = polygon[i], q = polygon[(i + 1) % polygon.size()];
        const double top = std::min(p.y(), q.y()), bottom = std::max(p.y(), q.y());
        const int from = std::max(0, int(std::floor((top - 1 - first) / kBandRows)) - 1);
        const int to = std::min(bands - 1, int(std::floor((bottom + 1 - first) / kBandRows)));
        for (int band = from; band <= to; ++band) {
            const double low = first + band * kBandRows - 1, high = low + kBandRows + 2;
            if (bottom < low || top > high) continue;
            const auto xAt = [&](double at) {
                const double t = std::clamp((at - p.y()) / (q.y() - p.y()), 0.0, 1.0);
                return p.x() + t * (q.x() - p.x());
            };
            const double a = p.y() == q.y() ? p.x() : xAt(low);
            const double b = p.y() == q.y() ? q.x() : xAt(high);
            auto& [left, right] = extent[size_t(band)];
            left = std::min({left, a, b});
            right = std::max({right, a, b});
        }
    }
    std::vector<QRect> rects;
    for (int band = 0; band < bands; ++band) {
        const auto [left, right] = extent[size_t(band)];
        if (left > right) continue;
        const int y = first + band * kBandRows;
        const int x0 = int(std::floor(left)) - 1, x1 = int(std::ceil(right)) + 1;
        rects.emplace_back(x0, y, x1 - x0, std::min(kBandRows, end - y));
    }
    // One rectangle per band, the bands apart and in order: a region as it stands.
    QRegion region;
    if (!rects.empty()) region.setRects(rects.data(), int(rects.size()));
    return region;
}
}  // namespace

QRegion ImageView::drawnRegion(const Image* image) const {
    if (!image) return {};
    const QPainterPath& shape = image->drawnShape();
    const Size natural = image->size();
    if (shape.isEmpty() || natural.width <= 0 || natural.height <= 0) {
        const Rect r = drawnRect(image);
        if (r.isEmpty()) return {};
        const double top = isFlipped() ? r.y() : frame().height() - r.maxY();
        return QRegion(QRectF(r.x(), top, r.width(), r.height()).toAlignedRect()) & rect();
    }
    const Rect at = scaledImageRect(natural, bounds(), scaling_);
    const double top = isFlipped() ? at.y() : frame().height() - at.maxY();
    const QTransform toView(at.width() / natural.width, 0, 0, at.height() / natural.height, at.x(),
                            top);
    QRegion region;
    for (const QPolygonF& polygon : shape.toSubpathPolygons(toView)) region += outlineBands(polygon);
    return region & rect();
}

void ImageView::setImageScaling(ImageScaling scaling) {
    scaling_ = scaling;
    setNeedsDisplay();
}

void ImageView::viewWillMoveToWindow(Window* newWindow) {
    View::viewWillMoveToWindow(newWindow);
    prepareImage(newWindow);
}

void ImageView::frameSizeChanged(Size oldSize) {
    View::frameSizeChanged(oldSize);
    prepareImage(window());
}

// The window's first paint draws every picture in it, one after another; said as soon as the
// view has its window and its size, while the rest of the window is built, a picture can be
// drawn by then.
void ImageView::prepareImage(Window* window) {
    if (painted_ || window == nullptr || !image_ || isHidden()) return;
    const Rect at = scaledImageRect(image_->size(), bounds(), scaling_);
    if (at.width() > 0 && at.height() > 0)
        image_->prepare(at.size, devicePixelRatioF(), this, paintAlpha());
}

void ImageView::paintEvent(QPaintEvent* event) {
    painted_ = true;
    // A picture with pixels over only part of the view (a finger over its whole hand's place)
    // has nothing to draw where a neighbour asked for paint: no painter is set up for it.
    // Finding that part draws the picture once at its natural size; a paint that has to draw
    // the picture anyway (the window's first) does not wait for that: only a picture whose
    // part is known already is passed over. The first change of picture finds it.
    if (!wantsLayer() && (!image_ || image_->knowsDrawnBounds())) {
        const Rect r = drawnRect(image_.get());
        const double top = isFlipped() ? r.y() : frame().height() - r.y() - r.height();
        const QRectF drawn(r.x(), top, r.width(), r.height());
        // Where a picture knows its outline, the paint may fall beside it within that box: a
        // finger's mask holds its lit picture's outline too, and Qt hands it a paint there.
        const bool beside = !drawn.intersects(QRectF(event->rect())) ||
                            (image_ && !image_->drawnShape().isEmpty() &&
                             !event->region().intersects(shownRegion()));
        if (beside) {
            setNeedsDisplay(false);
            return;
        }
    }
    View::paintEvent(event);
}

const QRegion& ImageView::shownRegion() {
    const Size size = frame().size;
    if (!shownRegion_ || shownRegion_->image != image_ || !(shownRegion_->size == size) ||
        shownRegion_->flipped != isFlipped() || shownRegion_->scaling != scaling_)
        shownRegion_ = ShownRegion{image_, size, isFlipped(), scaling_, drawnRegion(image_.get())};
    return shownRegion_->region;
}

void ImageView::draw(QPainter& painter, const Rect&) {
    if (image_)
        Graphics::drawImage(painter, *image_, scaledImageRect(image_->size(), bounds(), scaling_));
}

}  // namespace wv
