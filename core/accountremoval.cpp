#include "core/accountremoval.h"

#include "core/passwordchange.h"
#include "core/xmltag.h"
#include "core/zisession.h"

#include <memory>

void SendAccountRemoval(IZISession& session, const QString& server, const QString& ownBareJid)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    iq->SetAttribute("to", server);
    iq->SetAttribute("from", ownBareJid);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", RegisterNamespace);
    query->AddChild("remove");
    session.SendTag(std::move(iq));
}
