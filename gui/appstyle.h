#pragma once
// The application's style: the one Qt chose (or was told to use), changed in
// how it paints a tab widget's frame, never in what it paints. Painted whole,
// a tall frame's half-transparent outline hands the raster engine enough rows
// at once for it to split the blend over a pool of threads, which it starts
// for that (the log-in window's first paint waited for them). Painted in bands
// of BandRows rows, every piece stays below that size; the pixels are the
// same.
#include <QProxyStyle>

class TAppStyle final : public QProxyStyle
{
public:
    static constexpr int BandRows = 32;

    // The style of that name (the application's when the name is unknown).
    explicit TAppStyle(const QString& key);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

// Puts TAppStyle in place of the application's style, keeping that style;
// once, before the first window (later calls change nothing). Not while a
// style sheet is set: the application's style is then the sheet's.
void InstallAppStyle();
