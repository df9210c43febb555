// Normal messages with the main window behind them: queues dropped when the
// main window reloads the spool, the reader and the composer opened from
// the contact list's menus, double click and the tray, and the composer's
// recipients from the contact list.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/createmessage.h"
#include "conversations/editortoolbar.h"
#include "conversations/messageframeread.h"
#include "conversations/readmessage.h"
#include "conversations/rmsgutils.h"
#include "conversations/singlemessage.h"
#include "core/modelsupport.h"
#include "core/ziutil.h"
#include "gui/richviewwidget.h"
#include "gui/rvaspell.h"
#include "gui/te_controlsx.h"
#include "mainwindow/contactmenus.h"
#include "conversations/windowfixtures.h"
#include "mainwindow/messageworld.h"
#include "platform/registry.h"
#include "platform/richview.h"
#include "support/twoframegif.h"

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QScopeGuard>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeWidget>

namespace {

// Adds nothing to the fixture; the class exists so that the tests below form a suite of their own.
class MessageWindowsTest : public TMessageWindowsFixture<MessageWorld>
{
};

// ---- routing and the reader ----------------------------------------------------------


TEST_F(MessageWindowsTest, EmptyQueuesOpenNothingAndAGoneQueueIsNeverTouched)
{
    ReceiveNormal(QStringLiteral("one"));
    TZIMessages* queue = Queue();
    Main->OpenMessageQueue(queue);
    TReadMessageForm* reader = Reader(queue);
    ASSERT_NE(reader, nullptr);
    reader->close();
    // Closing the reader leaves its deletion to a DeferredDelete event. No event loop runs between
    // these lines, so the event is sent by hand before the lookup below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The single message was taken when the reader opened, so both calls meet a queue with nothing
    // to read and must not create a window.
    UpdateMessageReader(queue, false);
    OpenMessageQueue(queue, false);
    EXPECT_EQ(Reader(queue), nullptr);

    // The main window drops the queue (it reloads the spool, which holds
    // nothing of the contact): the open reader disables Next instead of
    // reading freed memory, also when another queue takes its place.
    ReceiveNormal(QStringLiteral("two"));
    Main->OpenMessageQueue(Queue());
    reader = Reader(Queue());
    ASSERT_NE(reader, nullptr);
    Main->LoadUnreadSpool();
    EXPECT_EQ(Queue(), nullptr);
    Receive(QStringLiteral("<message from='nurse@example.org/x'><body>other</body></message>"));
    reader->NextButtonClick();
    EXPECT_FALSE(reader->NextButton->isEnabled());
    EXPECT_EQ(reader->MsgReader->Message().Body, QStringLiteral("two"));
    // Still one message: Next did not take the nurse's queue for the one the reader had been
    // opened on.
    EXPECT_EQ(QueueCount(QStringLiteral("nurse@example.org")), 1);
}

TEST_F(MessageWindowsTest, ContactMenuAndDoubleClickReadTheQueue)
{
    ReceiveNormal(QStringLiteral("via the menu"));
    Main->BuildRosterTree();
    // The node is looked up right after this, so the tree is built first and contact-list changes
    // still pending are applied.
    Main->Contacts().FlushChanges();
    TRosterNode* node = Main->FindContactNode(QStringLiteral("juliet@example.org"));
    ASSERT_NE(node, nullptr);
    Main->RosterMouseDown(node, QPoint(5, 5));
    QAction* read = Main->Menus().Item("UserReadMessagesItem");
    ASSERT_TRUE(read->isVisible());
    ASSERT_TRUE(read->isEnabled());
    // The mouse press leaves the contact menu open. A user's choice would close it before the
    // action runs, so the test hides it by hand.
    Main->Components().UserMenu->hide();
    read->trigger();
    TReadMessageForm* reader = TXForm::FirstForm<TReadMessageForm>();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->MsgReader->Message().Body, QStringLiteral("via the menu"));
    // Deleted at once, not closed: FirstForm() below has to find the reader of the double click
    // and not this one.
    delete reader;

    ReceiveNormal(QStringLiteral("via the double click"));
    Main->DefaultAction(Main->FindContactNode(QStringLiteral("juliet@example.org")));
    reader = TXForm::FirstForm<TReadMessageForm>();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->MsgReader->Message().Body, QStringLiteral("via the double click"));
}

TEST_F(MessageWindowsTest, TrayOpensTheNewestQueueAndSpaceAnswersTheSender)
{
    Receive(QStringLiteral("<message from='nurse@example.org/x'><body>older</body></message>"));
    // Both messages arrive within moments of each other. Moving the nurse's back by 60 seconds
    // leaves no doubt which queue is the newest.
    Main->UnreadQueue(QStringLiteral("nurse@example.org"))->GetItem(0)->DateTime = QDateTime::currentDateTime().addSecs(-60);
    ReceiveNormal(QStringLiteral("newest"));
    Main->TrayIconClick(Qt::LeftButton);
    TReadMessageForm* reader = Reader(Queue());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->MsgReader->Message().Body, QStringLiteral("newest"));
    // The older queue keeps its message: one tray click reads from one queue.
    EXPECT_EQ(QueueCount(QStringLiteral("nurse@example.org")), 1);

    // Space in the view: the composer to the sender, the reader closes.
    QTest::keyClick(reader->MsgReader->MessageViewer, Qt::Key_Space);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TXForm::FirstForm<TReadMessageForm>(), nullptr);
    // The composer is looked up with the resource, since the answer goes to the exact address the
    // message came from.
    EXPECT_NE(FindComposer(QStringLiteral("juliet@example.org/balcony")), nullptr);
}

TEST_F(MessageWindowsTest, OneComposerPerExactJidAndLockedAddressee)
{
    // Windows are matched by the whole address: the same bare address gives the same composer
    // again, while adding /balcony gives a second one.
    TNewMessageForm* bare = OpenComposer(QStringLiteral("juliet@example.org"));
    EXPECT_EQ(OpenComposer(QStringLiteral("juliet@example.org")), bare);
    TNewMessageForm* full = OpenComposer(QStringLiteral("juliet@example.org/balcony"));
    EXPECT_NE(full, bare);
    // The recipients offered in advanced mode come from the contact list, so the tree has to be
    // built before the mode is switched on.
    Main->BuildRosterTree();
    bare->MessageAdvancedModeItemClick();
    EXPECT_FALSE(bare->MessageAdvancedModeItem->isEnabled());
    // Unchecks the recipients, yet the result is a list of one and not an empty list, because the
    // composer was opened for that contact.
    bare->ReceipNoneBtnClick();
    EXPECT_EQ(bare->CheckedRecipients(), QStringList{QStringLiteral("juliet@example.org")})
        << "the addressee stays checked";
    ASSERT_GT(bare->RosterList->topLevelItemCount(), 0);
    // Passing on a contact alone sends the contact lines as the body.
    bare->RosterList->topLevelItem(0)->setCheckState(0, Qt::Checked);
    // Nothing was typed; the checked contact alone is enough to enable sending.
    EXPECT_TRUE(bare->SendMessageButton->isEnabled());
    bare->SendComposed();
    const auto sent = OfflineStanzas();
    // One recipient is checked, so one stanza is expected; the session is offline, so it is read
    // from the offline stanzas.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]->ChildText("body").contains(QStringLiteral("juliet@example.org")));
    // The contact travels twice in the same stanza: as readable lines in the body and as a roster
    // element.
    EXPECT_NE(sent[0]->ToXml().indexOf(QStringLiteral("jabber:x:roster")), -1);
}

TEST_F(MessageWindowsTest, MenusOpenTheComposer)
{
    Main->BuildRosterTree();
    Main->RosterMouseDown(Main->FindContactNode(QStringLiteral("juliet@example.org")), QPoint(5, 5));
    QAction* message = Main->Menus().Item("UserMessageItem");
    ASSERT_TRUE(message->isEnabled());
    Main->Components().UserMenu->hide();
    message->trigger();
    EXPECT_NE(FindComposer(QStringLiteral("juliet@example.org")), nullptr);
    // The history viewer's answers reach the composer too.
    ASSERT_TRUE(SingleMessageComposer);
    // Called directly, as the history viewer would do it. The assertion before it makes sure the
    // hook is set, and the second argument must end up in the editor as plain text.
    SingleMessageComposer(QStringLiteral("nurse@example.org"), QStringLiteral("fwd"), QString());
    TNewMessageForm* forward = FindComposer(QStringLiteral("nurse@example.org"));
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(forward->MessageEditor->PlainText(), QStringLiteral("fwd"));
}

}  // namespace
