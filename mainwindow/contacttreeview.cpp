// The view of the contact tree.
#include "mainwindow/contacttreeview.h"

#include "mainwindow/contacttreemodel.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QProxyStyle>
#include <QTextLayout>

namespace {

// Rows whose laid-out text is kept; more, and they are laid out afresh.
constexpr qsizetype KeptTexts = 1024;

// Whether the style draws a row as the common style does: its background,
// picture and focus, and its text as plain lines at the left.
bool PlainRowStyle(const QStyle* style)
{
    // A proxy style is judged by the style under it, and only one layer is looked through.
    if (const auto* proxy = qobject_cast<const QProxyStyle*>(style))
        style = proxy->baseStyle();
    if (!style)
        return false;
    const QString name = style->name();
    return name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0;
}

}  // namespace

TContactRowDelegate::~TContactRowDelegate() = default;

// The kept size is looked up under the current generation, so ForgetSizes drops every row's size
// by raising one number and walks no nodes. A valid kept size returns before the base class is
// asked, which is why m_measured counts only real measurements.
QSize TContactRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TRosterNode* node = TContactTreeModel::NodeAt(index);
    if (m_keep && node) {
        const QSize kept = node->MeasuredSize(m_generation);
        if (kept.isValid())
            return kept;
    }
    ++m_measured;
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (m_keep && node)
        node->KeepMeasuredSize(m_generation, size);
    return size;
}

// Returns the entry kept for the row, laying the text out again when the text, font, room size,
// direction or alignment differs. The room's position is not compared, so scrolling alone keeps
// the layout. An entry with a null Layout is an answer too: the text does not fit, and this is not
// tried again until one of those values changes. The reference lasts only until the next call,
// which may add to or empty the table.
const TContactRowDelegate::TText& TContactRowDelegate::LaidOut(const void* row, const QString& text, const QFont& font,
                                                              const QRect& room, Qt::LayoutDirection direction,
                                                              Qt::Alignment alignment) const
{
    TText& kept = m_texts[row];
    if (kept.Text == text && kept.Room == room.size() && kept.Direction == int(direction) &&
        kept.Alignment == int(alignment) && kept.Font == font)
        return kept;
    // The lookup above has already added an entry, so the 1025th row empties the table and starts
    // over. That leaves kept dangling, hence the fresh call, which adds the row to an empty table
    // and cannot come back here.
    if (m_texts.size() > KeptTexts) {
        m_texts.clear();
        return LaidOut(row, text, font, room, direction, alignment);
    }
    ++m_laidOut;
    kept.Text = text;
    kept.Font = font;
    kept.Room = room.size();
    kept.Direction = int(direction);
    kept.Alignment = int(alignment);
    // Dropped before any of the early returns below; otherwise a text that no longer fits would be
    // drawn from the layout of the former text.
    kept.Layout.reset();
    // Laid out as the style lays out a row's text; kept only when every line
    // fits the rectangle, so that nothing is elided or left out.
    auto layout = std::make_shared<QTextLayout>(text, font);
    // The shaped glyphs stay with the layout: each paint draws them as they
    // are rather than shaping the text again.
    layout->setCacheEnabled(true);
    QTextOption option;
    // Lines break only at separators already in the text, never for lack of width; a line that is
    // too wide is turned down by the width check below.
    option.setWrapMode(QTextOption::ManualWrap);
    option.setTextDirection(direction);
    option.setAlignment(QStyle::visualAlignment(direction, alignment));
    layout->setTextOption(option);
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(room.width());
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout->endLayout();
    // Places the whole block of lines in the room. Centred text 16 high in a room 20 high starts 2
    // below its top; text 24 high would start 2 above it and is left to the style.
    const QRect placed =
        QStyle::alignedRect(Qt::LayoutDirectionAuto, alignment, layout->boundingRect().size().toSize(), room);
    if (placed.top() < room.top())
        return kept;
    qreal bottom = 0;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        bottom += line.height();
        const bool last = i + 1 == layout->lineCount();
        // A single line has to pass only the width check and the bottom check, as last is true for
        // it at once. In a room 100 wide, a natural width of 101 already gives the row back to the
        // style.
        if (line.naturalTextWidth() > room.width() || (!last && bottom + placed.top() >= room.bottom()) ||
            bottom + placed.top() > room.top() + room.height())
            return kept;
        // With a further line to come, there must be height left for it too; otherwise the style
        // draws the row and decides what is cut.
        if (!last && (bottom + line.height() > room.height() ||
                      bottom + layout->lineAt(i + 1).height() / 2 + placed.top() > room.height() + room.top()))
            return kept;
    }
    kept.Layout = std::move(layout);
    // Kept relative to the room, so the same layout serves wherever the row is next painted.
    kept.Top = placed.top() - room.top();
    return kept;
}

// Draws a row in two passes when it can: the style paints everything but the text, then the kept
// layout is drawn over it. Any condition that fails hands the whole row to the style, so the
// shortcut must give the same picture as the style would.
void TContactRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // Each condition rules out a case the shortcut does not reproduce, such as wrapped text, a
    // check box, an editor or a focus frame. With m_keep off, every row goes to the style.
    const bool plain = m_keep && PlainRowStyle(style) && (opt.features & QStyleOptionViewItem::HasDisplay) &&
                       !opt.text.isEmpty() &&
                       !(opt.features & (QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator)) &&
                       opt.decorationPosition == QStyleOptionViewItem::Left && opt.showDecorationSelected &&
                       !(opt.state & (QStyle::State_Editing | QStyle::State_HasFocus));
    const TText* text = nullptr;
    QStyleOptionViewItem bare = opt;
    QRect room;
    if (plain) {
        // The text's rectangle does not depend on the text in such a row.
        bare.text.clear();
        bare.features &= ~QStyleOptionViewItem::HasDisplay;
        // The common style insets an item's text by this same margin on both sides; another value
        // would shift the text sideways against rows the style draws itself.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        room = style->subElementRect(QStyle::SE_ItemViewItemText, &bare, widget).adjusted(margin, 0, -margin, 0);
        // The row's node is only the key. Should a new node get the address of a deleted one, the
        // comparison of text and font in LaidOut still decides whether the entry may be used.
        text = &LaidOut(TContactTreeModel::NodeAt(index), opt.text, opt.font, room, opt.direction,
                        opt.displayAlignment);
    }
    if (!text || !text->Layout) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }
    // bare has no text, so the style leaves the text's place empty and nothing is drawn twice.
    style->drawControl(QStyle::CE_ItemViewItem, &bare, painter, widget);
    painter->save();
    painter->setClipRect(opt.rect);
    // The same choice of colour group as the style makes: disabled first, then inactive when the
    // window is not the active one. The layout is drawn with the painter's pen, so the colour has
    // to be set here.
    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                 : QPalette::Text));
    text->Layout->draw(painter, QPointF(room.x(), room.y() + text->Top));
    painter->restore();
}

TContactTreeView::TContactTreeView(QWidget* parent)
    : QTreeView(parent), m_model(new TContactTreeModel(this)), m_delegate(new TContactRowDelegate(this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    connect(this, &QAbstractItemView::iconSizeChanged, this, [this] { m_delegate->ForgetSizes(); });
    header()->setSectionsClickable(false);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (TRosterNode* node = TContactTreeModel::NodeAt(index))
            emit itemExpanded(node);
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (TRosterNode* node = TContactTreeModel::NodeAt(index))
            emit itemCollapsed(node);
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (TRosterNode* node = TContactTreeModel::NodeAt(index))
            emit itemDoubleClicked(node);
    });
    // Must come after setModel, which gives the view a new selection model; a connection made
    // earlier would stay with the former one. Either node may be null, as NodeAt turns an invalid
    // index into null.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                emit currentItemChanged(TContactTreeModel::NodeAt(current), TContactTreeModel::NodeAt(previous));
            });
}

void TContactTreeView::changeEvent(QEvent* event)
{
    // What a row's size is measured with changed.
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        // Done before the base class handles the event, so that any layout it starts already
        // measures with the new font, style or direction.
        m_delegate->ForgetSizes();
        break;
    default:
        break;
    }
    QTreeView::changeEvent(event);
}

bool TContactTreeView::event(QEvent* event)
{
    // Text is measured anew on another screen (its pixels differ).
    if (event->type() == QEvent::ScreenChangeInternal) {
        m_delegate->ForgetSizes();
        scheduleDelayedItemsLayout();
    }
    return QTreeView::event(event);
}

TContactTreeView::~TContactTreeView()
{
    // The nodes go while the view is still whole.
    setModel(nullptr);
    delete m_model;
}

TRosterNode* TContactTreeView::currentItem() const
{
    return TContactTreeModel::NodeAt(currentIndex());
}

void TContactTreeView::setCurrentItem(TRosterNode* node)
{
    setCurrentIndex(m_model->IndexOf(node));
}

TRosterNode* TContactTreeView::itemAt(const QPoint& pos) const
{
    return TContactTreeModel::NodeAt(indexAt(pos));
}

QModelIndex TContactTreeView::indexFromItem(const TRosterNode* node) const
{
    return m_model->IndexOf(node);
}

QRect TContactTreeView::visualItemRect(const TRosterNode* node) const
{
    return visualRect(m_model->IndexOf(node));
}

void TContactTreeView::scrollToItem(const TRosterNode* node)
{
    scrollTo(m_model->IndexOf(node));
}

int TContactTreeView::topLevelItemCount() const
{
    return m_model->Root()->childCount();
}

TRosterNode* TContactTreeView::topLevelItem(int index) const
{
    return m_model->Root()->child(index);
}

TRosterNode* TContactTreeView::invisibleRootItem() const
{
    return m_model->Root();
}

void TContactTreeView::addTopLevelItem(TRosterNode* node)
{
    m_model->Root()->addChild(node);
}

void TContactTreeView::clear()
{
    m_model->Clear();
}

void TContactTreeView::sortItems()
{
    m_model->SortAll();
}

TRosterNodeIterator::TRosterNodeIterator(const TContactTreeView* view)
    : m_current(view ? view->topLevelItem(0) : nullptr)
{
}

// Goes down to the first child if there is one, else on to the next sibling, climbing as far as
// needed. For A with children A1 and A2, followed by B, the order is A, A1, A2, B, then null. The
// current node must still be in the tree when this is called, as the way on is found from it.
TRosterNodeIterator& TRosterNodeIterator::operator++()
{
    if (!m_current)
        return *this;
    if (m_current->childCount() > 0) {
        m_current = m_current->child(0);
        return *this;
    }
    // The next sibling of the node or of the nearest node above it that
    // has one.
    TRosterNode* node = m_current;
    m_current = nullptr;
    // Container is used rather than parent because it also yields the invisible root, through
    // which a top-level node finds its next sibling. The root has no container, so after the last
    // node the loop ends with m_current null.
    while (TRosterNode* up = node->Container()) {
        const int next = up->indexOfChild(node) + 1;
        if (next < up->childCount()) {
            m_current = up->child(next);
            break;
        }
        node = up;
    }
    return *this;
}
