#pragma once
// The table the module libzirktls.so hands over: the network layer's TLS
// work on OpenSSL (see net.h), loaded at the first TLS connection so that
// the program's start does not pay for the library.
#include <QByteArray>
#include <QDateTime>
#include <QString>

struct ssl_ctx_st;
struct ssl_st;

namespace zirk::platform {

// What one non-blocking TLS call left to do when it did not complete.
struct TlsOutcome
{
    enum Kind { WantRead, WantWrite, Closed, Failed };
    Kind What = Failed;
    int SavedErrno = 0; // errno right after the call; not 0 for a failed system call
    QString Error;      // OpenSSL's reason ("TLS error: ..."), when SavedErrno is 0
};

// The parts of the server's certificate the report shows.
struct TlsPeerCertificate
{
    bool Present = false;
    unsigned Reasons = 0; // CertificateReason bits of the verification result
    int Version = 0;
    QByteArray Subject;
    QByteArray Issuer;
    QDateTime NotBefore;
    QDateTime NotAfter;
    QByteArray Fingerprint;
    bool SelfSigned = false;
};

struct TlsFunctions
{
    enum Call { Handshake, Read, Write, ServerHandshake };

    // The helpers net.h offers for TLS on a socket of the caller's own.
    ssl_ctx_st* (*NewClientContext)(const QString& extraCaFile, QString* error);
    bool (*SetServerName)(ssl_st* ssl, const QByteArray& serverName);
    unsigned (*PeerReasons)(ssl_st* ssl);

    void (*FreeContext)(ssl_ctx_st* ctx);
    // Sessions of the context are not kept for resumption.
    void (*KeepNoSessions)(ssl_ctx_st* ctx);
    // A connection on fd (none yet when below 0); null with the reason in error.
    ssl_st* (*NewConnection)(ssl_ctx_st* ctx, int fd, QString* error);
    bool (*SetSocket)(ssl_st* ssl, int fd);
    int (*Socket)(ssl_st* ssl); // below 0 without one
    // Bytes already decrypted and waiting to be read.
    bool (*Pending)(ssl_st* ssl);
    // Sends close_notify first when asked and the handshake was done.
    void (*FreeConnection)(ssl_st* ssl, bool closeNotify);
    // Where the chain's faults are gathered during a handshake (null: nowhere).
    void (*CollectReasonsInto)(ssl_st* ssl, unsigned* reasons);
    // One attempt of the call: its result when above 0, else 0 and what is left
    // in outcome. Clears OpenSSL's error queue before and after.
    int (*Attempt)(ssl_st* ssl, Call call, char* buffer, int size, TlsOutcome& outcome);
    TlsPeerCertificate (*PeerCertificate)(ssl_st* ssl);
    void (*ClearErrors)();
};

// Entry point of the module: the table, the same one every time.
inline constexpr auto TlsEntry = "ZirkTlsFunctions";
using TlsEntryProc = const TlsFunctions* (*)();

}  // namespace zirk::platform
