// A room that lists thousands of occupants at once, through a live session:
// a scripted server signs the main window in, the user joins a room and the
// server sends a burst of occupant presences in one go. The window keeps
// answering input all along (a timer of its event loop is never held up
// long), and its view ends with every occupant's notice, in order. A burst
// of chat messages with the contact's history window open joins its list a
// batch per turn.
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "conversations/spool.h"
#include "core/zirs.h"
#include "gui/richviewwidget.h"
#include "mainwindow/loopbacksignin.h"
#include "mainwindow/mainworld.h"
#include "support/loopprobe.h"
#include "support/scriptedpeer.h"

#include <QListWidget>
#include <QScopeGuard>
#include <QTreeWidget>

#include <thread>

namespace {

using zirk::test::WaitUntil;

const QString RoomJid = QStringLiteral("lobby@conf.localhost");

class RoomBurstTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        MakeMainOnLoopback(Peer.Port());
    }
    void TearDown() override
    {
        if (Main && Main->Session && Main->Session->HasThread())
            Main->Session->Disconnect(true);
        FreeRoomWindows();
        MainWorld::TearDown();
    }

    void SignIn() { SignInOnLoopback(Main, Peer); }

    static QString Nick(int i) { return QStringLiteral("guest%1").arg(i, 5, 10, QLatin1Char('0')); }

    zirk::test::TScriptedPeer Peer;
};

TEST_F(RoomBurstTest, TenThousandJoinsKeepTheWindowAnsweringAndAllShowInOrder)
{
    constexpr int Occupants = 10000;
    // The goal is 100 ms (see the benchmark); the bound leaves room for a
    // slower machine.
    constexpr qint64 LongestTurnMs = 250;
    SignIn();
    TGroupChatForm* w = JoinRoomWindow(RoomJid, QStringLiteral("romeo"), QString(), false);
    ASSERT_TRUE(Peer.ReadUntil("http://jabber.org/protocol/muc"));
    // The room lists the user first, then the others.
    Peer.Send(QStringLiteral("<presence from='%1/romeo'><x xmlns='http://jabber.org/protocol/muc#user'>"
                             "<item affiliation='member' role='participant'/><status code='110'/></x></presence>")
                  .arg(RoomJid)
                  .toUtf8());
    ASSERT_TRUE(WaitUntil([&] { return w->isVisible(); }));
    QByteArray burst;
    for (int i = 0; i < Occupants; ++i)
        burst += QStringLiteral("<presence from='%1/%2'><show>away</show><status>out %3</status>"
                                "<x xmlns='http://jabber.org/protocol/muc#user'>"
                                "<item affiliation='none' role='participant'/></x></presence>")
                     .arg(RoomJid, Nick(i))
                     .arg(i)
                     .toUtf8();

    // The probe: the longest time between two ticks of a 5 ms timer, taken
    // in the window thread's CPU time so that other work on the machine
    // does not count.
    zirk::test::TLoopProbe probe(5);
    std::thread sender([&] { Peer.Send(burst); });
    const bool all = WaitUntil(
        [&] {
            return probe.LongestCpuMs() >= LongestTurnMs
                   || (w->MembersList->count() == Occupants + 1 && !w->ChatView->FormatPending());
        },
        60000);
    probe.Stop();
    const double longest = probe.LongestCpuMs();
    // A window that stalls is not waited for: the connection goes.
    Main->Session->Disconnect(true);
    sender.join();
    EXPECT_TRUE(all);
    RecordProperty("longest_turn_ms", int(longest));
    RecordProperty("longest_turn_wall_ms", int(probe.LongestMs()));
    EXPECT_LT(longest, LongestTurnMs) << "the window did not answer for " << longest << " ms";
    ASSERT_EQ(w->MembersList->count(), Occupants + 1);

    // Every notice, in order, each once.
    const QStringList lines = w->ChatView->PlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    int next = 0;
    for (const QString& line : lines) {
        if (next < Occupants && line.endsWith(Nick(next) + QStringLiteral(" out ") + QString::number(next)))
            ++next;
    }
    EXPECT_EQ(next, Occupants);
    EXPECT_EQ(lines.size(), Occupants + 1) << "the user's line and one per occupant";
    // The view draws the end.
    EXPECT_TRUE(w->ChatView->toPlainText().contains(Nick(Occupants - 1) + QStringLiteral(" out ")));
}

TEST_F(RoomBurstTest, AThousandChatMessagesJoinTheOpenHistoryWindowInBatches)
{
    constexpr int Messages = 1000;
    const QString contact = QStringLiteral("juliet@localhost");
    SignIn();
    // Turns of a fixed share of stanzas, however slow the machine.
    Main->Session->DispatchTurnStanzas = 32;
    Main->Session->DispatchTurnMs = 60000;
    TSpoolForm* w = OpenHistoryWindow(contact);
    ASSERT_TRUE(w);
    const auto guard = qScopeGuard([w] { delete w; });
    int insertions = 0;
    QObject::connect(w->MessagesList->model(), &QAbstractItemModel::rowsInserted, w,
                     [&](const QModelIndex& parent) {
                         if (parent.isValid())
                             ++insertions;
                     });
    QByteArray burst;
    for (int i = 0; i < Messages; ++i)
        burst += QStringLiteral("<message from='%1/balcony' to='romeo@localhost/Test' type='chat'>"
                                "<body>line %2</body></message>")
                     .arg(contact)
                     .arg(i)
                     .toUtf8();
    std::thread sender([&] { Peer.Send(burst); });
    const auto today = [w] { return w->MessagesList->topLevelItem(w->MessagesList->topLevelItemCount() - 1); };
    const bool all = WaitUntil(
        [&] { return w->MessagesList->topLevelItemCount() > 0 && today()->childCount() >= Messages; }, 60000);
    sender.join();
    ASSERT_TRUE(all);
    // Every message once, in order.
    ASSERT_EQ(today()->childCount(), Messages);
    for (int i = 0; i < Messages; ++i)
        ASSERT_EQ(today()->child(i)->text(0), QStringLiteral("line %1").arg(i));
    // A turn takes up to 32 messages (fewer at the end of a read); the
    // list takes each turn's messages in one insertion, not one each.
    EXPECT_LE(insertions, Messages / 10) << "row insertions for " << Messages << " messages";
}

}  // namespace
