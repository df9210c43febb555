// Daytime queries against openbsd-inetd (the ctime form) and the scripted
// servers of the other forms (tests/peers/start-daytime.sh).
#include "integration/peers.h"
#include "plugins/antispam/daytime.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

using namespace antispam;
using zirk::test::Peer;
using zirk::test::ReadExtraPeer;

namespace {

// Runs the daytime queries, the fallback over the built-in servers and the clock setting against
// local peers. The fixture swaps two process-wide hooks: the built-in server list is emptied and
// the clock setter only appends to FSetTo, so the tests can tell whether a clock change was
// requested without making one. Each test takes its port from the peer's values, queries it, and
// compares the answer with the local clock. TearDown puts both hooks back, so tests that fill the
// server list need not clean up.
class AntispamDaytimePeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPeer = ReadExtraPeer(QStringLiteral("daytime"), "NIST_PORT");
        ASSERT_TRUE(FPeer.Available()) << FPeer.Error.toStdString();
        FSavedServers = BuiltInDaytimeServers;
        BuiltInDaytimeServers.clear(); // never the internet
        DaytimeTimeOutMs = 10000;
        // The setter reports success, so SyncClockWithDaytime can return true while the machine's
        // clock stays as it was.
        SetClockSetter([this](const QDateTime& utc) {
            FSetTo.append(utc);
            return zirk::platform::ClockSetResult{true, false, {}};
        });
    }
    void TearDown() override
    {
        BuiltInDaytimeServers = FSavedServers;
        SetClockSetter({});
    }
    int PortOf(const char* key) const { return FPeer.Value(key).toInt(); }
    // This machine's clock and the servers' are the same one.
    static void ExpectNow(const TDaytimeResult& r)
    {
        // A failed ASSERT here leaves only this helper; the calling test carries on with its next
        // check.
        ASSERT_TRUE(r.Valid());
        EXPECT_EQ(r.Time.offsetFromUtc(), 0);
        EXPECT_LT(qAbs(QDateTime::currentDateTimeUtc().secsTo(r.Time)), 5);
        EXPECT_LT(qAbs(r.OffsetMs), 5000);
    }

    Peer FPeer;
    QList<QByteArray> FSavedServers;
    QList<QDateTime> FSetTo;
};

} // namespace

TEST_F(AntispamDaytimePeer, EveryFormIsRead)
{
    // One peer value for each answer form; SCOPED_TRACE names the form in a failure, since the
    // checks sit in a shared helper.
    for (const char* key : {"PORT", "NIST_PORT", "SHORT_PORT", "NOISY_PORT"}) {
        SCOPED_TRACE(key);
        const TDaytimeResult r = QueryDaytimeServer(FPeer.Host(), PortOf(key));
        EXPECT_EQ(r.Server, FPeer.Host());
        ExpectNow(r);
    }
    EXPECT_TRUE(FSetTo.isEmpty()); // asking never sets the clock
}

TEST_F(AntispamDaytimePeer, BuiltInServersAreAskedWhenTheConfiguredOneFails)
{
    // Nothing listens on 127.0.0.2 at that port; the second built-in answers.
    BuiltInDaytimeServers = {"127.0.0.2", "localhost"};
    for (const QByteArray& configured : {QByteArray(), QByteArray("127.0.0.3")}) {
        const TDaytimeResult r = QueryDaytime(configured, PortOf("PORT"));
        EXPECT_EQ(r.Server, "localhost") << configured.constData();
        ExpectNow(r);
    }
    // With no server left to fall back on, the result is invalid.
    BuiltInDaytimeServers = {"127.0.0.2"};
    EXPECT_FALSE(QueryDaytime({}, PortOf("PORT")).Valid());
}

TEST_F(AntispamDaytimePeer, ClockIsSetOnlyWhenTheUserAgrees)
{
    TDaytimeResult shown;
    // The callback gets the result before the clock is touched, and its return value decides. Here
    // it declines, so the sync returns false and FSetTo stays empty.
    EXPECT_FALSE(SyncClockWithDaytime(FPeer.Host(), PortOf("PORT"), [&](const TDaytimeResult& r) {
        shown = r;
        return false;
    }));
    ExpectNow(shown);
    EXPECT_TRUE(FSetTo.isEmpty());

    EXPECT_TRUE(SyncClockWithDaytime(FPeer.Host(), PortOf("NIST_PORT"),
                                     [](const TDaytimeResult&) { return true; }));
    // ASSERT rather than EXPECT, because the next line indexes the list.
    ASSERT_EQ(FSetTo.size(), 1);
    EXPECT_LT(qAbs(QDateTime::currentDateTimeUtc().secsTo(FSetTo[0])), 5);

    // No answer: nobody is asked.
    bool asked = false;
    EXPECT_FALSE(SyncClockWithDaytime("127.0.0.2", PortOf("PORT"), [&](const TDaytimeResult&) {
        asked = true;
        return true;
    }));
    EXPECT_FALSE(asked);
    EXPECT_EQ(FSetTo.size(), 1);
}

TEST_F(AntispamDaytimePeer, QueryRunsOnAWorker)
{
    QObject receiver;
    QEventLoop loop;
    TDaytimeResult result;
    Qt::HANDLE doneOn = nullptr;
    // The receiver lives on this thread, so the callback must run here and may touch the locals
    // and the loop directly.
    TDaytimeQuery query(FPeer.Host(), PortOf("SHORT_PORT"), &receiver,
                        [&](const TDaytimeResult& r) {
                            result = r;
                            doneOn = QThread::currentThreadId();
                            loop.quit();
                        });
    // If the callback never comes, the loop still ends; doneOn is then null and the result
    // invalid, and the checks below fail.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit); // a bound, not a wait
    loop.exec();
    EXPECT_EQ(doneOn, QThread::currentThreadId());
    ExpectNow(result);
    EXPECT_TRUE(FSetTo.isEmpty());
}
