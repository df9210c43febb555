#include "core/discoinfo.h"

#include "core/xmltag.h"

int KnownFeatureIndex(const QString& feature)
{
    for (int i = 0; i < KnownFeatureCount; ++i) {
        if (feature == QLatin1String(KnownFeatures[i].Feature))
            return i;
    }
    return -1;
}

TDiscoInfo ParseDiscoInfo(const TXMLTag& answer)
{
    TDiscoInfo info;
    for (const TXMLTag* query : answer.ChildrenNamed("query")) {
        if (query->GetAttribute("xmlns") != DiscoInfoNamespace)
            continue;
        for (int i = 0; i < query->ChildCount(); ++i) {
            const TXMLTag& child = *query->Child(i);
            if (child.Name() == "identity" && int(info.Identities.size()) < MaxDiscoRows)
                info.Identities.push_back(
                    {child.GetAttribute("category"), child.GetAttribute("type"), child.GetAttribute("name")});
            else if (child.Name() == "feature" && info.Features.size() < MaxDiscoRows)
                info.Features.append(child.GetAttribute("var"));
        }
    }
    return info;
}

void TDiscoInfoQuery::Query(const QString& jid, const QString& node)
{
    if (Querying())
        return;
    Jid = jid;
    Node = node;
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("to", jid);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", DiscoInfoNamespace);
    if (!node.isEmpty())
        query->SetAttribute("node", node);
    m_request.Send(std::move(iq), [this](TXMLTag& answer) {
        const QString type = answer.GetAttribute("type");
        if (type == QLatin1String("error")) {
            if (OnError)
                OnError(ErrorAnswerText(answer));
        } else if (type != QLatin1String("result")) {
            if (OnUnexpected)
                OnUnexpected();
        } else if (OnInfo) {
            OnInfo(ParseDiscoInfo(answer));
        }
    });
}
