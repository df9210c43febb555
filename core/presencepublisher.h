#pragma once
// The own presence as it goes out: available with the own show, status,
// priority, signature and avatar hash; invisible, with the visible list
// still seeing the status; to a single contact or service; services taken
// offline during auto-away and back.

#include <QString>
#include <QStringList>

#include <functional>

class IZISession;
class TZISettings;

// Values of the own status (also the numbers of the status pictures).
inline constexpr int StatusOnline = 0;
inline constexpr int StatusChat = 1;
inline constexpr int StatusAway = 2;
inline constexpr int StatusXa = 3;
inline constexpr int StatusDnd = 4;
inline constexpr int StatusOffline = 5;
inline constexpr int StatusInvisible = 84;
inline constexpr int StatusChoosing = -1;

// The own status the presences carry.
struct TOwnPresence
{
    int Status = StatusOffline;
    QString Message;
    int Priority = 0;
};

class TPresencePublisher
{
public:
    // Available to to (everyone when empty), with the show of the status.
    void SendAvailablePresence(IZISession& session, const QString& to, const QString& signature) const;
    // Invisible to everyone, then available to every JID of VisibleList.
    void SendInvisiblePresence(IZISession& session) const;
    // The own presence, invisible when the status is, without show mapping,
    // signature or avatar hash: for services kept connected.
    void SendOwnPresence(IZISession& session, const QString& to) const;
    // Invisible to one JID.
    static void SendInvisibleTo(IZISession& session, const QString& jid);
    // A service goes offline with the user, and comes back.
    void SendTransportAway(IZISession& session, const QString& jid) const;
    void SendTransportBack(IZISession& session, const QString& jid) const;

    std::function<TOwnPresence()> Own;
    std::function<QStringList()> VisibleList;
    // The preferences read ("avatar/hash"); null: none.
    std::function<TZISettings*()> Preferences;
    // After the invisible presence, before the visible list gets its own.
    std::function<void()> OnInvisible;

private:
    TOwnPresence OwnState() const { return Own ? Own() : TOwnPresence(); }
    QString AvatarHash() const;
};
