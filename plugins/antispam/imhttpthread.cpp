/*
 * Fetches a URL over HTTP/1.0 into a temporary file, and offers one local file to one peer through
 * a short-lived listening socket. HttpGetToFile does a fetch on the calling thread, one connection
 * and one new temp file per redirect step; THttpDownload runs it on a worker and queues the result
 * to a receiver. ServeFileOnce binds a port, makes a random path and hands both socket and file to
 * a TIMHTTPThread, kept in a list under serversLock until it is reaped or stopped. Both directions
 * share ReceiveText and SendBuffer, whose waits watch a thread-local cancel flag.
 */
#include "plugins/antispam/imhttpthread.h"

#include "plugins/antispam/fileutil.h"
#include "plugins/antispam/textutil.h"

#include <QFileInfo>
#include <QList>
#include <QMetaObject>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <mutex>

namespace antispam {

int HttpTimeOutMs = 300000;
// 64 * 1,048,576 = 67,108,864 bytes. FetchOnce holds both the announced length and the bytes
// received against it.
qint64 HttpMaxBody = qint64(64) << 20;
int HttpServeFirstPort = 5280;
// The life of one server. It is looked at between connections, so a transfer already running is
// not cut off by it.
int HttpServeDeadlineMs = 300000;
int HttpServeMaxMisses = 8;

namespace {

// With the default first port this covers 5280 to 6279; the search also ends at 65535.
constexpr int ServeTries = 1000;
// Waits are cut into slices so that a cancel or terminate is seen soon.
constexpr int WaitSliceMs = 200;
// A connected fetcher has this long for its request and for each write.
constexpr int ServeConnectionTimeOutMs = 10000;

// Set by HttpGetToFile for the length of its call, so the flag need not pass through the functions
// below it. Being per thread, it keeps parallel downloads apart. Serving threads leave it null,
// which means no cancel.
thread_local const std::atomic<bool>* currentCancel = nullptr;

bool Cancelled()
{
    return currentCancel && currentCancel->load();
}

// Waits for data up to ms, in slices; false on time-out or cancel.
bool WaitData(TWinSocketStream& stream, TTlsSession tls, int ms)
{
    qint64 deadline = 0;
    SetDeadline(ms, deadline);
    for (;;) {
        if (Cancelled())
            return false;
        // With 500 ms to go the slices are 200, 200 and 100. Past the deadline the remainder is
        // negative and is raised to 0, which makes the wait a plain poll; the deadline is tested
        // after it, so data already there still counts.
        const qint64 left = deadline - TickNow();
        const int slice = int(qBound(qint64(0), left, qint64(WaitSliceMs)));
        // TLS may hold decrypted bytes that a wait on the bare socket would not see, so an
        // encrypted stream is asked through its session.
        if (tls ? TlsWaitForData(tls, slice) : stream.WaitReadable(slice))
            return true;
        if (DeadlinePassed(deadline))
            return false;
    }
}

// Changes ASCII letters only, whatever the locale; bytes from 0x80 up stay as they are.
QByteArray LowerAscii(QByteArray text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// After ParseUrl succeeds, at least one of Address and HostName is filled.
struct TUrl
{
    bool Https = false;
    QByteArray HostPart; // as written: host[:port]
    QByteArray Address;  // numeric host
    QByteArray HostName; // or a name
    int Port = 80;
    QByteArray Path; // without the leading "/"
};

// Only http:// and https:// at the start; the path may be missing.
bool ParseUrl(const QByteArray& url, TUrl& out)
{
    // Eight bytes hold the longer scheme. The lowered copy serves the comparison alone; host and
    // path keep their case.
    const QByteArray lower = LowerAscii(url.left(8));
    int skip;
    if (lower.startsWith("https://")) {
        out.Https = true;
        skip = 8;
    } else if (lower.startsWith("http://")) {
        out.Https = false;
        skip = 7;
    } else {
        return false;
    }
    const QByteArray rest = url.mid(skip);
    for (char c : rest) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be refused as blanks.
        if (uchar(c) <= ' ' || c == 0x7f)
            return false; // no blanks or line breaks into the request
    }
    const int slash = int(rest.indexOf('/'));
    out.HostPart = slash < 0 ? rest : rest.left(slash);
    out.Path = slash < 0 ? QByteArray() : rest.mid(slash + 1);
    const int hash = int(out.Path.indexOf('#'));
    if (hash >= 0)
        out.Path.truncate(hash);
    if (out.HostPart.isEmpty() || out.HostPart.contains('@'))
        return false;
    SplitHostPort(out.HostPart, out.Https ? 443 : 80, out.Address, out.HostName, out.Port);
    return !(out.Address.isEmpty() && out.HostName.isEmpty());
}

} // namespace

// False when the head has no end, the status line is malformed or a Content-Length is unusable;
// out may then be partly filled. Body receives whatever arrived behind the head, often just the
// start of the body.
bool ParseHttpHead(const QByteArray& text, THttpHead& out)
{
    out = THttpHead();
    const int end = int(text.indexOf("\r\n\r\n"));
    if (end < 0)
        return false;
    // Keeps the line break of the last header line and leaves out the blank line: for "A\r\n\r\nB"
    // end is 1, Head is "A\r\n" and Body is "B".
    out.Head = text.left(end + 2);
    out.Body = text.mid(end + 4);
    const QList<QByteArray> lines = out.Head.split('\n');
    QByteArray status = lines.first();
    if (status.endsWith('\r'))
        status.chop(1);
    // In "HTTP/1.1 200 OK" the blank is at index 8 and the code at 9 to 11, so 12 characters are
    // the least; the reason text may be missing.
    if (!status.startsWith("HTTP/1.") || status.size() < 12 || status[8] != ' ')
        return false;
    const QByteArray code = status.mid(9, 3);
    // A fourth digit, as in "2000", is refused instead of being cut to 200.
    if (status.size() > 12 && status[12] != ' ')
        return false;
    for (char c : code) {
        if (c < '0' || c > '9')
            return false;
    }
    out.Status = code.toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = int(line.indexOf(':'));
        // Skips the empty piece after the last line break, and lines without a name before the
        // colon. When a header comes twice, the later value wins.
        if (colon <= 0)
            continue;
        const QByteArray name = LowerAscii(line.left(colon).trimmed());
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "location") {
            out.Location = value;
        } else if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            // Text and overflowing numbers fail the conversion. Negative ones are refused too,
            // because FetchOnce reads a negative length as "none announced".
            if (!ok || n < 0)
                return false;
            out.ContentLength = n;
        }
    }
    return true;
}

namespace {

// The URL a redirect leads to; empty when it may not be followed.
QByteArray RedirectTarget(const TUrl& from, const QByteArray& location)
{
    if (location.isEmpty())
        return {};
    const QByteArray lower = LowerAscii(location.left(8));
    if (lower.startsWith("https://"))
        return location;
    if (lower.startsWith("http://"))
        return from.Https ? QByteArray() : location; // never from https to http
    if (location.contains("://") || location.startsWith("//"))
        return {};
    QByteArray host = from.Address.isEmpty() ? from.HostName : from.Address;
    if (host.contains(':'))
        host = '[' + host + ']';
    QByteArray path = location;
    while (path.startsWith('/'))
        path.remove(0, 1);
    return (from.Https ? "https://" : "http://") + host + ':' + QByteArray::number(from.Port) +
           '/' + path;
}

bool WriteAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        // An interrupted write is repeated; a short one continues behind the bytes already taken.
        // A result of 0 counts as failure, which keeps the loop from spinning.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Redirect promises a non-empty next URL. After Failed the file may hold part of a body, so
// HttpGetToFile deletes it for both outcomes.
enum class TFetch { Done, Redirect, Failed };

// One request; the body goes to fileName (already made, empty).
TFetch FetchOnce(const TUrl& url, bool includeHeaders, const QByteArray& method,
                 const QByteArray& extraHeaders, const QByteArray& fileName, QByteArray& next)
{
    TCustomWinSocket socket(InvalidSocket);
    socket.SetNotifyStyles(0);
    // Connecting gets at most 30 seconds, even when the general time-out is longer.
    socket.ConnectTimeOutMs = qMin(HttpTimeOutMs, 30000);
    socket.UseIPv6 = url.Address.contains(':');
    if (socket.ConnectTo(url.HostName, url.Address, {}, url.Port) != 0)
        return TFetch::Failed;
    TWinSocketStream stream(&socket, HttpTimeOutMs);
    TTlsContext context = nullptr;
    TTlsSession tls = nullptr;
    // Exits after a successful connect go through here. The session is closed before its context
    // and while the socket is still open.
    const auto cleanUp = [&] {
        if (tls)
            CloseTlsSession(tls);
        FreeTlsContext(context);
        if (socket.Connected)
            socket.CloseSocket();
    };
    if (url.Https) {
        const QByteArray name = url.HostName.isEmpty() ? url.Address : url.HostName;
        // Each step needs the one before, and the chain stops at the first failure. tls may then
        // be null or set; cleanUp copes with both.
        if (!CreateClientContext(TlsMethodNegotiate, context) ||
            !(tls = NewTlsSession(context, name)) || !TlsAttachSocket(tls, socket.Handle) ||
            TlsConnect(tls) < 1) {
            cleanUp();
            return TFetch::Failed;
        }
    }
    const QByteArray host = url.HostName.isEmpty() ? url.Address : url.HostName;
    // HTTP/1.0 matters: the body must come unchunked, as nothing below decodes chunks.
    // extraHeaders must be empty or whole lines each ending in a line break, because the final
    // "\r\n" closes the head.
    const QByteArray request = (method.isEmpty() ? QByteArray("GET") : method) + " /" + url.Path +
                               " HTTP/1.0\r\nHost: " + host + "\r\n" + extraHeaders + "\r\n";
    SendBuffer(socket, stream, request.constData(), tls, int(request.size()));

    QByteArray text;
    // SendBuffer reports no failure; a request that did not get through shows up here as text
    // without a complete head, which ParseHttpHead refuses.
    ReceiveText(socket, stream, ReceiveHead, text, tls);
    THttpHead response;
    TFetch result = TFetch::Failed;
    if (ParseHttpHead(text, response)) {
        if (response.Status == 200) {
            const int fd = ::open(fileName.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
            bool ok = fd >= 0;
            // Body bytes that came in with the head count as received: with 1000 announced and 300
            // already here, the loop below fetches 700 more.
            qint64 received = response.Body.size();
            if (ok && includeHeaders)
                ok = WriteAll(fd, response.Head);
            if (ok && !response.Body.isEmpty())
                ok = WriteAll(fd, response.Body);
            const qint64 want = response.ContentLength;
            if (want > HttpMaxBody)
                ok = false;
            // Without an announced length the body runs until the connection ends, and the loop
            // leaves as soon as the count passes HttpMaxBody.
            while (ok && socket.Connected && (want < 0 ? received <= HttpMaxBody : received < want)) {
                QByteArray piece;
                ReceiveText(socket, stream, ReceiveOnce, piece, tls);
                if (piece.isEmpty())
                    break;
                received += piece.size();
                ok = WriteAll(fd, piece);
            }
            // Too much, or less than announced, is no file.
            if (received > HttpMaxBody || (want >= 0 && received != want))
                ok = false;
            if (fd >= 0)
                ::close(fd);
            // A cancel makes ReceiveText return nothing, which looks like the normal end of a body
            // without a length. This test keeps such a fragment from passing as a finished file.
            result = ok && !Cancelled() ? TFetch::Done : TFetch::Failed;
        } else if (response.Status == 301 || response.Status == 302) {
            next = RedirectTarget(url, response.Location);
            result = next.isEmpty() ? TFetch::Failed : TFetch::Redirect;
        }
    }
    cleanUp();
    return result;
}

} // namespace

// ReceiveHead reads up to the blank line, ReceiveOnce takes one piece, and other modes read until
// the connection ends. Time-out, cancel, read errors and an overlong head close the socket and
// leave in text what had arrived, so callers must check the text itself.
void ReceiveText(TCustomWinSocket& socket, TWinSocketStream& stream, int mode, QByteArray& text,
                 TTlsSession tls)
{
    text.clear();
    char buffer[HttpReadChunk];
    while (socket.Connected) {
        // The time-out applies to each wait, so a peer that keeps sending may take longer in
        // total.
        if (!WaitData(stream, tls, stream.TimeOutMs)) {
            socket.CloseSocket();
            break;
        }
        const int n = tls ? TlsRead(tls, buffer, HttpReadChunk) : stream.Read(buffer, HttpReadChunk);
        if (n <= 0) {
            socket.CloseSocket();
            break;
        }
        text.append(buffer, n);
        if (mode == ReceiveHead) {
            // The head must end within HttpMaxHead bytes.
            if (text.contains("\r\n\r\n"))
                break;
            // Tested only while the end is still missing, so body bytes read along with a complete
            // head do not count against the limit.
            if (text.size() > HttpMaxHead) {
                socket.CloseSocket();
                break;
            }
        } else if (mode == ReceiveOnce) {
            break;
        }
    }
}

void SendBuffer(TCustomWinSocket& socket, TWinSocketStream& stream, const char* data,
                TTlsSession tls, int count)
{
    int sent = 0;
    while (sent < count && socket.Connected) {
        const int n = tls ? TlsWrite(tls, data + sent, count - sent)
                          : stream.Write(data + sent, count - sent);
        if (n <= 0)
            break;
        sent += n;
    }
}

void SendFile(TCustomWinSocket& socket, TWinSocketStream& stream, const QByteArray& fileName)
{
    const int fd = ::open(fileName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    QByteArray buffer(HttpFileChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // The session is null because files go out over plain connections; the last slice is
        // whatever remains of the block.
        for (ssize_t at = 0; at < n && socket.Connected; at += HttpReadChunk)
            SendBuffer(socket, stream, buffer.constData() + at, nullptr,
                       int(qMin<ssize_t>(HttpReadChunk, n - at)));
        if (!socket.Connected)
            break;
    }
    ::close(fd);
}

// An empty fileName afterwards means failure; otherwise the caller owns the file and has to delete
// it. A method containing blanks or control characters is refused, since it is pasted into the
// request line.
void HttpGetToFile(const QByteArray& url, bool includeHeaders, const QByteArray& method,
                   const QByteArray& extraHeaders, int redirectDepth, QByteArray& fileName,
                   const std::atomic<bool>* cancel)
{
    // Put back on both ways out, so that a nested call does not lose the caller's flag.
    const std::atomic<bool>* outerCancel = currentCancel;
    currentCancel = cancel;
    fileName.clear();
    for (char c : method) {
        if (uchar(c) <= ' ' || c == 0x7f) {
            currentCancel = outerCancel;
            return;
        }
    }
    QByteArray current = url;
    // Starting from redirectDepth 0, this allows the first request plus HttpMaxRedirects
    // redirects; a higher start leaves fewer.
    for (int depth = redirectDepth + 1; depth <= HttpMaxRedirects + 1 && !Cancelled(); ++depth) {
        TUrl parsed;
        if (!ParseUrl(current, parsed))
            break;
        const QByteArray name = UniqueTempName(TempFolder(), ".tmp");
        if (name.isEmpty())
            break;
        QByteArray next;
        const TFetch r = FetchOnce(parsed, includeHeaders, method, extraHeaders, name, next);
        if (r == TFetch::Done) {
            fileName = name;
            break;
        }
        ::unlink(name.constData());
        if (r != TFetch::Redirect)
            break;
        current = next;
    }
    currentCancel = outerCancel;
}

THttpDownload::THttpDownload(const QByteArray& url, QObject* receiver,
                             std::function<void(const QByteArray&)> done)
    : FState(std::make_shared<State>())
{
    QPointer<QObject> target(receiver);
    std::shared_ptr<State> state = FState;
    // The lambda holds the shared state instead of this, because the queued delivery may run after
    // the download object is gone.
    FThread = std::thread([state, url, target, done = std::move(done)] {
        QByteArray fileName;
        HttpGetToFile(url, false, {}, {}, 0, fileName, &state->Cancel);
        state->Finished = true;
        if (state->Cancel || !target) {
            if (!fileName.isEmpty())
                ::unlink(fileName.constData());
            return;
        }
        QMetaObject::invokeMethod(
            target.data(),
            [state, fileName, done] {
                // Asked again in the receiver's thread: the download may have been destroyed while
                // the call sat in the queue. The file then has no taker and is removed here.
                if (state->Cancel) {
                    if (!fileName.isEmpty())
                        ::unlink(fileName.constData());
                    return;
                }
                state->Delivered = true;
                // Passes the file on to the callback; the name is empty when the fetch failed.
                done(fileName);
            },
            Qt::QueuedConnection);
    });
}

THttpDownload::~THttpDownload()
{
    // Must come before the join, so that the worker's waits end at their next slice instead of
    // running to the full time-out.
    FState->Cancel = true;
    if (FThread.joinable())
        FThread.join();
}

TIMHTTPThread::TIMHTTPThread(std::unique_ptr<TCustomWinSocket> socket, const QByteArray& fileName,
                             const QByteArray& urlPath, QObject* receiver,
                             std::function<void()> notFetched)
    : FSocket(std::move(socket)), FFileName(fileName), FUrlPath(urlPath), FReceiver(receiver),
      FNotFetched(std::move(notFetched))
{
    // The deadline has to be set before the thread starts, since Execute reads it at once.
    SetDeadline(HttpServeDeadlineMs, FDeadline);
    FThread = std::thread([this] { Execute(); });
}

TIMHTTPThread::~TIMHTTPThread()
{
    Terminate();
    Join();
}

void TIMHTTPThread::Join()
{
    if (FThread.joinable())
        FThread.join();
}

// Answers one connection and closes it. True means the right request was made, whether or not the
// whole file went out; anything else gets a 404 and counts as a miss.
bool TIMHTTPThread::ServeOne(int handle)
{
    TCustomWinSocket peer(handle);
    peer.SetNotifyStyles(0);
    TWinSocketStream stream(&peer, ServeConnectionTimeOutMs);
    QByteArray request;
    ReceiveText(peer, stream, ReceiveHead, request, nullptr);
    const int lineEnd = int(request.indexOf("\r\n"));
    // Without a line end the text is empty and splits into one empty word, so the test for three
    // words fails. A doubled blank adds an empty word and fails too.
    const QList<QByteArray> words = request.left(lineEnd < 0 ? 0 : lineEnd).split(' ');
    const bool wanted = request.contains("\r\n\r\n") && words.size() == 3 && words[0] == "GET" &&
                        words[1] == FUrlPath && words[2].startsWith("HTTP/1.");
    QByteArray head;
    if (wanted) {
        head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               QByteArray::number(FileSizeOf(FFileName)) + "\r\n\r\n";
    } else {
        head = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    }
    if (peer.Connected)
        SendBuffer(peer, stream, head.constData(), nullptr, int(head.size()));
    if (wanted && peer.Connected)
        SendFile(peer, stream, FFileName);
    if (peer.Connected)
        peer.CloseSocket();
    return wanted;
}

void TIMHTTPThread::Execute()
{
    int misses = 0;
    bool served = false;
    const int listenHandle = FSocket->Handle;
    // Non-blocking: accept answers at once when no one is waiting.
    const int flags = fcntl(listenHandle, F_GETFL);
    // If a peer hangs up between the wait and the accept, a blocking accept would hang and no
    // longer notice Terminate or the deadline.
    fcntl(listenHandle, F_SETFL, flags | O_NONBLOCK);
    TWinSocketStream waiter(FSocket.get(), 0);
    while (!FTerminated) {
        if (DeadlinePassed(FDeadline))
            break;
        if (!waiter.WaitReadable(WaitSliceMs))
            continue;
        const int handle = FSocket->HandleAccept(listenHandle);
        if (handle == InvalidSocket || FTerminated) {
            // No socket object owns the handle yet, so it is closed by hand. A failed accept is
            // not a miss.
            if (handle != InvalidSocket)
                ::close(handle);
            continue;
        }
        // Some systems pass the listener's non-blocking flag on to accepted sockets; ServeOne
        // works with blocking ones.
        fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
        served = ServeOne(handle);
        // A miss is counted only when the file was not asked for; with the default limit the
        // eighth wrong request ends the server.
        if (served || ++misses >= HttpServeMaxMisses)
            break;
    }
    FSocket->CloseSocket();
    ::unlink(FFileName.constData());
    // Given up, not stopped from outside: the sender hears of it.
    if (!served && !FTerminated && FNotFetched && FReceiver)
        QMetaObject::invokeMethod(FReceiver.data(), FNotFetched, Qt::QueuedConnection);
    // Set last, because ReapServers joins under serversLock once it sees this and should find the
    // thread at its end.
    FFinished = true;
}

namespace {

std::mutex serversLock;
// Held by pointer, as the running thread uses the object's address.
std::list<std::unique_ptr<TIMHTTPThread>> servers;

// Frees the servers that have ended (under serversLock).
void ReapServers()
{
    for (auto it = servers.begin(); it != servers.end();) {
        if ((*it)->Finished()) {
            (*it)->Join();
            it = servers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

// Takes over the file: it is deleted here on failure and by the serving thread otherwise. On
// success port and urlPath are what the peer must ask for.
bool ServeFileOnce(const QByteArray& address, const QByteArray& fileName, int& port,
                   QByteArray& urlPath, QObject* receiver, std::function<void()> notFetched)
{
    port = 0;
    urlPath.clear();
    const auto fail = [&] {
        ::unlink(fileName.constData());
        port = 0;
        return false;
    };
    if (!IsNumericAddress(address) || fileName.isEmpty())
        return fail();
    if (::chmod(fileName.constData(), 0600) != 0)
        return fail();
    auto socket = std::make_unique<TCustomWinSocket>(InvalidSocket);
    socket->SetNotifyStyles(0);
    socket->UseIPv6 = address.contains(':');
    bool listening = false;
    int p = HttpServeFirstPort;
    // p moves on once more after a success: if 5280 is taken and 5281 works, the loop ends with p
    // at 5282, hence the p - 1 below.
    for (int i = 0; i < ServeTries && !listening && p <= 65535; ++i, ++p) {
        try {
            socket->ListenOn({}, address, {}, p, 1);
            listening = true;
        } catch (const ESocketError&) {
        }
    }
    if (!listening)
        return fail();
    port = p - 1;
    quint64 token[2] = {QRandomGenerator::system()->generate64(),
                        QRandomGenerator::system()->generate64()};
    const QByteArray name = QFileInfo(QString::fromLocal8Bit(fileName)).fileName().toLocal8Bit();
    // The 16 random bytes become 22 characters without padding, from an alphabet that has no "/".
    // A file "a b.txt" ends the path as "/a%20b.txt", the encoded form ServeOne compares with.
    urlPath = '/' +
              QByteArray(reinterpret_cast<const char*>(token), sizeof token)
                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
              '/' + QByteArray(name).toPercentEncoding();
    try {
        std::lock_guard guard(serversLock);
        // Ended servers stay listed until a call like this one, so the list does not grow with
        // each file served.
        ReapServers();
        servers.push_back(std::make_unique<TIMHTTPThread>(std::move(socket), fileName, urlPath, receiver,
                                                          std::move(notFetched)));
    } catch (...) {
        urlPath.clear();
        return fail();
    }
    return true;
}

void StopFileServers()
{
    std::list<std::unique_ptr<TIMHTTPThread>> stopping;
    {
        std::lock_guard guard(serversLock);
        // Taken out under the lock, joined outside it, so that other callers do not wait for the
        // threads to end.
        stopping.swap(servers);
    }
    // All are told to stop before the first join, so they wind down side by side and not one after
    // another.
    for (auto& s : stopping)
        s->Terminate();
    stopping.clear(); // joins each
}

int RunningFileServers()
{
    std::lock_guard guard(serversLock);
    ReapServers();
    return int(servers.size());
}

} // namespace antispam
