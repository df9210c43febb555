// Files, temporary names, host:port texts, locks, the object list and
// regular expressions of the antispam plug-in.
#include "plugins/antispam/fileutil.h"
#include "plugins/antispam/textutil.h"
#include "support/threadwait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace antispam;

namespace {

// Uses lstat, so a symbolic link is reported as itself and not as what it points to. The mask
// drops the file type and keeps the permission, setuid, setgid and sticky bits. If lstat fails,
// the test is marked failed and the zeroed structure yields 0.
mode_t ModeOf(const QByteArray& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.constData(), &st), 0) << path.constData();
    return st.st_mode & 07777;
}

// Holds the plug-in's local clock at one moment for as long as the object lives. The clock is
// shared by the whole process, so the destructor passes an empty function to take the fixed time
// out again before the next test.
class FixedLocalClock
{
public:
    explicit FixedLocalClock(const QDateTime& t)
    {
        SetLocalClock([t] { return t; });
    }
    ~FixedLocalClock() { SetLocalClock({}); }
};

} // namespace

TEST(AntispamFiles, NormalizeFolder)
{
    // Even with a closing slash asked for, an empty folder stays empty; a slash added here would
    // turn it into the root folder.
    EXPECT_EQ(NormalizeFolder("", true, true), "");
    // The first flag decides whether the result ends in a slash, the second whether backslashes
    // become slashes. With both set, \tmp\x becomes /tmp/x/.
    EXPECT_EQ(NormalizeFolder("\\tmp\\x", true, true), "/tmp/x/");
    // With the first flag off, a slash already at the end is taken away, not just left out.
    EXPECT_EQ(NormalizeFolder("/tmp/", false, false), "/tmp");
    EXPECT_EQ(NormalizeFolder("/tmp", true, false), "/tmp/");
    EXPECT_EQ(NormalizeFolder("a\\b", false, false), "a\\b");
}

TEST(AntispamFiles, FoldersAreMadePrivateWithTheirParents)
{
    QTemporaryDir dir;
    const QByteArray base = dir.path().toLocal8Bit();
    // None of the three levels exists yet, so ForceFolder has to make the parents as well. The
    // mode is then checked on the outermost and the innermost of them.
    const QByteArray deep = base + "/one/two/three/";
    EXPECT_FALSE(FolderExists(deep));
    EXPECT_TRUE(ForceFolder(deep));
    EXPECT_TRUE(FolderExists(deep));
    EXPECT_EQ(ModeOf(base + "/one"), 0700u);
    EXPECT_EQ(ModeOf(base + "/one/two/three"), 0700u);
    EXPECT_FALSE(FolderExists(base + "/missing"));
    // An empty path is refused, not taken for the current folder.
    EXPECT_FALSE(ForceFolder(""));
}

TEST(AntispamFiles, FileSizeOf)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("f");
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1234, 'x'));
    f.close();
    EXPECT_EQ(FileSizeOf(name.toLocal8Bit()), 1234);
    // A missing file and a folder both report 0, so a caller cannot tell them from an empty file
    // by the size alone.
    EXPECT_EQ(FileSizeOf(dir.filePath("missing").toLocal8Bit()), 0);
    EXPECT_EQ(FileSizeOf(dir.path().toLocal8Bit()), 0);
}

TEST(AntispamFiles, TempFolderIsPrivateAndUnpredictable)
{
    const QByteArray folder = TempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.endsWith('/'));
    EXPECT_TRUE(folder.startsWith(QDir::tempPath().toLocal8Bit()));
    // The closing slash is cut off because lstat would follow a symbolic link written with one;
    // without it the entry itself is examined.
    EXPECT_EQ(ModeOf(folder.chopped(1)), 0700u);
    EXPECT_EQ(TempFolder(), folder); // one per process
    // A folder that went away is made again, under a new name.
    ASSERT_TRUE(QDir(QString::fromLocal8Bit(folder)).removeRecursively());
    const QByteArray again = TempFolder();
    ASSERT_FALSE(again.isEmpty());
    EXPECT_NE(again, folder);
    EXPECT_EQ(ModeOf(again.chopped(1)), 0700u);
}

TEST(AntispamFiles, UniqueTempNamesAreCreatedExclusively)
{
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toLocal8Bit() + "/sub/";
    // With the clock held at 2006-12-09 14:05:09 the names below start with 20061209140509, which
    // makes them fully predictable.
    FixedLocalClock clock(QDateTime(QDate(2006, 12, 9), QTime(14, 5, 9)));

    // The counter is raised before it is used: set to 0x1233, it gives 1234 and then 1235, written
    // as four hexadecimal digits after the time.
    SetTempNameCounter(0x1233);
    const QByteArray a = UniqueTempName(folder, ".eml");
    const QByteArray b = UniqueTempName(folder, ".eml");
    EXPECT_EQ(a, folder + "200612091405091234.eml");
    EXPECT_EQ(b, folder + "200612091405091235.eml");
    // This also proves that the file exists, which the size check below cannot do, since
    // FileSizeOf gives 0 for a missing file too.
    EXPECT_EQ(ModeOf(a), 0600u);
    EXPECT_EQ(FileSizeOf(a), 0);
    // The folder "sub" was not there before the first call; UniqueTempName made it, and made it
    // private.
    EXPECT_EQ(ModeOf(folder.chopped(1)), 0700u);

    // The counter wraps to 0000.
    SetTempNameCounter(0xFFFF);
    EXPECT_EQ(UniqueTempName(folder, ".x"), folder + "200612091405090000.x");

    // A name someone else holds (here a link planted where the next name
    // will be) is passed over, never opened.
    const QByteArray target = dir.path().toLocal8Bit() + "/victim";
    // The link points to a file that does not exist. Creating 0001 without insisting on a new file
    // would follow the link and make "victim", which the last check would notice.
    ASSERT_EQ(symlink(target.constData(), (folder + "200612091405090001.x").constData()), 0);
    EXPECT_EQ(UniqueTempName(folder, ".x"), folder + "200612091405090002.x");
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(target)));
}

TEST(AntispamFiles, UniqueTempNamesAcrossThreads)
{
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toLocal8Bit() + '/';
    // Each thread appends to a list of its own, so the lists need no lock; they are read only
    // after all threads are joined.
    QList<QByteArray> names[4];
    std::thread threads[4];
    // The index is captured by value, as the loop changes it while the threads are already
    // running.
    for (int t = 0; t < 4; ++t)
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 50; ++i)
                names[t].append(UniqueTempName(folder, ".tmp"));
        });
    for (auto& t : threads)
        t.join();
    QSet<QByteArray> all;
    for (const auto& list : names)
        for (const auto& n : list) {
            EXPECT_FALSE(n.isEmpty());
            all.insert(n);
        }
    // Four threads with 50 names each give 200 different names. A duplicate, or several failed
    // calls returning an empty name, would make the set smaller.
    EXPECT_EQ(all.size(), 200);
}

TEST(AntispamFiles, SplitHostPort)
{
    // Either the address or the host is filled, never both. A port that is not a number from 1 to
    // 65535, such as abc, 0 or 70000, gives way to the default port, while the host is kept.
    const struct
    {
        const char* text;
        int defaultPort;
        const char* address;
        const char* host;
        int port;
    } cases[] = {
        {"[::1]:8080", 80, "::1", "", 8080},
        {"host:25", 110, "", "host", 25},
        {"10.1.2.3", 110, "10.1.2.3", "", 110},
        {"host:abc", 110, "", "host", 110},
        {"mail2", 110, "", "mail2", 110}, // a name ending in a digit is a name
        {"mail.example.org2:995", 110, "", "mail.example.org2", 995},
        {"  127.0.0.1:2525 ", 25, "127.0.0.1", "", 2525},
        {"host:70000", 110, "", "host", 110},
        {"host:0", 110, "", "host", 110},
        {"[fe80::1]", 443, "fe80::1", "", 443},
    };
    for (const auto& c : cases) {
        QByteArray address, host;
        int port = 0;
        // The result is true even for the rows with an unusable port, since the default port
        // stands in for it.
        EXPECT_TRUE(SplitHostPort(c.text, c.defaultPort, address, host, port));
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    EXPECT_TRUE(EndsWithLetter("abc"));
    EXPECT_FALSE(EndsWithLetter("ab1"));
    EXPECT_FALSE(EndsWithLetter(""));
}

// The library made its locks when it was loaded: a temporary name waits
// for the holder of lock 0.
TEST(AntispamFiles, TheLoadedLibraryGuardsTemporaryNames)
{
    // The lock is taken before the thread starts, so the thread cannot slip through ahead of it.
    EnterLock(0);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> named{false};
    std::thread other([&] {
        // The thread id is published before the call that should block, because the main thread
        // needs it to watch for the wait.
        tid = ThisThreadId();
        UniqueTempName(TempFolder(), ".tmp");
        named = true;
    });
    // The result is kept and checked only at the end. Leaving the test here would skip LeaveLock
    // and the join, and destroying a thread that was not joined ends the process.
    const bool blocked = WaitUntilBlocked(tid);
    EXPECT_FALSE(named) << "named while another held the lock";
    LeaveLock(0);
    other.join();
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(named);
}

TEST(AntispamFiles, LocksExistOnlyWhileCreated)
{
    ModuleStart();
    EnterLock(3);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EnterLock(3); // waits for the holder
        entered = true;
        LeaveLock(3);
    });
    // True however far the thread has got, as lock 3 is released only on the next line.
    EXPECT_FALSE(entered);
    LeaveLock(3);
    other.join();
    EXPECT_TRUE(entered);
    EnterLock(8); // out of range: nothing
    LeaveLock(-1);

    // From here on there are no locks, so EnterLock must return at once instead of touching a lock
    // that is gone.
    CreateLocks(false);
    EnterLock(0); // gone: nothing happens, nothing blocks
    LeaveLock(0);
    ModuleStop();
    // Starts the module again, so that tests run later in this process find their locks.
    ModuleStart();
}

TEST(AntispamFiles, ObjectCollectionKeepsWithoutOwning)
{
    int a = 1, b = 2, c = 3;
    TObjectCollection list;
    EXPECT_EQ(list.Add(&a), 0);
    EXPECT_EQ(list.AddNamed("bee", &b), 1);
    // Inserting at 0 moves the others up: the list is now c, a, b.
    list.Insert(0, &c);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Get<int>(0), &c);
    // An entry added without a name carries a single space, not an empty text.
    EXPECT_EQ(list.Name(0), " ");
    EXPECT_EQ(list.Name(2), "bee");
    EXPECT_EQ(list.IndexOf(&b), 2);
    EXPECT_EQ(list.IndexOf(nullptr), -1);
    // The list becomes c, b, b. IndexOf then finds the first b at 1, and Remove takes out only
    // that one, leaving c, b.
    list.SetObject(1, &b);
    EXPECT_EQ(list.IndexOf(&b), 1);
    list.Remove(&b);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get<int>(1), &b);
    list.Delete(0);
    EXPECT_EQ(list.Count(), 1);

    EXPECT_THROW(list.GetObject(5), std::out_of_range);
    EXPECT_THROW(list.Delete(-1), std::out_of_range);
    // By now the list holds only b, so removing a, which is no longer in it, throws instead of
    // being ignored.
    EXPECT_THROW(list.Remove(&a), std::out_of_range);
    EXPECT_THROW(list.Insert(3, &a), std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // The list held pointers to variables on the stack; had it deleted them, the program would not
    // get here intact.
    EXPECT_EQ(a + b + c, 6); // untouched
}

TEST(AntispamFiles, RegularExpressions)
{
    // The one or two spaces before the day allow for a one-digit day padded with a space, as in
    // "Dec  9". The year needs four digits, which is why "06" fails.
    const QByteArray day = "^... [A-Z][a-z][a-z] {1,2}[0-9]{1,2} [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2} [0-9]{4,4}$";
    EXPECT_TRUE(RegexMatch(day, "Sat Dec  9 14:05:09 2006", RegexExtended));
    EXPECT_FALSE(RegexMatch(day, "Sat Dec  9 14:05:09 06", RegexExtended));
    // Anchored at the start only, so the " *" after UTC(NIST) does no harm. The brackets are
    // escaped because an extended expression would otherwise read them as a group.
    const QByteArray nist =
        "^..... [0-9]{2,2}-[0-9]{2,2}-[0-9]{2,2} [0-9]{2,2}:[0-9]{2,2}:[0-9]{2,2} .. . . .{1,} UTC\\(NIST\\)";
    EXPECT_TRUE(RegexMatch(nist, "54078 06-12-09 14:05:09 00 0 0 50.0 UTC(NIST) *", RegexExtended));
    EXPECT_FALSE(RegexMatch("([", "x", RegexExtended)); // does not compile
    EXPECT_EQ(RegexCompile("([", RegexExtended), nullptr);
    // A null handle gives 0, the same as no match, and RegexFree accepts null, so a failed compile
    // needs no special path.
    EXPECT_EQ(RegexExecute(nullptr, "x"), 0);
    RegexFree(nullptr);
    RegexHandle h = RegexCompile("a+b", RegexExtended);
    ASSERT_NE(h, nullptr);
    // The expression may match anywhere: in "xaab" it finds "aab" after the x, while "xb" has no a
    // before the b.
    EXPECT_EQ(RegexExecute(h, "xaab"), 1);
    EXPECT_EQ(RegexExecute(h, "xb"), 0);
    RegexFree(h);
}
