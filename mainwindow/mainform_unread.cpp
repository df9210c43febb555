// Between two resources of the same account: handing over the unread
// queues ("zirk:messages:unreaded") and the remote log-off ("zirk:logoff").
// Both are obeyed only for the account's own bare JID.
#include "mainwindow/mainform.h"

#include "core/jid.h"
#include "core/language.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirs.h"

namespace {

const auto UnreadNamespace = QStringLiteral("zirk:messages:unreaded");

std::unique_ptr<TXMLTag> QueryIq(const QString& type, const QString& to, const QString& xmlns)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", type);
    iq->SetAttribute("to", to);
    iq->AddChild("query")->SetAttribute("xmlns", xmlns);
    return iq;
}

}  // namespace

bool TZIRKMainForm::FromOwnAccount(const TXMLTag& tag) const
{
    const QString own = Session ? Session->GetMyJid() : QString();
    const QString from = tag.GetAttribute("from");
    return !own.isEmpty() && !from.isEmpty() && SameBareJid(from, own);
}

void TZIRKMainForm::UserFetchMessagesItemClick()
{
    if (MenuJid.isEmpty())
        return;
    Session->SendTag(QueryIq(QStringLiteral("get"), MenuJid, UnreadNamespace));
}

QString TZIRKMainForm::UnreadAnswerText(const QString& requester, const QString& id, const QString& messages)
{
    // The request's id goes back with the answer: servers drop an iq
    // result without one.
    QString text = QStringLiteral("<iq type=\"result\" to=\"") + XmlEscapeWithApos(requester) + u'"';
    if (!id.isEmpty())
        text += QStringLiteral(" id=\"") + XmlEscapeWithApos(id) + u'"';
    return text + QStringLiteral("><query xmlns=\"") + UnreadNamespace + QStringLiteral("\">") + messages
           + QStringLiteral("</query></iq>");
}

bool TZIRKMainForm::AnswerUnreadRequest(TXMLTag& tag)
{
    if (!FromOwnAccount(tag))
        return false;
    const QString from = tag.GetAttribute("from");
    if (!UnreadBlink) {
        std::unique_ptr<TZIMessage> reply =
            TZIMessage::CreateWith(Session->GetMyJid(), from, MessageNormal, Msg("main_There_is_no_unreaded_messages"),
                                   QStringLiteral("Autoreply"), QString(), QString(), QString(), QString());
        SendMessage(*reply);
        return true;
    }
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
    if (!collected.isEmpty())
        Session->SendText(UnreadAnswerText(from, tag.GetAttribute("id"), collected));
    return true;
}

bool TZIRKMainForm::ReceiveUnreadMessages(TXMLTag& tag)
{
    if (!FromOwnAccount(tag))
        return false;
    const TXMLTags queries = tag.ChildrenNamed("query");
    for (int i = 0; i < queries.Count(); ++i) {
        const TXMLTags messages = queries.Tag(i)->ChildrenNamed("message");
        for (int j = 0; j < messages.Count(); ++j) {
            TXMLTag copy("message");
            copy.CopyFrom(*messages.Tag(j));
            Session->DispatchStanza(copy, false);
        }
    }
    return true;
}

