#pragma once
// The vCard cache: one file per bare JID in the "vCards" folder of the
// home folder, asked for when missing and replaced by every vCard result.
// Rooms and their occupants are left out.

#include <QString>

#include <functional>

class IZISession;
class TXMLTag;

class TVCardCache
{
public:
    explicit TVCardCache(std::function<IZISession*()> session);

    // Asks for jid's vCard unless its file is there.
    void RequestCachedVCard(const QString& jid);
    // The stanza callback of vCard results: writes the file, or removes it
    // for an empty card. Never consumes the result.
    bool StoreCachedVCard(TXMLTag& tag);
    // <home>/vCards/<JidFileName>.xml; empty without a home or a JID.
    static QString VCardCacheFile(const QString& jid);

    // What the contact list knows of a JID.
    std::function<bool(const QString& jid)> IsRoom;
    std::function<bool(const QString& jid)> IsRoomOccupant;

private:
    bool Room(const QString& jid) const { return IsRoom && IsRoom(jid); }
    bool Occupant(const QString& jid) const { return IsRoomOccupant && IsRoomOccupant(jid); }

    std::function<IZISession*()> m_session;
};
