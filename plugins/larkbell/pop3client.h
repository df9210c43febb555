#pragma once
// A small blocking POP3 client (RFC 1939, CAPA and STLS of RFC 2449/2595)
// on the platform TCP client. One thread owns it; Abort may be called from
// any thread and wakes every blocked call. Every answer is bounded in size,
// and a deadline bounds the whole session, so that a server that never
// stops sending cannot hold the client.
#include "platform/net.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

namespace larkbell {

// Message numbers with their unique ids (UIDL).
struct TPop3Uid
{
    int Number = 0;
    QByteArray Uid;
};

class TPop3Client
{
public:
    enum class Login { User, Apop };
    using Clock = std::chrono::steady_clock;
    // Limits on what a server may send: one line; a header kept; whole
    // answers to CAPA, TOP and UIDL (a longer one fails).
    static constexpr int MaxLine = 8192;
    static constexpr int MaxHeader = 64 * 1024;
    static constexpr qsizetype MaxCapaAnswer = 64 * 1024;
    static constexpr qsizetype MaxTopAnswer = 1024 * 1024;
    static constexpr qsizetype MaxUidlAnswer = 16 * 1024 * 1024;

    struct Options
    {
        QByteArray Host;
        int Port = 110;
        Login Kind = Login::User;
        int ConnectTimeoutMs = 10000;
        int ReadTimeoutMs = 30000;
        // Nothing is read, written or connected after this time.
        Clock::time_point Deadline = Clock::time_point::max();
        // Extra trusted CA for the server certificate (tests).
        QString ExtraCaFile;
        // A plain log-in (no TLS offered) is allowed only to loopback
        // unless this is set.
        bool AllowPlain = false;
    };

    TPop3Client() = default;
    TPop3Client(const TPop3Client&) = delete;
    TPop3Client& operator=(const TPop3Client&) = delete;

    // Connects, reads the greeting and CAPA, and starts TLS when the server
    // offers STLS (port 995: TLS from the first byte). Refuses to go on in
    // clear to a host that is not loopback unless AllowPlain.
    bool Connect(const Options& options);
    bool LogIn(const QString& user, const QString& password);
    bool Stat(int& count);
    // False when the server has no UIDL (or it failed). Keeps the last
    // maxCount messages.
    bool Uidl(QList<TPop3Uid>& uids, int maxCount);
    // The header of message n (TOP n 0), cut at MaxHeader.
    bool Top(int n, QByteArray& header);
    void Quit();
    void Abort();

    bool IsConnected() const { return m_tcp.IsConnected(); }
    // The session ran over TLS (also after Quit).
    bool IsTls() const { return m_tls; }
    bool OffersStls() const { return m_stls; }
    bool OffersUidl() const { return m_uidl; }
    // Set when Connect refused for lack of TLS.
    bool RefusedPlain() const { return m_refusedPlain; }
    QString ErrorText() const { return m_error; }

    static bool IsLoopback(const QByteArray& host);

private:
    bool ReadLine(QByteArray& line);
    // Sends a command (empty: none) and reads a status line; false with the
    // error text on "-ERR".
    bool Command(const QByteArray& command, QByteArray* reply = nullptr, const QString& what = QString());
    // Reads a multi-line answer after "+OK", giving each line (dot-stuffing
    // undone) to take; fails when the answer grows beyond maxBytes.
    bool ReadMultiLine(qsizetype maxBytes, const std::function<void(const QByteArray&)>& take);
    bool Fail(const QString& text);
    // The time left for a step limited to limitMs; 0 once past the deadline.
    int TimeLeft(int limitMs) const;
    bool PastDeadline() const { return Clock::now() >= m_options.Deadline; }

    zirk::platform::TcpClient m_tcp;
    Options m_options;
    QByteArray m_buffer;
    QByteArray m_timestamp;
    bool m_stls = false;
    bool m_tls = false;
    bool m_uidl = false;
    bool m_capa = false;
    bool m_refusedPlain = false;
    std::atomic<bool> m_aborted{false};
    QString m_error;
};

}  // namespace larkbell
