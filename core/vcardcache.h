#pragma once
// The vCard cache: one file per bare JID in the "vCards" folder of the
// home folder, asked for when missing and replaced by every vCard result.
// Rooms and their occupants are left out.

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class IZISession;
class TXMLTag;

class TVCardCache
{
public:
    explicit TVCardCache(std::function<IZISession*()> session);

    // Asks for jid's vCard unless its file is there or it was asked for
    // already and no card has come since.
    void RequestCachedVCard(const QString& jid);
    // Forgets which cards were asked for (a new connection).
    void ForgetRequests() { m_asked.clear(); }
    // File-system look-ups made for cache files so far (FindCacheFile).
    static quint64 FileLookups();
    // System calls made for them (a file's or the folder's look-up, a
    // reading of the folder).
    static quint64 FileSystemLookups();
    // Drops what is known of the cache folder's files (tests).
    static void ForgetFolderList();
    // A vCard get for the own card went out with this id: its result may
    // come without "from".
    void NoteOwnRequest(const QString& id);
    // The stanza callback of vCard results: writes the file, or removes it
    // for an empty card. Never consumes the result.
    bool StoreCachedVCard(TXMLTag& tag);
    // Writes the card as the cache file of jid (the XML declaration, then
    // the element); failures are swallowed.
    static void WriteCacheFile(const QString& jid, const TXMLTag& card);
    // <home>/vCards/<JidFileName>.xml; empty without a home or a JID.
    static QString VCardCacheFile(const QString& jid);
    // The cache file of jid that is there: the name the cache writes, else
    // a file named by the bare JID as it stands; empty when there is none.
    // A folder that has been still for a while is looked up from its list
    // of files, which follows this program's writes at once and others'
    // within a second.
    static QString FindCacheFile(const QString& jid);

    // The offer to fill an empty own card is still open (once per run).
    bool OfferVCard = true;
    // Whether a vCard window shows the own card; asks the user whether to
    // fill the empty own card, after the stanza's handling and without
    // blocking, and calls answer with the choice (true: yes) once the user
    // made it; opens the own card's window.
    std::function<bool()> OwnCardWindowOpen;
    std::function<void(std::function<void(bool yes)> answer)> AskFillOwnCard;
    std::function<void(const QString& jid)> ShowOwnCard;

    // A card of jid (its bare JID) was stored or removed.
    std::function<void(const QString& bareJid)> OnStored;

    // What the contact list knows of a JID.
    std::function<bool(const QString& jid)> IsRoom;
    std::function<bool(const QString& jid)> IsRoomOccupant;

private:
    bool Room(const QString& jid) const { return IsRoom && IsRoom(jid); }
    bool Occupant(const QString& jid) const { return IsRoomOccupant && IsRoomOccupant(jid); }

    void OfferOwnCard(const QString& jid);

    std::function<IZISession*()> m_session;
    // Ids of own-card requests not answered yet.
    QStringList m_ownRequests;
    // Lower-case bare JIDs asked for and not answered with a card yet.
    QSet<QString> m_asked;
};
