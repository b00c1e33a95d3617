#include "screens/statistics/WVSwitcher.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/TextMeasurer.h"

namespace wv::screens {

namespace {
constexpr double kFontSize = 12, kSegmentPadding = 24;
// A row too short for its titles first gives up padding, down to this, then draws its titles
// smaller, down to about the size the best-speeds row's titles take in the narrowest window:
// a segment narrower than its title cuts it, and the selected segment's box is drawn across
// it.
constexpr double kLeastPadding = 10, kSmallestFontSize = 8, kTitleFontStep = 0.5;
}  // namespace

WVSwitcher::WVSwitcher(const Rect& frame) : View(frame) {
    segmentedControl = new SegmentedControl(Rect(0, 0, frame.width(), frame.height()));
    segmentedControl->setFont(Font::system(kFontSize));
    segmentedControl->action = [this](Control& sender) { onClick(sender); };
    addSubview(segmentedControl);
}

void WVSwitcher::setButtons(const std::vector<std::pair<std::string, int>>& buttons) {
    if (!tags.empty()) tags.clear();
    segmentedControl->setSegmentCount(int(buttons.size()));
    for (size_t i = 0; i < buttons.size(); ++i) {
        segmentedControl->setLabel(buttons[i].first, int(i));
        tags[int(i)] = buttons[i].second;
    }
    fitControl();
}

void WVSwitcher::selectTag(int tag) {
    for (const auto& [segment, value] : tags) {
        if (value == tag) {
            segmentedControl->setSelected(true, segment);
            return;
        }
    }
}

void WVSwitcher::onClick(Control& sender) {
    auto* control = dynamic_cast<SegmentedControl*>(&sender);
    if (!control) return;
    const auto found = tags.find(control->selectedSegment());
    if (found != tags.end() && onSelected) onSelected(found->second);
}

double WVSwitcher::titleWidth(int segment) const {
    TextAttributes attributes;
    attributes.font = segmentedControl->font();
    const AttributedString label(segmentedControl->labelForSegment(segment), attributes);
    return std::ceil(TextMeasurer::current().size(label).width);
}

double WVSwitcher::neededWidth(int segment) const { return titleWidth(segment) + kSegmentPadding; }

void WVSwitcher::fitControl() {
    const int count = segmentedControl->segmentCount();
    const double room = frame().width();
    std::vector<double> titles(static_cast<size_t>(count));
    double text = 0;
    for (double size = kFontSize;; size -= kTitleFontStep) {
        segmentedControl->setFont(Font::system(size));
        text = 0;
        for (int i = 0; i < count; ++i) text += titles[size_t(i)] = titleWidth(i);
        if (text + count * kLeastPadding <= room || size - kTitleFontStep < kSmallestFontSize) break;
    }
    const double padding =
        count > 0 ? std::clamp((room - text) / count, kLeastPadding, kSegmentPadding) : 0;
    const double total = text + count * padding;
    // Titles too long even at the smallest size: the segments are narrowed alike, so that the
    // row still ends inside its frame.
    const double scale = total > room && total > 0 ? room / total : 1.0;
    for (int i = 0; i < count; ++i)
        segmentedControl->setWidth((titles[size_t(i)] + padding) * scale, i);
    segmentedControl->setFrame(Rect(0, 0, std::min(total, room), frame().height()));
}

void WVSwitcher::frameSizeChanged(Size) { fitControl(); }

}  // namespace wv::screens
