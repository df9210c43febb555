#pragma once
// A discovery object: one entity on the network and the entities below it,
// filled by asking the entity with browse (jabber:iq:browse) or service
// discovery (disco#items, then optionally disco#info), with a fall-back from
// browse to discovery when browse is refused.

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class IZISession;
class TXMLTag;
class TZIObject;

inline const std::array<QString, 8> BrowseCategoryNames = {
    QStringLiteral("item"),        QStringLiteral("service"), QStringLiteral("conference"),
    QStringLiteral("application"), QStringLiteral("headline"), QStringLiteral("render"),
    QStringLiteral("keyword"),     QStringLiteral("user")};

// Kind of an object filled from a discovery item.
inline constexpr int KindDisco = 8;

class TZIObjects
{
public:
    int Count() const { return int(FItems.size()); }
    TZIObject* GetItem(int index) const;
    // The first child whose bare JID equals jid's, ignoring case.
    TZIObject* Find(const QString& jid) const;
    void Add(std::unique_ptr<TZIObject> object);
    void Clear();

private:
    std::vector<std::unique_ptr<TZIObject>> FItems;
};

class TZIObject
{
public:
    explicit TZIObject(IZISession* session);
    // Cancels an outstanding request: its callback is removed and its answer
    // dropped.
    ~TZIObject();
    TZIObject(const TZIObject&) = delete;
    TZIObject& operator=(const TZIObject&) = delete;

    // Copies the description, not the children, the request or the events.
    void Assign(const TZIObject& other);

    // Start a request; nothing while one is pending.
    void RequestBrowse(const QString& jid);
    void RequestItems(const QString& jid, const QString& node = QString());
    // disco#info alone, for an entity known from a disco item: its
    // features, identity and name; the children stay. An error fires
    // OnError.
    void RequestDiscoInfo(const QString& jid, const QString& node = QString());

    // The answer handlers; each consumes the answer.
    bool HandleBrowseResult(TXMLTag& iq);
    bool HandleItemsResult(TXMLTag& iq);
    bool HandleInfoResult(TXMLTag& iq);

    QString RequestId;
    int CallbackId = -1;
    int Failures = 0;
    QString Jid;
    QString Name;
    int Kind = -1;
    QString Type;
    QString Category;
    QStringList Features;
    IZISession* Session = nullptr;
    TZIObjects Children;
    std::function<void(TZIObject* sender)> OnReady;
    std::function<void(TZIObject* sender, const QString& code, const QString& text)> OnError;
    bool Pending = false;
    bool IsDisco = false;
    QString Node;
    bool FallbackToDisco = false;
    bool RequestInfo = false;
    bool Done = false;

private:
    void StartRequest(const QString& jid);
    void Register(bool (TZIObject::*handler)(TXMLTag&));
    void SendInfoRequest();
    void ParseBrowseItem(const TXMLTag& element);
    void ParseDiscoItem(const TXMLTag& element);
    void Fail(const TXMLTag& iq);
    bool AnswersRequest(const TXMLTag& iq) const;
    // AnswersRequest, then marks the request as answered.
    bool TakeAnswer(const TXMLTag& iq);
};
