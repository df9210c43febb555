/*
 * Reads contacts from a file into a checkable list and adds the checked ones to the session
 * through an importer. OpenButtonClick picks the file, ImportFile turns its rows into list rows,
 * and RosterButtonClick later reads the ID, nick and group back from the columns, so both must
 * agree on the column order. ContactsListClick recomputes whether adding is possible after the
 * list or its checks change.
 */
#include "services/clbimport.h"

#include "core/contactimport.h"
#include "core/language.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"
#include "services/importlist.h"
#include "plugins/zirki/frameplacement.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int ImportIcon = 47;

}  // namespace

// Without a session the form falls back to ImportSession(), which may also give null;
// RosterButtonClick tests for that. DoCreate stands last because FormCreate uses the list, the box
// and the buttons made here.
TCLBImportForm::TCLBImportForm(IZISession* session, QWidget* parent)
    : TXForm(parent), m_session(session ? session : ImportSession())
{
    setObjectName(QStringLiteral("CLBImportForm"));
    // Closing destroys the form, so a pointer from ShowCLBImport must not be kept past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Tool);
    SetCaption(QStringLiteral("Import..."));
    resize(420, 340);
    // It opens in the middle of the screen.
    zirki::OpenCentred(this);
    auto* layout = new QVBoxLayout(this);
    ContactsList = MakeImportList(this, {QStringLiteral("ID"), QStringLiteral("Nick"), QStringLiteral("Group")});
    layout->addWidget(ContactsList, 1);
    connect(ContactsList, &QTreeWidget::itemChanged, this, [this] { ContactsListClick(); });
    auto* transport = new QHBoxLayout;
    TransportLabel = new QLabel(QStringLiteral("Transport"), this);
    TransportLabel->setObjectName(QStringLiteral("TransportLabel"));
    TransportBox = new QComboBox(this);
    TransportBox->setObjectName(QStringLiteral("TransportBox"));
    transport->addWidget(TransportLabel);
    transport->addWidget(TransportBox, 1);
    layout->addLayout(transport);
    auto* buttons = new QHBoxLayout;
    OpenButton = MakeButton(this, "OpenButton", QStringLiteral("Import"), ImportIcon);
    RosterButton = MakeButton(this, "RosterButton", QStringLiteral("Add"), 0);
    AllButton = MakeButton(this, "AllButton", QStringLiteral("All"));
    NoneButton = MakeButton(this, "NoneButton", QStringLiteral("None"));
    CloseButton = MakeButton(this, "CloseButton", QStringLiteral("Close"));
    CloseButton->SetCancel(true);
    for (TTeSpeedButtonX* b : {OpenButton, RosterButton, AllButton, NoneButton, CloseButton}) {
        b->SetFlat(false);
        b->setMinimumHeight(26);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    OpenButton->OnClick = [this] { OpenButtonClick(); };
    RosterButton->OnClick = [this] { RosterButtonClick(); };
    // The refresh is called directly, so RosterButton is right whether or not CheckAllRows lets
    // itemChanged through.
    AllButton->OnClick = [this] {
        CheckAllRows(ContactsList, true);
        ContactsListClick();
    };
    NoneButton->OnClick = [this] {
        CheckAllRows(ContactsList, false);
        ContactsListClick();
    };
    CloseButton->OnClick = [this] { close(); };
    DoCreate();
}

void TCLBImportForm::FormCreate()
{
    TransportBox->clear();
    TransportBox->addItems(KnownGateways());
    // Filling an empty combo box selects its first entry; -1 undoes this, so no gateway counts as
    // chosen until the user picks one.
    TransportBox->setCurrentIndex(-1);
    ContactsList->clear();
    RosterButton->setEnabled(false);
    SetIconIndex(ImportIcon);
}

bool TCLBImportForm::ImportFile(const QString& fileName)
{
    QList<TClbRow> rows;
    const char* error = nullptr;
    // error stays null only for Ok. On a failure the function returns before touching the list, so
    // rows from an earlier file stay.
    switch (ReadClbFile(fileName, rows)) {
    case TImportFileResult::Ok: break;
    case TImportFileResult::CantRead: error = "clbimport_Can_t_read_file__"; break;
    case TImportFileResult::TooLarge: error = "clbimport_File_too_large__"; break;
    case TImportFileResult::Damaged: error = "clbimport_Damaged_file__"; break;
    }
    if (error) {
        QString text = Msg(error);
        if (!text.endsWith(u' '))
            text += u' ';
        ThemedMessageBox(text + fileName, TMsgDlgType::mtError, mbOK);
        return false;
    }
    // The list is not cleared first: a second file adds its rows below those of the first,
    // duplicates included.
    for (const TClbRow& row : rows)
        AddImportRow(ContactsList, {row.Id, row.Nick, row.Group});
    ContactsListClick();
    return true;
}

void TCLBImportForm::OpenButtonClick()
{
    // ImportOpenFileName is a replaceable function that may be unset; that case and an empty file
    // name both end without an import.
    const QString fileName =
        ImportOpenFileName ? ImportOpenFileName(windowTitle(), QString(), QStringLiteral("CLB Data File (*.clb)"))
                           : QString();
    if (!fileName.isEmpty())
        ImportFile(fileName);
}

void TCLBImportForm::ContactsListClick()
{
    RosterButton->setEnabled(!CheckedRows(ContactsList).isEmpty());
}

void TCLBImportForm::RosterButtonClick()
{
    if (!m_session)
        return;
    // The importer lives for this one pass and is destroyed when the method returns.
    const std::unique_ptr<TContactImporter> importer = MakeImporter(*m_session);
    const QString request = Msg("addcontact_Standard_subscription_request");
    for (QTreeWidgetItem* row : CheckedRows(ContactsList)) {
        // ID 123 with the box at gw becomes 123@gw; an ID that already has "@" is only trimmed.
        QString jid = row->text(0).trimmed();
        if (!jid.contains(u'@'))
            jid += u'@' + TransportBox->currentText().trimmed();
        // A row without a group goes to the default group, under the name SpecialGroupName gives.
        const QString group = row->text(2).isEmpty() ? SpecialGroupName(SpecialGroupDefault, true) : row->text(2);
        importer->Add({jid, row->text(1), {group}, {}}, request);
    }
}

TCLBImportForm* ShowCLBImport()
{
    // The open form is found by its class among the top-level windows, so no global pointer has to
    // be reset when it closes.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TCLBImportForm*>(w)) {
            form->show();
            form->raise();
            form->activateWindow();
            return form;
        }
    }
    auto* form = new TCLBImportForm();
    form->show();
    return form;
}
