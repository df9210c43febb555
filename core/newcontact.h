#pragma once
// Adding a contact to the roster: when the entry may be added, and what is
// sent for it (the roster set, the request for the contact's presence and
// the grant of the contact's own request).

#include <QString>

#include <memory>

class IZISession;
class TXMLTag;
class TZIRoster;

// The internal names of the special groups a contact cannot be put into.
bool IsInternalGroupName(const QString& name);

// What the user entered for a new contact.
struct TNewContact
{
    QString Jid;
    QString Nick;
    QString Group;
    QString RequestText;
    bool AllowTransport = false;  // a JID without user part may be added
    bool AutoAuth = false;        // the contact's requests are granted unasked
    bool Subscribe = true;        // ask for the contact's presence
    bool Granting = false;        // the contact's own request is accepted
};

// True when the entry may be added: no internal group; group, JID, nick and
// request text given; the JID not in the roster, with a host part, with a
// user part unless AllowTransport, and not the own bare JID.
bool CanAddContact(const TNewContact& contact, const TZIRoster* roster, const QString& ownJid);

// The roster set of the contact (an iq without id).
std::unique_ptr<TXMLTag> NewContactRosterSet(const TNewContact& contact);

// Sends the roster set, then "subscribe" with the request text when
// Subscribe, then "subscribed" when Granting. With a roster, the item's
// automatic authorisation is kept there too: servers that drop the
// property element send the item back without it.
void SendNewContact(IZISession& session, const TNewContact& contact, TZIRoster* roster = nullptr);
