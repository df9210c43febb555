// Time answers: the UTC of the local time, and the answer as it goes out.
#include "core/timeresponder.h"

#include "core/ziutil.h"
#include "core/stamps.h"
#include "modelsupport.h"

#include <QMap>
#include <QTimeZone>

#include <ctime>

namespace {

// The answer takes off the standard offset and, in daylight time, exactly one more hour. For 12:00
// at 3600 seconds in July that is 12:00 less 1 hour less 1 hour, 10:00; for 12:00 at ten and a
// half hours with daylight it is 00:30.
TEST(TimeAnswerUtc, StandardOffsetAndDaylightHour)
{
    struct Case
    {
        const char* local;
        int standardOffset;  // seconds east of UTC
        bool daylight;
        const char* utc;
    } const cases[] = {
        {"2024-01-15T12:00:00", 3600, false, "2024-01-15T11:00:00"},
        {"2024-07-15T12:00:00", 3600, true, "2024-07-15T10:00:00"},
        {"2024-01-15T01:30:00", 3600, false, "2024-01-15T00:30:00"},
        {"2024-01-15T23:00:00", -5 * 3600, false, "2024-01-16T04:00:00"},
        // A zone whose daylight shift is half an hour still loses a whole hour.
        {"2024-01-15T12:00:00", 10 * 3600 + 1800, true, "2024-01-15T00:30:00"},
        {"2024-03-01T00:10:00", 0, true, "2024-02-29T23:10:00"},
    };
    for (const Case& c : cases) {
        const QDateTime local = QDateTime::fromString(QString::fromLatin1(c.local), Qt::ISODate);
        const QDateTime utc = TTimeResponder::TimeAnswerUtc(local, c.standardOffset, c.daylight);
        // A UTC time in ISO form ends in Z, so only the 19 characters of date and time are
        // compared, and the time specification is checked separately.
        EXPECT_EQ(utc.toString(Qt::ISODate).left(19), QString::fromLatin1(c.utc)) << c.local;
        EXPECT_EQ(utc.timeSpec(), Qt::UTC);
    }
}

// The system's zone for one test, set through TZ as a user would.
class TSystemZone
{
public:
    // Whether TZ was set is kept apart from its value, so that the destructor can tell an unset
    // variable from an empty one and put back the right state.
    explicit TSystemZone(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it has already read, so it must be told to read TZ again
        // after each change.
        tzset();
    }
    ~TSystemZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

TEST(TimeResponder, AnswersWithUtcZoneAndDisplayAndReportsTheAsker)
{
    // Local times of the system clock, in zones with daylight-saving time:
    // the summer answer is an hour off the winter one, never two.
    const struct
    {
        const char* zone;
        QDate day;
        QTime time;
        // The expected UTC, an hour off the zone's standard offset in summer: New York at 12:00
        // gives 17:00 in January and 16:00 in July. Lord Howe has its summer in January, so 12:00
        // less 10:30 less a whole hour gives 00:30.
        QDateTime utc;
    } cases[] = {
        {"Europe/Berlin", QDate(2024, 1, 15), QTime(12, 0), QDateTime(QDate(2024, 1, 15), QTime(11, 0), Qt::UTC)},
        {"Europe/Berlin", QDate(2024, 7, 15), QTime(12, 0), QDateTime(QDate(2024, 7, 15), QTime(10, 0), Qt::UTC)},
        {"Europe/Berlin", QDate(2024, 7, 15), QTime(1, 30), QDateTime(QDate(2024, 7, 14), QTime(23, 30), Qt::UTC)},
        {"America/New_York", QDate(2024, 1, 15), QTime(12, 0), QDateTime(QDate(2024, 1, 15), QTime(17, 0), Qt::UTC)},
        {"America/New_York", QDate(2024, 7, 15), QTime(12, 0), QDateTime(QDate(2024, 7, 15), QTime(16, 0), Qt::UTC)},
        // Half an hour of daylight saving counts as a whole one.
        {"Australia/Lord_Howe", QDate(2024, 1, 15), QTime(12, 0), QDateTime(QDate(2024, 1, 15), QTime(0, 30), Qt::UTC)},
        {"Australia/Lord_Howe", QDate(2024, 7, 15), QTime(12, 0), QDateTime(QDate(2024, 7, 15), QTime(1, 30), Qt::UTC)},
    };
    // Outlives the loop, so that the rows of one zone can be compared with each other.
    QMap<QString, QString> standardNames;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.day.toString(Qt::ISODate).toStdString());
        ASSERT_TRUE(QTimeZone(QByteArray(c.zone)).isValid()) << "tzdata is installed";
        // Set before the responder is used and undone at the end of each round, also when a failed
        // assertion leaves the test early.
        TSystemZone zone(c.zone);
        TFakeSession session;
        TTimeResponder responder([&] { return &session; });
        // The local time is built inside the callback, while the zone of this case is in force, so
        // the answer does not depend on the real clock.
        responder.TimeNow = [&] { return QDateTime(c.day, c.time); };
        QStringList answered;
        responder.OnAnswered = [&](const QString& requester, const QString& kind) { answered << requester << kind; };

        // The id reads as t&1 once parsed; finding the same id in the parsed answer shows that it
        // was escaped again on the way out.
        auto query = Xml("<iq type='get' id='t&amp;1' from='juliet@example.org/balcony'><query xmlns='jabber:iq:time'/></iq>");
        ASSERT_TRUE(query);
        EXPECT_TRUE(responder.AnswerTimeRequest(*query));
        ASSERT_EQ(session.Sent.size(), 1);
        auto answer = Xml(session.Last().toUtf8().constData());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->GetAttribute("type"), QStringLiteral("result"));
        EXPECT_EQ(answer->GetAttribute("to"), QStringLiteral("juliet@example.org/balcony"));
        EXPECT_EQ(answer->GetAttribute("id"), QStringLiteral("t&1"));
        ASSERT_EQ(answer->ChildCount(), 1);
        const TXMLTag* q = answer->Child(0);
        EXPECT_EQ(q->GetAttribute("xmlns"), QStringLiteral("jabber:iq:time"));
        ASSERT_EQ(q->ChildCount(), 3);
        EXPECT_EQ(q->Child(0)->Name(), "utc");
        EXPECT_EQ(q->Child(1)->Name(), "tz");
        EXPECT_EQ(q->Child(2)->Name(), "display");
        EXPECT_EQ(q->ChildText("utc"), QString::fromLatin1(FormatStamp(c.utc)));
        // The standard name, in summer too.
        const QString tz = q->ChildText("tz");
        EXPECT_FALSE(tz.isEmpty());
        // The first row of a zone has nothing stored and compares the name with itself; the later
        // row must give the same name, though its season differs.
        EXPECT_EQ(standardNames.value(QLatin1String(c.zone), tz), tz);
        standardNames[QLatin1String(c.zone)] = tz;
        EXPECT_FALSE(q->ChildText("display").isEmpty());
        EXPECT_EQ(answered, (QStringList{QStringLiteral("juliet@example.org/balcony"), QStringLiteral("jabber:iq:time")}));
    }
}

}  // namespace
