#pragma once
// One administration list of a room (voice, ban, member, moderator, admin
// or owner list): asking the room for the items that carry a role or
// affiliation, keeping what the user adds and removes, and sending the
// changes. Every list goes in the admin namespace, and every changed item
// in a request of its own: rooms of today apply only the first item of a
// request, and refuse the owner namespace for lists.
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class IZISession;
class TXMLTag;

struct TRoomListKind
{
    const char* CaptionKey;  // language key of the window caption
    const char* Attribute;   // "role" or "affiliation"
    const char* ListedValue;
    const char* RemovedValue;
};
// Voice, ban, member, moderator, admin and owner list, in menu order.
const std::array<TRoomListKind, 6>& RoomListKinds();

struct TRoomListEntry
{
    QString Jid;
    QString Nick;
};

class TRoomAdminList
{
public:
    explicit TRoomAdminList(std::function<IZISession*()> session);
    ~TRoomAdminList();
    TRoomAdminList(const TRoomAdminList&) = delete;
    TRoomAdminList& operator=(const TRoomAdminList&) = delete;

    // Asks the room for the items whose attribute holds listedValue.
    void Request(const QString& room, const QString& attribute, const QString& listedValue,
                 const QString& removedValue);
    // Any answer, before what follows from it.
    std::function<void()> OnAnswer;
    // The answer: the listed items with a JID (in the room's order).
    std::function<void(const QList<TRoomListEntry>& entries)> OnList;
    // An error answer; the stanza goes on to the room window.
    std::function<void()> OnError;

    // The user's changes. A JID removed and added again is added once; a
    // JID added and removed again is removed once.
    void Add(const QString& jid);
    void Remove(const QString& jid);
    const QStringList& ToAdd() const { return m_toAdd; }
    const QStringList& ToRemove() const { return m_toRemove; }
    // Sends the changes: added JIDs first, then removed ones, each list
    // sorted, one request per item. Returns the number of requests.
    int Submit();

    const QString& Room() const { return m_room; }
    const QString& Attribute() const { return m_attribute; }
    const QString& ListedValue() const { return m_listedValue; }
    const QString& RemovedValue() const { return m_removedValue; }

    // The answer as the request's callback gets it; true consumes it.
    bool ReceiveRoomList(TXMLTag& tag);

private:
    IZISession* Session() const { return m_session ? m_session() : nullptr; }
    void SendItem(const QString& jid, const QString& value);

    std::function<IZISession*()> m_session;
    QString m_room;
    QString m_attribute;
    QString m_listedValue;
    QString m_removedValue;
    QStringList m_toAdd;
    QStringList m_toRemove;
    // Nicks of the listed JIDs: roles change by nick.
    QList<TRoomListEntry> m_listed;
    int m_callbackId = -1;
    IZISession* m_callbackSession = nullptr;
};
