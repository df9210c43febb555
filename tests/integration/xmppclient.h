#pragma once
// One signed-in client of the integration tests: a session on a real
// server with its presence table, and what its events reported. Every wait
// runs the event loop (the reader thread hands its work over to it) and
// ends at a deadline.

#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "integration/peers.h"
#include "support/scriptedpeer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace zirk::test {

inline constexpr int ClientWaitMs = 20000;

struct TSubscriptionEntry
{
    QString Event; // "subscription", "subscribed", "unsubscribed"
    QString Jid;
    int Kind = -1;
    QString Status;
};

class TXmppClient
{
public:
    TXmppClient(const Peer& peer, const QByteArray& user, const QByteArray& password,
                const QByteArray& resource)
    {
        s.Server = QString::fromUtf8(peer.Domain());
        s.Host = QString::fromUtf8(peer.Host());
        s.Port = QString::number(peer.Port());
        s.Username = QString::fromUtf8(user);
        s.Password = QString::fromUtf8(password);
        s.Resource = QString::fromUtf8(resource);
        s.PoliteDisconnectDelayMs = 0;
        s.ConnectTimeoutMs = ClientWaitMs;
        s.OnLogin = [this](TZIRS*) { events << QStringLiteral("login"); };
        s.OnError = [this](TZIRS*, const QString& code, const QString& text) {
            events << QStringLiteral("error:") + code;
            errorText = text;
        };
        s.OnDisconnect = [this](TZIRS*) { events << QStringLiteral("disconnect"); };
        s.OnIQ = [this](TZIRS*, TXMLTag& tag) {
            events << QStringLiteral("iq:") + tag.GetAttribute("id") + u':' + tag.GetAttribute("type");
        };
        s.OnRoster = [this](TZIRS*, const TXMLTag* tag) {
            ++rosterChanges;
            if (tag && tag->GetAttribute("type") == u"set")
                ++rosterPushes;
        };
        s.OnMessage = [this](TZIRS*, std::unique_ptr<TZIMessage> message, TXMLTag&) {
            messages.push_back(std::move(message));
        };
        s.OnPresence = [this](TZIRS*, TXMLTag& tag) { presences.ParsePresence(tag); };
        const auto subscription = [this](const QString& event) {
            return [this, event](TZIRS*, const QString& jid, int kind, const QString& status, TXMLTag&) {
                subscriptions.push_back({event, jid, kind, status});
            };
        };
        s.OnSubscription = subscription(QStringLiteral("subscription"));
        s.OnSubscribed = subscription(QStringLiteral("subscribed"));
        s.OnUnsubscribed = subscription(QStringLiteral("unsubscribed"));
    }
    ~TXmppClient()
    {
        if (s.HasThread())
            s.Disconnect(true);
        // The reader threads end before the session goes.
        WaitUntil([this] { return s.ReaderThreadCount() == 0; }, ClientWaitMs);
    }
    TXmppClient(const TXmppClient&) = delete;
    TXmppClient& operator=(const TXmppClient&) = delete;

    // Connects (registering the account first when asked) and waits for
    // the log-in or its refusal.
    bool LogIn(bool registerFirst = false)
    {
        events.clear();
        s.Connect(registerFirst);
        WaitUntil([this] { return events.contains(QStringLiteral("login")) || events.contains(QStringLiteral("disconnect")); },
                  ClientWaitMs);
        return events.contains(QStringLiteral("login"));
    }

    // Asks for the roster and waits until it has been applied.
    bool FetchRoster()
    {
        const int before = rosterChanges;
        s.RequestRoster();
        return WaitUntil([&] { return rosterChanges > before; }, ClientWaitMs);
    }

    // Sends available presence (and so receives offline messages and the
    // presences of the contacts).
    void Available(int show = 0, const QString& status = QString(), int priority = 0)
    {
        s.SendPresence(QString(), PresenceAvailable, show, status, priority, QString(), QString());
    }

    // Asks jid for its software version; true when it answered, as a
    // resource that is online does.
    bool AnswersVersion(const QString& jid)
    {
        const QString id = s.NewRequestId();
        s.SendText(QStringLiteral("<iq type='get' to='%1' id='%2'><query xmlns='jabber:iq:version'/></iq>").arg(jid, id));
        const QString answer = QStringLiteral("iq:") + id + u':';
        WaitUntil([&] { return events.contains(answer + QStringLiteral("result"))
                               || events.contains(answer + QStringLiteral("error")); },
                  ClientWaitMs);
        return events.contains(answer + QStringLiteral("result"));
    }

    // Asks until the program's resource jid answers, every 200 ms; false
    // when it has not within ms or the program ended first.
    bool WaitForProgram(const QString& jid, const QProcess& program, int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && program.state() == QProcess::Running) {
            if (AnswersVersion(jid))
                return true;
            WaitUntil([] { return false; }, 200);
        }
        return false;
    }

    bool Wait(const QString& event) const
    {
        return WaitUntil([&] { return events.contains(event); }, ClientWaitMs);
    }

    // The first message whose body is body, once it is there.
    TZIMessage* WaitMessage(const QString& body)
    {
        TZIMessage* found = nullptr;
        WaitUntil(
            [&] {
                for (const auto& m : messages) {
                    if (m->Body == body) {
                        found = m.get();
                        return true;
                    }
                }
                return false;
            },
            ClientWaitMs);
        return found;
    }

    bool WaitSubscription(const QString& event, const QString& bareJid) const
    {
        return WaitUntil([&] { return FindSubscription(event, bareJid) != nullptr; }, ClientWaitMs);
    }
    const TSubscriptionEntry* FindSubscription(const QString& event, const QString& bareJid) const
    {
        for (const TSubscriptionEntry& e : subscriptions) {
            if (e.Event == event && e.Jid.compare(bareJid, Qt::CaseInsensitive) == 0)
                return &e;
        }
        return nullptr;
    }

    QString Bare() const { return s.Username + u'@' + s.Server; }
    QString Full() const { return s.GetMyJid(); }

    TZIRS s;
    TZIPresences presences{&s};
    QStringList events;
    QString errorText;
    int rosterChanges = 0;
    int rosterPushes = 0;
    std::vector<std::unique_ptr<TZIMessage>> messages;
    std::vector<TSubscriptionEntry> subscriptions;
};

} // namespace zirk::test
