// Received bytes cut at stanza boundaries: nothing handed on too early,
// nothing held back once a stanza is whole, whatever the reads look like.
#include "core/streamframer.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

// Feeds the chunks in order and returns what each one released.
QList<QByteArray> Feed(TStreamFramer& framer, const QList<QByteArray>& chunks)
{
    QList<QByteArray> out;
    for (const QByteArray& chunk : chunks)
        out << framer.Append(chunk);
    return out;
}

const QByteArray Header =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='a1' from='localhost'>";

TEST(StreamFramer, ReleasesOnlyAtBoundaries)
{
    const struct
    {
        const char* name;
        QList<QByteArray> chunks;
        QList<QByteArray> released;
    } cases[] = {
        {"header with first element", {Header + "<iq type='result' id='x'/>"}, {Header + "<iq type='result' id='x'/>"}},
        {"message split inside body",
         {"<message><body>hel", "lo</body></message>"},
         {"", "<message><body>hello</body></message>"}},
        {"closing tag of a nested message",
         {"<message><forwarded><message><body>x</body></message>", "</forwarded></message>"},
         {"", "<message><forwarded><message><body>x</body></message></forwarded></message>"}},
        {"self-closing child of an open message", {"<message><x/>", "</message>"}, {"", "<message><x/></message>"}},
        {"self-closing presence", {"<presence/>"}, {"<presence/>"}},
        {"quoted text that looks like a tag",
         {"<iq id='<iq' note=\"a>b/>\"/>"},
         {"<iq id='<iq' note=\"a>b/>\"/>"}},
        {"keep-alive blank after a stanza", {"<iq/> ", " "}, {"<iq/> ", " "}},
        {"comment and CDATA holding end tags",
         {"<message><!-- </message> --><body><![CDATA[</message>]]>", "</body></message>"},
         {"", "<message><!-- </message> --><body><![CDATA[</message>]]></body></message>"}},
        {"end of the stream", {"<presence/></stream:stream>"}, {"<presence/></stream:stream>"}},
        {"stream error", {"<stream:error><conflict/>", "</stream:error>"}, {"", "<stream:error><conflict/></stream:error>"}},
        {"complete stanza followed by a partial one",
         {"<iq/><message><body>a", "</body></message>"},
         {"<iq/>", "<message><body>a</body></message>"}},
        {"any element, not only stanzas", {"<success xmlns='x'/>", "<r><a/></r>"}, {"<success xmlns='x'/>", "<r><a/></r>"}},
        // A DOCTYPE ends where the stream parser ends it: its subset at the
        // first "]" outside quotes and comments, bracket or not.
        {"DOCTYPE whose subset has a comment holding \"]>\"",
         {"<!DOCTYPE x [<!-- ]><x/>", " --> ']>' ]><iq/>"},
         {"", "<!DOCTYPE x [<!-- ]><x/> --> ']>' ]><iq/>"}},
        {"DOCTYPE whose subset has a comment holding \"->\"",
         {"<!DOCTYPE x [<!-- a->]>", "<x/> --> ]><iq/>"},
         {"", "<!DOCTYPE x [<!-- a->]><x/> --> ]><iq/>"}},
        {"DOCTYPE whose single-quoted literal holds \">\"",
         {"<!DOCTYPE x SYSTEM 'a>", "b'><iq/>"},
         {"", "<!DOCTYPE x SYSTEM 'a>b'><iq/>"}},
        {"DOCTYPE whose subset has a \"[\"", {"<!DOCTYPE x [ [ ]><iq/>"}, {"<!DOCTYPE x [ [ ]><iq/>"}},
        {"DOCTYPE with a comment outside its subset", {"<!DOCTYPE x <!-- ><iq/>"}, {"<!DOCTYPE x <!-- ><iq/>"}},
        {"DOCTYPE whose subset has what is not a comment",
         {"<!DOCTYPE x [<!- ]><iq/><!DOCTYPE y [<!-->]><x/>", "-->]><iq/>"},
         {"<!DOCTYPE x [<!- ]><iq/>", "<!DOCTYPE y [<!-->]><x/>-->]><iq/>"}},
        {"another declaration keeps its brackets", {"<!ENTITY x [ [ ]>", "]><iq/>"}, {"", "<!ENTITY x [ [ ]>]><iq/>"}},
    };
    for (const auto& c : cases) {
        TStreamFramer framer;
        EXPECT_EQ(Feed(framer, c.chunks), c.released) << c.name;
        EXPECT_TRUE(framer.Pending().isEmpty()) << c.name;
    }
}

// One read each: handed on whole, or held until more arrives.
TEST(StreamFramer, WholeOrHeld)
{
    const struct
    {
        const char* text;
        bool whole;
    } cases[] = {
        {"<iq type='result' id='a'><query/></iq>", true},
        {"<message from='a@b'><body>hi</body></message>", true},
        {"<presence from='a@b'><show>away</show></presence>", true},
        // A message cut inside its body, or before its end tag.
        {"<message from='a@b'><body>hel", false},
        {"<message from='a@b'><body>hello</body>", false},
        // The stream header, alone or with what followed it in the same read.
        {"<?xml version='1.0'?><stream:stream xmlns='jabber:client' id='1'>", true},
        {"<stream:stream xmlns='jabber:client' id='1'>", true},
        {"<?xml version='1.0'?><stream:stream id='1'><iq type='result' id='x'/>", true},
        {"<stream:error><conflict/></stream:error>", true},
        // A self-closing child inside a message that is still open.
        {"<message to='a'><x xmlns='jabber:x:event'/>", false},
        {"<presence from='a@b/r'/>", true},
        {"<iq type='get' id='x'/>", true},
        {"<message to='a'/>", true},
        // Quoted text is skipped, whatever quote holds it.
        {"<iq type='get' id='<iq'/>", true},
        {"<iq type='get' id=\"a'<x\"/>", true},
        // A quote that is never closed hides the end of the tag.
        {"<iq a='/>", false},
        // The shortest ones.
        {"<iq/>", true},
        {"<presence/>", true},
        {"<message/>", true},
        {"<iq>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        TStreamFramer framer;
        const QByteArray text(c.text);
        EXPECT_EQ(framer.Append(text), c.whole ? text : QByteArray()) << c.text;
        EXPECT_EQ(framer.Pending(), c.whole ? QByteArray() : text) << c.text;
    }
}

TEST(StreamFramer, ByteByByteGivesTheSameText)
{
    const QByteArray stream = Header
                              + "<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
                                "<item jid='a@b' name=\"x'y\"/></query></iq>\n"
                                "<message from='a@b'><body>\xc3\xa9\xff</body></message> "
                                "<presence from='a@b'><status>&lt;hi&gt;</status></presence>";
    TStreamFramer whole;
    const QByteArray atOnce = whole.Append(stream);
    EXPECT_EQ(atOnce, stream);

    TStreamFramer bytes;
    QByteArray joined;
    QList<qsizetype> cuts;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        const QByteArray out = bytes.Append(stream.mid(i, 1));
        if (!out.isEmpty())
            cuts << i;
        joined += out;
    }
    EXPECT_EQ(joined, stream);
    EXPECT_TRUE(bytes.Pending().isEmpty());
    // every cut lies where a top-level element or the header has just ended
    for (const qsizetype cut : cuts) {
        const QByteArray head = stream.left(cut + 1);
        EXPECT_TRUE(head.endsWith('>') || head.endsWith(' ') || head.endsWith('\n')) << head.constData();
    }
}

TEST(StreamFramer, OverflowWithoutBoundary)
{
    TStreamFramer framer(64);
    framer.Append("<message><body>");
    EXPECT_FALSE(framer.Overflow());
    framer.Append(QByteArray(100, 'x'));
    EXPECT_TRUE(framer.Overflow());
}

TEST(StreamFramer, NulByteStopsTheStream)
{
    // The framer's fuzz target found this one: a NUL inside the declaration.
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QByteArray ready;
    } cases[] = {
        {"in a declaration", QByteArray("<?xml \0?><a/>", 13), ""},
        {"inside a stanza", QByteArray("<a/><b>x\0y</b><c/>", 18), "<a/>"},
        {"between stanzas", QByteArray("<a/>\0<c/>", 9), "<a/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStreamFramer framer;
        EXPECT_EQ(framer.Append(c.bytes), c.ready);
        EXPECT_TRUE(framer.NulByte());
        EXPECT_EQ(framer.ErrorText(), NulByteText());
        // Nothing after the NUL is handed on, however much follows.
        EXPECT_TRUE(framer.Append("<d/><e/>").isEmpty());
        framer.Reset();
        EXPECT_TRUE(framer.ErrorText().isEmpty());
    }
    TStreamFramer clean;
    clean.Append("<a/><b>");
    EXPECT_TRUE(clean.ErrorText().isEmpty());
}

} // namespace
