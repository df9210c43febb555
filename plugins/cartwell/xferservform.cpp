/*
 * Runs one outgoing file transfer from its own window and holds the helpers that place such
 * windows on the screen. SendFile opens the chosen file, then either starts an HTTP server and
 * offers its URL, or offers the file in-band and waits. In-band, IsPeer settles who may answer and
 * StartBlocks starts the timer, which has SendNextBlock send one block per tick. The server
 * reports through queued calls to ServedProgress and ServedDone. An ending transfer passes through
 * Release, which sets FReleased before closing, so that closeEvent sends no cancel and late
 * reports stay silent.
 */
#include "plugins/cartwell/xferservform.h"

#include "platform/httpserver.h"
#include "plugins/cartwell/cartwellplugin.h"
#include "plugins/cartwell/xferprotocol.h"
#include "plugins/cartwell/xfersettings.h"
#include "plugins/zirki/frameplacement.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <initializer_list>
#include <utility>

#include <arpa/inet.h>

namespace {

// Where the search for a port starts; SendFile moves the start up past ports that other send
// windows hold.
constexpr int FirstPort = 5600;

// 4 or 6 for a numeric address, else 0.
int AddressFamily(const QString& host)
{
    // The buffer's 16 bytes fit the larger result, an IPv6 address. A host name parses as neither
    // family and gives 0, as does an empty text.
    const QByteArray text = host.toLatin1();
    unsigned char buffer[16];
    if (inet_pton(AF_INET, text.constData(), buffer) == 1)
        return 4;
    if (inet_pton(AF_INET6, text.constData(), buffer) == 1)
        return 6;
    return 0;
}

} // namespace

TXFerServForm::TXFerServForm(TCartwellPlugin* plugin, const QString& jid) : Jid(jid), FPlugin(plugin)
{
    // Closing also destroys the window, but by a deferred delete: code that runs after close() or
    // Release() in the same call still has its object.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Send file"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("File name")), 0, 0);
    FilenameEdit = new QLineEdit;
    FilenameEdit->setObjectName(QStringLiteral("FilenameEdit"));
    // A long path shows whole.
    FilenameEdit->setMinimumWidth(FilenameEdit->fontMetrics().averageCharWidth() * 48);
    grid->addWidget(FilenameEdit, 0, 1);
    auto* fileButton = new QPushButton(QStringLiteral("..."));
    fileButton->setObjectName(QStringLiteral("FileButton"));
    grid->addWidget(fileButton, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Description")), 1, 0);
    DescEdit = new QLineEdit;
    DescEdit->setObjectName(QStringLiteral("DescEdit"));
    grid->addWidget(DescEdit, 1, 1, 1, 2);
    PeerButton = new QRadioButton(QStringLiteral("Peer-To-Peer"));
    BytestreamButton = new QRadioButton(QStringLiteral("Bytestream"));
    // Both buttons get the same parent from the layout, so checking one unchecks the other.
    // SendFile asks PeerButton, while Cut and closeEvent ask BytestreamButton.
    BytestreamButton->setChecked(true);
    auto* methods = new QHBoxLayout;
    methods->addWidget(PeerButton);
    methods->addWidget(BytestreamButton);
    grid->addLayout(methods, 2, 0, 1, 3);
    ProgressBar = new QProgressBar;
    ProgressBar->setTextVisible(false);
    grid->addWidget(ProgressBar, 3, 0, 1, 3);
    SizeLabel = new QLabel;
    SizeLabel->setAlignment(Qt::AlignRight);
    grid->addWidget(SizeLabel, 4, 0, 1, 3);
    SendButton = new QPushButton(QStringLiteral("Send"));
    QFont bold = SendButton->font();
    bold.setBold(true);
    SendButton->setFont(bold);
    // Stays off until FilenameEditChange finds that the text names an existing file.
    SendButton->setEnabled(false);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(SendButton);
    buttons->addWidget(CancelButton);
    grid->addLayout(buttons, 5, 0, 1, 3);

    BlockTimer = new QTimer(this);
    BlockTimer->setObjectName(QStringLiteral("BlockTimer"));
    BlockTimer->setInterval(FPlugin->BlockIntervalMs);
    connect(BlockTimer, &QTimer::timeout, this, &TXFerServForm::SendNextBlock);
    connect(FilenameEdit, &QLineEdit::textChanged, this, &TXFerServForm::FilenameEditChange);
    connect(fileButton, &QPushButton::clicked, this, [this] {
        // A child of the window: it goes when going offline closes the window.
        auto* dialog = new QFileDialog(this, QString(), FilenameEdit->text(), QStringLiteral("*"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
            if (!path.isEmpty())
                FilenameEdit->setText(path);
        });
        dialog->open();
    });
    connect(SendButton, &QPushButton::clicked, this, [this] { SendFile(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        // Switched off first, so that a second click or Escape does nothing while the window
        // closes. The cancel to the peer comes from closeEvent.
        CancelButton->setEnabled(false);
        close();
    });
    // Escape is the Cancel button.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, CancelButton,
            &QPushButton::click);
    setWindowTitle(QStringLiteral("File to: ") + FPlugin->DisplayName(Jid));
}

void TXFerServForm::setVisible(bool visible)
{
    // The test of visible comes first, so hiding a window not yet shown does not use up the one
    // placement. Later showings leave the window where the user moved it.
    if (visible && !std::exchange(FPlaced, true))
        CentreOnScreen(this);
    QWidget::setVisible(visible);
}

namespace {

void Centre(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The area's own origin is added because a second screen or a panel can shift it. With an area
    // of 1920 by 1080 at 0,0 and a frame of 400 by 200, the window goes to 760,440.
    const QRect area = screen->availableGeometry();
    const QSize outer = window->frameGeometry().size();
    window->move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

} // namespace

void CentreOnScreen(QWidget* window)
{
    window->adjustSize();
    window->setFixedSize(window->size());
    Centre(window);
    // Centred again, frame included, when the window manager's frame comes.
    zirki::PlaceAgainWithFrame(window, [window] { Centre(window); });
}

namespace {

// Below and right of the other window's frame, by the height of a title
// bar; back to the top left corner of the screen's free area where the
// window would not fit there whole.
void Beside(QWidget* window, const QWidget* other)
{
    if (!other || !other->isVisible()) {
        Centre(window);
        return;
    }
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = zirki::FrameRoom(window, screen->availableGeometry());
    const QRect last = other->frameGeometry();
    // The distance from the frame's top to the content's top is the title bar's height; 24 stands
    // in when there is no frame yet or a thin one. With the frame at 200,100 and the content
    // starting at 130, the step is 30 and the new window goes to 230,130.
    const int step = qMax(24, other->geometry().top() - last.top());
    QRect next(last.topLeft() + QPoint(step, step), window->frameGeometry().size());
    if (!area.contains(next))
        next.moveTopLeft(area.topLeft());
    window->move(next.topLeft());
}

}  // namespace

void OpenBeside(QWidget* window, QWidget* other)
{
    if (!other) {
        CentreOnScreen(window);
        return;
    }
    window->adjustSize();
    window->setFixedSize(window->size());
    // The other window may be destroyed before the frame comes. The pointer is then null and
    // Beside centres the window instead.
    const QPointer<QWidget> last(other);
    Beside(window, last);
    zirki::PlaceAgainWithFrame(window, [window, last] { Beside(window, last); });
}

TXFerServForm::~TXFerServForm()
{
    // Goes first because the server's callbacks hold this window; once the thread is joined, none
    // can start while the rest is torn down.
    FServer.reset();  // joins its thread
    CloseFile();
    if (FRefusalCallbackId != -1)
        FPlugin->UnregisterCallback(FRefusalCallbackId);
}

void TXFerServForm::FilenameEditChange()
{
    const QString name = FilenameEdit->text();
    SendButton->setEnabled(!name.isEmpty() && QFileInfo(name).isFile());
}

void TXFerServForm::LockControls()
{
    // Called once a transfer is certain to start, so a failed SendFile leaves the fields open for
    // another try. CancelButton is left out, as it must still work during the transfer.
    for (QWidget* w : std::initializer_list<QWidget*>{SendButton, FilenameEdit, DescEdit, PeerButton, BytestreamButton})
        w->setEnabled(false);
    if (auto* b = findChild<QPushButton*>(QStringLiteral("FileButton")))
        b->setEnabled(false);
}

void TXFerServForm::RefreshSize()
{
    const QString text = FormatSize(ProgressBar->value() * qint64(1)) + QStringLiteral(" / ")
                         + FormatSize(ProgressBar->maximum());
    // Progress comes often and the rounded text changes seldom, so an unchanged label is left
    // alone.
    if (SizeLabel->text() != text)
        SizeLabel->setText(text);
}

bool TXFerServForm::SendFile()
{
    const QString path = FilenameEdit->text();
    FileName = QFileInfo(path).fileName();
    FFile.setFileName(path);
    if (FileName.isEmpty() || !FFile.open(QIODevice::ReadOnly)) {
        FPlugin->ShowError(QStringLiteral("Can't open file"));
        return false;
    }
    const qint64 size = FFile.size();
    // The bar counts in int, so the size is capped: a file of 3 GiB gets a range up to 2147483647.
    // The later setValue calls are capped to that maximum.
    ProgressBar->setRange(0, int(qMin<qint64>(size, INT_MAX)));
    ProgressBar->setValue(0);
    if (PeerButton->isChecked()) {
        // The file is served from the address the offer names, no other.
        const QString local = FPlugin->LocalAddress();
        QString host = TCartwellSettings::Load(local).Host.trimmed();
        if (host.isEmpty())
            host = local;
        // A host name cannot be bound as a numeric address, so the server then listens on the
        // local address while the URL still carries the name.
        const QString bindAddress = AddressFamily(host) == 0 ? local : host;
        // Opening only proved that the file can be read; the server gets the path. A closed FFile
        // also keeps Cut and closeEvent from sending an in-band cancel.
        FFile.close();
        int firstPort = FirstPort;
        for (TXFerServForm* other : FPlugin->SendWindows()) {
            // A window without a server reports port 0 and so changes nothing. With others on 5600
            // and 5603, the search starts at 5604.
            if (other != this)
                firstPort = qMax(firstPort, other->ServerPort() + 1);
        }
        FServer = std::make_unique<zirk::platform::OneShotHttpServer>();
        FServer->OnProgress = [this](qint64 sent) {
            QMetaObject::invokeMethod(this, [this, sent] { ServedProgress(sent); }, Qt::QueuedConnection);
        };
        // Queued, because ServedDone ends in closeEvent, which destroys the server and joins its
        // thread; run directly on that thread, it would wait for itself.
        FServer->OnFinished = [this](bool complete) {
            QMetaObject::invokeMethod(this, [this, complete] { ServedDone(complete); }, Qt::QueuedConnection);
        };
        QString error;
        if (!FServer->Start(bindAddress, firstPort, path, FileName, &error)) {
            FServer.reset();
            FPlugin->ShowError(error);
            return false;
        }
        LockControls();
        const QString urlHost = AddressFamily(host) == 6
                                    ? u'[' + host + u']' : host;
        OfferUrl = QStringLiteral("http://") + urlHost + u':' + QString::number(FServer->Port())
                   + QString::fromLatin1(FServer->Path());
        RequestId = FPlugin->NewRequestId();
        // Registered before the offer goes out, so that the watcher is in place when a refusal
        // comes.
        FRefusalCallbackId = FPlugin->RegisterRefusalWatcher(RequestId);
        FPlugin->Send(HttpOfferStanza(Jid, RequestId, OfferUrl, DescEdit->text()));
        RefreshSize();
        return true;
    }
    LockControls();
    RequestId = FPlugin->NewRequestId();
    Sid = NewSid();
    // An error answer that does not repeat the offer is found by its id.
    FRefusalCallbackId = FPlugin->RegisterRefusalWatcher(RequestId);
    // FFile stays open from here on: that marks a pending in-band transfer for StartBlocks, Cut
    // and closeEvent.
    FPlugin->Send(InBandOfferStanza(Jid, RequestId, FileName, size, Sid, DescEdit->text()));
    RefreshSize();
    return true;
}

int TXFerServForm::ServerPort() const
{
    return FServer ? FServer->Port() : 0;
}

void TXFerServForm::ServedProgress(qint64 sent)
{
    ProgressBar->setValue(int(qMin<qint64>(sent, ProgressBar->maximum())));
    RefreshSize();
}

void TXFerServForm::ServedDone(bool complete)
{
    // A report queued before the window closed can still arrive before it is deleted; FReleased
    // then keeps it from showing a message.
    if (!complete && !FReleased)
        FPlugin->ShowError(QStringLiteral("Sending \"%1\" failed: the connection ended early").arg(FileName));
    else if (!FReleased)
        TellSent();
    Release();
}

bool TXFerServForm::IsPeer(const QString& from)
{
    // Asking has an effect: the first sender that matches becomes the peer. With Jid a@b, a call
    // for a@b/x binds the transfer to it, and a@b/y is refused from then on.
    if (!FPeer.isEmpty())
        return from == FPeer;
    if (from != Jid && XferBareJid(from) != Jid)
        return false;
    FPeer = from;
    return true;
}

void TXFerServForm::StartBlocks()
{
    // A repeated acceptance must not restart a running timer, and without an open file there is
    // nothing to send.
    if (FFile.isOpen() && !BlockTimer->isActive())
        BlockTimer->start();
}

void TXFerServForm::SendNextBlock()
{
    const QString to = FPeer.isEmpty() ? Jid : FPeer;
    if (!FFile.isOpen()) {
        BlockTimer->stop();
        // The cancel is sent here because Release, which follows, keeps closeEvent from sending
        // one.
        FPlugin->SendCancel(to, Sid, QStringLiteral("File read error"));
        Release();
        return;
    }
    const QByteArray data = FFile.read(BlockSize);
    // No data alone is not a failure, so the file's error decides. An empty file passes this test,
    // goes out as one empty block with number 0 and ends below.
    if (data.isNull() && FFile.error() != QFileDevice::NoError) {
        CloseFile();
        BlockTimer->stop();
        FPlugin->SendCancel(to, Sid, QStringLiteral("File read error"));
        Release();
        return;
    }
    FPlugin->Send(BlockStanza(to, FPlugin->NewRequestId(), Sid, FNextSeq++, data));
    ProgressBar->setValue(int(qMin<qint64>(FFile.pos(), ProgressBar->maximum())));
    RefreshSize();
    // Checked right after sending, so the last block ends the transfer in the same tick. A file of
    // two and a half blocks takes three ticks, numbered 0, 1 and 2.
    if (FFile.pos() >= FFile.size()) {
        const qint64 size = FFile.size();
        CloseFile();
        BlockTimer->stop();
        TellSent(size);
        Release();
    }
}

void TXFerServForm::TellSent(qint64 size)
{
    // The HTTP path gives no size, as FFile is closed by then. The path is still the one sent,
    // because LockControls disabled its field.
    if (size < 0)
        size = QFileInfo(FilenameEdit->text()).size();
    // All three values go into one arg call, so a file name that contains %2 is not itself filled
    // in.
    FPlugin->ShowDone(QStringLiteral("Sent \"%1\" (%2) to %3.")
                          .arg(FileName, FormatSize(qMax<qint64>(0, size)), FPlugin->DisplayName(FPeer.isEmpty() ? Jid : FPeer)));
}

void TXFerServForm::CloseFile()
{
    FFile.close();
}

void TXFerServForm::Release()
{
    // Must be set before close(), which runs closeEvent at once; otherwise an open in-band file
    // would bring a cancel to the peer.
    FReleased = true;
    BlockTimer->stop();
    close();
}

bool TXFerServForm::Transferring() const
{
    // RequestId is set once the offer is being made. After that an open file means in-band and a
    // server means HTTP.
    return !FReleased && !RequestId.isEmpty() && (FFile.isOpen() || FServer);
}

bool TXFerServForm::Cut()
{
    // Read before Release, which sets FReleased and so would make the answer false.
    const bool running = Transferring();
    BlockTimer->stop();
    if (!FReleased && BytestreamButton->isChecked() && FFile.isOpen())
        FPlugin->SendCancel(FPeer.isEmpty() ? Jid : FPeer, Sid, QStringLiteral("Went offline"));
    Release();
    return running;
}

void TXFerServForm::closeEvent(QCloseEvent* event)
{
    BlockTimer->stop();
    // Reached with FReleased unset when the user closes the window. An open in-band file means
    // that an offer is out, so the peer is told; an HTTP transfer just loses its server below.
    if (!FReleased && BytestreamButton->isChecked() && FFile.isOpen())
        FPlugin->SendCancel(FPeer.isEmpty() ? Jid : FPeer, Sid, QStringLiteral("User cancelled"));
    FReleased = true;
    // Serving stops now, not at the deferred delete, and ServerPort falls back to 0.
    FServer.reset();
    event->accept();
}
