#pragma once

#include <functional>
#include <optional>

#include "platform/cloudkit/Error.h"

namespace wv::ck {

// How long something that failed waits before it is tried again, by what its failure says.
// Failures that heal by themselves (the network, a busy or stopped server) wait a second,
// then 2, 4 ... up to a minute. Failures that need someone to act (a refused login or an
// unknown role, a malformed connection string, a container refused as damaged or unwritable,
// a full quota) wait 5 s, then 10, 20 ... up to ten minutes: a server may lock an account that
// is offered a wrong password too often.
// One object counts the failures in a row of one kind of attempt, on a clock of seconds (a
// monotonic scale whose origin means nothing). The count starts again when the failure's
// healing changes: after an hour of a dropped network, a refused password that someone then
// puts right is tried again in 5 s, not in ten minutes. Used by one thread at a time.
class Backoff {
  public:
    enum class Healing { ByItself, NeedsHelp };

    // A failure without an error of the server (a local one) is taken to pass by itself.
    static Healing healingOf(const std::optional<Error>& error);
    // The wait after the `failures`-th failure in a row (counted from 1).
    static double delay(Healing healing, int failures);
    // Seconds of the steady clock.
    static double steadyNow();

    explicit Backoff(std::function<double()> now = steadyNow) : now_(std::move(now)) {}
    void setClock(std::function<double()> now) { now_ = std::move(now); }

    // Whether an attempt may be made now: nothing failed since the last success, or the wait
    // after the last failure is over.
    bool due() const;
    // An attempt failed: returns the wait before the next.
    double failed(const std::optional<Error>& error);
    // The next failure waits the shortest time again.
    void succeeded() { failures_ = 0; }

  private:
    std::function<double()> now_;
    int failures_ = 0;
    Healing lastHealing_ = Healing::ByItself;  // of the last failure, while failures_ > 0
    double next_ = 0;  // on now_'s scale
};

}  // namespace wv::ck
