// The main timer driven tick by tick over an injected clock: blinking of
// unread contacts, the keep-alive, auto-away and the coming back; and the
// binding of the idle-time library with a missing, a stand-in and our own
// library.
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "core/storebatch.h"
#include "core/ziobject.h"
#include "core/zisession.h"
#include "core/zimessage.h"
#include "plugins/zirki/zirki.h"
#include "gui/te_controlsx.h"
#include "mainwindow/idlemonitor.h"
#include "mainwindow/loopbacksignin.h"
#include "mainwindow/messageworld.h"
#include "platform/keylights.h"
#include "services/preferences.h"
#include "support/scriptedpeer.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <dlfcn.h>

namespace {

using zirk::test::WaitUntil;

// Records what the tick sends.
class TRecordingSession : public IZISession
{
public:
    void SendText(const QString& text, const QString& = QString()) override { Sent.append(text); }
    void SendTag(std::unique_ptr<TXMLTag> tag) override
    {
        Sent.append(tag->ToXml());
        // A live server answers the keep-alive's ping at once.
        if (tag->HasChild("ping") && LastCallback) {
            auto answer = std::make_unique<TXMLTag>("iq");
            answer->SetAttribute("type", QStringLiteral("result"));
            answer->SetAttribute("id", tag->GetAttribute("id"));
            LastCallback(*answer, -1);
        }
    }
    QString NewRequestId() override { return QStringLiteral("j1"); }
    int AddCallback(const QString&, bool, TStanzaCallback callback, int) override
    {
        LastCallback = std::move(callback);
        return 1;
    }
    bool RemoveCallback(int) override { return false; }
    void IgnoreId(const QString&) override {}
    QString OwnJid() const override { return QStringLiteral("romeo@example.org/Test"); }

    QStringList Sent;
    TStanzaCallback LastCallback;
};

class TimerTest : public MessageWorld
{
protected:
    void SetUp() override
    {
        MessageWorld::SetUp();
        SetPref("popup/chat", QStringLiteral("0"));
        Main->Components().Timer->stop();
        Main->Hooks().TimerSession = &Out;
        Main->Hooks().TickClock = [this] { return Now; };
        Main->Hooks().CursorPosition = [this](QPoint& p) {
            p = Cursor;
            return CursorReadable;
        };
        Main->Hooks().IdleMonitorOn = [this] { return MonitorOn; };
        Main->Hooks().KeyboardTime = [this] { return Keyboard; };
        Main->Hooks().KeyLightOn = [this](int) { return ScrollLight; };
        Main->Hooks().SwitchKeyLight = [this](int, bool on) { ScrollLight = on; };
        AddContact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
    }

    void GoOnline(int status = StatusOnline, const QString& text = QStringLiteral("here"))
    {
        Main->Online = true;
        Main->Connection().Connecting = false;
        Main->Status().OwnStatus = status;
        Main->Status().OwnStatusMessage = text;
        Main->Status().TickCount = 1;
    }

    // Ticks n times, 500 ms apart.
    void Tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            Now += 500;
            Main->TimerTimer(Main->Components().Timer);
        }
    }
    // Last input now, then one tick.
    void TypeAndTick()
    {
        Keyboard = Now + 500;
        Tick();
    }

    int CountSent(const QString& needle) const
    {
        int n = 0;
        for (const QString& s : Out.Sent)
            n += s.contains(needle) ? 1 : 0;
        return n;
    }
    // The pictures a contact's row shows, left to right: its blink
    // picture while it has one, then its status picture. Empty without a
    // row.
    QList<int> Pictures(const QString& jid) const
    {
        const TRosterNode* node = TContactList::Node(Main->FindContactNode(jid));
        QList<int> shown;
        for (const int picture : {node ? node->BlinkImage : -1, node ? node->ImageIndex : -1}) {
            if (picture >= 0)
                shown << picture;
        }
        return shown;
    }

    TRecordingSession Out;
    quint32 Now = 1000000;
    qint64 Keyboard = 1000000;
    QPoint Cursor{10, 10};
    bool CursorReadable = true;
    bool MonitorOn = true;
    bool ScrollLight = false;
};

// --- blinking ----------------------------------------------------------------------

// A plug-in's notice blinks its notifier's node with the notifier's picture
// until it is read, whether the list was built before or after it came.
// The tick's retry of what waits for the disk leaves a read's store that
// is under way alone (it would hold the window until its sync is done), and
// retries once the store is idle.
TEST_F(TimerTest, TheStoreRetryWaitsWhileAReadsStoreIsUnderWay)
{
    std::mutex lock;
    std::condition_variable cv;
    bool shut = true;
    QHash<QString, int> syncs;
    TStoreBatch::SetSync([&](const QByteArray& path, bool) {
        std::unique_lock held(lock);
        cv.wait_for(held, std::chrono::seconds(10), [&] { return !shut; });
        ++syncs[QFile::decodeName(path)];
        return 0;
    });
    const auto open = [&] {
        {
            std::lock_guard held(lock);
            shut = false;
        }
        cv.notify_all();
    };
    const auto restore = qScopeGuard([&] {
        open();
        TStoreBatch::Flush();
        TStoreBatch::SetSync({});
    });
    const auto synced = [&](const QString& path) {
        std::lock_guard held(lock);
        return syncs.value(path);
    };
    const QString read = QDir::temp().filePath(QStringLiteral("zirk-timer-read"));
    const QString later = QDir::temp().filePath(QStringLiteral("zirk-timer-later"));
    {
        TStoreBatchScope turn;
        turn.InBackground();
        TStoreBatch::Written(read, false);
    }
    ASSERT_TRUE(TStoreBatch::Syncing());
    Tick(50);
    EXPECT_TRUE(TStoreBatch::Syncing()) << "the tick waited for the read's sync";
    open();
    ASSERT_TRUE(WaitUntil([] { return !TStoreBatch::Syncing(); }));
    EXPECT_EQ(synced(read), 1);
    // Idle: a file left waiting is synced by the retry.
    {
        TStoreBatchScope turn;
        turn.GoesOn();
        TStoreBatch::Written(later, false);
    }
    EXPECT_EQ(synced(later), 0);
    Tick(50);
    EXPECT_EQ(synced(later), 1);
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
}

TEST_F(TimerTest, ANotifierNodeBlinksWhileANoticeWaits)
{
    IZIRK* host = Main->HostInterface();
    ASSERT_EQ(host->AddNotifier(ZWideString(u"Mail"), 31, nullptr), 0);
    Main->show();
    const QString mail = QStringLiteral("#0#");
    struct Case
    {
        const char* what;
        bool builtBefore;
        bool builtAfter;
    } cases[] = {{"posted to the built list", true, false},
                 {"posted before the list was built", false, true},
                 {"the list rebuilt while it waits", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.builtBefore)
            Main->BuildRosterTree();
        host->PostNotification(0, ZWideString(u"New mail"), false);
        if (c.builtAfter)
            Main->BuildRosterTree();
        const TRosterNode* node = TContactList::Node(Main->FindContactNode(mail));
        ASSERT_TRUE(node);
        EXPECT_EQ(node->Data.UnreadImage, 31) << "the node is marked unread";
        ASSERT_TRUE(node->parent());
        EXPECT_TRUE(node->parent()->isExpanded()) << "its group shows it";
        Tick();
        EXPECT_EQ(Pictures(mail), QList<int>({Pic::Blink, 31}));
        EXPECT_EQ(Main->Tray().TrayIconIndex, Pic::Blink);
        Tick();
        EXPECT_EQ(Pictures(mail), QList<int>({31, 31}));
        Tick();
        EXPECT_EQ(Pictures(mail), QList<int>({Pic::Blink, 31}));

        // Read: the node shows its own picture alone and stops blinking.
        TZIMessages* q = Main->UnreadQueue(mail);
        ASSERT_TRUE(q);
        q->GetItem(0)->Spooled = true;
        q->Delete(0);
        EXPECT_EQ(Pictures(mail), QList<int>({31}));
        Tick(2);
        EXPECT_EQ(Pictures(mail), QList<int>({31}));
        EXPECT_FALSE(Main->Messages().UnreadBlink);
        Main->Contacts().GroupNode(SpecialGroupName(SpecialGroupAgents, false))->setExpanded(false);
    }
}

// An unread message blinks the contact's row beside its status picture,
// which stays on show throughout, together with the tray.
TEST_F(TimerTest, UnreadContactBlinksWithTrayUntilRead)
{
    SetOption("misc/sl", QStringLiteral("1"));
    SetPresence(QStringLiteral("juliet@example.org/b"));
    Main->BuildRosterTree();
    Main->show();
    const QString juliet = QStringLiteral("juliet@example.org");
    const QList<int> status = Pictures(juliet);
    ASSERT_EQ(status, QList<int>({Pic::StatusOnline}));
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("hi"));

    Tick();
    EXPECT_EQ(Pictures(juliet), QList<int>({Pic::Blink, Pic::StatusOnline}));
    EXPECT_EQ(Main->Tray().TrayIconIndex, Pic::Blink);
    EXPECT_TRUE(ScrollLight);
    Tick();
    EXPECT_EQ(Pictures(juliet), QList<int>({Pic::UnreadChat, Pic::StatusOnline}));
    EXPECT_EQ(Main->Tray().TrayIconIndex, Pic::UnreadChat);
    EXPECT_FALSE(ScrollLight);
    Tick();
    EXPECT_EQ(Pictures(juliet), QList<int>({Pic::Blink, Pic::StatusOnline}));

    // Read while the blink frame shows: the blink picture goes, and the
    // tray returns to the own status with the light off.
    TZIMessages* q = Main->UnreadQueue(juliet);
    ASSERT_TRUE(q);
    q->GetItem(0)->Spooled = true;
    q->Delete(0);
    EXPECT_EQ(Pictures(juliet), status);
    Tick(2);
    EXPECT_EQ(Pictures(juliet), status);
    EXPECT_FALSE(Main->Messages().UnreadBlink);
    EXPECT_EQ(Main->Tray().TrayIconIndex, Main->Status().OwnStatus);
    EXPECT_FALSE(ScrollLight);
}

// The blink walks only the entries with an unread picture: an entry that
// becomes unread joins the walk and blinks, the list built again blinks the
// new node (the old one leaves the walk with its tree), and a read entry
// leaves it.
TEST_F(TimerTest, TheBlinkWalksOnlyUnreadEntriesAndFollowsARebuild)
{
    AddContact(QStringLiteral("nurse@example.org"), QStringLiteral("Nurse"));
    Main->BuildRosterTree();
    Main->Contacts().CompleteBuild();
    Main->show();
    const QString juliet = QStringLiteral("juliet@example.org");
    const auto walked = [this] { return Main->Contacts().UnreadNodes(); };
    EXPECT_TRUE(walked().isEmpty());
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("hi"));
    EXPECT_EQ(walked(), (QSet<TRosterNode*>{Main->FindContactNode(juliet)}));
    Tick();
    EXPECT_EQ(Pictures(juliet).value(0), Pic::Blink);

    Main->BuildRosterTree();
    Main->Contacts().CompleteBuild();
    Main->Contacts().DisposeReplacedNow();
    TRosterNode* rebuilt = Main->FindContactNode(juliet);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(walked(), (QSet<TRosterNode*>{rebuilt})) << "the replaced node left the walk";
    Tick();
    EXPECT_EQ(Pictures(juliet).value(0), Pic::Blink);
    Tick();
    EXPECT_EQ(Pictures(juliet).value(0), Pic::UnreadChat);
    EXPECT_EQ(Pictures(QStringLiteral("nurse@example.org")).size(), 1);

    TZIMessages* q = Main->UnreadQueue(juliet);
    ASSERT_TRUE(q);
    q->GetItem(0)->Spooled = true;
    q->Delete(0);
    EXPECT_TRUE(walked().isEmpty());
    Tick(2);
    EXPECT_FALSE(Main->Messages().UnreadBlink);
}

// A stranger's first message while others' entries are shown: its entry
// joins the list at the end of the turn, yet its group opens at once and
// the next blink shows it blinking in its group.
TEST_F(TimerTest, AStrangersNewEntryOpensItsGroupAndBlinksBeforeItsTurnEnds)
{
    Main->BuildRosterTree();
    Main->Contacts().CompleteBuild();
    Main->show();
    ReceiveChat(QStringLiteral("first@strangers.example/a"), QStringLiteral("hi"));
    TRosterNode* group = Main->Contacts().GroupNode(QStringLiteral("not_in_roster"));
    ASSERT_TRUE(group);
    group->setExpanded(false);

    const QString stranger = QStringLiteral("second@strangers.example/b");
    ReceiveChat(stranger, QStringLiteral("hello"));
    ASSERT_TRUE(Main->Contacts().EntriesQueued());
    EXPECT_TRUE(group->isExpanded());
    Tick();
    TRosterNode* entry = Main->FindContactNode(stranger);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->parent(), group);
    EXPECT_EQ(Pictures(stranger), QList<int>({Pic::Blink, Pic::Generic}));
    Tick();
    EXPECT_EQ(Pictures(stranger), QList<int>({Pic::UnreadChat, Pic::Generic}));
}

// A room window with lines not seen yet blinks the tray icon, the window
// icon and the light as an unread message does.
TEST_F(TimerTest, ARoomWithUnseenLinesBlinksTrayWindowIconAndLight)
{
    SetOption("misc/sl", QStringLiteral("1"));
    Main->BuildRosterTree();
    Main->show();
    const QString lobby = QStringLiteral("lobby@conf.example.org");
    TGroupChatForm* room = JoinRoomWindow(lobby, QStringLiteral("romeo"), QString(), false);
    ASSERT_TRUE(room);
    const auto cleanup = qScopeGuard([] { FreeRoomWindows(); });
    for (const char* nick : {"romeo", "juliet"}) {
        auto presence = ParseXmlString(QStringLiteral("<presence from='%1/%2'><x xmlns='http://jabber.org/protocol/muc#user'>"
                                                      "<item affiliation='none' role='participant'/></x></presence>")
                                           .arg(lobby, QLatin1String(nick))
                                           .toUtf8());
        ASSERT_TRUE(presence);
        room->HandleRoomPresence(*presence);
    }
    room->showMinimized();
    Receive(QStringLiteral("<message from='%1/juliet' type='groupchat'><body>hi all</body></message>").arg(lobby));
    ASSERT_TRUE(room->BlinkPending);

    Tick();
    EXPECT_EQ(Main->Tray().TrayIconIndex, Pic::Blink);
    EXPECT_EQ(Main->IconIndex(), Pic::Blink);
    EXPECT_TRUE(ScrollLight);
    Tick();
    EXPECT_EQ(Main->Tray().TrayIconIndex, room->IconIndex());
    EXPECT_FALSE(ScrollLight);
    Tick();
    EXPECT_EQ(Main->Tray().TrayIconIndex, Pic::Blink);

    // Seen: the own status comes back, the light off.
    room->BlinkPending = false;
    Tick(2);
    EXPECT_EQ(Main->Tray().TrayIconIndex, Main->Status().OwnStatus);
    EXPECT_FALSE(ScrollLight);
}

// Without hooks the window switches the display's light: here the lights
// put in its place.
TEST_F(TimerTest, TheDisplaysScrollLockLightBlinksWithTheTray)
{
    struct TRecordedLights : zirk::platform::KeyLights
    {
        bool ScrollLockOn() override { return On; }
        void SetScrollLock(bool on) override
        {
            On = on;
            Switches << on;
        }
        bool On = false;
        QList<bool> Switches;
    } lights;
    zirk::platform::OverrideKeyLights(&lights);
    const auto restore = qScopeGuard([] { zirk::platform::OverrideKeyLights(nullptr); });
    Main->Hooks().KeyLightOn = nullptr;
    Main->Hooks().SwitchKeyLight = nullptr;
    SetOption("misc/sl", QStringLiteral("1"));
    Main->BuildRosterTree();
    Main->show();
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("hi"));
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(lights.Switches, (QList<bool>{true, false, true}));

    // Without "misc/sl" the light is left alone.
    SetOption("misc/sl", QStringLiteral("0"));
    Tick(2);
    EXPECT_EQ(lights.Switches.size(), 3);
}

// Offscreen there is no light: the preferences leave the option out.
TEST_F(TimerTest, WithoutALightThePreferencesLeaveTheOptionOut)
{
    TPreferencesForm* prefs = ShowPreferences();
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(prefs->ScrollLockLedBox->isHidden());
    struct TLights : zirk::platform::KeyLights
    {
        bool ScrollLockOn() override { return false; }
        void SetScrollLock(bool) override {}
    } lights;
    zirk::platform::OverrideKeyLights(&lights);
    const auto restore = qScopeGuard([] { zirk::platform::OverrideKeyLights(nullptr); });
    delete prefs;
    prefs = ShowPreferences();
    ASSERT_TRUE(prefs);
    EXPECT_FALSE(prefs->ScrollLockLedBox->isHidden());
    delete prefs;
}

TEST_F(TimerTest, HiddenWindowBlinksOnlyTheTrayAndNewestQueueGivesTheIcon)
{
    Main->BuildRosterTree();
    Main->hide();
    const QString juliet = QStringLiteral("juliet@example.org");
    const QList<int> status = Pictures(juliet);
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("hi"));
    // A later normal message of another sender is the newest.
    Receive(QStringLiteral("<message from='tybalt@example.org/x'><body>draw</body></message>"));
    Main->UnreadQueue(QStringLiteral("tybalt@example.org/x"))->GetItem(0)->DateTime =
        QDateTime::currentDateTime().addSecs(60);
    Tick(2);
    EXPECT_EQ(Pictures(juliet), status);
    EXPECT_EQ(Main->Tray().TrayIconIndex, Pic::UnreadNormal);
    EXPECT_TRUE(Main->Messages().UnreadBlink);
}

TEST_F(TimerTest, HeadlinesButtonBlinksWhileFlagged)
{
    Main->Messages().HeadlinesBlink = true;
    Tick();
    const int first = Main->Components().HeadlinesButton->ImageIndex();
    Tick();
    EXPECT_NE(Main->Components().HeadlinesButton->ImageIndex(), first);
    EXPECT_TRUE(first == Pic::Blink || first == Pic::UnreadHeadline);
    Main->Messages().HeadlinesBlink = false;
    Tick();
    EXPECT_EQ(Main->Components().HeadlinesButton->ImageIndex(), Pic::UnreadHeadline);
}

// --- keep-alive ------------------------------------------------------------------------

TEST_F(TimerTest, KeepAliveSendsOneSpaceEveryCycleUnlessPolling)
{
    struct Case
    {
        const char* name;
        bool polling;
        int spacesAfter300;
    } cases[] = {{"socket", false, 3}, {"polling", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Out.Sent.clear();
        Main->Session->Polling = c.polling;
        GoOnline();
        Tick(99);
        EXPECT_EQ(Out.Sent.count(QStringLiteral(" ")), 0);
        Tick();
        EXPECT_EQ(Out.Sent.count(QStringLiteral(" ")), c.polling ? 0 : 1);
        EXPECT_EQ(Main->Status().TickCount, 2);
        Tick(200);
        EXPECT_EQ(Out.Sent.count(QStringLiteral(" ")), c.spacesAfter300);
    }
    Main->Session->Polling = false;
}

TEST_F(TimerTest, NoKeepAliveWhileOfflineOrConnecting)
{
    GoOnline();
    Main->Online = false;
    Tick(250);
    Main->Online = true;
    Main->Connection().Connecting = true;
    Tick(250);
    EXPECT_TRUE(Out.Sent.isEmpty());
    EXPECT_EQ(Main->Status().TickCount, 1);
}

TEST_F(TimerTest, KeptServiceWithoutPresenceGetsTheOwnPresence)
{
    const struct
    {
        const char* jid;
        const char* kc;
        const char* presence;  // empty: none
        bool expected;
    } cases[] = {
        {"icq.example.org", "1", "", true},
        {"aim.example.org", "1", "<presence from='aim.example.org' type='error'/>", true},
        {"msn.example.org", "1", "<presence from='msn.example.org/registered'/>", false},
        {"yahoo.example.org", "0", "", false},
    };
    for (const auto& c : cases) {
        auto item = std::make_unique<TZIRosterItem>();
        item->Jid = QString::fromLatin1(c.jid);
        item->SetProperty(QStringLiteral("kc"), QString::fromLatin1(c.kc));
        Main->Session->Roster->AddItem(std::move(item));
        auto agent = std::make_unique<TZIObject>(Main->Session);
        agent->Jid = QString::fromLatin1(c.jid);
        Main->Connection().Agents->Add(std::move(agent));
        if (*c.presence)
            Main->Connection().Presences->ParsePresence(*Stanza(QString::fromLatin1(c.presence)));
    }
    GoOnline(StatusDnd, QStringLiteral("busy"));
    Tick(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jid);
        const int n = CountSent(QStringLiteral("to=\"%1\"").arg(QLatin1String(c.jid)))
                      + CountSent(QStringLiteral("to='%1'").arg(QLatin1String(c.jid)));
        EXPECT_EQ(n, c.expected ? 1 : 0);
    }
    EXPECT_EQ(CountSent(QStringLiteral("<show>dnd</show>")), 2);
}

// A signed-in window over a scripted server on loopback: the server answers
// the log-in and the roster, and then either keeps answering or falls
// silent. The main timer is ticked by hand.
class KeepAliveLinkTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        MakeMainOnLoopback(Peer.Port());
    }

    void SignIn()
    {
        SignInOnLoopback(Main, Peer);
        Main->Status().TickCount = 1;
        Peer.Received.clear();
    }

    // Ticks until the connection is reported lost; the ticks it took, or
    // -1 when it was not within n.
    int TicksUntilLost(int n)
    {
        for (int i = 1; i <= n; ++i) {
            // The event loop runs between two real ticks: what the reader
            // handed over late is handled there, not held for all of them.
            QCoreApplication::processEvents();
            Main->TimerTimer(Main->Components().Timer);
            if (!Main->Connection().LastErrorCode.isEmpty())
                return i;
        }
        return -1;
    }

    // Waits for the next ping and answers it as a server does.
    bool AnswerPing()
    {
        if (!Peer.ReadUntil("urn:xmpp:ping"))
            return false;
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("<iq type=\"get\" id=\"([^\"]+)\" to=\"localhost\"><ping"))
                .match(QString::fromUtf8(Peer.Received));
        Peer.Received.clear();
        // The ping's callback goes with its answer.
        const int callbacks = Main->Session->Callbacks.Count();
        return m.hasMatch()
               && Peer.Send("<iq type='result' from='localhost' id='" + m.captured(1).toUtf8() + "'/>")
               && WaitUntil([&] { return Main->Session->Callbacks.Count() == callbacks - 1; });
    }

    zirk::test::TScriptedPeer Peer;
};

TEST_F(KeepAliveLinkTest, SilentServerIsFoundWithinOneCycleAndTheConnectionEnds)
{
    SignIn();
    // The cycle's keep-alive goes out on the 100th tick.
    EXPECT_EQ(TicksUntilLost(100), -1);
    EXPECT_TRUE(Peer.ReadUntil("urn:xmpp:ping")) << Peer.Received.constData();
    EXPECT_TRUE(Peer.Received.contains(" <iq type=\"get\"")) << "the space comes first";
    // The server stays silent: found before the next cycle would begin.
    // What the reader still had in hand is handled first: the test's ticks
    // come faster than a loaded machine hands it over.
    ASSERT_TRUE(WaitUntil([] { return !LinkBacklog(); }));
    const int ticks = TicksUntilLost(100);
    EXPECT_GT(ticks, 20) << "the server has some seconds to answer";
    EXPECT_LT(ticks, 100);
    EXPECT_EQ(Main->Connection().LastErrorCode, QStringLiteral("-1"));
    EXPECT_FALSE(Main->Session->HasThread());
    EXPECT_TRUE(Peer.WaitClosed());
    // The usual end of a lost connection: offline, then the reconnect
    // countdown.
    ASSERT_TRUE(WaitUntil([&] { return !Main->Online; }));
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
    EXPECT_TRUE(Main->Components().IdleTimer->isActive());
    EXPECT_EQ(Main->Connection().ReconnectCountdown, 30);
    Main->Components().IdleTimer->stop();
}

TEST_F(KeepAliveLinkTest, AnsweringServerKeepsTheConnection)
{
    SignIn();
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(TicksUntilLost(100), -1);
        ASSERT_TRUE(AnswerPing());
    }
    EXPECT_EQ(TicksUntilLost(100), -1);
    EXPECT_TRUE(Main->Online);
    EXPECT_TRUE(Main->Session->HasThread());
}

TEST_F(KeepAliveLinkTest, AnswerQueuedBehindStanzasStillHandledKeepsTheConnection)
{
    SignIn();
    EXPECT_EQ(TicksUntilLost(100), -1);
    ASSERT_TRUE(Peer.ReadUntil("urn:xmpp:ping"));
    const QRegularExpressionMatch ping =
        QRegularExpression(QStringLiteral("<iq type=\"get\" id=\"([^\"]+)\" to=\"localhost\"><ping"))
            .match(QString::fromUtf8(Peer.Received));
    ASSERT_TRUE(ping.hasMatch());
    // The server's answer comes behind a burst that the window takes one
    // stanza per turn, with ticks of the main timer between the turns.
    Main->Session->DispatchTurnStanzas = 1;
    constexpr int Count = 3000;
    QByteArray burst;
    for (int i = 0; i < Count; ++i)
        burst += "<presence from='s" + QByteArray::number(i) + "@example.org/x'/>";
    burst += "<iq type='result' from='localhost' id='" + ping.captured(1).toUtf8() + "'/>";
    burst += "<presence from='last@example.org/x'/>";
    const int callbacks = Main->Session->Callbacks.Count();
    // A tick of the main timer after each turn.
    int ticks = 0;
    const auto presence = Main->Session->OnPresence;
    Main->Session->OnPresence = [&, presence](TZIRS* session, TXMLTag& tag) {
        presence(session, tag);
        QMetaObject::invokeMethod(
            Main,
            [&] {
                Main->TimerTimer(Main->Components().Timer);
                ++ticks;
            },
            Qt::QueuedConnection);
    };
    ASSERT_TRUE(Peer.Send(burst));
    const bool answered = WaitUntil([&] {
        return Main->Session->Callbacks.Count() == callbacks - 1 || !Main->Connection().LastErrorCode.isEmpty();
    }, 60000);
    // What comes after is handled as before, and the ticks posted are run.
    Main->Session->OnPresence = presence;
    ASSERT_TRUE(WaitUntil([&] { return Main->Connection().Presences->Find(QStringLiteral("last@example.org")); }));
    QCoreApplication::sendPostedEvents(Main, QEvent::MetaCall);
    ASSERT_GT(ticks, TKeepAlive::AnswerTicks) << "the answer came within the answer time: nothing shown";
    EXPECT_TRUE(answered);
    EXPECT_TRUE(Main->Connection().LastErrorCode.isEmpty()) << "dropped after " << ticks << " ticks";
    EXPECT_TRUE(Main->Session->HasThread());
}

// --- auto-away ----------------------------------------------------------------------------

TEST_F(TimerTest, IdleBeyondThresholdGoesAwayAndSixFreshTicksComeBack)
{
    GoOnline(StatusChat, QStringLiteral("free"));
    Tick();  // the cursor position is taken
    Keyboard = Now;
    // The idle seconds must exceed the threshold of 300 s.
    for (const quint32 idleMs : {299500u, 300000u, 300999u}) {
        Now = quint32(Keyboard) + idleMs - 500;
        Tick();
        EXPECT_FALSE(Main->Status().AutoAway) << idleMs;
    }
    Now = quint32(Keyboard) + 301000 - 500;
    Tick();
    ASSERT_TRUE(Main->Status().AutoAway);
    EXPECT_EQ(Main->Status().OwnStatus, StatusAway);
    EXPECT_EQ(Main->Status().OwnStatusMessage, ShowName(StatusAway));
    EXPECT_EQ(CountSent(QStringLiteral("<show>away</show>")), 1);
    EXPECT_EQ(Main->Tray().TrayIconIndex, StatusAway);

    for (int i = 0; i < 5; ++i)
        TypeAndTick();
    EXPECT_TRUE(Main->Status().AutoAway);
    TypeAndTick();
    EXPECT_FALSE(Main->Status().AutoAway);
    EXPECT_EQ(Main->Status().OwnStatus, StatusChat);
    EXPECT_EQ(Main->Status().OwnStatusMessage, QStringLiteral("free"));
    EXPECT_EQ(CountSent(QStringLiteral("<show>chat</show>")), 1);
}

TEST_F(TimerTest, AutoAwayAndTheReturnCarryTheAvatarHash)
{
    SetPref("avatar/hash", QStringLiteral("1f0e"));
    // A service kept connected gets the own presence without the hash.
    auto item = std::make_unique<TZIRosterItem>();
    item->Jid = QStringLiteral("icq.example.org");
    item->SetProperty(QStringLiteral("kc"), QStringLiteral("1"));
    Main->Session->Roster->AddItem(std::move(item));
    auto agent = std::make_unique<TZIObject>(Main->Session);
    agent->Jid = QStringLiteral("icq.example.org");
    Main->Connection().Agents->Add(std::move(agent));
    GoOnline(StatusOnline, QStringLiteral("here"));
    Tick();
    Now += 301 * 1000;
    Tick();
    ASSERT_TRUE(Main->Status().AutoAway);
    const QString hash = QStringLiteral("<x xmlns=\"jabber:x:avatar\"><hash>1f0e</hash></x>"
                                        "<x xmlns=\"vcard-temp:x:update\"><photo>1f0e</photo></x>");
    EXPECT_EQ(Out.Sent.value(Out.Sent.size() - 1).toStdString(),
              QStringLiteral("<presence>%1<show>away</show><status>%2</status></presence>")
                  .arg(hash, ShowName(StatusAway).toHtmlEscaped())
                  .toStdString());
    Tick(100);
    QStringList toService;
    for (const QString& s : Out.Sent)
        if (s.contains(QStringLiteral("icq.example.org")))
            toService << s;
    ASSERT_EQ(toService.size(), 1);
    EXPECT_FALSE(toService[0].contains(QStringLiteral("avatar"))) << toService[0].toStdString();
    EXPECT_FALSE(toService[0].contains(QStringLiteral("vcard-temp"))) << toService[0].toStdString();
    Out.Sent.clear();
    for (int i = 0; i < 6; ++i)
        TypeAndTick();
    ASSERT_FALSE(Main->Status().AutoAway);
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Out.Sent[0].toStdString(),
              QStringLiteral("<presence>%1<status>here</status></presence>").arg(hash).toStdString());
}

TEST_F(TimerTest, CustomAwayPresenceGivesExtendedAway)
{
    Main->Lists().CustomPresences = {QStringLiteral("Other:4:Busy:"), QStringLiteral("Default:x:Bad:"),
                             QStringLiteral("Default:3:At lunch%3A 12%3A30:")};
    GoOnline();
    Tick();
    Now += 301 * 1000;
    Tick();
    ASSERT_TRUE(Main->Status().AutoAway);
    EXPECT_EQ(Main->Status().OwnStatus, StatusXa);
    EXPECT_EQ(Main->Status().OwnStatusMessage, QStringLiteral("At lunch: 12:30"));
    EXPECT_EQ(CountSent(QStringLiteral("<show>xa</show>")), 1);
    // Back after six ticks with mouse movement.
    for (int i = 0; i < 6; ++i) {
        Cursor += QPoint(1, 0);
        Tick();
    }
    EXPECT_FALSE(Main->Status().AutoAway);
    EXPECT_EQ(Main->Status().OwnStatus, StatusOnline);
    EXPECT_EQ(Main->Status().OwnStatusMessage, QStringLiteral("here"));
}

TEST_F(TimerTest, PauseOfMoreThanAMinuteRestartsTheCountBack)
{
    GoOnline();
    Tick();
    Now += 301 * 1000;
    Tick();
    ASSERT_TRUE(Main->Status().AutoAway);
    for (int i = 0; i < 4; ++i)
        TypeAndTick();
    Now += 61 * 1000;  // idle beyond the first threshold
    Tick();
    for (int i = 0; i < 5; ++i)
        TypeAndTick();
    EXPECT_TRUE(Main->Status().AutoAway);
    TypeAndTick();
    EXPECT_FALSE(Main->Status().AutoAway);
}

TEST_F(TimerTest, AutoAwayLeavesChosenStatusesAndSettingsAlone)
{
    const struct
    {
        const char* name;
        int status;
        const char* enable;
        const char* interval;
        bool monitor;
        bool cursor;
    } cases[] = {
        {"away by choice", StatusAway, "1", "2", true, true},
        {"extended away", StatusXa, "1", "2", true, true},
        {"busy", StatusDnd, "1", "2", true, true},
        {"invisible", StatusInvisible, "1", "2", true, true},
        {"switched off", StatusOnline, "0", "2", true, true},
        {"interval out of range", StatusOnline, "1", "11", true, true},
        {"no idle monitor", StatusOnline, "1", "2", false, true},
        {"cursor unreadable", StatusOnline, "1", "2", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetPref("away/enable", QString::fromLatin1(c.enable));
        SetPref("away/interval", QString::fromLatin1(c.interval));
        MonitorOn = c.monitor;
        CursorReadable = c.cursor;
        GoOnline(c.status);
        Tick();
        Now += 20000 * 1000;
        Tick();
        EXPECT_FALSE(Main->Status().AutoAway);
        EXPECT_EQ(Main->Status().OwnStatus, c.status);
    }
}

TEST_F(TimerTest, ThresholdsFollowTheInterval)
{
    const int expected[] = {60, 180, 300, 600, 900, 1200, 1800, 2700, 3600, 7200, 18000};
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(TZIRKMainForm::AutoAwayThreshold(i), expected[i]) << i;
    EXPECT_EQ(TZIRKMainForm::AutoAwayThreshold(-1), -1);
    EXPECT_EQ(TZIRKMainForm::AutoAwayThreshold(11), -1);
}

TEST_F(TimerTest, ServicesGoOfflineWithAutoAwayAndComeBackWithTheShow)
{
    SetPref("away/transports", QStringLiteral("1"));
    SetPref("away/interval", QStringLiteral("0"));
    Main->Connection().Presences->ParsePresence(
        *Stanza(QStringLiteral("<presence from='icq.example.org/registered'/>")));
    Main->Connection().Presences->ParsePresence(
        *Stanza(QStringLiteral("<presence from='aim.example.org' type='error'/>")));
    SetPresence(QStringLiteral("juliet@example.org/b"));
    GoOnline(StatusChat);
    Tick();
    Now += 61 * 1000;
    Tick();
    ASSERT_TRUE(Main->Status().AutoAway);
    EXPECT_EQ(Main->Status().TransportsAway, QStringList{QStringLiteral("icq.example.org")});
    EXPECT_EQ(CountSent(QStringLiteral("unavailable")), 1);
    EXPECT_EQ(CountSent(QStringLiteral("icq.example.org")), 1);
    Out.Sent.clear();
    for (int i = 0; i < 6; ++i)
        TypeAndTick();
    ASSERT_FALSE(Main->Status().AutoAway);
    EXPECT_TRUE(Main->Status().TransportsAway.isEmpty());
    // The own presence and the service's, both with the restored show.
    EXPECT_EQ(CountSent(QStringLiteral("<show>chat</show>")), 2);
    EXPECT_EQ(CountSent(QStringLiteral("icq.example.org")), 1);
}

// --- the idle-time library -----------------------------------------------------------------------

class IdleMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedName = ActivityLibraryName;
        ReleaseActivityMonitor();
    }
    void TearDown() override
    {
        ReleaseActivityMonitor();
        ActivityLibraryName = m_savedName;
    }
    static QString TestLib(const char* variant)
    {
        return QStringLiteral(ZIRK_BINARY_DIR "/testlibs/libfakeidle_%1.so").arg(QLatin1String(variant));
    }
    // A function of the loaded stand-in.
    template <class T> static T Fake(const QString& lib, const char* name)
    {
        void* handle = dlopen(QFile::encodeName(lib).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            return nullptr;
        T f = reinterpret_cast<T>(dlsym(handle, name));
        dlclose(handle);
        return f;
    }
    QString m_savedName;
};

TEST_F(IdleMonitorTest, MissingOrIncompleteLibraryLeavesTheMonitorOff)
{
    for (const QString& name : {QStringLiteral("libnosuchactivity.so"), TestLib("broken")}) {
        SCOPED_TRACE(name.toStdString());
        ActivityLibraryName = name;
        EXPECT_FALSE(LoadActivityMonitor());
        EXPECT_FALSE(IdleMonitorInstalled());
        EXPECT_EQ(KeyboardIdleTime(), -1);
        EXPECT_FALSE(InstallIdleMonitor());
        EXPECT_FALSE(UnloadActivityMonitor());
    }
}

TEST_F(IdleMonitorTest, StandInLibraryIsBoundAndUninstalledOnUnload)
{
    const QString lib = TestLib("full");
    ActivityLibraryName = lib;
    EXPECT_TRUE(LoadActivityMonitor());
    // Loaded but not installed: its own answer counts.
    EXPECT_FALSE(IdleMonitorInstalled());
    EXPECT_TRUE(InstallIdleMonitor());
    EXPECT_TRUE(IdleMonitorInstalled());
    auto setKbd = Fake<void (*)(unsigned int)>(lib, "FakeSetKbdTime");
    ASSERT_TRUE(setKbd);
    setKbd(4000000000u);
    EXPECT_EQ(KeyboardIdleTime(), qint64(4000000000u));
    // True only when the monitor was installed and is removed.
    EXPECT_TRUE(UnloadActivityMonitor());
    EXPECT_FALSE(IdleMonitorInstalled());
    EXPECT_FALSE(UnloadActivityMonitor());
    // The next question loads it again.
    EXPECT_TRUE(InstallIdleMonitor());
    EXPECT_TRUE(IdleMonitorInstalled());
}

TEST_F(IdleMonitorTest, LibraryWithoutMonitorStateCountsAsInstalledOnceLoaded)
{
    ActivityLibraryName = TestLib("nostate");
    EXPECT_FALSE(IdleMonitorInstalled());
    EXPECT_TRUE(LoadActivityMonitor());
    EXPECT_TRUE(IdleMonitorInstalled());
}

TEST_F(IdleMonitorTest, OwnLibraryWithoutADisplayReportsNoMonitor)
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    ActivityLibraryName = QStringLiteral("libactivity.so");  // found beside the program
    EXPECT_TRUE(LoadActivityMonitor());
    EXPECT_FALSE(InstallIdleMonitor());
    EXPECT_FALSE(IdleMonitorInstalled());
    if (!display.isNull())
        qputenv("DISPLAY", display);
}

}  // namespace

// The tray's event picture is that of the queue whose first message is the
// newest, as queues come, are read and get more.
TEST_F(TimerTest, TheTrayShowsTheQueueWhoseFirstMessageIsNewest)
{
    Main->BuildRosterTree();
    Main->show();
    const auto later = [] {
        const QDateTime now = QDateTime::currentDateTime();
        while (QDateTime::currentDateTime() <= now) {
        }
    };
    const auto normal = [&](const char* from) {
        later();
        Receive(QStringLiteral("<message from='%1/x' to='romeo@example.org/Test'><body>note</body></message>")
                    .arg(QLatin1String(from)));
    };
    const auto chat = [&](const char* from) {
        later();
        ReceiveChat(QLatin1String(from) + QStringLiteral("/x"), QStringLiteral("hi"));
    };
    const auto eventPicture = [this] {
        Tick();
        if (Main->Tray().TrayIconIndex == Pic::Blink)
            Tick();
        return Main->Tray().TrayIconIndex;
    };
    const auto read = [this](const char* jid) {
        TZIMessages* q = Main->UnreadQueue(QLatin1String(jid));
        ASSERT_TRUE(q) << jid;
        q->GetItem(0)->Spooled = true;
        q->Delete(0);
    };
    normal("tybalt@example.org");
    ASSERT_TRUE(Main->UnreadQueue(QStringLiteral("tybalt@example.org")));
    EXPECT_EQ(eventPicture(), Pic::UnreadNormal);
    chat("juliet@example.org");
    EXPECT_EQ(eventPicture(), Pic::UnreadChat);
    read("juliet@example.org");
    EXPECT_EQ(eventPicture(), Pic::UnreadNormal) << "back to the one left";
    chat("mercutio@example.org");
    normal("tybalt@example.org");
    EXPECT_EQ(eventPicture(), Pic::UnreadChat) << "a queue's later message does not count";
    read("tybalt@example.org");
    EXPECT_EQ(eventPicture(), Pic::UnreadNormal) << "its next message is now its first and the newest";
    read("mercutio@example.org");
    read("tybalt@example.org");
    chat("juliet@example.org");
    EXPECT_EQ(eventPicture(), Pic::UnreadChat);
}

// Queues whose first messages are equally old (a spool loaded at a start,
// messages of one clock tick): the tray shows the first of them in the
// list's order, whichever came last.
TEST_F(TimerTest, AmongEquallyOldQueuesTheTrayShowsTheFirstInOrder)
{
    Main->BuildRosterTree();
    Main->show();
    const auto eventPicture = [this] {
        Tick();
        if (Main->Tray().TrayIconIndex == Pic::Blink)
            Tick();
        return Main->Tray().TrayIconIndex;
    };
    const struct
    {
        const char* chatFrom;
        const char* normalFrom;
        int picture;
    } cases[] = {
        {"anna@example.org", "zoe@example.org", Pic::UnreadChat},
        {"alice@example.org", "yves@example.org", Pic::UnreadChat},
        {"zack@example.org", "bea@example.org", Pic::UnreadNormal},
    };
    const QDateTime sent = QDateTime::currentDateTime().addSecs(-60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chatFrom);
        // The normal message comes last.
        ReceiveChat(QLatin1String(c.chatFrom) + QStringLiteral("/x"), QStringLiteral("hi"));
        Receive(QStringLiteral("<message from='%1/x' to='romeo@example.org/Test'><body>note</body></message>")
                    .arg(QLatin1String(c.normalFrom)));
        for (const char* from : {c.chatFrom, c.normalFrom}) {
            TZIMessages* q = Main->UnreadQueue(QLatin1String(from));
            ASSERT_TRUE(q) << from;
            q->GetItem(0)->DateTime = sent;
        }
        EXPECT_EQ(eventPicture(), c.picture);
        for (const char* from : {c.chatFrom, c.normalFrom}) {
            TZIMessages* q = Main->UnreadQueue(QLatin1String(from));
            q->GetItem(0)->Spooled = true;
            q->Delete(0);
        }
    }
}

