// The program itself, signed in on ejabberd, killed (-9) at random points
// of a burst of chat messages that ask for "delivered": every message it
// answered for is in its history.
#include "app/signinworld.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "integration/xmppclient.h"
#include "platform/registry.h"
#include "support/programhome.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>

using zirk::test::TXmppClient;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// Starts the program again and again on one home folder, floods it with messages and kills it once
// a random number of them has been answered. A setup client first registers the account and grants
// the sender a subscription, because the sender's view of the program's presence tells when each
// round may begin and when the server has passed on the last answers. Then the ids of the answered
// messages are turned back into message bodies and looked up in the history files. Messages
// without an answer are not checked.
constexpr int Rounds = 5;
// The kill threshold is drawn from 1 to 299, so it is reached before the whole burst has been
// answered.
constexpr int Burst = 300;

class KilledInBurst : public SigninWorld
{
protected:
    void TearDown() override
    {
        // An ASSERT that fails during a round leaves the program running; it is stopped before the
        // base class tears down its world.
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(10000);
        }
        SigninWorld::TearDown();
    }

    // The program's account: user on the server, signed in at start.
    void WriteProgramAccount(const QString& root, const QProcessEnvironment& env, const QByteArray& user,
                             const QByteArray& password, const QString& resource)
    {
        // The settings store is switched to the program's own folder while its options are
        // written, and back to this world's folder after FinishOptions. Switching back sooner
        // would send later writes to the wrong store.
        zirk::platform::SetRegistryFolder(root + QStringLiteral("/config/zirk"));
        TStartupEnvironment start;
        start.Environment = env;
        start.ProgramDir = QStringLiteral(ZIRK_BINARY_DIR);
        QString error;
        ASSERT_TRUE(StartupOptions(start, error)) << error.toStdString();
        UseServerAccount(user, password);
        SetOption("user/resource", resource);
        // Nobody operates the program, so it has to sign in by itself at every start. The account
        // is already registered by the setup client, hence newaccount is 0.
        SetOption("server/autologin", QStringLiteral("1"));
        SetOption("server/newaccount", QStringLiteral("0"));
        SetOption("misc/silentstartup", QStringLiteral("1"));
        SetOption("showmainwin", QStringLiteral("0"));
        // History searches below this folder, so it has to be the home that the program's options
        // were set up with.
        m_home = HomeDir;
        FinishOptions();
        zirk::platform::SetRegistryFolder(m_root + QStringLiteral("/config/zirk"));
    }

    // Every history file of the account, read whole.
    QByteArray History(const QString& bareJid) const
    {
        QByteArray all;
        QDirIterator it(m_home + QStringLiteral("/Spool/") + bareJid, {QStringLiteral("*.xml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // A message found just in this folder does not count as stored in the history.
            if (file.contains(QStringLiteral("/Unreaded/")))
                continue;
            QFile f(file);
            // A file that cannot be opened adds nothing, so its messages would be reported as not
            // stored.
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

    QProcess m_program;
    QString m_home;
};

TEST_F(KilledInBurst, EveryAnsweredMessageIsInTheHistory)
{
    const QByteArray password = "pw-burst";
    const QByteArray receiver = UniqueName("killed");
    const QString receiverJid = QString::fromUtf8(receiver + '@' + ejabberd.Domain());
    // A resource of its own keeps the program apart from the setup client, so the presence lookup
    // by full address finds the program alone.
    const QString resource = QString::fromUtf8(UniqueName("zirk"));
    const QString programJid = receiverJid + u'/' + resource;

    // The sender follows the receiver's presence.
    TXmppClient owner(ejabberd, receiver, password, "setup");
    ASSERT_TRUE(owner.LogIn(true)) << owner.errorText.toStdString();
    owner.Available();
    TXmppClient sender(ejabberd, UniqueName("burst"), password, "burst");
    ASSERT_TRUE(sender.LogIn(true)) << sender.errorText.toStdString();
    sender.Available();
    sender.s.SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(receiverJid));
    ASSERT_TRUE(owner.WaitSubscription(QStringLiteral("subscription"), sender.Bare()));
    owner.s.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(sender.Bare()));
    ASSERT_TRUE(WaitUntil([&] { return sender.presences.FindResource(owner.Full()) != nullptr; }, kWaitMs));
    // The setup client leaves before the rounds, with the subscription already in place on the
    // server.
    owner.s.Disconnect(true);

    // "delivered" answers as they reach the sender.
    QSet<QString> answered;
    sender.s.OnMessage = [&](TZIRS*, std::unique_ptr<TZIMessage>, TXMLTag& tag) {
        for (const TXMLTag* x : tag.ChildrenNamed("x")) {
            // An answer names the message it is for in the id child. The set drops repeats, so its
            // size counts different messages.
            if (x->GetAttribute("xmlns") == u"jabber:x:event" && x->HasChild("delivered"))
                answered.insert(x->ChildText("id"));
        }
    };

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = zirk::test::ProgramHome(dir.path());
    env.insert(QStringLiteral("zirkdir"), dir.path() + QStringLiteral("/zirkhome"));
    ASSERT_NO_FATAL_FAILURE(WriteProgramAccount(dir.path(), env, receiver, password, resource));

    const quint32 seed = QRandomGenerator::global()->generate();
    // The trace prints the seed when a check fails, so the same kill thresholds can be drawn
    // again.
    SCOPED_TRACE(seed);
    QRandomGenerator random(seed);
    const auto online = [&] { return sender.presences.FindResource(programJid) != nullptr; };
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        m_program.setProcessEnvironment(env);
        m_program.setProgram(QStringLiteral(ZIRK_BINARY_DIR "/zirk"));
        m_program.start();
        ASSERT_TRUE(m_program.waitForStarted(10000));
        ASSERT_TRUE(WaitUntil(online, kWaitMs)) << "the program signed in";
        // The program knows the sender's presence before the burst.
        sender.s.SendText(QStringLiteral("<presence to='%1'/>").arg(programJid));
        // bounded(299) gives 0 to 298, so the result runs from 1 to 299. At least one answer is
        // waited for before the kill.
        const int killAfter = 1 + int(random.bounded(quint32(Burst - 1)));
        // Ids left from the round before would count towards the threshold and bring the kill too
        // early.
        answered.clear();
        QString burst;
        for (int i = 0; i < Burst; ++i)
            burst += QStringLiteral("<message to='%1' type='chat' id='r%2m%3'><body>round %2 #%3#</body>"
                                    "<x xmlns='jabber:x:event'><delivered/></x></message>")
                         .arg(programJid)
                         .arg(round)
                         .arg(i);
        sender.s.SendText(burst);
        // The result is ignored on purpose: after a time-out the program is killed all the same,
        // and whatever was answered is still checked.
        WaitUntil([&] { return int(answered.size()) >= killAfter; }, kWaitMs);
        ::kill(pid_t(m_program.processId()), SIGKILL);
        ASSERT_TRUE(m_program.waitForFinished(10000));
        // The server passes on what the program wrote before it went, then
        // its going.
        ASSERT_TRUE(WaitUntil([&] { return !online(); }, kWaitMs));
        // With no answers the loop below would check nothing and the round would pass unnoticed.
        EXPECT_FALSE(answered.isEmpty()) << "the program answered";
        // Read after the process has ended, so the files no longer change. They also hold earlier
        // rounds, which is why the bodies carry the round number.
        const QByteArray history = History(receiverJid);
        for (const QString& id : std::as_const(answered)) {
            // For r2m17 the m is at index 2, so mid(1, 1) gives round 2 and mid(3) gives 17,
            // making the body "round 2 #17#". The closing # keeps message 1 from matching message
            // 17.
            const qsizetype m = id.indexOf(u'm');
            const QByteArray body = "<body>round " + id.mid(1, m - 1).toUtf8() + " #" + id.mid(m + 1).toUtf8() + "#</body>";
            EXPECT_TRUE(history.contains(body)) << "answered but not stored: " << id.toStdString();
        }
    }
}

}  // namespace
