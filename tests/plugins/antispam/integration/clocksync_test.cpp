// The daily clock synchronisation asking a real daytime server: the answer
// reaches the confirmation, only a confirmed answer sets the clock, and the
// quarantine window asks the user with the offset and tells a refusal.
#include "integration/peers.h"
#include "platform/registry.h"
#include "plugins/antispam/antispamform.h"
#include "plugins/antispam/antispamsettings.h"
#include "plugins/antispam/daytime.h"
#include "support/waituntil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace antispam;
using zirk::test::Peer;
using zirk::test::PumpEvents;
using zirk::test::ReadExtraPeer;
using zirk::test::WaitUntil;

namespace {

// Replaces everything that would reach beyond the test: the built-in servers are emptied, and the
// clock setter only records the time it is given. Both are process-wide, so TearDown puts the
// servers back and removes the setter, which holds a pointer to this fixture.
class ClockSyncPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPeer = ReadExtraPeer(QStringLiteral("daytime"), "NIST_PORT");
        ASSERT_TRUE(FPeer.Available()) << FPeer.Error.toStdString();
        FSavedServers = BuiltInDaytimeServers;
        BuiltInDaytimeServers.clear(); // never the internet
        // The time is recorded before the answer is chosen, so a refused attempt shows up in
        // FSetTo too. FRefusal is read at each call, which lets a test change it after SetUp.
        SetClockSetter([this](const QDateTime& utc) {
            FSetTo.append(utc);
            return FRefusal.isEmpty() ? zirk::platform::ClockSetResult{true, false, {}}
                                      : zirk::platform::ClockSetResult{false, true, FRefusal};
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
    // Empty means that setting the clock is allowed; any other text is the reason given for
    // refusing it.
    QString FRefusal;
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
        // A new object for each round, as one that has already asked today would not ask again.
        TDailyClockSync sync;
        sync.Port = FPeer.Port();
        QList<TDaytimeResult> asked;
        sync.Confirm = [&asked, agree](const TDaytimeResult& r) {
            asked << r;
            return agree;
        };
        const QDate today(2026, 12, 13);
        ASSERT_TRUE(sync.Tick(s, today));
        // The day counts as used as soon as the first request is started, before any answer is
        // there.
        EXPECT_FALSE(sync.Tick(s, today));
        ASSERT_TRUE(WaitUntil([&] { return !asked.isEmpty(); }, 20000));
        // Leaves time for a second question or a late setting of the clock, which the checks below
        // would then count.
        PumpEvents(100);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked.first().Valid());
        // The server's time is compared with this computer's own clock, so the two may be at most
        // a few seconds apart.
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
    // The failed attempt has used up the day as well: the same date does not start another one.
    EXPECT_FALSE(sync.Tick(s, today));
}

TEST_F(ClockSyncPeer, TheWindowAsksWithTheOffsetAndSaysWhyTheClockStaysAsItIs)
{
    QTemporaryDir settings;
    ASSERT_TRUE(settings.isValid());
    // The form's settings go to a temporary folder, so the test neither reads nor changes those of
    // the user.
    zirk::platform::SetRegistryFolder(settings.path());
    // Declared after the temporary folder and therefore destroyed before it, also when an ASSERT
    // leaves the test early.
    struct Restore
    {
        ~Restore() { zirk::platform::SetRegistryFolder(QString()); }
    } restore;
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        FSetTo.clear();
        FRefusal = allowed ? QString() : QStringLiteral("You are not allowed to set the clock of this computer.");
        TAntiSpamForm form;
        form.Settings().ClockSync = true;
        form.Settings().DaytimeServer = FPeer.Host();
        // With no day noted as done, the first Tick starts a request whatever settings the form
        // began with.
        form.Settings().LastSyncDay = 0;
        form.ClockSync.Port = FPeer.Port();
        QStringList asked, told;
        form.AskYesNo = [&asked](const QString& question) {
            asked << question;
            return true;
        };
        form.Tell = [&told](const QString& text) { told << text; };
        form.Tick(); // the host's timer
        form.Tick();
        // Works for the refused round too, because the setter records the time before it refuses.
        ASSERT_TRUE(WaitUntil([&] { return !FSetTo.isEmpty(); }, 20000));
        PumpEvents(100);
        ASSERT_EQ(asked.size(), 1) << "once a day";
        EXPECT_TRUE(asked[0].contains(QString::fromLatin1(FPeer.Host()))) << asked[0].toStdString();
        EXPECT_TRUE(asked[0].contains(QStringLiteral(" s "))) << "the offset: " << asked[0].toStdString();
        EXPECT_LT(qAbs(QDateTime::currentDateTimeUtc().secsTo(FSetTo.first())), 5);
        // A clock that was set is not reported; a refusal is passed on once, in the words of the
        // clock setter.
        EXPECT_EQ(told, allowed ? QStringList() : QStringList{FRefusal});
        form.Settings().ClockSync = false; // nothing saved into the next round
    }
}
