// The module libzirkjpeg.so: JPEG pictures through libjpeg, loaded when the
// first JPEG picture is read (see jpegmodule.h).
#include "gui/jpegmodule.h"

#include "platform/modules.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

// The state of one decoding. Read keeps it on the heap, outside the frame that longjmp returns to.
struct TJpegJob
{
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    std::jmp_buf Jump{};
    // Tells the error path whether there is a decompressor to destroy; it stays false if creating
    // one fails.
    bool Created = false;
    QImage Image;
};

// libjpeg requires that error_exit does not return, and its default ends the process. This one
// goes back to the setjmp in RunJpeg, which cleans up and reports false.
void JpegErrorExit(j_common_ptr info)
{
    auto* job = reinterpret_cast<TJpegJob*>(info->client_data);
    std::longjmp(job->Jump, 1);
}

// Keeps libjpeg from writing to stderr. Warnings end here too, so damage that libjpeg can bridge
// does not stop the decoding.
void JpegNoMessage(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

// The decoder proper. Everything it changes after setjmp lives in *job, so
// nothing is left undefined when libjpeg jumps back on an error.
bool RunJpeg(TJpegJob* job, const QByteArray* bytes, int maxSide, bool headerOnly,
             bool (*allowed)(const QSize&, int), QSize* size)
{
    job->Info.err = jpeg_std_error(&job->Errors);
    // The handlers go in after jpeg_std_error, which fills the whole table with defaults.
    job->Errors.error_exit = JpegErrorExit;
    job->Errors.emit_message = JpegNoMessage;
    job->Errors.output_message = JpegNoOutput;
    job->Info.client_data = job;
    // Zero on the direct call, 1 when JpegErrorExit jumps here. It must be set before the first
    // libjpeg call that can fail.
    if (setjmp(job->Jump)) {
        if (job->Created)
            jpeg_destroy_decompress(&job->Info);
        job->Created = false;
        job->Image = QImage();
        return false;
    }
    jpeg_create_decompress(&job->Info);
    job->Created = true;
    jpeg_mem_src(&job->Info, reinterpret_cast<const unsigned char*>(bytes->constData()),
                 static_cast<unsigned long>(bytes->size()));
    jpeg_read_header(&job->Info, TRUE);
    *size = QSize(int(job->Info.image_width), int(job->Info.image_height));
    // The size is already stored in both cases. A refused picture ends here, before memory for its
    // pixels is taken; with headerOnly, allowed is not called at all.
    if (headerOnly || !allowed(*size, maxSide)) {
        jpeg_destroy_decompress(&job->Info);
        job->Created = false;
        return headerOnly;
    }
    // libjpeg turns YCCK into CMYK but not CMYK into RGB, so four-component pictures come out as
    // CMYK and are converted in the loop below.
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
        // Taken before the read, which advances output_scanline.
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
                // With 255 meaning no ink, each channel is scaled by black: 255, 128, 0 with k =
                // 128 gives RGB 128, 64, 0.
                out[x] = qRgb(in[0] * k / 255, in[1] * k / 255, in[2] * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&job->Info);
    jpeg_destroy_decompress(&job->Info);
    job->Created = false;
    return true;
}

bool Read(const QByteArray& bytes, int maxSide, bool headerOnly, bool (*allowed)(const QSize&, int), QSize& size,
          QImage& image)
{
    auto job = std::make_unique<TJpegJob>();
    if (!RunJpeg(job.get(), &bytes, maxSide, headerOnly, allowed, &size))
        return false;
    // After a headerOnly call this is a null image, so the caller's picture is replaced by an
    // empty one.
    image = job->Image;
    return true;
}

const JpegFunctions Table{Read};

}  // namespace

ZIRK_MODULE_EXPORT const JpegFunctions* ZirkJpegFunctions()
{
    return &Table;
}
