// The call offer as it goes on the wire and as it is read back, and which
// URLs may be handed to a call program.
#include "plugins/confabra/calloffer.h"

#include <gtest/gtest.h>

namespace {

TEST(CallOffer, IsOneLineWithTheJidEscapedAndIPv6InBrackets)
{
    // The last argument is the request id; when it is empty the attribute is left out altogether.
    EXPECT_EQ(BuildCallOffer(QStringLiteral("juliet@example.org/balcony"), QStringLiteral("192.0.2.1"), QString()),
              "<iq type=\"set\" to=\"juliet@example.org/balcony\"><query xmlns=\"jabber:iq:oob\">"
              "<url>callto:192.0.2.1+type=ip</url><desc>NetMeeting call</desc></query></iq>");
    EXPECT_TRUE(BuildCallOffer(QStringLiteral("j@e"), QStringLiteral("192.0.2.1"), QStringLiteral("j7\""))
                    .startsWith(QStringLiteral("<iq type=\"set\" id=\"j7&quot;\" to=\"j@e\">")));
    const QString hostile =
        BuildCallOffer(QStringLiteral("a\"b'<c>&d@example.org"), QStringLiteral("2001:db8::1"), QString());
    EXPECT_TRUE(hostile.contains(QStringLiteral("to=\"a&quot;b&apos;&lt;c&gt;&amp;d@example.org\"")));
    EXPECT_TRUE(hostile.contains(QStringLiteral("<url>callto:[2001:db8::1]+type=ip</url>")));
    // An address that already has its brackets does not get a second pair.
    EXPECT_EQ(CallAddress(QStringLiteral("[::1]")), "[::1]");
    // What is built is what is read.
    const TCallOffer back = ParseCallOffer(hostile.left(hostile.indexOf(u'>')) + QStringLiteral(" from=\"x@y/z\"")
                                           + hostile.mid(hostile.indexOf(u'>')));
    // A built offer has no from, so one is spliced in before the first '>', as a received stanza
    // would have it. That character is the end of the iq tag only because the '>' inside the JID
    // was written as &gt;.
    EXPECT_EQ(back.From, "x@y/z");
    EXPECT_EQ(back.Url, "callto:[2001:db8::1]+type=ip");
    EXPECT_TRUE(CheckCallUrl(back.Url));
}

TEST(CallOffer, ARefusalAnswersTheOfferByIdEscaped)
{
    // The id is unescaped on reading and escaped again on writing, so c&amp;1 goes back to the
    // caller as it came.
    EXPECT_EQ(ParseCallOffer(QStringLiteral("<iq type='set' id='c&amp;1' from='j@e/r'/>")).Id, "c&1");
    EXPECT_EQ(BuildCallRefusal(QStringLiteral("j@e/r\"x"), QStringLiteral("c&1")),
              "<iq type=\"error\" to=\"j@e/r&quot;x\" id=\"c&amp;1\"><query xmlns=\"jabber:iq:oob\"/>"
              "<error code=\"406\" type=\"modify\"><not-acceptable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
              "</error></iq>");
    EXPECT_TRUE(BuildCallRefusal(QStringLiteral("j@e/r"), QString()).isEmpty()) << "nothing to answer";
}

TEST(CallOffer, ReadsTheLastUrlOfTheFirstQuery)
{
    // Within the first query a later url replaces an earlier one, and the second query is not
    // looked at. The blanks around the value are kept here; the URL checks are what tolerate them.
    const TCallOffer offer = ParseCallOffer(QStringLiteral(
        "<iq type='set' from='j@e/r'><x/><query xmlns='jabber:iq:oob'><url>callto:a</url><desc>one</desc>"
        "<url> callto:b+type=ip </url></query><query><url>callto:c</url></query></iq>"));
    EXPECT_EQ(offer.From, "j@e/r");
    EXPECT_EQ(offer.Url, " callto:b+type=ip ");
    EXPECT_EQ(offer.Desc, "one");
    EXPECT_TRUE(ParseCallOffer(QStringLiteral("<iq><query/></iq>")).Url.isEmpty());
    // The url element is never closed, so the text already read from it is not taken.
    EXPECT_TRUE(ParseCallOffer(QStringLiteral("<iq><query><url>callto:a</iq>")).Url.isEmpty());
}

TEST(CallOffer, OnlyPlainCalltoUrlsAreHandedOn)
{
    struct Case
    {
        const char* url;
        bool call;
        bool safe;
    };
    // The call column needs only the scheme, in any case and after blanks; the safe column also
    // judges the rest. Refused are an empty rest, a leading dash that a program could read as an
    // option, shell characters, a parameter without a value, and IPv6 colons outside a closed pair
    // of brackets.
    const Case cases[] = {
        {"callto:192.0.2.1+type=ip", true, true},
        {"  CALLTO:192.0.2.1+type=ip  ", true, true},
        {"callto://host.example.org", true, true},
        {"callto:user@host.example.org", true, true},
        {"callto:[2001:db8::1]+type=ip", true, true},
        {"callto:[fe80::1%eth0]+type=ip", true, true},
        {"http://192.0.2.1/file", false, false},
        {"", false, false},
        {"callto:", true, false},
        {"callto:-x", true, false},
        {"callto:192.0.2.1;rm -rf ~", true, false},
        {"callto:$(reboot)", true, false},
        {"callto:host+type", true, false},
        {"callto:[2001:db8::1", true, false},
        {"callto:2001:db8::1", true, false},
        {"callto:host\nx", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCallUrl(QString::fromUtf8(c.url)), c.call) << c.url;
        EXPECT_EQ(CheckCallUrl(QString::fromUtf8(c.url)), c.safe) << c.url;
    }
    // The 300 letters are harmless in themselves, so only a limit on length can refuse this one.
    EXPECT_FALSE(CheckCallUrl(QStringLiteral("callto:") + QString(300, u'a')));
}

}  // namespace
