#pragma once
// The reconnect question after a lost connection: the error text and the
// buttons Retry, Cancel and Silent (reconnect without asking from now on).
// With "misc/reconnect" on and Silent allowed, Retry counts 30 seconds down
// and then answers by itself.
#include "gui/xform.h"

#include <QByteArray>

class QLabel;
class QTimer;
class TTeSpeedButtonX;

// Answers of the window.
inline constexpr int ReconnectRetry = 4;   // mrRetry
inline constexpr int ReconnectCancel = 2;  // mrCancel
inline constexpr int ReconnectSilent = 6;  // mrYes
// The window was released from outside (a log-in began): nothing to do.
inline constexpr int ReconnectReleased = 0;

class TReconnectForm : public TXForm
{
    Q_OBJECT
public:
    explicit TReconnectForm(QWidget* parent = nullptr);

    QLabel* MessageLabel = nullptr;
    TTeSpeedButtonX* RetryBtn = nullptr;
    TTeSpeedButtonX* CancelBtn = nullptr;
    TTeSpeedButtonX* SilentButton = nullptr;
    // One step a second while counting down; tests stop it and call
    // CountdownTimerTimer themselves.
    QTimer* CountdownTimer = nullptr;
    int Countdown = 0;
    bool Released = false;

    // Starts the 30-second countdown on RetryBtn.
    void StartCountdown();
    void CountdownTimerTimer();
    // Ends the question without an answer.
    void Release();

private:
    void ShowRetryCaption();
};

// Shows the question modally with Text and answers ReconnectRetry,
// ReconnectCancel, ReconnectSilent, or ReconnectReleased.
int ShowReconnectDialog(const QByteArray& text, bool silentAllowed);
// The open question, if any.
TReconnectForm* OpenReconnectForm();
