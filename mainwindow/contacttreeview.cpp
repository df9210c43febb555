// The view of the contact tree.
#include "mainwindow/contacttreeview.h"

#include "mainwindow/contacttreemodel.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>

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
