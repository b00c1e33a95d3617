#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloudkit/Error.h"
#include "platform/dispatch/Timer.h"

namespace wv {

// One step of the synchronisation that, once it failed, is tried again on its own, later each
// time it fails again. Failures that heal by themselves (the network, a busy or stopped
// server) wait a second, then 2, 4 ... up to a minute. Failures that need someone to act (a
// refused login or an unknown role, a malformed connection string, a container refused as
// damaged or unwritable, a full quota) wait 5 s, then 10, 20 ... up to ten minutes: a server
// may lock an account that is offered a wrong password too often. Each failure prints one
// line naming the step and the cause. Main queue only; the wait runs on the main queue's
// (injectable) clock.
class CloudRetry {
  public:
    enum class Healing { ByItself, NeedsHelp };

    static Healing healingOf(const std::optional<ck::Error>& error);
    // The wait after the `failures`-th failure in a row (counted from 1).
    static double delay(Healing healing, int failures);

    // `step` names the step in the failure line ("push", "change fetch"...).
    explicit CloudRetry(std::string step);
    ~CloudRetry();
    CloudRetry(const CloudRetry&) = delete;
    CloudRetry& operator=(const CloudRetry&) = delete;

    // The step failed: `again` runs after the wait, unless an attempt is already waiting (a
    // second failure reported meanwhile neither adds one nor lengthens the wait). `why`
    // describes a failure that has no error of the server (a local one).
    void failed(const std::optional<ck::Error>& error, std::function<void()> again,
                const std::string& why = "it did not complete");
    // The step succeeded: the next failure waits the shortest time again, and an attempt that
    // was waiting is dropped.
    void succeeded();
    // Drops a waiting attempt; the count of failures stays.
    void cancel();
    bool isWaiting() const;

  private:
    std::string step_;
    int failures_ = 0;
    std::shared_ptr<Timer> timer_;
};

}  // namespace wv
