#pragma once
// Where the account's messages and notices go: event sounds, pop-up
// notices, the unread queues, the history, the waiting subscription
// requests and the unread headlines.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

class TZIMessage;
class TZIMessages;

class IMessageDesk
{
public:
    virtual void PlayEventSound(const QString& event) = 0;
    // The pop-up notice of a contact.
    virtual void ShowNotice(const QString& jid, const QString& text) = 0;
    // The unread queue of a JID; null when it has none.
    virtual TZIMessages* UnreadQueue(const QString& jid) = 0;
    virtual void QueueUnread(std::unique_ptr<TZIMessage> message) = 0;
    virtual void OpenMessageQueue(TZIMessages* queue) = 0;
    virtual void SaveToHistory(const TZIMessage& message, bool incoming) = 0;
    // Index of the JID's waiting subscription request, or -1.
    virtual int WaitingIndex(const QString& jid) = 0;
    virtual void RemoveWaitingRequest(const QString& jid) = 0;
    // Unread headlines: their senders (sorted), the blink and the first time.
    virtual QStringList& UnreadHeadlines() = 0;
    virtual bool& HeadlinesBlink() = 0;
    virtual QDateTime& FirstHeadlineTime() = 0;

    // ---- conversation windows
    // The key an unread queue is kept under (empty when it is not kept);
    // the queue kept under exactly that key, or null.
    virtual QString UnreadQueueKey(const TZIMessages* queue) = 0;
    virtual TZIMessages* UnreadQueueUnder(const QString& key) = 0;
    // ---- service windows
    // The JID's waiting request as stored ("JID=status text"); empty for none.
    virtual QString WaitingRequest(const QString& jid) = 0;
    // Every unread queue of the bare JID goes, emptied first so that its
    // nodes stop blinking.
    virtual void DropUnread(const QString& jid) = 0;

protected:
    ~IMessageDesk() = default;
};
