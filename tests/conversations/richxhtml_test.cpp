// Editor text turned into XHTML-IM and back into rendered items: the body
// content for documents of text styles, the form it travels in, and the
// round trip editor -> XHTML -> rendering; the small editor operations.
#include "conversations/richxhtml.h"

#include "conversations/msgrender.h"
#include "gui/richviewwidget.h"

#include <QApplication>
#include <QTextCursor>

#include <gtest/gtest.h>

using namespace zirk::platform;

namespace {

// A sheet with a few editor styles beside the standard ones.
struct TSheet
{
    // One RVTextStyle is reused, so fields not set again carry over: RedItalic keeps Arial from
    // the bold style, but loses bold because Style is assigned whole. The reset before Mono drops
    // underline, italic and the 14pt size.
    TSheet()
    {
        RVTextStyle s;
        s.FontName = QStringLiteral("Arial");
        s.Style = RVBold;
        Bold = Sheet.AddTextStyle(s);
        s.Style = RVItalic | RVUnderline;
        // Colours hold red in the lowest byte and blue in the highest, the reverse of HTML order,
        // so 0x0000FF is written as #FF0000 and 0x804000 below as #004080.
        s.Color = 0x0000FF;  // red
        s.Size = 14;
        RedItalic = Sheet.AddTextStyle(s);
        s = RVTextStyle();
        s.FontName = QStringLiteral("Courier New");
        s.Color = 0x804000;  // blue-ish
        s.Size = 9;
        Mono = Sheet.AddTextStyle(s);
    }
    RVStyle Sheet;
    // Indices returned by Sheet.AddTextStyle. They are passed as style numbers to AddText and mean
    // something only for documents built on this Sheet.
    int Bold, RedItalic, Mono;
};

}  // namespace

TEST(RichToXhtml, BodyContentOfDocuments)
{
    TSheet t;
    // The declarations expected for style 0. The strings compare exactly, so order counts: family,
    // size, then weight, slant and decoration if set, and colour last.
    const QString normal = QStringLiteral("font-family: Arial;font-size: 10pt;color: #000000;");
    const struct
    {
        const char* Name;
        std::function<void(RVDocument&)> Fill;
        QString Xhtml;
    } cases[] = {
        {"empty document", [](RVDocument&) {}, QString()},
        {"one bold line", [&](RVDocument& d) { d.AddText(QStringLiteral("Hi"), t.Bold, 0); },
         QStringLiteral("<span style=\"font-family: Arial;font-size: 10pt;font-weight: bold;color: #000000;\">Hi</span>")},
        {"two lines and an empty one between",
         [](RVDocument& d) {
             // The last argument of AddText places the item: 0 starts a new line, -1 continues the
             // current one. The empty middle item yields no span but still its line break, hence
             // two <br/> in a row between a and b.
             d.AddText(QStringLiteral("a"), 0, 0);
             d.AddText(QString(), 0, 0);
             d.AddText(QStringLiteral("b"), 0, 0);
         },
         QStringLiteral("<span style=\"%1\">a</span><br/><br/><span style=\"%1\">b</span>").arg(normal)},
        {"every item its own span",
         [&](RVDocument& d) {
             // x and y share style 0 and one line, yet they are expected as two spans: neighbours
             // of equal style are not merged.
             d.AddText(QStringLiteral("x"), 0, 0);
             d.AddText(QStringLiteral("y"), 0, -1);
             d.AddText(QStringLiteral("z"), t.RedItalic, -1);
         },
         QStringLiteral("<span style=\"%1\">x</span><span style=\"%1\">y</span><span style=\"font-family: Arial;"
                        "font-size: 14pt;font-style: italic;text-decoration: underline;color: #FF0000;\">z</span>")
             .arg(normal)},
        {"markup characters are escaped",
         [](RVDocument& d) { d.AddText(QStringLiteral("<b> & 'q' \"d\""), 0, 0); },
         QStringLiteral("<span style=\"%1\">&lt;b&gt; &amp; &apos;q&apos; &quot;d&quot;</span>").arg(normal)},
        {"a picture at a line start goes with its line break",
         [](RVDocument& d) {
             // The picture starts the second line and b continues it with -1. As the picture is
             // left out together with the break it carried, a and b end up side by side with no
             // <br/>.
             d.AddText(QStringLiteral("a"), 0, 0);
             d.AddPicture(QImage(2, 2, QImage::Format_RGB32), 0);
             d.AddText(QStringLiteral("b"), 0, -1);
         },
         QStringLiteral("<span style=\"%1\">a</span><span style=\"%1\">b</span>").arg(normal)},
        {"a font name cannot add declarations",
         [&](RVDocument& d) {
             RVTextStyle s;
             // The quotes, semicolons and colons are dropped from the name while the letters stay,
             // giving Evilcolorredx. Otherwise the quote would end the style attribute and the
             // semicolon would start a new declaration.
             s.FontName = QStringLiteral("Evil\";color:red;x:'");
             d.AddText(QStringLiteral("e"), d.Style().AddTextStyle(s), 0);
         },
         QStringLiteral("<span style=\"font-family: Evilcolorredx;font-size: 10pt;color: #000000;\">e</span>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh document, but the sheet is shared, so a style added by one case
        // remains there for those after it.
        RVDocument doc(&t.Sheet);
        c.Fill(doc);
        EXPECT_EQ(RichViewToXhtml(doc), c.Xhtml);
    }
}

TEST(RichToXhtml, TravelsInTodaysXhtmlImForm)
{
    // An empty body gives an empty string, not an empty html wrapper.
    EXPECT_EQ(XhtmlImElement(QString()), QString());
    EXPECT_EQ(XhtmlImElement(QStringLiteral("<span>x</span>")),
              QStringLiteral("<html xmlns=\"http://jabber.org/protocol/xhtml-im\"><body "
                             "xmlns=\"http://www.w3.org/1999/xhtml\"><p><span>x</span></p></body></html>"));
}

TEST(RichToXhtml, ColoursAndTheRememberedFont)
{
    EXPECT_EQ(ColorToHtml(0x0000FF), QStringLiteral("#FF0000"));
    EXPECT_EQ(ColorToHtml(0x00FF00), QStringLiteral("#00FF00"));
    // Three different bytes show the full swap: 0x123456 has red 56, green 34 and blue 12.
    EXPECT_EQ(ColorToHtml(0x123456), QStringLiteral("#563412"));

    RVTextStyle s;
    s.Size = 10;
    s.Color = 0;
    s.Style = RVBold;
    s.FontName = QStringLiteral("Tahoma");
    // The remembered form is size, colour as a number, style letters and font name, separated by
    // commas.
    EXPECT_EQ(FontInfoToText(&s), QStringLiteral("10,0,b,Tahoma"));
    EXPECT_EQ(FontInfoToText(nullptr), QString());
    s.Style = RVUnderline | RVItalic | RVBold;
    s.Size = 16;
    s.Color = 0x0000FF;
    // The font name is the last field, so a comma inside it must survive reading back. Size,
    // colour, style and name all differ here from the defaults of a new RVTextStyle, so a field
    // that was not read would show up.
    s.FontName = QStringLiteral("Courier, New");
    RVTextStyle fresh;
    TextToFontInfo(FontInfoToText(&s), fresh);
    EXPECT_EQ(fresh.Size, 16);
    EXPECT_EQ(fresh.Color, 0x0000FFu);
    EXPECT_EQ(fresh.Style, unsigned(RVBold | RVItalic | RVUnderline));
    EXPECT_EQ(fresh.FontName, QStringLiteral("Courier, New"));

    // Numbers that do not parse keep the old values; styles are only added.
    RVTextStyle kept;
    // Italic is set beforehand to tell adding from replacing: reading the letter b must leave both
    // flags set. The empty name after the last comma keeps Arial.
    kept.Style = RVItalic;
    TextToFontInfo(QStringLiteral("x,y,b,"), kept);
    EXPECT_EQ(kept.Size, 10);
    EXPECT_EQ(kept.Color, 0u);
    EXPECT_EQ(kept.Style, unsigned(RVBold | RVItalic));
    EXPECT_EQ(kept.FontName, QStringLiteral("Arial"));
    // Without commas the text is the font name.
    TextToFontInfo(QStringLiteral("Verdana"), kept);
    EXPECT_EQ(kept.FontName, QStringLiteral("Verdana"));
    EXPECT_EQ(kept.Size, 10);
}

TEST(RichToXhtml, SmallTextOperations)
{
    // Carriage returns and line feeds are removed from the end however many there are, but the
    // blank before them stays.
    EXPECT_EQ(TrimTrailingLineBreaks(QStringLiteral("a \r\n\r\n")), QStringLiteral("a "));
    EXPECT_EQ(TrimTrailingLineBreaks(QStringLiteral("\n")), QString());
    RVStyle sheet;
    RVDocument doc(&sheet);
    EXPECT_FALSE(RichViewHasText(doc));
    doc.AddText(QStringLiteral("   "), 0, 0);
    // Placed with -1, the picture shares the line of the blanks. It adds nothing to the text read
    // below, where the only line break comes from x.
    doc.AddPicture(QImage(2, 2, QImage::Format_RGB32), -1);
    EXPECT_FALSE(RichViewHasText(doc)) << "blanks and pictures are no text";
    doc.AddText(QStringLiteral("x"), 0, 0);
    EXPECT_TRUE(RichViewHasText(doc));
    EXPECT_EQ(GetRichViewText(doc), QStringLiteral("   \nx"));
}

// ---- the round trip --------------------------------------------------------

struct TRoundTrip
{
    // Also serves as the test's name suffix through the lambda at the end, so it must be unique
    // and contain only characters GoogleTest accepts in names, with no blanks.
    const char* Name;
    // Typed into the editor: each piece in its style (-1: a line break).
    std::vector<std::pair<QString, int>> Pieces;
    // The rendered items.
    const char* Dump;
};

class RoundTrip : public ::testing::TestWithParam<TRoundTrip>
{
};

// Types the pieces into an editor, converts its items to XHTML, wraps them and renders the result
// into a second document, whose dump is compared. The XHTML is printed on failure, which helps
// tell which half went wrong.
TEST_P(RoundTrip, EditorToXhtmlToRendering)
{
    TSheet t;
    // Style numbers in the cases: 100 + n means the sheet's n-th editor style.
    const int styles[] = {0, t.Bold, t.RedItalic, t.Mono};
    RichEdit editor(&t.Sheet);
    for (const auto& [text, style] : GetParam().Pieces) {
        if (style < 0) {
            // A negative style only starts a new block and the piece's text is ignored. Two of
            // them in a row leave an empty line, as in LinesStayLines.
            editor.textCursor().insertBlock();
            continue;
        }
        // The piece's number is an index into the styles array, so it must lie from 0 to 3:
        // standard, bold, red italic, mono. The style is applied first because inserted plain text
        // takes the format current at the cursor.
        editor.ApplyTextStyle(styles[style]);
        editor.insertPlainText(text);
    }
    const QString html = XhtmlImElement(RichViewToXhtml(editor.Items()));
    // The rendering uses the same sheet as the editor, so both sides share the style 0 that the
    // dump measures differences against.
    RVDocument shown(&t.Sheet);
    AddXhtml(shown, 0, html, nullptr);
    // Styles print by their differences from style 0.
    EXPECT_EQ(shown.Dump().toStdString(), std::string(GetParam().Dump)) << html.toStdString();
}

// In the dumps, P0 begins a line and + continues it; quotes inside a text appear with a backslash.
// An address typed as plain text comes back as an item of its own: one typed piece becomes three,
// with the address as the jump tag and its & intact after escaping and reading back. The mono case
// prints 0x804000 as #004080.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    ::testing::Values(
        TRoundTrip{"PlainText", {{QStringLiteral("hello"), 0}}, "P0 text normal \"hello\"\n"},
        TRoundTrip{"BoldThenPlain",
                   {{QStringLiteral("bold"), 1}, {QStringLiteral(" plain"), 0}},
                   "P0 text {b} \"bold\"\n+  text normal \" plain\"\n"},
        TRoundTrip{"ColourSizeItalicUnderline",
                   {{QStringLiteral("red"), 2}},
                   "P0 text {iu #ff0000 14pt} \"red\"\n"},
        TRoundTrip{"OtherFontAndSmallSize",
                   {{QStringLiteral("mono"), 3}},
                   "P0 text {#004080 Courier New 9pt} \"mono\"\n"},
        TRoundTrip{"LinesStayLines",
                   {{QStringLiteral("one"), 0}, {QString(), -1}, {QString(), -1}, {QStringLiteral("three"), 1}},
                   "P0 text normal \"one\"\nP0 text normal \"\"\nP0 text {b} \"three\"\n"},
        TRoundTrip{"MarkupCharactersStayText",
                   {{QStringLiteral("<i>&amp; 'x' \"y\"</i>"), 1}},
                   "P0 text {b} \"<i>&amp; 'x' \\\"y\\\"</i>\"\n"},
        TRoundTrip{"LinksAreFoundAgain",
                   {{QStringLiteral("see http://example.org/a?b=1&c=2 now"), 0}},
                   "P0 text normal \"see \"\n+  text jump tag=http://example.org/a?b=1&c=2 "
                   "\"http://example.org/a?b=1&c=2\"\n+  text normal \" now\"\n"},
        TRoundTrip{"NonLatinText",
                   {{QStringLiteral("\u00e9t\u00e9 \u4e2d\u6587 \U0001F600"), 2}},
                   "P0 text {iu #ff0000 14pt} \"\u00e9t\u00e9 \u4e2d\u6587 \U0001F600\"\n"}),
    [](const auto& info) { return std::string(info.param.Name); });
