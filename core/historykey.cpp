#include "core/historykey.h"

#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "platform/crypto.h"
#include "platform/storefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

using zirk::platform::Base64Decode;
using zirk::platform::Base64Encode;
using zirk::platform::BlowfishCipher;

namespace {

constexpr int SaltLength = 16;
constexpr int DerivedKeyLength = 32;

struct THistoryState
{
    QString Root;
    QByteArray Key;
    std::unique_ptr<BlowfishCipher> Cipher;
    std::function<QString()> SessionPassword;
    std::function<void()> KeyListener;
};

THistoryState& State()
{
    static THistoryState state;
    return state;
}

QString SessionPassword()
{
    const auto& source = State().SessionPassword;
    return source ? source() : QString();
}

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// Rounds of the derivation. A fuzz build (fuzz/CMakeLists.txt) takes one,
// so that a fuzz target reads key files at speed; the program never does.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr unsigned DerivationRounds = 1;
#else
constexpr unsigned DerivationRounds = KeyringIterations;
#endif

// The last derivation: every log-in and every end of a connection reads
// the key file again under the same password, and a derivation holds the
// window for a good part of a second.
struct TDerived
{
    QByteArray Password;
    QByteArray Salt;
    QByteArray Key;
};

TDerived& LastDerived()
{
    static TDerived derived;
    return derived;
}

quint64 Derivations = 0;

void Wipe(QByteArray& bytes)
{
    bytes.fill('\0');
    bytes.clear();
}

// The Blowfish key of the key file for password and salt.
QByteArray KeyringCipherKey(const QString& password, const QByteArray& salt)
{
    const QByteArray utf8 = password.toUtf8();
    TDerived& last = LastDerived();
    if (!last.Key.isEmpty() && last.Salt == salt && last.Password == utf8)
        return last.Key;
    ++Derivations;
    QByteArray key = zirk::platform::DeriveKey(utf8, salt, DerivedKeyLength, DerivationRounds);
    // The earlier password and its key go (a changed password replaces them).
    Wipe(last.Password);
    Wipe(last.Key);
    last = TDerived{utf8, salt, key};
    return key;
}

} // namespace

quint64 HistoryKeyDerivations()
{
    return Derivations;
}

void ForgetHistoryKeyDerivation()
{
    TDerived& last = LastDerived();
    Wipe(last.Password);
    Wipe(last.Key);
    last.Salt.clear();
}

void SetHistoryRoot(const QString& root)
{
    State().Root = root;
}

QString HistoryRoot()
{
    return State().Root;
}

QString HistoryKeyFile()
{
    return State().Root + QStringLiteral("/keyring");
}

void SetHistorySessionPassword(std::function<QString()> source)
{
    State().SessionPassword = std::move(source);
}

QByteArray HistoryKey()
{
    return State().Key;
}

void SetHistoryKey(const QByteArray& key)
{
    State().Key = key;
}

void ClearHistoryKey()
{
    State().Key.clear();
    if (State().Cipher)
        State().Cipher->Clear();
}

QByteArray Sha1Hex(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return zirk::platform::HexLower(
        zirk::platform::Sha1(QByteArrayView(text).sliced(begin, end - begin)));
}

int LoadHistoryKey(const QString& password)
{
    ClearHistoryKey();
    if (State().Root.isEmpty())
        return HistoryKeyNotFound;

    const QString path = HistoryKeyFile();
    QFileInfo info(path);
    if (!info.exists())
        return HistoryKeyNotFound;

    // Read whole at once: no buffer of the file's own.
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return HistoryKeyFileError;
    // A key file is under a hundred bytes; anything far larger is not one.
    constexpr qint64 MaxKeyFile = 64 * 1024;
    if (file.size() > MaxKeyFile)
        return HistoryKeyFileError;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return HistoryKeyFileError;

    // Two lines: the hash, then the sealed key. Lines may end in LF or
    // CR LF, and the last one may end too (an editor adds that).
    const qsizetype eol = content.indexOf('\n');
    QByteArray storedHash = eol < 0 ? content : content.left(eol);
    QByteArray encoded = eol < 0 ? QByteArray() : content.mid(eol + 1);
    if (storedHash.endsWith('\r'))
        storedHash.chop(1);
    if (encoded.endsWith('\n'))
        encoded.chop(1);
    if (encoded.endsWith('\r'))
        encoded.chop(1);

    QString secret = password;
    if (secret.isEmpty())
        secret = SessionPassword();
    if (secret.isEmpty())
        return HistoryKeyWrongPassword;

    QByteArray sealed;
    if (!Base64Decode(encoded, sealed))
        return HistoryKeyFileError;
    const int ivAndBlocks = int(sealed.size()) - SaltLength;
    if (ivAndBlocks < 2 * BlowfishCipher::BlockSize || ivAndBlocks % BlowfishCipher::BlockSize)
        return HistoryKeyFileError;

    const QByteArray salt = sealed.left(SaltLength);
    const QByteArray cipherKey = KeyringCipherKey(secret, salt);
    BlowfishCipher cipher;
    if (cipherKey.isEmpty() || !cipher.SetKey(cipherKey))
        return HistoryKeyFileError;

    // The file decodes into whole blocks: what fails now is the password
    // (or damage that looks the same).
    QByteArray key;
    if (!cipher.Decrypt(QByteArrayView(sealed).sliced(SaltLength), key))
        return HistoryKeyWrongPassword;
    if (key.isEmpty() || Sha1Hex(key) != storedHash)
        return HistoryKeyWrongPassword;

    State().Key = key;
    return HistoryKeyOk;
}

int SaveHistoryKey(const QString& password)
{
    if (password.isEmpty())
        return HistoryKeyWrongPassword;
    const QByteArray key = State().Key;
    if (key.isEmpty() || State().Root.isEmpty())
        return HistoryKeyFileError;

    const QByteArray salt = zirk::platform::RandomBytes(SaltLength);
    if (salt.size() != SaltLength)
        return HistoryKeyFileError;
    BlowfishCipher cipher;
    if (!cipher.SetKey(KeyringCipherKey(password, salt)))
        return HistoryKeyFileError;
    const QByteArray sealed = cipher.Encrypt(key);
    if (sealed.isEmpty())
        return HistoryKeyFileError;

    QByteArray content = Sha1Hex(key);
    content += "\r\n";
    content += Base64Encode(salt + sealed);

    if (!zirk::platform::WritePrivateFile(HistoryKeyFile(), content))
        return HistoryKeyFileError;
    return HistoryKeyOk;
}

int SaveHistoryKeyForSession()
{
    const QString password = SessionPassword();
    if (password.isEmpty())
        return HistoryKeyWrongPassword;
    return SaveHistoryKey(password);
}

QByteArray NewHistoryKey()
{
    const QByteArray random = zirk::platform::RandomBytes(20);
    if (random.size() != 20)
        return QByteArray();
    return zirk::platform::HexLower(random);
}

void InitHistoryCipher()
{
    THistoryState& state = State();
    if (!state.Cipher)
        state.Cipher = std::make_unique<BlowfishCipher>();
    if (state.Key.isEmpty() || !state.Cipher->SetKey(state.Key))
        return;
    if (state.KeyListener) {
        // A listener that ends itself while called stays whole until it returns.
        const std::function<void()> listener = state.KeyListener;
        listener();
    }
}

void SetHistoryKeyListener(std::function<void()> listener)
{
    State().KeyListener = std::move(listener);
}

namespace {

bool CipherReady()
{
    const THistoryState& state = State();
    return !state.Key.isEmpty() && state.Cipher && state.Cipher->HasKey();
}

} // namespace

QString EncryptHistoryEntry(const QString& messageXml)
{
    if (!CipherReady())
        return QString();
    const QByteArray utf8 = messageXml.toUtf8();
    const QByteArray sealed = State().Cipher->Encrypt(utf8);
    if (sealed.isEmpty())
        return QString();
    QString entry = QStringLiteral("<encrypted hash=\"");
    entry += QLatin1StringView(Sha1Hex(utf8));
    entry += QStringLiteral("\">");
    entry += QLatin1StringView(Base64Encode(sealed));
    entry += QStringLiteral("</encrypted>");
    return entry;
}

bool DecryptHistoryText(const QString& base64Text, const QString& hash, QByteArray& utf8)
{
    utf8.clear();
    if (!CipherReady())
        return false;
    QByteArray sealed;
    if (!Base64Decode(base64Text.toLatin1(), sealed))
        return false;
    QByteArray plain;
    if (!State().Cipher->Decrypt(sealed, plain))
        return false;
    if (QLatin1StringView(Sha1Hex(plain)) != hash)
        return false;
    utf8 = std::move(plain);
    return true;
}

bool DecryptHistoryEntry(TXMLTag& tag)
{
    if (tag.Name() != "encrypted")
        return false;
    QByteArray utf8;
    if (!DecryptHistoryText(tag.GetText(), tag.GetAttribute("hash"), utf8))
        return false;
    std::unique_ptr<TXMLTag> message = ParseXmlString(utf8);
    if (!message)
        return false;
    TXMLTag* parent = tag.Parent();
    tag.CopyFrom(*message);
    tag.SetParent(parent);
    return true;
}
