// The requests and answers behind the service windows: version, time and
// last-activity answers as the viewer reads them; registration and search
// fields, their submit and removal; search results; what a browser page
// offers.
#include "core/browsepage.h"
#include "core/infoquery.h"
#include "core/legacyfields.h"
#include "core/ziobject.h"

#include "core/modelsupport.h"

// Readable failures.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

// Texts are compared in full, so the order of the lines, the CRLF ends and the blank value after
// "os: " are all part of what is checked.
TEST(InfoQueryTest, RequestsAndAnswerTexts)
{
    // The address holds an ampersand to show that ToXml escapes attribute values: c&d goes out as
    // c&amp;d.
    EXPECT_EQ(InfoRequest(TInfoKind::Time, QStringLiteral("a@b/c&d"))->ToXml(),
              QStringLiteral("<iq type=\"get\" to=\"a@b/c&amp;d\"><query xmlns=\"jabber:iq:time\"/></iq>"));

    TSettingsScope scope;
    // The captions and the %s patterns in the expected answers come from this table, so it has to
    // be in place before InfoAnswerText is called.
    scope.Language("main_Version_info_=Version:\nmain_Time_info_=Time:\n"
                   "main_Last_Activity__Idle_response_=Idle\nmain_Time___s=idle %s\nmain_PingTime___s=ping %s\n");
    struct Case
    {
        TInfoKind kind;
        const char* answer;
        // Seconds between request and answer. The last-activity rows show it: 0 reads "less than a
        // second", 2 reads "02 s".
        qint64 roundTrip;
        const char* text;
    };
    // Child elements become "name: value" lines in document order, with entities decoded and an
    // empty element kept. In the time row the x element has the right namespace but is not a
    // query, so its utc of 1 is passed over. An idle time of 61 is 1 * 60 + 1, hence "01 m 01 s",
    // while "soon" is no number and is shown as it came.
    const Case cases[] = {
        {TInfoKind::Version,
         "<iq type='result'><query xmlns='jabber:iq:version'><name>N &lt;1&gt;</name><os/><version>2</version>"
         "</query></iq>",
         0, "Version:\r\nname: N <1>\r\nos: \r\nversion: 2\r\n"},
        {TInfoKind::Time,
         "<iq type='result'><x xmlns='jabber:iq:time'><utc>1</utc></x><query xmlns='jabber:iq:time'>"
         "<utc>20260101T10:00:00</utc><tz>UTC</tz></query></iq>",
         0, "Time:\r\nutc: 20260101T10:00:00\r\ntz: UTC\r\n"},
        {TInfoKind::Last, "<iq type='result'><query xmlns='jabber:iq:last' seconds='61'/></iq>", 0,
         "Idle\r\nidle 01 m 01 s\r\nping less than a second\r\n"},
        {TInfoKind::Last, "<iq type='result'><query xmlns='jabber:iq:last' seconds='soon'/></iq>", 2,
         "Idle\r\nidle soon\r\nping 02 s\r\n"},
        // Another namespace is no answer.
        {TInfoKind::Version, "<iq type='result'><query xmlns='jabber:iq:time'><name>x</name></query></iq>", 0, ""},
    };
    for (const Case& c : cases) {
        auto answer = Xml(c.answer);
        EXPECT_EQ(InfoAnswerText(c.kind, *answer, c.roundTrip), QString::fromUtf8(c.text)) << c.answer;
    }
}

TEST(LegacyFieldsTest, FieldsKeyInstructionsAndForms)
{
    // The search query stands first on purpose: the parser has to pick the query by namespace, or
    // nick would turn up among the registration fields.
    auto answer = Xml("<iq type='result' from='gw'>"
                      "<query xmlns='jabber:iq:search'><nick/></query>"
                      "<query xmlns='jabber:iq:register'><instructions>Fill &lt;in&gt;</instructions>"
                      "<key>k1</key><registered/><username>me</username><password/>"
                      "<x xmlns='jabber:x:data' type='submit'/></query></iq>");
    // The instructions, key and registered elements go to members of their own and must not appear
    // again in Fields.
    TLegacyFields fields = ParseLegacyFields(*answer, RegisterNamespace);
    EXPECT_EQ(fields.Instructions, QStringLiteral("Fill <in>"));
    EXPECT_EQ(fields.Key, QStringLiteral("k1"));
    EXPECT_TRUE(fields.Registered);
    EXPECT_FALSE(fields.HasDataForm) << "a submitted form is a plain field";
    QStringList names;
    for (const TLegacyField& f : fields.Fields)
        names << f.Name + u'=' + f.Value;
    // Fields keep document order, and an element without text stays in the list with an empty
    // value.
    EXPECT_EQ(names, QStringList({"username=me", "password=", "x="}));

    // A form counts as one to fill in when its type is absent, empty or "form". The submit type
    // above is the contrast.
    for (const char* type : {"", " type=''", " type='form'"}) {
        auto form = Xml(QByteArray("<iq><query xmlns='jabber:iq:search'><first/><x xmlns='jabber:x:data'")
                            .append(type)
                            .append("/></query></iq>")
                            .constData());
        EXPECT_TRUE(ParseLegacyFields(*form, SearchNamespace).HasDataForm) << type;
    }

    // The key is written ahead of the fields. A null value still makes an empty element, and "bad
    // name" is dropped, since a name with a space cannot be an XML element name.
    EXPECT_EQ(LegacyFieldsSubmit(RegisterNamespace, QStringLiteral("gw"), QStringLiteral("k1"),
                                 {{QStringLiteral("username"), QStringLiteral("a<b")},
                                  {QStringLiteral("password"), QString()},
                                  {QStringLiteral("bad name"), QStringLiteral("x")}})
                  ->ToXml(),
              QStringLiteral("<iq type=\"set\" to=\"gw\"><query xmlns=\"jabber:iq:register\"><key>k1</key>"
                             "<username>a&lt;b</username><password/></query></iq>"));
    // With an empty key and no fields the query has no children at all, not an empty key element.
    EXPECT_EQ(LegacyFieldsSubmit(SearchNamespace, QStringLiteral("dir"), QString(), {})->ToXml(),
              QStringLiteral("<iq type=\"set\" to=\"dir\"><query xmlns=\"jabber:iq:search\"/></iq>"));
    EXPECT_EQ(RegistrationRemove(QStringLiteral("gw"), QString())->ToXml(),
              QStringLiteral("<iq type=\"set\" to=\"gw\"><query xmlns=\"jabber:iq:register\"><remove/></query></iq>"));
    // The key goes before the remove element; without a key, as above, it is left out.
    EXPECT_EQ(RegistrationRemove(QStringLiteral("gw"), QStringLiteral("k"))->ToXml(),
              QStringLiteral("<iq type=\"set\" to=\"gw\"><query xmlns=\"jabber:iq:register\"><key>k</key><remove/>"
                             "</query></iq>"));
}

TEST(LegacyFieldsTest, SearchResultsMakeColumnsOnDemand)
{
    auto answer = Xml("<iq type='result'><query xmlns='jabber:iq:search'>"
                      "<item jid='a@x'><nick>A</nick><key>k</key></item>"
                      "<item jid='b@x'><nick>B</nick><nick>B2</nick><remove/></item>"
                      "<item jid='c@x'><email>c@mail</email><nick>C</nick></item>"
                      "<other jid='d@x'/></query></iq>");
    // Nick becomes a column at the first item and email at the third. The key and remove elements
    // make no column, and the element named other makes no row, which leaves three rows.
    const TSearchResults results = ParseSearchResults(*answer);
    EXPECT_EQ(results.Columns, QStringList({"nick", "email"}));
    ASSERT_EQ(results.Rows.size(), 3u);
    // A row is the jid followed by one cell per column. Email was not yet known when this item
    // came, so the row is filled up with an empty cell.
    EXPECT_EQ(results.Rows[0], QStringList({"a@x", "A", ""}));
    EXPECT_EQ(results.Rows[1], QStringList({"b@x", "B2", ""})) << "a repeated element overwrites";
    // This item gives email before nick, yet its cells follow the column order.
    EXPECT_EQ(results.Rows[2], QStringList({"c@x", "C", "c@mail"}));
}

TEST(BrowsePageTest, CapabilitiesAndTasks)
{
    TFakeSession session;
    TZIObject entity(&session);
    struct Case
    {
        int kind;
        const char* category;
        QStringList features;
        const char* caps;
    };
    // The text starts with the kind number, and letters follow it. Kind 2 gets its c without any
    // feature, while kind 7 without features has no letters.
    const Case cases[] = {
        {1, "", {"jabber:iq:register", "jabber:iq:search"}, "1rs"},
        {8, "disco", {"http://jabber.org/protocol/muc", "jabber:iq:data", "jabber:iq:gateway"}, "8cgd"},
        {2, "", {}, "2c"},
        {1, "private", {"jabber:iq:agent"}, "1cr"},
        {7, "", {}, "7"},
    };
    for (const Case& c : cases) {
        // One entity serves all the rows, so kind, category and features are all set again to keep
        // a row from inheriting the one before.
        entity.Kind = c.kind;
        entity.Category = QString::fromUtf8(c.category);
        entity.Features = c.features;
        EXPECT_EQ(CapabilityText(entity), QString::fromUtf8(c.caps));
    }

    // A browse page offers the queries always, a discovery page when listed.
    TBrowserPage page;
    page.Jid = QStringLiteral("gw.example.org");
    page.Category = 1;
    // Time and vCard are not listed here, yet they are offered below, because NodeMode has not
    // been switched on.
    page.Features = {QStringLiteral("jabber:iq:register"), QStringLiteral("jabber:iq:version")};
    page.CanRegister = true;
    auto v = VisibleTasks(page);
    EXPECT_TRUE(v[TaskVersion] && v[TaskTime] && v[TaskVCard] && v[TaskDiscovery] && v[TaskRegister]);
    EXPECT_FALSE(v[TaskBrowse]);
    EXPECT_TRUE(v[TaskBookmark]);
    // The same page in node mode keeps the version task, whose namespace is in Features, and loses
    // the three that are not listed.
    page.NodeMode = true;
    v = VisibleTasks(page);
    EXPECT_TRUE(v[TaskVersion]);
    EXPECT_FALSE(v[TaskTime] || v[TaskVCard] || v[TaskDiscovery]);
    // A user never offers registration; the own server no bookmark.
    page.Category = UserCategory;
    // OwnServer is false and CanRegister is still true, so the user category alone accounts for
    // the two tasks that are gone.
    page.OwnServer = false;
    v = VisibleTasks(page);
    EXPECT_FALSE(v[TaskRegister] || v[TaskBookmark]);
    // The category goes back to 1 so that the user rule cannot be what hides the bookmark.
    page.Category = 1;
    page.OwnServer = true;
    EXPECT_FALSE(VisibleTasks(page)[TaskBookmark]);

    // The arguments are address, name and type, while the item writes type first. The request has
    // no "to" attribute, and the name R&D is escaped.
    EXPECT_EQ(BookmarkRequest(QStringLiteral("room@conf"), QStringLiteral("R&D"), QStringLiteral("conference"))->ToXml(),
              QStringLiteral("<iq type=\"set\"><query xmlns=\"jabber:iq:roster\"><item type=\"conference\" "
                             "jid=\"room@conf\" name=\"R&amp;D\"><group>bookmarks</group></item></query></iq>"));
}

}  // namespace
