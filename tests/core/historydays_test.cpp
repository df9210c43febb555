// Loading a contact's history day by day and removing one stored message
// from its day file: exactly that message goes, every other entry stays as
// it is stored.
#include "core/historydays.h"

#include "core/historykey.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "historystore.h"

#include <gtest/gtest.h>

namespace {

using namespace zirk::test;

class HistoryDays : public HistoryStore
{
protected:
    const QDate Day1{2004, 3, 1};
    const QDate Day2{2004, 3, 2};
    // Leaves a gap after Day2, so a range over all three also crosses days for which nothing was
    // written.
    const QDate Day3{2004, 3, 5};

    // The key is worked out from a parsed tag, so the text is parsed first, as a message read from
    // a file would be. The text must be well-formed XML, because the result is used without a
    // check.
    QString KeyOf(const QString& stored)
    {
        const std::unique_ptr<TXMLTag> tag = ParseXmlString(stored.toUtf8());
        return HistoryMessageKey(*tag);
    }
    // Sees what a reader of the history sees: entries that cannot be read are missing from the
    // list, though they are still in the file.
    QStringList DayBodies(const QString& jid, const QDate& day)
    {
        return Bodies(ReadHistoryDay(HistoryDayFile(jid, day)));
    }
};

TEST_F(HistoryDays, MessagesComeGroupedByTheirDayFile)
{
    Write(Bob, Day1, {Message("one"), Message("two")});
    Write(Bob, Day3, {Message("three", Bob, "20040307T23:59:00")});
    Write(Carol, Day2, {Message("not bob's", Carol)});
    // Bob has a file for this day, but its one entry is no message, so the day must drop out of
    // the result.
    Write(Bob, Day2, {QStringLiteral("<other/>")});

    const THistoryDays days = LoadHistoryDays(Bob, QDate(1970, 1, 1), QDate(2004, 12, 31));
    ASSERT_EQ(days.size(), 2u) << "a day without a readable message is left out";
    EXPECT_EQ(days[0].Day, Day1);
    EXPECT_EQ(Bodies(days[0].Messages), QStringList({"one", "two"}));
    // The day is the file's, not the message's own stamp.
    EXPECT_EQ(days[1].Day, Day3);
    EXPECT_EQ(Bodies(days[1].Messages), QStringList({"three"}));

    // A range whose end lies before its start is empty, while one with equal ends covers that
    // single day.
    EXPECT_TRUE(LoadHistoryDays(Bob, Day2, Day1).empty());
    EXPECT_EQ(LoadHistoryDays(Bob, Day3, Day3).size(), 1u);
}

TEST_F(HistoryDays, DeletingAMessageTakesExactlyThatOne)
{
    struct Case
    {
        const char* name;
        // The place counts from 0 and serves as a hint; the key decides. At place 3 stands "last",
        // whose key differs from that of "same", so the first message with the right key goes
        // instead. With -1 the key alone finds the message.
        int ordinal;
        QString body;
        QStringList left;
    };
    const Case cases[] = {
        {"by place", 1, "same", {"first", "same", "last"}},
        {"place out of date: first with the key", 3, "same", {"first", "same", "last"}},
        {"first of three", 0, "first", {"same", "same", "last"}},
        {"unknown place", -1, "last", {"first", "same", "same"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three files are written anew in each round, so no case sees the deletion made by the
        // one before.
        Write(Bob, Day1, {Message("first"), Message("same"), Message("same"), Message("last")});
        Write(Bob, Day2, {Message("other day")});
        Write(Carol, Day1, {Message("carol's", Carol)});
        EXPECT_TRUE(DeleteHistoryMessage(Bob, Day1, c.ordinal, KeyOf(Message(c.body))));
        EXPECT_EQ(DayBodies(Bob, Day1), c.left);
        EXPECT_EQ(DayBodies(Bob, Day2), QStringList({"other day"}));
        EXPECT_EQ(DayBodies(Carol, Day1), QStringList({"carol's"}));
    }
}

TEST_F(HistoryDays, AMessageThatIsNotThereLeavesTheFileAlone)
{
    Write(Bob, Day1, {Message("first"), Message("second")});
    // Compared byte for byte, so a rewrite that changed the stored form would show even if the
    // messages stayed the same.
    const QByteArray before = ReadFile(HistoryDayFile(Bob, Day1));
    EXPECT_FALSE(DeleteHistoryMessage(Bob, Day1, 0, KeyOf(Message("never stored"))));
    // This message exists, but on Day1. The failed attempt must not create a file for Day2 either.
    EXPECT_FALSE(DeleteHistoryMessage(Bob, Day2, 0, KeyOf(Message("first"))));
    EXPECT_EQ(ReadFile(HistoryDayFile(Bob, Day1)), before);
    EXPECT_FALSE(QFileInfo::exists(HistoryDayFile(Bob, Day2)));
}

TEST_F(HistoryDays, EncryptedEntriesStayEncryptedAndUnreadableOnesStay)
{
    UseNewKey();
    const QString secret1 = EncryptHistoryEntry(Message("secret one"));
    const QString secret2 = EncryptHistoryEntry(Message("secret two"));
    QString damaged = EncryptHistoryEntry(Message("cannot be read"));
    // The added 0 makes the hash 41 digits long, which no SHA-1 digest in hex can equal. The
    // element stays well-formed, so it is the decryption that fails and not the parsing.
    damaged.replace(QStringLiteral("hash=\""), QStringLiteral("hash=\"0"));
    Write(Bob, Day1, {secret1, damaged, Message("plain"), secret2});

    // The viewer counts readable messages only: "plain" is the second.
    EXPECT_TRUE(DeleteHistoryMessage(Bob, Day1, 1, KeyOf(Message("plain"))));
    EXPECT_EQ(DayBodies(Bob, Day1), QStringList({"secret one", "secret two"}));
    const QByteArray bytes = ReadFile(HistoryDayFile(Bob, Day1));
    EXPECT_FALSE(bytes.contains("secret")) << "nothing decrypted is written back";
    EXPECT_EQ(bytes.count("<encrypted"), 3) << "the damaged entry is kept";

    // The key is taken from the decrypted message, so the plain text finds an entry that is stored
    // encrypted. Of the three encrypted entries two remain: the damaged one and "secret two".
    EXPECT_TRUE(DeleteHistoryMessage(Bob, Day1, 0, KeyOf(Message("secret one"))));
    EXPECT_EQ(DayBodies(Bob, Day1), QStringList({"secret two"}));
    EXPECT_EQ(ReadFile(HistoryDayFile(Bob, Day1)).count("<encrypted"), 2);

    // Without the key nothing is readable, so nothing can be chosen.
    ClearHistoryKey();
    const QByteArray locked = ReadFile(HistoryDayFile(Bob, Day1));
    EXPECT_FALSE(DeleteHistoryMessage(Bob, Day1, 0, KeyOf(Message("secret two"))));
    EXPECT_EQ(ReadFile(HistoryDayFile(Bob, Day1)), locked);
}

} // namespace
