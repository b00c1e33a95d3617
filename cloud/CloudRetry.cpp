#include "cloud/CloudRetry.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"

namespace wv {

namespace {

constexpr double kFirstWait[] = {1.0, 5.0};
constexpr double kLongestWait[] = {60.0, 600.0};

bool needsHelp(ck::ErrorCode code) {
    switch (code) {
        case ck::ErrorCode::NotAuthenticated:
        case ck::ErrorCode::BadContainer:
        case ck::ErrorCode::QuotaExceeded:
        case ck::ErrorCode::InvalidArguments:
        case ck::ErrorCode::LimitExceeded:
            return true;
        default:
            return false;
    }
}

}  // namespace

CloudRetry::Healing CloudRetry::healingOf(const std::optional<ck::Error>& error) {
    if (!error) return Healing::ByItself;
    if (needsHelp(error->code())) return Healing::NeedsHelp;
    // A partial failure is as bad as the worst of its records.
    for (const auto& item : error->partialErrors)
        if (needsHelp(item.code())) return Healing::NeedsHelp;
    return Healing::ByItself;
}

double CloudRetry::delay(Healing healing, int failures) {
    const auto kind = static_cast<size_t>(healing);
    // Doubling from the first wait; the exponent is bounded before it could overflow.
    const double wait = kFirstWait[kind] * std::ldexp(1.0, std::clamp(failures - 1, 0, 30));
    return std::min(wait, kLongestWait[kind]);
}

CloudRetry::CloudRetry(std::string step) : step_(std::move(step)) {}

CloudRetry::~CloudRetry() { cancel(); }

void CloudRetry::failed(const std::optional<ck::Error>& error, std::function<void()> again,
                        const std::string& why) {
    if (isWaiting()) return;
    ++failures_;
    const double wait = delay(healingOf(error), failures_);
    Log::print("WVCloud " + step_ + " failed: " + (error ? error->description() : why) +
               "; trying again in " + std::to_string(std::lround(wait)) + " s");
    timer_ = Timer::scheduled(wait, false, [again = std::move(again)](Timer&) {
        if (again) again();
    });
}

void CloudRetry::succeeded() {
    failures_ = 0;
    cancel();
}

void CloudRetry::cancel() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

bool CloudRetry::isWaiting() const { return timer_ && timer_->isValid(); }

}  // namespace wv
