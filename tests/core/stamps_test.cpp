#include "core/stamps.h"

#include <gtest/gtest.h>

namespace {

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

} // namespace
