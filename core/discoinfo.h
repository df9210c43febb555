#pragma once
// Discovery information of one entity (and node): its identities and
// features, and the features the client can act on.
#include "core/entityquery.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class IZISession;
class TXMLTag;

inline const QString DiscoInfoNamespace = QStringLiteral("http://jabber.org/protocol/disco#info");

struct TKnownFeature
{
    const char* Feature;
    int Picture;
};
// The features with an action, in table order.
constexpr TKnownFeature KnownFeatures[] = {
    {"jabber:iq:register", 65},
    {"jabber:iq:search", 26},
    {"jabber:iq:conference", 38},
    {"http://jabber.org/protocol/muc", 38},
    {"jabber:iq:gateway", 64},
    {"vcard-temp", 68},
    {"jabber:iq:time", 67},
    {"jabber:iq:version", 55},
    {"jabber:iq:browse", 83},
    {"http://jabber.org/protocol/disco#info", 28},
    {"http://jabber.org/protocol/disco#items", 28},
    {"jabber:iq:data", 106},
    {"jabber:iq:last", 79},
    {"http://jabber.org/protocol/stats", 151},
};
constexpr int KnownFeatureCount = int(std::size(KnownFeatures));
// The row of the discovery information feature itself (no action).
constexpr int DiscoInfoFeatureRow = 9;
// Row of feature (compared exactly); -1 when unknown.
int KnownFeatureIndex(const QString& feature);

struct TDiscoIdentity
{
    QString Category;
    QString Type;
    QString Name;
};

struct TDiscoInfo
{
    std::vector<TDiscoIdentity> Identities;
    QStringList Features;
};

// Bounds against hostile answers.
constexpr int MaxDiscoRows = 2000;

// Reads the disco#info queries of an answer.
TDiscoInfo ParseDiscoInfo(const TXMLTag& answer);

class TDiscoInfoQuery
{
public:
    explicit TDiscoInfoQuery(IZISession& session) : m_request(session) {}

    // Asks jid (and node) for its information; nothing while a query runs.
    void Query(const QString& jid, const QString& node);

    bool Querying() const { return m_request.Running(); }
    // The session is gone.
    void Forget() { m_request.Forget(); }
    QString Jid;
    QString Node;

    std::function<void(const TDiscoInfo& info)> OnInfo;
    // An error answer ("[code] text").
    std::function<void(const QString& text)> OnError;
    // An answer of another type.
    std::function<void()> OnUnexpected;

private:
    TEntityRequest m_request;
};
