// The own status against the real ejabberd: a second account that sees
// this one's presence follows the status items and invisibility, and a
// log-off request from another resource of the account ends the
// connection without a reconnect, while one from a foreign account is
// ignored; going offline from a server that fell silent takes a few
// seconds, not the server's time.
#include "app/signinworld.h"
#include "core/jid.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "services/reconnectform.h"

#include <QAction>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using zirk::test::Peer;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// A client of the server that keeps the presences of one account.
struct TWatcher
{
    TWatcher(const Peer& peer, const QByteArray& user, const QByteArray& password, const QString& resource)
    {
        AimAtServer(s, peer, user, password, resource);
        s.ConnectTimeoutMs = kWaitMs;
        s.OnLogin = [this](TZIRS*) { online = true; };
        s.OnDisconnect = [this](TZIRS*) { online = false; };
        s.OnPresence = [this](TZIRS*, TXMLTag& tag) {
            if (!watched.isEmpty() && SameBareJid(tag.GetAttribute("from"), watched))
                presences.push_back(ParseXmlString(tag.ToXml().toUtf8()));
        };
    }
    ~TWatcher() { LeaveServer(s); }
    // The last presence of the watched account since index from; null when
    // none came.
    const TXMLTag* Since(size_t from) const { return presences.size() > from ? presences.back().get() : nullptr; }

    TZIRS s;
    bool online = false;
    QString watched;
    std::vector<std::unique_ptr<TXMLTag>> presences;
};

// A relay between one client and the server that can fall silent: from
// Mute() on it passes nothing either way and closes nothing, as a server
// that stopped answering.
class TMutingRelay
{
public:
    TMutingRelay(const QByteArray& host, int port)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(FListen, 1);
        socklen_t len = sizeof addr;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        if (::pipe2(FStop, O_CLOEXEC) != 0)
            FStop[0] = FStop[1] = -1;
        FThread = std::thread([this, host, port] { Run(host, port); });
    }
    ~TMutingRelay()
    {
        if (FStop[1] >= 0)
            (void)!::write(FStop[1], "x", 1);
        FThread.join();
        for (int fd : {FListen, FStop[0], FStop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    int Port() const { return FPort; }
    void Mute() { FMuted = true; }

private:
    static int Dial(const QByteArray& host, int port)
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
            return -1;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
        ::freeaddrinfo(found);
        if (!ok && fd >= 0)
            ::close(fd);
        return ok ? fd : -1;
    }
    void Run(const QByteArray& host, int port)
    {
        pollfd waiting[2] = {{FListen, POLLIN, 0}, {FStop[0], POLLIN, 0}};
        if (::poll(waiting, 2, 60000) <= 0 || waiting[1].revents)
            return;
        const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = client >= 0 ? Dial(host, port) : -1;
        char buffer[16384];
        while (client >= 0 && server >= 0) {
            pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {FStop[0], POLLIN, 0}};
            if (::poll(fds, 3, 60000) <= 0 || fds[2].revents)
                break;
            bool ended = false;
            for (int i = 0; i < 2 && !ended; ++i) {
                if (!fds[i].revents)
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    ended = true;
                else if (!FMuted)
                    ended = ::send(fds[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) != n;
            }
            if (ended)
                break;
        }
        for (int fd : {client, server})
            if (fd >= 0)
                ::close(fd);
    }

    int FListen = -1;
    int FPort = 0;
    int FStop[2] = {-1, -1};
    std::atomic<bool> FMuted = false;
    std::thread FThread;
};

class StatusOnServer : public SigninWorld
{
};

TEST_F(StatusOnServer, SecondAccountSeesStatusInvisibilityAndLogoff)
{
    const QByteArray password = "pw&<status";
    const QByteArray userA = UniqueName("stata");
    const QByteArray userB = UniqueName("statb");
    const QString domain = QString::fromUtf8(ejabberd.Domain());
    const QString jidA = QString::fromUtf8(userA) + u'@' + domain;
    const QString jidB = QString::fromUtf8(userB) + u'@' + domain;
    {
        TWatcher registration(ejabberd, userA, password, QStringLiteral("reg"));
        registration.s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return registration.online; }, kWaitMs));
        registration.s.Disconnect(true);
    }
    TWatcher watcher(ejabberd, userB, password, QStringLiteral("pc"));
    watcher.watched = jidA;
    watcher.s.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return watcher.online; }, kWaitMs));
    watcher.s.SendText(QStringLiteral("<presence/>"));

    StartAccount();
    UseServerAccount(userA, password);
    SetOption("misc/reconnect", QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(SignInMain());

    // The second account subscribes; this one agrees, and its presence
    // reaches the watcher.
    bool asked = false;
    Main->Session->OnSubscription = [&](TZIRS*, const QString& jid, int, const QString&, TXMLTag&) {
        asked = asked || SameBareJid(jid, jidB);
    };
    watcher.s.SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidA));
    ASSERT_TRUE(WaitUntil([&] { return asked; }, kWaitMs));
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(jidB));
    ASSERT_TRUE(WaitUntil([&] { return watcher.Since(0) != nullptr; }, kWaitMs));

    // Away.
    size_t mark = watcher.presences.size();
    Main->Components().StatusAwayItem->trigger();
    ASSERT_TRUE(WaitUntil([&] { return watcher.Since(mark) != nullptr; }, kWaitMs));
    const TXMLTag* away = watcher.Since(mark);
    EXPECT_EQ(away->ChildText("show"), QStringLiteral("away"));
    EXPECT_EQ(away->ChildText("status"), Main->Status().OwnStatusMessage);
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("laststatus", 0, QString()), QStringLiteral("2"));

    // Invisible, with the watcher on the visible list: it gets a plain
    // presence of its own.
    Main->Lists().VisibleList = {jidB};
    mark = watcher.presences.size();
    Main->Components().StatusInvisibleItem->trigger();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const TXMLTag* p = watcher.Since(mark);
            return p && p->GetAttribute("type").isEmpty() && !p->HasChild("show");
        },
        kWaitMs));
    EXPECT_TRUE(Main->Online);
    EXPECT_EQ(Main->Status().OwnStatus, StatusInvisible);

    // A log-off request from the foreign account is ignored: the message
    // sent after it arrives while still online.
    const QString fullA = Main->Session->GetMyJid();
    bool marker = false;
    auto handler = Main->Session->OnMessage;
    Main->Session->OnMessage = [&](TZIRS* sender, std::unique_ptr<TZIMessage> message, TXMLTag& tag) {
        marker = marker || message->Body == u"still there?";
        if (handler)
            handler(sender, std::move(message), tag);
    };
    watcher.s.SendText(QStringLiteral("<iq type='set' to='%1' id='lo1'><query xmlns='zirk:logoff'/></iq>").arg(fullA));
    watcher.s.SendText(QStringLiteral("<message to='%1' type='chat'><body>still there?</body></message>").arg(fullA));
    ASSERT_TRUE(WaitUntil([&] { return marker; }, kWaitMs));
    EXPECT_TRUE(Main->Online);

    // The same request from another resource of the account is obeyed:
    // offline, quietly.
    TWatcher other(ejabberd, userA, password, QStringLiteral("other"));
    other.s.Connect(false);
    ASSERT_TRUE(WaitUntil([&] { return other.online; }, kWaitMs));
    other.s.SendText(QStringLiteral("<iq type='set' to='%1' id='lo2'><query xmlns='zirk:logoff'/></iq>").arg(fullA));
    ASSERT_TRUE(WaitUntil(
        [&] { return !Main->Online && !Main->Session->HasThread() && !Main->Connection().UserOffline; }, kWaitMs));
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
    EXPECT_FALSE(Main->Components().IdleTimer->isActive());
    EXPECT_FALSE(zirk::test::VisibleWindow<TReconnectForm>());
    EXPECT_FALSE(Main->Connection().Connecting);
}

TEST_F(StatusOnServer, OfflineFromASilentServerTakesAFewSeconds)
{
    const QByteArray user = UniqueName("mute");
    ASSERT_NO_FATAL_FAILURE(RegisterOnServer(user, "pw&<mute"));
    TMutingRelay relay(ejabberd.Host(), ejabberd.Port());
    StartAccount();
    UseServerAccount(user, "pw&<mute");
    SetOption("server/ip", QStringLiteral("127.0.0.1"));
    SetOption("server/port", QString::number(relay.Port()));
    ASSERT_NO_FATAL_FAILURE(SignInMain());

    relay.Mute();
    QElapsedTimer clock;
    clock.start();
    Main->Components().StatusOfflineItem->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !Main->Online && Main->Session->ReaderThreadCount() == 0; }, 10000))
        << "still waiting for the server after " << clock.elapsed() << " ms";
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
    EXPECT_FALSE(Main->Session->HasThread());
    // The end was the user's: no countdown, no question.
    WaitUntil([&] { return !Main->Connection().UserOffline; }, 2000);
    EXPECT_FALSE(Main->Connection().UserOffline);
    EXPECT_FALSE(Main->Components().IdleTimer->isActive());
    EXPECT_FALSE(zirk::test::VisibleWindow<TReconnectForm>());
}

}  // namespace
