#include "core/zipresence.h"

#include "core/delaystamp.h"
#include "modelsupport.h"

#include <cstdlib>
#include <ctime>

namespace {

struct TEvent
{
    QString Jid;
    int Show;
    TZIPresence* Presence;
    TZIResource* Resource;
};

class PresenceTest : public ::testing::Test
{
protected:
    PresenceTest()
    {
        table.OnChange = [this](TZIPresences* sender, const QString& jid, int show,
                                TZIPresence* presence, TZIResource* resource) {
            EXPECT_EQ(sender, &table);
            events.push_back({jid, show, presence, resource});
        };
    }

    bool Feed(const char* stanza)
    {
        auto tag = Xml(stanza);
        return tag && table.ParsePresence(*tag);
    }

    TFakeSession session;
    TZIPresences table{&session};
    std::vector<TEvent> events;
};

// ---- Reading one presence ----------------------------------------------

struct ReadCase
{
    const char* stanza;
    int show;
    const char* status;
    const char* hash;
    const char* signature;
};

const ReadCase ReadCases[] = {
    {R"(<presence from="a@h/r"/>)", 0, "", "", ""},
    {R"(<presence from="a@h/r"><show>chat</show><status>hi &amp; bye</status></presence>)", 1,
     "hi & bye", "", ""},
    {R"(<presence from="a@h/r"><show>away</show></presence>)", 2, "", "", ""},
    {R"(<presence from="a@h/r"><show>xa</show></presence>)", 3, "", "", ""},
    {R"(<presence from="a@h/r"><show>dnd</show></presence>)", 4, "", "", ""},
    {R"(<presence from="a@h/r"><show>sleeping</show></presence>)", 0, "", "", ""},
    {R"(<presence from="a@h/r"><x xmlns="jabber:x:signed">SIG</x></presence>)", 0, "", "",
     "SIG"},
    {R"(<presence from="a@h/r"><x xmlns="jabber:x:avatar"><hash>one</hash></x>
        <x xmlns="jabber:x:avatar"><hash>two</hash></x></presence>)", 0, "", "two", ""},
};

TEST_F(PresenceTest, ResourceValuesAreRead)
{
    for (const ReadCase& c : ReadCases) {
        table.Clear();
        events.clear();
        EXPECT_TRUE(Feed(c.stanza)) << c.stanza;
        TZIResource* r = table.FindResource(QStringLiteral("a@h/r"));
        ASSERT_TRUE(r) << c.stanza;
        EXPECT_EQ(r->Show, c.show) << c.stanza;
        EXPECT_EQ(r->Status, QString::fromUtf8(c.status)) << c.stanza;
        EXPECT_EQ(r->AvatarHash, QString::fromUtf8(c.hash)) << c.stanza;
        EXPECT_EQ(r->Signature, QString::fromUtf8(c.signature)) << c.stanza;
        EXPECT_FALSE(r->Stamp.isValid());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Resource, r);
        EXPECT_EQ(events[0].Presence, r->Presence);
    }
}

TEST_F(PresenceTest, AvatarHashNeedsFortyCharacters)
{
    TZIResource r;
    r.AvatarHash = QString(40, u'a');
    EXPECT_EQ(r.GetAvatarHash(), r.AvatarHash);
    r.AvatarHash = QString(39, u'a');
    EXPECT_TRUE(r.GetAvatarHash().isEmpty());
}

// ---- Changes ------------------------------------------------------------

TEST_F(PresenceTest, UnavailableFromAnUnknownResourceChangesNothing)
{
    EXPECT_FALSE(Feed(R"(<presence from="a@h/r" type="unavailable"/>)"));
    EXPECT_EQ(table.Count(), 0);
    EXPECT_TRUE(events.empty());

    Feed(R"(<presence from="a@h/one"/>)");
    events.clear();
    EXPECT_FALSE(Feed(R"(<presence from="a@h/two" type="unavailable"/>)"));
    EXPECT_TRUE(events.empty());
}

TEST_F(PresenceTest, TwoResourcesThenOneLeaves)
{
    Feed(R"(<presence from="Ann@h/one"><show>away</show></presence>)");
    Feed(R"(<presence from="ann@h/two"/>)");
    TZIPresence* record = table.Find(QStringLiteral("ANN@h"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Jid, QStringLiteral("Ann@h"));
    EXPECT_EQ(record->Resources.size(), 2u);
    events.clear();

    EXPECT_TRUE(Feed(R"(<presence from="ann@h/one" type="unavailable"/>)"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Show, ShowUnavailable);
    EXPECT_EQ(events[0].Presence, record);
    EXPECT_EQ(events[0].Resource, nullptr);
    ASSERT_EQ(record->Resources.size(), 1u);
    EXPECT_EQ(record->Resources[0]->Resource, QStringLiteral("two"));

    // The last one leaving removes the record.
    EXPECT_TRUE(Feed(R"(<presence from="ann@h/two" type="unavailable"/>)"));
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(events.back().Presence, nullptr);
    EXPECT_EQ(events.back().Resource, nullptr);
}

TEST_F(PresenceTest, RepeatedPresenceFiresOnlyWithMuc)
{
    const char* plain = R"(<presence from="a@h/r"><status>s</status></presence>)";
    EXPECT_TRUE(Feed(plain));
    EXPECT_FALSE(Feed(plain));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(Feed(R"(<presence from="a@h/r"><status>t</status></presence>)"));
    EXPECT_EQ(events.size(), 2u);

    const char* room = R"(<presence from="room@conf.h/nick">
        <x xmlns="http://jabber.org/protocol/muc#user"><item role="participant"/></x></presence>)";
    EXPECT_TRUE(Feed(room));
    EXPECT_FALSE(Feed(room));
    EXPECT_EQ(events.size(), 4u);
}

TEST_F(PresenceTest, GatewayKeepsOneResource)
{
    Feed(R"(<presence from="icq.h/registered"><status>on</status></presence>)");
    Feed(R"(<presence from="icq.h/other"><show>away</show></presence>)");
    TZIPresence* record = table.Find(QStringLiteral("icq.h"));
    ASSERT_TRUE(record);
    ASSERT_EQ(record->Resources.size(), 1u);
    EXPECT_EQ(record->Resources[0]->Show, 2);
    EXPECT_EQ(record->Resources[0]->Resource, QStringLiteral("other"));

    Feed(R"(<presence from="icq.h/third" type="unavailable"/>)");
    EXPECT_EQ(table.Count(), 0);
}

TEST_F(PresenceTest, ErrorPresenceKeepsTheRecordUntilTheNextPresence)
{
    Feed(R"(<presence from="a@h/one"/>)");
    Feed(R"(<presence from="a@h/two"/>)");
    events.clear();
    const char* error = R"(<presence from="a@h" type="error">
        <error code="404">Not here</error></presence>)";
    EXPECT_TRUE(Feed(error));
    TZIPresence* record = table.Find(QStringLiteral("a@h"));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->IsError);
    EXPECT_TRUE(record->Resources.empty());
    EXPECT_EQ(record->ErrorCode, QStringLiteral("404"));
    EXPECT_EQ(record->ErrorText, QStringLiteral("Not here"));
    EXPECT_EQ(events.back().Show, ShowError);
    // The same error again is no change.
    EXPECT_FALSE(Feed(error));

    EXPECT_TRUE(Feed(R"(<presence from="a@h/one"/>)"));
    EXPECT_FALSE(record->IsError);
    EXPECT_EQ(record->Resources.size(), 1u);

    // An error for an unknown contact makes an error record.
    EXPECT_TRUE(Feed(R"(<presence from="b@h" type="error"><error code="503"/></presence>)"));
    ASSERT_TRUE(table.Find(QStringLiteral("b@h")));
    EXPECT_TRUE(table.Find(QStringLiteral("b@h"))->IsError);
    // A code without text gets the code's text.
    EXPECT_EQ(table.Find(QStringLiteral("b@h"))->ErrorText, QStringLiteral("Service Unavailable"));
}

TEST_F(PresenceTest, GatewayErrorThenPresenceAddsItsResource)
{
    Feed(R"(<presence from="gw.h" type="error"><error code="503"/></presence>)");
    EXPECT_TRUE(Feed(R"(<presence from="gw.h"/>)"));
    TZIPresence* record = table.Find(QStringLiteral("gw.h"));
    ASSERT_TRUE(record);
    ASSERT_EQ(record->Resources.size(), 1u);
    EXPECT_EQ(record->Resources[0]->Stamp, QDateTime(QDate::currentDate(), QTime(0, 0)));
}

TEST_F(PresenceTest, IndexAccessFollowsKeys)
{
    Feed(R"(<presence from="c@h/r"/>)");
    Feed(R"(<presence from="a@h/r"/>)");
    Feed(R"(<presence from="b@h/r"/>)");
    ASSERT_EQ(table.Count(), 3);
    EXPECT_EQ(table.GetItem(0)->Jid, QStringLiteral("a@h"));
    table.Delete(0);
    EXPECT_EQ(table.GetItem(0)->Jid, QStringLiteral("b@h"));
    EXPECT_EQ(table.GetItem(5), nullptr);
}

// The finders that walk on from their last answer give what Find gives,
// whatever the order of the questions: ascending runs, repeats, keys far
// ahead, keys below the last one, other case and resources, long keys
// differing late or only in length, letters past ASCII.
TEST_F(PresenceTest, OrderedFinderAnswersAsFind)
{
    for (int i = 0; i < 40; i += 2)
        Feed(QStringLiteral("<presence from='u%1@h/r'/>").arg(i, 2, 10, QChar(u'0')).toUtf8().constData());
    for (const char* from : {"averyverylongusername@h/r", "averyverylongusername@h.org/r", "\xc3\xbc@h/r"})
        ASSERT_TRUE(Feed((QByteArray("<presence from='") + from + "'/>").constData())) << from;
    const auto jid = [](int i) { return QStringLiteral("u%1@h").arg(i, 2, 10, QChar(u'0')); };
    struct Case
    {
        const char* name;
        std::vector<QString> asked;
    };
    std::vector<QString> every, descending, jumps;
    for (int i = 0; i < 42; ++i)
        every.push_back(jid(i));
    for (int i = 41; i >= 0; --i)
        descending.push_back(jid(i));
    for (const int i : {0, 1, 30, 31, 2, 38, 39, 40, 4})
        jumps.push_back(jid(i));
    const Case cases[] = {
        {"every key, ascending", every},
        {"descending", descending},
        {"far ahead and back", jumps},
        {"repeats, case and resources",
         {QStringLiteral("U04@H"), QStringLiteral("u04@h/x"), QStringLiteral("u04@h"), QStringLiteral("u05@h/y"),
          QStringLiteral("U06@h/z"), QStringLiteral("a@h"), QStringLiteral("zz@h"), QStringLiteral("u06@h")}},
        {"past the last key", {QStringLiteral("v@h"), QStringLiteral("u38@h")}},
        {"long keys and other scripts",
         {QStringLiteral("averyverylongusername@h"), QStringLiteral("averyverylonguserna@h"),
          QStringLiteral("averyverylongusername@h.org"), QStringLiteral("averyverylongusernamf@h"),
          QStringLiteral("averyverylongusername@h.or"), QStringLiteral("\u00fc@h"), QStringLiteral("\u00dc@h/x"),
          QStringLiteral("\u00fd@h"), QStringLiteral("averyverylongusername@h")}},
    };
    for (const Case& c : cases) {
        TZIPresences::TOrderedFinder finder(table);
        TZIPresences::TKeyWalk walk(table);
        for (const QString& asked : c.asked) {
            EXPECT_EQ(finder.Find(asked), table.Find(asked)) << c.name << ' ' << asked.toStdString();
            EXPECT_EQ(walk.Find(asked), table.Find(asked)) << "walk: " << c.name << ' ' << asked.toStdString();
        }
    }
    TZIPresences empty;
    TZIPresences::TOrderedFinder none(empty);
    EXPECT_EQ(none.Find(QStringLiteral("u00@h")), nullptr);
    TZIPresences::TKeyWalk noWalk(empty);
    EXPECT_EQ(noWalk.Find(QStringLiteral("u00@h")), nullptr);
}

// ---- Delay stamps ---------------------------------------------------------

class ZoneScope
{
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_old.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_old.c_str(), 1);
        tzset();
    }

private:
    std::string m_old;
};

TEST_F(PresenceTest, DelayStampsBecomeLocalTime)
{
    const struct
    {
        const char* zone;
        const char* element;
        QDateTime local;
    } cases[] = {
        // Three hours east of UTC, no daylight saving.
        {"Europe/Moscow", R"(<x xmlns="jabber:x:delay" stamp="20040127T12:00:00"/>)",
         QDateTime(QDate(2004, 1, 27), QTime(15, 0))},
        // Daylight saving is applied in summer.
        {"Europe/Berlin", R"(<x xmlns="jabber:x:delay" stamp="20230715T12:00:00"/>)",
         QDateTime(QDate(2023, 7, 15), QTime(14, 0))},
        {"Europe/Berlin", R"(<delay xmlns="urn:xmpp:delay" stamp="2023-01-15T12:00:00Z"/>)",
         QDateTime(QDate(2023, 1, 15), QTime(13, 0))},
        {"Europe/Berlin", R"(<delay xmlns="urn:xmpp:delay" stamp="2023-07-15T12:00:00.123Z"/>)",
         QDateTime(QDate(2023, 7, 15), QTime(14, 0, 0, 123))},
        {"America/New_York", R"(<delay xmlns="urn:xmpp:delay" stamp="2023-07-15T12:00:00+02:00"/>)",
         QDateTime(QDate(2023, 7, 15), QTime(6, 0))},
    };
    for (const auto& c : cases) {
        ZoneScope zone(c.zone);
        auto element = Xml(c.element);
        QDateTime stamp;
        ASSERT_TRUE(ReadDelayElement(*element, stamp)) << c.element;
        EXPECT_EQ(stamp.date(), c.local.date()) << c.zone << " " << c.element;
        EXPECT_EQ(stamp.time(), c.local.time()) << c.zone << " " << c.element;
    }
    auto other = Xml(R"(<x xmlns="jabber:x:event"/>)");
    QDateTime stamp;
    EXPECT_FALSE(ReadDelayElement(*other, stamp));
}

TEST_F(PresenceTest, PresenceKeepsItsDelay)
{
    ZoneScope zone("UTC");
    Feed(R"(<presence from="a@h/r"><delay xmlns="urn:xmpp:delay" stamp="2020-02-03T04:05:06Z"/></presence>)");
    TZIResource* r = table.FindResource(QStringLiteral("a@h/r"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Stamp.toUTC(), QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6), Qt::UTC));
}

// ---- Sending ------------------------------------------------------------

TEST_F(PresenceTest, PresenceTextForms)
{
    const struct
    {
        const char* to;
        int type;
        int show;
        const char* status;
        int priority;
        const char* signature;
        const char* hash;
        const char* expected;
    } cases[] = {
        {"", 4, 9, "", 0, "", "", "<presence/>"},
        {"", 7, 0, "", 0, "", "", "<presence type=\"invisible\"/>"},
        {"a@h", 1, 0, "", 0, "", "", "<presence to=\"a@h\" type=\"subscribed\"/>"},
        {"", 4, 2, "back <soon> & 'later'", 5, "SIG", "abc", 
         "<presence><priority>5</priority><x xmlns=\"jabber:x:signed\">SIG</x>"
         "<x xmlns=\"jabber:x:avatar\"><hash>abc</hash></x><x xmlns=\"vcard-temp:x:update\"><photo>abc</photo></x><show>away</show>"
         "<status>back &lt;soon&gt; &amp; &apos;later&apos;</status></presence>"},
        {"room@c/\"nick\"", 5, 0, "bye", 0, "", "",
         "<presence to=\"room@c/&quot;nick&quot;\" type=\"unavailable\"><status>bye</status></presence>"},
        {"", 4, -1, "", -3, "", "", "<presence><priority>-3</priority></presence>"},
    };
    for (const auto& c : cases) {
        SendPresence(session, QString::fromUtf8(c.to), c.type, c.show, QString::fromUtf8(c.status),
                     c.priority, QString::fromUtf8(c.signature), QString::fromUtf8(c.hash));
        EXPECT_EQ(session.Last(), QString::fromUtf8(c.expected));
    }
}

} // namespace
