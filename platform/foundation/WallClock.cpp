/*
 * Holds one process-wide WallClock, a SystemWallClock until setShared swaps another in under the
 * mutex; wallNow asks whichever is current.
 */
#include "platform/foundation/WallClock.h"

#include <mutex>

namespace wv {

namespace {
std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<WallClock>& sharedClockSlot() {
    static std::shared_ptr<WallClock> clock = std::make_shared<SystemWallClock>();
    return clock;
}
}  // namespace

std::shared_ptr<WallClock> WallClock::shared() {
    std::lock_guard lock(clockMutex());
    return sharedClockSlot();
}

std::shared_ptr<WallClock> WallClock::setShared(std::shared_ptr<WallClock> clock) {
    // A null clock puts a new system clock back; the swap hands back the one replaced.
    if (!clock) clock = std::make_shared<SystemWallClock>();
    std::lock_guard lock(clockMutex());
    std::swap(sharedClockSlot(), clock);
    return clock;
}

WallClock::TimePoint wallNow() { return WallClock::shared()->now(); }

}  // namespace wv
