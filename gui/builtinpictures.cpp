#include "gui/builtinpictures.h"

#include "gui/builtinpicturesdraw.h"
#include "gui/programlogo.h"

#include <cstdint>

namespace {

// The logos drawn at build time (preparelogos): premultiplied ARGB pixels,
// one line after the other.
struct TPreparedLogo
{
    int Width;
    int Height;
    const std::uint32_t* Pixels;
};

// Made by preparelogos: the logos and PreparedPictures, the 16 by 16
// pictures one after the other in the same pixel form.
#include "gui/preparedlogos.inc"

static_assert(sizeof(PreparedPictures) / sizeof(PreparedPictures[0])
              == BuiltinPictureCount * BuiltinPictureSize * BuiltinPictureSize);

}  // namespace

QImage BuiltinPicture(int index)
{
    if (index < 0 || index >= BuiltinPictureCount)
        return {};
    constexpr int pixels = BuiltinPictureSize * BuiltinPictureSize;
    // The image reads the table in place; drawing on it works on a copy.
    return QImage(reinterpret_cast<const uchar*>(PreparedPictures + index * pixels), BuiltinPictureSize,
                  BuiltinPictureSize, BuiltinPictureSize * 4, QImage::Format_ARGB32_Premultiplied);
}

QImage BuiltinPicture48()
{
    return DrawBuiltinPicture48();
}

QImage ProgramLogo(int width, int height)
{
    const QImage prepared = PreparedProgramLogo(width, height);
    return prepared.isNull() ? DrawProgramLogo(width, height) : prepared;
}

QImage PreparedProgramLogo(int width, int height)
{
    for (const TPreparedLogo& logo : PreparedLogos) {
        if (logo.Width == width && logo.Height == height)
            return QImage(reinterpret_cast<const uchar*>(logo.Pixels), width, height, width * 4,
                          QImage::Format_ARGB32_Premultiplied);
    }
    return {};
}
