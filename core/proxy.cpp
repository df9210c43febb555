#include "core/proxy.h"

#include "platform/net.h"

#include <chrono>

const QStringList ProxyKindNames = {
    QString(), QStringLiteral("4"), QStringLiteral("4A"),
    QStringLiteral("5"), QStringLiteral("HTTPS"), QStringLiteral("IE"),
};

const QString ProxyAbortText = QStringLiteral("Software caused connection abort.");
const QString ProxyResetText = QStringLiteral("Connection reset by peer.");

QString ProxyKindName(int index)
{
    return index >= 0 && index < ProxyKindNames.size() ? ProxyKindNames.at(index) : QString();
}

TProxyVersion ProxyVersionOfKind(const QString& kind)
{
    if (kind.compare(QLatin1String("HTTPS"), Qt::CaseInsensitive) == 0)
        return TProxyVersion::HttpConnect;
    if (kind == QLatin1String("4"))
        return TProxyVersion::Socks4;
    if (kind.compare(QLatin1String("4A"), Qt::CaseInsensitive) == 0)
        return TProxyVersion::Socks4A;
    if (kind == QLatin1String("5"))
        return TProxyVersion::Socks5;
    return TProxyVersion::None;
}

int ProxyPortOrDefault(const QString& port, int defaultPort)
{
    bool ok = false;
    const int value = port.toInt(&ok, 10);
    return ok ? value : defaultPort;
}

TProxyRecord SocketProxyRecord(const QString& proxyKind, const QString& proxyHost,
                               const QString& proxyPort, const QString& proxyUser,
                               const QString& proxyPassword)
{
    TProxyRecord record;
    record.Host = proxyHost.toUtf8();
    record.Port = ProxyPortOrDefault(proxyPort, 1080);
    record.Authentication = !proxyUser.isEmpty();
    record.Username = proxyUser.toUtf8();
    record.Password = proxyPassword.toUtf8();
    record.Version = ProxyVersionOfKind(proxyKind);
    return record;
}

// --- TTcpProxyStream ------------------------------------------------------

bool TTcpProxyStream::Write(QByteArrayView data, int timeoutMs, QString& error)
{
    return m_client.Write(data, &error, timeoutMs);
}

TProxyStream::ReadStatus TTcpProxyStream::Read(QByteArray& out, int maxBytes, int timeoutMs,
                                               QString& error)
{
    using R = zirk::platform::TcpClient::ReadResult;
    switch (m_client.Read(out, timeoutMs, maxBytes)) {
    case R::Data:
        return ReadStatus::Data;
    case R::Closed:
        return ReadStatus::Closed;
    case R::TimedOut:
        return ReadStatus::TimedOut;
    case R::Aborted:
    case R::Failed:
        break;
    }
    error = m_client.ErrorText();
    return ReadStatus::Failed;
}

bool TTcpProxyStream::IsConnected() const
{
    return m_client.IsConnected();
}

// --- Negotiation ----------------------------------------------------------

namespace {

const QString TimedOutText = QStringLiteral("The proxy did not answer in time.");
const QString ClosedText = QStringLiteral("The proxy closed the connection.");
const QString BadReplyText = QStringLiteral("The SOCKS proxy sent an invalid reply.");
const QString BadHttpReplyText = QStringLiteral("The HTTP proxy sent an invalid reply.");
// The longest header of an HTTP proxy's answer taken.
constexpr qsizetype MaxHttpReplyHeader = 16 * 1024;

qint64 SteadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QList<QByteArray> SystemResolveIPv4(const QByteArray& host, QString& error)
{
    return zirk::platform::ResolveHost(host, zirk::platform::AddressFamily::IPv4, &error);
}

// One exchange with the proxy, bounded by one deadline.
class Exchange
{
public:
    Exchange(TProxyStream& stream, const TProxyOptions& options, QString& error)
        : m_stream(stream), m_now(options.NowMs ? options.NowMs : SteadyNowMs), m_error(error)
    {
        m_deadline = m_now() + options.TimeLimitMs;
    }

    qint64 Remaining() const { return m_deadline - m_now(); }

    int RemainingMs() const
    {
        const qint64 left = Remaining();
        return left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : int(left);
    }

    bool Write(const QByteArray& data)
    {
        if (Remaining() <= 0)
            return Fail(TimedOutText);
        QString error;
        if (!m_stream.Write(data, RemainingMs(), error))
            return Fail(error.isEmpty() ? ClosedText : error);
        return true;
    }

    // Reads exactly n bytes into out (replacing it), never more.
    bool ReadExactly(int n, QByteArray& out)
    {
        out.clear();
        while (out.size() < n) {
            if (Remaining() <= 0)
                return Fail(TimedOutText);
            QString error;
            switch (m_stream.Read(out, int(n - out.size()), RemainingMs(), error)) {
            case TProxyStream::ReadStatus::Data:
                break;
            case TProxyStream::ReadStatus::Closed:
                return Fail(ClosedText);
            case TProxyStream::ReadStatus::TimedOut:
                return Fail(TimedOutText);
            case TProxyStream::ReadStatus::Failed:
                return Fail(error.isEmpty() ? ClosedText : error);
            }
        }
        return true;
    }

    bool Fail(const QString& text)
    {
        m_error = text;
        return false;
    }

    TProxyStream& Stream() { return m_stream; }

private:
    TProxyStream& m_stream;
    std::function<qint64()> m_now;
    QString& m_error;
    qint64 m_deadline = 0;
};

QByteArray PortBytes(int port)
{
    QByteArray out(2, '\0');
    out[0] = char((port >> 8) & 0xff);
    out[1] = char(port & 0xff);
    return out;
}

// Four address bytes of a dotted IPv4 text; false when it is not one.
bool ParseIPv4(const QByteArray& text, QByteArray& out)
{
    const QList<QByteArray> parts = text.split('.');
    if (parts.size() != 4)
        return false;
    out.clear();
    for (const QByteArray& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok || part.isEmpty() || value < 0 || value > 255)
            return false;
        out.append(char(value));
    }
    return true;
}

QString Socks4ReplyText(unsigned char code)
{
    switch (code) {
    case 0x5b:
        return QStringLiteral("SOCKS4 request rejected or failed.");
    case 0x5c:
        return QStringLiteral(
            "SOCKS4 request rejected: the proxy cannot reach the identd of this computer.");
    case 0x5d:
        return QStringLiteral(
            "SOCKS4 request rejected: identd reports a different user id.");
    default:
        return QStringLiteral("SOCKS4 request rejected with the unknown code %1.").arg(code);
    }
}

QString Socks5ReplyText(unsigned char code)
{
    switch (code) {
    case 1:
        return QStringLiteral("General SOCKS server failure.");
    case 2:
        return QStringLiteral("Connection not allowed by the SOCKS proxy's rules.");
    case 3:
        return QStringLiteral("Network unreachable.");
    case 4:
        return QStringLiteral("Host unreachable.");
    case 5:
        return QStringLiteral("Connection refused.");
    case 6:
        return QStringLiteral("TTL expired.");
    case 7:
        return QStringLiteral("Command not supported by the SOCKS proxy.");
    case 8:
        return QStringLiteral("Address type not supported by the SOCKS proxy.");
    default:
        return QStringLiteral("SOCKS5 request rejected with the unknown code %1.").arg(code);
    }
}

bool ValidPort(Exchange& x, int port)
{
    if (port < 0 || port > 0xffff)
        return x.Fail(QStringLiteral("Invalid port %1.").arg(port));
    return true;
}

bool NegotiateSocks4(Exchange& x, const TProxyRecord& proxy, const QByteArray& host, int port,
                     bool socks4a, const TProxyOptions& options)
{
    if (!ValidPort(x, port))
        return false;
    if (proxy.Username.contains('\0') || (socks4a && host.contains('\0')))
        return x.Fail(QStringLiteral("Invalid SOCKS4 user name or host name."));
    QByteArray address;
    if (socks4a) {
        address = QByteArray("\0\0\0\1", 4);
    } else if (!ParseIPv4(host, address)) {
        QString error;
        const auto resolve = options.ResolveIPv4 ? options.ResolveIPv4 : SystemResolveIPv4;
        const QList<QByteArray> found = resolve(host, error);
        if (found.isEmpty() || !ParseIPv4(found.first(), address)) {
            return x.Fail(error.isEmpty()
                              ? QStringLiteral("No IPv4 address for \"%1\".")
                                    .arg(QString::fromUtf8(host))
                              : error);
        }
    }
    QByteArray request;
    request.append(char(4)).append(char(1)).append(PortBytes(port)).append(address);
    request.append(proxy.Username).append('\0');
    if (socks4a)
        request.append(host).append('\0');
    if (!x.Write(request))
        return false;
    QByteArray reply;
    if (!x.ReadExactly(8, reply))
        return false;
    const auto code = static_cast<unsigned char>(reply.at(1));
    if (code != 0x5a)
        return x.Fail(Socks4ReplyText(code));
    return true;
}

bool NegotiateSocks5(Exchange& x, const TProxyRecord& proxy, const QByteArray& host, int port)
{
    if (!ValidPort(x, port))
        return false;
    if (host.size() > 255)
        return x.Fail(QStringLiteral("The host name is too long for a SOCKS5 proxy."));
    const bool login = proxy.Authentication;
    if (login && (proxy.Username.size() > 255 || proxy.Password.size() > 255))
        return x.Fail(QStringLiteral("The SOCKS5 user name or password is too long."));

    // Greeting: exactly one method.
    const char method = login ? 2 : 0;
    QByteArray greeting;
    greeting.append(char(5)).append(char(1)).append(method);
    if (!x.Write(greeting))
        return false;
    QByteArray reply;
    if (!x.ReadExactly(2, reply))
        return false;
    if (reply.at(0) != 5)
        return x.Fail(BadReplyText);
    if (static_cast<unsigned char>(reply.at(1)) == 0xff)
        return x.Fail(
            QStringLiteral("The SOCKS5 proxy accepts none of the offered authentication methods."));
    if (reply.at(1) != method)
        return x.Fail(BadReplyText);

    if (login) {
        QByteArray auth;
        auth.append(char(1));
        auth.append(char(proxy.Username.size())).append(proxy.Username);
        auth.append(char(proxy.Password.size())).append(proxy.Password);
        if (!x.Write(auth))
            return false;
        if (!x.ReadExactly(2, reply))
            return false;
        if (reply.at(1) != 0)
            return x.Fail(QStringLiteral("The SOCKS5 proxy refused the user name or password."));
    }

    // The target always goes as a domain name.
    QByteArray request;
    request.append(char(5)).append(char(1)).append(char(0)).append(char(3));
    request.append(char(host.size())).append(host).append(PortBytes(port));
    if (!x.Write(request))
        return false;
    if (!x.ReadExactly(4, reply))
        return false;
    if (reply.at(0) != 5)
        return x.Fail(BadReplyText);
    const auto code = static_cast<unsigned char>(reply.at(1));
    if (code != 0)
        return x.Fail(Socks5ReplyText(code));
    // The bound address, read according to its type, then the port.
    int addressSize = 0;
    switch (reply.at(3)) {
    case 1:
        addressSize = 4;
        break;
    case 4:
        addressSize = 16;
        break;
    case 3: {
        QByteArray length;
        if (!x.ReadExactly(1, length))
            return false;
        addressSize = static_cast<unsigned char>(length.at(0));
        break;
    }
    default:
        return x.Fail(BadReplyText);
    }
    QByteArray bound;
    return x.ReadExactly(addressSize + 2, bound);
}

bool NegotiateHttpConnect(Exchange& x, const TProxyRecord& proxy, const QByteArray& host,
                          int port)
{
    const QByteArray target = host.trimmed() + ':' + QByteArray::number(port);
    QByteArray request = "CONNECT " + target + " HTTP/1.1\r\n";
    if (proxy.Authentication && !proxy.Username.isEmpty()) {
        request += "Proxy-Authorization: Basic "
                   + (proxy.Username + ':' + proxy.Password).toBase64() + "\r\n";
    }
    request += "Connection: Keep-Alive\r\n";
    request += "Proxy-Connection: Keep-Alive\r\n";
    request += "Host: " + target + "\r\n";
    request += "\r\n";

    QString error;
    if (x.Remaining() <= 0 || !x.Stream().Write(request, x.RemainingMs(), error))
        return x.Fail(error.isEmpty() ? ProxyAbortText : error);

    // Read until the blank line; whatever follows it in the same reads is
    // dropped.
    QByteArray reply;
    while (x.Stream().IsConnected() && !reply.contains("\r\n\r\n")) {
        if (x.Remaining() <= 0)
            return x.Fail(ProxyAbortText);
        if (reply.size() > MaxHttpReplyHeader)
            return x.Fail(BadHttpReplyText);
        switch (x.Stream().Read(reply, 128, x.RemainingMs(), error)) {
        case TProxyStream::ReadStatus::Data:
        case TProxyStream::ReadStatus::Closed:
            break;
        case TProxyStream::ReadStatus::TimedOut:
        case TProxyStream::ReadStatus::Failed:
            return x.Fail(ProxyAbortText);
        }
    }
    if (!x.Stream().IsConnected())
        return x.Fail(ProxyResetText);

    // The status code: after the first space, up to the next one.
    const qsizetype space = reply.indexOf(' ');
    QByteArray rest = space < 0 ? QByteArray() : reply.mid(space + 1).trimmed();
    const qsizetype next = rest.indexOf(' ');
    if (next >= 0)
        rest.truncate(next);
    bool ok = false;
    if (rest.toInt(&ok, 10) == 200 && ok)
        return true;

    const qsizetype lineEnd = reply.indexOf("\r\n");
    const QString statusLine = QString::fromUtf8(lineEnd < 0 ? reply : reply.left(lineEnd)).trimmed();
    return x.Fail(statusLine.isEmpty() ? BadHttpReplyText : statusLine);
}

} // namespace

bool NegotiateProxy(TProxyStream& stream, const TProxyRecord& proxy, const QByteArray& host,
                    int port, QString& error, const TProxyOptions& options)
{
    error.clear();
    Exchange x(stream, options, error);
    switch (proxy.Version) {
    case TProxyVersion::None:
        return true;
    case TProxyVersion::Socks4:
        return NegotiateSocks4(x, proxy, host, port, false, options);
    case TProxyVersion::Socks4A:
        return NegotiateSocks4(x, proxy, host, port, true, options);
    case TProxyVersion::Socks5:
        return NegotiateSocks5(x, proxy, host, port);
    case TProxyVersion::HttpConnect:
        return NegotiateHttpConnect(x, proxy, host, port);
    }
    return true;
}

bool ConnectThroughProxy(zirk::platform::TcpClient& client, const TProxyRecord& proxy,
                         const QByteArray& host, int port, int timeoutMs, QString& error,
                         const TProxyOptions& options)
{
    error.clear();
    const bool tunnel = proxy.Version != TProxyVersion::None;
    if (!client.Connect(tunnel ? proxy.Host : host, tunnel ? proxy.Port : port, timeoutMs)) {
        error = client.ErrorText();
        client.Close();
        return false;
    }
    TTcpProxyStream stream(client);
    if (!NegotiateProxy(stream, proxy, host, port, error, options)) {
        client.Close();
        return false;
    }
    return true;
}
