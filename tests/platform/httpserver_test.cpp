// The one-shot file server against the libcurl client: the file once, at
// its token path only, on the address it was bound to.
#include "platform/http.h"
#include "platform/httpserver.h"

#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using zirk::platform::HttpClient;
using zirk::platform::HttpResponse;
using zirk::platform::OneShotHttpServer;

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
    const QString path = dir.path() + QStringLiteral("/a b.bin");
    QByteArray data(300000, 'x');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    OneShotHttpServer server;
    std::atomic<qint64> progress{0};
    std::atomic<int> finished{0};
    server.OnProgress = [&](qint64 sent) { progress = sent; };
    server.OnFinished = [&](bool complete) { finished = complete ? 1 : -1; };
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 47000, path, QStringLiteral("a b.bin")));
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.Port());
    EXPECT_TRUE(server.Path().endsWith("/a%20b.bin"));
    EXPECT_EQ(server.Path().size(), 1 + 32 + 1 + 9);

    QByteArray body;
    int status = 0;
    for (const QByteArray& wrong : {QByteArray("/"), QByteArray("/a%20b.bin"), server.Path().toUpper()}) {
        EXPECT_FALSE(Fetch(base + wrong, body, status)) << wrong.constData();
        EXPECT_EQ(status, 404) << wrong.constData();
    }
    EXPECT_EQ(finished, 0);
    ASSERT_TRUE(Fetch(base + server.Path(), body, status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, data);
    // The server's thread reports after the last byte went out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
    EXPECT_FALSE(server.Start(QStringLiteral("example.org"), 47000, path, QStringLiteral("f"), &error));
    EXPECT_EQ(error, "Can't open socket");
    EXPECT_FALSE(server.Start(QStringLiteral("127.0.0.1"), 47000, path + QStringLiteral("x"), QStringLiteral("f"), &error));
    EXPECT_EQ(error, "Can't open file");
}

} // namespace
