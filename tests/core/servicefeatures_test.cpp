// What a discovered service offers to the menus built from the services.
#include "core/servicefeatures.h"

#include "core/ziobject.h"

#include <gtest/gtest.h>

namespace {

// Runs each feature through all seven questions, so a question that answers yes to a feature of
// another one fails as well.
TEST(ServiceFeaturesTest, EachQuestionReadsItsOwnFeatures)
{
    const struct
    {
        const char* Feature;
        // The order matters, as the rows below fill these flags by position. Registration accepts
        // jabber:iq:register or jabber:iq:agent, while RegisterQuery accepts the first only; Rooms
        // is true for the older conference namespace and for muc.
        bool Gateway, Search, Registration, Admin, RegisterQuery, Configuration, Rooms;
    } cases[] = {
        {"jabber:iq:gateway", true, false, false, false, false, false, false},
        {"jabber:iq:search", false, true, false, false, false, false, false},
        {"jabber:iq:register", false, false, true, false, true, false, false},
        {"jabber:iq:agent", false, false, true, false, false, false, false},
        {"jabber:iq:admin", false, false, false, true, false, false, false},
        {"jabber:iq:data", false, false, false, false, false, true, false},
        {"jabber:iq:conference", false, false, false, false, false, false, true},
        {"http://jabber.org/protocol/muc", false, false, false, false, false, false, true},
        // Compared as they stand.
        {"JABBER:IQ:GATEWAY", false, false, false, false, false, false, false},
        {"jabber:iq:search#x", false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // No session is needed, since the questions only read the feature list and send nothing.
        TZIObject service(nullptr);
        // The tested feature comes second, so a question has to look past the first entry. The
        // disco#info entry itself must count for nothing, as the last two rows show.
        service.Features = {QStringLiteral("http://jabber.org/protocol/disco#info"), QLatin1String(c.Feature)};
        EXPECT_EQ(OffersGateway(service), c.Gateway) << c.Feature;
        EXPECT_EQ(OffersSearch(service), c.Search) << c.Feature;
        EXPECT_EQ(OffersRegistration(service), c.Registration) << c.Feature;
        EXPECT_EQ(OffersAdmin(service), c.Admin) << c.Feature;
        EXPECT_EQ(OffersRegisterQuery(service), c.RegisterQuery) << c.Feature;
        EXPECT_EQ(OffersConfiguration(service), c.Configuration) << c.Feature;
        EXPECT_EQ(OffersRooms(service), c.Rooms) << c.Feature;
    }
    // With no features at all, every question answers no.
    TZIObject none(nullptr);
    EXPECT_FALSE(OffersGateway(none) || OffersSearch(none) || OffersRegistration(none) || OffersAdmin(none)
                 || OffersRegisterQuery(none) || OffersConfiguration(none) || OffersRooms(none));
}

}  // namespace
