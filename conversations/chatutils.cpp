// The chat windows of the program: finding, opening and feeding them.
#include "conversations/chatutils.h"

#include "account/account.h"
#include "conversations/chatform.h"
#include "conversations/chatpgp.h"
#include "conversations/msgrender.h"
#include "core/pgpservice.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/ziutil.h"
#include "gui/te_controlsx.h"
#include "gui/windowcap.h"

namespace {

// A new chat window bound to jid, with its nick and caption.
TChatForm* NewChatWindow(const QString& jid)
{
    auto* chat = new TChatForm();
    TAccount& account = Account();
    chat->IsOccupant = account.IsRoomOccupant(jid);
    chat->SetJid(jid);
    // Without an account the nick is the JID's user part.
    chat->Nick = account.Present() ? account.DisplayName(jid, false) : JidUser(jid);
    chat->SetCaption(Msg("chatutils_Chat_with__") + u' ' + account.DisplayName(jid, true));
    chat->UserButton->SetCaption(chat->Nick + u' ');
    // The contact's default protection, however the window came to be.
    chat->ApplyPgpDefault();
    return chat;
}

bool InRoster(const QString& jid)
{
    TZIRoster* roster = Account().Roster();
    return roster && roster->Find(BareJid(jid));
}

void PlayChatSound()
{
    Account().PlayEventSound(QStringLiteral("chatmsg"));
}

}  // namespace

bool FindChatWindow(const QString& jid, TXForm* form)
{
    const auto* chat = qobject_cast<const TChatForm*>(form);
    if (!chat)
        return false;
    if (chat->IsOccupant)
        return WideSameText(jid, chat->Jid());
    return SameBareJid(jid, chat->Jid());
}

TChatForm* ChatWindowOf(const QString& jid)
{
    for (TXForm* form : TXForm::Forms()) {
        if (FindChatWindow(jid, form))
            return static_cast<TChatForm*>(form);
    }
    return nullptr;
}

bool MayOpenChatFor(const QString& jid)
{
    // A room's occupants count among themselves: a few per room and in all.
    const bool occupant = Account().IsRoomOccupant(jid);
    if (!occupant && InRoster(jid))
        return true;
    static const TWindowCap strangers{1, MaxStrangerChatsPerDomain, MaxStrangerChats};
    static const TWindowCap occupants{MaxOccupantChatsPerRoom, MaxOccupantChats, MaxOccupantChats};
    const bool allowed = WindowCapAllows(occupant ? occupants : strangers, jid, [occupant](TXForm* form) {
        const auto* chat = qobject_cast<const TChatForm*>(form);
        if (!chat || chat->IsOccupant != occupant)
            return QString();
        return occupant || !InRoster(chat->Jid()) ? chat->Jid() : QString();
    });
    if (!allowed)
        NoteWindowsHeldBack(QStringLiteral("chat"), Msg("chatutils_Many_chats_wait"));
    return allowed;
}

bool DeliverChatMessage(std::unique_ptr<TZIMessage>& message, bool mayOpen)
{
    if (!message)
        return false;
    // 1.
    if (TChatForm* chat = ChatWindowOf(message->From)) {
        PlayChatSound();
        AddChatMessage(chat, *message);
        message.reset();
        if (chat->isHidden())
            chat->show();
        return true;
    }
    // 2.
    if (!mayOpen)
        return false;
    // 3.-4. The first show loads the stored messages of the period.
    TChatForm* chat = NewChatWindow(message->From);
    chat->show();
    PlayChatSound();
    // 5. Shown unless the loaded history already shows it (it may not be
    // there: a longer "messages/msgcount", history kept back for its key).
    const int count = ZIRKOptions ? ZIRKOptions->Options->ReadInt("messages/msgcount", 0) : 0;
    if (chat->IsOccupant || count == 6 || !chat->HistoryShows(*message))
        AddChatMessage(chat, *message);
    // 6.
    message->Spooled = true;
    message.reset();
    return true;
}

TChatForm* OpenChat(const QString& jid, TZIMessages* queue)
{
    // 1.
    if (TChatForm* chat = ChatWindowOf(jid)) {
        chat->show();
        return chat;
    }
    // 2.
    TChatForm* chat = NewChatWindow(jid);
    // 3.
    if (queue) {
        for (int i = 0; i < queue->Count(); ++i)
            AddChatMessage(chat, *queue->GetItem(i));
        while (queue->Count() > 0)
            queue->Delete(queue->Count() - 1);
    }
    // 5. The contact's default protection came with the window.
    // 6.
    chat->show();
    return chat;
}

void UseAccountDisplayNames()
{
    if (RenderDisplayName || !Account().Present())
        return;
    RenderDisplayName = [](const QString& jid, bool withResource) { return Account().DisplayName(jid, withResource); };
}
