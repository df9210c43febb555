// Today's correspondents.
#include "services/correspondents.h"

#include "account/account.h"
#include "conversations/spool.h"
#include "core/historycontacts.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"

#include <QActionGroup>
#include <QCollator>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

// Asked again on each load, so in a window left open past midnight the next choice of a range
// counts from the new day.
std::function<QDate()> TCorrespondentsForm::Today = [] { return QDate::currentDate(); };

namespace {

constexpr int CorrespondentsIcon = 47;
constexpr int RangeImage = 31;
// The hidden column carries the JID, since the display name in column 0 need not identify a
// contact.
constexpr int JidColumn = 1;

// Sorted by display name with the locale, letter case counted.
class TCorrespondentItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // sortItems orders the rows through this operator. It compares column 0 whichever column is
    // being sorted, and the collator takes the default locale.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseSensitive);
        return collator.compare(text(0), other.text(0)) < 0;
    }
};

}  // namespace

// Does nothing for an empty JID, which is what SelectedJid gives without a selection, or while no
// ShowContactMenu opener is set.
void PopupJidMenu(const QString& jid, const QPoint& globalPos)
{
    const TWindowOpeners& openers = Account().Openers();
    if (!jid.isEmpty() && openers.ShowContactMenu)
        openers.ShowContactMenu(jid, globalPos);
}

// Builds the range menu, the list and the close button. DoCreate must come last, because
// FormCreate loads the first range into CorrView.
TCorrespondentsForm::TCorrespondentsForm(QWidget* parent) : TXForm(parent)
{
    setObjectName(QStringLiteral("CorrespondentsForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    SetCaption(QStringLiteral("Today's correspondents"));
    resize(260, 360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    RangeMenu = new QMenu(this);
    RangeMenu->setObjectName(QStringLiteral("RangeMenu"));
    TodayItem = MakeItem(RangeMenu, "TodayItem", QStringLiteral("Today"), true);
    YesterdayItem = MakeItem(RangeMenu, "YesterdayItem", QStringLiteral("Yesterday"), true);
    Last3daysItem = MakeItem(RangeMenu, "Last3daysItem", QStringLiteral("Last 3 days"), true);
    LastweekItem = MakeItem(RangeMenu, "LastweekItem", QStringLiteral("Last week"), true);
    // An action group is exclusive by default, so checking one range unchecks the previous one.
    auto* group = new QActionGroup(this);
    const std::pair<QAction*, int> items[] = {
        {TodayItem, RangeToday}, {YesterdayItem, RangeYesterday}, {Last3daysItem, RangeLast3Days}, {LastweekItem, RangeLastWeek}};
    for (const auto& entry : items) {
        QAction* item = entry.first;
        const int range = entry.second;
        group->addAction(item);
        // The item and range are captured by value, as both are locals of the loop body.
        connect(item, &QAction::triggered, this, [this, item, range] { RangeItemClick(item, range); });
    }
    // setChecked does not emit triggered, so this marks the item without loading; the first load
    // is in FormCreate.
    TodayItem->setChecked(true);

    RangeButton = MakeButton(this, "RangeButton", QStringLiteral("Today"), RangeImage);
    RangeButton->SetFlat(true);
    RangeButton->SetDropDownMenu(RangeMenu);
    auto* top = new QHBoxLayout;
    top->addWidget(RangeButton);
    top->addStretch(1);
    layout->addLayout(top);

    CorrView = new QTreeWidget(this);
    CorrView->setObjectName(QStringLiteral("CorrView"));
    CorrView->setColumnCount(2);
    CorrView->setColumnHidden(JidColumn, true);
    CorrView->setHeaderHidden(true);
    CorrView->setRootIsDecorated(false);
    CorrView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(CorrView, &QTreeWidget::itemDoubleClicked, this, [this] { CorrViewDblClick(); });
    // The position only places the menu; the contact comes from the selected row.
    connect(CorrView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { CorrViewMouseDown(CorrView->viewport()->mapToGlobal(pos)); });
    layout->addWidget(CorrView, 1);

    CloseButton = MakeButton(this, "CloseButton", QStringLiteral("Close"));
    CloseButton->SetCancel(true);
    CloseButton->SetFlat(false);
    CloseButton->OnClick = [this] { close(); };
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);
    DoCreate();
}

void TCorrespondentsForm::FormCreate()
{
    SetIconIndex(CorrespondentsIcon);
    LoadRange(RangeToday);
}

// Turns the range into a first and last day counted from Today(), asks the history for the JIDs of
// those days and rebuilds the list from scratch, which also drops the selection.
void TCorrespondentsForm::LoadRange(int range)
{
    QDate first, last;
    CorrespondentRangeDays(range, Today(), first, last);
    const QStringList jids = HistoryCorrespondents(first, last);
    TAccount& account = Account();
    // Repainting is off while the rows are replaced and sorted, so the user sees only the finished
    // list. It must be switched on again at the end.
    CorrView->setUpdatesEnabled(false);
    CorrView->clear();
    for (const QString& jid : jids) {
        auto* row = new TCorrespondentItem(CorrView);
        row->setText(0, account.DisplayName(jid, false));
        row->setText(JidColumn, jid);
        // Without the resource module the rows simply have no icon.
        if (ResModule)
            row->setIcon(0, ResModule->Images->Icon(account.JidImageIndex(jid)));
    }
    // Sorted once after all rows are in, rather than on each insertion.
    CorrView->sortItems(0, Qt::AscendingOrder);
    CorrView->setUpdatesEnabled(true);
}

// After a menu click the item is already checked; setting it again keeps the menu right when this
// method is called directly.
void TCorrespondentsForm::RangeItemClick(QAction* item, int range)
{
    LoadRange(range);
    RangeButton->SetCaption(item->text());
    item->setChecked(true);
}

QString TCorrespondentsForm::SelectedJid() const
{
    const QTreeWidgetItem* row = CorrView->currentItem();
    // The current row can remain after it has been deselected, so being current is not enough: it
    // must also be selected.
    return row && row->isSelected() ? row->text(JidColumn) : QString();
}

// A double-click opens the history of the selected contact; without a selection nothing happens.
void TCorrespondentsForm::CorrViewDblClick()
{
    const QString jid = SelectedJid();
    if (!jid.isEmpty())
        OpenHistoryWindow(jid);
}

void TCorrespondentsForm::CorrViewMouseDown(const QPoint& globalPos) { PopupJidMenu(SelectedJid(), globalPos); }

TCorrespondentsForm* ShowCorrespondentsForm()
{
    // True means an open window was found and activated, and FirstForm then fetches it. A closed
    // window was deleted, so the next call builds a new one that starts at Today.
    if (ActivateFormOfClass<TCorrespondentsForm>())
        return TXForm::FirstForm<TCorrespondentsForm>();
    auto* form = new TCorrespondentsForm;
    form->show();
    return form;
}
