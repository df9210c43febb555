// Service windows against ejabberd: the server's discovery information and
// statistics, a room's configuration form filled, submitted, and read back
// from the server; the service browser on the server; the directory
// searched for another account, which is added from the results; the
// version, time and last activity of another account.
#include "app/signinworld.h"
#include "core/jid.h"
#include "core/servicediscovery.h"
#include "core/ziobject.h"
#include "core/timeresponder.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "core/versionresponder.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/waitform.h"
#include "integration/xmppclient.h"
#include "mainwindow/contactmenus.h"
#include "conversations/customconfform.h"
#include "conversations/messageframeread.h"
#include "conversations/rmsgutils.h"
#include "services/addcontact.h"
#include "services/browser.h"
#include "services/dataform.h"
#include "services/dataresult.h"
#include "services/discoform.h"
#include "services/registersevice.h"
#include "services/fieldeditors.h"
#include "services/infoanswer.h"
#include "services/search.h"
#include "services/statform.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QPushButton>
#include <QTreeWidget>

using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// Drives the client's service windows against a live ejabberd server and checks both what they
// show and what the server keeps. A test signs in a freshly registered account through
// SignInNewAccount, opens a window through a menu, a button or a direct call, and then polls with
// WaitUntil because answers arrive asynchronously. Visible and FormWith look windows up in the
// application-wide form list, so a window left over from one step can satisfy the wait of the
// next; some steps therefore delete a window or wait for it to go. Tests that need a second party
// create it with OtherAccount and keep it alive to the end.
class ServicesOnServer : public SigninWorld
{
protected:
    // The order matters: the account must exist on the server before the application is pointed at
    // it and signed in. A failed ASSERT returns only from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void SignInNewAccount()
    {
        const QByteArray user = UniqueName("svc");
        // The angle brackets are reserved in XML, so a password written into markup without
        // escaping would break the sign-in.
        const QByteArray password = "pw<svc>";
        ASSERT_NO_FATAL_FAILURE(RegisterOnServer(user, password));
        StartAccount();
        UseServerAccount(user, password);
        ASSERT_NO_FATAL_FAILURE(SignInMain());
    }

    // Returns the first match in the order of the form list, or null when no window of the type is
    // showing. With two windows of one type open it cannot tell them apart; a test that needs a
    // particular one has to walk the list itself.
    template <class T> static T* Visible()
    {
        for (TXForm* f : TXForm::Forms()) {
            if (auto* w = qobject_cast<T*>(f); w && w->isVisible())
                return w;
        }
        return nullptr;
    }

    // Covers top-level rows only, one text per row in view order, so an index into the result is
    // also the row number in the view.
    static QStringList Column(QTreeWidget* view, int column)
    {
        QStringList texts;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            texts << view->topLevelItem(i)->text(column);
        return texts;
    }

    // The row of a list whose first column is text; null when none.
    static QTreeWidgetItem* Row(QTreeWidget* view, const QString& text)
    {
        for (int i = 0; i < view->topLevelItemCount(); ++i) {
            if (view->topLevelItem(i)->text(0) == text)
                return view->topLevelItem(i);
        }
        return nullptr;
    }

    // Another account, signed in on a bare session.
    std::unique_ptr<zirk::test::TXmppClient> OtherAccount(const QByteArray& prefix)
    {
        auto other = std::make_unique<zirk::test::TXmppClient>(ejabberd, UniqueName(prefix), "pw-other", "desk");
        // EXPECT, not ASSERT: a fatal assertion needs a function returning void. After a failed
        // login the test therefore goes on with a client that is not signed in, and later waits
        // fail too.
        EXPECT_TRUE(other->LogIn(true)) << other->errorText.toStdString();
        other->Available();
        return other;
    }

    // The open form window whose form has a field var; its index there.
    static TDataForm* FormWith(const QString& var, int* index)
    {
        // Only the first form of a window is searched, and the emptiness check is what makes
        // front() valid. index is written on a match alone; when null is returned it keeps its
        // earlier value.
        for (TXForm* f : TXForm::Forms()) {
            auto* form = qobject_cast<TDataForm*>(f);
            if (!form || !form->isVisible() || form->Forms().empty())
                continue;
            const auto& fields = form->Forms().front().Fields;
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].Var == var) {
                    *index = int(i);
                    return form;
                }
            }
        }
        return nullptr;
    }
};

TEST_F(ServicesOnServer, DiscoveryInformationAndStatisticsOfTheServer)
{
    ASSERT_NO_FATAL_FAILURE(SignInNewAccount());
    const QString server = QString::fromUtf8(ejabberd.Domain());

    // The service menu's item on the server opens the window.
    Main->Menus().Windows.ShowDiscoInfo(server);
    // Looked up without a wait, so the window has to be open by the time ShowDiscoInfo returns;
    // only its contents come later, which is what Querying() tells.
    TDiscoForm* disco = Visible<TDiscoForm>();
    ASSERT_TRUE(disco);
    ASSERT_TRUE(WaitUntil([&] { return !disco->Querying(); }, kWaitMs));
    EXPECT_TRUE(Column(disco->IdentitiesView, 0).contains(QStringLiteral("server")));
    const QStringList features = Column(disco->FeaturesView, 0);
    EXPECT_TRUE(features.contains(QStringLiteral("http://jabber.org/protocol/disco#items")));
    EXPECT_TRUE(features.contains(QStringLiteral("jabber:iq:version")));

    // Statistics from its feature row, or directly when the server does
    // not list them.
    const int stats = int(features.indexOf(QStringLiteral("http://jabber.org/protocol/stats")));
    if (stats >= 0) {
        disco->FeaturesView->setCurrentItem(disco->FeaturesView->topLevelItem(stats));
        disco->FeaturesViewDblClick();
    } else {
        ShowStatistics(server, QString());
    }
    // Both branches end in the same window, so one wait covers them. It shows up only some time
    // after the request.
    ASSERT_TRUE(WaitUntil([&] { return Visible<TStatForm>() != nullptr; }, kWaitMs));
    TStatForm* form = Visible<TStatForm>();
    EXPECT_FALSE(Visible<TWaitForm>());
    EXPECT_TRUE(form->Caption().startsWith(QStringLiteral("Statistics gathering - ")));
    const QStringList names = Column(form->ResultsList, 0);
    EXPECT_FALSE(names.isEmpty());
    // The names actually received are printed on failure, as the set depends on the server.
    EXPECT_TRUE(names.contains(QStringLiteral("users/online"))) << names.join(u',').toStdString();
}

TEST_F(ServicesOnServer, RoomConfigurationFormFilledAndSubmitted)
{
    ASSERT_NO_FATAL_FAILURE(SignInNewAccount());
    // A unique name means the room does not exist yet, so entering it creates it and makes this
    // account its owner.
    const QString room = QString::fromUtf8(UniqueName("room") + "@" + ejabberd.MucDomain());
    const QString nameVar = QStringLiteral("muc#roomconfig_roomname");
    // Has to go out before the configuration request: the muc#owner query is answered for owners
    // only, and stanzas of one stream are handled in order.
    Main->Session->SendText(
        QStringLiteral("<presence to='%1/owner'><x xmlns='http://jabber.org/protocol/muc'/></presence>").arg(room));
    // The template takes the room and then the request id, so the same question can be sent twice
    // under different ids, cfg1 and cfg2.
    const QString ask = QStringLiteral("<iq type='get' to='%1' id='%2'>"
                                       "<query xmlns='http://jabber.org/protocol/muc#owner'/></iq>");
    Main->Session->SendText(ask.arg(room, QStringLiteral("cfg1")));

    // The server's form opens a window of its own.
    int field = -1;
    ASSERT_TRUE(WaitUntil([&] { return FormWith(nameVar, &field) != nullptr; }, kWaitMs));
    TDataForm* form = FormWith(nameVar, &field);
    EXPECT_EQ(form->Sender(), room);
    // Controls() runs parallel to the form's Fields, so the index found by the variable name picks
    // the editor of that field. The cast gives null if the field is not edited in a single line.
    auto* edit = qobject_cast<QLineEdit*>(form->Controls()[size_t(field)]);
    ASSERT_TRUE(edit);
    // The text holds all three characters that XML text must escape or commonly escapes. Escaping
    // missed or done twice on the way out or back would change what is read below.
    edit->setText(QStringLiteral("Hall <of> fame & more"));
    ASSERT_TRUE(form->SubmitButton->isEnabled());
    form->SubmitButton->Click();
    // Checked before any further waiting, while the submission is still outstanding; the next wait
    // expects the entry to be gone.
    ASSERT_EQ(PendingForms->size(), 1);
    // The server's reply releases the wait window.
    ASSERT_TRUE(WaitUntil([&] { return PendingForms->isEmpty() && !Visible<TWaitForm>(); }, kWaitMs));
    // The submitted window must be gone before the form is requested again. Otherwise FormWith
    // could return the old window, whose editor still holds the typed text, and the read-back
    // would pass without proving anything about the server.
    ASSERT_TRUE(WaitUntil([&] { return !FormWith(nameVar, &field); }, kWaitMs));

    // Asked again, the server fills in what was submitted.
    Main->Session->SendText(ask.arg(room, QStringLiteral("cfg2")));
    ASSERT_TRUE(WaitUntil([&] { return FormWith(nameVar, &field) != nullptr; }, kWaitMs));
    // Form and editor are fetched anew, since the earlier pointers belong to the first window.
    form = FormWith(nameVar, &field);
    edit = qobject_cast<QLineEdit*>(form->Controls()[size_t(field)]);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("Hall <of> fame & more"));
    form->CancelButton->Click();
    EXPECT_FALSE(Visible<TWaitForm>()) << "a refusal waits for nothing";
}

TEST_F(ServicesOnServer, BrowserWalksTheServerAndItsRoomService)
{
    ASSERT_NO_FATAL_FAILURE(SignInNewAccount());
    const QString server = QString::fromUtf8(ejabberd.Domain());
    const QString muc = QString::fromUtf8(ejabberd.MucDomain());

    // The Browse button opens the browser on the own server; browse is
    // refused there, and discovery stands in without an error box.
    Main->Components().BrowseButton->Click();
    TBrowserForm* browser = Visible<TBrowserForm>();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(WaitUntil([&] { return !browser->Busy(); }, kWaitMs));
    EXPECT_EQ(browser->CurrentJid, server);
    EXPECT_TRUE(browser->NodeMode);
    // This row is used until the double click below opens the service; after that the list shows
    // another page and the pointer is not touched again.
    QTreeWidgetItem* rooms = Row(browser->ObjectsView, muc);
    ASSERT_TRUE(rooms) << Column(browser->ObjectsView, 0).join(u',').toStdString();
    EXPECT_TRUE(browser->DetailsLabel->text().contains(QStringLiteral("http://jabber.org/protocol/disco#info")));
    EXPECT_TRUE(BrowseHistory->contains(server));
    EXPECT_FALSE(browser->TaskButtons[TaskBookmark]->isVisible()) << "the own server is no bookmark";

    // The room service's information from the item menu.
    browser->ObjectsView->setCurrentItem(rooms);
    browser->MenuItem("DiscoInfoItem")->trigger();
    TDiscoForm* disco = nullptr;
    // Visible would take any discovery window, so the list is walked here for the one that is
    // about the room service and has finished its query. disco is set only when all these
    // conditions hold.
    ASSERT_TRUE(WaitUntil([&] {
        for (TXForm* f : TXForm::Forms()) {
            if (auto* d = qobject_cast<TDiscoForm*>(f); d && d->isVisible() && d->Jid() == muc && !d->Querying())
                disco = d;
        }
        return disco != nullptr;
    }, kWaitMs));
    EXPECT_TRUE(Column(disco->IdentitiesView, 0).contains(QStringLiteral("conference")));
    EXPECT_TRUE(Column(disco->FeaturesView, 0).contains(QStringLiteral("http://jabber.org/protocol/muc")));
    disco->close();

    // Into the room service and back.
    browser->ObjectsView->setCurrentItem(rooms);
    browser->ObjectsViewDblClick();
    // The wait relies on the double click marking the browser busy before it returns. If it did
    // not, the wait could end at once and the checks would read the previous page.
    ASSERT_TRUE(WaitUntil([&] { return !browser->Busy(); }, kWaitMs));
    EXPECT_EQ(browser->CurrentJid, muc);
    // One step from the server into the room service leaves exactly one address to go back to, the
    // server's.
    EXPECT_EQ(browser->BackList, QStringList{server});
    // isVisibleTo asks whether the button itself is hidden within the browser, and does not depend
    // on the browser window being on screen.
    EXPECT_TRUE(browser->TaskButtons[TaskGroupChat]->isVisibleTo(browser));
    browser->BackButtonClick();
    ASSERT_TRUE(WaitUntil([&] { return !browser->Busy(); }, kWaitMs));
    EXPECT_EQ(browser->CurrentJid, server);

    // The server's statistics from its task.
    ASSERT_TRUE(browser->TaskButtons[TaskStatistics]->isVisibleTo(browser));
    browser->TaskClick(TaskStatistics);
    ASSERT_TRUE(WaitUntil([&] { return Visible<TStatForm>() != nullptr; }, kWaitMs));
    EXPECT_TRUE(Column(Visible<TStatForm>()->ResultsList, 0).contains(QStringLiteral("users/online")));
}

// On the server's discovery page each row's entity is asked what it
// offers: the directory's row offers Search, which opens the search on it;
// the room service's row joins with its name.
TEST_F(ServicesOnServer, BrowserRowsOfferWhatTheirServicesAnnounce)
{
    ASSERT_NO_FATAL_FAILURE(SignInNewAccount());
    const QString server = QString::fromUtf8(ejabberd.Domain());
    const QString directory = QString::fromUtf8(ejabberd.Value("SEARCH_DOMAIN"));
    const QString muc = QString::fromUtf8(ejabberd.MucDomain());
    TBrowserForm* browser = OpenBrowser(server);
    ASSERT_TRUE(WaitUntil([&] { return !browser->Busy(); }, kWaitMs));
    ASSERT_TRUE(browser->NodeMode);
    QTreeWidgetItem* dir = Row(browser->ObjectsView, directory);
    ASSERT_TRUE(dir) << Column(browser->ObjectsView, 0).join(u',').toStdString();
    // Busy() covers the page, while a row's capabilities come from a separate question to its
    // entity, so they need a wait of their own. The letter s must be there before the Search item
    // is checked.
    ASSERT_TRUE(WaitUntil([&] { return TBrowserForm::RowCapabilities(dir).contains(u's'); }, kWaitMs))
        << TBrowserForm::RowCapabilities(dir).toStdString();
    browser->ObjectsView->setCurrentItem(dir);
    // The popup call follows the selection and precedes the checks, because the enabled state of
    // the items is read for the current row. For the directory this means Search on and Join off.
    browser->ItemMenuPopup();
    ASSERT_TRUE(browser->MenuItem("SearchItem")->isEnabled());
    EXPECT_FALSE(browser->MenuItem("JoinItem")->isEnabled());
    browser->MenuItem("SearchItem")->trigger();
    int field = -1;
    // Either result counts: the search window reaching its fields page, or a separate form window
    // with the field fn, depending on how the directory asks.
    ASSERT_TRUE(WaitUntil([&] {
        TSearchForm* search = Visible<TSearchForm>();
        return (search && search->Page() == u"Step2") || FormWith(QStringLiteral("fn"), &field);
    }, kWaitMs)) << "the directory's fields";

    QTreeWidgetItem* rooms = Row(browser->ObjectsView, muc);
    ASSERT_TRUE(rooms);
    // Same pattern as for the directory, with the letter c standing before the Join item.
    ASSERT_TRUE(WaitUntil([&] { return TBrowserForm::RowCapabilities(rooms).contains(u'c'); }, kWaitMs));
    browser->ObjectsView->setCurrentItem(rooms);
    browser->ItemMenuPopup();
    ASSERT_TRUE(browser->MenuItem("JoinItem")->isEnabled());
    browser->MenuItem("JoinItem")->trigger();
    TCustomConfForm* join = Visible<TCustomConfForm>();
    ASSERT_TRUE(join);
    EXPECT_EQ(join->ServerEdit->currentText(), muc);
    // The second column of the row supplies the description, so the join window must have taken
    // over the name shown in the list.
    EXPECT_EQ(join->DescEdit->text(), rooms->text(1));
    join->close();
}

// The server refuses browse and names its services by disco#items only:
// each is asked what it offers, and the main menu lists the directory
// under "Find contact" and the room service (nickname registration) under
// "Register service"; an entry opens its window on the service.
TEST_F(ServicesOnServer, MainMenuFindsSearchAndRegistrationOfTodaysServer)
{
    ASSERT_NO_FATAL_FAILURE(SignInNewAccount());
    const QString directory = QString::fromUtf8(ejabberd.Value("SEARCH_DOMAIN"));
    const QString muc = QString::fromUtf8(ejabberd.MucDomain());
    // Reads the agents list afresh on each call, so a wait built on it notices services whose
    // answers come in later.
    const auto offering = [&](const char* ns) {
        QStringList jids;
        for (const TZIObject* o : ServicesOffering(*Main->Connection().Agents, {QString::fromLatin1(ns)}))
            jids << o->Jid;
        return jids;
    };
    ASSERT_TRUE(WaitUntil([&] { return offering("jabber:iq:search").contains(directory); }, kWaitMs))
        << "agents: " << Main->Connection().Agents->Count();
    // Both services must be known before the menu is filled below; an entry for a service that has
    // not answered yet could be missing.
    ASSERT_TRUE(WaitUntil([&] { return offering("jabber:iq:register").contains(muc); }, kWaitMs));

    const TMainFormComponents& c = Main->Components();
    // Emitting the signal by hand runs the handlers connected to the menu's opening without
    // showing a popup that would need closing. The submenu checks depend on it.
    emit c.MainMenu->aboutToShow();
    QMenu* find = c.MainFindContactMenu;
    QMenu* reg = c.MainRegisterServiceMenu;
    EXPECT_TRUE(find->menuAction()->isVisible());
    EXPECT_TRUE(reg->menuAction()->isVisible());
    // Holds only while the test server announces a single search service; a second one would make
    // this fail.
    ASSERT_EQ(find->actions().size(), 1);
    const TZIObject* vjud = Main->Connection().Agents->Find(directory);
    ASSERT_TRUE(vjud);
    EXPECT_FALSE(vjud->Name.isEmpty());
    EXPECT_EQ(find->actions()[0]->text(), vjud->Name);
    QAction* mucEntry = nullptr;
    for (QAction* a : reg->actions()) {
        // An entry's data is the index of its service in the agents list, so GetItem turns it back
        // into an object, which is compared by pointer with the one found by address.
        if (Main->Connection().Agents->GetItem(a->data().toInt()) == Main->Connection().Agents->Find(muc))
            mucEntry = a;
    }
    ASSERT_TRUE(mucEntry);

    find->actions()[0]->trigger();
    int field = -1;
    ASSERT_TRUE(WaitUntil([&] {
        TSearchForm* search = Visible<TSearchForm>();
        return (search && search->Page() == u"Step2") || FormWith(QStringLiteral("fn"), &field);
    }, kWaitMs)) << "the directory's search window";
    // A data form left over from the search would satisfy the wait for the registration window
    // below, which accepts any visible TDataForm, so both kinds are removed first.
    for (TXForm* f : TXForm::Forms()) {
        if (qobject_cast<TSearchForm*>(f) || qobject_cast<TDataForm*>(f))
            delete f;
    }
    // The room service asks for the nickname with plain fields or a form.
    mucEntry->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Visible<TRegisterServiceForm>() || Visible<TDataForm>(); }, kWaitMs))
        << "the room service's registration";
}

TEST_F(ServicesOnServer, DirectorySearchFindsAnotherAccountWhichIsAdded)
{
    auto other = OtherAccount("dir");
    const QString otherJid = BareJid(other->Full());
    // The unique part makes the full name match this account alone; the checks for exactly one
    // result row rest on that.
    const QString name = QStringLiteral("Quill ") + QString::fromUtf8(UniqueName("fn"));
    // Its card, which the directory reads.
    other->s.SendText(QStringLiteral("<iq type='set' id='card1'><vCard xmlns='vcard-temp'><FN>%1</FN>"
                                     "<NICKNAME>quilly</NICKNAME></vCard></iq>").arg(name));
    // The card must be stored before the search starts, so the server's result for request card1
    // is awaited.
    ASSERT_TRUE(WaitUntil([&] { return other->events.contains(QStringLiteral("iq:card1:result")); }, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(SignInNewAccount());
    const QString directory = QString::fromUtf8(ejabberd.Value("SEARCH_DOMAIN"));
    ASSERT_FALSE(directory.isEmpty());

    Main->Menus().Windows.StartSearch(directory, QString());
    // The directory asks with plain fields or with a form.
    TSearchForm* search = nullptr;
    int field = -1;
    ASSERT_TRUE(WaitUntil([&] {
        search = Visible<TSearchForm>();
        return (search && search->Page() == u"Step2") || FormWith(QStringLiteral("fn"), &field);
    }, kWaitMs));
    QString addJid;
    // When no form window has the field, the wait above can only have ended through the search
    // window, so search is not null in the else branch.
    if (TDataForm* form = FormWith(QStringLiteral("fn"), &field)) {
        EXPECT_FALSE(Visible<TSearchForm>()) << "the form window took over";
        auto* edit = qobject_cast<QLineEdit*>(form->Controls()[size_t(field)]);
        ASSERT_TRUE(edit);
        edit->setText(name);
        form->SubmitButton->Click();
        TDataResultForm* results = nullptr;
        // Two waits, because the results window may open before its rows are in.
        ASSERT_TRUE(WaitUntil([&] { return (results = Visible<TDataResultForm>()) != nullptr; }, kWaitMs));
        ASSERT_TRUE(WaitUntil([&] { return results->ResultsList->topLevelItemCount() > 0; }, kWaitMs));
        ASSERT_EQ(results->ResultsList->topLevelItemCount(), 1);
        results->ResultsList->setCurrentItem(results->ResultsList->topLevelItem(0));
        EXPECT_EQ(results->RowJid(), otherJid);
        ASSERT_TRUE(results->AddButton->isEnabled());
        results->AddButtonClick();
    } else {
        const auto& rows = search->Fields().Rows();
        // The field is found by its name, not its position, so the order in which the directory
        // lists its fields does not matter.
        const auto fn = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.Name == u"fn"; });
        ASSERT_NE(fn, rows.end());
        fn->Edit->setText(name);
        search->NextButtonClick();
        // On a timeout the window's own error text is printed, which tells a refused search from a
        // slow one.
        ASSERT_TRUE(WaitUntil([&] { return search->Page() == u"Res"; }, kWaitMs)) << search->ErrorLabel->text().toStdString();
        ASSERT_EQ(search->ResultsList->topLevelItemCount(), 1);
        search->ResultsList->setCurrentItem(search->ResultsList->topLevelItem(0));
        EXPECT_EQ(search->ResultsList->topLevelItem(0)->text(0), otherJid);
        ASSERT_TRUE(search->AddButton->isEnabled());
        search->AddButtonClick();
    }
    // The found account goes into the add-contact wizard, and from there
    // to the roster.
    TAddContactForm* wizard = nullptr;
    // The form path and the plain path meet here: whichever window the row was chosen in, the
    // wizard must open with the found address.
    ASSERT_TRUE(WaitUntil([&] { return (wizard = zirk::test::VisibleWindow<TAddContactForm>()) != nullptr; }, kWaitMs));
    EXPECT_EQ(wizard->JidEdit->text(), otherJid);
    wizard->GroupBox->setEditText(QStringLiteral("Found"));
    ASSERT_TRUE(wizard->NextButton->isEnabled());
    wizard->NextButton->Click();
    // The wizard's Next button only starts the adding; success is judged by the contact turning up
    // in the session's roster.
    ASSERT_TRUE(WaitUntil([&] { return Main->Session->Roster->Find(otherJid) != nullptr; }, kWaitMs));
    other.reset();
}

TEST_F(ServicesOnServer, VersionTimeAndLastActivityOfAnotherAccountShown)
{
    auto other = OtherAccount("info");
    // Points into the client owned by other, so it is valid only as long as other lives. Both
    // responders reach the session through it.
    IZISession* otherSession = &other->s;
    TVersionResponder version([otherSession] { return otherSession; });
    // A fixed reply gives the viewer a known text to be compared with, "version: 7.7 (peer)".
    version.ClientVersion = [] { return QStringLiteral("7.7 (peer)"); };
    TTimeResponder time([otherSession] { return otherSession; });
    // Both handlers are registered before the main account signs in, so they are in place when its
    // questions arrive. They capture the responders by reference, which therefore have to outlive
    // the session's use of them.
    other->s.AddCallback(QStringLiteral("/iq[@type=\"get\"]/query[@xmlns=\"jabber:iq:version\"]"), false,
                         [&](TXMLTag& tag, int) { return version.AnswerVersionRequest(tag); }, -1);
    other->s.AddCallback(QStringLiteral("/iq[@type=\"get\"]/query[@xmlns=\"jabber:iq:time\"]"), false,
                         [&](TXMLTag& tag, int) { return time.AnswerTimeRequest(tag); }, -1);
    ASSERT_NO_FATAL_FAILURE(SignInNewAccount());
    const QString full = other->Full();
    // The server tells the last activity of an account to those who see
    // its presence.
    const QString ownBare = BareJid(Main->Session->GetMyJid());
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(BareJid(full)));
    // The request has to reach the other account before it is approved, as an approval answers a
    // pending request.
    ASSERT_TRUE(other->WaitSubscription(QStringLiteral("subscription"), ownBare));
    other->s.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(ownBare));
    // Waits until the roster shows the one-way subscription, in which this account sees the
    // other's presence. Asking for the last activity earlier could be refused.
    ASSERT_TRUE(WaitUntil([&] {
        const TZIRosterItem* item = Main->Session->Roster->Find(BareJid(full));
        return item && item->Subscription == SubscriptionTo;
    }, kWaitMs));

    // One question and its expected answer. asked is both the address sent to and the sender the
    // reply must carry, so an answer from another address fails the case.
    struct Case
    {
        std::function<void(const QString&)> ask;
        QString asked;
        int msgType;
        QString expected; // in the viewer, or the error code
    };
    const TContactMenuWindows& w = Main->Menus().Windows;
    // Version and time go to the full address because the other client answers them itself; last
    // activity goes to the bare address, for which the server answers. The time case checks just
    // the label, since the value changes from run to run. Code 503 is XMPP's service-unavailable.
    const Case cases[] = {
        {w.RequestVersion, full, MessageSysmsg, QStringLiteral("version: 7.7 (peer)")},
        {w.RequestTime, full, MessageSysmsg, QStringLiteral("utc: ")},
        {w.RequestLastActivity, BareJid(full), MessageSysmsg, QStringLiteral("main_Last_Activity__Idle_response_")},
        // A resource that is not signed in: the server answers for it.
        {w.RequestVersion, BareJid(full) + QStringLiteral("/gone"), MessageError, QStringLiteral("503")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked.toStdString() + " " + c.expected.toStdString());
        // Calling an empty std::function throws, so a handler that was not set is reported here as
        // a plain test failure.
        ASSERT_TRUE(c.ask);
        c.ask(c.asked);
        TAdvMsgForm* viewer = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (viewer = Visible<TAdvMsgForm>()) != nullptr; }, kWaitMs));
        TReadMessageFrame* frame = viewer->MsgReader;
        EXPECT_EQ(frame->Message().From, c.asked);
        EXPECT_EQ(frame->Message().MsgType, c.msgType);
        if (c.msgType == MessageError) {
            // An error reply must switch the viewer to its error tab and is compared by code;
            // other replies are searched for the expected piece of text.
            EXPECT_EQ(frame->MsgType->currentWidget(), frame->ErrorTab);
            EXPECT_EQ(frame->Message().ErrorCode, c.expected);
        } else {
            EXPECT_EQ(frame->MsgType->currentWidget(), frame->MessageTab);
            EXPECT_TRUE(frame->ViewerText().contains(c.expected)) << frame->ViewerText().toStdString();
        }
        EXPECT_FALSE(Visible<TWaitForm>());
        // Deleted at once, so that the next case's wait cannot find this viewer and check the
        // previous answer again.
        delete viewer;
    }
    // Locals are destroyed in reverse order, so the responders would go before the client whose
    // callbacks refer to them. Ending the client here first means no callback can reach a
    // destroyed responder.
    other.reset();
}

}  // namespace
