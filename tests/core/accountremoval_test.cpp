// Removing the account from its server.
#include "core/accountremoval.h"

#include "modelsupport.h"

#include <gtest/gtest.h>

namespace {

TEST(AccountRemovalTest, AsksTheServerToRemoveTheAccount)
{
    TFakeSession session;
    SendAccountRemoval(session, QStringLiteral("example.org"), QStringLiteral("juliet@example.org"));
    // Stops here if nothing was sent, so that Sent[0] exists below.
    ASSERT_EQ(session.Sent.size(), 1);
    // The whole text is compared, so the order of the attributes and the id count too.
    EXPECT_EQ(session.Sent[0], u"<iq type=\"set\" to=\"example.org\" from=\"juliet@example.org\" id=\"j1\">"
                               u"<query xmlns=\"jabber:iq:register\"><remove/></query></iq>");
}

}  // namespace
