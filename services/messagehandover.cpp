#include "services/messagehandover.h"

#include "account/account.h"
#include "conversations/chatutils.h"
#include "conversations/groupchatform.h"
#include "conversations/historysaver.h"
#include "conversations/rmsgutils.h"
#include "conversations/roomrouting.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/presencepublisher.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/ziutil.h"
#include "services/headlines.h"

#include <algorithm>

namespace {

const QString CrLf = QStringLiteral("\r\n");

// The message as the history keeps it: never with a room password.
void SaveWithoutPassword(TAccount& account, const TZIMessage& message, bool incoming)
{
    if (message.InvitePassword.isEmpty()) {
        account.SaveToHistory(message, incoming);
        return;
    }
    auto copy = TZIMessage::CreateCopy(message);
    copy->InvitePassword.clear();
    account.SaveToHistory(*copy, incoming);
}

// Puts value at the front of the account option list path unless it is in
// it already (exact comparison).
void PutFirst(const QByteArray& path, const QString& value)
{
    QStringList list;
    AccountOptions()->ReadStrings(path, list);
    if (value.isEmpty() || list.contains(value))
        return;
    list.prepend(value);
    AccountOptions()->WriteStrings(path, list);
}

// The sender and time as they are kept, and the type the user's switches
// give the message.
void Settle(TAccount& account, TZIMessage& message)
{
    // The server stamps the sender; a stanza without one comes from the
    // user's own account.
    if (message.From.isEmpty())
        message.From = account.OwnBareJid();
    // A message the server kept for the user carries the time it was sent:
    // history, spool and windows take that one. A stamp from the future
    // counts as now.
    if (message.DelayStamp.isValid())
        message.DateTime = qMin(message.DelayStamp, QDateTime::currentDateTime());
    // 2. With both switches on only normal-to-chat applies.
    if (Pref("messages/normalaschat", false)) {
        if (message.MsgType == MessageNormal)
            message.MsgType = MessageChat;
    } else if (Pref("messages/chatasnormal", false) && message.MsgType == MessageChat) {
        message.MsgType = MessageNormal;
    }
}

// 4., 5.: the own account's echo, and strangers with "roster only".
bool PassedOver(TAccount& account, const QString& from)
{
    if (account.Session() && from == account.OwnJid())
        return true;
    const TZIRoster* roster = account.Roster();
    return Pref("messages/rosteronly", false) && !account.IsRoomOccupant(from) && !(roster && roster->Find(from));
}

}  // namespace

void TMessageHandOver::StoreAtTheEnd(std::unique_ptr<TZIMessage> message)
{
    if (!message)
        return;
    TAccount& account = m_account;
    Settle(account, *message);
    if (PassedOver(account, message->From))
        return;
    switch (message->MsgType) {
    case MessageChat:
    case MessageNormal:
    case MessageError:
    case MessageSysmsg:
        SaveWithoutPassword(account, *message, true);
        message->SaveToSpool();
        return;
    default:
        return;
    }
}

void TMessageHandOver::HandleMessage(std::unique_ptr<TZIMessage> message)
{
    if (!message)
        return;
    TAccount& account = m_account;
    // A chat state or an event alone has nothing to show, keep or blink for;
    // a room's invitation without a text still has.
    if ((message->MsgType == MessageNormal || message->MsgType == MessageChat) && !MessageHasContent(*message) && !message->Invited)
        return;
    // 1.
    if (OnUnread)
        OnUnread();
    const bool popupsAllowed = !(PopupsSuppressed && PopupsSuppressed())
                               && !(Pref("misc/disabledndpopup", false) && account.OwnStatus() == StatusDnd);
    // 2.
    Settle(account, *message);
    TZIRoster* roster = account.Roster();
    // 3. An invitation that joins the room at once.
    if (!message->ConferenceJid.isEmpty() && Pref("groupchat/autoinvite", false)) {
        const QString room = message->ConferenceJid;
        if (TJidForm* open = FindRoomWindowExact(room)) {
            open->show();
            open->raise();
            open->activateWindow();
            return;
        }
        // A stranger's invitation is joined only when the user agrees.
        const bool known = roster && roster->Find(message->From);
        const QString nick = account.DisplayName(account.OwnBareJid(), false);
        const QString password = message->InvitePassword;
        const QString question = WideFormat(Msg("main_Join_room__s_invited_by__s_"), {room, message->From});
        SaveWithoutPassword(account, *message, true);
        PutFirst("confservers", JidHost(room));
        PutFirst("confrooms", JidUser(room));
        if (known) {
            JoinRoomWindow(room, nick, password, false);
            return;
        }
        // Never a modal question inside a stanza's dispatch.
        TGroupChatForm::AskToJoin(question, [room, nick, password](bool yes) {
            if (yes)
                JoinRoomWindow(room, nick, password, false);
        });
        return;
    }
    const QString from = message->From;
    // 4., 5.
    if (PassedOver(account, from))
        return;
    // 6.
    if (RouteToRoomWindow(message))
        return;
    // 7.
    switch (message->MsgType) {
    case MessageChat: {
        // A stranger's new window only within the cap; the rest wait unread
        // without a pop-up each: the one note that many wait tells of them.
        const bool heldBack = !ChatWindowOf(from) && !MayOpenChatFor(from);
        if (!heldBack && Pref("misc/messagesriser", true))
            account.ShowNotice(from, Msg("main_Chat_message_from") + CrLf + account.DisplayName(from, true));
        account.SaveToHistory(*message, true);
        // Only a message left unread needs its spool copy: a window that
        // takes it would delete the copy at once, after a synced write.
        const bool mayOpen = !heldBack && popupsAllowed && Pref("popup/chat", true);
        if (!DeliverChatMessage(message, mayOpen)) {
            message->SaveToSpool();
            account.QueueUnread(std::move(message));
        }
        return;
    }
    case MessageGroupchat:
        return;
    case MessageHeadline: {
        if (StoreHeadline(*message, popupsAllowed))
            return;
        // Sorted, each source once.
        QStringList& unread = account.UnreadHeadlines();
        const auto at = std::lower_bound(unread.begin(), unread.end(), from);
        if (at == unread.end() || *at != from)
            unread.insert(at, from);
        if (!account.HeadlinesBlink())
            account.FirstHeadlineTime() = QDateTime::currentDateTime();
        account.HeadlinesBlink() = true;
        return;
    }
    case MessageNormal:
    case MessageError:
    case MessageSysmsg:
        // Past the cap of message windows no pop-up either (see above).
        if (message->MsgType == MessageNormal && Pref("misc/messagesriser", true) && MayOpenReaderFor(from))
            account.ShowNotice(from, Msg("main_Message_from") + CrLf + account.DisplayName(from, true));
        account.SaveToHistory(*message, true);
        message->SaveToSpool();
        account.QueueUnread(std::move(message));
        return;
    default:
        return;
    }
}
