/*
 * Finds the window of a chat room and passes it messages, links, passwords and invitations. The
 * finders walk TXForm::Forms() anew at each call, so no list of rooms has to be kept in step with
 * the windows. Most routines go through FindRoomWindow, which compares bare JIDs. Two things
 * outlast a call, both as function statics: the list of blocked occupants and the pointer to the
 * last join dialog.
 */
#include "conversations/roomrouting.h"

#include "account/account.h"
#include "conversations/customconfform.h"
#include "conversations/groupchatform.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/mucroom.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/ziutil.h"

#include <QPointer>
#include <QStringList>

namespace {

// Handed out by reference, so that testing, toggling and clearing work on one list. Its entries
// are full occupant JIDs.
QStringList& BlockedRoomOccupants()
{
    static QStringList list;
    return list;
}

// The password of an open room window.
QString RoomPassword(TJidForm* room) { return room ? room->property("Password").toString() : QString(); }

}  // namespace

TGroupChatForm* FindRoomWindow(const QString& jid)
{
    for (TXForm* form : TXForm::Forms()) {
        auto* room = qobject_cast<TGroupChatForm*>(form);
        // Only the bare JIDs are compared, so the JID of an occupant, room/nick, finds the room's
        // window too.
        if (room && SameBareJid(room->Jid(), jid))
            return room;
    }
    return nullptr;
}

TGroupChatForm* FindRoomWindowExact(const QString& roomJid)
{
    for (TXForm* form : TXForm::Forms()) {
        auto* room = qobject_cast<TGroupChatForm*>(form);
        // A plain string comparison: case and resource count, so a room opened as "Room@host" is
        // not found as "room@host".
        if (room && room->Jid() == roomJid)
            return room;
    }
    return nullptr;
}

bool RouteToRoomWindow(std::unique_ptr<TZIMessage>& message)
{
    TGroupChatForm* room = message ? FindRoomWindow(message->From) : nullptr;
    if (!room)
        return false;
    // The message now belongs to the window; after a true result the caller must not use it again.
    // A null message ends above with false.
    room->ShowRoomMessage(std::move(message));
    return true;
}

TGroupChatForm* JoinRoomWindow(const QString& roomJid, const QString& nick, const QString& password, bool hidden,
                               const QString& description)
{
    auto* window = new TGroupChatForm;
    window->JoinRoom(roomJid, nick, description, password, hidden);
    return window;
}

TGroupChatForm* OpenRoomLink(const QString& roomJid, const QString& password)
{
    const QString room = BareJid(roomJid);
    if (TGroupChatForm* open = FindRoomWindow(room)) {
        open->show();
        open->raise();
        return open;
    }
    static QPointer<TCustomConfForm> linkDialog;
    // The QPointer turns null when the dialog is deleted. The visibility test covers a dialog that
    // is hidden but still exists: it does not block the next link. While one is visible, the room
    // and password of a later link are dropped.
    if (linkDialog && linkDialog->isVisible()) {
        linkDialog->raise();
        return nullptr;
    }
    linkDialog = ShowJoinDialog(JidHost(room), JidUser(room), QString(), password);
    return nullptr;
}

void SetRoomWindowPassword(const QString& roomJid, const QString& password)
{
    if (TGroupChatForm* room = FindRoomWindow(roomJid))
        room->Room.SetPassword(password);
}

void FreeRoomWindows()
{
    // A room window takes its occupants' chat windows along.
    QList<QPointer<TGroupChatForm>> rooms;
    // Collected first and deleted afterwards, because deleting windows changes the list being
    // walked. A room that goes along with an earlier one leaves a null QPointer, and deleting null
    // does nothing.
    for (TXForm* form : TXForm::Forms()) {
        if (auto* room = qobject_cast<TGroupChatForm*>(form))
            rooms.append(room);
    }
    for (const QPointer<TGroupChatForm>& room : rooms)
        delete room.data();
}

bool IsBlockedRoomOccupant(const QString& occupantJid)
{
    return BlockedRoomOccupants().contains(occupantJid);
}

void ToggleBlockedRoomOccupant(const QString& occupantJid)
{
    QStringList& list = BlockedRoomOccupants();
    // Appending only when nothing was removed keeps each JID in the list once, so a second call
    // undoes the first.
    if (!list.removeOne(occupantJid))
        list.append(occupantJid);
}

void UnblockRoomOccupants(const QString& roomJid)
{
    if (roomJid.isEmpty())
        return;
    BlockedRoomOccupants().removeIf([&](const QString& jid) { return SameBareJid(jid, roomJid); });
}

void InviteToRoom(TAccount& account, const QString& roomJid, const QString& jid)
{
    // 1.
    TJidForm* room = FindRoomWindow(roomJid);
    TZIRS* session = account.Session();
    if (!room || !session)
        return;
    // 2.
    auto message = TZIMessage::CreateWith(session->GetMyJid(), jid, MessageNormal,
                                          WideFormat(Msg("main_Welcome_to__s"), {roomJid}), QString(), QString(),
                                          QString(), QString(), QString());
    message->ConferenceJid = roomJid;
    // The password goes only to contacts of the roster, never to history.
    account.SaveToHistory(*message, false);
    // Has to stay below SaveToHistory: set any earlier, the password would be part of the message
    // handed to the history.
    if (TZIRoster* roster = account.Roster(); roster && roster->Find(jid))
        message->InvitePassword = RoomPassword(room);
    account.SendMessage(*message);
    message.reset();
    // 3.
    if (!account.Online())
        return;
    // Only this grant depends on being online; the invitation was handed to the account in either
    // case.
    SendMemberGrant(*session, roomJid, jid);
}
