#include "core/polling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

namespace {

using namespace Qt::StringLiterals;
using zirk::platform::HttpProxyType;

// ---- Helpers ---------------------------------------------------------------

TEST(PollingHelpersTest, Key)
{
    const struct
    {
        QList<QByteArray> lines;
        QByteArray current;
        QByteArray key;
    } cases[] = {
        {{"HTTP/1.1 200 OK", "Set-Cookie: ID=7f3a:9; expires=-1", "Set-Cookie: ID=other"},
         "old", "7f3a:9"},
        // No ";": everything after the first "=".
        {{"Set-Cookie: ID=abc=def"}, "", "abc=def"},
        {{"Content-Type: text/xml"}, "kept", "kept"},
        {{}, "kept", "kept"},
        {{"set-cookie: ID=lower"}, "", "lower"},
        {{"Set-Cookie: nothing"}, "old", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.join('|').toStdString());
        EXPECT_EQ(PollingKey(c.lines, c.current), c.key);
    }
}

TEST(PollingHelpersTest, ErrorKeys)
{
    EXPECT_EQ(PollingKeyError("-1:0"), u"HTTP polling: unknown error."_s);
    EXPECT_EQ(PollingKeyError("-2:0"), u"HTTP polling: server error."_s);
    EXPECT_EQ(PollingKeyError("-3:0"), u"HTTP polling: bad request."_s);
    EXPECT_EQ(PollingKeyError("-4:0"), u"HTTP polling: key sequence error."_s);
    EXPECT_EQ(PollingKeyError("-9:0"), u"HTTP polling: unknown error."_s);
    for (const char* good : {"", "0", "abc", "1:0", "-1:1", "-x:0", "--1:0"})
        EXPECT_EQ(PollingKeyError(good), QString()) << good;
}

TEST(PollingHelpersTest, Body)
{
    EXPECT_EQ(PollingBody("k,", {}), "k,");
    EXPECT_EQ(PollingBody("k,", {"<a/>", "<b/>"}), "k,<a/>\r\n<b/>");
    EXPECT_EQ(PollingBody("k,", {" ", "<a/>\n", " "}), "k,<a/>");
}

TEST(PollingHelpersTest, Proxy)
{
    auto p = PollingProxy(u"HTTPS"_s, u"web"_s, u""_s, u"u"_s, u"p"_s);
    EXPECT_EQ(p.Type, HttpProxyType::Http);
    EXPECT_EQ(p.Host, "web");
    EXPECT_EQ(p.Port, 3128);
    EXPECT_EQ(p.User, "u");
    EXPECT_EQ(p.Password, "p");
    // Basic authentication with an HTTP proxy only when both are set.
    p = PollingProxy(u"https"_s, u"web"_s, u"8080"_s, u"u"_s, u""_s);
    EXPECT_EQ(p.Port, 8080);
    EXPECT_TRUE(p.User.isEmpty());
    p = PollingProxy(u"HTTPS"_s, u"web"_s, u"x"_s, u""_s, u"p"_s);
    EXPECT_TRUE(p.Password.isEmpty());

    p = PollingProxy(u"5"_s, u"sock"_s, u""_s, u"u"_s, u""_s);
    EXPECT_EQ(p.Type, HttpProxyType::Socks5);
    EXPECT_EQ(p.Port, 1080);
    EXPECT_EQ(p.User, "u");
    EXPECT_EQ(PollingProxy(u"4a"_s, u"s"_s, u"1"_s, u""_s, u""_s).Type, HttpProxyType::Socks4a);
    EXPECT_EQ(PollingProxy(u"4"_s, u"s"_s, u"1"_s, u""_s, u""_s).Type, HttpProxyType::Socks4);
    EXPECT_EQ(PollingProxy(u"IE"_s, u"s"_s, u"1"_s, u""_s, u""_s).Type, HttpProxyType::None);
    EXPECT_EQ(PollingProxy(u""_s, u"s"_s, u"1"_s, u"u"_s, u"p"_s).Host, QByteArray());
}

// ---- Queue -------------------------------------------------------------------

TEST(PollQueueTest, FailedLinesGoBackAheadOfNewOnes)
{
    TPollQueue q;
    q.Add("a");
    q.Add("b");
    const auto taken = q.TakeAll();
    EXPECT_EQ(q.Count(), 0);
    q.Add("c");
    q.PutBack(taken);
    EXPECT_EQ(q.TakeAll(), QList<QByteArray>({"a", "b", "c"}));
}

TEST(PollQueueTest, NoLineLostOrDoubledBetweenThreads)
{
    // One thread adds, the other takes everything and sometimes puts a
    // batch back as after a failed request.
    constexpr int Lines = 20000;
    TPollQueue q;
    std::thread adder([&q] {
        for (int i = 0; i < Lines; ++i)
            q.Add(QByteArray::number(i));
    });
    QList<QByteArray> sent;
    for (int round = 0; sent.size() < Lines && round < 10 * Lines; ++round) {
        QList<QByteArray> batch = q.TakeAll();
        if (round % 3 == 0) {
            q.PutBack(batch);
            continue;
        }
        sent += batch;
    }
    adder.join();
    sent += q.TakeAll();
    ASSERT_EQ(sent.size(), Lines);
    for (int i = 0; i < Lines; ++i)
        ASSERT_EQ(sent.at(i), QByteArray::number(i));
}

// ---- The loop against a scripted server -------------------------------------

struct Answer
{
    bool ok = true;
    QByteArray body;
    QList<QByteArray> headers;
    QString error;
};

Answer Ok(QByteArray body = {}, QList<QByteArray> headers = {})
{
    return {true, std::move(body), std::move(headers), {}};
}
Answer Failed(QString error = u"HTTP/1.1 503 Service Unavailable"_s)
{
    return {false, {}, {}, std::move(error)};
}
Answer Key(QByteArray key, QByteArray body = {})
{
    return Ok(std::move(body), {"HTTP/1.1 200 OK", "Set-Cookie: ID=" + key + "; expires=-1"});
}

const QByteArray Header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><stream:stream to=\"h\" "
                          "xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">";
const QByteArray Final = ",<presence type=\"unavailable\"/></stream:stream>";

class PollingLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loop.Post = [this](const QByteArray& body, TPollReply& reply, QString& error) {
            posts.append(body);
            if (answers.empty()) {
                // Nothing more scripted: the stream ends.
                reply.Body = "</stream:stream>";
                return true;
            }
            Answer a = answers.front();
            answers.pop_front();
            if (!a.ok) {
                error = a.error;
                return false;
            }
            reply.Status = 200;
            reply.HeaderLines = a.headers;
            reply.Body = a.body;
            return true;
        };
        loop.Wait = [this](int ms) {
            waits.append(ms);
            const size_t pause = size_t(waits.size() - 1);
            if (pause < duringWait.size() && duringWait[pause])
                duringWait[pause]();
            ASSERT_LT(waits.size(), 1000) << "the loop does not end";
            if (waits.size() >= 1000)
                loop.Terminate();
        };
        loop.OnHeaderSent = [this](const QByteArray& t) { sentLog.append(t); };
        loop.OnReceived = [this](const QByteArray& t) { received.append(t); };
    }

    // Actions run in the pause after cycle n (0-based).
    void After(int cycle, std::function<void()> action)
    {
        if (int(duringWait.size()) <= cycle)
            duringWait.resize(cycle + 1);
        duringWait[cycle] = std::move(action);
    }

    TPollingLoop loop;
    TPollQueue queue;
    std::deque<Answer> answers;
    std::vector<std::function<void()>> duringWait;
    QList<QByteArray> posts;
    QList<int> waits;
    QList<QByteArray> sentLog;
    QList<QByteArray> received;
};

TEST_F(PollingLoopTest, FirstRequestThenKeyedCyclesEveryInterval)
{
    answers = {Key("s1", "<?xml version='1.0'?><stream:stream id='42'>"), Ok(), Key("s2")};
    queue.Add("<iq type='get' id='j1'/>");
    EXPECT_EQ(loop.Run(Header, queue), 4);

    ASSERT_GE(posts.size(), 4);
    EXPECT_EQ(posts[0], "0," + Header);
    // Everything queued so far goes with the first cycle; an empty cycle
    // still polls; a new key is used from the next request on.
    EXPECT_EQ(posts[1], "s1,<iq type='get' id='j1'/>");
    EXPECT_EQ(posts[2], "s1,");
    EXPECT_EQ(posts[3], "s2,");
    EXPECT_EQ(posts.last(), "s2" + Final);
    EXPECT_EQ(sentLog, QList<QByteArray>({Header}));
    EXPECT_EQ(received.first(), "<?xml version='1.0'?><stream:stream id='42'>");
    for (int ms : waits)
        EXPECT_EQ(ms, TPollingLoop::IntervalMs);
    // One pause after every cycle that did not end the stream.
    EXPECT_EQ(waits.size(), posts.size() - 3);
}

TEST_F(PollingLoopTest, TenFailuresInARowAreTolerated)
{
    answers = {Key("k")};
    for (int i = 0; i < 10; ++i)
        answers.push_back(Failed());
    answers.push_back(Ok("<iq type='result' id='x'/>"));
    for (int i = 0; i < 10; ++i)
        answers.push_back(Failed());
    answers.push_back(Ok("</stream:stream>"));
    EXPECT_EQ(loop.Run(Header, queue), 4);
    EXPECT_EQ(loop.ErrorText(), QString());
    EXPECT_EQ(received, QList<QByteArray>({"<iq type='result' id='x'/>", "</stream:stream>"}));
    EXPECT_EQ(posts.last(), "k" + Final);
}

TEST_F(PollingLoopTest, EleventhFailureInARowEndsWithoutFinalRequest)
{
    answers = {Key("k")};
    for (int i = 0; i < 10; ++i)
        answers.push_back(Failed());
    answers.push_back(Failed(u"Connection refused."_s));
    answers.push_back(Ok("never asked for"));
    EXPECT_EQ(loop.Run(Header, queue), 2);
    EXPECT_EQ(loop.ErrorText(), u"Connection refused."_s);
    EXPECT_EQ(posts.size(), 12);
    EXPECT_FALSE(posts.last().contains("unavailable"));
    EXPECT_EQ(waits.size(), 10);
}

TEST_F(PollingLoopTest, FailedFirstRequestEndsAtOnce)
{
    answers = {Failed(u"Could not resolve host: nowhere."_s)};
    EXPECT_EQ(loop.Run(Header, queue), 2);
    EXPECT_EQ(loop.ErrorText(), u"Could not resolve host: nowhere."_s);
    EXPECT_EQ(posts.size(), 1);
    EXPECT_TRUE(waits.isEmpty());
}

TEST_F(PollingLoopTest, LinesOfAFailedPollGoFirstBehindOneKey)
{
    answers = {Key("k"), Failed(), Failed(), Ok(), Ok("</stream:stream>")};
    queue.Add("<a/>");
    After(0, [this] { queue.Add("<b/>"); });
    After(1, [this] { queue.Add("<c/>"); });
    EXPECT_EQ(loop.Run(Header, queue), 4);
    ASSERT_GE(posts.size(), 4);
    EXPECT_EQ(posts[1], "k,<a/>");
    EXPECT_EQ(posts[2], "k,<a/>\r\n<b/>");
    EXPECT_EQ(posts[3], "k,<a/>\r\n<b/>\r\n<c/>");
    EXPECT_EQ(posts[4], "k,");
}

TEST_F(PollingLoopTest, StreamEndOrErrorEndsTheLoopWithTheFinalRequest)
{
    for (const QByteArray& end : {QByteArray("</stream:stream>"),
                                 QByteArray("<stream:error><conflict/></stream:error>")}) {
        SCOPED_TRACE(end.toStdString());
        TPollingLoop fresh;
        posts.clear();
        received.clear();
        waits.clear();
        answers = {Key("k"), Ok(end, {"Set-Cookie: ID=ignored"})};
        fresh.Post = loop.Post;
        fresh.Wait = loop.Wait;
        fresh.OnReceived = loop.OnReceived;
        queue.Add("<dropped/>");
        After(0, [this] { queue.Add("<also dropped/>"); });
        EXPECT_EQ(fresh.Run(Header, queue), 4);
        EXPECT_EQ(received, QList<QByteArray>({end}));
        ASSERT_EQ(posts.size(), 3);
        EXPECT_EQ(posts[2], "k" + Final);
        EXPECT_EQ(queue.Count(), 0);
    }
}

TEST_F(PollingLoopTest, TerminateEndsAfterThePauseWithTheFinalRequest)
{
    answers = {Key("k"), Ok(), Ok(), Ok()};
    After(1, [this] {
        queue.Add("<late/>");
        loop.Terminate();
    });
    EXPECT_EQ(loop.Run(Header, queue), 4);
    EXPECT_EQ(posts, QList<QByteArray>({"0," + Header, "k,", "k,", "k" + Final}));
    EXPECT_EQ(queue.Count(), 0);
}

TEST_F(PollingLoopTest, ErrorKeysEndTheSession)
{
    const struct
    {
        QByteArray key;
        const char16_t* text;
        bool first;
    } cases[] = {
        {"-1:0", u"HTTP polling: unknown error.", true},
        {"-2:0", u"HTTP polling: server error.", false},
        {"-3:0", u"HTTP polling: bad request.", false},
        {"-4:0", u"HTTP polling: key sequence error.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        TPollingLoop fresh;
        fresh.Post = loop.Post;
        fresh.Wait = loop.Wait;
        posts.clear();
        waits.clear();
        answers.clear();
        if (!c.first)
            answers = {Key("k"), Ok()};
        answers.push_back(Key(c.key));
        answers.push_back(Ok());
        EXPECT_EQ(fresh.Run(Header, queue), 2);
        EXPECT_EQ(fresh.ErrorText(), QString::fromUtf16(c.text));
        EXPECT_EQ(posts.size(), c.first ? 1 : 3);
        EXPECT_FALSE(posts.last().contains("unavailable"));
    }
}

TEST_F(PollingLoopTest, AnswerEndingInsideAStanzaIsKeptForTheNext)
{
    answers = {Key("k", "<?xml version='1.0'?><stream:stream id='1'>"),
               Ok("<iq type='result' id='a'/><message from='x@y'><body>hel"),
               Ok(),
               Ok("lo</body></message>  "),
               Ok("<presence from='x@y'/>")};
    EXPECT_EQ(loop.Run(Header, queue), 4);
    // A whole stanza ahead of the cut one goes at once; the cut one waits.
    EXPECT_EQ(received,
              QList<QByteArray>({"<?xml version='1.0'?><stream:stream id='1'>",
                                 "<iq type='result' id='a'/>",
                                 "<message from='x@y'><body>hello</body></message>  ",
                                 "<presence from='x@y'/>", "</stream:stream>"}));
}

TEST_F(PollingLoopTest, ClosingTagsInsideAStanzaDoNotEndIt)
{
    // A message that carries a whole message of its own, cut after the
    // inner one: nothing goes before the outer one is closed.
    answers = {Key("k"),
               Ok("<message from='x@y'><forwarded><message><body>a</body></message>"),
               Ok("</forwarded></message>")};
    EXPECT_EQ(loop.Run(Header, queue), 4);
    EXPECT_EQ(received,
              QList<QByteArray>({"<message from='x@y'><forwarded><message><body>a</body></message>"
                                 "</forwarded></message>",
                                 "</stream:stream>"}));
}

TEST_F(PollingLoopTest, AStanzaTooLargeToKeepEndsTheSession)
{
    const QByteArray half(TStreamFramer::DefaultMaxPending / 2 + 1, 'x');
    answers = {Key("k"), Ok("<message><body>" + half), Ok(half), Ok("</body></message>")};
    EXPECT_EQ(loop.Run(Header, queue), 2);
    EXPECT_EQ(loop.ErrorText(), StanzaTooLargeText());
    EXPECT_TRUE(received.isEmpty());
    EXPECT_EQ(posts.size(), 3);
    EXPECT_FALSE(posts.last().contains("unavailable"));
}

TEST_F(PollingLoopTest, ANulByteEndsTheSessionAfterTheStanzasBeforeIt)
{
    answers = {Key("k"), Ok(QByteArray("<iq type='result' id='a'/><message><body>a\0b</body></message><iq/>", 66))};
    EXPECT_EQ(loop.Run(Header, queue), 2);
    EXPECT_EQ(loop.ErrorText(), NulByteText());
    EXPECT_EQ(received, QList<QByteArray>({"<iq type='result' id='a'/>"}));
}

TEST_F(PollingLoopTest, StanzasBeforeTheStreamEndAreHandedOver)
{
    answers = {Key("k"), Ok("<message from='x@y'><body>bye"),
               Ok("</body></message></stream:stream>")};
    EXPECT_EQ(loop.Run(Header, queue), 4);
    EXPECT_EQ(received,
              QList<QByteArray>({"<message from='x@y'><body>bye</body></message></stream:stream>",
                                 "</stream:stream>"}));
}

TEST_F(PollingLoopTest, DefaultWaitWakesOnTerminate)
{
    // The real pause: a Terminate from another thread ends it at once.
    loop.Wait = nullptr;
    std::thread stopper;
    loop.Post = [&](const QByteArray& body, TPollReply& reply, QString&) {
        posts.append(body);
        if (posts.size() == 2)
            stopper = std::thread([this] { loop.Terminate(); });
        reply.Status = 200;
        return true;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(loop.Run(Header, queue), 4);
    const auto spent = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(posts.size(), 3);
    EXPECT_EQ(posts.last(), Final);
    // Woken, not run out: well below one pause.
    EXPECT_LT(spent, std::chrono::milliseconds(TPollingLoop::IntervalMs));
}

} // namespace
