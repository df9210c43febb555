#include "core/polling.h"

#include "core/proxy.h"

#include <cctype>
#include <chrono>

// --- TPollQueue -----------------------------------------------------------

void TPollQueue::Add(const QByteArray& line)
{
    std::lock_guard lock(m_lock);
    m_lines.append(line);
}

QList<QByteArray> TPollQueue::TakeAll()
{
    std::lock_guard lock(m_lock);
    QList<QByteArray> out;
    out.swap(m_lines);
    return out;
}

void TPollQueue::PutBack(const QList<QByteArray>& lines)
{
    if (lines.isEmpty())
        return;
    std::lock_guard lock(m_lock);
    m_lines = lines + m_lines;
}

void TPollQueue::Clear()
{
    std::lock_guard lock(m_lock);
    m_lines.clear();
}

qsizetype TPollQueue::Count() const
{
    std::lock_guard lock(m_lock);
    return m_lines.size();
}

// --- Helpers --------------------------------------------------------------

zirk::platform::HttpProxy PollingProxy(const QString& proxyKind, const QString& proxyHost,
                                       const QString& proxyPort, const QString& proxyUser,
                                       const QString& proxyPassword)
{
    using zirk::platform::HttpProxyType;
    zirk::platform::HttpProxy proxy;
    const TProxyVersion version = ProxyVersionOfKind(proxyKind);
    switch (version) {
    case TProxyVersion::None:
        return proxy;
    case TProxyVersion::HttpConnect:
        proxy.Type = HttpProxyType::Http;
        proxy.Port = ProxyPortOrDefault(proxyPort, 3128);
        if (!proxyUser.isEmpty() && !proxyPassword.isEmpty()) {
            proxy.User = proxyUser.toUtf8();
            proxy.Password = proxyPassword.toUtf8();
        }
        break;
    case TProxyVersion::Socks4:
    case TProxyVersion::Socks4A:
    case TProxyVersion::Socks5:
        proxy.Type = version == TProxyVersion::Socks4    ? HttpProxyType::Socks4
                     : version == TProxyVersion::Socks4A ? HttpProxyType::Socks4a
                                                         : HttpProxyType::Socks5;
        proxy.Port = ProxyPortOrDefault(proxyPort, 1080);
        if (!proxyUser.isEmpty()) {
            proxy.User = proxyUser.toUtf8();
            proxy.Password = proxyPassword.toUtf8();
        }
        break;
    }
    proxy.Host = proxyHost.toUtf8();
    return proxy;
}

QByteArray PollingBody(const QByteArray& prefix, const QList<QByteArray>& lines)
{
    QByteArray joined;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined += "\r\n";
        joined += lines.at(i);
    }
    return prefix + joined.trimmed();
}

QByteArray PollingKey(const QList<QByteArray>& headerLines, const QByteArray& current)
{
    static const QByteArray cookie = "set-cookie:";
    for (const QByteArray& line : headerLines) {
        if (line.size() < cookie.size() || line.left(cookie.size()).toLower() != cookie)
            continue;
        const qsizetype equals = line.indexOf('=');
        QByteArray key = equals < 0 ? QByteArray() : line.mid(equals + 1);
        const qsizetype semicolon = key.indexOf(';');
        if (semicolon >= 0)
            key.truncate(semicolon);
        return key;
    }
    return current;
}

QString PollingKeyError(const QByteArray& key)
{
    // "-n:0" is how a polling server reports an error instead of a key.
    if (key.size() < 4 || !key.startsWith('-') || !key.endsWith(":0") || !isdigit(uchar(key.at(1))))
        return {};
    bool ok = false;
    const int code = key.mid(1, key.size() - 3).toInt(&ok, 10);
    if (!ok)
        return {};
    switch (code) {
    case 2:
        return QStringLiteral("HTTP polling: server error.");
    case 3:
        return QStringLiteral("HTTP polling: bad request.");
    case 4:
        return QStringLiteral("HTTP polling: key sequence error.");
    default:
        return QStringLiteral("HTTP polling: unknown error.");
    }
}

// --- TPollingLoop ---------------------------------------------------------

TPollingLoop::TPollingLoop() = default;
TPollingLoop::~TPollingLoop() = default;

void TPollingLoop::Terminate()
{
    {
        std::lock_guard lock(m_waitLock);
        m_terminated = true;
    }
    m_wake.notify_all();
}

void TPollingLoop::AbortTransfers()
{
    m_http.Abort();
}

void TPollingLoop::DefaultWait(int ms)
{
    std::unique_lock lock(m_waitLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_terminated.load(); });
}

bool TPollingLoop::DefaultPost(const QByteArray& body, TPollReply& reply, QString& error)
{
    zirk::platform::HttpResponse response;
    if (!m_http.Post(Url, "application/x-www-form-urlencoded", body, response, &error))
        return false;
    if (response.Status >= 300) {
        error = response.StatusLine.isEmpty()
                    ? QStringLiteral("HTTP status %1.").arg(response.Status)
                    : QString::fromUtf8(response.StatusLine);
        return false;
    }
    reply.Status = response.Status;
    reply.StatusLine = response.StatusLine;
    reply.HeaderLines = response.HeaderLines;
    reply.Body = response.Body;
    return true;
}

bool TPollingLoop::PostBody(const QByteArray& body, TPollReply& reply, QString& error)
{
    reply = TPollReply();
    error.clear();
    const bool ok = Post ? Post(body, reply, error) : DefaultPost(body, reply, error);
    if (!ok && error.isEmpty())
        error = QStringLiteral("HTTP polling request failed.");
    return ok;
}

bool TPollingLoop::Deliver(const QByteArray& body, bool flush)
{
    QByteArray text = m_framer.Append(body);
    // What came complete before a failure of the stream still goes.
    const bool broken = !m_framer.ErrorText().isEmpty();
    if (flush && !broken) {
        // The stream ends here: what is left goes too.
        text += m_framer.Pending();
        m_framer.Reset();
    }
    // White space between stanzas means nothing on its own.
    if (!text.trimmed().isEmpty() && OnReceived)
        OnReceived(text);
    return !broken;
}

int TPollingLoop::Run(const QByteArray& streamHeader, TPollQueue& queue)
{
    m_errorText.clear();
    m_framer.Reset();
    m_http.SetProxy(Proxy);

    if (OnHeaderSent)
        OnHeaderSent(streamHeader);

    TPollReply reply;
    QString error;
    if (!PostBody("0," + streamHeader, reply, error)) {
        m_errorText = error;
        return 2;
    }
    QByteArray key = PollingKey(reply.HeaderLines, QByteArray());
    if (const QString keyError = PollingKeyError(key); !keyError.isEmpty()) {
        m_errorText = keyError;
        return 2;
    }
    if (!Deliver(reply.Body, false)) {
        m_errorText = m_framer.ErrorText();
        return 2;
    }

    int failures = 0;
    while (!m_terminated) {
        const QList<QByteArray> lines = queue.TakeAll();
        if (PostBody(PollingBody(key + ',', lines), reply, error)) {
            const QByteArray next = PollingKey(reply.HeaderLines, key);
            if (const QString keyError = PollingKeyError(next); !keyError.isEmpty()) {
                m_errorText = keyError;
                return 2;
            }
            const bool ended =
                reply.Body.startsWith("<stream:error") || reply.Body.startsWith("</stream:stream");
            if (!Deliver(reply.Body, ended)) {
                m_errorText = m_framer.ErrorText();
                return 2;
            }
            if (ended)
                break;
            key = next;
            failures = 0;
        } else {
            queue.PutBack(lines);
            if (++failures > ToleratedFailures) {
                m_errorText = error;
                return 2;
            }
        }
        if (Wait)
            Wait(Interval);
        else
            DefaultWait(Interval);
    }

    queue.Clear();
    PostBody(key + ",<presence type=\"unavailable\"/></stream:stream>", reply, error);
    return 4;
}
