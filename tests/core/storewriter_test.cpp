// Within a store batch the history entries and spool copies are written on
// the store writer's thread. What was handed over is read back right away,
// is synced (and written) before anything that waits for the disk goes
// out, keeps its order when the disk refuses an entry, and a refusal still
// reaches the user. A process killed right after the answer keeps it all.
#include "core/history.h"
#include "core/historywriter.h"
#include "core/storebatch.h"
#include "core/storewriter.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "modelsupport.h"
#include "platform/storefile.h"
#include "support/historyroot.h"
#include "support/smalldisk.h"
#include "support/waituntil.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace {

QString Entry(const QString& body)
{
    return QStringLiteral("<message from=\"juliet@example.org/r\" type=\"chat\"><body>") + body
           + QStringLiteral("</body></message>");
}

QStringList Bodies(const THistoryEntries& entries)
{
    QStringList bodies;
    for (const auto& entry : entries)
        bodies << entry->ChildText("body");
    return bodies;
}

// A chat message from a stranger, as a flood brings it.
std::unique_ptr<TZIMessage> Chat(const QString& from, const QString& body)
{
    return TZIMessage::CreateWith(from, QStringLiteral("me@example.org"), MessageChat, body, QString(), QString(),
                                  QString(), QString(), QString());
}

// A slow disk: each append takes a while, so that a reader or an answer
// that does not wait for the writer comes too early.
bool SlowAppend(const QString& root, const QString& contact, const QDate& day, const QString& entry)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return AppendHistoryEntryAt(root, contact, day, entry);
}

class StoreWriterTest : public HistoryRootTest
{
protected:
    void SetUp() override
    {
        HistoryRootTest::SetUp();
        ZIRKOptions->Options->WriteValue("user/name", SettingScrambleKey("user/name"), QStringLiteral("me"));
        ZIRKOptions->Options->WriteValue("server/host", 0, QStringLiteral("example.org"));
        ASSERT_TRUE(QDir().mkpath(UnreadSpoolFolder()));
        // What each file held when it was synced (unless the sync fails).
        TStoreBatch::SetSync([this](const QByteArray& path, bool folder) {
            std::lock_guard lock(m_lock);
            if (m_syncFailing)
                return EIO;
            const QString name = QFile::decodeName(path);
            if (!folder)
                m_synced[name] = ReadFile(name);
            return 0;
        });
        m_writer.Append = [this](const QString& r, const QString& c, const QDate& d, const QString& e) {
            {
                std::lock_guard lock(m_lock);
                m_appendThreads.insert(std::this_thread::get_id());
            }
            return SlowAppend(r, c, d, e);
        };
    }
    void TearDown() override
    {
        OpenWriter();
        m_syncFailing = false;
        TStoreBatch::Flush();
        TStoreBatch::SetSync({});
        zirk::platform::ForgetStoreWriteFailures();
        HistoryRootTest::TearDown();
    }

    QByteArray Synced(const QString& file)
    {
        std::lock_guard lock(m_lock);
        return m_synced.value(file);
    }
    bool AppendedOnThisThread()
    {
        std::lock_guard lock(m_lock);
        return m_appendThreads.count(std::this_thread::get_id()) > 0;
    }
    QStringList Stored(const QString& jid) const { return Bodies(ReadHistoryDay(HistoryDayFile(jid, day))); }

    // The writer thread's appends wait (at most 10 s) while the writer is
    // held; refuse: which appends (counted from 1) the disk refuses.
    void HoldWriter(std::set<int> refuse = {})
    {
        std::lock_guard lock(m_lock);
        m_writerHeld = true;
        m_refuse = std::move(refuse);
        m_writer.Append = [this](const QString& r, const QString& c, const QDate& d, const QString& e) {
            int count = 0;
            {
                std::unique_lock lock(m_lock);
                ++m_appendsEntered;
                m_writerCv.wait_for(lock, std::chrono::seconds(10), [this] { return !m_writerHeld; });
                count = ++m_appends;
                if (m_refuse.count(count) > 0)
                    return false;
            }
            return AppendHistoryEntryAt(r, c, d, e);
        };
    }
    void OpenWriter()
    {
        {
            std::lock_guard lock(m_lock);
            m_writerHeld = false;
        }
        m_writerCv.notify_all();
    }
    int Appends()
    {
        std::lock_guard lock(m_lock);
        return m_appends;
    }
    int AppendsEntered()
    {
        std::lock_guard lock(m_lock);
        return m_appendsEntered;
    }

    TSettingsScope m_settings;
    THistoryWriter m_writer;
    std::mutex m_lock;
    QHash<QString, QByteArray> m_synced;
    std::set<std::thread::id> m_appendThreads;
    bool m_syncFailing = false;
    bool m_writerHeld = false;
    int m_appends = 0;
    int m_appendsEntered = 0;
    std::set<int> m_refuse;
    std::condition_variable m_writerCv;
    const QDate day{2026, 5, 4};
    const QStringList strangers{QStringLiteral("s1@evil.example"), QStringLiteral("s2@evil.example"),
                                QStringLiteral("s3@evil.example")};
};

// Every way of reading the store sees what the batch handed over so far.
TEST_F(StoreWriterTest, WhatWasHandedOverIsReadRightAfter)
{
    const TStoreBatchScope batch;
    for (const QString& jid : strangers)
        ASSERT_TRUE(m_writer.Save(jid, day, Entry(jid), false));
    auto message = Chat(QStringLiteral("s9@evil.example/r"), QStringLiteral("spooled"));
    message->SaveToSpool();

    EXPECT_EQ(Stored(strangers[0]), QStringList{strangers[0]});
    EXPECT_EQ(Bodies(LoadHistory(strangers[1], day, day)), QStringList{strangers[1]});
    EXPECT_TRUE(ListHistoryDays().contains(HistoryDayFolderName(day).toLatin1()));
    QByteArray bytes;
    EXPECT_TRUE(ReadHistoryDayFile(HistoryDayFile(strangers[2], day), bytes));
    EXPECT_TRUE(bytes.contains(strangers[2].toUtf8()));
    // The spool copy names its file and holds the number of its name.
    const QString spool = message->SpoolCopy();
    ASSERT_FALSE(spool.isEmpty());
    EXPECT_FALSE(message->SpoolWriteFailed());
    const QByteArray copy = ReadFile(spool);
    EXPECT_TRUE(copy.contains("<body>spooled</body>"));
    EXPECT_TRUE(copy.contains("<index>" + QByteArray::number(message->Index) + "</index></message>"));
    EXPECT_EQ(message->SpoolFileName(), spool);
    EXPECT_FALSE(AppendedOnThisThread()) << "the writer thread wrote the day files";
}

// An answer waits for the files of its batch: written by the writer thread,
// then synced; between the turns of a batch too, and whether the batch
// ends at once or in the background.
class StoreWriterEndTest : public StoreWriterTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(StoreWriterEndTest, AnswersWaitUntilTheWriterThreadsFilesAreSynced)
{
    const bool background = GetParam();
    std::vector<std::unique_ptr<TZIMessage>> unread;
    int answered = 0;
    const auto answer = [&] {
        for (const QString& jid : strangers)
            EXPECT_TRUE(Synced(HistoryDayFile(jid, day)).contains(Entry(jid).toUtf8())) << jid.toStdString();
        for (const auto& message : unread)
            EXPECT_TRUE(Synced(message->SpoolFileName()).contains("<body>unread</body>"));
        ++answered;
    };
    {
        // The first turn of a read: the batch goes on in a later turn.
        TStoreBatchScope turn;
        turn.GoesOn();
        for (const QString& jid : strangers) {
            ASSERT_TRUE(m_writer.Save(jid, day, Entry(jid), false));
            unread.push_back(Chat(jid + QStringLiteral("/r"), QStringLiteral("unread")));
            unread.back()->SaveToSpool();
        }
    }
    // Between the turns: nothing of the batch is synced yet.
    TStoreBatch::AfterStored(answer);
    EXPECT_EQ(answered, 0);
    {
        TStoreBatchScope last;
        if (background)
            last.InBackground();
        TStoreBatch::AfterStored(answer);
        EXPECT_EQ(answered, 0);
    }
    if (background) {
        ASSERT_TRUE(zirk::test::WaitUntil([&] { return answered == 2; }));
    }
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, StoreWriterEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InTheBackground" : "AtOnce";
                         });

// The end of a read's batch in the background leaves the writer thread at
// its work: the window goes on at once, and what waits for the batch runs
// only once the writer has written its files and they are synced, in order,
// with what waits after it.
TEST_F(StoreWriterTest, ABackgroundEndDoesNotWaitForTheWriterAndAnswersOnceItsFilesAreSynced)
{
    HoldWriter();
    std::vector<std::unique_ptr<TZIMessage>> unread;
    std::vector<int> answered;
    {
        TStoreBatchScope last;
        last.InBackground();
        for (const QString& jid : strangers) {
            ASSERT_TRUE(m_writer.Save(jid, day, Entry(jid), false));
            unread.push_back(Chat(jid + QStringLiteral("/r"), QStringLiteral("unread")));
            unread.back()->SaveToSpool();
        }
        TStoreBatch::AfterStored([&] {
            for (const QString& jid : strangers)
                EXPECT_TRUE(Synced(HistoryDayFile(jid, day)).contains(Entry(jid).toUtf8())) << jid.toStdString();
            for (const auto& message : unread)
                EXPECT_TRUE(Synced(message->SpoolFileName()).contains("<body>unread</body>"));
            answered.push_back(0);
        });
    }
    EXPECT_EQ(Appends(), 0) << "the end waited for the writer thread";
    EXPECT_TRUE(TStoreBatch::Syncing());
    // Outside a batch a call waits behind it.
    TStoreBatch::AfterStored([&] { answered.push_back(1); });
    zirk::test::PumpEvents(50);
    EXPECT_TRUE(answered.empty());
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 2u);

    OpenWriter();
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return answered.size() == 2; }));
    EXPECT_EQ(answered, (std::vector<int>{0, 1}));
    EXPECT_FALSE(TStoreBatch::Syncing());
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
    for (const QString& jid : strangers)
        EXPECT_EQ(Stored(jid), QStringList{jid});
}

// A flush (the timer's, the program's end) while a background end waits
// for the writer thread waits for the writer itself and runs what waited;
// the writer's word about that end, coming later, is not taken for the
// next one's.
TEST_F(StoreWriterTest, AFlushTakesABackgroundEndThatWaitsForTheWriter)
{
    HoldWriter();
    std::vector<int> answered;
    {
        TStoreBatchScope last;
        last.InBackground();
        ASSERT_TRUE(m_writer.Save(strangers[0], day, Entry(QStringLiteral("one")), false));
        TStoreBatch::AfterStored([&] {
            EXPECT_TRUE(Synced(HistoryDayFile(strangers[0], day)).contains("one"));
            answered.push_back(0);
        });
    }
    TStoreBatch::AfterStored([&] { answered.push_back(1); });
    ASSERT_TRUE(TStoreBatch::Syncing());
    OpenWriter();
    EXPECT_TRUE(TStoreBatch::Flush());
    EXPECT_EQ(answered, (std::vector<int>{0, 1}));
    EXPECT_FALSE(TStoreBatch::Syncing());
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 0u);

    // The next read's end waits for the writer again.
    HoldWriter();
    {
        TStoreBatchScope last;
        last.InBackground();
        ASSERT_TRUE(m_writer.Save(strangers[1], day, Entry(QStringLiteral("two")), false));
        TStoreBatch::AfterStored([&] {
            EXPECT_TRUE(Synced(HistoryDayFile(strangers[1], day)).contains("two"));
            answered.push_back(2);
        });
    }
    // The writer has passed the first end's marker: its word is delivered.
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return AppendsEntered() == 2; }));
    zirk::test::PumpEvents(50);
    EXPECT_EQ(answered.size(), 2u) << "answered before the writer wrote";
    OpenWriter();
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return answered.size() == 3; }));
    EXPECT_EQ(Stored(strangers[1]), QStringList{QStringLiteral("two")});
}

// What goes wrong in a background end's round: an entry the writer thread
// could not write waits on disk (its waiting file synced) before the
// answer; a sync that fails holds the answer, also what came after, until
// a later end syncs.
TEST_F(StoreWriterTest, AFailureInABackgroundEndsRoundHoldsWhatWaits)
{
    const QString jid = strangers[0];
    const QString waiting = THistoryWriter::WaitingFile(FRoot.path());
    HoldWriter({1});
    std::vector<int> answered;
    {
        TStoreBatchScope last;
        last.InBackground();
        ASSERT_TRUE(m_writer.Save(jid, day, Entry(QStringLiteral("refused")), false));
        TStoreBatch::AfterStored([&] {
            EXPECT_TRUE(Synced(waiting).contains("refused")) << "the waiting entry is on disk first";
            answered.push_back(0);
        });
    }
    OpenWriter();
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return answered.size() == 1; }));
    ASSERT_EQ(m_writer.Pending().size(), 1u);
    EXPECT_TRUE(Stored(jid).isEmpty());

    // The sync fails.
    {
        std::lock_guard lock(m_lock);
        m_syncFailing = true;
    }
    {
        TStoreBatchScope last;
        last.InBackground();
        ASSERT_TRUE(m_writer.Save(strangers[1], day, Entry(QStringLiteral("unsynced")), false));
        TStoreBatch::AfterStored([&] { answered.push_back(1); });
    }
    TStoreBatch::AfterStored([&] { answered.push_back(2); });
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return !TStoreBatch::Syncing(); }));
    zirk::test::PumpEvents(50);
    EXPECT_EQ(answered.size(), 1u);
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 2u);
    EXPECT_EQ(Stored(strangers[1]), QStringList{QStringLiteral("unsynced")});

    // The disk syncs again: the next end of a read answers for all, in order.
    {
        std::lock_guard lock(m_lock);
        m_syncFailing = false;
    }
    {
        TStoreBatchScope last;
        last.InBackground();
        ASSERT_TRUE(m_writer.Save(strangers[2], day, Entry(QStringLiteral("three")), false));
        TStoreBatch::AfterStored([&] {
            EXPECT_TRUE(Synced(HistoryDayFile(strangers[1], day)).contains("unsynced"));
            EXPECT_TRUE(Synced(HistoryDayFile(strangers[2], day)).contains("three"));
            answered.push_back(3);
        });
    }
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return answered.size() == 4; }));
    EXPECT_EQ(answered, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
}

// The disk refuses one entry on the writer thread: it and the later ones of
// its history wait, in order (on disk too), even where the disk took them
// again; the next flush writes them in that order.
TEST_F(StoreWriterTest, AnEntryTheWriterCouldNotWriteWaitsWithTheLaterOnesInOrder)
{
    std::atomic<int> calls{0};
    m_writer.Append = [&calls](const QString& r, const QString& c, const QDate& d, const QString& e) {
        return ++calls != 2 && AppendHistoryEntryAt(r, c, d, e);
    };
    const QString jid = strangers[0];
    const QStringList bodies{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                             QStringLiteral("four")};
    {
        const TStoreBatchScope batch;
        for (const QString& body : bodies)
            EXPECT_TRUE(m_writer.Save(jid, day, Entry(body), false));
    }
    EXPECT_EQ(Stored(jid), QStringList{QStringLiteral("one")});
    QStringList waiting;
    for (const THistoryPending& p : m_writer.Pending()) {
        const std::unique_ptr<TXMLTag> tag = ParseXmlString(p.Xml.toUtf8());
        waiting << (tag ? tag->ChildText("body") : QStringLiteral("?"));
    }
    EXPECT_EQ(waiting, bodies.mid(1));
    THistoryWriter next;
    EXPECT_EQ(next.TakeUpWaiting(FRoot.path()), 3) << "a kill -9 now keeps them";

    // The next entry, outside a batch, comes after them.
    EXPECT_TRUE(m_writer.Save(jid, day, Entry(QStringLiteral("five")), false));
    EXPECT_EQ(Stored(jid), bodies + QStringList{QStringLiteral("five")});
    EXPECT_TRUE(m_writer.Pending().empty());
}

// A write on the window thread between the turns of a batch (what the
// user sends) comes after what the writer thread was given.
TEST_F(StoreWriterTest, AWriteBetweenTheTurnsComesAfterWhatTheWriterWasGiven)
{
    const QString jid = strangers[0];
    {
        TStoreBatchScope turn;
        turn.GoesOn();
        ASSERT_TRUE(m_writer.Save(jid, day, Entry(QStringLiteral("one")), false));
    }
    ASSERT_TRUE(AppendHistoryEntry(jid, day, Entry(QStringLiteral("two"))));
    EXPECT_EQ(Stored(jid), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}

// The end comes between the turns of a batch while an entry the writer
// thread could not write has not come back yet: the end writes it.
TEST_F(StoreWriterTest, TheEndWritesWhatTheWriterCouldNotWriteBetweenTheTurns)
{
    std::atomic<int> calls{0};
    m_writer.Append = [&calls](const QString& r, const QString& c, const QDate& d, const QString& e) {
        return ++calls != 1 && AppendHistoryEntryAt(r, c, d, e);
    };
    const QString jid = strangers[0];
    {
        TStoreBatchScope turn;
        turn.GoesOn();
        ASSERT_TRUE(m_writer.Save(jid, day, Entry(QStringLiteral("refused once")), false));
    }
    // The writer has run it; its refusal has not come back yet.
    TStoreWriter::Wait();
    EXPECT_EQ(TStoreWriter::Queued(), 1u) << "a job whose done call has not run is still queued";
    EXPECT_TRUE(m_writer.FlushAtExit(false).empty());
    EXPECT_EQ(Stored(jid), QStringList{QStringLiteral("refused once")});
    EXPECT_TRUE(m_writer.Pending().empty());
}

// A writer far behind holds back whoever gives it more: no more than
// MaxQueued jobs wait, and the next one is given once the writer goes on.
// Every job runs, and their done calls run in the order given.
TEST_F(StoreWriterTest, AWriterFarBehindHoldsBackWhatIsGivenPastTheCap)
{
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    // The writer is stuck in its first job (a disk that hangs).
    TStoreWriter::Post(
        [&] {
            std::unique_lock held(lock);
            cv.wait_for(held, std::chrono::seconds(10), [&] { return release; });
            return 0;
        },
        {});
    constexpr std::size_t Extra = 3;
    constexpr std::size_t Jobs = TStoreWriter::MaxQueued + Extra;
    std::vector<std::size_t> done;
    std::atomic<std::size_t> given{0};
    std::thread giver([&] {
        for (std::size_t i = 0; i < Jobs; ++i) {
            TStoreWriter::Post([] { return 0; }, [&done, i](int) { done.push_back(i); });
            ++given;
        }
    });
    bool released = false;
    const auto releaseWriter = [&] {
        if (std::exchange(released, true))
            return;
        {
            std::lock_guard held(lock);
            release = true;
        }
        cv.notify_all();
        giver.join();
        TStoreWriter::Collect();
    };
    const auto atTheEnd = qScopeGuard(releaseWriter);
    // The stuck job may still count among the waiting ones.
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return given >= TStoreWriter::MaxQueued - 1; }))
        << given << " given, " << TStoreWriter::Queued() << " queued";
    // A while to see that no more get in.
    EXPECT_FALSE(zirk::test::WaitUntil([&] { return given > TStoreWriter::MaxQueued; }, 200))
        << given << " jobs were given while the writer was stuck";
    EXPECT_LE(TStoreWriter::Queued(), TStoreWriter::MaxQueued + 1);

    releaseWriter();
    ASSERT_EQ(done.size(), Jobs);
    for (std::size_t i = 0; i < Jobs; ++i)
        ASSERT_EQ(done[i], i);
    EXPECT_EQ(TStoreWriter::Queued(), 0u);
}

// A full disk on the writer thread: the user is told as from the window
// thread, the entry and the spool copy wait, and both are written once
// there is room.
TEST_F(StoreWriterTest, AFullDiskOnTheWriterThreadIsToldAndWhatFailedIsWrittenLater)
{
    zirk::test::TSmallDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    const QString oldHome = HomeDir;
    HomeDir = disk.Path();
    const QString root = disk.FilePath(QStringLiteral("Spool/me@example.org"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QDir().mkpath(UnreadSpoolFolder()));
    SetHistoryRoot(root);
    const auto restore = qScopeGuard([&] {
        zirk::platform::SetStoreWriteFailureHandler(nullptr);
        HomeDir = oldHome;
    });
    std::mutex toldLock;
    QStringList told;
    zirk::platform::SetStoreWriteFailureHandler([&](const QString& file, int error) {
        std::lock_guard lock(toldLock);
        told << file + u' ' + QString::number(error);
    });
    m_writer.Append = THistoryWriter().Append;
    const QString jid = strangers[0];
    const QString body(8000, u'b');
    auto message = Chat(jid + QStringLiteral("/r"), QString(8000, u'm'));
    ASSERT_TRUE(disk.Fill());
    {
        const TStoreBatchScope batch;
        m_writer.Save(jid, day, Entry(body), false);
        message->SaveToSpool();
    }
    {
        std::lock_guard lock(toldLock);
        // The first failure tells, as from the window thread.
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.front().startsWith(root)) << told.front().toStdString();
    }
    EXPECT_TRUE(message->SpoolWriteFailed());
    EXPECT_TRUE(message->SpoolCopy().isEmpty());
    ASSERT_EQ(m_writer.Pending().size(), 1u);
    EXPECT_TRUE(Stored(jid).isEmpty());

    disk.Free();
    m_writer.Flush(false);
    message->SaveToSpool();
    EXPECT_EQ(Stored(jid), QStringList{body});
    EXPECT_FALSE(message->SpoolWriteFailed());
    EXPECT_TRUE(ReadFile(message->SpoolFileName()).contains(QString(8000, u'm').toUtf8()));
    SetHistoryRoot(FRoot.path());
}

// A spool number already taken on disk (a file of an earlier run) is passed
// over on the writer thread; the copy names its own file.
TEST_F(StoreWriterTest, ASpoolNumberTakenOnDiskIsPassedOver)
{
    auto message = Chat(QStringLiteral("s1@evil.example/r"), QStringLiteral("new"));
    const qint64 taken = message->Index;
    const QString old = UnreadSpoolFolder() + u'/' + QString::number(taken) + QStringLiteral(".msg");
    WriteFile(old, "<message><body>old</body><index>" + QByteArray::number(taken) + "</index></message>");
    {
        const TStoreBatchScope batch;
        message->SaveToSpool();
    }
    EXPECT_NE(message->Index, taken);
    EXPECT_TRUE(ReadFile(old).contains("<body>old</body>"));
    const QByteArray copy = ReadFile(message->SpoolCopy());
    EXPECT_TRUE(copy.contains("<body>new</body>"));
    EXPECT_TRUE(copy.contains("<index>" + QByteArray::number(message->Index) + "</index>"));
}

// The child of the tests below: stores in a batch on a slow disk and is
// killed (kill -9) the moment the answer goes out, or ends meanwhile. How
// it ends: "now" (at once), "background" (in the background, answering in
// the event loop), "flush" (in the background, then the program's end
// flushes) or "exit" (in the background, then the process exits at once).
TEST(StoreWriterChild, KilledRightAfterTheAnswer)
{
    const QByteArray home = qgetenv("ZIRK_STOREWRITER_CHILD");
    if (home.isEmpty())
        GTEST_SKIP() << "run by StoreWriterEnd";
    const QByteArray end = qgetenv("ZIRK_STOREWRITER_END");
    // The writer's state outlives the batch's at the process's end.
    TStoreWriter::Wait();
    TSettingsScope settings;
    HomeDir = QString::fromLocal8Bit(home);
    ZIRKOptions->Options->WriteValue("user/name", SettingScrambleKey("user/name"), QStringLiteral("me"));
    ZIRKOptions->Options->WriteValue("server/host", 0, QStringLiteral("example.org"));
    ASSERT_TRUE(QDir().mkpath(UnreadSpoolFolder()));
    SetHistoryRoot(HomeDir + QStringLiteral("/history"));
    ASSERT_TRUE(QDir().mkpath(HistoryRoot()));
    THistoryWriter writer;
    writer.Append = SlowAppend;
    std::vector<std::unique_ptr<TZIMessage>> unread;
    {
        TStoreBatchScope batch;
        if (end != "now")
            batch.InBackground();
        for (int i = 0; i < 5; ++i) {
            const QString jid = QStringLiteral("s%1@evil.example").arg(i);
            writer.Save(jid, QDate(2026, 5, 4), Entry(QStringLiteral("kept %1").arg(i)), false);
            unread.push_back(Chat(jid + QStringLiteral("/r"), QStringLiteral("unread %1").arg(i)));
            unread.back()->SaveToSpool();
        }
        TStoreBatch::AfterStored([] {
            std::fputs("answered\n", stdout);
            std::fflush(stdout);
            std::raise(SIGKILL);
        });
    }
    if (end == "background")
        zirk::test::PumpEvents(60000);
    if (end == "flush") {
        EXPECT_TRUE(writer.FlushAtExit(false).empty());
        TStoreBatch::Flush();
    }
    // The writer thread still writes while the process ends.
    if (end == "exit")
        std::exit(0);
}

struct TChildEnd
{
    const char* End;
    bool Answers;  // killed right after the answer; else it ends unanswered
};

class StoreWriterEnd : public ::testing::TestWithParam<TChildEnd>
{
};

// Whether the answer went out at once, in the background, or at the
// program's end: what it answered for is on disk. A process that ends while
// the writer thread is still at work ends as any, and answers nothing.
TEST_P(StoreWriterEnd, AKillRightAfterTheAnswerKeepsWhatItAnsweredFor)
{
    const TChildEnd c = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZIRK_STOREWRITER_CHILD"), home.path());
    env.insert(QStringLiteral("ZIRK_STOREWRITER_END"), QString::fromLatin1(c.End));
    child.setProcessEnvironment(env);
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                {QStringLiteral("--gtest_filter=StoreWriterChild.KilledRightAfterTheAnswer")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    if (c.Answers) {
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
        ASSERT_TRUE(out.contains("answered\n"));
    } else {
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
        ASSERT_EQ(child.exitCode(), 0);
        ASSERT_FALSE(out.contains("answered\n"));
    }
    const QString root = home.path() + QStringLiteral("/history");
    SetHistoryRoot(root);
    for (int i = 0; i < 5; ++i) {
        const QString jid = QStringLiteral("s%1@evil.example").arg(i);
        EXPECT_EQ(Bodies(ReadHistoryDay(HistoryDayFile(jid, QDate(2026, 5, 4)))),
                  QStringList{QStringLiteral("kept %1").arg(i)});
    }
    SetHistoryRoot(QString());
    const QString spool = home.path() + QStringLiteral("/Spool");
    QStringList copies;
    for (const QString& dir : QDir(spool).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir unread(spool + u'/' + dir + QStringLiteral("/Unreaded"));
        for (const QString& name : unread.entryList({QStringLiteral("*.msg")}, QDir::Files))
            copies << QString::fromUtf8(ReadFile(unread.filePath(name)));
    }
    ASSERT_EQ(copies.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(copies.filter(QStringLiteral("<body>unread %1</body>").arg(i)).size(), 1) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, StoreWriterEnd,
                         ::testing::Values(TChildEnd{"now", true}, TChildEnd{"background", true},
                                           TChildEnd{"flush", true}, TChildEnd{"exit", false}),
                         [](const ::testing::TestParamInfo<TChildEnd>& info) {
                             return std::string(info.param.End);
                         });

}  // namespace
