// Group chat through the real ejabberd and Prosody rooms: the main window
// creates a room, a second client (a bare session of another account)
// joins it, and the two talk, privately too; the user changes nick, kicks
// and bans with reasons the other side sees, edits the ban list, leaves and
// rejoins with the history shown once, and joins the room again by itself
// at the next log-in; the room is bookmarked in private storage and an
// invitation carries the room's password to a contact only.
#include "app/signinworld.h"
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/customconfform.h"
#include "conversations/gcjidlistform.h"
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "core/history.h"
#include "core/roombookmarks.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/ziobject.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/dragobjects.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "services/dataform.h"

#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>

using zirk::test::Peer;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// The second client: a bare session that records every stanza it gets.
struct TRoomPeer
{
    // The constructor only sets the session up and does not connect, so the fixture can still
    // change the port and the TLS settings on s. The handlers capture this, so the object must
    // keep its address while the session lives; the fixture holds it by pointer.
    TRoomPeer(const Peer& peer, const QByteArray& user, const QByteArray& password)
    {
        AimAtServer(s, peer, user, password, QStringLiteral("peer"));
        s.ConnectTimeoutMs = kWaitMs;
        s.OnLogin = [this](TZIRS*) { online = true; };
        s.OnDisconnect = [this](TZIRS*) { online = false; };
        // Messages and presences go into one list as XML text, in order of arrival. Iq answers do
        // not land here; a test that needs one adds a callback for its id.
        s.OnMessage = [this](TZIRS*, std::unique_ptr<TZIMessage>, TXMLTag& tag) { received << tag.ToXml(); };
        s.OnPresence = [this](TZIRS*, TXMLTag& tag) { received << tag.ToXml(); };
    }
    // Leaving happens in the destructor's body, while online and received, which the handlers
    // write to, still exist.
    ~TRoomPeer() { LeaveServer(s); }
    // Returns the first recorded stanza that holds all the parts as plain substrings, in whatever
    // order. Parts spread over two stanzas do not match, and an empty string means no match. The
    // search sees raw XML, so attributes are given with double quotes and text in its escaped
    // form.
    QString Find(const QStringList& parts) const
    {
        for (const QString& x : received) {
            bool all = true;
            for (const QString& p : parts)
                all = all && x.contains(p);
            if (all)
                return x;
        }
        return QString();
    }
    // A stanza recorded earlier ends the wait at once. Clear received before an action whose
    // answer looks like one that has already come.
    bool Wait(const QStringList& parts) { return WaitUntil([&] { return !Find(parts).isEmpty(); }, kWaitMs); }
    void Join(const QString& room, const QString& nick)
    {
        // Room and nick go into the XML as they are, so they must hold no quotes or markup. The
        // call returns before the room answers; callers wait for status 110 or an error.
        s.SendText(QStringLiteral("<presence to='%1/%2'><x xmlns='http://jabber.org/protocol/muc'/></presence>")
                       .arg(room, nick));
    }
    void Leave(const QString& room, const QString& nick)
    {
        s.SendText(QStringLiteral("<presence to='%1/%2' type='unavailable'/>").arg(room, nick));
    }
    void Say(const QString& to, const QString& type, const QString& body)
    {
        // Only the body is escaped: "hello from bob & co" travels with &amp;amp; in place of the
        // ampersand. Passing all three values in one arg call keeps a percent sign in the body
        // from being taken for a place marker.
        s.SendText(QStringLiteral("<message to='%1' type='%2'><body>%3</body></message>")
                       .arg(to, type, body.toHtmlEscaped()));
    }

    TZIRS s;
    bool online = false;
    QStringList received;
};

// Each test runs once per server name given at the end of the file. SetUp leaves the second client
// online and the main account configured but not signed in, so a test starts with SignInMain. The
// room name is unique per test, which keeps runs on one server apart.
class RoomsOnServer : public SigninWorld, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        SigninWorld::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one has to
        // stop by itself.
        if (HasFatalFailure())
            return;
        // The fixture's server stands in for the main one.
        ejabberd = zirk::test::ReadPeer(QString::fromLatin1(GetParam()));
        ASSERT_TRUE(ejabberd.Available()) << ejabberd.Error.toStdString();
        ASSERT_FALSE(ejabberd.MucDomain().isEmpty());
        // Fresh accounts where the server registers them in band for this
        // client; the server's own two accounts otherwise.
        const bool fresh = ejabberd.Name == u"ejabberd";
        userA = fresh ? UniqueName("rooma") : ejabberd.User(1);
        // The ampersand and angle bracket must be escaped wherever the password is written into
        // XML, so a missed escape shows up as a failed log-in.
        passwordA = fresh ? QByteArray("pw&<room") : ejabberd.Password(1);
        userB = fresh ? UniqueName("roomb") : ejabberd.User(2);
        passwordB = fresh ? QByteArray("pw&<room") : ejabberd.Password(2);
        peer = std::make_unique<TRoomPeer>(ejabberd, userB, passwordB);
        // A server without digest log-in takes the password over TLS only.
        const bool overTls = !ejabberd.Digest();
        if (overTls) {
            // These have to be set before Connect below. The main account gets the same treatment
            // at the end of SetUp.
            peer->s.Port = QString::number(ejabberd.TlsPort());
            peer->s.UseSSL = true;
            peer->s.ExtraCaFile = ejabberd.CaFile();
            peer->s.Plaintext = true;
        }
        peer->s.Connect(fresh);
        ASSERT_TRUE(WaitUntil([&] { return peer->online; }, kWaitMs));
        // A session that has sent no presence is not available, and servers do not deliver
        // messages for the bare JID to it. The first test invites this client by its bare JID.
        peer->s.SendText(QStringLiteral("<presence/>"));
        // This is only an address. The room comes into being when its first occupant enters: the
        // main window in the first test, the second client in the other.
        room = QString::fromUtf8(UniqueName("lobby") + "@" + ejabberd.MucDomain());
        // Questions and boxes of the room windows are answered here.
        TGroupChatForm::ShowMessageBox = [this](const QString& text, bool) { boxes << text; };
        // Returning true stands for a confirmed question. A test puts its text in answer before
        // the click that asks; the text stays until it is replaced, so a step that forgets to set
        // it gets the previous one.
        TGroupChatForm::AskText = [this](const QString&, const QString&, QString& value) {
            value = answer;
            return true;
        };
        StartAccount();
        UseServerAccount(userA, passwordA);
        // With 1 the first log-in registers the account. The tests set it back to 0 after
        // SignInMain, so that a later log-in uses the account that now exists.
        SetOption("server/newaccount", fresh ? QStringLiteral("1") : QStringLiteral("0"));
        if (overTls)
            UseServerOverTls();
    }
    void TearDown() override
    {
        EndSession(true);
        delete Main;
        // Main outlives this function as a variable, so it is cleared for whatever looks at it
        // next. The second client goes after the main window, and the base fixture comes last.
        Main = nullptr;
        peer.reset();
        SigninWorld::TearDown();
    }

    // The window is looked up anew at each call and is null while the room has none. Leaving and
    // rejoining makes another window, so a pointer taken from here is good only until the room is
    // closed.
    TGroupChatForm* Window() const { return FindRoomWindow(room); }
    bool ViewShows(const QString& text) const
    {
        // This waits for text that is expected and gives false after kWaitMs. To check that a text
        // is absent, read PlainText directly after waiting for something that comes with or after
        // it.
        return WaitUntil([&] { return Window() && Window()->ChatView->PlainText().contains(text); }, kWaitMs);
    }
    QString PeerJidInRoom(const QString& nick) const { return room + u'/' + nick; }

    QByteArray userA, passwordA, userB, passwordB;
    QString room;
    // The text AskText hands back: in turn the bookmark's name, the kick reason and the ban
    // reason.
    QString answer;
    QStringList boxes;
    std::unique_ptr<TRoomPeer> peer;
};

// One long run over a single room, where each step starts from the state the last one left: bob is
// inside, then kicked, banned and let back in. ASSERT guards what later steps need, while EXPECT
// lets the run go on. The pointer w is valid up to CloseItemClick; after that Window() is asked
// each time.
TEST_P(RoomsOnServer, CreateTalkModerateLeaveRejoinAndAutoJoin)
{
    SignInMain();
    SetOption("server/newaccount", QStringLiteral("0"));

    // Create the room from the join dialog; it opens to others once the
    // user submits its form, where the description typed stands.
    TCustomConfForm* dialog = ShowJoinDialog(QString::fromUtf8(ejabberd.MucDomain()), QString());
    // The dialog was given the domain already, so only the part before the @ is typed; together
    // they make up the address in room.
    dialog->NameEdit->setCurrentText(JidUser(room));
    dialog->NickEdit->setText(QStringLiteral("alice"));
    dialog->DescEdit->setText(QStringLiteral("Where <we> meet"));
    // The handler is called directly below, which bypasses the button, so its enabled state needs
    // a check of its own.
    ASSERT_TRUE(dialog->OkBtn->isEnabled());
    dialog->OkBtnClick();
    ASSERT_TRUE(WaitUntil([&] { return Window() && Window()->Room.Joined() && Window()->isVisible(); }, kWaitMs));
    TGroupChatForm* w = Window();
    EXPECT_EQ(w->OwnNick(), u"alice");
    EXPECT_EQ(w->Room.OwnRole(), u"moderator");
    EXPECT_TRUE(w->ToolsButton->isVisibleTo(w));
    ASSERT_TRUE(w->Room.Created());
    // One form of the room, the room window's.
    const auto roomForms = [&] {
        QList<TDataForm*> found;
        // Forms are matched by the bare JID of their sender, so data forms from elsewhere do not
        // count.
        for (TXForm* f : TXForm::Forms())
            if (auto* d = qobject_cast<TDataForm*>(f); d && SameBareJid(d->Sender(), room))
                found << d;
        return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return !roomForms().isEmpty(); }, kWaitMs));
    QCoreApplication::processEvents();
    // A window closed with deleteLater stays in the list of forms until its deferred delete is
    // delivered, and processEvents alone may leave that event waiting. Sending it by hand makes
    // the count below one of live forms only.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(roomForms().size(), 1);
    TDataForm* form = roomForms().first();
    ASSERT_FALSE(form->Forms().empty());
    QString description;
    // Fields and controls run in parallel: control i edits field i. Both sizes bound the loop, and
    // if the field is absent or is not a line edit, the description stays empty and the check
    // below fails.
    for (size_t i = 0; i < form->Forms()[0].Fields.size() && i < form->Controls().size(); ++i)
        if (form->Forms()[0].Fields[i].Var == u"muc#roomconfig_roomdesc")
            if (auto* edit = qobject_cast<QLineEdit*>(form->Controls()[i]))
                description = edit->text();
    EXPECT_EQ(description, u"Where <we> meet");
    form->SubmitButtonClick();
    // The room took the form once its answer released the wait window.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The wait window also goes by deferred delete, so each poll delivers those events
            // before it looks at the list.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return PendingForms
                   && std::none_of(PendingForms->begin(), PendingForms->end(),
                                   [&](const TPendingForm& p) { return SameBareJid(p.To, room); });
        },
        kWaitMs));
    // A new room is locked to others until its owner submits the configuration, so this join
    // succeeds only if the form was accepted.
    peer->Join(room, QStringLiteral("bob"));
    // Status 110 marks the presence a room sends an occupant about itself, which tells that bob is
    // in and not merely that someone is.
    ASSERT_TRUE(peer->Wait({QStringLiteral("from=\"%1\"").arg(PeerJidInRoom(QStringLiteral("bob"))),
                            QStringLiteral("code=\"110\"")}))
        << peer->received.join(u'\n').toStdString();
    EXPECT_TRUE(peer->Find({QStringLiteral("type=\"error\"")}).isEmpty()) << "the room was unlocked";
    // The main window hears of bob over its own connection, so his arrival there is waited for
    // separately.
    ASSERT_TRUE(WaitUntil([&] { return w->Room.Find(QStringLiteral("bob")) != nullptr; }, kWaitMs));
    EXPECT_TRUE(w->OccupantRow(QStringLiteral("bob")));
    // The room keeps the description and tells it.
    QString info;
    // The callback is in place before the request goes out, so the answer cannot be missed. It
    // writes to a local variable, which the wait below keeps alive until the answer is in.
    Main->Session->AddCallback(
        QStringLiteral("/iq[@id=\"descinfo\"]"), true,
        [&](TXMLTag& tag, int) {
            info = tag.ToXml();
            return true;
        },
        -1);
    Main->Session->SendText(
        QStringLiteral("<iq type='get' to='%1' id='descinfo'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>")
            .arg(room));
    ASSERT_TRUE(WaitUntil([&] { return !info.isEmpty(); }, kWaitMs));
    // The text must be escaped exactly once; escaping it twice on the way would give &amp;amp;lt;
    // here.
    EXPECT_TRUE(info.contains(QStringLiteral("Where &lt;we&gt; meet"))) << info.toStdString();

    // Bookmarked in private storage, where the server keeps it.
    bool stored = false;
    w->Bookmarks.OnDone = [&](bool ok) { stored = ok; };
    answer = QStringLiteral("Our <lobby>");
    w->AddToBookmarksItemClick();
    ASSERT_TRUE(WaitUntil([&] { return stored; }, kWaitMs));
    QString bookmarks;
    // The server is asked directly, so the check does not rest on what the client remembers of its
    // own bookmarks.
    Main->Session->AddCallback(
        QStringLiteral("/iq[@id=\"bmcheck\"]"), true,
        [&](TXMLTag& tag, int) {
            bookmarks = tag.ToXml();
            return true;
        },
        -1);
    Main->Session->SendText(QStringLiteral("<iq type='get' id='bmcheck'><query xmlns='jabber:iq:private'>"
                                           "<storage xmlns='storage:bookmarks'/></query></iq>"));
    ASSERT_TRUE(WaitUntil([&] { return !bookmarks.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(bookmarks.contains(QStringLiteral("jid=\"%1\"").arg(room))) << bookmarks.toStdString();
    EXPECT_TRUE(bookmarks.contains(QStringLiteral("Our &lt;lobby&gt;"))) << bookmarks.toStdString();
    // The stored room is listed with the contacts, and is not offered again.
    ASSERT_TRUE(Main->Session->Roster->Find(room));
    EXPECT_EQ(Main->Session->Roster->Find(room)->ItemType, u"conference");
    // The signal runs what the window does before its menu opens, without opening the menu.
    emit w->GroupChatMenu->aboutToShow();
    EXPECT_FALSE(w->AddToBookmarksItem->isVisible());

    // Subject and talk both ways.
    w->ChangeSubject(QStringLiteral("Topic <1>"));
    ASSERT_TRUE(peer->Wait({QStringLiteral("<subject>Topic &lt;1&gt;</subject>")}));
    // The subject is waited for because it changes when the room sends it back, not when it is
    // asked for; the other test shows the refused case.
    ASSERT_TRUE(WaitUntil([&] { return w->Subject == u"Topic <1>"; }, kWaitMs));
    EXPECT_TRUE(w->Caption().contains(QStringLiteral("Topic <1>")));
    QTest::keyClicks(w->MessageEditor, QStringLiteral("hello from alice"));
    w->SendBtnClick();
    ASSERT_TRUE(peer->Wait({QStringLiteral("type=\"groupchat\""), QStringLiteral("hello from alice")}));
    EXPECT_TRUE(ViewShows(QStringLiteral("hello from alice")));
    peer->Say(room, QStringLiteral("groupchat"), QStringLiteral("hello from bob & co"));
    EXPECT_TRUE(ViewShows(QStringLiteral("hello from bob & co")));

    // Private messages both ways; the occupant asked for typing notices.
    peer->s.SendText(QStringLiteral("<message to='%1' type='chat' id='pm1'><body>psst</body>"
                                    "<x xmlns='jabber:x:event'><composing/></x></message>")
                         .arg(PeerJidInRoom(QStringLiteral("alice"))));
    ASSERT_TRUE(WaitUntil([&] { return ChatWindowOf(PeerJidInRoom(QStringLiteral("bob"))) != nullptr; }, kWaitMs));
    TChatForm* chat = ChatWindowOf(PeerJidInRoom(QStringLiteral("bob")));
    ASSERT_TRUE(WaitUntil([&] { return chat->ChatView->PlainText().contains(QStringLiteral("psst")); }, kWaitMs));
    // The private window already shows the text at this point, so its absence from the room's view
    // means something.
    EXPECT_FALSE(w->ChatView->PlainText().contains(QStringLiteral("psst")));
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("psst back"));
    // The notice is awaited before the send button is used, so it is the typing that caused it and
    // not the message.
    ASSERT_TRUE(peer->Wait({QStringLiteral("<composing/>"), QStringLiteral("<id>pm1</id>"),
                            QStringLiteral("from=\"%1\"").arg(PeerJidInRoom(QStringLiteral("alice")))}))
        << "a room occupant hears of the typing too";
    chat->SendBtnClick();
    ASSERT_TRUE(peer->Wait({QStringLiteral("type=\"chat\""), QStringLiteral("psst back"),
                            QStringLiteral("from=\"%1\"").arg(PeerJidInRoom(QStringLiteral("alice")))}));

    // A normal message from an occupant waits on the occupant's row.
    peer->s.SendText(QStringLiteral("<message to='%1'><subject>note</subject><body>for you</body></message>")
                         .arg(PeerJidInRoom(QStringLiteral("alice"))));
    ASSERT_TRUE(WaitUntil([&] { return w->OccupantQueue(QStringLiteral("bob")) != nullptr; }, kWaitMs));
    EXPECT_EQ(w->OccupantQueue(QStringLiteral("bob"))->GetItem(0)->Body, u"for you");
    EXPECT_EQ(Main->UnreadQueue(PeerJidInRoom(QStringLiteral("bob"))), nullptr);
    EXPECT_FALSE(w->ChatView->PlainText().contains(QStringLiteral("for you")));

    // Nick change: the room confirms it and the row follows.
    w->ChangeNick(QStringLiteral("alice2"));
    // Status 303 comes with an unavailable presence for the old nick that names the new one. Taken
    // without the code, it would read as alice leaving, hence the Joined check below.
    ASSERT_TRUE(peer->Wait({QStringLiteral("code=\"303\""), QStringLiteral("nick=\"alice2\"")}));
    ASSERT_TRUE(WaitUntil([&] { return w->OwnNick() == u"alice2" && !w->Room.NickChangePending(); }, kWaitMs));
    EXPECT_TRUE(w->OccupantRow(QStringLiteral("alice2")));
    EXPECT_FALSE(w->OccupantRow(QStringLiteral("alice")));
    EXPECT_TRUE(w->Room.Joined()) << "a nick change is no leaving";

    // Kick with a reason.
    w->MenuOccupantJid = PeerJidInRoom(QStringLiteral("bob"));
    answer = QStringLiteral("behave");
    w->KickItemClick();
    ASSERT_TRUE(peer->Wait({QStringLiteral("code=\"307\""), QStringLiteral("<reason>behave</reason>")}));
    ASSERT_TRUE(WaitUntil([&] { return !w->Room.Find(QStringLiteral("bob")); }, kWaitMs));
    EXPECT_TRUE(ViewShows(QStringLiteral("(behave)")));
    // The expected line is built from the program's own language strings, so it holds in whatever
    // language is loaded.
    EXPECT_TRUE(ViewShows(QStringLiteral("bob ") + Msg("groupchat_has_been_kicked") + u' ' + Msg("groupchat_by")))
        << "a kick is told as such: " << w->ChatView->PlainText().right(300).toStdString();

    // Ban with a reason, by the real JID the room shows its moderators.
    peer->received.clear();
    peer->Join(room, QStringLiteral("bob"));
    ASSERT_TRUE(WaitUntil([&] { return w->Room.Find(QStringLiteral("bob")) != nullptr; }, kWaitMs));
    // Only the bare JIDs are compared, because a ban holds for the account whatever nick or
    // resource it comes with.
    EXPECT_TRUE(SameBareJid(w->Room.Find(QStringLiteral("bob"))->Jid, peer->s.GetMyJid()));
    answer = QStringLiteral("gone");
    w->BanItemClick();
    ASSERT_TRUE(peer->Wait({QStringLiteral("code=\"301\""), QStringLiteral("<reason>gone</reason>")}));
    peer->received.clear();
    peer->Join(room, QStringLiteral("bob"));
    ASSERT_TRUE(peer->Wait({QStringLiteral("type=\"error\"")})) << "a banned user cannot come back";

    // The ban list shows the banned JID; removing it lets the user back.
    w->OpenList(1);
    ASSERT_TRUE(WaitUntil([&] { return TXForm::FirstForm<TGCJidListForm>() != nullptr; }, kWaitMs));
    TGCJidListForm* list = TXForm::FirstForm<TGCJidListForm>();
    // The window can exist before the room has answered, so the rows are awaited separately.
    ASSERT_TRUE(WaitUntil([&] { return list->ItemList->topLevelItemCount() > 0; }, kWaitMs));
    ASSERT_TRUE(SameBareJid(list->ItemList->topLevelItem(0)->text(0), peer->s.GetMyJid()));
    list->ItemList->setCurrentItem(list->ItemList->topLevelItem(0));
    list->RemoveSelected();
    list->OkButtonClick();
    peer->received.clear();
    peer->Join(room, QStringLiteral("bob"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The removal and this join travel over different connections, so the join may get
            // there first and be refused. Each refusal clears the record and joins again, until
            // status 110 arrives. Without the clearing, one old error would send a new join at
            // every poll.
            if (!peer->Find({QStringLiteral("code=\"110\"")}).isEmpty())
                return true;
            if (!peer->Find({QStringLiteral("type=\"error\"")}).isEmpty()) {
                peer->received.clear();
                peer->Join(room, QStringLiteral("bob"));
            }
            return false;
        },
        kWaitMs))
        << "the ban was lifted: " << w->ChatView->PlainText().right(400).toStdString();

    // A password on the room; invitations carry it to contacts only.
    const QString bJid = BareJid(peer->s.GetMyJid());
    Main->Session->SendText(
        QStringLiteral("<iq type='set' to='%1' id='roompw'><query xmlns='http://jabber.org/protocol/muc#owner'>"
                       "<x xmlns='jabber:x:data' type='submit'>"
                       "<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                       "<field var='muc#roomconfig_passwordprotectedroom'><value>1</value></field>"
                       "<field var='muc#roomconfig_roomsecret'><value>se&amp;cret</value></field></x></query></iq>")
            .arg(room));
    // The configuration above was sent past the window, so the window is given the password
    // separately. Its plain se&cret is the same value as the escaped text in the form.
    SetRoomWindowPassword(room, QStringLiteral("se&cret"));
    EXPECT_EQ(w->Password(), u"se&cret");
    peer->received.clear();
    Main->InviteToRoom(room, bJid);
    ASSERT_TRUE(peer->Wait({QStringLiteral("jabber:x:conference"), room}));
    // The wait above has just succeeded, so Find returns a real invitation here and not an empty
    // string, which would pass for free.
    EXPECT_FALSE(peer->Find({QStringLiteral("jabber:x:conference")}).contains(QStringLiteral("se&amp;cret")))
        << "no password for a stranger";
    Main->Session->SendText(
        QStringLiteral("<iq type='set' id='addb'><query xmlns='jabber:iq:roster'><item jid='%1'/></query></iq>")
            .arg(bJid));
    // The client's own roster must hold the contact before the drop, or the invitee would still
    // count as a stranger.
    ASSERT_TRUE(WaitUntil([&] { return Main->Session->Roster->Find(bJid) != nullptr; }, kWaitMs));
    peer->received.clear();
    // The contact dragged from the contact list onto the room's view.
    TRosterDragObject dragged(bJid, QString());
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    // The events go to the viewport, since that is the widget a scroll area receives drags on.
    // sendEvent returns after handling, so acceptance can be read at once.
    QCoreApplication::sendEvent(w->ChatView->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w->ChatView->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(peer->Wait({QStringLiteral("jabber:x:conference"), QStringLiteral("<password>se&amp;cret</password></x>")}));
    QByteArray day;
    ASSERT_TRUE(ReadHistoryDayFile(HistoryDayFile(bJid, QDate::currentDate()), day));
    EXPECT_TRUE(day.contains("jabber:x:conference"));
    EXPECT_FALSE(day.contains("se&amp;cret")) << "the history keeps no password";
    // The password lets the invitee in.
    peer->Leave(room, QStringLiteral("bob"));
    peer->received.clear();
    peer->s.SendText(QStringLiteral("<presence to='%1/bob'><x xmlns='http://jabber.org/protocol/muc'>"
                                    "<password>se&amp;cret</password></x></presence>")
                         .arg(room));
    ASSERT_TRUE(peer->Wait({QStringLiteral("code=\"110\"")})) << peer->received.join(u'\n').toStdString();
    // The room opens again without a password.
    Main->Session->SendText(
        QStringLiteral("<iq type='set' to='%1' id='roomnopw'><query xmlns='http://jabber.org/protocol/muc#owner'>"
                       "<x xmlns='jabber:x:data' type='submit'>"
                       "<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                       "<field var='muc#roomconfig_passwordprotectedroom'><value>0</value></field>"
                       "<field var='muc#roomconfig_roomsecret'><value></value></field></x></query></iq>")
            .arg(room));

    // Leave and come back: the room's history shows once.
    w->CloseItemClick();
    ASSERT_TRUE(WaitUntil([&] { return Window() == nullptr; }, kWaitMs));
    JoinRoomWindow(room, QStringLiteral("alice"), QString(), false);
    // A message box also ends the wait, so a refused join fails at once with its text instead of
    // running into the time limit.
    ASSERT_TRUE(WaitUntil([&] { return Window() && (Window()->Room.Joined() || !boxes.isEmpty()); }, kWaitMs));
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
    // A room sends its subject after the history, so once the subject is there the lines can be
    // counted.
    ASSERT_TRUE(WaitUntil([&] { return Window() && Window()->Room.Joined() && !Window()->Subject.isEmpty(); }, kWaitMs));
    ASSERT_TRUE(ViewShows(QStringLiteral("hello from bob & co")));
    // The same line could come from the room and from the local history; showing both would make
    // the count 2.
    EXPECT_EQ(Window()->ChatView->PlainText().count(QStringLiteral("hello from bob & co")), 1);
    EXPECT_EQ(Window()->ChatView->PlainText().count(QStringLiteral("hello from alice")), 1);

    // Auto-join at the next log-in, hidden.
    Main->Lists().AutoJoinRooms = QStringList{room};
    // The list is saved before the window is deleted, because the next main window has to read it
    // from the preferences.
    Main->SavePreferences();
    EndSession(true);
    delete Main;
    Main = nullptr;
    SignInMain();
    ASSERT_TRUE(WaitUntil([&] { return Window() && Window()->Room.Joined(); }, kWaitMs));
    EXPECT_FALSE(Window()->isVisible()) << "rooms joined at log-in stay hidden";
    // The connection is lost and the program signs in again: the room is
    // joined again in the background, the main menu lists it, and its
    // entry shows the window.
    Main->Connection().AutoReconnect = true;
    Unexpected->CountdownExpected = true;
    Main->Session->DropConnection(QStringLiteral("gone"));
    // The old window must be gone first, or the wait for a joined room below could be met by it.
    ASSERT_TRUE(WaitUntil([&] { return !Main->Online && !Window(); }, kWaitMs));
    Main->Components().IdleTimer->stop();
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(SignedIn());
    ASSERT_TRUE(WaitUntil([&] { return Window() && Window()->Room.Joined(); }, kWaitMs));
    EXPECT_FALSE(Window()->isVisible());
    Main->MainMenuPopup();
    QAction* entry = nullptr;
    for (QAction* a : Main->Components().MainMenu->actions()) {
        if (a->isVisible() && a->property("hiddenRoom").isValid())
            entry = a;
    }
    ASSERT_TRUE(entry) << "the main menu lists the room";
    entry->trigger();
    EXPECT_TRUE(Window()->isVisible());
    // The bookmark is read back from the server's storage and listed.
    QList<TRoomBookmark> storedRooms;
    // A separate flag tells an empty answer from no answer yet; the size check then reports the
    // empty one.
    bool read = false;
    RequestRoomBookmarks(*Main->Session, [&](const QList<TRoomBookmark>& rooms) {
        storedRooms = rooms;
        read = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return read; }, kWaitMs));
    ASSERT_EQ(storedRooms.size(), 1);
    EXPECT_EQ(storedRooms[0].Jid, room);
    EXPECT_EQ(storedRooms[0].Name, u"Our <lobby>");
    ASSERT_TRUE(Main->Session->Roster->Find(room));
    EXPECT_EQ(Main->Session->Roster->Find(room)->Name, u"Our <lobby>");
    // The room is taken off the saved list again, so the preferences do not keep it after the
    // test.
    Main->Lists().AutoJoinRooms.clear();
    Main->SavePreferences();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
}

// Here the roles are swapped: the second client owns the room and the main window enters as a
// plain participant, so the room itself decides on the subject. No window may show a subject
// before the room has sent it.
TEST_P(RoomsOnServer, ARefusedSubjectIsNotShownAndTheRoomsNameIsTheCaption)
{
    SignInMain();
    SetOption("server/newaccount", QStringLiteral("0"));
    // The other client makes the room; its participants may not set the
    // subject.
    peer->Join(room, QStringLiteral("bob"));
    // Status 201 tells the occupant that the join created the room, which makes bob the owner who
    // may send the form below.
    ASSERT_TRUE(peer->Wait({QStringLiteral("code=\"201\"")})) << peer->received.join(u'\n').toStdString();
    QString configured;
    peer->s.AddCallback(
        QStringLiteral("/iq[@id=\"cfg\"]"), true,
        [&](TXMLTag& tag, int) {
            // The type is kept rather than a flag, so an error answer ends the wait and then fails
            // the comparison with "result".
            configured = tag.GetAttribute("type");
            return true;
        },
        -1);
    peer->s.SendText(QStringLiteral("<iq type='set' to='%1' id='cfg'><query xmlns='http://jabber.org/protocol/muc#owner'>"
                                    "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'>"
                                    "<value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                                    "<field var='muc#roomconfig_roomname'><value>Bob &amp; co</value></field>"
                                    "<field var='muc#roomconfig_changesubject'><value>0</value></field>"
                                    "</x></query></iq>")
                         .arg(room));
    ASSERT_TRUE(WaitUntil([&] { return !configured.isEmpty(); }, kWaitMs));
    ASSERT_EQ(configured, u"result");
    // The subject is set before alice enters, so she gets it as part of joining.
    peer->s.SendText(
        QStringLiteral("<message to='%1' type='groupchat'><subject>Bob's topic</subject></message>").arg(room));

    JoinRoomWindow(room, QStringLiteral("alice"), QString(), false);
    ASSERT_TRUE(WaitUntil([&] { return Window() && Window()->Room.Joined() && Window()->Subject == u"Bob's topic"; },
                          kWaitMs));
    TGroupChatForm* w = Window();
    EXPECT_TRUE(w->Room.OwnRole().isEmpty()) << "a participant";
    EXPECT_FALSE(w->Room.Created());
    // The room's name, once the room tells it.
    ASSERT_TRUE(WaitUntil([&] { return w->RoomInfo && w->RoomInfo->Done; }, kWaitMs));
    EXPECT_EQ(w->Caption(), QStringLiteral("Bob & co - Bob's topic"));

    // Refused: a notice, and neither window shows the subject.
    const qsizetype before = w->ChatView->PlainText().size();
    peer->received.clear();
    w->ChangeSubject(QStringLiteral("Alice's topic"));
    ASSERT_TRUE(WaitUntil([&] { return w->ChatView->PlainText().mid(before).contains(u'['); }, kWaitMs));
    EXPECT_EQ(w->Subject, u"Bob's topic");
    EXPECT_FALSE(w->Caption().contains(QStringLiteral("Alice")));
    // What the room does tell, shows.
    peer->s.SendText(QStringLiteral("<message to='%1' type='groupchat'><subject>Second</subject></message>").arg(room));
    ASSERT_TRUE(WaitUntil([&] { return w->Subject == u"Second"; }, kWaitMs));
    // The room took the refused subject before "Second", so had it been passed on, it would have
    // gone out first.
    EXPECT_TRUE(peer->Find({QStringLiteral("Alice's topic")}).isEmpty()) << "the room passed nothing on";

    // The owner names the room anew: the caption follows.
    configured.clear();
    peer->s.AddCallback(
        QStringLiteral("/iq[@id=\"cfg2\"]"), true,
        [&](TXMLTag& tag, int) {
            configured = tag.GetAttribute("type");
            return true;
        },
        -1);
    peer->s.SendText(QStringLiteral("<iq type='set' to='%1' id='cfg2'><query xmlns='http://jabber.org/protocol/muc#owner'>"
                                    "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'>"
                                    "<value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                                    "<field var='muc#roomconfig_roomname'><value>Bob's hall</value></field>"
                                    "</x></query></iq>")
                         .arg(room));
    ASSERT_TRUE(WaitUntil([&] { return !configured.isEmpty(); }, kWaitMs));
    ASSERT_EQ(configured, u"result");
    // The window stays open and nothing is joined again, so the caption has to follow the change
    // by itself.
    EXPECT_TRUE(WaitUntil([&] { return w->Caption() == QStringLiteral("Bob's hall - Second"); }, kWaitMs))
        << w->Caption().toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
}

// The parameter becomes the last part of the test's name, as in /prosody. Such names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, RoomsOnServer, testing::Values("ejabberd", "prosody"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
