// Subscription requests of contacts (core/subscriptionanswers.h); here the
// window's side: notices go into the unread queue, waiting requests are
// answered in their dialog (services/authreq.h), contacts are added with
// the wizard (services/addcontact.h).
#include "mainwindow/mainform.h"

#include "core/jid.h"

#include "core/zimessage.h"
#include "core/zirs.h"
#include "services/addcontact.h"
#include "services/authreq.h"

// Passes the session's subscription events to m_protocol.SubscriptionAnswers, whose hooks lead
// back to the window for notices, dialogs and the waiting list. PostSystemMessage makes a notice
// an unread message; only an address with a user part that is neither a room nor an occupant also
// gets it in the history. The history is written first because QueueUnread takes the message over.
void TZIRKMainForm::PostSystemMessage(const QString& jid, const QString& text)
{
    std::unique_ptr<TZIMessage> message = TZIMessage::CreateWith(jid, Session->GetMyJid(), MessageSysmsg, text,
                                                                 QString(), QString(), QString(), QString(), QString());
    if (!JidUser(jid).isEmpty() && !IsRoomOccupant(jid) && !IsRoom(jid))
        AppendToHistory(*message, true);
    QueueUnread(std::move(message));
}

void TZIRKMainForm::AnswerSubscription(const QString& jid, int typeIndex)
{
    m_protocol.SubscriptionAnswers.AnswerSubscription(jid, typeIndex);
}

void TZIRKMainForm::HandleSubscribed(TZIRS*, const QString& jid, int, const QString&, TXMLTag&)
{
    m_protocol.SubscriptionAnswers.HandleSubscribed(jid);
}

void TZIRKMainForm::HandleUnsubscribed(TZIRS*, const QString& jid, int, const QString&, TXMLTag&)
{
    m_protocol.SubscriptionAnswers.HandleUnsubscribed(jid);
}

void TZIRKMainForm::HandleSubscriptionRequest(TZIRS*, const QString& jid, int kind, const QString& status, TXMLTag&)
{
    m_protocol.SubscriptionAnswers.HandleSubscriptionRequest(jid, kind, status);
}

void TZIRKMainForm::OpenSubscriptionDialog(const QString& jid) { OpenAuthReqForm(jid); }

void TZIRKMainForm::UserAuthorizationItemClick()
{
    // The vCard is requested before the dialog opens, for the same contact.
    RequestOpenedVCard(m_contactView.MenuJid);
    OpenSubscriptionDialog(m_contactView.MenuJid);
}

// An address has at most one entry, so removing one is enough; without an entry nothing changes.
// The list is altered before the groups are built again, or the old request would still show.
void TZIRKMainForm::RemoveWaitingRequest(const QString& jid)
{
    const int index = WaitingIndex(jid);
    if (index < 0)
        return;
    m_lists.WaitingList.removeAt(index);
    AddPseudoGroups(true);
}

void TZIRKMainForm::ShowAddContact(const QString& jid, const QString& nick, const QString& group, bool noAutoAuth)
{
    ::ShowAddContact(jid, nick, group, noAutoAuth);
}

void TZIRKMainForm::AddThroughGateway(const QString& gatewayJid, const QString& caption)
{
    ShowAddThroughGateway(gatewayJid, caption);
}
