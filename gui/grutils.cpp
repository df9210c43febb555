/*
 * Turns a filter, a scale and a radius into integer weights, then applies them to a picture one
 * axis at a time. BuildContributors works out which source pixels feed a destination pixel, and
 * Weighted sums them per colour. ResampleBitmap runs this pair over the rows into an intermediate
 * picture and over that picture's columns into the result. FitGraphicToSquare flattens a picture
 * onto a background colour first and then goes through ResampleBitmap. No state is kept between
 * calls.
 */
#include "gui/grutils.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float Pi = 3.14159265358979323846f;

float Sinc(float x)
{
    // Zero is answered apart because 0/0 would give NaN, which would spoil the weight of the
    // centre pixel.
    if (x == 0.0f)
        return 1.0f;
    x *= Pi;
    return std::sin(x) / x;
}

// Source index for j, mirrored at the edges and kept inside the picture.
int Mirror(int j, int size)
{
    if (j < 0)
        j = -j;
    if (j >= size)
        j = 2 * size - 1 - j;
    // The clamp catches windows wider than the picture, where one reflection is not enough: with
    // size 2, j = 5 becomes 4 - 1 - 5 = -2 and ends at 0.
    return std::clamp(j, 0, size - 1);
}

// Scale of one axis; a single destination pixel takes the plain ratio.
float AxisScale(int src, int dst)
{
    // The general ratio puts the first and last pixels of both sides on each other: 10 to 19
    // pixels gives 18/9 = 2, so destination pixel 18 is centred on source pixel 9. A source of one
    // pixel would divide by zero there, and a destination of one would give scale 0, by which
    // BuildContributors divides.
    if (src == 1 || dst == 1)
        return float(dst) / float(src);
    return float(dst - 1) / float(src - 1);
}

// One row or column unpacked by colour, as ints so that the weighted sums need no conversion.
struct Channels
{
    std::vector<int> R, G, B;
    void Resize(int n)
    {
        R.resize(n);
        G.resize(n);
        B.resize(n);
    }
};

inline uchar Weighted(const std::vector<int>& channel, const TContributorEntryList& entry)
{
    int sum = 0;
    for (int k = 0; k < entry.Count; ++k)
        sum += channel[entry.Contributors[k].Pixel] * entry.Contributors[k].Weight;
    // The division takes back the factor 256 of the weights: 100 and 200 at weight 128 each give
    // 38400 / 256 = 150. The clamp is needed because filters with negative lobes can overshoot,
    // and 300 cast to uchar would wrap to 44.
    return uchar(std::clamp(sum / 256, 0, 255));
}

} // namespace

float FilterValue(int filter, float x)
{
    const float t = std::fabs(x);
    switch (filter) {
    case BoxFilter:
        // Half open, so a point midway between two pixels takes one of them: at 2.5, pixel 2 (x =
        // 0.5) counts and pixel 3 (x = -0.5) does not.
        return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
    case TriangleFilter:
        return t < 1.0f ? 1.0f - t : 0.0f;
    case HermiteFilter:
        return t < 1.0f ? (2.0f * t - 3.0f) * t * t + 1.0f : 0.0f;
    case BellFilter:
        if (t < 0.5f)
            return 0.75f - t * t;
        if (t < 1.5f)
            return 0.5f * (t - 1.5f) * (t - 1.5f);
        return 0.0f;
    case SplineFilter:
        if (t < 1.0f)
            return 0.5f * t * t * t - t * t + 2.0f / 3.0f;
        if (t < 2.0f) {
            const float u = 2.0f - t;
            return u * u * u / 6.0f;
        }
        return 0.0f;
    case Lanczos3Filter:
        return t < 3.0f ? Sinc(x) * Sinc(x / 3.0f) : 0.0f;
    case MitchellFilter:
        if (t < 1.0f)
            return (7.0f * t * t * t - 12.0f * t * t + 16.0f / 3.0f) / 6.0f;
        // Both pieces give 1/18 at t = 1 and this one reaches 0 at t = 2, dipping below zero in
        // between, which sharpens edges.
        if (t < 2.0f)
            return (-7.0f / 3.0f * t * t * t + 12.0f * t * t - 20.0f * t + 32.0f / 3.0f) / 6.0f;
        return 0.0f;
    default:
        return 0.0f;
    }
}

float FilterSupport(int filter)
{
    // Indexed by filter number, so the order must follow the filter constants.
    static constexpr float Support[FilterCount] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
    return (filter >= 0 && filter < FilterCount) ? Support[filter] : 0.0f;
}

TContributorList BuildContributors(int srcSize, int dstSize, float scale, int filter, float radius)
{
    TContributorList list(std::max(dstSize, 0));
    const bool enlarging = scale >= 1.0f;
    // Shrinking widens the window so that the source pixels in between are not skipped: radius 2
    // at scale 0.5 reaches 4 pixels to either side. The scale must be above 0.
    const float w = enlarging ? radius : radius / scale;
    for (int i = 0; i < dstSize; ++i) {
        TContributorEntryList& entry = list[i];
        entry.Contributors.reserve(int(2.0f * w + 1.0f));
        const float c = float(i) / scale;
        const int first = int(std::floor(c - w));
        const int last = int(std::ceil(c + w));
        for (int j = first; j <= last; ++j) {
            // When shrinking, the kernel is stretched by 1/scale and lowered by scale, so the
            // weights still add up to about 1.
            const float weight = enlarging ? FilterValue(filter, c - float(j))
                                           : scale * FilterValue(filter, scale * (c - float(j)));
            const int iweight = int(std::nearbyint(weight * 256.0f));
            if (iweight == 0)
                continue;
            // Mirroring can list the same source pixel twice; Weighted simply adds both shares.
            entry.Contributors.append({Mirror(j, srcSize), iweight});
        }
        entry.Count = entry.Contributors.size();
    }
    return list;
}

bool ResampleBitmap(int dstWidth, int dstHeight, int filter, float radius, const QImage& source, QImage& destination)
{
    // Emptied before source is read, so the two must not be the same object.
    destination = QImage();
    if (source.isNull() || dstWidth < 1 || dstHeight < 1 || filter < 0 || filter >= FilterCount)
        return false;
    const QImage src = source.format() == Bitmap24Format ? source : source.convertToFormat(Bitmap24Format);
    if (radius == 0.0f)
        radius = FilterSupport(filter);
    const int sw = src.width();
    const int sh = src.height();
    const float xscale = AxisScale(sw, dstWidth);
    const float yscale = AxisScale(sh, dstHeight);

    // Rows into an intermediate dstWidth x sh picture.
    QImage work(dstWidth, sh, Bitmap24Format);
    Channels ch;
    // Sized for the longer side, since the same buffers hold rows in the first pass and columns in
    // the second.
    ch.Resize(std::max(sw, sh));
    {
        const TContributorList contrib = BuildContributors(sw, dstWidth, xscale, filter, radius);
        for (int y = 0; y < sh; ++y) {
            const uchar* in = src.constScanLine(y);
            for (int x = 0; x < sw; ++x) {
                ch.B[x] = in[3 * x];
                ch.G[x] = in[3 * x + 1];
                ch.R[x] = in[3 * x + 2];
            }
            uchar* out = work.scanLine(y);
            for (int x = 0; x < dstWidth; ++x) {
                out[3 * x] = Weighted(ch.B, contrib[x]);
                out[3 * x + 1] = Weighted(ch.G, contrib[x]);
                out[3 * x + 2] = Weighted(ch.R, contrib[x]);
            }
        }
    }
    // Columns into the destination.
    QImage dst(dstWidth, dstHeight, Bitmap24Format);
    {
        const TContributorList contrib = BuildContributors(sh, dstHeight, yscale, filter, radius);
        for (int x = 0; x < dstWidth; ++x) {
            for (int y = 0; y < sh; ++y) {
                const uchar* in = work.constScanLine(y) + 3 * x;
                ch.B[y] = in[0];
                ch.G[y] = in[1];
                ch.R[y] = in[2];
            }
            for (int y = 0; y < dstHeight; ++y) {
                uchar* out = dst.scanLine(y) + 3 * x;
                out[0] = Weighted(ch.B, contrib[y]);
                out[1] = Weighted(ch.G, contrib[y]);
                out[2] = Weighted(ch.R, contrib[y]);
            }
        }
    }
    destination = dst;
    return true;
}

QImage ResampledImage(const QImage& source, int dstWidth, int dstHeight, int filter, float radius)
{
    QImage result;
    ResampleBitmap(dstWidth, dstHeight, filter, radius, source, result);
    return result;
}

bool FitGraphicToSquare(int size, QImage& graphic, const QColor& background)
{
    if (graphic.isNull() || size < 1)
        return false;
    const QColor colour = background.isValid() ? background : QGuiApplication::palette().color(QPalette::Base);
    const int w = graphic.width();
    const int h = graphic.height();
    int nw, nh;
    if (w > h) {
        nw = size;
        // A 200 x 100 picture in a square of 32 becomes 32 x 16; a 500 x 1 one would round to
        // height 0.
        nh = int(std::nearbyint(double(size) * h / w));
    } else {
        nh = size;
        nw = int(std::nearbyint(double(size) * w / h));
    }
    // A very thin picture keeps one pixel.
    nw = std::max(nw, 1);
    nh = std::max(nh, 1);

    // The 24-bit format has no alpha, so transparent parts must be painted over the background
    // before scaling.
    QImage flat(w, h, Bitmap24Format);
    flat.fill(colour);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, graphic);
    }
    QImage scaled;
    if (!ResampleBitmap(nw, nh, MitchellFilter, 0, flat, scaled))
        return false;
    QImage square(size, size, Bitmap24Format);
    square.fill(colour);
    {
        QPainter p(&square);
        p.drawImage((size - nw) / 2, (size - nh) / 2, scaled);
    }
    // Replaced only once the scaling has succeeded, so a failure leaves the caller's picture as it
    // was.
    graphic = square;
    return true;
}
