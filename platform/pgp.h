#pragma once
// OpenPGP through GnuPG: listing the key ring, encrypting (optionally
// signed), detached signatures, decrypting and verifying. Passphrases are
// asked through a callback (loopback pinentry): the program's own prompt,
// never gpg's. Everything runs synchronously; no function throws. GPGME is
// loaded on first use; without it nothing is available and failures say why.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace zirk::platform {

// OpenPGP algorithm numbers of the key records.
inline constexpr int PgpAlgoRsa = 1;
inline constexpr int PgpAlgoRsaEncrypt = 2;
inline constexpr int PgpAlgoRsaSign = 3;
inline constexpr int PgpAlgoElgamal = 16;
inline constexpr int PgpAlgoDsa = 17;
inline constexpr int PgpAlgoEcdh = 18;
inline constexpr int PgpAlgoEcdsa = 19;
inline constexpr int PgpAlgoEddsa = 22;

// Which keys a listing returns.
enum class PgpKeyFilter
{
    CanSign,     // own keys with a usable secret signing key
    CanEncrypt,  // keys with a usable encryption (sub)key
    Any,         // every usable public key, whatever it can do
};

struct PgpKey
{
    QByteArray KeyId;        // long key id of the primary key (16 hex digits)
    QByteArray Fingerprint;  // of the primary key
    QString UserId;          // the first user id
    QByteArray Size;         // bits of the (sub)key that does the job, as text
    int Algorithm = 0;       // its OpenPGP algorithm number
    bool Secret = false;
    bool CanSign = false;
    bool CanEncrypt = false;

    // Whether id names this key: the long or short key id or the
    // fingerprint, any case, with or without "0x".
    bool Matches(const QByteArray& id) const;
};

// The outcome of checking one signature. Status: 0 not signed, 1 bad,
// 2 good, 3 key not found, 4 unknown algorithm, 5 expired. Validity of the
// signer's key: 0 unknown, 1 invalid, 2 marginal, 3 complete.
struct PgpSignature
{
    int Status = 0;
    int Validity = 0;
    QString Signer;  // user id of the signing key; its fingerprint when the key is not in the ring
    QByteArray Fingerprint;
    QDateTime Date;
};

struct PgpResult
{
    bool Ok = false;
    // The user cancelled a passphrase prompt: nothing to report.
    bool Cancelled = false;
    // The passphrase given was wrong (the user may try again).
    bool BadPassphrase = false;
    QString ErrorText;
    // Armoured output of encrypting and signing; plain output of decrypting.
    QByteArray Output;
    // Set by decrypting (a signed message) and verifying.
    PgpSignature Signature;
};

// Asked for the passphrase of the key described by userIdHint
// ("KEYID user id"); retry tells that the last answer was wrong. Fill
// passphrase and return true, or return false to cancel. The layer wipes
// the buffer after use.
using PgpPassphraseAsk = std::function<bool(const QString& userIdHint, bool retry, QByteArray& passphrase)>;

class Pgp
{
public:
    // The key ring folder; empty: gpg's default ($GNUPGHOME or ~/.gnupg).
    QString HomeDir;

    // Whether GnuPG's OpenPGP engine is there to be used.
    static bool Available();
    // The version of GnuPG's OpenPGP engine; empty without one.
    static QString Version();

    // Keys matching the filter, ordered by user id (case ignored). An
    // unreadable ring gives an empty list and error (when given) set.
    QList<PgpKey> ListKeys(PgpKeyFilter filter, QString* error = nullptr) const;

    // data encrypted to the keys (ids as PgpKey::Matches takes them), signed
    // with signKey when that is not empty; armoured. The keys are taken as
    // valid: only keys the user picked may be given.
    PgpResult Encrypt(const QByteArray& data, const QList<QByteArray>& keys, const QByteArray& signKey,
                      const PgpPassphraseAsk& ask) const;
    // An armoured detached signature of data (text mode).
    PgpResult SignDetached(const QByteArray& data, const QByteArray& signKey, const PgpPassphraseAsk& ask) const;
    // Decrypts an armoured message and checks its signature when it has one.
    PgpResult Decrypt(const QByteArray& armoured, const PgpPassphraseAsk& ask) const;
    // Checks an armoured detached signature of data. Ok is true when the
    // check ran; the signature's status tells its outcome.
    PgpResult VerifyDetached(const QByteArray& data, const QByteArray& signature) const;
    // The public keys whose user ids contain pattern, armoured; fails when
    // none does.
    PgpResult ExportPublic(const QByteArray& pattern) const;
    // Imports the keys of an armoured (or binary) block into the ring; Ok
    // when the import ran, imported lists the keys it took (new or already
    // there), each once.
    PgpResult Import(const QByteArray& keys, QList<PgpKey>* imported) const;
};

}  // namespace zirk::platform
