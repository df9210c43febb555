// Signing in with the main window against the real ejabberd: the log-in
// options of a fresh home folder, registration and log-in, the splash
// lamps, the preferences in private storage, the password prompt, the
// queue of messages written offline, a certificate the user accepts or
// refuses for good, a refused password that leads to the account settings,
// a refused registration that is asked for again under the corrected name,
// and an account switch that ends the old connection for good.
#include "app/signinworld.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/queryform.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "services/reconnectform.h"
#include "core/ziutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>

using zirk::test::Peer;
using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// A second client on the server that collects what reaches it.
struct TPeerClient
{
    // Only prepares the connection; the caller starts it with s.Connect, passing true to register
    // the account and false to log in to an existing one. The handlers capture this, so the object
    // must stay where it was made.
    TPeerClient(const Peer& peer, const QByteArray& user, const QByteArray& password)
    {
        AimAtServer(s, peer, user, password, QStringLiteral("peer"));
        s.OnLogin = [this](TZIRS*) {
            // A server delivers chat messages to a resource once it has sent its presence, so
            // online is set only after that. Waiting for online therefore means that the client is
            // ready to receive.
            s.SendText(QStringLiteral("<presence/>"));
            online = true;
        };
        // Bodies are kept in the order of arrival, which the offline queue test relies on.
        s.OnMessage = [this](TZIRS*, std::unique_ptr<TZIMessage> m, TXMLTag&) { bodies << m->Body; };
    }
    // Leaving has to happen in the destructor's body: bodies and online are declared after s and
    // so are destroyed before it, while the handlers still refer to them.
    ~TPeerClient() { LeaveServer(s); }
    TZIRS s;
    bool online = false;
    QStringList bodies;
};

// Adds the two steps that the tests share: writing the account options and going offline again.
// Neither starts a log-in; a test does that itself, mostly by posting WM_ZIRKLOGIN once the main
// window exists, and then waits for SignedIn.
class SigninTest : public SigninWorld
{
protected:
    // The account options for the server, as the options window would
    // write them.
    void SetServerAccount(const QByteArray& user, const QByteArray& password, bool tls = false)
    {
        UseServerAccount(user, password);
        // Tests run side by side with the same accounts: each its own
        // resource, so no session replaces another.
        SetOption("user/resource", QString::fromUtf8(UniqueName("zirk")));
        // The port and the SSL option have to change together, as the server listens for TLS on a
        // port of its own.
        SetOption("server/port", QString::number(tls ? ejabberd.TlsPort() : ejabberd.Port()));
        SetOption("server/usessl", tls ? QStringLiteral("1") : QStringLiteral("0"));
        // An empty password also turns saving off, which is how the prompt test gets an account
        // without a stored one.
        SetOption("server/savepassword", password.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"));
    }

    void SignOut()
    {
        // Set before disconnecting, so that the end already counts as the user's wish when it is
        // noticed.
        Main->Connection().UserOffline = true;
        Main->Session->Disconnect(false);
        // Being offline is not enough: the session's thread must also have ended before a test
        // starts the next log-in.
        ASSERT_TRUE(WaitUntil([&] { return !Main->Online && !Main->Session->HasThread(); }, kWaitMs));
    }
};

TEST_F(SigninTest, FreshHomeFolderRegistersThroughTheLogInOptions)
{
    // No account is given, so the program has to ask for one through the log-in options.
    Start({});
    const QByteArray user = UniqueName("fresh");
    bool optionsSeen = false;
    // The answers to both windows are set up before anything can show them, as the log-in stops at
    // each until it is answered.
    TWhenShown<TLoginForm> options([&](TLoginForm* f) {
        optionsSeen = true;
        f->UserNameEdit->setText(QString::fromUtf8(user));
        f->SavePasswordBox->setChecked(true);
        // In Qt setChecked does not emit clicked, so the click handlers of this box and of the
        // address box are called by hand.
        f->SavePasswordBoxClick(true);
        f->PasswordEdit->setText(QStringLiteral("pw&<1"));
        f->ServerEdit->setText(QString::fromUtf8(ejabberd.Domain()));
        f->ServerIPBox->setChecked(true);
        f->ServerIPBoxClick();
        f->ServerEditExit();  // leaving the server field resolves its name
        f->ServerPortEdit->setText(QString::number(ejabberd.Port()));
        f->NewAccountBox->setChecked(true);
        EXPECT_TRUE(f->OkBtn->isEnabled());
        f->OkBtn->Click();
    });
    // Copying the first field into the second makes the repeated password match whatever was typed
    // in the options.
    TWhenShown<TQueryForm> repeat([](TQueryForm* q) {
        q->VerifyEdit->setText(q->Edit->text());
        q->OkBtn->Click();
    });
    // Ten minutes in milliseconds, far beyond the length of the test. It is set before the splash
    // exists, so the lamps can still be checked after the log-in.
    TZIRKMainForm::SetSplashLingerMs(600000);  // the lamps stay to be looked at
    new TResModule(qApp);
    auto* splash = new TStartupForm();
    splash->show();
    MakeQuietMain();
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    EXPECT_TRUE(optionsSeen);
    EXPECT_TRUE(repeat.Seen()) << "a new account repeats the password";
    EXPECT_EQ(Main->Caption(), QString::fromUtf8(user + "@" + ejabberd.Domain()));
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("server/ip", 0, QString()), QString::fromUtf8(ejabberd.Host()))
        << "the name was resolved to the address";
    // The wish for a new account is used up by the successful registration, or the next log-in
    // would try to register the same name.
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("server/newaccount", 0, QString()), QStringLiteral("0"));
    // Every lamp is on; without TLS the SSL lamp says so.
    ASSERT_NE(StartupForm, nullptr);
    for (int lamp = 0; lamp < 6; ++lamp)
        EXPECT_TRUE(StartupForm->Lamp(lamp)->isVisibleTo(StartupForm)) << "lamp " << lamp;
    EXPECT_TRUE(StartupForm->SSLLabel->text().endsWith(QStringLiteral("  disabled")));
    // The account folder and its files are private.
    const QString folder = Main->AccountFolder();
    // Qt keeps the permissions in groups of four bits: 0x7000 for the owner, 0x0700 for the
    // current user, 0x0070 for the group and 0x0007 for others. The mask drops the owner's bits,
    // which repeat the user's here. The folder must give exactly 0x0700 and the files 0x0600, so a
    // single bit for group or others fails the comparison.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    // The roster is written only after it has come from the server, so the file may appear a
    // little after the log-in.
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(folder + QStringLiteral("/roster.xml")); }));
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/roster.xml")).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/keyring")).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser)
        << "the history key of the first log-in";
}

TEST_F(SigninTest, PreferencesStoredOnTheServerAreReadAtTheNextLogIn)
{
    // An account of its own: nothing else stores preferences there.
    const QByteArray user = UniqueName("prefs");
    {
        // The block ends the registering client before the main window logs in to the same
        // account.
        TPeerClient registrar(ejabberd, user, "pw");
        registrar.s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return registrar.online; }, kWaitMs));
    }
    StartAccount();
    SetServerAccount(user, "pw");
    // With 0 the preferences are kept on the server and not only in the local files.
    SetOption("server/local", QStringLiteral("0"));
    // Logs in by itself and stays hidden.
    SetOption("server/autologin", QStringLiteral("1"));
    SetOption("showmainwin", QStringLiteral("0"));
    MakeQuietMain();
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    EXPECT_FALSE(Main->isVisible());
    EXPECT_TRUE(Main->Lists().NotifyList.isEmpty()) << "a fresh account has empty preferences";
    // The unique name ties the value to this run, so finding it later proves that this very save
    // was read back.
    const QString marker = QString::fromUtf8(UniqueName("watch") + "@" + ejabberd.Domain());
    Main->Lists().NotifyList = {marker};
    Main->Lists().AutoJoinRooms.clear();
    Main->SavePreferences();
    EXPECT_FALSE(ZIRKOptions->Preferences->Modified);
    SignOut();
    // Emptied while offline, so that the marker can return only by being read from the server.
    Main->Lists().NotifyList.clear();
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(SignedIn());
    EXPECT_EQ(Main->Lists().NotifyList, QStringList{marker});
}

TEST_F(SigninTest, PasswordPromptWhenNoneIsStored)
{
    StartAccount();
    SetServerAccount(ejabberd.User(2), QByteArray());
    MakeQuietMain();
    {
        // The block limits this answer to the first prompt; left in place, it would also cancel
        // the second one.
        TWhenShown<TQueryForm> cancel([](TQueryForm* q) { q->CancelBtn->Click(); });
        Main->PostMessage(WM_ZIRKLOGIN);
        ASSERT_TRUE(WaitUntil([&] { return cancel.Seen(); }, kWaitMs));
        EXPECT_TRUE(WaitUntil([&] { return !Main->Connection().Connecting; }));
        EXPECT_FALSE(Main->Session->HasThread()) << "cancelling ends the attempt";
        EXPECT_FALSE(Main->Online);
    }
    // Typed only now: the account was set up with an empty password, so the log-in can succeed
    // only through this prompt.
    TWhenShown<TQueryForm> answer([&](TQueryForm* q) {
        q->Edit->setText(QString::fromUtf8(ejabberd.Password(2)));
        q->OkBtn->Click();
    });
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    EXPECT_TRUE(answer.Seen());
    // Read with the key that stored passwords are scrambled with, as any stored one would have to
    // be.
    EXPECT_TRUE(ZIRKOptions->Options->ReadValue("user/password", SettingScrambleKey("user/password"), QString())
                    .isEmpty())
        << "the typed password is not stored";
}

TEST_F(SigninTest, MessagesWrittenOfflineAreSentAtTheNextLogIn)
{
    // A receiver of its own, so no earlier run's messages interfere.
    const QByteArray receiverName = UniqueName("recv");
    {
        TPeerClient registrar(ejabberd, receiverName, "pw");
        registrar.s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return registrar.online; }, kWaitMs));
    }
    // A new connection for the account just made. It must be online before the main window sends,
    // so that the messages reach it directly.
    TPeerClient receiver(ejabberd, receiverName, "pw");
    receiver.s.Connect(false);
    ASSERT_TRUE(WaitUntil([&] { return receiver.online; }, kWaitMs));

    StartAccount();
    SetServerAccount(ejabberd.User(1), ejabberd.Password(1));
    MakeQuietMain();
    const QString to = QString::fromUtf8(receiverName + "@" + ejabberd.Domain());
    // The second body has characters that need escaping in XML, so it must survive both the queue
    // file and the stream unchanged.
    for (const char* body : {"written offline 1", "written offline <2> & more"}) {
        auto m = TZIMessage::CreateWith(QString(), to, MessageChat, QString::fromUtf8(body), QString(), QString(),
                                        QString(), QString(), QString());
        // Nobody is signed in yet, so the message goes into the queue file, whose existence is
        // checked next.
        Main->SendMessage(*m);
    }
    const QString queue = Main->OfflineQueueFile();
    ASSERT_TRUE(QFileInfo::exists(queue));
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    auto after = TZIMessage::CreateWith(QString(), to, MessageChat, QStringLiteral("written online"), QString(),
                                        QString(), QString(), QString(), QString());
    // Sent straight after the log-in, to show that the queue goes out ahead of anything written
    // online.
    Main->SendMessage(*after);
    ASSERT_TRUE(WaitUntil([&] { return receiver.bodies.size() >= 3; }, kWaitMs)) << receiver.bodies.join(u'|').toStdString();
    // The whole list is compared, so the order counts as well as the texts.
    EXPECT_EQ(receiver.bodies, (QStringList{QStringLiteral("written offline 1"),
                                            QStringLiteral("written offline <2> & more"),
                                            QStringLiteral("written online")}));
    EXPECT_FALSE(QFileInfo::exists(queue)) << "the queue goes once it was sent";
}

TEST_F(SigninTest, UncheckedCertificateIsAcceptedForTheAccountOnlyByTheUser)
{
    StartAccount();
    SetServerAccount(ejabberd.User(1), ejabberd.Password(1), true);
    MakeQuietMain();
    // Refused: the log-in ends and nothing is stored.
    {
        // The block removes the No before the Yes is set up, so that only one answer is ready for
        // each question.
        TAnswerMessageBox no(QMessageBox::No);
        Main->PostMessage(WM_ZIRKLOGIN);
        ASSERT_TRUE(WaitUntil([&] { return no.Seen(); }, kWaitMs));
        // The question must show the fingerprint, the one thing the user can compare. Case is
        // ignored because hexadecimal digits may be written either way.
        EXPECT_TRUE(no.Text().contains(QString::fromUtf8(ejabberd.Fingerprint()), Qt::CaseInsensitive))
            << no.Text().toStdString();
        EXPECT_TRUE(WaitUntil([&] { return !Main->Connection().Connecting && !Main->Session->HasThread(); }));
        EXPECT_FALSE(Main->Online);
        // The No is final: no reconnect countdown, no question again.
        EXPECT_FALSE(Main->Components().IdleTimer->isActive());
        EXPECT_TRUE(Unexpected->Unexpected.isEmpty()) << Unexpected->Unexpected.join(u'|').toStdString();
        EXPECT_TRUE(ZIRKOptions->Options->ReadValue(AcceptedCertificatesKey, 0, QString()).isEmpty());
        EXPECT_TRUE(Main->Connection().CertificateReport.startsWith("Certificate is invalid. "));
    }
    // Accepted: stored for the account, then the log-in goes on.
    TAnswerMessageBox yes(QMessageBox::Yes);
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(WaitUntil([&] { return yes.Seen(); }, kWaitMs));
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    // The same option was empty after the No, so the fingerprint got here through the Yes.
    EXPECT_TRUE(ZIRKOptions->Options->ReadValue(AcceptedCertificatesKey, 0, QString())
                    .contains(QString::fromUtf8(ejabberd.Fingerprint()), Qt::CaseInsensitive));
    // The next log-in asks nothing.
    SignOut();
    // Should the question come back after all, the No would refuse the certificate and the log-in
    // below would fail as well.
    TAnswerMessageBox again(QMessageBox::No, 3000);
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(SignedIn());
    EXPECT_FALSE(again.Seen());
}

TEST_F(SigninTest, RefusedPasswordOffersTheAccountSettings)
{
    const QByteArray user = UniqueName("refused");
    ASSERT_NO_FATAL_FAILURE(RegisterOnServer(user, "right&<pw"));
    StartAccount();
    SetServerAccount(user, "wrong");
    MakeQuietMain();
    // The expected text is built from the program's own message and the bare address, so it holds
    // whatever the wording is.
    const QString said = WideFormat(Msg("main_Password_refused__s"),
                                    {QString::fromUtf8(user) + u'@' + QString::fromUtf8(ejabberd.Domain())});
    // Cancelled: offline, no countdown; the question never answers by itself.
    {
        QString shown;
        // Both flags start with the value that must not remain, so the checks below fail if the
        // handler never sets them.
        bool silent = true;
        bool counting = true;
        TWhenShown<TReconnectForm> question([&](TReconnectForm* f) {
            // Copied while the question is open, as the form may be gone when the test compares
            // the text.
            shown = f->MessageLabel->text();
            silent = f->SilentButton->isEnabled();
            counting = f->AllowAutomatic;
            EXPECT_TRUE(f->SettingsLink->isVisible());
            f->CancelBtn->Click();
        });
        Main->PostMessage(WM_ZIRKLOGIN);
        ASSERT_TRUE(WaitUntil([&] { return question.Seen(); }, kWaitMs));
        EXPECT_EQ(shown, said);
        EXPECT_FALSE(silent);
        EXPECT_FALSE(counting);
        EXPECT_TRUE(WaitUntil([&] { return !Main->Connection().Connecting && !Main->Session->HasThread(); }));
        EXPECT_FALSE(Main->Online);
        EXPECT_FALSE(Main->Components().IdleTimer->isActive());
    }
    // The link to the account settings: with the right password the log-in
    // goes on.
    TWhenShown<TReconnectForm> settings([](TReconnectForm* f) {
        // Emitting the label's signal stands for a click on the link and needs no mouse position.
        emit f->SettingsLink->linkActivated(QStringLiteral("settings"));
    });
    TWhenShown<TLoginForm> corrected([](TLoginForm* f) {
        // Only the password is changed; the name and the server must have been filled in from the
        // account's options.
        f->PasswordEdit->setText(QStringLiteral("right&<pw"));
        f->OkBtn->Click();
    });
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(WaitUntil([&] { return settings.Seen(); }, kWaitMs));
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    EXPECT_TRUE(corrected.Seen());
}

TEST_F(SigninTest, RefusedRegistrationKeepsCreateNewAccountForTheCorrectedName)
{
    const QByteArray taken = UniqueName("taken");
    ASSERT_NO_FATAL_FAILURE(RegisterOnServer(taken, "theirs"));
    StartAccount();
    // The password differs from the one the name was registered with, so this account cannot be
    // signed in to by accident.
    SetServerAccount(taken, "mine");
    SetOption("server/newaccount", QStringLiteral("1"));
    MakeQuietMain();
    // The name is taken: the refusal leads to the account settings, where
    // the new account is still asked for; the corrected name is registered.
    const QByteArray fresh = UniqueName("fresh");
    QString shown;
    TWhenShown<TReconnectForm> refused([&](TReconnectForm* f) {
        shown = f->MessageLabel->text();
        emit f->SettingsLink->linkActivated(QStringLiteral("settings"));
    });
    // Starts as false, so only a ticked box seen in the settings can make it true.
    bool ticked = false;
    TWhenShown<TLoginForm> corrected([&](TLoginForm* f) {
        ticked = f->NewAccountBox->isChecked();
        f->UserNameEdit->setText(QString::fromUtf8(fresh));
        f->PasswordEdit->setText(QStringLiteral("mine"));
        f->OkBtn->Click();
    });
    // The corrected name is a new registration, so its password is asked for a second time.
    TWhenShown<TQueryForm> repeat([](TQueryForm* q) {
        q->VerifyEdit->setText(q->Edit->text());
        q->OkBtn->Click();
    });
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(WaitUntil([&] { return refused.Seen(); }, kWaitMs));
    EXPECT_FALSE(shown.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return corrected.Seen(); }, kWaitMs));
    EXPECT_TRUE(ticked);
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    EXPECT_EQ(Main->Caption(), QString::fromUtf8(fresh + "@" + ejabberd.Domain()));
    // Made: the next log-in only signs in.
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("server/newaccount", 0, QString()), QStringLiteral("0"));
    SignOut();
    // Read again after signing out, to show that going offline does not bring the wish for a new
    // account back.
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("server/newaccount", 0, QString()), QStringLiteral("0"));
}

// The server makes the account, then refuses the log-in (a resource it
// does not take): the account exists, so the settings no longer ask for a
// new one and the corrected log-in only signs in.
TEST_F(SigninTest, AnAccountTheServerMadeIsNotRegisteredAgainAfterARefusedLogIn)
{
    const QByteArray user = UniqueName("made");
    StartAccount();
    SetServerAccount(user, "mine");
    SetOption("server/newaccount", QStringLiteral("1"));
    // U+E000 is a private-use character, which the XMPP rules for resources forbid. Registration
    // carries no resource and can succeed, so the refusal comes only when the log-in asks for this
    // one. The line has to follow SetServerAccount, which writes a valid resource.
    SetOption("user/resource", QString(QChar(0xE000)));
    MakeQuietMain();
    TWhenShown<TQueryForm> repeat([](TQueryForm* q) {
        q->VerifyEdit->setText(q->Edit->text());
        q->OkBtn->Click();
    });
    QStringList refusals;
    TWhenShown<TReconnectForm> refused([&](TReconnectForm* f) {
        refusals << f->MessageLabel->text();
        emit f->SettingsLink->linkActivated(QStringLiteral("settings"));
    });
    // Starts as true, the opposite of what is expected, so that the settings must really have been
    // seen with the box cleared.
    bool ticked = true;
    TWhenShown<TLoginForm> corrected([&](TLoginForm* f) {
        ticked = f->NewAccountBox->isChecked();
        // Only the resource is corrected; the name stays the one the server has already
        // registered.
        f->ResourceEdit->setEditText(QString::fromUtf8(UniqueName("zirk")));
        f->OkBtn->Click();
    });
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(WaitUntil([&] { return corrected.Seen(); }, kWaitMs)) << refusals.join(u'|').toStdString();
    EXPECT_FALSE(ticked) << "the account was made";
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("server/newaccount", 0, QString()), QStringLiteral("0"));
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString() << " " << refusals.join(u'|').toStdString();
    // One refusal, for the resource. Registering again would have met the existing name and added
    // a second.
    EXPECT_EQ(refusals.size(), 1) << refusals.join(u'|').toStdString();
    EXPECT_EQ(Main->Caption(), QString::fromUtf8(user + "@" + ejabberd.Domain()));
}

TEST_F(SigninTest, AccountSwitchWhileOnlineGoesOfflineAndClosesOtherWindows)
{
    StartAccount();
    SetServerAccount(ejabberd.User(1), ejabberd.Password(1));
    MakeQuietMain();
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    // A QPointer turns null when its object is destroyed, which is how the closing of a window is
    // seen below.
    QPointer<TXForm> other = new TXForm();
    other->show();
    QPointer<TLoginForm> options = new TLoginForm();
    options->show();
    ZIRKOptions->Options->ClearCache();
    ZIRKOptions->SetAccount(QStringLiteral("other"));
    // Checked without a wait: the windows must already be destroyed when SetAccount returns.
    EXPECT_TRUE(other.isNull()) << "other windows close";
    EXPECT_FALSE(options.isNull()) << "the log-in options stay";
    // Deleted before the next answer is set up, so that the form it declines is the one opened for
    // the empty account.
    delete options.data();
    // The empty account asks for its options; this test declines.
    TWhenShown<TLoginForm> declined([](TLoginForm* f) { f->CancelBtn->Click(); });
    // The old session has to end completely, thread included, and the new account must have asked
    // for its options; the two may happen in either order.
    EXPECT_TRUE(WaitUntil([&] { return !Main->Online && !Main->Session->HasThread() && declined.Seen(); }, kWaitMs));
    EXPECT_FALSE(Main->Connection().UserOffline) << "the end was one the user asked for, and is used up";
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
    EXPECT_EQ(Main->Caption(), QStringLiteral("ZIRK")) << "the new account is empty";
}

}  // namespace
