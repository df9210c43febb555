/*
 * Builds XMPP stanzas as byte strings by drawing pieces from fixed word tables and from pools of
 * addresses filled at construction. A call for the next stanza first settles how it is written,
 * then hands over to one builder method, chosen by weight. The builders append start tags, leaves
 * and end tags, which share the current quote, the spacing flag and the nesting depth, so an
 * element left open must be closed by name in reverse order. All draws come from one seeded
 * sequence: adding, dropping or moving a single draw, or changing the length of a table, changes
 * the stanzas that follow.
 */
#pragma once
// A content-diverse stream of received stanzas, made apart from the live
// mix (livemix.h) with a vocabulary of its own: many element and attribute
// names and namespaces, long random ids, addresses with UTF-8 local parts
// and resources, texts in many scripts, roster results and pushes of up to
// 200 items, disco lists and forms, archive results, PEP events, room
// traffic, errors, and now and then a vCard with a photo. The syntax varies
// a little as servers and clients write it (either quote, some spacing
// between elements, references in texts and values), but it is the content
// that varies most. Made from a fixed seed: every run reads the same bytes.

#include "bench/livemix.h"

#include <QByteArray>

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace zirk::bench {

// An object carries its own pools and position in the random sequence, so two built with the same
// seed give the same stanzas call for call. There is no locking, and even reading the next stanza
// changes the state, so one object must not be shared between threads without it.
class TDiverseMix
{
public:
    // The pools are filled here and not changed afterwards, so the later cost of an address is a
    // lookup and a copy. Nothing checks for repeats; a repeated address would simply be heard from
    // a little more often.
    explicit TDiverseMix(uint64_t seed = 0xD1B54A32D192ED03ULL) : r(seed)
    {
        // The people the account hears from: a few thousand addresses,
        // some heard from far more often than others.
        for (int i = 0; i < 3000; ++i)
            m_people.push_back(NewBareJid());
        // Rooms draw from their own list of hosts, and with one to three syllables their local
        // parts tend to be shorter than those of people.
        for (int i = 0; i < 60; ++i)
            m_rooms.push_back(Local(1 + r.Below(3)) + "@" + Pick(RoomHosts));
        // The account's own full address is drawn once and then stays fixed, as it is the
        // recipient in nearly all that follows. No "/" occurs before the one added here, which
        // lets ChatMessage() cut the bare address off at the first slash.
        m_self = "ma\xC3\xAFt\xC3\xA9@" + QByteArray(Domains[0]) + "/" + Resource();
    }

    // The next stanza, as the server writes it.
    QByteArray Next()
    {
        // The quote is settled once for a whole stanza, single in seven of ten, because Tag() and
        // V() must agree on it: V() escapes just the quote in use.
        m_quote = r.Below(10) < 7 ? '\'' : '"';
        // One stanza in ten is written with line breaks and indentation between its elements.
        m_pretty = r.Below(10) == 0;
        // Balanced builders end at depth 0 anyway. Starting from 0 keeps the root tag free of a
        // leading line break and keeps a miscounted depth from reaching the next stanza.
        m_depth = 0;
        // The bounds below are running totals out of 1000, so the share of a kind is its bound
        // less the one before: 340 - 250 = 90 gives room messages 9%. A draw of 600 passes 580 and
        // stops at 630, a room presence. The bounds must stay in rising order, or a later kind is
        // never reached.
        const int pick = r.Below(1000);
        if (pick < 250)
            return ChatMessage();
        if (pick < 340)
            return RoomMessage();
        if (pick < 400)
            return Marker();
        if (pick < 580)
            return PresenceOf();
        if (pick < 630)
            return RoomPresence();
        if (pick < 645)
            return RosterResult();
        if (pick < 680)
            return RosterPush();
        if (pick < 715)
            return DiscoInfo();
        if (pick < 740)
            return DiscoItems();
        if (pick < 800)
            return SmallIq();
        if (pick < 870)
            return PepEvent();
        if (pick < 940)
            return ArchivedMessage();
        if (pick < 970)
            return ErrorIq();
        if (pick < 985)
            return Bookmarks();
        if (pick < 997)
            return VersionResult();
        // Left for the draws 997 to 999, three stanzas in a thousand. These are by far the largest
        // single items when the photo is long, so a small change of this share moves the total of
        // bytes noticeably.
        return VCardResult();
    }

private:
    // Text outside ASCII is given as escaped UTF-8 bytes in this and the following tables. Where
    // the next letter is also a hex digit the literal is split, as in "\xC3\xA7" "e", since the
    // escape would otherwise swallow the letter. The first domain is also the account's own.
    static constexpr const char* Domains[] = {
        "jabberhaus.example",   "chat.example.net",   "m\xC3\xBCller-it.example", "xmpp.example.org",
        "talk.example.com",     "im.example.de",      "\xC3\xA9t\xC3\xA9.example",  "yax.example",
        "messenger.example.jp", "hub.example.io",     "dom\xC3\xA6ne.example",      "comms.example.edu",
        "j.example",            "xn--80ak6aa92e.example", "relay.example.co.uk",  "kontor.example"};
    static constexpr const char* RoomHosts[] = {"conference.jabberhaus.example", "muc.chat.example.net",
                                                "rooms.xmpp.example.org", "salons.example.com",
                                                "chat.example.de"};
    // Pieces of local parts and nicknames, in several scripts.
    static constexpr const char* Syllables[] = {
        "an", "be", "ko", "ri", "ta", "mo", "lu", "vi", "sen", "dor", "kal", "mir", "ost", "pel", "qua", "zen",
        "j\xC3\xB6", "\xC3\xB1" "a", "\xC3\xA7" "e", "\xC3\xB8y", "\xC3\xA5s", "\xC5\x82o", "\xC5\xA1i",
        "\xD0\xB8\xD0\xB2", "\xD0\xB0\xD0\xBD", "\xD0\xBE\xD0\xB2", "\xCE\xB1\xCE\xBB", "\xCE\xBD\xCE\xB9",
        "\xE6\x9D\x8E", "\xE7\x8E\x8B", "\xE5\xB0\x8F", "\xE3\x81\x95", "\xE3\x81\x8F", "\xE3\x82\x89",
        "\xED\x95\x9C", "\xEA\xB9\x80", "x", "_", "-", "."};
    // Words of texts, in several scripts, a few with references.
    static constexpr const char* TextWords[] = {
        "allons", "zur\xC3\xBC" "ck", "vielleicht", "weekend", "deploy", "ticket", "merci", "bient\xC3\xB4t",
        "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\xB7\xD0\xB0\xD0\xB2\xD1\x82\xD1\x80\xD0\xB0",
        "\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1", "\xE4\xBD\xA0\xE5\xA5\xBD",
        "\xE4\xBC\x9A\xE8\xAE\xAE", "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86",
        "\xEC\x95\x88\xEB\x85\x95", "\xD8\xB4\xD9\x83\xD8\xB1\xD8\xA7", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
        "\xF0\x9F\x8E\x89", "\xF0\x9F\x91\x8D", "\xE2\x9D\xA4\xEF\xB8\x8F", "\xF0\x9F\x9A\x80", "ma\xC3\xB1" "ana",
        "r\xC3\xA9sum\xC3\xA9", "na\xC3\xAFve", "gr\xC3\xB6\xC3\x9F" "er", "k\xC3\xB8" "benhavn", "smth", "lol",
        "release", "branch", "merged", "coffee", "train", "late", "call", "later", "minutes", "please", "review",
        "approved", "sorry", "link", "photo", "dinner", "tonight", "where", "when", "why", "because", "maybe",
        "&amp;", "&lt;", "&gt;", "&quot;quoted&quot;", "&#x263A;", "&#8364;", "5&#160;km", "a&amp;b", "x&lt;y",
        "2026-12-17", "v3.14.2", "#42", "@all", "http://example.org/p?a=1&amp;b=2", "it's", "\"so\"", "OK",
        "1/2", "[wip]", "(brb)", "100%", "*bold*", "_it_", "~~x~~", "C++", "e-mail", "na\xC3\xAF" "ve", "\xE2\x80\x94"};
    // DiscoInfo() takes a run of neighbours from this list, so entries must differ for its result
    // to hold no feature twice. The list must also stay longer than eight entries, as the length
    // of the run is drawn from the size less eight.
    static constexpr const char* Features[] = {
        "http://jabber.org/protocol/disco#info", "http://jabber.org/protocol/disco#items",
        "http://jabber.org/protocol/caps", "http://jabber.org/protocol/chatstates", "urn:xmpp:receipts",
        "urn:xmpp:ping", "urn:xmpp:time", "jabber:iq:version", "jabber:iq:last", "urn:xmpp:carbons:2",
        "urn:xmpp:mam:2", "urn:xmpp:mam:2#extended", "http://jabber.org/protocol/muc", "urn:xmpp:chat-markers:0",
        "urn:xmpp:message-correct:0", "urn:xmpp:reactions:0", "urn:xmpp:jingle:1",
        "urn:xmpp:jingle:apps:rtp:1", "urn:xmpp:jingle:apps:rtp:audio", "urn:xmpp:jingle:apps:rtp:video",
        "urn:xmpp:jingle:transports:ice-udp:1", "urn:xmpp:jingle:apps:dtls:0", "urn:xmpp:avatar:metadata+notify",
        "http://jabber.org/protocol/nick+notify", "http://jabber.org/protocol/tune+notify",
        "http://jabber.org/protocol/geoloc+notify", "http://jabber.org/protocol/mood+notify",
        "urn:xmpp:bookmarks:1+notify", "vcard-temp", "urn:xmpp:vcard4", "jabber:iq:register",
        "jabber:iq:private", "urn:xmpp:blocking", "urn:xmpp:sid:0", "urn:xmpp:http:upload:0",
        "http://jabber.org/protocol/pubsub#publish", "http://jabber.org/protocol/pubsub#subscribe",
        "http://jabber.org/protocol/pubsub#retrieve-items", "http://jabber.org/protocol/pubsub#auto-create",
        "urn:xmpp:push:0", "urn:xmpp:sm:3", "urn:xmpp:csi:0", "msgoffline", "urn:xmpp:hints",
        "http://jabber.org/protocol/xhtml-im", "urn:xmpp:idle:1", "urn:xmpp:eme:0", "eu.siacs.conversations.axolotl.devicelist+notify",
        "urn:xmpp:occupant-id:0", "urn:xmpp:message-retract:1", "urn:xmpp:styling:0", "jabber:x:oob",
        "urn:xmpp:spoiler:0", "urn:xmpp:fallback:0", "urn:xmpp:reply:0"};
    // Names go into the roster unchanged, so "&" and "<" must already stand here as references.
    static constexpr const char* Groups[] = {"Friends", "Work", "Family", "Kollegen", "\xE5\xAE\xB6\xE6\x97\x8F",
                                            "\xD0\x94\xD1\x80\xD1\x83\xD0\xB7\xD1\x8C\xD1\x8F", "Club",
                                            "Bots &amp; Services", "Project &lt;X&gt;", "Uni", "Neighbours",
                                            "\xC3\x89quipe", "VIP", "Old", "Gaming", "Transports"};
    // Used whole as the node of entity capabilities, and with "#" and a hash behind it as the node
    // of a disco query.
    static constexpr const char* Clients[] = {"https://client-a.example/caps", "http://tkabber.example/caps",
                                              "urn:example:mobile", "https://desktop.example.org",
                                              "http://www.example.net/bot", "https://web.example.io/client"};
    // PepEvent() writes these as element names, not as text, so an entry must be a valid XML name.
    static constexpr const char* Moods[] = {"happy", "busy", "sleepy", "excited", "curious", "tired",
                                            "annoyed", "amazed", "cold", "hungry"};
    // Also written as element names, by ErrorIq(). The type of the error is drawn apart from the
    // condition, so any pairing can occur.
    static constexpr const char* Conditions[] = {"item-not-found", "service-unavailable", "feature-not-implemented",
                                                 "forbidden", "not-allowed", "remote-server-not-found",
                                                 "recipient-unavailable", "bad-request", "conflict",
                                                 "resource-constraint"};

    // The length comes from the array type, so the index follows when a table grows or shrinks. A
    // plain pointer does not compile here, which rules out a wrong length.
    template <size_t N>
    const char* Pick(const char* const (&list)[N])
    {
        return list[r.Below(int(N))];
    }
    // Skewed to the front: a few are picked often, the rest now and then.
    int Skewed(int n)
    {
        // In two draws of three the value is squared and divided by n, which pulls it to the
        // front: with n = 200, a draw of 100 becomes 50, and 0 to 14 all become 0. As a is below
        // n, so is the result, and it can serve as an index. n must be above zero and small enough
        // for a * a to fit an int, up to about 46000.
        const int a = r.Below(n);
        return r.Below(3) ? a * a / n : a;
    }

    // Callers ask for at least one syllable, so the result is not empty. No piece holds "@", "/",
    // a quote or a markup character, so it can stand in an address, an attribute or a text as it
    // is.
    QByteArray Local(int syllables)
    {
        QByteArray l;
        for (int i = 0; i < syllables; ++i) {
            const char* s = Pick(Syllables);
            // A local part or nickname does not begin with punctuation: a first piece of "_", "-"
            // or "." is replaced by "el". Later positions keep them, so "an_ko" can occur.
            if (i == 0 && (s[0] == '_' || s[0] == '-' || s[0] == '.'))
                s = "el";
            l += s;
        }
        // One in four gets a number from 0 to 1999 at its end, which spreads names that share the
        // same syllables.
        if (r.Below(4) == 0)
            l += QByteArray::number(r.Below(2000));
        return l;
    }
    QByteArray NewBareJid() { return Local(2 + r.Below(3)) + "@" + Pick(Domains); }
    // Returns a bare address, without a resource. The skew favours the front of the pool, so the
    // same few people keep coming back, as contacts do.
    QByteArray Person() { return m_people[size_t(Skewed(int(m_people.size())))]; }
    QByteArray Room() { return m_rooms[size_t(Skewed(int(m_rooms.size())))]; }
    // The size counts the characters that may be used, so it must not exceed the length of the
    // alphabet; the terminating zero is left out of it.
    QByteArray Chars(int n, const char* alphabet, int size)
    {
        QByteArray s;
        s.reserve(n);
        for (int i = 0; i < n; ++i)
            s += alphabet[r.Below(size)];
        return s;
    }
    // These are random characters of the Base64 alphabet, not encoded data. Callers that want the
    // look of a digest add the padding themselves: 27 characters and "=" have the length of an
    // encoded SHA-1, 43 and "=" that of 32 bytes.
    QByteArray Base64(int n)
    {
        static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        return Chars(n, a, 64);
    }
    QByteArray HexOf(int n) { return Chars(n, "0123456789abcdef", 16); }
    // Five shapes, equally likely, from 5 characters of Cyrillic and digits up to a 36-character
    // UUID. None holds a "/", so a full address has exactly one.
    QByteArray Resource()
    {
        static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        switch (r.Below(5)) {
        case 0:
            return "Phone." + Chars(4 + r.Below(8), a, 62);
        case 1:
            return Chars(12 + r.Below(20), a, 62);
        case 2:
            return "desktop-" + HexOf(8);
        case 3:
            return QByteArray("\xD0\xBD\xD0\xBE\xD1\x83\xD1\x82") + QByteArray::number(r.Below(100));
        default:
            return Uuid();
        }
    }
    QByteArray FullJid() { return Person() + "/" + Resource(); }
    // Groups of 8, 4, 4, 4 and 12 digits. The fixed "4" and "a" put the version and variant where
    // a random UUID has them, which is why the third and fourth groups draw only three digits.
    QByteArray Uuid()
    {
        return HexOf(8) + "-" + HexOf(4) + "-4" + HexOf(3) + "-a" + HexOf(3) + "-" + HexOf(12);
    }
    // Ids as clients write them: long and random, each different.
    QByteArray Id()
    {
        static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        switch (r.Below(4)) {
        case 0:
            return Uuid();
        case 1:
            return Chars(16 + r.Below(24), a, 64);
        case 2:
            return "purple" + HexOf(8);
        default:
            // Dropping the low twelve bits also shortens the number, so it fits a qint64 and is
            // written without a minus sign.
            return QByteArray::number(qint64(r.Next() >> 12));
        }
    }
    QByteArray Stamp()
    {
        // The text takes 24 characters and the terminating zero, well within the buffer.
        char b[40];
        // The day stops at 28, so it exists in whichever month is drawn. Years run from 2020 to
        // 2026. Stamps are independent draws: a later stanza may well carry an earlier time.
        std::snprintf(b, sizeof b, "20%02d-%02d-%02dT%02d:%02d:%02d.%03dZ", 20 + r.Below(7), 1 + r.Below(12),
                      1 + r.Below(28), r.Below(24), r.Below(60), r.Below(60), r.Below(1000));
        return b;
    }
    QByteArray Words(int n)
    {
        QByteArray s;
        for (int i = 0; i < n; ++i) {
            // No separator stands before the first word. Between words it is a blank in eleven of
            // twelve cases, else a comma or a full stop with a blank. A count of zero gives an
            // empty text.
            if (i)
                s += r.Below(12) ? " " : r.Below(2) ? ", " : ". ";
            s += Pick(TextWords);
        }
        return s;
    }
    // A value as written: the quote escaped.
    QByteArray V(const QByteArray& v)
    {
        // Only the quote that encloses the value needs escaping. Between single quotes "it's"
        // becomes "it&apos;s"; between double quotes it is returned unchanged. "&" and "<" are not
        // touched, so a value must bring them as references.
        if (v.indexOf(m_quote) < 0)
            return v;
        QByteArray e = v;
        return e.replace(m_quote, m_quote == '\'' ? "&apos;" : "&quot;");
    }
    // A text as written: quotes and "<" of the words are references already.
    QByteArray T(const QByteArray& t) { return t; }

    // A start tag with its attributes (name, value pairs; empty values
    // left out); empty: "/>".
    QByteArray Tag(const char* name, std::initializer_list<std::pair<const char*, QByteArray>> attrs,
                   bool empty = false)
    {
        // The indentation is taken before the depth goes up, so a start tag lines up with its
        // siblings and only its children move further in.
        QByteArray s = Indent();
        s += '<';
        s += name;
        for (const auto& [n, v] : attrs) {
            // The test is for a null value, which is what Maybe() gives for an absent one. A value
            // that is empty but not null would still be written, as a pair of quotes with nothing
            // between.
            if (v.isNull())
                continue;
            s += ' ';
            s += n;
            s += '=';
            s += m_quote;
            s += V(v);
            s += m_quote;
        }
        s += empty ? "/>" : ">";
        // An empty element has no end tag to come, so it must not count as a level. After an open
        // one the caller owes a Close().
        if (!empty)
            ++m_depth;
        return s;
    }
    QByteArray Close(const char* name)
    {
        // Lowered first, so the end tag lines up with its start tag. In a spaced message, a child
        // at depth 1 is preceded by a line break and two blanks, while the root's end tag is back
        // at depth 0 and follows the last child directly. Nothing checks that the name matches the
        // tag last opened.
        --m_depth;
        return Indent() + "</" + name + ">";
    }
    QByteArray Leaf(const char* name, const QByteArray& text,
                    std::initializer_list<std::pair<const char*, QByteArray>> attrs = {})
    {
        QByteArray s = Tag(name, attrs);
        // Undoes the level that Tag() counted. Close() is not used here, because its indentation
        // would add a line break to the text of the element.
        --m_depth;
        return s + T(text) + "</" + name + ">";
    }
    // Spacing between elements, as some servers write it.
    QByteArray Indent() const
    {
        // Depth 0 stands for the root, whose tags get no spacing even in a spaced stanza, so a
        // stanza neither begins nor ends with white space.
        if (!m_pretty || m_depth == 0)
            return {};
        // Two blanks a level: an element inside a child of the root, at depth 2, starts on a new
        // line after four.
        return "\n" + QByteArray(2 * m_depth, ' ');
    }
    // Gives a null array for "no", which Tag() takes as an attribute to leave out. The value is
    // built before the call either way, so an Id() that is then dropped has still used up its
    // draws.
    static QByteArray Maybe(bool yes, const QByteArray& v) { return yes ? v : QByteArray(); }

    QByteArray ChatMessage()
    {
        // Kept in a variable because the XHTML part further down carries a language only if the
        // root does.
        const bool lang = r.Below(5) == 0;
        const QByteArray id = Id();
        QByteArray s = Tag("message", {{"xml:lang", Maybe(lang, r.Below(2) ? "en" : "de")},
                                       {"to", m_self},
                                       {"from", FullJid()},
                                       {"type", "chat"},
                                       {"id", id}});
        // One to 40 words, more often few than many because of the skew.
        const QByteArray text = Words(1 + Skewed(40));
        s += Leaf("body", text);
        if (r.Below(4) == 0)
            s += Leaf("thread", Uuid());
        if (r.Below(3) == 0)
            s += Tag(r.Below(2) ? "active" : "composing", {{"xmlns", "http://jabber.org/protocol/chatstates"}}, true);
        if (r.Below(2))
            s += Tag("request", {{"xmlns", "urn:xmpp:receipts"}}, true);
        if (r.Below(3) == 0)
            s += Tag("markable", {{"xmlns", "urn:xmpp:chat-markers:0"}}, true);
        if (r.Below(2))
            s += Tag("origin-id", {{"xmlns", "urn:xmpp:sid:0"}, {"id", Uuid()}}, true);
        // Every chat message gets this id, given in the name of the account's bare address, so the
        // resource is cut off.
        s += Tag("stanza-id", {{"xmlns", "urn:xmpp:sid:0"}, {"by", m_self.left(m_self.indexOf('/'))}, {"id", Id()}},
                 true);
        if (r.Below(8) == 0)
            s += Tag("delay", {{"xmlns", "urn:xmpp:delay"}, {"from", Pick(Domains)}, {"stamp", Stamp()}}, true);
        if (r.Below(10) == 0) {
            s += Tag("replace", {{"id", Id()}, {"xmlns", "urn:xmpp:message-correct:0"}}, true);
        }
        if (r.Below(12) == 0) {
            s += Tag("x", {{"xmlns", "jabber:x:oob"}});
            // The random part may itself contain "/", so the path of the link varies in its number
            // of segments as well as in length.
            s += Leaf("url", "https://upload." + QByteArray(Pick(Domains)) + "/" + Base64(20 + r.Below(20)) + "/"
                                 + HexOf(8) + ".jpg");
            s += Leaf("desc", Words(2));
            s += Close("x");
        }
        if (r.Below(10) == 0) {
            // An XHTML part, written without spacing: the reader keeps what
            // lies inside it as text, the root's own text apart.
            const bool pretty = std::exchange(m_pretty, false);
            s += Tag("html", {{"xmlns", XhtmlImNamespace}});
            s += Tag("body", {{"xmlns", "http://www.w3.org/1999/xhtml"}, {"xml:lang", Maybe(lang, "en")}});
            s += Tag("p", {{"style", "font-size:" + QByteArray::number(9 + r.Below(8)) + "pt"}});
            // The blank after the emphasis is content, as are the words that follow it, so this
            // paragraph mixes text and elements.
            s += Leaf("em", Words(2)) + " " + Words(3);
            s += Leaf("a", Words(1), {{"href", "https://" + QByteArray(Pick(Domains)) + "/" + HexOf(6)}});
            s += Close("p");
            s += Close("body");
            s += Close("html");
            // Puts back the spacing chosen for this stanza. The depth needs no such care, since
            // the tags above were counted while spacing was off.
            m_pretty = pretty;
        }
        return s + Close("message");
    }

    QByteArray RoomMessage()
    {
        // Held in a variable because the sender, the stanza id and the delay must all name the
        // same room.
        const QByteArray room = Room();
        QByteArray s = Tag("message", {{"from", room + "/" + Local(1 + r.Below(3))},
                                       {"to", m_self},
                                       {"type", "groupchat"},
                                       {"id", Id()}});
        // One in thirty sets a subject and has no body; the others have a body and no subject.
        if (r.Below(30) == 0)
            s += Leaf("subject", Words(3 + r.Below(8)));
        else
            s += Leaf("body", Words(1 + Skewed(30)));
        s += Tag("occupant-id", {{"xmlns", "urn:xmpp:occupant-id:0"}, {"id", Base64(43) + "="}}, true);
        s += Tag("stanza-id", {{"xmlns", "urn:xmpp:sid:0"}, {"id", Id()}, {"by", room}}, true);
        if (r.Below(5) == 0)
            s += Tag("delay", {{"xmlns", "urn:xmpp:delay"}, {"stamp", Stamp()}, {"from", room}}, true);
        // Comes in addition to the body or subject above, and refers to a freshly drawn id, not to
        // one of an earlier message.
        if (r.Below(10) == 0) {
            s += Tag("reactions", {{"id", Id()}, {"xmlns", "urn:xmpp:reactions:0"}});
            s += Leaf("reaction", r.Below(2) ? "\xF0\x9F\x91\x8D" : "\xE2\x9D\xA4\xEF\xB8\x8F");
            s += Close("reactions");
        }
        return s + Close("message");
    }

    QByteArray Marker()
    {
        static const char* const kinds[] = {"received", "displayed", "acknowledged"};
        const char* kind = Pick(kinds);
        QByteArray s = Tag("message", {{"from", FullJid()}, {"to", m_self}, {"id", Maybe(r.Below(2), Id())}});
        // Only "received" begins with "r". Half of those are written as a delivery receipt, which
        // has the same element name in another namespace, so a reader has to look at the namespace
        // to tell them apart. That makes one marker in six a receipt.
        if (kind[0] == 'r' && r.Below(2))
            s += Tag("received", {{"xmlns", "urn:xmpp:receipts"}, {"id", Id()}}, true);
        else
            s += Tag(kind, {{"xmlns", "urn:xmpp:chat-markers:0"}, {"id", Id()}}, true);
        if (r.Below(2))
            s += Tag("store", {{"xmlns", "urn:xmpp:hints"}}, true);
        return s + Close("message");
    }

    // The hash is random, so it matches no feature list that DiscoInfo() writes; only its length
    // and padding are those of a SHA-1.
    QByteArray Caps()
    {
        return Tag("c", {{"xmlns", "http://jabber.org/protocol/caps"},
                         {"hash", "sha-1"},
                         {"node", Pick(Clients)},
                         {"ver", Base64(27) + "="}},
                   true);
    }

    QByteArray PresenceOf()
    {
        static const char* const shows[] = {"away", "chat", "dnd", "xa"};
        // One in eight goes offline. Such a presence has no show, priority or capabilities, and at
        // most a status and a delay.
        const bool gone = r.Below(8) == 0;
        QByteArray s = Tag("presence", {{"from", FullJid()}, {"to", m_self}, {"type", Maybe(gone, "unavailable")},
                                        {"id", Maybe(r.Below(3) == 0, Id())}});
        if (!gone) {
            if (r.Below(2))
                s += Leaf("show", shows[r.Below(4)]);
            if (r.Below(2))
                s += Leaf("status", Words(1 + r.Below(10)), {{"xml:lang", Maybe(r.Below(4) == 0, "fr")}});
            // Runs from -5 to 44, so negative priorities occur as well.
            s += Leaf("priority", QByteArray::number(r.Below(50) - 5));
            s += Caps();
            if (r.Below(3)) {
                s += Tag("x", {{"xmlns", "vcard-temp:x:update"}});
                // Four in five name a photo by 40 hex digits, the length of a SHA-1. The rest
                // write the element empty, so a reader meets both forms.
                s += r.Below(5) ? Leaf("photo", HexOf(40)) : Tag("photo", {}, true);
                s += Close("x");
            }
            if (r.Below(6) == 0)
                s += Tag("idle", {{"xmlns", "urn:xmpp:idle:1"}, {"since", Stamp()}}, true);
        } else if (r.Below(3) == 0) {
            s += Leaf("status", Words(2));
        }
        if (r.Below(5) == 0)
            s += Tag("delay", {{"xmlns", "urn:xmpp:delay"}, {"stamp", Stamp()}, {"from", Person()}}, true);
        return s + Close("presence");
    }

    QByteArray RoomPresence()
    {
        static const char* const affiliations[] = {"none", "member", "admin", "owner", "outcast"};
        static const char* const roles[] = {"participant", "visitor", "moderator", "none"};
        const QByteArray room = Room();
        QByteArray s = Tag("presence", {{"from", room + "/" + Local(1 + r.Below(3))}, {"to", m_self},
                                        {"id", Maybe(r.Below(2), Id())}});
        s += Caps();
        s += Tag("occupant-id", {{"xmlns", "urn:xmpp:occupant-id:0"}, {"id", Base64(43) + "="}}, true);
        s += Tag("x", {{"xmlns", "http://jabber.org/protocol/muc#user"}});
        // Affiliation and role are drawn independently, so do not rely on the pair making sense
        // for a real room. The real address is given in half of the cases, as in a room that shows
        // it.
        s += Tag("item", {{"jid", Maybe(r.Below(2), FullJid())},
                          {"affiliation", affiliations[r.Below(5)]},
                          {"role", roles[r.Below(4)]},
                          {"nick", Maybe(r.Below(8) == 0, Local(2))}},
                 true);
        // None, one or two codes from 100 to 339. They are plain numbers in that range, not picked
        // from a list of known codes.
        for (int i = r.Below(3); i > 0; --i)
            s += Tag("status", {{"code", QByteArray::number(100 + r.Below(240))}}, true);
        s += Close("x");
        return s + Close("presence");
    }

    QByteArray RosterItem()
    {
        // "both" stands three times, which gives it half of the six places.
        static const char* const subs[] = {"both", "to", "from", "none", "both", "both"};
        QByteArray s = Tag("item", {{"jid", Person()},
                                    {"name", Maybe(r.Below(4) != 0, Words(1 + r.Below(2)))},
                                    {"subscription", subs[r.Below(6)]},
                                    {"ask", Maybe(r.Below(15) == 0, "subscribe")},
                                    {"approved", Maybe(r.Below(30) == 0, "true")}});
        // From none to three groups. The skew makes none the likeliest, five cases in twelve, and
        // three the rarest, one in twelve. The same group can be drawn twice for one item.
        for (int g = Skewed(4); g > 0; --g)
            s += Leaf("group", Pick(Groups));
        return s + Close("item");
    }

    QByteArray RosterResult()
    {
        QByteArray s = Tag("iq", {{"type", "result"}, {"to", m_self}, {"id", Id()}});
        s += Tag("query", {{"xmlns", "jabber:iq:roster"}, {"ver", Maybe(r.Below(2), Base64(12))}});
        // From 1 to 200 items, usually far fewer than 200. People are drawn with repeats, so an
        // address may appear more than once in a result and the number of items is not the number
        // of contacts.
        for (int i = 1 + Skewed(200); i > 0; --i)
            s += RosterItem();
        s += Close("query");
        return s + Close("iq");
    }

    // Has the same query as a full result, but is of type "set" and holds exactly one item.
    QByteArray RosterPush()
    {
        QByteArray s = Tag("iq", {{"id", Id()}, {"type", "set"}, {"to", m_self}});
        s += Tag("query", {{"xmlns", "jabber:iq:roster"}, {"ver", Maybe(r.Below(2), Base64(12))}});
        s += RosterItem();
        s += Close("query");
        return s + Close("iq");
    }

    QByteArray DiscoInfo()
    {
        static const char* const categories[][2] = {{"client", "pc"}, {"client", "phone"}, {"server", "im"},
                                                    {"conference", "text"}, {"pubsub", "pep"},
                                                    {"gateway", "irc"}, {"store", "file"}, {"proxy", "bytestreams"}};
        const QByteArray from = r.Below(2) ? FullJid() : Room();
        QByteArray s = Tag("iq", {{"from", from}, {"type", "result"}, {"id", Id()}, {"to", m_self}});
        s += Tag("query", {{"xmlns", "http://jabber.org/protocol/disco#info"},
                           {"node", Maybe(r.Below(2), QByteArray(Pick(Clients)) + "#" + Base64(27) + "=")}});
        for (int i = 1 + r.Below(2); i > 0; --i) {
            const auto& c = categories[r.Below(8)];
            s += Tag("identity", {{"category", c[0]}, {"type", c[1]}, {"name", Words(1 + r.Below(3))},
                                  {"xml:lang", Maybe(r.Below(3) == 0, "en")}},
                     true);
        }
        // The list has 55 entries, so 8 to 54 features are written and at least one is left out.
        const int n = 8 + r.Below(int(std::size(Features)) - 8);
        // The run starts anywhere and wraps around at the end: with a start of 50 and ten
        // features, entries 50 to 54 are followed by 0 to 4. As the run is shorter than the list,
        // no feature comes twice, without any bookkeeping.
        int at = r.Below(int(std::size(Features)));
        for (int i = 0; i < n; ++i)
            s += Tag("feature", {{"var", Features[(at + i) % int(std::size(Features))]}}, true);
        if (r.Below(3) == 0) {
            s += Tag("x", {{"xmlns", "jabber:x:data"}, {"type", "result"}});
            // The hidden field comes first and names the kind of form; the fields after it carry
            // the values.
            s += Tag("field", {{"var", "FORM_TYPE"}, {"type", "hidden"}});
            s += Leaf("value", "urn:xmpp:dataforms:softwareinfo");
            s += Close("field");
            s += Tag("field", {{"var", "os"}, {"label", Maybe(r.Below(2), "OS")}});
            s += Leaf("value", Words(1));
            s += Close("field");
            s += Tag("field", {{"var", "software_version"}});
            s += Leaf("value", QByteArray::number(r.Below(30)) + "." + QByteArray::number(r.Below(30)));
            s += Close("field");
            s += Close("x");
        }
        s += Close("query");
        return s + Close("iq");
    }

    QByteArray DiscoItems()
    {
        QByteArray s = Tag("iq", {{"type", "result"}, {"from", Pick(RoomHosts)}, {"to", m_self}, {"id", Id()}});
        s += Tag("query", {{"xmlns", "http://jabber.org/protocol/disco#items"}});
        // From 1 to 100 items, skewed to short lists.
        for (int i = 1 + Skewed(100); i > 0; --i)
            s += Tag("item", {{"jid", Local(2 + r.Below(3)) + "@" + Pick(RoomHosts)},
                              {"name", Maybe(r.Below(4) != 0, Words(1 + r.Below(4)) + " (" + QByteArray::number(r.Below(300)) + ")")},
                              {"node", Maybe(r.Below(6) == 0, "urn:xmpp:microblog:0")}},
                     true);
        // One list in three is marked as a page of a longer one. Its ids and its count, 100 to
        // 5099, are drawn apart from the items above, so they cannot be checked against them.
        if (r.Below(3) == 0) {
            s += Tag("set", {{"xmlns", "http://jabber.org/protocol/rsm"}});
            s += Leaf("first", Id(), {{"index", "0"}});
            s += Leaf("last", Id());
            s += Leaf("count", QByteArray::number(100 + r.Below(5000)));
            s += Close("set");
        }
        s += Close("query");
        return s + Close("iq");
    }

    QByteArray SmallIq()
    {
        // All four requests have this same root and differ in one empty child, which makes them
        // the shortest stanzas with a sender and an id.
        QByteArray s = Tag("iq", {{"from", FullJid()}, {"to", m_self}, {"id", Id()}, {"type", "get"}});
        switch (r.Below(4)) {
        case 0:
            s += Tag("ping", {{"xmlns", "urn:xmpp:ping"}}, true);
            break;
        case 1:
            s += Tag("time", {{"xmlns", "urn:xmpp:time"}}, true);
            break;
        case 2:
            s += Tag("query", {{"xmlns", "jabber:iq:last"}}, true);
            break;
        default:
            s += Tag("query", {{"xmlns", "http://jabber.org/protocol/disco#info"},
                               {"node", QByteArray(Pick(Clients)) + "#" + Base64(27) + "="}},
                     true);
            break;
        }
        return s + Close("iq");
    }

    QByteArray PepEvent()
    {
        QByteArray s = Tag("message", {{"from", Person()}, {"to", m_self}, {"type", "headline"},
                                       {"id", Maybe(r.Below(2), Id())}});
        s += Tag("event", {{"xmlns", "http://jabber.org/protocol/pubsub#event"}});
        // Each case opens "items" and "item" and leaves both open; the end tags after the switch
        // are common to all. A new case must do the same, or the stanza is no longer well formed.
        switch (r.Below(5)) {
        case 0:
            s += Tag("items", {{"node", "http://jabber.org/protocol/tune"}});
            s += Tag("item", {{"id", Id()}});
            s += Tag("tune", {{"xmlns", "http://jabber.org/protocol/tune"}});
            s += Leaf("artist", Words(2));
            s += Leaf("length", QByteArray::number(60 + r.Below(500)));
            s += Leaf("rating", QByteArray::number(r.Below(11)));
            s += Leaf("source", Words(3));
            s += Leaf("title", Words(1 + r.Below(5)));
            s += Leaf("track", QByteArray::number(1 + r.Below(20)));
            s += Leaf("uri", "https://music.example/" + Base64(16));
            s += Close("tune");
            break;
        case 1:
            s += Tag("items", {{"node", "http://jabber.org/protocol/geoloc"}});
            s += Tag("item", {{"id", Id()}});
            s += Tag("geoloc", {{"xmlns", "http://jabber.org/protocol/geoloc"}, {"xml:lang", "en"}});
            s += Leaf("accuracy", QByteArray::number(r.Below(100)));
            s += Leaf("country", Words(1));
            // Hundredths of a degree moved into the range from -90 to 89.99: a draw of 4512 gives
            // 45.12 - 90 and is written as "-44.8800". The 'f' format keeps small values free of
            // an exponent. The longitude below works alike from -180.
            s += Leaf("lat", QByteArray::number(r.Below(18000) / 100.0 - 90, 'f', 4));
            s += Leaf("locality", Words(1));
            s += Leaf("lon", QByteArray::number(r.Below(36000) / 100.0 - 180, 'f', 4));
            s += Close("geoloc");
            break;
        case 2:
            s += Tag("items", {{"node", "http://jabber.org/protocol/mood"}});
            s += Tag("item", {{"id", "current"}});
            s += Tag("mood", {{"xmlns", "http://jabber.org/protocol/mood"}});
            // The mood is the name of an empty element; the text after it is free.
            s += Tag(Pick(Moods), {}, true);
            s += Leaf("text", Words(1 + r.Below(6)));
            s += Close("mood");
            break;
        case 3:
            s += Tag("items", {{"node", "urn:xmpp:avatar:metadata"}});
            s += Tag("item", {{"id", HexOf(40)}});
            s += Tag("metadata", {{"xmlns", "urn:xmpp:avatar:metadata"}});
            // The id here and the id of the item are separate draws, so they differ although both
            // have the form of an image hash.
            s += Tag("info", {{"bytes", QByteArray::number(1000 + r.Below(40000))}, {"height", "96"},
                              {"id", HexOf(40)}, {"type", r.Below(2) ? "image/png" : "image/jpeg"}, {"width", "96"}},
                     true);
            s += Close("metadata");
            break;
        default:
            s += Tag("items", {{"node", "http://jabber.org/protocol/nick"}});
            s += Tag("item", {{"id", "current"}});
            s += Leaf("nick", Local(2), {{"xmlns", "http://jabber.org/protocol/nick"}});
            break;
        }
        s += Close("item");
        s += Close("items");
        s += Close("event");
        if (r.Below(3) == 0) {
            s += Tag("addresses", {{"xmlns", "http://jabber.org/protocol/address"}});
            s += Tag("address", {{"type", "replyto"}, {"jid", FullJid()}}, true);
            s += Close("addresses");
        }
        return s + Close("message");
    }

    QByteArray ArchivedMessage()
    {
        QByteArray s = Tag("message", {{"to", m_self}, {"id", Maybe(r.Below(2), Id())}});
        s += Tag("result", {{"xmlns", "urn:xmpp:mam:2"}, {"queryid", Id()}, {"id", Id()}});
        s += Tag("forwarded", {{"xmlns", "urn:xmpp:forward:0"}});
        s += Tag("delay", {{"xmlns", "urn:xmpp:delay"}, {"stamp", Stamp()}}, true);
        // Decides the direction once for both addresses: either the account wrote to somebody or
        // somebody wrote to the account.
        const bool mine = r.Below(2);
        // The namespace has to be given again. Without it this message would inherit the one of
        // "forwarded" around it and would not be read as a client stanza. It lies at depth 3, with
        // another "message" as the root, so a reader must not match end tags by name alone.
        s += Tag("message", {{"xmlns", "jabber:client"},
                             {"from", mine ? m_self : FullJid()},
                             {"to", mine ? FullJid() : m_self},
                             {"type", "chat"},
                             {"id", Id()}});
        s += Leaf("body", Words(1 + Skewed(30)));
        if (r.Below(2))
            s += Tag("origin-id", {{"xmlns", "urn:xmpp:sid:0"}, {"id", Uuid()}}, true);
        if (r.Below(3) == 0)
            s += Tag("markable", {{"xmlns", "urn:xmpp:chat-markers:0"}}, true);
        s += Close("message");
        s += Close("forwarded");
        s += Close("result");
        return s + Close("message");
    }

    QByteArray ErrorIq()
    {
        static const char* const types[] = {"cancel", "wait", "modify", "auth"};
        QByteArray s = Tag("iq", {{"from", r.Below(2) ? FullJid() : QByteArray(Pick(Domains))}, {"to", m_self},
                                  {"type", "error"}, {"id", Id()}});
        // Half of the errors repeat the request they answer ahead of the error element, so a
        // reader cannot take the first child to be the error.
        if (r.Below(2))
            s += Tag("query", {{"xmlns", "jabber:iq:version"}}, true);
        s += Tag("error", {{"type", types[r.Below(4)]}, {"by", Maybe(r.Below(3) == 0, Pick(Domains))}});
        // The condition and the text each declare the stanza error namespace themselves, as
        // neither inherits it from the "error" element.
        s += Tag(Pick(Conditions), {{"xmlns", "urn:ietf:params:xml:ns:xmpp-stanzas"}}, true);
        if (r.Below(2))
            s += Leaf("text", Words(2 + r.Below(8)),
                      {{"xmlns", "urn:ietf:params:xml:ns:xmpp-stanzas"}, {"xml:lang", "en"}});
        s += Close("error");
        return s + Close("iq");
    }

    QByteArray Bookmarks()
    {
        QByteArray s = Tag("iq", {{"type", "result"}, {"id", Id()}, {"to", m_self}});
        s += Tag("query", {{"xmlns", "jabber:iq:private"}});
        s += Tag("storage", {{"xmlns", "storage:bookmarks"}});
        // From 1 to 25 rooms, drawn with repeats from the pool, so the same room may be bookmarked
        // twice.
        for (int i = 1 + r.Below(25); i > 0; --i) {
            s += Tag("conference", {{"autojoin", r.Below(2) ? "true" : "false"},
                                    {"jid", Room()},
                                    {"name", Words(1 + r.Below(3))}});
            s += Leaf("nick", Local(2));
            if (r.Below(6) == 0)
                s += Leaf("password", Base64(10));
            s += Close("conference");
        }
        // None to three links to web pages follow the rooms in the same storage element.
        for (int i = r.Below(4); i > 0; --i)
            s += Tag("url", {{"name", Words(2)}, {"url", "https://" + QByteArray(Pick(Domains)) + "/" + HexOf(6)}},
                     true);
        s += Close("storage");
        s += Close("query");
        return s + Close("iq");
    }

    QByteArray VersionResult()
    {
        QByteArray s = Tag("iq", {{"type", "result"}, {"from", FullJid()}, {"to", m_self}, {"id", Id()}});
        s += Tag("query", {{"xmlns", "jabber:iq:version"}});
        s += Leaf("name", Words(1));
        // Three numbers and seven hex digits, such as "2.17.4-0a1b2c3".
        s += Leaf("version", QByteArray::number(r.Below(5)) + "." + QByteArray::number(r.Below(40)) + "."
                                 + QByteArray::number(r.Below(10)) + "-" + HexOf(7));
        s += Leaf("os", Words(2));
        s += Close("query");
        return s + Close("iq");
    }

    QByteArray VCardResult()
    {
        QByteArray s = Tag("iq", {{"from", Person()}, {"type", "result"}, {"to", m_self}, {"id", Id()}});
        s += Tag("vCard", {{"xmlns", "vcard-temp"}});
        s += Leaf("FN", Words(2));
        s += Tag("N", {});
        s += Leaf("FAMILY", Local(2));
        s += Leaf("GIVEN", Local(2));
        // Unlike an attribute, a leaf is written even without a value: three cards in four have an
        // empty start and end tag here.
        s += Leaf("MIDDLE", Maybe(r.Below(4) == 0, Local(1)));
        s += Close("N");
        s += Leaf("NICKNAME", Local(2));
        s += Leaf("URL", "https://" + QByteArray(Pick(Domains)) + "/~" + Local(1));
        // The first ten characters of a stamp are its date, so birthdays fall in the same years as
        // the stamps.
        s += Leaf("BDAY", Stamp().left(10));
        s += Tag("ORG", {});
        s += Leaf("ORGNAME", Words(2));
        s += Leaf("ORGUNIT", Words(1));
        s += Close("ORG");
        s += Leaf("TITLE", Words(2));
        s += Leaf("ROLE", Words(1));
        for (int i = 1 + r.Below(3); i > 0; --i) {
            s += Tag("TEL", {});
            s += Tag(r.Below(2) ? "HOME" : "WORK", {}, true);
            s += Tag(r.Below(2) ? "VOICE" : "CELL", {}, true);
            // The remainder keeps the number to twelve digits at most. It is not padded, so it can
            // be shorter.
            s += Leaf("NUMBER", "+" + QByteArray::number(qint64(r.Next() % 1000000000000ull)));
            s += Close("TEL");
        }
        s += Tag("ADR", {});
        s += Tag("HOME", {}, true);
        s += Leaf("STREET", Words(2) + " " + QByteArray::number(1 + r.Below(200)));
        s += Leaf("LOCALITY", Words(1));
        // From 10000 to 99998, so the code always has five digits.
        s += Leaf("PCODE", QByteArray::number(10000 + r.Below(89999)));
        s += Leaf("CTRY", Words(1));
        s += Close("ADR");
        s += Tag("EMAIL", {});
        s += Tag("INTERNET", {}, true);
        s += Tag("PREF", {}, true);
        s += Leaf("USERID", Person());
        s += Close("EMAIL");
        s += Leaf("DESC", Words(5 + r.Below(30)));
        // A photo of 2 to 40 KB, in lines of 76.
        QByteArray raw;
        // Counts the bytes before encoding, 2000 to 39999. Base64 turns three into four, so 2000
        // bytes become 2668 characters, and the line breaks come on top.
        const int size = 2000 + r.Below(38000);
        raw.reserve(size);
        // One draw a byte, of which the low eight bits are kept. A single card thus takes
        // thousands of draws, far more than other stanzas. The bytes are noise and do not form a
        // picture, whatever the type below says.
        for (int i = 0; i < size; ++i)
            raw += char(r.Next());
        const QByteArray b64 = raw.toBase64();
        QByteArray photo;
        // The last piece may be shorter, as mid() stops at the end, and it gets a line break too:
        // 2668 characters make 35 full lines and one of 8.
        for (qsizetype i = 0; i < b64.size(); i += 76)
            photo += b64.mid(i, 76) + "\n";
        s += Tag("PHOTO", {});
        s += Leaf("TYPE", "image/jpeg");
        // The line breaks become part of the text, so a reader has to skip white space when
        // decoding. The alphabet has no "<" or "&", so the text needs no escaping.
        s += Leaf("BINVAL", photo);
        s += Close("PHOTO");
        s += Close("vCard");
        return s + Close("iq");
    }

    TRandom r;
    // Bare addresses. Their order matters, since those near the front are drawn most.
    std::vector<QByteArray> m_people;
    std::vector<QByteArray> m_rooms;
    // A full address with resource, set at the end of the constructor.
    QByteArray m_self;
    // This and the two members below describe the stanza being written. Next() sets them afresh,
    // so nothing carries over from one stanza to the next.
    char m_quote = '\'';
    bool m_pretty = false;
    // The number of elements now open. Tag() raises it, Close() and Leaf() lower it, and only
    // Indent() reads it, so a wrong count shows up just in spaced stanzas.
    int m_depth = 0;
};

} // namespace zirk::bench
