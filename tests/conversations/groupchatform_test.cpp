// The room window as the main window drives it: the room's presences and
// messages reach the window, a refused join and a removal are told and end
// the window, and invitations join at once from contacts but only after a
// question from strangers, never keeping the password in the history.
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "core/history.h"
#include "core/zimessage.h"
#include "mainwindow/messageworld.h"
#include "mainwindow/richviewwidget.h"
#include "mainwindow/te_controlsx.h"

#include <QTest>
#include <QTreeWidget>

namespace {

const QString RoomJid = QStringLiteral("lobby@conf.example.org");

class RoomWindowTest : public MessageWorld
{
protected:
    void SetUp() override
    {
        MessageWorld::SetUp();
        m_box = TGroupChatForm::ShowMessageBox;
        m_ask = TGroupChatForm::AskYesNo;
        TGroupChatForm::ShowMessageBox = [this](const QString& text, bool) { Boxes << text; };
        TGroupChatForm::AskYesNo = [this](const QString& text) {
            Questions << text;
            return Agree;
        };
    }
    void TearDown() override
    {
        FreeRoomWindows();
        TGroupChatForm::ShowMessageBox = m_box;
        TGroupChatForm::AskYesNo = m_ask;
        MessageWorld::TearDown();
    }
    TGroupChatForm* Join()
    {
        return JoinRoomWindow(RoomJid, QStringLiteral("romeo"), QString(), false);
    }
    static void Presence(TGroupChatForm* w, const QString& xml)
    {
        auto tag = ParseXmlString(xml.toUtf8());
        ASSERT_TRUE(tag);
        w->HandleRoomPresence(*tag);
    }
    static void Enter(TGroupChatForm* w, const QString& nick, const QString& role = QStringLiteral("participant"))
    {
        Presence(w, QStringLiteral("<presence from='%1/%2'><x xmlns='http://jabber.org/protocol/muc#user'>"
                                   "<item affiliation='none' role='%3'/></x></presence>")
                        .arg(RoomJid, nick, role));
    }

    QStringList Boxes;
    QStringList Questions;
    bool Agree = false;

private:
    std::function<void(const QString&, bool)> m_box;
    std::function<bool(const QString&)> m_ask;
};

TEST_F(RoomWindowTest, TheWindowShowsOnceTheRoomListsSomeoneAndTakesTheRoomsTraffic)
{
    TGroupChatForm* w = Join();
    EXPECT_FALSE(w->isVisible()) << "hidden until the room answers";
    EXPECT_EQ(FindRoomWindow(QStringLiteral("LOBBY@conf.example.org/x")), w);
    Enter(w, QStringLiteral("juliet"));
    Enter(w, QStringLiteral("romeo"), QStringLiteral("moderator"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->ToolsButton->isVisibleTo(w));
    EXPECT_EQ(w->MembersList->topLevelItemCount(), 2);
    EXPECT_TRUE(w->OccupantRow(QStringLiteral("romeo"))->font(0).bold());
    EXPECT_FALSE(w->OccupantRow(QStringLiteral("juliet"))->font(0).bold());
    Receive(QStringLiteral("<message from='%1/juliet' type='groupchat'><body>hello &lt;all&gt;</body></message>")
                .arg(RoomJid));
    Receive(QStringLiteral("<message from='%1' type='groupchat'><subject>Plans</subject></message>").arg(RoomJid));
    EXPECT_TRUE(w->ChatView->PlainText().contains(QStringLiteral("hello <all>")));
    EXPECT_EQ(w->Subject, u"Plans");
    EXPECT_TRUE(w->Caption().endsWith(QStringLiteral(" - Plans")));
    EXPECT_EQ(QueueCount(RoomJid), -1) << "room traffic is not queued";
}

TEST_F(RoomWindowTest, ARefusedJoinIsToldAndTheWindowGoes)
{
    QPointer<TGroupChatForm> w = Join();
    Presence(w, QStringLiteral("<presence from='%1/romeo' type='error'><error type='auth'>"
                               "<registration-required xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>")
                    .arg(RoomJid));
    EXPECT_EQ(Boxes.size(), 1);
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST_F(RoomWindowTest, ARemovalTellsActorAndReason)
{
    QPointer<TGroupChatForm> w = Join();
    Enter(w, QStringLiteral("romeo"));
    Presence(w, QStringLiteral("<presence from='%1/romeo' type='unavailable'><x xmlns='http://jabber.org/protocol/muc#user'>"
                               "<item role='none'><actor nick='tybalt'/><reason>begone</reason></item>"
                               "<status code='307'/><status code='110'/></x></presence>")
                    .arg(RoomJid));
    EXPECT_EQ(Boxes, QStringList{QStringLiteral("tybalt: begone")});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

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
    QTest::qWait(0);
    EXPECT_EQ(Questions.size(), 1);
    EXPECT_EQ(FindRoomWindow(RoomJid), nullptr);
    // A contact: the room is joined with the password at once.
    Receive(invite.arg(QStringLiteral("juliet@example.org/x"), RoomJid));
    TGroupChatForm* w = FindRoomWindow(RoomJid);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Password(), u"s3cret");
    EXPECT_EQ(Questions.size(), 1);
    for (const QString& from : {QStringLiteral("juliet@example.org"), QStringLiteral("tybalt@example.org")}) {
        QByteArray day;
        ASSERT_TRUE(ReadHistoryDayFile(HistoryDayFile(from, Today), day)) << from.toStdString();
        EXPECT_TRUE(day.contains("jabber:x:conference"));
        EXPECT_FALSE(day.contains("s3cret"));
    }
}

}  // namespace
