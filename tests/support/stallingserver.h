#pragma once
// A web server on 127.0.0.1 for download tests: it answers the first
// request with a head and ten bytes of a body of 100000, then sends nothing
// more while it holds the connection, until it goes; or, as a sender that
// goes away, closes the connection there or breaks it off.
#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace zirk::test {

class TStallingServer
{
public:
    enum class TAfter { Holds, Closes, Resets };

    explicit TStallingServer(TAfter after = TAfter::Holds)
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
        m_thread = std::thread([this, after] {
            m_client = accept(m_listen, nullptr, nullptr);
            if (m_client < 0)
                return;
            char buffer[4096];
            (void)recv(m_client, buffer, sizeof buffer, 0);
            const QByteArray answer = "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789";
            (void)send(m_client, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            if (after == TAfter::Holds)
                return;
            if (after == TAfter::Resets) {
                const linger abort{1, 0};
                setsockopt(m_client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            close(m_client);
            m_client = -1;
        });
    }
    ~TStallingServer()
    {
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        if (m_client >= 0)
            close(m_client);
        close(m_listen);
    }
    QByteArray Url() const { return "http://127.0.0.1:" + QByteArray::number(m_port) + "/t/slow.bin"; }

private:
    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace zirk::test
