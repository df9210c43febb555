// The own status and the end of a connection, with the presence sent into
// a recording session: the status items, invisibility, custom presences,
// offline with message, the status button, the reconnect decision and its
// countdown (driven step by step), the reconnect question, exit and the
// remote log-off.
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "mainwindow/messageworld.h"
#include "mainwindow/pluginhost.h"
#include "services/cpform.h"
#include "services/loginform.h"
#include "services/reconnectform.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

using zirk::test::TWhenShown;
using zirk::test::WaitUntil;

namespace {

// Drives the main window's own status and its handling of a lost connection without a server: a
// recording session stores the outgoing stanzas as XML text, and the tests parse them back and
// compare them with the window's state, the stored account values and the captions. The fixture
// puts the recorder behind the window's hooks, sets the signed-in state by hand and steps the
// timers itself. Most tests then trigger an item or report the end of the connection. A dialog
// blocks the call that opens it, so the object that answers it has to exist before that call.
class TPresenceRecorder : public IZISession
{
public:
    void SendText(const QString& text, const QString& = QString()) override { Sent.append(text); }
    // The recorder owns the tag and frees it on return, so the XML text is taken here. Both send
    // methods append to the same list, which keeps the order of the stanzas whichever way they
    // were sent.
    void SendTag(std::unique_ptr<TXMLTag> tag) override { Sent.append(tag->ToXml()); }
    QString NewRequestId() override { return QStringLiteral("r7"); }
    // The callback is dropped, so a request sent through this session gets no answer. The 1 is
    // just a handle for the caller to keep.
    int AddCallback(const QString&, bool, TStanzaCallback, int) override { return 1; }
    bool RemoveCallback(int) override { return false; }
    void IgnoreId(const QString&) override {}
    QString OwnJid() const override { return QStringLiteral("romeo@example.org/Test"); }

    // One string for each stanza, in sending order. Tests clear it before a step whose output they
    // count.
    QStringList Sent;
};

// Signed-in state is faked by writing the window's fields, and a log-in is recognised by its trace
// on IdleTimer, so no test here needs a real connection.
class StatusTest : public MessageWorld
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the lines below already use Main.
        MessageWorld::SetUp();
        Main->Components().Timer->stop();
        // Both hooks point to the same recorder, so stanzas sent through either one land in one
        // list and can be counted together.
        Main->Hooks().StatusSession = &Out;
        Main->Hooks().TimerSession = &Out;
        // Without a delay a polite disconnect is over as soon as the event loop gets to it, and
        // the tests that wait for Online to drop need not sit it out.
        Main->Session->PoliteDisconnectDelayMs = 0;
    }

    // Writes the fields directly and sends nothing, so Out.Sent stays as it was. Priority,
    // AutoReconnect and the options are left alone too; a test that depends on them sets them
    // itself.
    void GoOnline(int status = StatusOnline, const QString& text = QString())
    {
        Main->Online = true;
        Main->Connection().Connecting = false;
        Main->Status().OwnStatus = status;
        Main->Status().OwnStatusMessage = text;
    }

    // value() gives an empty string for an index past the end, where at() would assert. The tests
    // check Sent.size() with an ASSERT first, so a missing stanza is reported there and not by a
    // null tag.
    std::unique_ptr<TXMLTag> SentTag(int i) const { return ParseXmlString(Out.Sent.value(i).toUtf8()); }
    QString Account(const QByteArray& path) const { return ZIRKOptions->Options->ReadValue(path, 0, QString()); }

    // Lets the posted log-in run into an attempt already under way, so it
    // only stops IdleTimer: a stopped, started timer shows it ran.
    bool LoginWasPosted()
    {
        Main->Components().IdleTimer->start();
        Main->Connection().Connecting = true;
        // Delivers just the queued calls for Main. Timer events are not handled here, so IdleTimer
        // cannot fire and be mistaken for the log-in.
        QCoreApplication::sendPostedEvents(Main, QEvent::MetaCall);
        const bool ran = !Main->Components().IdleTimer->isActive();
        // Leaves IdleTimer stopped and Connecting false whatever they were before, so a test has
        // to check them before it asks here. The posted call is used up as well: a second query in
        // a row gives false.
        Main->Components().IdleTimer->stop();
        Main->Connection().Connecting = false;
        return ran;
    }

    // The connection ends as the session reports it.
    void LoseConnection(const QString& code = QString(), const QString& text = QString())
    {
        // WMDisconnected takes no arguments and finds the reason in these two fields, so they have
        // to be set before the call.
        Main->Connection().LastErrorCode = code;
        Main->Connection().LastErrorText = text;
        Main->WMDisconnected();
    }

    // Built from the loaded language's own pattern, so the countdown tests do not depend on its
    // wording.
    static QString RetryCaption(int n) { return WideFormat(Msg("reconnect_Retry___d_"), {n}); }

    // A member of the fixture, which the test framework creates anew for each test, so every test
    // starts with an empty record.
    TPresenceRecorder Out;
};

// --- status items -------------------------------------------------------------------

TEST_F(StatusTest, StatusItemsSendTheirShowAndRememberIt)
{
    // A null show means that the element must be missing: plain online is expressed by leaving it
    // out, while the other four carry their own word.
    const struct
    {
        // A pointer to member lets the table name a menu item without a window; the loop applies
        // it to this window's Components().
        QAction* TMainFormComponents::*item;
        int status;
        const char* show;
    } cases[] = {{&TMainFormComponents::StatusOnlineItem, 0, nullptr},
                 {&TMainFormComponents::StatusReadyForChatItem, 1, "chat"},
                 {&TMainFormComponents::StatusAwayItem, 2, "away"},
                 {&TMainFormComponents::StatusExtendedAwayItem, 3, "xa"},
                 {&TMainFormComponents::StatusDoNotDisturbItem, 4, "dnd"}};
    SetPref("avatar/hash", QStringLiteral("abc123"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Starting from invisible makes each row a real change, the online item included.
        GoOnline(StatusInvisible);
        Main->Connection().Priority = 3;
        // Set on purpose, so that the check further down shows that a new status takes the mark
        // away.
        Main->Status().PresenceSigned = true;
        Out.Sent.clear();
        (Main->Components().*c.item)->trigger();
        // One stanza and no more: leaving invisible must not send a separate presence before the
        // new one.
        ASSERT_EQ(Out.Sent.size(), 1);
        auto tag = SentTag(0);
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->Name(), "presence");
        EXPECT_TRUE(tag->GetAttribute("type").isEmpty());
        EXPECT_TRUE(tag->GetAttribute("to").isEmpty());
        EXPECT_EQ(tag->ChildText("show"), c.show ? QLatin1String(c.show) : QString());
        // An empty show element would pass the comparison above, so its presence is checked on its
        // own.
        EXPECT_EQ(tag->HasChild("show"), c.show != nullptr);
        // With no text of the user's own, the name of the status goes out as the status text, and
        // the same name is stored with the account.
        EXPECT_EQ(tag->ChildText("status"), ShowName(c.status));
        EXPECT_EQ(tag->ChildText("priority"), QStringLiteral("3"));
        // Looks for the hash anywhere in the stanza, so the test does not depend on the element
        // that carries it.
        EXPECT_TRUE(Out.Sent.at(0).contains(QStringLiteral("abc123")));
        EXPECT_EQ(Main->Status().OwnStatus, c.status);
        EXPECT_FALSE(Main->Status().PresenceSigned);
        EXPECT_EQ(Account("laststatus"), QString::number(c.status));
        EXPECT_EQ(Account("laststatusmsg"), ShowName(c.status));
    }
}

TEST_F(StatusTest, InvisibleSendsInvisibleThenPlainPresenceToTheVisibleList)
{
    // A status with a text of its own, so that the checks below can tell that neither is carried
    // over.
    GoOnline(StatusAway, QStringLiteral("gone"));
    Main->Lists().VisibleList = {QStringLiteral("juliet@example.org"), QStringLiteral("nurse@example.org")};
    Main->Components().StatusInvisibleItem->trigger();
    // One presence without an address plus one for each of the two contacts on the visible list.
    ASSERT_EQ(Out.Sent.size(), 3);
    auto first = SentTag(0);
    EXPECT_EQ(first->GetAttribute("type"), QStringLiteral("invisible"));
    EXPECT_TRUE(first->GetAttribute("to").isEmpty());
    // Stanza i belongs to list entry i - 1, because stanza 0 is the invisible one. That one has to
    // go first; the directed presences after it show the user to the listed contacts again.
    for (int i = 1; i <= 2; ++i) {
        auto tag = SentTag(i);
        EXPECT_EQ(tag->GetAttribute("to"), Main->Lists().VisibleList.at(i - 1));
        EXPECT_TRUE(tag->GetAttribute("type").isEmpty());
        // The listed contacts get a plain presence: the away state and the text "gone" must not
        // leak into it.
        EXPECT_FALSE(tag->HasChild("show"));
        EXPECT_FALSE(tag->HasChild("status"));
    }
    EXPECT_EQ(Main->Status().OwnStatus, StatusInvisible);
    EXPECT_TRUE(Main->Status().OwnStatusMessage.isEmpty());
    // The number is written out and not taken from StatusInvisible, so a change to the value that
    // accounts already hold is noticed here.
    EXPECT_EQ(Account("laststatus"), QStringLiteral("84"));
    EXPECT_EQ(Main->Components().StateButton->Caption(), ShowName(StatusInvisible));

    // Sent again (a language change, say): the same pair.
    Out.Sent.clear();
    // A resend has to repeat the invisible presence. A plain one in its place would show the user
    // to everybody.
    Main->ResendPresence();
    EXPECT_EQ(Out.Sent.size(), 3);
    EXPECT_TRUE(Out.Sent.at(0).contains(QStringLiteral("invisible")));
}

TEST_F(StatusTest, ChoosingWhileOfflineStoresAndLogsInWhileConnectingNothingChanges)
{
    // Offline, the choice goes to the account and a log-in is posted, but OwnStatus stays offline
    // until there is a connection.
    Main->Components().StatusAwayItem->trigger();
    EXPECT_TRUE(Out.Sent.isEmpty());
    EXPECT_EQ(Account("laststatus"), QStringLiteral("2"));
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
    EXPECT_TRUE(LoginWasPosted());

    Main->Connection().Connecting = true;
    // While a log-in is under way the choice is ignored: the account keeps the 2 from the away
    // item and does not get the 4, and no second log-in is posted.
    Main->Components().StatusDoNotDisturbItem->trigger();
    EXPECT_EQ(Account("laststatus"), QStringLiteral("2"));
    Main->Connection().Connecting = false;
    EXPECT_FALSE(LoginWasPosted());
    EXPECT_TRUE(Out.Sent.isEmpty());
}

TEST_F(StatusTest, CustomPresenceEntriesAreTakenApart)
{
    // An entry is split at its colons into name, status number, text and hot key. "work:3:In a
    // meeting:Ctrl+M" gives status 3 and the text "In a meeting". The hot key and the text may be
    // missing, and a status that is not a number counts as 0.
    const struct
    {
        const char* entry;
        int status;
        const char* text;
    } cases[] = {{"work:3:In a meeting:Ctrl+M", 3, "In a meeting"},
                 {"lunch:2:eating:", 2, "eating"},
                 {"plain:4:no hot key", 4, "no hot key"},
                 {"odd:x:text", 0, "text"},
                 {"bare:1", 1, ""}};
    // Cleared first, so that the position in the list equals the row in the table.
    Main->Lists().CustomPresences.clear();
    for (const auto& c : cases)
        Main->Lists().CustomPresences << QLatin1String(c.entry);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].entry);
        GoOnline();
        Out.Sent.clear();
        Main->ApplyCustomPresence(i);
        EXPECT_EQ(Main->Status().OwnStatus, cases[i].status);
        EXPECT_EQ(Main->Status().OwnStatusMessage, QLatin1String(cases[i].text));
        ASSERT_EQ(Out.Sent.size(), 1);
        // For "bare:1" the text stays empty; the name of the status is not put in its place.
        EXPECT_EQ(SentTag(0)->ChildText("status"), QLatin1String(cases[i].text));
        EXPECT_EQ(Account("laststatus"), QString::number(cases[i].status));
    }
    // Out of range: nothing.
    Out.Sent.clear();
    // With five entries the valid positions are 0 to 4, so this is the first one past the end.
    Main->ApplyCustomPresence(int(std::size(cases)));
    EXPECT_TRUE(Out.Sent.isEmpty());
}

TEST_F(StatusTest, CustomPresenceDialogGivesShowAndText)
{
    GoOnline();
    TWhenShown<TCPForm> answer([](TCPForm* f) {
        // The box is in the order of the status numbers: position 0 is online, and the answer
        // below picks a status by using StatusXa as the position.
        EXPECT_EQ(f->ShowBox->currentIndex(), 0);
        EXPECT_EQ(f->StatusEdit->text(), ShowName(StatusOnline));
        f->ShowBox->setCurrentIndex(StatusXa);
        // The angle brackets have to be escaped on the way out. If they were not, the parsed text
        // below would differ or the stanza would not parse.
        f->StatusEdit->setText(QStringLiteral("on a <trip>"));
        f->OkButton->Click();
    });
    Main->Components().StatusCustomPresencesItem->trigger();
    ASSERT_TRUE(answer.Seen());
    ASSERT_EQ(Out.Sent.size(), 1);
    auto tag = SentTag(0);
    EXPECT_EQ(tag->ChildText("show"), QStringLiteral("xa"));
    EXPECT_EQ(tag->ChildText("status"), QStringLiteral("on a <trip>"));

    Out.Sent.clear();
    TWhenShown<TCPForm> cancel([](TCPForm* f) { f->CancelButton->Click(); });
    // Position -1 stands for no stored entry and opens the dialog, as the menu item does.
    // Cancelling it must leave the status from the first half in force.
    Main->ApplyCustomPresence(-1);
    ASSERT_TRUE(cancel.Seen());
    EXPECT_TRUE(Out.Sent.isEmpty());
    EXPECT_EQ(Main->Status().OwnStatus, StatusXa);
}

TEST_F(StatusTest, InvisibleToOneContactGoesToItsBareJid)
{
    GoOnline();
    // The resource is cut off before sending, so the presence is addressed to the contact and not
    // just to the client called balcony.
    Main->ContactView().MenuJid = QStringLiteral("juliet@example.org/balcony");
    Main->UserInvisiblePresenceItemClick();
    ASSERT_EQ(Out.Sent.size(), 1);
    auto tag = SentTag(0);
    EXPECT_EQ(tag->GetAttribute("to"), QStringLiteral("juliet@example.org"));
    EXPECT_EQ(tag->GetAttribute("type"), QStringLiteral("invisible"));
}

TEST_F(StatusTest, OfflineWithMessageLeavesTheRuleAndGoesOffline)
{
    GoOnline();
    // Switched on so that the check below shows it being cleared. Left on, it would bring the user
    // back on line after a wanted disconnect.
    Main->Connection().AutoReconnect = true;
    TWhenShown<TQueryForm> prompt([](TQueryForm* f) {
        f->Edit->setText(QStringLiteral("Back soon"));
        f->OkBtn->Click();
    });
    Main->Components().StatusOfflinewithmessageItem->trigger();
    ASSERT_TRUE(prompt.Seen());
    // At least one, not exactly one: the rule must come first, and what is sent after it on the
    // way to offline is left open.
    ASSERT_GE(Out.Sent.size(), 1);
    auto iq = SentTag(0);
    EXPECT_EQ(iq->Name(), "iq");
    EXPECT_EQ(iq->GetAttribute("type"), QStringLiteral("set"));
    EXPECT_EQ(iq->GetAttribute("id"), QStringLiteral("zirk_offline_filter"));
    TXMLTag* query = iq->Child(0);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->GetAttribute("xmlns"), QStringLiteral("jabber:iq:filter"));
    TXMLTag* rule = query->Child(0);
    ASSERT_TRUE(rule);
    // Two conditions followed by the action: the reply applies when the user is unavailable or
    // offline, and its text is the message typed in the prompt.
    ASSERT_EQ(rule->ChildCount(), 3);
    EXPECT_EQ(rule->Child(0)->Name(), "unavailable");
    EXPECT_EQ(rule->Child(1)->Name(), "offline");
    EXPECT_EQ(rule->Child(2)->Name(), "reply");
    EXPECT_EQ(rule->Child(2)->GetText(), QStringLiteral("Back soon"));
    EXPECT_EQ(Account("misc/offlinemsg"), QStringLiteral("Back soon"));
    EXPECT_FALSE(Main->Connection().AutoReconnect);
    // The session ended at once (no connection): the end is quiet.
    ASSERT_TRUE(WaitUntil([&] { return !Main->Online; }, 5000));
    // The flag marks an end that the user asked for. It has to be cleared once the connection is
    // gone, or a later real loss would be taken for a wanted one.
    EXPECT_FALSE(Main->Connection().UserOffline);
    EXPECT_FALSE(Main->Components().IdleTimer->isActive());
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
}

TEST_F(StatusTest, OfflineWithMessageCancelledSendsNothing)
{
    GoOnline();
    TWhenShown<TQueryForm> prompt([](TQueryForm* f) { f->CancelBtn->Click(); });
    Main->StatusOfflinewithmessageItemClick();
    ASSERT_TRUE(prompt.Seen());
    EXPECT_TRUE(Out.Sent.isEmpty());
    // Cancelling the prompt gives up the whole step, the going offline included, not just the
    // message.
    EXPECT_TRUE(Main->Online);
}

TEST_F(StatusTest, KeepConnectedTogglesTheServiceProperty)
{
    AddContact(QStringLiteral("icq.example.org"));
    Main->ContactView().MenuJid = QStringLiteral("icq.example.org");
    Main->AgentKeepConnectedItemClick();
    // The item is looked up once and then read again after the second click, so both states are
    // seen on the same roster item. Switched off shows as an empty property, not as "0".
    TZIRosterItem* item = Main->Session->Roster->Find(QStringLiteral("icq.example.org"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetProperty(QStringLiteral("kc")), QStringLiteral("1"));
    Main->AgentKeepConnectedItemClick();
    EXPECT_TRUE(item->GetProperty(QStringLiteral("kc")).isEmpty());
    // There is no roster item for this address. No expectation follows; the test is that the click
    // returns without touching a null item.
    Main->ContactView().MenuJid = QStringLiteral("nobody.example.org");
    Main->AgentKeepConnectedItemClick();
}

// --- the status button ---------------------------------------------------------------

TEST_F(StatusTest, StatusButtonCaption)
{
    // The caption is the name of the status with the message on a second line. The message is left
    // out when it is empty, when it merely repeats the name, and for invisible and offline.
    // Connecting replaces the whole caption, whatever the status is.
    const struct
    {
        int status;
        const char* message;
        bool connecting;
        QString caption;
    } cases[] = {{StatusAway, "back soon", false, ShowName(StatusAway) + QStringLiteral("\nback soon")},
                 {StatusAway, "", false, ShowName(StatusAway)},
                 {StatusAway, nullptr, false, ShowName(StatusAway)},
                 {StatusInvisible, "hidden", false, ShowName(StatusInvisible)},
                 {StatusOffline, "gone", false, ShowName(StatusOffline)},
                 {StatusOnline, "x", true, Msg("main_connecting")}};
    for (const auto& c : cases) {
        Main->Status().OwnStatus = c.status;
        // A null in the table stands for a message equal to the status name, which must not be
        // shown twice.
        Main->Status().OwnStatusMessage = c.message ? QString::fromLatin1(c.message) : ShowName(c.status);
        Main->Connection().Connecting = c.connecting;
        Main->UpdateStatusButton();
        EXPECT_EQ(Main->Components().StateButton->Caption(), c.caption) << c.status;
    }
}

// The window's creation draws the status button once, at its end: a new
// window shows the offline status, its name and its picture, and a later
// update is drawn at once.
TEST_F(StatusTest, NewWindowShowsTheOfflineStatusButtonAndFollowsLaterChanges)
{
    const TTeSpeedButtonX* button = Main->Components().StateButton;
    EXPECT_EQ(button->Caption(), ShowName(StatusOffline));
    EXPECT_EQ(button->ImageIndex(), StatusOffline);
    EXPECT_FALSE(button->Glyph().isNull());
    // Kept as an image so that the redrawn picture can be compared by its pixels after the change.
    const QImage offline = button->Glyph().toImage();

    Main->Status().OwnStatus = StatusAway;
    Main->Status().OwnStatusMessage = ShowName(StatusAway);
    // Writing the status fields draws nothing by itself; the button changes with this call.
    Main->UpdateStatusButton();
    EXPECT_EQ(button->Caption(), ShowName(StatusAway));
    EXPECT_EQ(button->ImageIndex(), StatusAway);
    EXPECT_NE(button->Glyph().toImage(), offline);
}

// A new language: while signed in the presence goes again with the
// translated status text, and the status button shows it; offline or while
// connecting nothing is sent.
TEST_F(StatusTest, LanguageChangeResendsThePresenceAndRefreshesTheButton)
{
    Main->ApplyLanguage();
    EXPECT_TRUE(Out.Sent.isEmpty()) << "offline";
    GoOnline(StatusAway, QStringLiteral("at lunch"));
    // Online is already true here, so this shows that Connecting alone is enough to hold the
    // presence back.
    Main->Connection().Connecting = true;
    Main->ApplyLanguage();
    EXPECT_TRUE(Out.Sent.isEmpty()) << "connecting";
    Main->Connection().Connecting = false;
    // A wrong caption is planted, since the right one would look the same before and after and
    // would not show that the button was redrawn.
    Main->Components().StateButton->SetCaption(QStringLiteral("stale"));
    Main->ApplyLanguage();
    ASSERT_EQ(Out.Sent.size(), 1);
    std::unique_ptr<TXMLTag> presence = SentTag(0);
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->Name(), QByteArray("presence"));
    EXPECT_EQ(presence->ChildText("show"), QStringLiteral("away"));
    // A text of the user's own goes out as it is; it is not replaced by the translated name of the
    // status.
    EXPECT_EQ(presence->ChildText("status"), QStringLiteral("at lunch"));
    EXPECT_EQ(Main->Components().StateButton->Caption(), ShowName(StatusAway) + QStringLiteral("\nat lunch"));
}

TEST_F(StatusTest, StatusButtonPictureWithAndWithoutAvatar)
{
    Main->Status().OwnStatus = StatusAway;
    // A null image means that there is no avatar. The hook is asked again at each update, so a
    // test can swap the source between two calls.
    Main->Hooks().OwnAvatarSource = [] { return QImage(); };
    Main->UpdateStatusButton();
    QImage plain = Main->Components().StateButton->Glyph().toImage();
    EXPECT_EQ(plain.size(), QSize(24, 24));

    // One solid colour, so that any pixel of another colour must come from the overlay. The source
    // is larger than the button and has to be scaled down to 24 by 24.
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(Qt::red);
    Main->Hooks().OwnAvatarSource = [red] { return red; };
    Main->UpdateStatusButton();
    QImage withAvatar = Main->Components().StateButton->Glyph().toImage();
    ASSERT_EQ(withAvatar.size(), QSize(24, 24));
    // The avatar fills the upper left; the overlay sits at the lower right.
    EXPECT_EQ(QColor(withAvatar.pixel(2, 2)), QColor(Qt::red));
    // Looks through the lower right quarter, 12 to 23 in both directions, for one pixel that is
    // not red. The exact shape is left open, as it depends on the picture of the status.
    bool overlay = false;
    for (int y = 12; y < 24 && !overlay; ++y)
        for (int x = 12; x < 24 && !overlay; ++x)
            overlay = QColor(withAvatar.pixel(x, y)) != QColor(Qt::red);
    EXPECT_TRUE(overlay);

    // Online: the avatar alone.
    Main->Status().OwnStatus = StatusOnline;
    Main->UpdateStatusButton();
    QImage online = Main->Components().StateButton->Glyph().toImage();
    // This point lies in the quarter searched above, so plain red here means that no overlay was
    // drawn.
    EXPECT_EQ(QColor(online.pixel(20, 20)), QColor(Qt::red));
}

TEST_F(StatusTest, StatusItemsShowThePictureOfTheirStatus)
{
    ASSERT_TRUE(ResModule && ResModule->Images);
    TImageList& images = *ResModule->Images;
    GoOnline();
    Main->show();
    QMenu* menu = Main->Components().StateMenu;
    // Both sides of the comparison are brought to the same pixel format, because images of
    // different formats do not compare as equal.
    const auto picture = [](const QAction* item, const QSize& size) {
        return item->icon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const struct
    {
        const char* item;
        int status;
    } items[] = {{"StatusOnlineItem", StatusOnline},         {"StatusReadyForChatItem", StatusChat},
                 {"StatusAwayItem", StatusAway},             {"StatusExtendedAwayItem", StatusXa},
                 {"StatusDoNotDisturbItem", StatusDnd},      {"StatusOfflineItem", StatusOffline},
                 {"StatusInvisibleItem", StatusInvisible}};
    // Opened from the status button, and again after the away picture was
    // replaced (another status icon set).
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "away picture replaced" : "built-in pictures");
        // The replacement comes in the second round, after the menu has already been shown once,
        // so pictures kept from the first opening would be caught.
        if (replaced) {
            QPixmap red(images.Width(), images.Height());
            red.fill(Qt::red);
            images.Replace(StatusAway, red);
        }
        // The menu is opened through the button in each round, because that is the way on which
        // the items have to pick up the current pictures.
        Main->Components().StateButton->Click();
        ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }, 5000));
        for (const auto& i : items) {
            SCOPED_TRACE(i.item);
            const QAction* item = menu->findChild<QAction*>(QLatin1String(i.item));
            ASSERT_TRUE(item);
            ASSERT_FALSE(item->icon().isNull());
            // Read from the image list in each round, so the second round expects the red picture
            // for away.
            const QImage want = images.Pixmap(i.status).toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(picture(item, want.size()), want);
        }
        menu->hide();
    }
    const QAction* away = menu->findChild<QAction*>(QStringLiteral("StatusAwayItem"));
    // A check against the colour itself, which does not rest on the image list giving the right
    // picture.
    EXPECT_EQ(QColor(picture(away, QSize(images.Width(), images.Height())).pixel(3, 3)), QColor(Qt::red));
}

TEST_F(StatusTest, OnlineButtonsFollowTheConnectionAndPluginFlags)
{
    // A fresh list, so that positions 0 to 3 are the four records added here.
    Main->Plugins().PluginButtons = std::make_unique<TZIRKPluginsToolButtons>();
    // The flags are bits: 2 enables the button while offline, 4 while online. So 6 is enabled in
    // both states and 0 in neither, as the four checks below expect in this order.
    for (int flags : {2, 4, 6, 0}) {
        auto record = std::make_unique<TZIRKPluginToolButton>();
        record->Flags = flags;
        record->Button = new TTeSpeedButtonX(Main->Components().UpperPanel);
        Main->Plugins().PluginButtons->Add(std::move(record));
    }
    const auto button = [this](int i) { return Main->Plugins().PluginButtons->Item(i)->Button; };
    for (bool online : {true, false}) {
        SCOPED_TRACE(online);
        Main->UpdateOnlineButtons(online);
        EXPECT_EQ(Main->Components().BrowseButton->isEnabled(), online);
        EXPECT_EQ(Main->Components().ShowOnlineUsersButton->isEnabled(), online);
        EXPECT_EQ(Main->Components().NotesMenuButton->isEnabled(), online);
        EXPECT_EQ(button(0)->isEnabled(), !online);
        EXPECT_EQ(button(1)->isEnabled(), online);
        EXPECT_TRUE(button(2)->isEnabled());
        EXPECT_FALSE(button(3)->isEnabled());
        // The records keep the plug-ins' own switch.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(Main->Plugins().PluginButtons->Item(i)->Enabled) << i;
    }
}

// --- the end of a connection -------------------------------------------------------

TEST_F(StatusTest, SilentLossCountsDownThenLogsIn)
{
    GoOnline(StatusAway, QStringLiteral("gone"));
    // With this option on, a loss leads straight to the countdown without a question.
    SetOption("misc/silentstartup", QStringLiteral("1"));
    LoseConnection(QStringLiteral("0"), QStringLiteral("Connection reset"));
    EXPECT_FALSE(Main->Online);
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
    ASSERT_TRUE(Main->Components().IdleTimer->isActive());
    // Stopped so that the calls below are the only steps; the test then runs through thirty of
    // them without waiting.
    Main->Components().IdleTimer->stop();
    EXPECT_EQ(Main->Connection().ReconnectCountdown, 30);
    QStringList captions;
    // Each step takes one off the count, from 30 to 0, but the caption changes at multiples of
    // five only. Six captions are expected: 30, 25, 20, 15, 10 and 5.
    for (int step = 0; step < 30; ++step) {
        Main->IdleTimerTimer();
        if (!captions.contains(Main->Components().StateButton->Caption()))
            captions << Main->Components().StateButton->Caption();
    }
    EXPECT_EQ(Main->Connection().ReconnectCountdown, 0);
    QStringList expected;
    // The text from before the loss, "gone", stays on the first line although the status is
    // already offline.
    for (int n = 30; n >= 5; n -= 5)
        expected << QStringLiteral("gone\n%1 %2s").arg(Msg("main_Reconnect_in")).arg(n);
    // The caption before the first step stays until 30 shows.
    captions.removeIf([](const QString& c) { return !c.contains(Msg("main_Reconnect_in")); });
    EXPECT_EQ(captions, expected);
    EXPECT_FALSE(LoginWasPosted());  // not yet: the 31st step logs in
    // Started again because the check above stopped it, and the last step has to be seen stopping
    // it by itself.
    Main->Components().IdleTimer->start();
    Main->IdleTimerTimer();
    EXPECT_FALSE(Main->Components().IdleTimer->isActive());
    EXPECT_TRUE(LoginWasPosted());
}

// A count starts without a question when silent start-up or AutoReconnect is on, provided that
// reconnecting is switched on and the log-in was not refused. In each other row of the table the
// user is asked.
TEST_F(StatusTest, ReconnectDecision)
{
    const struct
    {
        const char* name;
        // A refusal is a code of exactly three characters beginning with 40. "401" and "407"
        // therefore ask, while "4011" and "503" count down like an ordinary loss.
        const char* code;
        bool silent;
        bool autoReconnect;
        bool reconnectOn;
        bool countdown;
    } cases[] = {{"silent start-up", "0", true, false, true, true},
                 {"auto reconnect", "", false, true, true, true},
                 {"reconnect off", "0", true, true, false, false},
                 {"wrong password", "401", true, true, true, false},
                 {"request error", "407", false, true, true, false},
                 {"four-digit code", "4011", true, false, true, true},
                 {"server error", "503", true, false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GoOnline();
        SetOption("misc/silentstartup", c.silent ? QStringLiteral("1") : QStringLiteral("0"));
        Main->Connection().AutoReconnect = c.autoReconnect;
        SetOption("misc/reconnect", c.reconnectOn ? QStringLiteral("1") : QStringLiteral("0"));
        // A refused log-in asks too, without countdown or Silent, with the
        // way to the account settings.
        const bool requestError = qstrlen(c.code) == 3 && QLatin1String(c.code).startsWith(QLatin1String("40"));
        // Created just for the rows that expect the question. It must live until LoseConnection
        // returns, so it is held outside the block that makes it.
        std::unique_ptr<TWhenShown<TReconnectForm>> question;
        bool silentEnabled = true;
        bool settingsOffered = false;
        bool counting = false;
        QString shownText;
        if (!c.countdown) {
            question = std::make_unique<TWhenShown<TReconnectForm>>([&](TReconnectForm* f) {
                // The form's state is copied out while it is open, and the comparisons are made
                // after the dialog has gone.
                silentEnabled = f->SilentButton->isEnabled();
                settingsOffered = f->SettingsLink->isVisible();
                counting = f->AllowAutomatic && f->CountdownTimer->isActive();
                shownText = f->MessageLabel->text();
                f->CancelBtn->Click();
            });
        }
        LoseConnection(QLatin1String(c.code));
        EXPECT_EQ(Main->Components().IdleTimer->isActive(), c.countdown);
        if (question) {
            EXPECT_TRUE(question->Seen());
            EXPECT_EQ(silentEnabled, !requestError);
            EXPECT_EQ(settingsOffered, requestError);
            // Stated for refusals alone: trying again by itself with the same account data would
            // be refused again.
            EXPECT_FALSE(counting && requestError);
            // No text was given with the loss, so the general message is filled in and stays in
            // the field.
            EXPECT_EQ(Main->Connection().LastErrorText, Msg("main_Disconnected"));
            // The wrong password is named as such; other refusals give their text.
            EXPECT_EQ(shownText == Msg("main_Disconnected"), qstrcmp(c.code, "401") != 0) << shownText.toStdString();
        }
        EXPECT_FALSE(Main->Connection().Connecting);
        // Some rows leave the countdown running; it must not reach into the next row.
        Main->Components().IdleTimer->stop();
    }
}

// Retry logs in once, Silent logs in and also switches AutoReconnect on for later losses, and
// Cancel does neither. The Escape key has to act like Cancel.
TEST_F(StatusTest, QuestionAnswers)
{
    const struct
    {
        int answer;
        bool escape;  // the key instead of the button
        bool login;
        bool autoReconnect;
    } cases[] = {{ReconnectRetry, false, true, false},
                 {ReconnectSilent, false, true, true},
                 {ReconnectCancel, false, false, false},
                 {ReconnectCancel, true, false, false}};
    // With reconnecting off each loss asks, and the question does not count down and answer by
    // itself in the middle of a row.
    SetOption("misc/reconnect", QStringLiteral("0"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escape ? "Escape" : std::to_string(c.answer).c_str());
        GoOnline();
        // Reset for each row, since the Silent row switches it on.
        Main->Connection().AutoReconnect = false;
        QString shownText;
        bool stayed = false;
        TWhenShown<TReconnectForm> question([&](TReconnectForm* f) {
            shownText = f->MessageLabel->text();
            EXPECT_EQ(f->Caption(), QStringLiteral("Reconnect...."));
            if (c.escape) {
                // The key goes to the widget with the focus, as it would from the keyboard, and to
                // the form itself when there is none.
                QTest::keyClick(f->focusWidget() ? f->focusWidget() : f, Qt::Key_Escape);
                // Still asking: Retry, which the row does not expect.
                stayed = f->isVisible();
                // If Escape did not close the form, the dialog would block for good. Retry ends
                // it, and the row then fails on the result.
                if (stayed)
                    f->RetryBtn->Click();
                return;
            }
            TTeSpeedButtonX* button = c.answer == ReconnectRetry    ? f->RetryBtn
                                      : c.answer == ReconnectSilent ? f->SilentButton
                                                                    : f->CancelBtn;
            button->Click();
        });
        LoseConnection(QStringLiteral("0"), QStringLiteral("Stream closed by the server"));
        ASSERT_TRUE(question.Seen());
        EXPECT_FALSE(stayed) << "Escape answers the question";
        EXPECT_EQ(shownText, QStringLiteral("Stream closed by the server"));
        EXPECT_EQ(Main->Connection().AutoReconnect, c.autoReconnect);
        // Asked last, because the query stops IdleTimer and resets Connecting.
        EXPECT_EQ(LoginWasPosted(), c.login);
    }
    // Silent chosen: the next loss counts down without asking.
    SetOption("misc/reconnect", QStringLiteral("1"));
    // Set by hand, as the last two rows ended with Cancel and left it off. The reconnect option
    // has to be on again too, or the loss would ask.
    Main->Connection().AutoReconnect = true;
    GoOnline();
    LoseConnection();
    EXPECT_TRUE(Main->Components().IdleTimer->isActive());
    Main->Components().IdleTimer->stop();
}

TEST_F(StatusTest, QuestionShowsTheProductPictureAndTheButtonPictures)
{
    GoOnline();
    // Neither silent start-up nor AutoReconnect, so that the loss is certain to open the question.
    SetOption("misc/silentstartup", QStringLiteral("0"));
    Main->Connection().AutoReconnect = false;
    bool seen = false;
    TWhenShown<TReconnectForm> question([&](TReconnectForm* f) {
        // The checks sit inside this function and would be passed over in silence if the form did
        // not open.
        seen = true;
        EXPECT_EQ(f->IconIndex(), 60);
        const QLabel* product = f->findChild<QLabel*>(QStringLiteral("ProductImage"));
        EXPECT_TRUE(product && product->isVisible() && !product->pixmap().isNull()) << "the product picture";
        if (product) {
            EXPECT_EQ(product->size(), QSize(111, 111));
            EXPECT_LE(product->geometry().right(), f->MessageLabel->geometry().left()) << "on the left";
        }
        const struct
        {
            TTeSpeedButtonX* button;
            int picture;
            bool bold;
        } buttons[] = {{f->RetryBtn, 93, true}, {f->SilentButton, 21, false}, {f->CancelBtn, 61, false}};
        // One flag covers two things: the bold button is also the one that Enter presses, so
        // exactly one of the three is marked.
        for (const auto& b : buttons) {
            SCOPED_TRACE(b.button->objectName().toStdString());
            EXPECT_EQ(b.button->ImageIndex(), b.picture);
            EXPECT_FALSE(b.button->CurrentPicture().isNull());
            EXPECT_EQ(b.button->font().bold(), b.bold);
            EXPECT_EQ(b.button->Default(), b.bold) << "Retry is the default answer";
        }
        f->CancelBtn->Click();
    });
    LoseConnection();
    EXPECT_TRUE(seen);
}

// The question asks for the middle of the screen, wherever the main window
// stands, before any window manager places it.
TEST_F(StatusTest, QuestionOpensInTheMiddleOfTheScreen)
{
    SetOption("misc/silentstartup", QStringLiteral("0"));
    Main->show();
    // The area without panels and task bars; its centre can differ from that of the whole screen.
    const QRect area = Main->screen()->availableGeometry();
    const struct
    {
        const char* name;
        QPoint corner;
    } corners[] = {
        {"main window at the upper left", area.topLeft()},
        {"main window at the lower right", area.bottomRight() - QPoint(Main->width(), Main->height())},
    };
    // Two opposite corners: a question centred on the main window would miss the middle of the
    // screen in at least one of them.
    for (const auto& c : corners) {
        SCOPED_TRACE(c.name);
        Main->move(c.corner);
        GoOnline();
        Main->Connection().AutoReconnect = false;
        // A start value far outside the tolerance, so that the checks fail if the position was not
        // taken.
        QPoint off(9999, 9999);
        TWhenShown<TReconnectForm> question([&](TReconnectForm* f) {
            off = f->frameGeometry().center() - area.center();
            f->CancelBtn->Click();
        });
        LoseConnection();
        ASSERT_TRUE(question.Seen());
        // One pixel is allowed, as the centre of a rectangle is rounded to whole pixels.
        EXPECT_LE(qAbs(off.x()), 1) << off.x() << "," << off.y();
        EXPECT_LE(qAbs(off.y()), 1) << off.x() << "," << off.y();
    }
}

TEST_F(StatusTest, GoingOfflineEndsQuietly)
{
    GoOnline();
    Main->Connection().AutoReconnect = true;
    // The status changes at once, but the connection ends later in the event loop, which is why
    // Online is waited for below.
    Main->Components().StatusOfflineItem->trigger();
    EXPECT_FALSE(Main->Connection().AutoReconnect);
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
    ASSERT_TRUE(WaitUntil([&] { return !Main->Online; }, 5000));
    EXPECT_FALSE(Main->Connection().UserOffline);
    EXPECT_FALSE(Main->Components().IdleTimer->isActive());
    // Neither a countdown nor a question may follow an end that the user asked for.
    EXPECT_FALSE(zirk::test::VisibleWindow<TReconnectForm>());

    // Abort during a countdown stops it.
    SetOption("misc/silentstartup", QStringLiteral("1"));
    // The status item above has already ended the session, so the state is set up again before
    // this loss.
    GoOnline();
    LoseConnection();
    ASSERT_TRUE(Main->Components().IdleTimer->isActive());
    Main->Components().StateAbortItem->trigger();
    EXPECT_FALSE(Main->Components().IdleTimer->isActive());
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
}

TEST_F(StatusTest, ExitAndEndOfSessionWhileOfflineCloseAtOnce)
{
    // Two ways out, the menu item and the end of the desktop session; with no connection to close,
    // both have to finish before they return.
    for (int variant = 0; variant < 2; ++variant) {
        Main->show();
        // The first round leaves the window hidden and the flag set, so both are put back for the
        // second.
        Main->Connection().Exiting = false;
        if (variant == 0)
            Main->MainExitItemClick();
        else
            Main->WMQueryEndSession();
        EXPECT_TRUE(Main->Connection().Exiting);
        EXPECT_FALSE(Main->isVisible());
    }
}

TEST_F(StatusTest, ExitWhileOnlineClosesAfterTheEnd)
{
    GoOnline();
    Main->show();
    Main->MainExitItemClick();
    // The window disappears at once, while the connection is still closing behind it.
    EXPECT_FALSE(Main->isVisible());
    EXPECT_TRUE(Main->Connection().Exiting);
    ASSERT_TRUE(WaitUntil([&] { return !Main->Online; }, 5000));
    EXPECT_FALSE(zirk::test::VisibleWindow<TReconnectForm>());
    EXPECT_FALSE(Main->Components().IdleTimer->isActive());
}

TEST_F(StatusTest, LogoffRequestsOnlyFromTheOwnAccount)
{
    const struct
    {
        const char* from;
        bool obeyed;
    } cases[] = {{"romeo@example.org/Laptop", true},
                 {"ROMEO@Example.org/other", true},
                 {"tybalt@example.org/x", false},
                 {"romeo@example.org.evil/x", false},
                 {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        GoOnline();
        auto iq = ParseXmlString(QStringLiteral("<iq type='set' from='%1'><query xmlns='zirk:logoff'/></iq>")
                                     .arg(QLatin1String(c.from))
                                     .toUtf8());
        EXPECT_EQ(Main->HandleLogoffRequest(*iq), c.obeyed);
        // An obeyed request shows in one of two ways: the disconnect is still pending and
        // UserOffline is set, or it has already ended and Online is false.
        EXPECT_EQ(Main->Connection().UserOffline || !Main->Online, c.obeyed);
        // Lets a disconnect finish before the next row calls GoOnline; otherwise its late end
        // would hit that row. For a refused request the flag is not set and the wait is over at
        // once.
        WaitUntil([&] { return !Main->Connection().UserOffline; }, 5000);
        EXPECT_FALSE(Main->Components().IdleTimer->isActive());
    }
}

TEST_F(StatusTest, LogoffItemSendsTheRequest)
{
    GoOnline();
    // The resource is kept in this case, so the request reaches one client of the account and not
    // the others.
    Main->ContactView().MenuJid = QStringLiteral("romeo@example.org/Laptop");
    Main->UserLogoffItemClick();
    ASSERT_EQ(Out.Sent.size(), 1);
    auto iq = SentTag(0);
    EXPECT_EQ(iq->GetAttribute("type"), QStringLiteral("set"));
    EXPECT_EQ(iq->GetAttribute("to"), QStringLiteral("romeo@example.org/Laptop"));
    EXPECT_FALSE(iq->GetAttribute("id").isEmpty());
    ASSERT_EQ(iq->ChildCount(), 1);
    EXPECT_EQ(iq->Child(0)->GetAttribute("xmlns"), QStringLiteral("zirk:logoff"));
}

// --- the reconnect question on its own ---------------------------------------------

TEST_F(StatusTest, QuestionCountsDownAndRetriesByItself)
{
    SetOption("misc/reconnect", QStringLiteral("1"));
    int ticks = 0;
    QStringList captions;
    TWhenShown<TReconnectForm> watch([&](TReconnectForm* f) {
        EXPECT_TRUE(f->CountdownTimer->isActive());
        EXPECT_EQ(f->CountdownTimer->interval(), 1000) << "one step a second";
        // Stopped so that the calls below are the only ticks, and the thirty-one seconds pass at
        // once.
        f->CountdownTimer->stop();
        // One more than the first number shown: the first tick takes it to 30, and the tick that
        // takes it from 1 to 0 gives the answer.
        EXPECT_EQ(f->Countdown, 31);
        captions << f->RetryBtn->Caption();
        // The limit of 40 keeps the loop finite if the form does not close by itself. The last
        // ++ticks runs after the closing tick, so the number of ticks is ticks - 1.
        for (ticks = 1; ticks <= 40 && f->isVisible(); ++ticks) {
            f->CountdownTimerTimer();
            captions << f->RetryBtn->Caption();
        }
    });
    EXPECT_EQ(ShowReconnectDialog("lost", true), ReconnectRetry);
    // The plain caption first, then 30 ... 1, and the 31st tick answers.
    EXPECT_EQ(ticks - 1, 31);
    // One caption before the first tick and one after each of the 31 ticks. Entry n shows 31 - n,
    // so entry 30 shows 1.
    ASSERT_EQ(captions.size(), 32);
    EXPECT_EQ(captions[0], Msg("reconnect_Retry"));
    EXPECT_EQ(captions[1], RetryCaption(30));
    EXPECT_EQ(captions[30], RetryCaption(1));
}

// Switching "misc/reconnect" off while the question counts stops the count
// at the next tick.
TEST_F(StatusTest, QuestionReadsTheReconnectSettingAtEveryTick)
{
    SetOption("misc/reconnect", QStringLiteral("1"));
    QString caption;
    bool stillOpen = false;
    TWhenShown<TReconnectForm> watch([&](TReconnectForm* f) {
        // The setting is changed between ticks made by hand, so the count has really begun: five
        // ticks take it from 31 to 26.
        f->CountdownTimer->stop();
        for (int i = 0; i < 5; ++i)
            f->CountdownTimerTimer();
        SetOption("misc/reconnect", QStringLiteral("0"));
        // More ticks than were left, so a count that went on would have answered with Retry.
        // Instead the form stays open and the button goes back to its plain caption.
        for (int i = 0; i < 40; ++i)
            f->CountdownTimerTimer();
        caption = f->RetryBtn->Caption();
        stillOpen = f->isVisible();
        f->CancelBtn->Click();
    });
    EXPECT_EQ(ShowReconnectDialog("lost", true), ReconnectCancel);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(caption, Msg("reconnect_Retry"));
}

TEST_F(StatusTest, QuestionWaitsWithoutSilentOrReconnect)
{
    // The rows leave out the one pair that counts, with both flags true; if either is missing, the
    // question waits for the user.
    const struct
    {
        bool silentAllowed;
        bool reconnectOn;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        SetOption("misc/reconnect", c.reconnectOn ? QStringLiteral("1") : QStringLiteral("0"));
        bool stillOpen = false;
        TWhenShown<TReconnectForm> watch([&](TReconnectForm* f) {
            // The timer runs exactly with "misc/reconnect"; it never answers.
            EXPECT_EQ(f->CountdownTimer->isActive(), c.reconnectOn);
            EXPECT_EQ(f->SilentButton->isEnabled(), c.silentAllowed);
            // Forty ticks are more than the 31 that would answer a running count.
            for (int i = 0; i < 40; ++i)
                f->CountdownTimerTimer();
            stillOpen = f->isVisible();
            EXPECT_EQ(f->RetryBtn->Caption(), Msg("reconnect_Retry"));
            f->CancelBtn->Click();
        });
        EXPECT_EQ(ShowReconnectDialog("lost", c.silentAllowed), ReconnectCancel);
        EXPECT_TRUE(watch.Seen());
        EXPECT_TRUE(stillOpen);
    }
}

// A refused log-in: the refusal in words, and the account settings one
// click away; Ok there logs in again.
TEST_F(StatusTest, RefusedLogInLeadsToTheAccountSettings)
{
    SetOption("misc/reconnect", QStringLiteral("1"));
    GoOnline();
    QString shown;
    TWhenShown<TReconnectForm> question([&](TReconnectForm* f) {
        shown = f->MessageLabel->text();
        EXPECT_FALSE(f->SilentButton->isEnabled());
        ASSERT_TRUE(f->SettingsLink->isVisible());
        EXPECT_TRUE(f->SettingsLink->text().contains(Msg("reconnect_Account_settings")));
        // Does what a click on the link does, without having to find its place in the label.
        emit f->SettingsLink->linkActivated(QStringLiteral("settings"));
    });
    bool optionsShown = false;
    // Set up before the loss as well, because the log-in form opens from within the same call once
    // the link has been followed.
    TWhenShown<TLoginForm> options([&](TLoginForm* f) {
        optionsShown = true;
        // Closed without Ok, so no log-in may start; the checks of Connecting and IdleTimer below
        // rest on this.
        f->close();
    });
    LoseConnection(QStringLiteral("403"), QStringLiteral("Forbidden: <b>no</b>"));
    ASSERT_TRUE(question.Seen());
    // The text of the refusal arrives in the label unchanged, with its angle brackets neither
    // removed nor escaped.
    EXPECT_EQ(shown, QStringLiteral("Forbidden: <b>no</b>"));
    EXPECT_TRUE(optionsShown);
    EXPECT_FALSE(Main->Connection().Connecting);
    EXPECT_FALSE(Main->Components().IdleTimer->isActive());
}

TEST_F(StatusTest, LoginReleasesAnOpenQuestion)
{
    SetOption("misc/reconnect", QStringLiteral("0"));
    GoOnline();
    Main->Connection().Connecting = false;
    TWhenShown<TReconnectForm> watch([&](TReconnectForm*) {
        // A log-in begins from elsewhere while the question is open.
        Main->ReleaseReconnectDialog();
        // Set while LoseConnection is still waiting for the question, so the code that runs after
        // the question meets a log-in already under way and must not reset it.
        Main->Connection().Connecting = true;
    });
    LoseConnection(QStringLiteral("0"), QStringLiteral("lost"));
    ASSERT_TRUE(watch.Seen());
    // The released question leaves the log-in alone.
    EXPECT_TRUE(Main->Connection().Connecting);
    Main->Connection().Connecting = false;
}

}  // namespace
