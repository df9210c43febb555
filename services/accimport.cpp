/*
 * Lets the user pick contacts out of a foreign roster and passes the checked ones to a contact
 * importer. The form owns that roster, and the contact rows hold bare pointers into it, so the
 * rows are valid only as long as the roster is. The required order is SetRoster, FillContacts,
 * show, as ImportRosterFile does it. Host mappings are applied to the roster items themselves; the
 * rows are then built anew from the changed items, so the list and what gets added cannot differ.
 */
#include "services/accimport.h"

#include "account/account.h"
#include "core/contactimport.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"
#include "services/doublequery.h"
#include "services/importlist.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int ImportIcon = 106;
// Role under which column 0 of a contact row carries its TZIRosterItem pointer. FillContacts
// writes it and RowItem reads it, so both must use the same role and column.
constexpr int ItemRole = Qt::UserRole + 1;

}  // namespace

// A null session falls back to ImportSession(). The result may still be null, which AddButtonClick
// tests before it imports.
TAccImportForm::TAccImportForm(IZISession* session, QWidget* parent)
    : TXForm(parent), m_session(session ? session : ImportSession())
{
    setObjectName(QStringLiteral("AccImportForm"));
    // close() frees the form, so it must be created with new, and pointers to it must not be used
    // after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Tool);
    SetCaption(QStringLiteral("Import contacts from another account"));
    resize(460, 420);
    auto* layout = new QVBoxLayout(this);
    ContactsList = MakeImportList(this, {QStringLiteral("Jid"), QStringLiteral("Nick"), QStringLiteral("Group")});
    layout->addWidget(ContactsList, 2);
    connect(ContactsList, &QTreeWidget::itemChanged, this, [this] { ContactsListItemChecked(); });
    auto* checks = new QHBoxLayout;
    AllButton = MakeButton(this, "AllButton", QStringLiteral("All"));
    NoneButton = MakeButton(this, "NoneButton", QStringLiteral("None"));
    checks->addWidget(AllButton);
    checks->addWidget(NoneButton);
    checks->addStretch(1);
    layout->addLayout(checks);
    ServerMapLabel = new QLabel(QStringLiteral("Server mapping"), this);
    ServerMapLabel->setObjectName(QStringLiteral("ServerMapLabel"));
    layout->addWidget(ServerMapLabel);
    auto* maps = new QHBoxLayout;
    ServerMapList = new QTreeWidget(this);
    ServerMapList->setObjectName(QStringLiteral("ServerMapList"));
    ServerMapList->setRootIsDecorated(false);
    ServerMapList->setHeaderLabels({QStringLiteral("Old"), QStringLiteral("New")});
    maps->addWidget(ServerMapList, 1);
    auto* mapButtons = new QVBoxLayout;
    AddMapButton = MakeButton(this, "AddMapButton", QString(), 87);
    RemoveMapButton = MakeButton(this, "RemoveMapButton", QString(), 88);
    ApplyMapButton = MakeButton(this, "ApplyMapButton", QString(), 93);
    for (TTeSpeedButtonX* b : {AddMapButton, RemoveMapButton, ApplyMapButton}) {
        b->setFixedSize(26, 26);
        mapButtons->addWidget(b);
    }
    mapButtons->addStretch(1);
    maps->addLayout(mapButtons);
    layout->addLayout(maps, 1);
    auto* bottom = new QHBoxLayout;
    AddButton = MakeButton(this, "AddButton", QStringLiteral("Add"), 0);
    CloseButton = MakeButton(this, "CloseButton", QStringLiteral("Close"));
    bottom->addStretch(1);
    for (TTeSpeedButtonX* b : {AddButton, CloseButton}) {
        b->SetFlat(false);
        b->setMinimumSize(88, 26);
        bottom->addWidget(b);
    }
    layout->addLayout(bottom);
    // The explicit refresh sets the Add button right even if CheckAllRows changes no row and so no
    // itemChanged arrives.
    AllButton->OnClick = [this] {
        CheckAllRows(ContactsList, true);
        ContactsListItemChecked();
    };
    NoneButton->OnClick = [this] {
        CheckAllRows(ContactsList, false);
        ContactsListItemChecked();
    };
    connect(ServerMapList, &QTreeWidget::itemSelectionChanged, this, [this] { ServerMapListClick(); });
    connect(ServerMapList, &QTreeWidget::itemDoubleClicked, this, [this] { ServerMapListDblClick(); });
    AddMapButton->OnClick = [this] { AddMapButtonClick(); };
    RemoveMapButton->OnClick = [this] { RemoveMapButtonClick(); };
    ApplyMapButton->OnClick = [this] { ApplyMapButtonClick(); };
    AddButton->OnClick = [this] { AddButtonClick(); };
    CloseButton->OnClick = [this] { close(); };
    // FormCreate uses the map list and three of the buttons, so it must not be reached before they
    // are built.
    DoCreate();
}

// Defined here, where TZIRoster is complete: the header only forward-declares it, and the
// unique_ptr needs the full type to delete it.
TAccImportForm::~TAccImportForm() = default;

void TAccImportForm::FormCreate()
{
    ServerMapList->clear();
    SetIconIndex(ImportIcon);
    AddButton->setEnabled(false);
    ApplyMapButton->setEnabled(false);
    RemoveMapButton->setEnabled(false);
}

// Frees the roster held before. Rows already in the list would still point into that one, so
// FillContacts has to follow before a row is used.
void TAccImportForm::SetRoster(std::unique_ptr<TZIRoster> roster)
{
    m_roster = std::move(roster);
}

// Gives null for a null row and also for a row without a stored pointer, since an empty QVariant
// converts to a null void*.
TZIRosterItem* TAccImportForm::RowItem(QTreeWidgetItem* row) const
{
    return row ? static_cast<TZIRosterItem*>(row->data(0, ItemRole).value<void*>()) : nullptr;
}

void TAccImportForm::FillContacts()
{
    // Setting up rows would emit itemChanged over and over; the signals stay blocked and the
    // button states are worked out once at the end.
    const QSignalBlocker quiet(ContactsList);
    ContactsList->clear();
    std::vector<TZIRosterItem*> items;
    for (int i = 0; m_roster && i < m_roster->Count(); ++i) {
        TZIRosterItem* item = m_roster->GetItem(i);
        // JIDs without a user part, such as a bare server or gateway host, are not offered as
        // contacts.
        if (!SplitJid(item->Jid).User.isEmpty())
            items.push_back(item);
    }
    // Orders by group, then by JID, both ignoring case: group "friends" comes before "Work",
    // although a plain character comparison would put the capital first.
    std::stable_sort(items.begin(), items.end(), [](const TZIRosterItem* a, const TZIRosterItem* b) {
        const int byGroup = QString::compare(a->GetGroup(), b->GetGroup(), Qt::CaseInsensitive);
        return byGroup != 0 ? byGroup < 0 : QString::compare(a->Jid, b->Jid, Qt::CaseInsensitive) < 0;
    });
    const TZIRoster* own = Account().Roster();
    for (TZIRosterItem* item : items) {
        QTreeWidgetItem* row = AddImportRow(ContactsList, {item->Jid, item->Name, item->GetGroup()});
        row->setData(0, ItemRole, QVariant::fromValue<void*>(item));
        // Contacts already in the own roster are shown but cannot be picked. With no own roster
        // nothing is disabled. After a mapping the new JID is looked up, so a row can change its
        // state.
        row->setDisabled(own && own->Find(item->Jid));
    }
    ApplyMapButton->setEnabled(ServerMapList->topLevelItemCount() > 0);
    ServerMapListClick();
    ContactsListItemChecked();
}

void TAccImportForm::ContactsListItemChecked()
{
    AddButton->setEnabled(!CheckedRows(ContactsList).isEmpty());
}

// A tree can keep a current item that is no longer selected, so both are tested before removal is
// offered.
void TAccImportForm::ServerMapListClick()
{
    RemoveMapButton->setEnabled(ServerMapList->currentItem() && ServerMapList->currentItem()->isSelected());
}

void TAccImportForm::AddMapping(const QString& oldHost, const QString& newHost)
{
    new QTreeWidgetItem(ServerMapList, {oldHost, newHost});
    ApplyMapButton->setEnabled(true);
}

void TAccImportForm::AddMapButtonClick()
{
    QString oldHost, newHost;
    if (QueryTwoValues(Msg("Server_mapping"), Msg("accimport_Old"), Msg("accimport_New"), oldHost, newHost))
        AddMapping(oldHost, newHost);
    ApplyMapButton->setEnabled(ServerMapList->topLevelItemCount() > 0);
}

// Edits the mapping in place. The row is written only when the query is confirmed, so cancelling
// leaves both hosts as they were.
void TAccImportForm::ServerMapListDblClick()
{
    QTreeWidgetItem* row = ServerMapList->currentItem();
    if (!row)
        return;
    QString oldHost = row->text(0), newHost = row->text(1);
    if (QueryTwoValues(Msg("Server_mapping"), Msg("accimport_Old"), Msg("accimport_New"), oldHost, newHost)) {
        row->setText(0, oldHost);
        row->setText(1, newHost);
    }
}

void TAccImportForm::RemoveMapButtonClick()
{
    // Deleting a QTreeWidgetItem takes it out of its tree, so the count below is already the new
    // one. With no current item this deletes null, which does nothing.
    delete ServerMapList->currentItem();
    ApplyMapButton->setEnabled(ServerMapList->topLevelItemCount() > 0);
    ServerMapListClick();
}

// Rewrites the host of each item whose host equals the left column, ignoring case. The first
// matching row wins and the search stops there: with rows a to b and b to c, a contact on a moves
// to b, and a second press moves it on to c, because the item itself was changed.
void TAccImportForm::ApplyMapButtonClick()
{
    for (int i = 0; m_roster && i < m_roster->Count(); ++i) {
        TZIRosterItem* item = m_roster->GetItem(i);
        const TJidParts parts = SplitJid(item->Jid);
        if (parts.User.isEmpty())
            continue;
        for (int m = 0; m < ServerMapList->topLevelItemCount(); ++m) {
            const QTreeWidgetItem* map = ServerMapList->topLevelItem(m);
            if (QString::compare(map->text(0), parts.Host, Qt::CaseInsensitive) == 0) {
                item->Jid = parts.User + u'@' + map->text(1);
                break;
            }
        }
    }
    FillContacts();
}

void TAccImportForm::AddButtonClick()
{
    if (m_session) {
        // One importer takes the contacts of the whole loop and is destroyed at the end of this
        // block, before the form closes.
        const std::unique_ptr<TContactImporter> importer = MakeImporter(*m_session);
        const QString request = Msg("addcontact_Standard_subscription_request");
        for (QTreeWidgetItem* row : CheckedRows(ContactsList)) {
            const TZIRosterItem* item = RowItem(row);
            if (item)
                importer->Add({item->Jid, item->Name, item->Groups, item->Properties}, request);
        }
    }
    close();
}

TAccImportForm* ImportRosterFile(const QString& fileName)
{
    auto roster = std::make_unique<TZIRoster>(ImportSession());
    roster->LoadFromFile(fileName);
    // A file that yields no items and one that could not be read end alike here: the error box is
    // shown, and the unique_ptr frees the roster on return.
    if (roster->Count() == 0) {
        ThemedMessageBox(Msg("main_Invalid_account_or_no_roster_items"), TMsgDlgType::mtError, mbOK);
        return nullptr;
    }
    auto* form = new TAccImportForm();
    form->SetRoster(std::move(roster));
    form->FillContacts();
    form->show();
    return form;
}
