/*
 * Picks number and nick pairs out of a .dat file and hands the checked ones to a contact importer
 * as number@gateway. The first show queues the file dialog, and the chosen file goes to
 * ScanDataFile, which reads it on a worker thread and fills the list. Changes to the checks, the
 * group or the gateway lead to ContactsListClick, which decides whether contacts can be added.
 * Worker and window share one TIcqScan: the worker writes progress and results, the window polls
 * the progress and raises the stop flag.
 */
#include "services/icqimport.h"

#include "core/contactimport.h"
#include "core/language.h"
#include "gui/guiutils.h"
#include "gui/radlg.h"
#include "gui/te_controlsx.h"
#include "services/importlist.h"
#include "services/vcardform.h"
#include "plugins/zirki/frameplacement.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

namespace {

constexpr int ImportIcon = 6;
// The job window's bar counts blocks of this size.
constexpr qint64 ProgressBlock = 4096;

// One scan of a data file, shared by the window and its worker thread.
struct TIcqScan
{
    // Result and Found are plain fields written by the worker, so they may be read only after it
    // has been joined; Read and Stop are atomic because both threads use them during the scan.
    // Starting at CantRead makes a scan that never ran count as failed.
    TImportFileResult Result = TImportFileResult::CantRead;
    QList<TIcqContact> Found;
    std::atomic<qint64> Read{0};
    std::atomic<bool> Stop{false};
};

// Sorts the number column as numbers.
class TNumberRow : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // As text 1000 would sort before 99; as numbers 99 comes first. Column 0 is compared whatever
    // column the sort names, and text that is not a number counts as 0.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        return text(0).toLongLong() < other.text(0).toLongLong();
    }
};

}  // namespace

// A null session falls back to the main window's, which may be null too; RosterButtonClick tests
// for that.
TIcqImportForm::TIcqImportForm(IZISession* session, QWidget* parent)
    : TXForm(parent), m_session(session ? session : ImportSession())
{
    setObjectName(QStringLiteral("IcqImportForm"));
    // The window frees itself once closed, so code that runs events while using it has to check
    // that it still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Tool);
    SetCaption(QStringLiteral("Import..."));
    resize(400, 360);
    // It opens in the middle of the screen.
    zirki::OpenCentred(this);
    auto* layout = new QVBoxLayout(this);
    ContactsList = MakeImportList(this, {QStringLiteral("UIN"), QStringLiteral("Nick")});
    layout->addWidget(ContactsList, 1);
    // Ticking a check box arrives here as itemChanged, which keeps the add button in step with the
    // list.
    connect(ContactsList, &QTreeWidget::itemChanged, this, [this] { ContactsListClick(); });
    connect(ContactsList, &QTreeWidget::itemDoubleClicked, this, [this] { ContactsListDblClick(); });
    auto* fields = new QHBoxLayout;
    GroupLabel = new QLabel(QStringLiteral("Group"), this);
    GroupLabel->setObjectName(QStringLiteral("GroupLabel"));
    GroupEdit = new QLineEdit(this);
    GroupEdit->setObjectName(QStringLiteral("GroupEdit"));
    TransportLabel = new QLabel(QStringLiteral("Transport"), this);
    TransportLabel->setObjectName(QStringLiteral("TransportLabel"));
    TransportBox = new QComboBox(this);
    TransportBox->setObjectName(QStringLiteral("TransportBox"));
    TransportBox->setEditable(true);
    // A gateway's whole name shows in the transport box: it takes the room
    // the short group name does not need.
    TransportBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    TransportBox->setMinimumContentsLength(22);
    fields->addWidget(GroupLabel);
    fields->addWidget(GroupEdit, 1);
    fields->addWidget(TransportLabel);
    fields->addWidget(TransportBox, 3);
    layout->addLayout(fields);
    connect(GroupEdit, &QLineEdit::textChanged, this, [this] { ContactsListClick(); });
    connect(TransportBox, &QComboBox::currentTextChanged, this, [this] { ContactsListClick(); });
    auto* buttons = new QHBoxLayout;
    OpenButton = MakeButton(this, "OpenButton", QStringLiteral("Open .dat file"), ImportIcon);
    RosterButton = MakeButton(this, "RosterButton", QStringLiteral("Add selected users"), 0);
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
    AllButton->OnClick = [this] {
        CheckAllRows(ContactsList, true);
        ContactsListClick();
    };
    NoneButton->OnClick = [this] {
        CheckAllRows(ContactsList, false);
        ContactsListClick();
    };
    CloseButton->OnClick = [this] { close(); };
    // FormCreate works on the list, the fields and the buttons, so they must all exist by now.
    DoCreate();
}

void TIcqImportForm::FormCreate()
{
    // One job window, owned by this form, serves each scan in turn; that is why ScanDataFile sets
    // its range and position afresh.
    if (!Progress) {
        Progress = new TRAProgressForm(this);
        Progress->SetCaption(QStringLiteral("Importing from ICQ....."));
    }
    TransportBox->clear();
    TransportBox->addItems(KnownGateways());
    // Filling an empty combo box selects its first entry. This undoes it, so the user has to
    // choose or type a gateway before anything can be added.
    TransportBox->setCurrentIndex(-1);
    TransportBox->setEditText(QString());
    ContactsList->clear();
    RosterButton->setEnabled(false);
    GroupEdit->setText(QStringLiteral("icq"));
    SetIconIndex(ImportIcon);
    m_firstShow = true;
}

void TIcqImportForm::FormShow()
{
    if (!m_firstShow)
        return;
    m_firstShow = false;
    // Queued, so the file dialog opens from the event loop after the show has finished and not in
    // the middle of it. With this form as the context, the call is dropped if the form is gone by
    // then.
    QMetaObject::invokeMethod(this, [this] { OpenButtonClick(); }, Qt::QueuedConnection);
}

void TIcqImportForm::OpenButtonClick()
{
    QString start = m_folder;
    // Proposes the file named after the number in the folder used last: number 12345 and folder
    // D:/icq give D:/icq/12345.dat, and without a folder just 12345.dat.
    if (!IcqNumber.isEmpty())
        start = (m_folder.isEmpty() ? QString() : m_folder + u'/') + IcqNumber + QStringLiteral(".dat");
    const QString fileName =
        ImportOpenFileName ? ImportOpenFileName(windowTitle(), start, QStringLiteral("ICQ Data Index File (*.dat)"))
                           : QString();
    if (!fileName.isEmpty())
        ScanDataFile(fileName);
}

bool TIcqImportForm::ScanDataFile(const QString& fileName)
{
    ContactsList->clear();
    // Kept even if the reading fails, so the next file dialog starts in the same folder.
    m_folder = QFileInfo(fileName).absolutePath();
    const auto scan = std::make_shared<TIcqScan>();
    Progress->SetProgressMin(0);
    // The range counts blocks, limited to what will be read at most. A file of 10000 bytes gives
    // 10000 / 4096 + 1 = 3, and the extra one keeps the range from being empty for a file under
    // 4096 bytes.
    Progress->SetProgressMax(int(qMin<qint64>(QFileInfo(fileName).size(), MaxIcqDataSize) / ProgressBlock) + 1);
    Progress->SetProgressPosition(0);
    // The work starts once the job window shows, and a nested event loop keeps that window alive
    // meanwhile. The scan is captured as a shared pointer, so it stays valid even if the form is
    // deleted during the run.
    Progress->OnShow = [progress = Progress, scan, fileName](QObject*) {
        QThread* worker = QThread::create([scan, fileName] {
            QByteArray data;
            // The callback does two jobs for each report: it publishes the bytes read for the
            // progress bar and returns false once a stop is wanted.
            scan->Result = ReadImportFile(fileName, MaxIcqDataSize, data, [&scan](qint64 read) {
                scan->Read = read;
                return !scan->Stop;
            });
            // ScanIcqData gets only the data and not the stop flag, so once begun it runs to its
            // end.
            if (scan->Result == TImportFileResult::Ok)
                scan->Found = ScanIcqData(data);
        });
        // Cancel stops the reading at once; closing the job window does at
        // the next tick.
        if (TTeSpeedButtonX* cancel = progress->CancelButton()) {
            // Sets the stop flag directly, without waiting up to 50 ms for the next tick to pass
            // Cancelled on.
            cancel->OnClick = [progress, scan] {
                progress->Cancelled = true;
                scan->Stop = true;
            };
        }
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, &loop, [progress, &scan] {
            progress->SetProgressPosition(int(scan->Read / ProgressBlock));
            if (progress->Cancelled)
                scan->Stop = true;
        });
        // Connected before start(), so a worker that ends at once is noticed too: its signal
        // crosses threads as a queued call and ends the loop when exec() handles it.
        QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
        worker->start();
        tick.start();
        loop.exec();
        // Also when the program is leaving: the worker is joined, never left.
        scan->Stop = true;
        // Destroying a QThread that is still running aborts the program, so the join comes before
        // the delete. It also makes the worker's writes to Result and Found visible to this
        // thread.
        worker->wait();
        delete worker;
    };
    // Events run inside Execute(), so the form can be closed and deleted before it returns. After
    // that no member may be touched.
    const QPointer<TIcqImportForm> self(this);
    Progress->Execute();
    if (!self)
        return false;
    if (scan->Result != TImportFileResult::Ok) {
        ThemedMessageBox(Msg("icqimport_Failed_"), TMsgDlgType::mtError, mbOK);
        // Clearing the list sent no itemChanged, so the add button is brought up to date by hand.
        ContactsListClick();
        return false;
    }
    // Setting flags and check state would emit itemChanged for each new row, and each of those
    // would walk the whole list. Signals stay off while it fills, and one ContactsListClick at the
    // end replaces them.
    const QSignalBlocker quiet(ContactsList);
    for (const TIcqContact& contact : scan->Found) {
        auto* row = new TNumberRow(ContactsList, {QString::number(contact.Number), contact.Nick});
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
    }
    ContactsList->sortItems(0, Qt::AscendingOrder);
    ContactsListClick();
    return true;
}

void TIcqImportForm::ContactsListClick()
{
    // Adding needs a checked row, a group and a gateway together; spaces alone count as empty.
    RosterButton->setEnabled(!CheckedRows(ContactsList).isEmpty() && !GroupEdit->text().trimmed().isEmpty()
                             && !TransportBox->currentText().trimmed().isEmpty());
}

void TIcqImportForm::ContactsListDblClick()
{
    // Uses the current row, checked or not, and needs a gateway but no group.
    const QTreeWidgetItem* row = ContactsList->currentItem();
    const QString transport = TransportBox->currentText().trimmed();
    if (!row || transport.isEmpty())
        return;
    ShowVCard(row->text(0) + u'@' + transport, m_session);
}

void TIcqImportForm::RosterButtonClick()
{
    // Only the session is tested here. That rows, group and gateway are present rests on the
    // button being enabled by ContactsListClick, so a direct call has to see to it itself.
    if (!m_session)
        return;
    const std::unique_ptr<TContactImporter> importer = MakeImporter(*m_session);
    const QString request = Msg("addcontact_Standard_subscription_request");
    const QString transport = TransportBox->currentText().trimmed();
    for (QTreeWidgetItem* row : CheckedRows(ContactsList))
        importer->Add({row->text(0) + u'@' + transport, row->text(1), {GroupEdit->text()}, {}}, request);
}

TIcqImportForm* ShowIcqImport()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TIcqImportForm*>(w)) {
            form->show();
            form->raise();
            form->activateWindow();
            return form;
        }
    }
    // Without a parent, the window is freed by its delete-on-close attribute; callers must not
    // keep the pointer past the closing.
    auto* form = new TIcqImportForm();
    form->show();
    return form;
}
