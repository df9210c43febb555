/*
 * Paints a speech bubble with a "Z" in it and the name beside or below, with nearly all measures
 * derived from side, the height of bubble and tail together.
 */
#include "gui/programlogo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

QImage DrawProgramLogo(int width, int height)
{
    // Sizes below 1 are raised to 1, since a null image cannot be painted on.
    QImage img(qMax(1, width), qMax(1, height), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal w = img.width();
    const qreal h = img.height();
    // A wide logo has the name right of the bubble, a tall one below it;
    // the bubble (1.1 of its height wide) always fits whole.
    const bool tall = h > w;
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    // For 150 by 330 the width decides: 144 / 1.1 = 130.9 against 231. For 200 by 72 the height
    // does: 66 against 176.4. Widths or heights of 6 and less would give zero or a negative side,
    // hence the minimum of 1 below.
    qreal side = tall ? qMin((w - 6) / 1.1, h * 0.7) : qMin(h - 6, (w - 6) / 1.1);
    side = qMax<qreal>(side, 1);
    const qreal nameSize = tall ? qMin(side * 0.3, w / 3.6) : 0;
    const qreal top = tall ? qMax<qreal>(3, (h - side - nameSize * 1.4) / 2) : (h - side) / 2;
    const QRectF bubble(3 + (tall ? (w - 6 - side * 1.1) / 2 : 0), top, side * 1.1, side * 0.72);
    QPainterPath b;
    b.addRoundedRect(bubble, side * 0.18, side * 0.18);
    QPolygonF tail;
    // The tail starts 2 pixels inside the bubble so that the shapes overlap and simplified() can
    // merge them into one outline; otherwise the pen would draw a seam between them.
    tail << QPointF(bubble.left() + side * 0.2, bubble.bottom() - 2)
         << QPointF(bubble.left() + side * 0.12, top + side - 2)
         << QPointF(bubble.left() + side * 0.48, bubble.bottom() - 2);
    b.addPolygon(tail);
    b = b.simplified();
    QLinearGradient g(bubble.topLeft(), bubble.bottomLeft());
    g.setColorAt(0, QColor(LogoLightBlue));
    g.setColorAt(1, QColor(LogoBlue));
    p.setBrush(g);
    p.setPen(QPen(QColor(LogoBlue).darker(150), 2));
    p.drawPath(b);
    f.setPixelSize(qMax(1, int(side * 0.42)));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(bubble, Qt::AlignCenter, QStringLiteral("Z"));
    p.setPen(QColor(LogoBlue).darker(130));
    if (tall) {
        f.setPixelSize(qMax(1, int(nameSize)));
        p.setFont(f);
        p.drawText(QRectF(0, top + side, w, nameSize * 1.4), Qt::AlignCenter, QStringLiteral("ZIRK"));
    } else {
        // Right of the picture, when there is room for it.
        const QRectF name(bubble.right() + side * 0.12, 0, w - bubble.right() - side * 0.12, h);
        // At 200 by 72 the name starts at 83.5 and has 116.5 pixels; a narrow logo may leave none
        // and goes without it.
        if (name.width() > 0)
            p.drawText(name, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("ZIRK"));
    }
    p.end();
    return img;
}
