#pragma once
// The rich-text document model on QTextDocument (QtGui only; the view and
// the editor widgets are in gui/richviewwidget.h).
//
// A document is a list of items: text with a text style, pictures, bullets
// (pictures of an image list), hosted controls, and tables whose cells are
// documents of their own. Each item either starts a paragraph of a paragraph
// style or continues the current line. Text and paragraph styles are
// numbered entries of a style sheet that several views share; text styles
// can be added at any time and are never removed.
//
// RVTextDocument draws the items of an RVDocument into a QTextDocument, reads
// them back, and lays out and paints the controls it hosts.
//
// Text always goes in as plain text (never as HTML) and a text document never
// loads a resource it was not given. Built into the library zirk_richview
// (QtGui).
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QTextDocument>
#include <QTextFormat>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QPainter;
class QTextCursor;
class QTextTable;

namespace zirk::platform {

// Colours are 0x00BBGGRR (red in the low byte); the palette-relative flag
// 0x02000000 is ignored. RVNoColor is no colour at all.
inline constexpr uint32_t RVNoColor = 0x1FFFFFFF;
// An invalid QColor for RVNoColor.
QColor RVQColor(uint32_t colour);
uint32_t RVColorFromQColor(const QColor& colour);
// "#rrggbb", or "none".
QString RVColorText(uint32_t colour);

// Font style bits of a text style.
enum RVFontStyle : unsigned { RVBold = 1, RVItalic = 2, RVUnderline = 4 };

struct RVTextStyle
{
    QString StyleName;
    QString FontName = QStringLiteral("Arial");
    int Size = 10;                 // points
    unsigned Style = 0;            // RVFontStyle bits
    uint32_t Color = 0;            // black
    uint32_t BackColor = RVNoColor;
    bool Jump = false;             // hyperlink style

    bool operator==(const RVTextStyle&) const = default;
};

struct RVParaStyle
{
    QString StyleName;
    bool NoWrap = false;
    int LeftIndent = 0;            // pixels

    bool operator==(const RVParaStyle&) const = default;
};

// Numbers of the standard styles every sheet starts with.
inline constexpr int RVNormalText = 0;     // "Normal text"
inline constexpr int RVJumpText = 1;       // "Jump": links
inline constexpr int RVPlainPara = 0;      // "Paragraph Style"
inline constexpr int RVNoWrapPara = 1;     // "NoWrap": message headers
inline constexpr int RVSpacedPara = 2;     // "Spaced": message bodies

class RVStyle
{
public:
    // Text styles beyond this number are refused.
    static constexpr int MaxTextStyles = 4096;

    // The standard sheet: text styles 0 "Normal text" (Arial) and 1 "Jump"
    // (Arial, underlined, colour 0xFF8000, hyperlink); paragraph styles 0
    // "Paragraph Style", 1 "NoWrap" and 2 "Spaced" (left indent 15).
    RVStyle();
    RVStyle(const RVStyle&) = delete;
    RVStyle& operator=(const RVStyle&) = delete;

    // The sheet all views share unless they are given another one.
    static RVStyle& Shared();

    int TextStyleCount() const { return int(m_text.size()); }
    // Style 0 for a number outside the sheet.
    const RVTextStyle& TextStyle(int no) const;
    // Appends a style; its number, or -1 when the sheet is full.
    int AddTextStyle(const RVTextStyle& style);
    // Changes a style in place; views show the change when next formatted.
    void SetTextStyle(int no, const RVTextStyle& style);

    int ParaStyleCount() const { return int(m_para.size()); }
    const RVParaStyle& ParaStyle(int no) const;
    int AddParaStyle(const RVParaStyle& style);
    // Changes a paragraph style in place, as SetTextStyle does.
    void SetParaStyle(int no, const RVParaStyle& style);

    QFont Font(int textStyleNo) const;
    // Counts changes of existing styles (not additions).
    quint64 Generation() const { return m_generation; }

    // A short description for dumps: "normal", "jump", or the differences
    // from style 0 in braces ("{b #808080}", "{i Courier 12pt}").
    QString Describe(int textStyleNo) const;

private:
    std::vector<RVTextStyle> m_text;
    std::vector<RVParaStyle> m_para;
    quint64 m_generation = 0;
};

class RVTextDocument;

// A control hosted in a document: it has a size, paints itself and may take
// clicks. The text document that shows it is told when it changes.
class RVControl
{
public:
    virtual ~RVControl();

    QSize Size() const { return m_size; }
    // Sets the size; the document showing the control lays out again.
    void SetSize(const QSize& size);
    // Asks the views showing the control to paint it again.
    void Update();

    // Paints the control into rect (its size, at its place).
    virtual void Paint(QPainter& painter, const QRect& rect) = 0;
    // A short text for dumps ("smile 3", "button").
    virtual QString Describe() const = 0;
    virtual bool Clickable() const { return false; }
    virtual void Click() {}

    // Free for the owner's use (a button's tag names the message it opens).
    int Tag = 0;

private:
    friend class RVTextDocument;
    QSize m_size;
    // The text document showing the control, told of changes.
    RVTextDocument* m_host = nullptr;
};

// A flat button showing a picture.
class RVButton : public RVControl
{
public:
    explicit RVButton(const QPixmap& glyph, const QSize& size = QSize(16, 16));

    void Paint(QPainter& painter, const QRect& rect) override;
    QString Describe() const override { return QStringLiteral("button"); }
    bool Clickable() const override { return true; }
    void Click() override;

    QPixmap Glyph;
    std::function<void(RVButton* sender)> OnClick;
};

// An animated picture (a GIF): it shows one frame at a time; NextFrame
// advances it and starts again after the last frame. It sizes itself to the
// picture and draws transparent parts as such.
class RVAnimation : public RVControl
{
public:
    // Reads every frame of the data (at most MaxFrames).
    explicit RVAnimation(const QByteArray& data);

    static constexpr int MaxFrames = 256;

    int FrameCount() const { return int(m_frames.size()); }
    int Frame() const { return m_frame; }
    void NextFrame();

    void Paint(QPainter& painter, const QRect& rect) override;
    QString Describe() const override;

private:
    std::vector<QImage> m_frames;
    int m_frame = 0;
};

enum class RVItemKind { Text, Picture, Bullet, Control, Table };
// Baseline: the item rests on the text baseline (moved down by VShift
// pixels, up for a negative value); Middle: centred on the line.
enum class RVVAlign { Baseline, Middle };

class RVTable;

struct RVItem
{
    RVItemKind Kind = RVItemKind::Text;
    bool NewPara = true;           // starts a paragraph of style ParaNo
    int ParaNo = 0;                // paragraph style of the item's paragraph
    int StyleNo = 0;               // text style (text; the metrics of controls)
    QString Text;
    QByteArray Tag;
    QImage Picture;                // pictures and bullets
    int ImageIndex = -1;           // bullets: the number in their image list
    RVVAlign VAlign = RVVAlign::Baseline;
    int VShift = 0;
    std::shared_ptr<RVControl> Control;
    std::shared_ptr<RVTable> Table;
};

// A list of items over a style sheet. Adding with paragraph number -1
// continues the current line; any other number starts a paragraph of that
// style. With nothing to continue (an empty document, or after a table), -1
// starts a paragraph of style 0.
class RVDocument
{
public:
    explicit RVDocument(RVStyle* style = nullptr);
    RVDocument(const RVDocument&) = delete;
    RVDocument& operator=(const RVDocument&) = delete;
    RVDocument(RVDocument&&) = default;
    RVDocument& operator=(RVDocument&&) = default;

    RVStyle& Style() const { return *m_style; }

    int ItemCount() const { return int(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    const RVItem& Item(int index) const { return m_items[size_t(index)]; }
    RVItem& Item(int index) { return m_items[size_t(index)]; }
    void Clear();
    // Drops the items from index on.
    void Truncate(int index);
    // Bumped by every change other than an addition (Clear, Truncate).
    quint64 Revision() const { return m_revision; }

    // Adds text; CR LF, CR or LF in it start new paragraphs of the current
    // paragraph style. Empty text adds an empty paragraph when it starts one,
    // and nothing otherwise.
    void AddText(const QString& text, int styleNo, int paraNo, const QByteArray& tag = QByteArray());
    void AddPicture(const QImage& picture, int paraNo, RVVAlign valign = RVVAlign::Baseline,
                    const QByteArray& tag = QByteArray());
    void AddBullet(int imageIndex, const QImage& picture, int paraNo);
    // styleNo gives the font whose baseline the control sits on.
    void AddControl(std::shared_ptr<RVControl> control, int paraNo, RVVAlign valign,
                    int vshift = 0, int styleNo = 0);
    // A table always stands in a paragraph of its own.
    void AddTable(std::shared_ptr<RVTable> table, int paraNo = 0);

    // The paragraph style the next continuing item lands in.
    int CurrentParaNo() const;

    // Every control of the document and of its tables' cells.
    void ForEachControl(const std::function<void(RVControl&)>& fn) const;

    // The text: paragraphs separated by "\n"; pictures, bullets and
    // controls give nothing; a table gives its rows, cells separated by TAB.
    QString PlainText() const;

    // One line per item: "P<n>" for an item that starts a paragraph of
    // style n, "+" for one that continues, then the kind and its data, e.g.
    //   P1 text {b #808080} tag=1 "[12:30] "
    //   +  control smile 2
    // Table cells follow their table, indented.
    QString Dump() const;

private:
    void Append(RVItem item, int paraNo);
    void DumpTo(QString& out, int indent) const;

    RVStyle* m_style;
    std::vector<RVItem> m_items;
    quint64 m_revision = 0;
};

enum class RVCellVAlign { Top, Middle };

class RVTable
{
public:
    RVTable(int rows, int cols, RVStyle* style = nullptr);

    struct TCell
    {
        explicit TCell(RVStyle* style) : Doc(style) {}
        RVDocument Doc;
        int BestWidth = 0;             // >0: as narrow as its content allows
        RVCellVAlign VAlign = RVCellVAlign::Top;
    };

    int RowCount() const { return m_rows; }
    int ColCount() const { return m_cols; }
    TCell& Cell(int row, int col) { return *m_cells[size_t(row * m_cols + col)]; }
    const TCell& Cell(int row, int col) const { return *m_cells[size_t(row * m_cols + col)]; }
    // Removes count columns from first on.
    void DeleteCols(int first, int count);

    uint32_t Color = RVNoColor;    // table background
    int BorderWidth = 0;
    int CellBorderWidth = 0;
    int CellPadding = 1;
    int CellSpacing = 0;

private:
    RVStyle* m_style;
    int m_rows;
    int m_cols;
    std::vector<std::unique_ptr<TCell>> m_cells;
};

// Whether a link target may be handed on for opening: http, https, mailto
// and xmpp links, and addresses beginning with "www.". Other targets
// (file:, network paths, other schemes) are shown but never reported.
bool RVLinkOpenable(const QByteArray& target);

// The text document of a view or an editor: it draws items with the styles
// of its sheet, reads them back, holds only the pictures and controls it was
// given (it never fetches anything by name), and sizes and paints the hosted
// controls for its layout.
class RVTextDocument : public QTextDocument
{
    Q_OBJECT
public:
    explicit RVTextDocument(RVStyle* style = nullptr, QObject* parent = nullptr);
    ~RVTextDocument() override;

    RVStyle& Style() const { return *m_style; }

    // Empties the document and forgets its controls. A view keeps an
    // invisible first line that the first paragraph takes over; an editor
    // keeps an empty first paragraph to type into.
    void ResetText(bool editable);
    // Draws items [from, end) of doc at the cursor, which stands at the end
    // of this document or a table cell; the cursor ends after them. With
    // continueLine the first item joins the paragraph at the cursor.
    void RenderItems(const RVDocument& doc, int from, QTextCursor& cursor,
                     bool continueLine = false);
    // Draws items [from, to) of doc before everything drawn; item from
    // starts a paragraph or is a table.
    void RenderItemsAtStart(const RVDocument& doc, int from, int to);
    // Advances every animated picture drawn here by one frame.
    void AdvanceAnimations();
    // Applies the style sheet again to everything drawn.
    void RestyleText();
    // Reads what the document holds back into items.
    void ReadItems(RVDocument& doc) const;

    // The character format of a text style; a jump style with a tag is a link.
    QTextCharFormat TextFormat(int styleNo, const QByteArray& tag = QByteArray()) const;
    // What a format drawn here stands for: its text style, the target of a
    // link (empty when it is none), whether it is a hosted control, and
    // that control (null when it is none of this document's).
    static int StyleNoOf(const QTextFormat& format);
    static QByteArray LinkOf(const QTextFormat& format);
    static bool IsControl(const QTextFormat& format);
    std::shared_ptr<RVControl> ControlOf(const QTextFormat& format) const;

protected:
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }

private:
    friend class RVControl;
    friend class RVObjectHandler;

    void RenderRange(const RVDocument& doc, int from, int to, QTextCursor& cursor, bool continueLine);
    QTextTable* RenderTable(const RVTable& table, QTextCursor& cursor);
    void ReadFrame(class QTextFrame* frame, RVDocument& doc) const;
    void ReadBlock(const class QTextBlock& block, RVDocument& doc) const;
    quint64 RegisterControl(const std::shared_ptr<RVControl>& control);
    RVControl* Control(quint64 id) const;
    QString RegisterImage(const QImage& image);
    // A hosted control changed: paint again, or lay out again when its size
    // changed.
    void ControlChanged(RVControl* control, bool relayout);
    void ForgetControls();

    RVStyle* m_style;
    std::unordered_map<quint64, std::shared_ptr<RVControl>> m_controls;
    // The animated ones among them.
    std::vector<RVAnimation*> m_animations;
    quint64 m_nextId = 1;
    bool m_relayoutQueued = false;
};

}  // namespace zirk::platform
