#pragma once
// Acting on windows that open modally: a test arms an action for the next
// visible top-level window of a class, then calls the code that opens it;
// the action runs from the window's own modal loop. Every watch ends at a
// deadline; waits are WaitUntil of support/waituntil.h.
#include "support/waituntil.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHash>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace zirk::test {

// The first visible top-level window of class T; null when none.
template <class T> T* VisibleWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    }
    return nullptr;
}

// A watch the test has armed: it still waits for a window like w.
class TArmedWatch
{
public:
    virtual ~TArmedWatch() = default;
    virtual bool Wants(QWidget* w) const = 0;
};

inline std::vector<std::weak_ptr<TArmedWatch>>& ArmedWatches()
{
    static std::vector<std::weak_ptr<TArmedWatch>> watches;
    return watches;
}

// Some armed watch waits for w.
inline bool Expected(QWidget* w)
{
    auto& watches = ArmedWatches();
    std::erase_if(watches, [](const std::weak_ptr<TArmedWatch>& p) { return p.expired(); });
    for (const auto& p : watches) {
        if (auto watch = p.lock(); watch && watch->Wants(w))
            return true;
    }
    return false;
}

// Watches for the next visible window of class T and runs action on it
// once. Seen() tells whether it ran. The window it acted on stays the
// test's own while the watch lives: an action may wait with it open, or
// leave it open on purpose.
template <class T> class TWhenShown
{
public:
    explicit TWhenShown(std::function<void(T*)> action, int timeoutMs = 20000)
        : FState(std::make_shared<State>())
    {
        ArmedWatches().push_back(FState);
        FState->Action = std::move(action);
        FState->Deadline = QDeadlineTimer(timeoutMs);
        auto* timer = new QTimer();
        FState->Timer = timer;
        timer->setInterval(5);
        std::weak_ptr<State> weak = FState;
        QObject::connect(timer, &QTimer::timeout, timer, [weak, timer] {
            auto state = weak.lock();
            if (!state || state->Deadline.hasExpired()) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            T* window = VisibleWindow<T>();
            if (!window)
                return;
            timer->stop();
            timer->deleteLater();
            state->Seen = true;
            state->Taken = window;
            state->Action(window);
        });
        timer->start();
    }
    ~TWhenShown()
    {
        if (FState->Timer)
            FState->Timer->stop();
    }
    bool Seen() const { return FState->Seen; }

private:
    struct State : TArmedWatch
    {
        bool Wants(QWidget* w) const override
        {
            if (Seen)
                return w == Taken;
            return !Deadline.hasExpired() && qobject_cast<T*>(w);
        }
        std::function<void(T*)> Action;
        QDeadlineTimer Deadline;
        QPointer<QTimer> Timer;
        QPointer<QWidget> Taken;
        bool Seen = false;
    };
    std::shared_ptr<State> FState;
};

// Answers the next message box with the button given; Text() is what it said.
class TAnswerMessageBox
{
public:
    explicit TAnswerMessageBox(QMessageBox::StandardButton button, int timeoutMs = 20000)
        : FText(std::make_shared<QString>())
        , FWatch(
              [button, text = FText](QMessageBox* box) {
                  *text = box->text();
                  if (QAbstractButton* b = box->button(button))
                      b->click();
                  else
                      box->reject();
              },
              timeoutMs)
    {
    }
    bool Seen() const { return FWatch.Seen(); }
    QString Text() const { return *FText; }

private:
    std::shared_ptr<QString> FText;
    TWhenShown<QMessageBox> FWatch;
};

// Fails the running test on a modal window that no armed watch waits for
// and that stays for GraceMs (a job's progress dialog aside: it goes when
// its job is done), and closes it so that the test goes on; the
// same for a countdown (Countdown tells whether one runs) unless the test
// expects one. The main window's reconnect countdown is such a window in
// time: a test that passes only once it ran out waits in vain.
class TUnexpectedWindows
{
public:
    explicit TUnexpectedWindows(int graceMs = 1000) : FGraceMs(graceMs)
    {
        FTimer = new QTimer();
        FTimer->setInterval(50);
        QObject::connect(FTimer, &QTimer::timeout, FTimer, [this] { Check(); });
        FTimer->start();
    }
    ~TUnexpectedWindows() { delete FTimer.data(); }
    TUnexpectedWindows(const TUnexpectedWindows&) = delete;
    TUnexpectedWindows& operator=(const TUnexpectedWindows&) = delete;

    std::function<bool()> Countdown;
    std::function<void()> StopCountdown;
    bool CountdownExpected = false;
    // Description of each window and countdown that was not expected.
    QStringList Unexpected;

    void Check()
    {
        QList<QWidget*> modal;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && (w->isModal() || w->windowModality() != Qt::NonModal) && !Expected(w)
                && !IsProgressDialog(w))
                modal << w;
        }
        for (auto it = FSince.begin(); it != FSince.end();)
            it = modal.contains(it.key()) ? std::next(it) : FSince.erase(it);
        for (QWidget* w : modal) {
            auto it = FSince.find(w);
            if (it == FSince.end()) {
                FSince.insert(w, QDeadlineTimer(FGraceMs));
                continue;
            }
            if (!it->hasExpired())
                continue;
            FSince.erase(it);
            Report(Describe(w));
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->done(0);
            else
                w->close();
        }
        const bool counting = Countdown && !CountdownExpected && Countdown();
        if (!counting) {
            FCountingSince.reset();
            return;
        }
        if (!FCountingSince) {
            FCountingSince = std::make_unique<QDeadlineTimer>(FGraceMs);
            return;
        }
        if (!FCountingSince->hasExpired())
            return;
        FCountingSince.reset();
        Report(QStringLiteral("a reconnect countdown"));
        if (StopCountdown)
            StopCountdown();
    }

private:
    // The progress dialog of a long job: it closes by itself once the job
    // has ended, which on a busy machine can take longer than the grace.
    static bool IsProgressDialog(const QWidget* w) { return w->inherits("TRAProgressFormForm"); }
    static QString Describe(QWidget* w)
    {
        QString text = QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" \"")
                       + w->windowTitle() + u'"';
        if (auto* box = qobject_cast<QMessageBox*>(w))
            text += QStringLiteral(": ") + box->text();
        return text;
    }
    void Report(const QString& what)
    {
        Unexpected << what;
        ADD_FAILURE() << "a window nobody expected: " << what.toStdString();
    }

    int FGraceMs;
    QPointer<QTimer> FTimer;
    QHash<QWidget*, QDeadlineTimer> FSince;
    std::unique_ptr<QDeadlineTimer> FCountingSince;
};

}  // namespace zirk::test
