// The main menu's own items (besides Tools' window items, the plug-in
// entries and the skins): the unread queues, the contact and service
// items, administration, and the status menu's preparation.
#include "mainwindow/mainform.h"

#include "conversations/createmessage.h"
#include "conversations/customconfform.h"
#include "conversations/groupchatform.h"
#include "core/accountremoval.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/servicefeatures.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/ziobject.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"
#include "gui/jidqueryform.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "mainwindow/contactmenus.h"
#include "services/browser.h"
#include "services/smssend.h"
#include "services/vcardform.h"

#include <QAction>
#include <QKeySequence>
#include <QTimer>
#include <QMenu>
#include <QPointer>

namespace {

// Looks only at the menu's own actions, not at those of its submenus, and gives null when none has
// the name. MainMenuItem is the search that goes through submenus too.
QAction* FindAction(QMenu* menu, const char* name)
{
    for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String(name))
            return a;
    return nullptr;
}

// The text, or its first limit characters and "..." when it is longer.
QString ShortenText(const QString& text, int limit)
{
    // The dots come on top of the limit: with 45, a text of 45 characters stays whole, while one
    // of 46 becomes its first 45 plus "...", 48 in all.
    return text.size() < limit + 1 ? text : text.left(limit) + QStringLiteral("...");
}

constexpr int RoomPicture = 38;

// Drops the room entries of the last popup; with add, one entry per room
// window joined hidden, before the action at, each showing its window.
void AddHiddenRoomEntries(QMenu* menu, QAction* at, bool add = true)
{
    // actions() returns a list by value, so deleting an action, which also takes it off the menu,
    // does not disturb the loop.
    for (QAction* a : menu->actions()) {
        if (a->property("hiddenRoom").isValid())
            delete a;
    }
    // Without add the loop runs over an empty list, so the call only removes what an earlier popup
    // left.
    for (TXForm* form : add ? TXForm::Forms() : QList<TXForm*>()) {
        auto* room = qobject_cast<TGroupChatForm*>(form);
        if (!room || room->isVisible() || room->CloseRequested)
            continue;
        auto* entry = new QAction(ShortenText(room->windowTitle(), 45), menu);
        // The cleanup above tests only that this property exists; an entry without it would stay
        // and be doubled at the next popup.
        entry->setProperty("hiddenRoom", true);
        if (ResModule && ResModule->Images)
            entry->setIcon(ResModule->Images->Icon(RoomPicture));
        // The window can be destroyed while its entry is still in the menu. The guarded pointer
        // then turns null and the click does nothing.
        QPointer<TGroupChatForm> window = room;
        QObject::connect(entry, &QAction::triggered, menu, [window] {
            if (window) {
                window->show();
                window->raise();
                window->activateWindow();
            }
        });
        menu->insertAction(at, entry);
    }
}

}  // namespace

// The search is recursive, so items in Tools and in the admin submenu are found as well. It gives
// null for an unknown name, and PrepareMainMenuItems uses the result unchecked, so the names there
// must match the object names given to the items.
QAction* TZIRKMainForm::MainMenuItem(const char* name) const
{
    // Every item is owned by the main menu or one of its submenus.
    return m_components.MainMenu->findChild<QAction*>(QLatin1String(name));
}

// Has to run before PrepareMainMenuItems, which looks up these items by name and fills the gateway
// submenu made here.
void TZIRKMainForm::BuildMainMenu()
{
    QMenu* menu = m_components.MainMenu;
    // The items of the first group all go in before this one action, so they stand in the menu in
    // the order of the calls below.
    QAction* before = FindAction(menu, "MainSeparator1");
    // A null at appends the item to the end of the menu, as insertAction does. A null click leaves
    // the item disabled, so a caller with its own handler must enable it.
    auto add = [this](QMenu* in, QAction* at, const char* name, const QString& caption, void (TZIRKMainForm::*click)()) {
        auto* a = new QAction(caption, in);
        a->setObjectName(QLatin1String(name));
        in->insertAction(at, a);
        if (click)
            connect(a, &QAction::triggered, this, [this, click] { (this->*click)(); });
        else
            a->setEnabled(false);  // the caller wires and enables it
        return a;
    };
    auto separator = [](QMenu* in, QAction* at, const char* name) {
        auto* s = new QAction(in);
        s->setSeparator(true);
        s->setObjectName(QLatin1String(name));
        in->insertAction(at, s);
    };
    // The entry gets the plain name and the menu the name with "Menu" added. Looking up
    // "MainAdminItem" thus gives the action whose visibility shows or hides the whole submenu.
    auto submenu = [](QMenu* in, QAction* at, const char* name, const QString& caption) {
        auto* m = new QMenu(caption, in);
        m->setObjectName(QLatin1String(name) + QStringLiteral("Menu"));
        QAction* a = m->menuAction();
        a->setObjectName(QLatin1String(name));
        in->insertAction(at, a);
        return m;
    };
    separator(menu, before, "MainSeparatorGroupchat");
    add(menu, before, "MainClearAllItem", QStringLiteral("Clear all unreaded messages"), &TZIRKMainForm::MainClearAllItemClick);
    add(menu, before, "MainRestoreItem", QStringLiteral("Restore"), &TZIRKMainForm::MainRestoreItemClick);
    separator(menu, before, "MainSeparatorUnread");
    QAction* addContact = add(menu, before, "MainAddContactItem", QStringLiteral("Add contact"), nullptr);
    addContact->setEnabled(true);
    // The entry plays two parts. With the gateway submenu attached, the dialog is reached through
    // the submenu's own item; with none attached, the click opens it directly.
    connect(addContact, &QAction::triggered, this, [this, addContact] {
        if (!addContact->menu())
            MainAddContactItemClick();
    });
    // Created unattached; PrepareMainMenuItems attaches it to the entry when there is a gateway to
    // list and detaches it otherwise.
    m_mainAddContactMenu = new QMenu(menu);
    m_mainAddContactMenu->setObjectName(QStringLiteral("MainAddContactMenu"));
    add(menu, before, "MainSendMessageItem", QStringLiteral("Send message"), &TZIRKMainForm::MainSendMessageItemClick);
    add(menu, before, "MainGroupchatItem", QStringLiteral("Join/Create groupchat"), &TZIRKMainForm::MainGroupchatItemClick);
    add(menu, before, "MainSendSMSItem", QStringLiteral("Send SMS"), &TZIRKMainForm::MainSendSMSItemClick);
    separator(menu, before, "MainSeparatorContacts");
    // The correspondents and unused-contacts items come with the window;
    // here they take their places.
    menu->removeAction(m_components.MainTodayCorrespondentsItem);
    // removeAction only takes the action off the menu and does not delete it, so the same object
    // can be put back here.
    menu->insertAction(before, m_components.MainTodayCorrespondentsItem);

    QMenu* tools = m_components.MainToolsMenu;
    // value(0) gives null for an empty Tools menu, and Accounts is then simply appended; otherwise
    // it becomes the first entry.
    QAction* toolsFirst = tools->actions().value(0);
    add(tools, toolsFirst, "MainToolsAccountsItem", QStringLiteral("Accounts"), &TZIRKMainForm::MainToolsAccountsItemClick);
    add(tools, nullptr, "MainToolsvCardItem", QStringLiteral("Personal vCard"), &TZIRKMainForm::MainToolsvCardItemClick);
    // Taken out and appended again so that it stands between the vCard item and the account
    // removal.
    tools->removeAction(m_components.MainToolsUnusedItem);
    tools->addAction(m_components.MainToolsUnusedItem);
    add(tools, nullptr, "MainToolsRemoveAccountFromServerItem", QStringLiteral("Remove account from server"),
        &TZIRKMainForm::MainToolsRemoveAccountFromServerItemClick);

    QAction* about = m_components.MainAboutItem;
    separator(menu, about, "MainSeparatorAdmin");
    QMenu* admin = submenu(menu, about, "MainAdminItem", QStringLiteral("Admin tasks"));
    // Online users: a new browser on the server's admin node.
    QAction* onlineUsers = add(admin, nullptr, "MainOnlineUsersItem", QStringLiteral("Online users"), nullptr);
    onlineUsers->setEnabled(true);
    // The session is read at the click, not when the menu is built, and without one nothing
    // happens.
    connect(onlineUsers, &QAction::triggered, this, [this] {
        if (Session)
            OpenBrowser(Session->Server + QStringLiteral("/admin"), MainMenuTarget());
    });
    add(admin, nullptr, "MainAnnounceItem", QStringLiteral("Send Online announce"), &TZIRKMainForm::MainAnnounceItemClick);
    add(admin, nullptr, "MainSetMOTDItem", QStringLiteral("Set MOTD"), &TZIRKMainForm::MainSetMOTDItemClick);
    add(admin, nullptr, "MainUpdateMOTDItem", QStringLiteral("Update MOTD"), &TZIRKMainForm::MainUpdateMOTDItemClick);
    add(admin, nullptr, "MainDeleteMOTDItem", QStringLiteral("Delete MOTD"), &TZIRKMainForm::MainDeleteMOTDItemClick);
    add(menu, about, "MainSSLPropertiesItem", QStringLiteral("SSL properties"), &TZIRKMainForm::MainSSLPropertiesItemClick);

    // The tray opens the status menu with the hidden rooms.
    connect(m_components.StateMenu, &QMenu::aboutToShow, this, [this] { PrepareStatusMenu(m_tray.TrayMenuOpen); });

}

// Brings the items in line with the current connection state. It can be repeated, as the room and
// gateway entries of the previous run are dropped before new ones are made.
void TZIRKMainForm::PrepareMainMenuItems()
{
    // Online alone is not enough: while a connection is being made, the items that need a session
    // stay hidden.
    const bool online = Online && !m_connection.Connecting;
    AddHiddenRoomEntries(m_components.MainMenu, MainMenuItem("MainSeparatorGroupchat"));
    bool unread = false;
    for (const auto& [key, queue] : m_messages.UnreadQueues)
        unread = unread || (queue && queue->Count() > 0);
    MainMenuItem("MainClearAllItem")->setVisible(unread);
    MainMenuItem("MainRestoreItem")->setVisible(isHidden());

    // Add contact: a submenu of the gateways when there are any.
    QAction* addContact = MainMenuItem("MainAddContactItem");
    // Deletes the gateway entries along with the by-JID item and separator of the last run, all
    // owned by this menu.
    m_mainAddContactMenu->clear();
    const TZIObjects* agents = m_connection.Agents.get();
    // With online false or no agents the loop does not run, which leaves the submenu empty and so
    // detached below.
    for (int i = 0; online && agents && i < agents->Count(); ++i) {
        const TZIObject* object = agents->GetItem(i);
        if (!OffersGateway(*object))
            continue;
        // An agent named "Mail" at gate.example.org reads "Mail (gate.example.org)"; one without a
        // name shows its address alone.
        const QString caption =
            object->Name.isEmpty() ? object->Jid : object->Name + QStringLiteral(" (") + object->Jid + u')';
        QAction* entry = m_mainAddContactMenu->addAction(caption);
        if (ResModule && ResModule->Images)
            entry->setIcon(ResModule->Images->Icon(DiscoImageIndex(object)));
        // Copied for the click handler, which runs later and must not depend on the agent object
        // still being there.
        const QString jid = object->Jid, name = object->Name;
        connect(entry, &QAction::triggered, this, [this, jid, name] { AddThroughGateway(jid, name); });
    }
    if (!m_mainAddContactMenu->isEmpty()) {
        // Taken before anything is inserted: both insertions go before this gateway, giving the
        // by-JID item, the separator, then the gateways.
        QAction* first = m_mainAddContactMenu->actions().constFirst();
        QAction* byJid = new QAction(Msg("main_By_Jid"), m_mainAddContactMenu);
        byJid->setObjectName(QStringLiteral("MainByJidItem"));
        connect(byJid, &QAction::triggered, this, [this] { MainAddContactItemClick(); });
        m_mainAddContactMenu->insertAction(first, byJid);
        m_mainAddContactMenu->insertSeparator(first);
        addContact->setMenu(m_mainAddContactMenu);
    } else {
        // Detaching the submenu is what lets the click handler from BuildMainMenu open the dialog
        // directly.
        addContact->setMenu(static_cast<QMenu*>(nullptr));
    }
    addContact->setVisible(online);
    for (const char* name : {"MainSendMessageItem", "MainGroupchatItem", "MainToolsRemoveAccountFromServerItem"})
        MainMenuItem(name)->setVisible(online);
    MainMenuItem("MainSendSMSItem")->setVisible(online && HasSmsGate());
    MainMenuItem("MainSSLPropertiesItem")->setVisible(online && !m_connection.CertificateReport.isEmpty());
    // Shares its condition with the admin entry, so the separator does not show without it.
    MainMenuItem("MainSeparatorAdmin")->setVisible(online && m_connection.AdminAvailable);
    MainMenuItem("MainAdminItem")->setVisible(online && m_connection.AdminAvailable);
    MainMenuItem("MainToolsPreferencesItem")->setVisible(!m_connection.Connecting);
}

// The override of the contact menus wins over the form's own session. The result can be null, so
// the handlers that send through it check first.
IZISession* TZIRKMainForm::MainMenuTarget() const
{
    if (m_menus && m_menus->SessionOverride)
        return m_menus->SessionOverride;
    return Session;
}

void TZIRKMainForm::MainClearAllItemClick()
{
    // Emptied one message at a time, so each queue tells the list and the
    // tray that it is read.
    for (auto& [key, queue] : m_messages.UnreadQueues) {
        // Deleting from the end takes a queue of three through indexes 2, 1 and 0. The loop ends
        // only because Delete lowers the count.
        while (queue && queue->Count() > 0)
            queue->Delete(queue->Count() - 1);
    }
}

void TZIRKMainForm::MainRestoreItemClick()
{
    show();
    raise();
    activateWindow();
}

void TZIRKMainForm::MainAddContactItemClick() { ShowAddContact(QString(), QString(), QString(), false); }

void TZIRKMainForm::MainSendMessageItemClick()
{
    QString jid;
    if (!QueryJid(Msg("main_Send_message"), QStringLiteral("jid"), jid))
        return;
    if (JidUser(jid).isEmpty()
        && ThemedMessageBox(Msg("main_You_want_to_send_message_to_server__Are_you_sure_"),
                            TMsgDlgType::mtConfirmation, mbYes | mbNo)
               != mrYes)
        return;
    OpenComposer(jid);
}

void TZIRKMainForm::MainGroupchatItemClick() { ShowJoinDialog(QString(), QString()); }

void TZIRKMainForm::MainSendSMSItemClick() { ShowSmsSend(); }

void TZIRKMainForm::MainToolsvCardItemClick() { ShowVCard(Session->GetMyJid()); }

void TZIRKMainForm::MainToolsRemoveAccountFromServerItemClick()
{
    if (ThemedMessageBox(Msg("login_Are_you_sure_"), TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // The request travels through the target session, while the server and account it names come
    // from the form's own. It is sent before the switch to offline below, since it needs the
    // connection.
    if (IZISession* target = MainMenuTarget()) {
        SendAccountRemoval(*target, Session->Server, OwnBareJid());
    }
    hide();
    StatusOfflineItemClick();
}

// Opens the composer on a server address, for example.org "example.org/announce/online", so the
// text is written and sent from there.
void TZIRKMainForm::MainAnnounceItemClick() { OpenComposer(Session->Server + QStringLiteral("/announce/online")); }

void TZIRKMainForm::MainSetMOTDItemClick() { OpenComposer(Session->Server + QStringLiteral("/announce/motd")); }

void TZIRKMainForm::MainUpdateMOTDItemClick()
{
    OpenComposer(Session->Server + QStringLiteral("/announce/motd/update"));
}

void TZIRKMainForm::MainDeleteMOTDItemClick()
{
    // Unlike the other MOTD items this needs no text, so a message without a body is sent at once
    // and no composer opens.
    if (IZISession* target = MainMenuTarget()) {
        auto message = std::make_unique<TXMLTag>("message");
        message->SetAttribute("to", Session->Server + QStringLiteral("/announce/motd/delete"));
        target->SendTag(std::move(message));
    }
}

void TZIRKMainForm::MainSSLPropertiesItemClick()
{
    ThemedMessageBox(QString::fromUtf8(m_connection.CertificateReport), TMsgDlgType::mtInformation, mbOK);
}

// Runs each time the status menu is about to show. With withRooms false it still clears the room
// entries that a tray popup left in the same menu.
void TZIRKMainForm::PrepareStatusMenu(bool withRooms)
{
    QMenu* menu = m_components.StateMenu;
    AddHiddenRoomEntries(menu, m_components.StatusOnlineItem, withRooms);
    const bool signedIn = Online && !m_connection.Connecting;
    // Shown only while the idle timer runs without a finished sign-in and either silent startup or
    // automatic reconnection is on.
    m_components.StateAbortItem->setVisible(!signedIn && m_components.IdleTimer->isActive()
                                            && (m_connection.SilentStartup || m_connection.AutoReconnect));
    // The custom presences, in list order, before the dialog's item.
    for (QAction* a : menu->actions()) {
        if (a->property("customPresence").isValid())
            delete a;
    }
    const QStringList& presences = m_lists.CustomPresences;
    for (int i = 0; i < presences.size(); ++i) {
        // Fields are read by position: 0 the caption, 1 the picture, 3 the shortcut. value() gives
        // an empty string for a missing one, so "Lunch:5" has picture 5 and no shortcut.
        const QStringList fields = presences[i].split(u':');
        auto* entry = new QAction(fields.value(0), menu);
        entry->setProperty("customPresence", i);
        bool ok = false;
        const int picture = fields.value(1).toInt(&ok);
        if (ResModule && ResModule->Images)
            entry->setIcon(ResModule->Images->Icon(ok ? picture : 0));
        if (!fields.value(3).isEmpty())
            entry->setShortcut(QKeySequence::fromString(fields.value(3), QKeySequence::PortableText));
        // Only the position is kept. It fits the list as it was at this popup, and the entries are
        // rebuilt at the next.
        connect(entry, &QAction::triggered, this, [this, i] { ApplyCustomPresence(i); });
        menu->insertAction(m_components.StatusCustomPresencesItem, entry);
    }
    // Wider than signedIn: going offline is also offered while a connection is still being made.
    const bool connected = Online || m_connection.Connecting;
    m_components.StatusOfflineItem->setVisible(connected);
    m_components.StatusOfflinewithmessageItem->setVisible(connected);
    const bool exitShown = ZIRKOptions->Options->ReadBool("misc/exitinstate", false);
    m_components.StatusExitSeparator->setVisible(exitShown);
    m_components.StatusExitItem->setVisible(exitShown);
    // Comes last, as it depends on which entries exist and are visible after all the steps above.
    TidyMenuSeparators(menu);
}
