/*
 * Reads and writes settings by paths such as "user/name". TZIOptions works on an ISettingsFile
 * store, TZISettings on an XML tree, and TZIPreferences picks one of the two by Local. A nonzero
 * key means that the value is stored scrambled and in Base64; callers and caches see it plain.
 * TSecretSettingsFile wraps another store and keeps two passwords in the keyring, while its own
 * callers still exchange the scrambled form. The scramble settings are global, so
 * LoadScrambleSettings has to run before the first scrambled value is used.
 */
#include "core/settings.h"

#include "core/inifile32.h"
#include "core/scramble.h"
#include "core/xmltag.h"
#include "platform/inistore.h"
#include "platform/registry.h"
#include "platform/secretstore.h"

using zirk::platform::Registry;

namespace {

// Shared by every scrambled value here. A value reads back correctly only under the numbers it was
// stored with.
TScrambleSettings g_scramble = DefaultScrambleSettings();

// Stored form of a scrambled value: Base64 of the scrambler's output.
QByteArray ScrambleToStored(const QString& value, quint16 key)
{
    const auto& s = ScrambleSettings();
    return ScrambleText(value, key, s.Multiplier, s.Increment).toBase64();
}

QString StoredToPlain(const QByteArray& stored, quint16 key)
{
    const auto& s = ScrambleSettings();
    // fromBase64 by default skips characters outside its alphabet, so a damaged value gives other
    // text and no error.
    return UnscrambleText(QByteArray::fromBase64(stored), key, s.Multiplier, s.Increment);
}

QByteArray AccountSection(const QString& account)
{
    return account.toUtf8();
}

}  // namespace

// ---- TMyRegIniFile --------------------------------------------------------

TMyRegIniFile::TMyRegIniFile() : m_base(QString::fromLatin1(AccountsKey)) {}

namespace {

// A section has to name one key directly below the base key. A backslash would reach a nested key,
// and an empty name in EraseSection would aim at the base key that holds all the sections.
bool UsableSection(const QByteArray& section)
{
    return !section.isEmpty() && !section.contains('\\');
}

}  // namespace

QByteArray TMyRegIniFile::ReadString(const QByteArray& section, const QByteArray& ident,
                                     const QByteArray& def)
{
    if (!UsableSection(section))
        return def;
    QString value;
    return Registry().ReadStringOf(m_base + QLatin1Char('\\') + QString::fromUtf8(section), QString::fromUtf8(ident),
                                   value)
        ? value.toUtf8()
        : def;
}

bool TMyRegIniFile::WriteString(const QByteArray& section, const QByteArray& ident,
                                const QByteArray& value)
{
    if (!UsableSection(section))
        return false;
    Registry reg;
    return reg.OpenKey(m_base + QLatin1Char('\\') + QString::fromUtf8(section), true)
        && reg.WriteString(QString::fromUtf8(ident), XmlTextFromUtf8(value));
}

void TMyRegIniFile::ReadSections(QList<QByteArray>& list)
{
    // Cleared before the key is opened, so a base key that cannot be opened gives an empty list
    // and not the caller's old names.
    list.clear();
    Registry reg;
    if (!reg.OpenKeyReadOnly(m_base))
        return;
    for (const auto& name : reg.GetKeyNames())
        list << name.toUtf8();
}

void TMyRegIniFile::EraseSection(const QByteArray& section)
{
    if (!UsableSection(section))
        return;
    Registry reg;
    reg.DeleteKey(m_base + QLatin1Char('\\') + QString::fromUtf8(section));
}

// ---- TMyIniFile -----------------------------------------------------------

struct TMyIniFile::Data
{
    explicit Data(const QString& file) : store(file) {}
    zirk::platform::IniStore store;
};

TMyIniFile::TMyIniFile(const QString& fileName) : d(std::make_unique<Data>(fileName)) {}
// Defaulted here and not in the class, because deleting Data needs its full definition, which
// stands above.
TMyIniFile::~TMyIniFile() = default;

QByteArray TMyIniFile::ReadString(const QByteArray& section, const QByteArray& ident,
                                  const QByteArray& def)
{
    return d->store.ReadString(section, ident, def);
}

bool TMyIniFile::WriteString(const QByteArray& section, const QByteArray& ident,
                             const QByteArray& value)
{
    return d->store.WriteString(section, ident, value);
}

void TMyIniFile::ReadSections(QList<QByteArray>& list)
{
    list = d->store.ReadSections();
}

void TMyIniFile::EraseSection(const QByteArray& section)
{
    d->store.EraseSection(section);
}

// ---- TSecretSettingsFile --------------------------------------------------

namespace {

// Read, write and erase all go by this list. An ident added here also needs its key in
// SettingScrambleKey, or it is scrambled with key 0.
const char* const SecretIdents[] = {"user/password", "network/proxyserver/password"};

}  // namespace

TSecretSettingsFile::TSecretSettingsFile(std::shared_ptr<ISettingsFile> inner,
                                         std::shared_ptr<zirk::platform::SecretStore> secrets,
                                         const QString& storeId)
    : m_inner(std::move(inner)), m_secrets(std::move(secrets)), m_storeId(storeId)
{
}

bool TSecretSettingsFile::IsSecretIdent(const QByteArray& ident)
{
    for (const char* s : SecretIdents)
        if (qstricmp(ident.constData(), s) == 0)
            return true;
    return false;
}

// Section "Home" and ident "User/Password" give the store id followed by ":home:user/password", so
// every spelling reaches the same secret.
QString TSecretSettingsFile::KeyOf(const QByteArray& section, const QByteArray& ident) const
{
    // Sections and idents ignore case in every store.
    return m_storeId + QLatin1Char(':') + QString::fromUtf8(section).toCaseFolded()
        + QLatin1Char(':') + QString::fromUtf8(ident).toLower();
}

// Asked again at each access, since the keyring may come or go while the program runs; without it
// the inner store serves alone.
bool TSecretSettingsFile::UseKeyring()
{
    return m_secrets && m_secrets->Available();
}

QByteArray TSecretSettingsFile::ReadString(const QByteArray& section, const QByteArray& ident,
                                           const QByteArray& def)
{
    if (!IsSecretIdent(ident) || !UseKeyring())
        return m_inner->ReadString(section, ident, def);
    // Lowered because SettingScrambleKey compares exactly, while IsSecretIdent ignores case.
    const quint16 key = SettingScrambleKey(ident.toLower());
    const QByteArray stored = m_inner->ReadString(section, ident, QByteArray());
    // The inner store comes before the keyring: WriteString leaves a password there only when the
    // keyring did not take it, so a value found here is the newer one.
    if (!stored.isEmpty()) {
        // Kept in the store from before (or while the keyring was away):
        // move it into the keyring.
        if (m_secrets->Write(KeyOf(section, ident), StoredToPlain(stored, key)))
            m_inner->WriteString(section, ident, QByteArray());
        // The inner store is emptied only after the keyring took the value. If that failed, the
        // password stays where it was and the next read tries again.
        return stored;
    }
    QString secret;
    // The keyring holds plain text, but callers descramble what they get, so the secret is
    // scrambled again on its way out.
    if (m_secrets->Read(KeyOf(section, ident), secret) == zirk::platform::SecretStore::Status::Ok)
        return ScrambleToStored(secret, key);
    // Asked a second time to bring in def, which the first look left out so that a default could
    // not pass for a stored password.
    return m_inner->ReadString(section, ident, def);
}

bool TSecretSettingsFile::WriteString(const QByteArray& section, const QByteArray& ident,
                                      const QByteArray& value)
{
    if (!IsSecretIdent(ident) || !UseKeyring())
        return m_inner->WriteString(section, ident, value);
    if (value.isEmpty()) {
        const bool removed = m_secrets->Remove(KeyOf(section, ident));
        // The inner store is the left operand, so it is cleared even when the keyring could not
        // remove its entry; the result is true only if both succeeded.
        return m_inner->WriteString(section, ident, QByteArray()) && removed;
    }
    const quint16 key = SettingScrambleKey(ident.toLower());
    // The value arrives scrambled and is turned to plain text for the keyring. Emptying the inner
    // store afterwards keeps an older copy there from winning in ReadString.
    if (m_secrets->Write(KeyOf(section, ident), StoredToPlain(value, key)))
        return m_inner->WriteString(section, ident, QByteArray());
    // The keyring refused: the scrambled value waits in the inner store, where ReadString finds it
    // first and tries to move it.
    return m_inner->WriteString(section, ident, value);
}

void TSecretSettingsFile::ReadSections(QList<QByteArray>& list)
{
    m_inner->ReadSections(list);
}

void TSecretSettingsFile::EraseSection(const QByteArray& section)
{
    // The inner store knows nothing of the keyring entries. If they stayed, a new account of the
    // same name would read the old password.
    if (UseKeyring())
        for (const char* ident : SecretIdents)
            m_secrets->Remove(KeyOf(section, ident));
    m_inner->EraseSection(section);
}

// ---- Scrambled settings ---------------------------------------------------

TScrambleSettings DefaultScrambleSettings()
{
    // Changing one of these numbers makes values already stored under the defaults come out wrong.
    return TScrambleSettings{ScrambleMultiplier, ScrambleIncrement, 0x5A17, 0x2C9E, 0x71D3, 0x4B68};
}

const TScrambleSettings& ScrambleSettings()
{
    return g_scramble;
}

void SetScrambleSettings(const TScrambleSettings& settings)
{
    g_scramble = settings;
}

void LoadScrambleSettings()
{
    // Starting from the defaults means that a missing or out-of-range number keeps its default,
    // and that a settings key which cannot be opened brings all the defaults back.
    TScrambleSettings s = DefaultScrambleSettings();
    Registry reg;
    if (reg.OpenKeyReadOnly(QString::fromLatin1(ScrambleSettingsKey))) {
        // A key of 0 would store the value plain; it keeps the default.
        auto read = [&](const char* name, quint16& field, bool zeroAllowed) {
            // Read as 32 bits and checked before the cast, which would otherwise turn 70000 into
            // 4464.
            qint32 v = 0;
            if (reg.ReadInteger(QString::fromLatin1(name), v) && v >= (zeroAllowed ? 0 : 1) && v <= 0xFFFF)
                field = static_cast<quint16>(v);
        };
        read("multiplier", s.Multiplier, true);
        read("increment", s.Increment, true);
        read("user/name", s.UserNameKey, false);
        read("user/password", s.UserPasswordKey, false);
        read("network/proxyserver/username", s.ProxyUserNameKey, false);
        read("network/proxyserver/password", s.ProxyPasswordKey, false);
    }
    SetScrambleSettings(s);
}

// The path must be in lower case, as it is compared exactly. The result 0 stands for a value that
// is stored unscrambled.
quint16 SettingScrambleKey(const QByteArray& path)
{
    const auto& s = ScrambleSettings();
    if (path == "user/name")
        return s.UserNameKey;
    if (path == "user/password")
        return s.UserPasswordKey;
    if (path == "network/proxyserver/username")
        return s.ProxyUserNameKey;
    if (path == "network/proxyserver/password")
        return s.ProxyPasswordKey;
    return 0;
}

// ---- TWideValuesList ------------------------------------------------------

QString TWideValuesList::GetValue(const QByteArray& key) const
{
    // Gives an empty string for a key that is not held. Keys are lowered in each method, so paths
    // differing only in case share an entry.
    return m_values.value(key.toLower());
}

bool TWideValuesList::Contains(const QByteArray& key) const
{
    return m_values.contains(key.toLower());
}

// An empty value is not kept, so Contains is true only for nonempty ones. The known-empty mark
// goes in either case, because the write may have changed what is stored.
void TWideValuesList::SetValue(const QByteArray& key, const QString& value)
{
    const QByteArray lower = key.toLower();
    m_empty.remove(lower);
    if (value.isEmpty())
        m_values.remove(lower);
    else
        m_values.insert(lower, value);
}

bool TWideValuesList::KnownEmpty(const QByteArray& key) const
{
    // The first test spares lowering the key while nothing is marked.
    return !m_empty.isEmpty() && m_empty.contains(key.toLower());
}

void TWideValuesList::SetKnownEmpty(const QByteArray& key)
{
    // SetValue takes the mark away, so callers call it first and set the mark after it.
    m_empty.insert(key.toLower());
}

void TWideValuesList::Clear()
{
    m_values.clear();
    m_empty.clear();
}

// ---- Tree walk ------------------------------------------------------------

namespace {

// Of several children with the same name the first one counts, for reading and writing alike.
TXMLTag* FirstChildNamed(const TXMLTag* tag, const QByteArray& name)
{
    for (int i = 0; i < tag->ChildCount(); ++i)
        if (tag->Child(i)->Name() == name)
            return tag->Child(i);
    return nullptr;
}

}  // namespace

// Each round takes one name off the path and steps down. For "user/name" the first round finds
// user, the second finds name, and the third has an empty rest and returns the text. An element
// that is there gives its text even when that is empty; def is for a missing element or a null
// tag.
QString SettingsTreeRead(const TXMLTag* tag, const QByteArray& path, quint16 key, const QString& def)
{
    const TXMLTag* current = tag;
    QByteArray rest = path;
    while (current) {
        if (rest.isEmpty()) {
            if (key == 0)
                return current->GetText();
            return StoredToPlain(current->GetText().toLatin1(), key);
        }
        const int slash = rest.indexOf('/');
        const QByteArray name = slash < 0 ? rest : rest.left(slash);
        rest = slash < 0 ? QByteArray() : rest.mid(slash + 1);
        current = FirstChildNamed(current, name);
    }
    return def;
}

// Walks like SettingsTreeRead but adds what is missing: "user/name" in an empty tree adds user,
// then name inside it. An empty value empties the element's text and leaves the element in place.
void SettingsTreeWrite(TXMLTag* tag, const QByteArray& path, quint16 key, const QString& value)
{
    if (!tag)
        return;
    TXMLTag* current = tag;
    QByteArray rest = path;
    while (!rest.isEmpty()) {
        const int slash = rest.indexOf('/');
        const QByteArray name = slash < 0 ? rest : rest.left(slash);
        rest = slash < 0 ? QByteArray() : rest.mid(slash + 1);
        TXMLTag* next = FirstChildNamed(current, name);
        current = next ? next : current->AddChild(name);
    }
    current->SetText(key == 0 ? value : QString::fromLatin1(ScrambleToStored(value, key)));
}

// ---- TZISettings ----------------------------------------------------------

TZISettings::TZISettings() : Tree(std::make_unique<TXMLTag>()) {}
TZISettings::~TZISettings() = default;

// The account is ignored, as the tree holds a single set of values. The cache is asked first, then
// the tree.
QString TZISettings::ReadValue(const QByteArray& path, quint16 key, const QString& def, const QString&)
{
    const QString cached = Cache.GetValue(path);
    if (!cached.isEmpty())
        return cached;
    // A switch left at its default is read for every message of a flood.
    if (def.isEmpty() && Cache.KnownEmpty(path))
        return def;
    const QString value = SettingsTreeRead(Tree.get(), path, key, def);
    // The result is cached even when it is the default, so callers of one path have to agree on
    // its default.
    Cache.SetValue(path, value);
    // Marked only for an empty default; with any other default the caller must get that default,
    // not an empty string.
    if (value.isEmpty() && def.isEmpty())
        Cache.SetKnownEmpty(path);
    return value;
}

bool TZISettings::WriteValue(const QByteArray& path, quint16 key, const QString& value, const QString&)
{
    if (Cache.Contains(path)) {
        if (Cache.GetValue(path) == value)
            return true;
    } else if (value.isEmpty() && SettingsTreeRead(Tree.get(), path, key, QString()).isEmpty()) {
        return true;  // nothing stored that the empty value would clear
    }
    // Set only past the early returns above, so writing a value equal to the cached one does not
    // count as a change.
    Modified = true;
    SettingsTreeWrite(Tree.get(), path, key, value);
    Cache.SetValue(path, value);
    return true;
}

bool TZISettings::ReadBool(const QByteArray& path, bool def)
{
    // Read with an empty default, so that a missing value can be told from a stored false. Other
    // spellings, such as "TRUE" or "yes", also end in def.
    const QString v = ReadValue(path, 0, QString());
    if (v == QLatin1String("true") || v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("0"))
        return false;
    return def;
}

int TZISettings::ReadInt(const QByteArray& path, int def)
{
    // The default travels as text and is parsed back; def is returned directly only when the text
    // is no number.
    const QString v = ReadValue(path, 0, QString::number(def));
    int value = 0;
    return TryStrToInt(QStringView(v), value) ? value : def;
}

void TZISettings::ReadStrings(const QByteArray& path, QStringList& list)
{
    list.clear();
    const QString v = ReadValue(path, 0, QString());
    const QStringList pieces = v.split(QLatin1Char(';'));
    // Only an empty last piece is dropped: "a;;b;" gives "a", "" and "b", and an empty value gives
    // an empty list.
    for (int i = 0; i < pieces.size(); ++i)
        if (i + 1 < pieces.size() || !pieces[i].isEmpty())
            list << pieces[i];
}

bool TZISettings::WriteBool(const QByteArray& path, bool value)
{
    return WriteValue(path, 0, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TZISettings::WriteInt(const QByteArray& path, int value)
{
    return WriteValue(path, 0, QString::number(value));
}

bool TZISettings::WriteStrings(const QByteArray& path, const QStringList& list)
{
    // No entry may contain ";", since ReadStrings splits there.
    return WriteValue(path, 0, list.join(QLatin1Char(';')));
}

void TZISettings::ClearCache()
{
    // Needed when the tree changes by another way than WriteValue; until then reads go on
    // returning the cached values.
    Cache.Clear();
}

// ---- TZIOptions -----------------------------------------------------------

TZIOptions::TZIOptions(std::shared_ptr<ISettingsFile> store) : Store(std::move(store)) {}

QString TZIOptions::ReadStore(const QString& account, const QByteArray& path, quint16 key,
                              const QString& def)
{
    if (!Store)
        return def;
    // Unscrambled values can pass the default through the store, as both are plain UTF-8.
    if (key == 0)
        return XmlTextFromUtf8(Store->ReadString(AccountSection(account), path, def.toUtf8()));
    // A missing scrambled value gives the default itself, not its
    // descrambled bytes.
    const QByteArray stored = Store->ReadString(AccountSection(account), path, QByteArray());
    return stored.isEmpty() ? def : StoredToPlain(stored, key);
}

bool TZIOptions::WriteStore(const QString& account, const QByteArray& path, quint16 key,
                            const QString& value)
{
    if (!Store)
        return false;
    // An empty value stays empty when scrambled, and ReadStore takes that as missing.
    const QByteArray data = key == 0 ? value.toUtf8() : ScrambleToStored(value, key);
    return Store->WriteString(AccountSection(account), path, data);
}

QString TZIOptions::ReadValue(const QByteArray& path, quint16 key, const QString& def,
                              const QString& account)
{
    // A named account bypasses the cache, which is keyed by path alone and holds the values of
    // Account.
    if (!account.isEmpty())
        return ReadStore(account, path, key, def);
    const QString cached = Cache.GetValue(path);
    if (!cached.isEmpty())
        return cached;
    // Nothing stored is not looked for in the store again (each look
    // checks the file on disk).
    if (def.isEmpty() && Cache.KnownEmpty(path))
        return def;
    const QString value = ReadStore(Account, path, key, def);
    Cache.SetValue(path, value);
    if (value.isEmpty() && def.isEmpty())
        Cache.SetKnownEmpty(path);
    return value;
}

bool TZIOptions::WriteValue(const QByteArray& path, quint16 key, const QString& value,
                            const QString& account)
{
    if (!account.isEmpty()) {
        // The current account's value written by its name is read anew.
        if (account == Account && Cache.KnownEmpty(path))
            Cache.SetValue(path, QString());
        return WriteStore(account, path, key, value);
    }
    // Only a cached equal value is skipped: an empty value for a path that
    // is not cached still reaches the store, so a stored value can be
    // cleared.
    if (Cache.Contains(path) && Cache.GetValue(path) == value)
        return true;
    Cache.SetValue(path, value);
    return WriteStore(Account, path, key, value);
}

// ---- TZIPreferences -------------------------------------------------------

TZIPreferences::TZIPreferences(TZIOptions* options) : Options(options) {}

QString TZIPreferences::ReadValue(const QByteArray& path, quint16 key, const QString& def,
                                  const QString& account)
{
    // The prefix keeps preferences apart from the options in the same store: "a/b" is looked up as
    // "ZIRK/a/b". Caching is then left to Options. Without Options the tree is used even when
    // Local is set.
    if (Local && Options)
        return Options->ReadValue("ZIRK/" + path, key, def, account);
    return TZISettings::ReadValue(path, key, def, account);
}

bool TZIPreferences::WriteValue(const QByteArray& path, quint16 key, const QString& value,
                                const QString& account)
{
    // Condition and prefix have to match those in ReadValue, or a written value would not be found
    // again.
    if (Local && Options)
        return Options->WriteValue("ZIRK/" + path, key, value, account);
    return TZISettings::WriteValue(path, key, value, account);
}
