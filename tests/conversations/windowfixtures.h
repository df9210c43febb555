/*
 * Builds the accounts, windows and incoming stanzas that the window tests start from. The fixtures
 * are templates over their base class, so the same test code can run over either world. A SetUp
 * runs the base's SetUp first and then adds its own contact, texts or hooks; a TearDown undoes the
 * fixture's own part before the base's. Messages and room presences are fed in as XML text, and
 * results are read back from the windows, the offline queue file or the history.
 */
#pragma once
// The fixtures of the conversation window tests, over a world of the
// account romeo@example.org: the small test account (ConversationWorld) or,
// for the tests that need it, a main window (tests/mainwindow's
// MessageWorld). A world offers AddContact, Receive, UnreadQueue,
// OfflineQueueFile, DeleteWindows, ApplyOptionStyles and Today.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/groupchatform.h"
#include "conversations/readmessage.h"
#include "conversations/roomrouting.h"
#include "core/history.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "gui/iconpacks.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// A smiley picture of one colour.
inline std::shared_ptr<const TSmileyPicture> Picture(int w, int h, QColor colour)
{
    auto p = std::make_shared<TSmileyPicture>();
    p->Format = "png";
    p->Image = QImage(w, h, QImage::Format_ARGB32);
    // A QImage made from a size alone has uninitialised pixels, so this fill is what gives the
    // picture a defined content.
    p->Image.fill(colour);
    return p;
}

// Chats with Juliet.
template <class World>
class TChatFixture : public World
{
protected:
    void SetUp() override
    {
        World::SetUp();
        // The base is a template parameter, so its members are found only through this->.
        this->AddContact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
    }

    // QString::count also counts overlapping matches: "aa" occurs twice in "aaa".
    static int Occurrences(const QString& text, const QString& part) { return int(text.count(part)); }
    static QString ViewText(TChatForm* chat) { return chat->ChatView->PlainText(); }

    // Only builds the message, addressed to the account's own resource; nothing is received or
    // queued by this call. The caller owns the result.
    std::unique_ptr<TZIMessage> Chat(const QString& from, const QString& body)
    {
        return TZIMessage::CreateWith(from, QStringLiteral("romeo@example.org/Test"), MessageChat, body, QString(),
                                      QString(), QString(), QString(), QString());
    }
    // Types text into the editor as keys.
    static void Type(TChatForm* chat, const QString& text) { QTest::keyClicks(chat->MessageEditor, text); }
    static void Key(TChatForm* chat, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(chat->MessageEditor, key, mods);
    }
};

// The chat window's editor, with the message font of the options.
template <class World>
class TEditorFixture : public World
{
protected:
    void SetUp() override
    {
        World::SetUp();
        // Done before a test can call Open, so the styles are applied by the time the editor is
        // made.
        this->ApplyOptionStyles();
        this->AddContact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
    }

    TChatForm* Open()
    {
        // The contact was added under the bare address, while the chat is opened for one resource
        // of it.
        TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org/balcony"), nullptr);
        chat->activateWindow();
        return chat;
    }
    static void Type(TChatForm* chat, const QString& text) { QTest::keyClicks(chat->MessageEditor, text); }
    static void Key(TChatForm* chat, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(chat->MessageEditor, key, mods);
    }
    static void Press(TTeSpeedButtonX* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Reads the file anew at each call, so the text is what the queue file holds at that moment.
    QString Outgoing() const { return QString::fromUtf8(ReadFileToString(this->OfflineQueueFile())); }
};

// Normal messages from Juliet, their queue, reader and the offline queue.
template <class World>
class TMessageWindowsFixture : public World
{
protected:
    void SetUp() override
    {
        World::SetUp();
        this->AddContact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
        // The reader's own counter and the routing's counter differ here, so
        // a test sees which one wrote it.
        this->LoadLanguageText("[messages]\nreadmessage_Unreaded=Unread:\nrmsgutils_Unreaded___d=Waiting: %d\n"
                               "messageframeread_Subject___s=Subject: %s\n"
                               "createmessage_Message_for__=Message for\n");
    }
    void TearDown() override
    {
        // The windows go first, while the world they were opened over is still set up.
        this->DeleteWindows();
        World::TearDown();
    }
    void ReceiveNormal(const QString& body, const QString& subject = QString(), const QString& extra = QString())
    {
        // The stanza has no type attribute, which XMPP takes as a normal message. Subject and body
        // are escaped, but extra goes in as it is and must be well-formed XML. An empty subject
        // leaves out the whole element. The three values are filled in by one arg call, so a body
        // such as "100 %3" is not expanded again.
        this->Receive(QStringLiteral("<message from='juliet@example.org/balcony' to='romeo@example.org/Test'>%1"
                                     "<body>%2</body>%3</message>")
                          .arg(subject.isEmpty() ? QString()
                                                 : QStringLiteral("<subject>%1</subject>").arg(subject.toHtmlEscaped()),
                               body.toHtmlEscaped(), extra));
    }
    TZIMessages* Queue() { return this->UnreadQueue(QStringLiteral("juliet@example.org")); }
    static TReadMessageForm* Reader(TZIMessages* queue) { return FindMessageReader(queue); }
    // The stanzas waiting in the offline queue, in order.
    std::vector<std::unique_ptr<TXMLTag>> OfflineStanzas()
    {
        std::vector<std::unique_ptr<TXMLTag>> out;
        // The file holds stanzas one after another without a common root, so they are wrapped in
        // one to be parsed together. An empty file gives "<all></all>" and so an empty list.
        const QByteArray all = "<all>" + ReadFileToString(this->OfflineQueueFile()) + "</all>";
        std::unique_ptr<TXMLTag> root = ParseXmlString(all);
        // Each child is written out and parsed again, because root owns its children and is
        // destroyed on return. If the file did not parse, root is null and the loop does not run.
        for (int i = 0; root && i < root->ChildCount(); ++i)
            out.push_back(ParseXmlString(root->Child(i)->ToXml().toUtf8()));
        return out;
    }
};

inline const QString RoomJid = QStringLiteral("lobby@conf.example.org");

// The room lobby@conf.example.org: its window's boxes and questions are
// recorded (Agree answers them).
template <class World>
class TRoomWindowFixture : public World
{
protected:
    void SetUp() override
    {
        World::SetUp();
        // These hooks are static and shared by every room window, so the former ones are kept for
        // TearDown to put back.
        m_box = TGroupChatForm::ShowMessageBox;
        m_ask = TGroupChatForm::AskYesNo;
        TGroupChatForm::ShowMessageBox = [this](const QString& text, bool) { Boxes << text; };
        // Agree is read when the question is asked, so a test can change it between two questions.
        TGroupChatForm::AskYesNo = [this](const QString& text) {
            Questions << text;
            return Agree;
        };
        m_join = TGroupChatForm::AskToJoin;
        // The answer is copied now but given only when the event loop runs, so a test has to
        // process events before it sees the effect. Changing Agree in between does not alter it.
        TGroupChatForm::AskToJoin = [this](const QString& text, std::function<void(bool)> answered) {
            Questions << text;
            // Answered after the stanza's handling.
            QMetaObject::invokeMethod(qApp, [answered, yes = Agree] { answered(yes); }, Qt::QueuedConnection);
        };
    }
    void TearDown() override
    {
        // The windows are freed while the recording hooks are still in place; the hooks capture
        // this fixture and must not outlive it.
        FreeRoomWindows();
        TGroupChatForm::ShowMessageBox = m_box;
        TGroupChatForm::AskYesNo = m_ask;
        TGroupChatForm::AskToJoin = m_join;
        World::TearDown();
    }
    TGroupChatForm* Join()
    {
        return JoinRoomWindow(RoomJid, QStringLiteral("romeo"), QString(), false);
    }
    static void Presence(TGroupChatForm* w, const QString& xml)
    {
        auto tag = ParseXmlString(xml.toUtf8());
        // A failed ASSERT leaves only this function, not the calling test, and needs it to return
        // void.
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
    // Holds both the yes/no questions and the join questions, in the order asked.
    QStringList Questions;
    // Questions are declined unless a test sets this.
    bool Agree = false;

private:
    std::function<void(const QString&, bool)> m_box;
    std::function<bool(const QString&)> m_ask;
    std::function<void(const QString&, std::function<void(bool)>)> m_join;
};

// The room joined, with romeo, juliet, julia and tybalt in it.
template <class World>
class TRoomCommandsFixture : public TRoomWindowFixture<World>
{
protected:
    void SetUp() override
    {
        TRoomWindowFixture<World>::SetUp();
        W = this->Join();
        // The room's own nick, romeo, gets a presence as well. The nicks juliet and julia share
        // the start "juli".
        for (const char* nick : {"romeo", "juliet", "julia", "tybalt"})
            this->Enter(W, QString::fromLatin1(nick));
    }
    // Types text into the editor and puts the caret at caret (end with -1).
    void Type(const QString& text, int caret = -1)
    {
        // Positions count from the start of the document, so old text has to go before the caret
        // is set. The text is inserted in one step, without key events: Type("/to ju", 3) leaves
        // the caret before the space.
        W->MessageEditor->Clear();
        QTextCursor cursor = W->MessageEditor->textCursor();
        cursor.insertText(text);
        cursor.setPosition(caret < 0 ? int(text.size()) : caret);
        W->MessageEditor->setTextCursor(cursor);
    }
    // Gives only the paragraph with the caret: after Type("a\nb") it is "b".
    QString Text() const { return W->MessageEditor->textCursor().block().text(); }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(W->MessageEditor, Qt::Key(key), modifiers);
    }
    bool InvitedInHistory(const QString& jid)
    {
        QByteArray day;
        // An unreadable day file counts as no invitation. The two strings are looked for
        // separately, anywhere in the day.
        return ReadHistoryDayFile(HistoryDayFile(jid, this->Today), day) && day.contains("jabber:x:conference")
               && day.contains(RoomJid.toUtf8());
    }
    // Looks by object name, so the result does not depend on the language of the menu. Submenus
    // are not searched, and nullptr means no such item.
    static QAction* Item(QMenu* menu, const char* name)
    {
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name))
                return a;
        return nullptr;
    }

    // Set by SetUp once the room is joined; the base's TearDown frees the window.
    TGroupChatForm* W = nullptr;
};
