/*
 * Keeps each key's face as pixels, redrawn only when the Look snapshot of its button differs from
 * the one last drawn. Titled faces get their own image, while untitled ones come from a static
 * list shared by all caches. drawAhead can create an Ahead job that holds copies of everything it
 * draws from. The next draw with the same look takes that job's picture, and FirstComer decides
 * whether a pool thread or the paint draws it.
 */
#include "app/KeyFaceCache.h"

#include <QPaintDevice>
#include <QPainter>
#include <cmath>
#include <vector>

#include "app/KeyCell.h"
#include "app/UIScale.h"
#include "platform/ui/Button.h"
#include "platform/ui/DrawingAhead.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/TextMeasurer.h"

namespace wv {

namespace {
// A face of `size` points at `density` pixels per point, drawn by `draw`.
template <typename Draw>
QImage drawnFace(Size size, double density, Draw&& draw) {
    // The pixel size is rounded up: 30.5×20 points at density 2 gives 61×40 pixels. The pixel
    // ratio lets the drawing work in points.
    QImage pixels(int(std::ceil(size.width * density)), int(std::ceil(size.height * density)),
                  QImage::Format_ARGB32_Premultiplied);
    pixels.setDevicePixelRatio(density);
    pixels.fill(Qt::transparent);
    Graphics::paintKept(pixels, [&](QPainter& face) {
        face.setRenderHint(QPainter::Antialiasing);
        face.setRenderHint(QPainter::SmoothPixmapTransform);
        draw(face, Rect(0, 0, size.width, size.height));
    });
    return pixels;
}
}  // namespace

// A face drawn ahead from its key's look, by the key's cell (a copy, which the key may drop
// meanwhile) and the measurer the main thread had when it asked.
class KeyFaceCache::Ahead {
  public:
    Ahead(Look look, KeyLook keyLook, std::shared_ptr<const KeyCell> cell,
          std::shared_ptr<const TextMeasurer> measurer)
        : look(std::move(look)),
          keyLook_(std::move(keyLook)),
          cell_(std::move(cell)),
          measurer_(std::move(measurer)) {}

    const Look look;
    void run() {
        picture_.run([this] { return draw(); });
    }
    QImage take() {
        return picture_.take([this] { return draw(); });
    }
    void drop() { picture_.drop(); }

  private:
    QImage draw() const {
        // The measurer captured on the main thread is installed for the length of this draw.
        const TextMeasurer::OnThisThread measuring(measurer_);
        return drawnFace(look.size, look.density, [&](QPainter& face, const Rect& bounds) {
            cell_->drawFace(face, bounds, keyLook_);
        });
    }

    const KeyLook keyLook_;
    const std::shared_ptr<const KeyCell> cell_;
    const std::shared_ptr<const TextMeasurer> measurer_;
    FirstComer<QImage> picture_;
};

QImage KeyFaceCache::drawFace(Button& button, Size size, double density) {
    return drawnFace(size, density, [&](QPainter& face, const Rect& bounds) {
        button.cell().drawWithFrame(face, bounds, button);
    });
}

QImage KeyFaceCache::sharedFace(Button& button, const Look& look) {
    static std::vector<Shared> faces;
    // Dimming and scaling are not part of Look, so they are matched separately.
    const bool dims = button.imageDimsWhenDisabled();
    const ImageScaling scaling = button.imageScaling();
    for (const Shared& face : faces)
        if (face.look == look && face.dims == dims && face.scaling == scaling) return face.pixels;
    // A face no key holds any more (keys resized, the keyboard gone) is not kept.
    std::erase_if(faces, [](const Shared& face) { return face.pixels.isDetached(); });
    faces.push_back({look, dims, scaling, drawFace(button, look.size, look.density)});
    return faces.back().pixels;
}

KeyFaceCache::Look KeyFaceCache::lookOf(Button& button, bool titleShown, double density) {
    return Look{button.currentImage(),
                titleShown ? button.attributedTitle() : AttributedString(),
                button.alignment(),
                button.frame().size,
                uiScaleFactor(),
                density,
                button.isEnabled()};
}

void KeyFaceCache::draw(QPainter& painter, Button& button, bool titleShown) {
    const Size size = button.frame().size;
    if (size.width <= 0 || size.height <= 0) return;
    // Density is the device's pixel ratio times the larger axis scale: ratio 2 under a 1.5 zoom
    // gives 3.
    double density = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    density *= std::max(std::fabs(painter.worldTransform().m11()),
                        std::fabs(painter.worldTransform().m22()));
    const Look look = lookOf(button, titleShown, density);
    if (!look_ || !(*look_ == look)) {
        // The old face is released first, so sharedFace can see a face no key shows any more as
        // detached.
        pixels_ = QImage();  // its share of a face it no longer shows
        // The pending job is moved out, so it is either taken or dropped exactly once.
        const std::shared_ptr<Ahead> ahead = std::move(ahead_);
        // Only a titled face is drawn ahead, and its picture is used only for an identical look.
        if (ahead && titleShown && ahead->look == look) {
            pixels_ = ahead->take();
        } else {
            if (ahead) ahead->drop();
            pixels_ = titleShown ? drawFace(button, size, density) : sharedFace(button, look);
        }
        look_ = look;
    }
    // Drawn at its own pixel size: a scaled drawing would take the slow, smoothing path.
    painter.drawImage(QPointF(0, 0), pixels_);
}

std::function<void()> KeyFaceCache::drawAhead(Button& button, double density, bool titleShown) {
    const auto* cell = dynamic_cast<const KeyCell*>(&button.cell());
    const Size size = button.frame().size;
    // An empty function means there is nothing to run.
    if (!titleShown || !cell || density <= 0 || size.width <= 0 || size.height <= 0) return {};
    const Look look = lookOf(button, true, density);
    // Nothing is queued when the face is already drawn or already queued with this look.
    if ((look_ && *look_ == look) || (ahead_ && ahead_->look == look)) return {};
    if (ahead_) ahead_->drop();
    ahead_ = std::make_shared<Ahead>(look, KeyLook::of(button), cell->copy(),
                                     TextMeasurer::shared());
    // The closure holds its own shared pointer, so the job lives on even if ahead_ is replaced.
    return [ahead = ahead_] { ahead->run(); };
}

}  // namespace wv
