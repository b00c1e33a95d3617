#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/NamedImageCache.h"
#include "app/tests/AppTestSupport.h"
#include "platform/ui/Image.h"

namespace wv {
namespace {

void probe(QPainter& p, Size s) {
    p.fillRect(QRectF(0, 0, s.width / 2, s.height), QColor(200, 40, 40));
    p.setBrush(QColor(40, 200, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(s.width / 2, 0, s.width / 2, s.height));
}

int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                std::abs(qAlpha(p) - qAlpha(q)) > 2)
                ++count;
        }
    return count;
}

// The sizes a registered picture was drawn at, and whether on the main thread; shared with
// the drawing, which a thread of the pool may still be doing when a test is over.
struct Draws {
    std::mutex mutex;
    std::vector<std::pair<Size, bool>> list;
    long at(Size size) {
        std::lock_guard lock(mutex);
        return std::count_if(list.begin(), list.end(), [&](auto& d) { return d.first == size; });
    }
    bool anyOnMainThread() {
        std::lock_guard lock(mutex);
        return std::any_of(list.begin(), list.end(), [](auto& d) { return d.second; });
    }
    // Waits up to ten seconds for `drawn` to hold.
    template <typename Condition>
    void waitFor(Condition drawn) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!drawn() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Registers `name` drawing the probe and noting each drawing in the returned record.
std::shared_ptr<Draws> registerRecorded(const std::string& name) {
    auto draws = std::make_shared<Draws>();
    const std::thread::id mainThread = std::this_thread::get_id();
    Image::registerNamed(name, Size{40, 20}, [draws, mainThread](QPainter& p, Size s) {
        {
            std::lock_guard lock(draws->mutex);
            draws->list.push_back({s, std::this_thread::get_id() == mainThread});
        }
        probe(p, s);
    });
    return draws;
}

TEST(NamedImageCache, DrawsOncePerSizeAndScaleAndLooksTheSame) {
    test::application();
    int draws = 0;
    Image::registerNamed("cacheProbe", Size{40, 20}, [&draws](QPainter& p, Size s) {
        ++draws;
        probe(p, s);
    });
    const Image reference(Size{40, 20}, probe);
    cacheNamedImages();
    ImagePtr cached = Image::named("cacheProbe");

    const QImage first = cached->render(1.0);
    const QImage second = cached->render(1.0);
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(differingPixels(first, reference.render(1.0)), 0);
    EXPECT_EQ(first, second);

    const QImage large = cached->render(2.0, Size{60, 30});
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(differingPixels(large, reference.render(2.0, Size{60, 30})), 0);

    // Turned pictures are drawn as they are, every time.
    QImage turned(80, 80, QImage::Format_ARGB32_Premultiplied);
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.translate(40, 40);
    painter.rotate(30);
    cached->draw(painter, QRectF(-20, -10, 40, 20));
    EXPECT_EQ(draws, 3);

    cacheNamedImages();  // a second call wraps nothing again
    EXPECT_EQ(Image::named("cacheProbe"), cached);
}

TEST(NamedImageCache, PicturesWithEmptyMarginsAndEmptyPicturesLookTheSame) {
    test::application();
    const auto margins = [](QPainter& p, Size s) {
        p.fillRect(QRectF(s.width * 0.3, s.height * 0.25, s.width * 0.2, s.height * 0.5),
                   QColor(30, 90, 200));
        p.fillRect(QRectF(s.width * 0.6, s.height * 0.6, 2, 2), QColor(250, 250, 20));
    };
    Image::registerNamed("cacheMargins", Size{40, 20}, margins);
    Image::registerNamed("cacheEmpty", Size{40, 20}, [](QPainter&, Size) {});
    cacheNamedImages();
    const Image reference(Size{40, 20}, margins), empty(Size{40, 20}, [](QPainter&, Size) {});
    for (double scale : {1.0, 2.0}) {
        EXPECT_EQ(
            differingPixels(Image::named("cacheMargins")->render(scale), reference.render(scale)),
            0)
            << scale;
        EXPECT_EQ(differingPixels(Image::named("cacheEmpty")->render(scale), empty.render(scale)),
                  0)
            << scale;
    }
}

// Kept pixels are made at the size a picture lands on the device, rounded up, and drawn without
// a clip to the picture's rectangle where they lie inside it: drawn at a place and size that
// fall between device pixels, a picture that fills its rectangle leaves no ink past its edge,
// and one that lies inside it is drawn whole.
TEST(NamedImageCache, AKeptPictureDrawsNothingOutsideItsRectangle) {
    test::application();
    Image::registerNamed("cacheFills", Size{40, 20}, [](QPainter& p, Size s) {
        p.fillRect(QRectF(-4, -4, s.width + 8, s.height + 8), QColor(30, 90, 200));
    });
    Image::registerNamed("cacheInside", Size{40, 20}, [](QPainter& p, Size s) {
        p.fillRect(QRectF(4, 4, s.width - 8, s.height - 8), QColor(30, 90, 200));
    });
    cacheNamedImages();
    for (const QRectF& target : {QRectF(10.5, 10.25, 40.3, 20.6), QRectF(10.4, 10.7, 40.6, 20.2),
                                 QRectF(10, 10, 40, 20)}) {
        for (const char* name : {"cacheFills", "cacheInside"}) {
            QImage image(80, 50, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter p(&image);
                Image::named(name)->draw(p, target);
            }
            const QRectF inked = std::string(name) == "cacheFills" ? target
                                                                   : target.adjusted(4, 4, -4, -4);
            int outside = 0, missing = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRectF pixel(x, y, 1, 1);
                    const int alpha = qAlpha(image.pixel(x, y));
                    if (!pixel.intersects(target) && alpha != 0) ++outside;
                    if (inked.contains(pixel.adjusted(-1, -1, 1, 1)) && alpha != 255) ++missing;
                }
            EXPECT_EQ(outside, 0) << name << " at " << target.x() << ", " << target.y();
            EXPECT_EQ(missing, 0) << name << " at " << target.x() << ", " << target.y();
        }
    }
}

// Prepared for the size a view will show it at, a picture is drawn once, on another thread,
// and the paint takes that drawing; a size asked for before the view's last is dropped.
TEST(NamedImageCache, APicturePreparedAheadIsDrawnOnceElsewhereAndLooksTheSame) {
    test::application();
    const auto draws = registerRecorded("cacheAhead");
    const Image reference(Size{40, 20}, probe);
    cacheNamedImages();
    ImagePtr cached = Image::named("cacheAhead");

    const int view = 0;
    cached->prepare(Size{60, 30}, 1.0, &view);
    cached->prepare(Size{80, 40}, 1.0, &view);
    draws->waitFor([&] { return draws->at(Size{80, 40}) > 0; });
    const QImage shown = cached->render(1.0, Size{80, 40});
    ASSERT_EQ(draws->at(Size{80, 40}), 1) << "drawn once, and not again by the paint";
    EXPECT_FALSE(draws->anyOnMainThread());
    EXPECT_EQ(differingPixels(shown, reference.render(1.0, Size{80, 40})), 0);
    cached->render(1.0, Size{80, 40});
    EXPECT_EQ(draws->at(Size{80, 40}), 1) << "kept as drawn";
}

// Keys of several sizes share one picture: each size asked for by a view of its own is drawn
// ahead, and the paint draws none of them again.
TEST(NamedImageCache, SizesAskedByDifferentViewsAreAllDrawnAhead) {
    test::application();
    const auto draws = registerRecorded("cacheShared");
    cacheNamedImages();
    ImagePtr cached = Image::named("cacheShared");
    const int keys[4] = {};
    const Size sizes[3] = {{40, 20}, {90, 20}, {40, 44}};
    for (int i = 0; i < 3; ++i) cached->prepare(sizes[i], 1.0, &keys[i]);
    cached->prepare(sizes[0], 1.0, &keys[3]);  // a second view of the first size

    draws->waitFor([&] {
        return std::all_of(std::begin(sizes), std::end(sizes), [&](Size s) { return draws->at(s) > 0; });
    });
    for (Size s : sizes) cached->render(1.0, s);
    for (Size s : sizes) EXPECT_EQ(draws->at(s), 1) << s.width << "x" << s.height;
    EXPECT_FALSE(draws->anyOnMainThread());
}

TEST(NamedImageCache, FindingTheDrawnBoundsKeepsNoPictureAtTheNaturalSize) {
    test::application();
    int draws = 0;
    const auto margins = [&draws](QPainter& p, Size s) {
        ++draws;
        p.fillRect(QRectF(s.width * 0.25, s.height * 0.5, s.width * 0.5, s.height * 0.25),
                   QColor(30, 90, 200));
    };
    Image::registerNamed("cacheOutline", Size{40, 20}, margins);
    cacheNamedImages();
    ImagePtr cached = Image::named("cacheOutline");
    EXPECT_EQ(cached->drawnBounds(), Rect(10, 10, 20, 5));
    EXPECT_EQ(draws, 1);
    // Had the bounds been found through the pixels kept per size, this would cost no drawing.
    cached->render(1.0);
    EXPECT_EQ(draws, 2);
    cached->render(1.0);
    EXPECT_EQ(draws, 2) << "the size shown is still kept";
}

// A picture that says where its pixels lie (a finger over its whole hand's place) is drawn
// into that part alone, and shows as the whole picture drawn would, pixel for pixel; one that
// draws beyond what it said is drawn whole.
TEST(NamedImageCache, APictureThatKnowsWhereItsPixelsLieIsDrawnIntoThatPartAlone) {
    test::application();
    // Antialiased edges at fractions of a pixel, a thick pen and a gradient: whatever depends
    // on where the picture's pixels start.
    const auto finger = [](double grow) {
        return [grow](QPainter& p, Size s) {
            const QRectF body(s.width * 0.31, s.height * 0.27, s.width * 0.17 * grow,
                              s.height * 0.43 * grow);
            QLinearGradient shade(body.topLeft(), body.bottomRight());
            shade.setColorAt(0, QColor(230, 180, 150));
            shade.setColorAt(1, QColor(120, 60, 40, 180));
            p.setBrush(shade);
            p.setPen(QPen(QColor(90, 50, 30), 1.7));
            p.drawRoundedRect(body, s.width * 0.05, s.width * 0.05);
        };
    };
    const Size natural{100, 60};
    const Rect said(29, 14, 21, 30);  // whole pixels around the body at the natural size
    struct Devices {
        std::mutex mutex;
        std::vector<QSize> sizes;
    };
    const auto recorded = [](std::shared_ptr<Devices> devices, auto draw) {
        return [devices, draw](QPainter& p, Size s) {
            {
                std::lock_guard lock(devices->mutex);
                devices->sizes.push_back(QSize(p.device()->width(), p.device()->height()));
            }
            draw(p, s);
        };
    };
    const auto honest = std::make_shared<Devices>(), boastful = std::make_shared<Devices>();
    Image::registerNamed("cachePartWhole", natural, finger(1));
    Image::registerNamed("cachePart", natural, recorded(honest, finger(1)), said);
    Image::registerNamed("cachePartBeyond", natural, recorded(boastful, finger(1.6)), said);
    Image::registerNamed("cachePartBeyondWhole", natural, finger(1.6));
    cacheNamedImages();

    const auto exactlyDiffering = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return -1;
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
        return count;
    };
    const struct {
        Size size;
        double scale;
    } shown[] = {{{100, 60}, 1.0}, {{100, 60}, 2.0}, {{73.3, 41.7}, 1.0}, {{140, 95}, 1.5}};
    for (const auto& at : shown) {
        const std::string where = std::to_string(at.size.width) + "x" +
                                  std::to_string(at.size.height) + "@" + std::to_string(at.scale);
        const QImage whole = Image::named("cachePartWhole")->render(at.scale, at.size);
        const QImage part = Image::named("cachePart")->render(at.scale, at.size);
        EXPECT_EQ(exactlyDiffering(part, whole), 0) << where;
        {
            std::lock_guard lock(honest->mutex);
            ASSERT_FALSE(honest->sizes.empty()) << where;
            EXPECT_LT(honest->sizes.back().width(), whole.width() / 2) << where;
            EXPECT_LT(honest->sizes.back().height(), whole.height()) << where;
        }
        const QImage beyond = Image::named("cachePartBeyond")->render(at.scale, at.size);
        EXPECT_EQ(exactlyDiffering(
                      beyond, Image::named("cachePartBeyondWhole")->render(at.scale, at.size)),
                  0)
            << where;
        std::lock_guard lock(boastful->mutex);
        ASSERT_FALSE(boastful->sizes.empty()) << where;
        EXPECT_EQ(boastful->sizes.back(), whole.size()) << where << ": drawn whole at last";
    }
}

// The keys' faces drawn ahead draw their pictures on their own thread while the main thread
// paints others of the same picture: more sizes than are kept, from two threads at once, each
// shows as it should.
TEST(NamedImageCache, APictureDrawnFromTwoThreadsAtOnceShowsRightAtEverySize) {
    test::application();
    Image::registerNamed("cacheTwoThreads", Size{40, 20}, probe);
    cacheNamedImages();
    const ImagePtr cached = Image::named("cacheTwoThreads");
    const Image reference(Size{40, 20}, probe);
    std::vector<Size> sizes;
    std::vector<QImage> expected;
    for (int i = 0; i < 9; ++i) {
        sizes.push_back(Size{30.0 + 7 * i, 14.0 + 3 * i});
        expected.push_back(reference.render(1.0, sizes.back()));
    }
    std::atomic<int> wrong{0};
    const auto drawAll = [&](int offset) {
        for (int round = 0; round < 40; ++round)
            for (size_t i = 0; i < sizes.size(); ++i) {
                const size_t at = (i + size_t(offset)) % sizes.size();
                if (differingPixels(cached->render(1.0, sizes[at]), expected[at]) != 0) ++wrong;
            }
    };
    std::thread other(drawAll, 4);
    drawAll(0);
    other.join();
    EXPECT_EQ(wrong, 0);
}

// The largest difference of one colour between two pictures of one size.
int mostApart(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

// The hands are drawn at one opacity over the keys, a finger at a time at every key press, and
// the whole window at other times: every draw at one opacity must land on the same pixels,
// the first as the later ones, whatever opacity came before; and no more than a level of a
// colour apart from what Qt draws laying the whole picture down at that opacity.
TEST(NamedImageCache, APictureDrawnAgainAndAgainAtAnOpacityLooksAsAtItsFirstDraw) {
    test::application();
    int draws = 0;
    const auto soft = [](QPainter& p, Size s) {
        probe(p, s);
        p.fillRect(QRectF(s.width * 0.2, s.height * 0.2, s.width * 0.3, s.height * 0.6),
                   QColor(250, 230, 40, 120));
    };
    Image::registerNamed("cacheFaded", Size{40, 20}, [&draws, soft](QPainter& p, Size s) {
        ++draws;
        soft(p, s);
    });
    cacheNamedImages();
    const ImagePtr cached = Image::named("cacheFaded");
    const Image whole(Image(Size{40, 20}, soft).render(1.0), 1.0);
    // Over a background of many shades, as the keys under a hand are.
    const auto shown = [](const Image& image, double opacity) {
        QImage window(60, 40, QImage::Format_RGB32);
        for (int y = 0; y < window.height(); ++y)
            for (int x = 0; x < window.width(); ++x)
                window.setPixel(x, y, qRgb(x * 4, y * 6, 255 - x * 4));
        QPainter p(&window);
        p.setOpacity(opacity);
        image.draw(p, QRectF(10, 10, 40, 20));
        return window;
    };
    for (double opacity : {0.6, 0.35, 0.6, 1.0, 0.35}) {
        const QImage first = shown(*cached, opacity);
        EXPECT_LE(mostApart(first, shown(whole, opacity)), opacity < 1 ? 1 : 0) << opacity;
        for (int again = 2; again <= 4; ++again)
            EXPECT_EQ(mostApart(shown(*cached, opacity), first), 0)
                << opacity << ", draw " << again;
    }
    // Drawn again only when the opacity it was kept at changes, not at every draw.
    EXPECT_LE(draws, 5);
}

// The hands are asked for ahead at the opacity they are shown at: the thread drawing them
// fades them too, and the first paint only copies them, as faded as a picture the paint
// fades itself. Asked for at another opacity than it is drawn at, the paint makes it right.
TEST(NamedImageCache, APicturePreparedAtAnOpacityIsFadedAheadAndLooksAsOneFadedByThePaint) {
    test::application();
    struct Case {
        const char* name;
        double prepared, drawn;
        bool fadedByThePaint, drawnAgainByThePaint;
    };
    const Case cases[] = {
        {"cacheFadedAtHandsOpacity", 0.6, 0.6, false, false},
        {"cacheFadedAtAFaintOne", 0.35, 0.35, false, false},
        {"cacheOpaqueDrawnFaded", 1.0, 0.6, true, false},
        {"cacheFadedDrawnAtAnother", 0.6, 0.35, true, true},
        {"cacheFadedDrawnOpaque", 0.6, 1.0, false, true},
    };
    const auto shown = [](const Image& image, double opacity) {
        QImage window(100, 60, QImage::Format_RGB32);
        for (int y = 0; y < window.height(); ++y)
            for (int x = 0; x < window.width(); ++x)
                window.setPixel(x, y, qRgb(x * 2, y * 4, 255 - x * 2));
        QPainter p(&window);
        p.setOpacity(opacity);
        image.draw(p, QRectF(10, 10, 80, 40));
        return window;
    };
    for (const Case& c : cases) {
        const auto draws = registerRecorded(c.name);
        const std::string unprepared = std::string(c.name) + "Unprepared";
        Image::registerNamed(unprepared, Size{40, 20}, probe);
        cacheNamedImages();
        const ImagePtr cached = Image::named(c.name);
        const int view = 0;
        cached->prepare(Size{80, 40}, 1.0, &view, c.prepared);
        draws->waitFor([&] { return draws->at(Size{80, 40}) > 0; });

        const int fadedBefore = picturesFadedOnThisThread();
        const QImage first = shown(*cached, c.drawn);
        EXPECT_EQ(picturesFadedOnThisThread() - fadedBefore, c.fadedByThePaint ? 1 : 0) << c.name;
        EXPECT_EQ(draws->anyOnMainThread(), c.drawnAgainByThePaint) << c.name;
        EXPECT_EQ(mostApart(first, shown(*Image::named(unprepared), c.drawn)), 0) << c.name;
        EXPECT_EQ(mostApart(shown(*cached, c.drawn), first), 0) << c.name << ", drawn again";
    }
}

TEST(NamedImageCache, TheBackdropTextureKeepsNoSecondWindowSizedPicture) {
    test::application();
    const ImagePtr texture = Image::named("bg");
    auto draws = std::make_shared<int>(0);
    Image::registerNamed("bg", Size{1100, 620}, [draws](QPainter& p, Size s) {
        ++*draws;
        probe(p, s);
    });
    cacheNamedImages();
    Image::named("bg")->render(1.0);
    Image::named("bg")->render(1.0);
    EXPECT_EQ(*draws, 2);
    // The tests after this one in the same run draw the backdrop's own texture.
    if (texture)
        Image::registerNamed("bg", texture->size(), [texture](QPainter& p, Size s) {
            texture->draw(p, QRectF(0, 0, s.width, s.height));
        });
}

// Where it lies on whole pixels the backdrop's weave is laid as tiles: it must look as its
// lines drawn one by one do, wherever the picture starts. Drawn upside down the picture is
// off that path, and turned back it is the picture as drawn line by line.
TEST(Backdrop, TheWeaveLaidAsTilesLooksAsItsLinesDrawnOneByOne) {
    test::application();
    const ImagePtr bg = Image::named("bg");
    ASSERT_TRUE(bg);
    const QSize size(331, 217);  // no whole number of tiles
    auto drawn = [&](QPoint at, bool upsideDown) {
        QImage image(size + QSize(at.x(), at.y()), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        if (upsideDown) {
            p.translate(0, image.height());
            p.scale(1, -1);
        }
        p.translate(at);
        bg->draw(p, QRectF(0, 0, size.width(), size.height()));
        p.end();
        return upsideDown ? image.mirrored(false, true) : image;
    };
    for (QPoint at : {QPoint(0, 0), QPoint(7, 3)}) {
        const QImage tiled = drawn(at, false), lined = drawn(at, true);
        int worst = 0;
        for (int y = 0; y < tiled.height(); ++y)
            for (int x = 0; x < tiled.width(); ++x) {
                const QRgb a = tiled.pixel(x, y), b = lined.pixel(x, y);
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                worst = std::max(worst, d);
            }
        EXPECT_LE(worst, 2) << "at " << at.x() << "," << at.y();
    }
}

}  // namespace
}  // namespace wv
