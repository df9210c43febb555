// The main window's log-in: connection settings, the log-in command, the
// permanent stanza callbacks, the session's events during a log-in and the
// lamps of the splash window.
#include "mainwindow/mainform.h"

#include "core/history.h"
#include "core/historykey.h"
#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/offlinefilter.h"
#include "core/privateprefs.h"
#include "core/protocollog.h"
#include "core/proxy.h"
#include "core/servicefeatures.h"
#include "core/xmltag.h"
#include "core/ziavatars.h"
#include "core/zimessage.h"
#include "core/servicediscovery.h"
#include "core/ziobject.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/resmodule.h"
#include "gui/startupform.h"
#include "gui/te_controlsx.h"
#include "core/ziutil.h"
#include "platform/desktop.h"
#include "platform/instancelock.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "services/browser.h"
#include "core/xmlconsolefeed.h"
#include "services/loginform.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {

QString ReadOption(const QByteArray& path, const QString& def = QString())
{
    return AccountOptions()->ReadValue(path, SettingScrambleKey(path), def);
}

// Lamp numbers of the splash window.
enum { LampInit = 0, LampSsl, LampConnected, LampAgents, LampRoster, LampPrefs };

// The design-time texts of the splash labels.
QString DefaultLabelCaption(const char* name)
{
    static const struct
    {
        const char* name;
        const char* text;
    } texts[] = {{"InitLabel", "Initialized"},     {"SSLLabel", "SSL:"},
                 {"ConnectedLabel", "Connected"},  {"AgentsLabel", "Agents loaded"},
                 {"RosterLabel", "Roster loaded"}, {"PreferencesLabel", "Preferences loaded"}};
    for (const auto& t : texts) {
        if (qstrcmp(t.name, name) == 0)
            return QString::fromLatin1(t.text);
    }
    return QString();
}

// Entries of the accepted-certificate list: "<server>=<fingerprint>".
QList<QByteArray> AcceptedFingerprintsFor(const QString& server)
{
    QStringList entries;
    AccountOptions()->ReadStrings(AcceptedCertificatesKey, entries);
    QList<QByteArray> result;
    for (const QString& entry : entries) {
        const qsizetype eq = entry.indexOf(u'=');
        if (eq > 0 && entry.left(eq).compare(server, Qt::CaseInsensitive) == 0)
            result.append(entry.mid(eq + 1).toLatin1());
    }
    return result;
}

}  // namespace

QString HostOfHostPort(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    return colon < 0 ? QString() : text.left(colon);
}

QString PortOfHostPort(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    return colon < 0 ? text : text.mid(colon + 1);
}

TSystemProxy SystemProxyFromSettings(int proxyEnable, const QString& proxyServer)
{
    TSystemProxy proxy;
    if (proxyEnable != 1)
        return proxy;
    const QStringList entries = proxyServer.split(u';', Qt::SkipEmptyParts);
    if (entries.isEmpty())
        return proxy;
    const auto complete = [&proxy] { return !proxy.Kind.isEmpty() && !proxy.Host.isEmpty() && !proxy.Port.isEmpty(); };
    if (entries.first().contains(u'=')) {
        // "protocol=host:port" entries.
        const auto take = [&](const QString& protocol, const QString& kind) {
            for (const QString& entry : entries) {
                const qsizetype eq = entry.indexOf(u'=');
                if (eq < 0 || entry.left(eq).trimmed().compare(protocol, Qt::CaseInsensitive) != 0)
                    continue;
                const QString value = entry.mid(eq + 1).trimmed();
                proxy.Host = HostOfHostPort(value);
                proxy.Port = PortOfHostPort(value);
                proxy.Kind = !proxy.Host.isEmpty() && !proxy.Port.isEmpty() ? kind : QString();
                return;
            }
        };
        take(QStringLiteral("socks"), QStringLiteral("5"));
        if (!complete())
            take(QStringLiteral("http"), QStringLiteral("HTTPS"));
        if (!complete())
            take(QStringLiteral("https"), QStringLiteral("HTTPS"));
    } else {
        const QString value = entries.first().trimmed();
        proxy.Host = HostOfHostPort(value);
        proxy.Port = PortOfHostPort(value);
        proxy.Kind = !proxy.Host.isEmpty() && !proxy.Port.isEmpty() ? QStringLiteral("HTTPS") : QString();
    }
    if (!complete())
        proxy = TSystemProxy();
    return proxy;
}

QByteArray ReportFingerprint(const QByteArray& report)
{
    static const QByteArray label = QByteArrayLiteral("SHA-256 fingerprint: ");
    for (QByteArray line : report.split('\r')) {
        line = line.trimmed();
        if (line.startsWith(label))
            return line.mid(label.size()).trimmed();
    }
    return QByteArray();
}

// --- connection settings ----------------------------------------------------------

bool StartKeepsSplash()
{
    // The same settings the window's creation reads (user/name, server/host
    // make the account's JID).
    return AccountOptions()->ReadBool("server/autologin", true) && !StartOpensLoginOptions();
}

bool StartOpensLoginOptions()
{
    // The JID the creation looks at is empty without either of them.
    return ReadOption("user/name").isEmpty() || ReadOption("server/host").isEmpty();
}

void TZIRKMainForm::ApplyConnectionSettings()
{
    TZIRS& s = *Session;
    // 1. Who.
    bool changed = false;
    const QString user = ReadOption("user/name");
    if (user != s.Username) {
        s.Username = user;
        changed = true;
    }
    s.Resource = ReadOption("user/resource");
    const QString server = ReadOption("server/host");
    if (server != s.Server) {
        s.Server = server;
        changed = true;
    }
    // 2. A password typed at the prompt survives while the account keeps
    // none.
    const QString stored = ReadOption("user/password");
    if (changed || !stored.isEmpty())
        s.Password = stored;
    // 3. Where.
    s.Port = ReadOption("server/port", QStringLiteral("5222"));
    s.UseSSL = AccountOptions()->ReadBool("server/usessl", false);
    if (AccountOptions()->ReadBool("server/byip", false))
        s.Host = ReadOption("server/ip");
    else
        s.Host.clear();
    s.Polling = false;
    if (AccountOptions()->ReadBool("server/bypolling", false)) {
        s.Host = ReadOption("server/polling");
        s.Port = ReadOption("server/pollingport", QStringLiteral("80"));
        s.UseSSL = false;
        s.Polling = !s.Host.isEmpty() && !s.Port.isEmpty();
    }
    // 4. Proxy.
    s.ProxyHost = ReadOption("network/proxyserver/host");
    s.ProxyPort = ReadOption("network/proxyserver/port");
    s.ProxyKind = ProxyKindName(AccountOptions()->ReadInt("network/proxyserver/type", 0));
    s.ProxyUser = ReadOption("network/proxyserver/username");
    s.ProxyPassword = ReadOption("network/proxyserver/password");
    // 5. The desktop's own proxy.
    if (s.ProxyKind == u"IE") {
        int enable = 0;
        QString proxyServer;
        zirk::platform::ReadInternetProxySettings(enable, proxyServer);
        const TSystemProxy proxy = SystemProxyFromSettings(enable, proxyServer);
        s.ProxyKind = proxy.Kind;
        s.ProxyHost = proxy.Host;
        s.ProxyPort = proxy.Port;
        s.ProxyUser.clear();
        s.ProxyPassword.clear();
    }
    // 6. Events.
    s.Plaintext = AccountOptions()->ReadBool("server/plaintext", false);
    s.AcceptedFingerprints = AcceptedFingerprintsFor(s.Server);
    s.OnUnknownTag = [this](TZIRS*, TXMLTag& tag) { HandleUnknownTag(tag); };
    s.OnLogin = [this](TZIRS*) { HandleLoggedIn(); };
    s.OnError = [this](TZIRS*, const QString& code, const QString& text) { HandleSessionError(code, text); };
    s.OnDisconnect = [this](TZIRS*) { SessionDisconnected(); };
    s.OnRoster = [this](TZIRS*, const TXMLTag* iq) { RequestPreferences(iq); };
    s.OnCertificate = [this](TZIRS*, bool valid, const QByteArray& report) { HandleCertificate(valid, report); };
    s.OnMessage = [this](TZIRS* sender, std::unique_ptr<TZIMessage> message, TXMLTag& tag) {
        HandleMessage(sender, std::move(message), tag);
    };
    s.OnEndingMessage = [this](TZIRS*, std::unique_ptr<TZIMessage> message) {
        StoreMessageAtTheEnd(std::move(message));
    };
    s.OnSubscription = [this](TZIRS* sender, const QString& jid, int kind, const QString& status, TXMLTag& tag) {
        HandleSubscriptionRequest(sender, jid, kind, status, tag);
    };
    s.OnSubscribed = [this](TZIRS* sender, const QString& jid, int kind, const QString& status, TXMLTag& tag) {
        HandleSubscribed(sender, jid, kind, status, tag);
    };
    s.OnUnsubscribed = [this](TZIRS* sender, const QString& jid, int kind, const QString& status, TXMLTag& tag) {
        HandleUnsubscribed(sender, jid, kind, status, tag);
    };
    s.OnXML = [this](TZIRS*, const QString& text, int direction) { FeedXmlConsole(text, direction == 1); };
    // OnPresence and OnIQ are set by the units of their handlers.
    // 7. Caption.
    SetCaptionFromJid();
    // 8.
    ProtocolLogOn = ZIRKOptions->HasSwitch(QStringLiteral("--debug"));
    m_connection.SilentStartup = AccountOptions()->ReadBool("misc/silentstartup", false);
    m_contacts.Model().SetForceVCardNicks(AccountOptions()->ReadBool("misc/forcevcnicks", false));
    SetXmlLangEnabled(AccountOptions()->ReadBool("xmllang/use", false));
    SetXmlLangValue(ReadOption("xmllang"));
    const bool local = AccountOptions()->ReadBool("server/local", false);
    // 9. The account folder.
    const QString folder = AccountFolder();
    if (!folder.isEmpty()) {
        EnsureFolder(folder, HomeDir);
        EnsureFolder(folder + QStringLiteral("/Unreaded"), HomeDir);
        SetHistoryRoot(folder);
        // What an earlier run could not store goes first, then what it
        // left waiting (for the key, say), which waits again.
        m_messages.History.StoreKept(folder);
        m_messages.History.TakeUpWaiting(folder);
        TellWhatTheLastEndLost(folder);
    }
    // 10.
    if (local && ZIRKOptions->Preferences) {
        ZIRKOptions->Preferences->Local = true;
        ApplyPreferences(nullptr);
    }
    // 11. The history key.
    if (!folder.isEmpty()) {
        const int rc = LoadAccountHistoryKey();
        // Without a readable key file nothing that waits for the key is
        // written in clear, and the user hears of it once.
        m_messages.History.SetKeyUnreadable(folder, rc == HistoryKeyFileError);
        if (rc == HistoryKeyFileError && AccountOptions()->ReadBool("security/msgenc", false))
            TellKeyringUnreadable();
        if (!s.Password.isEmpty() && rc == HistoryKeyOk)
            InitHistoryCipher();
        if (HistoryKey().isEmpty() && AccountOptions()->ReadBool("security/msgenc", false)
            && rc == HistoryKeyWrongPassword)
            EnsureHistoryKey();
    }
    // 12.
    if (StartupForm)
        StartupForm->repaint();
}

void TZIRKMainForm::TellKeyringUnreadable()
{
    TMainFormConnection& c = m_connection;
    if (c.KeyringUnreadableTold == HistoryRoot())
        return;
    c.KeyringUnreadableTold = HistoryRoot();
    // Not modal: it comes while the log-in goes on.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("ZIRK"), Msg("main_Keyring_unreadable"),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("KeyringNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

int TZIRKMainForm::LoadAccountHistoryKey()
{
    const int rc = LoadHistoryKey(Session->Password);
    TMainFormConnection& c = m_connection;
    if (rc != HistoryKeyWrongPassword || c.HistoryKeyPassword.isEmpty() || c.HistoryKeyRoot != HistoryRoot())
        return rc;
    return LoadHistoryKey(c.HistoryKeyPassword);
}

bool TZIRKMainForm::EnsureHistoryKey()
{
    TMainFormConnection& c = m_connection;
    if (c.HistoryKeyRoot != HistoryRoot()) {
        c.HistoryKeyRoot = HistoryRoot();
        c.HistoryKeyPassword.clear();
        c.HistoryKeyDeclined = false;
    }
    // Each round waits for the user; a key file that cannot be read ends it.
    for (;;) {
        const int rc = LoadAccountHistoryKey();
        if (rc == HistoryKeyNotFound)
            return true;
        if (rc == HistoryKeyOk) {
            InitHistoryCipher();
            return true;
        }
        if (rc != HistoryKeyWrongPassword) {
            m_messages.History.SetKeyUnreadable(HistoryRoot(), true);
            if (c.KeyringUnreadableTold != HistoryRoot()) {
                c.KeyringUnreadableTold = HistoryRoot();
                ThemedMessageBox(Msg("main_Keyring_unreadable"), TMsgDlgType::mtError, mbOK);
            }
            return false;
        }
        // Without a password the sign-in asks for it and tries the key
        // with it first.
        if (Online || Session->Password.isEmpty() || c.HistoryKeyDeclined)
            return false;
        // The key file is under an earlier password of the account. What
        // the user types here opens the history only: it never signs in.
        QString earlier;
        if (!QueryText(Msg("main_History_key") + QStringLiteral(" [") + Caption() + u']',
                       Msg("main_History_key_password"), earlier, true, false)) {
            c.HistoryKeyDeclined = true;
            return false;
        }
        if (earlier.isEmpty() || LoadHistoryKey(earlier) != HistoryKeyOk)
            continue;
        InitHistoryCipher();
        c.HistoryKeyPassword = earlier;
        // From now on under the account's password, if the user agrees.
        if (ThemedMessageBox(Msg("main_Rekey_history"), TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes) {
            if (SaveHistoryKey(Session->Password) == HistoryKeyOk)
                c.HistoryKeyPassword.clear();
            else
                ThemedMessageBox(Msg("main_Rekey_history_failed"), TMsgDlgType::mtError, mbOK);
        }
        return true;
    }
}

// --- log-in ---------------------------------------------------------------------

void TZIRKMainForm::WMLogin()
{
    m_components.IdleTimer->stop();
    Login();
}

void TZIRKMainForm::Login()
{
    // 1.
    if (m_connection.Connecting)
        return;
    ReleaseReconnectDialog();
    // 2.
    m_status.OwnStatus = StatusOnline;
    m_connection.LastErrorText.clear();
    m_connection.StreamErrorTold = false;
    m_connection.Connecting = true;
    Online = false;
    m_connection.UserOffline = false;
    // 3.
    ApplyConnectionSettings();
    Avatars->Requested.clear();
    Avatars->Pending.clear();
    m_connection.Priority = AccountOptions()->ReadInt("user/priority", 0);
    m_connection.NewAccount = AccountOptions()->ReadBool("server/newaccount", false);
    // 4. An incomplete account opens the log-in options.
    TZIRS& s = *Session;
    if (s.Username.isEmpty() || s.Server.isEmpty() || s.Port.isEmpty() || s.Resource.isEmpty()) {
        if (ShowLoginOptions() != mrOk) {
            AbandonLogin();
            return;
        }
        m_connection.Priority = AccountOptions()->ReadInt("user/priority", 0);
        m_connection.NewAccount = AccountOptions()->ReadBool("server/newaccount", false);
        ApplyConnectionSettings();
        m_connection.SilentStartup = AccountOptions()->ReadBool("misc/silentstartup", false);
        m_contacts.Model().SetForceVCardNicks(AccountOptions()->ReadBool("misc/forcevcnicks", false));
        ProtocolLogOn = ZIRKOptions->HasSwitch(QStringLiteral("--debug"));
    }
    // 5. A password that is not stored is asked for.
    if (s.Password.isEmpty()) {
        QString password;
        if (!QueryText(Msg("main_Login") + QStringLiteral(" [") + Caption() + u']', Msg("main_Password"), password,
                       true, false)) {
            AbandonLogin();
            return;
        }
        s.Password = password;
        const int rc = LoadAccountHistoryKey();
        if (rc == HistoryKeyOk)
            InitHistoryCipher();
        else if (rc == HistoryKeyWrongPassword && AccountOptions()->ReadBool("security/msgenc", false))
            EnsureHistoryKey();
    }
    // 6. The splash.
    const bool local = AccountOptions()->ReadBool("server/local", false);
    if (m_connection.SilentStartup || m_connection.AutoReconnect) {
        ReleaseStartupForm();
    } else {
        if (!StartupForm)
            new TStartupForm();
        StartupForm->InitImage->show();
        StartupForm->SSLImage->hide();
        StartupForm->ConnectingImage->hide();
        StartupForm->RosterImage->hide();
        StartupForm->AgentsImage->hide();
        StartupForm->PrefsImage->setVisible(local);
        StartupForm->show();
        StartupForm->repaint();
    }
    if (ZIRKOptions->Preferences)
        ZIRKOptions->Preferences->Local = local;
    // 7.
    RegisterCallbacks();
    // 8. Registration is asked for once.
    if (m_connection.NewAccount)
        AccountOptions()->WriteBool("server/newaccount", false);
    // 9.
    if (!AccountOptions()->ReadBool("server/savepassword", false))
        AccountOptions()->WriteValue("user/password", SettingScrambleKey("user/password"), QString());
    // 10.
    m_connection.CertificateReport.clear();
    m_refusedFingerprint.clear();
    m_refusedReport.clear();
    s.Connect(m_connection.NewAccount);
    // 11.
    UpdateStatusButton();
    SetConnectingCaption(StartupLabelCaption("InitLabel"));
}

void TZIRKMainForm::AbandonLogin()
{
    // Nothing was sent: the window is offline as before. Without a
    // notification area the window is the only way back in (and out).
    m_connection.Connecting = false;
    m_status.OwnStatus = StatusOffline;
    ReleaseStartupForm();
    if (!TrayAvailable())
        WMShowMainWindow();
}

void TZIRKMainForm::RegisterCallbacks()
{
    // Plug-ins loaded now register into the list that is cleared here.
    EnsurePluginsLoaded();
    Session->Callbacks.Clear();
    m_protocol.StanzaHandlers.RegisterCallbacks(*Session);
    RegisterPluginCallbacks();
    Avatars->RegisterCallbacks();
}

void TZIRKMainForm::MainToolsAccountsItemClick()
{
    if (FirstForm<TLoginForm>()) {
        ActivateFormOfClass<TLoginForm>();
        return;
    }
    ShowLoginOptions();
}

// --- lamps and captions -----------------------------------------------------------

QString TZIRKMainForm::StartupLabelCaption(const char* labelName)
{
    if (StartupForm) {
        if (const auto* label = StartupForm->findChild<QLabel*>(QString::fromLatin1(labelName)))
            return label->text();
    }
    return Translate("TStartupForm", QString::fromLatin1(labelName) + QStringLiteral(".Caption"),
                     DefaultLabelCaption(labelName));
}

void TZIRKMainForm::SetConnectingCaption(const QString& labelCaption)
{
    m_components.StateButton->SetCaption(Msg("main_connecting") + u'\n' + labelCaption);
}

void TZIRKMainForm::ShowLamp(int lamp, int picture)
{
    if (!StartupForm)
        return;
    QLabel* image = StartupForm->Lamp(lamp);
    if (!image)
        return;
    if (picture >= 0)
        StartupForm->SetLampPicture(image, picture);
    image->show();
    StartupForm->repaint();
}

// --- session events ---------------------------------------------------------------

void TZIRKMainForm::HandleCertificate(bool valid, const QByteArray& report)
{
    m_connection.CertificateReport = report;
    // A certificate that does not check out passes only when its
    // fingerprint was accepted for this account; otherwise the connection
    // ends and the user is asked once it has ended. The lamp lights only
    // for a certificate that checked out or passed.
    if (!valid) {
        const QByteArray fingerprint = ReportFingerprint(report);
        bool accepted = false;
        for (const QByteArray& known : Session->AcceptedFingerprints)
            accepted = accepted || zirk::platform::SameFingerprint(known, fingerprint);
        if (!accepted) {
            if (!fingerprint.isEmpty()) {
                m_refusedFingerprint = fingerprint;
                m_refusedReport = report;
            }
            return;
        }
    }
    const QString word = Msg(valid ? "main_checked" : "main_passed");
    if (StartupForm) {
        StartupForm->SSLLabel->setText(StartupForm->SSLLabel->text() + QStringLiteral("  ") + word);
        ShowLamp(LampSsl);
        SetConnectingCaption(StartupForm->SSLLabel->text());
    } else {
        SetConnectingCaption(StartupLabelCaption("SSLLabel") + QStringLiteral("  ") + word);
    }
}

bool TZIRKMainForm::OfferCertificate()
{
    const QByteArray fingerprint = m_refusedFingerprint;
    const QByteArray report = m_refusedReport;
    m_refusedFingerprint.clear();
    m_refusedReport.clear();
    if (fingerprint.isEmpty() || m_connection.Exiting)
        return false;
    QString text = QString::fromUtf8(report);
    text.replace(u'\r', u'\n');
    const int answer = ThemedMessageBox(Msg("main_Certificate_question") + QStringLiteral("\n\n") + text,
                                        TMsgDlgType::mtWarning, mbYes | mbNo);
    // The user's No ends the attempt: no countdown, no question again.
    if (answer != mrYes)
        return true;
    QStringList entries;
    AccountOptions()->ReadStrings(AcceptedCertificatesKey, entries);
    const QString entry = Session->Server + u'=' + QString::fromLatin1(fingerprint);
    if (!entries.contains(entry, Qt::CaseInsensitive))
        entries.append(entry);
    AccountOptions()->WriteStrings(AcceptedCertificatesKey, entries);
    Session->AcceptedFingerprints = AcceptedFingerprintsFor(Session->Server);
    PostMessage(WM_ZIRKLOGIN);
    return true;
}

QString TZIRKMainForm::RefusalText() const
{
    QString text = m_connection.LastErrorCode == u"401"
                       ? WideFormat(Msg("main_Password_refused__s"), {BareJid(Session->GetMyJid())})
                       : m_connection.LastErrorText;
    return text.isEmpty() ? Msg("main_Disconnected") : text;
}

void TZIRKMainForm::OpenAccountSettings()
{
    if (FirstForm<TLoginForm>()) {
        ActivateFormOfClass<TLoginForm>();
        return;
    }
    if (ShowLoginOptions() == mrOk)
        PostMessage(WM_ZIRKLOGIN);
}

void TZIRKMainForm::HandleLoggedIn()
{
    // 1. Drop an offline reply rule left on the server.
    SendOfflineFilterReset(*Session);
    // The account exists now.
    m_connection.NewAccount = false;
    // 2.
    m_components.Timer->start();
    m_protocol.KeepAlive.Reset();
    m_protocol.VCardCache.ForgetRequests();
    m_lists.WaitingList.clear();
    // 3.
    const QString folder = AccountFolder();
    if (!folder.isEmpty()) {
        EnsureFolder(folder, HomeDir);
        EnsureFolder(folder + QStringLiteral("/Unreaded"), HomeDir);
        SetHistoryRoot(folder);
        RotateHistory();
    }
    // 4. Lamps.
    if (StartupForm) {
        if (StartupForm->SSLImage->isHidden()) {
            StartupForm->SetLampPicture(StartupForm->SSLImage, Pic::SslDisabled);
            StartupForm->SSLImage->show();
            StartupForm->SSLLabel->setText(StartupForm->SSLLabel->text() + QStringLiteral("  disabled"));
        }
        ShowLamp(LampConnected);
    }
    SetConnectingCaption(StartupLabelCaption("ConnectedLabel"));
    // 5. The server's services.
    m_connection.ServerInfo->RequestBrowse(Session->Server);
    // 6.
    WriteDueRosterCache();
    Session->Roster->Clear();
    Session->RequestRoster();
    // 7.
    Online = true;
    m_connection.UserOffline = false;
    m_status.TickCount = 1;
    m_contacts.LoggedIn();
    m_status.TransportsAway.clear();
    // 8. Shared lists of the service browser and the room dialog.
    if (BrowseHistory)
        AccountOptions()->ReadStrings("browselist", *BrowseHistory);
    // 9. The first log-in of an account makes its history key.
    if (LoadAccountHistoryKey() == HistoryKeyNotFound) {
        const QByteArray key = NewHistoryKey();
        if (!key.isEmpty()) {
            SetHistoryKey(key);
            SaveHistoryKeyForSession();
            InitHistoryCipher();
        }
    } else if (!HistoryKey().isEmpty()) {
        InitHistoryCipher();
    }
}

void TZIRKMainForm::RequestPreferences(const TXMLTag* iq)
{
    // The whole roster at the log-in, else a push.
    DropAnsweredRequests(m_connection.Connecting ? nullptr : iq);
    if (m_connection.Connecting) {
        ShowLamp(LampRoster);
        SetConnectingCaption(StartupLabelCaption("RosterLabel"));
        const bool local = AccountOptions()->ReadBool("server/local", false);
        if (ZIRKOptions->Preferences)
            ZIRKOptions->Preferences->Local = local;
        if (local) {
            ApplyPreferences(nullptr);
            StartSession();
        } else {
            const QString id = QString::fromLatin1(PreferencesRequestId);
            m_connection.PrefsCallbackId = Session->Callbacks.Add(
                QStringLiteral("/iq[@id=\"") + id + QStringLiteral("\"]"), true,
                [this](TXMLTag& tag, int) { return ReceivePreferences(tag); }, -1);
            Session->SendTag(BuildPreferencesGet(id));
        }
        RebuildContactHotKeys();
        RegisterHotKeys();
    } else {
        // A push changes its items' nodes; the tree shows it at its next
        // refresh pass.
        m_contacts.RosterChanged(iq);
    }
    // 2.
    BroadcastRosterLoaded();
    // 3. Once for all the changes of the stanzas handled together, before
    // what waits for them to be stored goes out.
    SaveRosterCache();
    // 4. Services of the roster; a push looks at its own items only, so that
    // it costs the same however large the roster is.
    const TZIRoster& roster = *Session->Roster;
    const auto watch = [this](const QString& jid) -> TZIObject* {
        if (!JidUser(jid).isEmpty())
            return nullptr;
        const QString bare = BareJid(jid);
        if (TZIObject* known = m_connection.Agents->Find(bare))
            return known;
        auto object = std::make_unique<TZIObject>(Session);
        object->FallbackToDisco = true;
        object->RequestInfo = true;
        object->Jid = bare;
        object->OnReady = [](TZIObject*) {};
        TZIObject* added = object.get();
        m_connection.Agents->Add(std::move(object));
        return added;
    };
    const auto ask = [](TZIObject* object) {
        if (object && !object->Done && !object->Pending)
            object->RequestBrowse(object->Jid);
    };
    if (iq && !m_connection.Connecting && iq->GetAttribute("type") == u"set") {
        for (const QString& jid : RosterIqJids(*iq)) {
            const TZIRosterItem* item = roster.Find(jid);
            ask(item ? watch(item->Jid) : nullptr);
        }
        return;
    }
    for (int i = 0; i < roster.Count(); ++i)
        watch(roster.GetItem(i)->Jid);
    // 5.
    for (int i = 0; i < m_connection.Agents->Count(); ++i)
        ask(m_connection.Agents->GetItem(i));
}

void TZIRKMainForm::HandleServerInfo()
{
    ShowLamp(LampAgents);
    if (m_connection.Connecting)
        SetConnectingCaption(StartupLabelCaption("AgentsLabel"));
    m_connection.AdminAvailable = OffersAdmin(*m_connection.ServerInfo);
    // Services named only by a disco item are asked what they offer.
    TakeServerServices(*m_connection.ServerInfo, *m_connection.Agents);
}

void TZIRKMainForm::HandleServerInfoError()
{
    ShowLamp(LampAgents, Pic::Error);
    if (m_connection.Connecting)
        SetConnectingCaption(StartupLabelCaption("AgentsLabel"));
    m_connection.AdminAvailable = false;
    m_connection.Agents->Clear();
}

void TZIRKMainForm::HandleSessionError(const QString& code, const QString& text)
{
    // The connection the server closed after its stream error.
    if (m_connection.StreamErrorTold && code == u"-1")
        return;
    m_connection.LastErrorCode = code;
    m_connection.LastErrorText = text;
}

namespace {

constexpr auto StreamsNamespace = "urn:ietf:params:xml:ns:xmpp-streams";

// "system-shutdown" as "System shutdown".
QString ConditionWords(const QByteArray& condition)
{
    QString words = QString::fromUtf8(condition).replace(u'-', u' ');
    if (!words.isEmpty())
        words[0] = words[0].toUpper();
    return words;
}

}  // namespace

void TZIRKMainForm::HandleUnknownTag(TXMLTag& tag)
{
    if (tag.Name() != "stream:error")
        return;
    m_connection.StreamErrorTold = true;
    m_connection.LastErrorCode = QStringLiteral("0");
    if (tag.HasChild("error")) {
        const TZIJabberError error = ParseJabberError(tag);
        m_connection.LastErrorText = error.Text;
        m_connection.LastErrorCode = error.Code;
        return;
    }
    // Today's form: the condition is an element of the streams namespace,
    // with an optional text beside it.
    QByteArray condition;
    QString text;
    for (int i = 0; i < tag.ChildCount(); ++i) {
        const TXMLTag* child = tag.Child(i);
        if (child->GetAttribute("xmlns") != QLatin1String(StreamsNamespace))
            continue;
        if (child->Name() == "text")
            text = child->GetText().trimmed();
        else if (condition.isEmpty())
            condition = child->Name();
    }
    if (condition.isEmpty()) {
        m_connection.LastErrorText = tag.GetText();
        return;
    }
    // The server's own words on a line of their own.
    m_connection.LastErrorText = WideFormat(Msg("main_Stream_error__s"), {ConditionWords(condition)});
    if (!text.isEmpty())
        m_connection.LastErrorText += u'\n' + text;
}

void TZIRKMainForm::SessionDisconnected()
{
    PostMessage(WM_DISCONNECTED);
}

void TZIRKMainForm::FeedXmlConsole(const QString& text, bool sent)
{
    XmlConsoleFeed().Feed(text, sent);
}
