#pragma once
// The roster of the signed-in account (jabber:iq:roster): one TZIRosterItem
// per contact, found by bare JID without regard to case, and a separate list
// of hidden items. Items carry named properties that travel inside the item
// as an "x" element of the namespace "zirk:x:adv".

#include "core/keyeditems.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class IZISession;
class TXMLTag;
class TZIPresence;

// Values of TZIRosterItem::Subscription.
inline const std::array<QString, 5> SubscriptionNames = {
    QString(), QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("both"),
    QStringLiteral("remove")};

inline constexpr int SubscriptionNone = 0;
inline constexpr int SubscriptionFrom = 1;
inline constexpr int SubscriptionTo = 2;
inline constexpr int SubscriptionBoth = 3;
inline constexpr int SubscriptionRemove = 4;
// Values of TZIRosterItem::Ask (indexes into PresenceTypeNames).
inline constexpr int AskSubscribe = 0;
inline constexpr int AskUnsubscribe = 2;
inline constexpr int AskNone = 4;

inline const QString RosterNamespace = QStringLiteral("jabber:iq:roster");
inline const QString RosterAdvNamespace = QStringLiteral("zirk:x:adv");

// The key of a JID in the roster: its bare JID in lower case.
QString RosterKey(const QString& jid);
// The JIDs of the items a roster iq names (a push's few, or the whole
// roster), in order.
QStringList RosterIqJids(const TXMLTag& iq);

class TZIRosterItem
{
public:
    TZIRosterItem() = default;
    TZIRosterItem(const TZIRosterItem&) = delete;
    TZIRosterItem& operator=(const TZIRosterItem&) = delete;

    // Lines "name=value".
    QStringList Properties;
    IZISession* Session = nullptr;
    QString Jid;
    QString Name;
    int Subscription = SubscriptionNone;
    int Ask = AskNone;
    QString ItemType;
    QStringList Groups;
    // Linked by the main window; not owned.
    TZIPresence* Presence = nullptr;

    // Copies everything but Session and Presence.
    void Assign(const TZIRosterItem& other);

    // Empty when absent. An empty value removes the property.
    QString GetProperty(const QString& name) const;
    void SetProperty(const QString& name, const QString& value);

    bool IsAutoAuth() const { return GetProperty(QStringLiteral("autoauth")) == u"true"; }
    QString GetComments() const { return GetProperty(QStringLiteral("comments")); }
    void SetComments(const QString& v) { SetProperty(QStringLiteral("comments"), v); }
    QString GetIcon() const { return GetProperty(QStringLiteral("icon")); }
    void SetIcon(const QString& v) { SetProperty(QStringLiteral("icon"), v); }
    QString GetPgpKey() const { return GetProperty(QStringLiteral("pgp")); }
    void SetPgpKey(const QString& v) { SetProperty(QStringLiteral("pgp"), v); }
    QString GetSms() const { return GetProperty(QStringLiteral("sms")); }
    void SetSms(const QString& v) { SetProperty(QStringLiteral("sms"), v); }
    // Code pages: 0 when absent or not a number.
    int GetCodePageFrom() const;
    void SetCodePageFrom(int codePage);
    int GetCodePageTo() const;
    void SetCodePageTo(int codePage);

    // The first group, or "Unfiled" for none or a special group.
    QString GetGroup() const;
    // The same with the language's names of the default and the waiting
    // group given, for callers that ask for many items.
    QString GetGroup(const QString& defaultName, const QString& waitingName) const;
    // The same without a copy: the item's first group, or a lasting
    // "Unfiled".
    const QString& GroupOf(const QString& defaultName, const QString& waitingName) const;
    // Replaces (or with an empty text deletes) the first group.
    void SetGroup(const QString& group);

    // The "item" element as text, as the roster cache keeps it.
    QString ToXml() const;
    // The same as a roster set sends it: without "ask", and with a
    // subscription only when it is "remove".
    QString SetXml() const;
    // Sends the item to the server as a roster set.
    void SendUpdate() const;

private:
    QString ItemXml(bool forSet) const;
};

class TZIRoster
{
public:
    explicit TZIRoster(IZISession* session = nullptr);
    ~TZIRoster();
    TZIRoster(const TZIRoster&) = delete;
    TZIRoster& operator=(const TZIRoster&) = delete;

    IZISession* Session = nullptr;

    // Items, in the order of their keys.
    int Count() const { return FItems.Count(); }
    TZIRosterItem* GetItem(int index) const;
    void Delete(int index);
    // Frees every item of Items; hidden items stay.
    void Clear();
    // Not found for hidden items.
    TZIRosterItem* Find(const QString& jid) const;
    // Merges one item; returns its index in Items or -1.
    int AddItem(std::unique_ptr<TZIRosterItem> item);
    // Applies the items of a jabber:iq:roster query element.
    void ParseQuery(const TXMLTag& query);

    // Sets a property of jid's item, or, before the item is there, keeps it
    // for the item: the server's roster push may come without the property
    // element, and the item takes what is kept.
    void HoldProperty(const QString& jid, const QString& name, const QString& value);

    // Hidden items in insertion order, keyed by the JID as received.
    int HiddenCount() const { return int(FHidden.size()); }
    TZIRosterItem* GetHidden(int index) const;

    // The roster cache file. Loading replaces both lists; a missing or
    // broken file leaves the roster empty.
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName) const;
    // The same from and to an element tree / text, for callers that hold one.
    // LoadFromText adds to what is held, as LoadFromTree does.
    void LoadFromTree(const TXMLTag& root);
    void LoadFromText(const QByteArray& utf8);
    QString CacheText() const;

    // The session's roster handling: applies an iq's roster queries (a
    // result, or a push from the own account) and tells OnRoster unless an
    // update is in progress. True when the iq was taken.
    bool HandleRosterIq(const TXMLTag& iq);
    void BeginRosterUpdate();
    void EndRosterUpdate();
    int RosterUpdateLevel() const { return FUpdateLevel; }
    // The roster changed: the iq that changed it, or nullptr after an update.
    std::function<void(const TXMLTag* iq)> OnRoster;

    // True once when a roster change cleared jid's pending "subscribe" ask
    // without granting the subscription: the contact refused our request.
    // Servers push that change before they pass the refusal on.
    bool TakeWithdrawnAsk(const QString& jid);
    // True once when a roster change cleared jid's pending "subscribe" ask
    // by granting the subscription: the contact approved our request.
    bool TakeGrantedAsk(const QString& jid);

private:
    void Insert(std::unique_ptr<TZIRosterItem> item);
    // Applies one item element of a roster query.
    void ParseItem(const TXMLTag& element);
    // Reads the items of a text in the form CacheText writes; false (and
    // nothing read) for any other text.
    bool LoadItemsFromText(const QString& text);
    void RemoveHiddenFor(const QString& jid);
    QStringList HeldProperties(const QString& jid) const;

    TKeyedItems<TZIRosterItem> FItems;
    std::vector<std::pair<QString, std::unique_ptr<TZIRosterItem>>> FHidden;
    // Properties of items dropped by Clear, by key: the server may send the
    // items again without them.
    QHash<QString, QStringList> FHeldProperties;
    // Keys of items whose pending request a roster change withdrew.
    QSet<QString> FWithdrawnAsks;
    // Keys of items whose pending request a roster change granted.
    QSet<QString> FGrantedAsks;
    int FUpdateLevel = 0;
};
