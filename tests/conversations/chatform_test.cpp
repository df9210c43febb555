// The chat window and its registry on the small test account: which
// window a message lands in, what a new window shows on its first show,
// sending from the editor, typing and notices.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/groupchatform.h"
#include "conversations/msgrender.h"
#include "conversations/smilesform.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "conversationworld.h"
#include "windowfixtures.h"
#include "conversations/roomrouting.h"
#include "core/zipresence.h"
#include "core/zirs.h"

#include <QKeyEvent>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Runs the chat window without a server: messages are handed in as if received, keys are pressed
// in the editor, and the outcome is read from the view's text, the day's history, the unread
// queue, the spool files and the recorded sounds. Options and preferences set at the start of a
// test steer whether a window opens and what it loads. An arriving message either lands in a
// window, which removes its spool copy, or waits in the queue until a window is first shown. Timer
// ticks and change handlers are called directly where waiting for them would make the result
// depend on timing.
class ChatTest : public TChatFixture<ConversationWorld>
{
};

TEST_F(ChatTest, MessageLandsInTheOpenWindowOfAnyResource)
{
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org/balcony"), nullptr);
    ASSERT_TRUE(chat);
    // Opening the window may have made sounds of its own; from here on only the message counts.
    Sounds.clear();
    ReceiveChat(QStringLiteral("juliet@example.org/garden"), QStringLiteral("from the garden"));
    EXPECT_EQ(Occurrences(ViewText(chat), QStringLiteral("from the garden")), 1);
    EXPECT_EQ(Sounds.count(QStringLiteral("chatmsg")), 1);
    EXPECT_EQ(QueueCount(QStringLiteral("juliet@example.org")), -1) << "not queued";
    EXPECT_TRUE(SpoolFiles().isEmpty()) << "the window took it: its spool copy goes";
    EXPECT_EQ(chat->Jid(), QStringLiteral("juliet@example.org/balcony")) << "the window keeps its JID";
    EXPECT_EQ(chat->LastWriter, QStringLiteral("juliet@example.org/garden"));
    EXPECT_EQ(DayEntries(QStringLiteral("juliet@example.org")).size(), 1u);
    // The lookup ignores both the resource and the case of the address, so the window opened for
    // the balcony is found by the bare JID in capitals.
    EXPECT_EQ(ChatWindowOf(QStringLiteral("JULIET@example.org")), chat);
    EXPECT_EQ(ChatWindowOf(QStringLiteral("nurse@example.org")), nullptr);
}

TEST_F(ChatTest, WithoutPermissionNoWindowOpensAndTheCallerKeepsTheMessage)
{
    auto message = Chat(QStringLiteral("juliet@example.org/b"), QStringLiteral("x"));
    // The address of the message is remembered to show that a refused delivery neither takes nor
    // replaces the object, so the caller can still queue it.
    TZIMessage* raw = message.get();
    EXPECT_FALSE(DeliverChatMessage(message, false));
    EXPECT_EQ(message.get(), raw);
    EXPECT_EQ(ChatWindowOf(QStringLiteral("juliet@example.org")), nullptr);
}

TEST_F(ChatTest, FirstMessageOpensAWindowThatShowsItOnce)
{
    // The message reaches a new window both by itself and through the history, so it could show
    // twice or not at all. The history grows from turn to turn: with "0" none of it is asked for,
    // with "6" only two messages are stored by then, and with "2" there are three, more than the
    // option allows.
    for (const char* count : {"0", "6", "2"}) {
        SCOPED_TRACE(count);
        SetOption("messages/msgcount", QString::fromLatin1(count));
        ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("only once %1").arg(QLatin1String(count)));
        TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
        ASSERT_TRUE(chat);
        EXPECT_TRUE(chat->isVisible());
        EXPECT_EQ(Occurrences(ViewText(chat), QStringLiteral("only once %1").arg(QLatin1String(count))), 1)
            << ViewText(chat).toStdString();
        EXPECT_EQ(chat->Jid(), QStringLiteral("juliet@example.org/b"));
        // No language text is loaded, so the caption carries the key of the message instead of its
        // words.
        EXPECT_EQ(chat->Caption(), QStringLiteral("chatutils_Chat_with__ Juliet"));
        EXPECT_TRUE(SpoolFiles().isEmpty());
        EXPECT_EQ(QueueCount(QStringLiteral("juliet@example.org")), -1);
        // The window must go, or the next message would land in it and no first show would be
        // tested.
        delete chat;
    }
}

TEST_F(ChatTest, MessageKeptBackForTheHistoryKeyStillShows)
{
    // With encryption on and no key the history holds nothing yet: the new
    // window shows the message itself.
    SetOption("security/msgenc", QStringLiteral("1"));
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("not in the history yet"));
    TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(chat);
    EXPECT_EQ(Occurrences(ViewText(chat), QStringLiteral("not in the history yet")), 1);
    // No day file exists, so the text in the view cannot have come from the history.
    EXPECT_FALSE(QFileInfo::exists(DayFile(QStringLiteral("juliet@example.org"))));
}

TEST_F(ChatTest, QueuedChatMessagesMoveIntoTheWindowOnItsFirstShow)
{
    // With this preference off a chat message opens no window and stays in the unread queue.
    SetPref("popup/chat", QStringLiteral("0"));
    ReceiveChat(QStringLiteral("juliet@example.org/b"), QStringLiteral("today's"));
    Receive(QStringLiteral("<message from='juliet@example.org/b'><body>a normal one</body></message>"));
    // One left unread since an earlier day: not in today's history.
    auto old = Chat(QStringLiteral("juliet@example.org/b"), QStringLiteral("from yesterday"));
    old->DateTime = old->DateTime.addDays(-1);
    // The two received messages have spool copies already. This one gets its copy by hand, so the
    // single file left at the end shows that the copies of both chat messages went when the window
    // took them.
    old->SaveToSpool();
    Account.UnreadQueue(QStringLiteral("juliet@example.org"))->Add(std::move(old));
    ASSERT_EQ(QueueCount(QStringLiteral("juliet@example.org")), 3);

    SetPref("popup/chat", QStringLiteral("1"));
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org"), nullptr);
    const QString text = ViewText(chat);
    // This message is in today's history and in the queue as well; showing it once means the two
    // sources are matched against each other.
    EXPECT_EQ(Occurrences(text, QStringLiteral("today's")), 1) << text.toStdString();
    EXPECT_EQ(Occurrences(text, QStringLiteral("from yesterday")), 1);
    EXPECT_EQ(Occurrences(text, QStringLiteral("a normal one")), 0) << "the view loads only chat messages";
    EXPECT_EQ(QueueCount(QStringLiteral("juliet@example.org")), 1) << "the normal message stays";
    EXPECT_EQ(SpoolFiles().size(), 1);
}

TEST_F(ChatTest, OpenChatOnAnOpenWindowLeavesTheQueueAlone)
{
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org"), nullptr);
    // A queue of the caller's own with one message in it. Only a window being shown for the first
    // time takes messages over, so the count is still 1 after the call.
    TZIMessages queue;
    queue.Add(Chat(QStringLiteral("juliet@example.org/b"), QStringLiteral("q")));
    EXPECT_EQ(OpenChat(QStringLiteral("juliet@example.org/other"), &queue), chat);
    EXPECT_EQ(queue.Count(), 1);
}

TEST_F(ChatTest, EnterSendsStoresAndShowsWhatWasWritten)
{
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org/balcony"), nullptr);
    chat->activateWindow();
    Type(chat, QStringLiteral("But soft!"));
    EXPECT_TRUE(chat->SendBtn->isEnabled());
    Key(chat, Qt::Key_Return);
    // Pending events are run before the editor and the view are read.
    QApplication::processEvents();
    EXPECT_TRUE(chat->MessageEditor->PlainText().isEmpty());
    EXPECT_EQ(Occurrences(ViewText(chat), QStringLiteral("But soft!")), 1);
    const THistoryEntries entries = DayEntries(QStringLiteral("juliet@example.org"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->GetAttribute("to"), QStringLiteral("juliet@example.org/balcony"));
    EXPECT_EQ(entries[0]->GetAttribute("from"), QStringLiteral("romeo@example.org/Test"));
    EXPECT_EQ(entries[0]->GetAttribute("type"), QStringLiteral("chat"));
    // Offline, the stanza waits in the offline queue.
    EXPECT_TRUE(ReadFileToString(OfflineQueueFile()).contains("But soft!"));
    EXPECT_TRUE(Sounds.contains(QStringLiteral("typing")));
}

TEST_F(ChatTest, AHugeOneWordMessageShowsShortenedAndIsKeptWhole)
{
    // A word of 1,048,576 letters without a blank, so shortening cannot wait for a word boundary.
    const QString word(1024 * 1024, u'w');
    ReceiveChat(QStringLiteral("juliet@example.org/b"), word);
    TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(chat);
    QApplication::processEvents();
    const QString shown = ViewText(chat);
    // The view holds more than the body; the extra eighth leaves room for the heading and the note
    // about what was cut.
    EXPECT_LT(shown.size(), MaxShownBodyChars + MaxShownBodyChars / 8);
    EXPECT_TRUE(shown.contains(QString::number(word.size() - MaxShownBodyChars) + QStringLiteral(" more")));
    const THistoryEntries entries = DayEntries(QStringLiteral("juliet@example.org"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->ChildText("body"), word);
    // Loading the history into the view shows it the same way.
    chat->LoadHistoryPeriod(0);
    // QString::count() counts overlapping matches, so a run of n letters gives n - 63 of them.
    // Equal counts therefore mean the same shown length, and a second copy left beside the first
    // would double the number.
    EXPECT_EQ(ViewText(chat).count(QString(64, u'w')), shown.count(QString(64, u'w')));
}

TEST_F(ChatTest, CarriageReturnSwitchDecidesWhichEnterSends)
{
    // Checking the menu item swaps the roles of plain Enter and Ctrl+Enter. With the item
    // unchecked, Ctrl+Enter and Shift+Enter neither send nor break the line.
    struct Case
    {
        bool allowCr;
        Qt::KeyboardModifiers mods;
        bool sends;
    } cases[] = {
        {false, Qt::NoModifier, true},
        {false, Qt::ControlModifier, false},
        {false, Qt::ShiftModifier, false},
        {true, Qt::NoModifier, false},
        {true, Qt::ControlModifier, true},
    };
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org"), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.allowCr) + "/" + std::to_string(int(c.mods)));
        // Cases that do not send leave their text in the editor, which would run into the next
        // one.
        chat->MessageEditor->Clear();
        chat->AllowCarriageReturnItem->setChecked(c.allowCr);
        Type(chat, QStringLiteral("line"));
        // The history grows over the cases, so each is measured against the count just before its
        // key press.
        const size_t before = DayEntries(QStringLiteral("juliet@example.org")).size();
        Key(chat, Qt::Key_Return, c.mods);
        QApplication::processEvents();
        EXPECT_EQ(DayEntries(QStringLiteral("juliet@example.org")).size(), before + (c.sends ? 1 : 0));
        if (!c.sends) {
            EXPECT_EQ(chat->MessageEditor->PlainText().contains(u'\n'), c.allowCr)
                << "a line break only where carriage returns are allowed";
        }
    }
}

TEST_F(ChatTest, SendButtonFollowsTheTextAndTheEmptyOption)
{
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org"), nullptr);
    EXPECT_FALSE(chat->SendBtn->isEnabled());
    Type(chat, QStringLiteral("   "));
    EXPECT_FALSE(chat->SendBtn->isEnabled()) << "blanks only";
    SetOption("messages/empty", QStringLiteral("1"));
    // Setting the option does not touch the button; its state is worked out again when the editor
    // reports a change.
    chat->MessageEditorChange();
    EXPECT_TRUE(chat->SendBtn->isEnabled());
    chat->MessageEditor->Clear();
    chat->SendBtnClick();
    const THistoryEntries entries = DayEntries(QStringLiteral("juliet@example.org"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0]->HasChild("body")) << "an empty body element";
}

TEST_F(ChatTest, TypingReportsOncePerDraftAndSoundsPerKey)
{
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org"), nullptr);
    EXPECT_FALSE(chat->ComposingSent) << "cleared by the first show";
    Sounds.clear();
    Type(chat, QStringLiteral("ab"));
    Key(chat, Qt::Key_Backspace);
    // After the Backspace the cursor stands behind the single "a", so Delete has nothing to
    // remove. It still sounds, because the sound follows the key and not the change.
    Key(chat, Qt::Key_Delete);
    EXPECT_EQ(Sounds, (QStringList{QStringLiteral("typing"), QStringLiteral("typing"), QStringLiteral("erasing"),
                                   QStringLiteral("erasing")}));
    EXPECT_TRUE(chat->ComposingSent);
    chat->SendChatMessage();
    EXPECT_FALSE(chat->ComposingSent);
    // An empty editor never counts as a draft.
    chat->MessageEditorChange();
    EXPECT_FALSE(chat->ComposingSent);
}

TEST_F(ChatTest, ReceivedMessageDecidesAboutTypingAndClearsDisplayedRequest)
{
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org"), nullptr);
    auto m = Chat(QStringLiteral("juliet@example.org/b"), QStringLiteral("x"));
    m->WantsComposing = true;
    m->WantsDisplayed = true;
    m->EventId = QStringLiteral("id7");
    Account.IsOnline = true;  // signed in, but without a presence of the sender
    AddChatMessage(chat, *m);
    // The account is online for that one call only.
    Account.IsOnline = false;
    EXPECT_TRUE(chat->PartnerWantsComposing);
    EXPECT_EQ(chat->PartnerEventId, QStringLiteral("id7"));
    EXPECT_FALSE(m->WantsDisplayed) << "the request is cleared all the same";
    EXPECT_TRUE(m->Spooled);
    auto plain = Chat(QStringLiteral("juliet@example.org/b"), QStringLiteral("y"));
    // This message asks for no typing notices, and the latest message decides, so the earlier wish
    // is dropped.
    AddChatMessage(chat, *plain);
    EXPECT_FALSE(chat->PartnerWantsComposing);
}

TEST_F(ChatTest, UnseenMessagesBlinkTheIconUntilTheWindowIsInFront)
{
    // The override lets the test put the window in front or behind without depending on the window
    // system.
    struct TBackgroundChat : TChatForm
    {
        bool front = false;
        bool IsForeground() const override { return front; }
    };
    auto* chat = new TBackgroundChat();
    chat->SetJid(QStringLiteral("juliet@example.org"));
    chat->show();
    auto m = Chat(QStringLiteral("juliet@example.org/b"), QStringLiteral("x"));
    AddChatMessage(chat, *m);
    EXPECT_TRUE(chat->BlinkPending);
    QList<int> icons;
    for (int i = 0; i < 3; ++i) {
        // Each call stands for one tick of the timer. The icon alternates, starting with 36, and
        // 110 is also the icon at rest.
        chat->TimerTimer();
        icons << chat->IconIndex();
    }
    EXPECT_EQ(icons, (QList<int>{36, 110, 36}));
    chat->front = true;
    chat->TimerTimer();
    // The fourth icon would be 110 by alternation too, so the cleared flag is what shows that the
    // blinking has ended.
    EXPECT_FALSE(chat->BlinkPending);
    EXPECT_EQ(chat->IconIndex(), 110);
}

TEST_F(ChatTest, PresenceAndNameChangesShowAsNoticeLines)
{
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org/b"), nullptr);
    chat->PresenceChanged(QStringLiteral("juliet@example.org/b"), 0, 2, QStringLiteral("at the balcony"), QString());
    // The same contact from another resource: the window was opened for /b and ignores it.
    chat->PresenceChanged(QStringLiteral("juliet@example.org/other"), 0, 2, QStringLiteral("elsewhere"), QString());
    EXPECT_EQ(Occurrences(ViewText(chat), QStringLiteral("Juliet at the balcony")), 1);
    EXPECT_EQ(Occurrences(ViewText(chat), QStringLiteral("elsewhere")), 0) << "only the window's own JID";
    // The name is written straight into the contact, which tells no window; the call below passes
    // the change on.
    Account.Contacts.Find(QStringLiteral("juliet@example.org"))->Name = QStringLiteral("Jules");
    chat->ContactChanged(QStringLiteral("juliet@example.org"));
    EXPECT_EQ(chat->Nick, QStringLiteral("Jules"));
    EXPECT_EQ(Occurrences(ViewText(chat), QStringLiteral("chat__s_is_now__s")), 1);
    // The refreshed caption uses another message key than the caption a new window gets from
    // chatutils.
    EXPECT_EQ(chat->Caption(), QStringLiteral("chat_Chat_with__ Jules"));
    // Nothing is stored of the notices.
    EXPECT_FALSE(QFileInfo::exists(DayFile(QStringLiteral("juliet@example.org"))));
}

}  // namespace
