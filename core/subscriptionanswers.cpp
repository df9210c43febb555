/*
 * Decides what happens to a subscription request. HandleSubscriptionRequest tries its rules in a
 * fixed order and the first that applies ends it; a request no rule settles goes to OnWaiting and
 * perhaps a dialog. Answers leave through AnswerSubscription, and the callbacks may be left unset.
 */
#include "core/subscriptionanswers.h"

#include "core/language.h"
#include "core/settings.h"
#include "core/zipresence.h"
#include "core/zirs.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "core/jid.h"

#include <QRegularExpression>

bool MatchesMask(const QString& mask, const QString& jid)
{
    if (mask.isEmpty())
        return false;
    const QRegularExpression re(mask);
    if (!re.isValid())
        return false;
    // A match anywhere in jid is enough; a mask meant for the whole JID needs ^ and $.
    return re.match(jid).hasMatch();
}

TSubscriptionAnswers::TSubscriptionAnswers(std::function<IZISession*()> session) : m_session(std::move(session))
{
}

void TSubscriptionAnswers::AnswerSubscription(const QString& jid, int typeIndex)
{
    // Without a session the answer is dropped, not queued.
    if (IZISession* session = m_session())
        SendPresence(*session, jid, typeIndex, 0, QString(), 0, QString(), QString());
}

void TSubscriptionAnswers::HandleSubscribed(const QString& jid)
{
    if (OnNotice)
        OnNotice(jid, Msg("main_Subscription_approved_from__s").replace(QStringLiteral("%s"), jid));
}

void TSubscriptionAnswers::HandleUnsubscribed(const QString& jid)
{
    if (OnNotice)
        OnNotice(jid, Msg("main_Subscription_denied_from__s").replace(QStringLiteral("%s"), jid));
}

void TSubscriptionAnswers::HandleSubscriptionRequest(const QString& jid, int kind, const QString& status)
{
    if (RequestVCard)
        RequestVCard(jid);
    if (kind == SubscriptionWithdrawal) {
        if (OnNotice)
            OnNotice(jid, Msg("main__s_wants_to_unsubscribe_from_our_presence_info").replace(QStringLiteral("%s"), jid));
        return;
    }
    if (kind != SubscriptionRequest)
        return;
    const int subscribe = 0, subscribed = 1, unsubscribed = 3;  // PresenceTypeNames
    if (JidUser(jid).isEmpty()) {
        AnswerSubscription(jid, subscribed);
        return;
    }
    // Comes before the automatic rules, so they do not answer a request the user already has open.
    if (ShowOpenDialog && ShowOpenDialog(jid))
        return;
    if ((IsAutoAuth && IsAutoAuth(jid)) || (IsAllowed && IsAllowed(jid))) {
        AnswerSubscription(jid, subscribed);
        return;
    }
    TZISettings* prefs = Preferences ? Preferences() : nullptr;
    // Without preferences each switch reads as off, and the request ends up waiting.
    const auto on = [prefs](const QByteArray& path) { return prefs && prefs->ReadBool(path, false); };
    const auto text = [prefs](const QByteArray& path) {
        return prefs ? prefs->ReadValue(path, 0, QString()) : QString();
    };
    if (on("misc/autoauth") || (on("misc/maskedautoauth") && MatchesMask(text("misc/acceptmask"), jid))) {
        // These rules also ask for the contact's presence in return; the approvals above only
        // grant.
        AnswerSubscription(jid, subscribe);
        AnswerSubscription(jid, subscribed);
        return;
    }
    // Tested after the accept rules, so a JID that both masks match is accepted when both switches
    // are on.
    if (on("misc/maskedautoreject") && MatchesMask(text("misc/rejectmask"), jid)) {
        AnswerSubscription(jid, unsubscribed);
        return;
    }
    // The request waits for the user.
    const QString bare = BareJid(jid);
    if (OnWaiting)
        OnWaiting(bare, status.isEmpty() ? Msg("addcontact_Standard_subscription_request") : status);
    if (on("popup/auth") && !(PopupsSuppressed && PopupsSuppressed()) && OpenDialog)
        OpenDialog(bare);
}
