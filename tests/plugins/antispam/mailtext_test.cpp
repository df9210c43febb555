// The composer's mail text and sendmsg request.
#include "plugins/antispam/mailtext.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

using namespace antispam;

namespace {

// Checks how a mail is put together as text and how it is wrapped in the sendmsg request, mostly
// by comparing whole strings. Plain supplies a small message that the tests change field by field
// before they hand it to BuildMailText with a fixed boundary, which keeps the result predictable.
// The smaller steps (recipients, header encoding, body stuffing) are also tested on their own.
// Lines must end in CR LF and a lone dot ends the mail, so many checks turn on those two rules.
TMailMessage Plain()
{
    TMailMessage m;
    m.Date = "Sun, 13 Dec 2026 23:00:00 +0000";
    m.Subject = "Hi";
    m.From = "me@example.test";
    m.To = "you@example.test";
    // The second line starts with a dot, so every message made from this one also passes through
    // dot stuffing.
    m.Text = "Hello\n.sig\nBye";
    return m;
}

// Every line end of the text is CR LF.
bool OnlyCrLf(const QByteArray& text)
{
    // A line feed needs a CR before it and a CR needs a line feed after it. In "\r\r\n" the first
    // CR already fails.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == '\n' && (i == 0 || text.at(i - 1) != '\r'))
            return false;
        if (text.at(i) == '\r' && (i + 1 >= text.size() || text.at(i + 1) != '\n'))
            return false;
    }
    return true;
}

} // namespace

TEST(MailText, NormalizeRecipients)
{
    const struct
    {
        const char* In;
        const char* Out;
    } cases[] = {
        {"a@x.test, b@y.test", "a@x.test; b@y.test"},
        {"\"Doe, John\" <j@x.test>", " <j@x.test>"},
        {"\"A\" <a@x>, \"B\" <b@y>", " <a@x>;  <b@y>"},
        {"lone \" quote, c@z", "lone \" quote; c@z"},
        {"\"x\" \"y\"", " "},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeRecipients(c.In), QByteArray(c.Out)) << c.In;
}

TEST(MailText, HeaderValuesStayOnTheirLine)
{
    // An injected header never starts a line of its own.
    const QByteArray evil = "Hi\r\nBcc: victim@example.test\nX: y\rZ";
    // Each CR and each LF turns into one space, so CR LF leaves two spaces after "Hi" and the
    // single LF and CR leave one each.
    EXPECT_EQ(OneLine(evil), QByteArray("Hi  Bcc: victim@example.test X: y Z"));
    TMailMessage m = Plain();
    m.Subject = evil;
    m.From = "me@example.test\r\nBcc: a@b";
    m.To = "you@example.test\nBcc: c@d";
    m.Cc = "x@y\r\n";
    m.ReplyTo = "r@s\rBcc: e@f";
    const QByteArray text = BuildMailText(m, "--=1");
    // The head ends at the first empty line. A line break that got through from a field would show
    // up as an extra line before it.
    const QByteArray head = text.left(text.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n'))
        EXPECT_FALSE(line.startsWith("Bcc") || line.startsWith("X:")) << line.toStdString();
    EXPECT_TRUE(OnlyCrLf(text));
}

TEST(MailText, NonAsciiHeadersAreEncodedWords)
{
    EXPECT_EQ(EncodeHeaderText("plain ASCII"), QByteArray("plain ASCII"));
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it.
    const QByteArray subject = "Gr\xC3\xBC\xC3\x9F" "e";
    EXPECT_EQ(EncodeHeaderText(subject), "=?UTF-8?B?" + subject.toBase64() + "?=");

    // Long values fold into words of at most 75 characters, never splitting a
    // character.
    QByteArray longer;
    // 40 characters of three bytes make 120 bytes. A word of 75 characters has 12 for its frame
    // and so 60 for base64, which holds 45 bytes or 15 characters; at least three words are
    // needed.
    for (int i = 0; i < 40; ++i)
        longer += "\xE2\x82\xAC"; // euro sign, three bytes
    const QByteArray encoded = EncodeHeaderText(longer);
    QByteArray joined;
    for (const QByteArray& word : encoded.split('\n')) {
        // Trimming takes off the CR and the space that folding puts around a line break.
        const QByteArray w = word.trimmed();
        ASSERT_TRUE(w.startsWith("=?UTF-8?B?") && w.endsWith("?=")) << w.toStdString();
        EXPECT_LE(w.size(), 75);
        // The opening =?UTF-8?B? has 10 characters and the closing ?= has 2, which gives the
        // offset 10 and the size less 12.
        const QByteArray piece = QByteArray::fromBase64(w.mid(10, w.size() - 12));
        // A multiple of three bytes means that the word ends between two characters and can be
        // decoded alone.
        EXPECT_EQ(piece.size() % 3, 0);
        joined += piece;
    }
    EXPECT_EQ(joined, longer);

    // Addresses: display names are encoded, the addresses are kept.
    const struct
    {
        QByteArray In;
        QByteArray Out;
    } cases[] = {
        {"a@x.test", "a@x.test"},
        {"J\xC3\xB6rg <j@x.test>", "=?UTF-8?B?" + QByteArray("J\xC3\xB6rg").toBase64() + "?= <j@x.test>"},
        {"\"M\xC3\xBCller, A\" <m@x.test>, b@y.test",
         "=?UTF-8?B?" + QByteArray("M\xC3\xBCller, A").toBase64() + "?= <m@x.test>, b@y.test"},
        {"Plain <p@x.test>; \xC3\x89ve <e@x.test>",
         "Plain <p@x.test>; =?UTF-8?B?" + QByteArray("\xC3\x89ve").toBase64() + "?= <e@x.test>"},
    };
    // Each name is encoded separately and the separators stay as typed, comma or semicolon. The
    // quotes around a name go, and a comma inside them does not split the address: it ends up
    // within the encoded word.
    for (const auto& c : cases)
        EXPECT_EQ(EncodeAddressHeader(c.In), c.Out) << c.In.toStdString();
}

TEST(MailText, PlainMessageInline)
{
    // The message is not multipart, so the boundary passed in must not appear anywhere.
    const QByteArray text = BuildMailText(Plain(), "--=unused");
    // The whole text is compared, which fixes the order of the headers as well. The empty Cc and
    // Reply-To fields produce no line, ".sig" gets a second dot, and an empty line stands between
    // the body and the closing dot.
    EXPECT_EQ(text,
              "Date: Sun, 13 Dec 2026 23:00:00 +0000\r\n"
              "MIME-Version: 1.0\r\n"
              "Subject: Hi\r\n"
              "From: me@example.test\r\n"
              "To: you@example.test\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n"
              "Hello\r\n"
              "..sig\r\n"
              "Bye\r\n"
              "\r\n"
              ".\r\n");
}

TEST(MailText, BodyLinesAreStuffedAndEndedByCrLf)
{
    const struct
    {
        QByteArray In;
        QByteArray Out;
    } cases[] = {
        {".first\nsecond", "..first\r\nsecond"},
        {"a\r\n.b\r.c\n", "a\r\n..b\r\n..c"},
        {"  text  \n\n\n  ", "text"},
        {"x\n\n.\n", "x\r\n\r\n.."},
        {"", ""},
    };
    // CR LF, a lone CR and a lone LF each count as one line end: in the second case "a", ".b" and
    // ".c" become three lines, the last two with a doubled dot. White space around the whole text
    // is cut, while empty lines inside it stay.
    for (const auto& c : cases)
        EXPECT_EQ(StuffedBody(c.In), c.Out) << c.In.toStdString();
}

TEST(MailText, MultipartWithAttachments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray a = (dir.path() + QStringLiteral("/a.bin")).toLocal8Bit();
    const QByteArray b = (dir.path() + QString::fromUtf8("/b \"q\" \xC3\xA9.txt")).toLocal8Bit();
    for (const QByteArray& name : {a, b}) {
        QFile f(QString::fromLocal8Bit(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The name at the end makes the two files differ; the first 100 bytes are alike.
        f.write(QByteArray(100, 'z') + name);
    }
    TMailMessage m = Plain();
    m.Multipart = true;
    m.Files = {a, b};
    const QByteArray text = BuildMailText(m, "--=12345");
    EXPECT_TRUE(OnlyCrLf(text));
    EXPECT_TRUE(text.contains("Content-Type: multipart/mixed; boundary=\"--=12345\"\r\n"));
    EXPECT_TRUE(text.contains("\r\n----=12345\r\nContent-Type: text/plain; charset=UTF-8\r\n"));
    // Base64 is broken after 72 characters, which stand for 54 bytes of the file.
    EXPECT_TRUE(text.contains("Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n"
                              + (QByteArray(100, 'z') + a).toBase64().left(72) + "\r\n"));
    // Quotes go from a name; a name outside ASCII is an encoded word.
    EXPECT_TRUE(text.contains("name=\"=?UTF-8?B?" + QByteArray("b q \xC3\xA9.txt").toBase64() + "?=\""));
    // Delimiter lines put two hyphens before the boundary, so "--=12345" appears as "----=12345",
    // and the last one has two more behind it.
    EXPECT_TRUE(text.endsWith("\r\n----=12345--\r\n.\r\n"));
    // One delimiter each for the text and the two files. The closing one has hyphens before its CR
    // LF and is not counted.
    EXPECT_EQ(text.count("----=12345\r\n"), 3);

    // Every file removed: still multipart, with the text part only.
    m.Files.clear();
    const QByteArray textOnly = BuildMailText(m, "--=9");
    EXPECT_TRUE(textOnly.contains("multipart/mixed"));
    EXPECT_EQ(textOnly.count("----=9\r\n"), 1);
    EXPECT_TRUE(textOnly.endsWith("----=9--\r\n.\r\n"));
}

TEST(MailText, BoundariesAreRandom)
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 50; ++i) {
        const QByteArray b = NewBoundary();
        EXPECT_TRUE(b.startsWith("--="));
        seen.insert(b);
    }
    EXPECT_EQ(seen.size(), 50);
}

// The sendmsg request as the server gets it: a message inline, one the
// server fetches, and redirects of a stored message (from another mailbox,
// from the own one, whose id is empty, and from a user folder).
TEST(MailText, SendMsgRequests)
{
    const QByteArray head = "<iq type='set'><query xmlns='talom:iq:antispam'><sendmsg>";
    const QByteArray tail = "</sendmsg></query></iq>";
    const auto redirect = [](const QByteArray& mailbox, bool inbox, const QByteArray& source) {
        TSendMsg s;
        s.To = "c@z;";
        s.Redirect = true;
        s.MailboxId = mailbox;
        s.Subject = "Fwd 'it'";
        s.MessageId = "m1";
        s.FromInbox = inbox;
        s.Source = source;
        // A redirect refers to a stored message by its id, so the body must be left out even when
        // it is set.
        s.Body = "never sent";
        return s;
    };
    TSendMsg inline_;
    inline_.To = "a@x; b@y;";
    inline_.Body = "Subject: <&>\r\n\r\nText\r\n.\r\n";
    TSendMsg url;
    url.To = "a@x;";
    url.UrlHostless = ":8080/tok/20261213230000ABCD.tmp";
    const struct
    {
        TSendMsg request;
        QByteArray inner;
    } cases[] = {
        {inline_, "<to>a@x; b@y;</to><body>Subject: &lt;&amp;&gt;&#13;\n&#13;\nText&#13;\n.&#13;\n</body>"},
        {url, "<to>a@x;</to><urlhostless>:8080/tok/20261213230000ABCD.tmp</urlhostless>"},
        {redirect("7", false, {}), "<to>c@z;</to><mailboxid>7</mailboxid><subject>Fwd &apos;it&apos;</subject>"
                                   "<id>m1</id><spam/>"},
        {redirect({}, false, {}), "<to>c@z;</to><mailboxid/><subject>Fwd &apos;it&apos;</subject><id>m1</id><spam/>"},
        {redirect({}, true, "Work"), "<to>c@z;</to><mailboxid/><subject>Fwd &apos;it&apos;</subject><id>m1</id>"
                                     "<inbox/><source>Work</source>"},
    };
    // An empty mailbox id is sent as an empty element instead of being left out, and the inbox
    // flag chooses between <spam/> and <inbox/>. CR is written as &#13; because an XML parser
    // would otherwise turn CR LF into a bare line feed and change the mail. Comparing as
    // std::string makes a failure readable.
    for (const auto& c : cases)
        EXPECT_EQ(SendMsgRequest(c.request).toStdString(), (head + c.inner + tail).toStdString());
}

TEST(MailText, HistoryKeepsSeventeenEntries)
{
    QStringList list;
    // New entries go to the front, so the list then runs from r17 down to r1.
    for (int i = 1; i <= 17; ++i)
        AddToHistory(list, QStringLiteral("r%1@x").arg(i));
    ASSERT_EQ(list.size(), 17);
    EXPECT_EQ(list.first(), QStringLiteral("r17@x"));
    EXPECT_EQ(list.last(), QStringLiteral("r1@x"));
    // The eighteenth pushes out the sixteenth entry; the oldest stays.
    AddToHistory(list, QStringLiteral("r18@x"));
    // Before this call the sixteenth entry was r2 and the last was r1. Afterwards the list is r18,
    // r17 down to r3, then r1.
    EXPECT_EQ(list.size(), 17);
    EXPECT_FALSE(list.contains(QStringLiteral("r2@x")));
    EXPECT_EQ(list.last(), QStringLiteral("r1@x"));
    EXPECT_EQ(list.first(), QStringLiteral("r18@x"));
    // A known entry moves up, whatever its case.
    AddToHistory(list, QStringLiteral("R5@X"));
    // The old r5@x is taken out before R5@X goes to the front, so the count stays the same and
    // nothing else is pushed out.
    EXPECT_EQ(list.size(), 17);
    EXPECT_EQ(list.first(), QStringLiteral("R5@X"));
    EXPECT_FALSE(list.contains(QStringLiteral("r5@x")));
    AddToHistory(list, QString());
    // An empty entry is ignored.
    EXPECT_EQ(list.size(), 17);
}

TEST(MailText, LinesTooLongForSmtpGoQuotedPrintable)
{
    QByteArray paragraph;
    for (int i = 0; i < 120; ++i)
        paragraph += "Gr\xC3\xBC\xC3\x9F" "e = ";
    // Each round adds 10 bytes, since the two umlaut letters take two bytes each: 1200 in all,
    // without a line break.
    EXPECT_GT(paragraph.size(), 998);
    TMailMessage m = Plain();
    m.Text = "short line\n" + paragraph + "\n.dot\ntrailing \n";
    EXPECT_TRUE(NeedsQuotedPrintable(m.Text));
    // The border is exact: a line of 997 bytes may stay as it is, one of 998 is encoded.
    EXPECT_FALSE(NeedsQuotedPrintable(QByteArray(997, 'x')));
    EXPECT_TRUE(NeedsQuotedPrintable(QByteArray(998, 'x')));

    const QByteArray text = BuildMailText(m, "--=1");
    EXPECT_TRUE(text.contains("Content-Transfer-Encoding: quoted-printable\r\n"));
    const QByteArray body = text.mid(text.indexOf("\r\n\r\n") + 4);
    // Encoded lines have at most 76 characters; splitting at the line feed leaves the CR, which
    // makes 77.
    for (const QByteArray& line : body.split('\n'))
        EXPECT_LE(line.size(), 77) << line.toStdString();

    // Decoding gives the text back: soft breaks joined, escapes read, the
    // dot unstuffed.
    QByteArray decoded;
    // The seven bytes cut off are the CR LF of the last text line, the CR LF of the empty line,
    // and the dot with its own CR LF.
    const QList<QByteArray> lines = body.left(body.size() - 7).split('\n'); // without CR LF "." CR LF
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // The extra dot was put on the line as it is sent, so it comes off before the escapes are
        // read.
        if (line.startsWith(".."))
            line.remove(0, 1);
        // An equals sign at the end of a line is a soft break: it is dropped and the next line
        // joins on. A real equals sign in the text is sent as an escape, so the two cannot be
        // confused.
        const bool soft = line.endsWith('=');
        if (soft)
            line.chop(1);
        // Quoted-printable escapes have the form of percent escapes with "=" in place of "%", so
        // Qt's decoder can read them.
        decoded += QByteArray::fromPercentEncoding(line, '=');
        if (!soft)
            decoded += '\n';
    }
    // The space after "trailing" is gone because the text is trimmed at its ends before it is
    // encoded.
    EXPECT_EQ(decoded, "short line\n" + paragraph + "\n.dot\ntrailing\n");

    // Ordinary text stays 8-bit.
    EXPECT_TRUE(BuildMailText(Plain(), "--=1").contains("Content-Transfer-Encoding: 8bit\r\n"));
}
