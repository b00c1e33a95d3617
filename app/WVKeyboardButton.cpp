/*
 * Drives one on-screen key. Its cell draws the face through a KeyFaceCache, a caption layer shows
 * the upper-cased key character, and an overlay beneath the caption carries the blue pulse, the
 * timed red flash or the static heat shade. setTitle builds the caption and keeps the raw key in
 * equivalentKey, which frameSizeChanged uses to rebuild it at the current scale. Starting the
 * pulse, the flash or an error shade first invalidates any pending timer and clears the overlay's
 * animations. stopHighlightAnimation hides the overlay again.
 */
#include "app/WVKeyboardButton.h"

#include <QPointer>
#include <algorithm>
#include <limits>

#include "app/SharedColors.h"
#include "app/TextHelpers.h"
#include "app/UIScale.h"
#include "app/WVKeyboardCell.h"
#include "app/WVKeyboardCentralCell.h"
#include "platform/foundation/Text.h"

namespace wv {

namespace {
constexpr double kButtonInset = 1.0;
const char* const kOpacityKey = "opacity";

Animation opacityAnimation(double from, double to, double duration, bool autoreverses,
                           double repeatCount) {
    Animation a;
    a.keyPath = "opacity";
    a.from = from;
    a.to = to;
    a.duration = duration;
    a.timing = TimingFunction::easeInEaseOut();
    a.autoreverses = autoreverses;
    a.repeatCount = repeatCount;
    return a;
}
}  // namespace

WVKeyboardButton::WVKeyboardButton(const Rect& frame, const std::string& label,
                                   std::unique_ptr<ButtonCell> cell)
    : Button(frame),
      animationLayer(std::make_shared<Layer>()),
      textLayer(std::make_shared<TitleLayer>()) {
    setCell(cell ? std::move(cell) : std::make_unique<WVKeyboardCell>());
    setButtonType(ButtonType::MomentaryChange);
    // Face, caption and overlay are kept pictures: a tall key (Return) costs little in bands.
    setDrawsInBands(true);
    if (!label.empty()) Button::setTitle(label);
    layer();
    setupLayers();
}

WVKeyboardButton::~WVKeyboardButton() {
    if (timer) timer->invalidate();
}

void WVKeyboardButton::setupLayers() {
    // Both layers are inset 1 point on each side; on a 40 x 40 key they are 38 x 38 at (1, 1), and
    // they follow later resizes.
    const Rect inner = bounds().insetBy(kButtonInset, kButtonInset);
    textLayer->setFrame(inner);
    textLayer->setAutoresizingMask(Layer::WidthSizable | Layer::HeightSizable);

    animationLayer->setHidden(true);
    animationLayer->setFrame(inner);
    animationLayer->setCornerRadius(4.0);
    animationLayer->setBackgroundColor(highlightColor());
    animationLayer->setAutoresizingMask(Layer::WidthSizable | Layer::HeightSizable);

    // The overlay is added before the caption, so the caption stays drawn on top of the pulse or
    // shade.
    layer()->addSublayer(animationLayer);
    layer()->addSublayer(textLayer);
    textLayer->setNeedsDisplay();
}

void WVKeyboardButton::setTitle(const std::string& title) {
    equivalentKey = title;
    const Font font = Font::system(Font::systemFontSize() * uiScaleFactor(), FontWeight::Medium);
    const std::string shown = captionText(title, captionLocale);
    AttributedString caption =
        makeAttributedString(shown, TextAlignment::Center, font, Color::white());
    // Captions are set again for every key whenever a line starts or a modifier changes;
    // only a caption that reads differently is drawn again.
    if (textLayer->attrStr != caption) {
        textLayer->attrStr = std::move(caption);
        textLayer->setNeedsDisplay();
    }
    // The cell places the home-row mark under the title's line in this font.
    setFont(font);
    Button::setTitle(title);
}

void WVKeyboardButton::clearCaption() {
    equivalentKey.reset();
    if (textLayer->attrStr) {
        textLayer->attrStr.reset();
        textLayer->setNeedsDisplay();
    }
    Button::setTitle({});
}

void WVKeyboardButton::frameSizeChanged(Size oldSize) {
    Button::frameSizeChanged(oldSize);
    // Only a key that has a caption rebuilds it; keys with a fixed label keep theirs from the
    // cell.
    if (equivalentKey) setTitle(*equivalentKey);
}

std::string WVKeyboardButton::captionText(const std::string& title, const std::string& locale) {
    std::string shown;
    for (const std::string& character : text::characters(title)) {
        const std::string upper = text::upper(character, locale.c_str());
        // For "a", the capital is "A" and it lowers back to "a", so "A" is shown. For "ß", the
        // capital "SS" lowers to "ss", which is neither "ß" nor equal to its capital, so "ß" is
        // kept. "1" equals its own capital and stays "1".
        shown += text::lower(upper, locale.c_str()) == character || upper == character ? upper
                                                                                       : character;
    }
    return shown;
}

void WVKeyboardButton::startHighlightAnimation() {
    if (timer) timer->invalidate();
    animationLayer->setHidden(false);
    animationLayer->removeAllAnimations();
    animationLayer->setBackgroundColor(highlightColor());
    animationLayer->addAnimation(
        opacityAnimation(0.7, 0.2, 0.75, true, double(std::numeric_limits<float>::max())),
        kOpacityKey);
}

void WVKeyboardButton::flashError() {
    // A key that shows its heat shade keeps it; a flash would replace its colour and then hide it.
    if (heatMapOn) return;
    if (timer) timer->invalidate();
    animationLayer->setHidden(false);
    animationLayer->removeAllAnimations();
    animationLayer->setBackgroundColor(errorColor());
    // The fade runs 3.2 seconds, but the timer hides the overlay at 3 seconds, before it reaches
    // zero.
    animationLayer->addAnimation(opacityAnimation(0.6, 0.0, 3.2, false, 1), kOpacityKey);
    // The guard becomes null if the key is destroyed before the timer fires, so the callback then
    // does nothing.
    QPointer<WVKeyboardButton> self(this);
    timer = Timer::scheduled(kFlashSeconds, false, [self](Timer&) {
        if (self) self->stopHighlightAnimation();
    });
}

void WVKeyboardButton::stopHighlightAnimation() {
    if (timer) timer->invalidate();
    timer.reset();
    layer()->removeAllAnimations();
    // A hidden overlay keeps no animation running, or the view would keep redrawing for it.
    animationLayer->removeAllAnimations();
    animationLayer->setHidden(true);
}

float WVKeyboardButton::heatOpacity(float level) {
    // Level -1 or 0 gives 0.3, level 0.5 gives 0.65, and any level of 1 or above gives 1.0.
    if (level < 0) return 0.3f;
    return 0.3f + 0.7f * std::min(1.0f, level);
}

void WVKeyboardButton::showHeatMap(bool error, float level) {
    if (!equivalentKey) return;
    isError = error;
    setAlternateImage(Image::named(error ? "keyBorderError" : "keyBorderCorrect"));
    if (error) {
        textLayer->setOpacity(1.0);
        if (timer) timer->invalidate();
        timer.reset();
        layer()->removeAllAnimations();
        animationLayer->removeAllAnimations();
        animationLayer->setBackgroundColor(errorColor());
        animationLayer->setOpacity(heatOpacity(level));
        animationLayer->setHidden(false);
    } else {
        // A key without typos shows only its correct-border picture. heatMapOn is still set below,
        // so its flash is refused too.
        animationLayer->setHidden(true);
    }
    heatMapOn = true;
}

bool WVKeyboardButton::cellShowsTitle() {
    ButtonCell* c = &cell();
    // A plain WVKeyboardCell returns from drawTitle without drawing. Any other cell, or the
    // central subclass, does draw the title.
    return !dynamic_cast<WVKeyboardCell*>(c) || dynamic_cast<WVKeyboardCentralCell*>(c);
}

void WVKeyboardButton::draw(QPainter& painter, const Rect&) {
    face_.draw(painter, *this, cellShowsTitle());
}

std::function<void()> WVKeyboardButton::faceDrawnAhead(double density) {
    return face_.drawAhead(*this, density, cellShowsTitle());
}

}  // namespace wv
