#pragma once
// Statistics of a server or service in two steps: the names, then the
// values of all of them.
#include "core/entityquery.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class IZISession;
class TXMLTag;

inline const QString StatsNamespace = QStringLiteral("http://jabber.org/protocol/stats");
// Bound against hostile answers.
constexpr int MaxStatNames = 2000;

struct TStatRow
{
    QString Name;
    QString Units;
    // The value and its readable form.
    QString Value;
};

// "512B", "1.5K", "2K", "5M" (locale's decimal separator).
QString FormatStatSize(qint64 bytes);
// The value followed by its readable form for seconds and bytes.
QString StatValueText(const QString& units, const QString& value);

class TStatQuery
{
public:
    explicit TStatQuery(IZISession& session) : m_request(session) {}

    // First step: which statistics exist.
    void Query(const QString& jid, const QString& node);
    // Forgets the running step; its late answer is dropped.
    void Cancel() { m_request.Stop(true); }
    // The session is gone.
    void Forget() { m_request.Forget(); }

    QString Jid;
    QString Node;
    QStringList StatNames;

    // A step's request went out with this id.
    std::function<void(const QString& id)> OnRequest;
    std::function<void(const std::vector<TStatRow>& rows)> OnValues;
    // An error answer in either step ("[code] text").
    std::function<void(const QString& text)> OnError;

private:
    std::unique_ptr<TXMLTag> Request() const;
    void ReceiveNames(TXMLTag& answer);
    void ReceiveValues(TXMLTag& answer);

    TEntityRequest m_request;
};
