#pragma once

#include <QRect>
#include <QRegion>
#include <QTransform>
#include <algorithm>
#include <vector>

namespace wv {

// Qt's raster engine blends or copies under a clip of several rectangles span by span, and
// hands an operation of about a hundred spans (rows of the clip's rectangles) or more to its
// thread pool and waits for it; on a busy machine that wait costs a key press more than the
// work. Drawing such a region in plain rectangles of few rows keeps every piece on the caller.
inline constexpr int kThreadedSpans = 96;

// The rectangles of `region`, each cut into bands of at most `rows` rows.
inline std::vector<QRect> bandsOf(const QRegion& region, int rows) {
    std::vector<QRect> bands;
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); y += rows)
            bands.emplace_back(r.left(), y, r.width(), std::min(rows, r.bottom() + 1 - y));
    return bands;
}

// The band grown to the whole points that cover every device pixel it touches. At a
// fractional scale a band's edge can fall inside a pixel that Qt counts in the paint (it rounds
// the paint's region to pixel edges) while a picture drawn over the band alone leaves that
// pixel out, and so does the one drawn over the band beside it: it keeps what it held before (a
// new window's black, an edge drawn there earlier), a dark line. The paint's own region still
// bounds what is drawn. A band on whole pixels (every band at a whole scale) stays as it is,
// and so do its pixels.
inline QRect onWholePixels(const QRect& band, const QTransform& toDevice) {
    const QRectF pixels = toDevice.mapRect(QRectF(band));
    const QRectF whole(pixels.toAlignedRect());
    if (whole == pixels) return band;
    return toDevice.inverted().mapRect(whole).toAlignedRect().united(band);
}

}  // namespace wv
