/*
 * Turns an RVDocument into XHTML-IM body content and does small text jobs for the rich-text views.
 * RichViewToXhtml walks the text items, takes each one's style from the document's own sheet
 * through XhtmlDeclarations, and escapes both the style and the text; XhtmlImElement then wraps
 * the result. FontInfoToText and TextToFontInfo are a pair and must keep the same field order. No
 * function here keeps state between calls.
 */
#include "conversations/richxhtml.h"

#include "core/xmlescape.h"
#include "gui/richviewwidget.h"

using namespace zirk::platform;

namespace {

// A font name as a CSS value: nothing that could end the declaration or
// the attribute.
QString CssFontName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        // XML escaping alone would not do here: a parser undoes it before the CSS is read, so an
        // escaped quote would arrive as a plain one. Dropping the characters turns "Arial;x" into
        // "Arialx".
        if (c == u';' || c == u':' || c == u'"' || c == u'\'' || c == u'{' || c == u'}' || c == u'<' || c == u'>'
            || c == u'\\' || c.unicode() < 32)
            continue;
        out += c;
    }
    return out.trimmed();
}

}  // namespace

QString ColorToHtml(uint32_t colour)
{
    // RVNoColor has no red, green or blue of its own and comes out as black, "#000000".
    const uint32_t rgb = colour == RVNoColor ? 0 : colour;
    // Red sits in the lowest byte: 0x000080FF gives r = FF, g = 80, b = 00 and so "#FF8000".
    const unsigned r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    return QStringLiteral("#%1%2%3")
        .arg(r, 2, 16, QLatin1Char('0'))
        .arg(g, 2, 16, QLatin1Char('0'))
        .arg(b, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString ItemTextToXml(const QString& text)
{
    return XmlEscapeWithApos(text);
}

QString XhtmlDeclarations(const RVTextStyle& style)
{
    QString css = QStringLiteral("font-family: ") + CssFontName(style.FontName) + u';';
    css += QStringLiteral("font-size: ") + QString::number(style.Size) + QStringLiteral("pt;");
    if (style.Style & RVBold)
        css += QStringLiteral("font-weight: bold;");
    if (style.Style & RVItalic)
        css += QStringLiteral("font-style: italic;");
    if (style.Style & RVUnderline)
        css += QStringLiteral("text-decoration: underline;");
    css += QStringLiteral("color: ") + ColorToHtml(style.Color) + u';';
    return css;
}

QString RichViewToXhtml(const RVDocument& doc)
{
    QString out;
    const RVStyle& sheet = doc.Style();
    for (int i = 0; i < doc.ItemCount(); ++i) {
        const RVItem& item = doc.Item(i);
        if (item.Kind != RVItemKind::Text)
            continue;
        // Tested before the empty-text check below, so an empty paragraph between two others still
        // gives its line break. Empty paragraphs at the start leave the output empty and therefore
        // add none.
        if (item.NewPara && !out.isEmpty())
            out += QStringLiteral("<br/>");
        if (item.Text.isEmpty())
            continue;
        // A paragraph separator inside an item is a line break as well.
        const QStringList lines = QString(item.Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                      .replace(u'\r', u'\n')
                                      .replace(QChar(0x2029), u'\n')
                                      .split(u'\n');
        // An item whose style number lies outside the sheet still goes out, as bare escaped text
        // without a span.
        const bool styled = item.StyleNo >= 0 && item.StyleNo < sheet.TextStyleCount();
        const QString open = styled ? QStringLiteral("<span style=\"")
                                          + XmlEscapeWithApos(XhtmlDeclarations(sheet.TextStyle(item.StyleNo)))
                                          + QStringLiteral("\">")
                                    : QString();
        // Breaks stand between the spans, so each line is wrapped in its own. CR LF was made one
        // LF first: "a", CR LF, CR LF, "b" splits into "a", an empty line and "b", and gives two
        // breaks with no empty span.
        for (qsizetype l = 0; l < lines.size(); ++l) {
            if (l > 0)
                out += QStringLiteral("<br/>");
            if (lines[l].isEmpty())
                continue;
            out += open + ItemTextToXml(lines[l]) + (styled ? QStringLiteral("</span>") : QString());
        }
    }
    return out;
}

QString XhtmlImElement(const QString& bodyContent)
{
    if (bodyContent.isEmpty())
        return QString();
    return QStringLiteral("<html xmlns=\"") + QLatin1String(XhtmlImNamespace) + QStringLiteral("\"><body xmlns=\"")
           + QLatin1String(XhtmlNamespace) + QStringLiteral("\"><p>") + bodyContent
           + QStringLiteral("</p></body></html>");
}

QString GetRichViewText(const RVDocument& doc)
{
    return doc.PlainText();
}

bool RichViewHasText(const RVDocument& doc)
{
    for (int i = 0; i < doc.ItemCount(); ++i) {
        const RVItem& item = doc.Item(i);
        if (item.Kind == RVItemKind::Text && !item.Text.trimmed().isEmpty())
            return true;
        // Cells are documents themselves, so the test calls itself for each and also finds text in
        // nested tables. RichViewToXhtml skips tables: a document with text only in a table is
        // true here but gives no XHTML.
        if (item.Kind == RVItemKind::Table && item.Table) {
            for (int r = 0; r < item.Table->RowCount(); ++r)
                for (int c = 0; c < item.Table->ColCount(); ++c)
                    if (RichViewHasText(item.Table->Cell(r, c).Doc))
                        return true;
        }
    }
    return false;
}

void SetRichViewText(RichView& view, const QString& text, bool clear)
{
    if (clear)
        view.Clear();
    view.Document().AddText(text, RVNormalText, -1);
    view.Reformat();
}

bool ViewHasSelection(const RichViewBase& view)
{
    return view.HasSelection();
}

QString TrimTrailingLineBreaks(QString text)
{
    qsizetype n = text.size();
    // Stops at the first other character, a blank included: "a", LF, blank, LF loses only the last
    // LF.
    while (n > 0 && (text[n - 1] == u'\r' || text[n - 1] == u'\n'))
        --n;
    text.truncate(n);
    return text;
}

QString FontInfoToText(const RVTextStyle* style)
{
    if (!style)
        return QString();
    QString styles;
    if (style->Style & RVBold)
        styles += u'b';
    if (style->Style & RVItalic)
        styles += u'i';
    if (style->Style & RVUnderline)
        styles += u'u';
    // The font name goes last because it may hold commas; the reader takes three fields and keeps
    // the rest whole. Size 10, colour 255, bold and underlined Arial gives "10,255,bu,Arial".
    return QString::number(style->Size) + u',' + QString::number(style->Color) + u',' + styles + u','
           + style->FontName;
}

void TextToFontInfo(const QString& text, RVTextStyle& style)
{
    if (text.isEmpty())
        return;
    QString rest = text;
    // The next field and its comma; empty when no comma follows.
    auto field = [&rest]() {
        const qsizetype comma = rest.indexOf(u',');
        if (comma < 0)
            return QString();
        const QString f = rest.left(comma);
        rest.remove(0, comma + 1);
        return f;
    };
    bool ok = false;
    const int size = field().toInt(&ok);
    if (ok && size > 0)
        style.Size = size;
    // Each conversion sets ok afresh, so a bad size does not spoil the colour: "x,255,b,Arial"
    // keeps the old size and still takes colour 255.
    const uint colour = field().toUInt(&ok);
    if (ok)
        style.Color = colour;
    const QString styles = field();
    // Flags are set but not cleared: reading "10,0,,Arial" over a bold style leaves it bold. Pass
    // a style without flags to get the stored one back exactly.
    if (styles.contains(u'b'))
        style.Style |= RVBold;
    if (styles.contains(u'i'))
        style.Style |= RVItalic;
    if (styles.contains(u'u'))
        style.Style |= RVUnderline;
    if (!rest.isEmpty())
        style.FontName = rest;
}
