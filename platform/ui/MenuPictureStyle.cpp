#include "platform/ui/MenuPictureStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionMenuItem>

namespace wv {

namespace {

constexpr int kMarkLeft = 7;  // where the platform's style draws the mark in its column
constexpr int kGap = 5;

const QStyleOptionMenuItem* pictureItem(const QStyleOption* option) {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (!item || item->menuItemType != QStyleOptionMenuItem::Normal) return nullptr;
    if (item->checkType == QStyleOptionMenuItem::NotCheckable || item->icon.isNull()) return nullptr;
    return item;
}

}  // namespace

MenuPictureStyle& MenuPictureStyle::shared() {
    static MenuPictureStyle* style = [] {
        auto* made = new MenuPictureStyle;
        made->setParent(qApp);
        return made;
    }();
    return *style;
}

void MenuPictureStyle::drawControl(ControlElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
    const QStyleOptionMenuItem* item =
        element == CE_MenuItem ? pictureItem(option) : nullptr;
    if (!item) return QProxyStyle::drawControl(element, option, painter, widget);
    // The row and the mark as for an item without a picture or a title.
    QStyleOptionMenuItem bare(*item);
    bare.icon = QIcon();
    bare.text.clear();
    QProxyStyle::drawControl(element, &bare, painter, widget);

    const bool enabled = item->state & State_Enabled;
    const bool selected = item->state & State_Selected;
    const int side = pixelMetric(PM_SmallIconSize, option, widget);
    const int markWidth = pixelMetric(PM_IndicatorWidth, option, widget);
    const QRect row = item->rect;
    // Laid out from the left and mirrored for a right-to-left menu, where the platform's style
    // draws the mark at the right end of the row.
    const QRect leftPlace(row.x() + kMarkLeft + markWidth + kGap,
                          row.y() + (row.height() - side) / 2, side, side);
    const QRect place = visualRect(item->direction, row, leftPlace);
    const QPixmap picture = item->icon.pixmap(QSize(side, side), painter->device()->devicePixelRatio(),
                                              enabled ? QIcon::Normal : QIcon::Disabled);
    QRect drawn(QPoint(0, 0), picture.deviceIndependentSize().toSize());
    drawn.moveCenter(place.center());
    painter->drawPixmap(drawn, picture);

    // A tab separates a title from its key equivalent, which a pop-up's items do not have.
    const QString title = item->text.section(QLatin1Char('\t'), 0, 0);
    QRect text = row;
    text.setLeft(leftPlace.right() + 1 + kGap + 2);
    text = visualRect(item->direction, row, text);
    painter->save();
    painter->setFont(item->font);
    drawItemText(
        painter, text,
        visualAlignment(item->direction, Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextShowMnemonic,
        item->palette, enabled, title, selected ? QPalette::HighlightedText : QPalette::Text);
    painter->restore();
}

QSize MenuPictureStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                         const QSize& size, const QWidget* widget) const {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_MenuItem && pictureItem(option))
        result.rwidth() += pixelMetric(PM_SmallIconSize, option, widget) + 2 * kGap;
    return result;
}

}  // namespace wv
