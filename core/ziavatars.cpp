#include "core/ziavatars.h"

#include "core/jid.h"
#include "core/xmltag.h"
#include "core/ziutil.h"
#include "core/zirkoptions.h"
#include "core/zisession.h"
#include "platform/crypto.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <memory>

namespace {

const QString StorageAvatarNs = QStringLiteral("storage:client:avatar");
const QString ClientAvatarNs = QStringLiteral("jabber:iq:avatar");

} // namespace

bool AvatarSupport() { return AccountOption("misc/avatarsupport", true); }

bool AvatarSizeAllowed(const QSize& size, int maxSide)
{
    return size.isValid() && size.width() > 0 && size.height() > 0 && size.width() <= maxSide
           && size.height() <= maxSide;
}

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

// ---- TZIAvatars ---------------------------------------------------------

TZIAvatars::TZIAvatars(IZISession* session, const QString& folder,
                       const IAvatarPictures* pictures)
    : Session(session)
    , Pictures(pictures)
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

bool TZIAvatars::ReadAvatarFile(const QString& jid, const QString& hash, bool fetch,
                                QByteArray& bytes, TAvatarKind& kind)
{
    bytes.clear();
    kind = TAvatarKind::None;
    if (!fetch && !AvatarSupport())
        return false;
    // Files are named by the lower-case hash; a contact may announce it in
    // capitals.
    const QString key = hash.toLower();
    const QString ext = Known.value(key);
    if (ext.isEmpty()) {
        if (fetch && !Requested.contains(key)) {
            RequestStoredAvatar(jid, key);
            Requested.insert(key);
        }
        return false;
    }
    const QString lower = ext.toLower();
    if (lower == u".jpg" || lower == u".jpeg")
        kind = TAvatarKind::Jpeg;
    else if (lower == u".gif")
        kind = TAvatarKind::Gif;
    else if (lower == u".png")
        kind = TAvatarKind::Png;
    else
        return false;

    QFile file(Folder + key + ext);
    if (file.open(QIODevice::ReadOnly) && file.size() <= MaxAvatarBytes)
        bytes = file.readAll();
    return true;
}

void TZIAvatars::DropUnreadable(const QString& jid, const QString& hash, bool fetch)
{
    Known.remove(hash.toLower());
    if (fetch)
        RequestStoredAvatar(jid, hash.toLower());
}

bool TZIAvatars::Holds(const QString& hash) const
{
    return Known.contains(hash.toLower());
}

void TZIAvatars::FetchIfMissing(const QString& jid, const QString& hash)
{
    QByteArray bytes;
    TAvatarKind kind = TAvatarKind::None;
    if (!ReadAvatarFile(jid, hash, true, bytes, kind))
        return;
    if (bytes.isEmpty() || !Pictures || !Pictures->Decodes(bytes, kind))
        DropUnreadable(jid, hash, true);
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
            // Base64 of MaxAvatarBytes, with room for a line break every
            // 76 characters; decoded from the tree's bytes.
            if (data->TextUtf8().size() > MaxAvatarBytes / 3 * 4 + MaxAvatarBytes / 16 + 16)
                continue;
            QByteArray base64 = data->TextUtf8();
            base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
            QByteArray bytes;
            if (!zirk::platform::Base64Decode(base64, bytes) || bytes.size() > MaxAvatarBytes)
                continue;
            const TAvatarKind kind = AvatarKind(bytes);
            if (kind == TAvatarKind::None)
                continue;
            if (!Pictures || !AvatarSizeAllowed(Pictures->PictureSize(bytes, kind)))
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
    const QStringList all = dir.entryList(QDir::Files);
    for (const char* ext : {"jpg", "jpeg", "gif", "png"}) {
        for (const QString& name : NamesWithSuffix(all, QLatin1StringView(ext))) {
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
