// TcpClient on loopback against listeners of this test, the certificate
// report text and fingerprint matching. TLS against real servers is in
// tests/integration.
#include "platform/net.h"
#include "support/threadwait.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace zirk::platform;
using namespace std::chrono_literals;
using ReadResult = TcpClient::ReadResult;

namespace {

// A listening socket on 127.0.0.1 with a free port.
class Listener
{
public:
    explicit Listener(int backlog = 8)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(m_fd, backlog) != 0)
            ADD_FAILURE() << "cannot listen";
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int Port() const { return m_port; }
    int Accept() { return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
    void Close()
    {
        close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A plain blocking connection, to fill a listener's accept queue.
int ConnectPlain(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// A client connected to a listener, with the server's end of it.
class ConnectedPair : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port(), 5000)) << client.ErrorText().toStdString();
        server = listener.Accept();
        ASSERT_GE(server, 0);
    }
    void TearDown() override
    {
        if (server >= 0)
            close(server);
    }
    QByteArray ServerRead(size_t n)
    {
        QByteArray out;
        char buffer[4096];
        while (out.size() < qsizetype(n)) {
            const ssize_t got = recv(server, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            out.append(buffer, got);
        }
        return out;
    }

    Listener listener;
    TcpClient client;
    int server = -1;
};

TEST_F(ConnectedPair, WritesAndReadsBothWays)
{
    EXPECT_TRUE(client.IsConnected());
    EXPECT_FALSE(client.IsTls());
    EXPECT_EQ(client.LocalAddress(), QByteArray("127.0.0.1"));

    QString error;
    ASSERT_TRUE(client.Write("<stream:stream to='x'>", &error)) << error.toStdString();
    EXPECT_EQ(ServerRead(22), QByteArray("<stream:stream to='x'>"));

    ASSERT_EQ(send(server, "<iq/>", 5, 0), 5);
    QByteArray in = "kept";
    ASSERT_EQ(client.Read(in, 5000), ReadResult::Data);
    EXPECT_EQ(in, QByteArray("kept<iq/>")) << "Read appends";
}

TEST_F(ConnectedPair, LargeWriteArrivesWhole)
{
    QByteArray big(4 * 1024 * 1024, 'z');
    big[0] = 'a';
    big[big.size() - 1] = 'b';
    auto reader = std::async(std::launch::async, [&] { return ServerRead(size_t(big.size())); });
    QString error;
    EXPECT_TRUE(client.Write(big, &error)) << error.toStdString();
    ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(reader.get(), big);
}

TEST_F(ConnectedPair, ReadTimesOutWhenNothingArrives)
{
    QByteArray in;
    EXPECT_EQ(client.Read(in, 50), ReadResult::TimedOut);
    EXPECT_TRUE(in.isEmpty());
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(ConnectedPair, PeerCloseEndsTheConnection)
{
    ASSERT_EQ(send(server, "</stream:stream>", 16, 0), 16);
    close(server);
    server = -1;
    QByteArray in;
    ASSERT_EQ(client.Read(in, 5000), ReadResult::Data);
    EXPECT_EQ(in, QByteArray("</stream:stream>"));
    EXPECT_EQ(client.Read(in, 5000), ReadResult::Closed);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.ErrorText().isEmpty());
}

TEST_F(ConnectedPair, WritingToAClosedPeerFailsWithoutSignal)
{
    close(server);
    server = -1;
    // The first writes may still be taken by the kernel; a reset follows.
    QString error;
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i)
        failed = !client.Write(QByteArray(65536, 'x'), &error, 2000);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ConnectedPair, AbortFromAnotherThreadWakesABlockedRead)
{
    std::atomic<pid_t> tid{0};
    auto reader = std::async(std::launch::async, [&] {
        tid = ThisThreadId();
        QByteArray in;
        return client.Read(in);
    });
    ASSERT_TRUE(WaitUntilBlocked(tid));

    client.Abort();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready) << "Read still blocked";
    EXPECT_EQ(reader.get(), ReadResult::Aborted);
    EXPECT_TRUE(client.IsAborted());
    EXPECT_FALSE(client.IsConnected());

    // The server sees the connection end.
    char c;
    EXPECT_EQ(recv(server, &c, 1, 0), 0);

    // The client stays unusable.
    QString error;
    EXPECT_FALSE(client.Write("x", &error));
    EXPECT_FALSE(client.Connect("127.0.0.1", listener.Port(), 1000));
}

TEST(NetConnect, RefusedPortFailsAtOnce)
{
    int port;
    {
        Listener gone;
        port = gone.Port();
    }
    TcpClient client;
    EXPECT_FALSE(client.Connect("127.0.0.1", port, 5000));
    EXPECT_EQ(client.ErrorText(), QStringLiteral("Connection refused."));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(client.LocalAddress().isEmpty());
}

TEST(NetConnect, BadArgumentsFail)
{
    TcpClient client;
    const struct
    {
        QByteArray host;
        int port;
    } cases[] = {{"127.0.0.1", 0},
                 {"127.0.0.1", 65536},
                 {"", 5222},
                 {"   ", 5222},
                 {QByteArray("127.0.0.1\0evil", 14), 5222}};
    for (const auto& c : cases) {
        EXPECT_FALSE(client.Connect(c.host, c.port, 1000)) << c.host.constData() << c.port;
        EXPECT_FALSE(client.ErrorText().isEmpty());
    }
}

// A listener whose accept queue is full drops new connection requests, so
// the connect hangs until the time-out.
TEST(NetConnect, TimesOutWhenNobodyAnswers)
{
    Listener full(0);
    const int filler = ConnectPlain(full.Port());
    TcpClient client;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Connect("127.0.0.1", full.Port(), 200));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(client.ErrorText(), QStringLiteral("Connect timed out."));
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 5s);
    close(filler);
}

TEST(NetConnect, AbortWakesAHangingConnect)
{
    Listener full(0);
    const int filler = ConnectPlain(full.Port());
    TcpClient client;
    std::atomic<pid_t> tid{0};
    auto connecting = std::async(std::launch::async, [&] {
        tid = ThisThreadId();
        return client.Connect("127.0.0.1", full.Port(), TcpClient::Infinite);
    });
    ASSERT_TRUE(WaitUntilBlocked(tid));
    client.Abort();
    ASSERT_EQ(connecting.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(connecting.get());
    EXPECT_EQ(client.ErrorText(), QStringLiteral("Connection aborted."));
    close(filler);
}

TEST(NetConnect, ResolvesNamesAndLiterals)
{
    EXPECT_EQ(ResolveHost("127.0.0.1"), QList<QByteArray>{"127.0.0.1"});
    EXPECT_EQ(ResolveHost("::1", AddressFamily::IPv6), QList<QByteArray>{"::1"});
    EXPECT_TRUE(ResolveHost("localhost", AddressFamily::IPv4).contains("127.0.0.1"));
    QString error;
    EXPECT_TRUE(ResolveHost("", AddressFamily::Any, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(ResolveHost("::1", AddressFamily::IPv4).isEmpty());
}

TEST(NetConnect, ConnectsByNameAndToIpv6Loopback)
{
    Listener listener;
    TcpClient client;
    EXPECT_TRUE(client.Connect("localhost", listener.Port(), 5000)) << client.ErrorText().toStdString();
    // [::1] is accepted with brackets; nothing listens there on this port.
    TcpClient six;
    EXPECT_FALSE(six.Connect("[::1]", listener.Port(), 5000));
    EXPECT_FALSE(six.ErrorText().contains(QStringLiteral("resolve")));
}

TEST(NetTls, NeedsAConnectionAndAServerName)
{
    TcpClient client;
    TlsOptions options;
    options.ServerName = "localhost";
    EXPECT_FALSE(client.StartTls(options, 1000));
    EXPECT_FALSE(client.ErrorText().isEmpty());

    Listener listener;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port(), 5000));
    // A name cut short at a NUL byte would be checked as another name.
    for (const QByteArray& name : {QByteArray(), QByteArray("evil.example\0localhost", 22)}) {
        options.ServerName = name;
        EXPECT_FALSE(client.StartTls(options, 1000));
        EXPECT_FALSE(client.Certificate().Present);
    }
}

// A peer that speaks no TLS: the handshake fails or times out, it never hangs.
TEST(NetTls, HandshakeWithSilentPeerTimesOut)
{
    Listener listener;
    TcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port(), 5000));
    TlsOptions options;
    options.ServerName = "localhost";
    EXPECT_FALSE(client.StartTls(options, 100));
    EXPECT_EQ(client.ErrorText(), QStringLiteral("TLS handshake timed out."));
    EXPECT_FALSE(client.IsConnected());
}

TEST(NetTls, HandshakeWithNonTlsPeerFails)
{
    Listener listener;
    TcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port(), 5000));
    const int server = listener.Accept();
    const char junk[] = "<?xml version='1.0'?><stream:stream>\r\n\r\n";
    ASSERT_GT(send(server, junk, sizeof junk, 0), 0);
    TlsOptions options;
    options.ServerName = "localhost";
    EXPECT_FALSE(client.StartTls(options, 5000));
    EXPECT_TRUE(client.ErrorText().startsWith(QStringLiteral("TLS handshake failed")))
        << client.ErrorText().toStdString();
    close(server);
}

CertificateReport SampleReport()
{
    CertificateReport r;
    r.Present = true;
    r.Version = 3;
    r.Subject = "CN=localhost,O=ZIRK tests";
    r.Issuer = "CN=ZIRK Test CA,O=ZIRK tests";
    r.NotBefore = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    r.NotAfter = QDateTime(QDate(2025, 6, 7), QTime(8, 9, 10), QTimeZone::utc());
    r.Fingerprint = "AB:CD";
    return r;
}

TEST(NetCertificateReport, VerdictReasonsAndParameters)
{
    const QLocale locale = QLocale::system();
    const auto when = [&](const QDateTime& t) {
        return locale.toString(t.toLocalTime(), QLocale::ShortFormat).toUtf8();
    };
    CertificateReport base = SampleReport();
    const QByteArray parameters = "\rCertificate parameters:\rVersion: 3\r"
                                  "Issuer: CN=ZIRK Test CA,O=ZIRK tests\r"
                                  "Validity period: " +
                                  when(base.NotBefore) + " - " + when(base.NotAfter) +
                                  "\rSubject: CN=localhost,O=ZIRK tests\r"
                                  "SHA-256 fingerprint: AB:CD\r";
    const struct
    {
        const char* name;
        bool valid;
        bool selfSigned;
        unsigned reasons;
        QByteArray head;
    } cases[] = {
        {"correct", true, false, 0, "Certificate is correct. "},
        {"trusted self-signed", true, true, 0, "Certificate is self-signed. "},
        {"unknown authority", false, true, CertUnknownAuthority,
         "Certificate is invalid. Certificate is signed by unknown Certificate Authority. "},
        {"all reasons in order", false, false,
         CertWrongHost | CertUnknownAuthority | CertBadSignature | CertExpired | CertNotYetValid |
             CertRevoked | CertNotX509,
         "Certificate is invalid. Certificate is not a valid X509 certificate. "
         "Certificate is revoked. Certificate is not yet valid. Certificate is expired. "
         "Digital signature is invalid (maybe, certificate is corrupted). "
         "Certificate is signed by unknown Certificate Authority. "
         "Certificate is issued for another host. "},
    };
    for (const auto& c : cases) {
        CertificateReport r = base;
        r.Valid = c.valid;
        r.SelfSigned = c.selfSigned;
        r.Reasons = c.reasons;
        EXPECT_EQ(CertificateReportText(r), c.head + parameters) << c.name;
    }
}

TEST(NetCertificateReport, WithoutCertificateOnlyTheVerdict)
{
    CertificateReport r;
    r.Reasons = CertNotX509;
    EXPECT_EQ(CertificateReportText(r),
              QByteArray("Certificate is invalid. Certificate is not a valid X509 certificate. "));
}

TEST(NetCertificateReport, FingerprintsCompareLoosely)
{
    EXPECT_TRUE(SameFingerprint("AB:CD:EF", "abcdef"));
    EXPECT_TRUE(SameFingerprint("ab cd ef", "AB:CD:EF"));
    EXPECT_FALSE(SameFingerprint("AB:CD:EF", "AB:CD:EE"));
    EXPECT_FALSE(SameFingerprint("AB:CD:EF", "AB:CD:EF:00"));
    EXPECT_FALSE(SameFingerprint("", "")) << "nothing matches an empty fingerprint";
    EXPECT_FALSE(SameFingerprint(":", ""));
}

} // namespace
