// The files of the home folder on a disk that fills up: the history day
// files, the history writer's waiting entries, the roster cache, the vCard
// cache and the unread spool. Nothing stored before is lost, every file
// stays whole, and what could not be written is written once there is room.
#include "core/history.h"
#include "core/historykey.h"
#include "core/historywriter.h"
#include "core/vcardcache.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "modelsupport.h"
#include "platform/registry.h"
#include "platform/storefile.h"
#include "support/smalldisk.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

class FullDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!disk.Mounted())
            GTEST_SKIP() << disk.Why().toStdString();
        HomeDir = disk.Path();
        root = disk.FilePath(QStringLiteral("Spool/me@example.org"));
        ASSERT_TRUE(QDir().mkpath(root));
        SetHistoryRoot(root);
        ClearHistoryKey();
        zirk::platform::ForgetStoreWriteFailures();
    }
    void TearDown() override
    {
        ClearHistoryKey();
        SetHistoryRoot(QString());
        zirk::platform::ForgetStoreWriteFailures();
    }

    static QByteArray Read(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void Write(const QString& file, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QString Entry(const QString& body)
    {
        return QStringLiteral("<message from=\"juliet@example.org\" type=\"chat\" datetime=\"20240501T10:00:00\"><body>")
               + body + QStringLiteral("</body></message>");
    }
    // Bodies of the day file's readable entries, in order.
    static QStringList Bodies(const QString& path)
    {
        QStringList bodies;
        for (const auto& entry : ReadHistoryDay(path)) {
            bodies << entry->ChildText("body");
        }
        return bodies;
    }

    TSettingsScope settings;
    zirk::test::TSmallDisk disk;
    QString root;
    const QDate day{2024, 5, 1};
    const QString jid = QStringLiteral("juliet@example.org");
};

// Whatever state the day file was in, an entry that does not fit leaves
// every earlier entry readable (and a whole file whole); once there is room
// the same entry goes in after them.
TEST_F(FullDisk, HistoryDayFilesKeepTheirEntries)
{
    QByteArray five = HistoryHeader;
    QStringList fiveBodies;
    for (int i = 1; i <= 5; ++i) {
        five += Entry(QStringLiteral("entry %1").arg(i)).toUtf8();
        fiveBodies << QStringLiteral("entry %1").arg(i);
    }
    const struct
    {
        const char* name;
        QByteArray content;
        bool whole;  // a complete document before the append
    } cases[] = {
        {"whole", five + HistoryTrailer, true},
        {"cut short by a crash", five + "<message from=\"juliet@example.org\"><bo", false},
        {"closing cut off", five + "</messa", false},
        {"damaged by a NUL byte", five + QByteArray("<x>\0</x>", 8) + HistoryTrailer, false},
    };
    const QString big = QString(8000, u'b');
    for (const auto& c : cases) {
        const QString path = HistoryDayFile(jid, day);
        Write(path, c.content);
        ASSERT_TRUE(disk.Fill()) << c.name;
        EXPECT_FALSE(AppendHistoryEntry(jid, day, Entry(big))) << c.name;
        EXPECT_EQ(Bodies(path), fiveBodies) << c.name;
        if (c.whole) {
            EXPECT_EQ(Read(path), c.content) << c.name << ": the file is as it was";
        }
        EXPECT_TRUE(zirk::platform::StoreWriteFailing(path)) << c.name;

        disk.Free();
        ASSERT_TRUE(AppendHistoryEntry(jid, day, Entry(big))) << c.name;
        QStringList expected = fiveBodies;
        expected << big;
        EXPECT_EQ(Bodies(path), expected) << c.name;
        EXPECT_TRUE(ParseXmlString(Read(path))) << c.name;
        EXPECT_FALSE(zirk::platform::StoreWriteFailing(path)) << c.name;
        QDir(HistoryDayFolder(day)).removeRecursively();
    }
}

// A new day file is written in parts; when its header and entry fit and
// its closing does not, the file is no stored entry: it goes, and the entry
// is written whole once there is room.
TEST_F(FullDisk, ANewDayFileWithoutRoomForItsClosingIsNotStored)
{
    const QString path = HistoryDayFile(jid, day);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(disk.Fill());
    // One page free again: header and entry fill it exactly.
    const QByteArray filler = QFile::encodeName(disk.FilePath(QStringLiteral(".filler")));
    const qint64 size = QFileInfo(QFile::decodeName(filler)).size();
    ASSERT_EQ(::truncate(filler.constData(), off_t(((size - 1) / 4096) * 4096)), 0);
    if (disk.FreeBytes() != 4096)
        GTEST_SKIP() << "the small disk does not count in pages of 4096 bytes";
    const qsizetype frame = Entry(QString()).toUtf8().size();
    const QString body(4096 - HistoryHeaderLength - frame, u'p');
    ASSERT_EQ(HistoryHeaderLength + Entry(body).toUtf8().size(), 4096);

    EXPECT_FALSE(AppendHistoryEntry(jid, day, Entry(body)));
    EXPECT_FALSE(QFileInfo::exists(path)) << Read(path).right(40).constData();
    EXPECT_TRUE(zirk::platform::StoreWriteFailing(path));

    disk.Free();
    ASSERT_TRUE(AppendHistoryEntry(jid, day, Entry(body)));
    EXPECT_EQ(Bodies(path), QStringList{body});
    EXPECT_TRUE(ParseXmlString(Read(path)));
}

// Entries the disk refused wait in memory, in order, behind which later
// ones queue; when there is room they are written in that order.
TEST_F(FullDisk, TheHistoryWriterKeepsWhatTheDiskRefused)
{
    THistoryWriter writer;
    const QString path = HistoryDayFile(jid, day);
    ASSERT_TRUE(writer.Save(jid, day, Entry(QStringLiteral("before")), false));
    ASSERT_TRUE(disk.Fill());
    const QString big = QString(8000, u'x');
    EXPECT_FALSE(writer.Save(jid, day, Entry(big), false));
    EXPECT_FALSE(writer.Save(jid, day, Entry(QStringLiteral("small")), false));
    EXPECT_EQ(writer.Pending().size(), 2u);
    writer.Flush(false);
    EXPECT_EQ(writer.Pending().size(), 2u);
    EXPECT_EQ(Bodies(path), QStringList{QStringLiteral("before")});

    disk.Free();
    writer.Flush(false);
    EXPECT_TRUE(writer.Pending().empty());
    EXPECT_EQ(Bodies(path), (QStringList{QStringLiteral("before"), big, QStringLiteral("small")}));
}

// Two program ends on a disk that stays full: the second keeps what the
// first kept, and the next start with room stores all of it in order.
TEST_F(FullDisk, EntriesKeptByTwoEndsAreAllStoredAtTheNextStart)
{
    QTemporaryDir settingsFolder;
    ASSERT_TRUE(settingsFolder.isValid());
    zirk::platform::SetRegistryFolder(settingsFolder.path());
    const auto restore = qScopeGuard([] { zirk::platform::SetRegistryFolder(QString()); });
    const QString path = HistoryDayFile(jid, day);
    ASSERT_TRUE(disk.Fill());
    // Each run's first entry is larger than anything left on the disk.
    const QStringList runs[] = {{QString(8000, u'a'), QStringLiteral("one")},
                                {QString(8000, u'b'), QStringLiteral("two")}};
    QStringList all;
    for (const QStringList& run : runs) {
        THistoryWriter writer;
        for (const QString& body : run)
            EXPECT_FALSE(writer.Save(jid, day, Entry(body), false));
        const std::vector<THistoryPending> refused = writer.FlushAtExit(false);
        ASSERT_EQ(refused.size(), size_t(run.size()));
        EXPECT_FALSE(THistoryWriter::KeepUnstored(refused).isEmpty());
        all += run;
    }
    EXPECT_TRUE(Bodies(path).isEmpty());

    disk.Free();
    THistoryWriter writer;
    EXPECT_EQ(writer.StoreKept(root), int(all.size()));
    EXPECT_EQ(Bodies(path), all);
    for (const QString& kept : THistoryWriter::KeptFiles(root))
        EXPECT_FALSE(QFileInfo::exists(kept)) << kept.toStdString();
}

// Home (the account and the settings folder) on the full disk: what the end
// could not store is kept in the run-time folder, and the next start stores
// it; with no room there either, nothing is kept.
TEST_F(FullDisk, WithHomeFullTheRunTimeFolderKeepsWhatTheEndCouldNotStore)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    zirk::platform::SetRegistryFolder(disk.FilePath(QStringLiteral("config")));
    const auto restore = qScopeGuard([&] {
        zirk::platform::SetRegistryFolder(QString());
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    });
    ASSERT_TRUE(QDir().mkpath(disk.FilePath(QStringLiteral("config"))));
    const QString path = HistoryDayFile(jid, day);
    ASSERT_TRUE(disk.Fill());
    const QStringList bodies = {QString(8000, u'r'), QStringLiteral("run-time")};
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "the run-time folder has room" : "no room anywhere");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(room ? runtime.path() : disk.FilePath(QStringLiteral("run"))));
        THistoryWriter writer;
        for (const QString& body : bodies)
            EXPECT_FALSE(writer.Save(jid, day, Entry(body), false));
        const std::vector<THistoryPending> refused = writer.FlushAtExit(false);
        ASSERT_EQ(refused.size(), size_t(bodies.size()));
        const QString kept = THistoryWriter::KeepUnstored(refused);
        if (!room) {
            EXPECT_TRUE(kept.isEmpty()) << kept.toStdString();
            continue;
        }
        EXPECT_EQ(kept, THistoryWriter::KeptFiles(root).value(2));
        EXPECT_TRUE(kept.startsWith(runtime.path() + u'/')) << kept.toStdString();
        EXPECT_EQ(QFileInfo(kept).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
    EXPECT_TRUE(Bodies(path).isEmpty());

    disk.Free();
    THistoryWriter writer;
    EXPECT_EQ(writer.StoreKept(root), int(bodies.size()));
    EXPECT_EQ(Bodies(path), bodies);
    for (const QString& kept : THistoryWriter::KeptFiles(root))
        EXPECT_FALSE(QFileInfo::exists(kept)) << kept.toStdString();
}

// The roster cache, the vCard cache and the unread spool keep what they
// held; the spool copy that did not fit is written by a later try.
TEST_F(FullDisk, CachesAndTheSpoolKeepTheirFiles)
{
    TFakeSession session;
    TZIRoster roster(&session);
    auto add = [&roster](int n) {
        for (int i = 0; i < n; ++i) {
            auto item = std::make_unique<TZIRosterItem>();
            item->Jid = QStringLiteral("contact%1@example.org").arg(roster.Count());
            item->Name = QString(200, u'n');
            roster.AddItem(std::move(item));
        }
    };
    add(3);
    const QString rosterFile = root + QStringLiteral("/roster.xml");
    roster.SaveToFile(rosterFile);
    const QByteArray rosterBefore = Read(rosterFile);

    std::unique_ptr<TXMLTag> card =
        ParseXmlString("<vCard xmlns='vcard-temp'><FN>Juliet</FN><NICKNAME>Jule</NICKNAME></vCard>");
    ASSERT_TRUE(card);
    TVCardCache::WriteCacheFile(jid, *card);
    const QString cardFile = TVCardCache::VCardCacheFile(jid);
    const QByteArray cardBefore = Read(cardFile);
    ASSERT_FALSE(cardBefore.isEmpty());

    ZIRKOptions->Options->WriteValue("server/host", 0, QStringLiteral("example.org"));
    const QString spool = UnreadSpoolFolder();
    ASSERT_TRUE(QDir().mkpath(spool));

    ASSERT_TRUE(disk.Fill());
    // Small enough for a writer's buffer: the failure shows only at its end.
    add(20);
    roster.SaveToFile(rosterFile);
    EXPECT_EQ(Read(rosterFile), rosterBefore);
    TZIRoster loaded(&session);
    loaded.LoadFromFile(rosterFile);
    EXPECT_EQ(loaded.Count(), 3);

    card->AddTextChild("NOTE", QString(8000, u'f'));
    TVCardCache::WriteCacheFile(jid, *card);
    EXPECT_EQ(Read(cardFile), cardBefore);

    std::unique_ptr<TZIMessage> message =
        TZIMessage::CreateWith(jid, QStringLiteral("me@example.org"), MessageNormal, QString(8000, u'm'),
                               QString(), QString(), QString(), QString(), QString());
    message->SaveToSpool();
    EXPECT_TRUE(message->SpoolWriteFailed());
    EXPECT_FALSE(QFile::exists(message->SpoolFileName()));
    EXPECT_TRUE(QDir(spool).entryList(QDir::Files).isEmpty()) << "no temporary file is left";

    disk.Free();
    roster.SaveToFile(rosterFile);
    loaded.LoadFromFile(rosterFile);
    EXPECT_EQ(loaded.Count(), 23);
    message->SaveToSpool();
    EXPECT_FALSE(message->SpoolWriteFailed());
    EXPECT_TRUE(Read(message->SpoolFileName()).contains(QString(8000, u'm').toUtf8()));
}

}  // namespace
