#pragma once

#include <QProxyStyle>

namespace wv {

// The style of an open pop-up menu whose items have pictures. The platform's style draws an
// item's picture in the column of the check mark, in place of the mark, so the chosen item of
// such a menu would show no mark. Here a checkable item with a picture gets the mark in its
// column as an item without one does, its picture after the mark and its title after that;
// every other item is the platform's. The platform's style underneath is the application's.
class MenuPictureStyle : public QProxyStyle {
  public:
    // One for the whole program, made on first use; the application owns it.
    static MenuPictureStyle& shared();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;

  private:
    MenuPictureStyle() = default;
};

}  // namespace wv
