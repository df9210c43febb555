#include "core/ziavatars.h"

#include "core/jid.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/zisession.h"
#include "platform/crypto.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

namespace {

const QString StorageAvatarNs = QStringLiteral("storage:client:avatar");
const QString ClientAvatarNs = QStringLiteral("jabber:iq:avatar");

bool AvatarSupport()
{
    if (!ZIRKOptions || !ZIRKOptions->Options)
        return true;
    return ZIRKOptions->Options->ReadBool("misc/avatarsupport", true);
}

bool SizeAllowed(const QSize& size, int maxSide)
{
    return size.isValid() && size.width() > 0 && size.height() > 0 && size.width() <= maxSide
           && size.height() <= maxSide;
}

// ---- JPEG through libjpeg ----------------------------------------------

struct TJpegJob
{
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    std::jmp_buf Jump{};
    bool Created = false;
    QImage Image;
};

void JpegErrorExit(j_common_ptr info)
{
    auto* job = reinterpret_cast<TJpegJob*>(info->client_data);
    std::longjmp(job->Jump, 1);
}

void JpegNoMessage(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

// The decoder proper. Everything it changes after setjmp lives in *job, so
// nothing is left undefined when libjpeg jumps back on an error.
bool RunJpeg(TJpegJob* job, const QByteArray* bytes, int maxSide, bool headerOnly, QSize* size)
{
    job->Info.err = jpeg_std_error(&job->Errors);
    job->Errors.error_exit = JpegErrorExit;
    job->Errors.emit_message = JpegNoMessage;
    job->Errors.output_message = JpegNoOutput;
    job->Info.client_data = job;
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
    if (headerOnly || !SizeAllowed(*size, maxSide)) {
        jpeg_destroy_decompress(&job->Info);
        job->Created = false;
        return headerOnly;
    }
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
                out[x] = qRgb(in[0] * k / 255, in[1] * k / 255, in[2] * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&job->Info);
    jpeg_destroy_decompress(&job->Info);
    job->Created = false;
    return true;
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
    if (!SizeAllowed(size, maxSide))
        return QImage();
    QImage image;
    if (!reader.read(&image))
        return QImage();
    if (!SizeAllowed(image.size(), maxSide))
        return QImage();
    return image;
}

} // namespace

TAvatarKind AvatarKind(const QByteArray& bytes)
{
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8)
        return TAvatarKind::Jpeg;
    if (bytes.startsWith("GIF"))
        return TAvatarKind::Gif;
    if (bytes.size() >= 4 && bytes.mid(1, 3) == "PNG")
        return TAvatarKind::Png;
    return TAvatarKind::None;
}

QString AvatarExtension(TAvatarKind kind)
{
    switch (kind) {
    case TAvatarKind::Jpeg:
        return QStringLiteral(".jpg");
    case TAvatarKind::Gif:
        return QStringLiteral(".gif");
    case TAvatarKind::Png:
        return QStringLiteral(".png");
    case TAvatarKind::None:
        break;
    }
    return QString();
}

QString AvatarFileHash(const QByteArray& bytes)
{
    return QString::fromLatin1(zirk::platform::HexLower(zirk::platform::Sha1(bytes)));
}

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

// ---- TZIAvatars ---------------------------------------------------------

TZIAvatars::TZIAvatars(IZISession* session, const QString& folder)
    : Session(session)
    , Folder(folder)
{
    if (!Folder.isEmpty() && !Folder.endsWith(u'/'))
        Folder += u'/';
    ScanFolder();
}

TZIAvatars::~TZIAvatars()
{
    if (!Session)
        return;
    for (int handle : FCallbacks) {
        if (handle >= 0)
            Session->RemoveCallback(handle);
    }
}

void TZIAvatars::RegisterCallbacks()
{
    if (!Session)
        return;
    static const std::array<QString, 4> paths = {
        QStringLiteral("/iq[@type=\"result\"][@id=\"avatar\"]"),
        QStringLiteral("/iq[@type=\"error\"][@id=\"avatar\"]"),
        QStringLiteral("/iq[@type=\"result\"]/query[@xmlns=\"storage:client:avatar\"]"),
        QStringLiteral("/iq[@type=\"result\"]/query[@xmlns=\"jabber:iq:avatar\"]")};
    for (size_t i = 0; i < paths.size(); ++i) {
        FCallbacks[i] = Session->AddCallback(
            paths[i], false, [this](TXMLTag& tag, int) { return HandleReply(tag); }, -1);
    }
}

QImage TZIAvatars::GetAvatarBitmap(const QString& jid, const QString& hash, bool fetch)
{
    if (!fetch && !AvatarSupport())
        return QImage();
    const QString ext = Known.value(hash);
    if (ext.isEmpty()) {
        if (fetch && !Requested.contains(hash)) {
            RequestStoredAvatar(jid, hash);
            Requested.insert(hash);
        }
        return QImage();
    }
    const QString lower = ext.toLower();
    TAvatarKind kind = TAvatarKind::None;
    if (lower == u".jpg" || lower == u".jpeg")
        kind = TAvatarKind::Jpeg;
    else if (lower == u".gif")
        kind = TAvatarKind::Gif;
    else if (lower == u".png")
        kind = TAvatarKind::Png;
    else
        return QImage();

    QImage image;
    QFile file(Folder + hash + ext);
    if (file.open(QIODevice::ReadOnly) && file.size() <= MaxAvatarBytes)
        image = DecodeAvatarPicture(file.readAll(), kind);
    if (image.isNull()) {
        Known.remove(hash);
        if (fetch)
            RequestStoredAvatar(jid, hash);
        return QImage();
    }
    return image;
}

void TZIAvatars::FetchIfMissing(const QString& jid, const QString& hash)
{
    GetAvatarBitmap(jid, hash, true);
}

void TZIAvatars::SendRequest(const QString& to, const QString& ns)
{
    if (!Session)
        return;
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("to", to);
    iq->SetAttribute("id", QStringLiteral("avatar"));
    iq->AddChild("query")->SetAttribute("xmlns", ns);
    Session->SendTag(std::move(iq));
}

void TZIAvatars::RequestStoredAvatar(const QString& jid, const QString& hash)
{
    if (Pending.count(hash) || jid.isEmpty())
        return;
    SendRequest(BareJid(jid), StorageAvatarNs);
    Pending.emplace(hash, jid);
}

void TZIAvatars::RequestAvatar(const QString& jid, const QString& hash)
{
    if (Pending.count(hash) || jid.isEmpty() || JidResource(jid).isEmpty())
        return;
    SendRequest(jid, ClientAvatarNs);
    Pending.emplace(hash, jid);
}

bool TZIAvatars::IsPendingFrom(const QString& from) const
{
    for (const auto& entry : Pending) {
        if (SameBareJid(entry.second, from))
            return true;
    }
    return false;
}

bool TZIAvatars::TakePendingOf(const QString& from, QString& hash, QString& jid)
{
    for (auto it = Pending.begin(); it != Pending.end(); ++it) {
        if (SameBareJid(it->second, from)) {
            hash = it->first;
            jid = it->second;
            Pending.erase(it);
            return true;
        }
    }
    return false;
}

bool TZIAvatars::StoreAvatarData(const TXMLTag& tag)
{
    QString from = tag.GetAttribute("from");
    // Only an answer to a request of ours is stored; an answer without a
    // sender comes from the own account.
    const QString sender = from.isEmpty() && Session ? BareJid(Session->OwnJid()) : from;
    if (sender.isEmpty() || !IsPendingFrom(sender))
        return false;
    for (const TXMLTag* query : tag.ChildrenNamed("query")) {
        const QString ns = query->GetAttribute("xmlns");
        if (ns != ClientAvatarNs && ns != StorageAvatarNs)
            continue;
        for (const TXMLTag* data : query->ChildrenNamed("data")) {
            const QString text = data->GetText();
            // Base64 of MaxAvatarBytes, with room for a line break every
            // 76 characters.
            if (text.size() > MaxAvatarBytes / 3 * 4 + MaxAvatarBytes / 16 + 16)
                continue;
            QByteArray base64 = text.toLatin1();
            base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
            QByteArray bytes;
            if (!zirk::platform::Base64Decode(base64, bytes) || bytes.size() > MaxAvatarBytes)
                continue;
            const TAvatarKind kind = AvatarKind(bytes);
            if (kind == TAvatarKind::None)
                continue;
            if (!SizeAllowed(AvatarPictureSize(bytes, kind), MaxAvatarSide))
                continue;
            const QString hash = AvatarFileHash(bytes);
            const QString ext = AvatarExtension(kind);
            WriteStringToFile(bytes, Folder + hash + ext);
            Known.insert(hash, ext);
            const bool requested = Pending.count(hash) > 0;
            if (requested && OnAvatar)
                OnAvatar(this, from, hash);
            return requested;
        }
    }
    return false;
}

bool TZIAvatars::HandleReply(TXMLTag& tag)
{
    const bool stored = StoreAvatarData(tag);
    const QString from = tag.GetAttribute("from");
    const TJidParts parts = SplitJid(from);
    if (stored) {
        for (auto it = Pending.begin(); it != Pending.end();) {
            if (SameBareJid(it->second, from))
                it = Pending.erase(it);
            else
                ++it;
        }
        return true;
    }
    QString hash;
    QString jid;
    if (parts.User != parts.User.toLower()) {
        if (TakePendingOf(from, hash, jid))
            RequestStoredAvatar(parts.User.toLower() + u'@' + parts.Host + u'/' + parts.Resource,
                                hash);
    } else if (parts.Resource.isEmpty()) {
        if (TakePendingOf(from, hash, jid))
            RequestAvatar(ResolveJid ? ResolveJid(jid) : jid, hash);
    }
    return true;
}

void TZIAvatars::ScanFolder()
{
    Known.clear();
    Requested.clear();
    if (Folder.isEmpty())
        return;
    const QDir dir(Folder);
    for (const char* ext : {"jpg", "jpeg", "gif", "png"}) {
        const QStringList files =
            dir.entryList({QStringLiteral("*.") + QLatin1String(ext)}, QDir::Files);
        for (const QString& name : files) {
            QFile file(dir.filePath(name));
            if (file.size() > MaxAvatarBytes || !file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                continue;
            const qsizetype dot = name.lastIndexOf(u'.');
            Known.insert(AvatarFileHash(bytes), name.mid(dot));
        }
    }
}
