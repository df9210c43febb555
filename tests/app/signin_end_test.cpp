// The real program signed in on ejabberd and ended by a signal: SIGTERM,
// SIGINT and SIGHUP end it the way Exit does. Messages it holds in memory
// (history encryption on, no key loaded) are in the history afterwards, and
// the plug-ins have saved their settings. A burst still being handled when
// the end comes is stored: each of its messages is in the history once,
// after the end or after the next start.
#include "app/signinworld.h"
#include "core/history.h"
#include "core/historykey.h"
#include "core/jidfiles.h"
#include "core/xmltag.h"
#include "integration/xmppclient.h"
#include "platform/registry.h"
#include "tests/support/programhome.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <csignal>

using zirk::test::TXmppClient;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

class ProgramEnd : public SigninWorld
{
protected:
    void TearDown() override
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(10000);
        }
        ClearHistoryKey();
        SetHistoryRoot(QString());
        SigninWorld::TearDown();
    }

    // Starts the program with the folders of this world: its settings are
    // the ones written here.
    void Launch()
    {
        // The settings store of the program is <config>/zirk, as here.
        ASSERT_TRUE(zirk::test::StartProgramOnAccount(m_program, m_root, {}, QProcess::ForwardedErrorChannel));
    }

    QProcess m_program;
};

TEST_F(ProgramEnd, EndSignalsStoreWhatWaitsAndSaveTheSettings)
{
    const int ends[] = {SIGTERM, SIGINT, SIGHUP};
    const QByteArray password = "pw-end";
    for (int signal : ends) {
        SCOPED_TRACE(signal);
        const QByteArray user = UniqueName("enda"), other = UniqueName("endb");
        RegisterOnServer(user, password);
        TXmppClient peer(ejabberd, other, password, "peer");
        ASSERT_TRUE(peer.LogIn(true));
        const QString bare = QString::fromUtf8(user + '@' + ejabberd.Domain());
        const QString otherBare = QString::fromUtf8(other + '@' + ejabberd.Domain());
        const QString jid = bare + QStringLiteral("/Test");

        StartAccount();
        UseServerAccount(user, password);
        SetOption("server/autologin", QStringLiteral("1"));
        SetOption("security/msgenc", QStringLiteral("0"));
        // The account's history key is locked with another password: the
        // program signs in without one.
        const QString folder = AccountFolder(bare);
        ASSERT_TRUE(QDir().mkpath(folder));
        SetHistoryRoot(folder);
        SetHistoryKey(NewHistoryKey());
        ASSERT_EQ(SaveHistoryKey(QStringLiteral("another")), HistoryKeyOk);
        ClearHistoryKey();
        zirk::platform::Registry().DeleteKey(QString::fromLatin1("\\Software\\Brannock"));
        ASSERT_FALSE(zirk::platform::Registry().KeyExists(QString::fromLatin1("\\Software\\Brannock")));

        Launch();
        // Until the resource answers (the server refuses for it before).
        ASSERT_TRUE(peer.WaitForProgram(jid, m_program, kWaitMs)) << "the program signed in";
        // Encryption on from now: what arrives waits in memory for the key.
        SetOption("security/msgenc", QStringLiteral("1"));
        QStringList bodies;
        for (int i = 1; i <= 10; ++i) {
            bodies << QStringLiteral("waiting %1").arg(i);
            peer.s.SendText(QStringLiteral("<message to='%1' type='chat'><body>%2</body></message>").arg(jid, bodies.last()));
        }
        // Stanzas are handled in order: the answer comes after the messages.
        ASSERT_TRUE(peer.AnswersVersion(jid));

        ASSERT_EQ(::kill(pid_t(m_program.processId()), signal), 0);
        ASSERT_TRUE(m_program.waitForFinished(kWaitMs)) << "the program ended";
        EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program.exitCode(), 0);

        QStringList stored;
        for (const auto& entry : ReadHistoryDay(HistoryDayFile(otherBare, QDate::currentDate())))
            stored << entry->ChildText("body");
        EXPECT_EQ(stored, bodies);
        // The spam filter saved its settings as it was released.
        EXPECT_TRUE(zirk::platform::Registry().KeyExists(QString::fromLatin1("\\Software\\Brannock")));
        // The server no longer has the resource.
        EXPECT_FALSE(peer.AnswersVersion(jid));
    }
}

TEST_F(ProgramEnd, ABurstUnderWayAtTheEndIsStoredOnce)
{
    const QByteArray password = "pw-backlog";
    const QByteArray user = UniqueName("endc"), other = UniqueName("endd");
    RegisterOnServer(user, password);
    TXmppClient peer(ejabberd, other, password, "peer");
    ASSERT_TRUE(peer.LogIn(true));
    const QString bare = QString::fromUtf8(user + '@' + ejabberd.Domain());
    const QString otherBare = QString::fromUtf8(other + '@' + ejabberd.Domain());
    const QString jid = bare + QStringLiteral("/Test");
    StartAccount();
    UseServerAccount(user, password);
    SetOption("server/autologin", QStringLiteral("1"));
    SetOption("security/msgenc", QStringLiteral("0"));
    const QString folder = AccountFolder(bare);
    ASSERT_TRUE(QDir().mkpath(folder));
    SetHistoryRoot(folder);
    const QString day = HistoryDayFile(otherBare, QDate::currentDate());
    const auto history = [&] {
        QFile f(day);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    Launch();
    ASSERT_TRUE(peer.WaitForProgram(jid, m_program, kWaitMs)) << "the program signed in";
    constexpr int Burst = 6000;
    QString burst;
    for (int i = 0; i < Burst; ++i)
        burst += QStringLiteral("<message to='%1' type='chat'><body>#%2#</body></message>").arg(jid).arg(i);
    peer.s.SendText(burst);
    // The end comes while the program works through the burst.
    ASSERT_TRUE(WaitUntil([&] { return history().contains("<body>#0#</body>"); }, kWaitMs));
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::kill(pid_t(m_program.processId()), SIGTERM), 0);
    ASSERT_TRUE(m_program.waitForFinished(kWaitMs)) << "the program ended";
    EXPECT_EQ(m_program.exitCode(), 0);
    // The end waits while the backlog still arrives, 20 s at most.
    EXPECT_LT(clock.elapsed(), 30000) << "an end takes seconds";

    // What the server had not sent yet it keeps for the next start.
    const auto all = [&] {
        const QByteArray text = history();
        for (int i = Burst - 1; i >= 0; --i) {
            if (!text.contains("<body>#" + QByteArray::number(i) + "#</body>"))
                return false;
        }
        return true;
    };
    Launch();
    ASSERT_TRUE(peer.WaitForProgram(jid, m_program, kWaitMs)) << "the program signed in again";
    WaitUntil(all, kWaitMs);
    ASSERT_EQ(::kill(pid_t(m_program.processId()), SIGTERM), 0);
    ASSERT_TRUE(m_program.waitForFinished(kWaitMs));
    const QByteArray text = history();
    QList<int> lost, twice;
    for (int i = 0; i < Burst; ++i) {
        const qsizetype n = text.count("<body>#" + QByteArray::number(i) + "#</body>");
        if (n == 0)
            lost << i;
        else if (n > 1)
            twice << i;
    }
    EXPECT_TRUE(lost.isEmpty()) << lost.size() << " lost, the first #" << lost.value(0);
    EXPECT_TRUE(twice.isEmpty()) << twice.size() << " stored twice, the first #" << twice.value(0);
}

}  // namespace
