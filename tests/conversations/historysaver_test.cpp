// What goes to the history: a received message only when it shows
// something; whatever the user sent, an empty message too.
#include "conversations/historysaver.h"

#include "conversationworld.h"

namespace {

// Sends every kind of message in both directions through THistorySaver, then reads the contact's
// day file back and counts what was written.
class HistorySaverTest : public ConversationWorld
{
};

TEST_F(HistorySaverTest, ReceivedMessagesNeedContentWhatTheUserSentIsStored)
{
    const QString juliet = QStringLiteral("juliet@example.org");
    const struct
    {
        const char* name;
        QString inside;  // the message element's content
    } kinds[] = {
        {"empty", QString()},
        {"event notice only", QStringLiteral("<x xmlns='jabber:x:event'><composing/><id>m1</id></x>")},
        {"body", QStringLiteral("<body>words</body>")},
    };
    const struct
    {
        bool incoming;
        const char* kind;
        bool stored;
    } cases[] = {
        {true, "empty", false},  {true, "event notice only", false},  {true, "body", true},
        {false, "empty", true},  {false, "event notice only", true},  {false, "body", true},
    };
    for (const auto& c : cases) {
        QString inside;
        for (const auto& k : kinds) {
            if (qstrcmp(k.name, c.kind) == 0)
                inside = k.inside;
        }
        const QString trace = QStringLiteral("%1 %2").arg(c.incoming ? "incoming" : "outgoing", c.kind);
        SCOPED_TRACE(trace.toStdString());
        // Each case starts without a day file, so the count is 0 or 1 for that case alone. Without
        // this the entries would pile up: the sixth case would find four, one from the incoming
        // body and three from the outgoing messages.
        QFile::remove(DayFile(juliet));
        // The contact is Juliet in both directions, as sender or as recipient, so every case is
        // looked up in the same day file under her address without the resource.
        const QString from = c.incoming ? QStringLiteral("juliet@example.org/balcony") : Out.Own;
        const QString to = c.incoming ? Out.Own : QStringLiteral("juliet@example.org/balcony");
        const std::unique_ptr<TXMLTag> tag = Stanza(
            QStringLiteral("<message from='%1' to='%2' type='chat'>%3</message>").arg(from, to, inside));
        ASSERT_TRUE(tag);
        const std::unique_ptr<TZIMessage> message = TZIMessage::CreateFromTag(*tag, true);
        THistorySaver(Account.History, Account).SaveToHistory(*message, c.incoming);
        const THistoryEntries entries = DayEntries(juliet);
        ASSERT_EQ(entries.size(), c.stored ? 1u : 0u);
        // An outgoing message without a body still has its entry, whose body reads back as an
        // empty string.
        if (c.stored) {
            EXPECT_EQ(entries.front()->ChildText("body"), qstrcmp(c.kind, "body") == 0 ? QStringLiteral("words")
                                                                                         : QString());
        }
    }
}

}  // namespace
