// The headlines viewer over the archive: sources grouped by host and user
// in code-unit order, periods and clearing, what a reopened viewer
// restores, and arrivals after a reload.
#include "core/headlinearchive.h"
#include "core/historykey.h"
#include "core/zimessage.h"
#include "gui/richviewwidget.h"
#include "services/headlines.h"

#include "accountworld.h"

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
    auto* viewer = new THeadlinesForm;
    EXPECT_TRUE(viewer->PeriodItems[0]->isChecked());
    EXPECT_EQ(Tree(viewer->ObjectsView), QStringList{QStringLiteral("news.example.org")});
    viewer->PeriodItems[3]->trigger();  // last 7 days
    EXPECT_EQ(Tree(viewer->ObjectsView), QStringList({"news.example.org", "old.example.org"}));
    viewer->ShowSource(viewer->ObjectsView->topLevelItem(1));
    delete viewer;

    // Reopened: the last period and the last viewed source.
    viewer = new THeadlinesForm;
    EXPECT_TRUE(viewer->PeriodItems[3]->isChecked());
    EXPECT_EQ(viewer->CurrentSource, QStringLiteral("old.example.org"));
    ASSERT_NE(viewer->ObjectsView->currentItem(), nullptr);
    EXPECT_EQ(viewer->ObjectsView->currentItem()->text(0), QStringLiteral("old.example.org"));

    // Clearing before three days ago keeps today; clearing all leaves nothing.
    viewer->ClearItems[1]->trigger();
    EXPECT_EQ(LoadHeadlines(HistoryEarliestDay(), Today)->Count(), 1);
    EXPECT_TRUE(viewer->PeriodItems[0]->isChecked());
    viewer->ClearItems[5]->trigger();
    EXPECT_EQ(LoadHeadlines(HistoryEarliestDay(), Today)->Count(), 0);
    EXPECT_EQ(viewer->ObjectsView->topLevelItemCount(), 0);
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
