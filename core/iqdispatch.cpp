#include "core/iqdispatch.h"

#include "core/jabbererror.h"
#include "core/ownavatar.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zisession.h"

TIqDispatch::TIqDispatch(std::function<IZISession*()> session) : m_session(std::move(session)) {}

bool TIqDispatch::IsSilentId(const QString& id)
{
    static const char* const silent[] = {"vcard-caching",  "zirk_offline_filter", "zirk_avatar_action",
                                         "initial_avatar", "initial_prefs",       "invite"};
    for (const char* s : silent) {
        if (id == QLatin1String(s))
            return true;
    }
    return false;
}

std::unique_ptr<TXMLTag> TIqDispatch::Refusal(const TXMLTag& request, const QString& ownJid)
{
    auto answer = std::make_unique<TXMLTag>();
    answer->CopyFrom(request);
    answer->SetRawXml(QString());
    // An empty value leaves the attribute out: no "to" for a request
    // without sender.
    answer->SetAttribute("from", ownJid);
    answer->SetAttribute("to", request.GetAttribute("from"));
    answer->SetAttribute("type", QStringLiteral("error"));
    TXMLTag* error = answer->AddChild("error");
    error->SetAttribute("code", QStringLiteral("501"));
    error->SetAttribute("type", QStringLiteral("cancel"));
    error->AddChild("feature-not-implemented")->SetAttribute("xmlns", StanzaErrorNamespace);
    error->AddTextChild("text", ErrorCodeText(QStringLiteral("501")))->SetAttribute("xmlns", StanzaErrorNamespace);
    return answer;
}

void TIqDispatch::HandleSessionIq(const TXMLTag& tag)
{
    // 1. Room answers go to the room's window.
    if (RouteToRoom && RouteToRoom(tag))
        return;
    const QString type = tag.GetAttribute("type");
    const QString from = tag.GetAttribute("from");
    // 2. Requests nobody handles are refused; stray results are dropped.
    if (type != u"error") {
        if (type != u"get" && type != u"set")
            return;
        if (IZISession* session = m_session())
            session->SendTag(Refusal(tag, session->OwnJid()));
        return;
    }
    // 3. Error answers reach the user, except the expected ones. A refused
    // avatar is told in words of its own.
    if (IsOwnAvatarRequestId(tag.GetAttribute("id")) && OwnAvatarRefused) {
        const TZIJabberError error = ParseJabberError(tag);
        OwnAvatarRefused(error.Text.isEmpty() ? error.Code : error.Text);
        return;
    }
    if (IsSilentId(tag.GetAttribute("id")))
        return;
    const TZIJabberError error = ParseJabberError(tag);
    auto message = TZIMessage::CreateWith(from, QString(), MessageError, error.Text, QString(), QString(),
                                          QString(), QString(), QString());
    message->ErrorCode = error.Code;
    message->ErrorText = error.Text;
    if (QueueError)
        QueueError(std::move(message));
}

bool TIqDispatch::ReleaseWaitFormOnAnswer(const TXMLTag& tag)
{
    const QString id = tag.GetAttribute("id");
    if (id.isEmpty() || !ReleasePendingForm || !ReleasePendingForm(id, tag.GetAttribute("from")))
        return false;
    if (tag.HasChild("error")) {
        const TZIJabberError error = ParseJabberError(tag);
        if (ShowErrorLater)
            ShowErrorLater(u'[' + error.Code + QStringLiteral("] ") + error.Text);
    }
    return false;
}
