// One room as the user takes part in it: what goes to the room, how its
// presences change the occupant list, and where its messages go.
#include "core/mucroom.h"

#include "core/zimessage.h"
#include "modelsupport.h"

#include <QMap>

namespace {

// Drives one TMucRoom with presence stanzas and notes what its callbacks report as lines of text
// in Events, so a test can compare both what happened and in which order. What the room sends is
// caught by the fake session. A test calls Join first, which sets the room and the nick that later
// presences are matched against; Enter and Presence then play the server's part. Many tests clear
// Events or the sent texts midway, to look only at the step that follows.
class MucRoomTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Room.OnJoined = [this] { Events << QStringLiteral("joined"); };
        // An empty code leaves two spaces in the line, as in "refused  x-odd". Both values are
        // filled in by one call, so a percent sign in the room's text is not taken for a place to
        // fill.
        Room.OnJoinRefused = [this](const QString& code, const QString& text) {
            Events << QStringLiteral("refused %1 %2").arg(code, text);
        };
        // Errors that arrive once the room is joined come here, not to the refusal above; a
        // refused nick change is such a case.
        Room.OnErrorNotice = [this](const QString& code, const QString& text) {
            Events << QStringLiteral("error %1 %2").arg(code, text);
        };
        Room.OnOccupantAdded = [this](const TRoomOccupant& o) { Events << QStringLiteral("added ") + o.Nick; };
        // The old status index comes before the sign and the new one after it, so "2>4" is a
        // change from 2 to 4.
        Room.OnOccupantChanged = [this](const TRoomOccupant& o, int old) {
            Events << QStringLiteral("changed %1 %2>%3").arg(o.Nick).arg(old).arg(o.StatusIndex);
        };
        Room.OnOccupantLeft = [this](const TRoomOccupant& o, const TRoomPresence&) {
            Events << QStringLiteral("left ") + o.Nick;
        };
        // The user's own removal. The presence is kept as well, so a test can look at its actor,
        // reason and codes.
        Room.OnRemoved = [this](const TRoomPresence& p) {
            Removed = p;
            Events << QStringLiteral("removed");
        };
        Room.OnNickChanged = [this](const QString& a, const QString& b) {
            Events << QStringLiteral("nick %1>%2").arg(a, b);
        };
        Room.OnConfigurationForm = [this](const TXMLTag& answer) {
            Events << QStringLiteral("form ") + answer.GetAttribute("id");
        };
    }

    void Join(const QString& password = QString())
    {
        Room.Join(QStringLiteral("lobby@conf.example.org"), QStringLiteral("me"), password);
    }
    // The assertion leaves only this helper, so after a stanza that does not parse the calling
    // test still goes on.
    void Presence(const char* xml)
    {
        auto tag = Xml(xml);
        ASSERT_TRUE(tag);
        Room.HandlePresence(*tag);
    }
    // Sends no status codes, so when "me" enters, the nick alone tells the room that it is the
    // user.
    void Enter(const char* nick, const char* role = "participant")
    {
        const QByteArray xml = QByteArray("<presence from='lobby@conf.example.org/") + nick
                               + "'><x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='"
                               + role + "'/></x></presence>";
        Presence(xml.constData());
    }

    TFakeSession Session;
    // Asks for the session through a callback that refers to the member above, so it is declared
    // after it and destroyed before it.
    TMucRoom Room{[this] { return &Session; }};
    QStringList Events;
    TRoomPresence Removed;
};

TEST_F(MucRoomTest, JoinStatusNickAndLeaveGoToTheOccupantJid)
{
    Join(QStringLiteral("s<e>cret"));
    ASSERT_EQ(Session.Sent.size(), 1);
    EXPECT_EQ(Session.Sent[0], u"<presence to=\"lobby@conf.example.org/me\"><x xmlns=\"http://jabber.org/"
                               u"protocol/muc\"><password>s&lt;e&gt;cret</password></x></presence>");
    Enter("me");
    // Status index 2 goes out as the show value away; index 0 with no text, as in the nick changes
    // below, gives a presence with no children.
    Room.SendStatus(2, QStringLiteral("Away"));
    EXPECT_EQ(Session.Last(),
              u"<presence to=\"lobby@conf.example.org/me\"><show>away</show><status>Away</status></presence>");
    EXPECT_TRUE(Room.ChangeNick(QStringLiteral("neo"), 0, QString()));
    EXPECT_EQ(Session.Last(), u"<presence to=\"lobby@conf.example.org/neo\"/>");
    // A second change waits for the room's answer to the first.
    EXPECT_FALSE(Room.ChangeNick(QStringLiteral("trinity"), 0, QString()));
    // The change to neo was never confirmed by the room, so the leave still goes out under the old
    // nick.
    Room.Leave();
    EXPECT_EQ(Session.Last(), u"<presence to=\"lobby@conf.example.org/me\" type=\"unavailable\"/>");
}

// Without a password the element must be left out altogether, not sent empty.
TEST_F(MucRoomTest, AJoinWithoutPasswordSendsAnEmptyMucElement)
{
    Join();
    EXPECT_EQ(Session.Last(),
              u"<presence to=\"lobby@conf.example.org/me\"><x xmlns=\"http://jabber.org/protocol/muc\"/></presence>");
}

// A code in the error is used as it stands. Without one it is derived from the condition, such as
// 401 for not-authorized and 409 for conflict, and the error's own text goes before the standard
// one. An unknown condition gives no code and its element name as text, and a missing error
// element just "error".
TEST_F(MucRoomTest, RefusedJoinsReadAsRefusedWithOrWithoutALegacyCode)
{
    const struct
    {
        const char* error;
        const char* expected;
    } cases[] = {
        {"<error code='401'>Password required</error>", "refused 401 Password required"},
        {"<error type='auth'><not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "refused 401 Unauthorized"},
        {"<error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Nick taken</text></error>",
         "refused 409 Nick taken"},
        {"<error type='cancel'><x-odd xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", "refused  x-odd"},
        {"", "refused  error"},
    };
    for (const auto& c : cases) {
        Events.clear();
        // Joins again on the same object, so each row also shows that the refusal before it left
        // the room ready for a new attempt.
        Join();
        const QByteArray xml =
            QByteArray("<presence from='lobby@conf.example.org/me' type='error'>") + c.error + "</presence>";
        Presence(xml.constData());
        EXPECT_EQ(Events, QStringList{QString::fromLatin1(c.expected)}) << c.error;
        // A refusal must end both states; a room still joining would take the next presence as
        // part of this attempt.
        EXPECT_FALSE(Room.Joined());
        EXPECT_FALSE(Room.Joining());
    }
}

TEST_F(MucRoomTest, TheFirstOccupantMarksTheJoinAndOccupantsTakeColoursInTurn)
{
    Join();
    Enter("alice");
    EXPECT_EQ(Events, (QStringList{QStringLiteral("joined"), QStringLiteral("added alice")}));
    // The presence of someone else is enough: the user's own has not arrived yet.
    EXPECT_TRUE(Room.Joined());
    // With alice at colour 0, n0 to n33 take 1 to 34 and n34 is the one that gets 0 again.
    for (int i = 0; i < 35; ++i)
        Enter(QByteArray("n" + QByteArray::number(i)).constData());
    // The 36th occupant starts the colours again.
    ASSERT_EQ(Room.Occupants().size(), 36u);
    EXPECT_EQ(Room.Occupants()[0].Colour, 0);
    EXPECT_EQ(Room.Occupants()[34].Colour, 34);
    EXPECT_EQ(Room.Occupants()[35].Colour, 0);
    EXPECT_EQ(NickColourValue(0), 0x000080u);           // maroon, blue in the high byte
    // Read from the high byte down: blue 2D, green 52, red A0.
    EXPECT_EQ(NickColourValue(34), 0x2D52A0u);          // sienna
    EXPECT_STREQ(NickColours()[9].Name, "blueviolet");
}

// Leaves from the front, the middle and the end, and nick changes, in a
// crowd: every nick still finds its own occupant (by colour, which is the
// order of arrival), and a nick that went finds nobody.
TEST_F(MucRoomTest, EveryNickFindsItsOccupantAfterLeavesAndNickChanges)
{
    Join();
    // More than the 35 colours, so n35 to n39 repeat 0 to 4. Colour alone would not tell n0 from
    // n35, which is why the nick is compared below too.
    constexpr int Count = 40;
    const auto nick = [](int i) { return QStringLiteral("n%1").arg(i); };
    for (int i = 0; i < Count; ++i)
        Enter(nick(i).toLatin1().constData());
    QMap<QString, int> colours;
    for (int i = 0; i < Count; ++i)
        colours[nick(i)] = i % NickColourCount;
    // Sends the leave and takes the nick out of the expected map in one step, so the two cannot
    // drift apart.
    const auto leave = [&](const QString& who) {
        Presence(QStringLiteral("<presence from='lobby@conf.example.org/%1' type='unavailable'/>")
                     .arg(who)
                     .toLatin1()
                     .constData());
        colours.remove(who);
    };
    // A nick change arrives as an unavailable presence of the old nick with code 303 and the new
    // nick in the item. The occupant keeps its colour, so the expected value moves to the new key.
    const auto rename = [&](const QString& from, const QString& to) {
        Presence(QStringLiteral("<presence from='lobby@conf.example.org/%1' type='unavailable'>"
                                "<x xmlns='http://jabber.org/protocol/muc#user'><item nick='%2'/>"
                                "<status code='303'/></x></presence>")
                     .arg(from, to)
                     .toLatin1()
                     .constData());
        colours[to] = colours.take(from);
    };
    leave(nick(0));
    leave(nick(Count - 1));
    leave(nick(17));
    rename(nick(38), QStringLiteral("robert"));  // the one that took a free place
    rename(nick(5), nick(0));                     // a nick that was free again
    leave(nick(1));
    leave(QStringLiteral("robert"));
    Enter("n17");
    // Colours follow the number of arrivals, and neither leaves nor nick changes alter that count.
    // The nick comes back as arrival 41 and gets 40 % 35 = 5, not its former 17.
    colours[nick(17)] = Count % NickColourCount;
    // 40 entered, 5 left and 1 came back, so 36 remain.
    ASSERT_EQ(Room.Occupants().size(), size_t(colours.size()));
    for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
        const TRoomOccupant* o = Room.Find(it.key());
        ASSERT_TRUE(o) << it.key().toStdString();
        EXPECT_EQ(o->Nick, it.key());
        EXPECT_EQ(o->Colour, it.value()) << it.key().toStdString();
        // Looking up by nick and by index must lead to the very same row; an index left stale when
        // rows move after a leave would show here.
        EXPECT_EQ(&Room.Occupants()[size_t(Room.IndexOf(it.key()))], o);
    }
    // Two of these left under their first nick, n5 was renamed away, and robert was renamed first
    // and then left.
    for (const QString& gone : {nick(1), nick(5), nick(Count - 1), QStringLiteral("robert")})
        EXPECT_EQ(Room.IndexOf(gone), -1) << gone.toStdString();
    // A new join starts over.
    Join();
    // Join itself empties the list, before any presence of the new visit arrives.
    EXPECT_TRUE(Room.Occupants().empty());
    EXPECT_FALSE(Room.Find(nick(0)));
}

TEST_F(MucRoomTest, OccupantPresencesKeepRoleAffiliationStatusAndEveryCode)
{
    Join();
    Presence("<presence from='lobby@conf.example.org/bob'><show>away</show><status>lunch</status>"
             "<x xmlns='http://jabber.org/protocol/muc#user'><item jid='bob@example.org/pc' affiliation='member'"
             " role='participant'/><status code='100'/><status code='170'/></x></presence>");
    const TRoomOccupant* bob = Room.Find(QStringLiteral("bob"));
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->Jid, u"bob@example.org/pc");
    EXPECT_EQ(bob->Affiliation, u"member");
    EXPECT_EQ(bob->Role, u"participant");
    EXPECT_EQ(bob->Status, u"lunch");
    // Away is index 2, the same number SendStatus takes for it.
    EXPECT_EQ(bob->StatusIndex, 2);
    // The parser needs no joined room, so a presence from any address will do. All codes must be
    // kept in their order, not just the first.
    auto tag = Xml("<presence from='r@c/x'><x xmlns='http://jabber.org/protocol/muc#user'><status code='110'/>"
                   "<status code='201'/><status code='210'/></x></presence>");
    EXPECT_EQ(ParseRoomPresence(*tag).Codes, (QStringList{"110", "201", "210"}));
    Events.clear();
    Presence("<presence from='lobby@conf.example.org/bob'><show>dnd</show>"
             "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' role='participant'/></x>"
             "</presence>");
    // A presence for a nick that already has a row changes that row and is not reported as a new
    // occupant.
    EXPECT_EQ(Events, QStringList{QStringLiteral("changed bob 2>4")});
}

TEST_F(MucRoomTest, TheOwnRoleIsKeptUnlessParticipant)
{
    Join();
    Enter("me", "moderator");
    EXPECT_EQ(Room.OwnRole(), u"moderator");
    Enter("me", "participant");
    // The role participant is kept as an empty text, and going back to it must clear the moderator
    // role held before.
    EXPECT_EQ(Room.OwnRole(), u"");
    Enter("me", "visitor");
    EXPECT_EQ(Room.OwnRole(), u"visitor");
    // Someone else's role is not the user's.
    Enter("ME2", "moderator");
    EXPECT_EQ(Room.OwnRole(), u"visitor");
}

TEST_F(MucRoomTest, AnOwnNickChangeRenamesTheRowAndIsNotTakenForLeaving)
{
    Join();
    Enter("alice");
    Enter("me");
    // Copied as a number before the change, to compare with the row found under the new nick
    // later.
    const int colour = Room.Find(QStringLiteral("me"))->Colour;
    ASSERT_TRUE(Room.ChangeNick(QStringLiteral("neo"), 0, QString()));
    Events.clear();
    Presence("<presence from='lobby@conf.example.org/me' type='unavailable'>"
             "<x xmlns='http://jabber.org/protocol/muc#user'><item nick='neo' affiliation='none' role='participant'/>"
             "<status code='303'/><status code='110'/></x></presence>");
    // The whole list is compared, so a "left" or "removed" line beside the nick change would fail
    // the test.
    EXPECT_EQ(Events, QStringList{QStringLiteral("nick me>neo")});
    EXPECT_EQ(Room.OwnNick(), u"neo");
    EXPECT_FALSE(Room.NickChangePending());
    // The room follows up with a presence of the new nick. It must find the renamed row, so there
    // are still two occupants and not three.
    Presence("<presence from='lobby@conf.example.org/neo'><x xmlns='http://jabber.org/protocol/muc#user'>"
             "<item affiliation='none' role='participant'/><status code='110'/></x></presence>");
    ASSERT_TRUE(Room.Find(QStringLiteral("neo")));
    EXPECT_EQ(Room.Find(QStringLiteral("neo"))->Colour, colour);
    EXPECT_FALSE(Room.Find(QStringLiteral("me")));
    EXPECT_EQ(Room.Occupants().size(), 2u);
    EXPECT_TRUE(Room.Joined());
}

TEST_F(MucRoomTest, SomeoneElsesNickChangeKeepsTheOwnNick)
{
    Join();
    Enter("me");
    Enter("bob");
    // The sender is bob and there is no code 110, so only his row is renamed.
    Presence("<presence from='lobby@conf.example.org/bob' type='unavailable'>"
             "<x xmlns='http://jabber.org/protocol/muc#user'><item nick='robert'/><status code='303'/></x></presence>");
    EXPECT_EQ(Room.OwnNick(), u"me");
    EXPECT_TRUE(Room.Find(QStringLiteral("robert")));
}

TEST_F(MucRoomTest, ARefusedNickChangeEndsThePendingChange)
{
    Join();
    Enter("me");
    ASSERT_TRUE(Room.ChangeNick(QStringLiteral("bob"), 0, QString()));
    Events.clear();
    // The error comes from the nick that was asked for, not from the user's present one, and must
    // still be matched to the pending change.
    Presence("<presence from='lobby@conf.example.org/bob' type='error'><error type='cancel'>"
             "<conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>");
    EXPECT_EQ(Events, QStringList{QStringLiteral("error 409 Conflict")});
    // If the change stayed pending, ChangeNick would go on refusing further attempts.
    EXPECT_FALSE(Room.NickChangePending());
    EXPECT_TRUE(Room.Joined());
}

TEST_F(MucRoomTest, KickedUsersLearnReasonAndActorByNick)
{
    Join();
    Enter("me");
    Enter("bob");
    Presence("<presence from='lobby@conf.example.org/bob' type='unavailable'/>");
    EXPECT_EQ(Events.last(), u"left bob");
    // No row: nothing happens.
    Events.clear();
    Presence("<presence from='lobby@conf.example.org/ghost' type='unavailable'/>");
    EXPECT_TRUE(Events.isEmpty());
    // Code 307 on the user's own nick. It must be reported as a removal only, with no "left me"
    // beside it, and it ends the joined state.
    Presence("<presence from='lobby@conf.example.org/me' type='unavailable'>"
             "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='none'>"
             "<actor nick='boss'/><reason>spam</reason></item><status code='307'/><status code='110'/></x></presence>");
    EXPECT_EQ(Events, QStringList{QStringLiteral("removed")});
    EXPECT_EQ(Removed.Actor, u"boss");
    EXPECT_EQ(Removed.Reason, u"spam");
    EXPECT_TRUE(Removed.HasCode("307"));
    EXPECT_FALSE(Room.Joined());
    // When the actor has no nick, the jid is used in its place.
    auto legacy = Xml("<presence><x xmlns='http://jabber.org/protocol/muc#user'><item><actor jid='b@x'/></item>"
                      "</x></presence>");
    EXPECT_EQ(ParseRoomPresence(*legacy).Actor, u"b@x");
}

TEST_F(MucRoomTest, ANewRoomAsksOnceForItsFormAndLeavesItToTheUser)
{
    Join();
    Session.Sent.clear();
    const char* created = "<presence from='lobby@conf.example.org/me'><x xmlns='http://jabber.org/protocol/muc#user'>"
                          "<item affiliation='owner' role='moderator'/><status code='110'/><status code='201'/></x>"
                          "</presence>";
    // The same presence with code 201 is handled twice; only the first may send a request for the
    // form.
    Presence(created);
    Presence(created);
    ASSERT_EQ(Session.Sent.size(), 1) << "asked once, nothing submitted";
    auto iq = Xml(Session.Sent[0].toUtf8().constData());
    EXPECT_EQ(iq->GetAttribute("type"), u"get");
    EXPECT_EQ(iq->GetAttribute("to"), u"lobby@conf.example.org");
    EXPECT_EQ(iq->Child(0)->GetAttribute("xmlns"), MucOwnerNamespace);
    EXPECT_EQ(iq->Child(0)->ChildCount(), 0);
    EXPECT_TRUE(Room.Created());
    // The id ties an answer to its request, so it is read from what was sent and not assumed.
    const QByteArray id = iq->GetAttribute("id").toUtf8();
    // An answer from elsewhere or an error is not the form.
    EXPECT_FALSE(Session.Dispatch(("<iq type='result' from='evil@conf.example.org' id='" + id + "'/>").constData()));
    EXPECT_EQ(Events.filter(QStringLiteral("form")).size(), 0);
    // Joining again lifts the limit of one request, so the next presence with code 201 asks afresh
    // and under a new id. Each answer below is therefore tried against a live request.
    Join();
    Presence(created);
    const QByteArray id2 = Xml(Session.Sent.last().toUtf8().constData())->GetAttribute("id").toUtf8();
    EXPECT_FALSE(Session.Dispatch(("<iq type='error' from='lobby@conf.example.org' id='" + id2 + "'/>").constData()));
    Join();
    Presence(created);
    const QByteArray id3 = Xml(Session.Sent.last().toUtf8().constData())->GetAttribute("id").toUtf8();
    EXPECT_TRUE(Session.Dispatch(("<iq type='result' from='lobby@conf.example.org' id='" + id3
                                  + "'><query xmlns='http://jabber.org/protocol/muc#owner'>"
                                    "<x xmlns='jabber:x:data' type='form'/></query></iq>")
                                     .constData()));
    // The wrong sender and the error left no trace: over all three visits there is one form line,
    // with the id of the last request.
    EXPECT_EQ(Events.filter(QStringLiteral("form")), QStringList{QStringLiteral("form ") + QString::fromUtf8(id3)});
}

TEST_F(MucRoomTest, ModerationRequestsGoInTheAdminNamespace)
{
    Join();
    const struct
    {
        std::function<void()> act;
        const char* item;
    } cases[] = {
        {[this] { Room.Kick(QStringLiteral("bob"), QStringLiteral("out")); },
         "<item nick=\"bob\" role=\"none\"><reason>out</reason></item>"},
        {[this] { Room.Kick(QStringLiteral("bob"), QString()); }, "<item nick=\"bob\" role=\"none\"><reason/></item>"},
        {[this] { Room.Ban(QStringLiteral("bob"), QStringLiteral("bob@example.org/pc"), QStringLiteral("bye")); },
         "<item jid=\"bob@example.org\" affiliation=\"outcast\"><reason>bye</reason></item>"},
        {[this] { Room.Ban(QStringLiteral("bob"), QString(), QString()); },
         "<item nick=\"bob\" affiliation=\"outcast\"><reason/></item>"},
        {[this] { Room.SetRole(QStringLiteral("bob"), QStringLiteral("visitor")); },
         "<item nick=\"bob\" role=\"visitor\"/>"},
        {[this] { Room.SetAffiliation(QStringLiteral("bob@example.org"), QStringLiteral("admin")); },
         "<item jid=\"bob@example.org\" affiliation=\"admin\"/>"},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the count of one below belongs to this action alone.
        Session.Sent.clear();
        c.act();
        ASSERT_EQ(Session.Sent.size(), 1);
        auto iq = Xml(Session.Last().toUtf8().constData());
        EXPECT_EQ(iq->GetAttribute("type"), u"set");
        EXPECT_EQ(iq->GetAttribute("to"), u"lobby@conf.example.org");
        EXPECT_EQ(iq->Child(0)->GetAttribute("xmlns"), MucAdminNamespace);
        EXPECT_TRUE(Session.Last().contains(QString::fromLatin1(c.item))) << Session.Last().toStdString();
    }
    // Destroying a room uses the owner namespace, unlike the moderation requests above, so it
    // stands outside the table.
    Room.Destroy(QStringLiteral("Bye!"));
    EXPECT_TRUE(Session.Last().contains(u"<query xmlns=\"http://jabber.org/protocol/muc#owner\"><destroy>"
                                        u"<reason>Bye!</reason></destroy></query>"));
}

TEST_F(MucRoomTest, MessagesAreRoutedByTypeSenderAndBlock)
{
    Join();
    Enter("bob");
    // The last two arguments are the block and do-not-disturb flags. A blocked sender's room
    // message is dropped, and do-not-disturb moves a chat message from its window to the
    // occupant's queue.
    const auto route = [this](int type, const char* from, bool blocked = false, bool dnd = false) {
        TZIMessage m;
        m.MsgType = type;
        m.From = QString::fromLatin1(from);
        return Room.RouteMessage(m, blocked, dnd);
    };
    using R = TRoomMessageRoute;
    EXPECT_EQ(route(MessageGroupchat, "lobby@conf.example.org/bob"), R::View);
    EXPECT_EQ(route(MessageGroupchat, "lobby@conf.example.org/bob", true), R::Drop);
    EXPECT_EQ(route(MessageChat, "lobby@conf.example.org/bob"), R::ChatWindow);
    EXPECT_EQ(route(MessageChat, "lobby@conf.example.org/bob", false, true), R::OccupantQueue);
    EXPECT_EQ(route(MessageError, "lobby@conf.example.org/bob"), R::Notice);
    // Normal and headline messages wait in the occupant's queue even without do-not-disturb.
    EXPECT_EQ(route(MessageNormal, "lobby@conf.example.org/bob"), R::OccupantQueue);
    EXPECT_EQ(route(MessageHeadline, "lobby@conf.example.org/bob"), R::OccupantQueue);
    // The room itself, or a nick without a row, speaks in the view.
    EXPECT_EQ(route(MessageNormal, "lobby@conf.example.org"), R::View);
    EXPECT_EQ(route(MessageNormal, "lobby@conf.example.org/ghost"), R::View);
}

TEST_F(MucRoomTest, PresencesOfOtherRoomsAndOfTheRoomItselfAreIgnored)
{
    Join();
    Presence("<presence from='other@conf.example.org/bob'/>");
    // The room's own presence names no occupant.
    Presence("<presence from='lobby@conf.example.org'><c xmlns='http://jabber.org/protocol/caps' ver='x'/></presence>");
    EXPECT_TRUE(Events.isEmpty());
    // Neither presence may count as the first occupant, which would have marked the room as
    // joined.
    EXPECT_TRUE(Room.Joining());
}

// Needs no room object: the grant is a free function that takes the session, the room and the jid.
// The text is compared whole, so its fixed id "invite" is part of what is checked.
TEST(MucRoomInviteTest, TheInvitedJidIsMadeAMember)
{
    TFakeSession session;
    SendMemberGrant(session, QStringLiteral("lobby@conf.example.org"), QStringLiteral("romeo@example.org"));
    ASSERT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(session.Sent[0], u"<iq type=\"set\" to=\"lobby@conf.example.org\" id=\"invite\">"
                               u"<query xmlns=\"http://jabber.org/protocol/muc#admin\">"
                               u"<item jid=\"romeo@example.org\" affiliation=\"member\"/></query></iq>");
}

}  // namespace
