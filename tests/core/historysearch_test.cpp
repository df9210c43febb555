/*
 * Checks the search of a contact's stored chat history, and the pattern class behind it, by
 * writing day files and searching them. A test writes either ready entries with Write or exact
 * bytes with WriteFile, calls SearchHistory with a contact, a pattern and a first and last day,
 * and compares the bodies of the hits in day order. The rule behind the expected lists is one hit
 * a day at most: the first message whose body, as the parser reads it, matches. Many cases set the
 * raw bytes against the parsed text, since the word may stand in one and not in the other. The
 * later tests place entries at exact file offsets, around the block and piece limits of the
 * reading, so the lengths of their dry filler matter.
 */
#include "core/historysearch.h"

#include "core/history.h"
#include "core/historykey.h"
#include "core/language.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"
#include "historystore.h"
#include "support/historyroot.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace zirk::test;

// ---- Search -----------------------------------------------------------------

TEST_F(HistoryStore, SearchTakesTheFirstHitOfEachDay)
{
    // Three of these four bodies match, but the day may give only "apple one".
    Write(Bob, QDate(2004, 3, 1), {Message("apple one"), Message("pear"), Message("apple two"),
                                   Message("apple three")});
    Write(Bob, QDate(2004, 3, 2), {Message("nothing here")});
    Write(Bob, QDate(2004, 3, 3), {Message("pear"), Message("an apple")});
    // Carol's day lies inside both ranges searched below and must stay out, as the search covers
    // one contact's files.
    Write(Carol, QDate(2004, 3, 4), {Message("apple of carol", Carol)});
    Write(Bob, QDate(2004, 3, 5), {Message("apple late")});

    // Both ends of the range count: the hits of 1 March and 5 March are in the list.
    EXPECT_EQ(Bodies(SearchHistory(Bob, "apple", QDate(2004, 3, 1), QDate(2004, 3, 5))),
              (QStringList{"apple one", "an apple", "apple late"}));
    // Moving each end in by one day drops "apple one" and "apple late", which leaves only the hit
    // of 3 March.
    EXPECT_EQ(Bodies(SearchHistory(Bob, "apple", QDate(2004, 3, 2), QDate(2004, 3, 4))),
              QStringList{"an apple"});
}

// A run of NUL bytes between two entries must not end the day early, as it would if the file were
// handled as a C string.
TEST_F(HistoryStore, SearchReadsPastANulByte)
{
    const QDate day(2004, 3, 1);
    // A plain word, a pattern with a repeat and an anchored pattern, so that a shortcut taken for
    // one kind of pattern cannot hide a failure in another.
    const QStringList patterns = {"apple", "ap+le", "^apple"};
    for (const QString& pattern : patterns) {
        SCOPED_TRACE(pattern.toStdString());
        // The entry after the NULs is the only one that matches, and the file ends without a
        // closing tag for the list.
        WriteFile(HistoryDayFile(Bob, day), QByteArray(HistoryHeader) + Message("pear").toUtf8()
                                                + QByteArray(32, '\0') + Message("apple").toUtf8());
        EXPECT_EQ(Bodies(SearchHistory(Bob, pattern, day, day)), QStringList{"apple"});
    }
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
    // The pattern is held against the parsed body, not the raw one. "a &amp; b" reads as "a & b",
    // so the pattern "&amp;" finds nothing there. Text inside a CDATA section, a child element or
    // a comment drops out and the text on both sides joins: "ab<i>x</i>cd" reads as "abcd", which
    // holds "bcd" although the file never has those letters in a row.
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
    // Put together by hand so that the raw body reaches the file without being escaped. The
    // sender's address holds "bob", which the last case searches for and must not find.
    const QByteArray prefix =
        "<message to=\"me@example.org\" from=\"bob@example.org\" datetime=\"20040301T10:00:00\">"
        "<body>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(HistoryDayFile(Bob, day), QByteArray(HistoryHeader) + prefix + c.rawBody
                                                 + "</body></message></messages>");
        // Starts at a value that is not the expected one, so the check for 0 also proves that the
        // search sets the code when it succeeds.
        int error = -2;
        const THistoryEntries hits = SearchHistory(Bob, c.pattern, day, day, nullptr, &error);
        EXPECT_EQ(error, 0);
        // There is just one day in the range, so one hit is the most a case can give, even for
        // "x*", which matches the empty string.
        EXPECT_EQ(hits.size(), c.found ? 1u : 0u);
    }
}

// Days of several entries where the word stands in places other than a
// body, before or after the day's first hit, and entries the stream parser
// reads in its own way: the hit is the first message whose body matches.
TEST_F(HistoryStore, SearchFindsTheFirstBodyThatMatchesAmongManyEntries)
{
    struct Case
    {
        const char* name;
        QByteArray rawEntries; // as they stand in the file
        QByteArray hit;        // its body; empty for none
    };
    // Leaves the message open before its body, so a case can put other children or a second body
    // there.
    const QByteArray m = "<message from=\"bob@example.org\" datetime=\"20040301T10:00:00\">";
    // Only the first body that is a direct child of a message counts, so a second body, a note's
    // body and the body of a nested message are passed over. An ampersand starts a reference that
    // runs to the next semicolon: in "a & b</body>...rain; c" it swallows the tags between, and
    // one body spans both entries. An end tag closes whatever is open, so "</x>" ends the body and
    // the "rain" after it stands outside.
    const Case cases[] = {
        {"word in an attribute first",
         "<message from=\"rain@example.org\"><body>dry</body></message>" + m + "<body>rain</body></message>",
         "rain"},
        {"word in another child first",
         m + "<subject>rain</subject><body>dry</body></message>" + m + "<body>more rain</body></message>",
         "more rain"},
        {"word split by an element", m + "<body>ra<i>x</i>in</body></message>", "rain"},
        {"word only in a second body", m + "<body>dry</body><body>rain</body></message>", {}},
        {"word in an entry that is not a message",
         "<note><body>rain</body></note>" + m + "<body>rain later</body></message>", "rain later"},
        {"nested entries", m + "<x><message><body>rain</body></message></x><body>dry</body></message>"
                               + m + "<body>rain at last</body></message>",
         "rain at last"},
        {"cut-off last entry", m + "<body>dry</body></message>" + m + "<body>rain</body>", {}},
        {"CDATA before the hit", m + "<body><![CDATA[x]]>dry</body></message>" + m + "<body>rain</body></message>",
         "rain"},
        {"a reference without its semicolon swallows markup",
         m + "<body>a & b</body></message>" + m + "<body>rain; c</body></message>",
         "a  b</body></message>" + m + "<body>rain c"},
        {"word made of a reference", m + "<body>r&#97;in</body></message>", "rain"},
        {"end tags are not compared", m + "<body>dry</x>rain</message>" + m + "<body>rain 2</body></message>",
         "rain 2"},
        {"empty entries", "<message/>" + m + "<body/></message>" + m + "<body>rain</body></message>", "rain"},
        {"unquoted attribute", "<message a=b><body>rain</body></message>", "rain"},
    };
    const QDate day(2004, 3, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(HistoryDayFile(Bob, day), QByteArray(HistoryHeader) + c.rawEntries + "</messages>");
        const QStringList bodies = Bodies(SearchHistory(Bob, "rain", day, day));
        // An empty hit has to become an empty list here; a list with one empty string would mean a
        // hit with an empty body.
        EXPECT_EQ(bodies, c.hit.isEmpty() ? QStringList{} : QStringList{QString::fromUtf8(c.hit)});
    }
}

TEST_F(HistoryStore, SearchInEncryptedEntries)
{
    const QDate day(2004, 3, 1);
    // Must come before the entries are encrypted, as they can be read back only while this same
    // key is in use.
    UseNewKey();
    // The word "match" stands in a plain entry and, after it, in an encrypted one, so the pattern
    // decides which of the two is the day's first hit.
    Write(Bob, day,
          {EncryptHistoryEntry(Message("first")), Message("plain match"),
           EncryptHistoryEntry(Message("hidden match"))});
    Write(Bob, day.addDays(1), {EncryptHistoryEntry(Message("hidden match 2"))});
    EXPECT_EQ(Bodies(SearchHistory(Bob, "match", day, day.addDays(1))),
              (QStringList{"plain match", "hidden match 2"}));
    // The anchor rules out "plain match", so the first day now gives its encrypted entry. The
    // anchor is held against the decrypted body, not the stored text.
    EXPECT_EQ(Bodies(SearchHistory(Bob, "^hidden", day, day.addDays(1))),
              (QStringList{"hidden match", "hidden match 2"}));
    EXPECT_EQ(Bodies(SearchHistory(Bob, "first", day, day)), QStringList{"first"});

    // Entries written under the earlier key cannot be read any more. They are passed over without
    // spoiling the day: the plain entry between them is still found.
    UseNewKey();
    EXPECT_EQ(Bodies(SearchHistory(Bob, "match", day, day.addDays(1))),
              QStringList{"plain match"});
}

TEST_F(HistoryStore, BadPatternsReportTheirErrorAndFindNothing)
{
    // The body is itself one of the bad patterns, so a search that fell back to plain text would
    // find it and fail the test.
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
        // Starts at 0, the code of a search that went well, so an error that is not reported shows
        // up.
        int error = 0;
        EXPECT_TRUE(SearchHistory(Bob, c.pattern, QDate(), QDate(2005, 1, 1), nullptr, &error)
                        .empty());
        EXPECT_EQ(error, c.code);
        EXPECT_EQ(TZIRegExpr::ErrorKey(error), QByteArray(c.key));
        // With no language text for the key, the message is the key itself.
        EXPECT_EQ(TZIRegExpr::ErrorMsg(error), QString::fromLatin1(c.key));
    }
    // Codes that have no key of their own give a fixed text instead.
    EXPECT_EQ(TZIRegExpr::ErrorMsg(TZIRegExpr::UnknownError), QStringLiteral("Unknown error"));
    EXPECT_EQ(TZIRegExpr::ErrorMsg(117), QStringLiteral("Unknown error"));

    // With a language that has the text.
    QTemporaryDir languages;
    QFile file(languages.filePath(QStringLiteral("test.lng")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[messages]\nreeCompParseRegUnmatchedBrackets=Unmatched ()\n");
    // Closing writes the buffered text out to disk, which must happen before the language is
    // loaded from that folder.
    file.close();
    LoadLanguageFrom(languages.path(), QStringLiteral("test"));
    int error = 0;
    SearchHistory(Bob, "(", QDate(), QDate(2005, 1, 1), nullptr, &error);
    EXPECT_EQ(TZIRegExpr::ErrorMsg(error), QStringLiteral("Unmatched ()"));
    // A key that the language file lacks still falls back to the key, even though a language is
    // loaded.
    EXPECT_EQ(TZIRegExpr::ErrorMsg(104), QStringLiteral("reeCompParseRegUnmatchedBrackets2"));
    // Ends the language by hand, as the fallback to bare keys tested above needs one without these
    // texts. Only EXPECT checks stand between the loading and this call, so a failed check cannot
    // skip it.
    FinishLanguage();
}

TEST(HistoryRegExpr, ContextFreePatterns)
{
    struct Case
    {
        QString pattern;
        bool free;
    };
    // Anchors, look-ahead, look-behind, a leading "(*UTF)" and patterns that can match the empty
    // string ("x*", "a|") are not context free. A word boundary still counts as free, although it
    // looks at the neighbouring characters. Signs that lose their special meaning do not count as
    // anchors: "[$^]", "\$" and "\Q$\E" are free.
    const Case cases[] = {
        {"hello", true},      {"[^a]b", true},      {"[$^]x", true},     {"\\$x", true},
        {"(?:ab)+", true},    {"(?i)ab", true},     {"\\bab\\b", true},  {"[[:alpha:]]+", true},
        {"^a", false},        {"a$", false},        {"(?=a)a", false},   {"(?!b)a", false},
        {"(?<=a)b", false},   {"(?<!a)b", false},   {"\\Aab", false},    {"ab\\z", false},
        {"(*UTF)a", false},   {"x*", false},        {"a|", false},       {"\\Q$\\E", true},
    };
    for (const Case& c : cases) {
        TZIRegExpr expression;
        // A failed compile ends the test here, since the question below has an answer only for a
        // compiled pattern.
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
        // True only when the pattern is nothing but this text, so that finding the text is the
        // same as matching.
        bool whole;
    };
    // The longest run of characters that every match must hold. In "colou?r" the u may be missing,
    // which leaves "colo" and "r", so "colo" wins. In "ab+c" one b is certain but more may follow,
    // so the run ends after "ab". An apostrophe or ampersand also ends a run, as the file may hold
    // it as a reference: "it's here" gives "s here". Alternatives at the top level, case-blind
    // parts, "\Q", back references and "(*UTF)" give no text at all.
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
        // An empty text means that nothing is required, so no day may be skipped on its account.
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
    // Two kinds of trap. The text may stand in the file but not in a body, like "example" in the
    // sender's address, so finding it proves no hit. Or it may be in the body but broken up in the
    // file: "ord<![CDATA[x]]>er 12" reads as "order 12" while the bytes "order " appear nowhere,
    // so not finding it proves no miss. A body inside the html child is not the message's own, so
    // its "zeppelin" must not be taken.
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

// The word at every place relative to the blocks the raw text is scanned
// in, in the day's first and last entry and at the very end of the file.
TEST_F(HistoryStore, SearchFindsTheWordAtEveryPlaceOfTheDay)
{
    const QDate day(2004, 3, 1);
    // Each step moves the word one byte on in the first entry. In the last entry it moves three
    // bytes, one for each of the two dry entries before it and one for its own padding, and 40
    // steps of three still reach every remainder of a division by 16 or 32.
    for (int pad = 0; pad < 40; ++pad) {
        SCOPED_TRACE(pad);
        const QString padding(pad, u'x');
        const QString word = padding + QStringLiteral("zeppelin");
        struct Case
        {
            const char* name;
            QByteArray file;
            QStringList bodies;
        };
        const QByteArray w = Message(word).toUtf8();
        const QByteArray dry = Message(QStringLiteral("dry ") + padding).toUtf8();
        // Ends right after its end tag, so the entry can be the very last bytes of a file.
        const QByteArray bare = "<message><body>" + word.toUtf8() + "</body></message>";
        // Cutting 20 bytes off the bare entry takes away the 17 bytes of its two end tags and the
        // last three letters, so the file ends in "zeppe".
        const Case cases[] = {
            {"first entry", QByteArray(HistoryHeader) + w + dry + dry + HistoryTrailer, {word}},
            {"last entry", QByteArray(HistoryHeader) + dry + dry + w + HistoryTrailer, {word}},
            {"last entry, no closing", QByteArray(HistoryHeader) + dry + bare, {word}},
            {"cut off in the word", QByteArray(HistoryHeader) + dry + bare.left(bare.size() - 20), {}},
            {"only in an attribute", QByteArray(HistoryHeader) + dry
                 + Message(QStringLiteral("dry"), QStringLiteral("bob@example.org"), word).toUtf8()
                 + HistoryTrailer, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            WriteFile(HistoryDayFile(Bob, day), c.file);
            EXPECT_EQ(Bodies(SearchHistory(Bob, "zeppelin", day, day)), c.bodies);
        }
    }
}

// Days where plain and encrypted entries, NUL bytes and references stand
// before or after the first place of the word.
TEST_F(HistoryStore, SearchTakesEveryEntryBeforeTheHitIntoAccount)
{
    // Needed before the table below is built, because its entries are encrypted while it is set
    // up.
    UseNewKey();
    const QDate day(2004, 3, 1);
    const QByteArray hit = Message("rain at last").toUtf8();
    const QByteArray dry = Message("dry").toUtf8();
    const auto secret = [](const char* body) { return EncryptHistoryEntry(Message(body)).toUtf8(); };
    struct Case
    {
        const char* name;
        QByteArray entries; // raw
        QStringList bodies;
    };
    // The word in an encrypted entry cannot be seen in the raw bytes, so finding it in a plain
    // entry does not settle the day: an encrypted one before it has to be read first. An entry
    // with a NUL in it is lost, even if its body holds the word, and the next match is taken. What
    // stands after the first hit must not change the answer. In the last case the file nowhere
    // holds "rain", yet "ra<i/>in" reads as it.
    const Case cases[] = {
        {"encrypted hit before the plain one", dry + secret("hidden rain") + hit, {"hidden rain"}},
        {"encrypted entry after the hit", hit + secret("hidden rain"), {"rain at last"}},
        {"encrypted hit only", dry + secret("hidden rain") + dry, {"hidden rain"}},
        {"encrypted entry without the word", secret("dry") + hit, {"rain at last"}},
        {"NUL after the hit", hit + QByteArray(4, '\0') + dry, {"rain at last"}},
        {"NUL in the text before the hit",
         "<message><body>dr" + QByteArray(1, '\0') + "y</body></message>" + hit, {"rain at last"}},
        {"NUL in an attribute before the hit",
         "<message from=\"b" + QByteArray(1, '\0') + "b\"><body>dry</body></message>" + hit,
         {"rain at last"}},
        {"NUL in an attribute of the first entry with the word",
         "<message from=\"b" + QByteArray(1, '\0') + "b\"><body>rain</body></message>" + hit,
         {"rain at last"}},
        {"NUL in the hit",
         "<message><body>rain" + QByteArray(1, '\0') + "</body></message>" + hit, {"rain at last"}},
        {"references in attributes before the hit",
         "<message from=\"a&amp;b&apos;c&quot;\"><body>d&lt;r&gt;y</body></message>" + hit,
         {"rain at last"}},
        {"character reference in an attribute before the hit",
         "<message from=\"&#97;\"><body>dry</body></message>" + hit, {"rain at last"}},
        {"character reference makes the word before the hit",
         "<message><body>r&#97;in first</body></message>" + hit, {"rain first"}},
        {"element in a body after the hit", hit + "<message><body>r<i/>ain</body></message>",
         {"rain at last"}},
        {"day without the word, a body with an element", dry + "<message><body>ra<i/>in</body></message>",
         {"rain"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(HistoryDayFile(Bob, day), QByteArray(HistoryHeader) + c.entries + HistoryTrailer);
        EXPECT_EQ(Bodies(SearchHistory(Bob, "rain", day, day)), c.bodies);
    }
}

// A day without the word as it stands in the file, whose long bodies hold
// what can make the word anyway or hide nothing, at every offset of the
// scans that look at many bytes a step: the answer is the parser's.
TEST_F(HistoryStore, SearchLooksAtEveryByteOfLongBodies)
{
    const QDate day(2004, 3, 1);
    // Longer than the changing part of the entry under test, so that entry has plain bytes well
    // before and after it.
    const QByteArray dry = "<message><body>" + QByteArray(150, 'd') + "</body></message>";
    struct Case
    {
        const char* name;
        QByteArray raw;  // stands in a body of dry text
        QString text;    // what it reads as
        bool hit;
    };
    const Case cases[] = {
        {"character reference making the word", "r&#97;in", "rain", true},
        {"element inside the word", "ra<i/>in", "rain", true},
        {"predefined references", "r&amp;a&lt;i&gt;n&quot;&apos;", "r&a<i>n\"'", false},
        {"unknown reference", "r&x;ain", "rain", false},
    };
    for (const Case& c : cases) {
        // Moves the raw text through 80 offsets, one byte at a time, so it meets each position
        // within a scan step and also lies across the border of two.
        for (int offset = 0; offset < 80; ++offset) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(offset));
            const QByteArray before(offset, 'b');
            // Shrinks as the text before grows, so the body keeps its length while the raw text
            // moves through it: the padding adds up to 100 bytes for offsets 0 to 32, 133 for 33
            // to 65 and 166 after that.
            const QByteArray after(100 - offset % 33, 'a');
            const QByteArray entry = "<message><body>" + before + c.raw + after + "</body></message>";
            WriteFile(HistoryDayFile(Bob, day), QByteArray(HistoryHeader) + dry + entry + dry + HistoryTrailer);
            const QString body = QString::fromLatin1(before) + c.text + QString::fromLatin1(after);
            // The body is compared only where a hit is expected; otherwise the list must be empty.
            EXPECT_EQ(Bodies(SearchHistory(Bob, "rain", day, day)), c.hit ? QStringList{body} : QStringList{});
        }
    }
    // A NUL anywhere in a long body loses only its entry: the next one's
    // word is found, the word beside the NUL is not.
    const QByteArray nul(1, '\0');
    for (int offset = 0; offset < 80; ++offset) {
        SCOPED_TRACE(offset);
        const QByteArray entry =
            "<message><body>" + QByteArray(offset, 'b') + nul + QByteArray(120, 'a') + "</body></message>";
        WriteFile(HistoryDayFile(Bob, day), QByteArray(HistoryHeader) + dry + entry
                                                + "<message><body>rain</body></message>" + HistoryTrailer);
        // The entry with the NUL has no word of its own, so this shows that the reader finds its
        // way to the next entry.
        EXPECT_EQ(Bodies(SearchHistory(Bob, "rain", day, day)), QStringList{"rain"});
        const QByteArray a(60, 'a');
        const QByteArray b(offset, 'b');
        // The word once after the NUL, always 60 bytes behind it, and once before it at a growing
        // distance. The entry is lost both ways, and the dry ones around it offer no other match.
        for (const QByteArray& body : {b + nul + a + "rain" + a, a + "rain" + b + nul + a}) {
            WriteFile(HistoryDayFile(Bob, day), QByteArray(HistoryHeader) + dry + "<message><body>" + body
                                                    + "</body></message>" + dry + HistoryTrailer);
            EXPECT_EQ(Bodies(SearchHistory(Bob, "rain", day, day)), QStringList{});
        }
    }
}

// Long days are read in pieces (HistorySearchFirstPiece, then twice as far
// each time) and a day is no longer read after its first hit.

// A dry message of exactly the given length in bytes.
QByteArray DryMessage(qsizetype length)
{
    // The length of a message with an empty body, which is the shortest one that can be made. The
    // rest is filled with "x", one byte each in UTF-8, so the message comes out at exactly the
    // length asked for.
    const qsizetype bare = Message(QString()).toUtf8().size();
    EXPECT_GE(length, bare);
    return Message(QString(length - bare, u'x')).toUtf8();
}

// Dry messages from offset from of the file up to offset to.
QByteArray DryUpTo(qsizetype from, qsizetype to)
{
    QByteArray bytes;
    // Stops while fewer than 600 bytes are left, so that after a step the rest is at least 300 and
    // long enough for a message. For 1000 bytes it adds 300 twice and leaves 400.
    while (to - from - bytes.size() >= 600)
        bytes += DryMessage(300);
    // One message takes up the whole rest, so the filler ends exactly at the wanted offset. An
    // empty range gives no bytes; a range shorter than an empty message fails the check in
    // DryMessage.
    if (to - from > bytes.size())
        bytes += DryMessage(to - from - bytes.size());
    return bytes;
}

// The word at every place around the ends of the first three pieces, and
// the hit entry ending around them.
TEST_F(HistoryStore, SearchFindsTheWordAroundTheEndsOfThePiecesRead)
{
    const QDate day(2004, 3, 1);
    const QString body = QStringLiteral("the zeppelin");
    const QByteArray hit = Message(body).toUtf8();
    // Lets a wanted offset for the word be turned into the offset at which its entry has to start.
    const qsizetype wordInHit = hit.indexOf("zeppelin");
    const qsizetype piece = HistorySearchFirstPiece;
    // Each read goes twice as far as the one before, so the first three end at one, two and four
    // times the first piece.
    for (const qsizetype end : {piece, 2 * piece, 4 * piece}) {
        std::vector<std::pair<qsizetype, std::string>> hitStarts; // file offset of the hit entry
        // The word has 8 letters: at -12 it lies wholly before the end, at -8 its last letter is
        // the last byte read, from -7 to -1 it is split in two, and from 0 on it belongs to the
        // next piece.
        for (qsizetype d = -12; d <= 4; ++d)
            hitStarts.push_back({end + d - wordInHit, "word at end" + std::to_string(d)});
        // Here the word is well inside the piece and the end of its entry moves over the limit; at
        // 0 the entry ends exactly with the piece.
        for (qsizetype d = -2; d <= 2; ++d)
            hitStarts.push_back({end + d - hit.size(), "entry ends at end" + std::to_string(d)});
        for (const auto& [start, name] : hitStarts) {
            SCOPED_TRACE(std::to_string(end) + ": " + name);
            // The filler runs on to six pieces, past the last limit tested, so the hit is never
            // close to the end of the file.
            const QByteArray file = QByteArray(HistoryHeader) + DryUpTo(HistoryHeaderLength, start) + hit
                                    + DryUpTo(start + hit.size(), 6 * piece) + HistoryTrailer;
            // Makes sure that the word is where the case wants it. If the header's length or the
            // filler were off, the searches below could pass without testing the limit.
            ASSERT_EQ(file.indexOf("zeppelin"), start + wordInHit);
            WriteFile(HistoryDayFile(Bob, day), file);
            EXPECT_EQ(Bodies(SearchHistory(Bob, "zeppelin", day, day)), QStringList{body});
            // The same places again with a pattern that is not plain text and so has to be matched
            // as an expression.
            EXPECT_EQ(Bodies(SearchHistory(Bob, "zep+elin", day, day)), QStringList{body});
        }
    }
}

// Long days where what stands in an earlier piece, in the piece of the hit
// or after it decides the answer, and days whose entries part the first
// pieces cannot tell.
TEST_F(HistoryStore, SearchOfALongDayTakesEveryPieceBeforeTheHitIntoAccount)
{
    UseNewKey();
    const QDate day(2004, 3, 1);
    const qsizetype piece = HistorySearchFirstPiece;
    const QByteArray hit = Message("rain at last").toUtf8();
    const auto secret = [](const char* body) { return EncryptHistoryEntry(Message(body)).toUtf8(); };
    const QByteArray header = HistoryHeader;
    // Dry entries from the header to about the given offset.
    const auto dry = [&](qsizetype to) { return DryUpTo(HistoryHeaderLength, to); };
    // Unlike dry, which counts from the header wherever its bytes are put, this fills up from the
    // end of the given bytes. So dry(piece + 100), an entry and dry(3 * piece) put the hit roughly
    // four pieces into the file, and the tail then fills it to five.
    const auto tail = [&](const QByteArray& before) { return DryUpTo(before.size(), 5 * piece); };
    // Reads as "rain split", though the bytes "rain" do not stand in it.
    const QByteArray inBodyElement = "<message><body>ra<i/>in split</body></message>";
    struct Case
    {
        const char* name;
        QByteArray file;
        QStringList bodies;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* name, const QByteArray& before, const QByteArray& after,
                         QStringList bodies) {
        cases.push_back({name, before + after, std::move(bodies)});
    };
    {
        // The encrypted entry starts 100 bytes into the second piece. The plain hit comes much
        // later, so it must not be taken before the encrypted one has been read.
        const QByteArray before = header + dry(piece + 100) + secret("hidden rain") + dry(3 * piece) + hit;
        add("encrypted hit in the second piece", before, tail(before) + HistoryTrailer, {"hidden rain"});
    }
    {
        const QByteArray before = header + dry(piece + 100) + secret("dry") + dry(3 * piece) + hit;
        add("encrypted entry without the word", before, tail(before) + HistoryTrailer, {"rain at last"});
    }
    {
        // The entry starts 20 bytes before the first piece ends. Its two start tags take 15 bytes
        // and "ra" two more, so the limit falls inside "<i/>" and neither piece shows the whole
        // element.
        const QByteArray first = header + dry(piece - 20);
        const QByteArray before = first + inBodyElement + dry(3 * piece) + hit;
        add("element in a body across the first piece's end", before, tail(before) + HistoryTrailer,
            {"rain split"});
    }
    {
        const QByteArray before = header + dry(piece / 2) + QByteArray(8, '\0') + dry(3 * piece) + hit;
        add("NUL in the first piece", before, tail(before) + HistoryTrailer, {"rain at last"});
    }
    {
        const QByteArray before =
            header + dry(piece - 200) + Message("dry", "bob@example.org", "rain").toUtf8() + hit;
        add("word in an attribute before the hit", before, tail(before) + HistoryTrailer, {"rain at last"});
    }
    {
        // The hit is already in the first piece, so whatever follows it, NUL bytes or a list that
        // is not closed properly, must not change the answer.
        const QByteArray before = header + dry(piece / 2) + hit;
        add("hit in the first piece, NUL after it", before, QByteArray(8, '\0') + tail(before) + HistoryTrailer,
            {"rain at last"});
        add("hit in the first piece, no closing at the end", before, tail(before), {"rain at last"});
        add("hit in the first piece, closing in the middle only", before + HistoryTrailer,
            tail(before), {"rain at last"});
        add("hit in the first piece, closing cut off", before, tail(before) + "</messages", {"rain at last"});
    }
    {
        // The same hit after a closing tag, with and without another one at the end of the file.
        // Entries count up to the last closing tag, so the hit is lost in the first case and found
        // in the second, and the answer depends on bytes far behind the hit.
        const QByteArray before = header + dry(piece / 2) + HistoryTrailer + hit;
        add("closing before the hit, none at the end", before, tail(before), {});
        add("closing before the hit and at the end", before, tail(before) + HistoryTrailer,
            {"rain at last"});
    }
    // Entries close to the form the writer gives a message, in the second
    // piece before the hit.
    const struct
    {
        const char* name;
        QByteArray entry;
        QStringList bodies;
    } nearForms[] = {
        {"end tags with spaces", "<message><body>rain early</body ></message >", {"rain early"}},
        {"end tags of other names", "<message><body>rain early</body></note>", {"rain early"}},
        {"start tag of another name", "<note><body>rain in a note</body></message>", {"rain at last"}},
        {"reference the file does not define", "<message><body>rain &bogus; early</body></message>",
         {"rain bogus early"}},
        {"character reference", "<message><body>r&#97;in early</body></message>", {"rain early"}},
        {"body with an attribute", "<message><body a=\"1\">rain early</body></message>", {"rain early"}},
    };
    // These entries begin in the second piece. End tags need not match in name, but the start tag
    // must be that of a message, so the note is passed over. An undefined reference leaves its
    // name in the text: "rain &bogus; early" reads as "rain bogus early".
    for (const auto& near : nearForms) {
        const QByteArray before = header + dry(piece + 100) + near.entry + dry(3 * piece) + hit;
        add(near.name, before, tail(before) + HistoryTrailer, near.bodies);
    }
    {
        // A shorter start than the usual header, so the entries do not begin at the usual offset.
        const QByteArray before = "\n<messages>" + dry(piece / 2) + hit;
        add("no declaration before the entries", before, tail(before) + HistoryTrailer, {"rain at last"});
    }
    {
        // The open body takes the later entries in as its children, and their text is not part of
        // it. That leaves "rain unclosed" as the body and hides "rain at last"; the end tags added
        // behind the tail close it.
        const QByteArray before = header + dry(piece / 2) + "<message><body>rain unclosed" + hit;
        add("entry left open before the hit", before, tail(before) + "</body></message>" + HistoryTrailer,
            {"rain unclosed"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = HistoryDayFile(Bob, day);
        WriteFile(path, c.file);
        QStringList firstRead; // the first message of the day as read whole
        for (const auto& entry : ReadHistoryDay(path)) {
            // Does the search's work in the plainest way, on the day read whole, so a reading in
            // pieces can be held against it.
            if (entry->ChildText("body").contains(QStringLiteral("rain"))) {
                firstRead << entry->ChildText("body");
                break;
            }
        }
        const QStringList found = Bodies(SearchHistory(Bob, "rain", day, day));
        // The first check ties the search to the whole reading, the second to a fixed text.
        // Without the second, a change that bent both readings in the same way would go unnoticed.
        EXPECT_EQ(found, firstRead);
        EXPECT_EQ(found, c.bodies);
    }
}

TEST_F(HistoryStore, RunawayPatternStopsAtTheMatchLimit)
{
    const QDate day(2004, 3, 1);
    // The first body has 40 letters but no "b", so "(a+)+b" fails only after trying every way to
    // split them into groups, which is about 2 to the power of 39. The "!" keeps "aaa$" from
    // matching there. A body whose match is given up counts as no match, and the search goes on to
    // the second message.
    Write(Bob, day, {Message(QString(40, u'a') + u'!'), Message("aaa")});
    QElapsedTimer timer;
    timer.start();
    // Nested repetition that backtracks without end on the first body.
    EXPECT_EQ(Bodies(SearchHistory(Bob, "(a+)+b|aaa$", day, day)), QStringList{"aaa"});
    // In milliseconds. The limit is wide enough for a slow machine, yet far below what trying
    // every split would take.
    EXPECT_LT(timer.elapsed(), 10000);
}

} // namespace
