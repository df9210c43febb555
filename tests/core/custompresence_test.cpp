// Custom presence entries: taken apart from the left as they always were,
// and any text in any field written so that it reads back the same, through
// the ";"-joined list of the account options too.
#include "core/custompresence.h"
#include "core/settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

TEST(CustomPresenceTest, EntriesOfOlderFilesReadAsTheyStand)
{
    const struct
    {
        const char16_t* entry;
        const char16_t* id;
        int show;
        bool showValid;
        const char16_t* status;
        const char16_t* hotKey;
    } cases[] = {
        {u"work:3:In a meeting:Ctrl+M", u"work", 3, true, u"In a meeting", u"Ctrl+M"},
        {u"lunch:2:eating:", u"lunch", 2, true, u"eating", u""},
        {u"plain:4:no hot key", u"plain", 4, true, u"no hot key", u""},
        {u"odd:x:text", u"odd", 0, false, u"text", u""},
        {u"bare:1", u"bare", 1, true, u"", u""},
        {u"no colon at all", u"", 0, false, u"", u""},
        // A hot key that holds a colon: the text before the third ":" is
        // the status, the rest the key.
        {u"x:0:text:Shift+:", u"x", 0, true, u"text", u"Shift+:"},
        // "%" not followed by one of the three codes stays.
        {u"100%:1:50% done %41:", u"100%", 1, true, u"50% done %41", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.entry));
        const TCustomPresence p = ParseCustomPresence(QString::fromUtf16(c.entry));
        EXPECT_EQ(p.Id, QString::fromUtf16(c.id));
        EXPECT_EQ(p.Show, c.show);
        EXPECT_EQ(p.ShowValid, c.showValid);
        EXPECT_EQ(p.Status, QString::fromUtf16(c.status));
        EXPECT_EQ(p.HotKey, QString::fromUtf16(c.hotKey));
    }
}

TEST(CustomPresenceTest, EveryTextReadsBackThroughTheStoredList)
{
    const struct
    {
        const char16_t* id;
        const char16_t* status;
        const char16_t* hotKey;
        const char16_t* stored;  // the entry as written
    } cases[] = {
        {u"lunch", u"eating", u"", u"lunch:2:eating:"},
        {u"lunch", u"back at 12:30", u"Ctrl+Alt+L", u"lunch:2:back at 12%3A30:Ctrl+Alt+L"},
        {u"semi", u"a;b", u"Ctrl+;", u"semi:2:a%3Bb:Ctrl+%3B"},
        {u"colon", u"", u"Shift+:", u"colon:2::Shift+%3A"},
        {u"pct", u"100% %3A", u"", u"pct:2:100%25 %253A:"},
        {u"a:b;c", u"::;;", u"%", u"a%3Ab%3Bc:2:%3A%3A%3B%3B:%25"},
        {u"", u"", u"", u":2::"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TZIOptions options(std::make_shared<TMyIniFile>(dir.path() + QStringLiteral("/accounts.ini")));
    QStringList list;
    for (const auto& c : cases) {
        TCustomPresence p;
        p.Id = QString::fromUtf16(c.id);
        p.Show = 2;
        p.Status = QString::fromUtf16(c.status);
        p.HotKey = QString::fromUtf16(c.hotKey);
        const QString entry = FormatCustomPresence(p);
        EXPECT_EQ(entry, QString::fromUtf16(c.stored));
        EXPECT_FALSE(entry.contains(u';'));
        list << entry;
    }
    ASSERT_TRUE(options.WriteStrings("CP", list));
    options.ClearCache();
    QStringList back;
    options.ReadStrings("CP", back);
    ASSERT_EQ(back.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(back.at(i));
        const TCustomPresence p = ParseCustomPresence(back.at(i));
        EXPECT_EQ(p.Id, QString::fromUtf16(cases[i].id));
        EXPECT_EQ(p.Show, 2);
        EXPECT_EQ(p.Status, QString::fromUtf16(cases[i].status));
        EXPECT_EQ(p.HotKey, QString::fromUtf16(cases[i].hotKey));
    }
}

}  // namespace
