// Stores in a batch: history entries and spool copies are written at once
// and synced once per file when the batch ends, before what waits for them
// runs; a sync that fails keeps both waiting for the next flush. A batch
// may end in the background: the sync runs on helper threads while the
// event loop goes on.
#include "core/history.h"
#include "core/jidfiles.h"
#include "core/storebatch.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "modelsupport.h"
#include "platform/storefile.h"
#include "support/historyroot.h"
#include "support/waituntil.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

// The system's syncs as the program makes them: this test program is linked
// with fsync and fdatasync wrapped (storesync.cmake). Each call is noted
// with the file its descriptor names, while a test records them.
struct TSyncCall
{
    QByteArray Call;
    QString Path;
};
std::mutex SyncCallsLock;
std::vector<TSyncCall>* SyncCalls = nullptr;

void NoteSyncCall(const char* call, int fd)
{
    std::lock_guard lock(SyncCallsLock);
    if (!SyncCalls)
        return;
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    char target[4096];
    const ssize_t size = ::readlink(link.constData(), target, sizeof target);
    SyncCalls->push_back({call, size > 0 ? QFile::decodeName(QByteArray(target, int(size))) : QString()});
}

}  // namespace

extern "C" int __real_fdatasync(int fd);
extern "C" int __real_fsync(int fd);

extern "C" int __wrap_fdatasync(int fd)
{
    const int result = __real_fdatasync(fd);
    if (result == 0)
        NoteSyncCall("fdatasync", fd);
    return result;
}

extern "C" int __wrap_fsync(int fd)
{
    const int result = __real_fsync(fd);
    if (result == 0)
        NoteSyncCall("fsync", fd);
    return result;
}

namespace {

class StoreBatchTest : public HistoryRootTest
{
protected:
    void SetUp() override
    {
        HistoryRootTest::SetUp();
        ZIRKOptions->Options->WriteValue("user/name", SettingScrambleKey("user/name"), QStringLiteral("Me"));
        ZIRKOptions->Options->WriteValue("server/host", 0, QStringLiteral("example.com"));
        QDir().mkpath(UnreadSpoolFolder());
        // Each sync is counted with what the file held at that moment; it
        // waits while the gate is shut.
        TStoreBatch::SetSync([this](const QByteArray& path, bool folder) {
            std::unique_lock lock(m_lock);
            m_gateCv.wait_for(lock, std::chrono::seconds(10), [this] { return m_gateOpen; });
            const QString name = QFile::decodeName(path);
            ++m_syncs[name];
            if (!folder)
                m_syncedEntries[name] = int(ReadFile(name).count("</message>"));
            return m_failing ? EIO : 0;
        });
    }
    void TearDown() override
    {
        OpenGate();
        m_failing = false;
        TStoreBatch::Flush();
        TStoreBatch::SetSync({});
        zirk::platform::ForgetStoreWriteFailures();
        HistoryRootTest::TearDown();
    }

    void ShutGate()
    {
        std::lock_guard lock(m_lock);
        m_gateOpen = false;
    }
    void OpenGate()
    {
        {
            std::lock_guard lock(m_lock);
            m_gateOpen = true;
        }
        m_gateCv.notify_all();
    }
    int Syncs(const QString& path)
    {
        std::lock_guard lock(m_lock);
        return m_syncs.value(path);
    }
    int SyncedEntries(const QString& path)
    {
        std::lock_guard lock(m_lock);
        return m_syncedEntries.value(path, -1);
    }
    static QString Entry(int i)
    {
        return QStringLiteral("<message from=\"bob@example.org/r\" type=\"chat\"><body>line %1</body></message>").arg(i);
    }

    TSettingsScope m_settings;
    std::mutex m_lock;
    QHash<QString, int> m_syncs;
    QHash<QString, int> m_syncedEntries;
    std::atomic<bool> m_failing{false};
    std::condition_variable m_gateCv;
    bool m_gateOpen = true;
    const QDate m_day{2026, 3, 1};
};

TEST_F(StoreBatchTest, WhatABatchStoresIsSyncedOncePerFileBeforeWhatWaitsRuns)
{
    constexpr int Count = 5;
    const QString bob = HistoryDayFile(QStringLiteral("bob@example.org"), m_day);
    const QString carol = HistoryDayFile(QStringLiteral("carol@example.org"), m_day);
    QString spool;
    int answered = 0;
    {
        const TStoreBatchScope batch;
        for (int i = 0; i < Count; ++i) {
            // A nested batch (one stanza's) leaves the sync to the outer one.
            const TStoreBatchScope stanza;
            ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("bob@example.org"), m_day, Entry(i)));
            TStoreBatch::AfterStored([&, i] {
                // Every entry of the batch is on disk before the first answer.
                EXPECT_EQ(SyncedEntries(bob), Count) << i;
                EXPECT_EQ(answered, i);
                ++answered;
            });
        }
        ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("carol@example.org"), m_day, Entry(0)));
        TZIMessage message;
        message.MsgType = MessageChat;
        message.From = QStringLiteral("carol@example.org/r");
        message.Body = QStringLiteral("unread");
        message.SaveToSpool();
        ASSERT_FALSE(message.SpoolWriteFailed());
        spool = message.SpoolFileName();
        EXPECT_TRUE(QFile::exists(spool));
        // Written, nothing synced, nothing answered yet.
        EXPECT_EQ(ReadHistoryDay(bob).size(), size_t(Count));
        EXPECT_EQ(Syncs(bob), 0);
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(TStoreBatch::WaitingCalls(), size_t(Count));
    }
    EXPECT_EQ(answered, Count);
    EXPECT_EQ(Syncs(bob), 1);
    EXPECT_EQ(Syncs(carol), 1);
    // The spool copy was a new name: its folder is synced too.
    EXPECT_EQ(Syncs(UnreadSpoolFolder()), 1);
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 0u);
}

TEST_F(StoreBatchTest, OutsideABatchAWriteSyncsItselfAndNothingWaits)
{
    const QString bob = HistoryDayFile(QStringLiteral("bob@example.org"), m_day);
    ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("bob@example.org"), m_day, Entry(0)));
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
    bool ran = false;
    TStoreBatch::AfterStored([&] { ran = true; });
    EXPECT_TRUE(ran);
    // The writer synced the file itself; the batch had nothing to do.
    EXPECT_EQ(Syncs(bob), 0);
}

// A whole file due at the end of a batch is written once, with the last
// content asked for, before the batch's sync and what waits for it; a
// batch that goes on leaves it for its real end; outside a batch it is
// written at once.
TEST_F(StoreBatchTest, AFileDueAtTheEndIsWrittenOnceBeforeTheSyncAndWhatWaits)
{
    const QString file = UnreadSpoolFolder() + QStringLiteral("/cache.xml");
    int writes = 0;
    const auto due = [&](int version) {
        TStoreBatch::WriteAtEnd(QStringLiteral("cache"), [&, version] {
            ++writes;
            ASSERT_TRUE(TStoreBatch::Open());
            ASSERT_TRUE(zirk::platform::WritePrivateFileUnsynced(file, QByteArray::number(version)));
            TStoreBatch::Written(file, false);
        });
    };
    {
        const TStoreBatchScope batch;
        for (int i = 1; i <= 5; ++i) {
            const TStoreBatchScope stanza;
            due(i);
        }
        TStoreBatch::AfterStored([&] {
            EXPECT_EQ(ReadFile(file), QByteArray("5"));
            EXPECT_EQ(Syncs(file), 1);
        });
        EXPECT_EQ(writes, 0);
    }
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 0u);
    // The turns of one read: written when the last one ends.
    {
        TStoreBatchScope turn;
        turn.GoesOn();
        due(6);
    }
    EXPECT_EQ(writes, 1);
    {
        const TStoreBatchScope last;
        due(7);
    }
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(ReadFile(file), QByteArray("7"));
    // A read that went on when the program's end (or the timer) flushes:
    // the flush writes it, synced before what waits for it.
    {
        TStoreBatchScope turn;
        turn.GoesOn();
        due(8);
        TStoreBatch::AfterStored([&] { EXPECT_EQ(ReadFile(file), QByteArray("8")); });
    }
    EXPECT_EQ(writes, 2);
    const int syncsBefore = Syncs(file);
    EXPECT_TRUE(TStoreBatch::Flush());
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(ReadFile(file), QByteArray("8"));
    EXPECT_EQ(Syncs(file), syncsBefore + 1);
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 0u);
    // Outside a batch: at once (the writer finds no batch open).
    bool ran = false;
    TStoreBatch::WriteAtEnd(QStringLiteral("cache"), [&] {
        ran = true;
        EXPECT_FALSE(TStoreBatch::Open());
    });
    EXPECT_TRUE(ran);
}

TEST_F(StoreBatchTest, AFailedSyncKeepsTheFileAndTheAnswersForTheNextFlush)
{
    const QString bob = HistoryDayFile(QStringLiteral("bob@example.org"), m_day);
    bool ran = false;
    m_failing = true;
    {
        const TStoreBatchScope batch;
        ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("bob@example.org"), m_day, Entry(0)));
        TStoreBatch::AfterStored([&] { ran = true; });
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(zirk::platform::StoreWriteFailing(bob)) << "the failure is told";
    // The new file and its folder.
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 2u);
    // Outside a batch, what comes now waits behind it too.
    bool later = false;
    TStoreBatch::AfterStored([&] { later = true; });
    EXPECT_FALSE(later);
    // The next flush (the end of a batch, the timer, the program's end).
    m_failing = false;
    EXPECT_TRUE(TStoreBatch::Flush());
    EXPECT_TRUE(ran);
    EXPECT_TRUE(later);
    EXPECT_EQ(Syncs(bob), 2);
    EXPECT_FALSE(zirk::platform::StoreWriteFailing(bob));
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
}

TEST_F(StoreBatchTest, ManyFilesOfABatchAreAllSynced)
{
    // More files than one helper takes: they are synced side by side.
    constexpr int Contacts = 50;
    {
        const TStoreBatchScope batch;
        for (int i = 0; i < Contacts; ++i)
            ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("c%1@example.org").arg(i), m_day, Entry(i)));
    }
    for (int i = 0; i < Contacts; ++i) {
        const QString file = HistoryDayFile(QStringLiteral("c%1@example.org").arg(i), m_day);
        EXPECT_EQ(Syncs(file), 1) << i;
        EXPECT_EQ(SyncedEntries(file), 1) << i;
    }
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
}

// A read that goes on over many turns leaves its files unsynced only up
// to a bound: the turn that reaches it syncs them, and what waits runs.
TEST_F(StoreBatchTest, AReadThatGoesOnSyncsOnceManyFilesWait)
{
    const QString first = HistoryDayFile(QStringLiteral("bob@example.org"), m_day);
    bool answered = false;
    {
        TStoreBatchScope turn;
        turn.GoesOn();
        ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("bob@example.org"), m_day, Entry(0)));
        TStoreBatch::AfterStored([&] { answered = true; });
    }
    EXPECT_FALSE(answered) << "the read goes on";
    EXPECT_EQ(Syncs(first), 0);
    // Turns that go on, each with files of its own, until one short of the
    // bound: still nothing synced.
    int files = 1;
    {
        TStoreBatchScope turn;
        turn.GoesOn();
        for (; files < TStoreBatchScope::MaxUnsyncedFiles - 1; ++files)
            TStoreBatch::Written(FRoot.filePath(QStringLiteral("f%1").arg(files)), false);
    }
    EXPECT_FALSE(answered);
    EXPECT_EQ(Syncs(first), 0);
    // The turn that reaches the bound syncs, although the read goes on.
    {
        TStoreBatchScope turn;
        turn.GoesOn();
        TStoreBatch::Written(FRoot.filePath(QStringLiteral("f%1").arg(files)), false);
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(Syncs(first), 1);
    EXPECT_EQ(Syncs(FRoot.filePath(QStringLiteral("f%1").arg(files))), 1);
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
}

// The turns of a read end their batch in the background: the event loop
// goes on while the files are synced; what waits runs in a later turn, in
// order, once what was written before it is on disk. What is written while
// a sync runs goes in the next.
TEST_F(StoreBatchTest, ABatchEndedInTheBackgroundAnswersOnceItsFilesAreOnDisk)
{
    const QString bob = HistoryDayFile(QStringLiteral("bob@example.org"), m_day);
    const QString carol = HistoryDayFile(QStringLiteral("carol@example.org"), m_day);
    std::vector<int> answered;
    ShutGate();
    {
        TStoreBatchScope turn;
        turn.InBackground();
        ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("bob@example.org"), m_day, Entry(0)));
        TStoreBatch::AfterStored([&] {
            EXPECT_EQ(SyncedEntries(bob), 1);
            answered.push_back(0);
        });
    }
    EXPECT_TRUE(TStoreBatch::Syncing());
    {
        TStoreBatchScope turn;
        turn.InBackground();
        ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("carol@example.org"), m_day, Entry(1)));
        TStoreBatch::AfterStored([&] {
            EXPECT_EQ(SyncedEntries(carol), 1);
            answered.push_back(1);
        });
    }
    // Outside a batch a call waits behind them too.
    TStoreBatch::AfterStored([&] { answered.push_back(2); });
    EXPECT_TRUE(answered.empty());
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 3u);

    OpenGate();
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return answered.size() == 3; }));
    EXPECT_EQ(answered, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Syncs(bob), 1);
    EXPECT_EQ(Syncs(carol), 1);
    EXPECT_FALSE(TStoreBatch::Syncing());
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
}

// The program's end (a Flush) waits for the sync under way. A sync that
// fails in the background keeps its files and what waits for them, also
// what came after, for the next flush.
TEST_F(StoreBatchTest, ABackgroundSyncThatFailsKeepsItsAnswersAndAFlushWaitsForIt)
{
    const QString bob = HistoryDayFile(QStringLiteral("bob@example.org"), m_day);
    std::vector<int> answered;
    m_failing = true;
    ShutGate();
    {
        TStoreBatchScope turn;
        turn.InBackground();
        ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("bob@example.org"), m_day, Entry(0)));
        TStoreBatch::AfterStored([&] { answered.push_back(0); });
    }
    TStoreBatch::AfterStored([&] { answered.push_back(1); });
    ASSERT_TRUE(TStoreBatch::Syncing());
    OpenGate();
    // The worker's end is handled in the event loop.
    ASSERT_TRUE(zirk::test::WaitUntil([] { return !TStoreBatch::Syncing(); }));
    EXPECT_TRUE(answered.empty());
    EXPECT_TRUE(zirk::platform::StoreWriteFailing(bob));
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 2u) << "the new file and its folder";
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 2u);

    // Again in the background, and the program ends meanwhile.
    m_failing = false;
    ShutGate();
    {
        TStoreBatchScope turn;
        turn.InBackground();
    }
    ASSERT_TRUE(TStoreBatch::Syncing());
    OpenGate();
    EXPECT_TRUE(TStoreBatch::Flush());
    EXPECT_FALSE(TStoreBatch::Syncing());
    EXPECT_EQ(answered, (std::vector<int>{0, 1}));
    EXPECT_EQ(Syncs(bob), 2);
    EXPECT_FALSE(zirk::platform::StoreWriteFailing(bob));
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
}

// The default sync has the system write each file of the batch through
// (fdatasync or fsync) and, for a folder that got a new name, its names
// (fsync), before what waits for them runs.
TEST_F(StoreBatchTest, TheDefaultSyncHasTheSystemSyncEachFileBeforeTheAnswer)
{
    TStoreBatch::SetSync({});
    std::vector<TSyncCall> calls;
    {
        std::lock_guard lock(SyncCallsLock);
        SyncCalls = &calls;
    }
    const auto stop = qScopeGuard([] {
        std::lock_guard lock(SyncCallsLock);
        SyncCalls = nullptr;
    });
    const auto synced = [&](const QString& path, bool folder) {
        const QString real = QFileInfo(path).canonicalFilePath();
        std::lock_guard lock(SyncCallsLock);
        return !real.isEmpty() && std::any_of(calls.begin(), calls.end(), [&](const TSyncCall& c) {
                   return c.Path == real && (!folder || c.Call == "fsync");
               });
    };
    const QString bob = HistoryDayFile(QStringLiteral("bob@example.org"), m_day);
    TZIMessage message;
    message.MsgType = MessageChat;
    message.From = QStringLiteral("carol@example.org/r");
    message.Body = QStringLiteral("unread");
    bool answered = false;
    {
        const TStoreBatchScope batch;
        ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("bob@example.org"), m_day, Entry(0)));
        message.SaveToSpool();
        TStoreBatch::AfterStored([&] {
            EXPECT_TRUE(synced(bob, false)) << "the day file";
            EXPECT_TRUE(synced(QFileInfo(bob).absolutePath(), true)) << "the day's folder, with its new file";
            EXPECT_TRUE(synced(message.SpoolFileName(), false)) << "the spool copy";
            EXPECT_TRUE(synced(UnreadSpoolFolder(), true)) << "the spool folder, with its new file";
            answered = true;
        });
        EXPECT_FALSE(synced(bob, false)) << "synced once, at the end";
    }
    EXPECT_TRUE(answered);
}

// Behind a disk that keeps failing, what waits is bounded: the oldest calls
// go; the newest run, in order, once the disk syncs again.
TEST_F(StoreBatchTest, CallsWaitingBehindAFailingDiskAreBounded)
{
    constexpr int Max = int(TStoreBatch::MaxWaitingCalls);
    constexpr int Over = 5;
    std::vector<int> ran;
    m_failing = true;
    {
        const TStoreBatchScope batch;
        ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("bob@example.org"), m_day, Entry(0)));
        TStoreBatch::AfterStored([&] { ran.push_back(-1); });
    }
    for (int i = 0; i < Max + Over; ++i)
        TStoreBatch::AfterStored([&ran, i] { ran.push_back(i); });
    EXPECT_EQ(TStoreBatch::WaitingCalls(), std::size_t(Max));
    EXPECT_TRUE(ran.empty());

    m_failing = false;
    EXPECT_TRUE(TStoreBatch::Flush());
    ASSERT_EQ(ran.size(), std::size_t(Max));
    for (int i = 0; i < Max; ++i)
        ASSERT_EQ(ran[std::size_t(i)], Over + i);
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 0u);
}

}  // namespace
