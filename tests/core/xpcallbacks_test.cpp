// Request ids and the stanza callback list, with callbacks that change the
// list while a stanza is being dispatched.
#include "core/xpcallbacks.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

namespace {

std::unique_ptr<TXMLTag> Stanza(const char* xml)
{
    return ParseXmlString(xml);
}

TEST(RequestIds, CountFromOne)
{
    ResetRequestCounter();
    EXPECT_EQ(NewRequestId(), QStringLiteral("j1"));
    EXPECT_EQ(NewRequestId(), QStringLiteral("j2"));
}

class CallbackList : public ::testing::Test
{
protected:
    // An entry that records its calls under name and answers consumed.
    int Add(const QString& name, bool consumed, bool oneShot = false, const QString& path = "/iq")
    {
        return list.Add(path, oneShot, [this, name, consumed](TXMLTag&, int) {
            calls << name;
            return consumed;
        });
    }

    TXPCallbackList list;
    QStringList calls;
    std::unique_ptr<TXMLTag> iq = Stanza("<iq type='result' id='j7'/>");
};

TEST_F(CallbackList, OfferedInOrderUntilConsumed)
{
    Add("a", false);
    Add("b", false, false, "/message");
    Add("c", true, true);
    Add("d", true);
    list.AddFirst("/iq", false, [this](TXMLTag&, int data) {
        calls << QString::number(data);
        return false;
    }, 42);
    EXPECT_TRUE(list.Dispatch(*iq));
    EXPECT_EQ(calls, QStringList({"42", "a", "c"}));
    EXPECT_EQ(list.Count(), 4) << "the one-shot entry that consumed is gone";
    calls.clear();
    EXPECT_TRUE(list.Dispatch(*iq));
    EXPECT_EQ(calls, QStringList({"42", "a", "d"}));
}

TEST_F(CallbackList, IgnoredIdDroppedOnce)
{
    Add("a", true);
    list.IgnoreId("j7");
    EXPECT_TRUE(list.Dispatch(*iq));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(list.Dispatch(*iq));
    EXPECT_EQ(calls, QStringList({"a"}));
    EXPECT_EQ(list.IgnoredCount(), 0);
}

TEST_F(CallbackList, SelfRemovalSkipsNobody)
{
    int self = -1;
    self = list.Add("/iq", false, [&](TXMLTag&, int) {
        calls << "self";
        list.Remove(self);
        return false;
    });
    Add("next", false);
    EXPECT_FALSE(list.Dispatch(*iq));
    EXPECT_EQ(calls, QStringList({"self", "next"}));
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(CallbackList, OneShotThatRemovesItselfRemovesNoOther)
{
    int self = -1;
    self = list.Add("/iq", true, [&](TXMLTag&, int) {
        list.Remove(self);
        return true;
    });
    Add("other", true);
    EXPECT_TRUE(list.Dispatch(*iq));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.Dispatch(*iq));
    EXPECT_EQ(calls, QStringList({"other"}));
}

TEST_F(CallbackList, EntryThatAddsEntriesIsOfferedOnce)
{
    list.Add("/iq", false, [&](TXMLTag&, int) {
        calls << "adder";
        Add("late", true);
        return false;
    });
    list.AddFirst("/message", false, [](TXMLTag&, int) { return false; });
    EXPECT_FALSE(list.Dispatch(*iq));
    EXPECT_EQ(calls, QStringList({"adder"}));
}

TEST_F(CallbackList, ClearDuringDispatchStopsTheRest)
{
    list.Add("/iq", false, [&](TXMLTag&, int) {
        calls << "clear";
        list.Clear();
        return false;
    });
    Add("after", true);
    EXPECT_FALSE(list.Dispatch(*iq));
    EXPECT_EQ(calls, QStringList({"clear"}));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.NextId(), 2) << "handles are never reused";
}

TEST_F(CallbackList, RemoveUnknownHandle)
{
    const int id = Add("a", true);
    EXPECT_TRUE(list.Remove(id));
    EXPECT_FALSE(list.Remove(id));
}

} // namespace
