// The lock of the store files: one holder at a time, in this process or
// another; nothing left behind, not even by a holder that died.
#include "platform/storefile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

}  // namespace
