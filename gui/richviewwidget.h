#pragma once
// The rich-text view and editor: widgets over the document model of
// platform/richview.h.
//
// RichView shows an RVDocument: items are added to its document and show
// once the view is formatted. RichEdit is an editor whose text the user
// changes; its items are read back from what it holds.
//
// A view never opens a link: it reports the click.
#include "platform/richview.h"

#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QTextEdit>

#include <functional>

// What views and editors share: a text document of the model that draws the
// items (RVTextDocument), clicks on hosted controls and links, the background
// and plain-text copying.
class RichViewBase : public QTextEdit
{
    Q_OBJECT
public:
    explicit RichViewBase(zirk::platform::RVStyle* style = nullptr, QWidget* parent = nullptr);
    ~RichViewBase() override;

    zirk::platform::RVStyle& Style() const { return m_text->Style(); }

    // A picture (the contact's avatar) shown centred in a column at the
    // right of the visible area; the text keeps out of that column. A null
    // pixmap removes it.
    void SetBackgroundPicture(const QPixmap& picture);
    // Where the picture shows, in the view's coordinates; empty without one.
    QRect BackgroundPictureRect() const;
    const QPixmap& BackgroundPicture() const { return m_background; }
    void SetBackgroundColor(const QColor& colour);
    QColor BackgroundColor() const { return m_backColor; }

    // The tag of the link item under a point of the viewport (empty when
    // there is none).
    QByteArray LinkAt(const QPoint& pos) const;
    // The control under a point of the viewport, or null.
    zirk::platform::RVControl* ControlAt(const QPoint& pos) const;
    bool HasSelection() const;
    // The selected text as plain text.
    QString SelectedText() const;

    // A click on a link whose target RVLinkOpenable allows. The view itself
    // never opens anything.
    std::function<void(RichViewBase* sender, const QByteArray& target)> OnJump;
    // The link under the mouse changed (empty: none). Reports every link.
    std::function<void(RichViewBase* sender, const QByteArray& target)> OnLinkHover;

protected:
    // The drawing of the text document (see RVTextDocument).
    void RenderItems(const zirk::platform::RVDocument& doc, int from, QTextCursor& cursor,
                     bool continueLine = false);
    // An editor also types in style 0 after a reset.
    void ResetText(bool editable);
    void RestyleText();
    void ReadItems(zirk::platform::RVDocument& doc) const;
    zirk::platform::RVTextDocument& TextDocument() const { return *m_text; }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    QTextFormat FormatAt(const QPoint& pos) const;

    zirk::platform::RVTextDocument* m_text;
    void PlacePicture();

    QPixmap m_background;
    class QLabel* m_picture = nullptr;
    QColor m_backColor;
    QPoint m_pressPos;
    bool m_pressed = false;
    QByteArray m_hoverLink;
};

// A view of an RVDocument. Items added to Document() show once the view is
// formatted.
class RichView : public RichViewBase
{
    Q_OBJECT
public:
    explicit RichView(zirk::platform::RVStyle* style = nullptr, QWidget* parent = nullptr);

    zirk::platform::RVDocument& Document() { return m_doc; }
    const zirk::platform::RVDocument& Document() const { return m_doc; }

    // Empties the document and the view.
    void Clear();
    // Shows the items added since the last formatting. The whole document is
    // drawn again when items were removed or the style sheet changed.
    void Format();
    // Shows only the items added since the last formatting.
    void FormatTail();
    // Draws the whole document again.
    void Reformat();
    // Shows what was added once this turn of the event loop is over: the
    // items a burst adds in one turn are drawn in one edit. During a burst
    // the drawings come at most once per LaterSpacingMs, so that the turns
    // within it are drawn together (and what scrolls far out of a limited
    // view is never drawn). Formatting earlier draws them at once.
    void FormatLater();
    static constexpr int LaterSpacingMs = 150;
    // Whether items wait to be drawn.
    bool FormatPending() const;

    // After formatting, scroll to the end.
    void SetScrollToEnd(bool on) { m_scrollToEnd = on; }
    bool ScrollToEnd() const { return m_scrollToEnd; }

    // A long document: while the view follows its end, only about the last
    // limit paragraphs and tables are drawn (between limit and twice
    // that), so that an addition costs the same however long the document
    // has grown; scrolling to the top draws limit more of the earlier
    // ones. 0 (the default) draws everything.
    void SetShownLimit(int limit) { m_shownLimit = limit; }
    // The first item drawn.
    int FirstShownItem() const { return m_shownFrom; }
    // Draws limit more of the items before the first drawn one, keeping
    // what is seen in place; false when everything is drawn already.
    bool ShowEarlier();
    // Draws every item.
    void ShowAll();

    // Advances every animated picture by one frame (the windows' 250 ms
    // timer calls it).
    void AdvanceAnimations();

    QString PlainText() const { return m_doc.PlainText(); }

private:
    void ScrollDown();
    // Draws items [m_shownFrom, end) afresh.
    void Redraw();
    // Whether the view stays at the end of the document.
    bool FollowsEnd() const;
    // The item limit paragraphs and tables back from item end.
    int StartsBack(int end, int limit) const;
    bool Starts(int item) const;

    zirk::platform::RVDocument m_doc;
    int m_shownLimit = 0;
    int m_shownFrom = 0;
    // Paragraphs and tables drawn.
    int m_shownStarts = 0;
    int m_formatted = 0;
    quint64 m_formattedRevision = 0;
    quint64 m_formattedGeneration = 0;
    bool m_scrollToEnd = false;
    bool m_stickToEnd = false;
    bool m_formatQueued = false;
    // When the last later formatting ran.
    QElapsedTimer m_lastLater;
};

// An editor: the user types into it; Items() reads back what it holds.
// Pasting and dropping take plain text only.
class RichEdit : public RichViewBase
{
    Q_OBJECT
public:
    explicit RichEdit(zirk::platform::RVStyle* style = nullptr, QWidget* parent = nullptr);

    // The content as items.
    zirk::platform::RVDocument Items() const;
    // Appends items at the end; with continueLine the first item continues
    // the last paragraph.
    void AddItems(const zirk::platform::RVDocument& doc, bool continueLine = false);
    void Clear();
    QString PlainText() const { return Items().PlainText(); }

    // The text style of the caret (typing takes it), and setting it for the
    // selection or, without one, for what is typed next.
    int CurTextStyleNo() const;
    void ApplyTextStyle(int styleNo);
    // Gives every text run of the selection the style convert returns for
    // the run's style; without a selection, what is typed next gets the
    // style convert returns for the caret's style.
    void ConvertTextStyles(const std::function<int(int styleNo)>& convert);
    // Applies the style sheet again (after a style was changed).
    void Format() { RestyleText(); }
};

