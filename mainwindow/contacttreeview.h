#pragma once
// The view of the contact tree: a tree view over its own model, with the
// calls of the list and its users by node (the current node, the node at a
// point, the top level) and signals by node.
#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <memory>
#include <vector>

class QTextLayout;

class TContactTreeModel;
class TRosterNode;

// Draws the rows of a contact tree as the style does. A row is measured
// once and keeps its size until its text or picture changes, or the
// view's font, style, screen or icon size does: a view laid out again
// after each new row measures only the rows it has not seen. With the
// styles that draw a row's text as plain lines, the lines of a row that
// fit it are laid out once and drawn from that layout at each paint.
class TContactRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~TContactRowDelegate() override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Rows whose text was laid out so far.
    quint64 TextsLaidOut() const { return m_laidOut; }
    // Every row is measured again at its next use.
    void ForgetSizes() { ++m_generation; }
    // Rows measured so far.
    quint64 Measured() const { return m_measured; }
    // Off: every use measures the row anew.
    void SetKeepSizes(bool on) { m_keep = on; }

private:
    // A row's text as laid out for a text rectangle of a size.
    struct TText
    {
        QString Text;
        QFont Font;
        QSize Room;
        int Direction = 0;
        int Alignment = 0;
        // Null: the text does not fit; the style draws it.
        std::shared_ptr<QTextLayout> Layout;
        // Where it is drawn, from the rectangle's top left.
        qreal Top = 0;
    };
    const TText& LaidOut(const void* row, const QString& text, const QFont& font, const QRect& room,
                         Qt::LayoutDirection direction, Qt::Alignment alignment) const;

    quint32 m_generation = 1;
    mutable quint64 m_measured = 0;
    mutable quint64 m_laidOut = 0;
    bool m_keep = true;
    mutable QHash<const void*, TText> m_texts;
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
