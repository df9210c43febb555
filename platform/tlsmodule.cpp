// The module libzirktls.so: the network layer's TLS work on OpenSSL,
// loaded at the first TLS connection (see net.h and tlsmodule.h).
#include "platform/tlsmodule.h"

#include "platform/modules.h"
#include "platform/net.h"

#include <QTimeZone>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <ctime>

namespace zirk::platform {

namespace {

// "TLS error: " and the reason of OpenSSL's first queued error.
QString OpenSslErrorText()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    char buffer[256];
    if (code && !reason) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        reason = buffer;
    }
    return QStringLiteral("TLS error: %1.").arg(QString::fromLatin1(reason ? reason : "unknown"));
}

bool IsIpLiteral(const QByteArray& host)
{
    in6_addr a6;
    in_addr a4;
    const QByteArray h = host.startsWith('[') && host.endsWith(']') ? host.mid(1, host.size() - 2)
                                                                      : host;
    return inet_pton(AF_INET, h.constData(), &a4) == 1 ||
           inet_pton(AF_INET6, h.constData(), &a6) == 1;
}

QByteArray NameText(const X509_NAME* name)
{
    if (!name)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray text(data, size > 0 ? qsizetype(size) : 0);
    BIO_free(bio);
    return text;
}

QDateTime TimeOf(const ASN1_TIME* time)
{
    tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    return QDateTime::fromSecsSinceEpoch(qint64(timegm(&parts)), QTimeZone::utc());
}

unsigned ReasonOf(int error)
{
    switch (error) {
    case X509_V_OK:
        return 0;
    case X509_V_ERR_CERT_REVOKED:
        return CertRevoked;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_NOT_YET_VALID:
        return CertNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_HAS_EXPIRED:
        return CertExpired;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
        return CertBadSignature;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return CertUnknownAuthority;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
        return CertWrongHost;
    default:
        return CertNotX509;
    }
}

// Index of the reason collector in the SSL object's extra data.
int ReasonsIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Keeps going through every fault of the chain so that the report names
// all of them; the verdict is made after the handshake.
int CollectReasons(int preverifyOk, X509_STORE_CTX* store)
{
    if (!preverifyOk) {
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* reasons = ssl ? static_cast<unsigned*>(SSL_get_ex_data(ssl, ReasonsIndex()))
                            : nullptr;
        if (reasons)
            *reasons |= ReasonOf(X509_STORE_CTX_get_error(store));
    }
    return 1;
}

QByteArray FingerprintOf(X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &size) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex(':').toUpper();
}

SSL_CTX* NewClientContext(const QString& extraCaFile, QString* error)
{
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        if (error)
            *error = OpenSslErrorText();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A server that closes without close_notify ends the stream like any
    // other close; the protocols above have their own end.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                 SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, CollectReasons);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        ERR_clear_error(); // no system store: nothing checks out, fingerprints still may
    if (!extraCaFile.isEmpty() &&
        SSL_CTX_load_verify_locations(ctx, extraCaFile.toLocal8Bit().constData(), nullptr) != 1) {
        ERR_clear_error();
        SSL_CTX_free(ctx);
        if (error)
            *error = QStringLiteral("Cannot read the certificate file \"%1\".").arg(extraCaFile);
        return nullptr;
    }
    return ctx;
}

bool SetServerName(SSL* ssl, const QByteArray& serverName)
{
    QByteArray name = serverName;
    if (name.startsWith('[') && name.endsWith(']'))
        name = name.mid(1, name.size() - 2);
    if (!ssl || name.isEmpty() || name.contains('\0'))
        return false;
    if (IsIpLiteral(name))
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.constData()) == 1;
    SSL_set_tlsext_host_name(ssl, name.constData());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, name.constData()) == 1;
}

unsigned PeerReasons(SSL* ssl)
{
    if (!ssl)
        return CertNotX509;
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert)
        return CertNotX509;
    X509_free(cert);
    return ReasonOf(int(SSL_get_verify_result(ssl)));
}

void FreeContext(SSL_CTX* ctx)
{
    SSL_CTX_free(ctx);
}

void KeepNoSessions(SSL_CTX* ctx)
{
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
}

SSL* NewConnection(SSL_CTX* ctx, int fd, QString* error)
{
    SSL* ssl = SSL_new(ctx);
    if (!ssl) {
        if (error)
            *error = OpenSslErrorText();
        return nullptr;
    }
    if (fd >= 0)
        SSL_set_fd(ssl, fd);
    return ssl;
}

bool SetSocket(SSL* ssl, int fd)
{
    return SSL_set_fd(ssl, fd) == 1;
}

int Socket(SSL* ssl)
{
    return SSL_get_fd(ssl);
}

bool Pending(SSL* ssl)
{
    return SSL_pending(ssl) > 0;
}

void FreeConnection(SSL* ssl, bool closeNotify)
{
    if (closeNotify && SSL_is_init_finished(ssl))
        SSL_shutdown(ssl); // close_notify, without waiting for the answer
    SSL_free(ssl);
    ERR_clear_error();
}

void CollectReasonsInto(SSL* ssl, unsigned* reasons)
{
    SSL_set_ex_data(ssl, ReasonsIndex(), reasons);
}

int Attempt(SSL* ssl, TlsFunctions::Call call, char* buffer, int size, TlsOutcome& outcome)
{
    ERR_clear_error();
    errno = 0;
    const int rc = call == TlsFunctions::Handshake         ? SSL_connect(ssl)
                   : call == TlsFunctions::ServerHandshake ? SSL_accept(ssl)
                   : call == TlsFunctions::Read            ? SSL_read(ssl, buffer, size)
                                                           : SSL_write(ssl, buffer, size);
    const int savedErrno = errno;
    if (rc > 0)
        return rc;
    const int sslError = SSL_get_error(ssl, rc);
    outcome = {};
    outcome.SavedErrno = savedErrno;
    if (sslError == SSL_ERROR_WANT_READ) {
        outcome.What = TlsOutcome::WantRead;
    } else if (sslError == SSL_ERROR_WANT_WRITE) {
        outcome.What = TlsOutcome::WantWrite;
    } else if (sslError == SSL_ERROR_ZERO_RETURN ||
               (sslError == SSL_ERROR_SYSCALL && savedErrno == 0 && ERR_peek_error() == 0)) {
        outcome.What = TlsOutcome::Closed;
    } else {
        outcome.What = TlsOutcome::Failed;
        if (sslError != SSL_ERROR_SYSCALL)
            outcome.SavedErrno = 0;
        if (outcome.SavedErrno == 0)
            outcome.Error = OpenSslErrorText();
    }
    ERR_clear_error();
    return 0;
}

TlsPeerCertificate PeerCertificate(SSL* ssl)
{
    TlsPeerCertificate r;
    X509* cert = SSL_get1_peer_certificate(ssl);
    r.Present = cert != nullptr;
    if (!cert) {
        r.Reasons = CertNotX509;
        return r;
    }
    r.Reasons = ReasonOf(int(SSL_get_verify_result(ssl)));
    r.Version = int(X509_get_version(cert)) + 1;
    r.Subject = NameText(X509_get_subject_name(cert));
    r.Issuer = NameText(X509_get_issuer_name(cert));
    r.NotBefore = TimeOf(X509_get0_notBefore(cert));
    r.NotAfter = TimeOf(X509_get0_notAfter(cert));
    r.Fingerprint = FingerprintOf(cert);
    r.SelfSigned = X509_check_issued(cert, cert) == X509_V_OK;
    X509_free(cert);
    return r;
}

void ClearErrors()
{
    ERR_clear_error();
}

const TlsFunctions Table{NewClientContext, SetServerName, PeerReasons,        FreeContext, KeepNoSessions,
                         NewConnection,    SetSocket,     Socket,             Pending,     FreeConnection,
                         CollectReasonsInto, Attempt,     PeerCertificate,    ClearErrors};

}  // namespace

}  // namespace zirk::platform

ZIRK_MODULE_EXPORT const zirk::platform::TlsFunctions* ZirkTlsFunctions()
{
    return &zirk::platform::Table;
}
