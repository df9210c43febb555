// Incoming messages in the main window: how each type is treated, the
// unread queues with their spool files and pictures, the reload of the
// spool at a restart, the tray hint and the message-event notices.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "core/headlinearchive.h"
#include "core/pgpservice.h"
#include "core/protocollog.h"
#include "core/ziutil.h"
#include "core/stamps.h"
#include "core/storebatch.h"
#include "core/ziroster.h"
#include "gui/richviewwidget.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "mainwindow/loopbacksignin.h"
#include "mainwindow/messageworld.h"
#include "mainwindow/riser.h"
#include "services/headlines.h"
#include "platform/storefile.h"
#include "support/gnupghome.h"
#include "support/shownpicture.h"

#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <mutex>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

using zirk::test::TWhenShown;
using zirk::test::WaitUntil;

namespace {

class MessagesTest : public MessageWorld
{
protected:
    void SetUp() override
    {
        MessageWorld::SetUp();
        // No chat window opens by itself unless a test says so.
        SetPref("popup/chat", QStringLiteral("0"));
        AddContact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
    }

    // Main window made again over the same home folder (a restart).
    void Restart()
    {
        for (TXForm* f : TXForm::Forms()) {
            if (f != Main)
                delete f;
        }
        delete Main;
        Main = nullptr;
        MakeMain();
    }
};

TEST_F(MessagesTest, ChatWithoutWindowIsQueuedSpooledStoredAndAnnounced)
{
    ReceiveChat(QStringLiteral("juliet@example.org/balcony"), QStringLiteral("Wherefore art thou?"));
    EXPECT_EQ(QueueCount(QStringLiteral("juliet@example.org")), 1);
    EXPECT_TRUE(Main->Messages().UnreadBlink);
    const QStringList spool = SpoolFiles();
    ASSERT_EQ(spool.size(), 1);
    const QString file = AccountFolder() + QStringLiteral("/Unreaded/") + spool.first();
    EXPECT_EQ(QFileInfo(file).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFileInfo(AccountFolder() + QStringLiteral("/Unreaded")).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    ASSERT_EQ(DayEntries(QStringLiteral("juliet@example.org")).size(), 1u);
    EXPECT_EQ(Sounds, QStringList{QStringLiteral("message")});
    ASSERT_TRUE(RiserForm);
    EXPECT_EQ(RiserForm->Text, QStringLiteral("main_Chat_message_from\r\nJuliet"));
}

TEST_F(MessagesTest, OfflineMessagesKeepTheTimeTheyWereSent)
{
    const QDateTime sent = QDateTime(QDate(2024, 5, 9), QTime(10, 0), Qt::UTC).toLocalTime();
    struct Case
    {
        const char* type;
        const char* delay;
        QDateTime stored;
    } cases[] = {
        {"chat", "<delay xmlns='urn:xmpp:delay' stamp='2024-05-09T10:00:00Z'/>", sent},
        {"normal", "<x xmlns='jabber:x:delay' stamp='20240509T10:00:00'/>", sent},
        // From the future: now.
        {"chat", "<delay xmlns='urn:xmpp:delay' stamp='2999-01-01T00:00:00Z'/>", QDateTime()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.delay);
        const QString jid = QStringLiteral("sender%1@example.org").arg(++n);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        Receive(QStringLiteral("<message from='%1/r' type='%2'><body>kept %3</body>%4</message>")
                    .arg(jid, QLatin1String(c.type))
                    .arg(n)
                    .arg(QLatin1String(c.delay)));
        const QDate day = c.stored.isValid() ? c.stored.date() : Today;
        const THistoryEntries entries = ReadHistoryDay(HistoryDayFile(jid, day));
        ASSERT_EQ(entries.size(), 1u);
        const QDateTime stamp = ParseStamp(entries[0]->GetAttribute("datetime"), QDateTime());
        if (c.stored.isValid()) {
            EXPECT_EQ(stamp, c.stored);
            EXPECT_FALSE(QFileInfo::exists(DayFile(jid))) << "nothing under the day it arrived";
        } else {
            EXPECT_GE(stamp, before);
            EXPECT_LE(stamp, QDateTime::currentDateTime());
        }
        // The unread copy has the same time.
        TZIMessages* queue = Main->UnreadQueue(jid);
        ASSERT_TRUE(queue);
        EXPECT_EQ(FormatStamp(queue->GetItem(0)->DateTime), entries[0]->GetAttribute("datetime").toLatin1());
    }
}

TEST_F(MessagesTest, ConversionSwitches)
{
    struct Case
    {
        const char* normalAsChat;
        const char* chatAsNormal;
        const char* type;
        int expected;
    } cases[] = {
        {"1", "0", "normal", MessageChat}, {"0", "1", "chat", MessageNormal}, {"1", "1", "normal", MessageChat},
        {"1", "1", "chat", MessageChat},   {"0", "0", "normal", MessageNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.normalAsChat) + c.chatAsNormal + c.type);
        SetPref("messages/normalaschat", QString::fromLatin1(c.normalAsChat));
        SetPref("messages/chatasnormal", QString::fromLatin1(c.chatAsNormal));
        Main->Messages().UnreadQueues.clear();
        const QString type = QString::fromLatin1(c.type) == u"normal" ? QString()
                                                                      : QStringLiteral(" type='chat'");
        Receive(QStringLiteral("<message from='juliet@example.org/b'%1><body>x</body></message>").arg(type));
        TZIMessages* q = Main->UnreadQueue(QStringLiteral("juliet@example.org"));
        ASSERT_TRUE(q && q->Count() == 1);
        EXPECT_EQ(q->GetItem(0)->MsgType, c.expected);
    }
}

TEST_F(MessagesTest, WhatIsDropped)
{
    struct Case
    {
        const char* what;
        const char* stanza;
        const char* pref;
        const char* value;
    } cases[] = {
        {"own full JID", "<message from='romeo@example.org/Test' type='chat'><body>x</body></message>", nullptr, nullptr},
        {"group chat", "<message from='juliet@example.org/b' type='groupchat'><body>x</body></message>", nullptr, nullptr},
        {"outside the roster", "<message from='tybalt@example.org/x' type='chat'><body>x</body></message>",
         "messages/rosteronly", "1"},
        {"error while errors are off",
         "<message from='juliet@example.org/b' type='error'><body>x</body><error code='404'/></message>",
         "popup/showerror", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pref)
            SetPref(c.pref, QString::fromLatin1(c.value));
        Receive(QString::fromLatin1(c.stanza));
        if (c.pref)
            SetPref(c.pref, QString());
        EXPECT_TRUE(Main->Messages().UnreadQueues.empty());
        EXPECT_TRUE(SpoolFiles().isEmpty());
    }
    // Another resource of the own account is a sender like any other.
    Receive(QStringLiteral("<message from='romeo@example.org/laptop' type='chat'><body>x</body></message>"));
    EXPECT_EQ(QueueCount(QStringLiteral("romeo@example.org")), 1);
}

TEST_F(MessagesTest, ErrorAndSystemMessagesAreQueuedButNeverKept)
{
    Receive(QStringLiteral("<message from='juliet@example.org/b' type='error'><body>x</body><error code='503'/></message>"));
    EXPECT_EQ(QueueCount(QStringLiteral("juliet@example.org")), 1);
    EXPECT_TRUE(SpoolFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(DayFile(QStringLiteral("juliet@example.org"))));
    EXPECT_EQ(Sounds, QStringList{QStringLiteral("message")});
    Sounds.clear();
    auto sys = TZIMessage::CreateWith(QStringLiteral("#0#"), QString(), MessageSysmsg, QStringLiteral("notice"),
                                      QString(), QString(), QString(), QString(), QString());
    Main->QueueUnread(std::move(sys));
    EXPECT_EQ(Sounds, QStringList{QStringLiteral("sysmsg")});
}

TEST_F(MessagesTest, ResourcesOfAContactShareOneQueueUnderTheFirstSender)
{
    ReceiveChat(QStringLiteral("juliet@example.org/balcony"), QStringLiteral("one"));
    ReceiveChat(QStringLiteral("JULIET@example.org/garden"), QStringLiteral("two"));
    ASSERT_EQ(Main->Messages().UnreadQueues.size(), 1u);
    EXPECT_EQ(Main->Messages().UnreadQueues.begin()->first, QStringLiteral("juliet@example.org/balcony"));
    EXPECT_EQ(QueueCount(QStringLiteral("juliet@example.org")), 2);
    EXPECT_EQ(DayEntries(QStringLiteral("juliet@example.org")).size(), 2u);
}

TEST_F(MessagesTest, QueuePicturesFollowTheFirstMessage)
{
    struct Case
    {
        int type;
        int node;
        int tray;
    } cases[] = {{MessageNormal, 75, 75},    {MessageChat, 110, 110},   {MessageError, 108, 108},
                 {MessageHeadline, 107, 107}, {MessageSysmsg, 109, 109}, {MessageGroupchat, 30, 46}};
    for (const Case& c : cases) {
        TZIMessages q;
        auto m = std::make_unique<TZIMessage>();
        m->MsgType = c.type;
        q.Add(std::move(m));
        EXPECT_EQ(TZIRKMainForm::UnreadImageIndex(&q, false), c.node) << c.type;
        EXPECT_EQ(TZIRKMainForm::UnreadImageIndex(&q, true), c.tray) << c.type;
    }
    TZIMessages empty;
    EXPECT_EQ(TZIRKMainForm::UnreadImageIndex(&empty, false), -1);
}

TEST_F(MessagesTest, ContactNodesCarryTheUnreadPictureWhileTheQueueHoldsMessages)
{
    Main->BuildRosterTree();
    auto unread = [&](const QString& jid) {
        const TRosterNode* node = TContactList::Node(Main->FindContactNode(jid));
        return node ? node->Data.UnreadImage : -2;
    };
    ASSERT_EQ(unread(QStringLiteral("juliet@example.org")), -1);
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("one"));
    EXPECT_EQ(unread(QStringLiteral("juliet@example.org")), Pic::UnreadChat);
    // A sender outside the roster shows at once in the not-in-roster group.
    Receive(QStringLiteral("<message from='tybalt@example.org/x'><body>draw</body></message>"));
    TRosterNode* stranger = Main->FindContactNode(QStringLiteral("tybalt@example.org/x"));
    ASSERT_TRUE(stranger);
    ASSERT_TRUE(stranger->parent());
    EXPECT_EQ(TContactList::Node(stranger->parent())->Data.GroupKey,
              SpecialGroupName(SpecialGroupNotInRoster, false));
    EXPECT_EQ(unread(QStringLiteral("tybalt@example.org/x")), Pic::UnreadNormal);
    // A rebuild keeps the picture; emptying the queue takes it away.
    Main->BuildRosterTree();
    EXPECT_EQ(unread(QStringLiteral("juliet@example.org")), Pic::UnreadChat);
    TZIMessages* q = Main->UnreadQueue(QStringLiteral("juliet@example.org"));
    q->GetItem(0)->Spooled = true;
    q->Delete(0);
    EXPECT_EQ(unread(QStringLiteral("juliet@example.org")), -1);
}

// A new stranger's message opens the not-in-roster group the user closed,
// also when the stranger's entry waits for the end of the turn to join it.
TEST_F(MessagesTest, AStrangersMessageOpensTheNotInRosterGroup)
{
    Main->BuildRosterTree();
    Main->show();
    Receive(QStringLiteral("<message from='tybalt@example.org/x'><body>draw</body></message>"));
    TRosterNode* first = Main->FindContactNode(QStringLiteral("tybalt@example.org/x"));
    ASSERT_TRUE(first);
    TRosterNode* group = TContactList::Node(first->parent());
    ASSERT_TRUE(group);
    ASSERT_EQ(group->Data.GroupKey, SpecialGroupName(SpecialGroupNotInRoster, false));
    group->setExpanded(false);
    Receive(QStringLiteral("<message from='mercutio@example.org/x'><body>a plague</body></message>"));
    EXPECT_TRUE(group->isExpanded());
    // The entry is in the group by the end of the turn.
    Main->Contacts().ShowQueuedEntries();
    TRosterNode* second = Main->FindContactNode(QStringLiteral("mercutio@example.org/x"));
    ASSERT_TRUE(second);
    EXPECT_EQ(TContactList::Node(second->parent()), group);
}

TEST_F(MessagesTest, EmptiedQueueDeletesSpoolFilesOfTakenMessagesOnly)
{
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("one"));
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("two"));
    ASSERT_EQ(SpoolFiles().size(), 2);
    TZIMessages* q = Main->UnreadQueue(QStringLiteral("juliet@example.org"));
    q->GetItem(0)->Spooled = true;  // a reader took it
    q->Delete(0);
    EXPECT_EQ(SpoolFiles().size(), 1);
    // Freeing the queues (an account switch, the end) keeps unread copies.
    Main->Messages().UnreadQueues.clear();
    EXPECT_EQ(SpoolFiles().size(), 1);
}

TEST_F(MessagesTest, UnreadMessagesSurviveARestart)
{
    ReceiveChat(QStringLiteral("juliet@example.org/balcony"), QStringLiteral("one"));
    Receive(QStringLiteral("<message from='nurse@example.org/r'><subject>s</subject><body>two</body></message>"));
    ReceiveChat(QStringLiteral("juliet@example.org/garden"), QStringLiteral("three"));
    // A damaged file, and one whose name is not its own index, stay on disk
    // and do not stop the others.
    const QString spool = AccountFolder() + QStringLiteral("/Unreaded/");
    WriteStringToFile("<message from='x@y' type='chat'><body>cut", spool + QStringLiteral("900000.msg"));
    WriteStringToFile("<message from='x@y' type='chat'><body>moved</body><index>1</index></message>",
                      spool + QStringLiteral("900001.msg"));
    Restart();
    EXPECT_EQ(QueueCount(QStringLiteral("juliet@example.org")), 2);
    EXPECT_EQ(QueueCount(QStringLiteral("nurse@example.org")), 1);
    EXPECT_EQ(QueueCount(QStringLiteral("x@y")), -1);
    EXPECT_TRUE(Main->Messages().UnreadBlink);
    TZIMessages* q = Main->UnreadQueue(QStringLiteral("nurse@example.org"));
    EXPECT_EQ(q->GetItem(0)->Subject, QStringLiteral("s"));
    EXPECT_EQ(q->GetItem(0)->MsgType, MessageNormal);
    EXPECT_TRUE(QFileInfo::exists(spool + QStringLiteral("900000.msg")));
    EXPECT_TRUE(QFileInfo::exists(spool + QStringLiteral("900001.msg")));
    // A new message after the restart never takes the file of one waiting.
    const int before = int(SpoolFiles().size());
    ReceiveChat(QStringLiteral("juliet@example.org/balcony"), QStringLiteral("four"));
    EXPECT_EQ(int(SpoolFiles().size()), before + 1);
}

// The spool is loaded once the writer thread has made the copies it was
// given (a slow disk, a read from the server that goes on).
TEST_F(MessagesTest, TheSpoolIsLoadedOnceTheWriterHasMadeItsCopies)
{
    // The writer is busy for a while first.
    TStoreWriter::Post(
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return 0;
        },
        {});
    {
        TStoreBatchScope turn;
        turn.GoesOn();
        ReceiveChat(QStringLiteral("juliet@example.org/balcony"), QStringLiteral("wherefore"));
    }
    Main->LoadUnreadSpool();
    EXPECT_EQ(QueueCount(QStringLiteral("juliet@example.org")), 1);
    TStoreBatch::Flush();
}

// A message that arrives while the stream ends is only stored: in the
// history and in the unread spool, so that the next start shows it unread.
TEST_F(MessagesTest, AMessageAtTheStreamsEndIsUnreadAtTheNextStart)
{
    const struct
    {
        const char* type;
        const char* from;
    } cases[] = {{"chat", "juliet@example.org"}, {"normal", "nurse@example.org"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<TXMLTag> tag =
            Stanza(QStringLiteral("<message from='%1/r' type='%2'><body>parting %2</body></message>")
                       .arg(QLatin1String(c.from), QLatin1String(c.type)));
        ASSERT_TRUE(tag);
        Main->StoreMessageAtTheEnd(TZIMessage::CreateFromTag(*tag, true));
        EXPECT_EQ(DayEntries(QLatin1String(c.from)).size(), 1u);
        EXPECT_EQ(QueueCount(QLatin1String(c.from)), -1) << "nothing is shown while the program ends";
    }
    EXPECT_EQ(SpoolFiles().size(), 2);
    Restart();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TZIMessages* queue = UnreadQueue(QLatin1String(c.from));
        ASSERT_TRUE(queue);
        ASSERT_EQ(queue->Count(), 1);
        EXPECT_EQ(queue->GetItem(0)->Body, QStringLiteral("parting ") + QLatin1String(c.type));
    }
}

// Messages waiting since before a restart go to the account's other
// resource that asks for them: the contact loses its envelope, and the
// messages do not come back at the next reload of the spool.
TEST_F(MessagesTest, QueuesHandedToTheOwnOtherResourceAfterARestartAreGone)
{
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("one"));
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("two"));
    Restart();
    Main->BuildRosterTree();
    Main->show();
    auto unread = [&] {
        const TRosterNode* node = TContactList::Node(Main->FindContactNode(QStringLiteral("juliet@example.org")));
        return node ? node->Data.UnreadImage : -2;
    };
    // The blink picture and the status picture the row shows.
    auto image = [&] {
        const TRosterNode* node = TContactList::Node(Main->FindContactNode(QStringLiteral("juliet@example.org")));
        return node ? QList<int>{node->BlinkImage, node->ImageIndex} : QList<int>();
    };
    const QList<int> status = image();
    ASSERT_EQ(status.value(0), -1);
    ASSERT_EQ(unread(), Pic::UnreadChat);
    Main->Components().Timer->stop();
    Main->TimerTimer(Main->Components().Timer);
    EXPECT_EQ(image(), QList<int>({Pic::Blink, status[1]}));

    std::unique_ptr<TXMLTag> ask = Stanza(QStringLiteral("<iq type='get' id='fetch' from='romeo@example.org/laptop'>"
                                                         "<query xmlns='zirk:messages:unreaded'/></iq>"));
    ASSERT_TRUE(ask);
    EXPECT_TRUE(Main->AnswerUnreadRequest(*ask));
    EXPECT_LE(QueueCount(QStringLiteral("juliet@example.org")), 0);
    EXPECT_EQ(unread(), -1);
    EXPECT_EQ(image(), status);
    for (int i = 0; i < 3; ++i) {
        Main->TimerTimer(Main->Components().Timer);
        EXPECT_EQ(image(), status);
    }
    EXPECT_TRUE(SpoolFiles().isEmpty());
    Restart();
    EXPECT_EQ(QueueCount(QStringLiteral("juliet@example.org")), -1);
}

TEST_F(MessagesTest, HeadlinesAreArchivedAndTheButtonBlinksWithoutViewer)
{
    SetPref("popup/headline", QStringLiteral("0"));
    Receive(QStringLiteral("<message from='news.example.org' type='headline'><body>x</body></message>"));
    Receive(QStringLiteral("<message from='news.example.org' type='headline'><body>y</body></message>"));
    // A source that sorts before the one already unread.
    Receive(QStringLiteral("<message from='alerts.example.org' type='headline'><body>storm warning</body></message>"));
    EXPECT_TRUE(Main->Messages().HeadlinesBlink);
    EXPECT_EQ(Main->Messages().UnreadHeadlines, QStringList({"alerts.example.org", "news.example.org"}));
    EXPECT_TRUE(Main->Messages().UnreadQueues.empty());
    EXPECT_TRUE(SpoolFiles().isEmpty());
    EXPECT_EQ(TXForm::FirstForm<THeadlinesForm>(), nullptr);
    // Kept in the archive, not in a contact's history.
    const std::unique_ptr<TZIMessages> archived = LoadHeadlines(Today, Today);
    ASSERT_EQ(archived->Count(), 3);
    EXPECT_EQ(archived->GetItem(0)->Body, QStringLiteral("x"));
    EXPECT_EQ(archived->GetItem(1)->Body, QStringLiteral("y"));
    EXPECT_EQ(archived->GetItem(2)->Body, QStringLiteral("storm warning"));
    EXPECT_TRUE(DayBytes(QStringLiteral("news.example.org")).isEmpty());

    // The Headlines button shows the first unread source and stops the
    // blinking; the other stays marked until it is shown.
    Main->Components().HeadlinesButton->Click();
    THeadlinesForm* viewer = TXForm::FirstForm<THeadlinesForm>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE(Main->Messages().HeadlinesBlink);
    EXPECT_EQ(viewer->CurrentSource, QStringLiteral("alerts.example.org"));
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("storm warning")));
    const QList<QTreeWidgetItem*> news =
        viewer->ObjectsView->findItems(QStringLiteral("news.example.org"), Qt::MatchExactly);
    ASSERT_EQ(news.size(), 1);
    EXPECT_TRUE(news[0]->font(0).bold());
    viewer->ShowSource(news[0]);
    EXPECT_FALSE(news[0]->font(0).bold());
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("x")));
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("y")));
    EXPECT_TRUE(Main->Messages().UnreadHeadlines.isEmpty()) << "read once shown";
    viewer->close();
}

TEST_F(MessagesTest, AHeadlineOpensTheViewerOrReachesTheOpenOne)
{
    Receive(QStringLiteral("<message from='news.example.org' type='headline'><body>first</body></message>"));
    THeadlinesForm* viewer = TXForm::FirstForm<THeadlinesForm>();
    ASSERT_NE(viewer, nullptr) << "pop-ups allowed: the viewer opens";
    EXPECT_FALSE(Main->Messages().HeadlinesBlink);
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("first")));
    Receive(QStringLiteral("<message from='news.example.org' type='headline'><body>second</body></message>"));
    EXPECT_EQ(TXForm::FirstForm<THeadlinesForm>(), viewer);
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("second")));
    EXPECT_FALSE(Main->Messages().HeadlinesBlink);
    EXPECT_EQ(LoadHeadlines(Today, Today)->Count(), 2);
    viewer->close();
}

TEST_F(MessagesTest, TrayHintListsQueuesWithEscapedNames)
{
    AddContact(QStringLiteral("evil@example.org"), QStringLiteral("<b>Evil</b> & co"));
    Receive(QStringLiteral("<message from='evil@example.org/r'><body>x</body></message>"));
    Receive(QStringLiteral("<message from='evil@example.org/r'><body>y</body></message>"));
    const QString hint = Main->TrayIconBeforeExtendedHintShow();
    EXPECT_TRUE(hint.startsWith(QStringLiteral("<html><body>ZIRK v"))) << hint.toStdString();
    EXPECT_TRUE(hint.contains(QStringLiteral("<br>romeo@example.org/Test<br>------------<br><img src=\"i")));
    EXPECT_TRUE(hint.contains(QStringLiteral("> 2 main_message_s_from &lt;b&gt;Evil&lt;/b&gt; &amp; co")))
        << hint.toStdString();
    EXPECT_FALSE(hint.contains(QStringLiteral("<b>Evil")));
    EXPECT_TRUE(hint.endsWith(QStringLiteral("</body></html>")));
    Main->Tray().TrayMenuOpen = true;
    EXPECT_TRUE(Main->TrayIconBeforeExtendedHintShow().isEmpty());
}

// The tray icon shows the hint as its tool tip, pictures included, and the
// tick keeps it current as queues fill and empty.
TEST_F(MessagesTest, TheTrayToolTipIsTheHintKeptCurrent)
{
    QSystemTrayIcon* tray = Main->Components().TrayIcon;
    ASSERT_NE(tray, nullptr);
    const QString jid = QStringLiteral("juliet@example.org");
    auto shown = [&] {
        Main->TimerTimer();
        return tray->toolTip();
    };
    EXPECT_TRUE(shown().startsWith(QStringLiteral("<html><body>ZIRK v")));
    EXPECT_FALSE(tray->toolTip().contains(QStringLiteral("main_message_s_from")));

    Receive(QStringLiteral("<message from='juliet@example.org/r'><body>x</body></message>"));
    EXPECT_TRUE(shown().contains(QStringLiteral("> 1 main_message_s_from Juliet"))) << tray->toolTip().toStdString();
    Receive(QStringLiteral("<message from='juliet@example.org/r'><body>y</body></message>"));
    const QString two = shown();
    EXPECT_TRUE(two.contains(QStringLiteral("> 2 main_message_s_from Juliet"))) << two.toStdString();
    EXPECT_FALSE(two.contains(QStringLiteral("src=\"i"))) << "no picture by number: a tool tip cannot find it";

    // Drawn as a tool tip draws it: the text with the queue's picture.
    QLabel label(two);
    label.adjustSize();
    const QImage shot = label.grab().toImage();
    EXPECT_TRUE(ImageHoldsPicture(shot, ResModule->Images->Pixmap(Main->JidImageIndex(jid)).toImage()));

    // Another set of status pictures: the same lines show the new picture.
    const int picture = Main->JidImageIndex(jid);
    const QPixmap former = ResModule->Images->Pixmap(picture);
    const auto restore = qScopeGuard([&] { ResModule->Images->Replace(picture, former); });
    QImage replaced(ResModule->Images->Width(), ResModule->Images->Height(), QImage::Format_ARGB32);
    replaced.fill(QColor(0x12, 0x9a, 0x56));
    ResModule->Images->Replace(picture, QPixmap::fromImage(replaced));
    QLabel relabelled(shown());
    relabelled.adjustSize();
    EXPECT_TRUE(ImageHoldsPicture(relabelled.grab().toImage(), replaced));

    // Read: the line goes.
    TZIMessages* queue = Main->UnreadQueue(jid);
    ASSERT_NE(queue, nullptr);
    while (queue->Count() > 0)
        queue->Delete(0);
    EXPECT_FALSE(shown().contains(QStringLiteral("main_message_s_from")));
    // The tray menu open: no hint.
    Main->Tray().TrayMenuOpen = true;
    EXPECT_TRUE(shown().isEmpty());
}

// A hint over hundreds of queues (a flood of strangers) is not made again
// at every tick: it waits a while, and then shows every queue as it is.
TEST_F(MessagesTest, AHintOverManyQueuesWaitsAWhileAndThenShowsThemAll)
{
    QSystemTrayIcon* tray = Main->Components().TrayIcon;
    ASSERT_NE(tray, nullptr);
    quint32 now = 100000;
    Main->Hooks().TickClock = [&] { return now; };
    auto stranger = [](int i) { return QStringLiteral("s%1@strangers.example.org").arg(i); };
    const int strangers = 200;
    for (int i = 0; i < strangers; ++i)
        ReceiveChat(stranger(i) + QStringLiteral("/r"), QStringLiteral("hello"));
    // A stranger's line names its user part.
    auto line = [](const QString& jid, int count) {
        return QStringLiteral("> %1 main_message_s_from %2<").arg(count).arg(jid.section(u'@', 0, 0));
    };
    auto lines = [&](const QString& jid) {
        const QString tip = tray->toolTip();
        const QString name = QStringLiteral("main_message_s_from ") + jid.section(u'@', 0, 0);
        return tip.count(name + QStringLiteral("<br>")) + tip.count(name + QStringLiteral("</body>"));
    };
    Main->TimerTimer();
    EXPECT_EQ(lines(stranger(0)), 1);
    EXPECT_EQ(lines(stranger(strangers - 1)), 1);
    EXPECT_TRUE(tray->toolTip().contains(line(stranger(7), 1)));

    // Within the wait: the hint stays as it was.
    ReceiveChat(stranger(7) + QStringLiteral("/r"), QStringLiteral("again"));
    ReceiveChat(QStringLiteral("late@strangers.example.org/r"), QStringLiteral("late"));
    Main->TimerTimer();
    EXPECT_TRUE(tray->toolTip().contains(line(stranger(7), 1)));
    EXPECT_EQ(lines(QStringLiteral("late@strangers.example.org")), 0);

    // After it: every queue as it is now.
    now += 5000;
    Main->TimerTimer();
    EXPECT_TRUE(tray->toolTip().contains(line(stranger(7), 2)));
    EXPECT_EQ(lines(QStringLiteral("late@strangers.example.org")), 1);
    EXPECT_EQ(lines(stranger(strangers - 1)), 1);

    // Read down to a few: the hint is made at every tick again.
    for (int i = 0; i < strangers; ++i) {
        if (TZIMessages* queue = Main->UnreadQueue(stranger(i)))
            while (queue->Count() > 0)
                queue->Delete(0);
    }
    now += 5000;
    Main->TimerTimer();
    EXPECT_EQ(lines(stranger(7)), 0);
    ReceiveChat(stranger(1) + QStringLiteral("/r"), QStringLiteral("back"));
    Main->TimerTimer();
    EXPECT_TRUE(tray->toolTip().contains(line(stranger(1), 1)));
}

// A long hint that was slow to make waits twenty times what it took, when
// that is longer than its wait by the number of queues.
TEST_F(MessagesTest, ASlowHintOverManyQueuesWaitsTwentyTimesWhatItTook)
{
    QSystemTrayIcon* tray = Main->Components().TrayIcon;
    ASSERT_NE(tray, nullptr);
    for (int i = 0; i < 200; ++i)
        ReceiveChat(QStringLiteral("s%1@strangers.example.org/r").arg(i), QStringLiteral("hello"));
    // The clock reads 100 ms later once the hint has changed: its making
    // took 100 ms (by the queues alone it would wait 50 ms).
    quint32 now = 100000;
    QString before = tray->toolTip();
    Main->Hooks().TickClock = [&] { return now + (tray->toolTip() != before ? 100 : 0); };
    Main->TimerTimer();
    ASSERT_NE(tray->toolTip(), before);
    ReceiveChat(QStringLiteral("late@strangers.example.org/r"), QStringLiteral("late"));
    const QString late = QStringLiteral("main_message_s_from late");
    // 1.9 s after it was begun: still the hint as it was.
    now += 1800;
    Main->TimerTimer();
    EXPECT_FALSE(tray->toolTip().contains(late));
    // 2 s after: made again.
    now += 100;
    Main->TimerTimer();
    EXPECT_TRUE(tray->toolTip().contains(late));
}

TEST_F(MessagesTest, EventNoticesBecomePopUpsAndAreConsumed)
{
    struct Case
    {
        const char* events;
        const char* text;
    } cases[] = {
        {"", "Juliet\r\nmain_Cancelling_message_composing"},
        {"<composing/>", "Juliet\r\nmain_Composing_message"},
        {"<delivered/><displayed/>", "main_Message_for_\r\nJuliet\r\nmain_delivered"},
        {"<displayed/>", "main_Message_for_\r\nJuliet\r\nmain_displayed"},
        {"<offline/>", "main_Message_for_\r\nJuliet\r\nmain_stored_offline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        if (RiserForm)
            RiserForm->HideRiser();
        auto tag = Stanza(QStringLiteral("<message from='juliet@example.org/b'><x xmlns='jabber:x:event'>%1<id>m1</id></x></message>")
                              .arg(QString::fromLatin1(c.events)));
        EXPECT_TRUE(Main->HandleMessageEvents(*tag));
        ASSERT_TRUE(RiserForm && RiserForm->Risen());
        EXPECT_EQ(RiserForm->Text, QString::fromLatin1(c.text));
    }
    // Switched off: swallowed without a notice.
    SetPref("events/show", QStringLiteral("0"));
    RiserForm->HideRiser();
    auto tag = Stanza(QStringLiteral("<message from='juliet@example.org/b'><x xmlns='jabber:x:event'><composing/></x></message>"));
    EXPECT_TRUE(Main->HandleMessageEvents(*tag));
    EXPECT_FALSE(RiserForm->Risen());
    // A message with a body that asks for events goes on to the message
    // handling.
    auto request = Stanza(QStringLiteral("<message from='juliet@example.org/b' id='m2'><body>hi</body><x xmlns='jabber:x:event'><delivered/><composing/></x></message>"));
    EXPECT_FALSE(Main->HandleMessageEvents(*request));
}

// A normal message whose signature cannot be checked opens the reader; the
// failure is told once the stanza was handled, never during it.
TEST_F(MessagesTest, UnverifiableSignatureIsToldAfterTheStanzaWasHandled)
{
    zirk::test::GnupgHome ring;
    PgpService().Engine.HomeDir = ring.Path();
    SetPref("popup/normal", QStringLiteral("1"));
    Main->RegisterCallbacks();
    bool handling = false, toldWhileHandling = false;
    QString told;
    TWhenShown<QMessageBox> box([&](QMessageBox* b) {
        toldWhileHandling = handling;
        told = b->text();
        b->done(0);
    });
    auto tag = Stanza(QStringLiteral("<message from='nurse@example.org/home' id='s1'><body>take this</body>"
                                     "<x xmlns='jabber:x:signed'>iQ</x></message>"));
    handling = true;
    Main->Session->DispatchStanza(*tag, false);
    handling = false;
    EXPECT_TRUE(WaitUntil([&] { return box.Seen(); }));
    PgpService().Engine.HomeDir.clear();
    EXPECT_FALSE(toldWhileHandling);
    EXPECT_FALSE(told.isEmpty());
}

// Signed in on a scripted server: a message that asks for "delivered" is
// answered once it is in the history, never before.
class DeliveredTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        MakeMainOnLoopback(quint16(Peer.Port()));
    }
    void TearDown() override
    {
        ProtocolLogOn = false;
        MainWorld::TearDown();
        SetHistoryRoot(QString());
    }
    zirk::test::TScriptedPeer Peer;
};

TEST_F(DeliveredTest, AnsweredOnceTheMessageIsStored)
{
    SignInOnLoopback(Main, Peer);
    ASSERT_FALSE(HasFatalFailure());
    Main->Connection().Presences->ParsePresence(*ParseXmlString("<presence from='juliet@localhost/b'/>"));
    const QString dayFile = HistoryDayFile(QStringLiteral("juliet@localhost"), QDate::currentDate());
    int storedAtAnswer = -1;
    ProtocolLogOn = true;
    Main->Session->OnXML = [&](TZIRS*, const QString& text, int direction) {
        if (direction == 1 && text.contains(QStringLiteral("<delivered/>")))
            storedAtAnswer = int(ReadHistoryDay(dayFile).size());
    };
    Peer.Received.clear();
    ASSERT_TRUE(Peer.Send("<message from='juliet@localhost/b' to='romeo@localhost/Test' id='m1'><body>first</body>"
                          "<x xmlns='jabber:x:event'><delivered/></x></message>"));
    ASSERT_TRUE(Peer.ReadUntil("<delivered/>"));
    EXPECT_EQ(storedAtAnswer, 1);
}

// A read of many messages is handled in one batch, over one turn or
// several: each "delivered" goes once the history file holds every message
// of the read and was synced, with one sync for the batch instead of one
// per message.
TEST_F(DeliveredTest, ABatchIsAnsweredOnceAllItsMessagesAreSynced)
{
    constexpr int Count = 20;
    SignInOnLoopback(Main, Peer);
    ASSERT_FALSE(HasFatalFailure());
    Main->Session->DispatchTurnMs = 60000;
    Main->Connection().Presences->ParsePresence(*ParseXmlString("<presence from='juliet@localhost/b'/>"));
    const QString dayFile = HistoryDayFile(QStringLiteral("juliet@localhost"), QDate::currentDate());
    std::mutex lock;
    int syncs = 0, synced = 0;
    TStoreBatch::SetSync([&](const QByteArray& path, bool folder) {
        if (!folder && QFile::decodeName(path) == dayFile) {
            QFile file(dayFile);
            const int entries = file.open(QIODevice::ReadOnly) ? int(file.readAll().count("</message>")) : 0;
            std::lock_guard guard(lock);
            ++syncs;
            synced = entries;
        }
        return 0;
    });
    const auto restore = qScopeGuard([] { TStoreBatch::SetSync({}); });
    QList<int> syncedAtAnswer;
    ProtocolLogOn = true;
    Main->Session->OnXML = [&](TZIRS*, const QString& text, int direction) {
        std::lock_guard guard(lock);
        if (direction == 1 && text.contains(QStringLiteral("<delivered/>")))
            syncedAtAnswer << synced;
    };
    int stored = 0;
    for (const int turn : {Count, 4}) {
        SCOPED_TRACE(turn);
        Main->Session->DispatchTurnStanzas = turn;
        syncs = 0;
        syncedAtAnswer.clear();
        QByteArray burst;
        for (int i = 0; i < Count; ++i)
            burst += "<message from='juliet@localhost/b' to='romeo@localhost/Test' id='t" + QByteArray::number(turn)
                     + "m" + QByteArray::number(i)
                     + "'><body>line</body><x xmlns='jabber:x:event'><delivered/></x></message>";
        Peer.Received.clear();
        ASSERT_TRUE(Peer.Send(burst));
        ASSERT_TRUE(Peer.ReadUntil("<id>t" + QByteArray::number(turn) + "m" + QByteArray::number(Count - 1) + "</id>"));
        ASSERT_EQ(syncedAtAnswer.size(), Count);
        // Never before its own message is on disk; in one read, all of them.
        for (int i = 0; i < Count; ++i)
            EXPECT_GE(syncedAtAnswer[i], stored + i + 1) << i;
        EXPECT_EQ(syncedAtAnswer.front(), stored + Count);
        stored += Count;
        EXPECT_EQ(ReadHistoryDay(dayFile).size(), size_t(stored));
        EXPECT_LT(syncs, Count) << "a sync per batch, not per message";
    }
}

// A sync that fails holds the answer back; the program's end syncs what
// waits, and the answer goes then.
TEST_F(DeliveredTest, TheEndSyncsWhatWaitsAndAnswersThen)
{
    SignInOnLoopback(Main, Peer);
    ASSERT_FALSE(HasFatalFailure());
    Main->Connection().Presences->ParsePresence(*ParseXmlString("<presence from='juliet@localhost/b'/>"));
    const QString dayFile = HistoryDayFile(QStringLiteral("juliet@localhost"), QDate::currentDate());
    std::atomic<bool> failing{true};
    std::atomic<int> syncs{0};
    TStoreBatch::SetSync([&](const QByteArray& path, bool folder) {
        if (!folder && QFile::decodeName(path) == dayFile)
            ++syncs;
        return failing ? EIO : 0;
    });
    const auto restore = qScopeGuard([] {
        TStoreBatch::SetSync({});
        TStoreBatch::Flush();
        zirk::platform::ForgetStoreWriteFailures();
    });
    Peer.Received.clear();
    ASSERT_TRUE(Peer.Send("<message from='juliet@localhost/b' to='romeo@localhost/Test' id='m1'><body>first</body>"
                          "<x xmlns='jabber:x:event'><delivered/></x></message>"
                          "<iq type='get' id='after' from='localhost'><query xmlns='jabber:iq:version'/></iq>"));
    // Handled in order: the message before the query's answer.
    ASSERT_TRUE(Peer.ReadUntil("id=\"after\""));
    // The read's sync runs in the background.
    ASSERT_TRUE(WaitUntil([&] { return syncs >= 1 && !TStoreBatch::Syncing(); }));
    EXPECT_FALSE(Peer.Received.contains("<delivered/>"));
    EXPECT_EQ(ReadHistoryDay(dayFile).size(), 1u);
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 1u);
    failing = false;
    const int before = syncs;
    delete Main;
    Main = nullptr;
    EXPECT_GT(syncs, before);
    EXPECT_EQ(TStoreBatch::WaitingFiles(), 0u);
    EXPECT_EQ(TStoreBatch::WaitingCalls(), 0u);
    EXPECT_TRUE(Peer.ReadUntil("<delivered/>"));
}

// Roster pushes of one read rewrite the roster cache once, at the end of
// their batch, and it holds all of them before the answers that wait for
// the batch go out; a push handled alone is written at once.
TEST_F(DeliveredTest, RosterPushesOfOneReadWriteTheCacheOnceBeforeTheAnswer)
{
    constexpr int Count = 30;
    SignInOnLoopback(Main, Peer);
    ASSERT_FALSE(HasFatalFailure());
    Main->Session->DispatchTurnMs = 60000;
    Main->Connection().Presences->ParsePresence(*ParseXmlString("<presence from='juliet@localhost/b'/>"));
    const QString folder = Main->AccountFolder();
    const QString cache = folder + QStringLiteral("/roster.xml");
    // Each write replaces the file under its name.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    const auto writes = [watch] {
        int count = 0;
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && qstrcmp(event->name, "roster.xml") == 0)
                    ++count;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    };
    const auto cached = [&cache](const QString& jid) {
        TZIRoster roster(nullptr);
        roster.LoadFromFile(cache);
        return roster.Find(jid) != nullptr;
    };
    writes();
    QString lastAtAnswer;
    ProtocolLogOn = true;
    int round = 0;
    Main->Session->OnXML = [&](TZIRS*, const QString& text, int direction) {
        if (direction == 1 && text.contains(QStringLiteral("<delivered/>")))
            lastAtAnswer = cached(QStringLiteral("c%1x%2@localhost").arg(round).arg(Count - 1)) ? QStringLiteral("yes")
                                                                                               : QStringLiteral("no");
    };
    // One turn and several turns of the read.
    for (const int turn : {Count + 1, 4}) {
        SCOPED_TRACE(turn);
        ++round;
        Main->Session->DispatchTurnStanzas = turn;
        lastAtAnswer.clear();
        QByteArray burst;
        for (int i = 0; i < Count; ++i)
            burst += QStringLiteral("<iq type='set' id='r%1x%2'><query xmlns='jabber:iq:roster'>"
                                    "<item jid='c%1x%2@localhost' name='C' subscription='both'/></query></iq>")
                         .arg(round)
                         .arg(i)
                         .toUtf8();
        burst += "<message from='juliet@localhost/b' to='romeo@localhost/Test' id='d" + QByteArray::number(round)
                 + "'><body>line</body><x xmlns='jabber:x:event'><delivered/></x></message>";
        Peer.Received.clear();
        ASSERT_TRUE(Peer.Send(burst));
        ASSERT_TRUE(Peer.ReadUntil("<id>d" + QByteArray::number(round) + "</id>"));
        EXPECT_EQ(lastAtAnswer, QStringLiteral("yes"));
        EXPECT_TRUE(cached(QStringLiteral("c%1x0@localhost").arg(round)));
        EXPECT_EQ(writes(), 1);
    }
    // A push handled outside any batch is written as it comes.
    const std::unique_ptr<TXMLTag> push = ParseXmlString(
        "<iq type='set' id='alone'><query xmlns='jabber:iq:roster'><item jid='alone@localhost'/></query></iq>");
    ASSERT_FALSE(TStoreBatch::Open());
    ASSERT_TRUE(Main->Session->HandleRosterIq(*push));
    EXPECT_TRUE(cached(QStringLiteral("alone@localhost")));
    EXPECT_EQ(writes(), 1);
}

TEST_F(MessagesTest, ShowNotificationsTogglesTheContactOnTheList)
{
    Main->ContactView().MenuJid = QStringLiteral("juliet@example.org/balcony");
    Main->UserShowNotificationsItemClick();
    EXPECT_EQ(Main->Lists().NotifyList, QStringList{QStringLiteral("juliet@example.org")});
    QStringList stored;
    ZIRKOptions->Preferences->ReadStrings("notifylist", stored);
    EXPECT_EQ(stored, Main->Lists().NotifyList);
    Main->UserShowNotificationsItemClick();
    EXPECT_TRUE(Main->Lists().NotifyList.isEmpty());
}

}  // namespace
