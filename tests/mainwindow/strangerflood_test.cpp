// Floods from strangers through a scripted server: one more subscription
// request or message costs the same however many came before (no build of
// the tree, no pass over the pseudo groups, no cache file looked up per
// entry already shown, one vCard request per JID), and every one of them
// is kept.
#include "core/vcardcache.h"
#include "core/zimessage.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "mainwindow/loopbacksignin.h"
#include "mainwindow/mainworld.h"
#include "support/scriptedpeer.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

namespace {

using zirk::test::WaitUntil;

class StrangerFloodTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        MakeMainOnLoopback(Peer.Port());
        // Nothing of this test opens a window: notices stay in the queues.
        for (const char* path : {"popup/normal", "popup/auth", "misc/messagesriser"})
            ZIRKOptions->Preferences->WriteValue(path, 0, QStringLiteral("0"));
        SignInOnLoopback(Main, Peer);
        Peer.Received.clear();
    }

    struct TWork
    {
        int Builds;
        int Passes;
        quint64 Lookups;
    };
    TWork Work() const
    {
        return {Main->Contacts().Builds(), Main->Contacts().PseudoPasses(), TVCardCache::FileLookups()};
    }

    int GroupSize(int kind) const
    {
        const TRosterNode* group = Main->Contacts().GroupNode(SpecialGroupName(kind, false));
        return group ? group->childCount() : 0;
    }

    zirk::test::TScriptedPeer Peer;
};

TEST_F(StrangerFloodTest, EachStrangerCostsTheSameAndNothingIsLost)
{
    constexpr int Count = 300;
    struct Case
    {
        const char* name;
        const char* stanza;  // %1: the stranger's number
        int group;
    } cases[] = {
        {"subscription requests", "<presence from='s%1@strangers.example' type='subscribe'/>", SpecialGroupWaiting},
        {"messages", "<message from='m%1@strangers.example/x'><body>hi %1</body></message>", SpecialGroupNotInRoster},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer.Received.clear();
        const TWork before = Work();
        // Each stranger twice: the second costs no new request.
        QByteArray flood;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < Count; ++i)
                flood += QString::fromLatin1(c.stanza).arg(i).toUtf8();
        }
        ASSERT_TRUE(Peer.Send(flood));
        ASSERT_TRUE(WaitUntil([&] { return GroupSize(c.group) == Count; }, 60000)) << GroupSize(c.group);
        // The second round is handled too.
        ASSERT_TRUE(WaitUntil([&] {
            const TZIMessages* last = Main->UnreadQueue(QStringLiteral("m%1@strangers.example/x").arg(Count - 1));
            return c.group == SpecialGroupWaiting || (last && last->Count() == 2);
        }, 60000));
        const TWork after = Work();
        EXPECT_EQ(after.Builds, before.Builds) << "no build of the tree per stanza";
        EXPECT_LE(after.Passes - before.Passes, 2) << "no pass over the pseudo groups per stanza";
        EXPECT_LE(after.Lookups - before.Lookups, quint64(2 * Count)) << "no look-up per entry shown";
        EXPECT_TRUE(Peer.ReadUntil(QByteArray(c.name[0] == 's' ? "s" : "m") + QByteArray::number(Count - 1) + "@"));
        EXPECT_EQ(Peer.Received.count("strangers.example\" id=\"vcard-caching\""), Count) << "one vCard request per JID";
    }
    // Every request waits and every message is queued.
    EXPECT_EQ(Main->Lists().WaitingList.size(), Count);
    for (const int i : {0, Count / 2, Count - 1}) {
        EXPECT_GE(Main->WaitingIndex(QStringLiteral("S%1@Strangers.example").arg(i)), 0) << i;
        const TZIMessages* queue = Main->UnreadQueue(QStringLiteral("m%1@strangers.example/x").arg(i));
        ASSERT_TRUE(queue) << i;
        EXPECT_EQ(queue->Count(), 2);
    }
}

}  // namespace
