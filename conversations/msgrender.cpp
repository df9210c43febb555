/*
 * Turns a chat message into items of a rich-view document. RenderMessage writes the header (time
 * stamp, then nick or avatar) and sends the body down one of three paths: XHTML, system text or
 * plain text. Plain text is cut at smiley codes, and the stretches between them are cut again at
 * links; the XHTML walker feeds its text runs through those same steps. The smiley source and the
 * current nick are shared state in this unit, so the nick has to be set before a body is rendered,
 * because the "/me" inserter reads it from there. Colours and fonts become numbers in the view's
 * style sheet, which is searched before it is added to.
 */
#include "conversations/msgrender.h"

#include "core/jid.h"
#include "core/language.h"
#include "core/parsecolor.h"
#include "core/xmlparser.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "gui/resmodule.h"
#include "gui/xform.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using namespace zirk::platform;

// Optional hook for the name shown for a JID. While it is unset, RenderName derives a name from
// the JID itself.
std::function<QString(const QString& jid, bool withResource)> RenderDisplayName;
// Optional replacement for the system clock. It decides what counts as today in time stamps and
// supplies the moment shown on notice lines.
std::function<QDateTime()> RenderClock;

namespace {

// Not owned: nothing here deletes it, so whoever sets it must keep the object alive or set null
// first. Null means that no smileys are looked for or drawn.
const IRenderSmileys* g_smileys = nullptr;

// The nick of the message being rendered, for AddMeNick.
uint32_t g_nickColour = 0;
QString g_nickText;

QDateTime RenderNow()
{
    return RenderClock ? RenderClock() : QDateTime::currentDateTime();
}

QString RenderName(const QString& jid)
{
    if (RenderDisplayName)
        return RenderDisplayName(jid, false);
    // Without the hook, the user part up to the first '%' is the name, so a user part "ann%host"
    // gives "ann". When nothing is left, as with "%host", the bare JID stands in and the name is
    // not blank.
    QString name = JidUser(jid);
    const qsizetype percent = name.indexOf(QLatin1Char('%'));
    if (percent >= 0)
        name.truncate(percent);
    return name.isEmpty() ? BareJid(jid) : name;
}

QString TrimTrailingBreaks(QString text)
{
    // Counts back over the breaks and cuts once. Breaks inside the text stay, and a text made only
    // of breaks becomes empty.
    qsizetype n = text.size();
    while (n > 0 && (text[n - 1] == u'\r' || text[n - 1] == u'\n'))
        --n;
    text.truncate(n);
    return text;
}

// Lower case code unit by code unit, so positions stay those of the text.
QString LowerUnits(const QString& text)
{
    // QString::toLower may turn one character into several, which would shift every later
    // position. AddTextWithLinks finds links in the lowered copy but cuts them out of the
    // original, so both must have the same length.
    QString out = text;
    for (QChar& c : out)
        c = c.toLower();
    return out;
}

void AddTimeStamp(RVDocument& doc, const QDateTime& moment, bool withDate)
{
    // The date is left out only when the caller did not ask for it and the moment falls on the
    // current day, so a delayed message from yesterday shows its date even in the short form.
    const bool today = moment.date() == RenderNow().date();
    const QString format = (withDate || !today) ? QStringLiteral("dd/MM/yy hh:mm") : QStringLiteral("hh:mm");
    const int style = TextStyleIndex(doc.Style(), 0, TimeStampColour);
    doc.AddText(QLatin1Char('[') + moment.toString(format) + QStringLiteral("] "), style, 1, "1");
}

int GifFrameCount(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    return reader.imageCount();
}

// Link prefixes in the order they are tried.
const std::array<QString, 14> LinkPrefixes = {
    QStringLiteral("http:"),   QStringLiteral("www."),   QStringLiteral("ftp:"),   QStringLiteral("ftp."),
    QStringLiteral("https:"),  QStringLiteral("mailto:"), QStringLiteral("xmpp:"),  QStringLiteral("waste:"),
    QStringLiteral("ed2k:"),   QStringLiteral("sig2dat:"), QStringLiteral("magnet:"), QStringLiteral("ajfsp:"),
    QStringLiteral("\\\\"),    QStringLiteral("file:")};

// The first place at or after from where prefix begins a link: a prefix
// inside a word ("profile:") is none.
qsizetype FindLinkPrefix(const QString& lower, const QString& prefix, qsizetype from)
{
    // The search is case-sensitive and the prefixes are in lower case, so the text must be lowered
    // beforehand. The character before a hit is checked even when it lies before from. After a
    // rejected hit the search moves on by one character.
    for (qsizetype p = lower.indexOf(prefix, from); p >= 0; p = lower.indexOf(prefix, p + 1)) {
        if (p == 0 || !lower[p - 1].isLetterOrNumber())
            return p;
    }
    return -1;
}

bool IsUrlDelimiter(QChar c)
{
    // Codes up to 32 take in the blank, tabs and line breaks. Other punctuation, such as a comma
    // or a full stop, does not end a link and stays part of its target.
    return c.unicode() <= 32 || c == u'(' || c == u')' || c == u'<' || c == u'>';
}

TXhtmlFont FontOf(const RVTextStyle& s)
{
    // The values are given by position, so they must follow the field order of TXhtmlFont.
    return TXhtmlFont{s.FontName, s.Style, s.Color, s.Size};
}

// A CSS font size in points: "12pt", "16px", "1.5em", "120%" or a bare
// integer (the older form); false when it is none of these.
bool ParseFontSize(const QString& value, int current, int& size)
{
    // With a current size of 10, "16px" gives 16 * 0.75 = 12, "1.5em" gives 15 and "120%" gives
    // 12. On failure size is left untouched, so the caller keeps its old value.
    QString v = value.trimmed().toLower();
    double factor = 1.0;
    bool relative = false;
    bool unit = true;
    if (v.endsWith(QLatin1String("pt"))) {
        v.chop(2);
    } else if (v.endsWith(QLatin1String("px"))) {
        v.chop(2);
        factor = 0.75;
    } else if (v.endsWith(QLatin1String("em"))) {
        // "1.2rem" also lands here, but "1.2r" remains after the cut, which is no number, so it is
        // refused.
        v.chop(2);
        relative = true;
    } else if (v.endsWith(u'%')) {
        v.chop(1);
        relative = true;
        factor = 0.01;
    } else {
        unit = false;
    }
    bool ok = false;
    double n = 0;
    if (unit) {
        n = v.trimmed().toDouble(&ok);
    } else {
        // Without a unit only whole numbers count: "12" is taken, "1.5" is not.
        n = v.toInt(&ok);
    }
    if (!ok || !std::isfinite(n) || n <= 0 || n > 100000)
        return false;
    n *= factor;
    if (relative)
        n *= current;
    size = qBound(MinXhtmlFontSize, int(std::lround(n)), MaxXhtmlFontSize);
    return true;
}

// Applies a style attribute to the font state; false when it holds no
// declaration.
bool ApplyDeclarations(const QString& style, TXhtmlFont& font)
{
    bool found = false;
    for (const QString& piece : style.split(QLatin1Char(';'))) {
        const qsizetype colon = piece.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        // Set before the name and value are checked, so an unknown or incomplete declaration still
        // counts as found. The caller then pushes a style that may equal the current one, which
        // does no harm.
        found = true;
        const QString name = piece.left(colon).trimmed();
        const QString value = piece.mid(colon + 1).trimmed();
        if (name.isEmpty() || value.isEmpty())
            continue;
        if (name == u"font-family") {
            // The first family named, without its quotes.
            QString family = value.section(u',', 0, 0).trimmed();
            family.remove(u'"').remove(u'\'');
            if (!family.isEmpty())
                font.FontName = family.left(MaxXhtmlFontName);
        } else if (name == u"font-size") {
            // The current size is passed by value, so the same field can also receive the result.
            ParseFontSize(value, font.Size, font.Size);
        } else if (name == u"color") {
            uint32_t colour = 0;
            // A colour that parses to ColorNone keeps the inherited one. The mask clears the top
            // byte and leaves the three colour bytes.
            if (ParseColorText(value, true, colour) && colour != ColorNone)
                font.Color = colour & 0x00FFFFFFu;
        } else if (name == u"font-weight") {
            bool numeric = false;
            const int weight = value.toInt(&numeric);
            // Numbers from 600 up are bold, so "700" sets the bit and "400" clears it. Any other
            // word, such as "normal", clears it too, even where the element itself or an outer one
            // had set it.
            const bool bold = value == u"bold" || value == u"bolder" || (numeric && weight >= 600);
            font.Style = bold ? (font.Style | RVBold) : (font.Style & ~unsigned(RVBold));
        } else if (name == u"font-style") {
            font.Style = value == u"italic" ? (font.Style | RVItalic) : (font.Style & ~unsigned(RVItalic));
        } else if (name == u"text-decoration") {
            // The value may be a list, as in "underline overline", so it is split at blanks and
            // searched. A list without "underline" switches underlining off.
            const bool underline = value.split(u' ', Qt::SkipEmptyParts).contains(QStringLiteral("underline"));
            font.Style = underline ? (font.Style | RVUnderline) : (font.Style & ~unsigned(RVUnderline));
        }
    }
    return found;
}

}  // namespace

void SetRenderSmileys(const IRenderSmileys* smileys)
{
    g_smileys = smileys;
}

const IRenderSmileys* RenderSmileys()
{
    return g_smileys;
}

const TSmileyList& TSmileySetRender::Pictures() const
{
    // The hook runs on every call, not just the first, so it must cope with being called again.
    // The other methods reach the list through here and so see it after the hook has run.
    if (m_ensureLoaded)
        m_ensureLoaded();
    return m_pictures;
}

int TSmileySetRender::SmileyCount() const
{
    return int(Pictures().size());
}

QString TSmileySetRender::SmileyCode(int index) const
{
    const TSmileyList& list = Pictures();
    // An index out of range gives an empty code, which AddMessageText skips.
    return index >= 0 && index < list.size() ? list[index].Code : QString();
}

QImage TSmileySetRender::SmileyPicture(int index) const
{
    const TSmileyList& list = Pictures();
    if (index < 0 || index >= list.size() || !list[index].Picture)
        return {};
    return list[index].Picture->Image;
}

QByteArray TSmileySetRender::SmileyGif(int index) const
{
    const TSmileyList& list = Pictures();
    // An empty result means there is no GIF data for this index; AddSmiley then draws the still
    // picture instead.
    if (index < 0 || index >= list.size() || !list[index].Picture || list[index].Picture->Format != "gif")
        return {};
    return list[index].Picture->Data;
}

TSmileyList TSmileySetRender::PickerSmileys() const
{
    // Called only to run the loading hook, which must have its chance before m_names is read.
    Pictures();
    return m_names;
}

void ClearRenderState()
{
    // Forgets the nick only; the smiley source stays set.
    g_nickColour = 0;
    g_nickText.clear();
}

// ---- smiley control --------------------------------------------------------

void TZIRKSmileControl::SetSmile(int smile)
{
    // The size has to be known before the control goes into a document, because AddSmiley computes
    // the vertical shift from it. An unknown index gives a control of size zero.
    FSmile = smile;
    QImage picture;
    if (g_smileys && smile >= 0 && smile < g_smileys->SmileyCount())
        picture = g_smileys->SmileyPicture(smile);
    SetSize(picture.isNull() ? QSize(0, 0) : picture.size());
}

void TZIRKSmileControl::Paint(QPainter& painter, const QRect& rect)
{
    // The picture is looked up again at each paint and not kept, so a changed smiley set shows at
    // once. If the index no longer has a picture, the control resets itself to -1 and size zero
    // and stays blank until SetSmile is called again.
    QImage picture;
    if (g_smileys && FSmile >= 0 && FSmile < g_smileys->SmileyCount())
        picture = g_smileys->SmileyPicture(FSmile);
    if (picture.isNull()) {
        FSmile = -1;
        SetSize(QSize(0, 0));
        return;
    }
    painter.drawImage(rect.topLeft(), picture);
}

QString TZIRKSmileControl::Describe() const
{
    return QStringLiteral("smile %1").arg(FSmile);
}

// ---- styles ---------------------------------------------------------------

int TextStyleIndex(RVStyle& sheet, unsigned fontStyle, uint32_t colour)
{
    // Looks for a style equal to style 0 apart from font style and colour, and adds one only when
    // there is none, so repeated nicks and time stamps do not grow the sheet. Link styles are
    // passed over, since plain text must not become clickable. Everything needed from base is
    // copied before AddTextStyle changes the sheet.
    const RVTextStyle& base = sheet.TextStyle(0);
    for (int i = 0; i < sheet.TextStyleCount(); ++i) {
        const RVTextStyle& s = sheet.TextStyle(i);
        if (!s.Jump && s.Style == fontStyle && s.Color == colour
            && s.FontName.compare(base.FontName, Qt::CaseInsensitive) == 0 && s.Size == base.Size
            && s.BackColor == base.BackColor)
            return i;
    }
    RVTextStyle added;
    added.FontName = base.FontName;
    added.Size = base.Size;
    added.BackColor = base.BackColor;
    added.Style = fontStyle;
    added.Color = colour;
    const int no = sheet.AddTextStyle(added);
    // When the sheet refuses the new style, the text falls back to style 0.
    return no < 0 ? 0 : no;
}

int XhtmlStyleIndex(RVStyle& sheet, const TXhtmlFont& font)
{
    for (int i = 0; i < sheet.TextStyleCount(); ++i) {
        const RVTextStyle& s = sheet.TextStyle(i);
        if (!s.Jump && s.FontName.compare(font.FontName, Qt::CaseInsensitive) == 0
            && s.Style == font.Style && s.Color == font.Color && s.Size == font.Size)
            return i;
    }
    // The fonts come from the message, so the number of styles they can add is limited. At the
    // limit, styles already in the sheet are still found by the loop above, and a new font is
    // shown in style 0.
    if (sheet.TextStyleCount() >= XhtmlStyleLimit)
        return 0;
    RVTextStyle added;
    added.FontName = font.FontName;
    added.Style = font.Style;
    added.Color = font.Color;
    added.Size = font.Size;
    added.BackColor = sheet.TextStyle(0).BackColor;
    const int no = sheet.AddTextStyle(added);
    return no < 0 ? 0 : no;
}

// ---- text -----------------------------------------------------------------

QString BreakLongRuns(const QString& text)
{
    // Puts a break opportunity into runs without blanks so that the view can wrap them. If
    // MaxUnbrokenRun were 4, "abcdefgh" would become "abcd", the break character, then "efgh".
    // Text no longer than the limit cannot hold too long a run and returns at once.
    if (text.size() <= MaxUnbrokenRun)
        return text;
    QString out;
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isSpace() || c == QChar(BreakOpportunity)) {
            // A surrogate pair must not be torn apart. No break goes before a low surrogate, and a
            // high one that would be the last unit of a full run gets its break early, so the
            // whole pair moves to the next run.
            run = 0;
        } else if ((run >= MaxUnbrokenRun || (run == MaxUnbrokenRun - 1 && c.isHighSurrogate())) &&
                   !c.isLowSurrogate()) {
            // The copy is started only at the first break needed; until then out stays empty, and
            // at the end an empty out means the text is returned unchanged.
            if (out.isEmpty()) {
                out.reserve(text.size() + text.size() / MaxUnbrokenRun + 1);
                out = text.left(i);
            }
            out += QChar(BreakOpportunity);
            run = 0;
        }
        if (!out.isEmpty())
            out += c;
        ++run;
    }
    return out.isEmpty() ? text : out;
}

QString ShownBody(const QString& body)
{
    if (body.size() <= MaxShownBodyChars)
        return body;
    // Counts are in UTF-16 units. A body 500 units over the limit ends in a note that 500 more are
    // not shown, or 501 when the cut had to step back.
    qsizetype cut = MaxShownBodyChars;
    // The unit at cut is the first one left out. If it is a low surrogate, its other half would
    // end the shown part alone, so both are left out.
    if (body[cut].isLowSurrogate())
        --cut;
    QString note = Translate("messages", QStringLiteral("msgrender_Shortened__s"),
                             QStringLiteral("(%s more characters not shown; the whole message is in the history)"));
    note.replace(QStringLiteral("%s"), QString::number(body.size() - cut));
    return body.left(cut) + QStringLiteral("\u2026 ") + note;
}

void AddRichViewText(RVDocument& doc, const QString& text, int textStyle, int paraNo)
{
    doc.AddText(text, textStyle, paraNo);
}

void AddTaggedText(RVDocument& doc, const QString& text, int textStyle, int paraNo, const QByteArray& tag)
{
    doc.AddText(text, textStyle, paraNo, tag);
}

int FindTextFrom(const QString& text, const QString& sub, int start)
{
    // Positions are counted from 1, both in start and in the result, and -1 means not found.
    // Looking for "b" in "abcabc" from 3 searches from index 2, finds index 4 and returns 5. A
    // start of 0 or less searches from the beginning.
    if (sub.isEmpty())
        return -1;
    const qsizetype at = text.indexOf(sub, qMax(0, start - 1));
    return at < 0 ? -1 : int(at + 1);
}

void AddTextWithLinks(RVDocument& doc, const QString& text, int textStyle, int paraNo)
{
    const QString lower = LowerUnits(text);
    // Where each prefix next begins a link; recomputed only once passed.
    std::array<qsizetype, LinkPrefixes.size()> next;
    // -2 means not looked for yet, and -1 means there is none from here on. Since pos only grows,
    // a prefix at -1 need not be searched again, which keeps long texts with many links cheap.
    next.fill(-2);
    qsizetype pos = 0;
    for (;;) {
        qsizetype found = -1;
        // The first prefix in the list that still occurs decides, not the one furthest to the
        // left. What stands before it is added as plain text.
        for (size_t i = 0; i < LinkPrefixes.size(); ++i) {
            if (next[i] == -2 || (next[i] >= 0 && next[i] < pos))
                next[i] = FindLinkPrefix(lower, LinkPrefixes[i], pos);
            if (next[i] >= 0) {
                found = next[i];
                break;
            }
        }
        if (found < 0) {
            // Added even when nothing is left, so an empty text still passes its paragraph number
            // to the document.
            doc.AddText(BreakLongRuns(text.mid(pos)), textStyle, paraNo);
            return;
        }
        qsizetype end = found;
        // No prefix holds a delimiter, so a link is at least as long as its prefix and pos moves
        // forward in each round.
        while (end < text.size() && !IsUrlDelimiter(text[end]))
            ++end;
        doc.AddText(BreakLongRuns(text.mid(pos, found - pos)), textStyle, paraNo);
        // The paragraph number belongs to the first item only. From here on -1 keeps the pieces on
        // the same line.
        paraNo = -1;
        // The link's target stays whole; only its shown text gets breaks.
        const QByteArray target = text.mid(found, end - found).toUtf8();
        doc.AddText(BreakLongRuns(QString::fromUtf8(target)), RVJumpText, -1, target);
        pos = end;
    }
}

void AddSmiley(RVDocument& doc, int textStyle, int smileyIndex)
{
    if (!g_smileys || smileyIndex < 0 || smileyIndex >= g_smileys->SmileyCount())
        return;
    std::shared_ptr<RVControl> control;
    const QByteArray gif = g_smileys->SmileyGif(smileyIndex);
    // Only a count of exactly 1 is a still picture. A count the reader cannot determine is not 1
    // either, so such data goes to the animation control.
    if (!gif.isEmpty() && GifFrameCount(gif) != 1) {
        control = std::make_shared<RVAnimation>(gif);
    } else {
        auto smile = std::make_shared<TZIRKSmileControl>();
        smile->SetSmile(smileyIndex);
        control = smile;
    }
    const int ascent = QFontMetrics(doc.Style().Font(textStyle)).ascent();
    // Sets half the control's height against the font's ascent: with ascent 12, a height of 20
    // gives 12 - 10 - 1 = 1 and a height of 30 gives -4.
    const int shift = ascent - control->Size().height() / 2 - 1;
    doc.AddControl(control, -1, RVVAlign::Baseline, shift, textStyle);
}

bool AddMessageText(RVDocument& doc, QString text, int textStyle, int paraNo, TMeInserter inserter,
                    bool firstChunk)
{
    text = TrimTrailingBreaks(text);
    bool me = false;
    if (inserter && text.left(4).compare(QLatin1String("/me "), Qt::CaseInsensitive) == 0) {
        // Four characters are compared but three removed: the blank stays and separates the nick
        // from the text, so "/me waves" becomes the nick and " waves". The true result tells the
        // caller that the line already names its sender.
        text.remove(0, 3);
        inserter(doc, paraNo, firstChunk);
        paraNo = -1;
        me = true;
    }
    const int count = g_smileys ? g_smileys->SmileyCount() : 0;
    if (!AccountOption("messages/processsmiles", true) || count == 0) {
        AddTextWithLinks(doc, text, textStyle, paraNo);
        return me;
    }
    const bool strict = AccountOption("messages/strictsmiles", false);
    std::vector<QString> codes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        codes[size_t(i)] = g_smileys->SmileyCode(i);
    // First occurrence of each code at or after the rest's start (-2: not
    // looked for yet, -1: none); looked for again only once passed.
    std::vector<qsizetype> next(size_t(count), -2);
    qsizetype rest = 0;
    for (;;) {
        qsizetype best = -1;
        int bestIndex = -1;
        for (int i = 0; i < count; ++i) {
            const QString& code = codes[size_t(i)];
            // An empty code would match at every position without moving rest forward, and the
            // loop would not end.
            if (code.isEmpty())
                continue;
            qsizetype& at = next[size_t(i)];
            if (at == -2 || (at >= 0 && at < rest))
                at = text.indexOf(code, rest);
            // Only a place further left replaces the best one, so at the same place the code with
            // the lower index wins. With ":)" listed before ":))", the text ":))" shows a smiley
            // and a ")".
            if (at < 0 || (best >= 0 && at >= best))
                continue;
            // In strict mode a code needs a blank or the end of the text after it, and a blank or
            // the start of the rest before it: "hi :)" matches and "hi:)" does not. Only the space
            // character counts here, not a line break.
            if (strict) {
                const qsizetype after = at + code.size();
                if (after < text.size() && text[after] != u' ')
                    continue;
                if (at > rest && text[at - 1] != u' ')
                    continue;
            }
            best = at;
            bestIndex = i;
        }
        if (bestIndex < 0) {
            AddTextWithLinks(doc, text.mid(rest), textStyle, paraNo);
            return me;
        }
        // May add an empty stretch when the smiley comes first; that stretch carries the paragraph
        // number, as AddSmiley takes none and adds to the current line.
        AddTextWithLinks(doc, text.mid(rest, best - rest), textStyle, paraNo);
        paraNo = -1;
        rest = best + codes[size_t(bestIndex)].size();
        AddSmiley(doc, RVNormalText, bestIndex);
    }
}

void AddMeNick(RVDocument& doc, int paraNo, bool firstChunk)
{
    // Reads the nick and colour that RenderMessage stored just before the body. The "* " is put
    // only before the first text of a message, so a later XHTML run that starts with "/me " gets
    // the bare nick.
    const QString text = firstChunk ? QStringLiteral("* ") + g_nickText : g_nickText;
    doc.AddText(text, TextStyleIndex(doc.Style(), RVBold, g_nickColour), paraNo);
}

namespace {

// What an XHTML element does when shown. Of a peer's XHTML only the
// elements of the XHTML-IM recommended profile have an effect; the content
// of code and metadata elements is dropped; any other element shows its
// text plainly.
enum class TXhtmlKind { Other, Body, Inline, Block, ListItem, List, Link, Image, Break, Dropped };

struct TXhtmlElementKind
{
    const char16_t* Name;
    TXhtmlKind Kind;
    // Font style bits the element itself sets.
    unsigned Style;
};

constexpr TXhtmlElementKind XhtmlElements[] = {
    {u"body", TXhtmlKind::Body, 0},          {u"span", TXhtmlKind::Inline, 0},
    {u"strong", TXhtmlKind::Inline, RVBold}, {u"em", TXhtmlKind::Inline, RVItalic},
    {u"cite", TXhtmlKind::Inline, RVItalic}, {u"a", TXhtmlKind::Link, 0},
    {u"p", TXhtmlKind::Block, 0},            {u"blockquote", TXhtmlKind::Block, 0},
    {u"ul", TXhtmlKind::List, 0},            {u"ol", TXhtmlKind::List, 0},
    {u"li", TXhtmlKind::ListItem, 0},        {u"img", TXhtmlKind::Image, 0},
    {u"br", TXhtmlKind::Break, 0},           {u"script", TXhtmlKind::Dropped, 0},
    {u"style", TXhtmlKind::Dropped, 0},      {u"head", TXhtmlKind::Dropped, 0},
    {u"title", TXhtmlKind::Dropped, 0},      {u"object", TXhtmlKind::Dropped, 0},
    {u"embed", TXhtmlKind::Dropped, 0},      {u"applet", TXhtmlKind::Dropped, 0},
    {u"iframe", TXhtmlKind::Dropped, 0},     {u"noscript", TXhtmlKind::Dropped, 0},
    {u"template", TXhtmlKind::Dropped, 0},   {u"svg", TXhtmlKind::Dropped, 0},
    {u"math", TXhtmlKind::Dropped, 0},
};

// Names are compared exactly and the table is in lower case, so "P" counts as Other and only its
// text shows. The fallback is static, so the returned reference stays valid after the call.
const TXhtmlElementKind& XhtmlKindOf(QStringView name)
{
    static constexpr TXhtmlElementKind other{u"", TXhtmlKind::Other, 0};
    for (const TXhtmlElementKind& k : XhtmlElements)
        if (name == QStringView(k.Name))
            return k;
    return other;
}

// Open elements deeper than this have no effect of their own.
constexpr int MaxXhtmlDepth = 128;
// Longest link target and image description taken from a peer.
constexpr int MaxXhtmlHref = 2048;
constexpr int MaxXhtmlAlt = 256;

// One entry for each start tag that awaits its end tag; empty tags are not kept. StyleDepth lets
// closeTop undo the element's style, and LinkText gathers the label so that it can be compared
// with Href. An empty Href means the link had no usable target, and nothing is added for it on
// closing.
struct TXhtmlOpen
{
    QString Name;
    TXhtmlKind Kind = TXhtmlKind::Other;
    // Size of the style stack before the element.
    size_t StyleDepth = 1;
    QByteArray Href;
    QString LinkText;
    int ItemCount = 0;  // lists: items so far
};

// Control characters other than blanks become blanks; line breaks in
// XHTML text are white space.
QString XhtmlText(QStringView text)
{
    QString out = text.toString();
    for (QChar& c : out)
        if (c.unicode() < 32)
            c = u' ';
    return out;
}

}  // namespace

bool AddXhtml(RVDocument& doc, int paraNo, const QString& xhtml, TMeInserter inserter)
{
    RVStyle& sheet = doc.Style();
    TXhtmlFont font = FontOf(sheet.TextStyle(0));
    // Style numbers, innermost last. The bottom entry is not removed, so back() is valid
    // throughout; font describes the style at the top and is changed together with the stack.
    std::vector<int> stack{0};
    std::vector<TXhtmlOpen> open;
    int overflow = 0;      // open elements past MaxXhtmlDepth
    int dropped = 0;       // open elements whose content is dropped
    bool result = false;
    bool first = true;
    // Whether the current line shows something; a block starts a new line
    // only after such a line.
    bool lineUsed = false;
    // A block edge only notes that a new line is due, and the line starts when something is shown.
    // In "<p>a</p><p>b</p>" the closing and the opening edge both set this flag, yet there is one
    // break, and a last closing tag leaves no empty line behind.
    bool breakPending = false;
    // Only the first body is shown when there is one (others are the same
    // text in other languages).
    const bool hasBody = xhtml.contains(QLatin1String("<body"));
    int bodyState = hasBody ? 0 : 1;  // 0 before, 1 inside, 2 after

    auto newLine = [&] {
        // The empty text opens the paragraph; what follows is added to it with -1.
        doc.AddText(QString(), stack.back(), paraNo);
        lineUsed = false;
        breakPending = false;
    };
    auto blockEdge = [&] {
        if (lineUsed)
            breakPending = true;
    };
    auto addText = [&](const QString& text) {
        if (breakPending)
            newLine();
        const bool me = AddMessageText(doc, text, stack.back(), -1, inserter, first);
        // Only a "/me" in the very first text makes the whole message an action; later ones are
        // replaced but do not change the result.
        if (first && me)
            result = true;
        first = false;
        lineUsed = true;
    };
    auto closeTop = [&] {
        TXhtmlOpen top = std::move(open.back());
        open.pop_back();
        // A dropped element has pushed no style and opened no line, so lowering the counter is all
        // there is to undo.
        if (top.Kind == TXhtmlKind::Dropped) {
            --dropped;
            return;
        }
        // Gives a link labelled "here" its target in brackets after the label. A label that
        // already contains the target gets nothing more. This runs before the style is taken back,
        // so the brackets look like the label.
        if (top.Kind == TXhtmlKind::Link && !top.Href.isEmpty() && dropped == 0
            && !top.LinkText.contains(QString::fromUtf8(top.Href))) {
            // The target of a link is always shown, not only its text.
            if (breakPending)
                newLine();
            doc.AddText(QStringLiteral(" ("), stack.back(), -1);
            doc.AddText(BreakLongRuns(QString::fromUtf8(top.Href)), RVJumpText, -1, top.Href);
            doc.AddText(QStringLiteral(")"), stack.back(), -1);
            lineUsed = true;
        }
        if (stack.size() > top.StyleDepth) {
            stack.resize(qMax<size_t>(1, top.StyleDepth));
            font = FontOf(sheet.TextStyle(stack.back()));
        }
        if (top.Kind == TXhtmlKind::Block || top.Kind == TXhtmlKind::List || top.Kind == TXhtmlKind::ListItem)
            blockEdge();
        if (top.Kind == TXhtmlKind::Body && bodyState == 1 && hasBody)
            bodyState = 2;
    };

    // The body gets its paragraph before parsing, so it exists even when the markup shows nothing.
    newLine();

    TXmlParser parser;
    parser.ProcessDtd = false;
    parser.LoadFromBuffer(xhtml);
    parser.StartScan();
    while (bodyState < 2 && parser.Scan()) {
        const TPartType part = parser.CurPartType();
        if (part == TPartType::StartTag || part == TPartType::EmptyTag) {
            const bool empty = part == TPartType::EmptyTag;
            const TXhtmlElementKind& kind = XhtmlKindOf(parser.CurNameView());
            // Tags past the limit are only counted, and the end tags that follow lower the count
            // whatever their names are. Their text still shows, in the style of the last element
            // kept.
            if (!empty && open.size() >= size_t(MaxXhtmlDepth)) {
                ++overflow;
                continue;
            }
            if (kind.Kind == TXhtmlKind::Body && bodyState == 0)
                bodyState = 1;
            const bool shown = bodyState == 1 && dropped == 0;
            TXhtmlOpen element;
            element.Name = parser.CurName();
            element.Kind = kind.Kind;
            // Taken before any style is pushed for this element, so that closing it returns to
            // exactly this depth.
            element.StyleDepth = stack.size();
            if (shown) {
                switch (kind.Kind) {
                case TXhtmlKind::Break:
                    // Only the empty form breaks the line.
                    if (empty)
                        newLine();
                    break;
                case TXhtmlKind::Image: {
                    // Pictures are never fetched: the description stands in.
                    const QString alt = XhtmlText(parser.CurAttr().Value(u"alt")).trimmed().left(MaxXhtmlAlt);
                    if (!alt.isEmpty())
                        addText(u'[' + alt + u']');
                    break;
                }
                case TXhtmlKind::Block:
                case TXhtmlKind::List:
                    blockEdge();
                    break;
                case TXhtmlKind::ListItem: {
                    blockEdge();
                    QString mark = QStringLiteral("\u2022 ");
                    // The innermost open list numbers the item: the third item of an "ol" gets "3.
                    // ". Items of a "ul" are counted too but keep the bullet, as does an item
                    // outside any list.
                    for (auto it = open.rbegin(); it != open.rend(); ++it) {
                        if (it->Kind != TXhtmlKind::List)
                            continue;
                        ++it->ItemCount;
                        if (it->Name == u"ol")
                            mark = QString::number(it->ItemCount) + QStringLiteral(". ");
                        break;
                    }
                    if (breakPending || lineUsed)
                        newLine();
                    // The mark is no first text: no "/me" after it.
                    doc.AddText(mark, stack.back(), -1);
                    first = false;
                    lineUsed = true;
                    break;
                }
                case TXhtmlKind::Link: {
                    const QByteArray href = parser.CurAttr().Value(u"href").trimmed().toUtf8();
                    if (href.size() <= MaxXhtmlHref && RVLinkOpenable(href)) {
                        bool clean = true;
                        // One blank or control character makes the whole target unusable; it is
                        // not repaired. The cast keeps UTF-8 bytes above 127 from counting as
                        // negative.
                        for (const char c : href)
                            clean = clean && uchar(c) > 32;
                        if (clean)
                            element.Href = href;
                    }
                    break;
                }
                default:
                    break;
                }
                if (kind.Kind != TXhtmlKind::Other && kind.Kind != TXhtmlKind::Dropped
                    && kind.Kind != TXhtmlKind::Break && kind.Kind != TXhtmlKind::Image && !empty) {
                    // Works on a copy that starts from the inherited font. The element's own bits
                    // go in before the style attribute, so a declaration can take them away again,
                    // as "font-weight: normal" does on a "strong".
                    TXhtmlFont changed = font;
                    changed.Style |= kind.Style;
                    const bool declared = ApplyDeclarations(parser.CurAttr().Value(u"style"), changed);
                    if (declared || kind.Style != 0) {
                        font = changed;
                        stack.push_back(XhtmlStyleIndex(sheet, font));
                    }
                }
            }
            if (empty) {
                if (shown && (kind.Kind == TXhtmlKind::Block || kind.Kind == TXhtmlKind::List))
                    blockEdge();
                continue;
            }
            if (kind.Kind == TXhtmlKind::Dropped)
                ++dropped;
            open.push_back(std::move(element));
        } else if (part == TPartType::EndTag) {
            if (overflow > 0) {
                --overflow;
                continue;
            }
            const QStringView name = parser.CurNameView();
            // Closes the nearest open element of that name along with those left open inside it.
            // With body, p and em open, the end of p gives keep = 1, so em and p are closed. An
            // end tag that matches nothing is ignored.
            auto match = std::find_if(open.rbegin(), open.rend(), [&](const TXhtmlOpen& o) { return o.Name == name; });
            if (match == open.rend())
                continue;
            const size_t keep = size_t(open.rend() - match) - 1;
            while (open.size() > keep)
                closeTop();
        } else if (part == TPartType::Content) {
            if (bodyState != 1 || dropped > 0)
                continue;
            const QString text = parser.CurContent();
            if (text.isEmpty())
                continue;
            // White space that only lays out the markup shows nothing, but
            // it is the first text all the same.
            if (text.trimmed().isEmpty() && (text.contains(u'\n') || text.contains(u'\r'))) {
                first = false;
                continue;
            }
            const QString shownText = XhtmlText(text);
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (it->Kind == TXhtmlKind::Link) {
                    // The label is kept only for the comparison in closeTop, so it stops growing
                    // once it has reached the longest length a target may have.
                    if (it->LinkText.size() < MaxXhtmlHref)
                        it->LinkText += shownText;
                    break;
                }
            }
            addText(shownText);
        }
    }
    return result;
}

void AddSystemText(RVDocument& doc, const QString& text)
{
    const QString trimmed = TrimTrailingBreaks(text);
    QStringList lines;
    qsizetype start = 0;
    // Runs one step past the end so that the last line is stored too; the list therefore has at
    // least one entry, even for an empty text.
    for (qsizetype i = 0; i <= trimmed.size(); ++i) {
        if (i < trimmed.size() && trimmed[i] != u'\r' && trimmed[i] != u'\n')
            continue;
        lines << trimmed.mid(start, i - start);
        // A CR followed by LF is one break; without this step there would be an empty line between
        // the two.
        if (i + 1 < trimmed.size() && trimmed[i] == u'\r' && trimmed[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    const int boldBlack = TextStyleIndex(doc.Style(), RVBold, 0);
    doc.AddText(BreakLongRuns(lines.value(0)), boldBlack, 0);
    QImage bullet;
    // Fetched once for all lines. Without the image resources the bullet stays a null image and
    // the lines are still added.
    if (ResModule && ResModule->Images)
        bullet = ResModule->Images->Pixmap(SystemBulletImage).toImage();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        doc.AddBullet(SystemBulletImage, bullet, 0);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // The part up to and including the first colon is bold: "Status: away" gives a bold
        // "Status:" and a normal " away".
        if (colon >= 0) {
            AddTextWithLinks(doc, line.left(colon + 1), boldBlack, -1);
            AddTextWithLinks(doc, line.mid(colon + 1), RVNormalText, -1);
        } else {
            AddTextWithLinks(doc, line, RVNormalText, -1);
        }
    }
}

void SetRichViewLinkedText(RichView& view, const QString& text, bool clear)
{
    if (clear)
        view.Clear();
    AddTextWithLinks(view.Document(), text, RVNormalText, -1);
    view.Format();
}

// ---- one message ----------------------------------------------------------

void RenderMessage(RichView& view, bool plainLayout, const QImage& avatar, const TZIMessage& message,
                   uint32_t nickColour, bool nickBold, bool noticeLine, bool scrollToEnd,
                   bool formatNow, const TExtraContentHandler& extra, int bodyColour)
{
    // Decides only whether the extra handler is called at the end; it does not affect how the body
    // is shown.
    const bool hasExtra = !message.Url.isEmpty() || !message.RosterItems.isEmpty()
                          || !message.Encrypted.isEmpty() || !message.ConferenceJid.isEmpty()
                          || !message.ErrorText.isEmpty() || !message.Subject.isEmpty();
    const QString name = RenderName(message.From);
    const QString body = ShownBody(message.Body);
    RVStyle& sheet = view.Style();
    // Used by the plain text path alone. Notice lines, system text and XHTML keep their own
    // styles.
    const int bodyStyle = bodyColour == -1 ? RVNormalText : TextStyleIndex(sheet, 0, uint32_t(bodyColour));

    std::shared_ptr<RVTable> table;
    // In the plain layout both pointers lead to the view's document, so header and body follow one
    // another. Otherwise they lead to the two cells of a table without borders or colour.
    RVDocument* header = &view.Document();
    RVDocument* bodyDoc = &view.Document();
    if (!plainLayout) {
        table = std::make_shared<RVTable>(1, 2, &sheet);
        table->Color = RVNoColor;
        table->BorderWidth = 0;
        table->CellBorderWidth = 0;
        table->Cell(0, 0).BestWidth = 1;
        table->Cell(0, 0).VAlign = RVCellVAlign::Top;
        table->Cell(0, 1).VAlign = RVCellVAlign::Middle;
        header = &table->Cell(0, 0).Doc;
        bodyDoc = &table->Cell(0, 1).Doc;
    }

    bool me = false;
    if (noticeLine) {
        // A notice shows the moment of rendering, with the date, and not the message's own time.
        // It has no nick, and the null inserter leaves a "/me" as plain text.
        AddTimeStamp(*header, RenderNow(), true);
        if (message.MsgType == MessageSysmsg)
            AddSystemText(*bodyDoc, body);
        else
            AddMessageText(*bodyDoc, body, RVNormalText, -1, nullptr, true);
    } else {
        int headerPara = RVNoWrapPara;
        if (AccountOption("messages/timeinchat", false)) {
            // A message delivered late shows when it was sent, if a valid delay stamp came with
            // it.
            const QDateTime moment = message.DelayStamp.isValid() ? message.DelayStamp : message.DateTime;
            AddTimeStamp(*header, moment, false);
            // The stamp has already opened the header line, so the nick continues it instead of
            // starting a paragraph.
            headerPara = -1;
        }
        if (!avatar.isNull()) {
            header->AddPicture(avatar, RVNoWrapPara, RVVAlign::Middle);
        } else {
            const QString nick = QLatin1Char('[') + name
                                 + (plainLayout ? QStringLiteral("]  ") : QStringLiteral("]"));
            header->AddText(nick, TextStyleIndex(sheet, nickBold ? unsigned(RVBold) : 0u, nickColour), headerPara, "1");
        }
        // Must be set before the body is added, because AddMeNick takes no nick and reads these.
        g_nickColour = nickColour;
        g_nickText = name;
        // XHTML comes before the message type, so a system message with usable XHTML goes this way
        // too. The option is read the other way round: XHTML shows while "messages/xhtml" is
        // false, which is also its default. XHTML over the size limit falls back to the plain
        // body.
        if (!message.Html.isEmpty() && message.Html.size() <= MaxShownXhtmlChars
            && !AccountOption("messages/xhtml", false))
            me = AddXhtml(*bodyDoc, plainLayout ? RVSpacedPara : RVPlainPara, message.Html, AddMeNick);
        else if (message.MsgType == MessageSysmsg)
            AddSystemText(*bodyDoc, body);
        else
            me = AddMessageText(*bodyDoc, body, bodyStyle, plainLayout ? RVSpacedPara : -1, AddMeNick, true);
    }

    if (table) {
        // After "/me" the body already begins with the nick, so the header column goes, together
        // with any time stamp or avatar in it.
        if (me)
            table->DeleteCols(0, 1);
        view.Document().AddTable(table);
    }
    if (hasExtra && extra)
        extra(*bodyDoc, message);
    // Set before formatting. A caller that adds many messages can pass formatNow as false and
    // format once at the end.
    view.SetScrollToEnd(scrollToEnd);
    if (formatNow)
        view.FormatTail();
}

void ApplyMessageStyles(zirk::platform::RVStyle& sheet)
{
    // ZIRKOptions and its Options must exist by now. TextStyleIndex takes font and size from style
    // 0, so this belongs before any rendering; styles already added to the sheet keep their old
    // font.
    TZIOptions& options = *ZIRKOptions->Options;
    const QString name = options.ReadValue("messages/fontname", 0, QString::fromLatin1(DefaultFontName));
    const int size = options.ReadInt("messages/fontsize", 10);
    const bool wrap = options.ReadBool("messages/wordwrap", true);
    for (int no : {zirk::platform::RVNormalText, zirk::platform::RVJumpText}) {
        zirk::platform::RVTextStyle style = sheet.TextStyle(no);
        if (!name.isEmpty())
            style.FontName = name;
        // A size of 0 or less keeps the sheet's own size, and others are held within 4 to 72, so
        // 100 becomes 72. An empty font name likewise changes nothing.
        if (size > 0)
            style.Size = qBound(4, size, 72);
        sheet.SetTextStyle(no, style);
    }
    // Only these two paragraph styles follow the word wrap option; the others in the sheet are
    // left as they are.
    for (int no : {0, 2}) {
        zirk::platform::RVParaStyle para = sheet.ParaStyle(no);
        para.NoWrap = !wrap;
        sheet.SetParaStyle(no, para);
    }
}
