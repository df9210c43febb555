#pragma once
// A scripted TCP peer on 127.0.0.1 for session tests: it accepts one
// connection, sends what the test says and collects what arrives. Every
// wait keeps the test thread's event loop running (the session's reader
// thread hands its work over to it) and ends at a deadline.

#include "support/waituntil.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace zirk::test {

class TScriptedPeer
{
public:
    TScriptedPeer()
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(FListen, 4);
        socklen_t len = sizeof addr;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
    }
    ~TScriptedPeer()
    {
        Close();
        if (FListen >= 0)
            ::close(FListen);
    }
    TScriptedPeer(const TScriptedPeer&) = delete;
    TScriptedPeer& operator=(const TScriptedPeer&) = delete;

    int Port() const { return FPort; }
    bool Connected() const { return FConn >= 0; }

    bool Accept(int timeoutMs = 10000)
    {
        const bool ready = WaitUntil([this] { return Readable(FListen); }, timeoutMs);
        if (!ready)
            return false;
        FConn = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        return FConn >= 0;
    }

    bool Send(const QByteArray& data)
    {
        qsizetype done = 0;
        while (FConn >= 0 && done < data.size()) {
            const ssize_t n = ::send(FConn, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return FConn >= 0;
    }

    // Collects received bytes until Received holds what (or the peer
    // closed, or the time is up).
    bool ReadUntil(const QByteArray& what, int timeoutMs = 10000)
    {
        WaitUntil([&] { return Drain() || Received.contains(what); }, timeoutMs);
        return Received.contains(what);
    }

    // Waits until the other side closed the connection.
    bool WaitClosed(int timeoutMs = 10000)
    {
        return WaitUntil([this] { return Drain(); }, timeoutMs);
    }

    void Close()
    {
        if (FConn >= 0) {
            ::close(FConn);
            FConn = -1;
        }
    }

    QByteArray Received;

private:
    static bool Readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // Reads what is there; true once the other side has closed.
    bool Drain()
    {
        if (FConn < 0)
            return true;
        while (Readable(FConn)) {
            char buffer[4096];
            const ssize_t n = ::recv(FConn, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;
            Received.append(buffer, n);
        }
        return false;
    }

    int FListen = -1;
    int FConn = -1;
    int FPort = 0;
};

} // namespace zirk::test
