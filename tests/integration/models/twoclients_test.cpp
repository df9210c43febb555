// The roster, presence, message, discovery, avatar and vCard models between
// clients signed in to ejabberd at the same time. Every test registers
// accounts of its own, so the tests run in any order and side by side.
#include "core/stamps.h"
#include "core/vcard.h"
#include "core/xmlescape.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/ziavatars.h"
#include "core/zimessage.h"
#include "core/ziobject.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/avatarpictures.h"
#include "integration/peers.h"
#include "integration/xmppclient.h"
#include "platform/crypto.h"
#include "support/scriptedpeer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <map>

namespace {

using namespace Qt::StringLiterals;
using zirk::test::ClientWaitMs;
using zirk::test::Peer;
using zirk::test::ReadPeer;
using zirk::test::TXmppClient;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

// Presence types (indexes into PresenceTypeNames).
constexpr int TypeSubscribe = 0;
constexpr int TypeSubscribed = 1;
constexpr int TypeUnsubscribed = 3;

// Element, attributes and text of a tree, whatever text it was read from.
QString Canonical(const TXMLTag& tag)
{
    QString out = u'<' + QString::fromUtf8(tag.Name());
    // The map sorts the attributes by name, so two texts that differ only in attribute order or
    // quote style give the same result: <a y='1' x='2'/> and <a x="2" y="1"/> both become <a x="2"
    // y="1"></>.
    std::map<QByteArray, QString> attributes;
    for (int i = 0; i < tag.AttributeCount(); ++i)
        attributes[tag.Attribute(i).Name] = tag.Attribute(i).Value;
    for (const auto& [name, value] : attributes)
        out += u' ' + QString::fromUtf8(name) + u"=\""_s + value + u'"';
    // Nothing is escaped, as the result is only compared and not parsed again. The text goes ahead
    // of the children, so the place of text between child elements is not part of the comparison.
    out += u'>' + tag.GetText();
    for (int i = 0; i < tag.ChildCount(); ++i)
        out += Canonical(*tag.Child(i));
    // The closing mark keeps the nesting apart. A tree a(b, c) gives <a><b></><c></></>, while
    // a(b(c)) gives <a><b><c></></></>; without the marks both would read <a><b><c>.
    return out + u"</>"_s;
}

// Text that does not parse gives a null string. A parsed tree yields at least its brackets and
// closing mark, so broken text cannot compare equal to a good one.
QString Canonical(const QString& xml)
{
    const std::unique_ptr<TXMLTag> tag = ParseXmlString(xml.toUtf8());
    return tag ? Canonical(*tag) : QString();
}

// A square of one colour, encoded as PNG in memory. The tests compare sizes and bytes with it, so
// the side is the one thing that varies: 24 for the avatar, 8 for the vCard photo.
QByteArray PngBytes(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Fixture of the tests below. SetUp finds the server, Register and SignIn make logged-in clients
// on it, and Ask and Subscribe run the exchanges that need a wait. The clients belong to the test
// bodies and not to the fixture, so a test can drop one half-way.
class TwoClients : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both checks are fatal, and a fatal failure in SetUp keeps the test body from running.
        // The tests can therefore use the server and the folder without checking them again.
        server = ReadPeer(u"ejabberd"_s);
        ASSERT_TRUE(server.Available()) << server.Error.toStdString();
        ASSERT_TRUE(home.isValid());
    }

    // A new account, registered by its first log-in.
    std::unique_ptr<TXmppClient> Register(const QByteArray& prefix, const QByteArray& resource = "main")
    {
        // The password ends in "&<", so each registration and log-in also has to carry characters
        // that are special in XML.
        const QByteArray user = UniqueName(prefix);
        auto client = std::make_unique<TXmppClient>(server, user, "pw-" + user + "&<", resource);
        // EXPECT and not ASSERT, since the ASSERT macros need a function that returns void. After
        // a failed log-in the caller still gets the client, and the failure shows the events and
        // error text collected so far.
        EXPECT_TRUE(client->LogIn(true)) << client->events.join(' ').toStdString() << ' '
                                         << client->errorText.toStdString();
        return client;
    }

    // Another connection of an account.
    std::unique_ptr<TXmppClient> SignIn(const TXmppClient& account, const QByteArray& resource)
    {
        // User name and password come from the live client, so only the resource differs. Pass one
        // that the account is not using yet: two connections with the same full address conflict
        // on an XMPP server.
        auto client = std::make_unique<TXmppClient>(server, account.s.Username.toUtf8(),
                                                     account.s.Password.toUtf8(), resource);
        EXPECT_TRUE(client->LogIn(false)) << client->events.join(' ').toStdString();
        return client;
    }

    // The answer to an iq (its id is set here), or null after the wait.
    static std::unique_ptr<TXMLTag> Ask(TXmppClient& client, std::unique_ptr<TXMLTag> iq)
    {
        // The callback matches on the id alone, so an iq of type "error" also ends the wait and is
        // returned. A non-null result means that something answered, not that the request
        // succeeded; callers that need success check the type attribute.
        const QString id = client.s.NewRequestId();
        iq->SetAttribute("id", id);
        // The answer is copied into a tag of its own inside the callback, because the tag passed
        // there belongs to the stream and the caller keeps the result after the call.
        auto answer = std::make_unique<TXMLTag>("");
        bool answered = false;
        client.s.Callbacks.Add(u"/iq[@id=\""_s + id + u"\"]"_s, true, [&](TXMLTag& tag, int) {
            answer->CopyFrom(tag);
            answered = true;
            return true;
        });
        // Sent only once the callback is in place, so that the answer always finds something to
        // match it.
        client.s.SendTag(std::move(iq));
        if (!WaitUntil([&] { return answered; }, ClientWaitMs))
            return nullptr;
        return answer;
    }

    // from asks to see to's presence and to approves.
    static void Subscribe(TXmppClient& from, TXmppClient& to)
    {
        // Each step is waited for before the next, as the approval has to follow the request. The
        // server delivers a request to available resources, so "to" must have sent its presence
        // first. The subscription runs one way only. A failed ASSERT here leaves this helper, not
        // the test that called it.
        from.s.SendPresence(to.Bare(), TypeSubscribe, 0, QString(), 0, QString(), QString());
        ASSERT_TRUE(to.WaitSubscription(u"subscription"_s, from.Bare()));
        to.s.SendPresence(from.Bare(), TypeSubscribed, 0, QString(), 0, QString(), QString());
        ASSERT_TRUE(from.WaitSubscription(u"subscribed"_s, to.Bare()));
    }

    // Filled in SetUp and handed to each client the tests construct, including the one built
    // without Register or SignIn.
    Peer server;
    // Removed with its contents when the fixture is destroyed. The avatar test keeps its picture
    // folder here.
    QTemporaryDir home;
};

TEST_F(TwoClients, RosterGetSetAndPush)
{
    auto one = Register("roster");
    // The server sends roster pushes only to connections that have asked for the roster, so each
    // client fetches it before the changes it is expected to see.
    ASSERT_TRUE(one->FetchRoster());
    auto two = SignIn(*one, "two");
    ASSERT_TRUE(two->FetchRoster());
    EXPECT_EQ(two->s.Roster->Count(), 0);

    // A new contact: added here, then sent to the server as a roster set.
    const QString jid = QString::fromUtf8(UniqueName("friend")) + u"@localhost"_s;
    auto item = std::make_unique<TZIRosterItem>();
    item->Jid = jid;
    item->Name = u"Fr<iend> & \"co\""_s;
    item->Groups = {u"Work"_s, u"Caf\u00e9 <2>"_s};
    item->SetComments(u"met at <conf> & 'there'"_s);
    // AddItem takes over the item and the local pointer is empty afterwards, which is why the next
    // line looks the item up again by its JID.
    ASSERT_GE(one->s.Roster->AddItem(std::move(item)), 0);
    // The first client already holds the item from AddItem, so finding it there would prove
    // nothing. The wait below therefore looks at its push counter, while for the second client the
    // item's appearance is proof enough.
    one->s.Roster->Find(jid)->SendUpdate();

    // The push reaches both connections of the account.
    ASSERT_TRUE(WaitUntil([&] { return two->s.Roster->Find(jid) && one->rosterPushes > 0; }, ClientWaitMs));
    for (TXmppClient* c : {one.get(), two.get()}) {
        // Looked up in upper case to check that Find ignores the case of a JID.
        const TZIRosterItem* pushed = c->s.Roster->Find(jid.toUpper());
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->Name, u"Fr<iend> & \"co\""_s);
        EXPECT_EQ(pushed->Groups, QStringList({u"Work"_s, u"Caf\u00e9 <2>"_s}));
        EXPECT_EQ(pushed->Subscription, SubscriptionNone);
        EXPECT_EQ(pushed->Ask, AskNone);
    }
    // The server keeps no properties (the other connection gets none); the
    // connection that set them still holds them.
    EXPECT_TRUE(two->s.Roster->Find(jid)->Properties.isEmpty());
    EXPECT_EQ(one->s.Roster->Find(jid)->GetComments(), u"met at <conf> & 'there'"_s);

    // A later log-in gets the item with the roster.
    auto three = SignIn(*one, "three");
    ASSERT_TRUE(three->FetchRoster());
    ASSERT_EQ(three->s.Roster->Count(), 1);
    EXPECT_EQ(three->s.Roster->GetItem(0)->Name, u"Fr<iend> & \"co\""_s);
    EXPECT_EQ(three->s.Roster->GetItem(0)->Groups.size(), 2);

    // A change of the name comes back as a push; the properties stay.
    const int pushes = two->rosterPushes;
    one->s.Roster->Find(jid)->Name = u"Renamed"_s;
    one->s.Roster->Find(jid)->SendUpdate();
    // The wait compares with the count taken before the change, because the second client already
    // has this item from the first push and its mere presence would say nothing about the new one.
    ASSERT_TRUE(WaitUntil([&] { return two->rosterPushes > pushes; }, ClientWaitMs));
    EXPECT_EQ(two->s.Roster->Find(jid)->Name, u"Renamed"_s);
    ASSERT_TRUE(WaitUntil([&] { return one->s.Roster->Find(jid)->Name == u"Renamed"_s; }, ClientWaitMs));
    EXPECT_EQ(one->s.Roster->Find(jid)->GetComments(), u"met at <conf> & 'there'"_s);

    // A roster set from another account is no push: it changes nothing.
    auto other = Register("mallory");
    const int changes = two->rosterChanges;
    // Written as raw text and addressed to the full JID of the second connection, so the server
    // routes it there under the other account's address. One query tries both effects, adding an
    // unknown contact and removing an existing one, and the checks below cover each.
    other->s.SendText(u"<iq type=\"set\" id=\"fake\" to=\""_s + two->Full()
                      + u"\"><query xmlns=\"jabber:iq:roster\"><item jid=\"evil@localhost\" "
                        "name=\"Evil\"/><item jid=\""_s
                      + jid + u"\" subscription=\"remove\"/></query></iq>"_s);
    // Nothing arrives to show that a request was ignored, so a message follows it from the same
    // sender to the same address. XMPP keeps the order between two such addresses: once the marker
    // is there, the fake push has been dealt with and the unchanged roster means something.
    const QString marker = u"after the fake push"_s;
    other->s.SendMessage(*TZIMessage::CreateWith(QString(), two->Full(), MessageChat, marker,
                                                 QString(), QString(), QString(), QString(), QString()));
    ASSERT_TRUE(two->WaitMessage(marker));
    EXPECT_EQ(two->rosterChanges, changes);
    EXPECT_FALSE(two->s.Roster->Find(u"evil@localhost"_s));
    EXPECT_TRUE(two->s.Roster->Find(jid));
    EXPECT_FALSE(two->events.contains(u"iq:fake:set"_s));

    // Removal: the push deletes the item everywhere.
    one->s.Roster->Find(jid)->Subscription = SubscriptionRemove;
    // Removal is an ordinary roster set whose subscription is "remove". The third client fetched
    // its roster as well, so it gets the push and is part of the wait.
    one->s.Roster->Find(jid)->SendUpdate();
    EXPECT_TRUE(WaitUntil([&] { return !one->s.Roster->Find(jid) && !two->s.Roster->Find(jid)
                                       && !three->s.Roster->Find(jid); },
                          ClientWaitMs));
}

TEST_F(TwoClients, SubscriptionRequestApprovalAndRefusal)
{
    auto alice = Register("alice");
    auto bob = Register("bob");
    auto carol = Register("carol");
    // All three fetch the roster and send presence first: without the fetch they would get no
    // roster pushes, and without presence the subscription requests would not be delivered to
    // them.
    for (TXmppClient* c : {alice.get(), bob.get(), carol.get()}) {
        ASSERT_TRUE(c->FetchRoster());
        c->Available(0, u"here"_s);
    }

    // The request carries its status; the asker's roster shows it pending.
    alice->s.SendPresence(bob->Bare(), TypeSubscribe, 0, u"May I? <&>"_s, 0, QString(), QString());
    ASSERT_TRUE(bob->WaitSubscription(u"subscription"_s, alice->Bare()));
    const auto* request = bob->FindSubscription(u"subscription"_s, alice->Bare());
    EXPECT_EQ(request->Kind, SubscriptionRequest);
    EXPECT_EQ(request->Status, u"May I? <&>"_s);
    // The roster push to alice and the request to bob travel over separate connections, so bob
    // having the request does not mean that alice has her new item yet.
    ASSERT_TRUE(WaitUntil([&] { return alice->s.Roster->Find(bob->Bare()); }, ClientWaitMs));
    EXPECT_EQ(alice->s.Roster->Find(bob->Bare())->Ask, AskSubscribe);
    EXPECT_EQ(alice->s.Roster->Find(bob->Bare())->Subscription, SubscriptionNone);

    // Approval: "to" on one side, "from" on the other, and the contact's
    // presence arrives.
    bob->s.SendPresence(alice->Bare(), TypeSubscribed, 0, QString(), 0, QString(), QString());
    ASSERT_TRUE(alice->WaitSubscription(u"subscribed"_s, bob->Bare()));
    EXPECT_EQ(alice->FindSubscription(u"subscribed"_s, bob->Bare())->Kind, SubscriptionApproval);
    // Both rosters are polled together because each push arrives in its own time. Alice asked, so
    // her item for bob ends at 2 ("to") with nothing pending, and bob's item for her ends at 1
    // ("from").
    EXPECT_TRUE(WaitUntil(
        [&] {
            const TZIRosterItem* a = alice->s.Roster->Find(bob->Bare());
            const TZIRosterItem* b = bob->s.Roster->Find(alice->Bare());
            return a && b && a->Subscription == 2 && a->Ask == AskNone && b->Subscription == 1;
        },
        ClientWaitMs));
    // Bob sent his presence before the approval and does not repeat it. The server passes his
    // current one on when the subscription starts, hence the status "here" from the beginning of
    // the test.
    ASSERT_TRUE(WaitUntil([&] { return alice->presences.FindResource(bob->Full()); }, ClientWaitMs));
    EXPECT_EQ(alice->presences.FindResource(bob->Full())->Status, u"here"_s);

    // Refusal of a pending request of ours.
    alice->s.SendPresence(carol->Bare(), TypeSubscribe, 0, QString(), 0, QString(), QString());
    ASSERT_TRUE(carol->WaitSubscription(u"subscription"_s, alice->Bare()));
    ASSERT_TRUE(WaitUntil([&] { return alice->s.Roster->Find(carol->Bare()); }, ClientWaitMs));
    carol->s.SendPresence(alice->Bare(), TypeUnsubscribed, 0, QString(), 0, QString(), QString());
    // Either event ends the wait. If the refusal were reported as a request, the test would stop
    // at once at the check of the refusal, with its message, and not only after the full waiting
    // time.
    ASSERT_TRUE(WaitUntil([&] { return alice->FindSubscription(u"unsubscribed"_s, carol->Bare())
                                       || alice->FindSubscription(u"subscription"_s, carol->Bare()); },
                          ClientWaitMs));
    const auto* refusal = alice->FindSubscription(u"unsubscribed"_s, carol->Bare());
    ASSERT_TRUE(refusal) << "the refusal did not reach OnUnsubscribed";
    EXPECT_EQ(refusal->Kind, SubscriptionRefusal);
    // A refusal clears the pending mark but leaves the contact in the roster, so the item found
    // above is still there to be read.
    EXPECT_TRUE(WaitUntil([&] { return alice->s.Roster->Find(carol->Bare())->Ask == AskNone; }, ClientWaitMs));
}

TEST_F(TwoClients, PresenceOfTwoResourcesThenOneLeaving)
{
    auto alice = Register("alice");
    auto desk = Register("bob", "desk");
    ASSERT_TRUE(alice->FetchRoster());
    ASSERT_TRUE(desk->FetchRoster());
    alice->Available();
    desk->Available(2, u"at lunch"_s, 5);
    // Alice needs this subscription to see bob's account at all. It belongs to the bare address,
    // so the phone that signs in later is covered without a second request.
    Subscribe(*alice, *desk);

    // One call of OnChange. The record and the resource are kept as flags and not as pointers,
    // since the models may drop the objects after the event.
    struct TChange
    {
        QString jid;
        int show;
        bool record;
        bool resource;
    };
    std::vector<TChange> changes;
    alice->presences.OnChange = [&](TZIPresences*, const QString& jid, int show, TZIPresence* p, TZIResource* r) {
        changes.push_back({jid, show, p != nullptr, r != nullptr});
    };

    auto phone = SignIn(*desk, "phone");
    phone->Available(4, u"driving"_s, 1);
    ASSERT_TRUE(WaitUntil([&] {
        // The record may not exist yet while polling, so it is tested before its resources are
        // counted.
        const TZIPresence* record = alice->presences.Find(desk->Bare());
        return record && record->Resources.size() == 2;
    }, ClientWaitMs));
    const TZIResource* atDesk = alice->presences.FindResource(desk->Full());
    const TZIResource* onPhone = alice->presences.FindResource(phone->Full());
    ASSERT_TRUE(atDesk && onPhone);
    EXPECT_EQ(atDesk->Show, 2);
    EXPECT_EQ(atDesk->Status, u"at lunch"_s);
    EXPECT_EQ(onPhone->Show, 4);
    EXPECT_EQ(onPhone->Status, u"driving"_s);

    // One resource leaves: the record stays with the other one, and the
    // event carries the record and no resource.
    changes.clear();
    // The list of changes was emptied after both resources had been seen and before this
    // disconnect, so the single entry expected below is the phone leaving.
    phone->s.Disconnect(false);
    ASSERT_TRUE(phone->Wait(u"disconnect"_s));
    // The phone's own disconnect event says nothing about what alice has received, so her model is
    // polled separately. Her record for the account stays in place meanwhile because the desk is
    // still online.
    ASSERT_TRUE(WaitUntil([&] { return alice->presences.Find(desk->Bare())->Resources.size() == 1; }, ClientWaitMs));
    EXPECT_TRUE(alice->presences.FindResource(desk->Full()));
    EXPECT_FALSE(alice->presences.FindResource(phone->Full()));
    ASSERT_EQ(changes.size(), 1u);
    // Compared without regard to case, as the server may return the address in its normalised
    // lower-case form.
    EXPECT_EQ(changes[0].jid.compare(phone->Full(), Qt::CaseInsensitive), 0);
    EXPECT_EQ(changes[0].show, ShowUnavailable);
    EXPECT_TRUE(changes[0].record);
    EXPECT_FALSE(changes[0].resource);

    // The last one leaves: the record goes.
    desk->s.Disconnect(false);
    // With no resource left the model drops the whole record, so Find gives null here, where after
    // the phone left it still gave a record with one resource.
    EXPECT_TRUE(WaitUntil([&] { return !alice->presences.Find(desk->Bare()); }, ClientWaitMs));
}

TEST_F(TwoClients, MessagesBothWaysInEachTypeAndTheirStorageForm)
{
    auto alice = Register("alice");
    auto bob = Register("bob");
    const QString html = u"<html xmlns='http://jabber.org/protocol/xhtml-im'><body "
                         "xmlns='http://www.w3.org/1999/xhtml'><p>Hello <b>bold</b>&nbsp;"
                         "<i>&lt;world&gt;</i></p></body></html>"_s;
    // What the other side gets: the non-breaking space travels as a space.
    QString sentHtml = html;
    sentHtml.replace(u"&nbsp;"_s, u" "_s);

    // The names serve the trace and the message texts. Five types in two directions make ten
    // messages, each sent, received and read back from its storage form.
    const struct
    {
        int type;
        const char* name;
    } types[] = {{MessageNormal, "normal"},     {MessageChat, "chat"},
                 {MessageGroupchat, "groupchat"}, {MessageError, "error"},
                 {MessageHeadline, "headline"}};
    // (System notices, the last type, never go on the wire.)
    for (const auto& t : types) {
        for (const bool fromAlice : {true, false}) {
            SCOPED_TRACE(std::string(t.name) + (fromAlice ? " alice to bob" : " bob to alice"));
            TXmppClient& sender = fromAlice ? *alice : *bob;
            TXmppClient& receiver = fromAlice ? *bob : *alice;
            // Type name and sender make the body different in each of the ten rounds, so
            // WaitMessage cannot pick up a message of an earlier one. It also carries markup
            // characters, quotes and non-ASCII letters.
            const QString body = u"Body <%1> & \u00e9\u4e2d \"%2\""_s.arg(QString::fromUtf8(t.name),
                                                                          sender.s.Username);
            auto m = TZIMessage::CreateWith(QString(), receiver.Full(), t.type, body,
                                            u"Subject <&> of %1"_s.arg(QString::fromUtf8(t.name)),
                                            QString(), QString(), QString(), QString());
            m->Thread = u"thread-<&>-"_s + QString::fromUtf8(UniqueName("t"));
            m->Html = html;
            // Only the error type gets a code and a text. For the other types the comparisons
            // below check that both stay empty.
            if (t.type == MessageError) {
                m->ErrorCode = u"404"_s;
                m->ErrorText = u"Not <here> & gone"_s;
            }
            sender.s.SendMessage(*m);

            TZIMessage* got = receiver.WaitMessage(body);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->MsgType, t.type);
            EXPECT_EQ(got->From.compare(sender.Full(), Qt::CaseInsensitive), 0) << got->From.toStdString();
            EXPECT_EQ(got->To.compare(receiver.Full(), Qt::CaseInsensitive), 0);
            EXPECT_EQ(got->Subject, m->Subject);
            EXPECT_EQ(got->Thread, m->Thread);
            // Compared as trees, since the markup was written with single quotes and may come back
            // with other quotes or attribute order.
            EXPECT_EQ(Canonical(got->Html), Canonical(sentHtml)) << got->Html.toStdString();
            EXPECT_EQ(got->ErrorCode, m->ErrorCode);
            EXPECT_EQ(got->ErrorText, m->ErrorText);
            // Delivered at once to a connected client, so the server adds no delay. The offline
            // test below checks the opposite case.
            EXPECT_FALSE(got->DelayStamp.isValid());

            // The storage form read back gives the same message.
            const QString stored = got->ToXml(false);
            // From here the comparison is with the received message and not with the one sent. The
            // markup is therefore compared as exact text this time: storing and reading back must
            // not change it at all.
            const std::unique_ptr<TXMLTag> tag = ParseXmlString(stored.toUtf8());
            ASSERT_TRUE(tag) << stored.toStdString();
            const auto back = TZIMessage::CreateFromTag(*tag, false);
            EXPECT_EQ(back->From, got->From);
            EXPECT_EQ(back->To, got->To);
            EXPECT_EQ(back->MsgType, got->MsgType);
            EXPECT_EQ(back->Body, got->Body);
            EXPECT_EQ(back->Subject, got->Subject);
            EXPECT_EQ(back->Thread, got->Thread);
            EXPECT_EQ(back->Html, got->Html);
            EXPECT_EQ(back->ErrorCode, got->ErrorCode);
            EXPECT_EQ(back->ErrorText, got->ErrorText);
            // Compared in the form FormatStamp writes, so a part of the time that this text does
            // not show makes no difference.
            EXPECT_EQ(FormatStamp(back->DateTime), FormatStamp(got->DateTime));
        }
    }
}

TEST_F(TwoClients, MessageToAnOfflineContactArrivesLaterWithItsDelay)
{
    auto alice = Register("alice");
    // Declared outside the block because the first client of bob is destroyed at its end, and the
    // account is needed again for the later log-in.
    QByteArray bobUser;
    QByteArray bobPassword;
    {
        auto bob = Register("bob");
        bobUser = bob->s.Username.toUtf8();
        bobPassword = bob->s.Password.toUtf8();
        bob->s.Disconnect(false);
        // Without this wait the server might still count bob as connected when the message is
        // sent, and no offline storage would take place.
        ASSERT_TRUE(bob->Wait(u"disconnect"_s));
    }
    const QString bobBare = QString::fromUtf8(bobUser) + u"@"_s + alice->s.Server;

    // One second of slack on each side, as the server's stamp may be cut to whole seconds: a
    // message sent at 12:00:05.700 and stamped 12:00:05 still lies after the lower bound of
    // 12:00:04.700. The check relies on server and test agreeing on the time.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString body = u"while you were out <&>"_s;
    alice->s.SendMessage(*TZIMessage::CreateWith(QString(), bobBare, MessageChat, body, QString(),
                                                 QString(), QString(), QString(), QString()));
    // The server has stored it once it answers a later request.
    auto ping = std::make_unique<TXMLTag>("iq");
    // The server handles the stanzas of one connection in order, so its answer to this ping comes
    // after the message was taken. Any answer will do, even an error, which is why only null is
    // checked.
    ping->SetAttribute("type", u"get"_s);
    ping->SetAttribute("to", alice->s.Server);
    ping->AddChild("ping")->SetAttribute("xmlns", u"urn:xmpp:ping"_s);
    ASSERT_TRUE(Ask(*alice, std::move(ping)));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    TXmppClient bob(server, bobUser, bobPassword, "later");
    ASSERT_TRUE(bob.LogIn());
    // Stored messages are delivered when the client sends its first available presence; after the
    // log-in alone they would stay on the server.
    bob.Available();
    TZIMessage* got = bob.WaitMessage(body);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->MsgType, MessageChat);
    ASSERT_TRUE(got->DelayStamp.isValid());
    EXPECT_GE(got->DelayStamp, before) << got->DelayStamp.toString(Qt::ISODate).toStdString();
    EXPECT_LE(got->DelayStamp, after) << got->DelayStamp.toString(Qt::ISODate).toStdString();
    // The stamp travels in UTC and has to come out converted to local time.
    EXPECT_EQ(got->DelayStamp.timeSpec(), Qt::LocalTime);
}

TEST_F(TwoClients, ServerDiscoveryWithBrowseRefused)
{
    auto alice = Register("disco");
    struct TOutcome
    {
        bool ready = false;
        bool error = false;
        QString code;
        QString text;
    };

    // Browse alone: the server's refusal with its code and text.
    {
        TZIObject browse(&alice->s);
        TOutcome outcome;
        // Both outcomes are recorded and either one ends the wait, so an unexpected success fails
        // the checks below at once and does not run into the time limit.
        browse.OnReady = [&](TZIObject*) { outcome.ready = true; };
        browse.OnError = [&](TZIObject*, const QString& code, const QString& text) {
            outcome.error = true;
            outcome.code = code;
            outcome.text = text;
        };
        browse.RequestBrowse(alice->s.Server);
        ASSERT_TRUE(WaitUntil([&] { return outcome.ready || outcome.error; }, ClientWaitMs));
        EXPECT_TRUE(outcome.error);
        EXPECT_FALSE(outcome.code.isEmpty());
        EXPECT_FALSE(outcome.text.isEmpty());
        // An error completes the request just as a result does: the object ends up done and no
        // longer pending.
        EXPECT_TRUE(browse.Done);
        EXPECT_FALSE(browse.Pending);
    }

    // With the fall-back: items, then information.
    TZIObject server(&alice->s);
    // Both options are set before RequestBrowse, which starts the exchange. The same refusal as
    // above then leads on to service discovery and ends in OnReady.
    server.FallbackToDisco = true;
    server.RequestInfo = true;
    TOutcome outcome;
    server.OnReady = [&](TZIObject*) { outcome.ready = true; };
    server.OnError = [&](TZIObject*, const QString& code, const QString&) {
        outcome.error = true;
        outcome.code = code;
    };
    server.RequestBrowse(alice->s.Server);
    ASSERT_TRUE(WaitUntil([&] { return outcome.ready || outcome.error; }, ClientWaitMs));
    ASSERT_TRUE(outcome.ready) << outcome.code.toStdString();
    EXPECT_TRUE(server.IsDisco);
    EXPECT_TRUE(server.Done);
    EXPECT_FALSE(server.Pending);
    EXPECT_EQ(server.Kind, KindDisco);
    EXPECT_EQ(server.Jid, alice->s.Server);
    EXPECT_EQ(server.Category, u"server"_s);
    EXPECT_EQ(server.Type, u"im"_s);
    EXPECT_TRUE(server.Name.endsWith(u' ')) << server.Name.toStdString();
    EXPECT_TRUE(server.Features.contains(u"http://jabber.org/protocol/disco#info"_s));
    EXPECT_TRUE(server.Features.contains(u"vcard-temp"_s));
    // The local object named server hides the fixture's member, so the member has to be reached
    // through this. The room service is one of the items the server lists, and so becomes a child
    // of the object.
    const TZIObject* rooms = server.Children.Find(QString::fromUtf8(this->server.MucDomain()));
    ASSERT_TRUE(rooms);
    EXPECT_EQ(rooms->Kind, KindDisco);
}

TEST_F(TwoClients, AvatarAskedOfTheOtherClientAndStoredByHash)
{
    auto alice = Register("alice");
    auto bob = Register("bob");
    const QByteArray picture = PngBytes(24);
    // The same hash is announced by bob, expected back in alice's presence model and used as the
    // name of the stored file.
    const QString hash = AvatarFileHash(picture);

    // Bob's client answers the avatar request with its picture.
    QStringList asked;
    bob->s.Callbacks.Add(u"/iq[@type=\"get\"]/query[@xmlns=\"jabber:iq:avatar\"]"_s, false,
                         [&](TXMLTag& tag, int) {
                             // Each asker is noted, so that the test can check afterwards that
                             // exactly one request came and that it came from alice.
                             asked << tag.GetAttribute("from");
                             bob->s.SendText(u"<iq type=\"result\" to=\""_s
                                             + XmlEscapeWithApos(tag.GetAttribute("from"))
                                             + u"\" id=\""_s + XmlEscapeWithApos(tag.GetAttribute("id"))
                                             + u"\"><query xmlns=\"jabber:iq:avatar\"><data>"_s
                                             + QString::fromLatin1(zirk::platform::Base64Encode(picture))
                                             + u"</data></query></iq>"_s);
                             return true;
                         });
    // It announces the picture's hash in a presence to alice.
    bob->s.SendPresence(alice->Full(), PresenceAvailable, 0, QString(), 0, QString(), hash);
    // The two accounts have no subscription to each other. The presence reaches alice because it
    // was sent straight to her full address, which is enough for the model to record the resource.
    ASSERT_TRUE(WaitUntil([&] { return alice->presences.FindResource(bob->Full()); }, ClientWaitMs));
    const QString announced = alice->presences.FindResource(bob->Full())->GetAvatarHash();
    ASSERT_EQ(announced, hash);

    TZIAvatars avatars(&alice->s, home.path() + u"/Avatars"_s, &AvatarPictures());
    // The folder is created before anything is fetched, as the picture is to be written into it.
    QDir().mkpath(avatars.Folder);
    avatars.RegisterCallbacks();
    QStringList arrived;
    // JID and hash go into one list in pairs, so the first arrival is found at 0 and 1. The checks
    // read it with value(), which gives an empty string for a missing entry.
    avatars.OnAvatar = [&](TZIAvatars*, const QString& jid, const QString& h) { arrived << jid << h; };

    // None on the server: the client is asked next.
    avatars.FetchIfMissing(bob->Full(), announced);
    ASSERT_TRUE(WaitUntil([&] { return !arrived.isEmpty(); }, ClientWaitMs));
    EXPECT_EQ(arrived.value(0).compare(bob->Full(), Qt::CaseInsensitive), 0);
    EXPECT_EQ(arrived.value(1), hash);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.value(0).compare(alice->Full(), Qt::CaseInsensitive), 0);
    EXPECT_TRUE(avatars.Pending.empty());

    // The path is joined without a separator: Folder ends in one, although the constructor was
    // given the path without it.
    QFile file(avatars.Folder + hash + u".png"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), picture);
    const QImage image = GetAvatarBitmap(avatars, bob->Full(), hash, true);
    EXPECT_EQ(image.size(), QSize(24, 24));

    // A second store finds it in the folder.
    TZIAvatars again(&alice->s, avatars.Folder, &AvatarPictures());
    // This store registers no callbacks and fetches nothing, so the entry can only come from the
    // constructor reading the folder. Known maps the hash to the extension of its file.
    EXPECT_EQ(again.Known.value(hash), u".png"_s);
}

TEST_F(TwoClients, VCardSetAndReadBack)
{
    auto alice = Register("alice");
    auto bob = Register("bob");

    // FormattedName is left unset here. The card read back is expected to have it as given and
    // family name joined by a space, "Rob Builder <&>".
    TVCard card;
    card.GivenName = u"Rob"_s;
    card.FamilyName = u"Builder <&>"_s;
    card.NickName = u"bobby \u00e9"_s;
    card.HomePage = u"https://example.org/?a=1&b=2"_s;
    card.Birthday = u"1980-02-29"_s;
    card.Organisation.OrgName = u"Fix & Co"_s;
    card.HomeAddress.Street = u"1 Road"_s;
    card.HomeAddress.Country = u"Nowhere"_s;
    card.WorkAddress.Locality = u"Town"_s;
    auto mail = std::make_unique<TVCardEmailAddr>();
    mail->Flags = EmailHome | EmailInternet;
    mail->Address = u"bob@example.org"_s;
    card.Emails.push_back(std::move(mail));
    auto phone = std::make_unique<TVCardPhoneNumber>();
    phone->Flags = PhoneCell | PhoneVoice;
    phone->Number = u"+1 555 0100"_s;
    card.Phones.push_back(std::move(phone));
    card.Photo.MimeType = u"image/png"_s;
    card.Photo.BinVal = QString::fromLatin1(zirk::platform::Base64Encode(PngBytes(8)));
    card.Description = u"line one\nline <two>"_s;

    auto set = std::make_unique<TXMLTag>("iq");
    set->SetAttribute("type", u"set"_s);
    // The card is built into the iq as a child element. The iq has no "to", so the server applies
    // it to bob's own account.
    card.BuildXml(set.get());
    const auto stored = Ask(*bob, std::move(set));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->GetAttribute("type"), u"result"_s) << stored->ToXml().toStdString();

    // Read back by the other client, and by the owner.
    for (TXmppClient* reader : {alice.get(), bob.get()}) {
        auto get = std::make_unique<TXMLTag>("iq");
        get->SetAttribute("type", u"get"_s);
        // Alice has to name bob's bare address. Bob leaves "to" out, which asks the server for the
        // card of the account itself.
        if (reader == alice.get())
            get->SetAttribute("to", bob->Bare());
        get->AddChild("vCard")->SetAttribute("xmlns", u"vcard-temp"_s);
        const auto answer = Ask(*reader, std::move(get));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->GetAttribute("type"), u"result"_s);
        const TXMLTags cards = answer->ChildrenNamed("vCard");
        ASSERT_EQ(cards.Count(), 1);
        TVCard back;
        back.FromXml(*cards.Tag(0));
        EXPECT_EQ(back.FormattedName, u"Rob Builder <&>"_s);
        EXPECT_EQ(back.GivenName, card.GivenName);
        EXPECT_EQ(back.FamilyName, card.FamilyName);
        EXPECT_EQ(back.NickName, card.NickName);
        EXPECT_EQ(back.HomePage, card.HomePage);
        EXPECT_EQ(back.Birthday, card.Birthday);
        EXPECT_EQ(back.Organisation.OrgName, card.Organisation.OrgName);
        EXPECT_EQ(back.HomeAddress.Street, card.HomeAddress.Street);
        EXPECT_EQ(back.HomeAddress.Country, card.HomeAddress.Country);
        EXPECT_EQ(back.WorkAddress.Locality, card.WorkAddress.Locality);
        ASSERT_EQ(back.Emails.size(), 1u);
        EXPECT_EQ(back.Emails[0]->Address, u"bob@example.org"_s);
        EXPECT_EQ(back.Emails[0]->Flags, quint8(EmailHome | EmailInternet));
        ASSERT_EQ(back.Phones.size(), 1u);
        EXPECT_EQ(back.Phones[0]->Number, u"+1 555 0100"_s);
        EXPECT_EQ(back.Phones[0]->Flags, quint16(PhoneCell | PhoneVoice));
        EXPECT_EQ(back.Photo.MimeType, u"image/png"_s);
        // Compared as Base64 text and not as decoded bytes, so a line break inserted on the way
        // would show up here too.
        EXPECT_EQ(back.Photo.BinVal, card.Photo.BinVal);
        EXPECT_EQ(back.Description, card.Description);
    }
}

} // namespace
