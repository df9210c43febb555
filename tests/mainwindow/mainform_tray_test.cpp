// Tray clicks, hot keys, skins and the hand-off text of the main window.
#include "mainwindow/mainworld.h"

#include "conversations/chatutils.h"
#include "conversations/chatform.h"
#include "conversations/createmessage.h"
#include "conversations/customconfform.h"
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "core/zimessage.h"
#include "gui/modaldriver.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contacttreeview.h"
#include "services/browser.h"
#include "platform/handoff.h"
#include "platform/hotkeys.h"
#include "platform/theme.h"
#include "support/scriptedpeer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>

#include <gtest/gtest.h>

using zirk::platform::HandOffListener;
using zirk::platform::SysColor;
using zirk::platform::ThemeEngine;

namespace {

class TrayWorld : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        StartAccount();
        SetAccountOf(QStringLiteral("me"), QStringLiteral("example.org"), QStringLiteral("pw"));
        MakeMain();
        // The hook can only be set once MakeMain has filled Main. The lambda reads the member at
        // each call, so a test may change TrayThere after SetUp and the next click sees it.
        Main->Hooks().TrayAvailableOverride = [this] { return TrayThere; };
    }

    void TearDown() override
    {
        // Windows a test left open are deleted while Main still stands. Left alone they would stay
        // in TXForm::Forms(), which several tests walk to count windows of one type. Main itself
        // is skipped, since the base class comes after.
        for (TXForm* form : TXForm::Forms())
            if (form != Main)
                delete form;
        MainWorld::TearDown();
        // The contact-list colours are the program's; put them back.
        RosterGroupBackground = QColor(0xC0, 0xC0, 0xC0);
        // A theme set by a skin test writes these variables, and they belong to the process, not
        // to the fixture, so a later test would start with the colours of the last theme.
        RosterGroupText = QColor(Qt::black);
        RosterContactText = QColor(Qt::black);
    }

    // True unless a test clears it. Each test gets a fresh fixture, so the change ends with the
    // test.
    bool TrayThere = true;
};

// --- hand-off ---------------------------------------------------------------

class HandOffWorld : public TrayWorld
{
protected:
    // Ties the listener to the main window: a text that arrives is first noted in Texts and then
    // given to HandOffReceived, so a test can check both what was handed over and what the window
    // made of it. The handler is set before Listen, so no text can come in without one.
    void SetUp() override
    {
        TrayWorld::SetUp();
        Listener.OnText = [this](const QString& text) {
            Texts << text;
            Main->HandOffReceived(text);
        };
        // A fatal failure here makes gtest skip the test body, while TearDown still runs.
        ASSERT_TRUE(Listener.Listen());
    }

    void TearDown() override
    {
        // Closed before the base class tears down, because OnText uses Main and must not be called
        // once that is gone.
        Listener.Close();
        TrayWorld::TearDown();
    }

    // Runs the built hand-off program on a link, as the desktop would.
    void RunHopwick(const QString& link)
    {
        QProcess process;
        process.start(QStringLiteral(HOPWICK_PROGRAM), {link});
        // An ASSERT in a helper leaves only the helper, so the test itself goes on after a failure
        // here and fails again at its own checks.
        ASSERT_TRUE(process.waitForStarted(10000));
        // The listener lives in this same process. The end of the program is therefore awaited by
        // polling its state and not by blocking in waitForFinished, which would hold up the
        // receiving side.
        ASSERT_TRUE(zirk::test::WaitUntil([&] { return process.state() == QProcess::NotRunning; }))
            << "hopwick did not end";
        // Zero is expected for links the main window refuses as well: the program only hands the
        // text over, and the window judges the address.
        EXPECT_EQ(process.exitCode(), 0);
    }

    HandOffListener Listener;
    // Grows over the whole test in order of arrival and is not cleared between runs, so a size
    // counts all hand-offs so far.
    QStringList Texts;
};

TEST_F(HandOffWorld, LinkWithUserPartOpensComposer)
{
    RunHopwick(QStringLiteral("xmpp:alice@example.net"));
    ASSERT_EQ(Texts, QStringList{QStringLiteral("alice@example.net")});
    TNewMessageForm* composer = FindComposer(QStringLiteral("alice@example.net"));
    ASSERT_NE(composer, nullptr);
    EXPECT_TRUE(composer->isVisible());
    EXPECT_EQ(composer->CheckedRecipients(), QStringList{QStringLiteral("alice@example.net")});
    // With no conversation open, an address with a user part leads to the composer and not to a
    // chat window.
    EXPECT_EQ(ChatWindowOf(QStringLiteral("alice@example.net")), nullptr);
    // The text was acted on at once, so nothing is left waiting in the tray state.
    EXPECT_TRUE(Main->Tray().HandOffText.isEmpty());

    // The same link again brings up the same window.
    RunHopwick(QStringLiteral("xmpp://alice@example.net/"));
    // The second link is spelt with two slashes and a closing one, yet has to lead to the same
    // address. Comparing the pointers shows that the window was found again and not replaced by an
    // equal one.
    ASSERT_EQ(Texts.size(), 2);
    EXPECT_EQ(FindComposer(QStringLiteral("alice@example.net")), composer);
    composer->close();
}

TEST_F(HandOffWorld, ServerNameOpensNoChatWindow)
{
    // The first link has no user part at all, the second an empty one before the @. Both count as
    // a server name, so neither may become the partner of a chat or a message.
    const QStringList links = {QStringLiteral("xmpp:conference.example.net"), QStringLiteral("xmpp:@example.net")};
    for (const QString& link : links)
        RunHopwick(link);
    ASSERT_EQ(Texts.size(), 2);
    for (const QString& text : Texts) {
        EXPECT_EQ(ChatWindowOf(text), nullptr) << text.toStdString();
        EXPECT_EQ(FindComposer(text), nullptr) << text.toStdString();
    }
    EXPECT_TRUE(Main->Tray().HandOffText.isEmpty());
    EXPECT_EQ(zirk::test::VisibleWindow<TBrowserForm>(), nullptr) << "offline: no browser";

    // Signed in, a server name opens the service browser on it.
    Main->Online = true;
    // Same link as the first one above; only the Online flag differs, so the flag alone decides
    // whether the browser opens.
    RunHopwick(QStringLiteral("xmpp:conference.example.net"));
    TBrowserForm* browser = zirk::test::VisibleWindow<TBrowserForm>();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->JidBox->currentText(), QStringLiteral("conference.example.net"));
    // Only the flag was set, without any sign-in. It is cleared so that TearDown meets an offline
    // window.
    Main->Online = false;
}

// The query of a link says what to do and never becomes part of a JID:
// "?join" opens the join dialog filled in (the room is joined only when the
// user says OK), "?message" opens the composer with the body.
TEST_F(HandOffWorld, LinkQueryJoinsOrComposesAndIsNoPartOfTheJid)
{
    const QString room = QStringLiteral("room@conference.example.net");
    RunHopwick(QStringLiteral("xmpp:room@conference.example.net?join;password=se%20cret"));
    // The query arrives still encoded, with "%20" in the password. Decoding comes later, which is
    // why the dialog below shows "se cret".
    ASSERT_EQ(Texts, QStringList{room + QStringLiteral("?join;password=se%20cret")}) << "the query is handed over";
    // Looked up by the whole text and by the bare room address, so a composer opened under either
    // key would be noticed.
    EXPECT_EQ(FindComposer(Texts[0]), nullptr);
    EXPECT_EQ(FindComposer(room), nullptr);
    EXPECT_EQ(Main->FindContactNode(Texts[0]), nullptr) << "no contact made of the link";
    TCustomConfForm* dialog = zirk::test::VisibleWindow<TCustomConfForm>();
    ASSERT_NE(dialog, nullptr) << "offline: the join dialog";
    // The address is split at the @: "conference.example.net" goes to the server box and "room" to
    // the name box.
    EXPECT_EQ(dialog->ServerEdit->currentText(), QStringLiteral("conference.example.net"));
    EXPECT_EQ(dialog->NameEdit->currentText(), QStringLiteral("room"));
    EXPECT_EQ(dialog->SecretEdit->text(), QStringLiteral("se cret"));
    dialog->close();

    // Signed in, the dialog has the nick too; nothing is joined before OK,
    // and links that come meanwhile open no second dialog.
    Main->Online = true;
    RunHopwick(QStringLiteral("xmpp:room@conference.example.net?join;password=secret"));
    // The link alone must not create a room window, even though the user is signed in and the link
    // carries a password.
    EXPECT_EQ(FindRoomWindow(room), nullptr) << "joined unasked";
    dialog = zirk::test::VisibleWindow<TCustomConfForm>();
    ASSERT_NE(dialog, nullptr) << "signed in: the join dialog";
    EXPECT_EQ(dialog->ServerEdit->currentText(), QStringLiteral("conference.example.net"));
    EXPECT_EQ(dialog->NameEdit->currentText(), QStringLiteral("room"));
    EXPECT_EQ(dialog->SecretEdit->text(), QStringLiteral("secret"));
    EXPECT_FALSE(dialog->NickEdit->text().isEmpty());
    for (const char* other : {"xmpp:room2@conference.evil.example?join;password=x", "xmpp:room3@evil.example?join"})
        RunHopwick(QString::fromLatin1(other));
    // Counts visible dialogs only, since the one closed earlier may still exist as an object. Two
    // more join links have come in by now, and the count must still be one.
    int dialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        dialogs += qobject_cast<TCustomConfForm*>(w) && w->isVisible() ? 1 : 0;
    EXPECT_EQ(dialogs, 1) << "one dialog of a link at a time";
    EXPECT_EQ(dialog->NameEdit->currentText(), QStringLiteral("room")) << "the open dialog keeps its link";
    // The links that came while the dialog was open are not joined behind its back either.
    for (const char* other : {"room2@conference.evil.example", "room3@evil.example"})
        EXPECT_EQ(FindRoomWindow(QLatin1String(other)), nullptr) << other;
    // The dialog can be confirmed just as the link filled it in, without further typing.
    ASSERT_TRUE(dialog->OkBtn->isEnabled());
    dialog->OkBtn->Click();
    TGroupChatForm* window = FindRoomWindow(room);
    ASSERT_NE(window, nullptr) << "OK joins";
    // The window carries the bare room address, without "?join" or the password.
    EXPECT_EQ(window->Jid(), room);
    EXPECT_EQ(FindComposer(room), nullptr);
    // The same link again: the same window.
    RunHopwick(QStringLiteral("xmpp:room@conference.example.net?join"));
    EXPECT_EQ(FindRoomWindow(room), window);
    // The pointer check above would miss a second window for the same room, so all room windows
    // are counted, hidden ones included.
    int rooms = 0;
    for (TXForm* f : TXForm::Forms())
        rooms += qobject_cast<TGroupChatForm*>(f) ? 1 : 0;
    EXPECT_EQ(rooms, 1);
    Main->Online = false;

    // Online is off again here: writing a message from a link needs no sign-in. The body
    // "Hi%20there" is decoded to "Hi there" before it reaches the editor.
    RunHopwick(QStringLiteral("xmpp:juliet@example.net?message;body=Hi%20there"));
    TNewMessageForm* composer = FindComposer(QStringLiteral("juliet@example.net"));
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->CheckedRecipients(), QStringList{QStringLiteral("juliet@example.net")});
    EXPECT_EQ(composer->MessageEditor->PlainText(), QStringLiteral("Hi there"));
    composer->close();
}

// A link whose address is not valid is refused with a notice: no window
// opens on it and nothing is asked of a server.
TEST_F(HandOffWorld, ALinkWithoutAValidAddressIsRefusedWithANotice)
{
    // Signed in, so that a missing browser or join dialog comes from the refused address and not
    // from being offline.
    Main->Online = true;
    // One bad address for each way a link can go: a plain link, "?join", "?message" and a bare
    // server name. The first two have path pieces before the @, the last two contain a space.
    const QString links[] = {
        QStringLiteral("xmpp:/../..@localhost/"),
        QStringLiteral("xmpp:../..@localhost?join;password=p"),
        QStringLiteral("xmpp:a b@example.org?message;body=x"),
        QStringLiteral("xmpp:exa mple.org"),
    };
    for (const QString& link : links) {
        SCOPED_TRACE(link.toStdString());
        RunHopwick(link);
        // The notice is a child of Main, found by its object name, and does not block: control is
        // back here while it is still on the screen.
        auto* notice = Main->findChild<QMessageBox*>(QStringLiteral("BadLinkNotice"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(notice->text().contains(QStringLiteral("is not a valid address"))) << notice->text().toStdString();
        EXPECT_EQ(zirk::test::VisibleWindow<TCustomConfForm>(), nullptr);
        EXPECT_EQ(zirk::test::VisibleWindow<TBrowserForm>(), nullptr);
        EXPECT_EQ(zirk::test::VisibleWindow<TNewMessageForm>(), nullptr);
        // Walks all forms, because a room window may exist without being visible and VisibleWindow
        // would not report it.
        for (TXForm* f : TXForm::Forms())
            EXPECT_EQ(qobject_cast<TGroupChatForm*>(f), nullptr);
    }
    // Four links were refused, so a notice opened per link would give four here.
    int notices = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        notices += w->objectName() == u"BadLinkNotice" && w->isVisible() ? 1 : 0;
    EXPECT_EQ(notices, 1) << "one notice, the latest link in it";
    Main->Online = false;
}

// --- hot keys -----------------------------------------------------------------

TEST(MainFormHotKeys, ShortcutTexts)
{
    using namespace zirk::platform;
    // One shortcut text with the result and both output values expected for it.
    struct Case {
        const char* Text;
        bool Ok;
        unsigned Modifiers;
        int Key;
    } const cases[] = {
        {"Ctrl+Alt+K", true, MOD_CONTROL | MOD_ALT, Qt::Key_K},
        {"Shift+F5", true, MOD_SHIFT, Qt::Key_F5},
        {"Ctrl+Shift+Alt+1", true, MOD_CONTROL | MOD_SHIFT | MOD_ALT, Qt::Key_1},
        {"F12", true, 0, Qt::Key_F12},
        {"", false, 0, 0},
        {"   ", false, 0, 0},
        {"Ctrl+", false, 0, 0},
    };
    for (const Case& c : cases) {
        // The outputs start at 99 to show that both are written even on failure: "Ctrl+" returns
        // false and leaves 0 and 0, not the modifier it had already met. A key alone, such as
        // "F12", is fine with no modifier.
        unsigned modifiers = 99;
        int key = 99;
        EXPECT_EQ(TZIRKMainForm::ShortcutToHotKey(QString::fromLatin1(c.Text), modifiers, key), c.Ok) << c.Text;
        EXPECT_EQ(modifiers, c.Modifiers) << c.Text;
        EXPECT_EQ(key, c.Key) << c.Text;
    }
}

TEST_F(TrayWorld, HotKeysFailCleanlyWithoutDisplay)
{
    // Fills the five numbered shortcuts: n = 0 becomes Ctrl+Alt+F1 and n = 4 becomes Ctrl+Alt+F5.
    // With the custom presence and the contact key below, all three sources hold a valid text, so
    // an empty registration is not due to missing settings.
    for (int n = 0; n <= 4; ++n) {
        SetOption("sc/" + QByteArray::number(n) + "/enabled", QStringLiteral("true"));
        SetOption("sc/" + QByteArray::number(n), QStringLiteral("Ctrl+Alt+F%1").arg(n + 1));
    }
    Main->Lists().CustomPresences = {QStringLiteral("1:2:lunch:Ctrl+Alt+L")};
    Main->Tray().ContactHotKeys = {QStringLiteral("bob@example.org=Ctrl+Alt+B")};
    Main->RegisterHotKeys();
    ASSERT_NE(Main->Tray().Hotkeys, nullptr);
    // Holds only where global hot keys cannot be attached. The object is still created, but it
    // must stay without registered ids.
    EXPECT_FALSE(Main->Tray().Hotkeys->Attached());
    EXPECT_TRUE(Main->Tray().Hotkeys->RegisteredIds().empty());
    // Ids without a key and the ones not acted on here change nothing.
    for (int id : {4, 4096, 8192, 20000})
        Main->WMHotKey(id);
    EXPECT_FALSE(Main->Online);
}

TEST_F(TrayWorld, HotKeyZeroShowsHiddenWindow)
{
    Main->hide();
    // The id is passed in directly, so no key has to be registered for this test.
    Main->WMHotKey(0);
    EXPECT_TRUE(Main->isVisible());
}

// --- tray icon ----------------------------------------------------------------

TEST_F(TrayWorld, LeftClickTogglesWindow)
{
    // Shown first so that the toggle starts from a known state: the first click hides, the second
    // shows.
    Main->WMShowMainWindow();
    Main->TrayIconClick(Qt::LeftButton);
    EXPECT_FALSE(Main->isVisible());
    Main->TrayIconClick(Qt::LeftButton);
    EXPECT_TRUE(Main->isVisible());

    // "misc/trayicon": a click only shows.
    SetOption("misc/trayicon", QStringLiteral("true"));
    // The window is visible at this point, so a toggling click would hide it.
    Main->TrayIconClick(Qt::LeftButton);
    EXPECT_TRUE(Main->isVisible());
}

TEST_F(TrayWorld, WithoutTrayWindowIsMinimisedNotHidden)
{
    // Hiding the window without a tray icon would leave the user nothing to click to get it back,
    // so it is minimised.
    TrayThere = false;
    Main->WMShowMainWindow();
    Main->TrayIconClick(Qt::LeftButton);
    // Qt counts a minimised window as visible, so both checks are needed to tell minimised from
    // hidden.
    EXPECT_TRUE(Main->isVisible());
    EXPECT_TRUE(Main->isMinimized());
}

TEST_F(TrayWorld, NothingWhileExiting)
{
    Main->WMShowMainWindow();
    // The window is visible, so the click would hide it if the flag were not looked at.
    Main->Connection().Exiting = true;
    Main->TrayIconClick(Qt::LeftButton);
    EXPECT_TRUE(Main->isVisible());
    Main->Connection().Exiting = false;
}

TEST_F(TrayWorld, RightClickOpensMenuFlaggedAsTrayMenu)
{
    for (const char* setting : {"0", "1"}) {
        SetOption("misc/rightclick", QString::fromLatin1(setting));
        Main->TrayIconClick(Qt::RightButton);
        // The option picks the menu: "1" gives the status menu, "0" the main menu.
        QMenu* expected = QByteArray(setting) == "1" ? Main->Components().StateMenu : Main->Components().MainMenu;
        EXPECT_TRUE(Main->Tray().TrayMenuOpen) << setting;
        EXPECT_TRUE(expected->isVisible()) << setting;
        // The click returned with the menu still open, so the flag can be seen set. Hiding the
        // menu has to clear it again.
        expected->hide();
        EXPECT_FALSE(Main->Tray().TrayMenuOpen) << setting;
    }
}

// A chat or room window with lines not seen yet comes to the front before
// any unread queue; without one, the newest queue opens.
TEST_F(TrayWorld, LeftClickRaisesTheConversationWindowWithUnseenLines)
{
    Main->WMShowMainWindow();
    // The three windows cover three states: visible without unseen lines, minimised, and hidden.
    // None has a parent; the loop in TrayWorld::TearDown deletes them.
    auto* seen = new TChatForm();
    seen->SetJid(QStringLiteral("nurse@example.org"));
    seen->show();
    auto* chat = new TChatForm();
    chat->SetJid(QStringLiteral("juliet@example.org"));
    chat->showMinimized();
    auto* room = new TGroupChatForm();
    room->SetJid(QStringLiteral("hall@rooms.example.org"));
    room->hide();

    chat->BlinkPending = true;
    Main->TrayIconClick(Qt::LeftButton);
    EXPECT_TRUE(Main->isVisible()) << "the main window is not toggled";
    EXPECT_FALSE(chat->isMinimized()) << "restored";
    EXPECT_TRUE(chat->isVisible());

    room->BlinkPending = true;
    Main->TrayIconClick(Qt::LeftButton);
    EXPECT_TRUE(room->isVisible()) << "the last flagged window: the room, shown";

    // With both flags off there is no window to raise, and the click falls through to the plain
    // toggle, which hides the visible main window.
    chat->BlinkPending = false;
    room->BlinkPending = false;
    EXPECT_EQ(Main->UnseenConversationWindow(), nullptr);
    Main->TrayIconClick(Qt::LeftButton);
    EXPECT_FALSE(Main->isVisible()) << "nothing unseen: the window toggles";
}

TEST_F(TrayWorld, StatusMenuShowsExitByTheOption)
{
    const TMainFormComponents& c = Main->Components();
    for (const char* setting : {"0", "1"}) {
        SetOption("misc/exitinstate", QString::fromLatin1(setting));
        // The option is read anew at each call, so a change takes effect the next time the menu is
        // prepared.
        Main->PrepareStatusMenu(false);
        const bool shown = QByteArray(setting) == "1";
        EXPECT_EQ(c.StatusExitItem->isVisible(), shown) << setting;
        EXPECT_EQ(c.StatusExitSeparator->isVisible(), shown) << setting;
        // A hidden action stays in actions(), so the item has to be last with either setting.
        EXPECT_EQ(c.StateMenu->actions().constLast(), c.StatusExitItem);
    }
    Main->WMShowMainWindow();
    // The loop ended with the option on, so the item is visible when triggered. The window was
    // shown just before so that its disappearance means something.
    c.StatusExitItem->trigger();
    EXPECT_TRUE(Main->Connection().Exiting);
    EXPECT_FALSE(Main->isVisible());
    Main->Connection().Exiting = false;
}

// --- auto-hide ------------------------------------------------------------------

TEST(MainFormAutoHide, Limits)
{
    // The table starts at setting -1, hence the index setting + 1. Settings 0 to 6 give 60 to
    // 2400, and the values just outside, -1 and 7, give -1 for no limit.
    const int expected[] = {-1, 60, 120, 360, 600, 1200, 1800, 2400, -1};
    for (int setting = -1; setting <= 7; ++setting)
        EXPECT_EQ(TZIRKMainForm::AutoHideLimit(setting), expected[setting + 1]) << setting;
}

TEST_F(TrayWorld, DeactivationStartsCountdownActivationStopsIt)
{
    SetOption("misc/autohide", QStringLiteral("0"));
    Main->FormDeactivate();
    EXPECT_EQ(Main->Tray().HideLimit, 60);
    // A countdown of 0 has just started, and -1 means none is running.
    EXPECT_EQ(Main->Tray().HideCountdown, 0);
    Main->ApplicationEventsActivate();
    EXPECT_EQ(Main->Tray().HideCountdown, -1);
    EXPECT_TRUE(Main->Tray().AppActive);

    // Setting -1 gives no limit, so leaving the program changes AppActive but starts no countdown.
    SetOption("misc/autohide", QStringLiteral("-1"));
    Main->ApplicationEventsDeactivate();
    EXPECT_FALSE(Main->Tray().AppActive);
    EXPECT_EQ(Main->Tray().HideCountdown, -1);
}

// --- skins ----------------------------------------------------------------------

class SkinWorld : public TrayWorld
{
protected:
    // Only the face colour varies between themes made here, so a rebuilt tree can be put down to
    // that colour. Values are written as 0xRRGGBB.
    static zirk::platform::ThemeData Theme(unsigned face)
    {
        zirk::platform::ThemeData t;
        t.Name = QStringLiteral("Test");
        t.Colors[int(SysColor::ButtonFace)] = face;
        t.Colors[int(SysColor::WindowText)] = 0x102030;
        t.Colors[int(SysColor::ButtonText)] = 0x405060;
        return t;
    }

    // A node the contact list does not own; a rebuild removes it.
    TRosterNode* Marker()
    {
        auto* item = new TRosterNode(nullptr);
        item->SetText(QStringLiteral("marker"));
        Main->Components().Roster->addTopLevelItem(item);
        return item;
    }

    // Searches by text and not by the pointer Marker returned, because a rebuild may have deleted
    // that node.
    bool MarkerThere() const
    {
        const TContactTreeView* tree = Main->Components().Roster;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            if (tree->topLevelItem(i)->text(0) == u"marker")
                return true;
        }
        return false;
    }
};

TEST_F(SkinWorld, ThemeMessageSetsContactListColours)
{
    // For the face 0x1E1A40, red 30 - 30 gives 0, green 26 - 28 stops at 0 and blue 64 - 30 gives
    // 34, which is 0x22. Group text comes from WindowText and contact text from ButtonText, both
    // unchanged.
    ThemeEngine::Instance().SetTheme(Theme(0x1E1A40));
    EXPECT_EQ(RosterGroupBackground, QColor(0x00, 0x00, 0x22));  // lowered by 30/28/30, not below 0
    EXPECT_EQ(RosterGroupText, QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(RosterContactText, QColor(0x40, 0x50, 0x60));
    EXPECT_EQ(Main->palette().color(QPalette::Window), QColor(0x1E, 0x1A, 0x40));

    // No change of colours: the tree stays.
    Marker();
    ThemeEngine::Instance().Refresh();
    EXPECT_TRUE(MarkerThere());
    // Another face colour: rebuilt.
    ThemeEngine::Instance().SetTheme(Theme(0x808080));
    // 0x80 is 128, so red and blue become 98 (0x62) and green becomes 100 (0x64).
    EXPECT_EQ(RosterGroupBackground, QColor(0x62, 0x64, 0x62));
    EXPECT_FALSE(MarkerThere());
}

TEST_F(SkinWorld, NoSkinClearsThemeAndStoresEmptyName)
{
    // A theme is set first so that the menu item has something to clear.
    ThemeEngine::Instance().SetTheme(Theme(0x808080));
    Main->Components().SkinDefaultItem->trigger();
    EXPECT_FALSE(ThemeEngine::Instance().Active());
    // A missing entry would give back the fallback "unset", so this shows that the name was
    // written.
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("lookfeel/skin", 0, QStringLiteral("unset")), QString());
    EXPECT_EQ(RosterGroupBackground, QColor(0xC0, 0xC0, 0xC0));
}

TEST_F(SkinWorld, SelectedSkinFileIsAppliedAndStored)
{
    const QString file = m_root + QStringLiteral("/blue.skn");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[skin]\nname=Blue\n[colors]\nbuttonface=#204080\n");
    // Closing flushes the buffered text, so the file is complete before the theme engine reads it.
    f.close();
    QString askedFolder;
    // Stands in for the file dialog: it notes the folder offered and answers with the file written
    // above.
    Main->Hooks().SkinDialog = [&](const QString& folder, const QString&) {
        askedFolder = folder;
        return file;
    };
    Main->Components().SkinSelectSkinItem->trigger();
    EXPECT_TRUE(askedFolder.endsWith(QStringLiteral("/skin")));
    EXPECT_EQ(ThemeEngine::Instance().ThemeFile(), file);
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("lookfeel/skin", 0, QString()), file);

    // A cancelled dialog keeps the skin.
    Main->Hooks().SkinDialog = [](const QString&, const QString&) { return QString(); };
    Main->Components().SkinSelectSkinItem->trigger();
    // An empty file name stands for a cancelled dialog and must not be taken as the choice of no
    // skin.
    EXPECT_EQ(ThemeEngine::Instance().ThemeFile(), file);
}

}  // namespace
