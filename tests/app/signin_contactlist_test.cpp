// The contact list of a signed-in main window against the real ejabberd: a
// second client is added to the roster and its presence changes (status,
// a second resource, going offline) show in the tree as they happen.
#include "app/signinworld.h"
#include "core/jid.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/te_controlsx.h"
#include "mainwindow/contactlist.h"

#include <QTreeWidget>

using zirk::test::Peer;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// A client of the server that grants every subscription request.
struct TContactClient
{
    TContactClient(const Peer& peer, const QByteArray& user, const QByteArray& password, const QString& resource)
    {
        AimAtServer(s, peer, user, password, resource);
        s.ConnectTimeoutMs = kWaitMs;
        s.OnLogin = [this](TZIRS*) { online = true; };
        s.OnDisconnect = [this](TZIRS*) { online = false; };
        s.OnSubscription = [this](TZIRS*, const QString& jid, int, const QString&, TXMLTag&) {
            s.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(BareJid(jid)));
        };
    }
    ~TContactClient() { LeaveServer(s); }
    void Send(const QString& presence) { s.SendText(presence); }

    TZIRS s;
    bool online = false;
};

class ContactListOnServer : public SigninWorld
{
protected:
    const TRosterNode* Node(const QString& jid) const { return TContactList::Node(Main->FindContactNode(jid)); }
    int Picture(const QString& jid) const
    {
        const TRosterNode* n = Node(jid);
        return n ? n->ImageIndex : -1;
    }
};

TEST_F(ContactListOnServer, SecondClientsPresenceChangesShowInTheTree)
{
    const QByteArray password = "pw&<tree";
    const QByteArray userA = UniqueName("treea");
    const QByteArray userB = UniqueName("treeb");
    const QString jidB = QString::fromUtf8(userB + "@" + ejabberd.Domain());
    {
        TContactClient registration(ejabberd, userA, password, QStringLiteral("reg"));
        registration.s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return registration.online; }, kWaitMs));
        registration.s.Disconnect(true);
    }
    TContactClient peer(ejabberd, userB, password, QStringLiteral("pc"));
    peer.s.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return peer.online; }, kWaitMs));
    peer.Send(QStringLiteral("<presence/>"));

    StartAccount();
    UseServerAccount(userA, password);
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    // The services group with the server is there from the start.
    ASSERT_TRUE(Main->FindContactNode(QString::fromUtf8(ejabberd.Domain())));
    EXPECT_EQ(Picture(QString::fromUtf8(ejabberd.Domain())), 106);

    // Ask for the second client's presence; it agrees, the roster push adds
    // it to the tree and its presence follows.
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidB));
    ASSERT_TRUE(WaitUntil([&] { return Picture(jidB) == 0; }, kWaitMs)) << "picture " << Picture(jidB);
    const TRosterNode* node = Node(jidB);
    EXPECT_EQ(node->Text(), QString::fromUtf8(userB));
    EXPECT_EQ(node->parent()->text(0), QStringLiteral("Unfiled (1/1)"));

    // Away with a status text.
    peer.Send(QStringLiteral("<presence><show>away</show><status>back &lt;soon&gt;</status></presence>"));
    ASSERT_TRUE(WaitUntil([&] { return Picture(jidB) == 2; }, kWaitMs));

    // A second resource makes sub-nodes under the contact.
    TContactClient phone(ejabberd, userB, password, QStringLiteral("phone"));
    phone.s.Connect(false);
    ASSERT_TRUE(WaitUntil([&] { return phone.online; }, kWaitMs));
    phone.Send(QStringLiteral("<presence><show>dnd</show></presence>"));
    ASSERT_TRUE(WaitUntil([&] { return Picture(jidB) == 38; }, kWaitMs));
    node = Node(jidB);
    ASSERT_EQ(node->childCount(), 2);
    EXPECT_EQ(Picture(jidB + QStringLiteral("/phone")), 4);
    EXPECT_EQ(Picture(jidB + QStringLiteral("/pc")), 2);
    EXPECT_EQ(Main->ContactKind(jidB), KindBareJid);

    // Both go: the contact is offline, hidden by the filter.
    phone.s.Disconnect(false);
    peer.s.Disconnect(false);
    ASSERT_TRUE(WaitUntil([&] { return Picture(jidB) == 5; }, kWaitMs)) << "picture " << Picture(jidB);
    node = Node(jidB);
    EXPECT_TRUE(node->HiddenFlag);
    EXPECT_EQ(node->childCount(), 0);
    EXPECT_EQ(node->parent()->text(0), QStringLiteral("Unfiled (0/1)"));
    Main->Components().ShowOnlineUsersButton->SetDown(true);
    Main->Components().ShowOnlineUsersButton->Click();
    EXPECT_TRUE(node->isHidden());
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("roster/hideoffline", 0, QString()), QStringLiteral("1"));
}

TEST_F(ContactListOnServer, MutualSubscriptionLeavesALiveRowAndNoStaleRequest)
{
    const QByteArray password = "pw&<both";
    const QByteArray userA = UniqueName("bothz");
    const QByteArray userB = UniqueName("bothb");
    const QString jidA = QString::fromUtf8(userA + "@" + ejabberd.Domain());
    const QString jidB = QString::fromUtf8(userB + "@" + ejabberd.Domain());
    {
        TContactClient registration(ejabberd, userA, password, QStringLiteral("reg"));
        registration.s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return registration.online; }, kWaitMs));
        registration.s.Disconnect(true);
    }
    TContactClient bob(ejabberd, userB, password, QStringLiteral("pc"));
    bob.s.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return bob.online; }, kWaitMs));
    bob.Send(QStringLiteral("<presence/>"));

    StartAccount();
    UseServerAccount(userA, password);
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    const QString waitingKey = SpecialGroupName(SpecialGroupWaiting, false);
    const QString ownKey = SpecialGroupName(SpecialGroupOwnResources, false);

    // The user adds bob, who agrees and asks back; the request waits.
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidB));
    ASSERT_TRUE(WaitUntil([&] { return Picture(jidB) == 0; }, kWaitMs)) << "picture " << Picture(jidB);
    bob.Send(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidA));
    ASSERT_TRUE(WaitUntil([&] { return Main->Contacts().GroupNode(waitingKey) != nullptr; }, kWaitMs));
    // The own resource signed in here is no other resource.
    EXPECT_FALSE(Main->Contacts().GroupNode(ownKey));

    // The user allows him from a second resource: the roster push answers
    // the request here too.
    TContactClient other(ejabberd, userA, password, QStringLiteral("other"));
    other.s.Connect(false);
    ASSERT_TRUE(WaitUntil([&] { return other.online; }, kWaitMs));
    other.Send(QStringLiteral("<presence/>"));
    other.Send(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(jidB));
    ASSERT_TRUE(WaitUntil([&] { return !Main->Contacts().GroupNode(waitingKey); }, kWaitMs))
        << "a stale waiting entry";
    EXPECT_TRUE(Main->Lists().WaitingList.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return Main->Contacts().GroupNode(ownKey) != nullptr; }, kWaitMs));
    TRosterNode* own = Main->Contacts().GroupNode(ownKey);
    ASSERT_EQ(own->childCount(), 1);
    EXPECT_EQ(own->child(0)->text(0), QStringLiteral("other"));

    // His status changes show in his row and the group counter.
    for (const auto& [show, picture] : {std::pair{"away", 2}, std::pair{"dnd", 4}}) {
        bob.Send(QStringLiteral("<presence><show>%1</show></presence>").arg(QLatin1String(show)));
        const int wanted = picture;
        ASSERT_TRUE(WaitUntil([&] { return Picture(jidB) == wanted; }, kWaitMs)) << show << " " << Picture(jidB);
        const TRosterNode* node = Node(jidB);
        EXPECT_EQ(node->parent()->text(0), QStringLiteral("Unfiled (1/1)")) << show;
    }
}

}  // namespace
