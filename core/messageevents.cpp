#include "core/messageevents.h"

#include "core/xmltag.h"
#include "core/zisession.h"

#include <memory>

TMessageEvents ReadMessageEvents(const TXMLTag& message)
{
    TMessageEvents events;
    for (int i = 0; i < message.ChildCount(); ++i) {
        const TXMLTag* x = message.Child(i);
        if (x->Name() != "x" || x->GetAttribute("xmlns") != MessageEventNamespace)
            continue;
        events.Offline |= x->HasChild("offline");
        events.Delivered |= x->HasChild("delivered");
        events.Displayed |= x->HasChild("displayed");
        events.Composing |= x->HasChild("composing");
    }
    return events;
}

void SendMessageEventTo(IZISession& session, const QString& to, const QString& id, const QString& event)
{
    auto message = std::make_unique<TXMLTag>("message");
    message->SetAttribute("to", to);
    TXMLTag* x = message->AddChild("x");
    x->SetAttribute("xmlns", MessageEventNamespace);
    x->AddChild(event.toUtf8());
    x->AddTextChild("id", id);
    session.SendTag(std::move(message));
}
