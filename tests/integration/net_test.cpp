// platform/net against the real servers: plain and direct-TLS streams, the
// certificate check with and without the test CA, accepted fingerprints,
// the host-name check, and a forced disconnect of a blocked TLS read.
#include "integration/peers.h"
#include "platform/net.h"
#include "support/threadwait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace zirk::platform;
using namespace std::chrono_literals;
using zirk::test::Peer;
using zirk::test::ReadPeer;
using ReadResult = TcpClient::ReadResult;

namespace {

constexpr int kTimeoutMs = 10000;

QByteArray StreamHeader(const QByteArray& domain)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><stream:stream to=\"" + domain +
           "\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">";
}

// Reads until `what` has arrived (bounded by time and by reads).
bool ReadUntil(TcpClient& client, QByteArray& received, const QByteArray& what)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (int reads = 0; reads < 1000 && !received.contains(what); ++reads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return false;
        if (client.Read(received, int(left.count())) != ReadResult::Data)
            return false;
    }
    return received.contains(what);
}

// Sends the stream header and expects the server's.
void ExpectStreamAnswer(TcpClient& client, const Peer& peer)
{
    QString error;
    ASSERT_TRUE(client.Write(StreamHeader(peer.Domain()), &error)) << error.toStdString();
    QByteArray received;
    ASSERT_TRUE(ReadUntil(client, received, "<stream:stream"))
        << client.ErrorText().toStdString() << " / " << received.constData();
    const qsizetype start = received.indexOf("<stream:stream");
    ASSERT_TRUE(ReadUntil(client, received, ">")) << received.constData();
    const QByteArray header = received.mid(start, received.indexOf('>', start) - start + 1);
    EXPECT_TRUE(header.contains("from='" + peer.Domain() + "'") ||
                header.contains("from=\"" + peer.Domain() + "\""))
        << header.constData();
    EXPECT_TRUE(header.contains(" id=")) << header.constData();
}

class NetPeer : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        peer = ReadPeer(QString::fromLatin1(GetParam()));
        ASSERT_TRUE(peer.Available()) << peer.Error.toStdString();
    }

    TlsOptions Options(bool withCa) const
    {
        TlsOptions options;
        options.ServerName = peer.Domain();
        if (withCa)
            options.ExtraCaFile = peer.CaFile();
        return options;
    }

    void ConnectTls(TcpClient& client)
    {
        ASSERT_TRUE(client.Connect(peer.Host(), peer.TlsPort(), kTimeoutMs))
            << client.ErrorText().toStdString();
    }

    Peer peer;
};

TEST_P(NetPeer, PlainStreamGetsHeaderBack)
{
    TcpClient client;
    ASSERT_TRUE(client.Connect(peer.Host(), peer.Port(), kTimeoutMs))
        << client.ErrorText().toStdString();
    EXPECT_EQ(client.LocalAddress(), QByteArray("127.0.0.1"));
    ExpectStreamAnswer(client, peer);
}

TEST_P(NetPeer, DirectTlsWithTestCa)
{
    TcpClient client;
    ConnectTls(client);
    ASSERT_TRUE(client.StartTls(Options(true), kTimeoutMs)) << client.ErrorText().toStdString();
    EXPECT_TRUE(client.IsTls());
    const CertificateReport& r = client.Certificate();
    EXPECT_TRUE(r.Present);
    EXPECT_TRUE(r.Valid);
    EXPECT_TRUE(r.Accepted);
    EXPECT_FALSE(r.SelfSigned);
    EXPECT_EQ(r.Reasons, 0u);
    EXPECT_EQ(r.Version, 3);
    EXPECT_TRUE(r.Subject.contains("CN=localhost")) << r.Subject.constData();
    EXPECT_TRUE(r.Issuer.contains("CN=ZIRK Test CA")) << r.Issuer.constData();
    EXPECT_TRUE(r.NotBefore.isValid());
    EXPECT_LT(r.NotBefore, r.NotAfter);
    EXPECT_TRUE(SameFingerprint(r.Fingerprint, peer.Fingerprint())) << r.Fingerprint.constData();
    EXPECT_TRUE(r.Text.startsWith("Certificate is correct. \rCertificate parameters:\r"))
        << r.Text.constData();
    EXPECT_TRUE(r.Text.contains("\rIssuer: " + r.Issuer + "\r")) << r.Text.constData();
    ExpectStreamAnswer(client, peer);
}

TEST_P(NetPeer, DirectTlsWithoutCaIsRefusedWithReport)
{
    TcpClient client;
    ConnectTls(client);
    EXPECT_FALSE(client.StartTls(Options(false), kTimeoutMs));
    EXPECT_EQ(client.ErrorText(), QStringLiteral("The server's certificate is not trusted."));
    EXPECT_FALSE(client.IsConnected()) << "nothing may be sent after a refused certificate";
    const CertificateReport& r = client.Certificate();
    EXPECT_TRUE(r.Present);
    EXPECT_FALSE(r.Valid);
    EXPECT_FALSE(r.Accepted);
    EXPECT_EQ(r.Reasons, unsigned(CertUnknownAuthority));
    EXPECT_TRUE(r.Text.startsWith("Certificate is invalid. "
                                  "Certificate is signed by unknown Certificate Authority. \r"))
        << r.Text.constData();
    EXPECT_TRUE(SameFingerprint(r.Fingerprint, peer.Fingerprint()));
    QString error;
    EXPECT_FALSE(client.Write("<presence/>", &error));
}

TEST_P(NetPeer, AcceptedFingerprintIsUsedWithoutCa)
{
    TcpClient client;
    ConnectTls(client);
    TlsOptions options = Options(false);
    // The user's stored form may differ in case and separators.
    options.AcceptedFingerprints = {"00:11", peer.Fingerprint().toLower().replace(":", "")};
    ASSERT_TRUE(client.StartTls(options, kTimeoutMs)) << client.ErrorText().toStdString();
    const CertificateReport& r = client.Certificate();
    EXPECT_FALSE(r.Valid) << "the report still says what the check found";
    EXPECT_TRUE(r.Accepted);
    EXPECT_TRUE(r.Text.startsWith("Certificate is invalid. ")) << r.Text.constData();
    ExpectStreamAnswer(client, peer);
}

TEST_P(NetPeer, OtherFingerprintIsRefused)
{
    TcpClient client;
    ConnectTls(client);
    TlsOptions options = Options(false);
    QByteArray other = peer.Fingerprint();
    other[0] = other[0] == 'A' ? 'B' : 'A';
    options.AcceptedFingerprints = {other};
    EXPECT_FALSE(client.StartTls(options, kTimeoutMs));
    EXPECT_FALSE(client.Certificate().Accepted);
}

TEST_P(NetPeer, CertificateMustMatchTheServerName)
{
    // The certificate names localhost and 127.0.0.1; an address is checked
    // as an address (no SNI is sent for it).
    const struct
    {
        const char* name;
        bool accepted;
    } cases[] = {{"127.0.0.1", true}, {"127.0.0.2", false}, {"localhost", true}};
    for (const auto& c : cases) {
        TcpClient client;
        ConnectTls(client);
        TlsOptions options = Options(true);
        options.ServerName = c.name;
        EXPECT_EQ(client.StartTls(options, kTimeoutMs), c.accepted)
            << c.name << ": " << client.ErrorText().toStdString();
        const CertificateReport& r = client.Certificate();
        ASSERT_TRUE(r.Present) << c.name;
        EXPECT_EQ(r.Reasons, c.accepted ? 0u : unsigned(CertWrongHost)) << r.Text.constData();
        EXPECT_EQ(r.Text.contains("Certificate is issued for another host. "), !c.accepted);
    }

    // A host name the certificate does not carry: refused, by the server
    // (no such name) or by the check.
    TcpClient client;
    ConnectTls(client);
    TlsOptions options = Options(true);
    options.ServerName = "example.org";
    EXPECT_FALSE(client.StartTls(options, kTimeoutMs));
    if (client.Certificate().Present) {
        EXPECT_EQ(client.Certificate().Reasons, unsigned(CertWrongHost));
    }
}

TEST_P(NetPeer, WriteWhileAnotherThreadReadsTls)
{
    TcpClient client;
    ConnectTls(client);
    ASSERT_TRUE(client.StartTls(Options(true), kTimeoutMs)) << client.ErrorText().toStdString();
    QString error;
    ASSERT_TRUE(client.Write(StreamHeader(peer.Domain()), &error));
    QByteArray received;
    ASSERT_TRUE(ReadUntil(client, received, "<stream:stream"));

    std::atomic<pid_t> tid{0};
    auto reader = std::async(std::launch::async, [&] {
        tid = ThisThreadId();
        return ReadUntil(client, received, "reg1");
    });
    ASSERT_TRUE(WaitUntilBlocked(tid));
    // Registration fields may be asked for before log-in on both servers.
    ASSERT_TRUE(client.Write("<iq type=\"get\" id=\"reg1\"><query xmlns=\"jabber:iq:register\"/></iq>",
                             &error))
        << error.toStdString();
    ASSERT_EQ(reader.wait_for(15s), std::future_status::ready);
    EXPECT_TRUE(reader.get()) << received.constData();
}

TEST_P(NetPeer, AbortWakesABlockedTlsRead)
{
    TcpClient client;
    ConnectTls(client);
    ASSERT_TRUE(client.StartTls(Options(true), kTimeoutMs)) << client.ErrorText().toStdString();
    ExpectStreamAnswer(client, peer);

    std::atomic<pid_t> tid{0};
    auto reader = std::async(std::launch::async, [&] {
        tid = ThisThreadId();
        QByteArray in;
        ReadResult result;
        // Whatever the server still sends (features) is read first.
        for (int i = 0; i < 100; ++i) {
            result = client.Read(in);
            if (result != ReadResult::Data)
                break;
        }
        return result;
    });
    ASSERT_TRUE(WaitUntilBlocked(tid));
    client.Abort();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready) << "the read was not woken";
    EXPECT_EQ(reader.get(), ReadResult::Aborted);
    EXPECT_FALSE(client.IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Servers, NetPeer, testing::Values("ejabberd", "prosody"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
