#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QLinearGradient>
#include <QMainWindow>
#include <QPainter>
#include <QRadialGradient>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/foundation/EachTest.h"
#include "platform/ui/Window.h"
#include "screens/controls/WVVisualEffectView.h"
#include "screens/controls/tests/ControlsTestSupport.h"

namespace wv {
namespace {

class VisualEffectViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::application();
        test::registerSolidNamed("bg", Qt::white, Size{32, 32});
    }
};

int bgLayers(WVVisualEffectView& view) {
    int count = 0;
    for (const auto& sublayer : view.layer()->sublayers())
        if (sublayer->contents() == Image::named("bg")) ++count;
    return count;
}

TEST_F(VisualEffectViewTest, MovingBetweenWindowsKeepsOneTextureLayerOverTheDarkFill) {
    Window first(Rect(0, 0, 200, 100)), second(Rect(0, 0, 200, 100));
    auto* view = new WVVisualEffectView(Rect(0, 0, 200, 100));
    view->layer()->setBackgroundColor(Color::black());
    EXPECT_EQ(bgLayers(*view), 0) << "laid on when the view goes into a window";
    first.contentView()->addSubview(view);
    EXPECT_EQ(bgLayers(*view), 1);
    second.contentView()->addSubview(view);
    view->removeFromSuperview();
    first.contentView()->addSubview(view);
    EXPECT_EQ(bgLayers(*view), 1);
    EXPECT_EQ(view->transparentLayer->opacity(), 0.4f);
    EXPECT_EQ(view->transparentLayer->frame(), view->bounds());

    // White at 0.4 over black: 102 of 255, everywhere, and opaque.
    const QImage image = view->snapshot();
    for (QPoint p : {QPoint(1, 1), QPoint(100, 50), QPoint(198, 98)}) {
        const QColor c = image.pixelColor(p);
        EXPECT_NEAR(c.red(), 102, 3);
        EXPECT_EQ(c.alpha(), 255);
    }
    // A new size: the texture layer follows it, and the picture is made anew.
    view->setFrame(Rect(0, 0, 300, 150));
    EXPECT_EQ(view->transparentLayer->frame(), view->bounds());
    EXPECT_NEAR(view->snapshot().pixelColor(290, 140).red(), 102, 3);
}

// Gradients and thin diagonal strokes at fractions of a pixel: what differs first when a part
// is drawn with other offsets or clips than the whole.
void registerTexturedBackdrop(std::function<void()> drawn = {}) {
    Image::registerNamed("bg", Size{256, 256}, [drawn](QPainter& p, Size s) {
        if (drawn) drawn();
        const QRectF r(0, 0, s.width, s.height);
        QLinearGradient base(r.topLeft(), r.bottomRight());
        base.setColorAt(0, QColor(90, 70, 160));
        base.setColorAt(1, QColor(20, 140, 60));
        p.fillRect(r, base);
        QRadialGradient glow(QPointF(r.width() * 0.3, r.height() * 0.25), r.width() * 0.8);
        glow.setColorAt(0, QColor(250, 200, 40, 120));
        glow.setColorAt(1, QColor(250, 200, 40, 0));
        p.fillRect(r, glow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 90), 1.3));
        for (double x = -r.height(); x < r.width(); x += 6.7)
            p.drawLine(QPointF(x, r.height()), QPointF(x + r.height(), 0));
    });
}

// Whether two pixels are more than rounding apart: an antialiased stroke's edge under another
// clip may land a level or two off, a seam or a part from the wrong place far more.
bool apart(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
           std::abs(qBlue(a) - qBlue(b)) > 2 || qAlpha(a) != qAlpha(b);
}

// Draws `region` of the view alone into a picture that already holds `under`.
QImage drawnAgain(WVVisualEffectView& view, const QRegion& region, QColor under) {
    QImage image(view.width(), view.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(under);
    // Qt lays the region's top left corner at the offset given.
    view.render(&image, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
    return image;
}

TEST_F(VisualEffectViewTest, PartsDrawnAgainMatchTheWholeViewToALevelOrTwo) {
    registerTexturedBackdrop();
    struct Case {
        const char* what;
        Color fill;
        QRegion region;
    };
    QRegion scattered;  // several rectangles, as a key press asks for
    for (QRect r : {QRect(3, 5, 41, 29), QRect(70, 30, 57, 45), QRect(150, 101, 90, 70),
                    QRect(17, 180, 200, 17)})
        scattered += r;
    const Color translucent = Color::rgb(0.9, 0.2, 0.1, 0.5);
    const Case cases[] = {
        {"one rectangle", WVVisualEffectView::defaultFill(), QRegion(33, 47, 101, 77)},
        {"several rectangles", WVVisualEffectView::defaultFill(), scattered},
        {"one rectangle, translucent fill", translucent, QRegion(33, 47, 101, 77)},
        {"several rectangles, translucent fill", translucent, scattered},
    };
    for (const Case& c : cases) {
        Window window(Rect(0, 0, 260, 210));
        auto* view = new WVVisualEffectView(Rect(0, 0, 260, 210));
        view->layer()->setBackgroundColor(c.fill);
        window.contentView()->addSubview(view);
        const QImage whole = view->snapshot();
        // Once that paint is over, a part asked for again is rasterised anew in cells under
        // their own clips, not copied from the first paint's picture.
        QCoreApplication::sendPostedEvents(view, QEvent::MetaCall);
        // Drawn over red: a part that lets what lay beneath show through differs from the
        // whole, which was drawn over nothing. Then a part that begins inside the cells kept
        // with the first, further along a row of them.
        const QRegion inner = c.region & c.region.boundingRect().adjusted(45, 9, -3, -2);
        const std::pair<const char*, QRegion> parts[] = {{"", c.region}, {", inner part", inner}};
        for (const auto& [which, region] : parts) {
            const QImage part = drawnAgain(*view, region, Qt::red);
            int differing = 0, outside = 0;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x) {
                    const QRgb a = part.pixel(x, y), b = whole.pixel(x, y);
                    if (!region.contains(QPoint(x, y)))
                        outside += a != QColor(Qt::red).rgba();
                    else
                        differing += apart(a, b);
                }
            EXPECT_EQ(differing, 0) << c.what << which;
            EXPECT_EQ(outside, 0) << c.what << which << ": drawn outside the part asked for";
        }
        EXPECT_EQ(qAlpha(whole.pixel(130, 100)), 255) << c.what;
    }
}

// The backdrop keeps pixels only for parts asked for again after the paint that first showed
// them: the first paint of a window, keyboard and keys asking for the same cells, draws them
// once and keeps none once it is over.
TEST_F(VisualEffectViewTest, KeepsPixelsOnlyForPartsAskedForAgainAfterAPaint) {
    registerTexturedBackdrop();
    Window window(Rect(0, 0, 400, 300));
    auto* view = new WVVisualEffectView(Rect(0, 0, 400, 300));
    window.contentView()->addSubview(view);
    auto draw = [&](const QRect& area) {
        QImage part(area.size(), QImage::Format_RGB32);
        QPainter painter(&part);
        view->drawArea(painter, QRectF(part.rect()), area);
        return part;
    };
    // Only the end of a paint turns parts asked for into parts asked for before; other posted
    // events (the window's own paint) stay out of it.
    auto endPaint = [&] { QCoreApplication::sendPostedEvents(view, QEvent::MetaCall); };
    const QRect key(130, 70, 50, 40);

    const QImage whole = draw(view->rect());  // the first paint
    draw(key);                                // a key in that paint asks for its part
    // 13 x 10 cells of 32 px cover 400 x 300; the key's were drawn with them, not again.
    EXPECT_EQ(view->keptPixels(), 13u * 10u * 32u * 32u);
    endPaint();
    EXPECT_EQ(view->keptPixels(), 0u);

    const QImage again = draw(key);
    // The cells under the key alone: 32 px squares from (128, 64) to (191, 127).
    EXPECT_EQ(view->keptPixels(), 2u * 2u * 32u * 32u);
    int differing = 0;
    for (int y = 0; y < key.height(); ++y)
        for (int x = 0; x < key.width(); ++x)
            differing += apart(again.pixel(x, y), whole.pixel(key.x() + x, key.y() + y));
    EXPECT_EQ(differing, 0);

    // A new size drops what was kept, and parts asked for twice within one paint keep nothing.
    view->setFrame(Rect(0, 0, 380, 300));
    draw(key);
    draw(key);
    endPaint();
    EXPECT_EQ(view->keptPixels(), 0u);
}

// What the process holds resident, as the kernel counts it.
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

// The pixels kept are what the process pays for them: a key asked for again in a window-wide
// backdrop costs its own cells, not a page for every row of the window it spans.
TEST_F(VisualEffectViewTest, PartsKeptCostTheMemoryOfTheirOwnPixels) {
    registerTexturedBackdrop();
    Window window(Rect(0, 0, 1100, 670));
    auto* view = new WVVisualEffectView(Rect(0, 0, 1100, 670));
    window.contentView()->addSubview(view);
    auto draw = [&](const QRect& area) {
        QImage part(area.size(), QImage::Format_RGB32);
        QPainter painter(&part);
        view->drawArea(painter, QRectF(part.rect()), area);
    };
    auto endPaint = [&] { QCoreApplication::sendPostedEvents(view, QEvent::MetaCall); };
    draw(view->rect());  // the first paint
    endPaint();
    ASSERT_EQ(view->keptPixels(), 0u);

    auto pulse = [&](const QRect& key) {
        draw(key);
        endPaint();
        draw(key);
    };
    // One key first, so that the code drawing a part again is paged in before counting.
    pulse(QRect(10, 600, 46, 48));
    const size_t keptBefore = view->keptPixels();

    // Keys of the size the keyboard has, one in each of ten places over the window, each
    // asked for again as a pulse asks for it.
    const size_t before = residentBytes();
    for (int i = 0; i < 10; ++i) pulse(QRect(40 + i * 101, 20 + i * 63, 46, 48));
    const size_t after = residentBytes();
    const size_t grown = after > before ? after - before : 0;
    const size_t kept = (view->keptPixels() - keptBefore) * 4;
    ASSERT_GT(kept, 0u);
    // Room for the allocator's share and what drawing allocates. Kept in a picture of the
    // window's rows, each key here took about 384 KB.
    EXPECT_LT(grown, kept * 3 / 2 + 128 * 1024)
        << "kept " << kept << " bytes of pixels, grew by " << grown;
}

// The first paint of a window takes a picture of the whole backdrop that the pool's threads drew
// while the window was being built, for the size the view has by then, not the one it had when
// it went into the window.
TEST_F(VisualEffectViewTest, TheFirstPictureIsDrawnAheadForTheSizeTheViewIsShownAt) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> drawnElsewhere{0};
    registerTexturedBackdrop([&] { drawnElsewhere += std::this_thread::get_id() != mainThread; });
    Window window(Rect(0, 0, 260, 210));
    auto* view = new WVVisualEffectView(Rect(0, 0, 200, 150));
    window.contentView()->addSubview(view);
    view->setFrame(Rect(0, 0, 260, 210));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (drawnElsewhere == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(drawnElsewhere, 0) << "nothing was drawn ahead";

    const QImage whole = view->snapshot();
    // 9 x 7 cells of 32 px cover 260 x 210, every one drawn ahead.
    EXPECT_EQ(view->keptPixels(), 9u * 7u * 32u * 32u);
    QCoreApplication::sendPostedEvents(view, QEvent::MetaCall);  // the paint is over
    EXPECT_EQ(view->keptPixels(), 0u);
    // Drawn again now, in cells on the main thread: a picture drawn for the first size, or
    // with bands out of place, differs by far more than rounding.
    const QImage again = drawnAgain(*view, QRegion(view->rect()), Qt::red);
    int differing = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            differing += apart(again.pixel(x, y), whole.pixel(x, y));
    EXPECT_EQ(differing, 0);
}

// The window's backing store, as the screen shows it. A paint may hand out another picture of
// the same pixels: asked again after each.
QImage* backingStorePixels(QWidget& window) {
    QBackingStore* store = window.backingStore();
    return store ? dynamic_cast<QImage*>(store->paintDevice()) : nullptr;
}

constexpr QRgb kNeverPainted = 0xffff00ff;

// The device pixels that lie wholly inside `area` (points), at `scale`: those along its edges
// are shared with what lies beside it.
QRect pixelsWithin(const QRectF& area, double scale) {
    return QRect(QPoint(int(std::ceil(area.left() * scale)), int(std::ceil(area.top() * scale))),
                 QPoint(int(std::floor(area.right() * scale)) - 1,
                        int(std::floor(area.bottom() * scale)) - 1));
}

// Where `shown` stands apart from `whole` by more than rounding: how many pixels, within which
// box, in which columns and rows; and how many kept the colour no paint uses.
std::string seamsBetween(const QImage& shown, const QImage& whole) {
    int count = 0, left = 0;
    QRect box;
    std::set<int> columns, rows;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y);
            left += a == kNeverPainted;
            if (!apart(a, whole.pixel(x, y))) continue;
            ++count;
            box |= QRect(x, y, 1, 1);
            columns.insert(x);
            rows.insert(y);
        }
    if (count == 0) return {};
    std::ostringstream out;
    out << count << " pixels differ (" << left << " never painted), within " << box.width()
        << " x " << box.height() << " at " << box.x() << "," << box.y() << "; columns";
    int listed = 0;
    for (int x : columns)
        if (listed++ < 10) out << " " << x;
    out << "; rows";
    listed = 0;
    for (int y : rows)
        if (listed++ < 10) out << " " << y;
    return out.str();
}

// Run by the test below in a process of its own, at the scale QT_SCALE_FACTOR gives every
// screen. The window paints the backdrop whole; then parts of it are painted again, parts whose
// edges fall where a pulsing key's glow, a hand or the line of text ends (anywhere, and inside
// a device pixel), with the pixels within each first set to a colour no paint uses, as if
// something else had been drawn there. Each time, the window must hold what the whole paint
// drew: a cell of the backdrop drawn again a pixel aside, or one that leaves a pixel out, shows
// as a line along the edges of its 32 points; and so must a whole paint again afterwards.
TEST_F(VisualEffectViewTest, DISABLED_PartsPaintedAgainAtAScaleLeaveWhatTheWholePaintDrew) {
    const char* wanted = std::getenv("QT_SCALE_FACTOR");
    ASSERT_TRUE(wanted);
    registerTexturedBackdrop();
    const Rect frame(0, 0, 701, 263);
    Window window(frame);
    auto* view = new WVVisualEffectView(frame);
    window.contentView()->addSubview(view);
    window.makeKeyAndOrderFront();
    QWidget* top = window.widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top->windowHandle()));  // and painted
    QCoreApplication::processEvents();  // the paint is over: its cells count as asked before
    ASSERT_EQ(view->keptPixels(), 0u) << "the window shows the first paint's picture";
    // Qt keeps a scale of 1.4 as 1.39999...: the pixels lie where that puts them.
    ASSERT_NEAR(top->devicePixelRatioF(), std::atof(wanted), 1e-4);
    const double scale = top->devicePixelRatioF();
    const QPoint at = view->mapTo(top, QPoint(0, 0));
    const QRect under = pixelsWithin(QRectF(at, QSizeF(view->size())), scale);
    QImage* pixels = backingStorePixels(*top);
    ASSERT_TRUE(pixels) << "the window has a backing store to read";
    const QImage whole = pixels->copy(under);

    auto paintAgain = [&](const QRegion& part) {
        pixels = backingStorePixels(*top);
        for (const QRect& r : part) {
            const QRect within = pixelsWithin(QRectF(r.translated(at)), scale) & pixels->rect();
            for (int y = within.top(); y <= within.bottom(); ++y) {
                auto* line =
                    reinterpret_cast<QRgb*>(const_cast<uchar*>(pixels->constScanLine(y)));
                std::fill(line + within.left(), line + within.right() + 1, kNeverPainted);
            }
        }
        view->repaint(part);
        QCoreApplication::processEvents();
        pixels = backingStorePixels(*top);
        return pixels->copy(under);
    };
    QRegion hands;  // two outlines' boxes, apart
    hands += QRect(37, 61, 203, 171);
    hands += QRect(389, 58, 211, 177);
    QRegion keys;  // a press: the key let go and the next key's glow
    keys += QRect(131, 150, 47, 49);
    keys += QRect(293, 97, 53, 55);
    const std::pair<const char*, QRegion> parts[] = {
        {"a key's glow", QRegion(213, 101, 53, 55)},
        {"the same glow again", QRegion(213, 101, 53, 55)},
        {"a glow a little larger", QRegion(211, 99, 57, 59)},
        {"the line of text", QRegion(5, 9, 687, 33)},
        {"the hands", hands},
        {"a press", keys},
        {"a sliver", QRegion(150, 40, 3, 190)},
    };
    for (const auto& [what, part] : parts)
        EXPECT_EQ(seamsBetween(paintAgain(part), whole), "") << what << " at scale " << wanted;
    // Scattered parts of every size, a few at a time, as a run of presses leaves them.
    std::mt19937 random(54);
    const auto between = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
    };
    for (int press = 0; press < 24; ++press) {
        QRegion part;
        for (int i = between(1, 4); i > 0; --i)
            part += QRect(between(0, 690), between(0, 250), between(1, 120), between(1, 90)) &
                    view->rect();
        EXPECT_EQ(seamsBetween(paintAgain(part), whole), "")
            << "scattered part " << press << " at scale " << wanted;
    }
    EXPECT_EQ(seamsBetween(paintAgain(QRegion(view->rect())), whole), "")
        << "the whole view again at scale " << wanted;
}

// Scales at which a cell of the backdrop, or a part's edge, falls inside a device pixel; and
// the whole scales around them.
class VisualEffectViewAtScale : public ::testing::TestWithParam<const char*> {};

TEST_P(VisualEffectViewAtScale, PartsPaintedAgainLeaveWhatTheWholePaintDrew) {
    const auto run = test::runThisProgramAgain(
        "VisualEffectViewTest.DISABLED_PartsPaintedAgainAtAScaleLeaveWhatTheWholePaintDrew",
        std::string("QT_SCALE_FACTOR=") + GetParam());
    EXPECT_EQ(run.status, 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Scales, VisualEffectViewAtScale,
                         ::testing::Values("1", "1.25", "1.4", "1.5", "1.75", "1.8", "1.9", "2"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
}  // namespace wv
