// What others send in bulk through the server opens only a few windows: a
// chat window per stranger, a message window per sender, a data-form
// window per service resource are capped per bare JID, per domain and in
// all. The rest waits unread (or on the forms' waiting list), stored in the
// history, and a notice that blocks nothing says so once.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/readmessage.h"
#include "conversations/rmsgutils.h"
#include "conversations/roomrouting.h"
#include "core/history.h"
#include "core/jid.h"
#include "core/zimessage.h"
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "gui/resmodule.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contacttreemodel.h"
#include "mainwindow/contacttreeview.h"
#include "mainwindow/loopbacksignin.h"
#include "mainwindow/mainworld.h"
#include "mainwindow/riser.h"
#include "plugins/zirki/questions.h"
#include "services/authreq.h"
#include "services/dataform.h"

#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>

namespace {

using zirk::test::WaitUntil;

class FloodCapsTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        MakeMainOnLoopback(Peer.Port());
        SignInOnLoopback(Main, Peer);
        ZIRKOptions->Preferences->WriteValue("misc/messagesriser", 0, QStringLiteral("0"));
        Peer.Received.clear();
    }

    void TearDown() override
    {
        // The notes go with the test.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                box->done(0);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainWorld::TearDown();
    }

    // The server hands the stanzas over; a version query after them tells
    // when all were handled.
    void Flood(const QStringList& stanzas)
    {
        QByteArray bytes;
        for (const QString& s : stanzas)
            bytes += s.toUtf8();
        const QByteArray probe = "probe" + QByteArray::number(++m_probes);
        bytes += "<iq type='get' id='" + probe + "' from='localhost'><query xmlns='jabber:iq:version'/></iq>";
        Peer.Received.clear();
        ASSERT_TRUE(Peer.Send(bytes));
        ASSERT_TRUE(Peer.ReadUntil("id=\"" + probe + "\"", 30000));
        QCoreApplication::processEvents();
    }

    template <class T>
    static int Open()
    {
        int n = 0;
        for (TXForm* form : TXForm::Forms())
            n += qobject_cast<T*>(form) && form->isVisible();
        return n;
    }

    template <class T>
    static void CloseAll()
    {
        for (TXForm* form : TXForm::Forms()) {
            if (qobject_cast<T*>(form))
                form->close();
        }
        QCoreApplication::processEvents();
    }

    // The one notice of kind, shown without blocking any window.
    static void ExpectOneNote(const char* kind)
    {
        QCoreApplication::processEvents();
        QMessageBox* note = zirki::OpenQuestion(QStringLiteral("heldback/") + QLatin1String(kind));
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->windowModality(), Qt::NonModal);
        int boxes = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            boxes += qobject_cast<QMessageBox*>(w) && w->isVisible();
        EXPECT_EQ(boxes, 1);
    }

    static size_t Stored(const QString& jid)
    {
        return ReadHistoryDay(HistoryDayFile(jid, QDate::currentDate())).size();
    }

    zirk::test::TScriptedPeer Peer;
    int m_probes = 0;
};

TEST_F(FloodCapsTest, ChatsFromStrangersOpenAFewWindowsTheRestWaitUnreadAndStored)
{
    // Three domains: four windows each would be too many in all.
    const int senders = MaxStrangerChats + 5;
    QStringList stanzas;
    for (int i = 0; i < senders; ++i)
        stanzas << QStringLiteral("<message from='s%1@d%2.example/r' to='romeo@localhost/Test' type='chat'>"
                                  "<body>hello %1</body></message>")
                       .arg(i)
                       .arg(i % 3);
    Flood(stanzas);
    EXPECT_EQ(Open<TChatForm>(), MaxStrangerChats);
    int waiting = 0;
    for (int i = 0; i < senders; ++i) {
        const QString jid = QStringLiteral("s%1@d%2.example").arg(i).arg(i % 3);
        SCOPED_TRACE(jid.toStdString());
        EXPECT_EQ(Stored(jid), 1u);
        if (TZIMessages* queue = Main->UnreadQueue(jid + QStringLiteral("/r")); queue && queue->Count() == 1) {
            EXPECT_FALSE(ChatWindowOf(jid));
            ++waiting;
        }
    }
    EXPECT_EQ(waiting, senders - MaxStrangerChats);
    ExpectOneNote("chat");
    // One domain alone: a few windows.
    CloseAll<TChatForm>();
    stanzas.clear();
    for (int i = 0; i < MaxStrangerChatsPerDomain + 2; ++i)
        stanzas << QStringLiteral("<message from='t%1@one.example/r' type='chat'><body>hi</body></message>").arg(i);
    Flood(stanzas);
    EXPECT_EQ(Open<TChatForm>(), MaxStrangerChatsPerDomain);
}

TEST_F(FloodCapsTest, PrivateChatsFromRoomOccupantsOpenAFewWindowsTheRestWaitUnread)
{
    // Two rooms with more occupants than a room may open, and a third: the
    // cap per room and the cap in all.
    const QStringList rooms = {QStringLiteral("lobby@conf.localhost"), QStringLiteral("hall@conf.localhost"),
                               QStringLiteral("attic@conf.localhost")};
    const auto guard = qScopeGuard([] { FreeRoomWindows(); });
    for (const QString& room : rooms)
        ASSERT_TRUE(JoinRoomWindow(room, QStringLiteral("romeo"), QString(), true));
    const int perRoom = MaxOccupantChatsPerRoom + 2;
    QStringList senders;
    QStringList stanzas;
    for (const QString& room : rooms) {
        for (int i = 0; i < perRoom; ++i) {
            senders << room + QStringLiteral("/nick%1").arg(i);
            stanzas << QStringLiteral("<message from='%1' to='romeo@localhost/Test' type='chat'><body>psst</body>"
                                      "</message>")
                           .arg(senders.last());
        }
    }
    Flood(stanzas);
    EXPECT_EQ(Open<TChatForm>(), MaxOccupantChats);
    // The unread queue of a room's occupants is the room's (looked up by
    // bare JID): what each one sent, with its spool copy.
    const auto queued = [this](const QString& jid) {
        QList<TZIMessage*> found;
        if (TZIMessages* queue = Main->UnreadQueue(jid)) {
            for (int i = 0; i < queue->Count(); ++i) {
                if (queue->GetItem(i)->From == jid)
                    found << queue->GetItem(i);
            }
        }
        return found;
    };
    int waiting = 0, open = 0;
    for (const QString& jid : senders) {
        SCOPED_TRACE(jid.toStdString());
        if (TChatForm* chat = ChatWindowOf(jid)) {
            ++open;
            EXPECT_TRUE(chat->IsOccupant);
            EXPECT_TRUE(queued(jid).isEmpty());
            continue;
        }
        const QList<TZIMessage*> messages = queued(jid);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(QFile::exists(messages.front()->SpoolFileName()));
        // Shown in the contact list under the room's queue.
        EXPECT_TRUE(Main->FindContactNode(Main->UnreadQueue(jid)->GetItem(0)->From));
        ++waiting;
    }
    EXPECT_EQ(open, MaxOccupantChats);
    EXPECT_EQ(waiting, int(senders.size()) - MaxOccupantChats);
    // No room opened more than its share.
    for (const QString& room : rooms) {
        int ofRoom = 0;
        for (TXForm* form : TXForm::Forms()) {
            const auto* chat = qobject_cast<TChatForm*>(form);
            ofRoom += chat && chat->isVisible() && SameBareJid(chat->Jid(), room);
        }
        EXPECT_LE(ofRoom, MaxOccupantChatsPerRoom) << room.toStdString();
    }
    ExpectOneNote("chat");
    // An occupant whose window is open still gets it; one that waits adds
    // to its queue.
    TChatForm* first = ChatWindowOf(senders.front());
    ASSERT_TRUE(first);
    const QString late = senders.back();
    Flood({QStringLiteral("<message from='%1' type='chat'><body>again</body></message>").arg(senders.front()),
           QStringLiteral("<message from='%1' type='chat'><body>again</body></message>").arg(late)});
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(queued(senders.front()).isEmpty());
    EXPECT_FALSE(ChatWindowOf(late));
    EXPECT_EQ(queued(late).size(), 2);
}

TEST_F(FloodCapsTest, InvitationsFromStrangersOpenAFewReadersTheRestWaitUnreadAndStored)
{
    const int senders = MaxReaders + 4;
    QStringList stanzas;
    for (int i = 0; i < senders; ++i)
        stanzas << QStringLiteral("<message from='s%1@h%1.example/r' to='romeo@localhost/Test'><body>come</body>"
                                  "<x xmlns='jabber:x:conference' jid='room%1@conference.h%1.example'/></message>")
                       .arg(i);
    // And many resources of one sender, kept in one queue.
    for (int i = 0; i < MaxReadersPerBareJid + 2; ++i)
        stanzas << QStringLiteral("<message from='many@one.example/r%1'><body>come</body>"
                                  "<x xmlns='jabber:x:conference' jid='room@conference.one.example'/></message>")
                       .arg(i);
    Flood(stanzas);
    EXPECT_EQ(Open<TReadMessageForm>(), MaxReaders);
    // A reader takes its message out of the queue; the others wait there.
    int waiting = 0;
    for (int i = 0; i < senders; ++i) {
        const QString jid = QStringLiteral("s%1@h%1.example").arg(i);
        EXPECT_EQ(Stored(jid), 1u) << jid.toStdString();
        TZIMessages* queue = Main->UnreadQueue(jid + QStringLiteral("/r"));
        waiting += queue && queue->Count() == 1;
    }
    EXPECT_EQ(waiting, senders - MaxReaders);
    EXPECT_EQ(Stored(QStringLiteral("many@one.example")), size_t(MaxReadersPerBareJid + 2));
    ExpectOneNote("reader");
    // With room again, one domain gets no more than its share.
    CloseAll<TReadMessageForm>();
    stanzas.clear();
    for (int i = 0; i < MaxReadersPerDomain + 2; ++i)
        stanzas << QStringLiteral("<message from='a%1@two.example/r'><body>more</body></message>").arg(i);
    Flood(stanzas);
    EXPECT_EQ(Open<TReadMessageForm>(), MaxReadersPerDomain);
}

TEST_F(FloodCapsTest, FormsFromAServicesResourcesCountAsOneSenderAndTheRestWait)
{
    const int forms = MaxOpenFormsPerSender + 4;
    QStringList stanzas;
    for (int i = 0; i < forms; ++i)
        stanzas << QStringLiteral("<iq type='set' id='f%1' from='service.localhost/r%1' to='romeo@localhost/Test'>"
                                  "<query xmlns='jabber:iq:register'><x xmlns='jabber:x:data' type='form'>"
                                  "<title>form %1</title><field type='text-single' var='a'/></x></query></iq>")
                       .arg(i);
    Flood(stanzas);
    EXPECT_EQ(Open<TDataForm>(), MaxOpenFormsPerSender);
    EXPECT_EQ(WaitingDataForms(), forms - MaxOpenFormsPerSender);
    ExpectOneNote("dataform");
    // A form that goes makes room for the first that waited.
    TDataForm* first = nullptr;
    for (TXForm* form : TXForm::Forms()) {
        if (auto* data = qobject_cast<TDataForm*>(form); data && !first)
            first = data;
    }
    ASSERT_TRUE(first);
    first->close();
    ASSERT_TRUE(WaitUntil([] { return WaitingDataForms() == forms - MaxOpenFormsPerSender - 1; }));
    EXPECT_EQ(Open<TDataForm>(), MaxOpenFormsPerSender);
    bool next = false;
    for (TXForm* form : TXForm::Forms()) {
        if (auto* data = qobject_cast<TDataForm*>(form))
            next = next || data->Sender() == QStringLiteral("service.localhost/r%1").arg(MaxOpenFormsPerSender);
    }
    EXPECT_TRUE(next);
}

TEST_F(FloodCapsTest, SubscriptionRequestsThatPopUpOpenAFewDialogsTheRestWaitInTheWaitingGroup)
{
    ZIRKOptions->Preferences->WriteValue("popup/auth", 0, QStringLiteral("1"));
    struct Case
    {
        const char* name;
        int domains;
        int dialogs;
    } cases[] = {{"one domain", 1, MaxAuthReqsPerDomain}, {"many domains", MaxAuthReqs + 3, MaxAuthReqs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int senders = MaxAuthReqs + 6;
        QStringList jids, stanzas;
        for (int i = 0; i < senders; ++i) {
            jids << QStringLiteral("a%1@d%2.%3.example").arg(i).arg(i % c.domains).arg(c.domains);
            stanzas << QStringLiteral("<presence from='%1' to='romeo@localhost/Test' type='subscribe'/>").arg(jids.last());
        }
        Flood(stanzas);
        EXPECT_EQ(Open<TAuthReqForm>(), c.dialogs);
        // Every request waits, with or without its dialog.
        int withDialog = 0;
        for (const QString& jid : jids) {
            SCOPED_TRACE(jid.toStdString());
            EXPECT_GE(Main->WaitingIndex(jid), 0);
            EXPECT_TRUE(Main->FindContactNode(jid));
            withDialog += TAuthReqForm::Find(jid) != nullptr;
        }
        EXPECT_EQ(withDialog, c.dialogs);
        ExpectOneNote("authreq");
        CloseAll<TAuthReqForm>();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                box->done(0);
        }
    }
    // A request the user opens is shown whatever stands open.
    Flood({QStringLiteral("<presence from='late@d0.1.example' type='subscribe'/>")});
    CloseAll<TAuthReqForm>();
    for (int i = 0; i < MaxAuthReqsPerDomain; ++i)
        Main->OpenSubscriptionDialog(QStringLiteral("a%1@d0.1.example").arg(i));
    Main->OpenSubscriptionDialog(QStringLiteral("late@d0.1.example"));
    EXPECT_TRUE(TAuthReqForm::Find(QStringLiteral("late@d0.1.example")));
    CloseAll<TAuthReqForm>();
}

}  // namespace

TEST_F(FloodCapsTest, MessagesPastTheWindowCapRaiseNoPopUpEach)
{
    ZIRKOptions->Preferences->WriteValue("misc/messagesriser", 0, QStringLiteral("1"));
    struct Case
    {
        const char* type;
        int cap;
    } cases[] = {{"chat", MaxStrangerChats}, {"normal", MaxReaders}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Each from a domain of its own: only the cap in all is reached.
        QStringList stanzas;
        for (int i = 0; i < c.cap; ++i)
            stanzas << QStringLiteral("<message from='p%1@h%1.example/r' type='%2'><body>hi</body></message>")
                           .arg(i)
                           .arg(QLatin1String(c.type));
        Flood(stanzas);
        // The first ones as ever.
        ASSERT_TRUE(RiserForm);
        EXPECT_TRUE(RiserForm->Risen());
        RiserForm->HideRiser();
        const QString late = QStringLiteral("late%1@late.example").arg(QLatin1String(c.type));
        Flood({QStringLiteral("<message from='%1/r' type='%2'><body>and me</body></message>")
                   .arg(late, QLatin1String(c.type))});
        EXPECT_FALSE(RiserForm->Risen());
        // Stored and waiting all the same.
        EXPECT_EQ(Stored(late), 1u);
        TZIMessages* queue = Main->UnreadQueue(late);
        ASSERT_TRUE(queue);
        EXPECT_EQ(queue->Count(), 1);
        CloseAll<TChatForm>();
        CloseAll<TReadMessageForm>();
    }
}

TEST_F(FloodCapsTest, ABlinkOfManyWaitingSendersIsOneRepaintNotAChangePerRow)
{
    const int senders = MaxStrangerChats + 40;
    QStringList stanzas;
    for (int i = 0; i < senders; ++i)
        stanzas << QStringLiteral("<message from='b%1@h%1.example/r' type='chat'><body>hi</body></message>").arg(i);
    Flood(stanzas);
    CloseAll<TChatForm>();
    Main->show();
    TContactTreeModel& model = Main->Components().Roster->TreeModel();
    int changes = 0;
    const QMetaObject::Connection counted =
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [&changes] { ++changes; });
    // Every waiting sender's row blinks; the view repaints what it shows
    // instead of hearing of each row.
    Main->TimerTimer();
    QObject::disconnect(counted);
    int blinking = 0;
    for (TRosterNodeIterator it(Main->Components().Roster); *it; ++it) {
        const TRosterNode* node = TContactList::Node(*it);
        blinking += node && node->Data.UnreadImage != -1 && node->BlinkImage == Pic::Blink;
    }
    EXPECT_GE(blinking, senders - MaxStrangerChats);
    EXPECT_EQ(changes, 0);
}
