// "JID=value" entries split after the JID's host: the user part may hold
// "=", the value is free text.
#include "core/jidentry.h"

#include <gtest/gtest.h>

TEST(JidEntryTest, SplitsAfterTheHost)
{
    const struct
    {
        const char* entry;
        const char* jid;
        const char* value;
    } cases[] = {
        {"juliet@example.org=please add me", "juliet@example.org", "please add me"},
        {"a=b@example.org=x=y", "a=b@example.org", "x=y"},
        {"=@example.org=Ctrl+=", "=@example.org", "Ctrl+="},
        {"icq.example.org=mail me at a@b.org", "icq.example.org", "mail me at a@b.org"},
        {"example.org=", "example.org", ""},
        {"juliet@example.org", "juliet@example.org", ""},
        {"juliet@example.org/home=x", "juliet@example.org/home", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const QString entry = QString::fromUtf8(c.entry);
        EXPECT_EQ(JidEntryJid(entry), QString::fromUtf8(c.jid));
        EXPECT_EQ(JidEntryValue(entry), QString::fromUtf8(c.value));
    }
    EXPECT_EQ(JidEntrySeparator(QStringLiteral("no separator")), -1);
    EXPECT_TRUE(JidEntryIs(QStringLiteral("A=B@Example.org=text"), QStringLiteral("a=b@example.org")));
    EXPECT_FALSE(JidEntryIs(QStringLiteral("a=b@example.org=text"), QStringLiteral("a")));
}
