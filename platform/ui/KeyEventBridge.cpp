#include "platform/ui/KeyEventBridge.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "platform/ui/Application.h"
#include "platform/ui/KeyTranslator.h"
#include "platform/ui/Window.h"

namespace wv {

KeyEventBridge::KeyEventBridge(Application& application)
    : application_(application), keys_(std::make_shared<KeyTranslator>()) {
    std::weak_ptr<KeyTranslator> keys = keys_;
    translator_ = [keys](const QKeyEvent& event) -> std::optional<KeyEvent> {
        auto translator = keys.lock();
        return translator ? translator->translate(event) : std::nullopt;
    };
}

KeyEventBridge::~KeyEventBridge() {
    if (installed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void KeyEventBridge::install() {
    if (installed_ || !QCoreApplication::instance()) return;
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
}

bool KeyEventBridge::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ApplicationDeactivate) releaseHeldModifiers();
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    if (!watched->isWidgetType()) return false;  // the same key also passes the QWindow first
    // An open menu tracks the keyboard itself; monitors do not see its keys.
    if (QApplication::activePopupWidget()) return false;
    return handle(watched, static_cast<QKeyEvent&>(*event));
}

void KeyEventBridge::releaseHeldModifiers() {
    const std::uint64_t held = keys_->modifierFlags();
    keys_->releaseAll();
    if (keys_->modifierFlags() == held) return;
    // The releases go to whichever application has the keyboard now; the monitors hear of them
    // here, or a screen would show the keys held (and type with them) on return. Several keys
    // may go at once, so the flags tell which, and the key code names none.
    KeyEvent released;
    released.type = KeyEvent::Type::FlagsChanged;
    released.modifierFlags = keys_->modifierFlags();
    application_.dispatchToMonitors(released);
}

bool KeyEventBridge::handle(QObject* watched, QKeyEvent& event) {
    // Qt offers an unaccepted key to the parent of the widget it last went to.
    auto* widget = static_cast<QWidget*>(watched);
    const bool offeredToParent = lastReceiver_ && lastReceiver_->isWidgetType() &&
                                 static_cast<QWidget*>(lastReceiver_.data())->parentWidget() == widget;
    const bool sameEvent = offeredToParent && &event == lastEvent_ && event.timestamp() == lastTimestamp_ &&
                           int(event.type()) == lastType_ && event.nativeScanCode() == lastScanCode_;
    lastReceiver_ = watched;
    if (sameEvent) return lastConsumed_;
    lastEvent_ = &event;
    lastScanCode_ = event.nativeScanCode();
    lastTimestamp_ = event.timestamp();
    lastType_ = int(event.type());
    lastConsumed_ = false;
    if (!translator_) return false;
    std::optional<KeyEvent> key = translator_(event);
    if (!key) return false;
    key->window = Window::forWidget(widget);
    lastConsumed_ = !application_.dispatchToMonitors(*key).has_value();
    return lastConsumed_;
}

}  // namespace wv
