// xmpp: links as handed over: the JID before the query, and what the query
// asks for; the query never stays in the JID.
#include "core/xmpplink.h"

#include <gtest/gtest.h>

namespace {

struct LinkCase
{
    const char* Text;
    const char* Jid;
    TXmppLinkAction Action;
    const char* Password;
    const char* Body;
};

const LinkCase Cases[] = {
    {"room@conference.example.org?join", "room@conference.example.org", TXmppLinkAction::Join, "", ""},
    {"room@conference.example.org?JOIN;password=se%20cret", "room@conference.example.org", TXmppLinkAction::Join,
     "se cret", ""},
    {"xmpp:room@conference.example.org?join", "room@conference.example.org", TXmppLinkAction::Join, "", ""},
    {"juliet@example.org?message;subject=x;body=Hi%21%20there", "juliet@example.org", TXmppLinkAction::Message, "",
     "Hi! there"},
    {"juliet@example.org?message", "juliet@example.org", TXmppLinkAction::Message, "", ""},
    {"juliet@example.org?roster;name=J", "juliet@example.org", TXmppLinkAction::Other, "", ""},
    {"juliet@example.org", "juliet@example.org", TXmppLinkAction::None, "", ""},
    {"juliet@example.org/balcony", "juliet@example.org/balcony", TXmppLinkAction::None, "", ""},
    {"juliet@example.org#frag", "juliet@example.org", TXmppLinkAction::None, "", ""},
    {"%C3%A9lise@example.org", "\xC3\xA9lise@example.org", TXmppLinkAction::None, "", ""},
    // a password belongs to a join, a body to a message
    {"juliet@example.org?message;password=p", "juliet@example.org", TXmppLinkAction::Message, "", ""},
    {"room@example.org?join;body=b", "room@example.org", TXmppLinkAction::Join, "", ""},
    {"?join", "", TXmppLinkAction::Join, "", ""},
    {"", "", TXmppLinkAction::None, "", ""},
};

TEST(XmppLink, JidAndQuery)
{
    for (const LinkCase& c : Cases) {
        const TXmppLink link = ParseXmppLink(QString::fromUtf8(c.Text));
        EXPECT_EQ(link.Jid, QString::fromUtf8(c.Jid)) << c.Text;
        EXPECT_EQ(link.Action, c.Action) << c.Text;
        EXPECT_EQ(link.Password, QString::fromUtf8(c.Password)) << c.Text;
        EXPECT_EQ(link.Body, QString::fromUtf8(c.Body)) << c.Text;
    }
}

TEST(XmppLink, LongTextIsCut)
{
    const TXmppLink link = ParseXmppLink(QString(100000, u'a') + QStringLiteral("@x?join"));
    EXPECT_EQ(link.Jid.size(), MaxXmppLinkLength);
    EXPECT_EQ(link.Action, TXmppLinkAction::None);
}

// What a link may name before anything is opened or asked for.
TEST(XmppLink, OnlyWellFormedJidsAreActedOn)
{
    struct Case
    {
        QString Jid;
        bool Ok;
    };
    const Case cases[] = {
        {QStringLiteral("room1@conference.evil.example"), true},
        {QStringLiteral("conference.example.net"), true},
        {QStringLiteral("juliet@example.org/balcony 2"), true},
        {QString::fromUtf8("\xC3\xA9lise@\xC3\xA9xample.org"), true},
        {QStringLiteral("localhost"), true},
        {QStringLiteral("/../..@localhost"), false},
        {QStringLiteral("../..@localhost"), false},
        {QStringLiteral("a@b@localhost"), false},
        {QStringLiteral("@example.org"), false},
        {QStringLiteral("user@"), false},
        {QStringLiteral("user@example..org"), false},
        {QStringLiteral("user@.example.org"), false},
        {QStringLiteral("user@exa mple.org"), false},
        {QStringLiteral("us er@example.org"), false},
        {QStringLiteral("us<er>@example.org"), false},
        {QStringLiteral("user@example.org/"), false},
        {QStringLiteral("user@example.org/a\x01"), false},
        {QStringLiteral("user@example.org\u202Egro"), false},
        {QString(1023, u'a') + QStringLiteral("@example.org"), true},
        {QString(1024, u'a') + QStringLiteral("@example.org"), false},
        {QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WellFormedLinkJid(c.Jid), c.Ok) << c.Jid.left(80).toStdString();
}

}  // namespace
