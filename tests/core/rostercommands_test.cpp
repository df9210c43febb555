// Roster sets and presences of the contact and group menus, as they go to
// the server.
#include "core/rostercommands.h"

#include "core/zipresence.h"
#include "core/ziroster.h"
#include "modelsupport.h"

namespace {

// Builds a contact subscribed both ways. An empty group leaves the group list empty instead of
// adding a nameless group.
std::unique_ptr<TZIRosterItem> Item(const QString& jid, const QString& name, const QString& group)
{
    auto item = std::make_unique<TZIRosterItem>();
    item->Jid = jid;
    item->Name = name;
    item->Subscription = SubscriptionBoth;
    if (!group.isEmpty())
        item->Groups << group;
    return item;
}

class RosterCommandsTest : public ::testing::Test
{
protected:
    // The items of the one roster set sent.
    std::vector<const TXMLTag*> SentItems()
    {
        // Commands that came earlier in a test count as well, so tests clear Session.Sent before
        // each command they inspect this way.
        EXPECT_EQ(Session.Sent.size(), 1);
        m_last = Xml(Session.Last().toUtf8().constData());
        std::vector<const TXMLTag*> items;
        // The checks here do not end the test, so text that fails to parse gives an empty list,
        // and the caller's own size assertion stops it.
        if (!m_last)
            return items;
        EXPECT_EQ(m_last->GetAttribute("type"), u"set");
        EXPECT_FALSE(m_last->GetAttribute("id").isEmpty());
        const TXMLTag* query = m_last->Child(0);
        EXPECT_EQ(query->GetAttribute("xmlns"), u"jabber:iq:roster");
        for (int i = 0; i < query->ChildCount(); ++i)
            items.push_back(query->Child(i));
        return items;
    }

    TFakeSession Session;
    TRosterCommands Commands{[this] { return &Session; }};

private:
    // Owns the tree that the pointers returned by SentItems lead into. The next call replaces it,
    // after which pointers from the earlier call must not be used.
    std::unique_ptr<TXMLTag> m_last;
};

TEST_F(RosterCommandsTest, RenameAndMoveSendTheChangedItem)
{
    auto juliet = Item(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"), QStringLiteral("Verona"));
    juliet->Groups << QStringLiteral("Friends");
    // A request of ours still waits: the set carries neither it nor the
    // subscription.
    juliet->Ask = AskSubscribe;
    Commands.Rename(*juliet, QStringLiteral("Jules"));
    auto items = SentItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->GetAttribute("jid"), u"juliet@example.org");
    EXPECT_EQ(items[0]->GetAttribute("name"), u"Jules");
    EXPECT_TRUE(items[0]->GetAttribute("ask").isEmpty());
    EXPECT_TRUE(items[0]->GetAttribute("subscription").isEmpty());

    Session.Sent.clear();
    // An empty group name is refused: the result is false and no set goes out.
    EXPECT_FALSE(Commands.MoveToGroup(*juliet, QString()));
    EXPECT_TRUE(Session.Sent.isEmpty());
    EXPECT_TRUE(Commands.MoveToGroup(*juliet, QStringLiteral("Mantua")));
    items = SentItems();
    ASSERT_EQ(items.size(), 1u);
    // Only the first group changes.
    const TXMLTags groups = items[0]->ChildrenNamed("group");
    // Verona and Friends become Mantua and Friends. A set replaces the stored item, so the groups
    // that stay must be sent along or the contact would leave them.
    ASSERT_EQ(groups.Count(), 2);
    EXPECT_EQ(groups.Tag(0)->GetText(), u"Mantua");
    EXPECT_EQ(groups.Tag(1)->GetText(), u"Friends");

    // An empty name is stored as it is.
    Session.Sent.clear();
    Commands.Rename(*juliet, QString());
    items = SentItems();
    EXPECT_TRUE(items[0]->GetAttribute("name").isEmpty());
}

TEST_F(RosterCommandsTest, RemoveSendsSubscriptionRemove)
{
    auto juliet = Item(QStringLiteral("juliet@example.org"), QString(), QString());
    Commands.Remove(*juliet);
    auto items = SentItems();
    ASSERT_EQ(items.size(), 1u);
    // A roster item is deleted by setting it with this subscription value. Rename, by contrast,
    // must leave the attribute out.
    EXPECT_EQ(items[0]->GetAttribute("subscription"), u"remove");
}

TEST_F(RosterCommandsTest, PropertiesToggleAndClear)
{
    auto juliet = Item(QStringLiteral("juliet@example.org"), QString(), QString());
    // Signed twice leaves no default.
    Commands.TogglePgpDefault(*juliet, QStringLiteral("2"));
    // The property changes on the item passed in, not just in the stanza, so the next toggle sees
    // the result of this one.
    EXPECT_EQ(juliet->GetProperty(QStringLiteral("pgpdef")), u"2");
    Commands.TogglePgpDefault(*juliet, QStringLiteral("2"));
    EXPECT_TRUE(juliet->GetProperty(QStringLiteral("pgpdef")).isEmpty());
    // A different value replaces the current one, and only the same value clears it: from none to
    // 1, then from 1 to 3.
    Commands.TogglePgpDefault(*juliet, QStringLiteral("1"));
    Commands.TogglePgpDefault(*juliet, QStringLiteral("3"));
    EXPECT_EQ(juliet->GetProperty(QStringLiteral("pgpdef")), u"3");
    // One set per toggle, the clearing one included.
    EXPECT_EQ(Session.Sent.size(), 4);

    Session.Sent.clear();
    // The default 3 is still set at this point, yet without a key there is nothing to clear: the
    // call returns false and sends nothing.
    EXPECT_FALSE(Commands.ClearPgp(*juliet));
    EXPECT_TRUE(Session.Sent.isEmpty());
    juliet->SetPgpKey(QStringLiteral("0xABCD"));
    EXPECT_TRUE(Commands.ClearPgp(*juliet));
    EXPECT_FALSE(SentItems()[0]->ToXml().contains(u"0xABCD"));

    Session.Sent.clear();
    Commands.SetIcon(*juliet, QStringLiteral("blue.zip"));
    EXPECT_TRUE(Session.Last().contains(u"<icon>blue.zip</icon>"));
    // An empty icon name takes the element out of the item altogether, where an empty element
    // might have been expected.
    Commands.SetIcon(*juliet, QString());
    EXPECT_FALSE(Session.Last().contains(u"icon"));
    Commands.Hide(*juliet);
    EXPECT_TRUE(Session.Last().contains(u"<hidden>true</hidden>"));
}

TEST_F(RosterCommandsTest, GroupsChangeInOneSet)
{
    std::vector<std::unique_ptr<TZIRosterItem>> owned;
    QList<TZIRosterItem*> members;
    for (const char* jid : {"a@example.org", "b@example.org", "c@example.org"}) {
        owned.push_back(Item(QString::fromLatin1(jid), QString(), QStringLiteral("Verona")));
        // The list holds plain pointers while the vector owns the items. Growing the vector moves
        // the unique pointers only, so these addresses stay valid.
        members << owned.back().get();
    }
    // The caller supplies the reserved names; a name made of blanks is refused without being
    // listed here.
    const QStringList reserved{QStringLiteral("agents"), QStringLiteral("bookmarks"), QStringLiteral("General")};
    for (const char* name : {"agents", "bookmarks", "General", "  "})
        EXPECT_FALSE(Commands.RenameGroup(members, QString::fromLatin1(name), reserved)) << name;
    EXPECT_TRUE(Session.Sent.isEmpty());

    // The name goes as typed, untrimmed.
    EXPECT_TRUE(Commands.RenameGroup(members, QStringLiteral(" Mantua"), reserved));
    // SentItems expects a single stanza, so three items here mean that the whole group moved in
    // one set.
    auto items = SentItems();
    ASSERT_EQ(items.size(), 3u);
    for (const TXMLTag* item : items)
        EXPECT_EQ(item->ChildText("group"), u" Mantua");

    Session.Sent.clear();
    // This removes the contacts themselves from the roster, not just their group name.
    Commands.RemoveGroup(members);
    items = SentItems();
    ASSERT_EQ(items.size(), 3u);
    for (const TXMLTag* item : items)
        EXPECT_EQ(item->GetAttribute("subscription"), u"remove");
}

TEST_F(RosterCommandsTest, PresencesCarryWhatTheyAreGiven)
{
    // The show value 2 goes out as away. An available presence has no type attribute, which is why
    // the type is expected to be empty.
    Commands.SendPresence(QStringLiteral("juliet@example.org"), PresenceAvailable, 2, QStringLiteral("out"), 5,
                          QStringLiteral("hash"));
    auto p = Xml(Session.Last().toUtf8().constData());
    EXPECT_EQ(p->GetAttribute("to"), u"juliet@example.org");
    EXPECT_TRUE(p->GetAttribute("type").isEmpty());
    EXPECT_EQ(p->ChildText("show"), u"away");
    EXPECT_EQ(p->ChildText("status"), u"out");
    EXPECT_EQ(p->ChildText("priority"), u"5");
    // Type 0 is the subscription request, and the status text carries the message to the contact.
    // Priority and the last argument are left to their defaults.
    Commands.SendPresence(QStringLiteral("juliet@example.org"), 0, 0, QStringLiteral("add me"));
    p = Xml(Session.Last().toUtf8().constData());
    EXPECT_EQ(p->GetAttribute("type"), u"subscribe");
    EXPECT_EQ(p->ChildText("status"), u"add me");
}

}  // namespace
