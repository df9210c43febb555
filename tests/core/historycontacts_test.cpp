// Correspondents and unused contacts, read from which day files exist.
#include "core/historycontacts.h"
#include "core/ziroster.h"
#include "historystore.h"

using namespace zirk::test;

namespace {

// Both functions under test take today's date as an argument, so a fixed one makes the results
// independent of the clock.
const QDate Today(2026, 3, 10);

class HistoryContactsTest : public HistoryStore
{
protected:
    // A day file of jid, days before Today.
    void Touch(const QString& jid, int daysAgo) { Write(jid, Today.addDays(-daysAgo), {Message(QStringLiteral("hi"))}); }
    // A file named by hand, as another writer may have left it.
    void TouchFile(const QString& name, int daysAgo)
    {
        // The file holds a header and a trailer with no entry between them, so a contact found
        // through it can have been found by name and folder alone.
        WriteFile(HistoryDayFolder(Today.addDays(-daysAgo)) + u'/' + name, QByteArray(HistoryHeader) + HistoryTrailer);
    }
};

TEST_F(HistoryContactsTest, RangesCoverTheirDayFolders)
{
    // One contact per day back from today.
    for (int d = 0; d <= 9; ++d)
        Touch(QStringLiteral("c%1@example.org").arg(d), d);
    // Both ends of a range count: the last three days give c0 to c3, four folders, and the last
    // week gives c0 to c7, eight. The files of c8 and c9 are there to be left out. Yesterday
    // stands for that one day and does not take in today.
    const struct
    {
        int range;
        QStringList expected;
    } cases[] = {
        {RangeToday, {QStringLiteral("c0@example.org")}},
        {RangeYesterday, {QStringLiteral("c1@example.org")}},
        {RangeLast3Days,
         {QStringLiteral("c0@example.org"), QStringLiteral("c1@example.org"), QStringLiteral("c2@example.org"),
          QStringLiteral("c3@example.org")}},
        {RangeLastWeek,
         {QStringLiteral("c0@example.org"), QStringLiteral("c1@example.org"), QStringLiteral("c2@example.org"),
          QStringLiteral("c3@example.org"), QStringLiteral("c4@example.org"), QStringLiteral("c5@example.org"),
          QStringLiteral("c6@example.org"), QStringLiteral("c7@example.org")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        QDate first, last;
        CorrespondentRangeDays(c.range, Today, first, last);
        EXPECT_EQ(HistoryCorrespondents(first, last), c.expected);
    }
}

TEST_F(HistoryContactsTest, CorrespondentsAreSortedOnceEachWithoutHeadlines)
{
    Touch(Carol, 0);
    Touch(Bob, 1);
    // Two spellings on two days: neither may appear as a correspondent.
    TouchFile(QStringLiteral("Headlines.XML"), 0);
    TouchFile(QStringLiteral("headlines.xml"), 1);
    // The same contact as Bob's file of yesterday, in other letter case and on another day. The
    // two must merge into one entry; which spelling survives is left open, hence the toLower
    // below.
    TouchFile(QStringLiteral("Bob@Example.org.xml"), 0);
    // An encrypted day counts like any other: only the file is looked at.
    UseNewKey();
    Touch(QStringLiteral("alice@example.org"), 1);
    QDate first, last;
    CorrespondentRangeDays(RangeLast3Days, Today, first, last);
    const QStringList jids = HistoryCorrespondents(first, last);
    // An assertion, since the lines below index the list and would run past its end if it were
    // shorter.
    ASSERT_EQ(jids.size(), 3) << jids.join(u' ').toStdString();
    EXPECT_EQ(jids[0], QStringLiteral("alice@example.org"));
    EXPECT_EQ(jids[1].toLower(), Bob);
    EXPECT_EQ(jids[2], Carol);
    // Missing folders give nothing, and no error.
    CorrespondentRangeDays(RangeToday, Today.addDays(-100), first, last);
    EXPECT_TRUE(HistoryCorrespondents(first, last).isEmpty());
}

TEST_F(HistoryContactsTest, UnusedContactsHaveNoDayFileInThePeriod)
{
    TZIRoster roster;
    auto add = [&](const QString& jid, const QString& type) {
        auto item = std::make_unique<TZIRosterItem>();
        item->Jid = jid;
        item->ItemType = type;
        roster.AddItem(std::move(item));
    };
    add(Bob, QString());
    add(Carol, QString());
    add(QStringLiteral("Dave@Example.org/home"), QString());
    add(QStringLiteral("icq.example.org"), QString());
    add(QStringLiteral("news@example.org"), QStringLiteral("headline"));
    const QStringList candidates = UnusedCandidates(roster);
    EXPECT_FALSE(candidates.contains(QStringLiteral("icq.example.org"))) << "a service";
    EXPECT_FALSE(candidates.contains(QStringLiteral("news@example.org"))) << "a typed item";
    ASSERT_EQ(candidates.size(), 3);

    Touch(Bob, 0);
    Touch(Carol, 2);
    // A file whose name differs from the roster JID in letter case only.
    TouchFile(QStringLiteral("dave@example.org.xml"), 1);
    const struct
    {
        // Days are counted back from today, which itself counts. Bob's file is 0 days old, Dave's
        // 1 and Carol's 2, so 0 days leaves Carol and Dave unused, 1 leaves Carol and 2 leaves
        // nobody. A million days reaches back past the year 1 and must still give a plain answer.
        int days;
        QStringList unused;
    } cases[] = {
        {0, {Carol, QStringLiteral("Dave@Example.org")}},
        {1, {Carol}},
        {2, {}},
        {1000000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(UnusedContacts(candidates, c.days, Today), c.unused);
    }
    EXPECT_EQ(ReadFile(HistoryDayFile(Bob, Today)).isEmpty(), false) << "nothing is deleted";
}

}  // namespace
