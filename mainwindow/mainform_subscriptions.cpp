// Subscription requests of contacts: answered by the rules of the
// preferences, or kept waiting for the user; approvals, denials and
// withdrawals become system notices in the unread queue.
#include "mainwindow/mainform.h"

#include "core/jid.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"

#include <QRegularExpression>

bool MatchesMask(const QString& mask, const QString& jid)
{
    if (mask.isEmpty())
        return false;
    const QRegularExpression re(mask);
    if (!re.isValid())
        return false;
    return re.match(jid).hasMatch();
}

void TZIRKMainForm::QueueSubscriptionNotice(const QString& jid, const QString& text)
{
    QueueUnread(TZIMessage::CreateWith(jid, Session->GetMyJid(), MessageSysmsg, text, QString(), QString(), QString(),
                                       QString(), QString()));
}

void TZIRKMainForm::AnswerSubscription(const QString& jid, int typeIndex)
{
    SendPresence(*Session, jid, typeIndex, 0, QString(), 0, QString(), QString());
}

void TZIRKMainForm::HandleSubscribed(TZIRS*, const QString& jid, int, const QString&, TXMLTag&)
{
    QueueSubscriptionNotice(jid, Msg("main_Subscription_approved_from__s").replace(QStringLiteral("%s"), jid));
}

void TZIRKMainForm::HandleUnsubscribed(TZIRS*, const QString& jid, int, const QString&, TXMLTag&)
{
    QueueSubscriptionNotice(jid, Msg("main_Subscription_denied_from__s").replace(QStringLiteral("%s"), jid));
}

void TZIRKMainForm::HandleSubscriptionRequest(TZIRS*, const QString& jid, int kind, const QString& status, TXMLTag&)
{
    RequestCachedVCard(jid);
    if (kind == SubscriptionWithdrawal) {
        QueueSubscriptionNotice(
            jid, Msg("main__s_wants_to_unsubscribe_from_our_presence_info").replace(QStringLiteral("%s"), jid));
        return;
    }
    if (kind != SubscriptionRequest)
        return;
    const int subscribe = 0, subscribed = 1, unsubscribed = 3;  // PresenceTypeNames
    if (JidUser(jid).isEmpty()) {
        AnswerSubscription(jid, subscribed);
        return;
    }
    const TZIRosterItem* item = Session->Roster ? Session->Roster->Find(jid) : nullptr;
    if (item && item->IsAutoAuth()) {
        AnswerSubscription(jid, subscribed);
        return;
    }
    if (Pref("misc/autoauth", false)
        || (Pref("misc/maskedautoauth", false) && MatchesMask(PrefText("misc/acceptmask"), jid))) {
        AnswerSubscription(jid, subscribe);
        AnswerSubscription(jid, subscribed);
        return;
    }
    if (Pref("misc/maskedautoreject", false) && MatchesMask(PrefText("misc/rejectmask"), jid)) {
        AnswerSubscription(jid, unsubscribed);
        return;
    }
    // The request waits for the user.
    const QString bare = BareJid(jid);
    const int old = WaitingIndex(bare);
    if (old >= 0)
        WaitingList.removeAt(old);
    WaitingList.append(bare + u'=' + (status.isEmpty() ? Msg("addcontact_Standard_subscription_request") : status));
    BuildRosterTree();
}
