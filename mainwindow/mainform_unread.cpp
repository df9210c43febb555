// The unread queues: opening one, and handing them over between two
// resources of the same account with the remote log-off
// (core/ownresources.h); here the window's side, the queues.
#include "mainwindow/mainform.h"

#include "conversations/rmsgutils.h"
#include "core/zimessage.h"

bool TZIRKMainForm::FromOwnAccount(const TXMLTag& tag) const { return m_protocol.OwnResources.FromOwnAccount(tag); }

void TZIRKMainForm::UserFetchMessagesItemClick()
{
    if (m_contactView.MenuJid.isEmpty())
        return;
    m_protocol.OwnResources.RequestUnread(m_contactView.MenuJid);
}

bool TZIRKMainForm::AnswerUnreadRequest(TXMLTag& tag) { return m_protocol.OwnResources.AnswerUnreadRequest(tag); }

bool TZIRKMainForm::ReceiveUnreadMessages(TXMLTag& tag) { return m_protocol.OwnResources.ReceiveUnreadMessages(tag); }

QString TZIRKMainForm::TakeUnreadMessages()
{
    // The queues' events may change the list: walk a copy of its keys.
    QStringList keys;
    for (const auto& entry : m_messages.UnreadQueues)
        keys << entry.first;
    QString collected;
    for (const QString& key : keys) {
        const auto it = m_messages.UnreadQueues.find(key);
        if (it == m_messages.UnreadQueues.end() || !it->second)
            continue;
        TZIMessages* queue = it->second.get();
        // Bounded by the queue's size: each round removes one message.
        for (int left = queue->Count(); left > 0 && queue->Count() > 0; --left) {
            TZIMessage* message = queue->GetItem(0);
            collected += message->ToXml(false);
            // Handed over as a reader takes it: its spool copy goes, so
            // that the next reload of the spool does not bring it back.
            message->Spooled = true;
            queue->Delete(0);
        }
    }
    return collected;
}

void TZIRKMainForm::OpenMessageQueue(TZIMessages* queue)
{
    if (queue && queue->Count() > 0)
        RequestOpenedVCard(queue->GetItem(0)->From);
    ::OpenMessageQueue(queue, false);
}
