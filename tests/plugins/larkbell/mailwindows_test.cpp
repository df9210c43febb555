// The accounts window and the account dialog.
#include "gui/modaldriver.h"
#include "platform/registry.h"
#include "plugins/larkbell/mailaccounts.h"
#include "plugins/larkbell/mailserverform.h"
#include "plugins/larkbell/mailserversform.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace larkbell;
using zirk::test::TWhenShown;

namespace {

const QString Jid = QStringLiteral("romeo@example.org");

class MailWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/registry"));
    }
    void TearDown() override { zirk::platform::SetRegistryFolder(QString()); }
    void Store(const QString& name, const QString& value)
    {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QLatin1String(MailSettingsKey) + u'\\' + Jid, true));
        reg.WriteString(name, value);
    }
    QString Stored(const QString& name)
    {
        zirk::platform::Registry reg;
        // Null when the key cannot be opened, as before anything has been stored for this address.
        return reg.OpenKeyReadOnly(QLatin1String(MailSettingsKey) + u'\\' + Jid) ? reg.ReadString(name) : QString();
    }
    QByteArray SettingsBytes() const
    {
        QFile file(zirk::platform::RegistryFile(zirk::platform::RegRoot::CurrentUser));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    // Declared after m_dir because its initializer asks for the folder's path. No keyring is
    // given, so the passwords rest on the file in that folder and the desktop's own keyring stays
    // out of the tests.
    TMailSecrets Secrets{nullptr, m_dir.path() + QStringLiteral("/EMail/passwords")};
};

}  // namespace

TEST_F(MailWindowsTest, AnIntervalNotInTheListShowsAndWritesFive)
{
    // 7 is not among the choices of the box, so the form falls back to 5.
    Store(QStringLiteral("period"), QStringLiteral("7"));
    TMailServersForm form(Jid, Secrets);
    EXPECT_EQ(form.PeriodBox->currentText(), "5");
    // OK writes what the box shows, so the stored 7 is replaced although nobody touched the
    // interval.
    form.OkButton->click();
    EXPECT_EQ(Stored(QStringLiteral("period")), "5");
}

// The list shows every column heading whole, and the type and the port of
// every account, without a scroll bar, also with a larger font and with the
// window made as small as it goes.
TEST_F(MailWindowsTest, TheAccountColumnsShowTheirHeadingsAndValuesWhole)
{
    // 65535 is the highest port and so as wide as a port gets, and both account types appear in
    // the list.
    Store(QStringLiteral("servers"), QStringLiteral("a.org/POP3/110/r/;b.org/APOP/995/r/;c.org/POP3/65535/r/"));
    const QFont original = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = original;
        // Scaled from the original size each time, so the factors do not build up over the rounds.
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        // Lets the font change be delivered before the form is built and measures its columns.
        QApplication::processEvents();
        TMailServersForm form(Jid, Secrets);
        form.show();
        // Qt does not go below the window's minimum size, so this asks for the smallest window the
        // form allows.
        form.resize(1, 1);
        QApplication::processEvents();
        QTreeWidget* list = form.MailBoxesList;
        QHeaderView* header = list->header();
        ASSERT_EQ(list->topLevelItemCount(), 3);
        for (int i = 0; i < list->columnCount(); ++i)
            EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i)) << list->headerItem()->text(i).toStdString();
        // Columns 1 and 2 hold the type and the port. Server and user names can be of any length,
        // so their cells are not held to this.
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            for (const int column : {1, 2}) {
                const QModelIndex index = list->model()->index(row, column);
                EXPECT_GE(header->sectionSize(column), list->sizeHintForIndex(index).width())
                    << index.data().toString().toStdString() << " is cut";
            }
        // The header's length is the sum of its sections; while it fits the viewport there is
        // nothing to scroll sideways.
        EXPECT_LE(header->length(), list->viewport()->width());
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    }
    // The font belongs to the whole application, so it is put back for the tests that run after
    // this one.
    QApplication::setFont(original);
}

TEST_F(MailWindowsTest, RowsFromTheListAndButtonsFollowTheSelection)
{
    // The list is split at ";" before a password is looked for: the first account gets the
    // password "a", "b/c" becomes a row of its own with server "b", and "junk" is dropped.
    Store(QStringLiteral("servers"), QStringLiteral("pop.example.org/POP3/abc/romeo/a;b/c;junk"));
    TMailServersForm form(Jid, Secrets);
    ASSERT_EQ(form.MailBoxesList->topLevelItemCount(), 2) << "\"junk\" has no \"/\"";
    EXPECT_EQ(form.MailBoxesList->topLevelItem(0)->text(0), "pop.example.org");
    EXPECT_EQ(form.MailBoxesList->topLevelItem(0)->text(3), "romeo");
    // Nothing is selected in a new form, so there is no row these buttons could act on.
    EXPECT_FALSE(form.EditAccountButton->isEnabled());
    EXPECT_FALSE(form.RemoveAccountButton->isEnabled());

    form.MailBoxesList->setCurrentItem(form.MailBoxesList->topLevelItem(0));
    EXPECT_TRUE(form.EditAccountButton->isEnabled());
    EXPECT_TRUE(form.RemoveAccountButton->isEnabled());

    // Editing: a port that is no number shows 110; the password as kept.
    TWhenShown<TMailServerForm> edit([](TMailServerForm* dialog) {
        EXPECT_EQ(dialog->PortEdit->value(), 110);
        EXPECT_EQ(dialog->PasswordEdit->text(), "a");
        EXPECT_EQ(dialog->TypeBox->currentText(), "POP3");
        // The new password holds both separators, which would break the account apart if it went
        // into the list as text.
        dialog->PasswordEdit->setText(QStringLiteral("new;pass/word"));
        dialog->OkButton->click();
    });
    // The hook has to exist before this click, because the click opens the dialog that it fills in
    // and closes.
    form.EditAccountButton->click();
    EXPECT_TRUE(edit.Seen());

    form.MailBoxesList->setCurrentItem(form.MailBoxesList->topLevelItem(1));
    form.RemoveAccountButton->click();
    EXPECT_EQ(form.MailBoxesList->topLevelItemCount(), 1);
    // The edit and the removal have changed only the rows so far; OK writes them to the settings
    // and the secrets.
    form.OkButton->click();

    EXPECT_FALSE(SettingsBytes().contains("new;pass")) << "passwords are never in the settings";
    EXPECT_EQ(Stored(QStringLiteral("servers")), "pop.example.org/POP3/110/romeo/") << "kept without its password";
    const QList<TMailAccount> kept = ReadAccounts(Jid, Secrets);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].Password, "new;pass/word") << "a \";\" no longer splits the account";
    // The dialog gave back 110 in place of "abc", so the port is a number from now on.
    EXPECT_EQ(kept[0].Port, 110);
}

TEST_F(MailWindowsTest, AnAddedAccountIsWrittenOnOkOnly)
{
    // Used by both halves of the test. The port is not set, so the new row has to show the
    // dialog's own 110.
    auto add = [](TMailServerForm* dialog) {
        dialog->ServerEdit->setText(QStringLiteral("mail.example.org"));
        dialog->TypeBox->setCurrentIndex(dialog->TypeBox->findText(QStringLiteral("APOP")));
        dialog->UsernameEdit->setText(QStringLiteral("romeo"));
        dialog->PasswordEdit->setText(QStringLiteral("pw"));
        dialog->OkButton->click();
    };
    {
        TMailServersForm form(Jid, Secrets);
        TWhenShown<TMailServerForm> shown(add);
        form.AddServerButton->click();
        ASSERT_EQ(form.MailBoxesList->topLevelItemCount(), 1);
        EXPECT_EQ(form.MailBoxesList->topLevelItem(0)->text(1), "APOP");
        EXPECT_EQ(form.MailBoxesList->topLevelItem(0)->text(2), "110");
        // The row was in the list already; Cancel must leave it out of the stored accounts, which
        // the read after this block checks.
        form.CancelButton->click();
    }
    EXPECT_TRUE(ReadAccounts(Jid, Secrets).isEmpty());
    {
        // A new form starts again from the stored accounts, so the one cancelled above is not in
        // it.
        TMailServersForm form(Jid, Secrets);
        TWhenShown<TMailServerForm> shown(add);
        form.AddServerButton->click();
        form.OkButton->click();
    }
    const QList<TMailAccount> kept = ReadAccounts(Jid, Secrets);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].Server, "mail.example.org");
    EXPECT_EQ(kept[0].Type, "APOP");
    EXPECT_EQ(kept[0].Password, "pw");
}

TEST_F(MailWindowsTest, TestAndOkNeedEveryField)
{
    // Each case fills every field and then spoils one. A server of blanks counts as empty, and the
    // port case works only while the box accepts 0, since setValue() keeps to the box's range.
    struct Case
    {
        const char* Missing;
        std::function<void(TMailServerForm&)> Clear;
    } cases[] = {
        {"nothing", [](TMailServerForm&) {}},
        {"type", [](TMailServerForm& f) { f.TypeBox->setCurrentIndex(-1); }},
        {"server", [](TMailServerForm& f) { f.ServerEdit->setText(QStringLiteral("  ")); }},
        {"user", [](TMailServerForm& f) { f.UsernameEdit->clear(); }},
        {"password", [](TMailServerForm& f) { f.PasswordEdit->clear(); }},
        {"port", [](TMailServerForm& f) { f.PortEdit->setValue(0); }},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, so that a field spoiled in one round is not still empty in
        // the next.
        TMailServerForm form;
        EXPECT_FALSE(form.TestButton->isEnabled()) << "empty at first";
        EXPECT_EQ(form.TypeBox->currentIndex(), -1);
        EXPECT_EQ(form.PortEdit->value(), 110);
        form.ServerEdit->setText(QStringLiteral("mail.example.org"));
        form.TypeBox->setCurrentIndex(0);
        form.UsernameEdit->setText(QStringLiteral("romeo"));
        form.PasswordEdit->setText(QStringLiteral("pw"));
        // The port needed no filling because it starts at 110; after this call just the one named
        // field is wrong.
        c.Clear(form);
        // Made a std::string because comparing two char pointers would compare addresses and not
        // the text.
        const bool ready = std::string(c.Missing) == "nothing";
        EXPECT_EQ(form.TestButton->isEnabled(), ready) << c.Missing;
        EXPECT_EQ(form.OkButton->isEnabled(), ready) << c.Missing;
    }
}
