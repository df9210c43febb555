// Message rendering: tables of message inputs and the items they turn into
// (kind, text, style, tag), over a fresh style sheet for every case.
#include "conversations/msgrender.h"

#include "core/jid.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "gui/guiworld.h"
#include "gui/resmodule.h"

#include <QPainter>
#include <QTest>
#include <QTextDocument>

#include <vector>

using namespace zirk::platform;

namespace {

QImage Filled(int w, int h, QColor colour)
{
    QImage img(w, h, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so this fill is what makes the picture's content
    // predictable. The smiley paint test reads a pixel back and compares it with the colour given
    // here.
    img.fill(colour);
    return img;
}

// Two frames of one pixel each.
QByteArray TwoFrameGif()
{
    const unsigned char bytes[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0,
        0x3B};
    // The length is passed explicitly because the data contains zero bytes; the constructor that
    // takes only a pointer would stop at the first one. The bytes are copied, so the result
    // outlives the local array.
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

QByteArray OneFrameGif()
{
    const unsigned char bytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF,
                                   0xFF, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01,
                                   0, 0x3B};
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A smiley set ordered longest code first, as the main window keeps it.
class TFakeSmileys : public IRenderSmileys
{
public:
    // One smiley: the code typed in the text, a still picture and optional GIF data. Rows with a
    // picture alone leave Gif empty.
    struct TEntry
    {
        QString Code;
        QImage Picture;
        QByteArray Gif;
    };
    // The index in this vector is the number that shows up in the expected dumps as "smile 3" and
    // the like, so inserting or moving an entry changes those expectations.
    std::vector<TEntry> Entries;

    int SmileyCount() const override { return int(Entries.size()); }
    // The index is not checked, here or in the two getters below. Callers must stay within 0 to
    // SmileyCount() - 1, since a negative value would turn into a huge size_t.
    QString SmileyCode(int i) const override { return Entries[size_t(i)].Code; }
    QImage SmileyPicture(int i) const override { return Entries[size_t(i)].Picture; }
    QByteArray SmileyGif(int i) const override { return Entries[size_t(i)].Gif; }
};

// 0 ":-))", 1 ":-)", 2 ";)" (animated), 3 ":)", 4 "8)" (a still GIF).
TFakeSmileys StandardSmileys()
{
    TFakeSmileys s;
    // This must stand before ":-)", because both codes match at the same place in ":-)) x" and
    // that case expects smile 0, not smile 1 followed by a stray bracket.
    s.Entries.push_back({QStringLiteral(":-))"), Filled(18, 18, Qt::yellow), {}});
    s.Entries.push_back({QStringLiteral(":-)"), Filled(16, 16, Qt::yellow), {}});
    // The two GIF entries carry a one-pixel picture besides their data. This one has two frames
    // and is expected as "control animation 2 frames", while the one-frame entry 4 below is
    // expected as an ordinary "control smile 4".
    s.Entries.push_back({QStringLiteral(";)"), Filled(1, 1, Qt::white), TwoFrameGif()});
    s.Entries.push_back({QStringLiteral(":)"), Filled(16, 16, Qt::green), {}});
    s.Entries.push_back({QStringLiteral("8)"), Filled(1, 1, Qt::white), OneFrameGif()});
    return s;
}

// The fixed current time of these tests. Messages are dated 11:30 on the same day, so their time
// stamps appear without a date; a stamp of 9 May gets one.
const QDateTime Noon(QDate(2024, 5, 10), QTime(12, 0));

// Fixture shared by the rendering tests. It replaces the outside inputs of the renderer (smiley
// set, clock, display names) with fixed ones, so that a dump depends only on the message, the
// options and the arguments of the call.
class RenderWorld : public GuiWorld
{
protected:
    void SetUp() override
    {
        GuiWorld::SetUp();
        Start();
        Smileys = StandardSmileys();
        // Registers the address of a fixture member, so TearDown has to withdraw it before the
        // fixture object goes away.
        SetRenderSmileys(&Smileys);
        RenderClock = [] { return Noon; };
        RenderDisplayName = [](const QString& jid, bool) { return JidUser(jid); };
        // The view is given the address of Sheet, which therefore has to outlive it.
        View = std::make_unique<RichView>(&Sheet);
        View->resize(500, 300);
    }

    void TearDown() override
    {
        // The view goes first, while the sheet it was built on and the registered smileys still
        // exist. The hooks are withdrawn afterwards, and the base class is torn down last, in the
        // reverse order of SetUp.
        View.reset();
        SetRenderSmileys(nullptr);
        RenderClock = nullptr;
        RenderDisplayName = nullptr;
        // Rendering leaves state behind outside the view, such as the nick that AddMeNick uses.
        // Without this call one test's nick could reach the next test.
        ClearRenderState();
        GuiWorld::TearDown();
    }

    // Builds the standard message from bob to me. Tests then change single fields of it, so that a
    // difference in the dump can be traced to that one field.
    std::unique_ptr<TZIMessage> Message(const QString& body, int type = MessageChat)
    {
        auto m = TZIMessage::CreateWith(QStringLiteral("bob@example.org/home"), QStringLiteral("me@example.org"),
                                        type, body, QString(), QString(), QString(), QString(), QString());
        // Half an hour before the fixture's clock. A header showing 11:30 therefore comes from the
        // message, and one showing 12:00 from the clock.
        m->DateTime = QDateTime(QDate(2024, 5, 10), QTime(11, 30));
        return m;
    }

    // Text form of the view's items, compared literally by the tests. "P2" starts a paragraph of
    // paragraph style 2 and "+" continues the current one; then come the kind of item, its style
    // ("normal", "jump" or attributes in braces), an optional tag and the text.
    std::string Dump() { return View->Document().Dump().toStdString(); }

    // Declared before View so that it is destroyed after it. GoogleTest creates a new fixture
    // object per test, so styles added by one test are gone in the next.
    RVStyle Sheet;
    TFakeSmileys Smileys;
    std::unique_ptr<RichView> View;
};

// The nick "[bob]" in colour 128 (red 128).
const char* const NickBob = "{#800000}";

}  // namespace

// ---- body text: "/me", smileys, links ---------------------------------------

struct TTextCase
{
    const char* Name;
    const char* Text;
    // Settings applied before anything is rendered, as pairs of key and value.
    std::vector<std::pair<QByteArray, QString>> Options;
    const char* Dump;
    // Expected return value of the call, true when the text was turned into a "* nick" line. It
    // stands last with a default, so that ordinary rows can leave it out.
    bool Me = false;
};

// GoogleTest finds this overload through the namespace of the parameter type and prints the case
// name in its messages instead of the raw bytes of the struct.
void PrintTo(const TTextCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Combines the fixture with GetParam(), so SetUp and TearDown run around each row of the table.
class MessageTextCases : public RenderWorld, public ::testing::WithParamInterface<TTextCase>
{
};

TEST_P(MessageTextCases, Items)
{
    const TTextCase& c = GetParam();
    for (const auto& [key, value] : c.Options)
        SetOption(key, value);
    // A document of its own, separate from the view's. The message "x" rendered next only supplies
    // the nick and must not show up in the dump.
    RVDocument doc(&Sheet);
    // The nick of AddMeNick comes from the last rendered message.
    RenderMessage(*View, true, QImage(), *Message(QStringLiteral("x")), 128, false, false, false, false, nullptr);
    // Base style 0 and paragraph style 2, which is why the expected dumps of this table start with
    // "P2 text normal" or "P2 control".
    const bool me = AddMessageText(doc, QString::fromUtf8(c.Text), 0, 2, AddMeNick, true);
    EXPECT_EQ(doc.Dump().toStdString(), std::string(c.Dump));
    EXPECT_EQ(me, c.Me);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageTextCases,
    ::testing::Values(
        TTextCase{"SmileyBetweenWords", "hello :) world", {},
                  "P2 text normal \"hello \"\n+  control smile 3\n+  text normal \" world\"\n"},
        TTextCase{"LongerCodeWinsAtTheSamePlace", ":-)) x", {}, "P2 control smile 0\n+  text normal \" x\"\n"},
        TTextCase{"EarliestCodeWins", "a :) b :-)", {},
                  "P2 text normal \"a \"\n+  control smile 3\n+  text normal \" b \"\n+  control smile 1\n"},
        TTextCase{"AnimatedGifBecomesAnAnimation", "wink;)", {},
                  "P2 text normal \"wink\"\n+  control animation 2 frames\n"},
        TTextCase{"StillGifIsAPlainSmiley", "cool 8)", {}, "P2 text normal \"cool \"\n+  control smile 4\n"},
        TTextCase{"StrictGluedFirstOccurrenceHidesTheCode", "x:) and :) here", {{"messages/strictsmiles", "1"}},
                  "P2 text normal \"x:) and :) here\"\n"},
        TTextCase{"StrictCodeAtTheStart", ":) at start", {{"messages/strictsmiles", "1"}},
                  "P2 control smile 3\n+  text normal \" at start\"\n"},
        TTextCase{"StrictCodeAfterASmiley", ":) :)", {{"messages/strictsmiles", "1"}},
                  "P2 control smile 3\n+  text normal \" \"\n+  control smile 3\n"},
        TTextCase{"SmileysOff", "plain :)", {{"messages/processsmiles", "0"}}, "P2 text normal \"plain :)\"\n"},
        TTextCase{"MeLineInCapitals", "/ME waves :)", {},
                  "P2 text {b #800000} \"* bob\"\n+  text normal \" waves \"\n+  control smile 3\n", true},
        TTextCase{"MeNeedsTheBlank", "/meow", {}, "P2 text normal \"/meow\"\n"},
        TTextCase{"TrailingLineBreaksGo", "hi\r\n\r\n", {}, "P2 text normal \"hi\"\n"},
        TTextCase{"LinesBecomeParagraphs", "a\r\nb", {}, "P2 text normal \"a\"\nP2 text normal \"b\"\n"},
        TTextCase{"LinkAndSmiley", "go http://x.org/:) now", {},
                  "P2 text normal \"go \"\n+  text jump tag=http://x.org/ \"http://x.org/\"\n"
                  "+  control smile 3\n+  text normal \" now\"\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TLinkCase
{
    const char* Name;
    const char* Text;
    const char* Dump;
};

void PrintTo(const TLinkCase& c, std::ostream* os)
{
    *os << c.Name;
}

class LinkCases : public RenderWorld, public ::testing::WithParamInterface<TLinkCase>
{
};

TEST_P(LinkCases, Items)
{
    // No message is rendered first, because links do not need the nick that "/me" lines use.
    RVDocument doc(&Sheet);
    AddTextWithLinks(doc, QString::fromUtf8(GetParam().Text), 0, 0);
    EXPECT_EQ(doc.Dump().toStdString(), std::string(GetParam().Dump));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkCases,
    ::testing::Values(
        TLinkCase{"CommaStaysInTheLink", "see http://a.org/c, ok",
                  "P0 text normal \"see \"\n+  text jump tag=http://a.org/c, \"http://a.org/c,\"\n"
                  "+  text normal \" ok\"\n"},
        TLinkCase{"ParenthesesEndTheLink", "(http://a.org/c) x",
                  "P0 text normal \"(\"\n+  text jump tag=http://a.org/c \"http://a.org/c\"\n"
                  "+  text normal \") x\"\n"},
        TLinkCase{"LineBreakEndsTheLink", "http://a.org\r\nnext",
                  "P0 text jump tag=http://a.org \"http://a.org\"\nP0 text normal \"next\"\n"},
        TLinkCase{"EarlierPrefixInTheListWins", "www.a.com then http://b.com",
                  "P0 text normal \"www.a.com then \"\n+  text jump tag=http://b.com \"http://b.com\"\n"},
        TLinkCase{"CaseOfTheTextIsKept", "HTTP://Example.COM/X",
                  "P0 text jump tag=HTTP://Example.COM/X \"HTTP://Example.COM/X\"\n"},
        TLinkCase{"PrefixInsideAWordIsNoLink", "profile:x and xhttp://y", "P0 text normal \"profile:x and xhttp://y\"\n"},
        TLinkCase{"NetworkPath", "at \\\\srv\\share now",
                  "P0 text normal \"at \"\n+  text jump tag=\\\\srv\\share \"\\\\srv\\share\"\n"
                  "+  text normal \" now\"\n"},
        TLinkCase{"TwoLinks", "mailto:a@b.c xmpp:r@conf.x?join",
                  "P0 text jump tag=mailto:a@b.c \"mailto:a@b.c\"\n+  text normal \" \"\n"
                  "+  text jump tag=xmpp:r@conf.x?join \"xmpp:r@conf.x?join\"\n"},
        TLinkCase{"NonAsciiLink", "sieh http://bücher.de/ä",
                  "P0 text normal \"sieh \"\n+  text jump tag=http://bücher.de/ä \"http://bücher.de/ä\"\n"},
        TLinkCase{"MarkupStaysText", "<b>bold</b> <img src=x>", "P0 text normal \"<b>bold</b> <img src=x>\"\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- XHTML bodies ----------------------------------------------------------

struct TXhtmlCase
{
    const char* Name;
    const char* Body;  // inside the XHTML-IM body element
    const char* Dump;
    // Expected return value of AddXhtml, true only when "/me" is the very first piece of text in
    // the body.
    bool Me = false;
};

void PrintTo(const TXhtmlCase& c, std::ostream* os)
{
    *os << c.Name;
}

class XhtmlCases : public RenderWorld, public ::testing::WithParamInterface<TXhtmlCase>
{
};

TEST_P(XhtmlCases, Items)
{
    RVDocument doc(&Sheet);
    // Rendered into the view just to set the nick that AddMeNick reads; the XHTML goes into the
    // separate document.
    RenderMessage(*View, true, QImage(), *Message(QStringLiteral("x")), 128, false, false, false, false, nullptr);
    // Wraps the row's fragment in the two namespaced elements of an XHTML-IM payload, so the rows
    // hold only what differs.
    const QString html = QStringLiteral("<html xmlns='http://jabber.org/protocol/xhtml-im'>"
                                        "<body xmlns='http://www.w3.org/1999/xhtml'>")
                         + QString::fromUtf8(GetParam().Body) + QStringLiteral("</body></html>");
    const bool me = AddXhtml(doc, 0, html, AddMeNick);
    EXPECT_EQ(doc.Dump().toStdString(), std::string(GetParam().Dump));
    EXPECT_EQ(me, GetParam().Me);
}

// Sizes become whole points between 6 and 36: 400pt gives 36 and 1 gives 6. 16px gives 12 (16 * 72
// / 96), while 1.5em and 200% give 15 and 20 from a base of 10. Values such as 1e9px or -3pt are
// dropped rather than bounded, so that text keeps its style. In " <span>/me waves</span>" the
// leading blank already counts as the first text, so the nick appears without "* " and the result
// is false. A link whose text equals its target is shown once; otherwise the target follows in
// parentheses.
INSTANTIATE_TEST_SUITE_P(
    Cases, XhtmlCases,
    ::testing::Values(
        TXhtmlCase{"BoldRedSpanThenPlain", "<span style='font-weight: bold; color: red'>hot</span> cold",
                   "P0 text {b #ff0000} \"hot\"\n+  text normal \" cold\"\n"},
        TXhtmlCase{"SpanWithoutStyleChangesNothing", "<span>a</span>b<span style=''>c</span></span></span>d",
                   "P0 text normal \"a\"\n+  text normal \"b\"\n+  text normal \"c\"\n+  text normal \"d\"\n"},
        TXhtmlCase{"NestedSpansStartFromTheOuterOne",
                   "<span style='color:#00ff00'>g<span style='font-style:italic'>gi</span>"
                   "<span style='text-decoration:underline'>gu</span></span>n",
                   "P0 text {#00ff00} \"g\"\n+  text {i #00ff00} \"gi\"\n+  text {u #00ff00} \"gu\"\n"
                   "+  text normal \"n\"\n"},
        TXhtmlCase{"WhiteSpaceUsesUpTheFirstChunk", " <span>/me waves</span>",
                   "P0 text normal \" \"\n+  text {b #800000} \"bob\"\n+  text normal \" waves\"\n"},
        TXhtmlCase{"MeAsFirstText", "<span style='color:blue'>/me dances</span>",
                   "P0 text {b #800000} \"* bob\"\n+  text {#0000ff} \" dances\"\n", true},
        TXhtmlCase{"LineBreaks", "a<br/>b<br></br>c", "P0 text normal \"a\"\nP0 text normal \"b\"\n+  text normal \"c\"\n"},
        TXhtmlCase{"FontSizesAreBounded",
                   "<span style='font-size: 400pt'>big</span><span style='font-size:1'>tiny</span>"
                   "<span style='font-size: 12'>twelve</span><span style='font-size: large'>same</span>",
                   "P0 text {36pt} \"big\"\n+  text {6pt} \"tiny\"\n+  text {12pt} \"twelve\"\n"
                   "+  text normal \"same\"\n"},
        TXhtmlCase{"FontFamily", "<span style='font-family: Courier New'>mono</span>",
                   "P0 text {Courier New} \"mono\"\n"},
        TXhtmlCase{"UnknownDeclarationsAndElementsAreIgnored",
                   "<span style='background: url(http://evil/x.png); position: fixed'>a</span>"
                   "<font color='red'>b</font><div>c</div>",
                   "P0 text normal \"a\"\n+  text normal \"b\"\n+  text normal \"c\"\n"},
        // Peer markup of every kind is reduced to the recommended profile.
        TXhtmlCase{"ImagesShowTheirDescriptionAndAreNeverFetched",
                   "a<img src='http://evil/x.png' alt='pic'/><img src='file:///etc/hosts'/>b",
                   "P0 text normal \"a\"\n+  text normal \"[pic]\"\n+  text normal \"b\"\n"},
        TXhtmlCase{"ScriptsStylesAndHeadsShowNothing",
                   "a<script>alert(1)</script><style>p{color:red}</style><head><title>t</title></head>"
                   "<object data='x'>o</object><iframe src='http://evil/'>i</iframe>b",
                   "P0 text normal \"a\"\n+  text normal \"b\"\n"},
        TXhtmlCase{"LinksOnlyForAllowedSchemesAndAlwaysWithTheirTarget",
                   "<a href='http://example.org/'>here</a> <a href='javascript:alert(1)'>js</a> "
                   "<a href='file:///etc/passwd'>f</a> <a href='http://x.org/'>http://x.org/</a>",
                   "P0 text normal \"here\"\n+  text normal \" (\"\n+  text jump tag=http://example.org/ "
                   "\"http://example.org/\"\n+  text normal \")\"\n+  text normal \" \"\n+  text normal \"js\"\n"
                   "+  text normal \" \"\n+  text normal \"f\"\n+  text normal \" \"\n"
                   "+  text jump tag=http://x.org/ \"http://x.org/\"\n"},
        TXhtmlCase{"StrongEmAndCiteFormat",
                   "<strong>b<em>bi</em></strong><cite>c</cite><em style='font-style: normal'>n</em>",
                   "P0 text {b} \"b\"\n+  text {bi} \"bi\"\n+  text {i} \"c\"\n+  text normal \"n\"\n"},
        TXhtmlCase{"ParagraphsAndListsBreakLines",
                   "<p style='color:#0000ff'>one</p>\n<p>two</p><ul><li>x</li><li>y</li></ul>"
                   "<ol><li>first</li></ol><blockquote>q</blockquote>",
                   "P0 text {#0000ff} \"one\"\nP0 text normal \"two\"\n"
                   "P0 text normal \"\u2022 \"\n+  text normal \"x\"\n"
                   "P0 text normal \"\u2022 \"\n+  text normal \"y\"\n"
                   "P0 text normal \"1. \"\n+  text normal \"first\"\n"
                   "P0 text normal \"q\"\n"},
        TXhtmlCase{"FontSizesWithUnits",
                   "<span style='font-size: 16px'>a</span><span style='font-size: 1.5em'>b</span>"
                   "<span style='font-size: 200%'>c</span><span style='font-size: 11.4pt'>d</span>"
                   "<span style='font-size: 1e9px'>e</span><span style='font-size: -3pt'>f</span>",
                   "P0 text {12pt} \"a\"\n+  text {15pt} \"b\"\n+  text {20pt} \"c\"\n+  text {11pt} \"d\"\n"
                   "+  text normal \"e\"\n+  text normal \"f\"\n"},
        TXhtmlCase{"TransparentAndUnknownColoursAreRefused",
                   "<span style='color: transparent'>a</span><span style='color: expression(alert(1))'>b</span>",
                   "P0 text normal \"a\"\n+  text normal \"b\"\n"},
        TXhtmlCase{"DeepNestingIsBounded",
                   "<span style='color:#00ff00'>g</span>"
                   "<em><em><em><em><em><em><em><em><em><em><em><em><em><em><em><em>"
                   "<em><em><em><em><em><em><em><em><em><em><em><em><em><em><em><em>"
                   "<em><em><em><em><em><em><em><em><em><em><em><em><em><em><em><em>"
                   "<em><em><em><em><em><em><em><em><em><em><em><em><em><em><em><em>"
                   "<em><em><em><em><em><em><em><em><em><em><em><em><em><em><em><em>"
                   "<em><em><em><em><em><em><em><em><em><em><em><em><em><em><em><em>"
                   "<em><em><em><em><em><em><em><em><em><em><em><em><em><em><em><em>"
                   "<em><em><em><em><em><em><em><em><em><em><em><em><em><em><em><em>"
                   "<em><em><em>deep</em></em></em></em>"
                   "</em></em></em></em></em></em></em></em></em></em></em></em></em></em></em></em>"
                   "</em></em></em></em></em></em></em></em></em></em></em></em></em></em></em></em>"
                   "</em></em></em></em></em></em></em></em></em></em></em></em></em></em></em></em>"
                   "</em></em></em></em></em></em></em></em></em></em></em></em></em></em></em></em>"
                   "</em></em></em></em></em></em></em></em></em></em></em></em></em></em></em></em>"
                   "</em></em></em></em></em></em></em></em></em></em></em></em></em></em></em></em>"
                   "</em></em></em></em></em></em></em></em></em></em></em></em></em></em></em></em>"
                   "</em></em></em></em></em></em></em></em></em></em></em></em></em></em></em>after",
                   "P0 text {#00ff00} \"g\"\n+  text {i} \"deep\"\n+  text normal \"after\"\n"},
        TXhtmlCase{"MismatchedEndTagsCloseWhatTheyName",
                   "<strong>b<em>bi</strong>n</em>m",
                   "P0 text {b} \"b\"\n+  text {bi} \"bi\"\n+  text normal \"n\"\n+  text normal \"m\"\n"},
        TXhtmlCase{"EntitiesAreText", "<span>a &lt;b&gt; &amp; &#65;</span>",
                   "P0 text normal \"a <b> & A\"\n"},
        TXhtmlCase{"NotWellFormedRendersWhatIsRead", "<span style='font-weight:bold'>unclosed <b>x",
                   "P0 text {b} \"unclosed \"\n+  text {b} \"x\"\n"},
        TXhtmlCase{"SmileysAndLinksInSpans", "<span style='font-style:italic'>see www.x.org :)</span>",
                   "P0 text {i} \"see \"\n+  text jump tag=www.x.org \"www.x.org\"\n+  text {i} \" \"\n"
                   "+  control smile 3\n"},
        TXhtmlCase{"EmptyBody", "", "P0 text normal \"\"\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RenderWorld, XhtmlStylesStopAtTheLimit)
{
    // Fills the sheet with copies of style 0 up to the limit. This relies on AddTextStyle adding
    // an entry even for a duplicate; if it returned an existing one, the loop would never end.
    while (Sheet.TextStyleCount() < XhtmlStyleLimit)
        Sheet.AddTextStyle(Sheet.TextStyle(0));
    RVDocument doc(&Sheet);
    // The colour is new to the sheet and would need another style. At the limit the text falls
    // back to the normal style, and the count checked below must not move.
    AddXhtml(doc, 0, QStringLiteral("<body><span style='color:#123456'>x</span></body>"), nullptr);
    EXPECT_EQ(doc.Dump().toStdString(), std::string("P0 text normal \"x\"\n"));
    EXPECT_EQ(Sheet.TextStyleCount(), XhtmlStyleLimit);
}

// The rows show what counts as the body: the first body element wins, text before or after it is
// dropped, and a string without a body element is rendered as a whole. A size of "12pt" and a bare
// "12" lead to the same style.
TEST_F(RenderWorld, XhtmlOfBothFormsShowsTheFirstBodyOnly)
{
    const struct
    {
        const char* Name;
        const char* Html;
        const char* Dump;
    } cases[] = {
        {"today's form", "<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>"
                         "<p><span style='font-weight: bold;font-size: 12pt;'>x</span></p></body></html>",
         "P0 text {b 12pt} \"x\"\n"},
        {"the older form", "<html xmlns='http://www.w3.org/TR/xhtml-basic'><body>"
                           "<span style='font-weight: bold;font-size: 12;'>x</span></body></html>",
         "P0 text {b 12pt} \"x\"\n"},
        {"bodies in other languages and text outside the body",
         "<html xmlns='http://jabber.org/protocol/xhtml-im'>outside<body xml:lang='en'>one</body>"
         "<body xml:lang='de'>eins</body>after</html>",
         "P0 text normal \"one\"\n"},
        {"no body at all", "<span style='font-style: italic'>bare</span>", "P0 text {i} \"bare\"\n"},
    };
    for (const auto& c : cases) {
        // Names the row in failure messages, since the rows share a single assertion.
        SCOPED_TRACE(c.Name);
        // A new document per row keeps the dumps apart. The sheet is shared, so later rows may
        // meet styles that earlier rows added, which does not show because dumps print attributes
        // and not indexes.
        RVDocument doc(&Sheet);
        AddXhtml(doc, 0, QString::fromUtf8(c.Html), nullptr);
        EXPECT_EQ(doc.Dump().toStdString(), std::string(c.Dump));
    }
}

TEST_F(RenderWorld, XhtmlStyleIsFoundAgain)
{
    // Font name, style flags, colour and size in points. Together they decide whether an existing
    // style can be used again.
    TXhtmlFont f{QStringLiteral("arial"), RVBold, 0x0000FF, 10};
    const int a = XhtmlStyleIndex(Sheet, f);
    f.FontName = QStringLiteral("ARIAL");
    // Font names are compared without regard to case, so "ARIAL" must lead to the style made for
    // "arial" and not add a twin.
    EXPECT_EQ(XhtmlStyleIndex(Sheet, f), a);
    f.Size = 11;
    EXPECT_NE(XhtmlStyleIndex(Sheet, f), a);
}

// ---- whole messages --------------------------------------------------------

struct TMessageCase
{
    const char* Name;
    // Changes the standard message before it is rendered. Null means that the message is used as
    // built, so the test checks it before calling.
    std::function<void(TZIMessage&)> Edit;
    std::vector<std::pair<QByteArray, QString>> Options;
    // Rows are initialised by position: Plain, Notice, Avatar, Bold, then the body colour.
    // RenderMessage takes bold before notice, so the order of the rows must not be copied into the
    // call or the other way round.
    bool Plain = false;
    bool Notice = false;
    bool Avatar = false;
    bool Bold = false;
    // -1 leaves the body in its normal style. Otherwise the lowest byte is red, as with the nick
    // colour: 255 appears as #ff0000 and 128 as #800000.
    int BodyColour = -1;
    const char* Dump = "";
};

void PrintTo(const TMessageCase& c, std::ostream* os)
{
    *os << c.Name;
}

class MessageCases : public RenderWorld, public ::testing::WithParamInterface<TMessageCase>
{
};

TEST_P(MessageCases, Items)
{
    const TMessageCase& c = GetParam();
    for (const auto& [key, value] : c.Options)
        SetOption(key, value);
    auto m = Message(QStringLiteral("hello"));
    if (c.Edit)
        c.Edit(*m);
    // The nick colour is 128 in all rows, and no handler for extra content is passed. The avatar's
    // 24x20 size reappears in the dump as "picture 24x20", so width and height cannot be swapped
    // unnoticed.
    RenderMessage(*View, c.Plain, c.Avatar ? Filled(24, 20, Qt::blue) : QImage(), *m, 128, c.Bold, c.Notice,
                  true, true, nullptr, c.BodyColour);
    EXPECT_EQ(Dump(), std::string(c.Dump));
}

// The table layout puts the header and the body into two cells; the plain layout uses two
// paragraphs and adds two blanks after the nick. A "/me" line drops the header column in the table
// but keeps the header in the plain layout. A delay stamp replaces the message's own time. A
// notice takes its time from the clock, so it shows 12:00 and not 11:30, has no nick and leaves
// "/me" as typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageCases,
    ::testing::Values(
        TMessageCase{"TableLayout", nullptr, {}, false, false, false, false, -1,
                     "P0 table 1x2\n  cell 0,0 narrow\n    P1 text {#800000} tag=1 \"[bob]\"\n"
                     "  cell 0,1 middle\n    P0 text normal \"hello\"\n"},
        TMessageCase{"PlainLayout", nullptr, {}, true, false, false, false, -1,
                     "P1 text {#800000} tag=1 \"[bob]  \"\nP2 text normal \"hello\"\n"},
        TMessageCase{"BoldNick", nullptr, {}, true, false, false, true, -1,
                     "P1 text {b #800000} tag=1 \"[bob]  \"\nP2 text normal \"hello\"\n"},
        TMessageCase{"BodyColour", nullptr, {}, true, false, false, false, 255,
                     "P1 text {#800000} tag=1 \"[bob]  \"\nP2 text {#ff0000} \"hello\"\n"},
        TMessageCase{"TimeOfTodayWithoutDate", nullptr, {{"messages/timeinchat", "1"}}, true, false, false, false, -1,
                     "P1 text {#808080} tag=1 \"[11:30] \"\n+  text {#800000} tag=1 \"[bob]  \"\n"
                     "P2 text normal \"hello\"\n"},
        TMessageCase{"DelayStampOfAnEarlierDayWithDate",
                     [](TZIMessage& m) { m.DelayStamp = QDateTime(QDate(2024, 5, 9), QTime(23, 5)); },
                     {{"messages/timeinchat", "1"}}, false, false, false, false, -1,
                     "P0 table 1x2\n  cell 0,0 narrow\n    P1 text {#808080} tag=1 \"[09/05/24 23:05] \"\n"
                     "    +  text {#800000} tag=1 \"[bob]\"\n  cell 0,1 middle\n    P0 text normal \"hello\"\n"},
        TMessageCase{"AvatarInsteadOfNickOnItsOwnLine", nullptr, {{"messages/timeinchat", "1"}}, false, false, true,
                     false, -1,
                     "P0 table 1x2\n  cell 0,0 narrow\n    P1 text {#808080} tag=1 \"[11:30] \"\n"
                     "    P1 picture 24x20 middle\n  cell 0,1 middle\n    P0 text normal \"hello\"\n"},
        TMessageCase{"MeLineDropsTheHeaderColumn", [](TZIMessage& m) { m.Body = QStringLiteral("/Me waves"); }, {},
                     false, false, false, false, -1,
                     "P0 table 1x1\n  cell 0,0 middle\n    P0 text {b #800000} \"* bob\"\n"
                     "    +  text normal \" waves\"\n"},
        TMessageCase{"MeLineInThePlainLayout", [](TZIMessage& m) { m.Body = QStringLiteral("/me waves"); }, {}, true,
                     false, false, false, -1,
                     "P1 text {#800000} tag=1 \"[bob]  \"\nP2 text {b #800000} \"* bob\"\n"
                     "+  text normal \" waves\"\n"},
        TMessageCase{"NoticeLineWithDateAndNoNick", [](TZIMessage& m) { m.Body = QStringLiteral("/me is away"); },
                     {}, false, true, false, false, -1,
                     "P0 table 1x2\n  cell 0,0 narrow\n    P1 text {#808080} tag=1 \"[10/05/24 12:00] \"\n"
                     "  cell 0,1 middle\n    P0 text normal \"/me is away\"\n"},
        TMessageCase{"SystemMessage",
                     [](TZIMessage& m) {
                         m.MsgType = MessageSysmsg;
                         // The first line becomes the bold title and the others get a bullet.
                         // "From:" is bold up to its colon, the rest of that line is searched for
                         // links, the empty line disappears, and the blanks around "note" are
                         // trimmed.
                         m.Body = QStringLiteral("Subscription\r\nFrom: http://x.org\r\n\r\n  note  \r\n");
                     },
                     {}, true, false, false, false, -1,
                     "P1 text {#800000} tag=1 \"[bob]  \"\nP0 text {b} \"Subscription\"\nP0 bullet 140\n"
                     "+  text {b} \"From:\"\n+  text normal \" \"\n+  text jump tag=http://x.org \"http://x.org\"\n"
                     "P0 bullet 140\n+  text normal \"note\"\n"},
        TMessageCase{"XhtmlBodyIsPreferred",
                     [](TZIMessage& m) {
                         // The text differs from the plain body "hello", so the dump tells which
                         // of the two was rendered. This row also passes body colour 255, which is
                         // expected to have no effect on an XHTML body.
                         m.Html = QStringLiteral("<html xmlns='http://jabber.org/protocol/xhtml-im'><body>"
                                                 "<span style='font-weight:bold'>rich</span></body></html>");
                     },
                     {}, true, false, false, false, 255,
                     "P1 text {#800000} tag=1 \"[bob]  \"\nP2 text {b} \"rich\"\n"},
        TMessageCase{"XhtmlSwitchedOff",
                     [](TZIMessage& m) {
                         // The Html field is filled here as well, but with messages/xhtml set to 1
                         // the plain body is expected. The value 1 thus turns XHTML rendering off,
                         // not on.
                         m.Html = QStringLiteral("<html><body><span style='font-weight:bold'>rich</span></body></html>");
                     },
                     {{"messages/xhtml", "1"}}, true, false, false, false, -1,
                     "P1 text {#800000} tag=1 \"[bob]  \"\nP2 text normal \"hello\"\n"},
        TMessageCase{"EmptyBodyShowsTheHeaderOnly", [](TZIMessage& m) { m.Body.clear(); }, {}, true, false, false,
                     false, -1, "P1 text {#800000} tag=1 \"[bob]  \"\nP2 text normal \"\"\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RenderWorld, ExtraContentGoesToTheBodyDocument)
{
    std::vector<QString> seen;
    // Records the subject of each message it is called for, so the tests below can count the
    // calls, and adds a marker to the document it is handed.
    auto handler = [&](RVDocument& doc, const TZIMessage& m) {
        seen.push_back(m.Subject);
        // Paragraph -1 continues the current paragraph. The marker therefore lands directly behind
        // the body text, as "has news[extra]" below shows.
        doc.AddText(QStringLiteral("[extra]"), 0, -1);
    };
    auto plain = Message(QStringLiteral("no extras"));
    RenderMessage(*View, false, QImage(), *plain, 128, false, false, true, true, handler);
    // A message with a body alone has nothing extra to show, so the handler must not have been
    // called.
    EXPECT_TRUE(seen.empty());

    auto withSubject = Message(QStringLiteral("/me has news"));
    withSubject->Subject = QStringLiteral("News");
    RenderMessage(*View, false, QImage(), *withSubject, 128, false, false, true, true, handler);
    ASSERT_EQ(seen.size(), 1u);
    // Item 0 is the table of the first message, since both renderings append to the same view;
    // item 1 belongs to the message with the subject.
    const RVItem& table = View->Document().Item(1);
    // Kind and column count are asserted rather than expected, because the lines after them use
    // the table and its cell and would be meaningless otherwise.
    ASSERT_EQ(table.Kind, RVItemKind::Table);
    ASSERT_EQ(table.Table->ColCount(), 1);
    EXPECT_EQ(table.Table->Cell(0, 0).Doc.PlainText(), QStringLiteral("* bob has news[extra]"));

    // One row per field that calls for extra content. Each edit gets a fresh message, so a single
    // field has to be enough to trigger the handler.
    for (auto edit : std::vector<std::function<void(TZIMessage&)>>{
             [](TZIMessage& m) { m.Url = QStringLiteral("http://x"); },
             [](TZIMessage& m) { m.RosterItems = QStringLiteral("a\ta@b\tg\n"); },
             [](TZIMessage& m) { m.Encrypted = QStringLiteral("armour"); },
             [](TZIMessage& m) { m.ConferenceJid = QStringLiteral("room@conf"); },
             [](TZIMessage& m) { m.ErrorText = QStringLiteral("failed"); }}) {
        auto m = Message(QStringLiteral("b"));
        edit(*m);
        RenderMessage(*View, true, QImage(), *m, 128, false, false, true, true, handler);
    }
    // One call for the subject plus five from the loop.
    EXPECT_EQ(seen.size(), 6u);
}

TEST_F(RenderWorld, DisplayNameFallsBackToTheUserPart)
{
    // Without the name hook the renderer has to derive the nick from the address itself.
    RenderDisplayName = nullptr;
    auto m = Message(QStringLiteral("hi"));
    // For a user part with a percent sign, only the piece in front of it is shown:
    // "alice%mail.example" becomes "alice". The address without a user part, used next, is shown
    // whole.
    m->From = QStringLiteral("alice%mail.example@gateway.example/r");
    RenderMessage(*View, true, QImage(), *m, 0, false, false, false, false, nullptr);
    m->From = QStringLiteral("service.example");
    RenderMessage(*View, true, QImage(), *m, 0, false, false, false, false, nullptr);
    EXPECT_EQ(View->Document().PlainText(), QStringLiteral("[alice]  \nhi\n[service.example]  \nhi"));
}

TEST_F(RenderWorld, FormattingAndScrollingFollowTheArguments)
{
    auto m = Message(QStringLiteral("shown"));
    RenderMessage(*View, true, QImage(), *m, 0, false, false, false, false, nullptr);
    EXPECT_FALSE(View->ScrollToEnd());
    // document() is Qt's laid-out text, while Document() is the list of items behind it. With both
    // flags off, the message is in the items but not yet in the laid-out text.
    EXPECT_FALSE(View->document()->toPlainText().contains(QStringLiteral("shown")));
    RenderMessage(*View, true, QImage(), *m, 0, false, false, true, true, nullptr);
    EXPECT_TRUE(View->ScrollToEnd());
    // The second call lays out everything gathered so far, so the message that was added without
    // layout appears now too, and the count is 2 and not 1.
    EXPECT_EQ(View->document()->toPlainText().count(QStringLiteral("shown")), 2);
}

TEST_F(RenderWorld, PeerMarkupNeverBecomesFormatting)
{
    auto m = Message(QStringLiteral("<b>bold</b><img src='file:///etc/hosts'><a href='http://x'>y</a>"));
    RenderMessage(*View, false, QImage(), *m, 0, false, false, true, true, nullptr);
    const QString shown = View->document()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>bold</b><img src='file:///etc/hosts'>"))) << shown.toStdString();
    // Finds the word between the literal <b> tags. Its character format must be neither bold nor
    // an anchor, which the plain text check above could not tell, because it ignores formatting.
    QTextCursor c = View->document()->find(QStringLiteral("bold"));
    EXPECT_FALSE(c.charFormat().font().bold());
    EXPECT_FALSE(c.charFormat().isAnchor());
}

TEST_F(RenderWorld, OnlyAllowedLinksOfAMessageReachTheWindow)
{
    View->show();
    // The mouse clicks below need a window that is really on screen, so the test stops here if it
    // is not exposed in time.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
    std::vector<QByteArray> jumps;
    View->OnJump = [&](RichViewBase*, const QByteArray& t) { jumps.push_back(t); };
    auto m = Message(QStringLiteral("a http://example.org/ b file:///etc/passwd c"));
    RenderMessage(*View, true, QImage(), *m, 0, false, false, true, true, nullptr);
    for (const QString& word : {QStringLiteral("example"), QStringLiteral("passwd")}) {
        QTextCursor c(View->document());
        // Puts the cursor at the start of the word. cursorRect then gives its place in viewport
        // coordinates, the same ones that mouseClick takes, and three pixels further right the
        // click falls on the word itself.
        c.setPosition(View->document()->find(word).selectionStart());
        const QRect r = View->cursorRect(c);
        QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 3, r.center().y()));
    }
    // Two clicks but one jump: the file address must not report anything. Asserted, because the
    // next line reads the first entry.
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0], QByteArray("http://example.org/"));
}

// ---- small operations ------------------------------------------------------

TEST_F(RenderWorld, SystemTextBulletsComeFromTheSharedPictures)
{
    // Kept alive for the whole test although no later line names it: the bullet's picture checked
    // below is expected to come from the shared pictures.
    TResModule res;
    RVDocument doc(&Sheet);
    AddSystemText(doc, QStringLiteral("Title\nline"));
    // The title, the bullet and the text of the second line; the title itself has no bullet.
    ASSERT_EQ(doc.ItemCount(), 3);
    EXPECT_EQ(doc.Item(1).Kind, RVItemKind::Bullet);
    EXPECT_EQ(doc.Item(1).Picture.size(), QSize(16, 16));
}

TEST_F(RenderWorld, TextStyleIndexReusesAndAdds)
{
    // Colour 0 without attributes is what style 0 already offers, so no style is added.
    EXPECT_EQ(TextStyleIndex(Sheet, 0, 0), 0);
    const int grey = TextStyleIndex(Sheet, 0, TimeStampColour);
    // A fresh sheet starts with the normal style 0 and the link style 1, so the first added style
    // gets index 2.
    EXPECT_EQ(grey, 2);
    EXPECT_EQ(TextStyleIndex(Sheet, 0, TimeStampColour), grey);
    // The link style is never taken, even with matching attributes.
    EXPECT_NE(TextStyleIndex(Sheet, RVUnderline, 16744448), 1);
    // A style follows style 0's font.
    RVTextStyle base = Sheet.TextStyle(0);
    // After the size of style 0 changes, the earlier grey style no longer matches because it still
    // has the old size. The same request must therefore give a new style, with size 14.
    base.Size = 14;
    Sheet.SetTextStyle(0, base);
    const int bigGrey = TextStyleIndex(Sheet, 0, TimeStampColour);
    EXPECT_NE(bigGrey, grey);
    EXPECT_EQ(Sheet.TextStyle(bigGrey).Size, 14);
}

// Positions count from 1, and -1 means not found. Searching "abcabc" for "c" gives 3 from position
// 1, 6 from position 4 and -1 from position 7, which lies behind the end. A start of 0 behaves
// like 1, and an empty search text is never found.
TEST(RenderText, FindTextFrom)
{
    struct
    {
        const char* Text;
        const char* Sub;
        int Start;
        int Result;
    } cases[] = {{"abcabc", "c", 1, 3}, {"abcabc", "c", 4, 6}, {"abcabc", "c", 7, -1},
                 {"abc", "x", 1, -1},   {"abc", "a", 0, 1},    {"abc", "", 1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(FindTextFrom(QString::fromUtf8(c.Text), QString::fromUtf8(c.Sub), c.Start), c.Result)
            << c.Text << " " << c.Sub << " " << c.Start;
}

TEST_F(RenderWorld, TaggedAndLinkedTextHelpers)
{
    RVDocument doc(&Sheet);
    // The line break starts a second paragraph of the same style. The tagged text after it is
    // added with paragraph -1 and so continues the line of "b".
    AddRichViewText(doc, QStringLiteral("a\nb"), 0, 1);
    AddTaggedText(doc, QStringLiteral("t"), 0, -1, "1");
    EXPECT_EQ(doc.Dump().toStdString(), std::string("P1 text normal \"a\"\nP1 text normal \"b\"\n+  text normal tag=1 \"t\"\n"));

    View->Document().AddText(QStringLiteral("old"), 0, 0);
    View->Format();
    // Replaces the content instead of adding to it: "old" is gone from the dump. The laid-out text
    // below is expected to be up to date although the test does not call Format() again.
    SetRichViewLinkedText(*View, QStringLiteral("go www.x.org"), true);
    EXPECT_EQ(Dump(), std::string("P0 text normal \"go \"\n+  text jump tag=www.x.org \"www.x.org\"\n"));
    EXPECT_EQ(View->document()->toPlainText().trimmed(), QStringLiteral("go www.x.org"));
}

TEST_F(RenderWorld, SmileyControlsSitOnTheTextAndVanishWhenUndrawable)
{
    RVDocument doc(&Sheet);
    AddSmiley(doc, 0, 3);
    ASSERT_EQ(doc.ItemCount(), 1);
    const RVItem& item = doc.Item(0);
    // Null if the item held some other kind of control, for example an animation. The assertion
    // after it keeps the following lines from using a null pointer.
    auto* smile = dynamic_cast<TZIRKSmileControl*>(item.Control.get());
    ASSERT_NE(smile, nullptr);
    EXPECT_EQ(smile->Smile(), 3);
    EXPECT_EQ(smile->Size(), QSize(16, 16));
    // The 8 is half the height of the 16-pixel picture, so the shift depends on the ascent of the
    // surrounding font. An ascent of 12 would give 3.
    EXPECT_EQ(item.VShift, QFontMetrics(Sheet.Font(0)).ascent() - 8 - 1);

    QImage canvas(20, 20, QImage::Format_ARGB32);
    // White, so that a green pixel further down can only come from the smiley's own painting.
    canvas.fill(Qt::white);
    {
        // The braces end the painter before the canvas is read. Only one painter may be active on
        // an image, so the second one below depends on this too.
        QPainter p(&canvas);
        smile->Paint(p, QRect(0, 0, 16, 16));
    }
    EXPECT_EQ(QColor(canvas.pixel(5, 5)), QColor(Qt::green));

    // The set is gone: the control gives up for good.
    SetRenderSmileys(nullptr);
    {
        QPainter p(&canvas);
        smile->Paint(p, QRect(0, 0, 16, 16));
    }
    // Painting without a smiley set makes the control forget its number, and its size drops to
    // nothing, so it takes up no more room in the text.
    EXPECT_EQ(smile->Smile(), -1);
    EXPECT_EQ(smile->Size(), QSize(0, 0));
    // The set is registered again so that the next call fails because of its number and not
    // because there is no set.
    SetRenderSmileys(&Smileys);
    AddSmiley(doc, 0, 99);  // no such smiley: nothing
    EXPECT_EQ(doc.ItemCount(), 1);
}

TEST_F(RenderWorld, EveryOneOfManySmileysAndLinksIsFound)
{
    QString text;
    // Each round yields four items: the smiley, a blank, the link and another blank.
    for (int i = 0; i < 4000; ++i)
        text += QStringLiteral(":) www.a.b ");
    RVDocument doc(&Sheet);
    AddMessageText(doc, text, 0, 0, nullptr, true);
    ASSERT_EQ(doc.ItemCount(), 4000 * 4);
    // The last round starts at item 3999 * 4 = 15996 with its smiley, and its link stands two
    // items later. Checking the end shows that the search did not stop or drift on the way.
    EXPECT_EQ(doc.Item(15996).Control->Describe(), QStringLiteral("smile 3"));
    EXPECT_EQ(doc.Item(15998).Tag, QByteArray("www.a.b"));
}

// The longest run of text without a space or break opportunity.
int LongestRun(const QString& text)
{
    int longest = 0, run = 0;
    for (const QChar c : text) {
        // Counts UTF-16 units and not visible characters, so an emoji outside the basic plane adds
        // 2 to the run. Spaces and break opportunities both reset it to 0.
        run = (c.isSpace() || c == QChar(BreakOpportunity)) ? 0 : run + 1;
        longest = qMax(longest, run);
    }
    return longest;
}

// True if the text contains half of a surrogate pair, which is what a cut between the two units
// would leave behind.
bool HasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The test for the end comes first, so the unit after the last one is never read. The
        // check below guards the first unit in the same way.
        if (text[i].isHighSurrogate() && (i + 1 == text.size() || !text[i + 1].isLowSurrogate()))
            return true;
        if (text[i].isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate()))
            return true;
    }
    return false;
}

TEST(RenderText, LongRunsGetBreakOpportunitiesAndNothingElseChanges)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The two emoji rows belong together. The leading x shifts the pairs by one unit, so a cut
    // after a fixed number of units would split a pair in one of the two rows whatever that number
    // is.
    struct Case
    {
        const char* name;
        QString text;
    } cases[] = {
        {"short", QStringLiteral("a few words")},
        {"exactly the run", QString(MaxUnbrokenRun, u'x')},
        {"one long word", QString(5000, u'x')},
        {"long words between spaces", (QString(700, u'y') + u' ').repeated(20)},
        {"pairs never split", emoji.repeated(1000)},
        {"odd start of pairs", u'x' + emoji.repeated(1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = BreakLongRuns(c.text);
        // The limit is inclusive: a word of exactly MaxUnbrokenRun units passes and has to come
        // back unchanged.
        EXPECT_LE(LongestRun(shown), MaxUnbrokenRun);
        EXPECT_FALSE(HasLoneSurrogate(shown));
        QString back = shown;
        // Taking the inserted characters out again must give the input back. This works as a proof
        // only because none of the inputs contains a break opportunity of its own.
        back.remove(QChar(BreakOpportunity));
        EXPECT_EQ(back, c.text);
        if (LongestRun(c.text) <= MaxUnbrokenRun) {
            EXPECT_EQ(shown, c.text) << "text that lays out well stays as it is";
        }
    }
    EXPECT_EQ(ShownBody(QStringLiteral("short")), u"short");
    // Ten characters over the limit: the text is cut right at the limit, an ellipsis follows, and
    // the notice behind it gives the number of characters left out.
    const QString cut = ShownBody(QString(MaxShownBodyChars + 10, u'z'));
    EXPECT_TRUE(cut.startsWith(QString(MaxShownBodyChars, u'z') + QChar(0x2026)));
    EXPECT_TRUE(cut.contains(QStringLiteral("10 more characters"))) << cut.right(100).toStdString();
    // Here the text has two units per emoji, twice the limit in all, and the cut must not leave
    // half a pair at the end.
    EXPECT_FALSE(HasLoneSurrogate(ShownBody(emoji.repeated(MaxShownBodyChars))));
}

TEST_F(RenderWorld, HugeMessagesShowShortenedAndBroken)
{
    // 1048576 characters without a break, well over the shown limit, so both the shortening and
    // the splitting of long runs have to act on it.
    const QString word(1024 * 1024, u'w');
    // The link is 1019 characters long. It needs break opportunities in its visible text, but
    // these must not get into its target.
    const QString link = QStringLiteral("http://example.org/") + QString(1000, u'p');
    struct Case
    {
        const char* name;
        std::function<void(TZIMessage&)> setup;
    } cases[] = {
        {"plain one word", [&](TZIMessage& m) { m.Body = word; }},
        {"xhtml one word",
         [&](TZIMessage& m) {
             // The plain body is set along with the XHTML, as a message with both forms would have
             // it.
             m.Body = word;
             m.Html = QStringLiteral("<body><span style='color: red'>") + word + QStringLiteral("</span></body>");
         }},
        {"system text", [&](TZIMessage& m) {
             m.MsgType = MessageSysmsg;
             m.Body = word;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the view so that the size checks measure this message alone.
        View->Clear();
        auto m = Message(QString());
        c.setup(*m);
        RenderMessage(*View, false, QImage(), *m, 128, false, false, true, true, nullptr);
        const QString shown = View->PlainText();
        // The extra eighth leaves room for the header, the inserted break opportunities and the
        // notice about the cut. The next check makes sure that the shortening does not go below
        // the limit.
        EXPECT_LT(shown.size(), MaxShownBodyChars + MaxShownBodyChars / 8);
        EXPECT_GT(shown.size(), MaxShownBodyChars);
        EXPECT_LE(LongestRun(shown), MaxUnbrokenRun);
        // The notice must give the exact number of characters left out, here the word's length
        // minus the limit.
        EXPECT_TRUE(shown.contains(QString::number(word.size() - MaxShownBodyChars) + QStringLiteral(" more")));
    }
    // A long link keeps its whole target.
    View->Clear();
    RenderMessage(*View, true, QImage(), *Message(QStringLiteral("see ") + link), 128, false, false, true, true,
                  nullptr);
    const RVDocument& doc = View->Document();
    bool found = false;
    for (int i = 0; i < doc.ItemCount(); ++i) {
        // Tags are bytes, so the link is compared in UTF-8. Equality shows that the target is
        // complete and free of break opportunities, while the visible text is checked for them
        // separately.
        if (doc.Item(i).Tag == link.toUtf8()) {
            found = true;
            EXPECT_LE(LongestRun(doc.Item(i).Text), MaxUnbrokenRun);
        }
    }
    // Without this the test would pass even if no item carried the link, because the check inside
    // the loop would never run.
    EXPECT_TRUE(found) << Dump();
}

TEST_F(RenderWorld, XhtmlOfAReceivedStanza)
{
    // The plain body and the XHTML hold different texts, so the dump shows which one was used. The
    // ampersands are escaped once, as XML requires.
    const QByteArray stanza =
        "<message from='bob@example.org/home' to='me@example.org' type='chat'>"
        "<body>plain /me</body>"
        "<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>"
        "<p><span style='color: #0000ff; font-size: 12pt'>blue &amp; big</span><br/>"
        "<span style='text-decoration: underline'>http://example.org/?a=1&amp;b=2</span></p>"
        "</body></html></message>";
    std::unique_ptr<TXMLTag> tag = ParseXmlString(stanza);
    ASSERT_TRUE(tag);
    std::unique_ptr<TZIMessage> m = TZIMessage::CreateFromTag(*tag, true);
    // If the XHTML were lost on the way from the stanza, the renderer would use the plain body.
    // Asserting here separates that failure from a rendering error.
    ASSERT_FALSE(m->Html.isEmpty());
    RenderMessage(*View, false, QImage(), *m, 128, false, false, true, true, nullptr);
    // The entities are decoded exactly once, in the text as well as in the link's tag. The line
    // break starts the second paragraph, and the link keeps the jump style although its span asks
    // for underlining.
    EXPECT_EQ(Dump(), std::string("P0 table 1x2\n  cell 0,0 narrow\n    P1 text {#800000} tag=1 \"[bob]\"\n"
                                  "  cell 0,1 middle\n    P0 text {#0000ff 12pt} \"blue & big\"\n"
                                  "    P0 text jump tag=http://example.org/?a=1&b=2 \"http://example.org/?a=1&b=2\"\n"));
}
