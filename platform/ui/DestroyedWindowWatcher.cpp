#include "platform/ui/DestroyedWindowWatcher.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>

#include "platform/ui/Window.h"

namespace wv {

void DestroyedWindowWatcher::install() {
    static const bool installed = [] {
        // Lives as long as the program: the application keeps a plain pointer to it.
        QCoreApplication::instance()->installNativeEventFilter(new DestroyedWindowWatcher);
        return true;
    }();
    (void)installed;
}

bool DestroyedWindowWatcher::nativeEventFilter(const QByteArray& eventType, void* message,
                                               qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7f;
    if (kind == 0) {
        // Qt unmaps and destroys the window it still thinks it has, and may draw into it
        // before it learns otherwise; the server refuses each request with an error that Qt
        // would print.
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        return (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE) &&
               gone_.count(error->resource_id) > 0;
    }
    if (kind != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
    // Qt destroys native windows of its own as it goes (a tool tip's as it shows it, one it
    // makes anew), and their ids may still lead to a widget inside a Window, the tip to the link
    // it was shown over. Only the Window's own widget's native window, as it stands now, is one
    // that another client took away.
    QWidget* widget = QWidget::find(WId(destroyed->window));
    const Window* window = widget ? Window::forWidget(widget) : nullptr;
    if (!window || window->widget() != widget) return false;
    const QWindow* handle = widget->windowHandle();
    // QWindow::winId() would make a native window where there is none.
    if (!handle || !handle->handle() || handle->winId() != WId(destroyed->window)) return false;
    gone_.insert(destroyed->window);
    // Closing runs the window's handlers, which may run a loop of their own: not from inside
    // Qt's reading of the server's events.
    QMetaObject::invokeMethod(
        widget,
        [widget] {
            if (Window* window = Window::forWidget(widget)) window->nativeWindowDestroyed();
        },
        Qt::QueuedConnection);
    return false;
}

}  // namespace wv
