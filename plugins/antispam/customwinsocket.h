#pragma once
// The plug-in's socket wrapper: one TCP socket, used blocking, read and
// written through a stream with a time-out; plus the IPv6 address texts.
//
// Connecting never waits longer than ConnectTimeOutMs. A host name is
// looked up; a numeric address is taken as it stands, whatever it ends in.
// Listening and start-up failures throw ESocketError; nothing else throws.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <mutex>
#include <stdexcept>

struct sockaddr_storage;

namespace antispam {

class ESocketError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Asynchronous notification bits; only the empty set (blocking) is used.
enum : int {
    SocketNotifyRead = 1,
    SocketNotifyWrite = 2,
    SocketNotifyAccept = 8,
    SocketNotifyConnect = 16,
    SocketNotifyClose = 32,
    SocketNotifyDefault = 51,
};

inline constexpr int InvalidSocket = -1;

class TCustomWinSocket
{
public:
    // Takes over handle (a connected socket) or, with -1, starts without one.
    explicit TCustomWinSocket(int handle = InvalidSocket);
    virtual ~TCustomWinSocket();
    TCustomWinSocket(const TCustomWinSocket&) = delete;
    TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

    int Handle = InvalidSocket;
    bool Connected = false;
    int NotifyStyles = SocketNotifyDefault;
    // Local address bound before connecting; empty: none.
    QByteArray BindAddress;
    bool UseIPv6 = false;
    // How long ConnectTo waits for the peer.
    int ConnectTimeOutMs = 20000;

    // 0 on success, else the system's error number (ETIMEDOUT when the
    // peer did not answer in time); -1 when already open or no socket could
    // be made. A host name is looked up; when it is empty, address must be
    // numeric. service, when given, is a TCP service name.
    int ConnectTo(const QByteArray& hostName, const QByteArray& address, const QByteArray& service,
                  int port);
    // Listens with a backlog of queueSize, at most 5. An empty host name and
    // address listen on every local address. Throws ESocketError.
    void ListenOn(const QByteArray& hostName, const QByteArray& address, const QByteArray& service,
                  int port, int queueSize);
    void CloseSocket();
    void SetNotifyStyles(int styles);
    void Lock();
    void Unlock();

    // The port a listening or connected socket is bound to; 0 without one.
    int LocalPort() const;
    QByteArray LocalAddress() const;

    // A pending connection on a listening handle (non-blocking), or -1.
    virtual int HandleAccept(int listenHandle);
    virtual void HandleConnect(int handle);
    virtual void HandleClose(int handle);
    virtual void HandleRead(int handle);
    virtual void HandleWrite(int handle);

    // First IPv4 address of a host (network order), 0 when none.
    static std::uint32_t HostAddressOf(const QByteArray& name);
    // Port of a TCP service name, 0 when unknown.
    static int ServicePortOf(const QByteArray& service);

private:
    void PrepareAddress(QByteArray& hostName, QByteArray& address);
    bool FillAddress(const QByteArray& hostName, const QByteArray& address,
                     const QByteArray& service, int port, bool isClient, sockaddr_storage& out,
                     unsigned& length);

    std::recursive_mutex FSocketLock;
};

class TWinSocketStream
{
public:
    // Throws ESocketError when the socket still wants notifications.
    TWinSocketStream(TCustomWinSocket* socket, int timeOutMs);

    TCustomWinSocket* Owner;
    int TimeOutMs;

    // Bytes read or written; 0 on time-out, error or end of data.
    int Read(char* buffer, int count);
    int Write(const char* buffer, int count);
    int Seek(qint64 offset, int origin);
    bool WaitReadable(int milliseconds);
};

// IPv6 address texts and lookup (off unless a socket sets UseIPv6).
bool LoadIPv6Library();
using TIPv6Address = std::array<std::uint8_t, 16>;
// Eight groups, lower case, no "::" shortening, each group padded to an
// even number of digits ("fe80:00:00:00:00:00:00:01").
QByteArray FormatIPv6(const TIPv6Address& address);
TIPv6Address ParseIPv6(const QByteArray& text);
bool IsIPv6Text(const QByteArray& text);
// DNS servers ("host[:port]" joined by ";") asked by ResolveIPv6; empty by
// default, so that ResolveIPv6 answers empty at once.
extern QByteArray DnsServers;
QByteArray ResolveIPv6(const QByteArray& hostName);

} // namespace antispam
