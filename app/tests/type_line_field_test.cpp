#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <functional>

#include "app/WVTypeLineField.h"
#include "app/tests/AppTestSupport.h"
#include "platform/foundation/Text.h"
#include "platform/ui/TextDocument.h"

namespace wv {
namespace {

double laidOutWidth(const std::string& text, const Font& font) {
    TextAttributes attributes;
    attributes.font = font;
    return makeTextDocument(AttributedString(text, attributes))->idealWidth() / kTextLayoutScale;
}

TEST(TypeLineField, AProposedFontThatIsTooWideShrinksUntilTheLineFits) {
    test::application();
    WVTypeLineField field(Rect(0, 0, 400, 60));
    const std::vector<std::string> characters = {"t", "e", "a", " ", "t", "o", " ",
                                                 "t", "a", "t", "t", "o", "o"};
    field.setStyledText(
        StyledText(characters, RGBColor{1, 1, 1, 1, true}, StyledText::Alignment::Center));
    const std::string text = field.stringValue();

    const Font tooWide = Font::system(80);
    ASSERT_GT(laidOutWidth(text, tooWide), 396);
    const Font fitted = field.fittingFont(tooWide);
    EXPECT_LE(laidOutWidth(text, fitted), 396);
    EXPECT_GT(laidOutWidth(text, fitted), 396 * 0.9);  // not smaller than it needs to be

    const Font small = Font::system(12);
    EXPECT_EQ(field.fittingFont(small), small);  // a font that fits stays as it is
}

// The region that paint events of one widget covered.
class PaintedRegion : public QObject {
  public:
    explicit PaintedRegion(QWidget& widget) : widget_(widget) { widget.installEventFilter(this); }
    ~PaintedRegion() override { widget_.removeEventFilter(this); }
    QRegion region;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }

  private:
    QWidget& widget_;
};

// What the window holds for its widgets now, without painting anything first.
QImage heldPicture(QWidget& window) {
    auto* pixels = dynamic_cast<QImage*>(window.backingStore()->paintDevice());
    return pixels ? pixels->copy() : QImage();
}

std::vector<std::string> charactersOf(const std::string& text) {
    std::vector<std::string> characters;
    for (char c : text) characters.push_back(std::string(1, c));
    return characters;
}

constexpr RGBColor kWhite{1, 1, 1, 1, true}, kGreen{0.2, 0.8, 0.3, 1, true},
    kCursor{0.5, 0.5, 0.5, 1, true};

// A field with a line on it in a shown window that paints its background, as the typing
// screen's does under the line, painted once.
struct ShownLine {
    ShownLine() {
        window.setAutoFillBackground(true);
        window.resize(640, 60);
        field.setParent(&window);
        field.setFont(Font::system(28));
        field.setStyledText(line);
        window.show();
        QApplication::processEvents();
        window.repaint();
    }
    QApplication& application = test::application();
    QWidget window;
    WVTypeLineField field{Rect(0, 0, 640, 60)};
    StyledText line{charactersOf("the quick brown fox jumps"), kWhite, StyledText::Alignment::Center};
};

TEST(TypeLineField, AKeyPressRepaintsTheCharactersItRecolouredAndLeavesWhatAFullPaintWould) {
    ShownLine shown;
    // A key press: the typed character turns green and the cursor moves on to the next one.
    StyledText typed = shown.line;
    typed.setForeground(10, kGreen);
    typed.setBackground(11, kCursor);
    PaintedRegion painted(shown.field);
    shown.field.setStyledText(typed);
    QApplication::processEvents();

    ASSERT_FALSE(painted.region.isEmpty());
    EXPECT_LT(painted.region.boundingRect().width(), shown.field.width() / 4);
    const QImage afterKey = heldPicture(shown.window);
    ASSERT_FALSE(afterKey.isNull());
    // The line is drawn as it was laid out before, in the colours of now.
    int green = 0;
    for (const QRect& r : painted.region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = afterKey.pixelColor(shown.field.mapTo(&shown.window, QPoint(x, y)));
                green += c.green() > 150 && c.red() < 120 && c.blue() < 150;
            }
    EXPECT_GT(green, 10) << "the typed character is drawn green";
    shown.window.repaint();
    EXPECT_TRUE(afterKey == heldPicture(shown.window)) << "the key left pixels a full paint changes";
}

// A key press paints only the glyphs that may reach the characters it recoloured; what the
// window then holds is what a full paint draws, also where marks sit above and below their
// letters, a script falls back to another font, or wide letters lean into their neighbours.
TEST(TypeLineField, EveryKeyPressOfALineLeavesWhatAFullPaintWould) {
    const std::vector<std::pair<const char*, const char*>> lines = {
        {"Latin", "the quick brown fox jumps"},
        {"Thai, with marks above and below", "\u0e17\u0e35\u0e48\u0e19\u0e35\u0e48 "
                                              "\u0e19\u0e49\u0e33\u0e43\u0e08 "
                                              "\u0e01\u0e38\u0e49\u0e07"},
        {"Greek and wide letters", "WAVY \u03c8\u03c7\u03ce \u2014 Wow"},
    };
    for (const auto& [what, text] : lines) {
        ShownLine shown;
        const std::vector<std::string> characters = text::characters(text);
        shown.line = StyledText(characters, kWhite, StyledText::Alignment::Center);
        shown.field.setStyledText(shown.line);
        shown.window.repaint();
        StyledText typed = shown.line;
        for (size_t i = 0; i + 1 < characters.size(); ++i) {
            typed.setForeground(i, kGreen);
            typed.setBackground(i, colorClear);
            typed.setBackground(i + 1, kCursor);
            PaintedRegion painted(shown.field);
            shown.field.setStyledText(typed);
            QApplication::processEvents();
            ASSERT_FALSE(painted.region.isEmpty()) << what << ", key " << i;
            ASSERT_LT(painted.region.boundingRect().width(), shown.field.width() / 3)
                << what << ", key " << i;
            const QImage afterKey = heldPicture(shown.window);
            ASSERT_FALSE(afterKey.isNull());
            shown.window.repaint();
            ASSERT_TRUE(afterKey == heldPicture(shown.window))
                << what << ", key " << i << ": the key left pixels a full paint changes";
        }
    }
}

TEST(TypeLineField, OtherCharactersOrAnotherFontRepaintTheWholeLine) {
    struct Case {
        const char* what;
        std::function<void(WVTypeLineField&, StyledText&)> change;
    };
    const std::vector<Case> cases = {
        {"another line",
         [](WVTypeLineField& f, StyledText& line) {
             line = StyledText(charactersOf("over the lazy dog again"), kWhite,
                               StyledText::Alignment::Center);
             f.setStyledText(line);
         }},
        {"a character shown as another",
         [](WVTypeLineField& f, StyledText& line) {
             line.replaceCharacter(3, "_");
             f.setStyledText(line);
         }},
        {"a smaller font",
         [](WVTypeLineField& f, StyledText&) {
             f.setFont(Font::system(20));
             f.refreshFont();
         }},
    };
    for (const Case& c : cases) {
        ShownLine shown;
        PaintedRegion painted(shown.field);
        c.change(shown.field, shown.line);
        QApplication::processEvents();
        EXPECT_EQ(painted.region.boundingRect(), shown.field.rect()) << c.what;
    }
}

constexpr RGBColor kRed{0.9, 0.1, 0.1, 1, true};

// The ink in a column range of the field's picture: how many pixels of it look typed (green),
// mistyped (red), untyped (white) and how many the cursor's box covers.
struct Ink {
    int green = 0, red = 0, white = 0, cursor = 0;
};
Ink inkBetween(const QImage& picture, const QWidget& field, const QWidget& window, double x1,
               double x2) {
    Ink ink;
    // A column the clip or smoothing shares with the neighbouring character is left out.
    for (int x = int(std::ceil(x1)) + 1; x < int(std::floor(x2)) - 1; ++x)
        for (int y = 0; y < field.height(); ++y) {
            const QColor c = picture.pixelColor(field.mapTo(&window, QPoint(x, y)));
            ink.green += c.green() > 150 && c.red() < 120 && c.blue() < 150;
            ink.red += c.red() > 150 && c.green() < 100 && c.blue() < 100;
            ink.white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
            ink.cursor += std::abs(c.red() - 128) < 8 && std::abs(c.green() - 128) < 8 &&
                          std::abs(c.blue() - 128) < 8;
        }
    return ink;
}

// The field's font draws "fi", "fl" and "ffl" as one glyph each; a key press colours one
// character of such a glyph and the line keeps its first shaping. Each character of it is
// still drawn in its own colour, and the cursor's box stands behind its own character.
TEST(TypeLineField, EachCharacterOfALigatureIsPaintedInItsOwnColour) {
    struct Case {
        const char* word;
        std::vector<std::pair<size_t, RGBColor>> colours;
        std::optional<size_t> cursor;
    };
    const std::vector<Case> cases = {
        {"flout", {{0, kGreen}, {1, kRed}}, 2},
        {"fishes", {{0, kRed}}, 1},
        {"waffle", {{0, kGreen}, {1, kGreen}, {2, kGreen}, {3, kGreen}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        test::application();
        QWidget window;
        QPalette dark = window.palette();
        dark.setColor(QPalette::Window, Qt::black);
        window.setPalette(dark);
        window.setAutoFillBackground(true);
        window.resize(400, 60);
        WVTypeLineField field{Rect(0, 0, 400, 60)};
        field.setParent(&window);
        field.setFont(Font::system(40));
        StyledText line(charactersOf(c.word), kWhite, StyledText::Alignment::Center);
        field.setStyledText(line);
        window.show();
        QApplication::processEvents();
        window.repaint();
        for (const auto& [index, colour] : c.colours) line.setForeground(index, colour);
        if (c.cursor) line.setBackground(*c.cursor, kCursor);
        field.setStyledText(line);
        QApplication::processEvents();
        const QImage picture = heldPicture(window);
        ASSERT_FALSE(picture.isNull());

        // Where each character stands, laid out as the field lays out its line.
        TextAttributes attributes;
        attributes.font = field.font();
        attributes.paragraph = ParagraphStyle{TextAlignment::Center, 0};
        const auto document =
            makeTextDocument(AttributedString(c.word, attributes), 400 - 4, false);
        document->size();  // lays it out
        const QTextLine laidOut = document->firstBlock().layout()->lineAt(0);
        qsizetype glyphs = 0;
        for (const QGlyphRun& run : laidOut.glyphRuns()) glyphs += run.glyphIndexes().size();
        ASSERT_LT(glyphs, qsizetype(line.size())) << "the font draws a ligature in the word";
        const auto edge = [&](size_t i) {
            return 2 + laidOut.cursorToX(int(i)) / kTextLayoutScale;
        };
        for (size_t i = 0; i < line.size(); ++i) {
            SCOPED_TRACE(std::string("character ") + c.word[i]);
            const Ink ink = inkBetween(picture, field, window, edge(i), edge(i + 1));
            const RGBColor expected = line[i].foreground;
            if (expected == kGreen) {
                EXPECT_GT(ink.green, 10);
                EXPECT_EQ(ink.red + ink.white, 0);
            } else if (expected == kRed) {
                EXPECT_GT(ink.red, 10);
                EXPECT_EQ(ink.green + ink.white, 0);
            } else {
                EXPECT_GT(ink.white, 10);
                EXPECT_EQ(ink.green + ink.red, 0);
            }
            if (c.cursor && i == *c.cursor)
                EXPECT_GT(ink.cursor, 10) << "the cursor's box is behind it";
        }
    }
}

}  // namespace
}  // namespace wv
