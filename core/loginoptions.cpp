#include "core/loginoptions.h"

#include "core/settings.h"

namespace {

bool IsChecked(const QString& stored) { return stored == u"1" || stored == u"true"; }

}  // namespace

QString TLoginOptions::Read(const QString& account, const QByteArray& path, const QString& def) const
{
    return FOptions.ReadValue(path, SettingScrambleKey(path), def, account);
}

bool TLoginOptions::ReadCheck(const QString& account, const QByteArray& path, const QString& def) const
{
    return IsChecked(Read(account, path, def));
}

void TLoginOptions::Write(const QString& account, const QByteArray& path, const QString& value)
{
    FOptions.WriteValue(path, SettingScrambleKey(path), value, account);
}

void TLoginOptions::WriteCheck(const QString& account, const QByteArray& path, bool checked)
{
    Write(account, path, checked ? QStringLiteral("1") : QStringLiteral("0"));
}

TLoginSettings TLoginOptions::Load(const QString& account, const QString& defaultResource) const
{
    TLoginSettings s;
    bool ok = false;
    const int type = Read(account, "network/proxyserver/type", QStringLiteral("0")).toInt(&ok);
    s.ProxyType = ok ? type : 0;
    s.ProxyHost = Read(account, "network/proxyserver/host", QString());
    s.ProxyPort = Read(account, "network/proxyserver/port", QString());
    s.ProxyUsername = Read(account, "network/proxyserver/username", QString());
    s.ProxyPassword = Read(account, "network/proxyserver/password", QString());
    s.UserName = Read(account, "user/name", QString());
    s.Password = Read(account, "user/password", QString());
    s.Server = Read(account, "server/host", QString());
    s.ByIP = ReadCheck(account, "server/byip", QStringLiteral("0"));
    s.ByPolling = Read(account, "server/bypolling", QStringLiteral("0")) == u"1";
    s.Port = Read(account, "server/port", QStringLiteral("5222"));
    s.UseSSL = ReadCheck(account, "server/usessl", QStringLiteral("0"));
    s.NewAccount = ReadCheck(account, "server/newaccount", QStringLiteral("0"));
    s.Resource = Read(account, "user/resource", defaultResource);
    s.Priority = Read(account, "user/priority", QStringLiteral("0"));
    s.SavePassword = ReadCheck(account, "server/savepassword", QStringLiteral("0"));
    s.PlainText = ReadCheck(account, "server/plaintext", QStringLiteral("0"));
    s.AutoLogin = ReadCheck(account, "server/autologin", QStringLiteral("1"));
    s.Local = ReadCheck(account, "server/local", QStringLiteral("0"));
    const int status = Read(account, "laststatus", QStringLiteral("0")).toInt(&ok);
    s.LastStatus = ok ? status : 0;
    return s;
}

void TLoginOptions::Save(const QString& account, const TLoginSettings& s)
{
    Write(account, "network/proxyserver/type", QString::number(s.ProxyType));
    Write(account, "network/proxyserver/host", s.ProxyHost);
    Write(account, "network/proxyserver/port", s.ProxyPort);
    Write(account, "network/proxyserver/username", s.ProxyUsername);
    Write(account, "network/proxyserver/password", s.ProxyPassword);
    Write(account, "user/name", s.UserName);
    Write(account, "user/password", s.SavePassword ? s.Password : QString());
    Write(account, "user/resource", s.Resource);
    Write(account, "user/priority", s.Priority);
    Write(account, "server/host", s.Server);
    if (s.ByIP)
        Write(account, "server/ip", s.ServerAddress);
    if (s.ByPolling)
        Write(account, "server/polling", s.ServerAddress);
    WriteCheck(account, "server/byip", s.ByIP);
    WriteCheck(account, "server/bypolling", s.ByPolling);
    Write(account, "server/port", s.Port);
    WriteCheck(account, "server/usessl", s.UseSSL);
    WriteCheck(account, "server/newaccount", s.NewAccount);
    WriteCheck(account, "server/savepassword", s.SavePassword);
    WriteCheck(account, "server/plaintext", s.PlainText);
    WriteCheck(account, "server/autologin", s.AutoLogin);
    WriteCheck(account, "server/local", s.Local);
    Write(account, "laststatus", QString::number(s.LastStatus));
}

QStringList TLoginOptions::AccountList() const
{
    QList<QByteArray> sections;
    FOptions.Store->ReadSections(sections);
    QStringList accounts;
    for (const QByteArray& s : sections) {
        if (s != DefaultAccountSection)
            accounts.append(QString::fromUtf8(s));
    }
    if (accounts.isEmpty())
        accounts.append(QStringLiteral("default"));
    return accounts;
}

void TLoginOptions::AddAccount(const QString& account)
{
    FOptions.Store->WriteString(account.toUtf8(), DefaultAccountSection, QByteArray());
}

void TLoginOptions::RemoveAccount(const QString& account)
{
    FOptions.Store->EraseSection(account.toUtf8());
}
