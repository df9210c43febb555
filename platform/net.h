#pragma once
// Blocking TCP client with a connect time-out and TLS (OpenSSL) started on
// the connected socket, plus host-name resolution. The TLS part is the
// module libzirktls.so, loaded at the first TLS connection; without it TLS
// fails with the reason.
//
// One thread owns a TcpClient: it connects, negotiates a proxy tunnel over
// Read/Write if needed, starts TLS and reads. One other thread may Write
// while the owner reads (the TLS object is guarded, never used by two
// threads at once). Abort may be called from any thread at any time: it
// wakes every blocked call (shutdown of the socket) and leaves the client
// unusable.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

struct ssl_ctx_st;
struct ssl_st;

namespace zirk::platform {

struct TlsFunctions;

// Why a server certificate does not check out (bits of
// CertificateReport::Reasons), in the order the report lists them.
enum CertificateReason : unsigned {
    CertNotX509 = 1u << 0,
    CertRevoked = 1u << 1,
    CertNotYetValid = 1u << 2,
    CertExpired = 1u << 3,
    CertBadSignature = 1u << 4,
    CertUnknownAuthority = 1u << 5,
    CertWrongHost = 1u << 6,
};

// Result of the server certificate check of one TLS handshake.
struct CertificateReport
{
    bool Present = false;    // the server showed a certificate
    bool Valid = false;      // chain, dates and host name check out
    bool SelfSigned = false; // the certificate is issued by itself
    bool Accepted = false;   // Valid, or its fingerprint is an accepted one
    unsigned Reasons = 0;    // CertificateReason bits
    int Version = 0;         // X.509 version number (3 for v3)
    QByteArray Subject;      // names as text (RFC 2253 form, UTF-8)
    QByteArray Issuer;
    QDateTime NotBefore;     // UTC
    QDateTime NotAfter;
    QByteArray Fingerprint;  // SHA-256 of the DER form, "AB:CD:..."
    QByteArray Text;         // the report as shown to the user
};

// The report text: the verdict, one sentence per reason, then the
// certificate's parameters, lines ended by CR. Dates in the system locale's
// short format, local time.
QByteArray CertificateReportText(const CertificateReport& report);

// Fingerprints compare without regard to case, ":" and blanks.
bool SameFingerprint(QByteArrayView a, QByteArrayView b);

struct TlsOptions
{
    // Name the certificate must be issued for (a host name or an IP
    // address); sent as SNI when it is a host name. Must not be empty.
    QByteArray ServerName;
    // PEM file of certificates trusted in addition to the system store.
    QString ExtraCaFile;
    // Fingerprints (SHA-256) the user has accepted for this server: a
    // certificate with one of them is used even when it does not check out.
    QList<QByteArray> AcceptedFingerprints;
};

// For TLS run on a socket of the caller's own, set up as StartTls does it:
// a client context (TLS 1.2 or newer, the chain checked against the system
// store and extraCaFile; the handshake goes on past a fault, which
// TlsPeerReasons reports afterwards). Null with *error on failure (also
// when the TLS module cannot be loaded); the caller frees it with
// SSL_CTX_free.
ssl_ctx_st* NewTlsClientContext(const QString& extraCaFile, QString* error = nullptr);
// The name the certificate must be issued for (host name or IP address),
// sent as SNI when it is a host name. False for an empty name.
bool SetTlsServerName(ssl_st* ssl, const QByteArray& serverName);
// After the handshake: CertificateReason bits of the server's certificate,
// 0 when it checks out.
unsigned TlsPeerReasons(ssl_st* ssl);

// The TLS module's table (tlsmodule.h) for TLS on sockets of the caller's
// own, loaded at the first call; null with *error when it cannot be loaded.
const TlsFunctions* TlsLibrary(QString* error = nullptr);

enum class AddressFamily { Any, IPv4, IPv6 };

// Numeric addresses of host (IPv4 and IPv6, in the resolver's order),
// without duplicates. Empty, with *error set, when it cannot be resolved.
// Blocks for as long as the system resolver takes.
QList<QByteArray> ResolveHost(const QByteArray& host, AddressFamily family = AddressFamily::Any,
                              QString* error = nullptr);

class TcpClient
{
public:
    static constexpr int Infinite = -1;

    enum class ReadResult {
        Data,     // at least one byte was read
        Closed,   // the peer closed the connection
        TimedOut, // nothing arrived within the time-out
        Aborted,  // Abort was called
        Failed,   // see ErrorText
    };

    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Resolves host and connects to the first address that answers, all
    // within timeoutMs (Infinite: no limit but the system's). An open
    // connection is closed first. False with ErrorText on failure, e.g.
    // "Connect timed out.".
    bool Connect(const QByteArray& host, int port, int timeoutMs);

    // TLS 1.2 or newer on the connected socket, within timeoutMs. The chain
    // is checked against the system store (and the extra CA file) and the
    // certificate against ServerName; the result is in Certificate(). A
    // certificate that neither checks out nor has an accepted fingerprint
    // closes the connection and gives false.
    bool StartTls(const TlsOptions& options, int timeoutMs);

    // Waits until something arrives (at most timeoutMs) and appends up to
    // maxBytes of it to out.
    ReadResult Read(QByteArray& out, int timeoutMs = Infinite, int maxBytes = 65536);

    // Writes all of data; false with *error on failure, time-out or Abort.
    // May run on another thread than Read.
    bool Write(QByteArrayView data, QString* error = nullptr, int timeoutMs = Infinite);

    // Closes the connection (owner thread).
    void Close();

    // Any thread: wakes blocked calls and ends the connection at once.
    void Abort();

    bool IsConnected() const;
    bool IsTls() const;
    bool IsAborted() const;

    // Local IP address of the connected socket as text; empty without one.
    QByteArray LocalAddress() const;

    // Report of the last StartTls (also when it failed on the certificate).
    const CertificateReport& Certificate() const;

    // Message of the last failure of Connect, StartTls or Read.
    QString ErrorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zirk::platform
