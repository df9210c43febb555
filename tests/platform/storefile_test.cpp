// The lock of the store files: one holder at a time, in this process or
// another; nothing left behind, not even by a holder that died.
#include "platform/storefile.h"
#include "support/smalldisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zirk::platform;

namespace {

TEST(StoreFileLockTest, OneHolderAtATimeAndNothingLeftBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("data"));
    {
        StoreFileLock first(file);
        ASSERT_TRUE(first.Locked());
        StoreFileLock second(file, 0);
        EXPECT_FALSE(second.Locked());
    }
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".lock")));
    {
        StoreFileLock again(file, 0);
        EXPECT_TRUE(again.Locked());
    }
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".lock")));
}

TEST(StoreFileLockTest, AHolderThatDiedLeavesAFileButNoLock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("data"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* held = new StoreFileLock(file);
        _exit(held->Locked() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(QFile::exists(file + QStringLiteral(".lock")));
    StoreFileLock lock(file, 0);
    EXPECT_TRUE(lock.Locked());
}

// The stamps the reader and the locked writer give are those a later look at
// the file gives, also through a link: a store that keeps them sees no
// change that was not made.
TEST(StoreFileStampTest, ReadsAndLockedWritesGiveTheFilesStamp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("data"));
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(file, link));
    StoreFileLock lock(file);
    ASSERT_TRUE(lock.Locked());
    const struct
    {
        const char* text;
        bool sync;
        QString name;
    } writes[] = {{"first", true, file}, {"second", false, file}, {"third", true, link}};
    StoreFileStamp last;
    for (const auto& w : writes) {
        StoreFileStamp written, read;
        ASSERT_TRUE(WriteLockedStoreFile(w.name, w.text, w.sync, &written)) << w.text;
        EXPECT_TRUE(written.exists) << w.text;
        EXPECT_NE(written, last) << w.text;
        EXPECT_EQ(written, StoreFileStamp::Of(file)) << w.text;
        QByteArray text;
        ASSERT_TRUE(ReadStoreFile(w.name, text, &read)) << w.text;
        EXPECT_EQ(text, QByteArray(w.text));
        EXPECT_EQ(read, written) << w.text;
        struct stat st{};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << w.text;
        last = written;
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
              (QStringList{QStringLiteral("data"), QStringLiteral("data.lock"), QStringLiteral("link")}));
    // A folder or a pipe is no store file; the pipe holds nothing up.
    QByteArray text;
    EXPECT_FALSE(ReadStoreFile(dir.path(), text));
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_FALSE(ReadStoreFile(pipe, text));
}

// Both writes replace the file whole (a link to the old file keeps the old
// text), private, in a private folder they make, and leave no temporary
// file, also when they fail.
TEST(StoreFileWriteTest, SyncedAndUnsyncedWritesReplaceTheFileWhole)
{
    using Write = bool (*)(const QString&, const QByteArray&);
    const struct
    {
        const char* name;
        Write write;
    } writers[] = {{"synced", WriteStoreFile}, {"unsynced", WriteStoreFileUnsynced}};
    for (const auto& w : writers) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("store"));
        const QString file = folder + QStringLiteral("/data");
        ASSERT_TRUE(w.write(file, "first")) << w.name;
        const QString link = dir.filePath(QStringLiteral("old"));
        ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
        ASSERT_TRUE(w.write(file, QByteArray("second\0", 7))) << w.name;
        QByteArray text;
        ASSERT_TRUE(ReadStoreFile(file, text));
        EXPECT_EQ(text, QByteArray("second\0", 7)) << w.name;
        ASSERT_TRUE(ReadStoreFile(link, text));
        EXPECT_EQ(text, QByteArray("first")) << w.name;
        struct stat st{};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << w.name;
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << w.name;
        EXPECT_TRUE(SyncStoreFile(file)) << w.name;

        // A folder in the file's place: the write fails and leaves nothing.
        const QString blocked = folder + QStringLiteral("/blocked");
        ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
        EXPECT_FALSE(w.write(blocked, "text")) << w.name;
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("data")}) << w.name;
    }
    EXPECT_FALSE(SyncStoreFile(QStringLiteral("/nonexistent/zirk/data")));
}

// On a full disk every writer keeps the old file whole, says false, leaves
// no temporary file, and the failure is told once for the spell; when space
// is back the file is written and a new spell is told again.
TEST(StoreFileWriteTest, AFullDiskKeepsTheOldFileAndIsToldOnce)
{
    zirk::test::TSmallDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    using Write = bool (*)(const QString&, const QByteArray&);
    const struct
    {
        const char* name;
        Write write;
    } writers[] = {{"synced", WriteStoreFile},
                   {"unsynced", WriteStoreFileUnsynced},
                   {"private", [](const QString& f, const QByteArray& d) { return WritePrivateFile(f, d); }}};
    QStringList told;
    ForgetStoreWriteFailures();
    SetStoreWriteFailureHandler([&told](const QString& file, int error) {
        told << file + QStringLiteral(": ") + QString::number(error);
    });
    // Both fit in a writer's buffer: the failure shows only at its end.
    const QByteArray old(5000, 'o');
    const QByteArray big(8000, 'n');
    for (const auto& w : writers) {
        told.clear();
        const QString file = disk.FilePath(QString::fromLatin1(w.name));
        const QString other = file + QStringLiteral(".other");
        ASSERT_TRUE(w.write(file, old)) << w.name;
        ASSERT_TRUE(w.write(other, old)) << w.name;
        ASSERT_TRUE(disk.Fill()) << w.name;
        EXPECT_FALSE(w.write(file, big)) << w.name;
        EXPECT_FALSE(w.write(other, big)) << w.name;
        EXPECT_FALSE(w.write(file, big)) << w.name;
        QByteArray text;
        ASSERT_TRUE(ReadStoreFile(file, text)) << w.name;
        EXPECT_EQ(text, old) << w.name;
        EXPECT_EQ(QDir(disk.Path()).entryList(QDir::Files).filter(QString::fromLatin1(w.name)).size(), 2)
            << w.name << " leaves no temporary file";
        EXPECT_EQ(told, QStringList{file + QStringLiteral(": ") + QString::number(ENOSPC)}) << w.name;
        EXPECT_TRUE(StoreWriteFailing(file)) << w.name;

        // Space is back: the spell ends when both are written again.
        disk.Free();
        ASSERT_TRUE(w.write(file, big)) << w.name;
        ASSERT_TRUE(ReadStoreFile(file, text));
        EXPECT_EQ(text, big) << w.name;
        EXPECT_FALSE(StoreWriteFailing(file)) << w.name;
        ASSERT_TRUE(w.write(other, "x")) << w.name;
        ASSERT_TRUE(disk.Fill()) << w.name;
        EXPECT_FALSE(w.write(other, big)) << w.name;
        EXPECT_EQ(told.size(), 2) << w.name << " a new spell is told again";
        disk.Free();
        ASSERT_TRUE(w.write(other, "x")) << w.name;
        QFile::remove(file);
        QFile::remove(other);
    }
    // A handler set while a spell is on hears of it at once.
    SetStoreWriteFailureHandler(nullptr);
    told.clear();
    ASSERT_TRUE(disk.Fill());
    EXPECT_FALSE(WriteStoreFile(disk.FilePath(QStringLiteral("late")), big));
    SetStoreWriteFailureHandler([&told](const QString& file, int) { told << file; });
    EXPECT_EQ(told, QStringList{disk.FilePath(QStringLiteral("late"))});
    SetStoreWriteFailureHandler(nullptr);
    ForgetStoreWriteFailures();
}

}  // namespace
