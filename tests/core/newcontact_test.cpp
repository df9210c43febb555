// A new contact: when it may be added, and the stanzas that add it.
#include "core/newcontact.h"

#include "core/xmltag.h"
#include "core/ziroster.h"
#include "modelsupport.h"

namespace {

// Passes CanAddContact as it stands, which the case "complete" confirms, so a case that alters one
// field shows the effect of that field alone. Flags not set here keep the defaults of TNewContact.
TNewContact Romeo()
{
    TNewContact c;
    c.Jid = QStringLiteral("romeo@example.org");
    c.Nick = QStringLiteral("Romeo");
    c.Group = QStringLiteral("Friends");
    c.RequestText = QStringLiteral("let me see");
    return c;
}

TEST(NewContact, WhenItMayBeAdded)
{
    TZIRoster roster;
    auto known = std::make_unique<TZIRosterItem>();
    known->Jid = QStringLiteral("Juliet@Example.org");
    roster.AddItem(std::move(known));
    const QString own = QStringLiteral("me@example.org/home");
    struct Case
    {
        const char* name;
        std::function<void(TNewContact&)> change;
        bool allowed;
    } const cases[] = {
        {"complete", [](TNewContact&) {}, true},
        {"a resource is fine", [](TNewContact& c) { c.Jid += QStringLiteral("/balcony"); }, true},
        {"no group", [](TNewContact& c) { c.Group.clear(); }, false},
        {"no nick", [](TNewContact& c) { c.Nick.clear(); }, false},
        {"no JID", [](TNewContact& c) { c.Jid.clear(); }, false},
        {"no request text, even unsubscribed",
         [](TNewContact& c) {
             // Clearing Subscribe as well shows that the text is required whether or not a
             // subscription is asked for.
             c.RequestText.clear();
             c.Subscribe = false;
         },
         false},
        {"group agents", [](TNewContact& c) { c.Group = QStringLiteral("agents"); }, false},
        {"group not_in_roster", [](TNewContact& c) { c.Group = QStringLiteral("not_in_roster"); }, false},
        {"group Agents is not internal", [](TNewContact& c) { c.Group = QStringLiteral("Agents"); }, true},
        {"in the roster already", [](TNewContact& c) { c.Jid = QStringLiteral("juliet@example.org/x"); }, false},
        {"the own account", [](TNewContact& c) { c.Jid = QStringLiteral("ME@example.org"); }, false},
        {"a bare domain", [](TNewContact& c) { c.Jid = QStringLiteral("icq.example.org"); }, false},
        {"a bare domain, empty node allowed",
         [](TNewContact& c) {
             c.Jid = QStringLiteral("icq.example.org");
             // The same JID is refused one case earlier, so this flag alone lifts the demand for a
             // node.
             c.AllowTransport = true;
         },
         true},
        {"no host", [](TNewContact& c) { c.Jid = QStringLiteral("romeo@"); }, false},
    };
    for (const Case& c : cases) {
        // The change works in place, so every case needs a new contact or it would inherit the
        // edits of the one before.
        TNewContact contact = Romeo();
        c.change(contact);
        EXPECT_EQ(CanAddContact(contact, &roster, own), c.allowed) << c.name;
    }
}

TEST(NewContact, RosterSetThenRequestThenGrant)
{
    struct Case
    {
        const char* name;
        bool autoAuth, subscribe, granting;
        // The order counts, and an empty list means that the roster set is the only stanza.
        QStringList presences;  // types sent after the roster set
    } const cases[] = {
        {"plain", false, true, false, {"subscribe"}},
        {"auto-authorised, no request", true, false, false, {}},
        {"granting the contact's request", false, true, true, {"subscribe", "subscribed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeSession session;
        TNewContact contact = Romeo();
        // The ampersand would make the roster set malformed if it went out unescaped. Parsing the
        // stanza and getting "R & J" back proves the round trip.
        contact.Nick = QStringLiteral("R & J");
        contact.AutoAuth = c.autoAuth;
        contact.Subscribe = c.subscribe;
        contact.Granting = c.granting;
        SendNewContact(session, contact);
        // Stops the test before the indexing below can run past the end. Granting, for example,
        // gives 1 + 2 = 3 stanzas: the set, "subscribe" and "subscribed".
        ASSERT_EQ(session.Sent.size(), 1 + c.presences.size());
        auto iq = Xml(session.Sent[0].toUtf8().constData());
        ASSERT_TRUE(iq);
        EXPECT_EQ(iq->GetAttribute("type"), QStringLiteral("set"));
        EXPECT_FALSE(iq->GetAttribute("id").isEmpty());
        const TXMLTag* item = iq->Child(0)->Child(0);
        ASSERT_TRUE(item);
        EXPECT_EQ(iq->Child(0)->GetAttribute("xmlns"), QStringLiteral("jabber:iq:roster"));
        EXPECT_EQ(item->GetAttribute("jid"), QStringLiteral("romeo@example.org"));
        EXPECT_EQ(item->GetAttribute("name"), QStringLiteral("R & J"));
        EXPECT_EQ(item->ChildText("group"), QStringLiteral("Friends"));
        // HasChild comes first so that Tag(0) is only reached when an "x" exists. A missing "x"
        // counts as not flagged.
        const bool flagged = item->HasChild("x") && item->ChildrenNamed("x").Tag(0)->ChildText("autoauth") == u"true";
        EXPECT_EQ(flagged, c.autoAuth);
        for (int i = 0; i < c.presences.size(); ++i) {
            auto presence = Xml(session.Sent[i + 1].toUtf8().constData());
            ASSERT_TRUE(presence);
            EXPECT_EQ(presence->GetAttribute("to"), QStringLiteral("romeo@example.org"));
            EXPECT_EQ(presence->GetAttribute("type"), c.presences[i]);
            // Only "subscribe" carries the request text. For "subscribed" the status must be
            // empty, and a null QString compares equal to an empty one.
            EXPECT_EQ(presence->ChildText("status"), c.presences[i] == u"subscribe" ? contact.RequestText : QString());
        }
    }
}

}  // namespace
