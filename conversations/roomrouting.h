#pragma once
// The open room windows: which one belongs to a JID, handing it the room's
// messages, joining a room in a new window, invitations, and the
// occupants the user blocked (room/nick, all rooms).
#include <QString>

#include <memory>

class TAccount;
class TGroupChatForm;
class TZIMessage;

// The first open room window, in screen order, of the JID's bare JID
// (ignoring case); null when none.
TGroupChatForm* FindRoomWindow(const QString& jid);
// The open room window of exactly this JID.
TGroupChatForm* FindRoomWindowExact(const QString& roomJid);
// Hands a message from a room to its window, which takes it; false (the
// message stays with the caller) when no window of the sender's room is
// open.
bool RouteToRoomWindow(std::unique_ptr<TZIMessage>& message);
// A new room window that joins the room; hidden joins show no window.
TGroupChatForm* JoinRoomWindow(const QString& roomJid, const QString& nick, const QString& password,
                               bool hidden, const QString& description = QString());
// A room link (xmpp:room@service?join) from outside: the open window of the
// room comes forward; else the join dialog opens filled in, and nothing is
// sent before the user says OK. One such dialog at a time: while it is
// open, later links only bring it forward. Returns the room window, if any.
TGroupChatForm* OpenRoomLink(const QString& roomJid, const QString& password);
// A password the user gave the room (its configuration form): the open
// room window of the JID keeps it for invitations.
void SetRoomWindowPassword(const QString& roomJid, const QString& password);
// Invites jid to the room of an open room window: an invitation message
// through the account (its password only to a contact of the roster, never
// into the history) and, while online, membership for the invited.
void InviteToRoom(TAccount& account, const QString& roomJid, const QString& jid);
// Every room window goes (the connection ended).
void FreeRoomWindows();

// Blocked occupants: their messages are dropped.
bool IsBlockedRoomOccupant(const QString& occupantJid);
void ToggleBlockedRoomOccupant(const QString& occupantJid);
// Forgets the blocked occupants of a room.
void UnblockRoomOccupants(const QString& roomJid);
