#pragma once
// The contact list's model: what the list knows of JIDs (kinds, pictures,
// display names, avatars), its rows with their lookup by JID, the lists it
// keeps (last avatar hashes, vCard nick names) and its display flags. The
// tree shows the rows; menus, drag and drop, hints and quick search read
// them here. The roster, presences, unread queues and the session come
// from the host.
#include "account/contactdirectory.h"
#include "gui/guiutils.h"
#include "mainwindow/contactlisthost.h"

#include <QImage>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TZIObject;
class TZIPresence;
class TZIRosterItem;

// Contact kinds.
inline constexpr int KindNone = ContactKinds::None;
inline constexpr int KindOneResource = ContactKinds::OneResource;
inline constexpr int KindFullJid = ContactKinds::FullJid;
inline constexpr int KindBareJid = ContactKinds::BareJid;
inline constexpr int KindOwnAccount = ContactKinds::OwnAccount;
inline constexpr int KindService = ContactKinds::Service;
inline constexpr int KindGroup = ContactKinds::Group;
inline constexpr int KindNotifier = ContactKinds::Notifier;

// The service table: type name (also the first label of a service host)
// and its picture, looked up in this order.
struct TServiceRow
{
    const char* Name;
    int Picture;
};
extern const TServiceRow ServiceTable[19];

// One row of the list: a group, a contact, a resource of a contact or an
// entry of a pseudo group. The tree's node of a row shows it.
class TContactRow
{
public:
    // JID (empty for a group), group key and name (also of a contact shown
    // with its resources), unread picture.
    TElRosterItem Data;
    // The status picture: a number in the shared image list; -1 none.
    int ImageIndex = -1;
    // Offline-like: hidden while the tree filters.
    bool HiddenFlag = false;
    bool IsGroupNode = false;
    // The blink picture, shown before the status picture while messages
    // wait: the main timer alternates it between the blink frame and the
    // unread picture. -1 none. (Kept small: it fits beside the flags.)
    qint16 BlinkImage = -1;
    // Text as shown: the name and the status on a second line; a counted
    // group's name with its counter.
    QString DisplayText;
    // Of a counted group: children not offline-like, and all.
    int VisibleCount = -1;
    int TotalCount = -1;
    // The row above it; null for a top row.
    TContactRow* ParentRow = nullptr;

protected:
    ~TContactRow() = default;
};

using TContactRowMap = QMap<QString, TContactRow*>;

// The rows of JIDs by key (the JID in lower case), in key order. A build
// adds its rows in key order: they are appended to one array, which needs
// neither a node nor a hash per row; a key that comes out of order goes to
// a small map beside it. A row taken out of the array leaves its key
// behind until the array is tidied.
class TContactRowIndex
{
public:
    TContactRow* value(const QString& key) const;
    // The key's row becomes row.
    void insert(const QString& key, TContactRow* row);
    // Drops the key's entry if it is row.
    void forget(const QString& key, const TContactRow* row);
    void clear();
    void reserveEntries(qsizetype count) { m_sorted.reserve(size_t(count)); }
    // The entries it has room for without growing.
    size_t capacity() const { return m_sorted.capacity(); }
    qsizetype size() const { return m_live; }
    bool isEmpty() const { return m_live == 0; }
    // Calls f(key, row) for each entry in key order.
    template <class F> void ForEach(F f) const
    {
        auto later = m_later.cbegin();
        for (const TEntry& entry : m_sorted) {
            if (!entry.Row)
                continue;
            for (; later != m_later.cend() && later.key() < entry.Key; ++later)
                f(later.key(), later.value());
            f(entry.Key, entry.Row);
        }
        for (; later != m_later.cend(); ++later)
            f(later.key(), later.value());
    }
    // The rows of the full JIDs of a bare key, at most limit of them.
    QList<TContactRow*> FullRows(const QString& bareKey, int limit) const;

private:
    struct TEntry
    {
        QString Key;
        TContactRow* Row;
    };
    // The entry of a key in m_sorted, or null.
    TEntry* Find(const QString& key);
    const TEntry* Find(const QString& key) const { return const_cast<TContactRowIndex*>(this)->Find(key); }
    void Tidy();

    std::vector<TEntry> m_sorted;
    QMap<QString, TContactRow*> m_later;
    qsizetype m_live = 0;
    size_t m_gone = 0;
};

// Every pixel but white and fuchsia becomes the grey of its average (at
// most 240), drawn on white: offline avatars.
QImage Greyed(const QImage& picture);

// What the list shows of one row.
struct TContactRowInfo
{
    QString Jid;
    int Kind = KindGroup;
    // Key of the row above it (a group, or a contact over its resources).
    QString Group;
    int Picture = -1;
    int UnreadPicture = -1;
    QString Text;
    bool Hidden = false;
};

// A group with its counter; Visible and All are -1 for uncounted groups.
struct TContactGroupInfo
{
    QString Key;
    QString Name;
    int Visible = -1;
    int All = -1;
};

class TContactModel
{
public:
    explicit TContactModel(IContactListHost& host);
    TContactModel(const TContactModel&) = delete;
    TContactModel& operator=(const TContactModel&) = delete;

    IContactListHost& Host() const { return m_host; }

    // ---- rows ------------------------------------------------------------------------
    // The row of a JID; without an exact one, the only row of its bare JID
    // (the bare JID or one full JID). Null when there is none or several.
    TContactRow* FindRow(const QString& jid) const;
    // Exact lookups: by JID (any case) and by group key.
    TContactRow* ContactRow(const QString& jid) const
    {
        Settle();
        return m_contactRows.value(jid.toLower());
    }
    TContactRow* GroupRow(const QString& key) const
    {
        Settle();
        return m_groupRows.value(key);
    }
    // Lower-case JID -> row; group key -> row.
    const TContactRowIndex& ContactRows() const
    {
        Settle();
        return m_contactRows;
    }
    const TContactRowMap& GroupRows() const
    {
        Settle();
        return m_groupRows;
    }
    int RowKind(const TContactRow* row) const;
    TContactRowInfo RowInfo(const TContactRow* row) const;
    // The group rows of the top level, by key.
    QList<TContactGroupInfo> Groups() const;

    // ---- kinds and pictures --------------------------------------------------------
    int ContactKind(const QString& jid) const;
    QString ResolveJid(const QString& jid) const;
    bool IsRoomOccupant(const QString& jid) const;
    // The same with the JID's first "/" known (-1: none).
    bool IsRoomOccupant(const QString& jid, qsizetype slash) const;
    bool IsRoom(const QString& jid) const;
    TZIMessages* UnreadQueue(const QString& jid) const;
    int StatusImageIndex(const QString& jid, int picture, const TZIRosterItem* item) const;
    // The same for a JID split already: host is JidHostView(jid).
    int StatusImageIndex(const QString& jid, QStringView host, int picture, const TZIRosterItem* item) const;
    // While a run of contacts is shown at once (a build): the server's
    // name is read once, and what a host's name makes of a status picture
    // is kept for the last host asked (most contacts share a few hosts).
    // Nothing either depends on changes within such a run.
    void KeepHostPictures(bool on);
    int JidImageIndex(const QString& jid) const;
    int ServiceImageIndex(const QString& jid) const;
    int ServiceTypeImageIndex(const QString& type) const;
    int DiscoImageIndex(const TZIObject* object) const;
    bool IsOfflineImage(int picture, const QString& jid) const;
    // Whether a picture is one of an offline contact (any JID).
    bool IsOfflinePicture(int picture) const;
    QString VCardNick(const QString& jid) const;
    // Index of the first waiting-list entry of the JID's bare JID, or -1.
    int WaitingIndex(const QString& jid) const;

    // ---- names and avatars ---------------------------------------------------------
    QString DisplayName(const QString& jid, bool withResource) const;
    // The avatar of a JID; a null image when there is none.
    QImage AvatarBitmap(const QString& jid);
    bool HasKnownAvatar(const QString& jid) const;
    // Keeps a contact's last avatar hash for its offline picture; an empty
    // hash forgets it.
    void RememberAvatarHash(const QString& jid, const QString& hash);

    // ---- what the model keeps ------------------------------------------------------
    // "lower-case bare JID=hash"
    QStringList& OfflineAvatars() { return m_offlineAvatars; }
    // "lower-case bare JID=nick" of the nicknames read so far.
    QStringList VCardNicks() const;
    // Forgets what was read of the cached cards: all of them, or one JID's
    // after its card changed.
    void ForgetVCardNicks() { m_vcardNicks.clear(); }
    void ForgetVCardNick(const QString& jid);
    // Display flags.
    bool ForceVCardNicks() const { return m_forceVCardNicks; }
    void SetForceVCardNicks(bool on) { m_forceVCardNicks = on; }
    bool ShowStatusText() const { return m_showStatusText; }
    void SetShowStatusText(bool on) { m_showStatusText = on; }
    bool ServiceStatusIcons() const { return m_serviceStatusIcons; }
    void SetServiceStatusIcons(bool on) { m_serviceStatusIcons = on; }
    bool OnlineFirst() const { return m_onlineFirst; }
    void SetOnlineFirst(bool on) { m_onlineFirst = on; }

    // ---- the host's models -------------------------------------------------------
    TZIRosterItem* RosterFind(const QString& jid) const;
    TZIPresence* PresenceOf(const QString& jid) const;

private:
    friend class TContactList;

    // The rows are complete before they are looked up: a build of the
    // tree spread over several turns is finished first.
    void Settle() const
    {
        if (m_settle)
            m_settle();
    }
    bool IsServerJid(const QString& jid) const;
    // The position of a key's entry in m_offlineAvatars, or -1.
    qsizetype AvatarEntry(const QString& key) const;
    bool ResolveNotifier(const QString& jid, int& index) const;
    // What a host's name makes of a status picture: nothing, the SMS or
    // pager pictures, or an icon pack's (offset: its first picture).
    enum class THostPicture { Plain, Sms, Pager, Pack };
    THostPicture HostPicture(QStringView host, int& offset) const;
    // Whether a bare JID is the server's (its name read once while host
    // pictures are kept).
    bool IsServer(QStringView bare) const;
    struct THostPictures
    {
        bool On = false;
        bool Valid = false;
        QString Server;
        QString Host;
        THostPicture Kind = THostPicture::Plain;
        int Offset = 0;
    };
    mutable THostPictures m_hostPictures;

    IContactListHost& m_host;
    std::function<void()> m_settle;
    // Filled by the tree as it makes and deletes nodes.
    TContactRowMap m_groupRows;    // group key -> row
    TContactRowIndex m_contactRows;
    QStringList m_offlineAvatars;
    // Key -> position in m_offlineAvatars, for the list of the length
    // m_avatarIndexed (-1: to be built).
    mutable QHash<QString, qsizetype> m_avatarAt;
    mutable qsizetype m_avatarIndexed = -1;
    // Lower-case bare JID -> the nickname of its cached card; empty when
    // the card has none or there is no card: each file is read once.
    mutable QHash<QString, QString> m_vcardNicks;
    bool m_forceVCardNicks = false;
    bool m_showStatusText = false;
    bool m_serviceStatusIcons = true;
    bool m_onlineFirst = false;
};
