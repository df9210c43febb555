// Requests between resources of the own account: the unread hand-over and
// the remote log-off, obeyed for the own bare JID only.
#include "core/ownresources.h"

#include "core/language.h"
#include "core/zimessage.h"
#include "modelsupport.h"

namespace {

TEST(UnreadAnswerText, TypeEscapedToAndTheRequestsId)
{
    // Holds a quote, an angle bracket, an apostrophe and an ampersand, each of which has to be
    // escaped inside an attribute. The third argument below is ready-made XML and goes in
    // unescaped.
    const QString to = QStringLiteral("a\"b@x.org/r<'&");
    const QString text = TOwnResources::UnreadAnswerText(to, QStringLiteral("j\"7"), QStringLiteral("<message/>"));
    EXPECT_EQ(text, QStringLiteral("<iq type=\"result\" to=\"a&quot;b@x.org/r&lt;&apos;&amp;\" id=\"j&quot;7\">"
                                   "<query xmlns=\"zirk:messages:unreaded\"><message/></query></iq>"));
    std::unique_ptr<TXMLTag> tag = ParseXmlString(text.toUtf8());
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->GetAttribute("to"), to);
    EXPECT_EQ(tag->GetAttribute("id"), QStringLiteral("j\"7"));
    // A request without an id gets an answer without one.
    std::unique_ptr<TXMLTag> bare = ParseXmlString(TOwnResources::UnreadAnswerText(to, QString(), QString()).toUtf8());
    ASSERT_TRUE(bare);
    // Just type and to: the id is left out altogether, not written as an empty attribute.
    EXPECT_EQ(bare->AttributeCount(), 2);
}

// Plays the window's part through callbacks: waiting is the unread queue, dispatched collects
// messages handed over by another resource, and logoffs counts obeyed requests. SendReply stays
// unset here, so automatic replies go straight to the session until a test sets it.
class OwnResourcesTest : public ::testing::Test
{
protected:
    OwnResourcesTest()
    {
        own.HasUnread = [this] { return !waiting.isEmpty(); };
        // Handing over and emptying belong together. If the queue kept its messages, the next
        // request would be answered with the same ones again.
        own.TakeUnread = [this] {
            const QString all = waiting.join(QString());
            waiting.clear();
            return all;
        };
        // Kept as text, so the record does not depend on how long the tag lives after the
        // callback.
        own.Dispatch = [this](TXMLTag& message) { dispatched << message.ToXml(); };
        own.OnLogoff = [this] { ++logoffs; };
    }

    TSettingsScope scope;
    TFakeSession session;  // signed in as me@example.com/home
    // The session is reached through a function, so it is looked up when needed and not fixed at
    // construction.
    TOwnResources own{[this] { return &session; }};
    QStringList waiting;
    QStringList dispatched;
    int logoffs = 0;
};

TEST_F(OwnResourcesTest, OnlyTheOwnBareJidCounts)
{
    struct Case
    {
        const char* from;
        bool own;
    } const cases[] = {{"me@example.com/work", true},
                       {"ME@Example.com/other", true},
                       {"me@example.com", true},
                       {"you@example.com/work", false},
                       {"me@example.com.evil/x", false},
                       {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        TXMLTag iq("iq");
        // An empty sender leaves the attribute off this tag, while the log-off request below has
        // it present but empty. Both forms must be refused.
        if (*c.from)
            iq.SetAttribute("from", QString::fromLatin1(c.from));
        EXPECT_EQ(own.FromOwnAccount(iq), c.own);
        auto logoff = Xml(QStringLiteral("<iq type='set' from='%1'><query xmlns='zirk:logoff'/></iq>")
                              .arg(QLatin1String(c.from)).toUtf8().constData());
        // The counter runs on through all cases, so each one is judged by the difference it makes.
        const int before = logoffs;
        EXPECT_EQ(own.HandleLogoffRequest(*logoff), c.own);
        EXPECT_EQ(logoffs - before, c.own ? 1 : 0);
    }
    // Signed out: nothing is own.
    session.Own.clear();
    // The same sender is accepted in the first case above, so only the missing own JID can be the
    // reason for refusing it now.
    auto iq = Xml("<iq type='set' from='me@example.com/work'><query xmlns='zirk:logoff'/></iq>");
    EXPECT_FALSE(own.FromOwnAccount(*iq));
    EXPECT_FALSE(own.HandleLogoffRequest(*iq));
}

TEST_F(OwnResourcesTest, UnreadRequestIsAnsweredWithTheQueuesOrAnAutomaticReply)
{
    const char* request = "<iq type='get' id='fetch' from='me@example.com/work'><query xmlns='zirk:messages:unreaded'/></iq>";
    // Another account gets nothing, and the request is left to others.
    waiting << QStringLiteral("<message from=\"a@b\"><body>1</body></message>");
    auto foreign = Xml("<iq type='get' id='steal' from='you@example.com/x'><query xmlns='zirk:messages:unreaded'/></iq>");
    EXPECT_FALSE(own.AnswerUnreadRequest(*foreign));
    EXPECT_TRUE(session.Sent.isEmpty());
    // A refused request must not take anything from the queue, or the message would be lost to the
    // own resources.
    EXPECT_EQ(waiting.size(), 1);

    waiting << QStringLiteral("<message from=\"c@d\"><body>2</body></message>");
    auto fetch = Xml(request);
    EXPECT_TRUE(own.AnswerUnreadRequest(*fetch));
    ASSERT_EQ(session.Sent.size(), 1);
    // Both messages come in the order they were queued, and the answer repeats the sender and id
    // of the request so that the asking resource can match it.
    EXPECT_EQ(session.Last(), QStringLiteral("<iq type=\"result\" to=\"me@example.com/work\" id=\"fetch\">"
                                             "<query xmlns=\"zirk:messages:unreaded\">"
                                             "<message from=\"a@b\"><body>1</body></message>"
                                             "<message from=\"c@d\"><body>2</body></message></query></iq>"));
    EXPECT_TRUE(waiting.isEmpty());

    // Nothing waits: an automatic reply.
    EXPECT_TRUE(own.AnswerUnreadRequest(*fetch));
    ASSERT_EQ(session.Sent.size(), 2);
    auto reply = Xml(session.Last().toUtf8().constData());
    ASSERT_TRUE(reply);
    // With nothing to hand over, the reply is an ordinary message and not an iq result.
    EXPECT_EQ(reply->Name(), "message");
    EXPECT_EQ(reply->GetAttribute("to"), QStringLiteral("me@example.com/work"));
    EXPECT_EQ(reply->ChildText("subject"), QStringLiteral("Autoreply"));
    EXPECT_EQ(reply->ChildText("body"), Msg("main_There_is_no_unreaded_messages"));

    // The reply goes the window's way when it has one.
    std::vector<QString> replies;
    // Once this is set, the automatic reply goes here and not to the session, whose count
    // therefore stays at 2 below.
    own.SendReply = [&](TZIMessage& message) { replies.push_back(message.Body); };
    EXPECT_TRUE(own.AnswerUnreadRequest(*fetch));
    EXPECT_EQ(session.Sent.size(), 2);
    ASSERT_EQ(replies.size(), 1u);
}

TEST_F(OwnResourcesTest, HandedOverMessagesAreDispatchedFromTheOwnAccountOnly)
{
    // The placeholder is the sender of the whole answer, and that is what the check goes by. The
    // messages inside come from other people and are dispatched all the same.
    const char* answer = "<iq type='result' from='%1'><query xmlns='zirk:messages:unreaded'>"
                         "<message from='a@b'><body>one</body></message><message from='c@d'><body>two</body></message>"
                         "</query></iq>";
    auto foreign = Xml(QString::fromLatin1(answer).arg(QStringLiteral("you@example.com/x")).toUtf8().constData());
    EXPECT_FALSE(own.ReceiveUnreadMessages(*foreign));
    EXPECT_TRUE(dispatched.isEmpty());
    auto mine = Xml(QString::fromLatin1(answer).arg(QStringLiteral("me@example.com/work")).toUtf8().constData());
    EXPECT_TRUE(own.ReceiveUnreadMessages(*mine));
    ASSERT_EQ(dispatched.size(), 2);
    EXPECT_TRUE(dispatched[0].contains(QStringLiteral("<body>one</body>")));
    EXPECT_TRUE(dispatched[1].contains(QStringLiteral("<body>two</body>")));
}

// A handed-over message's time is when it first arrived at the other
// resource ("datetime"), unless it carries a stamp of its own.
TEST_F(OwnResourcesTest, HandedOverMessagesKeepTheTimeTheyFirstArrived)
{
    const QDateTime first(QDate(2004, 3, 1), QTime(10, 0));
    // The two times are read differently: "datetime" is local time, while a delay stamp is UTC,
    // even in the old form without a "Z". Where clocks run one hour ahead, 08:30 UTC is expected
    // as 09:30 local time.
    const QDateTime itsOwn = QDateTime(QDate(2004, 2, 28), QTime(8, 30), Qt::UTC).toLocalTime();
    const struct
    {
        const char* name;
        const char* message;
        QDateTime time;  // invalid: taken as it arrives now
    } cases[] = {
        {"first arrival only", "<message from='a@b' datetime='20040301T10:00:00'><body>x</body></message>", first},
        {"a stamp of its own",
         "<message from='a@b' datetime='20040301T10:00:00'><delay xmlns='urn:xmpp:delay' stamp='2004-02-28T08:30:00Z'/>"
         "<body>x</body></message>",
         itsOwn},
        {"an old stamp of its own",
         "<message from='a@b' datetime='20040301T10:00:00'><body>x</body><x xmlns='jabber:x:delay' "
         "stamp='20040228T08:30:00'/></message>",
         itsOwn},
        {"no first arrival", "<message from='a@b'><body>x</body></message>", QDateTime()},
        {"an unreadable first arrival", "<message from='a@b' datetime='soon'><body>x</body></message>", QDateTime()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list grows across cases, so without this the count of one and the index 0 below
        // would only fit the first case.
        dispatched.clear();
        auto answer = Xml(QStringLiteral("<iq type='result' from='me@example.com/work'><query "
                                         "xmlns='zirk:messages:unreaded'>%1</query></iq>")
                              .arg(QLatin1String(c.message)).toUtf8().constData());
        ASSERT_TRUE(own.ReceiveUnreadMessages(*answer));
        ASSERT_EQ(dispatched.size(), 1);
        // Reads the message back from its dispatched text, so the arrival time has to be in the
        // tag itself, in a form that CreateFromTag understands.
        auto tag = Xml(dispatched[0].toUtf8().constData());
        ASSERT_TRUE(tag);
        const std::unique_ptr<TZIMessage> message = TZIMessage::CreateFromTag(*tag, true);
        EXPECT_EQ(message->DelayStamp, c.time)
            << message->DelayStamp.toString(Qt::ISODate).toStdString() << " from " << dispatched[0].toStdString();
        EXPECT_EQ(message->Body, QStringLiteral("x"));
    }
}

TEST_F(OwnResourcesTest, RequestsGoToTheChosenResource)
{
    // This one goes through the object and finds the session itself, whereas RequestLogoff is
    // static and has to be given one.
    own.RequestUnread(QStringLiteral("me@example.com/work"));
    TOwnResources::RequestLogoff(session, QStringLiteral("me@example.com/work"));
    ASSERT_EQ(session.Sent.size(), 2);
    // In the order of the calls above, since the loop pairs each entry with the stanza at the same
    // index.
    const struct
    {
        const char* type;
        const char* xmlns;
    } expected[] = {{"get", "zirk:messages:unreaded"}, {"set", "zirk:logoff"}};
    for (int i = 0; i < 2; ++i) {
        auto iq = Xml(session.Sent[i].toUtf8().constData());
        ASSERT_TRUE(iq);
        EXPECT_EQ(iq->GetAttribute("type"), QString::fromLatin1(expected[i].type));
        EXPECT_EQ(iq->GetAttribute("to"), QStringLiteral("me@example.com/work"));
        // The value is left open, but an iq request needs some id for its answer to be matched.
        EXPECT_FALSE(iq->GetAttribute("id").isEmpty());
        ASSERT_EQ(iq->ChildCount(), 1);
        EXPECT_EQ(iq->Child(0)->GetAttribute("xmlns"), QString::fromLatin1(expected[i].xmlns));
    }
}

}  // namespace
