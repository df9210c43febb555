#include "plugins/larkbell/pop3client.h"

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <cstring>

namespace larkbell {

using zirk::platform::TcpClient;

bool TPop3Client::IsLoopback(const QByteArray& host)
{
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.constData(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

bool TPop3Client::Fail(const QString& text)
{
    m_error = text;
    m_tcp.Close();
    return false;
}

bool TPop3Client::ReadLine(QByteArray& line)
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            return true;
        }
        if (m_buffer.size() > MaxLine)
            return Fail(QStringLiteral("The server sent a line that is too long."));
        switch (m_tcp.Read(m_buffer, m_options.ReadTimeoutMs, MaxLine)) {
        case TcpClient::ReadResult::Data:
            break;
        case TcpClient::ReadResult::Closed:
            return Fail(QStringLiteral("The server closed the connection."));
        case TcpClient::ReadResult::TimedOut:
            return Fail(QStringLiteral("The server did not answer in time."));
        case TcpClient::ReadResult::Aborted:
            return Fail(QStringLiteral("Cancelled."));
        case TcpClient::ReadResult::Failed:
            return Fail(m_tcp.ErrorText());
        }
    }
}

bool TPop3Client::Command(const QByteArray& command, QByteArray* reply, const QString& what)
{
    if (!command.isEmpty()) {
        QString error;
        if (!m_tcp.Write(command + "\r\n", &error, m_options.ReadTimeoutMs))
            return Fail(m_aborted ? QStringLiteral("Cancelled.") : error);
    }
    QByteArray line;
    if (!ReadLine(line))
        return false;
    if (line.startsWith("+OK")) {
        if (reply)
            *reply = line.mid(3).trimmed();
        return true;
    }
    QString text = QString::fromUtf8(line.startsWith("-ERR") ? line.mid(4).trimmed() : line.trimmed());
    if (!what.isEmpty())
        text = what + (text.isEmpty() ? QString() : QStringLiteral(": ") + text);
    m_error = text;
    return false;
}

bool TPop3Client::ReadMultiLine(QList<QByteArray>& lines, qsizetype maxBytes)
{
    qsizetype kept = 0;
    for (;;) {
        QByteArray line;
        if (!ReadLine(line))
            return false;
        if (line == ".")
            return true;
        if (line.startsWith('.'))
            line.remove(0, 1);
        if (kept + line.size() <= maxBytes) {
            kept += line.size() + 2;
            lines.append(line);
        }
    }
}

bool TPop3Client::Connect(const Options& options)
{
    m_options = options;
    m_buffer.clear();
    m_timestamp.clear();
    m_stls = m_uidl = m_capa = m_refusedPlain = m_tls = false;
    m_error.clear();
    if (m_aborted)
        return Fail(QStringLiteral("Cancelled."));
    if (!m_tcp.Connect(options.Host, options.Port, options.ConnectTimeoutMs))
        return Fail(QStringLiteral("Cannot connect to %1:%2: %3")
                        .arg(QString::fromLatin1(options.Host)).arg(options.Port).arg(m_tcp.ErrorText()));
    zirk::platform::TlsOptions tls;
    tls.ServerName = options.Host;
    tls.ExtraCaFile = options.ExtraCaFile;
    if (options.Port == 995) {
        if (!m_tcp.StartTls(tls, options.ConnectTimeoutMs))
            return Fail(QStringLiteral("TLS failed: ") + m_tcp.ErrorText());
        m_tls = true;
    }
    QByteArray greeting;
    if (!Command({}, &greeting, QStringLiteral("The server refused the connection")))
        return Fail(m_error);
    const qsizetype open = greeting.indexOf('<');
    const qsizetype close = open >= 0 ? greeting.indexOf('>', open) : -1;
    if (open >= 0 && close > open)
        m_timestamp = greeting.mid(open, close - open + 1);

    auto readCapa = [this] {
        const bool afterTls = m_tcp.IsTls();
        m_uidl = false;
        QByteArray ignored;
        m_capa = Command("CAPA", &ignored);
        if (!m_capa)
            return m_tcp.IsConnected();
        QList<QByteArray> lines;
        if (!ReadMultiLine(lines, 16 * 1024))
            return false;
        for (const QByteArray& l : lines) {
            const QByteArray word = l.trimmed().split(' ').value(0).toUpper();
            if (!afterTls)
                m_stls = m_stls || word == "STLS";
            m_uidl = m_uidl || word == "UIDL";
        }
        return true;
    };
    if (!readCapa())
        return false;
    if (!m_tcp.IsTls() && m_stls) {
        if (!Command("STLS", nullptr, QStringLiteral("The server refused STLS")))
            return Fail(m_error);
        m_buffer.clear();
        if (!m_tcp.StartTls(tls, options.ConnectTimeoutMs))
            return Fail(QStringLiteral("TLS failed: ") + m_tcp.ErrorText());
        m_tls = true;
        if (!readCapa())
            return false;
    }
    if (!m_tcp.IsTls() && !options.AllowPlain && !IsLoopback(options.Host)) {
        m_refusedPlain = true;
        Quit();
        m_error = QStringLiteral("The server offers no encryption: the password would be sent in clear.");
        return false;
    }
    if (!m_capa)
        m_uidl = true;  // try it; a server without it says -ERR
    return true;
}

bool TPop3Client::LogIn(const QString& user, const QString& password)
{
    const QByteArray name = user.toUtf8();
    const QByteArray secret = password.toUtf8();
    if (name.contains('\r') || name.contains('\n') || secret.contains('\r') || secret.contains('\n')
        || name.contains(' '))
        return Fail(QStringLiteral("The user name or password holds characters POP3 cannot send."));
    const QString refused = QStringLiteral("Log-in refused");
    if (m_options.Kind == Login::Apop) {
        if (m_timestamp.isEmpty())
            return Fail(QStringLiteral("The server does not support APOP (no time-stamp in its greeting)."));
        const QByteArray digest =
            QCryptographicHash::hash(m_timestamp + secret, QCryptographicHash::Md5).toHex();
        if (!Command("APOP " + name + ' ' + digest, nullptr, refused))
            return Fail(m_error);
        return true;
    }
    if (!Command("USER " + name, nullptr, refused) || !Command("PASS " + secret, nullptr, refused))
        return Fail(m_error);
    return true;
}

bool TPop3Client::Stat(int& count)
{
    QByteArray reply;
    if (!Command("STAT", &reply, QStringLiteral("STAT failed")))
        return Fail(m_error);
    bool ok = false;
    count = reply.split(' ').value(0).toInt(&ok);
    if (!ok || count < 0)
        return Fail(QStringLiteral("The server sent a bad STAT answer."));
    return true;
}

bool TPop3Client::Uidl(QList<TPop3Uid>& uids, int maxCount)
{
    uids.clear();
    if (!m_uidl)
        return false;
    if (!Command("UIDL")) {
        m_uidl = false;
        return false;
    }
    QList<QByteArray> lines;
    if (!ReadMultiLine(lines, 4 * 1024 * 1024))
        return false;
    for (const QByteArray& l : lines) {
        const QList<QByteArray> parts = l.simplified().split(' ');
        bool ok = false;
        const int n = parts.value(0).toInt(&ok);
        if (ok && n > 0 && parts.size() >= 2 && parts[1].size() <= 70)
            uids.append(TPop3Uid{n, parts[1]});
    }
    // The newest ones count.
    if (uids.size() > maxCount)
        uids.remove(0, uids.size() - maxCount);
    return true;
}

bool TPop3Client::Top(int n, QByteArray& header)
{
    header.clear();
    if (!Command("TOP " + QByteArray::number(n) + " 0", nullptr, QStringLiteral("TOP failed")))
        return m_tcp.IsConnected();
    QList<QByteArray> lines;
    if (!ReadMultiLine(lines, MaxHeader))
        return false;
    header = lines.join("\r\n");
    return true;
}

void TPop3Client::Quit()
{
    if (m_tcp.IsConnected()) {
        Command("QUIT");
        m_tcp.Close();
    }
}

void TPop3Client::Abort()
{
    m_aborted = true;
    m_tcp.Abort();
}

}  // namespace larkbell
