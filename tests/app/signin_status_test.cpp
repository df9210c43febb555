// The own status against the real ejabberd: a second account that sees
// this one's presence follows the status items and invisibility, and a
// log-off request from another resource of the account ends the
// connection without a reconnect, while one from a foreign account is
// ignored.
#include "app/signinworld.h"
#include "core/jid.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "services/reconnectform.h"

#include <QAction>
#include <QTimer>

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

}  // namespace
