#pragma once
// Requests between resources of the same account: handing over the unread
// queues ("zirk:messages:unreaded") and the remote log-off ("zirk:logoff").
// Both are obeyed only for the account's own bare JID.

#include <QString>

#include <functional>

class IZISession;
class TXMLTag;
class TZIMessage;

inline const QString UnreadNamespace = QStringLiteral("zirk:messages:unreaded");
inline const QString LogoffNamespace = QStringLiteral("zirk:logoff");

class TOwnResources
{
public:
    explicit TOwnResources(std::function<IZISession*()> session);

    // The sender is another resource of the signed-in account.
    bool FromOwnAccount(const TXMLTag& tag) const;

    // Asks a resource for its unread messages.
    void RequestUnread(const QString& jid);
    // Stanza callbacks: the request (answered with the queued messages, or
    // an automatic reply when none wait) and its answer (each message is
    // dispatched as newly arrived). Stanzas of other accounts are left.
    bool AnswerUnreadRequest(TXMLTag& tag);
    bool ReceiveUnreadMessages(TXMLTag& tag);
    // The answer that hands over messages (their stored forms, one after
    // the other); id is the request's, left out when empty.
    static QString UnreadAnswerText(const QString& requester, const QString& id, const QString& messages);

    // Asks a resource to log off, through session.
    static void RequestLogoff(IZISession& session, const QString& jid);
    // The stanza callback of a log-off request: OnLogoff for the own
    // account.
    bool HandleLogoffRequest(TXMLTag& tag);

    // Whether messages wait to be read.
    std::function<bool()> HasUnread;
    // Takes every waiting message out of its queue: their stored forms.
    std::function<QString()> TakeUnread;
    // Sends the automatic reply; null: straight through the session.
    std::function<void(TZIMessage& message)> SendReply;
    // Runs a handed-over message through the stanza dispatcher.
    std::function<void(TXMLTag& message)> Dispatch;
    // Goes offline on a log-off request.
    std::function<void()> OnLogoff;

private:
    std::function<IZISession*()> m_session;
};
