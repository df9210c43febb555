// The offline reply rule on the server: dropped at log-in, set with the
// user's text, both under the one fixed id.
#include "core/offlinefilter.h"

#include "modelsupport.h"

#include <gtest/gtest.h>

namespace {

TEST(OfflineFilterTest, ResetSendsAnEmptyRuleList)
{
    TFakeSession session;
    SendOfflineFilterReset(session);
    ASSERT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(session.Sent[0],
              u"<iq type=\"set\" id=\"zirk_offline_filter\"><query xmlns=\"jabber:iq:filter\"/></iq>");
}

TEST(OfflineFilterTest, ReplyRuleCarriesTheTextEscaped)
{
    TFakeSession session;
    SendOfflineReply(session, QStringLiteral("back at <5> & later"));
    ASSERT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(session.Sent[0], u"<iq type=\"set\" id=\"zirk_offline_filter\"><query xmlns=\"jabber:iq:filter\">"
                               u"<rule><unavailable/><offline/><reply>back at &lt;5&gt; &amp; later</reply></rule>"
                               u"</query></iq>");
}

}  // namespace
