#include "platform/ui/TextField.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <cmath>
#include <cstdlib>

#include "platform/ui/DrawingAhead.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/TextMeasurer.h"

namespace wv {

namespace {
// Room the field's own edge leaves on either side of its text.
constexpr double kTextInset = 2.0;
// A container height that leaves every line of a text in.
constexpr double kUnbounded = 1e18;
// Measured extents are sums of quarter-point advances: a text as wide as its room may measure
// a rounding error wider.
constexpr double kMeasureSlack = 1e-6;
// What a field's text picture shows: the text, laid out in the field's frame, over the field's
// own pixels (drawn as its paint draws, upside down for a field whose origin is at the bottom).
struct TextLook {
    AttributedString text;
    Size size;
    int width, height;  // the field's pixels, in points
    bool flipped;
    bool wraps;
    double density;
    bool operator==(const TextLook&) const = default;
};

QImage drawnText(const TextLook& look) {
    QImage picture(int(std::ceil(look.width * look.density)),
                   int(std::ceil(look.height * look.density)), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(look.density);
    picture.fill(Qt::transparent);
    Graphics::paintKept(picture, [&](QPainter& painter) {
        if (!look.flipped) {
            painter.translate(0, look.height);
            painter.scale(1, -1);
        }
        Graphics::drawText(painter, look.text,
                           Rect(0, 0, look.size.width, look.size.height).insetBy(kTextInset, 0),
                           look.wraps);
    });
    return picture;
}

// A text picture drawn by whichever comes first: a thread drawing ahead, or the paint.
class TextAhead {
  public:
    explicit TextAhead(TextLook look) : look(std::move(look)) {}
    const TextLook look;
    void run() {
        picture_.run([this] { return drawnText(look); });
    }
    QImage take() {
        return picture_.take([this] { return drawnText(look); });
    }
    void drop() { picture_.drop(); }

  private:
    FirstComer<QImage> picture_;
};
}  // namespace

struct TextField::Kept {
    std::optional<TextLook> look;
    QImage picture;
    std::shared_ptr<TextAhead> ahead;
};

TextField::TextField(const Rect& frame, std::string text)
    : Control(frame), text_(std::move(text)) {}

std::string TextField::stringValue() const { return attributed_ ? attributed_->string() : text_; }

void TextField::setStringValue(std::string text) {
    // Indicators are set on every key press, mostly to the value they show.
    if (!attributed_ && text_ == text) return;
    text_ = std::move(text);
    attributed_.reset();
    setNeedsDisplay();
}

long long TextField::integerValue() const { return std::atoll(stringValue().c_str()); }

void TextField::setIntegerValue(long long value) { setStringValue(std::to_string(value)); }

TextAttributes TextField::fieldAttributes() const {
    TextAttributes a;
    a.font = font();
    a.foreground = textColor_;
    a.paragraph = ParagraphStyle{alignment(), 0};
    return a;
}

AttributedString TextField::attributedStringValue() const {
    if (!attributed_) return AttributedString(text_, fieldAttributes());
    AttributedString filled;
    for (const auto& run : attributed_->runs())
        filled.append(run.text, fieldAttributes().merged(run.attributes));
    return filled;
}

void TextField::setAttributedStringValue(AttributedString text) {
    if (attributed_ && *attributed_ == text) return;
    attributed_ = std::move(text);
    setNeedsDisplay();
}

void TextField::replaceAttributedString(AttributedString text) { attributed_ = std::move(text); }

void TextField::setTextColor(const Color& color) {
    textColor_ = color;
    setNeedsDisplay();
}

void TextField::setBackgroundColor(std::optional<Color> color) {
    background_ = color;
    setNeedsDisplay();
}

void TextField::setWraps(bool wraps) {
    wraps_ = wraps;
    setNeedsDisplay();
}

bool TextField::showsWhole(const std::string& text) const {
    const AttributedString attributed(text, fieldAttributes());
    const Rect room = bounds().insetBy(kTextInset, 0);
    const TextMeasurer& measurer = TextMeasurer::current();
    // Lines that wrap cannot pass the width, save a single character wider than it.
    const Rect used = wraps_ ? measurer.usedRect(attributed, Size{room.width(), kUnbounded})
                             : Rect(Point{}, measurer.size(attributed));
    return used.maxX() <= room.width() + kMeasureSlack &&
           used.maxY() <= room.height() + kMeasureSlack;
}

void TextField::setKeepsTextPicture(bool keeps) {
    if (keeps == bool(kept_)) return;
    if (kept_ && kept_->ahead) kept_->ahead->drop();
    kept_ = keeps ? std::make_shared<Kept>() : nullptr;
}

std::function<void()> TextField::textDrawnAhead(double density) {
    if (!kept_ || density <= 0 || isHidden()) return {};
    const AttributedString text = attributedStringValue();
    if (text.empty() || width() <= 0 || height() <= 0) return {};
    const TextLook look{text, frame().size, width(), height(), isFlipped(), wraps_, density};
    if ((kept_->look && *kept_->look == look) || (kept_->ahead && kept_->ahead->look == look))
        return {};
    if (kept_->ahead) kept_->ahead->drop();
    kept_->ahead = std::make_shared<TextAhead>(look);
    return [ahead = kept_->ahead] { ahead->run(); };
}

void TextField::draw(QPainter& painter, const Rect&) {
    if (background_) Graphics::fill(painter, bounds(), *background_);
    const AttributedString text = attributedStringValue();
    if (!kept_) {
        Graphics::drawText(painter, text, bounds().insetBy(kTextInset, 0), wraps_);
        return;
    }
    if (text.empty() || width() <= 0 || height() <= 0) return;
    const double density = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const TextLook look{text, frame().size, width(), height(), isFlipped(), wraps_, density};
    if (!kept_->look || !(*kept_->look == look)) {
        const std::shared_ptr<TextAhead> ahead = std::move(kept_->ahead);
        if (ahead && ahead->look == look) {
            kept_->picture = ahead->take();
        } else {
            if (ahead) ahead->drop();
            kept_->picture = drawnText(look);
        }
        kept_->look = look;
    }
    // The picture holds the field's pixels as they lie on the device.
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(0, 0), kept_->picture);
    painter.restore();
}

}  // namespace wv
