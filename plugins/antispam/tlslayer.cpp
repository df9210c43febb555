#include "plugins/antispam/tlslayer.h"

#include "platform/net.h"
#include "plugins/antispam/textutil.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <mutex>

namespace antispam {

int TlsTimeOutMs = 300000;

namespace {

std::mutex tlsLock; // making, shutting down and freeing sessions
QString trustFile;

// Between attempts a call waits at most this long on the socket.
constexpr int AttemptWaitMs = 10000;

void SetBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Waits for events on the socket, never past the deadline.
bool WaitSocket(int fd, short events, int milliseconds, qint64 deadline)
{
    const qint64 left = deadline - TickNow();
    const int wait = int(qMax<qint64>(0, qMin<qint64>(left, milliseconds)));
    pollfd p{fd, events, 0};
    int rc;
    do
        rc = ::poll(&p, 1, wait);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// A write to a closed peer raises SIGPIPE inside OpenSSL; the thread holds
// it back while a call runs and takes it off afterwards.
class PipeGuard
{
public:
    PipeGuard()
    {
        sigemptyset(&FPipe);
        sigaddset(&FPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
    }
    ~PipeGuard()
    {
        const timespec zero{};
        while (sigtimedwait(&FPipe, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }

private:
    sigset_t FPipe;
    sigset_t FOld;
};

// Runs one TLS call until it gives bytes, fails or the deadline passes.
template <class Call>
int Attempt(TTlsSession session, Call call)
{
    qint64 deadline = 0;
    SetDeadline(TlsTimeOutMs, deadline);
    int r = 0;
    while (!DeadlinePassed(deadline)) {
        int e;
        {
            PipeGuard guard;
            ERR_clear_error();
            r = call();
            if (r > 0)
                return r;
            e = SSL_get_error(session, r);
        }
        ERR_clear_error();
        if (e == SSL_ERROR_NONE)
            return 1;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            return 0;
        WaitSocket(SSL_get_fd(session), e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN,
                   AttemptWaitMs, deadline);
    }
    return r > 0 ? r : 0;
}

} // namespace

void SetTlsTrustFile(const QString& fileName)
{
    std::lock_guard guard(tlsLock);
    trustFile = fileName;
}

bool BindTlsLibraries()
{
    static const bool ready = OPENSSL_init_ssl(0, nullptr) == 1;
    return ready;
}

void UnbindTlsLibraries()
{
}

bool CreateClientContext(int method, TTlsContext& context)
{
    context = nullptr;
    if (method != TlsMethodNegotiate || !BindTlsLibraries())
        return false;
    QString file;
    {
        std::lock_guard guard(tlsLock);
        file = trustFile;
    }
    SSL_CTX* ctx = zirk::platform::NewTlsClientContext(file);
    if (!ctx)
        return false;
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    context = ctx;
    return true;
}

void FreeTlsContext(TTlsContext context)
{
    if (context)
        SSL_CTX_free(context);
}

TTlsSession NewTlsSession(TTlsContext context, const QByteArray& serverName)
{
    if (!context || serverName.isEmpty())
        return nullptr;
    std::lock_guard guard(tlsLock);
    SSL* ssl = SSL_new(context);
    if (ssl && !zirk::platform::SetTlsServerName(ssl, serverName)) {
        SSL_free(ssl);
        ssl = nullptr;
    }
    ERR_clear_error();
    return ssl;
}

bool TlsAttachSocket(TTlsSession session, int handle)
{
    return session && handle >= 0 && SSL_set_fd(session, handle) == 1;
}

int TlsHandshake(TTlsSession session, bool asClient)
{
    if (!session || SSL_get_fd(session) < 0)
        return 0;
    SetBlocking(SSL_get_fd(session), false);
    return Attempt(
        session, [&] { return asClient ? SSL_connect(session) : SSL_accept(session); });
}

int TlsConnect(TTlsSession session)
{
    const int r = TlsHandshake(session, true);
    if (r < 1)
        return r;
    // The handshake goes on past a bad certificate; here it counts.
    return zirk::platform::TlsPeerReasons(session) == 0 ? r : 0;
}

int TlsRead(TTlsSession session, char* buffer, int count)
{
    if (!session || count <= 0)
        return 0;
    return Attempt(session, [&] { return SSL_read(session, buffer, count); });
}

int TlsWrite(TTlsSession session, const char* buffer, int count)
{
    if (!session || count <= 0)
        return 0;
    return Attempt(session, [&] { return SSL_write(session, buffer, count); });
}

bool TlsWaitForData(TTlsSession session, int milliseconds)
{
    if (!session)
        return false;
    if (SSL_pending(session) > 0)
        return true;
    qint64 deadline = 0;
    SetDeadline(milliseconds, deadline);
    return WaitSocket(SSL_get_fd(session), POLLIN, milliseconds, deadline);
}

void CloseTlsSession(TTlsSession session)
{
    if (!session)
        return;
    const int fd = SSL_get_fd(session);
    std::lock_guard guard(tlsLock);
    {
        // close_notify without waiting for the answer (the socket is still
        // non-blocking here).
        PipeGuard pipe;
        if (SSL_is_init_finished(session))
            SSL_shutdown(session);
    }
    SSL_free(session);
    if (fd >= 0)
        SetBlocking(fd, true);
    ERR_clear_error();
}

} // namespace antispam
