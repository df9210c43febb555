// The discovery information and statistics windows over a recording
// session: what they ask, what they show, and where a double click leads.
#include "conversations/customconfform.h"
#include "services/discoform.h"
#include "services/statform.h"

#include "accountworld.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"

#include <QComboBox>
#include <QTreeWidget>

// Readable failures.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

// The windows send their requests through the recording session Out, which numbers them j1, j2 and
// so on. A test plays the server with Out.Dispatch, whose result tells whether a waiting request
// took the stanza; the id and the sender must both fit.
class DiscoStatTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        // Rooms of a service open the join dialog.
        Account.Openers().ShowJoinDialog = [](const QString& server, const QString& room) {
            ShowJoinDialog(server, room);
        };
    }
    // Hidden windows are skipped on purpose: a statistics window exists but stays hidden while its
    // values are on the way, and the tests count what the user sees.
    template <class T> static QList<T*> Open()
    {
        QList<T*> list;
        for (TXForm* f : TXForm::Forms()) {
            if (auto* w = qobject_cast<T*>(f); w && w->isVisible())
                list << w;
        }
        return list;
    }
    // An object given to deleteLater goes away when its DeferredDelete event is handled. No event
    // loop returns here to do that, so the test sends those events itself before it expects a
    // QPointer to be null.
    static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(DiscoStatTest, DiscoveryInformationShowsIdentitiesAndUsableFeatures)
{
    // The window may delete itself, so it is held by a QPointer, which turns null instead of
    // dangling.
    QPointer<TDiscoForm> form = ShowDiscoInfo(QStringLiteral("conference.example.org"), QString(), &Out);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    // Until the answer is in, the window counts as querying and its feature list is disabled.
    EXPECT_TRUE(form->Querying());
    EXPECT_FALSE(form->FeaturesView->isEnabled());
    EXPECT_TRUE(form->Caption().endsWith(QStringLiteral(" - conference.example.org")));
    EXPECT_EQ(ShowDiscoInfo(QStringLiteral("conference.example.org"), QString(), &Out), form) << "one per entity";
    // Windows are told apart by entity and node together. Two requests for three calls show that
    // the repeated call for the same entity sent nothing.
    TDiscoForm* other = ShowDiscoInfo(QStringLiteral("conference.example.org"), QStringLiteral("n"), &Out);
    EXPECT_NE(other, form) << "another node, another window";
    EXPECT_TRUE(other->Caption().endsWith(QStringLiteral(" (n)")));
    EXPECT_EQ(Out.Sent.size(), 2);

    // j1 is the request of the first window, the one without a node. Its five features become five
    // rows in the order sent, so the row numbers below are the positions in this stanza.
    EXPECT_TRUE(Out.Dispatch(
        "<iq type='result' id='j1' from='conference.example.org'>"
        "<query xmlns='http://jabber.org/protocol/disco#info'>"
        "<identity category='conference' type='text' name='Chatrooms &lt;b&gt;'/>"
        "<feature var='http://jabber.org/protocol/disco#info'/><feature var='http://jabber.org/protocol/muc'/>"
        "<feature var='http://jabber.org/protocol/stats'/><feature var='urn:x'/>"
        "<feature var='HTTP://jabber.org/protocol/stats'/></query></iq>"));
    EXPECT_TRUE(form->FeaturesView->isEnabled());
    ASSERT_EQ(form->IdentitiesView->topLevelItemCount(), 1);
    // The escaped name is decoded once and shown as plain text; the angle brackets must not be
    // taken for markup.
    EXPECT_EQ(form->IdentitiesView->topLevelItem(0)->text(2), QStringLiteral("Chatrooms <b>"));
    ASSERT_EQ(form->FeaturesView->topLevelItemCount(), 5);
    const auto row = [&](int i) { return form->FeaturesView->topLevelItem(i); };
    EXPECT_TRUE(row(0)->isDisabled()) << "discovery information itself";
    EXPECT_FALSE(row(1)->isDisabled()) << "rooms: the join dialog";
    // Rows 2 and 4 differ just in "http" and "HTTP". Row 2 is bold and row 4 is not, so feature
    // names are compared exactly.
    EXPECT_FALSE(row(2)->isDisabled());
    EXPECT_TRUE(row(2)->font(0).bold());
    EXPECT_FALSE(row(3)->font(0).bold());
    EXPECT_FALSE(row(4)->font(0).bold()) << "letter case matters";

    // An unknown feature does nothing; statistics open their window.
    form->FeaturesView->setCurrentItem(row(3));
    // A double click on urn:x must leave the window open, while one on a usable feature, as tried
    // next, hides it.
    form->FeaturesViewDblClick();
    EXPECT_TRUE(form->isVisible());
    form->FeaturesView->setCurrentItem(row(2));
    form->FeaturesViewDblClick();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(Out.Last().contains(QStringLiteral("http://jabber.org/protocol/stats")));
    // Rooms open the join dialog on the service.
    other->hide();
    // The statistics double click hid the window but the object still exists, so it can be shown
    // again for the rooms.
    form->show();
    form->FeaturesView->setCurrentItem(row(1));
    form->FeaturesViewDblClick();
    auto* join = TXForm::FirstForm<TCustomConfForm>();
    ASSERT_TRUE(join);
    EXPECT_EQ(join->ServerEdit->currentText(), u"conference.example.org");
    delete join;
    // The statistics request started above is never answered, so what waits for it is cleared here
    // before the next test counts wait windows.
    FreeWaitForms();
}

TEST_F(DiscoStatTest, DiscoveryErrorsCloseTheWindow)
{
    QPointer<TDiscoForm> form = ShowDiscoInfo(QStringLiteral("x.example.org"), QString(), &Out);
    // The id is right but the sender is not. Taking such a stanza would let one entity answer for
    // another, so the window has to stay open.
    EXPECT_FALSE(Out.Dispatch("<iq type='error' id='j1' from='y.example.org'/>")) << "not from the entity asked";
    EXPECT_TRUE(form->isVisible());
    // The message box runs its own event loop, so the object that answers it has to exist before
    // the error is delivered.
    zirk::test::TAnswerMessageBox box(QMessageBox::Ok);
    EXPECT_TRUE(Out.Dispatch("<iq type='error' id='j1' from='x.example.org'><error code='404'>Gone</error></iq>"));
    EXPECT_FALSE(form->isVisible());
    // Ordinary posted events go first, as they may be what asks for the deletion; Settle then
    // carries it out.
    QCoreApplication::sendPostedEvents();
    Settle();
    EXPECT_FALSE(form);
    EXPECT_TRUE(zirk::test::WaitUntil([&] { return box.Seen(); }, 5000));
    EXPECT_TRUE(box.Text().contains(QStringLiteral("[404] Gone"))) << box.Text().toStdString();
}

// The first answer names the statistics without values, the second request asks for their values,
// and the window appears after the second answer. A wait window stands in front for that time.
TEST_F(DiscoStatTest, StatisticsInTwoStepsBehindAWaitWindow)
{
    QPointer<TStatForm> form = ShowStatistics(QStringLiteral("example.org"), QString(), &Out);
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->isVisible()) << "hidden until the values are in";
    EXPECT_EQ(Open<TWaitForm>().size(), 1);
    // A second call while the first is waiting returns the same hidden window and sends no request
    // of its own.
    EXPECT_EQ(ShowStatistics(QStringLiteral("example.org"), QString(), &Out), form) << "still waiting: nothing new";
    EXPECT_EQ(Out.Sent.size(), 1);

    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j1' from='example.org'><query "
                             "xmlns='http://jabber.org/protocol/stats'><stat name='users/online'/>"
                             "<stat name='time/uptime'/></query></iq>"));
    // The list of names alone triggers request j2, and the window stays hidden because there is
    // nothing to show yet.
    EXPECT_EQ(Out.Sent.size(), 2);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j2' from='example.org'><query "
                             "xmlns='http://jabber.org/protocol/stats'><stat name='users/online' units='users' "
                             "value='2'/><stat name='time/uptime' units='seconds' value='59'/></query></iq>"));
    EXPECT_TRUE(form->isVisible());
    Settle();
    EXPECT_TRUE(Open<TWaitForm>().isEmpty());
    EXPECT_TRUE(form->Caption().startsWith(QStringLiteral("Statistics gathering - ")));
    ASSERT_EQ(form->ResultsList->topLevelItemCount(), 2);
    // Row 1 is time/uptime. A value in seconds is shown as sent, followed by a readable form in
    // brackets: 59 gives "59 ( 59 s )".
    EXPECT_EQ(form->ResultsList->topLevelItem(1)->text(2), QStringLiteral("59 ( 59 s )"));

    // Refresh hides it and asks again; Cancel of the wait closes it and
    // drops the late answer.
    form->RefreshButton->Click();
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(Open<TWaitForm>().size(), 1);
    Open<TWaitForm>().first()->CancelButton->Click();
    Settle();
    EXPECT_FALSE(form);
    // j1 and j2 were the two steps of the first round, so the refresh sent j3. Cancel has to mark
    // that id as ignored and leave no entry waiting, or a late answer would reach a deleted
    // window.
    EXPECT_EQ(Out.Ignored, QStringList{"j3"});
    EXPECT_TRUE(Out.Entries.empty());
}

TEST_F(DiscoStatTest, StatisticsErrorClosesWindowAndWait)
{
    // The error arrives at the first step, before the window was ever shown. Both the hidden
    // window and its wait window must go.
    QPointer<TStatForm> form = ShowStatistics(QStringLiteral("example.org"), QStringLiteral("n"), &Out);
    zirk::test::TAnswerMessageBox box(QMessageBox::Ok);
    EXPECT_TRUE(Out.Dispatch("<iq type='error' id='j1' from='example.org'><error code='403'/></iq>"));
    QCoreApplication::sendPostedEvents();
    Settle();
    EXPECT_TRUE(zirk::test::WaitUntil([&] { return box.Seen(); }, 5000));
    // This error has a code but no text, so just the number in brackets is expected.
    EXPECT_TRUE(box.Text().contains(QStringLiteral("[403]"))) << box.Text().toStdString();
    EXPECT_FALSE(form);
    EXPECT_TRUE(Open<TWaitForm>().isEmpty());
}

}  // namespace
