#pragma once
// The registration wizard: registers the account with a service by its
// plain fields (a data form in the answer goes to the data form window),
// and removes the registration after asking.
#include "gui/xform.h"

#include <QPointer>
#include <QString>

#include <memory>

class IZISession;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QPushButton;
class TFieldEditors;
class TWaitForm;
class TXMLTag;

class TRegisterServiceForm : public TXForm
{
    Q_OBJECT
public:
    // session: where the requests go; null: the main window's session.
    explicit TRegisterServiceForm(IZISession* session = nullptr, QWidget* parent = nullptr);
    ~TRegisterServiceForm() override;

    // ---- components
    QLabel* RxGIFAnimator1 = nullptr;
    QStackedWidget* Notebook = nullptr;
    QLabel* WaitLabel = nullptr;
    QLabel* PromptLabel = nullptr;
    QScrollArea* ScrollBox = nullptr;
    QPushButton* UnregisterButton = nullptr;
    QLabel* SuccessLabel = nullptr;
    QLabel* FailLabel = nullptr;
    QLabel* ErrorLabel = nullptr;
    QPushButton* BackButton = nullptr;
    QPushButton* NextButton = nullptr;
    QPushButton* CancelButton = nullptr;

    QString RequestId;
    int CallbackId = -1;
    QString RegistrationKey;
    // The first number above 1024 typed for an ICQ-style service.
    QString IcqNumber;
    bool Unregistering = false;
    QString ServiceJid;
    QString ServiceName;

    // Fetches the service's fields; the window shows itself with them.
    void StartRegistration(const QString& jid, const QString& name);
    // The name of the page shown ("Step0", "Step1", "Ok", "Err").
    QString Page() const;
    const TFieldEditors& Fields() const { return *m_fields; }

    void NextButtonClick();
    void BackButtonClick();
    void CancelButtonClick();
    // Asks first; on Yes sends the removal.
    void UnregisterButtonClick();

    bool FieldsReceived(TXMLTag& answer);
    bool SubmitAnswered(TXMLTag& answer);

private:
    void SetPage(const QString& name);
    void Send(std::unique_ptr<TXMLTag> request);
    void ShowError(const TXMLTag& answer);
    void FieldEditChange();
    // The pending wait window is let go (its late answer dropped).
    void DropWait();

    IZISession* m_session = nullptr;
    std::unique_ptr<TFieldEditors> m_fields;
    // The page "Ok" follows a registration (not a removal).
    bool m_registered = false;
    QPointer<TWaitForm> m_wait;
};

// A new window on a service (the menus, the browser, discovery).
TRegisterServiceForm* StartRegistration(const QString& jid, const QString& name, IZISession* session = nullptr);
