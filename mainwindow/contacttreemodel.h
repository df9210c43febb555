#pragma once
// The contact tree's nodes and the item model over them. A node is a row
// of the contact list with its children listed in one array; the model's
// index of a node points at the node itself. A whole tree is put in the
// model in one step; single nodes change, come, go and move with the
// model's notifications for that row only.
#include "mainwindow/contactmodel.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPair>
#include <QPixmap>
#include <QIcon>
#include <QSize>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <vector>

class TContactList;
class TContactTreeModel;
class TContactTreeView;

// One node of the contact list: it shows its row.
class TRosterNode : public TContactRow
{
public:
    explicit TRosterNode(TContactList* owner);
    // Leaves its parent (and the view) and deletes its children.
    ~TRosterNode();
    TRosterNode(const TRosterNode&) = delete;
    TRosterNode& operator=(const TRosterNode&) = delete;

    QString Text() const { return DisplayText; }
    // A contact's text (also its sort key).
    void SetText(const QString& text);
    void SetImageIndex(int index);
    void SetBlinkImage(int index);
    // The lower-case key of the contact-list order.
    QString SortKey() const { return m_foldKey ? SortText().toLower() : SortText(); }
    // The order of two keys: -1, 0 or 1.
    static int CompareSortKeys(const TRosterNode& a, const TRosterNode& b);
    // The contact-list order.
    bool operator<(const TRosterNode& other) const;

    // ---- the tree ------------------------------------------------------------------
    // The node above it; null for a top-level node.
    TRosterNode* parent() const { return m_parent && !m_parent->m_isRoot ? m_parent : nullptr; }
    // The node it hangs from: its parent, or the view's invisible root.
    TRosterNode* Container() const { return m_parent; }
    int childCount() const { return int(m_children.size()); }
    TRosterNode* child(int index) const
    {
        return index >= 0 && index < childCount() ? m_children[size_t(index)] : nullptr;
    }
    int indexOfChild(const TRosterNode* node) const
    {
        return node && node->m_parent == this ? node->Row() : -1;
    }
    // The view that shows it; null while it is out of any.
    TContactTreeView* treeWidget() const;
    void addChild(TRosterNode* node) { insertChild(childCount(), node); }
    void addChildren(const std::vector<TRosterNode*>& nodes);
    void addChildren(std::vector<TRosterNode*>&& nodes);
    void insertChild(int index, TRosterNode* node);
    // Nodes out of any tree, side by side from index on: one insertion.
    void insertChildren(int index, const std::vector<TRosterNode*>& nodes, size_t first, size_t last);
    TRosterNode* takeChild(int index);
    // Moves the child at from to the place to (counted without it).
    void moveChild(int from, int to);
    std::vector<TRosterNode*> takeChildren();
    // The children in the contact-list order (a stable sort of this level).
    void sortChildren();
    // The view's state of the node; false and nothing out of a view.
    bool isExpanded() const;
    void setExpanded(bool expanded);
    bool isHidden() const;
    void setHidden(bool hidden);
    // Shows the expander even without children.
    void SetShowIndicator(bool show) { m_showIndicator = show; }
    bool ShowsIndicator() const { return m_showIndicator || !m_children.empty(); }

    QString text(int column) const { return column == 0 ? DisplayText : QString(); }
    QIcon icon(int column) const;
    QVariant data(int column, int role) const;
    Qt::ItemFlags flags() const;

    // Nodes come from blocks of their own: trees of many thousands are
    // made and freed as a whole.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);
    // Nodes of one run lie side by side (the contacts of one group of a
    // build): a sort, a count or a freeing of the group walks them in
    // order. A run that is ended gives back what it did not use.
    struct TNodeRun
    {
        void* Next = nullptr;
        size_t Left = 0;
    };
    static TRosterNode* NewInRun(TContactList* owner, TNodeRun& run);
    static void EndRun(TNodeRun& run);

    // The size the view last measured the row at, while its text, the
    // number of its pictures and the view's measure (generation) are the
    // ones it was measured with;
    // an invalid size otherwise.
    QSize MeasuredSize(quint32 generation) const;
    void KeepMeasuredSize(quint32 generation, const QSize& size) const;

private:
    friend class TContactList;
    friend class TContactTreeModel;

    // Asks for a node and for the texts it holds, ahead of their use.
    static void PrefetchNode(const TRosterNode* node);
    static void PrefetchTexts(const TRosterNode* node);
    // The model showing the tree it is in, or null.
    TContactTreeModel* TreeModel() const;
    // Tells the view its row changed.
    void Changed();
    // The children from this place on have lost their numbers: they are
    // numbered again when a place is next asked for, once however many
    // entries came and went meanwhile.
    void Renumber(size_t from) { m_numbered = std::min(m_numbered, from); }
    void NumberChildren() const;
    // Its place among its parent's children (numbered on demand).
    int Row() const
    {
        if (m_parent)
            m_parent->NumberChildren();
        return m_row;
    }

    TContactList* m_owner;
    TRosterNode* m_parent = nullptr;
    // How many pictures it shows (of the shared list: all of one size).
    int Pictures() const;
    // What the row was measured with and its size; none until the view
    // measures it (it measures the rows it shows, a few of a large tree).
    // Kept apart so that a node stays four cache lines: a build or a
    // freeing of a large tree walks every node.
    struct TMeasure
    {
        QString Text;
        int Pictures = 0;
        quint32 Generation = 0;
        QSize Size;
    };
    mutable std::unique_ptr<TMeasure> m_measure;
    std::vector<TRosterNode*> m_children;
    // The invisible root of a model's tree: m_model is that model.
    TContactTreeModel* m_model = nullptr;
    // Text of plain ASCII is kept as it is and compared as if in lower
    // case (m_foldKey); other text is kept in lower case. The key of
    // ASCII text is the node's text: it is not held twice.
    QString m_ownSortKey;
    const QString& SortText() const { return m_foldKey ? DisplayText : m_ownSortKey; }
    // The key's first twelve units as compared (in lower case), four a
    // word and nought past its end: most keys differ within them, and a
    // sort then reads the node alone.
    static constexpr int SortPrefixWords = 3;
    quint64 m_sortPrefix[SortPrefixWords] = {};
    void SetSortKey(const QString& key, bool fold);
    // Its place among its parent's children; right for the first
    // m_numbered children of a parent.
    mutable int m_row = -1;
    mutable size_t m_numbered = 0;
    // A group of a build: its roster contacts wait in this slot of the
    // list's m_pendingChildren until they are sorted.
    int m_pendingSlot = -1;
    bool m_foldKey = false;
    bool m_isRoot = false;
    // An entry made in this event-loop turn that joins its group's rows
    // at the turn's end.
    bool m_queued = false;
    bool m_showIndicator = false;
};

// The item model of a contact tree: one column, a row per node.
class TContactTreeModel : public QAbstractItemModel
{
public:
    explicit TContactTreeModel(TContactTreeView* view);
    ~TContactTreeModel() override;

    TContactTreeView* View() const { return m_view; }
    // The invisible node above the top level.
    TRosterNode* Root() { return &m_root; }
    const TRosterNode* Root() const { return &m_root; }
    QModelIndex IndexOf(const TRosterNode* node) const;
    static TRosterNode* NodeAt(const QModelIndex& index)
    {
        return index.isValid() ? static_cast<TRosterNode*>(index.internalPointer()) : nullptr;
    }
    // Puts roots in place of the whole top level, with one reset of the
    // model; the former top level, out of the model.
    std::vector<TRosterNode*> ReplaceTopLevel(std::vector<TRosterNode*> roots);
    // Deletes every node.
    void Clear();
    // The order of the contact list at every level.
    void SortAll();

    // While held, rows that change keep their height (a blink of their
    // pictures): the view is not told of each, it repaints what it shows
    // once when the hold ends, as telling it of a row far down costs it a
    // walk over the rows above.
    void HoldChanges() { m_holding = true; }
    void ReleaseChanges();

    // Two pictures of the shared list side by side, first on the left;
    // made once for the pictures as they are now.
    QPixmap PicturePair(int first, int second) const;
    static QPixmap MakePicturePair(int first, int second);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    friend class TRosterNode;
    QModelIndex ParentIndex(const TRosterNode* parent) const
    {
        return parent == &m_root ? QModelIndex() : createIndex(parent->Row(), 0, const_cast<TRosterNode*>(parent));
    }
    void Inserting(TRosterNode* parent, int first, int last) { beginInsertRows(ParentIndex(parent), first, last); }
    void Inserted() { endInsertRows(); }
    void Removing(TRosterNode* parent, int first, int last) { beginRemoveRows(ParentIndex(parent), first, last); }
    void Removed() { endRemoveRows(); }
    bool Moving(TRosterNode* parent, int from, int to)
    {
        const QModelIndex p = ParentIndex(parent);
        return beginMoveRows(p, from, from, p, to);
    }
    void Moved() { endMoveRows(); }
    void NodeChanged(TRosterNode* node);
    // Sorts the children of parent (and below it when deep) between the
    // layout notifications.
    void SortLevel(TRosterNode* parent, bool deep);
    void SortNodes(TRosterNode* parent, bool deep);

    TContactTreeView* m_view;
    TRosterNode m_root{nullptr};
    // Pairs made by PicturePair, by the cache keys of their two pictures.
    mutable QHash<QPair<qint64, qint64>, QPixmap> m_picturePairs;
    bool m_holding = false;
    bool m_heldChanges = false;
};
