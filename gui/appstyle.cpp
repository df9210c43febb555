#include "gui/appstyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

TAppStyle::TAppStyle(const QString& key) : QProxyStyle(key) {}

void TAppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    if (element != PE_FrameTabWidget || !option || !painter || option->rect.height() <= BandRows) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QRect frame = option->rect;
    for (int top = frame.top(); top <= frame.bottom(); top += BandRows) {
        painter->save();
        painter->setClipRect(QRect(frame.left(), top, frame.width(), BandRows), Qt::IntersectClip);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        painter->restore();
    }
}

void InstallAppStyle()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !qApp->styleSheet().isEmpty())
        return;
    const QStyle* current = QApplication::style();
    if (!current || dynamic_cast<const TAppStyle*>(current))
        return;
    QApplication::setStyle(new TAppStyle(current->name()));
}
