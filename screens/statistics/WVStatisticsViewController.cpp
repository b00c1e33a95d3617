#include "screens/statistics/WVStatisticsViewController.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "screens/statistics/WVDiagrammView.h"
#include "screens/statistics/WVStatisticsView.h"

namespace wv::screens {

int WVStatisticsViewController::scaleMaximum(int speed) {
    // A speed below 0 can only come from a damaged row; it counts as 0. So can one within 50
    // of the largest whole number, whose next multiple of 50 lies past it: the scale then ends
    // at the largest number, still above every bar.
    speed = std::max(speed, 0);
    const std::int64_t top = std::int64_t(speed) - speed % 50 + 50;
    return int(std::min<std::int64_t>(top, std::numeric_limits<int>::max()));
}

void WVStatisticsViewController::setMaxSpeed(int speed) {
    const int top = scaleMaximum(speed);
    if (auto* frame = dynamic_cast<WVStatisticsView*>(isViewLoaded() ? view() : nullptr)) {
        frame->midSpeedTitleValue = top / 2;
        frame->maxSpeedTitleValue = top;
        frame->setNeedsDisplayInRect(frame->bounds());
    }
    if (diagrammView) diagrammView->maxSpeed = top;
    maxSpeed_ = speed;
}

}  // namespace wv::screens
