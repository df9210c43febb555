/*
 * Builds and reads the XML stanzas of a call offer and its answers, and checks callto: URLs. The
 * builders join fixed text with values passed through Escaped, while the parsers walk the XML with
 * a stream reader and return empty structs for malformed input. CheckCallUrl accepts by listed
 * characters only: it splits the URL at each plus sign, gives the first part to HostPart and tests
 * the rest as parameters. The functions share no state and can be called in any order.
 */
#include "plugins/confabra/calloffer.h"

#include <QXmlStreamReader>

namespace {

// Works in one pass over the raw text, so the ampersands it adds are not escaped again. Text that
// is already escaped would be escaped twice. Both kinds of quote are covered because results also
// stand inside attribute values.
QString Escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

// Compares with ASCII ranges, so letters and digits of other scripts are not plain. extra lists
// the further characters allowed and must end with a zero.
bool Plain(QChar c, const char* extra)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    for (const char* p = extra; *p; ++p) {
        if (c == QLatin1Char(*p))
            return true;
    }
    return false;
}

// Empty text passes; a caller that needs at least one character must test for it.
bool AllPlain(const QString& text, const char* extra)
{
    for (const QChar c : text) {
        if (!Plain(c, extra))
            return false;
    }
    return true;
}

// Checks characters and shape, not whether the address is valid or exists.
bool HostPart(const QString& host)
{
    if (host.isEmpty())
        return false;
    if (host.startsWith(u'[')) {
        // [IPv6] with an optional zone.
        if (!host.endsWith(u']') || host.size() < 4)
            return false;
        const QString inner = host.mid(1, host.size() - 2);
        // For "[fe80::1%eth0]" the percent sign is at 7, giving the address "fe80::1" and the zone
        // "eth0". An empty zone is refused by the last test; without a percent sign that test sees
        // the whole inner text.
        const qsizetype zone = inner.indexOf(u'%');
        const QString address = zone < 0 ? inner : inner.left(zone);
        return address.contains(u':') && AllPlain(address, ":.") && (zone < 0 || AllPlain(inner.mid(zone + 1), "._-"))
               && !inner.mid(zone + 1).isEmpty();
    }
    // Splits at the first at sign. A second one stays in name and fails its character test, and an
    // empty user part is refused.
    const qsizetype at = host.indexOf(u'@');
    const QString name = at < 0 ? host : host.mid(at + 1);
    if (at >= 0 && (at == 0 || !AllPlain(host.left(at), "._-")))
        return false;
    return !name.isEmpty() && AllPlain(name, ".-") && name[0] != u'-' && name[0] != u'.';
}

}  // namespace

QString CallAddress(const QString& address)
{
    const QString a = address.trimmed();
    // A colon marks an IPv6 address here: "::1" becomes "[::1]", while a name or an address
    // already in brackets stays as it is.
    if (a.contains(u':') && !a.startsWith(u'['))
        return u'[' + a + u']';
    return a;
}

// The "+type=ip" ending has the key=value form that CheckCallUrl accepts in a received offer.
QString BuildCallOffer(const QString& jid, const QString& localAddress, const QString& id)
{
    const QString idAttribute = id.isEmpty() ? QString() : QStringLiteral(" id=\"") + Escaped(id) + u'"';
    return QStringLiteral("<iq type=\"set\"") + idAttribute + QStringLiteral(" to=\"") + Escaped(jid)
           + QStringLiteral("\"><query xmlns=\"jabber:iq:oob\"><url>callto:") + Escaped(CallAddress(localAddress))
           + QStringLiteral("+type=ip</url><desc>") + QLatin1String(CallOfferDesc)
           + QStringLiteral("</desc></query></iq>");
}

QString BuildCallRefusal(const QString& jid, const QString& id)
{
    if (id.isEmpty())
        return {};
    return QStringLiteral("<iq type=\"error\" to=\"") + Escaped(jid) + QStringLiteral("\" id=\"") + Escaped(id)
           + QStringLiteral("\"><query xmlns=\"jabber:iq:oob\"/><error code=\"406\" type=\"modify\">"
                            "<not-acceptable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
}

QString BuildCallAcceptance(const QString& jid, const QString& id)
{
    if (id.isEmpty())
        return {};
    return QStringLiteral("<iq type=\"result\" to=\"") + Escaped(jid) + QStringLiteral("\" id=\"") + Escaped(id)
           + QStringLiteral("\"/>");
}

TCallOffer ParseCallOffer(const QString& xml)
{
    TCallOffer offer;
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement())
        return offer;
    offer.From = reader.attributes().value(QStringLiteral("from")).toString();
    offer.Id = reader.attributes().value(QStringLiteral("id")).toString();
    while (reader.readNextStartElement()) {
        // Skipping the whole element keeps the reader at this level; otherwise the next call would
        // go into its children.
        if (reader.name() != u"query") {
            reader.skipCurrentElement();
            continue;
        }
        while (reader.readNextStartElement()) {
            if (reader.name() == u"url")
                offer.Url = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            else if (reader.name() == u"desc")
                offer.Desc = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            else
                reader.skipCurrentElement();
        }
        break;
    }
    // Input that merely ends too early keeps the fields read so far. Other XML errors met up to
    // this point discard them all.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        return TCallOffer{};
    return offer;
}

// The fields are filled only after the error test, so a malformed stanza leaves Id empty, which
// TakeRefusal takes as no refusal.
TCallRefusal ParseCallRefusal(const QString& xml)
{
    TCallRefusal refusal;
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != u"iq"
        || reader.attributes().value(QStringLiteral("type")) != u"error")
        return refusal;
    const QString from = reader.attributes().value(QStringLiteral("from")).toString();
    const QString id = reader.attributes().value(QStringLiteral("id")).toString();
    QString code, condition, text;
    while (reader.readNextStartElement()) {
        if (reader.name() != u"error") {
            reader.skipCurrentElement();
            continue;
        }
        code = reader.attributes().value(QStringLiteral("code")).toString();
        while (reader.readNextStartElement()) {
            if (reader.name() == u"text")
                text = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            else {
                // The first child other than text is the condition; later ones are skipped and do
                // not replace it.
                if (condition.isEmpty())
                    condition = reader.name().toString();
                reader.skipCurrentElement();
            }
        }
        break;
    }
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        return refusal;
    // "service-unavailable" as "Service unavailable".
    condition.replace(u'-', u' ');
    // An empty condition has no first character to change.
    if (!condition.isEmpty())
        condition[0] = condition[0].toUpper();
    refusal.From = from;
    refusal.Id = id;
    // The answer from BuildCallRefusal has no text, so its condition and code give "Not acceptable
    // (406)". With a code alone the reason is "406", and the test below keeps it from being
    // repeated.
    refusal.Reason = !text.isEmpty() ? text : !condition.isEmpty() ? condition : code;
    if (!code.isEmpty() && refusal.Reason != code)
        refusal.Reason += QStringLiteral(" (") + code + u')';
    return refusal;
}

bool IsCallUrl(const QString& url)
{
    return url.trimmed().toLower().startsWith(QStringLiteral("callto:"));
}

bool CheckCallUrl(const QString& url)
{
    const QString text = url.trimmed();
    if (text.size() > 256 || !IsCallUrl(text))
        return false;
    // 7 is the length of "callto:", which IsCallUrl has just found at the start. Two slashes after
    // it are optional.
    QString rest = text.mid(7);
    if (rest.startsWith(QStringLiteral("//")))
        rest = rest.mid(2);
    // split gives at least one part even for empty text, so first() is valid; HostPart then
    // refuses the empty host.
    const QStringList parts = rest.split(u'+');
    if (!HostPart(parts.first()))
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // In "type=ip" eq is 4. A missing equals sign gives -1 and an empty key 0, and both are
        // refused. An empty value passes, but a second equals sign fails the value's character
        // test.
        const qsizetype eq = parts[i].indexOf(u'=');
        if (eq <= 0 || !AllPlain(parts[i].left(eq), "_-") || !AllPlain(parts[i].mid(eq + 1), "._-"))
            return false;
    }
    return true;
}

QString CallerBareJid(const QString& jid)
{
    return jid.section(u'/', 0, 0).toLower();
}
