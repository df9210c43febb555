#pragma once
// One-shot HTTP/1.0 file server: bound to one address, it hands one file
// out once, at a path made of a random token and the file's name; every
// other request gets a 404 page. Connections are served side by side on the
// server's own thread, each with a deadline for its whole request, so a slow
// or idle one holds nobody up; the callbacks run there too. Under a flood of
// connections the one asking for the file is kept: each address holds a few
// at most, and those whose request is not the file's go first. Once the file
// is handed out no one else is let in. The destructor stops and joins it.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace zirk::platform {

class OneShotHttpServer
{
public:
    OneShotHttpServer();
    ~OneShotHttpServer();
    OneShotHttpServer(const OneShotHttpServer&) = delete;
    OneShotHttpServer& operator=(const OneShotHttpServer&) = delete;

    // Called on the server's thread: bytes of the file written so far.
    std::function<void(qint64 sent)> OnProgress;
    // Called once on the server's thread when the file's connection ended;
    // true when the whole file went out.
    std::function<void(bool complete)> OnFinished;

    // Set before Start. Milliseconds a connection has, from its accept, to
    // send its whole request (default 10000).
    void SetRequestTimeout(int ms);
    // Milliseconds a connection may stay silent from its accept (default
    // 2000): idle ones go early.
    void SetIdleTimeout(int ms);
    // Milliseconds the file's connection may take nothing before it is
    // given up (default 60000).
    void SetStallTimeout(int ms);

    // Listens on address (a numeric IPv4 or IPv6 address) at the first free
    // port from firstPort up, serving filePath as name. False with *error
    // when the file cannot be opened or no port is free.
    bool Start(const QString& address, int firstPort, const QString& filePath, const QString& name,
               QString* error = nullptr);
    void Stop();

    int Port() const;
    // The path the file is served at: "/" token "/" the name, percent-encoded.
    QByteArray Path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zirk::platform
