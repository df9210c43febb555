#pragma once
// The view of the contact tree: a tree view over its own model, with the
// calls of the list and its users by node (the current node, the node at a
// point, the top level) and signals by node.
#include <QTreeView>

#include <vector>

class TContactTreeModel;
class TRosterNode;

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

signals:
    void itemExpanded(TRosterNode* node);
    void itemCollapsed(TRosterNode* node);
    void itemDoubleClicked(TRosterNode* node);
    void currentItemChanged(TRosterNode* current, TRosterNode* previous);

private:
    TContactTreeModel* m_model;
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
