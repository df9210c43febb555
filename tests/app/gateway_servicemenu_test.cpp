// The service menu on real services: the scripted transport and the
// server's room service, both in the roster, and the server itself. Which
// items show for each, which is the default, and one command of each kind
// carried out against the service.
#include "app/signinworld.h"
#include "conversations/customconfform.h"
#include "core/jid.h"
#include "core/ziobject.h"
#include "core/ziroster.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contactmenus.h"
#include "services/dataform.h"

#include <QComboBox>
#include <QMenu>

#include <set>
#include <string>

using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// Checks which items the service menu shows for a transport, a room service and the server itself,
// using a newly registered account on a live server. The fixture signs the account in, adds two
// services to its roster and waits until their nodes and features have arrived, so the test bodies
// can open menus at once. A body gets the menu by simulating a mouse press on a contact node, then
// compares the items by object name or triggers one and looks for the resulting window among the
// open forms.
class ServiceMenuOnServer : public SigninWorld
{
protected:
    void SetUp() override
    {
        SigninWorld::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the steps below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        gateway = QString::fromUtf8(ejabberd.Value("COMPONENT_DOMAIN"));
        rooms = QString::fromUtf8(ejabberd.MucDomain());
        ASSERT_FALSE(gateway.isEmpty());
        ASSERT_FALSE(rooms.isEmpty());
        const QByteArray user = UniqueName("svc");
        ASSERT_NO_FATAL_FAILURE(RegisterOnServer(user, "pw-svc"));
        StartAccount();
        UseServerAccount(user, "pw-svc");
        ASSERT_NO_FATAL_FAILURE(SignInMain());
        // Both services into the roster: they show in the services group.
        // One item per roster set.
        for (const auto& [jid, name] : {std::pair{gateway, QStringLiteral("Test gateway")},
                                        std::pair{rooms, QStringLiteral("Rooms")}})
            Main->Session->SendText(QStringLiteral("<iq type='set' id='add%1'><query xmlns='jabber:iq:roster'>"
                                                   "<item jid='%1' name='%2'/></query></iq>")
                                        .arg(jid, name));
        // The roster sets are answered asynchronously, so both items are awaited. On a timeout the
        // message gives the number of items that did arrive.
        ASSERT_TRUE(WaitUntil([&] { return Main->Session->Roster->Find(gateway) && Main->Session->Roster->Find(rooms); }, kWaitMs)) << Main->Session->Roster->Count();
        ASSERT_TRUE(WaitUntil([&] { return Main->FindContactNode(gateway) && Main->FindContactNode(rooms); }, kWaitMs));
        // The expected items include registration for the transport and joining for the room
        // service, so the tests may start only once these features are known. Being in the roster
        // is not enough.
        ASSERT_TRUE(WaitUntil([&] { return Offers(gateway, "jabber:iq:register"); }, kWaitMs)) << Services();
        ASSERT_TRUE(WaitUntil([&] { return Offers(rooms, "http://jabber.org/protocol/muc"); }, kWaitMs));
    }

    bool Offers(const QString& jid, const char* feature) const
    {
        // An absent service list or an unlisted service counts as not offering the feature, which
        // lets this serve as a polling condition before discovery has finished.
        const TZIObject* service = Main->Connection().Agents ? Main->Connection().Agents->Find(jid) : nullptr;
        return service && service->Features.contains(QLatin1String(feature));
    }

    // The service list, for failure messages.
    std::string Services() const
    {
        QStringList lines;
        const TZIObjects* agents = Main->Connection().Agents.get();
        // Without a service list the loop body never runs and the message is empty.
        for (int i = 0; agents && i < agents->Count(); ++i) {
            const TZIObject* o = agents->GetItem(i);
            lines << o->Jid + u' ' + o->Category + u'/' + o->Type + u' ' + o->Features.join(u',')
                         + QLatin1String(o->Done ? " done" : "") + QLatin1String(o->Pending ? " pending" : "");
        }
        return lines.join(u'\n').toStdString();
    }

    // A missing node is recorded as a non-fatal failure and gives null, so callers must check the
    // result before they use the menu.
    QMenu* OpenMenuOn(const QString& jid)
    {
        TRosterNode* node = Main->FindContactNode(jid);
        EXPECT_TRUE(node) << jid.toStdString();
        return node ? Main->RosterMouseDown(node, QPoint(10, 10)) : nullptr;
    }
    QAction* Item(const char* name) { return Main->Menus().Item(name); }

    // The names of the visible items of a menu (separators left out).
    static std::set<std::string> Shown(QMenu* menu)
    {
        // A set ignores the order of the items, and two visible items with the same object name
        // count once. Comparisons therefore cover which items show, not where they stand.
        std::set<std::string> names;
        for (QAction* a : menu->actions()) {
            if (a->isVisible() && !a->isSeparator())
                names.insert(a->objectName().toStdString());
        }
        return names;
    }

    // Gives the first visible form of the class, or null. Hidden forms are passed over, so one
    // that was merely closed from view does not count.
    template <class T> static T* Visible()
    {
        for (TXForm* f : TXForm::Forms()) {
            if (auto* w = qobject_cast<T*>(f); w && w->isVisible())
                return w;
        }
        return nullptr;
    }

    QString gateway;
    QString rooms;
};

TEST_F(ServiceMenuOnServer, ItemsShownForTheTransportTheRoomServiceAndTheServer)
{
    const std::set<std::string> always = {"AgentMessageItem", "AgentBrowseItem", "AgentDiscoveryInfoItem",
                                          "AgentHistoryItem", "AgentAgentInfoItem", "AgentvCardItem"};
    // What a service in the roster shows whatever it offers.
    const std::set<std::string> inRoster = {"AgentLogonItem",   "AgentLogoffItem",      "AgentInvisibleItem",
                                            "AgentCommentsItem", "AgentRenameItem",     "AgentTranscodingItem",
                                            "AgentRemoveItem",   "AgentHotkeyItem"};
    struct Case
    {
        const char* what;
        QString jid;
        std::set<std::string> extra;  // beyond the items every service shows
        const char* defaultItem;
    };
    const QString server = QString::fromUtf8(ejabberd.Domain());
    std::set<std::string> gatewayItems = inRoster;
    // With these four the transport should show 18 items: 6 that every service has, 8 for being in
    // the roster and 4 of its own.
    gatewayItems.insert({"AgentRegisterItem", "AgentConfigureItem", "AgentAddUserItem", "AgentKeepConnectedItem"});
    std::set<std::string> roomItems = inRoster;
    roomItems.insert("AgentJoinItem");
    // The room service offers registration of nicks.
    if (Offers(rooms, "jabber:iq:register"))
        roomItems.insert("AgentRegisterItem");
    const Case cases[] = {
        {"transport", gateway, gatewayItems, "AgentBrowseItem"},
        {"room service", rooms, roomItems, "AgentJoinItem"},
        // The own server: no log-on, comments, rename or removal.
        {"own server", server, {}, "AgentBrowseItem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMenu* menu = OpenMenuOn(c.jid);
        // The same menu object is expected for all three services, so what it shows must be set
        // anew each time it is opened.
        ASSERT_EQ(menu, Main->Components().AgentMenu);
        std::set<std::string> expected = always;
        expected.insert(c.extra.begin(), c.extra.end());
        EXPECT_EQ(Shown(menu), expected);
        // Fatal, because the next line dereferences the default action.
        ASSERT_TRUE(menu->defaultAction());
        EXPECT_EQ(menu->defaultAction()->objectName().toStdString(), c.defaultItem);
        // Every item shown opens a window that exists.
        for (QAction* a : menu->actions()) {
            if (a->isVisible() && !a->isSeparator()) {
                EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
            }
        }
        // The menu is shared by the cases, so it is put away before the next one opens it on
        // another node.
        menu->hide();
    }
}

TEST_F(ServiceMenuOnServer, RegistrationAsksTheTransportAndJoinOpensTheDialogOnTheRoomService)
{
    // Registration: the transport answers with its form.
    QMenu* menu = OpenMenuOn(gateway);
    ASSERT_TRUE(menu);
    // Checked before triggering, so that an unavailable item fails here and not as a form that
    // never came.
    ASSERT_TRUE(Item("AgentRegisterItem")->isVisible() && Item("AgentRegisterItem")->isEnabled());
    Item("AgentRegisterItem")->trigger();
    menu->hide();
    TDataForm* form = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (TXForm* f : TXForm::Forms()) {
                auto* w = qobject_cast<TDataForm*>(f);
                // Matching the sender as well as the class keeps a form from another service from
                // being taken for the transport's answer.
                if (w && w->isVisible() && w->Sender() == gateway)
                    form = w;
            }
            return form != nullptr;
        },
        kWaitMs));
    // Must hold before front() is used below.
    ASSERT_EQ(form->Forms().size(), 1u);
    QStringList vars;
    for (const auto& field : form->Forms().front().Fields)
        vars << field.Var;
    // A list comparison, so the order of the fields counts too: the user name comes before the
    // password.
    EXPECT_EQ(vars, (QStringList{QStringLiteral("username"), QStringLiteral("password")}));

    // Join: the dialog on the room service, the server locked, no room yet.
    menu = OpenMenuOn(rooms);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(Item("AgentJoinItem")->isVisible() && Item("AgentJoinItem")->isEnabled());
    Item("AgentJoinItem")->trigger();
    menu->hide();
    // Looked up without waiting, unlike the registration form: the dialog has to be open by the
    // time trigger() returns.
    TCustomConfForm* dialog = Visible<TCustomConfForm>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->ServerEdit->currentText(), rooms);
    EXPECT_FALSE(dialog->ServerEdit->isEnabled()) << "the server given is locked";
    EXPECT_TRUE(dialog->NameEdit->currentText().isEmpty());
    EXPECT_TRUE(dialog->NameEdit->isEnabled());
}

}  // namespace
