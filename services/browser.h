#pragma once
// The service browser: walks servers, their services and the items below
// them (browse, with discovery as fall-back), shows a page's details and
// offers its tasks; the shared address history.
#include "core/browsepage.h"
#include "gui/xform.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

class IZISession;
class QComboBox;
class QLabel;
class QMenu;
class QAction;
class QTreeWidget;
class QSplitter;
class QTreeWidgetItem;
class TDiscoInfoQuery;
class TFormStorage;
class TJidDragObject;
class TTeSpeedButtonX;
class TZIObject;

// The remembered addresses of the service browser, newest first, shared by
// every browser window; made at program start, freed at its end. The main
// window fills it at every log-in from the account option "browselist".
extern QStringList* BrowseHistory;

void CreateBrowseList();
void FreeBrowseList();

class TBrowserForm : public TXForm
{
    Q_OBJECT
public:
    // session: where the requests go; null: the main window's session.
    explicit TBrowserForm(IZISession* session = nullptr, QWidget* parent = nullptr);
    ~TBrowserForm() override;

    // ---- components
    TTeSpeedButtonX* BackButton = nullptr;
    TTeSpeedButtonX* ForwardButton = nullptr;
    TTeSpeedButtonX* StopButton = nullptr;
    TTeSpeedButtonX* RefreshButton = nullptr;
    TTeSpeedButtonX* HomeButton = nullptr;
    QComboBox* JidBox = nullptr;
    TTeSpeedButtonX* ServersButton = nullptr;
    TTeSpeedButtonX* GoButton = nullptr;
    TTeSpeedButtonX* ClearButton = nullptr;
    QLabel* GIFAnimator = nullptr;
    QSplitter* RxSplitter1 = nullptr;
    QWidget* ExplorerBar = nullptr;
    QWidget* TasksGroup = nullptr;
    QWidget* DetailsGroup = nullptr;
    QLabel* DetailsLabel = nullptr;
    QTreeWidget* ObjectsView = nullptr;
    QLabel* StatusBar = nullptr;
    QMenu* ItemMenu = nullptr;
    QMenu* ServersMenu = nullptr;
    // Keeps the placement, the column widths and "ExplorerBar.Width".
    TFormStorage* FormStorage = nullptr;
    std::array<TTeSpeedButtonX*, TaskCount> TaskButtons{};

    // ---- the page
    QString CurrentJid;
    QString CurrentName;
    int CurrentCategory = -1;
    QString CurrentNode;
    bool NodeMode = false;
    QStringList Features;
    bool CanConference = false;
    bool CanRegister = false;
    bool CanGateway = false;
    bool CanSearch = false;
    QStringList BackList;
    QStringList ForwardList;
    bool HistoryChanged = false;
    bool Busy() const { return m_busy; }

    void OpenBrowser(const QString& jid);
    void OpenNode(const QString& jid, const QString& node);

    void GoButtonClick();
    void BackButtonClick();
    void ForwardButtonClick();
    void HomeButtonClick();
    void StopButtonClick();
    void RefreshButtonClick();
    void ClearButtonClick();
    // Double click / Enter on the selected row.
    void ObjectsViewDblClick();
    // The object a drag of the selected row carries; null without one.
    TJidDragObject* ObjectsViewOleDragStart() const;
    // Runs a task button's action.
    void TaskClick(int task);
    // The item menu prepared for the selected row; an item runs its action.
    void ItemMenuPopup();
    QAction* MenuItem(const char* name) const;

    // The capability text of a row (what the item menu reads).
    static QString RowCapabilities(const QTreeWidgetItem* row);

protected:
    // The stored width of the explorer bar, once the window is laid out.
    void FormShow() override;
    // F5, Backspace and Enter in the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillServersMenu();
    // On a discovery page: asks each row's entity what it offers, so that
    // its item menu can offer it.
    void QueryRowFeatures();
    void SaveColumns();
    void RestoreColumns();
    void MakeEntity();
    void ShowEntity(TZIObject* entity);
    // Adds the next rows of the page being filled; true while more wait.
    bool AddRows(int count);
    void ShowEntityError(const QString& code, const QString& text);
    void SetBusy();
    void SetIdle();
    void LayOutTasks();
    void PushBack();
    void Bookmark(const QString& jid, const QString& name, const QString& type);
    TBrowserPage Page() const;
    bool InRoster(const QString& jid) const;
    QTreeWidgetItem* SelectedRow() const;

    IZISession* m_session = nullptr;
    std::unique_ptr<TZIObject> m_entity;
    std::vector<std::unique_ptr<TDiscoInfoQuery>> m_rowQueries;
    // The rows of the page still to be added, in the list's order: a long
    // list is filled a step at a time, so that the window stays responsive.
    struct TPendingRow
    {
        QString Jid, Name, Third, Capabilities;
        int Picture = -1;
    };
    std::vector<TPendingRow> m_fillRows;
    std::size_t m_fillNext = 0;
    // Counts the pages shown: a step of an earlier page does nothing.
    quint64 m_fillPage = 0;
    bool m_busy = false;
    // Stored width of the explorer bar still to apply; -1 when none.
    int m_barWidth = -1;
};

// A new browser window on jid (the menus, the Browse button, the hand-off).
// The details of a page as the browser shows them: the picture (a number of
// the shared list; none when negative) before the name in bold, then the
// type, the category and the namespaces under bold headings. What the
// network sent is escaped.
QString BrowserDetailsHtml(const QString& name, const QString& type, const QString& category,
                           const QStringList& features, int picture);

TBrowserForm* OpenBrowser(const QString& jid, IZISession* session = nullptr);
// A new browser window on the discovery items of jid and node.
TBrowserForm* OpenBrowserNode(const QString& jid, const QString& node, IZISession* session = nullptr);

// Rows of a discovery page asked for their features, at most.
constexpr int MaxRowFeatureQueries = 100;
