#include "core/stamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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

TEST(StampTest, EveryDigitIsWrittenAsTheLibraryFormatsIt)
{
    // The digits written by hand against the C library's, at the edges of
    // each field and past the four-digit years.
    struct Case
    {
        QDate date;
        QTime time;
    };
    const Case cases[] = {
        {QDate(2004, 1, 27), QTime(18, 5, 9)},    {QDate(1999, 12, 31), QTime(23, 59, 59)},
        {QDate(2000, 10, 1), QTime(0, 0, 0)},     {QDate(9, 9, 9), QTime(9, 9, 9)},
        {QDate(980, 2, 29), QTime(10, 20, 30)},   {QDate(9999, 12, 31), QTime(23, 59, 59, 999)},
        {QDate(10000, 1, 1), QTime(1, 2, 3)},     {QDate(-44, 3, 15), QTime(12, 0, 0)},
        {QDate(), QTime(1, 2, 3)},                {QDate(2004, 1, 27), QTime()},
    };
    for (const Case& c : cases) {
        const QDateTime stamp(c.date, c.time, Qt::UTC);
        char buf[64];
        const int len = std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d:%02d:%02d", stamp.date().year(),
                                      stamp.date().month(), stamp.date().day(), stamp.time().hour(),
                                      stamp.time().minute(), stamp.time().second());
        EXPECT_EQ(FormatStamp(stamp), QByteArray(buf, std::min(len, 31))) << buf;
    }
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
