// The session against a scripted server on loopback: log-in and
// registration exchanges, refused and spoofed answers, received text cut
// into reads of every size, the ends of a connection, the protocol log;
// and the dispatcher on its own.
#include "core/jabbererror.h"
#include "core/language.h"
#include "core/protocollog.h"
#include "core/streamframer.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "platform/crypto.h"
#include "support/scriptedpeer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QElapsedTimer>
#include <QTimer>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace {

using zirk::test::PumpEvents;
using zirk::test::TScriptedPeer;
using zirk::test::WaitUntil;

// The id in this header is the salt of the log-in digest: tests that send it expect
// AuthDigest("s3ss10n", password) back. The stream element is left open, as XMPP streams stay open
// until the session ends.
const QByteArray ServerHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s3ss10n' from='localhost'>";
// Without an id there is nothing to mix into a digest, so a session that gets this header has no
// way to prove the password except sending it readable.
const QByteArray ServerHeaderWithoutId =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='localhost'>";

// Records what the session reports.
struct TRecorder
{
    // The lambdas hold this recorder's address, so it has to stay where it was built and be there
    // for as long as the session can still report. Tests that need other behaviour assign their
    // own handler over one of these afterwards, and the recorder then no longer sees that event.
    explicit TRecorder(TZIRS& s)
    {
        s.OnLogin = [this](TZIRS*) { events << "login"; };
        // Only the code goes into the event list, so that a test can compare the whole list
        // exactly; the text, which may differ by system or language, is kept aside for tests that
        // care about it.
        s.OnError = [this](TZIRS*, const QString& code, const QString& text) {
            events << "error:" + code;
            errorText = text;
        };
        s.OnDisconnect = [this](TZIRS*) { events << "disconnect"; };
        s.OnStreamEnd = [this](TZIRS*) { events << "streamend"; };
        s.OnIQ = [this](TZIRS*, TXMLTag& tag) { events << "iq:" + tag.GetAttribute("id"); };
        // The handler receives ownership of the message. Only its body is copied out, and the
        // message itself is freed when the lambda returns.
        s.OnMessage = [this](TZIRS*, std::unique_ptr<TZIMessage> m, TXMLTag&) {
            events << "message";
            bodies << m->Body;
        };
        s.OnPresence = [this](TZIRS*, TXMLTag& tag) { events << "presence:" + tag.GetAttribute("from"); };
        // The kind tells which presence type led here: in the dispatcher tests 0 stands for
        // subscribe, 2 for unsubscribe and 3 for an unsubscribed that refuses no request of ours.
        // The status is part of the entry, so an empty one leaves a trailing colon, as in
        // "subscription:a@b:2:".
        s.OnSubscription = [this](TZIRS*, const QString& jid, int kind, const QString& status, TXMLTag&) {
            events << QStringLiteral("subscription:%1:%2:%3").arg(jid).arg(kind).arg(status);
        };
        s.OnSubscribed = [this](TZIRS*, const QString& jid, int kind, const QString&, TXMLTag&) {
            events << QStringLiteral("subscribed:%1:%2").arg(jid).arg(kind);
        };
        s.OnUnsubscribed = [this](TZIRS*, const QString& jid, int kind, const QString&, TXMLTag&) {
            events << QStringLiteral("unsubscribed:%1:%2").arg(jid).arg(kind);
        };
        s.OnUnknownTag = [this](TZIRS*, TXMLTag& tag) { events << "unknown:" + QString::fromUtf8(tag.Name()); };
        s.OnRoster = [this](TZIRS*, const TXMLTag*) { events << "roster"; };
        // The direction is put in front as a digit, 0 for text that was received.
        s.OnXML = [this](TZIRS*, const QString& text, int direction) { xml << QString::number(direction) + text; };
    }
    // Matches whole entries, not beginnings: Count("error") stays 0 when the list holds
    // "error:-1".
    int Count(const QString& event) const { return int(events.count(event)); }

    QStringList events;
    QStringList bodies;
    QStringList xml;
    QString errorText;
};

// The account the session tests sign in with, on the scripted server.
void AimAt(TZIRS& s, const TScriptedPeer& peer)
{
    // Server is the name that goes into the stream header and the JIDs, while Host is the address
    // actually dialled. Keeping them apart lets the session speak to "localhost" through whatever
    // port the scripted peer was given.
    s.Server = "localhost";
    s.Host = "127.0.0.1";
    s.Port = QString::number(peer.Port());
    // The name and the password hold characters that XML must escape, and the password also has
    // blanks at both ends. A session that trimmed the password, forgot to escape it or escaped it
    // before hashing would fail the exact comparisons in the log-in tests.
    s.Username = "al&ce";
    s.Password = " p&<w ";
    s.Resource = "home";
    // No pause on a polite disconnect, so the tests need not sit it out.
    s.PoliteDisconnectDelayMs = 0;
}

// The member order matters. The peer must be listening before SetUp asks for its port, and the
// recorder writes its handlers into the session, so the session has to exist first. Destruction
// runs the other way round, with the peer going last.
class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override { AimAt(s, peer); }

    // Connects, takes the client's header and answers with header.
    void Open(bool registerFirst, const QByteArray& header = ServerHeader)
    {
        // An ASSERT that fails in here leaves Open alone, not the calling test, which then goes on
        // and fails at its own next wait.
        s.Connect(registerFirst);
        ASSERT_TRUE(peer.Accept());
        // The header has no closing tag to wait for, so the end of its last attribute serves as
        // the mark.
        ASSERT_TRUE(peer.ReadUntil("streams\">"));
        EXPECT_EQ(peer.Received, StreamHeaderText("localhost"));
        // Next takes its text from the start of Received, so the header has to be gone before the
        // first request comes in.
        peer.Received.clear();
        peer.Send(header);
    }

    // Waits for the next request with the id and returns the text up to it.
    QByteArray Next(const QByteArray& until = "</iq>")
    {
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion can't be used in a function
        // that returns a value.
        EXPECT_TRUE(peer.ReadUntil(until)) << peer.Received.constData();
        // Cuts right behind the first occurrence of the mark and leaves the rest for the next
        // call. Two requests that arrive in one read, such as the two sent after a registration,
        // are therefore still returned one by one.
        const qsizetype end = peer.Received.indexOf(until) + until.size();
        const QByteArray text = peer.Received.left(end);
        peer.Received.remove(0, end);
        return text;
    }

    TScriptedPeer peer;
    TZIRS s;
    TRecorder rec{s};
};

QByteArray DigestRequestFor(const QByteArray& user, const QByteArray& resource, const QByteArray& digest)
{
    // The user and the resource are pasted in as they are, so callers pass text that is already
    // escaped, "al&amp;ce" for the name "al&ce". The element order is part of the expectation,
    // since the tests compare bytes.
    return "<iq type=\"set\" id=\"ZIRSAuth\"><query xmlns=\"jabber:iq:auth\"><username>" + user
           + "</username><digest>" + digest + "</digest><resource>" + resource + "</resource></query></iq>";
}

QByteArray DigestRequest(const QByteArray& digest)
{
    return DigestRequestFor("al&amp;ce", "home", digest);
}

TEST_F(SessionTest, DigestLogInOverThePasswordAsTyped)
{
    // The hash is taken over the stream id followed directly by the password as typed, blanks and
    // unescaped signs included: SHA-1 of "s3ss10n p&<w " in lower-case hex. Hashing the escaped
    // form would give a digest the server can't reproduce.
    Open(false);
    const QByteArray digest = AuthDigest("s3ss10n", " p&<w ");
    EXPECT_EQ(digest, zirk::platform::HexLower(zirk::platform::Sha1("s3ss10n p&<w ")));
    EXPECT_EQ(Next(), DigestRequest(digest));
    EXPECT_EQ(s.StreamId, QStringLiteral("s3ss10n"));
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));
    // A roster request is sent to have something to wait for. Had the log-in queued the initial
    // requests, they would come before it on the wire and Next would return one of them instead.
    s.RequestRoster();
    EXPECT_EQ(Next(), QByteArray("<iq type=\"get\" id=\"ZIRSRoster\"><query xmlns=\"jabber:iq:roster\"/></iq>"))
        << "no initial private-storage requests without a registration";
}

TEST_F(SessionTest, RegistrationThenLogInThenInitialRequests)
{
    // Both steps use the id ZIRSAuth, so the session can't tell their answers apart by id;
    // RegisterFirst decides whether a result means "account made, now log in" or "logged in". The
    // flags are checked between the steps for that reason.
    Open(true);
    EXPECT_EQ(Next(), QByteArray("<iq type=\"set\" id=\"ZIRSAuth\"><query xmlns=\"jabber:iq:register\">"
                                 "<username>al&amp;ce</username><password> p&amp;&lt;w </password>"
                                 "<resource>home</resource></query></iq>"));
    // JustRegistered is already set once the registration request is out, whereas Registered waits
    // for the server's answer. Code that needs to know whether the account exists has to look at
    // Registered.
    EXPECT_TRUE(s.JustRegistered);
    EXPECT_FALSE(s.Registered) << "asked for, not made yet";
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    EXPECT_EQ(Next(), DigestRequest(AuthDigest("s3ss10n", " p&<w ")));
    EXPECT_FALSE(s.RegisterFirst);
    EXPECT_TRUE(s.Registered) << "the account exists before the log-in is answered";
    // The answer to the registration is consumed by the session: it appears neither as a log-in
    // nor as an ordinary iq.
    EXPECT_TRUE(rec.events.isEmpty());
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    EXPECT_EQ(Next(), QByteArray("<iq type=\"set\" to=\"al&amp;ce@localhost\" id=\"initial_prefs\">"
                                 "<query xmlns=\"jabber:iq:private\"><ZIRK xmlns=\"preferences:general\"/></query></iq>"));
    EXPECT_EQ(Next(), QByteArray("<iq type=\"set\" to=\"al&amp;ce@localhost\" id=\"initial_avatar\">"
                                 "<query xmlns=\"storage:client:avatar\"/></iq>"));
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));
    // The mark is used up by the log-in that follows the registration.
    EXPECT_FALSE(s.JustRegistered);
}

// Answers to the log-in request that refuse it.
struct TRefusal
{
    // Part of the generated test's name.
    const char* name;
    const char* answer;
    const char* code;
    // Null when the wording is not to be checked.
    const char* text;
    // True where the server turned the credentials down. An answer that merely lacks the digest
    // method says nothing about the password, so the session keeps it.
    bool passwordForgotten;
};

class SessionRefusal : public SessionTest, public ::testing::WithParamInterface<TRefusal>
{};

TEST_P(SessionRefusal, ReportsAndDisconnects)
{
    // The whole event list is compared, which also shows that the refusing iq is not handed on as
    // an ordinary one and that the error comes before the end.
    const TRefusal& r = GetParam();
    Open(false);
    Next();
    peer.Send(r.answer);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("disconnect") == 1; }));
    EXPECT_EQ(rec.events, QStringList({QStringLiteral("error:") + r.code, "disconnect"}));
    if (r.text) {
        EXPECT_EQ(rec.errorText, QString::fromUtf8(r.text));
    }
    EXPECT_EQ(s.Password.isEmpty(), r.passwordForgotten);
    // HasThread and ReaderThreadCount answer different questions: the session lets go of its
    // reader as soon as the connection is over, while the thread itself may need a little longer
    // to finish. That is why the first is checked at once and the second is waited for.
    EXPECT_FALSE(s.HasThread());
    EXPECT_TRUE(peer.WaitClosed());
    ASSERT_TRUE(WaitUntil([&] { return s.ReaderThreadCount() == 0; }));
    // Gives a late notice from the finished reader time to arrive, so a second report of the same
    // end would be caught.
    PumpEvents(50);
    EXPECT_EQ(rec.Count("disconnect"), 1);
}

// The three shapes of refusal. A bare numeric code gets a standard text, so 401 becomes
// "Unauthorized"; a named condition is turned into its number, conflict into 409, and its text
// element is used as it stands; a result that lists fields where an empty one was due is reported
// as 405.
INSTANTIATE_TEST_SUITE_P(
    Answers, SessionRefusal,
    ::testing::Values(
        TRefusal{"legacy", "<iq type='error' id='ZIRSAuth'><error code='401'/></iq>", "401", "Unauthorized", true},
        TRefusal{"current",
                 "<iq type='error' id='ZIRSAuth'><error type='cancel'>"
                 "<conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                 "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Resource conflict</text></error></iq>",
                 "409", "Resource conflict", true},
        // what a server without the digest method answers
        TRefusal{"field list",
                 "<iq type='result' id='ZIRSAuth'><query xmlns='jabber:iq:auth'>"
                 "<username/><password/><resource/></query></iq>",
                 "405", nullptr, false}),
    [](const auto& info) {
        // GoogleTest doesn't accept blanks in a parameter name, so "field list" becomes
        // "field_list".
        QString name = QString::fromLatin1(info.param.name);
        name.replace(' ', '_');
        return name.toStdString();
    });

TEST_F(SessionTest, AuthAnswerCountsOnlyFromTheServerWhileLoggingIn)
{
    // The id of the log-in request is a fixed word that anyone can put into a stanza, so the
    // session must also look at the sender and at its own state. An answer without a from, as in
    // the other tests, or from the server's own name counts; one from another JID is treated as an
    // ordinary iq.
    Open(false);
    Next();
    peer.Send("<iq type='result' id='ZIRSAuth' from='mallory@evil.example'/>");
    // Waiting for the iq event proves that the forged answer has been handled, so the missing
    // log-in below is a real result and not just a matter of time.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("iq:ZIRSAuth") == 1; }));
    EXPECT_EQ(rec.Count("login"), 0);
    peer.Send("<iq type='error' id='ZIRSAuth' from='mallory@evil.example'><error code='401'/></iq>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("iq:ZIRSAuth") == 2; }));
    EXPECT_FALSE(s.Password.isEmpty());
    peer.Send("<iq type='result' id='ZIRSAuth' from='localhost'/>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));
    // after the log-in the id means nothing special
    peer.Send("<iq type='error' id='ZIRSAuth'><error code='401'/></iq>");
    // The same stanza that would have refused the log-in a moment earlier is now handed on like
    // any other iq, and the session stays up.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("iq:ZIRSAuth") == 3; }));
    EXPECT_EQ(rec.Count("login"), 1);
    EXPECT_EQ(rec.Count("disconnect"), 0);
}

TEST_F(SessionTest, NoPlainPasswordOverAnUnprotectedStream)
{
    // With no stream id and no leave to send plaintext, the session gives up by itself: the code
    // 403 and the text are its own, not the server's, and no authentication request goes out.
    Open(false, ServerHeaderWithoutId);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("disconnect") == 1; }));
    EXPECT_EQ(rec.events, QStringList({"error:403", "disconnect"}));
    EXPECT_EQ(rec.errorText, Msg("zirs_InsecureLogin"));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_FALSE(peer.Received.contains("jabber:iq:auth"));
    EXPECT_FALSE(s.Password.isEmpty()) << "the password was not refused";
}

TEST_F(SessionTest, PlaintextWhenTheAccountAsksAndMaskedInTheLog)
{
    // HomeDir is global and decides where the log goes. It is pointed at a temporary directory
    // before the log is started and put back afterwards, because that directory is deleted at the
    // end of the test.
    QTemporaryDir home;
    const QString savedHome = HomeDir;
    HomeDir = home.path();
    StartProtocolLog();
    ProtocolLogOn = true;
    s.Plaintext = true;
    Open(false);
    const QByteArray request = Next();
    EXPECT_EQ(request, QByteArray("<iq type=\"set\" id=\"ZIRSAuth\"><query xmlns=\"jabber:iq:auth\">"
                                  "<username>al&amp;ce</username><password> p&amp;&lt;w </password>"
                                  "<resource>home</resource></query></iq>"));
    // With Plaintext set, the id from the header isn't taken over, although the server did send
    // one.
    EXPECT_TRUE(s.StreamId.isEmpty());
    // Both stanzas go out in one write because the log is expected to show them on one RECV line.
    // The message also marks the moment to stop: once it is reported, the text it came in has been
    // logged.
    peer.Send("<iq type='result' id='ZIRSAuth'/><message from='x@y'><body>hi</body></message>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("message") == 1; }));
    ProtocolLogOn = false;
    HomeDir = savedHome;

    QFile file(home.path() + "/Logs/" + LogStartTime() + ".log");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.startsWith("SEND: " + StreamHeaderText("localhost") + "\r\n")) << log.constData();
    EXPECT_TRUE(log.contains("RECV: " + ServerHeader + "\r\n"));
    // The mask has the same length whatever the password, so the log doesn't give the length away
    // either.
    EXPECT_TRUE(log.contains("<password>x*x*x*x*x</password>"));
    // The log holds the XML as sent, so the password has to be looked for in its escaped form.
    EXPECT_FALSE(log.contains("p&amp;&lt;w"));
    EXPECT_TRUE(log.contains("RECV: <iq type='result' id='ZIRSAuth'/><message from='x@y'><body>hi</body></message>\r\n"));
    // Handlers of OnXML get the masked text as well, not just the file.
    for (const QString& entry : rec.xml)
        EXPECT_FALSE(entry.contains(u"p&amp;&lt;w")) << qPrintable(entry);
}

TEST_F(SessionTest, DigestIsMaskedInTheLog)
{
    // The digest gets the same fixed mask as a plain password. The surrounding tags stay, so a
    // reader of the log can still see which method was used.
    QTemporaryDir home;
    const QString savedHome = HomeDir;
    HomeDir = home.path();
    StartProtocolLog();
    ProtocolLogOn = true;
    Open(false);
    Next();
    ProtocolLogOn = false;
    HomeDir = savedHome;
    QFile file(home.path() + "/Logs/" + LogStartTime() + ".log");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.contains("<digest>x*x*x*x*x</digest>"));
    EXPECT_FALSE(log.contains(AuthDigest("s3ss10n", " p&<w ")));
}

TEST_F(SessionTest, StanzasArriveWholeWhateverTheReads)
{
    Open(false);
    Next();
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));

    // many stanzas in one read, keep-alive blanks between them
    QByteArray burst;
    // Each stanza is followed by a blank. Such blanks between stanzas are legal keep-alives and
    // must produce neither an event nor an error.
    for (int i = 0; i < 50; ++i)
        burst += "<message from='a@b/c' id='m" + QByteArray::number(i) + "'><body>n" + QByteArray::number(i)
                 + "</body></message> ";
    peer.Send(burst);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("message") == 50; }));
    EXPECT_EQ(rec.bodies.first(), QStringLiteral("n0"));
    EXPECT_EQ(rec.bodies.last(), QStringLiteral("n49"));

    // one stanza over many reads, cut inside a multi-byte character, with
    // a closing tag of the same name inside it
    const QByteArray split = "<message from='a@b/c'><body>gr\xc3\xbc\xc3\x9f</body>"
                             "<forwarded><message><body>inner</body></message></forwarded></message>";
    // Pieces of seven bytes, with the event loop run between them, so that tags and text reach the
    // reader in fragments. The framer has to carry its state from read to read and count the
    // nesting: the inner closing tag must not end the outer stanza.
    for (qsizetype i = 0; i < split.size(); i += 7) {
        peer.Send(split.mid(i, 7));
        PumpEvents(1);
    }
    // One more, not two: the forwarded message is content of the outer one and isn't dispatched by
    // itself.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("message") == 51; }));
    EXPECT_EQ(rec.bodies.last(), QString::fromUtf8("gr\xc3\xbc\xc3\x9f"));

    // broken UTF-8 spoils one character, not the stanza
    peer.Send("<message from='a@b/c'><body>x\xff\xfey</body></message>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("message") == 52; }));
    EXPECT_TRUE(rec.bodies.last().startsWith('x'));
    EXPECT_TRUE(rec.bodies.last().endsWith('y'));
    // U+FFFD is the replacement character a UTF-8 decoder puts in place of bytes it can't read;
    // 0xFF and 0xFE occur in no valid UTF-8. The letters on either side must survive.
    EXPECT_TRUE(rec.bodies.last().contains(QChar(0xFFFD)));
    EXPECT_EQ(rec.Count("disconnect"), 0);
}

// Counts event-loop turns: a timer of no interval ticks once a turn.
struct TTurnCounter
{
    // Two stanzas that note the same value were handled in the same turn. The counter starts with
    // its construction, so only differences between values mean anything.
    int Turns = 0;
    QTimer Ticker;
    TTurnCounter()
    {
        Ticker.setInterval(0);
        QObject::connect(&Ticker, &QTimer::timeout, [this] { ++Turns; });
        Ticker.start();
    }
};

// count chat messages with the bodies "n0", "n1" … in one text, and those
// bodies.
QByteArray MessageBurst(int count)
{
    // No blanks and no ids, so the number of "<message " in a piece of text equals the number of
    // stanzas begun in it, which the forced-disconnect test relies on.
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "<message from='a@b/c'><body>n" + QByteArray::number(i) + "</body></message>";
    return text;
}

QStringList BurstBodies(int count)
{
    QStringList bodies;
    for (int i = 0; i < count; ++i)
        bodies << QStringLiteral("n%1").arg(i);
    return bodies;
}

// The stanzas of one large read reach the window one event-loop turn at
// a time, in order, so that the window keeps running between them.
TEST_F(SessionTest, StanzasOfOneReadAreDispatchedInOrderOverEventLoopTurns)
{
    Open(false);
    Next();
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));

    TTurnCounter turns;
    std::vector<int> tickAt;
    // Takes the place of the recorder's handler: the bodies still go to the recorder, but
    // "message" no longer appears among its events.
    s.OnMessage = [&](TZIRS*, std::unique_ptr<TZIMessage> m, TXMLTag&) {
        rec.bodies << m->Body;
        tickAt.push_back(turns.Turns);
    };

    // Enough that the stanzas can't all fit into a few turns. The lower bound of ten ticks below
    // is kept loose on purpose of not depending on the exact limits per turn.
    constexpr int all = 3000;
    peer.Send(MessageBurst(all));
    ASSERT_TRUE(WaitUntil([&] { return rec.bodies.size() == all; }));
    EXPECT_EQ(rec.bodies, BurstBodies(all));
    // The timer ran between the stanzas, not only before and after them.
    EXPECT_GE(tickAt.back() - tickAt.front(), 10);
}

// Handlers that want a stanza whole as text (the plug-ins) get what ToXml
// writes, for a large stanza as the reader thread wrote it: each stanza its
// own text, in order, small ones and large ones in one read alike.
TEST_F(SessionTest, LargeStanzasComeWithTheirTextFromTheReader)
{
    Open(false);
    Next();
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));

    struct TSeen
    {
        QString Id, Text;
        bool Same = false, Shared = false;
    };
    std::vector<TSeen> seen;
    // The false in the second place keeps the callback after its first match, which is needed here
    // because four iqs are to pass through it.
    s.AddCallback(QStringLiteral("/iq"), false, [&](TXMLTag& tag, int) {
        // The text is asked for twice and the two data pointers are compared. QString shares its
        // data between copies, so equal pointers mean both calls returned one stored text, while a
        // stanza written afresh each time would give two buffers.
        const QString a = s.StanzaXml(tag), b = s.StanzaXml(tag);
        seen.push_back({tag.GetAttribute("id"), a, a == tag.ToXml(), a.constData() == b.constData()});
        return false;
    }, 0);
    // 20 000 items: far more than the reader writes out itself.
    QByteArray items;
    for (int i = 0; i < 20000; ++i)
        items += "<item jid='svc" + QByteArray::number(i) + ".localhost' name='S &amp; " + QByteArray::number(i) + "'/>";
    const QByteArray big = "<iq type='result' id='big' from='localhost'><query xmlns='jabber:iq:browse'>" + items
                           + "</query></iq>";
    // Large in another way than the item list: one huge piece of text in place of thousands of
    // elements.
    const QByteArray photo(400000, 'Q');
    peer.Send("<iq type='result' id='small1'/>" + big + "<message from='a@b/c'><body>between</body></message>"
              + "<iq type='result' id='card'><vCard xmlns='vcard-temp'><PHOTO><BINVAL>" + photo
              + "</BINVAL></PHOTO></vCard></iq><iq type='result' id='small2'/>");
    ASSERT_TRUE(WaitUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(rec.bodies, QStringList{"between"});
    // Fatal checks, since the lines below address the entries by position and would otherwise
    // blame the wrong stanza.
    ASSERT_EQ(seen[0].Id, "small1");
    ASSERT_EQ(seen[1].Id, "big");
    ASSERT_EQ(seen[2].Id, "card");
    ASSERT_EQ(seen[3].Id, "small2");
    for (const TSeen& t : seen) {
        EXPECT_TRUE(t.Same) << t.Id.toStdString();
        EXPECT_TRUE(t.Text.startsWith("<iq") && t.Text.contains("id=\"" + t.Id + '"')) << t.Id.toStdString();
    }
    // The text is what ToXml writes, not the server's own bytes: the attributes were sent in
    // single quotes and come back in double ones.
    EXPECT_TRUE(seen[1].Text.contains("name=\"S &amp; 19999\"/></query></iq>"));
    EXPECT_TRUE(seen[2].Text.contains(QString::fromLatin1(photo) + "</BINVAL>"));
    // The large ones were written once, by the reader.
    EXPECT_TRUE(seen[1].Shared);
    EXPECT_TRUE(seen[2].Shared);
    // Outside its dispatch a stanza is written afresh.
    const std::unique_ptr<TXMLTag> other = ParseXmlString(big);
    EXPECT_EQ(s.StanzaXml(*other), other->ToXml());
}

// Ended while large stanzas of a read wait (by a handler, or between
// turns): what was read is still handed on in order, each stanza with its
// own text, and the end comes after them.
TEST_F(SessionTest, EndedAmidLargeStanzasHandsThemOnWithTheirText)
{
    QByteArray photo(300000, 'Q');
    QByteArray read;
    // Large and small stanzas alternate as c0, s0, c1, s1 and so on. The number after the photo
    // makes every large text different, so a text handed out with the wrong stanza is noticed.
    for (int i = 0; i < 8; ++i)
        read += "<iq type='result' id='c" + QByteArray::number(i) + "'><vCard xmlns='vcard-temp'><BINVAL>" + photo
                + QByteArray::number(i) + "</BINVAL></vCard></iq><iq type='result' id='s" + QByteArray::number(i) + "'/>";
    for (const bool fromHandler : {true, false}) {
        SCOPED_TRACE(fromHandler);
        Open(false);
        Next();
        peer.Send("<iq type='result' id='ZIRSAuth'/>");
        ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));
        rec.events.clear();
        QStringList ids, wrong;
        const int handle = s.AddCallback(QStringLiteral("/iq"), false, [&](TXMLTag& tag, int) {
            const QString id = tag.GetAttribute("id");
            ids << id;
            if (s.StanzaXml(tag) != tag.ToXml())
                wrong << id;
            // The third stanza of the read, so c0 and s0 are through and the rest may still be
            // waiting.
            if (id == u"c1") {
                if (fromHandler)
                    s.Disconnect(true);
                else
                    QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { s.Disconnect(true); },
                                              Qt::QueuedConnection);
            }
            // The stanza counts as handled, so it doesn't go on to OnIQ and the event list holds
            // little besides the end.
            return true;
        }, 0);
        peer.Send(read);
        ASSERT_TRUE(WaitUntil([&] { return rec.Count("disconnect") == 1; }));
        ASSERT_TRUE(WaitUntil([&] { return s.ReaderThreadCount() == 0; }));
        PumpEvents(50);
        // How much of the data had been read when the end came depends on timing, so the test asks
        // for the three stanzas certain to be there and then checks the order of however many
        // came.
        ASSERT_GE(ids.size(), 3);
        // Position i belongs to pair i / 2, with the large stanza on even places: 2 gives "c1" and
        // 3 gives "s1".
        for (int i = 0; i < ids.size(); ++i)
            EXPECT_EQ(ids[i], QString(i % 2 ? u's' : u'c') + QString::number(i / 2));
        EXPECT_EQ(wrong, QStringList());
        EXPECT_EQ(rec.events.last(), QStringLiteral("disconnect"));
        // The callback refers to ids and wrong, which end with this round of the loop.
        s.RemoveCallback(handle);
        peer.Close();
        // Bytes left over from this round would stand before the next stream header and break the
        // comparison in Open.
        peer.Received.clear();
    }
}

// A connection ended at once in the middle of a burst (by a handler, or by
// the user between two turns) still hands on every stanza it had read: all
// of them, in order, before the end is reported once. The protocol log
// tells what was read (each read's text comes before its stanzas).
TEST_F(SessionTest, ForcedDisconnectMidBurstHandlesWhatWasReadFirst)
{
    QTemporaryDir home;
    const QString savedHome = HomeDir;
    HomeDir = home.path();
    StartProtocolLog();
    ProtocolLogOn = true;
    // Counts the stanzas in the text as it was read, independently of how many have been
    // dispatched. The gap between the two is what is still waiting when the connection is ended.
    int read = 0;
    s.OnXML = [&](TZIRS*, const QString& text, int direction) {
        if (direction == 0)
            read += int(text.count(QStringLiteral("<message ")));
    };
    // Ended by the user (from a handler or between turns) or as a dead link
    // (the keep-alive's way, between turns).
    enum { FromHandler, BetweenTurns, Dropped };
    for (const int how : {FromHandler, BetweenTurns, Dropped}) {
        SCOPED_TRACE(how);
        Open(false);
        Next();
        peer.Send("<iq type='result' id='ZIRSAuth'/>");
        ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));
        // Drops the log-in entry, so that the events of the round hold just the messages and the
        // end.
        rec.bodies.clear();
        rec.events.clear();
        read = 0;
        // Stopped where more than a turn of the read is still waiting.
        int stoppedAt = -1;
        s.OnMessage = [&](TZIRS* session, std::unique_ptr<TZIMessage> m, TXMLTag&) {
            rec.events << "message";
            rec.bodies << m->Body;
            const int handled = int(rec.bodies.size());
            // Stops once, after at least a hundred stanzas and with more than one turn's worth
            // still waiting. If the limit were 64, then 200 read and 100 handled would leave 100
            // waiting, and the end would come here; with 150 read it would wait on, as 50 fit into
            // one turn.
            if (stoppedAt >= 0 || handled < 100 || read - handled <= session->DispatchTurnStanzas)
                return;
            stoppedAt = handled;
            if (how == FromHandler)
                session->Disconnect(true);
            else
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [session, how] {
                        if (how == Dropped)
                            session->DropConnection(QStringLiteral("no answer"));
                        else
                            session->Disconnect(true);
                    },
                    Qt::QueuedConnection);
        };
        peer.Send(MessageBurst(3000));
        ASSERT_TRUE(WaitUntil([&] { return rec.Count("disconnect") == 1; }));
        ASSERT_TRUE(WaitUntil([&] { return s.ReaderThreadCount() == 0; }));
        PumpEvents(50);
        ASSERT_GT(stoppedAt, 0);
        // Confirms that the case really was hit: otherwise the waiting stanzas could have been
        // finished in an ordinary turn and the test would prove nothing.
        EXPECT_GT(read, stoppedAt + s.DispatchTurnStanzas);
        // Compared with the number read, not with 3000, because what the socket still held when
        // the connection was ended doesn't have to arrive.
        EXPECT_EQ(rec.bodies, BurstBodies(read));
        EXPECT_EQ(rec.Count("disconnect"), 1);
        EXPECT_EQ(rec.events.last(), QStringLiteral("disconnect")) << "every message before the end";
        // The scripted peer takes the next connection.
        peer.Close();
        peer.Received.clear();
    }
    ProtocolLogOn = false;
    HomeDir = savedHome;
}

// A turn takes at most DispatchTurnStanzas stanzas of a read, for about
// DispatchTurnMs: more than one when both allow it, one alone when the time
// is 0.
TEST_F(SessionTest, StanzasOfOneReadShareTurnsWithinTheirLimits)
{
    Open(false);
    Next();
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));

    TTurnCounter turns;
    std::vector<int> tickAt;
    s.OnMessage = [&](TZIRS*, std::unique_ptr<TZIMessage> m, TXMLTag&) {
        rec.bodies << m->Body;
        tickAt.push_back(turns.Turns);
    };
    struct TCase
    {
        int Stanzas, Ms, Most;
        bool Shared;
    };
    // In the first case time is no limit, so the count of five decides. In the second the count
    // would allow 64, but the time is used up at once and each turn takes a single stanza.
    for (const TCase& c : {TCase{5, 60000, 5, true}, TCase{64, 0, 1, false}}) {
        SCOPED_TRACE(c.Stanzas);
        s.DispatchTurnStanzas = c.Stanzas;
        s.DispatchTurnMs = c.Ms;
        rec.bodies.clear();
        tickAt.clear();
        peer.Send(MessageBurst(20));
        ASSERT_TRUE(WaitUntil([&] { return rec.bodies.size() == 20; }));
        EXPECT_EQ(rec.bodies, BurstBodies(20));
        // Groups the stanzas by the tick they saw; the largest group is the fullest turn.
        std::map<int, int> perTurn;
        for (const int t : tickAt)
            ++perTurn[t];
        int most = 0;
        for (const auto& [turn, count] : perTurn)
            most = std::max(most, count);
        // Without this lower bound a session that always took one stanza a turn would pass both
        // cases.
        if (c.Shared) {
            EXPECT_GT(most, 1);
        }
        EXPECT_LE(most, c.Most);
    }
}

TEST_F(SessionTest, ServerClosingMidStanzaEndsOnce)
{
    Open(false);
    Next();
    // The log-in answer is complete and is handled although the message behind it is cut off. The
    // unfinished message is dropped when the connection closes, not reported in part.
    peer.Send("<iq type='result' id='ZIRSAuth'/><message from='a@b'><body>half");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("disconnect") == 1; }));
    EXPECT_EQ(rec.events, QStringList({"login", "error:-1", "disconnect"}));
    EXPECT_EQ(rec.Count("message"), 0);
    ASSERT_TRUE(WaitUntil([&] { return s.ReaderThreadCount() == 0; }));
    EXPECT_FALSE(s.HasThread());
}

TEST_F(SessionTest, NulByteFromTheServerEndsTheStreamWithAnError)
{
    Open(false);
    Next();
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));
    // The length is given because a plain string constructor would stop at the NUL. The three
    // stanzas have 48, 49 and 50 bytes, the NUL counted, which makes 147; changing a body means
    // changing this number.
    peer.Send(QByteArray("<message from='a@b/c'><body>one</body></message>"
                         "<message from='a@b/c'><body>t\0wo</body></message>"
                         "<message from='a@b/c'><body>three</body></message>", 147));
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("disconnect") == 1; }));
    // What stood before the NUL is delivered, then the stream ends: the third message is complete,
    // yet comes too late.
    EXPECT_EQ(rec.events, QStringList({"login", "message", "error:-1", "disconnect"}));
    EXPECT_EQ(rec.bodies, QStringList({"one"}));
    EXPECT_EQ(rec.errorText, NulByteText());
}

TEST_F(SessionTest, ForcedDisconnectWakesTheReader)
{
    Open(false);
    Next();
    // Registered to see that the end of the connection clears the callbacks; answers they wait for
    // can no longer come.
    s.Callbacks.Add("/iq", false, [](TXMLTag&, int) { return false; });
    s.Disconnect(true);
    // Checked straight after the call, without running the event loop: a forced end is reported
    // from inside Disconnect. Callers must be ready for OnDisconnect to run before Disconnect
    // returns.
    EXPECT_EQ(rec.events, QStringList({"disconnect"}));
    EXPECT_EQ(s.Callbacks.Count(), 0);
    EXPECT_TRUE(s.Closed);
    // the blocked read ends at once and the thread is joined
    ASSERT_TRUE(WaitUntil([&] { return s.ReaderThreadCount() == 0; }));
    EXPECT_TRUE(peer.WaitClosed());
    // a late answer goes nowhere
    EXPECT_EQ(rec.events, QStringList({"disconnect"}));
}

// A link found dead ends as a failed one: the error with its text, then the
// end; the blocked reader wakes and the socket closes.
TEST_F(SessionTest, DroppedConnectionEndsAsAFailedLink)
{
    // Without a connection the call has to be harmless and silent, since whoever finds a link dead
    // can be late.
    s.DropConnection(QStringLiteral("gone"));
    EXPECT_TRUE(rec.events.isEmpty()) << "nothing to drop without a connection";
    Open(false);
    Next();
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));
    s.Callbacks.Add("/iq", false, [](TXMLTag&, int) { return false; });
    s.DropConnection(QStringLiteral("gone"));
    // The error and the end are reported before DropConnection returns, in that order and with the
    // caller's text; a plain forced disconnect gives no error.
    EXPECT_EQ(rec.events, QStringList({"login", "error:-1", "disconnect"}));
    EXPECT_EQ(rec.errorText, QStringLiteral("gone"));
    EXPECT_EQ(s.Callbacks.Count(), 0);
    EXPECT_FALSE(s.HasThread());
    EXPECT_TRUE(peer.WaitClosed());
    ASSERT_TRUE(WaitUntil([&] { return s.ReaderThreadCount() == 0; }));
    s.DropConnection(QStringLiteral("again"));
    PumpEvents(50);
    EXPECT_EQ(rec.events, QStringList({"login", "error:-1", "disconnect"})) << "reported once";
}

TEST_F(SessionTest, PoliteDisconnectSendsPresenceAndStreamEnd)
{
    Open(false);
    Next();
    s.Disconnect(false);
    EXPECT_TRUE(peer.ReadUntil("</stream:stream>"));
    EXPECT_EQ(peer.Received, QByteArray("<presence type=\"unavailable\"/></stream:stream>"));
    // The session still reads after its own closing tag and waits for the server to close.
    EXPECT_TRUE(s.HasThread());
    peer.Send("</stream:stream>");
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("disconnect") == 1; }));
    // The close by the server is reported as a connection error even though it was asked for, so a
    // caller that started the polite end has to expect the -1.
    EXPECT_EQ(rec.events, QStringList({"error:-1", "disconnect"}));
}

// At the program's end the wait for the server's close goes on while
// stanzas still arrive, past the first wait, and each is stored; a server
// that never stops sending is cut off at the cap.
TEST_F(SessionTest, AnEndingWaitGoesOnWhileStanzasArriveUpToItsCap)
{
    struct Case
    {
        const char* name;
        int sendForMs;  // how long the server keeps sending after the end began
        bool closes;    // then it closes the stream
    };
    const Case cases[] = {
        {"a backlog longer than the first wait", 1500, true},
        {"a server that never stops", 60000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own server and session, because the ending settings stay with a
        // session and the second case leaves the server in the middle of sending.
        TScriptedPeer server;
        TZIRS session;
        TRecorder events{session};
        AimAt(session, server);
        QStringList stored;
        // While the program ends, messages come through this handler; the test counts what it
        // stores to see that none is lost.
        session.OnEndingMessage = [&](TZIRS*, std::unique_ptr<TZIMessage> m) { stored << m->Body; };
        session.Connect(false);
        ASSERT_TRUE(server.Accept());
        ASSERT_TRUE(server.ReadUntil("streams\">"));
        server.Send(ServerHeader);
        ASSERT_TRUE(server.ReadUntil("</iq>"));

        session.Ending = true;
        // The gap between messages, 100 ms, is well under the 300 ms wait, so each arrival can
        // keep the wait alive. The first case sends for 1500 ms, beyond the wait but below the cap
        // of 3000 ms; the second would go on for a minute and has to meet the cap.
        session.EndingCloseWaitMs = 300;
        session.EndingCapMs = 3000;
        session.Disconnect(false);
        ASSERT_TRUE(server.ReadUntil("</stream:stream>"));
        QElapsedTimer clock;
        clock.start();
        int sent = 0;
        // One message every 100 ms, for as long as the case says or until
        // the session has ended.
        WaitUntil(
            [&] {
                if (events.Count("disconnect") > 0 || clock.elapsed() >= c.sendForMs)
                    return true;
                // Message number n is due n * 100 ms after the start. If the loop falls behind,
                // each further call sends one, so the numbers stay without gaps.
                if (clock.elapsed() >= sent * 100) {
                    server.Send(QStringLiteral("<message from='b@localhost/x' type='chat'><body>%1</body></message>")
                                    .arg(sent)
                                    .toUtf8());
                    ++sent;
                }
                return false;
            },
            c.sendForMs + 5000);
        if (c.closes) {
            ASSERT_EQ(events.Count("disconnect"), 0) << "still waiting while stanzas arrive";
            server.Send("</stream:stream>");
            server.Close();
        }
        ASSERT_TRUE(WaitUntil([&] { return events.Count("disconnect") == 1; }, 30000)) << "the end came";
        if (c.closes) {
            ASSERT_EQ(stored.size(), sent) << "each message stored";
            // The numbering starts at 0, so the last of n messages carries n - 1.
            EXPECT_EQ(stored.last(), QString::number(sent - 1));
        } else {
            // Far above the cap of 3000 ms to leave room for a slow machine, and far below the
            // minute the server would have gone on.
            EXPECT_LT(clock.elapsed(), 20000) << "cut off at the cap, not at the server's will";
        }
    }
}

TEST_F(SessionTest, ReconnectForgetsTheOldThread)
{
    Open(false);
    Next();
    // A second server, so that the old connection and the new one can be addressed separately.
    TScriptedPeer second;
    s.Port = QString::number(second.Port());
    s.Connect(false);
    ASSERT_TRUE(second.Accept());
    // the old connection's answer and end change nothing
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    peer.Close();
    // One reader is left, the new one: the old thread has finished without its end being reported,
    // since the session no longer belongs to it.
    ASSERT_TRUE(WaitUntil([&] { return s.ReaderThreadCount() == 1; }));
    EXPECT_TRUE(rec.events.isEmpty());
    EXPECT_TRUE(s.HasThread());
}

TEST(SessionConnect, FailureIsReported)
{
    int port = 0;
    {
        // Borrowed just for its port number. Once the peer is destroyed nobody listens there, and
        // the connect is refused.
        TScriptedPeer gone;
        port = gone.Port();
    }
    TZIRS s;
    TRecorder rec{s};
    s.Server = "localhost";
    s.Host = "127.0.0.1";
    s.Port = QString::number(port);
    s.Connect(false);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("disconnect") == 1; }));
    EXPECT_EQ(rec.events, QStringList({"error:-1", "disconnect"}));
    // The wording comes from the system, so the test asks only that there is some.
    EXPECT_FALSE(rec.errorText.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return s.ReaderThreadCount() == 0; }));
}

// A server that takes the connection and then falls silent: the connect
// time-out also covers the wait for its header and for the answer to the
// log-in, and ends in the usual connection error. After the log-in it no
// longer runs.
TEST(SessionConnect, SilentServerEndsInTheConnectTimeOut)
{
    constexpr int TimeOutMs = 200;
    struct Case
    {
        const char* name;
        QByteArray said;   // what the server sends before it falls silent
        bool timesOut;
    };
    const Case cases[] = {
        {"no stream header", "", true},
        {"no answer to the log-in", ServerHeader, true},
        {"silent after the log-in", ServerHeader + "<iq type='result' id='ZIRSAuth'/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedPeer peer;
        TZIRS s;
        TRecorder rec{s};
        s.Server = "localhost";
        s.Host = "127.0.0.1";
        s.Port = QString::number(peer.Port());
        s.Username = "alice";
        s.Password = "pw";
        s.Resource = "home";
        // One limit for the whole way from the connect to the answered log-in, not a fresh one for
        // the socket alone.
        s.ConnectTimeoutMs = TimeOutMs;
        s.Connect(false);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(peer.ReadUntil("streams\">"));
        if (!c.said.isEmpty()) {
            // In the last case the answer travels together with the header, before the request has
            // been seen. It still counts, because the session handles the header, and thereby
            // sends its request, before it gets to the answer.
            ASSERT_TRUE(peer.Send(c.said));
            ASSERT_TRUE(peer.ReadUntil("</iq>"));
        }
        if (c.timesOut) {
            ASSERT_TRUE(WaitUntil([&] { return rec.Count("disconnect") == 1; }));
            EXPECT_EQ(rec.events, QStringList({"error:-1", "disconnect"}));
            EXPECT_EQ(rec.errorText, QStringLiteral("Connect timed out."));
            EXPECT_TRUE(peer.WaitClosed());
            ASSERT_TRUE(WaitUntil([&] { return s.ReaderThreadCount() == 0; }));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));
            // Three times the limit, 600 ms, so a timer left running after the log-in would have
            // struck.
            PumpEvents(3 * TimeOutMs);
            EXPECT_EQ(rec.events, QStringList({"login"}));
            EXPECT_TRUE(s.HasThread());
        }
    }
}

TEST_F(SessionTest, DestroyedWhileConnectedJoinsItsThread)
{
    // A session of its own, so that the test can choose the moment of its destruction; the
    // fixture's session stays unconnected.
    auto session = std::make_unique<TZIRS>();
    session->Server = "localhost";
    session->Host = "127.0.0.1";
    session->Port = QString::number(peer.Port());
    int events = 0;
    session->OnDisconnect = [&](TZIRS*) { ++events; };
    session->Connect(false);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.ReadUntil("streams\">"));
    session.reset();
    EXPECT_TRUE(peer.WaitClosed());
    // The destructor ends the connection without calling OnDisconnect, so owners must not count on
    // that event for their own cleaning up.
    EXPECT_EQ(events, 0);
}

TEST(SessionSending, IdsOnlyForIqWithoutOne)
{
    TScriptedPeer peer;
    TZIRS s;
    s.Server = "localhost";
    s.Host = "127.0.0.1";
    s.Port = QString::number(peer.Port());
    // Nothing is answered in this test: SendTag writes as soon as the stream is open and doesn't
    // wait for a log-in.
    s.Connect(false);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.ReadUntil("streams\">"));
    peer.Received.clear();
    // The counter is shared by all sessions in the process, so without a reset the numbers would
    // depend on the tests that ran before.
    ResetRequestCounter();
    for (const char* xml : {"<iq type='get'/>", "<iq type='get' id='mine'/>", "<message to='a@b'/>",
                            "<presence/>", "<iq type='get'/>"})
        s.SendTag(ParseXmlString(xml));
    // The numbering goes on at j2 and not j3 or later, since the iq with its own id and the other
    // stanzas use up no number.
    EXPECT_TRUE(peer.ReadUntil("id=\"j2\"/>"));
    EXPECT_EQ(peer.Received.toStdString(), "<iq type=\"get\" id=\"j1\"/><iq id=\"mine\" type=\"get\"/>"
                                           "<message to=\"a@b\"/><presence/><iq type=\"get\" id=\"j2\"/>");
}

// The dispatcher on its own: no connection needed.
class Dispatcher : public ::testing::Test
{
protected:
    // Runs in the calling thread and returns when all handlers are through, so the tests need no
    // waiting. The tag is destroyed on return, and handlers must not keep a reference to it.
    void Dispatch(const char* xml, bool transcode = true)
    {
        const auto tag = ParseXmlString(xml);
        ASSERT_TRUE(tag) << xml;
        s.DispatchStanza(*tag, transcode);
    }
    // A code page of 0 means that side is left unset, which is not the same as naming a default.
    void AddItem(const QString& jid, int ask, int from = 0, int to = 0)
    {
        auto item = std::make_unique<TZIRosterItem>();
        item->Jid = jid;
        item->Ask = ask;
        if (from)
            item->SetCodePageFrom(from);
        if (to)
            item->SetCodePageTo(to);
        s.Roster->AddItem(std::move(item));
    }

    TZIRS s;
    TRecorder rec{s};
};

TEST_F(Dispatcher, PresenceTypesAndBlockList)
{
    // Written in mixed case on purpose: an entry has to match whatever the case of the sender and
    // whatever resource is attached.
    s.BlockList << "Spam@Example.org";
    // The rows below share this roster and no push changes it, so the pending request of asked@x
    // is still there when its refusal comes. Of the two status elements in the subscribe row, the
    // last one counts.
    AddItem("asked@x", AskSubscribe);
    AddItem("plain@x", AskNone);
    const struct
    {
        const char* stanza;
        const char* event; // nullptr: no event
    } cases[] = {
        {"<presence from='a@b/r'/>", "presence:a@b/r"},
        {"<presence from='a@b/r' type='unavailable'/>", "presence:a@b/r"},
        {"<presence from='a@b/r' type='error'/>", "presence:a@b/r"},
        {"<presence from='a@b/r' type='probe'/>", nullptr},
        {"<presence from='spam@example.org/r'/>", nullptr},
        {"<presence from='spam@example.org' type='subscribe'/>", nullptr},
        {"<presence from='spam@example.org' type='unsubscribe'/>", nullptr},
        {"<presence from='a@b' type='subscribe'><status>one</status><status>two</status></presence>",
         "subscription:a@b:0:two"},
        {"<presence from='asked@x' type='subscribed'/>", "subscribed:asked@x:1"},
        // An approval nobody asked for is dropped.
        {"<presence from='a@b' type='subscribed'/>", nullptr},
        {"<presence from='plain@x' type='subscribed'/>", nullptr},
        {"<presence from='a@b' type='unsubscribe'/>", "subscription:a@b:2:"},
        {"<presence from='asked@x' type='unsubscribed'/>", "unsubscribed:asked@x:3"},
        {"<presence from='plain@x' type='unsubscribed'/>", "subscription:plain@x:3:"},
        {"<message from='spam@example.org/r'><body>buy</body></message>", nullptr},
        {"<stream:error><conflict/></stream:error>", "unknown:stream:error"},
    };
    for (const auto& c : cases) {
        rec.events.clear();
        Dispatch(c.stanza);
        EXPECT_EQ(rec.events, c.event ? QStringList({QString::fromUtf8(c.event)}) : QStringList()) << c.stanza;
    }
}

// Servers push the item with its ask cleared before they pass the refusal
// on; the refusal of our request is still told as one.
TEST_F(Dispatcher, RefusalAfterThePushThatClearedTheAsk)
{
    // The cases build on one another and must stay in this order: the second shows that the first
    // used up the remembered request. As the push has already cleared the item's ask, the session
    // must remember the request apart from the roster item.
    AddItem("refuses@x", AskSubscribe);
    AddItem("approves@x", AskSubscribe);
    const char* cleared = "<iq type='set' id='p1'><query xmlns='jabber:iq:roster'>"
                          "<item jid='refuses@x' subscription='none'/></query></iq>";
    const struct
    {
        const char* name;
        std::vector<const char*> stanzas;
        QStringList events;
    } cases[] = {
        {"push, then refusal",
         {cleared, "<presence from='refuses@x' type='unsubscribed'/>"},
         {"roster", "unsubscribed:refuses@x:3"}},
        // Told once: a second one is a plain cancellation.
        {"refusal repeated",
         {"<presence from='refuses@x' type='unsubscribed'/>"},
         {"subscription:refuses@x:3:"}},
        // Granted, then cancelled later: no refusal of a request.
        {"granted, then cancelled",
         {"<iq type='set' id='p2'><query xmlns='jabber:iq:roster'><item jid='approves@x' "
          "subscription='to'/></query></iq>",
          "<presence from='approves@x' type='unsubscribed'/>"},
         {"roster", "subscription:approves@x:3:"}},
    };
    for (const auto& c : cases) {
        rec.events.clear();
        for (const char* stanza : c.stanzas)
            Dispatch(stanza);
        EXPECT_EQ(rec.events, c.events) << c.name;
    }
}

// The approval of our request comes after the push that granted it; it is
// told once, and only for the JID asked.
TEST_F(Dispatcher, ApprovalOnlyFromTheJidAsked)
{
    // Order matters here too, as the repeat depends on the first case. The approval comes from
    // approves@x/r while the roster knows approves@x, so the comparison leaves the resource out,
    // but the event reports the sender in full.
    AddItem("approves@x", AskSubscribe);
    AddItem("other@x", AskNone);
    const struct
    {
        const char* name;
        std::vector<const char*> stanzas;
        QStringList events;
    } cases[] = {
        {"push, then approval",
         {"<iq type='set' id='p1'><query xmlns='jabber:iq:roster'><item jid='approves@x' "
          "subscription='to'/></query></iq>",
          "<presence from='approves@x/r' type='subscribed'/>"},
         {"roster", "subscribed:approves@x/r:1"}},
        {"approval repeated", {"<presence from='approves@x' type='subscribed'/>"}, {}},
        {"a contact never asked", {"<presence from='other@x' type='subscribed'/>"}, {}},
        {"a stranger", {"<presence from='stranger@x' type='subscribed'/>"}, {}},
    };
    for (const auto& c : cases) {
        rec.events.clear();
        for (const char* stanza : c.stanzas)
            Dispatch(stanza);
        EXPECT_EQ(rec.events, c.events) << c.name;
    }
}

TEST_F(Dispatcher, PushesInsideARosterUpdateFireOnRosterOnceAtItsEnd)
{
    // Updates nest by counting. Two begins need two ends: after the first end the level is 1 and
    // the event is still held back, although both items are already in the roster. The last end
    // fires once for the two pushes.
    s.BeginRosterUpdate();
    s.BeginRosterUpdate();
    Dispatch("<iq type='set' id='p1'><query xmlns='jabber:iq:roster'><item jid='a@x'/></query></iq>");
    Dispatch("<iq type='set' id='p2'><query xmlns='jabber:iq:roster'><item jid='b@x'/></query></iq>");
    s.EndRosterUpdate();
    EXPECT_EQ(s.RosterUpdateLevel(), 1);
    EXPECT_TRUE(rec.events.isEmpty());
    EXPECT_TRUE(s.Roster->Find("a@x") && s.Roster->Find("b@x"));
    s.EndRosterUpdate();
    EXPECT_EQ(rec.events, QStringList({"roster"}));
    EXPECT_EQ(s.RosterUpdateLevel(), 0);
}

TEST_F(Dispatcher, CallbacksFirstThenRosterThenIq)
{
    // The true in the second place makes the callback go after one match, so the first j9 is taken
    // by it and the identical second one falls through to OnIQ. A roster push is used up by the
    // roster and isn't reported as an iq.
    s.Callbacks.Add("/iq[@id=\"j9\"]", true, [&](TXMLTag&, int) {
        rec.events << "callback";
        return true;
    });
    Dispatch("<iq type='result' id='j9'/>");
    Dispatch("<iq type='result' id='j9'/>");
    Dispatch("<iq type='set' id='push'><query xmlns='jabber:iq:roster'><item jid='n@x'/></query></iq>");
    Dispatch("<iq type='get' id='v'><query xmlns='jabber:iq:version'/></iq>");
    EXPECT_EQ(rec.events, QStringList({"callback", "iq:j9", "roster", "iq:v"}));
    EXPECT_TRUE(s.Roster->Find("n@x"));
}

TEST_F(Dispatcher, IqErrorClearsRegisterFirst)
{
    // The id plays no part: any iq error calls off the pending registration, and the stanza is
    // still handed on.
    s.RegisterFirst = true;
    Dispatch("<iq type='error' id='other'><error code='404'/></iq>");
    EXPECT_FALSE(s.RegisterFirst);
    EXPECT_EQ(rec.events, QStringList({"iq:other"}));
}

TEST_F(Dispatcher, CodePageRepairOfMessageBodies)
{
    // The repair undoes a wrong decoding: the text is written back to bytes in the "to" page and
    // these are read in the "from" page. U+00CF, U+00F0 and U+00E8 become CF F0 E8 in 1252, and
    // those bytes are the three Cyrillic letters in 1251.
    AddItem("ru@x", AskNone, 1251, 1252);
    // With one page missing there is no way back to the bytes, so the body stays as it came.
    AddItem("half@x", AskNone, 1251, 0);
    AddItem("gw.example", AskNone, 1251, 1252);
    // "\xcf\xf0\xe8" read as Windows-1252 gives these three characters
    const QString misread = QString::fromUtf8("\xc3\x8f\xc3\xb0\xc3\xa8");
    const QString cyrillic = QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8");
    const QByteArray body = misread.toUtf8();
    Dispatch(QByteArray("<message from='ru@x/r'><body>" + body + "</body></message>").constData());
    Dispatch(QByteArray("<message from='user@gw.example'><body>" + body + "</body></message>").constData());
    Dispatch(QByteArray("<message from='half@x'><body>" + body + "</body></message>").constData());
    Dispatch(QByteArray("<message from='ru@x'><body>" + body + "</body></message>").constData(), false);
    EXPECT_EQ(rec.bodies, QStringList({cyrillic, cyrillic, misread, misread}));
}

} // namespace

namespace {

// Reads one HTTP request (headers and a body of Content-Length bytes).
QByteArray ReadHttpRequest(TScriptedPeer& peer)
{
    if (!peer.ReadUntil("\r\n\r\n"))
        return QByteArray();
    // Four more for the blank line, so that this is where the body starts.
    const qsizetype headerEnd = peer.Received.indexOf("\r\n\r\n") + 4;
    qsizetype length = 0;
    for (const QByteArray& line : peer.Received.left(headerEnd).split('\n')) {
        // Header names are compared in lower case, as HTTP ignores their case; "content-length:"
        // has 15 characters, and the value starts behind them. Without such a line the length
        // stays 0 and the request ends with its headers.
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    WaitUntil([&] {
        // The mark isn't expected in these requests. The call is made to let the peer take in
        // whatever has arrived before the size is checked again.
        peer.ReadUntil("\x01", 1);
        return peer.Received.size() >= headerEnd + length;
    });
    const QByteArray request = peer.Received.left(headerEnd + length);
    // Whatever follows stays for the next request on the same connection.
    peer.Received.remove(0, request.size());
    return request;
}

void AnswerHttp(TScriptedPeer& peer, const QByteArray& body)
{
    // The cookie hands the client its session key: requests after this one are expected to start
    // with "k1," where the first had "0,". The length is counted in bytes, and an empty body is a
    // valid answer that brings no stanzas.
    peer.Send("HTTP/1.1 200 OK\r\nSet-Cookie: ID=k1; path=/\r\nContent-Type: text/xml\r\nContent-Length: "
              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

TEST(SessionTransport, HttpConnectTunnelBeforeTheStream)
{
    // One peer plays both the proxy and, once the tunnel stands, the server behind it, because a
    // CONNECT tunnel keeps using the same socket.
    TScriptedPeer proxy;
    TZIRS s;
    TRecorder rec{s};
    s.Server = "localhost";
    s.Port = "abc"; // not a number: 5222
    s.ProxyKind = "HTTPS";
    s.ProxyHost = "127.0.0.1";
    s.ProxyPort = QString::number(proxy.Port());
    s.Connect(false);
    ASSERT_TRUE(proxy.Accept());
    ASSERT_TRUE(proxy.ReadUntil("\r\n\r\n"));
    EXPECT_TRUE(proxy.Received.startsWith("CONNECT localhost:5222 HTTP/1.1\r\n")) << proxy.Received.constData();
    proxy.Received.clear();
    // The stream header may follow only after this answer. The blank line ends the proxy's part,
    // and the bytes after it belong to the stream.
    proxy.Send("HTTP/1.0 200 Connection established\r\nProxy-Agent: test\r\n\r\n");
    ASSERT_TRUE(proxy.ReadUntil("streams\">"));
    EXPECT_EQ(proxy.Received, StreamHeaderText("localhost"));
    proxy.Received.clear();
    proxy.Send(ServerHeader);
    EXPECT_TRUE(proxy.ReadUntil("</iq>"));
    EXPECT_TRUE(proxy.Received.contains("<digest>"));
}

TEST(SessionTransport, PollingCarriesTheLogIn)
{
    TScriptedPeer server;
    TZIRS s;
    TRecorder rec{s};
    s.Server = "localhost";
    s.Username = "al";
    s.Password = "pw";
    s.Resource = "r";
    s.Polling = true;
    // For polling, Host is a whole address with port and path, and the path turns up in the POST
    // line.
    s.Host = QStringLiteral("http://127.0.0.1:%1/poll").arg(server.Port());
    s.Connect(false);
    ASSERT_TRUE(server.Accept());

    const QByteArray first = ReadHttpRequest(server);
    ASSERT_TRUE(first.startsWith("POST /poll ")) << first.constData();
    EXPECT_TRUE(first.endsWith("\r\n\r\n0," + StreamHeaderText("localhost"))) << first.constData();
    // The server can't speak unasked over HTTP, so its stream header comes as the answer to the
    // first poll.
    AnswerHttp(server, ServerHeader);

    // the log-in request waits in the queue for the next poll
    const QByteArray second = ReadHttpRequest(server);
    EXPECT_TRUE(second.endsWith("\r\n\r\nk1," + DigestRequestFor("al", "r", AuthDigest("s3ss10n", "pw"))))
        << second.constData();
    AnswerHttp(server, "<iq type='result' id='ZIRSAuth'/>");
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("login") == 1; }));

    // a forced end: the loop posts the unavailable presence and ends
    s.Disconnect(true);
    // The end is reported at once, while the reader still has a last request to make. The thread
    // count is therefore waited for only after that request has been answered.
    EXPECT_EQ(rec.events, QStringList({"login", "disconnect"}));
    const QByteArray last = ReadHttpRequest(server);
    EXPECT_TRUE(last.endsWith("\r\n\r\nk1,<presence type=\"unavailable\"/></stream:stream>")) << last.constData();
    AnswerHttp(server, QByteArray());
    EXPECT_TRUE(WaitUntil([&] { return s.ReaderThreadCount() == 0; }));
}

} // namespace
