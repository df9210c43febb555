#include "core/history.h"
#include "core/historykey.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "support/historyroot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A stored message element as the writer produces it.
QString Message(const QString& body, const QString& from = QStringLiteral("bob@example.org"),
                const QString& stamp = QStringLiteral("20040301T10:00:00"))
{
    return QStringLiteral("<message to=\"me@example.org\" type=\"chat\" from=\"") + from
           + QStringLiteral("\" datetime=\"") + stamp + QStringLiteral("\"><body>")
           + XmlEscapeWithApos(body) + QStringLiteral("</body></message>");
}

QStringList Bodies(const THistoryEntries& entries)
{
    QStringList bodies;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry->Name(), QByteArray("message"));
        bodies << entry->ChildText("body");
    }
    return bodies;
}

const QString Bob = QStringLiteral("bob@example.org");
const QString Carol = QStringLiteral("carol@example.org");

class HistoryStore : public HistoryRootTest
{
protected:
    void Write(const QString& jid, const QDate& day, const QStringList& entries)
    {
        ASSERT_TRUE(RewriteHistoryDay(jid, day, entries));
    }

    void UseNewKey()
    {
        SetHistoryKey(NewHistoryKey());
        InitHistoryCipher();
    }

    QStringList RootEntries() const
    {
        QStringList names = QDir(FRoot.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
};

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

// ---- Search -----------------------------------------------------------------

TEST_F(HistoryStore, SearchTakesTheFirstHitOfEachDay)
{
    Write(Bob, QDate(2004, 3, 1), {Message("apple one"), Message("pear"), Message("apple two"),
                                   Message("apple three")});
    Write(Bob, QDate(2004, 3, 2), {Message("nothing here")});
    Write(Bob, QDate(2004, 3, 3), {Message("pear"), Message("an apple")});
    Write(Carol, QDate(2004, 3, 4), {Message("apple of carol", Carol)});
    Write(Bob, QDate(2004, 3, 5), {Message("apple late")});

    EXPECT_EQ(Bodies(SearchHistory(Bob, "apple", QDate(2004, 3, 1), QDate(2004, 3, 5))),
              (QStringList{"apple one", "an apple", "apple late"}));
    EXPECT_EQ(Bodies(SearchHistory(Bob, "apple", QDate(2004, 3, 2), QDate(2004, 3, 4))),
              QStringList{"an apple"});
}

// Matches that the quick look at the raw file could miss must still be found.
TEST_F(HistoryStore, SearchCases)
{
    struct Case
    {
        const char* name;
        QString pattern;
        QByteArray rawBody; // as it stands in the file
        bool found;
    };
    const Case cases[] = {
        {"plain word", "hello", "say hello", true},
        {"case matters", "HELLO", "say hello", false},
        {"escaped characters", "a<b & 'c'", "a&lt;b &amp; &apos;c&apos;", true},
        {"escape text is not matched", "&amp;", "a &amp; b", false},
        {"character reference", "hello", "h&#101;llo", true},
        {"start anchor", "^hello$", "hello", true},
        {"start anchor, other text", "^hello$", "say hello", false},
        {"end anchor", "llo$", "hello", true},
        {"word boundary", "\\bcat\\b", "a cat here", true},
        {"word boundary, inside a word", "\\bcat\\b", "concatenate", false},
        {"look-behind", "(?<=say )hello", "say hello", true},
        {"dot matches a line break", "one.two", "one\ntwo", true},
        {"CDATA inside the body", "bcd", "ab<![CDATA[x]]>cd", true},
        {"element inside the body", "bcd", "ab<i>x</i>cd", true},
        {"comment inside the body", "bcd", "ab<!-- x -->cd", true},
        {"empty match", "x*", "anything", true},
        {"class", "[0-9]{3}-[0-9]{4}", "call 555-1234", true},
        {"alternation", "cat|dog", "hotdog", true},
        {"literal in \\Q", "\\Q^$\\E", "^$", true},
        {"non-Latin", QStringLiteral(u"Grüße"), "Gr\xc3\xbc\xc3\x9f" "e!", true},
        {"attribute only", "bob", "nothing", false},
    };
    const QDate day(2004, 3, 1);
    const QByteArray prefix =
        "<message to=\"me@example.org\" from=\"bob@example.org\" datetime=\"20040301T10:00:00\">"
        "<body>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(HistoryDayFile(Bob, day), QByteArray(HistoryHeader) + prefix + c.rawBody
                                                 + "</body></message></messages>");
        int error = -2;
        const THistoryEntries hits = SearchHistory(Bob, c.pattern, day, day, nullptr, &error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(hits.size(), c.found ? 1u : 0u);
    }
}

TEST_F(HistoryStore, SearchInEncryptedEntries)
{
    const QDate day(2004, 3, 1);
    UseNewKey();
    Write(Bob, day,
          {EncryptHistoryEntry(Message("first")), Message("plain match"),
           EncryptHistoryEntry(Message("hidden match"))});
    Write(Bob, day.addDays(1), {EncryptHistoryEntry(Message("hidden match 2"))});
    EXPECT_EQ(Bodies(SearchHistory(Bob, "match", day, day.addDays(1))),
              (QStringList{"plain match", "hidden match 2"}));
    EXPECT_EQ(Bodies(SearchHistory(Bob, "^hidden", day, day.addDays(1))),
              (QStringList{"hidden match", "hidden match 2"}));
    EXPECT_EQ(Bodies(SearchHistory(Bob, "first", day, day)), QStringList{"first"});

    UseNewKey();
    EXPECT_EQ(Bodies(SearchHistory(Bob, "match", day, day.addDays(1))),
              QStringList{"plain match"});
}

TEST_F(HistoryStore, BadPatternsReportTheirErrorAndFindNothing)
{
    Write(Bob, QDate(2004, 3, 1), {Message("(")});
    struct Case
    {
        QString pattern;
        int code;
        const char* key;
    };
    const Case cases[] = {
        {"(", 103, "reeCompParseRegUnmatchedBrackets"},
        {"a)", 104, "reeCompParseRegUnmatchedBrackets2"},
        {"[ab", 113, "reeUnmatchedSqBrackets"},
        {"a{3,2}", 124, "reeBracesMinParamGreaterMax"},
        {"ab\\", 116, "reeTrailingBackSlash"},
        {"*a", 115, "reeQPSBFollowsNothing"},
        {"[z-a]", 109, "reeInvalidRange"},
        {"", 1003, "reeNoExpression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        int error = 0;
        EXPECT_TRUE(SearchHistory(Bob, c.pattern, QDate(), QDate(2005, 1, 1), nullptr, &error)
                        .empty());
        EXPECT_EQ(error, c.code);
        EXPECT_EQ(TZIRegExpr::ErrorKey(error), QByteArray(c.key));
        EXPECT_EQ(TZIRegExpr::ErrorMsg(error), QString::fromLatin1(c.key));
    }
    EXPECT_EQ(TZIRegExpr::ErrorMsg(TZIRegExpr::UnknownError), QStringLiteral("Unknown error"));
    EXPECT_EQ(TZIRegExpr::ErrorMsg(117), QStringLiteral("Unknown error"));

    // With a language that has the text.
    QTemporaryDir languages;
    QFile file(languages.filePath(QStringLiteral("test.lng")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[messages]\nreeCompParseRegUnmatchedBrackets=Unmatched ()\n");
    file.close();
    LoadLanguageFrom(languages.path(), QStringLiteral("test"));
    int error = 0;
    SearchHistory(Bob, "(", QDate(), QDate(2005, 1, 1), nullptr, &error);
    EXPECT_EQ(TZIRegExpr::ErrorMsg(error), QStringLiteral("Unmatched ()"));
    EXPECT_EQ(TZIRegExpr::ErrorMsg(104), QStringLiteral("reeCompParseRegUnmatchedBrackets2"));
    FinishLanguage();
}

TEST(HistoryRegExpr, ContextFreePatterns)
{
    struct Case
    {
        QString pattern;
        bool free;
    };
    const Case cases[] = {
        {"hello", true},      {"[^a]b", true},      {"[$^]x", true},     {"\\$x", true},
        {"(?:ab)+", true},    {"(?i)ab", true},     {"\\bab\\b", true},  {"[[:alpha:]]+", true},
        {"^a", false},        {"a$", false},        {"(?=a)a", false},   {"(?!b)a", false},
        {"(?<=a)b", false},   {"(?<!a)b", false},   {"\\Aab", false},    {"ab\\z", false},
        {"(*UTF)a", false},   {"x*", false},        {"a|", false},       {"\\Q$\\E", true},
    };
    for (const Case& c : cases) {
        TZIRegExpr expression;
        ASSERT_TRUE(expression.Compile(c.pattern)) << c.pattern.toStdString();
        EXPECT_EQ(expression.IsContextFree(), c.free) << c.pattern.toStdString();
    }
}

// The text every match must hold, which lets a day file without it be
// skipped unread. Leaving text out is safe; putting in text a match can do
// without is not.
TEST(HistoryRegExpr, RequiredText)
{
    struct Case
    {
        QString pattern;
        QString literal;
        bool whole;
    };
    const Case cases[] = {
        {"zeppelin", "zeppelin", true},
        {"two words", "two words", true},
        {"a\\.b", "a.b", true},
        {QStringLiteral(u"Grüße"), QStringLiteral(u"Grüße"), true},
        {"order [0-9]{4,}-[A-Z]", "order ", false},
        {"colou?r", "colo", false},
        {"colou*r", "colo", false},
        {"ab+c", "ab", false},
        {"abc{0}d", "ab", false},
        {"abc{00,2}d", "ab", false},
        {"abc{,2}d", "ab", false},
        {"abc{2}de", "abc", false},
        {"x{a}yz", "yz", false},
        {"ab(cd)*efg", "efg", false},
        {"(?:ab|cd)xyz", "xyz", false},
        {"(?#note)abc", "abc", false},
        {"^hello\\b", "hello", false},
        {"a\\dbcd", "bcd", false},
        {"it's here", "s here", false},
        {"a&b", "a", false},
        {"cat|dog", "", false},
        {"(?i)abc", "", false},
        {"(?i:ab)cde", "", false},
        {"\\Qabc\\E", "", false},
        {"(ab)\\1cd", "", false},
        {"(*UTF)abc", "", false},
        {"[abc]", "", false},
        {"x*", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        TZIRegExpr expression;
        ASSERT_TRUE(expression.Compile(c.pattern));
        EXPECT_EQ(QString::fromUtf8(expression.RequiredLiteral()), c.literal);
        EXPECT_EQ(expression.IsLiteral(), c.whole);
    }
}

// Files that a quick look at the raw bytes could get wrong, searched with
// patterns that have a required text.
TEST_F(HistoryStore, SearchWithRequiredTextFindsEveryHit)
{
    const QDate day(2004, 3, 1);
    struct Case
    {
        const char* name;
        QString pattern;
        QByteArray entries; // raw
        QStringList bodies;
    };
    const QByteArray head = "<message from=\"bob@example.org\" datetime=\"20040301T10:00:00\">";
    const Case cases[] = {
        {"only in an attribute", "example", head + "<body>no</body></message>", {}},
        {"attribute first, body later", "example",
         head + "<body>no</body></message>" + head + "<body>an example</body></message>",
         {"an example"}},
        {"character reference", "zeppelin",
         head + "<body>the ze&#112;pelin</body></message>", {"the zeppelin"}},
        {"split by a comment", "zeppelin",
         head + "<body>zep<!-- -->pelin</body></message>", {"zeppelin"}},
        {"split by CDATA", "order [0-9]+",
         head + "<body>ord<![CDATA[x]]>er 12</body></message>", {"order 12"}},
        {"entity before the text", "b c",
         head + "<body>a&amp;b c</body></message>", {"a&b c"}},
        {"second entry", "zeppelin",
         head + "<body>zep</body></message>" + head + "<body>zeppelin</body></message>",
         {"zeppelin"}},
        {"first of two", "zeppelin",
         head + "<body>zeppelin 1</body></message>" + head + "<body>zeppelin 2</body></message>",
         {"zeppelin 1"}},
        {"html before the body", "zeppelin",
         head + "<html xmlns=\"http://www.w3.org/TR/xhtml-basic\"><body>zeppelin</body></html>"
                "<body>plain zeppelin</body></message>",
         {"plain zeppelin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(HistoryDayFile(Bob, day),
                  QByteArray(HistoryHeader) + c.entries + "</messages>");
        EXPECT_EQ(Bodies(SearchHistory(Bob, c.pattern, day, day)), c.bodies);
    }
}

TEST_F(HistoryStore, RunawayPatternStopsAtTheMatchLimit)
{
    const QDate day(2004, 3, 1);
    Write(Bob, day, {Message(QString(40, u'a') + u'!'), Message("aaa")});
    QElapsedTimer timer;
    timer.start();
    // Nested repetition that backtracks without end on the first body.
    EXPECT_EQ(Bodies(SearchHistory(Bob, "(a+)+b|aaa$", day, day)), QStringList{"aaa"});
    EXPECT_LT(timer.elapsed(), 10000);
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
