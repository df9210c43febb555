#pragma once
// TLS on a connected socket of the plug-in (OpenSSL, through the program's
// TLS module, loaded at the first call).
//
// A client context speaks TLS 1.2 or newer and checks the server: the
// chain against the system's trusted certificates (and the trust file, when
// one is set), the certificate against the name given to the session. A
// server that does not check out fails the handshake. Every call is bounded
// by TlsTimeOutMs and waits on the socket between attempts.

#include <QByteArray>
#include <QString>

struct ssl_ctx_st;
struct ssl_st;

namespace antispam {

using TTlsContext = ssl_ctx_st*;
using TTlsSession = ssl_st*;

// Context methods: SSL 2.0, negotiated, SSL 3.0, TLS 1.0. Only the
// negotiated one is made: the others name protocols the library refuses.
enum : int {
    TlsMethodSSLv2 = 0,
    TlsMethodNegotiate = 1,
    TlsMethodSSLv3 = 2,
    TlsMethodTLSv1 = 3,
};

// Overall limit of a handshake, read or write (300000 ms unless set).
extern int TlsTimeOutMs;

// A PEM file of certificates trusted besides the system's; empty for none.
void SetTlsTrustFile(const QString& fileName);

// True: the library is there (the TLS module loads) and initialised.
bool BindTlsLibraries();
void UnbindTlsLibraries();

// A new context (freed by the caller with FreeTlsContext); false for a
// method other than TlsMethodNegotiate or when the library fails.
bool CreateClientContext(int method, TTlsContext& context);
void FreeTlsContext(TTlsContext context);
// A session for a server: serverName (host name or address) is what the
// certificate must be issued for, and is sent as SNI. None for an empty
// name. The caller attaches the socket with TlsAttachSocket.
TTlsSession NewTlsSession(TTlsContext context, const QByteArray& serverName);
bool TlsAttachSocket(TTlsSession session, int handle);
// The client handshake with the server check; below 1 on failure.
int TlsConnect(TTlsSession session);
int TlsHandshake(TTlsSession session, bool asClient);
// Bytes moved, 0 on failure, close or time-out.
int TlsRead(TTlsSession session, char* buffer, int count);
int TlsWrite(TTlsSession session, const char* buffer, int count);
bool TlsWaitForData(TTlsSession session, int milliseconds);
// Puts the socket back into blocking mode, shuts down and frees the session.
void CloseTlsSession(TTlsSession session);

} // namespace antispam
