#pragma once
// The message history window of one contact: the stored messages of a
// period (this day, the last 3, 7 or 30 days, the last year, all) grouped
// by day, a search with a regular expression, the stored-message viewer,
// and deleting single messages, whole days or everything before a date.
// It works through the history store and the jobs of historyjobs.h.
#include "gui/endofturn.h"
#include "gui/xform.h"

#include <QDate>
#include <QString>
#include <QTreeWidgetItem>

#include <memory>

class QAction;
class QActionGroup;
class QMenu;
class QTreeWidget;
class TFormStorage;
class TSingleMessageForm;
class TTeSpeedButtonX;
class TZIMessage;

// A row of the history list: a day row (no message) or a message row,
// which owns its copy of the message and knows its place in the store.
class TSpoolItem : public QTreeWidgetItem
{
public:
    TSpoolItem() = default;
    ~TSpoolItem() override;

    // Null on a day row.
    std::unique_ptr<TZIMessage> Message;
    // The day file the row stands for.
    QDate Day;
    // The message's place among the readable messages of its day file (-1
    // unknown), and its stored form.
    int Ordinal = -1;
    QString Key;
};

class TSpoolForm : public TXForm
{
    Q_OBJECT
public:
    explicit TSpoolForm(QWidget* parent = nullptr);
    ~TSpoolForm() override;

    // ---- components ----------------------------------------------------------
    QWidget* MenuBar = nullptr;
    TTeSpeedButtonX* UserButton = nullptr;
    TTeSpeedButtonX* MessagesButton = nullptr;
    QTreeWidget* MessagesList = nullptr;
    QWidget* BottomPanel = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;
    TFormStorage* FormStorage = nullptr;
    QMenu* MessagesMenu = nullptr;
    QActionGroup* PeriodGroup = nullptr;
    QAction* ThisDayItem = nullptr;
    QAction* Last3DaysItem = nullptr;
    QAction* Last7DaysItem = nullptr;
    QAction* Last30DaysItem = nullptr;
    QAction* LastYearItem = nullptr;
    QAction* AllMessagesItem = nullptr;
    QAction* SearchMessagesItem = nullptr;
    QMenu* MessagesClearMenu = nullptr;
    QAction* MessagesClearItem = nullptr;
    QAction* ClearThisDayItem = nullptr;
    QAction* ClearLast3DayItem = nullptr;
    QAction* ClearLast7DayItem = nullptr;
    QAction* ClearLast30DayItem = nullptr;
    QAction* ClearLastYearItem = nullptr;
    QAction* ClearAllItem = nullptr;
    QMenu* MessageMenu = nullptr;
    QAction* OpenMessageItem = nullptr;
    QAction* SaveMessageItem = nullptr;
    QAction* PrintMessageItem = nullptr;
    QAction* CopyMessageItem = nullptr;
    QAction* MessageMenuSeparator2 = nullptr;
    QAction* ShowAllThisDaysMessagesItem = nullptr;
    QAction* ShowAllThisWeeksMessagesItem = nullptr;
    QAction* DeleteMessageItem = nullptr;

    // ---- fields ----------------------------------------------------------------
    bool OwnMessage = false;
    bool SearchMode = false;
    bool FirstShow = true;
    TSingleMessageForm* MessageViewer = nullptr;
    QString ContactJid;

    // ---- operations ----------------------------------------------------------------
    // Binds the window to a contact: caption, user button.
    void SetContact(const QString& jid);
    // Loads the period of a radio item (clicking the checked one does
    // nothing).
    void PeriodItemClick(QAction* item);
    // Loads the days from firstDay to lastDay (a period view).
    void LoadRange(const QDate& firstDay, const QDate& lastDay);
    // Asks for a pattern and shows the search result.
    void SearchMessagesItemClick();
    // Shows the search result of pattern (a search view).
    void ShowSearch(const QString& pattern);
    // Deletes the contact's days from the first day of the store to
    // lastDay, then shows this day.
    void ClearBefore(const QDate& lastDay);
    void MessagesMenuPopup();
    void MessageMenuPopup();
    void OpenMessageItemClick();
    void CopyMessageItemClick();
    void ShowAllThisDaysMessagesItemClick();
    void ShowAllThisWeeksMessagesItemClick();
    void DeleteMessageItemClick();
    void UserButtonClick();
    // Shows the message of a row in the viewer.
    void ShowInViewer(TSpoolItem* row);
    // The row selected in the list; null when none.
    TSpoolItem* SelectedRow() const;
    // Rows added this turn go into the list together, at the end of the
    // turn or here, a day's rows in one insertion.
    void QueueRow(TSpoolItem* dayRow, TSpoolItem* row);
    void FlushRows();

    void ContactChanged(const QString& jid) override;
    void PresenceChanged(const QString& jid, int presenceType, int show, const QString& status,
                         const QString& avatarHash) override;

protected:
    void FormCreate() override;
    void FormShow() override;

private:
    void BuildComponents();
    void ClearList();
    void FinishFill();
    void HideViewer();
    bool ViewerShowsRowOf(const QTreeWidgetItem* row) const;

    QAction* m_checkedPeriod = nullptr;
    // Rows waiting for the list, each with its day row.
    QList<std::pair<TSpoolItem*, TSpoolItem*>> m_pendingRows;
    TEndOfTurn m_rowsQueued{this, [this] { FlushRows(); }};
};

// Opens the history window of the contact (one per bare JID) showing this
// day; an open one is brought up.
TSpoolForm* OpenHistoryWindow(const QString& jid);
// Searches the contact's history: in its open window, or after asking for
// a pattern in a new one.
TSpoolForm* SearchHistoryWindow(const QString& jid);
// The open history window of the bare JID; null when none.
TSpoolForm* FindHistoryWindow(const QString& jid);
// Adds one message row under the row of day (the message's own day when
// invalid); ordinal and key tell where the store keeps it (unknown: -1 and
// empty). The window keeps a copy; the row joins the list by the end of
// the turn (FlushRows).
TSpoolItem* AddHistoryMessage(TSpoolForm* window, const TZIMessage& message, QDate day = QDate(), int ordinal = -1,
                              const QString& key = QString());
