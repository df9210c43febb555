/*
 * Tests the contact tree's model and the view and row delegate above it, all driven through the
 * ContactWorld fixture. The model test applies a chain of roster and presence changes to one tree;
 * after each it walks the rows, compares them with the nodes and an expected text, and checks that
 * Qt's model tester stayed silent. The row size tests change something, let layout and painting
 * finish, and compare the delegate's running counters or a row's height before and after. Those
 * counters only mean something once earlier work has settled.
 */
#include "mainwindow/contacttreemodel.h"

#include "contactworld.h"
#include "gui/resmodule.h"
#include "mainwindow/contacttreeview.h"

#include <QAbstractItemModelTester>
#include <QImage>

#include <functional>

namespace {

// Zed stands before Yan here, while the expected trees list Yan first, so the build has to sort.
const QByteArray ModelRoster =
    "<item jid='alice@example.org' name='Alice'><group>Friends</group></item>"
    "<item jid='bob@example.org' name='Bob'><group>Friends</group></item>"
    "<item jid='carol@example.org' name='Carol'><group>Friends</group></item>"
    "<item jid='zed@example.org' name='Zed'><group>Work</group></item>"
    "<item jid='yan@example.org' name='Yan'><group>Work</group></item>";

// Messages of the model tester (it reports by warnings).
QStringList* TesterMessages = nullptr;

// Qt takes a plain function as handler, so the list is reached through a global pointer. Debug and
// info messages are dropped; warnings and worse are kept.
void CatchTesterMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (TesterMessages && type != QtDebugMsg && type != QtInfoMsg)
        TesterMessages->append(text);
}

// One change and the whole tree expected after it. Steps build on each other: each starts from the
// tree the one before left.
struct TModelStep
{
    const char* name;
    std::function<void(ContactWorld&)> change;
    // The tree's node texts in model order, a level deeper by two spaces.
    const char* expected;
};

// Walk recurses from an invalid index, which stands for the root, and returns the subtree as
// indented text.
class ContactTreeModelTest : public ContactWorld
{
protected:
    // The model as the view reads it, checked against the nodes.
    std::string Walk(const QModelIndex& parent, int depth)
    {
        const TContactTreeModel& model = Tree.TreeModel();
        const TRosterNode* parentNode = TContactTreeModel::NodeAt(parent);
        // NodeAt gives null for the invalid index, so the root node serves as container there. A
        // top-level node's parent() is still expected to be null, not that root.
        const TRosterNode* container = parentNode ? parentNode : model.Root();
        std::string out;
        EXPECT_EQ(model.rowCount(parent), container->childCount());
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            TRosterNode* node = TContactTreeModel::NodeAt(index);
            EXPECT_EQ(node, container->child(row));
            EXPECT_EQ(container->indexOfChild(node), row);
            EXPECT_EQ(node->parent(), parentNode);
            // Index to parent and node to index must both lead back to where the walk came from.
            EXPECT_EQ(model.parent(index), parent);
            EXPECT_EQ(model.IndexOf(node), index);
            EXPECT_EQ(node->treeWidget(), &Tree);
            out += std::string(size_t(depth) * 2, ' ') +
                   index.data().toString().replace(u'\n', QStringLiteral(" | ")).toStdString() + '\n';
            out += Walk(index, depth + 1);
        }
        return out;
    }
};

TEST_F(ContactTreeModelTest, RowsStayConsistentThroughBuildsMovesAndRemovals)
{
    const std::vector<TModelStep> steps = {
        {"a whole build", [](ContactWorld& w) { w.List.BuildRosterTree(); },
         "Friends (0/3)\n  Alice\n  Bob\n  Carol\nWork (0/2)\n  Yan\n  Zed\nServices\n  example.org\n"},
        {"a rename moves the contact within its group",
         [](ContactWorld& w) {
             // The jid stays and only the name changes, so Alice's row goes from first to last,
             // after Carol.
             w.Push("<item jid='alice@example.org' name='Zoe'><group>Friends</group></item>");
             w.List.FlushChanges();
         },
         "Friends (0/3)\n  Bob\n  Carol\n  Zoe\nWork (0/2)\n  Yan\n  Zed\nServices\n  example.org\n"},
        {"a move to another group",
         [](ContactWorld& w) {
             // Both group counts must follow: Friends falls from 3 to 2 and Work rises from 2 to
             // 3.
             w.Push("<item jid='bob@example.org' name='Bob'><group>Work</group></item>");
             w.List.FlushChanges();
         },
         "Friends (0/2)\n  Carol\n  Zoe\nWork (0/3)\n  Bob\n  Yan\n  Zed\nServices\n  example.org\n"},
        {"resources come under their contact",
         [](ContactWorld& w) {
             // Presence flushes the list itself, so no FlushChanges is needed. Zed's two resources
             // count as one contact online, hence 1/3.
             w.Presence("<presence from='zed@example.org/pc'/>");
             w.Presence("<presence from='zed@example.org/phone'><show>away</show></presence>");
         },
         "Friends (0/2)\n  Carol\n  Zoe\nWork (1/3)\n  Bob\n  Yan\n  Zed\n    pc\n    phone\n"
         "Services\n  example.org\n"},
        {"removals empty a group and take it away",
         [](ContactWorld& w) {
             // Carol and the renamed Alice are the last two in Friends, so the group's own row has
             // to go as well.
             w.Push("<item jid='carol@example.org' subscription='remove'/>"
                    "<item jid='alice@example.org' subscription='remove'/>");
             w.List.FlushChanges();
         },
         "Work (1/3)\n  Bob\n  Yan\n  Zed\n    pc\n    phone\nServices\n  example.org\n"},
        {"a build in slices takes the old tree's place",
         [](ContactWorld& w) {
             w.List.SetSliceContacts(1);
             w.List.StartSlicedBuild();
             // The build goes on in turns of the event loop, so the loop hands it turns until it
             // reports its end.
             while (w.List.BuildInProgress())
                 QCoreApplication::processEvents();
             w.List.DisposeReplacedNow();
         },
         "Work (1/3)\n  Bob\n  Yan\n  Zed\n    pc\n    phone\nServices\n  example.org\n"},
    };

    QStringList messages;
    // Set before the handler is installed and cleared after the old one is back, since it points
    // at a local list.
    TesterMessages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(CatchTesterMessage);
    SetRoster(ModelRoster);
    {
        // Attached before the first build so that it sees every change, and destroyed at the end
        // of the inner scope while the handler still collects its warnings.
        const QAbstractItemModelTester tester(&Tree.TreeModel(),
                                              QAbstractItemModelTester::FailureReportingMode::Warning);
        for (const TModelStep& step : steps) {
            SCOPED_TRACE(step.name);
            step.change(*this);
            EXPECT_EQ(Walk(QModelIndex(), 0), step.expected);
            EXPECT_EQ(messages, QStringList());
            // Cleared so that a message counts against the step that caused it and not the later
            // ones too.
            messages.clear();
        }
    }
    qInstallMessageHandler(previous);
    TesterMessages = nullptr;
}

TEST_F(ContactTreeModelTest, TheViewKeepsARowsStateWhenTheRowMoves)
{
    SetRoster(ModelRoster);
    List.BuildRosterTree();
    TRosterNode* friends = List.GroupNode(QStringLiteral("Friends"));
    friends->setExpanded(true);
    TRosterNode* alice = NodeOf(QStringLiteral("alice@example.org"));
    Tree.setCurrentItem(alice);
    // Offline contacts hidden by the filter stay hidden as they move.
    List.ShowOnlineUsersButtonClick(true);
    ASSERT_TRUE(alice->isHidden());

    Push("<item jid='alice@example.org' name='Zoe'><group>Friends</group></item>");
    List.FlushChanges();
    // Row 2 counts hidden rows too: Bob, Carol, Zoe. The same node pointer is used throughout, so
    // the move must keep the node.
    EXPECT_EQ(friends->indexOfChild(alice), 2);
    EXPECT_EQ(Tree.currentItem(), alice);
    EXPECT_TRUE(alice->isHidden());
    EXPECT_TRUE(friends->isExpanded());

    // A sort of the whole tree keeps them as well.
    Tree.sortItems();
    EXPECT_EQ(Tree.currentItem(), alice);
    EXPECT_TRUE(friends->isExpanded());
    EXPECT_TRUE(alice->isHidden());
}

// A view a few rows high over 120 strangers in the open not-in-roster
// group: it measures the rows it shows (and the last page, for its scroll
// bar) once, and after that only a row that is new where it looks, a row
// whose text changed, or every row once its font changed.
class ContactRowSizeTest : public ContactTreeModelTest
{
protected:
    void SetUp() override
    {
        ContactTreeModelTest::SetUp();
        // The application owns the module, so it outlives this fixture and is made only when there
        // is none yet.
        if (!ResModule)
            new TResModule(qApp);
        SetRoster(ModelRoster);
        List.BuildRosterTree();
        for (int i = 0; i < 120; ++i) {
            const QString jid = QStringLiteral("s%1@strangers.example").arg(i, 3, 10, QLatin1Char('0'));
            AddUnread(jid);
            List.AddPseudoEntry(jid, false);
        }
        // The turn that brought them ends.
        List.ShowQueuedEntries();
        List.GroupNode(QStringLiteral("Friends"))->setExpanded(true);
        List.GroupNode(QStringLiteral("not_in_roster"))->setExpanded(true);
        Tree.resize(220, 180);
        Tree.show();
        Settle();
    }

    // Laid out and painted as the next turns would.
    void Settle()
    {
        // Pending layout runs first, then a synchronous repaint, then whatever the painting itself
        // posted.
        QCoreApplication::processEvents();
        Tree.viewport()->repaint();
        QCoreApplication::processEvents();
    }

    // Rows measured by what change does and the painting after it.
    quint64 MeasuresOf(const std::function<void()>& change)
    {
        // Read before the change, as the change may measure rows at once and not only in the later
        // painting.
        const quint64 before = Tree.RowDelegate().Measured();
        change();
        Settle();
        return Tree.RowDelegate().Measured() - before;
    }

    // A hidden row, or one in a closed group, has an empty rectangle; SetUp opens Friends so that
    // Alice has a height.
    int Height(const QString& jid) const { return Tree.visualItemRect(NodeOf(jid)).height(); }
    TRosterNode* Alice() const { return NodeOf(QStringLiteral("alice@example.org")); }
};

TEST_F(ContactRowSizeTest, RowsOutOfSightAreNotMeasured)
{
    const quint64 first = Tree.RowDelegate().Measured();
    EXPECT_GT(first, 0u);
    // 128 rows, a page of them shown and the last page counted.
    EXPECT_LT(first, 40u);
    // Rows the filter hides are not measured when their text changes.
    List.ShowOnlineUsersButtonClick(true);
    // Takes the layout caused by the filter out of the count that follows.
    Settle();
    ASSERT_TRUE(Alice()->isHidden());
    EXPECT_EQ(MeasuresOf([&] { Alice()->SetText(QStringLiteral("Alice A.")); }), 0u);
}

TEST_F(ContactRowSizeTest, ANewOrChangedRowIsMeasuredAloneAndGetsItsNewHeight)
{
    const int oneLine = Height(QStringLiteral("alice@example.org"));
    ASSERT_GT(oneLine, 0);
    struct Case
    {
        const char* name;
        std::function<void()> change;
        // An upper bound only: a changed row that was never measured would pass here, and the
        // height checks after the loop catch that.
        quint64 most;  // rows measured at most
    } cases[] = {
        {"a stranger among those out of sight",
         [&] {
             // By name this falls next to s060, about halfway down the 120, away from the page
             // shown and from the last page.
             AddUnread(QStringLiteral("s0605@strangers.example"));
             List.AddPseudoEntry(QStringLiteral("s0605@strangers.example"), false);
         },
         0},
        {"a repaint with nothing changed", [&] { Tree.viewport()->update(); }, 0},
        {"a status line under a name shown", [&] { Alice()->SetText(QStringLiteral("Alice\nout for lunch")); }, 1},
        {"the status line gone", [&] { Alice()->SetText(QStringLiteral("Alice")); }, 1},
        {"another picture of the list, as a blink shows", [&] { Alice()->SetImageIndex(2); }, 0},
    };
    // Order matters: the fourth case takes back the third's status line, and Alice ends with her
    // one-line text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(MeasuresOf(c.change), c.most);
    }
    // The height follows the text, both ways.
    Alice()->SetText(QStringLiteral("Alice\nout for lunch"));
    Settle();
    const int twoLines = Height(QStringLiteral("alice@example.org"));
    EXPECT_GT(twoLines, oneLine);
    Alice()->SetText(QStringLiteral("Alice"));
    Settle();
    EXPECT_EQ(Height(QStringLiteral("alice@example.org")), oneLine);
}

TEST_F(ContactRowSizeTest, ANewFontMeasuresTheRowsAgain)
{
    const int small = Height(QStringLiteral("alice@example.org"));
    QFont font = Tree.font();
    // Tripled so that the text outgrows whatever set the row's height before.
    font.setPointSize(font.pointSize() * 3);
    EXPECT_GT(MeasuresOf([&] { Tree.setFont(font); }), 0u);
    EXPECT_GT(Height(QStringLiteral("alice@example.org")), small);
}

TEST_F(ContactRowSizeTest, PicturesAndTheirSizeMeasureTheRowsAgain)
{
    // Text smaller than the pictures: a picture makes its row taller.
    QFont font = Tree.font();
    font.setPixelSize(5);
    Tree.setFont(font);
    // A negative index means no picture. Going from none to one must measure the row again, unlike
    // the swap of one picture for another tested above.
    Alice()->SetImageIndex(-1);
    Settle();
    const int bare = Height(QStringLiteral("alice@example.org"));
    Alice()->SetImageIndex(0);
    Settle();
    const int pictured = Height(QStringLiteral("alice@example.org"));
    EXPECT_GT(pictured, bare);
    // Smaller pictures, lower rows.
    Tree.setIconSize(QSize(8, 8));
    Settle();
    EXPECT_LT(Height(QStringLiteral("alice@example.org")), pictured);
}

TEST_F(ContactRowSizeTest, AnotherScreenMeasuresTheRowsAgain)
{
    // Qt sends this event when a window changes screens; sending it directly spares the test a
    // second screen.
    QEvent moved(QEvent::ScreenChangeInternal);
    EXPECT_GT(MeasuresOf([&] { QCoreApplication::sendEvent(&Tree, &moved); }), 0u);
}

TEST_F(ContactRowSizeTest, ARowsTextIsLaidOutOnceUntilItChanges)
{
    const TContactRowDelegate& rows = Tree.RowDelegate();
    // With a count of zero the checks for no new layouts below would pass without testing
    // anything.
    ASSERT_GT(rows.TextsLaidOut(), 0u) << "the style draws rows as plain lines";
    const auto laidOut = [&](const std::function<void()>& change) {
        const quint64 before = rows.TextsLaidOut();
        change();
        Settle();
        return rows.TextsLaidOut() - before;
    };
    EXPECT_EQ(laidOut([&] { Tree.viewport()->update(); }), 0u) << "a repaint";
    EXPECT_EQ(laidOut([&] { Alice()->SetImageIndex(2); }), 0u) << "a blink";
    // Exactly one, although the row is both measured and painted: the two must share the layout.
    EXPECT_EQ(laidOut([&] { Alice()->SetText(QStringLiteral("Alice\nout for lunch")); }), 1u) << "a new text";
}

TEST_F(ContactRowSizeTest, TheListLooksAsIfEveryRowWereMeasuredAnew)
{
    // A name too long for the list.
    NodeOf(QStringLiteral("carol@example.org"))->SetText(QStringLiteral("Carol with a name far too long for a list this narrow"));
    // Rows that changed after they were first measured.
    Alice()->SetText(QStringLiteral("Alice\nout for lunch"));
    Settle();
    NodeOf(QStringLiteral("bob@example.org"))->SetText(QStringLiteral("Bob\nback at 5"));
    Settle();
    Alice()->SetText(QStringLiteral("Alice"));
    Settle();
    const QImage kept = Tree.grab().toImage();
    // With sizes no longer kept, the forced layout measures anew. The first image has to be taken
    // before this.
    Tree.RowDelegate().SetKeepSizes(false);
    Tree.doItemsLayout();
    Settle();
    const QImage fresh = Tree.grab().toImage();
    Tree.RowDelegate().SetKeepSizes(true);
    // Two null images compare equal, so a failed grab would otherwise pass.
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(kept, fresh);
}

}  // namespace
