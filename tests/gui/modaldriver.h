#pragma once
// Acting on windows that open modally: a test arms an action for the next
// visible top-level window of a class, then calls the code that opens it;
// the action runs from the window's own modal loop. Every watch ends at a
// deadline; waits are WaitUntil of support/waituntil.h.
#include "support/waituntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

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

// Watches for the next visible window of class T and runs action on it
// once. Seen() tells whether it ran.
template <class T> class TWhenShown
{
public:
    explicit TWhenShown(std::function<void(T*)> action, int timeoutMs = 20000)
        : FState(std::make_shared<State>())
    {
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
    struct State
    {
        std::function<void(T*)> Action;
        QDeadlineTimer Deadline;
        QPointer<QTimer> Timer;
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

}  // namespace zirk::test
