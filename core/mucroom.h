#pragma once
// One multi-user chat room as the user takes part in it: the join, status
// and leave presences (always to the occupant JID, room/nick), the occupant
// list with roles, affiliations and status, nick changes (status 303),
// removal by the room, and the requests of a participant, moderator or
// owner. The room window shows what it reports through its events.
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class IZISession;
class TXMLTag;
class TZIMessage;

inline const QString MucNamespace = QStringLiteral("http://jabber.org/protocol/muc");
inline const QString MucUserNamespace = QStringLiteral("http://jabber.org/protocol/muc#user");
inline const QString MucAdminNamespace = QStringLiteral("http://jabber.org/protocol/muc#admin");
inline const QString MucOwnerNamespace = QStringLiteral("http://jabber.org/protocol/muc#owner");

// The nick colours: name and 0xRRGGBB. New occupants take them in turn.
struct TNickColour
{
    const char* Name;
    uint32_t Rgb;
};
inline constexpr int NickColourCount = 35;
const std::array<TNickColour, NickColourCount>& NickColours();
// A nick colour as the views take colours (0x00BBGGRR); index modulo the
// table.
uint32_t NickColourValue(int index);

// What one presence of a room says.
struct TRoomPresence
{
    QString From;
    QString Nick;  // the resource: whom it is about
    QString Type;
    // The muc#user item.
    QString ItemNick;
    QString ItemJid;
    QString Affiliation;
    QString Role;
    QString Reason;
    QString Actor;  // the actor's nick, else its JID, else its text
    QStringList Codes;
    bool Created = false;  // the older "created" element
    bool IsError = false;
    QString ErrorCode;
    QString ErrorText;
    QString Show;
    QString Status;

    bool HasCode(const char* code) const { return Codes.contains(QLatin1String(code)); }
};
TRoomPresence ParseRoomPresence(const TXMLTag& tag);

// Index of a show value in "", "chat", "away", "xa", "dnd"; 0 for others.
int RoomShowIndex(const QString& show);

// With an invitation the room is asked to make jid a member (id "invite";
// the answer is not waited for).
void SendMemberGrant(IZISession& session, const QString& roomJid, const QString& jid);

struct TRoomOccupant
{
    QString Nick;
    int Colour = 0;     // index into NickColours
    QString Jid;        // real JID; empty when the room hides it
    QString Affiliation;
    QString Role;
    QString Status;     // status text
    QString Show;
    int StatusIndex = -1;  // RoomShowIndex of Show; -1 before the first
};

// Where a message that the room sent goes.
enum class TRoomMessageRoute
{
    Drop,           // a blocked occupant
    ChatWindow,     // a private chat message
    Notice,         // an error: one notice line
    View,           // room traffic
    OccupantQueue,  // the occupant's own queue (normal, headline, system)
};

class TMucRoom
{
public:
    explicit TMucRoom(std::function<IZISession*()> session);
    ~TMucRoom();
    TMucRoom(const TMucRoom&) = delete;
    TMucRoom& operator=(const TMucRoom&) = delete;

    const QString& Room() const { return m_room; }
    const QString& OwnNick() const { return m_ownNick; }
    // The user's role when it is not "participant"; empty otherwise.
    const QString& OwnRole() const { return m_ownRole; }
    const QString& Password() const { return m_password; }
    void SetPassword(const QString& password) { m_password = password; }
    bool Joining() const { return m_joining; }
    bool Joined() const { return m_joined; }
    bool NickChangePending() const { return m_nickChangePending; }
    // The description the user gave a room this join may create: offered
    // in the new room's configuration form.
    const QString& Description() const { return m_description; }
    void SetDescription(const QString& description) { m_description = description; }
    // The room was created by this join; its configuration form was asked.
    bool Created() const { return m_created; }

    // In the order they came, until someone leaves: the last takes the
    // place of who left.
    const std::vector<TRoomOccupant>& Occupants() const { return m_occupants; }
    // The occupant of the nick (exact comparison); -1 / null without one.
    // A look-up costs the same in a crowded room as in an empty one.
    int IndexOf(const QString& nick) const;
    const TRoomOccupant* Find(const QString& nick) const;
    bool IsOwnNick(const QString& nick) const;

    // ---- requests ----------------------------------------------------------
    // The join presence to room/nick; the password goes inside the muc
    // element. The room replays its history to every new occupant.
    void Join(const QString& room, const QString& nick, const QString& password);
    // The unavailable presence to room/own nick.
    void Leave();
    // Show index 0..4 and status text to room/own nick.
    void SendStatus(int show, const QString& status);
    // Available presence to room/new nick; false (nothing sent) while a
    // change is pending or for an empty nick.
    bool ChangeNick(const QString& nick, int show, const QString& status);
    // Moderation in the admin namespace; an empty reason is sent empty.
    void Kick(const QString& nick, const QString& reason);
    // Ban of the real JID when it is known, else of the nick.
    void Ban(const QString& nick, const QString& jid, const QString& reason);
    void SetRole(const QString& nick, const QString& role, const QString& reason = QString());
    void SetAffiliation(const QString& jid, const QString& affiliation, const QString& reason = QString());
    // The owner's configuration form (the answer comes as a data form).
    void RequestConfiguration();
    void Destroy(const QString& reason);

    // ---- what the room sends -------------------------------------------------
    void HandlePresence(const TXMLTag& tag);
    // Blocked: the sender is blocked; dndQueueing: chat messages are queued
    // on the occupant instead of opening a window.
    TRoomMessageRoute RouteMessage(const TZIMessage& message, bool blocked, bool dndQueueing) const;

    // ---- events ----------------------------------------------------------------
    // The first occupant was listed: the room took the user.
    std::function<void()> OnJoined;
    // The room refused the join (an error presence while joining).
    std::function<void(const QString& code, const QString& text)> OnJoinRefused;
    // An error presence after the join.
    std::function<void(const QString& code, const QString& text)> OnErrorNotice;
    std::function<void(const TRoomOccupant& occupant)> OnOccupantAdded;
    // A listed occupant's presence; oldStatusIndex is the index before.
    std::function<void(const TRoomOccupant& occupant, int oldStatusIndex)> OnOccupantChanged;
    std::function<void(const TRoomOccupant& occupant, const TRoomPresence& presence)> OnOccupantLeft;
    // The user was removed (kicked, banned, the room destroyed ...).
    std::function<void(const TRoomPresence& presence)> OnRemoved;
    std::function<void(const QString& oldNick, const QString& newNick)> OnNickChanged;
    // The form of a room this join created (the room's answer, with its
    // x:data form inside the muc#owner query): the user fills it in and
    // the room opens to others once it has it. Without a handler the
    // answer goes on to the session's other handlers.
    std::function<void(const TXMLTag& answer)> OnConfigurationForm;

private:
    IZISession* Session() const { return m_session ? m_session() : nullptr; }
    void SendAdminItem(const QByteArray& key, const QString& value, const QByteArray& attribute,
                       const QString& attributeValue, const QString& reason, bool withReason);
    void SendOwnerQuery(const QString& type, const QByteArray& child);
    void Apply(size_t at, const TRoomPresence& presence);
    // Occupant list and nick index change only through these.
    void AddOccupant(TRoomOccupant occupant);
    void RenameOccupant(size_t at, const QString& nick);
    void RemoveOccupant(size_t at);
    void ClearOccupants();

    std::function<IZISession*()> m_session;
    QString m_room;
    QString m_ownNick;
    QString m_ownRole;
    QString m_password;
    bool m_joining = false;
    bool m_joined = false;
    bool m_nickChangePending = false;
    QString m_description;
    bool m_created = false;
    int m_formCallback = -1;
    IZISession* m_formSession = nullptr;
    void RequestCreatedRoomForm();
    int m_nextColour = 0;
    std::vector<TRoomOccupant> m_occupants;
    // nick -> position in m_occupants
    QHash<QString, size_t> m_index;
};
