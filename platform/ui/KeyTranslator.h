#pragma once

#include <Qt>
#include <map>
#include <optional>
#include <set>

#include "platform/keys/ModifierState.h"
#include "platform/ui/KeyEvent.h"

class QKeyEvent;

namespace wv {

// Turns Qt key events into KeyEvents by physical key: the native scan code gives the macOS key
// code (platform/keys), presses and releases of modifier keys become flags-changed events and
// keep the modifier flags with their device bits, and Caps Lock follows the desktop's lock
// state. Keys outside the table give nothing (they stay Qt's). Key codes are positional: a
// screen typing in a layout drawn on an ISO keyboard applies ScanCodeMap::forLayout itself.
class KeyTranslator {
public:
    std::optional<KeyEvent> translate(const QKeyEvent& event);
    std::uint64_t modifierFlags() const { return state_.flags(); }
    // Forgets held modifiers (the application lost the keyboard, so their releases are lost).
    void releaseAll() {
        state_.releaseAll();
        takenUp_.clear();
    }
    // Takes the desktop's lock state, read while no key came (the lock may have been switched
    // in another application): the flags change a Caps Lock press gives, or nothing when the
    // lock is as it was.
    std::optional<KeyEvent> followLock(bool on);
    // Takes the X modifiers the desktop binds the level-three shift (AltGr) to, as the native
    // state of a key event carries them.
    void setLevelThreeMask(quint32 mask) { levelThreeMask_ = mask; }

private:
    void forgetReleasedModifiers(Qt::KeyboardModifiers held);
    void takeUpHeldModifiers(Qt::KeyboardModifiers held, quint32 nativeHeld);
    void letGoTakenUp(int releasedCode, Qt::KeyboardModifiers gives);

    ModifierState state_;
    // The Qt modifier each modifier key gave when last pressed, by macOS key code.
    std::map<int, Qt::KeyboardModifiers> desktopModifier_;
    // The modifier keys held by what Qt reported with a key, whose presses never came here.
    std::set<int> takenUp_;
    // Mod5, where the layouts X ships put the level-three shift, until the desktop tells.
    quint32 levelThreeMask_ = 0x80;
};

}  // namespace wv
