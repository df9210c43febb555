// The main window: its components, creation, destruction and the switch to
// another account.
#include "mainwindow/mainform.h"

#include "conversations/msgrender.h"

#include "mainwindow/accountcontext.h"
#include "mainwindow/contactmenus.h"

#include "core/history.h"
#include "core/historykey.h"
#include "core/jid.h"
#include "core/jidfiles.h"
#include "core/language.h"
#include "core/protocollog.h"
#include "core/servicediscovery.h"
#include "core/storebatch.h"
#include "core/storewriter.h"
#include "core/xmltag.h"
#include "core/ziavatars.h"
#include "core/zimessage.h"
#include "core/ziobject.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/afterfirstwindow.h"
#include "gui/avatarpictures.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/startupform.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"
#include "mainwindow/contacttreeview.h"
#include "mainwindow/idlemonitor.h"
#include "platform/desktop.h"
#include "platform/instancelock.h"
#include "platform/storefile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

TZIRKMainForm* ZIRKMainForm = nullptr;

namespace {

QMenu* MakeMenu(QWidget* parent, const char* name)
{
    auto* m = new QMenu(parent);
    m->setObjectName(QString::fromLatin1(name));
    return m;
}

// Windows that survive an account switch besides the main window.
bool KeptAtAccountSwitch(const QObject* w)
{
    static const char* const kept[] = {"TZIRKMainForm", "TLoginForm", "THintForm", "TRiserForm"};
    for (const char* name : kept) {
        if (w->inherits(name))
            return true;
    }
    return false;
}

}  // namespace

// --- components ---------------------------------------------------------------

TZIRKMainForm::TZIRKMainForm(QWidget* parent) : TCommonForm(parent)
{
    ZIRKMainForm = this;
    m_account = MainFormAccount(*this);
    InstallAccount(m_account.get());
    SetUpProtocolObjects();
    BuildComponents();
    m_statusButtonHeld = true;
    DoCreate();
    m_statusButtonHeld = false;
    if (std::exchange(m_statusButtonStale, false))
        UpdateStatusButton();
}

TZIRKMainForm::~TZIRKMainForm()
{
    FormDestroy();
    if (&Account() == m_account.get())
        InstallAccount(nullptr);
    if (ZIRKMainForm == this)
        ZIRKMainForm = nullptr;
}

const TMainFormComponents& TZIRKMainForm::Components() const
{
    if (m_menus)
        m_menus->EnsureBuilt();
    return m_components;
}

void TZIRKMainForm::BuildComponents()
{
    setObjectName(QStringLiteral("ZIRKMainForm"));
    SetCaption(QStringLiteral("ZIRK"));
    resize(220, 480);
    TakeLanguageFont();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_components.MainMenu = MakeMenu(this, "MainMenu");
    m_components.NotesMenu = MakeMenu(this, "NotesMenu");
    m_components.UserMenu = MakeMenu(this, "UserMenu");
    m_components.AgentMenu = MakeMenu(this, "AgentMenu");
    m_components.GroupMenu = MakeMenu(this, "GroupMenu");
    m_components.StateMenu = MakeMenu(this, "StateMenu");
    // Plug-in items of the main menu go between these two separators.
    m_components.MainMenu->addSeparator()->setObjectName(QStringLiteral("MainSeparator1"));
    m_components.MainMenu->addSeparator()->setObjectName(QStringLiteral("MainSeparatorPlugin"));
    m_components.MainToolsMenu = MakeMenu(m_components.MainMenu, "MainToolsMenu");
    m_components.MainToolsMenu->setTitle(QStringLiteral("Tools"));
    m_components.MainMenu->addMenu(m_components.MainToolsMenu)->setObjectName(QStringLiteral("MainToolsItem"));
    m_components.MainToolsPluginsMenu = MakeMenu(m_components.MainToolsMenu, "MainToolsPluginsMenu");
    m_components.MainToolsPluginsMenu->setTitle(QStringLiteral("Plugins"));
    m_components.MainToolsMenu->addMenu(m_components.MainToolsPluginsMenu)
        ->setObjectName(QStringLiteral("MainToolsPluginsItem"));
    m_components.MainToolsAvatarItem = m_components.MainToolsMenu->addAction(QStringLiteral("Avatar"));
    m_components.MainToolsAvatarItem->setObjectName(QStringLiteral("MainToolsAvatarItem"));
    connect(m_components.MainToolsAvatarItem, &QAction::triggered, this, [this] { MainToolsAvatarItemClick(); });
    m_components.MainToolsPreferencesItem = m_components.MainToolsMenu->addAction(QStringLiteral("Preferences"));
    m_components.MainToolsPreferencesItem->setObjectName(QStringLiteral("MainToolsPreferencesItem"));
    connect(m_components.MainToolsPreferencesItem, &QAction::triggered, this,
            [this] { MainToolsPreferencesItemClick(); });
    m_components.MainToolsLanguageItem = m_components.MainToolsMenu->addAction(QStringLiteral("Language"));
    m_components.MainToolsLanguageItem->setObjectName(QStringLiteral("MainToolsLanguageItem"));
    connect(m_components.MainToolsLanguageItem, &QAction::triggered, this, [this] { MainToolsLanguageItemClick(); });
    m_components.MainToolsPasswordItem = m_components.MainToolsMenu->addAction(QStringLiteral("Change password"));
    m_components.MainToolsPasswordItem->setObjectName(QStringLiteral("MainToolsPasswordItem"));
    connect(m_components.MainToolsPasswordItem, &QAction::triggered, this, [this] { MainToolsPasswordItemClick(); });
    m_components.MainToolsDirectXMLinputItem = m_components.MainToolsMenu->addAction(QStringLiteral("Direct XML"));
    m_components.MainToolsDirectXMLinputItem->setObjectName(QStringLiteral("MainToolsDirectXMLinputItem"));
    connect(m_components.MainToolsDirectXMLinputItem, &QAction::triggered, this,
            [this] { MainToolsDirectXMLinputItemClick(); });
    m_components.MainToolsUnusedItem = m_components.MainToolsMenu->addAction(QStringLiteral("Search for unused contacts"));
    m_components.MainToolsUnusedItem->setObjectName(QStringLiteral("MainToolsUnusedItem"));
    connect(m_components.MainToolsUnusedItem, &QAction::triggered, this, [this] { MainToolsUnusedItemClick(); });
    m_components.MainTodayCorrespondentsItem = m_components.MainMenu->addAction(QStringLiteral("Today correspondents"));
    m_components.MainTodayCorrespondentsItem->setObjectName(QStringLiteral("MainTodayCorrespondentsItem"));
    connect(m_components.MainTodayCorrespondentsItem, &QAction::triggered, this,
            [this] { MainTodayCorrespondentsItemClick(); });
    connect(m_components.MainMenu, &QMenu::aboutToShow, this, [this] { MainMenuPopup(); });
    m_components.MainAboutItem = m_components.MainMenu->addAction(QStringLiteral("About"));
    m_components.MainAboutItem->setObjectName(QStringLiteral("MainAboutItem"));
    connect(m_components.MainAboutItem, &QAction::triggered, this, [this] { MainAboutItemClick(); });
    m_components.MainExitItem = m_components.MainMenu->addAction(QStringLiteral("Exit"));
    m_components.MainExitItem->setObjectName(QStringLiteral("MainExitItem"));
    connect(m_components.MainExitItem, &QAction::triggered, this, [this] { MainExitItemClick(); });

    m_components.UpperPanel = new QWidget(this);
    m_components.UpperPanel->setObjectName(QStringLiteral("UpperPanel"));
    auto* upper = new QHBoxLayout(m_components.UpperPanel);
    upper->setContentsMargins(2, 2, 2, 2);
    upper->setSpacing(2);
    m_components.MainMenuButton = MakePictureButton(m_components.UpperPanel, "MainMenuButton", Pic::Generic);
    m_components.MainMenuButton->SetDropDownMenu(m_components.MainMenu);
    m_components.ShowOnlineUsersButton =
        MakePictureButton(m_components.UpperPanel, "ShowOnlineUsersButton", Pic::ShowOnlineOnly);
    m_components.ShowOnlineUsersButton->SetIsSwitch(true);
    m_components.BrowseButton = MakePictureButton(m_components.UpperPanel, "BrowseButton", Pic::UnknownService);
    m_components.NotesMenuButton = MakePictureButton(m_components.UpperPanel, "NotesMenuButton", 111);
    m_components.NotesMenuButton->SetDropDownMenu(m_components.NotesMenu);
    m_components.HeadlinesButton = MakePictureButton(m_components.UpperPanel, "HeadlinesButton", Pic::UnreadHeadline);
    for (TTeSpeedButtonX* b : {m_components.MainMenuButton, m_components.ShowOnlineUsersButton,
                               m_components.BrowseButton, m_components.NotesMenuButton, m_components.HeadlinesButton})
        upper->addWidget(b);
    upper->addStretch(1);
    layout->addWidget(m_components.UpperPanel);

    m_components.Roster = new TContactTreeView(this);
    m_components.Roster->setObjectName(QStringLiteral("Roster"));
    m_components.Roster->setHeaderHidden(true);
    m_components.Roster->setIndentation(10);
    m_components.Roster->setRootIsDecorated(true);
    m_components.Roster->setDragEnabled(true);
    layout->addWidget(m_components.Roster, 1);

    m_components.BottomPanel = new QWidget(this);
    m_components.BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottom = new QHBoxLayout(m_components.BottomPanel);
    bottom->setContentsMargins(2, 2, 2, 2);
    m_components.StateButton = MakePictureButton(m_components.BottomPanel, "StateButton", Pic::StatusOffline);
    m_components.StateButton->SetShowCaption(true);
    m_components.StateButton->setMinimumHeight(36);
    m_components.StateButton->SetDropDownMenu(m_components.StateMenu);
    bottom->addWidget(m_components.StateButton, 1);
    layout->addWidget(m_components.BottomPanel);

    m_components.Timer = new QTimer(this);
    m_components.Timer->setObjectName(QStringLiteral("Timer"));
    m_components.Timer->setInterval(500);
    connect(m_components.Timer, &QTimer::timeout, this, [this] { TimerTimer(m_components.Timer); });
    m_components.IdleTimer = new QTimer(this);
    m_components.IdleTimer->setObjectName(QStringLiteral("IdleTimer"));
    m_components.IdleTimer->setInterval(1000);
    SetUpStatusComponents();
    SetUpSessionEnd();

    m_components.TrayIcon = new QSystemTrayIcon(this);
    m_components.TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    // The window's place, kept before every hide and restored when it is
    // first shown.
    auto* storage = new TFormStorage(this);
    storage->setObjectName(QStringLiteral("FormStorage"));
    SetUpMenus();
}

// --- creation -------------------------------------------------------------------

void TZIRKMainForm::FormCreate()
{
    // 1. Square buttons; the splash keeps up with us.
    m_tray.AppActive = true;
    const int side = qMax(m_components.MainMenuButton->sizeHint().height(), 24);
    for (TTeSpeedButtonX* b : {m_components.MainMenuButton, m_components.ShowOnlineUsersButton,
                               m_components.BrowseButton, m_components.NotesMenuButton, m_components.HeadlinesButton})
        b->setFixedSize(side, side);
    if (StartupForm)
        StartupForm->repaint();

    // 2. Status pictures and icon packs.
    m_tray.HandOffText.clear();
    ApplyStatusIconSet();
    AppendIconPacks();

    // 3. Lists.
    m_tray.ContactHotKeys.clear();
    m_contactView.HintPictures.clear();
    m_contacts.Model().ForgetVCardNicks();
    m_lists.WaitingList.clear();
    LoadOfflineAvatars();
    m_connection.Agents = std::make_unique<TZIObjects>();

    // 4. Counters and pictures.
    m_tray.HideCountdown = -1;
    m_tray.HideLimit = -1;
    m_messages.UnreadBlink = false;
    m_connection.Exiting = false;
    m_status.OwnStatus = StatusOffline;
    SetIconIndex(Pic::StatusOffline);
    if (ResModule)
        m_components.TrayIcon->setIcon(ResModule->Images->Icon(Pic::StatusOffline));
    SetUpTrayIcon();
    m_components.Timer->start();

    // 5. Version.
    m_connection.ClientVersion = ExeFileVersion();
    m_connection.ClientVersionDated =
        m_connection.ClientVersion + QStringLiteral(" (") + QString::fromLatin1(ClientReleaseDate) + u')';

    // 6. Plug-ins come before the session; their callbacks are registered at
    // every log-in. At the program's start they wait for the first window.
    LoadPlugins();
    // 7.
    m_connection.PrefsCallbackId = -1;
    // 8. Start with the desktop session.
    ApplyWindowsStart();
    // 9. The idle monitor; without it auto-away stays off. At the program's
    // start it waits for the first window.
    m_idleMonitorWaiting = true;
    AfterFirstWindow(this, [this] { EnsureIdleMonitor(); });

    // 10.
    m_status.AutoAway = false;
    m_status.SavedStatus = 0;
    m_status.SavedStatusMessage.clear();
    m_status.PresenceSigned = false;
    m_connection.SilentStartup = AccountOptions()->ReadBool("misc/silentstartup", false);
    m_contacts.Model().SetForceVCardNicks(AccountOptions()->ReadBool("misc/forcevcnicks", false));
    m_connection.AutoReconnect = false;
    m_connection.Connecting = false;

    // 11.
    FreeUnreadQueues();
    m_messages.UnreadHeadlines.clear();
    m_messages.HeadlinesBlink = false;
    m_components.Roster->horizontalScrollBar()->setToolTip(QString());
    m_components.Roster->verticalScrollBar()->setToolTip(QString());

    // 12.
    m_lists.CustomPresences.clear();
    m_status.TransportsAway.clear();
    ZIRKOptions->OnAccountChange = [this](TZIRKOptions*, const QString& oldAccount, const QString& newAccount) {
        HandleAccountChange(oldAccount, newAccount);
    };

    // 13.
    m_lists.NotesList.clear();
    m_lists.AutoJoinRooms.clear();
    m_lists.VisibleList.clear();
    m_lists.NotifyList.clear();

    // 14. The session and what lives on it.
    Session = new TZIRS();
    SetHistorySessionPassword([this] { return Session ? Session->Password : QString(); });
    // Entries that waited for a key go as soon as one is loaded or made.
    SetHistoryKeyListener([this] { FlushPendingHistory(); });
    // Files the disk refused are told of after the work at hand (a stanza's
    // handling, say), on the GUI thread.
    zirk::platform::SetStoreWriteFailureHandler([this](const QString& file, int error) {
        QMetaObject::invokeMethod(
            this, [this, file, error] { ShowStoreWriteFailure(file, error); }, Qt::QueuedConnection);
    });
    Avatars = new TZIAvatars(Session, HomeDir + QStringLiteral("/Avatars"), &AvatarPictures());
    Avatars->OnAvatar = [](TZIAvatars*, const QString& jid, const QString& hash) {
        BroadcastAvatarChanged(jid, hash);
    };
    m_connection.ServerInfo = std::make_unique<TZIObject>(Session);
    PrepareServerDiscovery(*m_connection.ServerInfo);
    m_connection.ServerInfo->OnReady = [this](TZIObject*) { HandleServerInfo(); };
    m_connection.ServerInfo->OnError = [this](TZIObject*, const QString&, const QString&) { HandleServerInfoError(); };
    m_connection.Presences = std::make_unique<TZIPresences>(Session);
    m_connection.Presences->OnChange = [this](TZIPresences*, const QString& jid, int show, TZIPresence* presence,
                                 TZIResource* resource) { HandlePresenceChange(jid, show, presence, resource); };
    SetupContactList();
    SetUpIqDispatch();

    // 15.
    ApplyConnectionSettings();

    // 16.
    const QString myJid = Session->GetMyJid();
    const bool autoLogin = AccountOptions()->ReadBool("server/autologin", true);
    if (!myJid.isEmpty() && myJid != u"@") {
        LoadAccountRoster();
        RebuildContactHotKeys();
        RegisterHotKeys();
        BuildRosterTree();
        LoadUnreadSpool();
        if (AccountOptions()->ReadBool("showmainwin", true))
            PostMessage(WM_SHOWMAINWINDOW);
        else if (!autoLogin)
            ReleaseStartupForm();
        SetCaptionFromJid();
        if (autoLogin)
            PostMessage(WM_ZIRKLOGIN);
    } else {
        ReleaseStartupForm();
        PostMessage(WM_ZIRKLOGIN);
    }

    // 17.
    UpdateOnlineButtons(false);
    m_status.OwnStatus = StatusOffline;
    UpdateStatusButton();

    // 18. At the program's start the smileys wait for the first window.
    m_lists.SmileyNames.clear();
    m_lists.SmileyPictures.clear();
    m_smileysWaiting = true;
    AfterFirstWindow(this, [this] { LoadChosenSmileySet(); });
    if (!m_smileyRender)
        m_smileyRender = std::make_unique<TSmileySetRender>(m_lists.SmileyNames, m_lists.SmileyPictures,
                                                            [this] { LoadChosenSmileySet(); });
    SetRenderSmileys(m_smileyRender.get());

    // 19.
    if (!autoLogin)
        ReleaseStartupForm();
    // 20.
    m_components.ShowOnlineUsersButton->SetImageIndex(0);
    m_protocol.VCardCache.OfferVCard = true;
    // 21.
    m_lists.ContactDictionaries.clear();
    if (!AccountFolder().isEmpty())
        LoadWideStringsFromFile(AccountFolder() + QStringLiteral("/aspell"), m_lists.ContactDictionaries);
    // 22.
    TXForm::CacheInScreenOption();
    // 23.
    m_tray.TrayMenuOpen = false;
    // 24.
    AccountOptions()->ReadStrings("CP", m_lists.CustomPresences);
    RegisterHotKeys();
    // 25.
    m_status.TickCount = 1;
}

// --- destruction ----------------------------------------------------------------

void TZIRKMainForm::FormDestroy()
{
    if (!Session)
        return;
    // Nothing that waits to be stored is dropped.
    WriteDueRosterCache();
    SetHistoryKeyListener(nullptr);
    FlushPendingHistoryAtExit();
    // The writer thread may still tell a failure through the handler.
    TStoreWriter::Wait();
    zirk::platform::SetStoreWriteFailureHandler(nullptr);
    if (ZIRKOptions)
        ZIRKOptions->OnAccountChange = nullptr;
    m_components.Timer->stop();
    m_components.IdleTimer->stop();
    m_idleMonitorWaiting = false;
    UnloadActivityMonitor();
    m_contacts.Model().ForgetVCardNicks();
    m_tray.ContactHotKeys.clear();
    if (RenderSmileys() == m_smileyRender.get())
        SetRenderSmileys(nullptr);
    ClearSmileySet();
    m_lists.SmileyNames.clear();
    m_lists.SmileyPictures.clear();
    FreeUnreadQueues();
    m_lists.CustomPresences.clear();
    m_lists.VisibleList.clear();
    m_lists.NotifyList.clear();
    m_connection.ServerInfo.reset();
    SaveOfflineAvatars();
    m_contacts.Model().OfflineAvatars().clear();
    delete Avatars;
    Avatars = nullptr;
    m_connection.Agents.reset();
    m_messages.UnreadHeadlines.clear();
    m_contactView.HintPictures.clear();
    m_lists.NotesList.clear();
    m_lists.AutoJoinRooms.clear();
    m_lists.WaitingList.clear();
    if (!AccountFolder().isEmpty() && QDir(AccountFolder()).exists())
        SaveWideStringsToFile(AccountFolder() + QStringLiteral("/aspell"), m_lists.ContactDictionaries);
    m_lists.ContactDictionaries.clear();
    m_connection.Presences.reset();
    // Wait windows hold the session's callbacks.
    FreeWaitForms();
    // Handlers, then plug-ins, each unloading its library.
    FreePlugins();
    SetHistorySessionPassword(nullptr);
    ClearHistoryKey();
    ForgetHistoryKeyDerivation();
    TZIRS* session = Session;
    Session = nullptr;
    delete session;
}

void TZIRKMainForm::setVisible(bool visible)
{
    if (visible)
        EnsurePluginsLoaded();
    TCommonForm::setVisible(visible);
}

void TZIRKMainForm::closeEvent(QCloseEvent* e)
{
    // Closing only hides the window unless the program is ending.
    if (!m_connection.Exiting) {
        HideToTray();
        e->ignore();
        return;
    }
    TXForm::closeEvent(e);
    // The program ends with its main window, whatever other windows are
    // open: they are hidden first (and freed after the loop), so that none
    // can refuse to close and keep the loop running unseen. A loop yet to
    // start is not started.
    setProperty(ClosedForGoodProperty, true);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && w->isVisible())
            w->hide();
    }
    QCoreApplication::quit();
}

// --- account switch ---------------------------------------------------------------

void TZIRKMainForm::HandleAccountChange(const QString& /*oldAccount*/, const QString& /*newAccount*/)
{
    // 1. Offline without the reconnect question.
    if (Online || Session->HasThread()) {
        m_connection.UserOffline = true;
        m_status.OwnStatus = StatusOffline;
        m_connection.AutoReconnect = false;
        // A connection under way must not go on with the new account's
        // fields, and the old one ends before the new account's log-in
        // begins: its end is the user's, never a reason to reconnect.
        Session->Disconnect(!Online);
        if (Session->HasThread())
            Session->Disconnect(true);
        UpdateStatusButton();
    }
    // 2.
    FreeUnreadQueues();
    // 3.
    FreeOtherWindows();
    // 4.
    if (ZIRKOptions->Preferences) {
        ZIRKOptions->Preferences->Tree->SetName("ZIRK");
        ZIRKOptions->Preferences->Tree->ClearChildren();
        ZIRKOptions->Preferences->ClearCache();
    }
    ClearHistoryKey();
    ForgetHistoryKeyDerivation();
    ApplyConnectionSettings();
    // 5.
    const QString myJid = Session->GetMyJid();
    if (!myJid.isEmpty() && myJid != u"@") {
        LoadAccountRoster();
        BuildRosterTree();
        RebuildContactHotKeys();
        RegisterHotKeys();
        if (AccountOptions()->ReadBool("showmainwin", true))
            PostMessage(WM_SHOWMAINWINDOW);
        SetCaptionFromJid();
        if (AccountOptions()->ReadBool("server/autologin", true))
            PostMessage(WM_ZIRKLOGIN);
        BroadcastApplyFont(this);
    } else {
        PostMessage(WM_ZIRKLOGIN);
    }
    // 6.
    NotifyPluginsAccountChanged();
    // 7.
    LoadUnreadSpool();
    const QString smileys = AccountOptions()->ReadValue("lookfeel/smiles", 0, DefaultSmileyPack);
    if (!smileys.isEmpty())
        LoadSmileySet(smileys);
    else
        ClearSmileySet();
    m_messages.HeadlinesBlink = false;
    m_messages.UnreadHeadlines.clear();
    m_messages.FirstHeadlineTime = QDateTime::currentDateTime();
    TXForm::CacheInScreenOption();
    // The window's place is the account's own.
    PlacementFollowsAccount();
}

void TZIRKMainForm::FreeOtherWindows()
{
    // A window may take others with it when it goes: those are skipped.
    TXForm::ForEachForm([this](TXForm* form) {
        if (form == this || KeptAtAccountSwitch(form))
            return;
        // Modal dialogs run their own loop; they go when they return.
        if (form->isModal() || form->windowModality() != Qt::NonModal) {
            form->deleteLater();
            return;
        }
        delete form;
    });
}

QString TZIRKMainForm::EscapeGroupKey(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if ((u >= 'A' && u <= 'Y') || (u >= 'a' && u <= 'z')) {
            out += c;
            continue;
        }
        out += u'Z';
        out += QString::number(u, 16).rightJustified(2, u'0');
    }
    return out;
}

QString TZIRKMainForm::OwnBareJid() const
{
    return Session ? BareJid(Session->GetMyJid()) : QString();
}

QString TZIRKMainForm::AccountFolder() const
{
    const QString bare = OwnBareJid();
    if (bare.isEmpty() || HomeDir.isEmpty())
        return QString();
    return ::AccountFolder(bare);
}

void TZIRKMainForm::LoadAccountRoster()
{
    const QString folder = AccountFolder();
    if (folder.isEmpty())
        return;
    SetHistoryRoot(folder);
    RotateHistory();
    WriteDueRosterCache();
    Session->Roster->LoadFromFile(folder + QStringLiteral("/roster.xml"));
}

void TZIRKMainForm::SaveRosterCache()
{
    const QString folder = AccountFolder();
    if (folder.isEmpty())
        return;
    m_connection.RosterCacheDue = folder + QStringLiteral("/roster.xml");
    TStoreBatch::WriteAtEnd(QStringLiteral("roster"), [form = QPointer<TZIRKMainForm>(this)] {
        if (form)
            form->WriteDueRosterCache();
    });
}

void TZIRKMainForm::WriteDueRosterCache()
{
    const QString file = std::exchange(m_connection.RosterCacheDue, QString());
    if (!file.isEmpty() && Session && Session->Roster)
        Session->Roster->SaveToFile(file);
}

void TZIRKMainForm::RebuildContactHotKeys()
{
    m_tray.ContactHotKeys.clear();
    const TZIRoster& roster = *Session->Roster;
    for (int i = 0; i < roster.Count(); ++i) {
        const TZIRosterItem* item = roster.GetItem(i);
        const QString sc = item->GetProperty(QStringLiteral("sc"));
        if (!sc.isEmpty())
            m_tray.ContactHotKeys.append(item->Jid + u'=' + sc);
    }
}

void TZIRKMainForm::SetCaptionFromJid()
{
    QString caption = OwnBareJid();
    if (caption.isEmpty())
        caption = QStringLiteral("ZIRK");
    // The toolkit writes an application name after every window's own title
    // (and keeps the old one on windows titled before a change): the account
    // is named by this window's title alone.
    SetCaption(caption);
}

// --- lists and files ----------------------------------------------------------------

void TZIRKMainForm::FreeUnreadQueues()
{
    m_messages.UnreadQueues.clear();
}

void TZIRKMainForm::LoadOfflineAvatars()
{
    QStringList& list = m_contacts.Model().OfflineAvatars();
    list.clear();
    LoadWideStringsFromFile(HomeDir + QStringLiteral("/Avatars/offline"), list);
}

void TZIRKMainForm::SaveOfflineAvatars()
{
    if (HomeDir.isEmpty() || !QDir(HomeDir + QStringLiteral("/Avatars")).exists())
        return;
    SaveWideStringsToFile(HomeDir + QStringLiteral("/Avatars/offline"), m_contacts.Model().OfflineAvatars());
}

void TZIRKMainForm::ApplyWindowsStart()
{
    zirk::platform::SetAutostart(AccountOptions()->ReadBool("misc/windowsstart", false),
                                 QCoreApplication::applicationFilePath());
}

// --- window messages ------------------------------------------------------------------

void TZIRKMainForm::PostMessage(int message)
{
    switch (message) {
    case WM_ZIRKLOGIN:
        QMetaObject::invokeMethod(this, &TZIRKMainForm::WMLogin, Qt::QueuedConnection);
        break;
    case WM_SHOWMAINWINDOW:
        QMetaObject::invokeMethod(this, &TZIRKMainForm::WMShowMainWindow, Qt::QueuedConnection);
        break;
    case WM_DISCONNECTED:
        QMetaObject::invokeMethod(this, &TZIRKMainForm::WMDisconnected, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}
