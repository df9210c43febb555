#pragma once
// Zip archives written by tests (icon packs and smiley sets), through
// minizip's writer.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QFile>

#include <vector>

#include <zip.h>

struct TZipFixtureEntry
{
    QByteArray Name;
    QByteArray Data;
    bool Stored = false;  // without compression
};

inline bool WriteZipFixture(const QString& path, const std::vector<TZipFixtureEntry>& entries)
{
    zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!z)
        return false;
    bool ok = true;
    for (const TZipFixtureEntry& e : entries) {
        zip_fileinfo info{};
        ok = ok && zipOpenNewFileInZip64(z, e.Name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         e.Stored ? 0 : Z_DEFLATED, e.Stored ? 0 : Z_DEFAULT_COMPRESSION,
                                         1) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(z, e.Data.constData(), unsigned(e.Data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(z) == ZIP_OK;
    }
    return zipClose(z, nullptr) == ZIP_OK && ok;
}

inline QByteArray EncodeImage(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A strip of Cells 16 by 16 cells on a fuchsia ground, cell i filled in
// the middle with the colour of Colours[i].
inline QImage StatusStrip(const std::vector<QColor>& colours)
{
    QImage strip(16 * int(colours.size()), 16, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    for (size_t i = 0; i < colours.size(); ++i)
        for (int y = 4; y < 12; ++y)
            for (int x = 4; x < 12; ++x)
                strip.setPixelColor(int(i) * 16 + x, y, colours[i]);
    return strip;
}
