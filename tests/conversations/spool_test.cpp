// The history window and its stored-message viewer over a filled store,
// plain and encrypted: periods, the search against the store's own search,
// a bad pattern, deleting days and single messages, cancelled jobs, the
// writer's rows while the window is open, one window per contact.
#include "conversations/historyjobs.h"
#include "conversations/messageframeread.h"
#include "conversations/printform.h"
#include "conversations/singlemessage.h"
#include "conversations/spool.h"
#include "core/historydays.h"
#include "core/historysearch.h"
#include "core/language.h"
#include "core/stamps.h"
#include "gui/modaldriver.h"
#include "gui/queryform.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "support/historyroot.h"
#include "support/waituntil.h"

#include "conversationworld.h"
#include "historywindowworld.h"

#include <QClipboard>
#include <QScopeGuard>
#include <QTreeWidget>

using namespace zirk::test;

namespace {

using zirk::test::WaitUntil;

using namespace historywindow;

// Drives the contact history window and its message viewer over a store that holds several days
// for Juliet and one for another contact, once plain and once encrypted. A test opens the window,
// picks a period or a search by triggering the window's own actions, then compares the rows with
// the day files on disk, so that what is shown and what is stored are checked against each other.
// Watchers for previews, message boxes and progress dialogs have to exist before the action that
// brings the dialog up. The composer and printer hooks are process-wide pointers, so a test that
// sets them puts them back through a scope guard.
class HistoryWindowTest : public THistoryWindowFixture<ConversationWorld>
{
};

TEST_P(HistoryWindowTest, TheViewerStepsThroughTheWholeList)
{
    // The viewer's reply and forward need a composer to hand the text to.
    QStringList composed;
    // The hook holds a reference to the local list. The guard on the next line is declared after
    // the list, so it runs first at scope end and clears the hook while the list still lives.
    SingleMessageComposer = [&](const QString& to, const QString&, const QString&) { composed << to; };
    const auto noComposer = qScopeGuard([] { SingleMessageComposer = nullptr; });
    TSpoolForm* w = OpenHistoryWindow(Juliet);
    Item(w, "Last3DaysItem")->trigger();
    TSingleMessageForm* viewer = w->MessageViewer;
    ASSERT_TRUE(viewer);
    // The viewer exists from the moment the window opens and is merely hidden, which is why one
    // pointer taken here serves the whole test.
    EXPECT_FALSE(viewer->isVisible());

    Select(w, MessageRow(w, QStringLiteral("a rose by any other name")));
    EXPECT_TRUE(w->OpenMessageItem->isEnabled());
    Item(w, "OpenMessageItem")->trigger();
    ASSERT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->MsgReader->ViewerText().contains("a rose by any other name"));
    EXPECT_EQ(viewer->Caption(), QStringLiteral("Juliet"));
    EXPECT_TRUE(viewer->ReplyButton->isEnabled()) << "from the contact";
    // Prev reaches the first day row, which carries no message.
    viewer->PrevButton->Click();
    // Nothing earlier carries a message, so Prev turns itself off and the text stays. The
    // following Next then goes on from the message still shown and reaches "would smell as sweet",
    // not the first message again.
    EXPECT_FALSE(viewer->PrevButton->isEnabled());
    EXPECT_TRUE(viewer->MsgReader->ViewerText().contains("a rose by any other name"));

    // Next from the last message of a day goes to the next day's first.
    viewer->NextButton->Click();
    EXPECT_TRUE(viewer->MsgReader->ViewerText().contains("would smell as sweet"));
    EXPECT_FALSE(viewer->ReplyButton->isEnabled()) << "the user's own message";
    EXPECT_FALSE(viewer->CReplyButton->isEnabled());
    // Forwarding stays possible for an own message, as it does not need the sender to be the
    // contact.
    EXPECT_TRUE(viewer->ForwardButton->isEnabled());
    viewer->NextButton->Click();
    EXPECT_TRUE(viewer->MsgReader->ViewerText().contains("what light"));
    // Stepping in the viewer also moves the list's current row and expands the day it lies in, so
    // list and viewer point at the same message.
    EXPECT_EQ(w->MessagesList->currentItem(), MessageRow(w, QStringLiteral("what light")));
    EXPECT_TRUE(w->MessagesList->currentItem()->parent()->isExpanded());
    EXPECT_EQ(viewer->Caption(), QStringLiteral("Juliet")) << "the history's contact, also for own messages";

    // On the last row of the list Next is off.
    Select(w, MessageRow(w, QStringLiteral("parting is such sweet sorrow")));
    Item(w, "OpenMessageItem")->trigger();
    EXPECT_FALSE(viewer->NextButton->isEnabled());
    EXPECT_TRUE(viewer->PrevButton->isEnabled());

    // Copy puts the body on the clipboard; a reload hides the viewer.
    Item(w, "CopyMessageItem")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("parting is such sweet sorrow"));
    Item(w, "ThisDayItem")->trigger();
    EXPECT_FALSE(viewer->isVisible());
}


// A bold text item of a document, or of the cells of its tables.
bool HasBoldText(const zirk::platform::RVDocument& doc, const QString& text)
{
    // A table cell holds a document of its own with its own style table, so the search calls
    // itself on each cell and looks a style number up in the document the item came from.
    for (int i = 0; i < doc.ItemCount(); ++i) {
        const zirk::platform::RVItem& item = doc.Item(i);
        // The whole item text has to match. A plain "bold words" would be one item and would not
        // count, whereas the formatted body has "bold" as an item of its own.
        if (item.Kind == zirk::platform::RVItemKind::Text && item.Text == text
            && (doc.Style().TextStyle(item.StyleNo).Style & zirk::platform::RVBold))
            return true;
        if (item.Table)
            for (int r = 0; r < item.Table->RowCount(); ++r)
                for (int c = 0; c < item.Table->ColCount(); ++c)
                    if (HasBoldText(item.Table->Cell(r, c).Doc, text))
                        return true;
    }
    return false;
}

// Printing one message, from the history list or from its viewer, keeps its
// formatting, under a header naming sender, recipient, date and subject.
TEST_P(HistoryWindowTest, APrintedMessageKeepsItsFormattingUnderItsHeader)
{
    // The plain body and the XHTML body carry the same words, and just the first word is bold in
    // the XHTML, so finding bold text tells which of the two was printed.
    auto m = TZIMessage::CreateWith(Juliet + QStringLiteral("/b"), Own, MessageNormal, QStringLiteral("bold words"),
                                    QStringLiteral("balcony plans"), QString(), QString(), QString(), QString());
    m->Html = QStringLiteral("<html xmlns='http://jabber.org/protocol/xhtml-im'><body>"
                             "<span style='font-weight: bold'>bold</span> words</body></html>");
    m->DateTime = QDateTime(Today.addDays(-3), QTime(9, 0));
    const QString xml = m->ToXml(false);
    // The day is written anew with this one entry, encrypted if the run is, and lies three days
    // back, inside the seven days chosen below.
    ASSERT_TRUE(RewriteHistoryDay(Juliet, Today.addDays(-3), {Encrypted() ? EncryptHistoryEntry(xml) : xml}));
    InstallSingleMessagePrinter();
    // Both hooks would outlive the test, so the guard clears them even when an ASSERT leaves the
    // function early.
    const auto restore = qScopeGuard([] {
        SingleMessagePrinter = nullptr;
        StoredMessagePrinter = nullptr;
    });
    TSpoolForm* w = OpenHistoryWindow(Juliet);
    Item(w, "Last7DaysItem")->trigger();
    TSpoolItem* row = MessageRow(w, QStringLiteral("bold words"));
    ASSERT_TRUE(row);
    Select(w, row);
    ASSERT_TRUE(w->PrintMessageItem->isEnabled());

    QString header;
    bool bold = false;
    {
        // Armed before the trigger. What the checks need is copied into locals, because the
        // callback also closes the form.
        zirk::test::TWhenShown<TPrintForm> preview([&](TPrintForm* f) {
            header = f->PrintHeader->PlainText();
            bold = f->Source() && HasBoldText(*f->Source(), QStringLiteral("bold"));
            f->CloseButtonClick();
        });
        Item(w, "PrintMessageItem")->trigger();
        ASSERT_TRUE(preview.Seen());
    }
    EXPECT_TRUE(bold) << "the XHTML body, not its plain text";
    // The labels are looked up under the same keys as the header uses, so the check does not
    // depend on the language loaded.
    for (const char* part : {"rvprintutils_From", "rvprintutils_To", "rvprintutils_Date", "rvprintutils_Subject"})
        EXPECT_TRUE(header.contains(Msg(part))) << part << header.toStdString();
    EXPECT_TRUE(header.contains(QStringLiteral("<juliet@example.org/b>"))) << header.toStdString();
    EXPECT_TRUE(header.contains(QStringLiteral("balcony plans")));

    // The viewer prints its message view as it stands.
    Select(w, row);
    Item(w, "OpenMessageItem")->trigger();
    TSingleMessageForm* viewer = w->MessageViewer;
    ASSERT_TRUE(viewer && viewer->isVisible());
    ASSERT_TRUE(viewer->PrintButton->isEnabled());
    // Without this reset the second preview could pass on the values left by the first.
    header.clear();
    bold = false;
    {
        zirk::test::TWhenShown<TPrintForm> preview([&](TPrintForm* f) {
            header = f->PrintHeader->PlainText();
            // Compared by address: the viewer hands over the very document it displays, while the
            // list's print above goes through a header with other label keys.
            bold = f->Source() == &viewer->MsgReader->MessageViewer->Document()
                   && HasBoldText(*f->Source(), QStringLiteral("bold"));
            f->CloseButtonClick();
        });
        viewer->PrintButton->Click();
        ASSERT_TRUE(preview.Seen());
    }
    EXPECT_TRUE(bold);
    EXPECT_TRUE(header.contains(Msg("singlemessage_Subject"))) << header.toStdString();
    EXPECT_TRUE(header.contains(QStringLiteral("balcony plans")));
}

// Without a composer or a printer the viewer offers nothing that would do
// nothing.
TEST_P(HistoryWindowTest, WithoutComposerTheViewerOffersNoReply)
{
    // The hooks are taken out before the window opens, and whatever was set before comes back at
    // the end.
    const auto composer = std::exchange(SingleMessageComposer, nullptr);
    const auto printer = std::exchange(SingleMessagePrinter, nullptr);
    const auto stored = std::exchange(StoredMessagePrinter, nullptr);
    const auto restore = qScopeGuard([&] {
        SingleMessageComposer = composer;
        SingleMessagePrinter = printer;
        StoredMessagePrinter = stored;
    });
    TSpoolForm* w = OpenHistoryWindow(Juliet);
    Item(w, "Last3DaysItem")->trigger();
    Select(w, MessageRow(w, QStringLiteral("a rose by any other name")));
    Item(w, "OpenMessageItem")->trigger();
    TSingleMessageForm* viewer = w->MessageViewer;
    ASSERT_TRUE(viewer && viewer->isVisible());
    // This is the message from the contact for which the first test finds Reply enabled, so the
    // missing composer is what turns it off here.
    EXPECT_FALSE(viewer->ReplyButton->isEnabled());
    EXPECT_FALSE(viewer->CReplyButton->isEnabled());
    EXPECT_FALSE(viewer->ForwardButton->isEnabled());
    EXPECT_FALSE(viewer->PrintButton->isEnabled());
    EXPECT_FALSE(w->PrintMessageItem->isEnabled());
}
TEST_P(HistoryWindowTest, SearchFindsTheSameDaysAsTheStore)
{
    TSpoolForm* w = OpenHistoryWindow(Juliet);
    // The patterns cover plain words, anchors, and a case switch with an alternative. For instance
    // "^w.*t$" takes "what light" and "would smell as sweet" but not "wherefore art thou", which
    // ends in u.
    const char* patterns[] = {"rose", "sweet", "^w.*t$", "(?i)GOOD|oldest"};
    for (const char* p : patterns) {
        const QString pattern = QString::fromLatin1(p);
        SCOPED_TRACE(p);
        // A new watch for each pattern starts with no captions, so the next check also says that
        // one search shows exactly one progress dialog.
        ProgressWatch progress;
        SearchFor(w, pattern);
        EXPECT_EQ(progress.Captions, QStringList({QStringLiteral("Juliet")}));
        EXPECT_TRUE(w->SearchMode);
        EXPECT_TRUE(w->SearchMessagesItem->isChecked());

        // The store's own search over the whole range gives the expected result, so the window has
        // to agree with it in matches and in order.
        const THistoryEntries store = SearchHistory(Juliet, pattern, HistoryEarliestDay(), Today);
        QList<QDate> storeDays;
        QStringList storeBodies;
        // A day is added for each hit and repeats are not dropped. "rose" gives two different
        // days, as its bodies lie two days and one day back; a pattern hitting twice in one day
        // would list that day twice.
        for (const auto& e : store) {
            storeDays << ParseStamp(e->GetAttribute("datetime")).date();
            storeBodies << e->ChildText("body");
        }
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(storeDays.isEmpty());
        EXPECT_EQ(DayRows(w), storeDays);
        EXPECT_EQ(RowTexts(w), storeBodies);
    }
    // "rose" stands in two messages of one day: one row for that day.
    SearchFor(w, QStringLiteral("rose"));
    EXPECT_EQ(RowTexts(w), QStringList({"a rose by any other name", "a rose again"}));

    // In the search view deleting and clearing are off; "Show all" leads
    // back to a period view of that day.
    Select(w, MessageRow(w, QStringLiteral("a rose again")));
    EXPECT_FALSE(w->DeleteMessageItem->isEnabled());
    EXPECT_TRUE(w->ShowAllThisDaysMessagesItem->isVisible());
    // The Clear item's state is brought up to date when the menu is about to open, so the signal
    // is sent by hand instead of popping the menu up.
    emit w->MessagesMenu->aboutToShow();
    EXPECT_FALSE(w->MessagesClearItem->isEnabled());
    // The selected hit is from yesterday, so the view changes from the hits to all three of
    // yesterday's messages.
    Item(w, "ShowAllThisDaysMessagesItem")->trigger();
    EXPECT_FALSE(w->SearchMode);
    EXPECT_EQ(RowTexts(w), QStringList({"what light", "wherefore art thou", "a rose again"}));
    Select(w, MessageRow(w, QStringLiteral("what light")));
    EXPECT_FALSE(w->ShowAllThisDaysMessagesItem->isVisible());
    EXPECT_TRUE(w->DeleteMessageItem->isEnabled());
}

TEST_P(HistoryWindowTest, ABadPatternShowsTheExpressionsError)
{
    TSpoolForm* w = OpenHistoryWindow(Juliet);
    TZIRegExpr expression;
    // Compiling the same broken pattern here yields the error code whose text the box is expected
    // to show.
    ASSERT_FALSE(expression.Compile(QStringLiteral("(")));
    ProgressWatch progress;
    TAnswerMessageBox box(QMessageBox::Ok);
    SearchFor(w, QStringLiteral("("));
    ASSERT_TRUE(box.Seen());
    EXPECT_EQ(box.Text(), TZIRegExpr::ErrorMsg(expression.ErrorCode()));
    EXPECT_FALSE(box.Text().isEmpty());
    EXPECT_TRUE(progress.Captions.isEmpty()) << "no job runs";
    EXPECT_TRUE(RowTexts(w).isEmpty());
}

TEST_P(HistoryWindowTest, DeletesExactlyTheChosenDaysAndACancelledClearKeepsTheRest)
{
    TSpoolForm* w = OpenHistoryWindow(Juliet);
    Item(w, "AllMessagesItem")->trigger();

    // Two day rows: their files go, the nurse's file of the same day stays.
    for (int back : {5, 1}) {
        Select(w, DayRow(w, Today.addDays(-back)));
        // The same action serves both kinds of row, and its text follows the selection: a day row
        // gives this plural text, a message row the singular one checked in the next test.
        EXPECT_EQ(w->DeleteMessageItem->text(), QStringLiteral("spool_Delete_messages"));
        Item(w, "DeleteMessageItem")->trigger();
        EXPECT_FALSE(DayRow(w, Today.addDays(-back)));
    }
    EXPECT_FALSE(DayStored(Juliet, 5));
    EXPECT_FALSE(DayStored(Juliet, 1));
    EXPECT_EQ(StoredBodies(Nurse, 1), QStringList({"the nurse's day"}));
    EXPECT_FALSE(QFileInfo::exists(HistoryDayFolder(Today.addDays(-5)))) << "its empty folder goes too";
    EXPECT_EQ(StoredBodies(Juliet, 2), QStringList({"a rose by any other name", "would smell as sweet"}));
    EXPECT_EQ(StoredBodies(Juliet, 0), QStringList({"good night", "parting is such sweet sorrow"}));

    // A third day: the clear of everything before today is cancelled as it
    // starts, and every remaining day is still there.
    const QByteArray before2 = ReadFile(HistoryDayFile(Juliet, Today.addDays(-2)));
    const QByteArray before0 = ReadFile(HistoryDayFile(Juliet, Today));
    // The probe runs as a progress dialog shows and records whether the day before yesterday is
    // still stored at that moment.
    ProgressWatch progress([&] { return DayStored(Juliet, 2); });
    // This cancels the next dialog alone; the same watch goes on to observe the second,
    // uncancelled clear.
    progress.CancelNext = true;
    Item(w, "ClearThisDayItem")->trigger();
    ASSERT_GE(progress.Captions.size(), 1);
    EXPECT_EQ(progress.Captions[0], QStringLiteral("Juliet"));
    EXPECT_EQ(ReadFile(HistoryDayFile(Juliet, Today.addDays(-2))), before2);
    EXPECT_EQ(ReadFile(HistoryDayFile(Juliet, Today)), before0);
    EXPECT_EQ(StoredBodies(Nurse, 1), QStringList({"the nurse's day"}));

    // Not cancelled, it takes every day before today and nothing else.
    Item(w, "ClearThisDayItem")->trigger();
    // Index 2 is the third dialog seen, counted from the cancelled clear's at 0. If there were no
    // third one, value() would give false and the check would fail.
    EXPECT_TRUE(progress.ProbeAtShow.value(2)) << "the work starts once the dialog shows";
    EXPECT_FALSE(DayStored(Juliet, 2));
    EXPECT_EQ(ReadFile(HistoryDayFile(Juliet, Today)), before0);
    EXPECT_EQ(StoredBodies(Nurse, 1), QStringList({"the nurse's day"}));
    EXPECT_EQ(DayRows(w), QList<QDate>({Today})) << "this day is shown again";
}

TEST_P(HistoryWindowTest, DeletingAMessageRewritesOnlyItsDay)
{
    TSpoolForm* w = OpenHistoryWindow(Juliet);
    Item(w, "Last3DaysItem")->trigger();
    const QByteArray otherDay = ReadFile(HistoryDayFile(Juliet, Today.addDays(-2)));
    Select(w, MessageRow(w, QStringLiteral("wherefore art thou")));
    Item(w, "OpenMessageItem")->trigger();
    ASSERT_TRUE(w->MessageViewer->isVisible());
    EXPECT_EQ(w->DeleteMessageItem->text(), QStringLiteral("spool_Delete_message"));
    Item(w, "DeleteMessageItem")->trigger();
    EXPECT_FALSE(w->MessageViewer->isVisible()) << "it showed the deleted message";
    EXPECT_EQ(StoredBodies(Juliet, 1), QStringList({"what light", "a rose again"}));
    // The next delete of the same day still finds its message.
    Select(w, MessageRow(w, QStringLiteral("a rose again")));
    // The first delete moved this message from third to second place in its file, so a position
    // remembered from loading would no longer fit.
    Item(w, "DeleteMessageItem")->trigger();
    EXPECT_EQ(StoredBodies(Juliet, 1), QStringList({"what light"}));
    // The period loaded at the start is still shown, without the two deleted rows and with the
    // other days untouched.
    EXPECT_EQ(RowTexts(w), QStringList({"a rose by any other name", "would smell as sweet", "what light",
                                        "good night", "parting is such sweet sorrow"}));
    EXPECT_EQ(ReadFile(HistoryDayFile(Juliet, Today.addDays(-2))), otherDay);
    EXPECT_EQ(StoredBodies(Nurse, 1), QStringList({"the nurse's day"}));
    const QByteArray rewritten = ReadFile(HistoryDayFile(Juliet, Today.addDays(-1)));
    if (Encrypted()) {
        // The remaining body must not be readable in the raw file, and the one message left
        // accounts for the single encrypted element.
        EXPECT_FALSE(rewritten.contains("what light")) << "nothing decrypted is written back";
        EXPECT_EQ(rewritten.count("<encrypted"), 1);
    }
}

TEST_P(HistoryWindowTest, AMessageStoredWhileOpenShowsUnderToday)
{
    TSpoolForm* w = OpenHistoryWindow(Juliet);
    // A past period, not today's.
    w->LoadRange(Today.addDays(-5), Today.addDays(-5));
    // The message belongs to today, which is outside the period shown, and must get a row all the
    // same.
    ReceiveChat(Juliet + QStringLiteral("/balcony"), QStringLiteral("stored while open"));
    // The row joins the list by the end of the turn.
    ASSERT_TRUE(WaitUntil([&] { return MessageRow(w, QStringLiteral("stored while open")); }));
    TSpoolItem* row = MessageRow(w, QStringLiteral("stored while open"));
    // A message row hangs under its day row, so the parent tells the day it was filed under.
    EXPECT_EQ(static_cast<TSpoolItem*>(row->parent())->Day, Today);
    // It can be deleted like any loaded row.
    Select(w, row);
    // The row was never read from the file by a load, yet deleting has to find its entry there and
    // leave the two older messages of today alone.
    Item(w, "DeleteMessageItem")->trigger();
    EXPECT_FALSE(StoredBodies(Juliet, 0).contains("stored while open"));
    EXPECT_EQ(StoredBodies(Juliet, 0), QStringList({"good night", "parting is such sweet sorrow"}));
}

TEST_P(HistoryWindowTest, TheViewerOnTheLastRowStepsToAMessageStoredAfter)
{
    TSpoolForm* w = OpenHistoryWindow(Juliet);
    Item(w, "Last3DaysItem")->trigger();
    TSingleMessageForm* viewer = w->MessageViewer;
    Select(w, MessageRow(w, QStringLiteral("parting is such sweet sorrow")));
    Item(w, "OpenMessageItem")->trigger();
    ASSERT_TRUE(viewer->isVisible());
    EXPECT_FALSE(viewer->NextButton->isEnabled());
    ReceiveChat(Juliet + QStringLiteral("/balcony"), QStringLiteral("one more word"));
    ASSERT_TRUE(WaitUntil([&] { return MessageRow(w, QStringLiteral("one more word")); }));
    // The arrival alone must turn Next on, as nothing was selected or reopened since it was found
    // off.
    EXPECT_TRUE(viewer->NextButton->isEnabled());
    viewer->NextButton->Click();
    EXPECT_TRUE(viewer->MsgReader->ViewerText().contains("one more word"));
}

TEST_P(HistoryWindowTest, WindowsFreedFromOneListTakeTheirViewersAlong)
{
    for (bool viewerFirst : {false, true}) {
        SCOPED_TRACE(viewerFirst);
        TSpoolForm* w = OpenHistoryWindow(Juliet);
        // A QPointer becomes null when its object is destroyed, which makes the viewer's end
        // visible further down.
        QPointer<TSingleMessageForm> viewer = w->MessageViewer;
        Select(w, MessageRow(w, QStringLiteral("good night")));
        Item(w, "OpenMessageItem")->trigger();
        ASSERT_TRUE(viewer && viewer->isVisible());
        if (viewerFirst) {
            // With the viewer gone first, the window must drop its own pointer, or freeing the
            // window would reach for a destroyed object.
            delete viewer.data();
            EXPECT_EQ(w->MessageViewer, nullptr);
        }
        // This also clears the way for the second pass, which needs a new window and not the one
        // from the first.
        DeleteHistoryWindows();
        EXPECT_FALSE(viewer);
        EXPECT_FALSE(FindHistoryWindow(Juliet));
    }
}

// The flag selects the store: false runs each test on plain files, true on encrypted ones.
INSTANTIATE_TEST_SUITE_P(Store, HistoryWindowTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The returned word ends the test's name, and GoogleTest accepts just
                             // letters, digits and underscores there.
                             return info.param ? std::string("Encrypted") : std::string("Plain");
                         });

}  // namespace
