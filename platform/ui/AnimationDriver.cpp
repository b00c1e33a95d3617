#include "platform/ui/AnimationDriver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/View.h"

namespace wv {

AnimationDriver& AnimationDriver::shared() {
    static AnimationDriver driver;
    return driver;
}

void AnimationDriver::watch(View* view) {
    if (!view) return;
    bool known = false;
    for (auto& v : views_) known = known || v == view;
    if (!known) views_.emplace_back(view);
    // A frame being drawn schedules the next one itself, once it knows every view it keeps.
    if (ticking_) return;
    // A view that starts animating between frames may need its first frame before the one
    // already due.
    if (isRunning() && nextFrameTime(Clock::current().now()) < next_->time)
        MainQueue::shared().cancel(*next_);
    if (!isRunning()) schedule();
}

void AnimationDriver::watchDrawn(View* view) {
    if (!view) return;
    for (auto& v : views_) {
        if (v != view) continue;
        if (!isRunning() && !ticking_) schedule();
        return;
    }
    watch(view);
}

bool AnimationDriver::isRunning() const { return next_ && MainQueue::shared().isPending(*next_); }

double AnimationDriver::nextFrameTime(double now) const {
    double next = std::numeric_limits<double>::infinity();
    for (auto& view : views_) {
        if (!view) continue;
        if (view->animatesGeometry()) return now + kFastFrame;
        next = std::min(next, view->nextAnimationFrame(now, kSlowFrame));
    }
    // Nothing says when (a view between its animations' end and the frame that drops it).
    return std::isfinite(next) ? next : now + kSlowFrame;
}

void AnimationDriver::schedule() {
    next_ = MainQueue::shared().asyncAt(nextFrameTime(Clock::current().now()), [this] { tick(); });
}

void AnimationDriver::tick() {
    next_.reset();
    ++frames_;
    auto views = std::move(views_);
    views_.clear();
    ticking_ = true;
    // Every view first, then the drawing: a view's paint may draw another one's region too, and
    // that one should already stand where this frame puts it.
    std::vector<QPointer<View>> shown;
    for (auto& view : views) {
        if (!view || !view->isOnScreen()) continue;
        // Behind an opaque view only layers' changes are left out: uncovered, Qt paints the
        // view as its layers are by then, which follows it again. Its own frame or alpha
        // would stay where they were, nothing applying them.
        if (view->isCoveredByOpaqueView() && !view->animatesOwnProperties()) continue;
        view->applyPresentation(false);
        shown.push_back(view);
    }
    // Drawn at once rather than asked for: asking posts an event, and the idle loop wakes a
    // second time in every frame to deliver it (six system calls a frame rather than three).
    for (auto& view : shown)
        if (view) view->redrawAnimatedRegion();
    // A paint may have followed its view again already.
    for (auto& view : shown) {
        if (!view) continue;
        if (!view->hasRunningAnimations()) {
            // Its animations ended while the frame was drawn, after their values of this frame
            // were set: no later frame comes to set the last ones.
            view->applyPresentation(false);
            continue;
        }
        bool kept = false;
        for (auto& v : views_) kept = kept || v == view;
        if (!kept) views_.push_back(view);
    }
    ticking_ = false;
    if (!views_.empty() && !isRunning()) schedule();
}

}  // namespace wv
