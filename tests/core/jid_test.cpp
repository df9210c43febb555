#include "core/jid.h"
#include "core/ziutil.h"

#include <gtest/gtest.h>

namespace {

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
        EXPECT_EQ(JidHasUser(jid), !parts.User.isEmpty());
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

} // namespace

// The host of a JID tells the rest as the JID helpers do.
TEST(JidView, TheHostTellsTheUserPartTheSlashAndTheResource)
{
    const char* const jids[] = {"",         "example.org", "@example.org", "u@example.org", "u@example.org/r",
                                "u@h/r@x",  "h/r@x",       "u@h/",         "/r",            "a@b@c/d",
                                "u@/r",     "u@",          "@"};
    for (const char* text : jids) {
        const QString jid = QString::fromUtf8(text);
        const QStringView host = JidHostView(jid);
        EXPECT_EQ(host.toString(), JidHost(jid)) << text;
        EXPECT_EQ(JidViewHasUser(jid, host), JidHasUser(jid)) << text;
        EXPECT_EQ(JidViewSlash(jid, host), jid.indexOf(u'/')) << text;
        EXPECT_EQ(JidHasResourceAt(jid, JidViewSlash(jid, host)), !JidResource(jid).isEmpty()) << text;
    }
    EXPECT_FALSE(JidViewHasUser(QString(), JidHostView(QString())));
    EXPECT_EQ(JidViewSlash(QString(), JidHostView(QString())), -1);
}
