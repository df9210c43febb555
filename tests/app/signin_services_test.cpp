// Service windows against ejabberd: the server's discovery information and
// statistics, and a room's configuration form filled, submitted, and read
// back from the server.
#include "app/signinworld.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "mainwindow/contactmenus.h"
#include "mainwindow/te_controlsx.h"
#include "services/dataform.h"
#include "services/discoform.h"
#include "services/statform.h"
#include "services/waitform.h"

#include <QLineEdit>
#include <QTreeWidget>

using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

class ServicesOnServer : public SigninWorld
{
protected:
    void SignInNewAccount()
    {
        const QByteArray user = UniqueName("svc");
        const QByteArray password = "pw<svc>";
        ASSERT_NO_FATAL_FAILURE(RegisterOnServer(user, password));
        StartAccount();
        UseServerAccount(user, password);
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

    static QStringList Column(QTreeWidget* view, int column)
    {
        QStringList texts;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            texts << view->topLevelItem(i)->text(column);
        return texts;
    }

    // The open form window whose form has a field var; its index there.
    static TDataForm* FormWith(const QString& var, int* index)
    {
        for (TXForm* f : TXForm::Forms()) {
            auto* form = qobject_cast<TDataForm*>(f);
            if (!form || !form->isVisible() || form->Forms().empty())
                continue;
            const auto& fields = form->Forms().front().Fields;
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].Var == var) {
                    *index = int(i);
                    return form;
                }
            }
        }
        return nullptr;
    }
};

TEST_F(ServicesOnServer, DiscoveryInformationAndStatisticsOfTheServer)
{
    ASSERT_NO_FATAL_FAILURE(SignInNewAccount());
    const QString server = QString::fromUtf8(ejabberd.Domain());

    // The service menu's item on the server opens the window.
    Main->Menus().Windows.ShowDiscoInfo(server);
    TDiscoForm* disco = Visible<TDiscoForm>();
    ASSERT_TRUE(disco);
    ASSERT_TRUE(WaitUntil([&] { return !disco->Querying(); }, kWaitMs));
    EXPECT_TRUE(Column(disco->IdentitiesView, 0).contains(QStringLiteral("server")));
    const QStringList features = Column(disco->FeaturesView, 0);
    EXPECT_TRUE(features.contains(QStringLiteral("http://jabber.org/protocol/disco#items")));
    EXPECT_TRUE(features.contains(QStringLiteral("jabber:iq:version")));

    // Statistics from its feature row, or directly when the server does
    // not list them.
    const int stats = int(features.indexOf(QStringLiteral("http://jabber.org/protocol/stats")));
    if (stats >= 0) {
        disco->FeaturesView->setCurrentItem(disco->FeaturesView->topLevelItem(stats));
        disco->FeaturesViewDblClick();
    } else {
        ShowStatistics(server, QString());
    }
    ASSERT_TRUE(WaitUntil([&] { return Visible<TStatForm>() != nullptr; }, kWaitMs));
    TStatForm* form = Visible<TStatForm>();
    EXPECT_FALSE(Visible<TWaitForm>());
    EXPECT_TRUE(form->Caption().startsWith(QStringLiteral("Statistics gathering - ")));
    const QStringList names = Column(form->ResultsList, 0);
    EXPECT_FALSE(names.isEmpty());
    EXPECT_TRUE(names.contains(QStringLiteral("users/online"))) << names.join(u',').toStdString();
}

TEST_F(ServicesOnServer, RoomConfigurationFormFilledAndSubmitted)
{
    ASSERT_NO_FATAL_FAILURE(SignInNewAccount());
    const QString room = QString::fromUtf8(UniqueName("room") + "@" + ejabberd.MucDomain());
    const QString nameVar = QStringLiteral("muc#roomconfig_roomname");
    Main->Session->SendText(
        QStringLiteral("<presence to='%1/owner'><x xmlns='http://jabber.org/protocol/muc'/></presence>").arg(room));
    const QString ask = QStringLiteral("<iq type='get' to='%1' id='%2'>"
                                       "<query xmlns='http://jabber.org/protocol/muc#owner'/></iq>");
    Main->Session->SendText(ask.arg(room, QStringLiteral("cfg1")));

    // The server's form opens a window of its own.
    int field = -1;
    ASSERT_TRUE(WaitUntil([&] { return FormWith(nameVar, &field) != nullptr; }, kWaitMs));
    TDataForm* form = FormWith(nameVar, &field);
    EXPECT_EQ(form->Sender(), room);
    auto* edit = qobject_cast<QLineEdit*>(form->Controls()[size_t(field)]);
    ASSERT_TRUE(edit);
    edit->setText(QStringLiteral("Hall <of> fame & more"));
    ASSERT_TRUE(form->SubmitButton->isEnabled());
    form->SubmitButton->Click();
    ASSERT_EQ(PendingForms->size(), 1);
    // The server's reply releases the wait window.
    ASSERT_TRUE(WaitUntil([&] { return PendingForms->isEmpty() && !Visible<TWaitForm>(); }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return !FormWith(nameVar, &field); }, kWaitMs));

    // Asked again, the server fills in what was submitted.
    Main->Session->SendText(ask.arg(room, QStringLiteral("cfg2")));
    ASSERT_TRUE(WaitUntil([&] { return FormWith(nameVar, &field) != nullptr; }, kWaitMs));
    form = FormWith(nameVar, &field);
    edit = qobject_cast<QLineEdit*>(form->Controls()[size_t(field)]);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("Hall <of> fame & more"));
    form->CancelButton->Click();
    EXPECT_FALSE(Visible<TWaitForm>()) << "a refusal waits for nothing";
}

}  // namespace
