#include "platform/net.h"

#include "platform/modules.h"
#include "platform/tlsmodule.h"

#include <QLocale>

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

// The TLS module's table, loaded at the first use; null with the reason
// in error when the module cannot be loaded.
const TlsFunctions* Tls(QString* error)
{
    QString why;
    const auto entry = reinterpret_cast<TlsEntryProc>(LoadModuleEntry(TlsModule, TlsEntry, why));
    if (!entry) {
        if (error)
            *error = QStringLiteral("TLS is not available: %1").arg(why);
        return nullptr;
    }
    return entry();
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

const TlsFunctions* TlsLibrary(QString* error)
{
    return Tls(error);
}

ssl_ctx_st* NewTlsClientContext(const QString& extraCaFile, QString* error)
{
    const TlsFunctions* tls = Tls(error);
    return tls ? tls->NewClientContext(extraCaFile, error) : nullptr;
}

bool SetTlsServerName(ssl_st* ssl, const QByteArray& serverName)
{
    const TlsFunctions* tls = Tls(nullptr);
    return tls && tls->SetServerName(ssl, serverName);
}

unsigned TlsPeerReasons(ssl_st* ssl)
{
    const TlsFunctions* tls = Tls(nullptr);
    return tls ? tls->PeerReasons(ssl) : unsigned(CertNotX509);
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

    const TlsFunctions* tls = nullptr; // set with ctx
    ssl_ctx_st* ctx = nullptr;
    ssl_st* ssl = nullptr;
    std::mutex sslLock; // reading and writing TLS never at the same time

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
            tls->FreeConnection(ssl, !aborted && !peerClosed);
            ssl = nullptr;
        }
        if (ctx) {
            tls->FreeContext(ctx);
            ctx = nullptr;
        }
        if (tls)
            tls->ClearErrors();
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
    int RunTls(TlsFunctions::Call call, char* buffer, int size, const Deadline& deadline, ReadResult& result,
               QString& failure)
    {
        for (;;) {
            TlsOutcome outcome;
            {
                std::lock_guard lock(sslLock);
                if (!ssl) {
                    result = ReadResult::Failed;
                    failure = QStringLiteral("Not connected.");
                    return 0;
                }
                PipeSignalGuard guard;
                const int rc = tls->Attempt(ssl, call, buffer, size, outcome);
                if (rc > 0)
                    return rc;
            }
            short events = 0;
            if (outcome.What == TlsOutcome::WantRead) {
                events = POLLIN;
            } else if (outcome.What == TlsOutcome::WantWrite) {
                events = POLLOUT;
            } else if (outcome.What == TlsOutcome::Closed) {
                result = aborted ? ReadResult::Aborted : ReadResult::Closed;
                failure = aborted ? QStringLiteral("Connection aborted.")
                                  : QStringLiteral("Connection closed by the peer.");
                return 0;
            } else {
                result = aborted ? ReadResult::Aborted : ReadResult::Failed;
                failure = aborted                  ? QStringLiteral("Connection aborted.")
                          : outcome.SavedErrno != 0 ? ErrnoText(outcome.SavedErrno)
                                                    : outcome.Error;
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
        const TlsPeerCertificate peer = tls->PeerCertificate(ssl);
        r.Present = peer.Present;
        reasons |= peer.Reasons;
        if (peer.Present) {
            r.Version = peer.Version;
            r.Subject = peer.Subject;
            r.Issuer = peer.Issuer;
            r.NotBefore = peer.NotBefore;
            r.NotAfter = peer.NotAfter;
            r.Fingerprint = peer.Fingerprint;
            r.SelfSigned = peer.SelfSigned;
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

    QString tlsError;
    const TlsFunctions* tls = Tls(&tlsError);
    if (!tls)
        return fail(tlsError);
    ssl_ctx_st* ctx = tls->NewClientContext(options.ExtraCaFile, &tlsError);
    if (!ctx)
        return fail(tlsError);
    {
        std::lock_guard lock(d->sslLock);
        d->tls = tls;
        d->ctx = ctx;
    }

    ssl_st* ssl = tls->NewConnection(ctx, d->fd, &tlsError);
    if (!ssl)
        return fail(tlsError);
    {
        std::lock_guard lock(d->sslLock);
        d->ssl = ssl;
    }
    unsigned reasons = 0;
    tls->CollectReasonsInto(ssl, &reasons);
    tls->SetServerName(ssl, options.ServerName);

    ReadResult result = ReadResult::Failed;
    QString failure;
    const int rc = d->RunTls(TlsFunctions::Handshake, nullptr, 0, deadline, result, failure);
    tls->CollectReasonsInto(ssl, nullptr);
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
        const int n = d->RunTls(TlsFunctions::Read, buffer, maxBytes, deadline, result, failure);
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
            const int n = d->RunTls(TlsFunctions::Write, const_cast<char*>(from),
                                    int(std::min<size_t>(left, 1 << 30)), deadline, result, failure);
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
