#pragma once
// Answers last-activity queries: the seconds the main timer counted since
// its last keep-alive and, while away by itself, the idle time. The idle
// time tells as much as the presence does: only those who may see the
// user's presence get it; others get "forbidden".

#include <QString>

#include <functional>

class IZISession;
class TXMLTag;

inline const QString LastNamespace = QStringLiteral("jabber:iq:last");

// What the answer reports, as the main timer keeps it.
struct TLastActivity
{
    qint64 Ticks = 1;          // ticks since the last keep-alive
    qint64 TickMs = 500;       // the timer's interval
    bool AutoAway = false;     // away by itself
    quint32 AwaySince = 0;     // tick count of the last input then
};

// The system tick count in milliseconds (a steady clock).
quint32 SystemTickCount();

class TLastResponder
{
public:
    explicit TLastResponder(std::function<IZISession*()> session);

    // The stanza callback; consumes the query.
    bool AnswerLastRequest(TXMLTag& tag);

    // Whether the sender of a query may see the user's presence; null:
    // everyone may.
    std::function<bool(const QString& jid)> MaySeePresence;
    std::function<TLastActivity()> Activity;
    // Tick count in milliseconds; null: SystemTickCount.
    std::function<quint32()> TickClock;
    // After an answer went out: who asked, and the namespace.
    std::function<void(const QString& requester, const QString& kind)> OnAnswered;

private:
    std::function<IZISession*()> m_session;
};
