// The add-contact wizard: the contact page and its Next rule, what adding
// sends, and the gateway steps with their errors.
#include "services/addcontact.h"

#include "accountworld.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {

// The tests work the wizard as a user would: NewWizard points it at the recording session, the
// tests press its buttons, Sent reads back what went out, and Answer feeds in the gateway's reply.
// Pages change during the click or the answer itself, so expectations can follow directly. Only
// the wizard's deletion is deferred, so a test that checks it must first send the DeferredDelete
// events.
class AddContactTest : public AccountDialogWorld
{
protected:
    // Target has to be set before a Start call, because StartAddThroughGateway sends its first
    // request during the call and the tests look for it in Out. The caller does not delete the
    // wizard.
    TAddContactForm* NewWizard()
    {
        auto* w = NewAddContactForm();
        w->Target = &Out;
        return w;
    }
    // The iq the wizard sent last, answered with type and inner text.
    void Answer(const QString& type, const QString& inner)
    {
        // Sent takes an index into Out.Sent, so size - 1 is the latest stanza and something must
        // have been sent before. A failed ASSERT leaves only this helper; the calling test goes
        // on.
        auto asked = Sent(Out.Sent.size() - 1);
        ASSERT_TRUE(asked);
        // The answer's from and id are the request's own to and id, which ties it to the callback
        // waiting for that request. The arg overload with several strings fills all markers in one
        // pass, so a percent sign inside inner is not taken for a marker.
        const QString text = QStringLiteral("<iq type='%1' from='%2' id='%3'>%4</iq>")
                                 .arg(type, asked->GetAttribute("to"), asked->GetAttribute("id"), inner);
        // Dispatch returns true when something took the stanza, so this also proves that the
        // wizard was still waiting for it.
        ASSERT_TRUE(Out.Dispatch(text.toUtf8().constData()));
    }
    static QString Error(const char* code) { return QStringLiteral("<error code='%1'>Nope</error>").arg(QLatin1String(code)); }
};

TEST_F(AddContactTest, ContactPageAndItsNextRule)
{
    Push(QStringLiteral("juliet@example.org"), QStringLiteral("both"), QStringLiteral("Verona"));
    Push(QStringLiteral("nurse@example.org"), QStringLiteral("both"), QStringLiteral("Capulets"));
    Push(QStringLiteral("icq.example.org"), QStringLiteral("both"), QStringLiteral("agents"));
    TAddContactForm* w = NewWizard();
    // With an empty JID the field stays open for typing; a JID given here would lock it, as the
    // tests below show.
    w->StartAddContact(QString(), QString(), QStringLiteral("Verona"), false);
    EXPECT_EQ(w->PageName(), QStringLiteral("Jid"));
    EXPECT_TRUE(w->JidEdit->isEnabled());
    EXPECT_EQ(w->RequestEdit->text(), QStringLiteral("May I?"));
    EXPECT_TRUE(w->AutoAuthBox->isChecked() && w->AutoAuthBox->isEnabled());
    // Opened directly, the contact page has no page before it. Reached through a gateway, the same
    // page has Back enabled.
    EXPECT_FALSE(w->BackButton->isEnabled());
    QStringList groups;
    for (int i = 0; i < w->GroupBox->count(); ++i)
        groups << w->GroupBox->itemText(i);
    // Each first group once; an item in an internal group counts as Unfiled.
    EXPECT_EQ(groups, QStringList({"Capulets", "Unfiled", "Verona"}));

    // Each row but the last differs from the first, allowed one in a single value, so a failing
    // row points at a single rule. The last repeats the bare domain with the box ticked.
    struct Case
    {
        const char* name;
        const char* jid;
        const char* group;
        bool allowEmptyNode;
        bool next;
        bool allowBoxEnabled;
    } const cases[] = {
        {"a new contact", "romeo2@example.org", "Verona", false, true, false},
        {"in the roster", "Juliet@example.org", "Verona", false, false, false},
        {"the own account", "romeo@example.org/other", "Verona", false, false, false},
        {"the services group", "romeo2@example.org", "agents", false, false, false},
        {"no group", "romeo2@example.org", "", false, false, false},
        {"a bare domain", "aim.example.org", "Verona", false, false, true},
        {"a bare domain, empty node allowed", "aim.example.org", "Verona", true, true, true},
    };
    // One wizard serves all rows, so each field is written again and nothing typed for the
    // previous row can decide the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->NickEdit->setText(QStringLiteral("Someone"));
        w->GroupBox->setEditText(QString::fromUtf8(c.group));
        w->JidEdit->setText(QString::fromUtf8(c.jid));
        // The box keeps its state from the previous row, so it is clicked only when it differs. A
        // click on a disabled box does nothing, and the box is enabled only for a JID without a
        // node, so the JID must be set first.
        if (w->AllowTransportBox->isChecked() != c.allowEmptyNode)
            w->AllowTransportBox->click();
        EXPECT_EQ(w->NextButton->isEnabled(), c.next);
        EXPECT_EQ(w->AllowTransportBox->isEnabled(), c.allowBoxEnabled);
    }
    // The request text is required even when no request is sent.
    w->JidEdit->setText(QStringLiteral("romeo2@example.org"));
    // The box starts ticked, so this click turns the request off. The text field is then closed to
    // the user, but setText still reaches it.
    w->SubscribeBox->click();
    EXPECT_FALSE(w->RequestEdit->isEnabled());
    w->RequestEdit->setText(QString());
    EXPECT_FALSE(w->NextButton->isEnabled());
    // A contact arriving in the roster meanwhile cannot be added twice.
    w->RequestEdit->setText(QStringLiteral("x"));
    EXPECT_TRUE(w->NextButton->isEnabled());
    Push(QStringLiteral("romeo2@example.org"));
    // No field is touched between the two checks: the same JID goes from allowed to refused only
    // because RosterLoaded makes the wizard compare it with the roster again.
    w->RosterLoaded();
    EXPECT_FALSE(w->NextButton->isEnabled());
}

TEST_F(AddContactTest, ANewUserIsOfferedTheDefaultGroupAndToldWhyNextWaitsWithoutOne)
{
    // No roster yet, so no group to pick: Add contact from the main menu
    // gives no group.
    auto* w = ShowAddContact(QString(), QString(), QString(), false);
    ASSERT_TRUE(w);
    // A QPointer becomes null when its object is destroyed, which lets the test see that the
    // wizard is gone without touching freed memory.
    QPointer<TAddContactForm> guard(w);
    // The page is already started here, but this is early enough, as the roster set goes out only
    // on Next.
    w->Target = &Out;
    EXPECT_EQ(w->GroupBox->currentText(), SpecialGroupName(SpecialGroupDefault, true));
    w->JidEdit->setText(QStringLiteral("mercutio@example.org"));
    w->NickEdit->setText(QStringLiteral("Mercutio"));
    EXPECT_TRUE(w->NextButton->isEnabled());
    // Emptied, the box says why Next waits.
    w->GroupBox->setEditText(QString());
    EXPECT_FALSE(w->NextButton->isEnabled());
    EXPECT_EQ(w->GroupBox->lineEdit()->placeholderText(), Msg("addcontact_Group_needed"));
    // Without this check the comparison above would also pass if the message were missing and both
    // sides were empty.
    EXPECT_FALSE(w->GroupBox->lineEdit()->placeholderText().isEmpty());
    w->GroupBox->setEditText(SpecialGroupName(SpecialGroupDefault, true));
    ASSERT_TRUE(w->NextButton->isEnabled());
    w->NextButton->Click();
    // No event loop runs in the test, so the deletion the wizard asked for on closing is carried
    // out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
    auto set = Sent(0);
    ASSERT_TRUE(set);
    // The first Child(0) is the query inside the iq, the second its roster item.
    EXPECT_EQ(set->Child(0)->Child(0)->ChildText("group"), SpecialGroupName(SpecialGroupDefault, true));
}

TEST_F(AddContactTest, AddingSendsTheRosterSetAndTheRequestAndClearsTheWaitingEntry)
{
    Wait(QStringLiteral("tybalt@example.org=let me"));
    TAddContactForm* w = NewWizard();
    QPointer<TAddContactForm> guard(w);
    w->StartAddContact(QStringLiteral("tybalt@example.org"), QStringLiteral("Tybalt"), QStringLiteral("Capulets"), false);
    EXPECT_FALSE(w->JidEdit->isEnabled());
    w->RequestEdit->setText(QStringLiteral("Friends?"));
    ASSERT_TRUE(w->NextButton->isEnabled());
    w->NextButton->Click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
    // One Next sends both stanzas, the roster item before the subscription request, because
    // SubscribeBox was left ticked.
    EXPECT_EQ(SentTypes(), QStringList({"iq:set", "presence:subscribe"}));
    auto set = Sent(0);
    const TXMLTag* item = set->Child(0)->Child(0);
    EXPECT_EQ(item->GetAttribute("jid"), QStringLiteral("tybalt@example.org"));
    EXPECT_EQ(item->GetAttribute("name"), QStringLiteral("Tybalt"));
    EXPECT_EQ(item->ChildText("group"), QStringLiteral("Capulets"));
    EXPECT_TRUE(item->HasChild("x")) << "automatic authorisation was left on";
    EXPECT_EQ(Sent(1)->ChildText("status"), QStringLiteral("Friends?"));
    // WaitingIndex is negative when the list has no entry for the JID.
    EXPECT_LT(Account.WaitingIndex(QStringLiteral("tybalt@example.org")), 0);
}

// The pages run Step1 (waiting), Step2 (the gateway's fields), Step1 again, then Jid. Each answer
// or Next moves one page on.
TEST_F(AddContactTest, GatewayDescribesItselfAndTurnsTheIdIntoJids)
{
    TAddContactForm* w = NewWizard();
    w->StartAddThroughGateway(QStringLiteral("icq.example.org"), QString());
    // An empty second argument makes the gateway's JID serve as its name; the next test passes
    // "Mail" and gets that instead.
    EXPECT_EQ(w->GatewayName, QStringLiteral("icq.example.org"));
    EXPECT_EQ(w->PageName(), QStringLiteral("Step1"));
    EXPECT_FALSE(w->NextButton->isEnabled());
    EXPECT_FALSE(w->BackButton->isEnabled());
    ASSERT_EQ(SentTypes(), QStringList{"iq:get"});
    EXPECT_EQ(Sent(0)->GetAttribute("to"), QStringLiteral("icq.example.org"));
    EXPECT_EQ(Sent(0)->Child(0)->GetAttribute("xmlns"), QStringLiteral("jabber:iq:gateway"));

    // Of the two children, desc becomes the label and only prompt becomes an input field, hence
    // one field below.
    Answer(QStringLiteral("result"),
           QStringLiteral("<query xmlns='jabber:iq:gateway'><desc>Enter the UIN</desc><prompt/></query>"));
    EXPECT_EQ(w->PageName(), QStringLiteral("Step2"));
    EXPECT_EQ(w->PromptLabel->text(), QStringLiteral("Enter the UIN"));
    ASSERT_EQ(w->FieldEdits().size(), 1);
    TTeTNTEdit* field = w->FieldEdits().first();
    EXPECT_FALSE(w->NextButton->isEnabled());
    field->setText(QStringLiteral("12345"));
    ASSERT_TRUE(w->NextButton->isEnabled());
    w->NextButton->Click();
    EXPECT_EQ(w->PageName(), QStringLiteral("Step1"));
    ASSERT_EQ(Out.Sent.size(), 2);
    EXPECT_EQ(Sent(1)->GetAttribute("type"), QStringLiteral("set"));
    // The typed value goes back in an element named like the field it was typed into.
    EXPECT_EQ(Sent(1)->Child(0)->ChildText("prompt"), QStringLiteral("12345"));

    // Several JIDs: the contact page once per JID, the last one wins.
    Answer(QStringLiteral("result"), QStringLiteral("<query xmlns='jabber:iq:gateway'><prompt>1@icq.example.org</prompt>"
                                                    "<prompt>12345@icq.example.org</prompt></query>"));
    EXPECT_EQ(w->PageName(), QStringLiteral("Jid"));
    EXPECT_EQ(w->JidEdit->text(), QStringLiteral("12345@icq.example.org"));
    EXPECT_FALSE(w->JidEdit->isEnabled());
    EXPECT_TRUE(w->BackButton->isEnabled());
    // Back: the fields as they were.
    w->BackButton->Click();
    EXPECT_EQ(w->PageName(), QStringLiteral("Step2"));
    EXPECT_EQ(w->FieldEdits().first()->text(), QStringLiteral("12345"));
    EXPECT_TRUE(w->NextButton->isEnabled());
    EXPECT_FALSE(w->BackButton->isEnabled());
}

TEST_F(AddContactTest, GatewayWithoutThePromptProtocolGetsALocallyMadeJid)
{
    TAddContactForm* w = NewWizard();
    w->StartAddThroughGateway(QStringLiteral("gw.example.org"), QStringLiteral("Mail"));
    EXPECT_EQ(w->GatewayName, QStringLiteral("Mail"));
    // Error 501 means the gateway does not implement the protocol, so the wizard carries on with
    // its own label and a single field named "prompt". Other codes, such as 404 in the next test,
    // end on the error page.
    Answer(QStringLiteral("error"), Error("501"));
    EXPECT_EQ(w->PageName(), QStringLiteral("Step2"));
    EXPECT_EQ(w->PromptLabel->text(), QStringLiteral("Type the ID"));
    ASSERT_EQ(w->FieldEdits().size(), 1);
    EXPECT_EQ(w->FieldEdits().first()->objectName(), QStringLiteral("prompt"));
    w->FieldEdits().first()->setText(QStringLiteral("  juliet@capulet.org "));
    w->NextButton->Click();
    Answer(QStringLiteral("error"), Error("501"));
    EXPECT_EQ(w->PageName(), QStringLiteral("Jid"));
    EXPECT_EQ(w->JidEdit->text(), QStringLiteral("juliet%capulet.org@gw.example.org"));
}

TEST_F(AddContactTest, GatewayErrorsAndLateAnswers)
{
    // An error to the first request: Cancel only.
    TAddContactForm* w = NewWizard();
    w->StartAddThroughGateway(QStringLiteral("gw.example.org"), QString());
    Answer(QStringLiteral("error"), Error("404"));
    EXPECT_EQ(w->PageName(), QStringLiteral("Err"));
    EXPECT_EQ(w->ErrorLabel->text(), QStringLiteral("Code 404\r\nText Nope"));
    EXPECT_TRUE(w->CancelButton->isEnabled());
    EXPECT_FALSE(w->NextButton->isEnabled());
    EXPECT_FALSE(w->BackButton->isEnabled());
    w->close();

    // To the second: Back only; an answer without JID likewise.
    for (const QString& answer : {Error("406"), QStringLiteral("<query xmlns='jabber:iq:gateway'/>")}) {
        Out.Sent.clear();
        w = NewWizard();
        w->StartAddThroughGateway(QStringLiteral("gw.example.org"), QString());
        Answer(QStringLiteral("result"), QStringLiteral("<query xmlns='jabber:iq:gateway'><prompt/></query>"));
        w->FieldEdits().first()->setText(QStringLiteral("x"));
        w->NextButton->Click();
        // The first round sends a real error, the second a successful result that holds no JID.
        // Both must end on the same page.
        Answer(answer.startsWith(u"<error") ? QStringLiteral("error") : QStringLiteral("result"), answer);
        EXPECT_EQ(w->PageName(), QStringLiteral("Err"));
        EXPECT_FALSE(w->CancelButton->isEnabled());
        EXPECT_FALSE(w->NextButton->isEnabled());
        EXPECT_TRUE(w->BackButton->isEnabled());
        w->BackButton->Click();
        // Back leads to the fields rather than to a new first request, so the ID can be corrected.
        EXPECT_EQ(w->PageName(), QStringLiteral("Step2"));
        w->close();
    }

    // A wizard closed while it waits leaves no callback behind.
    Out.Sent.clear();
    w = NewWizard();
    w->StartAddThroughGateway(QStringLiteral("gw.example.org"), QString());
    // The id is kept now because the late answer is built after the wizard is gone. Index 0 is
    // this wizard's request only because Out.Sent was cleared.
    const QString id = Sent(0)->GetAttribute("id");
    // A count of one also shows that the wizards above, all answered, left no entry of their own.
    EXPECT_EQ(Out.Entries.size(), 1u);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Out.Entries.empty());
    // False means that nobody took the answer, although its id is that of the request.
    EXPECT_FALSE(Out.Dispatch(QStringLiteral("<iq type='result' id='%1'/>").arg(id).toUtf8().constData()));
}

}  // namespace
