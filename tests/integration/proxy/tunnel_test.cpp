// Tunnels to ejabberd through the real proxies: SOCKS 4 and 5 (dante), with
// and without a login, SOCKS 4A (an OpenSSH client's forwarding), and HTTP
// CONNECT (tinyproxy) with and without basic authentication; refusals give
// the texts the user sees.
#include "core/proxy.h"
#include "integration/peers.h"
#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace Qt::StringLiterals;
using zirk::platform::TcpClient;
using zirk::test::Peer;
using zirk::test::ReadPeer;

constexpr int ConnectTimeoutMs = 60000;

// The env file of a proxy peer (dante, tinyproxy): PORT, AUTH_PORT, USER,
// PASSWORD.
Peer ReadProxy(const QString& name)
{
    Peer peer = ReadPeer(name);
    // These peers have no TLS port; only their own keys count.
    if (!peer.Value("PORT").isEmpty() && !peer.Value("AUTH_PORT").isEmpty())
        peer.Error.clear();
    else if (peer.Error.isEmpty())
        peer.Error = name + u": incomplete env file"_s;
    return peer;
}

QByteArray StreamHeader(const QByteArray& domain)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><stream:stream to=\"" + domain
           + "\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">";
}

// Reads until `what` has arrived, bounded by time and by reads.
bool ReadUntil(TcpClient& client, QByteArray& received, const QByteArray& what)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (int reads = 0; reads < 1000 && !received.contains(what); ++reads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || client.Read(received, int(left)) != TcpClient::ReadResult::Data)
            return false;
    }
    return received.contains(what);
}

class TunnelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = ReadPeer(u"ejabberd"_s);
        ASSERT_TRUE(server.Available()) << server.Error.toStdString();
        dante = ReadProxy(u"dante"_s);
        ASSERT_TRUE(dante.Available()) << dante.Error.toStdString();
        tinyproxy = ReadProxy(u"tinyproxy"_s);
        ASSERT_TRUE(tinyproxy.Available()) << tinyproxy.Error.toStdString();
        sshsocks = ReadPeer(u"sshsocks"_s);
        if (!sshsocks.Value("PORT").isEmpty())
            sshsocks.Error.clear();
        ASSERT_TRUE(sshsocks.Available()) << sshsocks.Error.toStdString();
    }

    // The record the session builds from its settings.
    TProxyRecord Record(const QString& kind, const Peer& proxy, bool loginPort,
                        const QByteArray& user, const QByteArray& password) const
    {
        return SocketProxyRecord(kind, QString::fromUtf8(proxy.Host()),
                                 QString::fromUtf8(proxy.Value(loginPort ? "AUTH_PORT" : "PORT")),
                                 QString::fromUtf8(user), QString::fromUtf8(password));
    }

    Peer server, dante, tinyproxy, sshsocks;
};

TEST_F(TunnelTest, EveryKindReachesTheServerStream)
{
    const struct
    {
        const char* name;
        const char16_t* kind;
        const Peer* proxy;
        bool login;
        QByteArray host;
    } cases[] = {
        {"SOCKS 4", u"4", &dante, false, "localhost"},
        {"SOCKS 4 to an address", u"4", &dante, false, "127.0.0.1"},
        {"SOCKS 4A", u"4A", &sshsocks, false, "localhost"},
        {"SOCKS 4a, sent as 4A", u"4a", &sshsocks, false, "localhost"},
        {"SOCKS 5", u"5", &dante, false, "localhost"},
        {"SOCKS 5 with login", u"5", &dante, true, "localhost"},
        {"HTTP CONNECT", u"HTTPS", &tinyproxy, false, "127.0.0.1"},
        {"HTTP CONNECT with login", u"https", &tinyproxy, true, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Peer& proxy = *c.proxy;
        const TProxyRecord record =
            Record(QString::fromUtf16(c.kind), proxy, c.login, c.login ? proxy.Value("USER") : "",
                   c.login ? proxy.Value("PASSWORD") : "");
        TcpClient client;
        QString error;
        ASSERT_TRUE(ConnectThroughProxy(client, record, c.host, server.Port(), ConnectTimeoutMs,
                                        error))
            << error.toStdString();

        // The server's stream header, then one request and its answer.
        QString writeError;
        ASSERT_TRUE(client.Write(StreamHeader(server.Domain()), &writeError));
        QByteArray received;
        ASSERT_TRUE(ReadUntil(client, received, "<stream:stream")) << received.constData();
        ASSERT_TRUE(ReadUntil(client, received, "id='")) << received.constData();
        ASSERT_TRUE(client.Write("<iq type=\"get\" id=\"t1\"><query xmlns=\"jabber:iq:auth\">"
                                 "<username>"
                                     + server.User(1) + "</username></query></iq>",
                                 &writeError));
        ASSERT_TRUE(ReadUntil(client, received, "</iq>")) << received.constData();
        EXPECT_TRUE(received.contains("jabber:iq:auth")) << received.constData();
        client.Close();
    }
}

TEST_F(TunnelTest, RefusalsGiveTheirTexts)
{
    const QByteArray danteUser = dante.Value("USER");
    const QByteArray webUser = tinyproxy.Value("USER");
    const QByteArray wrong = "not-the-password";
    const struct
    {
        const char* name;
        const char16_t* kind;
        bool http;
        bool login;
        QByteArray user;
        QByteArray password;
        QByteArray host;
        const char16_t* error;
    } cases[] = {
        {"SOCKS 5 wrong password", u"5", false, true, danteUser, wrong, "localhost",
         u"The SOCKS5 proxy refused the user name or password."},
        {"SOCKS 5 without login", u"5", false, true, "", "", "localhost",
         u"The SOCKS5 proxy accepts none of the offered authentication methods."},
        // This proxy answers a wrong login with 401.
        {"HTTP wrong password", u"HTTPS", true, true, webUser, wrong, "127.0.0.1",
         u"HTTP/1.0 401 Unauthorized"},
        {"HTTP without login", u"HTTPS", true, true, "", "", "127.0.0.1",
         u"HTTP/1.0 407 Proxy Authentication Required"},
        // The proxy lets connections go to loopback addresses only.
        {"SOCKS 4 forbidden target", u"4", false, false, "", "", "192.0.2.1",
         u"SOCKS4 request rejected or failed."},
        {"SOCKS 5 forbidden target", u"5", false, false, "", "", "192.0.2.1",
         u"Connection not allowed by the SOCKS proxy's rules."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Peer& proxy = c.http ? tinyproxy : dante;
        const TProxyRecord record =
            Record(QString::fromUtf16(c.kind), proxy, c.login, c.user, c.password);
        TcpClient client;
        QString error;
        EXPECT_FALSE(
            ConnectThroughProxy(client, record, c.host, server.Port(), ConnectTimeoutMs, error));
        EXPECT_EQ(error.toStdString(), QString::fromUtf16(c.error).toStdString());
        EXPECT_FALSE(client.IsConnected());
        if (!c.password.isEmpty()) {
            EXPECT_FALSE(error.contains(QString::fromUtf8(c.password)));
        }
    }
}

TEST_F(TunnelTest, NoProxyVersionConnectsDirectly)
{
    // "IE" left unresolved, and any unknown kind, mean a direct connection.
    for (const char16_t* kind : {u"IE", u"socks"}) {
        const TProxyRecord record = SocketProxyRecord(QString::fromUtf16(kind), u"192.0.2.1"_s,
                                                      u"1080"_s, u""_s, u""_s);
        TcpClient client;
        QString error;
        ASSERT_TRUE(ConnectThroughProxy(client, record, server.Host(), server.Port(),
                                        ConnectTimeoutMs, error))
            << error.toStdString();
        QString writeError;
        ASSERT_TRUE(client.Write(StreamHeader(server.Domain()), &writeError));
        QByteArray received;
        EXPECT_TRUE(ReadUntil(client, received, "<stream:stream")) << received.constData();
    }
}

} // namespace
