// A signed-in main window on ejabberd answers the queries of other clients;
// between two resources of one account it hands over its unread queue and
// obeys a log-off, for the own account only; vCard results fill the cache.
#include "app/signinworld.h"
#include "core/jid.h"
#include "conversations/messageframeread.h"
#include "conversations/readmessage.h"
#include "core/history.h"
#include "core/jidfiles.h"
#include "core/language.h"
#include "core/stamps.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "integration/xmppclient.h"

#include <QDir>
#include <QFile>
#include <QTimer>

using zirk::test::ClientWaitMs;
using zirk::test::Peer;
using zirk::test::TXmppClient;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// A client that keeps every iq that reaches it.
struct TAsker
{
    TAsker(const Peer& peer, const QByteArray& user, const QByteArray& password, const QByteArray& resource)
        : c(peer, user, password, resource)
    {
    }
    bool LogIn(bool registerFirst)
    {
        if (!c.LogIn(registerFirst))
            return false;
        c.s.AddCallback(QStringLiteral("/iq"), false,
                        [this](TXMLTag& tag, int) {
                            iqs.push_back(ParseXmlString(tag.ToXml().toUtf8()));
                            return false;
                        },
                        0);
        c.Available();
        return true;
    }
    // The first iq kept that satisfies test, once it is there.
    const TXMLTag* Wait(const std::function<bool(const TXMLTag&)>& test)
    {
        const TXMLTag* found = nullptr;
        WaitUntil(
            [&] {
                for (const auto& iq : iqs) {
                    if (iq && test(*iq)) {
                        found = iq.get();
                        return true;
                    }
                }
                return false;
            },
            ClientWaitMs);
        return found;
    }
    // Sends an iq with a fresh id and waits for its answer.
    const TXMLTag* Ask(const QString& to, const QString& type, const QString& inner)
    {
        const QString id = c.s.NewRequestId();
        c.s.SendText(QStringLiteral("<iq type='%1'%2 id='%3'>%4</iq>")
                         .arg(type, to.isEmpty() ? QString() : QStringLiteral(" to='%1'").arg(to), id, inner));
        return Wait([&](const TXMLTag& iq) { return iq.GetAttribute("id") == id; });
    }
    bool Has(const QString& xmlns, const QString& type) const
    {
        for (const auto& iq : iqs) {
            if (iq && iq->GetAttribute("type") == type && iq->ToXml().contains(xmlns))
                return true;
        }
        return false;
    }
    const TZIMessage* MessageWithSubject(const QString& subject)
    {
        const TZIMessage* found = nullptr;
        WaitUntil(
            [&] {
                for (const auto& m : c.messages) {
                    if (m->Subject == subject)
                        found = m.get();
                }
                return found != nullptr;
            },
            ClientWaitMs);
        return found;
    }

    TXmppClient c;
    std::vector<std::unique_ptr<TXMLTag>> iqs;
};

const TXMLTag* FirstChild(const TXMLTag* tag)
{
    return tag && tag->ChildCount() > 0 ? tag->Child(0) : nullptr;
}

class RespondersOnServer : public SigninWorld
{
protected:
    void SetUp() override
    {
        SigninWorld::SetUp();
        if (HasFatalFailure())
            return;
        password = "pw&<resp";
        userA = UniqueName("respa");
        userB = UniqueName("respb");
        jidA = QString::fromUtf8(userA + "@" + ejabberd.Domain());
        jidB = QString::fromUtf8(userB + "@" + ejabberd.Domain());
        other = std::make_unique<TAsker>(ejabberd, userB, password, "asker");
        ASSERT_TRUE(other->LogIn(true)) << other->c.errorText.toStdString();
        StartAccount();
        UseServerAccount(userA, password);
        SetOption("server/newaccount", QStringLiteral("1"));
        SetOption("showmainwin", QStringLiteral("0"));
        SignInMain();
        if (HasFatalFailure())
            return;
        SetOption("server/newaccount", QStringLiteral("0"));
        own = std::make_unique<TAsker>(ejabberd, userA, password, "second");
        ASSERT_TRUE(own->LogIn(false)) << own->c.errorText.toStdString();
    }
    void TearDown() override
    {
        EndSession(true);
        own.reset();
        other.reset();
        SigninWorld::TearDown();
    }
    QString MainJid() const { return Main->Session->GetMyJid(); }
    // A query every caller can ask, to know that what was sent before it has
    // been handled.
    void Sync(TAsker& asker)
    {
        ASSERT_TRUE(asker.Ask(MainJid(), QStringLiteral("get"), QStringLiteral("<query xmlns='jabber:iq:browse'/>")));
    }

    QByteArray password, userA, userB;
    QString jidA, jidB;
    std::unique_ptr<TAsker> other;  // another account
    std::unique_ptr<TAsker> own;    // a second resource of the main window's account
};

TEST_F(RespondersOnServer, QueriesOfAnotherClientGetTheirAnswers)
{
    SetPref("avatar/image", QStringLiteral("QUJD"));
    SetPref("avatar/mimetype", QStringLiteral("image/png"));
    struct Case
    {
        const char* query;
        const char* xmlns;
        std::function<void(const TXMLTag& query)> check;
    };
    const Case cases[] = {
        {"<query xmlns='jabber:iq:time'/>", "jabber:iq:time",
         [](const TXMLTag& q) {
             ASSERT_EQ(q.ChildCount(), 3);
             EXPECT_EQ(q.Child(0)->Name(), "utc");
             EXPECT_EQ(q.Child(1)->Name(), "tz");
             EXPECT_EQ(q.Child(2)->Name(), "display");
             EXPECT_TRUE(ParseStamp(q.ChildText("utc")).isValid()) << q.ChildText("utc").toStdString();
         }},
        {"<query xmlns='jabber:iq:version'/>", "jabber:iq:version",
         [this](const TXMLTag& q) {
             ASSERT_EQ(q.ChildCount(), 3);
             EXPECT_TRUE(q.ChildText("name").startsWith(QStringLiteral("ZIRK ( ")));
             EXPECT_FALSE(q.ChildText("os").isEmpty());
             EXPECT_EQ(q.ChildText("version"), Main->Connection().ClientVersionDated);
         }},
        {"<query xmlns='jabber:iq:browse'/>", "jabber:iq:browse",
         [](const TXMLTag& q) { EXPECT_EQ(q.ChildCount(), 0); }},
        {"<query xmlns='jabber:iq:avatar'/>", "jabber:iq:avatar",
         [](const TXMLTag& q) {
             EXPECT_EQ(q.ChildText("data"), QStringLiteral("QUJD"));
             ASSERT_TRUE(q.HasChild("data"));
             EXPECT_EQ(q.ChildrenNamed("data").Tag(0)->GetAttribute("mimetype"), QStringLiteral("image/png"));
         }},
        {"<query xmlns='http://jabber.org/protocol/disco#info' node='n&amp;1'/>",
         "http://jabber.org/protocol/disco#info",
         [](const TXMLTag& q) {
             EXPECT_EQ(q.GetAttribute("node"), QStringLiteral("n&1"));
             EXPECT_EQ(q.ChildCount(), 0);
         }},
        {"<query xmlns='http://jabber.org/protocol/disco#items'/>", "http://jabber.org/protocol/disco#items",
         [](const TXMLTag& q) {
             EXPECT_TRUE(q.GetAttribute("node").isEmpty());
             EXPECT_EQ(q.ChildCount(), 0);
         }},
    };
    for (const Case& c : cases) {
        const TXMLTag* answer = other->Ask(MainJid(), QStringLiteral("get"), QString::fromUtf8(c.query));
        ASSERT_TRUE(answer) << c.query;
        EXPECT_EQ(answer->GetAttribute("type"), QStringLiteral("result")) << answer->ToXml().toStdString();
        EXPECT_EQ(answer->GetAttribute("from"), MainJid());
        EXPECT_EQ(answer->GetAttribute("to"), other->c.Full());
        const TXMLTag* query = FirstChild(answer);
        ASSERT_TRUE(query) << c.query;
        EXPECT_EQ(query->Name(), "query");
        EXPECT_EQ(query->GetAttribute("xmlns"), QString::fromUtf8(c.xmlns));
        c.check(*query);
    }
    // The server answers last-activity queries for its clients, so the
    // main window's answer is produced here and travels to the asker: the
    // account's own other resource, who may see the presence. Another
    // account without a subscription learns nothing.
    Main->Status().TickCount = 7;
    Main->Status().AutoAway = true;
    Main->Status().AwaySince = 1000;
    Main->Hooks().TickClock = [] { return quint32(1000 + 65 * 1000 + 999); };
    std::unique_ptr<TXMLTag> refused = ParseXmlString(
        QStringLiteral("<iq type='get' id='last0' from='%1'><query xmlns='jabber:iq:last'/></iq>").arg(other->c.Full()).toUtf8());
    ASSERT_TRUE(refused);
    EXPECT_TRUE(Main->AnswerLastRequest(*refused));
    const TXMLTag* refusal = other->Wait([](const TXMLTag& iq) { return iq.GetAttribute("id") == u"last0"; });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->GetAttribute("type"), QStringLiteral("error"));
    EXPECT_FALSE(refusal->ToXml().contains(QStringLiteral("seconds")));
    std::unique_ptr<TXMLTag> last = ParseXmlString(
        QStringLiteral("<iq type='get' id='last1' from='%1'><query xmlns='jabber:iq:last'/></iq>").arg(own->c.Full()).toUtf8());
    ASSERT_TRUE(last);
    EXPECT_TRUE(Main->AnswerLastRequest(*last));
    const TXMLTag* lastAnswer = own->Wait([](const TXMLTag& iq) { return iq.GetAttribute("id") == u"last1"; });
    ASSERT_TRUE(FirstChild(lastAnswer));
    EXPECT_EQ(lastAnswer->GetAttribute("type"), QStringLiteral("result"));
    EXPECT_EQ(FirstChild(lastAnswer)->GetAttribute("xmlns"), QStringLiteral("jabber:iq:last"));
    EXPECT_EQ(FirstChild(lastAnswer)->GetAttribute("seconds"), QStringLiteral("3")) << "7 ticks of 500 ms";
    EXPECT_EQ(FirstChild(lastAnswer)->ChildText("IdleTime"), QString::fromLatin1(FormatDuration(65)));
    Main->Status().AutoAway = false;

    // The masquerade draws a client of its table.
    SetPref("misc/versionmasq", QStringLiteral("1"));
    const TXMLTag* masked = other->Ask(MainJid(), QStringLiteral("get"), QStringLiteral("<query xmlns='jabber:iq:version'/>"));
    ASSERT_TRUE(FirstChild(masked));
    EXPECT_TRUE(TVersionResponder::MasqueradeClients.contains(FirstChild(masked)->ChildText("name")));
    EXPECT_TRUE(TVersionResponder::MasqueradeSystems.contains(FirstChild(masked)->ChildText("os")));
}

TEST_F(RespondersOnServer, UnreadQueueGoesToTheOwnOtherResourceOnly)
{
    SetPref("popup/chat", QStringLiteral("0"));
    other->c.s.SendText(QStringLiteral("<message to='%1' type='chat'><body>wait &amp; see</body></message>").arg(MainJid()));
    ASSERT_TRUE(WaitUntil([&] { return Main->UnreadQueue(jidB) && Main->UnreadQueue(jidB)->Count() == 1; }, kWaitMs));
    const QString unread = QStringLiteral("<query xmlns='zirk:messages:unreaded'/>");

    // Another account gets nothing of the queue.
    other->c.s.SendText(QStringLiteral("<iq type='get' to='%1' id='steal'>%2</iq>").arg(MainJid(), unread));
    Sync(*other);
    EXPECT_FALSE(other->Has(QStringLiteral("zirk:messages:unreaded"), QStringLiteral("result")));
    ASSERT_TRUE(Main->UnreadQueue(jidB));
    EXPECT_EQ(Main->UnreadQueue(jidB)->Count(), 1);

    // The own other resource gets it, and the queue is empty then.
    own->c.s.SendText(QStringLiteral("<iq type='get' to='%1' id='fetch'>%2</iq>").arg(MainJid(), unread));
    const TXMLTag* answer = own->Wait([](const TXMLTag& iq) {
        return iq.GetAttribute("type") == u"result" && iq.ToXml().contains(QStringLiteral("zirk:messages:unreaded"));
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetAttribute("id"), QStringLiteral("fetch"));
    const TXMLTag* query = FirstChild(answer);
    ASSERT_TRUE(query);
    const TXMLTags messages = query->ChildrenNamed("message");
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Tag(0)->ChildText("body"), QStringLiteral("wait & see"));
    EXPECT_TRUE(SameBareJid(messages.Tag(0)->GetAttribute("from"), jidB));
    EXPECT_FALSE(messages.Tag(0)->GetAttribute("datetime").isEmpty());
    EXPECT_TRUE(!Main->UnreadQueue(jidB) || Main->UnreadQueue(jidB)->Count() == 0);
    const QString handedOver = messages.Tag(0)->ToXml();

    // Nothing left: an automatic reply.
    Main->Messages().UnreadBlink = false;
    own->c.s.SendText(QStringLiteral("<iq type='get' to='%1' id='again'>%2</iq>").arg(MainJid(), unread));
    const TZIMessage* reply = own->MessageWithSubject(QStringLiteral("Autoreply"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Body, Msg("main_There_is_no_unreaded_messages"));

    // Handed-over messages from another account are ignored; from the own
    // account they are queued as newly arrived.
    const QString result = QStringLiteral("<iq type='result' to='%1' id='handover'><query xmlns='zirk:messages:unreaded'>%2</query></iq>")
                               .arg(MainJid(), handedOver);
    other->c.s.SendText(result);
    Sync(*other);
    EXPECT_TRUE(!Main->UnreadQueue(jidB) || Main->UnreadQueue(jidB)->Count() == 0);
    const int spooled = SpoolCount();
    own->c.s.SendText(result);
    ASSERT_TRUE(WaitUntil([&] { return Main->UnreadQueue(jidB) && Main->UnreadQueue(jidB)->Count() == 1; }, kWaitMs));
    EXPECT_EQ(Main->UnreadQueue(jidB)->GetItem(0)->Body, QStringLiteral("wait & see"));
    EXPECT_EQ(SpoolCount(), spooled + 1);

    // The menu command asks the selected resource.
    Main->ContactView().MenuJid = own->c.Full();
    Main->UserFetchMessagesItemClick();
    EXPECT_TRUE(own->Wait([](const TXMLTag& iq) {
        return iq.GetAttribute("type") == u"get" && iq.ToXml().contains(QStringLiteral("zirk:messages:unreaded"));
    }));
}

// A message fetched from the own other resource keeps the time it first
// arrived there: in the queue, the reader, the spool and the history.
TEST_F(RespondersOnServer, HandedOverMessagesKeepTheTimeTheyFirstArrived)
{
    SetPref("popup/normal", QStringLiteral("0"));
    const QDateTime first(QDate::currentDate().addDays(-2), QTime(9, 41, 7));
    const QString stamp = QString::fromLatin1(FormatStamp(first));
    const QString message =
        QStringLiteral("<message type=\"normal\" from=\"%1/pc\" datetime=\"%2\"><body>from the day before</body></message>")
            .arg(jidB, stamp);
    const int spooled = SpoolCount();
    own->c.s.SendText(QStringLiteral("<iq type='result' to='%1' id='handover'><query xmlns='zirk:messages:unreaded'>%2</query></iq>")
                          .arg(MainJid(), message));
    ASSERT_TRUE(WaitUntil([&] { return Main->UnreadQueue(jidB) && Main->UnreadQueue(jidB)->Count() == 1; }, kWaitMs));
    EXPECT_EQ(Main->UnreadQueue(jidB)->GetItem(0)->DateTime, first);
    ASSERT_EQ(SpoolCount(), spooled + 1);
    bool spoolHolds = false;
    for (const QString& name : QDir(SpoolFolder()).entryList({QStringLiteral("*.msg")}, QDir::Files)) {
        QFile f(SpoolFolder() + u'/' + name);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("datetime=\"" + stamp.toLatin1() + '"'))
            spoolHolds = true;
    }
    EXPECT_TRUE(spoolHolds);

    // Read through the program: the reader shows the first arrival.
    Main->OpenMessageQueue(Main->UnreadQueue(jidB));
    TReadMessageForm* reader = nullptr;
    for (TXForm* form : TXForm::Forms()) {
        if (auto* r = qobject_cast<TReadMessageForm*>(form))
            reader = r;
    }
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->MsgReader->Message().Body, QStringLiteral("from the day before"));
    EXPECT_EQ(reader->MsgReader->Message().DateTime, first);

    // The history keeps it at that time.
    TStoreWriter::Wait();
    QStringList stored;
    for (const QDate& day : {first.date(), QDate::currentDate()}) {
        for (const auto& entry : ReadHistoryDay(HistoryDayFile(jidB, day))) {
            if (entry->ChildText("body") == u"from the day before")
                stored << entry->GetAttribute("datetime");
        }
    }
    EXPECT_EQ(stored, QStringList{stamp});
}

TEST_F(RespondersOnServer, LogoffIsObeyedFromTheOwnAccountOnly)
{
    const QString logoff = QStringLiteral("<query xmlns='zirk:logoff'/>");
    other->c.s.SendText(QStringLiteral("<iq type='set' to='%1' id='off1'>%2</iq>").arg(MainJid(), logoff));
    Sync(*other);
    EXPECT_TRUE(Main->Online);

    Main->ContactView().MenuJid = own->c.Full();
    Main->UserLogoffItemClick();
    EXPECT_TRUE(own->Wait([](const TXMLTag& iq) {
        return iq.GetAttribute("type") == u"set" && iq.ToXml().contains(QStringLiteral("zirk:logoff"));
    }));

    own->c.s.SendText(QStringLiteral("<iq type='set' to='%1' id='off2'>%2</iq>").arg(MainJid(), logoff));
    ASSERT_TRUE(WaitUntil([&] { return !Main->Online && !Main->Session->HasThread(); }, kWaitMs));
    EXPECT_EQ(Main->Status().OwnStatus, StatusOffline);
    EXPECT_FALSE(Main->Connection().AutoReconnect);
    EXPECT_FALSE(Main->Components().IdleTimer->isActive()) << "no reconnect countdown";
}

TEST_F(RespondersOnServer, VCardResultsFillAndEmptyTheCache)
{
    const QString file = TZIRKMainForm::VCardCacheFile(jidB);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_TRUE(other->Ask(QString(), QStringLiteral("set"),
                           QStringLiteral("<vCard xmlns='vcard-temp'><NICKNAME>Bee &amp; co</NICKNAME></vCard>")));
    Main->RequestCachedVCard(jidB + QStringLiteral("/somewhere"));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(file); }, kWaitMs));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    EXPECT_TRUE(bytes.startsWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?><vCard)")) << bytes.constData();
    std::unique_ptr<TXMLTag> card = LoadXmlFile(file);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->ChildText("NICKNAME"), QStringLiteral("Bee & co"));

    // An emptied card removes the copy.
    ASSERT_TRUE(other->Ask(QString(), QStringLiteral("set"), QStringLiteral("<vCard xmlns='vcard-temp'/>")));
    Main->Session->SendText(
        QStringLiteral("<iq type='get' to='%1' id='recheck'><vCard xmlns='vcard-temp'/></iq>").arg(jidB));
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(file); }, kWaitMs));
}

}  // namespace

namespace {

TEST_F(RespondersOnServer, SubscriptionRequestsFollowThePreferences)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<QByteArray, QString>> prefs;
        bool approved;     // "subscribed" reaches the asker
        bool askedBack;    // and a "subscribe" of the user
        bool refused;      // "unsubscribed" reaches the asker
        bool waits;        // the request waits in WaitingList
    };
    const QString domain = QString::fromUtf8(ejabberd.Domain());
    const Case cases[] = {
        {"waits", {}, false, false, false, true},
        {"auto", {{"misc/autoauth", QStringLiteral("1")}}, true, true, false, false},
        {"accept mask before reject mask",
         {{"misc/maskedautoauth", QStringLiteral("1")},
          {"misc/acceptmask", QStringLiteral("^subacc")},
          {"misc/maskedautoreject", QStringLiteral("1")},
          {"misc/rejectmask", QStringLiteral(".")}},
         true, true, false, false},
        {"invalid accept mask, reject mask",
         {{"misc/maskedautoauth", QStringLiteral("1")},
          {"misc/acceptmask", QStringLiteral("([")},
          {"misc/maskedautoreject", QStringLiteral("1")},
          {"misc/rejectmask", QStringLiteral("@") + domain + u'$'}},
         false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : {"misc/autoauth", "misc/maskedautoauth", "misc/maskedautoreject"})
            SetPref(key, QStringLiteral("0"));
        for (const auto& [key, value] : c.prefs)
            SetPref(key, value);
        const QByteArray user = UniqueName("subacc");
        TXmppClient asker(ejabberd, user, password, "sub");
        ASSERT_TRUE(asker.LogIn(true));
        asker.Available();
        asker.s.SendText(QStringLiteral("<presence to='%1' type='subscribe'><status>let me</status></presence>").arg(jidA));
        const QString bare = asker.Bare();
        if (c.waits) {
            ASSERT_TRUE(WaitUntil([&] { return Main->WaitingIndex(bare) >= 0; }, kWaitMs));
            EXPECT_EQ(Main->Lists().WaitingList.value(Main->WaitingIndex(bare)), bare + QStringLiteral("=let me"));
            continue;
        }
        if (c.approved) {
            EXPECT_TRUE(asker.WaitSubscription(QStringLiteral("subscribed"), jidA));
        }
        if (c.askedBack) {
            EXPECT_TRUE(asker.WaitSubscription(QStringLiteral("subscription"), jidA));
        }
        if (c.refused) {
            EXPECT_TRUE(asker.WaitSubscription(QStringLiteral("unsubscribed"), jidA));
        }
        EXPECT_LT(Main->WaitingIndex(bare), 0);
        EXPECT_EQ(asker.FindSubscription(QStringLiteral("subscribed"), jidA) != nullptr, c.approved);
    }
}

}  // namespace
