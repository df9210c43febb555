#pragma once
// The contact list's pop-up menus: the contact menu UserMenu, the service
// menu AgentMenu and the group menu GroupMenu, their preparation before
// they open, their commands and the double-click action. Every command
// acts on the JID remembered when the menu opened (MenuJid of the main
// window's contact view); roster and presence changes go to the server
// through TRosterCommands and the tree follows the server's push.
#include "account/windowopeners.h"
#include "core/rostercommands.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <map>

class IZISession;
class QAction;
class QMenu;
class TRosterNode;
class RichViewBase;
class TZIMessages;
class TZIObject;
class TZIRKMainForm;
class TZIRosterItem;

// ---- windows of other folders that menu items open -------------------------------
// An item whose opening routine is not set stays disabled (and the double
// click does nothing where it would open that window). Each routine is set
// once its window exists.
using TContactMenuWindows = TWindowOpeners;

// Sets Visible of an item and of every item below it.
void SetMenuItemVisibleDeep(QAction* item, bool visible);
// Hides the separators that separate nothing; shows again those that do.
void TidyMenuSeparators(QMenu* menu);

class TContactMenus : public QObject
{
    Q_OBJECT
public:
    explicit TContactMenus(TZIRKMainForm& form);
    ~TContactMenus() override;

    // Fills the three menus of the window with their items and the
    // window's texts the first time it is called (before the plug-ins add
    // theirs); later calls do nothing. The window calls it from every way
    // in to the menus (Components(), Item(), a right click), so a hidden
    // window makes none of them until they are needed.
    void EnsureBuilt();
    bool Built() const { return m_built; }

    TContactMenuWindows Windows;
    // Where the commands send; null: the window's session.
    IZISession* SessionOverride = nullptr;
    // Where the commands send: the override, else the window's session.
    IZISession* Session() const;

    // The named item of the three menus; null when there is none.
    QAction* Item(const char* name) const;

    // Right click on a node: remembers its JID and opens the menu of its
    // kind at pos. Returns the menu opened, null for none.
    QMenu* RosterMouseDown(TRosterNode* node, const QPoint& pos);
    // The double click, Enter and a contact's hot key.
    void DefaultAction(TRosterNode* node);

    // Preparation before a menu opens.
    void UserMenuPopup();
    void AgentMenuPopup();
    void GroupMenuPopup();

    // Commands shared with other windows.
    void ContactIconItemClick(QAction* item);
    void MoveToGroupClick(QAction* item);
    void SetAvatarBackground(const QString& jid, RichViewBase* view);

private:
    void Build();
    QAction* AddItem(QMenu* menu, const char* name, const QString& caption, void (TContactMenus::*click)() = nullptr);
    QMenu* AddSubmenu(QMenu* menu, const char* name, const QString& caption);
    QAction* AddSeparator(QMenu* menu, const char* name);
    // An item opening a window of another folder: enabled once the routine
    // is set.
    void Opens(QAction* item, bool available);

    bool SignedIn() const;
    QString MenuJid() const;
    TZIRosterItem* MenuItem() const;
    TZIObject* ServiceObject() const;
    QList<TZIRosterItem*> GroupMembers() const;
    QStringList OpenRoomJids() const;
    void RebuildInviteItems(QMenu* menu, void (TContactMenus::*click)());
    void RebuildIconSetItems(const TZIRosterItem* item);
    void RebuildMoveToItems(const TZIRosterItem* item);
    void SetDefaultItem(QMenu* menu, QAction* item, const TZIRosterItem* rosterItem);
    void ShowPluginItems(bool signedIn, bool resourceOnline);
    void DropUnreadQueues(const QString& jid);
    void SendOwnPresenceTo(const QString& to, bool withShow);

    // Commands of the contact menu.
    void UserReadMessagesItemClick();
    void UserAuthorizationItemClick();
    void UserMessageItemClick();
    void UserChatItemClick();
    void UserFetchMessagesItemClick();
    void UserLogoffItemClick();
    void UserSendSMSItemClick();
    void UserInviteItemClick();
    void UservCardItemClick();
    void UserBrowseItemClick();
    void UserDiscoveryInfoItemClick();
    void UserProgramItemClick();
    void UserTimeItemClick();
    void UserLastTimeItemClick();
    void UserHistoryItemClick();
    void UserSearchMessagesItemClick();
    void UserCommentsItemClick();
    void UserSendPresenceItemClick();
    void UserInvisiblePresenceItemClick();
    void UserSubscribePresenceItemClick();
    void UserUnsubscribePresenceItemClick();
    void UserVerifysignItemClick();
    void UserRenameItemClick();
    void UserShowNotificationsItemClick();
    void UserBlockcontactItemClick();
    void UserVisibleListItemClick();
    void UserTranscodingItemClick();
    void UserCopyTextToClipboardItemClick();
    void UserCopyJidToClipboardItemClick();
    void UserEncryptedmessagesbydefaultItemClick();
    void UserSignedmessagesbydefaultClick();
    void UserEncryptedsignedmessagesbydefaultClick();
    void UserClearPGPassociationItemClick();
    void UserHideItemClick();
    void UserHotkeyItemClick();
    void UserAddItemClick();
    void UserRemoveItemClick();
    // Commands of the service menu.
    void AgentMessageItemClick();
    void AgentRegisterItemClick();
    void AgentSearchItemClick();
    void AgentConfigureItemClick();
    void AgentJoinItemClick();
    void AgentAddUserItemClick();
    void AgentBrowseItemClick();
    void AgentvCardItemClick();
    void AgentLogonItemClick();
    void AgentLogoffItemClick();
    void AgentInvisibleItemClick();
    void AgentKeepConnectedItemClick();
    void AgentHistoryItemClick();
    // Commands of the group menu.
    void GroupMessageItemClick();
    void GroupInviteItemClick();
    void GroupPresenceSendItemClick();
    void GroupPresenceInvisibleItemClick();
    void GroupPresenceSubscribeItemClick();
    void GroupPresenceUnsubscribeItemClick();
    void GroupRenameItemClick();
    void GroupRemoveItemClick();

    TZIRKMainForm& m_form;
    bool m_built = false;
    TRosterCommands m_commands;
    std::map<QString, QAction*> m_items;
    QMenu* m_userInvite = nullptr;
    QMenu* m_userIconSet = nullptr;
    QMenu* m_userMoveTo = nullptr;
    QMenu* m_groupInvite = nullptr;
    // The group the group menu opened on (its name; empty: none).
    QString m_menuGroup;
    // The picture of the node the menu opened on.
    int m_menuNodePicture = -1;
    // The action being triggered (submenu entries).
    QAction* m_sender = nullptr;
};
