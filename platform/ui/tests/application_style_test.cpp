/*
 * Tests a style that wraps a base style. A counting proxy over Fusion tallies each standard icon
 * asked of the base, so the tests can tell when the wrapper reads it. The toolbar overflow icon is
 * read only on its first draw, and only once. Other icons are read as soon as they are asked for.
 * Building a menu bar reads none. Pictures are compared at 16 x 16 against Fusion's own.
 */
#include <gtest/gtest.h>

#include <QMenuBar>
#include <QPixmap>
#include <QStyleFactory>

#include "platform/ui/ApplicationStyle.h"
#include "platform/ui/tests/TestApplication.h"

namespace wv {
namespace {

// The platform's style, counting the icons asked of it.
class CountingStyle : public QProxyStyle {
  public:
    CountingStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override {
        ++asked;
        return QProxyStyle::standardIcon(icon, option, widget);
    }
    // Mutable because standardIcon is const; each new proxy starts at zero.
    mutable int asked = 0;
};

QImage drawn(const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); }

TEST(ApplicationStyle, TheOverflowIconIsReadWhenFirstDrawnAndLooksAsTheBaseStyleDrawsIt) {
    test::application();
    auto* base = new CountingStyle;
    ApplicationStyle style(base);
    const QIcon overflow = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    EXPECT_FALSE(overflow.isNull());
    EXPECT_EQ(base->asked, 0);

    const QImage picture = drawn(overflow);
    // A second draw must reuse the icon read on the first, so the count stays at one.
    drawn(overflow);
    EXPECT_EQ(base->asked, 1) << "read once";
    EXPECT_EQ(picture, drawn(QStyleFactory::create("Fusion")->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)));
}

TEST(ApplicationStyle, OtherIconsComeStraightFromTheBaseStyle) {
    test::application();
    auto* base = new CountingStyle;
    ApplicationStyle style(base);
    const QIcon arrow = style.standardIcon(QStyle::SP_ArrowUp);
    EXPECT_EQ(base->asked, 1);
    EXPECT_EQ(drawn(arrow), drawn(QStyleFactory::create("Fusion")->standardIcon(QStyle::SP_ArrowUp)));
}

TEST(ApplicationStyle, IsTheProgramsStyleAndAMenuBarAsksNothingOfIt) {
    test::application();
    auto* style = dynamic_cast<ApplicationStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    auto* base = new CountingStyle;
    QApplication::setStyle(new ApplicationStyle(base));
    QMenuBar bar;
    EXPECT_EQ(base->asked, 0);
}

}  // namespace
}  // namespace wv
