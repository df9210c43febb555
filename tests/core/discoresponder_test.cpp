// Avatar, browse and discovery answers about the client itself.
#include "core/discoresponder.h"

#include "core/settings.h"
#include "modelsupport.h"

namespace {

class DiscoResponderTest : public ::testing::Test
{
protected:
    DiscoResponderTest()
    {
        responder.Preferences = [this]() -> TZISettings* { return &prefs; };
        responder.OnAnswered = [this](const QString& requester, const QString& kind) {
            answered << requester + u' ' + kind;
        };
    }
    // Parses the last stanza sent, so the tests compare its structure and not its spelling. The
    // caller owns the tree, and pointers to its children are valid only as long as it lives.
    std::unique_ptr<TXMLTag> LastAnswer() { return Xml(session.Last().toUtf8().constData()); }

    TFakeSession session;
    TZIPreferences prefs;
    // Declared after the session and the preferences its callbacks point to, so it is destroyed
    // before them. It gets a function that returns the session, not the session itself.
    TDiscoResponder responder{[this] { return &session; }};
    QStringList answered;
};

TEST_F(DiscoResponderTest, AvatarFromThePreferencesButNotToTheOwnJid)
{
    prefs.WriteValue("avatar/image", 0, QStringLiteral("QUJD"));
    prefs.WriteValue("avatar/mimetype", 0, QStringLiteral("image/png"));
    // The answer is true although nothing is sent: the return value says that the request was
    // dealt with, not that a reply went out.
    auto own = Xml("<iq type='get' id='a0' from='me@example.com/home'><query xmlns='jabber:iq:avatar'/></iq>");
    EXPECT_TRUE(responder.AnswerAvatarRequest(*own)) << "consumed all the same";
    EXPECT_TRUE(session.Sent.isEmpty());

    auto query = Xml("<iq type='get' id='a1' from='juliet@example.org/b'><query xmlns='jabber:iq:avatar'/></iq>");
    EXPECT_TRUE(responder.AnswerAvatarRequest(*query));
    auto answer = LastAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetAttribute("id"), QStringLiteral("a1"));
    const TXMLTag* q = answer->Child(0);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->GetAttribute("xmlns"), QStringLiteral("jabber:iq:avatar"));
    // The stored text goes out unchanged.
    EXPECT_EQ(q->ChildText("data"), QStringLiteral("QUJD"));
    EXPECT_EQ(q->ChildrenNamed("data").Tag(0)->GetAttribute("mimetype"), QStringLiteral("image/png"));

    // Without a type the data goes without one.
    prefs.WriteValue("avatar/mimetype", 0, QString());
    // The same responder sees the emptied type, so the preferences are read again at each request.
    responder.AnswerAvatarRequest(*query);
    // This frees the earlier tree, and q with it; from here on the children are reached through
    // the new answer.
    answer = LastAnswer();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->Child(0)->ChildrenNamed("data").Tag(0)->GetAttribute("mimetype").isEmpty());
    EXPECT_TRUE(answered.isEmpty()) << "avatar answers are not reported";
}

TEST_F(DiscoResponderTest, BrowseIsEmptyAndDiscoveryEchoesTheQuery)
{
    auto browse = Xml("<iq type='get' id='b1' from='a@b/c'><query xmlns='jabber:iq:browse'/></iq>");
    EXPECT_TRUE(responder.AnswerBrowseRequest(*browse));
    auto answer = LastAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Child(0)->GetAttribute("xmlns"), QStringLiteral("jabber:iq:browse"));
    // The reply carries an empty query in the namespace that was asked for.
    EXPECT_EQ(answer->Child(0)->ChildCount(), 0);

    // The node is read as "n&1" and has to be escaped again on its way out, or the answer could
    // not be parsed back. The feature child of the request must not come back.
    auto disco = Xml("<iq type='get' id='d1' from='a@b/c'>"
                     "<query xmlns='http://jabber.org/protocol/disco#info' node='n&amp;1'><feature var='x'/></query></iq>");
    EXPECT_TRUE(responder.AnswerDiscoRequest(*disco));
    answer = LastAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetAttribute("type"), QStringLiteral("result"));
    EXPECT_EQ(answer->GetAttribute("id"), QStringLiteral("d1"));
    const TXMLTag* q = answer->Child(0);
    EXPECT_EQ(q->GetAttribute("xmlns"), QStringLiteral("http://jabber.org/protocol/disco#info"));
    EXPECT_EQ(q->GetAttribute("node"), QStringLiteral("n&1"));
    EXPECT_EQ(q->ChildCount(), 0) << "attributes only";
    // The requester is reported with its resource. Browsing is named by its namespace, discovery
    // by a plain word.
    EXPECT_EQ(answered, (QStringList{QStringLiteral("a@b/c jabber:iq:browse"), QStringLiteral("a@b/c Discovery")}));
}

}  // namespace
