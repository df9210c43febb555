#include "core/queryanswer.h"

#include "core/xmltag.h"

std::unique_ptr<TXMLTag> NewQueryAnswer(const TXMLTag& request, const QString& xmlns, TXMLTag*& query)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("to", request.GetAttribute("from"));
    const QString id = request.GetAttribute("id");
    if (!id.isEmpty())
        iq->SetAttribute("id", id);
    iq->SetAttribute("type", QStringLiteral("result"));
    query = iq->AddChild("query");
    if (!xmlns.isEmpty())
        query->SetAttribute("xmlns", xmlns);
    return iq;
}
