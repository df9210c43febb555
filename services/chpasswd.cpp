#include "services/chpasswd.h"

#include "account/account.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/historykey.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/waitform.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace {

constexpr int FormIcon = 65;

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int y)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(8, y, 120, 17);
    return l;
}

TTeTNTEdit* MakeEdit(QWidget* parent, const char* name, int y)
{
    auto* e = new TTeTNTEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setEchoMode(QLineEdit::Password);
    e->setGeometry(132, y, 160, 22);
    return e;
}

// A button of the window's row at x.
TTeSpeedButtonX* MakeRowButton(QWidget* parent, const char* name, const QString& caption, int x)
{
    TTeSpeedButtonX* b = MakeButton(parent, name, caption);
    b->setGeometry(x, 100, 80, 26);
    return b;
}

void ErrorBox(const QByteArray& key)
{
    ThemedMessageBox(Msg(key), TMsgDlgType::mtError, mbOK);
}

// The same without blocking, for the server's answer: modal to the dialog
// and gone with it.
void ErrorBoxLater(const QByteArray& key, QWidget* dialog)
{
    ThemedNotice(QStringLiteral("chpasswd/error"), Msg(key), TMsgDlgType::mtError, dialog);
}

}  // namespace

TChPasswdForm::TChPasswdForm(TZIRS* account, IZISession* session, QWidget* parent) : TXForm(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    setFixedSize(302, 134);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    OldPasswordLabel = MakeLabel(this, "OldPasswordLabel", QStringLiteral("Old password"), 12);
    OldPasswordEdit = MakeEdit(this, "OldPasswordEdit", 8);
    NewPasswordLabel = MakeLabel(this, "NewPasswordLabel", QStringLiteral("New password"), 42);
    NewPasswordEdit = MakeEdit(this, "NewPasswordEdit", 38);
    ConfirmationLabel = MakeLabel(this, "ConfirmationLabel", QStringLiteral("Confirmation"), 72);
    ConfirmationEdit = MakeEdit(this, "ConfirmationEdit", 68);
    ProcessButton = MakeRowButton(this, "ProcessButton", QStringLiteral("OK"), 126);
    ProcessButton->SetDefault(true);
    ProcessButton->OnClick = [this] { ProcessButtonClick(); };
    CancelButton = MakeRowButton(this, "CancelButton", QStringLiteral("Cancel"), 212);
    CancelButton->SetCancel(true);
    CancelButton->OnClick = [this] { CancelButtonClick(); };
    SetCaption(QStringLiteral("New password"));
    DoCreate();
    SetIconIndex(FormIcon);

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

void TChPasswdForm::ProcessButtonClick()
{
    if (!CheckPasswordLength(NewPasswordEdit) || !CheckPasswordLength(ConfirmationEdit))
        return;
    if (!m_account || !m_change || OldPasswordEdit->text() != m_account->Password) {
        ErrorBox("chpasswd_Invalid_password");
        return;
    }
    if (NewPasswordEdit->text() != ConfirmationEdit->text()) {
        ErrorBox("chpasswd_New_password_and_confirmation_are_differ");
        return;
    }
    StopWaiting();
    auto* wait = new TWaitForm();
    wait->CancelButton->setEnabled(false);
    m_wait = wait;
    wait->show();
    m_change->Send(m_account->Server, m_account->Username, NewPasswordEdit->text());
}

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
    const QString password = m_change->NewPassword();
    int saved = HistoryKeyOk;
    if (ZIRKOptions && ZIRKOptions->Options)
        saved = KeepChangedPassword(*ZIRKOptions->Options, password);
    if (m_account)
        m_account->Password = password;
    // The server has the new password already: a key file left under the
    // old one is said, not hidden.
    if (saved != HistoryKeyOk)
        ErrorBox("chpasswd_Can_t_save_history_key");
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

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
