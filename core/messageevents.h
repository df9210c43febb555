#pragma once
// Message events ("jabber:x:event"): what a message says of one sent
// earlier (stored offline, delivered, displayed, composing), and the event
// sent back.
#include <QString>

class IZISession;
class TXMLTag;

inline const QString MessageEventNamespace = QStringLiteral("jabber:x:event");

// The events of every "x" element of the namespace in the message.
struct TMessageEvents
{
    bool Offline = false;
    bool Delivered = false;
    bool Displayed = false;
    bool Composing = false;
};
TMessageEvents ReadMessageEvents(const TXMLTag& message);

// <message to=to><x xmlns="jabber:x:event"><event/><id>id</id></x></message>
void SendMessageEventTo(IZISession& session, const QString& to, const QString& id, const QString& event);
