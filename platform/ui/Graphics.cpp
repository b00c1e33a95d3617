/*
 * Draws fills, pictures and text in a view's coordinates, keeping pictures and text upright when
 * the painter's y axis grows upward. upright() is the shared step: it saves the painter, moves the
 * origin to the rectangle's visual top-left, flips y if needed, and hands the body a local
 * rectangle at the origin; drawImage and drawText both run inside it. paintKept paints through a
 * second QImage over the same pixels.
 */
#include "platform/ui/Graphics.h"

#include <QAbstractTextDocumentLayout>

#include "platform/ui/QtConvert.h"
#include "platform/ui/TextDocument.h"

namespace wv {

// m22 is the world transform's vertical scale; a negative value means y grows upward.
bool Graphics::isUpward(const QPainter& painter) { return painter.worldTransform().m22() < 0; }

void Graphics::upright(QPainter& painter, const Rect& r,
                       const std::function<void(QPainter&, const QRectF&)>& body) {
    painter.save();
    if (isUpward(painter)) {
        // Upward, the rectangle's visual top lies at y + height: r = (10, 20, 100, 50) puts the
        // origin at (10, 70), and scale(1, -1) then makes local y grow downward.
        painter.translate(r.x(), r.y() + r.height());
        painter.scale(1, -1);
    } else {
        painter.translate(r.x(), r.y());
    }
    body(painter, QRectF(0, 0, r.width(), r.height()));
    // Restoring also undoes whatever `body` set, such as a composition mode.
    painter.restore();
}

void Graphics::fill(QPainter& painter, const Rect& r, const Color& color) {
    painter.fillRect(toQRectF(r), toQColor(color));
}

void Graphics::drawImage(QPainter& painter, const Image& image, const Rect& r, double fraction,
                         QPainter::CompositionMode mode) {
    upright(painter, r, [&](QPainter& p, const QRectF& local) {
        p.setCompositionMode(mode);
        image.draw(p, local, fraction);
    });
}

void Graphics::drawText(QPainter& painter, const AttributedString& text, const Rect& r, bool wrap) {
    if (text.empty()) return;
    upright(painter, r, [&](QPainter& p, const QRectF& local) {
        const auto document = laidOutText(text, local.width(), wrap);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The clip below is measured at kTextLayoutScale times local units; scaling by its inverse
        // brings the document back to the view's size.
        p.scale(1 / kTextLayoutScale, 1 / kTextLayoutScale);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, 0, local.width() * kTextLayoutScale,
                              std::max(local.height() * kTextLayoutScale, document->size().height()));
        document->documentLayout()->draw(&p, context);
    });
}

void Graphics::paintKept(QImage& picture, const std::function<void(QPainter&)>& paint) {
    if (picture.isNull()) return;
    // The painter's engine goes with this second image over the same pixels.
    QImage surface(picture.bits(), picture.width(), picture.height(), picture.bytesPerLine(),
                   picture.format());
    surface.setDevicePixelRatio(picture.devicePixelRatio());
    QPainter painter(&surface);
    paint(painter);
}

}  // namespace wv
