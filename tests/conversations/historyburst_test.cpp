// A burst of chat messages through a live session while the contact's
// history window is open: every message shows in the window, in order, and
// the list takes them a batch per turn rather than one insertion each.
#include "conversations/spool.h"
#include "core/zirs.h"
#include "mainwindow/loopbacksignin.h"
#include "mainwindow/mainworld.h"
#include "support/scriptedpeer.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <thread>

namespace {

using zirk::test::WaitUntil;

const QString Contact = QStringLiteral("juliet@localhost");

class HistoryBurstTest : public MainWorld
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
        for (TXForm* f : TXForm::Forms()) {
            if (qobject_cast<TSpoolForm*>(f))
                delete f;
        }
        MainWorld::TearDown();
    }

    static QStringList RowTexts(TSpoolForm* w)
    {
        QStringList texts;
        for (QTreeWidgetItemIterator it(w->MessagesList); *it; ++it) {
            if ((*it)->parent())
                texts << (*it)->text(0);
        }
        return texts;
    }

    zirk::test::TScriptedPeer Peer;
};

TEST_F(HistoryBurstTest, AThousandMessagesJoinTheOpenHistoryInBatches)
{
    constexpr int Messages = 1000;
    SignInOnLoopback(Main, Peer);
    // Turns of a fixed share of stanzas, however slow the machine.
    Main->Session->DispatchTurnStanzas = 32;
    Main->Session->DispatchTurnMs = 60000;
    TSpoolForm* w = OpenHistoryWindow(Contact);
    ASSERT_TRUE(w);
    int insertions = 0;
    QObject::connect(w->MessagesList->model(), &QAbstractItemModel::rowsInserted, w,
                     [&](const QModelIndex& parent) {
                         if (parent.isValid())
                             ++insertions;
                     });
    QByteArray burst;
    QStringList expected;
    for (int i = 0; i < Messages; ++i) {
        expected << QStringLiteral("line %1").arg(i);
        burst += QStringLiteral("<message from='%1/balcony' to='romeo@localhost/Test' type='chat'>"
                                "<body>line %2</body></message>")
                     .arg(Contact)
                     .arg(i)
                     .toUtf8();
    }
    std::thread sender([&] { Peer.Send(burst); });
    const bool all = WaitUntil([&] { return RowTexts(w).size() >= Messages; }, 60000);
    sender.join();
    ASSERT_TRUE(all) << RowTexts(w).size() << " rows";
    EXPECT_EQ(RowTexts(w), expected);
    // A turn takes up to 32 messages (fewer at the end of a read); the
    // list takes each turn's messages in one insertion, not one each.
    EXPECT_LE(insertions, Messages / 10) << "row insertions for " << Messages << " messages";
}

}  // namespace
