#pragma once
// Proxy tunnelling of the session's connection: the proxy-kind table, the
// proxy record built from the session's settings, and the negotiation of a
// SOCKS 4, SOCKS 4A, SOCKS 5 or HTTP CONNECT tunnel on a connected byte
// stream. The negotiation writes straight to the stream: nothing of it, and
// so no proxy password, reaches the protocol log.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace zirk::platform {
class TcpClient;
}

// Kind names indexed by the account option "network/proxyserver/type":
// "" none, "4" SOCKS 4, "4A" SOCKS 4A, "5" SOCKS 5, "HTTPS" HTTP CONNECT
// (an HTTP proxy when polling), "IE" the system's settings (resolved by the
// main window before connecting).
extern const QStringList ProxyKindNames;

// The kind name of an option index; empty outside the table.
QString ProxyKindName(int index);

enum class TProxyVersion { None, Socks4, Socks4A, Socks5, HttpConnect };

// The version a kind name selects ("HTTPS", "4", "4A", "5", without regard
// to case); None for any other name, "IE" included.
TProxyVersion ProxyVersionOfKind(const QString& kind);

// A port setting read as a decimal integer, defaultPort when it is not one.
int ProxyPortOrDefault(const QString& port, int defaultPort);

// The socket handler's proxy record.
struct TProxyRecord
{
    QByteArray Host;
    int Port = 1080;
    bool Authentication = false; // user name and password
    QByteArray Username;
    QByteArray Password;
    TProxyVersion Version = TProxyVersion::None;
};

// The record of socket mode from the session's proxy settings: port 1080
// when ProxyPort is not a number, authentication when ProxyUser is not
// empty. Texts go to the wire as UTF-8.
TProxyRecord SocketProxyRecord(const QString& proxyKind, const QString& proxyHost,
                               const QString& proxyPort, const QString& proxyUser,
                               const QString& proxyPassword);

// Failure texts of the HTTP CONNECT tunnel.
extern const QString ProxyAbortText; // "Software caused connection abort."
extern const QString ProxyResetText; // "Connection reset by peer."

// The byte stream a tunnel is negotiated on (the TCP connection to the
// proxy). Time-outs are in milliseconds.
class TProxyStream
{
public:
    enum class ReadStatus { Data, Closed, TimedOut, Failed };

    virtual ~TProxyStream() = default;
    // Writes all of data; false with error on failure.
    virtual bool Write(QByteArrayView data, int timeoutMs, QString& error) = 0;
    // Waits at most timeoutMs for data and appends up to maxBytes of it.
    virtual ReadStatus Read(QByteArray& out, int maxBytes, int timeoutMs, QString& error) = 0;
    // False once the peer has closed the connection or it failed.
    virtual bool IsConnected() const = 0;
};

// TProxyStream over a connected TCP client of platform/net.
class TTcpProxyStream : public TProxyStream
{
public:
    explicit TTcpProxyStream(zirk::platform::TcpClient& client) : m_client(client) {}
    bool Write(QByteArrayView data, int timeoutMs, QString& error) override;
    ReadStatus Read(QByteArray& out, int maxBytes, int timeoutMs, QString& error) override;
    bool IsConnected() const override;

private:
    zirk::platform::TcpClient& m_client;
};

// What a negotiation may take and how it learns the time and addresses;
// the defaults serve the session, tests replace them.
struct TProxyOptions
{
    // The whole exchange with the proxy.
    int TimeLimitMs = 60000;
    // Milliseconds of a monotonic clock.
    std::function<qint64()> NowMs;
    // IPv4 addresses of a host in dotted form (SOCKS 4 sends the target's
    // address); empty with error set when it cannot be resolved.
    std::function<QList<QByteArray>(const QByteArray& host, QString& error)> ResolveIPv4;
};

// Negotiates the tunnel of proxy.Version to host:port on stream, which is
// connected to the proxy. True when the tunnel stands (also for version
// None, where nothing is exchanged); otherwise false with error set.
bool NegotiateProxy(TProxyStream& stream, const TProxyRecord& proxy, const QByteArray& host,
                    int port, QString& error, const TProxyOptions& options = {});

// The session's connect: a TCP connection to the proxy (or, without a
// proxy version, to host:port) within timeoutMs, then the tunnel to
// host:port. False with error when either fails; the client is then closed.
bool ConnectThroughProxy(zirk::platform::TcpClient& client, const TProxyRecord& proxy,
                         const QByteArray& host, int port, int timeoutMs, QString& error,
                         const TProxyOptions& options = {});
