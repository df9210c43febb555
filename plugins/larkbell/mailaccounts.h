#pragma once
// The mail notifier's accounts and interval, kept per own account under
// MailSettingsKey. The account list is the value "servers": texts joined
// with ";", each server/type/port/user/ with every field escaped ("%", ";"
// and "/" as %XX), so no field can split a list or an account, and the last
// place, the password's, left empty. Passwords are never in the settings:
// they go to the desktop keyring, or, when it is not available, to a private
// file (0600) beside the seen lists. A text that still holds its password
// after the fourth "/" (the older form, nothing escaped) is moved over at
// the first read, and so is the list "accounts" of an earlier version. The
// accounts that may log in without encryption are listed in "plainlogin".
#include "platform/secretstore.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

namespace larkbell {

inline constexpr auto MailSettingsKey = "\\Software\\Quorvel Software\\ZIRK\\EMail Notifier";

struct TMailAccount
{
    QString Server;
    QString Type = QStringLiteral("POP3");  // "POP3" or "APOP"
    int Port = 110;
    QString UserName;
    QString Password;
    // The user agreed to log in without encryption to a server that has none.
    bool AllowPlain = false;

    bool IsValid() const;
    // Where the password is kept: user@server:port.
    QString SecretKey() const;
    friend bool operator==(const TMailAccount&, const TMailAccount&) = default;
};

QString EscapeField(const QString& field);
QString UnescapeField(const QString& field);
// One account as stored (without the password) and back; a text of the
// older form gives its password as well.
QString AccountText(const TMailAccount& account);
TMailAccount ParseAccountText(const QString& text);
// The text holds a password (the older form).
bool HoldsPassword(const QString& text);
QString JoinAccounts(const QList<TMailAccount>& accounts);
QList<TMailAccount> SplitAccounts(const QString& list);

// Own bare JID as the sub-key name: "jabber:" dropped, no resource.
QString UserAtHost(const QString& jid);

// Password storage: the keyring when available, else a 0600 file.
class TMailSecrets
{
public:
    TMailSecrets(std::shared_ptr<zirk::platform::SecretStore> keyring, const QString& fallbackFile);
    QString Read(const QString& key);
    bool Write(const QString& key, const QString& password);
    void Remove(const QString& key);

private:
    bool UseKeyring();
    QMap<QString, QString> ReadFile() const;
    bool WriteFile(const QMap<QString, QString>& values) const;

    std::shared_ptr<zirk::platform::SecretStore> m_keyring;
    QString m_file;
};

// The interval (minutes, default 5) of one own account, kept with its
// accounts; without one there, the key's own value (older settings).
int ReadPeriod(const QString& jid);
// The accounts with their passwords of one own account; an empty jid reads
// the key itself.
QList<TMailAccount> ReadAccounts(const QString& jid, TMailSecrets& secrets);
// Writes both; passwords of accounts no longer listed are removed.
bool WriteAccounts(const QString& jid, const QList<TMailAccount>& accounts, int period, TMailSecrets& secrets);

}  // namespace larkbell
