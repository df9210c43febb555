/*
 * Edits the mailboxes of one own account on a working copy, FAccounts, which the constructor loads
 * together with the checking interval. Row i of the list shows FAccounts[i], so adding, editing
 * and removing change both in step, and the rows must stay unsorted. Selection changes drive
 * UpdateButtons, which enables the buttons that need a row. The stored settings stay untouched
 * until Ok writes the whole list and the interval; Cancel drops the copy.
 */
#include "plugins/larkbell/mailserversform.h"

#include "plugins/larkbell/mailserverform.h"
#include "plugins/zirki/frameplacement.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace larkbell {

// The dialog keeps a reference to secrets and uses it again on Ok, so the caller's object must
// outlive the dialog. The jid is copied.
TMailServersForm::TMailServersForm(const QString& jid, TMailSecrets& secrets, QWidget* parent)
    : QDialog(parent), FJid(jid), FSecrets(secrets)
{
    setObjectName(QStringLiteral("MailServersForm"));
    setWindowTitle(QStringLiteral("EMail notifier"));
    auto* layout = new QVBoxLayout(this);
    auto* accountsLabel = new QLabel(QStringLiteral("Accounts"), this);
    accountsLabel->setObjectName(QStringLiteral("AccountsLabel"));
    layout->addWidget(accountsLabel);
    auto* middle = new QHBoxLayout();
    MailBoxesList = new QTreeWidget(this);
    MailBoxesList->setObjectName(QStringLiteral("MailBoxesList"));
    MailBoxesList->setRootIsDecorated(false);
    MailBoxesList->setHeaderLabels({QStringLiteral("Server"), QStringLiteral("Type"), QStringLiteral("Port"),
                                    QStringLiteral("Username")});
    // Type and Port as wide as their headings and their widest values, so
    // that neither is cut and the four columns fit the list without a
    // scroll bar hiding the last one.
    QHeaderView* header = MailBoxesList->header();
    // The space a cell leaves on both sides of its text: with a focus margin of 2 this is 2 * (2 +
    // 1) = 6 pixels.
    const int margin = 2 * (MailBoxesList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, MailBoxesList) + 1);
    // At fractional screen scales text widths round up by a pixel.
    auto fit = [&](const QStringList& values) {
        int width = 0;
        for (const QString& value : values)
            width = qMax(width, MailBoxesList->fontMetrics().horizontalAdvance(value) + margin + 2);
        return width;
    };
    // The outer columns start from a fixed 100 pixels, the inner ones from measured text. The loop
    // below indexes this array by column, so a new heading needs a fifth entry here.
    const int widths[4] = {100, fit({QStringLiteral("POP3"), QStringLiteral("APOP")}), fit({QStringLiteral("65535")}), 100};
    for (int i = 0; i < MailBoxesList->columnCount(); ++i)
        MailBoxesList->setColumnWidth(i, qMax(widths[i], header->sectionSizeHint(i)));
    middle->addWidget(MailBoxesList);
    auto* side = new QVBoxLayout();
    // Each call adds its button below the one before, so the order of the calls is the order on
    // screen.
    auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QLatin1String(name));
        side->addWidget(b);
        return b;
    };
    AddServerButton = button("AddServerButton", "Add\naccount");
    EditAccountButton = button("EditAccountButton", "Edit\naccount");
    RemoveAccountButton = button("RemoveAccountButton", "Remove\naccount");
    side->addStretch();
    middle->addLayout(side);
    layout->addLayout(middle);
    auto* bottom = new QHBoxLayout();
    auto* periodLabel = new QLabel(QStringLiteral("Checking interval ( in minutes )"), this);
    periodLabel->setObjectName(QStringLiteral("PeriodLabel"));
    // Its size hint rounds down at fractional screen scales.
    periodLabel->setMinimumWidth(periodLabel->fontMetrics().horizontalAdvance(periodLabel->text()) + 1);
    PeriodBox = new QComboBox(this);
    PeriodBox->setObjectName(QStringLiteral("PeriodBox"));
    for (const char* p : {"1", "2", "3", "5", "10", "15", "20", "30", "45", "60"})
        PeriodBox->addItem(QLatin1String(p));
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    QFont bold = OkButton->font();
    bold.setBold(true);
    OkButton->setFont(bold);
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    bottom->addWidget(periodLabel);
    bottom->addWidget(PeriodBox);
    bottom->addStretch();
    bottom->addWidget(OkButton);
    bottom->addWidget(CancelButton);
    layout->addLayout(bottom);

    // A stored interval that is not in the box, say 7, gives index -1 and falls back to 5; Ok then
    // writes 5 in its place.
    const int index = PeriodBox->findText(QString::number(ReadPeriod(jid)));
    PeriodBox->setCurrentIndex(index >= 0 ? index : PeriodBox->findText(QStringLiteral("5")));
    FAccounts = ReadAccounts(jid, secrets);
    for (int row = 0; row < FAccounts.size(); ++row) {
        // The new item appends itself to the list. It must exist before FillRow, which looks it up
        // by its row.
        new QTreeWidgetItem(MailBoxesList);
        FillRow(row);
    }

    connect(MailBoxesList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(MailBoxesList, &QTreeWidget::itemDoubleClicked, this, [this] { EditAccountButtonClick(); });
    connect(AddServerButton, &QPushButton::clicked, this, [this] { AddServerButtonClick(); });
    connect(EditAccountButton, &QPushButton::clicked, this, [this] { EditAccountButtonClick(); });
    connect(RemoveAccountButton, &QPushButton::clicked, this, [this] { RemoveAccountButtonClick(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The connections were made after the rows, and no selection signal has come yet, so the first
    // state of the buttons is set by hand.
    UpdateButtons();
}

// Needs both FAccounts[row] and the list item at that row to exist; neither is checked. The
// password is left out of the display.
void TMailServersForm::FillRow(int row)
{
    QTreeWidgetItem* item = MailBoxesList->topLevelItem(row);
    const TMailAccount& a = FAccounts[row];
    item->setText(0, a.Server);
    item->setText(1, a.Type);
    item->setText(2, QString::number(a.Port));
    item->setText(3, a.UserName);
}

void TMailServersForm::UpdateButtons()
{
    // An item can be current without being selected, for instance after a Ctrl-click that
    // deselects it, so both are asked.
    const bool selected = MailBoxesList->currentItem() && MailBoxesList->currentItem()->isSelected();
    EditAccountButton->setEnabled(selected);
    RemoveAccountButton->setEnabled(selected);
}

void TMailServersForm::AddServerButtonClick()
{
    TMailServerForm form(this);
    if (form.exec() != QDialog::Accepted)
        return;
    // The account goes in at the end of FAccounts and the item at the end of the list, which keeps
    // their indexes equal.
    FAccounts << form.Account();
    new QTreeWidgetItem(MailBoxesList);
    FillRow(int(FAccounts.size() - 1));
}

void TMailServersForm::EditAccountButtonClick()
{
    const int row = MailBoxesList->indexOfTopLevelItem(MailBoxesList->currentItem());
    // A double click comes here without passing through the button, so the button's state is
    // checked again. Without a current item the row is -1.
    if (!EditAccountButton->isEnabled() || row < 0)
        return;
    TMailServerForm form(this);
    form.SetAccount(FAccounts[row]);
    if (form.exec() != QDialog::Accepted)
        return;
    // Replaced only after the form was accepted; a cancelled edit leaves the old entry as it was.
    FAccounts[row] = form.Account();
    FillRow(row);
}

void TMailServersForm::RemoveAccountButtonClick()
{
    const int row = MailBoxesList->indexOfTopLevelItem(MailBoxesList->currentItem());
    if (!RemoveAccountButton->isEnabled() || row < 0)
        return;
    FAccounts.removeAt(row);
    // takeTopLevelItem hands the item over to the caller, who has to delete it. The same row has
    // just left FAccounts, so later rows move up by one in both.
    delete MailBoxesList->takeTopLevelItem(row);
    UpdateButtons();
}

void TMailServersForm::OkButtonClick()
{
    // The text converts directly because the box holds plain numbers, "1" to "60". The whole list
    // is passed on, so removed accounts are simply absent from it.
    WriteAccounts(FJid, FAccounts, PeriodBox->currentText().toInt(), FSecrets);
    accept();
}

void TMailServersForm::setVisible(bool visible)
{
    // Made at the size it opens with.
    if (visible)
        zirki::SizeBeforeShowing(this);
    // The sizing has to come before this call: it does nothing once the window is visible or its
    // native window exists, so it matters for the first showing.
    QDialog::setVisible(visible);
}

}  // namespace larkbell
