/*
 * Runs one blocking POP3 session: Connect sets up the link and its encryption, LogIn follows, then
 * Stat, Uidl and Top may be asked, and Quit ends it. Command sends a line and reads the status
 * through ReadLine, which cuts lines out of m_buffer; ReadMultiLine reads the longer answers.
 * Failures come in two kinds. Fail stores the text and closes the connection, while a plain
 * refusal in Command stores the text and leaves it open, so callers can go on or turn it into a
 * Fail.
 */
#include "plugins/larkbell/pop3client.h"

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <limits>

namespace larkbell {

using zirk::platform::TcpClient;

namespace {

QString TimeUpText()
{
    return QStringLiteral("The server took too long: the check ran out of time.");
}

}  // namespace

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

// Returns false so that callers can fail in one statement. Passing m_error keeps the text and just
// adds the closing.
bool TPop3Client::Fail(const QString& text)
{
    m_error = text;
    m_tcp.Close();
    return false;
}

// Gives the smaller of the step's limit and the time to the deadline: 30000 with 4200 ms left
// gives 4200. A negative limit yields to the deadline; without a deadline the limit is returned
// unchanged.
int TPop3Client::TimeLeft(int limitMs) const
{
    if (m_options.Deadline == Clock::time_point::max())
        return limitMs;
    // Rounded up, so that a last fraction of a millisecond counts as 1 and not as 0, which means
    // the time is up.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_options.Deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    if (limitMs < 0 || left < limitMs)
        return int(std::min<qint64>(left, std::numeric_limits<int>::max()));
    return limitMs;
}

bool TPop3Client::ReadLine(QByteArray& line)
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            // Bytes after the line feed stay in the buffer for the next call, since one read may
            // bring several lines.
            line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            return true;
        }
        // Reached when the buffer holds no line feed, so this measures one unfinished line, not a
        // queue of complete ones.
        if (m_buffer.size() > MaxLine)
            return Fail(QStringLiteral("The server sent a line that is too long."));
        // Worked out anew for each read. The read timeout starts again with every piece received,
        // and the deadline is what bounds a slow trickle.
        const int wait = TimeLeft(m_options.ReadTimeoutMs);
        if (wait == 0)
            return Fail(TimeUpText());
        switch (m_tcp.Read(m_buffer, wait, MaxLine)) {
        case TcpClient::ReadResult::Data:
            break;
        case TcpClient::ReadResult::Closed:
            return Fail(QStringLiteral("The server closed the connection."));
        case TcpClient::ReadResult::TimedOut:
            return Fail(PastDeadline() ? TimeUpText() : QStringLiteral("The server did not answer in time."));
        case TcpClient::ReadResult::Aborted:
            return Fail(QStringLiteral("Cancelled."));
        case TcpClient::ReadResult::Failed:
            return Fail(m_tcp.ErrorText());
        }
    }
}

bool TPop3Client::Command(const QByteArray& command, QByteArray* reply, const QString& what)
{
    // An empty command sends nothing and just waits for a status line, which is how Connect reads
    // the greeting.
    if (!command.isEmpty()) {
        const int wait = TimeLeft(m_options.ReadTimeoutMs);
        if (wait == 0)
            return Fail(TimeUpText());
        QString error;
        if (!m_tcp.Write(command + "\r\n", &error, wait))
            return Fail(m_aborted ? QStringLiteral("Cancelled.") : PastDeadline() ? TimeUpText() : error);
    }
    QByteArray line;
    if (!ReadLine(line))
        return false;
    if (line.startsWith("+OK")) {
        if (reply)
            *reply = line.mid(3).trimmed();
        return true;
    }
    // Any status other than "+OK" is a refusal. "-ERR no such message" with "TOP failed" becomes
    // "TOP failed: no such message".
    QString text = QString::fromUtf8(line.startsWith("-ERR") ? line.mid(4).trimmed() : line.trimmed());
    if (!what.isEmpty())
        text = what + (text.isEmpty() ? QString() : QStringLiteral(": ") + text);
    // Set without Fail, so the connection stays open; Top and the CAPA step tell a refusal from a
    // broken session by IsConnected.
    m_error = text;
    return false;
}

bool TPop3Client::ReadMultiLine(qsizetype maxBytes, const std::function<void(const QByteArray&)>& take)
{
    qsizetype total = 0;
    for (;;) {
        QByteArray line;
        if (!ReadLine(line))
            return false;
        // Tested before the dot is removed: "." alone ends the answer, while ".." is a text line
        // that becomes ".".
        if (line == ".")
            return true;
        total += line.size() + 2;
        // Checked before the line is handed on. Lines already given to take are not withdrawn, so
        // on false the caller may hold a partial result.
        if (total > maxBytes)
            return Fail(QStringLiteral("The server sent an answer that is too long."));
        if (line.startsWith('.'))
            line.remove(0, 1);
        take(line);
    }
}

bool TPop3Client::Connect(const Options& options)
{
    m_options = options;
    m_buffer.clear();
    m_timestamp.clear();
    // The state of an earlier session is cleared, but not m_aborted: after Abort, every later
    // Connect on this object ends as cancelled.
    m_stls = m_uidl = m_capa = m_refusedPlain = m_tls = false;
    m_error.clear();
    if (m_aborted)
        return Fail(QStringLiteral("Cancelled."));
    if (TimeLeft(options.ConnectTimeoutMs) == 0)
        return Fail(TimeUpText());
    if (!m_tcp.Connect(options.Host, options.Port, TimeLeft(options.ConnectTimeoutMs)))
        return Fail(QStringLiteral("Cannot connect to %1:%2: %3")
                        .arg(QString::fromLatin1(options.Host)).arg(options.Port).arg(m_tcp.ErrorText()));
    zirk::platform::TlsOptions tls;
    tls.ServerName = options.Host;
    tls.ExtraCaFile = options.ExtraCaFile;
    if (options.Port == 995) {
        if (!m_tcp.StartTls(tls, std::max(1, TimeLeft(options.ConnectTimeoutMs))))
            return Fail(QStringLiteral("TLS failed: ") + m_tcp.ErrorText());
        m_tls = true;
    }
    QByteArray greeting;
    if (!Command({}, &greeting, QStringLiteral("The server refused the connection")))
        return Fail(m_error);
    const qsizetype open = greeting.indexOf('<');
    const qsizetype close = open >= 0 ? greeting.indexOf('>', open) : -1;
    // The brackets are kept because APOP hashes them too: "ready <12.34>" has them at 6 and 12, so
    // 7 bytes are taken, "<12.34>".
    if (open >= 0 && close > open)
        m_timestamp = greeting.mid(open, close - open + 1);

    // Run again after STLS, as the server may list other abilities over TLS. UIDL is judged afresh
    // each time, while m_stls keeps what was offered in clear.
    auto readCapa = [this] {
        const bool afterTls = m_tcp.IsTls();
        m_uidl = false;
        QByteArray ignored;
        m_capa = Command("CAPA", &ignored);
        // A server that refuses CAPA is still usable, so this fails only if the connection is
        // gone.
        if (!m_capa)
            return m_tcp.IsConnected();
        return ReadMultiLine(MaxCapaAnswer, [&](const QByteArray& l) {
            const QByteArray word = l.trimmed().split(' ').value(0).toUpper();
            if (!afterTls)
                m_stls = m_stls || word == "STLS";
            m_uidl = m_uidl || word == "UIDL";
        });
    };
    if (!readCapa())
        return false;
    if (!m_tcp.IsTls() && m_stls) {
        if (!Command("STLS", nullptr, QStringLiteral("The server refused STLS")))
            return Fail(m_error);
        // Bytes that arrived in clear behind the STLS answer must not be read as if they had come
        // over TLS.
        m_buffer.clear();
        if (!m_tcp.StartTls(tls, std::max(1, TimeLeft(options.ConnectTimeoutMs))))
            return Fail(QStringLiteral("TLS failed: ") + m_tcp.ErrorText());
        m_tls = true;
        if (!readCapa())
            return false;
    }
    if (!m_tcp.IsTls() && !options.AllowPlain && !IsLoopback(options.Host)) {
        m_refusedPlain = true;
        // Comes before m_error is set, since the QUIT exchange may store a text of its own. No
        // name or password has been sent yet.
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
    // A line break would end the command early and turn the rest into another command. A space in
    // the name would split the APOP arguments; in the password it is allowed, as PASS takes the
    // rest of the line.
    if (name.contains('\r') || name.contains('\n') || secret.contains('\r') || secret.contains('\n')
        || name.contains(' '))
        return Fail(QStringLiteral("The user name or password holds characters POP3 cannot send."));
    const QString refused = QStringLiteral("Log-in refused");
    if (m_options.Kind == Login::Apop) {
        if (m_timestamp.isEmpty())
            return Fail(QStringLiteral("The server does not support APOP (no time-stamp in its greeting)."));
        // The time-stamp comes first, then the password. Just the hex digest is sent, never the
        // password itself.
        const QByteArray digest =
            QCryptographicHash::hash(m_timestamp + secret, QCryptographicHash::Md5).toHex();
        if (!Command("APOP " + name + ' ' + digest, nullptr, refused))
            return Fail(m_error);
        return true;
    }
    // PASS is sent only after USER was accepted. A refusal closes the connection, so another try
    // needs a new Connect.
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
    // Takes the first number, the message count: "+OK 2 320" arrives here as "2 320" and gives 2.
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
        // Later calls then return at once. Connect may have set the flag on trial, for a server
        // without CAPA.
        m_uidl = false;
        return false;
    }
    // The newest ones count: the list keeps the last maxCount seen.
    const bool ok = ReadMultiLine(MaxUidlAnswer, [&](const QByteArray& l) {
        const QList<QByteArray> parts = l.simplified().split(' ');
        bool number = false;
        const int n = parts.value(0).toInt(&number);
        // Lines without a positive number and an id of at most 70 bytes are skipped, and the rest
        // of the list still counts.
        if (!number || n <= 0 || parts.size() < 2 || parts[1].size() > 70)
            return;
        uids.append(TPop3Uid{n, parts[1]});
        // Trimmed at twice the size, so entries are not shifted for every line: with maxCount 3
        // the sixth entry drops the first three.
        if (uids.size() >= 2 * qsizetype(std::max(maxCount, 1)))
            uids.remove(0, uids.size() - maxCount);
    });
    if (!ok) {
        uids.clear();
        return false;
    }
    // Up to 2 * maxCount - 1 entries can remain: 5 with maxCount 3, of which the first two go.
    if (uids.size() > maxCount)
        uids.remove(0, uids.size() - maxCount);
    return true;
}

bool TPop3Client::Top(int n, QByteArray& header)
{
    header.clear();
    // A refused message gives true with an empty header, so one missing message does not end the
    // session; false means the connection is gone.
    if (!Command("TOP " + QByteArray::number(n) + " 0", nullptr, QStringLiteral("TOP failed")))
        return m_tcp.IsConnected();
    // The header is cut at MaxHeader; the answer is read to its end.
    bool cut = false;
    return ReadMultiLine(MaxTopAnswer, [&](const QByteArray& l) {
        // Once a line does not fit, cut stays set, so that no shorter line after it is added
        // behind a gap. Reading on leaves the next answer at the start of the buffer.
        if (cut || header.size() + l.size() + 2 > MaxHeader) {
            cut = true;
            return;
        }
        // Line ends go between lines: "A: 1", "B: 2" and the closing empty line give "A: 1\r\nB:
        // 2\r\n".
        if (!header.isEmpty())
            header += "\r\n";
        header += l;
    });
}

void TPop3Client::Quit()
{
    if (m_tcp.IsConnected()) {
        // The result is ignored because the connection is closed either way, though a failure here
        // replaces the text in m_error.
        Command("QUIT");
        m_tcp.Close();
    }
}

void TPop3Client::Abort()
{
    // Set before the connection is woken, so that the blocked call, when its write fails, finds
    // the flag and reports the cancelling.
    m_aborted = true;
    m_tcp.Abort();
}

}  // namespace larkbell
