#pragma once
// The log-in options window: the accounts and, for the one shown, user name
// and password, server, resource and priority, the status after connecting,
// the connection kind and the proxy. OK writes every option of the account
// shown and makes it the current account. A worker thread turns the
// server's name into an address for "Connect by IP/hostname".
#include "core/loginoptions.h"
#include "gui/lazypage.h"
#include "gui/xform.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QTabWidget;
class TTeSpeedButtonX;
class TTeTNTEdit;

// Resolves one host name to its first IPv4 address off the GUI thread. The
// result leaves the thread only through Resolved (a queued signal), so the
// window never reads what the thread writes.
class TIPThread : public QThread
{
    Q_OBJECT
public:
    explicit TIPThread(const QByteArray& hostName);
    ~TIPThread() override;

    const QByteArray HostName;

    // The resolver; tests put their own in. Empty when there is no address.
    static std::function<QByteArray(const QByteArray& hostName)> Resolver;
    // Waits for every resolver thread still running (program end).
    static void WaitForAll();

signals:
    void Resolved(const QByteArray& address);

protected:
    void run() override;
};

class TLoginForm : public TXForm
{
    Q_OBJECT
public:
    explicit TLoginForm(QWidget* parent = nullptr);
    ~TLoginForm() override;

private:
    // The Connection and Proxy pages are built when first shown, or when
    // one of their components is first reached; until then the values they
    // would show are kept in m_kept.
    TLazyPage m_connectionPage;
    TLazyPage m_proxyPage;

public:
    // ---- components
    QLabel* Animation = nullptr;
    TTeSpeedButtonX* OkBtn = nullptr;
    TTeSpeedButtonX* CancelBtn = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* AccountSheet = nullptr;
    QWidget* ConnectionSheet = nullptr;
    QWidget* ProxySheet = nullptr;
    QComboBox* AccountBox = nullptr;
    TTeSpeedButtonX* NewAccountButton = nullptr;
    TTeSpeedButtonX* RemoveAccountButton = nullptr;
    TTeTNTEdit* UserNameEdit = nullptr;
    QCheckBox* SavePasswordBox = nullptr;
    TTeTNTEdit* PasswordEdit = nullptr;
    TTeTNTEdit* ServerEdit = nullptr;
    TTeSpeedButtonX* ServersButton = nullptr;
    QCheckBox* NewAccountBox = nullptr;
    QComboBox* ResourceEdit = nullptr;
    TTeTNTEdit* PriorityEdit = nullptr;
    QCheckBox* AutoLoginBox = nullptr;
    QComboBox* StartInBox = nullptr;
    TPageComponent<QCheckBox> ServerIPBox{m_connectionPage};
    TPageComponent<QCheckBox> UseHTTPPollingBox{m_connectionPage};
    TPageComponent<QLabel> ServerIPLabel{m_connectionPage};
    TPageComponent<TTeTNTEdit> ServerIPEdit{m_connectionPage};
    TPageComponent<QLabel> ServerPortLabel{m_connectionPage};
    TPageComponent<TTeTNTEdit> ServerPortEdit{m_connectionPage};
    TPageComponent<QCheckBox> UseSSLBox{m_connectionPage};
    TPageComponent<QCheckBox> PlainTextBox{m_connectionPage};
    TPageComponent<QCheckBox> UseLocalSettingsBox{m_connectionPage};
    TPageComponent<QComboBox> ConnectionTypeEdit{m_proxyPage};
    TPageComponent<TTeTNTEdit> ProxyHostEdit{m_proxyPage};
    TPageComponent<TTeTNTEdit> ProxyPortEdit{m_proxyPage};
    TPageComponent<TTeTNTEdit> ProxyUsernameEdit{m_proxyPage};
    TPageComponent<TTeTNTEdit> ProxyPasswordEdit{m_proxyPage};
    QMenu* ServersMenu = nullptr;

    // ---- state
    QString Account;
    QString AccountAtOpen;
    QString UserNameAtOpen;
    QString ServerAtOpen;
    bool RemovedCurrent = false;

    // Longest wait for a host-name resolution.
    static int ResolveTimeoutMs;
    // Size of the logo beside the pages (one of the logos drawn at build
    // time).
    static constexpr int LogoWidth = 150;
    static constexpr int LogoHeight = 330;

    // ---- handlers
    void LoadAccount();
    void AccountBoxCloseUp();
    void NewAccountButtonClick();
    void RemoveAccountButtonClick();
    // Validation; fromServerEdit empties the address field as well.
    void UserNameEditChange(bool fromServerEdit = false);
    // False when the window went away while it waited.
    bool ServerEditExit();
    void SavePasswordBoxClick(bool byUser);
    void AutoLoginBoxClick();
    void ServerIPBoxClick();
    void UseHTTPPollingBoxClick();
    void UseSSLBoxClick();
    void ConnectionTypeEditChange();
    void OkBtnClick();
    void CancelBtnClick();
    void ServerItemClick(const QString& jid);

    // The accounts of the store without its own bookkeeping section;
    // "default" when none remains.
    static QStringList AccountList();
    // A user name of characters 33..127 without "*", "+", "<", ">", "|".
    static bool ValidUserName(const QString& name);
    // A new account name: not the store's own section, no "\" or blank.
    static bool ValidAccountName(const QString& name);

protected:
    void FormCreate() override;
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildComponents();
    void BuildConnectionPage();
    void BuildProxyPage();
    void BuildServersMenu();
    // One option of the account shown, through TLoginOptions.
    QString Read(const QByteArray& path, const QString& def) const;
    void EnableIPEdit();
    void EnablePortAndSSL();
    void EnableProxyFields();
    // What the Connection page holds, built or not. A text set told runs
    // the validation as a typed one does.
    bool IPChecked() const;
    void SetIPChecked(bool checked);
    bool PollingChecked() const;
    void SetPollingChecked(bool checked);
    bool IPEditEnabled() const;
    QString IPText() const;
    void SetIPText(const QString& text, bool told);
    void SetIPLabel(const QString& text);
    QString PortText() const;

    // The values of the pages not built yet (the connection and proxy
    // fields of the settings), and the address label's text once a box
    // gave it one.
    TLoginSettings m_kept;
    QString m_keptIPLabel;
    bool m_loading = false;
    bool m_resolving = false;
    bool m_serversBuilt = false;
};

// Opens the log-in options modally; 1 (OK) when the options were stored,
// 2 otherwise. Options opened first (below) are taken as they are: still
// open, they are waited for; closed meanwhile, their answer is given.
int ShowLoginOptions();
// Opens the log-in options modally at once, for the ShowLoginOptions that
// follows (a start that begins with them shows them before the main window
// is made, whose log-in then takes them).
void OpenLoginOptionsFirst();
// True while options opened first wait for a ShowLoginOptions.
bool LoginOptionsOpenedFirst();
// Closes and frees options opened first that no ShowLoginOptions took.
void DropLoginOptionsOpenedFirst();
