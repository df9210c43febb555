// The HTTP client and the TLS layer against lighttpd and openssl s_server
// (tests/peers/start-lighttpd.sh lists their ports and paths).
#include "integration/peers.h"
#include "plugins/antispam/fileutil.h"
#include "plugins/antispam/imhttpthread.h"
#include "plugins/antispam/tlslayer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

using namespace antispam;
using zirk::test::Peer;
using zirk::test::ReadExtraPeer;

namespace {

// Downloads files over HTTP and HTTPS from local servers and checks content, redirects, size cap
// and certificate checks. SetUp trusts the test CA and notes which temporary files exist; Get
// downloads a URL and returns the name of the file made, or an empty name on failure. Get also
// records each name in FFetched, from which TearDown deletes the files and ExpectNoNewFiles tells
// wanted files from stray ones. The trust file and the body cap are process-wide and are put back
// after each test.
class AntispamHttpPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPeer = ReadExtraPeer(QStringLiteral("lighttpd"), "A_SHA256");
        ASSERT_TRUE(FPeer.Available()) << FPeer.Error.toStdString();
        SetTlsTrustFile(FPeer.CaFile());
        HttpTimeOutMs = 20000;
        TlsTimeOutMs = 20000;
        FFilesBefore = TempFiles();
    }
    void TearDown() override
    {
        SetTlsTrustFile({});
        // 64 shifted left by 20 bits is 67108864 bytes, 64 MiB.
        HttpMaxBody = qint64(64) << 20;
        for (const QByteArray& f : FFetched)
            QFile::remove(QString::fromLocal8Bit(f));
    }

    static QStringList TempFiles()
    {
        return QDir(QString::fromLocal8Bit(TempFolder())).entryList(QDir::Files);
    }
    QByteArray Http(const QByteArray& path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(FPeer.Port()) + path;
    }
    QByteArray Https(const QByteArray& host, int port, const QByteArray& path) const
    {
        return "https://" + host + ':' + QByteArray::number(port) + path;
    }
    QByteArray Get(const QByteArray& url, bool includeHeaders = false)
    {
        QByteArray fileName;
        // The outcome comes back through fileName alone: it stays empty unless a file was written.
        HttpGetToFile(url, includeHeaders, {}, {}, 0, fileName);
        if (!fileName.isEmpty())
            FFetched.append(fileName);
        return fileName;
    }
    static QByteArray Read(const QByteArray& fileName)
    {
        QFile f(QString::fromLocal8Bit(fileName));
        // A file that cannot be opened reads as empty, and its hash then fails the comparison in
        // the caller.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray ExpectedSha() const { return FPeer.Value("A_SHA256"); }
    static QByteArray Sha(const QByteArray& data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    }
    // Failures leave no file behind.
    void ExpectNoNewFiles()
    {
        // Files from successful downloads go first, so that any name left over beside those noted
        // in SetUp comes from a failed one.
        for (const QByteArray& f : FFetched)
            QFile::remove(QString::fromLocal8Bit(f));
        FFetched.clear();
        EXPECT_EQ(TempFiles(), FFilesBefore);
    }

    Peer FPeer;
    QStringList FFilesBefore;
    QList<QByteArray> FFetched;
};

} // namespace

TEST_F(AntispamHttpPeer, DownloadsIntoAPrivateFile)
{
    const QByteArray fileName = Get(Http("/files/a.bin"));
    ASSERT_FALSE(fileName.isEmpty());
    EXPECT_TRUE(fileName.startsWith(TempFolder()));
    EXPECT_TRUE(fileName.endsWith(".tmp"));
    EXPECT_EQ(Sha(Read(fileName)), ExpectedSha());
    struct stat st {};
    ASSERT_EQ(stat(fileName.constData(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With the head in front of the body: its lines, without the empty one.
    const QByteArray withHead = Read(Get(Http("/files/a.bin"), true));
    EXPECT_TRUE(withHead.startsWith("HTTP/1.")) << withHead.left(40).constData();
    EXPECT_TRUE(withHead.left(20).contains(" 200 OK\r\n"));
    // a.bin has 131072 bytes, so everything before the last 131072 is the head.
    const QByteArray head = withHead.left(withHead.size() - 131072);
    EXPECT_TRUE(head.endsWith("\r\n"));
    // The head ends with one CR LF and the body follows at once; a reader cannot look for an empty
    // line to find the border.
    EXPECT_FALSE(head.contains("\r\n\r\n"));
    EXPECT_TRUE(head.toLower().contains("content-length: 131072\r\n"));
    EXPECT_EQ(Sha(withHead.right(131072)), ExpectedSha());
}

TEST_F(AntispamHttpPeer, FailuresLeaveNothing)
{
    const QList<QByteArray> urls = {
        Http("/absent.bin"),               // 404
        Http("/loop"),                     // redirects without end
        "ftp://127.0.0.1/files/a.bin",     // not HTTP
        "see http://127.0.0.1/files/a.bin", // the scheme must come first
        "http://127.0.0.1:1/files/a.bin",  // refused
    };
    // Each of these must return an empty name; the folder is compared once, after all of them.
    for (const QByteArray& url : urls) {
        EXPECT_TRUE(Get(url).isEmpty()) << url.constData();
    }
    ExpectNoNewFiles();
}

TEST_F(AntispamHttpPeer, SchemeIsReadFromTheStart)
{
    // "https://" later in the URL does not switch TLS on.
    const QByteArray fileName = Get(Http("/files/a.bin?from=https://elsewhere"));
    ASSERT_FALSE(fileName.isEmpty());
    EXPECT_EQ(Sha(Read(fileName)), ExpectedSha());
    // The scheme is matched whatever its case.
    EXPECT_FALSE(Get("HTTPS://localhost:" + QByteArray::number(FPeer.TlsPort()) + "/files/a.bin")
                     .isEmpty());
}

TEST_F(AntispamHttpPeer, FollowsRedirectsButNeverDownToPlainHttp)
{
    const struct
    {
        QByteArray Url;
        bool Fetched;
    } cases[] = {
        {Http("/moved"), true},    // 302 to a path
        {Http("/perm"), true},     // 301
        {Http("/to-https"), true}, // up to https
        {Https("localhost", FPeer.TlsPort(), "/moved"), true},
        {Https("localhost", FPeer.TlsPort(), "/to-http"), false},
    };
    // The last two cases start from the same HTTPS server and differ in where the redirect leads:
    // to a path there, which is followed, or to plain HTTP, which ends the download with no file.
    for (const auto& c : cases) {
        const QByteArray fileName = Get(c.Url);
        EXPECT_EQ(!fileName.isEmpty(), c.Fetched) << c.Url.constData();
        if (!fileName.isEmpty()) {
            EXPECT_EQ(Sha(Read(fileName)), ExpectedSha()) << c.Url.constData();
        }
    }
}

TEST_F(AntispamHttpPeer, BodyBeyondTheCapIsRefused)
{
    // The cap lies between the two sizes: 131072 is below 200000, 1048576 above it. It applies to
    // the body alike with and without TLS.
    HttpMaxBody = 200000;
    EXPECT_FALSE(Get(Http("/files/a.bin")).isEmpty()); // 131072 bytes
    EXPECT_TRUE(Get(Http("/files/big.bin")).isEmpty()); // 1 MiB
    EXPECT_TRUE(Get(Https("localhost", FPeer.TlsPort(), "/files/big.bin")).isEmpty());
}

TEST_F(AntispamHttpPeer, ServerCertificateIsChecked)
{
    // lighttpd serves the file, s_server a page of its own at "/".
    const struct
    {
        const char* Key;
        QByteArray Host;
        QByteArray Path;
        bool Fetched;
    } cases[] = {
        {"TLS_PORT", "localhost", "/files/a.bin", true},
        {"TLS_PORT", "127.0.0.1", "/files/a.bin", true}, // the certificate names the address too
        {"GOOD_PORT", "localhost", "/", true},
        {"WRONGHOST_PORT", "localhost", "/", false},
        {"EXPIRED_PORT", "localhost", "/", false},
        {"SELFSIGNED_PORT", "localhost", "/", false},
        {"OLDTLS_PORT", "localhost", "/", false}, // TLS 1.1 at most
    };
    // The good s_server on its own port shows that the refusals after it come from the certificate
    // or the protocol version, not from that kind of server.
    for (const auto& c : cases) {
        const QByteArray url = Https(c.Host, FPeer.Value(c.Key).toInt(), c.Path);
        EXPECT_EQ(!Get(url).isEmpty(), c.Fetched) << c.Key << ' ' << c.Host.constData();
    }
    // Without the test CA nothing checks out.
    SetTlsTrustFile({});
    // The same URL was fetched in the first case of the loop, so only the missing CA can make it
    // fail now.
    EXPECT_TRUE(Get(Https("localhost", FPeer.TlsPort(), "/files/a.bin")).isEmpty());
    // The successful downloads of the loop are in FFetched and are cleared away before the
    // comparison.
    ExpectNoNewFiles();
}

TEST_F(AntispamHttpPeer, OnlyTheNegotiatedContextIsMade)
{
    // Three methods tied to one old protocol and an unknown number; each must return false and
    // leave the context null.
    for (int method : {int(TlsMethodSSLv2), int(TlsMethodSSLv3), int(TlsMethodTLSv1), 7}) {
        TTlsContext ctx = nullptr;
        EXPECT_FALSE(CreateClientContext(method, ctx)) << method;
        EXPECT_EQ(ctx, nullptr);
    }
    TTlsContext ctx = nullptr;
    ASSERT_TRUE(CreateClientContext(TlsMethodNegotiate, ctx));
    // The host name is needed when the session is made, because the certificate is checked against
    // it.
    EXPECT_EQ(NewTlsSession(ctx, {}), nullptr); // no name to check: no session
    TTlsSession s = NewTlsSession(ctx, "localhost");
    EXPECT_NE(s, nullptr);
    // The session goes before the context it was made from.
    CloseTlsSession(s);
    FreeTlsContext(ctx);
}

TEST_F(AntispamHttpPeer, DownloadRunsOnAWorker)
{
    QObject receiver;
    QEventLoop loop;
    // An empty name would mean a failed download, so the start value is one the callback cannot
    // deliver: "unset" afterwards means that it never ran.
    QByteArray result = "unset";
    Qt::HANDLE doneOn = nullptr;
    THttpDownload download(Http("/files/a.bin"), &receiver, [&](const QByteArray& fileName) {
        result = fileName;
        doneOn = QThread::currentThreadId();
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit); // a bound, not a wait
    loop.exec();
    ASSERT_NE(result, "unset");
    ASSERT_FALSE(result.isEmpty());
    // This download did not go through Get, so its file is listed by hand for TearDown to delete.
    FFetched.append(result);
    // The callback came back to the thread that runs the loop, which lets it write to the locals
    // without a lock.
    EXPECT_EQ(doneOn, QThread::currentThreadId());
    EXPECT_EQ(Sha(Read(result)), ExpectedSha());
}
