/*
 * Builds and sends the iq sets for the server's reply rules. Both requests start from the same
 * empty query; the reset leaves it empty, the reply adds a single rule.
 */
#include "core/offlinefilter.h"

#include "core/xmltag.h"
#include "core/zisession.h"

#include <memory>

namespace {

// query points into the returned iq, which owns it: fill it before the iq is moved away.
std::unique_ptr<TXMLTag> FilterSet(TXMLTag*& query)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    iq->SetAttribute("id", QString::fromLatin1(OfflineFilterRequestId));
    query = iq->AddChild("query");
    query->SetAttribute("xmlns", FilterNamespace);
    return iq;
}

}  // namespace

void SendOfflineFilterReset(IZISession& session)
{
    TXMLTag* query = nullptr;
    auto iq = FilterSet(query);
    session.SendTag(std::move(iq));
}

void SendOfflineReply(IZISession& session, const QString& text)
{
    TXMLTag* query = nullptr;
    auto iq = FilterSet(query);
    TXMLTag* rule = query->AddChild("rule");
    rule->AddChild("unavailable");
    rule->AddChild("offline");
    rule->AddTextChild("reply", text);
    session.SendTag(std::move(iq));
}
