// Plug-ins: loading in name order, libraries that are skipped, stanza
// callbacks at every log-in, menu items and tool buttons, the host's own
// interfaces, and the release and unloading at exit.
#include "conversations/groupchatform.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "mainwindow/mainworld.h"

#include "gui/afterfirstwindow.h"
#include "gui/richviewwidget.h"
#include "gui/te_tntcontrols.h"
#include "services/addcontact.h"
#include "services/loginform.h"
#include "services/smssend.h"
#include "mainwindow/contactmenus.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QWindow>

#include <functional>
#include <vector>

#include <dlfcn.h>

#include "core/ziavatars.h"
#include "mainwindow/contacttreeview.h"

using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;

namespace {

// The libraries built for these tests. Their names begin with a number, so name order is known in
// advance: 30_throws comes before 40_first, and so on.
const QString PluginFolder = QStringLiteral(ZIRK_BINARY_DIR "/testplugins");

// Runs a main window with the test plug-ins, which write what happens to them into a log file. A
// typical test empties the log with NewLog(), acts on the window or its host interface, and
// compares the lines that were added.
class PluginsTest : public MainWorld
{
protected:
    void SetUp() override
    {
        // The base class goes first because the log's path is built from its m_root.
        MainWorld::SetUp();
        m_log = m_root + QStringLiteral("/plugins.log");
        // The plug-ins learn the log's path from the environment. The variable and the folder
        // override must both be in place before MakeMain(), which may load the libraries right
        // away.
        qputenv("ZIRK_TEST_PLUGIN_LOG", QFile::encodeName(m_log));
        TZIRKMainForm::SetPluginsFolderOverride(PluginFolder);
        if (FirstStart) {
            // No account yet, and the program's start: the plug-ins wait
            // for the first window, which is the log-in window.
            Start({});
            // Held before the window is made, so that loading the plug-ins is put off instead of
            // happening inside MakeMain().
            HoldStartWork();
            MakeMain();
            return;
        }
        StartAccount();
        // A complete account: nothing asks for log-in options when a box
        // runs its own loop.
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
        SetOption("showmainwin", QStringLiteral("0"));
        MakeMain();
        // Ticks come only when a test asks for them.
        Main->Components().Timer->stop();
    }
    void TearDown() override
    {
        // Start work still waiting is dropped first, so that it cannot run while the base class
        // takes things down. The folder override and the variable go last because plug-ins also
        // write to the log when they are released and unloaded.
        ResetStartWork();
        MainWorld::TearDown();
        TZIRKMainForm::SetPluginsFolderOverride(QString());
        qunsetenv("ZIRK_TEST_PLUGIN_LOG");
    }

    // The lines written since the last call.
    QStringList NewLog()
    {
        QFile f(m_log);
        // A log that cannot be opened, for instance because no plug-in has written yet, counts as
        // empty and leaves m_seen as it was.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The whole file is read each time and the lines already handed out are skipped: with 3
        // lines seen and 5 in the file, mid(3) returns the last 2. A call whose result is ignored
        // therefore just discards what was logged so far.
        const QStringList all = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
        const QStringList fresh = all.mid(m_seen);
        // Counts the lines of the whole file, not the fresh ones, because the next call starts
        // reading at the beginning again.
        m_seen = int(all.size());
        return fresh;
    }

    // Asks the system's loader whether the library is in the process, independently of what the
    // main window's plug-in list says.
    static bool IsLoaded(const char* name)
    {
        const QByteArray path = QFile::encodeName(PluginFolder + QStringLiteral("/") + QLatin1String(name) + QStringLiteral(".so"));
        // RTLD_NOLOAD keeps dlopen from loading the library: it returns a handle if the library is
        // already there and null otherwise.
        void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
        // A successful dlopen adds a reference even with RTLD_NOLOAD. Without giving it back, the
        // library would stay in the process after the main window unloads it, and the exit test
        // would fail.
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    }

    // Hands a stanza to the session's callbacks without a connection and returns whether one of
    // them consumed it. The text must be well-formed, since the parsed tag is used without a
    // check.
    bool Dispatch(const char* xml)
    {
        const std::unique_ptr<TXMLTag> tag = ParseXmlString(QByteArray(xml));
        return Main->Session->Callbacks.Dispatch(*tag);
    }

    // Data of the session's plug-in entries, in list order.
    QList<int> PluginEntries() const
    {
        QList<int> data;
        // Plug-in entries carry their callback id, which starts at 1, in Data; entries without a
        // positive value are skipped. Data values of 0, 0, 1, 2, 3 would give {1, 2, 3}.
        for (int i = 0; i < Main->Session->Callbacks.Count(); ++i) {
            if (Main->Session->Callbacks.Item(i)->Data > 0)
                data.append(Main->Session->Callbacks.Item(i)->Data);
        }
        return data;
    }

    QString m_log;
    // Number of log lines NewLog() has already returned.
    int m_seen = 0;
    // A first start of the program (set by the fixture's constructor).
    bool FirstStart = false;
};

TEST_F(PluginsTest, LoadsInNameOrderAndUnloadsWhatItCannotUse)
{
    // Fatal if the list is missing, because the loop below goes through it.
    ASSERT_TRUE(Main->Plugins().Plugins);
    QStringList names;
    for (int i = 0; i < Main->Plugins().Plugins->Count(); ++i)
        names << FromWide(Main->Plugins().Plugins->Item(i)->Plugin->GetName());
    // No export and a nil plug-in are gone; one whose Init failed stays.
    EXPECT_EQ(names, (QStringList{"30_throws", "40_first", "50_second", "60_deaf", "70_rude", "80_setup"}));
    EXPECT_FALSE(IsLoaded("10_noexport"));
    EXPECT_FALSE(IsLoaded("20_nil"));
    EXPECT_TRUE(IsLoaded("40_first"));

    const QStringList log = NewLog();
    // The two libraries drop out at different stages. 10_noexport goes without its export having
    // run, and 20_nil goes before any Init.
    EXPECT_TRUE(log.contains("10_noexport unloaded"));
    EXPECT_FALSE(log.contains("10_noexport export"));
    EXPECT_TRUE(log.contains("20_nil unloaded"));
    EXPECT_FALSE(log.contains("20_nil init"));
    // Init was entered, so its line is there although the call failed. The plug-in keeps its
    // place, which is why 40_first has index 1 in the list and not 0.
    EXPECT_TRUE(log.contains("30_throws init"));
    // Ids in the order of loading; no session yet while Init runs.
    EXPECT_TRUE(log.contains("40_first callback-id 1"));
    EXPECT_TRUE(log.contains("50_second callback-id 2"));
    EXPECT_TRUE(log.contains("60_deaf callback-id 3"));
    // Menu ids count from 0 while callback ids count from 1, so 60_deaf, the third to register,
    // holds callback 3 and menu item 2.
    EXPECT_TRUE(log.contains("40_first menu-id 0"));
    EXPECT_TRUE(log.contains("60_deaf menu-id 2"));
    // The empty brackets are the own address as Init saw it: there was none yet.
    EXPECT_TRUE(log.contains("40_first own-jid []"));
    // -1 marks a callback that is recorded but not yet entered with a session; the log-in does
    // that later.
    for (int i = 0; i < Main->Plugins().PluginCallbacks->Count(); ++i)
        EXPECT_EQ(Main->Plugins().PluginCallbacks->Item(i)->XPathHandle, -1);
}

TEST_F(PluginsTest, CallbacksFollowTheWindowsOwnAtEveryLogin)
{
    const char* stanza = "<message from='a@b'><x xmlns='zirk:test'>hi</x></message>";
    // Discards the lines written while the plug-ins were loaded, so that the check below sees just
    // what the stanza causes.
    NewLog();
    // Registered during Init: not active before the first log-in.
    Dispatch(stanza);
    EXPECT_TRUE(NewLog().isEmpty());

    // The avatar store's entries come last.
    TXPCallbackList& list = Main->Session->Callbacks;
    list.Clear();
    // Registered alone into the emptied list merely to count them. RegisterCallbacks() then builds
    // the list anew, as the repeated call further down shows: it leaves the ids 1 and 3 once each,
    // not twice.
    Main->Avatars->RegisterCallbacks();
    const int avatarEntries = list.Count();
    Main->RegisterCallbacks();
    ASSERT_EQ(PluginEntries(), (QList<int>{1, 2, 3}));
    int first = -1;
    for (int i = 0; i < list.Count() && first < 0; ++i) {
        if (list.Item(i)->Data > 0)
            first = i;
    }
    // Above 0 means that at least one entry of the window itself stands before the first plug-in.
    EXPECT_GT(first, 0);
    // The three plug-in entries are followed by the avatar entries and nothing else. With 10
    // entries of the window and 2 for avatars, first is 10, the count is 15, and 10 + 3 equals 15
    // - 2.
    EXPECT_EQ(first + 3, list.Count() - avatarEntries);

    // In the order registered; a handler without the interface is not called.
    EXPECT_FALSE(Dispatch(stanza));
    QStringList log = NewLog();
    // Two lines for three registered callbacks: 60_deaf holds id 3 but does not offer the callback
    // interface.
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith("40_first callback 1 <message"));
    EXPECT_TRUE(log[1].startsWith("50_second callback 2 <message"));

    // One stanza text and the result Dispatch() must give. A callback that fails counts as having
    // consumed the stanza, so "boom" expects true just like "stop".
    struct Case
    {
        const char* text;
        bool consumed;
    };
    // The first consumes it; the first fails: either way the second never sees it.
    for (const Case& c : {Case{"stop", true}, Case{"boom", true}}) {
        const QByteArray xml = "<message><x xmlns='zirk:test'>" + QByteArray(c.text) + "</x></message>";
        EXPECT_EQ(Dispatch(xml.constData()), c.consumed) << c.text;
        log = NewLog();
        ASSERT_EQ(log.size(), 1) << c.text;
        EXPECT_TRUE(log[0].startsWith("40_first")) << c.text;
    }

    // Unregistered: gone now and after the next log-in.
    Main->HostInterface()->UnregisterCallback(2);
    EXPECT_EQ(PluginEntries(), (QList<int>{1, 3}));
    Main->RegisterCallbacks();
    EXPECT_EQ(PluginEntries(), (QList<int>{1, 3}));
    Dispatch(stanza);
    log = NewLog();
    // Down to one line, since id 2 is gone and id 3 is never called.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("40_first"));
    // Registered while there is a session: active at once.
    auto handler = ZQuery<IZIRKCallbackPlugin>(Main->Plugins().Plugins->Item(2)->Plugin.Get());
    // The new id is 4: the freed 2 is not given out again. The handler is that of 50_second, at
    // index 2 behind 30_throws and 40_first.
    EXPECT_EQ(Main->HostInterface()->RegisterCallback(ZWideString(u"/iq"), handler.Get()), 4);
    EXPECT_EQ(PluginEntries(), (QList<int>{1, 3, 4}));
}

// A plug-in gets a stanza as text: the reader's text of it where the
// reader wrote one (a large stanza), written afresh otherwise.
TEST_F(PluginsTest, CallbacksGetTheReadersTextOfAStanza)
{
    Main->RegisterCallbacks();
    NewLog();
    const std::unique_ptr<TXMLTag> tag = ParseXmlString("<message from='a@b'><x xmlns='zirk:test'>stop</x></message>");
    // The via attribute is missing from the parsed tag. Finding it in the log proves that the
    // given text was passed on and not written again from the tag.
    const QString fromReader = QStringLiteral("<message from=\"a@b\" via=\"reader\"><x xmlns=\"zirk:test\">stop</x></message>");
    Main->Session->DispatchStanza(*tag, false, &fromReader);
    // The stanza says "stop", so 40_first consumes it and a single line is expected.
    EXPECT_EQ(NewLog(), QStringList{"40_first callback 1 " + fromReader});
    Main->Session->DispatchStanza(*tag, false);
    // Without a text from the reader, the plug-in gets what the tag itself writes.
    EXPECT_EQ(NewLog(), QStringList{"40_first callback 1 " + tag->ToXml()});
}

TEST_F(PluginsTest, MenuItemsAndToolButtonsReachTheirHandler)
{
    // Collects the ids of a menu's plug-in items in menu order. They are told from the program's
    // own entries by having data set.
    auto pluginActions = [](QMenu* menu) {
        QList<int> ids;
        for (QAction* a : menu->actions()) {
            if (a->data().isValid())
                ids << a->data().toInt();
        }
        return ids;
    };
    // Items added later come first.
    EXPECT_EQ(pluginActions(Main->Components().MainMenu), (QList<int>{2, 1, 0}));
    EXPECT_EQ(pluginActions(Main->Components().UserMenu), (QList<int>{2, 1, 0}));
    NewLog();
    for (QAction* a : Main->Components().MainMenu->actions()) {
        if (a->data() == 0)
            a->trigger();
    }
    // The contact the menu stands for. It is set by hand because the menu is never opened here,
    // and it reaches the handler as the address in the brackets.
    Main->ContactView().MenuJid = QStringLiteral("juliet@example.org");
    for (QAction* a : Main->Components().UserMenu->actions()) {
        if (a->data() == 1)
            a->trigger();
    }
    // The click goes to the plug-in that added the item: 0 to 40_first, 1 to 50_second. From the
    // main menu no contact is involved, so its brackets stay empty.
    EXPECT_EQ(NewLog(), (QStringList{"40_first click 0 [] sender", "50_second click 1 [juliet@example.org] sender"}));
    IZIRK* host = Main->HostInterface();
    host->SetMenuItemEnabled(1, false);
    host->SetMenuItemEnabled(7, false);  // out of range: nothing
    EXPECT_FALSE(Main->Plugins().PluginMenuItems->Item(1)->Enabled);
    EXPECT_TRUE(Main->Plugins().PluginMenuItems->Item(0)->Enabled);

    // Index 1 is 40_first, because 30_throws stays in the list despite its failed Init.
    auto handler = ZQuery<IZIRKToolButtonPlugin>(Main->Plugins().Plugins->Item(1)->Plugin.Get());
    ASSERT_TRUE(handler);
    // Without flag 1 there is no button; enabling only changes the record.
    EXPECT_EQ(host->AddToolButton(4, 22, ZWideString(u"none"), handler.Get()), 0);
    EXPECT_EQ(Main->Plugins().PluginButtons->Item(0)->Button, nullptr);
    host->SetToolButtonEnabled(0, false);
    EXPECT_FALSE(Main->Plugins().PluginButtons->Item(0)->Enabled);
    EXPECT_EQ(host->AddToolButton(1 | 4, 22, ZWideString(u"shown"), handler.Get()), 1);
    TTeSpeedButtonX* button = Main->Plugins().PluginButtons->Item(1)->Button;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parentWidget(), Main->Components().UpperPanel);
    // It shows only a picture; its caption tells what it is.
    EXPECT_EQ(button->toolTip(), QStringLiteral("shown"));
    button->Click();
    EXPECT_EQ(NewLog(), (QStringList{"40_first button 1"}));
}

TEST_F(PluginsTest, HostAnswersItsInterfaces)
{
    IZIRK* host = Main->HostInterface();
    auto encoder = ZQuery<IZIRKEncoder>(host);
    ASSERT_TRUE(encoder);
    EXPECT_TRUE(ZQuery<IZIRKWindows>(host));
    EXPECT_TRUE(ZQuery<IZIRKHostExtras>(host));
    // The host offers services to plug-ins but is not a plug-in itself, so this query has to come
    // back empty.
    EXPECT_FALSE(ZQuery<IZIRKPlugin>(host));
    // Asking one of the host's interfaces for the main one leads back to the same pointer, so a
    // plug-in can start from whichever interface it holds.
    EXPECT_EQ(ZQuery<IZIRK>(encoder.Get()).Get(), host);

    // The expected value is the well-known SHA-1 of "abc": the space before and the line break
    // after are removed before hashing.
    EXPECT_EQ(FromWide(encoder->Sha1Hex(ZWideString(u" abc\n"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The text is encoded as UTF-8 first. Grüße has 5 characters but 7 bytes, since ü and ß take
    // two each, and 7 bytes make 12 base-64 characters ending in "==".
    EXPECT_EQ(FromWide(encoder->Base64Encode(ToWide(QStringLiteral("Grüße")))), "R3LDvMOfZQ==");
    EXPECT_EQ(FromWide(encoder->Base64Decode(ZWideString(u"R3LDvMOfZQ=="))), QStringLiteral("Grüße"));
    EXPECT_TRUE(encoder->Base64Decode(ZWideString()).IsEmpty());

    // Pairs the window's own status with the number a plug-in is told. The second is written out
    // as a plain number because that is what plug-ins compare with.
    struct StatusCase
    {
        int own;
        int reported;
    };
    for (const StatusCase& c : {StatusCase{StatusInvisible, 6}, StatusCase{StatusOffline, 5}, StatusCase{StatusDnd, 4}}) {
        Main->Status().OwnStatus = c.own;
        EXPECT_EQ(host->GetStatus(), c.reported) << c.own;
    }
    // Not signed in: no own address and no property change.
    EXPECT_TRUE(host->GetLocalAddress().IsEmpty());
    EXPECT_FALSE(host->SetContactProperty(ZWideString(u"a@b"), ZWideString(u"sms"), ZWideString(u"1")));

    // Pictures: anything but Null or bytes of a bitmap gives 22.
    ZVariant bad;
    bad.Type = 8;
    EXPECT_EQ(host->AddImage(bad), 22);
    EXPECT_EQ(host->AddImage(ZVariant()), 22);
    // The conversion itself throws on a wrong type. AddImage() answers 22 for the same value, so
    // the exception does not reach the plug-in that called.
    EXPECT_THROW(VariantToBytes(bad), std::runtime_error);
}

TEST_F(PluginsTest, NotificationsQueueUnderTheNotifiersJid)
{
    IZIRK* host = Main->HostInterface();
    // Returns the notifier's index, counted from 0. A null handler is accepted, since this test
    // never clicks the notifier's node.
    EXPECT_EQ(host->AddNotifier(ZWideString(u"News"), 30, nullptr), 0);
    EXPECT_EQ(host->AddNotifier(ZWideString(u"Mail"), 31, nullptr), 1);
    host->PostNotification(5, ZWideString(u"lost"), false);  // no such notifier
    // An unknown index must not leave an empty queue behind either.
    EXPECT_EQ(Main->UnreadQueue(QStringLiteral("#5#")), nullptr);

    // The last argument tells whether the text is HTML. With false it goes into Body as it stands,
    // angle brackets included; with true it goes into Html and Body stays empty.
    host->PostNotification(1, ZWideString(u"plain <text>"), false);
    host->PostNotification(1, ZWideString(u"<b>bold</b>"), true);
    // The queue's name is the notifier's index between two number signs, so "Mail", the second one
    // added, has "#1#".
    const TZIMessages* queue = Main->UnreadQueue(QStringLiteral("#1#"));
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(queue->Count(), 2);
    EXPECT_EQ(queue->GetItem(0)->Body, "plain <text>");
    EXPECT_TRUE(queue->GetItem(0)->Html.isEmpty());
    EXPECT_TRUE(queue->GetItem(1)->Body.isEmpty());
    EXPECT_EQ(queue->GetItem(1)->Html, "<b>bold</b>");
    EXPECT_EQ(queue->GetItem(1)->MsgType, MessageSysmsg);
    // This is the number given to AddNotifier(), 31, and not the index 1 that appears in the
    // queue's name.
    EXPECT_EQ(queue->GetItem(1)->NotifierId, 31);
    EXPECT_TRUE(Main->Messages().UnreadBlink);
    EXPECT_EQ(Main->UnreadQueue(QStringLiteral("#0#")), nullptr);
}

TEST_F(PluginsTest, TicksAndNotificationsReachEveryPluginWhateverOneThrows)
{
    const QStringList all{"30_throws", "40_first", "50_second", "60_deaf", "70_rude", "80_setup"};
    // One event: how to cause it, the word the plug-ins log for it, and the plug-ins expected to
    // hear of it in loading order.
    struct Case
    {
        const char* what;
        std::function<void()> act;
        QString event;
        QStringList plugins;
    };
    // 30_throws and 70_rude stand before others in the list, so a failure that ended the round
    // would show up as missing lines.
    const std::vector<Case> cases{
        // Only plug-ins with the timer interface tick; 70_rude fails in each.
        {"tick", [&] { Main->TimerTimer(Main->Components().Timer); }, "tick", {"70_rude", "80_setup"}},
        // A status chosen while connecting changes nothing but still tells them.
        {"status",
         [&] {
             Main->Connection().Connecting = true;
             Main->StateItemClick(nullptr);
             Main->Connection().Connecting = false;
         },
         "status", all},
        // Going offline by any road, a lost connection too, tells them.
        {"disconnected",
         [&] {
             Main->Connection().UserOffline = true;
             Main->WMDisconnected();
         },
         "status", all},
        {"account", [&] { Main->HandleAccountChange(QStringLiteral("acc"), QStringLiteral("acc")); }, "account", all},
    };
    for (const Case& c : cases) {
        // Emptied before each case, so that the comparison covers the lines of this event and also
        // notices a plug-in told twice.
        NewLog();
        c.act();
        QStringList expected;
        for (const QString& name : c.plugins)
            expected << name + u' ' + c.event;
        EXPECT_EQ(NewLog(), expected) << c.what;
    }

    // No tick while the program exits.
    Main->Connection().Exiting = true;
    Main->TimerTimer(Main->Components().Timer);
    Main->Connection().Exiting = false;
    EXPECT_TRUE(NewLog().isEmpty());
}

TEST_F(PluginsTest, ToolsPluginsListsEveryPluginAndRunsTheSetupsItHas)
{
    // Fatal if missing, since the menu is used throughout the test.
    QMenu* menu = Main->Components().MainToolsPluginsMenu;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->menuAction()->objectName(), "MainToolsPluginsItem");
    EXPECT_EQ(Main->Components().MainToolsMenu->menuAction()->objectName(), "MainToolsItem");
    // Rebuilt each time the main menu opens, never doubled.
    Main->MainMenuPopup();
    Main->MainMenuPopup();
    const QList<QAction*> entries = menu->actions();
    // One entry per loaded plug-in. Without a rebuild, the two openings would have left 12.
    ASSERT_EQ(entries.size(), 6);
    EXPECT_TRUE(menu->menuAction()->isVisible());
    const QStringList names{"30_throws", "40_first", "50_second", "60_deaf", "70_rude", "80_setup"};
    for (int i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]->text(), names[i] + " v1.0 by tests");
        // The entry carries the plug-in's index in the list, which is how a click can find its way
        // back to the plug-in.
        EXPECT_EQ(entries[i]->data().toInt(), i);
        // Only a plug-in with a setup interface can be chosen.
        EXPECT_EQ(entries[i]->isEnabled(), names[i] == "80_setup") << names[i].toStdString();
    }
    NewLog();
    // Index 5 is 80_setup, the one entry that is enabled.
    entries[5]->trigger();
    EXPECT_EQ(NewLog(), (QStringList{"80_setup setup"}));
    // The click handler itself asks for the interface again.
    Main->PluginSetupClick(entries[1]);
    EXPECT_TRUE(NewLog().isEmpty());
}

TEST_F(PluginsTest, MainMenuItemsFollowTheirFlagsWhenTheMenuOpens)
{
    IZIRK* host = Main->HostInterface();
    auto handler = ZQuery<IZIRKMenuItemPlugin>(Main->Plugins().Plugins->Item(1)->Plugin.Get());
    ASSERT_TRUE(handler);
    // One menu item: its flags, the plug-in's own switch, and whether it must be visible while
    // offline and while online.
    struct Case
    {
        int flags;
        bool enabled;
        bool offline;
        bool online;
    };
    // In these cases 0x10 shows the item while offline, 0x20 while online, and both together in
    // either state. The plug-in's switch outranks them, so the fourth item stays hidden, and the
    // fifth has neither flag and never shows.
    const Case cases[] = {
        {2 | 0x10, true, true, false},  {2 | 0x20, true, false, true}, {2 | 0x30, true, true, true},
        {2 | 0x30, false, false, false}, {2, true, false, false},
    };
    QList<int> ids;
    for (const Case& c : cases) {
        // The ids are kept because three items already exist from loading; the position in cases
        // is not the id.
        ids << host->AddMenuItem(c.flags, 22, ZWideString(u"item"), handler.Get());
        host->SetMenuItemEnabled(ids.last(), c.enabled);
    }
    // Between the two separators.
    const QList<QAction*> actions = Main->Components().MainMenu->actions();
    // -1 means not found. A missing first separator stops the test, and a missing last one makes
    // the difference below come out wrong.
    int first = -1;
    int last = -1;
    for (int i = 0; i < actions.size(); ++i) {
        if (actions[i]->objectName() == "MainSeparator1")
            first = i;
        if (actions[i]->objectName() == "MainSeparatorPlugin")
            last = i;
    }
    ASSERT_GE(first, 0);
    // Three items from loading plus the five added here must be all that stands between the
    // separators: 8 actions.
    ASSERT_EQ(last - first - 1, 3 + int(std::size(cases)));

    for (const bool online : {false, true}) {
        Main->Online = online;
        // Visibility is worked out when the menu opens, so the popup has to follow each change of
        // Online before the items are looked at.
        Main->MainMenuPopup();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const TZIRKPluginMenuItem* record = Main->Plugins().PluginMenuItems->Item(ids[int(i)]);
            EXPECT_EQ(record->MainItem->isVisible(), online ? cases[i].online : cases[i].offline)
                << "case " << i << " online " << online;
        }
    }
    // Back to offline before the fixture takes the window down.
    Main->Online = false;
}

TEST_F(PluginsTest, ToolButtonsKeepThePluginsOwnSwitchAcrossSignIns)
{
    IZIRK* host = Main->HostInterface();
    auto handler = ZQuery<IZIRKToolButtonPlugin>(Main->Plugins().Plugins->Item(1)->Plugin.Get());
    ASSERT_TRUE(handler);
    // Flag 1 asks for a real button. Flag 4 ties it to being signed in and flag 2 to being signed
    // out, so of these two just one can be enabled at a time.
    const int online = host->AddToolButton(1 | 4, 22, ZWideString(u"on"), handler.Get());
    const int offline = host->AddToolButton(1 | 2, 22, ZWideString(u"off"), handler.Get());
    auto button = [&](int id) { return Main->Plugins().PluginButtons->Item(id)->Button; };

    Main->UpdateOnlineButtons(true);
    EXPECT_TRUE(button(online)->isEnabled());
    EXPECT_FALSE(button(offline)->isEnabled());
    // The plug-in's switch and the sign-in state are separate conditions, and a button is enabled
    // when both agree.
    host->SetToolButtonEnabled(online, false);
    // Switched off by the plug-in: it stays off at every sign-in change.
    for (const bool signedIn : {false, true, false, true}) {
        Main->UpdateOnlineButtons(signedIn);
        EXPECT_FALSE(button(online)->isEnabled()) << signedIn;
        EXPECT_EQ(button(offline)->isEnabled(), !signedIn) << signedIn;
    }
    host->SetToolButtonEnabled(online, true);
    // With the switch on again, the sign-in state decides once more.
    Main->UpdateOnlineButtons(true);
    EXPECT_TRUE(button(online)->isEnabled());
}

TEST_F(PluginsTest, HostReportsProxyVersionFolderAndPictures)
{
    IZIRK* host = Main->HostInterface();
    // The proxy kind as the session holds it and the number a plug-in gets. Upper and lower case
    // are treated alike, and "IE" gives 0 just as an empty kind does.
    struct ProxyCase
    {
        const char* kind;
        int type;
    };
    for (const ProxyCase& c : {ProxyCase{"", 0}, ProxyCase{"HTTPS", 1}, ProxyCase{"https", 1}, ProxyCase{"4", 2},
                               ProxyCase{"4A", 3}, ProxyCase{"4a", 3}, ProxyCase{"5", 4}, ProxyCase{"IE", 0}}) {
        Main->Session->ProxyKind = QString::fromLatin1(c.kind);
        EXPECT_EQ(host->GetProxyType(), c.type) << c.kind;
    }
    Main->Session->ProxyKind = QStringLiteral("5");
    // While the program exits the host gives neutral answers: kind "5" would be 4 otherwise, and
    // the version is empty.
    Main->Connection().Exiting = true;
    EXPECT_EQ(host->GetProxyType(), 0);
    EXPECT_TRUE(host->GetClientVersion().IsEmpty());
    // Must be cleared before the version is asked for again, or the comparison below would get the
    // empty answer.
    Main->Connection().Exiting = false;

    EXPECT_EQ(FromWide(host->GetClientVersion()), Main->Connection().ClientVersionDated);
    EXPECT_TRUE(FromWide(host->GetClientVersion()).endsWith(" (27.01.2004)"));

    const QString folder = FromWide(host->GetPluginsFolder());
    // The folder under the home directory is reported, not the override from which these tests
    // load their libraries. It must also exist by the time a plug-in is told of it.
    EXPECT_EQ(folder, HomeDir + "/Plugins");
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // A valid bitmap gets the next index of the shared list.
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "BMP"));
    ZVariant image;
    image.Type = ZVariant::ByteArray;
    // The variant just points into bytes and holds no copy here, so bytes must stay alive and
    // unchanged until the last AddImage() call.
    image.Bytes = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    image.Count = std::int32_t(bytes.size());
    // The list is shared and may already hold pictures, so the expected indexes are counted from
    // its present size.
    const int before = ResModule->Images->Count();
    EXPECT_EQ(host->AddImage(image), before);
    EXPECT_EQ(ResModule->Images->Count(), before + 1);
    // The same picture again gets an index of its own; there is no search for duplicates.
    EXPECT_EQ(host->AddImage(image), before + 1);
}

TEST_F(PluginsTest, AddContactOpensPrefilledWithoutAutomaticAuthorisation)
{
    ZQuery<IZIRKWindows>(Main->HostInterface())
        ->ShowAddContact(ZWideString(u"romeo@example.net"), ZWideString(u"Romeo"), ZWideString(u"Friends"), true);
    TAddContactForm* form = nullptr;
    // The call above hands back nothing the test uses, so the window is looked for among the open
    // forms by its type.
    for (TXForm* f : TXForm::Forms()) {
        if (auto* w = qobject_cast<TAddContactForm*>(f))
            form = w;
    }
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->JidEdit->text(), "romeo@example.net");
    EXPECT_EQ(form->NickEdit->text(), "Romeo");
    EXPECT_FALSE(form->AutoAuthBox->isChecked());
    // Disabled as well as unchecked: the user cannot turn automatic authorisation on in a window
    // that a plug-in opened.
    EXPECT_FALSE(form->AutoAuthBox->isEnabled());
    form->close();
}

TEST_F(PluginsTest, SmsGoesToTheFirstGateThatTakesTheNumber)
{
    auto extras = ZQuery<IZIRKHostExtras>(Main->HostInterface());
    ASSERT_TRUE(extras);
    // One call of SendSms(): the number, whether errors may be shown, the expected result, the
    // line a gate logs, and whether a message box appears.
    struct Case
    {
        const char16_t* phone;
        bool showErrors;
        bool sent;
        QStringList log;
        bool box;
    };
    // 60_deaf takes "+1...", 80_setup every "+...": both take "+1...", the one loaded first wins.
    const Case cases[] = {
        {u"+15550100", false, true, {"60_deaf sms +15550100 hi unicode"}, false},
        {u"+4930123", true, true, {"80_setup sms +4930123 hi unicode errors"}, false},
        {u"0800", false, false, {}, false},
        {u"0800", true, false, {}, true},
    };
    for (const Case& c : cases) {
        NewLog();
        // Has to exist before the call, because a message box runs its own loop and would
        // otherwise wait for an answer.
        TAnswerMessageBox ok(QMessageBox::Ok);
        EXPECT_EQ(extras->SendSms(ZWideString(c.phone), ZWideString(u"hi"), true, c.showErrors), c.sent);
        // The line holds number and text, then "unicode" and "errors" if those flags were passed,
        // so it also shows that the gate receives them.
        EXPECT_EQ(NewLog(), c.log);
        // A box takes both conditions: no gate accepts the number and the caller wants errors
        // shown. Without the second, the false result is the sole sign.
        EXPECT_EQ(ok.Seen(), c.box);
        if (c.box) {
            // The text is compared with the message's key, not with a translated sentence.
            EXPECT_EQ(ok.Text(), "preferences_There_is_no_SMS_gates_matching_your_phone_number");
        }
    }
}

TEST_F(PluginsTest, SmsWindowSendsThroughThePluginGate)
{
    // The phone number sits in the contact's roster extension; this is where the window opened
    // from the contact menu gets it.
    auto query = ParseXmlString("<query xmlns='jabber:iq:roster'>"
                                "<item jid='juliet@example.org' name='Juliet' subscription='both'>"
                                "<x xmlns='zirk:x:adv'><sms>+15550100</sms></x></item></query>");
    ASSERT_TRUE(query);
    Main->Session->Roster->ParseQuery(*query);
    Main->BuildRosterTree();
    Main->Online = true;
    // The SMS items are tested as for a signed-in user with no connection attempt going on.
    Main->Connection().Connecting = false;
    ASSERT_TRUE(Main->HasSmsGate());
    Main->MainMenuPopup();
    EXPECT_TRUE(Main->MainMenuItem("MainSendSMSItem")->isVisible());

    // From the contact menu: the contact's number is filled in.
    TRosterNode* node = Main->FindContactNode(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(node);
    Main->RosterMouseDown(node, QPoint(5, 5));
    QAction* item = Main->Menus().Item("UserSendSMSItem");
    // Both are checked, since trigger() on a disabled action does nothing and the test would fail
    // later with a less clear message.
    ASSERT_TRUE(item->isVisible() && item->isEnabled());
    Main->Components().UserMenu->hide();
    item->trigger();
    auto* form = zirk::test::VisibleWindow<TSmsSendForm>();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->NumberEdit->text(), QStringLiteral("+15550100"));
    // Unicode is switched on by a click, which shows up twice below: in the gate's line and as a
    // property of the contact.
    form->UnicodeBox->click();
    form->MessageEditor->insertPlainText(QStringLiteral("hello"));
    NewLog();
    // Becomes null when the window is deleted. It is taken before the click because sending closes
    // the window.
    QPointer<TSmsSendForm> alive = form;
    form->SendButton->Click();
    // The number starts with "+1", which 60_deaf and 80_setup both take; 60_deaf was loaded first.
    // The window asks for errors to be shown.
    EXPECT_EQ(NewLog(), QStringList{"60_deaf sms +15550100 hello unicode errors"});
    EXPECT_EQ(Main->Session->Roster->Find(QStringLiteral("juliet@example.org"))->GetProperty(QStringLiteral("sms_unicode")),
              QStringLiteral("yes"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive) << "closing frees the window";

    // From the main menu: an empty window; a number no gate takes.
    Main->MainMenuItem("MainSendSMSItem")->trigger();
    form = zirk::test::VisibleWindow<TSmsSendForm>();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->NumberEdit->text().isEmpty());
    form->NumberEdit->setText(QStringLiteral("0800"));
    form->MessageEditor->insertPlainText(QStringLiteral("hi"));
    TAnswerMessageBox ok(QMessageBox::Ok, 2000);
    form->SendButton->Click();
    EXPECT_TRUE(ok.Seen());
    // No gate was called. The box above is the answer to the number, not the result of a failed
    // attempt to send.
    EXPECT_TRUE(NewLog().isEmpty());
    // The window's deletion is carried out here, so that it does not outlast the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PluginsTest, NodesAreTheContactListsAsShown)
{
    auto query = ParseXmlString("<query xmlns='jabber:iq:roster'>"
                                "<item jid='juliet@example.org' name='Juliet' subscription='both'><group>Verona</group></item>"
                                "<item jid='nurse@example.org' subscription='both'><group>Verona</group></item>"
                                "<item jid='mercutio@example.org' subscription='both'><group>Friends</group></item>"
                                "</query>");
    ASSERT_TRUE(query);
    Main->Session->Roster->ParseQuery(*query);
    Main->BuildRosterTree();
    IZIRK* host = Main->HostInterface();
    const TContactTreeView* tree = Main->Components().Roster;
    const int count = host->GetRootNodeCount();
    // Fatal on a difference, because the loop uses the same index for the host's nodes and for the
    // tree's.
    ASSERT_EQ(count, tree->topLevelItemCount());
    QStringList verona;
    for (int i = 0; i < count; ++i) {
        // The texts start as "x" and status as -1, so a call that leaves its results untouched
        // does not pass for one that filled them.
        ZWideString name(u"x");
        ZWideString text(u"x");
        host->GetRootNode(i, name, text);
        const TRosterNode* group = tree->topLevelItem(i);
        EXPECT_EQ(FromWide(text), group->text(0));
        ASSERT_EQ(host->GetChildNodeCount(i), group->childCount());
        for (int j = 0; j < group->childCount(); ++j) {
            ZWideString jid;
            ZWideString childText;
            std::int32_t status = -1;
            host->GetChildNode(i, j, jid, childText, status);
            // Host and tree are compared index by index: a plug-in must see the contacts in the
            // same order and with the same captions as the user.
            EXPECT_EQ(FromWide(jid), TZIRKMainForm::NodeJid(group->child(j)));
            EXPECT_EQ(FromWide(childText), group->child(j)->text(0));
            EXPECT_EQ(status, 5);  // no presence
            // GetRootNode() gives two texts: name, used here to recognise the group, and text, the
            // caption shown in the list.
            if (FromWide(name) == "Verona")
                verona << FromWide(jid);
        }
    }
    // Sorted, because this check is about which contacts belong to the group; the order was
    // already compared with the tree.
    verona.sort();
    EXPECT_EQ(verona, (QStringList{"juliet@example.org", "nurse@example.org"}));

    // Out of range: cleared texts, -1 children.
    for (const int bad : {-1, count}) {
        ZWideString name(u"x");
        ZWideString text(u"x");
        host->GetRootNode(bad, name, text);
        EXPECT_TRUE(name.IsEmpty() && text.IsEmpty()) << bad;
        EXPECT_EQ(host->GetChildNodeCount(bad), -1) << bad;
    }
    ZWideString jid(u"x");
    ZWideString text(u"x");
    std::int32_t status = 0;
    // The group exists but the child does not. The texts must come back empty here too, not keep
    // their "x".
    host->GetChildNode(0, 999, jid, text, status);
    EXPECT_TRUE(jid.IsEmpty() && text.IsEmpty());
}

TEST_F(PluginsTest, ANotifierNodeWithoutNotificationsCallsItsHandler)
{
    IZIRK* host = Main->HostInterface();
    auto handler = ZQuery<IZIRKNotifierClickPlugin>(Main->Plugins().Plugins->Item(1)->Plugin.Get());
    ASSERT_TRUE(handler);
    // The first notifier gets index 0, so its node is found under "#0#" and the handler is told 0.
    EXPECT_EQ(host->AddNotifier(ZWideString(u"News"), 30, handler.Get()), 0);
    Main->BuildRosterTree();
    for (const bool online : {false, true}) {
        Main->Online = online;
        // Looked up afresh in each round, so that no node pointer is kept across the change of
        // Online.
        TRosterNode* node = Main->FindContactNode(QStringLiteral("#0#"));
        ASSERT_NE(node, nullptr) << online;
        NewLog();
        Main->DefaultAction(node);
        EXPECT_EQ(NewLog(), (QStringList{"40_first notifier 0"})) << online;
    }
    Main->Online = false;
    // With a notification waiting the node opens the queue instead.
    host->PostNotification(0, ZWideString(u"news"), false);
    Main->DefaultAction(Main->FindContactNode(QStringLiteral("#0#")));
    EXPECT_TRUE(NewLog().isEmpty());
}

TEST_F(PluginsTest, OccupantMenusGetTheOccupantItemsAndTheirClicks)
{
    IZIRK* host = Main->HostInterface();
    auto handler = ZQuery<IZIRKMenuItemPlugin>(Main->Plugins().Plugins->Item(1)->Plugin.Get());
    ASSERT_TRUE(handler);
    // Flag 0x80 puts an item into the occupant menus. The items from loading lack it and must not
    // turn up below.
    const int first = host->AddMenuItem(0x80, 22, ZWideString(u"Occupant one"), handler.Get());
    const int second = host->AddMenuItem(0x80 | 1, 22, ZWideString(u"Occupant two"), handler.Get());
    // A room window's occupant menu, as it stands before the plug-ins come.
    QMenu menu;
    menu.addAction(QStringLiteral("Chat"));
    // AddPluginOccupantItems() is given nothing but the menu, so it has to find the place for its
    // items there. The name is that of the separator in a room window's own menu.
    menu.addSeparator()->setObjectName(QStringLiteral("UserSeparator1"));
    menu.addAction(QStringLiteral("Kick"));
    QString occupant = QStringLiteral("room@conference.example.org/Nurse");
    // The function is asked for the occupant at the click and not now: the items are made while it
    // returns Nurse, yet the click below reports Peter.
    Main->AddPluginOccupantItems(&menu, [&occupant] { return occupant; });
    QStringList captions;
    for (QAction* a : menu.actions())
        captions << a->text();
    // Only the occupant items, each inserted right after the separator.
    EXPECT_EQ(captions, (QStringList{"Chat", "", "Occupant two", "Occupant one", "Kick"}));

    NewLog();
    occupant = QStringLiteral("room@conference.example.org/Peter");
    // Index 2 is "Occupant two", behind "Chat" and the separator.
    menu.actions()[2]->trigger();
    EXPECT_EQ(NewLog(), QStringList{"40_first click " + QString::number(second) + " [room@conference.example.org/Peter] sender"});

    // The plug-in's switch applies when the menu opens.
    host->SetMenuItemEnabled(first, false);
    // Stands for opening the menu. SetMenuItemEnabled() by itself changes the record; the items
    // follow when this signal comes.
    emit menu.aboutToShow();
    EXPECT_TRUE(menu.actions()[2]->isVisible());
    EXPECT_FALSE(menu.actions()[3]->isVisible());
    EXPECT_TRUE(menu.actions()[4]->isVisible()) << "the room's own items stay";
}

TEST_F(PluginsTest, ARoomWindowsOccupantMenuCarriesTheOccupantItems)
{
    IZIRK* host = Main->HostInterface();
    auto handler = ZQuery<IZIRKMenuItemPlugin>(Main->Plugins().Plugins->Item(1)->Plugin.Get());
    ASSERT_TRUE(handler);
    const int id = host->AddMenuItem(0x80, 22, ZWideString(u"Occupant one"), handler.Get());
    // Without 0x80 the item must stay out of the room's menu.
    host->AddMenuItem(0, 22, ZWideString(u"Contact only"), handler.Get());
    // Made after both items were added, because the window's menu is looked at as soon as it has
    // been built.
    auto* room = new TGroupChatForm;
    QStringList captions;
    for (QAction* a : room->UserMenu->actions())
        captions << a->text();
    const qsizetype at = captions.indexOf(QStringLiteral("Occupant one"));
    // Above 0 and not just found, since the line below looks at the entry before it.
    ASSERT_GT(at, 0);
    EXPECT_EQ(room->UserMenu->actions().at(at - 1), room->UserSeparator1);
    EXPECT_FALSE(captions.contains(QStringLiteral("Contact only")));
    NewLog();
    // Set after the menu was built; the click must report the value held at that moment.
    room->MenuOccupantJid = QStringLiteral("room@conference.example.org/Nurse");
    room->UserMenu->actions().at(at)->trigger();
    EXPECT_EQ(NewLog(), QStringList{"40_first click " + QString::number(id) + " [room@conference.example.org/Nurse] sender"});
    delete room;
}

TEST_F(PluginsTest, ExitReleasesHandlersThenPluginsInListOrder)
{
    NewLog();
    // Plug-ins are released and unloaded by the main window's destructor. The pointer is cleared
    // so that the fixture does not use or delete the window again.
    delete Main;
    Main = nullptr;
    // Every plug-in is released before the first library is unloaded.
    EXPECT_EQ(NewLog(), (QStringList{"30_throws destroyed", "40_first destroyed", "50_second destroyed",
                                     "60_deaf destroyed", "70_rude destroyed", "80_setup destroyed",
                                     "30_throws unloaded", "40_first unloaded", "50_second unloaded",
                                     "60_deaf unloaded", "70_rude unloaded", "80_setup unloaded"}));
    // The log tells what the libraries did; this asks the loader whether they are really gone,
    // which a reference still held would prevent.
    for (const char* name : {"30_throws", "40_first", "50_second", "60_deaf", "70_rude", "80_setup"})
        EXPECT_FALSE(IsLoaded(name)) << name;
}

// A first start: the plug-ins wait for the first window.
class PluginsAfterFirstWindowTest : public PluginsTest
{
protected:
    // Set in the constructor because the test framework builds the fixture before it calls
    // SetUp(), where the flag is read.
    PluginsAfterFirstWindowTest() { FirstStart = true; }

    // Goes through the system's loader on purpose. Several functions of the main window load the
    // plug-ins when they are reached, so asking the window could cause the very thing to be
    // checked.
    QStringList Loaded() const
    {
        QStringList names;
        for (const QString& name : All) {
            if (IsLoaded(name.toLatin1().constData()))
                names << name;
        }
        return names;
    }
    // Ids of the plug-in items of a menu, in menu order.
    static QList<int> PluginItems(QMenu* menu)
    {
        // Works as in the menu test above: an action with data is a plug-in's, and the data is its
        // id.
        QList<int> ids;
        for (QAction* a : menu->actions()) {
            if (a->data().isValid())
                ids << a->data().toInt();
        }
        return ids;
    }
    // In loading order. Loaded() walks this list, so its result equals All exactly when none of
    // the six is missing.
    const QStringList All{"30_throws", "40_first", "50_second", "60_deaf", "70_rude", "80_setup"};
};

TEST_F(PluginsAfterFirstWindowTest, LoadedOnceTheLogInWindowIsOnScreen)
{
    EXPECT_TRUE(Loaded().isEmpty());
    EXPECT_TRUE(NewLog().isEmpty());
    bool optionsSeen = false;
    bool loadedUnseen = false;
    QStringList loadedWhileOpen;
    // Set up before the event loop runs. The function is called once the log-in window appears,
    // while the test itself is still waiting further down.
    TWhenShown<TLoginForm> options([&](TLoginForm* f) {
        optionsSeen = true;
        // Nothing before the window is exposed; everything while it is open.
        zirk::test::WaitUntil([&] {
            // Evaluated each time the condition is polled, and it stays true once set, so even a
            // short moment with a library loaded behind an unexposed window is caught.
            loadedUnseen = loadedUnseen || (!f->windowHandle()->isExposed() && !Loaded().isEmpty());
            return Loaded() == All;
        });
        loadedWhileOpen = Loaded();
        // Ends the log-in window, without which the wait below could not finish.
        f->CancelBtn->Click();
    });
    // Waits for both: the log-in window has been seen, and the attempt it belonged to is over
    // after the cancel.
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return optionsSeen && !Main->Connection().Connecting; }));
    EXPECT_FALSE(loadedUnseen);
    EXPECT_EQ(loadedWhileOpen, All);
    // Loaded once, with what they add in place as when loaded at once.
    const QStringList log = NewLog();
    // Counted rather than searched for, since a second load would add a second init line.
    EXPECT_EQ(log.count("40_first init"), 1);
    EXPECT_TRUE(log.contains("40_first menu-id 0"));
    EXPECT_TRUE(log.contains("60_deaf menu-id 2"));
    EXPECT_EQ(PluginItems(Main->Components().MainMenu), (QList<int>{2, 1, 0}));
    EXPECT_EQ(PluginItems(Main->Components().UserMenu), (QList<int>{2, 1, 0}));
    EXPECT_EQ(Main->Plugins().Plugins->Count(), 6);
}

// Whatever reaches what the plug-ins add before the first window was on
// screen loads them first, once.
TEST_F(PluginsAfterFirstWindowTest, ReachedBeforeTheFirstWindowTheyLoadFirst)
{
    // One way to reach what the plug-ins add, and what must be in place afterwards.
    struct Case
    {
        const char* name;
        std::function<void(TZIRKMainForm*)> reach;
        std::function<void(TZIRKMainForm*)> check;
    };
    const Case cases[] = {
        {"main menu opens",
         [](TZIRKMainForm* m) { emit m->Components().MainMenu->aboutToShow(); },
         [](TZIRKMainForm* m) {
             EXPECT_EQ(PluginItems(m->Components().MainMenu), (QList<int>{2, 1, 0}));
             EXPECT_FALSE(m->Components().MainToolsPluginsMenu->isEmpty());
         }},
        {"main window shown",
         [](TZIRKMainForm* m) { m->show(); },
         [](TZIRKMainForm* m) { EXPECT_EQ(PluginItems(m->Components().UserMenu), (QList<int>{2, 1, 0})); }},
        {"log-in registers callbacks",
         [](TZIRKMainForm* m) { m->RegisterCallbacks(); },
         [this](TZIRKMainForm*) { EXPECT_EQ(PluginEntries(), (QList<int>{1, 2, 3})); }},
        {"SMS gate asked",
         [](TZIRKMainForm* m) { EXPECT_TRUE(m->HasSmsGate()); },
         [](TZIRKMainForm*) {}},
        {"account changed",
         [](TZIRKMainForm* m) { m->NotifyPluginsAccountChanged(); },
         [this](TZIRKMainForm*) {
             const QStringList log = NewLog();
             // indexOf() gives -1 for a missing line, which would be smaller than any position.
             // Checking for 0 or more first keeps a missing init from passing as an early one.
             EXPECT_GE(log.indexOf("40_first init"), 0);
             EXPECT_LT(log.indexOf("40_first init"), log.indexOf("40_first account"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window each time; the log-in it posted never runs.
        delete Main;
        Main = nullptr;
        // Work posted for the previous window is dropped before holding again, so that what is
        // held afterwards belongs to the new window alone.
        ResetStartWork();
        HoldStartWork();
        MakeMain();
        // Discards the lines of the previous window's plug-ins being released, which would
        // otherwise count for this case.
        NewLog();
        // Confirms the starting point: without it, a window that loads its plug-ins at once would
        // pass each case.
        ASSERT_TRUE(Loaded().isEmpty());
        c.reach(Main);
        // Checked directly after the call, without running any events: the loading has to happen
        // within the call itself.
        EXPECT_EQ(Loaded(), All);
        c.check(Main);
        // The held loading comes later: nothing is loaded twice.
        NewLog();
        // Runs the held loading now. It must notice that the plug-ins are already there and write
        // nothing, not even a second init.
        RunStartWorkNow();
        EXPECT_TRUE(NewLog().isEmpty());
        EXPECT_EQ(Main->Plugins().Plugins->Count(), 6);
    }
}

}  // namespace

namespace {

// Windows of other tests load no plug-in and show no Tools > Plugins.
class NoPluginsTest : public MainWorld
{
};

TEST_F(NoPluginsTest, ToolsPluginsIsHiddenWithoutPlugins)
{
    StartAccount();
    MakeMain();
    // The list exists although it is empty, so code that counts plug-ins needs no null check for
    // this case.
    EXPECT_EQ(Main->Plugins().Plugins->Count(), 0);
    // The menu is opened first, because that is when the Plugins submenu is rebuilt and its entry
    // shown or hidden.
    Main->MainMenuPopup();
    EXPECT_TRUE(Main->Components().MainToolsPluginsMenu->isEmpty());
    EXPECT_FALSE(Main->Components().MainToolsPluginsMenu->menuAction()->isVisible());
}

}  // namespace
