#pragma once
// Version, time and last-activity requests to one entity, and their
// answers as the message the viewer shows.
#include <QString>

#include <memory>

class TXMLTag;
class TZIMessage;

enum class TInfoKind { Version, Time, Last };

// "jabber:iq:version", "jabber:iq:time", "jabber:iq:last".
QString InfoNamespace(TInfoKind kind);
// The get request to jid (without id).
std::unique_ptr<TXMLTag> InfoRequest(TInfoKind kind, const QString& jid);
// The body of a result's message; empty when the answer carries no query
// of the kind's namespace. roundTripSeconds: last activity only.
QString InfoAnswerText(TInfoKind kind, const TXMLTag& answer, qint64 roundTripSeconds);
// The answer as a message from the entity that answered: an error answer
// a message of type error with its code and text, a result a system
// message with InfoAnswerText as its body; null when the result carries no
// query of the kind's namespace.
std::unique_ptr<TZIMessage> InfoAnswerMessage(TInfoKind kind, const TXMLTag& answer, qint64 roundTripSeconds);
