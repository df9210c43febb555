#include "plugins/antispam/tlslayer.h"

#include "platform/net.h"
#include "platform/tlsmodule.h"
#include "plugins/antispam/textutil.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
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

// The TLS library (the program's TLS module), loaded at the first call and
// kept; null while it cannot be loaded.
const zirk::platform::TlsFunctions* Tls()
{
    static std::atomic<const zirk::platform::TlsFunctions*> table{nullptr};
    const zirk::platform::TlsFunctions* tls = table.load();
    if (!tls) {
        tls = zirk::platform::TlsLibrary();
        table.store(tls);
    }
    return tls;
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
int Attempt(const zirk::platform::TlsFunctions* tls, TTlsSession session, zirk::platform::TlsFunctions::Call call,
            char* buffer, int count)
{
    using zirk::platform::TlsOutcome;
    qint64 deadline = 0;
    SetDeadline(TlsTimeOutMs, deadline);
    while (!DeadlinePassed(deadline)) {
        TlsOutcome outcome;
        {
            PipeGuard guard;
            const int r = tls->Attempt(session, call, buffer, count, outcome);
            if (r > 0)
                return r;
        }
        if (outcome.What != TlsOutcome::WantRead && outcome.What != TlsOutcome::WantWrite)
            return 0;
        WaitSocket(tls->Socket(session), outcome.What == TlsOutcome::WantWrite ? POLLOUT : POLLIN,
                   AttemptWaitMs, deadline);
    }
    return 0;
}

} // namespace

void SetTlsTrustFile(const QString& fileName)
{
    std::lock_guard guard(tlsLock);
    trustFile = fileName;
}

bool BindTlsLibraries()
{
    return Tls() != nullptr;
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
    TTlsContext ctx = Tls()->NewClientContext(file, nullptr);
    if (!ctx)
        return false;
    Tls()->KeepNoSessions(ctx);
    context = ctx;
    return true;
}

void FreeTlsContext(TTlsContext context)
{
    if (context)
        Tls()->FreeContext(context);
}

TTlsSession NewTlsSession(TTlsContext context, const QByteArray& serverName)
{
    if (!context || serverName.isEmpty())
        return nullptr;
    const zirk::platform::TlsFunctions* tls = Tls();
    std::lock_guard guard(tlsLock);
    TTlsSession ssl = tls->NewConnection(context, -1, nullptr);
    if (ssl && !tls->SetServerName(ssl, serverName)) {
        tls->FreeConnection(ssl, false);
        ssl = nullptr;
    }
    tls->ClearErrors();
    return ssl;
}

bool TlsAttachSocket(TTlsSession session, int handle)
{
    return session && handle >= 0 && Tls()->SetSocket(session, handle);
}

int TlsHandshake(TTlsSession session, bool asClient)
{
    const zirk::platform::TlsFunctions* tls = session ? Tls() : nullptr;
    if (!tls || tls->Socket(session) < 0)
        return 0;
    SetBlocking(tls->Socket(session), false);
    return Attempt(tls, session,
                   asClient ? zirk::platform::TlsFunctions::Handshake : zirk::platform::TlsFunctions::ServerHandshake,
                   nullptr, 0);
}

int TlsConnect(TTlsSession session)
{
    const int r = TlsHandshake(session, true);
    if (r < 1)
        return r;
    // The handshake goes on past a bad certificate; here it counts.
    return Tls()->PeerReasons(session) == 0 ? r : 0;
}

int TlsRead(TTlsSession session, char* buffer, int count)
{
    if (!session || count <= 0)
        return 0;
    return Attempt(Tls(), session, zirk::platform::TlsFunctions::Read, buffer, count);
}

int TlsWrite(TTlsSession session, const char* buffer, int count)
{
    if (!session || count <= 0)
        return 0;
    return Attempt(Tls(), session, zirk::platform::TlsFunctions::Write, const_cast<char*>(buffer), count);
}

bool TlsWaitForData(TTlsSession session, int milliseconds)
{
    if (!session)
        return false;
    if (Tls()->Pending(session))
        return true;
    qint64 deadline = 0;
    SetDeadline(milliseconds, deadline);
    return WaitSocket(Tls()->Socket(session), POLLIN, milliseconds, deadline);
}

void CloseTlsSession(TTlsSession session)
{
    if (!session)
        return;
    const zirk::platform::TlsFunctions* tls = Tls();
    const int fd = tls->Socket(session);
    std::lock_guard guard(tlsLock);
    {
        // close_notify without waiting for the answer (the socket is still
        // non-blocking here).
        PipeGuard pipe;
        tls->FreeConnection(session, true);
    }
    if (fd >= 0)
        SetBlocking(fd, true);
}

} // namespace antispam
