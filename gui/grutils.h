#pragma once
// Bitmap resampling: scales 24-bit pictures with a chosen reconstruction
// filter in two separable passes (rows, then columns), with per-pixel
// contributor lists of integer weights (x256), and fits any picture into a
// square on the window colour.
#include <QColor>
#include <QImage>
#include <QVector>

// Filter numbers.
inline constexpr int BoxFilter = 0;
inline constexpr int TriangleFilter = 1;
inline constexpr int HermiteFilter = 2;
inline constexpr int BellFilter = 3;
inline constexpr int SplineFilter = 4;
inline constexpr int Lanczos3Filter = 5;
inline constexpr int MitchellFilter = 6;
inline constexpr int FilterCount = 7;

// The 24-bit pixel format: blue, green, red bytes.
inline constexpr QImage::Format Bitmap24Format = QImage::Format_BGR888;

struct TContributorEntry
{
    int Pixel = 0;  // source index
    int Weight = 0; // real weight x 256, rounded
};
using TContributors = QVector<TContributorEntry>;
struct TContributorEntryList
{
    int Count = 0;
    TContributors Contributors;
};
using TContributorList = QVector<TContributorEntryList>;

// The kernel of a filter at x; 0 for an unknown filter.
float FilterValue(int filter, float x);
// The filter's own support radius; 0 for an unknown filter.
float FilterSupport(int filter);

// Contributors of one pass from srcSize source pixels to dstSize
// destination pixels, with the given scale and radius.
TContributorList BuildContributors(int srcSize, int dstSize, float scale, int filter, float radius);

// Scales source into destination (emptied, made 24-bit, dstWidth x
// dstHeight). Radius 0 takes the filter's own support. A source in another
// format is first drawn into a 24-bit picture. False, with destination
// null, for an empty source, a side below 1 or an unknown filter.
bool ResampleBitmap(int dstWidth, int dstHeight, int filter, float radius, const QImage& source, QImage& destination);
// The same, returning the picture (null on failure).
QImage ResampledImage(const QImage& source, int dstWidth, int dstHeight, int filter, float radius = 0);

// Replaces graphic by a size x size 24-bit picture: its former content
// scaled with the Mitchell filter to fit, centred on background (the
// application's window colour when invalid). False, graphic unchanged, for
// an empty graphic or a size below 1.
bool FitGraphicToSquare(int size, QImage& graphic, const QColor& background = QColor());
