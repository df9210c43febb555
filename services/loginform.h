#pragma once
// The log-in options window: the accounts and, for the one shown, user name
// and password, server, resource and priority, the status after connecting,
// the connection kind and the proxy. OK writes every option of the account
// shown and makes it the current account. A worker thread turns the
// server's name into an address for "Connect by IP/hostname".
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
    QCheckBox* ServerIPBox = nullptr;
    QCheckBox* UseHTTPPollingBox = nullptr;
    QLabel* ServerIPLabel = nullptr;
    TTeTNTEdit* ServerIPEdit = nullptr;
    QLabel* ServerPortLabel = nullptr;
    TTeTNTEdit* ServerPortEdit = nullptr;
    QCheckBox* UseSSLBox = nullptr;
    QCheckBox* PlainTextBox = nullptr;
    QCheckBox* UseLocalSettingsBox = nullptr;
    QComboBox* ConnectionTypeEdit = nullptr;
    TTeTNTEdit* ProxyHostEdit = nullptr;
    TTeTNTEdit* ProxyPortEdit = nullptr;
    TTeTNTEdit* ProxyUsernameEdit = nullptr;
    TTeTNTEdit* ProxyPasswordEdit = nullptr;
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
    void BuildServersMenu();
    // One option of the account shown, through TLoginOptions.
    QString Read(const QByteArray& path, const QString& def) const;
    void EnableIPEdit();

    bool m_loading = false;
    bool m_resolving = false;
    bool m_serversBuilt = false;
};

// Opens the log-in options modally; 1 (OK) when the options were stored,
// 2 otherwise.
int ShowLoginOptions();
