// The keep-alive of a signed-in connection: a space and a ping to the
// server every cycle, and the answer time after which the link counts as
// dead.
#include "core/keepalive.h"

#include "modelsupport.h"

namespace {

class KeepAliveTest : public ::testing::Test
{
protected:
    // Ticks until Tick reports a dead link; -1 when it does not within n.
    int TicksUntilDead(int n)
    {
        for (int i = 1; i <= n; ++i) {
            if (keep.Tick())
                return i;
        }
        return -1;
    }

    TFakeSession session;
    TKeepAlive keep;
};

TEST_F(KeepAliveTest, SpaceAndPingToTheServer)
{
    keep.Send(session, QStringLiteral("example.org"));
    EXPECT_EQ(session.Sent, QStringList({QStringLiteral(" "),
                                         QStringLiteral("<iq type=\"get\" id=\"j1\" to=\"example.org\">"
                                                        "<ping xmlns=\"urn:xmpp:ping\"/></iq>")}));
    EXPECT_TRUE(keep.Waiting());
    // The next cycle while that ping still waits: a space only.
    keep.Send(session, QStringLiteral("example.org"));
    EXPECT_EQ(session.Sent.size(), 3);
    EXPECT_EQ(session.Last(), QStringLiteral(" "));
}

TEST_F(KeepAliveTest, UnansweredPingEndsAtTheAnswerTimeOnce)
{
    EXPECT_EQ(TicksUntilDead(500), -1) << "nothing waits before a ping";
    keep.Send(session, QStringLiteral("example.org"));
    EXPECT_EQ(TicksUntilDead(500), TKeepAlive::AnswerTicks);
    EXPECT_LT(TKeepAlive::AnswerTicks, 100) << "found within one keep-alive cycle";
    EXPECT_FALSE(keep.Waiting());
    EXPECT_EQ(TicksUntilDead(500), -1) << "reported once";
}

TEST_F(KeepAliveTest, ALinkStillReadingOrHandlingIsNotDeadButAQuietOneIs)
{
    keep.Send(session, QStringLiteral("example.org"));
    quint64 activity = 0;
    // Stanzas still come or are still handled: the answer may wait behind
    // them, however long that takes.
    for (int i = 0; i < 3 * TKeepAlive::AnswerTicks; ++i)
        ASSERT_FALSE(keep.Tick(++activity)) << i;
    EXPECT_TRUE(keep.Waiting());
    // Stanzas read wait to be handled (a handler runs long): the same.
    for (int i = 0; i < 3 * TKeepAlive::AnswerTicks; ++i)
        ASSERT_FALSE(keep.Tick(activity, true)) << i;
    // Then the link falls quiet: dead after the answer time.
    int ticks = 1;
    while (!keep.Tick(activity) && ticks < 500)
        ++ticks;
    EXPECT_EQ(ticks, TKeepAlive::AnswerTicks);
    EXPECT_FALSE(keep.Waiting());
}

TEST_F(KeepAliveTest, OnlyAnAnswerOfTheServerKeepsTheLink)
{
    struct Case
    {
        const char* name;
        const char* answer;
        bool alive;
    } cases[] = {
        {"result", "<iq type='result' id='%1' from='example.org'/>", true},
        {"error: no ping support", "<iq type='error' id='%1' from='example.org'><error code='501'/></iq>", true},
        {"result without a sender", "<iq type='result' id='%1'/>", true},
        {"sender in other case", "<iq type='result' id='%1' from='EXAMPLE.org'/>", true},
        {"from a contact", "<iq type='result' id='%1' from='mallory@example.org/x'/>", false},
        {"a request with the id", "<iq type='get' id='%1' from='example.org'/>", false},
        {"another id", "<iq type='result' id='x%1' from='example.org'/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeSession s;
        TKeepAlive k;
        k.Send(s, QStringLiteral("example.org"));
        const QString id = QStringLiteral("j%1").arg(s.Counter);
        for (int i = 0; i < TKeepAlive::AnswerTicks - 1; ++i)
            ASSERT_FALSE(k.Tick());
        s.Dispatch(QString::fromLatin1(c.answer).arg(id).toUtf8().constData());
        EXPECT_EQ(k.Tick(), !c.alive);
        EXPECT_FALSE(k.Waiting());
    }
}

TEST_F(KeepAliveTest, AnswerOfAForgottenPingChangesNothing)
{
    keep.Send(session, QStringLiteral("example.org"));
    keep.Reset();
    keep.Send(session, QStringLiteral("example.org"));
    EXPECT_TRUE(session.Dispatch("<iq type='result' id='j1' from='example.org'/>"));
    EXPECT_TRUE(keep.Waiting()) << "j2 still waits";
    EXPECT_EQ(TicksUntilDead(TKeepAlive::AnswerTicks), TKeepAlive::AnswerTicks);
}

}  // namespace
