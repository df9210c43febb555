/*
 * Exercises a store shaped like the Windows registry: backslash-separated key paths and typed
 * values, kept in a JSON file per root. Most tests run in a fixture that points the store at a
 * folder inside a temporary directory, write through one Registry object, then check the result
 * through another object, the raw bytes, the mode bits or the inode. The chosen folder, open
 * batches and the pending sync belong to the process, not to a Registry object, so tests affect
 * one another unless that state is put back. The last tests leave the fixture and drive the folder
 * choice through environment variables.
 */
#include "platform/registry.h"
#include "tests/support/warninglog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>

using namespace zirk::platform;

namespace {

// GoogleTest builds a new fixture object for each test, so a test starts with an empty directory
// of its own and no user file is touched.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, which would otherwise run with
        // a useless path.
        ASSERT_TRUE(m_dir.isValid());
        // Neither of these two levels exists yet. The store has to make them itself, which lets a
        // later test check the mode it gives the folder.
        m_folder = m_dir.path() + QStringLiteral("/config/zirk");
        SetRegistryFolder(m_folder);
    }
    // An empty folder name brings back the default. This runs before m_dir is destroyed, so the
    // store is not left pointing at a deleted directory.
    void TearDown() override { SetRegistryFolder(QString()); }

    // Asks the store for the path on each call, so it follows the folder set in SetUp.
    QString HiveFile() const { return RegistryFile(RegRoot::CurrentUser); }

    QTemporaryDir m_dir;
    QString m_folder;
};

// Returns the permission bits of a path, or -1 when stat fails, which no expected mode can equal.
int ModeOf(const QString& path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file type but keeps the set-id and sticky bits: a regular file with mode 0100600
    // gives 0600, while a stray sticky bit would still make the comparison fail.
    return st.st_mode & 07777;
}

TEST_F(RegistryTest, AwkwardStringsRoundTripExactlyThroughTheFile)
{
    // Characters that a line-based or separator-based format would trip over, then a leading NUL
    // and a null string. QString compares null and empty as equal, so the last entry only asks for
    // an empty string back.
    const QString values[] = {
        QStringLiteral("  leading and trailing  "),
        QStringLiteral("\"quoted\" 'single'"),
        QStringLiteral("a;b;c;"),
        QStringLiteral("key=value=more"),
        QStringLiteral("line one\r\nline two\nthree\r"),
        QStringLiteral("tab\there\\back\\slash"),
        QString::fromUtf8("Ünïcödé Ж 日本 \xF0\x9F\x98\x80"),
        QStringLiteral("[section]"),
        QString(QChar(0)) + QStringLiteral("nul inside"),
        QString(),
    };
    {
        Registry reg;
        // The path starts with a backslash here and without one when it is read back below; both
        // must name the same key.
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Quorvel Software\\ZIRK\\Accounts\\work"), true));
        int i = 0;
        for (const auto& v : values)
            ASSERT_TRUE(reg.WriteString(QStringLiteral("v%1").arg(i++), v));
    }
    // A second process would start from the file alone.
    QFile::copy(HiveFile(), HiveFile() + QStringLiteral(".copy"));
    // QFile::rename refuses to overwrite, so the old file must go before the copy takes its name.
    // The result is a different file with the same bytes.
    QFile::remove(HiveFile());
    QFile::rename(HiveFile() + QStringLiteral(".copy"), HiveFile());

    Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("Software\\Quorvel Software\\ZIRK\\Accounts\\work")));
    int i = 0;
    // The index rebuilds the names v0, v1 and so on in the order they were written, and is printed
    // on failure to show which string broke.
    for (const auto& v : values) {
        QString got;
        ASSERT_TRUE(reg.ReadString(QStringLiteral("v%1").arg(i), got)) << i;
        EXPECT_EQ(got, v) << i;
        ++i;
    }
}

// The file is the indented text QJsonDocument makes of its document, so a
// file an earlier writer left is not rewritten when nothing changed: every
// type, escapes, characters beyond the first plane and code units that are
// no character.
TEST_F(RegistryTest, TheFileIsTheIndentedTextOfItsJsonDocument)
{
    // Covers the short escapes, control characters and their neighbours 0x7f and 0x80, two- to
    // four-byte UTF-8, surrogates alone and in the wrong order, and noncharacters. The entry at
    // index 3 is used again below as a value name, so its position matters.
    const QString texts[] = {
        QStringLiteral("plain"),
        QStringLiteral("\"\\/\b\f\n\r\t"),
        QString(QChar(0)) + QChar(0x1f) + QChar(0x7f) + QChar(0x80),
        QString::fromUtf8("\xC3\xA9 \xD0\x96 \xE6\x97\xA5 \xF0\x9F\x98\x80"),
        QString(QChar(0xd800)) + QStringLiteral("lone high"),
        QStringLiteral("lone low ") + QChar(0xdc00),
        QString(QChar(0xdc00)) + QChar(0xd800),
        QString(QChar(0xfffe)) + QChar(0xffff),
        QString(),
    };
    Registry reg;
    // Quotes and non-ASCII letters in the key name check that names are escaped like values.
    ASSERT_TRUE(reg.OpenKey(QString::fromUtf8("\\Software\\\xC3\x9Cn\xC3\xAF \"key\"\\Sub"), true));
    int i = 0;
    for (const QString& text : texts)
        ASSERT_TRUE(reg.WriteString(QStringLiteral("s%1").arg(i++), text));
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("min"), std::numeric_limits<qint32>::min()));
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("max"), std::numeric_limits<qint32>::max()));
    // The length is given because the data starts with a NUL, where a plain conversion from the
    // literal would stop. Three escaped bytes, a space and six letters make 10.
    ASSERT_TRUE(reg.WriteBinary(QStringLiteral("bytes"), QByteArray("\0\xff\x80 binary", 10)));
    ASSERT_TRUE(reg.WriteBinary(QStringLiteral("empty"), QByteArray()));
    // Leaves a key with no values and no subkeys, so the text of an empty key is compared too.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Empty"), true));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software"), true));
    ASSERT_TRUE(reg.WriteString(texts[3], QStringLiteral("named beyond ASCII")));
    // An empty name addresses the default value of the key.
    ASSERT_TRUE(reg.WriteString(QString(), QStringLiteral("default")));

    QFile f(HiveFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // Parsing and printing again must give the same bytes, so a difference in indentation, member
    // order or escaping fails even though the file would still parse.
    EXPECT_EQ(doc.toJson(QJsonDocument::Indented), text);
}

TEST_F(RegistryTest, KeyPathsAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Quorvel Software\\ZIRK"), true));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("BaseDir"), QStringLiteral("/home/a/ZIRK/")));
    // Closed first, so the path reported below can only come from the next OpenKey.
    reg.CloseKey();

    // Passing false means open without creating, so success proves that the other spelling and the
    // trailing backslash found the existing key.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("software\\QUORVEL SOFTWARE\\zirk\\"), false));
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Quorvel Software\\ZIRK"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("basedir")), QStringLiteral("/home/a/ZIRK/"));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("BASEDIR"), QStringLiteral("/x/")));
    // Still one name, in its first spelling: the write through BASEDIR changed the existing value
    // and added none.
    EXPECT_EQ(reg.GetValueNames(), QStringList{QStringLiteral("BaseDir")});
    // Doubled backslashes, leading or between names, count as a single separator.
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\\\SOFTWARE\\\\quorvel software")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("Software\\Other")));
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("Software\\Other"), false));
}

TEST_F(RegistryTest, TypedValuesKeepTheirTypeAndRefuseOtherReads)
{
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Test"), true));
    // Twelve bytes include the literal's own terminator: four escaped bytes, a space, six letters
    // and the closing NUL. Zero bytes at both ends must survive.
    const QByteArray blob("\x00\x01\xFF\xFE binary", 12);
    // Written as a difference because 2147483648 does not fit an int, so the minimum cannot be
    // spelled as a negated literal.
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("n"), -2147483647 - 1));
    ASSERT_TRUE(reg.WriteBinary(QStringLiteral("b"), blob));
    ASSERT_TRUE(reg.WriteString(QString(), QStringLiteral("default value")));

    qint32 n = 0;
    QByteArray b;
    QString s;
    EXPECT_TRUE(reg.ReadInteger(QStringLiteral("N"), n));
    EXPECT_EQ(n, -2147483647 - 1);
    EXPECT_TRUE(reg.ReadBinary(QStringLiteral("b"), b));
    EXPECT_EQ(b, blob);
    EXPECT_TRUE(reg.ReadString(QString(), s));
    EXPECT_EQ(s, QStringLiteral("default value"));
    // The stored type is strict: an integer is not converted to text, nor binary data to a number.
    // The reader gets false instead.
    EXPECT_FALSE(reg.ReadString(QStringLiteral("n"), s));
    EXPECT_FALSE(reg.ReadInteger(QStringLiteral("b"), n));
    EXPECT_EQ(reg.GetDataType(QStringLiteral("n")), RegDataType::Integer);
    EXPECT_EQ(reg.GetDataType(QStringLiteral("missing")), RegDataType::None);

    // A write of another type replaces the value.
    ASSERT_TRUE(reg.WriteString(QStringLiteral("n"), QStringLiteral("5")));
    EXPECT_EQ(reg.GetDataType(QStringLiteral("n")), RegDataType::String);
    EXPECT_TRUE(reg.DeleteValue(QStringLiteral("N")));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("n")));
    // Deleting a value that is already gone reports false, so the result tells whether something
    // was removed.
    EXPECT_FALSE(reg.DeleteValue(QStringLiteral("n")));
}

// Reading a value of another key leaves the open key alone and reads
// exactly what opening that key and reading would.
TEST_F(RegistryTest, ReadStringOfReadsAnotherKeyWithoutOpeningIt)
{
    Registry writer;
    ASSERT_TRUE(writer.OpenKey(QStringLiteral("Software\\Test\\Account"), true));
    ASSERT_TRUE(writer.WriteString(QStringLiteral("Host"), QStringLiteral("example.org")));
    ASSERT_TRUE(writer.WriteString(QStringLiteral("empty"), QString()));
    ASSERT_TRUE(writer.WriteInteger(QStringLiteral("port"), 5222));

    Registry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Other"), true));
    // An empty string that exists is told apart from a missing value by the result and by the
    // output, which becomes empty instead of staying as it was. An integer counts as not found,
    // and a value in a subkey is not found through its parent.
    const struct
    {
        const char* path;
        const char* name;
        bool found;
        const char* value;
    } cases[] = {
        {"Software\\Test\\Account", "Host", true, "example.org"},
        {"\\software\\TEST\\\\account\\", "HOST", true, "example.org"},
        {"Software\\Test\\Account", "empty", true, ""},
        {"Software\\Test\\Account", "port", false, "unchanged"},
        {"Software\\Test\\Account", "missing", false, "unchanged"},
        {"Software\\Test\\Missing", "Host", false, "unchanged"},
        {"Software\\Test", "Host", false, "unchanged"},
    };
    for (const auto& c : cases) {
        // Preset to a marker so that a failed read which clears or changes the output is caught.
        QString value = QStringLiteral("unchanged");
        EXPECT_EQ(reg.ReadStringOf(QString::fromLatin1(c.path), QString::fromLatin1(c.name), value), c.found)
            << c.path << " " << c.name;
        EXPECT_EQ(value, QString::fromLatin1(c.value)) << c.path << " " << c.name;
    }
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Other"));
    // Another writer's change is seen at once.
    ASSERT_TRUE(writer.WriteString(QStringLiteral("Host"), QStringLiteral("example.net")));
    QString value;
    // A fresh object with no key open is enough, since the path is given in the call.
    EXPECT_TRUE(Registry().ReadStringOf(QStringLiteral("Software\\Test\\Account"), QStringLiteral("host"), value));
    EXPECT_EQ(value, QStringLiteral("example.net"));
}

TEST_F(RegistryTest, DeleteKeyRemovesTheSubtreeAndClosesAKeyInside)
{
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Classes\\xmpp\\shell\\open\\command"), true));
    ASSERT_TRUE(reg.WriteString(QString(), QStringLiteral("/opt/zirk/Hopwick %1")));
    Registry other;
    ASSERT_TRUE(other.OpenKey(QStringLiteral("Software\\Classes"), false));
    // Only direct children are listed: xmpp appears, the shell key below it does not.
    EXPECT_EQ(other.GetKeyNames(), QStringList{QStringLiteral("xmpp")});

    // The path counts from the root, not from the open key: Software\Classes is open here, yet the
    // full path is what finds xmpp.
    EXPECT_TRUE(other.DeleteKey(QStringLiteral("software\\classes\\XMPP")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("Software\\Classes\\xmpp")));
    // The open key is the parent of the deleted one, so it stays open and merely loses its child.
    EXPECT_TRUE(other.HasOpenKey());
    EXPECT_TRUE(other.GetKeyNames().isEmpty());
    EXPECT_FALSE(other.DeleteKey(QStringLiteral("Software\\Classes\\xmpp")));
    // Now an ancestor of the open key goes, and the object must drop its key rather than keep one
    // that no longer exists.
    EXPECT_TRUE(other.DeleteKey(QStringLiteral("Software")));
    EXPECT_FALSE(other.HasOpenKey());
}

TEST_F(RegistryTest, SubKeysAreListedInNameOrder)
{
    Registry reg;
    // Created out of order on purpose, so a listing in creation order would fail.
    for (const char* name : {"work", "Default_account_name", "home", "Alpha"})
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Accounts\\") + QLatin1String(name), true));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Accounts"), false));
    EXPECT_EQ(reg.GetKeyNames(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Default_account_name"),
                                              QStringLiteral("home"), QStringLiteral("work")}));
}

TEST_F(RegistryTest, FilesArePrivateAndReplacedAtomically)
{
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Test"), true));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("a"), QStringLiteral("1")));
    EXPECT_EQ(ModeOf(m_folder), 0700);
    EXPECT_EQ(ModeOf(HiveFile()), 0600);

    // A hard link to the old file keeps the old content: the file was
    // replaced by rename, never rewritten in place.
    const QString link = m_dir.path() + QStringLiteral("/old.reg");
    // A hard link shares the inode, so writing in place would show through it. It lies outside the
    // registry folder so that the file listing at the end does not count it, but in the same
    // temporary directory, because hard links cannot cross file systems.
    ASSERT_EQ(::link(QFile::encodeName(HiveFile()).constData(), QFile::encodeName(link).constData()), 0);
    QFile f(link);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    ASSERT_TRUE(reg.WriteString(QStringLiteral("a"), QStringLiteral("2")));
    // Opening again reads from the start of the file the link names, which is still the old inode
    // after the rename.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(ModeOf(HiveFile()), 0600);
    // No temporary or lock file is left behind.
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files), QStringList{QStringLiteral("user.reg")});
}

// Writing what the file already holds leaves the file alone (no new file
// is put in place); a real change, also after another writer's, replaces it.
TEST_F(RegistryTest, AWriteThatChangesNothingLeavesTheFileAlone)
{
    // The inode number stands for the identity of the file: it changes when a new file is renamed
    // into place and stays when nothing is written. Zero means that stat failed.
    const auto inode = [&] {
        struct stat st{};
        return ::stat(QFile::encodeName(HiveFile()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Test"), true));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("a"), QStringLiteral("1")));
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("n"), 7));
    const ino_t first = inode();
    ASSERT_NE(first, ino_t(0));
    EXPECT_TRUE(reg.WriteString(QStringLiteral("a"), QStringLiteral("1")));
    EXPECT_TRUE(reg.WriteInteger(QStringLiteral("n"), 7));
    // A second object writing the same value must find it unchanged as well, without having
    // written it itself.
    Registry other;
    ASSERT_TRUE(other.OpenKey(QStringLiteral("Software\\Test"), true));
    EXPECT_TRUE(other.WriteString(QStringLiteral("a"), QStringLiteral("1")));
    EXPECT_EQ(inode(), first);

    EXPECT_TRUE(reg.WriteString(QStringLiteral("a"), QStringLiteral("2")));
    const ino_t second = inode();
    // A replacement file is made while the old one still exists, so the two cannot share an inode
    // number.
    EXPECT_NE(second, first);
    EXPECT_EQ(other.ReadString(QStringLiteral("a")), QStringLiteral("2"));
    // Checked again after a replacement: the comparison must use the present content, not that of
    // the first file.
    EXPECT_TRUE(reg.WriteInteger(QStringLiteral("n"), 7));
    EXPECT_EQ(inode(), second);
}

TEST_F(RegistryTest, ABatchWritesTheFileOnceWhenTheLastOneEnds)
{
    // Reads the bytes past the store, so content still held in memory by a batch is not mistaken
    // for written content.
    const auto onDisk = [&] {
        QFile f(HiveFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Test"), true));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("before"), QStringLiteral("0")));
    const QByteArray start = onDisk();
    {
        // Batches nest, and the file is written only when the outermost one ends.
        RegistryBatch outer;
        RegistryBatch inner;
        ASSERT_TRUE(reg.WriteString(QStringLiteral("a"), QStringLiteral("1")));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("n"), 7));
        // The batch takes no Registry argument, so writes through another object and to another
        // key are held back as well.
        Registry other;
        ASSERT_TRUE(other.OpenKey(QStringLiteral("Software\\Test\\Sub"), true));
        ASSERT_TRUE(other.WriteString(QStringLiteral("b"), QStringLiteral("2")));
        // Read back at once in this process; the file waits.
        EXPECT_EQ(reg.ReadString(QStringLiteral("a")), QStringLiteral("1"));
        EXPECT_EQ(onDisk(), start);
        EXPECT_TRUE(inner.Finish());
        // A repeated Finish must not count as the end of the outer batch. If it did, the file
        // would be written here and the next comparison would fail.
        EXPECT_TRUE(inner.Finish());  // once only
        EXPECT_EQ(onDisk(), start);
        EXPECT_TRUE(outer.Finish());
        const QByteArray after = onDisk();
        EXPECT_TRUE(after.contains("\"a\"") && after.contains("\"n\"") && after.contains("\"b\"")) << after.constData();
    }
    // Ended: writes go to the file one by one again; a batch that changed
    // nothing writes nothing.
    ASSERT_TRUE(reg.WriteString(QStringLiteral("c"), QStringLiteral("3")));
    EXPECT_TRUE(onDisk().contains("\"c\""));
    const QByteArray now = onDisk();
    {
        // Ended by its destructor, without a call to Finish.
        RegistryBatch idle;
        EXPECT_TRUE(reg.WriteString(QStringLiteral("c"), QStringLiteral("3")));
    }
    EXPECT_EQ(onDisk(), now);
}

// A batch that makes the file (a first start) does not wait for the disk;
// SyncRegistry does later. A batch over an existing file, and any single
// write, waits as always, and a synced file leaves nothing to sync.
TEST_F(RegistryTest, ABatchThatMakesTheFileLeavesItsSyncForLater)
{
    // Clears a sync that an earlier test in this process may have left pending, which would upset
    // the checks below.
    ASSERT_TRUE(SyncRegistry());
    const auto onDisk = [&] {
        QFile f(HiveFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    Registry reg;
    {
        RegistryBatch batch;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Test"), true));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("a"), QStringLiteral("1")));
        // While the batch is open nothing has reached the file, so there is nothing to sync yet.
        EXPECT_FALSE(RegistrySyncPending());
        EXPECT_TRUE(batch.Finish());
    }
    EXPECT_TRUE(onDisk().contains("\"a\"")) << onDisk().constData();
    EXPECT_EQ(ModeOf(HiveFile()), 0600);
    EXPECT_EQ(ModeOf(m_folder), 0700);
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files), QStringList{QStringLiteral("user.reg")});
    EXPECT_TRUE(RegistrySyncPending());
    EXPECT_TRUE(SyncRegistry());
    EXPECT_FALSE(RegistrySyncPending());

    // The file exists now: a batch waits for the disk itself.
    {
        // Ends through the destructor, which has to write and sync just as Finish does.
        RegistryBatch batch;
        ASSERT_TRUE(reg.WriteString(QStringLiteral("b"), QStringLiteral("2")));
    }
    EXPECT_TRUE(onDisk().contains("\"b\""));
    EXPECT_FALSE(RegistrySyncPending());

    // A single write after an unsynced batch replaces the file synced.
    ASSERT_TRUE(QFile::remove(HiveFile()));
    {
        // With the file removed, this batch makes it anew and so postpones its sync again,
        // although the same process wrote it before.
        RegistryBatch batch;
        ASSERT_TRUE(reg.WriteString(QStringLiteral("c"), QStringLiteral("3")));
    }
    EXPECT_TRUE(RegistrySyncPending());
    // This write carries the value c along and syncs the whole file, which settles the pending
    // sync without a call to SyncRegistry.
    ASSERT_TRUE(reg.WriteString(QStringLiteral("d"), QStringLiteral("4")));
    EXPECT_FALSE(RegistrySyncPending());
    EXPECT_TRUE(onDisk().contains("\"c\"") && onDisk().contains("\"d\""));
}

// A later sync that fails says so, once, and leaves nothing pending.
TEST_F(RegistryTest, ALaterSyncThatFailsSaysSo)
{
    ASSERT_TRUE(SyncRegistry());
    Registry reg;
    {
        RegistryBatch batch;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Test"), true));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("a"), QStringLiteral("1")));
    }
    ASSERT_TRUE(RegistrySyncPending());
    // The file is gone before the sync can reach it.
    ASSERT_TRUE(QFile::remove(HiveFile()));
    // Started only after the file is removed, so what it collects comes from the sync calls below.
    zirk::test::WarningLog log;
    EXPECT_FALSE(SyncRegistry());
    ASSERT_EQ(log.Warnings.size(), 1);
    EXPECT_TRUE(log.Warnings.front().contains(HiveFile())) << log.Warnings.front().toStdString();
    // A failed sync is not kept for another try. The next call therefore has nothing to do,
    // returns true and adds no second warning.
    EXPECT_FALSE(RegistrySyncPending());
    EXPECT_TRUE(SyncRegistry());
    EXPECT_EQ(log.Warnings.size(), 1);
}

TEST_F(RegistryTest, ABatchThatCannotWriteSaysSo)
{
    // A folder in the file's place: the new file cannot be put there.
    ASSERT_TRUE(QDir().mkpath(HiveFile() + QStringLiteral("/in the way")));
    Registry reg;
    RegistryBatch batch;
    // Opening and writing succeed because a batch changes only memory at first; the failure can
    // surface no earlier than Finish.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Test"), true));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("a"), QStringLiteral("1")));
    EXPECT_FALSE(batch.Finish());
    // The failed write must leave the obstacle as it was. It holds a subfolder, so it could not be
    // removed as an empty directory either.
    EXPECT_TRUE(QFileInfo(HiveFile()).isDir());
}

TEST_F(RegistryTest, ChangesOfAnotherWriterArePickedUpAndMerged)
{
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Test"), true));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("mine"), QStringLiteral("1")));

    // Another process replaces the file with its own version.
    QFile f(HiveFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    // Renames the value in the text and keeps its data, so the other version has "theirs" with 1
    // and no "mine".
    text.replace("\"mine\"", "\"theirs\"");
    const QString tmp = HiveFile() + QStringLiteral(".tmp");
    QFile t(tmp);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(text);
    t.close();
    ASSERT_TRUE(QFile::remove(HiveFile()));
    ASSERT_TRUE(QFile::rename(tmp, HiveFile()));

    // The key was opened before the file was replaced, and it reads the new content without being
    // opened again.
    EXPECT_EQ(reg.ReadString(QStringLiteral("theirs")), QStringLiteral("1"));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("mine"), QStringLiteral("2")));
    // The write was added to the other version instead of putting the old content back. The order
    // is that of insertion, as sorting would put "mine" first.
    EXPECT_EQ(reg.GetValueNames(), (QStringList{QStringLiteral("theirs"), QStringLiteral("mine")}));
}

TEST_F(RegistryTest, ADamagedFileIsSetAsideNotOverwritten)
{
    // Nothing has used the store yet, so the folder must be made here before a file can be planted
    // in it.
    ASSERT_TRUE(QDir().mkpath(m_folder));
    QFile f(HiveFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();

    Registry reg;
    // A file that does not parse reads as an empty registry, and creating keys still works
    // afterwards.
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("Software")));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software"), true));
    QFile aside(HiveFile() + QStringLiteral(".damaged"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{ not json"));
}

TEST_F(RegistryTest, RootsAreSeparateFilesAndReadOnlyKeysRefuseWrites)
{
    Registry user(RegRoot::CurrentUser);
    Registry machine(RegRoot::LocalMachine);
    ASSERT_TRUE(user.OpenKey(QStringLiteral("SOFTWARE\\Aspell"), true));
    EXPECT_FALSE(machine.KeyExists(QStringLiteral("SOFTWARE\\Aspell")));
    EXPECT_NE(RegistryFile(RegRoot::CurrentUser), RegistryFile(RegRoot::LocalMachine));

    // The same object opens the key again, so the refusal comes from the way it was opened and not
    // from the file's permissions.
    ASSERT_TRUE(user.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Aspell")));
    EXPECT_FALSE(user.WriteString(QStringLiteral("Path"), QStringLiteral("/x")));
    // With no key open a write reports failure, and a listing comes back empty.
    Registry closed;
    EXPECT_FALSE(closed.WriteString(QStringLiteral("x"), QStringLiteral("y")));
    EXPECT_TRUE(closed.GetValueNames().isEmpty());
}

TEST(RegistryFolderTest, DefaultFollowsXdgConfigHome)
{
    // A chosen folder would take precedence over the variable, so it is cleared first.
    SetRegistryFolder(QString());
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/zirk-xdg-test");
    EXPECT_EQ(RegistryFolder(), QStringLiteral("/tmp/zirk-xdg-test/zirk"));
    // The XDG rules want an absolute path here; a relative one is ignored and the default below
    // the home directory applies.
    qputenv("XDG_CONFIG_HOME", "relative/path");
    EXPECT_EQ(RegistryFolder(), QDir::homePath() + QStringLiteral("/.config/zirk"));
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so the former state is restored exactly.
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
}

// Keys go to the file of the folder in force at each access: a changed
// variable or chosen folder is followed at once.
TEST(RegistryFolderTest, AccessesFollowTheFolderAsItChanges)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    const auto restore = [&](const char* name, const QByteArray& old) {
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    };
    SetRegistryFolder(QString());
    // Uses a new Registry for each call, so the folder is looked up afresh and no open key carries
    // over from the previous one.
    const auto write = [](const char* value) {
        Registry reg;
        return reg.OpenKey(QStringLiteral("Software\\Test"), true)
            && reg.WriteString(QStringLiteral("where"), QString::fromLatin1(value));
    };
    // Gives a null string when the value is absent, which compares equal to the QString() expected
    // below.
    const auto read = [] {
        QString value;
        return Registry().ReadStringOf(QStringLiteral("Software\\Test"), QStringLiteral("where"), value) ? value
                                                                                                      : QString();
    };
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("a"))));
    ASSERT_TRUE(write("a"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("b"))));
    // The value written under folder a must not show through from memory once the variable names
    // folder b.
    EXPECT_EQ(read(), QString());
    ASSERT_TRUE(write("b"));
    // Without the XDG variable the folder comes from HOME, which is moved into the temporary
    // directory so that the real one is not written.
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    EXPECT_EQ(read(), QString());
    ASSERT_TRUE(write("home"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("home/.config/zirk/user.reg"))));
    SetRegistryFolder(dir.filePath(QStringLiteral("chosen")));
    // A chosen folder wins over both variables. It is empty, so nothing is found until the choice
    // is cleared again.
    EXPECT_EQ(read(), QString());
    SetRegistryFolder(QString());
    EXPECT_EQ(read(), QStringLiteral("home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("a"))));
    // Coming back to the first folder finds its own value, so the writes to the others did not
    // reach it.
    EXPECT_EQ(read(), QStringLiteral("a"));
    // The environment belongs to the whole process, so later tests would otherwise use paths in a
    // directory that is about to be deleted.
    restore("XDG_CONFIG_HOME", oldXdg);
    restore("HOME", oldHome);
}

}  // namespace
