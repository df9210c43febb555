/*
 * Follows a server's services from discovery to the menus, by feeding hand-written answers to a
 * fake session. The server object is asked first, TakeServerServices then fills the agents list
 * from its children, and ServicesOffering picks out those with a wanted feature. Services found
 * through disco#items need a further request each, while those of a browse answer arrive complete.
 * Answers are matched by request id, so each is built from the RequestId of the object it is meant
 * for.
 */
#include "core/servicediscovery.h"

#include "core/ziobject.h"
#include "modelsupport.h"

namespace {

class ServiceDiscoveryTest : public ::testing::Test
{
protected:
    // Returns what the session reports, true when the stanza was taken.
    bool Answer(const QString& xml) { return session.Dispatch(xml.toUtf8().constData()); }
    static QStringList Jids(const std::vector<TZIObject*>& objects)
    {
        QStringList jids;
        for (const TZIObject* o : objects)
            jids << o->Jid;
        return jids;
    }

    // Declared before the objects that hold a pointer to it, so it is destroyed after them and
    // they can still withdraw their requests.
    TFakeSession session;
    TZIObject server{&session};
    TZIObjects agents;
};

// A server that refuses browse names its services by disco#items; each is
// then asked what it offers, and the menus find search and registration.
TEST_F(ServiceDiscoveryTest, ServicesOfADiscoItemsAnswerAreAskedForTheirInfo)
{
    PrepareServerDiscovery(server);
    bool ready = false;
    server.OnReady = [&](TZIObject*) { ready = true; };
    server.RequestBrowse(QStringLiteral("example.com"));
    // The refusal makes the server object go on to disco#items. RequestId is therefore read again
    // for the next answer instead of being kept in a variable.
    Answer(QStringLiteral("<iq type='error' from='example.com' id='%1'><error code='501'/></iq>").arg(server.RequestId));
    Answer(QStringLiteral("<iq type='result' from='example.com' id='%1'>"
                          "<query xmlns='http://jabber.org/protocol/disco#items'>"
                          "<item jid='vjud.example.com' name='Directory'/><item jid='conf.example.com'/>"
                          "<item jid='gone.example.com' name='Gone'/></query></iq>")
               .arg(server.RequestId));
    ASSERT_TRUE(ready);
    ASSERT_EQ(server.Children.Count(), 3);

    // Earlier stanzas stay in the record, so the new requests start at this index: with sent at 2
    // they would be 2, 3 and 4.
    const qsizetype sent = session.Sent.size();
    TakeServerServices(server, agents);
    ASSERT_EQ(agents.Count(), 3);
    ASSERT_EQ(session.Sent.size(), sent + 3) << "one disco#info per service";
    for (int i = 0; i < 3; ++i) {
        // Requests go out in the order of the agents, which lets one index serve both lists.
        EXPECT_TRUE(agents.GetItem(i)->Pending);
        EXPECT_TRUE(session.Sent[int(sent) + i].contains(QStringLiteral("disco#info")));
        EXPECT_TRUE(session.Sent[int(sent) + i].contains(agents.GetItem(i)->Jid));
    }
    EXPECT_TRUE(ServicesOffering(agents, {QStringLiteral("jabber:iq:search")}).empty()) << "nothing known yet";

    Answer(QStringLiteral("<iq type='result' from='vjud.example.com' id='%1'>"
                          "<query xmlns='http://jabber.org/protocol/disco#info'>"
                          "<identity category='directory' type='user' name='vJUD User Search'/>"
                          "<feature var='jabber:iq:search'/><feature var='vcard-temp'/></query></iq>")
               .arg(agents.GetItem(0)->RequestId));
    // Neither the item nor this identity has a name, so the service stays nameless; the address is
    // not put in its place.
    Answer(QStringLiteral("<iq type='result' from='conf.example.com' id='%1'>"
                          "<query xmlns='http://jabber.org/protocol/disco#info'>"
                          "<identity category='conference' type='text'/>"
                          "<feature var='http://jabber.org/protocol/muc'/><feature var='jabber:iq:register'/>"
                          "</query></iq>")
               .arg(agents.GetItem(1)->RequestId));
    Answer(QStringLiteral("<iq type='error' from='gone.example.com' id='%1'>"
                          "<error code='404' type='cancel'/></iq>")
               .arg(agents.GetItem(2)->RequestId));

    const TZIObject* vjud = agents.GetItem(0);
    // The identity's name replaces Directory, the name from the items answer.
    EXPECT_EQ(vjud->Name, QStringLiteral("vJUD User Search")) << "no trailing blank";
    EXPECT_EQ(vjud->Category, QStringLiteral("directory"));
    const TZIObject* conf = agents.GetItem(1);
    EXPECT_EQ(conf->Name, QString()) << "unnamed item, unnamed identity";
    EXPECT_EQ(conf->Category, QStringLiteral("conference"));
    const TZIObject* gone = agents.GetItem(2);
    EXPECT_EQ(gone->Name, QStringLiteral("Gone")) << "a failed answer keeps the item's name";
    // The refused service counts as finished too. If it stayed pending, it would look as if its
    // answer were still to come.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(agents.GetItem(i)->Done);
        EXPECT_FALSE(agents.GetItem(i)->Pending);
    }
    EXPECT_EQ(Jids(ServicesOffering(agents, {QStringLiteral("jabber:iq:search")})),
              QStringList{QStringLiteral("vjud.example.com")});
    // One of the wanted features is enough: conf has jabber:iq:register but not jabber:iq:agent.
    EXPECT_EQ(Jids(ServicesOffering(agents, {QStringLiteral("jabber:iq:register"), QStringLiteral("jabber:iq:agent")})),
              QStringList{QStringLiteral("conf.example.com")});
    EXPECT_FALSE(RequestServiceInfo(*agents.GetItem(0))) << "described services are not asked again";
}

// The older browse answer carries every service's namespaces: nobody is
// asked again.
TEST_F(ServiceDiscoveryTest, ServicesOfABrowseAnswerNeedNoInfo)
{
    PrepareServerDiscovery(server);
    server.RequestBrowse(QStringLiteral("example.com"));
    // The outer service is the server itself and only the nested one becomes an agent. Its ns
    // elements serve as its features.
    Answer(QStringLiteral("<iq type='result' from='example.com' id='%1'>"
                          "<service jid='example.com' type='jabber'>"
                          "<service jid='users.example.com' name='Users' type='jud'><ns>jabber:iq:search</ns>"
                          "<ns>jabber:iq:register</ns></service></service></iq>")
               .arg(server.RequestId));
    const qsizetype sent = session.Sent.size();
    TakeServerServices(server, agents);
    // The count is unchanged because the service is already done when it is taken over.
    EXPECT_EQ(session.Sent.size(), sent);
    ASSERT_EQ(agents.Count(), 1);
    EXPECT_TRUE(agents.GetItem(0)->Done);
    EXPECT_EQ(Jids(ServicesOffering(agents, {QStringLiteral("jabber:iq:search")})),
              QStringList{QStringLiteral("users.example.com")});
}

// Services dropped while their answers are out: a late answer reaches
// nobody.
TEST_F(ServiceDiscoveryTest, DroppedServicesIgnoreTheirLateAnswers)
{
    auto item = std::make_unique<TZIObject>(&session);
    item->IsDisco = true;
    item->Jid = QStringLiteral("vjud.example.com");
    // The list takes ownership, so the item is reached through GetItem from here on.
    agents.Add(std::move(item));
    ASSERT_TRUE(RequestServiceInfo(*agents.GetItem(0)));
    // Copied before Clear, which destroys the item along with its RequestId.
    const QString id = agents.GetItem(0)->RequestId;
    agents.Clear();
    // Destroying the item withdraws its waiting entry, so the answer below finds no callback into
    // freed memory.
    EXPECT_TRUE(session.Entries.empty());
    EXPECT_TRUE(Answer(QStringLiteral("<iq type='result' from='vjud.example.com' id='%1'>"
                                      "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>")
                           .arg(id)))
        << "swallowed by the session";
}

}  // namespace
