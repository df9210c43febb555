// The chat window with the main window behind it: replies and the
// window's JID following the contact's presences, notices of the riser,
// the smiley set and the font the main window applies, and typing told
// through a signed-in session.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/groupchatform.h"
#include "conversations/msgrender.h"
#include "conversations/smilesform.h"
#include "services/preferences.h"
#include "gui/richviewwidget.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "mainwindow/loopbacksignin.h"
#include "conversations/windowfixtures.h"
#include "mainwindow/messageworld.h"
#include "mainwindow/riser.h"
#include "conversations/roomrouting.h"
#include "core/zipresence.h"
#include "core/ziavatars.h"
#include "core/avatarfixture.h"
#include "core/zirs.h"
#include "support/scriptedpeer.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// The fixture sets the chat helpers on top of MessageWorld, so each test here has a main window in
// Main and puts stanzas straight into it, with no server. Tests that need traffic on a socket use
// ChatOnLineTest further down.
class ChatTest : public TChatFixture<MessageWorld>
{
};


// One window stays open through the whole table, and each step starts from the presences and
// messages the earlier ones left. Reordering, adding or removing a step therefore changes what the
// later ones must expect.
TEST_F(ChatTest, RepliesGoWhereTheContactIsNow)
{
    // The stanza goes directly to the presence parser, so its effect is there when the call
    // returns. The second placeholder is either empty or the type attribute that makes it an
    // unavailable presence.
    const auto presence = [this](const char* resource, bool available) {
        Main->Connection().Presences->ParsePresence(*Stanza(QStringLiteral("<presence from='juliet@example.org/%1'%2/>")
                                                   .arg(QLatin1String(resource),
                                                        available ? QString() : QStringLiteral(" type='unavailable'"))));
    };
    // Sends a real message through the window and reads the address back from the newest entry of
    // the day's history. Earlier replies and received messages lie in the same history, which is
    // why the last entry is taken. An empty result means nothing was stored.
    const auto replyTo = [this](TChatForm* chat) {
        Type(chat, QStringLiteral("reply"));
        chat->SendChatMessage();
        const THistoryEntries entries = DayEntries(QStringLiteral("juliet@example.org"));
        return entries.empty() ? QString() : entries.back()->GetAttribute("to");
    };
    // Her presence is seen here.
    Main->Session->Roster->Find(QStringLiteral("juliet@example.org"))->Subscription = SubscriptionBoth;
    // Both resources are online before the first message, so the expected balcony address must
    // come from who wrote, not from who is alone there or who came last.
    presence("balcony", true);
    presence("garden", true);
    ReceiveChat(QStringLiteral("juliet@example.org/balcony"), QStringLiteral("first"));
    TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(chat);
    EXPECT_EQ(replyTo(chat), u"juliet@example.org/balcony");

    // A full address in the last field means one resource is chosen, a bare one that none is.
    // Traced: garden writes and gets the reply; it leaves, so balcony; that leaves too, so bare;
    // phone alone gets it; with home beside it bare again; garden returns as the last writer and
    // wins until home writes.
    struct Step
    {
        const char* what;
        std::function<void()> act;
        const char* to;
    } steps[] = {
        {"she writes from the garden", [&] { ReceiveChat(QStringLiteral("juliet@example.org/garden"), QStringLiteral("here")); },
         "juliet@example.org/garden"},
        {"the garden goes: the window's own resource", [&] { presence("garden", false); }, "juliet@example.org/balcony"},
        {"the balcony goes too: nobody is there", [&] { presence("balcony", false); }, "juliet@example.org"},
        {"only the phone comes", [&] { presence("phone", true); }, "juliet@example.org/phone"},
        {"a second one: the server picks", [&] { presence("home", true); }, "juliet@example.org"},
        {"the garden that wrote last comes back", [&] { presence("garden", true); }, "juliet@example.org/garden"},
        {"home writes", [&] { ReceiveChat(QStringLiteral("juliet@example.org/home"), QStringLiteral("x")); },
         "juliet@example.org/home"},
        {"without her presence nothing says home left",
         [&] {
             // Dropping the subscription first is the point of this step: the unavailable
             // presences that follow then prove nothing, and the address of the last writer, home,
             // must hold. The subscription is not put back, so this step has to stay last.
             Main->Session->Roster->Find(QStringLiteral("juliet@example.org"))->Subscription = SubscriptionNone;
             for (const char* r : {"home", "garden", "phone"})
                 presence(r, false);
         },
         "juliet@example.org/home"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The same pointer must come back after each step: neither a message from another resource
        // nor a presence may open a second window for the contact.
        EXPECT_EQ(ChatWindowOf(QStringLiteral("juliet@example.org")), chat);
        EXPECT_EQ(replyTo(chat), QString::fromLatin1(step.to));
        // Asked after the reply went out, so this also shows that sending leaves the target where
        // it was.
        EXPECT_EQ(chat->ReplyJid(), QString::fromLatin1(step.to));
    }
}

TEST_F(ChatTest, TheWindowFollowsTheContactOnlyWhenItsResourceWentOffline)
{
    const auto presence = [this](const QString& resource, bool available) {
        Main->Connection().Presences->ParsePresence(*Stanza(QStringLiteral("<presence from='juliet@example.org/%1'%2/>")
                                                   .arg(resource, available ? QString() : QStringLiteral(" type='unavailable'"))));
    };
    // Builds the expected caption from the name the main window gives the full JID, so the test
    // follows that naming instead of spelling it out.
    const auto caption = [this](const QString& jid) {
        return QStringLiteral("chat_Chat_with__ ") + Main->DisplayName(jid, true);
    };
    // Each case is run with a window of its own. The first list must not be empty, since its first
    // resource writes the message that opens the window and binds it.
    struct Case
    {
        const char* what;
        QStringList before;   // resources online when she writes from the first
        QStringList offline;  // then these go
        QStringList online;   // and these come
        const char* bound;    // the resource the window names afterwards
        int notice;           // the show of the last notice in the transcript; -1 for none
    } cases[] = {
        {"the desk goes, the phone comes", {"desk"}, {"desk"}, {"phone"}, "phone", StatusOnline},
        {"the desk goes while the phone is there", {"desk", "phone"}, {"desk"}, {}, "phone", StatusOnline},
        {"the desk stays while the phone comes", {"desk"}, {}, {"phone"}, "desk", -1},
        {"the desk goes and nobody is there", {"desk"}, {"desk"}, {}, "desk", ShowUnavailable},
        {"the desk goes, two come: the first to come", {"desk"}, {"desk"}, {"phone", "home"}, "phone", StatusOnline},
    };
    Main->Session->Roster->Find(QStringLiteral("juliet@example.org"))->Subscription = SubscriptionBoth;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& r : c.before)
            presence(r, true);
        ReceiveChat(QStringLiteral("juliet@example.org/") + c.before.front(), QStringLiteral("hello"));
        TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
        ASSERT_TRUE(chat);
        // Kept before any presence changes, so that cutting off this many characters later leaves
        // just the notices the changes added.
        const QString shown = ViewText(chat);
        // Departures come before arrivals. In the first case there is thus a moment with nobody
        // online, and the window has to move to the phone when it arrives; in the second the phone
        // is already there to take over.
        for (const QString& r : c.offline)
            presence(r, false);
        for (const QString& r : c.online)
            presence(r, true);
        const QString bound = QStringLiteral("juliet@example.org/") + QLatin1String(c.bound);
        EXPECT_EQ(chat->Jid(), bound);
        EXPECT_EQ(chat->Caption(), caption(bound));
        // A resource that left may still stand in the caption when the window had nowhere to go,
        // as in the fourth case, where desk is both gone and bound.
        for (const QString& gone : c.offline)
            EXPECT_FALSE(chat->Caption().contains(gone) && gone != QLatin1String(c.bound));
        if (c.notice >= 0) {
            // Several notices may have been added, for instance one for the departure and one for
            // the arrival, so the last line alone is compared with the expected show.
            const QStringList added = ViewText(chat).mid(shown.size()).split(u'\n', Qt::SkipEmptyParts);
            ASSERT_FALSE(added.isEmpty());
            EXPECT_TRUE(added.back().contains(chat->Nick + u' ' + ShowName(c.notice))) << added.back().toStdString();
        }
        // The reply goes to the resource the window names whenever it is the
        // only one there.
        const TZIPresence* there = Main->Connection().Presences->Find(bound);
        // With two resources online, as in the third and fifth cases, the reply address need not
        // be the one in the caption, so it is not checked there. With nobody online the check is
        // skipped as well.
        if (there && there->Resources.size() == 1) {
            Type(chat, QStringLiteral("reply"));
            chat->SendChatMessage();
            EXPECT_EQ(DayEntries(QStringLiteral("juliet@example.org")).back()->GetAttribute("to"), bound);
        }
        // The window goes before the presences are withdrawn, so the next case opens a fresh one.
        // All three resources are sent offline whether or not the case used them, which gives each
        // case the same empty start.
        delete chat;
        for (const char* r : {"desk", "phone", "home"})
            presence(QLatin1String(r), false);
    }
}

// Chat states and event notices carry no text: nothing shows, blinks or
// waits for them, in the open window or without one.
TEST_F(ChatTest, MessagesWithoutTextShowNothingAndBlinkNothing)
{
    const char* const stanzas[] = {
        "<message from='juliet@example.org/b' type='chat'><composing xmlns='http://jabber.org/protocol/chatstates'/></message>",
        "<message from='juliet@example.org/b' type='chat'><active xmlns='http://jabber.org/protocol/chatstates'/>"
        "<thread>t1</thread></message>",
        "<message from='juliet@example.org/b' type='chat'><x xmlns='jabber:x:event'><composing/><id>m1</id></x></message>",
        "<message from='juliet@example.org/b'><paused xmlns='http://jabber.org/protocol/chatstates'/></message>",
    };
    SetPref("popup/chat", QStringLiteral("1"));
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("hello"));
    TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(chat);
    // The open window has to come first: the second round deletes it, and from then on the pointer
    // is dangling. That is why each use of it below depends on the flag.
    for (bool open : {true, false}) {
        if (!open)
            delete chat;
        for (const char* stanza : stanzas) {
            SCOPED_TRACE(stanza);
            const QString shown = open ? ViewText(chat) : QString();
            if (open)
                chat->BlinkPending = false;
            // Cleared before each stanza, because the greeting or an earlier stanza could have
            // left a flag set. A flag found set afterwards then belongs to the stanza named in the
            // trace.
            Main->Messages().UnreadBlink = false;
            Receive(QString::fromLatin1(stanza));
            EXPECT_FALSE(Main->Messages().UnreadBlink);
            // No queue at all is expected, not merely an empty one.
            EXPECT_EQ(Main->UnreadQueue(QStringLiteral("juliet@example.org")), nullptr);
            if (open) {
                EXPECT_EQ(ViewText(chat), shown);
                EXPECT_FALSE(chat->BlinkPending);
            } else {
                EXPECT_EQ(ChatWindowOf(QStringLiteral("juliet@example.org")), nullptr);
            }
        }
    }
    // The one entry is the greeting. The four stanzas, each received twice, must add nothing to
    // the history.
    EXPECT_EQ(DayEntries(QStringLiteral("juliet@example.org")).size(), 1u);
}

// One resource goes while another stays: the notice, in the window's
// status bar or in the pop-up, tells how she is there, with that picture.
TEST_F(ChatTest, AResourceLeavingWhileAnotherStaysIsToldAsTheOneThatStays)
{
    const auto presence = [this](const char* resource, const char* inner, bool available) {
        Main->Connection().Presences->ParsePresence(
            *Stanza(QStringLiteral("<presence from='juliet@example.org/%1'%2>%3</presence>")
                        .arg(QLatin1String(resource), available ? QString() : QStringLiteral(" type='unavailable'"),
                             QLatin1String(inner))));
    };
    Main->Session->Roster->Find(QStringLiteral("juliet@example.org"))->Subscription = SubscriptionBoth;
    // The two resources differ in show, desk plainly available and phone away, so the text tells
    // which of them the notice was made from.
    presence("desk", "", true);
    presence("phone", "<show>away</show>", true);
    ReceiveChat(QStringLiteral("juliet@example.org/desk"), QStringLiteral("hello"));
    TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(chat);
    presence("desk", "", false);
    // The desk left, yet the panel has to name the state of the phone, not say that she went
    // offline.
    EXPECT_EQ(chat->StatusPanel->text(), QStringLiteral("Juliet ") + ShowName(2));
    delete chat;

    // Without a window: the pop-up, with the picture of the one that stays.
    presence("desk", "", true);
    // The desk coming back just above may itself have raised the pop-up. Hiding it makes sure that
    // what is risen later was raised by the departure. The form may not exist yet, hence the test
    // for null.
    if (RiserForm)
        RiserForm->HideRiser();
    // The leaving desk carries a status text of its own. The exact comparison below fails if that
    // text gets into the pop-up instead of the state of the phone.
    presence("desk", "<status>gone</status>", false);
    ASSERT_TRUE(RiserForm);
    ASSERT_TRUE(RiserForm->Risen());
    EXPECT_EQ(RiserForm->Text, QStringLiteral("Juliet\n") + ShowName(2));
    const QImage stays = ResModule->Images
                             ->Pixmap(Main->StatusImageIndex(QStringLiteral("juliet@example.org/phone"), 2, nullptr))
                             .toImage();
    const QImage offline = ResModule->Images->Pixmap(Pic::StatusOffline).toImage();
    // Without this the next check could pass for the wrong reason: if both pictures were equal, it
    // could not tell the staying resource from an offline one.
    ASSERT_NE(stays, offline);
    EXPECT_EQ(RiserForm->Picture.toImage(), stays);
    RiserForm->HideRiser();
}

// A window opened before her presence came shows her last picture greyed;
// the presence that brings a picture already in the store shows it.
TEST_F(ChatTest, APresenceWithAStoredPictureShowsItInTheOpenWindow)
{
    const QByteArray face = PngBytes(64, 64, qRgb(20, 20, 200));
    // The store is filled by hand: the file is named after the hash of its bytes, and the folder
    // is scanned once the file is closed and fully written. The picture is then found by hash,
    // with nothing to fetch.
    const QString hash = AvatarFileHash(face);
    ASSERT_TRUE(QDir().mkpath(Main->Avatars->Folder));
    QFile file(Main->Avatars->Folder + hash + QStringLiteral(".png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(face);
    file.close();
    Main->Avatars->ScanFolder();
    Main->Session->Roster->Find(QStringLiteral("juliet@example.org"))->Subscription = SubscriptionBoth;
    // Looks at the centre pixel. The face colour 20, 20, 200 passes, while a grey has equal
    // channels and cannot have blue above 150 with red below 80. A missing picture also gives
    // false, so the test checks for null separately before it relies on a false result.
    const auto blueish = [](const QPixmap& picture) {
        if (picture.isNull())
            return false;
        const QColor c = picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2);
        return c.blue() > 150 && c.red() < 80 && c.green() < 80;
    };
    // Her client may write the hash in capitals.
    const struct
    {
        const char* resource;
        QString announced;
    } cases[] = {{"b", hash}, {"desk", hash}, {"b", hash.toUpper()}};
    // The rounds cover the resource that wrote, another resource of hers, and the first again with
    // the hash in capitals.
    for (const auto& c : cases) {
        const char* resource = c.resource;
        SCOPED_TRACE(std::string(resource) + ' ' + c.announced.toStdString());
        // Gives the contact a last known picture while no resource is online, which is what the
        // window opened next has to show greyed.
        Main->Contacts().Model().RememberAvatarHash(QStringLiteral("juliet@example.org"), hash);
        ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("hello"));
        TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
        ASSERT_TRUE(chat);
        EXPECT_FALSE(chat->ChatView->BackgroundPicture().isNull()) << "offline: her last picture";
        EXPECT_FALSE(blueish(chat->ChatView->BackgroundPicture())) << "offline: greyed";
        Main->Connection().Presences->ParsePresence(
            *Stanza(QStringLiteral("<presence from='juliet@example.org/%1'><x xmlns='jabber:x:avatar'><hash>%2</hash></x>"
                                   "</presence>")
                        .arg(QLatin1String(resource), c.announced)));
        EXPECT_TRUE(blueish(chat->ChatView->BackgroundPicture()));
        // Closing the window and sending the resource offline again brings the next round back to
        // the greyed start.
        delete chat;
        Main->Connection().Presences->ParsePresence(*Stanza(
            QStringLiteral("<presence from='juliet@example.org/%1' type='unavailable'/>").arg(QLatin1String(resource))));
    }
}

TEST_F(ChatTest, NoticesGoToTheStatusBarForTenSeconds)
{
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org"), nullptr);
    // The window was opened for the bare JID and the notice names a resource, yet it must land
    // there. The line break inside the notice becomes a single space in the status bar.
    ShowRiser(QStringLiteral("juliet@example.org/b"), QStringLiteral("Juliet\r\nis composing"));
    EXPECT_EQ(chat->StatusPanel->text(), QStringLiteral("Juliet is composing"));
    // Plain text keeps the label from rendering markup that a nick or status might contain.
    EXPECT_EQ(chat->StatusPanel->textFormat(), Qt::PlainText);
    // The timer handler is called by hand, so no time passes. Nineteen ticks keep the notice and
    // the twentieth clears it; twenty ticks for ten seconds make half a second each.
    for (int i = 0; i < 19; ++i)
        chat->TimerTimer();
    EXPECT_FALSE(chat->StatusPanel->text().isEmpty());
    chat->TimerTimer();
    EXPECT_TRUE(chat->StatusPanel->text().isEmpty());
}

// Smiley pictures in a document and the cells of its tables.
int SmileControls(const zirk::platform::RVDocument& doc)
{
    int count = 0;
    for (int i = 0; i < doc.ItemCount(); ++i) {
        const zirk::platform::RVItem& item = doc.Item(i);
        if (item.Control && item.Control->Describe().startsWith(QStringLiteral("smile")))
            ++count;
        // A table holds a whole document in each cell, so the count goes down into them. Smileys
        // drawn inside a table would be missed by a walk over the top level alone.
        if (item.Table)
            for (int r = 0; r < item.Table->RowCount(); ++r)
                for (int c = 0; c < item.Table->ColCount(); ++c)
                    count += SmileControls(item.Table->Cell(r, c).Doc);
    }
    return count;
}

// The set the main window loads is the one every view draws and the
// picker offers.
TEST_F(ChatTest, SmileysOfTheLoadedSetAreDrawnInTheViewAndOfferedByThePicker)
{
    const QString jisp = m_root + QStringLiteral("/zirk.jisp");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZIRK_SOURCE_DIR "/data/zirk.jisp"), jisp));
    Main->LoadSmileySet(jisp);
    ASSERT_FALSE(Main->Lists().SmileyNames.isEmpty());
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("hello :-) and :("));
    TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(chat);
    // One picture for each of the two smileys in the message, whose characters must then be gone
    // from the text.
    EXPECT_EQ(SmileControls(chat->ChatView->Document()), 2);
    EXPECT_FALSE(ViewText(chat).contains(QStringLiteral(":-)")));

    // The option works on messages drawn from now on: the count stays at the two already there,
    // and the new smiley remains as typed characters.
    SetOption("messages/processsmiles", QStringLiteral("0"));
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("plain :-)"));
    EXPECT_EQ(SmileControls(chat->ChatView->Document()), 2);
    EXPECT_TRUE(ViewText(chat).contains(QStringLiteral("plain :-)")));

    TSmilesForm picker;
    EXPECT_FALSE(picker.Cells().empty()) << "the picker takes the loaded set";
    Main->ClearSmileySet();
    // A second picker is built after the set is cleared, because the check is about what a picker
    // finds when it is made.
    TSmilesForm empty;
    EXPECT_TRUE(empty.Cells().empty());
}

// OK in the preferences: the message font size and word wrap reach the
// open chat view and the next one, without a restart.
TEST_F(ChatTest, FontSizeAndWordWrapTakeEffectWhenThePreferencesAreConfirmed)
{
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("before the change"));
    TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(chat);
    // Finds the text in the view's document and returns its point size, or -1 when the text is not
    // there, so a missing message fails the comparison with a telling number.
    const auto sizeOf = [](TChatForm* window, const QString& text) {
        const QTextCursor found = window->ChatView->document()->find(text);
        return found.isNull() ? -1 : found.charFormat().font().pointSize();
    };
    EXPECT_EQ(sizeOf(chat, QStringLiteral("before the change")), 10);
    EXPECT_FALSE(zirk::platform::RVStyle::Shared().ParaStyle(0).NoWrap);

    TPreferencesForm* prefs = ShowPreferences();
    ASSERT_TRUE(prefs);
    // A combo box that is not editable ignores setCurrentText for an entry it does not have, so 16
    // is added first if the list lacks it.
    if (prefs->DefaultFontSizeBox->findText(QStringLiteral("16")) < 0)
        prefs->DefaultFontSizeBox->addItem(QStringLiteral("16"));
    prefs->DefaultFontSizeBox->setCurrentText(QStringLiteral("16"));
    prefs->WordWrapBox->setChecked(false);
    prefs->OkButtonClick();
    EXPECT_EQ(sizeOf(chat, QStringLiteral("before the change")), 16) << "the open view";
    EXPECT_TRUE(zirk::platform::RVStyle::Shared().ParaStyle(0).NoWrap);
    EXPECT_TRUE(zirk::platform::RVStyle::Shared().ParaStyle(2).NoWrap);
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("after the change"));
    EXPECT_EQ(sizeOf(chat, QStringLiteral("after the change")), 16);

    // The shared styles go back with the options.
    SetOption("messages/fontsize", QStringLiteral("10"));
    // The style object is shared by the whole process and outlives this test, so a test run later
    // would inherit size 16 and no wrapping. ApplyFont carries the restored options into it, and
    // the two checks after that confirm it.
    SetOption("messages/wordwrap", QStringLiteral("1"));
    Main->ApplyFont();
    EXPECT_EQ(zirk::platform::RVStyle::Shared().TextStyle(0).Size, 10);
    EXPECT_FALSE(zirk::platform::RVStyle::Shared().ParaStyle(0).NoWrap);
}

// Signed in through a scripted server: what the window sends reaches it.
class ChatOnLineTest : public MainWorld
{
protected:
    // The peer exists before this runs, so its port is known when the main window is made. A
    // failed assertion in the sign-in helper returns from the helper alone, but googletest then
    // skips the test body and still calls TearDown.
    void SetUp() override
    {
        MainWorld::SetUp();
        MakeMainOnLoopback(Peer.Port());
        SignInOnLoopback(Main, Peer);
    }
    void TearDown() override
    {
        // The session is disconnected while its thread exists and before the base takes the main
        // window down. The pointers are tested because SetUp may have stopped half way.
        if (Main && Main->Session && Main->Session->HasThread())
            Main->Session->Disconnect(true);
        FreeRoomWindows();
        MainWorld::TearDown();
    }

    // Being a member, the scripted server lives until after TearDown, so the session still has its
    // other end while it disconnects.
    zirk::test::TScriptedPeer Peer;
};

// An occupant of a room the user is in is told of the typing even though
// the roster's presence table knows nothing of the occupant.
TEST_F(ChatOnLineTest, TypingIsToldToARoomOccupantWithoutPresence)
{
    const QString room = QStringLiteral("lobby@conf.localhost");
    const QString occupant = room + QStringLiteral("/juliet");
    JoinRoomWindow(room, QStringLiteral("romeo"), QString(), true);
    // Waits until the join has reached the server. The server sends no presence back for the room,
    // so the table stays without the occupant, which the next line makes sure of.
    ASSERT_TRUE(Peer.ReadUntil("http://jabber.org/protocol/muc"));
    ASSERT_FALSE(Main->Connection().Presences->FindResource(occupant));
    // The composing element next to a body asks to be told of typing, and the message id pm1 is
    // what the answer has to quote.
    Peer.Send(QStringLiteral("<message from='%1' to='romeo@localhost/Test' type='chat' id='pm1'><body>psst</body>"
                             "<x xmlns='jabber:x:event'><composing/></x></message>")
                  .arg(occupant)
                  .toUtf8());
    // The message arrives over a real socket, so the window appears some time after Send returns
    // and has to be waited for.
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return ChatWindowOf(occupant) != nullptr; }));
    TChatForm* chat = ChatWindowOf(occupant);
    ASSERT_TRUE(chat->PartnerWantsComposing);
    // Emptied so that what is read next stems from the typing and not from the log-in or the join.
    Peer.Received.clear();
    // Keys are typed but nothing is sent: the notice must go out on typing alone.
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("psst back"));
    ASSERT_TRUE(Peer.ReadUntil("<composing/>")) << Peer.Received.constData();
    const QString sent = QString::fromUtf8(Peer.Received);
    // The notice has to go to the occupant's full address, room and nick together, not to the
    // room.
    EXPECT_TRUE(sent.contains(QStringLiteral("to=\"%1\"").arg(occupant))) << sent.toStdString();
    EXPECT_TRUE(sent.contains(QStringLiteral("<id>pm1</id>"))) << sent.toStdString();
}

}  // namespace
