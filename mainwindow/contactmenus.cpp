/*
 * Builds the pop-up menus of contacts, services and groups once, prepares them afresh at each
 * opening, and carries out their commands and the double click. A right click goes through
 * RosterMouseDown, which stores the JID, kind, picture and group of the entry; showing the menu
 * then runs its popup handler, which decides what is visible, enabled, checked and default.
 * Commands run later from that stored state and look the roster entry up again, since it may have
 * gone. Protocol work goes to m_commands, program-wide work to the main form, and other windows
 * are opened through the optional callbacks in Windows.
 */
#include "mainwindow/contactmenus.h"

#include "conversations/chatutils.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/pgpservice.h"
#include "core/servicefeatures.h"
#include "core/zimessage.h"
#include "core/ziobject.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/menutidy.h"
#include "gui/guiutils.h"
#include "gui/iconpacks.h"
#include "gui/queryform.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contacttreeview.h"
#include "mainwindow/mainform.h"
#include "mainwindow/pluginhost.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeySequence>
#include <QMenu>

namespace {

// Read from the settings at each call, so a changed setting counts from the next menu or double
// click. Without a settings object, or with text that is not a number, the answer is 0.
int DoubleClickSetting()
{
    TZISettings* prefs = ProgramPreferences();
    return prefs ? prefs->ReadValue("roster/dblclick", 0, QStringLiteral("0")).toInt() : 0;
}

QIcon Picture(int index)
{
    // An empty icon stands in when the pictures are not loaded or the index is negative, so a menu
    // can still be built with text alone.
    return ResModule && ResModule->Images && index >= 0 ? ResModule->Images->Icon(index) : QIcon();
}

// A question of core/servicefeatures.h asked of a service that may be unknown.
bool Offers(const TZIObject* service, bool (*question)(const TZIObject&))
{
    // The null test comes first because the questions take a reference; an unknown service offers
    // nothing.
    return service && question(*service);
}

// Toggles a bare JID in a list (any case); true when it is in it now.
bool ToggleIn(QStringList& list, const QString& bare)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].compare(bare, Qt::CaseInsensitive) == 0) {
            // Returning at once matters: the removal shifts the later entries, and the index of
            // the loop would no longer fit them.
            list.removeAt(i);
            return false;
        }
    }
    list.append(bare);
    return true;
}

}  // namespace

// ---- helpers of every pop-up menu ------------------------------------------------

void SetMenuItemVisibleDeep(QAction* item, bool visible)
{
    // A null item is accepted, so the result of a failed Item() lookup can be passed straight in.
    if (!item)
        return;
    item->setVisible(visible);
    // A submenu's children have flags of their own, which hiding the parent does not touch.
    // UserMenuPopup reads such flags to decide on "Client info", so they have to follow the parent
    // here.
    if (QMenu* sub = item->menu()) {
        for (QAction* child : sub->actions())
            SetMenuItemVisibleDeep(child, visible);
    }
}

void TidyMenuSeparators(QMenu* menu)
{
    HideStraySeparators(menu);
}

// ---- building ------------------------------------------------------------------------

TContactMenus::TContactMenus(TZIRKMainForm& form)
    : QObject(&form), m_form(form), m_commands([this] { return Session(); })
{
}

TContactMenus::~TContactMenus() = default;

// Creates the action, registers it under its name for Item(), and connects the command if there is
// one. A second item of the same name would replace the first in the lookup table, so names must
// be unique over the three menus.
QAction* TContactMenus::AddItem(QMenu* menu, const char* name, const QString& caption, void (TContactMenus::*click)())
{
    auto* item = new QAction(caption, menu);
    item->setObjectName(QString::fromLatin1(name));
    menu->addAction(item);
    if (click)
        connect(item, &QAction::triggered, this, [this, item, click] {
            // The handlers take no argument, so m_sender tells them which action was chosen. It is
            // set only while the handler runs; outside a click it is null, and the invite handlers
            // test for that.
            m_sender = item;
            (this->*click)();
            m_sender = nullptr;
        });
    m_items[QString::fromLatin1(name)] = item;
    return item;
}

// The action gets the plain name and the menu the name with "Menu" added: "UserPGPItem" is the
// action, "UserPGPItemMenu" the menu behind it. Item() finds the action, which is what has to be
// shown or hidden; the returned menu is what gets filled.
QMenu* TContactMenus::AddSubmenu(QMenu* menu, const char* name, const QString& caption)
{
    auto* sub = new QMenu(caption, menu);
    sub->setObjectName(QString::fromLatin1(name) + QStringLiteral("Menu"));
    QAction* item = menu->addMenu(sub);
    item->setObjectName(QString::fromLatin1(name));
    m_items[QString::fromLatin1(name)] = item;
    return sub;
}

QAction* TContactMenus::AddSeparator(QMenu* menu, const char* name)
{
    QAction* s = menu->addSeparator();
    s->setObjectName(QString::fromLatin1(name));
    m_items[QString::fromLatin1(name)] = s;
    return s;
}

// Finds an action by its name and gives null for an unknown one. The const_cast is there because
// the first lookup may have to build the menus, which changes the object.
QAction* TContactMenus::Item(const char* name) const
{
    const_cast<TContactMenus*>(this)->EnsureBuilt();
    const auto it = m_items.find(QString::fromLatin1(name));
    return it == m_items.end() ? nullptr : it->second;
}

// Greys an item without hiding it. The popup handlers use it for commands whose window callback is
// not set, after visibility has been decided.
void TContactMenus::Opens(QAction* item, bool available)
{
    if (item)
        item->setEnabled(available);
}

void TContactMenus::EnsureBuilt()
{
    if (m_built)
        return;
    // Set before Build() because Build() calls Item(), which calls back here; set afterwards, the
    // two would call each other without end.
    m_built = true;
    Build();
    // The window applied its texts before these items existed.
    if (!m_form.FontName().isEmpty()) {
        for (QMenu* menu : {m_form.Components().UserMenu, m_form.Components().AgentMenu, m_form.Components().GroupMenu})
            TranslateComponents(menu, m_form.SectionName(), m_form.FontName(), &m_form);
    }
}

// The order of the calls is the order on the screen, and the captions are the texts shown until a
// translation replaces them. The invite, move and icon set submenus stay empty here; they depend
// on the open rooms and the chosen contact and are filled at each opening. Running this twice
// would double the items and connections, which EnsureBuilt prevents.
void TContactMenus::Build()
{
    QMenu* user = m_form.Components().UserMenu;
    QMenu* agent = m_form.Components().AgentMenu;
    QMenu* group = m_form.Components().GroupMenu;
    using M = TContactMenus;

    // The contact menu.
    AddItem(user, "UserReadMessagesItem", QStringLiteral("Read Message(s)"), &M::UserReadMessagesItemClick);
    AddItem(user, "UserAuthorizationItem", QStringLiteral("Authorization"), &M::UserAuthorizationItemClick);
    AddItem(user, "UserMessageItem", QStringLiteral("Message"), &M::UserMessageItemClick);
    AddItem(user, "UserChatItem", QStringLiteral("Chat"), &M::UserChatItemClick);
    AddItem(user, "UserFetchMessagesItem", QStringLiteral("Fetch unread messages"), &M::UserFetchMessagesItemClick);
    AddItem(user, "UserLogoffItem", QStringLiteral("Logoff"), &M::UserLogoffItemClick);
    AddItem(user, "UserSendSMSItem", QStringLiteral("Send SMS"), &M::UserSendSMSItemClick);
    m_userInvite = AddSubmenu(user, "UserInviteItem", QStringLiteral("Invite to"));
    AddSeparator(user, "UserSeparator2");
    AddItem(user, "UservCardItem", QStringLiteral("vCard"), &M::UservCardItemClick);
    AddItem(user, "UserBrowseItem", QStringLiteral("Browse/Discovery"), &M::UserBrowseItemClick);
    AddItem(user, "UserDiscoveryInfoItem", QStringLiteral("Discovery info"), &M::UserDiscoveryInfoItemClick);
    QMenu* info = AddSubmenu(user, "UserClientInfoItem", QStringLiteral("Client info"));
    AddItem(info, "UserProgramItem", QStringLiteral("Version"), &M::UserProgramItemClick);
    AddItem(info, "UserTimeItem", QStringLiteral("Time"), &M::UserTimeItemClick);
    AddItem(info, "UserLastTimeItem", QStringLiteral("Last time"), &M::UserLastTimeItemClick);
    AddItem(user, "UserHistoryItem", QStringLiteral("Messages history"), &M::UserHistoryItemClick);
    AddItem(user, "UserSearchMessagesItem", QStringLiteral("Search messages..."), &M::UserSearchMessagesItemClick);
    AddSeparator(user, "UserSeparator3");
    QMenu* presence = AddSubmenu(user, "UserPresenceItem", QStringLiteral("Presence"));
    AddItem(presence, "UserSendPresenceItem", QStringLiteral("Send"), &M::UserSendPresenceItemClick);
    AddItem(presence, "UserInvisiblePresenceItem", QStringLiteral("Invisible"), &M::UserInvisiblePresenceItemClick);
    AddItem(presence, "UserSubscribePresenceItem", QStringLiteral("Subscribe"), &M::UserSubscribePresenceItemClick);
    AddItem(presence, "UserUnsubscribePresenceItem", QStringLiteral("Unsubscribe"),
            &M::UserUnsubscribePresenceItemClick);
    AddItem(user, "UserRenameItem", QStringLiteral("Rename"), &M::UserRenameItemClick);
    m_userMoveTo = AddSubmenu(user, "UserMoveToItem", QStringLiteral("Move to"));
    AddSeparator(user, "UserSeparator4");
    QMenu* advanced = AddSubmenu(user, "UserAdvancedItem", QStringLiteral("Advanced"));
    AddItem(advanced, "UserCommentsItem", QStringLiteral("Comments"), &M::UserCommentsItemClick);
    m_userIconSet = AddSubmenu(advanced, "UserIconSetItem", QStringLiteral("Icon set"));
    AddItem(advanced, "UserTranscodingItem", QStringLiteral("Transcoding"), &M::UserTranscodingItemClick);
    AddItem(advanced, "UserHotkeyItem", QStringLiteral("Hotkey"), &M::UserHotkeyItemClick);
    QMenu* pgp = AddSubmenu(advanced, "UserPGPItem", QStringLiteral("PGP"));
    AddItem(pgp, "UserEncryptedmessagesbydefaultItem", QStringLiteral("Encrypted messages by default"),
            &M::UserEncryptedmessagesbydefaultItemClick);
    AddItem(pgp, "UserSignedmessagesbydefault", QStringLiteral("Signed messages by default"),
            &M::UserSignedmessagesbydefaultClick);
    // The doubled ampersand shows as a single one; Qt takes a lone one as the mark of a shortcut
    // letter.
    AddItem(pgp, "UserEncryptedsignedmessagesbydefault", QStringLiteral("Encrypted && signed messages by default"),
            &M::UserEncryptedsignedmessagesbydefaultClick);
    AddSeparator(pgp, "UserPGPSeparator");
    AddItem(pgp, "UserClearPGPassociationItem", QStringLiteral("Clear PGP association"),
            &M::UserClearPGPassociationItemClick);
    AddItem(advanced, "UserVerifysignItem", QStringLiteral("Verify sign"), &M::UserVerifysignItemClick);
    AddSeparator(advanced, "UserAdvancedSeparator");
    AddItem(advanced, "UserShowNotificationsItem", QStringLiteral("Show notifications"),
            &M::UserShowNotificationsItemClick);
    AddItem(advanced, "UserBlockcontactItem", QStringLiteral("Block contact"), &M::UserBlockcontactItemClick);
    AddItem(advanced, "UserVisibleListItem", QStringLiteral("In visible list"), &M::UserVisibleListItemClick);
    AddItem(advanced, "UserHideItem", QStringLiteral("Hide"), &M::UserHideItemClick);
    // Item() can find only what has been added already, so these loops have to stay below the
    // AddItem calls for the names they list.
    for (const char* name : {"UserShowNotificationsItem", "UserBlockcontactItem", "UserVisibleListItem"})
        Item(name)->setCheckable(true);
    for (const char* name :
         {"UserEncryptedmessagesbydefaultItem", "UserSignedmessagesbydefault", "UserEncryptedsignedmessagesbydefault"})
        Item(name)->setCheckable(true);
    AddItem(user, "UserCopyTextToClipboardItem", QStringLiteral("Copy nick to clipboard"),
            &M::UserCopyTextToClipboardItemClick);
    AddItem(user, "UserCopyJidToClipboardItem", QStringLiteral("Copy Jid to clipboard"),
            &M::UserCopyJidToClipboardItemClick);
    // Plug-in items go between these two separators.
    AddSeparator(user, "UserSeparator6");
    AddSeparator(user, "UserSeparator1");
    AddItem(user, "UserAddItem", QStringLiteral("Add to contact list"), &M::UserAddItemClick);
    AddItem(user, "UserRemoveItem", QStringLiteral("Remove from contact list"), &M::UserRemoveItemClick);

    // The service menu.
    AddItem(agent, "AgentReadMessagesItem", QStringLiteral("Read Message(s)"), &M::UserReadMessagesItemClick);
    AddItem(agent, "AgentMessageItem", QStringLiteral("Message"), &M::AgentMessageItemClick);
    AddItem(agent, "AgentJoinItem", QStringLiteral("Join a conference"), &M::AgentJoinItemClick);
    AddItem(agent, "AgentBrowseItem", QStringLiteral("Browse/Discovery"), &M::AgentBrowseItemClick);
    // Several service items share a handler with the contact menu. That works because the handlers
    // act on MenuJid, which RosterMouseDown sets the same way for either menu.
    AddItem(agent, "AgentDiscoveryInfoItem", QStringLiteral("Discovery info"), &M::UserDiscoveryInfoItemClick);
    AddItem(agent, "AgentRegisterItem", QStringLiteral("Registration"), &M::AgentRegisterItemClick);
    AddItem(agent, "AgentSearchItem", QStringLiteral("Search"), &M::AgentSearchItemClick);
    AddItem(agent, "AgentConfigureItem", QStringLiteral("Configure/Data"), &M::AgentConfigureItemClick);
    AddItem(agent, "AgentAddUserItem", QStringLiteral("Add user thru gateway"), &M::AgentAddUserItemClick);
    AddSeparator(agent, "AgentSeparator1");
    AddItem(agent, "AgentLogonItem", QStringLiteral("Log on"), &M::AgentLogonItemClick);
    AddItem(agent, "AgentLogoffItem", QStringLiteral("Log off"), &M::AgentLogoffItemClick);
    AddItem(agent, "AgentInvisibleItem", QStringLiteral("Invisible"), &M::AgentInvisibleItemClick);
    AddItem(agent, "AgentKeepConnectedItem", QStringLiteral("Keep connected"), &M::AgentKeepConnectedItemClick);
    Item("AgentKeepConnectedItem")->setCheckable(true);
    AddSeparator(agent, "AgentSeparator2");
    QMenu* agentInfo = AddSubmenu(agent, "AgentAgentInfoItem", QStringLiteral("Agent info"));
    AddItem(agentInfo, "AgentAgentVersionItem", QStringLiteral("Version info"), &M::UserProgramItemClick);
    AddItem(agentInfo, "AgentAgentTimeItem", QStringLiteral("Time info"), &M::UserTimeItemClick);
    AddItem(agentInfo, "AgentAgentLasttimeItem", QStringLiteral("Last time info"), &M::UserLastTimeItemClick);
    AddItem(agent, "AgentvCardItem", QStringLiteral("vCard"), &M::AgentvCardItemClick);
    AddItem(agent, "AgentHistoryItem", QStringLiteral("Messages history"), &M::AgentHistoryItemClick);
    AddSeparator(agent, "AgentSeparator3");
    AddItem(agent, "AgentCommentsItem", QStringLiteral("Comments"), &M::UserCommentsItemClick);
    AddItem(agent, "AgentRenameItem", QStringLiteral("Rename"), &M::UserRenameItemClick);
    AddItem(agent, "AgentTranscodingItem", QStringLiteral("Transcoding"), &M::UserTranscodingItemClick);
    AddItem(agent, "AgentHotkeyItem", QStringLiteral("Hotkey"), &M::UserHotkeyItemClick);
    AddSeparator(agent, "AgentSeparator4");
    AddItem(agent, "AgentRemoveItem", QStringLiteral("Remove"), &M::UserRemoveItemClick);

    // The group menu.
    AddItem(group, "GroupMessageItem", QStringLiteral("Message"), &M::GroupMessageItemClick);
    // No command is passed, so choosing it would do nothing; it is disabled at the end of this
    // method.
    AddItem(group, "GroupSendContactsItem", QStringLiteral("Send contacts"));
    m_groupInvite = AddSubmenu(group, "GroupInviteItem", QStringLiteral("Invite to"));
    AddSeparator(group, "GroupSeparator1");
    QMenu* groupPresence = AddSubmenu(group, "GroupPresenceItem", QStringLiteral("Presence"));
    AddItem(groupPresence, "GroupPresenceSendItem", QStringLiteral("Send"), &M::GroupPresenceSendItemClick);
    AddItem(groupPresence, "GroupPresenceInvisibleItem", QStringLiteral("Invisible"),
            &M::GroupPresenceInvisibleItemClick);
    AddItem(groupPresence, "GroupPresenceSubscribeItem", QStringLiteral("Subscribe"),
            &M::GroupPresenceSubscribeItemClick);
    AddItem(groupPresence, "GroupPresenceUnsubscribeItem", QStringLiteral("Unsubscribe"),
            &M::GroupPresenceUnsubscribeItemClick);
    AddSeparator(group, "GroupSeparator2");
    AddItem(group, "GroupRenameItem", QStringLiteral("Rename"), &M::GroupRenameItemClick);
    AddItem(group, "GroupRemoveItem", QStringLiteral("Remove"), &M::GroupRemoveItemClick);
    // The form declares "Send contacts" without a command.
    Item("GroupSendContactsItem")->setEnabled(false);

    // aboutToShow comes before the menu is drawn, so the handlers can still change items and
    // rebuild submenus for the entry that was clicked.
    connect(user, &QMenu::aboutToShow, this, &TContactMenus::UserMenuPopup);
    connect(agent, &QMenu::aboutToShow, this, &TContactMenus::AgentMenuPopup);
    connect(group, &QMenu::aboutToShow, this, &TContactMenus::GroupMenuPopup);
}

// ---- lookups -------------------------------------------------------------------------

IZISession* TContactMenus::Session() const
{
    // The override goes before the form's own session. m_commands received this function as a
    // callable in the constructor; lookups such as MenuItem and GroupMembers read m_form.Session
    // directly and are not affected by the override.
    return SessionOverride ? SessionOverride : m_form.ProtocolSession();
}

// Being online is not enough while the connection is still being set up; until that ends the menus
// stay in their signed-out form.
bool TContactMenus::SignedIn() const { return m_form.Online && !m_form.Connection().Connecting; }

// The JID outlives the menu, since commands run after it has closed. The result is a copy, so a
// handler that keeps it in a local is not disturbed when another entry is clicked.
QString TContactMenus::MenuJid() const { return m_form.ContactView().MenuJid; }

// Looks in the roster at each call and gives null without a session, without a roster, or for a
// JID that is not in it. The pointer should not be kept across a prompt, as the roster can change
// meanwhile; the handlers that ask something call this again afterwards.
TZIRosterItem* TContactMenus::MenuItem() const
{
    return m_form.Session && m_form.Session->Roster ? m_form.Session->Roster->Find(MenuJid()) : nullptr;
}

// Searches the known services for the clicked one. Bare JIDs are compared, so a resource in the
// clicked JID does not hinder the match; null means that there is no list or no match.
TZIObject* TContactMenus::ServiceObject() const
{
    const TZIObjects* agents = m_form.Connection().Agents.get();
    if (!agents)
        return nullptr;
    for (int i = 0; i < agents->Count(); ++i) {
        TZIObject* object = agents->GetItem(i);
        if (object && SameBareJid(object->Jid, MenuJid()))
            return object;
    }
    return nullptr;
}

// Collects the roster entries of the group whose menu was opened. The pointers belong to the
// roster, so the list is made anew for each command and not stored.
QList<TZIRosterItem*> TContactMenus::GroupMembers() const
{
    QList<TZIRosterItem*> members;
    TZIRoster* roster = m_form.Session ? m_form.Session->Roster.get() : nullptr;
    // An empty name means that the last click was not on a group with a menu; the group commands
    // then find nobody to act on.
    if (!roster || m_menuGroup.isEmpty())
        return members;
    for (int i = 0; i < roster->Count(); ++i) {
        TZIRosterItem* item = roster->GetItem(i);
        const QString group = item->GetGroup();
        // The comparison is exact, including case. Entries without a group never match.
        if (!group.isEmpty() && group == m_menuGroup)
            members.append(item);
    }
    return members;
}

QStringList TContactMenus::OpenRoomJids() const
{
    QStringList rooms;
    for (TXForm* form : TXForm::Forms()) {
        // The window is recognised by its class name, so its header is not needed here. The cast
        // relies on TGroupChatForm being derived from TJidForm.
        if (form->inherits("TGroupChatForm"))
            rooms.append(static_cast<TJidForm*>(form)->Jid());
    }
    return rooms;
}

// ---- opening a menu ------------------------------------------------------------------

QMenu* TContactMenus::RosterMouseDown(TRosterNode* node, const QPoint& pos)
{
    EnsureBuilt();
    const TRosterNode* record = TContactList::Node(node);
    if (!record)
        return nullptr;
    TMainFormContactView& view = m_form.ContactView();
    // The kind is asked of the resolved JID, so these two lines must keep their order. Both are
    // overwritten even when no menu opens in the end.
    view.MenuJid = m_form.ResolveJid(record->Data.Jid);
    view.MenuKind = m_form.ContactKind(view.MenuJid);
    // AgentMenuPopup uses this picture later to recognise a conference that discovery does not
    // describe.
    m_menuNodePicture = record->ImageIndex;
    // Cleared for each click, so that the group of an earlier click cannot be used by a command
    // for the present one.
    m_menuGroup.clear();
    m_form.activateWindow();
    QMenu* menu = nullptr;
    // An entry without a JID counts as a group heading, whatever ContactKind answered for the
    // empty JID.
    const int kind = record->Data.Jid.isEmpty() ? KindGroup : view.MenuKind;
    switch (kind) {
    case KindNone:
    case KindOneResource:
    case KindFullJid:
    case KindBareJid:
    case KindOwnAccount:
        // A JID without a user part, only a host, is a service or server and gets the service
        // menu; one with a user part gets the contact menu.
        menu = JidUser(view.MenuJid).isEmpty() ? m_form.Components().AgentMenu : m_form.Components().UserMenu;
        break;
    case KindService:
        menu = m_form.Components().AgentMenu;
        break;
    case KindGroup: {
        const QString key = record->Data.GroupKey;
        // The program's own groups are not groups of the roster that could be renamed or removed,
        // so they have no menu.
        for (int special : {SpecialGroupOwnResources, SpecialGroupBookmarks, SpecialGroupAgents,
                            SpecialGroupNotInRoster, SpecialGroupWaiting}) {
            if (key == SpecialGroupName(special, false))
                return nullptr;
        }
        m_menuGroup = record->Data.GroupName;
        menu = m_form.Components().GroupMenu;
        break;
    }
    default:
        return nullptr;
    }
    // popup() sends aboutToShow and returns without waiting for a choice. The menu JID, kind,
    // picture and group must therefore be complete before this line, as the popup handlers read
    // them.
    menu->popup(pos);
    return menu;
}

// Marks the item a double click would suggest and moves the contact's hot key label to it.
void TContactMenus::SetDefaultItem(QMenu* menu, QAction* item, const TZIRosterItem* rosterItem)
{
    // Only the default item shows the contact's hot key; it is a label
    // here, the global hot key does the work.
    const auto clear = [](QMenu* m, auto& self) -> void {
        for (QAction* a : m->actions()) {
            a->setShortcut(QKeySequence());
            if (a->menu())
                self(a->menu(), self);
        }
    };
    // The lambda gets itself as an argument because it has no name it could call from inside.
    // Clearing comes first since the default can be another item at each opening, and the old one
    // would keep its key.
    clear(menu, clear);
    menu->setDefaultAction(item);
    if (item && rosterItem) {
        const QString sc = rosterItem->GetProperty(QStringLiteral("sc"));
        if (!sc.isEmpty()) {
            // With this context the key works only while the widget owning the action has the
            // focus, which keeps the label from becoming a second hot key for the whole window.
            item->setShortcutContext(Qt::WidgetShortcut);
            item->setShortcut(QKeySequence(sc));
        }
    }
}

// Plug-in items are shown by their flags. Signed out, an enabled item needs 0x10. Signed in it
// needs 0x20, and with 0x40 also an online resource. For example, 0x30 is shown in both states,
// while 0x60 is hidden signed out and, signed in, whenever the clicked resource is not online.
void TContactMenus::ShowPluginItems(bool signedIn, bool resourceOnline)
{
    const TZIRKPluginsMenuItems* records = m_form.Plugins().PluginMenuItems.get();
    if (!records)
        return;
    for (int i = 0; i < records->Count(); ++i) {
        const TZIRKPluginMenuItem* record = records->Item(i);
        // A record may exist without its action in the contact menu; such a record is passed over.
        if (!record || !record->UserItem)
            continue;
        bool visible = false;
        if (!signedIn)
            visible = record->Enabled && (record->Flags & 0x10);
        else
            visible = record->Enabled && (record->Flags & 0x20) && (!(record->Flags & 0x40) || resourceOnline);
        record->UserItem->setVisible(visible);
    }
}

// Makes one entry for each open room window. The entry's text is the room's JID, and the invite
// handlers read it back from m_sender, so the text must not be made prettier here.
void TContactMenus::RebuildInviteItems(QMenu* menu, void (TContactMenus::*click)())
{
    // clear() also deletes the actions the menu owns, and their connections go with them, so
    // repeated openings do not pile up handlers.
    menu->clear();
    for (const QString& room : OpenRoomJids()) {
        QAction* entry = menu->addAction(Picture(Pic::Conference), room);
        connect(entry, &QAction::triggered, this, [this, entry, click] {
            m_sender = entry;
            (this->*click)();
            m_sender = nullptr;
        });
    }
}

// Offers the default and the loaded icon packs. The data of an entry is its index in IconPacks, or
// -1 for the default, and ContactIconItemClick reads it back.
void TContactMenus::RebuildIconSetItems(const TZIRosterItem* item)
{
    m_userIconSet->clear();
    QAction* none = m_userIconSet->addAction(Msg("main_Default_iconset"));
    none->setData(-1);
    none->setCheckable(true);
    // The default entry stays the checked one unless a pack's file name equals the contact's icon,
    // so one entry is checked even when the contact's pack is no longer loaded.
    QAction* checked = none;
    for (size_t i = 0; i < IconPacks.size(); ++i) {
        QAction* entry = m_userIconSet->addAction(Picture(IconPacks[i]->FirstImage), IconPacks[i]->Title);
        entry->setData(int(i));
        entry->setCheckable(true);
        // Packs without a file name are left out of the comparison; otherwise a contact with no
        // icon set would match such a pack instead of the default.
        if (item && !IconPacks[i]->FileName.isEmpty() && IconPacks[i]->FileName == item->GetIcon())
            checked = entry;
    }
    checked->setChecked(true);
    for (QAction* entry : m_userIconSet->actions())
        connect(entry, &QAction::triggered, this, [this, entry] { ContactIconItemClick(entry); });
}

// Lists the groups a contact can be moved to. Data 0 means that the text is the group's name, and
// -1 that the user is to be asked for one.
void TContactMenus::RebuildMoveToItems(const TZIRosterItem* item)
{
    m_userMoveTo->clear();
    const QString current = item ? item->GetGroup() : QString();
    bool any = false;
    for (const TContactGroupInfo& group : m_form.Contacts().Model().Groups()) {
        // Left out are the unnamed group, the program's own groups and the group the contact is in
        // already.
        if (group.Key.isEmpty() || IsSpecialGroup(group.Key) || group.Key == current)
            continue;
        QAction* entry = m_userMoveTo->addAction(Picture(Pic::Group), group.Key);
        entry->setData(0);
        any = true;
    }
    // The line belongs between the groups and "other group", so it is not needed when there are no
    // groups above it.
    if (any)
        m_userMoveTo->addSeparator();
    QAction* other = m_userMoveTo->addAction(Picture(Pic::Group), Msg("main_Other_group___"));
    other->setData(-1);
    for (QAction* entry : m_userMoveTo->actions()) {
        if (!entry->isSeparator())
            connect(entry, &QAction::triggered, this, [this, entry] { MoveToGroupClick(entry); });
    }
}

// ---- preparing the contact menu --------------------------------------------------------

void TContactMenus::UserMenuPopup()
{
    // The two halves below work differently. Signed out, the items are hidden and a few shown
    // again; signed in, items are set one by one. Actions keep their visibility between openings,
    // so an item that the signed-out half has hidden returns only if the signed-in half shows it.
    EnsureBuilt();
    QMenu* menu = m_form.Components().UserMenu;
    const QString jid = MenuJid();
    const QString bare = BareJid(jid);
    const TZIRosterItem* item = MenuItem();
    const TZIPresences* presences = m_form.Connection().Presences.get();
    const TZIPresence* presence = presences ? presences->Find(jid) : nullptr;
    // True only for a clicked JID that names a resource and whose resource is present. For a bare
    // JID it is false, even when the contact is online.
    const bool resourceOnline = presences && !JidResource(jid).isEmpty() && presences->FindResource(jid);
    const bool waiting = m_form.WaitingIndex(jid) >= 0;
    const TZIMessages* queue = m_form.UnreadQueue(jid);
    const bool unread = queue && queue->Count() > 0;
    // The test for an empty own JID keeps an account that is not known yet from being compared
    // with the clicked entry.
    const bool own = !m_form.OwnBareJid().isEmpty() && SameBareJid(jid, m_form.OwnBareJid());
    const TContactMenuWindows& w = Windows;
    const auto show = [this](const char* name, bool visible) {
        if (QAction* a = Item(name))
            a->setVisible(visible);
    };
    QAction* defaultItem = nullptr;

    if (!SignedIn()) {
        for (QAction* a : menu->actions()) {
            // Separators are left alone here; the tidying at the end decides about them once the
            // visible items are known.
            if (!a->isSeparator())
                SetMenuItemVisibleDeep(a, false);
        }
        ShowPluginItems(false, false);
        // Signed out, reading is offered only for roster entries, whereas the signed-in half
        // offers it to anyone with unread messages.
        const bool read = item && unread;
        show("UserReadMessagesItem", read);
        defaultItem = read ? Item("UserReadMessagesItem") : Item("UserMessageItem");
        for (const char* name : {"UserMessageItem", "UserChatItem", "UserHistoryItem", "UserSearchMessagesItem"})
            show(name, true);
        show("UserFetchMessagesItem", own);
        // Signed out, the vCard is offered only if its cache file exists.
        show("UservCardItem", QFile::exists(TZIRKMainForm::VCardCacheFile(bare)));
        show("UserAddItem", false);
        show("UserHotkeyItem", false);
    } else {
        const int resources = presence ? int(presence->Resources.size()) : 0;
        // Presence, rename and move are for the contact as a whole. They are allowed for a roster
        // entry that is not the own account, unless one resource out of several was clicked. With
        // three resources, a click on a full JID gives false and on the bare JID true; with one
        // resource both give true.
        const bool presenceAllowed =
            item && !own && !(resources > 0 && resources != 1 && !JidResource(jid).isEmpty());
        show("UserReadMessagesItem", unread);
        show("UserAuthorizationItem", waiting);
        show("UserMessageItem", true);
        show("UserChatItem", true);
        // Unread messages come before a waiting subscription request, and both before the
        // double-click setting.
        if (unread)
            defaultItem = Item("UserReadMessagesItem");
        else if (waiting)
            defaultItem = Item("UserAuthorizationItem");
        else
            defaultItem = DoubleClickSetting() == 1 ? Item("UserChatItem") : Item("UserMessageItem");
        show("UserFetchMessagesItem", own);
        show("UserLogoffItem", own);
        show("UserSendSMSItem", m_form.HasSmsGate());
        // The entries are rebuilt first because the next line asks whether there are any; an empty
        // submenu is not shown.
        RebuildInviteItems(m_userInvite, &TContactMenus::UserInviteItemClick);
        show("UserInviteItem", !m_userInvite->isEmpty() && resourceOnline);
        for (const char* name : {"UserBrowseItem", "UserDiscoveryInfoItem", "UserTimeItem", "UserProgramItem"})
            show(name, resourceOnline);
        for (const char* name : {"UservCardItem", "UserLastTimeItem", "UserHistoryItem", "UserSearchMessagesItem"})
            show(name, true);
        for (const char* name : {"UserCommentsItem", "UserIconSetItem", "UserTranscodingItem", "UserHotkeyItem"})
            show(name, item != nullptr);
        if (item)
            RebuildIconSetItems(item);
        // The deep form is needed because the signed-out half hides the children too; showing only
        // the parent would leave an empty submenu.
        SetMenuItemVisibleDeep(Item("UserPresenceItem"), presenceAllowed);
        show("UserRenameItem", presenceAllowed);
        show("UserMoveToItem", presenceAllowed);
        if (presenceAllowed)
            RebuildMoveToItems(item);
        // OpenPGP: the contact's default protection and association; a
        // presence signature to check.
        const bool pgp = PgpAvailable();
        // This shows or hides everything below "PGP", so the separate decision on "Clear PGP
        // association" has to come after it.
        SetMenuItemVisibleDeep(Item("UserPGPItem"), pgp && item);
        if (pgp && item) {
            const QString def = item->GetProperty(QStringLiteral("pgpdef"));
            const char* defaults[] = {"UserEncryptedmessagesbydefaultItem", "UserSignedmessagesbydefault",
                                      "UserEncryptedsignedmessagesbydefault"};
            for (int i = 0; i < 3; ++i) {
                Item(defaults[i])->setCheckable(true);
                // The property holds "1", "2" or "3" in the order of the array above: "2" checks
                // the second item, and an empty one checks none. The click handlers pass the same
                // numbers.
                Item(defaults[i])->setChecked(def == QString::number(i + 1));
            }
            show("UserClearPGPassociationItem", !item->GetPgpKey().isEmpty());
        }
        // resourceOnline already implies that presences is not null, which makes the call valid
        // without another test.
        const TZIResource* resource = resourceOnline ? presences->FindResource(jid) : nullptr;
        show("UserVerifysignItem", pgp && resource && !resource->Signature.isEmpty());
        show("UserBlockcontactItem", !own);
        show("UserVisibleListItem", !own);
        // Qt switches the mark of a checkable item when it is chosen. Setting the marks from the
        // lists at each opening keeps them in step with what is really stored.
        Item("UserBlockcontactItem")->setChecked(m_form.Contacts().Host().IsBlocked(bare));
        Item("UserVisibleListItem")->setChecked(m_form.Lists().VisibleList.contains(bare, Qt::CaseInsensitive));
        TZISettings* prefs = ProgramPreferences();
        show("UserShowNotificationsItem", prefs && prefs->ReadBool("roster/showrisersel", false));
        Item("UserShowNotificationsItem")->setChecked(m_form.Lists().NotifyList.contains(bare, Qt::CaseInsensitive));
        // Someone who waits for an answer to a request, and the own account, cannot be removed.
        show("UserRemoveItem", !own && !waiting);
        // Adding is for a person not in the roster yet: the JID needs a user part, and room
        // occupants and the own account are excluded.
        show("UserAddItem", !m_form.IsRoomOccupant(jid) && !item && !JidUser(jid).isEmpty() && !own);
        ShowPluginItems(true, resourceOnline);
    }

    // Always.
    show("UserCopyTextToClipboardItem", true);
    show("UserCopyJidToClipboardItem", true);
    show("UserAdvancedItem", true);
    // The submenu is shown only if one of its items is. isVisible() gives the item's own flag
    // here, even though the menu is not on the screen yet, so this must come after both halves
    // have set those flags.
    show("UserClientInfoItem", Item("UserProgramItem")->isVisible() || Item("UserTimeItem")->isVisible()
                                   || Item("UserLastTimeItem")->isVisible());
    SetDefaultItem(menu, defaultItem, item);

    // Windows of other folders.
    Opens(Item("UserReadMessagesItem"), bool(w.OpenMessageQueue));
    Opens(Item("UserAuthorizationItem"), bool(w.OpenSubscriptionDialog));
    // Both callbacks are required because UserMessageItemClick takes one or the other, depending
    // on how many resources the contact has.
    Opens(Item("UserMessageItem"), w.OpenComposer && w.OpenComposerTo);
    Opens(Item("UserSendSMSItem"), bool(w.SendSms));
    Opens(Item("UservCardItem"), bool(w.ShowVCard));
    Opens(Item("UserBrowseItem"), bool(w.OpenBrowser));
    Opens(Item("UserDiscoveryInfoItem"), bool(w.ShowDiscoInfo));
    Opens(Item("UserProgramItem"), bool(w.RequestVersion));
    Opens(Item("UserTimeItem"), bool(w.RequestTime));
    Opens(Item("UserLastTimeItem"), bool(w.RequestLastActivity));
    Opens(Item("UserHistoryItem"), bool(w.ShowHistory));
    Opens(Item("UserSearchMessagesItem"), bool(w.SearchHistory));
    Opens(Item("UserCommentsItem"), bool(w.ShowComments));
    Opens(Item("UserTranscodingItem"), bool(w.ShowTranscoding));
    Opens(Item("UserHotkeyItem"), bool(w.EditHotkey));
    Opens(Item("UserVerifysignItem"), bool(w.VerifySign));
    Opens(Item("UserAddItem"), bool(w.StartAddContact));

    // This comes last, when visibility is final. The search goes through nested submenus as well,
    // such as "PGP" inside "Advanced", and the top menu follows separately because it is not its
    // own child.
    for (QMenu* m : menu->findChildren<QMenu*>())
        TidyMenuSeparators(m);
    TidyMenuSeparators(menu);
    ThemeXPMenu(menu);
}

// ---- preparing the service and group menus --------------------------------------------

void TContactMenus::AgentMenuPopup()
{
    EnsureBuilt();
    QMenu* menu = m_form.Components().AgentMenu;
    const QString jid = MenuJid();
    const TZIRosterItem* item = MenuItem();
    const TZIMessages* queue = m_form.UnreadQueue(jid);
    const bool read = item && queue && queue->Count() > 0;
    const TContactMenuWindows& w = Windows;
    const auto show = [this](const char* name, bool visible) {
        if (QAction* a = Item(name))
            a->setVisible(visible);
    };
    QAction* defaultItem = nullptr;

    if (!SignedIn()) {
        // Only the top level is hidden here; the items inside "Agent info" keep their flags and
        // simply cannot be reached.
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator())
                a->setVisible(false);
        }
        show("AgentReadMessagesItem", read);
        defaultItem = read ? Item("AgentReadMessagesItem") : Item("AgentMessageItem");
        show("AgentHistoryItem", true);
        show("AgentHotkeyItem", false);
    } else {
        // Unlike the contact menu, the signed-in half starts with the top level shown and then
        // takes items away. A new item is thus visible unless a line below hides it.
        for (QAction* a : menu->actions())
            a->setVisible(true);
        // The service is null when discovery has not listed it. Offers() then answers no, so
        // registration, search, configuration and gateway items disappear.
        const TZIObject* service = ServiceObject();
        const bool server = m_form.Session && jid == m_form.Session->Server;
        show("AgentReadMessagesItem", read);
        for (const char* name : {"AgentMessageItem", "AgentBrowseItem", "AgentDiscoveryInfoItem", "AgentHistoryItem"})
            show(name, true);
        if (read)
            defaultItem = Item("AgentReadMessagesItem");
        else if (jid.left(7) == u"jogger.")
            defaultItem = Item("AgentMessageItem");
        else
            defaultItem = Item("AgentBrowseItem");
        // Logging on and off makes sense for a service in the roster, so an entry known only from
        // discovery and the own server do not get these items.
        const bool logon = m_form.ContactView().MenuKind != KindService && !server && item;
        for (const char* name : {"AgentLogonItem", "AgentLogoffItem", "AgentInvisibleItem"})
            show(name, logon);
        for (const char* name : {"AgentCommentsItem", "AgentRenameItem", "AgentTranscodingItem"})
            show(name, !server && item);
        show("AgentRemoveItem", !server);
        show("AgentRegisterItem", Offers(service, OffersRegisterQuery));
        show("AgentSearchItem", Offers(service, OffersSearch));
        show("AgentConfigureItem", Offers(service, OffersConfiguration));
        bool join = false;
        if (service)
            join = OffersRooms(*service)
                   || service->Category == BrowseCategoryNames[2] || service->Type == u"public"
                   || service->Type == u"private";
        // A roster entry that discovery does not describe as a room service
        // still offers the join when its picture says it is one.
        join = join || m_menuNodePicture == Pic::Conference;
        show("AgentJoinItem", join);
        // Joining replaces the default chosen above, even when there are unread messages.
        if (join)
            defaultItem = Item("AgentJoinItem");
        show("AgentAddUserItem", Offers(service, OffersGateway));
        show("AgentKeepConnectedItem", item && Offers(service, OffersGateway));
        // The mark comes from the roster property "kc", where "1" means on. An entry outside the
        // roster is never marked.
        Item("AgentKeepConnectedItem")->setChecked(item && item->GetProperty(QStringLiteral("kc")) == u"1");
        show("AgentHotkeyItem", item != nullptr);
    }
    SetDefaultItem(menu, defaultItem, item);

    Opens(Item("AgentReadMessagesItem"), bool(w.OpenMessageQueue));
    Opens(Item("AgentMessageItem"), bool(w.OpenComposer));
    Opens(Item("AgentJoinItem"), bool(w.ShowJoinDialog));
    Opens(Item("AgentBrowseItem"), bool(w.OpenBrowser));
    Opens(Item("AgentDiscoveryInfoItem"), bool(w.ShowDiscoInfo));
    Opens(Item("AgentRegisterItem"), bool(w.StartRegistration));
    Opens(Item("AgentSearchItem"), bool(w.StartSearch));
    Opens(Item("AgentConfigureItem"), bool(w.ConfigureService));
    Opens(Item("AgentAddUserItem"), bool(w.StartAddThroughGateway));
    Opens(Item("AgentAgentVersionItem"), bool(w.RequestVersion));
    Opens(Item("AgentAgentTimeItem"), bool(w.RequestTime));
    Opens(Item("AgentAgentLasttimeItem"), bool(w.RequestLastActivity));
    Opens(Item("AgentvCardItem"), bool(w.ShowVCard));
    Opens(Item("AgentHistoryItem"), bool(w.ShowHistory));
    Opens(Item("AgentCommentsItem"), bool(w.ShowComments));
    Opens(Item("AgentTranscodingItem"), bool(w.ShowTranscoding));
    Opens(Item("AgentHotkeyItem"), bool(w.EditHotkey));

    TidyMenuSeparators(menu);
    ThemeXPMenu(menu);
}

void TContactMenus::GroupMenuPopup()
{
    EnsureBuilt();
    QMenu* menu = m_form.Components().GroupMenu;
    const bool signedIn = SignedIn();
    Item("GroupMessageItem")->setVisible(true);
    // The item appears when signed in but stays grey, as Build() has disabled it.
    Item("GroupSendContactsItem")->setVisible(signedIn);
    // The entries have to be rebuilt before the next line, which hides the submenu when no room
    // window is open.
    RebuildInviteItems(m_groupInvite, &TContactMenus::GroupInviteItemClick);
    Item("GroupInviteItem")->setVisible(!m_groupInvite->isEmpty() && signedIn);
    SetMenuItemVisibleDeep(Item("GroupPresenceItem"), signedIn);
    Item("GroupRenameItem")->setVisible(signedIn);
    Item("GroupRemoveItem")->setVisible(signedIn);
    Opens(Item("GroupMessageItem"), bool(Windows.OpenComposerTo));
    TidyMenuSeparators(menu);
    ThemeXPMenu(menu);
}

// ---- the double click ----------------------------------------------------------------------

void TContactMenus::DefaultAction(TRosterNode* node)
{
    // Works on the node that was double-clicked and leaves MenuJid and the other menu fields as
    // they are, so it needs no earlier right click.
    EnsureBuilt();
    const TRosterNode* record = TContactList::Node(node);
    if (!record)
        return;
    const QString jid = record->Data.Jid;
    TZIMessages* queue = m_form.UnreadQueue(jid);
    const bool unread = queue && queue->Count() > 0;
    const TZIRosterItem* item = m_form.Session && m_form.Session->Roster ? m_form.Session->Roster->Find(jid) : nullptr;
    const bool waiting = m_form.WaitingIndex(jid) >= 0;
    const int kind = m_form.NodeContactKind(node);
    const TContactMenuWindows& w = Windows;
    const auto openQueue = [&] {
        if (w.OpenMessageQueue)
            w.OpenMessageQueue(queue);
    };
    const auto compose = [&](const QString& to) {
        if (w.OpenComposer)
            w.OpenComposer(to);
    };
    const auto browse = [&](const QString& at) {
        if (w.OpenBrowser)
            w.OpenBrowser(at);
    };
    const auto notifierClick = [&] {
        // Takes the number between the two marks: for "#12#" the size is 4, mid(1, 2) gives "12"
        // and the plug-in notifier 12 is clicked.
        const int n = jid.mid(1, jid.size() - 2).toInt();
        m_form.PluginNotifierClick(n);
    };

    // What the entry shows as unread opens from it, also from the entry of
    // a contact signed in more than once.
    if ((kind == KindNotifier || kind == KindBareJid) && unread) {
        openQueue();
        return;
    }
    if (!SignedIn()) {
        // Signed out, unread messages can still be read and new ones composed. Entries of other
        // kinds, apart from notifiers, do nothing.
        if (kind == KindNone || kind == KindOneResource || kind == KindFullJid || kind == KindOwnAccount) {
            if (unread)
                openQueue();
            else
                compose(m_form.ResolveJid(jid));
        } else if (kind == KindNotifier) {
            notifierClick();
        }
        return;
    }
    switch (kind) {
    case KindNone:
    case KindOneResource:
    case KindFullJid:
    case KindOwnAccount:
        if (unread) {
            openQueue();
        } else if (JidUser(jid).isEmpty()) {
            // An entry that is only a host is a service. A gateway that has no presence, or one
            // with an error, is logged on by sending it the own presence; a gateway already
            // present and other services are browsed. Names beginning with "jogger." are written
            // to instead.
            const TZIObjects* agents = m_form.Connection().Agents.get();
            const TZIObject* service = agents ? agents->Find(BareJid(jid)) : nullptr;
            const TZIPresence* presence =
                m_form.Connection().Presences ? m_form.Connection().Presences->Find(jid) : nullptr;
            if (jid.startsWith(u"jogger."))
                compose(jid);
            else if (Offers(service, OffersGateway) && (!presence || presence->IsError))
                m_commands.SendPresence(BareJid(jid), PresenceAvailable, m_form.Status().OwnStatus,
                                        m_form.Status().OwnStatusMessage, m_form.Connection().Priority);
            else
                browse(jid);
        } else if (!waiting) {
            // With the setting at 0 the composer opens, with another number the chat window. A
            // contact waiting for an answer gets neither, but the subscription dialog below.
            if (DoubleClickSetting() != 0)
                OpenChat(m_form.ResolveJid(jid), nullptr);
            else
                compose(m_form.ResolveJid(jid));
        } else if (w.OpenSubscriptionDialog) {
            w.OpenSubscriptionDialog(jid);
        }
        break;
    case KindService:
        if (unread)
            openQueue();
        else if (item && record->ImageIndex == Pic::Conference && !JidUser(jid).isEmpty()) {
            // For a room in the roster, the host part is the conference service and the user part
            // the room's name.
            if (w.ShowJoinDialog)
                w.ShowJoinDialog(JidHost(jid), JidUser(jid));
        } else
            browse(jid);
        break;
    case KindNotifier:
        notifierClick();
        break;
    default:
        break;
    }
}

// ---- contact commands ------------------------------------------------------------------------

void TContactMenus::UserReadMessagesItemClick()
{
    // The queue is looked up again at the click, because the messages may have been read while the
    // menu was open.
    TZIMessages* queue = m_form.UnreadQueue(MenuJid());
    if (queue && queue->Count() > 0 && Windows.OpenMessageQueue)
        Windows.OpenMessageQueue(queue);
}

void TContactMenus::UserAuthorizationItemClick()
{
    if (Windows.OpenSubscriptionDialog)
        Windows.OpenSubscriptionDialog(MenuJid());
}

void TContactMenus::UserMessageItemClick()
{
    const QString jid = MenuJid();
    const TZIPresence* presence =
        m_form.Connection().Presences ? m_form.Connection().Presences->Find(jid) : nullptr;
    // With no presence or one resource, the clicked JID itself is the receiver.
    if (!presence || presence->Resources.size() <= 1) {
        if (Windows.OpenComposer)
            Windows.OpenComposer(jid);
        return;
    }
    // With several resources, the message is addressed to each by its full JID, so three resources
    // give three recipients under one display name.
    QStringList recipients;
    for (const auto& resource : presence->Resources)
        recipients << BareJid(jid) + u'/' + resource->Resource;
    if (Windows.OpenComposerTo)
        Windows.OpenComposerTo(m_form.DisplayName(jid, true), recipients);
}

// The bare or incomplete JID of an entry is resolved first, so that the chat window opens for the
// JID the form chooses.
void TContactMenus::UserChatItemClick() { OpenChat(m_form.ResolveJid(MenuJid()), nullptr); }

void TContactMenus::UserFetchMessagesItemClick() { m_form.UserFetchMessagesItemClick(); }

void TContactMenus::UserLogoffItemClick() { m_form.UserLogoffItemClick(); }

void TContactMenus::UserSendSMSItemClick()
{
    // The callbacks in Windows are optional. The popup greys items without one, but the handlers
    // test again before they call.
    if (Windows.SendSms)
        Windows.SendSms(MenuJid());
}

void TContactMenus::UserInviteItemClick()
{
    // The text of the chosen entry is the room's JID, as RebuildInviteItems set it.
    if (m_sender)
        m_form.InviteToRoom(m_sender->text(), MenuJid());
}

void TContactMenus::UservCardItemClick()
{
    if (Windows.ShowVCard)
        Windows.ShowVCard(MenuJid());
}

void TContactMenus::UserBrowseItemClick()
{
    if (Windows.OpenBrowser)
        Windows.OpenBrowser(MenuJid());
}

void TContactMenus::UserDiscoveryInfoItemClick()
{
    if (Windows.ShowDiscoInfo)
        Windows.ShowDiscoInfo(MenuJid());
}

void TContactMenus::UserProgramItemClick()
{
    if (Windows.RequestVersion)
        Windows.RequestVersion(MenuJid());
}

void TContactMenus::UserTimeItemClick()
{
    if (Windows.RequestTime)
        Windows.RequestTime(MenuJid());
}

void TContactMenus::UserLastTimeItemClick()
{
    if (Windows.RequestLastActivity)
        Windows.RequestLastActivity(MenuJid());
}

void TContactMenus::UserHistoryItemClick()
{
    if (Windows.ShowHistory)
        Windows.ShowHistory(MenuJid());
}

void TContactMenus::UserSearchMessagesItemClick()
{
    if (Windows.SearchHistory)
        Windows.SearchHistory(MenuJid());
}

void TContactMenus::UserCommentsItemClick()
{
    const TZIRosterItem* item = MenuItem();
    if (item && Windows.ShowComments)
        Windows.ShowComments(MenuJid(), item->GetComments());
}

// Sends the own presence to one JID with the status text, the priority and the avatar hash from
// the settings, which is empty without settings. Without withShow the status itself is replaced by
// 0: the contact command sends it that way, the group command with the real status.
void TContactMenus::SendOwnPresenceTo(const QString& to, bool withShow)
{
    const QString hash =
        ProgramPreferences() ? ProgramPreferences()->ReadValue("avatar/hash", 0, QString()) : QString();
    m_commands.SendPresence(to, PresenceAvailable, withShow ? m_form.Status().OwnStatus : 0,
                            m_form.Status().OwnStatusMessage, m_form.Connection().Priority, hash);
}

void TContactMenus::UserSendPresenceItemClick() { SendOwnPresenceTo(BareJid(MenuJid()), false); }

void TContactMenus::UserInvisiblePresenceItemClick() { m_form.UserInvisiblePresenceItemClick(); }

void TContactMenus::UserSubscribePresenceItemClick()
{
    // The bare JID is used because a subscription belongs to the contact and not to one of its
    // resources.
    m_commands.SendPresence(BareJid(MenuJid()), 0, 0, Msg("addcontact_Standard_subscription_request"));
}

void TContactMenus::UserUnsubscribePresenceItemClick() { m_commands.SendPresence(BareJid(MenuJid()), 2); }

void TContactMenus::UserVerifysignItemClick()
{
    if (Windows.VerifySign)
        Windows.VerifySign(MenuJid());
}

void TContactMenus::UserRenameItemClick()
{
    TZIRosterItem* item = MenuItem();
    if (!item)
        return;
    const QString jid = MenuJid();
    // The present name is put into the prompt as the text to edit; a cancelled prompt changes
    // nothing.
    QString name = m_form.DisplayName(jid, true);
    if (!QueryText(Msg("main_Rename"), Msg("main_New_caption"), name, false, false))
        return;
    // The prompt ran its own loop: the item may have gone meanwhile.
    item = MenuItem();
    if (!item)
        return;
    m_commands.Rename(*item, name);
    // Announced after the rename, so that a listener asking for the name in response does not ask
    // too early.
    BroadcastContactChanged(jid);
}

void TContactMenus::MoveToGroupClick(QAction* entry)
{
    EnsureBuilt();
    TZIRosterItem* item = MenuItem();
    if (!item || !entry)
        return;
    QString group = entry->text();
    // Only the "other group" entry asks for a name, starting from the present group. The entry's
    // text is its caption and must not be taken as a group.
    if (entry->data().toInt() == -1) {
        group = item->GetGroup();
        if (!QueryText(Msg("main_Move_user_to___"), Msg("main_Group"), group, false, false))
            return;
        // The prompt lets other events run, so the roster may have changed and the earlier pointer
        // must not be used.
        item = MenuItem();
        if (!item)
            return;
    }
    m_commands.MoveToGroup(*item, group);
}

void TContactMenus::ContactIconItemClick(QAction* entry)
{
    EnsureBuilt();
    TZIRosterItem* item = MenuItem();
    if (!item || !entry)
        return;
    // A negative number goes back to the default by clearing the icon. An index beyond the loaded
    // packs is ignored.
    const int tag = entry->data().toInt();
    if (tag < 0)
        m_commands.SetIcon(*item, QString());
    else if (size_t(tag) < IconPacks.size())
        m_commands.SetIcon(*item, IconPacks[size_t(tag)]->FileName);
}

void TContactMenus::UserShowNotificationsItemClick() { m_form.UserShowNotificationsItemClick(); }

void TContactMenus::UserBlockcontactItemClick()
{
    if (!m_form.Session)
        return;
    // The bare JID is stored, so the block covers the contact and not just the clicked resource.
    // Unlike the visible list, a change here also rebuilds the tree.
    ToggleIn(m_form.Session->BlockList, BareJid(MenuJid()));
    m_form.SavePreferences();
    m_form.BuildRosterTree();
}

void TContactMenus::UserVisibleListItemClick()
{
    ToggleIn(m_form.Lists().VisibleList, BareJid(MenuJid()));
    m_form.SavePreferences();
}

void TContactMenus::UserTranscodingItemClick()
{
    if (MenuItem() && Windows.ShowTranscoding)
        Windows.ShowTranscoding(MenuJid(), m_form.DisplayName(MenuJid(), true));
}

void TContactMenus::UserCopyTextToClipboardItemClick()
{
    QGuiApplication::clipboard()->setText(m_form.DisplayName(MenuJid(), true));
}

void TContactMenus::UserCopyJidToClipboardItemClick() { QGuiApplication::clipboard()->setText(MenuJid()); }

void TContactMenus::UserEncryptedmessagesbydefaultItemClick()
{
    // The numbers in this and the next two handlers must match the order of the array in
    // UserMenuPopup, which turns the stored number back into a check mark.
    if (TZIRosterItem* item = MenuItem())
        m_commands.TogglePgpDefault(*item, QStringLiteral("1"));
}

void TContactMenus::UserSignedmessagesbydefaultClick()
{
    if (TZIRosterItem* item = MenuItem())
        m_commands.TogglePgpDefault(*item, QStringLiteral("2"));
}

void TContactMenus::UserEncryptedsignedmessagesbydefaultClick()
{
    if (TZIRosterItem* item = MenuItem())
        m_commands.TogglePgpDefault(*item, QStringLiteral("3"));
}

void TContactMenus::UserClearPGPassociationItemClick()
{
    if (TZIRosterItem* item = MenuItem())
        m_commands.ClearPgp(*item);
}

// Throws away the unread messages of a contact for all its resources, since only bare JIDs are
// compared. The map owns the queues, so a pointer obtained earlier from UnreadQueue for this
// contact is invalid afterwards.
void TContactMenus::DropUnreadQueues(const QString& jid)
{
    TUnreadQueues& queues = m_form.Messages().UnreadQueues;
    for (auto it = queues.begin(); it != queues.end();) {
        // erase() returns the next position, so the iterator is advanced only when nothing was
        // removed.
        if (SameBareJid(it->first, jid))
            it = queues.erase(it);
        else
            ++it;
    }
}

void TContactMenus::UserHideItemClick()
{
    TZIRosterItem* item = MenuItem();
    if (!item)
        return;
    // The messages go first, because a hidden contact would leave no entry from which to read
    // them.
    DropUnreadQueues(MenuJid());
    m_commands.Hide(*item);
    m_form.Contacts().PseudoGroupsChanged();
}

void TContactMenus::UserHotkeyItemClick()
{
    if (MenuItem() && Windows.EditHotkey)
        Windows.EditHotkey(MenuJid());
}

void TContactMenus::UserAddItemClick()
{
    if (Windows.StartAddContact)
        Windows.StartAddContact(BareJid(MenuJid()), SpecialGroupName(SpecialGroupDefault, true));
}

void TContactMenus::UserRemoveItemClick()
{
    // Kept as a copy, so the question, the room test and the dropped messages concern the same
    // contact, whatever is clicked during the prompt.
    const QString jid = MenuJid();
    const QString text = Msg("main_Are_you_sure_want_to_delete___s__from_your_roster_");
    if (ThemedMessageBox(QString(text).replace(QStringLiteral("%s"), BareJid(jid)), TMsgDlgType::mtConfirmation,
                         mbYes | mbNo)
        != mrYes)
        return;
    TContactList& list = m_form.Contacts();
    // Groups the changes into one update of the list. There must be no return between here and
    // EndUpdate.
    list.BeginUpdate();
    // Looked up only after the answer, as the entry may have left the roster while the question
    // was open.
    TZIRosterItem* item = MenuItem();
    if (m_form.IsRoomOccupant(jid) || !item) {
        // A room occupant or a stranger is not in the roster, so there is nothing to ask of the
        // server; dropping the messages and rebuilding the tree is enough.
        DropUnreadQueues(jid);
        m_form.BuildRosterTree();
    } else {
        // The server's push takes the contact out of the list.
        m_commands.Remove(*item);
        DropUnreadQueues(jid);
        list.PseudoGroupsChanged();
    }
    list.EndUpdate();
}

// ---- service commands ------------------------------------------------------------------------

void TContactMenus::AgentMessageItemClick()
{
    if (Windows.OpenComposer)
        Windows.OpenComposer(MenuJid());
}

void TContactMenus::AgentRegisterItemClick()
{
    const TZIRosterItem* item = MenuItem();
    // Registration passes the entry's own name on, so it works only for services in the roster.
    if (item && Windows.StartRegistration)
        Windows.StartRegistration(MenuJid(), item->Name);
}

void TContactMenus::AgentSearchItemClick()
{
    if (Windows.StartSearch)
        Windows.StartSearch(MenuJid(), m_form.DisplayName(MenuJid(), true));
}

void TContactMenus::AgentConfigureItemClick()
{
    if (Windows.ConfigureService)
        Windows.ConfigureService(MenuJid());
}

void TContactMenus::AgentJoinItemClick()
{
    // For a room, the user part fills in its name; for the conference service itself it is empty.
    if (Windows.ShowJoinDialog)
        Windows.ShowJoinDialog(JidHost(MenuJid()), JidUser(MenuJid()));
}

void TContactMenus::AgentAddUserItemClick()
{
    if (Windows.StartAddThroughGateway)
        Windows.StartAddThroughGateway(MenuJid(), m_form.DisplayName(MenuJid(), true));
}

void TContactMenus::AgentBrowseItemClick()
{
    // Services are browsed by their bare JID, while the contact command passes the JID as it was
    // clicked.
    if (Windows.OpenBrowser)
        Windows.OpenBrowser(BareJid(MenuJid()));
}

void TContactMenus::AgentvCardItemClick()
{
    if (Windows.ShowVCard)
        Windows.ShowVCard(BareJid(MenuJid()));
}

void TContactMenus::AgentLogonItemClick() { m_commands.SendPresence(m_form.ResolveJid(MenuJid()), PresenceAvailable); }

void TContactMenus::AgentLogoffItemClick() { m_commands.SendPresence(m_form.ResolveJid(MenuJid()), 5); }

void TContactMenus::AgentInvisibleItemClick() { m_form.AgentInvisibleItemClick(); }

void TContactMenus::AgentKeepConnectedItemClick() { m_form.AgentKeepConnectedItemClick(); }

void TContactMenus::AgentHistoryItemClick()
{
    if (Windows.ShowHistory)
        Windows.ShowHistory(MenuJid());
}

// ---- group commands ------------------------------------------------------------------------

void TContactMenus::GroupMessageItemClick()
{
    QStringList jids;
    for (const TZIRosterItem* member : GroupMembers())
        jids << member->Jid;
    // A group without members opens no window, as there would be nobody to write to.
    if (!jids.isEmpty() && Windows.OpenComposerTo)
        Windows.OpenComposerTo(m_menuGroup, jids);
}

void TContactMenus::GroupInviteItemClick()
{
    if (!m_sender || !m_form.Connection().Presences)
        return;
    // The room is read once before the loop, while m_sender still points to the chosen entry.
    const QString room = m_sender->text();
    for (const TZIRosterItem* member : GroupMembers()) {
        const TZIPresence* presence = m_form.Connection().Presences->Find(member->Jid);
        // Members without a presence, or whose presence is an error, are left out, as they are not
        // there to receive the invitation.
        if (presence && !presence->IsError)
            m_form.InviteToRoom(room, member->Jid);
    }
}

void TContactMenus::GroupPresenceSendItemClick()
{
    for (const TZIRosterItem* member : GroupMembers())
        SendOwnPresenceTo(member->Jid, true);
}

void TContactMenus::GroupPresenceInvisibleItemClick()
{
    for (const TZIRosterItem* member : GroupMembers())
        m_commands.SendPresence(member->Jid, 7);
}

void TContactMenus::GroupPresenceSubscribeItemClick()
{
    for (const TZIRosterItem* member : GroupMembers())
        m_commands.SendPresence(member->Jid, 0);
}

void TContactMenus::GroupPresenceUnsubscribeItemClick()
{
    for (const TZIRosterItem* member : GroupMembers())
        m_commands.SendPresence(member->Jid, 2);
}

void TContactMenus::GroupRenameItemClick()
{
    if (m_menuGroup.isEmpty())
        return;
    // The prompt runs its own event loop, in which another click can change m_menuGroup. The copy
    // is put back before the members are collected, so the renaming applies to the group the
    // question was about.
    const QString group = m_menuGroup;
    QString name = group;
    if (!QueryText(Msg("main_Rename"), Msg("main_New_name"), name, false, false))
        return;
    // The names of the program's own groups are handed over with the new name, so that RenameGroup
    // can tell them from ordinary ones.
    QStringList reserved;
    for (int kind : {SpecialGroupOwnResources, SpecialGroupBookmarks, SpecialGroupAgents, SpecialGroupNotInRoster,
                     SpecialGroupDefault})
        reserved << SpecialGroupName(kind, false);
    m_menuGroup = group;
    // The members are collected after the prompt, so their pointers fit the roster as it is now.
    m_commands.RenameGroup(GroupMembers(), name, reserved);
}

void TContactMenus::GroupRemoveItemClick()
{
    if (m_menuGroup.isEmpty())
        return;
    const QString group = m_menuGroup;
    if (ThemedMessageBox(Msg("login_Are_you_sure_"), TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // Put back for the same reason as in the rename: without it, a click during the question could
    // remove a different group.
    m_menuGroup = group;
    m_commands.RemoveGroup(GroupMembers());
}

// ---- avatar backgrounds ------------------------------------------------------------------------

void TContactMenus::SetAvatarBackground(const QString& jid, RichViewBase* view)
{
    const QImage avatar = m_form.AvatarBitmap(m_form.ResolveJid(jid));
    // An empty picture is set when there is no avatar, which replaces the background of a contact
    // shown before. Without a view nothing is done.
    if (view)
        view->SetBackgroundPicture(avatar.isNull() ? QPixmap() : QPixmap::fromImage(avatar));
}
