/*
 * Draws the chart frame's scale: two dashed grey guide lines, one at the frame's height minus 30
 * and one half that height plus 15, both ending lineOffsetX short of the right edge. The speed
 * captions, midSpeedTitleValue and maxSpeedTitleValue, sit in the strip to the right. Each caption
 * rect is 13 high and starts 6.5 before its line's y, for the middle line nint(upper * 0.5) + 8.5
 * against + 15, which centres the text on the line. Geometry is recomputed from the frame on every
 * draw, so resizing needs no extra state.
 */
#include "screens/statistics/WVStatisticsView.h"

#include <QPainter>
#include <cmath>
#include <string>

#include "platform/ui/Graphics.h"
#include "platform/ui/QtConvert.h"
#include "screens/statistics/NearestWhole.h"

namespace wv::screens {

WVStatisticsView::WVStatisticsView(const Rect& frame) : View(frame) {}

double WVStatisticsView::upperLineY() const { return nint(frame().height() - 30); }

double WVStatisticsView::middleLineY() const { return nint(upperLineY() * 0.5) + 15; }

double WVStatisticsView::lineEndX() const { return frame().width() - lineOffsetX; }

Rect WVStatisticsView::middleCaptionRect() const {
    return Rect(lineEndX(), nint(upperLineY() * 0.5) + 8.5, lineOffsetX, 13);
}

Rect WVStatisticsView::upperCaptionRect() const {
    return Rect(lineEndX(), upperLineY() - 6.5, lineOffsetX, 13);
}

void WVStatisticsView::draw(QPainter& painter, const Rect&) {
    drawGuideLines(painter);
    drawSpeedCaptions(painter);
}

void WVStatisticsView::drawGuideLines(QPainter& painter) {
    painter.save();
    QPen pen(toQColor(greyColor), 0.5);
    // With a 0.5 pen these 8 and 4 width units give 4-unit dashes and 2-unit gaps.
    pen.setDashPattern({4.0 / 0.5, 2.0 / 0.5});  // Qt counts dashes in pen widths
    pen.setDashOffset(0);
    painter.setPen(pen);
    for (double y : {middleLineY(), upperLineY()})
        painter.drawLine(QPointF(0, y), QPointF(lineEndX(), y));
    // Restoring drops the dashed pen, so the captions drawn next use their own attributes.
    painter.restore();
}

void WVStatisticsView::drawSpeedCaptions(QPainter& painter) {
    TextAttributes attributes;
    attributes.font = Font::system(11.0);
    attributes.foreground = Color::white();
    attributes.paragraph = ParagraphStyle{TextAlignment::Left, 0};
    Graphics::drawText(painter, AttributedString(std::to_string(midSpeedTitleValue), attributes),
                       middleCaptionRect(), false);
    Graphics::drawText(painter, AttributedString(std::to_string(maxSpeedTitleValue), attributes),
                       upperCaptionRect(), false);
}

}  // namespace wv::screens
