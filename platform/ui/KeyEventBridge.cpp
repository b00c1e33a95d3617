#include "platform/ui/KeyEventBridge.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/ui/Application.h"
#include "platform/ui/KeyTranslator.h"
#include "platform/ui/Window.h"

namespace wv {

namespace {
// Qt's connection to the X server, and the X library its platform plugin has loaded; neither
// on other platforms.
xcb_connection_t* qtXcbConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}
void* loadedXcb() { return dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD); }

// The X server's lock state now, asked over Qt's connection with the X library Qt's platform
// plugin has loaded already. Other platforms have neither, and nothing is read there.
std::optional<bool> capsLockOfTheXServer() {
    xcb_connection_t* connection = qtXcbConnection();
    if (!connection) return std::nullopt;
    struct Xcb {
        decltype(&xcb_get_setup) setup;
        decltype(&xcb_setup_roots_iterator) roots;
        decltype(&xcb_query_pointer) queryPointer;
        decltype(&xcb_query_pointer_reply) reply;
    };
    static const std::optional<Xcb> xcb = []() -> std::optional<Xcb> {
        void* library = loadedXcb();
        if (!library) return std::nullopt;
        const Xcb found{
            reinterpret_cast<decltype(&xcb_get_setup)>(dlsym(library, "xcb_get_setup")),
            reinterpret_cast<decltype(&xcb_setup_roots_iterator)>(
                dlsym(library, "xcb_setup_roots_iterator")),
            reinterpret_cast<decltype(&xcb_query_pointer)>(dlsym(library, "xcb_query_pointer")),
            reinterpret_cast<decltype(&xcb_query_pointer_reply)>(
                dlsym(library, "xcb_query_pointer_reply"))};
        if (!found.setup || !found.roots || !found.queryPointer || !found.reply)
            return std::nullopt;
        return found;
    }();
    if (!xcb) return std::nullopt;
    const xcb_setup_t* setup = xcb->setup(connection);
    if (!setup) return std::nullopt;
    const xcb_screen_iterator_t screens = xcb->roots(setup);
    if (!screens.rem) return std::nullopt;
    // The answer about the pointer carries the state of the server's keyboard, the lock
    // included (Qt's own query of the modifiers leaves the lock out).
    xcb_query_pointer_reply_t* reply =
        xcb->reply(connection, xcb->queryPointer(connection, screens.data->root), nullptr);
    if (!reply) return std::nullopt;
    const bool on = reply->mask & XCB_MOD_MASK_LOCK;
    std::free(reply);
    return on;
}

// The X modifiers the server binds the level-three shift (ISO_Level3_Shift, AltGr) to, asked
// over Qt's connection as the lock state is; nothing where there is no X server. The layout
// chooses them, and the desktop may change the layout while another window has the keyboard.
std::optional<quint32> levelThreeMaskOfTheXServer() {
    xcb_connection_t* connection = qtXcbConnection();
    if (!connection) return std::nullopt;
    struct Xcb {
        decltype(&xcb_get_setup) setup;
        decltype(&xcb_get_modifier_mapping) modifierMapping;
        decltype(&xcb_get_modifier_mapping_reply) modifierMappingReply;
        decltype(&xcb_get_modifier_mapping_keycodes) modifierKeycodes;
        decltype(&xcb_get_keyboard_mapping) keyboardMapping;
        decltype(&xcb_get_keyboard_mapping_reply) keyboardMappingReply;
        decltype(&xcb_get_keyboard_mapping_keysyms) keysyms;
    };
    static const std::optional<Xcb> xcb = []() -> std::optional<Xcb> {
        void* library = loadedXcb();
        if (!library) return std::nullopt;
        const auto symbol = [library]<typename F>(F, const char* name) {
            return reinterpret_cast<F>(dlsym(library, name));
        };
        const Xcb found{
            symbol(&xcb_get_setup, "xcb_get_setup"),
            symbol(&xcb_get_modifier_mapping, "xcb_get_modifier_mapping"),
            symbol(&xcb_get_modifier_mapping_reply, "xcb_get_modifier_mapping_reply"),
            symbol(&xcb_get_modifier_mapping_keycodes, "xcb_get_modifier_mapping_keycodes"),
            symbol(&xcb_get_keyboard_mapping, "xcb_get_keyboard_mapping"),
            symbol(&xcb_get_keyboard_mapping_reply, "xcb_get_keyboard_mapping_reply"),
            symbol(&xcb_get_keyboard_mapping_keysyms, "xcb_get_keyboard_mapping_keysyms")};
        if (!found.setup || !found.modifierMapping || !found.modifierMappingReply ||
            !found.modifierKeycodes || !found.keyboardMapping || !found.keyboardMappingReply ||
            !found.keysyms)
            return std::nullopt;
        return found;
    }();
    if (!xcb) return std::nullopt;
    const xcb_setup_t* setup = xcb->setup(connection);
    if (!setup || setup->max_keycode < setup->min_keycode) return std::nullopt;
    const int keycodes = setup->max_keycode - setup->min_keycode + 1;
    // Both asked before either answer is awaited: one round trip.
    const xcb_get_modifier_mapping_cookie_t modifiersAsked = xcb->modifierMapping(connection);
    const xcb_get_keyboard_mapping_cookie_t keysAsked =
        xcb->keyboardMapping(connection, setup->min_keycode, std::uint8_t(keycodes));
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> modifiers(
        xcb->modifierMappingReply(connection, modifiersAsked, nullptr), &std::free);
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> keys(
        xcb->keyboardMappingReply(connection, keysAsked, nullptr), &std::free);
    if (!modifiers || !keys) return std::nullopt;
    constexpr xcb_keysym_t kLevelThreeShift = 0xfe03;
    const int perModifier = modifiers->keycodes_per_modifier;
    const int perKey = keys->keysyms_per_keycode;
    const xcb_keycode_t* bound = xcb->modifierKeycodes(modifiers.get());
    const xcb_keysym_t* keysyms = xcb->keysyms(keys.get());
    quint32 mask = 0;
    // Shift, Lock and Control are never the level-three shift's, whatever a key bound to them.
    for (int modifier = 3; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const int keycode = bound[modifier * perModifier + i];
            if (keycode < setup->min_keycode || keycode > setup->max_keycode) continue;
            const xcb_keysym_t* of = keysyms + (keycode - setup->min_keycode) * perKey;
            if (std::find(of, of + perKey, kLevelThreeShift) != of + perKey) mask |= 1u << modifier;
        }
    }
    return mask;
}
}  // namespace

KeyEventBridge::KeyEventBridge(Application& application)
    : application_(application),
      keys_(std::make_shared<KeyTranslator>()),
      lockState_(capsLockOfTheXServer) {
    std::weak_ptr<KeyTranslator> keys = keys_;
    translator_ = [keys](const QKeyEvent& event) -> std::optional<KeyEvent> {
        auto translator = keys.lock();
        return translator ? translator->translate(event) : std::nullopt;
    };
}

KeyEventBridge::~KeyEventBridge() {
    if (installed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void KeyEventBridge::setLockState(LockState lockState) {
    lockState_ = lockState ? std::move(lockState) : LockState(capsLockOfTheXServer);
}

void KeyEventBridge::install() {
    if (installed_ || !QCoreApplication::instance()) return;
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
}

bool KeyEventBridge::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ApplicationDeactivate) releaseHeldModifiers();
    if (event->type() == QEvent::ApplicationActivate) {
        followLock();
        if (const std::optional<quint32> levelThree = levelThreeMaskOfTheXServer())
            keys_->setLevelThreeMask(*levelThree);
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    if (!watched->isWidgetType()) return false;  // the same key also passes the QWindow first
    // An open menu tracks the keyboard itself; monitors do not see its keys. They still hear
    // of modifiers pressed and let go in it: a modifier let go there would stay held, and the
    // keys after the menu would be typed on its layer (the next key does not correct AltGr).
    const bool menuOpen = QApplication::activePopupWidget() != nullptr;
    return handle(watched, static_cast<QKeyEvent&>(*event), menuOpen);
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

void KeyEventBridge::followLock() {
    // Keys carry the lock state, but the first one after the learner switched the lock in
    // another application would be typed before the screen showed it.
    const std::optional<bool> on = lockState_ ? lockState_() : std::nullopt;
    if (!on) return;
    std::optional<KeyEvent> switched = keys_->followLock(*on);
    if (!switched) return;
    switched->window = Window::forWidget(QApplication::activeWindow());
    application_.dispatchToMonitors(*switched);
}

bool KeyEventBridge::handle(QObject* watched, QKeyEvent& event, bool flagsOnly) {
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
    if (flagsOnly) {
        if (key->type != KeyEvent::Type::FlagsChanged) return false;
        // The menu's own window is none of ours; the flags belong to the window under it.
        key->window = Window::forWidget(QApplication::activeWindow());
        application_.dispatchToMonitors(*key);
        return false;
    }
    key->window = Window::forWidget(widget);
    lastConsumed_ = !application_.dispatchToMonitors(*key).has_value();
    return lastConsumed_;
}

}  // namespace wv
