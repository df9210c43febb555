// The one-shot file server against the libcurl client: the file once, at
// its token path only, on the address it was bound to, whatever other
// connections hang or crawl meanwhile.
#include "platform/http.h"
#include "platform/httpserver.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using zirk::platform::HttpClient;
using zirk::platform::HttpResponse;
using zirk::platform::OneShotHttpServer;

// Returns the client's own verdict and hands the status out separately, because a refusal fails
// the fetch yet carries a code: the tests below expect false with 404 for a wrong path, and false
// with 0 where nothing answers. The body is emptied first, so one buffer can serve several fetches
// in a row.
bool Fetch(const QByteArray& url, QByteArray& body, int& status)
{
    HttpClient client;
    client.SetConnectTimeout(5000);
    client.SetTimeout(5000);
    HttpResponse response;
    body.clear();
    const bool ok = client.Get(
        url, [&](const char* data, qint64 size) { body.append(data, size); return true; }, response);
    status = response.Status;
    return ok;
}

TEST(OneShotHttpServer, HandsTheFileOutOnceAtItsTokenPath)
{
    QTemporaryDir dir;
    // The blank in the name forces percent-encoding in the server's path: the 7 characters of "a
    // b.bin" become the 9 of "a%20b.bin".
    const QString path = dir.path() + QStringLiteral("/a b.bin");
    // The bytes step by 7 and repeat after 256, so a dropped or shifted piece shows up in the
    // comparison unless it is off by a multiple of 256. A uniform filling would reveal a wrong
    // length only.
    QByteArray data(300000, 'x');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    {
        // The inner scope destroys the QFile, which flushes and closes it, so that the whole
        // content is on disk before the server opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    OneShotHttpServer server;
    // Both are atomic because the callbacks write them on the server's thread while the test reads
    // them here.
    std::atomic<qint64> progress{0};
    std::atomic<int> finished{0};
    server.OnProgress = [&](qint64 sent) { progress = sent; };
    // Three states are kept apart: 0 for no report yet, 1 for a complete transfer, -1 for one
    // given up.
    server.OnFinished = [&](bool complete) { finished = complete ? 1 : -1; };
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 47000, path, QStringLiteral("a b.bin")));
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.Port());
    EXPECT_TRUE(server.Path().endsWith("/a%20b.bin"));
    // A slash, 32 characters of token, another slash and the 9 characters of the encoded name make
    // 43.
    EXPECT_EQ(server.Path().size(), 1 + 32 + 1 + 9);

    QByteArray body;
    int status = 0;
    // These are no path at all, the right name without its token, and the right path in capitals.
    // The last differs at least in the file name's letters, so it shows that the comparison
    // respects case.
    for (const QByteArray& wrong : {QByteArray("/"), QByteArray("/a%20b.bin"), server.Path().toUpper()}) {
        EXPECT_FALSE(Fetch(base + wrong, body, status)) << wrong.constData();
        EXPECT_EQ(status, 404) << wrong.constData();
    }
    // Refused requests must not use up the one delivery, which the fetch after this still needs.
    EXPECT_EQ(finished, 0);
    ASSERT_TRUE(Fetch(base + server.Path(), body, status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, data);
    // The server's thread reports after the last byte went out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The client can have its last byte before OnFinished runs, so checking at once would be a
    // race. The time limit turns a missing report into a failed check instead of a hang.
    while (finished == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(progress, data.size());
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(Fetch(base + server.Path(), body, status)) << "served once";
    EXPECT_EQ(status, 0) << "nobody answers any more";
}

TEST(OneShotHttpServer, RefusesAddressesItCannotBindAndMissingFiles)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/f");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    OneShotHttpServer server;
    QString error;
    // A host name is not accepted where an address to bind to is expected. The file exists here,
    // so the error can only stem from the socket; the second call turns this round with a good
    // address and a file that isn't there.
    EXPECT_FALSE(server.Start(QStringLiteral("example.org"), 47000, path, QStringLiteral("f"), &error));
    EXPECT_EQ(error, "Can't open socket");
    EXPECT_FALSE(server.Start(QStringLiteral("127.0.0.1"), 47000, path + QStringLiteral("x"), QStringLiteral("f"), &error));
    EXPECT_EQ(error, "Can't open file");
}

// A client connection to the server on 127.0.0.1; closed when it goes.
// Without wait the connect is only started (a full queue holds nobody up).
class TRawClient
{
public:
    explicit TRawClient(int port, bool wait = true)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // A non-blocking connect normally returns -1 with EINPROGRESS, which counts as success
        // here. Without wait, Connected() therefore means that the attempt began, not that the
        // server took it.
        m_connected = rc == 0 || (!wait && errno == EINPROGRESS);
    }
    ~TRawClient() { close(m_fd); }
    bool Connected() const { return m_connected; }
    // MSG_NOSIGNAL makes a send to a closed connection return an error; otherwise SIGPIPE would
    // end the whole test process.
    bool Send(const QByteArray& bytes) { return send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) > 0; }
    // True when the server ended the connection within ms.
    bool EndedWithin(int ms)
    {
        // POLLIN also wakes for an end of stream. The recv after it tells the cases apart: 0 is an
        // orderly close, a negative result a reset, and a positive one means that the server sent
        // data, which is read away and reported as not ended.
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buffer[512];
        return recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// The QFile is destroyed on return, so the content is flushed before the caller passes the path to
// the server. The file goes with dir, which must outlive its use.
QString WriteTestFile(const QTemporaryDir& dir, const QByteArray& data)
{
    const QString path = dir.path() + QStringLiteral("/f.bin");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

TEST(OneShotHttpServer, ServesTheRightRequestWhileOthersHangOrCrawl)
{
    QTemporaryDir dir;
    const QByteArray data(200000, 'd');
    OneShotHttpServer server;
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 47100, WriteTestFile(dir, data), QStringLiteral("f.bin")));
    // One connection that sends a byte and then waits, and more that say
    // nothing than the server keeps at once.
    TRawClient crawler(server.Port());
    ASSERT_TRUE(crawler.Send("G"));
    std::vector<std::unique_ptr<TRawClient>> idle;
    // These start without waiting, since a blocking connect could stall the test itself once the
    // server's queue is full.
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<TRawClient>(server.Port(), false));
        ASSERT_TRUE(idle.back()->Connected());
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray body;
    int status = 0;
    ASSERT_TRUE(Fetch("http://127.0.0.1:" + QByteArray::number(server.Port()) + server.Path(), body, status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, data);
    // The bound lies below the 5000 that Fetch sets as its own timeouts, and the clock starts
    // after all the other connections were opened.
    EXPECT_LT(clock.elapsed(), 4000) << "nobody waited for the others";
}

TEST(OneShotHttpServer, ARequestHasADeadlineForTheWholeOfIt)
{
    QTemporaryDir dir;
    OneShotHttpServer server;
    server.SetRequestTimeout(300);
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 47200, WriteTestFile(dir, "x"), QStringLiteral("f.bin")));
    TRawClient crawler(server.Port());
    ASSERT_TRUE(crawler.Connected());
    // A byte every 50 ms keeps the line busy, but not past the deadline.
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    // The loop can run for about 5 seconds (100 rounds of 50 ms), while the limit of 300 should
    // end it after some six rounds. If each byte started the time anew, ended would still be false
    // after the last round.
    for (int i = 0; i < 100 && !ended; ++i) {
        // The result is ignored because a send may fail once the server has closed; EndedWithin
        // decides.
        crawler.Send("G");
        ended = crawler.EndedWithin(50);
    }
    EXPECT_TRUE(ended);
    EXPECT_LT(clock.elapsed(), 2000);
    // The file is still there for the right request.
    QByteArray body;
    int status = 0;
    EXPECT_TRUE(Fetch("http://127.0.0.1:" + QByteArray::number(server.Port()) + server.Path(), body, status));
    EXPECT_EQ(body, "x");
}

TEST(OneShotHttpServer, AFileConnectionThatStopsReadingIsGivenUp)
{
    QTemporaryDir dir;
    OneShotHttpServer server;
    server.SetStallTimeout(300);
    std::atomic<int> finished{0};
    server.OnFinished = [&](bool complete) { finished = complete ? 1 : -1; };
    // More than the socket buffers hold, so the writes block on the reader.
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 47300, WriteTestFile(dir, QByteArray(64 << 20, 'z')),
                             QStringLiteral("f.bin")));
    // This client asks for the right path and then reads nothing, so the 64 MiB can't drain and
    // the stall timeout has to end the transfer. The report must be -1, for incomplete.
    TRawClient reader(server.Port());
    ASSERT_TRUE(reader.Send("GET " + server.Path() + " HTTP/1.0\r\n\r\n"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (finished == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(finished, -1);
}

} // namespace

namespace {

// Opens connections to port from 127.0.0.host until stopped (at most
// limit): every other one asks for a wrong path, the rest say nothing.
void Flood(int port, quint8 host, std::atomic<bool>& stop, int limit, std::atomic<int>& opened)
{
    // Holds the open sockets in order of age, so that the front is the one to close first.
    std::vector<int> open;
    for (int i = 0; i < limit && !stop; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000000u | host);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed socket or bind ends this flood early; the test notices through the count in
        // opened.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            if (fd >= 0)
                close(fd);
            break;
        }
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (i % 2 == 1) {
            // The connect was only started, so the request has to wait until the socket can be
            // written to, for 100 ms at most. The request is 23 bytes long, without the closing
            // zero.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) > 0)
                send(fd, "GET /wrong HTTP/1.0\r\n\r\n", 23, MSG_NOSIGNAL);
        }
        open.push_back(fd);
        // Counts attempts, whether or not the server accepted them.
        ++opened;
        // The oldest go, as a flood's do once the server dropped them.
        if (open.size() > 400) {
            close(open.front());
            open.erase(open.begin());
        }
    }
    for (const int fd : open)
        close(fd);
}

} // namespace

TEST(OneShotHttpServer, TheDownloaderIsServedThroughAFloodOfConnections)
{
    QTemporaryDir dir;
    const QByteArray data(100000, 'f');
    const QString path = WriteTestFile(dir, data);
    // Every download during the flood gets its file: a server each.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        OneShotHttpServer server;
        ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 47400, path, QStringLiteral("f.bin")));
        std::atomic<bool> stop{false};
        std::atomic<int> opened{0};
        std::thread flood([&] { Flood(server.Port(), 2, stop, 20000, opened); });
        std::thread flood2([&] { Flood(server.Port(), 3, stop, 20000, opened); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The download starts only once 200 connections were tried, so that it meets a flood under
        // way. The limit of 5 seconds covers floods that broke off early.
        while (opened < 200 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        QByteArray body;
        int status = 0;
        const bool ok = Fetch("http://127.0.0.1:" + QByteArray::number(server.Port()) + server.Path(), body, status);
        // Both threads must be joined before the first ASSERT: a failing one returns from the
        // test, and destroying a std::thread that is still joinable ends the program. They also
        // use server, stop and opened by reference.
        stop = true;
        flood.join();
        flood2.join();
        ASSERT_GE(opened, 200) << "the flood ran";
        EXPECT_TRUE(ok);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(body, data);
    }
}

TEST(OneShotHttpServer, AConnectionThatSaysNothingGoesEarly)
{
    QTemporaryDir dir;
    OneShotHttpServer server;
    // Only the idle limit is shortened and the request timeout keeps its default. The client sends
    // no byte at all, unlike the crawler above, which keeps sending.
    server.SetIdleTimeout(200);
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 47500, WriteTestFile(dir, "x"), QStringLiteral("f.bin")));
    TRawClient idle(server.Port());
    ASSERT_TRUE(idle.Connected());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(idle.EndedWithin(5000));
    EXPECT_LT(clock.elapsed(), 5000);
}
