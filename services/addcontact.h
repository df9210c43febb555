#pragma once
// The add-contact wizard: the contact's JID, nick and group, the request
// for its presence and automatic authorisation; it sends the roster set and
// the presences and clears the contact's waiting request. Opened through a
// gateway, it first asks the gateway how to address a user of the other
// network and lets the gateway turn the typed identifier into a JID.
#include "gui/xform.h"

#include <QString>

#include <vector>

class IZISession;
class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;
class QStackedWidget;
class TTeSpeedButtonX;
class TTeTNTEdit;
class TXMLTag;

class TAddContactForm : public TXForm
{
    Q_OBJECT
public:
    explicit TAddContactForm(QWidget* parent = nullptr);
    ~TAddContactForm() override;

    // ---- components
    QLabel* RxGIFAnimator1 = nullptr;
    QStackedWidget* Notebook = nullptr;
    // "Step1"
    QLabel* WaitLabel = nullptr;
    // "Step2"
    QLabel* PromptLabel = nullptr;
    QScrollArea* ScrollBox = nullptr;
    // "Jid"
    TTeTNTEdit* JidEdit = nullptr;
    TTeSpeedButtonX* vCardButton = nullptr;
    QCheckBox* AllowTransportBox = nullptr;
    TTeTNTEdit* NickEdit = nullptr;
    QComboBox* GroupBox = nullptr;
    QCheckBox* SubscribeBox = nullptr;
    TTeTNTEdit* RequestEdit = nullptr;
    QCheckBox* AutoAuthBox = nullptr;
    // "Err"
    QLabel* ErrorLabel = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;
    TTeSpeedButtonX* BackButton = nullptr;
    TTeSpeedButtonX* NextButton = nullptr;

    // ---- state
    QString RequestId;
    int CallbackId = -1;
    QString GatewayJid;
    QString GatewayName;
    bool CameThroughGateway = false;
    bool Granting = false;
    QString PromptValue;
    // Where the wizard sends; null: the main window's session.
    IZISession* Target = nullptr;

    // Opens on the contact page.
    void StartAddContact(const QString& jid, const QString& nick, const QString& group, bool granting);
    // Opens on the wait page and asks the gateway for its description.
    void StartAddThroughGateway(const QString& gatewayJid, const QString& caption);

    // The page shown ("Step1", "Step2", "Jid", "Err").
    QString PageName() const;
    void SetPage(const QString& name);
    // The editors made for the gateway's fields, in order.
    QList<TTeTNTEdit*> FieldEdits() const;

    void JidEditChange();
    void SubscribeBoxClick();
    void NotebookPageChanged();
    void NextButtonClick();
    void BackButtonClick();
    void CancelButtonClick();
    void vCardButtonClick();
    void FieldEditChange();
    bool GatewayPromptReceived(TXMLTag& tag);
    bool GatewayIdReceived(TXMLTag& tag);
    void RosterLoaded() override;

protected:
    void FormCreate() override;

private:
    IZISession* Out() const;
    void ClearFields();
    void AddField(const QByteArray& name, const QString& text);
    // Registers the one-shot callback of RequestId.
    void WatchRequest(bool (TAddContactForm::*handler)(TXMLTag&));
    void DropCallback();
    void ShowGatewayError(const TXMLTag& tag);

    QWidget* m_fields = nullptr;
};

// A new wizard (it frees itself when closed).
TAddContactForm* NewAddContactForm();
// The opening routines of the wizard.
TAddContactForm* ShowAddContact(const QString& jid, const QString& nick, const QString& group, bool granting);
TAddContactForm* ShowAddThroughGateway(const QString& gatewayJid, const QString& caption);
