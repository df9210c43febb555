// Time answers: the UTC of the local time, and the answer as it goes out.
#include "core/timeresponder.h"

#include "core/ziutil.h"
#include "core/stamps.h"
#include "modelsupport.h"

#include <QTimeZone>

namespace {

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
        EXPECT_EQ(utc.toString(Qt::ISODate).left(19), QString::fromLatin1(c.utc)) << c.local;
        EXPECT_EQ(utc.timeSpec(), Qt::UTC);
    }
}

TEST(TimeResponder, AnswersWithUtcZoneAndDisplayAndReportsTheAsker)
{
    TFakeSession session;
    TTimeResponder responder([&] { return &session; });
    // Winter in a zone one hour east of UTC.
    const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
    ASSERT_TRUE(zone.isValid());
    responder.TimeNow = [&] { return QDateTime(QDate(2024, 1, 15), QTime(12, 0, 0), zone); };
    QStringList answered;
    responder.OnAnswered = [&](const QString& requester, const QString& kind) { answered << requester << kind; };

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
    EXPECT_EQ(q->ChildText("utc"), QString::fromLatin1(FormatStamp(QDateTime(QDate(2024, 1, 15), QTime(11, 0, 0), Qt::UTC))));
    EXPECT_FALSE(q->ChildText("display").isEmpty());
    EXPECT_EQ(answered, (QStringList{QStringLiteral("juliet@example.org/balcony"), QStringLiteral("jabber:iq:time")}));
}

}  // namespace
