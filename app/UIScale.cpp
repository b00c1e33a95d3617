/*
 * Keeps one window as the reference for interface scaling and derives a scale factor from its
 * frame compared with an 1100 by 620 reference. It also sets kerning on text fields.
 */
#include "app/UIScale.h"

#include <QMainWindow>
#include <QPointer>
#include <algorithm>

#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace wv {

namespace {
constexpr double kReferenceWindowWidth = 1100.0;
constexpr double kReferenceWindowHeight = 620.0;

// Held through the window's widget so that a closed window reads as none, not as a dangling
// pointer.
QPointer<QMainWindow>& referenceWidget() {
    // A QPointer turns null when the widget is destroyed.
    static QPointer<QMainWindow> widget;
    return widget;
}
}  // namespace

Window* scaleReferenceWindow() {
    QMainWindow* widget = referenceWidget().data();
    return widget ? Window::forWidget(widget) : nullptr;
}

void setScaleReferenceWindow(Window* window) {
    referenceWidget() = window ? window->widget() : nullptr;
}

double uiScaleFactor() {
    Window* window = scaleReferenceWindow();
    if (!window) return 1.0;
    const Rect frame = window->frame();
    // The smaller ratio wins: 1650×930 gives 1.5, while 2200×620 gives 1.0.
    return std::min(frame.height() / kReferenceWindowHeight, frame.width() / kReferenceWindowWidth);
}

void setKerning(TextField& field, const std::string& text, double spacing) {
    TextAttributes attributes;
    attributes.kern = spacing;
    // Replaces the whole value; only kerning is set on the new text.
    field.setAttributedStringValue(AttributedString(text, attributes));
}

}  // namespace wv
