// The chat window's transcript: history periods, the viewer menu, saving as
// HTML and printing (to PDF, read back with pdftotext; without a printer
// Print itself saves a PDF file), and the print preview's zoom and paging.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "conversations/messageframeread.h"
#include "conversations/printform.h"
#include "conversations/rmsgutils.h"
#include "gui/modaldriver.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "conversationworld.h"
#include "platform/modules.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPushButton>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace zirk::platform;

namespace {

// Exercises the chat window's transcript and the print form from stored or received messages
// through to what the user gets: the text of the view, a saved HTML file, the clipboard or a PDF.
// A test fills the store or receives a message, opens the chat, triggers actions by name or calls
// their handlers, and reads the outcome back. Printed pages are written to a PDF and turned into
// text or word positions by the pdftotext program, which has to be installed. The English language
// file is loaded for each test, since many checks compare literal English texts, and output files
// go to a temporary folder of the test's own.
class TranscriptTest : public ConversationWorld
{
protected:
    void SetUp() override
    {
        // GoogleTest calls just this override, so the base class's preparation has to be started
        // from here, ahead of the contact added below.
        ConversationWorld::SetUp();
        QFile lng(QStringLiteral(ZIRK_SOURCE_DIR "/data/english.lng"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its texts.
        ASSERT_TRUE(lng.open(QIODevice::ReadOnly));
        LoadLanguageText(lng.readAll(), QStringLiteral("english"));
        AddContact(Juliet, QStringLiteral("Juliet"));
        ASSERT_TRUE(m_out.isValid());
    }

    const QString Juliet = QStringLiteral("juliet@example.org");

    // Stores a chat message from Juliet dated days ago.
    void Store(const QString& body, int daysAgo, int type = MessageChat)
    {
        auto m = TZIMessage::CreateWith(Juliet + QStringLiteral("/b"), QStringLiteral("romeo@example.org/Test"),
                                        type, body, QString(), QString(), QString(), QString(), QString());
        // Whole calendar days are taken off the present moment, so the time of day stays and 0
        // means now.
        m->DateTime = QDateTime::currentDateTime().addDays(-daysAgo);
        Account.SaveToHistory(*m, true);
    }

    TChatForm* Chat()
    {
        TChatForm* chat = OpenChat(Juliet, nullptr);
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // here and the null pointer goes back to the caller.
        EXPECT_TRUE(chat);
        return chat;
    }

    // The name is the action's object name, not its visible text, so this works in any language;
    // an unknown name gives null.
    static QAction* Item(QWidget* w, const char* name) { return w->findChild<QAction*>(QString::fromLatin1(name)); }

    QString OutFile(const QString& name) const { return m_out.filePath(name); }

    static QString Read(const QString& file)
    {
        QFile f(file);
        // A file that cannot be opened reads as empty text. Checks that something is absent
        // therefore need one beside them that something is present.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The text of a PDF as pdftotext reads it.
    static QString PdfText(const QString& pdf)
    {
        QProcess p;
        // The layout option keeps columns side by side as on the page, and the final "-" sends the
        // text to standard output instead of a file.
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        // This is false when the program could not be started as well as when it ran longer than
        // 30 seconds.
        EXPECT_TRUE(p.waitForFinished(30000)) << "pdftotext must be installed";
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The words of a PDF with their left and right edges (points), in
    // reading order, as pdftotext finds them.
    struct TWordBox
    {
        QString Text;
        double Left;
        double Right;
        // Measured from the top of the page, so two words with nearly the same value stand on one
        // line.
        double Top;
    };
    static QList<TWordBox> PdfWords(const QString& pdf)
    {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
        EXPECT_TRUE(p.waitForFinished(30000)) << "pdftotext must be installed";
        const QString html = QString::fromUtf8(p.readAllStandardOutput());
        // Matches one word element of pdftotext's bounding box output. The text is taken as
        // written there, with any character entities left undecoded.
        static const QRegularExpression word(
            QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"[0-9.]+\">([^<]*)</word>"));
        QList<TWordBox> words;
        // The groups follow the attribute order (left 1, top 2, right 3, text 4), while the struct
        // wants text, left, right, top, hence the order 4, 1, 3, 2 below.
        for (const QRegularExpressionMatch& m : word.globalMatch(html))
            words.append({m.captured(4), m.captured(1).toDouble(), m.captured(3).toDouble(), m.captured(2).toDouble()});
        return words;
    }

    static void PrintToPdf(TPrintForm& form, const QString& pdf)
    {
        // The printer is local and so is gone when the function returns, before the caller reads
        // the file. An existing file of that name is replaced, which lets loops reuse one name.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        form.PrintTo(printer);
    }

    // The folder and all files in it are removed with the fixture.
    QTemporaryDir m_out;
};

// The room and chat windows' texts from the language file.
TEST_F(TranscriptTest, TheRoomAndChatWindowsTextsFromTheLanguageFile)
{
    TChatForm* chat = Chat();
    ASSERT_TRUE(chat);
    TGroupChatForm* room = JoinRoomWindow(QStringLiteral("hall@conference.example.org"), QStringLiteral("romeo"),
                                          QString(), false);
    ASSERT_TRUE(room);
    for (QWidget* button : {static_cast<QWidget*>(chat->ScrollLockButton), static_cast<QWidget*>(room->ScrollLockButton)})
        EXPECT_EQ(button->toolTip(), QStringLiteral("Scroll lock")) << button->window()->objectName().toStdString();

    // Kick and ban share their reason prompt: its title fits both.
    const auto ask = TGroupChatForm::AskText;
    QStringList titles;
    // The replacement notes the title and returns false in place of showing a dialog, leaving the
    // reason text as it was.
    TGroupChatForm::AskText = [&](const QString& caption, const QString&, QString&) {
        titles << caption;
        return false;
    };
    // Both handlers below work on this occupant; it is set directly because no menu is opened.
    room->MenuOccupantJid = QStringLiteral("hall@conference.example.org/tybalt");
    room->KickItemClick();
    room->BanItemClick();
    // Put back before the ASSERT that follows. An early return would otherwise leave a static hook
    // holding a reference to the destroyed list.
    TGroupChatForm::AskText = ask;
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0], titles[1]);
    // A title equal for both actions could still speak of kicking, so the word itself is ruled out
    // too.
    EXPECT_FALSE(titles[1].contains(QStringLiteral("kick"), Qt::CaseInsensitive)) << titles[1].toStdString();
    FreeRoomWindows();
}

TEST_F(TranscriptTest, PeriodsShowTheStoredChatMessagesOfTheirDays)
{
    // The ages are spread so that each longer period takes in exactly one more message: 2 days
    // falls within three, 5 within seven, 20 within thirty, 200 within a year, and 800 appears
    // with all messages alone.
    Store(QStringLiteral("said today"), 0);
    Store(QStringLiteral("said two days ago"), 2);
    Store(QStringLiteral("said five days ago"), 5);
    Store(QStringLiteral("said twenty days ago"), 20);
    Store(QStringLiteral("said two hundred days ago"), 200);
    Store(QStringLiteral("said long ago"), 800);
    // It has today's date, which lies in each of the periods, so its absence can come from its
    // type alone.
    Store(QStringLiteral("a normal message today"), 0, MessageNormal);
    TChatForm* chat = Chat();
    const struct
    {
        const char* item;
        int shown;  // how many of the chat messages above, newest first
    } cases[] = {
        {"Last3DaysItem", 2}, {"Last7DaysItem", 3},  {"Last30DaysItem", 4},
        {"LastYearItem", 5},  {"AllMessagesItem", 6}, {"ThisDayItem", 1},
    };
    const QStringList bodies{QStringLiteral("said today"),          QStringLiteral("said two days ago"),
                             QStringLiteral("said five days ago"),  QStringLiteral("said twenty days ago"),
                             QStringLiteral("said two hundred days ago"), QStringLiteral("said long ago")};
    // All periods are loaded in one window, one after the other. A count of 1 shows that a load
    // replaces the view and does not append to it, and the last case goes from six messages back
    // down to one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        Item(chat, c.item)->trigger();
        EXPECT_TRUE(Item(chat, c.item)->isChecked());
        const QString text = chat->ChatView->PlainText();
        for (int i = 0; i < bodies.size(); ++i)
            EXPECT_EQ(text.count(bodies[i]), i < c.shown ? 1 : 0) << bodies[i].toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("a normal message"))) << "only chat messages";
    }
}

TEST_F(TranscriptTest, ChoosingTheCheckedPeriodAgainLoadsNothing)
{
    Store(QStringLiteral("said today"), 0);
    TChatForm* chat = Chat();
    Item(chat, "Last3DaysItem")->trigger();
    // The notice stands in the view but not in the history, so it survives exactly as long as the
    // view is not loaded again.
    chat->AddNoticeLine(QStringLiteral("marker line"));
    Item(chat, "Last3DaysItem")->trigger();
    EXPECT_TRUE(Item(chat, "Last3DaysItem")->isChecked());
    EXPECT_TRUE(chat->ChatView->PlainText().contains(QStringLiteral("marker line"))) << "not loaded again";
    // A different period does load: the marker goes, the stored message is there once, and the
    // check mark leaves the former item.
    Item(chat, "ThisDayItem")->trigger();
    EXPECT_FALSE(chat->ChatView->PlainText().contains(QStringLiteral("marker line"))) << "loaded again";
    EXPECT_EQ(chat->ChatView->PlainText().count(QStringLiteral("said today")), 1);
    EXPECT_FALSE(Item(chat, "Last3DaysItem")->isChecked());
}

// The numbers "#n#" the chat view draws, in document order.
std::vector<int> DrawnEntries(TChatForm* chat)
{
    static const QRegularExpression number(QStringLiteral("#(\\d+)#"));
    std::vector<int> out;
    // This reads the widget's text document, which holds what is drawn. PlainText(), used beside
    // it in the test below, gives the whole transcript, including the part not drawn yet.
    auto it = number.globalMatch(chat->ChatView->document()->toPlainText());
    while (it.hasNext())
        out.push_back(it.next().captured(1).toInt());
    return out;
}

// The start is included and the end is not: from 2 to 5 gives 2, 3, 4, and equal ends give an
// empty list.
std::vector<int> Sequence(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

TEST_F(TranscriptTest, ALongHistoryShowsItsEndAndTheRestWhenScrolledUp)
{
    // More than three times the limit, and no multiple of it, so the part drawn at first cannot
    // cover the period and the last portion fetched is an odd one.
    const int count = 3 * ChatShownLimit + 17;
    QStringList entries;
    const QDateTime start = QDateTime::currentDateTime().addSecs(-count);
    for (int i = 0; i < count; ++i) {
        auto m = TZIMessage::CreateWith(Juliet + QStringLiteral("/b"), QStringLiteral("romeo@example.org/Test"),
                                        MessageChat, QStringLiteral("entry #%1#").arg(i), QString(), QString(),
                                        QString(), QString(), QString());
        // Entries are one second apart: the first is count seconds old, the last one second, so
        // their order in time is the order of their numbers.
        m->DateTime = start.addSecs(i);
        entries << m->ToXml(false);
    }
    // The whole day is written at once from the collected entries, in place of saving each message
    // separately.
    ASSERT_TRUE(RewriteHistoryDay(Juliet, QDate::currentDate(), entries));
    // Follows the store through both passes: the message received at the end of the first is
    // loaded by the window of the second.
    int stored = count;
    for (const bool selectAll : {false, true}) {
        SCOPED_TRACE(selectAll ? "select all" : "scrolling");
        TChatForm* chat = Chat();
        // Saving and printing take the transcript: it holds the whole period.
        EXPECT_EQ(chat->ChatView->PlainText().count(QStringLiteral("entry #")), stored);
        const std::vector<int> drawn = DrawnEntries(chat);
        ASSERT_FALSE(drawn.empty());
        // Starting from the first number drawn, the sequence must run without a gap to the newest
        // entry, so the check covers both order and completeness of the tail.
        EXPECT_EQ(drawn, Sequence(drawn.front(), stored)) << "the end of the period";
        // With 3 limits and 17 entries stored, a bound of two limits means that part of the period
        // is still undrawn at this point.
        EXPECT_LE(drawn.size(), size_t(2 * ChatShownLimit));
        if (selectAll) {
            // Selecting everything has to draw the earlier entries first, otherwise the selection
            // would miss them.
            chat->ViewerSelectAllItemClick();
            EXPECT_EQ(DrawnEntries(chat), Sequence(0, stored));
            EXPECT_TRUE(chat->ChatView->SelectedText().contains(QStringLiteral("entry #0#")));
        } else {
            // Going to the top brings in an earlier portion, and a first shown item of 0 means the
            // start is reached. The cap of ten steps ends the loop if no progress is made, and the
            // check after it then fails.
            for (int step = 0; step < 10 && chat->ChatView->FirstShownItem() > 0; ++step) {
                chat->ChatView->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
                QApplication::processEvents();
            }
            EXPECT_EQ(DrawnEntries(chat), Sequence(0, stored)) << "earlier entries come in order";
        }
        // What comes now is drawn at the end.
        ReceiveChat(Juliet + QStringLiteral("/b"), QStringLiteral("entry #%1#").arg(stored));
        // Numbers start at 0, so the new entry's number equals the count stored before it arrived.
        EXPECT_EQ(DrawnEntries(chat).back(), stored);
        ++stored;
        // Closing the window makes the next pass open a new one that loads from the store.
        delete chat;
    }
}

// The message buttons of a document, its tables' cells included.
void CollectButtons(const RVDocument& doc, std::vector<RVButton*>& out)
{
    for (int i = 0; i < doc.ItemCount(); ++i) {
        const RVItem& item = doc.Item(i);
        // Other controls can stand in a document as well, so the type is tested. The item keeps
        // ownership, and the list gets bare pointers.
        if (item.Kind == RVItemKind::Control)
            if (auto* b = dynamic_cast<RVButton*>(item.Control.get()))
                out.push_back(b);
        // Messages can be laid out in tables, whose cells are documents again, so the walk
        // descends into each cell and keeps the reading order.
        if (item.Kind == RVItemKind::Table)
            for (int r = 0; r < item.Table->RowCount(); ++r)
                for (int c = 0; c < item.Table->ColCount(); ++c)
                    CollectButtons(item.Table->Cell(r, c).Doc, out);
    }
}

// The pointers are valid as long as the view keeps these items; after a reload the list has to be
// fetched again.
std::vector<RVButton*> Buttons(TChatForm* chat)
{
    std::vector<RVButton*> out;
    CollectButtons(chat->ChatView->Document(), out);
    return out;
}

TEST_F(TranscriptTest, MessagesWithMoreThanTheViewShowsGetAButtonThatOpensAViewer)
{
    TChatForm* chat = Chat();
    struct Case
    {
        const char* name;
        QString subject, url;
        bool button;
    };
    // The subject looks like markup on purpose of the later check that the viewer shows it
    // literally, and each of the last two rows has one extra that the transcript line does not
    // show.
    const Case cases[] = {
        {"plain", QString(), QString(), false},
        {"subject", QStringLiteral("<b>bold?</b>"), QString(), true},
        {"link", QString(), QStringLiteral("http://example.org/"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three messages go to the same view, so the count is taken before each and compared
        // by its increase.
        const size_t before = Buttons(chat).size();
        auto m = TZIMessage::CreateWith(Juliet + QStringLiteral("/b"), QStringLiteral("romeo@example.org/Test"),
                                        MessageChat, QStringLiteral("body of ") + QLatin1String(c.name), c.subject,
                                        c.url, QString(), QString(), QString());
        chat->RenderReceivedMessage(*m);
        EXPECT_EQ(Buttons(chat).size(), before + (c.button ? 1 : 0));
    }
    const std::vector<RVButton*> buttons = Buttons(chat);
    // The fixed indices used below rely on these two sizes.
    ASSERT_EQ(buttons.size(), 2u);
    ASSERT_EQ(chat->MessageCopies.size(), 2u);
    // Clicking twice opens two viewers on the same copy.
    buttons[0]->Click();
    buttons[0]->Click();
    QList<TAdvMsgForm*> viewers;
    // The viewers are not handed back by the click, so they are picked out of the list of open
    // forms by their type.
    for (TXForm* f : TXForm::Forms())
        if (auto* v = qobject_cast<TAdvMsgForm*>(f))
            viewers << v;
    ASSERT_EQ(viewers.size(), 2);
    for (TAdvMsgForm* v : viewers) {
        EXPECT_EQ(v->MsgReader->Message().Subject, QStringLiteral("<b>bold?</b>"));
        EXPECT_EQ(v->MsgReader->SubjectLabel->textFormat(), Qt::PlainText) << "peer text stays plain";
        EXPECT_TRUE(v->isVisible());
    }
    QPointer<TAdvMsgForm> first = viewers[0];
    // The button's Tag is the number under which the window keeps its copy of the message.
    QPointer<TAdvMsgForm> linkViewer = chat->ShowMessageCopy(buttons[1]->Tag);
    ASSERT_TRUE(linkViewer);
    EXPECT_EQ(linkViewer->MsgReader->Message().Url, QStringLiteral("http://example.org/"));
    // Two copies are held, so 7 names none, and the call must answer null and open nothing.
    EXPECT_EQ(chat->ShowMessageCopy(7), nullptr);
    // The viewers go with the chat window.
    delete chat;
    // Objects given to deleteLater go away when an event loop delivers that event. No loop runs
    // here, so the pending deletions are delivered by hand before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(linkViewer.isNull());
}

TEST_F(TranscriptTest, StoredMessagesGetButtonsAndAReloadStartsTheCopiesAgain)
{
    // One stored message has a subject and the next has none, so exactly one button is expected
    // from the load.
    auto m = TZIMessage::CreateWith(Juliet + QStringLiteral("/b"), QStringLiteral("romeo@example.org/Test"),
                                    MessageChat, QStringLiteral("look"), QStringLiteral("topic"), QString(),
                                    QString(), QString(), QString());
    Account.SaveToHistory(*m, true);
    Store(QStringLiteral("nothing more"), 0);
    TChatForm* chat = Chat();
    Item(chat, "Last3DaysItem")->trigger();
    EXPECT_EQ(Buttons(chat).size(), 1u);
    EXPECT_EQ(chat->MessageCopies.size(), 1u);
    // Another period is chosen because repeating the checked one would load nothing. The same
    // message comes again, so a copy left over from the first load would make two.
    Item(chat, "ThisDayItem")->trigger();
    EXPECT_EQ(chat->MessageCopies.size(), 1u) << "the copies of the old view are gone";
    ASSERT_EQ(Buttons(chat).size(), 1u);
    // The tag is read from the new button, which shows that the numbering fits the copies made by
    // the reload.
    TAdvMsgForm* viewer = chat->ShowMessageCopy(Buttons(chat)[0]->Tag);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->MsgReader->Message().Subject, QStringLiteral("topic"));
    EXPECT_EQ(viewer->MsgReader->Message().Body, QStringLiteral("look"));
}

TEST_F(TranscriptTest, MenusFollowTheViewAndTheLinkUnderTheMouse)
{
    TChatForm* chat = Chat();
    // The view is emptied first so that the menu is seen in its state without text, then again
    // after a message has arrived.
    chat->ChatView->Clear();
    // The popup handler is what refreshes the items' states, so it is called again after each
    // change below.
    chat->ChatMenuPopup();
    EXPECT_FALSE(Item(chat, "ChatPrintItem")->isEnabled()) << "nothing to print";
    ReceiveChat(Juliet + QStringLiteral("/b"), QStringLiteral("see http://example.org/x please"));
    chat->ChatMenuPopup();
    EXPECT_TRUE(Item(chat, "ChatPrintItem")->isEnabled());

    chat->ViewerMenuPopup();
    // Nothing is selected and the mouse has been over no link yet, so both copy items are off
    // although the view has text.
    EXPECT_FALSE(chat->ViewerCopyItem->isEnabled());
    EXPECT_FALSE(chat->ViewerCopyURLItem->isEnabled());
    EXPECT_TRUE(chat->ViewerClearItem->isEnabled());
    EXPECT_TRUE(chat->ViewerSelectAllItem->isEnabled());

    // Reports a link as the view would when the mouse passes over it; Copy URL then takes this
    // address, not the selection.
    chat->ChatViewRVMouseMove("http://example.org/x");
    chat->ViewerSelectAllItemClick();
    chat->ViewerMenuPopup();
    EXPECT_TRUE(chat->ViewerCopyItem->isEnabled());
    EXPECT_TRUE(chat->ViewerCopyURLItem->isEnabled());
    chat->ViewerCopyURLItemClick();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://example.org/x"));
    // The clipboard held the bare address until now, so finding "please" shows that the selected
    // text replaced it.
    chat->ViewerCopyItemClick();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("please")));
}

TEST_F(TranscriptTest, ClearEmptiesTheViewOnYesAndKeepsTheHistory)
{
    ReceiveChat(Juliet + QStringLiteral("/b"), QStringLiteral("kept in the store"));
    TChatForm* chat = ChatWindowOf(Juliet);
    ASSERT_TRUE(chat);
    const QByteArray stored = DayBytes(Juliet);
    // If nothing had been stored, the later comparison of the bytes would hold for two empty
    // arrays.
    ASSERT_FALSE(stored.isEmpty());
    {
        // Each box has its own scope, so the answer No cannot reach the question asked in the
        // second round.
        zirk::test::TAnswerMessageBox no(QMessageBox::No);
        chat->ViewerClearItemClick();
        EXPECT_TRUE(no.Seen());
    }
    EXPECT_TRUE(chat->ChatView->PlainText().contains(QStringLiteral("kept in the store")));
    {
        zirk::test::TAnswerMessageBox yes(QMessageBox::Yes);
        chat->ViewerClearItemClick();
        EXPECT_TRUE(yes.Seen());
    }
    EXPECT_TRUE(chat->ChatView->Document().IsEmpty());
    // Compared as raw bytes: clearing concerns the view and leaves the day file exactly as it was.
    EXPECT_EQ(DayBytes(Juliet), stored);
    // Loading the day again shows it.
    Item(chat, "Last3DaysItem")->trigger();
    EXPECT_TRUE(chat->ChatView->PlainText().contains(QStringLiteral("kept in the store")));
}

TEST_F(TranscriptTest, SavedHtmlEscapesPeerTextAndWritesPicturesBesideIt)
{
    // The name reaches both the page title and the message header, so it is given markup and a
    // quotation mark to see the escaping in each place.
    Account.Contacts.Find(Juliet)->Name = QStringLiteral("<b>Jul</b>\"iet");
    const QString hostile = QStringLiteral("<script>alert('x')</script> & <img src=x onerror=y> \"q\"");
    SetOption("messages/timeinchat", QStringLiteral("1"));
    ReceiveChat(Juliet + QStringLiteral("/b"), hostile);
    TChatForm* chat = ChatWindowOf(Juliet);
    ASSERT_TRUE(chat);
    // The view must hold the text word for word first. Only then does its absence from the file
    // show that saving escaped it and not that it was lost earlier.
    ASSERT_TRUE(chat->ChatView->PlainText().contains(hostile)) << chat->ChatView->PlainText().toStdString();
    // Two pictures and a link whose target carries line breaks.
    QImage red(4, 3, QImage::Format_ARGB32);
    red.fill(Qt::red);
    chat->ChatView->Document().AddPicture(red, 0);
    chat->ChatView->Document().AddPicture(red, -1);
    // In an HTML attribute the quotation mark would end the link's target and the line break would
    // split it, so neither may arrive in the file unchanged.
    chat->ChatView->Document().AddText(QStringLiteral("link"), RVJumpText, 0, "http://a.example/\r\nX-Evil: 1\"><b");
    // The pictures and the link were put straight into the document, so the view has to lay itself
    // out again.
    chat->ChatView->Format();

    const QString file = OutFile(QStringLiteral("talk.html"));
    ASSERT_TRUE(chat->SaveViewAsHtml(file));
    const QString html = Read(file);
    EXPECT_TRUE(html.contains(QStringLiteral(
        "<META HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; charset=utf-8\">")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img src=x")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>Jul")));
    EXPECT_FALSE(html.contains(QStringLiteral("\"><b")));
    EXPECT_FALSE(html.contains(QStringLiteral("\r\nX-Evil")));
    // Angle brackets and the ampersand become entities, while the single quotes stay as they are.
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;script&gt;alert('x')&lt;/script&gt; &amp; &lt;img")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;Jul&lt;/b&gt;&quot;iet")));
    EXPECT_TRUE(html.contains(QStringLiteral("<title>Chat with &lt;b&gt;Jul&lt;/b&gt;&quot;iet")));
    EXPECT_TRUE(html.contains(QStringLiteral("&nbsp;"))) << "the header's blanks";
    // The pictures are counted from 1 and the number goes into the name: talk.html gives
    // talk.html_1.png and talk.html_2.png in the same folder.
    EXPECT_EQ(chat->PictureCounter, 2);
    for (const char* name : {"talk.html_1.png", "talk.html_2.png"}) {
        const QString png = OutFile(QString::fromLatin1(name));
        QImage saved(png);
        ASSERT_FALSE(saved.isNull()) << name;
        EXPECT_EQ(saved.size(), QSize(4, 3));
        EXPECT_EQ(saved.pixelColor(0, 0), QColor(Qt::red));
        // The page refers to each picture by its full file address in encoded form, so the
        // expected text is built the same way.
        EXPECT_TRUE(html.contains(QUrl::fromLocalFile(png).toString(QUrl::FullyEncoded))) << name;
    }
    // A conversation is private, so neither the group nor other users get the right to read the
    // file.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(TranscriptTest, PrintedTranscriptCarriesTheHeaderAndTheMessages)
{
    ReceiveChat(Juliet + QStringLiteral("/b"), QStringLiteral("wherefore art thou"));
    TChatForm* chat = ChatWindowOf(Juliet);
    ASSERT_TRUE(chat);
    auto* form = new TPrintForm();
    chat->PreviewTranscript(*form);
    EXPECT_EQ(form->Title, QStringLiteral("Chat with Juliet"));
    const QString pdf = OutFile(QStringLiteral("chat.pdf"));
    // The form is never shown in this test; filling it is enough for printing.
    PrintToPdf(*form, pdf);
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Chat with"))) << text.toStdString();
    // The header gives the contact's name followed by the window's current address in angle
    // brackets, so the address is asked of the window and not written out.
    EXPECT_TRUE(text.contains(QStringLiteral("Juliet <") + chat->Jid() + u'>')) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("wherefore art thou"))) << text.toStdString();
    delete form;
}

TEST_F(TranscriptTest, PrintedMessageHasFromToDateAndSubjectWhenItHasOne)
{
    const struct
    {
        const char* subject;
        // States whether a subject line is expected; with an empty subject both the label and the
        // value must be missing.
        bool subjectRow;
    } cases[] = {{"", false}, {"balcony plans", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        auto m = TZIMessage::CreateWith(Juliet + QStringLiteral("/b"), QStringLiteral("romeo@example.org/Test"),
                                        MessageNormal, QStringLiteral("meet me at nine"),
                                        QString::fromLatin1(c.subject), QString(), QString(), QString(), QString());
        // The form lives for one pass, so no header from the previous message can remain in it.
        TPrintForm form;
        form.PreviewMessage(QStringLiteral("ZIRK"), *m);
        const QString pdf = OutFile(QStringLiteral("message.pdf"));
        PrintToPdf(form, pdf);
        const QString text = PdfText(pdf);
        EXPECT_TRUE(text.contains(QStringLiteral("From:"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Juliet <juliet@example.org/b>"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("To:")));
        EXPECT_TRUE(text.contains(QStringLiteral("<romeo@example.org/Test>")));
        EXPECT_TRUE(text.contains(QStringLiteral("Date:")));
        EXPECT_TRUE(text.contains(QStringLiteral("meet me at nine")));
        // Comparing with the flag checks presence in one case and absence in the other with the
        // same line.
        EXPECT_EQ(text.contains(QStringLiteral("Subject:")), c.subjectRow);
        EXPECT_EQ(text.contains(QStringLiteral("balcony plans")), c.subjectRow);
    }
}

// The printed header's labels stand in a column as wide as the longest of
// them, unwrapped; the values begin right after it.
TEST_F(TranscriptTest, PrintedHeaderLabelColumnIsAsWideAsItsLongestLabel)
{
    RichView view;
    view.Document().AddText(QStringLiteral("the talk itself"), 0, 0);
    view.Format();
    const struct
    {
        const char* name;
        // Each entry is a label and a value with "=" between them. "To:=north" prints To: in the
        // first column and north in the second.
        QStringList header;
        // pdftotext reports single words, so a label is represented by its ends: "Saved on the
        // day:" starts with Saved and ends with day:, while for "Subject:" the two are the same
        // word.
        QString longest;  // the last word of the longest label
        QString start;    // its first word
    } cases[] = {
        {"short labels", {QStringLiteral("To:=north"), QStringLiteral("Subject:=south")}, QStringLiteral("Subject:"),
         QStringLiteral("Subject:")},
        {"a label of words",
         {QStringLiteral("Saved on the day:=north"), QStringLiteral("Room:=south")}, QStringLiteral("day:"),
         QStringLiteral("Saved")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPrintForm form;
        form.PreviewView(QStringLiteral("header"), c.header, view);
        const QString pdf = OutFile(QStringLiteral("header.pdf"));
        PrintToPdf(form, pdf);
        const QList<TWordBox> words = PdfWords(pdf);
        // Gives the first word with exactly this text. A word that is not on the page comes back
        // with edges of -1, which the checks for at least 0 then catch.
        const auto find = [&](const QString& text) {
            for (const TWordBox& w : words)
                if (w.Text == text)
                    return w;
            return TWordBox{QString(), -1, -1, -1};
        };
        // Lists all words with their positions, as text@left-right,top, so a failure shows how the
        // page was laid out.
        QString seen;
        for (const TWordBox& w : words)
            seen += QStringLiteral("%1@%2-%3,%4 ").arg(w.Text).arg(w.Left).arg(w.Right).arg(w.Top);
        SCOPED_TRACE(seen.toStdString());
        const TWordBox label = find(c.longest), north = find(QStringLiteral("north")),
                       south = find(QStringLiteral("south")), page = find(QStringLiteral("the"));
        ASSERT_GE(label.Left, 0);
        // Half a point of tolerance allows for rounding, whereas a wrapped label would put its
        // last word a whole line lower.
        EXPECT_NEAR(find(c.start).Top, label.Top, 0.5) << "the label stays on one line";
        ASSERT_GE(north.Left, 0);
        ASSERT_GE(south.Left, 0);
        EXPECT_NEAR(north.Left, south.Left, 0.5) << "the values stand in one column";
        // A few points of cell padding, not half the page.
        EXPECT_GT(north.Left, label.Right);
        // Together with the check above this limits the gap to between 0 and 12 points. A label
        // column as wide as half the page would fail here.
        EXPECT_LT(north.Left - label.Right, 12.0) << "labels end at " << label.Right << ", values begin at "
                                                  << north.Left << ", the text at " << page.Left;
    }
}

TEST_F(TranscriptTest, PreviewPagesAndCountsThem)
{
    RichView view;
    view.Document().AddText(QStringLiteral("one short line"), 0, 0);
    view.Format();
    {
        // A single line fits one page, so there is nowhere to go and both buttons are off.
        auto* form = new TPrintForm();
        form->PreviewView(QStringLiteral("short"), {QStringLiteral("Label=value")}, view);
        form->show();
        EXPECT_EQ(form->RVPrintPreview->pageCount(), 1);
        EXPECT_FALSE(form->PrevButton->isEnabled());
        EXPECT_FALSE(form->NextButton->isEnabled());
        EXPECT_EQ(form->StatusPanel->text(), QStringLiteral("1 of 1"));
        EXPECT_EQ(form->ZoomBox->currentText(), QStringLiteral("Full page"));
        delete form;
    }
    // The lines are added to the first one in the same view. 400 of them need more than two pages,
    // so that page 2 has neighbours on both sides.
    for (int i = 0; i < 400; ++i)
        view.Document().AddText(QStringLiteral("line %1 of a long talk").arg(i), 0, 0);
    view.Format();
    auto* form = new TPrintForm();
    form->PreviewView(QStringLiteral("long"), {}, view);
    form->show();
    const int pages = form->RVPrintPreview->pageCount();
    ASSERT_GT(pages, 2);
    EXPECT_EQ(form->StatusPanel->text(), QStringLiteral("1 of %1").arg(pages)) << "no leading word after showing";
    EXPECT_FALSE(form->PrevButton->isEnabled());
    EXPECT_TRUE(form->NextButton->isEnabled());
    form->NextButtonClick();
    // The status gets the word "Page" once the user has turned a page; right after showing it is
    // just the numbers.
    EXPECT_EQ(form->StatusPanel->text(), QStringLiteral("Page 2 of %1").arg(pages));
    EXPECT_TRUE(form->PrevButton->isEnabled());
    form->PrevButtonClick();
    EXPECT_EQ(form->StatusPanel->text(), QStringLiteral("Page 1 of %1").arg(pages));
    EXPECT_FALSE(form->PrevButton->isEnabled());
    // Every page reaches the PDF.
    const QString pdf = OutFile(QStringLiteral("long.pdf"));
    PrintToPdf(*form, pdf);
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("line 0 of a long talk")));
    EXPECT_TRUE(text.contains(QStringLiteral("line 399 of a long talk")));
    // pdftotext puts a form feed at page ends, so their number shows that the PDF has no fewer
    // pages than the preview, give or take the last one.
    EXPECT_GE(text.count(u'\f'), pages - 1);
    delete form;
}

TEST_F(TranscriptTest, ZoomReadsTheBoxAgainstItsOwnItems)
{
    TPrintForm form;
    // A translated box still fits the width and the page.
    form.ZoomBox->setItemText(7, QStringLiteral("Seitenbreite"));
    // Entries 7 and 8 now have texts the code cannot know, so the fit modes must be recognised by
    // their place in the box and not by English words.
    form.ZoomBox->setItemText(8, QStringLiteral("Ganze Seite"));
    const struct
    {
        int item;
        QPrintPreviewWidget::ZoomMode mode;
        // 2.0 stands for 200 percent. The value -1 marks the fit modes, where no factor is
        // compared.
        double factor;
    } cases[] = {
        {0, QPrintPreviewWidget::CustomZoom, 2.0},  {3, QPrintPreviewWidget::CustomZoom, 0.75},
        {7, QPrintPreviewWidget::FitToWidth, -1},  {8, QPrintPreviewWidget::FitInView, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        form.ZoomBox->setCurrentIndex(c.item);
        // Called directly, as no list is dropped down and closed here.
        form.ZoomBoxCloseUp();
        EXPECT_EQ(form.RVPrintPreview->zoomMode(), c.mode);
        if (c.factor > 0) {
            // When fitting, the factor depends on the size of the preview, so it is compared for
            // the fixed percentages alone.
            EXPECT_DOUBLE_EQ(form.RVPrintPreview->zoomFactor(), c.factor);
        }
    }
}

// Without a printer Print saves the pages as a PDF file, and says so; a
// print that cannot start says so in words.
TEST_F(TranscriptTest, WithoutAPrinterPrintSavesAPdfFileOrSaysWhyNot)
{
    // With a printer set up, Print would not go by way of the file dialog, and the checks below
    // would have nothing to find.
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "a printer is set up here";
    auto m = TZIMessage::CreateWith(Juliet + QStringLiteral("/b"), QStringLiteral("romeo@example.org/Test"),
                                    MessageNormal, QStringLiteral("meet me at nine"), QString(), QString(),
                                    QString(), QString(), QString());
    const struct
    {
        const char* name;
        // The second path lies in a folder that is never created, so the file cannot be opened for
        // writing.
        QString file;
        bool written;
    } cases[] = {
        {"a file", OutFile(QStringLiteral("printed.pdf")), true},
        {"a missing folder", OutFile(QStringLiteral("missing/printed.pdf")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* form = new TPrintForm();
        form->PreviewMessage(QStringLiteral("ZIRK"), *m);
        form->show();
        EXPECT_EQ(form->PrintButton->toolTip(), Msg("print_No_printer"));
        QString title;
        zirk::test::TWhenShown<QFileDialog> pick([&](QFileDialog* d) {
            title = d->windowTitle();
            // This is the object name of the name field inside Qt's own file dialog, not one given
            // by the print form.
            QLineEdit* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            name->setText(c.file);
            // done() is called through the base class because QFileDialog does not make it public.
            // It closes the dialog without the file checks that accept() does, so the path in the
            // missing folder gets through to the printing.
            static_cast<QDialog*>(d)->done(QDialog::Accepted);
        });
        // Waits for the error box before Print is clicked; in the first case it must remain
        // unused.
        zirk::test::TAnswerMessageBox error(QMessageBox::Ok, 5000);
        form->PrintButton->Click();
        EXPECT_TRUE(pick.Seen()) << "Print offers a PDF file";
        EXPECT_EQ(title, Msg("print_No_printer"));
        if (c.written) {
            EXPECT_FALSE(error.Seen()) << error.Text().toStdString();
            EXPECT_TRUE(PdfText(c.file).contains(QStringLiteral("meet me at nine")));
        } else {
            EXPECT_TRUE(error.Seen());
            EXPECT_EQ(error.Text(), Msg("print_Not_printed"));
            EXPECT_FALSE(QFileInfo::exists(c.file));
        }
        delete form;
    }
}

// Without a printer Page Setup says so too and offers the PDF file the
// pages go to, chosen with the same dialog as Print's; Print then starts at
// that file.
TEST_F(TranscriptTest, WithoutAPrinterPageSetupOffersThePdfFile)
{
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "a printer is set up here";
    auto m = TZIMessage::CreateWith(Juliet + QStringLiteral("/b"), QStringLiteral("romeo@example.org/Test"),
                                    MessageNormal, QStringLiteral("meet me at nine"), QString(), QString(),
                                    QString(), QString(), QString());
    auto* form = new TPrintForm();
    form->PreviewMessage(QStringLiteral("ZIRK"), *m);
    form->show();
    const QString chosen = OutFile(QStringLiteral("set up.pdf"));
    QString note, chooserTitle, edited;
    bool offered = false;
    {
        // The setup dialog is worked from this callback while the click on its button is still
        // going on. The results are copied to outer variables, since the dialog is closed by the
        // end of it.
        zirk::test::TWhenShown<QPageSetupDialog> setup([&](QPageSetupDialog* d) {
            auto* label = d->findChild<QLabel*>(QStringLiteral("PdfNote"));
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("PdfFileEdit"));
            auto* choose = d->findChild<QPushButton*>(QStringLiteral("PdfFileButton"));
            // The pointers are tested before the visibility, so a control that does not exist
            // makes the result false without being touched.
            offered = label && edit && choose && label->isVisible() && edit->isVisible() && choose->isVisible();
            // The dialog has to be closed on this path too, or the click would not return; the
            // ASSERT on the flag further down reports the failure.
            if (!offered) {
                d->reject();
                return;
            }
            note = label->text();
            // A file dialog opens on top of the setup dialog, so a second watcher is armed inside
            // the first, before its button is clicked.
            zirk::test::TWhenShown<QFileDialog> pick([&](QFileDialog* f) {
                chooserTitle = f->windowTitle();
                f->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(chosen);
                static_cast<QDialog*>(f)->done(QDialog::Accepted);
            });
            choose->click();
            // Read before accept() closes the dialog: the chosen file must already stand in the
            // edit box.
            edited = edit->text();
            d->accept();
        });
        form->PrintSetupButton->Click();
        ASSERT_TRUE(setup.Seen());
    }
    ASSERT_TRUE(offered) << "the note, the file box and its button";
    EXPECT_EQ(note, Msg("print_No_printer"));
    EXPECT_EQ(chooserTitle, Msg("print_No_printer"));
    EXPECT_EQ(edited, chosen);
    QString started;
    zirk::test::TWhenShown<QFileDialog> pick([&](QFileDialog* d) {
        // The dialog's selection is read before anything is typed, so it can come just from the
        // file picked in Page Setup. value(0) gives an empty text if nothing is selected.
        started = d->selectedFiles().value(0);
        static_cast<QDialog*>(d)->done(QDialog::Accepted);
    });
    form->PrintButton->Click();
    ASSERT_TRUE(pick.Seen());
    EXPECT_EQ(started, chosen);
    EXPECT_TRUE(PdfText(chosen).contains(QStringLiteral("meet me at nine")));
    delete form;
}

// Print support is a module loaded when the first preview opens. Without it
// the preview says why in the preview's place, its controls are off and
// nothing is printed; with it back the next preview works.
TEST_F(TranscriptTest, WithoutPrintSupportThePreviewSaysWhyAndPrintsNothing)
{
    RichView view;
    view.Document().AddText(QStringLiteral("one short line"), 0, 0);
    view.Format();
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // The form looks for the print module while it is constructed, so an empty folder around that
    // one line is enough to make it miss.
    SetModuleFolder(empty.path());
    auto* form = new TPrintForm();
    // Undone at once, so that the second form in this test finds the module again.
    SetModuleFolder(QString());
    EXPECT_EQ(form->RVPrintPreview, nullptr);
    ASSERT_TRUE(form->Unavailable);
    EXPECT_TRUE(form->Unavailable->text().startsWith(QStringLiteral("Printing is not available: ")));
    EXPECT_TRUE(form->Unavailable->text().contains(QStringLiteral("libzirkprint.so"))) << form->Unavailable->text().toStdString();
    // The form has no preview widget now, and filling and showing it must work all the same.
    form->PreviewView(QStringLiteral("short"), {QStringLiteral("Label=value")}, view);
    form->show();
    EXPECT_EQ(form->StatusPanel->text(), QStringLiteral("0 of 0"));
    for (QWidget* w : std::initializer_list<QWidget*>{form->ZoomBox, form->PrevButton, form->NextButton,
                                                      form->PrintSetupButton, form->PrintButton})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // The handlers are called directly because disabled buttons ignore clicks. Each has to cope
    // with the missing preview, and the status then reads page 0 of 0.
    form->ZoomBoxCloseUp();
    form->NextButtonClick();
    form->PrintButtonClick();
    form->PrintSetupButtonClick();
    EXPECT_EQ(form->StatusPanel->text(), QStringLiteral("Page 0 of 0"));
    delete form;

    // The earlier failure must not be remembered: a new form gets its preview, has no message in
    // its place, and counts its one page.
    TPrintForm again;
    ASSERT_TRUE(again.RVPrintPreview);
    EXPECT_EQ(again.Unavailable, nullptr);
    again.PreviewView(QStringLiteral("short"), {}, view);
    EXPECT_EQ(again.RVPrintPreview->pageCount(), 1);
}

}  // namespace
