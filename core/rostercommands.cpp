/*
 * Turns menu commands into roster sets and presence. A roster command first changes the caller's
 * item object, then passes it to SendItems, which puts the SetXml text of its items into one iq.
 * The session is fetched anew for each sending; without one nothing goes out, though the item
 * objects are already changed. The bool results therefore tell whether the command was accepted,
 * not whether it was sent.
 */
#include "core/rostercommands.h"

#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zisession.h"

TRosterCommands::TRosterCommands(std::function<IZISession*()> session) : m_session(std::move(session)) {}

void TRosterCommands::SendItems(const QList<const TZIRosterItem*>& items)
{
    // m_session must hold a function, as calling an empty std::function throws; the function
    // itself may return null.
    IZISession* session = m_session();
    if (!session || items.isEmpty())
        return;
    // Three items give one iq whose query holds their three SetXml texts in a row.
    QString text = QStringLiteral("<iq type=\"set\" id=\"") + session->NewRequestId()
                   + QStringLiteral("\"><query xmlns=\"jabber:iq:roster\">");
    for (const TZIRosterItem* item : items)
        text += item->SetXml();
    session->SendText(text + QStringLiteral("</query></iq>"));
}

void TRosterCommands::Rename(TZIRosterItem& item, const QString& name)
{
    item.Name = name;
    SendItem(item);
}

bool TRosterCommands::MoveToGroup(TZIRosterItem& item, const QString& group)
{
    if (group.isEmpty())
        return false;
    item.SetGroup(group);
    SendItem(item);
    return true;
}

void TRosterCommands::Remove(TZIRosterItem& item)
{
    item.Subscription = SubscriptionRemove;
    SendItem(item);
}

void TRosterCommands::TogglePgpDefault(TZIRosterItem& item, const QString& mode)
{
    const QString name = QStringLiteral("pgpdef");
    // With mode A stored, choosing A writes an empty value and choosing B replaces A by B.
    item.SetProperty(name, item.GetProperty(name) == mode ? QString() : mode);
    SendItem(item);
}

bool TRosterCommands::ClearPgp(TZIRosterItem& item)
{
    if (item.GetPgpKey().isEmpty())
        return false;
    item.SetPgpKey(QString());
    SendItem(item);
    return true;
}

void TRosterCommands::SetIcon(TZIRosterItem& item, const QString& fileName)
{
    item.SetIcon(fileName);
    SendItem(item);
}

void TRosterCommands::Hide(TZIRosterItem& item)
{
    item.SetProperty(QStringLiteral("hidden"), QStringLiteral("true"));
    SendItem(item);
}

bool TRosterCommands::RenameGroup(const QList<TZIRosterItem*>& members, const QString& name,
                                  const QStringList& reserved)
{
    // Trimming serves the blank test only: the group gets the name as passed, and reserved names
    // are compared exactly, case included.
    if (name.trimmed().isEmpty() || reserved.contains(name))
        return false;
    // A list of its own, because a QList of pointers does not convert to a QList of const
    // pointers.
    QList<const TZIRosterItem*> items;
    for (TZIRosterItem* member : members) {
        member->SetGroup(name);
        items.append(member);
    }
    SendItems(items);
    return true;
}

void TRosterCommands::RemoveGroup(const QList<TZIRosterItem*>& members)
{
    QList<const TZIRosterItem*> items;
    for (TZIRosterItem* member : members) {
        // Takes the contact itself off the roster, not just out of the group.
        member->Subscription = SubscriptionRemove;
        items.append(member);
    }
    SendItems(items);
}

void TRosterCommands::SendPresence(const QString& to, int typeIndex, int show, const QString& status,
                                   int priority, const QString& avatarHash)
{
    // The leading :: picks the free function; without it the name would mean this method.
    if (IZISession* session = m_session())
        ::SendPresence(*session, to, typeIndex, show, status, priority, QString(), avatarHash);
}
