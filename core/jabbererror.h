#pragma once
// Code and text of a stanza's error element. Servers of the legacy protocol
// send a numeric code, often without text; the standard text of the code
// fills in. Errors of the current form (a condition element of the
// namespace urn:ietf:params:xml:ns:xmpp-stanzas and an optional "text")
// get the legacy code of their condition, and the server's text.

#include <QString>

#include <vector>

class TXMLTag;

struct TErrorCode
{
    QString Code;
    QString Text;
};

// The 16 legacy codes and their texts ("404" "Not Found", ...).
const std::vector<TErrorCode>& ErrorCodes();
// The text of a legacy code; empty for a code outside the table.
QString ErrorCodeText(const QString& code);
// The legacy code of a stanza error condition ("item-not-found" -> "404");
// empty for a condition without one.
QString ConditionCode(const QString& condition);

inline const QString StanzaErrorNamespace = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");

struct TZIJabberError
{
    QString Code;       // the "code" attribute, or the condition's code
    QString Text;       // the error's text
    QString ErrorClass; // the "class" attribute
};

// Reads the "error" children of a stanza; a later one overwrites an earlier
// one. A stanza without one gives three empty fields.
TZIJabberError ParseJabberError(const TXMLTag& tag);
