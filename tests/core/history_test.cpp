#include "core/history.h"
#include "core/historykey.h"
#include "core/jid.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/historysearch.h"
#include "historystore.h"
#include "support/historyroot.h"
#include "support/waituntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zirk::test;

// ---- Names ------------------------------------------------------------------

TEST(HistoryNames, FileNamesAreLowerCaseBareJidsMadeHarmless)
{
    struct Case
    {
        QString jid;
        QString name;
    };
    const Case cases[] = {
        {"Bob@Example.ORG/Home", "bob@example.org.xml"},
        {"bob@example.org", "bob@example.org.xml"},
        {"example.org", "example.org.xml"},
        {"headlines", "headlines.xml"},
        {"a.b@h.c", "a.b@h.c.xml"},
        {QStringLiteral(u"Ünï@h"), QStringLiteral(u"ünï@h.xml")},
        {"a%b@h", "a%25b@h.xml"},
        {"a%25b@h", "a%2525b@h.xml"},
        {"a\\b@h", "a%5Cb@h.xml"},
        {"..", "%2E%2E.xml"},
        {"../../etc/passwd", "%2E%2E.xml"},
        {"..\\..\\x@h", "%2E%2E%5C%2E%2E%5Cx@h.xml"},
        {".hidden@h", "%2Ehidden@h.xml"},
        {"a..b@h", "a%2E%2Eb@h.xml"},
        {QStringLiteral("a\x01" "b\x7f@h"), "a%01b%7F@h.xml"},
        {QStringLiteral("a\nb@h"), "a%0Ab@h.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jid.toStdString());
        const QString name = HistoryFileName(c.jid);
        EXPECT_EQ(name, c.name);
        EXPECT_FALSE(name.contains(u'/'));
        EXPECT_FALSE(name.contains(u'\\'));
        EXPECT_FALSE(name.contains(QStringLiteral("..")));
        EXPECT_EQ(HistoryFileJid(name), BareJid(c.jid).toLower());
    }
    EXPECT_TRUE(HistoryFileJid(QStringLiteral("bob@example.org")).isEmpty());
}

TEST(HistoryNames, DayFolders)
{
    EXPECT_EQ(HistoryDayFolderName(QDate(2004, 1, 27)), QStringLiteral("27.01.2004"));
    EXPECT_EQ(HistoryDayFolderName(QDate(1976, 12, 8)), QStringLiteral("08.12.1976"));
    SetHistoryRoot(QStringLiteral("/h/Spool/me@example.org"));
    EXPECT_EQ(HistoryDayFile(QStringLiteral("Bob@Example.org/x"), QDate(2004, 1, 27)),
              QStringLiteral("/h/Spool/me@example.org/27.01.2004/bob@example.org.xml"));
    SetHistoryRoot(QString());
}

// ---- Loading ----------------------------------------------------------------

TEST_F(HistoryStore, Periods)
{
    const QDate days[] = {QDate(1976, 12, 7), QDate(1976, 12, 8), QDate(2004, 3, 1),
                          QDate(2004, 3, 2), QDate(2004, 3, 4)};
    for (const QDate& day : days) {
        Write(Bob, day, {Message(HistoryDayFolderName(day))});
        Write(Carol, day, {Message(QStringLiteral("carol"), Carol)});
    }
    struct Case
    {
        QDate first;
        QDate last;
        QStringList bodies;
    };
    const Case cases[] = {
        {QDate(1970, 1, 1), QDate(1976, 12, 8), {"08.12.1976"}},
        {QDate(), QDate(2004, 3, 2), {"08.12.1976", "01.03.2004", "02.03.2004"}},
        {QDate(2004, 3, 1), QDate(2004, 3, 4), {"01.03.2004", "02.03.2004", "04.03.2004"}},
        {QDate(2004, 3, 2), QDate(2004, 3, 2), {"02.03.2004"}},
        {QDate(2004, 3, 3), QDate(2004, 3, 3), {}},
        {QDate(2004, 3, 4), QDate(2004, 3, 1), {}},
        {QDate(2004, 3, 1), QDate(), {}},
        {QDate(2005, 1, 1), QDate(2030, 1, 1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.toString().toStdString() + " .. " + c.last.toString().toStdString());
        EXPECT_EQ(Bodies(LoadHistory(QStringLiteral("BOB@example.org/work"), c.first, c.last)),
                  c.bodies);
    }
}

TEST_F(HistoryStore, DayFilesAreReadWholeAndOnlyFromPlainFiles)
{
    const QDate day(2004, 3, 1);
    const QString path = HistoryDayFile(Bob, day);
    QByteArray bytes = "left over";
    EXPECT_FALSE(ReadHistoryDayFile(path, bytes)) << "missing";
    EXPECT_TRUE(bytes.isEmpty());
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_FALSE(ReadHistoryDayFile(path, bytes)) << "a folder";
    ASSERT_TRUE(QDir().rmdir(path));
    // A pipe in the file's place is not waited for.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_FALSE(ReadHistoryDayFile(path, bytes)) << "a pipe";
    ASSERT_TRUE(QFile::remove(path));
    const QByteArray day1 = QByteArray(HistoryHeader) + Message(QString(5000, u'x')).toUtf8() + "</messages>";
    WriteFile(path, day1);
    ASSERT_TRUE(ReadHistoryDayFile(path, bytes));
    EXPECT_EQ(bytes, day1);
}

// The reader keeps its parser from one text to the next: what one text
// leaves open must not reach into the next.
TEST(HistoryReading, EachTextIsReadAfresh)
{
    EXPECT_TRUE(HistoryElements("<message><body>a").empty());
    EXPECT_TRUE(HistoryElements("<message><!-- open").empty());
    const THistoryEntries next = HistoryElements("b</body></message>--><message/><p>x</p>");
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0]->ToXml(), QStringLiteral("<message/>"));
    EXPECT_EQ(next[1]->ToXml(), QStringLiteral("<p>x</p>"));
}

TEST_F(HistoryStore, FileOrderWithinADayAndOtherElementsSkipped)
{
    const QDate day(2004, 3, 1);
    Write(Bob, day,
          {Message("one"), QStringLiteral("<presence from=\"x\"/>"), Message("two"),
           QStringLiteral("<note>three</note>"), Message("three")});
    EXPECT_EQ(Bodies(LoadHistory(Bob, day, day)), (QStringList{"one", "two", "three"}));
}

TEST_F(HistoryStore, EntriesBecomeStoredMessages)
{
    const QDate day(2004, 3, 1);
    UseNewKey();
    Write(Bob, day,
          {Message("plain", Bob, "20040301T10:00:00"),
           EncryptHistoryEntry(Message("hidden", QStringLiteral("me@example.org"),
                                       "20040301T23:59:58"))});
    const std::unique_ptr<TZIMessages> messages = HistoryMessages(LoadHistory(Bob, day, day));
    ASSERT_EQ(messages->Count(), 2);
    EXPECT_EQ(messages->GetItem(0)->Body, QStringLiteral("plain"));
    EXPECT_EQ(messages->GetItem(0)->MsgType, MessageChat);
    EXPECT_EQ(messages->GetItem(0)->DateTime, QDateTime(day, QTime(10, 0)));
    EXPECT_EQ(messages->GetItem(1)->Body, QStringLiteral("hidden"));
    EXPECT_EQ(messages->GetItem(1)->From, QStringLiteral("me@example.org"));
    EXPECT_EQ(messages->GetItem(1)->DateTime, QDateTime(day, QTime(23, 59, 58)));
}

TEST_F(HistoryStore, EncryptedEntriesWithRightWrongAndNoKey)
{
    const QDate day(2004, 3, 1);
    UseNewKey();
    const QString secret = EncryptHistoryEntry(Message("secret"));
    QString badHash = secret;
    badHash[20] = badHash[20] == u'a' ? u'b' : u'a';
    Write(Bob, day, {Message("plain 1"), badHash, secret, Message("plain 2")});

    EXPECT_EQ(Bodies(LoadHistory(Bob, day, day)),
              (QStringList{"plain 1", "secret", "plain 2"}));

    UseNewKey();
    EXPECT_EQ(Bodies(LoadHistory(Bob, day, day)), (QStringList{"plain 1", "plain 2"}));

    ClearHistoryKey();
    EXPECT_EQ(Bodies(LoadHistory(Bob, day, day)), (QStringList{"plain 1", "plain 2"}));
}

TEST_F(HistoryStore, NewKeyAtLogInThenEncryptedWrite)
{
    SetHistorySessionPassword([] { return QStringLiteral("pw"); });
    ASSERT_EQ(LoadHistoryKey(QString()), HistoryKeyNotFound);
    SetHistoryKey(NewHistoryKey());
    ASSERT_EQ(SaveHistoryKeyForSession(), HistoryKeyOk);
    InitHistoryCipher();

    const QDate day(2004, 3, 1);
    const QString entry = EncryptHistoryEntry(Message("hidden"));
    ASSERT_TRUE(entry.startsWith(QStringLiteral("<encrypted hash=\"")));
    ASSERT_TRUE(AppendHistoryEntry(Bob, day, entry));
    EXPECT_FALSE(ReadFile(HistoryDayFile(Bob, day)).contains("hidden"));

    ClearHistoryKey();
    ASSERT_EQ(LoadHistoryKey(QString()), HistoryKeyOk);
    InitHistoryCipher();
    EXPECT_EQ(Bodies(LoadHistory(Bob, day, day)), QStringList{"hidden"});
    SetHistorySessionPassword({});
}

// Every cut of a day file gives the entries that were whole before the cut,
// and never a damaged one.
TEST_F(HistoryStore, CutOffFilesKeepTheirCompleteEntries)
{
    const QDate day(2004, 3, 1);
    UseNewKey();
    const QStringList entries = {Message(QStringLiteral(u"first ✓")),
                                 EncryptHistoryEntry(Message("second")), Message("third")};
    Write(Bob, day, entries);
    const QString path = HistoryDayFile(Bob, day);
    const QByteArray whole = ReadFile(path);
    const QStringList all = {QStringLiteral(u"first ✓"), "second", "third"};

    std::vector<qsizetype> ends;
    qsizetype at = HistoryHeaderLength;
    for (const QString& entry : entries) {
        at += entry.toUtf8().size();
        ends.push_back(at);
    }

    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        WriteFile(path, whole.left(cut));
        const QStringList bodies = Bodies(ReadHistoryDay(path));
        int complete = 0;
        for (qsizetype end : ends)
            complete += end <= cut ? 1 : 0;
        ASSERT_GE(bodies.size(), complete);
        ASSERT_LE(bodies.size(), complete + 1);
        EXPECT_EQ(bodies, all.mid(0, bodies.size()));
    }
}

TEST_F(HistoryStore, DamagedFilesAndEntries)
{
    const QDate day(2004, 3, 1);
    const QByteArray header(HistoryHeader);
    const QByteArray one = Message("one").toUtf8();
    const QByteArray two = Message("two").toUtf8();
    struct Case
    {
        const char* name;
        QByteArray content;
        QStringList bodies;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"header only", header, {}},
        {"empty day", header + "</messages>", {}},
        {"no closing", header + one + two, {"one", "two"}},
        {"garbage", "\x01\x02 not xml at all", {}},
        {"undecodable encrypted entry between",
         header + one + "<encrypted hash=\"00\">!!</encrypted>" + two + "</messages>",
         {"one", "two"}},
        {"broken UTF-8 in one entry",
         header + one + Message("tXwo").toUtf8().replace("tXwo", "t\xffwo") + two
             + "</messages>",
         {"one", QStringLiteral(u"t\uFFFDwo"), "two"}},
        {"no header", one + two, {"one", "two"}},
        {"other declaration", "<?xml version=\"1.0\"?>\n<messages>\n" + one + "\n</messages>\n",
         {"one"}},
        {"NUL between entries", header + one + QByteArray(1, '\0') + two + "</messages>",
         {"one", "two"}},
        {"zeroed block inside an entry",
         header + one + two.left(20) + QByteArray(512, '\0') + two.mid(40) + one + "</messages>",
         {"one", "one"}},
        {"zeroed tail", header + one + two + QByteArray(4096, '\0'), {"one", "two"}},
        {"zeroed header", QByteArray(header.size(), '\0') + one + two + "</messages>",
         {"one", "two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(HistoryDayFile(Bob, day), c.content);
        EXPECT_EQ(Bodies(LoadHistory(Bob, day, day)), c.bodies);
    }
}

TEST_F(HistoryStore, OneNameForEveryReaderAndWriter)
{
    const QDate day(2004, 3, 1);
    ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("Bob@Example.ORG/Home"), day, Message("a")));
    ASSERT_TRUE(AppendHistoryEntry(QStringLiteral("bob@example.org"), day, Message("b")));
    EXPECT_EQ(QDir(HistoryDayFolder(day)).entryList(QDir::Files),
              QStringList{"bob@example.org.xml"});
    EXPECT_EQ(Bodies(LoadHistory(QStringLiteral("BOB@EXAMPLE.ORG"), day, day)),
              (QStringList{"a", "b"}));
    EXPECT_EQ(Bodies(SearchHistory(QStringLiteral("bob@Example.org/x"), "b", day, day)),
              QStringList{"b"});

    // A hostile name stays inside its day folder.
    const QString hostile = QStringLiteral("../../escape");
    ASSERT_TRUE(AppendHistoryEntry(hostile, day, Message("c")));
    EXPECT_EQ(RootEntries(), QStringList{"01.03.2004"});
    EXPECT_EQ(Bodies(LoadHistory(hostile, day, day)), QStringList{"c"});
    DeleteHistory(hostile, day, day);
    EXPECT_EQ(QDir(HistoryDayFolder(day)).entryList(QDir::Files),
              QStringList{"bob@example.org.xml"});
}

TEST_F(HistoryStore, ListingHoldsFoldersAndFiles)
{
    Write(Bob, QDate(2004, 3, 1), {});
    WriteFile(FRoot.filePath("keyring"), "x");
    QDir(FRoot.path()).mkdir("Unreaded");
    QList<QByteArray> names = ListHistoryDays();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QList<QByteArray>{"01.03.2004", "Unreaded", "keyring"}));
}

// ---- Progress ---------------------------------------------------------------

class TRecordingProgress : public THistoryProgress
{
public:
    void SetRange(int minimum, int maximum) override
    {
        Minimum = minimum;
        Maximum = maximum;
    }
    void SetPosition(int position) override { Positions.push_back(position); }
    bool Cancelled() const override { return ++Checks > CancelAfter; }

    int Minimum = 0;
    int Maximum = 0;
    std::vector<int> Positions;
    int CancelAfter = 1 << 30;
    mutable int Checks = 0;
};

TEST_F(HistoryStore, ProgressAndCancelling)
{
    for (int i = 0; i < 5; ++i)
        Write(Bob, QDate(2004, 3, 1).addDays(i), {Message(QString::number(i))});

    TRecordingProgress whole;
    const QDate today(2024, 1, 1);
    LoadHistory(Bob, QDate(), today, &whole);
    EXPECT_EQ(whole.Minimum, int(HistoryEarliestDay().toJulianDay()));
    EXPECT_EQ(whole.Maximum, int(today.toJulianDay()));
    EXPECT_GE(whole.Positions.size(), 9u);
    EXPECT_LE(whole.Positions.size(), 12u);

    TRecordingProgress cancelling;
    cancelling.CancelAfter = 3;
    EXPECT_EQ(Bodies(LoadHistory(Bob, QDate(2004, 3, 1), QDate(2004, 3, 5), &cancelling)),
              (QStringList{"0", "1", "2"}));
    cancelling.Checks = 0;
    EXPECT_EQ(Bodies(SearchHistory(Bob, "[0-9]", QDate(2004, 3, 1), QDate(2004, 3, 5),
                                   &cancelling)),
              (QStringList{"0", "1", "2"}));
    cancelling.Checks = 0;
    DeleteHistory(Bob, QDate(2004, 3, 1), QDate(2004, 3, 5), &cancelling);
    EXPECT_EQ(RootEntries(), (QStringList{"04.03.2004", "05.03.2004"}));
}

// ---- Deleting and rotation ------------------------------------------------------

TEST_F(HistoryStore, DeleteRanges)
{
    const QDate d1(2004, 3, 1);
    struct Case
    {
        const char* name;
        QDate first;
        QDate last;
        QStringList left; // root entries afterwards
        QStringList bobLeft;
    };
    const Case cases[] = {
        {"middle", d1.addDays(1), d1.addDays(3),
         {"01.03.2004", "03.03.2004", "05.03.2004"}, {"01.03.2004", "05.03.2004"}},
        {"everything", QDate(), d1.addDays(10), {"03.03.2004"}, {}},
        {"before the first day", QDate(1970, 1, 1), d1, {"02.03.2004", "03.03.2004",
                                                         "04.03.2004", "05.03.2004"},
         {"02.03.2004", "03.03.2004", "04.03.2004", "05.03.2004"}},
        {"reversed", d1.addDays(3), d1.addDays(1),
         {"01.03.2004", "02.03.2004", "03.03.2004", "04.03.2004", "05.03.2004"},
         {"01.03.2004", "02.03.2004", "03.03.2004", "04.03.2004", "05.03.2004"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 5; ++i)
            Write(Bob, d1.addDays(i), {Message(QString::number(i))});
        Write(Carol, d1.addDays(2), {Message("carol", Carol)});

        DeleteHistory(QStringLiteral("Bob@example.org/r"), c.first, c.last);
        EXPECT_EQ(RootEntries(), c.left);
        QStringList bobLeft;
        for (const QString& folder : RootEntries()) {
            if (QFileInfo::exists(FRoot.filePath(folder + "/bob@example.org.xml")))
                bobLeft << folder;
        }
        EXPECT_EQ(bobLeft, c.bobLeft);
        EXPECT_TRUE(QFileInfo::exists(HistoryDayFile(Carol, d1.addDays(2))));

        for (const QString& folder : RootEntries())
            QDir(FRoot.filePath(folder)).removeRecursively();
    }
}

TEST_F(HistoryStore, Rotation)
{
    const QDate today(2024, 5, 20);
    struct Case
    {
        int rotation;
        int oldestKept; // days before today; -1 keeps everything
    };
    const Case cases[] = {{0, -1}, {8, -1}, {-1, -1}, {1, 0}, {2, 2},
                          {3, 9},  {4, 29}, {5, 60},  {6, 181}, {7, 364}};
    const int ages[] = {0, 1, 2, 3, 9, 10, 29, 30, 60, 61, 181, 182, 364, 365, 4000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        for (int age : ages) {
            Write(Bob, today.addDays(-age), {Message("m")});
            Write(Carol, today.addDays(-age), {Message("m", Carol)});
        }
        // Not day folders, or not ours to remove.
        QDir(FRoot.path()).mkdir("Unreaded");
        QDir(FRoot.path()).mkdir("1.1.2000");
        WriteFile(HistoryDayFolder(today.addDays(-4000)) + "/notes.txt", "keep");

        RotateHistory(c.rotation, today);
        for (int age : ages) {
            const QDate day = today.addDays(-age);
            const bool kept = c.oldestKept < 0 || age <= c.oldestKept;
            EXPECT_EQ(QFileInfo::exists(HistoryDayFile(Bob, day)), kept) << age;
            EXPECT_EQ(QFileInfo::exists(HistoryDayFile(Carol, day)), kept) << age;
            if (age != 4000) {
                EXPECT_EQ(QFileInfo::exists(HistoryDayFolder(day)), kept) << age;
            }
        }
        EXPECT_TRUE(QFileInfo::exists(HistoryDayFolder(today.addDays(-4000)) + "/notes.txt"));
        EXPECT_TRUE(QFileInfo::exists(FRoot.filePath("Unreaded")));
        EXPECT_TRUE(QFileInfo::exists(FRoot.filePath("1.1.2000")));

        for (const QString& folder : RootEntries())
            QDir(FRoot.filePath(folder)).removeRecursively();
    }
    EXPECT_EQ(HistoryRotationDays(3), 10);
}

TEST_F(HistoryStore, RotationFollowsTheAccountOption)
{
    const QDate today = QDate::currentDate();
    for (int age : {0, 9, 10, 400})
        Write(Bob, today.addDays(-age), {Message("m")});

    RotateHistory(); // no settings yet: nothing happens
    EXPECT_EQ(RootEntries().size(), 4);

    ZIRKOptions = std::make_unique<TZIRKOptions>();
    ZIRKOptions->Options = std::make_unique<TZIOptions>(
        std::make_shared<TMyIniFile>(FRoot.filePath(QStringLiteral("accounts.ini"))));
    ASSERT_TRUE(ZIRKOptions->Options->WriteInt("messages/rotation", 3));
    RotateHistory();
    ZIRKOptions.reset();

    EXPECT_TRUE(QFileInfo::exists(HistoryDayFolder(today)));
    EXPECT_TRUE(QFileInfo::exists(HistoryDayFolder(today.addDays(-9))));
    EXPECT_FALSE(QFileInfo::exists(HistoryDayFolder(today.addDays(-10))));
    EXPECT_FALSE(QFileInfo::exists(HistoryDayFolder(today.addDays(-400))));
}

// ---- Writing ----------------------------------------------------------------------

TEST_F(HistoryStore, AppendBuildsACompleteDocument)
{
    const QDate day(2004, 3, 1);
    const QString path = HistoryDayFile(Bob, day);
    const QByteArray one = Message("one").toUtf8();
    const QByteArray two = Message(QStringLiteral(u"twö")).toUtf8();

    ASSERT_TRUE(AppendHistoryEntry(Bob, day, QString::fromUtf8(one)));
    EXPECT_EQ(ReadFile(path), QByteArray(HistoryHeader) + one + "</messages>");
    EXPECT_EQ(ReadFile(path).size(), 77 + one.size());
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(QFile(HistoryDayFolder(day)).permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ExeOther),
              0);

    ASSERT_TRUE(AppendHistoryEntry(Bob, day, QString::fromUtf8(two)));
    EXPECT_EQ(ReadFile(path), QByteArray(HistoryHeader) + one + two + "</messages>");
    EXPECT_EQ(Bodies(ReadHistoryDay(path)), (QStringList{"one", QStringLiteral(u"twö")}));
}

TEST_F(HistoryStore, OnlyADayFileThisRunDidNotLeaveIsReadWholeBeforeAnAppend)
{
    struct Case
    {
        const char* name;
        bool madeBefore;  // the day file was there before the first append
    } cases[] = {{"made by the first append", false}, {"there before", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QDate day = QDate(2004, 4, 1).addDays(c.madeBefore ? 1 : 0);
        const QString path = HistoryDayFile(Bob, day);
        if (c.madeBefore) {
            QDir().mkpath(HistoryDayFolder(day));
            WriteFile(path, QByteArray(HistoryHeader) + Message("zero").toUtf8() + "</messages>");
        }
        const quint64 before = HistoryWholeDayReads();
        ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("one")));
        EXPECT_EQ(HistoryWholeDayReads() - before, c.madeBefore ? 1u : 0u);
        ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("two")));
        EXPECT_EQ(HistoryWholeDayReads() - before, c.madeBefore ? 1u : 0u) << "read again";
        EXPECT_EQ(Bodies(ReadHistoryDay(path)).mid(c.madeBefore ? 1 : 0), (QStringList{"one", "two"}));
    }
}

TEST_F(HistoryStore, AppendToDamagedFiles)
{
    const QDate day(2004, 3, 1);
    const QString path = HistoryDayFile(Bob, day);
    const QByteArray header(HistoryHeader);
    const QByteArray one = Message("one").toUtf8();
    const QByteArray two = Message("two").toUtf8();
    const QByteArray three = Message("three").toUtf8();
    struct Case
    {
        const char* name;
        QByteArray before;
        QByteArray after; // empty: only the bodies are checked
        QStringList bodies;
    };
    const Case cases[] = {
        {"empty file", "", header + three + "</messages>", {"three"}},
        {"shorter than an empty day", QByteArray(76, 'x'), header + three + "</messages>",
         {"three"}},
        {"shorter than an empty day but holding an entry", "<message><body>a</body></message>",
         header + "<message><body>a</body></message>" + three + "</messages>", {"a", "three"}},
        {"empty day", header + "</messages>", header + three + "</messages>", {"three"}},
        {"cut inside an entry", header + one + two.left(30), header + one + three + "</messages>",
         {"one", "three"}},
        {"cut inside the closing", header + one + two + "</mess",
         header + one + two + three + "</messages>", {"one", "two", "three"}},
        {"cut inside an end tag", header + one + two.left(two.size() - 3),
         header + one + two.left(two.size() - 3) + ">" + three + "</messages>",
         {"one", "two", "three"}},
        {"cut after an entry", header + one + two, header + one + two + three + "</messages>",
         {"one", "two", "three"}},
        {"cut after the next start tags", header + one + two + "<message type=\"chat\"><body>th",
         header + one + two + three + "</messages>", {"one", "two", "three"}},
        {"nothing complete", header + one.left(50) + QByteArray(40, ' '),
         header + three + "</messages>", {"three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.before);
        ASSERT_TRUE(AppendHistoryEntry(Bob, day, QString::fromUtf8(three)));
        if (!c.after.isEmpty()) {
            EXPECT_EQ(ReadFile(path), c.after);
        }
        EXPECT_EQ(Bodies(ReadHistoryDay(path)), c.bodies);
        EXPECT_EQ(QDir(HistoryDayFolder(day)).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"bob@example.org.xml"});
    }
}

// A crash can leave zeroed blocks in a day file that lacks its closing. The
// next entry keeps the damaged file whole beside a new one that holds every
// entry that could be read; this is reported once.
TEST_F(HistoryStore, AppendNeverShortensAFileWithANulByte)
{
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                warnings << text;
        });
    const QDate day(2004, 3, 1);
    const QString path = HistoryDayFile(Bob, day);
    QByteArray damaged(HistoryHeader);
    for (const char* body : {"one", "two", "secret"})
        damaged += Message(body).toUtf8();
    damaged += QByteArray(64, '\0');
    for (const char* body : {"four", "five"})
        damaged += Message(body).toUtf8();
    WriteFile(path, damaged);

    EXPECT_EQ(Bodies(ReadHistoryDay(path)), (QStringList{"one", "two", "secret", "four", "five"}));
    ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("six")));
    ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("seven")));
    qInstallMessageHandler(previous);

    EXPECT_EQ(ReadFile(path + ".damaged"), damaged) << "the damaged file is kept as it was";
    EXPECT_EQ(Bodies(ReadHistoryDay(path)),
              (QStringList{"one", "two", "secret", "four", "five", "six", "seven"}));
    EXPECT_EQ(ReadFile(path).right(11), QByteArray("</messages>"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("damaged"));
    EXPECT_FALSE(warnings[0].contains("secret")) << "no message text in the report";

    // A second damage keeps the first damaged file as well.
    WriteFile(path, damaged);
    ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("eight")));
    EXPECT_EQ(ReadFile(path + ".damaged"), damaged);
    EXPECT_EQ(ReadFile(path + ".damaged2"), damaged);
    EXPECT_EQ(Bodies(LoadHistory(Bob, day, day)).size(), 6);
}

// Appends in a row do not read the file again, yet damage done to it in
// between, even without a change of size, is still found.
TEST_F(HistoryStore, DamageBetweenTwoAppendsIsStillFound)
{
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const QDate day(2004, 3, 2);
    const QString path = HistoryDayFile(Bob, day);
    for (const char* body : {"one", "two", "three"})
        ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message(body)));
    QByteArray bytes = ReadFile(path);
    const qsizetype at = bytes.indexOf("two");
    ASSERT_GT(at, 0);
    bytes[at] = '\0';
    WriteFile(path, bytes);
    ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("four")));
    qInstallMessageHandler(previous);

    EXPECT_EQ(ReadFile(path + ".damaged"), bytes);
    EXPECT_EQ(Bodies(ReadHistoryDay(path)), (QStringList{"one", "three", "four"}));
}

// Damage before an intact closing: an element left open would take in
// every entry appended after it, so the file is set aside as well.
TEST_F(HistoryStore, AppendAfterAnOpenElementStartsANewFile)
{
    const QDate day(2004, 3, 1);
    const QString path = HistoryDayFile(Bob, day);
    const QByteArray one = Message("one").toUtf8();
    const QByteArray two = Message("two").toUtf8();
    struct Case
    {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"entry cut inside its body", one + "<message><body>x" + two},
        {"entry without its end tag", one + two.left(two.size() - 10)},
        {"NUL byte", one + QByteArray(8, '\0') + two},
        // The reader ends the start tag at the first ">", a scan that
        // follows the quotes would not.
        {"quotes out of step in a start tag",
         one + "<message type=\"cha\"yes\" ?><messages>le.org\" a=\"1\"><body>two</body></message>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path + ".damaged");
        const QByteArray damaged = QByteArray(HistoryHeader) + c.body + "</messages>";
        WriteFile(path, damaged);
        const QStringList before = Bodies(ReadHistoryDay(path));
        ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("new")));
        EXPECT_EQ(Bodies(ReadHistoryDay(path)), before + QStringList{"new"});
        EXPECT_EQ(ReadFile(path + ".damaged"), damaged);
    }
}

// A file cut short keeps its leading part only when that part reads as
// the same entries as the whole file: a reference ("&...;") that a shorter
// cut leaves unfinished reads otherwise there, and would bring back an
// entry that the whole file does not hold. Such a file is set aside.
TEST_F(HistoryStore, CutOffFileWhosePartReadsOtherwiseIsSetAside)
{
    const QDate day(2004, 3, 1);
    const QString path = HistoryDayFile(Bob, day);
    const QByteArray junk = "<message>&</>;<</></><a/";
    const struct
    {
        const char* name;
        QByteArray damaged;
    } cases[] = {
        {"shorter than an empty day", junk},
        {"a day cut short", QByteArray(HistoryHeader) + junk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path + ".damaged");
        WriteFile(path, c.damaged);
        const QStringList before = Bodies(ReadHistoryDay(path));
        ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("new")));
        EXPECT_EQ(Bodies(ReadHistoryDay(path)), before + QStringList{"new"});
        EXPECT_EQ(ReadFile(path + ".damaged"), c.damaged);
    }
}

// Two writers of one day file (two instances of the account) take turns
// on the file's own lock: every entry of both is kept, each writer's in its
// order, the file stays one document, and nothing is left beside it.
TEST_F(HistoryStore, TwoWritersOfOneDayFileTakeTurns)
{
    constexpr int Count = 150;
    const QDate day(2004, 3, 5);
    const QString path = HistoryDayFile(Bob, day);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < Count; ++i) {
            if (!AppendHistoryEntry(Bob, day, Message(QStringLiteral("child %1").arg(i))))
                ::_exit(1);
        }
        ::_exit(0);
    }
    for (int i = 0; i < Count; ++i)
        EXPECT_TRUE(AppendHistoryEntry(Bob, day, Message(QStringLiteral("parent %1").arg(i)))) << i;
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const QStringList bodies = Bodies(ReadHistoryDay(path));
    EXPECT_EQ(bodies.size(), 2 * Count);
    for (const char* writer : {"child", "parent"}) {
        QStringList expected;
        for (int i = 0; i < Count; ++i)
            expected << QStringLiteral("%1 %2").arg(QLatin1String(writer)).arg(i);
        EXPECT_EQ(bodies.filter(QLatin1String(writer)).join(u',').toStdString(), expected.join(u',').toStdString());
    }
    EXPECT_TRUE(ReadFile(path).endsWith("</messages>"));
    EXPECT_EQ(QDir(HistoryDayFolder(day)).entryList(QDir::Files | QDir::Hidden),
              QStringList{"bob@example.org.xml"});
}

// A writer that waits for the lock while the day file is rewritten (a
// delete puts a new file in its place) appends to the new file, never to
// the old one that lost its name.
TEST_F(HistoryStore, AWriterWaitingWhileTheDayIsRewrittenAppendsToTheNewFile)
{
    const QDate day(2004, 3, 6);
    const QString path = HistoryDayFile(Bob, day);
    ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("old")));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // Forked before the lock is taken: the child holds no share of it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1)
            ::_exit(2);
        ::_exit(AppendHistoryEntry(Bob, day, Message("child")) ? 0 : 1);
    }
    ::close(go[0]);
    {
        const THistoryDayLock lock(path, false);
        ASSERT_TRUE(lock.Locked());
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        // The child has the day file open and waits for the lock.
        const QString fds = QStringLiteral("/proc/%1/fd").arg(child);
        EXPECT_TRUE(zirk::test::WaitUntil([&] {
            const QStringList names = QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
            return std::any_of(names.begin(), names.end(), [&](const QString& fd) {
                return QFileInfo(fds + u'/' + fd).symLinkTarget() == QFileInfo(path).absoluteFilePath();
            });
        }));
        ASSERT_TRUE(RewriteHistoryDay(Bob, day, {Message("rewritten")}));
    }
    ::close(go[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Bodies(ReadHistoryDay(path)), (QStringList{"rewritten", "child"}));
}

TEST_F(HistoryStore, RewriteReplacesTheDayWhole)
{
    const QDate day(2004, 3, 1);
    const QString path = HistoryDayFile(Bob, day);
    ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("old 1")));
    ASSERT_TRUE(AppendHistoryEntry(Bob, day, Message("old 2")));
    ASSERT_TRUE(RewriteHistoryDay(QStringLiteral("BOB@example.org/x"), day,
                                  {Message("new 1"), Message("new 2")}));
    EXPECT_EQ(ReadFile(path), QByteArray(HistoryHeader) + Message("new 1").toUtf8()
                                  + Message("new 2").toUtf8() + "</messages>");
    EXPECT_EQ(QDir(HistoryDayFolder(day)).entryList(QDir::Files | QDir::Hidden),
              QStringList{"bob@example.org.xml"});
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    ASSERT_TRUE(RewriteHistoryDay(Bob, day, {}));
    EXPECT_EQ(ReadFile(path).size(), 77);

    // A day whose folder cannot be made: nothing written, false.
    const QDate blocked(2004, 3, 2);
    WriteFile(HistoryDayFolder(blocked), "not a folder");
    EXPECT_FALSE(RewriteHistoryDay(Bob, blocked, {Message("x")}));
    EXPECT_FALSE(AppendHistoryEntry(Bob, blocked, Message("x")));
    EXPECT_EQ(ReadFile(HistoryDayFolder(blocked)), QByteArray("not a folder"));
}

} // namespace
