#pragma once
// Version, time and last-activity requests to one entity, and the text of
// their answers as the viewer shows it.
#include <QString>

#include <memory>

class TXMLTag;

enum class TInfoKind { Version, Time, Last };

// "jabber:iq:version", "jabber:iq:time", "jabber:iq:last".
QString InfoNamespace(TInfoKind kind);
// The get request to jid (without id).
std::unique_ptr<TXMLTag> InfoRequest(TInfoKind kind, const QString& jid);
// The viewer's text of a result; empty when the answer carries no query
// of the kind's namespace. roundTripSeconds: last activity only.
QString InfoAnswerText(TInfoKind kind, const TXMLTag& answer, qint64 roundTripSeconds);
