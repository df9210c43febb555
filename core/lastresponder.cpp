#include "core/lastresponder.h"

#include "core/queryanswer.h"
#include "core/xmltag.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "core/stamps.h"

#include <chrono>

quint32 SystemTickCount()
{
    using namespace std::chrono;
    return quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TLastResponder::TLastResponder(std::function<IZISession*()> session) : m_session(std::move(session)) {}

bool TLastResponder::AnswerLastRequest(TXMLTag& tag)
{
    const QString from = tag.GetAttribute("from");
    if (MaySeePresence && !MaySeePresence(from)) {
        TXMLTag* query = nullptr;
        std::unique_ptr<TXMLTag> iq = NewQueryAnswer(tag, LastNamespace, query);
        iq->SetAttribute("type", QStringLiteral("error"));
        TXMLTag* error = iq->AddChild("error");
        error->SetAttribute("code", QStringLiteral("403"));
        error->SetAttribute("type", QStringLiteral("auth"));
        error->AddChild("forbidden")->SetAttribute("xmlns", QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas"));
        if (IZISession* session = m_session())
            session->SendTag(std::move(iq));
        return true;
    }
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewQueryAnswer(tag, LastNamespace, query);
    const TLastActivity activity = Activity ? Activity() : TLastActivity();
    query->SetAttribute("seconds", QString::number(activity.Ticks * activity.TickMs / 1000));
    if (activity.AutoAway) {
        const quint32 now = TickClock ? TickClock() : SystemTickCount();
        const qint64 idle = qint64(quint32(now - activity.AwaySince)) / 1000;
        query->AddTextChild("IdleTime", QString::fromLatin1(FormatDuration(idle)));
    }
    if (IZISession* session = m_session())
        session->SendTag(std::move(iq));
    if (OnAnswered)
        OnAnswered(from, LastNamespace);
    return true;
}
