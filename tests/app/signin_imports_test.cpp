// Contact imports and sticky notes on ejabberd: the roster of a second
// account imported into the signed-in one is on the server afterwards, and
// a note written in its window comes back to a fresh log-in.
#include "app/signinworld.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "integration/xmppclient.h"
#include "services/accimport.h"
#include "services/stickyform.h"

#include <QPointer>
#include <QTest>
#include <QTreeWidget>

using zirk::test::TXmppClient;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// Signs a new account in through the main window, changes its server data through a form, then
// judges the outcome by what a second client of the same account reads back. The import test first
// builds a roster file with another account's client and feeds it to the import form; the note
// test types into a note and saves it. A closed form or a disabled button does not prove that the
// server has stored the data, so the readers ask again until it matches or time runs out.
class ImportsOnServer : public SigninWorld
{
protected:
    void TearDown() override
    {
        EndSession(true);
        SigninWorld::TearDown();
    }
    void SignInAs(const QByteArray& user, const QByteArray& password)
    {
        StartAccount();
        UseServerAccount(user, password);
        // On just for this log-in, since the unique user name has no account yet.
        SetOption("server/newaccount", QStringLiteral("1"));
        SetOption("showmainwin", QStringLiteral("0"));
        // A failed ASSERT in SignInMain returns from that method alone, so the callers test
        // HasFatalFailure before they use Main.
        SignInMain();
        SetOption("server/newaccount", QStringLiteral("0"));
    }
};

TEST_F(ImportsOnServer, AnotherAccountsRosterLandsOnTheServer)
{
    const QByteArray password = "pw";
    const QString domain = QString::fromUtf8(ejabberd.Domain());
    // The second account keeps three contacts and a gateway.
    TXmppClient second(ejabberd, UniqueName("impb"), password, "b");
    ASSERT_TRUE(second.LogIn(true)) << second.errorText.toStdString();
    const QStringList contacts{QStringLiteral("tybalt@") + domain, QStringLiteral("benvolio@") + domain,
                               QStringLiteral("nurse@") + domain};
    for (const QString& jid : contacts) {
        // The address replaces every %1, so tybalt's item is named N, a space and his address. The
        // final loop expects that name again.
        second.s.SendText(QStringLiteral("<iq type='set' id='r%1'><query xmlns='jabber:iq:roster'><item jid='%1' "
                                         "name='N %1'><group>Verona</group></item></query></iq>")
                              .arg(jid));
    }
    second.s.SendText(QStringLiteral("<iq type='set' id='gw'><query xmlns='jabber:iq:roster'><item jid='icq.%1'/>"
                                     "</query></iq>")
                          .arg(domain));
    // The roster sets went out without waiting for answers, so the roster is fetched again until
    // it holds the three contacts and the gateway.
    ASSERT_TRUE(WaitUntil([&] { return second.FetchRoster() && second.s.Roster->Count() == 4; }, kWaitMs));
    const QString file = m_root + QStringLiteral("/roster.xml");
    second.s.Roster->SaveToFile(file);

    SignInAs(UniqueName("impa"), password);
    ASSERT_FALSE(HasFatalFailure());
    // QPointer turns null when the form is deleted, which the wait after AddButton relies on.
    QPointer<TAccImportForm> form = ImportRosterFile(file);
    ASSERT_TRUE(form);
    // The gateway is not listed.
    ASSERT_EQ(form->ContactsList->topLevelItemCount(), 3);
    form->AllButton->Click();
    form->AddButton->Click();
    EXPECT_TRUE(WaitUntil([&] { return !form; }, kWaitMs));

    // A fresh log-in of the account finds every contact on the server,
    // each asked for, none granted unasked.
    TXmppClient check(ejabberd, Main->Session->Username.toUtf8(), password, "check");
    ASSERT_TRUE(check.LogIn()) << check.errorText.toStdString();
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A failed fetch or a missing contact just leads to another try. Once the wait
            // succeeds, Find in the loop below has an item for each address.
            if (!check.FetchRoster())
                return false;
            for (const QString& jid : contacts) {
                if (!check.s.Roster->Find(jid))
                    return false;
            }
            return true;
        },
        kWaitMs));
    for (const QString& jid : contacts) {
        const TZIRosterItem* item = check.s.Roster->Find(jid);
        EXPECT_EQ(item->Name, QStringLiteral("N ") + jid);
        EXPECT_EQ(item->Groups, QStringList{QStringLiteral("Verona")});
        EXPECT_EQ(item->Subscription, SubscriptionNone) << jid.toStdString();
    }
}

TEST_F(ImportsOnServer, NoteSurvivesANewLogIn)
{
    const QByteArray password = "pw";
    SignInAs(UniqueName("note"), password);
    ASSERT_FALSE(HasFatalFailure());
    Main->AddNote();
    TStickyForm* note = FindStickyForm(0);
    ASSERT_TRUE(note);
    ASSERT_TRUE(WaitUntil([&] { return note->Loaded(); }, kWaitMs));
    EXPECT_EQ(Main->Lists().NotesList, QStringList{QStringLiteral("0=Note 0")});
    note->Memo->setFocus();
    // Typed as key events, with characters that XML must escape, so a note stored unescaped would
    // not come back the same.
    QTest::keyClicks(note->Memo, QStringLiteral("buy <bread> & milk"));
    ASSERT_TRUE(note->SaveButton->isEnabled());
    note->SaveButton->Click();
    EXPECT_FALSE(note->SaveButton->isEnabled());

    // Another log-in of the account reads the same note from the store.
    TXmppClient again(ejabberd, Main->Session->Username.toUtf8(), password, "again");
    ASSERT_TRUE(again.LogIn()) << again.errorText.toStdString();
    QString text;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Each try opens a new form, as a read may overtake the save. The text is copied out
            // before the form is deleted, because the comparison and the failure message still
            // need it.
            auto* reopened = new TStickyForm(&again.s);
            reopened->OpenNote(0);
            const bool loaded = WaitUntil([&] { return reopened->Loaded(); }, 5000);
            text = reopened->Text();
            delete reopened;
            return loaded && text == QStringLiteral("buy <bread> & milk");
        },
        kWaitMs))
        << text.toStdString();
}

}  // namespace
