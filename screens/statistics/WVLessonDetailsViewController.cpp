/*
 * Builds the details pop-over in code and fills it from one lesson record. loadView lays out a
 * caption band holding the difficulty title over a coloured picture, and a container with three
 * caption/value rows beneath it; a separator line and a wrapped options text stay hidden until the
 * record has options. setLesson refills only when the record differs field by field. fillDetails
 * sets every text and then calls updateLayout, which animates the root to popoverHeight and slides
 * the options text and the line into the gap between container and caption. Filling needs the
 * loaded view, and viewWillAppear catches up on records set before it loaded.
 */
#include "screens/statistics/WVLessonDetailsViewController.h"

#include <QPointer>
#include <algorithm>

#include "app/WVAnimation.h"
#include "engine/Model.h"
#include "platform/ui/AnimationContext.h"
#include "platform/ui/Layer.h"
#include "storage/Local.h"

namespace wv::screens {

namespace {

// With no options the panel is 100 points high: the 72-point container plus the 28-point caption
// band.
constexpr double kCaptionHeight = 28;
constexpr double kContainerHeight = 72;
constexpr double kRowHeight = 22;
constexpr double kPanelMargin = 12;

const Color kPanelColor = Color::rgb(0.125, 0.125, 0.15, 0.97);
const Color kCaptionTextColor = Color::white(0.6);

TextField* makeLabel(View* parent, const Rect& frame, double size, TextAlignment alignment,
                     const Color& color, FontWeight weight = FontWeight::Regular) {
    auto* field = new TextField(frame);
    field->setFont(Font::system(size, weight));
    field->setAlignment(alignment);
    field->setTextColor(color);
    parent->addSubview(field);
    return field;
}

// Every "#" of the text becomes `number`.
std::string withNumber(std::string text, int number) {
    // The search resumes past the inserted digits, so they are never rescanned; "Lesson #" with 3
    // gives "Lesson 3".
    const std::string digits = std::to_string(number);
    for (size_t at = text.find('#'); at != std::string::npos;
         at = text.find('#', at + digits.size()))
        text.replace(at, 1, digits);
    return text;
}

bool sameRecord(const LessonInfoPtr& a, const LessonInfoPtr& b) {
    // Two nulls count as the same record; one null against a record counts as a change.
    if (!a || !b) return !a && !b;
    // Every field: a table another tool rebuilt without a key may hold rows of one id and one
    // second, and the same record read again is another object.
    return *a == *b;
}

}  // namespace

void WVLessonDetailsViewController::loadView() {
    const double height = kContainerHeight + kCaptionHeight;
    auto* root = new View(Rect(0, 0, kPanelWidth, height));
    // The panel only shows; the pointer and the wheel belong to the diagram beneath it, which
    // keeps following them where the panel covers it (placed for the previous record's height,
    // it grows over the pointer; near the window's bottom edge it is pushed up under it).
    root->setAttribute(Qt::WA_TransparentForMouseEvents);
    setView(root);

    bgImage = new ImageView(root->bounds());
    bgImage->setAutoresizingMask(View::WidthSizable | View::HeightSizable);
    bgImage->layer()->setBackgroundColor(kPanelColor);
    bgImage->layer()->setCornerRadius(6);
    root->addSubview(bgImage);

    container = new View(Rect(0, 0, kPanelWidth, kContainerHeight));
    // MaxYMargin keeps the container at y 0 and MinYMargin keeps the caption band at the top as
    // the root's height animates.
    container->setAutoresizingMask(View::MaxYMargin);
    root->addSubview(container);
    const double valueWidth = 56;
    const double captionWidth = kPanelWidth - 2 * kPanelMargin - valueWidth;
    struct Row {
        TextField** caption;
        TextField** value;
    };
    const Row rows[] = {
        {&statsSpeed, &speedLabel}, {&statsTypos, &typosLabel}, {&statsAccuracy, &accuracyLabel}};
    for (int i = 0; i < 3; ++i) {
        // Gives row y values of 44, 22 and 0 for speed, typos and accuracy; each caption sits 2
        // points above its value field.
        const double y = kContainerHeight - 6 - kRowHeight * (i + 1);
        *rows[i].caption = makeLabel(container, Rect(kPanelMargin, y + 2, captionWidth, 17), 12,
                                     TextAlignment::Left, kCaptionTextColor);
        *rows[i].value = makeLabel(container, Rect(kPanelMargin + captionWidth, y, valueWidth, 19),
                                   15, TextAlignment::Right, Color::white(), FontWeight::Medium);
    }

    line = new ImageView(Rect(kPanelMargin, kContainerHeight, kPanelWidth - 2 * kPanelMargin, 1),
                         Image::named("lineSymbols"));
    line->setImageScaling(ImageScaling::AxesIndependently);
    line->setAlphaValue(0.35);
    line->setVisible(false);
    root->addSubview(line);

    optionsLabel =
        makeLabel(root, Rect(kPanelMargin, kContainerHeight, kPanelWidth - 2 * kPanelMargin, 0), 12,
                  TextAlignment::Left, Color::white(0.85));
    optionsLabel->setWraps(true);
    optionsLabel->setVisible(false);

    lessonColorImage = new ImageView(Rect(0, kContainerHeight, kPanelWidth, kCaptionHeight),
                                     Image::named(captions.front()));
    lessonColorImage->setImageScaling(ImageScaling::AxesIndependently);
    lessonColorImage->setAutoresizingMask(View::MinYMargin);
    root->addSubview(lessonColorImage);
    difficultyLabel = makeLabel(
        root, Rect(kPanelMargin, kContainerHeight + 5, kPanelWidth - 2 * kPanelMargin, 18), 13,
        TextAlignment::Left, Color::white(), FontWeight::Medium);
    difficultyLabel->setAutoresizingMask(View::MinYMargin);
}

void WVLessonDetailsViewController::setLesson(LessonInfoPtr lesson) {
    const bool changed = !sameRecord(lesson_, lesson);
    lesson_ = std::move(lesson);
    if (changed) fillDetails();
}

std::vector<std::string> WVLessonDetailsViewController::optionTexts() const {
    std::vector<std::string> texts;
    if (!lesson_) return texts;
    Local& local = Local::shared();
    if (lesson_->isCapitalsOn) texts.push_back(local.localize("statsWithCapitals"));
    if (lesson_->isNumbersOn) texts.push_back(local.localize("statsWithNumbers"));
    if (lesson_->isPunctuationOn) texts.push_back(local.localize("statsWithPunctuation"));
    return texts;
}

void WVLessonDetailsViewController::fillDetails() {
    if (!lesson_ || !isViewLoaded()) return;
    Local& local = Local::shared();
    const int d = lesson_->difficulty;
    std::string title =
        d < 6 ? withNumber(local.localize("statsHintHeaderLesson"), std::max(d, 0) + 1)
              : local.localize("statsHintHeaderExpert");
    if (!optionTexts().empty()) title += " " + local.localize("statsHintHeaderWith");
    difficultyLabel->setStringValue(title);
    // A damaged row's difficulty below 0 takes the first caption, above 5 the expert's.
    const size_t caption = d < 0 ? 0 : d < 6 ? size_t(d) : captions.size() - 1;
    lessonColorImage->setImage(Image::named(captions[caption]));
    speedLabel->setStringValue(std::to_string(displaySpeed(lesson_->speedCPM, lesson_->language)));
    typosLabel->setStringValue(std::to_string(lesson_->mistypesCount));
    accuracyLabel->setStringValue(std::to_string(lesson_->accuracy) + "%");
    statsTypos->setStringValue(local.localize("statsTypos"));
    statsSpeed->setStringValue(local.localize("statsSpeed"));
    statsAccuracy->setStringValue(local.localize("statsAccuracy"));
    updateLayout();
}

double WVLessonDetailsViewController::popoverHeight() const {
    if (!container || !lessonColorImage) return 0;
    double height = container->frame().height() + lessonColorImage->frame().height();
    const size_t n = optionTexts().size();
    // Each option adds a text line, plus the offset and 6 points once: with two options the height
    // is 100 + 2 × optionTextHeight + offset + 6.
    if (n > 0) height += double(n) * optionTextHeight + offset + 6.0;
    return height;
}

void WVLessonDetailsViewController::updateLayout() {
    if (!isViewLoaded()) return;
    const std::vector<std::string> options = optionTexts();
    const double h = popoverHeight();
    if (!options.empty()) {
        std::string joined;
        // Each option ends in its own line break, so the wrapped field shows one option per line.
        for (const auto& option : options) joined += option + " \n";
        optionsLabel->setStringValue(joined);
    }
    View* root = view();
    // An unchanged height stops here with the new text set, which leaves the label's and the
    // line's frames as they were.
    if (root->frame().height() == h) return;
    root->animator().setFrame(Rect(root->frame().origin, Size{root->frame().width(), h}));
    // Without animation the label collapses to zero height and the container and line snap to y 0,
    // so the group below always starts from the same place.
    AnimationContext::withoutAnimation([&] {
        optionsLabel->setFrameSize(Size{optionsLabel->frame().width(), 0});
        container->setFrameOrigin(Point{container->frame().x(), 0});
        line->setFrameOrigin(Point{line->frame().x(), 0});
    });
    const double n = double(options.size());
    QPointer<TextField> label = optionsLabel;
    AnimationContext::runGroup(
        [&](AnimationContext& context) {
            context.setDuration(0.025);
            if (options.empty()) {
                line->setVisible(false);
                return;
            }
            const Rect caption = lessonColorImage->frame();
            // The label ends just under the caption band, offset below it and n × optionTextHeight
            // high, filling the gap the root's growth opened.
            label->animator().setFrame(Rect(label->frame().x(),
                                            caption.y() - offset - n * optionTextHeight,
                                            label->frame().width(), n * optionTextHeight));
            line->animator().setFrameOrigin(Point{line->frame().x(), container->frame().maxY()});
            line->setVisible(true);
        },
        [label, hide = options.empty()] {
            WVAnimation::completionHandler([label, hide](bool) {
                if (label) label->setVisible(!hide);
            });
        });
}

void WVLessonDetailsViewController::viewWillAppear() {
    ViewController::viewWillAppear();
    // Refilling here shows a record set before the view loaded, when fillDetails returned early.
    fillDetails();
}

// All captions and the title are read from Local again, so a language switch only needs a refill.
void WVLessonDetailsViewController::localizeCaptions() { fillDetails(); }

}  // namespace wv::screens
