#pragma once
// Delay stamps of presences and messages: the old "jabber:x:delay" element
// ("yyyymmddThh:nn:ss", UTC) and "urn:xmpp:delay" (XEP-0082 date and time
// with its zone). Both are turned into local time by the time-zone rules of
// the system, daylight saving included.

#include <QDateTime>
#include <QString>

class TXMLTag;

// True when element is a delay element of either form; stamp then holds the
// local time it names (the current time when its stamp cannot be read).
bool ReadDelayElement(const TXMLTag& element, QDateTime& stamp);

// The two stamp forms on their own; an unreadable text gives an invalid
// value.
QDateTime LegacyDelayToLocal(const QString& stamp);
QDateTime XmppDelayToLocal(const QString& stamp);
