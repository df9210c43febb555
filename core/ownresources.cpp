#include "core/ownresources.h"

#include "core/delaystamp.h"
#include "core/language.h"
#include "core/stamps.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "core/jid.h"
#include "core/xmlescape.h"

namespace {

std::unique_ptr<TXMLTag> QueryIq(const QString& type, const QString& to, const QString& xmlns)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", type);
    iq->SetAttribute("to", to);
    iq->AddChild("query")->SetAttribute("xmlns", xmlns);
    return iq;
}

// A handed-over message keeps the time it first arrived: its stored
// "datetime" goes along as a delay stamp, which the message's handling
// takes as its time. A stamp of its own stays.
void KeepFirstArrival(TXMLTag& message)
{
    const QDateTime first = ParseStamp(message.GetAttribute("datetime"), QDateTime());
    if (!first.isValid())
        return;
    QDateTime held;
    for (int c = 0; c < message.ChildCount(); ++c) {
        if (ReadDelayElement(*message.Child(c), held))
            return;
    }
    TXMLTag* delay = message.AddChild("delay");
    delay->SetAttribute("xmlns", QStringLiteral("urn:xmpp:delay"));
    delay->SetAttribute("stamp", first.toUTC().toString(Qt::ISODate));
}

}  // namespace

TOwnResources::TOwnResources(std::function<IZISession*()> session) : m_session(std::move(session)) {}

bool TOwnResources::FromOwnAccount(const TXMLTag& tag) const
{
    const IZISession* session = m_session();
    const QString own = session ? session->OwnJid() : QString();
    const QString from = tag.GetAttribute("from");
    return !own.isEmpty() && !from.isEmpty() && SameBareJid(from, own);
}

void TOwnResources::RequestUnread(const QString& jid)
{
    if (IZISession* session = m_session())
        session->SendTag(QueryIq(QStringLiteral("get"), jid, UnreadNamespace));
}

QString TOwnResources::UnreadAnswerText(const QString& requester, const QString& id, const QString& messages)
{
    // The request's id goes back with the answer: servers drop an iq
    // result without one.
    QString text = QStringLiteral("<iq type=\"result\" to=\"") + XmlEscapeWithApos(requester) + u'"';
    if (!id.isEmpty())
        text += QStringLiteral(" id=\"") + XmlEscapeWithApos(id) + u'"';
    return text + QStringLiteral("><query xmlns=\"") + UnreadNamespace + QStringLiteral("\">") + messages
           + QStringLiteral("</query></iq>");
}

bool TOwnResources::AnswerUnreadRequest(TXMLTag& tag)
{
    if (!FromOwnAccount(tag))
        return false;
    IZISession* session = m_session();
    const QString from = tag.GetAttribute("from");
    if (!HasUnread || !HasUnread()) {
        std::unique_ptr<TZIMessage> reply =
            TZIMessage::CreateWith(session->OwnJid(), from, MessageNormal, Msg("main_There_is_no_unreaded_messages"),
                                   QStringLiteral("Autoreply"), QString(), QString(), QString(), QString());
        if (SendReply)
            SendReply(*reply);
        else
            session->SendText(reply->ToXml(true));
        return true;
    }
    const QString collected = TakeUnread ? TakeUnread() : QString();
    if (!collected.isEmpty())
        session->SendText(UnreadAnswerText(from, tag.GetAttribute("id"), collected));
    return true;
}

bool TOwnResources::ReceiveUnreadMessages(TXMLTag& tag)
{
    if (!FromOwnAccount(tag))
        return false;
    const TXMLTags queries = tag.ChildrenNamed("query");
    for (int i = 0; i < queries.Count(); ++i) {
        const TXMLTags messages = queries.Tag(i)->ChildrenNamed("message");
        for (int j = 0; j < messages.Count(); ++j) {
            TXMLTag copy("message");
            copy.CopyFrom(*messages.Tag(j));
            KeepFirstArrival(copy);
            if (Dispatch)
                Dispatch(copy);
        }
    }
    return true;
}

void TOwnResources::RequestLogoff(IZISession& session, const QString& jid)
{
    auto iq = QueryIq(QStringLiteral("set"), jid, LogoffNamespace);
    iq->SetAttribute("id", session.NewRequestId());
    session.SendTag(std::move(iq));
}

bool TOwnResources::HandleLogoffRequest(TXMLTag& tag)
{
    const IZISession* session = m_session();
    const QString own = session ? BareJid(session->OwnJid()) : QString();
    if (own.isEmpty() || !SameBareJid(tag.GetAttribute("from"), own))
        return false;
    if (OnLogoff)
        OnLogoff();
    return true;
}
