// The end of a connection: clean-up, the reconnect decision and countdown,
// going offline, exit, the remote log-off and the end of the desktop
// session.
#include "mainwindow/mainform.h"

#include "conversations/roomrouting.h"

#include "core/jid.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/xmltag.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/resmodule.h"
#include "gui/startupform.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"
#include "services/reconnectform.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

namespace {

constexpr int ReconnectSeconds = 30;

// Codes of the server that rule out a reconnect by ourselves ("400"-"409").
bool IsRequestErrorCode(const QString& code)
{
    return code.size() == 3 && code.startsWith(QStringLiteral("40"));
}

}  // namespace

void TZIRKMainForm::SetUpSessionEnd()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { WMQueryEndSession(); });
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
        if (!m_connection.Exiting || Online)
            WMEndSession();
    });
}

void TZIRKMainForm::WMDisconnected()
{
    // The server was never reached (its name, the connection or the wait
    // failed): the question says what to check.
    const bool unreached = m_connection.Connecting && m_connection.LastErrorCode == u"-1"
                           && !m_connection.LastErrorText.isEmpty();
    // 1.
    m_lists.WaitingList.clear();
    m_connection.Presences->Clear();
    UpdateOnlineButtons(false);
    m_status.OwnStatus = StatusOffline;
    Online = false;
    m_connection.Connecting = false;
    // A registration that made no account is asked for again next time;
    // one the server took is done, whatever became of the log-in.
    if (m_connection.NewAccount) {
        m_connection.NewAccount = false;
        if (!Session->Registered)
            AccountOptions()->WriteBool("server/newaccount", true);
    }
    ShowEventIcon(-1);
    // 2. / 3.
    ReleaseStartupForm();
    FreeRoomWindows();
    FreeWaitForms();
    m_contactView.HintPictures.clear();
    // Plug-ins learn of every way offline, a lost connection too, before
    // any question below.
    NotifyPluginsStatusChanged();
    // 4.
    if (m_connection.Exiting) {
        close();
        return;
    }
    // 5.
    BroadcastOwnStatusChanged();
    ApplyConnectionSettings();
    const QString myJid = Session->GetMyJid();
    if (!myJid.isEmpty() && myJid != u"@") {
        LoadAccountRoster();
        RebuildContactHotKeys();
        RegisterHotKeys();
        // Thousands of files are not read again to give the same queues.
        if (UnreadQueuesMatchSpool())
            m_messages.UnreadBlink = true;
        else
            LoadUnreadSpool();
    }
    m_components.ShowOnlineUsersButton->SetDown(false);
    BuildRosterTree();
    UpdateStatusButton();
    // 6.
    if (m_connection.UserOffline) {
        m_connection.UserOffline = false;
        return;
    }
    // A refused certificate is offered before anything else.
    if (OfferCertificate())
        return;
    // 7.
    const bool allowed = !IsRequestErrorCode(m_connection.LastErrorCode);
    if (m_connection.LastErrorText.isEmpty())
        m_connection.LastErrorText = Msg("main_Disconnected");
    if (allowed && (m_connection.SilentStartup || m_connection.AutoReconnect) &&
        AccountOptions()->ReadBool("misc/reconnect", true)) {
        m_connection.ReconnectCountdown = ReconnectSeconds;
        m_components.IdleTimer->start();
        return;
    }
    // A refused log-in is the account's to correct: the question names the
    // refusal and leads to the account settings; so does a server never
    // reached, whose countdown goes on.
    QString text = allowed ? m_connection.LastErrorText : RefusalText();
    if (allowed && unreached)
        text += u'\n' + Msg("main_Check_connection");
    switch (ShowReconnectDialog(text.toLocal8Bit(), allowed, !allowed || unreached)) {
    case ReconnectRetry:
        PostMessage(WM_ZIRKLOGIN);
        break;
    case ReconnectSilent:
        m_connection.AutoReconnect = true;
        PostMessage(WM_ZIRKLOGIN);
        break;
    case ReconnectSettings:
        m_connection.Connecting = false;
        OpenAccountSettings();
        break;
    case ReconnectReleased:
        break;
    default:
        m_connection.Connecting = false;
        break;
    }
}

void TZIRKMainForm::IdleTimerTimer()
{
    if (m_connection.ReconnectCountdown <= 0) {
        m_components.IdleTimer->stop();
        PostMessage(WM_ZIRKLOGIN);
        return;
    }
    if (m_connection.ReconnectCountdown % 5 == 0)
        m_components.StateButton->SetCaption(m_status.OwnStatusMessage + u'\n' + Msg("main_Reconnect_in") + u' '
                                + QString::number(m_connection.ReconnectCountdown) + u's');
    --m_connection.ReconnectCountdown;
}

void TZIRKMainForm::ReleaseReconnectDialog()
{
    if (TReconnectForm* form = OpenReconnectForm())
        form->Release();
}

void TZIRKMainForm::StatusOfflineItemClick()
{
    m_connection.UserOffline = true;
    m_status.OwnStatus = StatusOffline;
    m_connection.AutoReconnect = false;
    if (Online || Session->HasThread()) {
        // Told while the connection lasts, so plug-ins can still tell peers.
        if (Online)
            NotifyPluginsStatusChanged();
        Session->Disconnect(!Online);
    } else {
        // Nothing to end: a countdown or a question just stops.
        m_components.IdleTimer->stop();
        m_connection.UserOffline = false;
        UpdateStatusButton();
    }
}

void TZIRKMainForm::StateAbortItemClick()
{
    m_components.IdleTimer->stop();
    StatusOfflineItemClick();
    m_status.OwnStatus = StatusOffline;
    m_connection.AutoReconnect = false;
}

void TZIRKMainForm::MainExitItemClick()
{
    hide();
    m_connection.Exiting = true;
    // What the server sent until it closes is stored, not handled.
    Session->Ending = true;
    if (Online || Session->HasThread())
        StatusOfflineItemClick();
    else
        close();
}

void TZIRKMainForm::WMQueryEndSession()
{
    m_connection.Exiting = true;
    Session->Ending = true;
    if (Online || Session->HasThread())
        StatusOfflineItemClick();
    else
        close();
}

void TZIRKMainForm::WMEndSession() { WMQueryEndSession(); }

void TZIRKMainForm::UserLogoffItemClick()
{
    IZISession* session = StatusTarget();
    if (!session || m_contactView.MenuJid.isEmpty())
        return;
    TOwnResources::RequestLogoff(*session, m_contactView.MenuJid);
}

bool TZIRKMainForm::HandleLogoffRequest(TXMLTag& tag) { return m_protocol.OwnResources.HandleLogoffRequest(tag); }
