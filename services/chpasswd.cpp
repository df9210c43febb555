/*
 * Asks for the old password, the new one and its confirmation, and has the server change the
 * account's password. The input is checked locally first, and only then does the request go out
 * behind a wait window. The answer comes back later through a callback, which takes the wait
 * window down and either reports the refusal or stores the new password and closes the dialog. The
 * account, the request object and the wait window are shared between these steps, so sending needs
 * both an account and a request object.
 */
#include "services/chpasswd.h"

#include "account/account.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/historykey.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"
#include "gui/rowbutton.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/waitform.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>

namespace {

constexpr int FormIcon = 65;

TTeTNTEdit* MakePasswordEdit(QWidget* parent, const char* name)
{
    auto* e = new TTeTNTEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setEchoMode(QLineEdit::Password);
    e->setMinimumWidth(160);
    return e;
}

// The buttons of the window's row, at least this size.
const TRowButtonSize RowButton{QSize(80, 26), false};

void ErrorBox(const QByteArray& key)
{
    ThemedMessageBox(Msg(key), TMsgDlgType::mtError, mbOK);
}

// The same without blocking, for the server's answer: modal to the dialog
// and gone with it (without one, to the application).
void ErrorBoxLater(const QByteArray& key, QWidget* dialog = nullptr)
{
    ThemedNotice(QStringLiteral("chpasswd/error"), Msg(key), TMsgDlgType::mtError, dialog);
}

}  // namespace

// A null account falls back to the program's current one, and a null session to the account
// itself. With neither there is no request object, and pressing OK ends in the invalid password
// message.
TChPasswdForm::TChPasswdForm(TZIRS* account, IZISession* session, QWidget* parent) : TXForm(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    OldPasswordLabel = MakeLabel(this, "OldPasswordLabel", QStringLiteral("Old password"));
    OldPasswordEdit = MakePasswordEdit(this, "OldPasswordEdit");
    NewPasswordLabel = MakeLabel(this, "NewPasswordLabel", QStringLiteral("New password"));
    NewPasswordEdit = MakePasswordEdit(this, "NewPasswordEdit");
    ConfirmationLabel = MakeLabel(this, "ConfirmationLabel", QStringLiteral("Confirmation"));
    ConfirmationEdit = MakePasswordEdit(this, "ConfirmationEdit");
    ProcessButton = MakeRowButton(this, "ProcessButton", QStringLiteral("OK"), RowButton);
    ProcessButton->SetDefault(true);
    ProcessButton->OnClick = [this] { ProcessButtonClick(); };
    CancelButton = MakeRowButton(this, "CancelButton", QStringLiteral("Cancel"), RowButton);
    CancelButton->SetCancel(true);
    CancelButton->OnClick = [this] { CancelButtonClick(); };

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 10, 8);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(8);
    grid->addWidget(OldPasswordLabel, 0, 0);
    grid->addWidget(OldPasswordEdit, 0, 1);
    grid->addWidget(NewPasswordLabel, 1, 0);
    grid->addWidget(NewPasswordEdit, 1, 1);
    grid->addWidget(ConfirmationLabel, 2, 0);
    grid->addWidget(ConfirmationEdit, 2, 1);
    grid->setColumnMinimumWidth(0, 120);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch(1);
    row->addWidget(ProcessButton);
    row->addWidget(CancelButton);
    grid->addLayout(row, 3, 0, 1, 2);
    grid->setRowMinimumHeight(3, 26);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    SetCaption(QStringLiteral("New password"));
    DoCreate();
    SetIconIndex(FormIcon);
    adjustSize();
    // Needs the final size from adjustSize. On a free area of 1920 x 1040 at the origin, a 300 x
    // 160 window goes to (809, 439).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    if (!account)
        account = Account().Session();
    m_account = account;
    if (!session)
        session = account;
    if (session) {
        m_change = std::make_unique<TPasswordChange>(*session);
        m_change->OnAnswer = [this](bool accepted) { ChangeAnswered(accepted); };
    }
}

TChPasswdForm::~TChPasswdForm()
{
    // The callback goes first, so a late answer reaches nothing.
    m_change.reset();
    // The wait window has no parent, so it would not go away with the dialog by itself.
    StopWaiting();
}

void TChPasswdForm::FormShow()
{
    OldPasswordEdit->clear();
    NewPasswordEdit->clear();
    ConfirmationEdit->clear();
}

bool TChPasswdForm::CheckPasswordLength(TTeTNTEdit* edit)
{
    if (PasswordLengthFits(edit->text()))
        return true;
    ThemedMessageBox(WideFormat(Msg("chpasswd_Password_length_must_be_from__d_to__d_symbols"),
                                {MinPasswordLength, MaxPasswordLength}),
                     TMsgDlgType::mtError, mbOK);
    edit->setFocus();
    return false;
}

// The checks run in order and stop at the first failure, so one press gives at most one message:
// lengths, then the old password, then the match of the two new entries.
void TChPasswdForm::ProcessButtonClick()
{
    if (!CheckPasswordLength(NewPasswordEdit) || !CheckPasswordLength(ConfirmationEdit))
        return;
    // The old password is compared with the one held in the account, and is not passed on with the
    // request.
    if (!m_account || !m_change || OldPasswordEdit->text() != m_account->Password) {
        ErrorBox("chpasswd_Invalid_password");
        return;
    }
    if (NewPasswordEdit->text() != ConfirmationEdit->text()) {
        ErrorBox("chpasswd_New_password_and_confirmation_are_differ");
        return;
    }
    // A wait window from an earlier press goes first, since m_wait can hold only one.
    StopWaiting();
    auto* wait = new TWaitForm();
    wait->CancelButton->setEnabled(false);
    m_wait = wait;
    wait->show();
    m_change->Send(m_account->Server, m_account->Username, NewPasswordEdit->text());
}

// Does nothing without a wait window, so it can be called repeatedly.
void TChPasswdForm::StopWaiting()
{
    if (m_wait) {
        m_wait->Detach();
        m_wait->Release();
    }
    m_wait = nullptr;
}

void TChPasswdForm::ChangeAnswered(bool accepted)
{
    StopWaiting();
    if (!accepted) {
        ErrorBoxLater("chpasswd_Can_t_change_password", this);
        return;
    }
    // Taken from the request, because the edit need not still hold the text that was sent.
    const QString password = m_change->NewPassword();
    // Without loaded options nothing is saved, and this value keeps that from being reported as an
    // error.
    int saved = HistoryKeyOk;
    if (ZIRKOptions && ZIRKOptions->Options)
        saved = KeepChangedPassword(*ZIRKOptions->Options, password);
    // The next old password check compares with this value.
    if (m_account)
        m_account->Password = password;
    // The server has the new password already: a key file left under the
    // old one is said, not hidden.
    // The dialog closes: the notice outlives it.
    if (saved != HistoryKeyOk)
        ErrorBoxLater("chpasswd_Can_t_save_history_key");
    // Queued, so that the request's callback returns before the window closes; closing also
    // deletes the dialog, which owns that request.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

// An open dialog is reused and keeps the account and session it was made with; the arguments count
// only for a new one.
TChPasswdForm* ShowPasswordChange(TZIRS* account, IZISession* session)
{
    for (TXForm* form : TXForm::Forms()) {
        if (auto* open = qobject_cast<TChPasswdForm*>(form)) {
            open->show();
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    auto* form = new TChPasswdForm(account, session);
    form->show();
    return form;
}
