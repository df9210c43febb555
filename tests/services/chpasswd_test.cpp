// The password change window over a recording session: the checks before
// anything is sent, in their order, and what an error and a result answer
// do to the window, the session and the stored password.
#include "services/chpasswd.h"

#include "accountworld.h"
#include "core/historykey.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/waitform.h"
#include "platform/storefile.h"

// Opens the password change window on an account link and plays the server through a recording
// session. A test types three passwords and presses OK, then either looks at the error box or
// answers the request that went out. The link in memory, the stored option and the window are
// checked separately, because a refusal and a result change them differently. Messages that follow
// an answer appear after its dispatch has returned, so the tests wait for them, as they do for the
// window closing itself.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

using zirk::test::TAnswerMessageBox;

namespace {

// Each test starts with the window open for an account whose current password is oldpass.
class ChPasswdTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        // Short, distinct texts let a test tell from the box which check failed. The length
        // message takes its two limits in place of the %d marks and becomes "From 6 to 15".
        LoadLanguageText("[general]\ncodepage=-1\n[messages]\n"
                         "chpasswd_Password_length_must_be_from__d_to__d_symbols=From %d to %d\n"
                         "chpasswd_Invalid_password=Wrong old\n"
                         "chpasswd_New_password_and_confirmation_are_differ=Differ\n"
                         "chpasswd_Can_t_change_password=Refused\n");
        Account.Link.Username = QStringLiteral("romeo");
        Account.Link.Server = QStringLiteral("example.org");
        Account.Link.Password = QStringLiteral("oldpass");
        // Comes last, when the texts and the link's password are in place.
        Form = ShowPasswordChange(&Account.Link, &Out);
    }
    void TearDown() override
    {
        // The pointer is already null when the window closed itself, and deleting null does
        // nothing.
        delete Form.data();
        FreeWaitForms();
        AccountDialogWorld::TearDown();
    }
    // Fills the fields in the window without pressing OK, so a test can change one entry at a
    // time.
    void Type(const QString& oldText, const QString& newText, const QString& confirmation)
    {
        Form->OldPasswordEdit->setText(oldText);
        Form->NewPasswordEdit->setText(newText);
        Form->ConfirmationEdit->setText(confirmation);
    }
    // Presses OK; the text of the error box it brings, empty when none.
    QString Press()
    {
        // Has to exist before the click: an error box is modal and would otherwise hold the test
        // inside Click.
        TAnswerMessageBox box(QMessageBox::Ok, 2000);
        Form->ProcessButton->Click();
        return box.Seen() ? box.Text() : QString();
    }
    // Reads with the same key that SetScrambled wrote under; a missing value comes back as an
    // empty string.
    QString Stored() { return ZIRKOptions->Options->ReadValue("user/password", SettingScrambleKey("user/password"), QString()); }

    // Becomes null when the window deletes itself, which is what the tests wait for.
    QPointer<TChPasswdForm> Form;
};

TEST_F(ChPasswdTest, ChecksRunInOrderAndSendNothingOnFailure)
{
    // Lengths around the limits of 6 and 15: one below the lower, the upper itself, and one above
    // it.
    const QString five(5, QLatin1Char('n')), fifteen(15, QLatin1Char('n')), sixteen(16, QLatin1Char('n'));
    // A null Focus means that the focus is not checked for that case. The first case has both a
    // wrong old password and a short new one and expects the length message, so length is checked
    // first. The third shows the confirmation's length being checked before the comparison.
    // OLDPASS shows that case matters.
    const struct
    {
        QString Old, New, Confirmation, Box;
        const char* Focus;
    } cases[] = {
        {QStringLiteral("wrong"), five, five, QStringLiteral("From 6 to 15"), "NewPasswordEdit"},
        {QStringLiteral("oldpass"), sixteen, sixteen, QStringLiteral("From 6 to 15"), "NewPasswordEdit"},
        {QStringLiteral("oldpass"), fifteen, five, QStringLiteral("From 6 to 15"), "ConfirmationEdit"},
        {QStringLiteral("OLDPASS"), fifteen, fifteen, QStringLiteral("Wrong old"), nullptr},
        {QStringLiteral("oldpass"), fifteen, QStringLiteral("nnnnnnnnnnnnnnm"), QStringLiteral("Differ"), nullptr},
    };
    for (const auto& c : cases) {
        Type(c.Old, c.New, c.Confirmation);
        EXPECT_EQ(Press(), c.Box) << c.New << " / " << c.Confirmation;
        if (c.Focus) {
            // Asks the window for its own focus child, which works without the window being
            // active. With no such child the name is empty and the check fails cleanly.
            EXPECT_EQ(Form->focusWidget() ? Form->focusWidget()->objectName() : QString(),
                      QLatin1String(c.Focus));
        }
        // A failed check must not have opened the wait window.
        EXPECT_FALSE(Form->Waiting());
    }
    EXPECT_TRUE(Out.Sent.isEmpty());
    EXPECT_EQ(Account.Link.Password, QStringLiteral("oldpass"));
}

TEST_F(ChPasswdTest, ARefusalKeepsEverythingAndAResultKeepsTheNewPassword)
{
    // With saving switched off and an old password still stored, the test can see whether a
    // successful change clears the stored one.
    SetOption("server/savepassword", QStringLiteral("0"));
    SetScrambled("user/password", QStringLiteral("oldpass"));
    // sixsix has six letters, the shortest length that passes.
    Type(QStringLiteral("oldpass"), QStringLiteral("sixsix"), QStringLiteral("sixsix"));
    EXPECT_EQ(Press(), QString());
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_TRUE(Out.Sent[0].contains(QStringLiteral("<password>sixsix</password>")));
    ASSERT_TRUE(Form->Waiting());
    // The request can't be called back once it is sent, so waiting can't be cancelled.
    EXPECT_FALSE(Form->Waiting()->CancelButton->isEnabled());

    {
        // Set up before the dispatch, so that it is ready whenever the box appears.
        TAnswerMessageBox box(QMessageBox::Ok, 2000);
        EXPECT_TRUE(Out.Dispatch("<iq type='error' id='j1'/>"));
        EXPECT_FALSE(box.Seen()) << "not inside the answer's dispatch";
        // Runs the event loop until the message comes up; the dispatch itself has already
        // returned.
        EXPECT_TRUE(zirk::test::WaitUntil([&] { return box.Seen(); }, 2000));
        EXPECT_EQ(box.Text(), QStringLiteral("Refused"));
    }
    EXPECT_FALSE(Form->Waiting());
    // The typed text stays, so OK can simply be pressed again below.
    EXPECT_EQ(Form->NewPasswordEdit->text(), QStringLiteral("sixsix"));
    EXPECT_EQ(Account.Link.Password, QStringLiteral("oldpass"));
    EXPECT_EQ(Stored(), QStringLiteral("oldpass"));

    // The second try is a new request with the id j2; an answer to j1 would no longer fit.
    EXPECT_EQ(Press(), QString()) << "OK again";
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j2'/>"));
    EXPECT_EQ(Account.Link.Password, QStringLiteral("sixsix"));
    // The old stored password is removed and not left behind, since it would no longer match the
    // account.
    EXPECT_EQ(Stored(), QString()) << "passwords are not saved";
    EXPECT_TRUE(zirk::test::WaitUntil([&] { return !Form; }, 2000)) << "closes itself";
}

// The server took the new password but the history key file could not be
// written under it: said once the answer was handled, and the notice stays
// when the window goes.
TEST_F(ChPasswdTest, AKeyFileNotSavedIsToldAfterTheAnswer)
{
    LoadLanguageText("[messages]\nchpasswd_Can_t_save_history_key=No key file\n");
    // The failed write of the key file also gets the store's own notice,
    // which waits for nobody; this test is about the answer's message.
    zirk::platform::SetStoreWriteFailureHandler(nullptr);
    // A plain file stands where the history root needs a folder, so nothing can be created below
    // it and writing the key file fails.
    const QString blocker = m_root + QStringLiteral("/file");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    SetHistoryRoot(blocker + QStringLiteral("/romeo"));
    // There must be a key in use, or the change of password would have no key file to write.
    SetHistoryKey(NewHistoryKey());
    Type(QStringLiteral("oldpass"), QStringLiteral("sixsix"), QStringLiteral("sixsix"));
    EXPECT_EQ(Press(), QString());
    {
        TAnswerMessageBox box(QMessageBox::Ok, 2000);
        // The answer counts as handled although the key file failed, and the link takes the new
        // password all the same.
        EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j1'/>"));
        EXPECT_FALSE(box.Seen()) << "not inside the answer's dispatch";
        EXPECT_TRUE(zirk::test::WaitUntil([&] { return box.Seen(); }, 2000));
        EXPECT_EQ(box.Text(), QStringLiteral("No key file"));
    }
    EXPECT_EQ(Account.Link.Password, QStringLiteral("sixsix"));
    EXPECT_TRUE(zirk::test::WaitUntil([&] { return !Form; }, 2000));
    // Key and root are shared state outside the fixture, so they are put back for the tests that
    // follow.
    ClearHistoryKey();
    SetHistoryRoot(QString());
}

TEST_F(ChPasswdTest, OneWindowAndNoLateAnswer)
{
    // Asking again while the window is open returns the same window and not a second one.
    EXPECT_EQ(ShowPasswordChange(&Account.Link, &Out), Form.data());
    Type(QStringLiteral("oldpass"), QStringLiteral("sixsix"), QStringLiteral("sixsix"));
    Press();
    // Deleting the window withdraws its pending request: the answer finds no taker, and the link
    // keeps the old password.
    delete Form.data();
    EXPECT_FALSE(Out.Dispatch("<iq type='result' id='j1'/>"));
    EXPECT_EQ(Account.Link.Password, QStringLiteral("oldpass"));
}

}  // namespace
