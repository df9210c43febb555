#pragma once
// The view of the contact tree: a tree view over its own model, with the
// calls of the list and its users by node (the current node, the node at a
// point, the top level) and signals by node.
#include <QStyledItemDelegate>
#include <QTreeView>

#include <vector>

class TContactTreeModel;
class TRosterNode;

// Draws the rows of a contact tree as the style does. A row is measured
// once and keeps its size until its text or picture changes, or the
// view's font, style, screen or icon size does: a view laid out again
// after each new row measures only the rows it has not seen.
class TContactRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Every row is measured again at its next use.
    void ForgetSizes() { ++m_generation; }
    // Rows measured so far.
    quint64 Measured() const { return m_measured; }
    // Off: every use measures the row anew.
    void SetKeepSizes(bool on) { m_keep = on; }

private:
    quint32 m_generation = 1;
    mutable quint64 m_measured = 0;
    bool m_keep = true;
};

class TContactTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit TContactTreeView(QWidget* parent = nullptr);
    ~TContactTreeView() override;

    TContactTreeModel& TreeModel() const { return *m_model; }

    TRosterNode* currentItem() const;
    void setCurrentItem(TRosterNode* node);
    TRosterNode* itemAt(const QPoint& pos) const;
    QModelIndex indexFromItem(const TRosterNode* node) const;
    QRect visualItemRect(const TRosterNode* node) const;
    void scrollToItem(const TRosterNode* node);
    int topLevelItemCount() const;
    TRosterNode* topLevelItem(int index) const;
    // The invisible node above the top level.
    TRosterNode* invisibleRootItem() const;
    void addTopLevelItem(TRosterNode* node);
    // Deletes every node.
    void clear();
    // The contact-list order at every level.
    void sortItems();
    TContactRowDelegate& RowDelegate() const { return *m_delegate; }

signals:
    void itemExpanded(TRosterNode* node);
    void itemCollapsed(TRosterNode* node);
    void itemDoubleClicked(TRosterNode* node);
    void currentItemChanged(TRosterNode* current, TRosterNode* previous);

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    TContactTreeModel* m_model;
    TContactRowDelegate* m_delegate;
};

// Every node of a view in tree order, collapsed and hidden ones included:
//   for (TRosterNodeIterator it(view); *it; ++it) ...
class TRosterNodeIterator
{
public:
    explicit TRosterNodeIterator(const TContactTreeView* view);
    TRosterNode* operator*() const { return m_current; }
    TRosterNodeIterator& operator++();

private:
    TRosterNode* m_current = nullptr;
};
