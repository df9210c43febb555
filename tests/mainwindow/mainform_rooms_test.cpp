// The room window with the main window behind it: the invite menu lists
// the contact list's groups with the contacts on line.
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "core/history.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "gui/richviewwidget.h"
#include "mainwindow/messageworld.h"

#include <QMenu>
#include <QTest>
#include <QTextBlock>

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
        m_join = TGroupChatForm::AskToJoin;
        TGroupChatForm::AskToJoin = [this](const QString& text, std::function<void(bool)> answered) {
            Questions << text;
            // Answered after the stanza's handling.
            QMetaObject::invokeMethod(qApp, [answered, yes = Agree] { answered(yes); }, Qt::QueuedConnection);
        };
    }
    void TearDown() override
    {
        FreeRoomWindows();
        TGroupChatForm::ShowMessageBox = m_box;
        TGroupChatForm::AskYesNo = m_ask;
        TGroupChatForm::AskToJoin = m_join;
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
    std::function<void(const QString&, std::function<void(bool)>)> m_join;
};

class RoomCommandsTest : public RoomWindowTest
{
protected:
    void SetUp() override
    {
        RoomWindowTest::SetUp();
        W = Join();
        for (const char* nick : {"romeo", "juliet", "julia", "tybalt"})
            Enter(W, QString::fromLatin1(nick));
    }
    // Types text into the editor and puts the caret at caret (end with -1).
    void Type(const QString& text, int caret = -1)
    {
        W->MessageEditor->Clear();
        QTextCursor cursor = W->MessageEditor->textCursor();
        cursor.insertText(text);
        cursor.setPosition(caret < 0 ? int(text.size()) : caret);
        W->MessageEditor->setTextCursor(cursor);
    }
    QString Text() const { return W->MessageEditor->textCursor().block().text(); }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(W->MessageEditor, Qt::Key(key), modifiers);
    }
    bool InvitedInHistory(const QString& jid)
    {
        QByteArray day;
        return ReadHistoryDayFile(HistoryDayFile(jid, Today), day) && day.contains("jabber:x:conference")
               && day.contains(RoomJid.toUtf8());
    }
    static QAction* Item(QMenu* menu, const char* name)
    {
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name))
                return a;
        return nullptr;
    }

    TGroupChatForm* W = nullptr;
};

TEST_F(RoomCommandsTest, TheInviteMenuListsContactsOnLineByGroup)
{
    AddContact(QStringLiteral("mercutio@example.org"), QStringLiteral("Mercutio"));
    AddContact(QStringLiteral("benvolio@example.org"), QStringLiteral("Benvolio"));
    Main->Session->Roster->Find(QStringLiteral("mercutio@example.org"))->Groups = QStringList{"Friends"};
    Main->Session->Roster->Find(QStringLiteral("benvolio@example.org"))->Groups = QStringList{"Friends"};
    SetPresence(QStringLiteral("mercutio@example.org/home"));
    Main->Contacts().BuildRosterTree();
    emit W->InviteMenu->aboutToShow();
    ASSERT_EQ(W->InviteMenu->actions().size(), 1);
    QMenu* friends = W->InviteMenu->actions().at(0)->menu();
    ASSERT_TRUE(friends);
    EXPECT_EQ(W->InviteMenu->actions().at(0)->text(), u"Friends");
    ASSERT_EQ(friends->actions().size(), 1) << "benvolio is off line";
    EXPECT_TRUE(friends->actions().at(0)->text().startsWith(QStringLiteral("Mercutio")));
    friends->actions().at(0)->trigger();
    EXPECT_TRUE(InvitedInHistory(QStringLiteral("mercutio@example.org")));
    EXPECT_TRUE(W->InviteJids.isEmpty());
}

}  // namespace
