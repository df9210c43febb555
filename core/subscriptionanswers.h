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
    // The roster item of jid already lets the contact see the user's
    // presence ("from" or "both"): a repeated request is granted again.
    std::function<bool(const QString& jid)> IsAllowed;
    // Brings forward the request dialog open for jid's bare JID; false when
    // none is open.
    std::function<bool(const QString& jid)> ShowOpenDialog;
    // A request that waits for the user: the bare JID and its text.
    std::function<void(const QString& bareJid, const QString& text)> OnWaiting;
    // Pop-ups are held back for now.
    std::function<bool()> PopupsSuppressed;
    // Opens the request dialog of a waiting bare JID ("popup/auth").
    std::function<void(const QString& bareJid)> OpenDialog;

private:
    std::function<IZISession*()> m_session;
};
