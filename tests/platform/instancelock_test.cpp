#include "platform/instancelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using zirk::platform::InstanceLock;
using zirk::platform::RuntimeFolder;

namespace {

class InstanceLockTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    const QString name = QStringLiteral("ZirkDesktopMessenger");

    // Starts a second process that tries the lock; returns its first line.
    QString StartHolder(QProcess& p)
    {
        p.start(QStringLiteral(ZIRK_LOCKHOLDER), {dir.path(), name});
        if (!p.waitForStarted(10000))
            return QStringLiteral("not started");
        if (!p.waitForReadyRead(10000))
            return QStringLiteral("no answer");
        return QString::fromLatin1(p.readLine()).trimmed();
    }
};

TEST_F(InstanceLockTest, SecondHolderIsRefusedWhileTheFirstHoldsIt)
{
    InstanceLock first(name, dir.path());
    InstanceLock second(name, dir.path());
    ASSERT_EQ(first.Acquire(), InstanceLock::Result::Acquired);
    EXPECT_EQ(first.Acquire(), InstanceLock::Result::Acquired);  // again: still ours
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::HeldElsewhere);
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::Acquired);
}

TEST_F(InstanceLockTest, OtherProcessRefusedWhileWeRun)
{
    InstanceLock mine(name, dir.path());
    ASSERT_EQ(mine.Acquire(), InstanceLock::Result::Acquired);
    QProcess p;
    EXPECT_EQ(StartHolder(p), QStringLiteral("busy"));
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(10000));
}

struct EndCase {
    const char* label;
    bool crash;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

class InstanceLockEndTest : public InstanceLockTest, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(InstanceLockEndTest, StartAllowedAfterTheFirstInstanceEnds)
{
    QProcess p;
    ASSERT_EQ(StartHolder(p), QStringLiteral("held"));
    InstanceLock mine(name, dir.path());
    EXPECT_EQ(mine.Acquire(), InstanceLock::Result::HeldElsewhere);

    if (GetParam().crash)
        p.kill();  // SIGKILL: nothing of the holder runs any more
    else
        p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(10000));

    // The lock file is still there, but nobody holds it.
    EXPECT_TRUE(QFileInfo::exists(mine.FilePath()));
    EXPECT_EQ(mine.Acquire(), InstanceLock::Result::Acquired);
}

INSTANTIATE_TEST_SUITE_P(Ends, InstanceLockEndTest,
                         ::testing::Values(EndCase{"normal", false}, EndCase{"crash", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(InstanceLockTest, LeftoverLockFileDoesNotBlock)
{
    QFile stale(dir.filePath(name + QStringLiteral(".lock")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("12345\n");
    stale.close();
    InstanceLock lock(name, dir.path());
    EXPECT_EQ(lock.Acquire(), InstanceLock::Result::Acquired);
}

TEST_F(InstanceLockTest, LinkInPlaceOfTheLockFileIsNotFollowed)
{
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::link(target, dir.filePath(name + QStringLiteral(".lock"))));
    InstanceLock lock(name, dir.path());
    // Not a refusal: the program may still run.
    EXPECT_EQ(lock.Acquire(), InstanceLock::Result::Failed);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(SingleInstanceTest, TheProgramHoldsTheLockUntilItEnds)
{
    QTemporaryDir base;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base.path()));
    EXPECT_FALSE(AnotherInstanceRunning());
    EXPECT_FALSE(AnotherInstanceRunning());  // asking again: still ours
    // A second program start sees it.
    QProcess p;
    p.start(QStringLiteral(ZIRK_LOCKHOLDER), {base.path() + QStringLiteral("/zirk"), QString::fromLatin1(InstanceMutexName)});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(p.waitForReadyRead(10000));
    EXPECT_EQ(QString::fromLatin1(p.readLine()).trimmed(), QStringLiteral("busy"));
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(10000));
    qputenv("XDG_RUNTIME_DIR", old);
}

TEST(RuntimeFolderTest, PrivateFolderUnderXdgRuntimeDir)
{
    QTemporaryDir base;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base.path()));
    const QString folder = RuntimeFolder();
    EXPECT_EQ(folder, base.path() + QStringLiteral("/zirk"));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link in the folder's place is refused.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QFile::link(base.path(), folder));
    EXPECT_TRUE(RuntimeFolder().isEmpty());
    qputenv("XDG_RUNTIME_DIR", old);
}

class EnsureFolderTest : public ::testing::Test
{
protected:
    QTemporaryDir home;
    QTemporaryDir outside;

    static void WriteFile(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
};

TEST_F(EnsureFolderTest, FileInTheWayInsideHomeIsReplaced)
{
    const QString spool = home.filePath(QStringLiteral("Spool"));
    WriteFile(spool);
    EnsureFolder(spool, home.path());
    EXPECT_TRUE(QFileInfo(spool).isDir());
}

TEST_F(EnsureFolderTest, MissingParentsAreMadeAndExistingFoldersKept)
{
    const QString deep = home.filePath(QStringLiteral("Spool/a@b/Unreaded"));
    EnsureFolder(deep, home.path());
    EXPECT_TRUE(QFileInfo(deep).isDir());
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(deep).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    WriteFile(deep + QStringLiteral("/keep"));
    EnsureFolder(deep, home.path());
    EXPECT_TRUE(QFileInfo::exists(deep + QStringLiteral("/keep")));
}

TEST_F(EnsureFolderTest, LinkInTheWayIsLeftAlone)
{
    const QString target = home.filePath(QStringLiteral("precious"));
    WriteFile(target);
    const QString link = home.filePath(QStringLiteral("Avatars"));
    ASSERT_TRUE(QFile::link(target, link));
    EnsureFolder(link, home.path());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(target).isFile());
}

TEST_F(EnsureFolderTest, FileOutsideHomeIsLeftAlone)
{
    const QString file = outside.filePath(QStringLiteral("vCards"));
    WriteFile(file);
    EnsureFolder(file, home.path());
    EXPECT_TRUE(QFileInfo(file).isFile());
    // Reached through a link inside home: still outside.
    ASSERT_TRUE(QFile::link(outside.path(), home.filePath(QStringLiteral("out"))));
    EnsureFolder(home.filePath(QStringLiteral("out/vCards")), home.path());
    EXPECT_TRUE(QFileInfo(file).isFile());
    // Without a home nothing is deleted.
    const QString inHome = home.filePath(QStringLiteral("Downloads"));
    WriteFile(inHome);
    EnsureFolder(inHome, QString());
    EXPECT_TRUE(QFileInfo(inHome).isFile());
}

TEST_F(EnsureFolderTest, HomeItselfAsFileIsKept)
{
    const QString fakeHome = outside.filePath(QStringLiteral("ZIRK"));
    WriteFile(fakeHome);
    EnsureFolder(fakeHome, fakeHome);
    EXPECT_TRUE(QFileInfo(fakeHome).isFile());
}

}  // namespace
