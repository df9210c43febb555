// The start-up sequence: the display check, the xmpp: link handler, and the
// program itself started twice.
#include "app/startup.h"

#include "app/startfonts.h"

#include "core/settings.h"
#include "platform/desktop.h"
#include "platform/handoff.h"
#include "platform/registry.h"

#include "gui/modaldriver.h"
#include "tests/support/programhome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>


using zirk::test::WaitUntil;

namespace {

TEST(Startup, DisplayDepthCheck)
{
    struct Case
    {
        int depth;
        bool usable;
        const char* message;
    } cases[] = {{4, false, "ZIRK can't run in 4 bpp mode."}, {1, false, "ZIRK can't run in 1 bpp mode."},
                 {8, true, ""},
                 {32, true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        QString message;
        EXPECT_EQ(DisplayDepthUsable(c.depth, message), c.usable);
        EXPECT_EQ(message, QString::fromLatin1(c.message));
    }
}

// The configuration the start reads is the library's own: the same
// font and the same order of stand-ins for every request.
TEST(StartFonts, ConfigurationReadIsTheLibrarysOwn)
{
    ASSERT_TRUE(StartFonts::ReadConfiguration());
    FcConfig* read = FcConfigReference(nullptr);
    FcConfig* own = FcInitLoadConfigAndFonts();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(read, own);
    const auto answers = [](FcConfig* config, const char* request) {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(request));
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        QStringList files;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* text = FcNameUnparse(match);
            files << QString::fromUtf8(reinterpret_cast<const char*>(text));
            FcStrFree(text);
            FcPatternDestroy(match);
        }
        if (FcFontSet* sorted = FcFontSort(config, pattern, FcTrue, nullptr, &result)) {
            for (int i = 0; i < sorted->nfont; ++i) {
                FcChar8* file = nullptr;
                if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                    files << QString::fromUtf8(reinterpret_cast<const char*>(file));
            }
            FcFontSetDestroy(sorted);
        }
        FcPatternDestroy(pattern);
        return files;
    };
    const char* const requests[] = {"sans-serif", "serif", "monospace", "Tahoma", "DejaVu Sans:bold",
                                    "Arial:italic:pixelsize=11", "Courier New", ":lang=ja", ":lang=ar"};
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        const QStringList expected = answers(own, request);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(answers(read, request), expected);
    }
    FcConfigDestroy(own);
    FcConfigDestroy(read);
}

// Without a display the program says so in one line and ends with status 1
// (not in the toolkit's abort).
TEST(Startup, NoDisplayIsOneLineAndStatusOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char* displays[] = {nullptr, "", ":9999"};
    for (const char* display : displays) {
        SCOPED_TRACE(display ? display : "unset");
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (display)
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(ZIRK_BINARY_DIR "/zirk"));
        p.start();
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(p.readAllStandardError(), QByteArray("zirk: no display could be opened\n"));
    }
}

class DesktopFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_saved = {qgetenv("XDG_DATA_HOME"), qgetenv("XDG_CONFIG_HOME")};
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
        Program = m_dir.path() + QStringLiteral("/program dir");
        QDir().mkpath(Program);
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", m_saved.value(0));
        qputenv("XDG_CONFIG_HOME", m_saved.value(1));
    }
    QString Entry() const
    {
        return zirk::platform::UserApplicationsFolder() + u'/' + QString::fromLatin1(XmppHandlerEntry);
    }
    void MakeHopwick()
    {
        QFile f(Program + QStringLiteral("/hopwick"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QTemporaryDir m_dir;
    QList<QByteArray> m_saved;
    QString Program;
};

TEST_F(DesktopFolders, LinkHandlerFollowsTheHandOffProgram)
{
    MakeHopwick();
    RegisterXmppProtocol(Program);
    QFile entry(Entry());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    entry.close();
    EXPECT_TRUE(text.contains(("Exec=\"" + Program + "/hopwick\" %u").toUtf8())) << text.constData();
    EXPECT_EQ(zirk::platform::DefaultUrlHandler(QStringLiteral("xmpp")), QString::fromLatin1(XmppHandlerEntry));
    // The hand-off program is gone: the handler left from before goes too.
    QFile::remove(Program + QStringLiteral("/hopwick"));
    RegisterXmppProtocol(Program);
    EXPECT_FALSE(QFileInfo::exists(Entry()));
    EXPECT_TRUE(zirk::platform::DefaultUrlHandler(QStringLiteral("xmpp")).isEmpty());
}

TEST_F(DesktopFolders, SomebodyElsesEntryIsNotRemoved)
{
    QDir().mkpath(zirk::platform::UserApplicationsFolder());
    QFile entry(Entry());
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nExec=other %u\n");
    entry.close();
    RegisterXmppProtocol(Program);
    EXPECT_TRUE(QFileInfo::exists(Entry()));
}

// Two runs of the program with one user's folders.
class TwoInstances : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_env = zirk::test::ProgramHome(m_dir.path());
    }
    void TearDown() override
    {
        for (QProcess* p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
            delete p;
        }
    }

    QProcess* Launch()
    {
        auto* p = new QProcess();
        p->setProcessEnvironment(m_env);
        p->setProgram(QStringLiteral(ZIRK_BINARY_DIR "/zirk"));
        p->start();
        m_processes.append(p);
        return p;
    }

    // The runs get a run-time folder too deep for a socket's address; the
    // hand-off folder they find instead.
    QString UseDeepRunTimeFolder()
    {
        const QString deep = m_dir.path() + QStringLiteral("/run/") + QString(100, u'r');
        if (!QDir().mkpath(deep))
            return QString();
        QFile::setPermissions(deep, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), deep);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
        const QString folder = zirk::platform::HandOffFolder();
        if (had)
            qputenv("XDG_RUNTIME_DIR", saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        return folder.startsWith(deep) ? QString() : folder;
    }
    // Ends the runs (they are deleted at the end).
    void EndAll()
    {
        for (QProcess* p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }

    // Hand-off sockets of running clients (in the folder given, else in the
    // one of the run-time folder made here).
    int Listeners(const QString& folder = QString()) const
    {
        return int(QDir(folder.isEmpty() ? m_dir.path() + QStringLiteral("/run/zirk") : folder)
                       .entryList({QStringLiteral("ZIRK_interprocess_message-*")}, QDir::System)
                       .size());
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QList<QProcess*> m_processes;
};

// The second start brings the running client to the front and says so;
// it never ends without a word.
TEST_F(TwoInstances, SecondStartBringsTheFirstToTheFront)
{
    QProcess* first = Launch();
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return Listeners() == 1; }, 20000)) << "the first instance runs";
    QProcess* second = Launch();
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(second->readAllStandardError(),
              QByteArray("zirk: ZIRK is already running; its window was brought to the front.\n"));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(Listeners(), 1);
}

// A run-time folder too deep for a socket's address: the first client
// listens in the short folder that stands in for it, and the second start
// finds it there.
TEST_F(TwoInstances, SecondStartFindsTheFirstUnderADeepRunTimeFolder)
{
    const QString folder = UseDeepRunTimeFolder();
    ASSERT_FALSE(folder.isEmpty());
    const auto cleanUp = qScopeGuard([&] {
        EndAll();
        QDir(folder).removeRecursively();
    });

    QProcess* first = Launch();
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return Listeners(folder) == 1; }, 20000)) << "the first instance listens";
    QProcess* second = Launch();
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(second->readAllStandardError(),
              QByteArray("zirk: ZIRK is already running; its window was brought to the front.\n"));
    EXPECT_EQ(first->state(), QProcess::Running);
}

// A client whose hand-off folder cannot be used (its stand-in in /tmp is a
// link someone made, or a folder that has been open to others) runs on,
// uses nothing of it, and says that links and a second start cannot reach it.
TEST_F(TwoInstances, AClientThatCannotListenSaysSo)
{
    const QString folder = UseDeepRunTimeFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QByteArray path = QFile::encodeName(folder);
    const QString elsewhere = m_dir.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const auto cleanUp = qScopeGuard([&] {
        EndAll();
        ::unlink(path.constData());
        ::rmdir(path.constData());
    });
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        QString Untouched; // the folder where nothing may appear
    };
    const Case cases[] = {
        {"link", [&] { ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), path.constData()), 0); },
         elsewhere},
        {"open to others", [&] {
             ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
             ASSERT_EQ(::chmod(path.constData(), 0755), 0);
         }, folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Prepare();
        QProcess* client = Launch();
        ASSERT_TRUE(client->waitForStarted(10000));
        QByteArray said;
        EXPECT_TRUE(WaitUntil(
            [&] {
                said += client->readAllStandardError();
                return said.contains("zirk: links and a second start cannot reach this client");
            },
            20000))
            << said.constData();
        EXPECT_EQ(client->state(), QProcess::Running);
        EXPECT_TRUE(QDir(c.Untouched).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
        EndAll();
        ::unlink(path.constData());
        ::rmdir(path.constData());
    }
}

TEST_F(TwoInstances, SideBySideWhenTheAccountAllowsIt)
{
    // The account store of the runs: the registry stand-in in their config
    // folder.
    zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/config/zirk"));
    {
        TMyRegIniFile store;
        ASSERT_TRUE(store.WriteString("default", "multipleinstances", "0"));
    }
    zirk::platform::SetRegistryFolder(QString());
    QProcess* first = Launch();
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return Listeners() == 1; }, 20000));
    QProcess* second = Launch();
    // Started as the process object sees it, not only by its socket (a quick
    // start can listen before the start has been reported here).
    ASSERT_TRUE(second->waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return Listeners() == 2; }, 20000)) << "both run";
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(second->state(), QProcess::Running);
}

// A first start shows the log-in options before the main window is made;
// the main window still comes, in the turns after they are on screen: its
// plug-ins are loaded while the options wait for the user, and an end asked
// for then is a clean one.
TEST_F(TwoInstances, FirstStartMakesTheMainWindowBehindTheLogInOptions)
{
    QProcess* first = Launch();
    ASSERT_TRUE(first->waitForStarted(10000));
    const QString maps = QStringLiteral("/proc/%1/maps").arg(first->processId());
    const auto pluginsLoaded = [&] {
        QFile file(maps);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("/plugins/Confabra.so");
    };
    EXPECT_TRUE(WaitUntil(pluginsLoaded, 30000)) << "the main window's plug-ins";
    EXPECT_EQ(first->state(), QProcess::Running) << "the log-in options wait";
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(20000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
}

}  // namespace
