// The main window without a server: its creation with and without an
// account, connection settings, the log-in steps before the connection,
// the history key, preferences, and messages written while offline.
#include "mainwindow/mainform.h"

#include "core/historykey.h"
#include "core/language.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "mainwindow/mainworld.h"
#include "platform/desktop.h"
#include "platform/registry.h"
#include "services/reconnectform.h"

#include <QFileInfo>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using zirk::test::PumpEvents;
using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;
using zirk::test::VisibleWindow;
using zirk::test::WaitUntil;

namespace {

// The caller owns the returned tag. The tests dereference it straight away, so the text has to be
// one complete, well-formed element.
std::unique_ptr<TXMLTag> Stanza(const char* xml) { return ParseXmlString(QByteArray(xml)); }

// An escaped character becomes Z followed by its code in lower-case hex without padding: a space
// gives Z20, a slash Z2f and U+0430 gives Z430. The letter Z is escaped too, as Z5a, so that a
// literal Z in a group name is not read as the start of an escape. Other ASCII letters pass
// unchanged and an empty name stays empty.
TEST(MainFormHelpers, GroupNamesForSettingsPaths)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {{"Zoo", "Z5aoo"}, {"a b", "aZ20b"}, {"Friends", "Friends"}, {"\xd0\xb0", "Z430"}, {"", ""},
                 {"x/y", "xZ2fy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(TZIRKMainForm::EscapeGroupKey(QString::fromUtf8(c.in)), QString::fromLatin1(c.out));
    }
}

// The split is at the first colon, so "a:b:c" gives host "a" and port "b:c". Text without a colon
// counts as the port half and leaves the host empty, which callers have to expect for a bare
// "proxy".
TEST(MainFormHelpers, HostAndPortHalves)
{
    struct Case
    {
        const char* in;
        const char* host;
        const char* port;
    } cases[] = {{"proxy:8080", "proxy", "8080"}, {"proxy", "", "proxy"}, {"a:b:c", "a", "b:c"}, {"", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(HostOfHostPort(QString::fromLatin1(c.in)), QString::fromLatin1(c.host));
        EXPECT_EQ(PortOfHostPort(QString::fromLatin1(c.in)), QString::fromLatin1(c.port));
    }
}

// The server text is a list separated by semicolons, whose entries are either bare host:port or
// protocol=host:port. An entry is usable when it has a port: "socks=sock;https=sec:443" passes
// over the first entry and yields sec and 443, and "proxyonly" yields nothing. Empty entries are
// skipped. An http, https or bare entry gives the kind "HTTPS", a socks entry gives "5". With
// enable at 0 all three fields stay empty, whatever the text says.
TEST(MainFormHelpers, DesktopProxySettings)
{
    struct Case
    {
        int enable;
        const char* server;
        const char* kind;
        const char* host;
        const char* port;
    } cases[] = {
        {1, "http=proxy:8080;ftp=other:21", "HTTPS", "proxy", "8080"},
        {1, "socks=sock:1080;http=web:80", "5", "sock", "1080"},
        {1, "proxy:3128", "HTTPS", "proxy", "3128"},
        {1, "proxyonly", "", "", ""},
        {0, "proxy:3128", "", "", ""},
        {1, "", "", "", ""},
        {1, "socks=sock;https=sec:443", "HTTPS", "sec", "443"},
        {1, ";;proxy:1;", "HTTPS", "proxy", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        const TSystemProxy p = SystemProxyFromSettings(c.enable, QString::fromLatin1(c.server));
        EXPECT_EQ(p.Kind, QString::fromLatin1(c.kind));
        EXPECT_EQ(p.Host, QString::fromLatin1(c.host));
        EXPECT_EQ(p.Port, QString::fromLatin1(c.port));
    }
}

// The fingerprint is the text between its label and the next carriage return, so the closing \r is
// not part of the result. The lines before it, such as the version, do not disturb the search.
TEST(MainFormHelpers, FingerprintOfACertificateReport)
{
    EXPECT_EQ(ReportFingerprint("Certificate is invalid. \rCertificate parameters:\rVersion: 3\r"
                                "SHA-256 fingerprint: AB:CD:EF\r"),
              QByteArray("AB:CD:EF"));
    // A report without a fingerprint line gives an empty array, which callers can test for.
    EXPECT_TRUE(ReportFingerprint("Certificate is invalid. ").isEmpty());
}

// Adds nothing to the base, so a test in this suite has to call Start or StartAccount and then
// MakeMain itself. That leaves room to write settings and files before the window reads them.
class MainFormTest : public MainWorld
{
};

TEST_F(MainFormTest, FirstStartWithoutAccountOpensTheLogInOptions)
{
    Start({});
    new TResModule(qApp);
    auto* splash = new TStartupForm();
    splash->show();
    // The guarded pointer turns null when the splash is deleted, so the wait below proves that it
    // was destroyed and not just hidden.
    QPointer<TStartupForm> splashGuard(splash);
    // The watcher has to be in place before events run: the options window is modal, and without
    // someone to press Cancel the log-in would not return.
    bool optionsSeen = false;
    TWhenShown<TLoginForm> options([&](TLoginForm* f) {
        optionsSeen = true;
        f->CancelBtn->Click();
    });
    MakeMain();
    // Seeing the options is not enough, because the flag is set while the window is still open.
    // Connecting goes back to false once the log-in that opened it has ended.
    EXPECT_TRUE(WaitUntil([&] { return optionsSeen && !Main->Connection().Connecting; }));
    EXPECT_TRUE(WaitUntil([&] { return splashGuard.isNull(); })) << "the splash goes";
    EXPECT_EQ(Main->Session->Roster->Count(), 0);
    EXPECT_FALSE(Main->Session->HasThread()) << "cancelled options: no connection";
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
    // Without an account the caption is the bare program name; with one it is the account's
    // address.
    EXPECT_EQ(Main->Caption(), QStringLiteral("ZIRK"));
}

// The start makes no splash when the main window would release it while it is
// made: the start's guess and the window's creation agree for every account.
TEST_F(MainFormTest, SplashIsMadeOnlyWhenTheWindowKeepsIt)
{
    Start();
    const struct
    {
        const char* what;
        const char* user;
        const char* host;
        // Null: not set (the cases that set them come last).
        const char* autologin;
        const char* showmainwin;
        // Whether the splash is still there directly after the window's creation, and so also what
        // StartKeepsSplash has to answer beforehand.
        bool kept;
        bool optionsFirst;  // the creation's log-in opens the log-in options
    } cases[] = {
        {"first start, no account", "", "", nullptr, nullptr, false, true},
        {"user without server", "romeo", "", nullptr, nullptr, false, true},
        {"server without user", "", "example.org", nullptr, nullptr, false, true},
        {"account, log-in at start", "romeo", "example.org", nullptr, nullptr, true, false},
        {"account, log-in at start, window hidden", "romeo", "example.org", "1", "0", true, false},
        {"account, no log-in at start", "romeo", "example.org", "0", "1", false, false},
        {"account, no log-in, window hidden", "romeo", "example.org", "0", "0", false, false},
    };
    // The settings are not reset between passes. A case with a null option placed after one that
    // sets it would run with the earlier value, so new cases have to keep to the order of the
    // table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetAccountOf(QString::fromLatin1(c.user), QString::fromLatin1(c.host), QString());
        if (c.autologin)
            SetOption("server/autologin", QString::fromLatin1(c.autologin));
        if (c.showmainwin)
            SetOption("showmainwin", QString::fromLatin1(c.showmainwin));
        // Both guesses are taken before the window exists, from the same settings its creation
        // will read. If the two sides drift apart, the start would show a splash that vanishes at
        // once, or none where one is wanted.
        EXPECT_EQ(StartKeepsSplash(), c.kept);
        EXPECT_EQ(StartOpensLoginOptions(), c.optionsFirst);
        // The pointer is not kept here because the splash registers itself in the global
        // StartupForm, which is what the check after MakeMain looks at.
        new TStartupForm();
        MakeMain();
        EXPECT_EQ(StartupForm != nullptr, c.kept) << "the window's creation";
        if (c.optionsFirst) {
            // The window's first log-in asks for the account.
            TWhenShown<TLoginForm> options([](TLoginForm* f) { f->CancelBtn->Click(); });
            // The log-in has to run to its end before the window is deleted below, as it would
            // otherwise still be waiting in its modal options window.
            EXPECT_TRUE(WaitUntil([&] { return options.Seen() && !Main->Connection().Connecting; }));
        }
        // The window goes before the splash, and the deferred deletions are delivered by hand
        // since the test does not return to an event loop between passes. The next case then
        // starts with neither of them left over.
        delete Main;
        Main = nullptr;
        ReleaseStartupForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A start without an account shows its log-in options before the main window
// is made; the window's first log-in takes that very window, as it finds it:
// still open (and then waits for it, modal as ever) or answered meanwhile.
// Either way no second options window comes, and a cancel leaves the window
// offline as a cancel in its own log-in does.
TEST_F(MainFormTest, LogInOptionsOpenedFirstAreTakenByTheWindowsLogIn)
{
    Start({});
    const struct
    {
        const char* what;
        bool cancelledFirst;  // before the main window is made
    } cases[] = {
        {"still open when the window logs in", false},
        {"cancelled before the window was made", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(StartOpensLoginOptions()) << "no account";
        OpenLoginOptionsFirst();
        // Guarded, because the window's log-in takes over this form and frees it; a null pointer
        // later on is the sign that this happened.
        const QPointer<TLoginForm> first = VisibleWindow<TLoginForm>();
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(first->windowModality(), Qt::ApplicationModal);
        // The flag says that an options window is waiting to be taken. The log-in clears it when
        // it takes the window, which is checked further down.
        ASSERT_TRUE(LoginOptionsOpenedFirst());
        PumpEvents(5);
        // Any options window shown once the first is closed would be a
        // second one.
        bool secondSeen = false;
        std::unique_ptr<TWhenShown<TLoginForm>> second;
        // Armed after the first window has been cancelled. Set up earlier, the watcher could catch
        // that first window, which is of the same type, and report it as a second one.
        const auto watchForSecond = [&] {
            second = std::make_unique<TWhenShown<TLoginForm>>(
                [&](TLoginForm* f) {
                    secondSeen = true;
                    f->CancelBtn->Click();
                },
                3000);
        };
        // In this case the answer exists before there is a main window. The form is hidden but not
        // yet freed, so that the window's log-in can still find it and read the cancel.
        if (c.cancelledFirst) {
            first->CancelBtn->Click();
            EXPECT_FALSE(first->isVisible());
            watchForSecond();
        }
        // Creating the window queues its first log-in; that log-in runs when events are next
        // processed, not inside this call.
        MakeMain();
        bool takenOpen = false;
        if (!c.cancelledFirst) {
            // Creation itself must leave the waiting options window alone.
            ASSERT_TRUE(first->isVisible());
            // Answered inside the window's log-in (queued after it): it
            // waits for this one.
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    // Evaluated from within the nested event loop of the log-in. At this point the
                    // log-in is under way, has cleared the flag, and still shows the same modal
                    // form. The locals are captured by reference, which holds because the wait
                    // below cannot finish before this has run and cancelled the form.
                    takenOpen = Main->Connection().Connecting && !LoginOptionsOpenedFirst() && first &&
                                first->isVisible() && first->windowModality() == Qt::ApplicationModal;
                    if (first)
                        first->CancelBtn->Click();
                    watchForSecond();
                },
                Qt::QueuedConnection);
        }
        // Both conditions are needed: the form has to be freed and the attempt over before the
        // absence of a second window means anything.
        ASSERT_TRUE(WaitUntil([&] { return first.isNull() && !Main->Connection().Connecting; }))
            << "the window's log-in took the options and freed them";
        if (!c.cancelledFirst) {
            EXPECT_TRUE(takenOpen);
        }
        // Gives a second options window the chance to appear before its absence is checked.
        PumpEvents(20);
        EXPECT_FALSE(secondSeen);
        EXPECT_EQ(VisibleWindow<TLoginForm>(), nullptr);
        EXPECT_FALSE(LoginOptionsOpenedFirst());
        EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
        EXPECT_FALSE(Main->Session->HasThread());
        delete Main;
        Main = nullptr;
    }
}

// Without a notification area the window is the only way back in after the
// first log-in window was cancelled; with one, the tray icon is.
TEST_F(MainFormTest, CancelledFirstLogInLeavesTheWindowWhenThereIsNoTray)
{
    Start({});
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        bool optionsSeen = false;
        TWhenShown<TLoginForm> options([&](TLoginForm* f) {
            optionsSeen = true;
            f->CancelBtn->Click();
        });
        MakeMain();
        // The hook belongs to the window, so it can be set no earlier than here. That is still in
        // time, since the log-in has been queued but no events have run since the window was made.
        Main->Hooks().TrayAvailableOverride = [tray] { return tray; };
        ASSERT_TRUE(WaitUntil([&] { return optionsSeen && !Main->Connection().Connecting; }));
        // Lets whatever follows the cancelled log-in finish before the window's visibility is
        // read.
        PumpEvents(20);
        // With a tray the window stays hidden, without one it is shown.
        EXPECT_EQ(Main->isVisible(), !tray);
        EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
        EXPECT_FALSE(Main->Session->HasThread());
        delete Main;
        Main = nullptr;
    }
}

TEST_F(MainFormTest, AccountWithoutAutoLogInStaysOfflineWithItsCachedRoster)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QString());
    SetOption("showmainwin", QStringLiteral("0"));
    // The account's folder is named user@host below the spool folder. The test builds the path by
    // hand, and compares it with AccountFolder at the end.
    const QString folder = HomeDir + QStringLiteral("/Spool/romeo@example.org");
    QDir().mkpath(folder);
    TZIRoster cached;
    auto item = std::make_unique<TZIRosterItem>();
    item->Jid = QStringLiteral("juliet@example.org");
    item->SetProperty(QStringLiteral("sc"), QStringLiteral("Ctrl+J"));
    cached.AddItem(std::move(item));
    // The file has to be on disk before the window is made: no connection follows that could
    // supply a roster, so the one contact counted below can come from nowhere else.
    cached.SaveToFile(folder + QStringLiteral("/roster.xml"));
    new TResModule(qApp);
    auto* splash = new TStartupForm();
    QPointer<TStartupForm> splashGuard(splash);
    MakeMain();
    QApplication::processEvents();
    EXPECT_TRUE(WaitUntil([&] { return splashGuard.isNull(); })) << "released without auto log-in";
    EXPECT_FALSE(Main->isVisible()) << "showmainwin off";
    EXPECT_FALSE(Main->Connection().Connecting);
    EXPECT_EQ(Main->Session->Roster->Count(), 1);
    EXPECT_EQ(Main->Tray().ContactHotKeys, QStringList{QStringLiteral("juliet@example.org=Ctrl+J")});
    EXPECT_EQ(Main->Caption(), QStringLiteral("romeo@example.org"));
    EXPECT_EQ(Main->AccountFolder(), folder);
    // The test made just the account folder itself, so this subfolder is the work of the window's
    // start.
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Unreaded")).isDir());
}

// The host stays empty unless an address or a polling URL replaces it; the account's domain is in
// Server in every case. Polling needs both its switch and a URL. With the switch alone, as in the
// third case, Polling stays off, yet the port still comes from the polling port, 80, and the SSL
// switch is ignored.
TEST_F(MainFormTest, ConnectionSettingsBecomeSessionFields)
{
    struct Case
    {
        const char* name;
        QList<QPair<QByteArray, QString>> options;
        const char* host;
        const char* port;
        bool polling;
        bool ssl;
    } cases[] = {
        {"plain", {}, "", "5222", false, false},
        {"by address", {{"server/byip", "1"}, {"server/ip", "192.0.2.5"}}, "192.0.2.5", "5222", false, false},
        {"polling without URL", {{"server/bypolling", "1"}, {"server/usessl", "1"}}, "", "80", false, false},
        {"polling",
         {{"server/bypolling", "1"}, {"server/polling", "http://example.org/p"}, {"server/pollingport", "8080"}},
         "http://example.org/p", "8080", true, false},
        {"ssl", {{"server/usessl", "1"}, {"server/port", "5223"}}, "", "5223", false, true},
    };
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
    MakeMain();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again on each pass, because options outlast a case. Without this the address set
        // by the second case would still be in force in the third. The case's own options are then
        // laid over the defaults.
        const QList<QPair<QByteArray, QString>> defaults = {
            {"server/byip", "0"}, {"server/bypolling", "0"}, {"server/usessl", "0"}, {"server/ip", ""},
            {"server/polling", ""}, {"server/pollingport", "80"}, {"server/port", "5222"}};
        for (const auto& [path, value] : defaults)
            SetOption(path, value);
        for (const auto& [path, value] : c.options)
            SetOption(path, value);
        // Copies the options into the session fields without connecting, so each case can be read
        // off directly.
        Main->ApplyConnectionSettings();
        EXPECT_EQ(Main->Session->Host, QString::fromLatin1(c.host));
        EXPECT_EQ(Main->Session->Port, QString::fromLatin1(c.port));
        EXPECT_EQ(Main->Session->Polling, c.polling);
        EXPECT_EQ(Main->Session->UseSSL, c.ssl);
        EXPECT_EQ(Main->Session->Server, QStringLiteral("example.org"));
    }
}

// The 5 stored as the proxy type makes the window take the desktop's settings. The 5 expected in
// ProxyKind is something else: the kind that a socks entry resolves to. From
// "socks=sock:1080;http=web:80" the session gets sock and 1080.
TEST_F(MainFormTest, DesktopProxyIsResolvedHereAndCarriesNoCredentials)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
    SetOption("network/proxyserver/type", QStringLiteral("5"));
    // Stored on purpose although the session's user name has to come out empty: a name entered for
    // a proxy of one's own must not be sent to the desktop's proxy.
    SetScrambled("network/proxyserver/username", QStringLiteral("user"));
    zirk::platform::Registry reg;
    // The second argument asks for the key to be created when it does not exist. The values have
    // to be written before MakeMain, because the session's proxy fields are filled while the
    // window is made.
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(zirk::platform::InternetSettingsKey), true));
    reg.WriteInteger(QStringLiteral("ProxyEnable"), 1);
    reg.WriteString(QStringLiteral("ProxyServer"), QStringLiteral("socks=sock:1080;http=web:80"));
    MakeMain();
    EXPECT_EQ(Main->Session->ProxyKind, QStringLiteral("5"));
    EXPECT_EQ(Main->Session->ProxyHost, QStringLiteral("sock"));
    EXPECT_EQ(Main->Session->ProxyPort, QStringLiteral("1080"));
    EXPECT_TRUE(Main->Session->ProxyUser.isEmpty());
}

// With no stored password the log-in has to ask, and a cancel has to leave nothing behind: no
// connecting state, no session thread and no splash.
TEST_F(MainFormTest, PasswordPromptCancelledEndsTheAttempt)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QString());
    MakeMain();
    QString caption;
    bool masked = false;
    // Login shows the prompt modally and returns after it has been answered, so the watcher has to
    // be armed before the call and its results can be read right after it.
    TWhenShown<TQueryForm> prompt([&](TQueryForm* q) {
        caption = q->Caption();
        masked = q->Edit->echoMode() == QLineEdit::Password;
        q->CancelBtn->Click();
    });
    Main->Login();
    EXPECT_TRUE(prompt.Seen());
    // The address in the caption tells the user which account the password is for.
    EXPECT_TRUE(caption.endsWith(QStringLiteral("[romeo@example.org]"))) << caption.toStdString();
    EXPECT_TRUE(masked);
    EXPECT_FALSE(Main->Connection().Connecting);
    EXPECT_FALSE(Main->Session->HasThread());
    EXPECT_EQ(StartupForm, nullptr);
}

TEST_F(MainFormTest, SecondLogInWhileConnectingDoesNothing)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QString());
    MakeMain();
    // Set by hand to stand for an attempt in progress. The account has no password, so a second
    // log-in that got past this flag would show the prompt.
    Main->Connection().Connecting = true;
    // Also answers the prompt if it does come, so that a failure here ends in a failed check and
    // not in a hanging modal window.
    TWhenShown<TQueryForm> prompt([](TQueryForm* q) { q->CancelBtn->Click(); }, 300);
    // The log-in message stops the idle timer first, then runs the log-in,
    // whose questions are modal: once the timer is stopped the log-in has
    // returned, and whatever it was going to ask has been asked.
    QTimer* idle = Main->Components().IdleTimer;
    idle->start(3600000); // never due while the test waits
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(WaitUntil([idle] { return !idle->isActive(); }));
    EXPECT_FALSE(prompt.Seen());
    // The refused second log-in must leave the first attempt's state as it was.
    EXPECT_TRUE(Main->Connection().Connecting);
    EXPECT_FALSE(Main->Session->HasThread());
}

// The checks between Login and the first wait depend on no events being processed there. The
// connection's failure arrives as an event, so until the wait the window still shows the state
// right after the log-in steps.
TEST_F(MainFormTest, LogInStepsBeforeTheConnection)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("127.0.0.1"), QStringLiteral("stored"));
    SetOption("server/port", QStringLiteral("1"));  // nothing listens: the attempt ends at once
    // Asks for registration. The log-in moves this into the connection state and sets the option
    // back to 0, so that a later log-in does not try to register the account again.
    SetOption("server/newaccount", QStringLiteral("1"));
    // Together with a password that is still stored, this checks that the log-in erases it from
    // the options but keeps it in the session for the running attempt.
    SetOption("server/savepassword", QStringLiteral("0"));
    SetOption("server/local", QStringLiteral("1"));
    MakeMain();
    // The refused connection ends in the reconnect question.
    TWhenShown<TReconnectForm> question([](TReconnectForm* f) { f->CancelBtn->Click(); });
    Main->Login();
    EXPECT_TRUE(Main->Connection().Connecting);
    EXPECT_TRUE(Main->Connection().NewAccount);
    EXPECT_EQ(Main->Session->Password, QStringLiteral("stored")) << "used for this connection";
    // The password is kept scrambled, so it is read with the key for its path; an empty result
    // means that the entry is gone or blank.
    EXPECT_TRUE(ZIRKOptions->Options->ReadValue("user/password", SettingScrambleKey("user/password"), QString())
                    .isEmpty())
        << "but no longer stored";
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("server/newaccount", 0, QString()), QStringLiteral("0"))
        << "registration is asked for once";
    ASSERT_NE(StartupForm, nullptr);
    // isVisibleTo asks whether the lamp would show if the splash did. The result does not depend
    // on the splash itself being on screen at this moment.
    EXPECT_TRUE(StartupForm->InitImage->isVisibleTo(StartupForm));
    EXPECT_TRUE(StartupForm->PrefsImage->isVisibleTo(StartupForm)) << "local preferences";
    EXPECT_FALSE(StartupForm->SSLImage->isVisibleTo(StartupForm));
    EXPECT_TRUE(Main->Components().StateButton->Caption().contains(QStringLiteral("Initialized")));
    // The refused connection ends the attempt.
    EXPECT_TRUE(WaitUntil([&] { return !Main->Connection().Connecting; }));
    EXPECT_EQ(Main->Connection().LastErrorCode, QStringLiteral("-1"));
    EXPECT_FALSE(Main->Connection().LastErrorText.isEmpty());
    // Had the attempt cleared the password, a reconnect would have to ask for it again, since it
    // is no longer in the options.
    EXPECT_EQ(Main->Session->Password, QStringLiteral("stored")) << "the typed password survives the attempt";
    // The question can come after Connecting has fallen, so it gets a wait of its own.
    EXPECT_TRUE(WaitUntil([&] { return question.Seen(); }));
}

TEST_F(MainFormTest, CallbacksOfALogIn)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
    MakeMain();
    // Returns true, meaning handled, for a stanza named old. Dispatch giving false for that stanza
    // further down therefore proves that the entry was removed.
    Main->Session->Callbacks.Add(QStringLiteral("/old"), false, [](TXMLTag&, int) { return true; });
    Main->RegisterCallbacks();
    // The list starts afresh; the avatar store's four come last.
    ASSERT_GE(Main->Session->Callbacks.Count(), 4);
    for (int i = 0; i < Main->Session->Callbacks.Count(); ++i)
        EXPECT_FALSE(Main->Session->Callbacks.Item(i)->OneShot);
    auto old = Stanza("<old/>");
    EXPECT_FALSE(Main->Session->Callbacks.Dispatch(*old));
}

// An unreadable file and a wrong password are told apart: the first gets an error box and ends the
// step, since asking again could not succeed. A wrong password leads to a prompt instead, as the
// next test shows.
TEST_F(MainFormTest, HistoryKeyStepEndsOnAnUnreadableKeyFile)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QString());
    SetOption("security/msgenc", QStringLiteral("1"));
    MakeMain();
    // A key file that cannot be decrypted with any password.
    const QString folder = Main->AccountFolder();
    QDir().mkpath(folder);
    // The content is not a valid key file, so loading it fails whichever password is tried.
    WriteStringToFile("damaged", folder + QStringLiteral("/keyring"));
    Main->Session->Password = QStringLiteral("pw");
    TAnswerMessageBox box(QMessageBox::Ok);
    // Normally stays unused. It cancels a prompt that should not be there, so that the test fails
    // and does not block.
    TWhenShown<TQueryForm> prompt([](TQueryForm* q) { q->CancelBtn->Click(); }, 2000);
    EXPECT_FALSE(Main->EnsureHistoryKey());
    EXPECT_TRUE(box.Seen());
    EXPECT_FALSE(prompt.Seen()) << "no password helps a damaged file";
}

// The account password was changed elsewhere: the key file is still under
// the earlier one. The prompt says it wants that one for the history, it
// never becomes the sign-in password, and the history can move to the
// current password.
TEST_F(MainFormTest, HistoryKeyUnderAnEarlierPasswordIsAskedForTheHistoryOnly)
{
    struct Case
    {
        // Read in turn, one entry for each prompt. With "mistyped" and "earlier" the first prompt
        // gets entry 0, fails and brings a second one, which gets entry 1.
        QStringList typed;  // one per prompt; empty: the prompt is cancelled
        // The answer to the offer of moving the key to the current password. NoButton means that
        // no such question is expected.
        QMessageBox::StandardButton rekey;
        bool opened;
        // The password that has to open the file afterwards. It is "current" when the move was
        // accepted, and "earlier" when it was declined or the prompt cancelled.
        const char* keyFileOpensWith;
    } cases[] = {
        {{"earlier"}, QMessageBox::Yes, true, "current"},
        {{"earlier"}, QMessageBox::No, true, "earlier"},
        {{"mistyped", "earlier"}, QMessageBox::No, true, "earlier"},
        {{}, QMessageBox::NoButton, false, "earlier"},
    };
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QString());
    SetOption("security/msgenc", QStringLiteral("1"));
    MakeMain();
    // SaveHistoryKey and LoadHistoryKey take no folder, so the root has to be set before the loop
    // uses them.
    SetHistoryRoot(Main->AccountFolder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.isEmpty() ? QStringLiteral("cancelled").toStdString() : c.typed.join(u',').toStdString());
        // The window remembers for which folder the key step has been done and does not repeat it.
        // Without this reset the cases after the first would return early and show no prompt.
        Main->Connection().HistoryKeyRoot.clear();
        // Puts a fresh key on disk under the earlier password and then drops it from memory.
        // EnsureHistoryKey has to get it back from the file and cannot use a key left by the
        // previous case.
        SetHistoryKey(NewHistoryKey());
        ASSERT_EQ(SaveHistoryKey(QStringLiteral("earlier")), HistoryKeyOk);
        ClearHistoryKey();
        Main->Session->Password = QStringLiteral("current");
        int prompts = 0;
        QString caption, prompt;
        // Each prompt is answered in turn; a wrong password brings the next.
        std::vector<std::unique_ptr<TWhenShown<TQueryForm>>> watches;
        // A named std::function and not a plain lambda, since it calls itself to arm the watcher
        // for the following prompt.
        std::function<void()> watchNext = [&] {
            watches.push_back(std::make_unique<TWhenShown<TQueryForm>>([&](TQueryForm* q) {
                ++prompts;
                caption = q->windowTitle();
                prompt = q->PromptLabel->text();
                if (c.typed.isEmpty()) {
                    q->CancelBtn->Click();
                    return;
                }
                // The count has already gone up, so the first prompt reads entry 0.
                q->Edit->setText(c.typed.value(prompts - 1));
                q->OkBtn->Click();
                // Armed while there is text left to type: with two entries this holds after the
                // first prompt (1 < 2) and not after the second (2 < 2).
                if (prompts < c.typed.size())
                    watchNext();
            }));
        };
        watchNext();
        std::unique_ptr<TAnswerMessageBox> rekey;
        if (c.rekey != QMessageBox::NoButton)
            rekey = std::make_unique<TAnswerMessageBox>(c.rekey);
        EXPECT_EQ(Main->EnsureHistoryKey(), c.opened);
        // A cancelled case has no entries but still shows one prompt, hence the lower bound of 1.
        EXPECT_EQ(prompts, std::max(1, int(c.typed.size())));
        EXPECT_TRUE(caption.startsWith(Msg("main_History_key"))) << caption.toStdString();
        EXPECT_EQ(prompt, Msg("main_History_key_password"));
        EXPECT_EQ(Main->Session->Password, QStringLiteral("current")) << "the sign-in password stays";
        EXPECT_EQ(!HistoryKey().isEmpty(), c.opened);
        if (rekey) {
            EXPECT_TRUE(rekey->Seen());
            EXPECT_EQ(rekey->Text(), Msg("main_Rekey_history"));
        }
        // The next log-in of the run neither asks again nor loses the key.
        int later = 0;
        // The remembered folder also covers the cancelled case: the second call fails again but
        // does so without asking.
        TWhenShown<TQueryForm> again([&](TQueryForm* q) {
            ++later;
            q->CancelBtn->Click();
        }, 500);
        EXPECT_EQ(Main->EnsureHistoryKey(), c.opened);
        EXPECT_EQ(later, 0);
        EXPECT_EQ(!HistoryKey().isEmpty(), c.opened);
        // Tests the password of the file, not the key in memory. After Yes the file opens with
        // "current", in the other cases still with "earlier".
        EXPECT_EQ(LoadHistoryKey(QString::fromLatin1(c.keyFileOpensWith)), HistoryKeyOk);
        // LoadHistoryKey has just put the key back into memory, so it is dropped again before the
        // next case.
        ClearHistoryKey();
        watches.clear();
    }
    // Online, nothing is asked.
    Main->Connection().HistoryKeyRoot.clear();
    // The remembered folder was cleared above, so it is the online state alone that makes the step
    // return without a prompt.
    Main->Online = true;
    EXPECT_FALSE(Main->EnsureHistoryKey());
    Main->Online = false;
}

TEST_F(MainFormTest, PreferencesAnswerTakesTheFirstZirkElement)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
    MakeMain();
    // Set by hand, as no connection is made. An accepted answer has to clear it; one with a
    // foreign id must leave it set.
    Main->Connection().Connecting = true;
    auto wrong = Stanza("<iq id='other' type='result'/>");
    EXPECT_FALSE(Main->ReceivePreferences(*wrong));
    EXPECT_TRUE(Main->Connection().Connecting);
    // Three candidates in one answer. The first has the right element name in another namespace
    // and is skipped, the second matches and is used, and the third matches too but comes too
    // late. Had it been merged or had it won, "late@x" would show up in the block list.
    auto answer = Stanza(
        "<iq id='ZIRKPreferences' type='result'>"
        "<query xmlns='jabber:iq:private'><ZIRK xmlns='other:ns'><blacklist>x@y</blacklist></ZIRK></query>"
        "<query xmlns='jabber:iq:private'><ZIRK xmlns='preferences:general'>"
        "<blacklist>bad@example.org;worse@example.org</blacklist><notifylist>n@example.org</notifylist>"
        "<noteslist>2=b;1=a;1=a</noteslist><autologin>room@conf.example.org</autologin>"
        "<avatar><hash>abc123</hash></avatar><roster><sbs>1</sbs></roster></ZIRK></query>"
        "<query xmlns='jabber:iq:private'><ZIRK xmlns='preferences:general'><blacklist>late@x</blacklist></ZIRK>"
        "</query></iq>");
    EXPECT_TRUE(Main->ReceivePreferences(*answer));
    EXPECT_FALSE(Main->Connection().Connecting) << "the session started";
    EXPECT_EQ(Main->Session->BlockList,
              (QStringList{QStringLiteral("bad@example.org"), QStringLiteral("worse@example.org")}));
    EXPECT_EQ(Main->Lists().NotifyList, QStringList{QStringLiteral("n@example.org")});
    // The notes come out sorted and without duplicates: "2=b;1=a;1=a" becomes "1=a" and "2=b".
    EXPECT_EQ(Main->Lists().NotesList, (QStringList{QStringLiteral("1=a"), QStringLiteral("2=b")}));
    EXPECT_EQ(Main->Lists().AutoJoinRooms, QStringList{QStringLiteral("room@conf.example.org")});
    // The avatar hash is filed under the account's own address, as "address=hash".
    EXPECT_TRUE(Main->Contacts().Model().OfflineAvatars().contains(QStringLiteral("romeo@example.org=abc123")));
    EXPECT_TRUE(Main->Contacts().Model().OnlineFirst());
    // With the answer in, no callback is left waiting for preferences; -1 stands for none.
    EXPECT_EQ(Main->Connection().PrefsCallbackId, -1);
}

// A server that refuses private storage must not block the log-in. The error is handled like an
// answer without content: the tree is a bare ZIRK element and the session starts.
TEST_F(MainFormTest, ErrorAnswerAppliesEmptyPreferences)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
    MakeMain();
    // Left in place to show that the lists are replaced, and not merely left alone, when no
    // preferences arrive.
    Main->Session->BlockList = {QStringLiteral("left@over")};
    Main->Connection().Connecting = true;
    auto answer = Stanza("<iq id='ZIRKPreferences' type='error'><error code='503'/></iq>");
    EXPECT_TRUE(Main->ReceivePreferences(*answer));
    EXPECT_TRUE(Main->Session->BlockList.isEmpty());
    EXPECT_EQ(ZIRKOptions->Preferences->Tree->Name(), QByteArray("ZIRK"));
    EXPECT_EQ(ZIRKOptions->Preferences->Tree->ChildCount(), 0);
    EXPECT_FALSE(Main->Connection().Connecting);
}

TEST_F(MainFormTest, SavingUnchangedPreferencesStillStoresCustomPresences)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
    MakeMain();
    // Null stands for having no preferences, which gives the empty tree that the saves below start
    // from.
    Main->ApplyPreferences(nullptr);
    // Custom presences live in the local options under "CP" and not in the tree kept on the
    // server. They have to be written even when the tree has no change to send.
    Main->Lists().CustomPresences = {QStringLiteral("1:2:Lunch:")};
    Main->SavePreferences();
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("CP", 0, QString()), QStringLiteral("1:2:Lunch:"));
    EXPECT_EQ(ZIRKOptions->Preferences->Tree->GetAttribute("xmlns"), QStringLiteral("preferences:general"));
    // Writing the (still empty) lists changed nothing, so nothing is sent
    // and the tree keeps its state; a change marks it for the server.
    Main->Lists().NotifyList = {QStringLiteral("n@example.org")};
    Main->SavePreferences();
    EXPECT_FALSE(ZIRKOptions->Preferences->Modified) << "sent and marked clean";
}

TEST_F(MainFormTest, MessagesWrittenOfflineGoToThePrivateQueueAsSent)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
    MakeMain();
    // The body contains characters that XML has to escape, so the comparison below would notice a
    // queue written from the raw text.
    auto first = TZIMessage::CreateWith(QString(), QStringLiteral("juliet@example.org"), MessageChat,
                                        QStringLiteral("one <&>"), QString(), QString(), QString(), QString(),
                                        QString());
    auto second = TZIMessage::CreateWith(QString(), QStringLiteral("juliet@example.org"), MessageNormal,
                                         QStringLiteral("two"), QStringLiteral("subject"), QString(), QString(),
                                         QString(), QString());
    Main->SendMessage(*first);
    Main->SendMessage(*second);
    const QString file = Main->OfflineQueueFile();
    // The mask keeps the user, group and other bits and drops Qt's separate owner bits. What
    // remains must be read and write for the user alone, because the queue holds message texts in
    // the clear.
    EXPECT_EQ(QFileInfo(file).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    // The queue is the plain concatenation of the stanzas in the order they were sent, with no
    // separator and no enclosing element.
    EXPECT_EQ(ReadFileToString(file), (first->ToXml(true) + second->ToXml(true)).toUtf8());
    // Offline, nothing is sent and the queue stays.
    Main->SendOfflineQueue();
    EXPECT_TRUE(QFileInfo::exists(file));
}

// The code pages come from the roster entry of the transport, icq.example.org, although the
// message goes to 123 at that domain. The text is encoded with the first page and the bytes are
// read with the second: U+041F U+0440 U+0438 is CF F0 E8 in 1251, and read as 1252 these are
// U+00CF U+00F0 U+00E8.
TEST_F(MainFormTest, TranscodedBodyIsSentButTheWrittenOneIsKept)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
    MakeMain();
    auto item = std::make_unique<TZIRosterItem>();
    item->Jid = QStringLiteral("icq.example.org");
    item->SetCodePageFrom(1251);
    item->SetCodePageTo(1252);
    Main->Session->Roster->AddItem(std::move(item));
    auto message = TZIMessage::CreateWith(QString(), QStringLiteral("123@icq.example.org"), MessageChat,
                                          QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8"), QString(), QString(),
                                          QString(), QString(), QString());
    Main->SendMessage(*message);
    EXPECT_EQ(message->Body, QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8")) << "the sender keeps the Cyrillic text";
    // The queue file is UTF-8, so the expected characters are encoded again before the search. For
    // these three bytes Latin-1 and 1252 agree, which is why fromLatin1 will do.
    const QByteArray queued = ReadFileToString(Main->OfflineQueueFile());
    EXPECT_TRUE(queued.contains(QString::fromLatin1("\xcf\xf0\xe8").toUtf8())) << queued.constData();
}

TEST_F(MainFormTest, UnreadableCertificateOfferIsOnlyMadeOnce)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
    MakeMain();
    const QByteArray report = "Certificate is invalid. \rSHA-256 fingerprint: 01:02:03\r";
    // Only records the report of the refused certificate; the question is put by OfferCertificate.
    Main->HandleCertificate(false, report);
    EXPECT_EQ(Main->Connection().CertificateReport, report);
    {
        TAnswerMessageBox no(QMessageBox::No);
        // True means that the question was asked and settles the attempt, whichever button was
        // pressed. False, as in the later calls, means that there was nothing to ask.
        EXPECT_TRUE(Main->OfferCertificate()) << "the No ends the attempt";
        EXPECT_TRUE(no.Seen());
        EXPECT_TRUE(no.Text().contains(QStringLiteral("01:02:03")));
    }
    EXPECT_FALSE(Main->OfferCertificate()) << "asked once per refused connection";
    // A new refusal makes the offer available again, even though the same certificate was declined
    // before.
    Main->HandleCertificate(false, report);
    {
        TAnswerMessageBox yes(QMessageBox::Yes);
        EXPECT_TRUE(Main->OfferCertificate());
    }
    // Stored as "server=fingerprint", so that an acceptance holds for one server. The session's
    // list contains the bare fingerprint and takes effect at once.
    EXPECT_EQ(ZIRKOptions->Options->ReadValue(AcceptedCertificatesKey, 0, QString()),
              QStringLiteral("example.org=01:02:03"));
    EXPECT_EQ(Main->Session->AcceptedFingerprints, QList<QByteArray>{QByteArray("01:02:03")});
    // An accepted certificate is not offered again.
    Main->HandleCertificate(false, report);
    EXPECT_FALSE(Main->OfferCertificate());
    // Nor one for another server.
    SetOption("server/host", QStringLiteral("other.org"));
    // The list is rebuilt for the server now configured. The stored entry names example.org, so
    // nothing is left for other.org.
    Main->ApplyConnectionSettings();
    EXPECT_TRUE(Main->Session->AcceptedFingerprints.isEmpty());
}

// Windows that open during a log-in show above the splash, which stays on
// top: it steps aside while they are open.
class LogInDialogTest : public MainWorld
{
protected:
    // The base comes first, as the settings calls rely on it, and the window last, as it reads the
    // account while it is made. The stored password keeps a log-in from stopping at the password
    // prompt.
    void SetUp() override
    {
        MainWorld::SetUp();
        StartAccount();
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
        MakeMain();
    }

    // Releases an earlier splash first, so that a single one exists and SplashShown cannot find a
    // leftover. The result is guarded because the program, not the test, decides when the splash
    // is deleted.
    static QPointer<TStartupForm> ShowSplash()
    {
        ReleaseStartupForm();
        auto* splash = new TStartupForm();
        splash->show();
        return splash;
    }
    static bool SplashShown() { return VisibleWindow<TStartupForm>() != nullptr; }
};

TEST_F(LogInDialogTest, ErrorsAndTheCertificateQuestionOpenAboveTheSplash)
{
    const QByteArray report = "Certificate is invalid. \rSHA-256 fingerprint: 01:02:03\r";
    // A refused log-in and a lost connection ask about reconnecting (the
    // refusal leads to the account settings), a certificate about itself
    // (No is final).
    struct Case
    {
        const char* name;
        std::function<void(TZIRKMainForm&)> failure;
        // Which question the failure leads to: true for the reconnect window, false for the plain
        // message box about the certificate.
        bool reconnect;
    } cases[] = {
        {"refused log-in",
         [](TZIRKMainForm& m) { m.HandleSessionError(QStringLiteral("401"), QStringLiteral("Not authorized")); },
         true},
        {"lost connection", [](TZIRKMainForm& m) { m.HandleSessionError(QStringLiteral("-1"), QStringLiteral("Reset")); },
         true},
        {"refused certificate", [&](TZIRKMainForm& m) { m.HandleCertificate(false, report); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointer<TStartupForm> splash = ShowSplash();
        // Puts the window into the state of a running attempt, which the failure and the
        // disconnect then end.
        Main->Connection().Connecting = true;
        c.failure(*Main);
        // Starts at -1, for a handler that did not run; after that 0 means the splash was aside
        // and 1 that it was showing. With a bool, a window that never opened would pass as a
        // hidden splash.
        int splashOverBox = -1;
        int splashOverQuestion = -1;
        // Armed in all cases. In the reconnect cases it must stay unused, and it clears away a
        // stray box so that the check below can report it.
        TWhenShown<QMessageBox> box([&](QMessageBox* b) {
            splashOverBox = SplashShown();
            b->button(QMessageBox::No)->click();
        });
        std::unique_ptr<TWhenShown<TReconnectForm>> question;
        if (c.reconnect)
            question = std::make_unique<TWhenShown<TReconnectForm>>([&](TReconnectForm* f) {
                splashOverQuestion = SplashShown();
                f->CancelBtn->Click();
            });
        // As the session ends a connection.
        Main->SessionDisconnected();
        // For the reconnect window the wait includes its closing, since Seen is already true while
        // it is still open.
        ASSERT_TRUE(WaitUntil([&] {
            return (question ? question->Seen() && !VisibleWindow<TReconnectForm>() : box.Seen())
                   && !Main->Connection().Connecting;
        }));
        EXPECT_EQ(box.Seen(), !c.reconnect);
        if (box.Seen()) {
            EXPECT_EQ(splashOverBox, 0);
        }
        if (question) {
            EXPECT_EQ(splashOverQuestion, 0);
        }
        // The idle timer belongs to a running session and has to be stopped when an attempt has
        // failed.
        EXPECT_FALSE(Main->Components().IdleTimer->isActive());
        EXPECT_TRUE(splash.isNull() || !splash->isVisible()) << "released with the connection";
    }
}

TEST_F(LogInDialogTest, LogInOptionsOpenAboveTheSplashWhichComesBackAfterwards)
{
    // User, server and password are all set, so the empty resource is what makes this log-in open
    // the options.
    SetOption("user/resource", QString());
    const QPointer<TStartupForm> splash = ShowSplash();
    int splashOverOptions = -1;
    TWhenShown<TLoginForm> options([&](TLoginForm* f) {
        splashOverOptions = SplashShown();
        f->CancelBtn->Click();
    });
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(WaitUntil([&] { return options.Seen() && !Main->Connection().Connecting; }));
    EXPECT_EQ(splashOverOptions, 0);
    EXPECT_TRUE(WaitUntil([&] { return splash.isNull(); })) << "a cancelled log-in ends the splash";

    // A modal window of the program and the splash: aside while it is
    // open, back when it closes.
    const QPointer<TStartupForm> again = ShowSplash();
    int splashOverBox = -1;
    TWhenShown<QMessageBox> box([&](QMessageBox* b) {
        splashOverBox = SplashShown();
        b->button(QMessageBox::Ok)->click();
    });
    // Returns once the box has been answered, so the handler's results can be read directly after
    // it.
    ThemedMessageBox(QStringLiteral("Keyring unreadable"), TMsgDlgType::mtError, mbOK);
    EXPECT_TRUE(box.Seen());
    EXPECT_EQ(splashOverBox, 0);
    // In contrast to the cancelled log-in above, a message box must not release the splash, just
    // hide it for a while.
    ASSERT_FALSE(again.isNull());
    EXPECT_TRUE(again->isVisible());
}

// Two ways lead to the lamp: a valid certificate, labelled as checked, and an invalid one whose
// fingerprint is on the account's list, labelled as passed. An invalid certificate with another
// fingerprint, here 09:09:09 against 01:02:03, leaves the lamp dark and the label at its bare
// "SSL:".
TEST_F(LogInDialogTest, SslLampOnlyForACertificateThatPassed)
{
    const QByteArray report = "Certificate is invalid. \rSHA-256 fingerprint: 01:02:03\r";
    struct Case
    {
        const char* name;
        bool valid;
        QList<QByteArray> accepted;
        const char* word;  // null: no lamp
    } cases[] = {
        {"checked", true, {}, "main_checked"},
        {"accepted for the account", false, {QByteArray("01:02:03")}, "main_passed"},
        {"not accepted", false, {QByteArray("09:09:09")}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointer<TStartupForm> splash = ShowSplash();
        Main->Session->AcceptedFingerprints = c.accepted;
        // Gives the state button a known text, so that the last case can show that a certificate
        // which did not pass leaves it alone.
        Main->SetConnectingCaption(QStringLiteral("Initialized"));
        Main->HandleCertificate(c.valid, report);
        // The report is recorded in all three cases, also when the certificate is valid.
        EXPECT_EQ(Main->Connection().CertificateReport, report);
        const QString label = splash->SSLLabel->text();
        if (c.word) {
            EXPECT_TRUE(splash->SSLImage->isVisibleTo(splash));
            EXPECT_EQ(label, QStringLiteral("SSL:  ") + Msg(c.word));
        } else {
            EXPECT_FALSE(splash->SSLImage->isVisibleTo(splash)) << "nothing passed yet";
            EXPECT_EQ(label, QStringLiteral("SSL:"));
            EXPECT_TRUE(Main->Components().StateButton->Caption().endsWith(QStringLiteral("Initialized")));
        }
    }
}

TEST_F(MainFormTest, StreamErrorSuppliesTheErrorText)
{
    StartAccount();
    SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
    MakeMain();
    // The namespace is declared on the element itself because the fragment is parsed without the
    // surrounding stream that normally declares the prefix.
    auto plain = Stanza("<stream:error xmlns:stream='http://etherx.jabber.org/streams'>Gone</stream:error>");
    Main->HandleUnknownTag(*plain);
    EXPECT_EQ(Main->Connection().LastErrorText, QStringLiteral("Gone"));
    // Without a nested error element there is no code, and "0" is recorded in its place.
    EXPECT_EQ(Main->Connection().LastErrorCode, QStringLiteral("0"));
    auto other = Stanza("<unknown>x</unknown>");
    Main->HandleUnknownTag(*other);
    EXPECT_EQ(Main->Connection().LastErrorText, QStringLiteral("Gone")) << "other elements change nothing";
    // Here the nested element supplies both the code, from its attribute, and the text, from its
    // content; both replace the values of the earlier error.
    auto coded = Stanza("<stream:error xmlns:stream='http://etherx.jabber.org/streams'>"
                        "<error code='409'>Conflict</error></stream:error>");
    Main->HandleUnknownTag(*coded);
    EXPECT_EQ(Main->Connection().LastErrorCode, QStringLiteral("409"));
    EXPECT_EQ(Main->Connection().LastErrorText, QStringLiteral("Conflict"));
}

TEST_F(MainFormTest, StartWithTheDesktopFollowsTheSwitch)
{
    StartAccount();
    SetOption("misc/windowsstart", QStringLiteral("1"));
    MakeMain();
    const QString entry = zirk::platform::UserAutostartFolder() + QStringLiteral("/zirk.desktop");
    EXPECT_TRUE(QFileInfo::exists(entry));
    // The entry is brought in line with the switch while the window is made, so the changed option
    // needs a second window to take effect.
    delete Main;
    Main = nullptr;
    SetOption("misc/windowsstart", QStringLiteral("0"));
    MakeMain();
    EXPECT_FALSE(QFileInfo::exists(entry)) << "removed at every start while off";
}

}  // namespace
