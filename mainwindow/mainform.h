#pragma once
// The main window. Exactly one exists for the whole run: it composes the
// session's protocol objects of core/, the contact list over its model, the
// unread queues, the plug-in host and the lists of the signed-in account;
// every other window reaches them through ZIRKMainForm and the accessors
// of its state groups (TMainForm... below).
//
// The class is defined over several files of this folder, one per concern:
//   mainform.cpp            components, creation, destruction, account
//                           switch, posted window messages
//   mainform_login.cpp      connection settings, log-in, the session's
//                           events during a log-in, splash lamps
//   mainform_prefs.cpp      server-stored preferences, session start (rooms
//                           joined at start), sending and the offline queue
//   mainform_contacts.cpp   the contact list's host, pictures and names of
//                           JIDs, the tree, presence, icon packs, smileys
//   mainform_messages.cpp   incoming messages, unread queues and their
//                           pictures, the tray hint, invitations, events
//   mainform_history.cpp    the history writer and event sounds
//   mainform_timer.cpp      the main timer: blinking, auto-hide, keep-alive,
//                           auto-away
//   mainform_status.cpp     the own status, custom presences, invisibility,
//                           the status button
//   mainform_connection.cpp the end of a connection, reconnect, going
//                           offline, exit, remote log-off, the end of the
//                           desktop session
//   mainform_tray.cpp       tray icon, global hot keys, skins, hand-off
//                           texts, showing, activation and auto-hide
//   mainform_plugins.cpp    plug-ins: loader, registries, routing, release
//   mainform_responders.cpp the protocol objects of core/ wired to this
//                           window: their hooks, the handler table, the
//                           query callbacks that forward to them
//   mainform_unread.cpp     opening an unread queue; the queues' hand-over
//                           between resources of the account
//   mainform_subscriptions.cpp subscription requests: notices into the
//                           unread queue, answers, the request dialog;
//                           the add-contact wizard's openings
//   mainform_vcards.cpp     the vCard cache as the window reaches it
//   mainform_menus.cpp      the contact list's pop-up menus and double
//                           click (mainwindow/contactmenus.h), iq stanzas
//                           nobody handled, the own-avatar window
//   mainform_dragdrop.cpp   drag and drop on the contact list
//                           (mainwindow/rosterdragdrop.h)
//   mainform_mainmenu.cpp   the main menu's own items and their commands,
//                           the status menu's preparation

#include "core/discoresponder.h"
#include "core/historywriter.h"
#include "core/iqdispatch.h"
#include "core/keepalive.h"
#include "core/lastresponder.h"
#include "core/ownresources.h"
#include "core/presencepublisher.h"
#include "core/stanzahandlers.h"
#include "core/subscriptionanswers.h"
#include "core/timeresponder.h"
#include "core/vcardcache.h"
#include "core/versionresponder.h"
#include "core/waitinglist.h"
#include "gui/iconpacks.h"
#include "gui/xform.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/pluginhost.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class TContactTreeView;
class TRosterNode;
class RichViewBase;
class TContactMenus;
class TSmileySetRender;
class TRosterDragDrop;
class TRosterDragObject;
class QMimeData;
class TQuickSearchForm;
class TStartupForm;
class TTeSpeedButtonX;
class TXMLTag;
class TZIMessage;
class TZIMessages;
class TAccount;
class TZIAvatars;
class TZIRS;
class TZIRosterItem;
class TZIObject;
class TZIObjects;
class TZIPresence;
class TZIPresences;
class TZIResource;
class TZIRosterItem;
class IZIRK;
class IZISession;
namespace zirk::platform {
class GlobalHotKeys;
class RVStyle;
}

// Window messages of the main window. $0401 and $0402 are always posted.
inline constexpr int WM_ZIRKLOGIN = 0x0401;
inline constexpr int WM_SHOWMAINWINDOW = 0x0402;
inline constexpr int WM_DISCONNECTED = 0x0403;
inline constexpr int WM_THEMECHANGED = 0x0800;
// Set on the main window once it closed and the program ends.
inline constexpr auto ClosedForGoodProperty = "closedForGood";

// Values of OwnStatus: StatusOnline ... StatusInvisible of
// core/presencepublisher.h.

// Fixed request id of the preferences read at log-in.
inline constexpr auto PreferencesRequestId = "ZIRKPreferences";
// Date of the release, shown after the version.
inline constexpr auto ClientReleaseDate = "27.01.2004";
// Account option of the certificate fingerprints the user accepted (";").
inline constexpr auto AcceptedCertificatesKey = "server/acceptedcerts";

class TZIRKMainForm;

// The state of the main window, in groups that the window owns. Other
// windows and tests reach them through the window's accessors.

// The components that other windows and tests reach.
struct TMainFormComponents
{
    QWidget* UpperPanel = nullptr;
    TTeSpeedButtonX* MainMenuButton = nullptr;
    TTeSpeedButtonX* ShowOnlineUsersButton = nullptr;
    TTeSpeedButtonX* BrowseButton = nullptr;
    TTeSpeedButtonX* NotesMenuButton = nullptr;
    TTeSpeedButtonX* HeadlinesButton = nullptr;
    TContactTreeView* Roster = nullptr;
    QWidget* BottomPanel = nullptr;
    TTeSpeedButtonX* StateButton = nullptr;
    QMenu* UserMenu = nullptr;
    QMenu* AgentMenu = nullptr;
    QMenu* GroupMenu = nullptr;
    QMenu* NotesMenu = nullptr;
    QMenu* MainMenu = nullptr;
    QMenu* StateMenu = nullptr;
    QAction* MainExitItem = nullptr;
    // Tools > Plugins: one entry per loaded plug-in, rebuilt when the main
    // menu opens.
    QMenu* MainToolsMenu = nullptr;
    QMenu* MainToolsPluginsMenu = nullptr;
    // Tools > Avatar: the own-avatar window; shown online with avatar support.
    QAction* MainToolsAvatarItem = nullptr;
    QAction* MainToolsLanguageItem = nullptr;
    // Tools > Preferences: the preferences window; not while signing in.
    QAction* MainToolsPreferencesItem = nullptr;
    // Tools > Change password: online; Tools > Direct XML: with "--debug".
    QAction* MainToolsPasswordItem = nullptr;
    QAction* MainToolsDirectXMLinputItem = nullptr;
    QAction* MainAboutItem = nullptr;
    // Main menu: one entry per known service that searches / registers.
    QMenu* MainFindContactMenu = nullptr;
    QMenu* MainRegisterServiceMenu = nullptr;
    // Today's correspondents (main menu), unused contacts (Tools); both
    // always shown.
    QAction* MainTodayCorrespondentsItem = nullptr;
    QAction* MainToolsUnusedItem = nullptr;
    // Import contacts (online only): ICQ, .clb file, another account's
    // roster, a roster file. Built with the menus.
    QMenu* MainImportMenu = nullptr;
    QAction* MainImportICQItem = nullptr;
    QAction* MainImportContactsFromCLBFileItem = nullptr;
    QMenu* MainImportAccountMenu = nullptr;
    QAction* MainImportContactsFromRosterxmlFileItem = nullptr;
    QTimer* Timer = nullptr;      // 500 ms main timer
    QTimer* IdleTimer = nullptr;  // 1000 ms reconnect countdown, off at start
    QSystemTrayIcon* TrayIcon = nullptr;
    // The status menu.
    QAction* StatusOnlineItem = nullptr;
    QAction* StatusReadyForChatItem = nullptr;
    QAction* StatusAwayItem = nullptr;
    QAction* StatusExtendedAwayItem = nullptr;
    QAction* StatusDoNotDisturbItem = nullptr;
    QAction* StatusInvisibleItem = nullptr;
    QAction* StatusCustomPresencesItem = nullptr;
    QAction* StatusOfflinewithmessageItem = nullptr;
    QAction* StatusOfflineItem = nullptr;
    QAction* StatusSignPresenceItem = nullptr;
    QAction* StateAbortItem = nullptr;
    // Exit, with its separator, shown by "misc/exitinstate".
    QAction* StatusExitSeparator = nullptr;
    QAction* StatusExitItem = nullptr;
    // Skins.
    QMenu* SkinMenu = nullptr;
    QAction* SkinDefaultItem = nullptr;
    QAction* SkinSelectSkinItem = nullptr;
};

// The account and its connection: log-in state, the last error, the
// reconnect countdown, discovery and the presence table of all contacts.
struct TMainFormConnection
{
    bool SilentStartup = false;
    bool Connecting = false;
    bool UserOffline = false;
    bool AutoReconnect = false;
    bool NewAccount = false;
    bool Exiting = false;
    bool AdminAvailable = false;
    int PrefsCallbackId = -1;
    int Priority = 0;
    QString LastErrorText;
    QString LastErrorCode;
    // The server said why it ended the stream: the broken connection that
    // follows does not replace its words.
    bool StreamErrorTold = false;
    QByteArray CertificateReport;
    int ReconnectCountdown = 0;
    // The roster cache file due to be written at the end of the store batch
    // (the roster in memory changed); empty when the file is up to date.
    QString RosterCacheDue;
    // Discovery.
    std::unique_ptr<TZIObjects> Agents;
    std::unique_ptr<TZIObject> ServerInfo;
    // Presence table of all contacts.
    std::unique_ptr<TZIPresences> Presences;
    // Version.
    QString ClientVersion;
    QString ClientVersionDated;
    // The history key file of HistoryKeyRoot is under an earlier password
    // of the account: the one the user gave opens it for this run, and a
    // declined prompt is not repeated.
    QString HistoryKeyRoot;
    QString HistoryKeyPassword;
    bool HistoryKeyDeclined = false;
    // The root whose unreadable key file the user was told of this run.
    QString KeyringUnreadableTold;
};

// The own status, auto-away and the main timer's count.
struct TMainFormStatus
{
    int OwnStatus = StatusOffline;
    QString OwnStatusMessage;
    qint64 TickCount = 1;
    bool AutoAway = false;
    quint32 AwaySince = 0;
    int SavedStatus = 0;
    QString SavedStatusMessage;
    bool PresenceSigned = false;
    QStringList TransportsAway;
    int ReturnTicks = 0;
    QPoint LastMousePos;
    quint32 LastMouseTick = 0;
};

// Unread queues, headlines, pop-ups and the history writer with the
// entries waiting for a key or for the disk.
struct TMainFormMessages
{
    // JID of the message that made the entry -> its queue.
    TUnreadQueues UnreadQueues;
    // The queue whose first message is the newest, kept as queues change
    // (a tick checks it is still there with that first message, else looks
    // through all).
    QString NewestKey;
    const TZIMessage* NewestFirst = nullptr;
    QDateTime NewestTime;
    bool NewestKnown = false;
    bool UnreadBlink = false;
    QStringList UnreadHeadlines;  // sorted, without duplicates
    bool HeadlinesBlink = false;
    QDateTime FirstHeadlineTime;
    bool PopupsSuppressed = false;
    THistoryWriter History;
};

// Lists of the preferences and the account, and the smiley set.
struct TMainFormLists
{
    QStringList CustomPresences;  // "ID:status:text:hot key"
    QStringList VisibleList;
    QStringList NotifyList;
    QStringList NotesList;  // sorted, without duplicates
    QStringList AutoJoinRooms;
    TWaitingList WaitingList;  // "JID=status text"
    QStringList ContactDictionaries;  // "bare JID=dictionary"
    QString SmileySetPath;
    TSmileyList SmileyNames;     // codes in file order
    TSmileyList SmileyPictures;  // longest code first
};

// Application and tray state, hot keys and auto-hide.
struct TMainFormTray
{
    bool AppActive = true;
    bool TrayMenuOpen = false;
    QString HandOffText;
    int HideCountdown = -1;
    int HideLimit = -1;
    // The picture on the tray icon.
    int TrayIconIndex = 5;
    // The hint text last put on the tray icon as its tool tip, and the
    // pictures it names, by number, each as the source attribute that
    // carries it as PNG data.
    QString TrayHint;
    bool TrayHintStale = true;
    QHash<int, QString> TrayHintPictures;
    // A hint over many queues costs its time: when the last one was made
    // (tick clock) and how long the next one waits.
    quint32 TrayHintMadeAt = 0;
    quint32 TrayHintRestMs = 0;
    zirk::platform::GlobalHotKeys* Hotkeys = nullptr;
    QStringList ContactHotKeys;  // "JID=shortcut"
};

// The contact list as the user points at it: the JID and kind of the open
// contact menu, the pictures of the hints.
struct TMainFormContactView
{
    QString MenuJid;
    int MenuKind = 0;
    QMap<QString, QPixmap> HintPictures;
};

// What the window reads and where it sends; each is replaced by tests.
struct TMainFormHooks
{
    // System tick count in milliseconds (the idle monitor's clock).
    std::function<quint32()> TickClock;
    // The cursor position; false when it cannot be read.
    std::function<bool(QPoint& position)> CursorPosition;
    // The idle monitor: installed, and the tick of the last key (-1 none).
    std::function<bool()> IdleMonitorOn;
    std::function<qint64()> KeyboardTime;
    // Lock-light state of a key and its switch; without them the lights
    // stay as they are.
    std::function<bool(int key)> KeyLightOn;
    std::function<void(int key, bool on)> SwitchKeyLight;
    // Where the tick sends; null: the session.
    IZISession* TimerSession = nullptr;
    // Where the own presence goes; null: the session.
    IZISession* StatusSession = nullptr;
    // The own avatar of the status button; null: the contact list's.
    std::function<QImage()> OwnAvatarSource;
    // Whether the desktop has a notification area; null: asks the desktop.
    std::function<bool()> TrayAvailableOverride;
    // The skin file dialog (folder, filter) -> file; null: the file dialog.
    std::function<QString(const QString&, const QString&)> SkinDialog;
};

// The protocol objects of core/, each on the session; their hooks reach
// the window.
struct TMainFormProtocol
{
    explicit TMainFormProtocol(const std::function<IZISession*()>& session)
        : TimeResponder(session), VersionResponder(session), LastResponder(session), DiscoResponder(session),
          OwnResources(session), VCardCache(session), SubscriptionAnswers(session), IqDispatch(session)
    {
    }
    TTimeResponder TimeResponder;
    TVersionResponder VersionResponder;
    TLastResponder LastResponder;
    TDiscoResponder DiscoResponder;
    TOwnResources OwnResources;
    TVCardCache VCardCache;
    TSubscriptionAnswers SubscriptionAnswers;
    TPresencePublisher PresencePublisher;
    TStanzaHandlers StanzaHandlers;
    TKeepAlive KeepAlive;
    TIqDispatch IqDispatch;
};

// The host object of the plug-ins and the registries of what they added
// (made by LoadPlugins, freed by FreePlugins).
struct TMainFormPlugins
{
    explicit TMainFormPlugins(TZIRKMainForm* form) : PluginHost(form) {}
    TZIRKHost PluginHost;
    // The libraries wait for the first window (gui/afterfirstwindow.h);
    // the registries are there, empty.
    bool Waiting = false;
    std::unique_ptr<TZIRKPlugins> Plugins;
    std::unique_ptr<TZIRKPluginsMenuItems> PluginMenuItems;
    std::unique_ptr<TZIRKPluginsCallbacks> PluginCallbacks;
    std::unique_ptr<TZIRKPluginsNotifiers> PluginNotifiers;
    std::unique_ptr<TZIRKPluginsToolButtons> PluginButtons;
    std::unique_ptr<TZIRKPluginsDragDrops> DropHandlers;
};

class TZIRKMainForm : public TCommonForm
{
    Q_OBJECT
public:
    explicit TZIRKMainForm(QWidget* parent = nullptr);
    ~TZIRKMainForm() override;

    // The account's session, on-line state and avatar store.
    TZIRS* Session = nullptr;
    bool Online = false;
    TZIAvatars* Avatars = nullptr;

    // ---- the window's state -------------------------------------------------
    // The contact, service and group menus get their items here, on the
    // first call after the window's creation.
    const TMainFormComponents& Components() const;
    const TMainFormConnection& Connection() const { return m_connection; }
    TMainFormConnection& Connection() { return m_connection; }
    const TMainFormStatus& Status() const { return m_status; }
    TMainFormStatus& Status() { return m_status; }
    const TMainFormMessages& Messages() const { return m_messages; }
    TMainFormMessages& Messages() { return m_messages; }
    const TMainFormLists& Lists() const { return m_lists; }
    TMainFormLists& Lists() { return m_lists; }
    const TMainFormTray& Tray() const { return m_tray; }
    TMainFormTray& Tray() { return m_tray; }
    const TMainFormContactView& ContactView() const { return m_contactView; }
    TMainFormContactView& ContactView() { return m_contactView; }
    const TMainFormHooks& Hooks() const { return m_hooks; }
    TMainFormHooks& Hooks() { return m_hooks; }
    // The contact list over its model (nodes, last avatar hashes, vCard
    // nicks, display flags).
    const TContactList& Contacts() const { return m_contacts; }
    TContactList& Contacts() { return m_contacts; }
    // The plug-ins, loaded first when they were still waiting.
    const TMainFormPlugins& Plugins() const;
    TMainFormPlugins& Plugins();
    // The contact list's pop-up menus and their commands.
    TContactMenus& Menus() const { return *m_menus; }
    // Drag and drop on the contact list.
    TRosterDragDrop& DragDrop() const { return *m_dragDrop; }

    // ---- creation, destruction, account switch (mainform.cpp) -----------
    void FormDestroy();
    void HandleAccountChange(const QString& oldAccount, const QString& newAccount);
    // A group name as it stands in settings paths ("groups/%s/expanded").
    static QString EscapeGroupKey(const QString& name);
    // <home>/Spool/<bare own JID>; empty without an own JID.
    QString AccountFolder() const;
    // The bare own JID; empty without an account.
    QString OwnBareJid() const;
    // The host interface for plug-ins.
    IZIRK* HostInterface() { return &m_plugins.PluginHost; }
    // Rebuilds ContactHotKeys from the roster items' "sc" property.
    void RebuildContactHotKeys();
    // Rotates the history and loads the cached roster of the account.
    void LoadAccountRoster();
    // The roster changed: its cache file is written once, when the store
    // batch of the stanzas being handled ends (at once outside one).
    void SaveRosterCache();
    // Writes the cache now when it is due (before the roster in memory is
    // replaced or cleared).
    void WriteDueRosterCache();

    // ---- window messages --------------------------------------------------
    // Posts a message of this window (runs after the current handler).
    void PostMessage(int message);
    Q_INVOKABLE void WMLogin();
    Q_INVOKABLE void WMShowMainWindow();
    Q_INVOKABLE void WMDisconnected();

    // ---- connection settings and log-in (mainform_login.cpp) ---------------
    void ApplyConnectionSettings();
    void Login();
    bool EnsureHistoryKey();
    // LoadHistoryKey with the session password, else with the earlier one
    // that opened the key this run.
    int LoadAccountHistoryKey();
    // Tells the user, once a run per account, that the history key file
    // cannot be read.
    void TellKeyringUnreadable();
    // A cancelled options window or password prompt ends the attempt.
    void AbandonLogin();
    void RegisterCallbacks();
    void MainToolsAccountsItemClick();
    // The own-avatar window (services/avatarform.h).
    void MainToolsAvatarItemClick();
    // The password-change window and the XML console.
    void MainToolsPasswordItemClick();
    void MainToolsDirectXMLinputItemClick();
    // The session's raw traffic to the open XML consoles.
    void FeedXmlConsole(const QString& text, bool sent);
    // Session and discovery events.
    void HandleLoggedIn();
    // The roster changed (iq: the push; null for the whole roster).
    void RequestPreferences(const TXMLTag* iq = nullptr);
    void HandleServerInfo();
    void HandleServerInfoError();
    void HandleCertificate(bool valid, const QByteArray& report);
    void HandleSessionError(const QString& code, const QString& text);
    void HandleUnknownTag(TXMLTag& tag);
    void SessionDisconnected();
    // After a connection ended on a certificate the user has not accepted:
    // shows the report and, when the user accepts it for this account,
    // stores its fingerprint and logs in again; No leaves the window
    // offline. True when it took over.
    bool OfferCertificate();
    // The words of a refused log-in: the refused password named as such.
    QString RefusalText() const;
    // The log-in options, to correct the account; a log-in follows Ok.
    void OpenAccountSettings();
    // Status chosen with no account set up: says so and opens the account
    // settings.
    void AskForAccount();
    // Splash lamps and the status-button caption during a log-in.
    void ShowLamp(int lamp, int picture = -1);
    void SetConnectingCaption(const QString& labelCaption);
    // The translated caption of a splash label.
    static QString StartupLabelCaption(const char* labelName);

    // ---- preferences and session start (mainform_prefs.cpp) ---------------
    bool ReceivePreferences(TXMLTag& tag);
    void ApplyPreferences(const TXMLTag* tag);
    void StartSession();
    void SavePreferences() override;
    void SendMessage(TZIMessage& message);
    // How long the splash stays with every lamp on after the preferences
    // (1000 ms unless set).
    static void SetSplashLingerMs(int ms) { s_splashLingerMs = ms; }
    // <account folder>/offline.msgs
    QString OfflineQueueFile() const;
    // Sends the stored offline queue through the session; the file goes
    // once everything in it was sent.
    void SendOfflineQueue();

    // Joins a room with its window hidden until the room answers (auto-join
    // and --join).
    void JoinRoomHidden(const QString& roomJid, const QString& nick);
    // Brings up an unread queue's messages: its chat window or its reader
    // (mainform_unread.cpp).
    void OpenMessageQueue(TZIMessages* queue);

    // ---- contact list, pictures and names (mainform_contacts.cpp) ---------
    // What the contact list asks of this window.
    class TContactHost final : public IContactListHost
    {
    public:
        explicit TContactHost(TZIRKMainForm& form) : m_form(form) {}
        QString OwnJid() const override;
        QString ServerHost() const override;
        QString ServerName() const override;
        bool IsOnline() const override;
        bool IsConnecting() const override;
        bool IsBlocked(const QString& bareJid) const override;
        TZIRoster* ContactRoster() const override;
        TZIPresences* ContactPresences() const override;
        TZIAvatars* ContactAvatars() const override;
        const TUnreadQueues& ContactUnreadQueues() const override;
        const QStringList& ContactWaitingList() const override;
        int ContactWaitingIndex(const QString& jid) const override;
        const QStringList& ContactNotifyList() const override;
        TJidForm* FindRoomWindow(const QString& jid) const override;
        int OccupantImageIndex(TJidForm* room, const QString& nick) const override;
        void RoomPresence(TJidForm* room, TXMLTag& tag) override;
        int NotifierCount() const override;
        QString NotifierCaption(int index) const override;
        int NotifierImageIndex(int index) const override;
        void SetNodeUnreadImage(TRosterNode* node, const QString& jid) override;
        void PlayEventSound(const QString& event) override;
        void ShowRiser(const QString& jid, const QString& text) override;
        qint64 Milliseconds() const override;

    private:
        TZIRKMainForm& m_form;
    };

    // Shows the contact list in the tree and binds the session's presences and
    // avatars to it.
    void SetupContactList();
    // Kinds and pictures.
    int ContactKind(const QString& jid) const;
    QString ResolveJid(const QString& jid) const;
    bool IsRoom(const QString& jid) const;
    bool IsRoomOccupant(const QString& jid) const;
    TZIMessages* UnreadQueue(const QString& jid) const;
    int StatusImageIndex(const QString& jid, int picture, const TZIRosterItem* item) const;
    int JidImageIndex(const QString& jid) const;
    int ServiceImageIndex(const QString& jid) const;
    int ServiceTypeImageIndex(const QString& type) const;
    int DiscoImageIndex(const TZIObject* object) const;
    QString VCardNick(const QString& jid) const;
    int WaitingIndex(const QString& jid) const;
    // Drops waiting requests of contacts the roster shows as allowed to see
    // the user's presence: answered elsewhere. True when one went. push: a
    // roster push, whose items alone are looked at; null: the whole list.
    bool DropAnsweredRequests(const TXMLTag* push = nullptr);
    // Names and avatars.
    QString DisplayName(const QString& jid, bool withResource);
    QImage AvatarBitmap(const QString& jid);
    bool HasKnownAvatar(const QString& jid) const;
    void AvatarArrived(const QString& jid, const QString& hash);
    // The tree.
    void BuildRosterTree();
    void AddContactNode(int index, const QString& selectedJid, TRosterNode* node);
    void AddPseudoGroups(bool rebuild);
    void UpdateGroupCounters();
    void SetNodeJid(TRosterNode* node, const QString& jid);
    TRosterNode* FindContactNode(const QString& jid) const;
    static QString NodeJid(const TRosterNode* node);
    int NodeContactKind(const TRosterNode* node) const;
    bool IsOfflineImage(int picture, const QString& jid) const;
    void ShowOnlineUsersButtonClick();
    // Presence.
    void HandleSessionPresence(TXMLTag& tag);
    void HandlePresenceChange(const QString& jid, int show, TZIPresence* presence, TZIResource* resource);
    // Icon packs and smileys.
    void AppendIconPacks();
    void ApplyStatusIconSet();
    void LoadSmileySet(const QString& path);
    void ClearSmileySet();
    // Loads the chosen smiley set if its loading still waits for the first
    // window; true when the set has smileys.
    bool HasSmileys();


    // ---- messages: unread queues, pop-ups, history and sounds ---------------
    // (mainform_messages.cpp, mainform_history.cpp, mainwindow/riser.h)
    // Rebuilds the unread queues from the spool files.
    void LoadUnreadSpool();
    // The unread queues hold exactly the messages of the spool files of
    // the account in use, each from its own file: loading them again
    // would give the queues back as they are.
    bool UnreadQueuesMatchSpool() const;
    // The session's OnMessage: takes the message over.
    void HandleMessage(TZIRS* sender, std::unique_ptr<TZIMessage> message, TXMLTag& tag);
    // The session's OnEndingMessage: the program ends, the message is only
    // stored (history, unread spool).
    void StoreMessageAtTheEnd(std::unique_ptr<TZIMessage> message);
    // Puts a message into its sender's queue and announces it.
    void QueueUnread(std::unique_ptr<TZIMessage> message);
    // Events of the queues; where: the JID the queue is kept under, when
    // known.
    void UnreadQueueChanged(TZIMessages* queue, const QString& where = QString());
    void UnreadQueueEmptied(TZIMessages* queue, const QString& where = QString());
    // While the contact list is built: a node's unread picture.
    void SetNodeUnreadImage(TRosterNode* node, const QString& jid);
    // The unread picture of a queue, from its first message; -1 for none.
    // forTray: the picture of group-chat messages on the tray and window
    // icon rather than on a node.
    static int UnreadImageIndex(const TZIMessages* queue, bool forTray);
    // The unread queue entry of a queue; null when it is not in the list.
    // key: where the queue was put, tried first (an emptied queue names
    // no sender of its own).
    const QString* UnreadQueueKey(const TZIMessages* queue, const QString& key = QString()) const;
    // A new, empty queue put in the list under key, its events hooked.
    TZIMessages* NewUnreadQueue(const QString& key);
    // Invites a contact into an open room.
    void InviteToRoom(const QString& roomJid, const QString& jid);
    // The HTML text of the tray icon's extended hint; empty when none is
    // shown.
    QString TrayIconBeforeExtendedHintShow();
    // Message events: the stanza callback and the sending of a notice.
    bool HandleMessageEvents(TXMLTag& tag);
    void SendMessageEvent(const QString& to, const QString& id, const QString& event);
    // Contact menu "Show notifications" on MenuJid.
    void UserShowNotificationsItemClick();
    // Appends a message to the contact's day file; incoming: the contact is
    // the sender.
    void SaveToHistory(const TZIMessage& message, bool incoming);
    // The same for a message of any type, without the type check.
    void AppendToHistory(const TZIMessage& message, bool incoming);
    // Writes the history entries that wait for the history key or for the
    // disk, as far as they can be now; the spool copies of unread messages
    // the disk refused too.
    void FlushPendingHistory();
    // At the end of the program: what still waits is written, in clear
    // where no key serves it.
    void FlushPendingHistoryAtExit();
    // Tells, without waiting, what the last end of the account of root
    // could not keep.
    void TellWhatTheLastEndLost(const QString& root);
    // Tells the user, once, that a file could not be written (a full disk).
    void ShowStoreWriteFailure(const QString& file, int error);
    // Plays the sound the user chose for an event.
    void PlayEventSound(const QString& event);
    // Contact and service menu "Messages history" / "Search messages" on
    // MenuJid: the contact's history window.
    void UserHistoryItemClick();
    void UserSearchMessagesItemClick();

    // ---- the main timer: blinking, keep-alive, auto-away (mainform_timer.cpp)
    // One tick of Timer (every 500 ms).
    void TimerTimer(QObject* sender = nullptr);
    // Tray and window icon: Kind -1 the own status, else Image (75 for -1);
    // the Scroll Lock light goes off when "misc/sl" is on.
    void ShowEventIcon(int kind, int image = -1);
    // Tray and window icon to the blink frame; the light on with "misc/sl".
    void ShowBlinkFrame();
    // Lock lights of the keyboard.
    bool IsKeyToggled(int key);
    void SetKeyToggled(int key, bool on);
    // Idle seconds before auto-away for "away/interval"; -1 outside 0-10.
    static int AutoAwayThreshold(int interval);

    // ---- answers to queries, resources of the account, vCard cache ----------
    // (mainform_responders.cpp, mainform_unread.cpp, mainform_vcards.cpp)
    // The session as the protocol objects see it; null before it is made.
    IZISession* ProtocolSession() const;
    // Sets the hooks of the protocol objects (once, at construction).
    void SetUpProtocolObjects();
    // Stanza callbacks answering queries; each consumes the query.
    bool AnswerTimeRequest(TXMLTag& tag);
    bool AnswerVersionRequest(TXMLTag& tag);
    bool AnswerLastRequest(TXMLTag& tag);
    bool AnswerAvatarRequest(TXMLTag& tag);
    bool AnswerBrowseRequest(TXMLTag& tag);
    bool AnswerDiscoRequest(TXMLTag& tag);
    // The pop-up telling who asked, with "misc/advancednotification".
    void NotifyQueryAnswered(const QString& requester, const QString& kind);
    // Unread hand-over and remote log-off between resources of the account.
    bool FromOwnAccount(const TXMLTag& tag) const;
    void UserFetchMessagesItemClick();
    bool AnswerUnreadRequest(TXMLTag& tag);
    bool ReceiveUnreadMessages(TXMLTag& tag);
    // Takes every message out of the unread queues: their stored forms.
    QString TakeUnreadMessages();
    // (the remote log-off itself is in mainform_connection.cpp)
    // The vCard cache.
    void RequestCachedVCard(const QString& jid);
    // The card of a sender of something kept for the user: a contact's at
    // once, a stranger's only once the user opens what the stranger sent
    // (RequestOpenedVCard), so that strangers learn nothing of the user.
    void RequestSenderVCard(const QString& jid);
    void RequestOpenedVCard(const QString& jid);
    bool StoreCachedVCard(TXMLTag& tag);
    // A get for the own card went out with this id.
    void NoteOwnVCardRequest(const QString& id);
    // Whether an empty own card is still to be offered for filling.
    void SetOfferVCard(bool offer);
    // <home>/vCards/<JidFileName>.xml; empty without a home or a JID.
    static QString VCardCacheFile(const QString& jid);
    // Subscription requests (mainform_subscriptions.cpp): the session's
    // OnSubscription, OnSubscribed and OnUnsubscribed.
    void HandleSubscriptionRequest(TZIRS* sender, const QString& jid, int kind, const QString& status, TXMLTag& tag);
    void HandleSubscribed(TZIRS* sender, const QString& jid, int kind, const QString& status, TXMLTag& tag);
    void HandleUnsubscribed(TZIRS* sender, const QString& jid, int kind, const QString& status, TXMLTag& tag);
    // A system message from jid: into the contact's history (not for rooms
    // and their occupants), then into the unread queue.
    void PostSystemMessage(const QString& jid, const QString& text);
    // Sends the presence of PresenceTypeNames[typeIndex] to jid.
    void AnswerSubscription(const QString& jid, int typeIndex);
    // The request dialog of a waiting JID (services/authreq.h); the
    // contact menu's "Authorization" opens it for MenuJid.
    void OpenSubscriptionDialog(const QString& jid);
    void UserAuthorizationItemClick();
    // Drops jid's waiting request and rebuilds the pseudo groups.
    void RemoveWaitingRequest(const QString& jid);
    // The add-contact wizard (services/addcontact.h): on the contact page,
    // or at the gateway step.
    void ShowAddContact(const QString& jid, const QString& nick, const QString& group, bool noAutoAuth);
    void AddThroughGateway(const QString& gatewayJid, const QString& caption);

    // ---- own status and the end of a connection --------------------------
    // (mainform_status.cpp, mainform_connection.cpp)
    // Adds the status items to StateMenu and binds IdleTimer and the end of
    // the desktop session.
    void SetUpStatusComponents();
    void SetUpSessionEnd();
    IZISession* StatusTarget() const;
    // The six status items (any other sender means online).
    void StateItemClick(QObject* sender);
    void ResendPresence();
    // Index into CustomPresences, or -1 for the custom presence dialog.
    void ApplyCustomPresence(int index);
    void UserInvisiblePresenceItemClick();
    void AgentInvisibleItemClick();
    void StatusOfflinewithmessageItemClick();
    // Signs the status text with the user's key and sends the presence
    // with the signature.
    void StatusSignPresenceItemClick();
    // The key that signs the presence; empty when the user cancelled.
    QByteArray ChooseSignKey();
    // Checks the presence signature of a contact's resource and shows who
    // signed it.
    void VerifyPresenceSignature(const QString& jid);
    // "Sign presence" follows the connection and the status.
    void StateMenuPopup();
    void AgentKeepConnectedItemClick();
    void UpdateStatusButton();
    // While the window is made, the status button is drawn once, at the
    // end, for the state its creation ends in.
    bool m_statusButtonHeld = false;
    bool m_statusButtonStale = false;
    void UpdateOnlineButtons(bool online);
    QImage OwnAvatarImage();
    // Steps shared by the status commands.
    void AnnounceOwnStatus();
    void StoreLastStatus();
    // IZIRKPlugin.StatusChanged on every plug-in.
    void NotifyPluginsStatusChanged();
    // IZIRKPlugin.AccountChanged on every plug-in.
    void NotifyPluginsAccountChanged();
    void SendAvailablePresence(const QString& to, const QString& signature);
    void SendInvisiblePresence();
    // The reconnect countdown (IdleTimer, every second).
    void IdleTimerTimer();
    // Closes an open reconnect question without acting on it.
    void ReleaseReconnectDialog();
    // Going offline, abort, exit.
    void StatusOfflineItemClick();
    void StateAbortItemClick();
    void MainExitItemClick();
    // The end of the desktop session (commitDataRequest / aboutToQuit).
    void WMQueryEndSession();
    void WMEndSession();
    // The remote log-off of another resource of the account.
    void UserLogoffItemClick();
    bool HandleLogoffRequest(TXMLTag& tag);

    // ---- tray, hot keys, skins, hand-off, auto-hide (mainform_tray.cpp) -----
    // The tray icon's clicks, the hot keys and the skin message are wired
    // here (once the components exist).
    void SetUpTrayIcon();
    // Whether the desktop has a notification area; without one the window
    // is minimised where it would hide.
    bool TrayAvailable() const;
    void HideToTray();
    void TrayIconClick(Qt::MouseButton button);
    // The tray icon's tool tip: the extended hint's text, its pictures
    // carried in it. Set again when the text changed (every tick, less
    // often while the hint is long; see the routine).
    void UpdateTrayToolTip();
    // The hint made and put on the tray icon when it changed.
    void PutTrayToolTip();
    // The last open chat or room window holding lines not seen yet; null
    // when none does.
    TJidForm* UnseenConversationWindow() const;
    // Global hot keys: ids 0-4, custom presences and contacts.
    static constexpr int CustomPresenceHotKeyBase = 4096;
    static constexpr int ContactHotKeyBase = 8192;
    // A shortcut text ("Ctrl+Alt+K") as MOD_* bits and a Qt key; false when
    // it names no key.
    static bool ShortcutToHotKey(const QString& text, unsigned& modifiers, int& key);
    void RegisterHotKeys();
    void WMHotKey(int id);
    // A text handed over by the interprocess message.
    void HandOffReceived(const QString& text);
    // A link that names no valid address: told, nothing opened.
    void TellBadLink(const QString& jid);
    // Skins.
    void SkinSelectSkinItemClick();
    void SkinDefaultItemClick();
    void WMThemeChanged();
    // Activation and auto-hide.
    void changeEvent(QEvent* e) override;
    void FormActivate();
    void FormDeactivate();
    void ApplicationEventsActivate();
    void ApplicationEventsDeactivate();
    // Ticks of the main timer for "misc/autohide"; -1 off.
    static int AutoHideLimit(int setting);
    void KeepOnTop();
    // The window no longer stays above the others ("misc/stayontop" off).
    void DropOnTop();

    // ---- plug-ins: loader, registries, host (mainform_plugins.cpp) ----------
    // Where the plug-in libraries are; empty: "plugins" beside the program.
    static void SetPluginsFolderOverride(const QString& folder) { s_pluginsFolderOverride = folder; }
    QString PluginLibraryFolder() const;
    // Makes the registries and loads every library of the folder, in name
    // order; the first step of the window's creation. While start-up work
    // waits for the first window, the libraries wait with it.
    void LoadPlugins();
    // Loads the libraries now when they are still waiting; everything that
    // reaches what plug-ins add calls it first.
    void EnsurePluginsLoaded();
    // At log-in, after the window's own callbacks: every plug-in callback
    // gets a fresh session entry, in the order they were registered.
    void RegisterPluginCallbacks();
    // The session entry of every plug-in path.
    bool DispatchPluginCallback(TXMLTag& tag, int data);
    void PluginContactMenuClick(QAction* item);
    void PluginMainMenuClick(QAction* item);
    void PluginToolButtonClick(TTeSpeedButtonX* button);
    void PluginSetupClick(QAction* item);
    // The room window's occupant menu: every plug-in item of the occupant
    // menu (flag $80) after its separator UserSeparator1, shown while the
    // plug-in has it enabled; a click gives the item's handler the JID
    // occupantJid returns when it is clicked.
    void AddPluginOccupantItems(QMenu* menu, const std::function<QString()>& occupantJid);
    void PluginOccupantMenuClick(int id, const QString& occupantJid);
    // IZIRKTimerPlugin.Tick of every plug-in that has it (main timer).
    void PluginsTick();
    // The first plug-in gate that takes the number sends the text; none:
    // an error box when showErrors, and false.
    bool SendSmsThroughGate(const QString& phone, const QString& text, bool unicode, bool showErrors);
    // Whether some plug-in offers an SMS gate.
    bool HasSmsGate() const;
    // Prepares the main menu before it opens.
    void MainMenuPopup();
    // The plug-in parts of the main menu: the Tools > Plugins entries and
    // the visibility of the plug-in items.
    void RebuildPluginSetupItems();
    void ShowPluginMainMenuItems(bool signedIn);
    // Releases every handler, then every plug-in, unloading its library.
    void FreePlugins();
    // Host operations on the registries (the host object forwards here).
    int PluginAddMenuItem(int flags, int imageIndex, const QString& caption, IZIRKMenuItemPlugin* handler);
    int PluginRegisterCallback(const QString& xpath, IZIRKCallbackPlugin* handler);
    void PluginUnregisterCallback(int id);
    int PluginAddNotifier(const QString& caption, int imageIndex, IZIRKNotifierClickPlugin* handler);
    void PluginPostNotification(int index, const QString& text, bool isHtml);
    int PluginAddToolButton(int flags, int imageIndex, const QString& caption, IZIRKToolButtonPlugin* handler);
    void PluginSetMenuItemEnabled(int id, bool enabled);
    void PluginSetToolButtonEnabled(int id, bool enabled);
    int PluginRegisterDropHandler(IZIRKDragDropPlugin* handler, int flags);
    void PluginUnregisterDropHandler(int id);

    // ---- the main menu's own items, the status menu (mainform_mainmenu.cpp) -
    // Adds the items to MainMenu and its Tools menu; items whose window is
    // not built stay disabled.
    void BuildMainMenu();
    // Visibility of the items as the main menu opens.
    void PrepareMainMenuItems();
    // The named item of the main menu, its Tools or Admin menu; null for none.
    QAction* MainMenuItem(const char* name) const;
    // Where the menu's stanzas go (the contact menus' override, or Session).
    IZISession* MainMenuTarget() const;
    void MainClearAllItemClick();
    void MainRestoreItemClick();
    void MainAddContactItemClick();
    void MainSendMessageItemClick();
    void MainGroupchatItemClick();
    void MainSendSMSItemClick();
    void MainToolsvCardItemClick();
    void MainToolsRemoveAccountFromServerItemClick();
    void MainAnnounceItemClick();
    void MainSetMOTDItemClick();
    void MainUpdateMOTDItemClick();
    void MainDeleteMOTDItemClick();
    void MainSSLPropertiesItemClick();
    // Before StateMenu opens: Abort, Offline and the custom presences; with
    // rooms, the hidden room windows.
    void PrepareStatusMenu(bool withRooms);

    // ---- contact-list menus, iq stanzas nobody handled (mainform_menus.cpp) -
    // Fills the contact, service and group menus and binds the tree's
    // right click, double click and keys.
    void SetUpMenus();
    // The vCard window as the menus, the cache and the JID dialogs open it.
    void SetUpVCardWindow();
    // The session's OnIQ and the catch-all "/iq" callback.
    void SetUpIqDispatch();
    void HandleSessionIq(TXMLTag& tag);
    bool ReleaseWaitFormOnAnswer(TXMLTag& tag);
    // The menu of a node at a position (global); the menu opened or null.
    QMenu* RosterMouseDown(TRosterNode* node, const QPoint& pos);
    void RosterDblClick();
    void DefaultAction(TRosterNode* node);
    static void TidyMenuSeparators(QMenu* menu);
    void ContactIconItemClick(QAction* item);
    void MoveToGroupClick(QAction* item);
    void SetAvatarBackground(const QString& jid, RichViewBase* view);
    // The click on a plug-in notifier's node (index of the notifier).
    void PluginNotifierClick(int index);
    // Main menu: the language chooser (Tools) and the about box.
    void MainToolsLanguageItemClick();
    // Main menu "Preferences" and hot key 3: the preferences window.
    void MainToolsPreferencesItemClick();
    // Contact and service menus "Hotkey": the contact's hot key ("sc").
    void UserHotkeyItemClick(const QString& jid);
    void MainAboutItemClick();
    // The service browser at the server, and the version, time and
    // last-activity queries with their answer viewers (services/).
    void BrowseButtonClick();
    void RequestVersion(const QString& jid);
    void RequestTime(const QString& jid);
    void RequestLastActivity(const QString& jid);
    // Main menu "Find contact" / "Register service": refilled before it
    // opens; an entry opens the window on its service.
    void FillServiceMenus();
    void FindContactClick(QAction* item);
    void RegisterServiceClick(QAction* item);

    // ---- drag and drop on the contact list (mainform_dragdrop.cpp) ----------
    void SetUpDragDrop();
    TRosterDragObject* RosterOleDragStart(const TRosterNode* node) const;
    Qt::DropAction RosterOleTargetDrag(const QMimeData* data, const TRosterNode* node) const;
    Qt::DropAction RosterOleTargetDrop(const QMimeData* data, const TRosterNode* node);
    // Main menu: today's correspondents; Tools: the unused contacts.
    void MainTodayCorrespondentsItemClick();
    void MainToolsUnusedItemClick();
    // Main menu: the contact imports; the notes menu and its notes.
    void SetUpImportAndNotesMenus();
    void PrepareImportMenu();
    void MainImportICQItemClick();
    void MainImportContactsFromCLBFileItemClick();
    void MainImportContactsFromRosterxmlFileItemClick();
    void ImportFromAccount(const QString& account);
    void NotesMenuPopup();
    void NoteClick(int number);
    void AddNote();

    // ---- line hints, keys, quick search, fonts (mainform_hints.cpp) ----------
    // The message views' shared styles take "messages/fontname",
    // "messages/fontsize" and "messages/wordwrap"; the status button, the
    // start-up switches and the status icon set follow.
    void ApplyFont() override;
    // Translated status texts reach the contacts: the presence again while
    // signed in; the status button.
    void ApplyLanguage() override;
    // Styles 0 and 1 and paragraph styles 0 and 2 of a sheet from the
    // options.
    static void ApplyMessageStyles(zirk::platform::RVStyle& sheet);
    // Binds the tree's keys and the hint window over its nodes.
    void SetUpRosterEvents();
    // The HTML hint of a node; false when it has none.
    bool RosterShowLineHint(TRosterNode* node, QString& html);
    // The pictures of hints (cached in HintPictures); null for none.
    QPixmap RosterHTMLImageNeeded(const QString& src);
    // The tree's keys; true when the key was taken.
    bool RosterKeyDown(int key, Qt::KeyboardModifiers modifiers);
    bool RosterKeyPress(const QString& text, Qt::KeyboardModifiers modifiers);
    // The quick search with the typed text, at the left edge half way down.
    TQuickSearchForm* OpenQuickSearch(const QString& text);

protected:
    void FormCreate() override;
    void closeEvent(QCloseEvent* e) override;
    // The window never shows without its plug-in buttons.
    void setVisible(bool visible) override;

private:
    // What the windows below see of the account; installed while the window lives.
    std::unique_ptr<TAccount> m_account;

    void BuildComponents();
    // The unread picture of every node of the JID's bare JID (-1: none).
    void SetUnreadImageOfNodes(const QString& jid, int image);
    // A node's unread picture; -1 also clears its blink picture.
    void SetNodeUnreadPicture(TRosterNode* node, int image);
    void FreeUnreadQueues();
    void LoadOfflineAvatars();
    void SaveOfflineAvatars();
    void ApplyWindowsStart();
    void SetCaptionFromJid();
    void FreeOtherWindows();
    // Steps of the tick.
    void BlinkUnread();
    // The unread queue whose first message is the newest, or null.
    const TZIMessages* NewestUnreadQueue();
    void KeepAlive();
    // The keep-alive's ping went unanswered: the link is dead.
    void DropDeadConnection();
    void CheckAutoAway();
    // Installs the idle monitor now when it still waits for the first window.
    void EnsureIdleMonitor();
    bool m_idleMonitorWaiting = false;
    // The smiley set of the settings is loaded after the first window, or
    // when something asks for it first.
    bool m_smileysWaiting = false;
    void LoadChosenSmileySet();
    // The smiley set as every message view draws it.
    std::unique_ptr<TSmileySetRender> m_smileyRender;
    void StartAutoAway(quint32 lastInput);
    void EndAutoAway();
    void SendOwnPresence(const QString& to);
    void ShowOwnStatus();
    IZISession* TickSession() const;

    TMainFormComponents m_components;
    TMainFormTray m_tray;
    TMainFormStatus m_status;
    TMainFormMessages m_messages;
    TMainFormConnection m_connection;
    TMainFormLists m_lists;
    TMainFormContactView m_contactView;
    TContactHost m_contactHost{*this};
    TContactList m_contacts{m_contactHost};
    TMainFormHooks m_hooks;
    TMainFormProtocol m_protocol{[this] { return ProtocolSession(); }};
    TMainFormPlugins m_plugins{this};
    TContactMenus* m_menus = nullptr;  // child of the window
    TRosterDragDrop* m_dragDrop = nullptr;  // child of the window
    QMenu* m_mainAddContactMenu = nullptr;  // the gateways of "Add contact"

    static int s_splashLingerMs;
    static QString s_pluginsFolderOverride;

    // The certificate of the last connection, when it was refused.
    QByteArray m_refusedFingerprint;
    QByteArray m_refusedReport;
};

// The main window; null before it is made and after it is gone.
extern TZIRKMainForm* ZIRKMainForm;

// Whether the main window's creation keeps the splash: only a start that logs
// in at once to a named account does; any other start releases it before the
// first window comes, so it is not made at all.
bool StartKeepsSplash();
// Whether the main window's creation leads straight to the log-in options:
// a start without a named account (no user name or no server) logs in at
// once, and that log-in asks for the account first.
bool StartOpensLoginOptions();

// The part before / after the first ":" of "host:port"; without a colon the
// host is empty and the port is the whole text.
QString HostOfHostPort(const QString& text);
QString PortOfHostPort(const QString& text);

// The proxy of the desktop's Internet settings: ProxyEnable (1 on) and
// ProxyServer ("host:port", or "socks=host:port;http=host:port;...").
// An empty kind means no proxy.
struct TSystemProxy
{
    QString Kind;
    QString Host;
    QString Port;
};
TSystemProxy SystemProxyFromSettings(int proxyEnable, const QString& proxyServer);

// The SHA-256 fingerprint line of a certificate report; empty without one.
QByteArray ReportFingerprint(const QByteArray& report);

