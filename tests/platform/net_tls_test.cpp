// The certificate check of TcpClient::StartTls against a TLS server in this
// process that shows certificates made here: expired, not yet valid, badly
// signed, self-signed, from an unknown authority.
#include "platform/modules.h"
#include "platform/net.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

using namespace zirk::platform;

namespace {

constexpr long kDay = 24 * 3600;

struct KeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree
{
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key NewKey()
{
    return Key(EVP_EC_gen("P-256"));
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, valid from `from` to `to` seconds from now, signed
// by signer (the issuer's name is taken from issuer, or its own when null).
Cert MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* signer, long from,
              long to, bool ca)
{
    static long serial = 1;
    Cert cert(X509_new());
    X509* x = cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), from);
    X509_gmtime_adj(X509_getm_notAfter(x), to);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("ZIRK tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509* extIssuer = issuer ? issuer : x;
    if (ca) {
        AddExtension(x, extIssuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(x, extIssuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(x, extIssuer, NID_basic_constraints, "CA:FALSE");
        AddExtension(x, extIssuer, NID_subject_alt_name, "DNS:localhost");
    }
    X509_sign(x, signer, EVP_sha256());
    return cert;
}

void WritePem(const QString& path, X509* cert)
{
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, cert);
    std::fclose(f);
}

// Accepts one connection, shows cert, sends "hello" and waits for the close.
class TlsServer
{
public:
    TlsServer(X509* cert, EVP_PKEY* key, bool hangUp = false) : m_hangUp(hangUp)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 1);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        X509_up_ref(cert);
        EVP_PKEY_up_ref(key);
        m_thread = std::thread([this, cert, key] { Serve(cert, key); });
    }
    ~TlsServer()
    {
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    int Port() const { return m_port; }

private:
    void Serve(X509* cert, EVP_PKEY* key)
    {
        // The client hangs up on certificates it refuses; writing to it then
        // must not end the test program.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const timeval limit{10, 0};
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd >= 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(ctx, cert);
            SSL_CTX_use_PrivateKey(ctx, key);
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1 && !m_hangUp) {
                SSL_write(ssl, "hello", 5);
                char buffer[64];
                while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
                }
            }
            SSL_free(ssl);
            SSL_CTX_free(ctx);
            close(fd);
        }
        X509_free(cert);
        EVP_PKEY_free(key);
        ERR_clear_error();
    }

    bool m_hangUp;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

class CertificateCheck : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        caKey = NewKey();
        ca = MakeCert(caKey.get(), "Check CA", nullptr, caKey.get(), -kDay, 30 * kDay, true);
        caFile = dir.filePath(QStringLiteral("ca.pem"));
        WritePem(caFile, ca.get());
        serverKey = NewKey();
    }

    // Connects to a server showing cert and starts TLS.
    bool Check(X509* cert, const QString& trusted, QByteArray* received = nullptr)
    {
        TlsServer server(cert, serverKey.get());
        TlsOptions options;
        options.ServerName = "localhost";
        options.ExtraCaFile = trusted;
        if (!client.Connect("127.0.0.1", server.Port(), 5000))
            return false;
        const bool ok = client.StartTls(options, 5000);
        if (ok && received)
            client.Read(*received, 5000);
        client.Close();
        return ok;
    }

    QTemporaryDir dir;
    Key caKey;
    Cert ca;
    QString caFile;
    Key serverKey;
    TcpClient client;
};

TEST_F(CertificateCheck, ReasonsOfTheChain)
{
    const Key otherKey = NewKey();
    const struct
    {
        const char* name;
        long from;
        long to;
        bool badSignature;
        bool trustCa;
        unsigned reasons;
    } cases[] = {
        {"good", -kDay, kDay, false, true, 0},
        {"expired", -10 * kDay, -kDay, false, true, CertExpired},
        {"not yet valid", kDay, 10 * kDay, false, true, CertNotYetValid},
        {"bad signature", -kDay, kDay, true, true, CertBadSignature},
        {"unknown authority", -kDay, kDay, false, false, CertUnknownAuthority},
        {"expired and unknown authority", -10 * kDay, -kDay, false, false,
         CertExpired | CertUnknownAuthority},
    };
    for (const auto& c : cases) {
        const Cert leaf = MakeCert(serverKey.get(), "localhost", ca.get(),
                                   c.badSignature ? otherKey.get() : caKey.get(), c.from, c.to,
                                   false);
        QByteArray received;
        const bool ok = Check(leaf.get(), c.trustCa ? caFile : QString(), &received);
        const CertificateReport& r = client.Certificate();
        EXPECT_EQ(ok, c.reasons == 0) << c.name << ": " << client.ErrorText().toStdString();
        EXPECT_TRUE(r.Present) << c.name;
        EXPECT_EQ(r.Reasons, c.reasons) << c.name << ": " << r.Text.constData();
        EXPECT_EQ(r.Valid, c.reasons == 0) << c.name;
        EXPECT_EQ(r.Text.startsWith("Certificate is invalid. "), c.reasons != 0) << c.name;
        if (ok) {
            EXPECT_EQ(received, QByteArray("hello")) << c.name;
        }
    }
}

TEST_F(CertificateCheck, ValidityPeriodIsReported)
{
    const Cert leaf =
        MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), -10 * kDay, -kDay, false);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(Check(leaf.get(), caFile));
    const CertificateReport& r = client.Certificate();
    EXPECT_LT(qAbs(r.NotBefore.secsTo(now.addDays(-10))), 120);
    EXPECT_LT(qAbs(r.NotAfter.secsTo(now.addDays(-1))), 120);
    EXPECT_EQ(r.Issuer, QByteArray("CN=Check CA,O=ZIRK tests"));
    EXPECT_EQ(r.Subject, QByteArray("CN=localhost,O=ZIRK tests"));
    EXPECT_TRUE(r.Text.contains("Certificate is expired. "));
}

TEST_F(CertificateCheck, SelfSignedCertificate)
{
    const Cert self =
        MakeCert(serverKey.get(), "localhost", nullptr, serverKey.get(), -kDay, kDay, false);
    const QString selfFile = dir.filePath(QStringLiteral("self.pem"));
    WritePem(selfFile, self.get());

    EXPECT_FALSE(Check(self.get(), QString()));
    EXPECT_TRUE(client.Certificate().SelfSigned);
    EXPECT_EQ(client.Certificate().Reasons, unsigned(CertUnknownAuthority));
    EXPECT_TRUE(client.Certificate().Text.startsWith(
        "Certificate is invalid. Certificate is signed by unknown Certificate Authority. "));

    // Trusted as it stands (the user's own trust file): self-signed and valid.
    EXPECT_TRUE(Check(self.get(), selfFile)) << client.Certificate().Text.constData();
    EXPECT_TRUE(client.Certificate().Valid);
    EXPECT_TRUE(client.Certificate().Text.startsWith("Certificate is self-signed. \r"));
}

// Writing over TLS to a peer that has gone fails; it raises no SIGPIPE
// (which would end this program).
TEST_F(CertificateCheck, WritingToAPeerThatHungUpFails)
{
    const Cert leaf =
        MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), -kDay, kDay, false);
    TlsServer server(leaf.get(), serverKey.get(), true);
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), 5000));
    TlsOptions options;
    options.ServerName = "localhost";
    options.ExtraCaFile = caFile;
    ASSERT_TRUE(client.StartTls(options, 5000)) << client.ErrorText().toStdString();
    QByteArray in;
    EXPECT_EQ(client.Read(in, 5000), TcpClient::ReadResult::Closed);
    QString error;
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i)
        failed = !client.Write(QByteArray(65536, 'x'), &error, 2000);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(CertificateCheck, UnreadableTrustFileFails)
{
    const Cert leaf =
        MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), -kDay, kDay, false);
    EXPECT_FALSE(Check(leaf.get(), dir.filePath(QStringLiteral("missing.pem"))));
    EXPECT_TRUE(client.ErrorText().contains(QStringLiteral("missing.pem")));
    EXPECT_FALSE(client.IsConnected());
}

// TLS is a module loaded at the first TLS connection: without it TLS fails
// with a reason naming the missing file and the connection is closed; the
// helpers for TLS on the caller's socket fail the same way. With the module
// back, the next connection works.
TEST_F(CertificateCheck, WithoutTheTlsModuleTlsFailsWithTheReason)
{
    const Cert leaf =
        MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), -kDay, kDay, false);
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    SetModuleFolder(empty.path());
    EXPECT_FALSE(Check(leaf.get(), caFile));
    const QString error = client.ErrorText();
    QString contextError;
    ssl_ctx_st* ctx = NewTlsClientContext(caFile, &contextError);
    SetModuleFolder(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("TLS is not available: "))) << qPrintable(error);
    EXPECT_TRUE(error.contains(QStringLiteral("libzirktls.so"))) << qPrintable(error);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.IsTls());
    EXPECT_FALSE(client.Certificate().Present);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_TRUE(contextError.contains(QStringLiteral("libzirktls.so"))) << qPrintable(contextError);

    QByteArray received;
    EXPECT_TRUE(Check(leaf.get(), caFile, &received)) << qPrintable(client.ErrorText());
    EXPECT_EQ(received, QByteArray("hello"));
    ctx = NewTlsClientContext(caFile, &contextError);
    EXPECT_NE(ctx, nullptr);
    SSL_CTX_free(ctx);
}

} // namespace
