/*
 * Feeds XML streams to a stanza builder and checks which elements it hands to its callbacks, and
 * in what order. One group parses whole texts and repeats them cut in two at every byte, using
 * byte positions taken from a separate scan to decide what such a cut may change. A second group
 * drives a reader that joins reads across calls, so there no cut may change anything. The last
 * group turns complete documents and files into one tree. The stream builder keeps its header
 * between calls but drops an unfinished stanza at the end of a call, which is why the two groups
 * expect different results for a cut.
 */
#include "core/xmlstream.h"

#include "core/stanzareader.h"
#include "core/streamframer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Records what a stream reports: "start:" and the header, or the element,
// with where it stood in the text (UTF-16 offsets of the last text fed).
class Recorder
{
public:
    // The handlers capture this, so a Recorder has to stay at the address where it was built. Each
    // handler adds one entry to events and one to places, which keeps the two lists parallel.
    Recorder()
    {
        stream.OnTag = [this](TXMLStream* s, std::unique_ptr<TXMLTag>& tag) {
            events << tag->ToXml();
            const TXmlParser& p = s->Parser();
            // At the callback the parser stands on the tag that completed the element. For <a/>
            // that tag is the whole element, so its start is used; for <a>x</a> it is </a>, and
            // the start has to come from the position kept in the tree.
            const qsizetype begin = p.CurPartType() == TPartType::EmptyTag ? p.CurStart() - p.DocBuffer()
                                                                            : tag->SourcePosition();
            // CurFinal points at the closing >, so one is added to get an exclusive end: <a/> at
            // the start of the text gives 0 and 4.
            places.push_back({begin, p.CurFinal() + 1 - p.DocBuffer()});
        };
        // The header is reported as soon as its start tag has been read, since its end tag closes
        // the whole stream. Its place therefore covers just that tag.
        stream.OnStreamStart = [this](TXMLStream* s) {
            events << QStringLiteral("start:") + s->Root()->ToXml();
            const TXmlParser& p = s->Parser();
            places.push_back({p.CurStart() - p.DocBuffer(), p.CurFinal() + 1 - p.DocBuffer()});
        };
    }
    // Decodes each call by itself, so a multi-byte character cut between two calls becomes
    // replacement characters on both sides.
    void Feed(const QByteArray& utf8) { stream.Parse(QString::fromUtf8(utf8)); }

    TXMLStream stream;
    QStringList events;
    std::vector<std::pair<qsizetype, qsizetype>> places;
};

QStringList Events(const QByteArray& utf8)
{
    Recorder r;
    r.Feed(utf8);
    return r.events;
}

// True when every item of wanted appears in have, in the same order.
bool IsSubsequence(const QStringList& wanted, const QStringList& have)
{
    // The position moves forward only, so one match per item is used and order counts: {b, c} is
    // found in {a, b, x, c}, but {c, b} is not. Items of have that are not wanted are passed over.
    qsizetype at = 0;
    for (const QString& w : wanted) {
        while (at < have.size() && have[at] != w)
            ++at;
        if (at == have.size())
            return false;
        ++at;
    }
    return true;
}

// Byte offsets where each top-level construct (element, header, comment,
// declaration, DOCTYPE) begins and ends, so that a cut can tell whether it
// falls between them.
struct Span
{
    // Begin is the offset of the first byte and End the offset just after the last one.
    qsizetype Begin, End;
};

std::vector<Span> TopLevelSpans(const QByteArray& utf8)
{
    std::vector<Span> spans;
    TXMLStream stream;
    const QString text = QString::fromUtf8(utf8);
    qsizetype openAt = -1;
    int depth = 0;
    // Scans with the stream's own parser, so its settings, such as how it treats a DTD, are the
    // same as when the stream parses.
    TXmlParser& p = stream.Parser();
    p.SetBuffer(text);
    while (p.Scan()) {
        const qsizetype b = QStringView(text).left(p.CurStart() - p.DocBuffer()).toUtf8().size();
        const qsizetype e = QStringView(text).left(p.CurFinal() + 1 - p.DocBuffer()).toUtf8().size();
        switch (p.CurPartType()) {
        case TPartType::StartTag:
            // A header at the top level gets a span of its own and does not raise the depth;
            // otherwise the whole stream would count as one open element. Inside a stanza the same
            // name is an ordinary element and is counted like any other.
            if (depth == 0 && p.CurNameView() == u"stream:stream") {
                spans.push_back({b, e});
                break;
            }
            if (depth++ == 0)
                openAt = b;
            break;
        case TPartType::EmptyTag:
            if (depth == 0)
                spans.push_back({b, e});
            break;
        case TPartType::EndTag:
            // The test for depth above 0 ignores an end tag with nothing open. Such a tag gets no
            // span, so a cut through </stream:stream> counts as lying between elements and must
            // not change the events.
            if (depth > 0 && --depth == 0)
                spans.push_back({openAt, e});
            break;
        case TPartType::Content:
            break;
        default:
            // A declaration, comment or DOCTYPE cut in two turns into tags.
            if (depth == 0)
                spans.push_back({b, e});
            break;
        }
    }
    // An element still open at the end takes in all the rest, so no cut after its start counts as
    // between elements.
    if (depth > 0)
        spans.push_back({openAt, utf8.size()});
    return spans;
}

// Feeds text split into two calls at every byte position, decoding each
// side on its own as the reader does. Nothing may crash; the first call
// reports the elements that end before the cut (plus at most one cut just
// before its closing ">"); a cut between elements changes nothing. What
// follows a cut through an element is not defined: its pieces may open
// elements that swallow the rest.
void CheckEverySplit(const QByteArray& utf8)
{
    Recorder all;
    all.Feed(utf8);
    const QStringList whole = all.events;
    const QString text = QString::fromUtf8(utf8);
    // The same conversion from UTF-16 units to bytes as for the spans, so ends, spans and cuts are
    // all on one scale.
    auto bytesBefore = [&text](qsizetype units) { return QStringView(text).left(units).toUtf8().size(); };
    // Where each reported element ends, in bytes.
    std::vector<qsizetype> ends;
    for (const auto& place : all.places)
        ends.push_back(bytesBefore(place.second));
    const std::vector<Span> spans = TopLevelSpans(utf8);
    // Runs from 0 up to and including the size, so an empty first call and an empty second call
    // are tried too.
    for (qsizetype cut = 0; cut <= utf8.size(); ++cut) {
        Recorder r;
        r.Feed(utf8.left(cut));
        const QStringList first = r.events;
        r.Feed(utf8.mid(cut));
        QStringList before;
        // ends and whole come from the same recording, so index i means the same element in both.
        // An element that ends exactly at the cut counts as complete.
        for (size_t i = 0; i < ends.size(); ++i) {
            if (ends[i] <= cut)
                before << whole[qsizetype(i)];
        }
        // Both comparisons are strict, so a cut on an edge is between: for <a/><b/> the spans are
        // 0 to 4 and 4 to 8, and 4 is a clean cut while 2 is not.
        bool between = true;
        for (const Span& span : spans)
            between &= !(span.Begin < cut && cut < span.End);
        EXPECT_TRUE(IsSubsequence(before, first)) << "cut at " << cut;
        // An unterminated tag is taken as ending with the text. With <a/> cut at 3, the first call
        // may already report <a/> although its end, 4, lies after the cut.
        EXPECT_LE(first.size(), before.size() + 1) << "cut at " << cut;
        if (between) {
            EXPECT_EQ(r.events, whole) << "cut at " << cut;
        }
    }
}

struct StreamCase
{
    const char* What;
    // Converted to a byte array without a length, so an input ends at its first zero byte.
    // Expected holds the elements as the writer puts them: attributes sorted by name, in double
    // quotes.
    const char* Input;
    QStringList Expected;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.What;
}

class StreamTable : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(StreamTable, ReportsTheseElements)
{
    const StreamCase& c = GetParam();
    EXPECT_EQ(Events(c.Input), c.Expected);
}

// Uses each input a second time and ignores Expected: the reference is what the stream reports for
// the uncut text.
TEST_P(StreamTable, SplitAtEveryByte)
{
    CheckEverySplit(GetParam().Input);
}

// Left open on purpose, so that whatever a test appends arrives as top-level stanzas of a running
// stream.
const char* const Header = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                           "xmlns:stream='http://etherx.jabber.org/streams' id='abc' from='h'>";

// In <a>x<b/>y</a> the text on both sides is collected in the parent and written before the child,
// giving xy<b/>. In <a><b></c></d> the tag </c> closes b and </d> closes a, as an end tag closes
// whatever is open. The external entity x is not loaded: in the value &x; stays and is written as
// &amp;x;, while in content just the name x is left.
const StreamCase streamCases[] = {
    {"header and two stanzas, in order",
     "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
     "xmlns:stream='http://etherx.jabber.org/streams' id='abc' from='h'>"
     "<iq type='result' id='j1'/><message to='u@h'><body>hi</body></message>",
     {"start:<stream:stream from=\"h\" id=\"abc\" xmlns=\"jabber:client\" "
      "xmlns:stream=\"http://etherx.jabber.org/streams\"/>",
      "<iq id=\"j1\" type=\"result\"/>", "<message to=\"u@h\"><body>hi</body></message>"}},
    {"closing the stream with nothing open does nothing", "</stream:stream>", {}},
    {"keep-alive spaces between stanzas", " <presence/> \n <presence type='unavailable'/> ",
     {"<presence/>", "<presence type=\"unavailable\"/>"}},
    {"attributes in name order, empty ones dropped", "<message type='chat' to='a' id='' from='b'/>",
     {"<message from=\"b\" to=\"a\" type=\"chat\"/>"}},
    {"text around a child is joined before it", "<a>x<b/>y</a>", {"<a>xy<b/></a>"}},
    {"CDATA is lost", "<a><![CDATA[x]]></a>", {"<a/>"}},
    {"end tags are not matched by name", "<a><b></c></d><e/>", {"<a><b/></a>", "<e/>"}},
    {"a stanza left open is dropped", "<iq/><message><body>x</body>", {"<iq/>"}},
    {"xhtml-basic html is kept as received",
     "<message><html xmlns='http://www.w3.org/TR/xhtml-basic'><body>a &amp; <b>b</b></body></html>"
     "</message>",
     {"<message><html xmlns='http://www.w3.org/TR/xhtml-basic'><body>a &amp; <b>b</b></body></html>"
      "</message>"}},
    {"xhtml-im html is kept as received",
     "<message><body>p</body><html xmlns=\"http://jabber.org/protocol/xhtml-im\"><body "
     "xmlns=\"http://www.w3.org/1999/xhtml\"><p style='color:red'>x &lt; <em>y</em></p></body></html>"
     "</message>",
     {"<message><body>p</body><html xmlns=\"http://jabber.org/protocol/xhtml-im\"><body "
      "xmlns=\"http://www.w3.org/1999/xhtml\"><p style='color:red'>x &lt; <em>y</em></p></body></html>"
      "</message>"}},
    {"html in another namespace is parsed into children",
     "<message><html xmlns='urn:other'><b>x&amp;y</b></html></message>",
     {"<message><html xmlns=\"urn:other\"><b>x&amp;y</b></html></message>"}},
    {"astral character references become surrogate pairs",
     "<message id='&#x1F600;'><body>&#128512;&#x10FFFF;</body></message>",
     {QString::fromUtf8("<message id=\"\xF0\x9F\x98\x80\"><body>\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF</body></message>")}},
    {"a DOCTYPE on the stream declares nothing",
     "<!DOCTYPE message [<!ENTITY e 'EVIL'><!ATTLIST message type CDATA 'x'>]><message>&e;</message>",
     {"<message>e</message>"}},
    {"an external entity on the stream is not loaded",
     "<!DOCTYPE m [<!ENTITY x SYSTEM '/etc/hostname'>]><m a='&x;'>&x;</m>", {"<m a=\"&amp;x;\">x</m>"}},
    {"a stream header inside a stanza is an ordinary element",
     "<message><stream:stream id='evil'></stream:stream></message>",
     {"<message><stream:stream id=\"evil\"/></message>"}},
    {"a later header replaces the first",
     "<stream:stream id='1'><iq/><stream:stream id='2'>",
     {"start:<stream:stream id=\"1\"/>", "<iq/>", "start:<stream:stream id=\"2\"/>"}},
    {"multi-byte text", "<message><body>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</body></message>",
     {QString::fromUtf8("<message><body>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</body></message>")}},
};

// Replaces what a test name can't hold, so descriptions must still differ after that: "CDATA is
// lost" becomes CDATA_is_lost.
std::string CaseName(const char* what)
{
    std::string name;
    for (const char* p = what; *p; ++p)
        name += std::isalnum(uchar(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(XmlStream, StreamTable, ::testing::ValuesIn(streamCases),
                         [](const auto& info) { return CaseName(info.param.What); });

// An html element in the XHTML-IM namespace is kept as text: &#65; is not decoded, single quotes
// stay, and its body and br do not appear as children.
TEST(XmlStream, RawHtmlIsALeafWithTheReceivedText)
{
    const QByteArray html = "<html xmlns='http://jabber.org/protocol/xhtml-im'><body "
                            "xmlns='http://www.w3.org/1999/xhtml'>a&#65;&amp;<br/></body></html>";
    std::unique_ptr<TXMLTag> kept;
    TXMLStream stream;
    // Moving the pointer out keeps the tree alive after Parse returns, so it can be examined
    // outside the handler. The nodes stay at their addresses, which is why the child's parent
    // still equals kept.get().
    stream.OnTag = [&](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { kept = std::move(tag); };
    stream.Parse(QString::fromUtf8("<message>" + html + "</message>"));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->ChildCount(), 1);
    const TXMLTag* h = kept->Child(0);
    EXPECT_EQ(h->RawXml(), QString::fromUtf8(html));
    EXPECT_EQ(h->ChildCount(), 0);
    EXPECT_EQ(h->Parent(), kept.get());
    CheckEverySplit("<message>" + html + "</message><presence/>");
}

// The first call ends in the middle of a body. The open message is dropped with that call, so the
// presence is reported as a stanza of its own and not as a child of the message.
TEST(XmlStream, SplitStanzaLeavesNoTraceForTheNextCall)
{
    Recorder r;
    r.Feed(QByteArray(Header) + "<message to='a'><body>first ha");
    r.Feed("<presence/>");
    ASSERT_EQ(r.events.size(), 2);
    EXPECT_TRUE(r.events[0].startsWith(QStringLiteral("start:")));
    EXPECT_EQ(r.events[1], QStringLiteral("<presence/>"));
    EXPECT_EQ(r.stream.Root()->GetAttribute("id"), QStringLiteral("abc"));   // the header persists
}

// The handler gets a reference to the owning pointer. Moving from it takes the tree over; leaving
// it alone, as for drop, gives the tree up when the callback is done. Both kinds are mixed here to
// show that taking one tree does not disturb the next.
TEST(XmlStream, HandlerThatKeepsTheTagOwnsIt)
{
    std::vector<std::unique_ptr<TXMLTag>> kept;
    int seen = 0;
    TXMLStream stream;
    stream.OnTag = [&](TXMLStream*, std::unique_ptr<TXMLTag>& tag) {
        ++seen;
        if (tag->Name() == "keep")
            kept.push_back(std::move(tag));
    };
    {
        QString text = QStringLiteral("<keep a='1'><c>x</c></keep><drop/><keep/>");
        stream.Parse(text);
        text.fill(u'#');   // the trees do not point into the text
    }
    EXPECT_EQ(seen, 3);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->ToXml(), QStringLiteral("<keep a=\"1\"><c>x</c></keep>"));
    // The child still points at its parent after the root has changed owner, since just the
    // pointer was moved and not the node.
    EXPECT_EQ(kept[0]->Child(0)->Parent(), kept[0].get());
    EXPECT_EQ(kept[1]->ToXml(), QStringLiteral("<keep/>"));
}

// The handler calls Parse for each element it gets. If the inner call were carried out, <nested/>
// would reach the same handler and recurse without end; instead it does nothing, and the outer
// call goes on to <c/>.
TEST(XmlStream, ParseFromAHandlerIsIgnored)
{
    Recorder r;
    r.stream.OnTag = [&r](TXMLStream* s, std::unique_ptr<TXMLTag>& tag) {
        r.events << tag->ToXml();
        s->Parse(QStringLiteral("<nested/>"));
    };
    r.Feed("<a><b/></a><c/>");
    EXPECT_EQ(r.events, QStringList({"<a><b/></a>", "<c/>"}));
}

// A stanza of exactly MaxDepth levels is delivered, and one level more drops it. The stanza after
// a dropped one must still arrive, so the end tags of the skipped levels have to be counted down
// correctly, even for 100000 of them.
TEST(XmlStream, NestingIsBounded)
{
    auto nested = [](int depth) {
        QByteArray s;
        for (int i = 0; i < depth; ++i)
            s += "<a>";
        s += "x";
        for (int i = 0; i < depth; ++i)
            s += "</a>";
        return s;
    };
    Recorder ok;
    ok.Feed(nested(TXMLStream::MaxDepth) + "<iq/>");
    ASSERT_EQ(ok.events.size(), 2);
    Recorder deep;
    deep.Feed(nested(TXMLStream::MaxDepth + 1) + "<iq/>" + nested(100000) + "<presence/>");
    EXPECT_EQ(deep.events, QStringList({"<iq/>", "<presence/>"}));
    CheckEverySplit(nested(TXMLStream::MaxDepth + 1) + "<iq/>");
}

// The long name stands once as a top-level element, once as a child and once as an attribute name.
// In each place the whole stanza goes, not just the part with the name, and <c/> shows that the
// stream carries on.
TEST(XmlStream, LongNamesAreRefused)
{
    const QByteArray longName(TXMLStream::MaxNameLength + 1, 'n');
    const QByteArray fits(TXMLStream::MaxNameLength, 'n');
    const QByteArray text = "<" + longName + "/><a><" + longName + "/></a><b " + longName + "='1'/><c/>";
    EXPECT_EQ(Events(text), QStringList({"<c/>"}));
    CheckEverySplit(text);
    // A name of exactly MaxNameLength characters is accepted, so the limit is inclusive.
    EXPECT_EQ(Events("<a " + fits + "='1'/>").size(), 1);
}

TEST(XmlStream, NamesTheWriterCannotPutBackAreRefused)
{
    // Each bad element sits between two good ones; only the bad one goes,
    // and what is delivered writes back to the same text.
    const char* const bad[] = {
        "< />", "<a<b/>", "<a&b/>", "<a\"b/>", "<a'b/>", "<a=b/>", "<1a/>",
        "<m><a<b/></m>", "<m x<y='1'/>", "<m x&y='1'/>", "<m x\"='1'/>",
        // Something that is not an attribute: the element goes, and does
        // not swallow what follows it.
        "<m $id='1'/>", "<m a='1' $b='2'/>", "<m $id='1'></m>", "<m a='1' 9='2'><n/></m>",
    };
    for (const char* b : bad) {
        const QByteArray text = QByteArray("<p/>") + b + "<q/>";
        EXPECT_EQ(Events(text), QStringList({"<p/>", "<q/>"})) << b;
        CheckEverySplit(text);
    }
    // The reported text is parsed again and has to give the same event, which shows that these
    // names survive writing and reading.
    for (const QByteArray& ok : {QByteArray("<a:b x-y='1'/>"), QByteArray("<_a.b/>"), QByteArray("<\xc3\xa9t\xc3\xa9/>")}) {
        const QStringList events = Events(ok);
        ASSERT_EQ(events.size(), 1) << ok.constData();
        EXPECT_EQ(Events(events[0].toUtf8()), events) << ok.constData();
    }
}

TEST(XmlStream, InsideOfRawHtmlIsStillBounded)
{
    // The inside of a formatted body is not built, but a name the writer
    // cannot put back or nesting past the bound drops the stanza as before.
    const QByteArray open = "<message><html xmlns='http://jabber.org/protocol/xhtml-im'><body>";
    const QByteArray close = "</body></html></message>";
    QByteArray deep;
    // MaxDepth levels of <i> would just fit by themselves, but they stand inside message, html and
    // body. The depth is counted from the stanza's root, so the total is MaxDepth + 3 and the
    // stanza is dropped.
    for (int i = 0; i < TXMLStream::MaxDepth; ++i)
        deep += "<i>";
    for (int i = 0; i < TXMLStream::MaxDepth; ++i)
        deep += "</i>";
    const char* const inside[] = {"<a<b/>", "<p x&y='1'>t</p>", "<em><a=b/></em>", "<1a/>"};
    for (const char* bad : inside) {
        const QByteArray text = "<p/>" + open + bad + close + "<q/>";
        EXPECT_EQ(Events(text), QStringList({"<p/>", "<q/>"})) << bad;
    }
    EXPECT_EQ(Events("<p/>" + open + deep + close + "<q/>"), QStringList({"<p/>", "<q/>"}));
    // Text beside the children stays the element's own.
    const QByteArray fine = open + "<em>a</em>b" + close;
    const QStringList events = Events(fine);
    ASSERT_EQ(events.size(), 1);
    // mid(9) cuts off "<message>", which is 9 characters long, leaving the html exactly as
    // received. The message around it is put back by the writer.
    EXPECT_EQ(events[0], QStringLiteral("<message>") + QString::fromUtf8(open.mid(9) + "<em>a</em>b</body></html>")
                             + QStringLiteral("</message>"));
}

// The session's reader: the stanza reader fed read by read.
QStringList ReadInChunks(const QByteArray& bytes, const QList<qsizetype>& cuts, TStanzaReader* reader = nullptr)
{
    // A caller that wants to examine the reader afterwards passes its own; otherwise a local one
    // serves for the call. The handlers refer to the local list, so a passed reader needs new
    // handlers before it is fed again.
    TStanzaReader own;
    TStanzaReader& r = reader ? *reader : own;
    QStringList events;
    r.OnTag = [&events](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { events << tag->ToXml(); };
    r.OnStreamStart = [&events](TStanzaReader* s) { events << QStringLiteral("start:") + s->Root()->ToXml(); };
    qsizetype from = 0;
    // Adding the total size as a last cut makes the final piece an ordinary step: with cuts {4}
    // and 10 bytes the pieces are 0 to 4 and 4 to 10, and with no cuts there is one piece. Cuts
    // must be in ascending order and within the size, as sliced does not accept a negative length.
    for (qsizetype to : cuts + QList<qsizetype>{bytes.size()}) {
        r.Feed(QByteArrayView(bytes).sliced(from, to - from));
        from = to;
    }
    return events;
}

TEST(XmlStreamReader, EveryCutGivesTheWholeStreamsElements)
{
    // Multi-byte characters in names, values and text, so that some cuts
    // fall inside a character.
    const QByteArray stream = QByteArray(Header)
                              + "<message from='caf\xc3\xa9@b' id='\xe4\xb8\xad'><body>\xf0\x9f\x98\x80 &amp; "
                                "\xc3\xa9t\xc3\xa9</body><html xmlns='http://jabber.org/protocol/xhtml-im'><p>"
                                "<b>\xe4\xb8\xad</b></p></html></message>"
                                "<presence><\xc3\xa9t\xc3\xa9 a='&lt;'/></presence>\n<iq type='get' id='1'/>";
    // The uncut result is the reference for all cuts, so it is checked first: the header and three
    // stanzas, with the text decoded correctly. Otherwise a mistake made in every run alike would
    // go unnoticed.
    const QStringList whole = ReadInChunks(stream, {});
    ASSERT_EQ(whole.size(), 4);
    EXPECT_TRUE(whole[1].contains(QString::fromUtf8("\xf0\x9f\x98\x80 &amp; \xc3\xa9t\xc3\xa9")));
    for (qsizetype cut = 0; cut <= stream.size(); ++cut)
        EXPECT_EQ(ReadInChunks(stream, {cut}), whole) << "cut at " << cut;
    // Byte by byte.
    QList<qsizetype> every;
    // Starts at 1 and stops before the size, since a cut at either end would add just an empty
    // piece.
    for (qsizetype i = 1; i < stream.size(); ++i)
        every << i;
    EXPECT_EQ(ReadInChunks(stream, every), whole);
}

// The first stanza carries 3 MiB of text and arrives in reads of 4096 bytes, so it takes hundreds
// of calls before it can be reported. The small stanzas after it show what the reader still holds
// once it is gone.
TEST(XmlStreamReader, HugeStanzaThenSmallOnes)
{
    const QByteArray photo(3 * 1024 * 1024, 'A');
    QByteArray bytes = "<iq id='v'><vCard><PHOTO><BINVAL>" + photo + "</BINVAL></PHOTO></vCard></iq>";
    for (int i = 0; i < 50; ++i)
        bytes += "<presence id='" + QByteArray::number(i) + "'/>";
    QList<qsizetype> cuts;
    for (qsizetype at = 4096; at < bytes.size(); at += 4096)
        cuts << at;
    TStanzaReader reader;
    const QStringList events = ReadInChunks(bytes, cuts, &reader);
    ASSERT_EQ(events.size(), 51);
    // The 63 characters are the tags around the photo: 33 for the four start tags, with id="v"
    // included, and 30 for the four end tags.
    EXPECT_EQ(events[0].size(), photo.size() + 63);
    EXPECT_EQ(events[50], QStringLiteral("<presence id=\"49\"/>"));
    // Nothing of the large stanza is held once it has gone.
    EXPECT_EQ(reader.HeldBytes(), 0);
    // The limit of 1 MiB is well below the size of the large stanza, so a reader that kept its
    // buffer for reuse would fail here.
    EXPECT_LT(reader.OwnHeap(), 1024 * 1024);
}

// The length 18 keeps the zero byte, at offset 8, in the data. The cut at 9 comes right after it,
// so the remaining bytes arrive in later calls; <c/> is complete in them and still isn't reported,
// as the reader stays stopped.
TEST(XmlStreamReader, NulByteStillEndsTheStream)
{
    TStanzaReader reader;
    const QByteArray bytes("<a/><b>x\0y</b><c/>", 18);
    const QStringList events = ReadInChunks(bytes, {2, 9, 12}, &reader);
    EXPECT_EQ(events, QStringList({"<a/>"}));
    EXPECT_TRUE(reader.NulByte());
    EXPECT_EQ(reader.ErrorText(), NulByteText());
}

// Decodes the same bytes in two ways, once through a string and once directly, and compares the
// elements. The list must not be empty, since two empty lists would also be equal.
TEST(XmlStreamReader, DecodesAsFromUtf8)
{
    // Byte-order mark, broken and cut sequences.
    const QByteArray texts[] = {"\xef\xbb\xbf<a x='1'/>", "<a x='\xff\xfe'>\xc3</a>", "<a>\xe4\xb8</a><b>\xed\xa0\x80</b>"};
    for (const QByteArray& t : texts) {
        QStringList viaString;
        QStringList viaBytes;
        TXMLStream a;
        TXMLStream b;
        a.OnTag = [&viaString](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { viaString << tag->ToXml(); };
        b.OnTag = [&viaBytes](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { viaBytes << tag->ToXml(); };
        a.Parse(QString::fromUtf8(t));
        b.ParseUtf8(t);
        EXPECT_FALSE(viaBytes.isEmpty()) << t.constData();
        EXPECT_EQ(viaBytes, viaString) << t.constData();
    }
}

// The stream does not process the DOCTYPE, so l9 is an unknown name and just "l9" is left. The
// split run adds cuts inside the declarations, whose pieces may be read as tags.
TEST(XmlStream, BillionLaughsOnTheStreamExpandsNothing)
{
    QByteArray dtd = "<!DOCTYPE m [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 9; ++i) {
        dtd += "<!ENTITY l" + QByteArray::number(i) + " '";
        for (int k = 0; k < 10; ++k)
            dtd += "&l" + QByteArray::number(i - 1) + ";";
        dtd += "'>";
    }
    EXPECT_EQ(Events(dtd + "]><m>&l9;</m>"), QStringList({"<m>l9</m>"}));
    CheckEverySplit(dtd + "]><m>&l9;</m>");
}

// Each complete top-level element replaces the one before, so <a/><b> ... </b> gives b. A stream
// header does not count as a parent, so <m/> is returned from inside it, while <a><b/> gives
// nothing because a never ends. Unlike on a stream, a document's own entities are expanded.
TEST(ParseXmlString, ReturnsTheLastCompleteElement)
{
    const struct
    {
        QByteArray Input;
        const char* Expected;   // null: no element
    } cases[] = {
        {"<a/><b x='1'>t</b>", "<b x=\"1\">t</b>"},
        {"<?xml version='1.0' encoding='utf-8'?>\n<roster><item jid='a@b'/></roster>\n",
         "<roster><item jid=\"a@b\"/></roster>"},
        {"<stream:stream><m/>", "<m/>"},
        {"<a><b/>", nullptr},
        {"", nullptr},
        {"just text", nullptr},
        {"<!DOCTYPE r [<!ENTITY e 'own'>]><r>&e;</r>", "<r>own</r>"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TXMLTag> tag = ParseXmlString(c.Input);
        if (!c.Expected) {
            EXPECT_FALSE(tag) << c.Input.constData();
            continue;
        }
        ASSERT_TRUE(tag) << c.Input.constData();
        EXPECT_EQ(tag->ToXml(), QString::fromUtf8(c.Expected));
        EXPECT_EQ(tag->Parent(), nullptr);
    }
}

// The entity s refers to itself: its text gives a, and the inner reference leaves just its name,
// so &s; becomes "as". The nested levels after it start expanding and are stopped near the
// parser's limit, and a tree is still returned.
TEST(ParseXmlString, OwnDocumentsHaveBoundedExpansion)
{
    QByteArray dtd = "<!DOCTYPE r [<!ENTITY l0 'lol'><!ENTITY s 'a&s;'>";
    for (int i = 1; i <= 9; ++i) {
        dtd += "<!ENTITY l" + QByteArray::number(i) + " '";
        for (int k = 0; k < 10; ++k)
            dtd += "&l" + QByteArray::number(i - 1) + ";";
        dtd += "'>";
    }
    std::unique_ptr<TXMLTag> tag = ParseXmlString(dtd + "]><r>&s;&l9;</r>");
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->GetText().startsWith(QStringLiteral("as")));
    EXPECT_LE(tag->GetText().size(), TXmlParser().MaxExpansion + 10);
}

TEST(LoadXmlFile, ReadsUtf8Files)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("r.xml"));
    {
        // The block ends the life of f, which closes the file and writes its bytes out before it
        // is loaded.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<roster><item name='\xC3\xA9'/></roster>");
    }
    std::unique_ptr<TXMLTag> tag = LoadXmlFile(path);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->Child(0)->GetAttribute("name"), QString(QChar(0xE9)));
    EXPECT_FALSE(LoadXmlFile(dir.filePath(QStringLiteral("missing.xml"))));
    EXPECT_FALSE(LoadXmlFile(dir.path()));
    const QString empty = dir.filePath(QStringLiteral("empty.xml"));
    {
        // Opening for writing creates the file, and with nothing written it stays at zero bytes.
        // It can be opened but holds no element, so the result is null, as for a missing file or a
        // directory.
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(LoadXmlFile(empty));
}

} // namespace
