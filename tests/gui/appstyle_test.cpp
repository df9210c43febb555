#include "gui/appstyle.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionTabWidgetFrame>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The name of the style the application paints with (under TAppStyle, the
// one it wraps).
QString AppStyleName()
{
    const QStyle* style = QApplication::style();
    if (const auto* proxy = dynamic_cast<const QProxyStyle*>(style))
        style = proxy->baseStyle();
    return style->name();
}

QImage PaintFrame(const QStyle& style, const QStyleOptionTabWidgetFrame& option, bool clipped)
{
    QImage img(option.rect.size() + QSize(12, 12), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(200, 210, 220));
    QPainter p(&img);
    p.translate(5, 7);
    // A clip of the painter's own stays in force.
    if (clipped)
        p.setClipRect(QRect(2, 3, img.width() / 2, img.height() / 2 + 5));
    style.drawPrimitive(QStyle::PE_FrameTabWidget, &option, &p, nullptr);
    return img;
}

TEST(AppStyleTest, TabFramesPaintedInBandsGiveTheSamePixels)
{
    const QSize sizes[] = {{30, 20},   {100, TAppStyle::BandRows}, {100, TAppStyle::BandRows + 1}, {200, 95},
                           {240, 96},  {320, 250},                 {333, 601},                      {64, 1000}};
    const QTabBar::Shape shapes[] = {QTabBar::RoundedNorth, QTabBar::RoundedSouth, QTabBar::RoundedWest,
                                     QTabBar::RoundedEast, QTabBar::TriangularNorth};
    for (const QString& name : {AppStyleName(), QStringLiteral("Fusion"), QStringLiteral("Windows")}) {
        const std::unique_ptr<QStyle> plain(QStyleFactory::create(name));
        ASSERT_TRUE(plain) << name.toStdString();
        const TAppStyle banded(name);
        for (const QSize& size : sizes)
            for (const QTabBar::Shape shape : shapes)
                for (const bool clipped : {false, true}) {
                    QStyleOptionTabWidgetFrame option;
                    option.rect = QRect(QPoint(0, 0), size);
                    option.shape = shape;
                    option.palette = QApplication::palette();
                    option.state = QStyle::State_Enabled;
                    option.lineWidth = plain->pixelMetric(QStyle::PM_DefaultFrameWidth);
                    option.tabBarSize = QSize(80, 24);
                    option.tabBarRect = QRect(4, 0, 80, 24);
                    EXPECT_EQ(PaintFrame(banded, option, clipped), PaintFrame(*plain, option, clipped))
                        << name.toStdString() << " " << size.width() << "x" << size.height() << " shape "
                        << int(shape) << (clipped ? " clipped" : "");
                }
    }
}

TEST(AppStyleTest, ATabWidgetLooksTheSame)
{
    const QString name = AppStyleName();
    const std::unique_ptr<QStyle> plain(QStyleFactory::create(name));
    ASSERT_TRUE(plain);
    TAppStyle banded(name);
    const auto grab = [](QStyle* style, QTabWidget::TabPosition position) {
        QTabWidget tabs;
        tabs.setTabPosition(position);
        tabs.addTab(new QLabel(QStringLiteral("Account")), QStringLiteral("Account"));
        tabs.addTab(new QLabel(QStringLiteral("Connection")), QStringLiteral("Connection"));
        tabs.setStyle(style);
        tabs.resize(330, 287);
        return tabs.grab().toImage();
    };
    for (const auto position : {QTabWidget::North, QTabWidget::West})
        EXPECT_EQ(grab(&banded, position), grab(plain.get(), position)) << int(position);
}

TEST(AppStyleTest, InstallingKeepsTheStyleAndItsPalette)
{
    const QString name = AppStyleName();
    const QPalette palette = QApplication::palette();
    InstallAppStyle();
    const auto* installed = dynamic_cast<const TAppStyle*>(QApplication::style());
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->baseStyle()->name(), name);
    EXPECT_EQ(QApplication::palette(), palette);
    InstallAppStyle();
    EXPECT_EQ(QApplication::style(), installed);
}

}  // namespace
