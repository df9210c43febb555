// The scripted transport on ejabberd's component port: registration through
// its form and removal after asking; its form with every field type filled
// in, submitted, and echoed back into a results window.
#include "app/signinworld.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"
#include "mainwindow/contactmenus.h"
#include "services/browser.h"
#include "services/dataform.h"
#include "services/dataresult.h"
#include "services/fieldeditors.h"
#include "services/registersevice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// Runs registration, removal and a form round trip against a scripted transport, through the
// program's own windows. The fixture signs a new account in and keeps the transport's address;
// each test then starts a request and polls the open forms until the matching window appears,
// since the answers come over the network. The transport's reply decides which window that is: a
// data form while the account is unregistered, the registration wizard with plain fields once it
// is registered. Field widgets are reached by the field's name within the first form of a window.
class GatewayOnServer : public SigninWorld
{
protected:
    void SetUp() override
    {
        SigninWorld::SetUp();
        // Assertions in the base SetUp do not end this function, so it has to stop by itself after
        // a fatal failure.
        if (HasFatalFailure())
            return;
        gateway = QString::fromUtf8(ejabberd.Value("COMPONENT_DOMAIN"));
        ASSERT_FALSE(gateway.isEmpty());
        const QByteArray user = UniqueName("gw");
        ASSERT_NO_FATAL_FAILURE(RegisterOnServer(user, "pw-gw"));
        StartAccount();
        UseServerAccount(user, "pw-gw");
        ASSERT_NO_FATAL_FAILURE(SignInMain());
    }

    template <class T> static T* Visible()
    {
        for (TXForm* f : TXForm::Forms()) {
            if (auto* w = qobject_cast<T*>(f); w && w->isVisible())
                return w;
        }
        return nullptr;
    }
    // The open form window of the gateway.
    TDataForm* GatewayForm() const
    {
        // Only a form sent by the gateway counts, so a data form from elsewhere cannot satisfy the
        // waits in the tests.
        for (TXForm* f : TXForm::Forms()) {
            auto* form = qobject_cast<TDataForm*>(f);
            if (form && form->isVisible() && form->Sender() == gateway)
                return form;
        }
        return nullptr;
    }
    template <class T> static T* Control(TDataForm* form, const QString& var)
    {
        // Relies on the window keeping its controls in the same order as the fields of its first
        // form: the index of the field is the index of its widget. An unknown name, or a widget of
        // another class than T, gives null.
        const auto& fields = form->Forms().front().Fields;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].Var == var)
                return qobject_cast<T*>(form->Controls()[i]);
        }
        return nullptr;
    }

    QString gateway;
};

TEST_F(GatewayOnServer, RegisteredThroughTheFormAndRemovedAfterAsking)
{
    // The browser on the gateway offers registration (its browse answer).
    OpenBrowser(gateway);
    TBrowserForm* browser = Visible<TBrowserForm>();
    ASSERT_TRUE(browser);
    // The task buttons and details are read only after the browser has finished its requests;
    // before that they need not reflect the gateway's answer.
    ASSERT_TRUE(WaitUntil([&] { return !browser->Busy(); }, kWaitMs));
    EXPECT_FALSE(browser->NodeMode) << "the gateway answers browse";
    // isVisibleTo asks whether the button would show with the browser window, whatever the state
    // of the windows above it.
    ASSERT_TRUE(browser->TaskButtons[TaskRegister]->isVisibleTo(browser));
    EXPECT_TRUE(browser->DetailsLabel->text().contains(QStringLiteral("jabber:iq:register")));
    browser->TaskClick(TaskRegister);

    // It asks with a form: the form window takes over.
    TDataForm* form = nullptr;
    // The assignment inside the condition keeps the form that ended the wait for use below.
    ASSERT_TRUE(WaitUntil([&] { return (form = GatewayForm()) != nullptr; }, kWaitMs));
    EXPECT_FALSE(Visible<TRegisterServiceForm>());
    EXPECT_FALSE(Visible<TWaitForm>());
    EXPECT_EQ(form->Forms().size(), 1u) << "one window for the answer";
    EXPECT_FALSE(form->SubmitButton->isEnabled()) << "required fields are empty";
    // The angle brackets test escaping: the name must survive the trip through XML and is read
    // back unchanged from the wizard further down.
    Control<QLineEdit>(form, QStringLiteral("username"))->setText(QStringLiteral("far<user>"));
    Control<QLineEdit>(form, QStringLiteral("password"))->setText(QStringLiteral("secret"));
    ASSERT_TRUE(form->SubmitButton->isEnabled());
    form->SubmitButton->Click();
    // The next request depends on the registration having gone through, so both the pending form
    // and the wait window must be gone first.
    ASSERT_TRUE(WaitUntil([&] { return PendingForms->isEmpty() && !Visible<TWaitForm>(); }, kWaitMs));

    // Registered, the gateway shows its plain fields; removal asks first.
    Main->Menus().Windows.StartRegistration(gateway, QString());
    TRegisterServiceForm* wizard = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (wizard = Visible<TRegisterServiceForm>()) != nullptr; }, kWaitMs));
    EXPECT_EQ(wizard->Page(), QStringLiteral("Step1"));
    // Guards the front() on the next line.
    ASSERT_FALSE(wizard->Fields().Rows().empty());
    EXPECT_EQ(wizard->Fields().Rows().front().Edit->text(), QStringLiteral("far<user>"));
    ASSERT_TRUE(wizard->UnregisterButton->isVisible());
    {
        // Set up before the click, because the question is asked and answered within it. The block
        // ends this answerer before the one that says Yes is created.
        zirk::test::TAnswerMessageBox no(QMessageBox::No);
        wizard->UnregisterButton->click();
        EXPECT_TRUE(no.Seen());
    }
    EXPECT_EQ(wizard->Page(), QStringLiteral("Step1")) << "nothing sent after No";
    EXPECT_FALSE(wizard->Unregistering);
    {
        zirk::test::TAnswerMessageBox yes(QMessageBox::Yes);
        wizard->UnregisterButton->click();
        EXPECT_TRUE(yes.Seen());
    }
    // The page changes only when the gateway has answered, hence the wait; on a timeout the
    // wizard's own error text is shown.
    ASSERT_TRUE(WaitUntil([&] { return wizard->Page() == u"Ok"; }, kWaitMs)) << wizard->ErrorLabel->text().toStdString();
    EXPECT_FALSE(wizard->SuccessLabel->text().isEmpty());
    EXPECT_FALSE(wizard->Unregistering) << "the flag goes with the answer";
    wizard->NextButtonClick();
    EXPECT_FALSE(Visible<TRegisterServiceForm>());

    // Gone: the gateway asks with its form again.
    Main->Menus().Windows.StartRegistration(gateway, QString());
    ASSERT_TRUE(WaitUntil([&] { return GatewayForm() != nullptr; }, kWaitMs));
}

TEST_F(GatewayOnServer, FormWithEveryFieldTypeRoundTrips)
{
    RequestDataForm(gateway, QString());
    TDataForm* form = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (form = GatewayForm()) != nullptr; }, kWaitMs));
    // The map compared at the end has ten entries, so this count is not meant to match the number
    // of result columns.
    ASSERT_EQ(form->Forms().front().Fields.size(), 11u);
    EXPECT_EQ(Control<QLineEdit>(form, QStringLiteral("single"))->text(), QStringLiteral("one"));
    EXPECT_EQ(Control<QLineEdit>(form, QStringLiteral("private"))->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Control<QCheckBox>(form, QStringLiteral("flag"))->isChecked());
    // Changes of every kind.
    Control<QLineEdit>(form, QStringLiteral("single"))->setText(QStringLiteral("a & b"));
    // Three lines go in and come back as l1|l2|l3, which shows that the line breaks were kept as
    // separate values.
    Control<QPlainTextEdit>(form, QStringLiteral("multi"))->setPlainText(QStringLiteral("l1\nl2\nl3"));
    Control<QPlainTextEdit>(form, QStringLiteral("jids"))->setPlainText(QStringLiteral("p@q.example\nr@s.example"));
    // Both boxes are flipped from their initial state, so the echo must read 0 for flag and 1 for
    // off; sending back the defaults would fail.
    Control<QCheckBox>(form, QStringLiteral("flag"))->setChecked(false);
    Control<QCheckBox>(form, QStringLiteral("off"))->setChecked(true);
    Control<QComboBox>(form, QStringLiteral("colour"))->setCurrentIndex(0);
    auto* days = Control<QListWidget>(form, QStringLiteral("days"));
    ASSERT_TRUE(days);
    // Only the third entry is ticked here, yet mo|we is expected: mo has to come ticked with the
    // form and stay so.
    days->item(2)->setCheckState(Qt::Checked);
    form->SubmitButton->Click();

    // The gateway echoes what it got.
    TDataResultForm* results = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (results = Visible<TDataResultForm>()) != nullptr; }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return !Visible<TWaitForm>(); }, kWaitMs));
    ASSERT_EQ(results->ResultsList->topLevelItemCount(), 1);
    QTreeWidgetItem* row = results->ResultsList->topLevelItem(0);
    QMap<QString, QString> got;
    // Keyed by column title, so the order of the columns does not matter. The fields left
    // untouched above, such as secret and jid, must come back with the values they arrived with.
    for (int c = 0; c < results->ResultsList->columnCount(); ++c)
        got[results->ResultsList->headerItem()->text(c)] = row->text(c);
    const QMap<QString, QString> expected = {
        {"secret", "h1"},           {"single", "a & b"},   {"private", "pw"},
        {"multi", "l1|l2|l3"},      {"jid", "a@b.example"}, {"jids", "p@q.example|r@s.example"},
        {"flag", "0"},              {"off", "1"},          {"colour", "r"},
        {"days", "mo|we"},
    };
    EXPECT_EQ(got, expected);
}

}  // namespace
