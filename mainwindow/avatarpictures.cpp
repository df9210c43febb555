/*
 * Turns the bytes of an avatar into a QImage, or into its size alone, using libjpeg for JPEG and
 * Qt's reader for GIF and PNG. Both decoders learn the size from the header first and refuse a
 * picture that AvatarSizeAllowed rejects before they decode its pixels. GetAvatarBitmap joins this
 * to the avatar store: it reads the file, decodes it and has the store drop what does not decode.
 * Failures come back as a null image or an invalid size.
 */
#include "mainwindow/avatarpictures.h"

#include <QBuffer>
#include <QImageReader>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

// ---- JPEG through libjpeg ----------------------------------------------

struct TJpegJob
{
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    std::jmp_buf Jump{};
    // Tells the error path whether Info holds libjpeg memory to release; it must change together
    // with each create and destroy.
    bool Created = false;
    QImage Image;
};

// libjpeg's own handler ends the process, and a replacement must not return. This one finds its
// job through client_data and jumps back into RunJpeg.
void JpegErrorExit(j_common_ptr info)
{
    auto* job = reinterpret_cast<TJpegJob*>(info->client_data);
    std::longjmp(job->Jump, 1);
}

// The default handlers write warnings to stderr; these drop them.
void JpegNoMessage(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

// The decoder proper. Everything it changes after setjmp lives in *job, so
// nothing is left undefined when libjpeg jumps back on an error.
bool RunJpeg(TJpegJob* job, const QByteArray* bytes, int maxSide, bool headerOnly, QSize* size)
{
    // The handlers and client_data are set before the decompressor is created, because creating it
    // can already raise an error. libjpeg keeps both fields when it clears the struct.
    job->Info.err = jpeg_std_error(&job->Errors);
    job->Errors.error_exit = JpegErrorExit;
    job->Errors.emit_message = JpegNoMessage;
    job->Errors.output_message = JpegNoOutput;
    job->Info.client_data = job;
    // Zero on the first pass; an error in a later libjpeg call comes back here with 1, and the
    // half-made picture is dropped.
    if (setjmp(job->Jump)) {
        if (job->Created)
            jpeg_destroy_decompress(&job->Info);
        job->Created = false;
        job->Image = QImage();
        return false;
    }
    jpeg_create_decompress(&job->Info);
    job->Created = true;
    // Reads the caller's bytes in place, so they must stay unchanged until the decompressor is
    // destroyed.
    jpeg_mem_src(&job->Info, reinterpret_cast<const unsigned char*>(bytes->constData()),
                 static_cast<unsigned long>(bytes->size()));
    jpeg_read_header(&job->Info, TRUE);
    *size = QSize(int(job->Info.image_width), int(job->Info.image_height));
    // One exit for two cases: a size request succeeds with *size filled in, while a picture that
    // is too large fails before memory for its pixels is taken.
    if (headerOnly || !AvatarSizeAllowed(*size, maxSide)) {
        jpeg_destroy_decompress(&job->Info);
        job->Created = false;
        return headerOnly;
    }
    // libjpeg does not turn CMYK or YCCK into RGB, so such pictures are taken as CMYK and
    // converted in the row loop.
    const bool cmyk =
        job->Info.jpeg_color_space == JCS_CMYK || job->Info.jpeg_color_space == JCS_YCCK;
    job->Info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&job->Info);
    const int width = int(job->Info.output_width);
    const int height = int(job->Info.output_height);
    const int components = job->Info.output_components;
    job->Image = QImage(width, height, QImage::Format_RGB32);
    if (job->Image.isNull() || (components != 3 && components != 4)) {
        jpeg_destroy_decompress(&job->Info);
        job->Created = false;
        job->Image = QImage();
        return false;
    }
    std::vector<unsigned char> row(size_t(width) * size_t(components));
    while (job->Info.output_scanline < job->Info.output_height) {
        const int y = int(job->Info.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&job->Info, rows, 1) != 1)
            break;
        auto* out = reinterpret_cast<QRgb*>(job->Image.scanLine(y));
        const unsigned char* in = row.data();
        for (int x = 0; x < width; ++x, in += components) {
            if (components == 3) {
                out[x] = qRgb(in[0], in[1], in[2]);
            } else {
                // Adobe writes CMYK inverted.
                const int k = in[3];
                // Inverted values count the light left, so colour and black multiply: 200 with a
                // black of 128 gives 200 * 128 / 255 = 100.
                out[x] = qRgb(in[0] * k / 255, in[1] * k / 255, in[2] * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&job->Info);
    jpeg_destroy_decompress(&job->Info);
    job->Created = false;
    return true;
}

// With sizeOnly set, only the size is written and the null result means nothing; otherwise a null
// image means failure.
QImage ReadWithQt(const QByteArray& bytes, const char* format, int maxSide, QSize* sizeOnly)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (sizeOnly) {
        *sizeOnly = size;
        return QImage();
    }
    if (!AvatarSizeAllowed(size, maxSide))
        return QImage();
    QImage image;
    if (!reader.read(&image))
        return QImage();
    // Checked again on the decoded picture, since its size need not be the one the header gave.
    if (!AvatarSizeAllowed(image.size(), maxSide))
        return QImage();
    return image;
}

class TAvatarPictures final : public IAvatarPictures
{
public:
    QSize PictureSize(const QByteArray& bytes, TAvatarKind kind) const override
    {
        return AvatarPictureSize(bytes, kind);
    }
    bool Decodes(const QByteArray& bytes, TAvatarKind kind) const override
    {
        // Decodes the whole picture and throws it away: a readable header does not prove that the
        // pixels can be read.
        return !DecodeAvatarPicture(bytes, kind).isNull();
    }
};

} // namespace

QImage DecodeJpeg(const QByteArray& bytes, int maxSide)
{
    auto job = std::make_unique<TJpegJob>();
    QSize size;
    if (!RunJpeg(job.get(), &bytes, maxSide, false, &size))
        return QImage();
    return job->Image;
}

QSize AvatarPictureSize(const QByteArray& bytes, TAvatarKind kind)
{
    QSize size;
    switch (kind) {
    case TAvatarKind::Jpeg: {
        auto job = std::make_unique<TJpegJob>();
        // The limit of 0 plays no part: with headerOnly set, RunJpeg returns before it compares
        // sizes.
        if (!RunJpeg(job.get(), &bytes, 0, true, &size))
            return QSize();
        return size;
    }
    case TAvatarKind::Gif:
        ReadWithQt(bytes, "gif", 0, &size);
        return size;
    case TAvatarKind::Png:
        ReadWithQt(bytes, "png", 0, &size);
        return size;
    case TAvatarKind::None:
        break;
    }
    return QSize();
}

QImage DecodeAvatarPicture(const QByteArray& bytes, TAvatarKind kind, int maxSide)
{
    switch (kind) {
    case TAvatarKind::Jpeg:
        return DecodeJpeg(bytes, maxSide);
    case TAvatarKind::Gif:
        return ReadWithQt(bytes, "gif", maxSide, nullptr);
    case TAvatarKind::Png:
        return ReadWithQt(bytes, "png", maxSide, nullptr);
    case TAvatarKind::None:
        break;
    }
    return QImage();
}

const IAvatarPictures& AvatarPictures()
{
    // Made at the first call and shared from then on; it has no state, so callers may keep the
    // reference.
    static const TAvatarPictures pictures;
    return pictures;
}

QImage GetAvatarBitmap(TZIAvatars& store, const QString& jid, const QString& hash, bool fetch)
{
    QByteArray bytes;
    TAvatarKind kind = TAvatarKind::None;
    if (!store.ReadAvatarFile(jid, hash, fetch, bytes, kind))
        return QImage();
    const QImage image = DecodeAvatarPicture(bytes, kind);
    // The store is told with the same arguments as the read, so that it can find the entry that
    // did not decode.
    if (image.isNull())
        store.DropUnreadable(jid, hash, fetch);
    return image;
}
