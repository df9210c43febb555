// The message history window.
#include "conversations/spool.h"

#include "account/account.h"
#include "conversations/historyjobs.h"
#include "conversations/rmsgutils.h"
#include "conversations/singlemessage.h"
#include "core/armour.h"
#include "core/history.h"
#include "core/historydays.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/pgpservice.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int HistoryIcon = Pic::History;  // 72

QString ShortDate(const QDate& day)
{
    return QLocale().toString(day, QLocale::ShortFormat);
}

// The row's text: the body without trailing line breaks, or the name of
// the message's type. One's own encrypted line shows the text it was
// written with, as the chat window does, when that is at hand.
QString RowText(const TZIMessage& message, bool own)
{
    QString text = own && !message.Encrypted.isEmpty() && !message.ClearText.isEmpty() ? message.ClearText
                                                                                         : message.Body;
    // A body made of line breaks alone ends up empty here, so it gets the name of its type below.
    while (text.endsWith(u'\r') || text.endsWith(u'\n'))
        text.chop(1);
    if (!text.isEmpty())
        return text;
    switch (message.MsgType) {
    case MessageChat:
        return Msg("spool_Chat_message");
    case MessageError:
        return Msg("spool_Error");
    case MessageHeadline:
        return Msg("spool_Headline");
    case MessageSysmsg:
        return Msg("spool_System_message");
    default:
        return Msg("spool_Message");
    }
}

// The stored form of a message as the store gives it back.
QString StoredKey(const TZIMessage& message)
{
    // The message goes out to XML and back through the parser because HistoryMessageKey works on a
    // parsed tag. Text that does not parse gives an empty key.
    const std::unique_ptr<TXMLTag> tag = ParseXmlString(message.ToXml(false).toUtf8());
    return tag ? HistoryMessageKey(*tag) : QString();
}

// One's own encrypted line of a loaded list: the text its armour opens to
// (own lines are encrypted to the own key too); empty when it does not
// open. The text stays on the screen: nothing decrypted is stored.
QString OwnClearText(const TZIMessage& message)
{
    if (message.Encrypted.isEmpty() || !PgpAvailable() || !SameBareJid(message.From, Account().OwnJid()))
        return QString();
    // This relies on the burst that LoadRange and ShowSearch hold open through TListBurst while
    // they fill the list. A failed decryption gives an empty text, and AddLoadedMessage then
    // leaves the row as it was.
    const zirk::platform::PgpResult r = PgpService().DecryptInBurst(WrapPgpMessage(message.Encrypted.toLatin1()));
    return r.Ok ? QString::fromUtf8(r.Output) : QString();
}

// Loads a list: stored protected lines are opened as one burst (one
// passphrase question at most).
class TListBurst
{
public:
    // Availability is asked once and kept, so the destructor ends a burst exactly when this
    // constructor began one, even if the answer would change in between.
    TListBurst() : m_pgp(PgpAvailable())
    {
        if (m_pgp)
            PgpService().BeginBurst();
    }
    ~TListBurst()
    {
        if (m_pgp)
            PgpService().EndBurst();
    }
    // A copy would end the same burst a second time.
    TListBurst(const TListBurst&) = delete;
    TListBurst& operator=(const TListBurst&) = delete;

private:
    bool m_pgp;
};

// Adds a loaded message; one's own encrypted line shows its text.
void AddLoadedMessage(TSpoolForm* window, const TZIMessage& message, QDate day, int ordinal)
{
    // The loaded message's XML serves as the key, so the round trip through the parser in
    // StoredKey is not needed. Text decrypted below goes into the row's first column alone;
    // row->Message was copied before that and stays as loaded.
    TSpoolItem* row = AddHistoryMessage(window, message, day, ordinal, message.ToXml(false));
    if (!row || !message.ClearText.isEmpty())
        return;
    QString text = OwnClearText(message);
    while (text.endsWith(u'\r') || text.endsWith(u'\n'))
        text.chop(1);
    if (!text.isEmpty())
        row->setText(0, text);
}

// Days before today that the period items and clear items go back.
constexpr int PeriodDays[] = {0, 3, 7, 30, 365};

}  // namespace

TSpoolItem::~TSpoolItem() = default;

// --- components ------------------------------------------------------------------------

TSpoolForm::TSpoolForm(QWidget* parent) : TXForm(parent)
{
    BuildComponents();
    DoCreate();
}

TSpoolForm::~TSpoolForm()
{
    // Queued rows have no parent in the tree yet, so destroying the list would not free them.
    for (const auto& pending : std::exchange(m_pendingRows, {}))
        delete pending.second;
    // The viewer goes once control is back in the event loop: whoever walks
    // a list of the open windows may still hold it.
    if (MessageViewer) {
        // The viewer was made without a parent, so Qt does not delete it along with this window.
        // Its link back is cut at once because it lives on until the event loop gets to the
        // deletion.
        MessageViewer->hide();
        MessageViewer->HistoryWindow = nullptr;
        MessageViewer->deleteLater();
    }
}

void TSpoolForm::BuildComponents()
{
    setObjectName(QStringLiteral("SpoolForm"));
    // Closing deletes the window, so a pointer returned by OpenHistoryWindow or
    // SearchHistoryWindow holds only until then.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(500, 320);
    resize(560, 380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The period menu.
    MessagesMenu = new QMenu(this);
    MessagesMenu->setObjectName(QStringLiteral("MessagesMenu"));
    // An action group is exclusive by default: checking one item unchecks the others. Search
    // belongs to it too, so clicking it moves the mark at once, before any pattern has been
    // entered; m_checkedPeriod remembers where the mark has to return.
    PeriodGroup = new QActionGroup(this);
    ThisDayItem = MakeItem(MessagesMenu, "ThisDayItem", QStringLiteral("This day"), true);
    Last3DaysItem = MakeItem(MessagesMenu, "Last3DaysItem", QStringLiteral("Last 3 days"), true);
    Last7DaysItem = MakeItem(MessagesMenu, "Last7DaysItem", QStringLiteral("Last 7 days"), true);
    Last30DaysItem = MakeItem(MessagesMenu, "Last30DaysItem", QStringLiteral("Last 30 days"), true);
    LastYearItem = MakeItem(MessagesMenu, "LastYearItem", QStringLiteral("Last year"), true);
    AllMessagesItem = MakeItem(MessagesMenu, "AllMessagesItem", QStringLiteral("All messages"), true);
    MessagesMenu->addSeparator();
    SearchMessagesItem = MakeItem(MessagesMenu, "SearchMessagesItem", QStringLiteral("Search..."), true);
    for (QAction* a : {ThisDayItem, Last3DaysItem, Last7DaysItem, Last30DaysItem, LastYearItem, AllMessagesItem,
                       SearchMessagesItem})
        PeriodGroup->addAction(a);
    ThisDayItem->setChecked(true);
    m_checkedPeriod = ThisDayItem;
    for (QAction* a : {ThisDayItem, Last3DaysItem, Last7DaysItem, Last30DaysItem, LastYearItem, AllMessagesItem})
        connect(a, &QAction::triggered, this, [this, a] { PeriodItemClick(a); });
    connect(SearchMessagesItem, &QAction::triggered, this, [this] { SearchMessagesItemClick(); });
    MessagesMenu->addSeparator();
    MessagesClearMenu = new QMenu(QStringLiteral("Clear"), MessagesMenu);
    MessagesClearMenu->setObjectName(QStringLiteral("MessagesClearMenu"));
    MessagesClearItem = MessagesMenu->addMenu(MessagesClearMenu);
    MessagesClearItem->setObjectName(QStringLiteral("MessagesClearItem"));
    ClearThisDayItem = MakeItem(MessagesClearMenu, "ClearThisDayItem", QStringLiteral("All messages before this day"));
    ClearLast3DayItem = MakeItem(MessagesClearMenu, "ClearLast3DayItem", QString());
    ClearLast7DayItem = MakeItem(MessagesClearMenu, "ClearLast7DayItem", QString());
    ClearLast30DayItem = MakeItem(MessagesClearMenu, "ClearLast30DayItem", QString());
    ClearLastYearItem = MakeItem(MessagesClearMenu, "ClearLastYearItem", QString());
    MessagesClearMenu->addSeparator();
    ClearAllItem = MakeItem(MessagesClearMenu, "ClearAllItem", QStringLiteral("All messages"));
    connect(ClearThisDayItem, &QAction::triggered, this,
            [this] { ClearBefore(QDate::currentDate().addDays(-1)); });
    const std::pair<QAction*, int> clears[] = {
        {ClearLast3DayItem, 3}, {ClearLast7DayItem, 7}, {ClearLast30DayItem, 30}, {ClearLastYearItem, 365}};
    // The init capture copies the number into the lambda; before C++20 the structured binding
    // itself could not be captured by name.
    for (const auto& [item, days] : clears)
        connect(item, &QAction::triggered, this, [this, back = days] { ClearBefore(QDate::currentDate().addDays(-back)); });
    // ClearBefore starts at the earliest day of the history, so today as the last day covers
    // everything up to now.
    connect(ClearAllItem, &QAction::triggered, this, [this] { ClearBefore(QDate::currentDate()); });
    connect(MessagesMenu, &QMenu::aboutToShow, this, [this] { MessagesMenuPopup(); });

    // The message menu.
    MessageMenu = new QMenu(this);
    MessageMenu->setObjectName(QStringLiteral("MessageMenu"));
    OpenMessageItem = MakeItem(MessageMenu, "OpenMessageItem", QStringLiteral("Open"));
    MessageMenu->addSeparator();
    SaveMessageItem = MakeItem(MessageMenu, "SaveMessageItem", QStringLiteral("Save..."));
    PrintMessageItem = MakeItem(MessageMenu, "PrintMessageItem", QStringLiteral("Print..."));
    CopyMessageItem = MakeItem(MessageMenu, "CopyMessageItem", QStringLiteral("Copy"));
    MessageMenuSeparator2 = MessageMenu->addSeparator();
    ShowAllThisDaysMessagesItem =
        MakeItem(MessageMenu, "ShowAllThisDaysMessagesItem", QStringLiteral("Show all this day's messages"));
    ShowAllThisWeeksMessagesItem =
        MakeItem(MessageMenu, "ShowAllThisWeeksMessagesItem", QStringLiteral("Show all this week's messages"));
    MessageMenu->addSeparator();
    DeleteMessageItem = MakeItem(MessageMenu, "DeleteMessageItem", QStringLiteral("Delete"));
    connect(OpenMessageItem, &QAction::triggered, this, [this] { OpenMessageItemClick(); });
    connect(CopyMessageItem, &QAction::triggered, this, [this] { CopyMessageItemClick(); });
    connect(ShowAllThisDaysMessagesItem, &QAction::triggered, this, [this] { ShowAllThisDaysMessagesItemClick(); });
    connect(ShowAllThisWeeksMessagesItem, &QAction::triggered, this,
            [this] { ShowAllThisWeeksMessagesItemClick(); });
    connect(DeleteMessageItem, &QAction::triggered, this, [this] { DeleteMessageItemClick(); });
    // The printer is tested again although MessageMenuPopup disables the item without one, since
    // calling an empty std::function throws.
    connect(PrintMessageItem, &QAction::triggered, this, [this] {
        TSpoolItem* row = SelectedRow();
        if (row && row->Message && StoredMessagePrinter)
            StoredMessagePrinter(Msg("spool_Messages_history"), *row->Message);
    });
    connect(MessageMenu, &QMenu::aboutToShow, this, [this] { MessageMenuPopup(); });

    // The menu bar.
    MenuBar = new QWidget(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    auto* bar = new QHBoxLayout(MenuBar);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(2);
    UserButton = MakeFlatButton(MenuBar, "UserButton", -1);
    UserButton->OnClick = [this] { UserButtonClick(); };
    MessagesButton = MakeFlatButton(MenuBar, "MessagesButton", -1, QStringLiteral("Messages"));
    MessagesButton->SetDropDownMenu(MessagesMenu);
    bar->addWidget(UserButton);
    bar->addWidget(MessagesButton);
    bar->addStretch(1);
    layout->addWidget(MenuBar);

    // The list.
    MessagesList = new QTreeWidget(this);
    MessagesList->setObjectName(QStringLiteral("MessagesList"));
    MessagesList->setColumnCount(2);
    MessagesList->setHeaderLabels({QStringLiteral("Text"), QStringLiteral("Date")});
    MessagesList->setWordWrap(true);
    MessagesList->setContextMenuPolicy(Qt::CustomContextMenu);
    MessagesList->header()->setStretchLastSection(false);
    MessagesList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Room for a whole date and time unless the user chose a width.
    MessagesList->setColumnWidth(
        1, MessagesList->fontMetrics().horizontalAdvance(
               QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat)) +
               24);
    // The signal reports viewport coordinates, so the viewport has to map them. Mapping through
    // the list itself would put the menu too high by the height of the header.
    connect(MessagesList, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { MessageMenu->popup(MessagesList->viewport()->mapToGlobal(pos)); });
    connect(MessagesList, &QTreeWidget::itemDoubleClicked, this, [this] { OpenMessageItemClick(); });
    // The viewer's buttons are refreshed only when the selection lands on the row it shows; a
    // selection elsewhere leaves the viewer alone.
    connect(MessagesList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (MessageViewer && MessageViewer->isVisible() && current == MessageViewer->CurrentItem)
            MessageViewer->UpdateButtons();
    });
    layout->addWidget(MessagesList, 1);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottom = new QHBoxLayout(BottomPanel);
    bottom->setContentsMargins(4, 4, 4, 4);
    bottom->addStretch(1);
    CloseButton = MakeFlatButton(BottomPanel, "CloseButton", -1, QStringLiteral("Close"));
    CloseButton->SetCancel(true);
    CloseButton->SetFlat(false);
    CloseButton->setMinimumWidth(75);
    CloseButton->OnClick = [this] { close(); };
    bottom->addWidget(CloseButton);
    layout->addWidget(BottomPanel);

    FormStorage = new TFormStorage(this);
    FormStorage->setObjectName(QStringLiteral("FormStorage"));
    // The keys are made of the list's object name and the header label, here MessagesList_Text and
    // MessagesList_Date. Renaming either one loses the widths stored so far.
    FormStorage->OnSavePlacement = [this] {
        for (int c = 0; c < MessagesList->columnCount(); ++c)
            FormStorage->WriteInteger(MessagesList->objectName() + u'_' + MessagesList->headerItem()->text(c),
                                      MessagesList->columnWidth(c));
    };
    FormStorage->OnRestorePlacement = [this] {
        for (int c = 0; c < MessagesList->columnCount(); ++c) {
            const int w = FormStorage->ReadInteger(
                MessagesList->objectName() + u'_' + MessagesList->headerItem()->text(c), -1);
            // The default of -1 stands for a width not stored yet; that and a stored 0 leave the
            // column as BuildComponents set it, so no column comes back invisible.
            if (w > 0)
                MessagesList->setColumnWidth(c, w);
        }
    };
}

void TSpoolForm::FormCreate()
{
    SetIconIndex(HistoryIcon);
    MessageViewer = new TSingleMessageForm();
    MessageViewer->HistoryWindow = this;
}

void TSpoolForm::FormShow()
{
    if (!FirstShow)
        return;
    FirstShow = false;
    // The flag waits for the first show because the contact is not known while the constructor
    // runs; NewHistoryWindow sets it before show(). FirstShow keeps later shows from adding a
    // second label.
    const QPixmap flag = CountryFlag(ContactJid);
    if (!flag.isNull()) {
        auto* label = new QLabel(MenuBar);
        label->setObjectName(QStringLiteral("FlagImage"));
        // The proportions are kept, so a flag of 42 by 28 becomes 21 by 14 and sits centred in the
        // square label.
        label->setPixmap(flag.scaled(21, 21, Qt::KeepAspectRatio));
        label->setFixedSize(21, 21);
        label->setAlignment(Qt::AlignCenter);
        static_cast<QHBoxLayout*>(MenuBar->layout())->addWidget(label);
    }
}

void TSpoolForm::SetContact(const QString& jid)
{
    // LoadRange, ShowSearch and the deleting methods take the contact from ContactJid, so this
    // must run before them. The viewer holds its own UTF-8 copy, which ShowInViewer renews before
    // it shows a message.
    ContactJid = jid;
    SetCaption(Account().DisplayName(jid, true));
    UserButton->SetCaption(Account().DisplayName(jid, false) + u' ');
    UserButton->SetImageIndex(Account().JidImageIndex(jid));
    if (MessageViewer)
        MessageViewer->ContactJid = jid.toUtf8();
}

// --- the list ---------------------------------------------------------------------------

TSpoolItem* TSpoolForm::SelectedRow() const
{
    // Gives null when no row is current. A day row is returned as well, but without a Message,
    // which is why callers test row->Message before they use it.
    return dynamic_cast<TSpoolItem*>(MessagesList->currentItem());
}

void TSpoolForm::ClearList()
{
    // clear() deletes the rows, so the viewer's bare pointer to one of them has to go first.
    if (MessageViewer)
        MessageViewer->CurrentItem = nullptr;
    // The queued rows are not in the tree, so clear() would miss them. They also refer to day rows
    // that are about to be deleted, so the queue must not outlive the list's contents.
    for (const auto& pending : std::exchange(m_pendingRows, {}))
        delete pending.second;
    MessagesList->clear();
}

// Until FlushRows runs, the row hangs nowhere: its parent() is null and the list does not show it.
// Code that needs a row's place or its neighbours has to flush first, as ShowInViewer and
// DeleteMessageItemClick do.
void TSpoolForm::QueueRow(TSpoolItem* dayRow, TSpoolItem* row)
{
    m_pendingRows.emplaceBack(dayRow, row);
    m_rowsQueued.Ask();
}

void TSpoolForm::FlushRows()
{
    if (m_pendingRows.isEmpty())
        return;
    // The queue is emptied before the tree changes, so a call that comes back here from a signal
    // finds nothing to add twice. Neighbouring entries of the same day go in with one addChildren:
    // the queue (A,1), (A,2), (B,3) takes two calls, and the order within a day is kept.
    const auto pending = std::exchange(m_pendingRows, {});
    for (qsizetype i = 0; i < pending.size();) {
        TSpoolItem* dayRow = pending[i].first;
        QList<QTreeWidgetItem*> rows;
        for (; i < pending.size() && pending[i].first == dayRow; ++i)
            rows.append(pending[i].second);
        dayRow->addChildren(rows);
    }
    // A viewer showing an earlier row can now step to the new ones.
    if (MessageViewer && MessageViewer->isVisible())
        MessageViewer->UpdateButtons();
}

void TSpoolForm::HideViewer()
{
    if (MessageViewer && MessageViewer->isVisible())
        MessageViewer->hide();
}

// Opens the last day and selects its last message. The rows must have been flushed before; with
// them still queued, a new day would have no children and the day row itself would become current.
void TSpoolForm::FinishFill()
{
    const int days = MessagesList->topLevelItemCount();
    if (days == 0)
        return;
    QTreeWidgetItem* lastDay = MessagesList->topLevelItem(days - 1);
    lastDay->setExpanded(true);
    QTreeWidgetItem* last = lastDay->childCount() > 0 ? lastDay->child(lastDay->childCount() - 1) : lastDay;
    MessagesList->setCurrentItem(last);
    MessagesList->scrollToItem(last);
}

// The day row enters the list at once, but the message row is only queued: the caller may change
// the returned row's text, yet must not count on its parent. LoadRange passes a day and the place
// within it, ShowSearch passes neither. Null comes back only when there is no window.
TSpoolItem* AddHistoryMessage(TSpoolForm* window, const TZIMessage& message, QDate day, int ordinal,
                              const QString& key)
{
    if (!window)
        return nullptr;
    // Search hits come with an invalid day and are filed under the date of the message itself, or
    // under today if it has none.
    if (!day.isValid())
        day = (message.DateTime.isValid() ? message.DateTime : QDateTime::currentDateTime()).date();
    QTreeWidget* list = window->MessagesList;
    // 1. The day row, searched from the last.
    TSpoolItem* dayRow = nullptr;
    // Starting at the end finds the row at once when messages come in order of day. A new day row
    // is appended whatever its date, so callers have to deliver the days in the order in which
    // they should appear.
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i) {
        auto* row = static_cast<TSpoolItem*>(list->topLevelItem(i));
        if (row->Day == day) {
            dayRow = row;
            break;
        }
    }
    if (!dayRow) {
        dayRow = new TSpoolItem();
        dayRow->Day = day;
        dayRow->setText(0, ShortDate(day));
        list->addTopLevelItem(dayRow);
    }
    // 2.-4.
    auto* row = new TSpoolItem();
    row->Day = day;
    row->Ordinal = ordinal;
    // Day, Ordinal and Key together tell DeleteHistoryMessage which message to remove. A caller
    // that has no key at hand gets one worked out from the message.
    row->Key = key.isEmpty() ? StoredKey(message) : key;
    // The row needs its own copy, since the messages made in LoadRange and ShowSearch are gone
    // after each turn of their loops.
    row->Message = TZIMessage::CreateCopy(message);
    // OwnMessage belongs to the window, not to the row: it holds the answer for the message added
    // last. Here it picks the background and the text.
    window->OwnMessage = SameBareJid(message.From, Account().OwnJid());
    const QBrush back = QApplication::palette().brush(window->OwnMessage ? QPalette::Base : QPalette::Button);
    row->setBackground(0, back);
    row->setBackground(1, back);
    row->setText(0, RowText(message, window->OwnMessage));
    if (ResModule)
        row->setIcon(0, ResModule->Images->Icon(MessageKindPicture(message.MsgType)));
    row->setText(1, QLocale().toString(message.DateTime, QLocale::ShortFormat));
    window->QueueRow(dayRow, row);
    return row;
}

// --- periods and search --------------------------------------------------------------------

void TSpoolForm::PeriodItemClick(QAction* item)
{
    // A second click on the period on show only restores its mark. In search mode the click goes
    // on to load, because the list then holds hits instead of the period.
    if (item == m_checkedPeriod && !SearchMode) {
        item->setChecked(true);
        return;
    }
    item->setChecked(true);
    m_checkedPeriod = item;
    const QDate today = QDate::currentDate();
    // Both ends of the range are loaded, so Last 7 days on 10 March runs from 3 March to 10 March,
    // eight calendar days. ThisDayItem matches none of the cases and keeps today as the first day.
    QDate first = today;
    if (item == Last3DaysItem)
        first = today.addDays(-PeriodDays[1]);
    else if (item == Last7DaysItem)
        first = today.addDays(-PeriodDays[2]);
    else if (item == Last30DaysItem)
        first = today.addDays(-PeriodDays[3]);
    else if (item == LastYearItem)
        first = today.addDays(-PeriodDays[4]);
    else if (item == AllMessagesItem)
        first = HistoryEarliestDay();
    LoadRange(first, today);
}

void TSpoolForm::LoadRange(const QDate& firstDay, const QDate& lastDay)
{
    // The viewer shows a row that ClearList is about to delete, so it is hidden before the list
    // changes.
    HideViewer();
    SearchMode = false;
    TFakeLoadObject job(BareJid(ContactJid), firstDay, lastDay);
    const THistoryDays days = job.Execute();
    ClearList();
    // Made before the loop, so that the lines decrypted in it share one burst, which ends when the
    // method returns.
    TListBurst burst;
    for (const THistoryDay& day : days) {
        // Ordinals start again at 0 with each day, because DeleteHistoryMessage is given a day and
        // the place within it. The messages must therefore be numbered in the order in which the
        // store returns them.
        int ordinal = 0;
        for (const std::unique_ptr<TXMLTag>& entry : day.Messages) {
            const std::unique_ptr<TZIMessage> message = TZIMessage::CreateFromTag(*entry, false);
            AddLoadedMessage(this, *message, day.Day, ordinal++);
        }
    }
    FlushRows();
    FinishFill();
}

void TSpoolForm::SearchMessagesItemClick()
{
    // The checked item stays until a search has run.
    if (m_checkedPeriod)
        m_checkedPeriod->setChecked(true);
    QString pattern;
    // Cancelling, or an empty pattern, leaves the list, the mode and the mark as they were.
    if (!QueryText(Msg("spool_Search_messages"), Msg("spool_RegExp"), pattern, false, false) || pattern.isEmpty())
        return;
    ShowSearch(pattern);
}

void TSpoolForm::ShowSearch(const QString& pattern)
{
    HideViewer();
    // A search runs from the earliest day to today, whatever period was on show before.
    TFakeSearchObject job(BareJid(ContactJid), pattern, HistoryEarliestDay(), QDate::currentDate());
    const THistoryEntries found = job.Execute();
    SearchMode = true;
    ClearList();
    TListBurst burst;
    for (const std::unique_ptr<TXMLTag>& entry : found) {
        const std::unique_ptr<TZIMessage> message = TZIMessage::CreateFromTag(*entry, false);
        // A hit does not tell its place in the day, hence the -1. Only deleting needs that place,
        // and it is blocked in search mode.
        AddLoadedMessage(this, *message, QDate(), -1);
    }
    FlushRows();
    FinishFill();
    SearchMessagesItem->setChecked(true);
    m_checkedPeriod = SearchMessagesItem;
}

void TSpoolForm::ShowAllThisDaysMessagesItemClick()
{
    TSpoolItem* row = SelectedRow();
    if (!row || !row->Message)
        return;
    // The day is copied out before loading because LoadRange deletes the row it came from.
    const QDate day = row->Message->DateTime.isValid() ? row->Message->DateTime.date() : row->Day;
    LoadRange(day, day);
}

void TSpoolForm::ShowAllThisWeeksMessagesItemClick()
{
    TSpoolItem* row = SelectedRow();
    if (!row || !row->Message)
        return;
    const QDate day = row->Message->DateTime.isValid() ? row->Message->DateTime.date() : row->Day;
    // These are seven days centred on the message, not a calendar week: a message of the 15th
    // gives the 12th to the 18th.
    LoadRange(day.addDays(-3), day.addDays(3));
}

// --- clearing and deleting -----------------------------------------------------------------

void TSpoolForm::ClearBefore(const QDate& lastDay)
{
    // Backs up the disabled menu entry: MessagesMenuPopup switches clearing off while search hits
    // are shown.
    if (SearchMode)
        return;
    TFakeDeleteObject job(BareJid(ContactJid), HistoryEarliestDay(), lastDay);
    job.Execute();
    const QDate today = QDate::currentDate();
    LoadRange(today, today);
}

bool TSpoolForm::ViewerShowsRowOf(const QTreeWidgetItem* row) const
{
    if (!MessageViewer || !MessageViewer->isVisible() || !MessageViewer->CurrentItem)
        return false;
    const QTreeWidgetItem* shown = MessageViewer->CurrentItem;
    // A day row counts as shown when the viewer's message is one of its children, because deleting
    // the day deletes them with it.
    return shown == row || shown->parent() == row;
}

void TSpoolForm::DeleteMessageItemClick()
{
    // The queue holds bare pointers to day rows. If a day were deleted with rows still queued for
    // it, the next FlushRows would use a dead pointer. Flushing also gives a message row the
    // parent that is needed further down.
    FlushRows();
    TSpoolItem* row = SelectedRow();
    if (!row || SearchMode)
        return;
    const QString contact = BareJid(ContactJid);
    if (ViewerShowsRowOf(row))
        HideViewer();
    // A hidden viewer can still hold the row from an earlier showing, so it is told whether or not
    // ViewerShowsRowOf was true.
    if (MessageViewer)
        MessageViewer->ForgetRow(row);
    if (!row->Message) {
        // A day row: the contact's file of that day goes.
        for (int i = 0; i < row->childCount(); ++i) {
            // The children go with the day row, so the viewer has to forget each of them before
            // the deletion.
            if (MessageViewer)
                MessageViewer->ForgetRow(row->child(i));
        }
        DeleteHistory(contact, row->Day, row->Day);
        // Deleting a tree item takes it out of the list together with its children.
        delete row;
        return;
    }
    // A message row: exactly this message leaves its day file; the rows
    // after it in the same day move up one place.
    auto* dayRow = static_cast<TSpoolItem*>(row->parent());
    // If the store does not remove the message, the row stays, so the list keeps agreeing with the
    // day file.
    if (!DeleteHistoryMessage(contact, row->Day, row->Ordinal, row->Key))
        return;
    // The place is read before the row is gone. The remaining ordinals must keep matching the day
    // file: with 2 removed from 0, 1, 2, 3, 4, the rows 3 and 4 become 2 and 3, or the next
    // deletion would name the wrong place. A row with -1 has no place, so its removal moves
    // nothing.
    const int removed = row->Ordinal;
    delete row;
    if (removed >= 0 && dayRow) {
        for (int i = 0; i < dayRow->childCount(); ++i) {
            auto* other = static_cast<TSpoolItem*>(dayRow->child(i));
            if (other->Ordinal > removed)
                --other->Ordinal;
        }
    }
}

// --- menus -------------------------------------------------------------------------------

void TSpoolForm::MessagesMenuPopup()
{
    MessagesClearItem->setEnabled(!SearchMode);
    const QDate today = QDate::currentDate();
    const std::pair<QAction*, int> clears[] = {
        {ClearLast3DayItem, 3}, {ClearLast7DayItem, 7}, {ClearLast30DayItem, 30}, {ClearLastYearItem, 365}};
    // The labels contain dates counted back from today, so they are made anew each time the menu
    // opens: on 31 March the 30-day item names 1 March.
    for (const auto& [item, days] : clears)
        item->setText(Msg("spool_all_messages_before") + u' ' + ShortDate(today.addDays(-days)));
}

void TSpoolForm::MessageMenuPopup()
{
    TSpoolItem* row = SelectedRow();
    // False for a day row as well as for no row at all. On a day row Delete is the only command
    // left enabled, and its text changes to the plural because the whole day goes.
    const bool message = row && row->Message;
    OpenMessageItem->setEnabled(message);
    MessageMenu->setDefaultAction(message ? OpenMessageItem : nullptr);
    SaveMessageItem->setEnabled(false);
    PrintMessageItem->setEnabled(message && StoredMessagePrinter != nullptr);
    CopyMessageItem->setEnabled(message);
    DeleteMessageItem->setEnabled(row && !SearchMode);
    DeleteMessageItem->setText(Msg(row && !message ? "spool_Delete_messages" : "spool_Delete_message"));
    // LoadRange fills the list with whole days, so going to the full day or week is of use only
    // from a search hit.
    const bool showAll = message && SearchMode;
    MessageMenuSeparator2->setVisible(showAll);
    ShowAllThisDaysMessagesItem->setVisible(showAll);
    ShowAllThisWeeksMessagesItem->setVisible(showAll);
}

void TSpoolForm::OpenMessageItemClick()
{
    TSpoolItem* row = SelectedRow();
    // Double clicks arrive here too, and one on a day row must not open anything.
    if (row && row->Message)
        ShowInViewer(row);
}

void TSpoolForm::ShowInViewer(TSpoolItem* row)
{
    if (!MessageViewer || !row || !row->Message)
        return;
    // The viewer steps through the rows in the tree, so queued ones have to be in place before it
    // works out which of its buttons apply.
    FlushRows();
    MessageViewer->ContactJid = ContactJid.toUtf8();
    MessageViewer->ShowMessage(*row->Message, row);
    MessageViewer->show();
}

void TSpoolForm::CopyMessageItemClick()
{
    TSpoolItem* row = SelectedRow();
    if (row && row->Message)
        QApplication::clipboard()->setText(row->Message->Body);
}

void TSpoolForm::UserButtonClick()
{
    // Without an opener set for it, the button does nothing. The position is given in screen
    // coordinates, at the lower left corner of the button.
    if (const auto& show = Account().Openers().ShowContactMenu)
        show(ContactJid, UserButton->mapToGlobal(UserButton->rect().bottomLeft()));
}

// --- hooks -------------------------------------------------------------------------------

void TSpoolForm::ContactChanged(const QString& jid)
{
    // Bare addresses are compared, so a resource on either side does not keep the window from
    // taking up the new name.
    if (!SameBareJid(jid, ContactJid))
        return;
    SetCaption(Account().DisplayName(ContactJid, true));
    UserButton->SetCaption(Account().DisplayName(ContactJid, false) + u' ');
}

void TSpoolForm::PresenceChanged(const QString& jid, int, int, const QString&, const QString&)
{
    if (SameBareJid(jid, ContactJid))
        UserButton->SetImageIndex(Account().JidImageIndex(ContactJid));
}

// --- opening -------------------------------------------------------------------------------

TSpoolForm* FindHistoryWindow(const QString& jid)
{
    // OpenHistoryWindow and SearchHistoryWindow both look here before they make a window, which
    // keeps them to one per contact.
    for (TXForm* form : TXForm::Forms()) {
        auto* spool = qobject_cast<TSpoolForm*>(form);
        if (spool && SameBareJid(spool->ContactJid, jid))
            return spool;
    }
    return nullptr;
}

namespace {

TSpoolForm* NewHistoryWindow(const QString& jid)
{
    auto* window = new TSpoolForm();
    // The contact is set before the callers show the window, since FormShow picks the flag by it
    // and does so only once.
    window->SetContact(jid);
    return window;
}

}  // namespace

TSpoolForm* OpenHistoryWindow(const QString& jid)
{
    // A window already open is brought forward with the list and period it has; nothing is loaded
    // again.
    if (TSpoolForm* open = FindHistoryWindow(jid)) {
        open->show();
        open->PostActivateForm();
        return open;
    }
    TSpoolForm* window = NewHistoryWindow(jid);
    window->ThisDayItem->setChecked(true);
    const QDate today = QDate::currentDate();
    window->show();
    // A new window starts with today, which agrees with the item that is checked in the period
    // menu.
    window->LoadRange(today, today);
    return window;
}

TSpoolForm* SearchHistoryWindow(const QString& jid)
{
    // An open window asks for the pattern itself and is returned even if the question is
    // cancelled. Otherwise the question comes before the window is made, so cancelling leaves no
    // empty window behind and returns null.
    if (TSpoolForm* open = FindHistoryWindow(jid)) {
        open->show();
        open->PostActivateForm();
        open->SearchMessagesItemClick();
        return open;
    }
    QString pattern;
    if (!QueryText(Msg("spool_Search_messages"), Msg("spool_RegExp"), pattern, false, false) || pattern.isEmpty())
        return nullptr;
    TSpoolForm* window = NewHistoryWindow(jid);
    window->show();
    window->ShowSearch(pattern);
    return window;
}
