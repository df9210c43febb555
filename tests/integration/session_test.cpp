// The session against the real servers: registration and log-in with the
// digest over plain TCP and direct TLS, the plain-text log-in over TLS,
// refusals with the server's code and text, the certificate check, the
// roster and the initial private-storage requests, stanzas of every size
// arriving whole, and the answer to the keep-alive's ping.
#include "core/keepalive.h"
#include "core/protocollog.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "integration/peers.h"
#include "integration/xmppclient.h"
#include "support/scriptedpeer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>

namespace {

using zirk::test::Peer;
using zirk::test::ReadPeer;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

constexpr int kWaitMs = 20000;

// A session on one of the servers, with what it reports.
struct TClient
{
    TClient(const Peer& peer, bool tls, const QByteArray& user, const QByteArray& password)
    {
        s.Server = QString::fromUtf8(peer.Domain());
        s.Host = QString::fromUtf8(peer.Host());
        s.Port = QString::number(tls ? peer.TlsPort() : peer.Port());
        s.UseSSL = tls;
        if (tls)
            s.ExtraCaFile = peer.CaFile();
        s.Username = QString::fromUtf8(user);
        s.Password = QString::fromUtf8(password);
        // Tests run side by side on the same accounts: a resource of its own
        // keeps the server from replacing another test's session.
        s.Resource = QString::fromUtf8(UniqueName("test"));
        s.PoliteDisconnectDelayMs = 0;
        s.ConnectTimeoutMs = kWaitMs;
        s.OnLogin = [this](TZIRS*) { events << "login"; };
        s.OnError = [this](TZIRS*, const QString& c, const QString& t) {
            events << "error:" + c;
            errorText = t;
        };
        s.OnDisconnect = [this](TZIRS*) { events << "disconnect"; };
        s.OnIQ = [this](TZIRS*, TXMLTag& tag) {
            events << "iq:" + tag.GetAttribute("id") + ":" + tag.GetAttribute("type");
        };
        s.OnRoster = [this](TZIRS*, const TXMLTag*) { events << "roster"; };
        s.OnCertificate = [this](TZIRS*, bool valid, const QByteArray& report) {
            events << (valid ? "certificate:valid" : "certificate:invalid");
            certificate = report;
        };
        s.OnXML = [this](TZIRS*, const QString& text, int direction) {
            if (direction == 1)
                sent << text;
        };
    }
    ~TClient()
    {
        if (s.HasThread())
            s.Disconnect(true);
    }

    bool Wait(const QString& event) { return WaitUntil([&] { return events.contains(event); }, kWaitMs); }
    bool SentContains(const QString& text) const
    {
        for (const QString& entry : sent) {
            if (entry.contains(text))
                return true;
        }
        return false;
    }

    TZIRS s;
    QStringList events;
    QStringList sent;
    QString errorText;
    QByteArray certificate;
};

// The protocol log on in a temporary home folder, so that OnXML fires.
class SessionOnServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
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
    Peer Server(const QString& name)
    {
        Peer peer = ReadPeer(name);
        if (!peer.Available())
            ADD_FAILURE() << peer.Error.toStdString();
        return peer;
    }

    QTemporaryDir home;
    QString savedHome;
};

TEST_F(SessionOnServer, RegisterAndLogInWithDigest)
{
    const Peer ejabberd = Server("ejabberd");
    ASSERT_TRUE(ejabberd.Available());
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "direct TLS" : "plain TCP");
        const QByteArray user = UniqueName("reg");
        const QByteArray password = " p&<w\xc3\xa9 ";
        {
            TClient c(ejabberd, tls, user, password);
            c.s.Connect(true);
            ASSERT_TRUE(c.Wait("login")) << c.events.join(' ').toStdString();
            if (tls) {
                EXPECT_EQ(c.events.first(), QStringLiteral("certificate:valid"));
                EXPECT_TRUE(c.certificate.startsWith("Certificate is correct. ")) << c.certificate.constData();
            }
            EXPECT_TRUE(c.SentContains("jabber:iq:register"));
            EXPECT_TRUE(c.SentContains("<digest>x*x*x*x*x</digest>"));
            EXPECT_FALSE(c.SentContains("p&amp;&lt;w"));
            // the two initial private-storage requests follow a registration
            EXPECT_TRUE(c.Wait("iq:initial_prefs:result"));
            EXPECT_TRUE(WaitUntil([&] { return c.events.filter("iq:initial_avatar:").size() == 1; }, kWaitMs));
            const int prefs = int(c.sent.indexOf(QRegularExpression(".*initial_prefs.*")));
            const int avatar = int(c.sent.indexOf(QRegularExpression(".*initial_avatar.*")));
            EXPECT_TRUE(prefs >= 0 && avatar > prefs);

            c.s.RequestRoster();
            ASSERT_TRUE(c.Wait("roster"));
            EXPECT_EQ(c.s.Roster->Count(), 0);
            c.s.Disconnect(false);
            ASSERT_TRUE(c.Wait("disconnect"));
        }
        // a later log-in of the same account sends neither request
        TClient again(ejabberd, tls, user, password);
        again.s.Connect(false);
        ASSERT_TRUE(again.Wait("login")) << again.events.join(' ').toStdString();
        again.s.RequestRoster();
        ASSERT_TRUE(again.Wait("roster"));
        EXPECT_FALSE(again.SentContains("initial_prefs"));
        EXPECT_FALSE(again.SentContains("jabber:iq:register"));
    }
}

// Both servers answer the keep-alive's ping, so a live link is never taken
// for a dead one; the answer goes to the keep-alive alone.
TEST_F(SessionOnServer, KeepAlivePingIsAnswered)
{
    for (const char* name : {"ejabberd", "prosody"}) {
        SCOPED_TRACE(name);
        const Peer server = Server(QString::fromLatin1(name));
        ASSERT_TRUE(server.Available());
        const bool plainOverTls = !server.Digest();
        TClient c(server, plainOverTls, server.User(1), server.Password(1));
        c.s.Plaintext = plainOverTls;
        c.s.Connect(false);
        ASSERT_TRUE(c.Wait("login")) << c.events.join(' ').toStdString() << " " << c.errorText.toStdString();
        TKeepAlive keep;
        keep.Send(c.s, c.s.Server);
        EXPECT_TRUE(c.SentContains(QStringLiteral("urn:xmpp:ping")));
        EXPECT_TRUE(WaitUntil([&] { return !keep.Waiting(); }, kWaitMs)) << c.events.join(' ').toStdString();
        EXPECT_TRUE(c.events.filter(QStringLiteral("iq:")).isEmpty()) << c.events.join(' ').toStdString();
        EXPECT_FALSE(keep.Tick());
    }
}

TEST_F(SessionOnServer, PlainTextLogInOverTls)
{
    const Peer prosody = Server("prosody");
    ASSERT_TRUE(prosody.Available());
    TClient c(prosody, true, prosody.User(1), prosody.Password(1));
    c.s.Plaintext = true;
    c.s.Connect(false);
    ASSERT_TRUE(c.Wait("login")) << c.events.join(' ').toStdString() << " " << c.errorText.toStdString();
    EXPECT_TRUE(c.SentContains("<password>x*x*x*x*x</password>"));
    EXPECT_FALSE(c.SentContains(QString::fromUtf8(prosody.Password(1))));
    c.s.RequestRoster();
    EXPECT_TRUE(c.Wait("roster"));
}

TEST_F(SessionOnServer, DigestRefusedByAServerWithoutIt)
{
    const Peer prosody = Server("prosody");
    ASSERT_TRUE(prosody.Available());
    ASSERT_FALSE(prosody.Digest());
    TClient c(prosody, true, prosody.User(1), prosody.Password(1));
    c.s.Connect(false);
    ASSERT_TRUE(c.Wait("disconnect"));
    EXPECT_FALSE(c.events.contains("login"));
    EXPECT_TRUE(c.events.contains("error:405")) << c.events.join(' ').toStdString();
}

TEST_F(SessionOnServer, RefusalsReachOnErrorWithTheServersCode)
{
    const Peer ejabberd = Server("ejabberd");
    ASSERT_TRUE(ejabberd.Available());
    const struct
    {
        const char* name;
        QByteArray user;
        QByteArray password;
        bool registerFirst;
        const char* code;
    } cases[] = {
        {"wrong password", ejabberd.User(1), "not-the-password", false, "error:401"},
        {"name taken", ejabberd.User(2), "whatever", true, "error:409"},
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(r.name);
        TClient c(ejabberd, false, r.user, r.password);
        c.s.Connect(r.registerFirst);
        ASSERT_TRUE(c.Wait("disconnect")) << c.events.join(' ').toStdString();
        EXPECT_EQ(c.events, QStringList({QString::fromLatin1(r.code), "disconnect"}));
        EXPECT_FALSE(c.errorText.isEmpty());
        EXPECT_TRUE(c.s.Password.isEmpty());
        EXPECT_FALSE(c.s.HasThread());
        EXPECT_FALSE(c.s.JustRegistered);
        EXPECT_TRUE(WaitUntil([&] { return c.s.ReaderThreadCount() == 0; }, kWaitMs));
    }
}

TEST_F(SessionOnServer, UntrustedCertificateStopsBeforeAnyCredential)
{
    const Peer ejabberd = Server("ejabberd");
    ASSERT_TRUE(ejabberd.Available());
    {
        TClient c(ejabberd, true, ejabberd.User(1), ejabberd.Password(1));
        c.s.ExtraCaFile.clear();
        c.s.Connect(false);
        ASSERT_TRUE(c.Wait("disconnect"));
        EXPECT_EQ(c.events, QStringList({"certificate:invalid", "error:-1", "disconnect"}));
        EXPECT_TRUE(c.certificate.startsWith("Certificate is invalid. ")) << c.certificate.constData();
        EXPECT_TRUE(c.certificate.contains("Certificate is signed by unknown Certificate Authority. "));
        EXPECT_TRUE(c.sent.isEmpty());
    }
    // the same certificate, accepted by its fingerprint for this account
    TClient c(ejabberd, true, ejabberd.User(1), ejabberd.Password(1));
    c.s.ExtraCaFile.clear();
    c.s.AcceptedFingerprints = {ejabberd.Fingerprint()};
    c.s.Connect(false);
    ASSERT_TRUE(c.Wait("login")) << c.events.join(' ').toStdString();
    EXPECT_EQ(c.events.first(), QStringLiteral("certificate:invalid"));
}

TEST_F(SessionOnServer, LargeAndManyStanzasArriveWhole)
{
    const Peer ejabberd = Server("ejabberd");
    ASSERT_TRUE(ejabberd.Available());
    TClient c(ejabberd, false, ejabberd.User(1), ejabberd.Password(1));
    c.s.Connect(false);
    ASSERT_TRUE(c.Wait("login"));

    // one stanza far larger than a read
    const QString big(120000, QLatin1Char('x'));
    c.s.SendText(QStringLiteral("<iq type='set' id='store'><query xmlns='jabber:iq:private'>"
                                "<big xmlns='zirk:test'>") + big + QStringLiteral("</big></query></iq>"));
    ASSERT_TRUE(c.Wait("iq:store:result"));
    QString fetched;
    c.s.Callbacks.Add(QStringLiteral("/iq[@id=\"fetch\"]"), true, [&](TXMLTag& tag, int) {
        const TXMLTags queries = tag.ChildrenNamed("query");
        if (queries.Count() > 0)
            fetched = queries.Tag(0)->ChildText("big");
        return true;
    });
    c.s.SendText(QStringLiteral("<iq type='get' id='fetch'><query xmlns='jabber:iq:private'>"
                                "<big xmlns='zirk:test'/></query></iq>"));
    ASSERT_TRUE(WaitUntil([&] { return !fetched.isEmpty(); }, kWaitMs));
    EXPECT_EQ(fetched, big);

    // many answers at once
    int answers = 0;
    for (int i = 0; i < 60; ++i) {
        const QString id = QStringLiteral("ping%1").arg(i);
        c.s.Callbacks.Add(QStringLiteral("/iq[@id=\"%1\"]").arg(id), true, [&](TXMLTag&, int) {
            ++answers;
            return true;
        });
        c.s.SendText(QStringLiteral("<iq type='get' to='%1' id='%2'><ping xmlns='urn:xmpp:ping'/></iq>").arg(c.s.Server, id));
    }
    EXPECT_TRUE(WaitUntil([&] { return answers == 60; }, kWaitMs)) << answers;
}

// The program ends while a burst is still being handled: from then on the
// session only stores each message (no window, no answer), so that what
// the server sent before it closes is read and kept within the end's wait,
// and what the server had not sent yet it keeps for the next log-in.
// Either way each message of the burst arrives once.
TEST_F(SessionOnServer, AnEndingSessionStoresWhatTheServerSentBeforeItsClose)
{
    const Peer ejabberd = Server("ejabberd");
    ASSERT_TRUE(ejabberd.Available());
    const QByteArray password = "pw-ending";
    const QByteArray user = zirk::test::UniqueName("ending");
    zirk::test::TXmppClient sender(ejabberd, zirk::test::UniqueName("burst"), password, "burst");
    ASSERT_TRUE(sender.LogIn(true));
    auto receiver = std::make_unique<zirk::test::TXmppClient>(ejabberd, user, password, "desk");
    ASSERT_TRUE(receiver->LogIn(true));
    receiver->Available();
    sender.s.SendText(QStringLiteral("<message to='%1' type='chat'><body>ready</body></message>").arg(receiver->Full()));
    ASSERT_TRUE(receiver->WaitMessage(QStringLiteral("ready")));

    // Handled as a busy window thread would: far slower than they come.
    QStringList handled, stored;
    receiver->s.OnMessage = [&](TZIRS*, std::unique_ptr<TZIMessage> message, TXMLTag&) {
        handled << message->Body;
        QThread::msleep(20);
    };
    receiver->s.OnEndingMessage = [&](TZIRS*, std::unique_ptr<TZIMessage> message) { stored << message->Body; };
    constexpr int Burst = 2000;
    QStringList bodies;
    QString burst;
    for (int i = 0; i < Burst; ++i) {
        bodies << QStringLiteral("burst %1").arg(i);
        burst += QStringLiteral("<message to='%1' type='chat'><body>%2</body></message>").arg(receiver->Full(),
                                                                                           bodies.last());
    }
    sender.s.SendText(burst);
    ASSERT_TRUE(WaitUntil([&] { return handled.size() >= 10; }, kWaitMs));

    receiver->s.Ending = true;
    receiver->s.Disconnect(false);
    ASSERT_TRUE(receiver->Wait(QStringLiteral("disconnect")));
    EXPECT_FALSE(stored.isEmpty()) << "the rest was stored, not handled";
    EXPECT_LT(handled.size(), Burst);

    // What the server had not sent comes at the next log-in.
    receiver = std::make_unique<zirk::test::TXmppClient>(ejabberd, user, password, "desk");
    ASSERT_TRUE(receiver->LogIn(false));
    receiver->Available();
    const auto all = [&] {
        QStringList got = handled + stored;
        for (const auto& m : receiver->messages)
            got << m->Body;
        return got;
    };
    WaitUntil([&] { return all().size() >= Burst; }, kWaitMs);
    const QStringList got = all();
    QStringList missing;
    for (const QString& body : std::as_const(bodies)) {
        if (!got.contains(body))
            missing << body;
    }
    const QString counts = QStringLiteral("%1 handled, %2 stored, %3 at the next log-in")
                               .arg(handled.size())
                               .arg(stored.size())
                               .arg(receiver->messages.size());
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " lost, the first " << missing.value(0).toStdString() << "; "
                                   << counts.toStdString();
    EXPECT_EQ(got.size(), bodies.size()) << "each once; " << counts.toStdString();
}

} // namespace
