// The subscription request dialog: one per bare JID, opened from the
// waiting list; its four answers and what each sends and clears.
#include "services/authreq.h"

#include "accountworld.h"
#include "windowsupport.h"
#include "core/zimessage.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "services/addcontact.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>

using zirk::test::TWhenShown;
using zirk::test::VisibleWindow;

namespace {

// The tests set up the waiting list, the roster and unread messages, open a dialog with
// OpenAuthReqForm, tick one box and press OK. They then check both the stanzas in Out and what the
// answer changed in Account: waiting entries, block list and message queues.
class AuthReqTest : public AccountDialogWorld
{
protected:
    static int OpenDialogs() { return VisibleAuthReqDialogs(); }
    // Queues one system message from jid as unread.
    void Unread(const QString& jid)
    {
        // The queue is stored under the JID exactly as given, resource included. A second call for
        // the same JID replaces the queue instead of adding to it.
        auto queue = std::make_unique<TZIMessages>();
        queue->Add(TZIMessage::CreateWith(jid, QStringLiteral("romeo@example.org"), MessageNormal,
                                          QStringLiteral("hello"), QString(), QString(), QString(), QString(),
                                          QString()));
        Account.Queues[jid] = std::move(queue);
    }
};

TEST_F(AuthReqTest, RosterContactsCannotBeAddedAgainAndAutoAuthIsGrantedUnseen)
{
    Push(QStringLiteral("bob@example.org"), QStringLiteral("to"));
    // Ann differs from Bob only in the automatic authorisation flag, so the different outcomes
    // below come from that flag alone.
    Push(QStringLiteral("ann@example.org"), QStringLiteral("to"), QStringLiteral("Verona"), true);
    Wait(QStringLiteral("bob@example.org=hi"));
    Wait(QStringLiteral("ann@example.org=hi"));
    TAuthReqForm* bob = OpenAuthReqForm(QStringLiteral("bob@example.org"), &Out);
    ASSERT_TRUE(bob);
    EXPECT_FALSE(bob->AAButton->isEnabled());
    EXPECT_TRUE(Out.Sent.isEmpty());

    // A null result means that no dialog was needed. The grant goes to the full JID that asked,
    // while the contact and the waiting entry are found by the bare one.
    EXPECT_EQ(OpenAuthReqForm(QStringLiteral("ann@example.org/x"), &Out), nullptr);
    EXPECT_FALSE(TAuthReqForm::Find(QStringLiteral("ann@example.org")));
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Sent(0)->GetAttribute("type"), QStringLiteral("subscribed"));
    EXPECT_EQ(Sent(0)->GetAttribute("to"), QStringLiteral("ann@example.org/x"));
    EXPECT_LT(Account.WaitingIndex(QStringLiteral("ann@example.org")), 0);
    // Bob's dialog is open but unanswered, so his entry has to stay.
    EXPECT_GE(Account.WaitingIndex(QStringLiteral("bob@example.org")), 0);
}

TEST_F(AuthReqTest, TheFourBoxesAreOneChoiceThatMayBeEmpty)
{
    Wait(QStringLiteral("bob@example.org=hi"));
    TAuthReqForm* d = OpenAuthReqForm(QStringLiteral("bob@example.org"), &Out);
    ASSERT_TRUE(d);
    const QList<QCheckBox*> boxes = {d->AAButton, d->AcceptButton, d->RejectButton, d->RBButton};
    // Each round starts with the previous round's box still ticked, so this also checks that a new
    // choice clears the old one.
    for (QCheckBox* clicked : boxes) {
        clicked->click();
        for (QCheckBox* box : boxes)
            EXPECT_EQ(box->isChecked(), box == clicked) << box->objectName().toStdString();
        EXPECT_TRUE(d->OkBtn->isEnabled());
    }
    // RBButton was the last one clicked above and is still ticked. Clicking it again unticks it
    // and leaves no choice, which is what disables OK.
    d->RBButton->click();
    EXPECT_FALSE(d->RBButton->isChecked());
    EXPECT_FALSE(d->OkBtn->isEnabled());
}

TEST_F(AuthReqTest, AnswersSendClearAndBlock)
{
    struct Case
    {
        const char* name;
        const char* box;
        const char* requester;  // as the dialog was opened
        bool waiting;           // on the waiting list
        const char* sent;       // presence type sent
        bool blocked;
    } const cases[] = {
        {"accept", "AcceptButton", "bob@example.org/phone", true, "subscribed", false},
        {"reject", "RejectButton", "bob@example.org/phone", true, "unsubscribed", false},
        {"reject and block: the bare JID", "RBButton", "bob@example.org/phone", true, "unsubscribed", true},
        {"accept without a waiting entry", "AcceptButton", "bob@example.org", false, "subscribed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Account lives through all rows, so leftovers have to go: the JID blocked in the third
        // row would otherwise still be listed in the fourth, which expects an empty block list.
        Account.Waiting.clear();
        Account.Link.BlockList.clear();
        Out.Sent.clear();
        if (c.waiting)
            Wait(QStringLiteral("bob@example.org=hi"));
        Unread(QStringLiteral("bob@example.org/phone"));
        TAuthReqForm* d = OpenAuthReqForm(QString::fromUtf8(c.requester), &Out);
        ASSERT_TRUE(d);
        QPointer<TAuthReqForm> guard(d);
        // The table names the boxes by their object names, so renaming a box in the dialog would
        // make findChild return null here.
        d->findChild<QCheckBox*>(QString::fromUtf8(c.box))->click();
        d->OkBtn->Click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(guard) << "the dialog closes";
        ASSERT_EQ(Out.Sent.size(), 1);
        EXPECT_EQ(Sent(0)->GetAttribute("to"), QString::fromUtf8(c.requester));
        EXPECT_EQ(Sent(0)->GetAttribute("type"), QString::fromUtf8(c.sent));
        EXPECT_LT(Account.WaitingIndex(QStringLiteral("bob@example.org")), 0);
        EXPECT_EQ(Account.Link.BlockList, c.blocked ? QStringList{"bob@example.org"} : QStringList());
        // A rejected request also drops the contact's unread messages.
        const bool rejected = QByteArray(c.sent) == "unsubscribed";
        // Both sides are booleans: after accepting, the queue is still there and the count of 1
        // gives false; after rejecting, the count of 0 gives true.
        EXPECT_EQ(Account.Queues.count(QStringLiteral("bob@example.org/phone")) == 0, rejected);
        Account.Queues.clear();
    }
}

TEST_F(AuthReqTest, RejectingARosterContactAsksBeforeRemovingIt)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        Out.Sent.clear();
        Push(QStringLiteral("bob@example.org"), QStringLiteral("to"));
        Wait(QStringLiteral("bob@example.org=hi"));
        Unread(QStringLiteral("bob@example.org"));
        TAuthReqForm* d = OpenAuthReqForm(QStringLiteral("bob@example.org"), &Out);
        ASSERT_TRUE(d);
        d->RejectButton->click();
        QString question;
        // The watcher must exist before OK is clicked, because the question is modal and Click
        // returns only once it is answered. The text is copied out inside the handler, while the
        // box still exists.
        TWhenShown<QMessageBox> answer([&](QMessageBox* box) {
            question = box->text();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        d->OkBtn->Click();
        EXPECT_EQ(question, QStringLiteral("Delete bob@example.org?"));
        // The refusal goes out first and whatever the answer is; Yes only adds the roster change
        // after it.
        QStringList expected{QStringLiteral("presence:unsubscribed")};
        if (yes)
            expected << QStringLiteral("iq:set");
        EXPECT_EQ(SentTypes(), expected);
        if (yes) {
            auto set = Sent(1);
            const TXMLTag* item = set->Child(0)->Child(0);
            EXPECT_EQ(item->GetAttribute("jid"), QStringLiteral("bob@example.org"));
            // In a roster set, the subscription value "remove" deletes the contact.
            EXPECT_EQ(item->GetAttribute("subscription"), QStringLiteral("remove"));
        }
        // The unread messages go either way.
        EXPECT_TRUE(Account.Queues.empty());
    }
}

TEST_F(AuthReqTest, AcceptAndAddOpensTheWizardThatGrants)
{
    Wait(QStringLiteral("bob@example.org=hi"));
    TAuthReqForm* d = OpenAuthReqForm(QStringLiteral("bob@example.org/phone"), &Out);
    ASSERT_TRUE(d);
    d->AAButton->click();
    d->OkBtn->Click();
    EXPECT_TRUE(Out.Sent.isEmpty()) << "nothing before the wizard finishes";
    // The waiting entry stays until the wizard has finished, so the request is still listed if the
    // user gives up halfway.
    EXPECT_GE(Account.WaitingIndex(QStringLiteral("bob@example.org")), 0);
    auto* wizard = VisibleWindow<TAddContactForm>();
    ASSERT_TRUE(wizard);
    EXPECT_EQ(wizard->JidEdit->text(), QStringLiteral("bob@example.org"));
    EXPECT_FALSE(wizard->JidEdit->isEnabled());
    // In a wizard opened directly this box is on and can be changed. Here it is off and locked,
    // and the grant goes out as a presence of its own at the end.
    EXPECT_FALSE(wizard->AutoAuthBox->isEnabled());
    EXPECT_FALSE(wizard->AutoAuthBox->isChecked());
    // The group need not exist yet: no contact was pushed here, and a typed name is enough for
    // Next.
    wizard->GroupBox->setEditText(QStringLiteral("Friends"));
    ASSERT_TRUE(wizard->NextButton->isEnabled());
    wizard->NextButton->Click();
    // The order is fixed: the contact is stored, then the own request is sent, and the grant to
    // the other side comes last.
    EXPECT_EQ(SentTypes(), QStringList({"iq:set", "presence:subscribe", "presence:subscribed"}));
    EXPECT_LT(Account.WaitingIndex(QStringLiteral("bob@example.org")), 0);
}

}  // namespace
