// The headlines viewer and the hand-over of arriving headlines.
#include "services/headlines.h"

#include "account/account.h"
#include "conversations/msgrender.h"
#include "core/headlinearchive.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"

#include <algorithm>

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>

// While set, this replaces the system clock for Now(), and with it the period bounds and the clear
// dates.
std::function<QDateTime()> THeadlinesForm::Clock;

namespace {

constexpr int HeadlinesIcon = 107;
// Also a marker: SetImage stores the number in the item, and LoadPeriod searches for it to find
// the first source.
constexpr int SourceImage = 31;
constexpr int HostImage = 42;
// Days back of the period items; -1: everything.
constexpr int PeriodDays[7] = {0, 2, 3, 7, 30, 365, -1};
// Days back of the clear items (0: today included).
constexpr int ClearDays[6] = {1, 3, 7, 30, 365, 0};
// A headline's new source joins the tree at once while the tree shows
// fewer rows than JoinAtOnceRows. The tree lays out every row it shows
// after a join: past it new sources wait and join together every
// RowsPerJoinMs-th millisecond per row shown (at most JoinDelayMostMs), so
// that in a flood of new sources joins grow rarer as the tree grows and a
// source costs the same however many came before.
constexpr int JoinAtOnceRows = 200;
constexpr int RowsPerJoinMs = 40;
constexpr int JoinDelayMostMs = 250;

QDateTime Now() { return THeadlinesForm::Clock ? THeadlinesForm::Clock() : QDateTime::currentDateTime(); }

// A node of the sources tree; a receiving node keeps copies of its
// headlines. Sorted by text in code-unit order.
class THeadlineNode : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override { return text(0) < other.text(0); }
    // Null for a host row that has received nothing itself and only groups its users; ShowSource
    // skips such a row.
    std::unique_ptr<TZIMessages> Messages;
};

THeadlineNode* Node(QTreeWidgetItem* item) { return static_cast<THeadlineNode*>(item); }

void SetImage(QTreeWidgetItem* node, int image)
{
    node->setData(0, Qt::UserRole, image);
    if (ResModule && ResModule->Images)
        node->setIcon(0, ResModule->Images->Icon(image));
}

// Bold is the mark of an unread source, and LoadPeriod reads it back from the font.
void SetBold(QTreeWidgetItem* node, bool bold)
{
    QFont f = node->font(0);
    f.setBold(bold);
    node->setFont(0, f);
}

bool UnreadSource(const QString& from)
{
    // The list is sorted.
    const QStringList& unread = Account().UnreadHeadlines();
    return std::binary_search(unread.begin(), unread.end(), from);
}

}  // namespace

THeadlinesForm::THeadlinesForm(QWidget* parent) : TXForm(parent)
{
    SetEscapeCloses(true);
    BuildComponents();
    DoCreate();
    SetIconIndex(HeadlinesIcon);
    SetPlacementLocation(QString());
    // The last viewed source is selected again.
    CurrentSource = ZIRKOptions->Options->ReadValue("headlines/last", 0, QString());
    // A stored number outside 0 to 6 falls back to this day. CurrentSource is set before, as the
    // load started here selects that source when it meets it.
    const int period = FormStorage->ReadInteger(QStringLiteral("period"), 0);
    PeriodItemClick(period >= 0 && period < 7 ? period : 0);
}

// Nodes still waiting to join belong to no tree, so nothing else would delete them.
THeadlinesForm::~THeadlinesForm() { DropNewSources(); }

void THeadlinesForm::BuildComponents()
{
    setObjectName(QStringLiteral("HeadlinesForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(300, 200);
    resize(560, 360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    MessagesMenu = new QMenu(this);
    MessagesMenu->setObjectName(QStringLiteral("MessagesMenu"));
    const char* periodNames[7] = {"ThisDayItem",    "Last2DaysItem", "Last3DaysItem",  "Last7DaysItem",
                                  "Last30DaysItem", "LastYearItem",  "AllMessagesItem"};
    const char* periodTexts[7] = {"This day",     "Last 2 days", "Last 3 days", "Last 7 days",
                                  "Last 30 days", "Last year",   "All messages"};
    auto* periods = new QActionGroup(this);
    for (int i = 0; i < 7; ++i) {
        PeriodItems[i] = MakeItem(MessagesMenu, periodNames[i], QString::fromLatin1(periodTexts[i]), true);
        periods->addAction(PeriodItems[i]);
        connect(PeriodItems[i], &QAction::triggered, this, [this, i] { PeriodItemClick(i); });
    }
    MessagesMenu->addSeparator();
    ClearItem = MessagesMenu->addMenu(QStringLiteral("Clear"));
    ClearItem->setObjectName(QStringLiteral("ClearItem"));
    const char* clearNames[6] = {"ClearThisDayItem", "Clear3DaysItem", "Clear7DaysItem",
                                 "Clear30DaysItem",  "ClearYearItem",  "ClearAllItem"};
    for (int i = 0; i < 6; ++i) {
        if (i == 5)
            ClearItem->addSeparator();
        // Items 1 to 4 get no text here; MessagesMenuPopup writes it with a date, once below and
        // again each time the menu opens, so the dates stay right in a window left open past
        // midnight.
        ClearItems[i] = MakeItem(ClearItem, clearNames[i],
                                 i == 0   ? QStringLiteral("All headlines before this day")
                                 : i == 5 ? QStringLiteral("Clear all")
                                          : QString());
        connect(ClearItems[i], &QAction::triggered, this, [this, i] { ClearItemClick(i); });
    }
    connect(MessagesMenu, &QMenu::aboutToShow, this, [this] { MessagesMenuPopup(); });
    MessagesMenuPopup();

    MenuBar = new QWidget(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    auto* bar = new QHBoxLayout(MenuBar);
    bar->setContentsMargins(2, 2, 2, 2);
    HeadlinesButton = MakeButton(MenuBar, "HeadlinesButton", QStringLiteral("Headlines"));
    HeadlinesButton->SetFlat(true);
    HeadlinesButton->SetDropDownMenu(MessagesMenu);
    bar->addWidget(HeadlinesButton);
    bar->addStretch(1);
    layout->addWidget(MenuBar);

    VSplitter = new QSplitter(Qt::Horizontal, this);
    VSplitter->setObjectName(QStringLiteral("VSplitter"));
    ObjectsView = new QTreeWidget(VSplitter);
    ObjectsView->setObjectName(QStringLiteral("ObjectsView"));
    ObjectsView->setHeaderHidden(true);
    // LoadPeriod changes the current row while it builds the tree; Loading keeps those changes
    // from drawing, and LoadPeriod calls ShowSource once at its end.
    connect(ObjectsView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        if (!Loading && node)
            ShowSource(node);
    });
    // Only host rows have their state saved, under the host name, and only outside a load, so the
    // parent that LoadPeriod opens by itself is not recorded.
    auto remember = [this](QTreeWidgetItem* node, bool expanded) {
        if (!Loading && node && !node->parent())
            FormStorage->WriteInteger(node->text(0), expanded ? 1 : 0);
    };
    connect(ObjectsView, &QTreeWidget::itemExpanded, this, [remember](QTreeWidgetItem* n) { remember(n, true); });
    connect(ObjectsView, &QTreeWidget::itemCollapsed, this, [remember](QTreeWidgetItem* n) { remember(n, false); });
    View = new RichView(nullptr, VSplitter);
    View->setObjectName(QStringLiteral("View"));
    View->OnJump = [this](RichViewBase*, const QByteArray& target) {
        if (zirk::platform::RVLinkOpenable(target))
            OpenViewLink(target, this);
    };
    VSplitter->setStretchFactor(1, 1);
    VSplitter->setSizes({160, 400});
    layout->addWidget(VSplitter, 1);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottom = new QHBoxLayout(BottomPanel);
    bottom->addStretch(1);
    CloseButton = new QPushButton(QStringLiteral("Close"), BottomPanel);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    connect(CloseButton, &QPushButton::clicked, this, [this] { close(); });
    bottom->addWidget(CloseButton);
    layout->addWidget(BottomPanel);

    FormStorage = new TFormStorage(this);
    FormStorage->setObjectName(QStringLiteral("FormStorage"));

    m_joinTimer = new QTimer(this);
    m_joinTimer->setSingleShot(true);
    connect(m_joinTimer, &QTimer::timeout, this, [this] { JoinNewSources(); });
}

void THeadlinesForm::MessagesMenuPopup()
{
    const QDate today = Now().date();
    // These repeat ClearDays[1] to ClearDays[4] and must change with them; entry i labels
    // ClearItems[i + 1].
    const int days[4] = {3, 7, 30, 365};
    for (int i = 0; i < 4; ++i)
        ClearItems[i + 1]->setText(Msg("headlines_all_headlines_before") + u' '
                                   + QLocale().toString(today.addDays(-days[i]), QLocale::ShortFormat));
}

void THeadlinesForm::PeriodItemClick(int index)
{
    if (index < 0 || index >= 7)
        return;
    if (index == Period)
        return;
    Period = index;
    PeriodItems[index]->setChecked(true);
    const QDateTime now = Now();
    // A null start date stands for no lower limit. For index 3 on 10 March the load runs from 3 to
    // 10 March.
    LoadPeriod(PeriodDays[index] < 0 ? QDateTime() : now.addDays(-PeriodDays[index]), now);
    FormStorage->WriteInteger(QStringLiteral("period"), index);
}

void THeadlinesForm::ClearItemClick(int index)
{
    if (index < 0 || index >= 6)
        return;
    const QDateTime now = Now();
    DeleteHeadlines(now.date().addDays(-ClearDays[index]));
    // Loaded directly rather than through PeriodItemClick(0), which would return without loading
    // when this day is already the period.
    LoadPeriod(now, now);
    PeriodItems[0]->setChecked(true);
    Period = 0;
}

// Rebuilds the whole tree for the days between from and to: the headlines are added one by one,
// then the rows are sorted, and one source is selected and drawn. AddHeadline runs here with
// Loading set, so new rows join at once and nothing is drawn until the end.
void THeadlinesForm::LoadPeriod(const QDateTime& from, const QDateTime& to)
{
    // 1.-2.
    SelectionMade = false;
    const std::unique_ptr<TZIMessages> loaded = LoadHeadlines(from.date(), to.date());
    // 3.-4.
    Loading = true;
    ObjectsView->setUpdatesEnabled(false);
    // clear() deletes only what has joined the tree, so waiting nodes are deleted apart. The maps
    // and m_drawnNode are emptied as well, or they would point to deleted items; a new node at the
    // old address could even pass for the one already drawn.
    DropNewSources();
    ObjectsView->clear();
    m_roots.clear();
    m_users.clear();
    m_drawnNode = nullptr;
    for (int i = 0; i < loaded->Count(); ++i)
        AddHeadline(*loaded->GetItem(i));
    // 5.
    ObjectsView->sortItems(0, Qt::AscendingOrder);
    // 6.
    QTreeWidgetItem* selected = SelectionMade ? ObjectsView->currentItem() : nullptr;
    // If the last viewed source had no headline in the period, the first bold row in tree order is
    // taken, else the first row with SourceImage. Searching after the sort makes that the first in
    // the order shown.
    if (!selected) {
        for (QTreeWidgetItemIterator it(ObjectsView); *it && !selected; ++it) {
            if ((*it)->font(0).bold())
                selected = *it;
        }
        for (QTreeWidgetItemIterator it(ObjectsView); *it && !selected; ++it) {
            if ((*it)->data(0, Qt::UserRole).toInt() == SourceImage)
                selected = *it;
        }
        if (selected)
            ObjectsView->setCurrentItem(selected);
    }
    // 7.
    if (selected && selected->parent())
        selected->parent()->setExpanded(true);
    // 8.
    ObjectsView->setUpdatesEnabled(true);
    Loading = false;
    if (selected)
        ShowSource(selected);
}

QTreeWidgetItem* THeadlinesForm::ReceivingNode(const TZIMessage& message)
{
    const QString user = JidUser(message.From);
    const QString host = JidHost(message.From);
    QTreeWidgetItem*& root = m_roots[host];
    if (!root) {
        root = new THeadlineNode(QStringList{host});
        SetImage(root, user.isEmpty() ? SourceImage : HostImage);
        NewSource(root, nullptr);
    }
    if (user.isEmpty())
        return root;
    QTreeWidgetItem*& child = m_users[{root, user}];
    if (!child) {
        child = new THeadlineNode(QStringList{user});
        SetImage(child, SourceImage);
        // A root that waits takes its children along.
        if (root->treeWidget())
            NewSource(child, root);
        else
            root->addChild(child);
    }
    return child;
}

void THeadlinesForm::NewSource(QTreeWidgetItem* node, QTreeWidgetItem* parent)
{
    m_newSources.emplace_back(parent, node);
    if (Loading) {
        JoinNewSources();
        return;
    }
    // The running timer is not restarted, so a steady flow of new sources cannot put the join off.
    if (m_joinTimer->isActive())
        return;
    // With 199 rows a source joins at once, with 200 it waits 200 / 40 = 5 ms, with 4000 it waits
    // 100 ms, and from 10000 rows on the limit of 250 ms holds.
    const int rows = ShownRows();
    if (rows < JoinAtOnceRows)
        JoinNewSources();
    else
        m_joinTimer->start(std::min(rows / RowsPerJoinMs, JoinDelayMostMs));
}

void THeadlinesForm::JoinNewSources()
{
    m_joinTimer->stop();
    if (m_newSources.empty())
        return;
    std::vector<std::pair<QTreeWidgetItem*, QTreeWidgetItem*>> joining;
    // Taken out first, so that m_newSources is already empty while the tree takes the rows in and
    // sends its signals.
    joining.swap(m_newSources);
    // Each parent's new children in one insertion, in arrival order.
    std::stable_sort(joining.begin(), joining.end(),
                     [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
    // Each run of equal parents becomes one insertion; a null parent means top level. The order of
    // the runs does not matter, since a parent named here is in the tree already: children of a
    // waiting root do not enter this list.
    for (auto from = joining.begin(); from != joining.end();) {
        QTreeWidgetItem* parent = from->first;
        QList<QTreeWidgetItem*> nodes;
        auto to = from;
        for (; to != joining.end() && to->first == parent; ++to)
            nodes.append(to->second);
        if (parent)
            parent->addChildren(nodes);
        else
            ObjectsView->addTopLevelItems(nodes);
        from = to;
    }
    // The saved state is applied after the insertion, because an item without a tree cannot be
    // expanded.
    for (const auto& [parent, node] : joining) {
        if (!parent)
            node->setExpanded(FormStorage->ReadInteger(node->text(0), 0) == 1);
    }
}

// Deleting a waiting host row deletes its children too. m_roots and m_users keep their pointers,
// so a caller that goes on using the form must clear them, as LoadPeriod does.
void THeadlinesForm::DropNewSources()
{
    m_joinTimer->stop();
    for (const auto& [parent, node] : m_newSources)
        delete node;
    m_newSources.clear();
}

int THeadlinesForm::ShownRows() const
{
    int rows = ObjectsView->topLevelItemCount();
    for (QTreeWidgetItem* root : m_roots) {
        if (root->isExpanded())
            rows += root->childCount();
    }
    return rows;
}

// Adds a copy to the sender's row, both during a load and for a live arrival. Only a headline of
// CurrentSource moves the selection; others just set their row's unread mark.
void THeadlinesForm::AddHeadline(const TZIMessage& message)
{
    THeadlineNode* node = Node(ReceivingNode(message));
    if (!node->Messages)
        node->Messages = std::make_unique<TZIMessages>();
    node->Messages->Add(TZIMessage::CreateCopy(message));
    SetBold(node, UnreadSource(message.From));
    // The tree has no level for resources: a source is a bare JID.
    if (!CurrentSource.isEmpty() && CurrentSource == BareJid(message.From)) {
        // A waiting row cannot become current, so the join is brought forward.
        if (!node->treeWidget())
            JoinNewSources();
        // If this changes the current row outside a load, its handler runs ShowSource, which draws
        // the new headline as well; m_drawnCount then equals the count and the loop below adds
        // nothing. If the row was current already, no signal comes and the loop draws the rest:
        // with 3 drawn and 4 held, item 3.
        ObjectsView->setCurrentItem(node);
        SelectionMade = true;
        // An arrival for the source on show shows at once: the view draws
        // what it does not hold yet.
        if (!Loading) {
            if (node == m_drawnNode && m_drawnCount <= node->Messages->Count()) {
                zirk::platform::RVDocument& doc = View->Document();
                for (; m_drawnCount < node->Messages->Count(); ++m_drawnCount)
                    AddHeadlineItems(doc, *node->Messages->GetItem(m_drawnCount));
                View->FormatLater();
                SourceShown(node);
            } else {
                ShowSource(node);
            }
        }
    }
}

// Draws a source from scratch and records in m_drawnNode and m_drawnCount what the view holds,
// which lets AddHeadline append later. A row without headlines of its own leaves the view and
// CurrentSource alone.
void THeadlinesForm::ShowSource(QTreeWidgetItem* item)
{
    THeadlineNode* node = Node(item);
    // 1.
    if (!node || !node->Messages)
        return;
    // 2.
    View->Clear();
    zirk::platform::RVDocument& doc = View->Document();
    for (int i = 0; i < node->Messages->Count(); ++i)
        AddHeadlineItems(doc, *node->Messages->GetItem(i));
    View->Format();
    m_drawnNode = node;
    m_drawnCount = node->Messages->Count();
    SourceShown(item);
}

void THeadlinesForm::AddHeadlineItems(zirk::platform::RVDocument& doc, const TZIMessage& m)
{
    AddRichViewText(doc, u'[' + m.DateTime.toString(QStringLiteral("dd/MM/yy hh:mm")) + QStringLiteral("] "),
                    zirk::platform::RVNormalText, zirk::platform::RVPlainPara);
    if (!m.Url.isEmpty() || !m.UrlDesc.isEmpty())
        AddTaggedText(doc, (m.UrlDesc.isEmpty() ? m.Url : m.UrlDesc) + u' ', zirk::platform::RVJumpText, -1,
                      m.Url.toUtf8());
    AddMessageText(doc, m.Body, zirk::platform::RVNormalText, zirk::platform::RVPlainPara, nullptr, true);
    doc.AddText(QString(), zirk::platform::RVNormalText, zirk::platform::RVPlainPara);
}

void THeadlinesForm::SourceShown(QTreeWidgetItem* item)
{
    // 3.
    CurrentSource = item->parent() ? item->text(0) + u'@' + item->parent()->text(0) : item->text(0);
    // 4.
    const QString source = CurrentSource;
    // One view clears every resource of the source. Removing entries keeps the list sorted, as
    // UnreadSource needs.
    Account().UnreadHeadlines().removeIf([&source](const QString& from) { return BareJid(from) == source; });
    SetBold(item, false);
    // 5.
    SetCaption(Translate("THeadlinesForm", QStringLiteral("Caption"), QString()) + QStringLiteral(" - ")
               + CurrentSource);
    // 6.
    ZIRKOptions->Options->WriteValue("headlines/last", 0, CurrentSource);
}

// True means a viewer holds the headline; false means it was only handed to the archive. A viewer
// that is already open gets it whatever allowPopup says.
bool StoreHeadline(const TZIMessage& message, bool allowPopup)
{
    // A headline that cannot be archived still reaches the viewer.
    ArchiveHeadlineLater(message);
    if (auto* open = TXForm::FirstForm<THeadlinesForm>()) {
        open->AddHeadline(message);
        return true;
    }
    if (!allowPopup || !Pref("popup/headline", true))
        return false;
    // The new viewer loads its period from the archive, which holds this
    // headline by then (a read waits for the store writer).
    auto* viewer = new THeadlinesForm;
    // The headline is not passed to AddHeadline as well, which would list it twice.
    viewer->show();
    Account().HeadlinesBlink() = false;
    return true;
}

THeadlinesForm* OpenHeadlinesWindow()
{
    if (auto* open = TXForm::FirstForm<THeadlinesForm>()) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* viewer = new THeadlinesForm;
    // The constructor has already loaded the stored period; while HeadlinesBlink() is set, that is
    // replaced by the span from FirstHeadlineTime() to now.
    if (Account().HeadlinesBlink()) {
        viewer->LoadPeriod(Account().FirstHeadlineTime(), Now());
        Account().HeadlinesBlink() = false;
    }
    viewer->show();
    return viewer;
}
