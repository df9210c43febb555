#include "core/keepalive.h"

#include "core/xmltag.h"
#include "core/zisession.h"

#include <atomic>
#include <memory>
#include <utility>

namespace {

std::atomic<quint64> Activity{0};
std::atomic<qsizetype> Backlog{0};

}  // namespace

void NoteLinkActivity()
{
    Activity.fetch_add(1, std::memory_order_relaxed);
}

quint64 LinkActivity()
{
    return Activity.load(std::memory_order_relaxed);
}

void NoteLinkBacklog(qsizetype delta)
{
    Backlog.fetch_add(delta, std::memory_order_relaxed);
}

bool LinkBacklog()
{
    return Backlog.load(std::memory_order_relaxed) > 0;
}

void TKeepAlive::Send(IZISession& session, const QString& server)
{
    session.SendText(QStringLiteral(" "));
    if (Waiting())
        return;
    const QString id = session.NewRequestId();
    m_waitingId = id;
    m_server = server;
    m_ticks = 0;
    session.AddCallback(QStringLiteral("/iq[@id=\"") + id + QStringLiteral("\"]"), true,
                        [this, id](TXMLTag& tag, int) {
                            const QString type = tag.GetAttribute("type");
                            const QString from = tag.GetAttribute("from");
                            if ((type != u"result" && type != u"error")
                                || (!from.isEmpty() && from.compare(m_server, Qt::CaseInsensitive) != 0))
                                return false;
                            if (id == m_waitingId)
                                Reset();
                            return true;
                        },
                        -1);
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("id", id);
    if (!server.isEmpty())
        iq->SetAttribute("to", server);
    iq->AddChild("ping")->SetAttribute("xmlns", PingNamespace);
    session.SendTag(std::move(iq));
}

bool TKeepAlive::Tick(quint64 activity, bool backlog)
{
    if (!Waiting())
        return false;
    if (activity != std::exchange(m_activity, activity) || backlog) {
        m_ticks = 0;
        return false;
    }
    if (++m_ticks < AnswerTicks)
        return false;
    Reset();
    return true;
}

void TKeepAlive::Reset()
{
    m_waitingId.clear();
    m_ticks = 0;
}
