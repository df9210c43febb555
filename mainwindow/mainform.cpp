// The main window: its components, creation, destruction and the switch to
// another account.
#include "mainwindow/mainform.h"

#include "core/history.h"
#include "core/historykey.h"
#include "core/jid.h"
#include "core/jidfiles.h"
#include "core/language.h"
#include "core/protocollog.h"
#include "core/xmltag.h"
#include "core/ziavatars.h"
#include "mainwindow/avatarpictures.h"
#include "core/zimessage.h"
#include "core/ziobject.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "mainwindow/guiutils.h"
#include "mainwindow/idlemonitor.h"
#include "mainwindow/resmodule.h"
#include "mainwindow/startupform.h"
#include "mainwindow/te_controlsx.h"
#include "platform/desktop.h"
#include "platform/instancelock.h"
#include "services/waitform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

TZIRKMainForm* ZIRKMainForm = nullptr;

namespace {

TZIOptions& Options() { return *ZIRKOptions->Options; }

TTeSpeedButtonX* MakeButton(QWidget* parent, const char* name, int image)
{
    auto* b = new TTeSpeedButtonX(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->SetFlat(true);
    b->SetImages(ResModule ? ResModule->Images : nullptr);
    b->SetImageIndex(image);
    b->SetShowCaption(false);
    return b;
}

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
    SetUpProtocolObjects();
    BuildComponents();
    DoCreate();
}

TZIRKMainForm::~TZIRKMainForm()
{
    FormDestroy();
    if (ZIRKMainForm == this)
        ZIRKMainForm = nullptr;
}

void TZIRKMainForm::BuildComponents()
{
    setObjectName(QStringLiteral("ZIRKMainForm"));
    SetCaption(QStringLiteral("ZIRK"));
    resize(220, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    MainMenu = MakeMenu(this, "MainMenu");
    NotesMenu = MakeMenu(this, "NotesMenu");
    UserMenu = MakeMenu(this, "UserMenu");
    AgentMenu = MakeMenu(this, "AgentMenu");
    GroupMenu = MakeMenu(this, "GroupMenu");
    StateMenu = MakeMenu(this, "StateMenu");
    MainExitItem = MainMenu->addAction(QStringLiteral("Exit"));
    MainExitItem->setObjectName(QStringLiteral("MainExitItem"));
    connect(MainExitItem, &QAction::triggered, this, [this] { MainExitItemClick(); });

    UpperPanel = new QWidget(this);
    UpperPanel->setObjectName(QStringLiteral("UpperPanel"));
    auto* upper = new QHBoxLayout(UpperPanel);
    upper->setContentsMargins(2, 2, 2, 2);
    upper->setSpacing(2);
    MainMenuButton = MakeButton(UpperPanel, "MainMenuButton", Pic::Generic);
    MainMenuButton->SetDropDownMenu(MainMenu);
    ShowOnlineUsersButton = MakeButton(UpperPanel, "ShowOnlineUsersButton", Pic::ShowOnlineOnly);
    ShowOnlineUsersButton->SetIsSwitch(true);
    BrowseButton = MakeButton(UpperPanel, "BrowseButton", Pic::UnknownService);
    NotesMenuButton = MakeButton(UpperPanel, "NotesMenuButton", 111);
    NotesMenuButton->SetDropDownMenu(NotesMenu);
    HeadlinesButton = MakeButton(UpperPanel, "HeadlinesButton", Pic::UnreadHeadline);
    for (TTeSpeedButtonX* b : {MainMenuButton, ShowOnlineUsersButton, BrowseButton, NotesMenuButton, HeadlinesButton})
        upper->addWidget(b);
    upper->addStretch(1);
    layout->addWidget(UpperPanel);

    Roster = new QTreeWidget(this);
    Roster->setObjectName(QStringLiteral("Roster"));
    Roster->setHeaderHidden(true);
    Roster->setIndentation(10);
    Roster->setRootIsDecorated(true);
    Roster->setDragEnabled(true);
    layout->addWidget(Roster, 1);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottom = new QHBoxLayout(BottomPanel);
    bottom->setContentsMargins(2, 2, 2, 2);
    StateButton = MakeButton(BottomPanel, "StateButton", Pic::StatusOffline);
    StateButton->SetShowCaption(true);
    StateButton->setMinimumHeight(36);
    StateButton->SetDropDownMenu(StateMenu);
    bottom->addWidget(StateButton, 1);
    layout->addWidget(BottomPanel);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(500);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(Timer); });
    IdleTimer = new QTimer(this);
    IdleTimer->setObjectName(QStringLiteral("IdleTimer"));
    IdleTimer->setInterval(1000);
    SetUpStatusComponents();
    SetUpSessionEnd();

    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
}

// --- creation -------------------------------------------------------------------

void TZIRKMainForm::FormCreate()
{
    // 1. Square buttons; the splash keeps up with us.
    AppActive = true;
    const int side = qMax(MainMenuButton->sizeHint().height(), 24);
    for (TTeSpeedButtonX* b : {MainMenuButton, ShowOnlineUsersButton, BrowseButton, NotesMenuButton, HeadlinesButton})
        b->setFixedSize(side, side);
    if (StartupForm)
        StartupForm->repaint();

    // 2. Status pictures and icon packs.
    HandOffText.clear();
    ApplyStatusIconSet();
    AppendIconPacks();

    // 3. Lists.
    ContactHotKeys.clear();
    HintPictures.clear();
    Contacts.Model().VCardNicks().clear();
    WaitingList.clear();
    LoadOfflineAvatars();
    Agents = std::make_unique<TZIObjects>();

    // 4. Counters and pictures.
    HideCountdown = -1;
    HideLimit = -1;
    UnreadBlink = false;
    Exiting = false;
    OwnStatus = StatusOffline;
    SetIconIndex(Pic::StatusOffline);
    if (ResModule)
        TrayIcon->setIcon(ResModule->Images->Icon(Pic::StatusOffline));
    SetUpTrayIcon();
    Timer->start();

    // 5. Version.
    ClientVersion = ExeFileVersion();
    ClientVersionDated = ClientVersion + QStringLiteral(" (") + QString::fromLatin1(ClientReleaseDate) + u')';

    // 6. Plug-ins come before the session; their callbacks are registered at
    // every log-in.
    LoadPlugins();
    // 7.
    PrefsCallbackId = -1;
    // 8. Start with the desktop session.
    ApplyWindowsStart();
    // 9. The idle monitor; without it auto-away stays off.
    InstallIdleMonitor();

    // 10.
    AutoAway = false;
    SavedStatus = 0;
    SavedStatusMessage.clear();
    PresenceSigned = false;
    SilentStartup = Options().ReadBool("misc/silentstartup", false);
    Contacts.Model().SetForceVCardNicks(Options().ReadBool("misc/forcevcnicks", false));
    AutoReconnect = false;
    Connecting = false;

    // 11.
    FreeUnreadQueues();
    UnreadHeadlines.clear();
    HeadlinesBlink = false;
    Roster->horizontalScrollBar()->setToolTip(QString());
    Roster->verticalScrollBar()->setToolTip(QString());

    // 12.
    CustomPresences.clear();
    TransportsAway.clear();
    ZIRKOptions->OnAccountChange = [this](TZIRKOptions*, const QString& oldAccount, const QString& newAccount) {
        HandleAccountChange(oldAccount, newAccount);
    };

    // 13.
    NotesList.clear();
    AutoJoinRooms.clear();
    VisibleList.clear();
    NotifyList.clear();

    // 14. The session and what lives on it.
    Session = new TZIRS();
    SetHistorySessionPassword([this] { return Session ? Session->Password : QString(); });
    Avatars = new TZIAvatars(Session, HomeDir + QStringLiteral("/Avatars"), &AvatarPictures());
    Avatars->OnAvatar = [](TZIAvatars*, const QString& jid, const QString& hash) {
        BroadcastAvatarChanged(jid, hash);
    };
    ServerInfo = std::make_unique<TZIObject>(Session);
    ServerInfo->OnReady = [this](TZIObject*) { HandleServerInfo(); };
    ServerInfo->OnError = [this](TZIObject*, const QString&, const QString&) { HandleServerInfoError(); };
    Presences = std::make_unique<TZIPresences>(Session);
    Presences->OnChange = [this](TZIPresences*, const QString& jid, int show, TZIPresence* presence,
                                 TZIResource* resource) { HandlePresenceChange(jid, show, presence, resource); };
    SetupContactList();

    // 15.
    ApplyConnectionSettings();

    // 16.
    const QString myJid = Session->GetMyJid();
    const bool autoLogin = Options().ReadBool("server/autologin", true);
    if (!myJid.isEmpty() && myJid != u"@") {
        LoadAccountRoster();
        RebuildContactHotKeys();
        RegisterHotKeys();
        BuildRosterTree();
        LoadUnreadSpool();
        if (Options().ReadBool("showmainwin", true))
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
    OwnStatus = StatusOffline;
    UpdateStatusButton();

    // 18.
    SmileyNames.clear();
    SmileyPictures.clear();
    const QString smileys = Options().ReadValue("lookfeel/smiles", 0, DefaultSmileyPack);
    if (!smileys.isEmpty())
        LoadSmileySet(smileys);
    else
        ClearSmileySet();

    // 19.
    if (!autoLogin)
        ReleaseStartupForm();
    // 20.
    ShowOnlineUsersButton->SetImageIndex(0);
    OfferVCard = true;
    // 21.
    ContactDictionaries.clear();
    if (!AccountFolder().isEmpty())
        LoadWideStringsFromFile(AccountFolder() + QStringLiteral("/aspell"), ContactDictionaries);
    // 22.
    TXForm::CacheInScreenOption();
    // 23.
    TrayMenuOpen = false;
    // 24.
    Options().ReadStrings("CP", CustomPresences);
    RegisterHotKeys();
    // 25.
    TickCount = 1;
}

// --- destruction ----------------------------------------------------------------

void TZIRKMainForm::FormDestroy()
{
    if (!Session)
        return;
    if (ZIRKOptions)
        ZIRKOptions->OnAccountChange = nullptr;
    Timer->stop();
    IdleTimer->stop();
    UnloadActivityMonitor();
    Contacts.Model().VCardNicks().clear();
    ContactHotKeys.clear();
    ClearSmileySet();
    SmileyNames.clear();
    SmileyPictures.clear();
    FreeUnreadQueues();
    CustomPresences.clear();
    VisibleList.clear();
    NotifyList.clear();
    ServerInfo.reset();
    SaveOfflineAvatars();
    Contacts.Model().OfflineAvatars().clear();
    delete Avatars;
    Avatars = nullptr;
    Agents.reset();
    UnreadHeadlines.clear();
    HintPictures.clear();
    NotesList.clear();
    AutoJoinRooms.clear();
    WaitingList.clear();
    if (!AccountFolder().isEmpty() && QDir(AccountFolder()).exists())
        SaveWideStringsToFile(AccountFolder() + QStringLiteral("/aspell"), ContactDictionaries);
    ContactDictionaries.clear();
    Presences.reset();
    // Wait windows hold the session's callbacks.
    FreeWaitForms();
    // Handlers, then plug-ins, each unloading its library.
    FreePlugins();
    SetHistorySessionPassword(nullptr);
    ClearHistoryKey();
    TZIRS* session = Session;
    Session = nullptr;
    delete session;
}

void TZIRKMainForm::closeEvent(QCloseEvent* e)
{
    // Closing only hides the window unless the program is ending.
    if (!Exiting) {
        HideToTray();
        e->ignore();
        return;
    }
    TXForm::closeEvent(e);
    // The program ends with its main window.
    QCoreApplication::quit();
}

// --- account switch ---------------------------------------------------------------

void TZIRKMainForm::HandleAccountChange(const QString& /*oldAccount*/, const QString& /*newAccount*/)
{
    // 1. Offline without the reconnect question.
    if (Online || Session->HasThread()) {
        UserOffline = true;
        OwnStatus = StatusOffline;
        AutoReconnect = false;
        // A connection under way must not go on with the new account's
        // fields.
        Session->Disconnect(!Online);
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
    ApplyConnectionSettings();
    // 5.
    const QString myJid = Session->GetMyJid();
    if (!myJid.isEmpty() && myJid != u"@") {
        LoadAccountRoster();
        BuildRosterTree();
        RebuildContactHotKeys();
        RegisterHotKeys();
        if (Options().ReadBool("showmainwin", true))
            PostMessage(WM_SHOWMAINWINDOW);
        SetCaptionFromJid();
        if (Options().ReadBool("server/autologin", true))
            PostMessage(WM_ZIRKLOGIN);
        BroadcastApplyFont(this);
    } else {
        PostMessage(WM_ZIRKLOGIN);
    }
    // 6. Plug-ins hear of it through their own unit.
    // 7.
    LoadUnreadSpool();
    const QString smileys = Options().ReadValue("lookfeel/smiles", 0, DefaultSmileyPack);
    if (!smileys.isEmpty())
        LoadSmileySet(smileys);
    else
        ClearSmileySet();
    HeadlinesBlink = false;
    UnreadHeadlines.clear();
    FirstHeadlineTime = QDateTime::currentDateTime();
    TXForm::CacheInScreenOption();
}

void TZIRKMainForm::FreeOtherWindows()
{
    for (TXForm* form : TXForm::Forms()) {
        if (form == this || KeptAtAccountSwitch(form))
            continue;
        // Modal dialogs run their own loop; they go when they return.
        if (form->isModal() || form->windowModality() != Qt::NonModal) {
            form->deleteLater();
            continue;
        }
        delete form;
    }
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
    Session->Roster->LoadFromFile(folder + QStringLiteral("/roster.xml"));
}

void TZIRKMainForm::RebuildContactHotKeys()
{
    ContactHotKeys.clear();
    const TZIRoster& roster = *Session->Roster;
    for (int i = 0; i < roster.Count(); ++i) {
        const TZIRosterItem* item = roster.GetItem(i);
        const QString sc = item->GetProperty(QStringLiteral("sc"));
        if (!sc.isEmpty())
            ContactHotKeys.append(item->Jid + u'=' + sc);
    }
}

void TZIRKMainForm::SetCaptionFromJid()
{
    QString caption = OwnBareJid();
    if (caption.isEmpty())
        caption = QStringLiteral("ZIRK");
    SetCaption(caption);
    QApplication::setApplicationDisplayName(caption);
}

// --- lists and files ----------------------------------------------------------------

void TZIRKMainForm::FreeUnreadQueues()
{
    UnreadQueues.clear();
}

void TZIRKMainForm::LoadOfflineAvatars()
{
    QStringList& list = Contacts.Model().OfflineAvatars();
    list.clear();
    LoadWideStringsFromFile(HomeDir + QStringLiteral("/Avatars/offline"), list);
}

void TZIRKMainForm::SaveOfflineAvatars()
{
    if (HomeDir.isEmpty() || !QDir(HomeDir + QStringLiteral("/Avatars")).exists())
        return;
    SaveWideStringsToFile(HomeDir + QStringLiteral("/Avatars/offline"), Contacts.Model().OfflineAvatars());
}

void TZIRKMainForm::ApplyWindowsStart()
{
    zirk::platform::SetAutostart(Options().ReadBool("misc/windowsstart", false),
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
