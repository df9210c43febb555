// Version answers: the client's own, or a masquerade drawn from tables.
#include "core/versionresponder.h"

#include "core/settings.h"
#include "modelsupport.h"

#include <deque>

namespace {

// The draw function is passed in, so the test can script it. Each call receives an exclusive upper
// bound and returns the next queued number; six draws make one answer.
TEST(MasqueradeVersion, DrawsNameSystemAndFourNumbersInOrder)
{
    // 0 picks the first client, 19 the last of the twenty systems, and 9, 0, 5, 4095 are joined to
    // 9.0.5.4095. The queue holds exactly six numbers: a seventh draw would call front() on an
    // empty deque, which is undefined.
    std::deque<int> draws = {0, 19, 9, 0, 5, 4095};
    std::vector<int> bounds;
    const QStringList v = TVersionResponder::MasqueradeVersion([&](int n) {
        bounds.push_back(n);
        const int d = draws.front();
        draws.pop_front();
        return d;
    });
    EXPECT_EQ(v, (QStringList{QStringLiteral("ZIRK"), QStringLiteral("Xenix"), QStringLiteral("9.0.5.4095")}));
    // Pins the order of the draws as well as their ranges. The first two bounds are the table
    // sizes, so a new client or system changes them here too.
    EXPECT_EQ(bounds, (std::vector<int>{12, 20, 10, 10, 10, 4096}));
    EXPECT_EQ(TVersionResponder::MasqueradeClients.size(), 12);
    EXPECT_EQ(TVersionResponder::MasqueradeSystems.size(), 20);
    // A draw out of range is held inside the tables.
    const QStringList clamped = TVersionResponder::MasqueradeVersion([](int n) { return n + 7; });
    // n + 7 overshoots each bound: 12 + 7 = 19 comes down to index 11, 10 + 7 = 17 to 9, and 4096
    // + 7 to 4095.
    EXPECT_EQ(clamped.value(0), TVersionResponder::MasqueradeClients.last());
    EXPECT_EQ(clamped.value(2), QStringLiteral("9.9.9.4095"));
}

TEST(VersionResponder, OwnVersionOrMasqueradeByThePreference)
{
    TFakeSession session;
    TZIPreferences prefs;
    TVersionResponder responder([&] { return &session; });
    responder.Preferences = [&]() -> TZISettings* { return &prefs; };
    responder.ClientVersion = [] { return QStringLiteral("1.2.3 (27.01.2004)"); };
    // Draws the highest allowed number each time, so the masquerade is predictable: last client,
    // last system, 9.9.9.4095.
    responder.VersionDraw = [](int n) { return n - 1; };
    QStringList kinds;
    responder.OnAnswered = [&](const QString&, const QString& kind) { kinds << kind; };
    auto query = Xml("<iq type='get' id='v1' from='romeo@example.org/x'><query xmlns='jabber:iq:version'/></iq>");

    struct Case
    {
        const char* masq;
        const char* name;  // null: the own name
        const char* version;
    } const cases[] = {
        {"0", nullptr, "1.2.3 (27.01.2004)"},
        {"1", "Chatterly", "9.9.9.4095"},
        {"yes", nullptr, "1.2.3 (27.01.2004)"},  // not a truth value: off
    };
    for (const Case& c : cases) {
        // The preference changes between requests to the same responder, so it has to be read anew
        // for each answer.
        prefs.WriteValue("misc/versionmasq", 0, QString::fromLatin1(c.masq));
        EXPECT_TRUE(responder.AnswerVersionRequest(*query));
        auto answer = Xml(session.Last().toUtf8().constData());
        ASSERT_TRUE(answer);
        // The asker's id comes back unchanged and its full address, resource included, becomes the
        // receiver.
        EXPECT_EQ(answer->GetAttribute("id"), QStringLiteral("v1"));
        EXPECT_EQ(answer->GetAttribute("to"), QStringLiteral("romeo@example.org/x"));
        const TXMLTag* q = answer->Child(0);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->GetAttribute("xmlns"), QStringLiteral("jabber:iq:version"));
        if (c.name) {
            EXPECT_EQ(q->ChildText("name"), QString::fromLatin1(c.name));
            EXPECT_EQ(q->ChildText("os"), QStringLiteral("Xenix"));
        } else {
            EXPECT_EQ(q->ChildText("name"), QStringLiteral("ZIRK ( https://zirk.example.org/ )"));
            EXPECT_FALSE(q->ChildText("os").isEmpty());
        }
        EXPECT_EQ(q->ChildText("version"), QString::fromLatin1(c.version)) << c.masq;
    }
    // One notification for each answer, masked or not.
    EXPECT_EQ(kinds, QStringList(3, QStringLiteral("jabber:iq:version")));
}

}  // namespace
