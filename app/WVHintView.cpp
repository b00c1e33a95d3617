/*
 * Builds a tip panel with a stretched bubble behind it, an icon at the top left and the tip's text
 * in a scroll view to the icon's right. An optional row of key caps sits either before the text
 * (leading) or below it (bottom). showHint stores the text, keys and position, then layoutHint
 * rebuilds the caps, measures and places the text, and sizes the bubble to the content's bottom.
 * showAlert only sets the two buttons and the flags. The buttons are placed, and the smaller
 * bubble shown, at the next layoutHint.
 */
#include "app/WVHintView.h"

#include <QPainter>
#include <algorithm>

#include "app/TextHelpers.h"
#include "app/artwork/Artwork.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/TextField.h"

namespace wv {

namespace {
constexpr double kKeyGap = 4.0;  // between key caps, and between a leading key row and the text
constexpr double kWideKeyPerChar = 7.0;  // a cap widens by this per character after the first
constexpr double kCaptionInset = 1.0;
// The space above and left of the icon, right of text that fills its width, and below the lowest
// content to the bubble's bottom.
constexpr double kHintMargin = 10.0;
// A height no tip reaches, so measured text is limited by width alone.
constexpr double kUnboundedHeight = 1e6;
const char* const kBubble = "hintBubble";

// The bubble behind a tip; stretched to the tip's height.
void registerBubble() {
    // Once the picture is registered, later panels reuse it instead of registering it again.
    if (Image::named(kBubble)) return;
    // The picture is drawn at 200 x 60 with 10-point corners; the half-point inset puts the
    // 1-point border on whole pixels when antialiased.
    Image::registerNamed(kBubble, Size{200, 60}, [](QPainter& p, Size s) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.setBrush(QColor(58, 58, 72, 235));
        p.drawRoundedRect(QRectF(0.5, 0.5, s.width - 1, s.height - 1), 10, 10);
    });
}

AttributedString whiteCentred(const std::string& text) {
    return makeAttributedString(text, TextAlignment::Center, Font::system(), Color::white());
}
}  // namespace

WVHintTextView::WVHintTextView(const Rect& frame) : View(frame) { setFlipped(true); }

void WVHintTextView::setTextStorage(AttributedString text) {
    text_ = std::move(text);
    setNeedsDisplay();
}

// The rectangle the stored text fills when laid out at this width, with no height limit.
Rect WVHintTextView::usedRect(double width) const {
    return usedTextRect(text_, width, kUnboundedHeight);
}

void WVHintTextView::draw(QPainter& painter, const Rect&) {
    Graphics::drawText(painter, text_, bounds(), true);
}

const char* WVHintView::iconName(WVHintIconStyle style) {
    switch (style) {
        case WVHintIconStyle::email:
            return "tipMail";
        case WVHintIconStyle::info:
            return "tipInfoIcon";
        case WVHintIconStyle::award:
            return "tipUp";
        case WVHintIconStyle::retry:
            return "tipDown";
        case WVHintIconStyle::admit:
            return "tipHeartIcon";
    }
    // Reached only by a value outside the five cases, which then gets the info icon.
    return "tipInfoIcon";
}

WVHintView::WVHintView(const Rect& frame) : View(frame) {
    Artwork::registerAll();
    registerBubble();
    setFlipped(true);
    const double W = frame.width();
    backgroundImage = new ImageView(Rect(0, 0, W, frame.height()), Image::named(kBubble));
    backgroundImage->setImageScaling(ImageScaling::AxesIndependently);
    // Shares the main bubble's frame but stays hidden until a tip with alert buttons is laid out.
    backgroundImageSmall = new ImageView(Rect(0, 0, W, frame.height()), Image::named(kBubble));
    backgroundImageSmall->setImageScaling(ImageScaling::AxesIndependently);
    backgroundImageSmall->setHidden(true);
    addSubview(backgroundImage);
    addSubview(backgroundImageSmall);
    // The icon's frame leaves room on its right, so the text starting at its edge has a gap.
    // It is as tall as a key cap: text centred on the icon then stands on the same line as a
    // leading key row, and the icon ends where a one-line tip's content does, inside the panel.
    iconView = new ImageView(Rect(kHintMargin, kHintMargin, 52, containerHeight));
    iconView->setImageScaling(ImageScaling::ProportionallyDown);
    addSubview(iconView);
    // The text area and the key container both start at the icon's right edge and the top margin;
    // layoutHint moves and resizes them later.
    scrollView = new ScrollView(
        Rect(iconView->frame().maxX(), kHintMargin, W - iconView->frame().maxX(), containerHeight));
    textView = new WVHintTextView(scrollView->bounds());
    scrollView->setDocumentView(textView);
    addSubview(scrollView);
    keyContainer = new View(
        Rect(iconView->frame().maxX(), kHintMargin, W - iconView->frame().maxX(), containerHeight));
    keyContainer->setFlipped(true);
    keyContainer->setHidden(true);
    addSubview(keyContainer);
    // The buttons sit either side of the centre, 20 apart; for W = 400 they span 70 to 190 and 210
    // to 330. Their y of 0 is replaced by the content's bottom in layoutHint.
    leftButton = new Button(Rect(W * 0.5 - 130, 0, 120, 28));
    rightButton = new Button(Rect(W * 0.5 + 10, 0, 120, 28));
    for (Button* b : {leftButton, rightButton}) {
        b->setImage(Image::named("tipMainButton"));
        b->setHidden(true);
        addSubview(b);
    }
}

void WVHintView::setIcon(WVHintIconStyle style) {
    if (iconView) iconView->setImage(Image::named(iconName(style)));
}

// A new tip hides any alert buttons; they return only through another showAlert.
void WVHintView::showHint(WVHintIconStyle icon, const AttributedString& newText,
                          const std::vector<std::string>& keys, WVKeyContainerPosition position) {
    text = newText;
    setIcon(icon);
    if (leftButton) leftButton->setHidden(true);
    if (rightButton) rightButton->setHidden(true);
    hasAlertButtons = false;
    // New keys replace the old caps. With no keys, the container is only hidden, and its caps and
    // keysArray stay but go unused while hasKeys is false.
    if (!keys.empty()) {
        if (keyContainer) keyContainer->setHidden(false);
        hasKeys = true;
        removeKeyViews();
        keysArray = keys;
    } else {
        if (keyContainer) keyContainer->setHidden(true);
        hasKeys = false;
    }
    keyPosition = position;
    layoutHint();
}

// Sets titles, actions and flags without laying out; keyPosition becomes bottom, so the text area
// no longer leaves room for a leading key row.
void WVHintView::showAlert(const std::string& leftTitle, std::function<void(Control&)> leftAction,
                           const std::string& rightTitle,
                           std::function<void(Control&)> rightAction) {
    if (leftButton) {
        leftButton->setAttributedTitle(whiteCentred(leftTitle));
        leftButton->action = std::move(leftAction);
        leftButton->setHidden(false);
    }
    if (rightButton) {
        rightButton->setAttributedTitle(whiteCentred(rightTitle));
        rightButton->action = std::move(rightAction);
        rightButton->setHidden(false);
    }
    hasAlertButtons = true;
    if (keyContainer) keyContainer->setHidden(true);
    hasKeys = false;
    keyPosition = WVKeyContainerPosition::bottom;
}

void WVHintView::removeKeyViews() {
    if (!keyContainer) return;
    // Iterates a copy, because removing a view changes the container's own subview list; each
    // removed cap and caption is deleted here.
    const std::vector<View*> subs = keyContainer->subviews();
    for (View* sub : subs) {
        sub->removeFromSuperview();
        delete sub;
    }
}

// With W = 400 and the icon ending at 62, the width is 400 - 62 - 10 = 328. A leading row 80 wide
// leaves 328 - 84 = 244.
Size WVHintView::textAreaSize() const {
    const double iconMaxX = iconView ? iconView->frame().maxX() : 0;
    // Text that fills its width ends a margin short of the panel's edge, as the panel's content
    // does at its other edges; after a leading key row it also gives up the gap it starts after.
    double width = frame().width() - iconMaxX - kHintMargin;
    if (keyPosition == WVKeyContainerPosition::leading && keyContainer)
        width -= keyContainer->frame().width() + kKeyGap;
    return Size{std::max(0.0, width), containerHeight};
}

Point WVHintView::textOrigin() const {
    const Rect icon = iconView ? iconView->frame() : Rect();
    double x = icon.maxX();
    if (keyPosition == WVKeyContainerPosition::leading && keyContainer)
        x += keyContainer->frame().width() + kKeyGap;
    const double textHeight = scrollView ? scrollView->frame().height() : 0;
    // Text taller than the icon starts at the icon's top; shorter text is centred on it. For an
    // icon spanning 10 to 40 and text 20 high, y = 10 + 5 = 15.
    const double y =
        textHeight > icon.height() ? icon.minY() : icon.minY() + (icon.height() - textHeight) * 0.5;
    return Point{x, y};
}

void WVHintView::layoutText() {
    if (!scrollView || !textView) return;
    // Widening to the full area first lets the text be measured at the most width it may take, not
    // at the previous tip's width.
    scrollView->setFrameSize(textAreaSize());
    // A panel with no text yet lays out an empty string.
    textView->setTextStorage(whiteTextWithLineSpacing(text.value_or(AttributedString())));
    const Rect used = textView->usedRect(scrollView->frame().width());
    scrollView->setFrameSize(used.size);
    // The text view spans from the origin to the used rectangle's far corner, so all of the
    // laid-out text lies inside it.
    textView->setFrame(Rect(0, 0, used.maxX(), used.maxY()));
    // The origin is set last because textOrigin reads the scroll view's new height to centre short
    // text on the icon.
    scrollView->setFrameOrigin(textOrigin());
}

void WVHintView::layoutHint() {
    const Rect icon = iconView ? iconView->frame() : Rect();
    if (hasKeys && keyContainer) {
        Rect container = keyContainer->frame();
        // The container first spans everything right of the icon; a multi-character cap below may
        // shrink it to that cap's size.
        container.size.width = frame().width() - icon.maxX();
        keyContainer->setFrame(container);
        const double h = containerHeight;
        const std::vector<std::string> labels = keysArray.value_or(std::vector<std::string>{});
        for (size_t i = 0; i < labels.size(); ++i) {
            // Caps are spaced as if square: with h = 30, they start at 0, 34 and 68.
            const double x = (h + kKeyGap) * double(i);
            const size_t characters = text::characterCount(labels[i]);
            double w = h;
            if (characters >= 2) {
                // "Enter" has 5 characters, so with h = 30 its cap is 30 + 4 * 7 = 58 wide. The
                // container then takes this cap's size, and with it so does a leading row's width
                // and the text's start.
                w = h + kWideKeyPerChar * double(characters - 1);
                keyContainer->setFrameSize(Size{w, h});
            }
            auto* cap = new ImageView(Rect(x, 0, w, h), Image::named("tipMainButton"));
            cap->setImageScaling(ImageScaling::AxesIndependently);
            keyContainer->addSubview(cap);
            // A text field draws from its top: one as tall as its caption's line, centred on
            // the cap, puts the caption in the cap's middle, as the keyboard's keys have theirs.
            const Rect inner = Rect(x, 0, w, h).insetBy(kCaptionInset, kCaptionInset);
            auto* caption = new TextField(inner);
            caption->setAttributedStringValue(whiteCentred(labels[i]));
            const double line =
                usedTextRect(caption->attributedStringValue(), inner.width(), kUnboundedHeight)
                    .height();
            // With h = 30 and a 17-point line, the caption's top is at (30 - 17) / 2 = 6.5.
            caption->setFrame(Rect(inner.x(), (h - line) * 0.5, inner.width(), line));
            keyContainer->addSubview(caption);
        }
    }
    layoutText();
    // Read after layoutText, so it holds the text's final place and height.
    const Rect text = scrollView ? scrollView->frame() : Rect();
    double bottom = 0;
    if (hasKeys && keyContainer && keyPosition == WVKeyContainerPosition::bottom) {
        // Bottom keys keep their x and sit a margin under the text; the panel ends a margin under
        // them.
        keyContainer->setFrameOrigin(Point{keyContainer->frame().x(), text.maxY() + kHintMargin});
        bottom = keyContainer->frame().maxY() + kHintMargin;
    } else if (hasKeys && keyContainer) {
        // A leading row starts at the icon's edge and top margin; the panel ends a margin below
        // the taller of the row and the text.
        keyContainer->setFrameOrigin(Point{icon.maxX(), kHintMargin});
        bottom = std::max(keyContainer->frame().maxY(), text.maxY()) + kHintMargin;
    } else {
        // Without keys, the panel ends a margin below the taller of the icon and the text.
        bottom = std::max(icon.maxY(), text.maxY()) + kHintMargin;
    }
    auto setHeight = [](View* view, double height) {
        if (view) view->setFrameSize(Size{view->frame().width(), height});
    };
    if (hasAlertButtons) {
        if (backgroundImageSmall) backgroundImageSmall->setHidden(false);
        if (backgroundImage) backgroundImage->setHidden(true);
        for (Button* b : {leftButton, rightButton})
            if (b) b->setFrameOrigin(Point{b->frame().x(), bottom});
        setHeight(backgroundImageSmall, bottom);
    } else {
        if (backgroundImageSmall) backgroundImageSmall->setHidden(true);
        if (backgroundImage) backgroundImage->setHidden(false);
        setHeight(backgroundImage, bottom);
    }
}

bool WVHintView::isEnterHint() const {
    // True only while keys are shown and the first label is exactly "Enter".
    if (!hasKeys || !keysArray || keysArray->empty()) return false;
    return keysArray->front() == "Enter";
}

}  // namespace wv
