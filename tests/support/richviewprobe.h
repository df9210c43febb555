#pragma once
// Rich-text fixtures: filled pictures and a control that records what
// happens to it.

#include "platform/richview.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

inline QImage Filled(int w, int h, QColor colour)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

// A control that records what happens to it.
class TProbe : public zirk::platform::RVControl
{
public:
    explicit TProbe(QSize size, QString name = QStringLiteral("probe")) : m_name(std::move(name))
    {
        SetSize(size);
    }
    void Paint(QPainter&, const QRect& rect) override { Painted.push_back(rect); }
    QString Describe() const override { return m_name; }
    std::vector<QRect> Painted;

private:
    QString m_name;
};
