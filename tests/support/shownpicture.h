#pragma once
// Whether a picture is on show in a widget as drawn: its opaque pixels
// found, all of them, at one place of the widget's image.

#include <QImage>
#include <QPixmap>
#include <QWidget>

inline bool ImageHoldsPicture(const QImage& shot, const QImage& picture)
{
    if (picture.isNull() || shot.isNull())
        return false;
    const QImage s = shot.convertToFormat(QImage::Format_ARGB32);
    const QImage p = picture.convertToFormat(QImage::Format_ARGB32);
    const int w = p.width();
    const int h = p.height();
    // The opaque pixels are the ones drawn unchanged on any background.
    QList<QPoint> opaque;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (qAlpha(p.pixel(x, y)) == 255)
                opaque << QPoint(x, y);
    if (opaque.isEmpty())
        return false;
    for (int oy = 0; oy + h <= s.height(); ++oy)
        for (int ox = 0; ox + w <= s.width(); ++ox) {
            bool all = true;
            for (const QPoint& q : opaque)
                if (s.pixel(ox + q.x(), oy + q.y()) != p.pixel(q)) {
                    all = false;
                    break;
                }
            if (all)
                return true;
        }
    return false;
}

// The widget drawn as it is on screen (at the device pixel ratio 1).
inline bool WidgetShowsPicture(QWidget* widget, const QPixmap& picture)
{
    return widget && ImageHoldsPicture(widget->grab().toImage(), picture.toImage());
}
