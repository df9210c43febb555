/*
 * Writes XML from a tree and reads it back out of flat text. Text is escaped as it enters a
 * TXMLObject, through AddAttribute, AddChild or SetText, so GetXML only joins strings and walks
 * the children. Reading goes through XMLFindNext, which moves the scan's Position past what it has
 * consumed; XMLFindFirst resets that state and XMLGetElement wraps it for a single lookup. The
 * keep8Bit switch is shared by both directions, since XMLEncode and XMLDecode ask XMLNeedsUTF8
 * before converting.
 */
#include "plugins/antispam/xmlunit.h"

#include "plugins/antispam/mimeutil.h"
#include "plugins/antispam/textutil.h"

#include <atomic>

namespace antispam {

namespace {

std::atomic<bool> keep8Bit{false};

constexpr int kShortText = 255;

// Cuts escaped text to `limit` characters without leaving half a reference
// ("&am") or half a UTF-8 sequence at the end.
QByteArray CutEscaped(const QByteArray& text, int limit)
{
    if (text.size() <= limit)
        return text;
    QByteArray cut = text.left(limit);
    // Only the last "&" can have been split by the cut. With "x&am" left over there is no ";"
    // after it, so the text shrinks to "x"; a complete "&amp;" at the end stays.
    const qsizetype amp = cut.lastIndexOf('&');
    if (amp >= 0 && cut.indexOf(';', amp) < 0)
        cut.truncate(amp);
    // Drop a trailing lead byte and the continuation bytes after it when the
    // sequence was cut.
    qsizetype i = cut.size();
    int cont = 0;
    // The loop counts the continuation bytes at the end, at most three, and the lead byte before
    // them tells how many belong there. E2 82 left from E2 82 AC gives cont 1 against need 2, so
    // both bytes go; the full sequence gives 2 against 2 and stays.
    while (i > 0 && (static_cast<unsigned char>(cut[i - 1]) & 0xC0) == 0x80 && cont < 3) {
        --i;
        ++cont;
    }
    if (i > 0) {
        const auto lead = static_cast<unsigned char>(cut[i - 1]);
        const int need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (need > cont)
            cut.truncate(i - 1);
    }
    return cut;
}

// Without this test a search for "item" would also stop at "<items>".
bool IsNameEnd(char c)
{
    return c == '\t' || c == ' ' || c == '/' || c == '>';
}

} // namespace

void SetXMLKeep8Bit(bool keep)
{
    keep8Bit = keep;
}

bool XMLKeep8Bit()
{
    return keep8Bit;
}

TXMLObject::~TXMLObject()
{
    Clear();
}

// Deleting a child clears it in turn, so the whole subtree goes and pointers returned by AddChild
// are dead afterwards.
void TXMLObject::Clear()
{
    Attributes.clear();
    for (TXMLObject* child : Children)
        delete child;
    Children.clear();
    Text.clear();
    Name.clear();
}

void TXMLObject::AddAttribute(const QByteArray& name, const QByteArray& value, bool escape)
{
    if (value.isEmpty())
        return;
    // The limit counts bytes after escaping: sixty "&" become 300 bytes, of which 255 are kept,
    // exactly 51 references.
    Attributes.append({name.left(kShortText), CutEscaped(escape ? XMLEncode(value) : value, kShortText)});
}

TXMLObject* TXMLObject::AddChild(const QByteArray& name, const QByteArray& text, bool escape)
{
    auto* child = new TXMLObject;
    child->Name = name.left(kShortText);
    Children.append(child);
    if (!text.isEmpty())
        child->SetText(text, escape);
    return child;
}

void TXMLObject::SetText(const QByteArray& text, bool escape)
{
    Text = escape ? XMLEncode(text) : text;
}

QByteArray TXMLObject::GetXML() const
{
    QByteArray out;
    if (Name.isEmpty()) {
        out += Text;
        for (const TXMLObject* child : Children)
            out += child->GetXML();
        return out;
    }
    out += '<' + Name;
    for (const TXMLAttribute& a : Attributes)
        out += ' ' + a.Name + "='" + a.Value + '\'';
    if (Children.isEmpty() && Text.isEmpty())
        return out + "/>";
    out += '>' + Text;
    for (const TXMLObject* child : Children)
        out += child->GetXML();
    return out + "</" + Name + '>';
}

bool XMLNeedsUTF8(const QByteArray& text)
{
    if (keep8Bit)
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

QByteArray XMLEncode(const QByteArray& text)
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
        default: out += c;
        }
    }
    if (XMLNeedsUTF8(out))
        out = Latin1ToUtf8(out);
    return out;
}

QByteArray XMLDecode(const QByteArray& text, bool alreadyDecoded)
{
    QByteArray work = text;
    if (!alreadyDecoded && XMLNeedsUTF8(work))
        work = Utf8ToLatin1(work);

    // Entity references, each replaced once: what a replacement produces is
    // never read again.
    static const struct
    {
        const char* ref;
        char ch;
    } entities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    QByteArray out;
    out.reserve(work.size());
    for (qsizetype i = 0; i < work.size();) {
        if (work[i] == '&') {
            bool replaced = false;
            for (const auto& e : entities) {
                const qsizetype len = qsizetype(qstrlen(e.ref));
                if (i + len <= work.size() && qstrnicmp(work.constData() + i, e.ref, len) == 0) {
                    out += e.ch;
                    i += len;
                    replaced = true;
                    break;
                }
            }
            if (replaced)
                continue;
        }
        out += work[i++];
    }

    // Character references, from the end towards the start.
    qsizetype from = out.size();
    // Going backwards, a replacement shifts only text that has already been handled, so the
    // positions still to be searched stay right. A reference without a ";" is left as it is.
    while (from > 0) {
        const qsizetype p = out.lastIndexOf("&#", from - 1);
        if (p < 0)
            break;
        const qsizetype semi = out.indexOf(';', p + 2);
        if (semi >= 0) {
            const std::int32_t code = StrToIntLoose(out.mid(p + 2, semi - p - 2));
            out.replace(p, semi - p + 1, QByteArray(1, char(code & 0xFF)));
        }
        from = p;
    }
    return out;
}

bool XMLFindFirst(TXMLType& scan, const QByteArray& name, bool whole, bool decode, QByteArray& out)
{
    scan.Name = name;
    scan.Position = 0;
    out.clear();
    return XMLFindNext(scan, whole, decode, out);
}

// True with an empty result is possible, as for "<a/>" with whole off, so callers must go by the
// return value. For "<a>x</a>" and the name "a", the start tag ends at 2 and the end tag begins at
// 4: the result is "x" and Position becomes 8, where the next call goes on.
bool XMLFindNext(TXMLType& scan, bool whole, bool decode, QByteArray& out)
{
    out.clear();
    const QByteArray& text = scan.Text;
    const qsizetype n = text.size();
    const QByteArray open = '<' + scan.Name;
    if (scan.Name.isEmpty() || scan.Position < 0 || scan.Position >= n)
        return false;

    // The start tag: "<" name, then a tab, blank, "/" or ">", with room for
    // the name and two more characters after the "<".
    qsizetype start = -1;
    for (qsizetype i = text.indexOf(open, scan.Position); i >= 0; i = text.indexOf(open, i + 1)) {
        // This bound keeps the read of the character after the name inside the text; later matches
        // have even less room, so the search ends.
        if (n - 1 - i < scan.Name.size() + 2)
            break;
        if (IsNameEnd(text[i + open.size()])) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return false;

    qsizetype tagEnd = text.indexOf('>', start + open.size());
    const bool closed = tagEnd >= 0;
    // An unfinished tag takes up the rest of the text: no end tag can follow, the call fails, and
    // Position at the end makes the next one fail at once.
    if (!closed)
        tagEnd = n - 1;
    scan.Position = int(tagEnd + 1);
    if (closed && text[tagEnd - 1] == '/') {
        if (whole)
            out = text.mid(start, tagEnd - start + 1);
        return true;
    }
    const QByteArray close = "</" + scan.Name + '>';
    const qsizetype endTag = text.indexOf(close, tagEnd + 1);
    if (endTag < 0)
        return false;
    const qsizetype endGt = endTag + close.size() - 1;
    out = whole ? text.mid(start, endGt - start + 1) : text.mid(tagEnd + 1, endTag - tagEnd - 1);
    scan.Position = int(endGt + 1);
    if (decode && !out.isEmpty())
        out = XMLDecode(out, false);
    return true;
}

bool XMLGetElement(const QByteArray& text, const QByteArray& name, bool whole, bool decode,
                   QByteArray& out)
{
    TXMLType scan;
    scan.Text = text;
    return XMLFindFirst(scan, name, whole, decode, out);
}

QByteArray XMLGetAttribute(const QByteArray& text, const QByteArray& name)
{
    if (name.isEmpty())
        return {};
    qsizetype range = text.indexOf('>');
    if (range < 0)
        range = text.size();
    // The leading blank keeps "id" from matching inside "sid". Only the wanted name is
    // lower-cased, so the attribute must be in lower case in the text.
    const QByteArray key = ' ' + name.toLower() + '=';
    const qsizetype at = text.indexOf(key);
    if (at < 0 || at + key.size() > range)
        return {};
    const qsizetype begin = at + key.size();
    int quotes = 0;
    qsizetype firstQuote = -1;
    qsizetype i = begin;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            if (++quotes == 1)
                firstQuote = i;
            else
                break;
        } else if (c == ' ' && quotes == 0) {
            break;
        }
    }
    QByteArray value;
    if (quotes == 2)
        value = text.mid(firstQuote + 1, i - firstQuote - 1);
    else if (i < text.size())
        value = text.mid(begin, i - begin + 1); // the blank that stopped it included
    else
        value = text.mid(begin);
    return XMLDecode(value, false);
}

} // namespace antispam
