#include "platform/httpserver.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zirk::platform {

namespace {

constexpr int RequestTimeoutMs = 15000;
constexpr int MaxRequestBytes = 8192;

QByteArray RandomToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

} // namespace

struct OneShotHttpServer::Impl
{
    int listenFd = -1;
    int wake[2] = {-1, -1};
    int port = 0;
    QByteArray path;
    QFile file;
    std::thread thread;
    std::atomic<bool> stopping{false};
    OneShotHttpServer* owner = nullptr;

    // Waits until fd is ready for events or the server is stopped.
    bool WaitFor(int fd, short events, int timeoutMs)
    {
        pollfd fds[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, timeoutMs);
        return n > 0 && !(fds[1].revents & POLLIN) && !stopping && (fds[0].revents & (events | POLLHUP | POLLERR));
    }

    bool WriteAll(int fd, const char* data, qint64 size)
    {
        while (size > 0) {
            if (!WaitFor(fd, POLLOUT, RequestTimeoutMs))
                return false;
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    QByteArray ReadRequestPath(int fd)
    {
        QByteArray request;
        char buffer[1024];
        while (!request.contains("\r\n\r\n") && !request.contains("\n\n") && request.size() < MaxRequestBytes) {
            if (!WaitFor(fd, POLLIN, RequestTimeoutMs))
                return {};
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, qsizetype(n));
        }
        const QList<QByteArray> words = request.left(request.indexOf('\n')).trimmed().split(' ');
        if (words.size() < 2 || words[0] != "GET")
            return {};
        return words[1];
    }

    // Serves one connection; true when it took the file.
    bool Serve(int fd)
    {
        const QByteArray requested = ReadRequestPath(fd);
        if (requested.isEmpty() || requested != path) {
            static const QByteArray body = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
            const QByteArray answer = "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
                                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            WriteAll(fd, answer.constData(), answer.size());
            return false;
        }
        const qint64 size = file.size();
        const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n";
        bool ok = WriteAll(fd, head.constData(), head.size());
        qint64 sent = 0;
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        while (ok && sent < size) {
            const qint64 n = file.read(chunk.data(), chunk.size());
            if (n <= 0) {
                ok = false;
                break;
            }
            ok = WriteAll(fd, chunk.constData(), n);
            if (ok) {
                sent += n;
                if (owner->OnProgress)
                    owner->OnProgress(sent);
            }
        }
        file.close();
        if (owner->OnFinished)
            owner->OnFinished(ok && sent == size);
        return true;
    }

    void Run()
    {
        while (!stopping) {
            if (!WaitFor(listenFd, POLLIN, -1))
                break;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                continue;
            const bool handedOut = Serve(fd);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            if (handedOut) {
                // Nobody else is let in, not even to wait.
                ::close(listenFd);
                listenFd = -1;
                break;
            }
        }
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

bool OneShotHttpServer::Start(const QString& address, int firstPort, const QString& filePath,
                              const QString& name, QString* error)
{
    const auto fail = [&](const char* text) {
        if (error)
            *error = QString::fromLatin1(text);
        Stop();
        return false;
    };
    Stop();
    d->stopping = false;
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
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), found->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
            d->listenFd = fd;
            d->port = port;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (d->listenFd < 0 || ::pipe2(d->wake, O_CLOEXEC) != 0)
        return fail("Can't open socket");
    d->path = '/' + RandomToken() + '/' + QUrl::toPercentEncoding(name);
    d->thread = std::thread([this] { d->Run(); });
    return true;
}

void OneShotHttpServer::Stop()
{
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
    return d->port;
}

QByteArray OneShotHttpServer::Path() const
{
    return d->path;
}

} // namespace zirk::platform
