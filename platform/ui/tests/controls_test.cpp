#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPolygonF>
#include <QStyleOptionMenuItem>
#include <QWheelEvent>
#include <QWidget>
#include <functional>
#include <thread>
#include <tuple>

#include "platform/dispatch/ManualRunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/MenuPictureStyle.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "platform/ui/tests/OpenMenu.h"
#include "platform/ui/tests/PaintedPicture.h"
#include "platform/ui/tests/TestApplication.h"

namespace wv {
namespace {

bool nearRgb(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) < tolerance && std::abs(a.green() - b.green()) < tolerance &&
           std::abs(a.blue() - b.blue()) < tolerance;
}

// A picture whose top half is red and bottom half blue, to see which way up it lands.
ImagePtr topRedBottomBlue() {
    return std::make_shared<Image>(Size{10, 10}, [](QPainter& p, Size s) {
        p.fillRect(QRectF(0, 0, s.width, s.height / 2), Qt::red);
        p.fillRect(QRectF(0, s.height / 2, s.width, s.height / 2), Qt::blue);
    });
}

ImagePtr solid(QColor color) {
    return std::make_shared<Image>(Size{10, 10}, [color](QPainter& p, Size s) {
        p.fillRect(QRectF(0, 0, s.width, s.height), color);
    });
}

class ControlsTest : public ::testing::Test {
  protected:
    void SetUp() override { test::application(); }
    ManualRunLoop loop;
};

TEST_F(ControlsTest, PicturesStayUprightInUpwardAndFlippedViews) {
    for (bool flipped : {false, true}) {
        View root(Rect(0, 0, 40, 40));
        root.setFlipped(flipped);
        auto* view = new ImageView(Rect(0, 0, 40, 40), topRedBottomBlue());
        view->setImageScaling(ImageScaling::AxesIndependently);
        view->setFlipped(flipped);
        root.addSubview(view);
        const QImage image = root.snapshot();
        EXPECT_TRUE(nearRgb(image.pixelColor(20, 5), Qt::red)) << flipped;
        EXPECT_TRUE(nearRgb(image.pixelColor(20, 35), Qt::blue)) << flipped;
    }
}

// A picture of 10 x 10 with nothing but a white 2 x 2 square whose top left corner is at
// (x, 1), y downward.
ImagePtr squareAt(double x) {
    return std::make_shared<Image>(Size{10, 10}, [x](QPainter& p, Size s) {
        p.fillRect(QRectF(x * s.width / 10, s.height / 10, s.width / 5, s.height / 5), Qt::white);
    });
}

TEST_F(ControlsTest, APictureKnowsWhereItHasPixels) {
    struct Case {
        const char* name;
        ImagePtr image;
        Rect bounds;
    };
    const Case cases[] = {
        {"a square", squareAt(3), Rect(3, 1, 2, 2)},
        {"filled", solid(Qt::red), Rect(0, 0, 10, 10)},
        {"nothing drawn", std::make_shared<Image>(Size{10, 10}, [](QPainter&, Size) {}), Rect()},
        {"made from pixels", std::make_shared<Image>(QImage(20, 10, QImage::Format_ARGB32), 2.0),
         Rect(0, 0, 10, 5)},
    };
    for (const Case& c : cases) {
        const Rect bounds = c.image->drawnBounds();
        EXPECT_EQ(bounds.isEmpty(), c.bounds.isEmpty()) << c.name;
        if (!c.bounds.isEmpty()) {
            EXPECT_EQ(bounds, c.bounds) << c.name;
        }
    }
}

TEST_F(ControlsTest, APictureRegisteredLikeAnotherTakesItsOutlineFromTheOriginal) {
    std::vector<Size> asked;
    const ImagePtr original = squareAt(3);
    Image::registerNamedLike("squareLike", original, [&asked, original](QPainter& p, Size s) {
        asked.push_back(s);
        original->draw(p, QRectF(0, 0, s.width, s.height));
    });
    const ImagePtr like = Image::named("squareLike");
    ASSERT_TRUE(like);
    EXPECT_EQ(like->size(), original->size());
    EXPECT_FALSE(like->knowsDrawnBounds());
    EXPECT_EQ(like->drawnBounds(), Rect(3, 1, 2, 2));
    EXPECT_TRUE(like->knowsDrawnBounds());
    EXPECT_TRUE(original->knowsDrawnBounds());
    EXPECT_TRUE(asked.empty()) << "the outline was drawn through the picture made like it";
    like->render(2.0);  // and it still draws its own way
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], original->size());
}

// Where one widget's paint events fall.
class PaintedRegion : public QObject {
  public:
    explicit PaintedRegion(QWidget* widget) { widget->installEventFilter(this); }
    QRegion region;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

TEST_F(ControlsTest, ASwappedPictureIsDrawnAgainOnlyWhereEitherHasPixels) {
    for (bool flipped : {false, true}) {
        View root(Rect(0, 0, 200, 200));
        root.setFlipped(flipped);
        auto* view = new ImageView(Rect(0, 0, 200, 200), squareAt(1));
        view->setImageScaling(ImageScaling::AxesIndependently);
        view->setFlipped(flipped);
        root.addSubview(view);
        root.show();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

        PaintedRegion painted(view);
        view->setImage(squareAt(7));
        QCoreApplication::processEvents();
        // Pictures stand upright in either view: both squares are near the top.
        EXPECT_TRUE(painted.region.contains(QRect(20, 20, 40, 40))) << "the old square";
        EXPECT_TRUE(painted.region.contains(QRect(140, 20, 40, 40))) << "the new square";
        EXPECT_FALSE(painted.region.intersects(QRect(0, 100, 200, 100)))
            << "the lower half, where neither has pixels, flipped " << flipped;

        painted.region = QRegion();
        view->setImage(view->image());
        QCoreApplication::processEvents();
        EXPECT_TRUE(painted.region.isEmpty()) << "the same picture again";
    }
}

// A picture drawn in code, counting how often it is drawn.
ImagePtr countedSquareAt(double x, int& draws) {
    return std::make_shared<Image>(Size{10, 10}, [x, &draws](QPainter& p, Size s) {
        ++draws;
        p.fillRect(QRectF(x * s.width / 10, s.height / 10, s.width / 5, s.height / 5), Qt::white);
    });
}

// A picture that knows its outline is kept to bands along it: a bar leaning across its whole
// canvas covers a fifth of it, and its bounding box is all of it. Nothing it draws may fall
// outside the region, which is what a mask and a repaint are cut to, not even the pixel of
// antialiasing its edge may spread beyond the outline.
TEST_F(ControlsTest, APictureThatKnowsItsOutlineIsKeptToBandsAlongIt) {
    QPainterPath bar;
    bar.addPolygon(QPolygonF({{0, 10}, {10, 0}, {100, 90}, {90, 100}}));
    bar.closeSubpath();
    Image::registerNamed(
        "test-leaning-bar", Size{100, 100},
        [bar](QPainter& p, Size s) {
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(s.width / 100, s.height / 100);
            // An outline that spreads almost a whole pixel beyond the bar at any size.
            QPen edge(Qt::white, 1.8);
            edge.setCosmetic(true);
            p.setPen(edge);
            p.setBrush(Qt::white);
            p.drawPath(bar);
        },
        Rect(0, 0, 100, 100), bar);
    const ImagePtr leaning = Image::named("test-leaning-bar");
    const ImagePtr plain = solid(Qt::white);
    for (const Size size : {Size{100, 100}, Size{250, 130}, Size{61, 177}}) {
        for (bool flipped : {false, true}) {
            const std::string label = std::to_string(int(size.width)) + " x " +
                                      std::to_string(int(size.height)) +
                                      (flipped ? ", flipped" : ", upward");
            // A window that fills its background, so that every pixel of it is painted.
            QWidget window;
            window.setAutoFillBackground(true);
            QPalette palette = window.palette();
            palette.setColor(QPalette::Window, Qt::black);
            window.setPalette(palette);
            window.resize(int(size.width), int(size.height));
            auto* view = new ImageView(Rect(Point{0, 0}, size), leaning);
            View root(Rect(Point{0, 0}, size));
            root.setParent(&window);
            root.addSubview(view);
            view->setFlipped(flipped);
            view->setImageScaling(ImageScaling::AxesIndependently);
            const QRegion region = view->drawnRegion(leaning.get());
            // What the window painted: the white bar over the black background.
            const QImage drawn = test::paintedPicture(*view);
            ASSERT_FALSE(drawn.isNull()) << label;
            const QRgb background = qRgb(0, 0, 0);
            int outside = 0, inside = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) {
                    if (drawn.pixel(x, y) == background) continue;
                    (region.contains(QPoint(x, y)) ? inside : outside) += 1;
                }
            EXPECT_GT(inside, 0) << label << ": the bar is painted";
            EXPECT_EQ(outside, 0) << label << ": painted pixels outside the region";
            double area = 0;
            for (const QRect& r : region) area += double(r.width()) * r.height();
            EXPECT_LT(area, 0.45 * size.width * size.height) << label;
            EXPECT_LT(region.rectCount(), int(size.height) / 4) << label << ": bands, not rows";
            // A picture with no outline is kept to its drawn bounds.
            EXPECT_EQ(view->drawnRegion(plain.get()), QRegion(view->rect())) << label;
        }
    }
}

// A paint inside the picture's bounding box but beside its outline draws nothing: Qt hands one
// to a finger's picture at every frame of a pulse under it, where the finger's mask holds the
// outline of its lit picture, which reaches over the key, and the picture shown does not.
TEST_F(ControlsTest, APaintBesideAPicturesOutlineDoesNotDrawIt) {
    static int draws = 0;
    QPainterPath bar;
    bar.addPolygon(QPolygonF({{0, 10}, {10, 0}, {100, 90}, {90, 100}}));
    bar.closeSubpath();
    Image::registerNamed(
        "test-counted-leaning-bar", Size{100, 100},
        [bar](QPainter& p, Size s) {
            ++draws;
            p.scale(s.width / 100, s.height / 100);
            p.fillPath(bar, Qt::white);
        },
        Rect(0, 0, 100, 100), bar);
    struct Case {
        const char* what;
        QRect paint;  // Qt coordinates: the picture stands upright in either view
        int drawn;
    };
    for (bool flipped : {false, true}) {
        for (const Case& c : {Case{"the empty top right corner", QRect(70, 5, 25, 25), 0},
                              Case{"the empty bottom left corner", QRect(5, 70, 25, 25), 0},
                              Case{"the middle of the bar", QRect(40, 40, 20, 20), 1}}) {
            View root(Rect(0, 0, 100, 100));
            root.setFlipped(flipped);
            auto* view =
                new ImageView(Rect(0, 0, 100, 100), Image::named("test-counted-leaning-bar"));
            view->setImageScaling(ImageScaling::AxesIndependently);
            view->setFlipped(flipped);
            root.addSubview(view);
            root.show();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            draws = 0;
            view->repaint(c.paint);
            EXPECT_EQ(draws, c.drawn) << c.what << (flipped ? ", flipped" : ", upward");
        }
    }
}

TEST_F(ControlsTest, TheFirstPaintDrawsAPictureWithoutFirstLookingForItsPixels) {
    int draws = 0;
    View root(Rect(0, 0, 200, 200));
    root.setFlipped(true);
    auto* view = new ImageView(Rect(0, 0, 200, 200), countedSquareAt(1, draws));
    view->setImageScaling(ImageScaling::AxesIndependently);
    view->setFlipped(true);
    root.addSubview(view);
    const QImage first = root.snapshot();
    EXPECT_TRUE(nearRgb(first.pixelColor(30, 30), Qt::white)) << "the square is drawn";
    EXPECT_EQ(draws, 1) << "drawn once, not once more at its natural size to find its pixels";
    EXPECT_FALSE(view->image()->knowsDrawnBounds());

    // Until its pixels are known a paint beside the square draws it, clipped: nothing but
    // the same pixels.
    root.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    draws = 0;
    view->setNeedsDisplayInRect(Rect(100, 100, 50, 50));
    QCoreApplication::processEvents();
    EXPECT_EQ(draws, 1);

    // A change of picture finds where both have pixels; then a paint beside them passes
    // the picture over.
    int newDraws = 0;
    view->setImage(countedSquareAt(7, newDraws));
    EXPECT_TRUE(view->image()->knowsDrawnBounds());
    QCoreApplication::processEvents();
    const int afterChange = newDraws;
    view->setNeedsDisplayInRect(Rect(100, 100, 50, 50));
    QCoreApplication::processEvents();
    EXPECT_EQ(newDraws, afterChange) << "nothing of the picture lies in that corner";
    EXPECT_TRUE(nearRgb(root.snapshot().pixelColor(150, 30), Qt::white)) << "the new square";
}

// A picture view tells its picture the size it will be drawn at, and the opacity, from the
// moment it has a window, again as it is laid out anew, and no more once it has painted.
TEST_F(ControlsTest, APictureViewSaysItsSizeAheadUntilItsFirstPaint) {
    std::vector<std::pair<Size, double>> asked;
    std::vector<const void*> askers;
    std::vector<double> opacities;
    const ImagePtr original = std::make_shared<Image>(Size{10, 20}, [](QPainter&, Size) {});
    Image::registerNamedLike("preparedProbe", original, [](QPainter&, Size) {},
                             [&](Size s, double scale, double opacity, const void* asker) {
                                 asked.push_back({s, scale});
                                 askers.push_back(asker);
                                 opacities.push_back(opacity);
                             });
    auto* view = new ImageView(Rect(0, 0, 100, 100), Image::named("preparedProbe"));
    view->setImageScaling(ImageScaling::ProportionallyUpOrDown);
    view->setAlphaValue(0.6);
    view->setFrame(Rect(0, 0, 100, 60));
    EXPECT_TRUE(asked.empty()) << "not before it has a window";

    Window window(Rect(0, 0, 300, 200));
    window.contentView()->addSubview(view);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back().first, (Size{30, 60})) << "as scaled into the view";
    EXPECT_EQ(asked.back().second, view->devicePixelRatioF());
    view->setFrame(Rect(0, 0, 100, 80));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back().first, (Size{40, 80}));
    EXPECT_EQ(askers, (std::vector<const void*>{view, view}));
    EXPECT_EQ(opacities, (std::vector<double>{0.6, 0.6})) << "as its paint draws it";

    view->snapshot();
    view->setFrame(Rect(0, 0, 100, 100));
    EXPECT_EQ(asked.size(), 2u) << "painted once, it draws as it goes";
}

// A picture changed before the view's first paint is asked for in place of the one it
// replaces, which is withdrawn (an empty size); once painted, a change asks for nothing.
TEST_F(ControlsTest, APictureViewAsksForItsNewPictureInPlaceOfTheOldBeforeItsFirstPaint) {
    std::vector<std::tuple<std::string, Size, const void*>> asked;
    const ImagePtr original = std::make_shared<Image>(Size{10, 20}, [](QPainter&, Size) {});
    for (const char* name : {"replacedProbe", "replacingProbe", "laterProbe"})
        Image::registerNamedLike(name, original, [](QPainter&, Size) {},
                                 [&asked, name](Size s, double, double, const void* asker) {
                                     asked.emplace_back(name, s, asker);
                                 });
    auto* view = new ImageView(Rect(0, 0, 100, 60), Image::named("replacedProbe"));
    view->setImageScaling(ImageScaling::ProportionallyUpOrDown);
    view->setImage(Image::named("replacingProbe"));
    EXPECT_TRUE(asked.empty()) << "not before it has a window";
    view->setImage(Image::named("replacedProbe"));

    Window window(Rect(0, 0, 300, 200));
    window.contentView()->addSubview(view);
    view->setImage(Image::named("replacingProbe"));
    using Asked = std::vector<std::tuple<std::string, Size, const void*>>;
    EXPECT_EQ(asked, (Asked{{"replacedProbe", Size{30, 60}, view},
                            {"replacedProbe", Size{}, view},
                            {"replacingProbe", Size{30, 60}, view}}));

    view->snapshot();
    view->setImage(Image::named("laterProbe"));
    EXPECT_EQ(asked.size(), 3u) << "painted once, it draws as it goes";
}

// A button does the same for the picture its cell draws, at the rectangle the cell gives it.
TEST_F(ControlsTest, AButtonSaysItsPicturesSizeAheadUntilItsFirstPaint) {
    std::vector<std::pair<Size, const void*>> asked;
    const ImagePtr original = std::make_shared<Image>(Size{10, 20}, [](QPainter&, Size) {});
    Image::registerNamedLike("buttonProbe", original, [](QPainter&, Size) {},
                             [&](Size s, double, double, const void* asker) {
                                 asked.push_back({s, asker});
                             });
    auto* button = new Button(Rect(0, 0, 60, 30));
    button->setImage(Image::named("buttonProbe"));
    EXPECT_TRUE(asked.empty()) << "not before it has a window";

    Window window(Rect(0, 0, 300, 200));
    window.contentView()->addSubview(button);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back().first, button->cell().imageRectForBounds(button->bounds(), *button).size);
    EXPECT_EQ(asked.back().second, button);
    button->setFrame(Rect(0, 0, 80, 40));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back().first, (Size{80, 40}));

    button->snapshot();
    button->setFrame(Rect(0, 0, 90, 40));
    EXPECT_EQ(asked.size(), 2u) << "painted once, it draws as it goes";
}

TEST_F(ControlsTest, MomentaryChangeShowsTheAlternateImageWhilePressed) {
    Button button(Rect(0, 0, 20, 20));
    button.setButtonType(ButtonType::MomentaryChange);
    button.setImage(solid(Qt::gray));
    button.setAlternateImage(solid(Qt::green));
    int actions = 0;
    button.action = [&](Control&) { ++actions; };
    EXPECT_TRUE(nearRgb(button.snapshot().pixelColor(10, 10), Qt::gray));
    button.performClick();
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(button.isHighlighted());
    EXPECT_TRUE(nearRgb(button.snapshot().pixelColor(10, 10), Qt::green));
    loop.advance(0.2);
    EXPECT_FALSE(button.isHighlighted());
    EXPECT_TRUE(nearRgb(button.snapshot().pixelColor(10, 10), Qt::gray));
}

TEST_F(ControlsTest, DisabledButtonDimsItsPictureUnlessToldNotTo) {
    View root(Rect(0, 0, 20, 20));
    root.layer()->setBackgroundColor(Color::black());
    auto* button = new Button(Rect(0, 0, 20, 20));
    root.addSubview(button);
    button->setImage(solid(Qt::white));
    button->setEnabled(false);
    EXPECT_NEAR(qRed(root.snapshot().pixel(10, 10)), 128, 4);
    button->setImageDimsWhenDisabled(false);
    EXPECT_EQ(qRed(root.snapshot().pixel(10, 10)), 255);
}

TEST_F(ControlsTest, ToggleShowsTheAlternateImageWhileOn) {
    Button button(Rect(0, 0, 20, 20));
    button.setButtonType(ButtonType::Toggle);
    button.setImage(solid(Qt::gray));
    button.setAlternateImage(solid(Qt::green));
    button.performClick();
    EXPECT_EQ(button.state(), 1);
    EXPECT_EQ(button.currentImage(), button.alternateImage());
    button.setState(0);
    EXPECT_EQ(button.currentImage(), button.image());
    button.setEnabled(false);
    button.performClick();
    EXPECT_EQ(button.state(), 0) << "a disabled button does not act";
}

TEST_F(ControlsTest, KeyEquivalentPressesTheButtonOnlyForItsKeyAndModifiers) {
    Button tab(Rect(0, 0, 20, 20));
    tab.setKeyEquivalent("\t");
    int actions = 0;
    tab.action = [&](Control&) { ++actions; };
    KeyEvent event;
    event.keyCode = 48;
    event.characters = "\t";
    event.modifierFlags = 0x10000;  // Caps Lock does not matter
    EXPECT_TRUE(tab.performKeyEquivalent(event));
    event.modifierFlags = 0x100008;  // with Command it is another key
    EXPECT_FALSE(tab.performKeyEquivalent(event));
    event.modifierFlags = 0;
    event.characters = "a";
    EXPECT_FALSE(tab.performKeyEquivalent(event));
    EXPECT_EQ(actions, 1);
}

// A cell that paints its whole frame and records the title rectangles it was given.
class GreenCell : public ButtonCell {
  public:
    void drawWithFrame(QPainter& painter, const Rect& frame, Button& button) override {
        painter.fillRect(QRectF(frame.x(), frame.y(), frame.width(), frame.height()), Qt::green);
        drawTitle(painter, button.attributedTitle(), Rect(3, 4, 10, 5), button);
    }
    Rect drawTitle(QPainter&, const AttributedString& title, const Rect& frame, Button&) override {
        titles.push_back(title.string());
        return frame;
    }
    std::vector<std::string> titles;
};

TEST_F(ControlsTest, SwappedCellDrawsTheButton) {
    Button button(Rect(0, 0, 30, 20));
    button.setTitle("Shift");
    auto cell = std::make_unique<GreenCell>();
    GreenCell* raw = cell.get();
    button.setCell(std::move(cell));
    const QImage image = button.snapshot();
    EXPECT_TRUE(nearRgb(image.pixelColor(15, 10), Qt::green));
    ASSERT_FALSE(raw->titles.empty());
    EXPECT_EQ(raw->titles.back(), "Shift");
}

TEST_F(ControlsTest, TextFieldFillsMissingAttributesFromItself) {
    TextField field(Rect(0, 0, 200, 30));
    field.setFont(Font::system(20, FontWeight::Bold));
    field.setTextColor(Color::white());
    field.setIntegerValue(-3);
    EXPECT_EQ(field.stringValue(), "-3");
    EXPECT_EQ(field.integerValue(), -3);
    AttributedString kerned("TYPING", TextAttributes{.kern = 2.0});
    field.setAttributedStringValue(kerned);
    const AttributedString shown = field.attributedStringValue();
    ASSERT_EQ(shown.runs().size(), 1u);
    EXPECT_EQ(shown.runs()[0].attributes.kern, 2.0);
    EXPECT_EQ(shown.runs()[0].attributes.font, Font::system(20, FontWeight::Bold));
    EXPECT_EQ(shown.runs()[0].attributes.foreground, Color::white());

    field.setBackgroundColor(Color::black());
    const QImage image = field.snapshot();
    int bright = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) bright += qRed(image.pixel(x, y)) > 200;
    EXPECT_GT(bright, 30) << "white letters on black";
}

TEST_F(ControlsTest, RunBackgroundIsFilledBehindItsCharactersOnly) {
    TextField field(Rect(0, 0, 200, 40));
    field.setBackgroundColor(Color::black());
    AttributedString text;
    text.append("ab", TextAttributes{.font = Font::system(24), .foreground = Color::white()});
    text.append("cd", TextAttributes{.font = Font::system(24),
                                     .foreground = Color::white(),
                                     .background = Color::rgb255(74, 144, 226)});
    field.setAttributedStringValue(text);
    const QImage image = field.snapshot();
    int blueLeft = 0, blueRight = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (nearRgb(image.pixelColor(x, y), QColor(74, 144, 226), 10))
                (x < 24 ? blueLeft : blueRight)++;
    EXPECT_EQ(blueLeft, 0) << "nothing behind the first run";
    EXPECT_GT(blueRight, 100) << "blue behind the second";
}

// A field shown over a shaded backdrop at a frame that falls between pixels, in a window.
struct FieldOnBackdrop {
    Window window{Rect(0, 0, 320, 120)};
    TextField* field;
    FieldOnBackdrop(bool flipped, bool keeps) {
        auto* root = new View(Rect(0, 0, 320, 120));
        root->addSubview(new ImageView(Rect(0, 0, 320, 120), std::make_shared<Image>(
            Size{320, 120}, [](QPainter& p, Size s) {
                QLinearGradient shade(0, 0, s.width, s.height);
                shade.setColorAt(0, QColor(30, 40, 70));
                shade.setColorAt(1, QColor(120, 60, 50));
                p.fillRect(QRectF(0, 0, s.width, s.height), shade);
            })));
        field = new TextField(Rect(12.4, 17.6, 260.3, 41.7));
        field->setFlipped(flipped);
        field->setKeepsTextPicture(keeps);
        AttributedString text("Accuracy ", TextAttributes{.font = Font::system(23.5, FontWeight::Light),
                                                          .foreground = Color::rgb(0.9, 0.9, 0.95)});
        text.append("97 %", TextAttributes{.font = Font::system(30),
                                           .foreground = Color::rgb(1, 0.6, 0.3, 0.7)});
        field->setAttributedStringValue(text);
        root->addSubview(field);
        window.setContentView(root);
    }
};

// A field that keeps its text as a picture shows the pixels it would draw without it, drawn
// in its paint or ahead on another thread; one changed since it was drawn ahead shows the new.
TEST_F(ControlsTest, AFieldKeepingItsTextAsAPictureShowsWhatItDrawsWithout) {
    for (bool flipped : {false, true}) {
        FieldOnBackdrop direct(flipped, false), kept(flipped, true), ahead(flipped, true),
            changed(flipped, true), changedDirect(flipped, false);
        const QImage expected = test::paintedPicture(*direct.field);
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(test::paintedPicture(*kept.field), expected) << flipped;
        std::function<void()> drawing = ahead.field->textDrawnAhead(expected.devicePixelRatio());
        ASSERT_TRUE(drawing) << flipped;
        std::thread(drawing).join();
        EXPECT_EQ(test::paintedPicture(*ahead.field), expected) << flipped << ": drawn ahead";
        EXPECT_FALSE(ahead.field->textDrawnAhead(expected.devicePixelRatio()))
            << flipped << ": nothing left to draw";

        std::thread(changed.field->textDrawnAhead(expected.devicePixelRatio())).join();
        changed.field->setStringValue("Typos 3");
        changedDirect.field->setStringValue("Typos 3");
        EXPECT_EQ(test::paintedPicture(*changed.field), test::paintedPicture(*changedDirect.field))
            << flipped << ": changed after it was drawn ahead";
    }
}

// Whether a field shows a text whole agrees with its paint: given room below (and, when it does
// not wrap, to the right), a text that is not whole paints past the field's own size.
TEST_F(ControlsTest, AFieldShowsATextWholeWhenItsPaintNeedsNoMoreRoom) {
    struct Case {
        bool wraps;
        const char* text;
        bool whole;
    };
    const char* twoLines = "Finished lines cannot be saved: the file /home/somebody/stats.db";
    const char* manyLines =
        "Finished lines cannot be saved: the statistics file /home/somebody/.local/share/"
        "com.wovanu.typing/statistics.db cannot be written.";
    const char* noBlanks =
        "/home/somebody/a-folder-with-a-long-name/another-folder-with-a-long-name/statistics.db";
    const Case cases[] = {{true, "Lines cannot be saved.", true},
                          {true, twoLines, true},
                          {true, manyLines, false},
                          {true, noBlanks, false},
                          {false, "Lines cannot be saved.", true},
                          {false, twoLines, false}};
    const Size size{240, 32};
    for (const Case& c : cases) {
        TextField field(Rect(Point{}, size));
        field.setFlipped(true);
        field.setFont(Font::system(12));
        field.setWraps(c.wraps);
        EXPECT_EQ(field.showsWhole(c.text), c.whole) << c.text;

        field.setStringValue(c.text);
        field.setFrame(Rect(0, 0, c.wraps ? size.width : size.width * 4, size.height * 4));
        const QImage painted = field.snapshot();
        bool outside = false, inside = false;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x)
                if (qAlpha(painted.pixel(x, y)) != 0)
                    (y >= size.height || x >= size.width - 1 ? outside : inside) = true;
        EXPECT_TRUE(inside) << c.text;
        EXPECT_EQ(outside, !c.whole) << c.text;
    }
}

TEST_F(ControlsTest, PopUpButtonSelectsByTitleAndShowsTheSelection) {
    PopUpButton popup(Rect(0, 0, 100, 24));
    popup.addItemsWithTitles({"QWERTY", "DVORAK", "COLEMAK"});
    EXPECT_EQ(popup.indexOfSelectedItem(), 0);
    popup.selectItemWithTitle("COLEMAK");
    EXPECT_EQ(popup.indexOfSelectedItem(), 2);
    EXPECT_EQ(popup.titleOfSelectedItem(), "COLEMAK");
    EXPECT_EQ(popup.title(), "COLEMAK");
    popup.selectItemWithTitle("AZERTY");
    EXPECT_EQ(popup.indexOfSelectedItem(), -1);
    EXPECT_EQ(popup.selectedItem(), nullptr);
}

TEST_F(ControlsTest, SegmentedControlSelectsTheClickedSegment) {
    View root(Rect(0, 0, 300, 100));
    auto* control = new SegmentedControl(Rect(0, 0, 300, 30));
    root.addSubview(control);
    control->setSegmentCount(3);
    control->setLabel("EN", 0);
    control->setLabel("DE", 1);
    control->setLabel("FR", 2);
    int actions = 0;
    control->action = [&](Control&) { ++actions; };
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(
            type, QPointF(150, 15), control->mapToGlobal(QPointF(150, 15)), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &event);
    }
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(control->clickedSegment(), 1);
    EXPECT_EQ(control->selectedSegment(), 1);
    control->setSelected(true, 2);
    EXPECT_EQ(control->selectedSegment(), 2);
    control->setSelected(true, 9);
    EXPECT_EQ(control->selectedSegment(), 2);
}

// Widths of their own place the segments side by side; one missing width shares equally.
TEST_F(ControlsTest, SegmentedControlWidthsOfTheirOwn) {
    SegmentedControl control(Rect(0, 0, 300, 30));
    control.setSegmentCount(3);
    struct Case {
        std::vector<double> widths;
        std::vector<double> xs;
        double probe;
        int hit;
    };
    const Case cases[] = {
        {{50, 150, 100}, {0, 50, 200}, 60, 1},
        {{50, 150, 100}, {0, 50, 200}, 210, 2},
        {{50, 0, 100}, {0, 100, 200}, 60, 0},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) control.setWidth(c.widths[size_t(i)], i);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(control.segmentRect(i).x(), c.xs[size_t(i)]) << i;
        EXPECT_EQ(control.segmentAt(Point{c.probe, 15}), c.hit);
    }
}

TEST_F(ControlsTest, ScrollViewShowsAndClampsTheVisibleRectangle) {
    ScrollView scroll(Rect(0, 0, 100, 50));
    scroll.setDocumentView(new View(Rect(0, 0, 400, 50)));
    EXPECT_EQ(scroll.documentVisibleRect(), Rect(0, 0, 100, 50));
    scroll.scrollToPoint(Point{120, 0});
    EXPECT_EQ(scroll.documentVisibleRect(), Rect(120, 0, 100, 50));
    scroll.scrollToPoint(Point{1000, 30});
    EXPECT_EQ(scroll.documentVisibleRect(), Rect(300, 0, 100, 50));
    scroll.scrollToPoint(Point{-5, 0});
    EXPECT_EQ(scroll.documentVisibleRect().x(), 0);
    EXPECT_EQ(ScrollView::enclosing(scroll.documentView()), &scroll);
}

// A notch of a wheel scrolls as many lines as the desktop asks for (three unless set), each
// of the scroll view's line height, as desktop lists do; a touchpad's movement in pixels
// scrolls by those pixels.
TEST_F(ControlsTest, AWheelNotchScrollsTheDesktopsLinesAndATouchpadItsPixels) {
    ScrollView scroll(Rect(0, 0, 100, 50));
    auto* document = new View(Rect(0, 0, 100, 1000));
    document->setFlipped(true);
    scroll.setDocumentView(document);
    const double lines = QApplication::wheelScrollLines();
    struct Case {
        QPoint angle, pixels;
        double moved;  // downward, in points
    };
    const Case cases[] = {{{0, -120}, {}, lines * scroll.lineScroll},
                          {{0, 240}, {}, -2 * lines * scroll.lineScroll},
                          {{0, -120}, {0, -7}, 7}};
    for (const Case& c : cases) {
        scroll.scrollToPoint(Point{0, 500});
        const QPointF at(50, 20);
        QWheelEvent wheel(at, scroll.mapToGlobal(at), c.pixels, c.angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&scroll, &wheel);
        EXPECT_EQ(scroll.documentVisibleRect().y(), 500 + c.moved) << c.angle.y();
    }
}

TEST_F(ControlsTest, GradientPutsTheFirstColourAtTheBottomOfAnUpwardView) {
    View view(Rect(0, 0, 20, 100));
    auto gradient = std::make_shared<GradientLayer>();
    gradient->setColors({Color::black(), Color::white()});
    gradient->setStartPoint(Point{0, 0});
    gradient->setEndPoint(Point{0, 1});
    view.setLayer(gradient);
    const QImage image = view.snapshot();
    EXPECT_LT(qRed(image.pixel(10, 98)), 20);
    EXPECT_GT(qRed(image.pixel(10, 1)), 235);
    view.setFrameSize(Size{20, 200});
    EXPECT_EQ(gradient->frame(), Rect(0, 0, 20, 200)) << "the root layer follows the view";
}

}  // namespace
}  // namespace wv

namespace wv {
namespace {

class PopUpMenuTest : public ::testing::Test {
  protected:
    void SetUp() override { test::application(); }
    ManualRunLoop loop;
};

TEST_F(PopUpMenuTest, TheOpenMenuShowsItemImagesAndPickingAnItemSelectsItAndActs) {
    View root(Rect(0, 0, 200, 100));
    auto* popup = new PopUpButton(Rect(10, 10, 120, 24));
    root.addSubview(popup);
    popup->addItemsWithTitles({"EN", "DE", "FR"});
    popup->menu().items()[0]->setImage(solid(Qt::red));
    popup->menu().items()[2]->setImage(solid(Qt::blue));
    popup->selectItemAtIndex(2);
    std::vector<std::string> acted;
    popup->action = [&](Control& sender) {
        acted.push_back(static_cast<PopUpButton&>(sender).titleOfSelectedItem());
    };

    auto seen = test::pickInNextOpenMenu("DE");
    QTest::mousePress(popup, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    ASSERT_TRUE(seen->opened);
    EXPECT_EQ(seen->titles, (std::vector<std::string>{"EN", "DE", "FR"}));
    EXPECT_EQ(seen->hasIcon, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(seen->checked, 2);
    EXPECT_EQ(popup->indexOfSelectedItem(), 1);
    EXPECT_EQ(acted, std::vector<std::string>{"DE"});

    // Closing the menu without a choice keeps the selection and sends nothing.
    auto closed = test::pickInNextOpenMenu("none of them");
    QTest::mousePress(popup, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    EXPECT_TRUE(closed->opened);
    EXPECT_EQ(popup->indexOfSelectedItem(), 1);
    EXPECT_EQ(acted.size(), 1u);
}

// Pixels of `area` that stand out from `background`: marks, pictures and text drawn there.
int drawnPixels(const QImage& picture, const QRect& area, QColor background) {
    int drawn = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            drawn += std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                         std::abs(c.blue() - background.blue()) >
                     90;
        }
    return drawn;
}

// The open menu takes the colours its button was given, and an item with a picture shows the
// mark of the chosen item in the mark's column, as an item without a picture does, with its
// picture after the mark and its title after the picture.
TEST_F(PopUpMenuTest, TheOpenMenuTakesItsButtonsColoursAndMarksTheChosenItemBesideItsPicture) {
    const QColor dark(40, 40, 48);
    for (bool withPictures : {true, false}) {
        SCOPED_TRACE(withPictures ? "pictures" : "titles only");
        View root(Rect(0, 0, 200, 100));
        auto* popup = new PopUpButton(Rect(10, 10, 120, 24));
        root.addSubview(popup);
        popup->addItemsWithTitles({"EN", "DE", "FR"});
        if (withPictures)
            for (const auto& item : popup->menu().items()) item->setImage(solid(Qt::red));
        popup->menuLook = PopUpButton::MenuLook{Color::rgb(40 / 255.0, 40 / 255.0, 48 / 255.0),
                                                Color::white(), Color::rgb(0.3, 0.5, 0.9),
                                                Color::white()};
        popup->selectItemAtIndex(1);
        auto seen = test::pickInNextOpenMenu("none of them");
        QTest::mousePress(popup, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
        ASSERT_TRUE(seen->opened);
        ASSERT_EQ(seen->rows.size(), 3u);
        const QImage& picture = seen->picture;
        const double scale = picture.devicePixelRatio();
        std::vector<int> marks;
        for (size_t i = 0; i < seen->rows.size(); ++i) {
            SCOPED_TRACE(seen->titles[i]);
            const QRect row(seen->rows[i].topLeft() * scale, seen->rows[i].size() * scale);
            EXPECT_TRUE(nearRgb(picture.pixelColor(row.right() - 2, row.center().y()), dark))
                << "the menu's own background";
            // Where the mark's column ends: red of a picture from there on only.
            const int markEnd = row.left() + int(26 * scale);
            marks.push_back(drawnPixels(picture, QRect(row.left(), row.top(), markEnd - row.left(),
                                                       row.height()), dark));
            int red = 0, redBeforeMarkEnd = 0, lastRed = row.left();
            for (int y = row.top(); y <= row.bottom(); ++y)
                for (int x = row.left(); x <= row.right(); ++x)
                    if (nearRgb(picture.pixelColor(x, y), Qt::red)) {
                        ++red;
                        redBeforeMarkEnd += x < markEnd;
                        lastRed = std::max(lastRed, x);
                    }
            EXPECT_EQ(red > 40, withPictures) << "the picture";
            EXPECT_EQ(redBeforeMarkEnd, 0) << "nothing of it in the mark's column";
            EXPECT_GT(drawnPixels(picture, QRect(QPoint(lastRed + 1, row.top()), row.bottomRight()),
                                  dark),
                      20)
                << "the title after it";
        }
        EXPECT_GT(marks[1], marks[0] + 10) << "the chosen item's mark";
        EXPECT_GT(marks[1], marks[2] + 10);
    }
}

// The columns of a checked item with a picture, as a pop-up painted in `direction` shows them:
// where its mark, its picture (red) and its title (green) have pixels. The painter takes the
// direction as a menu's own paint does.
struct ItemColumns {
    QRect mark, picture, title;
};

ItemColumns paintedColumns(Qt::LayoutDirection direction) {
    const QColor background(40, 40, 48);
    QStyleOptionMenuItem item;
    item.rect = QRect(0, 0, 160, 26);
    item.direction = direction;
    item.state = QStyle::State_Enabled;
    item.menuItemType = QStyleOptionMenuItem::Normal;
    item.checkType = QStyleOptionMenuItem::NonExclusive;
    item.checked = true;
    item.maxIconWidth = 16;
    item.font = QApplication::font();
    item.fontMetrics = QFontMetrics(item.font);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        item.palette.setColor(role, background);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        item.palette.setColor(role, QColor(0, 230, 0));
    QPixmap red(16, 16);
    red.fill(Qt::red);
    auto paint = [&](const QIcon& icon, const QString& text) {
        QStyleOptionMenuItem option(item);
        option.icon = icon;
        option.text = text;
        QImage image(item.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(background);
        QPainter painter(&image);
        painter.setLayoutDirection(direction);
        MenuPictureStyle::shared().drawControl(QStyle::CE_MenuItem, &option, &painter);
        return image;
    };
    // The mark alone is what an item without picture or title shows.
    const QImage bare = paint(QIcon(), QString());
    const QImage full = paint(QIcon(red), QStringLiteral("WWW"));
    ItemColumns columns;
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x) {
            const QRect pixel(x, y, 1, 1);
            if (!nearRgb(bare.pixelColor(x, y), background, 30)) columns.mark |= pixel;
            const QColor c = full.pixelColor(x, y);
            if (c.red() - std::max(c.green(), c.blue()) > 120) columns.picture |= pixel;
            // The mark is drawn in the text's colour too: the title is what differs from it.
            if (c.green() - std::max(c.red(), c.blue()) > 80 &&
                !nearRgb(c, bare.pixelColor(x, y), 30))
                columns.title |= pixel;
        }
    return columns;
}

// Right to left the whole row is mirrored: the mark at the right as the platform's style puts
// it, the picture before it and the title before that, none over another.
TEST_F(PopUpMenuTest, AnItemWithAPictureKeepsItsMarkPictureAndTitleApartInEitherDirection) {
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        const bool rtl = direction == Qt::RightToLeft;
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        const ItemColumns c = paintedColumns(direction);
        ASSERT_FALSE(c.mark.isEmpty());
        ASSERT_FALSE(c.picture.isEmpty());
        ASSERT_FALSE(c.title.isEmpty());
        EXPECT_FALSE(c.picture.intersects(c.mark)) << "the picture over the mark";
        EXPECT_FALSE(c.title.intersects(c.mark)) << "the title over the mark";
        EXPECT_FALSE(c.title.intersects(c.picture)) << "the title over the picture";
        if (rtl) {
            EXPECT_LT(c.picture.right(), c.mark.left());
            EXPECT_LT(c.title.right(), c.picture.left());
        } else {
            EXPECT_LT(c.mark.right(), c.picture.left());
            EXPECT_LT(c.picture.right(), c.title.left());
        }
    }
    // Mirrored to the pixel: each column as far from the row's right end as from its left.
    const ItemColumns ltr = paintedColumns(Qt::LeftToRight);
    const ItemColumns rtl = paintedColumns(Qt::RightToLeft);
    EXPECT_EQ(rtl.picture.right(), 159 - ltr.picture.left());
    EXPECT_EQ(rtl.mark.right(), 159 - ltr.mark.left());
}

}  // namespace
}  // namespace wv
