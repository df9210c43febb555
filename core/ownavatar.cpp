#include "core/ownavatar.h"

#include "core/jid.h"
#include "core/settings.h"
#include "core/vcard.h"
#include "core/vcardcache.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/ziavatars.h"
#include "core/zirkoptions.h"
#include "core/zisession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString StorageAvatarNs = QStringLiteral("storage:client:avatar");

}  // namespace

bool IsOwnAvatarRequestId(const QString& id)
{
    const QLatin1String fixed(AvatarActionRequestId);
    return id.startsWith(fixed) && (id.size() == fixed.size() || id.at(fixed.size()) == u'_');
}

QString AvatarMimeTypeOfFile(const QString& fileName, QString* extension)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    QString mime;
    if (suffix == u"jpg" || suffix == u"jpeg")
        mime = QStringLiteral("image/jpeg");
    else if (suffix == u"gif")
        mime = QStringLiteral("image/gif");
    else if (suffix == u"png")
        mime = QStringLiteral("image/png");
    if (extension)
        *extension = mime.isEmpty() ? QString() : u'.' + suffix;
    return mime;
}

QString AvatarExtensionOfMimeType(const QString& mimeType)
{
    if (mimeType == u"image/jpeg")
        return QStringLiteral(".jpg");
    if (mimeType == u"image/gif")
        return QStringLiteral(".gif");
    if (mimeType == u"image/png")
        return QStringLiteral(".png");
    return {};
}

QString AvatarMimeTypeOfBytes(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("image/png");
    return {};
}

namespace {

// The cached own card; empty when there is none.
TVCard CachedCard(const QString& ownBareJid)
{
    TVCard card;
    const QString path = TVCardCache::FindCacheFile(ownBareJid);
    if (!path.isEmpty()) {
        if (const auto tag = LoadXmlFile(path))
            card.FromXml(*tag);
    }
    return card;
}

QByteArray PhotoBytes(const TVCardEmbeddedObject& photo)
{
    return photo.ExtVal.isEmpty() ? QByteArray::fromBase64(photo.BinVal.toLatin1()) : QByteArray();
}

}  // namespace

TOwnAvatar::TOwnAvatar(IZISession* session, TZIPreferences* prefs, TZIAvatars* store)
    : m_session(session), m_prefs(prefs), m_store(store)
{
}

QString TOwnAvatar::OwnBareJid() const
{
    return m_session ? BareJid(m_session->OwnJid()) : QString();
}

void TOwnAvatar::Forget()
{
    if (m_prefs) {
        m_prefs->WriteValue("avatar/image", 0, QString());
        m_prefs->WriteValue("avatar/mimetype", 0, QString());
        m_prefs->WriteValue("avatar/hash", 0, QString());
    }
    if (OnOwnHash)
        OnOwnHash(OwnBareJid().toLower(), QString());
}

bool TOwnAvatar::Load(QByteArray& bytes, QString& mimeType)
{
    bytes.clear();
    mimeType.clear();
    if (m_prefs) {
        bytes = QByteArray::fromBase64(m_prefs->ReadValue("avatar/image", 0, QString()).toLatin1());
        mimeType = m_prefs->ReadValue("avatar/mimetype", 0, QString());
    }
    if (!bytes.isEmpty() && !mimeType.isEmpty())
        return true;
    bytes.clear();
    mimeType.clear();
    Forget();
    return false;
}

QString TOwnAvatar::Publish(const QByteArray& bytes, const QString& mimeType, const QString& extension)
{
    const QString hash = AvatarFileHash(bytes);
    if (m_store && !m_store->Folder.isEmpty()) {
        // Write errors are ignored: the picture is published all the same.
        if (!QFileInfo::exists(m_store->Folder) && QDir().mkpath(m_store->Folder))
            QFile::setPermissions(m_store->Folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString file = m_store->Folder + hash + extension;
        WriteStringToFile(bytes, file);
        if (QFileInfo::exists(file))
            m_store->Known.insert(hash, extension);
    }
    const QString data = QString::fromLatin1(bytes.toBase64());
    if (m_prefs) {
        m_prefs->WriteValue("avatar/image", 0, data);
        m_prefs->WriteValue("avatar/mimetype", 0, mimeType);
        m_prefs->WriteValue("avatar/hash", 0, hash);
    }
    const QString own = OwnBareJid();
    if (OnOwnHash)
        OnOwnHash(own.toLower(), hash);
    if (m_session) {
        auto iq = std::make_unique<TXMLTag>("iq");
        iq->SetAttribute("type", QStringLiteral("set"));
        iq->SetAttribute("to", own);
        iq->SetAttribute("id", QString::fromLatin1(AvatarActionRequestId));
        TXMLTag* query = iq->AddChild("query");
        query->SetAttribute("xmlns", StorageAvatarNs);
        query->AddTextChild("data", data)->SetAttribute("mimetype", mimeType);
        m_session->SendTag(std::move(iq));
    }
    return hash;
}

void TOwnAvatar::Clear()
{
    Forget();
    if (!m_session)
        return;
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    iq->SetAttribute("to", OwnBareJid());
    // A fresh id, never one an earlier request of this session used, that
    // a refusal is still known by.
    iq->SetAttribute("id", QLatin1String(AvatarActionRequestId) + u'_' + m_session->NewRequestId());
    iq->AddChild("query")->SetAttribute("xmlns", StorageAvatarNs);
    m_session->SendTag(std::move(iq));
}

bool TOwnAvatar::CardPhoto(QByteArray& bytes, QString& mimeType) const
{
    const QString own = OwnBareJid();
    bytes = own.isEmpty() ? QByteArray() : PhotoBytes(CachedCard(own).Photo);
    mimeType = AvatarMimeTypeOfBytes(bytes);
    if (!mimeType.isEmpty() && bytes.size() <= MaxAvatarBytes)
        return true;
    bytes.clear();
    mimeType.clear();
    return false;
}

void TOwnAvatar::PublishCardPhoto(const QByteArray& bytes, const QString& mimeType)
{
    const QString own = OwnBareJid();
    if (!m_session || own.isEmpty())
        return;
    TVCard card = CachedCard(own);
    if (PhotoBytes(card.Photo) == bytes && card.Photo.ExtVal.isEmpty())
        return;
    card.Photo.Clear();
    if (!bytes.isEmpty()) {
        card.Photo.MimeType = mimeType;
        card.Photo.BinVal = QString::fromLatin1(bytes.toBase64());
    }
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    iq->SetAttribute("id", m_session->NewRequestId());
    if (const TXMLTag* vcard = card.BuildXml(iq.get()))
        TVCardCache::WriteCacheFile(own, *vcard);
    m_session->SendTag(std::move(iq));
}

bool TOwnAvatar::FollowCardPhoto(const QByteArray& bytes)
{
    QByteArray current;
    if (m_prefs)
        current = QByteArray::fromBase64(m_prefs->ReadValue("avatar/image", 0, QString()).toLatin1());
    const QString mime = AvatarMimeTypeOfBytes(bytes);
    if (!bytes.isEmpty() && !mime.isEmpty() && bytes.size() <= MaxAvatarBytes) {
        if (bytes == current)
            return false;
        Publish(bytes, mime, AvatarExtensionOfMimeType(mime));
        return true;
    }
    if (!bytes.isEmpty() || current.isEmpty())
        return false;
    Clear();
    return true;
}
