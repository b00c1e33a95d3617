#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/values/AttributedString.h"
#include "platform/ui/values/Color.h"

namespace wv {

// A text label: a plain string in the field's font, colour and alignment, or an attributed
// string whose missing attributes take the field's. Drawn from the top, wrapping when asked.
class TextField : public Control {
public:
    explicit TextField(const Rect& frame = {}, std::string text = {});

    std::string stringValue() const;
    void setStringValue(std::string text);
    long long integerValue() const;
    void setIntegerValue(long long value);
    AttributedString attributedStringValue() const;  // with the field's attributes filled in
    void setAttributedStringValue(AttributedString text);

    Color textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    std::optional<Color> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> color);
    bool wraps() const { return wraps_; }
    void setWraps(bool wraps);
    // Whether `text`, in the field's attributes, shows whole in the field as its paint lays it
    // out: no line below the field's height, nothing past its width.
    bool showsWhole(const std::string& text) const;

    // Keeps the text as a picture of the field's pixels, drawn again only when what it shows
    // changes (text, size, pixel density), so that it can be drawn ahead: for labels of a
    // window's first paint. The pixels shown are those the field draws without it.
    void setKeepsTextPicture(bool keeps);
    // The drawing of the picture the next paint at `density` pixels per point would draw, for
    // a thread drawing ahead while the window is being built; the paint then takes it (or
    // draws the picture itself, when it comes first or the text changed since). Empty when
    // the field keeps no picture, shows no text or has it drawn already.
    std::function<void()> textDrawnAhead(double density);

protected:
    void draw(QPainter& painter, const Rect& dirtyRect) override;
    // Takes the attributed string and leaves what needs painting to the caller, which knows
    // which part of it changed.
    void replaceAttributedString(AttributedString text);

private:
    TextAttributes fieldAttributes() const;
    struct Kept;

    std::string text_;
    std::optional<AttributedString> attributed_;
    Color textColor_ = Color::black();
    std::optional<Color> background_;
    bool wraps_ = false;
    std::shared_ptr<Kept> kept_;  // while the field keeps its text as a picture
};

}  // namespace wv
