#pragma once
// The main window signed in on the real ejabberd, and the bare second
// sessions the end-to-end tests talk to it with.
#include "core/storewriter.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "integration/peers.h"
#include "mainwindow/mainworld.h"

#include <QDir>

// Shorter than the reconnect countdown: no wait ends only because a
// countdown logged in again.
inline constexpr int kWaitMs = 20000;

// Points a bare session at the server as user/resource; it leaves without
// the polite delay.
inline void AimAtServer(TZIRS& s, const zirk::test::Peer& peer, const QByteArray& user, const QByteArray& password,
                        const QString& resource)
{
    s.Server = QString::fromUtf8(peer.Domain());
    s.Host = QString::fromUtf8(peer.Host());
    s.Port = QString::number(peer.Port());
    s.Username = QString::fromUtf8(user);
    s.Password = QString::fromUtf8(password);
    s.Resource = resource;
    s.PoliteDisconnectDelayMs = 0;
}

// Ends a bare session that is still connected.
inline void LeaveServer(TZIRS& s)
{
    if (s.HasThread())
        s.Disconnect(true);
}

class SigninWorld : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        ejabberd = zirk::test::ReadPeer(QStringLiteral("ejabberd"));
        ASSERT_TRUE(ejabberd.Available()) << ejabberd.Error.toStdString();
    }
    void TearDown() override
    {
        EndSession(false);
        MainWorld::TearDown();
    }

    // The main window leaves the server at once; with closeOthers every
    // other window goes as well.
    void EndSession(bool closeOthers)
    {
        if (!Main)
            return;
        Main->Connection().Exiting = true;
        if (Main->Session && Main->Session->HasThread())
            Main->Session->Disconnect(true);
        if (!closeOthers)
            return;
        for (TXForm* f : TXForm::Forms()) {
            if (f != Main)
                delete f;
        }
    }

    // Registers user on the server in band (a session of its own) and
    // leaves again.
    void RegisterOnServer(const QByteArray& user, const QByteArray& password)
    {
        TZIRS registration;
        AimAtServer(registration, ejabberd, user, password, QStringLiteral("reg"));
        registration.ConnectTimeoutMs = kWaitMs;
        bool online = false;
        registration.OnLogin = [&](TZIRS*) { online = true; };
        registration.Connect(true);
        ASSERT_TRUE(zirk::test::WaitUntil([&] { return online; }, kWaitMs));
        registration.Disconnect(true);
    }

    // The account options for user on the server, reached by its address,
    // the password stored.
    void UseServerAccount(const QByteArray& user, const QByteArray& password)
    {
        SetAccountOf(QString::fromUtf8(user), QString::fromUtf8(ejabberd.Domain()), QString::fromUtf8(password));
        SetOption("server/byip", QStringLiteral("1"));
        SetOption("server/ip", QString::fromUtf8(ejabberd.Host()));
        SetOption("server/port", QString::number(ejabberd.Port()));
        SetOption("server/savepassword", QStringLiteral("1"));
    }

    // The account reaches the server over TLS on its own port, the
    // server's certificate already accepted.
    void UseServerOverTls()
    {
        SetOption("server/port", QString::number(ejabberd.TlsPort()));
        SetOption("server/usessl", QStringLiteral("1"));
        SetOption("server/plaintext", QStringLiteral("1"));
        SetOption(AcceptedCertificatesKey,
                  QString::fromUtf8(ejabberd.Domain()) + u'=' + QString::fromLatin1(ejabberd.Fingerprint()));
    }

    // The main window, with no polite delay and the long connect time-out.
    TZIRKMainForm* MakeQuietMain()
    {
        MakeMain();
        // New accounts have empty cards: no question about filling them.
        Main->SetOfferVCard(false);
        Main->Session->PoliteDisconnectDelayMs = 0;
        Main->Session->ConnectTimeoutMs = kWaitMs;
        return Main;
    }

    bool SignedIn()
    {
        return zirk::test::WaitUntil([&] { return Main->Online && !Main->Connection().Connecting; }, kWaitMs);
    }

    // Makes the main window and logs it in.
    void SignInMain()
    {
        MakeQuietMain();
        Main->PostMessage(WM_ZIRKLOGIN);
        ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    }

    void SetPref(const QByteArray& path, const QString& value) { ZIRKOptions->Preferences->WriteValue(path, 0, value); }

    QString SpoolFolder() const { return Main->AccountFolder() + QStringLiteral("/Unreaded"); }
    int SpoolCount() const
    {
        // As the program's own readers: once the store writer has written
        // what it was given.
        TStoreWriter::Wait();
        return int(QDir(SpoolFolder()).entryList({QStringLiteral("*.msg")}, QDir::Files).size());
    }

    zirk::test::Peer ejabberd;
};
