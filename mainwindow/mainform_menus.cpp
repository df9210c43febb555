// The contact list's pop-up menus as the window offers them (the work is
// in mainwindow/contactmenus.h), and the iq stanzas that no callback
// consumed (core/iqdispatch.h), the main menu's avatar window, the contact
// imports and the notes menu.
#include "mainwindow/mainform.h"

#include "conversations/customconfform.h"
#include "conversations/createmessage.h"
#include "conversations/messageframeread.h"
#include "conversations/singlemessage.h"
#include "conversations/spool.h"
#include "core/pgpservice.h"
#include "core/servicefeatures.h"
#include "core/xmltag.h"
#include "core/ziobject.h"
#include "core/jidfiles.h"
#include "core/language.h"
#include "core/loginoptions.h"
#include "core/zirkoptions.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/rvaspell.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/waitform.h"
#include "mainwindow/accountcontext.h"
#include "mainwindow/contactmenus.h"
#include "mainwindow/contacttreeview.h"
#include "services/aboutform.h"
#include "services/accimport.h"
#include "services/authreq.h"
#include "services/avatarform.h"
#include "services/browser.h"
#include "services/chpasswd.h"
#include "services/comments.h"
#include "services/correspondents.h"
#include "services/clbimport.h"
#include "services/dataform.h"
#include "services/dataresult.h"
#include "services/headlines.h"
#include "services/icqimport.h"
#include "services/importlist.h"
#include "services/discoform.h"
#include "services/hotkeyedit.h"
#include "services/infoanswer.h"
#include "services/languageform.h"
#include "services/preferences.h"
#include "services/registersevice.h"
#include "services/search.h"
#include "services/smssend.h"
#include "services/transcode.h"
#include "services/unused.h"
#include "services/stickyform.h"
#include "services/vcardform.h"
#include "services/xmlinput.h"

#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <tuple>

namespace {

// The preferences window's PGP page and dictionary list reach OpenPGP and
// the spell checker through these.
void ConnectPreferencesPages()
{
    using zirk::platform::PgpKey;
    using zirk::platform::PgpKeyFilter;
    TPreferencesPgp& pgp = TPreferencesForm::Pgp;
    // 4: the toolkit is not there.
    pgp.LoadState = [] { return PgpAvailable() ? 0 : 4; };
    pgp.Version = [] { return zirk::platform::Pgp::Version(); };
    pgp.ListKeys = [](bool signing, QList<TPgpKeyEntry>& keys) {
        if (!PgpAvailable())
            return false;
        keys.clear();
        for (const PgpKey& key : PgpService().ListKeys(signing ? PgpKeyFilter::CanSign : PgpKeyFilter::CanEncrypt)) {
            TPgpKeyEntry entry;
            entry.KeyId = QStringLiteral("0x") + QString::fromLatin1(key.KeyId.right(8)).toUpper();
            entry.UserId = key.UserId;
            entry.SizeText = QString::fromLatin1(key.Size);
            entry.Algorithm = key.Algorithm;
            keys.append(entry);
        }
        return true;
    };
    TPreferencesForm::Dictionaries = [] {
        TRVASpell speller;
        return speller.GetDictionaries();
    };
}

}  // namespace

void TZIRKMainForm::SetUpMenus()
{
    m_menus = new TContactMenus(*this);
    FillMainFormOpeners(*this, m_menus->Windows);
    // The windows the menus open; an item stays disabled while its routine
    // is empty.
    TContactMenuWindows& windows = m_menus->Windows;
    windows.OpenSubscriptionDialog = [this](const QString& jid) {
        RequestOpenedVCard(jid);
        OpenSubscriptionDialog(jid);
    };
    windows.ShowHistory = [](const QString& jid) { OpenHistoryWindow(jid); };
    windows.SearchHistory = [](const QString& jid) { SearchHistoryWindow(jid); };
    windows.StartAddContact = [this](const QString& jid, const QString& group) {
        ShowAddContact(jid, QString(), group, false);
    };
    windows.StartAddThroughGateway = [this](const QString& jid, const QString& name) { AddThroughGateway(jid, name); };
    SetUpVCardWindow();
    windows.ShowVCard = [](const QString& jid) { ShowVCard(jid); };
    windows.ShowDiscoInfo = [](const QString& jid) { ShowDiscoInfo(jid, QString()); };
    windows.ConfigureService = [](const QString& jid) { RequestDataForm(jid, QString()); };
    windows.ShowJoinDialog = [](const QString& server, const QString& room) { ShowJoinDialog(server, room); };
    // Comments and code pages stay in the local roster copy when the server
    // drops the property element.
    windows.ShowComments = [](const QString& jid, const QString& comments) { ::ShowComments(jid, comments); };
    windows.ShowTranscoding = [](const QString& jid, const QString& caption) { ::ShowTranscoding(jid, caption); };
    windows.SendSms = [](const QString& jid) { ShowSmsSend(jid); };
    // The message composer and the reader of queued messages, also for the
    // windows that answer or forward a message.
    windows.OpenComposer = [](const QString& jid) { OpenComposer(jid); };
    windows.OpenComposerTo = [](const QString& caption, const QStringList& jids) {
        OpenComposer(caption, QString(), QString(), &jids);
    };
    windows.OpenMessageQueue = [this](TZIMessages* queue) { OpenMessageQueue(queue); };
    SingleMessageComposer = [](const QString& to, const QString& body, const QString& quoted) {
        OpenComposer(to, body, quoted);
    };
    AuthReqOpenComposer = [](const QString& jid) { OpenComposer(jid); };
    ReadFrameComposer = [](const QString& jid) { OpenComposer(jid); };
    // An invitation's Ok opens the join dialog with its password filled in.
    ReadFrameJoinRoom = [](const QString& server, const QString& room, const QString& password) {
        ShowJoinDialog(server, room, QString(), password);
    };
    m_components.HeadlinesButton->OnClick = [] { OpenHeadlinesWindow(); };
    windows.VerifySign = [this](const QString& jid) { VerifyPresenceSignature(jid); };
    windows.EditHotkey = [this](const QString& jid) { UserHotkeyItemClick(jid); };
    windows.OpenBrowser = [](const QString& jid) { OpenBrowser(jid); };
    windows.RequestVersion = [this](const QString& jid) { RequestVersion(jid); };
    windows.RequestTime = [this](const QString& jid) { RequestTime(jid); };
    windows.RequestLastActivity = [this](const QString& jid) { RequestLastActivity(jid); };
    windows.StartRegistration = [](const QString& jid, const QString& name) { StartRegistration(jid, name); };
    windows.StartSearch = [](const QString& jid, const QString& name) { StartSearch(jid, name); };
    m_components.BrowseButton->OnClick = [this] { BrowseButtonClick(); };
    // Main menu entries of the known services, before the plug-in items.
    QAction* before = m_components.MainMenu->findChild<QAction*>(QStringLiteral("MainSeparator1"));
    for (auto [menu, name, caption] : {std::tuple{&m_components.MainFindContactMenu, "MainFindContactMenu", "Find contact"},
                                       std::tuple{&m_components.MainRegisterServiceMenu, "MainRegisterServiceMenu",
                                                  "Register service"}}) {
        *menu = new QMenu(m_components.MainMenu);
        (*menu)->setObjectName(QLatin1String(name));
        (*menu)->setTitle(QLatin1String(caption));
        m_components.MainMenu->insertMenu(before, *menu);
    }
    connect(m_components.MainMenu, &QMenu::aboutToShow, this, [this] { FillServiceMenus(); });
    BuildMainMenu();
    TContactTreeView* tree = m_components.Roster;
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& pos) {
        if (TRosterNode* node = tree->itemAt(pos)) {
            tree->setCurrentItem(node);
            RosterMouseDown(node, tree->viewport()->mapToGlobal(pos));
        }
    });
    connect(tree, &TContactTreeView::itemDoubleClicked, this, [this] { RosterDblClick(); });
    SetUpRosterEvents();
    SetUpDragDrop();
    ConnectPreferencesPages();
    SetUpImportAndNotesMenus();
}

QMenu* TZIRKMainForm::RosterMouseDown(TRosterNode* node, const QPoint& pos)
{
    return m_menus->RosterMouseDown(node, pos);
}

void TZIRKMainForm::RosterDblClick()
{
    if (TRosterNode* node = m_components.Roster->currentItem())
        DefaultAction(node);
}

void TZIRKMainForm::DefaultAction(TRosterNode* node) { m_menus->DefaultAction(node); }

void TZIRKMainForm::TidyMenuSeparators(QMenu* menu) { ::TidyMenuSeparators(menu); }

void TZIRKMainForm::ContactIconItemClick(QAction* item) { m_menus->ContactIconItemClick(item); }

void TZIRKMainForm::MoveToGroupClick(QAction* item) { m_menus->MoveToGroupClick(item); }

void TZIRKMainForm::SetAvatarBackground(const QString& jid, RichViewBase* view)
{
    m_menus->SetAvatarBackground(jid, view);
}

// ---- iq stanzas nobody handled --------------------------------------------------------

void TZIRKMainForm::SetUpIqDispatch()
{
    TIqDispatch& dispatch = m_protocol.IqDispatch;
    dispatch.RouteToRoom = [this](const TXMLTag& tag) {
        TJidForm* room = m_contactHost.FindRoomWindow(tag.GetAttribute("from"));
        if (!room)
            return false;
        // The room window shows what concerns it: RoomIq(QString xml).
        QMetaObject::invokeMethod(room, "RoomIq", Qt::DirectConnection, Q_ARG(QString, tag.ToXml()));
        return true;
    };
    dispatch.QueueError = [this](std::unique_ptr<TZIMessage> message) { QueueUnread(std::move(message)); };
    dispatch.ReleasePendingForm = [this](const QString& id, const QString& from) {
        TWaitForm* window = FindPendingForm(id, from, Session ? Session->GetMyJid() : QString());
        if (!window)
            return false;
        // The window holds a callback of the list being walked: it goes
        // once this stanza's dispatch has ended.
        RemovePendingForm(window);
        window->hide();
        QPointer<TWaitForm> later = window;
        QMetaObject::invokeMethod(
            window, [later] {
                if (later)
                    later->Release();
            },
            Qt::QueuedConnection);
        return true;
    };
    // Shown after the callback returned, never blocking the dispatch.
    dispatch.ShowErrorLater = [](const QString& text) {
        ThemedNotice(QStringLiteral("main/iqerror"), text, TMsgDlgType::mtError);
    };
    // Told once per account and server: the picture travels in the vCard
    // all the same, and every later save would be refused alike.
    dispatch.OwnAvatarRefused = [this](const QString& reason) {
        TZIOptions& options = *ZIRKOptions->Options;
        const QString server = Session ? Session->Server.toLower() : QString();
        if (!server.isEmpty() && options.ReadValue("avatar/refusedby", 0, QString()) == server)
            return;
        options.WriteValue("avatar/refusedby", 0, server);
        ThemedNotice(QStringLiteral("main/avatarerror"),
                     WideFormat(Msg("main_The_server_did_not_store_your_avatar___s"), {reason}),
                     TMsgDlgType::mtWarning);
    };
    // Forms that arrive unasked; the stanza goes on to the later callbacks.
    for (const bool nested : {false, true}) {
        m_protocol.StanzaHandlers.Set(nested ? TStanzaHandler::OpenNestedDataForm : TStanzaHandler::OpenDataForm,
                                      [nested](TXMLTag& tag) {
                                          OpenOrHoldDataForm(tag, nested);
                                          return false;
                                      });
    }
    m_protocol.StanzaHandlers.Set(TStanzaHandler::ShowDataFormResult,
                                  [](TXMLTag& tag) { return ShowDataFormResult(tag); });
    m_protocol.StanzaHandlers.Set(TStanzaHandler::ReleaseWaitFormOnAnswer,
                                  [this](TXMLTag& tag) { return ReleaseWaitFormOnAnswer(tag); });
    if (Session)
        Session->OnIQ = [this](TZIRS*, TXMLTag& tag) { HandleSessionIq(tag); };
}

void TZIRKMainForm::HandleSessionIq(TXMLTag& tag) { m_protocol.IqDispatch.HandleSessionIq(tag); }

bool TZIRKMainForm::ReleaseWaitFormOnAnswer(TXMLTag& tag)
{
    return m_protocol.IqDispatch.ReleaseWaitFormOnAnswer(tag);
}

void TZIRKMainForm::MainToolsAvatarItemClick() { ShowAvatarForm(); }

void TZIRKMainForm::MainToolsPasswordItemClick() { ShowPasswordChange(); }

void TZIRKMainForm::MainToolsDirectXMLinputItemClick() { ShowXmlConsole(); }

void TZIRKMainForm::MainToolsLanguageItemClick() { ShowLanguageForm(); }

void TZIRKMainForm::MainToolsPreferencesItemClick()
{
    // Nothing while signing in.
    ShowPreferences();
}

void TZIRKMainForm::UserHotkeyItemClick(const QString& jid)
{
    TZIRosterItem* item = Session && Session->Roster ? Session->Roster->Find(jid) : nullptr;
    if (!item)
        return;
    THotKeyEditForm editor;
    editor.HotKey->SetHotKey(QKeySequence::fromString(item->GetProperty(QStringLiteral("sc")), QKeySequence::PortableText));
    if (editor.exec() != QDialog::Accepted)
        return;
    item->SetProperty(QStringLiteral("sc"), editor.HotKey->HotKeyText());
    IZISession* keep = item->Session;
    item->Session = m_menus->Session();
    item->SendUpdate();
    item->Session = keep;
    RebuildContactHotKeys();
    RegisterHotKeys();
}

void TZIRKMainForm::BrowseButtonClick()
{
    if (Session)
        OpenBrowser(Session->Server);
}

void TZIRKMainForm::RequestVersion(const QString& jid) { RequestInfo(TInfoKind::Version, jid); }

void TZIRKMainForm::RequestTime(const QString& jid) { RequestInfo(TInfoKind::Time, jid); }

void TZIRKMainForm::RequestLastActivity(const QString& jid) { RequestInfo(TInfoKind::Last, jid); }

void TZIRKMainForm::FillServiceMenus()
{
    const bool online = Online && !m_connection.Connecting;
    QMenu* find = m_components.MainFindContactMenu;
    QMenu* reg = m_components.MainRegisterServiceMenu;
    find->clear();
    reg->clear();
    const TZIObjects* agents = m_connection.Agents.get();
    for (int i = 0; online && agents && i < agents->Count(); ++i) {
        const TZIObject* agent = agents->GetItem(i);
        const QString caption = agent->Name.isEmpty() ? agent->Jid : agent->Name;
        const QIcon icon = ResModule && ResModule->Images ? ResModule->Images->Icon(DiscoImageIndex(agent)) : QIcon();
        const auto add = [this, i, &caption, &icon](QMenu* menu, void (TZIRKMainForm::*click)(QAction*)) {
            QAction* item = menu->addAction(icon, caption);
            item->setData(i);
            connect(item, &QAction::triggered, this, [this, item, click] { (this->*click)(item); });
        };
        if (OffersSearch(*agent))
            add(find, &TZIRKMainForm::FindContactClick);
        if (OffersRegistration(*agent))
            add(reg, &TZIRKMainForm::RegisterServiceClick);
    }
    find->menuAction()->setVisible(!find->isEmpty());
    reg->menuAction()->setVisible(!reg->isEmpty());
}

void TZIRKMainForm::FindContactClick(QAction* item)
{
    const TZIObject* agent = m_connection.Agents ? m_connection.Agents->GetItem(item->data().toInt()) : nullptr;
    if (agent)
        StartSearch(agent->Jid, agent->Name);
}

void TZIRKMainForm::RegisterServiceClick(QAction* item)
{
    const TZIObject* agent = m_connection.Agents ? m_connection.Agents->GetItem(item->data().toInt()) : nullptr;
    if (agent)
        StartRegistration(agent->Jid, agent->Name);
}
void TZIRKMainForm::MainTodayCorrespondentsItemClick() { ShowCorrespondentsForm(); }

void TZIRKMainForm::MainToolsUnusedItemClick() { ShowUnusedForm(); }

void TZIRKMainForm::MainAboutItemClick() { ShowAboutForm(m_connection.ClientVersionDated); }

// ---- contact imports and notes -------------------------------------------------------

namespace {

constexpr int NoteEntryImage = 138;
constexpr int AddNoteImage = 139;

}  // namespace

void TZIRKMainForm::SetUpImportAndNotesMenus()
{
    TMainFormComponents& c = m_components;
    c.MainImportMenu = new QMenu(QStringLiteral("Import contacts"), c.MainMenu);
    c.MainImportMenu->setObjectName(QStringLiteral("MainImportMenu"));
    c.MainMenu->insertMenu(c.MainToolsMenu->menuAction(), c.MainImportMenu)
        ->setObjectName(QStringLiteral("MainImportItem"));
    c.MainImportICQItem = MakeItem(c.MainImportMenu, "MainImportICQItem", QStringLiteral("From ICQ contacts"));
    connect(c.MainImportICQItem, &QAction::triggered, this, [this] { MainImportICQItemClick(); });
    c.MainImportContactsFromCLBFileItem =
        MakeItem(c.MainImportMenu, "MainImportContactsFromCLBFileItem", QStringLiteral("From .clb file"));
    connect(c.MainImportContactsFromCLBFileItem, &QAction::triggered, this,
            [this] { MainImportContactsFromCLBFileItemClick(); });
    c.MainImportAccountMenu = new QMenu(QStringLiteral("From another account"), c.MainImportMenu);
    c.MainImportAccountMenu->setObjectName(QStringLiteral("MainImportAccountMenu"));
    c.MainImportMenu->addMenu(c.MainImportAccountMenu)->setObjectName(QStringLiteral("MainImportAccountItem"));
    c.MainImportContactsFromRosterxmlFileItem =
        MakeItem(c.MainImportMenu, "MainImportContactsFromRosterxmlFileItem", QStringLiteral("From roster.xml"));
    connect(c.MainImportContactsFromRosterxmlFileItem, &QAction::triggered, this,
            [this] { MainImportContactsFromRosterxmlFileItemClick(); });
    connect(c.NotesMenu, &QMenu::aboutToShow, this, [this] { NotesMenuPopup(); });
}

void TZIRKMainForm::PrepareImportMenu()
{
    TMainFormComponents& c = m_components;
    c.MainImportMenu->menuAction()->setVisible(Online);
    c.MainImportAccountMenu->clear();
    if (!Online || !ZIRKOptions || !ZIRKOptions->Options)
        return;
    for (const QString& account : TLoginOptions(*ZIRKOptions->Options).AccountList()) {
        if (account == ZIRKOptions->Account || account == QLatin1String(DefaultAccountSection))
            continue;
        QAction* item = c.MainImportAccountMenu->addAction(account);
        item->setData(account);
        connect(item, &QAction::triggered, this, [this, account] { ImportFromAccount(account); });
    }
    c.MainImportAccountMenu->menuAction()->setVisible(!c.MainImportAccountMenu->isEmpty());
}

void TZIRKMainForm::MainImportICQItemClick() { ShowIcqImport(); }

void TZIRKMainForm::MainImportContactsFromCLBFileItemClick() { ShowCLBImport(); }

void TZIRKMainForm::MainImportContactsFromRosterxmlFileItemClick()
{
    const QString fileName =
        ImportOpenFileName ? ImportOpenFileName(QString(), QString(), QStringLiteral("Roster files (roster.xml)"))
                           : QString();
    if (!fileName.isEmpty())
        ImportRosterFile(fileName);
}

void TZIRKMainForm::ImportFromAccount(const QString& account)
{
    if (!ZIRKOptions || !ZIRKOptions->Options)
        return;
    const TLoginOptions options(*ZIRKOptions->Options);
    const QString jid = options.Read(account, "user/name", QString()) + u'@'
                        + options.Read(account, "server/host", QString());
    ImportRosterFile(::AccountFolder(jid) + QStringLiteral("/roster.xml"));
}

void TZIRKMainForm::NotesMenuPopup()
{
    QMenu* menu = m_components.NotesMenu;
    menu->clear();
    for (const QString& entry : m_lists.NotesList) {
        const qsizetype eq = entry.indexOf(u'=');
        bool ok = false;
        const int number = entry.left(eq).toInt(&ok);
        if (eq < 0 || !ok || number < 0)
            continue;
        QString title = entry.mid(eq + 1);
        if (title.isEmpty())
            title = Msg("main_Note_") + WideFormatLines(Msg("sticky_Note__s"), {QString::number(number)});
        QAction* item = menu->addAction(title);
        if (ResModule && ResModule->Images)
            item->setIcon(ResModule->Images->Icon(NoteEntryImage));
        item->setObjectName(QStringLiteral("NoteItem"));
        item->setData(number);
        connect(item, &QAction::triggered, this, [this, number] { NoteClick(number); });
    }
    if (!menu->isEmpty())
        menu->addSeparator();
    QAction* add = menu->addAction(Msg("main_Add_note"));
    if (ResModule && ResModule->Images)
        add->setIcon(ResModule->Images->Icon(AddNoteImage));
    add->setObjectName(QStringLiteral("AddNoteItem"));
    connect(add, &QAction::triggered, this, [this] { AddNote(); });
}

void TZIRKMainForm::NoteClick(int number)
{
    if (TStickyForm* open = FindStickyForm(number)) {
        if (open->Loaded())
            open->show();
        return;
    }
    (new TStickyForm())->OpenNote(number);
}

void TZIRKMainForm::AddNote()
{
    const int number = FreeNoteNumber(m_lists.NotesList);
    m_lists.NotesList.append(QString::number(number) + QStringLiteral("=Note ") + QString::number(number));
    (new TStickyForm())->OpenNote(number);
    SavePreferences();
}
