/*
 * Drives a pull parser over small XML texts and compares what it reports with expected strings.
 * Control runs from SetBuffer or a load call through repeated Scan calls; after each successful
 * Scan the current part is turned into one line of text, and the list of lines is compared as a
 * whole. A table of inputs covers parts, entities, references and DTD defaults, while separate
 * tests look at positions, limits, declarations, external files and reuse of one parser. What the
 * parser exposes describes the part scanned last, so it has to be read before the next Scan.
 */
#include "core/xmlparser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Joins the attributes in list order as " name=value" without quotes or escaping. The expected
// strings therefore also pin the order of the list and the exact decoded value: x='&amp;#60;'
// shows up as " x=<".
QString AttrText(const TAttrList& attrs)
{
    QString s;
    for (int i = 0; i < attrs.Count(); ++i)
        s += u' ' + attrs.Item(i)->Name + u'=' + attrs.Item(i)->Value;
    return s;
}

// One line per part: "<a x=1>", "<a/>", "</a>", "T(text)", "CD(text)",
// "?target[content]", "?xml", "!--", "!DOCTYPE".
QString Describe(const TXmlParser& p)
{
    // Every kind of part has its own case and there is no default. None leaves the switch and
    // gives "none", a line no table entry expects, so a Scan that returns true without a part
    // makes the comparison fail.
    switch (p.CurPartType()) {
    case TPartType::XmlDecl:
        return QStringLiteral("?xml");
    case TPartType::Comment:
        return QStringLiteral("!--");
    case TPartType::PI:
        return u'?' + p.CurName() + u'[' + p.CurContent() + u']';
    case TPartType::Doctype:
        return QStringLiteral("!DOCTYPE");
    case TPartType::StartTag:
        return u'<' + p.CurName() + AttrText(p.CurAttr()) + u'>';
    case TPartType::EmptyTag:
        return u'<' + p.CurName() + AttrText(p.CurAttr()) + QStringLiteral("/>");
    case TPartType::EndTag:
        return QStringLiteral("</") + p.CurName() + u'>';
    case TPartType::Content:
        return QStringLiteral("T(") + p.CurContent() + u')';
    case TPartType::CData:
        return QStringLiteral("CD(") + p.CurContent() + u')';
    case TPartType::None:
        break;
    }
    return QStringLiteral("none");
}

// Scans until the parser is finished or limit parts have been taken, so a parser that never ends
// gives a failed comparison instead of a hang. The limit is tested before Scan, so once it is used
// up no further part is consumed and lost.
QStringList Parts(TXmlParser& p, int limit = 10000)
{
    QStringList out;
    while (limit-- > 0 && p.Scan())
        out << Describe(p);
    return out;
}

// Uses a fresh parser per text, so no declaration carries over from an earlier call. ProcessDtd is
// set before the first Scan, because the DTD is read while scanning.
QStringList Parts(const QString& text, bool processDtd = true)
{
    TXmlParser p;
    p.SetBuffer(text);
    p.ProcessDtd = processDtd;
    return Parts(p);
}

struct PartsCase
{
    const char* What;
    // Goes to fromUtf16 without a length, so the text ends at its first U+0000. An input with an
    // embedded terminator can't be a table entry and needs a test that passes the length itself.
    const char16_t* Text;
    QStringList Expected;
};

// The test library finds this overload through the argument's type and prints the case's
// description in place of a dump of its bytes.
void PrintTo(const PartsCase& c, std::ostream* os)
{
    *os << c.What;
}

class PartsTable : public ::testing::TestWithParam<PartsCase>
{
};

// Compares whole lists, so a part too many, a missing one and a wrong order all fail, not just a
// wrong text.
TEST_P(PartsTable, GivesTheseParts)
{
    const PartsCase& c = GetParam();
    EXPECT_EQ(Parts(QString::fromUtf16(c.Text)), c.Expected) << c.What;
}

// Values and content follow different rules. In a value, &amp;lt; becomes &lt; and stops there,
// while &amp;#60; becomes &#60; and then <, since character references are replaced after
// entities. An unknown &foo; stays whole in a value but leaves foo in content. With entities
// a='1&b;' and b='2&a;', &a; gives 1, then 2, then the bare name a because a is still open: 12a.
// The expected string holding U+0000 passes its length, 12, as it would otherwise end at that
// character.
const PartsCase partsCases[] = {
    {"start tag with two attributes", u"<a x='1' y=\"2\">", {"<a x=1 y=2>"}},
    {"empty-element tag", u"<a/>", {"<a/>"}},
    {"end tag", u"</a>", {"</a>"}},
    {"attributes come out sorted by name", u"<m to='x' from='y' type='chat'>",
     {"<m from=y to=x type=chat>"}},
    {"analysis stops at a name that cannot start; the tag's end still makes it empty", u"<a 1x='2'/>", {"<a/>"}},
    {"unquoted value is lost, the next quoted one is taken", u"<a x=1 y='2'>", {"<a x=2>"}},
    {"equal names are all kept", u"<a x='1' x='2'/>", {"<a x=2 x=1/>"}},
    {"a name after < is not checked", u"<!FOO>", {"<!FOO>"}},
    {"content with entities and references", u"<a>a &lt; b &#65;&#x42; &foo; c</a>",
     {"<a>", "T(a < b AB foo c)", "</a>"}},
    {"unreadable character reference gives a space", u"<a>x&#zz;y</a>", {"<a>", "T(x y)", "</a>"}},
    {"integer reader forms", u"<a>&#$41;&# 66;&#+67;&#0x44;</a>", {"<a>", "T(ABCD)", "</a>"}},
    {"ampersand without any semicolon is dropped", u"<a>AT&T</a>", {"<a>", "T(ATT)", "</a>"}},
    {"reference runs to the next semicolon anywhere", u"<a>x &b <c/> d; e</a>",
     {"<a>", "T(x b <c/> d e)", "</a>"}},
    {"white space between tags is a part", u"<a>\n  <b/></a>", {"<a>", "T(\n  )", "<b/>", "</a>"}},
    {"empty content is never a part", u"<a></a>", {"<a>", "</a>"}},
    {"CDATA is left as it is", u"<![CDATA[<b>&amp;</b>]]>", {"CD(<b>&amp;</b>)"}},
    {"CDATA without end runs to the end", u"<![CDATA[abc", {"CD(abc)"}},
    {"values: entities, then character references", u"<a x='&amp;lt;' y='&amp;#60;'/>",
     {"<a x=&lt; y=</>"}},
    {"values: decimal and both hex spellings", u"<a x='&#1047;' y='&#X41;&#x41;'/>",
     {QString::fromUtf16(u"<a x=\u0417 y=AA/>")}},
    {"content: both hex spellings", u"<a>&#X41;&#x41;</a>", {"<a>", "T(AA)", "</a>"}},
    {"values: unreadable hex is U+0000, other unreadable a space", u"<a x='&#xZZ;' y='&#zz;'/>",
     {QString::fromUtf16(u"<a x=\u0000 y= />", 12)}},
    {"values: unknown entities stay as they are", u"<a x='&foo; &#65'/>", {"<a x=&foo; &#65/>"}},
    {"processing instruction", u"<?target some data?><a/>", {"?target[ some data]", "<a/>"}},
    {"declaration, comment and doctype", u"<?xml version='1.0'?><!-- c --><!DOCTYPE a><a/>",
     {"?xml", "!--", "!DOCTYPE", "<a/>"}},
    {"unterminated comment runs to the end", u"<!-- x <a/>", {"!--"}},
    {"text ending inside a start tag", u"<a x='1'", {"<a x=1>"}},
    {"text ending inside a value", u"<a x='1", {"<a x=1>"}},
    {"astral references become surrogate pairs", u"<a x='&#x1F600;'>&#128512;</a>",
     {QString::fromUtf16(u"<a x=\U0001F600>"), QString::fromUtf16(u"T(\U0001F600)"), "</a>"}},
    {"references outside the code space", u"<a>&#x110000;&#-1;&#99999999999;</a>",
     {"<a>", QString::fromUtf16(u"T(\uFFFD\uFFFD )"), "</a>"}},
    {"internal entity in content", u"<!DOCTYPE r [<!ENTITY e 'hello'>]><r>&e;</r>",
     {"!DOCTYPE", "<r>", "T(hello)", "</r>"}},
    {"tags inside an entity are scanned as tags",
     u"<!DOCTYPE r [<!ENTITY t '<b>bold</b>'>]><r>x&t;y</r>",
     {"!DOCTYPE", "<r>", "T(x)", "<b>", "T(bold)", "</b>", "T(y)", "</r>"}},
    {"entity in a value, replaced recursively",
     u"<!DOCTYPE r [<!ENTITY i 'in'><!ENTITY o '[&i;&#65;]'>]><r a='&o;'/>",
     {"!DOCTYPE", "<r a=[inA]/>"}},
    {"parameter entity declares a general one",
     u"<!DOCTYPE r [<!ENTITY % d '<!ENTITY g \"pe\">'>%d;]><r>&g;</r>",
     {"!DOCTYPE", "<r>", "T(pe)", "</r>"}},
    {"declared defaults, fixed values and trimming",
     u"<!DOCTYPE r [<!ATTLIST r a CDATA 'd' b (x|y) #FIXED 'x' c NMTOKEN #IMPLIED>]>"
     u"<r b='y' c='  t  '/>",
     {"!DOCTYPE", "<r a=d b=x c=t/>"}},
    {"self-referencing entity does not recurse",
     u"<!DOCTYPE r [<!ENTITY e 'a&e;b'>]><r x='&e;'>&e;</r>",
     {"!DOCTYPE", "<r x=a&e;b>", "T(aeb)", "</r>"}},
    {"two entities referring to each other",
     u"<!DOCTYPE r [<!ENTITY a '1&b;'><!ENTITY b '2&a;'>]><r>&a;</r>",
     {"!DOCTYPE", "<r>", "T(12a)", "</r>"}},
    {"a second DOCTYPE is passed over, not rescanned",
     u"<!DOCTYPE a [<!ENTITY e 'one'>]><x/><!DOCTYPE b [<!ENTITY e 'two'>]><y>&e;</y>",
     {"!DOCTYPE", "<x/>", "!DOCTYPE", "<y>", "T(one)", "</y>"}},
};

// Test names may hold letters, digits and underscores, so each other character becomes an
// underscore: "end tag" gives end_tag. Two descriptions that differ just in punctuation would give
// the same name, which the test library rejects. The uchar cast matters because isalnum is
// undefined for negative values.
std::string CaseName(const char* what)
{
    std::string name;
    for (const char* p = what; *p; ++p)
        name += std::isalnum(uchar(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(XmlParser, PartsTable, ::testing::ValuesIn(partsCases),
                         [](const auto& info) { return CaseName(info.param.What); });

// With ProcessDtd off the DOCTYPE is still reported as a part, but e stays unknown and leaves its
// name in the content, and the default for a is not added to <r>. The empty lists and root name
// show that nothing was stored on the way.
TEST(XmlParser, DtdOffDeclaresNothing)
{
    TXmlParser p;
    p.ProcessDtd = false;
    p.SetBuffer(QStringLiteral("<!DOCTYPE r [<!ENTITY e 'hello'><!ATTLIST r a CDATA 'd'>]><r>&e;</r>"));
    EXPECT_EQ(Parts(p), QStringList({"!DOCTYPE", "<r>", "T(e)", "</r>"}));
    EXPECT_EQ(p.Entities().Count(), 0);
    EXPECT_EQ(p.Elements().Count(), 0);
    EXPECT_TRUE(p.RootName().isEmpty());
}

// Each level names the level below ten times, so l9 in full would be 10^9 copies of "lol", about
// three billion characters. It is used once in a value and once in content, so that both ways of
// expanding are held to a limit.
TEST(XmlParser, BillionLaughsIsBounded)
{
    QString dtd = QStringLiteral("<!DOCTYPE r [<!ENTITY l0 'lol'>");
    for (int i = 1; i <= 9; ++i) {
        dtd += QStringLiteral("<!ENTITY l%1 '").arg(i);
        for (int k = 0; k < 10; ++k)
            dtd += QStringLiteral("&l%1;").arg(i - 1);
        dtd += QStringLiteral("'>");
    }
    dtd += QStringLiteral("]>");
    TXmlParser p;
    p.SetBuffer(dtd + QStringLiteral("<r a='&l9;'>&l9;</r>"));
    qsizetype total = 0;
    int parts = 0;
    // The cap on parts ends the loop if expansion turns into an endless run of parts; the checks
    // below then fail instead of the test hanging.
    while (p.Scan() && parts < 10000000) {
        ++parts;
        total += p.CurContentView().size();
        for (int i = 0; i < p.CurAttr().Count(); ++i)
            total += p.CurAttr().Item(i)->Value.size();
    }
    // The total covers attribute values and content together. The number of parts is checked
    // separately, as many tiny or empty parts would hardly raise the total.
    EXPECT_LT(total, 4 * p.MaxExpansion);
    EXPECT_LT(parts, 100);
}

TEST(XmlParser, AttributesPerTagAreBounded)
{
    QString text = QStringLiteral("<a");
    // Zero-padding to three digits gives n000 to n299, all different, so the list reaches its
    // limit through distinct names and not through repeats of one name.
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral(" n%1='v'").arg(i, 3, 10, QChar(u'0'));
    text += QStringLiteral("/>");
    TXmlParser p;
    p.SetBuffer(text);
    ASSERT_TRUE(p.Scan());
    // Attributes past MaxCount are left out, yet the parser still reads to the end of the tag: it
    // is reported as an empty-element tag and not cut off at the limit.
    EXPECT_EQ(p.CurPartType(), TPartType::EmptyTag);
    EXPECT_EQ(p.CurAttr().Count(), p.CurAttr().MaxCount);
}

TEST(XmlParser, AmpersandsWithoutSemicolonStayLinear)
{
    // Each '&' would otherwise search the rest of the text for a ';'.
    const QString text = QStringLiteral("<a x='") + QString(200000, u'&') + QStringLiteral("'>") + QString(1000000, u'&') + QStringLiteral("</a>");
    // The value keeps its 200000 ampersands, as unknown references stay in values. The content
    // drops all of its million and becomes empty, and empty content is not a part, so </a> follows
    // at once. Nothing measures time here; quadratic work would show as a very long run.
    EXPECT_EQ(Parts(text), QStringList({"<a x=" + QString(200000, u'&') + ">", "</a>"}));
}

// CurStart and CurFinal both point at characters of the part, so the end is inclusive. In <a>xy</a
// > the start tag covers 0 to 2, the text 3 to 4, and the end tag finishes at 9 with the space
// before its > included.
TEST(XmlParser, PositionsAreInTheBorrowedText)
{
    const QString text = QStringLiteral("<a>xy</a >");
    TXmlParser p;
    p.SetBuffer(text);
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.CurStart() - p.DocBuffer(), 0);
    EXPECT_EQ(p.CurFinal() - p.DocBuffer(), 2);
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.CurStart() - p.DocBuffer(), 3);
    EXPECT_EQ(p.CurFinal() - p.DocBuffer(), 4);
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.CurFinal() - p.DocBuffer(), 9);
    EXPECT_EQ(p.DocBuffer(), text.constData());   // scanned in place
    // Scan is called twice at the end because it has to keep returning false, not just once.
    EXPECT_FALSE(p.Scan());
    EXPECT_FALSE(p.Scan());
}

// The text has 8 characters and CurFinal stands on index 7, the last one, not on the terminator.
// CurFinal + 1 is thus the exclusive end here too, as for a tag that is closed.
TEST(XmlParser, UnterminatedTagEndsOneBeforeTheEnd)
{
    const QString text = QStringLiteral("<a x='1'");
    TXmlParser p;
    p.SetBuffer(text);
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.CurPartType(), TPartType::StartTag);
    EXPECT_EQ(p.CurFinal() - p.DocBuffer(), text.size() - 1);
    EXPECT_FALSE(p.Scan());
}

TEST(XmlParser, DeclarationIsRecorded)
{
    TXmlParser p;
    p.SetBuffer(QStringLiteral("<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?><a/>"));
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.XmlVersion(), u"1.0");
    EXPECT_EQ(p.Encoding(), u"ISO-8859-1");
    EXPECT_EQ(p.CurEncoding(), u"ISO-8859-1");
    EXPECT_TRUE(p.Standalone());
    // The same parser is armed again with a declaration that lacks both fields. Encoding falls
    // back to UTF-8 and Standalone to false, so neither is left over from the first text.
    p.SetBuffer(QStringLiteral("<?xml version='1.0'?>"));
    ASSERT_TRUE(p.Scan());
    EXPECT_EQ(p.CurEncoding(), u"UTF-8");
    EXPECT_FALSE(p.Standalone());
}

TEST(XmlParser, AttributeOriginsFromTheDtd)
{
    TXmlParser p;
    p.SetBuffer(QStringLiteral(
        "<!DOCTYPE r [<!ATTLIST r a CDATA 'd' b CDATA #FIXED 'x' c ID #IMPLIED>]><r b='y' c='i'/>"));
    // The first Scan takes the DOCTYPE and with it the declarations; the second takes <r>, whose
    // attributes can then be matched against them.
    ASSERT_TRUE(p.Scan());
    ASSERT_TRUE(p.Scan());
    const TAttrList& a = p.CurAttr();
    ASSERT_EQ(a.Count(), 3);
    // Origin tells how the DTD declares the attribute, not who supplied the value: b and c are
    // both written in the tag and still come out as Fixed and Implied. Indexes 0 to 2 are a, b and
    // c because the list is sorted by name.
    EXPECT_EQ(a.Attr(0)->Origin, TAttrOrigin::Default);
    EXPECT_EQ(a.Attr(1)->Origin, TAttrOrigin::Fixed);
    EXPECT_EQ(a.Attr(2)->Origin, TAttrOrigin::Implied);
    EXPECT_EQ(a.Attr(2)->AttrType, TAttrType::Id);
    // r has an ATTLIST but no ELEMENT declaration. The attribute list alone creates its entry,
    // with Any as the content type.
    const TElemDef* r = p.Elements().Node(u"r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ElemType, TElemType::Any);
}

TEST(XmlParser, ElementDeclarations)
{
    TXmlParser p;
    p.SetBuffer(QStringLiteral("<!DOCTYPE r [<!ELEMENT e EMPTY><!ELEMENT m (#PCDATA | b)*>"
                               "<!ELEMENT c ( a , b )><!ELEMENT any ANY>"
                               "<!NOTATION gif SYSTEM 'image/gif'>]><r/>"));
    // The returned parts are not needed; the call just runs the parser to the end so that the
    // declarations are in its lists.
    Parts(p);
    // Four entries for e, m, c and any. The root r is named by the DOCTYPE but has no declaration,
    // so it adds none. White space inside a content model is removed, as m's definition shows.
    ASSERT_EQ(p.Elements().Count(), 4);
    EXPECT_EQ(p.Elements().Node(u"e")->ElemType, TElemType::Empty);
    EXPECT_EQ(p.Elements().Node(u"m")->ElemType, TElemType::Mixed);
    EXPECT_EQ(p.Elements().Node(u"m")->Definition, u"(#PCDATA|b)*");
    EXPECT_EQ(p.Elements().Node(u"c")->ElemType, TElemType::Children);
    EXPECT_EQ(p.Elements().Node(u"any")->ElemType, TElemType::Any);
    ASSERT_EQ(p.Notations().Count(), 1);
    EXPECT_EQ(static_cast<TNotationDef*>(p.Notations().Item(0))->SystemId, u"image/gif");
    EXPECT_EQ(p.RootName(), u"r");
}

// The list grows as b1, then a2 b1, then a2 b3 b1, then B4 a2 b3 b1. A later node goes before an
// earlier one of the same name, so with repeated names the newest comes first.
TEST(XmlParser, SortedListInsertsBeforeEqualNames)
{
    TNvpList list;
    list.Add(std::make_unique<TNvpNode>(QStringLiteral("b"), QStringLiteral("1")));
    list.Add(std::make_unique<TNvpNode>(QStringLiteral("a"), QStringLiteral("2")));
    list.Add(std::make_unique<TNvpNode>(QStringLiteral("b"), QStringLiteral("3")));
    list.Add(std::make_unique<TNvpNode>(QStringLiteral("B"), QStringLiteral("4")));
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Item(0)->Name, u"B");   // ordinal: upper case first
    EXPECT_EQ(list.Item(1)->Name, u"a");
    EXPECT_EQ(list.Item(2)->Value, u"3");
    EXPECT_EQ(list.Item(3)->Value, u"1");
    EXPECT_EQ(list.Node(u"b")->Name, u"b");
    EXPECT_EQ(list.Node(u"c"), nullptr);
}

// Non-ASCII entries cover accepted letters as well as rejected combining marks, digits and a lone
// surrogate. The code is printed as an int, so a failure shows a number even for a character that
// can't be displayed.
TEST(XmlParser, NameStartCharacters)
{
    const struct
    {
        char16_t C;
        bool Start;
    } cases[] = {{u'a', true},    {u'Z', true},    {u':', true},    {u'_', true},
                 {u'1', false},   {u'-', false},   {u'/', false},   {0x00E9, true},
                 {0x02BB, true},  {0x0559, true},  {0x06E5, true},  {0x20DD, false},
                 {0xF900, false}, {0x4E00, true},  {0x0660, false}, {0x2160, true},
                 {0x0300, false}, {0xD83D, false}, {0x01C5, true}};
    for (const auto& c : cases)
        EXPECT_EQ(IsXmlNameStart(QChar(c.C)), c.Start) << int(c.C);
}

// Gives each test its own temporary directory with two files in it, removed again when the fixture
// is destroyed. ext.dtd holds a bare declaration, as an external DTD subset has no DOCTYPE around
// it.
class ExternalFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Write(QStringLiteral("secret.txt"), "SECRET");
        Write(QStringLiteral("ext.dtd"), "<!ENTITY fromdtd 'dtd text'>");
    }
    // The file is closed when f goes out of scope, so its bytes are on disk before a parser opens
    // it. A failed assertion leaves just this function, and the calling test goes on.
    void Write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
};

TEST_F(ExternalFiles, TextInMemoryNeverLoadsAFile)
{
    const QString path = dir.filePath(QStringLiteral("secret.txt"));
    const QString text = QStringLiteral("<!DOCTYPE r SYSTEM '") + dir.filePath(QStringLiteral("ext.dtd"))
                         + QStringLiteral("' [<!ENTITY x SYSTEM '") + path + QStringLiteral("'>]><r a='&x;'>&x;&fromdtd;</r>");
    // Runs once with SetBuffer and once with LoadFromBuffer, as neither way of passing text may
    // open files. The names are absolute and the files exist, so the unresolved x and fromdtd
    // can't be put down to a failed lookup.
    for (bool owned : {false, true}) {
        TXmlParser p;
        if (owned)
            p.LoadFromBuffer(text);
        else
            p.SetBuffer(text);
        EXPECT_EQ(Parts(p), QStringList({"!DOCTYPE", "<r a=&x;>", "T(xfromdtd)", "</r>"}));
    }
}

// Relative names are resolved against the directory of the document, not the working directory.
// The two entities stand next to each other in the content and come out as one part, "SECRET"
// followed by "dtd text".
TEST_F(ExternalFiles, DocumentFileLoadsFilesBesideIt)
{
    Write(QStringLiteral("doc.xml"),
          "<!DOCTYPE r SYSTEM 'ext.dtd' [<!ENTITY x SYSTEM 'secret.txt'>]><r a='&x;'>&x;&fromdtd;</r>");
    TXmlParser p;
    ASSERT_TRUE(p.LoadFromFile(dir.filePath(QStringLiteral("doc.xml"))));
    EXPECT_EQ(Parts(p), QStringList({"!DOCTYPE", "<r a=SECRET>", "T(SECRETdtd text)", "</r>"}));
}

TEST_F(ExternalFiles, LoadFromFileReadsByteOrderMarks)
{
    // The length 10 is needed because the text holds zero bytes: two bytes of mark, then four
    // characters of two bytes each, low byte first.
    Write(QStringLiteral("u16.xml"), QByteArray("\xFF\xFE<\0a\0/\0>\0", 10));
    Write(QStringLiteral("u8.xml"), "\xEF\xBB\xBF<b>\xC3\xA9</b>");
    TXmlParser p;
    ASSERT_TRUE(p.LoadFromFile(dir.filePath(QStringLiteral("u16.xml"))));
    EXPECT_EQ(Parts(p), QStringList({"<a/>"}));
    ASSERT_TRUE(p.LoadFromFile(dir.filePath(QStringLiteral("u8.xml"))));
    EXPECT_EQ(Parts(p), QStringList({"<b>", QString::fromUtf16(u"T(\u00E9)"), "</b>"}));
    // A missing file and a directory both make the load return false.
    EXPECT_FALSE(p.LoadFromFile(dir.filePath(QStringLiteral("missing.xml"))));
    EXPECT_FALSE(p.LoadFromFile(dir.path()));
}

// The second text uses e without declaring it. It leaves the bare name, so SetBuffer has cleared
// the entity from the first text.
TEST(XmlParser, RearmingForgetsTheDtd)
{
    TXmlParser p;
    p.SetBuffer(QStringLiteral("<!DOCTYPE r [<!ENTITY e 'hello'>]><r>&e;</r>"));
    Parts(p);
    p.SetBuffer(QStringLiteral("<r>&e;</r>"));
    EXPECT_EQ(Parts(p), QStringList({"<r>", "T(e)", "</r>"}));
}

// StartScan goes back to the start of the loaded text, and the DOCTYPE is read again. Equal lists
// show that the second pass neither loses the entity nor takes the DOCTYPE for a second one.
TEST(XmlParser, StartScanScansAgain)
{
    TXmlParser p;
    p.LoadFromBuffer(QStringLiteral("<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>"));
    const QStringList first = Parts(p);
    p.StartScan();
    EXPECT_EQ(Parts(p), first);
}

// The length 9 counts 4 characters, the U+0000 and 4 more. Without it the string would end at the
// terminator by itself and the test would prove nothing about the parser.
TEST(XmlParser, EmbeddedTerminatorEndsTheText)
{
    const QString text = QString::fromUtf16(u"<a/>\0<b/>", 9);
    EXPECT_EQ(Parts(text), QStringList({"<a/>"}));
}

} // namespace
