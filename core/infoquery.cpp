#include "core/infoquery.h"

#include "core/jabbererror.h"
#include "core/language.h"
#include "core/stamps.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/ziutil.h"

namespace {

const QString Crlf = QStringLiteral("\r\n");

const TXMLTag* QueryOf(const TXMLTag& answer, const QString& ns)
{
    for (int i = 0; i < answer.ChildCount(); ++i) {
        const TXMLTag* child = answer.Child(i);
        if (child->Name() == "query" && child->GetAttribute("xmlns") == ns)
            return child;
    }
    return nullptr;
}

QString Lines(const TXMLTag& query)
{
    QString text;
    for (int i = 0; i < query.ChildCount(); ++i) {
        const TXMLTag* child = query.Child(i);
        text += QString::fromUtf8(child->Name()) + QStringLiteral(": ") + child->GetText() + Crlf;
    }
    return text;
}

}  // namespace

QString InfoNamespace(TInfoKind kind)
{
    switch (kind) {
    case TInfoKind::Version: return QStringLiteral("jabber:iq:version");
    case TInfoKind::Time: return QStringLiteral("jabber:iq:time");
    case TInfoKind::Last: break;
    }
    return QStringLiteral("jabber:iq:last");
}

std::unique_ptr<TXMLTag> InfoRequest(TInfoKind kind, const QString& jid)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("to", jid);
    iq->AddChild("query")->SetAttribute("xmlns", InfoNamespace(kind));
    return iq;
}

QString InfoAnswerText(TInfoKind kind, const TXMLTag& answer, qint64 roundTripSeconds)
{
    const TXMLTag* query = QueryOf(answer, InfoNamespace(kind));
    if (!query)
        return QString();
    switch (kind) {
    case TInfoKind::Version: return Msg("main_Version_info_") + Crlf + Lines(*query);
    case TInfoKind::Time: return Msg("main_Time_info_") + Crlf + Lines(*query);
    case TInfoKind::Last: break;
    }
    const QString raw = query->GetAttribute("seconds");
    bool whole = false;
    const qint64 seconds = raw.toLongLong(&whole);
    const QString idle = whole ? QString::fromUtf8(FormatDuration(seconds)) : raw;
    return Msg("main_Last_Activity__Idle_response_") + Crlf
           + WideFormat(Msg("main_Time___s") + Crlf, {idle})
           + WideFormat(Msg("main_PingTime___s") + Crlf, {QString::fromUtf8(FormatDuration(roundTripSeconds))});
}

std::unique_ptr<TZIMessage> InfoAnswerMessage(TInfoKind kind, const TXMLTag& answer, qint64 roundTripSeconds)
{
    const QString from = answer.GetAttribute("from");
    const QString to = answer.GetAttribute("to");
    if (answer.GetAttribute("type") == u"error") {
        auto message = TZIMessage::CreateWith(from, to, MessageError, QString(), QString(), QString(), QString(),
                                              QString(), QString());
        const TZIJabberError error = ParseJabberError(answer);
        message->ErrorCode = error.Code;
        message->ErrorText = error.Text;
        return message;
    }
    const QString body = InfoAnswerText(kind, answer, roundTripSeconds);
    if (body.isEmpty())
        return nullptr;
    return TZIMessage::CreateWith(from, to, MessageSysmsg, body, QString(), QString(), QString(), QString(),
                                  QString());
}
