/*
 * Builds small PNG, GIF and JPEG pictures in memory, wraps them in the iq answers that would carry
 * them, and runs an avatar store on top of a fake session. A test makes picture bytes, packs them
 * with Answer and passes the result to Deliver, which sends it through the session to the
 * callbacks the store registered. What the store then reports is collected in arrived, where it
 * can be compared with the Sha1 of the same bytes. The session and the folder stay in place when
 * the store is built anew.
 */
#pragma once
// Avatar fixtures: pictures of each kind, the answers that carry them, and a
// store over a recording session.

#include "core/ziavatars.h"
#include "core/ziutil.h"
#include "core/jid.h"
#include "modelsupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

inline QByteArray PngBytes(int width, int height, QRgb colour = qRgb(10, 200, 30))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 1 x 1 black picture.
inline const QByteArray GifBytes = QByteArray::fromHex(
    "474946383961010001008000000000" "00ffffff2c00000000010001000002024401003b");

inline QByteArray JpegBytes(int width, int height, int r, int g, int b)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // With a null pointer and size 0, libjpeg allocates the output buffer itself and leaves it to
    // the caller, hence the free() after the bytes are copied.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(size_t(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[size_t(x) * 3] = uchar(r);
        row[size_t(x) * 3 + 1] = uchar(g);
        row[size_t(x) * 3 + 2] = uchar(b);
    }
    // The same row serves for each scanline; jpeg_write_scanlines moves next_scanline on, which
    // ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    free(out);
    return bytes;
}

inline QString Sha1(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// A null from leaves the attribute out. Both from and ns go in unescaped, so they must already be
// valid attribute text.
inline QByteArray Answer(const char* from, const char* ns, const QByteArray& picture,
                  const char* type = "result")
{
    QByteArray xml = QByteArray("<iq type=\"") + type + "\" id=\"avatar\"";
    if (from)
        xml += QByteArray(" from=\"") + from + "\"";
    // Line-broken as clients send it.
    const QByteArray base64 = picture.toBase64();
    QByteArray wrapped;
    // A 100-byte picture gives 136 base64 characters, so lines of 76 and 60, the last one ending
    // in a line break too.
    for (qsizetype i = 0; i < base64.size(); i += 76)
        wrapped += base64.mid(i, 76) + "\r\n";
    xml += QByteArray("><query xmlns=\"") + ns + "\"><data>" + wrapped + "</data></query></iq>";
    return xml;
}

inline QByteArray ErrorFrom(const char* from)
{
    return QByteArray("<iq type=\"error\" id=\"avatar\" from=\"") + from
           + "\"><query xmlns=\"storage:client:avatar\"/><error code=\"404\"/></iq>";
}

// An avatar store over a recording session, in a home folder of its own,
// given the picture code (or none).
class TAvatarStoreTest : public ::testing::Test
{
protected:
    explicit TAvatarStoreTest(const IAvatarPictures* pictures) : pictures(pictures)
    {
        QDir().mkpath(folder);
        Make();
    }

    // Called again, it replaces the store; the new one is constructed before the old one is
    // destroyed.
    void Make()
    {
        store = std::make_unique<TZIAvatars>(&session, folder, pictures);
        store->RegisterCallbacks();
        store->OnAvatar = [this](TZIAvatars*, const QString& jid, const QString& hash) {
            arrived.append(jid + u' ' + hash);
        };
        store->ResolveJid = [](const QString& jid) { return BareJid(jid) + QStringLiteral("/pc"); };
    }

    bool Deliver(const QByteArray& xml) { return session.Dispatch(xml.constData()); }

    const IAvatarPictures* pictures;
    TSettingsScope settings;
    QString folder = settings.Path() + QStringLiteral("/Avatars");
    // Declared before the store, which holds its address, so that it is destroyed after it.
    TFakeSession session;
    std::unique_ptr<TZIAvatars> store;
    QStringList arrived;
};

