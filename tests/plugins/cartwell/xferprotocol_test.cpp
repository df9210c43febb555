// The file-transfer stanzas as they go on the wire, and the helpers that
// read offers: names, sizes, identifiers.
#include "plugins/cartwell/xferprotocol.h"

#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

// The comparison is on whole strings, so attribute order and the form of empty elements count.
// RefusalStanza writes id before to, the other builders here to before id; a rewrite that is equal
// as XML but swaps them fails.
TEST(CartwellStanzas, AreWrittenInOrderWithEveryValueEscaped)
{
    struct Case
    {
        QString built;
        QString expected;
    };
    // A name that already looks escaped is escaped again, a&amp;<b>.txt becoming
    // a&amp;amp;&lt;b&gt;.txt, so that one unescaping restores it. U+0001 is dropped, as XML 1.0
    // cannot carry it; its literal is split because \x takes every hex digit that follows, and
    // \x01e would be one character. Block data is Base64, and an empty block keeps separate open
    // and close tags. The third argument of OfferErrorStanza goes in as finished markup,
    // unescaped.
    const Case cases[] = {
        {HttpOfferStanza(QStringLiteral("juliet@example.org/b\"alcony"), QStringLiteral("r1"),
                         QStringLiteral("http://192.0.2.1:5600/tok/a%26b"), QStringLiteral("<love> & 'letters'")),
         QStringLiteral("<iq type=\"set\" to=\"juliet@example.org/b&quot;alcony\" id=\"r1\"><query xmlns=\"jabber:iq:oob\">"
                        "<url>http://192.0.2.1:5600/tok/a%26b</url><desc>&lt;love&gt; &amp; &apos;letters&apos;</desc>"
                        "</query></iq>")},
        {RefusalStanza(QStringLiteral("r1"), QStringLiteral("romeo@example.org/x")),
         QStringLiteral("<iq type=\"error\" id=\"r1\" to=\"romeo@example.org/x\"><error code=\"406\">Refusing File "
                        "Transfer</error></iq>")},
        {InBandOfferStanza(QStringLiteral("j@e.org"), QStringLiteral("r2"), QStringLiteral("a&amp;<b>.txt"), 4097,
                           QStringLiteral("s1"), QStringLiteral("d\x01" "e")),
         QStringLiteral("<iq type=\"set\" to=\"j@e.org\" id=\"r2\"><query xmlns=\"zirk:iq:ibb\"><file "
                        "name=\"a&amp;amp;&lt;b&gt;.txt\" size=\"4097\" sid=\"s1\">de</file></query></iq>")},
        {AcceptStanza(QStringLiteral("r@e.org/x"), QStringLiteral("r2"), QStringLiteral("s1")),
         QStringLiteral("<iq type=\"result\" to=\"r@e.org/x\" id=\"r2\"><query xmlns=\"zirk:iq:ibb\"><file sid=\"s1\"/>"
                        "</query></iq>")},
        {BlockStanza(QStringLiteral("j@e.org"), QStringLiteral("b1"), QStringLiteral("s1"), 0, QByteArray("abcd")),
         QStringLiteral("<iq type=\"set\" to=\"j@e.org\" id=\"b1\"><query xmlns=\"zirk:iq:ibb\"><block sid=\"s1\" seq=\"0\">"
                        "YWJjZA==</block></query></iq>")},
        {BlockStanza(QStringLiteral("j@e.org"), QStringLiteral("b2"), QStringLiteral("s1"), 7, QByteArray()),
         QStringLiteral("<iq type=\"set\" to=\"j@e.org\" id=\"b2\"><query xmlns=\"zirk:iq:ibb\"><block sid=\"s1\" seq=\"7\">"
                        "</block></query></iq>")},
        {OfferErrorStanza(QStringLiteral("t@e.org/s"), QStringLiteral("o1"), QString(), TOfferRefusal::NotAuthorized),
         QStringLiteral("<iq type=\"error\" to=\"t@e.org/s\" id=\"o1\"><error code=\"401\" type=\"auth\"><not-authorized "
                        "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/><text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">"
                        "Files are taken from contacts only</text></error></iq>")},
        {OfferErrorStanza(QStringLiteral("r@e.org/x"), QStringLiteral("o2"),
                          QStringLiteral("<query xmlns=\"zirk:iq:ibb\"><file sid=\"s1\"/></query>"), TOfferRefusal::BadRequest),
         QStringLiteral("<iq type=\"error\" to=\"r@e.org/x\" id=\"o2\"><query xmlns=\"zirk:iq:ibb\"><file sid=\"s1\"/></query>"
                        "<error code=\"400\" type=\"modify\"><bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
                        "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">Malformed file offer</text></error></iq>")},
        {BlockAckStanza(QStringLiteral("r@e.org/x"), QStringLiteral("b1"), QStringLiteral("s1")),
         QStringLiteral("<iq type=\"result\" to=\"r@e.org/x\" id=\"b1\"><query xmlns=\"zirk:iq:ibb\"><block sid=\"s1\"/></query>"
                        "</iq>")},
        {CancelStanza(QStringLiteral("j@e.org"), QStringLiteral("c1"), QStringLiteral("s1"), QStringLiteral("User cancelled")),
         QStringLiteral("<iq type=\"set\" to=\"j@e.org\" id=\"c1\"><query xmlns=\"zirk:iq:ibb\"><cancel sid=\"s1\">User cancelled"
                        "</cancel></query></iq>")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected);
}

TEST(CartwellStanzas, ReadBackIntoElementTrees)
{
    const auto one = ParseXmlTags(QStringLiteral(
        "<iq type=\"set\"><query xmlns=\"zirk:iq:ibb\"><file sid=\"1\">abc<![CDATA[zz]]></file></query></iq>"));
    ASSERT_EQ(one.size(), 1);
    // The pointer refers into the tree held by the list, so the list has to outlive it.
    const TXferXmlTag* file = one.first()->Child(QStringLiteral("query"))->Child(QStringLiteral("file"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Text, "abc") << "CDATA never reaches the text";
    EXPECT_EQ(file->GetAttribute(QStringLiteral("sid")), "1");

    // The input need not be a single document: complete top-level elements are collected in order,
    // and the loose text "between" belongs to none of them.
    const auto several = ParseXmlTags(QStringLiteral("<a/>between<b>x</b><c>"));
    ASSERT_EQ(several.size(), 2) << "the element left open is dropped";
    EXPECT_EQ(several[0]->Name, "a");
    EXPECT_EQ(several[1]->Text, "x");
}

TEST(CartwellNames, OfferedNamesStayInsideTheFolder)
{
    struct Case
    {
        const char* offered;
        const char* stored;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"},   {"../escape", "escape"},     {"..\\..\\evil.bat", "evil.bat"},
        {"/etc/passwd", "passwd"},      {"a/b/", "file"},            {"..", "file"},
        {".", "file"},                  {"", "file"},                {"new\nline", "newline"},
        // No hidden files, no text turned around.
        {".bashrc", "bashrc"},          {"..\\.xsessionrc", "xsessionrc"}, {" . .profile", "profile"},
        {"photo\u202Egpj.exe", "photogpj.exe"}, {"\u2067a\u2069\u200F.txt", "a.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeFileName(QString::fromUtf8(c.offered)), QString::fromUtf8(c.stored)) << c.offered;
    // The URL is split at its slashes before the percent codes are decoded, so %2F comes out as a
    // slash inside the name. The result is therefore not yet a file name; SafeFileName turns this
    // one into "escape", and the empty one below into "file".
    EXPECT_EQ(NameFromUrl(QStringLiteral("http://h:1/tok/..%2Fescape")), "../escape");
    EXPECT_EQ(NameFromUrl(QStringLiteral("http://h:1/tok/")), "");
}

TEST(CartwellStanzas, ErrorAnswersReadAsCodeAndWhy)
{
    struct Case
    {
        const char* xml;
        const char* message;
    };
    // The error's own words win, whether they stand directly in the element or in a text child.
    // The bare 501 shows that the code alone is enough; 599 has no standard text, so
    // service-unavailable is turned into words. A condition that is not known is shown by its raw
    // element name.
    const Case cases[] = {
        {"<error code=\"501\">Not Implemented</error>", "[501] Not Implemented"},
        {"<error code=\"401\" type=\"auth\"><not-authorized xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
         "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">Contacts only</text></error>",
         "[401] Contacts only"},
        // No text: the code's standard text, else the condition's.
        {"<error code=\"400\" type=\"modify\"><bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>",
         "[400] Bad Request"},
        {"<error code=\"501\"/>", "[501] Not Implemented"},
        {"<error code=\"599\" type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
         "</error>",
         "[599] Service Unavailable"},
        // No code: the text alone.
        {"<error type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>",
         "Service Unavailable"},
        {"<error type=\"cancel\"><feature-not-implemented xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
         "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">No file transfer here</text></error>",
         "No file transfer here"},
        {"<error type=\"cancel\"><x-private-condition xmlns=\"urn:example\"/></error>", "x-private-condition"},
    };
    for (const Case& c : cases) {
        const auto tags = ParseXmlTags(QString::fromUtf8(c.xml));
        // ASSERT leaves the test here, since first() must not be called on an empty list.
        ASSERT_EQ(tags.size(), 1);
        EXPECT_EQ(ErrorMessage(tags.first().get()), QString::fromUtf8(c.message)) << c.xml;
    }
}

TEST(CartwellNames, SizesAreFormattedWithUnits)
{
    // The C locale fixes the decimal point, so 1536 / 1024 reads 1.5K and not 1,5K. The default is
    // process-wide and stays set after this test.
    QLocale::setDefault(QLocale::c());
    struct Case
    {
        qint64 count;
        const char* text;
    };
    // The unit changes exactly at 1024, and whole values carry no ".0". The cast comes before the
    // shift because 3 << 30 is 3221225472, too large for a 32-bit int.
    const Case cases[] = {{0, "0B"}, {1023, "1023B"}, {1024, "1K"}, {1536, "1.5K"}, {1048576, "1M"},
                          {qint64(3) << 30, "3G"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatSize(c.count), QString::fromLatin1(c.text)) << c.count;
}

TEST(CartwellNames, TransferIdsAreRandom128BitHex)
{
    const QString a = NewSid();
    const QString b = NewSid();
    // 32 hex digits of 4 bits make the 128 bits. The pattern checks only the form; the comparison
    // below could fail by chance, but with a negligible probability.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
}
