/*
 * Turns a failure into a wait before the next attempt. healingOf sorts an error into one of two
 * kinds, and delay doubles that kind's first wait up to its ceiling. A Backoff object keeps the
 * run of failures, restarting the count when the kind changes, and due() compares its clock with
 * the deadline it stored.
 */
#include "platform/cloudkit/Backoff.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace wv::ck {

namespace {

// Both tables are indexed by Healing: ByItself is 0, NeedsHelp is 1.
constexpr double kFirstWait[] = {1.0, 5.0};
constexpr double kLongestWait[] = {60.0, 600.0};

bool needsHelp(ErrorCode code) {
    switch (code) {
        case ErrorCode::NotAuthenticated:
        case ErrorCode::BadContainer:
        case ErrorCode::QuotaExceeded:
        case ErrorCode::InvalidArguments:
        case ErrorCode::LimitExceeded:
            return true;
        default:
            return false;
    }
}

}  // namespace

Backoff::Healing Backoff::healingOf(const std::optional<Error>& error) {
    if (!error) return Healing::ByItself;
    if (needsHelp(error->code())) return Healing::NeedsHelp;
    // A partial failure is as bad as the worst of its records.
    for (const auto& item : error->partialErrors)
        if (needsHelp(item.code())) return Healing::NeedsHelp;
    return Healing::ByItself;
}

double Backoff::delay(Healing healing, int failures) {
    const auto kind = static_cast<size_t>(healing);
    // Doubling from the first wait; the exponent is bounded before it could overflow.
    const double wait = kFirstWait[kind] * std::ldexp(1.0, std::clamp(failures - 1, 0, 30));
    // Example: NeedsHelp after the 4th failure waits 5·2³ = 40 s; ByItself after the 8th would
    // wait 128 s and is capped at 60.
    return std::min(wait, kLongestWait[kind]);
}

double Backoff::steadyNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool Backoff::due() const { return failures_ == 0 || now_() >= next_; }

double Backoff::failed(const std::optional<Error>& error) {
    const Healing healing = healingOf(error);
    // A change of kind restarts the run, so the new kind's first failure waits its own first wait.
    if (failures_ > 0 && healing != lastHealing_) failures_ = 0;
    lastHealing_ = healing;
    ++failures_;
    const double wait = delay(healing, failures_);
    next_ = now_() + wait;
    return wait;
}

}  // namespace wv::ck
