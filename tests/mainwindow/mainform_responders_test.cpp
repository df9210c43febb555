// The main window's side of subscription events: notices go into the
// history and the unread queue.
#include "core/language.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirs.h"
#include "mainwindow/mainform.h"
#include "mainwindow/messageworld.h"

namespace {

using SubscriptionNotices = MessageWorld;

TEST_F(SubscriptionNotices, ApprovalsDenialsAndWithdrawalsAreQueuedAsSystemMessages)
{
    struct Case
    {
        int event;  // 0 approved, 1 denied, 2 withdrawal request
        const char* jid;
        const char* text;
    } const cases[] = {
        {0, "nurse@example.org", "Subscription approved from nurse@example.org"},
        {1, "tybalt@example.org", "Subscription denied from tybalt@example.org"},
        {2, "paris@example.org", "paris@example.org wants to unsubscribe from our presence info"},
    };
    // The shipped language, so that the text shows where the JID goes.
    LoadLanguageFrom(QStringLiteral(ZIRK_SOURCE_DIR "/data"), QStringLiteral("english"));
    TXMLTag stanza("presence");
    for (const Case& c : cases) {
        const QString jid = QString::fromUtf8(c.jid);
        if (c.event == 0)
            Main->HandleSubscribed(Main->Session, jid, 1, QString(), stanza);
        else if (c.event == 1)
            Main->HandleUnsubscribed(Main->Session, jid, 3, QString(), stanza);
        else
            Main->HandleSubscriptionRequest(Main->Session, jid, SubscriptionWithdrawal, QString(), stanza);
        TZIMessages* queue = Main->UnreadQueue(jid);
        ASSERT_TRUE(queue) << c.jid;
        ASSERT_EQ(queue->Count(), 1);
        EXPECT_EQ(queue->GetItem(0)->MsgType, MessageSysmsg);
        EXPECT_EQ(queue->GetItem(0)->Body, QString::fromUtf8(c.text));
        // The notice is kept in the contact's history as well.
        const THistoryEntries kept = DayEntries(jid);
        ASSERT_EQ(kept.size(), 1u) << c.jid;
        const auto stored = TZIMessage::CreateFromTag(*kept[0], false);
        EXPECT_EQ(stored->MsgType, MessageSysmsg);
        EXPECT_EQ(stored->Body, QString::fromUtf8(c.text));
    }
    // A server or service has no history of its own.
    Main->HandleSubscribed(Main->Session, QStringLiteral("gateway.example.org"), 1, QString(), stanza);
    EXPECT_TRUE(Main->UnreadQueue(QStringLiteral("gateway.example.org")));
    EXPECT_TRUE(DayEntries(QStringLiteral("gateway.example.org")).empty());
    // A refusal the user never asked for is no notice.
    Main->HandleSubscriptionRequest(Main->Session, QStringLiteral("mercutio@example.org"), SubscriptionRefusal,
                                    QString(), stanza);
    EXPECT_EQ(Main->UnreadQueue(QStringLiteral("mercutio@example.org")), nullptr);
}

}  // namespace
