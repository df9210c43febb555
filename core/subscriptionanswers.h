#pragma once
// Subscription requests of contacts: answered by the rules of the
// preferences, or kept waiting for the user; approvals, denials and
// withdrawals become notices.

#include <QString>

#include <functional>

class IZISession;
class TZISettings;

// True when the regular expression mask finds a match in jid; an empty or
// invalid mask matches nothing.
bool MatchesMask(const QString& mask, const QString& jid);

class TSubscriptionAnswers
{
public:
    explicit TSubscriptionAnswers(std::function<IZISession*()> session);

    // The session's OnSubscription (kind: SubscriptionRequest and so on),
    // OnSubscribed and OnUnsubscribed.
    void HandleSubscriptionRequest(const QString& jid, int kind, const QString& status);
    void HandleSubscribed(const QString& jid);
    void HandleUnsubscribed(const QString& jid);
    // Sends the presence of PresenceTypeNames[typeIndex] to jid.
    void AnswerSubscription(const QString& jid, int typeIndex);

    // The preferences read ("misc/autoauth", the masks); null: none.
    std::function<TZISettings*()> Preferences;
    // The roster item of jid answers requests by itself.
    std::function<bool(const QString& jid)> IsAutoAuth;
    // Every request first asks for the sender's vCard.
    std::function<void(const QString& jid)> RequestVCard;
    // A notice from jid for the user.
    std::function<void(const QString& jid, const QString& text)> OnNotice;
    // A request that waits for the user: the bare JID and its text.
    std::function<void(const QString& bareJid, const QString& text)> OnWaiting;

private:
    std::function<IZISession*()> m_session;
};
