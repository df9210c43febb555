// Subscription requests of contacts (core/subscriptionanswers.h); here the
// window's side: notices go into the unread queue.
#include "mainwindow/mainform.h"

#include "core/zimessage.h"
#include "core/zirs.h"

void TZIRKMainForm::QueueSubscriptionNotice(const QString& jid, const QString& text)
{
    QueueUnread(TZIMessage::CreateWith(jid, Session->GetMyJid(), MessageSysmsg, text, QString(), QString(), QString(),
                                       QString(), QString()));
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
