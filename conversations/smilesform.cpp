/*
 * Builds and runs a pop-up grid of smiley pictures. The constructor does the whole layout once: it
 * folds each run of codes sharing a picture into one cell, then sizes the paint box, the scrolled
 * page and the pop-up from the result. Painting and hit-testing both read those cells, so a
 * picture and its clickable area stay together. Paint and mouse events of the plain paint box
 * arrive through the event filter. A press inserts a code into TargetEditor, which has to be set
 * from outside, and closes the pop-up, which also deletes it.
 */
#include "conversations/smilesform.h"

#include "gui/richviewwidget.h"
#include "conversations/msgrender.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <cmath>

namespace {

constexpr int MaxPopupSide = 300;

}  // namespace

TSmilesForm::TSmilesForm(const TSmileyList* names, QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("SmilesForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    if (names)
        m_names = *names;
    else if (const IRenderSmileys* smileys = RenderSmileys())
        m_names = smileys->PickerSmileys();

    SmilesBox = new QScrollArea(this);
    SmilesBox->setObjectName(QStringLiteral("SmilesBox"));
    SmilesBox->setFrameShape(QFrame::NoFrame);
    SmilesBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SmilesBox->setBackgroundRole(QPalette::Button);
    auto* inner = new QWidget();
    inner->setBackgroundRole(QPalette::Button);
    SmilesPaintBox = new QWidget(inner);
    SmilesPaintBox->setObjectName(QStringLiteral("SmilesPaintBox"));
    SmilesPaintBox->setMouseTracking(true);
    SmilesPaintBox->installEventFilter(this);
    SmilesBox->setWidget(inner);

    // The layout: one cell per picture, as many columns as the square root
    // of their number.
    int count = 0;
    const TSmileyPicture* previous = nullptr;
    // Only neighbours are compared, so the codes of one picture must stand together in the list.
    // The test on count lets a first entry without a picture count too, as previous starts out
    // null.
    for (const TSmileyEntry& e : m_names) {
        if (e.Picture.get() != previous || count == 0)
            ++count;
        previous = e.Picture.get();
    }
    // The root is cut to a whole number: 10 pictures give 3 columns, in rows of 3, 3, 3 and 1.
    m_columns = int(std::sqrt(double(count)));
    int x = 0, y = 0, rowHeight = 0, inRow = 0;
    previous = nullptr;
    for (int i = 0; i < m_names.size(); ++i) {
        const TSmileyEntry& e = m_names[i];
        const bool starts = i == 0 || e.Picture.get() != previous;
        previous = e.Picture.get();
        if (!starts)
            continue;
        const QSize size = e.Picture ? e.Picture->Image.size() : QSize(0, 0);
        // A margin of 3 on each side makes the 6, and the step of 7 leaves one pixel between
        // cells: a picture 20 wide gets a cell of 26, and the next starts 27 further on.
        m_cells.push_back({i, QRect(QPoint(x, y), QSize(size.width() + 6, size.height() + 6))});
        rowHeight = qMax(rowHeight, size.height() + 6);
        x += size.width() + 7;
        if (++inRow == m_columns) {
            m_rowWidth = qMax(m_rowWidth, x);
            y += rowHeight + 1;
            x = 0;
            rowHeight = 0;
            inRow = 0;
        }
    }
    m_gridHeight = m_cells.empty() ? 0 : m_cells.back().Rect.bottom() + 1;
    SmilesPaintBox->setGeometry(3, 3, m_rowWidth, m_gridHeight);
    inner->resize(m_rowWidth + 6, m_gridHeight + 6);

    // 25 pictures of 20 by 20 make a grid 135 wide and 134 high, and so a pop-up of 145 by 144.
    // From a grid height of 295 on, the width allows for the vertical scroll bar.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int width = (m_gridHeight + 5 < MaxPopupSide) ? qMin(MaxPopupSide, m_rowWidth + 5) + 5
                                                        : qMin(MaxPopupSide, m_rowWidth + scrollBar) + 5;
    const int height = qMin(MaxPopupSide, m_gridHeight + 5) + 5;
    resize(width, height);
    SmilesBox->setGeometry(0, 0, width, height);
}

TSmilesForm::~TSmilesForm() = default;

int TSmilesForm::CellAt(const QPoint& point) const
{
    for (size_t i = 0; i < m_cells.size(); ++i) {
        // left <= x < right, top <= y < bottom
        if (m_cells[i].Rect.contains(point))
            return int(i);
    }
    return -1;
}

void TSmilesForm::SmilesPaintBoxMouseDown(const QPoint& point)
{
    const int cell = CellAt(point);
    if (cell < 0)
        return;
    const QString code = m_names[m_cells[size_t(cell)].Index].Code;
    // A missing or deleted editor only means that nothing is inserted; the pop-up closes either
    // way.
    if (RichEdit* editor = TargetEditor) {
        editor->insertPlainText(code + u' ');
        if (QWidget* window = editor->window())
            window->activateWindow();
        editor->setFocus();
    }
    close();
}

void TSmilesForm::SmilesPaintBoxPaint(QPainter& painter)
{
    const QPoint mouse = SmilesPaintBox->mapFromGlobal(QCursor::pos());
    for (const TCell& cell : m_cells) {
        const bool hot = cell.Rect.contains(mouse);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(hot ? palette().color(QPalette::WindowText) : palette().color(QPalette::Button));
        // A one-pixel pen draws past the right and bottom of the given rectangle, so it is shrunk
        // by one to stay inside the cell.
        painter.drawRect(cell.Rect.adjusted(0, 0, -1, -1));
        const TSmileyEntry& e = m_names[cell.Index];
        if (e.Picture && !e.Picture->Image.isNull())
            painter.drawImage(cell.Rect.topLeft() + QPoint(3, 3), e.Picture->Image);
    }
}

bool TSmilesForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == SmilesPaintBox) {
        switch (e->type()) {
        case QEvent::Paint: {
            QPainter painter(SmilesPaintBox);
            SmilesPaintBoxPaint(painter);
            return true;
        }
        // The frame depends on the cursor position, so a move has to repaint the box.
        case QEvent::MouseMove:
            SmilesPaintBox->update();
            return false;
        case QEvent::MouseButtonPress:
            SmilesPaintBoxMouseDown(static_cast<QMouseEvent*>(e)->position().toPoint());
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TSmilesForm::ShowAt(QWidget* button, bool above)
{
    if (button) {
        const QPoint topLeft = button->mapToGlobal(QPoint(0, 0));
        const int y = above ? topLeft.y() - height() : topLeft.y() + button->height();
        move(topLeft.x(), y);
    }
    show();
}
