// Message events: what a message reports, and the event sent back.
#include "core/messageevents.h"

#include "modelsupport.h"

#include <gtest/gtest.h>

namespace {

// Reads the event elements of parsed messages into four flags, and checks the exact text of an
// event sent back. Flags from several event elements in one message are joined, and both the
// element name x and the namespace must match for one to count. The sending test uses the fake
// session, which keeps each text for comparison.
TEST(MessageEventsTest, ReadsEveryEventElementOfTheNamespace)
{
    const struct
    {
        const char* Message;
        bool Offline, Delivered, Displayed, Composing;
    } cases[] = {
        {"<message><body>hi</body></message>", false, false, false, false},
        {"<message><x xmlns='jabber:x:event'><delivered/><composing/><id>m1</id></x></message>", false, true, false,
         true},
        {"<message><x xmlns='jabber:x:event'><offline/></x><x xmlns='jabber:x:event'><displayed/></x></message>",
         true, false, true, false},
        // Other namespaces and other elements say nothing.
        {"<message><x xmlns='jabber:x:other'><delivered/></x><y xmlns='jabber:x:event'><composing/></y></message>",
         false, false, false, false},
    };
    for (const auto& c : cases) {
        auto message = Xml(c.Message);
        ASSERT_TRUE(message);
        const TMessageEvents e = ReadMessageEvents(*message);
        EXPECT_EQ(e.Offline, c.Offline) << c.Message;
        EXPECT_EQ(e.Delivered, c.Delivered) << c.Message;
        EXPECT_EQ(e.Displayed, c.Displayed) << c.Message;
        EXPECT_EQ(e.Composing, c.Composing) << c.Message;
    }
}

// The id goes into XML text and may hold markup characters, so the angle brackets in a<1> must
// leave as entities.
TEST(MessageEventsTest, SendsTheEventWithTheMessageId)
{
    TFakeSession session;
    SendMessageEventTo(session, QStringLiteral("romeo@example.org/phone"), QStringLiteral("a<1>"),
                       QStringLiteral("delivered"));
    // Stops the test here if nothing was sent, because the next line reads the first entry.
    ASSERT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(session.Sent[0], u"<message to=\"romeo@example.org/phone\"><x xmlns=\"jabber:x:event\">"
                               u"<delivered/><id>a&lt;1&gt;</id></x></message>");
}

}  // namespace
