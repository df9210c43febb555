#pragma once
// The call offer between two clients: a jabber:iq:oob "set" whose URL is a
// callto: URL with the caller's address; building it, reading it and
// checking the URL before anything is started with it.
#include <QString>

// The path under which the plug-in receives offers.
inline constexpr auto CallOfferPath = "/iq[@type=\"set\"]/query[@xmlns=\"jabber:iq:oob\"]";
// The description the offer carries.
inline constexpr auto CallOfferDesc = "NetMeeting call";

// The address as it stands in a callto: URL: an IPv6 address in brackets.
QString CallAddress(const QString& address);
// The offer to jid (escaped) with the local address; one line. Servers
// refuse an iq without an id: id (escaped) is left out only when empty.
QString BuildCallOffer(const QString& jid, const QString& localAddress, const QString& id);

// The answer refusing an offer with id from jid (both escaped): the offer
// was not accepted. One line; empty when the offer had no id.
QString BuildCallRefusal(const QString& jid, const QString& id);

// The answer taking an offer with id from jid (both escaped). One line;
// empty when the offer had no id.
QString BuildCallAcceptance(const QString& jid, const QString& id);

struct TCallOffer
{
    QString From;  // the iq's sender
    QString Id;    // the iq's id
    QString Url;   // the last url of the first query; as it stands
    QString Desc;  // the last desc of the first query
};
// Reads an iq's first query; empty fields when the text is not XML.
TCallOffer ParseCallOffer(const QString& xml);

// The path under which the plug-in hears error answers (its offers' among them).
inline constexpr auto CallAnswerPath = "/iq[@type=\"error\"]";

// An error answer: who refused which request, and why in words (the
// error's text, else its condition, else its code).
struct TCallRefusal
{
    QString From;
    QString Id;
    QString Reason;
};
// Reads an iq of type "error"; an empty Id for anything else.
TCallRefusal ParseCallRefusal(const QString& xml);

// The URL, trimmed, begins with "callto:" in any case.
bool IsCallUrl(const QString& url);
// The URL, trimmed, is one that may be handed to a call program: the
// callto: scheme, then a host (a name, an IPv4 address or a bracketed IPv6
// address, optionally user@ before it) and "+key=value" parameters, of
// plain characters only and at most 256 characters long.
bool CheckCallUrl(const QString& url);
// The bare JID (lower case) of a JID.
QString CallerBareJid(const QString& jid);
