#include "core/xmltag.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Builds <iq type="get" id="a1"><query xmlns="jabber:iq:roster"><item jid="x@y"/>
// <item jid="z@y" name="Zed"><group>Friends</group></item></query></iq>.
std::unique_ptr<TXMLTag> RosterRequest()
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", u"get"_qs);
    iq->SetAttribute("id", u"a1"_qs);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", u"jabber:iq:roster"_qs);
    query->AddChild("item")->SetAttribute("jid", u"x@y"_qs);
    TXMLTag* item = query->AddChild("item");
    item->SetAttribute("jid", u"z@y"_qs);
    item->SetAttribute("name", u"Zed"_qs);
    item->AddTextChild("group", u"Friends"_qs);
    return iq;
}

// The language switch is process-wide: each test leaves it off.
class XmlLangTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetXmlLangEnabled(false);
        SetXmlLangValue(QString());
    }
};

TEST(XmlTagTest, BuildsAndWritesAStanza)
{
    const auto iq = RosterRequest();
    EXPECT_EQ(iq->ToXml(),
              u"<iq type=\"get\" id=\"a1\"><query xmlns=\"jabber:iq:roster\"><item jid=\"x@y\"/>"
              "<item jid=\"z@y\" name=\"Zed\"><group>Friends</group></item></query></iq>"_qs);
    const TXMLTag* query = iq->Child(0);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->Parent(), iq.get());
    EXPECT_EQ(iq->Parent(), nullptr);
    EXPECT_EQ(query->ChildCount(), 2);
    EXPECT_EQ(query->Child(1)->ChildText("group"), u"Friends"_qs);
    EXPECT_EQ(query->Child(1)->Child(0)->Parent(), query->Child(1));
    EXPECT_EQ(iq->Child(1), nullptr);
    EXPECT_EQ(iq->Child(-1), nullptr);
}

TEST(XmlTagTest, EmptyElementsAndEmptyAttributes)
{
    TXMLTag tag("presence");
    EXPECT_EQ(tag.ToXml(), u"<presence/>"_qs);
    tag.SetAttribute("type", QString());
    EXPECT_EQ(tag.AttributeCount(), 0);
    EXPECT_EQ(tag.ToXml(), u"<presence/>"_qs);
    tag.SetAttribute("to", u"a@b"_qs);
    tag.SetAttribute("type", u"unavailable"_qs);
    tag.SetAttribute("to", QString()); // keeps its place, left out when written
    EXPECT_EQ(tag.AttributeCount(), 2);
    EXPECT_EQ(tag.Attribute(0).Name, QByteArray("to"));
    EXPECT_EQ(tag.GetAttribute("to"), QString());
    EXPECT_EQ(tag.ToXml(), u"<presence type=\"unavailable\"/>"_qs);
    tag.SetAttribute("to", u"c@d"_qs);
    EXPECT_EQ(tag.ToXml(), u"<presence to=\"c@d\" type=\"unavailable\"/>"_qs);
    tag.SetAttribute(QByteArray(), u"x"_qs);
    EXPECT_EQ(tag.AttributeCount(), 2);
    EXPECT_EQ(tag.Attribute(5).Name, QByteArray());
    // Names are compared exactly.
    EXPECT_EQ(tag.GetAttribute("TO"), QString());
}

TEST(XmlTagTest, EscapesTextAndValues)
{
    TXMLTag body("body");
    body.SetText(u"a\tb & c &amp; 'q' \"d\" <e>\r\n"_qs);
    body.SetAttribute("title", u"x<'\">&"_qs);
    EXPECT_EQ(body.ToXml(), u"<body title=\"x&lt;&apos;&quot;&gt;&amp;\">ab &amp; c &amp;amp; "
                            "&apos;q&apos; &quot;d&quot; &lt;e&gt;\r\n</body>"_qs);
    TXMLTag bad("body");
    bad.SetText(u"ok\u0001\uFFFF"_qs + QChar(char16_t(0xD834)));
    EXPECT_EQ(bad.ToXml(), u"<body>ok</body>"_qs);
}

TEST(XmlTagTest, TextComesBeforeChildren)
{
    TXMLTag a("a");
    a.SetText(u"xy"_qs);
    a.AddChild("b");
    EXPECT_EQ(a.ToXml(), u"<a>xy<b/></a>"_qs);
    a.SetText(QString());
    EXPECT_EQ(a.ToXml(), u"<a><b/></a>"_qs);
}

TEST(XmlTagTest, RawXmlWinsOverEverything)
{
    TXMLTag html("html");
    html.SetRawXml(u"<html xmlns='http://www.w3.org/TR/xhtml-basic'><b>&amp;</b></html>"_qs);
    html.SetAttribute("xmlns", u"other"_qs);
    html.AddTextChild("p", u"ignored"_qs);
    html.SetText(u"ignored"_qs);
    TXMLTag message("message");
    message.AddTextChild("body", u"hi"_qs);
    auto copy = std::make_unique<TXMLTag>();
    copy->CopyFrom(html);
    message.AppendChild(std::move(copy));
    EXPECT_EQ(message.ToXml(),
              u"<message><body>hi</body><html xmlns='http://www.w3.org/TR/xhtml-basic'>"
              "<b>&amp;</b></html></message>"_qs);
}

TEST(XmlTagTest, NonAsciiNamesRoundTripAsUtf8)
{
    TXMLTag tag(QString(u"caf\u00E9"_qs).toUtf8());
    tag.SetAttribute(QString(u"n\u00E4me"_qs).toUtf8(), u"v"_qs);
    EXPECT_EQ(tag.ToXml(), u"<caf\u00E9 n\u00E4me=\"v\"/>"_qs);
}

// Text is kept as UTF-8 and reads back as it was set, lone surrogates
// (which a character reference can give) included.
TEST(XmlTagTest, TextKeptAsUtf8ReadsBackUnchanged)
{
    const struct
    {
        QString Text;
        QByteArray Utf8;
    } cases[] = {
        {u""_qs, ""},
        {u"plain <&>"_qs, "plain <&>"},
        {u"caf\u00e9 \u4e2d\u6587 \U0001F600"_qs, "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
        {u"\uFFFD"_qs, "\xEF\xBF\xBD"},
        {QString(QChar(0xD800)), "\xED\xA0\x80"},
        {u"a"_qs + QChar(0xDE00) + u"b\uFFFD"_qs + QChar(0xDBFF), "a\xED\xB8\x80" "b\xEF\xBF\xBD\xED\xAF\xBF"},
        {u"\uFEFFx\uFEFF"_qs, "\xEF\xBB\xBFx\xEF\xBB\xBF"},
        {QChar(0xDC00) + u"\uFEFF"_qs, "\xED\xB0\x80\xEF\xBB\xBF"},
    };
    for (const auto& c : cases) {
        TXMLTag tag("t");
        tag.SetText(c.Text);
        EXPECT_EQ(tag.TextUtf8(), c.Utf8) << qPrintable(c.Text);
        EXPECT_EQ(tag.GetText(), c.Text);
        EXPECT_EQ(tag.HasText(), !c.Text.isEmpty());
        TXMLTag copy;
        copy.CopyFrom(tag);
        EXPECT_EQ(copy.GetText(), c.Text);
        TXMLTag fromBytes("t");
        fromBytes.SetTextUtf8(c.Utf8);
        EXPECT_EQ(fromBytes.GetText(), c.Text);
        // The same bytes appended in two pieces, and as an attribute value.
        TXMLTag pieces("t");
        pieces.AppendTextUtf8(QByteArrayView(c.Utf8).first(c.Utf8.size() / 2));
        pieces.AppendTextUtf8(QByteArrayView(c.Utf8).sliced(c.Utf8.size() / 2));
        EXPECT_EQ(pieces.TextUtf8(), c.Utf8);
        pieces.SetAttributeUtf8("a", c.Utf8);
        EXPECT_EQ(pieces.GetAttribute("a"), c.Text);
        EXPECT_EQ(pieces.AttributeCount(), c.Utf8.isEmpty() ? 0 : 1);
    }
    // Halves of a pair set apart read back as the pair.
    TXMLTag tag("t");
    tag.SetText(QString(QChar(0xD83D)));
    tag.AppendText(QString(QChar(0xDE00)));
    EXPECT_EQ(tag.GetText(), u"\U0001F600"_qs);
    EXPECT_EQ(tag.ToXml(), u"<t>\U0001F600</t>"_qs);
}

// Lone surrogates at every offset of a long text are kept as their code
// points' bytes and read back; a text without any is checked eight units at
// a time.
TEST(XmlTagTest, LoneSurrogateAtEachOffsetOfALongText)
{
    for (const char16_t unit : {char16_t(0xD7FF), char16_t(0xD800), char16_t(0xDBFF), char16_t(0xDC00),
                                char16_t(0xDFFF), char16_t(0xE000)}) {
        for (int at = 0; at < 20; ++at) {
            SCOPED_TRACE(testing::Message() << "unit " << int(unit) << " at " << at);
            const QString text = QString(at, u'a') + QChar(unit) + QString(19 - at, u'b');
            TXMLTag tag("t");
            tag.SetText(text);
            const char bytes[3] = {char(0xE0 | (unit >> 12)), char(0x80 | ((unit >> 6) & 0x3F)),
                                   char(0x80 | (unit & 0x3F))};
            EXPECT_EQ(tag.TextUtf8(), QByteArray(at, 'a') + QByteArray(bytes, 3) + QByteArray(19 - at, 'b'));
            EXPECT_EQ(tag.GetText(), text);
        }
    }
}

// Appending grows the tag's own bytes only: a copy of the text taken
// before, and bytes the text was set to without a copy, stay as they were.
TEST(XmlTagTest, AppendingLeavesSharedBytesAlone)
{
    static const char outside[] = "raw";
    TXMLTag tag("t");
    tag.SetTextUtf8(QByteArray::fromRawData(outside, 3));
    tag.AppendTextUtf8("+1");
    EXPECT_EQ(tag.TextUtf8(), "raw+1");
    EXPECT_STREQ(outside, "raw");
    const QByteArray before = tag.TextUtf8();
    TXMLTag copy;
    copy.CopyFrom(tag);
    for (int i = 0; i < 1000; ++i)
        tag.AppendTextUtf8("0123456789");
    tag.AppendText(u"é"_qs);
    tag.SqueezeText();
    EXPECT_EQ(before, "raw+1");
    EXPECT_EQ(copy.TextUtf8(), "raw+1");
    EXPECT_EQ(tag.TextUtf8(), "raw+1" + QByteArray("0123456789").repeated(1000) + "\xC3\xA9");
    copy.SqueezeText();
    EXPECT_EQ(copy.GetText(), u"raw+1"_qs);
    // A text appended to itself, also when its block has to grow.
    for (int i = 0; i < 12; ++i)
        copy.AppendTextUtf8(copy.TextUtf8());
    EXPECT_EQ(copy.TextUtf8(), QByteArray("raw+1").repeated(4096));
}

TEST(XmlTagTest, ChildQueries)
{
    TXMLTag x("x");
    x.AddTextChild("a", u"first"_qs);
    x.AddTextChild("b", u"bee"_qs);
    x.AddTextChild("a", u"second"_qs);
    EXPECT_EQ(x.ChildText("a"), u"first"_qs);
    EXPECT_EQ(x.ChildText("c"), QString());
    EXPECT_TRUE(x.HasChild("b"));
    EXPECT_FALSE(x.HasChild("B"));

    const TXMLTags as = x.ChildrenNamed("a");
    ASSERT_EQ(as.Count(), 2);
    EXPECT_EQ(as.Tag(1)->GetText(), u"second"_qs);
    EXPECT_EQ(as.Tag(2), nullptr);
    EXPECT_EQ(x.ChildrenNamed("zzz").Count(), 0);
    {
        const TXMLTags all = x.ChildrenNamed("*");
        QStringList texts;
        for (const TXMLTag* t : all)
            texts << t->GetText();
        EXPECT_EQ(texts, (QStringList{u"first"_qs, u"bee"_qs, u"second"_qs}));
    }
    // The list owned nothing.
    EXPECT_EQ(x.ChildCount(), 3);
    EXPECT_EQ(x.Child(2)->GetText(), u"second"_qs);

    x.ClearChildren();
    EXPECT_EQ(x.ChildCount(), 0);
    EXPECT_EQ(x.ToXml(), u"<x/>"_qs);
}

TEST(XmlTagTest, AppendChildTakesOwnershipAndLeavesParent)
{
    TXMLTag root("root");
    auto orphan = std::make_unique<TXMLTag>("orphan");
    TXMLTag* raw = orphan.get();
    EXPECT_EQ(root.AppendChild(std::move(orphan)), raw);
    EXPECT_EQ(root.Child(0), raw);
    EXPECT_EQ(raw->Parent(), nullptr);
    EXPECT_EQ(root.AppendChild(nullptr), nullptr);
    EXPECT_EQ(root.ChildCount(), 1);
    // Many children: all kept in order.
    for (int i = 0; i < 100; ++i)
        root.AddTextChild("n", QString::number(i));
    EXPECT_EQ(root.ChildCount(), 101);
    EXPECT_EQ(root.Child(100)->GetText(), u"99"_qs);
    EXPECT_EQ(root.Child(0), raw);
}

TEST(XmlTagTest, CopyFromIsDeepAndDetached)
{
    const auto iq = RosterRequest();
    iq->Child(0)->Child(0)->SetAttribute("name", u"gone"_qs);
    iq->Child(0)->Child(0)->SetAttribute("name", QString());
    iq->SetSourcePosition(42);

    TXMLTag copy("old");
    copy.SetAttribute("stale", u"1"_qs);
    copy.AddChild("stale");
    copy.CopyFrom(*iq->Child(0));
    EXPECT_EQ(copy.Parent(), nullptr);
    EXPECT_EQ(copy.Name(), QByteArray("query"));
    EXPECT_EQ(copy.Child(0)->Parent(), &copy);
    EXPECT_EQ(copy.Child(1)->Child(0)->Parent(), copy.Child(1));
    // The empty attribute is not copied.
    EXPECT_EQ(copy.Child(0)->AttributeCount(), 1);
    EXPECT_EQ(copy.ToXml(), iq->Child(0)->ToXml());

    TXMLTag full;
    full.CopyFrom(*iq);
    EXPECT_EQ(full.ToXml(), iq->ToXml());
    EXPECT_EQ(full.SourcePosition(), 0);
    // Independent of the source.
    full.Child(0)->Child(1)->SetText(u"changed"_qs);
    EXPECT_EQ(iq->Child(0)->Child(1)->GetText(), QString());
}

TEST(XmlTagTest, CopyFromOwnDescendantOrItself)
{
    auto iq = RosterRequest();
    const QString queryXml = iq->Child(0)->ToXml();
    iq->CopyFrom(*iq->Child(0)); // the source dies with the old children
    EXPECT_EQ(iq->ToXml(), queryXml);
    EXPECT_EQ(iq->Child(0)->Parent(), iq.get());

    const QString before = iq->ToXml();
    iq->CopyFrom(*iq);
    EXPECT_EQ(iq->ToXml(), before);
    iq->CopyAttributes(*iq);
    EXPECT_EQ(iq->GetAttribute("xmlns"), u"jabber:iq:roster"_qs);
}

TEST(XmlTagTest, CopyAttributesReplacesAll)
{
    TXMLTag source("s");
    source.SetAttribute("b", u"2"_qs);
    source.SetAttribute("a", u"1"_qs);
    source.SetAttribute("e", u"x"_qs);
    source.SetAttribute("e", QString());
    TXMLTag target("t");
    target.SetAttribute("old", u"0"_qs);
    target.CopyAttributes(source);
    EXPECT_EQ(target.ToXml(), u"<t b=\"2\" a=\"1\"/>"_qs);
    EXPECT_EQ(target.AttributeCount(), 2);
}

TEST_F(XmlLangTest, QueryElementsGetTheLanguage)
{
    TXMLTag iq("iq");
    EXPECT_EQ(iq.AddChild("query")->AttributeCount(), 0); // switch off

    SetXmlLangEnabled(true);
    SetXmlLangValue(u"en"_qs);
    EXPECT_TRUE(XmlLangEnabled());
    EXPECT_EQ(XmlLangValue(), u"en"_qs);
    TXMLTag* query = iq.AddChild("query");
    query->SetAttribute("xmlns", u"jabber:iq:version"_qs);
    EXPECT_EQ(query->ToXml(), u"<query xml:lang=\"en\" xmlns=\"jabber:iq:version\"/>"_qs);
    EXPECT_EQ(iq.AddChild("Query")->AttributeCount(), 0);
    EXPECT_EQ(iq.AddChild("query2")->AttributeCount(), 0);
    EXPECT_EQ(TXMLTag("query").GetAttribute("xml:lang"), u"en"_qs);

    SetXmlLangValue(QString());
    EXPECT_EQ(iq.AddChild("query")->AttributeCount(), 0);
}

TEST_F(XmlLangTest, SwitchIsSafeAcrossThreads)
{
    SetXmlLangEnabled(true);
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i)
            SetXmlLangValue(i % 2 ? u"de"_qs : u"en"_qs);
    });
    int tagged = 0;
    for (int i = 0; i < 2000; ++i) {
        const QString lang = TXMLTag("query").GetAttribute("xml:lang");
        tagged += lang == u"de"_qs || lang == u"en"_qs || lang.isEmpty();
    }
    writer.join();
    EXPECT_EQ(tagged, 2000);
}

TEST(XmlTagTest, LargeTreeWritesAndDestroys)
{
    auto root = std::make_unique<TXMLTag>("day");
    for (int i = 0; i < 5000; ++i) {
        TXMLTag* m = root->AddChild("message");
        m->SetAttribute("from", u"a@b/c"_qs);
        m->AddTextChild("body", u"line & more"_qs);
    }
    const QString xml = root->ToXml();
    EXPECT_TRUE(xml.startsWith(u"<day><message from=\"a@b/c\"><body>line &amp; more</body>"));
    EXPECT_EQ(xml.count(u"<message "), 5000);
    root.reset();
}

// The names this builder test makes its tags with. They are taken when the
// program loads: the name table is shared by every test of the process, and
// one of them fills it on purpose.
const uint32_t BuilderRootName = XmlNameId("r");
const uint32_t BuilderValueName = XmlNameId("v");

// The builder copies short values and texts a fixed number of bytes at a
// time: what a copy writes past its own bytes never reaches bytes given
// before, whatever the lengths, however near the end of the source, and
// across the arena's blocks (a small first one).
TEST(XmlTreeBuilderTest, ShortCopiesKeepEveryValueAndTextWhole)
{
    QByteArray source;
    for (int i = 0; i < 64; ++i)
        source += char('a' + i % 26);
    const char* limit = source.constData() + source.size();
    const uint32_t name = BuilderValueName;
    TXMLTreeBuilder builder;
    std::unique_ptr<TXMLTag> root(builder.NewRoot(BuilderRootName, 0, 48));
    std::vector<TXMLTag*> kids;
    std::vector<QByteArray> expected;
    for (int n = 1; n <= 40; ++n) {
        for (const int from : {0, 5, 64 - n}) {
            const QByteArrayView bytes(source.constData() + from, n);
            TXMLTag* tag = builder.NewTag(name, 1, size_t(n));
            TXMLTreeBuilder::SetAttr(tag, 0, name, builder.CopyBytes(bytes.data(), size_t(n), limit), size_t(n));
            TXMLTreeBuilder::SetAttrCount(tag, 1);
            // The text of every other one comes from the source's end.
            const QByteArrayView text = QByteArrayView(limit - n + from % 2, n - from % 2);
            ASSERT_TRUE(builder.EndShort(tag, nullptr, 0, text, limit));
            tag->SetParent(root.get());
            kids.push_back(tag);
            expected.push_back(bytes.toByteArray());
            expected.push_back(text.toByteArray());
        }
    }
    QByteArray none;
    builder.End(root.get(), kids.data(), kids.size(), none);
    builder.Close();
    ASSERT_EQ(root->ChildCount(), int(kids.size()));
    for (int i = 0; i < root->ChildCount(); ++i) {
        const TXMLTag* kid = root->Child(i);
        EXPECT_EQ(kid->Attribute(0).Value.toUtf8(), expected[size_t(2 * i)]) << i;
        EXPECT_EQ(kid->TextUtf8(), expected[size_t(2 * i + 1)]) << i;
    }
}

} // namespace
