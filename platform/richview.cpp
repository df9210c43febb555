/*
 * Holds rich text as a flat list of items (text runs, pictures, bullets, controls, and tables
 * whose cells are documents again) and draws that list into a QTextDocument. RenderRange turns
 * items into blocks and fragments and stores style number, tag and control id as custom format
 * properties; ReadFrame and ReadBlock rebuild the items from those properties, and RestyleText
 * uses them to recompute formats after the style sheet changed. Controls are shared objects: the
 * text document keeps them by id and sets their m_host, through which size and repaint requests
 * come back to ControlChanged. RVObjectHandler links the Qt layout to the controls.
 */
#include "platform/richview.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextObjectInterface>
#include <QTextTable>
#include <QTimer>
#include <QUrl>

namespace zirk::platform {

namespace {

// Item data kept in the formats of the text document.
enum : int {
    // Qt keeps the ids below UserProperty for itself, so these must stay above it. A property that
    // was never set reads back as 0, false or empty, and the readers below count on that.
    PropStyleNo = QTextFormat::UserProperty + 1,
    PropTag,
    PropKind,
    // Holds an id to look up in m_controls and not a pointer, so a format that outlives its
    // control finds nothing instead of a dangling object.
    PropControl,
    // Set on block formats, as PropPhantom is; the style number and tag go on character formats.
    PropParaNo,
    PropPhantom,
    PropImageIndex,
    PropVShift,
};
// The object type under which the document layout finds RVObjectHandler; a character without it is
// not drawn as a control.
constexpr int ControlObject = QTextFormat::UserObject + 1;
const QString ImageScheme = QStringLiteral("rvimage");

// A null sheet stands for the shared one, so the m_style members set through here are not null.
RVStyle* SheetOr(RVStyle* style)
{
    return style ? style : &RVStyle::Shared();
}

// Escapes quotes, line breaks and tabs so that a text item stays on one line of the dump.
QString QuoteText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        if (c == u'"')
            out += QLatin1String("\\\"");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else
            out += c;
    }
    out += QLatin1Char('"');
    return out;
}

}  // namespace

// ---- colours --------------------------------------------------------------

QColor RVQColor(uint32_t colour)
{
    if (colour == RVNoColor)
        return QColor();
    // The lowest byte is red and the third is blue, the reverse of the usual #rrggbb order. The
    // jump colour 16744448 is 0xFF8000 and so gives red 0, green 128, blue 255.
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

// The inverse of RVQColor: an invalid colour becomes RVNoColor, and alpha is dropped.
uint32_t RVColorFromQColor(const QColor& colour)
{
    if (!colour.isValid())
        return RVNoColor;
    return uint32_t(colour.red()) | (uint32_t(colour.green()) << 8) | (uint32_t(colour.blue()) << 16);
}

// Gives the usual red-first notation, so 16744448 reads "#0080ff".
QString RVColorText(uint32_t colour)
{
    if (colour == RVNoColor)
        return QStringLiteral("none");
    return RVQColor(colour).name(QColor::HexRgb);
}

// ---- style sheet ----------------------------------------------------------

RVStyle::RVStyle()
{
    // Order matters: this style must be number 0, because TextStyle falls back to it and Describe
    // compares the others with it.
    RVTextStyle normal;
    normal.StyleName = QStringLiteral("Normal text");
    m_text.push_back(normal);
    // Becomes number 1. The Jump flag lets CharFormatOf turn tagged text into an anchor.
    RVTextStyle jump;
    jump.StyleName = QStringLiteral("Jump");
    jump.Style = RVUnderline;
    jump.Color = 16744448;
    jump.Jump = true;
    m_text.push_back(jump);

    // Number 0 is likewise the fallback of ParaStyle; the constructor fills both lists, so the
    // fallbacks find an entry.
    m_para.push_back({QStringLiteral("Paragraph Style"), false, 0});
    m_para.push_back({QStringLiteral("NoWrap"), true, 0});
    m_para.push_back({QStringLiteral("Spaced"), false, 15});
}

// Built at first use and then kept for the run of the program. Documents made without a sheet
// share it, so a style changed here concerns them all.
RVStyle& RVStyle::Shared()
{
    static RVStyle sheet;
    return sheet;
}

// An unknown number gives style 0 instead of failing, which covers the -1 that AddTextStyle
// returns when the sheet is full.
const RVTextStyle& RVStyle::TextStyle(int no) const
{
    if (no < 0 || no >= TextStyleCount())
        no = 0;
    return m_text[size_t(no)];
}

// Returns the new style's number, or -1 at the limit. m_generation stays as it is, since the
// styles already there keep their look.
int RVStyle::AddTextStyle(const RVTextStyle& style)
{
    if (TextStyleCount() >= MaxTextStyles)
        return -1;
    m_text.push_back(style);
    return TextStyleCount() - 1;
}

// Counts a generation only when the style really differs, so setting an equal style again does not
// look like a change. An unknown number is ignored.
void RVStyle::SetTextStyle(int no, const RVTextStyle& style)
{
    if (no < 0 || no >= TextStyleCount() || m_text[size_t(no)] == style)
        return;
    m_text[size_t(no)] = style;
    ++m_generation;
}

void RVStyle::SetParaStyle(int no, const RVParaStyle& style)
{
    if (no < 0 || no >= ParaStyleCount() || m_para[size_t(no)] == style)
        return;
    m_para[size_t(no)] = style;
    ++m_generation;
}

const RVParaStyle& RVStyle::ParaStyle(int no) const
{
    if (no < 0 || no >= ParaStyleCount())
        no = 0;
    return m_para[size_t(no)];
}

// Unlike the text styles, paragraph styles have no upper limit here.
int RVStyle::AddParaStyle(const RVParaStyle& style)
{
    m_para.push_back(style);
    return ParaStyleCount() - 1;
}

QFont RVStyle::Font(int textStyleNo) const
{
    const RVTextStyle& s = TextStyle(textStyleNo);
    QFont font(s.FontName);
    // A point size must be above zero for Qt, so a missing or negative size becomes 10.
    font.setPointSize(s.Size > 0 ? s.Size : 10);
    font.setBold(s.Style & RVBold);
    font.setItalic(s.Style & RVItalic);
    font.setUnderline(s.Style & RVUnderline);
    return font;
}

// Names what sets a style apart from style 0, for the dump. A bold, underlined 12 point link on a
// 10 point base reads "{bu 12pt link}"; a style equal to the base reads "{}".
QString RVStyle::Describe(int textStyleNo) const
{
    if (textStyleNo == RVNormalText)
        return QStringLiteral("normal");
    if (textStyleNo == RVJumpText)
        return QStringLiteral("jump");
    const RVTextStyle& s = TextStyle(textStyleNo);
    const RVTextStyle& base = TextStyle(0);
    QStringList parts;
    QString bits;
    if (s.Style & RVBold)
        bits += QLatin1Char('b');
    if (s.Style & RVItalic)
        bits += QLatin1Char('i');
    if (s.Style & RVUnderline)
        bits += QLatin1Char('u');
    if (!bits.isEmpty())
        parts << bits;
    if (s.Color != base.Color)
        parts << RVColorText(s.Color);
    if (s.FontName.compare(base.FontName, Qt::CaseInsensitive) != 0)
        parts << s.FontName;
    if (s.Size != base.Size)
        parts << QString::number(s.Size) + QStringLiteral("pt");
    if (s.BackColor != base.BackColor)
        parts << QStringLiteral("on ") + RVColorText(s.BackColor);
    if (s.Jump)
        parts << QStringLiteral("link");
    return QLatin1Char('{') + parts.join(QLatin1Char(' ')) + QLatin1Char('}');
}

// ---- controls -------------------------------------------------------------

RVControl::~RVControl() = default;

// The early return for an equal size matters: controls may set their size while painting, and
// without it each paint would ask for another layout.
void RVControl::SetSize(const QSize& size)
{
    if (size == m_size)
        return;
    m_size = size;
    if (m_host)
        m_host->ControlChanged(this, true);
}

// Asks for a repaint without a new layout. A control that no document has drawn has no host, and
// nothing happens.
void RVControl::Update()
{
    if (m_host)
        m_host->ControlChanged(this, false);
}

RVButton::RVButton(const QPixmap& glyph, const QSize& size) : Glyph(glyph)
{
    SetSize(size);
}

void RVButton::Paint(QPainter& painter, const QRect& rect)
{
    if (Glyph.isNull())
        return;
    // The device-independent size is used so that a high-resolution glyph is centred by the size
    // it is drawn at. A 16 pixel glyph in a 24 pixel rectangle starts 4 pixels in.
    const QSize g = Glyph.deviceIndependentSize().toSize();
    painter.drawPixmap(rect.x() + (rect.width() - g.width()) / 2,
                       rect.y() + (rect.height() - g.height()) / 2, Glyph);
}

void RVButton::Click()
{
    if (OnClick)
        OnClick(this);
}

// Decodes the frames up front, at most MaxFrames of them. Data that cannot be read leaves the list
// empty and the size untouched; otherwise the first frame sets the size.
RVAnimation::RVAnimation(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage frame;
    while (int(m_frames.size()) < MaxFrames && reader.read(&frame))
        m_frames.push_back(frame);
    if (!m_frames.empty())
        SetSize(m_frames.front().size());
}

// Wraps to frame 0 after the last one. A single picture has nothing to advance, so it causes no
// repaint.
void RVAnimation::NextFrame()
{
    if (m_frames.size() < 2)
        return;
    m_frame = (m_frame + 1) % int(m_frames.size());
    Update();
}

void RVAnimation::Paint(QPainter& painter, const QRect& rect)
{
    // The test also covers an animation without frames, where m_frame is 0 and the count is 0 too.
    if (m_frame < FrameCount())
        painter.drawImage(rect.topLeft(), m_frames[size_t(m_frame)]);
}

QString RVAnimation::Describe() const
{
    return QStringLiteral("animation %1 frames").arg(FrameCount());
}

// ---- document -------------------------------------------------------------

RVDocument::RVDocument(RVStyle* style) : m_style(SheetOr(style)) {}

// Removing items raises m_revision, here and in Truncate; appending them does not.
void RVDocument::Clear()
{
    m_items.clear();
    ++m_revision;
}

// Keeps the items before index: Truncate(3) on five items leaves 0 to 2. An index outside the
// list, including one equal to the count, changes nothing.
void RVDocument::Truncate(int index)
{
    if (index < 0 || index >= ItemCount())
        return;
    m_items.resize(size_t(index));
    ++m_revision;
}

// The last item alone decides, as both branches return in the first pass. An empty document or one
// ending in a table gives 0.
int RVDocument::CurrentParaNo() const
{
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (it->Kind == RVItemKind::Table)
            return 0;
        return it->ParaNo;
    }
    return 0;
}

// Decides where the item goes. A paraNo of 0 or more starts a paragraph of that style; a negative
// one continues the last paragraph, or starts one of style 0 when there is none to continue (at
// the beginning or after a table).
void RVDocument::Append(RVItem item, int paraNo)
{
    if (paraNo >= 0) {
        item.NewPara = true;
        item.ParaNo = paraNo;
    } else if (m_items.empty() || m_items.back().Kind == RVItemKind::Table) {
        item.NewPara = true;
        item.ParaNo = 0;
    } else {
        const RVItem& last = m_items.back();
        item.NewPara = false;
        item.ParaNo = last.ParaNo;
        // An empty paragraph is taken over by what continues it.
        if (last.Kind == RVItemKind::Text && last.Text.isEmpty() && last.NewPara
            && item.Kind != RVItemKind::Table) {
            // The item takes over the start of the paragraph as well; its ParaNo was copied above,
            // before pop_back ends the life of last.
            item.NewPara = true;
            m_items.pop_back();
        }
    }
    m_items.push_back(std::move(item));
}

// Splits the text at CR, LF or CR LF into one item per line, so the items made here hold no line
// breaks. The first line obeys paraNo; the later ones start new paragraphs in the style of the
// current one.
void RVDocument::AddText(const QString& text, int styleNo, int paraNo, const QByteArray& tag)
{
    qsizetype start = 0;
    bool first = true;
    for (;;) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const QString line = text.mid(start, end - start);
        // An empty first line is skipped when it would only continue a paragraph, but later empty
        // lines count: "a\n" adds "a" and then an empty paragraph.
        if (!first || !line.isEmpty() || paraNo >= 0) {
            RVItem item;
            item.Kind = RVItemKind::Text;
            item.Text = line;
            item.StyleNo = styleNo;
            item.Tag = tag;
            Append(std::move(item), first ? paraNo : CurrentParaNo());
        }
        if (end >= text.size())
            break;
        // CR LF is one line break.
        start = end + 1;
        // In "a\r\nb" the line ends at 1, start becomes 2 and then 3, so the LF does not make an
        // empty line of its own.
        if (text[end] == u'\r' && start < text.size() && text[start] == u'\n')
            ++start;
        first = false;
    }
}

void RVDocument::AddPicture(const QImage& picture, int paraNo, RVVAlign valign, const QByteArray& tag)
{
    RVItem item;
    item.Kind = RVItemKind::Picture;
    item.Picture = picture;
    item.VAlign = valign;
    item.Tag = tag;
    Append(std::move(item), paraNo);
}

void RVDocument::AddBullet(int imageIndex, const QImage& picture, int paraNo)
{
    RVItem item;
    item.Kind = RVItemKind::Bullet;
    item.ImageIndex = imageIndex;
    item.Picture = picture;
    Append(std::move(item), paraNo);
}

void RVDocument::AddControl(std::shared_ptr<RVControl> control, int paraNo, RVVAlign valign,
                            int vshift, int styleNo)
{
    if (!control)
        return;
    RVItem item;
    item.Kind = RVItemKind::Control;
    item.Control = std::move(control);
    item.VAlign = valign;
    item.VShift = vshift;
    item.StyleNo = styleNo;
    Append(std::move(item), paraNo);
}

// Goes past Append because a table does not continue a paragraph: a negative paraNo becomes 0, and
// an empty paragraph before the table is kept.
void RVDocument::AddTable(std::shared_ptr<RVTable> table, int paraNo)
{
    if (!table)
        return;
    RVItem item;
    item.Kind = RVItemKind::Table;
    item.Table = std::move(table);
    item.NewPara = true;
    item.ParaNo = paraNo >= 0 ? paraNo : 0;
    m_items.push_back(std::move(item));
}

// Visits the controls in document order and descends into table cells. The loop runs over m_items
// itself, so fn must not add or remove items.
void RVDocument::ForEachControl(const std::function<void(RVControl&)>& fn) const
{
    for (const RVItem& item : m_items) {
        if (item.Control)
            fn(*item.Control);
        if (item.Table) {
            for (int r = 0; r < item.Table->RowCount(); ++r)
                for (int c = 0; c < item.Table->ColCount(); ++c)
                    item.Table->Cell(r, c).Doc.ForEachControl(fn);
        }
    }
}

// Paragraphs and table rows are separated by LF, cells by a tab: a 2x2 table gives "a\tb\nc\td".
// Pictures, bullets and controls add nothing.
QString RVDocument::PlainText() const
{
    QString out;
    bool any = false;
    for (const RVItem& item : m_items) {
        if (item.NewPara && any)
            out += QLatin1Char('\n');
        any = true;
        if (item.Kind == RVItemKind::Text) {
            out += item.Text;
        } else if (item.Kind == RVItemKind::Table) {
            const RVTable& t = *item.Table;
            for (int r = 0; r < t.RowCount(); ++r) {
                if (r)
                    out += QLatin1Char('\n');
                for (int c = 0; c < t.ColCount(); ++c) {
                    if (c)
                        out += QLatin1Char('\t');
                    out += t.Cell(r, c).Doc.PlainText();
                }
            }
        }
    }
    return out;
}

QString RVDocument::Dump() const
{
    QString out;
    DumpTo(out, 0);
    return out;
}

// Writes one line per item; "P" with a number marks a new paragraph, "+" a continued one. Cell
// contents follow their cell line, indented by 4 more than the table.
void RVDocument::DumpTo(QString& out, int indent) const
{
    const QString pad(indent, QLatin1Char(' '));
    for (const RVItem& item : m_items) {
        QString line = pad;
        line += item.NewPara ? QStringLiteral("P%1").arg(item.ParaNo) : QStringLiteral("+ ");
        switch (item.Kind) {
        case RVItemKind::Text:
            line += QStringLiteral(" text ") + m_style->Describe(item.StyleNo);
            break;
        case RVItemKind::Picture:
            line += QStringLiteral(" picture %1x%2").arg(item.Picture.width()).arg(item.Picture.height());
            break;
        case RVItemKind::Bullet:
            line += QStringLiteral(" bullet %1").arg(item.ImageIndex);
            break;
        case RVItemKind::Control:
            line += QStringLiteral(" control ") + item.Control->Describe();
            break;
        case RVItemKind::Table:
            line += QStringLiteral(" table %1x%2").arg(item.Table->RowCount()).arg(item.Table->ColCount());
            break;
        }
        if (item.Kind != RVItemKind::Text && item.Kind != RVItemKind::Table
            && item.VAlign == RVVAlign::Middle)
            line += QStringLiteral(" middle");
        if (!item.Tag.isEmpty())
            line += QStringLiteral(" tag=") + QString::fromUtf8(item.Tag);
        if (item.Kind == RVItemKind::Text)
            line += QLatin1Char(' ') + QuoteText(item.Text);
        out += line + QLatin1Char('\n');
        if (item.Kind == RVItemKind::Table) {
            const RVTable& t = *item.Table;
            for (int r = 0; r < t.RowCount(); ++r) {
                for (int c = 0; c < t.ColCount(); ++c) {
                    const RVTable::TCell& cell = t.Cell(r, c);
                    QString head = pad + QStringLiteral("  cell %1,%2").arg(r).arg(c);
                    if (cell.BestWidth > 0)
                        head += QStringLiteral(" narrow");
                    if (cell.VAlign == RVCellVAlign::Middle)
                        head += QStringLiteral(" middle");
                    out += head + QLatin1Char('\n');
                    cell.Doc.DumpTo(out, indent + 4);
                }
            }
        }
    }
}

// ---- tables ---------------------------------------------------------------

RVTable::RVTable(int rows, int cols, RVStyle* style)
    : m_style(SheetOr(style)), m_rows(qMax(1, rows)), m_cols(qMax(1, cols))
{
    // Cells are stored row by row, so cell (r, c) has index r * m_cols + c. The sizes were raised
    // to at least 1 above, so at least one cell exists.
    for (int i = 0; i < m_rows * m_cols; ++i)
        m_cells.push_back(std::make_unique<TCell>(m_style));
}

// Removes count columns from first on, cut to what is there; a start outside the table or a count
// of 0 or less does nothing. In a 2x3 table, first 1 and count 5 become a count of 2, and the
// cells with indexes 0 and 3 remain.
void RVTable::DeleteCols(int first, int count)
{
    if (first < 0 || count <= 0 || first >= m_cols)
        return;
    count = qMin(count, m_cols - first);
    std::vector<std::unique_ptr<TCell>> kept;
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_cols; ++c)
            if (c < first || c >= first + count)
                kept.push_back(std::move(m_cells[size_t(r * m_cols + c)]));
    // m_cols may shrink only now, as the loop above still computes indexes with the old width.
    m_cells = std::move(kept);
    m_cols -= count;
    if (m_cols == 0) {
        // A table keeps one cell.
        m_cols = 1;
        // Each row gets one fresh, empty cell, which keeps the cell count equal to rows times
        // columns.
        for (int r = 0; r < m_rows; ++r)
            m_cells.push_back(std::make_unique<TCell>(m_style));
    }
}

// ---- links ----------------------------------------------------------------

bool RVLinkOpenable(const QByteArray& target)
{
    const QByteArray t = target.trimmed().toLower();
    if (t.startsWith("www."))
        return t.size() > 4;
    static const char* const schemes[] = {"http://", "https://", "mailto:", "xmpp:"};
    for (const char* s : schemes)
        if (t.startsWith(s))
            return t.size() > qsizetype(qstrlen(s));
    return false;
}

// ---- drawing on QTextDocument ----------------------------------------------

// Sizes and paints hosted controls for the document layout.
class RVObjectHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // The document is the handler's parent and deletes it, so m_doc stays valid for as long as the
    // handler is in use.
    explicit RVObjectHandler(RVTextDocument* doc) : QObject(doc), m_doc(doc) {}

    // A control resting on the baseline gets a box that reaches the font's
    // descent below it; the control sits at the top of the box, so its
    // bottom lies VShift pixels below the baseline (at most the descent).
    static int BoxExtra(const QTextFormat& format)
    {
        // The other alignments place the box by themselves and need no room for the descent.
        if (format.toCharFormat().verticalAlignment() != QTextCharFormat::AlignBaseline)
            return 0;
        const int descent = qCeil(QFontMetricsF(format.toCharFormat().font()).descent());
        // With a descent of 4 and a VShift of 1 the box grows by 3, which leaves the control's
        // bottom 1 pixel below the baseline. A VShift of 10 counts as 4 and adds nothing.
        return descent - qMin(format.intProperty(PropVShift), descent);
    }

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override
    {
        // An id that is no longer registered, or a control without a size, takes no room in the
        // line.
        RVControl* c = m_doc->Control(format.property(PropControl).toULongLong());
        if (!c || c->Size().isEmpty())
            return QSizeF(0, 0);
        const QSize s = c->Size();
        return QSizeF(s.width(), s.height() + BoxExtra(format));
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                    const QTextFormat& format) override
    {
        RVControl* c = m_doc->Control(format.property(PropControl).toULongLong());
        if (!c || c->Size().isEmpty())
            return;
        painter->save();
        // The control gets its own size and not the taller box, so the strip added by BoxExtra
        // stays empty. Saving the painter keeps the control's changes to it away from the text
        // drawn next.
        c->Paint(*painter, QRect(rect.topLeft().toPoint(), c->Size()));
        painter->restore();
    }

private:
    RVTextDocument* m_doc;
};

namespace {

// Builds the complete character format of a style. RVNoColor leaves a colour unset, so the default
// shows through.
QTextCharFormat CharFormatOf(const RVStyle& sheet, int styleNo, const QByteArray& tag)
{
    const RVTextStyle& s = sheet.TextStyle(styleNo);
    QTextCharFormat f;
    f.setFont(sheet.Font(styleNo));
    const QColor fore = RVQColor(s.Color);
    if (fore.isValid())
        f.setForeground(fore);
    const QColor back = RVQColor(s.BackColor);
    if (back.isValid())
        f.setBackground(back);
    // Text becomes a link only with both a jump style and a tag. The tag is stored below in either
    // case, so RestyleText can turn tagged text into a link, or back, when its style changes.
    if (s.Jump && !tag.isEmpty()) {
        f.setAnchor(true);
        f.setAnchorHref(QString::fromUtf8(tag));
    }
    f.setProperty(PropStyleNo, styleNo);
    if (!tag.isEmpty())
        f.setProperty(PropTag, tag);
    return f;
}

// Stores paraNo with the format, so that ReadBlock and RestyleText can find the style again.
QTextBlockFormat ParaFormat(const RVStyle& sheet, int paraNo)
{
    const RVParaStyle& p = sheet.ParaStyle(paraNo);
    QTextBlockFormat f;
    f.setNonBreakableLines(p.NoWrap);
    f.setLeftMargin(p.LeftIndent);
    f.setProperty(PropParaNo, paraNo);
    return f;
}

// An invisible line: the text document needs a block before and after
// every table, and one to begin with.
void MakePhantom(QTextCursor& cursor)
{
    QTextBlockFormat f;
    // This mark lets RenderRange use the line up for the next paragraph and makes ReadBlock and
    // RestyleText pass over it. Setting the block format replaces the old one whole, so no earlier
    // paragraph number remains.
    f.setProperty(PropPhantom, true);
    f.setLineHeight(0, QTextBlockFormat::FixedHeight);
    f.setTopMargin(0);
    f.setBottomMargin(0);
    cursor.setBlockFormat(f);
    QTextCharFormat c;
    c.setFontPointSize(1);
    cursor.setBlockCharFormat(c);
}

bool IsPhantom(const QTextBlock& block)
{
    return block.blockFormat().boolProperty(PropPhantom);
}

}  // namespace

RVTextDocument::RVTextDocument(RVStyle* style, QObject* parent)
    : QTextDocument(parent), m_style(SheetOr(style))
{
    // Handlers belong to the layout object; a document given another layout would have to register
    // this again.
    documentLayout()->registerHandler(ControlObject, new RVObjectHandler(this));
}

RVTextDocument::~RVTextDocument()
{
    // Controls are shared and may outlive the document, so their m_host must not go on pointing to
    // it.
    ForgetControls();
}

void RVTextDocument::ForgetControls()
{
    // A control drawn into another document since then has that one as its host and must keep it,
    // hence the comparison.
    for (auto& [id, control] : m_controls)
        if (control->m_host == this)
            control->m_host = nullptr;
    m_controls.clear();
    // These are plain pointers to controls that m_controls keeps alive, so both lists are emptied
    // together.
    m_animations.clear();
}

void RVTextDocument::AdvanceAnimations()
{
    for (RVAnimation* a : m_animations)
        a->NextFrame();
}

void RVTextDocument::ResetText(bool editable)
{
    // Comes before the text is cleared, so controls stop reporting to a document that no longer
    // shows them.
    ForgetControls();
    clear();
    QTextCursor c(this);
    // An editable document starts with a real paragraph to type in; otherwise the first line is a
    // phantom that the first drawn paragraph takes over.
    if (editable) {
        c.setBlockFormat(ParaFormat(*m_style, 0));
        c.setBlockCharFormat(TextFormat(0));
    } else {
        MakePhantom(c);
    }
}

QTextCharFormat RVTextDocument::TextFormat(int styleNo, const QByteArray& tag) const
{
    return CharFormatOf(*m_style, styleNo, tag);
}

int RVTextDocument::StyleNoOf(const QTextFormat& format)
{
    return format.intProperty(PropStyleNo);
}

QByteArray RVTextDocument::LinkOf(const QTextFormat& format)
{
    // A tag on text that is no anchor is plain data and not a link. The tag is returned as its
    // original bytes, not by way of the address text made from it.
    if (!format.isCharFormat() || !format.toCharFormat().isAnchor())
        return QByteArray();
    return format.property(PropTag).toByteArray();
}

bool RVTextDocument::IsControl(const QTextFormat& format)
{
    return format.objectType() == ControlObject;
}

std::shared_ptr<RVControl> RVTextDocument::ControlOf(const QTextFormat& format) const
{
    if (!IsControl(format))
        return nullptr;
    auto it = m_controls.find(format.property(PropControl).toULongLong());
    return it == m_controls.end() ? nullptr : it->second;
}

// Makes this document the control's host, replacing an earlier one. Ids count up and are not reset
// by ForgetControls, so an id left in an old format cannot meet a newer control.
quint64 RVTextDocument::RegisterControl(const std::shared_ptr<RVControl>& control)
{
    const quint64 id = m_nextId++;
    m_controls.emplace(id, control);
    control->m_host = this;
    if (auto* a = dynamic_cast<RVAnimation*>(control.get()))
        m_animations.push_back(a);
    return id;
}

RVControl* RVTextDocument::Control(quint64 id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.get();
}

QString RVTextDocument::RegisterImage(const QImage& image)
{
    // Shares the counter with the controls, which makes each name unique in the document.
    // ReadBlock fetches the picture back under the same name.
    const QString name = ImageScheme + QLatin1Char(':') + QString::number(m_nextId++);
    addResource(QTextDocument::ImageResource, QUrl(name), image);
    return name;
}

void RVTextDocument::ControlChanged(RVControl*, bool relayout)
{
    // The layout's update request makes every view of the document paint
    // again.
    if (!relayout) {
        emit documentLayout()->update();
        return;
    }
    // One queued layout serves all size changes made before it runs.
    if (m_relayoutQueued)
        return;
    // Sizes change while painting (a picture that cannot be drawn), so the
    // layout is redone afterwards.
    m_relayoutQueued = true;
    // The flag is cleared first, so that a size change during the new layout can queue another
    // one. With this as the context, the call is dropped when the document is deleted before it
    // comes.
    QTimer::singleShot(0, this, [this] {
        m_relayoutQueued = false;
        // Marks the whole text, so the layout asks intrinsicSize for the controls' sizes again.
        markContentsDirty(0, characterCount());
        emit documentLayout()->update();
    });
}

// Draws the items from the given index to the end at the cursor. With continueLine the first item
// joins the cursor's line even when it begins a paragraph.
void RVTextDocument::RenderItems(const RVDocument& doc, int from, QTextCursor& cursor, bool continueLine)
{
    RenderRange(doc, from, doc.ItemCount(), cursor, continueLine);
}

// Puts the items from (inclusive) to to (exclusive) before the existing text. The edit block makes
// the whole insertion a single change for the layout and for undo.
void RVTextDocument::RenderItemsAtStart(const RVDocument& doc, int from, int to)
{
    if (from >= to)
        return;
    QTextCursor c(this);
    c.beginEditBlock();
    // A line of its own before what is drawn, so that nothing new joins the
    // first paragraph.
    c.setPosition(0);
    c.insertBlock();
    c.setPosition(0);
    // The new line has inherited the format of the old first paragraph; as a phantom it is taken
    // over by the first item that begins a paragraph.
    MakePhantom(c);
    RenderRange(doc, from, to, c, false);
    c.endEditBlock();
}

void RVTextDocument::RenderRange(const RVDocument& doc, int from, int to, QTextCursor& cursor, bool continueLine)
{
    const RVStyle& sheet = *m_style;
    for (int i = from; i < to; ++i) {
        const RVItem& item = doc.Item(i);
        if (item.Kind == RVItemKind::Table) {
            QTextTable* table = RenderTable(*item.Table, cursor);
            // Qt keeps a block behind each table. As a phantom it takes no height, and the next
            // paragraph uses it, so no blank line shows between the two.
            cursor.setPosition(table->lastPosition() + 1);
            MakePhantom(cursor);
            continue;
        }
        const bool join = continueLine && i == from;
        const QTextCharFormat textFormat = CharFormatOf(sheet, item.StyleNo, item.Tag);
        if (item.NewPara && !join) {
            const QTextBlock block = cursor.block();
            // Reuses a phantom, or the single empty block of an empty document. An empty line
            // elsewhere is real content and stays, with the new paragraph below it.
            const bool reuse = IsPhantom(block)
                               || (block.length() == 1 && characterCount() == 1);
            if (reuse) {
                // Replaces the phantom's format whole, and with it the mark and the zero line
                // height.
                cursor.setBlockFormat(ParaFormat(sheet, item.ParaNo));
                // An empty paragraph has no fragment to carry its style; ReadBlock and RestyleText
                // take it from the block's character format.
                cursor.setBlockCharFormat(textFormat);
            } else {
                cursor.insertBlock(ParaFormat(sheet, item.ParaNo), textFormat);
            }
        }
        switch (item.Kind) {
        case RVItemKind::Text:
            if (!item.Text.isEmpty())
                cursor.insertText(item.Text, textFormat);
            break;
        case RVItemKind::Picture:
        case RVItemKind::Bullet: {
            if (item.Picture.isNull())
                break;
            QTextImageFormat f;
            f.setName(RegisterImage(item.Picture));
            f.setWidth(item.Picture.width());
            f.setHeight(item.Picture.height());
            f.setVerticalAlignment(item.VAlign == RVVAlign::Middle ? QTextCharFormat::AlignMiddle
                                                                   : QTextCharFormat::AlignNormal);
            // Pictures and bullets are both images to Qt; the kind tells ReadBlock which of them
            // to make.
            f.setProperty(PropKind, int(item.Kind));
            f.setProperty(PropImageIndex, item.ImageIndex);
            f.setProperty(PropStyleNo, item.StyleNo);
            if (!item.Tag.isEmpty())
                f.setProperty(PropTag, item.Tag);
            cursor.insertImage(f);
            break;
        }
        case RVItemKind::Control: {
            // The style matters for a control too: BoxExtra takes the descent from this font.
            QTextCharFormat f = CharFormatOf(sheet, item.StyleNo, QByteArray());
            f.setObjectType(ControlObject);
            f.setProperty(PropKind, int(item.Kind));
            f.setProperty(PropControl, RegisterControl(item.Control));
            f.setProperty(PropVShift, item.VShift);
            f.setVerticalAlignment(item.VAlign == RVVAlign::Middle ? QTextCharFormat::AlignMiddle
                                                                   : QTextCharFormat::AlignBaseline);
            // The text holds one placeholder character per control; its object type sends
            // measuring and drawing to RVObjectHandler.
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), f);
            break;
        }
        case RVItemKind::Table:
            break;
        }
    }
}

// Inserts the table at the cursor and fills each cell through RenderItems, which comes back here
// for a table within a cell. The caller moves the cursor behind the table.
QTextTable* RVTextDocument::RenderTable(const RVTable& table, QTextCursor& cursor)
{
    QTextTableFormat tf;
    tf.setBorder(table.BorderWidth);
    tf.setBorderStyle(table.BorderWidth > 0 ? QTextFrameFormat::BorderStyle_Solid
                                            : QTextFrameFormat::BorderStyle_None);
    tf.setCellPadding(table.CellPadding);
    tf.setCellSpacing(table.CellSpacing);
    tf.setMargin(0);
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    const QColor back = RVQColor(table.Color);
    if (back.isValid())
        tf.setBackground(back);
    // A column with a narrow cell takes what its content needs; the others
    // share the rest.
    QList<QTextLength> widths;
    // The number of wide columns must be known before the width can be shared, hence the second
    // loop. Of three columns with one narrow, the other two get 50 percent each; qMax keeps the
    // divisor above zero when all are narrow.
    int wide = 0;
    for (int c = 0; c < table.ColCount(); ++c) {
        bool narrow = false;
        for (int r = 0; r < table.RowCount(); ++r)
            narrow = narrow || table.Cell(r, c).BestWidth > 0;
        widths << QTextLength(narrow ? QTextLength::VariableLength : QTextLength::PercentageLength, 0);
        wide += narrow ? 0 : 1;
    }
    for (QTextLength& w : widths)
        if (w.type() == QTextLength::PercentageLength)
            w = QTextLength(QTextLength::PercentageLength, 100.0 / qMax(1, wide));
    tf.setColumnWidthConstraints(widths);

    QTextTable* t = cursor.insertTable(table.RowCount(), table.ColCount(), tf);
    for (int r = 0; r < table.RowCount(); ++r) {
        for (int c = 0; c < table.ColCount(); ++c) {
            const RVTable::TCell& cell = table.Cell(r, c);
            QTextTableCell tc = t->cellAt(r, c);
            QTextTableCellFormat cf;
            cf.setVerticalAlignment(cell.VAlign == RVCellVAlign::Middle ? QTextCharFormat::AlignMiddle
                                                                        : QTextCharFormat::AlignTop);
            if (table.CellBorderWidth > 0) {
                cf.setBorder(table.CellBorderWidth);
                cf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            }
            QTextCursor cc = tc.firstCursorPosition();
            // The cell's first paragraph takes this line over; a cell without items keeps it and
            // is read back as an empty document.
            MakePhantom(cc);
            RenderItems(cell.Doc, 0, cc);
            // The cell's format lives on its first character: set it last.
            tc.setFormat(cf);
        }
    }
    return t;
}

// Recomputes the formats from the stored style numbers, without touching text or positions.
// Changes are collected first and applied afterwards, because setting a format can split or merge
// the fragments being walked.
void RVTextDocument::RestyleText()
{
    const RVStyle& sheet = *m_style;
    struct TRange
    {
        int Start;
        int Length;
        QTextCharFormat Format;
    };
    std::vector<TRange> ranges;
    std::vector<std::pair<int, QTextBlockFormat>> blocks;
    for (QTextBlock b = begin(); b.isValid(); b = b.next()) {
        if (IsPhantom(b))
            continue;
        const QTextBlockFormat bf = b.blockFormat();
        if (bf.hasProperty(PropParaNo)) {
            QTextBlockFormat nf = ParaFormat(sheet, bf.intProperty(PropParaNo));
            if (nf != bf)
                blocks.emplace_back(b.position(), nf);
        }
        const QTextCharFormat bcf = b.charFormat();
        // A length of 0 marks an entry for the block's own character format. Its start is kept one
        // too low and corrected when applied: a block at 12 is stored as 11, the first block as
        // -1.
        if (bcf.hasProperty(PropStyleNo))
            ranges.push_back({b.position() - 1, 0,
                              CharFormatOf(sheet, bcf.intProperty(PropStyleNo),
                                         bcf.property(PropTag).toByteArray())});
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat old = frag.charFormat();
            // Images take no font from the sheet, and text without a style number did not come
            // from here; both keep their format.
            if (old.isImageFormat() || !old.hasProperty(PropStyleNo))
                continue;
            QTextCharFormat nf = CharFormatOf(sheet, old.intProperty(PropStyleNo),
                                            old.property(PropTag).toByteArray());
            // The new format comes from the sheet alone, so what makes the character a control
            // must be copied over; without object type and id it would no longer be drawn as one.
            // The tag is left out, as in RenderRange.
            if (old.objectType() == ControlObject) {
                nf = CharFormatOf(sheet, old.intProperty(PropStyleNo), QByteArray());
                nf.setObjectType(ControlObject);
                nf.setProperty(PropKind, old.property(PropKind));
                nf.setProperty(PropControl, old.property(PropControl));
                nf.setProperty(PropVShift, old.property(PropVShift));
                nf.setVerticalAlignment(old.verticalAlignment());
            }
            if (nf != old)
                ranges.push_back({frag.position(), frag.length(), nf});
        }
    }
    QTextCursor c(this);
    // Formats alone change below, so the positions collected above stay right from the first entry
    // to the last.
    c.beginEditBlock();
    for (const auto& [pos, format] : blocks) {
        c.setPosition(pos);
        c.setBlockFormat(format);
    }
    for (const TRange& r : ranges) {
        if (r.Length == 0) {
            c.setPosition(r.Start + 1);
            c.setBlockCharFormat(r.Format);
            continue;
        }
        c.setPosition(r.Start);
        c.setPosition(r.Start + r.Length, QTextCursor::KeepAnchor);
        c.setCharFormat(r.Format);
    }
    c.endEditBlock();
}

// The way back from RenderItems. Items are appended to doc, so a caller wanting only this text
// must pass an empty document.
void RVTextDocument::ReadItems(RVDocument& doc) const
{
    ReadFrame(rootFrame(), doc);
}

void RVTextDocument::ReadFrame(QTextFrame* frame, RVDocument& doc) const
{
    // A frame's iterator stands either on a child frame or on a block, in text order, which keeps
    // tables and paragraphs in sequence.
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame()) {
            auto* t = qobject_cast<QTextTable*>(child);
            if (!t)
                continue;
            // The grid size, the cells' vertical alignment and their contents come from the frame;
            // the other settings stay as RVTable makes them.
            auto table = std::make_shared<RVTable>(t->rows(), t->columns(), m_style);
            for (int r = 0; r < t->rows(); ++r) {
                for (int c = 0; c < t->columns(); ++c) {
                    const QTextTableCell cell = t->cellAt(r, c);
                    RVTable::TCell& target = table->Cell(r, c);
                    target.VAlign = cell.format().verticalAlignment() == QTextCharFormat::AlignMiddle
                                        ? RVCellVAlign::Middle
                                        : RVCellVAlign::Top;
                    for (auto ci = cell.begin(); !ci.atEnd(); ++ci)
                        if (!ci.currentFrame())
                            ReadBlock(ci.currentBlock(), target.Doc);
                }
            }
            doc.AddTable(table);
        } else {
            ReadBlock(it.currentBlock(), doc);
        }
    }
}

// Turns one block into one paragraph. The first item gets the block's paraNo and so starts it;
// after that paraNo is -1, which makes Append continue the line.
void RVTextDocument::ReadBlock(const QTextBlock& block, RVDocument& doc) const
{
    if (IsPhantom(block))
        return;
    int paraNo = block.blockFormat().intProperty(PropParaNo);
    bool any = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        const QTextCharFormat f = frag.charFormat();
        const int styleNo = f.intProperty(PropStyleNo);
        const QByteArray tag = f.property(PropTag).toByteArray();
        const QString text = frag.text();
        qsizetype start = 0;
        // Splits the fragment at the object characters. The extra pass at i == size writes out the
        // last run: in "ab", object, "c", the runs end at i = 2 and i = 4.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != QChar::ObjectReplacementCharacter)
                continue;
            if (i > start) {
                QString run = text.mid(start, i - start);
                // A line break within a paragraph becomes LF, at which AddText starts a new
                // paragraph of the same style.
                run.replace(QChar::LineSeparator, QLatin1Char('\n'));
                doc.AddText(run, styleNo, paraNo, tag);
                paraNo = -1;
                any = true;
            }
            start = i + 1;
            if (i == text.size())
                break;
            const auto kind = RVItemKind(f.intProperty(PropKind));
            if (f.isImageFormat()) {
                const QImage picture =
                    resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name()))
                        .value<QImage>();
                if (kind == RVItemKind::Bullet)
                    doc.AddBullet(f.intProperty(PropImageIndex), picture, paraNo);
                else
                    doc.AddPicture(picture, paraNo,
                                   f.verticalAlignment() == QTextCharFormat::AlignMiddle
                                       ? RVVAlign::Middle
                                       : RVVAlign::Baseline,
                                   tag);
            } else if (f.objectType() == ControlObject) {
                auto c = m_controls.find(f.property(PropControl).toULongLong());
                // The placeholder is already passed, as start was moved above, so an unknown
                // control just drops out.
                if (c == m_controls.end())
                    continue;
                doc.AddControl(c->second, paraNo,
                               f.verticalAlignment() == QTextCharFormat::AlignMiddle
                                   ? RVVAlign::Middle
                                   : RVVAlign::Baseline,
                               f.intProperty(PropVShift), styleNo);
            } else {
                // An object character that is neither image nor control has no item to become and
                // is left out of the text.
                continue;
            }
            paraNo = -1;
            any = true;
        }
    }
    // A line without content still counts as a paragraph. It becomes an empty text item with the
    // style of the block's character format, and paraNo still holds the block's value, so the
    // blank line survives another drawing.
    if (!any)
        doc.AddText(QString(), block.charFormat().intProperty(PropStyleNo), paraNo);
}

}  // namespace zirk::platform

#include "richview.moc"
