#include "app/NamedImageCache.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Bands.h"
#include "platform/ui/DrawingAhead.h"
#include "platform/ui/Image.h"

namespace wv {

namespace {

thread_local int fadedOnThisThread = 0;

// The pictures of one image at the sizes it was last shown at; a few suffice (a key image
// is shown at a handful of sizes at most at one time). Drawn from by the main thread and by
// threads drawing ahead (the keys' faces) at once.
class RenderedSizes {
  public:
    explicit RenderedSizes(ImagePtr original) : original_(std::move(original)) {}

    void draw(QPainter& painter, Size size) {
        const QTransform t = painter.deviceTransform();
        if (t.m12() != 0 || t.m21() != 0 || size.width <= 0 || size.height <= 0) {
            original_->draw(painter, QRectF(0, 0, size.width, size.height));
            return;
        }
        const double sx = std::abs(t.m11()), sy = std::abs(t.m22());
        const int alpha = int(std::lround(painter.opacity() * kOpaque));
        if (alpha <= 0) return;  // Qt draws nothing at no opacity either
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            entry = entryFor(size, sx, sy, alpha);
        }
        if (entry.picture.isNull()) return;  // nothing but transparent pixels
        // Made at the size it lands on the device (its pixel size rounded up) and drawn one
        // pixel to one pixel: a plain copy. Stretched by the fraction of a pixel the rounding
        // left, smoothing would resample every pixel on Qt's slow path, which splits a tall
        // picture over a pool of threads and waits for them on every paint.
        const double kx = entry.width / size.width, ky = entry.height / size.height;
        const QRect& c = entry.content;
        const QRectF at(c.x() / kx, c.y() / ky, c.width() / sx, c.height() / sy);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        if (entry.alpha != kOpaque) painter.setOpacity(1);  // faded already
        // The picture is drawn without a clip to its rectangle (see cacheNamedImages) where
        // its pixels lie a whole device pixel or more inside it, whatever the rounding of
        // either: the clip would cut nothing there. A picture that fills its rectangle gets
        // the clip every picture gets.
        const QRectF device = t.mapRect(at);
        const QRectF touched(QPointF(std::floor(device.left()), std::floor(device.top())),
                             QPointF(std::ceil(device.right()), std::ceil(device.bottom())));
        if (!t.mapRect(QRectF(0, 0, size.width, size.height))
                 .adjusted(1, 1, -1, -1)
                 .contains(touched))
            painter.setClipRect(QRectF(0, 0, size.width, size.height), Qt::IntersectClip);
        painter.drawImage(at, entry.picture);
        painter.restore();
    }

    // Has the picture at `size` drawn on a thread of the pool, and faded there to the
    // `opacity` the paint will draw it at (the hands'), for the paint to take. The asker's
    // earlier size, not begun and asked by no one else, is dropped.
    void prepare(Size size, double scale, double opacity, const void* asker) {
        std::lock_guard lock(mutex_);
        forget(asker);
        if (size.width <= 0 || size.height <= 0 || scale <= 0) return;
        const int width = pixels(size.width, scale), height = pixels(size.height, scale);
        for (const Entry& e : entries_)
            if (e.size == size && e.width == width && e.height == height) return;
        for (const auto& job : jobs_) {
            if (job->size == size && job->width == width && job->height == height) {
                job->askers.insert(asker);
                return;
            }
        }
        const int alpha = std::clamp(int(std::lround(opacity * kOpaque)), 0, kOpaque);
        auto job = std::make_shared<Job>(size, width, height, alpha);
        job->askers.insert(asker);
        jobs_.push_back(job);
        drawingAhead::async([job, original = original_] { job->run(*original); });
    }

  private:
    // Full opacity, in the 256ths Qt's raster engine works opacity out in.
    static constexpr int kOpaque = 256;

    // A picture keeps only the rectangle of its pixels that are not transparent: the hands'
    // pictures are mostly empty, and every empty pixel would cost memory and a blend at every
    // repaint.
    struct Entry {
        Size size;
        int width, height;
        QRect content;   // in the pixels of the whole picture
        QImage picture;  // the content only; null when the picture is empty
        // The opacity the picture's pixels were multiplied by, and the one it was last drawn
        // at (none yet: -1), in Qt's 256ths (see `entryFor`).
        int alpha = kOpaque;
        int lastAlpha = -1;
    };

    // A picture drawn by whichever comes first: a thread of the pool, or the paint that needs
    // it (which then waits only for one the pool has begun).
    struct Job {
        Job(Size size, int width, int height, int alpha)
            : size(size), width(width), height(height), alpha(alpha) {}
        const Size size;
        const int width, height;
        const int alpha;  // the opacity it is faded to, in 256ths
        // The views that said they will draw this size; touched on the main thread only.
        std::set<const void*> askers;
        FirstComer<Entry> picture;

        void run(const Image& original) {
            picture.run([&] { return renderFaded(original, size, width, height, alpha); });
        }
        Entry take(const Image& original) {
            return picture.take([&] { return renderFaded(original, size, width, height, alpha); });
        }
        void drop() { picture.drop(); }
    };

    static int pixels(double points, double scale) { return int(std::ceil(points * scale)); }

    // Drops what `asker` asked for before, unless another view asked for it too.
    void forget(const void* asker) {
        std::erase_if(jobs_, [asker](const std::shared_ptr<Job>& job) {
            if (!job->askers.erase(asker) || !job->askers.empty()) return false;
            job->drop();
            return true;
        });
    }

    static QRect contentOf(const QImage& image) {
        int top = image.height(), bottom = -1, left = image.width(), right = -1;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(row[x]) == 0) continue;
                top = std::min(top, y);
                bottom = y;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        return bottom < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
    }

    // Draws only with what it is given: it runs on the pool's threads too.
    static Entry render(const Image& original, Size size, int width, int height) {
        const QRect whole(0, 0, std::max(width, 1), std::max(height, 1));
        // A picture that knows where its pixels lie is drawn into that part alone, with room
        // for what drawing at another size spreads: a hand's finger covers a tenth of its
        // picture, and a whole picture per finger would be filled, searched and let go again.
        const Rect drawn = original.knowsDrawnBounds() ? original.drawnBounds() : Rect();
        if (!drawn.isEmpty()) {
            const Size natural = original.size();
            const double kx = width / natural.width, ky = height / natural.height;
            const int room = 2 + int(std::ceil(0.02 * std::max(width, height)));
            const QRect part = QRectF(drawn.x() * kx, drawn.y() * ky, drawn.width() * kx,
                                      drawn.height() * ky)
                                   .toAlignedRect()
                                   .adjusted(-room, -room, room, room) &
                               whole;
            const auto inside = [&](const QRect& content) {
                return (content.left() > part.left() || part.left() == whole.left()) &&
                       (content.top() > part.top() || part.top() == whole.top()) &&
                       (content.right() < part.right() || part.right() == whole.right()) &&
                       (content.bottom() < part.bottom() || part.bottom() == whole.bottom());
            };
            // Pixels reaching the part's edge inside the picture may go on beyond it, and a
            // part left empty missed them: the picture said less than it draws, and is drawn
            // whole.
            if (!part.isEmpty()) {
                Entry entry = renderPart(original, size, width, height, part);
                if (!entry.content.isEmpty() && inside(entry.content)) return entry;
            }
        }
        return renderPart(original, size, width, height, whole);
    }

    // The picture as render() makes it, faded by `alpha` unless that is opaque or nothing.
    static Entry renderFaded(const Image& original, Size size, int width, int height, int alpha) {
        Entry entry = render(original, size, width, height);
        if (alpha > 0 && alpha < kOpaque && !entry.picture.isNull()) {
            fade(entry.picture, alpha);
            entry.alpha = alpha;
        }
        return entry;
    }

    // The pixels `part` of the picture at `size` made `width` x `height` pixels.
    static Entry renderPart(const Image& original, Size size, int width, int height,
                            const QRect& part) {
        QImage picture(part.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter p(&picture);
            // Whole pixels over: each pixel of the part is drawn as in the whole picture.
            p.translate(-part.x(), -part.y());
            p.scale(double(width) / size.width, double(height) / size.height);
            original.draw(p, QRectF(0, 0, size.width, size.height));
        }
        const QRect content = contentOf(picture);
        if (content.isEmpty()) return {size, width, height, QRect(), QImage()};
        return {size, width, height, content.translated(part.topLeft()),
                content == picture.rect() ? picture : picture.copy(content)};
    }

    // The picture at `size` for a draw at `alpha`: faded by it unless that is opaque.
    Entry entryFor(Size size, double sx, double sy, int alpha) {
        const int width = pixels(size.width, sx), height = pixels(size.height, sy);
        auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.size == size && e.width == width && e.height == height;
        });
        if (found == entries_.end()) {
            Entry entry;
            auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) {
                return j->size == size && j->width == width && j->height == height;
            });
            if (job != jobs_.end()) {
                entry = (*job)->take(*original_);
                jobs_.erase(job);
            } else {
                entry = render(*original_, size, width, height);
            }
            if (entries_.size() >= kKept) entries_.pop_front();
            entries_.push_back(std::move(entry));
            found = std::prev(entries_.end());
        }
        Entry& kept = *found;
        // Qt draws a picture at an opacity by multiplying every pixel by it first, at every
        // paint, and rounds that its own way. A faded picture is drawn instead, so that every
        // draw at one opacity lands on the same pixels, a part drawn again as the whole was.
        // The kept picture itself is faded when it is drawn at that opacity first or twice in
        // a row (the hands over the keys: then a paint costs a plain blend); a picture whose
        // opacity is animated gets a faded copy at every frame, rather than its paths drawn
        // again.
        if (kept.alpha != kOpaque && kept.alpha != alpha) {
            const int last = kept.lastAlpha;
            kept = render(*original_, size, width, height);
            kept.lastAlpha = last;
        }
        if (alpha < kOpaque && kept.alpha != alpha && !kept.picture.isNull()) {
            if (kept.lastAlpha < 0 || kept.lastAlpha == alpha) {
                fade(kept.picture, alpha);
                kept.alpha = alpha;
            } else {
                Entry shown = kept;
                shown.picture = kept.picture.copy();
                kept.lastAlpha = alpha;
                if (shown.picture.isNull()) return kept;  // no memory for it: Qt fades it
                fade(shown.picture, alpha);
                shown.alpha = alpha;
                return shown;
            }
        }
        kept.lastAlpha = alpha;
        return kept;
    }

    // Multiplies every pixel of `picture` by `alpha` where it lies, as Qt multiplies a picture
    // it draws at that opacity: a new picture the size of a hand costs a page fault for every
    // few rows of it, more than the fading.
    static void fade(QImage& picture, int alpha) {
        ++fadedOnThisThread;
        QPainter p(&picture);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // Qt's blends take an opacity of 256ths as one of 255ths.
        const QColor by(0, 0, 0, alpha * 255 / kOpaque);
        // In bands of few rows: a hand's picture in one fill would be handed to Qt's thread
        // pool, and the paint would wait for it.
        for (const QRect& band : bandsOf(QRegion(picture.rect()), kThreadedSpans / 2))
            p.fillRect(band, by);
    }

    static constexpr size_t kKept = 6;
    ImagePtr original_;
    std::mutex mutex_;  // over the entries and the jobs
    std::deque<Entry> entries_;
    std::vector<std::shared_ptr<Job>> jobs_;
};

}  // namespace

int picturesFadedOnThisThread() { return fadedOnThisThread; }

namespace {

std::set<std::string>& cachedNames() {
    static std::set<std::string> names;
    return names;
}

}  // namespace

void cacheNamedImages() {
    // The backdrop's texture is drawn once, into the backdrop's own picture of the window's
    // size; a second picture of that size here would only double its memory.
    static const std::set<std::string> drawnOnceByTheirView{"bg"};
    for (const std::string& name : Image::registeredNames()) {
        if (cachedNames().count(name) || drawnOnceByTheirView.count(name)) continue;
        ImagePtr original = Image::named(name);
        if (!original) continue;
        auto sizes = std::make_shared<RenderedSizes>(original);
        // Each draw keeps the picture to its rectangle itself, and only where the kept pixels
        // reach its edge (a hand's pictures lie well inside theirs).
        Image::registerNamedLike(
            name, original, [sizes](QPainter& p, Size s) { sizes->draw(p, s); },
            [sizes](Size s, double scale, double opacity, const void* asker) {
                sizes->prepare(s, scale, opacity, asker);
            },
            true);
        cachedNames().insert(name);
    }
}

}  // namespace wv
