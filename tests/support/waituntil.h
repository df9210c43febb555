#pragma once
// Bounded waits that keep the test thread's event loop running, so queued
// calls and hand-overs from other threads are delivered while a test waits,
// and objects deleted later (windows that close themselves) go.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace zirk::test {

// Runs the event loop in short slices until done() holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        // What the program's own loop does between events.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs the event loop for a while (to see that nothing more happens).
inline void PumpEvents(int ms)
{
    WaitUntil([] { return false; }, ms);
}

} // namespace zirk::test
