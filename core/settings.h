#pragma once
// Settings stores: every setting is read and written by a slash path
// ("server/port") with a default at every read. TZIOptions keeps the
// account options (one section per account in the registry, or in
// "accounts.ini" with "--file"); TZIPreferences keeps the preferences tree
// (the server's private storage), or the account options when local. Both
// cache what they read.

#include "core/xmltag.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace zirk::platform {
class SecretStore;
}

// ---- Account store --------------------------------------------------------

// The account store: sections (one per account, and "default_account_name")
// of idents with 8-bit (UTF-8) values. Held by shared pointer.
class ISettingsFile
{
public:
    virtual ~ISettingsFile() = default;
    virtual QByteArray ReadString(const QByteArray& section, const QByteArray& ident,
                                  const QByteArray& def) = 0;
    // False when the store could not be written.
    virtual bool WriteString(const QByteArray& section, const QByteArray& ident,
                             const QByteArray& value) = 0;
    virtual void ReadSections(QList<QByteArray>& list) = 0;
    virtual void EraseSection(const QByteArray& section) = 0;
};

// Registry key of the account store.
inline constexpr auto AccountsKey = "\\Software\\Quorvel Software\\ZIRK\\Accounts";
// Section of the account store that names the account used last.
inline constexpr auto DefaultAccountSection = "default_account_name";

// The account store in the registry: sections are the sub-keys of
// AccountsKey, idents their string values. A section name holding a
// backslash would address another key and is refused (reads give the
// default, writes fail).
class TMyRegIniFile final : public ISettingsFile
{
public:
    TMyRegIniFile();
    QByteArray ReadString(const QByteArray& section, const QByteArray& ident,
                          const QByteArray& def) override;
    bool WriteString(const QByteArray& section, const QByteArray& ident,
                     const QByteArray& value) override;
    void ReadSections(QList<QByteArray>& list) override;
    void EraseSection(const QByteArray& section) override;

private:
    QString m_base;
};

// The account store in an INI file ("accounts.ini" in the home folder).
class TMyIniFile final : public ISettingsFile
{
public:
    explicit TMyIniFile(const QString& fileName);
    ~TMyIniFile() override;
    QByteArray ReadString(const QByteArray& section, const QByteArray& ident,
                          const QByteArray& def) override;
    bool WriteString(const QByteArray& section, const QByteArray& ident,
                     const QByteArray& value) override;
    void ReadSections(QList<QByteArray>& list) override;
    void EraseSection(const QByteArray& section) override;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// Keeps the passwords of an account store in the desktop keyring when one
// is available: their idents then hold an empty value in the store, and a
// value found there from before is moved into the keyring at its next read.
// Without a keyring every call goes to the store unchanged. Erasing a
// section also removes its passwords from the keyring.
class TSecretSettingsFile final : public ISettingsFile
{
public:
    // storeId tells stores apart in the keyring ("registry", the ini path).
    TSecretSettingsFile(std::shared_ptr<ISettingsFile> inner,
                        std::shared_ptr<zirk::platform::SecretStore> secrets, const QString& storeId);
    QByteArray ReadString(const QByteArray& section, const QByteArray& ident,
                          const QByteArray& def) override;
    bool WriteString(const QByteArray& section, const QByteArray& ident,
                     const QByteArray& value) override;
    void ReadSections(QList<QByteArray>& list) override;
    void EraseSection(const QByteArray& section) override;

    // Whether the ident names a password kept in the keyring.
    static bool IsSecretIdent(const QByteArray& ident);

private:
    QString KeyOf(const QByteArray& section, const QByteArray& ident) const;
    bool UseKeyring();

    std::shared_ptr<ISettingsFile> m_inner;
    std::shared_ptr<zirk::platform::SecretStore> m_secrets;
    QString m_storeId;
};

// ---- Scrambled settings ---------------------------------------------------

// The four account options stored scrambled, and the constants of the
// scrambler. The values are settings of their own (registry key
// ScrambleSettingsKey, integer values named as the fields' paths below);
// the defaults serve when they are missing.
struct TScrambleSettings
{
    quint16 Multiplier;
    quint16 Increment;
    quint16 UserNameKey;           // "user/name"
    quint16 UserPasswordKey;       // "user/password"
    quint16 ProxyUserNameKey;      // "network/proxyserver/username"
    quint16 ProxyPasswordKey;      // "network/proxyserver/password"
};

inline constexpr auto ScrambleSettingsKey = "\\Software\\Quorvel Software\\ZIRK\\Scramble";
TScrambleSettings DefaultScrambleSettings();
// The settings in force (the defaults until LoadScrambleSettings ran).
const TScrambleSettings& ScrambleSettings();
void SetScrambleSettings(const TScrambleSettings& settings);
// Reads the values from the registry; missing or out-of-range values keep
// their defaults.
void LoadScrambleSettings();
// The key every reader and writer of a scrambled setting passes; 0 for
// every other path.
quint16 SettingScrambleKey(const QByteArray& path);

// ---- Value cache ----------------------------------------------------------

// Cached setting values by path, compared without regard to case.
class TWideValuesList
{
public:
    // The cached value, or an empty text.
    QString GetValue(const QByteArray& key) const;
    bool Contains(const QByteArray& key) const;
    // Stores a copy; an empty value removes the key. Either way the key is
    // no longer known empty.
    void SetValue(const QByteArray& key, const QString& value);
    // Whether a read without a default was found to give an empty text
    // (nothing stored, or an empty value), so it need not be read again.
    bool KnownEmpty(const QByteArray& key) const;
    void SetKnownEmpty(const QByteArray& key);
    void Clear();
    int Count() const { return int(m_values.size()); }

private:
    QMap<QByteArray, QString> m_values;  // by lower-case path
    QSet<QByteArray> m_empty;            // by lower-case path
};

// ---- Stores ---------------------------------------------------------------

// The settings tree with its cache; a path "a/b" addresses the child "b"
// of the root's child "a".
class TZISettings
{
public:
    TZISettings();
    virtual ~TZISettings();
    TZISettings(const TZISettings&) = delete;
    TZISettings& operator=(const TZISettings&) = delete;

    std::unique_ptr<TXMLTag> Tree;
    TWideValuesList Cache;
    // Set when a write reached the tree.
    bool Modified = false;

    // key 0 reads a plain value, any other key a scrambled one. account,
    // when not empty, names another account's section (account options
    // only).
    virtual QString ReadValue(const QByteArray& path, quint16 key, const QString& def,
                              const QString& account = QString());
    // False only when a store could not be written.
    virtual bool WriteValue(const QByteArray& path, quint16 key, const QString& value,
                            const QString& account = QString());

    // "true"/"1" and "false"/"0" exactly; anything else gives def.
    bool ReadBool(const QByteArray& path, bool def);
    // The decimal (or "$"/"0x" hexadecimal) value; def when it is not one.
    int ReadInt(const QByteArray& path, int def);
    // Splits the value at ";": every piece before a ";" (empty ones
    // included), and the rest after the last ";" when it is not empty.
    void ReadStrings(const QByteArray& path, QStringList& list);
    bool WriteBool(const QByteArray& path, bool value);
    bool WriteInt(const QByteArray& path, int value);
    bool WriteStrings(const QByteArray& path, const QStringList& list);

    void ClearCache();
};

// The tree walk of the settings tree. A missing element reads as def; an
// element with empty text reads as empty.
QString SettingsTreeRead(const TXMLTag* tag, const QByteArray& path, quint16 key, const QString& def);
void SettingsTreeWrite(TXMLTag* tag, const QByteArray& path, quint16 key, const QString& value);

// The account options: the section of Account in the account store.
class TZIOptions : public TZISettings
{
public:
    explicit TZIOptions(std::shared_ptr<ISettingsFile> store);

    QString Account = QStringLiteral("default");
    std::shared_ptr<ISettingsFile> Store;

    QString ReadValue(const QByteArray& path, quint16 key, const QString& def,
                      const QString& account = QString()) override;
    bool WriteValue(const QByteArray& path, quint16 key, const QString& value,
                    const QString& account = QString()) override;

private:
    QString ReadStore(const QString& account, const QByteArray& path, quint16 key, const QString& def);
    bool WriteStore(const QString& account, const QByteArray& path, quint16 key, const QString& value);
};

// The preferences: the tree, or with Local the account options under
// "ZIRK/" + path.
class TZIPreferences : public TZISettings
{
public:
    explicit TZIPreferences(TZIOptions* options = nullptr);

    bool Local = false;
    // The account options used while Local is set.
    TZIOptions* Options;

    QString ReadValue(const QByteArray& path, quint16 key, const QString& def,
                      const QString& account = QString()) override;
    bool WriteValue(const QByteArray& path, quint16 key, const QString& value,
                    const QString& account = QString()) override;
};
