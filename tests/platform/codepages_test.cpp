/*
 * Checks the conversion between bytes in a numbered Windows code page and UTF-16 text, in both
 * directions, against tables of expected pairs. The ok flag is checked beside the text: it stays
 * true when single bytes or characters are replaced, and turns false, with an empty result, for a
 * page number that is not known. Further tests map MIME charset names to page numbers and send all
 * 256 byte values through 1252 and back. The last test cuts its inputs at every position and
 * expects the two pieces, joined, to equal the text read in one call.
 */
#include "platform/codepages.h"

#include <gtest/gtest.h>

using namespace zirk::platform;

namespace {

// Serves both directions: the decoding test feeds bytes and expects text, the encoding test feeds
// text and expects bytes.
struct DecodeCase
{
    int codePage;
    QByteArray bytes;
    QString text;
};

TEST(CodePagesTest, DecodesByWindowsNumber)
{
    // In the UTF-7 row, the base64 run AGQ holds the bits of 0x0064, which is "d". The 1200 row
    // gives its length, because the literal would otherwise end at the first zero byte.
    const DecodeCase cases[] = {
        {1252, "caf\xE9 \x80 \x93q\x94", QString::fromUtf8("café € “q”")},
        // The bytes Windows leaves undefined in 1252 map to the C1 controls.
        {1252, "\x81\x8D\x8F\x90\x9D", QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D")},
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", QString::fromUtf8("Привет")},
        {1250, "\x8A\x9A\xC8", QString::fromUtf8("ŠšČ")},
        {866, "\x8F\xE0\xA8\xA2\xA5\xE2", QString::fromUtf8("Привет")},
        {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", QString::fromUtf8("Привет")},
        {28595, "\xBF\xE0\xD8\xD2\xD5\xE2", QString::fromUtf8("Привет")},
        {932, "\x93\xFA\x96\x7B", QString::fromUtf8("日本")},
        {936, "\xD6\xD0\xCE\xC4", QString::fromUtf8("中文")},
        {65001, "\xC3\xBC\xE2\x82\xAC", QString::fromUtf8("ü€")},
        {65000, "Hi +AGQ-", QStringLiteral("Hi d")},
        {65000, "+ZeVnLIqe-", QString::fromUtf8("日本語")},
        {1200, QByteArray("A\0B\0", 4), QStringLiteral("AB")},
    };
    for (const auto& c : cases) {
        // Starts false, so the check below passes only if the call itself sets it.
        bool ok = false;
        EXPECT_EQ(CodePageToUnicode(c.bytes, c.codePage, &ok), c.text) << c.codePage;
        EXPECT_TRUE(ok) << c.codePage;
    }
}

TEST(CodePagesTest, EncodesAndUsesAQuestionMarkForWhatThePageLacks)
{
    // Kept apart from the decoding table because rows with a replacement do not reverse: "aЖb" is
    // written as "a?b", which reads back as "a?b".
    const DecodeCase cases[] = {
        {1252, "caf\xE9 \x80", QString::fromUtf8("café €")},
        {1252, "\x81\x8D\x8F\x90\x9D", QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D")},
        {1252, "a?b", QString::fromUtf8("aЖb")},
        // No look-alikes: a full-width solidus does not become "/".
        {1252, "..?..?", QString::fromUtf16(u"..\uFF0F..\uFF3C")},
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2?", QString::fromUtf8("Привет日")},
        {20127, "caf?", QString::fromUtf8("café")},
        {65001, "\xE2\x82\xAC", QString::fromUtf8("€")},
        {65000, "Hi +ZeVnLIqe-", QString::fromUtf8("Hi 日本語")},
        // A lone surrogate cannot be written in any page.
        {1252, "x?", QString::fromUtf16(u"x\xD800")},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(UnicodeToCodePage(c.text, c.codePage, &ok), c.bytes) << c.codePage;
        EXPECT_TRUE(ok) << c.codePage;
    }
}

TEST(CodePagesTest, UndefinedBytesOfOtherPagesBecomeQuestionMarks)
{
    // 0xFF is undefined in 1253; 0x81 is a lone lead byte in 932.
    EXPECT_EQ(CodePageToUnicode("a\xFFz", 1253), QStringLiteral("a?z"));
    EXPECT_EQ(CodePageToUnicode("a\x81", 932), QStringLiteral("a?"));
    // UTF-8 marks unreadable bytes with U+FFFD instead of "?", here one for each of the two bytes.
    EXPECT_EQ(CodePageToUnicode("\xFF\xFE", 65001), QString(2, QChar(0xFFFD)));
}

TEST(CodePagesTest, UnknownNumbersAreReportedNotGuessed)
{
    // 1259 and 65002 lie just past the known numbers 1258 and 65001, so a test by range alone
    // would let them through.
    for (int cp : {-1, 0, 1, 99999, 1259, 65002}) {
        bool ok = true;
        EXPECT_FALSE(CodePageAvailable(cp)) << cp;
        EXPECT_TRUE(CodePageToUnicode("abc", cp, &ok).isEmpty()) << cp;
        EXPECT_FALSE(ok) << cp;
        // Set back to true, or the false left by the decoding call would hide an encoding call
        // that never touches the flag.
        ok = true;
        EXPECT_TRUE(UnicodeToCodePage(QStringLiteral("abc"), cp, &ok).isEmpty()) << cp;
        EXPECT_FALSE(ok) << cp;
    }
    for (int cp : {437, 850, 874, 1250, 1252, 1258, 20866, 21866, 28591, 65000, 65001})
        EXPECT_TRUE(CodePageAvailable(cp)) << cp;
}

TEST(CodePagesTest, MimeCharsetNamesNameTheirPages)
{
    // Names match whatever their case, and some with their hyphens left out. 0 stands for no page,
    // a number that CodePageAvailable refuses.
    const struct
    {
        const char* name;
        int page;
    } cases[] = {
        {"ISO-8859-1", 28591}, {"iso8859-1", 28591}, {"latin1", 28591},   {"ISO-8859-15", 28605},
        {"windows-1252", 1252}, {"CP1252", 1252},    {"windows-1251", 1251}, {"KOI8-R", 20866},
        {"koi8-u", 21866},      {"utf-8", 65001},    {"UTF8", 65001},       {"us-ascii", 20127},
        {"IBM866", 866},        {"shift_jis", 932},  {"", 0},               {"x-unknown", 0},
        {"utf-16", 0}, // no byte order: no page of one number
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePageOfCharset(c.name), c.page) << c.name;
}

TEST(CodePagesTest, EveryByteOf1252RoundTrips)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    // One character for each byte and a single "?" together show that nothing was replaced; if
    // 0x81 were lost, the count would be 2.
    const QString text = CodePageToUnicode(all, 1252);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(text.count(QLatin1Char('?')), 1);  // only 0x3F itself
    EXPECT_EQ(UnicodeToCodePage(text, 1252), all);
}

}  // namespace

// A text read in two pieces, the second given the first as its lead, comes
// out as read whole, wherever it is cut: within a character of several
// bytes, within a UTF-7 run, and with bytes that cannot be read ("?").
TEST(CodePagesTest, TextReadInPiecesIsTheTextReadWhole)
{
    // The rows end or break in awkward places: a lone lead byte at the end of the first 932 row,
    // an unfinished UTF-7 run, and a surrogate pair in 1200. Cutting the 932 row after two bytes
    // leaves 0x93 in the first piece while its second half, 0xFA, comes with the next.
    const struct
    {
        int codePage;
        QByteArray bytes;
    } cases[] = {
        {932, "a\x93\xFA\x96\x7B\x93"},
        {936, "\xD6\xD0\xCE\xC4x"},
        {65000, "Hi +AGQ- +ZeVnLIqe-x"},
        {65000, "\x8A+\x9D"},
        {65000, "+ZeV"},
        {1200, QByteArray("A\0B\0\x3D\xD8\x00\xDE", 8)},
        {1252, "caf\xE9 \x80"},
        {65001, "\xC3\xBC\xE2\x82\xAC\xE2\x82x\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        const QString whole = CodePageToUnicode(c.bytes, c.codePage);
        EXPECT_EQ(CodePageToUnicodeAfter({}, c.bytes, true, c.codePage), whole) << c.codePage;
        // Runs from 0 to the full size, so either piece may also be empty.
        for (qsizetype cut = 0; cut <= c.bytes.size(); ++cut) {
            const QByteArray first = c.bytes.left(cut);
            bool ok = false;
            // The first call is told that more follows, so it must not turn an unfinished
            // character into "?". The second call gets the earlier bytes themselves as its lead
            // and must not return their text again.
            const QString pieces = CodePageToUnicodeAfter({}, first, false, c.codePage)
                                   + CodePageToUnicodeAfter(first, c.bytes.mid(cut), true, c.codePage, &ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(pieces, whole) << c.codePage << " cut " << cut;
        }
    }
    bool ok = true;
    EXPECT_EQ(CodePageToUnicodeAfter("a", "b", true, 4242, &ok), QString());
    EXPECT_FALSE(ok);
}
