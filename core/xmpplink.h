#pragma once
// An xmpp: link as it is handed over ("room@service?join",
// "user@host?message;body=Hi"): the JID before the query, and what the
// query asks for. The query is never part of the JID.
#include <QString>

enum class TXmppLinkAction { None, Join, Message, Other };

struct TXmppLink
{
    // Percent-decoded; empty when the link holds none.
    QString Jid;
    TXmppLinkAction Action = TXmppLinkAction::None;
    // "password" of a join, "body" of a message; percent-decoded.
    QString Password;
    QString Body;
};

// Bound of a link's text.
constexpr int MaxXmppLinkLength = 4096;

// A leading "xmpp:" and "//" are taken off too, and a fragment is ignored.
TXmppLink ParseXmppLink(const QString& text);

// A link's JID that may be acted on: a domain of labels (letters, digits,
// "-" and "_"), a user part without the characters a user part may not
// hold, a resource without controls; each part at most 1023 bytes.
bool WellFormedLinkJid(const QString& jid);
