// Today's correspondents and the unused contacts: what the windows list
// from the history's day files, the range menu, the search field, and the
// main menu items that open them.
#include "conversations/spool.h"
#include "core/history.h"
#include "core/zimessage.h"
#include "gui/te_controlsx.h"
#include "mainwindow/messageworld.h"
#include "services/correspondents.h"
#include "services/unused.h"
#include "services/vcardform.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

namespace {

class HistoryStatsTest : public MessageWorld
{
protected:
    void SetUp() override
    {
        MessageWorld::SetUp();
        TCorrespondentsForm::Today = [this] { return Today; };
        TUnusedForm::Today = [this] { return Today; };
        AddContact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
        AddContact(QStringLiteral("nurse@example.org"), QStringLiteral("Nurse"));
        AddContact(QStringLiteral("tybalt@example.org"), QStringLiteral("Tybalt"));
    }
    void TearDown() override
    {
        for (TXForm* f : TXForm::Forms()) {
            if (f != Main)
                delete f;
        }
        TCorrespondentsForm::Today = [] { return QDate::currentDate(); };
        TUnusedForm::Today = [] { return QDate::currentDate(); };
        MessageWorld::TearDown();
    }
    // A stored chat message from jid, days ago.
    void Wrote(const QString& jid, int daysAgo)
    {
        auto m = TZIMessage::CreateWith(jid + QStringLiteral("/r"), QStringLiteral("romeo@example.org/Test"),
                                        MessageChat, QStringLiteral("<b>hi</b>"), QString(), QString(), QString(),
                                        QString(), QString());
        m->DateTime = QDateTime(Today.addDays(-daysAgo), QTime(12, 0));
        Main->SaveToHistory(*m, true);
    }
    static QStringList Column(const QTreeWidget* tree, int column)
    {
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            out << tree->topLevelItem(i)->text(column);
        return out;
    }
    template <class T> static int OpenCount()
    {
        int n = 0;
        for (TXForm* f : TXForm::Forms())
            n += qobject_cast<T*>(f) != nullptr;
        return n;
    }
};

TEST_F(HistoryStatsTest, CorrespondentsFollowTheRangeMenu)
{
    Wrote(QStringLiteral("nurse@example.org"), 0);
    Wrote(QStringLiteral("juliet@example.org"), 0);
    Wrote(QStringLiteral("tybalt@example.org"), 1);
    Wrote(QStringLiteral("friar@example.org"), 3);
    Wrote(QStringLiteral("mercutio@example.org"), 7);
    Wrote(QStringLiteral("paris@example.org"), 8);
    QAction* item = Main->Components().MainTodayCorrespondentsItem;
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(Main->Components().MainMenu->actions().contains(item));
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    item->trigger();
    EXPECT_EQ(OpenCount<TCorrespondentsForm>(), 1) << "one window, brought to the front";
    TCorrespondentsForm* w = TXForm::FirstForm<TCorrespondentsForm>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->TodayItem->isChecked());
    // Display names, sorted; the JID beside each.
    EXPECT_EQ(Column(w->CorrView, 0), QStringList({"Juliet", "Nurse"}));
    EXPECT_EQ(Column(w->CorrView, 1), QStringList({"juliet@example.org", "nurse@example.org"}));
    const struct
    {
        QAction* TCorrespondentsForm::*item;
        QStringList jids;
    } cases[] = {
        {&TCorrespondentsForm::YesterdayItem, {"tybalt@example.org"}},
        {&TCorrespondentsForm::Last3daysItem,
         {"friar@example.org", "juliet@example.org", "nurse@example.org", "tybalt@example.org"}},
        {&TCorrespondentsForm::LastweekItem,
         {"friar@example.org", "juliet@example.org", "mercutio@example.org", "nurse@example.org",
          "tybalt@example.org"}},
    };
    for (const auto& c : cases) {
        QAction* range = w->*c.item;
        SCOPED_TRACE(range->text().toStdString());
        range->trigger();
        EXPECT_TRUE(range->isChecked());
        EXPECT_FALSE(w->TodayItem->isChecked());
        EXPECT_EQ(w->RangeButton->Caption(), range->text());
        QStringList jids = Column(w->CorrView, 1);
        jids.sort();
        EXPECT_EQ(jids, c.jids);
    }
    // A double click opens the history of the selected correspondent.
    w->CorrView->setCurrentItem(w->CorrView->topLevelItem(0));
    const QString jid = w->SelectedJid();
    ASSERT_FALSE(jid.isEmpty());
    w->CorrViewDblClick();
    TSpoolForm* history = TXForm::FirstForm<TSpoolForm>();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->ContactJid, jid);
    // The right button opens the contact menu for the selected row.
    w->CorrViewMouseDown(QPoint(10, 10));
    EXPECT_EQ(Main->ContactView().MenuJid, jid);
    Main->Components().UserMenu->hide();
}

TEST_F(HistoryStatsTest, UnusedContactsAfterASearch)
{
    Wrote(QStringLiteral("juliet@example.org"), 0);
    Wrote(QStringLiteral("nurse@example.org"), 2);
    QAction* item = Main->Components().MainToolsUnusedItem;
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(Main->Components().MainToolsMenu->actions().contains(item));
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    item->trigger();
    EXPECT_EQ(OpenCount<TUnusedForm>(), 1);
    TUnusedForm* w = TXForm::FirstForm<TUnusedForm>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->InactivityEdit->text(), QStringLiteral("60"));
    EXPECT_EQ(w->Users->topLevelItemCount(), 0) << "empty until the first search";

    // The field takes digits only; Search needs a whole number above 0.
    const struct
    {
        const char* text;
        bool enabled;
    } fields[] = {{"", false}, {"0", false}, {"99999999999", false}, {"1", true}, {"60", true}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.text);
        w->InactivityEdit->setText(QString::fromLatin1(f.text));
        EXPECT_EQ(w->SearchButton->isEnabled(), f.enabled);
    }
    w->InactivityEdit->clear();
    QTest::keyClicks(w->InactivityEdit, QStringLiteral("1a-2"));
    EXPECT_EQ(w->InactivityEdit->text(), QStringLiteral("12"));

    const struct
    {
        const char* days;
        QStringList unused;
    } cases[] = {
        {"1", {"nurse@example.org", "tybalt@example.org"}},
        {"2", {"tybalt@example.org"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        w->InactivityEdit->setText(QString::fromLatin1(c.days));
        QTest::keyClick(w->InactivityEdit, Qt::Key_Return);
        EXPECT_EQ(Column(w->Users, 1), c.unused);
    }
    EXPECT_EQ(Column(w->Users, 0), QStringList{"Tybalt"});
    EXPECT_FALSE(Column(w->Users, 2).value(0).isEmpty()) << "the group column";
    EXPECT_FALSE(ReadHistoryDay(HistoryDayFile(QStringLiteral("juliet@example.org"), Today)).empty())
        << "nothing deleted";
}

}  // namespace
