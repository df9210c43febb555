// Last-activity answers: seconds of the main timer and the idle time while
// away by itself.
#include "core/lastresponder.h"

#include "core/ziutil.h"
#include "core/stamps.h"
#include "modelsupport.h"

namespace {

// Puts last-activity queries to a responder and parses the answer it sends through a fake session.
// The activity and the tick clock are handed in as callbacks, so the numbers are fixed and no real
// time passes. One test works through a table of times, the other lets a callback decide whether
// the sender may have them; in both the responder must consume the query.
TEST(LastResponder, SecondsFromTicksAndIdleTimeOnlyWhileAway)
{
    struct Case
    {
        // The seconds are count times interval in milliseconds, cut to whole seconds: 7 * 500 =
        // 3500 gives 3, 1 * 500 gives 0 and 100 * 500 gives 50.
        TLastActivity activity;
        // Unsigned 32 bit, so the time away is a difference modulo 2^32. In the last row 0x1000 +
        // 2000 less 0xFFFFF000 is 8192 + 2000 = 10192 ms, hence 10.
        quint32 now;
        const char* seconds;
        qint64 idle;  // -1: no IdleTime
    } const cases[] = {
        {{7, 500, false, 0}, 0, "3", -1},
        {{7, 500, true, 1000}, 1000 + 65 * 1000 + 999, "3", 65},
        {{1, 500, false, 0}, 0, "0", -1},
        // The tick counter wrapped since the user went away.
        {{100, 500, true, 0xFFFFF000u}, 0x1000u + 2000, "50", 10},
    };
    for (const Case& c : cases) {
        TFakeSession session;
        TLastResponder responder([&] { return &session; });
        responder.Activity = [&] { return c.activity; };
        responder.TickClock = [&] { return c.now; };
        QString kind;
        responder.OnAnswered = [&](const QString&, const QString& k) { kind = k; };
        auto query = Xml("<iq type='get' id='l1' from='a@b/c'><query xmlns='jabber:iq:last'/></iq>");
        EXPECT_TRUE(responder.AnswerLastRequest(*query));
        auto answer = Xml(session.Last().toUtf8().constData());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->GetAttribute("id"), QStringLiteral("l1"));
        const TXMLTag* q = answer->Child(0);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->GetAttribute("xmlns"), QStringLiteral("jabber:iq:last"));
        EXPECT_EQ(q->GetAttribute("seconds"), QString::fromLatin1(c.seconds));
        if (c.idle < 0)
            EXPECT_FALSE(q->HasChild("IdleTime"));
        else
            EXPECT_EQ(q->ChildText("IdleTime"), QString::fromLatin1(FormatDuration(c.idle)));
        EXPECT_EQ(kind, QStringLiteral("jabber:iq:last"));
    }
}

// Someone who may not see the presence learns nothing of it: "forbidden",
// and no notice.
TEST(LastResponder, RefusedToThoseWhoMayNotSeeThePresence)
{
    for (const bool may : {false, true}) {
        TFakeSession session;
        TLastResponder responder([&] { return &session; });
        // Away with 5000 ms on the clock, so a permitted answer carries both the seconds and
        // IdleTime, and their absence from the refusal proves something.
        responder.Activity = [] { return TLastActivity{7, 500, true, 0}; };
        responder.TickClock = [] { return quint32(5000); };
        QString asked;
        // Notes the jid it is asked about, which must be the full sender with its resource.
        responder.MaySeePresence = [&](const QString& jid) {
            asked = jid;
            return may;
        };
        int notices = 0;
        responder.OnAnswered = [&](const QString&, const QString&) { ++notices; };
        auto query = Xml("<iq type='get' id='l2' from='x@y/z'><query xmlns='jabber:iq:last'/></iq>");
        EXPECT_TRUE(responder.AnswerLastRequest(*query)) << "consumed either way";
        EXPECT_EQ(asked, QStringLiteral("x@y/z"));
        auto answer = Xml(session.Last().toUtf8().constData());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->GetAttribute("to"), QStringLiteral("x@y/z"));
        EXPECT_EQ(answer->GetAttribute("id"), QStringLiteral("l2"));
        EXPECT_EQ(answer->GetAttribute("type"), may ? QStringLiteral("result") : QStringLiteral("error"));
        EXPECT_EQ(session.Last().contains(QStringLiteral("seconds=")), may) << session.Last().toStdString();
        EXPECT_EQ(session.Last().contains(QStringLiteral("IdleTime")), may);
        EXPECT_EQ(session.Last().contains(QStringLiteral("<forbidden xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"")),
                  !may) << session.Last().toStdString();
        EXPECT_EQ(notices, may ? 1 : 0);
    }
}

}  // namespace
