#pragma once
// How well the event loop keeps turning: a timer notes the time between its
// runs; the longest gap is how long the window could not answer input. The
// same gap is also taken in the CPU time of the window's thread, which a
// busy machine (other processes on every core) does not swell: that is the
// figure to hold a bound against. OnTurn runs on every tick (to look at the
// windows).
#include <QElapsedTimer>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <functional>

namespace zirk::test {

class TLoopProbe
{
public:
    // intervalMs: 0 ticks at every turn of the loop.
    explicit TLoopProbe(int intervalMs = 0)
    {
        FClock.start();
        FLastCpu = ThreadCpuMs();
        FTimer.setInterval(intervalMs);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const qint64 now = FClock.elapsed();
            const double cpu = ThreadCpuMs();
            FLongest = std::max(FLongest, now - FLast);
            FLongestCpu = std::max(FLongestCpu, cpu - FLastCpu);
            FLast = now;
            FLastCpu = cpu;
            if (OnTurn)
                OnTurn();
        });
        FTimer.start();
    }
    // The longest gap between two turns so far, in wall time and in the
    // thread's CPU time.
    qint64 LongestMs() const { return FLongest; }
    double LongestCpuMs() const { return FLongestCpu; }
    void Stop() { FTimer.stop(); }

    std::function<void()> OnTurn;

private:
    static double ThreadCpuMs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }

    QElapsedTimer FClock;
    QTimer FTimer;
    qint64 FLast = 0;
    qint64 FLongest = 0;
    double FLastCpu = 0;
    double FLongestCpu = 0;
};

}  // namespace zirk::test
