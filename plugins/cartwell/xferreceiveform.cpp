#include "plugins/cartwell/xferreceiveform.h"

#include "platform/http.h"
#include "plugins/cartwell/cartwellplugin.h"
#include "plugins/cartwell/xferprotocol.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStorageInfo>
#include <QUrl>

namespace {

QString PartName(const QString& target)
{
    return target + QStringLiteral(".part");
}

bool EnoughSpace(const QString& path, qint64 size)
{
    QStorageInfo info(QFileInfo(path).absolutePath());
    return !info.isValid() || info.bytesAvailable() < 0 || info.bytesAvailable() >= size;
}

} // namespace

TXFerCliForm::TXFerCliForm(TCartwellPlugin* plugin) : FPlugin(plugin)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Receive file"));
    auto* grid = new QGridLayout(this);
    auto field = [&](int row, const char* label, QLineEdit*& edit, const char* name) {
        grid->addWidget(new QLabel(QLatin1String(label)), row, 0);
        edit = new QLineEdit;
        edit->setObjectName(QLatin1String(name));
        grid->addWidget(edit, row, 1);
    };
    field(0, "URL", URLEdit, "URLEdit");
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
    grid->addLayout(buttons, 6, 0, 1, 3);

    connect(FilenameEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { ReceiveButton->setEnabled(!text.isEmpty()); });
    auto methodChange = [this, saveButton] {
        FilenameEdit->setEnabled(!ExternalButton->isChecked());
        saveButton->setEnabled(FilenameEdit->isEnabled());
    };
    connect(InternalButton, &QRadioButton::toggled, this, methodChange);
    connect(saveButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QString(), FilenameEdit->text(), QStringLiteral("*"));
        if (!path.isEmpty())
            FilenameEdit->setText(path);
    });
    connect(ReceiveButton, &QPushButton::clicked, this, [this] { ReceiveFile(); });
    connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);
}

TXFerCliForm::~TXFerCliForm()
{
    StopDownload();
    if (FFile.isOpen() && !Completed) {
        FFile.close();
        FFile.remove();
    }
}

void TXFerCliForm::ProposeName(const QString& folder, const QString& offered)
{
    FilenameEdit->setText(QDir(folder).filePath(SafeFileName(offered)));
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
        const bool http = URLEdit->text().left(7).toLower() == u"http://";
        InternalButton->setEnabled(http);
        (http ? InternalButton : ExternalButton)->setChecked(true);
    }
    setWindowTitle(QStringLiteral("File from: ") + FPlugin->DisplayName(FromJid));
    show();
    // An existing file is never replaced without asking.
    if (AutoStart && ReceiveButton->isEnabled() && !QFileInfo::exists(FilenameEdit->text()))
        ReceiveFile();
}

bool TXFerCliForm::OpenTarget()
{
    const QString target = FilenameEdit->text();
    if (QFileInfo::exists(target) && !FPlugin->AskOverwrite(target))
        return false;
    if (!EnoughSpace(target, InBand ? ExpectedSize : 0)) {
        FPlugin->ShowError(QStringLiteral("Not enough free space"));
        return false;
    }
    FTarget = target;
    FFile.setFileName(PartName(target));
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FPlugin->ShowError(QStringLiteral("Can't create file"));
        return false;
    }
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w != CancelButton && w != ProgressBar && w != SizeLabel && !qobject_cast<QLabel*>(w))
            w->setEnabled(false);
    }
    ProgressBar->setValue(0);
    RefreshSize();
    return true;
}

bool TXFerCliForm::ReceiveFile()
{
    if (InBand) {
        if (!OpenTarget())
            return false;
        FPlugin->Send(AcceptStanza(FromJid, OfferId, Sid));
        return true;
    }
    const QString url = URLEdit->text().trimmed();
    if (ExternalButton->isChecked()) {
        // Only web addresses go to the desktop's opener.
        const QUrl parsed(url);
        const QString scheme = parsed.scheme().toLower();
        if (!parsed.isValid() || (scheme != u"http" && scheme != u"https")) {
            FPlugin->ShowError(QStringLiteral("Only http and https addresses can be opened"));
            return false;
        }
        QDesktopServices::openUrl(parsed);
        Release();
        return true;
    }
    if (!OpenTarget())
        return false;
    ProgressBar->setRange(0, 0);
    FHttp = std::make_unique<zirk::platform::HttpClient>();
    const QByteArray encoded = QUrl(url).toEncoded();
    FThread = std::thread([this, encoded] {
        qint64 received = 0;
        qint64 nextCheck = 0;
        QString error;
        QString httpError;
        zirk::platform::HttpResponse response;
        bool ok = FHttp->Get(
            encoded,
            [&](const char* data, qint64 size) {
                received += size;
                if (received > MaxDownloadSize) {
                    error = QStringLiteral("The file is too large");
                    return false;
                }
                if (received >= nextCheck) {
                    nextCheck = received + (qint64(1) << 20);
                    if (!EnoughSpace(FTarget, qint64(1) << 20)) {
                        error = QStringLiteral("Not enough free space");
                        return false;
                    }
                }
                if (FFile.write(data, size) != size) {
                    error = QStringLiteral("Can't write file");
                    return false;
                }
                QMetaObject::invokeMethod(this, [this, received] { DownloadProgress(received); },
                                          Qt::QueuedConnection);
                return true;
            },
            response, &httpError);
        if (!ok && error.isEmpty())
            error = httpError;
        QMetaObject::invokeMethod(this, [this, ok, error] { DownloadDone(ok, error); }, Qt::QueuedConnection);
    });
    return true;
}

void TXFerCliForm::DownloadProgress(qint64 received)
{
    ProgressBar->setRange(0, 0);
    SizeLabel->setText(FormatSize(received));
}

void TXFerCliForm::DownloadDone(bool ok, const QString& error)
{
    if (FThread.joinable())
        FThread.join();
    FHttp.reset();
    if (FReleased)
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

void TXFerCliForm::StopDownload()
{
    if (FHttp)
        FHttp->Abort();
    if (FThread.joinable())
        FThread.join();
    FHttp.reset();
}

void TXFerCliForm::ReceiveBlock(const QString& text, const QString& id)
{
    if (!FFile.isOpen())
        return;
    const QByteArray data = QByteArray::fromBase64(text.toLatin1());
    if (FFile.pos() + data.size() > ExpectedSize) {
        // Nothing beyond the offered size is taken.
        Fail(QStringLiteral("Size exceeded"));
        return;
    }
    if (FFile.write(data) != data.size() || !FFile.flush()) {
        Fail(QStringLiteral("File write error"));
        return;
    }
    ProgressBar->setValue(int(qMin<qint64>(FFile.pos(), ProgressBar->maximum())));
    RefreshSize();
    const bool done = FFile.pos() >= ExpectedSize;
    if (done)
        Complete();
    FPlugin->Send(BlockAckStanza(FromJid, id, Sid));
    if (done)
        Release();
}

void TXFerCliForm::Complete()
{
    FFile.close();
    if (QFileInfo::exists(FTarget))
        QFile::remove(FTarget);
    if (!FFile.rename(FTarget)) {
        FPlugin->ShowError(QStringLiteral("Can't create file"));
        return;
    }
    Completed = true;
}

void TXFerCliForm::Fail(const QString& reason)
{
    if (FFile.isOpen())
        FFile.close();
    if (!FTarget.isEmpty())
        QFile::remove(PartName(FTarget));
    if (InBand && !reason.isEmpty()) {
        FPlugin->Send(CancelStanza(FromJid, FPlugin->NewRequestId(), Sid, reason));
        Release();
    }
}

void TXFerCliForm::RefreshSize()
{
    const QString text = FormatSize(FFile.isOpen() ? FFile.pos() : 0) + QStringLiteral(" / ") + FormatSize(ExpectedSize);
    if (InBand && SizeLabel->text() != text)
        SizeLabel->setText(text);
}

void TXFerCliForm::CloseFile()
{
    if (FFile.isOpen() && !Completed) {
        FFile.close();
        FFile.remove();
    }
}

void TXFerCliForm::Release()
{
    FReleased = true;
    close();
}

void TXFerCliForm::closeEvent(QCloseEvent* event)
{
    if (!FReleased) {
        if (InBand) {
            if (!Completed)
                FPlugin->Send(CancelStanza(FromJid, FPlugin->NewRequestId(), Sid, QStringLiteral("User cancelled")));
        } else {
            StopDownload();
            FPlugin->Send(RefusalStanza(OfferId, FromJid));
        }
    }
    FReleased = true;
    StopDownload();
    CloseFile();
    event->accept();
}
