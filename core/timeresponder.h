#pragma once
// Answers time queries with the local time, its zone and its display form.

#include <QDateTime>
#include <QString>

#include <functional>

class IZISession;
class TXMLTag;

inline const QString TimeNamespace = QStringLiteral("jabber:iq:time");

class TTimeResponder
{
public:
    explicit TTimeResponder(std::function<IZISession*()> session);

    // The stanza callback; consumes the query.
    bool AnswerTimeRequest(TXMLTag& tag);

    // The "utc" of a time answer: local time plus the standard bias, one
    // hour less while daylight-saving time is in force.
    static QDateTime TimeAnswerUtc(const QDateTime& local, int standardOffsetSeconds, bool daylight);

    // The local time; null: the system clock.
    std::function<QDateTime()> TimeNow;
    // After an answer went out: who asked, and the namespace.
    std::function<void(const QString& requester, const QString& kind)> OnAnswered;

private:
    std::function<IZISession*()> m_session;
};
