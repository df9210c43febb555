#include "core/proxy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Qt::StringLiterals;

// ---- Kind table and records ----------------------------------------------

TEST(ProxyKindTest, TableAndVersions)
{
    EXPECT_EQ(ProxyKindNames,
              QStringList({u""_s, u"4"_s, u"4A"_s, u"5"_s, u"HTTPS"_s, u"IE"_s}));
    EXPECT_EQ(ProxyKindName(4), u"HTTPS"_s);
    EXPECT_EQ(ProxyKindName(6), QString());
    EXPECT_EQ(ProxyKindName(-1), QString());

    const struct
    {
        const char* kind;
        TProxyVersion version;
    } cases[] = {
        {"", TProxyVersion::None},         {"4", TProxyVersion::Socks4},
        {"4A", TProxyVersion::Socks4A},    {"4a", TProxyVersion::Socks4A},
        {"5", TProxyVersion::Socks5},      {"HTTPS", TProxyVersion::HttpConnect},
        {"https", TProxyVersion::HttpConnect}, {"IE", TProxyVersion::None},
        {"socks5", TProxyVersion::None},   {" 5", TProxyVersion::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(ProxyVersionOfKind(QString::fromLatin1(c.kind)), c.version);
    }
}

TEST(ProxyKindTest, SocketRecordFromSettings)
{
    TProxyRecord r = SocketProxyRecord(u"5"_s, u"proxy.lan"_s, u""_s, u"alice"_s, u"pw"_s);
    EXPECT_EQ(r.Version, TProxyVersion::Socks5);
    EXPECT_EQ(r.Host, "proxy.lan");
    EXPECT_EQ(r.Port, 1080);
    EXPECT_TRUE(r.Authentication);
    EXPECT_EQ(r.Username, "alice");
    EXPECT_EQ(r.Password, "pw");

    r = SocketProxyRecord(u"HTTPS"_s, u"p"_s, u"abc"_s, u""_s, u"pw"_s);
    EXPECT_EQ(r.Port, 1080);
    EXPECT_FALSE(r.Authentication);

    r = SocketProxyRecord(u"IE"_s, u"p"_s, u"3128"_s, u""_s, u""_s);
    EXPECT_EQ(r.Version, TProxyVersion::None);
    EXPECT_EQ(r.Port, 3128);
}

// ---- Scripted proxy ------------------------------------------------------

// One step of a proxy's side of an exchange, in order.
struct Step
{
    enum Kind { Expect, Reply, Close, Fail } kind;
    QByteArray bytes;
};

Step Expect(QByteArray b) { return {Step::Expect, std::move(b)}; }
Step Reply(QByteArray b) { return {Step::Reply, std::move(b)}; }
Step Close() { return {Step::Close, {}}; }
Step Fail() { return {Step::Fail, {}}; }

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Plays the proxy: a read before the client has written what the script
// expects, or past the end of the script, finds nothing and lets the
// clock run to the read's time-out.
class ScriptedProxy : public TProxyStream
{
public:
    ScriptedProxy(std::vector<Step> script, int chunk) : m_script(std::move(script)), m_chunk(chunk)
    {
    }

    bool Write(QByteArrayView data, int, QString&) override
    {
        m_written.append(data.data(), data.size());
        return true;
    }

    ReadStatus Read(QByteArray& out, int maxBytes, int timeoutMs, QString& error) override
    {
        ++m_reads;
        m_largestRead = std::max(m_largestRead, maxBytes);
        while (m_available.isEmpty() && m_pos < m_script.size()) {
            const Step& s = m_script[m_pos];
            if (s.kind == Step::Expect) {
                if (m_written.size() - m_matched < s.bytes.size())
                    break;
                m_mismatch |= m_written.mid(m_matched, s.bytes.size()) != s.bytes;
                m_matched += s.bytes.size();
                ++m_pos;
            } else if (s.kind == Step::Reply) {
                m_available = s.bytes;
                ++m_pos;
            } else if (s.kind == Step::Close) {
                m_connected = false;
                ++m_pos;
                return ReadStatus::Closed;
            } else {
                ++m_pos;
                error = u"Read failed."_s;
                return ReadStatus::Failed;
            }
        }
        if (m_available.isEmpty()) {
            Clock += timeoutMs;
            return ReadStatus::TimedOut;
        }
        const qsizetype n = std::min<qsizetype>({m_available.size(), maxBytes, m_chunk});
        out += m_available.left(n);
        m_available.remove(0, n);
        return ReadStatus::Data;
    }

    bool IsConnected() const override { return m_connected; }

    // The client wrote exactly what every Expect step of the script asks,
    // in order, and nothing more.
    ::testing::AssertionResult WroteExpected() const
    {
        QByteArray expected;
        for (const Step& s : m_script)
            if (s.kind == Step::Expect)
                expected += s.bytes;
        if (m_written == expected && !m_mismatch)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "wrote " << m_written.toHex(' ').toStdString() << "\nexpected "
               << expected.toHex(' ').toStdString();
    }

    // Bytes the proxy sent that the client left unread.
    QByteArray Unread() const
    {
        QByteArray rest = m_available;
        for (size_t i = m_pos; i < m_script.size(); ++i)
            if (m_script[i].kind == Step::Reply)
                rest += m_script[i].bytes;
        return rest;
    }

    qint64 Clock = 0;
    int m_largestRead = 0;
    int m_reads = 0;

private:
    std::vector<Step> m_script;
    int m_chunk;
    size_t m_pos = 0;
    QByteArray m_written;
    qsizetype m_matched = 0;
    QByteArray m_available;
    bool m_connected = true;
    bool m_mismatch = false;
};

const QByteArray Password = "s3cr&t:pw";

TProxyRecord Record(TProxyVersion version, QByteArray user = {}, QByteArray password = {})
{
    TProxyRecord r;
    r.Host = "proxy";
    r.Port = 1080;
    r.Version = version;
    r.Authentication = !user.isEmpty();
    r.Username = user;
    r.Password = password;
    return r;
}

struct ExchangeCase
{
    const char* name;
    TProxyRecord proxy;
    QByteArray host;
    int port;
    std::vector<Step> script;
    bool ok;
    QString error;              // expected text when it fails
    QByteArray unread = {};     // what the tunnel must leave for the server
    qint64 elapsed = 0;         // clock at the end (time-outs)
};

// SOCKS 5 request of "xmpp.example":5222 as a domain name.
const QByteArray Socks5Request =
    Bytes({5, 1, 0, 3, 12}) + "xmpp.example" + Bytes({0x14, 0x66});
const QByteArray Socks5Ipv4Reply = Bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x30, 0x39});

std::vector<ExchangeCase> Cases()
{
    using V = TProxyVersion;
    std::vector<ExchangeCase> c;
    const QByteArray connect4 = Bytes({4, 1, 0x14, 0x66, 192, 0, 2, 7});
    const QByteArray granted4 = Bytes({0, 0x5a, 0, 0, 0, 0, 0, 0});

    // SOCKS 4: resolved address, the proxy user as user id.
    c.push_back({"socks4", Record(V::Socks4, "bob", Password), "xmpp.example", 5222,
                 {Expect(connect4 + "bob" + Bytes({0})), Reply(granted4 + "<?xml")},
                 true, {}, "<?xml"});
    c.push_back({"socks4 without user", Record(V::Socks4), "xmpp.example", 5222,
                 {Expect(connect4 + Bytes({0})), Reply(granted4)}, true, {}});
    c.push_back({"socks4 numeric host", Record(V::Socks4), "10.1.2.3", 80,
                 {Expect(Bytes({4, 1, 0, 80, 10, 1, 2, 3, 0})), Reply(granted4)}, true, {}});
    const struct
    {
        int code;
        const char16_t* text;
    } refusals4[] = {
        {0x5b, u"SOCKS4 request rejected or failed."},
        {0x5c, u"SOCKS4 request rejected: the proxy cannot reach the identd of this computer."},
        {0x5d, u"SOCKS4 request rejected: identd reports a different user id."},
        {0x42, u"SOCKS4 request rejected with the unknown code 66."},
    };
    for (const auto& r : refusals4)
        c.push_back({"socks4 refused", Record(V::Socks4), "xmpp.example", 5222,
                     {Expect(connect4 + Bytes({0})), Reply(Bytes({0, r.code, 0, 0, 0, 0, 0, 0}))},
                     false, QString::fromUtf16(r.text)});
    c.push_back({"socks4 unresolvable", Record(V::Socks4), "nowhere.invalid", 5222, {}, false,
                 u"Cannot resolve nowhere.invalid."_s});
    c.push_back({"socks4 closed", Record(V::Socks4), "xmpp.example", 5222,
                 {Expect(connect4 + Bytes({0})), Reply(Bytes({0, 0x5a, 0})), Close()}, false,
                 u"The proxy closed the connection."_s});
    c.push_back({"socks4 silent", Record(V::Socks4), "xmpp.example", 5222,
                 {Expect(connect4 + Bytes({0}))}, false, u"The proxy did not answer in time."_s,
                 {}, 60000});

    // SOCKS 4A: address 0.0.0.1, user id, then the host name.
    c.push_back({"socks4a", Record(V::Socks4A, "bob", Password), "xmpp.example", 5222,
                 {Expect(Bytes({4, 1, 0x14, 0x66, 0, 0, 0, 1}) + "bob" + Bytes({0})
                         + "xmpp.example" + Bytes({0})),
                  Reply(granted4)},
                 true, {}});
    c.push_back({"socks4a refused", Record(V::Socks4A), "xmpp.example", 5222,
                 {Expect(Bytes({4, 1, 0x14, 0x66, 0, 0, 0, 1, 0}) + "xmpp.example" + Bytes({0})),
                  Reply(Bytes({0, 0x5b, 0, 0, 0, 0, 0, 0}))},
                 false, u"SOCKS4 request rejected or failed."_s});

    // SOCKS 5 without authentication; the bound address by its type.
    c.push_back({"socks5", Record(V::Socks5), "xmpp.example", 5222,
                 {Expect(Bytes({5, 1, 0})), Reply(Bytes({5, 0})), Expect(Socks5Request),
                  Reply(Socks5Ipv4Reply + "<?xml")},
                 true, {}, "<?xml"});
    c.push_back({"socks5 bound domain", Record(V::Socks5), "xmpp.example", 5222,
                 {Expect(Bytes({5, 1, 0})), Reply(Bytes({5, 0})), Expect(Socks5Request),
                  Reply(Bytes({5, 0, 0, 3, 5}) + "proxy" + Bytes({0, 1}) + "x")},
                 true, {}, "x"});
    c.push_back({"socks5 bound ipv6", Record(V::Socks5), "xmpp.example", 5222,
                 {Expect(Bytes({5, 1, 0})), Reply(Bytes({5, 0})), Expect(Socks5Request),
                  Reply(Bytes({5, 0, 0, 4}) + QByteArray(16, '\1') + Bytes({0, 1}) + "y")},
                 true, {}, "y"});
    // SOCKS 5 with user name and password.
    const QByteArray auth = Bytes({1, 5}) + "alice" + Bytes({int(Password.size())}) + Password;
    c.push_back({"socks5 login", Record(V::Socks5, "alice", Password), "xmpp.example", 5222,
                 {Expect(Bytes({5, 1, 2})), Reply(Bytes({5, 2})), Expect(auth),
                  Reply(Bytes({1, 0})), Expect(Socks5Request), Reply(Socks5Ipv4Reply)},
                 true, {}});
    c.push_back({"socks5 wrong password", Record(V::Socks5, "alice", Password), "xmpp.example",
                 5222,
                 {Expect(Bytes({5, 1, 2})), Reply(Bytes({5, 2})), Expect(auth),
                  Reply(Bytes({1, 1}))},
                 false, u"The SOCKS5 proxy refused the user name or password."_s});
    c.push_back({"socks5 no method", Record(V::Socks5, "alice", Password), "xmpp.example", 5222,
                 {Expect(Bytes({5, 1, 2})), Reply(Bytes({5, 0xff}))}, false,
                 u"The SOCKS5 proxy accepts none of the offered authentication methods."_s});
    c.push_back({"socks5 method not offered", Record(V::Socks5), "xmpp.example", 5222,
                 {Expect(Bytes({5, 1, 0})), Reply(Bytes({5, 2}))}, false,
                 u"The SOCKS proxy sent an invalid reply."_s});
    c.push_back({"socks5 wrong version", Record(V::Socks5), "xmpp.example", 5222,
                 {Expect(Bytes({5, 1, 0})), Reply(Bytes({4, 0}))}, false,
                 u"The SOCKS proxy sent an invalid reply."_s});
    c.push_back({"socks5 bad address type", Record(V::Socks5), "xmpp.example", 5222,
                 {Expect(Bytes({5, 1, 0})), Reply(Bytes({5, 0})), Expect(Socks5Request),
                  Reply(Bytes({5, 0, 0, 7, 1, 2, 3, 4, 5, 6}))},
                 false, u"The SOCKS proxy sent an invalid reply."_s});
    const char16_t* refusals5[] = {
        u"General SOCKS server failure.",
        u"Connection not allowed by the SOCKS proxy's rules.",
        u"Network unreachable.",
        u"Host unreachable.",
        u"Connection refused.",
        u"TTL expired.",
        u"Command not supported by the SOCKS proxy.",
        u"Address type not supported by the SOCKS proxy.",
        u"SOCKS5 request rejected with the unknown code 9.",
    };
    for (int code = 1; code <= 9; ++code)
        c.push_back({"socks5 refused", Record(V::Socks5), "xmpp.example", 5222,
                     {Expect(Bytes({5, 1, 0})), Reply(Bytes({5, 0})), Expect(Socks5Request),
                      Reply(Bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0}))},
                     false, QString::fromUtf16(refusals5[code - 1])});
    c.push_back({"socks5 user too long", Record(V::Socks5, QByteArray(256, 'u'), Password),
                 "xmpp.example", 5222, {}, false,
                 u"The SOCKS5 user name or password is too long."_s});
    c.push_back({"socks5 silent", Record(V::Socks5), "xmpp.example", 5222,
                 {Expect(Bytes({5, 1, 0})), Reply(Bytes({5, 0})), Expect(Socks5Request)}, false,
                 u"The proxy did not answer in time."_s, {}, 60000});

    // HTTP CONNECT.
    const QByteArray plain = "CONNECT xmpp.example:5222 HTTP/1.1\r\n"
                             "Connection: Keep-Alive\r\n"
                             "Proxy-Connection: Keep-Alive\r\n"
                             "Host: xmpp.example:5222\r\n\r\n";
    c.push_back({"connect", Record(V::HttpConnect), "xmpp.example", 5222,
                 {Expect(plain), Reply("HTTP/1.1 200\r\n\r\n")}, true, {}});
    c.push_back({"connect trims host", Record(V::HttpConnect), " xmpp.example\t", 5222,
                 {Expect(plain), Reply("HTTP/1.0 200 Connection established\r\n"
                                       "Proxy-agent: test/1.0\r\n\r\n")},
                 true, {}});
    c.push_back({"connect login", Record(V::HttpConnect, "alice", Password), "xmpp.example", 5222,
                 {Expect("CONNECT xmpp.example:5222 HTTP/1.1\r\n"
                         "Proxy-Authorization: Basic "
                         + ("alice:" + Password).toBase64()
                         + "\r\n"
                           "Connection: Keep-Alive\r\n"
                           "Proxy-Connection: Keep-Alive\r\n"
                           "Host: xmpp.example:5222\r\n\r\n"),
                  Reply("HTTP/1.1 200 OK\r\n\r\n")},
                 true, {}});
    c.push_back({"connect refused", Record(V::HttpConnect, "alice", Password), "xmpp.example",
                 5222,
                 {Expect("CONNECT xmpp.example:5222 HTTP/1.1\r\n"
                         "Proxy-Authorization: Basic "
                         + ("alice:" + Password).toBase64()
                         + "\r\n"
                           "Connection: Keep-Alive\r\n"
                           "Proxy-Connection: Keep-Alive\r\n"
                           "Host: xmpp.example:5222\r\n\r\n"),
                  Reply("HTTP/1.1 407 Proxy Authentication Required\r\n"
                        "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n")},
                 false, u"HTTP/1.1 407 Proxy Authentication Required"_s});
    c.push_back({"connect 2000 is not 200", Record(V::HttpConnect), "xmpp.example", 5222,
                 {Expect(plain), Reply("HTTP/1.1 2000 Odd\r\n\r\n")}, false,
                 u"HTTP/1.1 2000 Odd"_s});
    c.push_back({"connect no space", Record(V::HttpConnect), "xmpp.example", 5222,
                 {Expect(plain), Reply("garbage\r\n\r\n")}, false, u"garbage"_s});
    c.push_back({"connect blank status line", Record(V::HttpConnect), "xmpp.example", 5222,
                 {Expect(plain), Reply("\r\nT\r\n\r\n")}, false,
                 u"The HTTP proxy sent an invalid reply."_s});
    c.push_back({"connect endless header", Record(V::HttpConnect), "xmpp.example", 5222,
                 {Expect(plain), Reply("HTTP/1.1 200 OK\r\nX: " + QByteArray(20000, 'x'))}, false,
                 u"The HTTP proxy sent an invalid reply."_s});
    c.push_back({"connect silent", Record(V::HttpConnect), "xmpp.example", 5222,
                 {Expect(plain)}, false, ProxyAbortText, {}, 60000});
    c.push_back({"connect half a reply", Record(V::HttpConnect), "xmpp.example", 5222,
                 {Expect(plain), Reply("HTTP/1.1 200 OK\r\n")}, false, ProxyAbortText, {}, 60000});
    c.push_back({"connect closed", Record(V::HttpConnect), "xmpp.example", 5222,
                 {Expect(plain), Reply("HTTP/1.1 200 OK\r\n"), Close()}, false, ProxyResetText});
    c.push_back({"connect read fails", Record(V::HttpConnect), "xmpp.example", 5222,
                 {Expect(plain), Fail()}, false, ProxyAbortText});

    // No version: nothing is exchanged.
    c.push_back({"none", Record(V::None), "xmpp.example", 5222, {Reply("<?xml")}, true, {},
                 "<?xml"});
    return c;
}

QList<QByteArray> TestResolver(const QByteArray& host, QString& error)
{
    if (host == "xmpp.example")
        return {"192.0.2.7"};
    if (host == "10.1.2.3")
        ADD_FAILURE() << "a numeric address is not resolved";
    error = "Cannot resolve " + QString::fromUtf8(host) + '.';
    return {};
}

// Every exchange is played twice: with the proxy's replies in one piece
// and one byte at a time.
class ProxyExchangeTest : public ::testing::TestWithParam<int>
{
};

TEST_P(ProxyExchangeTest, PlaysEveryScriptByteForByte)
{
    for (const ExchangeCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy(c.script, GetParam());
        TProxyOptions options;
        options.NowMs = [&proxy] { return proxy.Clock; };
        options.ResolveIPv4 = TestResolver;
        QString error;
        const bool ok = NegotiateProxy(proxy, c.proxy, c.host, c.port, error, options);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(error, c.ok ? QString() : c.error);
        EXPECT_TRUE(proxy.WroteExpected());
        EXPECT_FALSE(error.contains(QString::fromUtf8(Password)));
        EXPECT_EQ(proxy.Clock, c.elapsed);
        if (c.ok) {
            // The tunnel leaves the server's first bytes unread.
            EXPECT_EQ(proxy.Unread(), c.unread);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, ProxyExchangeTest, ::testing::Values(1 << 20, 1));

TEST(ProxyExchangeTest, HttpReplyIsReadIn128BytePiecesAndTheRestDropped)
{
    QByteArray reply = "HTTP/1.1 200 OK\r\nVia: " + QByteArray(200, 'v') + "\r\n\r\n";
    const qsizetype headerSize = reply.size();
    reply += "after";
    ScriptedProxy proxy({Expect("CONNECT h:1 HTTP/1.1\r\nConnection: Keep-Alive\r\n"
                                "Proxy-Connection: Keep-Alive\r\nHost: h:1\r\n\r\n"),
                         Reply(reply)},
                        1 << 20);
    QString error;
    ASSERT_TRUE(NegotiateProxy(proxy, Record(TProxyVersion::HttpConnect), "h", 1, error));
    EXPECT_EQ(proxy.m_largestRead, 128);
    EXPECT_EQ(proxy.m_reads, int((headerSize + 127) / 128));
    // The read that held the blank line took what followed it too.
    EXPECT_EQ(proxy.Unread(), reply.mid(proxy.m_reads * 128));
}

TEST(ProxyExchangeTest, HttpProxyWithoutUserGetsNoAuthorization)
{
    // A password alone does not make a login.
    const TProxyRecord record =
        SocketProxyRecord(u"HTTPS"_s, u"proxy"_s, u"8080"_s, u""_s, u"pw"_s);
    ScriptedProxy proxy({Expect("CONNECT h:5222 HTTP/1.1\r\nConnection: Keep-Alive\r\n"
                                "Proxy-Connection: Keep-Alive\r\nHost: h:5222\r\n\r\n"),
                         Reply("HTTP/1.1 200 OK\r\n\r\n")},
                        1 << 20);
    QString error;
    EXPECT_TRUE(NegotiateProxy(proxy, record, "h", 5222, error));
    EXPECT_TRUE(proxy.WroteExpected());
}

} // namespace
