#pragma once
// TQuickSearchForm: the pop-up that finds a contact in the contact list
// while the user types, by shown name or by JID.
#include "gui/xform.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QCheckBox;
class QModelIndex;
class QTreeView;
class TFormStorage;
class TTeTNTEdit;

// One node of the contact list as the search sees it.
struct TQuickSearchRow
{
    QString Jid;   // empty: never matches
    QString Text;  // the shown text
};

// Index of the first row that matches the typed text; -1 for none or an
// empty text. By name both sides are lower-cased; by JID only the typed
// text is, and the JID is compared as stored.
int QuickSearchMatch(const QList<TQuickSearchRow>& rows, const QString& typed, bool byJid);

class TQuickSearchForm : public TXForm
{
    Q_OBJECT
public:
    // What the search reads of a node of the tree (by its index in the
    // tree's model).
    using TRowReader = std::function<TQuickSearchRow(const QModelIndex& node)>;
    // roster: the contact-list tree the search acts on; readRow reads its
    // nodes (without it a node is its first column's text, never matched
    // by JID).
    explicit TQuickSearchForm(QTreeView* roster, TRowReader readRow = {});

    TTeTNTEdit* QuickSearchEdit = nullptr;
    QCheckBox* ByJidBox = nullptr;
    TFormStorage* FormStorage = nullptr;

    // Selects the first node that matches, expanding its group.
    void FindMatch();
    // Where the window opens (it keeps this place over a stored one).
    void SetPlace(const QPoint& pos);

    void QuickSearchEditChange();
    // Esc closes, Enter searches and closes; true when the key was taken.
    bool QuickSearchEditKeyPress(int key);

protected:
    bool KeepsOwnPlace() const override { return true; }
    bool eventFilter(QObject* watched, QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QPointer<QTreeView> m_roster;
    TRowReader m_readRow;
    QPoint m_place;
    bool m_placed = false;
};

// "roster/incsearch" of the account (default true).
bool IncrementalQuickSearch();
