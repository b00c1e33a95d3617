#pragma once

#include <QProxyStyle>

namespace wv {

// The platform's own style, but for the icon of a menu bar's overflow button: Qt decodes it
// from three pictures as each menu bar is made, a few milliseconds at start, though the button
// shows only when the menus do not fit the window's width. It is read when first drawn.
class ApplicationStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace wv
