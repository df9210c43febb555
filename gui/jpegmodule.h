#pragma once
// The table the module libzirkjpeg.so hands over: JPEG pictures through
// libjpeg (see avatarpictures.h), loaded when the first JPEG picture is
// read so that the program's start does not pay for the library.
#include <QByteArray>
#include <QImage>
#include <QSize>

struct JpegFunctions
{
    // Reads the picture's size from its header into size. With headerOnly
    // that is all (true when the header reads). Otherwise the picture is
    // decoded into image when allowed(size, maxSide) agrees; false when it
    // does not, or when the bytes do not decode.
    bool (*Read)(const QByteArray& bytes, int maxSide, bool headerOnly, bool (*allowed)(const QSize&, int),
                 QSize& size, QImage& image);
};

// Entry point of the module: the table, the same one every time.
inline constexpr auto JpegModule = "zirkjpeg";
inline constexpr auto JpegEntry = "ZirkJpegFunctions";
using JpegEntryProc = const JpegFunctions* (*)();
