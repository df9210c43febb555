// The mail notifier against dovecot: log-in kinds with and without STLS,
// the built plug-in announcing new mail through a recording host, and the
// account dialog's test with its errors, Cancel and time-out.
#include "gui/modaldriver.h"
#include "integration/peers.h"
#include "plugins/larkbell/recordinghost.h"
#include "platform/registry.h"
#include "plugins/larkbell/mailaccounts.h"
#include "plugins/larkbell/mailcheck.h"
#include "plugins/larkbell/mailserverform.h"
#include "plugins/zirki/zirki.h"
#include "support/pluginentry.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace larkbell;
using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;
using zirk::test::WaitUntil;

namespace {


zirk::test::Peer Dovecot()
{
    return zirk::test::ReadExtraPeer(QStringLiteral("dovecot"), "PLAIN_PORT");
}

// Empties a maildir and delivers mail into it as a delivery agent would:
// written in tmp/, then moved into new/.
class TMaildir
{
public:
    explicit TMaildir(const QString& path) : FPath(path) {}
    void Clear()
    {
        // Files in tmp/ are left alone: Deliver moves each message out of there, and a client
        // reads mail from new/ and cur/.
        for (const char* sub : {"new", "cur"}) {
            QDir dir(FPath + u'/' + QLatin1String(sub));
            for (const QString& name : dir.entryList(QDir::Files))
                dir.remove(name);
        }
    }
    void Deliver(const QString& from, const QString& subject)
    {
        // Shared by all TMaildir objects of the process. Two messages delivered within one second
        // get the same time and process id, and only this number, say _1 and _2, keeps their file
        // names apart.
        static int counter = 0;
        const QString name = QStringLiteral("%1.%2_%3.zirk").arg(QDateTime::currentSecsSinceEpoch()).arg(getpid()).arg(++counter);
        QFile file(FPath + QStringLiteral("/tmp/") + name);
        // A failed assertion leaves only Deliver. The calling test is marked as failed but goes
        // on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Passing both texts to one arg call fills them in together, so a percent sign and digit
        // inside from is not taken for a place to fill. The empty line ends the header.
        file.write(QStringLiteral("From: %1\r\nTo: someone@example.org\r\nSubject: %2\r\n\r\nHello.\r\n")
                       .arg(from, subject)
                       .toUtf8());
        // Closing writes out what is still buffered. The rename then shows the server a complete
        // message, never a half-written one.
        file.close();
        ASSERT_TRUE(QFile::rename(file.fileName(), FPath + QStringLiteral("/new/") + name));
    }

private:
    QString FPath;
};

// A port that takes connections and never says a word.
class TSilentServer
{
public:
    TSilentServer()
    {
        FFd = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed structure leaves the port at 0, which lets the system choose a free one.
        // getsockname reads back which it was, so test runs side by side do not fight over a fixed
        // number.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // accept is never called. The system itself completes connections waiting in the queue, so
        // a client gets connected and then waits for a greeting that does not come.
        listen(FFd, 4);
        socklen_t len = sizeof a;
        getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~TSilentServer() { close(FFd); }
    int Port = 0;

private:
    int FFd = -1;
};

TMailAccount Account(const zirk::test::Peer& peer, int n, bool plain, const char* type)
{
    TMailAccount a;
    // Host and port must be chosen by the same flag, as the peer has one pair for plain
    // connections and another for those with STLS. A port value that is not a number becomes 0.
    a.Server = QString::fromLatin1(plain ? peer.Value("PLAIN_HOST") : peer.Host());
    a.Port = (plain ? peer.Value("PLAIN_PORT") : peer.Value("PORT")).toInt();
    a.Type = QLatin1String(type);
    a.UserName = QString::fromUtf8(peer.User(n));
    a.Password = QString::fromUtf8(peer.Password(n));
    return a;
}

// Declares peer in the body of the test, so it cannot be wrapped in a block of its own. GTEST_FAIL
// returns from the function, which therefore has to return void. A missing server fails the test
// and does not skip it.
#define NEED_DOVECOT(peer)                                          \
    const zirk::test::Peer peer = Dovecot();                        \
    if (!peer.Available())                                          \
        GTEST_FAIL() << qPrintable(peer.Error);

}  // namespace

TEST(Dovecot, LogsInWithUserPassAndApopOverStlsAndWithout)
{
    NEED_DOVECOT(peer);
    struct Case
    {
        bool Plain;
        const char* Type;
    } cases[] = {{false, "POP3"}, {false, "APOP"}, {true, "POP3"}, {true, "APOP"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Type) + (c.Plain ? " without TLS" : " with STLS"));
        // A new client for each case, so that IsTls and OffersStls tell of this log-in and not of
        // the one before.
        TPop3Client client;
        const TMailAccount account = Account(peer, 2, c.Plain, c.Type);
        // An empty string means the log-in worked; otherwise the string is the error text.
        EXPECT_EQ(TestMailAccount(account, client, peer.CaFile()), QString());
        EXPECT_EQ(client.IsTls(), !c.Plain) << "STLS is used whenever it is offered";
        EXPECT_EQ(client.OffersStls(), !c.Plain);
    }
    // STLS with a certificate the client cannot check: no log-in in clear instead.
    TPop3Client client;
    // The server is the same as in the first case, which logged in; what is missing is the CA
    // file.
    const QString error = TestMailAccount(Account(peer, 2, false, "POP3"), client, QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("TLS failed"))) << qPrintable(error);
}

TEST(Dovecot, TheCheckReportsOnlyNewMailByUidl)
{
    NEED_DOVECOT(peer);
    // Holds the seen list for the whole test, as every run below uses the same folder.
    QTemporaryDir dir;
    TMaildir box(QString::fromLocal8Bit(peer.Value("MAILDIR2")));
    box.Clear();
    box.Deliver(QStringLiteral("Alice <alice@example.org>"), QStringLiteral("one"));
    box.Deliver(QStringLiteral("Alice <alice@example.org>"), QStringLiteral("one"));  // same header, other id
    // Each call builds a new TMailCheck, so what one run knows of an earlier one can come only
    // from the files in the folder. The counts below thus test what was stored, not what an object
    // remembers.
    auto run = [&] {
        TMailCheck check;
        check.Accounts = {Account(peer, 2, false, "POP3")};
        check.Folder = dir.path() + QStringLiteral("/EMail");
        check.ExtraCaFile = peer.CaFile();
        check.Run();
        EXPECT_TRUE(check.Errors.isEmpty()) << qPrintable(check.Errors.join(u'\n'));
        return check.NewLines;
    };
    EXPECT_EQ(run().size(), 2) << "the server's ids tell identical headers apart";
    EXPECT_TRUE(run().isEmpty());
    box.Clear();
    // Besides reporting nothing, this run has to write the seen list anew: the two ids stored by
    // the first run are gone from the mailbox and must be gone from the list read below.
    EXPECT_TRUE(run().isEmpty());
    // The file's path is worked out from the folder and the account, so both must be the same as
    // in run.
    const QString seen = TMailCheck::SeenFile(dir.path() + QStringLiteral("/EMail"), Account(peer, 2, false, "POP3"));
    EXPECT_TRUE(TMailCheck::LoadSeen(seen).isEmpty()) << "deleted mail drops out of the seen list";
}

// The built library through a recording host.
class LarkbellPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The old values must be read before the variables are changed, since TearDown restores
        // them from these members.
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        m_savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // Settings in the temporary folder; no desktop keyring: the
        // passwords go to the private file.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
        // The same place as XDG_CONFIG_HOME, set above, with /zirk added. The tests write accounts
        // and read the settings file through this folder.
        zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/config/zirk"));
        Host.Folder = m_dir.path() + QStringLiteral("/plugins");
        // RTLD_NOW resolves the functions the module needs at once, so a missing one fails here
        // with a message from dlerror and not in the middle of a test. RTLD_LOCAL keeps the
        // module's symbols from serving libraries loaded later.
        m_module = dlopen(LARKBELL_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(m_module) << dlerror();
        Plugin = zirk::test::NewPlugin(m_module);
        ASSERT_TRUE(Plugin);
    }
    void TearDown() override
    {
        // The plug-in's code lives in the module, so the last reference has to go before dlclose.
        // Released afterwards, it would call into code that is no longer mapped.
        Plugin.Reset();
        // GoogleTest runs TearDown even when SetUp failed, so the module may not have been loaded.
        if (m_module)
            dlclose(m_module);
        zirk::platform::SetRegistryFolder(QString());
        // The first element spells out the pair type, and the other two braces take theirs from
        // it.
        for (auto [name, value] : {std::pair{"XDG_CONFIG_HOME", m_savedConfig}, {"DBUS_SESSION_BUS_ADDRESS", m_savedBus},
                                   {"XDG_RUNTIME_DIR", m_savedRuntime}}) {
            // qgetenv returns an empty array both for a variable that is not set and for one set
            // to nothing; both end up unset.
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    // The host's 500 ms ticks.
    void Tick(int count)
    {
        // The assertion below leaves only Tick, so a plug-in without the timer interface marks the
        // test as failed and the test goes on without ticks.
        const ZRef<IZIRKTimerPlugin> timer = ZQuery<IZIRKTimerPlugin>(Plugin.Get());
        ASSERT_TRUE(timer);
        for (int i = 0; i < count; ++i)
            timer->Tick();
    }

    // Declared before Host and Plugin. Members are destroyed in reverse order, so the folder is
    // removed last.
    QTemporaryDir m_dir;
    QByteArray m_savedConfig, m_savedBus, m_savedRuntime;
    void* m_module = nullptr;
    TRecordingMailHost Host;
    ZRef<IZIRKPlugin> Plugin;
};

TEST_F(LarkbellPluginTest, NewMailIsAnnouncedOnceInOneNotification)
{
    NEED_DOVECOT(peer);
    TMaildir box(QString::fromLocal8Bit(peer.Value("MAILDIR1")));
    box.Clear();
    // The account of this own JID, as the accounts window keeps it.
    const TMailAccount account = Account(peer, 1, true, "APOP");
    // Makes sure the password really holds both characters. The notifications further down then
    // show that such a password comes through storing, reading and the log-in unchanged.
    ASSERT_TRUE(account.Password.contains(u';') && account.Password.contains(u'/'));
    {
        // Lies under Host.Folder, which the plug-in learns from its host. The object is gone at
        // the end of the block, so the plug-in has to take the password from what was stored.
        TMailSecrets secrets(nullptr, Host.Folder + QStringLiteral("/EMail/passwords"));
        ASSERT_TRUE(WriteAccounts(QStringLiteral("romeo@example.org"), {account}, 5, secrets));
    }
    {
        QFile settings(zirk::platform::RegistryFile(zirk::platform::RegRoot::CurrentUser));
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        const QByteArray bytes = settings.readAll();
        // Finding the user name proves that this is the file the account went into. Without that,
        // the missing password in the next check would say nothing.
        EXPECT_TRUE(bytes.contains(peer.User(1)));
        EXPECT_FALSE(bytes.contains(peer.Password(1))) << "the password never is in the settings";
    }
    // All three messages are there before the first check, so they have to arrive together in one
    // notification.
    for (const char* who : {"Alice <alice@example.org>", "bob@example.org", "Carol <carol@example.org>"})
        box.Deliver(QLatin1String(who), QStringLiteral("hello"));

    Plugin->Init(&Host);
    EXPECT_EQ(Host.NotifierCaption, "EMail notifier");
    EXPECT_EQ(Host.NotifierImage, 130);
    EXPECT_TRUE(ZQuery<IZIRKSetupPlugin>(Plugin.Get()));
    EXPECT_EQ(Host.Notifier, ZQuery<IZIRKNotifierClickPlugin>(Plugin.Get()).Get());

    // Twenty ticks of 500 ms stand for ten seconds. Events are then pumped for a moment, so that a
    // check started too early would have a chance to show its notification.
    Tick(20);
    zirk::test::PumpEvents(50);
    EXPECT_TRUE(Host.Notifications.isEmpty()) << "the first check comes with the 21st tick";
    Tick(1);
    // The tick only starts the check. Its result arrives later through the event loop, so the test
    // waits for it, up to 20 seconds.
    ASSERT_TRUE(WaitUntil([&] { return !Host.Notifications.isEmpty(); }, 20000));
    const QString where = QStringLiteral(", To: %1@%2").arg(account.UserName, account.Server);
    // A single arg call replaces every %1, so the same ending goes behind all three senders. The
    // senders stand in the order of delivery.
    EXPECT_EQ(Host.Notifications[0],
              QStringLiteral("New messages available\r\nFrom: Alice <alice@example.org>%1\r\n"
                             "From: bob@example.org%1\r\nFrom: Carol <carol@example.org>%1")
                  .arg(where));

    box.Deliver(QStringLiteral("Dave <dave@example.org>"), QStringLiteral("later"));
    // A minute is 120 ticks, so five minutes are 600. Counted from the tick that started the first
    // check, 599 ticks must bring nothing and the 600th starts the next check.
    Tick(5 * 120 - 1);
    zirk::test::PumpEvents(50);
    EXPECT_EQ(Host.Notifications.size(), 1) << "not before the period is over";
    Tick(1);
    ASSERT_TRUE(WaitUntil([&] { return Host.Notifications.size() == 2; }, 20000));
    // Only Dave is named, although the first three messages are still in the mailbox: they are in
    // the seen list by now.
    EXPECT_EQ(Host.Notifications[1], QStringLiteral("New messages available\r\nFrom: Dave <dave@example.org>%1").arg(where));
}

TEST_F(LarkbellPluginTest, TheIntervalChosenInTheAccountsWindowHoldsAfterARestart)
{
    NEED_DOVECOT(peer);
    // A mailbox of its own: the other checks run meanwhile.
    TMaildir box(QString::fromLocal8Bit(peer.Value("MAILDIR3")));
    box.Clear();
    {
        TMailSecrets secrets(nullptr, Host.Folder + QStringLiteral("/EMail/passwords"));
        // Stored with 5 minutes, so a check after two can only come from the choice made in the
        // window below.
        ASSERT_TRUE(WriteAccounts(QStringLiteral("romeo@example.org"), {Account(peer, 3, true, "POP3")}, 5, secrets));
    }
    Plugin->Init(&Host);
    {
        // The user picks 2 minutes in the accounts window.
        TWhenShown<QDialog> shown([](QDialog* form) {
            // The window is reached through object names and Qt's own classes alone, so renaming
            // PeriodBox or OkButton in the form breaks this test.
            auto* period = form->findChild<QComboBox*>(QStringLiteral("PeriodBox"));
            ASSERT_TRUE(period);
            period->setCurrentIndex(period->findText(QStringLiteral("2")));
            form->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
        });
        // Setup returns only when the window has closed, so the handler that fills and closes it
        // has to be in place before this call.
        ZQuery<IZIRKSetupPlugin>(Plugin.Get())->Setup();
        ASSERT_TRUE(shown.Seen());
    }
    // The program ends and starts again.
    Plugin.Reset();
    // The module stays loaded and only the plug-in object is new, so the interval has to come from
    // the stored settings.
    Plugin = zirk::test::NewPlugin(m_module);
    ASSERT_TRUE(Plugin);
    Plugin->Init(&Host);
    box.Deliver(QStringLiteral("Alice <alice@example.org>"), QStringLiteral("one"));
    // The new object starts its count afresh, so its first check again comes with the 21st tick.
    Tick(21);
    ASSERT_TRUE(WaitUntil([&] { return Host.Notifications.size() == 1; }, 20000));
    box.Deliver(QStringLiteral("Bob <bob@example.org>"), QStringLiteral("two"));
    // Two minutes are 240 ticks: nothing after 239, a check with the next one. Had the 5 minutes
    // stayed in force, the second notification would need 600 ticks.
    Tick(2 * 120 - 1);
    zirk::test::PumpEvents(50);
    EXPECT_EQ(Host.Notifications.size(), 1) << "not before the two minutes are over";
    Tick(1);
    ASSERT_TRUE(WaitUntil([&] { return Host.Notifications.size() == 2; }, 20000)) << "checked after two minutes";
    EXPECT_TRUE(Host.Notifications[1].contains(QStringLiteral("Bob <bob@example.org>")));
}

// "Test it!" in the account dialog.
class MailServerTestButton : public ::testing::Test
{
protected:
    // Runs the test with form filled from account; returns what the box said
    // and how long it took, and checks that the window kept working.
    QString RunTest(TMailServerForm& form, const TMailAccount& account, qint64* elapsedMs = nullptr)
    {
        form.SetAccount(account);
        EXPECT_TRUE(form.TestButton->isEnabled());
        int beats = 0;
        // This timer fires only while an event loop runs in this thread, so its beats show whether
        // the window stays alive during the test.
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++beats; });
        heartbeat.start(20);
        // Must exist before the click: the test ends in a message box, which would otherwise wait
        // for somebody to press OK.
        TAnswerMessageBox box(QMessageBox::Ok);
        QElapsedTimer clock;
        clock.start();
        const QString error = form.TestButtonClick();
        if (elapsedMs)
            *elapsedMs = clock.elapsed();
        EXPECT_TRUE(box.Seen());
        // An empty error stands for success, which the box words as "All fine!". Any other error
        // has to be shown exactly as it is returned.
        EXPECT_EQ(box.Text(), error.isEmpty() ? QStringLiteral("All fine!") : error);
        // At one beat every 20 ms, 200 ms leave room for about ten, and two are enough to pass.
        // Shorter runs are not judged, as they may end before the timer gets its turn.
        if (clock.elapsed() > 200) {
            EXPECT_GT(beats, 1) << "events go on while the test runs";
        }
        return error;
    }
};

TEST_F(MailServerTestButton, GivesClearErrorsWithoutFreezing)
{
    NEED_DOVECOT(peer);
    TMailServerForm form;
    form.ExtraCaFile = peer.CaFile();
    EXPECT_EQ(RunTest(form, Account(peer, 2, false, "POP3")), QString());

    // Differs from the account that has just passed in its password alone, so the refusal can have
    // no other cause.
    TMailAccount wrong = Account(peer, 2, false, "POP3");
    wrong.Password = QStringLiteral("not-the-password");
    const QString refused = RunTest(form, wrong);
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Log-in refused"))) << qPrintable(refused);

    TMailAccount closed = Account(peer, 2, false, "POP3");
    closed.Port = peer.Value("CLOSED_PORT").toInt();
    qint64 ms = 0;
    const QString unreachable = RunTest(form, closed, &ms);
    EXPECT_TRUE(unreachable.startsWith(QStringLiteral("Cannot connect to 127.0.0.1:"))) << qPrintable(unreachable);
    // The refused connection has to be reported at once and not after waiting for a time-out.
    EXPECT_LT(ms, 5000);
}

TEST_F(MailServerTestButton, CancelAndTimeOutEndASilentServer)
{
    TSilentServer silent;
    TMailAccount account;
    account.Server = QStringLiteral("127.0.0.1");
    account.Port = silent.Port;
    account.UserName = QStringLiteral("u");
    account.Password = QStringLiteral("p");
    TMailServerForm form;
    form.SetAccount(account);

    // Presses Cancel as soon as the waiting window appears. The server never answers, so nothing
    // else could end the test this early.
    TWhenShown<TWaitForm> cancel([](TWaitForm* wait) {
        EXPECT_TRUE(wait->CancelButton->isEnabled());
        wait->CancelButton->click();
    });
    QElapsedTimer clock;
    clock.start();
    // No TAnswerMessageBox is in place yet, so a cancelled test has to return without a box that
    // waits for OK.
    EXPECT_EQ(form.TestButtonClick(), QStringLiteral("Cancelled."));
    EXPECT_TRUE(cancel.Seen());
    EXPECT_LT(clock.elapsed(), 5000);

    // 300 ms appear in the message as 0.3 seconds. The short limit also keeps the test itself
    // quick.
    form.TestTimeoutMs = 300;
    TAnswerMessageBox box(QMessageBox::Ok);
    const QString error = form.TestButtonClick();
    EXPECT_EQ(error, QStringLiteral("No answer from the server within 0.3 seconds."));
}
