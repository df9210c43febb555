// What one connection leaves to the next log-in, through a real session on
// a scripted server: the condition of a stream error the server told is not
// taken for a later plain broken connection, and the roster cache still due
// is written before a log-in clears the roster.
#include "core/historykey.h"
#include "core/language.h"
#include "core/storebatch.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "mainwindow/loopbacksignin.h"
#include "mainwindow/mainworld.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "services/reconnectform.h"
#include "support/scriptedpeer.h"
#include "support/waituntil.h"

#include <QLabel>
#include <QTimer>

namespace {

using zirk::test::TWhenShown;
using zirk::test::WaitUntil;

class NextLogInTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        MakeMainOnLoopback(quint16(Peer.Port()));
    }
    void TearDown() override
    {
        MainWorld::TearDown();
        SetHistoryRoot(QString());
    }

    // Waits for the end of the connection and its question.
    void WaitOffline()
    {
        ASSERT_TRUE(WaitUntil([&] { return !Main->Online && !Main->Session->HasThread(); }, 20000));
        ASSERT_TRUE(WaitUntil([&] { return !Main->Connection().Connecting; }, 20000));
    }

    zirk::test::TScriptedPeer Peer;
};

TEST_F(NextLogInTest, AStreamErrorIsNotTakenForTheNextPlainBrokenConnection)
{
    SignInOnLoopback(Main, Peer);
    ASSERT_FALSE(HasFatalFailure());
    // The older form, with a code that rules out reconnecting by ourselves:
    // the question names it.
    QString told;
    TWhenShown<TReconnectForm> refused([&](TReconnectForm* f) {
        told = f->MessageLabel->text();
        f->CancelBtn->Click();
    });
    ASSERT_TRUE(Peer.Send("<stream:error><error code='409'>Conflict</error></stream:error></stream:stream>"));
    Peer.Close();
    ASSERT_NO_FATAL_FAILURE(WaitOffline());
    EXPECT_TRUE(refused.Seen());
    EXPECT_EQ(told, QStringLiteral("Conflict"));

    // Signed in again, the connection breaks without a word from the
    // server: the countdown to the next try, no question.
    Peer.Received.clear();
    SignInOnLoopback(Main, Peer);
    ASSERT_FALSE(HasFatalFailure());
    bool asked = false;
    TWhenShown<TReconnectForm> question([&](TReconnectForm* f) {
        asked = true;
        told = f->MessageLabel->text();
        f->CancelBtn->Click();
    });
    Peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return !Main->Online && !Main->Session->HasThread(); }, 20000));
    EXPECT_FALSE(asked) << told.toStdString();
    EXPECT_TRUE(Main->Components().IdleTimer->isActive());
    Main->Components().IdleTimer->stop();
    EXPECT_EQ(Main->Connection().LastErrorCode, QStringLiteral("-1"));
    EXPECT_NE(Main->Connection().LastErrorText, QStringLiteral("Conflict"));
    EXPECT_NE(Main->Connection().LastErrorText, Msg("main_Disconnected")) << "the broken connection's own words";
}

TEST_F(NextLogInTest, TheRosterCacheStillDueIsWrittenBeforeALogInClearsTheRoster)
{
    SignInOnLoopback(Main, Peer);
    ASSERT_FALSE(HasFatalFailure());
    const QString cache = Main->AccountFolder() + QStringLiteral("/roster.xml");
    const auto cached = [&cache](const QString& jid) {
        TZIRoster roster(nullptr);
        roster.LoadFromFile(cache);
        return roster.Find(jid) != nullptr;
    };
    const std::unique_ptr<TXMLTag> push = ParseXmlString(
        "<iq type='set' id='p1'><query xmlns='jabber:iq:roster'><item jid='kept@localhost' subscription='both'/>"
        "</query></iq>");
    {
        // The push and the next log-in are handled in one batch.
        TStoreBatchScope batch;
        ASSERT_TRUE(Main->Session->HandleRosterIq(*push));
        EXPECT_FALSE(cached(QStringLiteral("kept@localhost"))) << "due at the end of the batch";
        Main->HandleLoggedIn();
        EXPECT_EQ(Main->Session->Roster->Count(), 0) << "the roster is asked for again";
        EXPECT_TRUE(cached(QStringLiteral("kept@localhost")));
    }
    EXPECT_TRUE(cached(QStringLiteral("kept@localhost"))) << "the cleared roster is not written over it";
}

}  // namespace
