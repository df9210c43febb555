#include "core/ziobject.h"

#include "modelsupport.h"

namespace {

class DiscoTest : public ::testing::Test
{
protected:
    DiscoTest()
    {
        object->OnReady = [this](TZIObject*) { log.append(QStringLiteral("ready")); };
        object->OnError = [this](TZIObject*, const QString& code, const QString& text) {
            log.append(QStringLiteral("error ") + code + u' ' + text);
        };
    }

    bool Answer(const QByteArray& xml) { return session.Dispatch(xml.constData()); }
    QByteArray Id() const { return object->RequestId.toUtf8(); }

    TFakeSession session;
    std::unique_ptr<TZIObject> object = std::make_unique<TZIObject>(&session);
    QStringList log;
};

TEST_F(DiscoTest, BrowseResultFillsTheTree)
{
    object->RequestBrowse(QStringLiteral("example.com"));
    EXPECT_EQ(session.Last(), QStringLiteral("<iq type=\"get\" to=\"example.com\" id=\"j1\">"
                                             "<query xmlns=\"jabber:iq:browse\"/></iq>"));
    EXPECT_TRUE(object->Pending);
    EXPECT_TRUE(Answer("<iq type=\"result\" from=\"example.com\" id=\"" + Id() + "\">"
                       "<service jid=\"example.com\" name=\"Server\" type=\"jabber\">"
                       "<ns>jabber:iq:register</ns>"
                       "<conference jid=\"conf.example.com\" name=\"Rooms\" type=\"public\"/>"
                       "<gizmo jid=\"gizmo.example.com\"/></service>"
                       "<service jid=\"ignored.example.com\"/></iq>"));
    EXPECT_EQ(log, QStringList{QStringLiteral("ready")});
    EXPECT_FALSE(object->Pending);
    EXPECT_TRUE(object->Done);
    EXPECT_TRUE(object->RequestId.isEmpty());
    EXPECT_EQ(object->Kind, 1);
    EXPECT_EQ(object->Category, QStringLiteral("jabber"));
    EXPECT_EQ(object->Name, QStringLiteral("Server"));
    EXPECT_EQ(object->Features, QStringList{QStringLiteral("jabber:iq:register")});
    ASSERT_EQ(object->Children.Count(), 2);
    EXPECT_EQ(object->Children.GetItem(0)->Kind, 2);
    EXPECT_EQ(object->Children.GetItem(1)->Kind, 1);
    EXPECT_EQ(object->Children.Find(QStringLiteral("CONF.example.com/x")),
              object->Children.GetItem(0));
    EXPECT_TRUE(session.Entries.empty());
}

TEST_F(DiscoTest, BrowseErrorWithoutFallbackFails)
{
    object->RequestBrowse(QStringLiteral("example.com"));
    Answer("<iq type=\"error\" from=\"example.com\" id=\"" + Id()
           + "\"><error code=\"501\">Not Implemented</error></iq>");
    EXPECT_EQ(log, QStringList{QStringLiteral("error 501 Not Implemented")});
    EXPECT_TRUE(object->Done);
}

// The server refuses browse: discovery is asked with a new id.
TEST_F(DiscoTest, BrowseFallsBackToDiscoWithInfo)
{
    object->FallbackToDisco = true;
    object->RequestInfo = true;
    object->RequestBrowse(QStringLiteral("example.com"));
    const QByteArray browseId = Id();
    Answer("<iq type=\"error\" from=\"example.com\" id=\"" + browseId
           + "\"><error code=\"501\"/></iq>");
    EXPECT_TRUE(log.isEmpty());
    EXPECT_NE(Id(), browseId);
    EXPECT_EQ(session.Last(),
              QStringLiteral("<iq type=\"get\" to=\"example.com\" id=\"j2\">"
                             "<query xmlns=\"http://jabber.org/protocol/disco#items\"/></iq>"));
    EXPECT_TRUE(object->IsDisco);

    Answer("<iq type=\"result\" from=\"example.com\" id=\"" + Id()
           + "\"><query xmlns=\"http://jabber.org/protocol/disco#items\">"
             "<item jid=\"conf.example.com\" name=\"Rooms\"/>"
             "<item jid=\"example.com\" node=\"n1\" name=\"Node\"/></query></iq>");
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(object->Pending);
    EXPECT_EQ(session.Last(),
              QStringLiteral("<iq type=\"get\" to=\"example.com\" id=\"j3\">"
                             "<query xmlns=\"http://jabber.org/protocol/disco#info\"/></iq>"));
    ASSERT_EQ(object->Children.Count(), 2);
    EXPECT_EQ(object->Children.GetItem(1)->Node, QStringLiteral("n1"));
    EXPECT_EQ(object->Children.GetItem(0)->Kind, KindDisco);

    Answer("<iq type=\"result\" from=\"example.com\" id=\"" + Id()
           + "\"><query xmlns=\"http://jabber.org/protocol/disco#info\">"
             "<identity category=\"server\" type=\"im\" name=\"One\"/>"
             "<identity category=\"pubsub\" type=\"pep\" name=\"Two\"/>"
             "<identity category=\"\" type=\"\"/>"
             "<feature var=\"jabber:iq:version\"/><feature var=\"vcard-temp\"/></query></iq>");
    EXPECT_EQ(log, QStringList{QStringLiteral("ready")});
    EXPECT_EQ(object->Name, QStringLiteral("One Two "));
    EXPECT_EQ(object->Category, QStringLiteral("pubsub"));
    EXPECT_EQ(object->Type, QStringLiteral("pep"));
    EXPECT_EQ(object->Features,
              (QStringList{QStringLiteral("jabber:iq:version"), QStringLiteral("vcard-temp")}));
    EXPECT_EQ(object->Children.Count(), 2);
    EXPECT_FALSE(object->Pending);
}

TEST_F(DiscoTest, InfoErrorAfterItemsDecidesByFailures)
{
    const struct
    {
        const char* itemsType;
        const char* expected;
    } cases[] = {
        {"result", "ready"},
        {"error", "error 404 Not Found"},
    };
    for (const auto& c : cases) {
        log.clear();
        object->RequestInfo = true;
        object->RequestItems(QStringLiteral("h"));
        Answer(QByteArray("<iq type=\"") + c.itemsType + "\" from=\"h\" id=\"" + Id()
               + "\"><error code=\"404\">Not Found</error></iq>");
        Answer("<iq type=\"error\" from=\"h\" id=\"" + Id()
               + "\"><error code=\"404\">Not Found</error></iq>");
        EXPECT_EQ(log, QStringList{QString::fromUtf8(c.expected)}) << c.itemsType;
        EXPECT_TRUE(object->Done);
    }
}

TEST_F(DiscoTest, ItemsWithNodeAndWithoutInfo)
{
    object->RequestItems(QStringLiteral("pubsub.h"), QStringLiteral("a\"b"));
    EXPECT_EQ(session.Last(),
              QStringLiteral("<iq type=\"get\" to=\"pubsub.h\" id=\"j1\"><query "
                             "xmlns=\"http://jabber.org/protocol/disco#items\" node=\"a&quot;b\"/></iq>"));
    // The node argument is not kept.
    EXPECT_TRUE(object->Node.isEmpty());
    const int sent = session.Sent.size();
    object->RequestItems(QStringLiteral("other.h"));
    object->RequestBrowse(QStringLiteral("other.h"));
    EXPECT_EQ(session.Sent.size(), sent);

    Answer("<iq type=\"error\" from=\"pubsub.h\" id=\"" + Id() + "\"><error code=\"503\"/></iq>");
    EXPECT_EQ(log, QStringList{QStringLiteral("error 503 Service Unavailable")});
}

TEST_F(DiscoTest, JidsAreEscapedInRequests)
{
    object->RequestBrowse(QStringLiteral("x\"/><iq type='set'><evil/>"));
    EXPECT_EQ(session.Last(),
              QStringLiteral("<iq type=\"get\" to=\"x&quot;/&gt;&lt;iq type=&apos;set&apos;&gt;"
                             "&lt;evil/&gt;\" id=\"j1\"><query xmlns=\"jabber:iq:browse\"/></iq>"));
}

// An answer with our id from another sender is not taken.
TEST_F(DiscoTest, AnswersComeFromTheEntityAsked)
{
    object->RequestItems(QStringLiteral("conf.example.com"));
    const QByteArray id = Id();
    EXPECT_FALSE(Answer("<iq type=\"result\" from=\"mallory@evil\" id=\"" + id
                        + "\"><query><item jid=\"fake\"/></query></iq>"));
    EXPECT_TRUE(object->Pending);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(Answer("<iq type=\"result\" from=\"Conf.Example.com\" id=\"" + id
                       + "\"><query><item jid=\"room@conf.example.com\"/></query></iq>"));
    EXPECT_EQ(log, QStringList{QStringLiteral("ready")});

    // The own account answers without a sender.
    TZIObject own(&session);
    own.RequestItems(QStringLiteral("me@example.com"));
    EXPECT_TRUE(Answer("<iq type=\"result\" id=\"" + own.RequestId.toUtf8() + "\"><query/></iq>"));
    EXPECT_TRUE(own.Done);
}

TEST_F(DiscoTest, FreeingCancelsTheRequest)
{
    object->RequestItems(QStringLiteral("h"));
    const QByteArray id = Id();
    object.reset();
    EXPECT_TRUE(session.Entries.empty());
    // The late answer is swallowed by the session.
    EXPECT_TRUE(Answer("<iq type=\"result\" from=\"h\" id=\"" + id + "\"><query/></iq>"));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(session.Ignored.isEmpty());
}

TEST_F(DiscoTest, AHandlerMayFreeTheObject)
{
    object->OnReady = [this](TZIObject*) { object.reset(); };
    object->RequestItems(QStringLiteral("h"));
    EXPECT_TRUE(Answer("<iq type=\"result\" from=\"h\" id=\"" + Id() + "\"><query/></iq>"));
    EXPECT_FALSE(object);
    EXPECT_TRUE(session.Ignored.isEmpty());
}

TEST_F(DiscoTest, AssignCopiesTheDescription)
{
    object->Jid = QStringLiteral("a");
    object->Name = QStringLiteral("n");
    object->Kind = 3;
    object->Features = QStringList{QStringLiteral("f")};
    object->FallbackToDisco = true;
    object->Done = true;
    object->Children.Add(std::make_unique<TZIObject>(&session));
    TZIObject copy(nullptr);
    copy.Assign(*object);
    EXPECT_EQ(copy.Jid, QStringLiteral("a"));
    EXPECT_EQ(copy.Kind, 3);
    EXPECT_EQ(copy.Features, object->Features);
    EXPECT_TRUE(copy.FallbackToDisco);
    EXPECT_TRUE(copy.Done);
    EXPECT_EQ(copy.Session, &session);
    EXPECT_EQ(copy.Children.Count(), 0);
}

} // namespace
