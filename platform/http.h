#pragma once
// Blocking HTTP/1.1 client (libcurl): a POST with time-outs through an
// optional HTTP or SOCKS proxy, giving the status, the raw header lines and
// the body. One thread uses a client at a time; Abort may be called from
// any thread. libcurl is loaded when the first client is made; without it
// every request fails with the reason.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace zirk::platform {

enum class HttpProxyType {
    None,   // direct, whatever the environment says
    Http,   // an HTTP proxy (CONNECT for https addresses)
    Socks4, // the target's IPv4 address resolved here
    Socks4a,
    Socks5, // the target sent as a host name
};

struct HttpProxy
{
    HttpProxyType Type = HttpProxyType::None;
    QByteArray Host;
    int Port = 0;
    // Sent when not empty: the SOCKS 4 user id, the SOCKS 5 user name and
    // password, or basic authentication with an HTTP proxy.
    QByteArray User;
    QByteArray Password;
};

struct HttpResponse
{
    int Status = 0;                 // e.g. 200
    QByteArray StatusLine;          // e.g. "HTTP/1.1 200 OK"
    QList<QByteArray> HeaderLines;  // raw, without line ends, status line first
    QByteArray Body;
    // A download whose server closed or broke the connection before the
    // whole body arrived.
    bool CutShort = false;
};

class HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void SetProxy(const HttpProxy& proxy);
    // Time-outs in milliseconds; 0 means none. Defaults: 60000 each.
    void SetConnectTimeout(int ms);
    void SetTimeout(int ms);
    // Milliseconds a download may go without a byte before it is given up
    // (default 60000; 0 means never).
    void SetStallTimeout(int ms);
    // Largest body accepted (default 64 MiB); a longer one fails the request.
    void SetMaxBodySize(qint64 bytes);

    // POSTs body to url (http or https only). True when a response arrived,
    // whatever its status; false with *error when none did.
    bool Post(const QByteArray& url, const QByteArray& contentType, const QByteArray& body,
              HttpResponse& response, QString* error = nullptr);

    // GETs an http:// url directly (no proxy), handing the body to sink
    // piece by piece; sink returning false stops the download. The response
    // keeps the status and headers, not the body. Only the body of a 200 or
    // 206 answer is a download: any other status (a redirect too) fails with
    // the server's status in *error, and so does a transfer that failed,
    // stalled or was stopped.
    bool Get(const QByteArray& url, const std::function<bool(const char* data, qint64 size)>& sink,
             HttpResponse& response, QString* error = nullptr);
    // Any thread: fails the running and every later request at once.
    void Abort();
    bool IsAborted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zirk::platform
