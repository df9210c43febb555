// The headlines viewer over the archive: sources grouped by host and user
// in code-unit order, periods and clearing, what a reopened viewer
// restores, and arrivals after a reload.
#include "core/headlinearchive.h"
#include "core/historykey.h"
#include "core/zimessage.h"
#include "gui/richviewwidget.h"
#include "services/headlines.h"

#include "accountworld.h"
#include "support/waituntil.h"

#include <QAction>
#include <QTreeWidget>

namespace {

class HeadlinesTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        SetHistoryRoot(m_root + QStringLiteral("/history"));
    }
    void TearDown() override
    {
        for (TXForm* f : TXForm::Forms())
            delete f;
        THeadlinesForm::Clock = nullptr;
        AccountDialogWorld::TearDown();
        SetHistoryRoot(QString());
    }
    static void Archive(const QString& from, const QString& body, const QDateTime& when)
    {
        auto m = TZIMessage::CreateWith(from, QStringLiteral("romeo@example.org"), MessageHeadline, body, QString(),
                                        QString(), QString(), QString(), QString());
        m->DateTime = when;
        ASSERT_TRUE(ArchiveHeadline(*m));
    }
    static QStringList Tree(const QTreeWidget* tree)
    {
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* root = tree->topLevelItem(i);
            out << root->text(0);
            for (int j = 0; j < root->childCount(); ++j)
                out << QStringLiteral("  ") + root->child(j)->text(0);
        }
        return out;
    }
    QDateTime Now() const { return QDateTime(Today, QTime(12, 0)); }

    const QDate Today = QDate::currentDate();
};

TEST_F(HeadlinesTest, SourcesGroupByHostInCodeUnitOrder)
{
    Archive(QStringLiteral("news.example.org"), QStringLiteral("from the host"), Now());
    Archive(QStringLiteral("sport@news.example.org/feed"), QStringLiteral("from a user"), Now());
    Archive(QStringLiteral("Alerts.example.org"), QStringLiteral("capital"), Now());
    Archive(QStringLiteral("alerts.example.org"), QStringLiteral("small"), Now());
    auto* viewer = new THeadlinesForm;
    EXPECT_EQ(Tree(viewer->ObjectsView),
              QStringList({"Alerts.example.org", "alerts.example.org", "news.example.org", "  sport"}));
    QTreeWidgetItem* host = viewer->ObjectsView->topLevelItem(2);
    viewer->ShowSource(host);
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("from the host")));
    EXPECT_FALSE(viewer->View->PlainText().contains(QStringLiteral("from a user")));
    viewer->ShowSource(host->child(0));
    EXPECT_EQ(viewer->CurrentSource, QStringLiteral("sport@news.example.org"));
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("from a user")));
    EXPECT_TRUE(viewer->Caption().endsWith(QStringLiteral(" - sport@news.example.org")));
}

TEST_F(HeadlinesTest, PeriodsClearingAndReopening)
{
    THeadlinesForm::Clock = [this] { return Now(); };
    Archive(QStringLiteral("news.example.org"), QStringLiteral("today"), Now());
    Archive(QStringLiteral("old.example.org"), QStringLiteral("five days ago"), Now().addDays(-5));
    Archive(QStringLiteral("sport@old.example.org/feed"), QStringLiteral("five days ago"), Now().addDays(-5));
    auto* viewer = new THeadlinesForm;
    EXPECT_TRUE(viewer->PeriodItems[0]->isChecked());
    EXPECT_EQ(Tree(viewer->ObjectsView), QStringList{QStringLiteral("news.example.org")});
    viewer->PeriodItems[3]->trigger();  // last 7 days
    EXPECT_EQ(Tree(viewer->ObjectsView), QStringList({"news.example.org", "old.example.org", "  sport"}));
    viewer->ShowSource(viewer->ObjectsView->topLevelItem(1));
    viewer->ObjectsView->topLevelItem(1)->setExpanded(true);
    delete viewer;

    // Reopened: the last period, the last viewed source and the hosts
    // that were expanded.
    viewer = new THeadlinesForm;
    EXPECT_TRUE(viewer->PeriodItems[3]->isChecked());
    EXPECT_EQ(viewer->CurrentSource, QStringLiteral("old.example.org"));
    ASSERT_NE(viewer->ObjectsView->currentItem(), nullptr);
    EXPECT_EQ(viewer->ObjectsView->currentItem()->text(0), QStringLiteral("old.example.org"));
    EXPECT_TRUE(viewer->ObjectsView->currentItem()->isExpanded());

    // Clearing before three days ago keeps today; clearing all leaves nothing.
    viewer->ClearItems[1]->trigger();
    EXPECT_EQ(LoadHeadlines(HistoryEarliestDay(), Today)->Count(), 1);
    EXPECT_TRUE(viewer->PeriodItems[0]->isChecked());
    viewer->ClearItems[5]->trigger();
    EXPECT_EQ(LoadHeadlines(HistoryEarliestDay(), Today)->Count(), 0);
    EXPECT_EQ(viewer->ObjectsView->topLevelItemCount(), 0);
}

// A flood of new sources into a long tree: they join it together a moment
// later, each once and in its place; the source on show joins at once; a
// load or a close drops those still waiting.
TEST_F(HeadlinesTest, NewSourcesOfAFloodJoinALongTreeEachInItsPlace)
{
    THeadlinesForm::Clock = [this] { return Now(); };
    // Past the rows a tree takes new sources at once.
    const int hosts = 250;
    for (int i = 0; i < hosts; ++i)
        Archive(QStringLiteral("h%1.example.org").arg(i, 3, 10, QChar(u'0')), QStringLiteral("old"), Now());
    auto* viewer = new THeadlinesForm;
    ASSERT_EQ(viewer->ObjectsView->topLevelItemCount(), hosts);
    auto arrive = [&](const QString& from, const QString& body) {
        auto m = TZIMessage::CreateWith(from, QStringLiteral("romeo@example.org"), MessageHeadline, body, QString(),
                                        QString(), QString(), QString(), QString());
        m->DateTime = Now();
        viewer->AddHeadline(*m);
    };
    const QStringList before = Tree(viewer->ObjectsView);
    // New hosts, a new user of a known host, a new host with users; some
    // of them twice.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 20; ++i)
            arrive(QStringLiteral("n%1.example.org").arg(i, 2, 10, QChar(u'0')), QStringLiteral("new %1").arg(round));
        arrive(QStringLiteral("sport@h007.example.org/feed"), QStringLiteral("user of a known host"));
        arrive(QStringLiteral("a@users.example.org/r"), QStringLiteral("first user"));
        arrive(QStringLiteral("b@users.example.org/r"), QStringLiteral("second user"));
    }
    QStringList expected = before;
    expected.insert(expected.indexOf(QStringLiteral("h007.example.org")) + 1, QStringLiteral("  sport"));
    for (int i = 0; i < 20; ++i)
        expected << QStringLiteral("n%1.example.org").arg(i, 2, 10, QChar(u'0'));
    expected << QStringLiteral("users.example.org") << QStringLiteral("  a") << QStringLiteral("  b");
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return Tree(viewer->ObjectsView) == expected; }, 2000))
        << Tree(viewer->ObjectsView).mid(hosts - 5).join(u'|').toStdString();
    QTreeWidgetItem* host = viewer->ObjectsView->findItems(QStringLiteral("n05.example.org"), Qt::MatchExactly)[0];
    viewer->ShowSource(host);
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("new 0")));
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("new 1")));

    // The source on show: its first headline shows it at once.
    viewer->CurrentSource = QStringLiteral("late@n99.example.org");
    arrive(QStringLiteral("late@n99.example.org/r"), QStringLiteral("shown at once"));
    ASSERT_NE(viewer->ObjectsView->currentItem(), nullptr);
    EXPECT_EQ(viewer->ObjectsView->currentItem()->text(0), QStringLiteral("late"));
    // Selected in the tree the user sees, not only as the view's current.
    EXPECT_EQ(viewer->ObjectsView->currentItem()->treeWidget(), viewer->ObjectsView);
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("shown at once")));

    // A load while new sources wait: the tree is the archive's, and what
    // waited does not join it later.
    arrive(QStringLiteral("gone.example.org"), QStringLiteral("not archived"));
    arrive(QStringLiteral("x@h001.example.org"), QStringLiteral("not archived"));
    viewer->PeriodItems[3]->trigger();
    zirk::test::PumpEvents(400);
    EXPECT_EQ(Tree(viewer->ObjectsView), before);
    // A close while new sources wait.
    arrive(QStringLiteral("gone.example.org"), QStringLiteral("not archived"));
    delete viewer;
}

// A period loaded again builds a new tree: what arrives then joins its
// source's node there, one node per source.
TEST_F(HeadlinesTest, ArrivalsAfterAReloadJoinTheirSourcesNode)
{
    THeadlinesForm::Clock = [this] { return Now(); };
    Archive(QStringLiteral("sport@news.example.org/feed"), QStringLiteral("first"), Now());
    auto* viewer = new THeadlinesForm;
    viewer->PeriodItems[3]->trigger();  // last 7 days: loaded again
    for (const char* from : {"sport@news.example.org/feed", "news.example.org"}) {
        auto m = TZIMessage::CreateWith(QString::fromLatin1(from), QStringLiteral("romeo@example.org"),
                                        MessageHeadline, QStringLiteral("later"), QString(), QString(), QString(),
                                        QString(), QString());
        m->DateTime = Now();
        viewer->AddHeadline(*m);
    }
    EXPECT_EQ(Tree(viewer->ObjectsView), QStringList({"news.example.org", "  sport"}));
    viewer->ShowSource(viewer->ObjectsView->topLevelItem(0)->child(0));
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("first")));
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("later")));
}

}  // namespace
