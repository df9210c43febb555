/*
 * Checks a new contact, builds its roster set and sends it with the presences that go with it. The
 * sending step does not run the check itself, so a caller has to ask CanAddContact first. No
 * answer is awaited: the set and the presences go out one after another.
 */
#include "core/newcontact.h"

#include "core/jid.h"
#include "core/xmltag.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zisession.h"

bool IsInternalGroupName(const QString& name)
{
    // The comparison is exact and case-sensitive: "bookmarks" is refused, "Bookmarks" passes.
    for (const char* internal : {"my_own_resources", "bookmarks", "agents", "not_in_roster"}) {
        if (name == QLatin1String(internal))
            return true;
    }
    return false;
}

bool CanAddContact(const TNewContact& contact, const TZIRoster* roster, const QString& ownJid)
{
    if (IsInternalGroupName(contact.Group))
        return false;
    if (contact.Group.isEmpty() || contact.Jid.isEmpty() || contact.Nick.isEmpty() || contact.RequestText.isEmpty())
        return false;
    // Without a roster the duplicate check is skipped.
    if (roster && roster->Find(contact.Jid))
        return false;
    const TJidParts parts = SplitJid(contact.Jid);
    if (parts.User.isEmpty() && !contact.AllowTransport)
        return false;
    if (parts.Host.isEmpty())
        return false;
    return !SameBareJid(contact.Jid, ownJid);
}

std::unique_ptr<TXMLTag> NewContactRosterSet(const TNewContact& contact)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", RosterNamespace);
    TXMLTag* item = query->AddChild("item");
    item->SetAttribute("jid", contact.Jid);
    item->SetAttribute("name", contact.Nick);
    item->AddTextChild("group", contact.Group);
    if (contact.AutoAuth) {
        TXMLTag* x = item->AddChild("x");
        x->SetAttribute("xmlns", RosterAdvNamespace);
        x->AddTextChild("autoauth", QStringLiteral("true"));
    }
    return iq;
}

void SendNewContact(IZISession& session, const TNewContact& contact, TZIRoster* roster)
{
    // Held before the set is sent, so the value is already there when the server sends the item
    // back.
    if (roster && contact.AutoAuth)
        roster->HoldProperty(contact.Jid, QStringLiteral("autoauth"), QStringLiteral("true"));
    session.SendTag(NewContactRosterSet(contact));
    // Positions in PresenceTypeNames: reordering that table would change what is sent here.
    const int subscribe = 0, subscribed = 1;  // PresenceTypeNames
    if (contact.Subscribe)
        SendPresence(session, contact.Jid, subscribe, 0, contact.RequestText, 0, QString(), QString());
    if (contact.Granting)
        SendPresence(session, contact.Jid, subscribed, 0, QString(), 0, QString(), QString());
}
