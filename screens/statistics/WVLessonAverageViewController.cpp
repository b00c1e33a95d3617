/*
 * Lays the tray's rows out left to right, each at the running x plus its width and its scaled gap.
 * buildRows loads one row per list entry; refreshRows builds them into an empty view and otherwise
 * rebinds the existing rows to the list by position; setScale re-lays out built rows and keeps the
 * scale for later builds.
 */
#include "screens/statistics/WVLessonAverageViewController.h"

#include "screens/statistics/Nib.h"
#include "screens/statistics/WVLessonAverageView.h"

namespace wv::screens {

double WVLessonAverageViewController::gapAfter(int idx) {
    if (idx < 6) return -5.0;
    if (idx == 6) return 30.0;
    return 1.0;
}

// Ten rows of kWidth plus the gaps after the first nine: 10 × 104 = 1040, then six gaps of -5, one
// of 30 and two of 1, giving 1042.
double WVLessonAverageViewController::trayWidth() {
    double x = 0;
    for (int idx = 0; idx < 10; ++idx)
        x += WVLessonAverageView::kWidth + (idx < 9 ? gapAfter(idx) : 0);
    return x;
}

std::vector<WVLessonAverageView*> WVLessonAverageViewController::rows() {
    std::vector<WVLessonAverageView*> list;
    for (View* sub : view()->subviews())
        if (auto* row = dynamic_cast<WVLessonAverageView*>(sub)) list.push_back(row);
    return list;
}

void WVLessonAverageViewController::refreshRows() {
    if (!lessonsAverage) return;
    // Any subview at all counts as built; rows are made only in an empty view.
    if (view()->subviews().empty()) {
        buildRows();
        return;
    }
    const std::vector<LessonAverageInfo>& list = *lessonsAverage;
    std::vector<WVLessonAverageView*> all = rows();
    for (size_t i = 0; i < all.size(); ++i) {
        WVLessonAverageView* row = all[i];
        if (i < list.size()) {
            row->lessonInfo = list[i];
        } else {
            // A list shorter than the tray leaves the rows past its end without records.
            LessonAverageInfo inactive;
            // The row keeps its earlier group index, or takes its position when it had none, so
            // its title, line and gap stay those of its place.
            inactive.idx = row->lessonInfo ? row->lessonInfo->idx : int(i);
            row->lessonInfo = inactive;
        }
        row->showLessonInfo();
    }
    view()->setNeedsDisplayInRect(view()->bounds());
}

void WVLessonAverageViewController::buildRows() {
    if (!lessonsAverage) return;
    double x = 0;
    for (const LessonAverageInfo& entry : *lessonsAverage) {
        std::vector<std::unique_ptr<View>> objects = Nib::load("LessonsTray");
        WVLessonAverageView* row = nullptr;
        for (auto& object : objects) {
            if (auto* found = dynamic_cast<WVLessonAverageView*>(object.get())) {
                row = found;
                // The row leaves the vector's ownership and passes to the view through addSubview;
                // the file's other objects die with the vector.
                object.release();
                break;
            }
        }
        // A file that yields no row skips its entry without advancing x.
        if (!row) continue;
        row->lessonInfo = entry;
        row->setScale(scale_);
        row->showLessonInfo();
        row->setFrameOrigin(Point{x, row->frame().y()});
        view()->addSubview(row);
        x += row->frame().width() + gapAfter(entry.idx) * scale_;
    }
}

void WVLessonAverageViewController::setScale(double scale) {
    scale_ = scale;
    // Before the view loads, only the scale is kept; buildRows reads it later.
    if (!isViewLoaded()) return;
    double x = 0;
    for (WVLessonAverageView* row : rows()) {
        row->setScale(scale);
        row->setFrameOrigin(Point{x, row->frame().y()});
        const int idx = row->lessonInfo ? row->lessonInfo->idx : 0;
        x += row->frame().width() + gapAfter(idx) * scale;
    }
}

}  // namespace wv::screens
