// Hopwick: what text a link hands over, and the built program reaching
// receivers that listen in this process.
#include "hopwick/hopwick.h"
#include "core/xmpplink.h"
#include "platform/handoff.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include <gmock/gmock.h>
#include "support/waituntil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using zirk::platform::HandOffListener;
using zirk::platform::HandOffRecord;
using zirk::platform::HandOffRecords;
using testing::IsEmpty;

namespace {

const QString Emoji = QString::fromUcs4(U"\U0001F600");

struct LinkCase {
    const char* Name;
    QString Link;
    QString Text; // empty: nothing is sent
};

const LinkCase LinkCases[] = {
    {"user link", QStringLiteral("xmpp:user@host"), QStringLiteral("user@host")},
    {"upper case with slashes", QStringLiteral("XMPP://host/"), QStringLiteral("host")},
    {"mixed case scheme", QStringLiteral("XmPp:host"), QStringLiteral("host")},
    {"scheme alone", QStringLiteral("xmpp:"), QString()},
    {"scheme and slashes alone", QStringLiteral("xmpp://"), QString()},
    {"scheme, slashes and one slash", QStringLiteral("xmpp:///"), QString()},
    {"no scheme", QStringLiteral("user@host"), QStringLiteral("user@host")},
    {"only one trailing slash", QStringLiteral("xmpp:host//"), QStringLiteral("host/")},
    {"query stays", QStringLiteral("xmpp:user@host?message;body=hi/"), QStringLiteral("user@host?message;body=hi")},
    {"resource kept", QStringLiteral("xmpp://user@host/res"), QStringLiteral("user@host/res")},
    {"scheme removed once", QStringLiteral("xmpp:xmpp:host"), QStringLiteral("xmpp:host")},
    {"outside the basic plane", QStringLiteral("xmpp:") + Emoji + QStringLiteral("@host"), Emoji + QStringLiteral("@host")},
    {"empty", QString(), QString()},
    // As long as the client reads a link, and no longer.
    {"longest", QStringLiteral("xmpp:") + QString(MaxXmppLinkLength, u'a'), QString(MaxXmppLinkLength, u'a')},
    {"one unit too long", QStringLiteral("xmpp://") + QString(MaxXmppLinkLength, u'a') + QStringLiteral("b/"), QString()},
    {"far too long", QStringLiteral("xmpp:") + QString(60000, u'a') + QStringLiteral("@x?join"), QString()},
};


struct Received {
    std::vector<HandOffRecord> Records;
    QStringList Texts;

    void Attach(HandOffListener& listener)
    {
        listener.OnRecord = [this](const HandOffRecord& r) { Records.push_back(r); };
        listener.OnText = [this](const QString& t) { Texts << t; };
    }
};

// Runs the built program with the runtime folder of the test.
class HopwickRun : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FRuntime.isValid());
        Folder = FRuntime.path() + QStringLiteral("/zirk");
    }

    // Runs hopwick and lets this process's listeners work meanwhile; the
    // program has sent everything once it has ended. It ends with the exit
    // code and the standard error given.
    void Run(const QStringList& arguments, int exitCode = 0, const QByteArray& said = QByteArray())
    {
        SCOPED_TRACE("hopwick " + arguments.join(u' ').toStdString());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime.isEmpty() ? FRuntime.path() : Runtime);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(HOPWICK_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(zirk::test::WaitUntil([&] { return process.state() == QProcess::NotRunning; }))
            << "hopwick did not end";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), exitCode);
        EXPECT_EQ(process.readAllStandardError().toStdString(), said.toStdString());
    }

    QTemporaryDir FRuntime;
    QString Folder;
    // The run-time folder hopwick is given, when not FRuntime.
    QString Runtime;
};

} // namespace

TEST(HopwickText, LinkRules)
{
    for (const LinkCase& c : LinkCases)
        EXPECT_EQ(hopwick::LinkText(c.Link), c.Text) << c.Name;
}

TEST_F(HopwickRun, EachLinkReachesTheReceiverAsItsRecords)
{
    HandOffListener listener;
    ASSERT_TRUE(listener.Listen(Folder));
    for (const LinkCase& c : LinkCases) {
        SCOPED_TRACE(c.Name);
        Received got;
        got.Attach(listener);
        Run({c.Link});
        if (c.Text.isEmpty()) {
            EXPECT_THAT(got.Records, IsEmpty());
            EXPECT_THAT(got.Texts, IsEmpty());
        } else {
            // a character outside the basic plane goes as its two surrogates
            EXPECT_EQ(got.Records, HandOffRecords(c.Text));
            EXPECT_EQ(got.Texts, QStringList{c.Text});
        }
    }
}

TEST_F(HopwickRun, TwoReceiversAtOnce)
{
    HandOffListener first, second;
    Received a, b;
    a.Attach(first);
    b.Attach(second);
    ASSERT_TRUE(first.Listen(Folder));
    ASSERT_TRUE(second.Listen(Folder));
    Run({QStringLiteral("xmpp:user@host")});
    EXPECT_EQ(a.Texts, QStringList{QStringLiteral("user@host")});
    EXPECT_EQ(b.Texts, QStringList{QStringLiteral("user@host")});
}

TEST_F(HopwickRun, NoReceiverRunning)
{
    // no folder yet, no argument at all, an empty folder, a dead client's socket
    Run({QStringLiteral("xmpp:user@host")});
    EXPECT_FALSE(QFileInfo::exists(Folder));
    Run({});
    ASSERT_TRUE(zirk::platform::EnsureHandOffFolder(Folder));
    Run({QStringLiteral("xmpp:user@host")});

    const QByteArray stale = QFile::encodeName(Folder + "/ZIRK_interprocess_message-1-dead");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, stale.constData(), size_t(stale.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
    Run({QStringLiteral("xmpp:user@host")});
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(stale)));
}

// A hand-off folder no client will listen in: the link is not lost without
// a word. With nothing to hand over there is nothing to say.
TEST_F(HopwickRun, AFolderNoClientListensInIsReported)
{
    const QByteArray folder = QFile::encodeName(Folder);
    const QString elsewhere = FRuntime.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const auto ownFolder = [&folder](mode_t mode) {
        return [&folder, mode] {
            ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
            ASSERT_EQ(::chmod(folder.constData(), mode), 0);
        };
    };
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
    };
    const Case cases[] = {
        {"open to others", ownFolder(0755)},
        {"open to the group", ownFolder(0770)},
        {"symbolic link", [&] { ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), folder.constData()), 0); }},
        {"plain file", [&] { QFile f(Folder); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }},
    };
    const QByteArray said = "hopwick: the link cannot reach ZIRK: its hand-off folder " + folder + " is not usable.\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Prepare();
        HandOffListener listener;
        ASSERT_FALSE(listener.Listen(Folder)) << "the client refuses it too";
        Run({QStringLiteral("xmpp:user@host")}, 1, said);
        Run({QStringLiteral("xmpp:")});
        Run({});
        ::unlink(folder.constData());
        ::rmdir(folder.constData());
    }
}

// A run-time folder too deep for a socket's address: hopwick finds the
// short folder the client of that run-time folder listens in.
TEST_F(HopwickRun, ADeepRunTimeFolderStillReachesTheClient)
{
    Runtime = FRuntime.path() + QStringLiteral("/") + QString(120, u'r');
    ASSERT_TRUE(QDir().mkpath(Runtime));
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Runtime));
    const QString folder = zirk::platform::HandOffFolder();
    const auto restore = qScopeGuard([&] {
        if (had)
            qputenv("XDG_RUNTIME_DIR", saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        QDir(folder).removeRecursively();
    });
    HandOffListener listener;
    Received got;
    got.Attach(listener);
    ASSERT_TRUE(listener.Listen()) << folder.toStdString();
    Run({QStringLiteral("xmpp:user@host")});
    EXPECT_EQ(got.Texts, QStringList{QStringLiteral("user@host")});
}
