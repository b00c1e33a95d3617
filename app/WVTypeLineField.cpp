#include "app/WVTypeLineField.h"

#include <QGlyphRun>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <utility>

#include "platform/ui/Graphics.h"
#include "platform/ui/QtConvert.h"
#include "platform/ui/TextDocument.h"

namespace wv {

namespace {
// Room left on either side of the line, as plain text fields leave it.
constexpr double kGutter = 2.0;
// Beyond a character's own advance: the rounded background drawn 2 points wider on either
// side, and ink that overhangs the advance or is smoothed into the next pixel.
constexpr double kMargin = 6;

// Whether the characters on either side of `position` are drawn by one glyph (a ligature).
bool splitsGlyph(const QTextLayout& layout, int position) {
    const QList<QGlyphRun> before = layout.glyphRuns(position - 1, 1);
    const QList<QGlyphRun> after = layout.glyphRuns(position, 1);
    for (const QGlyphRun& a : before)
        for (const QGlyphRun& b : after)
            for (qsizetype i = 0; i < a.glyphIndexes().size(); ++i)
                for (qsizetype j = 0; j < b.glyphIndexes().size(); ++j)
                    if (a.glyphIndexes()[i] == b.glyphIndexes()[j] &&
                        a.positions()[i] == b.positions()[j])
                        return true;
    return false;
}
}  // namespace

Color toColor(const RGBColor& c) { return Color::rgb(c.red, c.green, c.blue, c.alpha); }

WVTypeLineField::WVTypeLineField(const Rect& frame) : TextField(frame) {}

void WVTypeLineField::setStyledText(const StyledText& text) {
    const StyledText before = std::exchange(styled_, text);
    if (const auto parts = changedParts(before)) {
        replaceAttributedString(attributed());
        for (const Rect& part : *parts) setNeedsDisplayInRect(part);
    } else {
        refreshFont();
    }
}

std::optional<std::vector<Rect>> WVTypeLineField::changedParts(const StyledText& before) const {
    const auto& now = styled_.characters();
    if (!painted_ || before.size() != now.size() || painted_->characters.size() != now.size() ||
        painted_->width != bounds().width() - 2 * kGutter || painted_->font != font() ||
        painted_->alignment != styled_.alignment() || before.alignment() != styled_.alignment())
        return std::nullopt;
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i].text != painted_->characters[i] || before[i].text != now[i].text)
            return std::nullopt;
    const std::vector<double>& edges = painted_->findEdges();
    if (edges.empty()) return std::nullopt;
    std::vector<Rect> parts;
    for (size_t i = 0; i < now.size(); ++i) {
        if (before[i] == now[i]) continue;
        const double x1 = std::min(edges[i], edges[i + 1]), x2 = std::max(edges[i], edges[i + 1]);
        parts.push_back(Rect(x1 - kMargin, 0, x2 - x1 + 2 * kMargin, bounds().height()));
    }
    return parts;
}

const std::vector<double>& WVTypeLineField::Painted::findEdges() const {
    if (!edges.empty() || !document) return edges;
    const QTextLayout* layout = document->firstBlock().layout();
    if (!layout || layout->lineCount() != 1) return edges;
    const QTextLine line = layout->lineAt(0);
    int offset = 0;
    edges.push_back(kGutter + line.cursorToX(0) / kTextLayoutScale);
    for (const std::string& character : characters) {
        offset += int(QString::fromStdString(character).size());
        edges.push_back(kGutter + line.cursorToX(offset) / kTextLayoutScale);
    }
    return edges;
}

void WVTypeLineField::refreshFont() { setAttributedStringValue(attributed()); }

AttributedString WVTypeLineField::attributed() const {
    AttributedString string;
    const TextAlignment alignment = styled_.alignment() == StyledText::Alignment::Center
                                        ? TextAlignment::Center
                                        : TextAlignment::Natural;
    for (const auto& character : styled_.characters()) {
        TextAttributes attributes;
        attributes.font = font();
        attributes.foreground = toColor(character.foreground);
        attributes.paragraph = ParagraphStyle{alignment, 0};
        string.append(character.text, attributes);
    }
    return string;
}

Font WVTypeLineField::fittingFont(const Font& proposed) {
    const std::string text = stringValue();
    const double available = bounds().width() - 2 * kGutter;
    if (lastFit_ && lastFit_->text == text && lastFit_->width == available &&
        lastFit_->proposed == proposed)
        return lastFit_->fitted;
    Font fitted = proposed;
    for (int step = 0; step < 3 && !text.empty() && available > 0; ++step) {
        TextAttributes attributes;
        attributes.font = fitted;
        const auto document = makeTextDocument(AttributedString(text, attributes));
        const double width = document->idealWidth() / kTextLayoutScale;
        if (width <= available) break;
        fitted = fitted.withSize(fitted.pointSize * available / width * 0.995);
    }
    lastFit_ = Fit{text, available, proposed, fitted};
    return fitted;
}

void WVTypeLineField::draw(QPainter& painter, const Rect& dirtyRect) {
    const AttributedString text = attributedStringValue();
    if (text.empty()) return;
    Graphics::upright(painter, bounds().insetBy(kGutter, 0), [&](QPainter& p, const QRectF& local) {
        Painted painted{nullptr, {}, local.width(), font(), styled_.alignment(), {}};
        for (const auto& character : styled_.characters())
            painted.characters.push_back(character.text);
        // A key press changes colours only: the line stays laid out and shaped as it was, and
        // its glyphs are drawn in the colours of now. Laying out and shaping the whole line
        // again took most of a key press's paint of it.
        if (painted_ && painted_->sameLayoutAs(painted)) {
            painted.document = painted_->document;
            painted.edges = std::move(painted_->edges);
            painted.lengths = std::move(painted_->lengths);
        } else {
            painted.document = makeTextDocument(text, local.width(), false);
            // Each key press walks the line's characters twice; their lengths are worked out
            // once per line rather than through a string made for each at every press.
            for (const std::string& character : painted.characters)
                painted.lengths.push_back(int(QString::fromStdString(character).size()));
        }
        painted_ = std::move(painted);
        const QTextDocument& document = *painted_->document;
        const double height = document.size().height() / kTextLayoutScale;
        p.translate(0, std::max(0.0, (local.height() - height) / 2));
        p.scale(1 / kTextLayoutScale, 1 / kTextLayoutScale);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);

        QTextLayout* layout = document.firstBlock().layout();
        if (!layout || layout->lineCount() == 0) return;
        // Characters that carry a background: find their place on the laid-out line.
        const QTextLine line = layout->lineAt(0);
        const std::vector<int>& lengths = painted_->lengths;
        int offset = 0;
        for (size_t i = 0; i < styled_.characters().size(); ++i) {
            const auto& character = styled_.characters()[i];
            const int length = lengths[i];
            if (character.background && character.background->alpha > 0) {
                const double x1 = line.cursorToX(offset), x2 = line.cursorToX(offset + length);
                const QRectF box(x1 - 2 * kTextLayoutScale, line.y(),
                                 x2 - x1 + 4 * kTextLayoutScale, line.height());
                QPainterPath path;
                path.addRoundedRect(box, 3 * kTextLayoutScale, 3 * kTextLayoutScale);
                p.fillPath(path, toQColor(toColor(*character.background)));
            }
            offset += length;
        }
        // The glyphs of each run of the text in its colour: only those of the characters whose
        // ink may reach the part painted, under the margin the parts a key press repaints
        // keep. A key press paints two characters, and the glyphs of the whole line, handed
        // to the painter to be clipped away, took most of that paint. The line was shaped in
        // one colour, so a ligature ("fi", "ffl") may hold characters of two runs and comes
        // back whole for each: each run draws only its own characters' part of it. Elsewhere a
        // run is not clipped, as a glyph's ink may overhang its advance.
        const std::vector<double>& edges = painted_->findEdges();
        const auto reaches = [&](size_t i) {
            if (edges.size() != painted_->characters.size() + 1) return true;
            const double x1 = std::min(edges[i], edges[i + 1]) - kMargin,
                         x2 = std::max(edges[i], edges[i + 1]) + kMargin;
            return x2 >= dirtyRect.x() && x1 <= dirtyRect.maxX();
        };
        const auto drawGlyphs = [&](int from, int length) {
            for (const QGlyphRun& glyphs : layout->glyphRuns(from, length))
                p.drawGlyphRun(layout->position(), glyphs);
        };
        const std::vector<std::string>& characters = painted_->characters;
        const int lineEnd = layout->text().size();
        offset = 0;
        size_t index = 0;
        for (const auto& run : text.runs()) {
            const int end = offset + int(toQString(run.text).size());
            const bool startsInGlyph = offset > 0 && splitsGlyph(*layout, offset);
            const bool endsInGlyph = end < lineEnd && splitsGlyph(*layout, end);
            p.save();
            if (startsInGlyph || endsInGlyph) {
                constexpr double kFar = 1e6;
                const double start = line.cursorToX(offset), stop = line.cursorToX(end);
                const bool leftToRight = start <= stop;
                double left = leftToRight ? start : stop, right = leftToRight ? stop : start;
                if (!(leftToRight ? startsInGlyph : endsInGlyph)) left = -kFar;
                if (!(leftToRight ? endsInGlyph : startsInGlyph)) right = kFar;
                p.setClipRect(QRectF(left, -kFar, right - left, 2 * kFar), Qt::IntersectClip);
            }
            p.setPen(toQColor(run.attributes.foreground.value_or(Color::black())));
            int from = -1;
            while (offset < end) {
                // A run longer than the characters counted (it cannot be): drawn whole.
                const int length = index < characters.size() ? lengths[index] : end - offset;
                const bool drawn = index >= characters.size() || reaches(index);
                if (drawn && from < 0) from = offset;
                if (!drawn && from >= 0) {
                    drawGlyphs(from, offset - from);
                    from = -1;
                }
                offset += length;
                ++index;
            }
            if (from >= 0) drawGlyphs(from, offset - from);
            p.restore();
            offset = end;
        }
    });
}

}  // namespace wv
