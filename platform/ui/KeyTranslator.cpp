#include "platform/ui/KeyTranslator.h"

#include <QKeyEvent>
#include <algorithm>
#include <iterator>

#include "platform/keys/MacKeyCodes.h"
#include "platform/keys/ScanCodeMap.h"

namespace wv {

namespace {
// The lock modifier in the native state of a key event (X11's LockMask; the same bit of the
// XKB modifier mask on Wayland).
constexpr quint32 kNativeLock = 0x2;

// The Qt modifier a modifier key gives as the desktop maps it, or nothing where its Qt key
// does not tell. AltGr and Hyper give none Qt reports reliably (not every desktop reports
// AltGr; Hyper is Meta only where the desktop puts it on Super's modifier).
std::optional<Qt::KeyboardModifiers> modifierOfQtKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_AltGr:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
            return Qt::NoModifier;
        case Qt::Key_Shift:
            return Qt::ShiftModifier;
        case Qt::Key_Control:
            return Qt::ControlModifier;
        case Qt::Key_Alt:
            return Qt::AltModifier;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return Qt::MetaModifier;
        default:
            return std::nullopt;
    }
}

// The modifier Qt reports for a physical key under the usual mapping (Ctrl is Command, Super is
// Control); no modifier for right Alt, which is AltGr on many layouts.
Qt::KeyboardModifiers usualModifierOf(int macKeyCode) {
    switch (macKeyCode) {
        case keys::kShift:
        case keys::kRightShift:
            return Qt::ShiftModifier;
        case keys::kCommand:
        case keys::kRightCommand:
            return Qt::ControlModifier;
        case keys::kControl:
        case keys::kRightControl:
            return Qt::MetaModifier;
        case keys::kOption:
            return Qt::AltModifier;
        default:
            return Qt::NoModifier;
    }
}

constexpr int kHeldModifierKeys[] = {keys::kShift,        keys::kRightShift, keys::kCommand,
                                     keys::kRightCommand, keys::kControl,    keys::kRightControl,
                                     keys::kOption,       keys::kRightOption};

// Whether the desktop made a modifier key, which Qt names `qtKey`, a key that is no modifier
// (`ctrl:swapcaps` makes left Ctrl Caps Lock, `compose:ralt` right Alt Compose). A key Qt
// cannot name (Key_unknown, as key synthesizers send) or Mode_switch, a modifier Qt has no
// flag for, is still the modifier its place makes it.
bool madeNoModifier(int qtKey) {
    return !modifierOfQtKey(qtKey) && qtKey != 0 && qtKey != Qt::Key_unknown &&
           qtKey != Qt::Key_Mode_switch;
}
}  // namespace

// The release of a modifier may have gone to another window or application; what Qt reports
// as held with the next key corrects that. Qt reports the modifier the desktop made the key
// (Alt and Super may be swapped), which its press told; a key that gives no modifier Qt
// reports, such as AltGr, is left alone.
void KeyTranslator::forgetReleasedModifiers(Qt::KeyboardModifiers held) {
    for (const int code : kHeldModifierKeys) {
        const auto known = desktopModifier_.find(code);
        const Qt::KeyboardModifiers gives =
            known != desktopModifier_.end() ? known->second : usualModifierOf(code);
        if (gives != Qt::NoModifier && !(held & gives)) state_.update(code, false);
    }
}

// A modifier can be down before this window has the keyboard: pressed in another window, held
// across a focus change, or locked by the desktop (`caps:shiftlock` locks Shift, and every key
// then reports it). Its press never came here, so a key that reports it held takes it up as
// the left key of its kind, unless a key tracked here already gives it; the next key that no
// longer reports it lets it go again. Meta is left out: what the desktop puts on it varies,
// and no layer is typed with it. AltGr gives Qt no Alt: a key typed on its level carries its X
// modifier (which Qt names only where the desktop binds it to Mode_switch), and it is taken up
// as right Alt, the key that gives it, unless an Option key is held here already (right Alt
// pressed here, or a key the desktop made AltGr); the next key without it lets it go.
void KeyTranslator::takeUpHeldModifiers(Qt::KeyboardModifiers held, quint32 nativeHeld) {
    struct Kind {
        Qt::KeyboardModifier modifier;
        std::uint64_t flag;
        int leftKey;
    };
    // Let go first: an AltGr taken up would hide an Alt the key reports instead.
    const bool levelThree = (nativeHeld & levelThreeMask_) || (held & Qt::GroupSwitchModifier);
    if (!levelThree && takenUp_.erase(keys::kRightOption)) state_.update(keys::kRightOption, false);
    static constexpr Kind kKinds[] = {
        {Qt::ShiftModifier, modifiers::kShift, keys::kShift},
        {Qt::AltModifier, modifiers::kOption, keys::kOption},
        {Qt::ControlModifier, modifiers::kCommand, keys::kCommand},
    };
    for (const Kind& kind : kKinds) {
        if (!(held & kind.modifier) || (state_.flags() & kind.flag)) continue;
        // A key the desktop made this modifier (Super made Alt) gives it already.
        const bool given = std::ranges::any_of(desktopModifier_, [&](const auto& entry) {
            return state_.isDown(entry.first) && (entry.second & kind.modifier);
        });
        if (given) continue;
        state_.update(kind.leftKey, true);
        desktopModifier_[kind.leftKey] = kind.modifier;
        takenUp_.insert(kind.leftKey);
    }
    if (levelThree && !(state_.flags() & modifiers::kOption)) {
        state_.update(keys::kRightOption, true);
        desktopModifier_[keys::kRightOption] = Qt::NoModifier;
        takenUp_.insert(keys::kRightOption);
    }
}

// Which key of a modifier taken up was held is not known: the release of any key that gives
// that modifier lets it go, or the keyboard would show it held until the next key.
void KeyTranslator::letGoTakenUp(int releasedCode, Qt::KeyboardModifiers gives) {
    std::erase_if(takenUp_, [&](int code) {
        if (code != releasedCode && !(desktopModifier_[code] & gives)) return false;
        state_.update(code, false);
        return true;
    });
}

std::optional<KeyEvent> KeyTranslator::followLock(bool on) {
    if (state_.capsLock() == on) return std::nullopt;
    state_.setCapsLock(on);
    KeyEvent key;
    key.type = KeyEvent::Type::FlagsChanged;
    key.keyCode = std::uint16_t(keys::kCapsLock);
    key.modifierFlags = state_.flags();
    return key;
}

std::optional<KeyEvent> KeyTranslator::translate(const QKeyEvent& event) {
    const bool press = event.type() == QEvent::KeyPress;
    const std::optional<int> code = ScanCodeMap::macKeyCode(int(event.nativeScanCode()));
    if (!code) return std::nullopt;
    const bool lockOn = event.nativeModifiers() & kNativeLock;

    KeyEvent key;
    key.keyCode = std::uint16_t(*code);
    key.characters = event.text().toStdString();
    key.isARepeat = event.isAutoRepeat();

    // A modifier key the desktop made another key holds no modifier; made Caps Lock, it is the
    // lock's key, as the Caps Lock key is (`ctrl:swapcaps`).
    const bool modifierKey =
        std::ranges::find(kHeldModifierKeys, *code) != std::end(kHeldModifierKeys);
    const bool heldAsNoModifier = modifierKey && madeNoModifier(event.key());
    if (*code == keys::kCapsLock || (heldAsNoModifier && event.key() == Qt::Key_CapsLock)) {
        // The native state of the Caps Lock press is the state before it; its release shows
        // the lock still set while it is being switched off, so only the press counts.
        if (!press) return std::nullopt;
        // The desktop may have made the key another one (Control, Escape): it switches no lock
        // then, and the lock stays as the server has it.
        state_.setCapsLock(event.key() == Qt::Key_CapsLock ? !lockOn : lockOn);
        key.type = KeyEvent::Type::FlagsChanged;
        key.modifierFlags = state_.flags();
        return key;
    }
    state_.setCapsLock(lockOn);
    if (heldAsNoModifier) {
        // Its place still names no key to type: only what is held is told.
        if (!press) return std::nullopt;
        key.type = KeyEvent::Type::FlagsChanged;
        key.modifierFlags = state_.flags();
        return key;
    }
    if (state_.update(*code, press)) {
        if (press) {
            const std::optional<Qt::KeyboardModifiers> gives = modifierOfQtKey(event.key());
            desktopModifier_[*code] = gives ? *gives : usualModifierOf(*code);
            takenUp_.erase(*code);
        } else {
            const std::optional<Qt::KeyboardModifiers> gives = modifierOfQtKey(event.key());
            const auto known = desktopModifier_.find(*code);
            letGoTakenUp(*code, gives                            ? *gives
                                : known != desktopModifier_.end() ? known->second
                                                                  : usualModifierOf(*code));
        }
        key.type = KeyEvent::Type::FlagsChanged;
        key.modifierFlags = state_.flags();
        return key;
    }
    if (press) {
        forgetReleasedModifiers(event.modifiers());
        takeUpHeldModifiers(event.modifiers(), event.nativeModifiers());
    }
    key.type = press ? KeyEvent::Type::KeyDown : KeyEvent::Type::KeyUp;
    key.modifierFlags = state_.flags();
    return key;
}

}  // namespace wv
