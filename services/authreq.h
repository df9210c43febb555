#pragma once
// The subscription request dialog: a contact asks to see the user's
// presence, and the user accepts (and adds the contact), accepts, rejects,
// or rejects and blocks. One dialog per bare JID; the main window opens it
// (OpenSubscriptionDialog) for a request of its waiting list.
#include "gui/xform.h"

#include <QString>

#include <functional>

class IZISession;
class QCheckBox;
class QLabel;
class TTeSpeedButtonX;

class TAuthReqForm : public TJidForm
{
    Q_OBJECT
public:
    explicit TAuthReqForm(QWidget* parent = nullptr);

    // ---- components
    QLabel* StatusLabel = nullptr;
    QCheckBox* AAButton = nullptr;
    QCheckBox* AcceptButton = nullptr;
    QCheckBox* RejectButton = nullptr;
    QCheckBox* RBButton = nullptr;
    TTeSpeedButtonX* OkBtn = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;
    TTeSpeedButtonX* MessageButton = nullptr;
    TTeSpeedButtonX* vCardButton = nullptr;

    // Where the answers go; null: the main window's session.
    IZISession* Target = nullptr;

    // The four boxes act as one choice that may also be empty.
    void AAButtonClick(QCheckBox* sender);
    // Carries out the checked answer, then closes.
    void OkBtnClick();
    void CloseButtonClick();
    void vCardButtonClick();
    void MessageButtonClick();
    void ContactChanged(const QString& jid) override;

    // The dialog shown for jid's bare JID; null when none.
    static TAuthReqForm* Find(const QString& jid);

protected:
    void FormCreate() override;

private:
    IZISession* Out() const;
    bool m_inClick = false;
};

// After a rejection: offers to remove the contact from the roster (not for
// an occupant of an open room) and drops its unread messages. Roster
// changes go to session.
void ForgetRejectedContact(const QString& jid, IZISession* session);

// The body of the main window's OpenSubscriptionDialog: brings forward the
// open dialog of jid, or makes one from the waiting list; a roster contact
// flagged for automatic authorisation is granted without one. Returns the
// dialog shown, null when none.
TAuthReqForm* OpenAuthReqForm(const QString& jid, IZISession* target = nullptr);

// Requests that open their dialog by themselves ("popup/auth") open only a
// few at a time, per domain and in all; the rest wait in the contact list's
// waiting group, and a notice that blocks nothing says so once. False when
// jid's dialog would be over the cap.
bool MayOpenAuthReqFor(const QString& jid);
inline constexpr int MaxAuthReqsPerDomain = 4;
inline constexpr int MaxAuthReqs = 8;

// Opens the composer to a JID; set by the composer's unit.
extern std::function<void(const QString& jid)> AuthReqOpenComposer;
