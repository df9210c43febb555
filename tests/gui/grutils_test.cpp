/*
 * Checks picture scaling from the inside out: first the filter kernels, then the lists of weighted
 * source pixels built from them, then whole pictures resampled with those weights, and last the
 * fitting of a picture into a square. The weights are not normalised, so sums may miss the source
 * colour slightly, and many checks allow a tolerance for that. Exact colours are asked for only
 * where the expected value does not depend on that error. The tests share no state beyond two
 * small helpers that fill and scan images.
 */
#include "gui/grutils.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

namespace {

QImage Filled(int w, int h, QColor c, QImage::Format format = Bitmap24Format)
{
    // A new QImage has uninitialised pixels, so the fill has to cover the whole image before
    // anything reads it.
    QImage img(w, h, format);
    img.fill(c);
    return img;
}

// Stops at the first pixel that fails. An image without pixels passes, so a caller has to make
// sure first that there is a picture.
bool AllPixels(const QImage& img, const std::function<bool(QColor)>& ok)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (!ok(img.pixelColor(x, y)))
                return false;
    return true;
}

} // namespace

TEST(GrUtilsFilters, KernelValuesAndSupport)
{
    struct Case { int filter; float x; float value; };
    // The box takes 0.5 but not -0.5, so a point halfway between two pixels belongs to just one of
    // them. Smooth kernels can be checked by adding the values at whole distances: the spline
    // gives 2/3 + 2 * 1/6 = 1, the bell 0.75 + 2 * 0.125 = 1. Filter 7 lies past the last one and
    // yields zero.
    const Case cases[] = {
        {BoxFilter, 0.5f, 1.0f},      {BoxFilter, -0.5f, 0.0f},     {BoxFilter, 0.6f, 0.0f},
        {TriangleFilter, 0.25f, 0.75f}, {TriangleFilter, -1.0f, 0.0f},
        {HermiteFilter, 0.5f, 0.5f},  {HermiteFilter, 1.0f, 0.0f},
        {BellFilter, 0.0f, 0.75f},    {BellFilter, 1.0f, 0.125f},   {BellFilter, 1.5f, 0.0f},
        {SplineFilter, 0.0f, 2.0f / 3.0f}, {SplineFilter, 1.0f, 1.0f / 6.0f}, {SplineFilter, 2.0f, 0.0f},
        {Lanczos3Filter, 0.0f, 1.0f}, {Lanczos3Filter, 1.0f, 0.0f}, {Lanczos3Filter, 3.0f, 0.0f},
        {MitchellFilter, 0.0f, 16.0f / 18.0f}, {MitchellFilter, 1.0f, 1.0f / 18.0f}, {MitchellFilter, 2.0f, 0.0f},
        {7, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(FilterValue(c.filter, c.x), c.value, 1e-5) << "filter " << c.filter << " x " << c.x;
    // Indexed by filter number, so the order must match the filter constants, and the array needs
    // an entry for each number below FilterCount or the loop reads past its end.
    const float support[] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
    for (int f = 0; f < FilterCount; ++f)
        EXPECT_EQ(FilterSupport(f), support[f]);
    EXPECT_EQ(FilterSupport(-1), 0.0f);
}

TEST(GrUtilsContributors, ReducingWidensTheFilterAndMirrorsAtTheEdge)
{
    // 4 -> 2 with the triangle: scale 1/3, width 3, centre 0.
    const TContributorList list = BuildContributors(4, 2, 1.0f / 3.0f, TriangleFilter, 1.0f);
    ASSERT_EQ(list.size(), 2);
    // At distances 0, 1 and 2 a triangle of width 3 gives 1, 2/3 and 1/3, hence weights in the
    // ratio 85 : 57 : 28. Distance 3 gives zero and is left out, so five entries remain. Pixels -2
    // and -1 lie before the edge and are mirrored to 2 and 1, which is why these appear twice.
    const std::pair<int, int> expected[] = {{2, 28}, {1, 57}, {0, 85}, {1, 57}, {2, 28}};
    ASSERT_EQ(list[0].Count, 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(list[0].Contributors[k].Pixel, expected[k].first) << k;
        EXPECT_EQ(list[0].Contributors[k].Weight, expected[k].second) << k;
    }
    // Every index stays inside the source, also past the far edge.
    for (const TContributorEntryList& e : list)
        for (const TContributorEntry& c : e.Contributors) {
            EXPECT_GE(c.Pixel, 0);
            EXPECT_LT(c.Pixel, 4);
        }
}

TEST(GrUtilsContributors, IndexesStayInsideTinySources)
{
    // A radius far wider than the source mirrors past both edges.
    for (int src : {1, 2, 3}) {
        // One reflection is not enough here: with a reach of 10, pixel -10 mirrors to 10, still
        // outside a source of three. With a source of one pixel, index 0 is the only valid answer.
        const TContributorList list = BuildContributors(src, 20, 20.0f / src, Lanczos3Filter, 10.0f);
        for (const TContributorEntryList& e : list)
            for (const TContributorEntry& c : e.Contributors) {
                EXPECT_GE(c.Pixel, 0);
                EXPECT_LT(c.Pixel, src);
            }
    }
}

// A uniform picture keeps its colour closely when enlarging with a filter
// whose samples sum to one; otherwise (the weights are not normalised)
// black stays black and white stays bright: sums above 255 are clamped,
// not wrapped.
TEST(GrUtilsResample, UniformPicturesKeepTheirColour)
{
    struct Size { int sw, sh, dw, dh; };
    // Covers enlarging, reducing, equal size, and sources or results that are one pixel wide or
    // high, since each direction is scaled on its own.
    const Size sizes[] = {{10, 10, 24, 24}, {100, 50, 24, 12}, {7, 3, 2, 2}, {1, 5, 10, 5},
                          {5, 1, 9, 4}, {64, 64, 52, 52}, {3, 3, 3, 3}, {2, 9, 1, 9}};
    const QColor colours[] = {QColor(255, 255, 255), QColor(0, 0, 0), QColor(200, 100, 30)};
    for (int f = 0; f < FilterCount; ++f)
        for (const Size& s : sizes)
            for (const QColor& colour : colours) {
                QImage out;
                ASSERT_TRUE(ResampleBitmap(s.dw, s.dh, f, 0, Filled(s.sw, s.sh, colour), out));
                ASSERT_EQ(out.size(), QSize(s.dw, s.dh));
                EXPECT_EQ(out.format(), Bitmap24Format);
                // Both directions must keep or gain size: 5x1 to 9x4 counts as close, 2x9 to 1x9
                // does not because its width shrinks. Lanczos is left out since its samples do not
                // sum to one even when enlarging.
                const bool close = s.dw >= s.sw && s.dh >= s.sh && f != Lanczos3Filter;
                // Roughly: black stays black, anything bright stays bright.
                const auto near = [close](int got, int want) {
                    if (close)
                        return std::abs(got - want) <= 3;
                    // In the loose case a wanted 0 must be exactly 0, a wanted 200 must reach 128,
                    // and values such as 100 or 30 are not checked at all.
                    return want == 0 ? got == 0 : want < 128 || got >= 128;
                };
                EXPECT_TRUE(AllPixels(out, [&](QColor c) {
                    return near(c.red(), colour.red()) && near(c.green(), colour.green())
                        && near(c.blue(), colour.blue());
                })) << "filter " << f << " " << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh
                    << " colour " << colour.name().toStdString();
            }
}

TEST(GrUtilsResample, EnlargingKeepsTheCornerPixels)
{
    // Bell, spline and Mitchell are missing from the loop below because they give a neighbour at
    // distance 1 some weight and the pixel itself less than 1, so they would blend the corners
    // with the gray around them.
    QImage src = Filled(3, 3, Qt::gray);
    src.setPixelColor(0, 0, QColor(250, 10, 10));
    src.setPixelColor(2, 0, QColor(10, 250, 10));
    src.setPixelColor(0, 2, QColor(10, 10, 250));
    src.setPixelColor(2, 2, QColor(250, 250, 10));
    // Interpolating filters hit the source exactly where the grids meet.
    for (int f : {BoxFilter, TriangleFilter, HermiteFilter, Lanczos3Filter}) {
        // First and last pixels of both grids coincide: column 8 of 9 maps to 8 * 2 / 8 = 2, and
        // row 6 of 7 to 6 * 2 / 6 = 2.
        const QImage out = ResampledImage(src, 9, 7, f);
        ASSERT_FALSE(out.isNull());
        EXPECT_EQ(out.pixelColor(0, 0), src.pixelColor(0, 0)) << f;
        EXPECT_EQ(out.pixelColor(8, 0), src.pixelColor(2, 0)) << f;
        EXPECT_EQ(out.pixelColor(0, 6), src.pixelColor(0, 2)) << f;
        EXPECT_EQ(out.pixelColor(8, 6), src.pixelColor(2, 2)) << f;
    }
}

TEST(GrUtilsResample, BoxFilterRepeatsPixelsWhenEnlarging)
{
    QImage src(3, 2, Bitmap24Format);
    const QColor a(255, 0, 0), b(0, 255, 0), c(0, 0, 255);
    for (int y = 0; y < 2; ++y) {
        src.setPixelColor(0, y, a);
        src.setPixelColor(1, y, b);
        src.setPixelColor(2, y, c);
    }
    const QImage out = ResampledImage(src, 5, 2, BoxFilter);
    // The five columns fall on source positions 0, 0.5, 1, 1.5 and 2. The two halfway points go to
    // the left pixel, by the half-open box, which gives a, a, b, b, c.
    const QColor expected[] = {a, a, b, b, c};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(out.pixelColor(x, y), expected[x]) << x << "," << y;
}

TEST(GrUtilsResample, OnePixelWideSourceIsStretched)
{
    // With a single column, a ratio of last indexes would divide by 1 - 1. Each row has its own
    // colour, so mixing up rows would show.
    QImage src(1, 2, Bitmap24Format);
    src.setPixelColor(0, 0, QColor(10, 20, 30));
    src.setPixelColor(0, 1, QColor(40, 50, 60));
    const QImage out = ResampledImage(src, 10, 2, TriangleFilter);
    ASSERT_EQ(out.size(), QSize(10, 2));
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(out.pixelColor(x, 0), QColor(10, 20, 30)) << x;
        EXPECT_EQ(out.pixelColor(x, 1), QColor(40, 50, 60)) << x;
    }
}

TEST(GrUtilsResample, LanczosRingingIsClamped)
{
    // A white field with a black bar: the lobes overshoot beside the edges.
    QImage src = Filled(40, 4, Qt::white);
    for (int x = 18; x < 22; ++x)
        for (int y = 0; y < 4; ++y)
            src.setPixelColor(x, y, Qt::black);
    const QImage out = ResampledImage(src, 13, 4, Lanczos3Filter);
    ASSERT_FALSE(out.isNull());
    // Far from the bar the field stays white (a wrapped sum would be dark).
    for (int y = 0; y < 4; ++y) {
        EXPECT_GE(out.pixelColor(0, y).red(), 250);
        EXPECT_GE(out.pixelColor(12, y).red(), 250);
    }
    // Column 6 of 13 maps to 6 * 39 / 12 = 19.5, the middle of the bar at 18 to 21. Columns 0 and
    // 12 map to the outer edges 0 and 39.
    EXPECT_LT(out.pixelColor(6, 1).red(), 128);
}

TEST(GrUtilsResample, RadiusZeroTakesTheFiltersOwnSupport)
{
    // The pixels vary strongly in each channel, so that a different radius changes the result; a
    // uniform picture could hide it.
    QImage src(16, 16, Bitmap24Format);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            src.setPixelColor(x, y, QColor((x * 37) % 256, (y * 53) % 256, ((x + y) * 11) % 256));
    for (int f = 0; f < FilterCount; ++f)
        EXPECT_EQ(ResampledImage(src, 7, 5, f, 0), ResampledImage(src, 7, 5, f, FilterSupport(f))) << f;
    // Half the triangle's support must give another picture, which proves that a given radius is
    // used and not replaced by the filter's own.
    EXPECT_NE(ResampledImage(src, 7, 5, TriangleFilter, 0.5f), ResampledImage(src, 7, 5, TriangleFilter, 0));
}

TEST(GrUtilsResample, OtherFormatsAndRefusedSizes)
{
    // A 32-bit source is taken as its 24-bit drawing.
    const QImage out = ResampledImage(Filled(4, 4, QColor(9, 99, 199), QImage::Format_ARGB32), 8, 8, MitchellFilter);
    ASSERT_EQ(out.format(), Bitmap24Format);
    EXPECT_EQ(out.pixelColor(3, 3), QColor(9, 99, 199));

    struct Case { int dw, dh, filter; QImage src; };
    // In turn: no width, no height, a negative width, a filter past the last, one before the
    // first, and a null source.
    const Case refused[] = {{0, 5, 0, Filled(4, 4, Qt::red)}, {5, 0, 0, Filled(4, 4, Qt::red)},
                            {-1, 5, 0, Filled(4, 4, Qt::red)}, {5, 5, 7, Filled(4, 4, Qt::red)},
                            {5, 5, -1, Filled(4, 4, Qt::red)}, {5, 5, 0, QImage()}};
    for (const Case& c : refused) {
        // The destination starts as a real picture, so a null one afterwards shows that a refusal
        // clears it.
        QImage dst = Filled(3, 3, Qt::blue);
        EXPECT_FALSE(ResampleBitmap(c.dw, c.dh, c.filter, 0, c.src, dst));
        EXPECT_TRUE(dst.isNull());
    }
    // A single destination row or column is a plain ratio, not a division by zero.
    EXPECT_EQ(ResampledImage(Filled(6, 6, Qt::red), 1, 1, MitchellFilter).pixelColor(0, 0), QColor(Qt::red));
}

TEST(GrUtilsFit, PicturesAreCentredOnTheBackground)
{
    struct Case { QSize source; int size; QRect picture; };
    // The longer side fills the square, the other follows in proportion and is centred: 100x50 in
    // 24 gives 24x12 with (24 - 12) / 2 = 6 rows above. For 1000x2 the height 0.048 is raised to
    // 1, at row (24 - 1) / 2 = 11.
    const Case cases[] = {
        {{100, 50}, 24, {0, 6, 24, 12}},
        {{50, 100}, 24, {6, 0, 12, 24}},
        {{60, 60}, 52, {0, 0, 52, 52}},
        {{10, 5}, 52, {0, 13, 52, 26}},
        {{1000, 2}, 24, {0, 11, 24, 1}}, // a thin line keeps one row
    };
    const QColor background(0, 0, 255), red(255, 0, 0);
    (void)red;
    for (const Case& c : cases) {
        // The call replaces its input by the result, so each case needs a fresh picture.
        QImage graphic = Filled(c.source.width(), c.source.height(), red, QImage::Format_ARGB32);
        ASSERT_TRUE(FitGraphicToSquare(c.size, graphic, background));
        ASSERT_EQ(graphic.size(), QSize(c.size, c.size));
        EXPECT_EQ(graphic.format(), Bitmap24Format);
        for (int y = 0; y < c.size; ++y)
            for (int x = 0; x < c.size; ++x) {
                // Inside: red (the unnormalised weights may dim it a little);
                // outside: exactly the background.
                const QColor got = graphic.pixelColor(x, y);
                // The rectangle includes its edge pixels: top 6 and height 12 cover rows 6 to 17,
                // while rows 5 and 18 must be pure background. Inside, no blue may bleed in.
                const bool ok = c.picture.contains(x, y)
                    ? got.red() >= 200 && got.green() == 0 && got.blue() == 0
                    : got == background;
                ASSERT_TRUE(ok) << c.source.width() << "x" << c.source.height() << " at " << x << "," << y
                                << " " << got.name().toStdString();
            }
    }
}

TEST(GrUtilsFit, TransparentPartsTakeTheBackgroundAndEmptyInputIsRefused)
{
    // Qt::transparent is black with zero alpha, so dropping the alpha instead of blending would
    // give black, not green.
    QImage graphic = Filled(8, 8, Qt::transparent, QImage::Format_ARGB32);
    ASSERT_TRUE(FitGraphicToSquare(4, graphic, QColor(0, 200, 0)));
    EXPECT_TRUE(AllPixels(graphic, [](QColor c) { return c == QColor(0, 200, 0); }));

    QImage empty;
    EXPECT_FALSE(FitGraphicToSquare(24, empty));
    EXPECT_TRUE(empty.isNull());
    QImage some = Filled(3, 3, Qt::red);
    EXPECT_FALSE(FitGraphicToSquare(0, some));
    // Unlike ResampleBitmap, a refusal here leaves the caller's picture as it was.
    EXPECT_EQ(some.size(), QSize(3, 3));
}
