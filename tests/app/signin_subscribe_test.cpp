// Subscriptions between the signed-in main window on ejabberd and a second,
// independent account: the second account's request opens the dialog,
// accepting makes both see each other, refusing is seen as refused; a
// contact added with the wizard appears on both sides.
#include "app/signinworld.h"
#include "conversations/messageframeread.h"
#include "conversations/readmessage.h"
#include "core/jid.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "integration/xmppclient.h"
#include "services/addcontact.h"
#include "services/authreq.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

using zirk::test::TXmppClient;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// The main window signs in as the account jidA, while other, an independent client, is online as
// jidB. Tests act on one side and wait for the effect on the other, because it arrives through the
// server and not as a return value. jidB has to name the account that other currently holds, since
// the helpers below look it up by that address.
class SubscriptionsOnServer : public SigninWorld
{
protected:
    void SetUp() override
    {
        // An ASSERT in a called function leaves only that function, so the fatal failure has to be
        // asked for before going on.
        SigninWorld::SetUp();
        if (HasFatalFailure())
            return;
        // The & and < have a meaning of their own in XML, so the password also tries the escaping
        // wherever it is written into a stanza.
        password = "pw&<sub";
        const QByteArray userA = UniqueName("suba");
        const QByteArray userB = UniqueName("subb");
        jidA = QString::fromUtf8(userA + "@" + ejabberd.Domain());
        jidB = QString::fromUtf8(userB + "@" + ejabberd.Domain());
        other = std::make_unique<TXmppClient>(ejabberd, userB, password, "other");
        ASSERT_TRUE(other->LogIn(true)) << other->errorText.toStdString();
        // The roster is fetched before going available: a server sends roster changes to clients
        // that have asked for the roster, and subscription requests to available ones. The tests
        // wait for both kinds.
        ASSERT_TRUE(other->FetchRoster());
        other->Available(0, QStringLiteral("here"));
        StartAccount();
        UseServerAccount(userA, password);
        // The account of the main window is just as new, so its first log-in has to register it.
        // The option goes back to 0 once signed in, so that no later log-in registers again.
        SetOption("server/newaccount", QStringLiteral("1"));
        SetOption("showmainwin", QStringLiteral("0"));
        SignInMain();
        if (HasFatalFailure())
            return;
        SetOption("server/newaccount", QStringLiteral("0"));
    }
    void TearDown() override
    {
        EndSession(true);
        // Destroyed here and not with the fixture, so that the client is gone before the base
        // class tears down.
        other.reset();
        SigninWorld::TearDown();
    }

    // Looks in the live roster on each call. The waits below call it afresh on every poll and test
    // for null first, since the item may not have arrived yet.
    const TZIRosterItem* MainItem(const QString& jid) const { return Main->Session->Roster->Find(jid); }
    const TZIRosterItem* OtherItem(const QString& jid) const { return other->s.Roster->Find(jid); }
    // The main window shows the other account available, and the other
    // account the main window.
    bool BothSeeEachOther()
    {
        return WaitUntil(
            [&] {
                const TZIPresence* seen = Main->Connection().Presences->Find(jidB);
                const TZIPresence* seer = other->presences.Find(jidA);
                // An entry alone is not enough: each side must list at least one resource of the
                // other.
                return seen && !seen->Resources.empty() && seer && !seer->Resources.empty();
            },
            kWaitMs);
    }
    // Whether the main window's unread queues hold a notice from jid.
    bool NoticeFrom(const QString& jid)
    {
        for (const auto& [key, queue] : Main->Messages().UnreadQueues) {
            // Bare addresses are compared, so a resource in the key makes no difference. A null or
            // empty queue does not count as a notice.
            if (SameBareJid(key, jid) && queue && queue->Count() > 0)
                return true;
        }
        // With pop-ups allowed the reader shows it at once.
        for (TXForm* form : TXForm::Forms()) {
            // The cast gives null for forms of other kinds, which are passed over.
            auto* reader = qobject_cast<TReadMessageForm*>(form);
            if (reader && SameBareJid(reader->MsgReader->Message().From, jid))
                return true;
        }
        return false;
    }

    QByteArray password;
    QString jidA, jidB;
    std::unique_ptr<TXmppClient> other;
};

TEST_F(SubscriptionsOnServer, RequestAnsweredInTheDialog)
{
    struct Case
    {
        const char* name;
        bool popup;    // "popup/auth": the dialog opens by itself
        const char* box;
    } const cases[] = {
        {"accept and add", true, "AAButton"},
        {"reject", false, "RejectButton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This compares pointers, not text. c refers to the table row itself, so the first row
        // keeps the account from SetUp and the second gets a new one. The first account is already
        // subscribed by then and could not ask as a stranger.
        if (c.box != cases[0].box) {
            // A fresh requester for each case.
            other.reset();
            // jidB changes first, because the new client takes its user name from it.
            jidB = QString::fromUtf8(UniqueName("subc") + "@" + ejabberd.Domain());
            other = std::make_unique<TXmppClient>(ejabberd, JidUser(jidB).toUtf8(), password, "other");
            ASSERT_TRUE(other->LogIn(true));
            ASSERT_TRUE(other->FetchRoster());
            other->Available();
        }
        // Set before the request is sent, since the preference decides what happens when the
        // request arrives.
        SetPref("popup/auth", c.popup ? QStringLiteral("1") : QStringLiteral("0"));
        // The second argument 0 asks for a subscription; the 1 sent further down grants one.
        other->s.SendPresence(jidA, 0, 0, QStringLiteral("let me see"), 0, QString(), QString());
        ASSERT_TRUE(WaitUntil([&] { return Main->WaitingIndex(jidB) >= 0; }, kWaitMs));
        if (!c.popup) {
            EXPECT_FALSE(TAuthReqForm::Find(jidB));
            // The menu command works on the contact in MenuJid, so that has to be set before the
            // click.
            Main->ContactView().MenuJid = jidB;
            Main->UserAuthorizationItemClick();
        }
        TAuthReqForm* dialog = TAuthReqForm::Find(jidB);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->StatusLabel->text(), QStringLiteral("let me see"));
        // The box column holds Qt object names, and findChild looks the check box up by them.
        dialog->findChild<QCheckBox*>(QString::fromUtf8(c.box))->click();
        dialog->OkBtn->Click();

        if (QByteArray(c.box) == "RejectButton") {
            EXPECT_TRUE(other->WaitSubscription(QStringLiteral("unsubscribed"), jidA)) << "seen as refused";
            // A negative index means that no request from this address is waiting any more.
            EXPECT_LT(Main->WaitingIndex(jidB), 0);
            EXPECT_FALSE(MainItem(jidB));
            continue;
        }
        // Accept and add: the wizard grants, adds and asks back.
        TAddContactForm* wizard = nullptr;
        // The assignment inside the condition keeps the window that ended the wait, so it need not
        // be looked up again.
        ASSERT_TRUE(WaitUntil([&] { return (wizard = zirk::test::VisibleWindow<TAddContactForm>()) != nullptr; }, kWaitMs));
        wizard->GroupBox->setEditText(QStringLiteral("Friends"));
        ASSERT_TRUE(wizard->NextButton->isEnabled());
        wizard->NextButton->Click();
        EXPECT_TRUE(other->WaitSubscription(QStringLiteral("subscribed"), jidA));
        ASSERT_TRUE(other->WaitSubscription(QStringLiteral("subscription"), jidA)) << "asked back";
        // Only this grant completes the second direction; until then the contact sees the main
        // window but not the other way round.
        other->s.SendPresence(jidA, 1, 0, QString(), 0, QString(), QString());
        EXPECT_TRUE(BothSeeEachOther());
        // The roster change travels separately from the presence, so it gets a wait of its own.
        ASSERT_TRUE(WaitUntil([&] { return MainItem(jidB) && MainItem(jidB)->Subscription == SubscriptionBoth; }, kWaitMs));
        EXPECT_EQ(MainItem(jidB)->GetGroup(), QStringLiteral("Friends"));
        EXPECT_LT(Main->WaitingIndex(jidB), 0);
        EXPECT_TRUE(WaitUntil([&] { return NoticeFrom(jidB); }, kWaitMs)) << "the approval is told";
    }
}

TEST_F(SubscriptionsOnServer, ContactAddedWithTheWizardAppearsOnBothSides)
{
    Main->ShowAddContact(jidB, QStringLiteral("Bee"), QStringLiteral("Hive"), false);
    auto* wizard = zirk::test::VisibleWindow<TAddContactForm>();
    ASSERT_TRUE(wizard);
    // The text travels as the status of the subscription request, where it is read back below.
    wizard->RequestEdit->setText(QStringLiteral("it is me"));
    // The contact's own request is to wait for the user.
    wizard->AutoAuthBox->setChecked(false);
    ASSERT_TRUE(wizard->NextButton->isEnabled());
    wizard->NextButton->Click();
    ASSERT_TRUE(other->WaitSubscription(QStringLiteral("subscription"), jidA));
    EXPECT_EQ(other->FindSubscription(QStringLiteral("subscription"), jidA)->Status, QStringLiteral("it is me"));
    other->s.SendPresence(jidA, 1, 0, QString(), 0, QString(), QString());

    // One grant gives one direction: To in the main window's roster and From in the contact's
    // describe the same subscription from its two ends.
    ASSERT_TRUE(WaitUntil([&] { return MainItem(jidB) && MainItem(jidB)->Subscription == SubscriptionTo; }, kWaitMs));
    EXPECT_EQ(MainItem(jidB)->Name, QStringLiteral("Bee"));
    EXPECT_EQ(MainItem(jidB)->GetGroup(), QStringLiteral("Hive"));
    ASSERT_TRUE(WaitUntil([&] { return OtherItem(jidA) && OtherItem(jidA)->Subscription == SubscriptionFrom; }, kWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return NoticeFrom(jidB); }, kWaitMs)) << "the approval is told";
    EXPECT_TRUE(WaitUntil([&] { return Main->Connection().Presences->Find(jidB) != nullptr; }, kWaitMs));

    // The contact asks back; accepted in the dialog, both see each other.
    other->s.SendPresence(jidA, 0, 0, QString(), 0, QString(), QString());
    ASSERT_TRUE(WaitUntil([&] { return Main->WaitingIndex(jidB) >= 0; }, kWaitMs));
    // Opened by the test itself, so the outcome does not depend on the pop-up preference.
    Main->OpenSubscriptionDialog(jidB);
    TAuthReqForm* dialog = TAuthReqForm::Find(jidB);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->AAButton->isEnabled()) << "already in the roster";
    dialog->AcceptButton->click();
    dialog->OkBtn->Click();
    EXPECT_LT(Main->WaitingIndex(jidB), 0);
    ASSERT_TRUE(WaitUntil([&] { return OtherItem(jidA) && OtherItem(jidA)->Subscription == SubscriptionBoth; }, kWaitMs));
    EXPECT_TRUE(BothSeeEachOther());
}

// "Automatically authorize" is kept by the client although the server
// sends the item back without the property: the contact's later request
// is approved without asking, also after the roster was fetched again.
TEST_F(SubscriptionsOnServer, ContactAddedWithAutomaticAuthorizationIsApprovedUnasked)
{
    Main->ShowAddContact(jidB, QStringLiteral("Bee"), QStringLiteral("Hive"), false);
    auto* wizard = zirk::test::VisibleWindow<TAddContactForm>();
    ASSERT_TRUE(wizard);
    ASSERT_TRUE(wizard->AutoAuthBox->isChecked());
    wizard->NextButton->Click();
    ASSERT_TRUE(other->WaitSubscription(QStringLiteral("subscription"), jidA));
    other->s.SendPresence(jidA, 1, 0, QString(), 0, QString(), QString());
    ASSERT_TRUE(WaitUntil([&] { return MainItem(jidB) && MainItem(jidB)->Subscription == SubscriptionTo; }, kWaitMs));
    EXPECT_TRUE(MainItem(jidB)->IsAutoAuth());
    // The roster comes again from the server, as at the next log-in.
    Main->Session->Roster->Clear();
    // With the roster emptied first, the item found by the next wait can only come from the new
    // fetch, and its automatic authorization must have been kept outside the old item.
    Main->Session->RequestRoster();
    ASSERT_TRUE(WaitUntil([&] { return MainItem(jidB) != nullptr; }, kWaitMs));
    EXPECT_TRUE(MainItem(jidB)->IsAutoAuth());

    other->s.SendPresence(jidA, 0, 0, QString(), 0, QString(), QString());
    // The approval is awaited on the contact's side before looking for a waiting request or a
    // dialog. Checked earlier, both would be absent merely because the request had not arrived.
    ASSERT_TRUE(WaitUntil([&] { return OtherItem(jidA) && OtherItem(jidA)->Subscription == SubscriptionBoth; }, kWaitMs));
    EXPECT_LT(Main->WaitingIndex(jidB), 0) << "nothing waits for the user";
    EXPECT_EQ(TAuthReqForm::Find(jidB), nullptr);
    EXPECT_TRUE(BothSeeEachOther());
}

}  // namespace
