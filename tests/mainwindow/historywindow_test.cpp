// The history window as the contact menu of the main window opens it.
#include "conversations/historywindowworld.h"
#include "mainwindow/messageworld.h"

namespace {

using namespace historywindow;

class HistoryWindowMainTest : public THistoryWindowFixture<MessageWorld>
{
};

TEST_P(HistoryWindowMainTest, OpensOnThisDayUnderTheContactsNameAndShowsPeriods)
{
    ProgressWatch progress;
    Main->ContactView().MenuJid = Juliet + QStringLiteral("/balcony");
    Main->UserHistoryItemClick();
    TSpoolForm* w = FindHistoryWindow(Juliet);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(progress.Captions, QStringList({QStringLiteral("Juliet")})) << "one load, captioned with the name";
    EXPECT_EQ(w->UserButton->Caption(), QStringLiteral("Juliet "));
    EXPECT_TRUE(w->ThisDayItem->isChecked());
    EXPECT_EQ(DayRows(w), QList<QDate>({Today}));
    EXPECT_EQ(RowTexts(w), QStringList({"good night", "parting is such sweet sorrow"}));
    EXPECT_EQ(w->MessagesList->currentItem(), MessageRow(w, QStringLiteral("parting is such sweet sorrow")))
        << "the last row is selected";

    Item(w, "Last3DaysItem")->trigger();
    EXPECT_EQ(DayRows(w), QList<QDate>({Today.addDays(-2), Today.addDays(-1), Today}));
    Item(w, "AllMessagesItem")->trigger();
    EXPECT_EQ(DayRows(w), QList<QDate>({Today.addDays(-5), Today.addDays(-2), Today.addDays(-1), Today}));
    EXPECT_EQ(RowTexts(w).size(), 8);
    EXPECT_FALSE(RowTexts(w).contains("the nurse's day"));
    // The checked item again does nothing: no job runs.
    const int jobs = int(progress.Captions.size());
    Item(w, "AllMessagesItem")->trigger();
    EXPECT_EQ(progress.Captions.size(), jobs);

    // Another resource of the contact brings up the same window.
    EXPECT_EQ(OpenHistoryWindow(Juliet.toUpper() + QStringLiteral("/garden")), w);
    EXPECT_EQ(progress.Captions.size(), jobs);
}

INSTANTIATE_TEST_SUITE_P(Store, HistoryWindowMainTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Encrypted") : std::string("Plain");
                         });

}  // namespace
