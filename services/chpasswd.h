#pragma once
// The password change: old password, new password and its confirmation;
// the server is asked behind a wait window that cannot be cancelled.
#include "core/passwordchange.h"
#include "gui/waitform.h"
#include "gui/xform.h"

#include <QPointer>

#include <memory>

class QLabel;
class TTeSpeedButtonX;
class TTeTNTEdit;
class TZIRS;

class TChPasswdForm : public TXForm
{
    Q_OBJECT
public:
    // account: whose password changes (null: the main window's session);
    // session: where the request goes (null: the account itself).
    explicit TChPasswdForm(TZIRS* account = nullptr, IZISession* session = nullptr, QWidget* parent = nullptr);
    ~TChPasswdForm() override;

    // ---- components
    QLabel* OldPasswordLabel = nullptr;
    TTeTNTEdit* OldPasswordEdit = nullptr;
    QLabel* NewPasswordLabel = nullptr;
    TTeTNTEdit* NewPasswordEdit = nullptr;
    QLabel* ConfirmationLabel = nullptr;
    TTeTNTEdit* ConfirmationEdit = nullptr;
    TTeSpeedButtonX* ProcessButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;

    void ProcessButtonClick();
    void CancelButtonClick() { close(); }
    void ChangeAnswered(bool accepted);

    // The wait window of the pending change; null when none.
    TWaitForm* Waiting() const { return m_wait; }

protected:
    void FormShow() override;

private:
    bool CheckPasswordLength(TTeTNTEdit* edit);
    void StopWaiting();

    TZIRS* m_account = nullptr;
    std::unique_ptr<TPasswordChange> m_change;
    QPointer<TWaitForm> m_wait;
};

// Brings the open password change to the front, or opens one.
TChPasswdForm* ShowPasswordChange(TZIRS* account = nullptr, IZISession* session = nullptr);
