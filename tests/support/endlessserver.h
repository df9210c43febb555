#pragma once
// A web server on 127.0.0.1 that never ends a body: every request gets a
// head (with the announced length, or none) and then data for as long as
// the client reads, until the client goes or the server does.
#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zirk::test {

class TEndlessServer
{
public:
    // announced < 0: no Content-Length.
    explicit TEndlessServer(qint64 announced = -1) : m_announced(announced)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        listen(m_listen, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~TEndlessServer()
    {
        m_stopping = true;
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    QByteArray Url(const char* name = "endless.bin") const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_port) + "/t/" + name;
    }
    // Bytes of body sent so far, over all requests.
    qint64 Sent() const { return m_sent; }

private:
    void Serve()
    {
        while (!m_stopping) {
            const int client = accept(m_listen, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[4096];
            (void)recv(client, buffer, sizeof buffer, 0);
            QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n";
            if (m_announced >= 0)
                head += "Content-Length: " + QByteArray::number(m_announced) + "\r\n";
            head += "\r\n";
            (void)send(client, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
            const QByteArray chunk(64 * 1024, 'z');
            while (!m_stopping) {
                pollfd p{client, POLLOUT, 0};
                if (poll(&p, 1, 200) <= 0)
                    continue;
                const ssize_t n = send(client, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                m_sent += n;
            }
            close(client);
        }
    }

    qint64 m_announced;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

} // namespace zirk::test
