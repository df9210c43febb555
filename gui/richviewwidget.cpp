/*
 * Shows rich text in a QTextEdit whose document is an RVTextDocument, which does the rendering and
 * reading of items. The base class paints the background, places a picture column beside the text,
 * and turns mouse clicks into control clicks or link jumps. RichView keeps its own item list and
 * draws from it a range that starts at m_shownFrom, appending new items where it can and redrawing
 * where it must. Revision, style generation and item count tell it which of the two is needed.
 * RichEdit has no such list: its text is the data, and items are read back from it on request.
 */
#include "gui/richviewwidget.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>

#include <vector>

using namespace zirk::platform;

RichViewBase::RichViewBase(RVStyle* style, QWidget* parent)
    : QTextEdit(parent), m_backColor(Qt::white)
{
    m_text = new RVTextDocument(style, this);
    setDocument(m_text);
    // Rendered text needs no undo history; RichEdit turns it on for itself.
    document()->setUndoRedoEnabled(false);
    setAcceptRichText(false);
    // Without tracking, moves with no button held would not arrive, and neither the hand cursor
    // nor OnLinkHover would work.
    viewport()->setMouseTracking(true);
    // paintEvent fills the background itself with m_backColor.
    viewport()->setAutoFillBackground(false);
}

RichViewBase::~RichViewBase() = default;

void RichViewBase::SetBackgroundPicture(const QPixmap& picture)
{
    m_background = picture;
    if (picture.isNull()) {
        delete m_picture;
        m_picture = nullptr;
        setViewportMargins(0, 0, 0, 0);
        viewport()->update();
        return;
    }
    if (!m_picture) {
        m_picture = new QLabel(this);
        m_picture->setObjectName(QStringLiteral("BackgroundPicture"));
        m_picture->setAlignment(Qt::AlignCenter);
        m_picture->setAutoFillBackground(true);
        // Clicks and moves over the picture pass through to the widget beneath it.
        m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Large pictures are shown at most this size.
    constexpr int Largest = 96;
    // Only larger pictures are scaled, with their proportions kept: 200 by 100 becomes 96 by 48,
    // while 40 by 40 stays as it is.
    QPixmap shown = picture;
    if (shown.width() > Largest || shown.height() > Largest)
        shown = shown.scaled(Largest, Largest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_picture->setPixmap(shown);
    QPalette palette = m_picture->palette();
    palette.setColor(QPalette::Window, m_backColor);
    m_picture->setPalette(palette);
    PlacePicture();
    m_picture->show();
}

QRect RichViewBase::BackgroundPictureRect() const
{
    return m_picture ? m_picture->geometry() : QRect();
}

void RichViewBase::PlacePicture()
{
    if (!m_picture)
        return;
    // The column is the picture's logical width plus 8, so a 96 wide picture takes 104. The margin
    // is set only when it differs, because a change resizes the viewport and leads back here
    // through resizeEvent.
    const int column = m_picture->pixmap().deviceIndependentSize().toSize().width() + 8;
    if (viewportMargins().right() != column)
        setViewportMargins(0, 0, column, 0);
    // QRect::right() is the last column inside the rectangle, so one more is the first column of
    // the margin.
    const QRect text = viewport()->geometry();
    m_picture->setGeometry(text.right() + 1, text.top(), column, text.height());
}

void RichViewBase::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    PlacePicture();
}

void RichViewBase::SetBackgroundColor(const QColor& colour)
{
    m_backColor = colour;
    if (m_picture) {
        QPalette palette = m_picture->palette();
        palette.setColor(QPalette::Window, colour);
        m_picture->setPalette(palette);
    }
    viewport()->update();
}

void RichViewBase::ResetText(bool editable)
{
    m_text->ResetText(editable);
    // Text typed into the emptied editor starts in style 0.
    if (editable)
        setCurrentCharFormat(m_text->TextFormat(0));
}

void RichViewBase::RenderItems(const RVDocument& doc, int from, QTextCursor& cursor, bool continueLine)
{
    m_text->RenderItems(doc, from, cursor, continueLine);
}

void RichViewBase::RestyleText()
{
    m_text->RestyleText();
}

void RichViewBase::ReadItems(RVDocument& doc) const
{
    m_text->ReadItems(doc);
}

QTextFormat RichViewBase::FormatAt(const QPoint& pos) const
{
    // The layout counts from the top of the document, the mouse from the top of the viewport: y 20
    // with the bar at 300 is document y 320.
    const QPointF docPos(pos.x() + horizontalScrollBar()->value(), pos.y() + verticalScrollBar()->value());
    return document()->documentLayout()->formatAt(docPos);
}

QByteArray RichViewBase::LinkAt(const QPoint& pos) const
{
    return RVTextDocument::LinkOf(FormatAt(pos));
}

RVControl* RichViewBase::ControlAt(const QPoint& pos) const
{
    // The shared pointer is not passed on, so the result is good only while the document holds the
    // control. Callers that run code of the control need their own shared pointer, as
    // mouseReleaseEvent does.
    return m_text->ControlOf(FormatAt(pos)).get();
}

bool RichViewBase::HasSelection() const
{
    return textCursor().hasSelection();
}

QString RichViewBase::SelectedText() const
{
    QString text = textCursor().selection().toPlainText();
    // An embedded object takes up one replacement character in the document; it has no text to
    // copy and is dropped.
    text.remove(QChar::ObjectReplacementCharacter);
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text;
}

void RichViewBase::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before QTextEdit opens its own on the same viewport,
        // as two painters may not be active on one device.
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), m_backColor);
    }
    QTextEdit::paintEvent(event);
}

void RichViewBase::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    m_pressPos = event->position().toPoint();
    QTextEdit::mousePressEvent(event);
}

void RichViewBase::mouseReleaseEvent(QMouseEvent* event)
{
    QTextEdit::mouseReleaseEvent(event);
    const QPoint pos = event->position().toPoint();
    // A press that moved too far is a selection and not a click. With a drag distance of 10, a
    // move of 4 across and 5 down still counts as a click, and 5 by 5 does not.
    const bool click = m_pressed && event->button() == Qt::LeftButton
                       && (pos - m_pressPos).manhattanLength() < QApplication::startDragDistance();
    m_pressed = false;
    if (!click)
        return;
    // A control takes precedence over a link: the method returns after it even when the control is
    // not clickable.
    const QTextFormat f = FormatAt(pos);
    if (RVTextDocument::IsControl(f)) {
        // The click may clear the view; the control lives until it returns.
        std::shared_ptr<RVControl> keep = m_text->ControlOf(f);
        if (keep && keep->Clickable())
            keep->Click();
        return;
    }
    const QByteArray link = LinkAt(pos);
    if (!link.isEmpty() && RVLinkOpenable(link) && OnJump)
        OnJump(this, link);
}

void RichViewBase::mouseMoveEvent(QMouseEvent* event)
{
    QTextEdit::mouseMoveEvent(event);
    const QPoint pos = event->position().toPoint();
    const QByteArray link = LinkAt(pos);
    RVControl* control = ControlAt(pos);
    // The same tests as in mouseReleaseEvent, so the hand appears where a click would act; keep
    // the two in step.
    const bool hand = (control && control->Clickable()) || (!link.isEmpty() && RVLinkOpenable(link));
    if (hand)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->setCursor(isReadOnly() ? Qt::ArrowCursor : Qt::IBeamCursor);
    // Reported only when the link changes. Leaving a link reports an empty one, so the receiver
    // can clear what it shows.
    if (link != m_hoverLink) {
        m_hoverLink = link;
        if (OnLinkHover)
            OnLinkHover(this, link);
    }
}

QMimeData* RichViewBase::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    // Only plain text goes out, with no formatting and no controls. The caller of this QTextEdit
    // hook takes ownership of the data.
    data->setText(SelectedText());
    return data;
}

bool RichViewBase::canInsertFromMimeData(const QMimeData* source) const
{
    return source->hasText();
}

void RichViewBase::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source->hasText())
        return;
    // Only the text is taken, without its formatting; it replaces the selection, if there is one.
    textCursor().insertText(source->text());
}

// ---- view -----------------------------------------------------------------

RichView::RichView(RVStyle* style, QWidget* parent) : RichViewBase(style, parent), m_doc(&Style())
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    ResetText(false);
    // The view has just been reset with the present styles, so Format need not take them for a
    // change.
    m_formattedGeneration = Style().Generation();
    // The layout may go on growing after ScrollDown has set the bar, so each new range moves a
    // view that is held at the end down again.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_stickToEnd)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    });
    // This signal comes from scrolling by the user and not from setValue, so the view's own moves
    // do not release the hold on the end.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        m_stickToEnd = false;
        // The slider moves after this signal: look once it has.
        if (m_shownFrom > 0)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (verticalScrollBar()->value() == verticalScrollBar()->minimum())
                        ShowEarlier();
                },
                Qt::QueuedConnection);
    });
}

void RichView::Clear()
{
    m_doc.Clear();
    Reformat();
}

void RichView::Format()
{
    // New styles affect text already drawn, so appending is not enough.
    if (m_formattedGeneration != Style().Generation()) {
        Reformat();
        return;
    }
    FormatTail();
}

bool RichView::FormatPending() const
{
    return m_formatted != m_doc.ItemCount() || m_formattedRevision != m_doc.Revision()
           || m_formattedGeneration != Style().Generation();
}

void RichView::FormatLater()
{
    // Many requests in a row lead to a single formatting run.
    if (m_formatQueued)
        return;
    m_formatQueued = true;
    const auto run = [this] {
        // Cleared first, so that a request made during Format queues a new run instead of being
        // lost.
        m_formatQueued = false;
        if (FormatPending())
            Format();
        m_lastLater.start();
    };
    // Runs are kept at least LaterSpacingMs apart. If that were 100 and 30 ms had passed, the
    // timer would wait 70. The first request finds no running timer and is posted at once.
    const qint64 since = m_lastLater.isValid() ? m_lastLater.elapsed() : LaterSpacingMs;
    if (since >= LaterSpacingMs)
        // Posted events run in order: this one after the rest of the turn.
        QMetaObject::invokeMethod(this, run, Qt::QueuedConnection);
    else
        QTimer::singleShot(int(LaterSpacingMs - since), this, run);
}

bool RichView::Starts(int item) const
{
    // A table counts as the start of a paragraph even when NewPara is not set.
    const RVItem& it = m_doc.Item(item);
    return it.NewPara || it.Kind == RVItemKind::Table;
}

int RichView::StartsBack(int end, int limit) const
{
    // Walks back from end until limit paragraph starts are passed. With starts at items 0, 2, 3
    // and 5, an end of 6 and a limit of 2, it passes 5 and 3 and returns 3. The limit must be at
    // least 1 when end is the item count, or the second loop would read an item past the last.
    int i = end;
    for (int starts = 0; i > 0 && starts < limit;) {
        --i;
        if (Starts(i))
            ++starts;
    }
    // A paragraph is never cut: back to where it begins.
    while (i > 0 && !Starts(i))
        --i;
    return i;
}

bool RichView::FollowsEnd() const
{
    // A bar standing at its maximum counts as following too, so a user who scrolls back to the
    // bottom is included.
    return m_scrollToEnd && (m_stickToEnd || verticalScrollBar()->value() >= verticalScrollBar()->maximum());
}

void RichView::FormatTail()
{
    // Appending is right only when the items already drawn are unchanged and still there.
    if (m_formattedRevision != m_doc.Revision() || m_formatted > m_doc.ItemCount()) {
        Reformat();
        return;
    }
    int added = 0;
    for (int i = m_formatted; i < m_doc.ItemCount(); ++i)
        added += Starts(i) ? 1 : 0;
    // Trimming waits for twice the limit, so the full redraw comes seldom and not with each new
    // paragraph. With a limit of 100 and 180 shown, 20 more are appended; 30 more make 210 and cut
    // the view back to the last 100. A limit of 0 turns this off.
    if (m_shownLimit > 0 && m_shownStarts + added > 2 * m_shownLimit && FollowsEnd()) {
        // Drop what lies far above: drawn again when scrolled to.
        m_shownFrom = StartsBack(m_doc.ItemCount(), m_shownLimit);
        Redraw();
        ScrollDown();
        return;
    }
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    // One edit block lets the document handle the whole batch as a single change.
    c.beginEditBlock();
    RenderItems(m_doc, m_formatted, c);
    c.endEditBlock();
    m_formatted = m_doc.ItemCount();
    m_shownStarts += added;
    ScrollDown();
}

void RichView::Reformat()
{
    // After a new revision the old start index means nothing, so the range is chosen afresh. After
    // a mere style change the start is kept, and moves forward only when the view follows the end.
    const bool fresh = m_formattedRevision != m_doc.Revision();
    if (fresh)
        m_shownFrom = 0;
    m_shownFrom = qMin(m_shownFrom, m_doc.ItemCount());
    if (m_shownLimit > 0 && m_scrollToEnd && (fresh || FollowsEnd()))
        m_shownFrom = qMax(m_shownFrom, StartsBack(m_doc.ItemCount(), m_shownLimit));
    Redraw();
    ScrollDown();
}

void RichView::Redraw()
{
    ResetText(false);
    QTextCursor c(document());
    c.beginEditBlock();
    RenderItems(m_doc, m_shownFrom, c);
    c.endEditBlock();
    // These stamps belong together: they record which state of the items and styles is on screen,
    // and FormatPending and FormatTail compare against them.
    m_formatted = m_doc.ItemCount();
    m_formattedRevision = m_doc.Revision();
    m_formattedGeneration = Style().Generation();
    m_shownStarts = 0;
    for (int i = m_shownFrom; i < m_formatted; ++i)
        m_shownStarts += Starts(i) ? 1 : 0;
}

bool RichView::ShowEarlier()
{
    // Refused when nothing lies above, or when the drawn text is out of date and its indexes may
    // no longer fit the items.
    if (m_shownFrom <= 0 || m_formattedRevision != m_doc.Revision()
        || m_formattedGeneration != Style().Generation())
        return false;
    const int from = StartsBack(m_shownFrom, qMax(1, m_shownLimit));
    QScrollBar* bar = verticalScrollBar();
    // The distance to the bottom is what stays the same when text is added above. With a maximum
    // of 1000 and the bar at 0 it is 1000; if the maximum grows to 1600, the bar goes to 600 and
    // the same lines stay in view.
    const int below = bar->maximum() - bar->value();
    // Released before rendering, or the rangeChanged handler would pull the view to the end as the
    // text grows.
    m_stickToEnd = false;
    TextDocument().RenderItemsAtStart(m_doc, from, m_shownFrom);
    for (int i = from; i < m_shownFrom; ++i)
        m_shownStarts += Starts(i) ? 1 : 0;
    m_shownFrom = from;
    // What was seen stays where it was.
    document()->documentLayout()->documentSize();
    // Asking for the document size has finished the layout, so the maximum already counts the new
    // text.
    bar->setValue(bar->maximum() - below);
    return true;
}

void RichView::ShowAll()
{
    if (m_shownFrom == 0 && m_formattedRevision == m_doc.Revision())
        return;
    m_shownFrom = 0;
    // The bottom is sought again only if the view was held there before the redraw.
    const bool stick = m_stickToEnd;
    Redraw();
    if (stick)
        ScrollDown();
}

void RichView::ScrollDown()
{
    // Set before the bar moves, so that later growth of the range is followed too.
    m_stickToEnd = m_scrollToEnd;
    if (m_scrollToEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Only what is drawn moves: the drawn animations, not a walk of the
// document.
void RichView::AdvanceAnimations()
{
    TextDocument().AdvanceAnimations();
}

// ---- editor ---------------------------------------------------------------

RichEdit::RichEdit(RVStyle* style, QWidget* parent) : RichViewBase(style, parent)
{
    setReadOnly(false);
    ResetText(true);
    // What the user does can be undone; emptying the editor forgets it.
    document()->setUndoRedoEnabled(true);
    document()->clearUndoRedoStacks();
}

RVDocument RichEdit::Items() const
{
    RVDocument doc(&Style());
    ReadItems(doc);
    return doc;
}

void RichEdit::AddItems(const RVDocument& doc, bool continueLine)
{
    // A cursor of its own leaves the user's cursor and selection out of the insertion.
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    // An empty document still counts one character, its closing paragraph mark; there is then no
    // line to continue and continueLine is dropped.
    RenderItems(doc, 0, c, continueLine && document()->characterCount() > 1);
}

void RichEdit::Clear()
{
    ResetText(true);
    document()->clearUndoRedoStacks();
}

int RichEdit::CurTextStyleNo() const
{
    return RVTextDocument::StyleNoOf(currentCharFormat());
}

void RichEdit::ApplyTextStyle(int styleNo)
{
    const QTextCharFormat f = TextDocument().TextFormat(styleNo);
    QTextCursor c = textCursor();
    if (c.hasSelection())
        c.setCharFormat(f);
    // Set with or without a selection, so that text typed next has the style as well.
    setCurrentCharFormat(f);
}

void RichEdit::ConvertTextStyles(const std::function<int(int styleNo)>& convert)
{
    QTextCursor c = textCursor();
    if (c.hasSelection()) {
        const int from = c.selectionStart();
        const int to = c.selectionEnd();
        struct TRun
        {
            int From, To, Style;
        };
        // The runs are collected first, because setting a format can split or merge fragments
        // under the iterator.
        std::vector<TRun> runs;
        for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                // Fragments are cut to the selection. For a selection from 5 to 12 over fragments
                // 0 to 8 and 8 to 20, the runs are 5 to 8 and 8 to 12. Controls are left out, as a
                // text format would replace the one that identifies them.
                const int fs = qMax(f.position(), from);
                const int fe = qMin(f.position() + f.length(), to);
                if (fs >= fe || RVTextDocument::IsControl(f.charFormat()))
                    continue;
                runs.push_back({fs, fe, RVTextDocument::StyleNoOf(f.charFormat())});
            }
        }
        QTextCursor edit(document());
        // The edit block makes the whole conversion a single undo step.
        edit.beginEditBlock();
        for (const TRun& run : runs) {
            edit.setPosition(run.From);
            edit.setPosition(run.To, QTextCursor::KeepAnchor);
            edit.setCharFormat(TextDocument().TextFormat(convert(run.Style)));
        }
        edit.endEditBlock();
        return;
    }
    // Without a selection only the format for text typed next is converted.
    setCurrentCharFormat(TextDocument().TextFormat(convert(CurTextStyleNo())));
}
