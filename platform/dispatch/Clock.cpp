/*
 * Clock::current() returns the clock set with setCurrent, or a SystemClock reading the steady
 * clock when none is set; setCurrent swaps atomically and returns the clock it replaced, so a
 * caller can put it back.
 */
#include "platform/dispatch/Clock.h"

#include <atomic>
#include <chrono>

namespace wv {

namespace {
SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}
std::atomic<Clock*> installedClock{nullptr};
}  // namespace

Clock& Clock::current() {
    Clock* clock = installedClock.load();
    return clock ? *clock : systemClock();
}

Clock* Clock::setCurrent(Clock* clock) { return installedClock.exchange(clock); }

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace wv
