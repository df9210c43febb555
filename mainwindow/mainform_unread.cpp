// Between two resources of the same account: handing over the unread
// queues and the remote log-off (core/ownresources.h); here the window's
// side, the queues.
#include "mainwindow/mainform.h"

#include "core/zimessage.h"

bool TZIRKMainForm::FromOwnAccount(const TXMLTag& tag) const { return OwnResources.FromOwnAccount(tag); }

void TZIRKMainForm::UserFetchMessagesItemClick()
{
    if (MenuJid.isEmpty())
        return;
    OwnResources.RequestUnread(MenuJid);
}

bool TZIRKMainForm::AnswerUnreadRequest(TXMLTag& tag) { return OwnResources.AnswerUnreadRequest(tag); }

bool TZIRKMainForm::ReceiveUnreadMessages(TXMLTag& tag) { return OwnResources.ReceiveUnreadMessages(tag); }

QString TZIRKMainForm::TakeUnreadMessages()
{
    // The queues' events may change the list: walk a copy of its keys.
    QStringList keys;
    for (const auto& entry : UnreadQueues)
        keys << entry.first;
    QString collected;
    for (const QString& key : keys) {
        const auto it = UnreadQueues.find(key);
        if (it == UnreadQueues.end() || !it->second)
            continue;
        TZIMessages* queue = it->second.get();
        // Bounded by the queue's size: each round removes one message.
        for (int left = queue->Count(); left > 0 && queue->Count() > 0; --left) {
            collected += queue->GetItem(0)->ToXml(false);
            // Spooled stays clear: the spool copy remains on disk.
            queue->Delete(0);
        }
    }
    return collected;
}
