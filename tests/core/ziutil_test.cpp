#include "core/policy.h"
#include "core/ziutil.h"

#include <QBuffer>
#include <QSysInfo>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {

// ---- JIDs ---------------------------------------------------------------

struct JidCase
{
    const char16_t* jid;
    const char16_t* user;
    const char16_t* host;
    const char16_t* resource;
    const char16_t* bare;
};

const JidCase JidCases[] = {
    {u"host", u"", u"host", u"", u"host"},
    {u"u@h", u"u", u"h", u"", u"u@h"},
    {u"u@h/r", u"u", u"h", u"r", u"u@h"},
    {u"h/r", u"", u"h", u"r", u"h"},
    {u"u@h/r/x", u"u", u"h", u"r/x", u"u@h"},
    {u"u@h/r@x", u"u", u"h", u"r@x", u"u@h"},
    // An "@" in the resource does not make a user part.
    {u"conf.h/nick@home", u"", u"conf.h", u"nick@home", u"conf.h"},
    {u"", u"", u"", u"", u""},
    {u"@h/", u"", u"h", u"", u"@h"},
};

TEST(JidTest, SplitsByTheFirstAtAndSlash)
{
    for (const JidCase& c : JidCases) {
        const QString jid = QString::fromUtf16(c.jid);
        SCOPED_TRACE(jid.toStdString());
        const TJidParts parts = SplitJid(jid);
        EXPECT_EQ(parts.User, QString::fromUtf16(c.user));
        EXPECT_EQ(parts.Host, QString::fromUtf16(c.host));
        EXPECT_EQ(parts.Resource, QString::fromUtf16(c.resource));
        QString user, host, resource;
        SplitJid(jid, user, host, resource);
        EXPECT_EQ(user, parts.User);
        EXPECT_EQ(host, parts.Host);
        EXPECT_EQ(resource, parts.Resource);
        EXPECT_EQ(JidUser(jid), parts.User);
        EXPECT_EQ(JidHost(jid), parts.Host);
        EXPECT_EQ(JidResource(jid), parts.Resource);
        EXPECT_EQ(BareJid(jid), QString::fromUtf16(c.bare));
    }
}

TEST(JidTest, ComparesBareJidsIgnoringCase)
{
    EXPECT_TRUE(SameBareJid(u"User@Host/a"_qs, u"user@host/b"_qs));
    EXPECT_TRUE(SameBareJid(u"\u00C4rger@h"_qs, u"\u00E4rger@H/x"_qs));
    EXPECT_FALSE(SameBareJid(u"user@host"_qs, u"user@hosts"_qs));
    EXPECT_FALSE(SameBareJid(u"a@h"_qs, u"b@h"_qs));
    EXPECT_TRUE(WideSameText(u"", u""));
    EXPECT_FALSE(WideSameText(u"ab", u"abc"));
}

TEST(JidTest, LastDomainLabel)
{
    EXPECT_EQ(LastDomainLabel(u"jabber.example.de"_qs), u"de"_qs);
    EXPECT_EQ(LastDomainLabel(u"localhost"_qs), u"localhost"_qs);
    EXPECT_EQ(LastDomainLabel(u"host."_qs), QString());
}

// ---- Text ---------------------------------------------------------------

TEST(SplitStringTest, KeepLastDecidesTheTrailingPiece)
{
    QStringList parts{u"stale"_qs};
    SplitString(u"a;b"_qs, u";"_qs, parts, false);
    EXPECT_EQ(parts, QStringList{u"a"_qs});
    SplitString(u"a;b"_qs, u";"_qs, parts, true);
    EXPECT_EQ(parts, (QStringList{u"a"_qs, u"b"_qs}));
    SplitString(QString(), u";"_qs, parts, true);
    EXPECT_TRUE(parts.isEmpty());
    SplitString(u"a::b::"_qs, u"::"_qs, parts, true);
    EXPECT_EQ(parts, (QStringList{u"a"_qs, u"b"_qs, QString()}));
    SplitString(u"abc"_qs, QString(), parts, true);
    EXPECT_EQ(parts, QStringList{u"abc"_qs});
}

struct EscapeCase
{
    QString in;
    QString withApos;
    QString withoutApos;
};

TEST(XmlEscapeTest, Table)
{
    const EscapeCase cases[] = {
        {u"<a href='x'>&amp;&</a>"_qs, u"&lt;a href=&apos;x&apos;&gt;&amp;amp;&amp;&lt;/a&gt;"_qs,
         u"&lt;a href='x'&gt;&amp;amp;&amp;&lt;/a&gt;"_qs},
        // Text that looks like an entity arrives as typed.
        {u"&lt;b&gt; &#65; &quot;"_qs, u"&amp;lt;b&amp;gt; &amp;#65; &amp;quot;"_qs,
         u"&amp;lt;b&amp;gt; &amp;#65; &amp;quot;"_qs},
        {u"say \"hi\""_qs, u"say &quot;hi&quot;"_qs, u"say &quot;hi&quot;"_qs},
        // Tab dropped; CR and LF kept.
        {u"a\tb\r\nc"_qs, u"ab\r\nc"_qs, u"ab\r\nc"_qs},
        {QString(), QString(), QString()},
        {u"plain \u00E9\u4E2D"_qs, u"plain \u00E9\u4E2D"_qs, u"plain \u00E9\u4E2D"_qs},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(XmlEscapeWithApos(c.in), c.withApos);
        EXPECT_EQ(XmlEscape(c.in, true), c.withApos);
        EXPECT_EQ(XmlEscape(c.in, false), c.withoutApos);
    }
}

TEST(XmlEscapeTest, DropsWhatXmlCannotCarry)
{
    QString in;
    for (char16_t c = 0; c < 0x20; ++c)
        in.append(QChar(c));
    in.append(u"|\uFFFE|\uFFFF|");
    in.append(QChar(char16_t(0xD800))); // lone high surrogate
    in.append(u'x');
    in.append(QChar(char16_t(0xDC00))); // lone low surrogate
    in.append(u"|\U0001F600|"); // a proper pair passes
    in.append(QChar(char16_t(0xDBFF))); // high surrogate at the very end
    EXPECT_EQ(XmlEscapeWithApos(in), u"\n\r|||x|\U0001F600|"_qs);
}

TEST(XmlEscapeTest, AppendsToExistingText)
{
    QString out = u"<x>"_qs;
    XmlEscapeAppend(out, u"a&b", true);
    XmlEscapeAppend(out, u"'", false);
    EXPECT_EQ(out, u"<x>a&amp;b'"_qs);
}

TEST(XmlUnescapeTest, Table)
{
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {u"a &lt; b"_qs, u"a < b"_qs},
        {u"&amp;&quot;&apos;&gt;"_qs, u"&\"'>"_qs},
        {u"&#65;&#x41;&#X41;&#$41;&#0x41;"_qs, u"AAAAA"_qs},
        {u"&#z;"_qs, u"?"_qs},
        {u"&#;"_qs, QString()},
        {u"x &nbsp;y"_qs, u"x  y"_qs},
        {u"&copy; 2004"_qs, u" 2004"_qs},
        // An "&" that begins no well-formed reference stays.
        {u"AT&T"_qs, u"AT&T"_qs},
        {u"a & b"_qs, u"a & b"_qs},
        {u"a &amp b;"_qs, u"a &amp b;"_qs},
        {u"&;"_qs, u"&;"_qs},
        {u"&"_qs, u"&"_qs},
        {u"x=1&y=2"_qs, u"x=1&y=2"_qs},
        {u"&&lt;"_qs, u"&<"_qs},
        // Astral references become surrogate pairs.
        {u"&#128512;&#x1F600;"_qs, u"\U0001F600\U0001F600"_qs},
        {u"&#x10FFFF;"_qs, u"\U0010FFFF"_qs},
        {u"&#x110000;&#-1;&#99999999999999999999;"_qs, u"???"_qs},
        {u"&#233;"_qs, u"\u00E9"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(XmlUnescape(c.in), c.out);
    }
}

TEST(XmlUnescapeTest, ReversesEscaping)
{
    const QString typed = u"<a href='x'>&amp; AT&T &#65; \"q\" \U0001F600\r\n"_qs;
    EXPECT_EQ(XmlUnescape(XmlEscapeWithApos(typed)), typed);
}

TEST(TextTest, NewlinesAndEscapes)
{
    EXPECT_EQ(NewlinesToHtml(u"a\r\nb\nc<d>"_qs), u"a<br />b<br />c<d>"_qs);
    EXPECT_EQ(ExpandNewlineEscapes(u"one\\ntwo\\n"_qs), u"one\r\ntwo\r\n"_qs);
    EXPECT_EQ(ExpandNewlineEscapes(u"C:\\names"_qs), u"C:\r\names"_qs);
    EXPECT_EQ(ExpandNewlineEscapes(u"no escapes"_qs), u"no escapes"_qs);
}

TEST(WideFormatTest, Table)
{
    const struct
    {
        QString format;
        QVariantList args;
        QString out;
    } cases[] = {
        {u"%s has %d new\\nmessages"_qs, {u"Ann"_qs, 3}, u"Ann has 3 new\r\nmessages"_qs},
        {u"%2.2d:%.2d %x %u"_qs, {5, 7, 255, 9}, u"05:07 FF 9"_qs},
        {u"[%5s|%-5s]"_qs, {u"ab"_qs, u"cd"_qs}, u"[   ab|cd   ]"_qs},
        {u"%1:s %0:s %s"_qs, {u"a"_qs, u"b"_qs}, u"b a b"_qs},
        {u"%.3s %.1f %%"_qs, {u"abcdef"_qs, 2.26}, u"abc 2.3 %"_qs},
        {u"%d"_qs, {-7}, u"-7"_qs},
        {u"%.3d"_qs, {-7}, u"-007"_qs},
        // Mismatches never fail: the specifier stays.
        {u"%s and %s"_qs, {u"one"_qs}, u"one and %s"_qs},
        {u"%d"_qs, {u"text"_qs}, u"%d"_qs},
        {u"code %d"_qs, {u"501"_qs}, u"code 501"_qs},
        {u"%d%%"_qs, {2.5}, u"%d%"_qs},
        {u"%q %s"_qs, {u"x"_qs}, u"%q x"_qs},
        {u"100%"_qs, {}, u"100%"_qs},
        {u"%9:s"_qs, {u"x"_qs}, u"%9:s"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        EXPECT_EQ(WideFormatLines(c.format, c.args), c.out);
    }
    // Widths are bounded.
    EXPECT_EQ(WideFormat(u"%99999999999999999999d"_qs, {1}).size(), 1024);
}

// ---- Time stamps --------------------------------------------------------

TEST(StampTest, FormatAndParseRoundTrip)
{
    const QDateTime t(QDate(2004, 1, 27), QTime(18, 5, 9));
    EXPECT_EQ(FormatStamp(t), QByteArray("20040127T18:05:09"));
    EXPECT_EQ(ParseStamp(QByteArray("20040127T18:05:09")), t);
    // Extra characters after the 17th are ignored; QString input works too.
    EXPECT_EQ(ParseStamp(u"20040127T18:05:09Z"_qs), t);
    const QDateTime utc(QDate(2010, 12, 31), QTime(23, 59, 59), Qt::UTC);
    EXPECT_EQ(FormatStamp(utc), QByteArray("20101231T23:59:59"));
}

TEST(StampTest, UnreadableTextGivesTheFallback)
{
    const QDateTime now(QDate(2020, 2, 2), QTime(2, 2, 2));
    const char* bad[] = {"garbage", "", "20040127T18:05", "2004012xT18:05:09",
                         "20041327T18:05:09", "20040230T18:05:09", "20040127T25:05:09",
                         "20040127T18-05-09", "+0040127T18:05:09"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseStamp(QByteArray(text), now), now);
    }
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime fallback = ParseStamp(QByteArray("garbage"));
    EXPECT_GE(fallback, before);
    EXPECT_LE(fallback, QDateTime::currentDateTime());
}

TEST(StampTest, FormatDuration)
{
    const struct
    {
        qint64 seconds;
        const char* out;
    } cases[] = {
        {0, "less than a second"},
        {-5, "less than a second"},
        {59, "59 s"},
        {3600, "1 h 00 s"},
        {90061, "1 day(s), 1 h 01 m 01 s"},
        {86400 * 3 + 600 + 5, "3 day(s), 10 m 05 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.seconds), QByteArray(c.out)) << c.seconds;
}

TEST(OsVersionTest, DescribesTheKernelAndReportsNoWindowsCode)
{
    QString text;
    EXPECT_EQ(OsVersionText(text), 255);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains(QSysInfo::kernelVersion())) << text.toStdString();
    QString again;
    EXPECT_EQ(OsVersion(again), 255);
    EXPECT_EQ(again, text);
}

// ---- OpenPGP armour -----------------------------------------------------

TEST(ArmorTest, BodyOfTheNamedBlock)
{
    const QByteArray signedText = "-----BEGIN PGP SIGNED MESSAGE-----\r\n"
                                  "Hash: SHA1\r\n"
                                  "\r\n"
                                  "hello\r\n"
                                  "-----BEGIN PGP SIGNATURE-----\r\n"
                                  "Version: GnuPG v1\r\n"
                                  "Comment: none\r\n"
                                  "\r\n"
                                  "  iD8DBQ  \r\n"
                                  "   \r\n"
                                  "=abcd\r\n"
                                  "-----END PGP SIGNATURE-----\r\n"
                                  "trailing\r\n";
    EXPECT_EQ(ArmorBody(signedText, "PGP SIGNATURE"), QByteArray("iD8DBQ\r\n=abcd"));
    EXPECT_EQ(ArmorBody(signedText, "PGP MESSAGE"), QByteArray());
    // A last line without a line feed is not looked at.
    EXPECT_EQ(ArmorBody("-----BEGIN PGP MESSAGE-----\n\nabc\ndef", "PGP MESSAGE"),
              QByteArray("abc"));
}

TEST(ArmorTest, WrapsAndUnwraps)
{
    const QByteArray message = WrapPgpMessage("hQEMA\r\n=x1");
    EXPECT_EQ(message, QByteArray("-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA\r\n=x1\r\n"
                                  "-----END PGP MESSAGE-----\r\n"));
    EXPECT_EQ(ArmorBody(message, "PGP MESSAGE"), QByteArray("hQEMA\r\n=x1"));
    const QByteArray signedText = WrapPgpSigned("text", "iD8D");
    EXPECT_EQ(signedText, QByteArray("-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA1\r\n\r\n"
                                     "text\r\n-----BEGIN PGP SIGNATURE-----\r\niD8D\r\n"
                                     "-----END PGP SIGNATURE-----"));
    EXPECT_EQ(ArmorBody(signedText + "\r\n", "PGP SIGNATURE"), QByteArray("iD8D"));
}

// ---- Streams ------------------------------------------------------------

TEST(StreamTest, WritesAndReadsInBlocks)
{
    QByteArray data;
    for (int i = 0; i < 200000; ++i)
        data.append(char(i * 7 + i / 256));
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(WriteAnsiToStream(file, data, data.size() - 10));
    EXPECT_EQ(file.size(), data.size() - 10);
    ASSERT_TRUE(file.seek(5));
    bool ok = false;
    EXPECT_EQ(ReadAnsiFromStream(file, 70000, &ok), data.mid(5, 70000));
    EXPECT_TRUE(ok);
    // Past the end: what there is, and a failure.
    EXPECT_EQ(ReadAnsiFromStream(file, 1000000, &ok), data.mid(70005, data.size() - 70015));
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadAnsiFromStream(file, 0, &ok), QByteArray());
    EXPECT_TRUE(ok);
}

TEST(StreamTest, ReportsDeviceErrors)
{
    QBuffer readOnly;
    readOnly.setData("abc");
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    EXPECT_FALSE(WriteAnsiToStream(readOnly, "xyz"));
    QBuffer closed;
    bool ok = true;
    EXPECT_EQ(ReadAnsiFromStream(closed, 3, &ok), QByteArray());
    EXPECT_FALSE(ok);
}

// ---- Stored secrets -----------------------------------------------------

TEST(ScrambleTest, RoundTripsAnyText)
{
    QString longText;
    for (int i = 0; i < 300; ++i)
        longText.append(QChar(u'a' + i % 26));
    const QString texts[] = {QString(), u"x"_qs, u"secret password"_qs, longText,
                             u"p\u00E4ss \u4E2D\u6587 \U0001F600"_qs};
    const quint16 keys[] = {0, 1, 0x1234, 0xFFFF};
    for (const QString& text : texts) {
        for (const quint16 key : keys) {
            const QByteArray scrambled = ScrambleText(text, key);
            EXPECT_EQ(scrambled.size(), text.toUtf8().size());
            EXPECT_EQ(UnscrambleText(scrambled, key), text) << key;
            EXPECT_EQ(UnscrambleText(ScrambleText(text, key, 3, 5), key, 3, 5), text);
        }
    }
}

TEST(ScrambleTest, KeyAndConstantsMatter)
{
    const QString text = u"a password of some length"_qs;
    const QByteArray scrambled = ScrambleText(text, 0x4321);
    EXPECT_NE(scrambled, text.toUtf8());
    EXPECT_NE(UnscrambleText(scrambled, 0x4322), text);
    EXPECT_NE(ScrambleText(text, 0x4321, 7, 9), scrambled);
    // Each output byte depends on the earlier ones: the key runs on.
    EXPECT_NE(ScrambleText(u"aaaa"_qs, 7).at(1), ScrambleText(u"aaaa"_qs, 7).at(2));
    // The first byte is the text's XOR the key's high byte.
    EXPECT_EQ(quint8(ScrambleText(u"A"_qs, 0x1200).at(0)), quint8('A' ^ 0x12));
}

// ---- Visibility and enabling --------------------------------------------

struct FakeItem
{
    bool visible = true;
    bool enabled = true;
    void setVisible(bool v) { visible = v; }
    void setEnabled(bool e) { enabled = e; }
};

TEST(PolicyTest, SettersChangeOnlyTheirProperty)
{
    FakeItem item;
    SetControlVisible(&item, false);
    EXPECT_FALSE(item.visible);
    EXPECT_TRUE(item.enabled);
    SetControlEnabled(&item, false);
    SetThemeItemVisible(&item, true);
    EXPECT_TRUE(item.visible);
    EXPECT_FALSE(item.enabled);
    SetThemeItemEnabled(&item, true);
    SetMenuItemVisible(&item, false);
    SetMenuItemEnabled(&item, false);
    EXPECT_FALSE(item.visible);
    EXPECT_FALSE(item.enabled);
    SetMenuItemEnabled(static_cast<FakeItem*>(nullptr), true); // ignored
}

} // namespace
