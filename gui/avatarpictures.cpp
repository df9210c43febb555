#include "gui/avatarpictures.h"

#include "gui/jpegmodule.h"
#include "platform/modules.h"

#include <QBuffer>
#include <QImageReader>

#include <atomic>

namespace {

// ---- JPEG through libjpeg, in a module ------------------------------------

// The JPEG module's table, loaded at the first use; null when it cannot be
// loaded (a warning names the reason once).
const JpegFunctions* Jpeg()
{
    QString error;
    const auto entry =
        reinterpret_cast<JpegEntryProc>(zirk::platform::LoadModuleEntry(JpegModule, JpegEntry, error));
    if (!entry) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            qWarning("JPEG pictures cannot be read: %s", qPrintable(error));
        return nullptr;
    }
    return entry();
}

bool AllowedSize(const QSize& size, int maxSide)
{
    return AvatarSizeAllowed(size, maxSide);
}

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
        return !DecodeAvatarPicture(bytes, kind).isNull();
    }
};

} // namespace

QImage DecodeJpeg(const QByteArray& bytes, int maxSide)
{
    const JpegFunctions* jpeg = Jpeg();
    QSize size;
    QImage image;
    if (!jpeg || !jpeg->Read(bytes, maxSide, false, AllowedSize, size, image))
        return QImage();
    return image;
}

QSize AvatarPictureSize(const QByteArray& bytes, TAvatarKind kind)
{
    QSize size;
    switch (kind) {
    case TAvatarKind::Jpeg: {
        const JpegFunctions* jpeg = Jpeg();
        QImage none;
        if (!jpeg || !jpeg->Read(bytes, 0, true, AllowedSize, size, none))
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
    // Without the JPEG module the file may well be good: it stays.
    if (image.isNull() && (kind != TAvatarKind::Jpeg || Jpeg()))
        store.DropUnreadable(jid, hash, fetch);
    return image;
}
