// The plug-in object and the quarantine window through a recording host:
// what goes on the wire for the window's commands, and which answers the
// plug-in takes.
#include "plugins/antispam/antispamform.h"
#include "plugins/antispam/antispamplugin.h"
#include "plugins/antispam/fecappnl.h"
#include "plugins/antispam/imhttpthread.h"
#include "plugins/antispam/mailform.h"
#include "plugins/antispam/mimeutil.h"
#include "plugins/antispam/optionsform.h"
#include "plugins/antispam/uricheditwithlinks.h"
#include "platform/registry.h"
#include "plugins/antispam/textutil.h"
#include "plugins/antispam/xmlunit.h"
#include "support/barehost.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

using namespace antispam;
using zirk::test::Text;
using zirk::test::Wide;

namespace {

// Records what the plug-in sends and registers; the test answers.
class TRecordingHost final : public zirk::test::TBareHost
{
public:
    // Reads the field at each call, so a test can change the account under a living plug-in.
    ZWideString GetOwnJid() override { return Wide(OwnJid); }
    void SendXml(const ZWideString& xml) override { Sent << Text(xml).toUtf8(); }
    std::int32_t RegisterCallback(const ZWideString& xpath, IZIRKCallbackPlugin*) override
    {
        // The id comes from the count after the append: the first path gets 1 + 40 = 41, the
        // second 2 + 40 = 42. The fixture's answers rely on these two numbers.
        Registered << Text(xpath);
        return Registered.size() + 40;
    }
    // Keeps the order of the calls, which the release test compares.
    void UnregisterCallback(std::int32_t id) override { Unregistered << id; }

    QString OwnJid = QStringLiteral("me@example.org/desk");
    QList<QByteArray> Sent;
    QStringList Registered;
    QList<std::int32_t> Unregistered;
};

// Each test plays both the user and the server. A call on the window or the plug-in puts a request
// into host.Sent; the test reads the id from it and hands a stanza with that id to
// plugin->Callback, which runs directly, without a network. Time stands still unless a test moves
// Now, so time-outs come when the test wants them. Only the tests with real downloads, file
// servers or window activation wait for the event loop.
class QuarantineForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is in place before the plug-in is made, so a request's start and its time-out
        // are both measured with Now.
        SetTickClock([this] { return Now; });
        ASSERT_TRUE(settings.isValid());
        // Set before the plug-in exists, so that it starts from an empty folder and its saves stay
        // inside the temporary one.
        zirk::platform::SetRegistryFolder(settings.path());
        plugin = new TAntiSpamPlugin();
        // The plug-in is counted by reference: this AddRef is matched by the Release in TearDown,
        // or by one in the test itself.
        plugin->AddRef();
        plugin->Init(&host);
        // The window belongs to the plug-in; the pointer must be fetched again whenever a test
        // makes a new plug-in.
        form = plugin->Form();
    }
    void TearDown() override
    {
        // Null when a test has released the plug-in itself, which keeps it from being released
        // twice.
        if (plugin)
            plugin->Release();
        // The clock function captures the fixture, so it has to go before the fixture does. It
        // goes after the release, which may still ask for the time.
        SetTickClock({});
        zirk::platform::SetRegistryFolder(QString());
    }
    // The plug-in and its window made anew, with the settings of folder
    // (the old one keeps its own in the folder it had).
    void Renew(const QString& folder)
    {
        // Released before the registry folder changes, because freeing the window saves its
        // settings; in the other order the old layout would land in the new folder.
        plugin->Release();
        // Starts the ids at 41 again. Without it the new plug-in would get 43 and 44, and the
        // default callback of Answer would no longer be its own.
        host.Registered.clear();
        zirk::platform::SetRegistryFolder(folder);
        plugin = new TAntiSpamPlugin();
        plugin->AddRef();
        plugin->Init(&host);
        form = plugin->Form();
    }
    // Needs at least one request in the list. An answer that makes the window send something more
    // changes the result, so tests that answer out of order keep the id first.
    QByteArray LastId() const { return XMLGetAttribute(host.Sent.last(), "id"); }
    // Answers the last request as the server (no sender).
    bool Answer(const QByteArray& body, std::int32_t callback = 41) { return AnswerId(LastId(), body, callback); }
    // Returns what Callback returns: whether the plug-in took the stanza as an answer to one of
    // its own requests. The default 41 is the id of the result path.
    bool AnswerId(const QByteArray& id, const QByteArray& body, std::int32_t callback = 41)
    {
        // The body goes in as it is, so text inside it must be escaped by the caller, as in "Carl
        // &lt;carl@x&gt;".
        const QByteArray stanza = "<iq type=\"result\" id=\"" + id + "\"><query xmlns=\"talom:iq:antispam\">"
                                  + body + "</query></iq>";
        return plugin->Callback(callback, Wide(QString::fromUtf8(stanza)));
    }
    // Refuses a request as the server: the condition and the server's text.
    bool Refuse(const QByteArray& id, const QByteArray& condition, const QByteArray& text)
    {
        // The condition becomes the name of an element, for example <item-not-found/>, and the
        // text stands beside it; the stanza goes in through 42, the id of the error path.
        const QByteArray stanza = "<iq type=\"error\" id=\"" + id + "\"><error type=\"cancel\"><" + condition
                                  + " xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/><text xmlns=\"urn:ietf:params:"
                                    "xml:ns:xmpp-stanzas\">" + text + "</text></error></iq>";
        return plugin->Callback(42, Wide(QString::fromUtf8(stanza)));
    }
    // Opens the window on an Inbox of `inbox` and a Spam folder of `spam`.
    void OpenWith(const QByteArray& inbox, const QByteArray& spam, const QByteArray& extra = {})
    {
        // The click sends a request only if the window was closed. A test that calls this again
        // has to close the window first, or the answer below would carry the id of an older
        // request.
        plugin->ToolButtonClick(nullptr, 1);
        // A failed ASSERT leaves only this helper, not the test that called it. The extra elements
        // follow the two folders inside the same query.
        ASSERT_TRUE(Answer("<inbox>" + inbox + "</inbox><spam>" + spam + "</spam><filtersenabled/>" + extra));
    }
    // Makes messages whose id and sender come from one name: "a" has the id a and the sender a@x.
    // The tests recognise rows by that sender and requests by that id.
    static QByteArray Items(std::initializer_list<const char*> ids)
    {
        QByteArray out;
        // The date is packed as in a DOS time stamp: years since 1980 from bit 25, month from bit
        // 21, day from bit 16, hour from bit 11. The first item is 1 January 2026, one o'clock,
        // the second two o'clock, so a later item is newer and stands higher in the list. The hour
        // has room for 23 items.
        int n = 0;
        for (const char* id : ids)
            out += QByteArray("<messageitem><id>") + id + "</id><from>" + id + "@x</from><date>"
                   + QByteArray::number(((2026 - 1980) << 25) | (1 << 21) | (1 << 16) | (++n << 11))
                   + "</date></messageitem>";
        return out;
    }
    // The senders from top to bottom as the list shows them, so the order of the result is the
    // sort order.
    QStringList Rows() const
    {
        QStringList out;
        for (int i = 0; i < form->MessageList->topLevelItemCount(); ++i)
            out << form->MessageList->topLevelItem(i)->text(0);
        return out;
    }
    // Selects exactly the given rows, counted from the top, and makes the first one given the
    // current row. The list must not be empty, as its first element is read unconditionally.
    void Select(std::initializer_list<int> rows)
    {
        form->MessageList->clearSelection();
        // Moves the current row without touching the selection. The default would select it as
        // well, and the tests need current and selected to be told apart.
        form->MessageList->setCurrentItem(form->MessageList->topLevelItem(*rows.begin()), 0,
                                          QItemSelectionModel::NoUpdate);
        for (int r : rows)
            form->MessageList->topLevelItem(r)->setSelected(true);
    }

    // Deleted with the fixture, after TearDown has taken the registry off it.
    QTemporaryDir settings;
    TRecordingHost host;
    TAntiSpamPlugin* plugin = nullptr;
    TAntiSpamForm* form = nullptr;
    // Milliseconds, as the clock returns them; a test adds to it to let time pass.
    qint64 Now = 5000;
};

} // namespace

TEST_F(QuarantineForm, TheToolButtonRefreshesFullyOnlyWhenTheWindowWasClosed)
{
    // A full refresh is recognised by its <username/> element. The first click sends one, the
    // second finds the window open and sends nothing, and the third, after close(), sends a full
    // one again.
    plugin->ToolButtonClick(nullptr, 1);
    ASSERT_EQ(host.Sent.size(), 1);
    EXPECT_TRUE(host.Sent[0].contains("<username/>"));
    EXPECT_TRUE(form->isVisible());
    plugin->ToolButtonClick(nullptr, 1);
    EXPECT_EQ(host.Sent.size(), 1) << "brought to the front only";
    form->close();
    plugin->ToolButtonClick(nullptr, 1);
    ASSERT_EQ(host.Sent.size(), 2);
    EXPECT_TRUE(host.Sent[1].contains("<username/>"));
}

// The tool buttons of the window and of the composer show a glyph above
// their caption.
TEST_F(QuarantineForm, ToolButtonsShowAGlyphAboveTheirCaption)
{
    OpenWith(Items({"a"}), Items({"b"}));
    QList<QToolButton*> buttons;
    auto* panel = form->findChild<QToolBar*>(QStringLiteral("ToolPanel"));
    ASSERT_TRUE(panel);
    for (QAction* action : panel->actions())
        if (auto* button = qobject_cast<QToolButton*>(panel->widgetForAction(action)))
            buttons << button;
    // Equal counts mean that each action of the bar has a tool button. A separator or another
    // widget would fail the cast above and leave the list shorter.
    EXPECT_EQ(buttons.size(), panel->actions().size());
    form->NewMailButtonClick();
    // A QPointer turns null by itself if the composer is deleted meanwhile, which a plain pointer
    // would not show.
    QPointer<TMailForm> composer = form->LastComposer.data();
    ASSERT_TRUE(composer);
    // The composer's two buttons join those of the window, so one loop checks them alike.
    buttons << composer->SendMailButton << composer->Attachbutton;
    for (QToolButton* button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_FALSE(button->text().isEmpty());
        EXPECT_FALSE(button->icon().isNull()) << "a glyph";
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << "above the caption";
    }
    composer->MessageEdit->document()->setModified(false);
    delete composer.data();
}

// Every node of the tree shows whole, its count included, also with a
// larger font.
TEST_F(QuarantineForm, TheTreeShowsEveryNodeWithItsCount)
{
    // The application's font is shared by the whole process; it is kept here and set back at the
    // end, so that later tests measure with the usual one.
    const QFont original = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = original;
        // Scaled from the original each time, so the second pass has 1.5 times the standard size
        // and not a multiple of the pass before.
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        QApplication::processEvents();
        // Twelve messages give the Inbox a count of two digits, which makes its text wider than
        // that of the other folder.
        OpenWith(Items({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}), Items({"m"}),
                 "<filters>3\nbad@spam.example\n~From: x\n2:~From: y\n3:~From: z\n1:~From: w</filters>");
        form->show();
        QApplication::processEvents();
        QTreeWidget* tree = form->TreeView;
        ASSERT_TRUE(form->FindNode(NodeWhiteList));
        EXPECT_TRUE(form->FindNode(NodeBlackList)->text(0).contains(u'('));
        // An invalid rectangle would mean a node inside a collapsed branch, and the loop below
        // skips such nodes. This check makes sure that the two lists are among those measured.
        for (const int role : {NodeBlackList, NodeWhiteList})
            EXPECT_TRUE(tree->visualRect(tree->indexFromItem(form->FindNode(role))).isValid()) << "in view";
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            const QModelIndex index = tree->indexFromItem(*it);
            if (!tree->visualRect(index).isValid())
                continue;
            // The left edge contains the indentation of the level; together with the width the
            // text asks for it must end inside the viewport, or the count at the end would be cut.
            EXPECT_LE(tree->visualRect(index).left() + tree->sizeHintForIndex(index).width(), tree->viewport()->width())
                << (*it)->text(0).toStdString();
        }
        // Closed so that the next pass opens the window anew, with a request that OpenWith can
        // answer.
        form->close();
    }
    QApplication::setFont(original);
}

TEST_F(QuarantineForm, CallbacksTakeOnlyTheirOwnAnswers)
{
    // The order matters: results are registered first and get 41, errors second and get 42.
    EXPECT_EQ(host.Registered, (QStringList{QString::fromLatin1(ResultPath), QString::fromLatin1(ErrorPath)}));
    plugin->ToolButtonClick(nullptr, 1);
    // Two ways to be refused: an id the host never gave to the plug-in, and the right callback
    // with a stanza id that belongs to no waiting request.
    EXPECT_FALSE(plugin->Callback(7, Wide(QStringLiteral("<iq type='result' id='x'/>")))) << "a foreign callback id";
    EXPECT_FALSE(plugin->Callback(41, Wide(QStringLiteral("<iq type='result' id='j12'><query/></iq>"))))
        << "the host's own request";
    EXPECT_EQ(QApplication::overrideCursor() != nullptr, true) << "hourglass while the reload waits";
    // A result is taken through the error path's callback too, as the request is found by its
    // stanza id; once nothing waits any more the hourglass goes.
    EXPECT_TRUE(Answer("<inbox/><spam/>", 42));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QuarantineForm, DeletingRowsAndTheirNeighbours)
{
    OpenWith(Items({"a", "b", "c", "d", "e"}), {});
    // Newest first.
    ASSERT_EQ(Rows(), (QStringList{"e@x", "d@x", "c@x", "b@x", "a@x"}));
    const int before = host.Sent.size();
    // Rows 0, 2 and 4 are e, c and a. They are deleted from the bottom, a first, since taking out
    // a row leaves the numbers of those above it unchanged; d and b remain.
    Select({0, 2, 4});
    form->DeleteButtonClick(false);
    ASSERT_EQ(host.Sent.size(), before + 3);
    EXPECT_TRUE(host.Sent[before].contains("<delete><id>a</id><inbox/></delete>")) << "last row first";
    EXPECT_TRUE(host.Sent[before + 1].contains("<delete><id>c</id>"));
    EXPECT_TRUE(host.Sent[before + 2].contains("<delete><id>e</id>"));
    EXPECT_EQ(Rows(), (QStringList{"d@x", "b@x"}));
    // The count in the tree goes down at once, from 5 to 2, although the server has answered none
    // of the three requests.
    EXPECT_TRUE(form->FindNode(NodeInbox)->text(0) == QStringLiteral("Inbox (2)"));

    // Row 0 is now d. With it gone, b moves up and becomes current.
    Select({0});
    form->DeleteButtonClick(false);
    EXPECT_EQ(form->MessageList->currentItem()->text(0), QStringLiteral("b@x")) << "the next row";
    Select({0});
    // With true the message is moved and not deleted: the request says <move>, and the Spam count
    // rises from 0 to 1.
    form->DeleteButtonClick(true);
    EXPECT_TRUE(host.Sent.last().contains("<move><id>b</id><inbox/></move>"));
    EXPECT_EQ(form->FindNode(NodeSpam)->text(0), QStringLiteral("Spam (1)"));
    EXPECT_FALSE(form->MoveAction->isEnabled()) << "the list is empty";
}

// One row deleted: the row after it becomes the current and selected one,
// or, for the last row, the one before it.
TEST_F(QuarantineForm, ARowDeletedAloneHandsTheSelectionToItsNeighbour)
{
    // The rows are c, b, a. Without row 1 (b) the list is c, a and the current row is a; without
    // row 2 (a) it is c, b and, as nothing follows, b is current.
    const struct
    {
        const char* what;
        int row;
        const char* current;
    } cases[] = {
        {"a middle row: the next", 1, "a@x"},
        {"the last row: the previous", 2, "b@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenWith(Items({"a", "b", "c"}), {});
        ASSERT_EQ(Rows(), (QStringList{"c@x", "b@x", "a@x"}));
        Select({c.row});
        form->DeleteButtonClick(false);
        EXPECT_EQ(Rows().size(), 2);
        QTreeWidgetItem* current = form->MessageList->currentItem();
        ASSERT_TRUE(current);
        EXPECT_EQ(current->text(0), QLatin1String(c.current));
        EXPECT_TRUE(current->isSelected());
        // The next case needs a closed window, as only then does opening it ask for the messages
        // again.
        form->close();
    }
}

TEST_F(QuarantineForm, TheFirstListedMessageIsSelectedAndOnlySelectedRowsOpen)
{
    OpenWith(Items({"a", "b", "c"}), {});
    ASSERT_EQ(Rows(), (QStringList{"c@x", "b@x", "a@x"})) << "newest first";
    ASSERT_TRUE(form->MessageList->currentItem());
    // The server named a first, and the selection stays with that message when sorting by date
    // carries it to the last row.
    EXPECT_EQ(form->MessageList->currentItem()->text(0), QStringLiteral("a@x")) << "first as listed, then sorted";
    EXPECT_EQ(form->MessageList->selectedItems(), QList<QTreeWidgetItem*>{form->MessageList->currentItem()});

    // Sorting by another column keeps what the user selected.
    Select({1});
    // The senders in descending order give the same rows as the dates did, so only the selection
    // can show a mistake: it must still be b.
    form->MessageListColumnClick(0);
    ASSERT_EQ(Rows(), (QStringList{"c@x", "b@x", "a@x"})) << "by sender, descending";
    ASSERT_EQ(form->MessageList->selectedItems().size(), 1);
    EXPECT_EQ(form->MessageList->selectedItems().first()->text(0), QStringLiteral("b@x"));

    // A current row that is not selected opens nothing: not by Enter, not by Reply.
    form->activateWindow();
    // Focus and shortcuts work only in the active window, so the keys below are not sent before
    // the window system has made it active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    form->MessageList->setFocus();
    // Clearing the selection leaves the current row in place, which is the very state to be
    // tested: a row with the focus frame that nobody has selected.
    form->MessageList->clearSelection();
    ASSERT_TRUE(form->MessageList->currentItem());
    const int before = host.Sent.size();
    QTest::keyClick(form->MessageList, Qt::Key_Return);
    form->ReplyMailAction->trigger();
    EXPECT_EQ(host.Sent.size(), before);
    EXPECT_EQ(form->LastComposer, nullptr);
    // Row 2 is the message a, so its id has to be in the request.
    Select({2});
    QTest::keyClick(form->MessageList, Qt::Key_Return);
    ASSERT_EQ(host.Sent.size(), before + 1) << "Enter opens the selected row";
    EXPECT_TRUE(host.Sent.last().contains("<id>a</id>"));
}

TEST_F(QuarantineForm, MailboxWithoutInboxAndUserFolders)
{
    // The folder names come in one element, parted by semicolons: Work, Work\Old and Archive.
    // Work\Old is not found as a node under its whole name, while the other two are.
    OpenWith(Items({"a"}), Items({"s"}),
             "<admin/><folders>Work;Work\\Old;Archive</folders><mailboxes><mailbox><mailboxid>p</mailboxid>"
             "<allowinbox>256</allowinbox></mailbox></mailboxes>");
    EXPECT_TRUE(form->FindNode(NodeUserFolder, "Work"));
    EXPECT_TRUE(form->FindNode(NodeUserFolder, "Archive"));
    EXPECT_EQ(form->TitlePanel->text(), QStringLiteral("     Inbox"));
    EXPECT_FALSE(form->TitleImage->pixmap().isNull());
    EXPECT_FALSE(form->FindNode(NodeUserFolder, "Work\\Old"));
    // The <admin/> element in the answer goes with the visible Apply action.
    EXPECT_TRUE(form->ApplyAction->isVisible());
    QTreeWidgetItem* box = form->FindNode(NodeMailboxes)->child(0);
    ASSERT_EQ(box->childCount(), 1) << "Spam only";
    // Changing the current node is enough to send the request; it names the mailbox by its id.
    form->TreeView->setCurrentItem(box->child(0));
    EXPECT_TRUE(host.Sent.last().contains("<mailboxid>p</mailboxid><messages/>"));
    ASSERT_TRUE(Answer("<inbox/><spam>" + Items({"x"}) + "</spam>"));
    EXPECT_EQ(Rows(), QStringList{"x@x"});
    // In the Spam folder of another mailbox a message can be deleted but not moved, so one action
    // is off and the other on.
    EXPECT_FALSE(form->MoveAction->isEnabled());
    EXPECT_TRUE(form->DeleteAction->isEnabled());

    // A user folder; selecting it while it is current goes back to Inbox and Spam.
    form->TreeView->setCurrentItem(form->FindNode(NodeUserFolder, "Work"));
    EXPECT_TRUE(host.Sent.last().contains("<mailboxid/><messages/><folder>Work</folder>"));
    ASSERT_TRUE(Answer("<folder>" + Items({"w"}) + "</folder>"));
    EXPECT_EQ(Rows(), QStringList{"w@x"});
    // Called directly, because setting the same node as current again would emit no change signal.
    // The empty <folder/> in the request marks the way back from the user folder.
    form->TreeViewChange();
    EXPECT_TRUE(host.Sent.last().contains("<folder/>"));
}

TEST_F(QuarantineForm, PeekOnceUnlessShiftAndLinksAndPrograms)
{
    OpenWith(Items({"a"}), {});
    bool shift = false;
    // Stands in for the real keyboard; the variable is captured by reference, so changing it later
    // is enough.
    form->ShiftHeld = [&] { return shift; };
    Select({0});
    const int before = host.Sent.size();
    form->MessageListDblClick();
    // Three steps: the first double click asks for a <bodypeek/>, the second shows the loaded
    // message without asking, and the third, with Shift held, asks for the whole <body/>.
    ASSERT_EQ(host.Sent.size(), before + 1);
    EXPECT_TRUE(host.Sent.last().contains("<bodypeek/><inbox/>"));
    ASSERT_TRUE(Answer("<attachments/><bodypeek>Subject: s\n\nsee https://a.example/x and ftp://b.example/y "
                       "or javascript:alert(1)</bodypeek>"));
    // The answer lists no attachments, so there is nothing for the button to offer.
    EXPECT_TRUE(form->AttachmentButton->isHidden());
    form->MessageListDblClick();
    EXPECT_EQ(host.Sent.size(), before + 1) << "shown again without a request";
    shift = true;
    form->MessageListDblClick();
    EXPECT_TRUE(host.Sent.last().contains("<body/><inbox/>"));

    QList<QUrl> opened;
    // Takes the place of the desktop's handler, so that nothing is really opened and the addresses
    // can be compared.
    form->OpenUrl = [&](const QUrl& url) {
        opened << url;
        return true;
    };
    // Of the four links only the https and the ftp one reach OpenUrl; the script and the local
    // file are dropped, although the link was set and the command called for each.
    for (const char* link : {"https://a.example/x", "ftp://b.example/y", "javascript:alert(1)", "file:///etc/passwd"}) {
        form->ClickedLink = link;
        form->GoToURLClick();
    }
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://a.example/x")), QUrl(QStringLiteral("ftp://b.example/y"))}));

    QStringList started;
    form->StartProgram = [&](const QString& program, const QStringList& args) {
        started << program << args;
        return true;
    };
    // Only the blanks at the ends are removed. The semicolon and the words after it stay part of
    // the program name, and as the list holds program and arguments alike, its single entry shows
    // that no argument was passed.
    form->Settings().MailClient = "  my mailer; rm -rf ~  ";
    form->MailClientActionExecute();
    EXPECT_EQ(started, QStringList{QStringLiteral("my mailer; rm -rf ~")}) << "one program, no shell, no arguments";
}

// The preview marks the web, file-transfer and mail addresses as links,
// each up to the next blank; other text stays plain.
TEST_F(QuarantineForm, ThePreviewMarksLinksOfEachScheme)
{
    OpenWith(Items({"a"}), {});
    Select({0});
    form->MessageListDblClick();
    ASSERT_TRUE(Answer("<attachments/><bodypeek>Subject: s\n\nsee http://a.example/x, HTTPS://b.example/y?q=1 "
                       "ftp://c.example/z mailto:d@example.org javascript:alert(1) www.e.example</bodypeek>"));
    // Positions in the plain text are the ones LinkRangeAt takes, so a search in this string gives
    // the place to ask about.
    const QString shown = form->RichEdit->toPlainText();
    const struct
    {
        const char* text;
        bool link;
    } cases[] = {
        {"http://a.example/x,", true},  {"HTTPS://b.example/y?q=1", true}, {"ftp://c.example/z", true},
        {"mailto:d@example.org", true}, {"javascript:alert(1)", false},    {"www.e.example", false},
        {"see", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const int at = int(shown.indexOf(QLatin1String(c.text)));
        ASSERT_GE(at, 0) << shown.toStdString();
        // The texts are plain ASCII, so their length in bytes is also their length in characters
        // of the shown text.
        const int end = at + int(qstrlen(c.text));
        int from = -1, to = -1;
        EXPECT_EQ(form->RichEdit->LinkRangeAt(at, from, to), c.link);
        if (c.link) {
            EXPECT_EQ(from, at);
            EXPECT_EQ(to, end);
            EXPECT_TRUE(form->RichEdit->LinkRangeAt(end - 1, from, to));
            EXPECT_FALSE(form->RichEdit->LinkRangeAt(end, from, to)) << "the blank after it";
        }
    }
}

TEST_F(QuarantineForm, MailActionsOnlyOnAMessageOnScreen)
{
    OpenWith(Items({"a"}), {});
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    Select({0});
    for (QAction* a : {form->ReplyMailAction, form->ForwardTextAction, form->ForwardMailAction})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    int before = host.Sent.size();
    // The message is not loaded yet, so the shortcut first has to fetch it; the reply opens when
    // the answer has come.
    QTest::keyClick(form->MessageList, Qt::Key_R, Qt::ControlModifier);
    ASSERT_EQ(host.Sent.size(), before + 1) << "Ctrl+R peeks at the message to reply";
    EXPECT_TRUE(host.Sent.last().contains("<bodypeek/>"));
    ASSERT_TRUE(Answer("<attachments/><bodypeek>Subject: s\n\nhi</bodypeek>"));
    // Closes the composer that the reply opened, as it would otherwise stay in front and keep the
    // main window from being active.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != form && w->isVisible())
            w->close();

    // The Black List in front: the message is no longer on screen.
    form->TreeView->setCurrentItem(form->FindNode(NodeBlackList));
    ASSERT_TRUE(form->FilterList->isVisible());
    for (QAction* a : {form->ReplyMailAction, form->ForwardTextAction, form->ForwardMailAction})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    before = host.Sent.size();
    form->activateWindow();
    QTest::keyClick(form->FilterList, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(form->FilterList, Qt::Key_F, Qt::ControlModifier);
    // The third try goes round the disabled actions and calls the method itself, so the method
    // must check for a message on screen on its own.
    form->MailActionExecute(2);
    EXPECT_EQ(host.Sent.size(), before) << "nothing asked for a hidden message";
}

TEST_F(QuarantineForm, TheCaptionPanelsButtonClosesTheWindow)
{
    OpenWith({}, {});
    // Looked up by its name as a QFrame and then cast without a check at run time: the object of
    // this name has to stay a TFECaptionPanel.
    auto* panel = static_cast<TFECaptionPanel*>(form->findChild<QFrame*>(QStringLiteral("CaptionPanel")));
    ASSERT_TRUE(panel);
    const QPoint at = panel->ButtonRect().center();
    // An empty rectangle would mean that the panel draws no button, and the clicks below would hit
    // nothing.
    ASSERT_FALSE(panel->ButtonRect().isNull());
    QTest::mousePress(panel, Qt::LeftButton, {}, at);
    QTest::mouseRelease(panel, Qt::LeftButton, {}, at);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(QuarantineForm, RefreshIntervalAndTimeOuts)
{
    OpenWith({}, {});
    // Two minutes are 120 calls of TimerTimer, one for each second: 119 calls send nothing, the
    // 120th sends the reload.
    form->Settings().RefreshInterval = 2;
    const int before = host.Sent.size();
    for (int i = 0; i < 119; ++i)
        form->TimerTimer();
    EXPECT_EQ(host.Sent.size(), before);
    form->TimerTimer();
    EXPECT_EQ(host.Sent.size(), before + 1);
    EXPECT_TRUE(form->LastError.isEmpty());

    // Unanswered: after the time-out the hourglass goes and the user is told.
    Now += form->Quarantine.RequestTimeoutMs;
    // Tick compares the clock with the time each request was sent; the limit itself counts as
    // expired, since Now has moved by exactly RequestTimeoutMs.
    plugin->Tick();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(form->LastError.isEmpty());
}

TEST_F(QuarantineForm, AMailTheServerNeverFetchesIsReportedAfterFiveMinutes)
{
    EXPECT_EQ(HttpTimeOutMs, 300000) << "attachment downloads wait five minutes for data";
    OpenWith({}, {});
    // A fixed loopback address takes the place of the one the connection would give, so the file
    // server does not depend on the machine's network.
    form->LocalAddressOf = [] { return QByteArray("127.0.0.1"); };
    QFile attachment(settings.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(attachment.open(QIODevice::WriteOnly));
    attachment.write("notes\n");
    // Closed so that the text is written out before the composer reads the file.
    attachment.close();

    form->NewMailButtonClick();
    TMailForm* composer = form->LastComposer;
    ASSERT_TRUE(composer);
    composer->ToEdit->setEditText(QStringLiteral("dora@x"));
    composer->SubjectEdit->setText(QStringLiteral("Minutes"));
    composer->AddAttachment(attachment.fileName());
    ASSERT_TRUE(composer->SendMailButtonClick());
    // The request does not contain the mail but only where to fetch it; the test never does so,
    // which leaves the file server waiting.
    ASSERT_TRUE(host.Sent.last().contains("<urlhostless>:")) << "offered by the one-shot server";

    // In two steps round the limit of 300000 ms: after 299000 the server still runs and nothing is
    // reported, after 301000 it has given up.
    Now += 299000;
    QTest::qWait(0);
    EXPECT_EQ(RunningFileServers(), 1) << "still waiting for the mail server";
    EXPECT_TRUE(form->LastError.isEmpty());
    Now += 2000;
    // The clock has jumped already; the real time is only for the file server to notice it, and
    // ten seconds bound the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->LastError.isEmpty(); }, 10000));
    EXPECT_TRUE(form->LastError.contains(QStringLiteral("\"Minutes\" was not sent")))
        << form->LastError.toStdString();
    EXPECT_TRUE(form->ErrorLabel->isVisible());
    // The error comes together with the end of the server, so no port stays open for a mail that
    // was given up.
    EXPECT_EQ(RunningFileServers(), 0);
}

TEST_F(QuarantineForm, ReleasingThePluginRemovesItsCallbacks)
{
    plugin->Release();
    // Tells TearDown that there is nothing left to release.
    plugin = nullptr;
    EXPECT_EQ(host.Unregistered, (QList<std::int32_t>{41, 42}));
}

TEST_F(QuarantineForm, ReplyQuotesTheMessageAndTheComposerSendsThroughTheWindow)
{
    OpenWith(Items({"a"}), {});
    Select({0});
    form->MessageListDblClick();
    // The address is escaped because the whole mail is text inside an XML element; the subject is
    // an encoded word, which reply and forward treat differently below.
    ASSERT_TRUE(Answer("<attachments/><bodypeek>From: Carl &lt;carl@x&gt;\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\n\n"
                       "a\nb\n</bodypeek>"));
    const int before = host.Sent.size();
    form->ReplyMailAction->trigger();
    // The double click has loaded the message, so the reply is opened at once, without the new
    // request that an unloaded one would need.
    EXPECT_EQ(host.Sent.size(), before) << "the message is loaded already";
    ASSERT_TRUE(form->LastComposer);
    TMailForm* reply = form->LastComposer;
    EXPECT_EQ(reply->BaseCaption(), QStringLiteral("Reply to a message"));
    EXPECT_EQ(reply->ToEdit->currentText(), QStringLiteral("Carl <carl@x>"));
    EXPECT_EQ(reply->SubjectEdit->text(), QStringLiteral("Re: Grüße"));
    // Two empty lines leave room above the quotation for the answer; the line break at the end of
    // the mail makes no third quoted line.
    EXPECT_EQ(reply->MessageEdit->toPlainText(), QStringLiteral("\n\n> a\n> b"));

    // Forward keeps the subject as it stands.
    form->ForwardTextAction->trigger();
    ASSERT_TRUE(form->LastComposer);
    EXPECT_EQ(form->LastComposer->BaseCaption(), QStringLiteral("Forward message text"));
    EXPECT_EQ(form->LastComposer->SubjectEdit->text(), QStringLiteral("Fw: =?UTF-8?B?R3LDvMOfZQ==?="));

    // The composer's request gets an id and waits like the window's own.
    form->SendRequest("<iq type='set'><query xmlns='talom:iq:antispam'><sendmsg/></query></iq>");
    // The request was handed over without an id; the window puts one in behind the type and keeps
    // it as pending, so the answer or a time-out finds it.
    const QByteArray id = LastId();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_TRUE(host.Sent.last().startsWith("<iq type='set' id='" + id + "'>"));
    EXPECT_TRUE(form->Quarantine.IsPending(id));
}

TEST_F(QuarantineForm, ReplyAndRedirectReadHeadersAndBodiesInTheirCharsets)
{
    // One mail per charset: how it comes in, and how the user must see it in the preview, the
    // reply and the redirected copy.
    struct Case
    {
        const char* name;
        QByteArray subject; // the raw Subject header value
        QByteArray charset; // of the body
        QByteArray encoding;
        QByteArray body;
        QString text;    // the subject as the user reads it
        QString content; // the body's first line
    };
    const Case cases[] = {
        {"Latin-1", "=?ISO-8859-1?Q?Caf=E9_report?=", "iso-8859-1", "quoted-printable", "caf=E9 cr=E8me",
         QStringLiteral("Café report"), QStringLiteral("café crème")},
        {"Windows-1252", "=?windows-1252?Q?=80_price?=", "\"windows-1252\"", "base64", "gCA1IJNva5Q=",
         QStringLiteral("€ price"), QStringLiteral("€ 5 “ok”")},
        {"KOI8-R", "=?KOI8-R?B?8NLJ18XU?= =?koi8-r?Q?=ED=C9=D2?=", "KOI8-R", "quoted-printable",
         "=F0=D2=C9=D7=C5=D4", QStringLiteral("Привет Мир"), QStringLiteral("Привет")},
        {"UTF-8", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus Köln", "utf-8", "quoted-printable", "Gr=C3=BC=C3=9Fe",
         QStringLiteral("Grüße aus Köln"), QStringLiteral("Grüße")},
    };
    OpenWith(Items({"a"}), {});
    Select({0});
    bool shift = true; // a new peek for every mail
    // Captures the local flag, which the loop switches around the reply.
    form->ShiftHeld = [&shift] { return shift; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = host.Sent.size();
        // With Shift held the loaded message is not used again. Without this the second case would
        // reply to the mail of the first, as all cases share one row.
        shift = true;
        form->ReplyMailAction->trigger();
        // Back to false before the redirect further down, which must use the message just loaded;
        // with Shift it would send another peek that nobody answers.
        shift = false;
        ASSERT_EQ(host.Sent.size(), before + 1);
        // This answer does two things: it fills the preview and it opens the reply that was
        // waiting for it.
        ASSERT_TRUE(Answer("<attachments/><bodypeek>From: Carl &lt;carl@x&gt;\nSubject: " + c.subject
                           + "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=" + c.charset
                           + "\nContent-Transfer-Encoding: " + c.encoding + "\n\n" + c.body + "\n</bodypeek>"));
        EXPECT_EQ(form->RichEdit->toPlainText(), c.content);
        TMailForm* reply = form->LastComposer;
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->SubjectEdit->text(), QStringLiteral("Re: ") + c.text);
        EXPECT_EQ(reply->MessageEdit->toPlainText(), QStringLiteral("\n\n> ") + c.content);
        ASSERT_TRUE(reply->SendMailButtonClick());
        const QByteArray sent = host.Sent.last();
        // The 6 is the length of "<body>", so the slice begins behind the tag and ends before the
        // closing one. What lies between is the escaped mail, which XMLDecode turns back.
        const qsizetype from = sent.indexOf("<body>") + 6;
        QByteArray mail = XMLDecode(sent.mid(from, sent.indexOf("</body>") - from), false);
        // Whatever charset the original had, the answer's subject goes out as UTF-8 in Base64,
        // with the "Re: " inside the encoded word.
        EXPECT_TRUE(mail.contains("Subject: =?UTF-8?B?" + ("Re: " + c.text).toUtf8().toBase64() + "?="));
        QBuffer buffer(&mail);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QByteArray sentText;
        int skip = 0;
        // Reads the sent mail with the same function that takes incoming ones apart, so the text
        // is compared after a full round trip. Trimming removes the two empty lines above the
        // quotation.
        ExtractBodyText(buffer, sentText, 0, {}, skip);
        EXPECT_EQ(QString::fromUtf8(sentText).trimmed(), QStringLiteral("> ") + c.content);

        form->ForwardMailAction->trigger();
        TMailForm* redirect = form->LastComposer;
        ASSERT_TRUE(redirect);
        EXPECT_EQ(redirect->BaseCaption(), QStringLiteral("Redirect the whole message"));
        // Redirecting shows the subject decoded, unlike the forwarding of the text alone, which
        // keeps the encoded form.
        EXPECT_EQ(redirect->SubjectEdit->text(), QStringLiteral("Fw: ") + c.text);
        EXPECT_EQ(redirect->MessageEdit->toPlainText(), c.content);
        // A redirected mail has no recipient of its own, while the reply took its from the sender.
        redirect->ToEdit->setEditText(QStringLiteral("dora@x"));
        ASSERT_TRUE(redirect->SendMailButtonClick());
        // Here the subject travels as an element of the request, in plain UTF-8 and not as an
        // encoded word.
        EXPECT_TRUE(host.Sent.last().contains("<subject>" + ("Fw: " + c.text).toUtf8() + "</subject>"));
    }
}

TEST_F(QuarantineForm, EncodedHeadersShowDecodedAndThePanesKeepTheirWidths)
{
    // A subject wider than the message pane, in two charsets (within the
    // 255 characters the server's values are kept to).
    const QString tail = QStringLiteral("und Grüße aus Köln, mit einem Betreff, der viel breiter ist als die Liste daneben");
    const QByteArray subject = "=?ISO-8859-1?Q?Caf=E9_cr=E8me?= =?UTF-8?B?" + tail.toUtf8().toBase64() + "?=";
    const QString subjectShown = QStringLiteral("Café crème ") + tail;
    // Guards the test data: a longer subject could arrive shortened, and the comparisons below
    // would then fail for the wrong reason.
    ASSERT_LE(subject.size(), 255);
    // Kept in its encoded form, as the last check compares the value offered for the filter with
    // it.
    const QByteArray from = "=?UTF-8?B?" + QStringLiteral("Zoë Müller").toUtf8().toBase64() + "?= <zoe@x>";
    const QByteArray to = "=?ISO-8859-1?Q?J=F6rg_M=E9ndez?= <me@x>";
    const QByteArray item = "<messageitem><id>a</id><from>" + XMLEncode(from) + "</from><to>" + XMLEncode(to)
                            + "</to><subject>"
                            + subject + "</subject><date>" + QByteArray::number(((2026 - 1980) << 25) | (1 << 21) | (1 << 16))
                            + "</date></messageitem>";
    OpenWith(item, {});
    form->resize(900, 600);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    QSplitter* panes = nullptr;
    // The window has more than one splitter; the horizontal one parts the folder tree on the left
    // from the messages on the right.
    for (QSplitter* split : form->findChildren<QSplitter*>())
        if (split->orientation() == Qt::Horizontal)
            panes = split;
    ASSERT_TRUE(panes);
    panes->setSizes({300, 600});
    QApplication::processEvents();
    // Read back and not taken from the values set, as the splitter may adjust them to its size and
    // to the limits of its panes.
    const QList<int> widths = panes->sizes();

    ASSERT_EQ(form->MessageList->topLevelItemCount(), 1);
    // The list shows the name alone, the header fields further down the name with its address.
    EXPECT_EQ(form->MessageList->topLevelItem(0)->text(0), QStringLiteral("Zoë Müller"));
    EXPECT_EQ(form->MessageList->topLevelItem(0)->text(1), subjectShown);
    Select({0});
    form->MessageListDblClick();
    ASSERT_TRUE(Answer("<attachments/><bodypeek>Subject: " + subject + "\n\nHello</bodypeek>"));
    QApplication::processEvents();
    EXPECT_EQ(form->FromValue->text(), QStringLiteral("Zoë Müller <zoe@x>"));
    EXPECT_EQ(form->ToValue->text(), QStringLiteral("Jörg Méndez <me@x>"));
    EXPECT_EQ(form->SubjectValue->text(), subjectShown);
    // The long subject is now in a header field. If that field asked for the full width of its
    // text, the splitter would take the room from the tree.
    EXPECT_EQ(panes->sizes(), widths) << "the folder tree keeps its width";
    // Nor would a window held at its width by the window manager give the
    // tree's room to the header: the message pane asks for no more than it has.
    EXPECT_LE(panes->widget(1)->minimumSizeHint().width(), widths.value(1));
    // Opened again: still the same.
    form->MessageListDblClick();
    QApplication::processEvents();
    EXPECT_EQ(panes->sizes(), widths);

    // What goes back to the server is the value as it came.
    QByteArray offered;
    // Keeps the value the window proposes and returns false, as a user who cancels, so no filter
    // is added.
    form->AskFilter = [&](bool, QByteArray&, QByteArray& value) {
        offered = value;
        return false;
    };
    form->BlackAction->trigger();
    EXPECT_EQ(offered, from);
}

TEST_F(QuarantineForm, RowsDroppedOnTheTree)
{
    OpenWith(Items({"a", "b"}), Items({"s"}), "<folders>Work;Old</folders>");
    ASSERT_EQ(Rows(), (QStringList{"b@x", "a@x"}));
    // The folder on screen takes no drop, since its messages lie there already; Spam and the
    // filter lists do.
    EXPECT_FALSE(form->TreeViewDragOver(form->FindNode(NodeInbox))) << "the folder shown";
    EXPECT_TRUE(form->TreeViewDragOver(form->FindNode(NodeSpam)));
    EXPECT_TRUE(form->TreeViewDragOver(form->FindNode(NodeBlackList)));
    QTreeWidgetItem* work = form->FindNode(NodeUserFolder, "Work");
    // Hovering over a user folder stores its name, and the drop uses it as the destination; that
    // is why this call comes before the drop, as in a real drag.
    ASSERT_TRUE(form->TreeViewDragOver(work));
    EXPECT_EQ(form->DropTargetFolder(), "Work");
    Select({0});
    form->TreeViewDragDrop(work);
    // Row 0 is b. It leaves the list at once, and the request names the source as <inbox/> and the
    // destination as Work.
    EXPECT_TRUE(host.Sent.last().contains("<move><id>b</id><destination>Work</destination><inbox/></move>"));
    EXPECT_EQ(Rows(), QStringList{"a@x"});
    EXPECT_EQ(form->DropTargetFolder(), "") << "forgotten after the drop";
    EXPECT_EQ(form->FindNode(NodeSpam)->text(0), QStringLiteral("Spam (1)")) << "not moved to Spam";

    // Dropped on the white list: the sender of the selected row is offered.
    QByteArray offered;
    bool asWhite = false;
    form->AskFilter = [&](bool white, QByteArray&, QByteArray& value) {
        asWhite = white;
        offered = value;
        return false;
    };
    Select({0});
    // The same order for a filter list: first over the node, then the drop. What is offered is the
    // sender, a@x, and not the id of the message.
    ASSERT_TRUE(form->TreeViewDragOver(form->FindNode(NodeWhiteList)));
    form->TreeViewDragDrop(form->FindNode(NodeWhiteList));
    EXPECT_TRUE(asWhite);
    EXPECT_EQ(offered, "a@x");
}

// The layout goes with every save of the settings: the options confirmed
// and the window freed.
TEST_F(QuarantineForm, TheLayoutIsKeptWithTheSettings)
{
    plugin->ToolButtonClick(nullptr, 1);
    // A geometry, a column width and a sort column, each different from what a new window would
    // have to show by itself, are followed through the file into the next plug-in.
    form->setGeometry(40, 50, 800, 600);
    form->MessageList->setColumnWidth(1, 222);
    form->Settings().SortColumn = 4;

    // Options, OK: the place is in the file at once.
    const QRect place = form->geometry();
    // OptionsClick does not return before the dialog is closed, so the click on OK has to come
    // from a timer that runs inside the dialog's own event loop.
    QTimer ok;
    ok.setInterval(10);
    QObject::connect(&ok, &QTimer::timeout, [&] {
        // The dialog may not be there, or not shown, at the first ticks; the timer then simply
        // tries again 10 ms later.
        if (auto* options = form->findChild<TOptionsForm*>(); options && options->isVisible())
            options->OKButton->click();
    });
    ok.start();
    // If OK does not close the dialog, it is rejected after ten seconds, so the test fails and
    // does not hang. With the form as context the call is dropped if the form is gone.
    QTimer::singleShot(10000, form, [&] { // a bound, not a wait
        if (auto* options = form->findChild<TOptionsForm*>())
            options->reject();
    });
    form->OptionsClick();
    ok.stop();
    // Read from the stored settings and not from the window, which shows that confirming the
    // options wrote the layout without waiting for the window to be freed.
    const TAntiSpamSettings saved = LoadAntiSpamSettings().Settings;
    EXPECT_EQ(QRect(saved.WindowLeft, saved.WindowTop, saved.WindowWidth, saved.WindowHeight), place);
    EXPECT_EQ(saved.ColumnWidths[1], 222);

    // The second way to save: freeing the window. The new plug-in then reads the same folder.
    plugin->Release();
    plugin = new TAntiSpamPlugin();
    plugin->AddRef();
    // Registered is not cleared here, so this plug-in gets 43 and 44; that does not matter, as the
    // test answers no request of it.
    plugin->Init(&host);
    form = plugin->Form();
    EXPECT_EQ(form->Settings().SortColumn, 4);
    EXPECT_EQ(form->Settings().WindowWidth, 800);
    EXPECT_EQ(form->geometry().size(), QSize(800, 600));
    EXPECT_EQ(form->MessageList->columnWidth(1), 222);
}

TEST_F(QuarantineForm, UserFoldersCreatedRenamedAndDeleted)
{
    OpenWith({}, {}, "<folders>Work</folders>");
    // A name with &, < and > shows whether it is escaped in the request and plain again in the
    // titles and the tree.
    form->AskText = [](const QString&, const QString&, const QString&) { return QStringLiteral("New & <one>"); };
    form->CreateFolderClick();
    // Two requests leave at once, so the action is the last but one.
    const int created = host.Sent.size() - 2; // then the reload of the new folder
    EXPECT_TRUE(host.Sent[created].contains(
        "<folderaction><create/><source>New &amp; &lt;one&gt;</source><destination/></folderaction>"));
    EXPECT_TRUE(host.Sent.last().contains("<folder>New &amp; &lt;one&gt;</folder>"));
    // Answers the reload of the folder only; the action itself stays unanswered, and the window
    // has already gone on with the new name.
    ASSERT_TRUE(Answer("<folder/>"));
    EXPECT_TRUE(form->RenameFolderItem->isEnabled());

    QString title;
    // The proposed text is the present name, so the result is the old name with a 2 behind it, and
    // title keeps the question for the check.
    form->AskText = [&](const QString& t, const QString&, const QString& proposed) {
        title = t;
        return proposed + QStringLiteral("2");
    };
    form->RenameFolderClick();
    EXPECT_EQ(title, QStringLiteral("Rename the folder New & <one>"));
    EXPECT_TRUE(host.Sent[host.Sent.size() - 2].contains(
        "<folderaction><rename/><source>New &amp; &lt;one&gt;</source><destination>New &amp; &lt;one&gt;2</destination>"));
    ASSERT_TRUE(Answer("<folder/>"));

    form->AskYesNo = [](const QString&) { return true; };
    const int before = host.Sent.size();
    form->DeleteFolderClick();
    // Makes sure that the index read next exists before it is used.
    ASSERT_GT(host.Sent.size(), before);
    EXPECT_TRUE(host.Sent[before].contains("<folderaction><delete/><source>New &amp; &lt;one&gt;2</source><destination/>"));
    // Another node is shown, from the server.
    EXPECT_TRUE(host.Sent.last().contains("<messages/>"));
    // The node goes with the request, before the server has confirmed it; the other folder is
    // untouched.
    EXPECT_FALSE(form->FindNode(NodeUserFolder, "New & <one>2"));
    EXPECT_TRUE(form->FindNode(NodeUserFolder, "Work"));
}

// A refusal from the server that has answered the account before is one
// request's, told in the server's words, also after the window was closed
// and opened again; a server that never answered the account offers no
// quarantine.
TEST_F(QuarantineForm, ARefusalOfAServerThatAnsweredBeforeIsTheServers)
{
    OpenWith(Items({"a"}), {});
    form->close();
    plugin->ToolButtonClick(nullptr, 1);
    ASSERT_TRUE(Refuse(LastId(), "service-unavailable", "Busy now"));
    // The server's own words are shown, although service-unavailable is also what a server without
    // a quarantine sends.
    EXPECT_EQ(form->LastError, QStringLiteral("The server refused the request: Busy now"));
    EXPECT_EQ(form->ErrorLabel->text(), form->LastError);

    // Another account, on a server that has not answered it.
    host.OwnJid = QStringLiteral("me@example.net/desk");
    // Closing and clicking again sends a request under the changed address, for which no answer
    // has been seen yet.
    form->close();
    plugin->ToolButtonClick(nullptr, 1);
    ASSERT_TRUE(Refuse(LastId(), "service-unavailable", "Busy now"));
    EXPECT_EQ(form->LastError, QStringLiteral("This server offers no spam quarantine."));
}

// The red line stays until a request sent after it succeeds; one sent
// before it and answered after it leaves it.
TEST_F(QuarantineForm, TheErrorLineGoesWhenALaterRequestSucceeds)
{
    OpenWith(Items({"a", "b"}), {});
    form->ReloadButtonClick();
    // Two requests are open at once: the reload, which will be refused, and the peek, sent after
    // it but before the refusal. Their ids are kept because LastId knows only the newest.
    const QByteArray refused = LastId();
    Select({0});
    form->MessageListDblClick();
    const QByteArray earlier = LastId();
    ASSERT_TRUE(Refuse(refused, "item-not-found", "No such folder"));
    EXPECT_FALSE(form->ErrorLabel->isHidden());
    // The peek succeeds after the refusal but was sent before it, so it says nothing about the
    // trouble being over, and the line stays.
    ASSERT_TRUE(AnswerId(earlier, "<attachments/><bodypeek>Subject: s\n\nhi</bodypeek>"));
    EXPECT_FALSE(form->ErrorLabel->isHidden()) << "sent before the refusal";
    EXPECT_EQ(form->LastError, QStringLiteral("The server refused the request: No such folder"));

    // This reload is sent after the refusal, and its success removes the line.
    form->ReloadButtonClick();
    ASSERT_TRUE(Answer("<inbox>" + Items({"a", "b"}) + "</inbox><spam/>"));
    EXPECT_TRUE(form->ErrorLabel->isHidden());
    EXPECT_TRUE(form->LastError.isEmpty());

    // The same after a time-out.
    form->ReloadButtonClick();
    // Moves the clock to the limit and lets Tick find the expired request; the line it brings
    // follows the same rule as a refusal.
    Now += form->Quarantine.RequestTimeoutMs;
    plugin->Tick();
    EXPECT_FALSE(form->ErrorLabel->isHidden());
    form->ReloadButtonClick();
    ASSERT_TRUE(Answer("<inbox/><spam/>"));
    EXPECT_TRUE(form->ErrorLabel->isHidden());

    // Saving all attachments: the refused one's line stays while the next
    // one is fetched.
    form->ReloadButtonClick();
    ASSERT_TRUE(Answer("<inbox>" + Items({"a", "b"}) + "</inbox><spam/>"));
    // Row 1 is a, as b is newer and stands above it.
    Select({1});
    form->MessageListDblClick();
    ASSERT_TRUE(Answer("<attachments><attachment>x.txt</attachment><attachment>y.txt</attachment></attachments>"
                       "<bodypeek>Subject: s\n\nhi</bodypeek>"));
    form->AskFolder = [this] { return settings.path(); };
    // Saving all asks for one attachment after the other. The refusal of the first leads at once
    // to the request for the second, whose index is 1 because the request counts from 0.
    form->SaveAllAttachmentsClick();
    ASSERT_TRUE(Refuse(LastId(), "item-not-found", "No such attachment"));
    ASSERT_TRUE(host.Sent.last().contains("<attachmentindex>1</attachmentindex>"));
    // The second request was sent after the refusal and is answered, yet the line has to stay: it
    // belongs to the same command, and the user would otherwise not learn that x.txt is missing.
    ASSERT_TRUE(Answer("<url/>"));
    EXPECT_FALSE(form->ErrorLabel->isHidden());
    EXPECT_EQ(form->LastError, QStringLiteral("The server refused the request: No such attachment"));
}

// A refused folder action's line stays while the window shows the folder
// again on its own and while the timer reloads; the user's next action that
// succeeds takes it away. A folder the tree has already is listed once.
TEST_F(QuarantineForm, ARefusedFolderActionStaysUntilTheUsersNextActionSucceeds)
{
    // Both actions end with a folder that exists already: one creates Work beside Work, the other
    // renames Work to its own name.
    const struct
    {
        const char* action;
        std::function<void()> run;
    } cases[] = {
        {"create Work", [this] {
             form->AskText = [](const QString&, const QString&, const QString&) { return QStringLiteral("Work"); };
             form->CreateFolderClick();
         }},
        {"rename Work to Work", [this] {
             form->AskText = [](const QString&, const QString&, const QString& proposed) { return proposed; };
             form->RenameFolderClick();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        OpenWith(Items({"a"}), {}, "<folders>Work;Old</folders>");
        // Answers what the window sent as the server: the folder exists
        // already, so the action is refused.
        int served = host.Sent.size();
        // Plays the server until nothing is left to answer. An answer may make the window send
        // more, so the length of the list is read again for each step, and 20 rounds bound a
        // window that would not stop asking.
        const auto serve = [&] {
            for (int n = 0; n < 20 && served < host.Sent.size(); ++n) {
                // A copy and not a reference, because answering may append to the list and move
                // its elements.
                const QByteArray sent = host.Sent[served++];
                const QByteArray id = XMLGetAttribute(sent, "id");
                QByteArray folder;
                XMLGetElement(sent, "folder", false, true, folder);
                // Three kinds of request: a folder action is refused, one that names a folder gets
                // that folder's message, and the rest get Inbox and Spam.
                if (sent.contains("<folderaction>"))
                    ASSERT_TRUE(Refuse(id, "not-allowed", "Folder action refused"));
                else if (!folder.isEmpty())
                    ASSERT_TRUE(AnswerId(id, "<folder>" + Items({"w"}) + "</folder>"));
                else
                    ASSERT_TRUE(AnswerId(id, "<inbox>" + Items({"a"}) + "</inbox><spam/>"));
            }
            EXPECT_EQ(served, host.Sent.size()) << "the window settles";
        };
        form->TreeView->setCurrentItem(form->FindNode(NodeUserFolder, "Work"));
        serve();
        // The refusal and the window's own reload of the folder are both answered in the next
        // call; the reload succeeds after the refusal and must still leave the line.
        c.run();
        serve();
        EXPECT_EQ(form->LastError, QStringLiteral("The server refused the request: Folder action refused"));
        EXPECT_FALSE(form->ErrorLabel->isHidden());
        QStringList nodes;
        QTreeWidgetItem* messages = form->FindNode(NodeMessages);
        // NodeName takes the count off the text, so the names can be compared alone. The server
        // sent Work before Old; the tree lists them in alphabetical order, and Work appears once.
        for (int i = 0; i < messages->childCount(); ++i)
            nodes << QString::fromUtf8(NodeName(messages->child(i)->text(0)));
        EXPECT_EQ(nodes, (QStringList{"Inbox", "Spam", "Old", "Work"}));

        form->Settings().RefreshInterval = 1;
        // One call short of the minute: with an interval of 1 the reload comes at 60, so a single
        // call of the timer brings it.
        form->IdleCounter = 59;
        form->TimerTimer();
        ASSERT_EQ(served + 1, host.Sent.size()) << "the timer's reload";
        serve();
        EXPECT_FALSE(form->ErrorLabel->isHidden());
        // Switches the timed reload off again, so that the line can only go through the click that
        // follows.
        form->Settings().RefreshInterval = 0;

        form->ReloadButtonClick();
        serve();
        EXPECT_TRUE(form->ErrorLabel->isHidden());
        EXPECT_TRUE(form->LastError.isEmpty());
        form->close();
    }
}

// An error naming a long attachment wraps inside the window: the window
// keeps its width and stays on the screen, and the whole text shows.
TEST_F(QuarantineForm, ALongErrorWrapsInsideTheWindow)
{
    OpenWith(Items({"a"}), {});
    // The width is taken as the reference only once the window is on the screen and its layout has
    // settled.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    QApplication::processEvents();
    const int width = form->width();
    Select({0});
    form->MessageListDblClick();
    // 300 letters without a blank: there is no place where ordinary word wrap could break this
    // name.
    const QByteArray name = QByteArray(300, 'n') + ".txt";
    ASSERT_TRUE(Answer("<attachments><attachment>" + name + "</attachment></attachments><bodypeek>Subject: s\n\nx"
                       "</bodypeek>"));
    // Puts the file into the temporary folder under the name the window proposes, without a
    // dialog.
    form->AskSaveFile = [this](const QString& proposed) { return settings.filePath(proposed); };
    form->SaveAttachmentItemClick(1);
    // Nothing listens there: the attachment cannot be fetched.
    ASSERT_TRUE(Answer("<url>http://127.0.0.1:1/gone</url>"));
    // The download fails outside the call that started it, so the test has to let the event loop
    // run until the error is reported.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->LastError.isEmpty(); }, 10000));
    ASSERT_TRUE(form->LastError.contains(QStringLiteral("nnnnnnnnnn")));
    QApplication::processEvents();
    EXPECT_EQ(form->width(), width);
    // Measured with the frame, as the title bar and the borders must be on the screen too.
    EXPECT_TRUE(form->screen()->availableGeometry().contains(form->frameGeometry()));
    EXPECT_LE(form->ErrorLabel->width(), form->width());
    // Its lines, long name included, as wide as the label at most, and all in view.
    const QRect inside = form->ErrorLabel->contentsRect();
    // Lays the text out again at the width of the label, with a height that sets no limit. Word
    // wrap does not split a word, so a name without places to break would give a rectangle wider
    // than the label and fail the first check.
    const QRect needed = form->ErrorLabel->fontMetrics().boundingRect(QRect(0, 0, inside.width(), 100000),
                                                                      Qt::TextWordWrap, form->ErrorLabel->text());
    EXPECT_LE(needed.width(), inside.width());
    EXPECT_LE(needed.height(), inside.height());
}

// At the window's first size, with the standard and a larger font, the
// Time and Size columns show their texts whole, inside the list; a larger
// font widens the window as far as its tool bar needs.
TEST_F(QuarantineForm, TimeAndSizeShowWholeAtTheFirstSize)
{
    const QFont original = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = original;
        // Taken from the original font in each pass, and set before the window is made, so that
        // its first size is worked out with this font.
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        // A new window, without a stored layout.
        QTemporaryDir fresh;
        ASSERT_TRUE(fresh.isValid());
        Renew(fresh.path());
        // Not today: the date is written out.
        const QByteArray item = "<messageitem><id>a</id><from>Ann &lt;ann@x&gt;</from><subject>Hello</subject><date>"
                                + QByteArray::number(((2025 - 1980) << 25) | (12 << 21) | (28 << 16) | (23 << 11)
                                                     | (58 << 5) | 29)
                                + "</date><size>1048575</size></messageitem>";
        OpenWith(item, {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        QApplication::processEvents();
        // The designed size, widened as far as the tool bar needs and the
        // screen allows.
        const int bar = form->findChild<QToolBar*>(QStringLiteral("ToolPanel"))->sizeHint().width();
        const int room = form->screen()->availableGeometry().width() - (form->frameGeometry().width() - form->width());
        // The bar's wish is limited by the screen, and the designed width is the least: with a bar
        // of 900 and room for 1900 the width is 900, with a bar of 600 it is 727. The height stays
        // 526.
        EXPECT_EQ(form->size(), QSize(qMax(727, qMin(bar, room)), 526)) << bar << " " << room;
        QTreeWidget* list = form->MessageList;
        QTreeWidgetItem* row = list->topLevelItem(0);
        ASSERT_TRUE(row);
        ASSERT_EQ(row->text(3).size(), 19) << row->text(3).toStdString();
        // 1048575 bytes are one less than 1024 kB, or 1023.999 kB; the digits are cut and not
        // rounded, which gives the longest text in this unit.
        ASSERT_EQ(row->text(4), QStringLiteral("1023.99kB"));
        const QFontMetrics metrics(list->font());
        // An item's text has the style's focus margin and one more pixel on its left and on its
        // right; this is added to the plain width of the text.
        const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        for (const int column : {3, 4}) {
            SCOPED_TRACE(column);
            const int text = metrics.horizontalAdvance(row->text(column)) + margin;
            EXPECT_LE(text, list->columnWidth(column)) << "not cut";
            // The place where the column begins plus the width its text needs has to end inside
            // the viewport, or the list would have to be scrolled sideways.
            EXPECT_LE(list->header()->sectionViewportPosition(column) + text, list->viewport()->width())
                << "in view without scrolling";
        }
        form->close();
        // Back to the fixture's folder before the temporary one of this pass is deleted, so that
        // no plug-in saves its settings into a folder that is gone.
        Renew(settings.path());
    }
    QApplication::setFont(original);
}

// A long folder name takes no more than a third of the window for the
// tree, and the window keeps its width, also while the folder is shown.
TEST_F(QuarantineForm, ALongFolderNameLeavesTheRoomToTheMessages)
{
    const QByteArray name = "Correspondence with the housing cooperative about the heating, the windows and the "
                            "roof of the building, from two thousand and twenty-four on";
    OpenWith(Items({"a"}), {}, "<folders>" + name + ";Work</folders>");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    QApplication::processEvents();
    const int width = form->width();
    QSplitter* panes = nullptr;
    for (QSplitter* split : form->findChildren<QSplitter*>())
        if (split->orientation() == Qt::Horizontal)
            panes = split;
    ASSERT_TRUE(panes);
    const QList<int> sizes = panes->sizes();
    // The one pixel more allows for the rounding when the width is divided into three.
    EXPECT_LE(sizes[0], (sizes[0] + sizes[1]) / 3 + 1) << sizes[0] << " of " << sizes[0] + sizes[1];
    // The nodes of fixed names show whole still.
    QTreeWidget* tree = form->TreeView;
    for (const int role : {NodeInbox, NodeSpam, NodeBlackList, NodeWhiteList}) {
        // The long name may be cut, but the indentation and text of these four nodes must still
        // fit into the narrower tree.
        const QModelIndex index = tree->indexFromItem(form->FindNode(role));
        EXPECT_LE(tree->visualRect(index).left() + tree->sizeHintForIndex(index).width(), tree->viewport()->width())
            << form->FindNode(role)->text(0).toStdString();
    }
    tree->setCurrentItem(form->FindNode(NodeUserFolder, name));
    ASSERT_TRUE(Answer("<folder>" + Items({"w"}) + "</folder>"));
    QApplication::processEvents();
    // The title above the messages holds the whole name, so this is the second place where it
    // could push the window wider; the next check rules that out.
    EXPECT_TRUE(form->TitlePanel->text().contains(QString::fromUtf8(name)));
    EXPECT_EQ(form->width(), width);
}

// The tool button brings a minimised window back, as it was before it was
// minimised, without a new full refresh.
TEST_F(QuarantineForm, TheToolButtonBringsBackAMinimisedWindow)
{
    OpenWith(Items({"a"}), {});
    // Compared once at the end, so it covers both passes: neither click may have sent anything.
    const int sent = host.Sent.size();
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised);
        // The maximised flag stays set beside the minimised one; the tool button must take away
        // only the latter, so that the window returns maximised in the second pass.
        form->setWindowState(maximised ? Qt::WindowMaximized | Qt::WindowMinimized : Qt::WindowMinimized);
        ASSERT_TRUE(form->isMinimized());
        plugin->ToolButtonClick(nullptr, 1);
        EXPECT_FALSE(form->isMinimized());
        EXPECT_EQ(form->isMaximized(), maximised);
        EXPECT_TRUE(form->isVisible());
        // Each pass starts from an ordinary window, whatever the one before left.
        form->setWindowState(Qt::WindowNoState);
    }
    EXPECT_EQ(host.Sent.size(), sent);
}

// The attachment menu lists the names as they are saved: cleaned (nothing
// turns the text around) and a long one shortened, so that the menu stays
// narrow; the save dialog proposes a name the file system takes.
TEST_F(QuarantineForm, TheAttachmentMenuListsTheNamesAsSaved)
{
    OpenWith(Items({"a"}), {});
    Select({0});
    form->MessageListDblClick();
    // Between "report" and "txt.exe" stands the right-to-left override U+202E. If it were kept,
    // the name would be drawn as reportexe.txt and hide that the file is a program.
    const QByteArray turned = "report\xE2\x80\xAEtxt.exe";
    // 296 letters and the four characters of the ending make 300, more than the 255 bytes checked
    // for the file name below.
    const QByteArray longName = QByteArray(296, 'n') + ".txt";
    ASSERT_TRUE(Answer("<attachments><attachment>" + turned + "</attachment><attachment>" + longName
                       + "</attachment><attachment>a&amp;b.txt</attachment><attachment>../x</attachment></attachments>"
                         "<bodypeek>Subject: s\n\nx</bodypeek>"));
    QStringList items;
    // The entries of the attachments carry a number other than 0 as their data; others in the menu
    // carry none and are passed over.
    for (QAction* a : form->AttachmentMenu->actions())
        if (a->data().toInt() != 0)
            items << a->text();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], QStringLiteral("reporttxt.exe"));
    EXPECT_TRUE(items[1].startsWith(QStringLiteral("nnnn"))) << items[1].toStdString();
    EXPECT_TRUE(items[1].endsWith(QStringLiteral("n.txt"))) << items[1].toStdString();
    // The beginning and the ending both survive, so the type of the file can still be read.
    EXPECT_TRUE(items[1].contains(QChar(0x2026))) << "shortened in the middle";
    // In a menu a single & would mark the next letter as a shortcut and vanish; doubled, it shows
    // as one. The name itself has only one.
    EXPECT_EQ(items[2], QStringLiteral("a&&b.txt"));
    // Of a name with a path only the last part is left, so the entry cannot lead out of the chosen
    // folder.
    EXPECT_EQ(items[3], QStringLiteral("x"));
    EXPECT_LE(form->AttachmentMenu->sizeHint().width(), form->screen()->availableGeometry().width() / 2);

    QString proposed;
    // Only records the proposed name and gives no file to save to.
    form->AskSaveFile = [&](const QString& name) {
        proposed = name;
        return QString();
    };
    // The number counts from 1, as in the menu, so 2 is the long name. Its proposal is measured in
    // bytes of UTF-8, as the limit of the file system is, and not in characters.
    form->SaveAttachmentItemClick(2);
    EXPECT_LE(proposed.toUtf8().size(), 255);
    EXPECT_TRUE(proposed.endsWith(QStringLiteral(".txt")));
    form->SaveAttachmentItemClick(1);
    EXPECT_EQ(proposed, QStringLiteral("reporttxt.exe"));
}
