// The room window on the small test account: the room's presences and
// messages reach the window, a refused join and a removal are told and end
// the window, and invitations join at once from contacts but only after a
// question from strangers, never keeping the password in the history.
#include "conversations/groupchatform.h"
#include "conversations/createmessage.h"
#include "conversations/editortoolbar.h"
#include "conversations/gcjidlistform.h"
#include "conversations/msgrender.h"
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/messageframeread.h"
#include "conversations/printform.h"
#include "conversations/readmessage.h"
#include "conversations/roomrouting.h"
#include "core/history.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "core/ziobject.h"
#include "core/zirkoptions.h"
#include "core/ziutil.h"
#include "gui/dragobjects.h"
#include "gui/guiutils.h"
#include "gui/richviewwidget.h"
#include "gui/rvaspell.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"
#include "conversationworld.h"
#include "windowfixtures.h"
#include "platform/richview.h"
#include "conversations/customconfform.h"
#include "gui/resmodule.h"
#include "support/shownpicture.h"
#include "support/twoframegif.h"
#include "support/waituntil.h"

#include <QApplication>
#include <QClipboard>
#include <QScopeGuard>
#include <QDesktopServices>
#include <QMenu>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTextBlock>
#include <QListWidget>
#include <QTreeWidget>

namespace {

// Two fixtures share this code: RoomWindowTest starts without a room and joins in the test, while
// RoomCommandsTest starts with the joined window W. Messages come in through Receive(), presences
// through Presence() or Enter(), and replies to requests as parsed stanzas. The results are read
// from the window, from the recorded Boxes and Questions, from the history files and from the
// offline queue. Several effects wait for the event loop, such as new rows, questions and the
// deletion of windows, so the calls that run pending events are part of the sequence being tested.
class RoomWindowTest : public TRoomWindowFixture<ConversationWorld>
{
};

// The join dialog's two buttons that forget the lists show their picture,
// not a letter.
TEST_F(RoomWindowTest, TheJoinDialogsClearButtonsShowTheirPicture)
{
    TCustomConfForm* dialog = ShowJoinDialog(QString(), QString());
    ASSERT_NE(dialog, nullptr);
    // The guard deletes the dialog whichever way the test is left.
    const auto close = qScopeGuard([dialog] { delete dialog; });
    QApplication::processEvents();
    const QPixmap picture = ResModule->Images->Pixmap(100);
    for (TTeSpeedButtonX* button : {dialog->ClearServersButton, dialog->ClearRoomsButton}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(button->Caption().isEmpty());
        // An empty caption alone would also pass for a blank button, so the drawn button is
        // searched for the picture itself.
        EXPECT_TRUE(WidgetShowsPicture(button, picture));
    }
}

// The order matters: the join creates a hidden window, the first presence shows it, and the rows
// enter the list after the present turn of the event loop.
TEST_F(RoomWindowTest, TheWindowShowsOnceTheRoomListsSomeoneAndTakesTheRoomsTraffic)
{
    TGroupChatForm* w = Join();
    EXPECT_FALSE(w->isVisible()) << "hidden until the room answers";
    // The lookup ignores letter case and the part after the slash, so another spelling of the
    // room's address finds the same window.
    EXPECT_EQ(FindRoomWindow(QStringLiteral("LOBBY@conf.example.org/x")), w);
    Enter(w, QStringLiteral("juliet"));
    Enter(w, QStringLiteral("romeo"), QStringLiteral("moderator"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->ToolsButton->isVisibleTo(w));
    EXPECT_EQ(w->MembersList->count(), 0) << "the rows of a turn join the list once it is over";
    QCoreApplication::processEvents();
    EXPECT_EQ(w->MembersList->count(), 2);
    // romeo is both the user's own nick and a moderator here, juliet neither.
    EXPECT_TRUE(w->OccupantRow(QStringLiteral("romeo"))->font().bold());
    EXPECT_FALSE(w->OccupantRow(QStringLiteral("juliet"))->font().bold());
    Receive(QStringLiteral("<message from='%1/juliet' type='groupchat'><body>hello &lt;all&gt;</body></message>")
                .arg(RoomJid));
    Receive(QStringLiteral("<message from='%1' type='groupchat'><subject>Plans</subject></message>").arg(RoomJid));
    // The stanza has the brackets as entities. The view must show them as typed characters and not
    // take them for markup.
    EXPECT_TRUE(w->ChatView->PlainText().contains(QStringLiteral("hello <all>")));
    EXPECT_EQ(w->Subject, u"Plans");
    EXPECT_TRUE(w->Caption().endsWith(QStringLiteral(" - Plans")));
    // QueueCount() gives -1 when there is no queue at all, which says more than a 0 for an empty
    // one.
    EXPECT_EQ(QueueCount(RoomJid), -1) << "room traffic is not queued";
}

// No chat window or message frame has been opened: every line of the room
// is still headed by the nick of its sender, the room's name by none.
TEST_F(RoomWindowTest, EveryLineNamesItsSenderByNickFromTheFirst)
{
    // This hook is shared by the whole program and may be left set by an earlier window. Clearing
    // it shows that the room's lines get their names without it.
    RenderDisplayName = nullptr;
    ASSERT_EQ(TXForm::FirstForm<TChatForm>(), nullptr);
    TGroupChatForm* w = Join();
    Enter(w, QStringLiteral("juliet"));
    Enter(w, QStringLiteral("romeo"));
    // The history the room replays at the join, then live lines.
    Receive(QStringLiteral("<message from='%1/tybalt' type='groupchat'><body>earlier</body>"
                           "<delay xmlns='urn:xmpp:delay' stamp='2020-01-02T10:00:00Z'/></message>")
                .arg(RoomJid));
    // juliet and romeo are in the room, but tybalt above is not: his line is history, and his nick
    // can come only from the stanza's sender address.
    Receive(QStringLiteral("<message from='%1/juliet' type='groupchat'><body>hello</body></message>").arg(RoomJid));
    Receive(QStringLiteral("<message from='%1/romeo' type='groupchat'><body>my own</body></message>").arg(RoomJid));
    Receive(QStringLiteral("<message from='%1/juliet' type='groupchat'><body>/me waves</body></message>").arg(RoomJid));
    const QString text = w->ChatView->PlainText();
    // An ordinary line has its nick in brackets. A body that starts with "/me " becomes an action,
    // with a star and the nick in place of the command.
    for (const char* shown : {"[tybalt]", "[juliet]", "[romeo]", "* juliet waves"})
        EXPECT_TRUE(text.contains(QLatin1String(shown))) << shown << "\n" << text.toStdString();
    // "lobby" is the part of the room's address before the @. It would head a line if the sender
    // were named by the bare address and not by the nick.
    EXPECT_FALSE(text.contains(QStringLiteral("[lobby]"))) << text.toStdString();
}

// A moderator's row shows the nick and picture 145 after it.
TEST_F(RoomWindowTest, AModeratorsRowCarriesItsPicture)
{
    TGroupChatForm* w = Join();
    Enter(w, QStringLiteral("juliet"), QStringLiteral("moderator"));
    Enter(w, QStringLiteral("romeo"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(w->OccupantRow(QStringLiteral("juliet")));
    EXPECT_EQ(w->OccupantRow(QStringLiteral("juliet"))->text(), u"juliet");
    // NickPicture() gives the number of the picture after the nick, or -1 for none.
    EXPECT_EQ(w->NickPicture(QStringLiteral("juliet")), 145);
    EXPECT_EQ(w->NickPicture(QStringLiteral("romeo")), -1);
    // The role taken away, the picture goes.
    Enter(w, QStringLiteral("juliet"));
    EXPECT_EQ(w->NickPicture(QStringLiteral("juliet")), -1);
    EXPECT_EQ(w->OccupantRow(QStringLiteral("juliet"))->text(), u"juliet");
    // Drawn: the row's picture paints beside the nick.
    w->MembersList->resize(200, 100);
    // The two images are taken around a single change, the role, at a fixed list size. A
    // difference between them is therefore the picture being painted.
    const QImage without = w->MembersList->viewport()->grab().toImage();
    Enter(w, QStringLiteral("juliet"), QStringLiteral("moderator"));
    const QImage with = w->MembersList->viewport()->grab().toImage();
    EXPECT_NE(without, with);
}

// The stored bookmarks cannot be read: the user is told, by a box that
// comes after the answer's handling.
TEST_F(RoomWindowTest, UnreadableBookmarksAreTold)
{
    TGroupChatForm* w = Join();
    // The reply must bear the id of a request that is yet to be sent. Ids are a letter and a
    // rising number, so one is used up here and the next is worked out: after "j7" comes "j8".
    // Another request between this line and the Add() below would shift the count and the reply
    // would match nothing.
    const QString last = Account.Link.NewRequestId();
    const QString next = QStringLiteral("j") + QString::number(last.mid(1).toInt() + 1);
    // Adding a bookmark first requests the stored ones from the server, and that request is what
    // the error below answers.
    w->Bookmarks.Add(RoomJid, QStringLiteral("Lobby"), QStringLiteral("romeo"));
    auto answer = ParseXmlString(QStringLiteral("<iq type='error' id='%1'><query xmlns='jabber:iq:private'/>"
                                                "<error code='503' type='cancel'/></iq>")
                                     .arg(next)
                                     .toUtf8());
    ASSERT_TRUE(answer);
    Account.Link.DispatchStanza(*answer, false);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0], Msg("groupchat_Bookmarks_could_not_be_read"));
}

TEST_F(RoomWindowTest, ARefusedJoinIsToldAndTheWindowGoes)
{
    // The window deletes itself after the refusal. A QPointer turns null at that moment, where a
    // plain pointer would be left dangling.
    QPointer<TGroupChatForm> w = Join();
    Presence(w, QStringLiteral("<presence from='%1/romeo' type='error'><error type='auth'>"
                               "<registration-required xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>")
                    .arg(RoomJid));
    EXPECT_EQ(Boxes.size(), 1);
    // The closing is put off to the event loop. One pass lets it happen, and the next line
    // delivers the deletion that it asked for.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

// The box is put together from up to three parts: the sentence for the status code, "by" with the
// actor, and the reason after a colon. The cases leave parts out in turn.
TEST_F(RoomWindowTest, ARemovalTellsKickOrBanWithActorAndReason)
{
    // The texts are loaded so that whole sentences can be compared, including the spaces and
    // punctuation put between their parts.
    LoadLanguageText("[messages]\ngroupchat_You_have_been_kicked=You have been kicked from the room\n"
                     "groupchat_You_have_been_banned=You have been banned from the room\ngroupchat_by=by\n");
    const struct
    {
        const char* item;
        const char* codes;
        const char* box;
    } cases[] = {
        {"<item role='none'><actor nick='tybalt'/><reason>begone</reason></item>", "<status code='307'/>",
         "You have been kicked from the room by tybalt: begone"},
        {"<item affiliation='outcast' role='none'/>", "<status code='301'/>", "You have been banned from the room"},
        // The room went away: only its reason is told.
        {"<item role='none'><reason>closing</reason></item>", "", "closing"},
        {"<item role='none'/>", "", nullptr},
    };
    // A case without a text expects no box at all, yet its window goes like the others. As the
    // removal deletes the window, each round joins anew.
    for (const auto& c : cases) {
        Boxes.clear();
        QPointer<TGroupChatForm> w = Join();
        Enter(w, QStringLiteral("romeo"));
        // Status 110 marks the presence as being about the user, which makes this a removal of the
        // user and not of another occupant. The three arguments are filled in by one arg() call,
        // so a percent sign in an item would not be taken for a placeholder.
        Presence(w, QStringLiteral("<presence from='%1/romeo' type='unavailable'><x "
                                   "xmlns='http://jabber.org/protocol/muc#user'>%2%3<status code='110'/></x></presence>")
                        .arg(RoomJid, QLatin1String(c.item), QLatin1String(c.codes)));
        // Comparing whole lists checks the number of boxes along with their text.
        EXPECT_EQ(Boxes, c.box ? QStringList{QString::fromUtf8(c.box)} : QStringList()) << c.item;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(w.isNull());
    }
}

// With automatic joining on, the sender decides what happens: a contact's invitation is followed
// at once, a stranger's is put to the user. Both are written to the history without the password.
TEST_F(RoomWindowTest, InvitationsAskStrangersAndKeepNoPassword)
{
    SetPref("groupchat/autoinvite", QStringLiteral("1"));
    AddContact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
    const QString invite = QStringLiteral(
        "<message from='%1' to='romeo@example.org/Test'><body>come</body><x xmlns='jabber:x:conference' jid='%2'/>"
        "<x xmlns='http://jabber.org/protocol/muc#user'><invite from='%1'/><password>s3cret</password></x></message>");
    // A stranger: a question, and no room without a yes.
    Agree = false;
    Receive(invite.arg(QStringLiteral("tybalt@example.org/x"), RoomJid));
    // The question is asked from the event loop, after the message has been handled, so the loop
    // has to run before it can be counted.
    QTest::qWait(0);
    EXPECT_EQ(Questions.size(), 1);
    EXPECT_EQ(FindRoomWindow(RoomJid), nullptr);
    // A contact: the room is joined with the password at once.
    Receive(invite.arg(QStringLiteral("juliet@example.org/x"), RoomJid));
    TGroupChatForm* w = FindRoomWindow(RoomJid);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Password(), u"s3cret");
    // Still the one question about the stranger, so the contact's invitation asked nothing.
    EXPECT_EQ(Questions.size(), 1);
    for (const QString& from : {QStringLiteral("juliet@example.org"), QStringLiteral("tybalt@example.org")}) {
        QByteArray day;
        // The refused invitation is in the history too. Finding the conference element in both
        // files shows that the stanza was stored and the password alone taken out.
        ASSERT_TRUE(ReadHistoryDayFile(HistoryDayFile(from, Today), day)) << from.toStdString();
        EXPECT_TRUE(day.contains("jabber:x:conference"));
        EXPECT_FALSE(day.contains("s3cret"));
    }
}

TEST_F(RoomWindowTest, AWaitWindowStandsUntilTheRoomAnswersAndItsCancelGivesUpTheJoin)
{
    // Counts the wait windows on screen. Pending deletions are delivered first, so that a window
    // already given up is not counted.
    const auto waiting = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int shown = 0;
        // The && binds tighter than the ?:, so a form counts as 1 when it is a wait window and
        // visible.
        for (TXForm* form : TXForm::Forms())
            shown += qobject_cast<TWaitForm*>(form) && form->isVisible() ? 1 : 0;
        return shown;
    };
    TGroupChatForm* w = Join();
    EXPECT_EQ(waiting(), 1);
    Enter(w, QStringLiteral("romeo"));
    EXPECT_EQ(waiting(), 0) << "joined";

    // Joins in the background wait without a window.
    QPointer<TGroupChatForm> hidden = JoinRoomWindow(QStringLiteral("hall@conf.example.org"), QStringLiteral("romeo"),
                                                     QString(), true);
    EXPECT_EQ(waiting(), 0);
    delete hidden.data();

    QPointer<TGroupChatForm> second = JoinRoomWindow(QStringLiteral("garden@conf.example.org"),
                                                     QStringLiteral("romeo"), QString(), false);
    ASSERT_TRUE(second->JoinWaitWindow);
    second->JoinWaitWindow->CancelButtonClick();
    // This call also delivers the pending deletion of the room window, which is why the pointer
    // can be checked for null on the next line.
    EXPECT_EQ(waiting(), 0);
    EXPECT_TRUE(second.isNull()) << "the join is given up";
    EXPECT_EQ(FindRoomWindow(QStringLiteral("garden@conf.example.org")), nullptr);
    // Giving up one join leaves the room that was joined before untouched.
    EXPECT_EQ(FindRoomWindow(RoomJid), w);
}

// The room's occupants juliet, julia and tybalt, and the user as romeo.
class RoomCommandsTest : public TRoomCommandsFixture<ConversationWorld>
{
};

// A room list is asked for behind a wait window that cannot be cancelled;
// the answer takes it away and shows the list.
TEST_F(RoomCommandsTest, ARoomListIsAwaitedBehindAWaitWindow)
{
    const struct
    {
        const char* answer;
        bool listShown;
    } cases[] = {{"<iq type='result' id='%1' from='%2'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                  "<item affiliation='member' jid='nurse@example.org' nick='nurse'/></query></iq>",
                  true},
                 {"<iq type='error' id='%1' from='%2'><error code='403'/></iq>", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // As the reply is matched by its id, the id of the coming request is worked out
        // beforehand: one more than the id just used up. It has to be taken right before the
        // trigger.
        const QString last = Account.Link.NewRequestId();
        const QString next = QStringLiteral("j") + QString::number(last.mid(1).toInt() + 1);
        W->ListItems[2]->trigger();
        // The list window exists from the request on but stays hidden. It owns up to the wait
        // through WaitWindow until the reply decides whether the list is shown.
        auto* list = TXForm::FirstForm<TGCJidListForm>();
        ASSERT_TRUE(list);
        QPointer<TWaitForm> wait = list->WaitWindow;
        ASSERT_TRUE(wait);
        EXPECT_TRUE(wait->isVisible());
        EXPECT_FALSE(wait->CancelButton->isEnabled());
        EXPECT_FALSE(list->isVisible());
        auto answer = ParseXmlString(QString::fromLatin1(c.answer).arg(next, RoomJid).toUtf8());
        ASSERT_TRUE(answer);
        Account.Link.DispatchStanza(*answer, false);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Either outcome counts as taken away: the wait window may be deleted already or merely
        // hidden.
        EXPECT_TRUE(wait.isNull() || !wait->isVisible());
        // Looked up afresh, since an error reply may have deleted the list that was found before
        // the answer.
        QPointer<TGCJidListForm> open = TXForm::FirstForm<TGCJidListForm>();
        EXPECT_EQ(!open.isNull() && open->isVisible(), c.listShown);
        if (open) {
            EXPECT_EQ(open->ItemList->topLevelItemCount(), 1);
            // The next round searches for the first list window and would find this one if it were
            // left open.
            delete open;
        }
    }
}

// The prefix is the part of the word before the caret, and it is completed when exactly one nick
// begins with it. "jul" and "juli" fit both juliet and julia and stay as they are, while "julie"
// leaves one.
TEST_F(RoomCommandsTest, TabCompletesTheOneNickThePrefixBegins)
{
    struct Case
    {
        // The full text, the caret position with -1 for the end, and the expected text. In "x tyb
        // rest" position 5 lies just after "tyb", so the rest is kept. In "x ty tyb" position 4
        // picks the first of the two fragments.
        const char* text;
        int caret;
        const char* result;
    } cases[] = {
        {"hi tyb", -1, "hi tybalt"},
        {"tyb", -1, "tybalt"},
        {"jul", -1, "jul"},            // juliet and julia
        {"juli", -1, "juli"},          // still both
        {"julie", -1, "juliet"},
        {"hi ", -1, "hi "},            // nothing before the caret
        {"Tyb", -1, "Tyb"},            // letter case counts
        {"x tyb rest", 5, "x tybalt rest"},
        {"x ty tyb", 4, "x tybalt tyb"},
    };
    for (const Case& c : cases) {
        Type(QString::fromLatin1(c.text), c.caret);
        Key(Qt::Key_Tab);
        EXPECT_EQ(Text(), QString::fromLatin1(c.result)) << c.text;
        // The key is swallowed even when nothing can be completed, so no tab character ends up in
        // the message.
        EXPECT_FALSE(Text().contains(u'\t')) << c.text;
    }
}

// The user's own nick is left out. The expected order is not alphabetical, as juliet stands before
// julia.
TEST_F(RoomCommandsTest, CtrlSpaceListsTheOthersAndInsertsTheChosenNick)
{
    Type(QStringLiteral("hello "));
    Key(Qt::Key_Space, Qt::ControlModifier);
    QStringList nicks;
    for (QAction* a : W->UsersMenu->actions())
        nicks << a->text();
    EXPECT_EQ(nicks, (QStringList{"juliet", "julia", "tybalt"}));
    W->UsersMenu->hide();
    // The menu is hidden first and its action triggered by code. The chosen nick comes with a
    // colon and a space, which completion by Tab does not add.
    W->UsersMenu->actions().at(2)->trigger();
    EXPECT_EQ(Text(), u"hello tybalt: ");
}

TEST_F(RoomCommandsTest, TheOccupantMenuOpensTheComposerAndInvitesToOtherRooms)
{
    // Sets the occupant that the menu acts on, as opening it on a row would.
    W->MenuOccupantJid = RoomJid + QStringLiteral("/juliet");
    // The menu's items are brought up to date when it is about to show. Emitting the signal does
    // this without opening a pop-up that would wait for the mouse.
    emit W->UserMenu->aboutToShow();
    EXPECT_TRUE(W->MessageItem->isEnabled());
    EXPECT_FALSE(W->InviteToMenu->menuAction()->isEnabled()) << "no other room is open";
    W->MessageItem->trigger();
    EXPECT_TRUE(FindComposer(RoomJid + QStringLiteral("/juliet")));

    // Double-click on a row without queued messages opens the composer too;
    // the own row opens nothing.
    W->MembersListDblClick(W->OccupantRow(QStringLiteral("tybalt")));
    // tybalt has no messages waiting here. With a queue the same double click would open the
    // reader, as the test of waiting messages shows.
    EXPECT_TRUE(FindComposer(RoomJid + QStringLiteral("/tybalt")));
    W->MembersListDblClick(W->OccupantRow(QStringLiteral("romeo")));
    EXPECT_FALSE(FindComposer(RoomJid + QStringLiteral("/romeo")));

    // With a second room open, the occupant can be invited there; a room
    // that shows real JIDs gets the account invited, not the nick.
    const QString other = QStringLiteral("garden@conf.example.org");
    // The invitation menu is filled from the open room windows, so the second room must exist
    // before the menu is prepared again.
    TGroupChatForm* second = JoinRoomWindow(other, QStringLiteral("romeo"), QString(), false);
    Presence(W, QStringLiteral("<presence from='%1/nurse'><x xmlns='http://jabber.org/protocol/muc#user'>"
                               "<item affiliation='none' role='participant' jid='nurse@example.org/home'/></x>"
                               "</presence>")
                    .arg(RoomJid));
    W->MenuOccupantJid = RoomJid + QStringLiteral("/nurse");
    emit W->UserMenu->aboutToShow();
    // Exactly one entry: the menu is rebuilt on each showing and leaves out the room that it
    // belongs to.
    ASSERT_EQ(W->InviteToMenu->actions().size(), 1);
    EXPECT_EQ(W->InviteToMenu->actions().at(0)->text(), other);
    EXPECT_TRUE(W->InviteToMenu->menuAction()->isEnabled());
    W->InviteToMenu->actions().at(0)->trigger();
    QByteArray day;
    // The invitation is found under nurse's own address and not under the room's address with her
    // nick, which shows where it was sent.
    ASSERT_TRUE(ReadHistoryDayFile(HistoryDayFile(QStringLiteral("nurse@example.org"), Today), day));
    EXPECT_TRUE(day.contains(other.toUtf8()));
    emit second->UserMenu->aboutToShow();
    EXPECT_EQ(second->InviteToMenu->actions().size(), 1) << "the other room offers this one";
}

// Which address an item uses depends on the item. Adding a contact needs the real one, the vCard
// prefers it and falls back on the nick, and browsing goes through the room's address.
TEST_F(RoomCommandsTest, OccupantItemsGoToTheRealJidWhereTheRoomShowsIt)
{
    Presence(W, QStringLiteral("<presence from='%1/nurse'><x xmlns='http://jabber.org/protocol/muc#user'>"
                               "<item affiliation='none' role='participant' jid='Nurse@example.org/home'/></x>"
                               "</presence>")
                    .arg(RoomJid));
    TWindowOpeners& windows = Account.Openers();
    // The openers are replaced by functions that note what was called and with which address, so
    // no window opens and the order of the calls can be compared.
    QStringList opened;
    windows.ShowVCard = [&](const QString& jid) { opened << QStringLiteral("vcard ") + jid; };
    windows.OpenBrowser = [&](const QString& jid) { opened << QStringLiteral("browse ") + jid; };
    // An opener that is not set disables its menu item, which the check of VersionItem relies on.
    windows.RequestVersion = nullptr;
    windows.StartAddContact = [&](const QString& jid, const QString&) { opened << QStringLiteral("add ") + jid; };

    W->MenuOccupantJid = RoomJid + QStringLiteral("/nurse");
    emit W->UserMenu->aboutToShow();
    EXPECT_TRUE(W->AddToContactListItem->isEnabled());
    EXPECT_TRUE(W->VCardItem->isEnabled());
    EXPECT_TRUE(W->BrowseItem->isEnabled());
    EXPECT_FALSE(W->VersionItem->isEnabled()) << "no window for it";
    W->AddToContactListItem->trigger();
    W->VCardItem->trigger();
    W->BrowseItem->trigger();
    // The real address is passed on without "/home" but with its capital letter. Browsing keeps
    // the room's address with the nick.
    EXPECT_EQ(opened, (QStringList{"add Nurse@example.org", "vcard Nurse@example.org",
                                   "browse " + RoomJid + "/nurse"}));

    // A room that hides real JIDs: nothing to add, the vCard of the nick.
    opened.clear();
    W->MenuOccupantJid = RoomJid + QStringLiteral("/juliet");
    emit W->UserMenu->aboutToShow();
    EXPECT_FALSE(W->AddToContactListItem->isEnabled());
    W->VCardItem->trigger();
    EXPECT_EQ(opened, QStringList{"vcard " + RoomJid + "/juliet"});
    // A contact already in the list is not offered again.
    AddContact(QStringLiteral("nurse@example.org"));
    W->MenuOccupantJid = RoomJid + QStringLiteral("/nurse");
    emit W->UserMenu->aboutToShow();
    EXPECT_FALSE(W->AddToContactListItem->isEnabled());
}

TEST_F(RoomCommandsTest, ContactsDroppedOnTheViewAreInvitedOtherDropsRefused)
{
    // In a scrolling view the viewport is the widget under the mouse, so the drag events are sent
    // there.
    QWidget* target = W->ChatView->viewport();
    // Offers the data as a real drag would and tells whether the view accepts it. An accepted
    // enter is what lets a drop follow.
    const auto enter = [target](QMimeData* data) {
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    // This one carries a valid address and is still refused, because it is a drag object of
    // another kind than a roster contact.
    TJidDragObject jidObject(QStringLiteral("nurse@example.org"), QStringLiteral("Nurse"));
    TRosterDragObject empty{QString(), QString()};
    QMimeData text;
    text.setText(QStringLiteral("mercutio@example.org"));
    for (QMimeData* refused : std::initializer_list<QMimeData*>{&jidObject, &empty, &text}) {
        EXPECT_FALSE(enter(refused)) << "only contacts of the list are invited";
        // The drop function is called directly as well, so the refusal does not depend on the
        // enter event alone.
        EXPECT_FALSE(W->DropContact(refused));
    }
    // An invitation leaves an entry in the history, so its absence shows that nothing was sent.
    EXPECT_FALSE(InvitedInHistory(QStringLiteral("nurse@example.org")));
    EXPECT_FALSE(InvitedInHistory(QStringLiteral("mercutio@example.org")));

    TRosterDragObject contact(QStringLiteral("mercutio@example.org"), QStringLiteral("Friends"));
    EXPECT_TRUE(enter(&contact));
    // The drop goes through the same event path as a user's, after the enter above has been
    // accepted.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &contact, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(InvitedInHistory(QStringLiteral("mercutio@example.org")));
}

TEST_F(RoomCommandsTest, PrintingPreviewsTheViewUnderTheRoomAndTopic)
{
    // Clears the notices of the joins, so that the view is really empty for the first check.
    W->ClearItem->trigger();
    emit W->GroupChatMenu->aboutToShow();
    EXPECT_FALSE(W->PrintItem->isEnabled()) << "an empty view";
    Receive(QStringLiteral("<message from='%1/juliet' type='groupchat'><subject>Plans</subject></message>").arg(RoomJid));
    Receive(QStringLiteral("<message from='%1/juliet' type='groupchat'><body>to the ball</body></message>").arg(RoomJid));
    // Print is enabled by the view having content, and the item learns this only when the menu is
    // about to show again.
    emit W->GroupChatMenu->aboutToShow();
    EXPECT_TRUE(W->PrintItem->isEnabled());
    TPrintForm form;
    // Fills the given form with the title, the header and the view, so the result can be read from
    // the form without a printer.
    W->PreviewView(form);
    EXPECT_EQ(form.Title, Msg("groupchat_Groupchat_at") + u' ' + Account.DisplayName(RoomJid, false));
    const QString header = form.PrintHeader->PlainText();
    EXPECT_TRUE(header.contains(RoomJid));
    EXPECT_TRUE(header.contains(QStringLiteral("Plans")));
}

}  // namespace

TEST_F(RoomCommandsTest, RichTextGoesOutAsXhtmlBesideThePlainBodyAndACancelledSpellCheckSendsNothing)
{
    SetOption("messages/aspell", QStringLiteral("1"));
    TEditorToolbar* t = W->Toolbar;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->BoldButton->parentWidget(), W->TextAttrPanel);
    EXPECT_EQ(W->EditorMenu->actions().count(t->SelectAllItem), 1);
    // Without a dictionary no word would be asked about and the checks below would fail for the
    // wrong reason.
    ASSERT_FALSE(t->Speller->GetDictionaries().isEmpty()) << "aspell-en is installed";
    QStringList asked;
    TSpellAnswer answer = TSpellAnswer::Cancel;
    t->Speller->Ask = [&](const QString& word, const QStringList& suggestions, QString& replacement) {
        asked << word;
        replacement = suggestions.value(0);
        return answer;
    };
    // The groupchat messages waiting in the offline queue.
    const auto sent = [this] {
        // The queue file is a row of stanzas without a common root, so it is wrapped in one to be
        // parsed. The children belong to that root and go with it when the function returns, so
        // the matching ones are copied by writing them out and parsing them again.
        std::vector<std::unique_ptr<TXMLTag>> out;
        const auto root = ParseXmlString("<all>" + ReadFileToString(OfflineQueueFile()) + "</all>");
        // The test of root turns an unreadable file into an empty result and not into a crash.
        for (int i = 0; root && i < root->ChildCount(); ++i)
            if (root->Child(i)->Name() == "message" && root->Child(i)->GetAttribute("type") == u"groupchat")
                out.push_back(ParseXmlString(root->Child(i)->ToXml().toUtf8()));
        return out;
    };

    QTest::mouseClick(t->RichButton, Qt::LeftButton);
    ASSERT_TRUE(t->RichButton->Down());
    W->MessageEditor->Clear();
    Key(Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(W->MessageEditor, QStringLiteral("wherefore"));
    Key(Qt::Key_B, Qt::ControlModifier);
    // The brackets test the escaping, and "thuo" is the one word here that the dictionary does not
    // know.
    QTest::keyClicks(W->MessageEditor, QStringLiteral(" <art> thuo"));

    // Cancelled in the spelling dialog: nothing goes out, the text stays.
    Key(Qt::Key_Return);
    EXPECT_EQ(asked, QStringList{QStringLiteral("thuo")});
    EXPECT_TRUE(t->SpellCancelled);
    // The queue is still empty, so the cancel came before anything was written.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(W->MessageEditor->PlainText(), QStringLiteral("wherefore <art> thuo"));

    // Ignoring keeps the word as typed, so the message must go out with "thuo" in it.
    answer = TSpellAnswer::Ignore;
    Key(Qt::Key_Return);
    const auto messages = sent();
    // One message for two presses of Return: the cancelled try left nothing behind.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->GetAttribute("to"), RoomJid);
    // ChildText() gives the text with its entities resolved. The escaping is checked further down
    // in the written XML.
    EXPECT_EQ(messages[0]->ChildText("body"), QStringLiteral("wherefore <art> thuo"));
    const TXMLTags htmls = messages[0]->ChildrenNamed("html");
    ASSERT_EQ(htmls.Count(), 1);
    EXPECT_EQ(htmls.Tag(0)->GetAttribute("xmlns"), QStringLiteral("http://jabber.org/protocol/xhtml-im"));
    const QString xml = htmls.Tag(0)->ToXml();
    EXPECT_TRUE(xml.contains(QStringLiteral("font-weight: bold;"))) << xml.toStdString();
    // The span closes right after the word, where the second Ctrl+B ended the bold text.
    EXPECT_TRUE(xml.contains(QStringLiteral(">wherefore</span>"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("&lt;art&gt;"))) << "text escaped: " << xml.toStdString();
    EXPECT_TRUE(W->MessageEditor->PlainText().isEmpty());
}

namespace {

// Catches the links the program hands to the desktop.
class TUrlCatcher : public QObject
{
    Q_OBJECT
public:
    // The links in the order they were opened, so a link opened twice would show as two entries.
    QList<QUrl> Opened;
public slots:
    // QDesktopServices finds the handler by its name, which is why this must be a slot of a class
    // with the Q_OBJECT macro and keep its single QUrl parameter.
    void Open(const QUrl& url) { Opened << url; }
};

TEST_F(RoomCommandsTest, OthersRemovedByKickOrBanAreToldSo)
{
    LoadLanguageText("[messages]\ngroupchat_has_been_kicked=has been kicked\n"
                     "groupchat_has_been_banned=has been banned\ngroupchat_by=by\n");
    // Lets an occupant leave with the given content. There is no status 110 here, so the presence
    // is about another occupant and W stays open.
    const auto left = [this](const char* nick, const char* inside) {
        Presence(W, QStringLiteral("<presence from='%1/%2' type='unavailable'><x "
                                   "xmlns='http://jabber.org/protocol/muc#user'>%3</x></presence>")
                        .arg(RoomJid, QLatin1String(nick), QLatin1String(inside)));
    };
    // Gives "juliet has been kicked by romeo (out)": in the view the reason stands in parentheses,
    // while the box for the user's own removal puts it after a colon.
    left("juliet", "<item role='none'><actor nick='romeo'/><reason>out</reason></item><status code='307'/>");
    left("julia", "<item affiliation='outcast' role='none'/><status code='301'/>");
    left("tybalt", "<item role='none'/>");
    const QString view = W->ChatView->PlainText();
    EXPECT_TRUE(view.contains(QStringLiteral("juliet has been kicked by romeo (out)"))) << view.toStdString();
    EXPECT_TRUE(view.contains(QStringLiteral("julia has been banned"))) << view.toStdString();
    EXPECT_TRUE(view.contains(QStringLiteral("tybalt ") + ShowName(5)));
    // One departure must give one notice. The offline text belongs to an ordinary leave such as
    // tybalt's.
    EXPECT_FALSE(view.contains(QStringLiteral("juliet ") + ShowName(5))) << "a kick is no going off line";
}

// Messages to the user from single occupants are kept by the room window, one queue to a nick, and
// follow a path of their own: spooled to disk, blinking on the row, taken over by the reader and
// dropped when the occupant leaves.
TEST_F(RoomCommandsTest, OccupantMessagesWaitOnTheirRowBlinkAndOpenInTheReader)
{
    const QString juliet = RoomJid + QStringLiteral("/juliet");
    // Sounds from the joins may already be in the list, and the check below looks at its
    // beginning.
    Sounds.clear();
    Receive(QStringLiteral("<message from='%1'><body>private note</body></message>").arg(juliet));
    Receive(QStringLiteral("<message from='%1/tybalt' type='headline'><body>news</body></message>").arg(RoomJid));
    Receive(QStringLiteral("<message from='%1'><body>the room says</body></message>").arg(RoomJid));
    // The account has no queue for this address, as the room window took the message over.
    EXPECT_EQ(QueueCount(juliet), -1) << "not in the main window's queues";
    ASSERT_TRUE(W->OccupantQueue(QStringLiteral("juliet")));
    EXPECT_EQ(W->OccupantQueue(QStringLiteral("juliet"))->Count(), 1);
    EXPECT_EQ(W->OccupantQueue(QStringLiteral("tybalt"))->Count(), 1);
    // Kept on disk until read, as the main window's unread messages are.
    const QString spooled = W->OccupantQueue(QStringLiteral("juliet"))->GetItem(0)->SpoolFileName();
    EXPECT_TRUE(QFile::exists(spooled)) << spooled.toStdString();
    // The first two entries belong to the occupants' messages: an ordinary message and a headline
    // have different sounds. What the room's own line plays is left open.
    EXPECT_EQ(Sounds.mid(0, 2), (QStringList{QStringLiteral("message"), QStringLiteral("sysmsg")}));
    EXPECT_FALSE(W->ChatView->PlainText().contains(QStringLiteral("private note")));
    EXPECT_TRUE(W->ChatView->PlainText().contains(QStringLiteral("the room says")));

    // The rows blink between 36 and the kind of what waits.
    EXPECT_EQ(W->FirstPicture(QStringLiteral("juliet")), -1);
    // The ticks are called by hand, which makes the blinking predictable: the first shows 36 on
    // the rows that wait and on the window, the second shows the kind, 31 for juliet's message and
    // 107 for tybalt's headline.
    W->TimerTimer();
    EXPECT_EQ(W->FirstPicture(QStringLiteral("juliet")), 36);
    EXPECT_EQ(W->IconIndex(), 36);
    W->TimerTimer();
    EXPECT_EQ(W->FirstPicture(QStringLiteral("juliet")), 31);
    EXPECT_EQ(W->FirstPicture(QStringLiteral("tybalt")), 107);
    // julia has nothing waiting, so her row takes no part in the blinking.
    EXPECT_EQ(W->FirstPicture(QStringLiteral("julia")), -1);

    // A double click reads the queue; the row stops blinking.
    W->MembersListDblClick(W->OccupantRow(QStringLiteral("juliet")));
    auto* reader = TXForm::FirstForm<TReadMessageForm>();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->MsgReader->ViewerText().contains(QStringLiteral("private note")));
    EXPECT_FALSE(reader->NextButton->isEnabled());
    // The reader took the last message, and an empty queue is removed, not kept. The row therefore
    // has no reason to blink at the next tick.
    EXPECT_EQ(W->OccupantQueue(QStringLiteral("juliet")), nullptr);
    W->TimerTimer();
    EXPECT_EQ(W->FirstPicture(QStringLiteral("juliet")), -1);
    // A later one is counted by the open reader.
    Receive(QStringLiteral("<message from='%1'><body>another</body></message>").arg(juliet));
    // The new message goes into a fresh queue while the reader for the same occupant is open, and
    // the reader offers it through its Next button.
    EXPECT_TRUE(reader->NextButton->isEnabled());

    // The reader's user button is the room's occupant menu.
    reader->UserButtonClick();
    EXPECT_TRUE(W->UserMenu->isVisible());
    // The button sets the occupant before showing the menu, so the items act on the person whose
    // message is being read.
    EXPECT_EQ(W->MenuOccupantJid, juliet);
    W->UserMenu->hide();

    // Who leaves takes the waiting messages along; the reader keeps still.
    Presence(W, QStringLiteral("<presence from='%1' type='unavailable'/>").arg(juliet));
    EXPECT_EQ(W->OccupantQueue(QStringLiteral("juliet")), nullptr);
    // The reader still has Next enabled for a message that went with the queue. Pressing it has to
    // find nothing and disable the button.
    reader->NextButtonClick();
    EXPECT_FALSE(reader->NextButton->isEnabled());
    delete reader;
}

// One click handler blocks and unblocks in turn. Blocking also discards the messages that were
// waiting, so the row must show the block picture and not go on blinking.
TEST_F(RoomCommandsTest, BlockingShowsItsPictureAndDropsTheOccupantsMessages)
{
    Receive(QStringLiteral("<message from='%1/tybalt'><body>before</body></message>").arg(RoomJid));
    W->MenuOccupantJid = RoomJid + QStringLiteral("/tybalt");
    W->BlockContactItemClick();
    EXPECT_EQ(W->FirstPicture(QStringLiteral("tybalt")), 51);
    EXPECT_FALSE(W->OccupantRow(QStringLiteral("tybalt"))->font().strikeOut());
    EXPECT_EQ(W->OccupantQueue(QStringLiteral("tybalt")), nullptr) << "what waited is gone";
    // Two ticks are a full turn of the blinking, 36 and then the kind. The picture has to stay 51
    // through both.
    W->TimerTimer();
    W->TimerTimer();
    EXPECT_EQ(W->FirstPicture(QStringLiteral("tybalt")), 51);
    Receive(QStringLiteral("<message from='%1/tybalt' type='groupchat'><body>hidden</body></message>").arg(RoomJid));
    EXPECT_FALSE(W->ChatView->PlainText().contains(QStringLiteral("hidden")));
    // Unblocked: no picture, and the room's talk shows again.
    W->BlockContactItemClick();
    EXPECT_EQ(W->FirstPicture(QStringLiteral("tybalt")), -1);
    Receive(QStringLiteral("<message from='%1/tybalt' type='groupchat'><body>heard</body></message>").arg(RoomJid));
    EXPECT_TRUE(W->ChatView->PlainText().contains(QStringLiteral("heard")));
}

// Subject is a record of what the room has announced. A request made by the user is sent and
// leaves it unchanged until the room repeats the subject to its occupants.
TEST_F(RoomCommandsTest, TheSubjectChangesOnlyWhenTheRoomAnnouncesIt)
{
    Receive(QStringLiteral("<message from='%1/juliet' type='groupchat'><subject>Sneaky</subject><body>hi</body>"
                           "</message>")
                .arg(RoomJid));
    EXPECT_TRUE(W->ChatView->PlainText().contains(QStringLiteral("hi")));
    EXPECT_TRUE(W->Subject.isEmpty()) << "a subject beside a body changes nothing";
    EXPECT_FALSE(W->Caption().contains(QStringLiteral("Sneaky")));

    // Asked for: the subject goes alone and shows only once the room says so.
    W->ChangeSubject(QStringLiteral("New <topic>"));
    EXPECT_TRUE(W->Subject.isEmpty());
    const QString queued = QString::fromUtf8(ReadFileToString(OfflineQueueFile()));
    // The end tag of the message follows the subject directly, so nothing else comes after it, and
    // the line below rules out a body in front. A body would turn the request into an ordinary
    // line.
    EXPECT_TRUE(queued.contains(QStringLiteral("<subject>New &lt;topic&gt;</subject></message>"))) << queued.toStdString();
    EXPECT_FALSE(queued.contains(QStringLiteral("<body"))) << queued.toStdString();
    // The announcement bears the user's own nick, as the room sends the change back in the name of
    // the one who made it.
    Receive(QStringLiteral("<message from='%1/romeo' type='groupchat'><subject>New &lt;topic&gt;</subject></message>")
                .arg(RoomJid));
    EXPECT_EQ(W->Subject, u"New <topic>");
    EXPECT_TRUE(W->Caption().endsWith(QStringLiteral(" - New <topic>")));
}

// The caption is made of the room's name and, after a dash, its subject. The two change
// independently, and each keeps the other in place.
TEST_F(RoomCommandsTest, TheRoomsNameBecomesTheCaption)
{
    ASSERT_TRUE(W->isVisible());
    ASSERT_TRUE(W->RoomInfo) << "asked at the first show";
    EXPECT_EQ(W->RoomInfo->Jid, RoomJid);
    auto answer = ParseXmlString(QStringLiteral("<iq type='result' from='%1'><query "
                                                "xmlns='http://jabber.org/protocol/disco#info'><identity "
                                                "category='conference' type='text' name='The &lt;Lobby&gt;'/>"
                                                "<feature var='http://jabber.org/protocol/muc'/></query></iq>")
                                     .arg(RoomJid)
                                     .toUtf8());
    // The reply is given straight to the object that asked, so it needs no request id. The result
    // tells that it was accepted.
    ASSERT_TRUE(W->RoomInfo->HandleInfoResult(*answer));
    EXPECT_EQ(W->Caption(), u"The <Lobby>");
    Receive(QStringLiteral("<message from='%1' type='groupchat'><subject>Plans</subject></message>").arg(RoomJid));
    EXPECT_EQ(W->Caption(), u"The <Lobby> - Plans");

    // A changed configuration told by an occupant asks nothing; told by
    // the room, the name is asked again and the caption follows it.
    const QString changed = QStringLiteral("<message from='%1' type='groupchat'><x "
                                           "xmlns='http://jabber.org/protocol/muc#user'><status code='104'/></x>"
                                           "</message>");
    Receive(changed.arg(RoomJid + QStringLiteral("/juliet")));
    // Trimmed, because blanks around the stored name do not matter here.
    EXPECT_EQ(W->RoomInfo->Name.trimmed(), u"The <Lobby>") << "an occupant's word changes nothing";
    Receive(changed.arg(RoomJid));
    ASSERT_TRUE(W->RoomInfo);
    // Asking again empties the name until the reply comes, which makes the empty name a sign of
    // the new request.
    EXPECT_TRUE(W->RoomInfo->Name.isEmpty()) << "asked again";
    auto renamed = ParseXmlString(QStringLiteral("<iq type='result' from='%1'><query "
                                                 "xmlns='http://jabber.org/protocol/disco#info'><identity "
                                                 "category='conference' type='text' name='The Hall'/></query></iq>")
                                      .arg(RoomJid)
                                      .toUtf8());
    ASSERT_TRUE(W->RoomInfo->HandleInfoResult(*renamed));
    // The subject has survived the change of name.
    EXPECT_EQ(W->Caption(), u"The Hall - Plans");
}

TEST_F(RoomCommandsTest, PreferencesOpenFromTheRoomAndTheComposer)
{
    // The flag passed tells the preferences where they were opened from: true from the room, false
    // from the composer, even when the composer writes to an occupant.
    QList<bool> opened;
    Account.Openers().ShowPreferences = [&](bool groupchat) { opened << groupchat; };
    emit W->GroupChatMenu->aboutToShow();
    ASSERT_TRUE(W->PreferencesItem->isEnabled());
    W->PreferencesItem->trigger();
    OpenComposer(RoomJid + QStringLiteral("/juliet"));
    TNewMessageForm* composer = FindComposer(RoomJid + QStringLiteral("/juliet"));
    ASSERT_TRUE(composer);
    EXPECT_TRUE(composer->MessagePreferencesItem->isEnabled());
    composer->MessagePreferencesItem->trigger();
    EXPECT_EQ(opened, (QList<bool>{true, false}));
    delete composer;
}

TEST_F(RoomCommandsTest, TheViewOpensLinksHasItsMenuAndMovesAnimations)
{
    W->resize(700, 450);
    // The clicks below use real positions, which exist only once the window is on screen and laid
    // out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(W));
    TUrlCatcher catcher;
    // Catches http links for the whole program, so the click starts no browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "Open");
    Receive(QStringLiteral("<message from='%1/juliet' type='groupchat'><body>see http://example.org/x now</body>"
                           "</message>")
                .arg(RoomJid));
    // Lays the new line out now. Drawing may otherwise be put off, and the search for the link's
    // position would use an old layout.
    W->ChatView->Format();
    QTextCursor c(W->ChatView->document());
    c.setPosition(W->ChatView->document()->find(QStringLiteral("example.org")).selectionStart());
    const QRect r = W->ChatView->cursorRect(c);
    // A few pixels in from the edge and halfway down the line, to land on the first letter and not
    // on a border.
    const QPoint link(r.left() + 3, r.center().y());
    // The move makes the view note the link under the mouse. The menu further down copies that
    // same link.
    QTest::mouseMove(W->ChatView->viewport(), link);
    QTest::mouseClick(W->ChatView->viewport(), Qt::LeftButton, {}, link);
    // The catcher is a local object, so the handler is taken back before it can be destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    EXPECT_EQ(catcher.Opened, QList<QUrl>{QUrl(QStringLiteral("http://example.org/x"))});

    // The view's menu copies the link under the mouse, and clears.
    emit W->ViewerMenu->aboutToShow();
    EXPECT_TRUE(W->ViewerCopyURLItem->isEnabled());
    EXPECT_FALSE(W->ViewerCopyItem->isEnabled());
    W->ViewerCopyURLItem->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://example.org/x"));
    W->ViewerSelectAllItem->trigger();
    // The selection changed after the menu was last prepared, so the signal is emitted again
    // before the Copy item is read.
    emit W->ViewerMenu->aboutToShow();
    EXPECT_TRUE(W->ViewerCopyItem->isEnabled());
    W->ViewerClearItem->trigger();
    EXPECT_FALSE(W->ChatView->PlainText().contains(QStringLiteral("example.org")));

    // Animated pictures move with the window's timer.
    auto anim = std::make_shared<zirk::platform::RVAnimation>(zirk::test::TwoFrameGif());
    W->ChatView->Document().AddControl(anim, 0, zirk::platform::RVVAlign::Baseline);
    W->ChatView->Format();
    EXPECT_TRUE(W->GifTimer->isActive());
    EXPECT_EQ(W->GifTimer->interval(), 250);
    // Fires the timer by name without waiting 250 milliseconds. One tick moves the two-frame
    // picture from frame 0 to frame 1.
    QMetaObject::invokeMethod(W->GifTimer, "timeout");
    EXPECT_EQ(anim->Frame(), 1);
}

TEST_F(RoomCommandsTest, AChatWithAnOccupantShowsTheOccupantMenu)
{
    const QString juliet = RoomJid + QStringLiteral("/juliet");
    OpenChat(juliet, nullptr);
    TChatForm* chat = TXForm::FirstForm<TChatForm>();
    ASSERT_TRUE(chat);
    ASSERT_TRUE(chat->IsOccupant);
    // Emptied first, so the address checked below must have been set by the click.
    W->MenuOccupantJid.clear();
    chat->UserButtonClick();
    EXPECT_TRUE(W->UserMenu->isVisible());
    EXPECT_EQ(W->MenuOccupantJid, juliet);
    W->UserMenu->hide();
    delete chat;
}

// The setting is changed while the window is open, so it has to be read when the window is
// minimized and not when it is made.
TEST_F(RoomCommandsTest, MinimizingHidesTheWindowWhenAsked)
{
    for (const bool hide : {false, true}) {
        SetPref("groupchat/ctt", hide ? QStringLiteral("1") : QStringLiteral("0"));
        // Brings the window back to a normal, visible state, so that the second round does not
        // start from the first one's minimized window.
        W->showNormal();
        W->showMinimized();
        QCoreApplication::processEvents();
        EXPECT_EQ(W->isVisible(), !hide) << hide;
        // A window that hides on minimizing gives up the minimized state as well, so both values
        // turn false together.
        EXPECT_EQ(W->isMinimized(), !hide) << hide;
    }
}

}  // namespace

#include "groupchatform_test.moc"

// A burst of nick changes handled in one go is drawn as the same document,
// line for line and format for format, as the same changes drawn one at a
// time; the view follows the end unless scrolling is locked.
TEST_F(RoomCommandsTest, ABurstOfNoticesIsDrawnAsTheSameLinesAsOneByOne)
{
    LoadLanguageText("[messages]\nchat__s_is_now__s=%s is now %s\n");
    // A fixed time makes the time stamps of both runs equal. Otherwise the documents could differ
    // although the drawing is right.
    RenderClock = [] { return QDateTime(QDate(2021, 3, 4), QTime(12, 0)); };
    W->resize(500, 300);
    // A nick change comes as two presences: the old nick leaves with status 303 and the new name
    // in its item, then the new nick appears.
    const auto rename = [this](const QString& from, const QString& to) {
        Presence(W, QStringLiteral("<presence from='%1/%2' type='unavailable'><x xmlns='http://jabber.org/protocol/muc#user'>"
                                   "<item affiliation='none' role='participant' nick='%3'/><status code='303'/></x></presence>")
                        .arg(RoomJid, from, to));
        Presence(W, QStringLiteral("<presence from='%1/%2'><x xmlns='http://jabber.org/protocol/muc#user'>"
                                   "<item affiliation='none' role='participant'/></x></presence>")
                        .arg(RoomJid, to));
    };
    // Back and forth, so that both runs see the same changes.
    const auto changes = [&](const std::function<void()>& after) {
        // Thirty rounds there and back are 60 changes and end with the name juliet again, so the
        // next run starts from the same occupants.
        for (int i = 0; i < 30; ++i) {
            rename(QStringLiteral("juliet"), QStringLiteral("j%1").arg(i));
            after();
            rename(QStringLiteral("j%1").arg(i), QStringLiteral("juliet"));
            after();
        }
    };
    RichView& view = *W->ChatView;
    // Drawing is put off while changes come in, so the result may be read once nothing is pending.
    // The wait can run out, which is why its result is asserted.
    const auto drawn = [&] { return zirk::test::WaitUntil([&] { return !view.FormatPending(); }); };
    QScrollBar* bar = view.verticalScrollBar();
    view.Clear();
    // Formatting after each change forces the drawing of one line at a time and gives the document
    // to compare with.
    changes([&] { view.Format(); });
    const QString oneByOne = view.document()->toHtml();
    ASSERT_TRUE(oneByOne.contains(QStringLiteral("j29 is now juliet")));
    EXPECT_EQ(bar->value(), bar->maximum());

    view.Clear();
    // Without a call between them the 60 changes pile up and are drawn together.
    changes([] {});
    ASSERT_TRUE(drawn());
    // The HTML form carries fonts, colours and paragraph settings along with the text, so
    // differences in format show as well.
    EXPECT_EQ(view.document()->toHtml(), oneByOne);
    // With nothing to scroll, the value and the maximum would both be 0 and the next check would
    // pass without meaning anything.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the view follows the end";

    // Locked: a burst leaves the view where the user put it.
    W->ScrollLockButton->SetDown(true);
    // One page up takes the view away from the end, so that staying put and following the end give
    // different values.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCoreApplication::processEvents();
    const int kept = bar->value();
    changes([] {});
    ASSERT_TRUE(drawn());
    // The document has grown by another 60 lines, yet the scroll value is the one from before the
    // burst.
    EXPECT_EQ(bar->value(), kept);
    W->ScrollLockButton->SetDown(false);
    // Unlocking is followed by one more burst, and its drawing takes the view to the end again.
    changes([] {});
    ASSERT_TRUE(drawn());
    EXPECT_EQ(bar->value(), bar->maximum());
    // The clock is shared by the whole program and would otherwise stay fixed for the tests that
    // follow.
    RenderClock = nullptr;
}
