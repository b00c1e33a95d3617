#include "screens/statistics/WVLessonAverageView.h"

#include "engine/Model.h"
#include "languages/LangData.h"
#include "storage/Local.h"

namespace wv::screens {

namespace {

constexpr double kTitleFontSize = 11;
constexpr double kScoreFontSize = 15;
constexpr double kSmallScoreFontSize = 11;
// How far a row's text shrinks below its size to show whole, and in what steps.
constexpr double kSmallestFontFraction = 0.5;
constexpr double kFontStep = 0.25;

ImageView* addImage(View* row, const char* name = nullptr) {
    auto* view = new ImageView(Rect(), name ? Image::named(name) : nullptr);
    row->addSubview(view);
    return view;
}

TextField* addRowLabel(View* row, FontWeight weight) {
    auto* field = new TextField();
    field->setFont(Font::system(11, weight));
    field->setAlignment(TextAlignment::Center);
    field->setTextColor(Color::white());
    row->addSubview(field);
    return field;
}

// The largest size from `size` down at which `field` shows its text whole, measured in the
// room the field draws its text in, inside its margins (the frame's width lets through texts
// that run into them); the smallest tried where none does.
void shrinkToShowWhole(TextField& field, double size, FontWeight weight) {
    const std::string text = field.stringValue();
    const double smallest = size * kSmallestFontFraction;
    for (;; size -= kFontStep) {
        field.setFont(Font::system(size, weight));
        if (size - kFontStep < smallest || field.showsWhole(text)) return;
    }
}

Rect scaled(const Rect& r, double s) {
    return Rect(r.x() * s, r.y() * s, r.width() * s, r.height() * s);
}

}  // namespace

WVLessonAverageView::WVLessonAverageView(const Rect& frame) : View(frame) {}

std::unique_ptr<WVLessonAverageView> WVLessonAverageView::makeFromNib() {
    auto row = std::make_unique<WVLessonAverageView>(Rect(0, 0, kWidth, kHeight));
    View* r = row.get();
    row->title = addRowLabel(r, FontWeight::Medium);
    row->dotImage = addImage(r, "dot");
    row->lineImage = addImage(r);
    row->lineImage->setImageScaling(ImageScaling::AxesIndependently);
    row->star1 = addImage(r, "starEmpty");
    row->star2 = addImage(r, "starEmpty");
    row->star3 = addImage(r, "starEmpty");
    row->lockImage = addImage(r);
    row->lockImage->setVisible(false);
    row->score = addRowLabel(r, FontWeight::Regular);
    row->score->setTextColor(Color::white(0.9));
    row->setScale(1.0);
    return row;
}

void WVLessonAverageView::setScale(double scale) {
    scale_ = scale;
    setFrameSize(Size{kWidth * scale, kHeight * scale});
    const double left = kWidth / 2 - 7 - 17;
    const std::pair<View*, Rect> places[] = {
        {title, Rect(2, 68, kWidth - 4, 16)},
        {dotImage, Rect((kWidth - 6) / 2, 86, 6, 6)},
        {lineImage, Rect(7, 60, kWidth - 14, 3)},
        {star1, Rect(left, 36, 14, 14)},
        {star2, Rect(left + 17, 36, 14, 14)},
        {star3, Rect(left + 34, 36, 14, 14)},
        {lockImage, Rect(left + 17, 36, 14, 14)},
        {score, Rect(2, 8, kWidth - 4, 20)}};
    for (const auto& [part, place] : places)
        if (part) part->setFrame(scaled(place, scale));
    if (title) fitTitle();
    if (score) fitScore();
}

void WVLessonAverageView::fitScore() {
    // The "learning now" text is longer than any speed: it takes the smaller size where the
    // larger one does not show whole, and a smaller one still where neither does (a long
    // translation in a tray drawn small for a narrow window).
    score->setFont(Font::system(kScoreFontSize * scale_));
    if (score->showsWhole(score->stringValue())) return;
    shrinkToShowWhole(*score, kSmallScoreFontSize * scale_, FontWeight::Regular);
}

// A few translations of the titles ("Expert level") are wider than the row at its size.
void WVLessonAverageView::fitTitle() {
    shrinkToShowWhole(*title, kTitleFontSize * scale_, FontWeight::Medium);
}

std::string WVLessonAverageView::rowTitle(const LessonAverageInfo& info) {
    Local& local = Local::shared();
    if (info.idx >= 0 && info.idx <= 5)
        return local.localize("statsLesson") + " " + std::to_string(info.idx + 1);
    switch (info.idx) {
        case 6:
            return local.localize("statsHintHeaderExpert");
        case 7:
            return local.localize("statsNumbers");
        case 8:
            return local.localize("statsCapitals");
        case 9:
            return local.localize("statsPunctuation");
        default:
            return {};
    }
}

std::string WVLessonAverageView::scoreText(const LessonAverageInfo& info) {
    if (info.langData && info.langData->difficulty() == info.idx)
        return Local::shared().localize("statsLearning");
    // The group's own language counts the words, not the one being learnt.
    return std::to_string(info.langData ? displaySpeed(info.maxSpeedCPM, info.langData->type())
                                        : displaySpeed(info.maxSpeedCPM));
}

std::string WVLessonAverageView::lineImageName(int idx) {
    static const char* const names[] = {"line1",       "line2",      "line3", "line4",
                                        "line5",       "line5",      "line6", "lineSymbols",
                                        "lineSymbols", "lineSymbols"};
    if (idx < 0 || idx >= int(std::size(names))) return {};
    return names[idx];
}

std::string WVLessonAverageView::starImageName(int star, float b) {
    const float full = float(star) + 1.0f;  // 1, 2, 3
    if (b >= full) return "starFull";
    if (b >= full - 0.5f) return "starHalf";
    return "starEmpty";
}

void WVLessonAverageView::showLessonInfo() {
    if (!lessonInfo) return;
    const LessonAverageInfo& info = *lessonInfo;
    title->setStringValue(rowTitle(info));
    fitTitle();
    lockImage->setVisible(false);
    dotImage->setVisible(info.idx >= 7);
    score->setVisible(true);
    score->setStringValue(scoreText(info));
    fitScore();
    title->setTextColor(Color::white());
    const std::string line = lineImageName(info.idx);
    lineImage->setImage(line.empty() ? nullptr : Image::named(line));
    updateStars();
}

void WVLessonAverageView::updateStars() {
    if (!lessonInfo) return;
    const float b = lessonInfo->barValue();
    ImageView* stars[] = {star1, star2, star3};
    for (int i = 0; i < 3; ++i) {
        stars[i]->setVisible(true);
        stars[i]->setImage(Image::named(starImageName(i, b)));
    }
}

}  // namespace wv::screens
