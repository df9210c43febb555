/*
 * Edits the account's list of custom presences in a dialog. The rows of CPList are a working copy:
 * the constructor parses the stored entries into them, and Add, Replace, Delete and the hot key
 * editor change only the rows. OkButtonClick alone writes them back, saves them and registers the
 * hot keys, so Cancel loses every change. ShowBox and StatusEdit supply the values for Add and
 * Replace, and selecting a row copies its values into them.
 */
#include "services/cpform.h"

#include "account/account.h"
#include "core/custompresence.h"
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "services/hotkeyedit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int FormIcon = 30;
constexpr int ListClosedImage = 13;
constexpr int ListOpenImage = 14;
// The show value is kept as a number in column 0 under this role, because column 1 holds only its
// name.
constexpr int ShowRole = Qt::UserRole;

// The normalised text of a stored combination.
QString KeyText(const QString& text)
{
    // The portable form does not depend on the platform or the interface language, so a stored
    // combination reads the same everywhere.
    const QKeySequence key = QKeySequence::fromString(text.trimmed(), QKeySequence::PortableText);
    // Only the first combination of a sequence is kept: "ctrl+a, ctrl+b" gives "Ctrl+A". The empty
    // case is tested first, as there is no key[0] then.
    return key.isEmpty() ? QString() : QKeySequence(key[0]).toString(QKeySequence::PortableText);
}

TTeSpeedButtonX* RowButton(QWidget* parent, QBoxLayout* row, const char* name, const QString& caption)
{
    TTeSpeedButtonX* b = MakeButton(parent, name, caption);
    b->setMinimumSize(80, 26);
    row->addWidget(b);
    return b;
}

}  // namespace

TCPForm::TCPForm(QWidget* parent) : TXForm(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Custom presence"));

    auto* layout = new QVBoxLayout(this);
    // The window is held at its layout's size hint, so it grows and shrinks with ListPanel and the
    // user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Each field with its label beside it.
    auto* fields = new QGridLayout;
    ShowBox = new QComboBox(this);
    ShowBox->setObjectName(QStringLiteral("ShowBox"));
    // The entries go in by show value, 0 to 4, so the box's index is the show value itself; Add
    // and Replace rely on this.
    for (int show = 0; show <= 4; ++show)
        ShowBox->addItem(ShowName(show));
    ShowLabel = MakeLabel(this, "ShowLabel", QStringLiteral("Show"));
    ShowLabel->setBuddy(ShowBox);
    fields->addWidget(ShowLabel, 0, 0);
    fields->addWidget(ShowBox, 0, 1);
    StatusEdit = new TTeTNTEdit(this);
    StatusEdit->setObjectName(QStringLiteral("StatusEdit"));
    StatusEdit->setMinimumWidth(300);
    StatusLabel = MakeLabel(this, "StatusLabel", QStringLiteral("Status"));
    StatusLabel->setBuddy(StatusEdit);
    fields->addWidget(StatusLabel, 1, 0);
    fields->addWidget(StatusEdit, 1, 1);
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields);
    auto* buttons = new QHBoxLayout;
    ListButton = RowButton(this, buttons, "ListButton", QStringLiteral("Full list"));
    ListButton->SetImageIndex(ListClosedImage);
    buttons->addStretch(1);
    OkButton = RowButton(this, buttons, "OkButton", QStringLiteral("Ok"));
    OkButton->SetDefault(true);
    CancelButton = RowButton(this, buttons, "CancelButton", QStringLiteral("Cancel"));
    CancelButton->SetCancel(true);
    layout->addLayout(buttons);

    // The list and its buttons share one panel, so ListButtonClick can show or hide them together.
    ListPanel = new QWidget(this);
    ListPanel->setObjectName(QStringLiteral("ListPanel"));
    auto* list = new QVBoxLayout(ListPanel);
    list->setContentsMargins(0, 0, 0, 0);
    CPList = new QTreeWidget(ListPanel);
    CPList->setObjectName(QStringLiteral("CPList"));
    CPList->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("Show"), QStringLiteral("Status"),
                             QStringLiteral("Hotkey")});
    CPList->setRootIsDecorated(false);
    CPList->setMinimumHeight(150);
    list->addWidget(CPList);
    auto* listButtons = new QHBoxLayout;
    AddButton = RowButton(ListPanel, listButtons, "AddButton", QStringLiteral("Add"));
    ReplaceButton = RowButton(ListPanel, listButtons, "ReplaceButton", QStringLiteral("Replace"));
    DeleteButton = RowButton(ListPanel, listButtons, "DeleteButton", QStringLiteral("Delete"));
    listButtons->addStretch(1);
    list->addLayout(listButtons);
    layout->addWidget(ListPanel);
    ListPanel->hide();

    ListButton->OnClick = [this] { ListButtonClick(); };
    OkButton->OnClick = [this] { OkButtonClick(); };
    CancelButton->OnClick = [this] { SetModalResult(mrCancel); };
    AddButton->OnClick = [this] { AddButtonClick(); };
    ReplaceButton->OnClick = [this] { ReplaceButtonClick(); };
    DeleteButton->OnClick = [this] { DeleteButtonClick(); };
    connect(StatusEdit, &QLineEdit::textChanged, this, [this] { StatusEditChange(); });
    connect(CPList, &QTreeWidget::itemSelectionChanged, this, [this] { CPListAfterSelectionChange(); });
    connect(CPList, &QTreeWidget::itemDoubleClicked, this, [this] { CPListDblClick(); });
    DoCreate();

    // The rows of the stored list.
    SetIconIndex(FormIcon);
    StatusEdit->clear();
    // Each stored entry becomes one row in stored order. Its hot key is normalised by KeyText, so
    // that equal combinations are equal as text when CPListDblClick compares them.
    for (const QString& entry : Account().CustomPresences()) {
        const TCustomPresence p = ParseCustomPresence(entry);
        AddRow(p.Id, p.Show, p.Status, KeyText(p.HotKey));
    }
    // Called by hand because no signal need have come: clearing an empty edit emits nothing, and
    // adding rows selects none. This sets the first state of Add, Replace and Delete.
    CPListAfterSelectionChange();
    StatusEditChange();
    CenterOnScreen(this);
}

void TCPForm::AddRow(const QString& id, int show, const QString& status, const QString& hotKey)
{
    auto* row = new QTreeWidgetItem(CPList);
    row->setText(0, id);
    row->setData(0, ShowRole, show);
    row->setText(1, ShowName(show));
    row->setText(2, status);
    row->setText(3, hotKey);
}

// isHidden() looks at the panel's own flag, whereas isVisible() would also be false while the
// dialog itself is not yet shown.
bool TCPForm::ListShown() const { return !ListPanel->isHidden(); }

void TCPForm::FormShow()
{
    ShowBox->setFocus();
}

void TCPForm::ListButtonClick()
{
    const bool show = !ListShown();
    ListPanel->setVisible(show);
    ListButton->SetImageIndex(show ? ListOpenImage : ListClosedImage);
}

void TCPForm::StatusEditChange()
{
    // Any text can be stored: ":" and ";" are escaped in the list.
    AddButton->setEnabled(true);
    // Replace needs a selected row as its target, whatever the text is.
    ReplaceButton->setEnabled(!CPList->selectedItems().isEmpty());
}

void TCPForm::CPListAfterSelectionChange()
{
    // value(0) gives null for an empty selection, where direct indexing would be invalid.
    QTreeWidgetItem* row = CPList->selectedItems().value(0);
    if (!row) {
        ReplaceButton->setEnabled(false);
        DeleteButton->setEnabled(false);
        return;
    }
    ShowBox->setCurrentIndex(row->data(0, ShowRole).toInt());
    // Setting the text emits textChanged and so runs StatusEditChange, which agrees with the
    // button states set below because a row is selected.
    StatusEdit->setText(row->text(2));
    ReplaceButton->setEnabled(true);
    DeleteButton->setEnabled(true);
}

void TCPForm::AddButtonClick()
{
    QString id;
    if (!QueryText(QStringLiteral("New presence"), QStringLiteral("ID"), id, false, false))
        return;
    // Unlike the status text, an ID may not contain ":" or ";". The loop then stops at the first
    // equal ID; letter case counts, so "Work" and "work" can both exist.
    bool refused = id.contains(u':') || id.contains(u';');
    for (int i = 0; i < CPList->topLevelItemCount() && !refused; ++i)
        refused = CPList->topLevelItem(i)->text(0) == id;
    if (refused) {
        ThemedMessageBox(QStringLiteral("Invalid/duplicate ID"), TMsgDlgType::mtError, mbOK);
        return;
    }
    // A new row starts without a hot key; a double-click on it assigns one. With nothing chosen in
    // ShowBox the index is -1, which qMax turns into 0.
    AddRow(id, qMax(0, ShowBox->currentIndex()), StatusEdit->text(), QString());
}

// Overwrites the show value and status of the selected row with the fields; its ID and hot key
// stay. The number and its name in column 1 have to change together.
void TCPForm::ReplaceButtonClick()
{
    QTreeWidgetItem* row = CPList->selectedItems().value(0);
    if (!row)
        return;
    const int show = qMax(0, ShowBox->currentIndex());
    row->setData(0, ShowRole, show);
    row->setText(1, ShowName(show));
    row->setText(2, StatusEdit->text());
}

void TCPForm::DeleteButtonClick()
{
    // Deleting an item takes it out of its tree, and deleting null does nothing. The call after it
    // then matches the fields and buttons to whatever is selected now.
    delete CPList->selectedItems().value(0);
    CPListAfterSelectionChange();
}

void TCPForm::CPListDblClick()
{
    QTreeWidgetItem* row = CPList->selectedItems().value(0);
    if (!row)
        return;
    THotKeyEditForm editor;
    editor.HotKey->SetHotKey(QKeySequence::fromString(row->text(3), QKeySequence::PortableText));
    if (editor.exec() != QDialog::Accepted)
        return;
    const QString text = editor.HotKey->HotKeyText();
    // A combination belongs to one row at most. If row A has Ctrl+1 and row B is given it, A's is
    // cleared before B's is set. The edited row may be cleared too, which does no harm as it gets
    // its text afterwards.
    for (int i = 0; i < CPList->topLevelItemCount(); ++i) {
        if (CPList->topLevelItem(i)->text(3) == text)
            CPList->topLevelItem(i)->setText(3, QString());
    }
    row->setText(3, text);
}

void TCPForm::OkButtonClick()
{
    // Kept by the account: nothing to keep without one.
    if (TAccount& account = Account(); account.Session()) {
        // 1.
        QStringList& list = account.CustomPresences();
        // list refers to the account's own list, so it is emptied and refilled in place, in row
        // order. The hot keys are registered last, once the list holds the new combinations.
        list.clear();
        for (int i = 0; i < CPList->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = CPList->topLevelItem(i);
            TCustomPresence p;
            p.Id = row->text(0);
            p.Show = row->data(0, ShowRole).toInt();
            p.Status = row->text(2);
            p.HotKey = row->text(3);
            list << FormatCustomPresence(p);
        }
        // 2.
        ZIRKOptions->Options->WriteStrings("CP", list);
        // 3.
        account.RegisterHotKeys();
    }
    // The dialog ends with mrOk even without a session, when nothing was stored.
    SetModalResult(mrOk);
}
