#pragma once
// The wait-for-answer routine: a modeless "Wait for..." window with a
// Cancel button bound to a one-shot stanza callback for one request id.
// The answer hides the window, goes to the caller's handler and the window
// frees itself; Cancel runs the caller's cancel handler and puts the id on
// the session's drop list, so a late answer reaches nobody. The window also
// serves as a plain busy indicator that other windows show and release.
#include "gui/xform.h"

#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QTimer;
class TTeSpeedButtonX;
class IZISession;
class TXMLTag;
class TZIRS;

class TWaitForm : public TXForm
{
    Q_OBJECT
public:
    // Called once with the answering stanza and the value given; the result
    // is not used (the stanza is consumed in any case).
    using TAnswerHandler = std::function<bool(TXMLTag& tag, int value)>;
    using TCancelHandler = std::function<void(TWaitForm* sender)>;

    explicit TWaitForm(QWidget* parent = nullptr);
    ~TWaitForm() override;

    TTeSpeedButtonX* CancelButton = nullptr;
    QLabel* JvGIFAnimator = nullptr;

    int CallbackId = -1;
    QString RequestId;
    TAnswerHandler OnAnswer;
    TCancelHandler OnCancel;
    bool CloseAllowed = false;
    // The session the callback lives in.
    IZISession* Session = nullptr;
    // When set, only an answer from this entity is taken; a stanza with the
    // awaited id from anybody else passes by.
    QString AskedJid;

    // The callers' handlers are called only while this object lives; none
    // given: they are always called.
    void SetCaller(QObject* caller);
    // The caller goes away: its handlers are forgotten.
    void Detach();

    // The one-shot callback: hides, hands the stanza on, closes.
    bool AnswerArrived(TXMLTag& tag, int value);
    void CancelButtonClick();
    // Frees the window without asking.
    void Release();

    // Frame of the animation (for tests).
    int AnimationFrame() const { return m_frame; }

protected:
    void FormCreate() override;
    void FormShow() override;
    void closeEvent(QCloseEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    bool CallerAlive() const;
    void Step();

    QTimer* m_animation = nullptr;
    int m_frame = 0;
    bool m_hasCaller = false;
    QPointer<QObject> m_caller;
};

// Shows a wait window and registers a one-shot callback for path in the
// session's list (at its head with atFront). The caller sends its request
// afterwards. Caller, when given, ties the handlers to that object's life.
// Returns the window (callers need not keep it).
TWaitForm* WaitForAnswer(TZIRS& session, const QString& path, bool atFront, const QString& requestId,
                         TWaitForm::TAnswerHandler onAnswer, TWaitForm::TCancelHandler onCancel, int value,
                         QObject* caller = nullptr);
// The same on any session; the callback goes to the end of its list.
TWaitForm* WaitForAnswer(IZISession& session, const QString& path, const QString& requestId,
                         TWaitForm::TAnswerHandler onAnswer, TWaitForm::TCancelHandler onCancel, int value,
                         QObject* caller = nullptr);
// The same on the account's session.
TWaitForm* WaitForAnswer(const QString& path, bool atFront, const QString& requestId,
                         TWaitForm::TAnswerHandler onAnswer, TWaitForm::TCancelHandler onCancel, int value,
                         QObject* caller = nullptr);

// Told of every wait window as it goes (the data forms' pending list
// drops its entries).
extern std::function<void(const TWaitForm* window)> WaitFormGone;

// Frees every open wait window without calling a handler (the connection
// ended; the session has emptied its callback list already).
void FreeWaitForms();
