#pragma once
// How well the event loop keeps turning: a zero-interval timer notes the
// time between its runs; the longest gap is how long the window could not
// answer input. OnTurn runs on every tick (to look at the windows).
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace zirk::test {

class TLoopProbe
{
public:
    TLoopProbe()
    {
        FClock.start();
        FTimer.setInterval(0);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const qint64 now = FClock.elapsed();
            FLongest = std::max(FLongest, now - FLast);
            FLast = now;
            if (OnTurn)
                OnTurn();
        });
        FTimer.start();
    }
    // The longest gap between two turns so far.
    qint64 LongestMs() const { return FLongest; }
    void Stop() { FTimer.stop(); }

    std::function<void()> OnTurn;

private:
    QElapsedTimer FClock;
    QTimer FTimer;
    qint64 FLast = 0;
    qint64 FLongest = 0;
};

}  // namespace zirk::test
