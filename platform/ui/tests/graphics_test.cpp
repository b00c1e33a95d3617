/*
 * Tests Graphics::paintKept. It paints into an image in place, in logical coordinates at the
 * image's device pixel ratio. Sixty-four images painted this way must together grow the heap by
 * little more than their pixels, as measured by glibc's mallinfo2.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <QImage>
#include <QPainter>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/tests/TestApplication.h"

namespace wv {
namespace {

TEST(Graphics, AKeptPictureIsPaintedInPlaceAtItsPixelRatio) {
    test::application();
    QImage picture(20, 20, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    // At ratio 2 the 5×5 logical square covers device pixels 0 to 9, so pixel (10, 10) stays
    // transparent.
    Graphics::paintKept(picture, [](QPainter& p) { p.fillRect(QRectF(0, 0, 5, 5), Qt::red); });
    EXPECT_EQ(picture.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(picture.pixel(9, 9), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(picture.pixel(10, 10)), 0);
    EXPECT_EQ(picture.devicePixelRatio(), 2);
}

size_t heapInUse() {
    // Heap in use: bytes in allocated ordinary chunks plus mmapped blocks.
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A face for every key lives as long as the keyboard: each must cost its pixels and little
// more, not the engine of the painter that drew it as well.
TEST(Graphics, KeptPicturesHoldLittleBeyondTheirPixels) {
    test::application();
    const auto paint = [](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::blue);
        p.drawRoundedRect(QRectF(2, 2, 28, 28), 5, 5);
    };
    QImage warm(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A first painting outside the measure keeps one-time allocations out of it.
    Graphics::paintKept(warm, paint);
    constexpr int kPictures = 64;
    std::vector<QImage> kept;
    // Reserving first keeps the vector's growth out of the measure.
    kept.reserve(kPictures);
    const size_t before = heapInUse();
    for (int i = 0; i < kPictures; ++i) {
        kept.emplace_back(32, 32, QImage::Format_ARGB32_Premultiplied);
        kept.back().fill(Qt::transparent);
        Graphics::paintKept(kept.back(), paint);
    }
    const size_t grown = heapInUse() - before;
    // Each picture may cost its 32×32×4 = 4096 bytes of pixels plus 1024: 327,680 bytes for 64.
    EXPECT_LE(grown, size_t(kPictures) * (32 * 32 * 4 + 1024));
    EXPECT_EQ(qAlpha(kept.back().pixel(16, 16)), 255);
}

}  // namespace
}  // namespace wv
