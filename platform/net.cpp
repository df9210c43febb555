#include "platform/net.h"

#include <QLocale>
#include <QTimeZone>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

namespace zirk::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A point in time after which a call gives up; none for Infinite.
class Deadline
{
public:
    explicit Deadline(int timeoutMs)
        : m_infinite(timeoutMs < 0),
          m_end(Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs))
    {
    }
    // Milliseconds left for poll(): -1 without limit, 0 when passed.
    int Remaining() const
    {
        if (m_infinite)
            return -1;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now()).count();
        return left > 0 ? int(left) : 0;
    }
    bool Passed() const { return !m_infinite && Clock::now() >= m_end; }

private:
    bool m_infinite;
    Clock::time_point m_end;
};

QString ErrnoText(int err)
{
    char buffer[256];
    // GNU strerror_r returns the text (possibly not in buffer).
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text) + QLatin1Char('.');
}

// Writing to a socket whose peer has gone raises SIGPIPE for the writing
// thread; inside OpenSSL we cannot pass MSG_NOSIGNAL, so the signal is held
// back and consumed while a TLS call runs.
class PipeSignalGuard
{
public:
    PipeSignalGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~PipeSignalGuard()
    {
        if (!m_wasPending) {
            const timespec zero{};
            while (sigtimedwait(&m_pipe, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
};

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

QByteArray NormalFingerprint(QByteArrayView text)
{
    QByteArray out;
    for (char c : text) {
        if (c == ':' || c == ' ' || c == '\t')
            continue;
        out.append(char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    return out;
}

} // namespace

QByteArray CertificateReportText(const CertificateReport& report)
{
    QByteArray text;
    if (!report.Valid)
        text = "Certificate is invalid. ";
    else if (report.SelfSigned)
        text = "Certificate is self-signed. ";
    else
        text = "Certificate is correct. ";
    static const struct
    {
        unsigned reason;
        const char* text;
    } sentences[] = {
        {CertNotX509, "Certificate is not a valid X509 certificate. "},
        {CertRevoked, "Certificate is revoked. "},
        {CertNotYetValid, "Certificate is not yet valid. "},
        {CertExpired, "Certificate is expired. "},
        {CertBadSignature, "Digital signature is invalid (maybe, certificate is corrupted). "},
        {CertUnknownAuthority, "Certificate is signed by unknown Certificate Authority. "},
        {CertWrongHost, "Certificate is issued for another host. "},
    };
    for (const auto& s : sentences) {
        if (report.Reasons & s.reason)
            text += s.text;
    }
    if (!report.Present)
        return text;
    const QLocale locale = QLocale::system();
    const auto when = [&](const QDateTime& t) {
        return locale.toString(t.toLocalTime(), QLocale::ShortFormat).toUtf8();
    };
    text += "\rCertificate parameters:\r";
    text += "Version: " + QByteArray::number(report.Version) + '\r';
    text += "Issuer: " + report.Issuer + '\r';
    text += "Validity period: " + when(report.NotBefore) + " - " + when(report.NotAfter) + '\r';
    text += "Subject: " + report.Subject + '\r';
    text += "SHA-256 fingerprint: " + report.Fingerprint + '\r';
    return text;
}

bool SameFingerprint(QByteArrayView a, QByteArrayView b)
{
    const QByteArray na = NormalFingerprint(a);
    return !na.isEmpty() && na == NormalFingerprint(b);
}

SSL_CTX* NewTlsClientContext(const QString& extraCaFile, QString* error)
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

bool SetTlsServerName(SSL* ssl, const QByteArray& serverName)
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

unsigned TlsPeerReasons(SSL* ssl)
{
    if (!ssl)
        return CertNotX509;
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert)
        return CertNotX509;
    X509_free(cert);
    return ReasonOf(int(SSL_get_verify_result(ssl)));
}

QList<QByteArray> ResolveHost(const QByteArray& host, AddressFamily family, QString* error)
{
    QList<QByteArray> out;
    addrinfo hints{};
    hints.ai_family = family == AddressFamily::IPv4   ? AF_INET
                      : family == AddressFamily::IPv6 ? AF_INET6
                                                      : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.constData(), nullptr, &hints, &list);
    if (rc != 0 || host.isEmpty()) {
        if (error) {
            *error = QStringLiteral("Cannot resolve host \"%1\": %2.")
                         .arg(QString::fromUtf8(host),
                              QString::fromLocal8Bit(rc != 0 ? gai_strerror(rc) : "empty name"));
        }
        if (list)
            freeaddrinfo(list);
        return out;
    }
    for (addrinfo* a = list; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* addr = a->ai_family == AF_INET
                               ? static_cast<const void*>(
                                     &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                               : static_cast<const void*>(
                                     &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if (inet_ntop(a->ai_family, addr, text, sizeof text) && !out.contains(text))
            out.append(QByteArray(text));
    }
    freeaddrinfo(list);
    return out;
}

struct TcpClient::Impl
{
    enum class Wait { Ready, TimedOut, Aborted, Failed };

    // The socket: closed only by the owner thread, shut down by Abort; the
    // lock keeps Abort from touching a descriptor that is being closed.
    int fd = -1;
    mutable std::mutex fdLock;
    int wake = -1; // eventfd, readable once Abort was called
    std::atomic<bool> aborted{false};
    std::atomic<bool> peerClosed{false};

    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    std::mutex sslLock; // SSL_read / SSL_write never at the same time

    CertificateReport certificate;
    QString error;

    Wait WaitFor(short events, const Deadline& deadline)
    {
        for (;;) {
            if (aborted)
                return Wait::Aborted;
            pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
            const int rc = poll(fds, 2, deadline.Remaining());
            if (rc < 0) {
                if (errno == EINTR)
                    continue;
                return Wait::Failed;
            }
            if (aborted || (fds[1].revents & POLLIN))
                return Wait::Aborted;
            if (rc == 0) {
                if (deadline.Passed())
                    return Wait::TimedOut;
                continue;
            }
            return Wait::Ready;
        }
    }

    void SetSocket(int s)
    {
        std::lock_guard lock(fdLock);
        fd = s;
        if (aborted && fd >= 0)
            shutdown(fd, SHUT_RDWR);
    }

    void FreeTls()
    {
        std::lock_guard lock(sslLock);
        if (ssl) {
            PipeSignalGuard guard;
            if (!aborted && !peerClosed && SSL_is_init_finished(ssl))
                SSL_shutdown(ssl); // close_notify, without waiting for the answer
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (ctx) {
            SSL_CTX_free(ctx);
            ctx = nullptr;
        }
        ERR_clear_error();
    }

    void CloseSocket()
    {
        FreeTls();
        std::lock_guard lock(fdLock);
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        peerClosed = false;
    }

    // One attempt on one address within the deadline.
    bool ConnectTo(const addrinfo* a, const Deadline& deadline, QString& failure, bool& timedOut)
    {
        const int s = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             a->ai_protocol);
        if (s < 0) {
            failure = ErrnoText(errno);
            return false;
        }
        SetSocket(s);
        int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno != EINPROGRESS) {
            failure = ErrnoText(errno);
            CloseSocket();
            return false;
        }
        if (rc != 0) {
            const Wait w = WaitFor(POLLOUT, deadline);
            if (w != Wait::Ready) {
                failure = w == Wait::TimedOut  ? QStringLiteral("Connect timed out.")
                          : w == Wait::Aborted ? QStringLiteral("Connection aborted.")
                                               : ErrnoText(errno);
                timedOut = w == Wait::TimedOut;
                CloseSocket();
                return false;
            }
            int soError = 0;
            socklen_t len = sizeof soError;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
                soError = errno;
            if (soError != 0) {
                failure = ErrnoText(soError);
                CloseSocket();
                return false;
            }
        }
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    // Runs one non-blocking TLS call until it completes; returns its result
    // (> 0) or 0 with the failure in `failure` and `result`.
    template <class Call>
    int RunTls(Call call, const Deadline& deadline, ReadResult& result, QString& failure)
    {
        for (;;) {
            int rc;
            int sslError;
            int savedErrno;
            {
                std::lock_guard lock(sslLock);
                if (!ssl) {
                    result = ReadResult::Failed;
                    failure = QStringLiteral("Not connected.");
                    return 0;
                }
                PipeSignalGuard guard;
                ERR_clear_error();
                errno = 0;
                rc = call(ssl);
                savedErrno = errno;
                if (rc > 0)
                    return rc;
                sslError = SSL_get_error(ssl, rc);
            }
            short events = 0;
            if (sslError == SSL_ERROR_WANT_READ) {
                events = POLLIN;
            } else if (sslError == SSL_ERROR_WANT_WRITE) {
                events = POLLOUT;
            } else if (sslError == SSL_ERROR_ZERO_RETURN ||
                       (sslError == SSL_ERROR_SYSCALL && savedErrno == 0 &&
                        ERR_peek_error() == 0)) {
                result = aborted ? ReadResult::Aborted : ReadResult::Closed;
                failure = aborted ? QStringLiteral("Connection aborted.")
                                  : QStringLiteral("Connection closed by the peer.");
                return 0;
            } else {
                result = aborted ? ReadResult::Aborted : ReadResult::Failed;
                failure = aborted ? QStringLiteral("Connection aborted.")
                          : sslError == SSL_ERROR_SYSCALL && savedErrno != 0
                              ? ErrnoText(savedErrno)
                              : OpenSslErrorText();
                ERR_clear_error();
                return 0;
            }
            switch (WaitFor(events, deadline)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                result = ReadResult::TimedOut;
                failure = QStringLiteral("Timed out.");
                return 0;
            case Wait::Aborted:
                result = ReadResult::Aborted;
                failure = QStringLiteral("Connection aborted.");
                return 0;
            case Wait::Failed:
                result = ReadResult::Failed;
                failure = ErrnoText(errno);
                return 0;
            }
        }
    }

    void BuildReport(const TlsOptions& options, unsigned reasons)
    {
        CertificateReport& r = certificate;
        X509* cert = SSL_get1_peer_certificate(ssl);
        r.Present = cert != nullptr;
        if (!cert) {
            reasons |= CertNotX509;
        } else {
            const long verify = SSL_get_verify_result(ssl);
            reasons |= ReasonOf(int(verify));
            r.Version = int(X509_get_version(cert)) + 1;
            r.Subject = NameText(X509_get_subject_name(cert));
            r.Issuer = NameText(X509_get_issuer_name(cert));
            r.NotBefore = TimeOf(X509_get0_notBefore(cert));
            r.NotAfter = TimeOf(X509_get0_notAfter(cert));
            r.Fingerprint = FingerprintOf(cert);
            r.SelfSigned = X509_check_issued(cert, cert) == X509_V_OK;
        }
        r.Reasons = reasons;
        r.Valid = r.Present && reasons == 0;
        r.Accepted = r.Valid;
        if (!r.Accepted && r.Present) {
            for (const QByteArray& f : options.AcceptedFingerprints) {
                if (SameFingerprint(f, r.Fingerprint)) {
                    r.Accepted = true;
                    break;
                }
            }
        }
        r.Text = CertificateReportText(r);
        if (cert)
            X509_free(cert);
    }
};

TcpClient::TcpClient() : d(std::make_unique<Impl>())
{
    d->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TcpClient::~TcpClient()
{
    d->CloseSocket();
    if (d->wake >= 0)
        ::close(d->wake);
}

bool TcpClient::Connect(const QByteArray& host, int port, int timeoutMs)
{
    d->CloseSocket();
    d->certificate = {};
    d->error.clear();
    if (d->aborted) {
        d->error = QStringLiteral("Connection aborted.");
        return false;
    }
    if (d->wake < 0) {
        d->error = ErrnoText(EMFILE);
        return false;
    }
    if (port <= 0 || port > 65535) {
        d->error = QStringLiteral("Invalid port %1.").arg(port);
        return false;
    }
    const Deadline deadline(timeoutMs);
    QByteArray name = host.trimmed();
    if (name.startsWith('[') && name.endsWith(']'))
        name = name.mid(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int rc = name.isEmpty() || name.contains('\0') ? EAI_NONAME
                                  : getaddrinfo(name.constData(), service.constData(), &hints, &list);
    if (rc != 0) {
        d->error = QStringLiteral("Cannot resolve host \"%1\": %2.")
                       .arg(QString::fromUtf8(name), QString::fromLocal8Bit(gai_strerror(rc)));
        return false;
    }
    QString failure = QStringLiteral("Connect timed out.");
    bool connected = false;
    for (const addrinfo* a = list; a && !connected; a = a->ai_next) {
        if (deadline.Passed() || d->aborted)
            break;
        bool timedOut = false;
        connected = d->ConnectTo(a, deadline, failure, timedOut);
        if (timedOut)
            break;
    }
    freeaddrinfo(list);
    if (!connected) {
        d->error = d->aborted ? QStringLiteral("Connection aborted.") : failure;
        return false;
    }
    return true;
}

bool TcpClient::StartTls(const TlsOptions& options, int timeoutMs)
{
    d->certificate = {};
    d->error.clear();
    if (d->fd < 0 || d->ssl) {
        d->error = QString::fromLatin1(d->ssl ? "TLS is already on." : "Not connected.");
        return false;
    }
    if (options.ServerName.isEmpty() || options.ServerName.contains('\0')) {
        d->error = QStringLiteral("No server name to check the certificate against.");
        return false;
    }
    const Deadline deadline(timeoutMs);
    const auto fail = [this](const QString& text) {
        d->error = text;
        d->CloseSocket();
        return false;
    };

    QString ctxError;
    SSL_CTX* ctx = NewTlsClientContext(options.ExtraCaFile, &ctxError);
    if (!ctx)
        return fail(ctxError);
    {
        std::lock_guard lock(d->sslLock);
        d->ctx = ctx;
    }

    SSL* ssl = SSL_new(ctx);
    if (!ssl)
        return fail(OpenSslErrorText());
    {
        std::lock_guard lock(d->sslLock);
        d->ssl = ssl;
    }
    unsigned reasons = 0;
    SSL_set_ex_data(ssl, ReasonsIndex(), &reasons);
    SSL_set_fd(ssl, d->fd);
    SetTlsServerName(ssl, options.ServerName);

    ReadResult result = ReadResult::Failed;
    QString failure;
    const int rc = d->RunTls([](SSL* s) { return SSL_connect(s); }, deadline, result, failure);
    SSL_set_ex_data(ssl, ReasonsIndex(), nullptr);
    if (rc <= 0) {
        if (result == ReadResult::TimedOut)
            failure = QStringLiteral("TLS handshake timed out.");
        else if (result == ReadResult::Closed)
            failure = QStringLiteral("Connection closed during the TLS handshake.");
        else if (result == ReadResult::Failed)
            failure = QStringLiteral("TLS handshake failed: ") +
                      (failure.startsWith(QStringLiteral("TLS error: ")) ? failure.mid(11) : failure);
        return fail(failure);
    }
    d->BuildReport(options, reasons);
    if (!d->certificate.Accepted)
        return fail(QStringLiteral("The server's certificate is not trusted."));
    return true;
}

TcpClient::ReadResult TcpClient::Read(QByteArray& out, int timeoutMs, int maxBytes)
{
    if (d->aborted) {
        d->error = QStringLiteral("Connection aborted.");
        return ReadResult::Aborted;
    }
    if (d->fd < 0) {
        d->error = QStringLiteral("Not connected.");
        return ReadResult::Failed;
    }
    if (maxBytes <= 0)
        maxBytes = 65536;
    const Deadline deadline(timeoutMs);
    const qsizetype start = out.size();
    out.resize(start + maxBytes);
    char* buffer = out.data() + start;

    if (d->ssl) {
        ReadResult result = ReadResult::Failed;
        QString failure;
        const int n = d->RunTls([&](SSL* s) { return SSL_read(s, buffer, maxBytes); }, deadline,
                                result, failure);
        if (n > 0) {
            out.resize(start + n);
            return ReadResult::Data;
        }
        out.resize(start);
        if (result == ReadResult::Closed)
            d->peerClosed = true;
        d->error = failure;
        return result;
    }

    for (;;) {
        const ssize_t n = ::recv(d->fd, buffer, size_t(maxBytes), 0);
        if (n > 0) {
            out.resize(start + n);
            return ReadResult::Data;
        }
        const int err = errno;
        if (n == 0 || d->aborted) {
            out.resize(start);
            if (d->aborted) {
                d->error = QStringLiteral("Connection aborted.");
                return ReadResult::Aborted;
            }
            d->peerClosed = true;
            d->error = QStringLiteral("Connection closed by the peer.");
            return ReadResult::Closed;
        }
        if (err == EINTR)
            continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            out.resize(start);
            d->error = ErrnoText(err);
            return ReadResult::Failed;
        }
        switch (d->WaitFor(POLLIN, deadline)) {
        case Impl::Wait::Ready:
            continue;
        case Impl::Wait::TimedOut:
            out.resize(start);
            d->error = QStringLiteral("Timed out.");
            return ReadResult::TimedOut;
        case Impl::Wait::Aborted:
            out.resize(start);
            d->error = QStringLiteral("Connection aborted.");
            return ReadResult::Aborted;
        case Impl::Wait::Failed:
            out.resize(start);
            d->error = ErrnoText(errno);
            return ReadResult::Failed;
        }
    }
}

bool TcpClient::Write(QByteArrayView data, QString* error, int timeoutMs)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (d->aborted)
        return fail(QStringLiteral("Connection aborted."));
    if (d->fd < 0)
        return fail(QStringLiteral("Not connected."));
    const Deadline deadline(timeoutMs);
    qsizetype done = 0;
    const bool tls = [&] {
        std::lock_guard lock(d->sslLock);
        return d->ssl != nullptr;
    }();
    while (done < data.size()) {
        const char* from = data.data() + done;
        const auto left = size_t(data.size() - done);
        if (tls) {
            ReadResult result = ReadResult::Failed;
            QString failure;
            const int n = d->RunTls(
                [&](SSL* s) { return SSL_write(s, from, int(std::min<size_t>(left, 1 << 30))); },
                deadline, result, failure);
            if (n <= 0)
                return fail(failure);
            done += n;
            continue;
        }
        const ssize_t n = ::send(d->fd, from, left, MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        const int err = errno;
        if (d->aborted)
            return fail(QStringLiteral("Connection aborted."));
        if (err == EINTR)
            continue;
        if (err != EAGAIN && err != EWOULDBLOCK)
            return fail(ErrnoText(err));
        switch (d->WaitFor(POLLOUT, deadline)) {
        case Impl::Wait::Ready:
            break;
        case Impl::Wait::TimedOut:
            return fail(QStringLiteral("Timed out."));
        case Impl::Wait::Aborted:
            return fail(QStringLiteral("Connection aborted."));
        case Impl::Wait::Failed:
            return fail(ErrnoText(errno));
        }
    }
    return true;
}

void TcpClient::Close()
{
    d->CloseSocket();
}

void TcpClient::Abort()
{
    d->aborted = true;
    if (d->wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(d->wake, &one, sizeof one);
    }
    std::lock_guard lock(d->fdLock);
    if (d->fd >= 0)
        shutdown(d->fd, SHUT_RDWR);
}

bool TcpClient::IsConnected() const
{
    std::lock_guard lock(d->fdLock);
    return d->fd >= 0 && !d->aborted && !d->peerClosed;
}

bool TcpClient::IsTls() const
{
    std::lock_guard lock(d->sslLock);
    return d->ssl != nullptr;
}

bool TcpClient::IsAborted() const
{
    return d->aborted;
}

QByteArray TcpClient::LocalAddress() const
{
    std::lock_guard lock(d->fdLock);
    if (d->fd < 0)
        return {};
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(d->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = addr.ss_family == AF_INET
                            ? static_cast<const void*>(
                                  &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr)
                            : static_cast<const void*>(
                                  &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr);
    if (!inet_ntop(addr.ss_family, where, text, sizeof text))
        return {};
    return QByteArray(text);
}

const CertificateReport& TcpClient::Certificate() const
{
    return d->certificate;
}

QString TcpClient::ErrorText() const
{
    return d->error;
}

} // namespace zirk::platform
