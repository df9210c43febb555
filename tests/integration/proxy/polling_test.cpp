// The polling loop over real HTTP to the polling gateway in front of
// ejabberd: stream start, log-in and a message to ourselves, log-off,
// tolerated and fatal failures, error keys, an ended session, answers cut
// inside a stanza, and polling through the real proxies.
#include "core/polling.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "integration/peers.h"
#include "platform/http.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace Qt::StringLiterals;
using zirk::test::Peer;
using zirk::test::ReadPeer;
using zirk::test::ReadExtraPeer;
using zirk::test::UniqueName;


// The texts of list that hold part.
QList<QByteArray> Holding(const QList<QByteArray>& list, const QByteArray& part)
{
    QList<QByteArray> out;
    for (const QByteArray& text : list)
        if (text.contains(part))
            out.append(text);
    return out;
}

QByteArray Escaped(const QByteArray& text)
{
    QByteArray out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

class PollingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = ReadPeer(u"ejabberd"_s);
        ASSERT_TRUE(server.Available()) << server.Error.toStdString();
        bridge = ReadExtraPeer(u"pollbridge"_s, "URL");
        ASSERT_TRUE(bridge.Available()) << bridge.Error.toStdString();
        // An address of this test's own, so that switches of tests running
        // side by side do not meet.
        path = "/poll/" + UniqueName("t");
        resource = UniqueName("poll");
        loop.Url = "http://" + bridge.Host() + ':' + bridge.Value("PORT") + path;
        loop.OnHeaderSent = [this](const QByteArray& text) { logged.append(text); };
        loop.OnReceived = [this](const QByteArray& text) {
            logged.append(text);
            received.append(text);
            if (OnText)
                OnText(text);
        };
        // A short pause instead of the interval; the cycle count bounds
        // every test.
        loop.Wait = [this](int ms) {
            EXPECT_EQ(ms, TPollingLoop::IntervalMs);
            if (++cycles > 1500)
                loop.Terminate();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
    }

    // A switch of the gateway for this test's address.
    void Control(const QByteArray& name, const QByteArray& query = {})
    {
        zirk::platform::HttpClient http;
        zirk::platform::HttpResponse response;
        QString error;
        const QByteArray url = bridge.Value("CONTROL") + '/' + name + "?path=" + path
                               + (query.isEmpty() ? QByteArray() : '&' + query);
        ASSERT_TRUE(http.Post(url, "text/plain", {}, response, &error)) << error.toStdString();
        ASSERT_EQ(response.Status, 200) << url.constData();
    }

    // Bodies of every poll this test made, as the gateway got them.
    QList<QByteArray> Requests()
    {
        zirk::platform::HttpClient http;
        zirk::platform::HttpResponse response;
        QString error;
        QList<QByteArray> out;
        EXPECT_TRUE(http.Post(bridge.Value("CONTROL") + "/requests?path=" + path, "text/plain",
                              {}, response, &error));
        for (const QJsonValue& v : QJsonDocument::fromJson(response.Body).array())
            out.append(v.toString().toUtf8());
        return out;
    }

    QByteArray Header() const
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><stream:stream to=\"" + server.Domain()
               + "\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">";
    }

    QByteArray Jid() const { return server.User(1) + '@' + server.Domain() + '/' + resource; }

    QByteArray LogIn() const
    {
        return "<iq type=\"set\" id=\"ZIRSAuth\"><query xmlns=\"jabber:iq:auth\"><username>"
               + Escaped(server.User(1)) + "</username><password>" + Escaped(server.Password(1))
               + "</password><resource>" + Escaped(resource) + "</resource></query></iq>";
    }

    QByteArray MessageToSelf(const QByteArray& body) const
    {
        return "<message to=\"" + Jid() + "\" type=\"chat\"><body>" + body + "</body></message>";
    }

    static bool IsLoginResult(const QByteArray& text)
    {
        return text.contains("id='ZIRSAuth'") && text.contains("type='result'");
    }

    // Every text handed on ends at a stanza boundary: the parser, which
    // drops an element not closed within the text it is given, finds as
    // many stanzas in the texts one by one as in all of them at once.
    void ExpectWholeStanzas() const
    {
        const auto count = [](const QList<QByteArray>& texts) {
            int stanzas = 0;
            TXMLStream parser;
            parser.OnTag = [&stanzas](TXMLStream*, std::unique_ptr<TXMLTag>&) { ++stanzas; };
            for (const QByteArray& text : texts)
                parser.Parse(QString::fromUtf8(text));
            return stanzas;
        };
        const int whole = count({received.join()});
        EXPECT_GT(whole, 0);
        EXPECT_EQ(count(received), whole);
    }

    Peer server, bridge;
    QByteArray path, resource;
    TPollingLoop loop;
    TPollQueue queue;
    std::function<void(const QByteArray&)> OnText;
    QList<QByteArray> received, logged;
    int cycles = 0;
};

TEST_F(PollingTest, LogInMessageAndLogOff)
{
    const QByteArray ping = "ping " + UniqueName("p");
    OnText = [&](const QByteArray& text) {
        if (text.contains("<stream:stream"))
            queue.Add(LogIn());
        if (IsLoginResult(text))
            queue.Add(MessageToSelf(ping));
        if (text.contains("<body>" + ping + "</body>"))
            loop.Terminate();
    };
    EXPECT_EQ(loop.Run(Header(), queue), 4) << loop.ErrorText().toStdString();
    ASSERT_TRUE(received.join().contains("<body>" + ping + "</body>"));

    const QList<QByteArray> requests = Requests();
    ASSERT_GE(requests.size(), 4);
    EXPECT_EQ(requests.first(), "0," + Header());
    const QByteArray key = requests.at(1).left(requests.at(1).indexOf(','));
    EXPECT_FALSE(key.isEmpty());
    for (const QByteArray& body : requests.mid(1))
        EXPECT_TRUE(body.startsWith(key + ',')) << body.constData();
    EXPECT_EQ(requests.last(), key + ",<presence type=\"unavailable\"/></stream:stream>");
    EXPECT_EQ(Holding(requests, "<password>").size(), 1);
    EXPECT_EQ(Holding(requests, ping).size(), 1);
    ExpectWholeStanzas();
}

TEST_F(PollingTest, FailedPollsAreToleratedAndTheirLinesGoFirst)
{
    const QByteArray ping = "again " + UniqueName("p");
    OnText = [&](const QByteArray& text) {
        if (text.contains("<stream:stream"))
            queue.Add(LogIn());
        if (IsLoginResult(text)) {
            // One unanswered poll, then nine refused ones: ten in a row.
            Control("drop", "count=1");
            Control("fail", "count=9&status=503");
            queue.Add(MessageToSelf(ping));
        }
        if (text.contains("<body>" + ping + "</body>"))
            loop.Terminate();
    };
    EXPECT_EQ(loop.Run(Header(), queue), 4) << loop.ErrorText().toStdString();
    ASSERT_TRUE(received.join().contains("<body>" + ping + "</body>"));

    // The message went out with each failed poll and once more, behind one
    // key each time.
    const QList<QByteArray> requests = Requests();
    const QList<QByteArray> carrying = Holding(requests, ping);
    ASSERT_EQ(carrying.size(), 11);
    const QByteArray key = carrying.first().left(carrying.first().indexOf(','));
    for (const QByteArray& body : carrying)
        EXPECT_EQ(body, key + ',' + MessageToSelf(ping));
}

TEST_F(PollingTest, EleventhFailedPollEndsTheSession)
{
    OnText = [&](const QByteArray& text) {
        if (text.contains("<stream:stream"))
            Control("fail", "count=11&status=503");
    };
    EXPECT_EQ(loop.Run(Header(), queue), 2);
    EXPECT_EQ(loop.ErrorText(), u"HTTP/1.1 503 Service Unavailable"_s);
    // The first request and eleven failed polls; no final request.
    const QList<QByteArray> requests = Requests();
    EXPECT_EQ(requests.size(), 12);
    EXPECT_TRUE(Holding(requests, "unavailable").isEmpty());
}

TEST_F(PollingTest, ErrorKeyEndsTheSession)
{
    OnText = [&](const QByteArray& text) {
        if (text.contains("<stream:stream"))
            Control("errorkey", "key=-2:0");
    };
    EXPECT_EQ(loop.Run(Header(), queue), 2);
    EXPECT_EQ(loop.ErrorText(), u"HTTP polling: server error."_s);
    EXPECT_TRUE(Holding(Requests(), "unavailable").isEmpty());
}

TEST_F(PollingTest, EndedSessionEndsTheStream)
{
    OnText = [&](const QByteArray& text) {
        if (text.contains("<stream:stream"))
            queue.Add(LogIn());
        if (IsLoginResult(text))
            Control("end");
    };
    EXPECT_EQ(loop.Run(Header(), queue), 4) << loop.ErrorText().toStdString();
    ASSERT_FALSE(received.isEmpty());
    EXPECT_TRUE(received.last().trimmed().endsWith("</stream:stream>"));
    // The final request still goes out.
    EXPECT_TRUE(Requests().last().endsWith(",<presence type=\"unavailable\"/></stream:stream>"));
}

TEST_F(PollingTest, AnswerCutInsideAStanzaArrivesWhole)
{
    const QByteArray ping = "cut " + UniqueName("p");
    OnText = [&](const QByteArray& text) {
        if (text.contains("<stream:stream"))
            queue.Add(LogIn());
        if (IsLoginResult(text)) {
            // The answer holding the message stops after 20 bytes.
            Control("split", "at=20");
            queue.Add(MessageToSelf(ping));
        }
        if (text.contains("<body>" + ping + "</body>"))
            loop.Terminate();
    };
    EXPECT_EQ(loop.Run(Header(), queue), 4) << loop.ErrorText().toStdString();
    EXPECT_TRUE(received.join().contains("<body>" + ping + "</body>"));
    ExpectWholeStanzas();
}

TEST_F(PollingTest, ThroughEveryProxyKind)
{
    const Peer dante = ReadExtraPeer(u"dante"_s, "AUTH_PORT");
    ASSERT_TRUE(dante.Available()) << dante.Error.toStdString();
    const Peer web = ReadExtraPeer(u"tinyproxy"_s, "AUTH_PORT");
    ASSERT_TRUE(web.Available()) << web.Error.toStdString();
    const Peer ssh = ReadExtraPeer(u"sshsocks"_s, "PORT");
    ASSERT_TRUE(ssh.Available()) << ssh.Error.toStdString();
    const struct
    {
        const char* name;
        const char16_t* kind;
        const Peer* proxy;
        bool login;
    } cases[] = {
        {"HTTP proxy", u"HTTPS", &web, false},
        {"HTTP proxy with login", u"HTTPS", &web, true},
        {"SOCKS 4", u"4", &dante, false},
        {"SOCKS 4A", u"4A", &ssh, false},
        {"SOCKS 5", u"5", &dante, false},
        {"SOCKS 5 with login", u"5", &dante, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPollingLoop through;
        through.Url = loop.Url;
        const QByteArray password = c.login ? c.proxy->Value("PASSWORD") : QByteArray();
        through.Proxy = PollingProxy(
            QString::fromUtf16(c.kind), QString::fromUtf8(c.proxy->Host()),
            QString::fromUtf8(c.proxy->Value(c.login ? "AUTH_PORT" : "PORT")),
            QString::fromUtf8(c.login ? c.proxy->Value("USER") : QByteArray()),
            QString::fromUtf8(password));
        QList<QByteArray> texts;
        int pauses = 0;
        through.OnHeaderSent = [&](const QByteArray& t) { texts.append(t); };
        through.OnReceived = [&](const QByteArray& t) {
            texts.append(t);
            if (t.contains("<stream:stream"))
                through.Terminate();
        };
        through.Wait = [&](int) {
            if (++pauses > 200)
                through.Terminate();
        };
        EXPECT_EQ(through.Run(Header(), queue), 4) << through.ErrorText().toStdString();
        ASSERT_EQ(texts.size(), 2);
        EXPECT_TRUE(texts.at(1).contains("<stream:stream"));
        if (!password.isEmpty()) {
            EXPECT_FALSE(texts.join().contains(password));
        }
    }
}

TEST_F(PollingTest, WrongProxyPasswordFailsTheFirstRequest)
{
    const Peer dante = ReadExtraPeer(u"dante"_s, "AUTH_PORT");
    ASSERT_TRUE(dante.Available()) << dante.Error.toStdString();
    const Peer web = ReadExtraPeer(u"tinyproxy"_s, "AUTH_PORT");
    ASSERT_TRUE(web.Available()) << web.Error.toStdString();
    const QString wrong = u"wrong-Secret-9"_s;
    for (const Peer* proxy : {&web, &dante}) {
        SCOPED_TRACE(proxy->Name.toStdString());
        TPollingLoop through;
        through.Url = loop.Url;
        through.Proxy = PollingProxy(proxy == &web ? u"HTTPS"_s : u"5"_s,
                                     QString::fromUtf8(proxy->Host()),
                                     QString::fromUtf8(proxy->Value("AUTH_PORT")),
                                     QString::fromUtf8(proxy->Value("USER")), wrong);
        through.Wait = [&](int) { through.Terminate(); };
        EXPECT_EQ(through.Run(Header(), queue), 2);
        EXPECT_FALSE(through.ErrorText().isEmpty());
        EXPECT_FALSE(through.ErrorText().contains(wrong)) << through.ErrorText().toStdString();
    }
}

} // namespace
