// Reading daytime reply lines and the zone offset.
#include "plugins/antispam/daytime.h"
#include "plugins/antispam/textutil.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace antispam;

namespace {

// Checks the reading of daytime replies, month names, the local zone offset and the setting of the
// clock from a result. The code under test asks a replaceable function for the present time, and
// an object of this struct fixes that time until its destructor installs an empty function. The
// replacement is shared, so two such objects should not overlap, which is why the zone test keeps
// them in separate blocks. The function that sets the clock is replaced in the same way, but by
// hand.
struct LocalClockOverride
{
    explicit LocalClockOverride(const QDateTime& now) { SetLocalClock([now] { return now; }); }
    ~LocalClockOverride() { SetLocalClock(std::function<QDateTime()>()); }
};

QDateTime Utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

} // namespace

TEST(AntispamDaytime, ReplyLines)
{
    // Today (UTC) for the form without a date.
    const LocalClockOverride clock(
        QDateTime(QDate(2004, 1, 27), QTime(0, 30), QTimeZone(3600)));
    // The fixed clock reads 00:30 on 27 January, one hour east of UTC, which is 23:30 UTC on the
    // 26th. The short reply form takes its date from there, and the 27 in its text does not become
    // the day.
    const struct
    {
        const char* Line;
        QDateTime Expected; // invalid: not taken
    } cases[] = {
        {"Tue Jan 27 10:00:00 2004", Utc(2004, 1, 27, 10, 0, 0)},
        {"Tue Jan  7 10:00:00 2004\r\n", Utc(2004, 1, 7, 10, 0, 0)}, // two blanks, one digit
        {"  Sun Dec 13 20:12:53 2026  ", Utc(2026, 12, 13, 20, 12, 53)},
        {"Tue Xyz 27 10:00:00 2004", Utc(2004, 1, 27, 10, 0, 0)}, // unknown month: January
        {"53031 04-01-27 10:00:00 00 0 0 50.0 UTC(NIST) *", Utc(2004, 1, 27, 10, 0, 0)},
        // The date of the clock's UTC day (26 January), not the local one.
        {"53031 27 100000 UTC", Utc(2004, 1, 26, 10, 0, 0)},
        {"Tue Feb 30 10:00:00 2004", {}},   // no such day
        {"Tue Jan 27 25:00:00 2004", {}},   // no such hour
        {"53031 04-13-27 10:00:00 00 0 0 50.0 UTC(NIST) *", {}},
        {"53031 27 256000 UTC", {}},
        {"welcome to the time service", {}},
        {"", {}},
        {"Tue Jan 27 10:00:00 2004 extra", {}},
    };
    for (const auto& c : cases) {
        const QDateTime t = ParseDaytimeReply(c.Line);
        EXPECT_EQ(t.isValid(), c.Expected.isValid()) << c.Line;
        if (c.Expected.isValid()) {
            EXPECT_EQ(t, c.Expected) << c.Line;
        }
    }
}

TEST(AntispamDaytime, MonthNames)
{
    EXPECT_EQ(MonthNumber("Jan"), 1);
    EXPECT_EQ(MonthNumber("dec"), 12);
    EXPECT_EQ(MonthNumber("SEP"), 9);
    // Four letters match no month and fall back to 1, the same rule that reads Xyz as January
    // above.
    EXPECT_EQ(MonthNumber("Sept"), 1);
}

TEST(AntispamDaytime, ZoneOffsetIsTheBias)
{
    int h = -1;
    int m = -1;
    bool negative = false;
    {
        // One hour east of UTC: bias -60.
        const LocalClockOverride clock(QDateTime(QDate(2004, 1, 27), QTime(11, 0),
                                                 QTimeZone(3600)));
        // The bias is UTC minus local time: 10:00 less 11:00 gives -60 minutes, returned as 1
        // hour, 0 minutes and the negative mark.
        LocalZoneOffset(h, m, negative);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(m, 0);
        EXPECT_TRUE(negative);
    }
    {
        const LocalClockOverride clock(QDateTime(QDate(2004, 1, 27), QTime(11, 0),
                                                 QTimeZone(-(3 * 3600 + 1800))));
        // West of UTC the bias is positive: 12600 seconds are 210 minutes, so 3 hours and 30
        // minutes. The mark is still true from the block above, so the call has to clear it.
        LocalZoneOffset(h, m, negative);
        EXPECT_EQ(h, 3);
        EXPECT_EQ(m, 30);
        EXPECT_FALSE(negative);
    }
}

TEST(AntispamDaytime, ClockIsSetByTheSetterInPlace)
{
    QList<QDateTime> setTo;
    // Records the time it is handed and leaves the system clock alone.
    SetClockSetter([&](const QDateTime& utc) {
        setTo.append(utc);
        return zirk::platform::ClockSetResult{true, false, {}};
    });
    const LocalClockOverride clock(Utc(2004, 1, 27, 10, 0, 0));
    TDaytimeResult r;
    // A result with no server, time or offset filled in must not reach the setter, as the count of
    // one below confirms.
    EXPECT_FALSE(ApplyDaytimeResult(r)); // nothing obtained
    r.Server = "h";
    r.Time = Utc(2004, 1, 27, 10, 0, 3);
    r.OffsetMs = 3000;
    EXPECT_TRUE(ApplyDaytimeResult(r));
    // The setter refers to the local list, so it has to be removed before the test returns.
    SetClockSetter({});
    ASSERT_EQ(setTo.size(), 1);
    // Clock plus offset and the time in the result agree here: 10:00:00 and 3000 ms make 10:00:03.
    EXPECT_EQ(setTo[0], Utc(2004, 1, 27, 10, 0, 3));
}
