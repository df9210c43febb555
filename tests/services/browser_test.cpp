// The service browser over a recording session: the servers menu from the
// program's lists, the keys of its list, what its rows offer once their
// entities answered, joining with the room's name, the widths it keeps,
// and rows of the browser and of the result windows dragged.
#include "services/browser.h"
#include "services/dataresult.h"
#include "services/discoform.h"
#include "services/search.h"

#include "accountworld.h"
#include "browsersupport.h"
#include "conversations/customconfform.h"
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "core/xmlparser.h"
#include "gui/dragobjects.h"
#include "gui/guiutils.h"
#include "gui/modaldriver.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "services/addcontact.h"
#include "services/fieldeditors.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QSplitter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <QUrl>

// Drives the service browser, the discovery information window and the data result window against
// a recording session instead of a server. A window sends its requests into Out, the test answers
// by dispatching stanzas with matching ids, and then checks the widgets, the next request or the
// window that came up. Ids run j1, j2 and so on in sending order, so a scripted answer depends on
// which requests went before it. The fixture keeps a browse list for the length of a test, and a
// closed window may need its deferred deletion run before the next check.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

using zirk::test::VisibleWindow;

// Adds the browse list and the browser's helpers to the account world, which supplies the
// recording session Out and the roster that Push fills.
class BrowserTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        // Made after the base world stands and before a test opens its first browser.
        CreateBrowseList();
    }
    void TearDown() override
    {
        // DragListRow installs a runner that refers to its own local variables and clears it on
        // return. Clearing it here as well keeps a stale runner out of the base teardown and the
        // next test.
        ObjectDragRunner = nullptr;
        AccountDialogWorld::TearDown();
        // Freed after the base teardown, not before it, so whatever the base still takes down
        // finds the list in place.
        FreeBrowseList();
    }

    // Runs the pending deleteLater calls at once, without an event loop; the null receiver means
    // those of all objects.
    static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Uses up the ids j1 to j3 with fixed answers, so it has to be the first thing in a test that
    // makes the session send.
    TBrowserForm* DiscoPage() { return OpenDiscoPage(Out); }
    static QTreeWidgetItem* Row(TBrowserForm* browser, const QString& jid) { return BrowserRow(browser, jid); }

    // The event goes straight to the widget and is handled before the call returns, so the key
    // needs neither focus nor an active window.
    static void Key(QWidget* target, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }

    // The caller owns the returned data. Null means that the mouse moves started no drag, which is
    // how a test sees that a row can't be dragged.
    static std::unique_ptr<QMimeData> DragRow(QTreeWidget* list, QTreeWidgetItem* row)
    {
        return DragListRow(list, row);
    }

    static TAddContactForm* AddWizard() { return VisibleWindow<TAddContactForm>(); }

    // Returns whether the session found a taker for the stanza. The UTF-8 bytes are a temporary
    // that lives just until the call returns.
    bool Dispatch(const QString& xml) { return Out.Dispatch(xml.toUtf8().constData()); }

    // For tests in which the count of earlier requests isn't fixed; empty when the last stanza has
    // no id of the form j and digits.
    QString LastId() const { return LastRequestId(Out); }
};

// Servers are grouped by the last label of their name. The expected order of the groups is neither
// that of the servers file, which would put org second, nor that of the shown names, which would
// put France before Germany. Inside a group the file's order holds: jabber.de stands before
// chat.de.
TEST_F(BrowserTest, ServersMenuFromTheProgramsListsWithFlags)
{
    // These files must exist before the form is made, because its menu is checked straight after
    // construction.
    WriteProgramFile(QStringLiteral("servers.xml"),
                     "<servers><server jid='jabber.de' name='German'/><server jid='im.example.org'/>"
                     "<server jid='chat.de'/><server jid='talk.fr'/></servers>");
    // Maps a last label to the caption of its group. There is no line for org, so that group shows
    // the bare label.
    WriteProgramFile(QStringLiteral("countries"), "de=Germany\nfr=France\n");
    QImage flag(16, 16, QImage::Format_RGB32);
    flag.fill(qRgb(200, 0, 0));
    QDir().mkpath(ProgramFolder + QStringLiteral("/flags"));
    // The picture is found by the label, de, and not by the country's name.
    ASSERT_TRUE(flag.save(ProgramFolder + QStringLiteral("/flags/de.bmp"), "BMP"));

    QPointer<TBrowserForm> browser = new TBrowserForm(&Out);
    EXPECT_TRUE(browser->ServersButton->isEnabled());
    const QList<QAction*> groups = browser->ServersMenu->actions();
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0]->text(), u"Germany");
    EXPECT_FALSE(groups[0]->icon().isNull()) << "its flag";
    EXPECT_EQ(groups[1]->text(), u"France");
    EXPECT_EQ(groups[2]->text(), u"org");
    EXPECT_TRUE(groups[2]->icon().isNull()) << "a label without a country has no picture";
    const QList<QAction*> german = groups[0]->menu()->actions();
    ASSERT_EQ(german.size(), 2);
    EXPECT_EQ(german[0]->text(), u"jabber.de - German");
    // Picking a server both fills the address box and browses it at once. It is the form's first
    // request, hence j1.
    german[1]->trigger();
    EXPECT_EQ(browser->JidBox->currentText(), u"chat.de");
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"get\" to=\"chat.de\" id=\"j1\"><query xmlns=\"jabber:iq:browse\"/></iq>"));
    // The form goes while j1 is still unanswered, and before its servers file is removed for the
    // second part.
    delete browser;

    // Without the list there is no menu.
    QFile::remove(ProgramFolder + QStringLiteral("/servers.xml"));
    // A new form reads the lists again, so it notices that the file is gone.
    TBrowserForm empty(&Out);
    EXPECT_FALSE(empty.ServersButton->isEnabled());
}

// A long answer fills the list a step at a time, in the list's order.
TEST_F(BrowserTest, ALongListIsFilledInStepsInOrder)
{
    // Large enough that the list can't be filled in one step; the check against Count after the
    // answer relies on that.
    constexpr int Count = 9000;
    QString items;
    // The items are sent in descending order, s08999 first, so a list that kept the answer's order
    // would fail. The padding to five digits makes the order by text the same as the order by
    // number.
    for (int i = Count - 1; i >= 0; --i)
        items += QStringLiteral("<item jid='s%1.example.org'/>").arg(i, 5, 10, QLatin1Char('0'));
    // Opening sends the browse request j1. An error to it makes the browser fall back to
    // discovery, whose items request is j2 and information request j3.
    TBrowserForm* browser = OpenBrowser(QStringLiteral("example.org"), &Out);
    ASSERT_TRUE(Dispatch(QStringLiteral("<iq type='error' id='j1' from='example.org'><error code='501'/></iq>")));
    ASSERT_TRUE(Dispatch(QStringLiteral("<iq type='result' id='j2' from='example.org'>"
                                        "<query xmlns='http://jabber.org/protocol/disco#items'>%1</query></iq>")
                             .arg(items)));
    ASSERT_TRUE(Dispatch(QStringLiteral("<iq type='result' id='j3' from='example.org'>"
                                        "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>")));
    QTreeWidget* list = browser->ObjectsView;
    // No event has been processed since the answers, so this counts what the dispatch itself put
    // in; the remaining rows come from later turns of the event loop.
    const int first = list->topLevelItemCount();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, Count) << "not all at once";
    // One new row a turn would be enough to finish within this bound. A fill that stalls therefore
    // ends in a failed check and not in an endless loop.
    for (int turn = 0; turn < Count && list->topLevelItemCount() < Count; ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(list->topLevelItemCount(), Count);
    // Samples ten rows, 0, 997, 1994 and on to 8973; row 997 has to read s00997.example.org.
    for (int i = 0; i < Count; i += 997)
        EXPECT_EQ(list->topLevelItem(i)->text(0), QStringLiteral("s%1.example.org").arg(i, 5, 10, QLatin1Char('0')));

    delete browser;

    // A window closed while its list is filled: the fill ends with it.
    const qsizetype before = Out.Sent.size();
    // The ids go on counting from the first window, so from here on they are read from the sent
    // stanzas instead of being written out.
    browser = OpenBrowser(QStringLiteral("example.org"), &Out);
    ASSERT_TRUE(Dispatch(QStringLiteral("<iq type='error' id='%1' from='example.org'><error code='501'/></iq>")
                             .arg(LastId())));
    QString itemsId;
    // Starts at the first stanza of the second window, which keeps the first window's items
    // request, j2, from being picked up.
    for (qsizetype i = before; i < Out.Sent.size(); ++i) {
        if (Out.Sent[i].contains(QStringLiteral("disco#items")))
            itemsId = QRegularExpression(QStringLiteral("id=\"(j\\d+)\"")).match(Out.Sent[i]).captured(1);
    }
    ASSERT_FALSE(itemsId.isEmpty());
    ASSERT_TRUE(Dispatch(QStringLiteral("<iq type='result' id='%1' from='example.org'>"
                                        "<query xmlns='http://jabber.org/protocol/disco#items'>%2</query></iq>")
                             .arg(itemsId, items)));
    // The page's own information comes last.
    if (Out.Last().contains(QStringLiteral("disco#info")))
        Dispatch(QStringLiteral("<iq type='result' id='%1' from='example.org'>"
                                "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>")
                     .arg(LastId()));
    // Again checked before an event turn: the fill has begun and is certainly not finished when
    // the window is deleted.
    EXPECT_GT(browser->ObjectsView->topLevelItemCount(), 0);
    EXPECT_LT(browser->ObjectsView->topLevelItemCount(), Count);
    delete browser;
    // Gives a fill step that was still queued the chance to run; it must not touch the deleted
    // window.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
}

TEST_F(BrowserTest, KeysOfTheListRefreshGoBackAndOpen)
{
    TBrowserForm* browser = DiscoPage();
    QTreeWidget* list = browser->ObjectsView;
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Ids match the number of stanzas sent. The page took three requests and its two rows one
    // each, so sent is 5 and F5 goes out as j6.
    const int sent = int(Out.Sent.size());
    // F5 browses the page again without touching the history.
    Key(list, Qt::Key_F5);
    // Busy shows that the key started a request; the page stays busy until an answer or the stop
    // button.
    ASSERT_TRUE(browser->Busy());
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"get\" to=\"example.org\" id=\"j%1\">"
                                         "<query xmlns=\"jabber:iq:browse\"/></iq>").arg(sent + 1));
    EXPECT_TRUE(browser->BackList.isEmpty());
    // Ends the refresh so that the next key acts on an idle page. Stopping sends nothing, which is
    // why Enter gets the very next id.
    browser->StopButtonClick();
    // Enter on a row of a discovery page asks for its items, with its node.
    list->setCurrentItem(Row(browser, QStringLiteral("dir.example.org")));
    Key(list, Qt::Key_Return);
    ASSERT_TRUE(browser->Busy());
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"get\" to=\"dir.example.org\" id=\"j%1\"><query "
                                         "xmlns=\"http://jabber.org/protocol/disco#items\" node=\"people\"/></iq>")
                              .arg(sent + 2));
    // The page being left enters the history when the request goes out, without waiting for the
    // answer.
    EXPECT_EQ(browser->BackList, QStringList{"example.org"});
    browser->StopButtonClick();
    // Backspace goes back.
    ASSERT_TRUE(browser->BackButton->isEnabled());
    // Going back starts with the browse query again, not with the discovery query that the row
    // used. dir.example.org was stopped before it answered and appears in neither history list.
    Key(list, Qt::Key_Backspace);
    EXPECT_TRUE(browser->Busy());
    EXPECT_TRUE(browser->BackList.isEmpty());
    EXPECT_EQ(browser->ForwardList, QStringList{"example.org"});
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"get\" to=\"example.org\" id=\"j%1\">"
                                         "<query xmlns=\"jabber:iq:browse\"/></iq>").arg(sent + 3));
    browser->close();
}

// What a row's menu and the page's tasks offer depends on the features in the answers, so the test
// checks the menu before and after them and then follows two ways into the join window.
TEST_F(BrowserTest, RowsOfferWhatTheirEntitiesAnswerAndJoinTakesTheRoomsName)
{
    TBrowserForm* browser = DiscoPage();
    // Each row's entity is asked what it offers.
    QStringList asked;
    // The page's own information request is left out by its address. The opening quote in the
    // pattern matters: without it conf.example.org and dir.example.org would match too.
    for (int i = 0; i < Out.Sent.size(); ++i) {
        if (Out.Sent[i].contains(QStringLiteral("disco#info")) && !Out.Sent[i].contains(QStringLiteral("to=\"example.org\"")))
            asked << Out.Sent[i];
    }
    // One request for each row, in row order: j4 for the room service and j5 for the directory,
    // the latter with the row's node.
    ASSERT_EQ(asked.size(), 2) << asked.join(u'\n');
    EXPECT_TRUE(asked[0].contains(QStringLiteral("to=\"conf.example.org\" id=\"j4\"")));
    EXPECT_TRUE(asked[1].contains(QStringLiteral("node=\"people\""))) << asked[1];
    QTreeWidgetItem* dir = Row(browser, QStringLiteral("dir.example.org"));
    browser->ObjectsView->setCurrentItem(dir);
    // Works out the enabled items for the current row at the moment of the call. It has to be
    // called again after an answer or a change of row, or the menu shows the old state.
    browser->ItemMenuPopup();
    EXPECT_FALSE(browser->MenuItem("SearchItem")->isEnabled()) << "not before the answer";
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j4' from='conf.example.org'>"
                             "<query xmlns='http://jabber.org/protocol/disco#info'>"
                             "<identity category='conference' type='text'/>"
                             "<feature var='http://jabber.org/protocol/muc'/></query></iq>"));
    // A sender other than the row's entity is not its answer.
    EXPECT_FALSE(Out.Dispatch("<iq type='result' id='j5' from='evil.example.org'>"
                              "<query xmlns='http://jabber.org/protocol/disco#info'>"
                              "<feature var='jabber:iq:search'/></query></iq>"));
    // The same id is still accepted from the right sender: the refused stanza before it did not
    // use up the request.
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j5' from='dir.example.org'>"
                             "<query xmlns='http://jabber.org/protocol/disco#info' node='people'>"
                             "<feature var='jabber:iq:search'/><feature var='jabber:iq:register'/></query></iq>"));
    browser->ItemMenuPopup();
    EXPECT_TRUE(browser->MenuItem("SearchItem")->isEnabled());
    EXPECT_TRUE(browser->MenuItem("RegistrationItem")->isEnabled());
    // The muc feature came from conf.example.org alone, so the directory's row doesn't offer to
    // join.
    EXPECT_FALSE(browser->MenuItem("JoinItem")->isEnabled());
    // The search goes to the row's address, and its query carries no node although the row has
    // one.
    browser->MenuItem("SearchItem")->trigger();
    EXPECT_TRUE(Out.Last().contains(QStringLiteral("<query xmlns=\"jabber:iq:search\"/>")));
    EXPECT_TRUE(Out.Last().contains(QStringLiteral("to=\"dir.example.org\"")));

    // The room service's row joins with its name as the description.
    browser->ObjectsView->setCurrentItem(Row(browser, QStringLiteral("conf.example.org")));
    browser->ItemMenuPopup();
    ASSERT_TRUE(browser->MenuItem("JoinItem")->isEnabled());
    browser->MenuItem("JoinItem")->trigger();
    // The menu action hands back no window, so the new one is looked up among the visible ones.
    TCustomConfForm* join = VisibleWindow<TCustomConfForm>();
    ASSERT_TRUE(join);
    EXPECT_EQ(join->ServerEdit->currentText(), u"conf.example.org");
    EXPECT_EQ(join->DescEdit->text(), u"Rooms");
    join->close();
    // Runs a pending deletion of the closed join window before another one is opened and looked
    // up.
    Settle();

    // The task of a page joins with the page's own name.
    browser->JidBox->setEditText(QStringLiteral("other.example.org"));
    // This service answers the browse query itself, so there is no fallback to discovery and one
    // answer completes the page.
    browser->GoButtonClick();
    EXPECT_TRUE(Dispatch(QStringLiteral("<iq type='result' id='%1' from='other.example.org'>"
                                        "<service jid='other.example.org' name='Other'>"
                                        "<ns>http://jabber.org/protocol/muc</ns></service></iq>").arg(LastId())));
    EXPECT_FALSE(browser->Busy());
    // Acts on the page as a whole and not on a selected row; the namespace in the browse answer
    // marks it as a room service.
    browser->TaskClick(TaskGroupChat);
    join = VisibleWindow<TCustomConfForm>();
    ASSERT_TRUE(join);
    EXPECT_EQ(join->DescEdit->text(), u"Other") << "the page's own name";
    join->close();
    browser->close();
}

// The widths must survive the window itself: one browser is resized and closed, and a new one has
// to come up with the same values.
TEST_F(BrowserTest, ColumnAndExplorerBarWidthsKeptAcrossOpenings)
{
    auto* first = new TBrowserForm(&Out);
    first->show();
    first->ObjectsView->setColumnWidth(0, 233);
    first->ObjectsView->setColumnWidth(1, 77);
    // The splitter shares out its real width, so this needs the window shown first. The second
    // size takes up the rest, which leaves the bar its 222.
    first->RxSplitter1->setSizes({222, first->RxSplitter1->width() - 222});
    const int bar = first->ExplorerBar->width();
    // Qt may adjust the sizes it is given, for a minimum width for example. Stopping here
    // separates that from widths that were not kept.
    ASSERT_EQ(bar, 222);
    first->close();
    // With the close done and pending deletions run, the first window has had both occasions to
    // store its widths before the second one is made.
    Settle();

    auto* second = new TBrowserForm(&Out);
    second->show();
    EXPECT_EQ(second->ObjectsView->columnWidth(0), 233);
    EXPECT_EQ(second->ObjectsView->columnWidth(1), 77);
    EXPECT_EQ(second->ExplorerBar->width(), bar);
    second->close();
}

TEST_F(BrowserTest, ADiscoveryItemsFeatureBrowsesIntoTheEntity)
{
    // Sends the information request j1 for the entity and its node; the answer below lists two
    // features, which become two rows.
    TDiscoForm* disco = ShowDiscoInfo(QStringLiteral("pubsub.example.org"), QStringLiteral("news"), &Out);
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j1' from='pubsub.example.org'>"
                             "<query xmlns='http://jabber.org/protocol/disco#info' node='news'>"
                             "<feature var='http://jabber.org/protocol/disco#info'/>"
                             "<feature var='http://jabber.org/protocol/disco#items'/></query></iq>"));
    QTreeWidget* features = disco->FeaturesView;
    ASSERT_EQ(features->topLevelItemCount(), 2);
    EXPECT_TRUE(features->topLevelItem(0)->isDisabled()) << "the information feature itself";
    // Stops here if the row is disabled, since the double click below would then prove nothing.
    ASSERT_FALSE(features->topLevelItem(1)->isDisabled());
    // The double click handler takes no row as an argument, so the wanted row has to be the
    // current one.
    features->setCurrentItem(features->topLevelItem(1));
    disco->FeaturesViewDblClick();
    TBrowserForm* browser = VisibleWindow<TBrowserForm>();
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->Busy());
    // The browser starts with the items query for the same entity and node. It doesn't try the
    // browse query first, so this is j2, right after the information request.
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"get\" to=\"pubsub.example.org\" id=\"j2\"><query "
                                         "xmlns=\"http://jabber.org/protocol/disco#items\" node=\"news\"/></iq>"));
    // The information window may go through a deferred deletion, which is run before the test
    // looks for it.
    Settle();
    EXPECT_FALSE(VisibleWindow<TDiscoForm>()) << "the window closes after its action";
    browser->close();
}

// The details pane: the entity's picture before its name, the name and the
// headings in bold; what the entity sent shows as it came, markup and all,
// and brings in no picture of its own. The captions of the page buttons
// stand under their pictures.
TEST_F(BrowserTest, DetailsShowThePictureAndBoldHeadingsAndEscapeWhatCame)
{
    // The same opening as elsewhere: an error to j1 leads to discovery, here with no items, so the
    // pane describes just the page's own entity.
    QPointer<TBrowserForm> browser = OpenBrowser(QStringLiteral("example.org"), &Out);
    ASSERT_TRUE(Out.Dispatch("<iq type='error' id='j1' from='example.org'><error code='501'/></iq>"));
    // Each of the four values carries markup that would show if it were taken as HTML: a picture,
    // a closing tag that would end the bold run early, a line break, and italic and bold tags.
    const QString name = QStringLiteral("<img src=\"/etc/passwd\">Eve</b> & co");
    const QString type = QStringLiteral("im<br>");
    const QString category = QStringLiteral("<i>server</i>");
    const QString feature = QStringLiteral("urn:x:<b>bold</b>");
    ASSERT_TRUE(Out.Dispatch("<iq type='result' id='j2' from='example.org'>"
                             "<query xmlns='http://jabber.org/protocol/disco#items'/></iq>"));
    // Escaping here serves the XML alone; the parser undoes it, so the browser receives the raw
    // strings. The attributes stand in single quotes, and none of the four values contains one.
    ASSERT_TRUE(Dispatch(QStringLiteral("<iq type='result' id='j3' from='example.org'>"
                                        "<query xmlns='http://jabber.org/protocol/disco#info'>"
                                        "<identity category='%1' type='%2' name='%3'/><feature var='%4'/>"
                                        "<feature var='jabber:iq:search'/></query></iq>")
                             .arg(category.toHtmlEscaped(), type.toHtmlEscaped(), name.toHtmlEscaped(),
                                  feature.toHtmlEscaped())));
    ASSERT_FALSE(browser->Busy());
    QLabel* label = browser->DetailsLabel;
    ASSERT_EQ(label->textFormat(), Qt::RichText);
    // Parsing the label's HTML gives the text as a reader sees it. A br tag that had slipped
    // through would be a line break here and not the letters of the tag.
    QTextDocument shown;
    shown.setHtml(label->text());
    // A line may end with a paragraph or with a line separator inside one; splitting at both makes
    // the check independent of which the pane uses.
    const QStringList lines = shown.toPlainText().split(QRegularExpression(QStringLiteral("[\\n\\x{2028}]")));
    // The lines are read by index up to 6, so fewer than seven must stop the test before that.
    ASSERT_GE(lines.size(), 7) << shown.toPlainText();
    // A picture counts as one replacement character in the plain text. It and the spaces around it
    // are taken off, and the name must then match exactly.
    EXPECT_EQ(lines[0].trimmed().remove(QChar::ObjectReplacementCharacter).trimmed(), name);
    EXPECT_EQ(lines[2], QStringLiteral("Type: ") + type);
    EXPECT_EQ(lines[4], QStringLiteral("Category: ") + category);
    EXPECT_EQ(lines[6], QStringLiteral("Namespaces:"));
    EXPECT_TRUE(lines.contains(feature));
    EXPECT_TRUE(lines.contains(QStringLiteral("jabber:iq:search")));

    // Bold runs and pictures, in order.
    QStringList bold;
    QStringList pictures;
    // A fragment is a run of text with one character format, so the walk yields the pictures and
    // the bold runs in reading order.
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isImageFormat())
                pictures << f.charFormat().toImageFormat().name();
            else if (f.charFormat().fontWeight() >= QFont::Bold)
                bold << f.text().trimmed();
        }
    // An exact match: the values after the headings are not bold, and the tags inside the name and
    // the feature neither end a bold run nor start one.
    EXPECT_EQ(bold, (QStringList{name, QStringLiteral("Type:"), QStringLiteral("Category:"),
                                 QStringLiteral("Namespaces:")}));
    ASSERT_EQ(pictures.size(), 1) << "only the entity's own picture";
    // The pane names its picture with an i and an image number; i12, for example, gives number 12
    // below.
    ASSERT_TRUE(pictures[0].startsWith(u'i'));
    EXPECT_TRUE(lines[0].startsWith(QChar::ObjectReplacementCharacter)) << "the picture comes before the name";
    const int number = pictures[0].mid(1).toInt();
    // The label fetches its pictures through this function. Calling it directly shows what a name
    // resolves to, and the comparison is made on images because pixmaps have no equality operator.
    const QVariant picture = label->resourceProvider()(QUrl(pictures[0]));
    EXPECT_EQ(picture.value<QPixmap>().toImage(), ResModule->Images->Pixmap(number).toImage());
    // A file path is not a name that the provider knows, so it yields no picture even if it is
    // asked for one.
    EXPECT_TRUE(label->resourceProvider()(QUrl(QStringLiteral("/etc/passwd"))).value<QPixmap>().isNull());

    for (TTeSpeedButtonX* b : {browser->BackButton, browser->ForwardButton, browser->StopButton,
                               browser->RefreshButton, browser->HomeButton}) {
        EXPECT_EQ(b->Layout(), TButtonLayout::blGlyphTop) << b->objectName().toStdString();
        EXPECT_TRUE(b->ShowCaption());
        // A negative index would mean no picture, and then the caption would have nothing to stand
        // under.
        EXPECT_GE(b->ImageIndex(), 0);
    }
    browser->close();
}

TEST_F(BrowserTest, DataResultRowsDragAndAddIntoTheDefaultGroup)
{
    // Puts one of the found addresses into the roster beforehand, so that one result row belongs
    // to a known contact.
    Push(QStringLiteral("known@example.org"));
    auto stanza = ParseXmlString(
        "<iq type='result' id='s1' from='dir.example.org'><query xmlns='jabber:iq:search'>"
        "<x xmlns='jabber:x:data' type='result'><reported><field var='jid' label='JID'/>"
        "<field var='nick' label='Nick'/></reported>"
        "<item><field var='jid'><value>zed@example.org</value></field><field var='nick'><value>Zed</value></field></item>"
        "<item><field var='jid'><value>known@example.org</value></field></item>"
        "<item><field var='nick'><value>nobody</value></field></item>"
        "</x></query></iq>");
    ASSERT_TRUE(stanza);
    auto* form = new TDataResultForm();
    // Columns come from the reported fields and have to be there before the rows are filled in.
    form->LoadColumns(*stanza);
    form->ShowDataResult(*stanza);
    form->show();
    QTreeWidget* list = form->ResultsList;
    // The item without a jid field still gets its row. The rows stand sorted by address, not in
    // the order of the answer, where zed came first.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // "" (no JID), known, zed
    EXPECT_FALSE(DragRow(list, list->topLevelItem(0))) << "no JID";
    // The address is valid here, so it is membership in the roster alone that stops this drag,
    // unlike the row above.
    EXPECT_FALSE(DragRow(list, list->topLevelItem(1))) << "in the roster";
    std::unique_ptr<QMimeData> carried = DragRow(list, list->topLevelItem(2));
    // The object is read out of the carried data, so carried has to stay alive while it is used.
    const TJidDragObject* object = JidDragObject(carried.get());
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetJid(), u"zed@example.org");
    // The contact's name is taken from the nick column.
    EXPECT_EQ(object->GetName(), u"Zed");

    // Add takes the default group, as the search window does.
    list->setCurrentItem(list->topLevelItem(2));
    ASSERT_TRUE(form->AddButton->isEnabled());
    form->AddButtonClick();
    TAddContactForm* wizard = AddWizard();
    ASSERT_TRUE(wizard);
    EXPECT_EQ(wizard->JidEdit->text(), u"zed@example.org");
    EXPECT_EQ(wizard->GroupBox->currentText(), SpecialGroupName(4, true));
    // Guards the comparison above it, which would also hold if both names were empty.
    EXPECT_FALSE(wizard->GroupBox->currentText().isEmpty());
    wizard->close();
    form->close();
}

}  // namespace
