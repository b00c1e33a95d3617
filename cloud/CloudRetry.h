#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloudkit/Backoff.h"
#include "platform/cloudkit/Error.h"
#include "platform/dispatch/Timer.h"

namespace wv {

// One step of the synchronisation that, once it failed, is tried again on its own, later each
// time it fails again, by the cause of its failure (see ck::Backoff). Each failure prints one
// line naming the step and the cause, unless the cause was named where it arose (a store that
// cannot be opened is named once per wait, whatever steps wait for it). Main queue only; the wait
// runs on the main queue's (injectable) clock.
class CloudRetry {
  public:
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
    ck::Backoff backoff_;
    std::shared_ptr<Timer> timer_;
};

}  // namespace wv
