#pragma once
// The headlines viewer: the archived headlines (core/headlinearchive.h) of
// a chosen period as a tree of sources (a root per host, a child per user
// part), and the headlines of the selected source in a read-only view.
// StoreHeadline archives every arriving headline and hands it to the open
// viewer, or opens one.
#include "gui/xform.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QPushButton;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class RichView;
namespace zirk::platform {
class RVDocument;
}
class TFormStorage;
class TTeSpeedButtonX;
class TZIMessage;

class THeadlinesForm : public TXForm
{
    Q_OBJECT
public:
    explicit THeadlinesForm(QWidget* parent = nullptr);
    ~THeadlinesForm() override;

    // ---- components ----------------------------------------------------------
    QWidget* MenuBar = nullptr;
    TTeSpeedButtonX* HeadlinesButton = nullptr;
    QSplitter* VSplitter = nullptr;
    QTreeWidget* ObjectsView = nullptr;
    RichView* View = nullptr;
    QWidget* BottomPanel = nullptr;
    QPushButton* CloseButton = nullptr;
    QMenu* MessagesMenu = nullptr;
    // The period items in menu order: this day, 2, 3, 7, 30 days, a year,
    // all messages.
    QAction* PeriodItems[7] = {};
    QMenu* ClearItem = nullptr;
    // Clear up to: this day, 3, 7, 30 days, a year, everything.
    QAction* ClearItems[6] = {};
    TFormStorage* FormStorage = nullptr;

    // ---- state ----------------------------------------------------------------
    // "user@host" or "host" of the node shown.
    QString CurrentSource;
    bool SelectionMade = false;
    bool Loading = false;
    // The period item checked last; -1 before the first.
    int Period = -1;

    // ---- operations ----------------------------------------------------------------
    void LoadPeriod(const QDateTime& from, const QDateTime& to);
    void AddHeadline(const TZIMessage& message);
    void ShowSource(QTreeWidgetItem* node);
    // A period item (its index): loads that period unless it is checked.
    void PeriodItemClick(int index);
    // A clear item (its index): deletes the archive up to its day.
    void ClearItemClick(int index);
    void MessagesMenuPopup();
    // The clock of the periods; tests set it.
    static std::function<QDateTime()> Clock;

private:
    void BuildComponents();
    QTreeWidgetItem* ReceivingNode(const TZIMessage& message);
    // A new source's node: in the tree at once while the tree is small,
    // else kept aside until JoinNewSources.
    void NewSource(QTreeWidgetItem* node, QTreeWidgetItem* parent);
    // The waiting new sources into the tree, each parent's in one go.
    void JoinNewSources();
    // The waiting new sources dropped (a load builds the tree anew).
    void DropNewSources();
    // The rows the tree shows: its top level and the children of its
    // expanded roots.
    int ShownRows() const;
    // One headline's lines in the view.
    static void AddHeadlineItems(zirk::platform::RVDocument& doc, const TZIMessage& message);
    // What showing a source does besides drawing it.
    void SourceShown(QTreeWidgetItem* item);

    // The node the view draws and how many of its headlines it holds.
    QTreeWidgetItem* m_drawnNode = nullptr;
    int m_drawnCount = 0;
    // The tree's nodes by text: a root by its host, a child by its user
    // part and its root. Nodes only go all at once (a load).
    QHash<QString, QTreeWidgetItem*> m_roots;
    QHash<std::pair<QTreeWidgetItem*, QString>, QTreeWidgetItem*> m_users;
    // New sources not in the tree yet, each with the node it joins (null:
    // the top level), in arrival order; the index above has them already.
    std::vector<std::pair<QTreeWidgetItem*, QTreeWidgetItem*>> m_newSources;
    QTimer* m_joinTimer = nullptr;
};

// Archives the headline and gives it to the open viewer, or opens one when
// allowPopup and "popup/headline" allow it; true when a viewer has it.
bool StoreHeadline(const TZIMessage& message, bool allowPopup);
// The main window's Headlines button: the open viewer to the front, or a
// new one on the pending headlines' period.
THeadlinesForm* OpenHeadlinesWindow();
