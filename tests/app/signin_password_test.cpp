// The password change against ejabberd: the server takes the new password,
// the next log-in needs it, and the account stores it.
#include "app/signinworld.h"
#include "core/historykey.h"
#include "core/zirs.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "services/chpasswd.h"

using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// Checks the outcome from outside the main window: a separate session tries the old and the new
// password on the server.
class PasswordOnServer : public SigninWorld
{
protected:
    // "login" or the error code of a fresh log-in with password.
    QString TrySignIn(const QByteArray& user, const QByteArray& password)
    {
        TZIRS s;
        AimAtServer(s, ejabberd, user, password, QStringLiteral("check"));
        s.ConnectTimeoutMs = kWaitMs;
        QString outcome;
        s.OnLogin = [&](TZIRS*) { outcome = QStringLiteral("login"); };
        s.OnError = [&](TZIRS*, const QString& code, const QString&) { outcome = code; };
        s.Connect(false);
        // The result of the wait is not used: if neither handler ran in time, outcome is still
        // empty and is returned so.
        WaitUntil([&] { return !outcome.isEmpty(); }, kWaitMs);
        // The handlers refer to outcome, so the session ends before this function returns.
        LeaveServer(s);
        return outcome;
    }
};

TEST_F(PasswordOnServer, TheServerTakesTheNewPasswordAndTheAccountKeepsIt)
{
    const QByteArray user = UniqueName("pwd");
    ASSERT_NO_FATAL_FAILURE(RegisterOnServer(user, "old<pw>1"));
    StartAccount();
    UseServerAccount(user, "old<pw>1");
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    // May be empty; the history checks below are then skipped.
    const QByteArray key = HistoryKey();

    // The pointer turns null when the form is deleted, which is how the wait below learns that the
    // change has ended.
    QPointer<TChPasswdForm> form = ShowPasswordChange();
    ASSERT_TRUE(form);
    form->OldPasswordEdit->setText(QStringLiteral("old<pw>1"));
    // Holds & and a quote, both special in XML.
    form->NewPasswordEdit->setText(QStringLiteral("new&pw\"2"));
    form->ConfirmationEdit->setText(QStringLiteral("new&pw\"2"));
    form->ProcessButton->Click();
    // Checked right after the click, while the answer is still to come, to tell a request never
    // sent from one never answered.
    ASSERT_TRUE(form->Waiting()) << "nothing was sent";
    ASSERT_TRUE(WaitUntil([&] { return !form; }, kWaitMs)) << "no answer";

    EXPECT_EQ(Main->Session->Password, QStringLiteral("new&pw\"2"));
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("user/password", SettingScrambleKey("user/password"), QString()),
              QStringLiteral("new&pw\"2"));
    if (!key.isEmpty()) {
        // The new password must open the stored key, and the key itself must be unchanged, or
        // history written before would become unreadable.
        EXPECT_EQ(LoadHistoryKey(QStringLiteral("new&pw\"2")), HistoryKeyOk);
        EXPECT_EQ(HistoryKey(), key);
    }
    EXPECT_EQ(TrySignIn(user, "new&pw\"2"), QStringLiteral("login"));
    EXPECT_NE(TrySignIn(user, "old<pw>1"), QStringLiteral("login"));
}

}  // namespace
