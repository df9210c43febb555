// "JID=value" entries split after the JID's host: the user part may hold
// "=", the value is free text.
#include "core/jidentry.h"
#include "core/jid.h"
#include "core/waitinglist.h"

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

// The waiting list finds the first line of a bare JID (any case, any
// resource) after any mix of additions and removals, as a look through
// the lines would.
TEST(WaitingListTest, FindsTheFirstLineOfAJidAfterRemovals)
{
    TWaitingList list;
    QStringList plain;
    const auto firstOf = [&](const QString& jid) {
        const QString key = BareJid(jid).toLower();
        for (int i = 0; i < plain.size(); ++i)
            if (BareJid(JidEntryJid(plain[i])).toLower() == key)
                return i;
        return -1;
    };
    const QStringList jids = {"a@x.org", "B@x.org", "c@x.org", "A@X.org/r", "d@x.org"};
    unsigned seed = 7;
    for (int step = 0; step < 400; ++step) {
        seed = seed * 1103515245 + 12345;
        const int pick = int((seed >> 16) % 7);
        if (pick < 4 || plain.isEmpty()) {
            const QString line = jids[pick % jids.size()] + QStringLiteral("=hi %1").arg(step);
            list.append(line);
            plain.append(line);
        } else {
            // A repeat request: the first line of a JID goes.
            const int at = list.IndexOf(jids[(seed >> 8) % jids.size()]);
            const int i = at >= 0 ? at : int((seed >> 4) % plain.size());
            list.removeAt(i);
            plain.removeAt(i);
        }
        ASSERT_EQ(list, plain) << step;
        for (const char* jid : {"a@x.org", "b@X.org/z", "c@x.org", "d@x.org", "e@x.org"})
            ASSERT_EQ(list.IndexOf(QLatin1String(jid)), firstOf(QLatin1String(jid))) << jid << " at " << step;
    }
    list.removeIf([](const QString& line) { return line.startsWith(u'c'); });
    plain.removeIf([](const QString& line) { return line.startsWith(u'c'); });
    for (const char* jid : {"a@x.org", "b@x.org", "c@x.org", "d@x.org"})
        EXPECT_EQ(list.IndexOf(QLatin1String(jid)), firstOf(QLatin1String(jid))) << jid;
}
