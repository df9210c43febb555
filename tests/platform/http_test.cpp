#include "platform/http.h"

#include "platform/modules.h"
#include "support/stallingserver.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using zirk::platform::HttpClient;
using zirk::platform::HttpProxy;
using zirk::platform::HttpProxyType;
using zirk::platform::HttpResponse;

// A small HTTP server on 127.0.0.1 for the client to talk to: it reads each
// request (head and Content-Length body) and answers with what the
// handler returns; an empty answer closes the connection unanswered.
class TestServer
{
public:
    using Handler = std::function<QByteArray(const QByteArray& head, const QByteArray& body)>;

    explicit TestServer(Handler handler) : m_handler(std::move(handler))
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        listen(m_listen, 8);
        m_thread = std::thread([this] { Serve(); });
    }

    ~TestServer()
    {
        m_stopping = true;
        shutdown(m_listen, SHUT_RDWR);
        {
            std::lock_guard lock(m_lock);
            for (int fd : m_clients)
                shutdown(fd, SHUT_RDWR);
        }
        m_thread.join();
        close(m_listen);
    }

    int Port() const { return m_port; }
    QByteArray Url(const char* path = "/poll") const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_port) + path;
    }

    QList<QByteArray> Heads() const
    {
        std::lock_guard lock(m_lock);
        return m_heads;
    }
    QList<QByteArray> Bodies() const
    {
        std::lock_guard lock(m_lock);
        return m_bodies;
    }

private:
    void Serve()
    {
        std::vector<std::thread> talks;
        while (!m_stopping) {
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                break;
            std::lock_guard lock(m_lock);
            m_clients.append(fd);
            talks.emplace_back([this, fd] {
                Talk(fd);
                std::lock_guard hold(m_lock);
                m_clients.removeAll(fd);
                close(fd);
            });
        }
        for (std::thread& t : talks)
            t.join();
    }

    void Talk(int fd)
    {
        QByteArray in;
        char buffer[4096];
        for (int requests = 0; requests < 100; ++requests) {
            qsizetype end;
            while ((end = in.indexOf("\r\n\r\n")) < 0) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                in.append(buffer, n);
            }
            const QByteArray head = in.left(end);
            in.remove(0, end + 4);
            qsizetype length = 0;
            for (const QByteArray& line : head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            while (in.size() < length) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                in.append(buffer, n);
            }
            const QByteArray body = in.left(length);
            in.remove(0, length);
            {
                std::lock_guard lock(m_lock);
                m_heads.append(head);
                m_bodies.append(body);
            }
            const QByteArray answer = m_handler(head, body);
            if (answer.isEmpty())
                return;
            if (send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL) < 0)
                return;
        }
    }

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    mutable std::mutex m_lock;
    QList<int> m_clients;
    QList<QByteArray> m_heads;
    QList<QByteArray> m_bodies;
};

QByteArray Answer(const QByteArray& statusLine, const QByteArray& body,
                  const QByteArray& extraHeaders = {})
{
    return statusLine + "\r\n" + extraHeaders + "Content-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Keeps environment proxies out of every test and puts them back after.
class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            if (const char* value = getenv(name))
                m_saved.append(std::pair<QByteArray, QByteArray>(name, value));
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved)
            setenv(name.constData(), value.constData(), 1);
    }

private:
    QList<std::pair<QByteArray, QByteArray>> m_saved;
};

TEST_F(HttpClientTest, PostsTheBodyAndGivesStatusHeadersAndBody)
{
    TestServer server([](const QByteArray&, const QByteArray&) {
        return Answer("HTTP/1.1 200 OK", "<iq/>", "Set-Cookie: ID=abc; expires=-1\r\n");
    });
    HttpClient client;
    // Large enough that a client might ask for "100 Continue" first.
    const QByteArray body = "0," + QByteArray(3000, 'x');
    HttpResponse response;
    QString error;
    ASSERT_TRUE(client.Post(server.Url(), "application/x-www-form-urlencoded", body, response,
                            &error))
        << error.toStdString();
    EXPECT_EQ(response.Status, 200);
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_TRUE(response.HeaderLines.contains("Set-Cookie: ID=abc; expires=-1"));
    EXPECT_EQ(response.HeaderLines.first(), "HTTP/1.1 200 OK");
    EXPECT_EQ(response.Body, "<iq/>");

    ASSERT_EQ(server.Bodies(), QList<QByteArray>({body}));
    const QByteArray head = server.Heads().first();
    EXPECT_TRUE(head.startsWith("POST /poll HTTP/1.1\r\n")) << head.toStdString();
    EXPECT_TRUE(head.contains("\r\nContent-Type: application/x-www-form-urlencoded"));
    EXPECT_FALSE(head.contains("Expect:"));

    // The next request goes out the same way on the same client.
    ASSERT_TRUE(client.Post(server.Url(), "text/plain", "abc,", response, &error));
    EXPECT_EQ(server.Bodies().last(), "abc,");
}

TEST_F(HttpClientTest, ErrorStatusIsAResponse)
{
    TestServer server([](const QByteArray&, const QByteArray&) {
        return Answer("HTTP/1.1 503 Service Unavailable", "busy");
    });
    HttpClient client;
    HttpResponse response;
    QString error;
    ASSERT_TRUE(client.Post(server.Url(), "text/plain", "x", response, &error));
    EXPECT_EQ(response.Status, 503);
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 503 Service Unavailable");
}

TEST_F(HttpClientTest, FailuresWithoutAResponse)
{
    TestServer server([](const QByteArray&, const QByteArray&) { return QByteArray(); });
    HttpClient client;
    HttpResponse response;
    QString error;
    // Dropped without an answer.
    EXPECT_FALSE(client.Post(server.Url(), "text/plain", "x", response, &error));
    EXPECT_FALSE(error.isEmpty());

    // Nobody listening.
    int closedPort = 0;
    {
        TestServer gone([](const QByteArray&, const QByteArray&) { return QByteArray(); });
        closedPort = gone.Port();
    }
    error.clear();
    EXPECT_FALSE(client.Post("http://127.0.0.1:" + QByteArray::number(closedPort) + "/",
                             "text/plain", "x", response, &error));
    EXPECT_FALSE(error.isEmpty());

    // Only http and https.
    error.clear();
    EXPECT_FALSE(client.Post("file:///etc/hostname", "text/plain", "x", response, &error));
    EXPECT_FALSE(error.isEmpty());
}

// libcurl is loaded when the first client is made. A library that cannot be
// loaded, or lacks the entry points, fails every request with the reason;
// the real one serves the next client.
TEST_F(HttpClientTest, WithoutLibcurlRequestsFailWithTheReason)
{
    TestServer server([](const QByteArray&, const QByteArray&) {
        return Answer("HTTP/1.1 200 OK", "ok");
    });
    const struct
    {
        QByteArray library;
        QString reason;
    } cases[] = {
        {"libzirk-no-such-curl.so.4", QStringLiteral("libzirk-no-such-curl.so.4")},
        {"libz.so.1", QStringLiteral("lacks an entry point")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library.constData());
        zirk::platform::SetCurlLibrary(c.library);
        HttpClient client;
        zirk::platform::SetCurlLibrary(QByteArray());
        HttpResponse response;
        QString error;
        EXPECT_FALSE(client.Post(server.Url(), "text/plain", "x", response, &error));
        EXPECT_TRUE(error.contains(c.reason)) << qPrintable(error);
        error.clear();
        EXPECT_FALSE(client.Get(server.Url(), [](const char*, qint64) { return true; }, response, &error));
        EXPECT_TRUE(error.contains(c.reason)) << qPrintable(error);
    }
    HttpClient client;
    HttpResponse response;
    QString error;
    ASSERT_TRUE(client.Post(server.Url(), "text/plain", "x", response, &error)) << qPrintable(error);
    EXPECT_EQ(response.Body, "ok");
}

TEST_F(HttpClientTest, BodySizeIsBounded)
{
    TestServer server([](const QByteArray&, const QByteArray&) {
        return Answer("HTTP/1.1 200 OK", QByteArray(100, 'b'));
    });
    HttpClient client;
    client.SetMaxBodySize(99);
    HttpResponse response;
    QString error;
    EXPECT_FALSE(client.Post(server.Url(), "text/plain", "x", response, &error));
    EXPECT_EQ(error, u"The HTTP response is too large."_s);
    client.SetMaxBodySize(100);
    EXPECT_TRUE(client.Post(server.Url(), "text/plain", "x", response, &error));
}

TEST_F(HttpClientTest, NoProxyMeansDirectWhateverTheEnvironmentSays)
{
    TestServer server([](const QByteArray&, const QByteArray&) {
        return Answer("HTTP/1.1 200 OK", "direct");
    });
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    HttpClient client;
    HttpResponse response;
    QString error;
    ASSERT_TRUE(client.Post(server.Url(), "text/plain", "x", response, &error))
        << error.toStdString();
    EXPECT_EQ(response.Body, "direct");
}

TEST_F(HttpClientTest, HttpProxyGetsTheAbsoluteAddressAndBasicCredentials)
{
    TestServer proxy([](const QByteArray&, const QByteArray&) {
        return Answer("HTTP/1.1 200 OK", "via proxy");
    });
    HttpClient client;
    client.SetProxy({HttpProxyType::Http, "127.0.0.1", proxy.Port(), "alice", "p:w&"});
    HttpResponse response;
    QString error;
    ASSERT_TRUE(client.Post("http://xmpp.invalid:5280/poll", "text/plain", "k,", response, &error))
        << error.toStdString();
    EXPECT_EQ(response.Body, "via proxy");
    const QByteArray head = proxy.Heads().first();
    EXPECT_TRUE(head.startsWith("POST http://xmpp.invalid:5280/poll HTTP/1.1\r\n"))
        << head.toStdString();
    EXPECT_TRUE(head.contains("\r\nProxy-Authorization: Basic " + QByteArray("alice:p:w&").toBase64()
                              + "\r\n"));

    // Without a user name no credentials go out.
    client.SetProxy({HttpProxyType::Http, "127.0.0.1", proxy.Port(), {}, {}});
    ASSERT_TRUE(client.Post("http://xmpp.invalid:5280/poll", "text/plain", "k,", response, &error));
    EXPECT_FALSE(proxy.Heads().last().contains("Proxy-Authorization"));
}

TEST_F(HttpClientTest, AbortEndsAWaitingRequestAndLaterOnes)
{
    std::mutex lock;
    std::condition_variable changed;
    bool arrived = false;
    bool release = false;
    TestServer server([&](const QByteArray&, const QByteArray&) {
        std::unique_lock hold(lock);
        arrived = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(20), [&] { return release; });
        return QByteArray();
    });
    HttpClient client;
    std::thread aborter([&] {
        std::unique_lock hold(lock);
        if (changed.wait_for(hold, std::chrono::seconds(20), [&] { return arrived; }))
            client.Abort();
    });
    HttpResponse response;
    QString error;
    EXPECT_FALSE(client.Post(server.Url(), "text/plain", "x", response, &error));
    EXPECT_EQ(error, u"Request aborted."_s);
    aborter.join();
    {
        std::lock_guard hold(lock);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(client.IsAborted());
    EXPECT_FALSE(client.Post(server.Url(), "text/plain", "x", response, &error));
    EXPECT_EQ(error, u"Request aborted."_s);
}

} // namespace

namespace {

// A download whose server stops sending: one that holds the connection is
// given up with the reason; one that closes or breaks it off is cut short.
TEST(HttpDownload, OneWhoseServerStopsSendingFailsSayingHow)
{
    using zirk::test::TStallingServer;
    const struct
    {
        const char* what;
        TStallingServer::TAfter after;
        bool cutShort;
    } cases[] = {
        {"holds the connection", TStallingServer::TAfter::Holds, false},
        {"closes it", TStallingServer::TAfter::Closes, true},
        {"breaks it off", TStallingServer::TAfter::Resets, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStallingServer server(c.after);
        HttpClient client;
        client.SetStallTimeout(300);
        HttpResponse response;
        QString error;
        qint64 received = 0;
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(client.Get(server.Url(), [&](const char*, qint64 size) { received += size; return true; },
                                response, &error));
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(received, 10);
        EXPECT_EQ(response.Status, 200);
        EXPECT_EQ(response.CutShort, c.cutShort) << qPrintable(error);
        if (c.cutShort)
            EXPECT_FALSE(error.isEmpty());
        else
            EXPECT_EQ(error, u"Nothing arrived for 0.3 seconds: the download was given up."_s);
    }
}

} // namespace
