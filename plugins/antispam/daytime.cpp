/*
 * Asks daytime servers for the time, measures how far the local clock is off, and moves the clock
 * by that amount. TDaytimeQuery runs QueryDaytime on a worker thread; that tries one server after
 * another through QueryDaytimeServer, which hands received lines to ParseDaytimeReply until one
 * gives a valid time. Failure travels as an invalid Time, so callers test Valid(). Setting the
 * clock is a separate step through SetLocalClock, whose replaceable setter is kept under a mutex.
 */
#include "plugins/antispam/daytime.h"

#include "plugins/antispam/customwinsocket.h"
#include "plugins/antispam/fileutil.h"
#include "plugins/antispam/textutil.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimeZone>

#include <mutex>

namespace antispam {

QList<QByteArray> BuiltInDaytimeServers = {"time-a-g.nist.gov", "time-b-g.nist.gov",
                                           "time-c-g.nist.gov"};
int DaytimeTimeOutMs = 30000;

namespace {

// A reply is one short line: more than this without one is no reply.
constexpr int MaxReply = 4096;
// Waiting for data in slices lets a cancelled query notice within about 200 ms instead of after
// the whole time-out.
constexpr int WaitSliceMs = 200;

const char* const Format1 =
    "^... [A-Z][a-z][a-z] {1,2}[0-9]{1,2} [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2} [0-9]{4,4}$";
const char* const Format2 = "^..... [0-9]{2,2}-[0-9]{2,2}-[0-9]{2,2} [0-9]{2,2}:[0-9]{2,2}:[0-9]{2,2} "
                            ".. . . .{1,} UTC\\(NIST\\)";
const char* const Format3 = "^..... {1,2}[0-9]{1,3} [0-9]{6,6} UTC$";

std::mutex setterLock;
TClockSetter clockSetter;

QDateTime Make(int year, int month, int day, int h, int m, int s)
{
    const QDate date(year, month, day);
    const QTime time(h, m, s);
    // Without this test QDateTime would turn a valid date with an invalid time, such as 25:00:00,
    // into midnight. A second of 60 is refused too.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

bool Cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

} // namespace

int MonthNumber(const QByteArray& name)
{
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray lower = name.toLower();
    for (int i = 0; i < 12; ++i) {
        if (lower == names[i])
            return i + 1;
    }
    return 1;
}

void LocalZoneOffset(int& hours, int& minutes, bool& negative)
{
    // Five and a half hours east is 19800 seconds, so bias is -330 and the outputs are 5, 30 and
    // true.
    const int bias = -LocalNow().offsetFromUtc() / 60;
    negative = bias < 0;
    hours = qAbs(bias) / 60;
    minutes = qAbs(bias) % 60;
}

QDateTime ParseDaytimeReply(const QByteArray& line)
{
    const QByteArray t = Trim(line);
    const auto field = [&](int i) { return GetFieldSqueezed(t, i, ' ', false, false); };
    const auto part = [](const QByteArray& text, int i, char sep) {
        return StrToIntLoose(GetField(text, i, sep, false, false));
    };
    // In "Tue Mar  5 14:07:09 2024" the double space before a one-digit day counts as one
    // separator, so field 2 is the day, 3 the time and 4 the year.
    if (RegexMatch(Format1, t, RegexExtended)) {
        const QByteArray time = field(3);
        return Make(StrToIntLoose(field(4)), MonthNumber(field(1)), StrToIntLoose(field(2)),
                    part(time, 0, ':'), part(time, 1, ':'), part(time, 2, ':'));
    }
    if (RegexMatch(Format2, t, RegexExtended)) {
        const QByteArray date = field(1);
        const QByteArray time = field(2);
        return Make(2000 + part(date, 0, '-'), part(date, 1, '-'), part(date, 2, '-'),
                    part(time, 0, ':'), part(time, 1, ':'), part(time, 2, ':'));
    }
    if (RegexMatch(Format3, t, RegexExtended)) {
        const QByteArray digits = field(2);
        // Only the six digits are read from this form: 140709 gives 14:07:09, and the day is taken
        // from the local clock.
        const QDate today = LocalNow().toUTC().date();
        return Make(today.year(), today.month(), today.day(), StrToIntLoose(digits.mid(0, 2)),
                    StrToIntLoose(digits.mid(2, 2)), StrToIntLoose(digits.mid(4, 2)));
    }
    return {};
}

TDaytimeResult QueryDaytimeServer(const QByteArray& server, int port,
                                  const std::atomic<bool>* cancel)
{
    TDaytimeResult result;
    const QByteArray host = Trim(server);
    if (host.isEmpty() || Cancelled(cancel))
        return result;
    TCustomWinSocket socket(InvalidSocket);
    // The stream's constructor throws while notifications are wanted, so they are turned off
    // first.
    socket.SetNotifyStyles(0);
    socket.ConnectTimeOutMs = DaytimeTimeOutMs;
    // Taken before connecting, so the trip measured below includes the connection set-up and the
    // wait for the line.
    const qint64 start = TickNow();
    const bool numeric = IsNumericAddress(host);
    socket.UseIPv6 = numeric && host.contains(':');
    if (socket.ConnectTo(numeric ? QByteArray() : host, numeric ? host : QByteArray(), {},
                         port == 0 ? 13 : port) != 0)
        return result;
    TWinSocketStream stream(&socket, DaytimeTimeOutMs);
    QByteArray buffer;
    char chunk[2048];
    // Only an unfinished line stays in buffer between reads, so MaxReply limits that line, not the
    // whole reply.
    while (socket.Connected && !result.Valid() && buffer.size() <= MaxReply) {
        qint64 deadline = 0;
        SetDeadline(DaytimeTimeOutMs, deadline);
        bool readable = false;
        while (!readable && !DeadlinePassed(deadline) && !Cancelled(cancel))
            readable = stream.WaitReadable(WaitSliceMs);
        if (!readable)
            break;
        const int n = stream.Read(chunk, sizeof chunk);
        if (n <= 0)
            break;
        buffer.append(chunk, n);
        // A line is cut off the buffer before it is parsed, so an empty or unknown one is dropped
        // and the next one tried.
        for (qsizetype nl = buffer.indexOf('\n'); nl >= 0 && !result.Valid();
             nl = buffer.indexOf('\n')) {
            const QByteArray line = buffer.left(nl + 1);
            buffer.remove(0, nl + 1);
            const QDateTime t = ParseDaytimeReply(line);
            if (!t.isValid())
                continue;
            // The server read its clock about half the round trip ago.
            const qint64 halfTrip = (TickNow() - start) / 2;
            result.Server = host;
            result.Time = t.addMSecs(halfTrip);
            result.OffsetMs = LocalNow().toUTC().msecsTo(result.Time);
        }
    }
    if (socket.Connected)
        socket.CloseSocket();
    return result;
}

TDaytimeResult QueryDaytime(const QByteArray& server, int port, const std::atomic<bool>* cancel)
{
    TDaytimeResult r;
    if (!Trim(server).isEmpty())
        r = QueryDaytimeServer(server, port, cancel);
    for (qsizetype i = 0; !r.Valid() && i < BuiltInDaytimeServers.size() && !Cancelled(cancel); ++i)
        r = QueryDaytimeServer(BuiltInDaytimeServers[i], port, cancel);
    return r;
}

void SetClockSetter(TClockSetter setter)
{
    std::lock_guard guard(setterLock);
    clockSetter = std::move(setter);
}

zirk::platform::ClockSetResult SetLocalClock(const QDateTime& value)
{
    if (!value.isValid())
        return {};
    // The setter is copied under the lock and called after its release, so one that takes long or
    // calls SetClockSetter itself does not block on it.
    TClockSetter setter;
    {
        std::lock_guard guard(setterLock);
        setter = clockSetter;
    }
    return setter ? setter(value.toUTC()) : zirk::platform::SetSystemClock(value.toUTC());
}

zirk::platform::ClockSetResult ApplyDaytimeResult(const TDaytimeResult& result)
{
    if (!result.Valid())
        return {};
    // Time is stale once the user agrees, so the offset is added to the clock as it reads now:
    // 2000 ms is still the right step a minute later, where setting Time would lose that minute.
    return SetLocalClock(LocalNow().toUTC().addMSecs(result.OffsetMs));
}

bool SyncClockWithDaytime(const QByteArray& server, int port,
                          const std::function<bool(const TDaytimeResult&)>& confirm)
{
    const TDaytimeResult r = QueryDaytime(server, port);
    if (!r.Valid() || !confirm || !confirm(r))
        return false;
    return ApplyDaytimeResult(r).Ok;
}

TDaytimeQuery::TDaytimeQuery(const QByteArray& server, int port, QObject* receiver,
                             std::function<void(const TDaytimeResult&)> done)
    : FCancel(std::make_shared<std::atomic<bool>>(false)),
      FFinished(std::make_shared<std::atomic<bool>>(false))
{
    QPointer<QObject> target(receiver);
    // The flags are captured as shared pointers, since the queued call may run after this object
    // is gone.
    FThread = std::thread([cancel = FCancel, finished = FFinished, server, port, target,
                           done = std::move(done)] {
        const TDaytimeResult r = QueryDaytime(server, port, cancel.get());
        *finished = true;
        if (*cancel || !target)
            return;
        // Finished() is already true here while done still waits in the receiver's event loop. The
        // cancel flag is read again when the call runs, because the query may be destroyed in
        // between.
        QMetaObject::invokeMethod(
            target.data(),
            [cancel, r, done] {
                if (!*cancel)
                    done(r);
            },
            Qt::QueuedConnection);
    });
}

TDaytimeQuery::~TDaytimeQuery()
{
    *FCancel = true;
    // The cancel flag has to be set before joining, or the join would last as long as the whole
    // query. Even so it waits out a connection attempt under way, as ConnectTo is not given the
    // flag.
    if (FThread.joinable())
        FThread.join();
}

} // namespace antispam
