// The own presence as it goes out.
#include "core/presencepublisher.h"

#include "core/settings.h"
#include "modelsupport.h"

namespace {

class PresencePublisherTest : public ::testing::Test
{
protected:
    PresencePublisherTest()
    {
        publisher.Own = [this] { return own; };
        publisher.VisibleList = [this] { return visible; };
        publisher.Preferences = [this]() -> TZISettings* { return &prefs; };
        prefs.WriteValue("avatar/hash", 0, QStringLiteral("abc"));
    }

    TFakeSession session;
    TZIPreferences prefs;
    TPresencePublisher publisher;
    TOwnPresence own{StatusAway, QStringLiteral("out & about"), 5};
    QStringList visible;
};

TEST_F(PresencePublisherTest, AvailableCarriesShowStatusPrioritySignatureAndAvatar)
{
    struct Case
    {
        int status;
        const char* to;
        const char* signature;
        const char* text;
    } const cases[] = {
        {StatusAway, "", "",
         "<presence><priority>5</priority><x xmlns=\"jabber:x:avatar\"><hash>abc</hash></x><x xmlns=\"vcard-temp:x:update\"><photo>abc</photo></x><show>away</show>"
         "<status>out &amp; about</status></presence>"},
        {StatusOnline, "a@b", "SIG",
         "<presence to=\"a@b\"><priority>5</priority><x xmlns=\"jabber:x:signed\">SIG</x>"
         "<x xmlns=\"jabber:x:avatar\"><hash>abc</hash></x><x xmlns=\"vcard-temp:x:update\"><photo>abc</photo></x><status>out &amp; about</status></presence>"},
        // Only shows 1-4 go out as a show.
        {StatusInvisible, "", "",
         "<presence><priority>5</priority><x xmlns=\"jabber:x:avatar\"><hash>abc</hash></x><x xmlns=\"vcard-temp:x:update\"><photo>abc</photo></x>"
         "<status>out &amp; about</status></presence>"},
    };
    for (const Case& c : cases) {
        own.Status = c.status;
        publisher.SendAvailablePresence(session, QString::fromLatin1(c.to), QString::fromLatin1(c.signature));
        EXPECT_EQ(session.Last(), QString::fromLatin1(c.text)) << c.status;
    }
}

TEST_F(PresencePublisherTest, InvisibleThenTheVisibleListSeesTheStatus)
{
    visible = {QStringLiteral("nurse@example.org"), QStringLiteral("friar@example.org")};
    int hooks = 0;
    publisher.OnInvisible = [&] {
        ++hooks;
        EXPECT_EQ(session.Sent.size(), 1) << "between the invisible presence and the list";
        own.Message = QStringLiteral("changed");
    };
    own.Status = StatusInvisible;
    publisher.SendInvisiblePresence(session);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(session.Sent, (QStringList{
        QStringLiteral("<presence type=\"invisible\"><priority>5</priority></presence>"),
        QStringLiteral("<presence to=\"nurse@example.org\"><priority>5</priority><x xmlns=\"jabber:x:avatar\">"
                       "<hash>abc</hash></x><x xmlns=\"vcard-temp:x:update\"><photo>abc</photo></x><status>changed</status></presence>"),
        QStringLiteral("<presence to=\"friar@example.org\"><priority>5</priority><x xmlns=\"jabber:x:avatar\">"
                       "<hash>abc</hash></x><x xmlns=\"vcard-temp:x:update\"><photo>abc</photo></x><status>changed</status></presence>")}));
}

TEST_F(PresencePublisherTest, OwnPresenceToOneAndServicesAwayAndBack)
{
    publisher.SendOwnPresence(session, QStringLiteral("icq.example.org"));
    own.Status = StatusInvisible;
    publisher.SendOwnPresence(session, QStringLiteral("icq.example.org"));
    TPresencePublisher::SendInvisibleTo(session, QStringLiteral("tybalt@example.org"));
    own.Status = StatusXa;
    publisher.SendTransportAway(session, QStringLiteral("icq.example.org"));
    publisher.SendTransportBack(session, QStringLiteral("icq.example.org"));
    EXPECT_EQ(session.Sent, (QStringList{
        QStringLiteral("<presence to=\"icq.example.org\"><priority>5</priority><show>away</show>"
                       "<status>out &amp; about</status></presence>"),
        QStringLiteral("<presence to=\"icq.example.org\" type=\"invisible\"><priority>5</priority>"
                       "<status>out &amp; about</status></presence>"),
        QStringLiteral("<presence to=\"tybalt@example.org\" type=\"invisible\"/>"),
        QStringLiteral("<presence to=\"icq.example.org\" type=\"unavailable\"><priority>5</priority></presence>"),
        QStringLiteral("<presence to=\"icq.example.org\"><priority>5</priority><show>xa</show></presence>")}));
}

}  // namespace
