/*
 * Implements a push button that holds a title, a normal and an alternate picture, a type, an
 * on/off state and a pressed look, and hands all painting to a replaceable cell. A press comes
 * from the mouse (pressed and released inside), from a matching key equivalent, or from
 * performClick. Each press goes through click, which sets the state according to the type and then
 * sends the action. Until the first paint, moving to a window or resizing tells the current
 * picture the size the cell will draw it at.
 */
#include "platform/ui/Button.h"

#include "platform/dispatch/MainQueue.h"

namespace wv {

namespace {
// How long performClick shows the button pressed.
constexpr double kClickFlash = 0.1;
// Flags a key equivalent is compared on: the device-independent modifier bits.
constexpr std::uint64_t kModifierKeys = 0xFFFF0000ULL & ~0x10000ULL;  // Caps Lock aside
}  // namespace

Button::Button(const Rect& frame) : Control(frame), cell_(std::make_unique<ButtonCell>()) {
    setAlignment(TextAlignment::Center);
}

Button::~Button() { *alive_ = false; }

// As with layers, a setter given what the button already shows draws nothing again.
void Button::setTitle(const std::string& title) {
    // The early return applies only when no attributed title overrides the plain one; otherwise
    // the attributed title is dropped so the plain title is drawn.
    if (title_ == title && !attributedTitle_) return;
    title_ = title;
    attributedTitle_.reset();
    setNeedsDisplay();
}

AttributedString Button::attributedTitle() const {
    if (attributedTitle_) return *attributedTitle_;
    TextAttributes a;
    a.font = font();
    a.paragraph = ParagraphStyle{alignment(), 0};
    return AttributedString(title_, a);
}

void Button::setAttributedTitle(AttributedString title) {
    // The plain title takes the attributed one's text, so title() matches what is drawn.
    title_ = title.string();
    attributedTitle_ = std::move(title);
    setNeedsDisplay();
}

void Button::setImage(ImagePtr image) {
    if (image_ == image) return;
    image_ = std::move(image);
    setNeedsDisplay();
}

void Button::setAlternateImage(ImagePtr image) {
    if (alternateImage_ == image) return;
    alternateImage_ = std::move(image);
    setNeedsDisplay();
}

void Button::setImageScaling(ImageScaling scaling) {
    imageScaling_ = scaling;
    setNeedsDisplay();
}

ImagePtr Button::currentImage() const {
    bool alternate = false;
    switch (type_) {
        case ButtonType::MomentaryChange:
            alternate = highlighted_;
            break;
        case ButtonType::Toggle:
        case ButtonType::Switch:
        case ButtonType::Radio:
            alternate = state_ != 0;
            break;
        case ButtonType::MomentaryPushIn:
        case ButtonType::PushOnPushOff:
            break;
    }
    // Example: a Toggle in state 1 shows alternateImage_ when one is set, and image_ when none is.
    return alternate && alternateImage_ ? alternateImage_ : image_;
}

void Button::setImageDimsWhenDisabled(bool dims) {
    dimsWhenDisabled_ = dims;
    setNeedsDisplay();
}

void Button::setButtonType(ButtonType type) {
    type_ = type;
    setNeedsDisplay();
}

void Button::setState(int state) {
    state_ = state;
    setNeedsDisplay();
}

void Button::highlight(bool on) {
    if (highlighted_ == on) return;
    highlighted_ = on;
    setNeedsDisplay();
}

void Button::setKeyEquivalent(std::string characters, std::uint64_t modifierMask) {
    keyEquivalent_ = std::move(characters);
    // Only the device-independent bits are kept, with Caps Lock cleared, so the event's flags are
    // compared under the same mask in performKeyEquivalent.
    keyEquivalentMask_ = modifierMask & kModifierKeys;
}

bool Button::performKeyEquivalent(const KeyEvent& event) {
    // An empty key equivalent never matches, and a disabled or hidden button ignores its key.
    if (keyEquivalent_.empty() || !isEnabled() || isHidden()) return false;
    if (event.characters != keyEquivalent_ ||
        (event.modifierFlags & kModifierKeys) != keyEquivalentMask_)
        return false;
    performClick();
    return true;
}

void Button::click() {
    // Toggling types flip between 0 and 1, with any nonzero state counted as on. Radio only ever
    // sets 1, so clicking a radio that is already on leaves it on. The action is sent for every
    // type.
    if (type_ == ButtonType::Toggle || type_ == ButtonType::Switch ||
        type_ == ButtonType::PushOnPushOff)
        setState(state_ ? 0 : 1);
    else if (type_ == ButtonType::Radio)
        setState(1);
    sendAction();
}

void Button::performClick() {
    if (!isEnabled()) return;
    highlight(true);
    // The delayed task may run after the button is destroyed, so it holds only a weak copy of
    // alive_ and unhighlights only while that copy still locks.
    std::weak_ptr<bool> alive = alive_;
    MainQueue::shared().asyncAfter(kClickFlash, [this, alive] {
        if (alive.lock()) highlight(false);
    });
    click();
}

void Button::mouseDown(const MouseEvent&) {
    if (!isEnabled()) return;
    pressedInside_ = true;
    highlight(true);
}

void Button::mouseUp(const MouseEvent& event) {
    // A release with no press that began here (none on a disabled button) does nothing. A press
    // dragged off and released outside clears the highlight without clicking.
    if (!pressedInside_) return;
    pressedInside_ = false;
    highlight(false);
    if (bounds().contains(convertPointFromWindow(event.locationInWindow))) click();
}

void Button::setCell(std::unique_ptr<ButtonCell> cell) {
    if (!cell) return;
    cell_ = std::move(cell);
    setNeedsDisplay();
}

void Button::draw(QPainter& painter, const Rect&) {
    cell_->drawWithFrame(painter, bounds(), *this);
}

void Button::paintEvent(QPaintEvent* event) {
    // Once set, prepareImage stops telling pictures their size.
    painted_ = true;
    Control::paintEvent(event);
}

void Button::viewWillMoveToWindow(Window* newWindow) {
    Control::viewWillMoveToWindow(newWindow);
    prepareImage(newWindow);
}

void Button::frameSizeChanged(Size oldSize) {
    Control::frameSizeChanged(oldSize);
    prepareImage(window());
}

void Button::prepareImage(Window* window) {
    ImagePtr image = currentImage();
    // A button with no window, no current picture, or hidden prepares nothing; neither does an
    // image rect of zero width or height.
    if (painted_ || window == nullptr || !image || isHidden()) return;
    const Rect at = cell_->imageRectForBounds(bounds(), *this);
    if (at.width() > 0 && at.height() > 0) image->prepare(at.size, devicePixelRatioF(), this);
}

}  // namespace wv
