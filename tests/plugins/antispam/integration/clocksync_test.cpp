// The daily clock synchronisation asking a real daytime server: the answer
// reaches the confirmation, and only a confirmed answer sets the clock.
#include "integration/peers.h"
#include "plugins/antispam/antispamsettings.h"
#include "plugins/antispam/daytime.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

using namespace antispam;
using zirk::test::Peer;
using zirk::test::PumpEvents;
using zirk::test::ReadExtraPeer;
using zirk::test::WaitUntil;

namespace {

class ClockSyncPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPeer = ReadExtraPeer(QStringLiteral("daytime"), "NIST_PORT");
        ASSERT_TRUE(FPeer.Available()) << FPeer.Error.toStdString();
        FSavedServers = BuiltInDaytimeServers;
        BuiltInDaytimeServers.clear(); // never the internet
        SetClockSetter([this](const QDateTime& utc) {
            FSetTo.append(utc);
            return true;
        });
    }
    void TearDown() override
    {
        BuiltInDaytimeServers = FSavedServers;
        SetClockSetter({});
    }

    Peer FPeer;
    QList<QByteArray> FSavedServers;
    QList<QDateTime> FSetTo;
};

} // namespace

TEST_F(ClockSyncPeer, ConfirmedAnswerSetsTheClockOnce)
{
    for (bool agree : {false, true}) {
        SCOPED_TRACE(agree);
        FSetTo.clear();
        TAntiSpamSettings s;
        s.ClockSync = true;
        s.DaytimeServer = FPeer.Host();
        TDailyClockSync sync;
        sync.Port = FPeer.Port();
        QList<TDaytimeResult> asked;
        sync.Confirm = [&asked, agree](const TDaytimeResult& r) {
            asked << r;
            return agree;
        };
        const QDate today(2026, 12, 13);
        ASSERT_TRUE(sync.Tick(s, today));
        EXPECT_FALSE(sync.Tick(s, today));
        ASSERT_TRUE(WaitUntil([&] { return !asked.isEmpty(); }, 20000));
        PumpEvents(100);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked.first().Valid());
        EXPECT_LT(qAbs(QDateTime::currentDateTimeUtc().secsTo(asked.first().Time)), 5);
        EXPECT_EQ(FSetTo.size(), agree ? 1 : 0);
    }
}

TEST_F(ClockSyncPeer, NoAnswerSetsNothingAndIsNotRetriedThatDay)
{
    TAntiSpamSettings s;
    s.ClockSync = true;
    s.DaytimeServer = FPeer.Host();
    TDailyClockSync sync;
    sync.Port = 1; // nothing listens there
    int asked = 0;
    sync.Confirm = [&asked](const TDaytimeResult&) {
        ++asked;
        return true;
    };
    const QDate today(2026, 12, 13);
    ASSERT_TRUE(sync.Tick(s, today));
    PumpEvents(500);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(FSetTo.isEmpty());
    EXPECT_FALSE(sync.Tick(s, today));
}
