// The contact, service and group menus of the main window, driven through
// their named items on a signed-in (or offline) window whose commands send
// into a recording session; separators tidied; the double click; iq
// stanzas nobody handled reaching the user.
#include "conversations/customconfform.h"
#include "conversations/readmessage.h"
#include "conversations/messageframeread.h"
#include "conversations/spool.h"
#include "core/iqdispatch.h"
#include "core/pgpservice.h"
#include "core/ziobject.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/te_controlsx.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contactmenus.h"
#include "mainwindow/messageworld.h"

#include <QComboBox>
#include "conversations/chatutils.h"
#include "core/modelsupport.h"
#include "gui/te_tntcontrols.h"

#include "gui/jidqueryform.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "services/hotkeyedit.h"
#include "conversations/createmessage.h"
#include "mainwindow/contacttreeview.h"
#include "services/comments.h"
#include "services/transcode.h"
#include "services/vcardform.h"
#include "support/gnupghome.h"

#include <QCoreApplication>
#include <functional>

#include <QKeyEvent>
#include <QMenu>

using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;
using zirk::test::VisibleWindow;
using zirk::test::WaitUntil;

namespace {

// A test first sets the state (SetRoster, GoOnline, Presence), then opens a menu with Open or
// OpenGroup, triggers an item by name and reads from Out what the window tried to send.
// Visibility, default action and submenu contents are settled when a menu opens, so a test that
// changes the state opens the menu again before it looks at the items.
class MenusTest : public MessageWorld
{
protected:
    void SetUp() override
    {
        // The base class comes first because everything below works on the window and session it
        // provides.
        MessageWorld::SetUp();
        // With the timer stopped, a tick happens when a test calls TimerTimer itself, so blinking
        // and other timed work cannot change the state between two checks.
        Main->Components().Timer->stop();
        // Menu commands now go to Out, which keeps the text of each stanza in Out.Sent, so a test
        // can count and parse what a command produced.
        Main->Menus().SessionOverride = &Out;
        // A small language with just the texts these tests compare. A text that is missing here
        // comes out as its own key, which is why later tests expect captions such as "main_By_Jid"
        // and "login_Are_you_sure_". The %s in the delete question takes the contact's JID.
        LoadLanguageText("[messages]\nguiutils_def=General\nguiutils_Agents=Services\n"
                         "main_Other_group___=Other group...\n"
                         "main_Are_you_sure_want_to_delete___s__from_your_roster_=Delete %s?\n");
        Main->Session->Server = QStringLiteral("example.org");
        // Tests count on this layout: three contacts in Verona, so removing that group must name
        // three items, and one in Friends, so "Move to" for a Verona contact offers exactly one
        // other group. Juliet alone has a name, which the rename prompt must show.
        SetRoster("<item jid='juliet@example.org' name='Juliet' subscription='both'><group>Verona</group></item>"
                  "<item jid='nurse@example.org' subscription='both'><group>Verona</group></item>"
                  "<item jid='tybalt@example.org' subscription='both'><group>Verona</group></item>"
                  "<item jid='mercutio@example.org' subscription='both'><group>Friends</group></item>");
    }
    void TearDown() override
    {
        // A test may leave a popped-up menu behind. The menus are reached through Main, so they
        // are hidden before the base class tears down, and a test of this fixture must leave Main
        // valid at its end.
        for (QMenu* m : {Main->Components().UserMenu, Main->Components().AgentMenu, Main->Components().GroupMenu})
            m->hide();
        MessageWorld::TearDown();
    }

    // Replaces the whole roster rather than adding to it, then rebuilds the tree so that Open
    // finds the new nodes. The ASSERT leaves only this helper: when the items do not parse, the
    // failure is recorded, the previous roster stays in place and the calling test goes on.
    void SetRoster(const QByteArray& items)
    {
        auto query = ParseXmlString("<query xmlns='jabber:iq:roster'>" + items + "</query>");
        ASSERT_TRUE(query);
        Main->Session->Roster->Clear();
        Main->Session->Roster->ParseQuery(*query);
        Main->BuildRosterTree();
    }
    // Sets the flags and nothing more: no connection is made and no menu is refreshed. Items keep
    // the state of their last opening until the menu is opened or prepared again.
    void GoOnline(bool online = true)
    {
        Main->Online = online;
        Main->Connection().Connecting = false;
    }
    // Flushes the contact list right after the presence, so that the nodes already reflect the new
    // resource when the test looks one up or opens its menu.
    void Presence(const QString& from)
    {
        SetPresence(from);
        Main->Contacts().FlushChanges();
    }
    // Goes through the same mouse handler as a click in the roster and returns the menu it chose,
    // so comparing the result tells a contact (UserMenu) from the server or a service (AgentMenu).
    // The other menus are hidden first. A JID without a node gives null and a recorded failure, so
    // callers may ignore the result.
    QMenu* Open(const QString& jid)
    {
        for (QMenu* m : {Main->Components().UserMenu, Main->Components().AgentMenu, Main->Components().GroupMenu})
            m->hide();
        TRosterNode* node = Main->FindContactNode(jid);
        EXPECT_TRUE(node) << jid.toStdString();
        return node ? Main->RosterMouseDown(node, QPoint(5, 5)) : nullptr;
    }
    // Null can mean two things: the group has no node, which is also recorded as a failure, or the
    // node is there but has no menu, which passes quietly. The group menu test relies on the
    // second case for the services group.
    QMenu* OpenGroup(const QString& key)
    {
        TRosterNode* node = Main->Contacts().GroupNode(key);
        EXPECT_TRUE(node) << key.toStdString();
        return node ? Main->RosterMouseDown(node, QPoint(5, 5)) : nullptr;
    }
    // Finds an item by name whichever of the three menus holds it. Asking for an item also makes
    // the items when the window has none yet.
    QAction* Item(const char* name) { return Main->Menus().Item(name); }
    // The message has no type attribute, which XMPP treats as "normal", so it waits in the unread
    // queue under the sender's full JID. The flush then brings the unread mark and a stranger's
    // new node into the tree.
    void ReceiveNormal(const QString& from)
    {
        Receive(QStringLiteral("<message from='%1' to='romeo@example.org/Test'><body>hi</body></message>").arg(from));
        Main->Contacts().FlushChanges();
    }
    // Reads the action's own visible flag, not whether the menu is on screen. A name that no item
    // has also gives false, so names used with EXPECT_FALSE have to match the item exactly.
    bool Shown(const char* name) { return Item(name) && Item(name)->isVisible(); }
    // Each call parses the stanza anew and hands the tree to the caller. Past the end of the list
    // value() yields an empty string, so tests assert the size of Out.Sent before they follow the
    // result.
    std::unique_ptr<TXMLTag> Sent(int i) const { return ParseXmlString(Out.Sent.value(i).toUtf8()); }

    // Stanzas pile up over a whole test. Tests either clear Sent before the command they count or
    // go on with the next index.
    TFakeSession Out;
};

// ---- the contact menu ----------------------------------------------------------------

// A window that nobody has shown yet has no items in its contact, service
// and group menus; every way in to them makes them once, with the texts of
// the language in force.
class ContactMenusOnFirstUseTest : public MainWorld
{
};

TEST_F(ContactMenusOnFirstUseTest, EveryWayInMakesTheItemsOnceWithTheirTexts)
{
    StartAccount();
    LoadLanguageText("[TZIRKMainForm]\nUserChatItem.Caption=Plaudern\nAgentLogonItem.Caption=Anmelden\n"
                     "GroupRenameItem.Caption=Umbenennen\nUserMoveToItem.Caption=Verschieben\n");
    // Three first contacts with a fresh window: fetching the component list, asking for one item
    // by name, and the preparation that runs before the contact menu opens. Each must make the
    // items of all three menus, not just the one it touches.
    const struct
    {
        const char* name;
        std::function<void(TZIRKMainForm&)> use;
    } ways[] = {
        {"components", [](TZIRKMainForm& m) { EXPECT_TRUE(m.Components().UserMenu); }},
        {"named item", [](TZIRKMainForm& m) { EXPECT_TRUE(m.Menus().Item("GroupRenameItem")); }},
        {"preparation before the contact menu opens", [](TZIRKMainForm& m) { m.Menus().UserMenuPopup(); }},
    };
    for (const auto& way : ways) {
        // The items are made once per window, so each way in needs a window of its own. Reusing
        // the previous one would find the items already there and prove nothing.
        delete Main;
        MakeMain();
        EXPECT_FALSE(Main->Menus().Built()) << way.name;
        EXPECT_FALSE(Main->findChild<QAction*>(QStringLiteral("UserChatItem"))) << way.name;
        way.use(*Main);
        EXPECT_TRUE(Main->Menus().Built()) << way.name;
        // A second way in after the first. Had it made the items again, the search below would
        // find two actions named UserChatItem instead of one.
        Main->Components();
        const QList<QAction*> chat = Main->findChildren<QAction*>(QStringLiteral("UserChatItem"));
        ASSERT_EQ(chat.size(), 1) << way.name;
        EXPECT_EQ(chat[0]->text(), QStringLiteral("Plaudern")) << way.name;
        EXPECT_EQ(Main->Menus().Item("AgentLogonItem")->text(), QStringLiteral("Anmelden")) << way.name;
        EXPECT_EQ(Main->Menus().Item("GroupRenameItem")->text(), QStringLiteral("Umbenennen")) << way.name;
        EXPECT_EQ(Main->Menus().Item("UserMoveToItem")->text(), QStringLiteral("Verschieben")) << way.name;
        // The submenu under "Move to" is a menu of its own and must come out in the same font
        // family as a menu that was not made on first use.
        EXPECT_EQ(Main->Menus().Item("UserMoveToItem")->menu()->font().family(), Main->Components().StateMenu->font().family())
            << way.name;
        EXPECT_EQ(Main->Components().UserMenu->actions().front()->objectName(), QStringLiteral("UserReadMessagesItem"))
            << way.name;
    }
    // A new language reaches the items made on first use.
    LoadLanguageText("[TZIRKMainForm]\nUserChatItem.Caption=Chat now\n", QStringLiteral("second"));
    EXPECT_EQ(Main->Menus().Item("UserChatItem")->text(), QStringLiteral("Chat now"));
}

TEST_F(MenusTest, ContactMenuFollowsConnectionAndContact)
{
    const QString juliet = QStringLiteral("juliet@example.org");
    // Offline: only what works without a connection.
    ASSERT_EQ(Open(juliet), Main->Components().UserMenu);
    // Without a presence there is no resource to address, so the menu keeps the bare JID. The next
    // opening, with one resource online, turns it into the full JID.
    EXPECT_EQ(Main->ContactView().MenuJid, juliet);
    for (const char* name : {"UserMessageItem", "UserChatItem", "UserHistoryItem", "UserSearchMessagesItem",
                             "UserCopyJidToClipboardItem", "UserCopyTextToClipboardItem", "UserAdvancedItem"})
        EXPECT_TRUE(Shown(name)) << name;
    for (const char* name : {"UserPresenceItem", "UserRenameItem", "UserMoveToItem", "UserRemoveItem", "UserAddItem",
                             "UserReadMessagesItem", "UservCardItem", "UserFetchMessagesItem"})
        EXPECT_FALSE(Shown(name)) << name;
    EXPECT_EQ(Main->Components().UserMenu->defaultAction(), Item("UserMessageItem"));

    // Signed in, the contact online with one resource.
    GoOnline();
    Presence(QStringLiteral("juliet@example.org/balcony"));
    Open(juliet);
    // The entry opened is still the bare contact, but its single online resource is filled in.
    // That is why this one entry offers contact commands such as Rename together with resource
    // commands such as UserProgramItem.
    EXPECT_EQ(Main->ContactView().MenuJid, QStringLiteral("juliet@example.org/balcony"));
    for (const char* name : {"UserMessageItem", "UserChatItem", "UserPresenceItem", "UserRenameItem", "UserMoveToItem",
                             "UserRemoveItem", "UserClientInfoItem", "UserProgramItem", "UserBlockcontactItem"})
        EXPECT_TRUE(Shown(name)) << name;
    EXPECT_FALSE(Shown("UserAddItem"));
    EXPECT_FALSE(Shown("UserAuthorizationItem"));
    EXPECT_EQ(Main->Components().UserMenu->defaultAction(), Item("UserMessageItem"));
    // Chat and the history work; items whose windows do not exist yet are
    // greyed.
    for (const char* name : {"UserMessageItem", "UserChatItem", "UserHistoryItem", "UserSearchMessagesItem",
                             "UservCardItem", "UserDiscoveryInfoItem", "UserProgramItem", "UserTimeItem",
                             "UserLastTimeItem", "UserBrowseItem", "UserCommentsItem", "UserTranscodingItem"})
        EXPECT_TRUE(Item(name)->isEnabled()) << name;
    // No plug-in offers an SMS gate here.
    EXPECT_FALSE(Shown("UserSendSMSItem"));
    // The comment is stored on the roster item under the bare JID, while the dialog opens for the
    // full JID. Finding "balcony" in the memo shows that the dialog looks past the resource.
    Main->Session->Roster->Find(juliet)->SetComments(QStringLiteral("balcony"));
    Item("UserCommentsItem")->trigger();
    auto* comments = VisibleWindow<TCommentsForm>();
    ASSERT_TRUE(comments) << "the contact's comment dialog";
    EXPECT_EQ(comments->Jid, QStringLiteral("juliet@example.org/balcony"));
    EXPECT_EQ(comments->Memo->PlainText(), QStringLiteral("balcony"));
    comments->close();
    Item("UserTranscodingItem")->trigger();
    auto* transcoding = VisibleWindow<TTranscodeForm>();
    ASSERT_TRUE(transcoding) << "the contact's transcoding dialog";
    EXPECT_EQ(transcoding->windowTitle(), Main->DisplayName(QStringLiteral("juliet@example.org/balcony"), true));
    transcoding->close();
    // A closed window that is deleted later leaves a deferred delete event, and this call delivers
    // it now. The dialogs are then gone before the next windows are looked up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Item("UservCardItem")->trigger();
    // The window is looked up by the bare JID although it keeps the full one. The request id that
    // is not empty shows that a query for the card went out.
    TVCardForm* card = FindVCardForm(juliet, false);
    ASSERT_TRUE(card) << "the contact's vCard window, waiting for the card";
    EXPECT_EQ(card->FullJid, QStringLiteral("juliet@example.org/balcony"));
    EXPECT_FALSE(card->RequestId.isEmpty());
    card->close();
    Item("UserHistoryItem")->trigger();
    TSpoolForm* history = FindHistoryWindow(juliet);
    ASSERT_TRUE(history) << "the contact's history window";
    history->close();

    // "roster/dblclick" 1 makes Chat the default; unread messages make
    // Read the default.
    SetPref("roster/dblclick", QStringLiteral("1"));
    Open(juliet);
    EXPECT_EQ(Main->Components().UserMenu->defaultAction(), Item("UserChatItem"));
    // The preference still says Chat here, so the check below also fixes the precedence: unread
    // messages win over "roster/dblclick".
    ReceiveNormal(QStringLiteral("juliet@example.org/balcony"));
    Open(juliet);
    EXPECT_TRUE(Shown("UserReadMessagesItem"));
    EXPECT_EQ(Main->Components().UserMenu->defaultAction(), Item("UserReadMessagesItem"));

    // A stranger who wrote: add, not remove from the roster commands.
    ReceiveNormal(QStringLiteral("paris@example.org/x"));
    Open(QStringLiteral("paris@example.org/x"));
    EXPECT_TRUE(Shown("UserAddItem"));
    EXPECT_FALSE(Shown("UserPresenceItem"));
    EXPECT_FALSE(Shown("UserRenameItem"));
}

TEST_F(MenusTest, OpenPgpItemsFollowTheContactAndItsPresenceSignature)
{
    GoOnline();
    // The stored value "2" must tick signing and leave encryption clear, so the two check marks
    // come from one property.
    Main->Session->Roster->Find(QStringLiteral("juliet@example.org"))
        ->SetProperty(QStringLiteral("pgpdef"), QStringLiteral("2"));
    Presence(QStringLiteral("juliet@example.org/balcony"));
    Open(QStringLiteral("juliet@example.org"));
    EXPECT_TRUE(Shown("UserPGPItem"));
    EXPECT_TRUE(Item("UserSignedmessagesbydefault")->isChecked());
    EXPECT_FALSE(Item("UserEncryptedmessagesbydefaultItem")->isChecked());
    EXPECT_FALSE(Shown("UserClearPGPassociationItem")) << "no key associated";
    EXPECT_FALSE(Shown("UserVerifysignItem")) << "the presence is not signed";

    // A signed presence: the check is offered and opens.
    Main->Connection().Presences->ParsePresence(*ParseXmlString(
        "<presence from='nurse@example.org/home'><status>busy</status><x xmlns='jabber:x:signed'>iQ</x></presence>"));
    // This presence goes straight to the parser because the Presence helper has no place for the
    // signature element, so the flush that the helper normally does is done here by hand.
    Main->Contacts().FlushChanges();
    Open(QStringLiteral("nurse@example.org"));
    EXPECT_TRUE(Shown("UserVerifysignItem"));
    EXPECT_TRUE(Item("UserVerifysignItem")->isEnabled());
    // The signature is no signature at all: the check says so.
    zirk::test::GnupgHome ring;
    // The engine is shared by the whole process. It is pointed at a key ring of the test's own for
    // the check and set back straight afterwards, so that neither the user's keys nor later tests
    // are involved.
    PgpService().Engine.HomeDir = ring.Path();
    TAnswerMessageBox box(QMessageBox::Ok);
    Item("UserVerifysignItem")->trigger();
    PgpService().Engine.HomeDir.clear();
    EXPECT_TRUE(box.Seen());
    EXPECT_FALSE(box.Text().contains(QStringLiteral("Good")));
}

TEST_F(MenusTest, ResourcesOfAContactSignedInTwice)
{
    GoOnline();
    Presence(QStringLiteral("juliet@example.org/balcony"));
    Presence(QStringLiteral("juliet@example.org/garden"));
    // With two resources the bare entry no longer stands for one of them. Contact commands
    // (presence, rename) stay on the bare entry, and commands that need one client (program, time)
    // move to the resource entries.
    Open(QStringLiteral("juliet@example.org"));
    EXPECT_TRUE(Shown("UserPresenceItem"));
    EXPECT_TRUE(Shown("UserRenameItem"));
    EXPECT_FALSE(Shown("UserProgramItem"));
    Open(QStringLiteral("juliet@example.org/garden"));
    EXPECT_FALSE(Shown("UserPresenceItem"));
    EXPECT_FALSE(Shown("UserRenameItem"));
    EXPECT_TRUE(Shown("UserProgramItem"));
    EXPECT_TRUE(Shown("UserTimeItem"));
}

TEST_F(MenusTest, RenameMoveAndPresenceCommandsSendToTheServer)
{
    GoOnline();
    const QString juliet = QStringLiteral("juliet@example.org");
    Open(juliet);
    {
        // The answer must be armed before the trigger, because the command runs the prompt to its
        // end before it returns. The scope ends the helper before the next prompt, and Seen tells
        // a prompt that never came from one that was answered.
        TWhenShown<TQueryForm> prompt([](TQueryForm* f) {
            EXPECT_EQ(f->Edit->text(), QStringLiteral("Juliet"));
            f->Edit->setText(QStringLiteral("Jules"));
            f->OkBtn->Click();
        });
        Item("UserRenameItem")->trigger();
        ASSERT_TRUE(prompt.Seen());
    }
    ASSERT_EQ(Out.Sent.size(), 1);
    auto iq = Sent(0);
    // The path is iq, query, item: the first Child(0) is the roster query and the second the
    // changed contact.
    EXPECT_EQ(iq->Child(0)->Child(0)->GetAttribute("name"), u"Jules");

    // "Move to" offers the other groups, not the current one.
    Open(juliet);
    // The submenu is filled when the contact menu opens, which is why Open comes just before. Its
    // first action is the group Friends and its last one, "Other group...", asks for a name, and
    // the commands below pick them by these positions.
    QMenu* moveTo = Main->Components().UserMenu->findChild<QMenu*>(QStringLiteral("UserMoveToItemMenu"));
    ASSERT_TRUE(moveTo);
    QStringList captions;
    for (QAction* a : moveTo->actions())
        if (!a->isSeparator())
            captions << a->text();
    EXPECT_EQ(captions, (QStringList{"Friends", "Other group..."}));
    Out.Sent.clear();
    moveTo->actions().first()->trigger();
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Sent(0)->Child(0)->Child(0)->ChildText("group"), u"Friends");
    // A cancelled prompt sends nothing.
    Out.Sent.clear();
    {
        TWhenShown<TQueryForm> prompt([](TQueryForm* f) { f->CancelBtn->Click(); });
        moveTo->actions().last()->trigger();
        ASSERT_TRUE(prompt.Seen());
    }
    EXPECT_TRUE(Out.Sent.isEmpty());

    // Presence to the bare JID without show; subscribe with the standard text.
    Main->Status().OwnStatus = StatusAway;
    // The own status is away here, so a presence that copied it would carry a show element. The
    // check below wants the status text "out" and no show.
    Main->Status().OwnStatusMessage = QStringLiteral("out");
    Open(juliet);
    Item("UserSendPresenceItem")->trigger();
    Item("UserSubscribePresenceItem")->trigger();
    Item("UserUnsubscribePresenceItem")->trigger();
    ASSERT_EQ(Out.Sent.size(), 3);
    EXPECT_EQ(Sent(0)->GetAttribute("to"), juliet);
    EXPECT_FALSE(Sent(0)->HasChild("show"));
    EXPECT_EQ(Sent(0)->ChildText("status"), u"out");
    EXPECT_EQ(Sent(1)->GetAttribute("type"), u"subscribe");
    EXPECT_EQ(Sent(2)->GetAttribute("type"), u"unsubscribe");

    // Lists toggled by the advanced items.
    Item("UserVisibleListItem")->trigger();
    // The same item adds on the first trigger and takes away on the second. The visible list
    // belongs to the window's Lists, while the block list checked below belongs to the session.
    EXPECT_TRUE(Main->Lists().VisibleList.contains(juliet));
    Item("UserVisibleListItem")->trigger();
    EXPECT_FALSE(Main->Lists().VisibleList.contains(juliet));
    Item("UserBlockcontactItem")->trigger();
    EXPECT_TRUE(Main->Session->BlockList.contains(juliet));
}

TEST_F(MenusTest, RemoveSendsForRosterContactsAndDropsStrangers)
{
    GoOnline();
    ReceiveNormal(QStringLiteral("paris@example.org/x"));
    ASSERT_TRUE(Main->FindContactNode(QStringLiteral("paris@example.org/x")));
    Open(QStringLiteral("paris@example.org/x"));
    {
        TAnswerMessageBox yes(QMessageBox::Yes);
        Item("UserRemoveItem")->trigger();
        ASSERT_TRUE(yes.Seen());
        // The node and the queue go by the full JID, but the question names the bare one.
        EXPECT_EQ(yes.Text(), QStringLiteral("Delete paris@example.org?"));
    }
    EXPECT_TRUE(Out.Sent.isEmpty());
    // QueueCount gives -1 when there is no queue at all and 0 when the queue exists but is empty.
    // Removing a stranger has to drop the queue itself, not just empty it.
    EXPECT_EQ(QueueCount(QStringLiteral("paris@example.org/x")), -1);
    EXPECT_FALSE(Main->FindContactNode(QStringLiteral("paris@example.org/x")));

    // A roster contact: subscription "remove"; the node stays until the push.
    Open(QStringLiteral("juliet@example.org"));
    {
        TAnswerMessageBox no(QMessageBox::No);
        Item("UserRemoveItem")->trigger();
        ASSERT_TRUE(no.Seen());
    }
    EXPECT_TRUE(Out.Sent.isEmpty());
    {
        TAnswerMessageBox yes(QMessageBox::Yes);
        Item("UserRemoveItem")->trigger();
        ASSERT_TRUE(yes.Seen());
    }
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Sent(0)->Child(0)->Child(0)->GetAttribute("subscription"), u"remove");
    // A removal that was merely waiting in the list's pending changes would take effect here, so
    // the node found afterwards shows that none was made locally.
    Main->Contacts().FlushChanges();
    EXPECT_TRUE(Main->FindContactNode(QStringLiteral("juliet@example.org")));
}

TEST_F(MenusTest, PluginItemsOfTheContactMenuFollowTheirFlags)
{
    IZIRK* host = Main->HostInterface();
    struct Case
    {
        int flags;
        bool enabled;
        bool offline;
        bool onlineWithResource;
        bool onlineWithout;
    };
    // Read from the rows: 0x10 shows the item offline, 0x20 shows it signed in, and 0x40 together
    // with 0x20 narrows that to a contact with a resource online. So 0x70 gives offline yes, with
    // a resource yes, without one no. The fourth row has both 0x10 and 0x20 but is disabled, and a
    // disabled item stays hidden in every state.
    const Case cases[] = {
        {1 | 0x10, true, true, false, false},  {1 | 0x20, true, false, true, true},
        {1 | 0x60, true, false, true, false},  {1 | 0x30, false, false, false, false},
        {1 | 0x70, true, true, true, false},
    };
    QList<QAction*> items;
    for (const Case& c : cases) {
        const int id = host->AddMenuItem(c.flags, 22, ZWideString(u"plug"), nullptr);
        host->SetMenuItemEnabled(id, c.enabled);
        items << Main->Plugins().PluginMenuItems->Item(id)->UserItem;
    }
    // Between the two separators, the last added first.
    const QList<QAction*> actions = Main->Components().UserMenu->actions();
    // New items go in directly below UserSeparator6 and push the earlier ones down. With five
    // cases the last added is at at + 1, the first at at + 5, and UserSeparator1 must follow at at
    // + 6.
    const int at = int(actions.indexOf(Item("UserSeparator6")));
    ASSERT_GE(at, 0);
    EXPECT_EQ(actions.value(at + 1), items.last());
    EXPECT_EQ(actions.value(at + int(std::size(cases)) + 1), Item("UserSeparator1"));

    // The member pointer picks which expected column of the table to compare, so one loop serves
    // all three states.
    auto check = [&](const char* state, bool Case::*expected) {
        for (std::size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(items[int(i)]->isVisible(), cases[i].*expected) << state << " case " << i;
    };
    Open(QStringLiteral("juliet@example.org"));
    check("offline", &Case::offline);
    GoOnline();
    Presence(QStringLiteral("juliet@example.org/balcony"));
    Open(QStringLiteral("juliet@example.org"));
    check("resource online", &Case::onlineWithResource);
    Open(QStringLiteral("nurse@example.org"));
    check("no presence", &Case::onlineWithout);
}

// ---- the service and group menus ---------------------------------------------------------

TEST_F(MenusTest, ServiceMenuOfTheServerAndOfServices)
{
    SetRoster("<item jid='icq.example.org' name='ICQ' subscription='both'/>"
              "<item jid='conference.example.org' name='Rooms' subscription='both'/>");
    GoOnline();
    // A node's menu depends on the features that discovery reported for the service. The gateway
    // and the room service are entered here by hand in place of real discovery answers, and the
    // move hands each object over to the agent list.
    auto gateway = std::make_unique<TZIObject>(nullptr);
    gateway->Jid = QStringLiteral("icq.example.org");
    gateway->Features << QStringLiteral("jabber:iq:gateway") << QStringLiteral("jabber:iq:register")
                      << QStringLiteral("jabber:iq:data");
    Main->Connection().Agents->Add(std::move(gateway));
    auto rooms = std::make_unique<TZIObject>(nullptr);
    rooms->Jid = QStringLiteral("conference.example.org");
    rooms->Features << QStringLiteral("http://jabber.org/protocol/muc");
    Main->Connection().Agents->Add(std::move(rooms));

    // The server's own node uses the service menu too, but it is no roster item and no gateway, so
    // log-on, rename, remove and join have nothing to act on and browsing becomes the default.
    ASSERT_EQ(Open(QStringLiteral("example.org")), Main->Components().AgentMenu);
    for (const char* name : {"AgentLogonItem", "AgentLogoffItem", "AgentCommentsItem", "AgentRenameItem",
                             "AgentRemoveItem", "AgentJoinItem"})
        EXPECT_FALSE(Shown(name)) << name;
    EXPECT_TRUE(Shown("AgentBrowseItem"));
    EXPECT_EQ(Main->Components().AgentMenu->defaultAction(), Item("AgentBrowseItem"));

    Open(QStringLiteral("conference.example.org"));
    EXPECT_TRUE(Shown("AgentJoinItem"));
    EXPECT_EQ(Main->Components().AgentMenu->defaultAction(), Item("AgentJoinItem"));
    EXPECT_TRUE(Item("AgentJoinItem")->isEnabled());
    // It opens the join dialog with the service filled in and locked.
    Item("AgentJoinItem")->trigger();
    auto* dialog = TXForm::FirstForm<TCustomConfForm>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->ServerEdit->currentText(), u"conference.example.org");
    EXPECT_FALSE(dialog->ServerEdit->isEnabled());
    EXPECT_TRUE(dialog->NameEdit->isEnabled());
    delete dialog;
    EXPECT_TRUE(Item("AgentDiscoveryInfoItem")->isEnabled());

    Open(QStringLiteral("icq.example.org"));
    for (const char* name : {"AgentRegisterItem", "AgentAddUserItem", "AgentKeepConnectedItem", "AgentRemoveItem",
                             "AgentConfigureItem"})
        EXPECT_TRUE(Shown(name)) << name;
    for (const char* name : {"AgentConfigureItem", "AgentRegisterItem", "AgentBrowseItem", "AgentAgentVersionItem",
                             "AgentAgentTimeItem", "AgentAgentLasttimeItem"})
        EXPECT_TRUE(Item(name)->isEnabled()) << name;
    EXPECT_FALSE(Shown("AgentJoinItem"));
    // The commands triggered before may have sent something, so the list is emptied to make the
    // log-off the only stanza counted. Logging off is an unavailable presence addressed to the
    // service alone.
    Out.Sent.clear();
    Item("AgentLogoffItem")->trigger();
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Sent(0)->GetAttribute("type"), u"unavailable");
    EXPECT_EQ(Sent(0)->GetAttribute("to"), u"icq.example.org");
}

TEST_F(MenusTest, ServiceDrawnAsRoomServiceOffersTheJoinWhenDiscoveryDoesNotSayItIsOne)
{
    SetRoster("<item jid='chat.example.org' name='Chat' subscription='both'/>"
              "<item jid='conference.example.net' name='Rooms' subscription='both' type='conference'/>");
    GoOnline();
    // Discovery knows both services, but only as registration points.
    for (const char* jid : {"chat.example.org", "conference.example.net"}) {
        auto known = std::make_unique<TZIObject>(nullptr);
        known->Jid = QString::fromLatin1(jid);
        // Neither service reports the room feature, so discovery gives no ground to offer the
        // join. What remains is type='conference' in the roster item, and just the second service
        // has it.
        known->Features << QStringLiteral("jabber:iq:register");
        Main->Connection().Agents->Add(std::move(known));
    }

    Open(QStringLiteral("chat.example.org"));
    EXPECT_FALSE(Shown("AgentJoinItem"));

    // The other one is stored as a room service and drawn with that picture.
    Open(QStringLiteral("conference.example.net"));
    EXPECT_TRUE(Shown("AgentJoinItem"));
    EXPECT_EQ(Main->Components().AgentMenu->defaultAction(), Item("AgentJoinItem"));
}

TEST_F(MenusTest, ContactHotKeyIsStoredOnTheItemAndRegistered)
{
    GoOnline();
    Open(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(Item("UserHotkeyItem")->isEnabled());
    TWhenShown<THotKeyEditForm> edit([](THotKeyEditForm* f) {
        EXPECT_TRUE(f->HotKey->HotKeyText().isEmpty());
        f->HotKey->SetHotKey(QKeySequence(QStringLiteral("Ctrl+Alt+J")));
        f->OkBtn->Click();
    });
    Out.Sent.clear();
    Item("UserHotkeyItem")->trigger();
    ASSERT_TRUE(edit.Seen());
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Sent(0)->GetAttribute("type"), u"set");
    EXPECT_TRUE(Out.Sent.at(0).contains(QStringLiteral("Ctrl+Alt+J")));
    // The key takes two paths: to the server inside an iq of type "set", and into the tray's own
    // list as "JID=keys", which is the form looked for here.
    EXPECT_TRUE(Main->Tray().ContactHotKeys.contains(QStringLiteral("juliet@example.org=Ctrl+Alt+J")));

    // Cancel changes nothing.
    TWhenShown<THotKeyEditForm> cancel([](THotKeyEditForm* f) { f->CancelBtn->Click(); });
    Out.Sent.clear();
    Item("UserHotkeyItem")->trigger();
    ASSERT_TRUE(cancel.Seen());
    EXPECT_TRUE(Out.Sent.isEmpty());
}

TEST_F(MenusTest, GroupMenuRenamesAndRemovesAWholeGroup)
{
    // The services group has a node, since OpenGroup would otherwise record a failure, but
    // pressing on it offers no menu.
    EXPECT_FALSE(OpenGroup(SpecialGroupName(SpecialGroupAgents, false)));
    GoOnline();
    ASSERT_EQ(OpenGroup(QStringLiteral("Verona")), Main->Components().GroupMenu);
    EXPECT_TRUE(Shown("GroupSendContactsItem"));
    EXPECT_FALSE(Item("GroupSendContactsItem")->isEnabled());
    EXPECT_TRUE(Shown("GroupRenameItem"));

    // These names are refused because they belong to special groups. "General" is reserved only as
    // the caption that SetUp gives to guiutils_def, so it has to change along with that text. A
    // refusal shows as a prompt that was seen and an empty Out.Sent.
    for (const char* name : {"agents", "bookmarks", "General"}) {
        TWhenShown<TQueryForm> prompt([name](TQueryForm* f) {
            f->Edit->setText(QString::fromLatin1(name));
            f->OkBtn->Click();
        });
        Item("GroupRenameItem")->trigger();
        ASSERT_TRUE(prompt.Seen());
    }
    EXPECT_TRUE(Out.Sent.isEmpty());

    {
        TAnswerMessageBox yes(QMessageBox::Yes);
        Item("GroupRemoveItem")->trigger();
        ASSERT_TRUE(yes.Seen());
    }
    ASSERT_EQ(Out.Sent.size(), 1);
    auto iq = Sent(0);
    // The whole group goes in a single iq with one item for each of its three contacts.
    ASSERT_EQ(iq->Child(0)->ChildCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(iq->Child(0)->Child(i)->GetAttribute("subscription"), u"remove");

    // Offline the group menu offers only the message.
    GoOnline(false);
    OpenGroup(QStringLiteral("Friends"));
    EXPECT_TRUE(Shown("GroupMessageItem"));
    EXPECT_FALSE(Shown("GroupRenameItem"));
    EXPECT_FALSE(Shown("GroupPresenceItem"));
}

// ---- separators, the double click --------------------------------------------------------

TEST(TidyMenuSeparatorsTest, KeepsOneSeparatorBetweenVisibleRuns)
{
    // "-" a separator, "a" a visible item, "x" a hidden one; the result
    // shows the visible entries.
    const struct
    {
        // In "a--x-b" the hidden x leaves three separators in a row between a and b, and one of
        // them may stay, which gives "a-b". In "-x-x-" no item is visible, so no separator may
        // stay either.
        const char* items;
        const char* shown;
    } cases[] = {
        {"--a-b--", "a-b"},  {"a--x-b", "a-b"}, {"-x-x-", ""},
        {"a-x", "a"},        {"ab-cd", "ab-cd"}, {"x-a", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        QMenu menu;
        for (const char* p = c.items; *p; ++p) {
            if (*p == '-')
                menu.addSeparator();
            else
                menu.addAction(QString(QChar(*p)))->setVisible(*p != 'x');
        }
        TZIRKMainForm::TidyMenuSeparators(&menu);
        QString shown;
        for (QAction* a : menu.actions())
            if (a->isVisible())
                shown += a->isSeparator() ? QStringLiteral("-") : a->text();
        EXPECT_EQ(shown, QString::fromLatin1(c.shown));
        // A separator hidden earlier shows again once it separates items.
        for (QAction* a : menu.actions())
            if (!a->isSeparator())
                a->setVisible(true);
        // The second pass starts from separators that the first one hid, so tidying must work out
        // each separator anew and not just hide more. For "x-a" the first pass leaves "a", and
        // with x visible again the separator stands between two items.
        TZIRKMainForm::TidyMenuSeparators(&menu);
        QString again;
        for (QAction* a : menu.actions())
            if (a->isVisible())
                again += a->isSeparator() ? QStringLiteral("-") : a->text();
        // Checks the rule rather than an exact string: no separator at either end and no two in a
        // row.
        EXPECT_FALSE(again.startsWith(u'-') || again.endsWith(u'-') || again.contains(QStringLiteral("--")));
    }
}

TEST_F(MenusTest, DoubleClickAndEnterOpenAChatWithTheSetting)
{
    GoOnline();
    Presence(QStringLiteral("juliet@example.org/balcony"));
    TRosterNode* node = Main->FindContactNode(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(node);
    // The composer is not there yet: nothing opens.
    Main->DefaultAction(node);
    // With the preference unset the default is Message, not Chat, so no chat window may appear.
    EXPECT_FALSE(ChatWindowOf(QStringLiteral("juliet@example.org")));
    SetPref("roster/dblclick", QStringLiteral("1"));
    TContactTreeView* tree = Main->Components().Roster;
    // Enter acts on the current item, so it is set first. sendEvent then calls the key handler at
    // once, without an event loop or keyboard focus.
    tree->setCurrentItem(node);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(tree, &enter);
    EXPECT_TRUE(ChatWindowOf(QStringLiteral("juliet@example.org")));
}

// ---- iq stanzas nobody handled ------------------------------------------------------------

TEST_F(MenusTest, ErrorAnswersReachTheUnreadQueueExceptSilentOnes)
{
    auto error = Stanza(QStringLiteral("<iq type='error' id='j5' from='icq.example.org'><error code='403'>"
                                       "Forbidden</error></iq>"));
    Main->Session->OnIQ(Main->Session, *error);
    EXPECT_EQ(QueueCount(QStringLiteral("icq.example.org")), 1);
    auto silent = Stanza(QStringLiteral("<iq type='error' id='vcard-caching' from='juliet@example.org'>"
                                        "<error code='404'/></iq>"));
    // The answer has the same shape as the one before, but the id "vcard-caching" marks a request
    // the program made on its own account. The user did not ask for anything, so no queue is made
    // and the count stays -1.
    Main->Session->OnIQ(Main->Session, *silent);
    EXPECT_EQ(QueueCount(QStringLiteral("juliet@example.org")), -1);
}

// An error a contact sends outside any exchange marks the entries of the
// contact: every entry that shows the mark opens it, by the menu's "Read
// Message(s)", by a double click and by Enter.
TEST_F(MenusTest, AContactsStrayErrorOpensFromEveryEntryThatShowsIt)
{
    GoOnline();
    Presence(QStringLiteral("juliet@example.org/balcony"));
    Presence(QStringLiteral("juliet@example.org/garden"));
    Presence(QStringLiteral("mercutio@example.org/street"));
    Main->BuildRosterTree();
    // The stanza takes the normal way in through the session, and the flush then draws the mark,
    // so that marked can be asked straight afterwards.
    const auto strayError = [&](const QString& from) {
        auto tag = Stanza(QStringLiteral("<iq type='error' id='random1' from='%1' to='romeo@example.org/Test'>"
                                         "<error type='modify' code='406'><not-acceptable "
                                         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
                              .arg(from));
        Main->Session->DispatchStanza(*tag, false);
        Main->Contacts().FlushChanges();
    };
    const auto marked = [&](const QString& jid) {
        const TRosterNode* node = TContactList::Node(Main->FindContactNode(jid));
        return node && node->Data.UnreadImage == Pic::UnreadError;
    };
    enum Way { ByMenu, ByDoubleClick, ByEnter };
    // A row is checked only at the entries it lists, and nothing is claimed about the others. The
    // senders cover a contact with one resource, with two, a resource that is not online
    // ("phone"), a bare JID, a contact without presence and a stranger, whose entry goes by the
    // full JID.
    const struct
    {
        const char* from;
        QStringList entries;  // the entries that show the mark
    } cases[] = {
        {"mercutio@example.org/street", {QStringLiteral("mercutio@example.org")}},
        {"juliet@example.org/balcony",
         {QStringLiteral("juliet@example.org"), QStringLiteral("juliet@example.org/balcony"),
          QStringLiteral("juliet@example.org/garden")}},
        {"juliet@example.org/phone",
         {QStringLiteral("juliet@example.org"), QStringLiteral("juliet@example.org/garden")}},
        {"juliet@example.org", {QStringLiteral("juliet@example.org"), QStringLiteral("juliet@example.org/balcony")}},
        {"tybalt@example.org/x", {QStringLiteral("tybalt@example.org")}},
        {"paris@else.org/x", {QStringLiteral("paris@else.org/x")}},
    };
    for (const auto& c : cases) {
        for (const QString& entry : c.entries) {
            for (const Way way : {ByMenu, ByDoubleClick, ByEnter}) {
                SCOPED_TRACE(std::string(c.from) + " at " + entry.toStdString() + " by "
                             + (way == ByMenu ? "menu" : way == ByDoubleClick ? "double click" : "Enter"));
                // Opening uses up the mark, so each of the 30 rounds (ten entries, three ways)
                // sends a new error. The reader of the round before is deleted first, or
                // VisibleWindow could find that one and hide a failure.
                DeleteWindows();
                strayError(QString::fromLatin1(c.from));
                ASSERT_TRUE(marked(entry));
                // The node is looked up after the error has arrived, because a stranger's entry
                // exists only once something from that sender is waiting.
                TRosterNode* node = Main->FindContactNode(entry);
                ASSERT_TRUE(node);
                switch (way) {
                case ByMenu:
                    ASSERT_TRUE(Open(entry));
                    ASSERT_TRUE(Shown("UserReadMessagesItem"));
                    Item("UserReadMessagesItem")->trigger();
                    break;
                case ByDoubleClick:
                    Main->DefaultAction(node);
                    break;
                case ByEnter: {
                    TContactTreeView* tree = Main->Components().Roster;
                    tree->setCurrentItem(node);
                    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                    QCoreApplication::sendEvent(tree, &enter);
                    break;
                }
                }
                auto* reader = VisibleWindow<TReadMessageForm>();
                ASSERT_TRUE(reader);
                EXPECT_EQ(reader->MsgReader->Message().MsgType, MessageError);
                // The reader must show the true sender even when it was opened from a different
                // entry, for example balcony's error opened at garden.
                EXPECT_EQ(reader->MsgReader->Message().From, QString::fromLatin1(c.from));
                EXPECT_FALSE(marked(entry));
            }
        }
    }
}

// A stranger's messages read through the window: the not-in-roster group
// shows the stranger no more, neither after F5 nor after a new message of
// someone else.
TEST_F(MenusTest, AStrangerReadThroughTheWindowLeavesTheNotInRosterGroup)
{
    const QString notInRoster = SpecialGroupName(SpecialGroupNotInRoster, false);
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "signed in" : "offline");
        GoOnline(online);
        DeleteWindows();
        // Each round has strangers of its own, so nothing left over from the offline round can
        // satisfy or spoil the checks of the online one.
        const QString stranger = online ? QStringLiteral("rosaline@else.org/x") : QStringLiteral("tybalt@else.org/x");
        ReceiveNormal(stranger);
        ReceiveNormal(stranger);
        TRosterNode* entry = Main->FindContactNode(stranger);
        ASSERT_TRUE(entry);
        ASSERT_TRUE(Main->Contacts().GroupNode(notInRoster));
        // Enter opens the reader; its "Next" reads the second one.
        TContactTreeView* tree = Main->Components().Roster;
        tree->setCurrentItem(entry);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(tree, &enter);
        auto* reader = VisibleWindow<TReadMessageForm>();
        ASSERT_TRUE(reader);
        reader->NextButtonClick();
        // Zero, not -1: the queue is empty but still there. An empty queue must not be enough to
        // keep the stranger in the tree after the refresh.
        ASSERT_EQ(QueueCount(stranger), 0);

        {
            // F5 brings up a message box, so the answer has to be armed before the key is sent.
            TAnswerMessageBox ok(QMessageBox::Ok);
            QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
            QCoreApplication::sendEvent(tree, &f5);
            ASSERT_TRUE(ok.Seen());
        }
        Main->Contacts().FlushChanges();
        EXPECT_FALSE(Main->FindContactNode(stranger));
        // The group goes with its last entry.
        EXPECT_FALSE(Main->Contacts().GroupNode(notInRoster));
        // Another stranger writes: only the new one is shown.
        const QString next = online ? QStringLiteral("benvolio@else.org/y") : QStringLiteral("paris@else.org/y");
        ReceiveNormal(next);
        EXPECT_TRUE(Main->FindContactNode(next));
        EXPECT_FALSE(Main->FindContactNode(stranger));
        // The first reader is deleted so that the window found below can only be the one opened
        // for the new stranger.
        DeleteWindows();
        Main->DefaultAction(Main->FindContactNode(next));
        ASSERT_TRUE(VisibleWindow<TReadMessageForm>());
        Main->BuildRosterTree();
        Main->Contacts().FlushChanges();
        EXPECT_FALSE(Main->Contacts().GroupNode(notInRoster));
    }
}

TEST_F(MenusTest, DataFormErrorBoxWaitsUntilTheCallbackReturned)
{
    auto* waiting = new TWaitForm();
    PendingForms->append({QStringLiteral("form1"), waiting, QStringLiteral("svc.example.org")});
    // The guarded pointer turns null when the window is deleted, which lets the last check prove
    // the deletion without touching freed memory.
    QPointer<TWaitForm> alive = waiting;
    // The id from another entity is no answer to the form.
    auto stranger = Stanza(QStringLiteral("<iq type='result' id='form1' from='mallory.example.org'/>"));
    // An answer counts only when both the id and the sender match the pending entry. Here the id
    // is right and the sender is not, so the form goes on waiting.
    EXPECT_FALSE(Main->ReleaseWaitFormOnAnswer(*stranger));
    EXPECT_TRUE(FindPendingForm(QStringLiteral("form1")));
    auto answer = Stanza(QStringLiteral("<iq type='error' id='form1' from='svc.example.org'>"
                                        "<error code='403'>No way</error></iq>"));
    EXPECT_FALSE(Main->ReleaseWaitFormOnAnswer(*answer));
    // Nothing modal ran inside the callback; the window is gone from the list.
    EXPECT_FALSE(VisibleWindow<QMessageBox>());
    EXPECT_FALSE(FindPendingForm(QStringLiteral("form1")));
    TAnswerMessageBox ok(QMessageBox::Ok);
    // The error box was put off as a queued call, and this delivers just such calls. The answering
    // helper already exists at this point, because the box would otherwise wait for a user.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    ASSERT_TRUE(WaitUntil([&] { return ok.Seen(); }, 5000));
    // The text joins the error's code attribute, in brackets, and its content.
    EXPECT_EQ(ok.Text(), QStringLiteral("[403] No way"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

// ---- the main menu and the status menu ------------------------------------------------

TEST_F(MenusTest, MainMenuItemsFollowTheConnection)
{
    // Unlike Shown, this records a failure when the item is missing, so a false in the table
    // always means an item that exists and is hidden.
    auto visible = [&](const char* name) {
        QAction* item = Main->MainMenuItem(name);
        EXPECT_TRUE(item) << name;
        return item && item->isVisible();
    };
    auto enabled = [&](const char* name) { return Main->MainMenuItem(name)->isEnabled(); };
    struct Case
    {
        const char* name;
        bool offline;   // visible signed out
        bool online;    // visible signed in
        bool works;     // enabled: its window exists
    };
    const Case cases[] = {
        {"MainImportItem", false, true, true},
        {"MainAddContactItem", false, true, true},
        {"MainSendMessageItem", false, true, true},
        {"MainGroupchatItem", false, true, true},
        {"MainSendSMSItem", false, false, true},  // no gate without plug-ins
        {"MainToolsRemoveAccountFromServerItem", false, true, true},
        {"MainTodayCorrespondentsItem", true, true, true},
        {"MainToolsAccountsItem", true, true, true},
        {"MainToolsPreferencesItem", true, true, true},
        {"MainToolsvCardItem", true, true, true},
        {"MainToolsUnusedItem", true, true, true},
        {"MainAdminItem", false, true, true},
        {"MainSSLPropertiesItem", false, true, true},
        {"MainClearAllItem", false, false, true},
        {"MainAboutItem", true, true, true},
        {"MainExitItem", true, true, true},
        {"MainToolsLanguageItem", true, true, true},
        {"MainToolsPasswordItem", false, true, true},
        {"MainToolsAvatarItem", false, true, true},
    };
    // Without these two values the admin and certificate items would stay hidden when signed in
    // too. They are taken away again at the end to show just that.
    Main->Connection().AdminAvailable = true;
    Main->Connection().CertificateReport = "issuer: test CA";
    for (const bool online : {false, true}) {
        GoOnline(online);
        // The preparation that normally runs as the menu opens is called directly, so no menu has
        // to pop up. It must be repeated after each change of state.
        Main->MainMenuPopup();
        for (const Case& c : cases) {
            const bool shown = visible(c.name);
            EXPECT_EQ(shown, online ? c.online : c.offline) << c.name << (online ? " online" : " offline");
            // A hidden action reads as disabled.
            if (shown) {
                EXPECT_EQ(enabled(c.name), c.works) << c.name;
            }
        }
    }
    // Online users: the browser on the server's admin node.
    QAction* onlineUsers = Main->Components().MainMenu->findChild<QAction*>(QStringLiteral("MainOnlineUsersItem"));
    ASSERT_TRUE(onlineUsers);
    EXPECT_TRUE(onlineUsers->isEnabled());
    // Restore only while the window is hidden.
    Main->show();
    Main->MainMenuPopup();
    EXPECT_FALSE(visible("MainRestoreItem"));
    Main->hide();
    Main->MainMenuPopup();
    EXPECT_TRUE(visible("MainRestoreItem"));
    Main->MainMenuItem("MainRestoreItem")->trigger();
    EXPECT_TRUE(Main->isVisible());
    // Admin tasks only for an administrator; the certificate item only with a report.
    Main->Connection().AdminAvailable = false;
    Main->Connection().CertificateReport.clear();
    Main->MainMenuPopup();
    EXPECT_FALSE(visible("MainAdminItem"));
    EXPECT_FALSE(visible("MainSSLPropertiesItem"));
}

TEST_F(MenusTest, AddContactBecomesASubmenuOfTheGateways)
{
    GoOnline();
    Main->MainMenuPopup();
    QAction* add = Main->MainMenuItem("MainAddContactItem");
    EXPECT_FALSE(add->menu());
    for (const char* jid : {"icq.example.org", "aim.example.org"}) {
        auto gateway = std::make_unique<TZIObject>(nullptr);
        // The name is made from the first three letters of the JID, so "icq.example.org" becomes
        // "ICQ" and its caption "ICQ (icq.example.org)".
        gateway->Jid = QLatin1String(jid);
        gateway->Name = QString::fromLatin1(jid).left(3).toUpper();
        gateway->Features << QStringLiteral("jabber:iq:gateway");
        Main->Connection().Agents->Add(std::move(gateway));
    }
    Main->MainMenuPopup();
    ASSERT_TRUE(add->menu());
    QStringList captions;
    for (QAction* a : add->menu()->actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The gateways follow in the order they were added, ICQ before AIM, so the list is not sorted.
    // Adding by JID stays first, set off by a separator.
    EXPECT_EQ(captions, (QStringList{QStringLiteral("main_By_Jid"), QStringLiteral("-"),
                                     QStringLiteral("ICQ (icq.example.org)"), QStringLiteral("AIM (aim.example.org)")}));
    // Offline it goes with everything below it.
    GoOnline(false);
    Main->MainMenuPopup();
    EXPECT_FALSE(add->isVisible());
}

TEST_F(MenusTest, ClearAllUnreadEmptiesTheQueuesAndStopsTheBlinking)
{
    GoOnline();
    ReceiveNormal(QStringLiteral("juliet@example.org/balcony"));
    ReceiveNormal(QStringLiteral("mercutio@example.org/street"));
    ReceiveNormal(QStringLiteral("mercutio@example.org/street"));
    Main->MainMenuPopup();
    ASSERT_TRUE(Main->MainMenuItem("MainClearAllItem")->isVisible());
    auto unreadImage = [&](const char* jid) {
        TRosterNode* node = TContactList::Node(Main->FindContactNode(QLatin1String(jid)));
        // The value -2 keeps a missing node apart from -1, which means no mark. The checks for -1
        // after the clearing therefore also require that the nodes are still there.
        return node ? node->Data.UnreadImage : -2;
    };
    EXPECT_NE(unreadImage("juliet@example.org"), -1);
    EXPECT_NE(unreadImage("mercutio@example.org"), -1);

    Main->MainMenuItem("MainClearAllItem")->trigger();
    // The queues stay in the map and are only emptied, so the loop looks at counts and not at the
    // size of the map.
    for (const auto& [key, queue] : Main->Messages().UnreadQueues)
        EXPECT_EQ(queue->Count(), 0) << key.toStdString();
    EXPECT_EQ(unreadImage("juliet@example.org"), -1);
    EXPECT_EQ(unreadImage("mercutio@example.org"), -1);
    // Two ticks later the tray shows the status again.
    Main->TimerTimer(Main->Components().Timer);
    Main->TimerTimer(Main->Components().Timer);
    // The comparison takes a picture index up to Pic::StatusOffline as a status picture, while the
    // unread picture of a blinking tray would lie above it.
    EXPECT_LE(Main->Tray().TrayIconIndex, Pic::StatusOffline);
    Main->MainMenuPopup();
    EXPECT_FALSE(Main->MainMenuItem("MainClearAllItem")->isVisible());
}

TEST_F(MenusTest, MainMenuCommandsSendToTheServer)
{
    GoOnline();
    Main->Session->Username = QStringLiteral("romeo");
    Main->MainMenuPopup();
    Main->MainMenuItem("MainDeleteMOTDItem")->trigger();
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Sent(0)->Name(), "message");
    EXPECT_EQ(Sent(0)->GetAttribute("to"), QStringLiteral("example.org/announce/motd/delete"));

    // Removing the account asks first; No sends nothing.
    {
        TAnswerMessageBox no(QMessageBox::No);
        Main->MainMenuItem("MainToolsRemoveAccountFromServerItem")->trigger();
        EXPECT_TRUE(no.Seen());
    }
    // Still the one stanza from the command before, since the list is not cleared in this test.
    // The removal therefore shows up as Sent(1) below.
    EXPECT_EQ(Out.Sent.size(), 1);
    EXPECT_TRUE(Main->Online);
    {
        TAnswerMessageBox yes(QMessageBox::Yes);
        Main->MainMenuItem("MainToolsRemoveAccountFromServerItem")->trigger();
        EXPECT_EQ(yes.Text(), QStringLiteral("login_Are_you_sure_"));
    }
    ASSERT_EQ(Out.Sent.size(), 2);
    auto iq = Sent(1);
    EXPECT_EQ(iq->GetAttribute("type"), QStringLiteral("set"));
    EXPECT_EQ(iq->GetAttribute("to"), QStringLiteral("example.org"));
    ASSERT_EQ(iq->ChildCount(), 1);
    EXPECT_EQ(iq->Child(0)->GetAttribute("xmlns"), QStringLiteral("jabber:iq:register"));
    EXPECT_TRUE(iq->Child(0)->HasChild("remove"));
    // After the Yes the window treats itself as signed out by the user's wish and hides, while the
    // No above left it online.
    EXPECT_TRUE(Main->Connection().UserOffline);
    EXPECT_FALSE(Main->isVisible());
}

TEST_F(MenusTest, SendMessageToAServerAsksFirst)
{
    GoOnline();
    struct Case
    {
        const char* typed;
        QMessageBox::StandardButton answer;  // NoButton: no question expected
        bool composer;
    };
    const Case cases[] = {
        {"juliet@example.org", QMessageBox::NoButton, true},
        {"example.org", QMessageBox::No, false},
        {"example.org", QMessageBox::Yes, true},
    };
    for (const Case& c : cases) {
        TWhenShown<TJidQueryForm> prompt([&](TJidQueryForm* form) {
            form->JidEdit->setText(QLatin1String(c.typed));
            form->OkBtn->Click();
        });
        // Where no question is expected, the helper is armed all the same. A question that came up
        // would then be answered instead of blocking the test, and Seen would report it.
        TAnswerMessageBox box(c.answer == QMessageBox::NoButton ? QMessageBox::Yes : c.answer, 1500);
        Main->MainSendMessageItemClick();
        EXPECT_TRUE(prompt.Seen()) << c.typed;
        EXPECT_EQ(box.Seen(), c.answer != QMessageBox::NoButton) << c.typed;
        TNewMessageForm* composer = FindComposer(QLatin1String(c.typed));
        EXPECT_EQ(composer != nullptr, c.composer) << c.typed;
        if (composer) {
            // The second and third cases use the same JID, so a composer is closed and deleted in
            // its own round and cannot be taken for the result of another.
            composer->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

TEST_F(MenusTest, StatusMenuListsCustomPresencesAndOfflineOnlyWhenConnected)
{
    // The fields are name, status number, text and shortcut, split by colons. The second entry has
    // "x" where the number belongs and no shortcut, and it must still be listed, with an empty
    // shortcut.
    Main->Lists().CustomPresences = {QStringLiteral("Lunch:2:out for lunch:Ctrl+Alt+L"),
                                     QStringLiteral("Busy:x:coding")};
    auto entries = [&] {
        QStringList captions;
        for (QAction* a : Main->Components().StateMenu->actions())
            if (a->property("customPresence").isValid())
                captions << a->text() + u'|' + a->shortcut().toString(QKeySequence::PortableText);
        return captions;
    };
    Main->PrepareStatusMenu(false);
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("Lunch|Ctrl+Alt+L"), QStringLiteral("Busy|")}));
    EXPECT_FALSE(Main->Components().StatusOfflineItem->isVisible());
    EXPECT_FALSE(Main->Components().StatusOfflinewithmessageItem->isVisible());
    EXPECT_FALSE(Main->Components().StateAbortItem->isVisible());
    // Opened again: rebuilt, not doubled.
    GoOnline();
    Main->PrepareStatusMenu(false);
    EXPECT_EQ(entries().size(), 2);
    EXPECT_TRUE(Main->Components().StatusOfflineItem->isVisible());
    EXPECT_TRUE(Main->Components().StatusOfflinewithmessageItem->isVisible());
}

}  // namespace
