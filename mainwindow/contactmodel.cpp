// The contact list's model: kinds and pictures of JIDs, display names,
// avatars and the rows.
#include "mainwindow/contactmodel.h"

#include "core/jidentry.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/utf16units.h"
#include "core/vcard.h"
#include "core/vcardcache.h"
#include "core/xmlstream.h"
#include "core/ziavatars.h"
#include "core/zimessage.h"
#include "core/ziobject.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/ziutil.h"
#include "gui/avatarpictures.h"
#include "gui/iconpacks.h"
#include "gui/resmodule.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>

const TServiceRow ServiceTable[19] = {
    {"public", 38},  {"private", 38},     {"conference", 38}, {"client", 45},     {"smtp", 130},
    {"jud", 47},     {"jabber", 106},     {"serverlist", 109}, {"disco", 28},     {"sms", 48},
    {"pager", 49},   {"jogger", 72},      {"irc", 70},        {"service", 106},   {"directory", 47},
    {"bytestreams", 154}, {"text", 107},  {"notes", 107},     {"ile", 130},
};

namespace {

qsizetype ListIndex(const QStringList& list, const QString& name)
{
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString& line = list.at(i);
        if (line.size() > n && line.at(n) == u'=' && QStringView(line).left(n).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// An ASCII text in lower case starts with a lower-case prefix.
bool AsciiLowerStartsWith(QStringView ascii, QStringView lowerPrefix)
{
    if (lowerPrefix.size() > ascii.size())
        return false;
    for (qsizetype i = 0; i < lowerPrefix.size(); ++i) {
        char16_t c = ascii[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        if (c != lowerPrefix[i].unicode())
            return false;
    }
    return true;
}

// The user part cut before its first "%".
QString GatewayUser(const QString& jid)
{
    const QString user = JidUser(jid);
    const qsizetype percent = user.indexOf(u'%');
    return percent < 0 ? user : user.left(percent);
}

}  // namespace

// Every pixel but white and fuchsia becomes the grey of its average, at
// most 240; the picture is first drawn on white.
QImage Greyed(const QImage& picture)
{
    QImage out(picture.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    {
        QPainter p(&out);
        p.drawImage(0, 0, picture);
    }
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = line[x] & 0xFFFFFF;
            if (c == 0xFFFFFF || c == FuchsiaRgb)
                continue;
            const int grey = qMin(240, (qRed(c) + qGreen(c) + qBlue(c)) / 3);
            line[x] = qRgb(grey, grey, grey);
        }
    }
    return out;
}

namespace {

// White as the transparent colour.
QImage WhiteTransparent(const QImage& picture)
{
    QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == 0xFFFFFF)
                line[x] = 0;
        }
    }
    return img;
}

}  // namespace

TContactModel::TContactModel(IContactListHost& host) : m_host(host) {}

// ---- lookups ---------------------------------------------------------------------

TZIRosterItem* TContactModel::RosterFind(const QString& jid) const
{
    TZIRoster* roster = m_host.ContactRoster();
    return roster ? roster->Find(jid) : nullptr;
}

TZIPresence* TContactModel::PresenceOf(const QString& jid) const
{
    TZIPresences* presences = m_host.ContactPresences();
    return presences ? presences->Find(jid) : nullptr;
}

bool TContactModel::IsServerJid(const QString& jid) const
{
    return IsServer(BareJid(jid));
}

bool TContactModel::ResolveNotifier(const QString& jid, int& index) const
{
    if (jid.size() < 2 || !jid.startsWith(u'#') || !jid.endsWith(u'#'))
        return false;
    bool ok = false;
    index = jid.mid(1, jid.size() - 2).toInt(&ok);
    return ok && index >= 0 && index < m_host.NotifierCount();
}

int IContactListHost::ContactWaitingIndex(const QString& jid) const
{
    const QStringList& list = ContactWaitingList();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (SameBareJid(JidEntryJid(list.at(i)), jid))
            return int(i);
    }
    return -1;
}

int TContactModel::WaitingIndex(const QString& jid) const
{
    return m_host.ContactWaitingIndex(jid);
}

// ---- kinds -------------------------------------------------------------------------

int TContactModel::ContactKind(const QString& jid) const
{
    if (jid.isEmpty())
        return KindGroup;
    if (jid.size() >= 2 && jid.startsWith(u'#') && jid.endsWith(u'#'))
        return KindNotifier;
    const QString own = m_host.OwnJid();
    if (!own.isEmpty() && SameBareJid(jid, own))
        return KindOwnAccount;
    if (IsRoomOccupant(jid) || WaitingIndex(jid) >= 0)
        return KindNone;
    if (const TZIRosterItem* item = RosterFind(jid); item && !item->ItemType.isEmpty())
        return KindService;
    const TZIPresence* presence = PresenceOf(jid);
    if (!presence || presence->IsError)
        return KindNone;
    if (presence->Resources.size() == 1)
        return KindOneResource;
    return JidResource(jid).isEmpty() ? KindBareJid : KindFullJid;
}

QString TContactModel::ResolveJid(const QString& jid) const
{
    if (!JidResource(jid).isEmpty() || IsRoomOccupant(jid) || IsRoom(jid))
        return jid;
    const TZIPresence* presence = PresenceOf(jid);
    if (!presence || presence->Resources.size() != 1)
        return jid;
    const QString& resource = presence->Resources.front()->Resource;
    return resource.isEmpty() ? presence->Jid : presence->Jid + u'/' + resource;
}

bool TContactModel::IsRoomOccupant(const QString& jid) const
{
    return IsRoomOccupant(jid, jid.indexOf(u'/'));
}

bool TContactModel::IsRoomOccupant(const QString& jid, qsizetype slash) const
{
    return JidHasResourceAt(jid, slash) && m_host.FindRoomWindow(jid);
}

bool TContactModel::IsRoom(const QString& jid) const
{
    return !jid.isEmpty() && JidResource(jid).isEmpty() && m_host.FindRoomWindow(jid);
}

TZIMessages* TContactModel::UnreadQueue(const QString& jid) const
{
    // The first queue of the bare JID in any case.
    const QStringView bare = TUnreadOrder::BareOf(jid);
    const TUnreadQueues& queues = m_host.ContactUnreadQueues();
    const auto it = queues.lower_bound(TUnreadOrder::TBare{bare});
    if (it == queues.end() || TUnreadOrder::BareOf(it->first).compare(bare, Qt::CaseInsensitive) != 0)
        return nullptr;
    return it->second.get();
}

// ---- pictures ----------------------------------------------------------------------

int TContactModel::StatusImageIndex(const QString& jid, int picture, const TZIRosterItem* item) const
{
    return StatusImageIndex(jid, JidHostView(jid), picture, item);
}

int TContactModel::StatusImageIndex(const QString& jid, QStringView host, int picture,
                                    const TZIRosterItem* item) const
{
    // The JID is split already: its first "/" ends the host.
    const qsizetype slash = JidViewSlash(jid, host);
    if (IsRoomOccupant(jid, slash))
        return picture;
    // A bare JID is its own bare part (BareJid): no copy is made of it.
    QString bareOfFull;
    const QString& bare = slash < 0 ? jid : (bareOfFull = jid.left(slash));
    if (m_host.IsBlocked(bare))
        return Pic::Blocked;
    if (!item)
        item = RosterFind(jid);
    if (item) {
        const QString icon = item->GetIcon();
        if (!icon.isEmpty()) {
            for (const auto& pack : IconPacks) {
                if (pack->FileName == icon)
                    return picture + pack->FirstImage;
            }
        }
    }
    const bool hasType = item && !item->ItemType.isEmpty();
    if (!m_serviceStatusIcons) {
        if (IsServer(bare))
            return Pic::ServerOnline;
        if (hasType)
            return ServiceTypeImageIndex(item->ItemType);
        return picture;
    }
    if (hasType)
        return ServiceTypeImageIndex(item->ItemType);
    if (IsServer(bare))
        return Pic::ServerOnline;
    THostPictures& kept = m_hostPictures;
    if (!kept.On || !kept.Valid || host != QStringView(kept.Host)) {
        kept.Kind = HostPicture(host, kept.Offset);
        if (kept.On) {
            kept.Host = host.toString();
            kept.Valid = true;
        }
    }
    switch (kept.Kind) {
    case THostPicture::Sms: return picture == Pic::StatusOffline ? Pic::SmsOffline : Pic::SmsOnline;
    case THostPicture::Pager: return picture == Pic::StatusOffline ? Pic::PagerOffline : Pic::PagerOnline;
    case THostPicture::Pack: return picture + kept.Offset;
    case THostPicture::Plain: break;
    }
    return picture;
}

TContactModel::THostPicture TContactModel::HostPicture(QStringView host, int& offset) const
{
    offset = 0;
    // The host in lower case: an ASCII host is compared without a copy.
    const bool asciiHost = zirk::utf16::IsPlainAscii(host);
    const QString lowerHost = asciiHost ? QString() : host.toString().toLower();
    const auto hostStarts = [&](QStringView lowerPrefix) {
        return asciiHost ? AsciiLowerStartsWith(host, lowerPrefix) : lowerHost.startsWith(lowerPrefix);
    };
    if (hostStarts(u"sms"))
        return THostPicture::Sms;
    if (hostStarts(u"pager"))
        return THostPicture::Pager;
    for (const auto& pack : IconPacks) {
        if (!pack->Prefix.isEmpty() && hostStarts(pack->Prefix.toLower())) {
            offset = pack->FirstImage;
            return THostPicture::Pack;
        }
    }
    return THostPicture::Plain;
}

bool TContactModel::IsServer(QStringView bare) const
{
    if (m_hostPictures.On)
        return !m_hostPictures.Server.isEmpty() && WideSameText(bare, m_hostPictures.Server);
    const QString server = m_host.ServerHost();
    return !server.isEmpty() && WideSameText(bare, server);
}

void TContactModel::KeepHostPictures(bool on)
{
    m_hostPictures = THostPictures();
    if (on) {
        m_hostPictures.Server = m_host.ServerHost();
        m_hostPictures.On = true;
    }
}

int TContactModel::JidImageIndex(const QString& jid) const
{
    if (jid.size() >= 2 && jid.startsWith(u'#') && jid.endsWith(u'#')) {
        int index = 0;
        if (!ResolveNotifier(jid, index))
            return Pic::Plugin;
        return m_host.NotifierImageIndex(index);
    }
    if (IsRoomOccupant(jid)) {
        TJidForm* room = m_host.FindRoomWindow(jid);
        return m_host.OccupantImageIndex(room, JidResource(jid));
    }
    const TZIPresence* presence = PresenceOf(jid);
    if (!presence)
        return StatusImageIndex(jid, Pic::StatusOffline, nullptr);
    if (!presence->IsError && presence->Resources.size() == 1)
        return StatusImageIndex(jid, presence->Resources.front()->Show, nullptr);
    if (presence->IsError)
        return Pic::UnreadError;
    const QString resource = JidResource(jid);
    if (resource.isEmpty())
        return Pic::Conference;
    for (const auto& r : presence->Resources) {
        if (r->Resource == resource)
            return r->Show;
    }
    return Pic::Generic;
}

int TContactModel::ServiceImageIndex(const QString& jid) const
{
    const QString host = JidHost(jid).toLower();
    for (const auto& pack : IconPacks) {
        if (!pack->Prefix.isEmpty() && host.startsWith(pack->Prefix.toLower() + u'.')) {
            if (pack->FirstImage != Pic::UnknownService)
                return pack->FirstImage;
            break;
        }
    }
    for (const TServiceRow& row : ServiceTable) {
        if (host.startsWith(QLatin1String(row.Name) + u'.'))
            return row.Picture;
    }
    return Pic::UnknownService;
}

int TContactModel::ServiceTypeImageIndex(const QString& type) const
{
    const QString t = type.toLower();
    for (const TServiceRow& row : ServiceTable) {
        if (t == QLatin1String(row.Name))
            return row.Picture;
    }
    for (const auto& pack : IconPacks) {
        if (!pack->ServiceType.isEmpty() && pack->ServiceType.toLower() == t)
            return pack->FirstImage;
    }
    return Pic::UnknownService;
}

int TContactModel::DiscoImageIndex(const TZIObject* object) const
{
    if (!object)
        return Pic::UnknownService;
    const int p = ServiceTypeImageIndex(object->Type);
    if (p != Pic::UnknownService && p != 0)
        return p;
    return ServiceImageIndex(object->Jid);
}

bool TContactModel::IsOfflineImage(int picture, const QString& jid) const
{
    // The picture first: it spares splitting the JID of a contact shown online.
    return IsOfflinePicture(picture) && JidHasUser(jid);
}

bool TContactModel::IsOfflinePicture(int picture) const
{
    bool offline = false;
    switch (picture) {
    case Pic::StatusOffline:
    case Pic::Blink:
    case Pic::UnreadError:
    case Pic::SmsOffline:
    case Pic::PagerOffline:
        offline = true;
        break;
    default:
        if (!IconPacks.empty())
            offline = (picture - IconPacks.front()->FirstImage) % IconPackCells == IconPackCells - 1;
        break;
    }
    return offline;
}

QString TContactModel::VCardNick(const QString& jid) const
{
    const QString bare = BareJid(jid);
    const QString key = bare.toLower();
    if (key.isEmpty())
        return {};
    if (const auto known = m_vcardNicks.constFind(key); known != m_vcardNicks.cend())
        return known.value();
    QString nick;
    if (const QString path = TVCardCache::FindCacheFile(bare); !path.isEmpty()) {
        if (const std::unique_ptr<TXMLTag> tag = LoadXmlFile(path)) {
            TVCard card;
            card.FromXml(*tag);
            nick = card.NickName;
        }
    }
    m_vcardNicks.insert(key, nick);
    return nick;
}

void TContactModel::ForgetVCardNick(const QString& jid)
{
    m_vcardNicks.remove(BareJid(jid).toLower());
}

QStringList TContactModel::VCardNicks() const
{
    QStringList lines;
    for (auto it = m_vcardNicks.cbegin(); it != m_vcardNicks.cend(); ++it) {
        if (!it.value().isEmpty())
            lines.append(it.key() + u'=' + it.value());
    }
    lines.sort();
    return lines;
}

// ---- names ---------------------------------------------------------------------------

QString TContactModel::DisplayName(const QString& jid, bool withResource) const
{
    if (jid.size() >= 2 && jid.startsWith(u'#') && jid.endsWith(u'#')) {
        int index = 0;
        if (ResolveNotifier(jid, index))
            return m_host.NotifierCaption(index);
        return jid;
    }
    if (jid == m_host.ServerHost()) {
        const QString name = m_host.ServerName();
        if (!name.isEmpty())
            return name;
    }
    const bool occupant = IsRoomOccupant(jid);
    if (occupant)
        return withResource ? jid : JidResource(jid);

    const TZIRosterItem* item = RosterFind(jid);
    const QString rosterName = item ? item->Name : QString();
    QString result;
    if (m_forceVCardNicks) {
        result = VCardNick(jid);
        if (result.isEmpty())
            result = rosterName;
    } else {
        result = rosterName;
        if (result.isEmpty())
            result = VCardNick(jid);
    }
    if (result.isEmpty())
        result = GatewayUser(jid);
    const QString resource = JidResource(jid);
    if (withResource && !resource.isEmpty()) {
        if (const TZIPresence* presence = PresenceOf(jid); presence && presence->Resources.size() > 1)
            result += QStringLiteral(" (") + resource + u')';
    }
    if (result.isEmpty())
        result = BareJid(jid);
    return result;
}

// ---- avatars ---------------------------------------------------------------------------

QImage TContactModel::AvatarBitmap(const QString& jid)
{
    if (!AvatarSupport() || IsRoomOccupant(jid) || IsRoom(jid))
        return {};
    const QString own = m_host.OwnJid();
    if (!own.isEmpty() && SameBareJid(jid, own)) {
        if (!m_host.IsOnline() || m_host.IsConnecting())
            return {};
        if (!ZIRKOptions || !ZIRKOptions->Preferences)
            return {};
        TZIPreferences& prefs = *ZIRKOptions->Preferences;
        const QByteArray data = QByteArray::fromBase64(prefs.ReadValue("avatar/image", 0, QString()).toLatin1());
        const QString mime = prefs.ReadValue("avatar/mimetype", 0, QString());
        if (data.isEmpty() || mime.isEmpty() || data.size() > MaxAvatarBytes)
            return {};
        TAvatarKind kind = TAvatarKind::Jpeg;
        if (mime == u"image/png")
            kind = TAvatarKind::Png;
        else if (mime == u"image/gif")
            kind = TAvatarKind::Gif;
        const QImage picture = DecodeAvatarPicture(data, kind);
        return picture.isNull() ? QImage() : WhiteTransparent(picture);
    }
    TZIAvatars* avatars = m_host.ContactAvatars();
    if (jid.isEmpty() || JidUser(jid).isEmpty() || !avatars)
        return {};
    if (const TZIPresence* presence = PresenceOf(jid)) {
        const QString resource = JidResource(jid);
        const TZIResource* chosen = nullptr;
        for (const auto& r : presence->Resources) {
            if (r->GetAvatarHash().isEmpty())
                continue;
            if (resource.isEmpty() || r->Resource == resource) {
                chosen = r.get();
                break;
            }
        }
        if (chosen)
            return GetAvatarBitmap(*avatars, jid, chosen->GetAvatarHash(), true);
    }
    const QString key = BareJid(jid).toLower();
    const qsizetype at = ListIndex(m_offlineAvatars, key);
    if (at < 0)
        return {};
    const QString hash = m_offlineAvatars.at(at).mid(key.size() + 1);
    if (hash.isEmpty())
        return {};
    const QImage stored = GetAvatarBitmap(*avatars, jid, hash, false);
    if (stored.isNull()) {
        m_offlineAvatars.removeAt(at);
        return {};
    }
    return Greyed(stored);
}

bool TContactModel::HasKnownAvatar(const QString& jid) const
{
    TZIAvatars* avatars = m_host.ContactAvatars();
    if (!AvatarSupport() || !avatars)
        return false;
    const TZIPresence* presence = PresenceOf(jid);
    if (!presence)
        return false;
    for (const auto& r : presence->Resources) {
        const QString hash = r->GetAvatarHash();
        if (!hash.isEmpty() && avatars->Holds(hash))
            return true;
    }
    return false;
}

qsizetype TContactModel::AvatarEntry(const QString& key) const
{
    // The index follows the list as long as its length does; a list
    // changed by others is indexed again. Keys the index cannot hold are
    // searched for.
    if (key.contains(u'='))
        return ListIndex(m_offlineAvatars, key);
    const auto holds = [this, &key](qsizetype at) {
        const QString& entry = m_offlineAvatars.at(at);
        return entry.size() > key.size() && entry.at(key.size()) == u'=' &&
               QStringView(entry).left(key.size()).compare(key, Qt::CaseInsensitive) == 0;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0 || m_avatarIndexed != m_offlineAvatars.size()) {
            m_avatarAt.clear();
            // The first entry of a key counts.
            for (qsizetype i = m_offlineAvatars.size() - 1; i >= 0; --i) {
                const QString& entry = m_offlineAvatars.at(i);
                const qsizetype eq = entry.indexOf(u'=');
                if (eq > 0)
                    m_avatarAt.insert(entry.left(eq).toLower(), i);
            }
            m_avatarIndexed = m_offlineAvatars.size();
        }
        const auto it = m_avatarAt.constFind(key);
        if (it == m_avatarAt.cend())
            return attempt == 0 ? -1 : ListIndex(m_offlineAvatars, key);
        if (*it < m_offlineAvatars.size() && holds(*it))
            return *it;
    }
    return ListIndex(m_offlineAvatars, key);
}

void TContactModel::RememberAvatarHash(const QString& jid, const QString& hash)
{
    const QString key = BareJid(jid).toLower();
    // An empty hash leaves no entry.
    const qsizetype i = AvatarEntry(key);
    if (i >= 0) {
        if (hash.isEmpty()) {
            m_offlineAvatars.removeAt(i);
            m_avatarIndexed = -1;
        } else {
            m_offlineAvatars[i] = key + u'=' + hash;
        }
        return;
    }
    if (!hash.isEmpty()) {
        m_offlineAvatars.append(key + u'=' + hash);
        if (m_avatarIndexed == m_offlineAvatars.size() - 1) {
            m_avatarAt.insert(key, m_offlineAvatars.size() - 1);
            m_avatarIndexed = m_offlineAvatars.size();
        }
    }
}

// ---- rows ------------------------------------------------------------------------------

TContactRow* TContactModel::FindRow(const QString& jid) const
{
    Settle();
    const QString key = jid.toLower();
    if (TContactRow* exact = m_contactRows.value(key))
        return exact;
    if (IsRoomOccupant(jid))
        return nullptr;
    // Entries of one bare JID stand together: the bare JID, then its full
    // JIDs.
    const QString bare = BareJid(key);
    TContactRow* only = nullptr;
    int count = 0;
    if (TContactRow* n = m_contactRows.value(bare)) {
        only = n;
        ++count;
    }
    for (TContactRow* full : m_contactRows.FullRows(bare, 2)) {
        only = full;
        if (++count > 1)
            return nullptr;
    }
    return count == 1 ? only : nullptr;
}

TContactRowIndex::TEntry* TContactRowIndex::Find(const QString& key)
{
    const auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), key,
                                     [](const TEntry& entry, const QString& k) { return entry.Key < k; });
    return it != m_sorted.end() && it->Key == key ? &*it : nullptr;
}

TContactRow* TContactRowIndex::value(const QString& key) const
{
    if (const TEntry* entry = Find(key))
        return entry->Row;
    return m_later.value(key);
}

void TContactRowIndex::insert(const QString& key, TContactRow* row)
{
    // Past the last key: appended.
    if ((m_sorted.empty() || zirk::utf16::CompareUnits(m_sorted.back().Key, key) < 0) &&
        (m_later.isEmpty() || m_later.lastKey() < key)) {
        m_sorted.push_back({key, row});
        ++m_live;
        return;
    }
    if (TEntry* entry = Find(key)) {
        if (!entry->Row) {
            ++m_live;
            --m_gone;
        }
        entry->Row = row;
        return;
    }
    auto it = m_later.find(key);
    if (it != m_later.end()) {
        it.value() = row;
        return;
    }
    m_later.insert(key, row);
    ++m_live;
}

void TContactRowIndex::forget(const QString& key, const TContactRow* row)
{
    if (TEntry* entry = Find(key)) {
        if (entry->Row != row)
            return;
        entry->Row = nullptr;
        --m_live;
        ++m_gone;
        if (m_gone > 64 && m_gone > m_sorted.size() / 2)
            Tidy();
        return;
    }
    auto it = m_later.find(key);
    if (it != m_later.end() && it.value() == row) {
        m_later.erase(it);
        --m_live;
    }
}

void TContactRowIndex::Tidy()
{
    m_sorted.erase(std::remove_if(m_sorted.begin(), m_sorted.end(), [](const TEntry& e) { return !e.Row; }),
                   m_sorted.end());
    m_gone = 0;
}

void TContactRowIndex::clear()
{
    m_sorted.clear();
    m_later.clear();
    m_live = 0;
    m_gone = 0;
}

QList<TContactRow*> TContactRowIndex::FullRows(const QString& bareKey, int limit) const
{
    QList<TContactRow*> rows;
    const QString prefix = bareKey + u'/';
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), prefix,
                               [](const TEntry& entry, const QString& k) { return entry.Key < k; });
    for (; it != m_sorted.end() && it->Key.startsWith(prefix) && rows.size() < limit; ++it) {
        if (it->Row)
            rows.append(it->Row);
    }
    for (auto later = m_later.lowerBound(prefix);
         later != m_later.cend() && later.key().startsWith(prefix) && rows.size() < limit; ++later)
        rows.append(later.value());
    return rows;
}

int TContactModel::RowKind(const TContactRow* row) const
{
    return ContactKind(ResolveJid(row ? row->Data.Jid : QString()));
}

TContactRowInfo TContactModel::RowInfo(const TContactRow* row) const
{
    TContactRowInfo info;
    if (!row)
        return info;
    info.Jid = row->Data.Jid;
    info.Kind = RowKind(row);
    if (row->ParentRow)
        info.Group = row->ParentRow->Data.GroupKey;
    info.Picture = row->ImageIndex;
    info.UnreadPicture = row->Data.UnreadImage;
    info.Text = row->DisplayText;
    info.Hidden = row->HiddenFlag;
    return info;
}

QList<TContactGroupInfo> TContactModel::Groups() const
{
    Settle();
    QList<TContactGroupInfo> groups;
    for (auto it = m_groupRows.cbegin(); it != m_groupRows.cend(); ++it) {
        const TContactRow* row = it.value();
        if (!row->IsGroupNode || row->ParentRow)
            continue;
        groups.append({it.key(), row->Data.GroupName, row->VisibleCount, row->TotalCount});
    }
    return groups;
}
