/*
 * Reads stanza text into small element trees and writes the stanzas a file transfer exchanges.
 * Incoming text goes through ParseXmlTags, its trees are queried by attribute or child name, and
 * an error element becomes one line for the user in ErrorMessage. Outgoing stanzas are pieced
 * together from Iq, Attr and IbbQuery, with text values escaped on the way. An in-band transfer
 * runs from offer to accept to numbered blocks and their acknowledgements, tied together by sid,
 * and a cancel can end it. No state is kept between calls: ids and sequence numbers are the
 * caller's.
 */
#include "plugins/cartwell/xferprotocol.h"

#include "platform/filenames.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QUrl>
#include <QXmlStreamReader>

QString TXferXmlTag::GetAttribute(const QString& name) const
{
    for (const auto& [key, value] : Attributes) {
        if (key == name)
            return value;
    }
    return {};
}

bool TXferXmlTag::HasAttribute(const QString& name) const
{
    for (const auto& attribute : Attributes) {
        if (attribute.first == name)
            return true;
    }
    return false;
}

const TXferXmlTag* TXferXmlTag::Child(const QString& name) const
{
    for (const auto& child : Children) {
        if (child->Name == name)
            return child.get();
    }
    return nullptr;
}

// Keeps a stack of open elements: a start tag hangs its element under the last one, and an end tag
// takes it off, into the result when nothing stands above it. On malformed input the reader stops,
// and the top-level elements finished by then are still returned.
QList<std::shared_ptr<TXferXmlTag>> ParseXmlTags(const QString& text)
{
    QList<std::shared_ptr<TXferXmlTag>> result;
    // Inside a root of its own, several top-level elements read as one
    // document; the root is not handed out.
    QString body = text;
    // An XML declaration may stand only at the very start of a document, so it has to go before
    // the text is put inside the root.
    if (body.startsWith(QLatin1String("<?xml")))
        body = body.mid(body.indexOf(QLatin1String("?>")) + 2);
    QXmlStreamReader reader(QStringLiteral("<r>") + body + QStringLiteral("</r>"));
    QList<std::shared_ptr<TXferXmlTag>> open;
    reader.readNext();  // start of document
    reader.readNext();  // the root
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            auto tag = std::make_shared<TXferXmlTag>();
            tag->Name = reader.qualifiedName().toString();
            // Qt's reader reports xmlns declarations apart from the attributes, so
            // GetAttribute("xmlns") finds nothing in these trees.
            for (const auto& a : reader.attributes())
                tag->Attributes.append({a.qualifiedName().toString(), a.value().toString()});
            if (!open.isEmpty())
                open.last()->Children.append(tag);
            open.append(tag);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (open.size() == 1)
                result.append(open.first());
            else if (open.isEmpty())
                return result;  // the root
            if (!open.isEmpty())
                open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Text split by child elements is joined: x, a child, then y gives xy. CDATA sections
            // are left out.
            if (!open.isEmpty() && !reader.isCDATA())
                open.last()->Text += reader.text();
            break;
        default:
            break;
        }
    }
    return result;
}

// Both kinds of quote are escaped, so the result fits an attribute as well as element text. XML
// 1.0 doesn't allow the dropped control characters even as references; one of them would make the
// whole stanza malformed.
QString XmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default:
            if (c.unicode() >= 32 || c == u'\t' || c == u'\r' || c == u'\n')
                out += c;
        }
    }
    return out;
}

QString NewSid()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// Takes the first unit whose next border lies above count and rounds to one decimal in the default
// locale. For 1536 the scale is 1024 and tenths 15, so 1.5K; 1280 gives 12.5 tenths, which
// nearbyint takes to the even 12, so 1.2K. 1048575 stays in K and rounds up to 1024 of them. From
// 1024T up the bare number comes out.
QString FormatSize(qint64 count)
{
    static const char units[] = "KMGT";
    if (count < 1024)
        return QString::number(count) + u'B';
    double scale = 1024;
    for (int i = 0; i < 4; ++i, scale *= 1024) {
        if (double(count) < scale * 1024) {
            const double tenths = std::nearbyint(double(count) * 10 / scale);
            return QLocale().toString(tenths / 10, 'g', 15) + QLatin1Char(units[i]);
        }
    }
    return QString::number(count);
}

QString SafeFileName(const QString& offered, int maxBytes)
{
    return zirk::platform::StoredFileName(offered, QStringLiteral("file"), maxBytes);
}

// Without a slash the whole text is taken; after a final slash nothing is left. Decoding follows
// the split, so an encoded slash (%2F) ends up inside the result, which still has to go through
// SafeFileName before it names a file.
QString NameFromUrl(const QString& url)
{
    const int slash = url.lastIndexOf(u'/');
    return QUrl::fromPercentEncoding(url.mid(slash + 1).toUtf8());
}

namespace {

// Both parts go in as they are, so their values must be escaped already. The two-argument arg
// fills both places in one pass; with chained calls a %2 inside attrs would be replaced too.
QString Iq(const QString& attrs, const QString& body)
{
    return QStringLiteral("<iq %1>%2</iq>").arg(attrs, body);
}

QString Attr(const char* name, const QString& value)
{
    return QLatin1String(name) + QStringLiteral("=\"") + XmlEscape(value) + u'"';
}

QString IbbQuery(const QString& inner)
{
    return QStringLiteral("<query xmlns=\"zirk:iq:ibb\">") + inner + QStringLiteral("</query>");
}

} // namespace

QString HttpOfferStanza(const QString& to, const QString& id, const QString& url, const QString& desc)
{
    return Iq(QStringLiteral("type=\"set\" ") + Attr("to", to) + u' ' + Attr("id", id),
              QStringLiteral("<query xmlns=\"jabber:iq:oob\"><url>") + XmlEscape(url) + QStringLiteral("</url><desc>")
                  + XmlEscape(desc) + QStringLiteral("</desc></query>"));
}

// Takes id before to, unlike the other builders, and as both are strings a swap compiles. The id
// has to be the offer's, since an iq answer is matched by it.
QString RefusalStanza(const QString& id, const QString& to)
{
    return Iq(QStringLiteral("type=\"error\" ") + Attr("id", id) + u' ' + Attr("to", to),
              QStringLiteral("<error code=\"406\">Refusing File Transfer</error>"));
}

QString InBandOfferStanza(const QString& to, const QString& id, const QString& name, qint64 size,
                          const QString& sid, const QString& desc)
{
    return Iq(QStringLiteral("type=\"set\" ") + Attr("to", to) + u' ' + Attr("id", id),
              IbbQuery(QStringLiteral("<file ") + Attr("name", name) + u' ' + Attr("size", QString::number(size))
                       + u' ' + Attr("sid", sid) + u'>' + XmlEscape(desc) + QStringLiteral("</file>")));
}

QString AcceptStanza(const QString& to, const QString& id, const QString& sid)
{
    return Iq(QStringLiteral("type=\"result\" ") + Attr("to", to) + u' ' + Attr("id", id),
              IbbQuery(QStringLiteral("<file ") + Attr("sid", sid) + QStringLiteral("/>")));
}

QString BlockStanza(const QString& to, const QString& id, const QString& sid, int seq, const QByteArray& data)
{
    // Base64 holds no characters that need escaping. Its padding is kept, as ReceiveBlock takes
    // whole groups of four; a full block of 2048 bytes becomes 683 groups, or 2732 characters.
    return Iq(QStringLiteral("type=\"set\" ") + Attr("to", to) + u' ' + Attr("id", id),
              IbbQuery(QStringLiteral("<block ") + Attr("sid", sid) + u' ' + Attr("seq", QString::number(seq)) + u'>' + QString::fromLatin1(data.toBase64())
                       + QStringLiteral("</block>")));
}

QString BlockAckStanza(const QString& to, const QString& id, const QString& sid)
{
    return Iq(QStringLiteral("type=\"result\" ") + Attr("to", to) + u' ' + Attr("id", id),
              IbbQuery(QStringLiteral("<block ") + Attr("sid", sid) + QStringLiteral("/>")));
}

QString CancelStanza(const QString& to, const QString& id, const QString& sid, const QString& reason)
{
    return Iq(QStringLiteral("type=\"set\" ") + Attr("to", to) + u' ' + Attr("id", id),
              IbbQuery(QStringLiteral("<cancel ") + Attr("sid", sid) + u'>' + XmlEscape(reason)
                       + QStringLiteral("</cancel>")));
}

// query goes in front of the error as raw markup, so it must be well-formed. The arg call belongs
// to the literal alone, which leaves percent signs in query untouched.
QString OfferErrorStanza(const QString& to, const QString& id, const QString& query, TOfferRefusal why)
{
    struct Kind
    {
        const char* code;
        const char* type;
        const char* condition;
        const char* text;
    };
    // Indexed by the value of TOfferRefusal: the rows must keep the order of its enumerators, and
    // a new enumerator without a row would read past the end.
    static const Kind kinds[] = {
        {"401", "auth", "not-authorized", "Files are taken from contacts only"},
        {"400", "modify", "bad-request", "Malformed file offer"},
        {"406", "modify", "not-acceptable", "File too large"},
        {"500", "wait", "resource-constraint", "Too many file offers at once"},
    };
    const Kind& k = kinds[int(why)];
    return Iq(QStringLiteral("type=\"error\" ") + Attr("to", to) + u' ' + Attr("id", id),
              query + QStringLiteral("<error code=\"%1\" type=\"%2\"><%3 xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
                                     "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">%4</text></error>")
                          .arg(QLatin1String(k.code), QLatin1String(k.type), QLatin1String(k.condition),
                               QLatin1String(k.text)));
}

namespace {

// The standard texts of the error codes, and the code of each condition.
struct TErrorText
{
    const char* code;
    const char* text;
};
const TErrorText ErrorTexts[] = {
    {"302", "Redirect"},          {"400", "Bad Request"},           {"401", "Unauthorized"},
    {"402", "Payment Required"},  {"403", "Forbidden"},             {"404", "Not Found"},
    {"405", "Not Allowed"},       {"406", "Not Acceptable"},        {"407", "Registration Required"},
    {"408", "Request Timeout"},   {"409", "Conflict"},              {"500", "Internal Server Error"},
    {"501", "Not Implemented"},   {"502", "Remote Server Error"},   {"503", "Service Unavailable"},
    {"504", "Remote Server Timeout"},
};
struct TConditionCode
{
    const char* condition;
    const char* code;
};
// Leads a condition to a code, whose words come from ErrorTexts: gone becomes 302 and shows as
// Redirect. A code used here needs its row there, or the text comes out empty.
const TConditionCode ConditionCodes[] = {
    {"bad-request", "400"},           {"conflict", "409"},
    {"feature-not-implemented", "501"}, {"forbidden", "403"},
    {"gone", "302"},                  {"internal-server-error", "500"},
    {"item-not-found", "404"},        {"jid-malformed", "400"},
    {"not-acceptable", "406"},        {"not-allowed", "405"},
    {"not-authorized", "401"},        {"payment-required", "402"},
    {"recipient-unavailable", "404"}, {"redirect", "302"},
    {"registration-required", "407"}, {"remote-server-not-found", "404"},
    {"remote-server-timeout", "504"}, {"resource-constraint", "500"},
    {"service-unavailable", "503"},   {"subscription-required", "407"},
    {"undefined-condition", "500"},   {"unexpected-request", "400"},
};

QString CodeText(const QString& code)
{
    for (const TErrorText& row : ErrorTexts) {
        if (code == QLatin1String(row.code))
            return QLatin1String(row.text);
    }
    return QString();
}

QString ConditionText(const QString& condition)
{
    for (const TConditionCode& row : ConditionCodes) {
        if (condition == QLatin1String(row.condition))
            return CodeText(QLatin1String(row.code));
    }
    return condition;
}

} // namespace

// Tries the sources in turn until one gives text. Code 404 without words becomes "[404] Not
// Found"; a service-unavailable child without a code becomes "Service Unavailable". A null error
// gives an empty string.
QString ErrorMessage(const TXferXmlTag* error)
{
    constexpr int MaxText = 200;
    QString code, text;
    if (error) {
        code = error->GetAttribute(QStringLiteral("code"));
        text = error->Text.trimmed();
        if (text.isEmpty()) {
            if (const TXferXmlTag* child = error->Child(QStringLiteral("text")))
                text = child->Text.trimmed();
        }
        // Without a text of its own: the standard text of the code, else
        // that of the condition.
        if (text.isEmpty())
            text = CodeText(code);
        for (const auto& child : error->Children) {
            if (!text.isEmpty())
                break;
            if (child->Name != u"text")
                text = ConditionText(child->Name);
        }
    }
    QString shown;
    // Cut to 200 characters first, then stripped of control characters, line breaks included, so
    // the result can be shorter than the limit.
    for (const QChar c : text.left(MaxText)) {
        if (c.unicode() >= 32)
            shown += c;
    }
    // An error without a code is told by its text alone.
    if (code.isEmpty())
        return shown;
    return u'[' + code.left(8) + QStringLiteral("] ") + shown;
}

QString XferBareJid(const QString& jid)
{
    // Cuts at the first slash, as a resource may hold slashes itself; without one the whole JID
    // comes back.
    return jid.section(u'/', 0, 0);
}
