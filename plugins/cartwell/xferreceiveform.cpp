/*
 * Runs the window that receives one offered file, over HTTP in a thread or from in-band blocks.
 * ReceiveFile settles the method and the overwrite question, StartReceive opens a part file and
 * starts the transfer, and Complete renames the part to the target. The thread writes HTTP data
 * and reports through queued calls; in-band data comes through ReceiveBlock. FReleased marks a
 * window whose offer is settled, FEnded one that stays to show why it stopped; with either set,
 * closing sends the peer nothing. The thread must be joined before the part file is closed.
 */
#include "plugins/cartwell/xferreceiveform.h"

#include "platform/filenames.h"
#include "platform/http.h"
#include "plugins/cartwell/cartwellplugin.h"
#include "plugins/cartwell/xferprotocol.h"
#include "plugins/cartwell/xferservform.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <climits>

#include <unistd.h>

namespace {

// The name a file has while it arrives: "<target>.part", or with a number
// before ".part" when that name is taken.
constexpr int MaxPartNumber = 99;

// For a.txt the names are a.txt.part, a.txt.1.part and so on up to a.txt.99.part. Only the suffix
// goes through arg, so a percent sign in the target stays as it is.
QString PartName(const QString& target, int number = 0)
{
    return number == 0 ? target + QStringLiteral(".part") : target + QStringLiteral(".%1.part").arg(number);
}

// A name that is taken, also by a link that leads nowhere.
bool NameTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Writing more bytes still leaves the reserve free (or nothing is known).
bool LeavesReserve(const TCartwellPlugin::TDiskSpace& space, qint64 more)
{
    // A negative reading means unknown and lets the write through. Landing exactly on the reserve
    // is allowed: with 10 GiB free and a reserve of 4, 6 more GiB fit.
    return space.Free < 0 || space.Free - more >= TCartwellPlugin::DiskReserve(space.Total);
}

QString NoRoomText(const TCartwellPlugin::TDiskSpace& space)
{
    return QStringLiteral("Not enough free space: the download was stopped so that %1 stay free on the disk, and "
                          "the part received was removed.")
        .arg(FormatSize(TCartwellPlugin::DiskReserve(space.Total)));
}

} // namespace

TDiskRoom::TDiskRoom(std::function<TCartwellPlugin::TDiskSpace(const QString&)> reading, QString folder)
    : FReading(std::move(reading)), FFolder(std::move(folder))
{
}

bool TDiskRoom::Fits(qint64 more) const
{
    return LeavesReserve(FSpace, FWritten + more);
}

// coming is the rest of the file including this chunk, or -1 when unknown, and then the chunk
// alone counts. An old reading, less what was written since, is enough for a yes until ReadEvery
// bytes have gone by; a no needs a fresh one, as space may have been freed. A yes counts size as
// written, so the caller has to write it.
bool TDiskRoom::MayWrite(qint64 size, qint64 coming)
{
    const qint64 need = qMax(size, coming) + Slack;
    if (!FRead || FWritten >= ReadEvery || !Fits(need)) {
        FSpace = FReading(FFolder);
        FRead = true;
        FWritten = 0;
        if (!Fits(need))
            return false;
    }
    FWritten += size;
    return true;
}

TXFerCliForm::TXFerCliForm(TCartwellPlugin* plugin) : FPlugin(plugin)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Receive file"));
    auto* grid = new QGridLayout(this);
    auto field = [&](int row, const char* label, QLineEdit*& edit, const char* name) {
        auto* caption = new QLabel(QLatin1String(label));
        grid->addWidget(caption, row, 0);
        edit = new QLineEdit;
        edit->setObjectName(QLatin1String(name));
        // Long URLs and file names show whole.
        edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 48);
        grid->addWidget(edit, row, 1);
        return caption;
    };
    UrlLabel = field(0, "URL", URLEdit, "URLEdit");
    UrlLabel->setObjectName(QStringLiteral("UrlLabel"));
    URLEdit->setReadOnly(true);
    field(1, "Description", DescEdit, "DescEdit");
    DescEdit->setReadOnly(true);
    field(2, "File name", FilenameEdit, "FilenameEdit");
    auto* saveButton = new QPushButton(QStringLiteral("..."));
    saveButton->setObjectName(QStringLiteral("SaveButton"));
    grid->addWidget(saveButton, 2, 2);
    InternalButton = new QRadioButton(QStringLiteral("Internal handler"));
    ExternalButton = new QRadioButton(QStringLiteral("External program"));
    InternalButton->setChecked(true);
    auto* methods = new QHBoxLayout;
    methods->addWidget(InternalButton);
    methods->addWidget(ExternalButton);
    grid->addLayout(methods, 3, 0, 1, 3);
    ProgressBar = new QProgressBar;
    ProgressBar->setTextVisible(false);
    grid->addWidget(ProgressBar, 4, 0, 1, 3);
    SizeLabel = new QLabel;
    SizeLabel->setAlignment(Qt::AlignRight);
    grid->addWidget(SizeLabel, 5, 0, 1, 3);
    StatusLabel = new QLabel;
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    StatusLabel->hide();
    grid->addWidget(StatusLabel, 6, 0, 1, 3);
    StallTimer = new QTimer(this);
    StallTimer->setObjectName(QStringLiteral("StallTimer"));
    StallTimer->setSingleShot(true);
    connect(StallTimer, &QTimer::timeout, this, [this] { Stalled(); });
    ReceiveButton = new QPushButton(QStringLiteral("Receive"));
    QFont bold = ReceiveButton->font();
    bold.setBold(true);
    ReceiveButton->setFont(bold);
    ReceiveButton->setEnabled(false);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ReceiveButton);
    buttons->addWidget(CancelButton);
    grid->addLayout(buttons, 7, 0, 1, 3);

    // Fires for setText too, so ProposeName turns the Receive button on; Open relies on that for
    // an automatic start.
    connect(FilenameEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { ReceiveButton->setEnabled(!text.isEmpty()); });
    // With the external program the target name isn't used, so its field and button go off. One
    // radio button's signal is enough, as the two share a parent and exclude each other.
    auto methodChange = [this, saveButton] {
        FilenameEdit->setEnabled(!ExternalButton->isChecked());
        saveButton->setEnabled(FilenameEdit->isEnabled());
    };
    connect(InternalButton, &QRadioButton::toggled, this, methodChange);
    connect(saveButton, &QPushButton::clicked, this, [this] {
        // A child of the window: it goes when a stanza closes the window.
        auto* dialog = new QFileDialog(this, QString(), FilenameEdit->text(), QStringLiteral("*"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
            if (!path.isEmpty())
                FilenameEdit->setText(path);
        });
        dialog->open();
    });
    connect(ReceiveButton, &QPushButton::clicked, this, [this] { ReceiveFile(); });
    connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);
    // Escape is the Cancel button.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, CancelButton,
            &QPushButton::click);
}

TXFerCliForm::~TXFerCliForm()
{
    // The thread writes to FFile, so it has to end before the file is closed. A std::thread
    // destroyed while joinable would also terminate the program.
    StopDownload();
    CloseFile();
}

// Sets aside the 8 bytes of the longest suffix, ".99.part": with a limit of 255 the cleaned name
// gets at most 247, counted in UTF-8 bytes and not in characters.
void TXFerCliForm::ProposeName(const QString& folder, const QString& offered)
{
    // The name fits the file system's limit, also with ".part" while it arrives.
    const int room = zirk::platform::FileNameLimit(folder) - int(PartName(QString(), MaxPartNumber).toUtf8().size());
    FilenameEdit->setText(QDir(folder).filePath(SafeFileName(offered, room)));
}

void TXFerCliForm::Open()
{
    if (InBand) {
        InternalButton->setChecked(true);
        InternalButton->setEnabled(false);
        ExternalButton->setEnabled(false);
        ProgressBar->setRange(0, int(qMin<qint64>(ExpectedSize, INT_MAX)));
        SizeLabel->setText(FormatSize(ExpectedSize));
    } else {
        // The internal handler is offered for plain http addresses alone; with another scheme it
        // is switched off and the external program chosen.
        const bool http = URLEdit->text().left(7).toLower() == u"http://";
        InternalButton->setEnabled(http);
        (http ? InternalButton : ExternalButton)->setChecked(true);
    }
    setWindowTitle(QStringLiteral("File from: ") + FPlugin->DisplayName(FromJid));
    // Beside the receive window opened last, when one is on show.
    TXFerCliForm* last = nullptr;
    for (TXFerCliForm* other : FPlugin->ReceiveWindows())
        if (other != this && other->isVisible())
            last = other;
    OpenBeside(this, last);
    show();
    // The target is what the user may change; the rest is read only.
    if (FilenameEdit->isEnabled())
        FilenameEdit->setFocus();
    // An existing file is never replaced without asking. When the start
    // fails the offer is turned down, so that it gets its answer.
    if (AutoStart && ReceiveButton->isEnabled() && !QFileInfo::exists(FilenameEdit->text()) && !ReceiveFile())
        close();
}

QString TXFerCliForm::TargetName() const
{
    return QFileInfo(FTarget.isEmpty() ? FilenameEdit->text() : FTarget).fileName();
}

bool TXFerCliForm::OpenTarget()
{
    const QString target = FilenameEdit->text();
    // In-band the whole size has to fit now, because ReceiveBlock doesn't look at the disk again.
    // For HTTP it is enough that the reserve is free at the start, as the thread checks while it
    // writes.
    if (!LeavesReserve(FPlugin->DiskSpace(QFileInfo(target).absolutePath()), InBand ? ExpectedSize : 0)) {
        FPlugin->ShowError(QStringLiteral("Not enough free space"));
        return false;
    }
    FTarget = target;
    // A fresh file of our own under a free name: one that is there (or a
    // link) is the user's and is neither opened nor removed.
    FPartName.clear();
    // NewOnly checks and creates in one step, so the open fails on an existing name. A taken name
    // leads to the next number; another failure, such as a missing folder, would repeat for the
    // rest, so the search stops.
    for (int number = 0; number <= MaxPartNumber && FPartName.isEmpty(); ++number) {
        FFile.setFileName(PartName(target, number));
        if (FFile.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            FPartName = FFile.fileName();
        else if (!NameTaken(FFile.fileName()))
            break;
    }
    if (FPartName.isEmpty()) {
        FFile.setFileName(QString());
        FPlugin->ShowError(QStringLiteral("Can't create file"));
        return false;
    }
    // Comes after the last failing exit, so a failed start leaves the controls usable. From here
    // on the target can't be edited.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w != CancelButton && w != ProgressBar && w != SizeLabel && !qobject_cast<QLabel*>(w))
            w->setEnabled(false);
    }
    ProgressBar->setValue(0);
    RefreshSize();
    return true;
}

// True means the file is arriving, has arrived or went to the browser; false means nothing started
// or the overwrite question is still open. Open calls this just for a target that doesn't exist,
// so there false is a failure, and the window closes and turns the offer down.
bool TXFerCliForm::ReceiveFile()
{
    if (FAsking || Receiving() || Completed || FEnded)
        return Receiving() || Completed;
    if (!InBand && ExternalButton->isChecked()) {
        // Only web addresses go to the desktop's opener.
        const QUrl parsed(URLEdit->text().trimmed());
        const QString scheme = parsed.scheme().toLower();
        if (!parsed.isValid() || (scheme != u"http" && scheme != u"https")) {
            FPlugin->ShowError(QStringLiteral("Only http and https addresses can be opened"));
            return false;
        }
        if (!QDesktopServices::openUrl(parsed)) {
            FPlugin->ShowError(QStringLiteral("No web browser could be started to open %1. Install one, or make "
                                              "one the desktop's default for web links.")
                                   .arg(parsed.toDisplayString()));
            return false;
        }
        // Marks the offer as settled before closing, so closeEvent sends no refusal for a file the
        // browser has been asked to fetch.
        Release();
        return true;
    }
    if (!QFileInfo::exists(FilenameEdit->text()))
        return StartReceive();
    // Asked without a loop: the answer comes later, maybe to a window that
    // a cancel from the sender has closed meanwhile.
    FAsking = true;
    ReceiveButton->setEnabled(false);
    // The answer may outlive the window; the guarded pointer turns null when it is deleted. A
    // window that was released or ended meanwhile ignores the answer. FReplace is set after a yes,
    // and Complete needs it to remove an existing target.
    QPointer<TXFerCliForm> self(this);
    FPlugin->AskOverwrite(this, FilenameEdit->text(), [self](bool yes) {
        if (!self || self->FReleased || self->FEnded)
            return;
        self->FAsking = false;
        if (yes) {
            self->FReplace = true;
            self->StartReceive();
        }
        else
            self->ReceiveButton->setEnabled(!self->FilenameEdit->text().isEmpty());
    });
    return Receiving() || Completed;
}

bool TXFerCliForm::StartReceive()
{
    // The part file is opened before the offer is accepted, so the sender isn't told to start
    // while there is nowhere to write.
    if (!OpenTarget()) {
        ReceiveButton->setEnabled(!FilenameEdit->text().isEmpty());
        return false;
    }
    if (InBand) {
        FPlugin->Send(AcceptStanza(FromJid, OfferId, Sid));
        if (ExpectedSize == 0) {
            // Nothing to wait for.
            Complete();
            Release();
        } else {
            StallTimer->start(FPlugin->StallTimeoutMs);
        }
        return true;
    }
    // The offer gives the size: the bar shows progress from the start.
    ProgressBar->setRange(0, ExpectedSize > 0 ? int(qMin<qint64>(ExpectedSize, INT_MAX)) : 0);
    ProgressBar->setValue(0);
    FHttp = std::make_unique<zirk::platform::HttpClient>();
    FHttp->SetStallTimeout(FPlugin->StallTimeoutMs);
    // What the thread needs from widgets and plug-in is copied first, since widgets belong to the
    // GUI thread. FHttp and FFile stay members and are in the thread's hands until it is joined.
    const QByteArray encoded = QUrl(URLEdit->text().trimmed()).toEncoded();
    const auto diskSpace = FPlugin->DiskSpace;
    const QString folder = QFileInfo(FTarget).absolutePath();
    FThread = std::thread([this, encoded, diskSpace, folder] {
        TDiskRoom room(diskSpace, folder);
        qint64 received = 0;
        qint64 total = -1;
        QString error;
        QString httpError;
        zirk::platform::HttpResponse response;
        bool ok = FHttp->Get(
            encoded,
            [&](const char* data, qint64 size) {
                // The length may be read only once the headers are in.
                if (total <= 0) {
                    // Zero means the length is not known, and the headers are looked at again with
                    // the next chunk. 15 is the length of "content-length:"; a value that is
                    // negative or no number counts as unknown.
                    total = 0;
                    for (const QByteArray& line : response.HeaderLines) {
                        if (line.toLower().startsWith("content-length:"))
                            total = qMax<qint64>(0, line.mid(15).trimmed().toLongLong());
                    }
                }
                // Never more than the server announced.
                if (received + size > MaxDownloadSize || (total > 0 && received + size > total)) {
                    // With a length of 1000 and 900 received, a chunk of 200 ends up here. When
                    // the length is unknown, MaxDownloadSize is the limit.
                    error = QStringLiteral("The file is too large");
                    return false;
                }
                // The disk keeps its reserve, also for what is still to come
                // when the length is known.
                if (!room.MayWrite(size, total > 0 ? total - received : -1)) {
                    error = NoRoomText(room.Space());
                    return false;
                }
                received += size;
                if (FFile.write(data, size) != size) {
                    error = QStringLiteral("Can't write file");
                    return false;
                }
                // Runs later in the GUI thread with copies of the numbers, and is dropped if the
                // window is deleted first. A blocking call would deadlock with StopDownload, where
                // the GUI thread waits for this one.
                QMetaObject::invokeMethod(this, [this, received, total] { DownloadProgress(received, total); },
                                          Qt::QueuedConnection);
                return true;
            },
            response, &httpError);
        if (!ok && error.isEmpty())
            error = response.CutShort ? QStringLiteral("The sender stopped sending before the whole file arrived: the "
                                                       "download has ended and the part received was removed.")
                                      : httpError;
        QMetaObject::invokeMethod(this, [this, ok, error] { DownloadDone(ok, error); }, Qt::QueuedConnection);
    });
    return true;
}

void TXFerCliForm::DownloadProgress(qint64 received, qint64 total)
{
    if (FEnded)
        return;
    if (total <= 0 && ExpectedSize > 0)
        total = ExpectedSize;
    // The bar counts in int, so a 3 GiB file gets the busy bar (range 0 to 0) and the received
    // amount alone, as does a file of unknown size. Otherwise 512 KiB of 2 MiB reads 512K / 2M.
    if (total <= 0 || total > INT_MAX) {
        ProgressBar->setRange(0, 0);
        SizeLabel->setText(FormatSize(received));
        return;
    }
    ProgressBar->setRange(0, int(total));
    ProgressBar->setValue(int(qMin(received, total)));
    SizeLabel->setText(FormatSize(received) + QStringLiteral(" / ") + FormatSize(total));
}

void TXFerCliForm::DownloadDone(bool ok, const QString& error)
{
    // This call is the last thing the thread posts, so the join is short. FHttp goes after the
    // thread that uses it. If the window was released or ended meanwhile, the outcome is settled
    // and the result ignored.
    if (FThread.joinable())
        FThread.join();
    FHttp.reset();
    if (FReleased || FEnded)
        return;
    if (!ok) {
        Fail(QString());
        FPlugin->ShowError(error);
        Release();
        return;
    }
    Complete();
    Release();
}

// Aborts before joining, or the GUI thread could wait for the rest of the download. Without a
// download, or on a second call, it does nothing.
void TXFerCliForm::StopDownload()
{
    if (FHttp)
        FHttp->Abort();
    if (FThread.joinable())
        FThread.join();
    FHttp.reset();
}

// Checks number, encoding and size, writes the block and then acknowledges it; a failed check ends
// the transfer through Fail, without an acknowledgement. A block that comes while the file isn't
// open is dropped without an answer.
void TXFerCliForm::ReceiveBlock(const QString& text, const QString& id, const std::optional<QString>& seq)
{
    if (!FFile.isOpen())
        return;
    // Numbered blocks must come one after the other; a sender that numbers
    // none is held to full blocks before the last.
    const bool numbered = seq.has_value();
    if (FNumbered && *FNumbered != numbered) {
        Fail(QStringLiteral("Blocks arrived out of order"));
        return;
    }
    FNumbered = numbered;
    if (numbered) {
        bool ok = false;
        const int n = seq->toInt(&ok);
        // With 3 expected, 1 is reported as arrived twice, while 5, -1 or text that is no number
        // is out of order. Blocks are appended, so a gap couldn't be filled later.
        if (!ok || n != FNextSeq) {
            Fail(ok && n >= 0 && n < FNextSeq ? QStringLiteral("A block arrived twice")
                                              : QStringLiteral("Blocks arrived out of order"));
            return;
        }
        ++FNextSeq;
    }
    QByteArray encoded = text.toLatin1();
    // White space goes before the groups are counted, so wrapped Base64 is taken. "QUI=" passes as
    // one group of four; "QUI" is refused.
    encoded.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Whole padded groups only: a cut block is no block.
    if (!decoded || encoded.size() % 4 != 0) {
        Fail(QStringLiteral("Invalid block data"));
        return;
    }
    const QByteArray& data = *decoded;
    if (FFile.pos() + data.size() > ExpectedSize) {
        // Nothing beyond the offered size is taken.
        Fail(QStringLiteral("Size exceeded"));
        return;
    }
    // Without numbers, a cut block shows by its length alone. A file of 5000 bytes comes as 2048,
    // 2048 and 904: a second block of 1000 would end at 3048 and is refused, while the last ends
    // at 5000 and passes.
    if (!numbered && data.size() < BlockSize && FFile.pos() + data.size() < ExpectedSize) {
        Fail(QStringLiteral("Blocks arrived out of order"));
        return;
    }
    // Flushing hands the buffered bytes to the system now, so that a write error is noticed before
    // the block is acknowledged.
    if (FFile.write(data) != data.size() || !FFile.flush()) {
        Fail(QStringLiteral("File write error"));
        return;
    }
    ProgressBar->setValue(int(qMin<qint64>(FFile.pos(), ProgressBar->maximum())));
    RefreshSize();
    const bool done = FFile.pos() >= ExpectedSize;
    if (done) {
        StallTimer->stop();
        Complete();
    } else {
        StallTimer->start(FPlugin->StallTimeoutMs);
    }
    // The last block is acknowledged after Complete, even when the rename failed, as the bytes are
    // then kept under the part name. Release comes last because it closes the window.
    FPlugin->Send(BlockAckStanza(FromJid, id, Sid));
    if (done)
        Release();
}

void TXFerCliForm::Complete()
{
    FFile.close();
    // The target is replaced only when the user said so; one that came
    // meanwhile stays, and the file received keeps the name it arrived under.
    if (FReplace && QFileInfo::exists(FTarget))
        QFile::remove(FTarget);
    // QFile::rename doesn't overwrite, so a target that appeared meanwhile makes it fail.
    // FPartName is cleared either way, and RemovePart can then no longer delete the received file.
    if (!FFile.rename(FTarget)) {
        FPlugin->ShowError(NameTaken(FTarget) ? QStringLiteral("\"%1\" exists; the file received is kept as \"%2\"")
                                                    .arg(TargetName(), QFileInfo(FPartName).fileName())
                                              : QStringLiteral("Can't create file"));
        FPartName.clear();
        return;
    }
    FPartName.clear();
    Completed = true;
    FPlugin->ShowDone(QStringLiteral("Received \"%1\" (%2) from %3.")
                          .arg(TargetName(), FormatSize(QFileInfo(FTarget).size()), FPlugin->DisplayName(FromJid)));
}

void TXFerCliForm::Fail(const QString& reason)
{
    if (FFile.isOpen())
        FFile.close();
    RemovePart();
    // In-band the sender has to be told to stop, and the window closes here. DownloadDone passes
    // an empty reason: the part is removed, and it shows the error and releases the window itself.
    if (InBand && !reason.isEmpty()) {
        FPlugin->SendCancel(FromJid, Sid, reason);
        FPlugin->ShowError(QStringLiteral("Receiving \"%1\" failed: %2").arg(TargetName(), reason));
        Release();
    }
}

void TXFerCliForm::SenderGone()
{
    if (FReleased || FEnded || Completed)
        return;
    EndTransfer(Receiving() ? QStringLiteral("The sender went offline: the transfer has ended and the part received "
                                             "was removed.")
                            : QStringLiteral("The sender went offline: the file can no longer be received."));
}

void TXFerCliForm::Stalled()
{
    // A download has its own limit through SetStallTimeout. The other checks cover a timeout that
    // comes when the transfer is already over.
    if (FReleased || FEnded || Completed || !InBand || !FFile.isOpen())
        return;
    const QString waited = QLocale().toString(FPlugin->StallTimeoutMs / 1000.0, 'g', 15);
    // The cancel has to go out here, because once EndTransfer sets FEnded, closing the window
    // sends nothing. A timeout of 60000 ms is told as 60 seconds, 1500 as 1.5.
    FPlugin->SendCancel(FromJid, Sid, QStringLiteral("Nothing arrived for %1 seconds").arg(waited));
    EndTransfer(QStringLiteral("Nothing arrived for %1 seconds: the transfer has ended and the part received was "
                               "removed.").arg(waited));
}

// The window stays and says why; the controls but Close are off.
void TXFerCliForm::EndTransfer(const QString& why)
{
    // Set first, so that progress and result calls still in the queue leave the window alone. The
    // download is stopped before CloseFile, since its thread writes to the file.
    FEnded = true;
    StallTimer->stop();
    StopDownload();
    CloseFile();
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w != CancelButton && !qobject_cast<QLabel*>(w))
            w->setEnabled(false);
    }
    CancelButton->setText(QStringLiteral("Close"));
    StatusLabel->setText(why);
    StatusLabel->show();
    // The window keeps its width and grows to show the words whole.
    if (QLayout* grid = layout()) {
        // Showing the label outdates the layout's sizes, so they are worked out anew. The text
        // wraps, so the height needed depends on the present width.
        grid->activate();
        const int need = grid->hasHeightForWidth() ? grid->totalHeightForWidth(width()) : grid->totalSizeHint().height();
        if (need > height())
            setFixedSize(width(), need);
    }
}

bool TXFerCliForm::Cut()
{
    // Read before the steps below end the transfer, as the result tells whether one was running
    // when the call came.
    const bool running = Receiving();
    if (!FReleased && !FEnded) {
        if (InBand) {
            if (!Completed)
                FPlugin->SendCancel(FromJid, Sid, QStringLiteral("Went offline"));
        } else {
            StopDownload();
            FPlugin->Send(RefusalStanza(OfferId, FromJid));
        }
    }
    Release();
    return running;
}

void TXFerCliForm::RefreshSize()
{
    const QString text = FormatSize(FFile.isOpen() ? FFile.pos() : 0) + QStringLiteral(" / ") + FormatSize(ExpectedSize);
    // A download shows its size through DownloadProgress instead. ReceiveBlock refreshes before
    // Complete, as a closed file would read as 0B.
    if (InBand && SizeLabel->text() != text)
        SizeLabel->setText(text);
}

void TXFerCliForm::CloseFile()
{
    // A file still open and not completed is a partial one, so it is removed. Complete and Fail
    // leave it closed, and then this does nothing.
    if (FFile.isOpen() && !Completed) {
        FFile.close();
        RemovePart();
    }
}

void TXFerCliForm::RemovePart()
{
    // Only the file this window made.
    if (!FPartName.isEmpty())
        QFile::remove(FPartName);
    FPartName.clear();
}

void TXFerCliForm::Release()
{
    // Has to be set before close(), because closeEvent reads it and would otherwise send the peer
    // a cancel or a refusal.
    FReleased = true;
    close();
}

void TXFerCliForm::closeEvent(QCloseEvent* event)
{
    // Still unsettled here, the window was closed with Cancel, Escape or the window frame, or by
    // Open after a failed start. The sender gets its answer now: a cancel in-band, a refusal over
    // HTTP.
    if (!FReleased && !FEnded) {
        if (InBand) {
            if (!Completed)
                FPlugin->SendCancel(FromJid, Sid, QStringLiteral("User cancelled"));
        } else {
            StopDownload();
            FPlugin->Send(RefusalStanza(OfferId, FromJid));
        }
    }
    // A late overwrite answer or download result finds the flag and does nothing. The part is
    // removed after the thread has ended; for a download stopped above, the second StopDownload
    // has no effect.
    FReleased = true;
    StopDownload();
    CloseFile();
    event->accept();
}
