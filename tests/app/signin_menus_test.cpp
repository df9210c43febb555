// The contact menu of a real contact against ejabberd, driven through its
// named items: chat, rename, move to a group and remove, each seen in the
// roster the server pushes back and by the contact's own client; and an iq
// the client does not support, answered with an error.
#include "app/signinworld.h"
#include "conversations/chatutils.h"
#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/queryform.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contactmenus.h"
#include "mainwindow/contacttreeview.h"
#include "conversations/messageframeread.h"
#include "conversations/readmessage.h"
#include "gui/resmodule.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>

using zirk::test::Peer;
using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// A client of the server that grants every subscription request and notes
// the kinds of subscription presences it gets.
struct TMenuPeer
{
    // Handlers are set here, before a test calls Connect, so no event can arrive without one. They
    // capture this, so the object must stay where it was built; the tests keep it as a local.
    TMenuPeer(const Peer& peer, const QByteArray& user, const QByteArray& password, const QString& resource)
    {
        AimAtServer(s, peer, user, password, resource);
        s.ConnectTimeoutMs = kWaitMs;
        s.OnLogin = [this](TZIRS*) { online = true; };
        s.OnDisconnect = [this](TZIRS*) { online = false; };
        // The approval goes to the bare address, since a subscription belongs to the account and
        // not to one of its resources. Other kinds are only noted.
        s.OnSubscription = [this](TZIRS*, const QString& jid, int kind, const QString&, TXMLTag&) {
            // Noted before the reply and never cleared, so a test can look for a kind long after
            // it arrived: a request followed by a withdrawal leaves both in the list.
            kinds << kind;
            if (kind == SubscriptionRequest)
                s.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(BareJid(jid)));
        };
    }
    // The session is ended here, while online and kinds still exist, because the handlers write to
    // them. Members are destroyed in reverse order, so both would be gone before s itself.
    ~TMenuPeer() { LeaveServer(s); }

    TZIRS s;
    bool online = false;
    QList<int> kinds;
};

// Contacts are looked up afresh by address on each call, in the tree or in the roster, instead of
// being held across server pushes, which may change or remove them.
class ContactMenuOnServer : public SigninWorld
{
protected:
    // Does what a mouse press on the contact's entry does and returns the menu that it opens. The
    // menu stays open, so the caller hides it when done. An address without a node gives a test
    // failure and nullptr; EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    QMenu* OpenMenuOn(const QString& jid)
    {
        TRosterNode* node = Main->FindContactNode(jid);
        EXPECT_TRUE(node) << jid.toStdString();
        return node ? Main->RosterMouseDown(node, QPoint(10, 10)) : nullptr;
    }
    QAction* Item(const char* name) { return Main->Menus().Item(name); }
    // Null once the contact has left the visible roster, by removal or by hiding, so the waits
    // test the pointer before they read a field.
    TZIRosterItem* Contact(const QString& jid) { return Main->Session->Roster->Find(jid); }
};

// The steps build on each other: the rename, the move and the removal act on the contact that the
// subscription at the start put into the roster. A wait after each one keeps the next menu from
// opening on an old state.
TEST_F(ContactMenuOnServer, ContactMenuChatsRenamesMovesAndRemoves)
{
    // Holds & and <, which XML text has to escape, so that registering and signing in are tried
    // with such characters too.
    const QByteArray password = "pw&<menu";
    const QByteArray userA = UniqueName("menua");
    const QByteArray userB = UniqueName("menub");
    const QString jidB = QString::fromUtf8(userB + "@" + ejabberd.Domain());
    {
        // The first connection of an account uses Connect(true), which registers it; connections
        // to an existing account pass false. The block ends this session before the main window
        // signs in with the same account.
        TMenuPeer registration(ejabberd, userA, password, QStringLiteral("reg"));
        registration.s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return registration.online; }, kWaitMs));
        registration.s.Disconnect(true);
    }
    TMenuPeer bob(ejabberd, userB, password, QStringLiteral("pc"));
    bob.s.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return bob.online; }, kWaitMs));
    // A session without initial presence is not available in XMPP, and the server would not hand
    // it the subscription request that the handler has to approve.
    bob.s.SendText(QStringLiteral("<presence/>"));

    StartAccount();
    UseServerAccount(userA, password);
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    // From here the exchange runs by itself: the request reaches the second client, its handler
    // answers "subscribed", and the server then passes its presence on to the main window, which
    // the wait below sees in the node's image.
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidB));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Until the roster push has been handled there may be no node, so the pointer is
            // tested before the image.
            const TRosterNode* n = TContactList::Node(Main->FindContactNode(jidB));
            return n && n->ImageIndex == 0;
        },
        kWaitMs));

    // Chat.
    QMenu* menu = OpenMenuOn(jidB);
    // The items triggered below belong to UserMenu, so the test stops here if the node opened
    // another menu.
    ASSERT_EQ(menu, Main->Components().UserMenu);
    ASSERT_TRUE(Item("UserChatItem")->isVisible() && Item("UserChatItem")->isEnabled());
    Item("UserChatItem")->trigger();
    // Triggering an action from code does not close its menu, as a click would, so each step hides
    // the menu itself.
    menu->hide();
    EXPECT_TRUE(ChatWindowOf(jidB));

    // Rename: the server's push brings the new name.
    menu = OpenMenuOn(jidB);
    {
        // Armed before the trigger, because the form is filled in when it appears and Seen() is
        // asked right after the trigger returns.
        TWhenShown<TQueryForm> prompt([](TQueryForm* f) {
            // The angle brackets must survive the way out in the roster request and back in the
            // server's push.
            f->Edit->setText(QStringLiteral("Bob <the> builder"));
            f->OkBtn->Click();
        });
        Item("UserRenameItem")->trigger();
        ASSERT_TRUE(prompt.Seen());
    }
    menu->hide();
    ASSERT_TRUE(WaitUntil([&] { return Contact(jidB) && Contact(jidB)->Name == u"Bob <the> builder"; }, kWaitMs));
    // The tree is checked apart from the roster item, as the second place where the name has to
    // arrive. Only the start of the text is compared, which leaves room for anything shown after
    // the name.
    ASSERT_TRUE(WaitUntil([&] { return Main->FindContactNode(jidB)->text(0).startsWith(u"Bob <the> builder"); },
                          kWaitMs));

    // Move to a new group through "Other group...".
    menu = OpenMenuOn(jidB);
    // Found by object name under UserMenu. The search comes after the menu was opened, so the
    // group entries are those for this contact.
    QMenu* moveTo = Main->Components().UserMenu->findChild<QMenu*>(QStringLiteral("UserMoveToItemMenu"));
    ASSERT_TRUE(moveTo);
    ASSERT_TRUE(Item("UserMoveToItem")->isVisible());
    // Relies on "Other group..." being the last entry; the entries before it do not lead to the
    // prompt that is armed below.
    QAction* other = moveTo->actions().last();
    {
        TWhenShown<TQueryForm> prompt([](TQueryForm* f) {
            f->Edit->setText(QStringLiteral("Builders"));
            f->OkBtn->Click();
        });
        other->trigger();
        ASSERT_TRUE(prompt.Seen());
    }
    menu->hide();
    ASSERT_TRUE(WaitUntil([&] { return Contact(jidB) && Contact(jidB)->GetGroup() == u"Builders"; }, kWaitMs));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The group is the parent node of the contact. Its caption is compared by its start
            // only, so text after the group name does no harm.
            TRosterNode* node = Main->FindContactNode(jidB);
            return node && node->parent() && node->parent()->text(0).startsWith(u"Builders");
        },
        kWaitMs));

    // Remove: the contact leaves the roster and its client hears of it.
    menu = OpenMenuOn(jidB);
    {
        // Answers the confirmation with Yes. It has to exist before the trigger, as the box comes
        // up during it.
        TAnswerMessageBox yes(QMessageBox::Yes);
        Item("UserRemoveItem")->trigger();
        ASSERT_TRUE(yes.Seen());
    }
    menu->hide();
    // Both must go, the roster item and the tree node; either one left behind fails the test.
    ASSERT_TRUE(WaitUntil([&] { return !Contact(jidB) && !Main->FindContactNode(jidB); }, kWaitMs));
    // Removing a roster item makes the server cancel the subscriptions in both directions, which
    // the other side sees as a withdrawal. As kinds keeps all that came, it does not matter
    // whether this arrived before the wait began.
    EXPECT_TRUE(WaitUntil([&] { return bob.kinds.contains(SubscriptionWithdrawal); }, kWaitMs));
}

// A contact who never answers our request: the server keeps it pending
// (ask="subscribe"), and renaming, moving and hiding the contact still go
// through, with no error from the server in the unread queue.
TEST_F(ContactMenuOnServer, APendingContactIsRenamedMovedAndHidden)
{
    const QByteArray password = "pw&<pend";
    const QByteArray userA = UniqueName("penda");
    const QByteArray userB = UniqueName("pendb");
    const QString jidB = QString::fromUtf8(userB + "@" + ejabberd.Domain());
    // The second account is registered too, but signed out again. A TMenuPeer left online would
    // approve the request at once, and the contact could not stay pending.
    for (const QByteArray& user : {userA, userB}) {
        TMenuPeer registration(ejabberd, user, password, QStringLiteral("reg"));
        registration.s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return registration.online; }, kWaitMs));
        registration.s.Disconnect(true);
    }

    StartAccount();
    UseServerAccount(userA, password);
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    // The bare address of our own account, under which noErrorQueued looks for errors that came
    // back to us.
    const QString own = BareJid(Main->Session->GetMyJid());
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidB));
    // Waits for the item, its pending mark and its tree node together, since the menu needs the
    // node and the later checks need the mark.
    ASSERT_TRUE(WaitUntil([&] { return Contact(jidB) && Contact(jidB)->Ask == AskSubscribe && Main->FindContactNode(jidB); },
                          kWaitMs));
    // Passes when there is no queue or an empty one, and when no group for senders outside the
    // roster has appeared. It looks once and does not wait, so it is called after a wait has seen
    // the step's roster change. A failure here does not end the test.
    const auto noErrorQueued = [&] {
        const TZIMessages* queue = Main->UnreadQueue(own);
        EXPECT_TRUE(!queue || queue->Count() == 0) << "an error came back";
        EXPECT_FALSE(Main->Contacts().GroupNode(QStringLiteral("not_in_roster")));
    };

    // Rename.
    QMenu* menu = OpenMenuOn(jidB);
    {
        TWhenShown<TQueryForm> prompt([](TQueryForm* f) {
            f->Edit->setText(QStringLiteral("Quiet one"));
            f->OkBtn->Click();
        });
        Item("UserRenameItem")->trigger();
        ASSERT_TRUE(prompt.Seen());
    }
    menu->hide();
    ASSERT_TRUE(WaitUntil([&] { return Contact(jidB) && Contact(jidB)->Name == u"Quiet one"; }, kWaitMs));
    // The server still holds the request.
    EXPECT_EQ(Contact(jidB)->Ask, AskSubscribe);
    noErrorQueued();

    // Move to another group.
    menu = OpenMenuOn(jidB);
    QMenu* moveTo = Main->Components().UserMenu->findChild<QMenu*>(QStringLiteral("UserMoveToItemMenu"));
    ASSERT_TRUE(moveTo);
    {
        TWhenShown<TQueryForm> prompt([](TQueryForm* f) {
            f->Edit->setText(QStringLiteral("Waiting room"));
            f->OkBtn->Click();
        });
        moveTo->actions().last()->trigger();
        ASSERT_TRUE(prompt.Seen());
    }
    menu->hide();
    ASSERT_TRUE(WaitUntil([&] { return Contact(jidB) && Contact(jidB)->GetGroup() == u"Waiting room"; }, kWaitMs));
    noErrorQueued();

    // Advanced -> Hide: the server's push moves the item to the hidden list.
    menu = OpenMenuOn(jidB);
    // No prompt is armed, as this item acts without asking.
    Item("UserHideItem")->trigger();
    menu->hide();
    // Find no longer returns a hidden contact, so the item vanishes from here just as a removed
    // one would; the hidden list checked below tells the two apart.
    ASSERT_TRUE(WaitUntil([&] { return !Contact(jidB) && !Main->FindContactNode(jidB); }, kWaitMs));
    // Stops the test unless exactly one item is hidden, since GetHidden(0) is read next.
    ASSERT_EQ(Main->Session->Roster->HiddenCount(), 1);
    EXPECT_TRUE(SameBareJid(Main->Session->Roster->GetHidden(0)->Jid, jidB));
    noErrorQueued();
}

// A contact signed in twice sends an error outside any exchange: the
// entries that show it open it, by the menu, a double click and Enter.
TEST_F(ContactMenuOnServer, AStrayErrorOfAContactOpensFromItsEntries)
{
    const QByteArray password = "pw&<stray";
    const QByteArray userA = UniqueName("straya");
    const QByteArray userB = UniqueName("strayb");
    const QString jidB = QString::fromUtf8(userB + "@" + ejabberd.Domain());
    {
        TMenuPeer registration(ejabberd, userA, password, QStringLiteral("reg"));
        registration.s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return registration.online; }, kWaitMs));
        registration.s.Disconnect(true);
    }
    // This connection registers the account, so it has to be finished before the phone, which
    // passes false, signs in to the same account.
    TMenuPeer pc(ejabberd, userB, password, QStringLiteral("pc"));
    pc.s.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return pc.online; }, kWaitMs));
    TMenuPeer phone(ejabberd, userB, password, QStringLiteral("phone"));
    phone.s.Connect(false);
    ASSERT_TRUE(WaitUntil([&] { return phone.online; }, kWaitMs));
    // Both resources announce themselves, which gives the contact an entry for each of them in the
    // tree, next to its own.
    pc.s.SendText(QStringLiteral("<presence/>"));
    phone.s.SendText(QStringLiteral("<presence/>"));

    StartAccount();
    UseServerAccount(userA, password);
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    // With the pop-up off the error stays queued and marks the entries. Otherwise the reader could
    // open by itself, and the ways of opening it would not be tested.
    SetPref("popup/error", QStringLiteral("0"));
    // The full address, because the server answers an iq to a bare address itself and only one to
    // a full address reaches the client.
    const QString own = Main->Session->GetMyJid();
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidB));
    const QString pcJid = jidB + QStringLiteral("/pc");
    // The entries of both resources must be there before errors are sent, as some of the cases
    // open the error from the entry of "/pc".
    ASSERT_TRUE(WaitUntil([&] { return Main->FindContactNode(pcJid) && Main->FindContactNode(jidB + QStringLiteral("/phone")); },
                          kWaitMs));
    // The server may send the approval after the presences; its notice
    // pops up, and must not be the window the reads below find.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Looks through the open forms for a reader that shows a system message, which is the
            // notice of the approval.
            for (TXForm* f : TXForm::Forms()) {
                const auto* r = qobject_cast<TReadMessageForm*>(f);
                if (r && r->MsgReader->Message().MsgType == MessageSysmsg)
                    return true;
            }
            return false;
        },
        kWaitMs));

    enum Way { ByMenu, ByDoubleClick, ByEnter };
    // All three ways are tried on the contact's own entry, the menu and the double click also on
    // the entry of the resource that sent the error.
    const struct
    {
        QString entry;
        Way way;
    } cases[] = {{jidB, ByMenu}, {jidB, ByDoubleClick}, {jidB, ByEnter}, {pcJid, ByMenu}, {pcJid, ByDoubleClick}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.toStdString() + " by "
                     + (c.way == ByMenu ? "menu" : c.way == ByDoubleClick ? "double click" : "Enter"));
        // Closes the readers of the notice and of the previous case, so that the reader found
        // below can only be the one this case opened.
        for (TXForm* f : TXForm::Forms()) {
            if (qobject_cast<TReadMessageForm*>(f))
                delete f;
        }
        // The id belongs to no request that the main window has sent, so the error is taken as a
        // message of its own and not as an answer. Each case sends it anew, since reading it
        // empties the queue.
        pc.s.SendText(QStringLiteral("<iq type='error' id='random1' to='%1'><error type='modify' code='406'>"
                                     "<not-acceptable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
                          .arg(own));
        ASSERT_TRUE(WaitUntil(
            [&] {
                // The mark is awaited on the entry under test, so for the first three cases on the
                // contact and for the last two on its "/pc" resource.
                const TRosterNode* n = TContactList::Node(Main->FindContactNode(c.entry));
                return n && n->Data.UnreadImage == Pic::UnreadError;
            },
            kWaitMs));
        TRosterNode* node = Main->FindContactNode(c.entry);
        switch (c.way) {
        case ByMenu: {
            QMenu* menu = OpenMenuOn(c.entry);
            ASSERT_TRUE(menu);
            ASSERT_TRUE(Item("UserReadMessagesItem")->isVisible());
            Item("UserReadMessagesItem")->trigger();
            menu->hide();
            break;
        }
        case ByDoubleClick:
            // Calls the action behind the double click directly, without a mouse event.
            Main->DefaultAction(node);
            break;
        case ByEnter: {
            TContactTreeView* tree = Main->Components().Roster;
            tree->setCurrentItem(node);
            // sendEvent delivers the key at once, so the tree has handled it before the reader is
            // looked for. The node must be the current item first, as the key acts on that one.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(tree, &enter);
            break;
        }
        }
        TReadMessageForm* reader = zirk::test::VisibleWindow<TReadMessageForm>();
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->MsgReader->Message().MsgType, MessageError);
        // The sender keeps its resource, even where the error was opened from the bare contact's
        // entry.
        EXPECT_EQ(reader->MsgReader->Message().From, pcJid);
        // Opening the error took it from the contact's queue, which is kept under the bare address
        // for both entries. The next case therefore starts with nothing unread.
        const TZIMessages* queue = Main->UnreadQueue(jidB);
        EXPECT_TRUE(!queue || queue->Count() == 0);
    }
}

// The request goes from one client to the other through the server, and the answer is caught by
// its id.
TEST_F(ContactMenuOnServer, UnsupportedRequestsAreAnsweredWithAnError)
{
    const QByteArray password = "pw&<iq";
    const QByteArray userA = UniqueName("iqa");
    const QByteArray userB = UniqueName("iqb");
    {
        TMenuPeer registration(ejabberd, userA, password, QStringLiteral("reg"));
        registration.s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return registration.online; }, kWaitMs));
        registration.s.Disconnect(true);
    }
    // This client sends no presence: an iq to a full address is delivered whether or not the two
    // sides see each other's presence.
    TMenuPeer bob(ejabberd, userB, password, QStringLiteral("pc"));
    bob.s.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return bob.online; }, kWaitMs));

    StartAccount();
    UseServerAccount(userA, password);
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    const QString own = Main->Session->GetMyJid();

    QString answer;
    // Registered before the request is sent, so that a quick answer is not missed. The filter
    // takes only an iq that carries the id of this request.
    bob.s.AddCallback(
        QStringLiteral("/iq[@id=\"unsup1\"]"), true,
        [&](TXMLTag& tag, int) {
            // Kept as text and parsed again below, because the tag is only lent to the callback
            // for the call.
            answer = tag.ToXml();
            return true;
        },
        -1);
    // No client knows this namespace, so the only right answer is an error.
    bob.s.SendText(QStringLiteral("<iq type='get' id='unsup1' to='%1'><query xmlns='urn:example:nothing'>"
                                  "<probe/></query></iq>")
                       .arg(own));
    ASSERT_TRUE(WaitUntil([&] { return !answer.isEmpty(); }, kWaitMs));
    auto tag = ParseXmlString(answer.toUtf8());
    ASSERT_TRUE(tag) << answer.toStdString();
    EXPECT_EQ(tag->GetAttribute("type"), u"error");
    // The sender shows that the main window's client answered and not the server on its behalf.
    EXPECT_EQ(tag->GetAttribute("from"), own);
    const TZIJabberError error = ParseJabberError(*tag);
    // 501 is the old numeric code for a feature that is not implemented.
    EXPECT_EQ(error.Code, u"501") << answer.toStdString();
}

}  // namespace
