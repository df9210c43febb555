#pragma once
// The contact list of the main window over the models: the kinds and
// pictures of JIDs, display names and avatars, the contact-list tree with
// its groups, counters, offline filter and pseudo groups, and the handling
// of presence changes.
//
// TContactList reads the roster, the presence table, the avatar store and
// the main window's lists through the pointers below. By default they point
// at storage of its own (tests fill that); the main window points them at
// its own fields. What belongs to other parts of the program (the session,
// room windows, plug-in notifiers, unread pictures, sounds and pop-ups) is
// reached through the hooks; a hook left empty answers "none".
#include "mainwindow/guiutils.h"

#include <QColor>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QTreeWidget;
class QWidget;
class TContactList;
class TJidForm;
class TXMLTag;
class TZIAvatars;
class TZIMessages;
class TZIObject;
class TZIPresence;
class TZIPresences;
class TZIResource;
class TZIRoster;
class TZIRosterItem;

// Contact kinds.
inline constexpr int KindNone = 0;            // room occupant, waiting, no or error presence
inline constexpr int KindOneResource = 1;     // signed in with exactly one resource
inline constexpr int KindFullJid = 2;         // a full JID of a contact with other than one
inline constexpr int KindBareJid = 3;         // the bare JID of such a contact
inline constexpr int KindOwnAccount = 4;
inline constexpr int KindService = 5;         // a roster item with a type
inline constexpr int KindGroup = 6;           // empty JID
inline constexpr int KindNotifier = 7;        // "#n#"

// The service table: type name (also the first label of a service host)
// and its picture, looked up in this order.
struct TServiceRow
{
    const char* Name;
    int Picture;
};
extern const TServiceRow ServiceTable[19];

// Colours of the contact list, set by the theme handling.
extern QColor RosterGroupBackground;
extern QColor RosterGroupText;
extern QColor RosterContactText;

using TUnreadQueues = std::map<QString, std::unique_ptr<TZIMessages>>;
using TRosterNodeMap = QMap<QString, QTreeWidgetItem*>;

// One node of the contact list with its record.
class TRosterNode : public QTreeWidgetItem
{
public:
    explicit TRosterNode(TContactList* owner);
    ~TRosterNode() override;

    TElRosterItem Data;
    // Picture number in the shared image list; -1 none.
    int ImageIndex = -1;
    // Offline-like: hidden while the tree filters.
    bool HiddenFlag = false;
    bool IsGroupNode = false;

    // Text as shown: the name, and the status on a second line.
    QString Text() const { return text(0); }
    void SetText(const QString& text);
    void SetImageIndex(int index);
    // The lower-case key of the contact-list order.
    const QString& SortKey() const { return m_sortKey; }

    QVariant data(int column, int role) const override;
    // The contact-list order.
    bool operator<(const QTreeWidgetItem& other) const override;

private:
    friend class TContactList;
    TContactList* m_owner;
    QString m_sortKey;
};

class TContactList
{
public:
    TContactList();
    ~TContactList();
    TContactList(const TContactList&) = delete;
    TContactList& operator=(const TContactList&) = delete;

    // ---- what the list reads -------------------------------------------------
    QPointer<QTreeWidget> Tree;
    TZIRoster* Roster = nullptr;
    TZIPresences* Presences = nullptr;
    TZIAvatars* Avatars = nullptr;
    QStringList* WaitingList;      // "JID=status text"
    QStringList* OfflineAvatars;   // "lower-case bare JID=hash"
    QStringList* VCardNicks;       // "lower-case bare JID=nick"
    QStringList* NotifyList;       // bare JIDs
    TUnreadQueues* UnreadQueues;
    TRosterNodeMap* GroupNodes;    // group key -> node
    TRosterNodeMap* ContactNodes;  // lower-case JID -> node
    bool* ForceVCardNicks;
    bool* ShowStatusText;
    bool* ServiceStatusIcons;
    bool* OnlineFirst;

    // ---- hooks -----------------------------------------------------------------
    // The session: own full JID, server host, the server's name from its
    // discovery answer, the connection state and the block list.
    std::function<QString()> OwnJid;
    std::function<QString()> ServerHost;
    std::function<QString()> ServerName;
    std::function<bool()> IsOnline;
    std::function<bool()> IsConnecting;
    std::function<bool(const QString& bareJid)> IsBlocked;
    // The open room window of a JID's bare JID; by default the first open
    // window of class TGroupChatForm. The picture of an occupant comes from
    // its method OccupantImageIndex(QString nick) -> int (86 when absent).
    std::function<TJidForm*(const QString& jid)> FindRoomWindow;
    std::function<int(TJidForm* room, const QString& nick)> OccupantImageIndex;
    // Hands a presence to a room window.
    std::function<void(TJidForm* room, TXMLTag& tag)> RoomPresence;
    // Plug-in notifiers.
    std::function<int()> NotifierCount;
    std::function<QString(int index)> NotifierCaption;
    std::function<int(int index)> NotifierImageIndex;
    // The unread picture of a node while the tree is built.
    std::function<void(QTreeWidgetItem* node, const QString& jid)> SetNodeUnreadImage;
    // The status sound ("online", "chat", "away", "xa", "dnd", "offline").
    std::function<void(const QString& event)> PlayEventSound;
    // The notification pop-up for a JID.
    std::function<void(const QString& jid, const QString& text)> ShowRiser;
    // Milliseconds of a steady clock (pop-ups are quiet for 15 s after the
    // log-in).
    std::function<qint64()> Clock;

    // ---- kinds and pictures ------------------------------------------------------
    int ContactKind(const QString& jid) const;
    QString ResolveJid(const QString& jid) const;
    bool IsRoomOccupant(const QString& jid) const;
    bool IsRoom(const QString& jid) const;
    TZIMessages* UnreadQueue(const QString& jid) const;
    int StatusImageIndex(const QString& jid, int picture, const TZIRosterItem* item) const;
    int JidImageIndex(const QString& jid) const;
    int ServiceImageIndex(const QString& jid) const;
    int ServiceTypeImageIndex(const QString& type) const;
    int DiscoImageIndex(const TZIObject* object) const;
    QString VCardNick(const QString& jid) const;
    // Index of the first WaitingList entry of the JID's bare JID, or -1.
    int WaitingIndex(const QString& jid) const;

    // ---- names and avatars -------------------------------------------------------
    QString DisplayName(const QString& jid, bool withResource) const;
    // The avatar of a JID; a null image when there is none.
    QImage AvatarBitmap(const QString& jid);
    void ShowAvatar(const QString& jid, QWidget* panel, QLabel* image);
    bool HasKnownAvatar(const QString& jid) const;
    void AvatarArrived(const QString& jid, const QString& hash);

    // ---- the tree ------------------------------------------------------------------
    // Shows the list in Tree and follows its expand and collapse events.
    void SetTree(QTreeWidget* tree);
    void BuildRosterTree();
    void AddContactNode(int index, const QString& selectedJid, QTreeWidgetItem* node);
    void AddPseudoGroups(bool rebuild);
    void UpdateGroupCounters();
    void SetNodeJid(QTreeWidgetItem* node, const QString& jid);
    QTreeWidgetItem* FindContactNode(const QString& jid) const;
    static QString NodeJid(const QTreeWidgetItem* node);
    int NodeContactKind(const QTreeWidgetItem* node) const;
    bool IsOfflineImage(int picture, const QString& jid) const;
    // The record of a node; null for nil or a foreign node.
    static TRosterNode* Node(QTreeWidgetItem* node);
    static const TRosterNode* Node(const QTreeWidgetItem* node);

    // Tree events.
    void RosterItemExpanding(QTreeWidgetItem* node);
    void RosterItemCollapsing(QTreeWidgetItem* node);
    // The "Show only online users" button went up or down.
    void ShowOnlineUsersButtonClick(bool down);
    bool HideOffline() const { return m_hideOffline; }
    // RosterCompareItems: -1, 0 or 1.
    int RosterCompareItems(const TRosterNode& a, const TRosterNode& b) const;

    // Tree updates nest; the tree repaints once when the last one ends.
    void BeginUpdate();
    void EndUpdate();
    // Inside an update or a build of the tree.
    bool Updating() const { return m_updateLevel > 0 || m_building; }

    // ---- presence ------------------------------------------------------------------
    // A presence from the session: to its room window, or to the table.
    void HandleSessionPresence(TXMLTag& tag);
    // The presence table's change event.
    void HandlePresenceChange(const QString& jid, int show, TZIPresence* presence, TZIResource* resource);
    // Starts the quiet time of pop-ups (at every log-in).
    void LoggedIn();

private:
    friend class TRosterNode;

    TRosterNode* NewNode(QTreeWidgetItem* parent);
    TRosterNode* FindOrCreateGroup(const QString& key, const QString& display);
    void AddRoot(TRosterNode* node);
    void SetExpanded(QTreeWidgetItem* node, bool expanded);
    void ApplyHidden(TRosterNode* node);
    void ApplyHiddenAll();
    void DeleteChildren(QTreeWidgetItem* node);
    void DeleteGroup(const QString& key);
    void NodeGone(TRosterNode* node);
    void SetLabel(TRosterNode* node, const QString& name, const QString& status) const;
    void FillContactNode(TRosterNode* node, const TZIRosterItem* item, const QString& jid);
    void AddItemNode(const TZIRosterItem* item, const QString& selectedJid, TRosterNode* node);
    void UpdateGroupCounter(TRosterNode* group);
    void Reposition(TRosterNode* node);
    void UnreadPicture(TRosterNode* node, const QString& jid);
    bool GroupExpandedSetting(const QString& key) const;
    void WriteGroupExpanded(QTreeWidgetItem* node, bool expanded);
    void RefreshContact(const TZIRosterItem* item);
    TZIRosterItem* RosterFind(const QString& jid) const;
    TZIPresence* PresenceOf(const QString& jid) const;
    bool IsServerJid(const QString& jid) const;
    QString OwnJidText() const { return OwnJid ? OwnJid() : QString(); }
    bool ResolveNotifier(const QString& jid, int& index) const;
    int NotifierTotal() const { return NotifierCount ? NotifierCount() : 0; }

    // Own storage behind the pointers until the main window takes over.
    QStringList m_waitingList, m_offlineAvatars, m_vcardNicks, m_notifyList;
    TUnreadQueues m_unreadQueues;
    TRosterNodeMap m_groupNodes, m_contactNodes;
    bool m_forceVCardNicks = false;
    bool m_showStatusText = false;
    bool m_serviceStatusIcons = true;
    bool m_onlineFirst = false;

    bool m_hideOffline = false;
    int m_updateLevel = 0;
    bool m_updatesWereEnabled = true;
    // While the whole tree is built it is detached from the view.
    bool m_building = false;
    std::vector<TRosterNode*> m_newRoots;
    std::vector<QTreeWidgetItem*> m_pendingExpand;
    QTreeWidgetItem* m_pendingFocus = nullptr;
    std::vector<QMetaObject::Connection> m_treeConnections;
    bool m_quietStart = false;
    qint64 m_loginTime = 0;
};
