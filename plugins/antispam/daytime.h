#pragma once
// Reading the time from a daytime server (one line over TCP, port 13) and
// setting the computer's clock from it.
//
// The answer comes over plain TCP and proves nothing, so the clock is never
// set on its own: the query runs on a worker (TDaytimeQuery), the window
// shows the offset, and only when the user agrees is the clock set, through
// the system's time service. Tests put their own clock setter in place.

#include "platform/systemclock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace antispam {

// Asked in this order when the configured server gives nothing.
extern QList<QByteArray> BuiltInDaytimeServers;
// Each wait of a query (30000 ms unless set).
extern int DaytimeTimeOutMs;

struct TDaytimeResult
{
    QByteArray Server;  // who answered; empty when none did
    QDateTime Time;     // the server's time when its answer arrived (UTC); invalid: none
    qint64 OffsetMs = 0; // how far the local clock is behind it
    bool Valid() const { return Time.isValid(); }
};

int MonthNumber(const QByteArray& name);
// The zone's bias (UTC minus local time, as now) split into hours and
// minutes, and whether it is negative (east of UTC).
void LocalZoneOffset(int& hours, int& minutes, bool& negative);
// A reply line in one of the three formats (ctime; the NIST form with a
// two-digit year; six digits HHMMSS and "UTC" on today's UTC date) as a
// UTC time; invalid when none matches or the numbers make no date.
QDateTime ParseDaytimeReply(const QByteArray& line);
// Asks one server (port 0 is 13); the first line that parses counts. The
// round trip's half is added to the server's time.
TDaytimeResult QueryDaytimeServer(const QByteArray& server, int port,
                                  const std::atomic<bool>* cancel = nullptr);
// The configured server first (when not empty), then the built-in ones.
TDaytimeResult QueryDaytime(const QByteArray& server, int port,
                            const std::atomic<bool>* cancel = nullptr);

// Sets the system clock to value (through the system's time service); a
// refusal says why in words. Replaceable: an empty function restores the
// system's setter.
using TClockSetter = std::function<zirk::platform::ClockSetResult(const QDateTime& utc)>;
void SetClockSetter(TClockSetter setter);
zirk::platform::ClockSetResult SetLocalClock(const QDateTime& value);
// Sets the clock from a result, moving it by the measured offset.
zirk::platform::ClockSetResult ApplyDaytimeResult(const TDaytimeResult& result);

// Blocking: asks the servers, then confirm (when it agrees) lets the clock
// be set. True when the clock was set.
bool SyncClockWithDaytime(const QByteArray& server, int port,
                          const std::function<bool(const TDaytimeResult&)>& confirm);

// QueryDaytime on a thread of its own; done runs on the receiver's thread
// unless the receiver or this object is gone. Destroying it cancels and
// joins the thread.
class TDaytimeQuery
{
public:
    TDaytimeQuery(const QByteArray& server, int port, QObject* receiver,
                  std::function<void(const TDaytimeResult&)> done);
    ~TDaytimeQuery();
    TDaytimeQuery(const TDaytimeQuery&) = delete;
    TDaytimeQuery& operator=(const TDaytimeQuery&) = delete;

    bool Finished() const { return *FFinished; }

private:
    std::shared_ptr<std::atomic<bool>> FCancel;
    std::shared_ptr<std::atomic<bool>> FFinished;
    std::thread FThread;
};

} // namespace antispam
