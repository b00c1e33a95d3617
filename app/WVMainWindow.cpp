#include "app/WVMainWindow.h"

#include <algorithm>

namespace wv {

WVMainWindow::WVMainWindow(const Rect& contentRect) : Window(contentRect) {
    setTitle("Wovanu Typing");
    // The menu bar comes on top of the smallest size.
    setContentMinSize(kMinimumContentSize);
    // A screen with less room than the first size (a display scale of 2 on 1920 x 1080 leaves
    // 960 x 540 points) gets a first window that fits it with the window manager's frame, down
    // to the smallest size; the learner may make it larger.
    const Size room = availableScreenSize();
    if (screensAreStandIns() || room.width <= 0 || room.height <= 0) return;
    const Size wanted = contentRect.size;
    const Size fitting{std::max(kMinimumContentSize.width,
                                std::min(wanted.width, room.width - kSideBordersAllowance)),
                       std::max(kMinimumContentSize.height,
                                std::min(wanted.height, room.height - kTitleBarAllowance))};
    if (!(fitting == wanted)) setContentSize(fitting);
}

}  // namespace wv
