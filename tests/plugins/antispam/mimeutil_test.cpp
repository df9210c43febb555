// The antispam plug-in's MIME codecs and mail reading.
#include "plugins/antispam/mimeutil.h"
#include "plugins/antispam/textutil.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

using namespace antispam;

namespace {

// A message file in a temporary folder; lines joined with CR LF.
class MailFile
{
public:
    explicit MailFile(const QList<QByteArray>& lines, const QByteArray& eol = "\r\n")
    {
        FName = FDir.filePath("mail.eml").toLocal8Bit();
        QFile f(QString::fromLocal8Bit(FName));
        f.open(QIODevice::WriteOnly);
        for (const QByteArray& l : lines)
            f.write(l + eol);
    }
    const QByteArray& Name() const { return FName; }

private:
    QTemporaryDir FDir;
    QByteArray FName;
};

QByteArray Body(const MailFile& mail, const QByteArray& type = {}, int maxLength = 0)
{
    QByteArray text;
    int skip = 0;
    ExtractBodyText(mail.Name(), text, maxLength, type, skip);
    return text;
}

} // namespace

TEST(AntispamMime, DecodeLine)
{
    const struct
    {
        int mode;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {DecodeBase64, "SGVsbG8=", "Hello"},
        {DecodeBase64, "SGVs bG8h", "Hello!"},    // a blank is skipped
        {DecodeMime, "SGVsbG8", "Hello"},          // no padding
        {DecodeBase64, "QQ", "A"},
        {DecodeBase64, "Q", ""},
        {DecodeBase64, "SG=VsbG8", "H`"},          // "=" ends the data; the byte begun counts
        {DecodeUU, "#0V%T", "Cat"},
        {DecodeUU, "`", ""},
        {DecodeUU, "~abc", ""},                    // count character out of range
        {DecodeNone, "as it is", "as it is"},
        {DecodeQuotedPrintable, "caf=E9=", "caf\xe9"},  // soft break: no line end
        {DecodeQuotedPrintable, "a=3D=3Db", "a==b\r\n"}, // produced "=" not read again
        {DecodeQuotedPrintable, "x=zz", QByteArray("x\0\r\n", 4)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeLine(c.mode, c.in), c.out) << c.mode << " " << c.in.constData();
    EXPECT_EQ(DecodeLine(DecodeNone, QByteArray(400, 'x')).size(), 255);
}

TEST(AntispamMime, HeaderWordsAndParameters)
{
    const struct
    {
        const char* in;
        bool keepUnderscores;
        const char* out;
    } cases[] = {
        {"=?ISO-8859-1?Q?caf=E9_au_lait?=", false, "caf\xc3\xa9 au lait"}, // read in its charset
        {"=?KOI8-R*ru?Q?=F0?= =?x-unknown?Q?=E9?=", false, "\xd0\x9f \xe9"}, // unknown: as it came
        {"=?us-ascii?Q?caf=E9?=", false, "caf\xe9"},  // 8-bit labelled ASCII: as it came
        {"=?iso-8859-1?q?a_b?=", true, "a_b"},
        {"Re: =?UTF-8?B?SGVsbG8=?= there  ", false, "Re: Hello there"},
        {"=?x?Q?a?= =?x?Q?b?=", false, "a b"},     // the blank between words stays
        {"=?x?Z?raw?=", false, "raw"},              // unknown encoding: left encoded
        {"plain =? text", false, "plain =? text"},
        {"a=?b?c?=", false, "a=?b?c?="},            // fewer than four marks
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeHeaderWords(c.in, c.keepUnderscores), c.out) << c.in;

    EXPECT_EQ(DecodeQuotedChars("a=41=4"), "aA@");
    EXPECT_EQ(HeaderParam("boundary", "Content-Type: multipart/mixed; BOUNDARY=\"a  b\""), "a b");
    EXPECT_EQ(HeaderParam("charset", "text/plain; charset=us-ascii; format=flowed"),
              "us-ascii; format=flowed");
    EXPECT_EQ(HeaderParam("name", "x; filename=\"f.txt\""), "f.txt");
    EXPECT_EQ(HeaderParam("name", "x"), "");
}

TEST(AntispamMime, PartHeaders)
{
    QByteArray data =
        "Content-Type: text/plain;\r\n"
        "\tcharset=\"iso-8859-1\";\r\n"
        " name=\"=?x?Q?a_b.txt?=\"\r\n"
        "Content-Transfer-Encoding: Base64\r\n"
        "Content-ID: <id@x>\r\n"
        "Content-Disposition: attachment; filename=\"real.txt\"\r\n"
        "\r\n"
        "body\r\n";
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    TMailReader reader(buffer);
    TMimeFields f;
    ParsePartHeaders(reader, f, {}, false);
    EXPECT_EQ(f.MainType, "TEXT");
    EXPECT_EQ(f.SubType, "PLAIN");
    EXPECT_EQ(f.Charset, "iso-8859-1");
    EXPECT_EQ(f.Encoding, "Base64");
    EXPECT_EQ(f.ContentId, "<id@x>");
    EXPECT_EQ(f.Name, "real.txt"); // filename wins, read last
    EXPECT_TRUE(f.HeaderText.startsWith("Content-Type: text/plain;\r\n\tcharset"));
    QByteArray next;
    ASSERT_TRUE(reader.ReadLine(next));
    EXPECT_EQ(next, "body");

    QByteArray disposition = "Content-Disposition: inline\r\n\r\n";
    QBuffer b2(&disposition);
    b2.open(QIODevice::ReadOnly);
    TMailReader r2(b2);
    ParsePartHeaders(r2, f, {}, false);
    EXPECT_EQ(f.MainType, "");
    EXPECT_EQ(f.SubType, "INLINE");
}

TEST(AntispamMime, LinesEndAtLineFeeds)
{
    QByteArray data = "a\r\nb\rc\nlast";
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    TMailReader reader(buffer);
    QByteArray l;
    QList<QByteArray> lines;
    while (reader.ReadLine(l))
        lines.append(l);
    EXPECT_EQ(lines, (QList<QByteArray>{"a", "bc", "last"}));

    // A line longer than the cap is cut, and the next line is intact.
    QByteArray huge = QByteArray(MaxMailLine + 10, 'x') + "\nnext\n";
    QBuffer b2(&huge);
    b2.open(QIODevice::ReadOnly);
    TMailReader r2(b2);
    ASSERT_TRUE(r2.ReadLine(l));
    EXPECT_EQ(l.size(), MaxMailLine);
    ASSERT_TRUE(r2.ReadLine(l));
    EXPECT_EQ(l, "next");
}

TEST(AntispamMime, HeaderFields)
{
    MailFile mail({"Received: from a by b", "\tfor <one@example.org>; Sat, 9 Dec 2006",
                   "SUBJECT: first", "  folded   part", "Received: by c for two@example.org;x",
                   "Received: by d (no address)", "Subject: second", "", "Subject: in the body"});
    bool found = false;
    QByteArray v;
    ScanHeaderField(mail.Name(), "subject: ", found, v, 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(v, "first folded   part");
    ScanHeaderField(mail.Name(), "Subject:", found, v, 1);
    EXPECT_EQ(v, "second"); // the last before the empty line
    ScanHeaderField(mail.Name(), "Received:", found, v, 2);
    EXPECT_EQ(v, "two@example.org");
    ScanHeaderField(mail.Name(), "Received:", found, v, 3);
    EXPECT_EQ(v, "one@example.org;two@example.org;");
    ScanHeaderField(mail.Name(), "X-Missing:", found, v, 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(v, "");
    ReadHeaderField("/nonexistent/mail", "Subject:", v);
    EXPECT_EQ(v, "");
}

TEST(AntispamMime, BodyOfAlternativeMessage)
{
    MailFile mail({"From: a@example.org", "Content-Type: multipart/alternative; boundary=\"XX\"", "",
                   "preamble", "--XX", "Content-Type: text/plain; charset=iso-8859-1",
                   "Content-Transfer-Encoding: quoted-printable", "", "caf=E9 =", "au lait", "..dot",
                   "--XX", "Content-Type: text/html", "", "<p>html</p>", "--XX",
                   "Content-Type: text/plain; name=\"att.txt\"", "", "attachment text", "--XX--",
                   "epilogue"});
    EXPECT_EQ(Body(mail), "caf\xc3\xa9 au lait\r\n.dot\r\n");
    EXPECT_EQ(Body(mail, "TEXT/HTML"), "<p>html</p>\r\n");
}

// A part labelled ASCII that holds 8-bit text keeps its bytes as they came.
TEST(AntispamMime, EightBitTextLabelledAsciiStandsAsItCame)
{
    MailFile mail({"Content-Type: text/plain; charset=\"US-ASCII\"", "Content-Transfer-Encoding: 8bit", "",
                   "caf\xe9 cr\xe8me"});
    EXPECT_EQ(Body(mail), "caf\xe9 cr\xe8me\r\n");
}

TEST(AntispamMime, BodyStopsAtLoneDotAndTakesEveryPlainPart)
{
    MailFile single({"Subject: x", "", "line one", ".", "after the dot"});
    EXPECT_EQ(Body(single), "line one\r\n");

    MailFile two({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "first", "--b",
                  "Content-Type: text/plain", "Content-Transfer-Encoding: base64", "",
                  "c2Vjb25k", "--b--"});
    EXPECT_EQ(Body(two), "first\r\nsecond");
}

TEST(AntispamMime, EmbeddedMessage)
{
    MailFile mail({"Content-Type: multipart/mixed; boundary=outer", "", "--outer",
                   "Content-Type: message/rfc822", "", "Subject: inner",
                   "Content-Type: multipart/alternative; boundary=inner", "", "--inner",
                   "Content-Type: text/plain", "", "inner text", "--inner--", "--outer--"});
    EXPECT_EQ(Body(mail), "inner text\r\n");
}

TEST(AntispamMime, SkipLinesAndMaxLength)
{
    MailFile mail({"Subject: x", "", "l1", "l2", "l3", "l4"});
    QByteArray text;
    int skip = 0;
    EXPECT_FALSE(ExtractBodyText(mail.Name(), text, 0, {}, skip));
    EXPECT_EQ(skip, 4);

    // Stopped after the line that reaches the limit: within its text, or
    // exactly at its end; the next walk goes on with the rest.
    for (const int limit : {6, 8}) {
        SCOPED_TRACE(limit);
        text.clear();
        skip = 0;
        EXPECT_TRUE(ExtractBodyText(mail.Name(), text, limit, {}, skip)); // stopped early
        EXPECT_EQ(text, "l1\r\nl2\r\n");
        EXPECT_EQ(skip, 2);
        EXPECT_FALSE(ExtractBodyText(mail.Name(), text, 0, {}, skip)); // the rest
        EXPECT_EQ(text, "l1\r\nl2\r\nl3\r\nl4\r\n");
        EXPECT_EQ(skip, 4);
    }

    text.clear();
    EXPECT_FALSE(ExtractBodyText("/nonexistent/mail", text, 0, {}, skip));
    EXPECT_EQ(text, "");
}

TEST(AntispamMime, NestingDepthIsCapped)
{
    // Every part opens a multipart of its own: without a cap each level
    // would be a level of recursion.
    QList<QByteArray> lines{"Content-Type: multipart/mixed; boundary=b0", ""};
    for (int i = 1; i < 100000; ++i) {
        lines.append("--b" + QByteArray::number(i - 1));
        lines.append("Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i));
        lines.append("");
    }
    lines.append("--b99999");
    lines.append("");
    lines.append("deep text");
    MailFile deep(lines, "\n");
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Body(deep), ""); // beyond the cap: passed over
    EXPECT_LT(t.elapsed(), 30000);

    // One boundary used at every level.
    QList<QByteArray> same{"Content-Type: multipart/mixed; boundary=b", ""};
    for (int i = 0; i < 100000; ++i) {
        same.append("--b");
        same.append("Content-Type: multipart/mixed; boundary=b");
        same.append("");
    }
    MailFile sameFile(same, "\n");
    EXPECT_EQ(Body(sameFile), "");

    // Text a few levels down is still found.
    QList<QByteArray> shallow{"Content-Type: multipart/mixed; boundary=b1", ""};
    for (int i = 2; i <= 5; ++i) {
        shallow.append("--b" + QByteArray::number(i - 1));
        shallow.append("Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i));
        shallow.append("");
    }
    shallow.append("--b5");
    shallow.append("");
    shallow.append("found");
    MailFile ok(shallow);
    EXPECT_EQ(Body(ok), "found\r\n");
}

TEST(AntispamMime, Addresses)
{
    const struct
    {
        const char* in;
        bool strip, blanks;
        const char* out;
    } cases[] = {
        {"John <john@example.org>", false, false, "<john@example.org>"},
        {"john@example.org", true, false, "john@example.org"},
        {"a <b> <c@d>", false, false, "<>"}, // last "<" after the first ">"
        {"x@y>", false, false, "x@y>"},
        {"jo hn(comment)@example.org", true, true, "john@example.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeAddress(c.in, c.strip, c.blanks), c.out) << c.in;
    EXPECT_EQ(StripAddressComments("a (x) b ( c"), "abc"); // an unclosed "(" goes with the character after it
    EXPECT_EQ(StripAddressComments(")a(b"), ")a(b");

    EXPECT_EQ(PosNotChar(' ', "  ab ", 1), 3);
    EXPECT_EQ(PosNotChar(' ', "  ab ", 2), 4);
    EXPECT_EQ(PosNotChar(' ', "  ab ", -1), 4);
    EXPECT_EQ(PosNotChar(' ', "  ab ", 0), 3);
    EXPECT_EQ(PosNotChar(' ', "   ", 1), 0);
}

TEST(AntispamMime, EightBitConversions)
{
    EXPECT_EQ(Latin1ToUtf8("\xe9"), "\xc3\xa9");
    EXPECT_EQ(Utf8ToLatin1("\xc3\xa9"), "\xe9");
    EXPECT_EQ(Utf8ToLatin1("\xe2\x82\xac"), "\xac"); // U+20AC keeps its low 8 bits
    EXPECT_EQ(Utf8ToLatin1("a\xc3"), "a");          // a cut sequence is dropped
    for (int b = 0; b < 256; ++b) {
        const QByteArray one(1, char(b));
        EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(one)), one) << b;
    }
}

TEST(AntispamMime, Base64OfFiles)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("att.bin");
    QByteArray data;
    for (int i = 0; i < 4000; ++i)
        data += char(i * 7);
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();

    QByteArray text;
    ASSERT_TRUE(Base64EncodeFile(nullptr, name.toLocal8Bit(), &text));
    const QList<QByteArray> lines = text.split('\n');
    EXPECT_EQ(lines.first(), data.left(54).toBase64() + '\r');
    for (int i = 0; i + 2 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 73) << i;
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(text).replace("\r\n", "")), data);

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Base64EncodeFile(&out, name.toLocal8Bit(), nullptr));
    EXPECT_EQ(out.data(), text);

    EXPECT_FALSE(Base64EncodeFile(nullptr, "/nonexistent/file", &text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(Base64EncodeChunk("abcd", 99), "YWJjZA==");
    EXPECT_EQ(Base64EncodeChunk(QByteArray(60, 'a'), 60).size(), 72);
}

TEST(AntispamMime, MailDates)
{
    const QDateTime t(QDate(2006, 12, 9), QTime(14, 5, 9));
    EXPECT_EQ(FormatMailDate(t, false, "+0100"), "Sat, 09 Dec 2006 14:05:09 +0100");
    EXPECT_EQ(FormatMailDate(t, true, "+0100"), "Sat, 09 Dec 2006 14:05:09");
    EXPECT_EQ(ZoneTextForBias(-60), "+0100");
    EXPECT_EQ(ZoneTextForBias(330), "-0530");
    EXPECT_EQ(ZoneTextForBias(0), "-0000");

    SetLocalClock([] { return QDateTime(QDate(2006, 12, 9), QTime(14, 5, 9), Qt::UTC); });
    EXPECT_EQ(LocalZoneBias(), 0);
    EXPECT_EQ(FormatMailDate(t, false, {}), "Sat, 09 Dec 2006 14:05:09 -0000");
    SetLocalClock([] {
        return QDateTime(QDate(2006, 12, 9), QTime(14, 5, 9), Qt::OffsetFromUTC, 3600);
    });
    CaptureZoneText();
    EXPECT_EQ(CurrentMailDate(false), "Sat, 09 Dec 2006 14:05:09 +0100");
    EXPECT_EQ(FormatMailDateNow(t.addDays(1), false), "Sun, 10 Dec 2006 14:05:09 +0100");
    SetLocalClock({});
}

// A walk the limit stops gives only the text that what follows cannot
// change, and a walk that skips the lines taken goes on from there: read
// in two walks, cut at any limit, a body in a charset comes out as read in
// one, also where the limit falls within a character of several bytes or
// an open UTF-7 run, in one part or at its end.
TEST(AntispamMime, BodyReadInTwoWalksIsTheBodyReadInOne)
{
    const QList<QByteArray> mails[] = {
        // "+" opens a UTF-7 run that the next line's byte ends
        {"Content-Type:text/plain charset=utf7", "Content-Transfer-Encoding:mime", "", "iiv", "nd"},
        // a character of two bytes split over two base64 lines
        {"Content-Type: text/plain; charset=gbk", "Content-Transfer-Encoding: base64", "", "YdY=", "0M7EYg=="},
        // two parts, the first ending within a UTF-7 run
        {"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain; charset=utf-7", "",
         "a+ZeV", "nLIqe", "--b", "Content-Type: text/plain; charset=utf-7", "", "+ZeV", "x", "--b--"},
    };
    for (const QList<QByteArray>& lines : mails) {
        MailFile mail(lines);
        QByteArray whole;
        int all = 0;
        ASSERT_FALSE(ExtractBodyText(mail.Name(), whole, 0, {}, all));
        int cutReads = 0;
        for (int limit = 1; limit <= whole.size() + 1; ++limit) {
            QByteArray text;
            int skip = 0;
            if (ExtractBodyText(mail.Name(), text, limit, {}, skip)) {
                ++cutReads;
                EXPECT_FALSE(ExtractBodyText(mail.Name(), text, 0, {}, skip));
            }
            EXPECT_EQ(text.toHex(), whole.toHex()) << lines.join('|').constData() << " limit " << limit;
            EXPECT_EQ(skip, all);
        }
        EXPECT_GT(cutReads, 0) << lines.join('|').constData();
    }
}
