#pragma once
// The log-in options of one account as the log-in options window shows and
// stores them: the account options and the connection and proxy settings,
// read from and written to the account store (scrambled where the setting
// is). The window fills its controls from TLoginSettings and stores what
// they hold through it.

#include <QByteArray>
#include <QString>
#include <QStringList>

class TZIOptions;

struct TLoginSettings
{
    // "network/proxyserver/type": the index of the connection kind; 0 when
    // the stored text is no number.
    int ProxyType = 0;
    QString ProxyHost;
    QString ProxyPort;
    QString ProxyUsername;
    QString ProxyPassword;
    QString UserName;
    // Stored only with SavePassword; otherwise an empty text is stored.
    QString Password;
    QString Server;
    bool ByIP = false;
    bool ByPolling = false;
    // Not loaded (the window reads "server/ip" or "server/polling" when a
    // box is checked); stored as "server/ip" with ByIP and as
    // "server/polling" with ByPolling.
    QString ServerAddress;
    QString Port = QStringLiteral("5222");
    bool UseSSL = false;
    bool NewAccount = false;
    bool SavePassword = false;
    bool PlainText = false;
    bool AutoLogin = true;
    bool Local = false;
    QString Resource;
    QString Priority = QStringLiteral("0");
    // "laststatus": the status to take after connecting; 0 when the stored
    // text is no number.
    int LastStatus = 0;
};

class TLoginOptions
{
public:
    explicit TLoginOptions(TZIOptions& options) : FOptions(options) {}

    // One option of the account: the stored text, or def.
    QString Read(const QString& account, const QByteArray& path, const QString& def) const;
    // True for a stored "1" or "true".
    bool ReadCheck(const QString& account, const QByteArray& path, const QString& def) const;
    void Write(const QString& account, const QByteArray& path, const QString& value);
    // "1" or "0".
    void WriteCheck(const QString& account, const QByteArray& path, bool checked);

    // The account's settings; a resource never stored is defaultResource.
    TLoginSettings Load(const QString& account, const QString& defaultResource) const;
    // Writes every setting of the account.
    void Save(const QString& account, const TLoginSettings& settings);

    // The accounts of the store without its own bookkeeping section;
    // "default" when none remains.
    QStringList AccountList() const;
    // Makes the account's section (an account without options).
    void AddAccount(const QString& account);
    // Erases the account's section with all its options.
    void RemoveAccount(const QString& account);

private:
    TZIOptions& FOptions;
};
