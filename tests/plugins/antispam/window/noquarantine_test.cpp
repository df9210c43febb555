// The quarantine window on servers that have no quarantine service
// (ejabberd and Prosody as they come): the window says so in the user's
// words instead of passing on the server's refusal.
#include "core/zirs.h"
#include "integration/peers.h"
#include "plugins/antispam/antispamform.h"
#include "plugins/antispam/antispamplugin.h"
#include "plugins/antispam/window/quarantinehost.h"
#include "platform/registry.h"
#include "support/waituntil.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace antispam;
using zirk::test::WaitUntil;

namespace {

// One bound, in milliseconds, for the log-in itself, for the wait until it is reported and for the
// wait on the quarantine's answer; each wait ends as soon as its condition holds.
constexpr int kWaitMs = 20000;

TEST(NoQuarantine, TheWindowSaysTheServerOffersNone)
{
    // Both servers go through one test, so an ASSERT that fails for the first ends the test before
    // the second is tried; the trace names the server in a failure.
    for (const char* name : {"ejabberd", "prosody"}) {
        SCOPED_TRACE(name);
        const zirk::test::Peer peer = zirk::test::ReadPeer(QString::fromLatin1(name));
        ASSERT_TRUE(peer.Available()) << peer.Error.toStdString();
        QTemporaryDir settings;
        ASSERT_TRUE(settings.isValid());
        zirk::platform::SetRegistryFolder(settings.path());
        TZIRS session;
        session.Server = QString::fromUtf8(peer.Domain());
        session.Host = QString::fromUtf8(peer.Host());
        // A server without the digest log-in takes the plain password, so
        // over TLS.
        const bool tls = !peer.Digest();
        // The port and the TLS switch follow the same flag: a peer with digest gets its plain port
        // without TLS, another its TLS port, checked against the peer's own CA file.
        session.Port = QString::number(tls ? peer.TlsPort() : peer.Port());
        session.UseSSL = tls;
        session.ExtraCaFile = peer.CaFile();
        session.Plaintext = tls;
        session.Username = QString::fromUtf8(zirk::test::UniqueName("noquar"));
        session.Password = QStringLiteral("pw-1");
        session.Resource = QStringLiteral("desk");
        session.PoliteDisconnectDelayMs = 0;
        session.ConnectTimeoutMs = kWaitMs;
        bool online = false;
        session.OnLogin = [&](TZIRS*) { online = true; };
        session.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return online; }, kWaitMs));

        // Declared after the session it wraps, so it is destroyed before it.
        TSessionHost host(session);
        auto* plugin = new TAntiSpamPlugin();
        plugin->AddRef();
        plugin->Init(&host);
        TAntiSpamForm* form = plugin->Form();
        ASSERT_TRUE(form);
        host.Button->ToolButtonClick(nullptr, 1);
        // The count falls to zero once the opening request is settled; the texts below then tell
        // how it was settled.
        EXPECT_TRUE(WaitUntil([&] { return form->Quarantine.PendingCount() == 0; }, kWaitMs));
        EXPECT_EQ(form->LastError, QStringLiteral("This server offers no spam quarantine."));
        EXPECT_FALSE(form->ErrorLabel->isHidden());
        EXPECT_EQ(form->ErrorLabel->text(), form->LastError);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "no hourglass left";
        // The plug-in goes while its host and the session still exist, and the registry leaves the
        // temporary folder before that is deleted at the end of the pass.
        plugin->Release();
        session.Disconnect(true);
        zirk::platform::SetRegistryFolder(QString());
    }
}

}  // namespace
