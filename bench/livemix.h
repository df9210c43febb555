#pragma once
// The live mix of received stanzas the stream benchmarks read: chat
// messages with an XHTML part, presences with caps and an avatar hash,
// roster pushes, and now and then a vCard with a photo. Made from a fixed
// seed, so that every run reads the same bytes.

#include <QByteArray>

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace zirk::bench {

// The namespace of the messages' XHTML part, which the reader keeps as
// verbatim text.
inline constexpr char XhtmlImNamespace[] = "http://jabber.org/protocol/xhtml-im";

class TRandom
{
public:
    explicit TRandom(uint64_t seed) : m_s(seed) {}
    uint64_t Next()
    {
        m_s ^= m_s << 13;
        m_s ^= m_s >> 7;
        m_s ^= m_s << 17;
        return m_s;
    }
    int Below(int n) { return int(Next() % uint64_t(n)); }

private:
    uint64_t m_s;
};

inline const char* const Words[] = {"hello", "the", "meeting", "is", "at", "noon", "see", "you", "there",
                             "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80", "ok",
                             "&amp;", "&lt;3", "tomorrow", "lunch", "build", "passed", "thanks"};
inline const char* const Users[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};

inline QByteArray Sentence(TRandom& r, int words)
{
    QByteArray s;
    for (int i = 0; i < words; ++i) {
        if (i)
            s += ' ';
        s += Words[r.Below(int(std::size(Words)))];
    }
    return s;
}

inline QByteArray Jid(TRandom& r, bool resource)
{
    QByteArray j = QByteArray(Users[r.Below(int(std::size(Users)))]) + "@example.org";
    if (resource)
        j += "/res" + QByteArray::number(r.Below(5));
    return j;
}

inline QByteArray Hex(TRandom& r, int bytes)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray h;
    for (int i = 0; i < bytes * 2; ++i)
        h += digits[r.Below(16)];
    return h;
}

inline QByteArray Message(TRandom& r, int id)
{
    const QByteArray text = Sentence(r, 3 + r.Below(25));
    return "<message from='" + Jid(r, true) + "' to='bob@example.org/desk' type='chat' id='m"
           + QByteArray::number(id) + "'><body>" + text
           + "</body><html xmlns='" + QByteArray(XhtmlImNamespace) + "'><body "
             "xmlns='http://www.w3.org/1999/xhtml'><p>"
           + Sentence(r, 2) + " <strong>" + Sentence(r, 2) + "</strong> <span style='color: #c00000'>"
           + text + "</span></p></body></html><active xmlns='http://jabber.org/protocol/chatstates'/>"
                    "</message>";
}

inline QByteArray Presence(TRandom& r)
{
    static const char* const shows[] = {"away", "chat", "dnd", "xa"};
    return "<presence from='" + Jid(r, true) + "' to='bob@example.org/desk'><show>"
           + shows[r.Below(4)] + "</show><status>" + Sentence(r, 4) + "</status><priority>"
           + QByteArray::number(r.Below(10))
           + "</priority><c xmlns='http://jabber.org/protocol/caps' hash='sha-1' "
             "node='http://example.org/client' ver='QgayPKawpkPSDYmwT/WM94uAlu0='/>"
             "<x xmlns='vcard-temp:x:update'><photo>"
           + Hex(r, 20) + "</photo></x></presence>";
}

inline QByteArray RosterPush(TRandom& r, int id)
{
    static const char* const subs[] = {"both", "to", "from", "none"};
    return "<iq type='set' id='push" + QByteArray::number(id)
           + "' to='bob@example.org/desk'><query xmlns='jabber:iq:roster'><item jid='" + Jid(r, false)
           + "' name='" + Users[r.Below(8)] + "' subscription='" + subs[r.Below(4)] + "'><group>Friends</group>"
           + "<group>Work</group></item></query></iq>";
}

inline QByteArray VCard(TRandom& r, int id)
{
    QByteArray photo;
    const int size = 150000 + r.Below(100000);
    QByteArray raw;
    raw.reserve(size);
    for (int i = 0; i < size; ++i)
        raw += char(r.Next());
    const QByteArray b64 = raw.toBase64();
    for (qsizetype i = 0; i < b64.size(); i += 76)
        photo += b64.mid(i, 76) + "\n";
    return "<iq type='result' from='" + Jid(r, false) + "' id='v" + QByteArray::number(id)
           + "'><vCard xmlns='vcard-temp'><FN>" + Sentence(r, 2) + "</FN><N><FAMILY>Doe</FAMILY><GIVEN>"
           + Users[r.Below(8)]
           + "</GIVEN></N><NICKNAME>nick</NICKNAME><EMAIL><INTERNET/><USERID>a@example.org</USERID></EMAIL>"
             "<PHOTO><TYPE>image/jpeg</TYPE><BINVAL>"
           + photo + "</BINVAL></PHOTO></vCard></iq>";
}

enum class TStanzaKind { Message, Presence, RosterPush, VCard };

// The next stanza of the mix: six in ten messages, three presences, one
// roster push, and one in ten thousand a vCard with a photo.
inline QByteArray NextStanza(TRandom& r, int& id, TStanzaKind& kind)
{
    const int pick = r.Below(10000);
    if (pick < 6000) {
        kind = TStanzaKind::Message;
        return Message(r, ++id);
    }
    if (pick < 9000) {
        kind = TStanzaKind::Presence;
        return Presence(r);
    }
    if (pick < 9999) {
        kind = TStanzaKind::RosterPush;
        return RosterPush(r, ++id);
    }
    kind = TStanzaKind::VCard;
    return VCard(r, ++id);
}

// The same stanza as other clients and servers may write it: attributes in
// another order, each value between ' or " at random, every id different
// (1 to 40 characters, references among them), and character references
// and the named ones in short texts and values. Namespaces stay as they
// are. The stanza must be as the mix above makes it: values in ' without
// quotes, no '>' inside a tag.
inline QByteArray VariedValue(TRandom& r, QByteArrayView value, char quote)
{
    QByteArray v;
    v.reserve(value.size() * 2);
    for (const char c : value) {
        if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && r.Below(20) == 0) {
            v += r.Below(2) ? "&#" + QByteArray::number(int(uchar(c))) + ';'
                            : "&#x" + QByteArray::number(int(uchar(c)), 16) + ';';
        } else if (c == quote) {
            v += quote == '"' ? "&quot;" : "&apos;";
        } else {
            v += c;
        }
    }
    return v;
}

inline QByteArray VariedId(TRandom& r)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    static const char* const refs[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#x2603;", "&#233;"};
    const int size = 1 + r.Below(40);
    QByteArray id;
    for (int i = 0; i < size; ++i) {
        if (r.Below(12) == 0)
            id += refs[r.Below(int(std::size(refs)))];
        else
            id += alphabet[r.Below(int(sizeof(alphabet) - 1))];
    }
    return id;
}

inline QByteArray VariedText(TRandom& r, QByteArrayView text)
{
    static const char* const named[] = {"&quot;", "&gt;", "&apos;", "&amp;", "&#xE9;", "&#20013;", "&#x1F600;"};
    QByteArray t;
    t.reserve(text.size() * 2);
    bool inReference = false;   // the text's own ones stay as they are
    for (const char c : text) {
        inReference = c == '&' || (inReference && c != ';');
        if (!inReference && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && r.Below(24) == 0) {
            t += r.Below(2) ? "&#" + QByteArray::number(int(uchar(c))) + ';'
                            : "&#x" + QByteArray::number(int(uchar(c)), 16) + ';';
            continue;
        }
        t += c;
        if (c == ' ' && r.Below(10) == 0)
            t += named[r.Below(int(std::size(named)))];
    }
    return t;
}

inline QByteArray VariedStanza(TRandom& r, QByteArrayView s)
{
    // Texts longer than this (a photo) are left as they are.
    constexpr qsizetype MostVariedText = 2000;
    QByteArray out;
    out.reserve(s.size() * 3 / 2);
    qsizetype i = 0;
    while (i < s.size()) {
        if (s[i] != '<') {
            qsizetype lt = s.indexOf('<', i);
            if (lt < 0)
                lt = s.size();
            const QByteArrayView text = s.sliced(i, lt - i);
            out += text.size() > MostVariedText ? QByteArray(text.data(), text.size()) : VariedText(r, text);
            i = lt;
            continue;
        }
        const qsizetype gt = s.indexOf('>', i);
        if (s[i + 1] == '/') {
            out += s.sliced(i, gt + 1 - i);
            i = gt + 1;
            continue;
        }
        const bool empty = s[gt - 1] == '/';
        qsizetype p = i + 1;
        while (p < gt && s[p] != ' ' && s[p] != '/')
            ++p;
        out += s.sliced(i, p - i);
        struct TAttr
        {
            QByteArrayView Name;
            QByteArrayView Value;
        };
        std::vector<TAttr> attrs;
        for (;;) {
            while (p < gt && s[p] == ' ')
                ++p;
            if (p >= gt || s[p] == '/')
                break;
            const qsizetype eq = s.indexOf('=', p);
            const qsizetype close = s.indexOf('\'', eq + 2);
            attrs.push_back({s.sliced(p, eq - p), s.sliced(eq + 2, close - eq - 2)});
            p = close + 1;
        }
        for (size_t k = attrs.size(); k > 1; --k)
            std::swap(attrs[k - 1], attrs[size_t(r.Below(int(k)))]);
        for (const TAttr& a : attrs) {
            const char quote = r.Below(2) ? '\'' : '"';
            out += ' ';
            out += a.Name;
            out += '=';
            out += quote;
            if (a.Name.startsWith("xmlns"))
                out += a.Value;
            else if (a.Name == "id")
                out += VariedId(r);
            else
                out += VariedValue(r, a.Value, quote);
            out += quote;
        }
        out += empty ? "/>" : ">";
        i = gt + 1;
    }
    return out;
}

} // namespace zirk::bench
