#pragma once

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QWidget>
#include <QWindow>

namespace wv::test {

// What the window itself painted for `widget`: the window is shown (offscreen in tests),
// painted through its backing store as a screen would show it, and the backing store's
// pixels under the widget are copied out. Nothing is laid out or brought up to date first
// (View::snapshot() applies every view's frame before drawing), so a view that Qt holds
// elsewhere than its frame says looks wrong here exactly as it would on screen.
// An empty image means the window has no backing store to read: the test fails on it.
inline QImage paintedPicture(QWidget& widget) {
    QWidget* top = widget.window();
    if (!top->isVisible()) top->show();
    QApplication::processEvents();
    top->repaint();
    QBackingStore* store = top->backingStore();
    if (!store) return {};
    auto* pixels = dynamic_cast<QImage*>(store->paintDevice());
    if (!pixels) return {};
    const double scale = pixels->devicePixelRatio();
    const QRect area(widget.mapTo(top, QPoint(0, 0)), widget.size());
    QImage picture = pixels->copy(QRect((area.topLeft() * scale), area.size() * scale));
    picture.setDevicePixelRatio(scale);
    return picture;
}

}  // namespace wv::test
