// The contact list's pop-up menus as the window offers them (the work is
// in mainwindow/contactmenus.h), and the iq stanzas that no callback
// consumed (core/iqdispatch.h), the main menu's avatar window.
#include "mainwindow/mainform.h"

#include "conversations/customconfform.h"
#include "conversations/createmessage.h"
#include "conversations/messageframeread.h"
#include "conversations/singlemessage.h"
#include "conversations/spool.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirs.h"
#include "mainwindow/contactmenus.h"
#include "mainwindow/guiutils.h"
#include "mainwindow/te_controlsx.h"
#include "services/aboutform.h"
#include "services/authreq.h"
#include "services/avatarform.h"
#include "services/chpasswd.h"
#include "services/correspondents.h"
#include "services/dataform.h"
#include "services/dataresult.h"
#include "services/headlines.h"
#include "services/discoform.h"
#include "services/languageform.h"
#include "services/unused.h"
#include "services/vcardform.h"
#include "services/waitform.h"
#include "services/xmlinput.h"

#include <QPointer>
#include <QTreeWidget>

void TZIRKMainForm::SetUpMenus()
{
    m_menus = new TContactMenus(*this);
    // The windows the menus open; an item stays disabled while its routine
    // is empty.
    TContactMenuWindows& windows = m_menus->Windows;
    windows.OpenSubscriptionDialog = [this](const QString& jid) { OpenSubscriptionDialog(jid); };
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
    m_menus->Build();
    QTreeWidget* tree = m_components.Roster;
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& pos) {
        if (QTreeWidgetItem* node = tree->itemAt(pos)) {
            tree->setCurrentItem(node);
            RosterMouseDown(node, tree->viewport()->mapToGlobal(pos));
        }
    });
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] { RosterDblClick(); });
    SetUpRosterEvents();
}

QMenu* TZIRKMainForm::RosterMouseDown(QTreeWidgetItem* node, const QPoint& pos)
{
    return m_menus->RosterMouseDown(node, pos);
}

void TZIRKMainForm::RosterDblClick()
{
    if (QTreeWidgetItem* node = m_components.Roster->currentItem())
        DefaultAction(node);
}

void TZIRKMainForm::DefaultAction(QTreeWidgetItem* node) { m_menus->DefaultAction(node); }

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
    dispatch.ReleasePendingForm = [](const QString& id) {
        TWaitForm* window = PendingForms ? FindPendingForm(id) : nullptr;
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
    // A modal box inside a stanza callback would run the dispatcher again
    // from its own loop: it is shown after the callback returned.
    dispatch.ShowErrorLater = [this](const QString& text) {
        QMetaObject::invokeMethod(
            this, [text] { ThemedMessageBox(text, TMsgDlgType::mtError, mbOK); }, Qt::QueuedConnection);
    };
    // Forms that arrive unasked; the stanza goes on to the later callbacks.
    for (const bool nested : {false, true}) {
        m_protocol.StanzaHandlers.Set(nested ? TStanzaHandler::OpenNestedDataForm : TStanzaHandler::OpenDataForm,
                                      [nested](TXMLTag& tag) {
                                          if (MayOpenFormFrom(tag.GetAttribute("from")))
                                              OpenDataForm(tag, nested);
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

void TZIRKMainForm::MainTodayCorrespondentsItemClick() { ShowCorrespondentsForm(); }

void TZIRKMainForm::MainToolsUnusedItemClick() { ShowUnusedForm(); }

void TZIRKMainForm::MainAboutItemClick() { ShowAboutForm(m_connection.ClientVersionDated); }
