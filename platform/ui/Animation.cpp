#include "platform/ui/Animation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wv {

double Animation::activeDuration() const {
    if (isEndless()) return std::numeric_limits<double>::infinity();
    const double cycle = duration * (autoreverses ? 2 : 1);
    return cycle * (repeatCount > 0 ? repeatCount : 1);
}

std::optional<double> Animation::progress(double now) const {
    const double local = now - beginTime;
    if (local < 0 || duration <= 0 || isFinished(now)) return std::nullopt;
    const double cycle = duration * (autoreverses ? 2 : 1);
    double position = std::fmod(local, cycle);
    if (autoreverses && position > duration) position = cycle - position;
    return timing.valueAt(position / duration);
}

AnimatedValue Animation::valueAt(double now, const AnimatedValue& model) const {
    const auto fraction = progress(now);
    if (!fraction) return model;
    const AnimatedValue& a = from ? *from : model;
    const AnimatedValue& b = to ? *to : model;
    if (a.index() != model.index() || b.index() != model.index()) return model;
    return interpolate(a, b, *fraction);
}

double Animation::nextFrameTime(double now, double interval) const {
    const double local = now - beginTime;
    if (local < 0) return beginTime;
    if (duration <= 0) return now + interval;
    // A frame on a turn belongs to the pass it begins, though rounding may put it at the end
    // of the one before, whose next frame would then come after nothing moved.
    const double pass = std::floor(local / duration + 1e-9);
    const double passStart = beginTime + pass * duration;
    const double passEnd = std::min(passStart + duration, beginTime + activeDuration());
    double step = interval * timing.steepestSlope() / duration;
    if (const auto moved = span(); moved && *moved > 0) step = std::max(step, kVisibleStep / *moved);
    const double x = std::clamp((now - passStart) / duration, 0.0, 1.0);
    // A reversing pass shows the curve backwards: its value falls from 1 to 0.
    const bool backwards = autoreverses && std::fmod(pass, 2.0) == 1.0;
    double target;
    // Frames land on a fixed ladder of values, whole steps from the curve's start: a frame that
    // runs late does not push the later ones off it, which would leave a sliver of a step
    // before each turn for a frame of its own. A rung a rounding error away counts as reached.
    constexpr double kReached = 1e-6;
    if (backwards) {
        const double value = (std::ceil(timing.valueAt(1 - x) / step - kReached) - 1) * step;
        target = value <= kReached ? 1.0 : 1 - timing.fractionFor(value);
    } else {
        const double value = (std::floor(timing.valueAt(x) / step + kReached) + 1) * step;
        target = value >= 1 - kReached ? 1.0 : timing.fractionFor(value);
    }
    return std::max(now + interval, std::min(passStart + target * duration, passEnd));
}

std::optional<double> Animation::span() const {
    if (!from || !to) return std::nullopt;
    if (auto* a = std::get_if<double>(&*from); a && std::holds_alternative<double>(*to))
        return std::fabs(std::get<double>(*to) - *a);
    auto* a = std::get_if<Color>(&*from);
    auto* b = std::get_if<Color>(&*to);
    if (!a || !b) return std::nullopt;
    return std::max({std::fabs(a->red - b->red), std::fabs(a->green - b->green),
                     std::fabs(a->blue - b->blue), std::fabs(a->alpha - b->alpha)});
}

AnimatedValue interpolate(const AnimatedValue& from, const AnimatedValue& to, double t) {
    if (from.index() != to.index()) return to;
    if (auto* a = std::get_if<double>(&from)) return *a + (std::get<double>(to) - *a) * t;
    if (auto* a = std::get_if<Color>(&from)) return a->mixed(std::get<Color>(to), t);
    const Rect& a = std::get<Rect>(from);
    const Rect& b = std::get<Rect>(to);
    return Rect(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t,
                a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t);
}

}  // namespace wv
