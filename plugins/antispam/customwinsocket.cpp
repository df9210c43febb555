/*
 * Wraps one TCP socket that either connects within a time limit or listens, and a stream that
 * reads and writes over it with its own timeout. ConnectTo and ListenOn share their first steps:
 * PrepareAddress settles the address family, FillAddress builds the socket address, and only a
 * fully set-up descriptor is stored in Handle. The stream holds the socket's lock during each
 * transfer. IPv6 names are looked up through DnsServers, IPv4 names through the system resolver.
 */
#include "plugins/antispam/customwinsocket.h"

#include "plugins/antispam/dnsquery.h"
#include "plugins/antispam/fileutil.h"
#include "plugins/antispam/textutil.h"

#include <QList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace antispam {

// Entries are separated by semicolons and the first one is queried. While this is empty,
// ResolveIPv6 finds nothing and host names are resolved as IPv4.
QByteArray DnsServers;

namespace {

QByteArray ErrorText(int err, const char* call)
{
    return QByteArray("Windows socket error: ") + std::strerror(err) + " (" +
           QByteArray::number(err) + "), on API '" + call + "'";
}

bool SetBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Waits for events on fd; true when one came within the time.
bool WaitFor(int fd, short events, int milliseconds)
{
    // The deadline is fixed once, so a poll interrupted by a signal resumes with the time that is
    // left instead of starting over. A negative time counts as zero and makes a single check.
    const qint64 deadline = TickNow() + (milliseconds < 0 ? 0 : milliseconds);
    for (;;) {
        pollfd p{fd, events, 0};
        const qint64 left = deadline - TickNow();
        const int rc = ::poll(&p, 1, int(left > 0 ? left : 0));
        // An error or hang-up on the socket also ends poll with a positive count, so true means
        // that the wait is over, not that the next call will succeed.
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

// A valid handle passed in is owned from here on: the destructor closes it.
TCustomWinSocket::TCustomWinSocket(int handle) : Handle(handle), Connected(handle != InvalidSocket)
{
}

TCustomWinSocket::~TCustomWinSocket()
{
    if (Connected && Handle != InvalidSocket)
        HandleClose(Handle);
}

void TCustomWinSocket::Lock()
{
    FSocketLock.lock();
}

void TCustomWinSocket::Unlock()
{
    FSocketLock.unlock();
}

void TCustomWinSocket::SetNotifyStyles(int styles)
{
    NotifyStyles = styles;
}

std::uint32_t TCustomWinSocket::HostAddressOf(const QByteArray& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (name.isEmpty() || getaddrinfo(name.constData(), nullptr, &hints, &list) != 0 || !list)
        return 0;
    // Takes the first result, in network byte order. Zero doubles as the failure value, which
    // FillAddress tests for.
    const std::uint32_t a = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(list);
    return a;
}

int TCustomWinSocket::ServicePortOf(const QByteArray& service)
{
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (getservbyname_r(service.constData(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
        !found)
        return 0;
    return ntohs(std::uint16_t(found->s_port));
}

// UseIPv6 is both the request and the outcome, so this must run before FillAddress and the socket
// call read it. An address decides by its own form. A host name stays IPv6 only when ResolveIPv6
// finds an address, which then replaces the name; otherwise the flag drops and the name goes the
// IPv4 way. With neither given the flag stays, and a listener takes the IPv6 wildcard.
void TCustomWinSocket::PrepareAddress(QByteArray& hostName, QByteArray& address)
{
    if (!UseIPv6)
        return;
    if (!address.isEmpty()) {
        UseIPv6 = IsIPv6Text(address);
    } else if (!hostName.isEmpty()) {
        const QByteArray found = ResolveIPv6(hostName);
        if (found.isEmpty()) {
            UseIPv6 = false;
        } else {
            address = found;
            hostName.clear();
        }
    }
}

bool TCustomWinSocket::FillAddress(const QByteArray& hostName, const QByteArray& address,
                                   const QByteArray& service, int port, bool isClient,
                                   sockaddr_storage& out, unsigned& length)
{
    std::memset(&out, 0, sizeof out);
    // A service name wins over the port number. Port 0 passes the range check, so a listener can
    // let the system pick one and read it back with LocalPort.
    const int p = service.isEmpty() ? port : ServicePortOf(service);
    if (p < 0 || p > 65535)
        return false;
    if (UseIPv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(std::uint16_t(p));
        length = sizeof *a;
        // The zeroed structure is already the IPv6 wildcard address: good for listening, no target
        // for a client. The host name is not looked at here, since PrepareAddress has turned it
        // into an address.
        if (address.isEmpty())
            return !isClient;
        return inet_pton(AF_INET6, address.constData(), &a->sin6_addr) == 1;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(std::uint16_t(p));
    length = sizeof *a;
    if (!hostName.isEmpty()) {
        // A host name given as a numeric address is taken as one.
        if (inet_pton(AF_INET, hostName.constData(), &a->sin_addr) == 1)
            return true;
        a->sin_addr.s_addr = HostAddressOf(hostName);
        return a->sin_addr.s_addr != 0;
    }
    if (!address.isEmpty())
        return inet_pton(AF_INET, address.constData(), &a->sin_addr) == 1;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    return !isClient;
}

// Returns 0 on success, an errno value when a later step fails, and -1 when already connected or
// when no socket could be created.
int TCustomWinSocket::ConnectTo(const QByteArray& hostName, const QByteArray& address,
                                const QByteArray& service, int port)
{
    if (Connected)
        return -1;
    QByteArray host = hostName;
    QByteArray addr = address;
    PrepareAddress(host, addr);
    sockaddr_storage remote;
    unsigned length = 0;
    if (!FillAddress(host, addr, service, port, true, remote, length))
        return EADDRNOTAVAIL;
    const int fd = ::socket(UseIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const auto failWith = [fd](int err) {
        ::close(fd);
        return err;
    };
    if (!BindAddress.isEmpty()) {
        sockaddr_storage local;
        unsigned localLength = 0;
        // The local address is read in the family chosen for the remote one, so an IPv4
        // BindAddress makes an IPv6 connection fail.
        if (!FillAddress({}, BindAddress, {}, 0, true, local, localLength) ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), localLength) != 0)
            return failWith(errno ? errno : EADDRNOTAVAIL);
    }
    // Non-blocking for the connect, so that it ends at the deadline.
    SetBlocking(fd, false);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), length) != 0) {
        if (errno != EINPROGRESS)
            return failWith(errno);
        if (!WaitFor(fd, POLLOUT, ConnectTimeOutMs))
            return failWith(ETIMEDOUT);
        // A refused connection also makes the socket writable, so its own error has to be fetched
        // before the connect counts as done.
        int soError = 0;
        socklen_t len = sizeof soError;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            soError = errno;
        if (soError != 0)
            return failWith(soError);
    }
    // TWinSocketStream expects blocking mode, which goes with NotifyStyles 0. SetNotifyStyles only
    // stores its value, so styles must be set before connecting to affect the descriptor.
    SetBlocking(fd, NotifyStyles == 0);
    std::lock_guard guard(FSocketLock);
    Handle = fd;
    Connected = true;
    return 0;
}

void TCustomWinSocket::ListenOn(const QByteArray& hostName, const QByteArray& address,
                                const QByteArray& service, int port, int queueSize)
{
    if (Connected)
        throw ESocketError("Can't listen on an open socket");
    QByteArray host = hostName;
    QByteArray addr = address;
    PrepareAddress(host, addr);
    const int fd = ::socket(UseIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError("Can't create new socket");
    sockaddr_storage local;
    unsigned length = 0;
    if (!FillAddress(host, addr, service, port, false, local, length)) {
        ::close(fd);
        throw ESocketError(ErrorText(EADDRNOTAVAIL, "bind").toStdString());
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        // close may overwrite errno, so the value is saved first for the message.
        const int err = errno;
        ::close(fd);
        throw ESocketError(ErrorText(err, "bind").toStdString());
    }
    // Keeps the queue within 1 to 5: 0 becomes 1 and 100 becomes 5.
    if (::listen(fd, queueSize > 5 ? 5 : (queueSize < 1 ? 1 : queueSize)) != 0) {
        const int err = errno;
        ::close(fd);
        throw ESocketError(ErrorText(err, "listen").toStdString());
    }
    std::lock_guard guard(FSocketLock);
    Handle = fd;
    Connected = true;
}

void TCustomWinSocket::CloseSocket()
{
    HandleClose(Handle);
}

int TCustomWinSocket::LocalPort() const
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (Handle < 0 || getsockname(Handle, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

QByteArray TCustomWinSocket::LocalAddress() const
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (Handle < 0 || getsockname(Handle, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = a.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&a)->sin_addr);
    return inet_ntop(a.ss_family, where, text, sizeof text) ? QByteArray(text) : QByteArray();
}

int TCustomWinSocket::HandleAccept(int listenHandle)
{
    const int fd = ::accept4(listenHandle, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? InvalidSocket : fd;
}

void TCustomWinSocket::HandleConnect(int)
{
}

void TCustomWinSocket::HandleClose(int handle)
{
    std::lock_guard guard(FSocketLock);
    // A handle that is already closed or no longer the current one is ignored, so a repeated close
    // cannot hit a descriptor number the system has since reused.
    if (handle == InvalidSocket || handle != Handle)
        return;
    ::shutdown(Handle, SHUT_WR);
    ::close(Handle);
    Handle = InvalidSocket;
    Connected = false;
}

void TCustomWinSocket::HandleRead(int)
{
}

void TCustomWinSocket::HandleWrite(int)
{
}

TWinSocketStream::TWinSocketStream(TCustomWinSocket* socket, int timeOutMs)
    : Owner(socket), TimeOutMs(timeOutMs)
{
    if (socket->NotifyStyles != 0)
        throw ESocketError("Socket must be in blocking mode");
}

// Gives what one recv delivers, up to count. A timeout, an error and the peer's close all return
// 0, so the caller cannot tell them apart. The lock is held through the wait, so a close from
// another thread may have to wait up to TimeOutMs.
int TWinSocketStream::Read(char* buffer, int count)
{
    if (count <= 0)
        return 0;
    Owner->Lock();
    int n = 0;
    const int fd = Owner->Handle;
    if (fd != InvalidSocket && WaitFor(fd, POLLIN, TimeOutMs)) {
        ssize_t got;
        do
            got = ::recv(fd, buffer, size_t(count), 0);
        while (got < 0 && errno == EINTR);
        n = got > 0 ? int(got) : 0;
    }
    Owner->Unlock();
    return n;
}

int TWinSocketStream::Write(const char* buffer, int count)
{
    if (count <= 0)
        return 0;
    Owner->Lock();
    int n = 0;
    const int fd = Owner->Handle;
    if (fd != InvalidSocket && WaitFor(fd, POLLOUT, TimeOutMs)) {
        ssize_t sent;
        // MSG_DONTWAIT makes send take what fits in the buffer instead of blocking past the
        // timeout, so the result can be less than count and the caller must send the rest.
        // MSG_NOSIGNAL turns a broken connection into an error rather than SIGPIPE.
        do
            sent = ::send(fd, buffer, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (sent < 0 && errno == EINTR);
        n = sent > 0 ? int(sent) : 0;
    }
    Owner->Unlock();
    return n;
}

int TWinSocketStream::Seek(qint64, int)
{
    return 0;
}

bool TWinSocketStream::WaitReadable(int milliseconds)
{
    const int fd = Owner->Handle;
    return fd != InvalidSocket && WaitFor(fd, POLLIN, milliseconds);
}

bool LoadIPv6Library()
{
    return true; // the C library's resolver is always there
}

// Groups are padded to an even number of digits, not to four, and runs of zeros are not shortened:
// 2001:db8::1 comes out as 2001:0db8:00:00:00:00:00:01.
QByteArray FormatIPv6(const TIPv6Address& address)
{
    QByteArray out;
    for (int i = 0; i < 8; ++i) {
        const unsigned group = (unsigned(address[2 * i]) << 8) | address[2 * i + 1];
        QByteArray digits = QByteArray::number(group, 16);
        if (digits.size() % 2)
            digits.prepend('0');
        if (i)
            out += ':';
        out += digits;
    }
    return out;
}

TIPv6Address ParseIPv6(const QByteArray& text)
{
    TIPv6Address out{};
    QByteArray t = Trim(text);
    const int gap = int(t.indexOf("::"));
    QList<QByteArray> groups;
    if (gap >= 0) {
        const QByteArray head = t.left(gap);
        const QByteArray tail = t.mid(gap + 2);
        const QList<QByteArray> h = head.isEmpty() ? QList<QByteArray>() : head.split(':');
        const QList<QByteArray> r = tail.isEmpty() ? QList<QByteArray>() : tail.split(':');
        groups = h;
        // 2001:db8::1 has two groups before the gap and one after, so i runs from 3 to 7 and five
        // zeros fill it up to eight groups.
        for (qsizetype i = h.size() + r.size(); i < 8; ++i)
            groups.append("0");
        groups += r;
    } else {
        groups = t.split(':');
    }
    for (int i = 0; i < 8 && i < groups.size(); ++i) {
        bool ok = false;
        const unsigned v = groups[i].toUInt(&ok, 16);
        // A group that is not hexadecimal or exceeds 16 bits stays zero, and no error reaches the
        // caller.
        if (!ok || v > 0xffff)
            continue;
        out[2 * i] = std::uint8_t(v >> 8);
        out[2 * i + 1] = std::uint8_t(v);
    }
    return out;
}

bool IsIPv6Text(const QByteArray& text)
{
    return text.contains(':');
}

QByteArray ResolveIPv6(const QByteArray& hostName)
{
    if (DnsServers.isEmpty())
        return {};
    QByteArray address;
    QByteArray host;
    int port = 53;
    SplitHostPort(DnsServers.split(';').first(), 53, address, host, port);
    TDnsQuery q;
    q.TimeOutSec = 5;
    q.ServerAddress = address;
    q.ServerName = host;
    q.ServerPort = std::uint16_t(port);
    // A reply can hold answers without an AAAA record, such as an alias alone, so the list is
    // checked as well before entry 0 is read. The empty result sends PrepareAddress back to IPv4.
    if (!q.QueryAAAA(hostName) || q.ResponseCode != 0 || q.AnswerCount == 0 ||
        q.AAAAList.isEmpty())
        return {};
    TIPv6Address a;
    const TDnsIPv6 found = q.GetAaaa(0);
    std::memcpy(a.data(), found.data(), a.size());
    return FormatIPv6(a);
}

} // namespace antispam
