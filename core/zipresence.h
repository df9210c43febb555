#pragma once
// The presence table: one TZIPresence per bare JID with the contact's online
// resources, fed with every presence stanza; and the presence builder that
// every window sends its presence through.

#include "core/keyeditems.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class IZISession;
class TXMLTag;
class TZIPresence;

inline const std::array<QString, 5> ShowNames = {
    QString(), QStringLiteral("chat"), QStringLiteral("away"), QStringLiteral("xa"),
    QStringLiteral("dnd")};

inline const std::array<QString, 8> PresenceTypeNames = {
    QStringLiteral("subscribe"),    QStringLiteral("subscribed"),
    QStringLiteral("unsubscribe"),  QStringLiteral("unsubscribed"),
    QString(),                      QStringLiteral("unavailable"),
    QStringLiteral("error"),        QStringLiteral("invisible")};

// Show values of a resource beyond ShowNames.
inline constexpr int ShowUnavailable = 5;
inline constexpr int ShowError = 6;
// Index of the available presence (no type attribute) in PresenceTypeNames.
inline constexpr int PresenceAvailable = 4;

class TZIResource
{
public:
    TZIPresence* Presence = nullptr;
    int Show = 0;
    QString Status;
    QString Resource;
    QString AvatarHash;
    QString Signature;
    // Local time of the presence's delay stamp; invalid when it had none.
    QDateTime Stamp;

    // AvatarHash when it is exactly 40 characters long, else empty.
    QString GetAvatarHash() const;
};

class TZIPresence
{
public:
    // The bare JID as first received.
    QString Jid;
    std::vector<std::unique_ptr<TZIResource>> Resources;
    bool IsError = false;
    QString ErrorText;
    QString ErrorCode;
};

class TZIPresences
{
public:
    using TChangeEvent = std::function<void(TZIPresences* sender, const QString& jid, int show,
                                            TZIPresence* presence, TZIResource* resource)>;

    explicit TZIPresences(IZISession* session = nullptr);
    ~TZIPresences();
    TZIPresences(const TZIPresences&) = delete;
    TZIPresences& operator=(const TZIPresences&) = delete;

    IZISession* Session = nullptr;
    // Jid is the sender as received; presence and resource are what changed
    // (none when they were removed).
    TChangeEvent OnChange;

    // Applies one presence stanza; true when something changed.
    bool ParsePresence(const TXMLTag& tag);
    TZIPresence* Find(const QString& jid) const;
    // The resource of jid's record whose name equals jid's resource.
    TZIResource* FindResource(const QString& fullJid) const;

    // Finds the presences of JIDs asked in the order of their keys (bare
    // JIDs in lower case: the roster's order) at the cost of a walk over
    // the table; valid while the table does not change.
    class TOrderedFinder
    {
    public:
        explicit TOrderedFinder(const TZIPresences& presences) : FItems(presences.FItems) {}
        TZIPresence* Find(const QString& jid);
        // The same for a bare JID already in lower case.
        TZIPresence* FindKey(const QString& key);

    private:
        TKeyedItems<TZIPresence>::TOrderedFinder FItems;
    };

    // The same for a run of contacts shown at once (a build of the contact
    // list): the keys are compared where they lie, without a copy, and the
    // table is walked from its first entry on.
    class TKeyWalk
    {
    public:
        explicit TKeyWalk(const TZIPresences& presences) : FItems(presences.FItems), FCount(presences.FItems.Count())
        {
        }
        TZIPresence* Find(const QString& jid);
        TZIPresence* FindKey(const QString& key);

    private:
        // The first position in [from, to) whose key is not below key.
        size_t LowerBound(size_t from, size_t to, QStringView key) const;

        // Never asked to search: Ahead(i) is the entry at position i.
        TKeyedItems<TZIPresence>::TOrderedFinder FItems;
        size_t FCount;
        // Every entry before it is below the last key asked, or that key.
        size_t FAt = 0;
    };

    int Count() const { return FItems.Count(); }
    TZIPresence* GetItem(int index) const;
    void Delete(int index);
    void Clear();

private:
    TKeyedItems<TZIPresence> FItems;
};

// The presence stanza as text. TypeIndex indexes PresenceTypeNames (4 sends
// no type); ShowIndex 1 to 4 sends a show, anything else none.
QString PresenceText(const QString& to, int typeIndex, int showIndex, const QString& status,
                     int priority, const QString& signature, const QString& avatarHash);
// Sends PresenceText through the session.
void SendPresence(IZISession& session, const QString& to, int typeIndex, int showIndex,
                  const QString& status, int priority, const QString& signature,
                  const QString& avatarHash);
