// The antispam plug-in's XML object tree and text scanner.
#include "plugins/antispam/xmlunit.h"

#include <gtest/gtest.h>

using namespace antispam;

namespace {

// Runs a test with the 8-bit switch as given and puts it back.
class Keep8Bit
{
public:
    explicit Keep8Bit(bool on) : FWas(XMLKeep8Bit()) { SetXMLKeep8Bit(on); }
    ~Keep8Bit() { SetXMLKeep8Bit(FWas); }

private:
    bool FWas;
};

} // namespace

TEST(AntispamXml, TreeSerialises)
{
    TXMLObject empty;
    EXPECT_EQ(empty.GetXML(), "");

    TXMLObject root; // unnamed: only its child
    TXMLObject* iq = root.AddChild("iq", "", true);
    iq->AddAttribute("type", "get", true);
    iq->AddAttribute("id", "", true); // empty: no attribute at all
    iq->AddAttribute("to", "a'b\"<c>&", true);
    TXMLObject* q = iq->AddChild("query", "", true);
    q->AddAttribute("xmlns", "talom:iq:antispam", true);
    q->AddChild("filter", "x < y & z", true);
    q->AddChild("empty", "", true);
    EXPECT_EQ(root.GetXML(),
              "<iq type='get' to='a&apos;b&quot;&lt;c&gt;&amp;'><query xmlns='talom:iq:antispam'>"
              "<filter>x &lt; y &amp; z</filter><empty/></query></iq>");

    root.Clear();
    EXPECT_EQ(root.GetXML(), "");
    EXPECT_TRUE(root.Children.isEmpty());

    TXMLObject raw;
    raw.Name = "a";
    raw.SetText("<b/>", false); // unescaped on request
    EXPECT_EQ(raw.GetXML(), "<a><b/></a>");
}

TEST(AntispamXml, LongAttributeValuesAreCutOutsideReferences)
{
    Keep8Bit keep(true);
    TXMLObject o;
    o.Name = "x";
    o.AddAttribute("v", QByteArray(252, 'a') + "&b", true); // "&amp;" would straddle 255
    ASSERT_EQ(o.Attributes.size(), 1);
    EXPECT_EQ(o.Attributes[0].Value, QByteArray(252, 'a'));
    o.AddAttribute("w", QByteArray(300, 'b'), true);
    EXPECT_EQ(o.Attributes[1].Value.size(), 255);
}

TEST(AntispamXml, EncodeAndDecodeEightBit)
{
    {
        Keep8Bit keep(false);
        EXPECT_TRUE(XMLNeedsUTF8("caf\xe9"));
        EXPECT_EQ(XMLEncode("caf\xe9 &"), "caf\xc3\xa9 &amp;");
        EXPECT_EQ(XMLDecode("caf\xc3\xa9 &amp;", false), "caf\xe9 &");
        EXPECT_EQ(XMLDecode("caf\xc3\xa9", true), "caf\xc3\xa9");
    }
    {
        Keep8Bit keep(true);
        EXPECT_FALSE(XMLNeedsUTF8("caf\xe9"));
        EXPECT_EQ(XMLEncode("caf\xe9"), "caf\xe9");
        EXPECT_EQ(XMLDecode("caf\xe9", false), "caf\xe9");
    }
}

TEST(AntispamXml, DecodeReferences)
{
    Keep8Bit keep(true);
    const struct
    {
        const char* in;
        QByteArray out;
    } cases[] = {
        {"&#65;", "A"},
        {"&AMP;", "&"},
        {"&amp;amp;", "&amp;"},      // each reference replaced once
        {"&amp;lt;", "&lt;"},
        {"&Quot;&apos;&lt;&GT;", "\"'<>"},
        {"&#x41;&#$42;", "AB"},
        {"&#321;", "A"},              // the low eight bits
        {"&#zz;", QByteArray(1, '\0')}, // no number: character 0
        {"&#65", "&#65"},             // no ";": left alone
        {"a&b", "a&b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XMLDecode(c.in, false), c.out) << c.in;
}

TEST(AntispamXml, ScannerFindsElements)
{
    QByteArray out;
    // "ids" is not "id": a letter follows the name.
    EXPECT_TRUE(XMLGetElement("<r><ids>1</ids><id>2</id></r>", "id", false, false, out));
    EXPECT_EQ(out, "2");
    EXPECT_TRUE(XMLGetElement("<r><id a='1'>2</id></r>", "id", true, false, out));
    EXPECT_EQ(out, "<id a='1'>2</id>");
    EXPECT_TRUE(XMLGetElement("<r><s>a &amp; b</s></r>", "s", false, true, out));
    EXPECT_EQ(out, "a & b");
    EXPECT_FALSE(XMLGetElement("<r><s>open", "s", false, false, out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(XMLGetElement("<R>x</R>", "r", false, false, out)); // case counts
    EXPECT_FALSE(XMLGetElement("<a\nb='1'>x</a>", "a", false, false, out)); // no line break after the name
    EXPECT_FALSE(XMLGetElement("<a>", "a", false, false, out));

    TXMLType scan;
    scan.Text = "<a/><a>x</a><a t='1'>&lt;</a>";
    EXPECT_TRUE(XMLFindFirst(scan, "a", false, false, out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(scan.Position, 4);
    EXPECT_TRUE(XMLFindNext(scan, false, false, out));
    EXPECT_EQ(out, "x");
    EXPECT_TRUE(XMLFindNext(scan, true, true, out));
    EXPECT_EQ(out, "<a t='1'><</a>"); // the whole element, decoded
    EXPECT_FALSE(XMLFindNext(scan, false, false, out));
    EXPECT_EQ(out, "");

    // Nested elements of one name end at the first end tag.
    EXPECT_TRUE(XMLGetElement("<a><a>in</a>out</a>", "a", false, false, out));
    EXPECT_EQ(out, "<a>in");
    // An empty-element tag is never decoded.
    EXPECT_TRUE(XMLGetElement("<r><e v='&amp;'/></r>", "e", true, true, out));
    EXPECT_EQ(out, "<e v='&amp;'/>");
}

TEST(AntispamXml, Attributes)
{
    const struct
    {
        const char* text;
        const char* name;
        const char* value;
    } cases[] = {
        {"<iq type='result' id=\"peek\">", "id", "peek"},
        {"<iq type='result' id=\"peek\">", "type", "result"},
        {"<iq type='result'>", "ID", ""},            // sought in lower case
        {"<iq a='x'><b id='y'/>", "id", ""},         // only the first tag
        {"<iq t='a&amp;b'>", "t", "a&b"},
        {"<iq t=bare rest>", "t", "bare "},           // unquoted: up to the blank, included
        {"<iq t='mixed\" x>", "t", "mixed"},          // quotes of both kinds count together
        {"<iq t=end", "t", "end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XMLGetAttribute(c.text, c.name), c.value) << c.text << " " << c.name;
}
