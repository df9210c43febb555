/*
 * Turns the fields of a composed message into the mail text and into the sendmsg XML request.
 * BuildMailText writes headers, body and attachments in that order. Header values are put on one
 * line first and encoded second, so a typed line break cannot start a header of its own. The body
 * is cleaned, encoded when its lines are too long, and dot-stuffed after that, because encoding
 * creates new lines. SendMsgRequest escapes its texts itself before handing them to the XML tree.
 * Apart from NewBoundary and the attached files, results depend on the arguments alone.
 */
#include "plugins/antispam/mailtext.h"

#include "plugins/antispam/asprotocol.h"
#include "plugins/antispam/mimeutil.h"
#include "plugins/antispam/textutil.h"
#include "plugins/antispam/xmlunit.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

namespace antispam {

namespace {

// Longest piece of text in one encoded word: 45 bytes give 60 base64
// characters, 72 with the frame, under the 75 allowed.
constexpr int EncodedWordBytes = 45;
constexpr int HistoryMax = 17;

bool IsAscii(const QByteArray& text)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // pass as ASCII.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Splits UTF-8 text into pieces of at most max bytes, never inside a
// character.
QList<QByteArray> Pieces(const QByteArray& text, int max)
{
    QList<QByteArray> out;
    int pos = 0;
    while (pos < text.size()) {
        int n = qMin<int>(max, text.size() - pos);
        // A byte of the form 10xxxxxx behind the cut means the cut lies inside a character, so it
        // moves back. With 44 ASCII letters and a two-byte character, max 45 gives a piece of 44,
        // and the character opens the next one. Stopping at 1 keeps the outer loop advancing on
        // malformed text.
        while (n > 1 && pos + n < text.size()
               && (static_cast<unsigned char>(text.at(pos + n)) & 0xC0) == 0x80)
            --n;
        out << text.mid(pos, n);
        pos += n;
    }
    return out;
}

QByteArray EncodedWords(const QByteArray& text)
{
    QByteArray out;
    for (const QByteArray& piece : Pieces(text, EncodedWordBytes)) {
        // Mail readers drop the white space between adjacent encoded words, so the folding does
        // not show in the decoded text.
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + piece.toBase64() + "?=";
    }
    return out;
}

// The parts of an address list, split at "," and ";" outside quotes and
// angle brackets, with their separators.
QList<QByteArray> AddressParts(const QByteArray& value, QByteArray& separators)
{
    // There is one part more than there are separators, even for an empty value, which gives a
    // single empty part. EncodeAddressHeader relies on this when it joins them again.
    QList<QByteArray> parts;
    QByteArray cur;
    bool quoted = false;
    bool angle = false;
    for (int i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        // Inside quotes a backslash takes the next character along unread, so \" does not end the
        // quoted name.
        if (c == '\\' && quoted && i + 1 < value.size()) {
            cur += c;
            cur += value.at(++i);
            continue;
        }
        if (c == '"' && !angle)
            quoted = !quoted;
        else if (c == '<' && !quoted)
            angle = true;
        else if (c == '>' && !quoted)
            angle = false;
        // For "A, B" <x>; y the comma is quoted, so the parts are "A, B" <x> and y with its
        // leading blank, and separators holds one ";".
        if ((c == ',' || c == ';') && !quoted && !angle) {
            parts << cur;
            separators += c;
            cur.clear();
            continue;
        }
        cur += c;
    }
    parts << cur;
    return parts;
}

QByteArray EncodeAddress(const QByteArray& part)
{
    if (IsAscii(part))
        return part;
    const int lt = part.lastIndexOf('<');
    if (lt < 0)
        return part; // a bare address: nothing to encode
    QByteArray phrase = Trim(part.left(lt));
    const QByteArray address = part.mid(lt);
    // An encoded word is not recognised inside a quoted string, so the quotes and their escapes
    // come off before the phrase is encoded.
    if (phrase.size() >= 2 && phrase.startsWith('"') && phrase.endsWith('"')) {
        phrase = phrase.mid(1, phrase.size() - 2);
        phrase.replace("\\\"", "\"");
        phrase.replace("\\\\", "\\");
    }
    // The bytes outside ASCII are then in the address itself, which stays as typed.
    if (IsAscii(phrase))
        return part;
    // Trim took the blanks before the phrase; those in front of the part, such as one after a
    // comma, are put back.
    int lead = 0;
    while (lead < part.size() && part.at(lead) == ' ')
        ++lead;
    return part.left(lead) + EncodedWords(phrase) + ' ' + address;
}

// A file name for a header parameter: one line, no quotes or backslashes,
// encoded when it is not ASCII.
QByteArray NameParameter(const QByteArray& fileName)
{
    // The result is written between quotes by BuildMailText, where a quote would end the value
    // early and a backslash would escape what follows.
    QByteArray name = OneLine(fileName);
    name.replace('"', "");
    name.replace('\\', "");
    if (!IsAscii(name)) {
        // One encoded word per piece, without folding inside the quotes.
        QByteArray out;
        for (const QByteArray& piece : Pieces(name, EncodedWordBytes)) {
            if (!out.isEmpty())
                out += ' ';
            out += "=?UTF-8?B?" + piece.toBase64() + "?=";
        }
        return out;
    }
    return name;
}

// XML text: the five entities, carriage returns as references, and no
// other control characters than tab and line feed.
QByteArray XmlText(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        case '\t':
        case '\n': out += c; break;
        default:
            // Compared unsigned, so the bytes of UTF-8 characters pass and only control characters
            // are dropped.
            if (static_cast<unsigned char>(c) >= 0x20)
                out += c;
        }
    }
    return out;
}

} // namespace

QByteArray NormalizeRecipients(const QByteArray& text)
{
    QByteArray s = text;
    int end = s.size() - 1;
    for (;;) {
        const int close = s.lastIndexOf('"', end);
        if (close < 0)
            break;
        // A start of -1 would make lastIndexOf search from the last character again, so a closing
        // quote at position 0 is handled apart. The check of end below has the same reason.
        const int open = close > 0 ? s.lastIndexOf('"', close - 1) : -1;
        if (open < 0)
            break; // a lone quote stays
        s.remove(open, close - open + 1);
        end = open - 1;
        if (end < 0)
            break;
    }
    // Done after the quoted parts are gone, so a comma inside a name never becomes a separator:
    // "A, B" <x>,y turns into <x>;y with a blank in front.
    s.replace(',', ';');
    return s;
}

QByteArray OneLine(const QByteArray& value)
{
    QByteArray out = value;
    // Replaced one for one, so CR LF becomes two blanks and the length stays the same.
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            c = ' ';
    }
    return out;
}

QByteArray EncodeHeaderText(const QByteArray& value)
{
    const QByteArray line = OneLine(value);
    if (IsAscii(line))
        return line;
    return EncodedWords(line);
}

QByteArray EncodeAddressHeader(const QByteArray& value)
{
    const QByteArray line = OneLine(value);
    if (IsAscii(line))
        return line;
    QByteArray separators;
    const QList<QByteArray> parts = AddressParts(line, separators);
    QByteArray out;
    for (int i = 0; i < parts.size(); ++i) {
        out += EncodeAddress(parts[i]);
        if (i < separators.size())
            out += separators.at(i);
    }
    return out;
}

QByteArray NewBoundary()
{
    QRandomGenerator* g = QRandomGenerator::system();
    return "--=" + QByteArray::number(g->generate()) + QByteArray::number(g->generate());
}

namespace {

constexpr int MaxSmtpLine = 998;
constexpr int MaxQpLine = 76;

// Line ends made LF, trailing blanks and line ends off.
QByteArray PreparedText(const QByteArray& text)
{
    QByteArray t = text;
    // Pairs go first; otherwise the CR of each pair would become a second line end.
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    while (!t.isEmpty() && (t.endsWith(' ') || t.endsWith('\n') || t.endsWith('\t')))
        t.chop(1);
    return t;
}

// One line in quoted-printable, with soft breaks (LF separated).
QByteArray QuotedPrintableLine(const QByteArray& line)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    int width = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line.at(i));
        const bool last = i + 1 == line.size();
        QByteArray piece;
        // A blank at the end of a line is encoded as =20 or =09, since blanks there may be lost on
        // the way.
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
            piece = QByteArray(1, char(c));
        else
            piece = QByteArray("=") + hex[c >> 4] + hex[c & 15];
        // One column is kept for the "=" of the soft break, so a line holds at most 75 characters
        // before it. A piece is added whole, which keeps a break out of the middle of "=C3".
        if (width + piece.size() > MaxQpLine - 1) {
            out += "=\n";
            width = 0;
        }
        out += piece;
        width += int(piece.size());
    }
    return out;
}

} // namespace

bool NeedsQuotedPrintable(const QByteArray& text)
{
    // A line of 997 bytes still passes; one of 998 would reach 999 with a stuffed dot and makes
    // the whole text quoted-printable.
    for (const QByteArray& line : PreparedText(text).split('\n'))
        if (line.size() + 1 > MaxSmtpLine) // room for a stuffed dot
            return true;
    return false;
}

QByteArray StuffedBody(const QByteArray& text, bool quotedPrintable)
{
    QByteArray t = PreparedText(text);
    if (quotedPrintable) {
        QList<QByteArray> lines = Trim(t).split('\n');
        for (QByteArray& line : lines)
            line = QuotedPrintableLine(line);
        t = lines.join('\n');
    }
    // The LF in front lets the first line match the same pattern as the others. Stuffing comes
    // after the encoding because a soft break can put a dot at the start of a line.
    t = "\n" + t;
    t.replace("\n.", "\n..");
    t = Trim(t);
    t.replace("\n", "\r\n");
    return t;
}

QByteArray BuildMailText(const TMailMessage& m, const QByteArray& boundary)
{
    QByteArray out;
    auto line = [&out](const QByteArray& l) { out += l + "\r\n"; };
    line("Date: " + OneLine(m.Date));
    line("MIME-Version: 1.0");
    line("Subject: " + EncodeHeaderText(m.Subject));
    line("From: " + EncodeAddressHeader(m.From));
    if (!m.ReplyTo.isEmpty())
        line("Reply-To: " + EncodeAddressHeader(m.ReplyTo));
    if (!Trim(m.To).isEmpty())
        line("To: " + EncodeAddressHeader(Trim(m.To)));
    if (!Trim(m.Cc).isEmpty())
        line("Cc: " + EncodeAddressHeader(Trim(m.Cc)));
    // Decided once, so the declared encoding and the form of the body written below cannot differ.
    const bool qp = NeedsQuotedPrintable(m.Text);
    const QByteArray encoding =
        QByteArray("Content-Transfer-Encoding: ") + (qp ? "quoted-printable" : "8bit");
    if (m.Multipart) {
        // The quotes are needed because a boundary from NewBoundary contains "=", which may not
        // stand in a bare parameter value.
        line("Content-Type: multipart/mixed; boundary=\"" + boundary + '"');
    } else {
        line("Content-Type: text/plain; charset=UTF-8");
        line(encoding);
    }
    line(QByteArray());
    if (m.Multipart) {
        line("--" + boundary);
        line("Content-Type: text/plain; charset=UTF-8");
        line(encoding);
        line(QByteArray());
    }
    line(StuffedBody(m.Text, qp));
    line(QByteArray());
    if (m.Multipart) {
        // Multipart alone decides the layout, so a message without files left still gets its
        // boundary lines.
        for (const QByteArray& file : m.Files) {
            const QByteArray name = QFileInfo(QString::fromLocal8Bit(file)).fileName().toLocal8Bit();
            line("--" + boundary);
            line("Content-Type: application/octet-stream; name=\"" + NameParameter(name) + '"');
            line("Content-Transfer-Encoding: base64");
            line(QByteArray());
            QByteArray base64;
            Base64EncodeFile(nullptr, file, &base64);
            out += base64; // its lines end with CR LF already
            line(QByteArray());
        }
        line("--" + boundary + "--");
    }
    line(".");
    return out;
}

QByteArray SendMsgRequest(const TSendMsg& s)
{
    // The texts go in escaped already (XmlText keeps carriage returns as
    // references), so the tree writes them as they are.
    TXMLObject root;
    TXMLObject* iq = root.AddChild("iq", {}, false);
    iq->AddAttribute("type", "set", false);
    TXMLObject* query = iq->AddChild("query", {}, false);
    query->AddAttribute("xmlns", AntiSpamXmlns, false);
    TXMLObject* sendmsg = query->AddChild("sendmsg", {}, false);
    auto element = [sendmsg](const char* name, const QByteArray& text) {
        sendmsg->AddChild(name, XmlText(text), false);
    };
    element("to", s.To);
    if (s.Redirect) {
        element("mailboxid", s.MailboxId);
        element("subject", s.Subject);
        element("id", s.MessageId);
        // An element without text that serves as a flag: its name alone tells where the message
        // lies.
        element(s.FromInbox ? "inbox" : "spam", {});
        if (!s.Source.isEmpty())
            element("source", s.Source);
    } else {
        if (!s.Body.isEmpty())
            element("body", s.Body);
        if (!s.UrlHostless.isEmpty())
            element("urlhostless", s.UrlHostless);
    }
    return root.GetXML();
}

void AddToHistory(QStringList& list, const QString& text)
{
    if (text.isEmpty())
        return;
    int at = -1;
    for (int i = 0; i < list.size() && at < 0; ++i)
        if (list.at(i).compare(text, Qt::CaseInsensitive) == 0)
            at = i;
    // An entry found again is removed and put back in front, so the list keeps its length and
    // takes the new spelling. Otherwise a list of 17 loses index 15, and its oldest entry stays
    // last.
    if (at >= 0)
        list.removeAt(at);
    else if (list.size() > HistoryMax - 1)
        list.removeAt(HistoryMax - 2);
    list.prepend(text);
}

} // namespace antispam
