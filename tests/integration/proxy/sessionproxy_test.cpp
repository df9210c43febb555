// The session through the real proxies and the polling gateway: a log-in
// through every proxy kind reaching the roster, refused proxy credentials
// reported as a failed connection, and a polling session that logs in,
// exchanges messages with a client on a plain connection and logs off.
#include "core/protocollog.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "integration/peers.h"
#include "integration/xmppclient.h"
#include "platform/http.h"
#include "support/scriptedpeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

using namespace Qt::StringLiterals;
using zirk::test::ClientWaitMs;
using zirk::test::Peer;
using zirk::test::ReadPeer;
using zirk::test::ReadExtraPeer;
using zirk::test::TXmppClient;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;


// The protocol log on in a temporary home folder, so that what the
// session writes there can be checked for secrets.
class SessionThroughProxy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = ReadPeer(u"ejabberd"_s);
        ASSERT_TRUE(server.Available()) << server.Error.toStdString();
        dante = ReadExtraPeer(u"dante"_s, "AUTH_PORT");
        ASSERT_TRUE(dante.Available()) << dante.Error.toStdString();
        tinyproxy = ReadExtraPeer(u"tinyproxy"_s, "AUTH_PORT");
        ASSERT_TRUE(tinyproxy.Available()) << tinyproxy.Error.toStdString();
        sshsocks = ReadExtraPeer(u"sshsocks"_s, "PORT");
        ASSERT_TRUE(sshsocks.Available()) << sshsocks.Error.toStdString();
        bridge = ReadExtraPeer(u"pollbridge"_s, "URL");
        ASSERT_TRUE(bridge.Available()) << bridge.Error.toStdString();

        ASSERT_TRUE(home.isValid());
        savedHome = HomeDir;
        HomeDir = home.path();
        StartProtocolLog();
        ProtocolLogOn = true;
    }
    void TearDown() override
    {
        ProtocolLogOn = false;
        HomeDir = savedHome;
    }

    // Everything the protocol log holds so far.
    QByteArray LogText() const
    {
        QByteArray text;
        const QDir logs(home.path() + u"/Logs"_s);
        for (const QString& name : logs.entryList(QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += file.readAll();
        }
        return text;
    }

    // A client of the first account on a resource of its own.
    std::unique_ptr<TXmppClient> Client(int account, const QByteArray& prefix)
    {
        auto c = std::make_unique<TXmppClient>(server, server.User(account), server.Password(account),
                                               UniqueName(prefix));
        c->s.OnXML = [this](TZIRS*, const QString& text, int) { traffic += text; };
        return c;
    }

    Peer server, dante, tinyproxy, sshsocks, bridge;
    QTemporaryDir home;
    QString savedHome;
    QString traffic;
};

TEST_F(SessionThroughProxy, LogInThroughEveryKindReachesTheRoster)
{
    const struct
    {
        const char* name;
        const char16_t* kind;
        const Peer* proxy;
        bool login;
        const char16_t* target;
    } cases[] = {
        {"SOCKS 4", u"4", &dante, false, u"localhost"},
        {"SOCKS 4A", u"4A", &sshsocks, false, u"localhost"},
        {"SOCKS 5", u"5", &dante, false, u"localhost"},
        {"SOCKS 5 with user", u"5", &dante, true, u"localhost"},
        {"HTTP CONNECT", u"HTTPS", &tinyproxy, false, u"127.0.0.1"},
        {"HTTP CONNECT with basic authentication", u"HTTPS", &tinyproxy, true, u"127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Client(1, "proxy");
        TZIRS& s = client->s;
        s.Host = QString::fromUtf16(c.target);
        s.ProxyKind = QString::fromUtf16(c.kind);
        s.ProxyHost = QString::fromUtf8(c.proxy->Host());
        s.ProxyPort = QString::fromUtf8(c.proxy->Value(c.login ? "AUTH_PORT" : "PORT"));
        if (c.login) {
            s.ProxyUser = QString::fromUtf8(c.proxy->Value("USER"));
            s.ProxyPassword = QString::fromUtf8(c.proxy->Value("PASSWORD"));
        }
        ASSERT_TRUE(client->LogIn()) << client->events.join(' ').toStdString() << ' '
                                     << client->errorText.toStdString();
        ASSERT_TRUE(client->FetchRoster());
        s.Disconnect(false);
        EXPECT_TRUE(client->Wait(u"disconnect"_s));
        if (c.login) {
            EXPECT_FALSE(traffic.contains(s.ProxyPassword));
            EXPECT_FALSE(LogText().contains(s.ProxyPassword.toUtf8()));
        }
    }
}

TEST_F(SessionThroughProxy, RefusedProxyCredentialsEndTheConnection)
{
    const QString wrong = u"not-the-Secret-7"_s;
    const struct
    {
        const char* name;
        const char16_t* kind;
        const Peer* proxy;
        const char16_t* target;
        const char16_t* error;
    } cases[] = {
        {"SOCKS 5", u"5", &dante, u"localhost", u"The SOCKS5 proxy refused the user name or password."},
        {"HTTP CONNECT", u"HTTPS", &tinyproxy, u"127.0.0.1", u"HTTP/1.0 401 Unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Client(1, "refused");
        TZIRS& s = client->s;
        s.Host = QString::fromUtf16(c.target);
        s.ProxyKind = QString::fromUtf16(c.kind);
        s.ProxyHost = QString::fromUtf8(c.proxy->Host());
        s.ProxyPort = QString::fromUtf8(c.proxy->Value("AUTH_PORT"));
        s.ProxyUser = QString::fromUtf8(c.proxy->Value("USER"));
        s.ProxyPassword = wrong;
        EXPECT_FALSE(client->LogIn());
        EXPECT_EQ(client->events, QStringList({u"error:-1"_s, u"disconnect"_s}));
        EXPECT_EQ(client->errorText, QString::fromUtf16(c.error));
        EXPECT_TRUE(traffic.isEmpty());
        EXPECT_FALSE(LogText().contains(wrong.toUtf8()));
    }
}

TEST_F(SessionThroughProxy, PollingLogInMessagesAndLogOff)
{
    // An address of this test's own at the gateway.
    const QByteArray path = "/poll/" + UniqueName("session");
    auto polling = Client(1, "polling");
    polling->s.Polling = true;
    polling->s.Host = QString::fromUtf8("http://" + bridge.Host() + ':' + bridge.Value("PORT") + path);
    polling->s.PollIntervalMs = 20;
    // Not protected by TLS: the digest, never the plain password.
    ASSERT_TRUE(polling->LogIn()) << polling->events.join(' ').toStdString() << ' '
                                  << polling->errorText.toStdString();
    ASSERT_TRUE(polling->FetchRoster());
    polling->Available();

    auto direct = Client(2, "direct");
    ASSERT_TRUE(direct->LogIn());
    direct->Available();

    // Both ways.
    const QString out = u"from polling <&> "_s + QString::fromUtf8(UniqueName("m"));
    polling->s.SendMessage(*TZIMessage::CreateWith(QString(), direct->Full(), MessageChat, out,
                                                   QString(), QString(), QString(), QString(),
                                                   QString()));
    const TZIMessage* atDirect = direct->WaitMessage(out);
    ASSERT_TRUE(atDirect);
    EXPECT_EQ(atDirect->From.compare(polling->Full(), Qt::CaseInsensitive), 0);

    const QString back = u"to polling \u00e9 "_s + QString::fromUtf8(UniqueName("m"));
    direct->s.SendMessage(*TZIMessage::CreateWith(QString(), polling->Full(), MessageNormal, back,
                                                  u"re: <subject>"_s, QString(), QString(),
                                                  QString(), QString()));
    const TZIMessage* atPolling = polling->WaitMessage(back);
    ASSERT_TRUE(atPolling);
    EXPECT_EQ(atPolling->Subject, u"re: <subject>"_s);
    EXPECT_EQ(atPolling->From.compare(direct->Full(), Qt::CaseInsensitive), 0);

    // Log-off: the loop posts the unavailable presence and the stream end,
    // and the other client sees the polling resource go.
    polling->s.SendPresence(direct->Full(), PresenceAvailable, 1, u"polling"_s, 0, QString(), QString());
    ASSERT_TRUE(WaitUntil([&] { return direct->presences.FindResource(polling->Full()); }, ClientWaitMs));
    polling->s.Disconnect(false);
    ASSERT_TRUE(polling->Wait(u"disconnect"_s));
    EXPECT_FALSE(polling->events.contains(u"error:-1"_s)) << polling->errorText.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return polling->s.ReaderThreadCount() == 0; }, ClientWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return !direct->presences.FindResource(polling->Full()); }, ClientWaitMs));

    zirk::platform::HttpClient http;
    zirk::platform::HttpResponse response;
    QString error;
    ASSERT_TRUE(http.Post(bridge.Value("CONTROL") + "/requests?path=" + path, "text/plain", {},
                          response, &error))
        << error.toStdString();
    const QJsonArray requests = QJsonDocument::fromJson(response.Body).array();
    ASSERT_GE(requests.size(), 3);
    EXPECT_TRUE(requests.first().toString().startsWith(u"0,<?xml"_s));
    EXPECT_TRUE(requests.last().toString().endsWith(u",<presence type=\"unavailable\"/></stream:stream>"_s))
        << requests.last().toString().toStdString();
    const QString password = QString::fromUtf8(server.Password(1));
    for (const QJsonValue& request : requests)
        EXPECT_FALSE(request.toString().contains(u"<password>"_s));
    EXPECT_FALSE(LogText().contains(password.toUtf8()));
}

} // namespace
