// Search for unused contacts.
#include "services/unused.h"

#include "account/account.h"
#include "core/historycontacts.h"
#include "core/zirs.h"
#include "core/ziroster.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "services/correspondents.h"
#include "services/vcardform.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

// FindUnused asks this at each search, so a window left open past midnight counts back from the
// new day.
std::function<QDate()> TUnusedForm::Today = [] { return QDate::currentDate(); };

namespace {

constexpr int SearchImage = 26;
// Column numbers in the result list. They must follow the order of the header labels set in the
// constructor, where the nick is column 0. SelectedJid reads the contact back from JidColumn.
constexpr int JidColumn = 1;
constexpr int GroupColumn = 2;

// Sorted by group, then by display name, with the locale, letter case
// counted.
class TUnusedItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // The tree's sort column is ignored: the group decides and the nick settles ties. "Bob" in
    // "Friends" thus comes before "Anna" in "Work".
    bool operator<(const QTreeWidgetItem& other) const override
    {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseSensitive);
        const int group = collator.compare(text(GroupColumn), other.text(GroupColumn));
        return group != 0 ? group < 0 : collator.compare(text(0), other.text(0)) < 0;
    }
};

}  // namespace

TUnusedForm::TUnusedForm(QWidget* parent) : TXForm(parent)
{
    setObjectName(QStringLiteral("UnusedForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    SetCaption(QStringLiteral("Search unused contacts"));
    resize(420, 360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* top = new QHBoxLayout;
    InactivityLabel = new QLabel(QStringLiteral("Inactivity period (days)"), this);
    InactivityLabel->setObjectName(QStringLiteral("InactivityLabel"));
    InactivityEdit = new QLineEdit(this);
    InactivityEdit->setObjectName(QStringLiteral("InactivityEdit"));
    InactivityEdit->installEventFilter(this);
    connect(InactivityEdit, &QLineEdit::textChanged, this, [this] { InactivityEditChange(); });
    SearchButton = MakeButton(this, "SearchButton", QString(), SearchImage);
    SearchButton->OnClick = [this] { SearchButtonClick(); };
    top->addWidget(InactivityLabel);
    top->addWidget(InactivityEdit);
    top->addWidget(SearchButton);
    top->addStretch(1);
    layout->addLayout(top);

    Users = new QTreeWidget(this);
    Users->setObjectName(QStringLiteral("Users"));
    Users->setHeaderLabels({QStringLiteral("Nick"), QStringLiteral("Jid"), QStringLiteral("Group")});
    Users->setRootIsDecorated(false);
    Users->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Users, &QTreeWidget::itemDoubleClicked, this, [this] { UsersDblClick(); });
    // For a scroll area Qt reports this position in viewport coordinates, hence the mapping
    // through viewport() and not through the list itself.
    connect(Users, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { UsersMouseDown(Users->viewport()->mapToGlobal(pos)); });
    layout->addWidget(Users, 1);

    CloseButton = MakeButton(this, "CloseButton", QStringLiteral("Close"));
    CloseButton->SetCancel(true);
    CloseButton->SetFlat(false);
    CloseButton->OnClick = [this] { close(); };
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);
    DoCreate();
    // The edit is already connected, so setting the text also updates the search button.
    InactivityEdit->setText(QStringLiteral("60"));
    InactivityEditChange();
}

void TUnusedForm::FormShow() { InactivityEdit->setFocus(); }

// Return and Enter press the search button and end here, so the form's own key handling does not
// see them.
bool TUnusedForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == InactivityEdit && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            SearchButton->Click();
            return true;
        }
        // Only digits are typed; control keys pass.
        const QString text = key->text();
        // Keys without text, such as the arrows, and control characters below 32, such as
        // Backspace, go on to the edit. A letter is swallowed. Pasted text does not come this way;
        // InactivityEditChange judges it.
        if (!text.isEmpty() && text[0].unicode() >= 32 && !text[0].isDigit())
            return true;
    }
    return TXForm::eventFilter(watched, e);
}

// "60" enables the search. An empty text, "0", letters or a number too large for an int disable
// it.
void TUnusedForm::InactivityEditChange()
{
    bool ok = false;
    const int days = InactivityEdit->text().toInt(&ok);
    SearchButton->setEnabled(ok && days > 0);
}

void TUnusedForm::SearchButtonClick()
{
    bool ok = false;
    const int days = InactivityEdit->text().toInt(&ok);
    FindUnused(ok ? days : 60);
}

// Replaces the previous result. Without a roster the candidate list is empty, so the old rows are
// cleared and nothing is added.
void TUnusedForm::FindUnused(int days)
{
    TAccount& account = Account();
    const TZIRoster* roster = account.Roster();
    const QStringList unused = roster ? UnusedContacts(UnusedCandidates(*roster), days, Today()) : QStringList();
    Users->setUpdatesEnabled(false);
    Users->clear();
    for (const QString& jid : unused) {
        auto* row = new TUnusedItem(Users);
        row->setText(0, account.DisplayName(jid, false));
        row->setText(JidColumn, jid);
        // The loop runs only with a roster, because a null one gave an empty list above; that is
        // why roster needs no check here.
        const TZIRosterItem* item = roster->Find(jid);
        row->setText(GroupColumn, item ? item->GetGroup() : QString());
        if (ResModule)
            row->setIcon(0, ResModule->Images->Icon(account.JidImageIndex(jid)));
    }
    // Sorting waits until the rows have all their texts, since the comparison reads the group and
    // nick columns.
    Users->sortItems(0, Qt::AscendingOrder);
    Users->setUpdatesEnabled(true);
}

// The current row can be deselected and still be current, so both are checked. An empty result
// means no contact is chosen.
QString TUnusedForm::SelectedJid() const
{
    const QTreeWidgetItem* row = Users->currentItem();
    return row && row->isSelected() ? row->text(JidColumn) : QString();
}

void TUnusedForm::UsersDblClick()
{
    const QString jid = SelectedJid();
    if (!jid.isEmpty())
        ShowVCard(jid);
}

void TUnusedForm::UsersMouseDown(const QPoint& globalPos) { PopupJidMenu(SelectedJid(), globalPos); }

// At most one window exists: an open one is activated and returned. A new one frees itself on
// closing, through WA_DeleteOnClose, so callers must not delete it.
TUnusedForm* ShowUnusedForm()
{
    if (ActivateFormOfClass<TUnusedForm>())
        return TXForm::FirstForm<TUnusedForm>();
    auto* form = new TUnusedForm;
    form->show();
    return form;
}
