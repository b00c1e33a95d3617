#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/StyledText.h"
#include "platform/ui/TextField.h"

class QTextDocument;

namespace wv {

// The exercise line: the line's styled text drawn on one line, centred in the field's height,
// with the background colour a character may carry (the cursor) drawn behind it.
class WVTypeLineField : public TextField {
  public:
    explicit WVTypeLineField(const Rect& frame = {});

    // Shows the styled text in the field's current font.
    void setStyledText(const StyledText& text);
    // The same text in the field's font after it changed.
    void refreshFont();
    // `proposed` made small enough that the text, laid out as it is drawn, fits the field's
    // width: a size worked out from the text at a small size can come out a little too wide
    // where the desktop's fonts do not grow in proportion.
    Font fittingFont(const Font& proposed);

  protected:
    void draw(QPainter& painter, const Rect& dirtyRect) override;

  private:
    AttributedString attributed() const;
    // The parts of the field that show the characters whose colours differ from `before`,
    // when the last paint laid out the same characters the same way; none to repaint it all.
    std::optional<std::vector<Rect>> changedParts(const StyledText& before) const;

    StyledText styled_;
    // The line as the last paint laid it out: a key press changes the colours of two of its
    // characters, and only they are painted again.
    struct Painted {
        std::shared_ptr<const QTextDocument> document;
        std::vector<std::string> characters;
        double width = 0;
        Font font;
        StyledText::Alignment alignment = StyledText::Alignment::Natural;
        // Where each character begins and the last ends, in the field: found once for the
        // line, when its colours first change, and kept while it is painted the same way.
        mutable std::vector<double> edges;
        // Each character's length in the laid-out text's UTF-16 units, kept as the edges are.
        std::vector<int> lengths;
        // The edges, found now if they were not yet; none where the line is not one line.
        const std::vector<double>& findEdges() const;
        bool sameLayoutAs(const Painted& other) const {
            return characters == other.characters && width == other.width &&
                   font == other.font && alignment == other.alignment;
        }
    };
    std::optional<Painted> painted_;
    // The last answer of fittingFont, for the same text, width and proposal.
    struct Fit {
        std::string text;
        double width = 0;
        Font proposed, fitted;
    };
    std::optional<Fit> lastFit_;
};

// A plain colour of model code as the interface's colour.
Color toColor(const RGBColor& color);

}  // namespace wv
