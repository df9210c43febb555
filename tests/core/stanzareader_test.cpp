#include "core/stanzareader.h"

#include "core/streamframer.h"
#include "core/xmlstream.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Everything a consumer can see of a tree, its texts' bytes as kept too.
void Dump(const TXMLTag& tag, QString& out)
{
    out += QStringLiteral("<") + QString::fromUtf8(tag.Name());
    for (int i = 0; i < tag.AttributeCount(); ++i)
        out += QStringLiteral(" ") + QString::fromUtf8(tag.Attribute(i).Name) + QStringLiteral("=[") + tag.Attribute(i).Value
               + QStringLiteral("]");
    // The bytes as kept too, but for texts past the 16-bit range: two
    // references to the halves of a pair are kept as each one's own bytes.
    const QString text = tag.GetText();
    const bool pairs = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
    out += QStringLiteral("|text=[") + text + QStringLiteral("]|utf8=[")
           + (pairs ? QString() : QString::fromLatin1(tag.TextUtf8().toHex())) + QStringLiteral("]|raw=[") + tag.RawXml()
           + QStringLiteral("]");
    for (int i = 0; i < tag.ChildCount(); ++i) {
        EXPECT_EQ(tag.Child(i)->Parent(), &tag);
        Dump(*tag.Child(i), out);
    }
    out += QStringLiteral(">");
}

QString Dumped(const TXMLTag& tag)
{
    QString out;
    Dump(tag, out);
    return out;
}

// The reads end after each of cuts and at the end of bytes.
std::vector<QByteArrayView> Reads(const QByteArray& bytes, const QList<qsizetype>& cuts)
{
    std::vector<QByteArrayView> reads;
    qsizetype from = 0;
    for (const qsizetype to : cuts + QList<qsizetype>{bytes.size()}) {
        reads.push_back(QByteArrayView(bytes).sliced(from, to - from));
        from = to;
    }
    return reads;
}

// What the session read before: the framer, then the stream parser.
// With reads, each read's part up to its last boundary is listed too.
QStringList ThroughFramer(const QByteArray& bytes, const QList<qsizetype>& cuts,
                          qsizetype limit = TStreamFramer::DefaultMaxPending, bool reads = false)
{
    QStringList events;
    TStreamFramer framer(limit);
    TXMLStream stream;
    stream.OnTag = [&events](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { events << Dumped(*tag); };
    stream.OnStreamStart = [&events](TXMLStream* s) { events << QStringLiteral("start:") + Dumped(*s->Root()); };
    for (const QByteArrayView read : Reads(bytes, cuts)) {
        const QByteArrayView ready = framer.Take(read);
        if (reads)
            events << QStringLiteral("read:%1").arg(ready.size());
        if (!ready.isEmpty())
            stream.ParseUtf8(ready, [&framer] { framer.Release(); });
        if (!framer.ErrorText().isEmpty()) {
            events << QStringLiteral("error:") + framer.ErrorText();
            break;
        }
    }
    return events;
}

// Reads of size bytes each through a text of total bytes.
QList<qsizetype> CutsEvery(qsizetype size, qsizetype total)
{
    QList<qsizetype> cuts;
    for (qsizetype at = size; at < total; at += size)
        cuts << at;
    return cuts;
}

// With alternate, the reader is told of every other read only.
QStringList ThroughReader(const QByteArray& bytes, const QList<qsizetype>& cuts,
                          qsizetype limit = TStreamFramer::DefaultMaxPending, bool reads = false,
                          bool alternate = false)
{
    QStringList events;
    TStanzaReader reader(limit);
    // The part the framer would hand on is the pending part of the last
    // reads and this read's part up to its boundary.
    qsizetype pending = 0;
    if (alternate) {
        reader.OnRead = [](QByteArrayView, qsizetype) {};
    } else if (reads) {
        reader.OnRead = [&events, &pending](QByteArrayView read, qsizetype boundary) {
            events << QStringLiteral("read:%1").arg(boundary > 0 ? pending + boundary : 0);
            pending = boundary > 0 ? read.size() - boundary : pending + read.size();
        };
    }
    reader.OnTag = [&events](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { events << Dumped(*tag); };
    reader.OnStreamStart = [&events](TStanzaReader* r) { events << QStringLiteral("start:") + Dumped(*r->Root()); };
    for (const QByteArrayView read : Reads(bytes, cuts)) {
        reader.Feed(read);
        if (alternate)
            reader.ReadsWanted = !reader.ReadsWanted;
        if (!reader.ErrorText().isEmpty()) {
            events << QStringLiteral("error:") + reader.ErrorText();
            break;
        }
    }
    return events;
}

// Inputs where a push parser could go wrong: tokens and characters cut by
// a read, references, verbatim parts, malformed tags the framer and the
// parser see differently, bounds, failures.
const char* const Tricky[] = {
    // stream header, stanzas, keep-alive, the stream's end
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' id='s1'><presence/> \n<iq type='get' "
    "id='1'><query xmlns='jabber:iq:version'/></iq></stream:stream>",
    // references in text and values, kept and unknown ones
    "<m a='x&amp;y&#65;&#x42;&#0;&bad;&#zz;&#xq;' b='&amp;#67;'>1 &lt; 2 &#x1F600; &#9999999999; &#; &x; &amp</m><n/>",
    "<m>a &amp b</m><m>c;</m><n>d & e</n><o/>",
    // values with references of every kind, as clients write ids: those
    // that make a reference of what follows them, surrogates and numbers
    // out of range, names that hold a reference, and text past ASCII
    "<i id='&fo&#65;' a='&amp;&#35;66;' b='&#38;#67;' c='&#xD83D;&#xDE00;' d='&#xD800;x' e='&#x110000;&#99999999999;'"
    " f='&#-5;&# 65;&#x;&#X41;&#0065;&#x0041;' g='caf\xc3\xa9&#233;&lt;&gt;&quot;&apos;' h='\xc3(&amp;' k='x&lt' "
    "l='&amp;amp;&amp;lt;' m=\"&apos;&quot;\" n='&#x1F600;&#128512;&#x7FF;&#x800;&#xFFFF;&#x10000;'/>"
    "<i id=\"q&amp;&lt;r\" b='&#9;&#10;&#13;&#32;'/><o/>",
    // hexadecimal ones ended by the bytes next to the digits' ranges, in
    // either case, and of up to nine digits
    "<h a='&#x4g;&#x4G;&#x4@;&#x4`;&#x4/;&#x4:;&#xaF;&#xAf0;&#x1234567;&#x12345678;&#x000000041;&#x4\xc3\xa9;&#x41\xc6;'>"
    "&#x4g;&#x4G;&#x4@;&#x4`;&#x4/;&#x4:;&#xaF;&#xAf0;&#x1234567;&#x12345678;&#x000000041;&#x4\xc6;&#xfFdDbB;</h><o/>",
    "<m>a &x<n/>;b</m><o/>",
    // numbers cut off by a value's closing quote or by markup, a ";" and
    // digits right after them, and texts that begin with a reference or
    // broken bytes before one, or end at a child's start tag
    "<r a='&#65' b=\"x&#x42\" d='&#x4' e=';&#67'/><r a='&#65';='1' b=\"&#x42\";/><r>x&#68</r>;9<r>&#x45<b/>;6</r>"
    "<r>&#70;&#71<b/>;</r><r>\xff&amp;\xc3&#72;</r><r>&#73;y&#x4A</r>1;<r>x&#68;<bo>y</bo>z&amp;<i/>w</r><q/>",
    // text with references, then markup of every kind
    "<p>&amp; a<bo>&#65;</bo>&lt;<ix/>&gt;<!--c-->&quot;<![CDATA[x]]>&apos;<?pi?>&#x42;<br/>z</p><o/>",
    // the five named ones back to back and near them: other case, a
    // letter short or over, the ";" late or cut off by markup
    "<m>&lt;&gt;&amp;&quot;&apos;&lT;&Amp;&quo;&quott;&apos &ampx;&gt&lt<n/>;</m>&lt;<o>&apos;</o>&quot;",
    // multi-byte and broken UTF-8 in names, values and text
    "<message from='caf\xc3\xa9' id='\xe4\xb8\xad'><body>\xf0\x9f\x98\x80 \xc3\xa9</body></message>"
    "<\xc3\xa9t\xc3\xa9 \xc3\xa0='1'/><a x='\xff\xfe'>\xc3</a><b>\xe4\xb8 \xed\xa0\x80 \xef\xbb\xbf</b>",
    "<a \xe4\xb8\xad='1' \xf0\x9f\x98\x80='2' \xef\xbf\xbd='3'/><\xf0\x9f\x98\x80/><ok/>",
    // ... past a name's first byte: UTF-8 and UTF-16 order them otherwise
    "<a x\xef\xbf\xbd='3' x\xf0\x9f\x98\x80='2' x\xe4\xb8\xad='1'/><b y\xc3\xa9='4'/><ok/><ok/>",
    // formatted bodies kept verbatim, also inside a kept one
    "<message><body>hi</body><html xmlns='http://jabber.org/protocol/xhtml-im'>x<body><p>a &amp; <b>b</b>"
    "<![CDATA[c]]><!-- d --></p><html xmlns='http://jabber.org/protocol/xhtml-im'/></body>y</html></message>",
    "<html xmlns='http://www.w3.org/TR/xhtml-basic'><p>\xc3\xa9</p></html><q/>",
    "<message><html xmlns='http://jabber.org/protocol/xhtml-im'><body><1bad/></body></html></message><q/>",
    // ... and holding the same tag again, once with a malformed end
    "<m><html xmlns='http://jabber.org/protocol/xhtml-im'><p a='1'>x</p><p a='1'>y</p><p a='1'<>z</p></html></m>"
    "<m><html xmlns='http://jabber.org/protocol/xhtml-im'><p a='1'>x</p><p a='1' \xc3>y</p><p a='1'/></html></m><q/>",
    // ... and holding broken UTF-8, surrogates written out, a byte-order mark
    "<m><html xmlns='http://jabber.org/protocol/xhtml-im'><p a='\xe4\xb8'>\xc3 \xed\xa0\x80 \xef\xbb\xbf"
    "\xf0\x9f\x98\x80\xf4\x90\x80\x80</p></html></m><q/>",
    // comments, CDATA, instructions and DOCTYPEs, whole and cut short
    "<!-- a -- > --><a><![CDATA[<b>]]>t<?pi ?>u<!---->v</a><!DOCTYPE x [<!-- ] --> ']' \">\"]><b/>",
    "<!x><a/><!-y><b/><!DOCTYPE><c/><?xml?><d/><?" "?><e/><?><f/>",
    // attributes: order, repeats, empties, quotes, bad names
    "<a z='1' b='2' a='3' b='4' B='' c=\"'\" d='\"'/><b x=1 y='2'/><c x='1'y='2'/>",
    "<e \"x>y\">z</e><f/ g=\"h>i\"><j/></f><k/><l b=1/><m/></l>",
    "<a/x><b/></a><c>t</c/><d>u</d x='>'><e/>",
    "<a b 'x=\" '><c/>\"></a><d/>",
    // tags repeated byte for byte: values copied and kept, repeated names,
    // empty values, references and values that are not ASCII; then alike
    // but for where the attributes end
    "<m><c xmlns='urn:x' hash='sha-1' ver='v'/><c xmlns='urn:x' hash='sha-1' ver='v'/><c xmlns='urn:x' hash='s' ver='v'/>"
    "<d a='1' a='2' b=''/><d a='1' a='2' b=''/><e t='x&amp;y'/><e t='x&amp;y'/><f type='caf\xc3\xa9' g='\xc3'/>"
    "<f type='caf\xc3\xa9' g='\xc3'/><h x='1' y='2'>t</h><h x='1' y='2'/></m><m><h x='1' y='2'>t</h><h x='1' y='2' <z/>"
    "</h></m><q/>",
    // tags of one form whose first names an attribute twice, a child's and
    // a stanza's
    "<m><d a='1' a='2'/><d a='3' a='4'/><d a='5' a='6'/></m><s b='1' b='2'>t</s><s b='3' b='4'>u</s><q/>",
    // children's tags alike but for the one byte before their last eight,
    // in a namespace (a value kept for good) or a name
    "<m><x xmlns='urn:aZZZZZZ'/><x xmlns='urn:bZZZZZZ'/><x xmlns='urn:aZZZZZZ'/><y a='1' bzzzzzz='2'/>"
    "<y a='1' czzzzzz='2'/></m><q/>",
    // children repeated byte for byte whose tags the framer reads
    // otherwise (a quote in a name) or that end past their attributes
    // ("/ >", "/z>"), beside the same ones ending at once
    "<m><a b\"c='1'/><a b\"c='1'/><a b\"c='1'>t</a><x y='1' /><x y='1' /><x y='1'/ ><x y='1'/ ><x y='1'/z>"
    "<x y='1'/z><x y='1'>u</x></m><m><a b\"c='1'/><x y='1' /><x y='1'/ ><x y='1'/z><x y='1'>v</x></m><q/>",
    // stanzas' start tags of one form again and again, with values that
    // hold ">", "<", a reference, the other quote or a byte past ASCII,
    // an empty value, another quote, an attribute more or less, a name
    // given twice, an empty tag and a space before the ">"
    "<message from='a' to='b' type='chat'>1</message><message from='c>d' to='b' type='chat'>2</message>"
    "<message from='\xc3\xa9\xff' to='b' type='chat'>3</message><message from='e&amp;f' to='b<' type='chat'>4</message>"
    "<message from='\"g' to='' type='chat'>5</message><message from=\"h\" to='b' type='chat'>6</message>"
    "<message from='i' to='b' type='chat' id='7'>7</message><message from='j' to='b'>8</message>"
    "<message from='k' to='b' type='chat'/><message from='l' to='b' type='chat' >9</message>"
    "<message from='m' to='b' type='groupchat'>10</message><message from='n' to='b' type='chat'>11</message>"
    "<message from='o' from='p' to='q'>12</message><message from='r' from='s' to='t'>13</message><q/>",
    // ... and children's start tags of one form
    "<m><item jid='a' name='b'>x</item><item jid='c>' name='d'>y</item><item jid='e&amp;' name='f'/>"
    "<item jid='g' name='h' x='1'>z</item><item jid='i' name='j'><item jid='k' name='l'>w</item></item></m><q/>",
    // one element's attributes in every order, names given twice among
    // them, and as many names of other sizes
    "<m><c to='1' from='2' type='3'/><c type='4' to='5' from='6'/><c from='7' type='8' to='9'/>"
    "<c to='a' to='b' type='c'/><c type='d' from='e' from='f'/><c ty='g' from='h' to='ijk'/>"
    "<c from='l' type='m' to='n'>t</c><c type='o' from='p' to='q'/><c to='r' type='s' from='t'/></m><q/>",
    // tags of one element's names in another order, then tags that begin
    // alike but are read otherwise: a reference followed by what looks
    // like the rest of the tag, a value without quotes, a name right after
    // a value, and a name longer than sixteen bytes
    "<m><c a='1' b='2'/><c b='3' a='4'>t</c><c b=\"& a='1'>\" a='2'>u</c><c b='5' a='6'/><c a=x b='2'x b='3'/>"
    "<c b='7' a='8'/><c a='1'zb='2'/><d abcdefghijklmnop='1'/><d abcdefghijklmnopx'1'>v</d></m><q/>",
    // tags whose first names are an earlier tag's and that then differ
    // from it: a name more, another name, a name given twice, a quote in
    // a later name, a value without quotes, bytes right after a value, a
    // space or bytes before the end, references and a name past ASCII
    // after the earlier tag's names
    "<m><c a='1' b='2'/><c a='3' b='4' c='5'/><c a='6' z='7'>t</c><c b='8' a='9' a='0'/><c a='1' b='2' d\"e='3'/>"
    "<c a='4' b=5 c='6'/><c a='7' b='8'x c='9'/><c a='1' b='2' /><c a='3' b='4'/ ><c b='5' a='6' c='&amp;&#65;'>u</c>"
    "<c a='7' b='8' \xc3\xa9='9'/><c a='1' b='2' c='3' d='4'>v</c><c a='5' b='6' c='7' d='8' e='9'/><c a='1'"
    " b='2'>w</c></m><q/>",
    // a tag's names in its order, then names of the same sizes that differ
    // from its own only past their eighth byte, in its order and in
    // another, and one of its names given twice, first or last
    "<m><c xmlns:abcdefgh='1' to='2'/><c xmlns:abcdefgi='3' to='4'/><c to='5' xmlns:abcdefgj='6'/>"
    "<c xmlns:abcdefgh='7' to='8'>t</c><c to='9' to='0'/><c xmlns:abcdefgh='1' xmlns:abcdefgh='2'/></m><q/>",
    "<m><d a='1' b='2'/><d a=\"3\" b='4'/><d b='5' b='6'/><d a='7' b=\"8\"/><d a='9' a='0'/></m><q/>",
    // attribute names alike in their first eight bytes, and not ASCII
    "<a xmlns:abcdefgh='1' xmlns:abcdefg='2' xmlns:abcdefghi='3' xmlns='4' xmlns:b='5' \xc3\xa9='6' z='7' zz='8'/><b/>",
    // names ended by each kind of space
    "<a\tx='1'\n/><b\ny='2'\r/><c\r>t</c\t><d\n/><e\t\r\n>u</e \n><f x\t=\n'3'\r/>",
    "<1a/><a 1b='x'/><a<b/><a b<c='1'/><a>t</a b><a>t</ a><p/>",
    // a closing tag with nothing open, text between stanzas
    "</x>text<a>1</a>more</a><b/>",
    // tags without a name
    "<a><>t</><b/></a><c>u<></c><>x</><d/></><e>v</e>",
    "</><f>w</f><>y</>z<g/>",
    // an empty stream header, a header inside a stanza
    "<stream:stream/><a><stream:stream x='1'>t</stream:stream></a><stream:stream a='b'><c/>",
};

TEST(StanzaReader, GivesWhatFramerAndStreamParserGiveForEveryCut)
{
    QList<QByteArray> inputs;
    for (const char* t : Tricky)
        inputs << QByteArray(t);
    // Nesting and name bounds: one past each, and just within.
    const QByteArray deep = QByteArray("<d>").repeated(TXMLStream::MaxDepth);
    inputs << "<a/>" + deep + QByteArray("</d>").repeated(TXMLStream::MaxDepth) + "<b/>"
           << "<a/>" + deep + "<e/>" + QByteArray("</d>").repeated(TXMLStream::MaxDepth) + "<b/>";
    // Tags of one form up to the depth and past it.
    inputs << QByteArray("<d>").repeated(TXMLStream::MaxDepth - 2) + "<e a='1'>t</e><e a='2'><e a='3'><e a='4'>u</e></e></e>"
                  + QByteArray("</d>").repeated(TXMLStream::MaxDepth - 2) + "<b/>";
    const QByteArray longName(TXMLStream::MaxNameLength, 'n');
    inputs << "<" + longName + "/><" + longName + "x/><a " + longName + "='1'/><b/>";
    inputs << QByteArray("<a/><b>x\0y</b><c/>", 18);
    for (const QByteArray& input : inputs) {
        const QStringList whole = ThroughFramer(input, {});
        ASSERT_EQ(ThroughReader(input, {}), whole) << input.constData();
        for (qsizetype cut = 0; cut <= input.size(); ++cut)
            ASSERT_EQ(ThroughReader(input, {cut}), ThroughFramer(input, {cut})) << input.constData() << " cut " << cut;
        QList<qsizetype> every;
        for (qsizetype i = 1; i < input.size(); ++i)
            every << i;
        ASSERT_EQ(ThroughReader(input, every), ThroughFramer(input, every)) << input.constData();
        // A limit met in the middle fails the same way.
        ASSERT_EQ(ThroughReader(input, every, 20), ThroughFramer(input, every, 20)) << input.constData();
        // Told of every read, the reader scans each with the framer first,
        // and the parts it reports are the ones the framer hands on.
        for (qsizetype cut = 0; cut <= input.size(); ++cut) {
            ASSERT_EQ(ThroughReader(input, {cut}, TStreamFramer::DefaultMaxPending, true),
                      ThroughFramer(input, {cut}, TStreamFramer::DefaultMaxPending, true))
                << input.constData() << " cut " << cut;
        }
        ASSERT_EQ(ThroughReader(input, every, 20, true), ThroughFramer(input, every, 20, true)) << input.constData();
        // Reads told and not told, one after the other.
        ASSERT_EQ(ThroughReader(input, every, TStreamFramer::DefaultMaxPending, false, true), ThroughFramer(input, every))
            << input.constData();
    }
}

TEST(StanzaReader, HoldsOnlyTheUnfinishedToken)
{
    // A 3 MB stanza in 4 KiB reads: between reads the reader holds at most a
    // tag's bytes, never the stanza's.
    const QByteArray photo(3 * 1024 * 1024, 'A');
    QByteArray bytes = "<iq id='v'><vCard><PHOTO type='image/png' a='" + QByteArray(6000, 'b')
                       + "'><BINVAL>" + photo + "</BINVAL></PHOTO></vCard></iq><presence/>";
    TStanzaReader reader;
    int delivered = 0;
    qsizetype mostHeld = 0;
    qsizetype mostOwn = 0;
    reader.OnTag = [&delivered](TStanzaReader*, std::unique_ptr<TXMLTag>&) { ++delivered; };
    for (qsizetype at = 0; at < bytes.size(); at += 4096) {
        reader.Feed(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4096, bytes.size() - at)));
        mostHeld = std::max(mostHeld, reader.HeldBytes());
        mostOwn = std::max(mostOwn, reader.OwnHeap());
    }
    EXPECT_EQ(delivered, 2);
    EXPECT_GT(mostHeld, 2000);
    EXPECT_LT(mostHeld, 7000);
    EXPECT_LT(mostOwn, 64 * 1024);
    EXPECT_EQ(reader.HeldBytes(), 0);
}

// Runs of ASCII are taken many bytes at a time: one byte that is not
// ASCII (broken, the lead of a character, a byte-order mark) at each
// offset of a long run, in text, in a value and in a name, gives what the
// stream parser gives, whole and cut at every byte.
TEST(StanzaReader, ReadsLongRunsWithOneOtherByteAtEachOffset)
{
    const QByteArray run(40, 'a');
    const char* const odd[] = {"\xff", "\xc3", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xef\xbb\xbf", "\xed\xa0\x80"};
    for (const char* o : odd) {
        for (int at = 0; at < 24; ++at) {
            QByteArray piece = run;
            piece.insert(at, o);
            const QByteArray input = "<m a='" + piece + "' " + piece.left(at + 2).replace('a', 'n') + "='1'>" + piece
                                     + "</m><" + QByteArray("nn") + piece.left(at + 2) + "/><n>" + piece + "&amp;"
                                     + piece + "</n>";
            ASSERT_EQ(ThroughReader(input, {}), ThroughFramer(input, {})) << input.toHex().constData();
            for (qsizetype cut = 0; cut <= input.size(); ++cut)
                ASSERT_EQ(ThroughReader(input, {cut}), ThroughFramer(input, {cut})) << input.toHex().constData() << " cut " << cut;
        }
    }
}

// Texts and values with references are read sixteen bytes at a time, a
// text's characters decoded where its element keeps them when its end tag
// follows: a reference, the markup and the closing quote at each offset of
// a block and past it, runs with a character past ASCII (whole or broken)
// next to them, and texts beside a child or before an end tag read
// otherwise ("</m >", and "</c/>", which makes an element), give what the
// stream parser gives, whole and cut at every byte.
TEST(StanzaReader, ReferencesAtEachOffsetOfARun)
{
    const char* const refs[] = {"&amp;", "&#233;", "&#x1F600;", "&quot;", "&bad;"};
    const char* const odd[] = {"", "\xc3\xa9", "\xc3"};
    for (const char* ref : refs) {
        for (const char* o : odd) {
            for (int n = 0; n <= 34; ++n) {
                const QByteArray run = QByteArray(n, 'a') + o;
                const QByteArray input = "<m v='" + run + ref + run + "' w=\"" + run + "\" x='" + ref + "'>" + run + ref
                                         + run + "</m><m>" + ref + run + "</m><m>" + run + ref + "</m><m><c/>" + run
                                         + ref + run + "</m><m>" + run + ref + run + "<c/>" + ref + "</m><m>" + run + ref
                                         + "</m ><m>" + run + ref + "</c/>" + ref + "</m><q/>";
                ASSERT_EQ(ThroughReader(input, {}), ThroughFramer(input, {})) << input.toHex().constData();
                // Told of the read, the reader makes "</c/>" an element
                // itself (the framer scanned the read first).
                ASSERT_EQ(ThroughReader(input, {}, TStreamFramer::DefaultMaxPending, true),
                          ThroughFramer(input, {}, TStreamFramer::DefaultMaxPending, true))
                    << input.toHex().constData();
                // Every eighth cut, starting one further with each length of
                // the run, so that the lengths together cut at every place.
                for (qsizetype cut = n % 8; cut <= input.size(); cut += 8)
                    ASSERT_EQ(ThroughReader(input, {cut}), ThroughFramer(input, {cut}))
                        << input.toHex().constData() << " cut " << cut;
            }
        }
    }
}

// Names and short values that repeat are shared from stanza to stanza:
// values (namespaces among them) that differ only in their middle, values
// that never repeat ("id") and names of every length up to past the
// table's longest still come out as the stream parser reads them, in reads
// of any size.
TEST(StanzaReader, RepeatingNamesAndValuesReadAsTheParserReadsThem)
{
    const char* const from[] = {"a@x.org/r1", "a@y.org/r1", "b@x.org", "b", "", "caf\xc3\xa9@x.org",
                                "alice@example.org/res0", "alice@exbmple.org/res0", "x&amp;y"};
    QByteArray input = "<stream:stream xmlns='jabber:client'>";
    for (int i = 0; i < 400; ++i) {
        const QByteArray name = QByteArray(1 + i % 45, 'n');
        input += "<message from='" + QByteArray(from[i % int(std::size(from))]) + "' id='m" + QByteArray::number(i)
                 + "' " + name + "='" + QByteArray::number(i % 3) + "' type='chat'><" + name + " to='" + from[i % 4]
                 + "' xmlns='urn:xmpp:" + (i % 2 ? "aaaa" : "bbbb") + ":sametail'/></message>";
        // The same names in another order, a name given twice, and names
        // that differ only past their first eight bytes.
        const QByteArray id = "id='" + QByteArray::number(i) + "'";
        input += "<iq " + (i % 5 ? "type='set' " + id : id + " type='get'") + QByteArray(" abcdefgh") + "XY"[i % 2]
                 + "jklmnop='v' to='" + from[i % int(std::size(from))] + "'" + (i % 3 ? " id='again'" : "") + "/>";
    }
    for (const qsizetype size : {qsizetype(7), qsizetype(4096), input.size()}) {
        const QList<qsizetype> cuts = CutsEvery(size, input.size());
        const QStringList read = ThroughReader(input, cuts);
        ASSERT_EQ(read.size(), 801);
        ASSERT_EQ(read, ThroughFramer(input, cuts)) << size;
    }
}

// Tags written alike but for their values are made from the form of the
// first: empty ones and start ones, values of UTF-8 and of broken UTF-8,
// references and empty values in a form's place, an empty stanza of a
// child's form, and more forms of other names than the first table holds.
TEST(StanzaReader, TagsOfAFormReadAsTheParserReadsThem)
{
    const char* const values[] = {"urn:a:1", "caf\xc3\xa9@h\xc3\xa9.example/r", "\xe6\x9d\x8e", "v\xc3", "\xc3(",
                                  "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a&amp;b", "", "x'y", "long-value-"
                                  "0123456789abcdef0123456789abcdef0123456789abcdef"};
    QByteArray input = "<stream:stream xmlns='jabber:client'>";
    for (int i = 0; i < 120; ++i) {
        const QByteArray v = values[i % int(std::size(values))];
        const QByteArray w = values[(i * 7 + 3) % int(std::size(values))];
        const QByteArray n = "n" + QByteArray::number(i % 40);
        input += "<iq to='" + v + "' id='" + w + "'><query xmlns='q'>";
        for (int k = 0; k < 4; ++k)
            input += "<feature var='" + (k % 2 ? v : w) + "'/><item jid='" + w + "' name='" + v + "'>t</item>";
        input += "<" + n + " a='" + v + "'/><" + n + " a='" + w + "'></" + n + "></query></iq>";
        // A stanza of an empty child's form, and one spaced otherwise.
        input += "<feature var='" + v + "'/><feature var='" + v + "' /><feature var=\"" + w + "\"/>";
    }
    for (const qsizetype size : {qsizetype(5), qsizetype(61), qsizetype(4096), input.size()}) {
        const QList<qsizetype> cuts = CutsEvery(size, input.size());
        ASSERT_EQ(ThroughReader(input, cuts), ThroughFramer(input, cuts)) << size;
    }
}

// Values past ASCII, well-formed or not, at every place of the first
// sixteen and thirty-two bytes a check may take at once and of every size
// around them, in a child's tag read the general way and in tags of a
// form read before, a child's and a stanza's: each reads as the parser
// reads it, and the tree keeps the UTF-8 of what it reads as.
TEST(StanzaReader, ValuesPastAsciiAtEachPlaceOfAStep)
{
    const struct
    {
        const char* what;
        const char* bytes;
    } values[] = {
        {"two-byte character", "\xc3\xa9"},
        {"two-byte characters back to back", "\xc3\xa9\xc3\xbc\xdf\xbf\xc2\x80"},
        {"three-byte character", "\xe6\x9d\x8e"},
        {"four-byte character", "\xf0\x9f\x98\x80"},
        {"lead byte cut short", "\xc3"},
        {"lead byte before ASCII", "\xc3x"},
        {"lead byte before a lead byte", "\xc3\xc3\xa9"},
        {"continuation byte alone", "\xa9"},
        {"continuation byte after a character", "\xc3\xa9\xa9"},
        {"overlong two-byte form", "\xc0\x80"},
        {"overlong two-byte form, highest", "\xc1\xbf"},
        {"three-byte lead before ASCII", "\xe0x"},
        {"overlong three-byte form", "\xe0\x80\x80"},
        {"surrogate", "\xed\xa0\x80"},
        {"past the last character", "\xf4\x90\x80\x80"},
        {"byte never in UTF-8", "\xff"},
    };
    for (const auto& v : values) {
        for (int before = 0; before <= 17; ++before) {
            for (const int after : {0, 1, 14, 15, 16}) {
                const QByteArray value = QByteArray(before, 'a') + v.bytes + QByteArray(after, 'z');
                // A child's tag the general way, then a child's and a
                // stanza's as tags of the form of one before them.
                const QByteArray input = "<m to='x' a='plain'><c a='plain'/><d b='" + value + "'/><c a='" + value
                                         + "'/></m><m to='x' a='" + value + "'><c a='plain'/></m><q/>";
                const QStringList whole = ThroughFramer(input, {});
                ASSERT_EQ(whole.size(), 3) << v.what << ": " << input.toHex().constData();
                ASSERT_EQ(ThroughReader(input, {}), whole) << v.what << ": " << input.toHex().constData();
                const QList<qsizetype> cuts = CutsEvery(7, input.size());
                ASSERT_EQ(ThroughReader(input, cuts), ThroughFramer(input, cuts))
                    << v.what << ": " << input.toHex().constData();
                // A value's bytes as the tree keeps them are the UTF-8 of
                // what it reads as: broken bytes are not kept as they came.
                TStanzaReader reader;
                int trees = 0;
                reader.OnTag = [&](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) {
                    ++trees;
                    const std::function<void(const TXMLTag&)> check = [&](const TXMLTag& t) {
                        for (int i = 0; i < t.AttributeCount(); ++i)
                            EXPECT_EQ(TXMLTreeBuilder::AttrValue(&t, i).toByteArray(), t.Attribute(i).Value.toUtf8())
                                << v.what << ": " << input.toHex().constData();
                        for (int i = 0; i < t.ChildCount(); ++i)
                            check(*t.Child(i));
                    };
                    check(*tag);
                };
                reader.Feed(input);
                ASSERT_EQ(trees, 3);
            }
        }
    }
}

// Kept tags and forms rest while they take too few of the tags (content
// that does not repeat) and are tried again later: tags of a form and
// made before, read while they rest, as they wake (what they kept from
// before the rest may be stale or right), and as they go to rest again in
// the middle of a run of repeating stanzas.
TEST(StanzaReader, KeptTagsThatRestReadAsTheParserReadsThem)
{
    const char* const values[] = {"a@x.org/r", "caf\xc3\xa9@h\xc3\xa9.example", "\xe6\x9d\x8e", "v\xc3", "\xc3(",
                                  "\xed\xa0\x80", "a&amp;b", "", "x&#233;y", "urn:xmpp:receipts"};
    QByteArray input = "<stream:stream xmlns='jabber:client'>";
    int unique = 0;
    // Stanzas whose values never repeat, of more names than are kept,
    // their names from a table's worth: nothing kept is taken.
    const auto fresh = [&](int count) {
        for (int i = 0; i < count; ++i, ++unique) {
            const QByteArray u = QByteArray::number(unique);
            const QByteArray n = QByteArray::number(unique % 97);
            const QByteArray k = QByteArray::number(unique * 7 % 89);
            input += "<m" + n + " a" + n + "='v" + u + "' b" + k + "='w" + u + "'><c" + k + " d" + n + "='x" + u
                     + "'/><e" + n + " f='" + u + "' g" + k + "='" + u + "'>t</e" + n + "></m" + n + ">";
        }
    };
    fresh(150);
    for (int i = 0; i < 2600; ++i) {
        if (i % 500 == 250)
            fresh(400);
        // Values that stay a while, so that what is kept is taken.
        const QByteArray v = values[i / 64 % int(std::size(values))];
        const QByteArray w = values[(i / 64 * 7 + 3) % int(std::size(values))];
        const QByteArray id = QByteArray::number(i);
        // The same names in either order, and tags of the same bytes.
        input += i % 3 ? "<message to='" + v + "' id='" + id + "' type='chat'>"
                       : "<message type='chat' id='" + id + "' to='" + w + "'>";
        input += "<x xmlns='urn:x' v='" + w + "'/><x xmlns='urn:x' v='" + w + "'>" + v + "</x>"
                 "<item jid='" + v + "' name='" + w + "' sub='both'/><body>" + w + "</body></message>";
    }
    for (const qsizetype size : {qsizetype(61), qsizetype(4096), input.size()}) {
        const QList<qsizetype> cuts = CutsEvery(size, input.size());
        const QStringList read = ThroughReader(input, cuts);
        ASSERT_EQ(read.size(), 1 + 150 + 2000 + 2600);
        ASSERT_EQ(read, ThroughFramer(input, cuts)) << size;
    }
}

// A reader's tables start small and grow with the names and values it
// meets: one that reads a stanza holds a few KB, and one that meets more
// names than any first table holds, with forms and values kept on the
// way, reads them all, and the first ones again, as the parser does.
TEST(StanzaReader, TablesStartSmallAndGrowWithWhatIsRead)
{
    TStanzaReader one;
    int delivered = 0;
    one.OnTag = [&delivered](TStanzaReader*, std::unique_ptr<TXMLTag>&) { ++delivered; };
    one.Feed("<stream:stream xmlns='jabber:client'><message to='a@b' id='1' type='chat'><body>hi</body></message>");
    EXPECT_EQ(delivered, 1);
    EXPECT_LT(one.OwnHeap(), 8 * 1024);

    QByteArray input = "<stream:stream xmlns='jabber:client'>";
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 700; ++i) {
            const QByteArray n = QByteArray::number(i);
            input += "<m" + n + " a" + n + "='v" + QByteArray::number(i % 7) + "' to='u" + QByteArray::number(i % 90)
                     + "@x' xmlns='urn:n" + QByteArray::number(i % 300) + "'><c" + n + " type='t" + n + "'>x</c" + n
                     + "></m" + n + ">";
        }
    }
    for (const qsizetype size : {qsizetype(4096), input.size()}) {
        const QList<qsizetype> cuts = CutsEvery(size, input.size());
        const QStringList read = ThroughReader(input, cuts);
        ASSERT_EQ(read.size(), 1401);
        EXPECT_EQ(read, ThroughFramer(input, cuts)) << size;
    }
}

// Tags with more attributes than are read, then fewer again, one name
// given twice among them.
TEST(StanzaReader, ManyAttributesReadAsTheParserReadsThem)
{
    QByteArray input = "<stream:stream xmlns='jabber:client'>";
    for (const int count : {3, 17, 300, 16, 40, 2}) {
        input += "<message";
        for (int i = 0; i < count; ++i)
            input += " a" + QByteArray::number(i % 257) + "='" + QByteArray::number(count * 1000 + i) + "'";
        input += "><b x='1'/></message>";
    }
    for (const qsizetype size : {qsizetype(61), qsizetype(4096), input.size()}) {
        const QList<qsizetype> cuts = CutsEvery(size, input.size());
        const QStringList read = ThroughReader(input, cuts);
        ASSERT_EQ(read.size(), 7);
        EXPECT_EQ(read, ThroughFramer(input, cuts)) << size;
    }
}

// Values up to and past what a tag keeps beside it in the arena: ASCII, not
// ASCII, broken and with references (which conversion makes longer or
// shorter), after a tag of the same names with short values, and on an
// element kept as its verbatim text.
TEST(StanzaReader, LongValuesReadAsTheParserReadsThem)
{
    QByteArray input = "<stream:stream xmlns='jabber:client'>";
    const QByteArray pieces[] = {"v", "\xc3\xa9", "\xff", "&amp;", "&#x1F600;"};
    for (const int length : {10000, 10922, 10923, 12000, 33000}) {
        for (const QByteArray& piece : pieces) {
            const QByteArray value = piece.repeated(length / int(piece.size()) + 1).left(length);
            input += "<message to='a@b' id='1'/><message to='a@b' id='" + value + "'><b x='1'>t</b><b x='" + value
                     + "'/></message>";
            input += "<message><html xmlns='http://jabber.org/protocol/xhtml-im' style='" + value
                     + "'><p>x</p></html></message>";
        }
    }
    for (const qsizetype size : {qsizetype(4096), input.size()}) {
        const QList<qsizetype> cuts = CutsEvery(size, input.size());
        const QStringList read = ThroughReader(input, cuts);
        ASSERT_EQ(read.size(), 1 + 5 * 5 * 3);
        EXPECT_EQ(read, ThroughFramer(input, cuts)) << size;
    }
}

// The tree keeps the text's received bytes: a base64 payload cut by reads
// is decoded straight from them; bytes that are not UTF-8 are kept as the
// replacement character.
TEST(StanzaReader, KeepsTextAsReceivedUtf8)
{
    QByteArray raw(20000, Qt::Uninitialized);
    for (qsizetype i = 0; i < raw.size(); ++i)
        raw[i] = char(i * 7 + i / 251);
    const QByteArray base64 = raw.toBase64();
    const QByteArray bytes = "<iq><data xmlns='http://jabber.org/protocol/ibb'>" + base64
                             + "</data><t>caf\xc3\xa9 &amp; \xe4\xb8\xad &#x1F600;|\xc3(\xff</t><b>\xef\xbb\xbfz</b></iq>";
    TStanzaReader reader;
    std::unique_ptr<TXMLTag> held;
    reader.OnTag = [&held](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { held = std::move(tag); };
    for (qsizetype at = 0; at < bytes.size(); at += 4096)
        reader.Feed(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4096, bytes.size() - at)));
    ASSERT_TRUE(held);
    ASSERT_EQ(held->ChildCount(), 3);
    EXPECT_EQ(held->Child(0)->TextUtf8(), base64);
    EXPECT_EQ(QByteArray::fromBase64(held->Child(0)->TextUtf8()), raw);
    EXPECT_EQ(held->Child(1)->TextUtf8(), "caf\xc3\xa9 & \xe4\xb8\xad \xf0\x9f\x98\x80|\xef\xbf\xbd(\xef\xbf\xbd");
    EXPECT_EQ(held->Child(1)->GetText(), u"caf\u00e9 & \u4e2d \U0001F600|\uFFFD(\uFFFD"_qs);
    // A byte-order mark at the front of a text is a character like others.
    EXPECT_EQ(held->Child(2)->GetText(), u"\uFEFFz"_qs);
}

// A text long enough to grow many times, with references, multi-byte
// characters and broken bytes, reads the same whatever the reads cut.
TEST(StanzaReader, LongTextInManyReadsEqualsOneRead)
{
    const QByteArray piece = "ab\xc3\xa9 &amp;\xe4\xb8\xad&#x1F600;&lt;\xff\xf0\x9f\x98\x80 &#xD800;xyz ";
    const QByteArray input = "<message><body>" + piece.repeated(2000) + "</body><x>t&gt;</x></message><p/>";
    const QStringList whole = ThroughFramer(input, {});
    ASSERT_EQ(whole.size(), 2);
    for (const qsizetype size : {1, 7, 61, 4096, 40000}) {
        const QList<qsizetype> cuts = CutsEvery(size, input.size());
        EXPECT_EQ(ThroughReader(input, cuts), whole) << "reads of " << size;
    }
}

TEST(StanzaReader, StopsAtNulAndTooLarge)
{
    TStanzaReader reader;
    QStringList names;
    reader.OnTag = [&names](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { names << QString::fromUtf8(tag->Name()); };
    reader.Feed(QByteArray("<a/><b>x\0y</b><c/>", 18));
    EXPECT_TRUE(reader.NulByte());
    EXPECT_EQ(reader.ErrorText(), NulByteText());
    reader.Feed("<d/>");
    EXPECT_EQ(names, QStringList({"a"}));

    TStanzaReader small(64);
    small.Feed("<message><body>");
    EXPECT_TRUE(small.ErrorText().isEmpty());
    small.Feed(QByteArray(100, 'x'));
    EXPECT_TRUE(small.Overflow());
    EXPECT_EQ(small.ErrorText(), StanzaTooLargeText());
}

// A tree read by the reader behaves as one built by hand: it takes tags
// built by hand and other read trees as children, is changed in place,
// copied out and freed whole (the sanitizer build checks the freeing).
TEST(StanzaReader, ReadTreesAreChangedCopiedAndFreedLikeOthers)
{
    TStanzaReader reader;
    std::vector<std::unique_ptr<TXMLTag>> read;
    reader.OnTag = [&read](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { read.push_back(std::move(tag)); };
    reader.Feed("<message from='a@b/c' to='d@e' type='chat' id='m1'><body>hi &amp; caf\xc3\xa9</body>"
                "<x xmlns='jabber:x:event'><composing/></x></message>"
                "<presence from='p@q'><status>away</status></presence>"
                "<iq id='i2'><query xmlns='jabber:iq:roster'><item jid='r@s'/></query></iq>");
    ASSERT_EQ(read.size(), 3u);
    const QString message = Dumped(*read[0]);

    // Children built by hand, and another read tree, appended.
    TXMLTag* x = read[0]->Child(1);
    x->AppendChild(std::make_unique<TXMLTag>("offline"))->SetAttribute("n", u"1"_qs);
    read[0]->AddTextChild("thread", u"t1"_qs);
    read[0]->AppendChild(std::move(read[1]));
    EXPECT_EQ(read[0]->ToXml(),
              u"<message from=\"a@b/c\" id=\"m1\" to=\"d@e\" type=\"chat\"><body>hi &amp; caf\u00e9</body>"
              "<x xmlns=\"jabber:x:event\"><composing/><offline n=\"1\"/></x><thread>t1</thread>"
              "<presence from=\"p@q\"><status>away</status></presence></message>"_qs);

    // Copied out, the copy outlives the tree.
    TXMLTag body;
    body.CopyFrom(*read[0]->Child(0));
    auto whole = std::make_unique<TXMLTag>();
    whole->CopyFrom(*read[2]);
    read[0].reset();
    read[2].reset();
    EXPECT_EQ(body.ToXml(), u"<body>hi &amp; caf\u00e9</body>"_qs);
    EXPECT_EQ(whole->ToXml(), u"<iq id=\"i2\"><query xmlns=\"jabber:iq:roster\"><item jid=\"r@s\"/></query></iq>"_qs);

    // Cleared and filled again; attributes keep their places; text grows
    // piece by piece.
    reader.Feed("<message from='a@b/c' to='d@e' type='chat' id='m1'><body>hi &amp; caf\xc3\xa9</body>"
                "<x xmlns='jabber:x:event'><composing/></x></message>");
    ASSERT_EQ(read.size(), 4u);
    TXMLTag* again = read[3].get();
    EXPECT_EQ(Dumped(*again), message);
    TXMLTag* text = again->Child(0);
    const QByteArray before = text->TextUtf8();
    for (int i = 0; i < 2000; ++i)
        text->AppendTextUtf8("0123456789");
    EXPECT_EQ(before, "hi & caf\xc3\xa9");
    EXPECT_EQ(text->TextUtf8(), before + QByteArray("0123456789").repeated(2000));
    again->ClearChildren();
    again->SetAttribute("type", u"normal"_qs);
    again->SetAttribute("to", QString());
    again->AddTextChild("body", u"again"_qs);
    EXPECT_EQ(again->ToXml(), u"<message from=\"a@b/c\" id=\"m1\" type=\"normal\"><body>again</body></message>"_qs);
    EXPECT_EQ(again->Attribute(2).Name, QByteArray("to"));
    // Text around children stays when they go.
    reader.Feed("<p>t<q/>u<r>v</r></p>");
    ASSERT_EQ(read.size(), 5u);
    read[4]->ClearChildren();
    EXPECT_EQ(read[4]->ToXml(), u"<p>tu</p>"_qs);

    // A formatted body kept verbatim is written, copied and changed as it
    // came; once its verbatim text is dropped, it is written from its tree.
    const QByteArray html = "<html xmlns='http://jabber.org/protocol/xhtml-im'><body><p>caf\xc3\xa9 \xff</p></body></html>";
    const QString verbatim = u"<html xmlns='http://jabber.org/protocol/xhtml-im'><body><p>caf\u00e9 \ufffd</p></body></html>"_qs;
    reader.Feed("<message>" + html + "</message>");
    ASSERT_EQ(read.size(), 6u);
    TXMLTag* kept = read[5]->Child(0);
    EXPECT_EQ(kept->RawXml(), verbatim);
    EXPECT_EQ(read[5]->ToXml(), u"<message>"_qs + verbatim + u"</message>"_qs);
    TXMLTag copy;
    copy.CopyFrom(*kept);
    kept->SetAttribute("xml:lang", u"en"_qs);
    EXPECT_EQ(kept->ToXml(), verbatim);
    EXPECT_EQ(copy.ToXml(), verbatim);
    kept->SetRawXml(QString());
    EXPECT_EQ(kept->ToXml(), u"<html xmlns=\"http://jabber.org/protocol/xhtml-im\" xml:lang=\"en\"/>"_qs);
    read.clear();
}

// A read tree that nothing changed is freed with its arena's blocks alone;
// one whose tag came to hold heap of its own, however deep, however it got
// there, is freed whole (the sanitizer build checks the freeing).
TEST(StanzaReader, ReadTreesChangedDeepDownAreFreedWhole)
{
    const QByteArray input = "<message id='m'><a><b x='1'><c>t</c></b><d/></a><e/></message>";
    const QString rest = u"<d/></a><e/></message>"_qs;
    const QString longText = QString(300, u'v');
    struct TCase
    {
        const char* What;
        std::function<void(TXMLTag& root, std::unique_ptr<TXMLTag>& other, TXMLTag& hand)> Change;
        QString Xml;
    };
    const TCase cases[] = {
        {"attribute", [](TXMLTag& root, std::unique_ptr<TXMLTag>&, TXMLTag&) { root.Child(0)->Child(0)->Child(0)->SetAttribute("n", u"1"_qs); },
         u"<message id=\"m\"><a><b x=\"1\"><c n=\"1\">t</c></b>"_qs + rest},
        {"long text", [&](TXMLTag& root, std::unique_ptr<TXMLTag>&, TXMLTag&) { root.Child(0)->Child(0)->Child(0)->SetText(longText); },
         u"<message id=\"m\"><a><b x=\"1\"><c>"_qs + longText + u"</c></b>"_qs + rest},
        {"text grown", [](TXMLTag& root, std::unique_ptr<TXMLTag>&, TXMLTag&) { root.Child(0)->Child(0)->Child(0)->AppendTextUtf8("u"); },
         u"<message id=\"m\"><a><b x=\"1\"><c>tu</c></b>"_qs + rest},
        {"child made", [](TXMLTag& root, std::unique_ptr<TXMLTag>&, TXMLTag&) { root.Child(0)->Child(0)->Child(0)->AddChild("f"); },
         u"<message id=\"m\"><a><b x=\"1\"><c>t<f/></c></b>"_qs + rest},
        {"read tree appended", [](TXMLTag& root, std::unique_ptr<TXMLTag>& other, TXMLTag&) {
             root.Child(0)->Child(0)->Child(0)->AppendChild(std::move(other));
         },
         u"<message id=\"m\"><a><b x=\"1\"><c>t<p><q/></p></c></b>"_qs + rest},
        {"raw text", [](TXMLTag& root, std::unique_ptr<TXMLTag>&, TXMLTag&) { root.Child(0)->Child(0)->SetRawXml(u"<b/>"_qs); },
         u"<message id=\"m\"><a><b/>"_qs + rest},
        {"then cleared", [](TXMLTag& root, std::unique_ptr<TXMLTag>&, TXMLTag&) {
             root.Child(0)->Child(0)->Child(0)->SetAttribute("n", u"1"_qs);
             root.Child(0)->Child(0)->ClearChildren();
         },
         u"<message id=\"m\"><a><b x=\"1\"/>"_qs + rest},
        // The parent changed first: the tree is still the one that holds it.
        {"moved, then changed", [](TXMLTag& root, std::unique_ptr<TXMLTag>&, TXMLTag& hand) {
             root.Child(0)->Child(0)->SetParent(&hand);
             root.Child(0)->Child(0)->Child(0)->SetAttribute("n", u"1"_qs);
         },
         u"<message id=\"m\"><a><b x=\"1\"><c n=\"1\">t</c></b>"_qs + rest},
        {"copied from itself, then changed", [](TXMLTag& root, std::unique_ptr<TXMLTag>&, TXMLTag&) {
             TXMLTag* b = root.Child(0)->Child(0);
             b->CopyFrom(*b);
             b->Child(0)->SetAttribute("n", u"1"_qs);
         },
         u"<message id=\"m\"><a><b x=\"1\"><c n=\"1\">t</c></b>"_qs + rest},
    };
    for (const TCase& c : cases) {
        TStanzaReader reader;
        std::vector<std::unique_ptr<TXMLTag>> read;
        reader.OnTag = [&read](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { read.push_back(std::move(tag)); };
        reader.Feed(input + "<p><q/></p>");
        ASSERT_EQ(read.size(), 2u) << c.What;
        TXMLTag hand("hand");
        c.Change(*read[0], read[1], hand);
        EXPECT_EQ(read[0]->ToXml(), c.Xml) << c.What;
        read.clear();
    }
}

// Trees nested deeper than the builder keeps lists of children to move at
// once, in its first block and past it, come out whole; they are looked at
// once the reader, and the block they were built in, are gone.
TEST(StanzaReader, DeepStanzasReadAsTheParserReadsThem)
{
    for (const int depth : {40, 120}) {
        QByteArray input;
        for (const char* stanza : {"one", "two"}) {
            input += QByteArray("<message id='") + stanza + "'>";
            for (int i = 0; i < depth; ++i)
                input += "<l n='" + QByteArray::number(i) + stanza + "'><s>" + stanza + "</s>";
            for (int i = 0; i < depth; ++i)
                input += "<e/></l>";
            input += "</message>";
        }
        std::vector<std::unique_ptr<TXMLTag>> read;
        {
            TStanzaReader reader;
            reader.OnTag = [&read](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { read.push_back(std::move(tag)); };
            reader.Feed(input);
        }
        QStringList dumped;
        for (const std::unique_ptr<TXMLTag>& tag : read)
            dumped << Dumped(*tag);
        EXPECT_EQ(dumped, ThroughFramer(input, {})) << depth;
    }
}

// The language a tag named "query" may be given follows the switch as it
// stands when the tag is read, for tags that repeat earlier ones too.
TEST(StanzaReader, QueryGetsTheLanguageAsTheSwitchStands)
{
    TStanzaReader reader;
    QStringList read;
    reader.OnTag = [&read](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { read << tag->ToXml(); };
    const QByteArray iq = "<iq id='1'><query xmlns='jabber:iq:version' node='n'/><item jid='a' name='b'/></iq>";
    // The switch is process-wide: left off whatever happens.
    struct TSwitchOff
    {
        ~TSwitchOff()
        {
            SetXmlLangEnabled(false);
            SetXmlLangValue(QString());
        }
    } off;
    reader.Feed(iq);
    SetXmlLangEnabled(true);
    SetXmlLangValue(u"en"_qs);
    reader.Feed(iq);
    SetXmlLangEnabled(false);
    reader.Feed(iq);
    const QString plain = u"<iq id=\"1\"><query node=\"n\" xmlns=\"jabber:iq:version\"/><item jid=\"a\" name=\"b\"/></iq>"_qs;
    EXPECT_EQ(read, QStringList({plain,
                                 u"<iq id=\"1\"><query xml:lang=\"en\" node=\"n\" xmlns=\"jabber:iq:version\"/>"
                                 "<item jid=\"a\" name=\"b\"/></iq>"_qs,
                                 plain}));
}

// An element still open when the reader goes away, or when the text it
// belongs to ends, is freed with everything read of it.
TEST(StanzaReader, DropsTheTreeBeingBuilt)
{
    const QByteArray payload = QByteArray("QUJD").repeated(1000);
    {
        TStanzaReader reader;
        reader.Feed("<iq><a><b>x</b><c/><d>" + payload);
        ASSERT_NE(reader.Building(), nullptr);
    }
    const QByteArray input = "<stream:stream><iq><a><b>x</b><d>" + payload + "</d></stream:stream><stream:stream><m/>";
    const QList<qsizetype> cuts = {input.indexOf("</d>") + 1, input.indexOf("</stream")};
    EXPECT_EQ(ThroughReader(input, cuts), ThroughFramer(input, cuts));
}

// A stanza's first block is sized from the stanzas of its name read before
// it: one large message does not make the small ones after it hold room
// they do not use.
TEST(StanzaReader, OneLargeStanzaDoesNotSwellTheSmallOnesAfterIt)
{
    TStanzaReader reader;
    std::vector<std::unique_ptr<TXMLTag>> read;
    reader.OnTag = [&read](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { read.push_back(std::move(tag)); };
    const QByteArray small = "<message from='a@b/c' to='d@e' type='chat' id='m1'><body>hello there</body></message>";
    QByteArray large = "<message from='a@b/c' to='d@e' type='chat' id='m2'>";
    for (int i = 0; i < 40; ++i)
        large += "<x n='" + QByteArray::number(i) + "'>" + QByteArray(60, 'v') + "</x>";
    large += "</message>";
    reader.Feed(small + small);
    reader.Feed(large);
    reader.Feed(small + "<presence from='p@q'/>" + small);
    ASSERT_EQ(read.size(), 6u);
    const size_t usual = read[1]->TreeHeap();
    EXPECT_GT(read[2]->TreeHeap(), 8 * usual);
    // The allocator may hand over a free chunk up to one granule (16 bytes)
    // larger than asked for, depending on what the process freed before.
    for (size_t i : {3u, 5u})
        EXPECT_LE(read[i]->TreeHeap(), usual + 16) << "stanza " << i;
}

// A stanza up to the size of the builder's own block is built there and
// moved out when complete. Each way it can be, read three times (the
// block grows to the stanzas met) and kept while the others are read: its
// children and parents are right, and it is changed and freed like any
// other tree.
TEST(StanzaReader, TreesMovedOutOfTheBuildersBlockKeepTheirLinks)
{
    const auto nested = [](int lists) {
        QByteArray s = "<iq id='n'>";
        for (int i = 0; i < lists; ++i)
            s += "<g><h/></g>";
        return s + "</iq>";
    };
    const QByteArray deep = QByteArray("<d>").repeated(40) + "t" + QByteArray("</d>").repeated(40);
    const QByteArray deepLong = QByteArray("<d>").repeated(40) + QByteArray(300, 't') + QByteArray("</d>").repeated(40);
    const QByteArray stanzas[] = {
        // tags, texts and values in the block alone
        "<message from='a@b/c' id='m1'><body>hi caf\xc3\xa9</body><x xmlns='jabber:x:event'><composing/>"
        "<id>7</id></x><active/></message>",
        // as many lists of children as are noted, and one more
        nested(63), nested(64),
        // a text too long for the block: a tag with a body of its own
        "<message><body>" + QByteArray(300, 'w') + "</body><a><b/></a></message>",
        // a formatted body kept verbatim, alone and beside a long text
        "<message><html xmlns='http://jabber.org/protocol/xhtml-im'><body><p>x <b>y</b></p></body></html>"
        "<c><d/></c></message>",
        "<message><html xmlns='http://jabber.org/protocol/xhtml-im'><p>z</p></html><e>" + QByteArray(300, 'v')
            + "</e></message>",
        // ... and so long that its bytes go on in a block after the tag's
        "<message><html xmlns='http://jabber.org/protocol/xhtml-im'><p>" + QByteArray("<b>bold</b> ").repeated(800)
            + "</p></html></message>",
        // deeper than the room of the moving's own list, in the block
        // alone and with a body of its own at the bottom
        "<iq>" + deep + "</iq>", "<iq>" + deepLong + "</iq>",
        // larger than the block: its tree goes on in blocks after it
        "<iq id='l'>" + QByteArray("<item jid='someone@example.org' name='Someone'><group>Friends</group></item>").repeated(120)
            + "</iq>",
    };
    QByteArray input;
    for (int round = 0; round < 3; ++round) {
        for (const QByteArray& stanza : stanzas)
            input += stanza;
    }
    TStanzaReader reader;
    std::vector<std::unique_ptr<TXMLTag>> read;
    reader.OnTag = [&read](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { read.push_back(std::move(tag)); };
    for (qsizetype at = 0; at < input.size(); at += 4096)
        reader.Feed(QByteArrayView(input).sliced(at, std::min<qsizetype>(4096, input.size() - at)));
    QStringList dumped;
    for (const auto& tag : read)
        dumped << Dumped(*tag);
    ASSERT_EQ(dumped, ThroughFramer(input, {}));

    for (auto& tag : read) {
        // The last tag of the tree gets a body of its own, and a child.
        TXMLTag* last = tag.get();
        while (last->ChildCount() > 0)
            last = last->Child(last->ChildCount() - 1);
        const QString raw = last->RawXml();
        last->SetAttribute("n", u"1"_qs);
        last->AddChild("added")->SetText(u"a"_qs);
        EXPECT_EQ(last->GetAttribute("n"), u"1"_qs);
        EXPECT_EQ(last->ChildText("added"), u"a"_qs);
        EXPECT_EQ(last->RawXml(), raw);
        EXPECT_TRUE(Dumped(*tag).contains(u"<added|text=[a]|utf8=[61]|raw=[]>"_qs));
    }
    while (!read.empty())
        read.pop_back();
}

// The table of names is bounded: once it is full, a new name is kept by its
// own tag, and trees read and made by hand are as before.
TEST(StanzaReader, NewNamesAfterTheNameTableIsFullAreKeptByTheirTags)
{
    int made = 0;
    while (XmlNameId("filler-" + QByteArray::number(made)) != NoXmlNameId)
        ASSERT_LT(++made, 1 << 20);
    const QByteArray input = "<message to='a@b' late-attribute='v'><late-element late-child='w'>text</late-element>"
                             "<body>hi</body></message>";
    EXPECT_EQ(ThroughReader(input, {}), ThroughFramer(input, {}));
    QList<qsizetype> every;
    for (qsizetype cut = 1; cut < input.size(); ++cut)
        every << cut;
    EXPECT_EQ(ThroughReader(input, every), ThroughFramer(input, every));
    TXMLTag tag("hand-made-late");
    tag.SetAttribute("another-late", u"x"_qs);
    tag.AddTextChild("body", u"y"_qs);
    EXPECT_EQ(tag.Name(), QByteArray("hand-made-late"));
    EXPECT_EQ(tag.ToXml(), u"<hand-made-late another-late=\"x\"><body>y</body></hand-made-late>"_qs);
}

}  // namespace

// A character cut short (a lead byte without the bytes it asks for) or a
// byte that begins none, next to a reference, is read as the decoder reads
// it, whatever follows it: a "/" after it never makes it an end tag's "<".
// Before and after a reference (one of the named ones or a number), in a
// text read up to markup, in one read in place up to its end tag, and in a
// value; whole, cut at every byte and byte by byte.
TEST(StanzaReader, BrokenCharactersNextToReferencesAreOnlyText)
{
    const char* const broken[] = {"\xc3", "\xe1", "\xe1\x80", "\xf0\x9f\x98", "\xff"};
    const struct
    {
        const char* where;
        const char* input;   // "%" stands for the broken bytes
        int elements;        // handed out by the framer and the parser
    } cases[] = {
        {"text after a number, markup next", "<p>&#65;%/<p>&;e", 0},
        {"text after a number, markup next, closed", "<p>&#65;%/<p></p>", 0},
        {"stanza left open after a child", "<message a='1'><body>X</body>&#65;%/<message>&;e", 0},
        {"text after a named one, end tag next (in place)", "<p>&lt;%/p></p><q/>", 2},
        {"text after a number, end tag next (in place)", "<p>&#65;%/p>t</p><q/>", 2},
        {"text between two references", "<p>&amp;%/p>&#66;</p><q/>", 2},
        {"text before a reference", "<p>%/p>&#65;</p><q/>", 2},
        {"text after plain bytes and a reference", "<p>ab&#65;%/p>c<b/></p><q/>", 2},
        {"value after a reference", "<p a='&#65;%/p>'>t</p><q/>", 2},
        {"value before a reference", "<p a='%/&#65;'/><q/>", 2},
    };
    for (const auto& c : cases) {
        for (const char* b : broken) {
            const QByteArray input = QByteArray(c.input).replace("%", b);
            const QStringList whole = ThroughFramer(input, {});
            ASSERT_EQ(whole.size(), c.elements) << c.where << ": " << input.toHex().constData();
            ASSERT_EQ(ThroughReader(input, {}), whole) << c.where << ": " << input.toHex().constData();
            for (qsizetype cut = 0; cut <= input.size(); ++cut)
                ASSERT_EQ(ThroughReader(input, {cut}), ThroughFramer(input, {cut}))
                    << c.where << ": " << input.toHex().constData() << " cut " << cut;
            QList<qsizetype> every;
            for (qsizetype i = 1; i < input.size(); ++i)
                every << i;
            ASSERT_EQ(ThroughReader(input, every), ThroughFramer(input, every)) << c.where << ": " << input.toHex().constData();
            ASSERT_EQ(ThroughReader(input, {}, TStreamFramer::DefaultMaxPending, true),
                      ThroughFramer(input, {}, TStreamFramer::DefaultMaxPending, true))
                << c.where << ": " << input.toHex().constData();
        }
    }
}
