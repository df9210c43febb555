/*
 * Checks how a contact list is filled from roster IQ stanzas and cache files, changed by server
 * pushes, and written back as XML. Stanza text is parsed into a tag and handed to the roster,
 * after which a test looks at the visible list, the hidden list, the items themselves, the stanzas
 * caught by the fake session or the OnRoster callback. Besides its two lists the roster remembers
 * client-side properties by JID, and that memory outlives Clear but not the loading of a file.
 * Several tests depend on this order: give properties, clear, then feed the contact again without
 * them. The later part writes the cache, reads it back and compares two ways of reading it.
 */
#include "core/ziroster.h"

#include "core/zipresence.h"
#include "modelsupport.h"

namespace {

// Members are destroyed in reverse order of declaration, so the session and the settings outlive
// the roster, which is built with a pointer to the session. GoogleTest builds a new fixture for
// each test, so no contact or remembered property carries over from one test to the next.
class RosterTest : public ::testing::Test
{
protected:
    // Parses one stanza and lets the roster take it, dropping the result of HandleRosterIq; tests
    // that care about the result call that method themselves. An ASSERT in a helper leaves just
    // the helper, so after a parse failure the calling test still runs on, with its roster
    // unchanged.
    void Apply(const char* iq)
    {
        auto tag = Xml(iq);
        ASSERT_TRUE(tag);
        roster.HandleRosterIq(*tag);
    }

    TSettingsScope settings;
    TFakeSession session;
    TZIRoster roster{&session};
};

// ---- Reading items ----------------------------------------------------

struct ItemCase
{
    const char* item;
    // The numbers follow the direction: 1 is "from", 2 is "to", 3 is "both", and 0 stands for a
    // missing or unknown value.
    int subscription;
    int ask;
    const char* groups;     // joined with "|"
    const char* properties; // joined with "|"
};

// Unknown words fall back instead of dropping the item: subscription="bogus" gives 0 and
// ask="maybe" gives AskNone, and the contact is still listed. Child elements of the x element
// become "name=value" lines in document order, so comments "hi" followed by tfrom "1251" joins to
// "comments=hi|tfrom=1251".
const ItemCase ItemCases[] = {
    {R"(<item jid="a@h" subscription="both"/>)", 3, AskNone, "", ""},
    {R"(<item jid="a@h" subscription="from" ask="subscribe"/>)", 1, AskSubscribe, "", ""},
    {R"(<item jid="a@h" subscription="to" ask="unsubscribe"/>)", 2, AskUnsubscribe, "", ""},
    {R"(<item jid="a@h" subscription="bogus" ask="maybe"/>)", 0, AskNone, "", ""},
    {R"(<item jid="a@h"><group>Friends</group><group>Work</group></item>)", 0, AskNone,
     "Friends|Work", ""},
    {R"(<item jid="a@h"><x xmlns="zirk:x:adv"><comments>hi</comments><tfrom>1251</tfrom></x></item>)",
     0, AskNone, "", "comments=hi|tfrom=1251"},
    // An empty property text removes what an earlier child set.
    {R"(<item jid="a@h"><x xmlns="zirk:x:adv"><sms>1</sms><sms/></x></item>)", 0, AskNone, "",
     ""},
    // Property elements of other namespaces and unknown children are ignored.
    {R"(<item jid="a@h"><x xmlns="other"><sms>1</sms></x><foo>bar</foo></item>)", 0, AskNone,
     "", ""},
};

TEST_F(RosterTest, ItemsAreReadFromTheQuery)
{
    for (const ItemCase& c : ItemCases) {
        // The cases share the JID a@h, and a roster remembers properties by JID. One shared roster
        // would let the comments of one case show up in a later case that has no x element.
        TZIRoster fresh(&session);
        const QByteArray text = QByteArray("<query xmlns=\"jabber:iq:roster\">") + c.item
                                + "</query>";
        auto query = Xml(text.constData());
        // ParseQuery takes the query element itself, so the checks on IQ type and sender are left
        // out here.
        fresh.ParseQuery(*query);
        // This has to be an ASSERT, because GetItem(0) is dereferenced right after it.
        ASSERT_EQ(fresh.Count(), 1) << c.item;
        const TZIRosterItem* item = fresh.GetItem(0);
        EXPECT_EQ(item->Subscription, c.subscription) << c.item;
        EXPECT_EQ(item->Ask, c.ask) << c.item;
        EXPECT_EQ(item->Groups.join(u'|'), QString::fromUtf8(c.groups)) << c.item;
        EXPECT_EQ(item->Properties.join(u'|'), QString::fromUtf8(c.properties)) << c.item;
        // The item gets the session given to the roster's constructor; SendUpdate on an item later
        // sends through it.
        EXPECT_EQ(item->Session, &session);
    }
}

// An item that names no JID a cache file can hold is no contact: it would
// come back from the cache as another JID, or as none.
TEST_F(RosterTest, ItemsWithoutAStorableJidAreSkipped)
{
    // Six items go in and one stays: no JID, an empty JID, and JIDs holding U+0007, a tab or
    // U+FFFF are dropped. The tab is given as a character reference because a raw tab in an
    // attribute is read as a space, which is also how such a JID would turn into another one in
    // the cache.
    Apply("<iq type=\"result\"><query xmlns=\"jabber:iq:roster\">"
          "<item name=\"no jid\"/><item jid=\"\"/>"
          "<item jid=\"a&#x7;b@h\"/><item jid=\"tab&#9;@h\"/><item jid=\"x&#xFFFF;@h\"/>"
          "<item jid=\"ok@h\"/></query></iq>");
    ASSERT_EQ(roster.Count(), 1);
    EXPECT_EQ(roster.GetItem(0)->Jid, QStringLiteral("ok@h"));
}

TEST_F(RosterTest, FindIgnoresCaseAndResource)
{
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="Ann@Example.com" name="Ann"/><item jid="bob@example.com"/>
             </query></iq>)");
    ASSERT_EQ(roster.Count(), 2);
    ASSERT_TRUE(roster.Find(QStringLiteral("ann@example.COM/phone")));
    EXPECT_EQ(roster.Find(QStringLiteral("ann@example.com"))->Name, QStringLiteral("Ann"));
    EXPECT_FALSE(roster.Find(QStringLiteral("carl@example.com")));
}

TEST_F(RosterTest, PushUpdatesTheItemInPlaceAndKeepsItsPresence)
{
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com" name="Ann" subscription="to"/></query></iq>)");
    // The pointer is kept across the push on purpose, because other code may hold an item in the
    // same way while the server changes it.
    TZIRosterItem* item = roster.Find(QStringLiteral("ann@example.com"));
    ASSERT_TRUE(item);
    TZIPresence presence;
    // Presence does not come from the roster XML, so an update that replaced the whole item would
    // lose it.
    item->Presence = &presence;

    // The push spells the JID in another case and adds a resource, yet it must hit the existing
    // item and not add a second one.
    Apply(R"(<iq type="set" id="push1"><query xmlns="jabber:iq:roster">
               <item jid="ANN@example.com/laptop" name="Annie" subscription="both"/>
             </query></iq>)");
    ASSERT_EQ(roster.Count(), 1);
    // Compares addresses, not contents: the item object itself must be the same one as before the
    // push.
    EXPECT_EQ(roster.Find(QStringLiteral("ann@example.com")), item);
    EXPECT_EQ(item->Name, QStringLiteral("Annie"));
    EXPECT_EQ(item->Subscription, 3);
    EXPECT_EQ(item->Presence, &presence);
}

TEST_F(RosterTest, RemovePushDeletesOnlyAKnownItem)
{
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"/><item jid="bob@example.com"/></query></iq>)");
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster">
               <item jid="carl@example.com" subscription="remove"/></query></iq>)");
    // Removing the unknown carl must neither drop another contact nor add carl as an item with the
    // subscription "remove".
    EXPECT_EQ(roster.Count(), 2);
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster">
               <item jid="Ann@example.com" subscription="remove"/></query></iq>)");
    EXPECT_EQ(roster.Count(), 1);
    EXPECT_FALSE(roster.Find(QStringLiteral("ann@example.com")));
    EXPECT_TRUE(roster.Find(QStringLiteral("bob@example.com")));
}

// The returned index is a position at that moment, not a lasting handle. b@h gets 0, then a@h goes
// in front of it and also gets 0, which moves b@h to 1. B@h/x matches b@h, so it updates index 1
// and adds nothing. A removal gives -1 whether the contact was known (a@h) or not (c@h), so -1
// does not tell the two apart; the count of 1 does.
TEST_F(RosterTest, AddItemReturnsTheIndexOrMinusOne)
{
    auto make = [](const char* jid, int subscription) {
        auto item = std::make_unique<TZIRosterItem>();
        item->Jid = QString::fromUtf8(jid);
        item->Subscription = subscription;
        return item;
    };
    EXPECT_EQ(roster.AddItem(make("b@h", 0)), 0);
    EXPECT_EQ(roster.AddItem(make("a@h", 0)), 0);
    EXPECT_EQ(roster.AddItem(make("B@h/x", 3)), 1);
    EXPECT_EQ(roster.GetItem(1)->Subscription, 3);
    EXPECT_EQ(roster.AddItem(make("c@h", SubscriptionRemove)), -1);
    EXPECT_EQ(roster.AddItem(make("a@h", SubscriptionRemove)), -1);
    EXPECT_EQ(roster.Count(), 1);
}

// ---- Hidden items -----------------------------------------------------

TEST_F(RosterTest, HiddenItemsMoveBetweenTheLists)
{
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"/></query></iq>)");
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster">
               <item jid="Ann@example.com"><x xmlns="zirk:x:adv"><hidden>1</hidden></x></item>
             </query></iq>)");
    // A hidden contact leaves the visible list altogether: Count and Find both pass over it, and
    // code that needs it must go through HiddenCount and GetHidden.
    EXPECT_EQ(roster.Count(), 0);
    EXPECT_FALSE(roster.Find(QStringLiteral("ann@example.com")));
    ASSERT_EQ(roster.HiddenCount(), 1);
    // The JID takes the spelling of the latest push, "Ann" instead of "ann", although matching
    // ignores case.
    EXPECT_EQ(roster.GetHidden(0)->Jid, QStringLiteral("Ann@example.com"));

    // Clearing the property brings it back.
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"><x xmlns="zirk:x:adv"/></item></query></iq>)");
    // The empty x element is what clears the flag. An item with no x element keeps its remembered
    // properties and would stay hidden.
    EXPECT_EQ(roster.HiddenCount(), 0);
    EXPECT_TRUE(roster.Find(QStringLiteral("ann@example.com")));
}

// ---- Groups and properties --------------------------------------------

TEST_F(RosterTest, GetGroupGivesUnfiledForSpecialGroups)
{
    // The localized names of the default and the waiting group count as special too, so they must
    // be set before GetGroup is called. The first group alone decides: "agents" before "Work"
    // gives "Unfiled", while "Work" before "agents" gives "Work". An item without groups is
    // "Unfiled" as well.
    settings.Language("guiutils_def=General\nguiutils_waiting=Waiting\n");
    const struct
    {
        QStringList groups;
        const char* expected;
    } cases[] = {
        {{}, "Unfiled"},
        {{QStringLiteral("agents"), QStringLiteral("Work")}, "Unfiled"},
        {{QStringLiteral("my_own_resources")}, "Unfiled"},
        {{QStringLiteral("bookmarks")}, "Unfiled"},
        {{QStringLiteral("not_in_roster")}, "Unfiled"},
        {{QStringLiteral("General")}, "Unfiled"},
        {{QStringLiteral("Waiting")}, "Unfiled"},
        {{QStringLiteral("Work"), QStringLiteral("agents")}, "Work"},
    };
    for (const auto& c : cases) {
        TZIRosterItem item;
        item.Groups = c.groups;
        EXPECT_EQ(item.GetGroup(), QString::fromUtf8(c.expected)) << c.groups.join(u',').toStdString();
        // The same without a copy, the names given.
        EXPECT_EQ(item.GroupOf(QStringLiteral("General"), QStringLiteral("Waiting")), QString::fromUtf8(c.expected))
            << c.groups.join(u',').toStdString();
    }
}

// SetGroup works on the first group and leaves the others alone. A null name on an empty list does
// nothing. "A" fills the empty list, "C" then replaces "A" while "B" stays second, and a null name
// removes "C" so that "B" becomes the first group.
TEST_F(RosterTest, SetGroupReplacesOrDeletesTheFirstGroup)
{
    TZIRosterItem item;
    item.SetGroup(QString());
    EXPECT_TRUE(item.Groups.isEmpty());
    item.SetGroup(QStringLiteral("A"));
    item.Groups.append(QStringLiteral("B"));
    item.SetGroup(QStringLiteral("C"));
    EXPECT_EQ(item.Groups, (QStringList{QStringLiteral("C"), QStringLiteral("B")}));
    item.SetGroup(QString());
    EXPECT_EQ(item.Groups, QStringList{QStringLiteral("B")});
}

// Properties are kept as "name=value" lines. The name ends at the first "=", so a value may hold
// more of them, and setting a null value removes the line instead of leaving an empty one.
TEST_F(RosterTest, PropertyAccessors)
{
    TZIRosterItem item;
    item.SetComments(QStringLiteral("note = with equals"));
    EXPECT_EQ(item.GetComments(), QStringLiteral("note = with equals"));
    item.SetComments(QString());
    EXPECT_TRUE(item.Properties.isEmpty());

    // A missing code page and one that is not a number both read as 0, so a bad value from a
    // server cannot be told from an unset one.
    EXPECT_EQ(item.GetCodePageFrom(), 0);
    item.SetProperty(QStringLiteral("tfrom"), QStringLiteral("x12"));
    EXPECT_EQ(item.GetCodePageFrom(), 0);
    item.SetCodePageFrom(1251);
    item.SetCodePageTo(1252);
    EXPECT_EQ(item.GetCodePageFrom(), 1251);
    EXPECT_EQ(item.GetCodePageTo(), 1252);
    // Two lines and not three: SetCodePageFrom replaced the "tfrom=x12" line set above instead of
    // adding another.
    EXPECT_EQ(item.Properties.size(), 2);

    // The flag is compared with case, so "TRUE" counts as off and "true" alone turns it on here.
    item.SetProperty(QStringLiteral("autoauth"), QStringLiteral("TRUE"));
    EXPECT_FALSE(item.IsAutoAuth());
    item.SetProperty(QStringLiteral("autoauth"), QStringLiteral("true"));
    EXPECT_TRUE(item.IsAutoAuth());
}

// ---- Writing ----------------------------------------------------------

TEST_F(RosterTest, ToXmlWritesOnlyWhatIsSet)
{
    // The item below has no group, so ToXml puts in the default one. With no preference set, the
    // name comes from this language text.
    settings.Language("guiutils_def=General\n");
    TZIRosterItem item;
    item.Jid = QStringLiteral("ann@example.com");
    item.Subscription = 3;
    item.Ask = AskSubscribe;
    item.SetSms(QStringLiteral("123"));
    EXPECT_EQ(item.ToXml(),
              QStringLiteral("<item jid=\"ann@example.com\" subscription=\"both\" ask=\"subscribe\">"
                             "<group>General</group>"
                             "<x xmlns=\"zirk:x:adv\"><sms>123</sms></x></item>"));

    // The preference names the default group when it is set.
    ZIRKOptions->Preferences->WriteValue("roster/def", 0, QStringLiteral("Mine"));
    // With no properties left the x element goes away as a whole, just as subscription 0, AskNone
    // and an empty name leave out their attributes.
    item.Properties.clear();
    item.Subscription = 0;
    item.Ask = AskNone;
    item.Name = QStringLiteral("A \"quoted\" <name> & co");
    EXPECT_EQ(item.ToXml(),
              QStringLiteral("<item jid=\"ann@example.com\" name=\"A &quot;quoted&quot; &lt;name&gt; "
                             "&amp; co\"><group>Mine</group></item>"));
}

// The item as a tree of tags writes itself: the form the roster cache has
// always had.
QString TreeXml(const TZIRosterItem& roster, const QString& defaultGroup)
{
    // Serves as the reference for ToXml: it builds the element through TXMLTag, so attribute order
    // and escaping come from the general writer. A change to what ToXml writes needs the same
    // change here, or the comparison below fails.
    TXMLTag item("item");
    item.SetAttribute("jid", roster.Jid);
    item.SetAttribute("name", roster.Name);
    item.SetAttribute("type", roster.ItemType);
    // The value indexes a name table, so it is checked against both ends first. 3 writes "both";
    // 0, -1 and 99 write no attribute.
    if (roster.Subscription > 0 && roster.Subscription < int(SubscriptionNames.size()))
        item.SetAttribute("subscription", SubscriptionNames[size_t(roster.Subscription)]);
    if (roster.Ask != AskNone && roster.Ask >= 0 && roster.Ask < int(PresenceTypeNames.size()))
        item.SetAttribute("ask", PresenceTypeNames[size_t(roster.Ask)]);
    // The default group stands in for an empty list only. A list that holds an empty string is not
    // empty, so it goes through the loop below with its own entries.
    if (roster.Groups.isEmpty())
        item.AddTextChild("group", defaultGroup);
    for (const QString& group : roster.Groups)
        item.AddTextChild("group", group);
    if (!roster.Properties.isEmpty()) {
        TXMLTag* x = item.AddChild("x");
        x->SetAttribute("xmlns", RosterAdvNamespace);
        for (const QString& line : roster.Properties) {
            const qsizetype eq = line.indexOf(u'=');
            // A line needs both a name and a value. For "sms=123" eq is 3 and 4 < 7 holds, so it
            // is written; "=x" has eq 0 and no name; "pgp=" has eq 3 and 4 < 4 fails. The x
            // element was added before this check, so it is written even when no line passes.
            if (eq > 0 && eq + 1 < line.size())
                x->AddTextChild(line.left(eq).toUtf8(), line.mid(eq + 1));
        }
    }
    return item.ToXml();
}

TEST_F(RosterTest, ToXmlWritesWhatTheTreeOfTagsWrites)
{
    struct Case
    {
        const char* name;
        QString jid, nick, type;
        int subscription, ask;
        QStringList groups, properties;
    };
    // A high surrogate with no low one after it is not valid UTF-16. Both writers must treat it
    // alike, in the name attribute as well as in the group text.
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("x");
    const Case cases[] = {
        {"plain", u"s1@strangers.example"_qs, {}, {}, 0, AskNone, {}, {}},
        {"every attribute", u"ann@example.com"_qs, u"Ann"_qs, u"gateway"_qs, 3, AskSubscribe, {u"G1"_qs}, {}},
        {"markup and quotes everywhere", u"a'b@x.example/<r>"_qs, u"\"q\" <n> & 'c'"_qs, u"t&"_qs, 2, AskNone,
         {u"<g> & \"h\" 'i'"_qs, u"second"_qs}, {}},
        {"empty and blank groups", u"b@x.example"_qs, {}, {}, 1, AskNone, {QString(), u" "_qs}, {}},
        {"past the names", u"c@x.example"_qs, {}, {}, 99, 99, {u"G"_qs}, {}},
        {"negative numbers", u"d@x.example"_qs, {}, {}, -1, -2, {}, {}},
        {"beyond ASCII and controls", u"\u00e9@\u4e2d.example"_qs, u"\u202eevil\u0001\t\r\n"_qs, {}, 3, AskNone,
         {u"Gr\u00fc\u00dfe \U0001F600"_qs}, {}},
        {"a lone surrogate in a group", u"e@x.example"_qs, lone, {}, 0, AskNone, {lone}, {}},
        {"properties", u"f@x.example"_qs, u"F"_qs, {}, 3, AskNone, {u"G"_qs}, {u"sms=123"_qs, u"=x"_qs, u"pgp="_qs}},
    };
    // The default group reaches the output through the items without groups, so it is tried plain,
    // with markup that needs escaping, and empty.
    for (const char* defaultGroup : {"General", "<Def> & \"ault\"", ""}) {
        // The language text and the preference get the same name, so the expected group does not
        // depend on which of the two ToXml reads. The preference is written again in each round
        // because a value left from the round before would hide the new language text.
        settings.Language(QByteArray("guiutils_def=") + defaultGroup + "\n");
        ZIRKOptions->Preferences->WriteValue("roster/def", 0, QString::fromUtf8(defaultGroup));
        for (const Case& c : cases) {
            // The name of the case and the default group are added to a failure message; without
            // them the rounds could not be told apart.
            SCOPED_TRACE(std::string(c.name) + " / " + defaultGroup);
            TZIRosterItem item;
            item.Jid = c.jid;
            item.Name = c.nick;
            item.ItemType = c.type;
            item.Subscription = c.subscription;
            item.Ask = c.ask;
            item.Groups = c.groups;
            item.Properties = c.properties;
            EXPECT_EQ(item.ToXml(), TreeXml(item, QString::fromUtf8(defaultGroup)));
        }
    }
}

TEST_F(RosterTest, SendUpdateSendsOneItemWithAnId)
{
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"><group>G</group></item></query></iq>)");
    TZIRosterItem* item = roster.Find(QStringLiteral("ann@example.com"));
    ASSERT_TRUE(item);
    item->SendUpdate();
    item->SendUpdate();
    // Two calls give two stanzas: nothing is merged, even though the item did not change in
    // between, and taking in the roster result sent nothing itself.
    ASSERT_EQ(session.Sent.size(), 2);
    EXPECT_EQ(session.Sent[0],
              QStringLiteral("<iq type=\"set\" id=\"j1\"><query xmlns=\"jabber:iq:roster\">"
                             "<item jid=\"ann@example.com\"><group>G</group></item></query></iq>"));
    // The id moves on from j1 to j2, so replies to the two sets can be told apart.
    EXPECT_TRUE(session.Sent[1].contains(QStringLiteral("id=\"j2\"")));
}

// A roster set carries neither the pending request nor a subscription
// other than "remove" (servers refuse the set), with or without properties;
// the cache keeps both.
TEST_F(RosterTest, RosterSetsLeaveOutAskAndSubscriptionButRemove)
{
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com" subscription="none" ask="subscribe"><group>G</group></item>
               <item jid="bob@example.com" subscription="to" ask="unsubscribe"><group>G</group>
                 <x xmlns="zirk:x:adv"><comments>c</comments></x></item>
               <item jid="cat@example.com" subscription="both"><group>G</group></item>
             </query></iq>)");
    const struct
    {
        const char* jid;
        int subscription; // set before sending; -1 keeps the item's
        const char* sent;
    } cases[] = {
        {"ann@example.com", -1, R"(<item jid="ann@example.com"><group>G</group></item>)"},
        {"bob@example.com", -1,
         R"(<item jid="bob@example.com"><group>G</group><x xmlns="zirk:x:adv"><comments>c</comments></x></item>)"},
        {"cat@example.com", -1, R"(<item jid="cat@example.com"><group>G</group></item>)"},
        {"ann@example.com", SubscriptionRemove,
         R"(<item jid="ann@example.com" subscription="remove"><group>G</group></item>)"},
        {"bob@example.com", SubscriptionRemove,
         R"(<item jid="bob@example.com" subscription="remove"><group>G</group><x xmlns="zirk:x:adv"><comments>c</comments></x></item>)"},
    };
    for (const auto& c : cases) {
        // Sending "remove" does not take the item out of the local list: ann and bob are found
        // again after their sets went out. In the other tests it is a push from the server that
        // removes the contact.
        TZIRosterItem* item = roster.Find(QString::fromLatin1(c.jid));
        ASSERT_TRUE(item) << c.jid;
        // The subscription is changed just for the one sending and put back afterwards, since the
        // cache check at the end expects the values the server gave.
        const int kept = item->Subscription;
        if (c.subscription >= 0)
            item->Subscription = c.subscription;
        session.Sent.clear();
        item->SendUpdate();
        item->Subscription = kept;
        ASSERT_EQ(session.Sent.size(), 1);
        // The expected text runs from the opening to the closing item tag, so an extra ask or
        // subscription attribute would break the match.
        EXPECT_TRUE(session.Sent[0].contains(QString::fromUtf8(c.sent))) << session.Sent[0].toStdString();
    }
    // The cache does keep both values. For ann no subscription attribute appears, because "none"
    // is stored as 0 and 0 is not written.
    const QString cache = roster.CacheText();
    EXPECT_TRUE(cache.contains(QStringLiteral(R"(<item jid="ann@example.com" ask="subscribe">)")))
        << cache.toStdString();
    EXPECT_TRUE(cache.contains(QStringLiteral(R"(<item jid="bob@example.com" subscription="to" ask="unsubscribe">)")))
        << cache.toStdString();
    EXPECT_TRUE(cache.contains(QStringLiteral(R"(<item jid="cat@example.com" subscription="both">)")))
        << cache.toStdString();
}

// ---- The session's roster handling ------------------------------------

TEST_F(RosterTest, PushesAreTakenOnlyFromTheOwnAccount)
{
    // A push counts as the account's own when it has no sender or when the sender is the bare JID
    // in whatever case. The same JID with a resource, another user and the bare server domain are
    // turned away; otherwise another entity could change the contact list.
    int fired = 0;
    roster.OnRoster = [&](const TXMLTag*) { ++fired; };
    const struct
    {
        const char* from;
        bool applied;
    } cases[] = {
        {nullptr, true},
        {"me@example.com", true},
        {"ME@Example.com", true},
        {"me@example.com/other", false},
        {"mallory@example.com", false},
        {"example.com", false},
    };
    for (const auto& c : cases) {
        roster.Clear();
        QByteArray iq = "<iq type=\"set\"";
        if (c.from)
            iq += QByteArray(" from=\"") + c.from + "\"";
        iq += "><query xmlns=\"jabber:iq:roster\"><item jid=\"x@h\"/></query></iq>";
        auto tag = Xml(iq.constData());
        // Read after Clear, so that the difference covers the handling of this one stanza.
        const int before = fired;
        // True means that the stanza was a roster IQ and has been dealt with, not that it was
        // applied. A rejected push also returns true, but changes nothing and does not call
        // OnRoster.
        EXPECT_TRUE(roster.HandleRosterIq(*tag)) << iq.constData();
        EXPECT_EQ(roster.Count(), c.applied ? 1 : 0) << iq.constData();
        EXPECT_EQ(fired - before, c.applied ? 1 : 0) << iq.constData();
    }
}

// False leaves the stanza to other handlers. The error case carries an item, as an error reply may
// repeat the request, and that item must not be added. The last case has a fitting type but a
// query of another namespace.
TEST_F(RosterTest, OtherIqsAreNotTaken)
{
    for (const char* iq :
         {R"(<iq type="get"><query xmlns="jabber:iq:roster"/></iq>)",
          R"(<iq type="error"><query xmlns="jabber:iq:roster"><item jid="a@h"/></query></iq>)",
          R"(<iq type="result"><query xmlns="jabber:iq:version"/></iq>)"}) {
        auto tag = Xml(iq);
        EXPECT_FALSE(roster.HandleRosterIq(*tag)) << iq;
    }
    EXPECT_EQ(roster.Count(), 0);
}

TEST_F(RosterTest, UpdatesHoldBackOnRosterUntilTheOutermostEnds)
{
    std::vector<const TXMLTag*> seen;
    roster.OnRoster = [&](const TXMLTag* iq) { seen.push_back(iq); };
    // Updates nest and are counted: two begins raise the level to 2, the first end lowers it to 1
    // and calls nothing, and the second reaches 0 and makes the one call that was held back.
    roster.BeginRosterUpdate();
    roster.BeginRosterUpdate();
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster"><item jid="a@h"/></query></iq>)");
    // Only the notice is held back; the item itself is in the list at once.
    EXPECT_EQ(roster.Count(), 1);
    roster.EndRosterUpdate();
    EXPECT_TRUE(seen.empty());
    roster.EndRosterUpdate();
    ASSERT_EQ(seen.size(), 1u);
    // The call made at the end of an update carries a null tag, so an OnRoster handler must not
    // dereference its argument unchecked.
    EXPECT_EQ(seen[0], nullptr);
    // One end too many is ignored. If the level went to -1, the next begin would only bring it
    // back to 0 and the updates inside it would not be held back.
    roster.EndRosterUpdate();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(roster.RosterUpdateLevel(), 0);
}

// Servers keep name and groups only; the client's properties survive.
TEST_F(RosterTest, PropertiesSurviveAServerThatDropsThem)
{
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"><x xmlns="zirk:x:adv"><comments>c</comments></x></item>
               <item jid="bob@example.com"/></query></iq>)");
    TZIRosterItem* ann = roster.Find(QStringLiteral("ann@example.com"));
    ann->SetPgpKey(QStringLiteral("KEY"));
    ann->SendUpdate();

    // The push comes back without the properties.
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com" name="Ann"/></query></iq>)");
    EXPECT_EQ(ann->Name, QStringLiteral("Ann"));
    EXPECT_EQ(ann->GetComments(), QStringLiteral("c"));
    EXPECT_EQ(ann->GetPgpKey(), QStringLiteral("KEY"));

    // A new log-in clears the roster and fetches it again.
    roster.Clear();
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"/><item jid="bob@example.com"/></query></iq>)");
    // Clear empties the list, so the earlier pointer may no longer be used and the contact is
    // looked up again.
    ann = roster.Find(QStringLiteral("ann@example.com"));
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->GetPgpKey(), QStringLiteral("KEY"));
    // Remembered properties belong to one JID; bob, who had none, must not get those of ann.
    EXPECT_TRUE(roster.Find(QStringLiteral("bob@example.com"))->Properties.isEmpty());

    // A server that sends the element is followed, even when it is empty.
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"><x xmlns="zirk:x:adv"/></item></query></iq>)");
    // This is the difference that matters: no x element means that the server dropped the
    // properties and they are kept, while an empty one means that there are none.
    EXPECT_TRUE(roster.Find(QStringLiteral("ann@example.com"))->Properties.isEmpty());

    // A removed contact forgets its properties.
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"><x xmlns="zirk:x:adv"><sms>1</sms></x></item></query></iq>)");
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com" subscription="remove"/></query></iq>)");
    // The sms property was set again first, so that the removal has something to forget. Clear
    // alone keeps the remembered properties; if the removal had not erased them, sms=1 would come
    // back with the new push.
    roster.Clear();
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster"><item jid="ann@example.com"/></query></iq>)");
    EXPECT_TRUE(roster.Find(QStringLiteral("ann@example.com"))->Properties.isEmpty());
}

// A contact being added: what the client gives it is kept until the
// server's push brings the item, without the property element.
TEST_F(RosterTest, HeldPropertiesReachAContactBeingAdded)
{
    // Nothing is added to the roster yet; the value waits under the JID. The case differs from
    // that of the push on purpose, since the held value must be found without regard to case.
    roster.HoldProperty(QStringLiteral("Cid@example.com"), QStringLiteral("autoauth"), QStringLiteral("true"));
    EXPECT_EQ(roster.Find(QStringLiteral("cid@example.com")), nullptr);
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster">
               <item jid="cid@example.com" name="Cid"/></query></iq>)");
    const TZIRosterItem* cid = roster.Find(QStringLiteral("cid@example.com"));
    ASSERT_TRUE(cid);
    EXPECT_TRUE(cid->IsAutoAuth());

    // On an item that is there, the property is set at once; an empty value
    // drops it.
    roster.HoldProperty(QStringLiteral("cid@example.com"), QStringLiteral("sms"), QStringLiteral("1"));
    EXPECT_EQ(cid->GetSms(), QStringLiteral("1"));
    roster.HoldProperty(QStringLiteral("dee@example.com"), QStringLiteral("autoauth"), QStringLiteral("true"));
    roster.HoldProperty(QStringLiteral("dee@example.com"), QStringLiteral("autoauth"), QString());
    Apply(R"(<iq type="set"><query xmlns="jabber:iq:roster"><item jid="dee@example.com"/></query></iq>)");
    // The empty value took back the one held just before it, so the push finds nothing waiting for
    // dee.
    EXPECT_FALSE(roster.Find(QStringLiteral("dee@example.com"))->IsAutoAuth());
}

TEST_F(RosterTest, HiddenFlagSurvivesAServerThatDropsIt)
{
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"><x xmlns="zirk:x:adv"><hidden>1</hidden></x></item>
             </query></iq>)");
    ASSERT_EQ(roster.HiddenCount(), 1);
    roster.Clear();
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com" name="Ann"/></query></iq>)");
    // Without the remembered flag the contact would turn up in the visible list at the next
    // log-in, because this result says nothing about hiding.
    EXPECT_EQ(roster.Count(), 0);
    ASSERT_EQ(roster.HiddenCount(), 1);
    EXPECT_EQ(roster.GetHidden(0)->Name, QStringLiteral("Ann"));
}

// ---- The cache file ---------------------------------------------------

TEST_F(RosterTest, CacheFileRoundTrip)
{
    settings.Language("guiutils_def=General\n");
    // The values are picked for what a writer can spoil: quotes and markup in an attribute, text
    // beyond ASCII, and a line break inside a property, which must come back as the same line
    // break.
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
        <item jid="ann@example.com" name="Ann &amp; &quot;Co&quot; &lt;x&gt; 'q'" subscription="both">
          <group>Friends</group><group>Ünïcode</group>
          <x xmlns="zirk:x:adv"><comments>line1
line2 &lt;b&gt;</comments><tfrom>1251</tfrom></x></item>
        <item jid="svc.example.com" subscription="to" ask="subscribe"/>
        <item jid="hid@example.com" name="H"><x xmlns="zirk:x:adv"><hidden>1</hidden></x></item>
      </query></iq>)");
    ASSERT_EQ(roster.Count(), 2);
    const QString file = settings.File(QStringLiteral("roster.xml"));
    roster.SaveToFile(file);

    const QByteArray text = ReadAll(file);
    // The head is compared byte for byte, because the item-by-item reading of the cache depends on
    // the form the roster writes.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
                                "<iq type=\"set\"><query xmlns=\"jabber:iq:roster\"><item jid=\"ann"));
    // The hidden item is not part of the roster query.
    const qsizetype queryEnd = text.indexOf("</query>");
    EXPECT_EQ(text.left(queryEnd).indexOf("hid@example.com"), -1);

    // A new roster remembers no properties, so whatever it holds after loading must have come from
    // the file.
    TZIRoster loaded(&session);
    loaded.LoadFromFile(file);
    ASSERT_EQ(loaded.Count(), 2);
    // Both lists keep the same order, so equal indexes can be compared. Groups are checked apart
    // below, because svc goes out with no group and comes back with one.
    for (int i = 0; i < roster.Count(); ++i) {
        const TZIRosterItem* a = roster.GetItem(i);
        const TZIRosterItem* b = loaded.GetItem(i);
        EXPECT_EQ(a->Jid, b->Jid);
        EXPECT_EQ(a->Name, b->Name);
        EXPECT_EQ(a->Subscription, b->Subscription);
        EXPECT_EQ(a->Ask, b->Ask);
        EXPECT_EQ(a->Properties, b->Properties);
    }
    EXPECT_EQ(loaded.Find(QStringLiteral("ann@example.com"))->Groups,
              (QStringList{QStringLiteral("Friends"), QStringLiteral("Ünïcode")}));
    // An item without groups is written with the default group.
    EXPECT_EQ(loaded.Find(QStringLiteral("svc.example.com"))->Groups,
              QStringList{QStringLiteral("General")});
    ASSERT_EQ(loaded.HiddenCount(), 1);
    EXPECT_EQ(loaded.GetHidden(0)->Jid, QStringLiteral("hid@example.com"));
}

// The cache text is read item by item in the form the roster writes, and as
// one element tree otherwise: both ways give the same roster.
struct CacheTextCase
{
    const char* name;
    const char* text;
    int items;
    int hidden;
};

// A macro and not a constant, because the head has to join with the string literals that follow it
// in the table.
#define ZIRK_CACHE_HEAD "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>" \
                        "<iq type=\"set\"><query xmlns=\"jabber:iq:roster\">"
// The cases aim at shortcuts in item-by-item reading. A query element inside a property and a
// "</query>" inside a comment must not end the list early. The two cut texts hold whole items
// before the cut but expect 0: the text as a whole is not well formed, so what was already read
// must not stay. Single quotes and a declared entity, where &me; stands for a@h, are valid XML
// that the roster itself does not write.
const CacheTextCase CacheTextCases[] = {
    {"written form", ZIRK_CACHE_HEAD
     "<item jid=\"b@h\" name=\"B &amp; &lt;c&gt;\" subscription=\"both\"><group>G</group></item>"
     "<item jid=\"a@h\"><x xmlns=\"zirk:x:adv\"><query>q</query><comments>c</comments></x></item>"
     "</query><query xmlns=\"zirk:x:hidden\">"
     "<item jid=\"h@h\"><x xmlns=\"zirk:x:adv\"><hidden>1</hidden></x></item></query></iq>\n",
     2, 1},
    {"written form, no hidden items", ZIRK_CACHE_HEAD "<item jid=\"a@h\"/><item jid=\"c@h\"/></query></iq>", 2, 0},
    {"truncated", ZIRK_CACHE_HEAD "<item jid=\"a@h\"/><item jid=\"c@h\"/></query>", 0, 0},
    {"cut in an item", ZIRK_CACHE_HEAD "<item jid=\"a@h\"/><item jid=\"c@h\"", 0, 0},
    {"comment", ZIRK_CACHE_HEAD "<item jid=\"a@h\"/><!-- </query> --><item jid=\"c@h\"/></query></iq>", 2, 0},
    {"other quoting", "<iq type='set'><query xmlns='jabber:iq:roster'><item jid='a@h'/></query></iq>", 1, 0},
    {"declared entity",
     "<!DOCTYPE iq [<!ENTITY me \"a@h\">]><iq type=\"set\"><query xmlns=\"jabber:iq:roster\">"
     "<item jid=\"&me;\"/></query></iq>",
     1, 0},
};
#undef ZIRK_CACHE_HEAD

TEST_F(RosterTest, CacheTextReadsAsOneTreeWould)
{
    for (const CacheTextCase& c : CacheTextCases) {
        SCOPED_TRACE(c.name);
        TZIRoster fromText;
        fromText.LoadFromText(QByteArray(c.text));
        TZIRoster fromTree;
        // When the text does not parse, this roster stays empty, which is the result the cut texts
        // must give as well.
        if (const auto root = ParseXmlString(QByteArray(c.text)))
            fromTree.LoadFromTree(*root);
        EXPECT_EQ(fromText.Count(), c.items);
        EXPECT_EQ(fromText.HiddenCount(), c.hidden);
        // Comparing the written form covers names, groups, properties and hidden items in one
        // step.
        EXPECT_EQ(fromText.CacheText(), fromTree.CacheText());
        // The level must be back at 0 for the cut texts too, or OnRoster would stay held back for
        // good.
        EXPECT_EQ(fromText.RosterUpdateLevel(), 0);
    }
}

// Nothing of one account's roster reaches the next one's.
TEST_F(RosterTest, LoadingAnotherAccountKeepsNothing)
{
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"><x xmlns="zirk:x:adv"><pgp>KEY-A</pgp></x></item>
               <item jid="bob@example.com"><x xmlns="zirk:x:adv"><hidden>1</hidden></x></item>
             </query></iq>)");
    // No such file has been written, so this is an account without a cache. Unlike Clear, loading
    // also drops the remembered properties, even when there is nothing to read.
    roster.LoadFromFile(settings.File(QStringLiteral("other-account.xml")));
    EXPECT_EQ(roster.Count(), 0);
    EXPECT_EQ(roster.HiddenCount(), 0);
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster">
               <item jid="ann@example.com"/><item jid="bob@example.com"/></query></iq>)");
    // Both contacts must be visible: if the hidden flag of bob had been remembered, the count
    // would be 1.
    ASSERT_EQ(roster.Count(), 2);
    EXPECT_TRUE(roster.Find(QStringLiteral("ann@example.com"))->Properties.isEmpty());
}

TEST_F(RosterTest, LoadFromFileClearsAndToleratesBadFiles)
{
    Apply(R"(<iq type="result"><query xmlns="jabber:iq:roster"><item jid="a@h"/></query></iq>)");
    int fired = 0;
    // Set after the first stanza, so the counter sees the loads alone.
    roster.OnRoster = [&](const TXMLTag*) { ++fired; };

    roster.LoadFromFile(settings.File(QStringLiteral("missing.xml")));
    EXPECT_EQ(roster.Count(), 0);

    const QString broken = settings.File(QStringLiteral("broken.xml"));
    // The text stops in the middle of an attribute; loading it must leave an empty roster, not
    // half an item.
    WriteStringToFile("<iq><query xmlns=\"jabber:iq:roster\"><item jid=", broken);
    roster.LoadFromFile(broken);
    EXPECT_EQ(roster.Count(), 0);

    // Only roster queries of the root are read.
    const QString other = settings.File(QStringLiteral("other.xml"));
    WriteStringToFile("<iq><query xmlns=\"jabber:iq:private\"><item jid=\"a@h\"/></query>"
                      "<query xmlns=\"jabber:iq:roster\"><item jid=\"b@h\"/></query></iq>",
                      other);
    roster.LoadFromFile(other);
    ASSERT_EQ(roster.Count(), 1);
    EXPECT_EQ(roster.GetItem(0)->Jid, QStringLiteral("b@h"));
    // None of the three loads, failed or not, calls OnRoster, so code that loads a cache cannot
    // count on that callback to show the result.
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(roster.RosterUpdateLevel(), 0);
}

} // namespace
