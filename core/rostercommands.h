#pragma once
// What the contact, service and group menus change on the server: roster
// sets of one item or of a whole group, and presence sent to contacts.
// The roster itself follows the server's push.

#include <QList>
#include <QStringList>
#include <QString>

#include <functional>

class IZISession;
class TZIRosterItem;

class TRosterCommands
{
public:
    explicit TRosterCommands(std::function<IZISession*()> session);

    // One roster set holding the items.
    void SendItems(const QList<const TZIRosterItem*>& items);
    void SendItem(const TZIRosterItem& item) { SendItems({&item}); }

    // Contact commands; each sends the changed item.
    void Rename(TZIRosterItem& item, const QString& name);
    // The group becomes the item's first group; false (nothing sent) for
    // an empty name.
    bool MoveToGroup(TZIRosterItem& item, const QString& group);
    void Remove(TZIRosterItem& item);
    // "pgpdef" set to mode, or removed when it already holds it.
    void TogglePgpDefault(TZIRosterItem& item, const QString& mode);
    // Removes "pgp"; false (nothing sent) when the item has none.
    bool ClearPgp(TZIRosterItem& item);
    // "icon" set to the pack's file name; an empty name removes it.
    void SetIcon(TZIRosterItem& item, const QString& fileName);
    void Hide(TZIRosterItem& item);

    // Group commands: one roster set for all members.
    // False (nothing sent) for a blank name or one of the reserved names
    // (those of the special groups).
    bool RenameGroup(const QList<TZIRosterItem*>& members, const QString& name, const QStringList& reserved);
    void RemoveGroup(const QList<TZIRosterItem*>& members);

    // Presence of PresenceTypeNames[typeIndex] (PresenceAvailable: none)
    // with show, status, priority and avatar hash.
    void SendPresence(const QString& to, int typeIndex, int show = 0, const QString& status = QString(),
                      int priority = 0, const QString& avatarHash = QString());

private:
    std::function<IZISession*()> m_session;
};
