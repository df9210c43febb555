// The real program signed in on ejabberd, holding messages it cannot store
// yet. Messages that wait for the history key are on disk as they arrive:
// killed (-9) or ended cleanly, the next start that has the key stores each
// of them once. A full disk at the end asks nothing: the program ends
// within seconds, says on standard error what it could not store, keeps it
// in the settings folder when that has room (the next start stores it) and
// otherwise writes it out there and tells the next start.
#include "app/signinworld.h"
#include "core/history.h"
#include "core/historykey.h"
#include "core/historywriter.h"
#include "core/jidfiles.h"
#include "core/xmltag.h"
#include "integration/xmppclient.h"
#include "support/programhome.h"
#include "support/smalldisk.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <csignal>

using zirk::test::TXmppClient;
using zirk::test::UniqueName;

namespace {

// Longer than any polite end, far shorter than a wait on a question.
constexpr int EndMs = 10000;

class UnstoredAtTheEnd : public SigninWorld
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

    // A new account on the server, signed in at start, and a peer who
    // writes to it; folder is its history root.
    void NewAccount(const QByteArray& password, std::unique_ptr<TXmppClient>& peer)
    {
        const QByteArray user = UniqueName("unst"), other = UniqueName("unsp");
        RegisterOnServer(user, password);
        peer = std::make_unique<TXmppClient>(ejabberd, other, password, "peer");
        ASSERT_TRUE(peer->LogIn(true));
        m_bare = QString::fromUtf8(user + '@' + ejabberd.Domain());
        m_otherBare = QString::fromUtf8(other + '@' + ejabberd.Domain());
        m_jid = m_bare + QStringLiteral("/Test");
        StartAccount();
        UseServerAccount(user, password);
        SetOption("server/autologin", QStringLiteral("1"));
        SetOption("security/msgenc", QStringLiteral("0"));
        m_folder = AccountFolder(m_bare);
        ASSERT_TRUE(QDir().mkpath(m_folder));
        SetHistoryRoot(m_folder);
    }

    // Starts the program and waits until it answers.
    void Launch(TXmppClient& peer)
    {
        ASSERT_TRUE(zirk::test::StartProgramOnAccount(m_program, m_root, {}, QProcess::SeparateChannels));
        ASSERT_TRUE(peer.WaitForProgram(m_jid, m_program, kWaitMs)) << "the program signed in";
    }

    // Sends the bodies; true once the program has handled them.
    bool Send(TXmppClient& peer, const QStringList& bodies)
    {
        for (const QString& body : bodies)
            peer.s.SendText(QStringLiteral("<message to='%1' type='chat'><body>%2</body></message>").arg(m_jid, body));
        // Stanzas are handled in order: the answer comes after the messages.
        return peer.AnswersVersion(m_jid);
    }

    // Ends the program with signal; its standard error, once it ended
    // within EndMs.
    QString End(int signal)
    {
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(::kill(pid_t(m_program.processId()), signal), 0);
        const bool ended = m_program.waitForFinished(EndMs);
        EXPECT_TRUE(ended) << "the program ended within " << EndMs << " ms";
        if (!ended) {
            m_program.kill();
            m_program.waitForFinished(10000);
        }
        if (signal != SIGKILL) {
            EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(m_program.exitCode(), 0);
        }
        return QString::fromUtf8(m_program.readAllStandardError());
    }

    QStringList Stored() const
    {
        QStringList bodies;
        for (const auto& entry : ReadHistoryDay(HistoryDayFile(m_otherBare, QDate::currentDate())))
            bodies << entry->ChildText("body");
        return bodies;
    }
    QByteArray DayBytes() const
    {
        QFile f(HistoryDayFile(m_otherBare, QDate::currentDate()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The note for the next start beside a kept file.
    static QString Note(QString keptFile)
    {
        return keptFile.replace(keptFile.size() - 4, 4, QStringLiteral(".txt"));
    }

    QProcess m_program;
    QString m_bare, m_otherBare, m_jid, m_folder;
};

// History encryption on, the key file unreadable: what arrives waits for
// the key, in the waiting file, however the program ends; nothing is
// written in clear. The next start, which has the key, leaves each message
// in the history once, encrypted.
TEST_F(UnstoredAtTheEnd, MessagesWaitingForTheKeyOutliveAnyEnd)
{
    const QByteArray password = "pw-wait";
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::unique_ptr<TXmppClient> peer;
        ASSERT_NO_FATAL_FAILURE(NewAccount(password, peer));
        // The key file cannot be read (a folder in its place): the program
        // signs in without a key and asks nothing.
        const QString keyring = m_folder + QStringLiteral("/keyring");
        ASSERT_TRUE(QDir().mkpath(keyring));
        SetOption("security/msgenc", QStringLiteral("1"));
        ASSERT_NO_FATAL_FAILURE(Launch(*peer));
        QStringList bodies;
        for (int i = 1; i <= 20; ++i)
            bodies << QStringLiteral("waiting %1").arg(i);
        ASSERT_TRUE(Send(*peer, bodies));
        End(signal);
        const QString waiting = THistoryWriter::WaitingFile(m_folder);
        EXPECT_TRUE(Stored().isEmpty()) << "nothing was written in clear";
        ASSERT_TRUE(QFileInfo::exists(waiting));
        EXPECT_EQ(QFileInfo(waiting).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);

        // The key file still cannot be read: the next start keeps them
        // waiting, with what arrives then.
        ASSERT_NO_FATAL_FAILURE(Launch(*peer));
        ASSERT_TRUE(Send(*peer, {QStringLiteral("waiting 21")}));
        bodies << QStringLiteral("waiting 21");
        End(SIGTERM);
        EXPECT_TRUE(Stored().isEmpty()) << "nothing was written in clear";
        ASSERT_TRUE(QFileInfo::exists(waiting));

        // The key file is whole again: the next start loads the key and
        // stores what waited, encrypted, or nothing more.
        ASSERT_TRUE(QDir(keyring).removeRecursively());
        SetHistoryKey(NewHistoryKey());
        ASSERT_EQ(SaveHistoryKey(QString::fromUtf8(password)), HistoryKeyOk);
        ASSERT_NO_FATAL_FAILURE(Launch(*peer));
        ASSERT_TRUE(Send(*peer, {}));
        End(SIGTERM);
        InitHistoryCipher();
        EXPECT_EQ(Stored(), bodies) << "each message once";
        EXPECT_FALSE(DayBytes().contains("<body>waiting")) << "stored once the key was there";
        EXPECT_FALSE(QFileInfo::exists(waiting));
        ClearHistoryKey();
        SetHistoryRoot(QString());
    }
}

// The account's disk is full at the end. With room in the settings folder
// or else in the run-time folder the messages are kept there and the next
// start stores them; without, they are written to standard error and the
// next start takes the note.
TEST_F(UnstoredAtTheEnd, FullDiskAtTheEndAsksNothing)
{
    const QByteArray password = "pw-full";
    const struct
    {
        const char* name;
        int keptAt;  // the kept file that takes them; -1 none
    } cases[] = {
        {"the settings folder has room", 1},
        {"only the run-time folder has room", 2},
        {"no room anywhere", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool room = c.keptAt >= 0;
        std::unique_ptr<TXmppClient> peer;
        ASSERT_NO_FATAL_FAILURE(NewAccount(password, peer));
        zirk::test::TSmallDisk disk(512, m_folder);
        if (!disk.Mounted())
            GTEST_SKIP() << disk.Why().toStdString();
        const QStringList kept = THistoryWriter::KeptFiles(m_folder);
        ASSERT_EQ(kept.size(), 3);
        // A folder in the place of a kept file: nothing can be kept there.
        for (int i = 1; i < kept.size() && (!room || i < c.keptAt); ++i)
            ASSERT_TRUE(QDir().mkpath(kept.value(i)));
        // Where nothing can be kept, the note goes to the settings folder.
        const QString note = Note(kept.value(1));
        ASSERT_NO_FATAL_FAILURE(Launch(*peer));
        ASSERT_TRUE(disk.Fill());
        // The first is larger than a page of the disk.
        const QStringList bodies = {QString(8000, u'f'), QStringLiteral("full two")};
        ASSERT_TRUE(Send(*peer, bodies));
        const QString told = End(SIGTERM);
        EXPECT_TRUE(told.contains(QStringLiteral("2 message(s) could not be stored"))) << told.toStdString();
        if (room) {
            EXPECT_TRUE(told.contains(kept.value(c.keptAt))) << told.toStdString();
            EXPECT_TRUE(QFileInfo(kept.value(c.keptAt)).isFile());
            EXPECT_FALSE(told.contains(QStringLiteral("<body>full two</body>")));
        } else {
            EXPECT_TRUE(told.contains(QStringLiteral("<body>full two</body>"))) << "what could not be kept";
            EXPECT_TRUE(told.contains(bodies.first()));
            EXPECT_TRUE(QFileInfo::exists(note)) << "a note for the next start";
        }
        for (int i = 1; i < kept.size(); ++i)
            QDir(kept.value(i)).removeRecursively();

        // Room again: the next start stores what was kept, or takes the
        // note of what was not.
        disk.Free();
        ASSERT_NO_FATAL_FAILURE(Launch(*peer));
        ASSERT_TRUE(Send(*peer, {}));
        End(SIGTERM);
        EXPECT_EQ(Stored(), room ? bodies : QStringList());
        for (const QString& file : kept)
            EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
        EXPECT_FALSE(QFileInfo::exists(note)) << "the next start took the note, or there was none";
    }
}

}  // namespace
