// Normal messages from the queue to the reader and back through the
// composer, on the small test account: which window a queue opens, what Next takes out of the queue,
// what the received-message frame shows of a message (peer text always as
// plain text, the body wrapped), and the stanzas the composer sends.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/createmessage.h"
#include "conversations/editortoolbar.h"
#include "conversations/messageframeread.h"
#include "conversations/msgrender.h"
#include "conversations/readmessage.h"
#include "conversations/rmsgutils.h"
#include "conversations/singlemessage.h"
#include "core/modelsupport.h"
#include "core/presencepublisher.h"
#include "core/ziutil.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "gui/rvaspell.h"
#include "gui/te_controlsx.h"
#include "conversationworld.h"
#include "windowfixtures.h"
#include "platform/registry.h"
#include "platform/richview.h"
#include "support/shownpicture.h"
#include "support/twoframegif.h"

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QScopeGuard>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeWidget>

namespace {

// Drives the message windows by feeding stanzas into the test account and checking the queue, the
// open forms and the stanzas that come out. A received message goes into its sender's queue;
// opening the queue, or the pop-up switch on arrival, moves the first one into a reader, and Next
// moves the following ones. The frame inside the reader also serves the viewers, so several tests
// build a message directly and show it there. Composer tests end at the offline stanzas and the
// history. Windows close by deferred deletion, so those events are sent by hand before a test
// looks for a closed window.
class MessageWindowsTest : public TMessageWindowsFixture<ConversationWorld>
{
};

// ---- routing and the reader ----------------------------------------------------------

TEST_F(MessageWindowsTest, NextReadsTheQueueInOrderAndDeletesEachSpoolCopy)
{
    // With pop-ups off, each message stays in the queue and has a copy of its own in the spool,
    // hence three of both before a reader exists.
    for (int i = 0; i < 3; ++i)
        ReceiveNormal(QStringLiteral("message %1").arg(i));
    TZIMessages* queue = Queue();
    ASSERT_EQ(queue->Count(), 3);
    EXPECT_EQ(Reader(queue), nullptr) << "pop-ups off: nothing opens by itself";
    ASSERT_EQ(SpoolFiles().size(), 3);

    // Opening the queue already takes the first message out of it, so the loop below starts with
    // two left, not three.
    Account.OpenMessageQueue(queue);
    TReadMessageForm* reader = Reader(queue);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->isVisible());
    // Every pass checks the message on show and then clicks Next. At i = 0 two are left, the panel
    // reads "Unread: 2" and Next is enabled; at i = 2 nothing is left, the panel is empty and Next
    // is disabled. The last pass still calls the click handler, this time on an empty queue, which
    // must neither fail nor clear the frame; the check after the loop relies on that.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader->MsgReader->Message().Body, QStringLiteral("message %1").arg(i));
        EXPECT_TRUE(reader->MsgReader->ViewerText().contains(QStringLiteral("message %1").arg(i)));
        EXPECT_EQ(queue->Count(), 2 - i);
        EXPECT_EQ(int(SpoolFiles().size()), 2 - i) << "a read message's copy goes";
        EXPECT_EQ(reader->NextButton->isEnabled(), i < 2);
        EXPECT_EQ(reader->MsgReader->StatusPanels[2]->text(),
                  i < 2 ? QStringLiteral("Unread: %1").arg(2 - i) : QString());
        reader->NextButtonClick();
    }
    EXPECT_EQ(reader->MsgReader->Message().Body, QStringLiteral("message 2")) << "stays on the last one";
    // A message arriving while the reader is open updates its counter,
    // in the routing's words.
    ReceiveNormal(QStringLiteral("late"));
    EXPECT_TRUE(reader->NextButton->isEnabled());
    EXPECT_EQ(reader->MsgReader->StatusPanels[2]->text(), QStringLiteral("Waiting: 1"));
    reader->NextButtonClick();
    EXPECT_EQ(reader->MsgReader->Message().Body, QStringLiteral("late"));
    EXPECT_TRUE(SpoolFiles().isEmpty());
}

// The preference is set before the message arrives because routing decides on arrival whether to
// open a window. The new reader takes the message at once, so the queue is empty straight
// afterwards; a second arrival finds the reader open and stays queued, leaving the shown message
// as it was.
TEST_F(MessageWindowsTest, WithPopupsTheReaderOpensOnArrival)
{
    SetPref("popup/normal", QStringLiteral("1"));
    ReceiveNormal(QStringLiteral("hello"));
    TZIMessages* queue = Queue();
    TReadMessageForm* reader = Reader(queue);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->MsgReader->Message().Body, QStringLiteral("hello"));
    EXPECT_EQ(queue->Count(), 0);
    // One reader per queue: the second message waits for Next.
    ReceiveNormal(QStringLiteral("again"));
    EXPECT_EQ(Reader(queue), reader);
    EXPECT_EQ(queue->Count(), 1);
    EXPECT_EQ(reader->MsgReader->Message().Body, QStringLiteral("hello"));
}

// Busy with "misc/disabledndpopup", a normal message waits in its queue
// instead of opening the reader; any other status, or the option off,
// leaves it to the message kind's pop-up switch.
TEST_F(MessageWindowsTest, DoNotDisturbKeepsTheReaderClosedOnlyWhenAsked)
{
    const struct
    {
        const char* what;
        int status;
        const char* noPopupInDnd;
        const char* popupNormal;
        bool shown;
    } cases[] = {
        {"online", StatusOnline, "1", "1", true},
        {"busy, pop-ups off while busy", StatusDnd, "1", "1", false},
        {"busy, option off", StatusDnd, "0", "1", true},
        {"away, pop-ups off while busy", StatusAway, "1", "1", true},
        {"online, no pop-up for normal messages", StatusOnline, "0", "0", false},
    };
    // One account serves all the cases, so status and both preferences are set anew each time
    // before the message comes in. A shown message has left the queue (count 0), a held one is
    // still there (count 1).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Account.Status = c.status;
        SetPref("misc/disabledndpopup", QString::fromLatin1(c.noPopupInDnd));
        SetPref("popup/normal", QString::fromLatin1(c.popupNormal));
        ReceiveNormal(QStringLiteral("hello"));
        TZIMessages* queue = Queue();
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(Reader(queue) != nullptr, c.shown);
        EXPECT_EQ(queue->Count(), c.shown ? 0 : 1);
        // Both leftovers must go before the next case. A reader still open from "online" would
        // make the busy case look as if it had popped up, and the message held while busy would
        // spoil the count of the case after it.
        DeleteWindows();
        Account.DropUnread(QStringLiteral("juliet@example.org"));
    }
}

// One call of OpenMessageQueue handles one kind of window. With a chat message at the head it
// opens the chat window, takes that message and leaves the normal one behind it; only a second
// call, which finds the normal message at the head, opens the reader.
TEST_F(MessageWindowsTest, AChatQueueOpensTheChatWindowAndNoReader)
{
    ReceiveNormal(QStringLiteral("normal first"));
    TZIMessages* queue = Queue();
    // A chat message at the head of the queue.
    auto chat = TZIMessage::CreateWith(QStringLiteral("juliet@example.org/balcony"), QString(), MessageChat,
                                       QStringLiteral("chat line"), QString(), QString(), QString(), QString(),
                                       QString());
    // The first normal message is there only to bring the queue into being. It is swapped for the
    // chat message, whose ownership passes to the queue, so that the order is chat first, normal
    // second.
    queue->Delete(0);
    queue->Add(std::move(chat));
    ReceiveNormal(QStringLiteral("normal after"));
    ASSERT_EQ(queue->Count(), 2);

    OpenMessageQueue(queue, false);
    TChatForm* window = ChatWindowOf(QStringLiteral("juliet@example.org"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->ChatView->PlainText().contains(QStringLiteral("chat line")));
    EXPECT_EQ(Reader(queue), nullptr) << "no reader this time";
    ASSERT_EQ(queue->Count(), 1);
    EXPECT_EQ(queue->GetItem(0)->Body, QStringLiteral("normal after"));
    // The next call reads the normal message.
    OpenMessageQueue(queue, false);
    ASSERT_NE(Reader(queue), nullptr);
    EXPECT_EQ(Reader(queue)->MsgReader->Message().Body, QStringLiteral("normal after"));
}

// A chat window that takes the contact's queued chat messages leaves the
// open reader of that queue counting what is left.
TEST_F(MessageWindowsTest, AChatWindowTakingQueuedChatsRefreshesTheReader)
{
    // With chat pop-ups off, the chat message joins the queue instead of opening a window, which
    // is the starting point this test needs.
    SetPref("popup/chat", QStringLiteral("0"));
    ReceiveNormal(QStringLiteral("first"));
    ReceiveNormal(QStringLiteral("second"));
    TZIMessages* queue = Queue();
    ASSERT_NE(queue, nullptr);
    Account.OpenMessageQueue(queue);
    TReadMessageForm* reader = Reader(queue);
    ASSERT_NE(reader, nullptr);
    Receive(QStringLiteral("<message from='juliet@example.org/balcony' type='chat'><body>chat line</body></message>"));
    ASSERT_EQ(ChatWindowOf(QStringLiteral("juliet@example.org")), nullptr);
    // Two normal messages came in and the reader took the first; "second" and the chat line make
    // two. The reader's counter must follow the arrival although nobody clicked in it.
    ASSERT_EQ(queue->Count(), 2);
    EXPECT_EQ(reader->MsgReader->StatusPanels[2]->text(), QStringLiteral("Waiting: 2"));

    // Opening the chat takes the chat line alone out of the shared queue, from behind the normal
    // message. The count drops from 2 to 1, and the reader has to be told, or its panel would go
    // on showing "Waiting: 2".
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org"), nullptr);
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->ChatView->PlainText().contains(QStringLiteral("chat line")));
    ASSERT_EQ(queue->Count(), 1);
    EXPECT_EQ(reader->MsgReader->StatusPanels[2]->text(), QStringLiteral("Waiting: 1"));
    EXPECT_TRUE(reader->NextButton->isEnabled());
}

// Reply, reply with quotation and history are offered for a contact but not for a service or
// another resource of the user's own account. Forward does not depend on the sender and stays
// enabled in all three cases.
TEST_F(MessageWindowsTest, ReaderButtonsFollowTheSender)
{
    struct Case
    {
        const char* name;
        QString stanza;
        bool reply;
    };
    const Case cases[] = {
        {"contact", QStringLiteral("<message from='juliet@example.org/b'><body>x</body></message>"), true},
        {"service", QStringLiteral("<message from='icq.example.org'><body>x</body></message>"), false},
        {"own account", QStringLiteral("<message from='romeo@example.org/other'><body>x</body></message>"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receive(c.stanza);
        // The cases come from three different addresses, so the sender is read back from the
        // stanza and the queue is looked up under that address.
        const QString from = ParseXmlString(c.stanza.toUtf8())->GetAttribute("from");
        TZIMessages* queue = Account.UnreadQueue(from);
        ASSERT_NE(queue, nullptr);
        Account.OpenMessageQueue(queue);
        TReadMessageForm* reader = Reader(queue);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->ReplyButton->isEnabled(), c.reply);
        EXPECT_EQ(reader->CReplyButton->isEnabled(), c.reply);
        EXPECT_EQ(reader->HistoryButton->isEnabled(), c.reply);
        EXPECT_TRUE(reader->ForwardButton->isEnabled());
        delete reader;
    }
}

// ---- the frame ------------------------------------------------------------------------

TEST_F(MessageWindowsTest, FrameShowsPeerTextAsPlainTextAndWrapsTheBody)
{
    // The same markup serves as subject and as link description. In the stanza the description has
    // to be escaped: its img element is not closed, so unescaped it would break the XML. After
    // parsing it is the literal text again, and that is what the labels must show, tags included.
    const QString markup = QStringLiteral("<b>bold</b><img src='http://example.org/x.png'>");
    // The 400 letters have no space between them, so the view can't rely on word boundaries alone
    // to fit them into a narrow window.
    const QString longLine = QString(400, u'w');
    ReceiveNormal(longLine + QStringLiteral(" end"), markup,
                  QStringLiteral("<x xmlns='jabber:x:oob'><url>http://example.org/</url><desc>%1</desc></x>")
                      .arg(markup.toHtmlEscaped()));
    Account.OpenMessageQueue(Queue());
    TReadMessageForm* reader = Reader(Queue());
    ASSERT_NE(reader, nullptr);
    TReadMessageFrame* frame = reader->MsgReader;
    // All labels are collected from the frame instead of being named here, so a label added later
    // is held to plain text too.
    for (QLabel* label : frame->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_EQ(frame->SubjectLabel->text(), QStringLiteral("  Subject: ") + markup);
    EXPECT_FALSE(frame->SubjectPanel->isHidden());
    EXPECT_EQ(frame->CommentText->text(), markup);
    EXPECT_EQ(frame->MsgType->currentWidget(), frame->URLTab) << "a link opens on its page";
    // The body wraps at the view's width.
    EXPECT_EQ(frame->MessageViewer->lineWrapMode(), QTextEdit::WidgetWidth);
    // Line counts depend on the width and on the layout having been done. The window therefore
    // gets a fixed size, the message page is brought to the front in place of the link page, and
    // pending events run before the document is examined.
    reader->resize(520, 340);
    frame->MsgType->setCurrentWidget(frame->MessageTab);
    QCoreApplication::processEvents();
    const QTextDocument* doc = frame->MessageViewer->document();
    int lines = 0;
    // Only blocks holding the letter of the long line are counted, and it is the laid-out lines
    // inside a block that matter: one unwrapped paragraph would give 1.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.text().contains(u'w') && b.layout())
            lines += b.layout()->lineCount();
    }
    EXPECT_GT(lines, 1) << "the long body is broken into several lines";
}

// A huge body shows cut in the reader, as in the chat window, whatever
// way the frame shows it; the history keeps it whole.
TEST_F(MessageWindowsTest, AHugeBodyShowsShortenedInTheReaderAndIsKeptWhole)
{
    // The body is 1,048,576 characters without a break. It is shown once as plain text and once
    // through the XHTML part, since the frame could shorten one way and miss the other.
    const QString word(1024 * 1024, u'n');
    for (const bool xhtml : {false, true}) {
        SCOPED_TRACE(xhtml);
        ReceiveNormal(word, QString(),
                      xhtml ? QStringLiteral("<html xmlns='http://jabber.org/protocol/xhtml-im'>"
                                             "<body xmlns='http://www.w3.org/1999/xhtml'>%1</body></html>")
                                  .arg(word)
                            : QString());
        Account.OpenMessageQueue(Queue());
        TReadMessageForm* reader = Reader(Queue());
        ASSERT_NE(reader, nullptr);
        // The shortening is a matter of display: the message object held by the frame keeps the
        // full body.
        EXPECT_EQ(reader->MsgReader->Message().Body, word);
        const QString shown = reader->MsgReader->ViewerText();
        // The viewer's text holds more than the body, such as the note about the cut, so an eighth
        // above the limit is allowed. The note must name exactly the number of characters left
        // out: with a limit of 1000 it would say 1047576 more.
        EXPECT_LT(shown.size(), MaxShownBodyChars + MaxShownBodyChars / 8);
        EXPECT_TRUE(shown.contains(QString::number(word.size() - MaxShownBodyChars) + QStringLiteral(" more")))
            << shown.right(200).toStdString();
        delete reader;
    }
    // Both passes wrote to the same day of the same contact, so two entries are expected, each
    // with the uncut body.
    const THistoryEntries entries = DayEntries(QStringLiteral("juliet@example.org"));
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries)
        EXPECT_EQ(entry->ChildText("body"), word);
}

// The frame chooses its front page from the content: contacts bring up the roster page, an error
// comes before everything else, and a message with only a subject, or with nothing, falls back to
// the message page so that some page is always on show.
TEST_F(MessageWindowsTest, FramePagesFollowWhatTheMessageCarries)
{
    struct Case
    {
        const char* name;
        QString extra;
        QString body;
        QString subject;
        const char* page;
    };
    const Case cases[] = {
        {"only a subject", QString(), QString(), QStringLiteral("s"), "MessageTab"},
        {"nothing at all", QString(), QString(), QString(), "MessageTab"},
        {"contacts", QStringLiteral("<x xmlns='jabber:x:roster'><item jid='nurse@example.org' name='Nurse'/></x>"),
         QStringLiteral("b"), QString(), "RosterTab"},
        {"error over the rest",
         QStringLiteral("<x xmlns='jabber:x:oob'><url>http://e.org/</url></x><error code='404'>gone</error>"),
         QStringLiteral("b"), QString(), "ErrorTab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Elements with empty text are left out altogether, so "nothing at all" is a bare message
        // element. strcmp gives 0 for equal names, which is why the error type stands in the
        // second branch. The four texts are filled in by one call of arg, in one pass, so the
        // inserted content is not searched for placeholders again.
        auto message = TZIMessage::CreateFromTag(
            *ParseXmlString(QStringLiteral("<message from='juliet@example.org/b'%1>%2%3%4</message>")
                                .arg(QString::fromLatin1(strcmp(c.name, "error over the rest") ? "" : " type='error'"),
                                     c.subject.isEmpty() ? QString() : QStringLiteral("<subject>%1</subject>").arg(c.subject),
                                     c.body.isEmpty() ? QString() : QStringLiteral("<body>%1</body>").arg(c.body), c.extra)
                                .toUtf8()),
            true);
        TAdvMsgForm* viewer = ShowAdvMessage(*message);
        TReadMessageFrame* frame = viewer->MsgReader;
        EXPECT_EQ(frame->MsgType->currentWidget()->objectName(), QString::fromLatin1(c.page));
        EXPECT_TRUE(frame->PageVisible(frame->MsgType->currentWidget()));
        // The stanza carries a link as well, yet its page must be hidden: an error suppresses it
        // instead of merely standing in front.
        if (!strcmp(c.name, "error over the rest")) {
            EXPECT_FALSE(frame->PageVisible(frame->URLTab));
        }
        if (!strcmp(c.name, "contacts")) {
            ASSERT_EQ(frame->RosterView->topLevelItemCount(), 1);
            EXPECT_EQ(frame->RosterView->topLevelItem(0)->text(1), QStringLiteral("nurse@example.org"));
            EXPECT_EQ(frame->RosterView->topLevelItem(0)->text(2), QStringLiteral("received"));
            // The account is offline in this test, so the button stays disabled although the list
            // has a contact that could be added.
            EXPECT_FALSE(frame->AddAllBtn->isEnabled()) << "offline nothing is added";
        }
        EXPECT_EQ(viewer->Caption(), Account.DisplayName(QStringLiteral("juliet@example.org/b"), true));
        delete viewer;
    }
}

// Three contacts are offered: one new without a group, one already in the roster, one new with a
// group. Adding sends a single roster set for all chosen contacts, followed by one subscription
// request for each of them.
TEST_F(MessageWindowsTest, OfferedContactsAreAddedWithOneRosterSetAndSubscriptions)
{
    Account.IsOnline = true;
    Account.IsConnecting = false;
    // The guard puts the account back offline on every way out, including the early return of a
    // failed ASSERT.
    const auto offline = qScopeGuard([this] { Account.IsOnline = false; });
    auto message = TZIMessage::CreateFromTag(
        *ParseXmlString("<message from='juliet@example.org/b'><body>friends</body><x xmlns='jabber:x:roster'>"
                        "<item jid='nurse@example.org' name='Nurse'/><item jid='juliet@example.org' name='J'/>"
                        "<item jid='tybalt@example.org' name='Tybalt'><group>Foes</group></item></x></message>"),
        true);
    TFakeSession out;
    auto* viewer = new TAdvMsgForm;
    TReadMessageFrame* frame = viewer->MsgReader;
    // The frame sends through this fake session, so its stanzas can be read from out.Sent in the
    // order they were sent.
    frame->SessionOverride = &out;
    frame->Message().Assign(*message);
    frame->ShowMessageInFrame();
    ASSERT_EQ(frame->RosterView->topLevelItemCount(), 3);
    EXPECT_EQ(frame->MsgType->currentWidget(), frame->RosterTab);
    EXPECT_FALSE(frame->RosterView->topLevelItem(1)->flags() & Qt::ItemIsEnabled) << "already in the roster";
    // The two buttons follow different conditions: one needs a checked row, the other only a
    // contact that can still be added. Checking the first row is what enables the former.
    EXPECT_FALSE(frame->AddBtn->isEnabled());
    EXPECT_TRUE(frame->AddAllBtn->isEnabled());
    frame->RosterView->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(frame->AddBtn->isEnabled());
    frame->AddBtn->click();
    ASSERT_EQ(out.Sent.size(), 2);
    auto set = ParseXmlString(out.Sent[0].toUtf8());
    ASSERT_TRUE(set);
    EXPECT_EQ(set->GetAttribute("type"), QStringLiteral("set"));
    // The first child of the set is the query, and its children are the roster items. The nurse
    // came without a group and is filed under "received".
    ASSERT_EQ(set->Child(0)->ChildCount(), 1);
    EXPECT_EQ(set->Child(0)->Child(0)->GetAttribute("jid"), QStringLiteral("nurse@example.org"));
    EXPECT_EQ(set->Child(0)->Child(0)->ChildText("group"), QStringLiteral("received"));
    auto subscribe = ParseXmlString(out.Sent[1].toUtf8());
    EXPECT_EQ(subscribe->GetAttribute("type"), QStringLiteral("subscribe"));
    EXPECT_EQ(subscribe->GetAttribute("to"), QStringLiteral("nurse@example.org"));

    // Clearing the list makes the next count start from zero. The fake session never answers, so
    // the nurse is not in the roster yet and is sent again with Tybalt, while Juliet is skipped:
    // one set with two items and two subscriptions make three stanzas.
    out.Sent.clear();
    frame->AddAllBtn->click();
    ASSERT_EQ(out.Sent.size(), 3) << "one set of two items, two subscriptions";
    auto all = ParseXmlString(out.Sent[0].toUtf8());
    ASSERT_EQ(all->Child(0)->ChildCount(), 2);
    EXPECT_EQ(all->Child(0)->Child(1)->GetAttribute("jid"), QStringLiteral("tybalt@example.org"));
}

// ---- the composer ---------------------------------------------------------------------

TEST_F(MessageWindowsTest, ReplyFromTheReaderSendsOneNormalMessageWithSubject)
{
    ReceiveNormal(QStringLiteral("line one\nline two"), QStringLiteral("question"));
    Account.OpenMessageQueue(Queue());
    TReadMessageForm* reader = Reader(Queue());
    ASSERT_NE(reader, nullptr);
    reader->CReplyButtonClick();
    // The reader deletes itself later, from the event loop. No loop runs here, so the pending
    // deletions are delivered by hand; otherwise the closed reader would still be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TXForm::FirstForm<TReadMessageForm>(), nullptr) << "the reader closed";
    TNewMessageForm* composer = FindComposer(QStringLiteral("juliet@example.org/balcony"));
    ASSERT_NE(composer, nullptr);
    // The quotation starts with an empty line, each line prefixed.
    EXPECT_TRUE(composer->MessageEditor->PlainText().startsWith(QStringLiteral("\n>")))
        << composer->MessageEditor->PlainText().toStdString();
    EXPECT_TRUE(composer->MessageEditor->PlainText().contains(QStringLiteral(">line two")));
    // With the quotation gone the editor is empty and sending is disabled. The new text is typed
    // as key events, as a user would do it, and has to enable the button again. Its angle brackets
    // and ampersand check that the text survives the way into XML and back.
    composer->MessageEditor->Clear();
    EXPECT_FALSE(composer->SendMessageButton->isEnabled()) << "nothing to send";
    QTest::keyClicks(composer->MessageEditor, QStringLiteral("an <answer> & more"));
    EXPECT_TRUE(composer->SendMessageButton->isEnabled());
    composer->Subject = QStringLiteral("Re: question");
    QTest::keyClick(composer->MessageEditor, Qt::Key_Return, Qt::ControlModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FindComposer(QStringLiteral("juliet@example.org/balcony")), nullptr) << "closed after sending";

    const auto sent = OfflineStanzas();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->GetAttribute("to"), QStringLiteral("juliet@example.org/balcony"));
    // A normal message goes out without a type attribute, since XMPP takes a missing type as
    // normal.
    EXPECT_TRUE(sent[0]->GetAttribute("type").isEmpty()) << "a normal message";
    EXPECT_EQ(sent[0]->ChildText("subject"), QStringLiteral("Re: question"));
    EXPECT_EQ(sent[0]->ChildText("body"), QStringLiteral("an <answer> & more"));
    const THistoryEntries history = DayEntries(QStringLiteral("juliet@example.org"));
    ASSERT_EQ(history.size(), 2u) << "received and sent";
    EXPECT_EQ(history[1]->ChildText("body"), QStringLiteral("an <answer> & more"));
}

// Sends one rich text twice: the spelling dialog is first cancelled, then answered with Ignore.
// The outcome must be a single stanza carrying the plain body and an XHTML version of the same
// words.
TEST_F(MessageWindowsTest, ComposerSendsRichTextAsXhtmlBesideThePlainBodyAfterTheSpellCheck)
{
    SetOption("messages/aspell", QStringLiteral("1"));
    TNewMessageForm* composer = OpenComposer(QStringLiteral("juliet@example.org"));
    TEditorToolbar* t = composer->Toolbar;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->BoldButton->parentWidget(), composer->TextAttrPanel);
    EXPECT_EQ(composer->EditorMenu->actions().count(t->SelectAllItem), 1);
    QStringList asked;
    TSpellAnswer answer = TSpellAnswer::Cancel;
    // This stands in for the spelling dialog. It notes each word it is asked about and offers the
    // first suggestion as the replacement. The variable answer is captured by reference, so
    // changing it later changes the reply without installing a new function.
    t->Speller->Ask = [&](const QString& word, const QStringList& suggestions, QString& replacement) {
        asked << word;
        replacement = suggestions.value(0);
        return answer;
    };
    // A machine may have no dictionary. The cancel step is then skipped, as no question would be
    // asked and the message would go out at once; the rest of the test holds either way.
    const bool speller = !t->Speller->GetDictionaries().isEmpty();

    // Rich mode has to be on before Ctrl+B counts. The shortcut is pressed before and after the
    // first word, so "wherefore" is bold and the remainder is not.
    QTest::mouseClick(t->RichButton, Qt::LeftButton);
    ASSERT_TRUE(t->RichButton->Down());
    QTest::keyClick(composer->MessageEditor, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(composer->MessageEditor, QStringLiteral("wherefore"));
    QTest::keyClick(composer->MessageEditor, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(composer->MessageEditor, QStringLiteral(" <art> thuo"));
    composer->Subject = QStringLiteral("Romeo");
    if (speller) {
        // Cancelled in the spelling dialog: nothing goes out, the window stays.
        QTest::keyClick(composer->MessageEditor, Qt::Key_Return, Qt::ControlModifier);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(asked, QStringList{QStringLiteral("thuo")});
        ASSERT_EQ(FindComposer(QStringLiteral("juliet@example.org")), composer);
        EXPECT_TRUE(OfflineStanzas().empty());
    }
    // Ignore must win over the replacement that the function also filled in: the sent body still
    // says "thuo".
    answer = TSpellAnswer::Ignore;
    QTest::keyClick(composer->MessageEditor, Qt::Key_Return, Qt::ControlModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FindComposer(QStringLiteral("juliet@example.org")), nullptr) << "closed after sending";

    const auto sent = OfflineStanzas();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->ChildText("subject"), QStringLiteral("Romeo"));
    EXPECT_EQ(sent[0]->ChildText("body"), QStringLiteral("wherefore <art> thuo"));
    const TXMLTags htmls = sent[0]->ChildrenNamed("html");
    ASSERT_EQ(htmls.Count(), 1);
    const TXMLTag* html = htmls.Tag(0);
    EXPECT_EQ(html->GetAttribute("xmlns"), QStringLiteral("http://jabber.org/protocol/xhtml-im"));
    // The span has to close directly after "wherefore", which shows that the bold ended with the
    // second Ctrl+B. The typed brackets must be escaped here, while the plain body above reads
    // back with real ones.
    const QString xml = html->ToXml();
    EXPECT_TRUE(xml.contains(QStringLiteral("font-weight: bold;"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral(">wherefore</span>"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("&lt;art&gt;"))) << "text escaped: " << xml.toStdString();
    // The history keeps the plain body.
    const THistoryEntries history = DayEntries(QStringLiteral("juliet@example.org"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]->ChildText("body"), QStringLiteral("wherefore <art> thuo"));
}

// A new composer starts in plain mode: the formatting buttons are disabled and the stanza has a
// body but no html element.
TEST_F(MessageWindowsTest, ComposerInPlainModeSendsNoXhtml)
{
    TNewMessageForm* composer = OpenComposer(QStringLiteral("juliet@example.org"));
    EXPECT_FALSE(composer->Toolbar->RichButton->Down());
    EXPECT_FALSE(composer->Toolbar->BoldButton->isEnabled());
    QTest::keyClicks(composer->MessageEditor, QStringLiteral("plain"));
    composer->SendMessageButtonClick();
    const auto sent = OfflineStanzas();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0]->HasChild("html"));
    EXPECT_EQ(sent[0]->ChildText("body"), QStringLiteral("plain"));
}

// The whole text is selected beforehand, so a missing selection can't be the reason for a disabled
// item and PgpMode alone decides. Mode 0 allows editing; modes 1 to 3 block undo, cut and delete
// but keep copy and select all. The states are worked out when the menu pops up, so this is called
// again after each change of mode.
TEST_F(MessageWindowsTest, ComposerEditorMenuLeavesProtectedTextAlone)
{
    TNewMessageForm* composer = OpenComposer(QStringLiteral("juliet@example.org"));
    TEditorToolbar* t = composer->Toolbar;
    QTest::keyClicks(composer->MessageEditor, QStringLiteral("secret"));
    composer->MessageEditor->selectAll();
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        composer->PgpMode = mode;
        composer->EditorMenuPopup();
        for (QAction* a : {t->UndoItem, t->CutItem, t->DeleteItem})
            EXPECT_EQ(a->isEnabled(), mode == 0) << a->objectName().toStdString();
        EXPECT_TRUE(t->CopyItem->isEnabled());
        EXPECT_TRUE(t->SelectAllItem->isEnabled());
    }
}

TEST_F(MessageWindowsTest, StoredMessageViewerShowsTheFrameAndPrintFollowsThePageBefore)
{
    // SingleMessagePrinter is shared by the whole program. It is replaced by a function that does
    // nothing, and the guard puts the previous one back when the test ends.
    const auto printer = std::exchange(SingleMessagePrinter, [](const QString&, const QStringList&, const RichView&) {});
    const auto restore = qScopeGuard([&] { SingleMessagePrinter = printer; });
    TSingleMessageForm viewer;
    viewer.ContactJid = "juliet@example.org";
    auto plain = TZIMessage::CreateWith(QStringLiteral("juliet@example.org/b"), QStringLiteral("romeo@example.org"),
                                        MessageNormal, QStringLiteral("<i>not italic</i>"), QStringLiteral("<b>s</b>"),
                                        QString(), QString(), QString(), QString());
    auto link = TZIMessage::CreateWith(QStringLiteral("juliet@example.org/b"), QStringLiteral("romeo@example.org"),
                                       MessageNormal, QStringLiteral("see"), QString(),
                                       QStringLiteral("http://example.org/"), QString(), QString(), QString());
    const struct
    {
        const char* name;
        const TZIMessage* message;
        bool print;
    } steps[] = {{"link first: the message page was on show", link.get(), true},
                 {"after the link page", plain.get(), false},
                 {"after the message page", plain.get(), true}};
    // The order of the steps matters, because all of them use one viewer and the print button
    // follows the page that was in front before the new message. The fresh viewer stands on its
    // message page, so the link message enables printing but leaves the link page in front; the
    // first plain message then finds printing disabled and returns to the message page; the second
    // one enables it again.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        viewer.ShowMessage(*step.message, nullptr);
        EXPECT_EQ(viewer.PrintButton->isEnabled(), step.print);
    }
    EXPECT_EQ(viewer.MsgReader->SubjectLabel->textFormat(), Qt::PlainText);
    EXPECT_TRUE(viewer.MsgReader->ViewerText().contains(QStringLiteral("<i>not italic</i>")));
    ASSERT_NE(viewer.Message(), nullptr);
    EXPECT_EQ(viewer.Message()->Subject, QStringLiteral("<b>s</b>"));
}

// Each checked recipient gets a stanza of its own, in list order. Two of the three are resources
// of the same contact, so unchecking one of them shows up in the history too.
TEST_F(MessageWindowsTest, ComposerSendsToEveryCheckedRecipient)
{
    const QStringList recipients = {QStringLiteral("juliet@example.org/a"), QStringLiteral("juliet@example.org/b"),
                                    QStringLiteral("nurse@example.org")};
    TNewMessageForm* composer = OpenComposer(QStringLiteral("Verona"), QString(), QString(), &recipients);
    EXPECT_EQ(composer->CheckedRecipients(), recipients);
    // Row 1 is Juliet's second resource, so stanzas go to recipients 0 and 2. Her history is kept
    // under the address without the resource and has one entry; had the unchecked copy been sent,
    // there would be two.
    composer->ReceipList->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    composer->MessageEditor->setPlainText(QStringLiteral("to the group"));
    composer->SendComposed();
    const auto sent = OfflineStanzas();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]->GetAttribute("to"), recipients[0]);
    EXPECT_EQ(sent[1]->GetAttribute("to"), recipients[2]);
    EXPECT_EQ(DayEntries(QStringLiteral("nurse@example.org")).size(), 1u);
    EXPECT_EQ(DayEntries(QStringLiteral("juliet@example.org")).size(), 1u);
}

// A message with a link but no text is still sendable: its body becomes the address and the
// description on two lines. The chosen menu item decides the type attribute, which stays empty for
// a normal message.
TEST_F(MessageWindowsTest, BodyFallBacksAndMessageTypes)
{
    struct Case
    {
        const char* name;
        QString text, url, desc;
        // A pointer to a member lets the table name the menu item before any composer exists; it
        // is applied to the window opened for that case.
        QAction* TNewMessageForm::*type;
        QString body;
        QString typeAttr;
    };
    const Case cases[] = {
        {"link only", QString(), QStringLiteral("http://e.org/"), QStringLiteral("site"),
         &TNewMessageForm::NormalMessageItem, QStringLiteral("http://e.org/\r\nsite"), QString()},
        {"chat", QStringLiteral("hi"), QString(), QString(), &TNewMessageForm::ChatMessageType, QStringLiteral("hi"),
         QStringLiteral("chat")},
        {"headline", QStringLiteral("news"), QString(), QString(), &TNewMessageForm::HeadlineMessageType,
         QStringLiteral("news"), QStringLiteral("headline")},
    };
    // The offline stanzas are not cleared between cases, so the expected number grows from 1 to 3
    // and the newest stanza is the last one.
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNewMessageForm* composer = OpenComposer(QStringLiteral("juliet@example.org"));
        composer->MessageEditor->setPlainText(c.text);
        composer->UrlBox->setEditText(c.url);
        composer->CommentEdit->setText(c.desc);
        (composer->*c.type)->setChecked(true);
        ASSERT_TRUE(composer->SendMessageButton->isEnabled());
        composer->SendComposed();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto sent = OfflineStanzas();
        ASSERT_EQ(int(sent.size()), ++expected);
        // Carriage returns are dropped on both sides, so the comparison is about the text and its
        // line feeds and not about the line-ending style.
        EXPECT_EQ(sent.back()->ChildText("body").remove(u'\r'), QString(c.body).remove(u'\r'));
        EXPECT_EQ(sent.back()->GetAttribute("type"), c.typeAttr);
    }
}

}  // namespace

// The frame's buttons show the pictures of the shared list they are given.
TEST_F(MessageWindowsTest, TheFramesButtonsShowTheirPictures)
{
    // A message with a link is opened, so the frame under test is one inside a real reader.
    ReceiveNormal(QStringLiteral("see"), QString(),
                  QStringLiteral("<x xmlns='jabber:x:oob'><url>http://example.org/</url><desc>Example</desc></x>"));
    Account.OpenMessageQueue(Queue());
    TReadMessageForm* reader = Reader(Queue());
    ASSERT_NE(reader, nullptr);
    TReadMessageFrame* frame = reader->MsgReader;
    const struct
    {
        QPushButton* button;
        int picture;
    } cases[] = {{frame->AddToFavoritesButton, 81}, {frame->CopyButton, 114}, {frame->AgreeButton, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        // Images of different formats don't compare equal in Qt even when they look the same, so
        // both sides are brought to one format before their pixels are compared.
        const QImage expected = ResModule->Images->Pixmap(c.picture).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(c.button->icon().isNull());
        EXPECT_EQ(c.button->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32), expected);
    }
}

// Each page's tab shows its picture beside its caption; a system message
// has the picture of system messages on its message tab.
TEST_F(MessageWindowsTest, TheFramesTabsShowTheirPictures)
{
    // This one message carries text, a link, a contact and a conference address, so four pages
    // have to be visible at the same time.
    auto everything = TZIMessage::CreateWith(QStringLiteral("juliet@example.org/b"), QStringLiteral("romeo@example.org"),
                                             MessageNormal, QStringLiteral("hi"), QString(),
                                             QStringLiteral("http://example.org/"), QStringLiteral("site"), QString(),
                                             QStringLiteral("Nurse\tnurse@example.org"));
    everything->ConferenceJid = QStringLiteral("lobby@conference.example.org");
    auto error = TZIMessage::CreateWith(QStringLiteral("juliet@example.org/b"), QStringLiteral("romeo@example.org"),
                                        MessageError, QStringLiteral("hi"), QString(), QString(), QString(), QString(),
                                        QString());
    error->ErrorCode = QStringLiteral("404");
    error->ErrorText = QStringLiteral("gone");
    auto system = TZIMessage::CreateWith(QStringLiteral("example.org"), QStringLiteral("romeo@example.org"),
                                         MessageSysmsg, QStringLiteral("maintenance"), QString(), QString(), QString(),
                                         QString(), QString());
    struct Page
    {
        QWidget* TReadMessageFrame::*tab;
        int picture;
    };
    const struct
    {
        const char* name;
        const TZIMessage* message;
        std::vector<Page> pages;
    } cases[] = {
        {"all pages",
         everything.get(),
         {{&TReadMessageFrame::MessageTab, 31},
          {&TReadMessageFrame::URLTab, 60},
          {&TReadMessageFrame::RosterTab, 45},
          {&TReadMessageFrame::InviteTab, 38}}},
        {"error", error.get(), {{&TReadMessageFrame::MessageTab, 31}, {&TReadMessageFrame::ErrorTab, 108}}},
        {"system", system.get(), {{&TReadMessageFrame::MessageTab, 109}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAdvMsgForm* viewer = ShowAdvMessage(*c.message);
        TReadMessageFrame* frame = viewer->MsgReader;
        // A fixed size gives the tab bar a known amount of room before the tabs are grabbed.
        viewer->resize(600, 400);
        QTabBar* bar = frame->MsgType->tabBar();
        for (const Page& page : c.pages) {
            QWidget* tab = frame->*page.tab;
            SCOPED_TRACE(tab->objectName().toStdString());
            // A hidden page has no tab to draw, so visibility is settled before the picture is
            // looked for.
            ASSERT_TRUE(frame->PageVisible(tab));
            const int index = frame->MsgType->indexOf(tab);
            const QPixmap picture = ResModule->Images->Pixmap(page.picture);
            // Drawn in its own tab, not merely set.
            const QImage drawn = bar->grab(bar->tabRect(index)).toImage();
            EXPECT_TRUE(ImageHoldsPicture(drawn, picture.toImage())) << "picture " << page.picture;
        }
        delete viewer;
    }
}

// Follows a received link into a shortcut file below a temporary favorites folder, with the name
// prompt and the error message replaced by functions. Then it checks that an animation placed in
// the message view advances with the frame's timer.
TEST_F(MessageWindowsTest, AReceivedLinkGoesToTheFavoritesAndPicturesMove)
{
    // The registry value is pointed at a temporary directory, so the test writes no files into the
    // user's real favorites and the directory goes away with the test. The registry object ends
    // with its own block, before FavoritesFolder() is asked.
    QTemporaryDir favorites;
    ASSERT_TRUE(favorites.isValid());
    {
        zirk::platform::Registry registry;
        ASSERT_TRUE(registry.OpenKey(
            QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"), true));
        ASSERT_TRUE(registry.WriteString(QStringLiteral("Favorites"), favorites.path()));
    }
    EXPECT_EQ(FavoritesFolder(), favorites.path());
    ReceiveNormal(QStringLiteral("see"), QString(),
                  QStringLiteral("<x xmlns='jabber:x:oob'><url>http://example.org/a?b=1&#10;x</url>"
                                 "<desc>Example page</desc></x>"));
    Account.OpenMessageQueue(Queue());
    TReadMessageForm* reader = Reader(Queue());
    ASSERT_NE(reader, nullptr);
    TReadMessageFrame* frame = reader->MsgReader;
    ASSERT_EQ(frame->MsgType->currentWidget(), frame->URLTab);
    EXPECT_EQ(frame->AddToFavoritesButton->parentWidget(), frame->URLTab);

    // Both functions are globals and the replacements refer to local variables of this test, so
    // the guard must restore them before those locals are gone.
    const auto askText = ReadFrameAskText;
    const auto error = ReadFrameError;
    const auto restore = qScopeGuard([&] {
        ReadFrameAskText = askText;
        ReadFrameError = error;
    });
    QStringList errors;
    ReadFrameError = [&](const QString& text) { errors << text; };
    const QString folder = favorites.path() + QStringLiteral("/ZIRK");
    // The case that writes a file has to come last. The others expect an empty folder, and "My
    // page.url" would still be lying there. Cancelling and an empty name end quietly; a name with
    // a slash or a question mark is refused with one error message.
    const struct
    {
        const char* name;  // null: cancelled
        const char* file;  // null: none written
        bool refused;
    } cases[] = {
        {nullptr, nullptr, false},
        {"", nullptr, false},
        {"a/b", nullptr, true},
        {"why?", nullptr, true},
        {"My page", "My page.url", false},
    };
    for (const auto& c : cases) {
        errors.clear();
        QString offered;
        // The value comes in holding the suggested name and goes out holding the answer; returning
        // false means the prompt was cancelled.
        ReadFrameAskText = [&](const QString&, const QString&, QString& value) {
            offered = value;
            if (!c.name)
                return false;
            value = QString::fromUtf8(c.name);
            return true;
        };
        frame->AddToFavoritesButton->click();
        EXPECT_EQ(offered, u"Example page") << "the description is offered";
        EXPECT_EQ(errors.size(), c.refused ? 1 : 0) << c.name;
        const QStringList written = QDir(folder).entryList(QDir::Files);
        if (!c.file) {
            EXPECT_TRUE(written.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(written, QStringList{QString::fromUtf8(c.file)});
        QFile f(folder + u'/' + QString::fromUtf8(c.file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The received address holds an encoded line feed between "b=1" and "x". Written as it
        // came, it would end the URL line and let the remainder stand as a line of its own in the
        // shortcut file. It is dropped, and the address becomes "a?b=1x".
        EXPECT_EQ(f.readAll(), QByteArray("[InternetShortcut]\r\nURL=http://example.org/a?b=1x\r\n"))
            << "one line, no key slipped in";
    }
    EXPECT_TRUE(errors.isEmpty());

    // Animated pictures of the message move with the frame's timer.
    auto anim = std::make_shared<zirk::platform::RVAnimation>(zirk::test::TwoFrameGif());
    frame->MessageViewer->Document().AddControl(anim, 0, zirk::platform::RVVAlign::Baseline);
    frame->MessageViewer->Format();
    EXPECT_TRUE(frame->GifTimer->isActive());
    // The timer's signal is fired by hand, so the step from frame 0 to frame 1 doesn't depend on
    // waiting for real time to pass.
    QMetaObject::invokeMethod(frame->GifTimer, "timeout");
    EXPECT_EQ(anim->Frame(), 1);
}
