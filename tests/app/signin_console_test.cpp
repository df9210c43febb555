// The XML console against ejabberd: what another account sends shows up,
// typed XML reaches it, and the log-in's password never shows.
#include "app/signinworld.h"
#include "core/protocollog.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirs.h"
#include "gui/te_controlsx.h"
#include "services/xmlinput.h"

#include <QTextEdit>

using zirk::test::UniqueName;
using zirk::test::WaitUntil;

// Runs one console scenario under both log-in settings. A second account signs in first and stays
// online as the far end; then the main window opens its XML console and signs in, so the log holds
// the handshake as well. After that a message goes each way: in from the peer, out from the
// console's input box. The checks read the console's log text and the stanzas that the peer's
// handler collected.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

class ConsoleOnServer : public SigninWorld, public ::testing::WithParamInterface<bool>
{
protected:
    void TearDown() override
    {
        // An ASSERT can end the test body early, so the peer is a fixture member and is left here,
        // provided it has a thread.
        if (peer.HasThread())
            LeaveServer(peer);
        SigninWorld::TearDown();
        ProtocolLogOn = false;
    }
    TZIRS peer;
};

TEST_P(ConsoleOnServer, ShowsTrafficSendsTypedXmlAndHidesThePassword)
{
    const bool plain = GetParam();
    const QByteArray password = "S3cret-word";
    const QByteArray user = UniqueName("xmlc");
    const QByteArray other = UniqueName("xmlp");
    QStringList received;
    bool peerOnline = false;
    AimAtServer(peer, ejabberd, other, password, QStringLiteral("peer"));
    peer.ConnectTimeoutMs = kWaitMs;
    peer.OnLogin = [&](TZIRS*) { peerOnline = true; };
    peer.OnMessage = [&](TZIRS*, std::unique_ptr<TZIMessage>, TXMLTag& tag) { received << tag.ToXml(); };
    peer.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return peerOnline; }, kWaitMs));

    StartAccount({QStringLiteral("acc"), QStringLiteral("--debug")});
    UseServerAccount(user, password);
    SetOption("server/newaccount", QStringLiteral("1"));
    SetOption("server/plaintext", plain ? QStringLiteral("1") : QStringLiteral("0"));
    MakeQuietMain();
    // Opened before the log-in is posted, so that the handshake and its masked secret are in the
    // log.
    QPointer<TXMLInputForm> console = ShowXmlConsole();
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    const auto log = [&] { return console->Log->toPlainText(); };
    EXPECT_TRUE(log().contains(QStringLiteral("SEND: ")));
    EXPECT_TRUE(log().contains(QStringLiteral("RECV: ")));
    // Without this check the next one would also pass on a log that lacks the log-in.
    EXPECT_TRUE(log().contains(QLatin1String(MaskedSecret))) << "the log-in is shown, masked";
    EXPECT_FALSE(log().contains(QString::fromUtf8(password)));

    const QString ownJid = QString::fromUtf8(user + "@" + ejabberd.Domain());
    peer.SendText(QStringLiteral("<message to='%1'><body>from the peer</body></message>").arg(ownJid));
    EXPECT_TRUE(WaitUntil([&] { return log().contains(QStringLiteral("from the peer")); }, kWaitMs));
    // Within a received entry (one read may carry more than the message).
    const QString text = log();
    const qsizetype at = text.indexOf(QStringLiteral("from the peer"));
    // The nearest marker before the text tells the direction. With SEND at 100, RECV at 180 and
    // the text at 230, 180 is compared with 100 and the check passes; an absent marker counts as
    // -1.
    EXPECT_GT(text.lastIndexOf(QStringLiteral("RECV: "), at), text.lastIndexOf(QStringLiteral("SEND: "), at));

    ASSERT_TRUE(console->SendButton->isEnabled() == false) << "nothing typed yet";
    console->Memo->setPlainText(
        QStringLiteral("<message to='%1'>\n<body>typed by hand</body></message>").arg(peer.GetMyJid()));
    ASSERT_TRUE(console->SendButton->isEnabled());
    console->SendButton->Click();
    EXPECT_TRUE(WaitUntil(
        [&] { return received.join(QString()).contains(QStringLiteral("typed by hand")); }, kWaitMs));
    EXPECT_TRUE(log().contains(QStringLiteral("SEND: <message to=")));
    EXPECT_FALSE(log().contains(QString::fromUtf8(password)));
}

// The value false ends the test name in Digest and true in Plain, matching the server/plaintext
// option that the test sets from it.
INSTANTIATE_TEST_SUITE_P(LogIn, ConsoleOnServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Plain" : "Digest"; });

}  // namespace
