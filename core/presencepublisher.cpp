#include "core/presencepublisher.h"

#include "core/settings.h"
#include "core/zipresence.h"
#include "core/zisession.h"

namespace {

// Type index of the invisible and the unavailable presence.
constexpr int PresenceInvisible = 7;
constexpr int PresenceUnavailable = 5;

// The show sent for a status: 1-4 as they stand, none otherwise.
int ShowOf(int status) { return status >= 1 && status <= 4 ? status : 0; }

}  // namespace

QString TPresencePublisher::AvatarHash() const
{
    TZISettings* prefs = Preferences ? Preferences() : nullptr;
    return prefs ? prefs->ReadValue("avatar/hash", 0, QString()) : QString();
}

void TPresencePublisher::SendAvailablePresence(IZISession& session, const QString& to, const QString& signature) const
{
    const TOwnPresence own = OwnState();
    SendPresence(session, to, PresenceAvailable, ShowOf(own.Status), own.Message, own.Priority, signature, AvatarHash());
}

void TPresencePublisher::SendInvisiblePresence(IZISession& session) const
{
    const TOwnPresence own = OwnState();
    SendPresence(session, QString(), PresenceInvisible, 0, QString(), own.Priority, QString(), QString());
    if (OnInvisible)
        OnInvisible();
    // The status may have changed meanwhile: read it again.
    const TOwnPresence now = OwnState();
    const QStringList visible = VisibleList ? VisibleList() : QStringList();
    for (const QString& jid : visible)
        SendPresence(session, jid, PresenceAvailable, 0, now.Message, now.Priority, QString(), AvatarHash());
}

void TPresencePublisher::SendOwnPresence(IZISession& session, const QString& to) const
{
    const TOwnPresence own = OwnState();
    if (own.Status == StatusInvisible)
        SendPresence(session, to, PresenceInvisible, 0, own.Message, own.Priority, QString(), QString());
    else
        SendPresence(session, to, PresenceAvailable, own.Status, own.Message, own.Priority, QString(), QString());
}

void TPresencePublisher::SendInvisibleTo(IZISession& session, const QString& jid)
{
    SendPresence(session, jid, PresenceInvisible, 0, QString(), 0, QString(), QString());
}

void TPresencePublisher::SendTransportAway(IZISession& session, const QString& jid) const
{
    SendPresence(session, jid, PresenceUnavailable, 0, QString(), OwnState().Priority, QString(), QString());
}

void TPresencePublisher::SendTransportBack(IZISession& session, const QString& jid) const
{
    const TOwnPresence own = OwnState();
    SendPresence(session, jid, PresenceAvailable, own.Status, QString(), own.Priority, QString(), QString());
}
