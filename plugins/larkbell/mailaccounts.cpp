/*
 * Turns mail accounts into settings text and back, and keeps their passwords apart from that text.
 * ReadAccounts parses the stored list, fetches passwords through TMailSecrets by SecretKey, and
 * hands lists in an older form to WriteAccounts, which stores them anew. TMailSecrets prefers the
 * keyring and falls back to a JSON file. The secret key ties the parts together: it finds the
 * password, marks accounts allowed to log in unencrypted, and tells which stored passwords have
 * lost their account.
 */
#include "plugins/larkbell/mailaccounts.h"

#include "platform/registry.h"
#include "platform/storefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace larkbell {

using zirk::platform::Registry;

// The type is compared with case, so "pop3" fails. The password is not looked at; a caller that
// needs one must test it separately.
bool TMailAccount::IsValid() const
{
    return !Server.isEmpty() && !UserName.isEmpty() && Port > 0 && Port < 65536
        && (Type == QLatin1String("POP3") || Type == QLatin1String("APOP"));
}

// The type is not part of the key, so a POP3 and an APOP account with the same user, server and
// port share one stored password. Changing any of those three gives a new key.
QString TMailAccount::SecretKey() const
{
    return UserName + u'@' + Server + u':' + QString::number(Port);
}

// The percent sign is escaped too, otherwise a field that already holds "%2F" would come back as
// "/". For example "a/b;c" becomes "a%2Fb%3Bc".
QString EscapeField(const QString& field)
{
    QString out;
    out.reserve(field.size());
    for (const QChar c : field) {
        if (c == u'%' || c == u';' || c == u'/' || c.unicode() < 0x20)
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

QString UnescapeField(const QString& field)
{
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Two characters must follow the percent sign, and they must read as a hex number;
        // otherwise it is kept as it stands, so "50%" comes back unchanged.
        if (field[i] == u'%' && i + 2 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 2;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

QString AccountText(const TMailAccount& a)
{
    // The password's place, the last, stays empty.
    return EscapeField(a.Server) + u'/' + EscapeField(a.Type) + u'/' + QString::number(a.Port) + u'/'
        + EscapeField(a.UserName) + u'/';
}

bool HoldsPassword(const QString& text)
{
    // Takes everything after the fourth slash, further slashes included: "srv/POP3/110/ann/" gives
    // an empty text, "srv/POP3/110/ann/x/y" gives "x/y".
    return !text.section(u'/', 4).isEmpty();
}

TMailAccount ParseAccountText(const QString& text)
{
    const QStringList f = text.split(u'/');
    TMailAccount a;
    bool ok = false;
    // Missing fields read as empty and a port that is no number as 0, so a damaged text still
    // yields an account, which IsValid then rejects.
    a.Port = f.value(2).toInt(&ok);
    if (!ok)
        a.Port = 0;
    // The form must be known before any field is unescaped: in the older one a "%2F" is literal
    // text. A password with slashes was split above and is joined again here.
    if (HoldsPassword(text)) {
        // The older form: no field escaped, the password the rest.
        a.Server = f.value(0);
        a.Type = f.value(1);
        a.UserName = f.value(3);
        a.Password = f.mid(4).join(u'/');
        return a;
    }
    a.Server = UnescapeField(f.value(0));
    a.Type = UnescapeField(f.value(1));
    a.UserName = UnescapeField(f.value(3));
    return a;
}

QString JoinAccounts(const QList<TMailAccount>& accounts)
{
    QStringList texts;
    for (const TMailAccount& a : accounts)
        texts << AccountText(a);
    return texts.join(u';');
}

QList<TMailAccount> SplitAccounts(const QString& list)
{
    QList<TMailAccount> out;
    // Empty pieces and pieces without a slash are dropped, so a stray ";" adds no blank account.
    for (const QString& text : list.split(u';', Qt::SkipEmptyParts))
        if (text.contains(u'/'))
            out << ParseAccountText(text);
    return out;
}

QString UserAtHost(const QString& jid)
{
    QString j = jid;
    // The prefix is seven characters long and matched without case: "Jabber:ann@host/Home" becomes
    // "ann@host".
    if (j.startsWith(QLatin1String("jabber:"), Qt::CaseInsensitive))
        j = j.mid(7);
    const qsizetype slash = j.indexOf(u'/');
    if (slash >= 0)
        j = j.left(slash);
    return j;
}

// ---- passwords --------------------------------------------------------------

TMailSecrets::TMailSecrets(std::shared_ptr<zirk::platform::SecretStore> keyring, const QString& fallbackFile)
    : m_keyring(std::move(keyring)), m_file(fallbackFile)
{
}

bool TMailSecrets::UseKeyring()
{
    return m_keyring && m_keyring->Available();
}

QMap<QString, QString> TMailSecrets::ReadFile() const
{
    QMap<QString, QString> values;
    QFile file(m_file);
    // A missing, unreadable or oversized file (above 1 MiB) gives an empty map, and so does
    // content that is not a JSON object.
    if (file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly))
        return values;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        values.insert(it.key(), it.value().toString());
    return values;
}

bool TMailSecrets::WriteFile(const QMap<QString, QString>& values) const
{
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QFile::setPermissions(QFileInfo(m_file).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), it.value());
    // Whole or not at all: a full disk leaves the old file.
    return zirk::platform::WritePrivateFile(m_file, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString TMailSecrets::Read(const QString& key)
{
    // Any keyring result but Ok falls through to the file, so a password saved while the keyring
    // was unavailable is still found. An empty text means that neither place has it.
    if (UseKeyring()) {
        QString secret;
        if (m_keyring->Read(key, secret) == zirk::platform::SecretStore::Status::Ok)
            return secret;
    }
    return ReadFile().value(key);
}

bool TMailSecrets::Write(const QString& key, const QString& password)
{
    QMap<QString, QString> values = ReadFile();
    if (UseKeyring() && m_keyring->Write(key, password)) {
        // Once the keyring has the password, the copy in the file is dropped. The file is
        // rewritten only if it held the key.
        if (values.remove(key))
            WriteFile(values);
        return true;
    }
    values.insert(key, password);
    return WriteFile(values);
}

void TMailSecrets::Remove(const QString& key)
{
    // Both places are cleared, because Write may have used either, depending on whether the
    // keyring was available then.
    if (UseKeyring())
        m_keyring->Remove(key);
    QMap<QString, QString> values = ReadFile();
    if (values.remove(key))
        WriteFile(values);
}

// ---- settings -----------------------------------------------------------------

namespace {

const QString ServersValue = QStringLiteral("servers");
// The accounts that may log in without encryption (their secret keys).
const QString PlainValue = QStringLiteral("plainlogin");
// The list as an earlier version kept it: server/type/port/user/flags.
const QString EarlierValue = QStringLiteral("accounts");

QString KeyOf(const QString& jid)
{
    const QString sub = UserAtHost(jid);
    // Without a JID the settings key itself is used, otherwise a sub-key of it named like
    // "ann@host".
    return sub.isEmpty() ? QLatin1String(MailSettingsKey) : QLatin1String(MailSettingsKey) + u'\\' + sub;
}

// The fifth place holds comma-separated flags here, so "srv/POP3/110/ann/plain" sets AllowPlain.
// ParseAccountText would take that same "plain" for a password.
TMailAccount ParseEarlierText(const QString& text)
{
    const QStringList f = text.split(u'/');
    TMailAccount a;
    a.Server = UnescapeField(f.value(0));
    a.Type = UnescapeField(f.value(1));
    bool ok = false;
    a.Port = f.value(2).toInt(&ok);
    if (!ok)
        a.Port = 0;
    a.UserName = UnescapeField(f.value(3));
    a.AllowPlain = f.value(4).split(u',').contains(QStringLiteral("plain"));
    return a;
}

// Gives the texts unparsed, since ReadAccounts must still ask HoldsPassword about each one.
QStringList AccountTexts(const QString& list)
{
    QStringList texts;
    for (const QString& text : list.split(u';', Qt::SkipEmptyParts))
        if (text.contains(u'/'))
            texts << text;
    return texts;
}

QStringList PlainKeys(Registry& reg)
{
    QStringList keys;
    for (const QString& key : reg.ReadString(PlainValue).split(u';', Qt::SkipEmptyParts))
        keys << UnescapeField(key);
    return keys;
}

}  // namespace

int ReadPeriod(const QString& jid)
{
    // The own account's value; older settings kept it in the key itself.
    for (const QString& key : {KeyOf(jid), KeyOf(QString())}) {
        Registry reg;
        // Only a missing key or value leads on to the shared key. A value that is there but
        // unusable, such as "0" or "2000", gives 5 at once.
        if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(QStringLiteral("period")))
            continue;
        bool ok = false;
        const int period = reg.ReadString(QStringLiteral("period")).toInt(&ok);
        return ok && period > 0 && period <= 24 * 60 ? period : 5;
    }
    return 5;
}

QList<TMailAccount> ReadAccounts(const QString& jid, TMailSecrets& secrets)
{
    Registry reg;
    if (!reg.OpenKeyReadOnly(KeyOf(jid)))
        return {};
    QList<TMailAccount> accounts;
    bool rewrite = false;
    // While the earlier list exists it wins over "servers". WriteAccounts deletes it at the end,
    // so the conversion normally happens once.
    if (reg.ValueExists(EarlierValue)) {
        for (const QString& text : AccountTexts(reg.ReadString(EarlierValue))) {
            TMailAccount a = ParseEarlierText(text);
            a.Password = secrets.Read(a.SecretKey());
            accounts << a;
        }
        rewrite = true;
    } else {
        const QStringList plain = PlainKeys(reg);
        for (const QString& text : AccountTexts(reg.ReadString(ServersValue))) {
            TMailAccount a = ParseAccountText(text);
            if (HoldsPassword(text))
                rewrite = true;
            else
                a.Password = secrets.Read(a.SecretKey());
            a.AllowPlain = plain.contains(a.SecretKey());
            accounts << a;
        }
    }
    // WriteAccounts opens the same key through Registry objects of its own, so this one is closed
    // first.
    reg.CloseKey();
    // Passwords move out of the settings, an earlier list to its place.
    if (rewrite)
        WriteAccounts(jid, accounts, ReadPeriod(jid), secrets);
    return accounts;
}

bool WriteAccounts(const QString& jid, const QList<TMailAccount>& accounts, int period, TMailSecrets& secrets)
{
    // The old keys must be collected before the lists are overwritten; afterwards nothing would
    // tell which passwords to remove. Both list forms are read, as either may be stored.
    const QStringList before = [&] {
        QStringList keys;
        Registry reg;
        if (!reg.OpenKeyReadOnly(KeyOf(jid)))
            return keys;
        for (const QString& text : AccountTexts(reg.ReadString(ServersValue)))
            keys << ParseAccountText(text).SecretKey();
        for (const QString& text : AccountTexts(reg.ReadString(EarlierValue)))
            keys << ParseEarlierText(text).SecretKey();
        return keys;
    }();
    bool ok = true;
    QStringList kept;
    QStringList plain;
    for (const TMailAccount& a : accounts) {
        kept << a.SecretKey();
        if (a.AllowPlain)
            plain << EscapeField(a.SecretKey());
        // An empty password is stored as no entry at all, and an entry left from before is
        // removed.
        if (a.Password.isEmpty())
            secrets.Remove(a.SecretKey());
        else
            ok = secrets.Write(a.SecretKey(), a.Password) && ok;
    }
    // An edited account counts as a new one: moving ann@srv from port 110 to 995 stores
    // "ann@srv:995" above and removes "ann@srv:110" here.
    for (const QString& key : before)
        if (!kept.contains(key))
            secrets.Remove(key);
    Registry reg;
    // The password changes are already made at this point; false here means that the list and the
    // interval were not stored.
    if (!reg.OpenKey(KeyOf(jid), true))
        return false;
    // The write stands before "&& ok" so that it is still tried after an earlier failure; the
    // writes below follow the same pattern.
    ok = reg.WriteString(ServersValue, JoinAccounts(accounts)) && ok;
    if (plain.isEmpty())
        reg.DeleteValue(PlainValue);
    else
        ok = reg.WriteString(PlainValue, plain.join(u';')) && ok;
    ok = reg.WriteString(QStringLiteral("period"), QString::number(period)) && ok;
    // Comes after the new list is written, because ReadAccounts ignores "servers" as long as this
    // value exists.
    reg.DeleteValue(EarlierValue);
    return ok;
}

}  // namespace larkbell
