#pragma once
// Which chat window belongs to a JID, opening one when none exists, and
// handing it received chat messages or a queue of unread ones. The open
// windows are the application's open forms, searched in screen order.
#include <QString>

#include <memory>

class TXForm;
class TChatForm;
class TZIMessage;
class TZIMessages;

// True when form is a chat window of the JID: for a room occupant's window
// the whole JID (ignoring case), for any other the bare JID.
bool FindChatWindow(const QString& jid, TXForm* form);
// The first open chat window of the JID, or null.
TChatForm* ChatWindowOf(const QString& jid);

// Hands a received chat message to the sender's chat window, opening one
// when mayOpen allows. True when a window took it (message is then gone);
// false when no window is open and none may be opened (message stays with
// the caller).
bool DeliverChatMessage(std::unique_ptr<TZIMessage>& message, bool mayOpen);

// Chat windows that messages from outside the roster open: a few per
// domain, a few in all; those of room occupants (room/nick) a few per room
// and a few in all, counted apart. False (and a notice, once) when one
// more for jid would be too many; roster contacts always get theirs.
bool MayOpenChatFor(const QString& jid);
inline constexpr int MaxStrangerChatsPerDomain = 4;
inline constexpr int MaxStrangerChats = 8;
inline constexpr int MaxOccupantChatsPerRoom = 4;
inline constexpr int MaxOccupantChats = 8;

// Brings up the chat window of the JID, creating it when needed; a new
// window shows the messages of queue (which is emptied). An existing window
// leaves the queue alone.
TChatForm* OpenChat(const QString& jid, TZIMessages* queue);

// Lets rendered messages name their senders as the account does (room
// nick, vCard nick, roster name); every window that renders calls it
// before its first line.
void UseAccountDisplayNames();
