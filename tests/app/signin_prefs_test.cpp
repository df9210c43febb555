// The preferences window signed in on ejabberd: settings of the
// preferences changed in the window reach the server's private storage on
// OK and come back at the next log-in; account options stay on this
// computer.
#include "app/signinworld.h"
#include "gui/te_controlsx.h"
#include "integration/xmppclient.h"
#include "services/preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPointer>

using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

class PreferencesOnServer : public SigninWorld
{
protected:
    void TearDown() override
    {
        EndSession(true);
        SigninWorld::TearDown();
    }
    void SignOut()
    {
        Main->Connection().UserOffline = true;
        Main->Session->Disconnect(false);
        ASSERT_TRUE(WaitUntil([&] { return !Main->Online && !Main->Session->HasThread(); }, kWaitMs));
    }
};

TEST_F(PreferencesOnServer, ChangedInTheWindowStoredInPrivateStorage)
{
    const QByteArray user = UniqueName("prefwin");
    RegisterOnServer(user, "pw");
    ASSERT_FALSE(HasFatalFailure());
    StartAccount();
    UseServerAccount(user, "pw");
    SetOption("server/local", QStringLiteral("0"));
    SetOption("showmainwin", QStringLiteral("0"));
    SignInMain();
    ASSERT_FALSE(HasFatalFailure());
    Main->Session->BlockList = {QStringLiteral("tybalt@example.org")};

    QPointer<TPreferencesForm> form = ShowPreferences();
    ASSERT_TRUE(form);
    ASSERT_TRUE(form->PreferencesAvailable());
    EXPECT_FALSE(form->ChatAsNormalBox->isChecked());
    form->ChatAsNormalBox->setChecked(true);
    form->PopupAuthBox->setChecked(true);
    form->IntervalBox->setCurrentIndex(5);
    form->DblClickBox->setCurrentIndex(1);
    form->WordWrapBox->setChecked(false);
    ASSERT_EQ(form->BlackList->count(), 1);
    form->ClearBLButton->Click();
    form->OkButton->Click();
    EXPECT_FALSE(ZIRKOptions->Preferences->Modified) << "sent to the server";

    SignOut();
    ASSERT_FALSE(HasFatalFailure());
    // Forget what this computer holds of the preferences.
    ZIRKOptions->Preferences->Tree->ClearChildren();
    ZIRKOptions->Preferences->ClearCache();
    Main->Session->BlockList = {QStringLiteral("stale@example.org")};
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(SignedIn());
    TZISettings& prefs = *ZIRKOptions->Preferences;
    EXPECT_TRUE(prefs.ReadBool("messages/chatasnormal", false));
    EXPECT_TRUE(prefs.ReadBool("popup/auth", false));
    EXPECT_EQ(prefs.ReadInt("away/interval", 2), 4);
    EXPECT_TRUE(prefs.ReadBool("away/enable", false));
    EXPECT_EQ(prefs.ReadInt("roster/dblclick", 0), 1);
    EXPECT_TRUE(Main->Session->BlockList.isEmpty());
    // An account option is not among the preferences.
    EXPECT_EQ(prefs.ReadValue("messages/wordwrap", 0, QStringLiteral("none")), QStringLiteral("none"));
    EXPECT_FALSE(ZIRKOptions->Options->ReadBool("messages/wordwrap", true));

    // The window shows what came back.
    form = ShowPreferences();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->ChatAsNormalBox->isChecked());
    EXPECT_EQ(form->IntervalBox->currentIndex(), 5);
    form->CancelButton->Click();
}

}  // namespace
