// The history writer's waiting file: what begins to wait is on disk at
// once, what a key or room let through leaves it, and the end leaves in it
// exactly what is neither stored nor kept elsewhere, so that the next run
// stores each entry once.
#include "core/history.h"
#include "core/historykey.h"
#include "core/historywriter.h"
#include "core/storebatch.h"
#include "core/zimessage.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "support/historyroot.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class WaitingFileTest : public HistoryRootTest
{
protected:
    void SetUp() override
    {
        HistoryRootTest::SetUp();
        root = FRoot.path();
    }

    static QString Entry(const QString& body)
    {
        return QStringLiteral("<message from=\"juliet@example.org\" type=\"chat\"><body>") + body
               + QStringLiteral("</body></message>");
    }
    // The bodies a new run takes up from root's waiting file, in order.
    static QStringList TakenUp(const QString& root)
    {
        THistoryWriter next;
        next.TakeUpWaiting(root);
        QStringList bodies;
        for (const THistoryPending& p : next.Pending()) {
            const std::unique_ptr<TXMLTag> tag = ParseXmlString(p.Xml.toUtf8());
            bodies << (tag ? tag->ChildText("body") : QStringLiteral("?"));
        }
        return bodies;
    }
    QStringList Stored() const
    {
        QStringList bodies;
        for (const auto& entry : ReadHistoryDay(HistoryDayFile(jid, day)))
            bodies << entry->ChildText("body");
        return bodies;
    }
    QByteArray DayBytes() const { return ReadFile(HistoryDayFile(jid, day)); }

    // Entries that wait for the key (encryption on, none held).
    void Waiting(THistoryWriter& writer, const QStringList& bodies)
    {
        for (const QString& body : bodies)
            ASSERT_FALSE(writer.Save(jid, day, Entry(body), true)) << body.toStdString();
    }

    QString root;
    const QString jid = QStringLiteral("juliet@example.org");
    const QDate day{2025, 6, 1};
};

TEST_F(WaitingFileTest, AnEntryThatBeginsToWaitIsOnDiskAtOnce)
{
    THistoryWriter writer;
    const QString file = THistoryWriter::WaitingFile(root);
    ASSERT_NO_FATAL_FAILURE(Waiting(writer, {QStringLiteral("one")}));
    ASSERT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(QFileInfo(file).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(TakenUp(root), QStringList{QStringLiteral("one")});
    ASSERT_NO_FATAL_FAILURE(Waiting(writer, {QStringLiteral("two")}));
    EXPECT_EQ(TakenUp(root), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_FALSE(QFileInfo::exists(HistoryDayFile(jid, day))) << "nothing in clear";
}

// The key comes: what it let through leaves the file, what the disk still
// refused stays in it, alone.
TEST_F(WaitingFileTest, WhatAFlushWroteLeavesTheWaitingFile)
{
    THistoryWriter writer;
    const QString file = THistoryWriter::WaitingFile(root);
    ASSERT_NO_FATAL_FAILURE(Waiting(writer, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    // The disk takes two entries, then refuses.
    int room = 2;
    writer.Append = [&room](const QString& r, const QString& c, const QDate& d, const QString& e) {
        return room-- > 0 && AppendHistoryEntryAt(r, c, d, e);
    };
    SetHistoryKey(NewHistoryKey());
    InitHistoryCipher();
    writer.Flush(true);
    EXPECT_EQ(Stored(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(TakenUp(root), QStringList{QStringLiteral("three")}) << "a kill -9 now stores each once";

    room = 100;
    writer.Flush(true);
    EXPECT_TRUE(writer.Pending().empty());
    EXPECT_EQ(Stored(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(DayBytes().contains("<body>"));
}

// Entries waiting for the key at the end: written in clear, refused by the
// disk and kept elsewhere, refused and kept nowhere, or held because the key
// file cannot be read. The waiting file goes only where each entry is
// stored or kept.
TEST_F(WaitingFileTest, TheEndLeavesInTheWaitingFileWhatIsNeitherStoredNorKept)
{
    const QStringList bodies = {QStringLiteral("one"), QStringLiteral("two")};
    const struct
    {
        const char* name;
        bool keyUnreadable;
        bool encrypt;    // the option at the end
        bool diskTakes;  // the day file takes the entries
        bool lost;       // what the disk refused was kept nowhere
        bool fileStays;
        bool inClear;    // the day file holds them in clear
    } cases[] = {
        {"written in clear", false, true, true, false, false, true},
        {"refused and kept", false, true, false, false, false, false},
        {"refused and kept nowhere", false, true, false, true, true, false},
        {"the key file cannot be read", true, true, true, false, true, false},
        {"the key file cannot be read, encryption turned off", true, false, true, false, false, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root = FRoot.path() + QStringLiteral("/row%1").arg(++row);
        ASSERT_TRUE(QDir().mkpath(root));
        SetHistoryRoot(root);
        ClearHistoryKey();
        const QString file = THistoryWriter::WaitingFile(root);
        THistoryWriter writer;
        writer.SetKeyUnreadable(root, c.keyUnreadable);
        ASSERT_NO_FATAL_FAILURE(Waiting(writer, bodies));
        if (!c.diskTakes)
            writer.Append = [](const QString&, const QString&, const QDate&, const QString&) { return false; };
        const std::vector<THistoryPending> refused = writer.FlushAtExit(c.encrypt);
        EXPECT_EQ(refused.size(), c.diskTakes ? 0u : 2u);
        writer.EndWaiting(c.lost ? QStringList{root} : QStringList());
        EXPECT_EQ(QFileInfo::exists(file), c.fileStays);
        if (c.fileStays) {
            EXPECT_EQ(TakenUp(root), bodies);
            EXPECT_EQ(QFileInfo(file).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        }
        EXPECT_EQ(DayBytes().contains("<body>one</body>"), c.inClear) << DayBytes().constData();
        EXPECT_EQ(Stored(), c.inClear ? bodies : QStringList());
    }
}

// The key file could not be read in one run; the next that has the key
// stores what waited, encrypted, and the file goes.
TEST_F(WaitingFileTest, HeldForTheKeyUntilARunHasIt)
{
    const QStringList bodies = {QStringLiteral("one"), QStringLiteral("two")};
    const QString file = THistoryWriter::WaitingFile(root);
    {
        THistoryWriter writer;
        writer.SetKeyUnreadable(root, true);
        ASSERT_NO_FATAL_FAILURE(Waiting(writer, bodies));
        EXPECT_TRUE(writer.FlushAtExit(true).empty());
        writer.EndWaiting({});
    }
    {
        // Still without a key: taken up, held again.
        THistoryWriter writer;
        writer.SetKeyUnreadable(root, true);
        ASSERT_NO_FATAL_FAILURE(Waiting(writer, {QStringLiteral("three")}));
        EXPECT_EQ(writer.Pending().size(), 3u);
        EXPECT_TRUE(writer.FlushAtExit(true).empty());
        writer.EndWaiting({});
    }
    EXPECT_FALSE(QFileInfo::exists(HistoryDayFile(jid, day)));
    THistoryWriter writer;
    EXPECT_EQ(writer.TakeUpWaiting(root), 3);
    SetHistoryKey(NewHistoryKey());
    InitHistoryCipher();
    writer.Flush(true);
    EXPECT_TRUE(writer.Pending().empty());
    EXPECT_EQ(Stored(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_FALSE(DayBytes().contains("<body>"));
    EXPECT_FALSE(QFileInfo::exists(file));
}

// A message's entry handed over in its parts, within a store batch, is made
// on the writer thread: the day file holds the same bytes as for the whole
// text written at once, an own encrypted message's text stays out of the
// clear history, and an entry the disk refuses comes back whole to wait.
class MessagePartsTest : public WaitingFileTest
{
protected:
    static std::unique_ptr<TZIMessage> Message(const QString& body)
    {
        auto m = TZIMessage::CreateWith(u"juliet@example.org/r"_qs, u"me@example.org"_qs, MessageChat, body,
                                        u"s"_qs, QString(), QString(), QString(), QString());
        m->DateTime = QDateTime(QDate(2025, 6, 1), QTime(10, 0));
        return m;
    }
    void TearDown() override
    {
        TStoreBatch::Flush();
        WaitingFileTest::TearDown();
    }
};

TEST_F(MessagePartsTest, StoredAsTheWholeTextIs)
{
    std::vector<std::unique_ptr<TZIMessage>> messages;
    messages.push_back(Message(u"<b>'it's' & \"q\"</b>\t\r\n\u00e9"_qs + QChar(0xDC00)));
    messages.push_back(Message(u"a long letter, line after line\n"_qs.repeated(5000)));
    // An own encrypted message: its text only ever in an encrypted entry.
    auto own = Message(u"armoured"_qs);
    own->Encrypted = u"ARMOUR"_qs;
    own->ClearText = u"the secret text"_qs;
    messages.push_back(std::move(own));
    const QString other = u"romeo@example.org"_qs;
    for (const auto& m : messages) {
        THistoryWriter whole;
        ASSERT_TRUE(whole.Save(other, day, m->ToXml(false), false));
        THistoryWriter parts;
        {
            const TStoreBatchScope batch;
            ASSERT_TRUE(parts.Save(jid, day, m->StorageXml(), false));
        }
        EXPECT_TRUE(parts.Pending().empty());
    }
    const QByteArray stored = DayBytes();
    EXPECT_EQ(stored, ReadFile(HistoryDayFile(other, day)));
    EXPECT_FALSE(stored.contains("the secret text"));
    EXPECT_EQ(Stored().size(), 3);
}

TEST_F(MessagePartsTest, RefusedByTheDiskComesBackWhole)
{
    const auto m = Message(u"refused & kept"_qs);
    THistoryWriter writer;
    writer.Append = [](const QString&, const QString&, const QDate&, const QString&) { return false; };
    {
        const TStoreBatchScope batch;
        EXPECT_TRUE(writer.Save(jid, day, m->StorageXml(), false));
    }
    ASSERT_EQ(writer.Pending().size(), 1u);
    EXPECT_EQ(writer.Pending().front().Xml, m->ToXml(false));
    EXPECT_EQ(TakenUp(root), QStringList{u"refused & kept"_qs}) << "on disk to wait";
    writer.Append = THistoryWriter().Append;
    writer.Flush(false);
    EXPECT_TRUE(writer.Pending().empty());
    EXPECT_EQ(Stored(), QStringList{u"refused & kept"_qs});
}

// A disk nearly full refuses a long entry and takes a short one: a later
// message handed over in its parts waits behind the refused one rather than
// being written before it, and both are written in order once there is
// room.
TEST_F(MessagePartsTest, ALaterMessageWaitsBehindOneTheDiskRefused)
{
    const auto longer = Message(QString(4000, u'l'));
    const auto shorter = Message(u"short"_qs);
    bool full = true;
    THistoryWriter writer;
    writer.Append = [&full](const QString& r, const QString& c, const QDate& d, const QString& e) {
        return !(full && e.size() > 1000) && AppendHistoryEntryAt(r, c, d, e);
    };
    EXPECT_FALSE(writer.Save(jid, day, longer->ToXml(false), false));
    ASSERT_EQ(writer.Pending().size(), 1u);
    {
        const TStoreBatchScope batch;
        writer.Save(jid, day, shorter->StorageXml(), false);
    }
    EXPECT_TRUE(Stored().isEmpty()) << "nothing before the refused message";
    EXPECT_EQ(TakenUp(root), (QStringList{longer->Body, u"short"_qs})) << "both wait on disk, in order";

    full = false;
    writer.Flush(false);
    EXPECT_TRUE(writer.Pending().empty());
    EXPECT_EQ(Stored(), (QStringList{longer->Body, u"short"_qs}));
}

// With encryption on, the entry is the encrypted whole, as before.
TEST_F(MessagePartsTest, EncryptedAsTheWholeTextIs)
{
    SetHistoryKey(NewHistoryKey());
    InitHistoryCipher();
    const auto m = Message(u"under the key"_qs);
    THistoryWriter writer;
    {
        const TStoreBatchScope batch;
        ASSERT_TRUE(writer.Save(jid, day, m->StorageXml(), true));
    }
    EXPECT_FALSE(DayBytes().contains("under the key"));
    EXPECT_EQ(Stored(), QStringList{u"under the key"_qs});
}

}  // namespace
