// The custom-presence dialog's list: rows from the stored entries, the
// hot key taken from the row that had it, IDs refused, and OK writing the
// list back so that any text reads the same.
#include "services/cpform.h"

#include "accountworld.h"
#include "core/custompresence.h"
#include "gui/modaldriver.h"
#include "gui/queryform.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "services/hotkeyedit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;

namespace {

class CPFormTest : public AccountDialogWorld
{
protected:
    // Reads the list from the options after dropping their cache, so that a test sees what was
    // written and not a remembered value.
    QStringList Stored()
    {
        ZIRKOptions->Options->ClearCache();
        QStringList list;
        ZIRKOptions->Options->ReadStrings("CP", list);
        return list;
    }
};

TEST_F(CPFormTest, RowsComeFromTheListAndOkWritesThemBack)
{
    // An entry holds ID, show number, status and hot key, parted by colons. "Meeting:4:busy:" ends
    // in a colon because its hot key is empty.
    Account.CustomPresences() = {QStringLiteral("Lunch:2:eating:Ctrl+Alt+L"), QStringLiteral("Meeting:4:busy:")};
    TCPForm form;
    ASSERT_EQ(form.CPList->topLevelItemCount(), 2);
    EXPECT_FALSE(form.ListShown());
    form.ListButtonClick();
    EXPECT_TRUE(form.ListShown());
    QTreeWidgetItem* meeting = form.CPList->topLevelItem(1);
    EXPECT_EQ(meeting->text(2), QStringLiteral("busy"));
    EXPECT_TRUE(meeting->text(3).isEmpty());

    // A status text with ":" and ";" is kept as typed.
    meeting->setSelected(true);
    // The colon also parts the fields of a stored entry, so this text would be cut at "14" if it
    // were written back raw.
    form.StatusEdit->setText(QStringLiteral("back at 14:00; maybe"));
    ASSERT_TRUE(form.ReplaceButton->isEnabled());
    form.ReplaceButton->Click();
    // The hot key of "Lunch" goes to "Meeting".
    TWhenShown<THotKeyEditForm> edit([](THotKeyEditForm* f) {
        // The key is already held by the first row, which makes this a move and not a plain
        // assignment.
        f->HotKey->SetHotKey(QKeySequence(QStringLiteral("Ctrl+Alt+L")));
        f->OkBtn->Click();
    });
    form.CPListDblClick();
    EXPECT_TRUE(edit.Seen());
    // One key may belong to one row only: "Lunch" is emptied as "Meeting" takes it over.
    EXPECT_TRUE(form.CPList->topLevelItem(0)->text(3).isEmpty());
    EXPECT_EQ(meeting->text(3), QStringLiteral("Ctrl+Alt+L"));

    // IDs holding ";" or already there are refused; another case is fine.
    const struct
    {
        const char* id;
        bool refused;
    } ids[] = {{"a;b", true}, {"Lunch", true}, {"lunch", false}};
    // Each round types one ID into the prompt and expects a message box only for a refusal.
    // "Lunch" is a duplicate, while "lunch" passes because IDs compare with case.
    for (const auto& c : ids) {
        TWhenShown<TQueryForm> prompt([&](TQueryForm* f) {
            f->Edit->setText(QLatin1String(c.id));
            f->OkBtn->Click();
        });
        TAnswerMessageBox box(QMessageBox::Ok, 2000);
        form.AddButtonClick();
        EXPECT_EQ(box.Seen(), c.refused) << c.id;
        if (c.refused) {
            EXPECT_EQ(box.Text(), QStringLiteral("Invalid/duplicate ID"));
        }
    }
    // Two rows from the start and one accepted ID; the refused ones left no row behind.
    ASSERT_EQ(form.CPList->topLevelItemCount(), 3);

    form.OkButton->Click();
    const QStringList stored = Stored();
    ASSERT_EQ(stored.size(), 3);
    // OK has to update the account's list in memory and the stored options alike.
    EXPECT_EQ(stored, Account.CustomPresences());
    // Parsing the entry again checks the round trip without fixing how the special characters are
    // written.
    const TCustomPresence back = ParseCustomPresence(stored.at(1));
    EXPECT_EQ(back.Id, QStringLiteral("Meeting"));
    EXPECT_EQ(back.Status, QStringLiteral("back at 14:00; maybe"));
    EXPECT_EQ(back.HotKey, QStringLiteral("Ctrl+Alt+L"));
    // The key taken from "Lunch" must be gone from its entry too, or both would claim it after the
    // next load.
    EXPECT_EQ(ParseCustomPresence(stored.at(0)).HotKey, QString());
    EXPECT_EQ(ParseCustomPresence(stored.at(2)).Id, QStringLiteral("lunch"));
}

// The two fields are named by labels beside them, which also take the
// user to them by their access keys.
TEST_F(CPFormTest, EachFieldHasItsLabelBesideIt)
{
    TCPForm form;
    // The window has to be shown, since isVisible is false for children of a hidden one and the
    // layout may not have placed them yet.
    form.show();
    const struct
    {
        QWidget* field;
        const char* text;
    } fields[] = {{form.ShowBox, "Show"}, {form.StatusEdit, "Status"}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.text);
        QLabel* label = nullptr;
        // A label is tied to its field by the buddy link, which is also what lets an access key
        // move the focus there.
        for (QLabel* l : form.findChildren<QLabel*>())
            label = l->buddy() == f.field ? l : label;
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QLatin1String(f.text));
        EXPECT_TRUE(label->isVisible());
        // Both geometries are relative to the parent widget, so the comparison holds only while
        // label and field share one.
        const QRect field = f.field->geometry();
        EXPECT_LE(label->geometry().right(), field.left()) << "on its left";
        // Takes the height of the label's middle at the field's centre column, so the two may
        // differ in height and still count as one row.
        EXPECT_TRUE(field.contains(QPoint(field.center().x(), label->geometry().center().y()))) << "on its row";
    }
}

TEST_F(CPFormTest, CancelKeepsTheStoredList)
{
    Account.CustomPresences() = {QStringLiteral("Lunch:2:eating:")};
    TCPForm form;
    form.CPList->topLevelItem(0)->setSelected(true);
    form.DeleteButton->Click();
    // Delete takes the row out of the window's list at once; the account's list changes only with
    // OK.
    EXPECT_EQ(form.CPList->topLevelItemCount(), 0);
    form.CancelButton->Click();
    EXPECT_EQ(Account.CustomPresences(), QStringList{QStringLiteral("Lunch:2:eating:")});
    // The entry was set in memory only, so anything found here would have been written by Cancel.
    EXPECT_TRUE(Stored().isEmpty());
}

}  // namespace
