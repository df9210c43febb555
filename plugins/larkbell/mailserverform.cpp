/*
 * Shows the dialog for one mail account and tests that account on request. SetAccount fills the
 * fields, Account reads them back, and ServerEditChange enables the buttons once they are filled
 * in. TestButtonClick runs the login on a worker thread while a modal TWaitForm keeps the window
 * responsive; the worker, the Cancel button or a timer closes it. The worker is joined before its
 * result is read, so the state they share needs no lock.
 */
#include "plugins/larkbell/mailserverform.h"

#include "plugins/larkbell/mailcheck.h"
#include "plugins/zirki/frameplacement.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <thread>

namespace larkbell {

TWaitForm::TWaitForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("WaitForm"));
    setWindowTitle(QStringLiteral("Wait for..."));
    auto* layout = new QVBoxLayout(this);
    auto* busy = new QProgressBar(this);
    // An empty range makes the bar show activity without a percentage, since the length of a test
    // is not known.
    busy->setRange(0, 0);
    layout->addWidget(busy);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setFlat(true);
    layout->addWidget(CancelButton);
    // Esc and the window's close button also end in reject, but without this flag; TestButtonClick
    // sets it for them.
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        Cancelled = true;
        reject();
    });
}

TMailServerForm::TMailServerForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MailServerForm"));
    setWindowTitle(QStringLiteral("Mail server parameters"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    // Returns the widget, so that it can be named right where it goes into a row.
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    ServerEdit = new QLineEdit(this);
    TypeBox = new QComboBox(this);
    TypeBox->addItems({QStringLiteral("POP3"), QStringLiteral("APOP")});
    // No type is chosen at first, which keeps Test and Ok disabled until the user picks one or
    // SetAccount does.
    TypeBox->setCurrentIndex(-1);
    PortEdit = new QSpinBox(this);
    // The box accepts 0, but ServerEditChange treats it as not filled in.
    PortEdit->setRange(0, 65535);
    PortEdit->setValue(110);
    UsernameEdit = new QLineEdit(this);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Server"), named(ServerEdit, "ServerEdit"));
    form->addRow(QStringLiteral("Type"), named(TypeBox, "TypeBox"));
    form->addRow(QStringLiteral("Port"), named(PortEdit, "PortEdit"));
    form->addRow(QStringLiteral("Username"), named(UsernameEdit, "UsernameEdit"));
    form->addRow(QStringLiteral("Password"), named(PasswordEdit, "PasswordEdit"));
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout();
    TestButton = new QPushButton(QStringLiteral("Test it!"), this);
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    named(TestButton, "TestButton");
    named(OkButton, "OkButton");
    named(CancelButton, "CancelButton");
    QFont bold = OkButton->font();
    bold.setBold(true);
    OkButton->setFont(bold);
    OkButton->setDefault(true);
    buttons->addWidget(TestButton);
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);

    connect(ServerEdit, &QLineEdit::textChanged, this, [this] { ServerEditChange(); });
    connect(UsernameEdit, &QLineEdit::textChanged, this, [this] { ServerEditChange(); });
    connect(PasswordEdit, &QLineEdit::textChanged, this, [this] { ServerEditChange(); });
    connect(PortEdit, &QSpinBox::valueChanged, this, [this] { ServerEditChange(); });
    connect(TypeBox, &QComboBox::currentIndexChanged, this, [this] { ServerEditChange(); });
    connect(TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(); });
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The connections are made after the start values are set, so the buttons' first state has to
    // be worked out here.
    ServerEditChange();
}

void TMailServerForm::SetAccount(const TMailAccount& a)
{
    ServerEdit->setText(a.Server);
    // A type not in the list gives -1, so nothing is selected and Ok stays disabled.
    TypeBox->setCurrentIndex(TypeBox->findText(a.Type));
    PortEdit->setValue(a.Port > 0 && a.Port < 65536 ? a.Port : 110);
    UsernameEdit->setText(a.UserName);
    PasswordEdit->setText(a.Password);
    // No field shows this flag; it is only carried along, so that Account returns it with the
    // rest.
    FAllowPlain = a.AllowPlain;
    ServerEditChange();
}

TMailAccount TMailServerForm::Account() const
{
    TMailAccount a;
    // Only the server name is trimmed. Blanks in the user name and password are kept, as they may
    // belong to them.
    a.Server = ServerEdit->text().trimmed();
    a.Type = TypeBox->currentText();
    a.Port = PortEdit->value();
    a.UserName = UsernameEdit->text();
    a.Password = PasswordEdit->text();
    a.AllowPlain = FAllowPlain;
    return a;
}

void TMailServerForm::ServerEditChange()
{
    const bool ready = !ServerEdit->text().trimmed().isEmpty() && !UsernameEdit->text().isEmpty()
        && !PasswordEdit->text().isEmpty() && PortEdit->value() != 0 && TypeBox->currentIndex() >= 0;
    TestButton->setEnabled(ready);
    OkButton->setEnabled(ready);
}

QString TMailServerForm::TestButtonClick()
{
    // Goes round again only when the user agrees to log in without encryption. An empty return
    // means that the test passed.
    for (;;) {
        struct TState
        {
            TPop3Client Client;
            QString Error;
            bool RefusedPlain = false;
        };
        // The worker holds its own reference, and this function keeps one to abort the client and
        // read the result.
        auto state = std::make_shared<TState>();
        TWaitForm wait(this);
        QPointer<TWaitForm> waitPtr(&wait);
        // The fields are read here, on the GUI thread, because the worker must not touch widgets.
        const TMailAccount account = Account();
        const QString ca = ExtraCaFile;
        const int timeout = TestTimeoutMs;
        std::thread worker([state, account, ca, timeout, waitPtr] {
            // The wait window's own limit ends the test; these only bound
            // each step.
            state->Error = TestMailAccount(account, state->Client, ca, timeout + 1000);
            state->RefusedPlain = state->Client.RefusedPlain();
            // The call is queued to the window's thread, so a test that ends before exec is
            // running still closes the window: the accept waits for its event loop.
            QMetaObject::invokeMethod(
                waitPtr.data(), [waitPtr] {
                    if (waitPtr)
                        waitPtr->accept();
                },
                Qt::QueuedConnection);
        });
        bool timedOut = false;
        QTimer limit;
        limit.setSingleShot(true);
        // timedOut is set before reject, as exec returns the same result for the time limit and
        // for Cancel.
        connect(&limit, &QTimer::timeout, &wait, [&] {
            timedOut = true;
            wait.reject();
        });
        limit.start(timeout);
        if (wait.exec() != QDialog::Accepted) {
            // Cancel, the time limit, or the window closed.
            wait.Cancelled = !timedOut;
            // Aborting the client first keeps the join below from waiting out the network
            // timeouts.
            state->Client.Abort();
        }
        // Error and RefusedPlain are written by the worker without a lock, so they may be read
        // only after this join.
        worker.join();
        QString error = state->Error;
        if (wait.Cancelled)
            return QStringLiteral("Cancelled.");
        // Replaces whatever error the aborted client left. A limit of 2500 ms is shown as 2.5
        // seconds.
        if (timedOut)
            error = QStringLiteral("No answer from the server within %1 seconds.").arg(timeout / 1000.0);
        // After a time-out the question is skipped and the time-out is reported instead.
        if (state->RefusedPlain && !timedOut) {
            const auto answer = QMessageBox::warning(
                this, windowTitle(),
                QStringLiteral("%1 offers no encryption: the password would be sent in clear. "
                               "Log in without encryption anyway?")
                    .arg(account.Server),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer == QMessageBox::Yes) {
                // Account picks the flag up in the next round, and it stays in the form, so the
                // account read from it later carries it too.
                FAllowPlain = true;
                continue;
            }
            return error;
        }
        if (error.isEmpty())
            QMessageBox::information(this, windowTitle(), QStringLiteral("All fine!"));
        else
            QMessageBox::critical(this, windowTitle(), error);
        return error;
    }
}

// Both show and exec pass through here, so the size is set whichever way the form is opened, and
// before the base class shows it.
void TMailServerForm::setVisible(bool visible)
{
    // Made at the size it opens with.
    if (visible)
        zirki::SizeBeforeShowing(this);
    QDialog::setVisible(visible);
}

}  // namespace larkbell
