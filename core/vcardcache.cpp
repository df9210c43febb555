#include "core/vcardcache.h"

#include "core/jidfiles.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "core/jid.h"
#include "platform/instancelock.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace {

const auto CachingId = QStringLiteral("vcard-caching");
std::atomic<quint64> Lookups{0};

}  // namespace

TVCardCache::TVCardCache(std::function<IZISession*()> session) : m_session(std::move(session)) {}

QString TVCardCache::VCardCacheFile(const QString& jid)
{
    if (HomeDir.isEmpty() || BareJid(jid).isEmpty())
        return {};
    return HomeDir + QStringLiteral("/vCards/") + JidFileName(jid) + QStringLiteral(".xml");
}

quint64 TVCardCache::FileLookups()
{
    return Lookups.load(std::memory_order_relaxed);
}

QString TVCardCache::FindCacheFile(const QString& jid)
{
    const QString file = VCardCacheFile(jid);
    if (file.isEmpty())
        return {};
    Lookups.fetch_add(1, std::memory_order_relaxed);
    if (QFileInfo(file).isFile())
        return file;
    const QString bare = BareJid(jid);
    if (bare.contains(u'/') || bare.contains(u'\\') || bare.contains(QChar(0)) || bare.startsWith(u'.'))
        return {};
    const QString asItStands = HomeDir + QStringLiteral("/vCards/") + bare + QStringLiteral(".xml");
    return QFileInfo(asItStands).isFile() ? asItStands : QString();
}

void TVCardCache::WriteCacheFile(const QString& jid, const TXMLTag& card)
{
    const QString file = VCardCacheFile(jid);
    if (file.isEmpty())
        return;
    EnsureFolder(HomeDir + QStringLiteral("/vCards"), HomeDir);
    const QByteArray text = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>")
                            + card.ToXml().toUtf8();
    WriteStringToFile(text, file);
}

void TVCardCache::RequestCachedVCard(const QString& jid)
{
    IZISession* session = m_session();
    if (!session || Occupant(jid) || Room(jid))
        return;
    // One request per JID: a flood from many resources or repeated
    // requests ask once.
    const QString key = BareJid(jid).toLower();
    if (m_asked.contains(key))
        return;
    const QString file = VCardCacheFile(jid);
    if (file.isEmpty() || QFileInfo::exists(file))
        return;
    m_asked.insert(key);
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("to", BareJid(jid));
    iq->SetAttribute("id", CachingId);
    iq->AddChild("vCard")->SetAttribute("xmlns", QStringLiteral("vcard-temp"));
    if (SameBareJid(jid, session->OwnJid()))
        NoteOwnRequest(CachingId);
    session->SendTag(std::move(iq));
}

void TVCardCache::NoteOwnRequest(const QString& id)
{
    if (!id.isEmpty())
        m_ownRequests.append(id);
}

void TVCardCache::OfferOwnCard(const QString& jid)
{
    if (!OfferVCard || (OwnCardWindowOpen && OwnCardWindowOpen()))
        return;
    OfferVCard = false;
    if (!AskFillOwnCard)
        return;
    // The answer comes later; the cache lives as long as the window that
    // asks, which drops the question when it goes.
    AskFillOwnCard([this, jid](bool yes) {
        if (yes && ShowOwnCard)
            ShowOwnCard(jid);
    });
}

bool TVCardCache::StoreCachedVCard(TXMLTag& tag)
{
    const IZISession* session = m_session();
    const QString from = tag.GetAttribute("from");
    // A result without "from" is the own card only when it answers an own
    // request; anything else without a sender is left alone.
    QString jid = BareJid(from);
    if (from.isEmpty()) {
        if (!session || !m_ownRequests.removeOne(tag.GetAttribute("id")))
            return false;
        jid = BareJid(session->OwnJid());
    } else if (session && SameBareJid(from, session->OwnJid())) {
        m_ownRequests.removeOne(tag.GetAttribute("id"));
    }
    if (jid.isEmpty() || Occupant(from) || Room(jid))
        return false;
    const TXMLTag* card = nullptr;
    for (int i = 0; i < tag.ChildCount(); ++i) {
        if (tag.Child(i)->Name().toUpper() == "VCARD") {
            card = tag.Child(i);
            break;
        }
    }
    const QString file = VCardCacheFile(jid);
    if (file.isEmpty())
        return false;
    if (!card || card->ChildCount() == 0) {
        if (QFile::exists(file))
            QFile::remove(file);
    } else {
        WriteCacheFile(jid, *card);
    }
    m_asked.remove(jid.toLower());
    if (OnStored)
        OnStored(jid);
    if (session && SameBareJid(jid, session->OwnJid()) && (!card || card->ChildCount() == 0))
        OfferOwnCard(BareJid(session->OwnJid()));
    return false;
}
