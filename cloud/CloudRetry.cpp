/*
 * Keeps at most one pending retry per step. `failed` asks the backoff how long to wait, prints one
 * line unless the error was logged where it arose, and schedules `again` on a one-shot timer.
 * `succeeded` resets the backoff and drops the timer. The destructor cancels, so no retry fires
 * once the object is gone.
 */
#include "cloud/CloudRetry.h"

#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Log.h"

namespace wv {

CloudRetry::CloudRetry(std::string step)
    : step_(std::move(step)), backoff_([] { return Clock::current().now(); }) {}

CloudRetry::~CloudRetry() { cancel(); }

void CloudRetry::failed(const std::optional<ck::Error>& error, std::function<void()> again,
                        const std::string& why) {
    // A failure reported while a retry is waiting returns here, before the backoff counts it, so
    // it neither prints nor lengthens later waits.
    if (isWaiting()) return;
    const double wait = backoff_.failed(error);
    if (!error || !error->logged) {
        Log::print("WVCloud " + step_ + " failed: " + (error ? error->description() : why) +
                   "; trying again in " + std::to_string(std::lround(wait)) + " s");
    }
    timer_ = Timer::scheduled(wait, false, [again = std::move(again)](Timer&) {
        if (again) again();
    });
}

void CloudRetry::succeeded() {
    backoff_.succeeded();
    cancel();
}

void CloudRetry::cancel() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

bool CloudRetry::isWaiting() const { return timer_ && timer_->isValid(); }

}  // namespace wv
