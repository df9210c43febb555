#include "core/stanzabuffer.h"

#include <gtest/gtest.h>

namespace {

struct BufferCase
{
    const char* text;
    bool complete;
};

const BufferCase BufferCases[] = {
    {"<iq type='result' id='a'><query/></iq>", true},
    {"<message from='a@b'><body>hi</body></message>", true},
    {"<presence from='a@b'><show>away</show></presence>", true},
    // A message split inside its body is not complete.
    {"<message from='a@b'><body>hel", false},
    {"<message from='a@b'><body>hello</body>", false},
    // The stream header, alone or with what followed it in the same reads.
    {"<?xml version='1.0'?><stream:stream xmlns='jabber:client' id='1'>", true},
    {"<stream:stream xmlns='jabber:client' id='1'>", true},
    {"<?xml version='1.0'?><stream:stream id='1'><iq type='result' id='x'/>", true},
    {"<stream:error><conflict/></stream:error>", true},
    // A self-closing child inside a message that is still open.
    {"<message to='a'><x xmlns='jabber:x:event'/>", false},
    {"<presence from='a@b/r'/>", true},
    {"<iq type='get' id='x'/>", true},
    {"<message to='a'/>", true},
    // Quoted "<iq" is skipped when looking for the start tag.
    {"<iq type='get' id='<iq'/>", true},
    {"<iq type='get' id=\"a'<x\"/>", true},
    {"<query xmlns='jabber:iq:roster'/>", false},
    // Shortest complete ones.
    {"<iq/>", true},
    {"<presence/>", true},
    {"<message/>", true},
    {"</iq>", true},
    {"<iq>", false},
    {"</stream:stream>", false},
    {">", false},
    {"", false},
};

TEST(StanzaBufferTest, CompletenessRule)
{
    for (const BufferCase& c : BufferCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsBufferComplete(QByteArray(c.text)), c.complete);
    }
}

TEST(StanzaBufferTest, BalancedEmptyTagNeedsRoomAfterTheName)
{
    EXPECT_TRUE(IsBalancedEmptyTag("<iq/>"));
    EXPECT_FALSE(IsBalancedEmptyTag("<iq>"));
    EXPECT_FALSE(IsBalancedEmptyTag("<i/>"));
    EXPECT_TRUE(IsBalancedEmptyTag("<message to='x'/>"));
    EXPECT_FALSE(IsBalancedEmptyTag("x/>"));
    // An unbalanced quote hides every "<" before it.
    EXPECT_FALSE(IsBalancedEmptyTag("<iq a='/>"));
}

} // namespace
