#pragma once
// The reconnect question after a lost connection: the error text and the
// buttons Retry, Cancel and Silent (reconnect without asking from now on).
// With "misc/reconnect" on (read at every tick) and automatic reconnection
// allowed, Retry counts 30 seconds down and answers by itself on the 31st
// tick. A refused log-in comes without countdown and with a link to the
// account settings.
#include "gui/xform.h"

#include <QByteArray>

class QLabel;
class QTimer;
class TTeSpeedButtonX;

// Answers of the window.
inline constexpr int ReconnectRetry = 4;   // mrRetry
inline constexpr int ReconnectCancel = 2;  // mrCancel
inline constexpr int ReconnectSilent = 6;  // mrYes
// The user chose the account settings.
inline constexpr int ReconnectSettings = 100;
// The window was released from outside (a log-in began): nothing to do.
inline constexpr int ReconnectReleased = 0;

class TReconnectForm : public TXForm
{
    Q_OBJECT
public:
    explicit TReconnectForm(QWidget* parent = nullptr);

    // The product picture on the left.
    QLabel* ProductImage = nullptr;
    QLabel* MessageLabel = nullptr;
    // Shown only when the caller offers the account settings.
    QLabel* SettingsLink = nullptr;
    TTeSpeedButtonX* RetryBtn = nullptr;
    TTeSpeedButtonX* CancelBtn = nullptr;
    TTeSpeedButtonX* SilentButton = nullptr;
    // One step a second while "misc/reconnect" is on; tests stop it and
    // call CountdownTimerTimer themselves.
    QTimer* CountdownTimer = nullptr;
    // The countdown may run and Silent is offered.
    bool AllowAutomatic = false;
    int Countdown = 0;
    bool Released = false;

    void CountdownTimerTimer();
    void OfferSettings();
    // Ends the question without an answer.
    void Release();
};

// Shows the question modally with Text and answers ReconnectRetry,
// ReconnectCancel, ReconnectSilent, ReconnectSettings (only when
// offerSettings) or ReconnectReleased.
int ShowReconnectDialog(const QByteArray& text, bool silentAllowed, bool offerSettings = false);
// The open question, if any.
TReconnectForm* OpenReconnectForm();
