/*
 * Encrypts, signs, decrypts and verifies with OpenPGP, and lists, exports and imports keys,
 * through a GPGME library that is loaded at run time and not linked. InitOnce binds the library
 * named at that moment into a table of function pointers, and the macros below turn ordinary gpgme
 * calls into calls through that table, so InitOnce must have succeeded before one of them runs. An
 * operation makes its own context with NewContext, wraps its input and output in Data buffers,
 * runs one GPGME operation, checks the result lists and moves the output into a PgpResult.
 * Passphrases reach GPGME through PassphraseCb, which reads the AskState of the running operation.
 * The library name, the bound tables and the last loading error are shared by all operations and
 * guarded by g_gpgmeLock.
 */
#include "platform/pgp.h"

#include "platform/modules.h"

#include <gpgme.h>

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cstddef>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace zirk::platform {

namespace {

// GPGME's entry points, bound when PGP is first used.
#define ZIRK_GPGME_FUNCTIONS(X)                                                                          \
    X(gpgme_check_version_internal) X(gpgme_ctx_set_engine_info) X(gpgme_data_new)                      \
    X(gpgme_data_new_from_mem) X(gpgme_data_release) X(gpgme_data_release_and_get_mem)                  \
    X(gpgme_engine_check_version) X(gpgme_err_code_from_syserror) X(gpgme_free) X(gpgme_get_engine_info) \
    X(gpgme_get_key) X(gpgme_io_writen) X(gpgme_key_unref) X(gpgme_new) X(gpgme_op_decrypt_verify)      \
    X(gpgme_op_encrypt) X(gpgme_op_encrypt_result) X(gpgme_op_encrypt_sign) X(gpgme_op_keylist_end)     \
    X(gpgme_op_keylist_next) X(gpgme_op_keylist_start) X(gpgme_op_sign) X(gpgme_op_sign_result)         \
    X(gpgme_op_verify) X(gpgme_op_verify_result) X(gpgme_release) X(gpgme_set_armor)                    \
    X(gpgme_set_keylist_mode) X(gpgme_set_offline) X(gpgme_set_passphrase_cb) X(gpgme_set_pinentry_mode) \
    X(gpgme_set_protocol) X(gpgme_set_textmode) X(gpgme_signers_add) X(gpgme_strerror_r)                \
    X(gpgme_op_export) X(gpgme_op_import) X(gpgme_op_import_result)

// One bound library: a pointer for each entry point in the list, plus whether its OpenPGP engine
// passed the check. An entry point added to the list gets its member and its binding by itself,
// but calls to it also need a redirecting macro further down.
struct TGpgmeApi
{
#define ZIRK_MEMBER(f) decltype(&::f) f = nullptr;
    // decltype takes the exact signature from gpgme.h without evaluating the name, so the
    // declaration creates no link-time need for the library.
    ZIRK_GPGME_FUNCTIONS(ZIRK_MEMBER)
#undef ZIRK_MEMBER
    bool EngineOk = false;
};

// Not recursive: InitOnce takes it, so no caller of InitOnce may hold it already.
QMutex g_gpgmeLock;
QByteArray g_gpgmeLibrary = GpgmeDefaultLibrary;
// Bound libraries by file name; never unloaded.
QHash<QByteArray, TGpgmeApi*> g_gpgmes;
// Why the last failed InitOnce failed. It is left as it is by a success, so it means something
// only after a false result.
QString g_gpgmeError;
// The library in use, set by InitOnce before every use.
const TGpgmeApi* g_gpgme = nullptr;

// Returns the table for g_gpgmeLibrary, binding it on first use; the caller must hold g_gpgmeLock.
// Null with error means the library could not be opened or lacks a symbol; that outcome is not
// stored, so the next call tries again. A table whose engine check failed is stored and returned
// with EngineOk false, so that check runs once per library name.
const TGpgmeApi* Bound(QString& error)
{
    if (TGpgmeApi* api = g_gpgmes.value(g_gpgmeLibrary))
        return api;
    void* lib = OpenLibrary(g_gpgmeLibrary, error);
    if (!lib)
        return nullptr;
    auto api = std::make_unique<TGpgmeApi>();
    bool all = true;
// The && stops the lookups at the first missing symbol, so a table is either complete or dropped.
#define ZIRK_BIND(f) all = all && (api->f = reinterpret_cast<decltype(api->f)>(LibrarySymbol(lib, #f)));
    ZIRK_GPGME_FUNCTIONS(ZIRK_BIND)
#undef ZIRK_BIND
    if (!all) {
        error = QStringLiteral("%1 lacks an entry point").arg(QString::fromLocal8Bit(g_gpgmeLibrary));
        return nullptr;
    }
    // GPGME requires its version check before other calls, as it also initialises the library. The
    // null version asks for no minimum, and the offset lets the library compare its signature
    // structure with the one this code was compiled against. The engine check then finds out
    // whether a usable gpg program is there.
    if (api->gpgme_check_version_internal(nullptr, offsetof(struct _gpgme_signature, validity)))
        api->EngineOk = api->gpgme_engine_check_version(GPGME_PROTOCOL_OpenPGP) == GPG_ERR_NO_ERROR;
    if (!api->EngineOk)
        error = QStringLiteral("GnuPG is not available");
    // The map keeps the raw pointer for the life of the process, so g_gpgme can go on pointing at
    // a table after another library has been chosen.
    return g_gpgmes[g_gpgmeLibrary] = api.release();
}

// Loads the library named now; true when it and the OpenPGP engine can be
// used.
bool InitOnce()
{
    // Runs before every use in spite of its name: once the library is bound, it costs a lock and a
    // hash lookup. That is also how a name set by SetGpgmeLibrary takes effect.
    QMutexLocker lock(&g_gpgmeLock);
    QString error;
    const TGpgmeApi* api = Bound(error);
    if (!api || !api->EngineOk) {
        g_gpgmeError = api ? QStringLiteral("GnuPG is not available")
                           : QStringLiteral("GnuPG is not available: ") + error;
        return false;
    }
    if (g_gpgme != api)
        g_gpgme = api;
    return true;
}

// The calls below go to the bound library.
#define ZIRK_CALL(f) g_gpgme->f
// These macros have to stand after the member and binding code above, which needs the plain names.
// A macro is not expanded again inside its own replacement, so gpgme_new becomes
// g_gpgme->gpgme_new and stops there.
#define gpgme_check_version_internal ZIRK_CALL(gpgme_check_version_internal)
#define gpgme_ctx_set_engine_info ZIRK_CALL(gpgme_ctx_set_engine_info)
#define gpgme_data_new ZIRK_CALL(gpgme_data_new)
#define gpgme_data_new_from_mem ZIRK_CALL(gpgme_data_new_from_mem)
#define gpgme_data_release ZIRK_CALL(gpgme_data_release)
#define gpgme_data_release_and_get_mem ZIRK_CALL(gpgme_data_release_and_get_mem)
#define gpgme_engine_check_version ZIRK_CALL(gpgme_engine_check_version)
// Put together from the bound entry point, which turns errno into an error code, and gpgme_error,
// which adds the error source.
#define gpgme_error_from_syserror() gpgme_error(ZIRK_CALL(gpgme_err_code_from_syserror)())
#define gpgme_free ZIRK_CALL(gpgme_free)
#define gpgme_get_engine_info ZIRK_CALL(gpgme_get_engine_info)
#define gpgme_get_key ZIRK_CALL(gpgme_get_key)
#define gpgme_io_writen ZIRK_CALL(gpgme_io_writen)
#define gpgme_key_unref ZIRK_CALL(gpgme_key_unref)
#define gpgme_new ZIRK_CALL(gpgme_new)
#define gpgme_op_decrypt_verify ZIRK_CALL(gpgme_op_decrypt_verify)
#define gpgme_op_encrypt ZIRK_CALL(gpgme_op_encrypt)
#define gpgme_op_encrypt_result ZIRK_CALL(gpgme_op_encrypt_result)
#define gpgme_op_encrypt_sign ZIRK_CALL(gpgme_op_encrypt_sign)
#define gpgme_op_keylist_end ZIRK_CALL(gpgme_op_keylist_end)
#define gpgme_op_keylist_next ZIRK_CALL(gpgme_op_keylist_next)
#define gpgme_op_keylist_start ZIRK_CALL(gpgme_op_keylist_start)
#define gpgme_op_sign ZIRK_CALL(gpgme_op_sign)
#define gpgme_op_sign_result ZIRK_CALL(gpgme_op_sign_result)
#define gpgme_op_verify ZIRK_CALL(gpgme_op_verify)
#define gpgme_op_verify_result ZIRK_CALL(gpgme_op_verify_result)
#define gpgme_release ZIRK_CALL(gpgme_release)
#define gpgme_set_armor ZIRK_CALL(gpgme_set_armor)
#define gpgme_set_keylist_mode ZIRK_CALL(gpgme_set_keylist_mode)
#define gpgme_set_offline ZIRK_CALL(gpgme_set_offline)
#define gpgme_set_passphrase_cb ZIRK_CALL(gpgme_set_passphrase_cb)
#define gpgme_set_pinentry_mode ZIRK_CALL(gpgme_set_pinentry_mode)
#define gpgme_set_protocol ZIRK_CALL(gpgme_set_protocol)
#define gpgme_set_textmode ZIRK_CALL(gpgme_set_textmode)
#define gpgme_signers_add ZIRK_CALL(gpgme_signers_add)
#define gpgme_strerror_r ZIRK_CALL(gpgme_strerror_r)
#define gpgme_op_export ZIRK_CALL(gpgme_op_export)
#define gpgme_op_import ZIRK_CALL(gpgme_op_import)
#define gpgme_op_import_result ZIRK_CALL(gpgme_op_import_result)

QString ErrorText(gpgme_error_t err)
{
    char buffer[256];
    gpgme_strerror_r(err, buffer, sizeof buffer);
    // A message longer than the buffer is cut; the last byte is set so that the text is terminated
    // in that case too.
    buffer[sizeof buffer - 1] = 0;
    return QString::fromLocal8Bit(buffer);
}

// GPGME has two codes for cancelling, one for the current step and one for the whole operation;
// both count as the user's refusal.
bool IsCancel(gpgme_error_t err)
{
    return gpgme_err_code(err) == GPG_ERR_CANCELED || gpgme_err_code(err) == GPG_ERR_FULLY_CANCELED;
}

// GPGME numbers the elliptic-curve algorithms and one Elgamal variant in its own way, so these are
// mapped. Others pass through unchanged, for example RSA, which is 1 in both numberings.
int OpenPgpAlgorithm(gpgme_pubkey_algo_t algo)
{
    switch (algo) {
    case GPGME_PK_ECDH:
    case GPGME_PK_ECC:
        return PgpAlgoEcdh;
    case GPGME_PK_ECDSA:
        return PgpAlgoEcdsa;
    case GPGME_PK_EDDSA:
        return PgpAlgoEddsa;
    case GPGME_PK_ELG:
        return PgpAlgoElgamal;
    default:
        return int(algo);
    }
}

struct CtxDeleter
{
    void operator()(gpgme_ctx_t c) const { gpgme_release(c); }
};
struct DataDeleter
{
    void operator()(gpgme_data_t d) const { gpgme_data_release(d); }
};
struct KeyDeleter
{
    void operator()(gpgme_key_t k) const { gpgme_key_unref(k); }
};
using Ctx = std::unique_ptr<gpgme_context, CtxDeleter>;
using Data = std::unique_ptr<gpgme_data, DataDeleter>;
using Key = std::unique_ptr<_gpgme_key, KeyDeleter>;

// The passphrase callback's state for one operation.
struct AskState
{
    const PgpPassphraseAsk* Ask = nullptr;
    bool Cancelled = false;
};

// GPGME calls this during an operation when gpg needs a passphrase, and expects it on fd followed
// by a line feed. A missing hook, a missing or empty Ask and an Ask that returns false all end in
// a cancel error; with a hook present the refusal is also noted in AskState, where Failure finds
// it.
gpgme_error_t PassphraseCb(void* hook, const char* uidHint, const char*, int prevWasBad, int fd)
{
    auto* state = static_cast<AskState*>(hook);
    if (!state)
        return gpgme_error(GPG_ERR_CANCELED);
    QByteArray passphrase;
    const bool given = state->Ask && *state->Ask
                       && (*state->Ask)(QString::fromUtf8(uidHint ? uidHint : ""), prevWasBad != 0, passphrase);
    if (!given) {
        passphrase.fill('\0');
        state->Cancelled = true;
        return gpgme_error(GPG_ERR_CANCELED);
    }
    // A line break ends the passphrase: nothing after one is sent.
    const qsizetype end = passphrase.indexOf('\n');
    // "abc\ndef" has its line break at index 3, so "abc" is sent. An empty passphrase sends no
    // bytes here and then just the line feed below.
    const qsizetype length = end < 0 ? passphrase.size() : end;
    int written = gpgme_io_writen(fd, passphrase.constData(), size_t(length));
    // gpgme_io_writen returns 0 once everything is written, so the line feed follows only a
    // complete passphrase.
    if (written == 0)
        written = gpgme_io_writen(fd, "\n", 1);
    passphrase.fill('\0');
    return written == 0 ? gpgme_error_t(GPG_ERR_NO_ERROR) : gpgme_error_from_syserror();
}

// Makes a context set up for OpenPGP, or returns null with error. An empty homeDir leaves gpg's
// default directory in force. The context keeps the ask pointer without owning it, so the AskState
// must outlive the context; with a null ask, any passphrase request is answered with a cancel.
Ctx NewContext(const QString& homeDir, AskState* ask, QString& error)
{
    if (!InitOnce()) {
        // InitOnce has released the lock by now, so it is taken again to copy the shared error
        // text.
        QMutexLocker lock(&g_gpgmeLock);
        error = g_gpgmeError;
        return nullptr;
    }
    gpgme_ctx_t raw = nullptr;
    gpgme_error_t err = gpgme_new(&raw);
    if (err) {
        error = ErrorText(err);
        return nullptr;
    }
    Ctx ctx(raw);
    gpgme_set_protocol(raw, GPGME_PROTOCOL_OpenPGP);
    if (!homeDir.isEmpty()) {
        err = gpgme_ctx_set_engine_info(raw, GPGME_PROTOCOL_OpenPGP, nullptr, homeDir.toLocal8Bit().constData());
        if (err) {
            error = ErrorText(err);
            return nullptr;
        }
    }
    // Output is ASCII armour and input is treated as text, for every operation run on this
    // context.
    gpgme_set_armor(raw, 1);
    gpgme_set_textmode(raw, 1);
    // No key-server lookups.
    gpgme_set_offline(raw, 1);
    gpgme_set_keylist_mode(raw, GPGME_KEYLIST_MODE_LOCAL);
    // Passphrases come from the callback, never from gpg's own prompt.
    gpgme_set_pinentry_mode(raw, GPGME_PINENTRY_MODE_LOOPBACK);
    gpgme_set_passphrase_cb(raw, PassphraseCb, ask);
    return ctx;
}

// A buffer holding a copy of from, or an empty one for output when from is null. The final
// argument 1 asks GPGME to copy, so the source bytes need not outlive the buffer. Null means that
// it could not be created.
Data NewData(const QByteArray* from)
{
    gpgme_data_t raw = nullptr;
    gpgme_error_t err = from ? gpgme_data_new_from_mem(&raw, from->constData(), size_t(from->size()), 1)
                             : gpgme_data_new(&raw);
    return err ? nullptr : Data(raw);
}

// Empties data: the GPGME call destroys the buffer object and hands over its memory, so the smart
// pointer has to give up ownership first or the object would be released twice. The memory belongs
// to GPGME's allocator and goes back through gpgme_free, overwritten with zeros once it is copied.
QByteArray TakeOutput(Data& data)
{
    size_t length = 0;
    char* buffer = gpgme_data_release_and_get_mem(data.release(), &length);
    QByteArray out(buffer, qsizetype(length));
    if (buffer) {
        std::memset(buffer, 0, length);
        gpgme_free(buffer);
    }
    return out;
}

// The (sub)key that does the job: the first usable one of the wanted kind.
gpgme_subkey_t WorkingSubkey(gpgme_key_t key, PgpKeyFilter filter)
{
    // With no particular job wanted, the first subkey, which is the primary key, is returned
    // without any check of its state.
    if (filter == PgpKeyFilter::Any)
        return key->subkeys;
    for (gpgme_subkey_t s = key->subkeys; s; s = s->next) {
        if (s->revoked || s->expired || s->disabled || s->invalid)
            continue;
        // Signing also needs the secret part of that very subkey; it can be absent even when the
        // key as a whole is listed as secret.
        if (filter == PgpKeyFilter::CanSign ? (s->can_sign && s->secret) : s->can_encrypt)
            return s;
    }
    return nullptr;
}

// Looks up one key by ID, fingerprint or other GPGME name, without surrounding blanks and "0x".
// Null covers every failure alike: a blank id, no match, or a name that fits several keys. With
// secret set, only a key with a secret part is found.
Key FindKey(gpgme_ctx_t ctx, const QByteArray& id, bool secret)
{
    QByteArray wanted = id.trimmed();
    if (wanted.startsWith("0x") || wanted.startsWith("0X"))
        wanted = wanted.mid(2);
    if (wanted.isEmpty())
        return nullptr;
    gpgme_key_t raw = nullptr;
    if (gpgme_get_key(ctx, wanted.constData(), &raw, secret ? 1 : 0) || !raw)
        return nullptr;
    return Key(raw);
}

// Reports on the first signature of the context's last verification. Without one, the report stays
// as constructed, which VerifyDetached recognises by Status 0. Status is 1 for bad or any unlisted
// error, 2 for good, 3 for a missing public key, 4 for an unusable key or algorithm and 5 for
// expired. Validity is separate: it tells how far the ring trusts the key, from 0 for unknown and
// 1 for never to 3 for full.
PgpSignature ReadSignature(gpgme_ctx_t ctx)
{
    PgpSignature report;
    gpgme_verify_result_t result = gpgme_op_verify_result(ctx);
    if (!result || !result->signatures)
        return report;
    const gpgme_signature_t sig = result->signatures;
    switch (gpgme_err_code(sig->status)) {
    case GPG_ERR_NO_ERROR:
        report.Status = 2;
        break;
    case GPG_ERR_BAD_SIGNATURE:
        report.Status = 1;
        break;
    case GPG_ERR_NO_PUBKEY:
        report.Status = 3;
        break;
    case GPG_ERR_SIG_EXPIRED:
    case GPG_ERR_KEY_EXPIRED:
    case GPG_ERR_CERT_EXPIRED:
        report.Status = 5;
        break;
    case GPG_ERR_PUBKEY_ALGO:
    case GPG_ERR_DIGEST_ALGO:
    case GPG_ERR_UNUSABLE_PUBKEY:
        report.Status = 4;
        break;
    default:
        report.Status = 1;
        break;
    }
    switch (sig->validity) {
    case GPGME_VALIDITY_NEVER:
        report.Validity = 1;
        break;
    case GPGME_VALIDITY_MARGINAL:
        report.Validity = 2;
        break;
    case GPGME_VALIDITY_FULL:
    case GPGME_VALIDITY_ULTIMATE:
        report.Validity = 3;
        break;
    default:
        report.Validity = 0;
        break;
    }
    report.Fingerprint = sig->fpr ? QByteArray(sig->fpr) : QByteArray();
    // A zero timestamp means that none is known, so Date is left unset.
    if (sig->timestamp)
        report.Date = QDateTime::fromSecsSinceEpoch(qint64(sig->timestamp));
    // The fingerprint stands in as the signer's name until the key is found in the ring with a
    // user ID.
    report.Signer = QString::fromLatin1(report.Fingerprint);
    if (Key key = FindKey(ctx, report.Fingerprint, false); key && key->uids && key->uids->uid)
        report.Signer = QString::fromUtf8(key->uids->uid);
    return report;
}

PgpResult Failure(gpgme_error_t err, const AskState& ask)
{
    PgpResult r;
    // A refusal in the callback counts as cancelled even if the operation then ends with a
    // different error code.
    r.Cancelled = ask.Cancelled || IsCancel(err);
    r.BadPassphrase = gpgme_err_code(err) == GPG_ERR_BAD_PASSPHRASE;
    r.ErrorText = ErrorText(err);
    return r;
}

PgpResult Failure(const QString& text)
{
    PgpResult r;
    r.ErrorText = text;
    return r;
}

}  // namespace

// Upper-casing comes first, so one prefix test covers "0x" and "0X". Beyond the full key ID or
// fingerprint, exactly eight digits match the end of the key ID: "0x89abcdef" becomes "89ABCDEF"
// and fits 0123456789ABCDEF, while seven digits fit nothing.
bool PgpKey::Matches(const QByteArray& id) const
{
    QByteArray wanted = id.trimmed().toUpper();
    if (wanted.startsWith("0X"))
        wanted = wanted.mid(2);
    if (wanted.isEmpty())
        return false;
    const QByteArray fpr = Fingerprint.toUpper();
    const QByteArray keyId = KeyId.toUpper();
    return wanted == keyId || wanted == fpr || (wanted.size() == 8 && keyId.endsWith(wanted));
}

bool Pgp::Available() { return InitOnce(); }

// Loads nothing itself; the next InitOnce binds the new name. An empty name goes back to the
// default library, and tables bound earlier stay in the map, so switching back needs no new
// binding.
void SetGpgmeLibrary(const QByteArray& fileName)
{
    QMutexLocker lock(&g_gpgmeLock);
    g_gpgmeLibrary = fileName.isEmpty() ? QByteArray(GpgmeDefaultLibrary) : fileName;
}

QString Pgp::Version()
{
    gpgme_engine_info_t info = nullptr;
    // InitOnce must stay on the left: the call on the right goes through g_gpgme, which is null
    // before the first success.
    if (!InitOnce() || gpgme_get_engine_info(&info) != GPG_ERR_NO_ERROR)
        return {};
    for (; info; info = info->next) {
        if (info->protocol == GPGME_PROTOCOL_OpenPGP && info->version)
            return QString::fromUtf8(info->version);
    }
    return {};
}

// Lists the usable keys that have a subkey fit for filter, sorted by user ID. If the listing
// breaks off, the keys read so far are still returned and error tells why; on success error is set
// to an empty string, so callers should test the text and not the list.
QList<PgpKey> Pgp::ListKeys(PgpKeyFilter filter, QString* error) const
{
    QList<PgpKey> keys;
    QString failure;
    Ctx ctx = NewContext(HomeDir, nullptr, failure);
    const bool secret = filter == PgpKeyFilter::CanSign;
    gpgme_error_t err = ctx ? gpgme_op_keylist_start(ctx.get(), nullptr, secret ? 1 : 0) : gpgme_error_t(GPG_ERR_NO_ERROR);
    if (ctx && err)
        failure = ErrorText(err);
    while (ctx && !err) {
        gpgme_key_t raw = nullptr;
        err = gpgme_op_keylist_next(ctx.get(), &raw);
        if (err) {
            // The end of the list also arrives as an error code, so only other codes are failures.
            if (gpgme_err_code(err) != GPG_ERR_EOF)
                failure = ErrorText(err);
            break;
        }
        Key key(raw);
        // This judges the key as a whole; WorkingSubkey then judges its subkeys one by one, since
        // either can be expired or revoked without the other.
        if (key->revoked || key->expired || key->disabled || key->invalid || !key->subkeys)
            continue;
        gpgme_subkey_t working = WorkingSubkey(key.get(), filter);
        if (!working)
            continue;
        PgpKey k;
        k.KeyId = key->subkeys->keyid ? QByteArray(key->subkeys->keyid) : QByteArray();
        k.Fingerprint = key->subkeys->fpr ? QByteArray(key->subkeys->fpr) : QByteArray();
        k.UserId = key->uids && key->uids->uid ? QString::fromUtf8(key->uids->uid) : QString();
        // ID and fingerprint name the primary key, but size and algorithm describe the subkey that
        // does the work. A 4096-bit signing key with a 2048-bit encryption subkey shows "2048"
        // when listed for encryption.
        k.Size = QByteArray::number(working->length);
        k.Algorithm = OpenPgpAlgorithm(working->pubkey_algo);
        k.Secret = key->secret != 0;
        k.CanSign = key->can_sign != 0;
        k.CanEncrypt = key->can_encrypt != 0;
        keys.append(k);
    }
    if (ctx)
        gpgme_op_keylist_end(ctx.get());
    // Case is ignored, and keys with equal user IDs keep the order in which GPGME gave them.
    std::stable_sort(keys.begin(), keys.end(), [](const PgpKey& a, const PgpKey& b) {
        return a.UserId.compare(b.UserId, Qt::CaseInsensitive) < 0;
    });
    if (error)
        *error = failure;
    return keys;
}

// Encrypts to every key named, and signs as well when signKey is not empty. It is all or nothing:
// one unknown or refused recipient, or a missing signature, gives a failure without output. Blank
// entries in keys are skipped, but a signKey of blanks still asks for signing and fails in
// FindKey.
PgpResult Pgp::Encrypt(const QByteArray& data, const QList<QByteArray>& keys, const QByteArray& signKey,
                       const PgpPassphraseAsk& ask) const
{
    // Declared before the context, so it is destroyed after it and the callback's pointer stays
    // valid throughout.
    AskState state{&ask};
    QString failure;
    Ctx ctx = NewContext(HomeDir, &state, failure);
    if (!ctx)
        return Failure(failure);
    std::vector<Key> recipients;
    for (const QByteArray& id : keys) {
        if (id.trimmed().isEmpty())
            continue;
        Key key = FindKey(ctx.get(), id, false);
        if (!key)
            return Failure(QStringLiteral("No public key for ") + QString::fromLatin1(id));
        recipients.push_back(std::move(key));
    }
    if (recipients.empty())
        return Failure(QStringLiteral("No recipient keys"));
    // GPGME wants a plain array ended by a null pointer. These pointers are borrowed, so
    // recipients has to stay alive until the operation is over.
    std::vector<gpgme_key_t> list;
    for (const Key& k : recipients)
        list.push_back(k.get());
    list.push_back(nullptr);
    if (!signKey.isEmpty()) {
        Key signer = FindKey(ctx.get(), signKey, true);
        if (!signer)
            return Failure(QStringLiteral("No secret key for ") + QString::fromLatin1(signKey));
        // The context takes its own reference to the signer, so signer may be released at the end
        // of this block.
        gpgme_signers_add(ctx.get(), signer.get());
    }
    Data plain = NewData(&data);
    Data cipher = NewData(nullptr);
    if (!plain || !cipher)
        return Failure(QStringLiteral("Out of memory"));
    // The caller gives only keys the user chose: they are trusted for this
    // message, whatever the ring's trust says.
    const auto flags = gpgme_encrypt_flags_t(GPGME_ENCRYPT_ALWAYS_TRUST);
    const gpgme_error_t err = signKey.isEmpty()
                                  ? gpgme_op_encrypt(ctx.get(), list.data(), flags, plain.get(), cipher.get())
                                  : gpgme_op_encrypt_sign(ctx.get(), list.data(), flags, plain.get(), cipher.get());
    if (err)
        return Failure(err, state);
    // The per-recipient list is checked as well as the return code, so no message goes out that
    // one of the chosen recipients cannot read.
    if (gpgme_encrypt_result_t r = gpgme_op_encrypt_result(ctx.get()); r && r->invalid_recipients)
        return Failure(ErrorText(r->invalid_recipients->reason));
    if (!signKey.isEmpty()) {
        gpgme_sign_result_t s = gpgme_op_sign_result(ctx.get());
        if (!s || !s->signatures || s->invalid_signers)
            return Failure(s && s->invalid_signers ? ErrorText(s->invalid_signers->reason)
                                                   : QStringLiteral("Not signed"));
    }
    PgpResult r;
    r.Ok = true;
    r.Output = TakeOutput(cipher);
    return r;
}

// Signs data with signKey and returns only the armoured signature; data itself is not part of the
// output. Here signKey is required, and an empty one fails as an unknown key.
PgpResult Pgp::SignDetached(const QByteArray& data, const QByteArray& signKey, const PgpPassphraseAsk& ask) const
{
    AskState state{&ask};
    QString failure;
    Ctx ctx = NewContext(HomeDir, &state, failure);
    if (!ctx)
        return Failure(failure);
    Key signer = FindKey(ctx.get(), signKey, true);
    if (!signer)
        return Failure(QStringLiteral("No secret key for ") + QString::fromLatin1(signKey));
    gpgme_signers_add(ctx.get(), signer.get());
    Data plain = NewData(&data);
    Data sig = NewData(nullptr);
    if (!plain || !sig)
        return Failure(QStringLiteral("Out of memory"));
    const gpgme_error_t err = gpgme_op_sign(ctx.get(), plain.get(), sig.get(), GPGME_SIG_MODE_DETACH);
    if (err)
        return Failure(err, state);
    gpgme_sign_result_t s = gpgme_op_sign_result(ctx.get());
    if (!s || !s->signatures || s->invalid_signers)
        return Failure(s && s->invalid_signers ? ErrorText(s->invalid_signers->reason) : QStringLiteral("Not signed"));
    PgpResult r;
    r.Ok = true;
    r.Output = TakeOutput(sig);
    return r;
}

// Decrypts and, in the same pass, checks a signature inside the message. Ok tells only that
// decryption worked: an unsigned or badly signed message also gives Ok, so callers must look at
// Signature for the verdict.
PgpResult Pgp::Decrypt(const QByteArray& armoured, const PgpPassphraseAsk& ask) const
{
    AskState state{&ask};
    QString failure;
    Ctx ctx = NewContext(HomeDir, &state, failure);
    if (!ctx)
        return Failure(failure);
    Data cipher = NewData(&armoured);
    Data plain = NewData(nullptr);
    if (!cipher || !plain)
        return Failure(QStringLiteral("Out of memory"));
    const gpgme_error_t err = gpgme_op_decrypt_verify(ctx.get(), cipher.get(), plain.get());
    if (err)
        return Failure(err, state);
    PgpResult r;
    r.Ok = true;
    r.Signature = ReadSignature(ctx.get());
    r.Output = TakeOutput(plain);
    return r;
}

// Ok means that a signature was found and examined, not that it is good; a bad one comes back with
// Ok set and Status 1. No AskState is passed, as verifying needs no secret key.
PgpResult Pgp::VerifyDetached(const QByteArray& data, const QByteArray& signature) const
{
    QString failure;
    Ctx ctx = NewContext(HomeDir, nullptr, failure);
    if (!ctx)
        return Failure(failure);
    Data sig = NewData(&signature);
    Data text = NewData(&data);
    if (!sig || !text)
        return Failure(QStringLiteral("Out of memory"));
    // The final argument would receive the text of a signature that contains its own data; for a
    // detached signature it is null and the signed text goes in separately.
    const gpgme_error_t err = gpgme_op_verify(ctx.get(), sig.get(), text.get(), nullptr);
    if (err)
        return Failure(ErrorText(err));
    PgpResult r;
    r.Signature = ReadSignature(ctx.get());
    if (r.Signature.Status == 0)
        return Failure(QStringLiteral("No signature"));
    r.Ok = true;
    return r;
}

PgpResult Pgp::ExportPublic(const QByteArray& pattern) const
{
    if (pattern.trimmed().isEmpty())
        return Failure(QStringLiteral("No key named"));
    QString failure;
    Ctx ctx = NewContext(HomeDir, nullptr, failure);
    if (!ctx)
        return Failure(failure);
    Data out = NewData(nullptr);
    if (!out)
        return Failure(QStringLiteral("Out of memory"));
    const gpgme_error_t err = gpgme_op_export(ctx.get(), pattern.constData(), 0, out.get());
    if (err)
        return Failure(ErrorText(err));
    PgpResult r;
    r.Output = TakeOutput(out);
    // GPGME can report success when nothing matched, so empty output is what reveals an unknown
    // key.
    if (r.Output.trimmed().isEmpty())
        return Failure(QStringLiteral("No public key for ") + QString::fromUtf8(pattern));
    r.Ok = true;
    return r;
}

// Imports a block of keys and lists those GPGME accepted. Ok means that the operation ran; the
// list can still be empty, so callers who need a key must look there. On failure *imported is left
// untouched, on success it is replaced.
PgpResult Pgp::Import(const QByteArray& keys, QList<PgpKey>* imported) const
{
    QString failure;
    Ctx ctx = NewContext(HomeDir, nullptr, failure);
    if (!ctx)
        return Failure(failure);
    Data in = NewData(&keys);
    if (!in)
        return Failure(QStringLiteral("Out of memory"));
    const gpgme_error_t err = gpgme_op_import(ctx.get(), in.get());
    if (err)
        return Failure(ErrorText(err));
    QList<PgpKey> list;
    if (gpgme_import_result_t result = gpgme_op_import_result(ctx.get())) {
        for (gpgme_import_status_t s = result->imports; s; s = s->next) {
            // A key that was refused has its own error here and is left out without failing the
            // others.
            if (s->result != GPG_ERR_NO_ERROR || !s->fpr)
                continue;
            PgpKey k;
            k.Fingerprint = QByteArray(s->fpr);
            // The import result gives just a fingerprint, so the other fields are read back from
            // the ring; if that fails, the entry is still listed with what is known.
            if (Key key = FindKey(ctx.get(), k.Fingerprint, false)) {
                k.KeyId = key->subkeys && key->subkeys->keyid ? QByteArray(key->subkeys->keyid) : QByteArray();
                k.UserId = key->uids && key->uids->uid ? QString::fromUtf8(key->uids->uid) : QString();
                k.Secret = key->secret != 0;
            }
            if (k.KeyId.isEmpty())
                k.KeyId = k.Fingerprint.right(16);
            // A key comes once, whatever parts of it were new.
            if (std::none_of(list.cbegin(), list.cend(), [&](const PgpKey& o) { return o.Fingerprint == k.Fingerprint; }))
                list.append(k);
        }
    }
    if (imported)
        *imported = list;
    PgpResult r;
    r.Ok = true;
    return r;
}

}  // namespace zirk::platform
