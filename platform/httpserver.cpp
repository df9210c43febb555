/*
 * Serves one file over HTTP from a background thread that waits on its sockets with poll. Start
 * opens the file, binds a port and builds the path before it launches Run. Each round of Run reads
 * requests and writes answers, then accepts newcomers, then ends overdue connections. A request
 * for the path goes from Read to HandOut, which closes the listening socket and drops the other
 * connections; Write then sends the file in chunks and Finish reports the outcome. Impl has no
 * lock: Start fills it before the thread exists, and Stop joins the thread before it closes the
 * descriptors and the file.
 */
#include "platform/httpserver.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zirk::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Compared after a received block is appended, so the buffer can end above this: 8191 bytes plus a
// block of 2048 make 10239.
constexpr int MaxRequestBytes = 8192;
// Connections waiting for their request at once, and from one address. A
// newcomer over either pushes out the oldest connection that is not on its
// way to the file's path, of that address or else of the busiest one.
constexpr size_t MaxConnections = 32;
constexpr int MaxPerPeer = 8;
// Connections taken from the queue in one round, so reads come between.
constexpr int AcceptsPerRound = 64;
constexpr int ListenBacklog = 64;
constexpr qint64 ChunkSize = 64 * 1024;

// Four 32-bit words from the system's generator give 16 bytes, so 32 hex digits.
QByteArray RandomToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

QByteArray NotFoundAnswer()
{
    static const QByteArray body = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
    return "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

// The path of a GET request head, or empty.
QByteArray PeerAddress(const sockaddr_storage& addr)
{
    // The port is left out, so that connections from one host compare equal. The result is raw
    // bytes, 16 for IPv6 and 4 for IPv4, meant for comparing and not for display.
    if (addr.ss_family == AF_INET6)
        return QByteArray(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr), 16);
    return QByteArray(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in&>(addr).sin_addr), 4);
}

QByteArray RequestPath(const QByteArray& head)
{
    // "GET /t/a.bin HTTP/1.1" splits into three words and yields "/t/a.bin". Trimming takes off
    // the CR, which would otherwise stick to the path when the line has no version.
    const QList<QByteArray> words = head.left(head.indexOf('\n')).trimmed().split(' ');
    if (words.size() < 2 || words[0] != "GET")
        return {};
    return words[1];
}

} // namespace

struct OneShotHttpServer::Impl
{
    struct Connection
    {
        int fd = -1;
        QByteArray peer;        // the address it came from
        QByteArray in;
        QByteArray out;
        // Set at accept, moved once by the first bytes of the request, again at the hand-out, and
        // then by each send on the file's connection.
        Clock::time_point deadline;
        bool answered = false;  // the request is read; out is its answer
        bool file = false;      // the connection the file goes to
        qint64 headLeft = 0;    // bytes of its answer's head still to send
    };

    int listenFd = -1;
    // A pipe: Run polls the read end, and Stop writes a byte to the other to end a wait that may
    // have no timeout.
    int wake[2] = {-1, -1};
    int port = 0;
    int requestTimeoutMs = 10000;
    int idleTimeoutMs = 2000;
    int stallTimeoutMs = 60000;
    QByteArray path;
    QFile file;
    std::thread thread;
    std::atomic<bool> stopping{false};
    OneShotHttpServer* owner = nullptr;
    std::vector<Connection> connections;
    qint64 sent = 0;

    // Only marks the entry with fd -1. The erase_if calls remove it later, so indexes and
    // references into connections stay valid during a round, and a second Drop does nothing.
    static void Drop(Connection& c)
    {
        if (c.fd >= 0) {
            ::shutdown(c.fd, SHUT_RDWR);
            ::close(c.fd);
        }
        c.fd = -1;
    }

    // The socket is closed before the callback runs. c.file stays true, which lets Run see that
    // the hand-out took place even if it ended within the same round.
    void Finish(Connection& c, bool complete)
    {
        file.close();
        Drop(c);
        if (owner->OnFinished)
            owner->OnFinished(complete);
    }

    // True while what c sent so far may still be the request for the file.
    bool OnItsWay(const Connection& c) const
    {
        // With path "/ab/f" the wanted text is "GET /ab/f ": "GET /a" passes as a prefix of it,
        // "GET /x" fails. The closing space rejects "/ab/f2". Empty input counts as not on its
        // way, or silent connections could not be pushed out.
        const QByteArray wanted = "GET " + path + ' ';
        return !c.in.isEmpty() && c.in.size() <= wanted.size() ? wanted.startsWith(c.in) : c.in.startsWith(wanted);
    }

    // The connection to push out for a newcomer from peer: not the file's,
    // not one on its way to it; of peer when it is at its limit, else of
    // the address holding the most; the oldest. connections.size() when
    // there is none.
    size_t Victim(const QByteArray& peer) const
    {
        QHash<QByteArray, int> held;
        for (const Connection& c : connections) {
            if (c.fd >= 0)
                ++held[c.peer];
        }
        QByteArray from = peer;
        // Below its own limit the newcomer got here because the server is full. If A holds 5 and B
        // holds 3, one of A's goes, provided A has one that may be dropped; on a tie the address
        // met first stays chosen.
        if (held.value(peer) < MaxPerPeer) {
            int most = 0;
            for (const Connection& c : connections) {
                if (c.fd >= 0 && !c.file && !OnItsWay(c) && held.value(c.peer) > most) {
                    most = held.value(c.peer);
                    from = c.peer;
                }
            }
        }
        // New connections are appended and erase_if keeps the order, so the first match is the
        // oldest.
        for (size_t i = 0; i < connections.size(); ++i) {
            const Connection& c = connections[i];
            if (c.fd >= 0 && !c.file && c.peer == from && !OnItsWay(c))
                return i;
        }
        return connections.size();
    }

    void Accept(Clock::time_point now)
    {
        for (int round = 0; round < AcceptsPerRound && listenFd >= 0; ++round) {
            sockaddr_storage addr{};
            socklen_t length = sizeof addr;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // The listening socket is non-blocking, so an empty queue ends the loop here; poll
            // reports the next arrival.
            if (fd < 0)
                return;
            Connection c;
            c.fd = fd;
            c.peer = PeerAddress(addr);
            // With the defaults this is 2000 ms, until Read sees the first bytes and grants the
            // request time.
            c.deadline = now + std::chrono::milliseconds(std::min(idleTimeoutMs, requestTimeoutMs));
            // A request already there is read at once: the file's may be
            // among them.
            Read(c, now);
            if (c.fd < 0)
                continue;
            // HandOut has already dropped the others, since c is not in the list yet, and closed
            // the listening socket, so there is nothing left to accept.
            if (c.file) {
                connections.push_back(std::move(c));
                std::erase_if(connections, [](const Connection& o) { return o.fd < 0; });
                return;
            }
            const auto peerCount = std::count_if(connections.begin(), connections.end(), [&](const Connection& o) {
                return o.fd >= 0 && o.peer == c.peer;
            });
            const bool live = std::count_if(connections.begin(), connections.end(),
                                            [](const Connection& o) { return o.fd >= 0; }) >= qsizetype(MaxConnections);
            if (peerCount >= MaxPerPeer || live) {
                const size_t victim = Victim(c.peer);
                // Nothing can be pushed out, so the newcomer goes itself, unless it seems to ask
                // for the file. In that case it is let in above the limits.
                if (victim == connections.size() && !OnItsWay(c)) {
                    Drop(c);
                    continue;
                }
                if (victim != connections.size())
                    Drop(connections[victim]);
            }
            connections.push_back(std::move(c));
            std::erase_if(connections, [](const Connection& o) { return o.fd < 0; });
        }
    }

    // The file goes to c: nobody else is let in, not even to wait.
    void HandOut(Connection& c, Clock::time_point now)
    {
        ::close(listenFd);
        // The -1 also serves as the mark that the file is taken: Run stops polling the socket, and
        // Read hands out only while it is open.
        listenFd = -1;
        for (Connection& other : connections) {
            if (&other != &c)
                Drop(other);
        }
        c.file = true;
        c.out = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                + QByteArray::number(file.size()) + "\r\nConnection: close\r\n\r\n";
        // Lets Write keep the head's bytes out of the progress count.
        c.headLeft = c.out.size();
        c.deadline = now + std::chrono::milliseconds(stallTimeoutMs);
    }

    void Read(Connection& c, Clock::time_point now)
    {
        char buffer[2048];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // EAGAIN and EINTR only mean no data now. Zero means the peer has closed its side, and
            // other errors end the connection too.
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                Drop(c);
            return;
        }
        // Only the first bytes move the deadline. Later ones do not, so a request sent byte by
        // byte cannot stretch its time, and a 404 answer must go out within the same limit.
        if (c.in.isEmpty())
            c.deadline = now + std::chrono::milliseconds(requestTimeoutMs);
        c.in.append(buffer, qsizetype(n));
        const bool whole = c.in.contains("\r\n\r\n") || c.in.contains("\n\n");
        // Without the blank line that ends a head, reading goes on until the size limit; a head
        // that reaches it unfinished is answered with 404.
        if (!whole && c.in.size() < MaxRequestBytes)
            return;
        c.answered = true;
        if (whole && listenFd >= 0 && RequestPath(c.in) == path)
            HandOut(c, now);
        else
            c.out = NotFoundAnswer();
    }

    // Sends what it can; the file's connection is fed chunk by chunk.
    void Write(Connection& c, Clock::time_point now)
    {
        // The next chunk is read only when the last has gone out completely, so at most one chunk
        // of the file is in memory.
        if (c.file && c.out.isEmpty()) {
            if (sent >= file.size()) {
                Finish(c, true);
                return;
            }
            QByteArray chunk(ChunkSize, Qt::Uninitialized);
            const qint64 n = file.read(chunk.data(), chunk.size());
            if (n <= 0) {
                Finish(c, false);
                return;
            }
            chunk.truncate(n);
            c.out = chunk;
        }
        // MSG_NOSIGNAL turns a closed peer into an error code; otherwise SIGPIPE could end the
        // process.
        const ssize_t n = ::send(c.fd, c.out.constData(), size_t(c.out.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            if (c.file)
                Finish(c, false);
            else
                Drop(c);
            return;
        }
        c.out.remove(0, n);
        if (!c.file) {
            if (c.out.isEmpty())
                Drop(c);
            return;
        }
        c.deadline = now + std::chrono::milliseconds(stallTimeoutMs);
        // With a head of 120 bytes, a send of 100 leaves headLeft at 20 and sent at 0. After
        // another 20, a full chunk adds 65536 to sent.
        const qint64 ofHead = qMin<qint64>(n, c.headLeft);
        c.headLeft -= ofHead;
        if (n > ofHead) {
            sent += n - ofHead;
            if (owner->OnProgress)
                owner->OnProgress(sent);
        }
        // Ends right after the last byte instead of waiting for another round. An empty file is
        // complete here as soon as its head is out.
        if (c.out.isEmpty() && c.headLeft == 0 && sent >= file.size())
            Finish(c, true);
    }

    void Run()
    {
        bool handedOut = false;
        while (!stopping) {
            std::vector<pollfd> fds;
            fds.push_back({wake[0], POLLIN, 0});
            if (listenFd >= 0)
                fds.push_back({listenFd, POLLIN, 0});
            const size_t first = fds.size();
            Clock::time_point next = Clock::time_point::max();
            for (const Connection& c : connections) {
                // Built anew each round, so that fds[first + i] belongs to connections[i]. An
                // answered connection is watched for writing only.
                fds.push_back({c.fd, short(c.answered ? POLLOUT : POLLIN), 0});
                next = std::min(next, c.deadline);
            }
            int timeoutMs = -1;
            if (next != Clock::time_point::max()) {
                // The cast cuts fractions off, so 0.6 ms left would become 0 and the loop would
                // spin; the added 1 waits past the deadline. The 60000 cap just causes an extra
                // round.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
                timeoutMs = int(std::clamp<long long>(left + 1, 0, 60000));
            }
            if (::poll(fds.data(), nfds_t(fds.size()), timeoutMs) < 0 && errno != EINTR)
                break;
            if ((fds[0].revents & POLLIN) || stopping)
                break;
            const Clock::time_point now = Clock::now();
            // The listening socket is at index 1 only when it was polled, which makes first 2. It
            // is tested again below because a Read in this round may have closed it.
            const bool incoming = first == 2 && (fds[1].revents & POLLIN);
            const size_t polled = connections.size();
            for (size_t i = 0; i < polled; ++i) {
                Connection& c = connections[i];
                if (c.fd >= 0 && fds[first + i].revents)
                    c.answered ? Write(c, now) : Read(c, now);
            }
            if (incoming && listenFd >= 0)
                Accept(now);
            for (Connection& c : connections) {
                if (c.fd >= 0 && now >= c.deadline) {
                    if (c.file)
                        Finish(c, false);
                    else
                        Drop(c);
                }
                // Noted before the erase, while an entry that has just finished is still in the
                // list.
                handedOut = handedOut || c.file;
            }
            std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
            if (handedOut && connections.empty())
                break;
        }
        for (Connection& c : connections)
            Drop(c);
        connections.clear();
    }
};

OneShotHttpServer::OneShotHttpServer() : d(std::make_unique<Impl>())
{
    d->owner = this;
}

OneShotHttpServer::~OneShotHttpServer()
{
    Stop();
}

// Zero and negative times become 1 ms, here and in the two setters below. The server thread reads
// these fields without a lock, so they must not change while it runs.
void OneShotHttpServer::SetRequestTimeout(int ms)
{
    d->requestTimeoutMs = qMax(1, ms);
}

void OneShotHttpServer::SetIdleTimeout(int ms)
{
    d->idleTimeoutMs = qMax(1, ms);
}

void OneShotHttpServer::SetStallTimeout(int ms)
{
    d->stallTimeoutMs = qMax(1, ms);
}

bool OneShotHttpServer::Start(const QString& address, int firstPort, const QString& filePath,
                              const QString& name, QString* error)
{
    // Stop undoes whatever was opened so far, so a failed Start leaves no descriptor behind.
    const auto fail = [&](const char* text) {
        if (error)
            *error = QString::fromLatin1(text);
        Stop();
        return false;
    };
    // Ends and joins an earlier run first, so the fields below can be changed while no thread
    // reads them.
    Stop();
    d->stopping = false;
    d->sent = 0;
    d->file.setFileName(filePath);
    if (!d->file.open(QIODevice::ReadOnly))
        return fail("Can't open file");
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = address.trimmed().toLatin1();
    if (host.isEmpty() || ::getaddrinfo(host.constData(), "0", &hints, &found) != 0 || !found)
        return fail("Can't open socket");
    // Port 0 would let the system pick one and leave Port() at 0, so the search starts at 1. If
    // 8000 is taken, 8001 is tried next.
    for (int port = qMax(1, firstPort); port < 65536 && d->listenFd < 0; ++port) {
        const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        sockaddr_storage addr{};
        memcpy(&addr, found->ai_addr, found->ai_addrlen);
        if (found->ai_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(quint16(port));
        else
            reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(quint16(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), found->ai_addrlen) == 0
            && ::listen(fd, ListenBacklog) == 0) {
            d->listenFd = fd;
            d->port = port;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (d->listenFd < 0 || ::pipe2(d->wake, O_CLOEXEC) != 0)
        return fail("Can't open socket");
    // The name "my file.bin" becomes "my%20file.bin". Requests are compared with this encoded form
    // byte by byte. It must be set before the thread starts.
    d->path = '/' + RandomToken() + '/' + QUrl::toPercentEncoding(name);
    d->thread = std::thread([this] { d->Run(); });
    return true;
}

void OneShotHttpServer::Stop()
{
    // The order matters: flag, wake-up byte, join, and only then closing, since the thread uses
    // these descriptors until it ends. Calling it again, or before Start, finds nothing left to
    // do.
    d->stopping = true;
    if (d->wake[1] >= 0)
        (void)::write(d->wake[1], "x", 1);
    if (d->thread.joinable())
        d->thread.join();
    for (int* fd : {&d->listenFd, &d->wake[0], &d->wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    d->file.close();
    d->port = 0;
}

int OneShotHttpServer::Port() const
{
    // Stays set after the file has gone out, until Stop resets it to 0.
    return d->port;
}

QByteArray OneShotHttpServer::Path() const
{
    return d->path;
}

} // namespace zirk::platform
