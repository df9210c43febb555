#include "core/vcardcache.h"

#include "core/jidfiles.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "core/jid.h"
#include "platform/instancelock.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <sys/stat.h>

#include <atomic>
#include <optional>

namespace {

const auto CachingId = QStringLiteral("vcard-caching");
std::atomic<quint64> Lookups{0};
std::atomic<quint64> SystemCalls{0};

// What is in the cache folder, so that a JID without a card costs no look-up
// on disk. The list is read again when the folder changed; it is trusted
// only once the folder has been still for a while (a change within the same
// tick of the folder's clock would not show), and it is compared with the
// folder at most once a second: what another program puts there shows within
// a second, what this one writes or removes at once.
class TFolderIndex
{
public:
    // Whether the folder holds a file of that name; nullopt: not known
    // from the list, look on disk.
    std::optional<bool> Holds(const QString& folder, const QString& name)
    {
        QMutexLocker lock(&m_mutex);
        if (folder != m_folder) {
            m_folder = folder;
            m_listed = false;
        }
        if (!m_listed || !m_checked.isValid() || m_checked.hasExpired(RecheckMs)) {
            if (!Check())
                return std::nullopt;
        }
        return m_names.contains(name);
    }

    // This program wrote or removed a file of the folder.
    void Note(const QString& folder, const QString& name, bool present)
    {
        QMutexLocker lock(&m_mutex);
        if (folder != m_folder || !m_listed)
            return;
        if (present)
            m_names.insert(name);
        else
            m_names.remove(name);
    }

    void Forget()
    {
        QMutexLocker lock(&m_mutex);
        m_folder.clear();
        m_listed = false;
    }

private:
    static constexpr qint64 RecheckMs = 1000;
    static constexpr qint64 StillMs = 2000;

    struct TStamp
    {
        bool Exists = false;
        quint64 Inode = 0;
        qint64 MtimeNs = 0;
        bool operator==(const TStamp&) const = default;
    };

    TStamp StampOf() const
    {
        SystemCalls.fetch_add(1, std::memory_order_relaxed);
        struct stat st{};
        if (::stat(QFile::encodeName(m_folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return {};
        return {true, quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }

    // Compares the list with the folder, reading it again when it changed;
    // false when the folder changed too lately to be listed reliably.
    bool Check()
    {
        const TStamp now = StampOf();
        m_checked.start();
        if (m_listed && now == m_stamp)
            return true;
        m_listed = false;
        const qint64 wallNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
        if (now.Exists && wallNs - now.MtimeNs < StillMs * 1000000)
            return false;
        m_names.clear();
        if (now.Exists) {
            SystemCalls.fetch_add(1, std::memory_order_relaxed);
            const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
            m_names = QSet<QString>(names.cbegin(), names.cend());
        }
        m_stamp = now;
        m_listed = true;
        return true;
    }

    QMutex m_mutex;
    QString m_folder;
    bool m_listed = false;
    TStamp m_stamp;
    QSet<QString> m_names;
    QElapsedTimer m_checked;
};

TFolderIndex& FolderIndex()
{
    static TFolderIndex index;
    return index;
}

QString CacheFolder()
{
    return HomeDir + QStringLiteral("/vCards");
}

// Whether the cache file is there: from the folder's list where it is
// known, else on disk.
bool CacheFileThere(const QString& file)
{
    const int slash = int(file.lastIndexOf(u'/'));
    if (const std::optional<bool> held = FolderIndex().Holds(file.left(slash), file.mid(slash + 1)))
        return *held && QFileInfo(file).isFile();
    SystemCalls.fetch_add(1, std::memory_order_relaxed);
    return QFileInfo(file).isFile();
}

void NoteCacheFile(const QString& file, bool present)
{
    const int slash = int(file.lastIndexOf(u'/'));
    FolderIndex().Note(file.left(slash), file.mid(slash + 1), present);
}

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

quint64 TVCardCache::FileSystemLookups()
{
    return SystemCalls.load(std::memory_order_relaxed);
}

void TVCardCache::ForgetFolderList()
{
    FolderIndex().Forget();
}

QString TVCardCache::FindCacheFile(const QString& jid)
{
    const QString file = VCardCacheFile(jid);
    if (file.isEmpty())
        return {};
    Lookups.fetch_add(1, std::memory_order_relaxed);
    if (CacheFileThere(file))
        return file;
    const QString bare = BareJid(jid);
    if (bare.contains(u'/') || bare.contains(u'\\') || bare.contains(QChar(0)) || bare.startsWith(u'.'))
        return {};
    const QString asItStands = CacheFolder() + u'/' + bare + QStringLiteral(".xml");
    if (asItStands == file)
        return {};
    return CacheFileThere(asItStands) ? asItStands : QString();
}

void TVCardCache::WriteCacheFile(const QString& jid, const TXMLTag& card)
{
    const QString file = VCardCacheFile(jid);
    if (file.isEmpty())
        return;
    EnsureFolder(CacheFolder(), HomeDir);
    const QByteArray text = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>")
                            + card.ToXml().toUtf8();
    if (WriteStringToFile(text, file))
        NoteCacheFile(file, true);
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
        NoteCacheFile(file, QFile::exists(file));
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
