/*
 * Passes text between running programs of one user over Unix sockets in a private folder. A
 * HandOffListener puts its socket there and serves it from the event loop; BroadcastHandOff
 * connects to the sockets it finds and sends them one record at a time, blocking until the
 * receivers have answered or the time-out has passed. A text travels as a start record, one record
 * per UTF-16 unit and an end record, which HandOffDecoder joins again. Both sides check the
 * folder's owner and mode and the user id of the peer.
 */
#include "platform/handoff.h"

#include "platform/instancelock.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zirk::platform {

namespace {

// Upper bound for one notifier event, so that many waiting connections cannot hold up the event
// loop. Interrupted and refused ones count too.
constexpr int AcceptBatch = 32;

// Listen names its sockets with this prefix and ListSockets looks for it. While a socket is being
// set up its name has a dot in front, so it does not match.
QByteArray SocketPrefix()
{
    return QByteArray(InterprocessMessageName) + '-';
}

// The longest name a listener gives its socket: the hidden name, with the
// largest process id and random part.
constexpr qsizetype MaxSocketNameLength = 1 + qsizetype(sizeof InterprocessMessageName) + 10 + 1 + 16;

// Whether the address of every socket in folder fits a Unix socket address.
bool SocketNamesFit(const QByteArray& folder)
{
    // The 1 is the slash; "<" rather than "<=" leaves a byte for the closing zero.
    return folder.size() + 1 + MaxSocketNameLength < qsizetype(sizeof(sockaddr_un::sun_path));
}

// Fails for a path that would fill sun_path completely; the memset supplies the closing zero.
bool FillAddress(const QByteArray& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || path.size() >= int(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// The kernel supplies these credentials, so the peer has no say in them. ConnectTo and
// AcceptPending both ask, each about the other end.
bool PeerIsSameUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return false;
    return credentials.uid == ::geteuid();
}

// Opens the folder without following a link; it must be a folder of this user.
int OpenOwnFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info{};
    // fstat looks at the folder that was opened, so replacing the path after the open does not
    // change the answer.
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A folder a sender may use as it stands: this user's, closed to others.
bool FolderIsPrivate(const QByteArray& folder)
{
    const int fd = OpenOwnFolder(folder);
    if (fd < 0)
        return false;
    struct stat info{};
    const bool ok = ::fstat(fd, &info) == 0 && (info.st_mode & 077) == 0;
    ::close(fd);
    return ok;
}

// Loops because send may take only part of the bytes. It does not wait: a full socket buffer
// counts as a failure, like a closed peer. MSG_NOSIGNAL makes a closed peer an error instead of a
// SIGPIPE that would end the program.
bool SendAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// A receiver that fails stays in the vector with Alive false, because CollectAcks refers to
// receivers by index.
struct Receiver {
    int Fd = -1;
    bool Alive = true;
};

// May be called again on a closed receiver, as the last loop of BroadcastHandOff does.
void CloseReceiver(Receiver& receiver)
{
    if (receiver.Fd >= 0)
        ::close(receiver.Fd);
    receiver.Fd = -1;
    receiver.Alive = false;
}

// Connects to one socket of the folder. A socket nobody listens on any more
// is removed; a busy or foreign one is skipped.
int ConnectTo(const QByteArray& path)
{
    struct stat info{};
    if (::lstat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return -1;
    sockaddr_un address;
    if (!FillAddress(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        // A refused connection means that no socket listens behind the file, as after a crash. A
        // listener with a full queue gives EAGAIN instead, and its file stays.
        if (error == ECONNREFUSED && info.st_uid == ::geteuid())
            ::unlink(path.constData());
        return -1;
    }
    if (!PeerIsSameUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The list is complete before anyone connects, so ConnectTo may remove files without disturbing
// readdir. A folder that cannot be opened gives an empty list.
std::vector<QByteArray> ListSockets(const QByteArray& folder)
{
    std::vector<QByteArray> paths;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return paths;
    const QByteArray prefix = SocketPrefix();
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(prefix))
            paths.push_back(folder + '/' + name);
    }
    ::closedir(dir);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Waits until every live receiver has answered the last record or the
// time-out has passed; the others are left out.
void CollectAcks(std::vector<Receiver>& receivers, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    // One deadline serves all receivers together: with 500 ms, three silent ones cost 500 ms, not
    // 1500.
    const auto deadline = Clock::now() + timeout;
    std::vector<size_t> waiting;
    for (size_t i = 0; i < receivers.size(); ++i)
        if (receivers[i].Alive)
            waiting.push_back(i);

    while (!waiting.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        std::vector<pollfd> fds;
        for (size_t i : waiting)
            fds.push_back(pollfd{receivers[i].Fd, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        // fds was built from waiting in the same order, so fds[k] belongs to
        // receivers[waiting[k]]. Those without an answer yet move on to the next round.
        std::vector<size_t> still;
        for (size_t k = 0; k < fds.size(); ++k) {
            Receiver& receiver = receivers[waiting[k]];
            if (fds[k].revents == 0) {
                still.push_back(waiting[k]);
                continue;
            }
            // A hang-up or socket error also arrives here; recv then returns 0 or an error and the
            // receiver is closed.
            unsigned char answer = 0;
            ssize_t got;
            do
                got = ::recv(receiver.Fd, &answer, 1, MSG_DONTWAIT);
            while (got < 0 && errno == EINTR);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                still.push_back(waiting[k]);
            else if (got != 1 || answer != HandOffAck)
                CloseReceiver(receiver);
        }
        waiting.swap(still);
    }
    for (size_t i : waiting)
        CloseReceiver(receivers[i]);
}

} // namespace

// The byte order is fixed, lowest byte first, whatever the machine uses. The record {0, 0x41}
// becomes 00 00 00 00 41 00 00 00.
void EncodeHandOffRecord(const HandOffRecord& record, unsigned char* out)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(record.WParam >> (8 * i));
        out[4 + i] = static_cast<unsigned char>(record.LParam >> (8 * i));
    }
}

HandOffRecord DecodeHandOffRecord(const unsigned char* in)
{
    // The bytes are or-ed in, so both fields must start at zero.
    HandOffRecord record;
    for (int i = 0; i < 4; ++i) {
        record.WParam |= std::uint32_t(in[i]) << (8 * i);
        record.LParam |= std::uint32_t(in[4 + i]) << (8 * i);
    }
    return record;
}

// "Hi" becomes {1, 0}, {0, 0x48}, {0, 0x69}, {0, 0}. Zero units within the text are left out,
// since the decoder would take one for the end.
std::vector<HandOffRecord> HandOffRecords(const QString& text)
{
    std::vector<HandOffRecord> records;
    records.reserve(size_t(text.size()) + 2);
    records.push_back({1, 0});
    for (const QChar unit : text)
        if (unit.unicode() != 0)
            records.push_back({0, unit.unicode()});
    records.push_back({0, 0});
    return records;
}

QString HandOffFolder()
{
    const QString folder = RuntimeFolderPath();
    if (SocketNamesFit(QFile::encodeName(folder)))
        return folder;
    // Too deep for a socket's address: a short folder of this user in /tmp,
    // named after the run-time folder, so that the programs started with it
    // meet there and no others.
    const QByteArray tag =
        QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("/tmp/zirk-%1-%2").arg(::geteuid()).arg(QString::fromLatin1(tag));
}

bool EnsureHandOffFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (path.isEmpty())
        return false;
    // An existing folder is accepted here and examined below like a new one.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = OpenOwnFolder(path);
    if (fd < 0)
        return false;
    struct stat info{};
    // One that was open to others may hold what they put there.
    bool ok = ::fstat(fd, &info) == 0 && (info.st_mode & 077) == 0;
    // Only modes already closed to others get this far: 0750 was refused above, while 0500 or
    // 02700 is set to 0700.
    if (ok && (info.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

// Creates and changes nothing. Missing is reported for ENOENT alone, when no listener has made the
// folder yet; an empty path or another error gives Unusable.
HandOffFolderState SenderFolderState(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info{};
    if (!path.isEmpty() && ::lstat(path.constData(), &info) != 0 && errno == ENOENT)
        return HandOffFolderState::Missing;
    return !path.isEmpty() && FolderIsPrivate(path) ? HandOffFolderState::Usable : HandOffFolderState::Unusable;
}

int BroadcastHandOff(const std::vector<HandOffRecord>& records, const QString& folder,
                     std::chrono::milliseconds timeout)
{
    const QByteArray path = QFile::encodeName(folder);
    if (records.empty() || path.isEmpty() || !FolderIsPrivate(path))
        return 0;

    std::vector<Receiver> receivers;
    for (const QByteArray& socketPath : ListSockets(path)) {
        const int fd = ConnectTo(socketPath);
        if (fd >= 0)
            receivers.push_back(Receiver{fd, true});
    }

    // The records go out in lockstep: the next one is sent only after the answers to this one are
    // in or overdue. "Hi" thus takes four rounds, and the time-out applies to each round, not to
    // the whole broadcast.
    for (const HandOffRecord& record : records) {
        unsigned char bytes[HandOffRecordSize];
        EncodeHandOffRecord(record, bytes);
        bool anyone = false;
        for (Receiver& receiver : receivers) {
            if (!receiver.Alive)
                continue;
            if (SendAll(receiver.Fd, bytes, sizeof bytes))
                anyone = true;
            else
                CloseReceiver(receiver);
        }
        if (!anyone)
            break;
        CollectAcks(receivers, timeout);
    }

    // Only receivers that answered every record are still alive here.
    int reached = 0;
    for (Receiver& receiver : receivers) {
        if (receiver.Alive)
            ++reached;
        CloseReceiver(receiver);
    }
    return reached;
}

// An empty text would still give a start and an end record, which the decoder turns into an empty
// text for OnText; it is stopped here.
int BroadcastHandOffText(const QString& text, const QString& folder, std::chrono::milliseconds timeout)
{
    if (text.isEmpty())
        return 0;
    return BroadcastHandOff(HandOffRecords(text), folder, timeout);
}

// Returns a text only on the end record. WParam 1 starts afresh, WParam 0 carries a unit in the
// low 16 bits of LParam or, with zero there, the end; other values of WParam are ignored. {1, 0},
// {0, 0x48}, {0, 0} gives nothing, nothing, then "H".
std::optional<QString> HandOffDecoder::Feed(const HandOffRecord& record)
{
    if (record.WParam == 1) {
        Reset();
    } else if (record.WParam == 0) {
        const char16_t unit = char16_t(record.LParam & 0xFFFF);
        if (unit != 0) {
            if (FOverflow)
                return std::nullopt;
            if (FText.size() >= HandOffMaxText) {
                // A text that is too long is given up whole, not cut: further units are ignored
                // until an end record, which returns nothing, or a new start.
                FText.clear();
                FOverflow = true;
                return std::nullopt;
            }
            FText.append(QChar(unit));
        } else if (FOverflow) {
            FOverflow = false;
        } else {
            // The swap leaves FText empty for the next text.
            QString text;
            text.swap(FText);
            return text;
        }
    }
    return std::nullopt;
}

// One accepted sender. Pending keeps the bytes of an incomplete record between reads, and Closed
// tells code further up the stack that Drop has already run.
struct HandOffListener::Connection {
    int Fd = -1;
    QSocketNotifier* Notifier = nullptr;
    QTimer* Idle = nullptr;
    QByteArray Pending;
    HandOffDecoder Decoder;
    bool Closed = false;
};

HandOffListener::HandOffListener(QObject* parent) : QObject(parent)
{
    FRetry = new QTimer(this);
    FRetry->setSingleShot(true);
    connect(FRetry, &QTimer::timeout, this, [this] {
        if (FNotifier)
            FNotifier->setEnabled(true);
    });
}

HandOffListener::~HandOffListener()
{
    Close();
}

bool HandOffListener::Listen(const QString& folder)
{
    // Listening again replaces the earlier socket and drops its connections, even if the new
    // attempt then fails.
    Close();
    if (!EnsureHandOffFolder(folder))
        return false;

    const QByteArray base = QFile::encodeName(folder);
    // The random part keeps the name apart from a file left by an earlier process that had the
    // same id.
    const QByteArray name = SocketPrefix() + QByteArray::number(::getpid()) + '-'
        + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const QByteArray path = base + '/' + name;
    const QByteArray hidden = base + "/." + name;
    sockaddr_un address;
    if (!FillAddress(hidden, address))
        return false;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::unlink(hidden.constData());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    // The rename comes last, so that senders see the socket only once it listens. Under its final
    // name any earlier, a sender would be refused and ConnectTo would delete the file.
    if (::chmod(hidden.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0
        || ::rename(hidden.constData(), path.constData()) != 0) {
        ::unlink(hidden.constData());
        ::close(fd);
        return false;
    }

    FFd = fd;
    FPath = QFile::decodeName(path);
    FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { AcceptPending(); });
    return true;
}

void HandOffListener::Close()
{
    // Drop erases from FConnections, so the loop runs over a copy.
    for (const auto& connection : std::vector(FConnections))
        Drop(connection);
    FConnections.clear();
    FRetry->stop();
    if (FNotifier) {
        FNotifier->setEnabled(false);
        FNotifier->deleteLater();
        FNotifier = nullptr;
    }
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
        ::unlink(QFile::encodeName(FPath).constData());
    }
    FPath.clear();
}

void HandOffListener::AcceptPending()
{
    for (int i = 0; i < AcceptBatch && FFd >= 0; ++i) {
        const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // The connection stays queued: without a pause the notifier
            // would fire again at once.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                PauseAccepting();
            return;
        }
        if (!PeerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->Fd = fd;
        connection->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connection->Idle = new QTimer(this);
        connection->Idle->setSingleShot(true);
        connection->Idle->setInterval(IdleTimeout);
        // The lambdas must not own the connection, or it would live as long as its notifier and
        // timer. An event that comes after Drop finds no object, or one marked Closed.
        std::weak_ptr<Connection> weak = connection;
        connect(connection->Notifier, &QSocketNotifier::activated, this, [this, weak] {
            if (auto strong = weak.lock())
                ReadFrom(strong);
        });
        connect(connection->Idle, &QTimer::timeout, this, [this, weak] {
            if (auto strong = weak.lock())
                Drop(strong);
        });
        // Started before any data arrives, so a peer that connects and stays silent is dropped as
        // well.
        connection->Idle->start();
        FConnections.push_back(std::move(connection));
    }
}

// Takes at most 512 bytes a call; the notifier fires again while more are waiting. Complete
// records are handled in order and the remainder stays in Pending: of 12 bytes, 8 make a record
// and 4 wait.
void HandOffListener::ReadFrom(const std::shared_ptr<Connection>& connection)
{
    if (connection->Closed)
        return;
    char buffer[512];
    ssize_t got;
    do
        got = ::recv(connection->Fd, buffer, sizeof buffer, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    // Zero means that the sender has closed its end, the usual finish of a broadcast. An
    // incomplete record is discarded with the connection.
    if (got <= 0) {
        Drop(connection);
        return;
    }
    connection->Pending.append(buffer, int(got));

    // The events may run a nested event loop or close this listener; keep the
    // connection quiet meanwhile and look again afterwards.
    QPointer<HandOffListener> self(this);
    // This copy keeps the Connection in memory when a callback leads to Drop, which erases it from
    // FConnections.
    std::shared_ptr<Connection> keep = connection;
    keep->Notifier->setEnabled(false);
    keep->Idle->stop();
    while (keep->Pending.size() >= HandOffRecordSize) {
        const HandOffRecord record =
            DecodeHandOffRecord(reinterpret_cast<const unsigned char*>(keep->Pending.constData()));
        keep->Pending.remove(0, HandOffRecordSize);
        const std::optional<QString> text = keep->Decoder.Feed(record);
        // Checked before OnRecord and the answer, so the record that goes over the limit is
        // neither reported nor acknowledged; the sender sees the connection close.
        if (keep->Decoder.Overflowed()) {
            Drop(keep);
            return;
        }
        if (OnRecord)
            OnRecord(record);
        // self must be tested before any member is used: a callback may have deleted the listener,
        // and OnText would be gone with it.
        if (!self || keep->Closed)
            return;
        if (text && OnText)
            OnText(*text);
        if (!self || keep->Closed)
            return;
        // Answered only after the callbacks have returned, so an acknowledgement means that the
        // record was handled. A callback that outlasts the sender's time-out makes the sender
        // leave this receiver out.
        if (!SendAll(keep->Fd, &HandOffAck, 1)) {
            Drop(keep);
            return;
        }
    }
    keep->Notifier->setEnabled(true);
    keep->Idle->start();
}

// False after Close as well, because there is no notifier then.
bool HandOffListener::AcceptPaused() const
{
    return FNotifier && !FNotifier->isEnabled();
}

void HandOffListener::PauseAccepting()
{
    if (!FNotifier)
        return;
    FNotifier->setEnabled(false);
    FRetry->start(AcceptRetryDelay);
}

// Reached from ReadFrom, Close and the idle timer; Closed makes a second call do nothing. Callers
// must pass a shared_ptr of their own, not an element of FConnections, since the erase at the end
// moves those elements while it compares them with the argument.
void HandOffListener::Drop(const std::shared_ptr<Connection>& connection)
{
    if (connection->Closed)
        return;
    connection->Closed = true;
    if (connection->Notifier) {
        // Switched off before the descriptor is closed, because its number may soon belong to
        // another file. deleteLater is needed because Drop can run inside this notifier's own
        // signal, by way of ReadFrom.
        connection->Notifier->setEnabled(false);
        connection->Notifier->deleteLater();
        connection->Notifier = nullptr;
    }
    if (connection->Idle) {
        connection->Idle->stop();
        connection->Idle->deleteLater();
        connection->Idle = nullptr;
    }
    ::close(connection->Fd);
    connection->Fd = -1;
    std::erase(FConnections, connection);
}

} // namespace zirk::platform
