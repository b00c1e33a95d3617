/*
 * Tracks held modifier keys as one device bit per physical key. deviceBit maps a key code to its
 * bit, or to 0 for any other key, and that 0 is the filter both update and isDown rely on. flags
 * keeps the device bits and adds a modifier bit whenever either of that modifier's keys is down.
 * It also adds the Caps Lock bit from the separately set lock state.
 */
#include "platform/keys/ModifierState.h"

#include "platform/keys/MacKeyCodes.h"

namespace wv {

namespace {

uint64_t deviceBit(int macKeyCode) {
    switch (macKeyCode) {
        case keys::kShift:
            return modifiers::kLeftShiftDevice;
        case keys::kRightShift:
            return modifiers::kRightShiftDevice;
        case keys::kControl:
            return modifiers::kLeftControlDevice;
        case keys::kRightControl:
            return modifiers::kRightControlDevice;
        case keys::kOption:
            return modifiers::kLeftOptionDevice;
        case keys::kRightOption:
            return modifiers::kRightOptionDevice;
        case keys::kCommand:
            return modifiers::kLeftCommandDevice;
        case keys::kRightCommand:
            return modifiers::kRightCommandDevice;
        default:
            return 0;
    }
}

}  // namespace

bool ModifierState::update(int macKeyCode, bool down) {
    uint64_t bit = deviceBit(macKeyCode);
    // Keys with no device bit, Caps Lock among them, leave the state unchanged and report false.
    if (bit == 0) return false;
    if (down) {
        devices_ |= bit;
    } else {
        devices_ &= ~bit;
    }
    return true;
}

bool ModifierState::isDown(int macKeyCode) const {
    const uint64_t bit = deviceBit(macKeyCode);
    return bit != 0 && (devices_ & bit);
}

uint64_t ModifierState::flags() const {
    using namespace modifiers;
    // For example, with only right Command down, flags is 0x10 | (1 << 20) = 0x100010. Releasing
    // left Command would not clear that bit, because the right key still holds it.
    uint64_t flags = devices_;
    if (devices_ & (kLeftShiftDevice | kRightShiftDevice)) flags |= kShift;
    if (devices_ & (kLeftControlDevice | kRightControlDevice)) flags |= kControl;
    if (devices_ & (kLeftOptionDevice | kRightOptionDevice)) flags |= kOption;
    if (devices_ & (kLeftCommandDevice | kRightCommandDevice)) flags |= kCommand;
    if (capsLock_) flags |= kCapsLock;
    return flags;
}

}  // namespace wv
