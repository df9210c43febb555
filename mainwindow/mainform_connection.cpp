// The end of a connection: clean-up, the reconnect decision and countdown,
// going offline, exit, the remote log-off and the end of the desktop
// session.
#include "mainwindow/mainform.h"

#include "core/jid.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/xmltag.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "mainwindow/resmodule.h"
#include "mainwindow/startupform.h"
#include "mainwindow/te_controlsx.h"
#include "services/reconnectform.h"
#include "services/waitform.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

namespace {

TZIOptions& Options() { return *ZIRKOptions->Options; }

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
        if (!Exiting || Online)
            WMEndSession();
    });
}

void TZIRKMainForm::WMDisconnected()
{
    // 1.
    WaitingList.clear();
    Presences->Clear();
    UpdateOnlineButtons(false);
    OwnStatus = StatusOffline;
    Online = false;
    Connecting = false;
    ShowEventIcon(-1);
    // 2. / 3.
    ReleaseStartupForm();
    FreeWaitForms();
    HintPictures.clear();
    // 4.
    if (Exiting) {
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
        LoadUnreadSpool();
    }
    ShowOnlineUsersButton->SetDown(false);
    BuildRosterTree();
    UpdateStatusButton();
    // 6.
    if (UserOffline) {
        UserOffline = false;
        return;
    }
    // A refused certificate is offered before anything else.
    if (OfferCertificate())
        return;
    // 7.
    const bool allowed = !IsRequestErrorCode(LastErrorCode);
    if (LastErrorText.isEmpty())
        LastErrorText = Msg("main_Disconnected");
    if (allowed && (SilentStartup || AutoReconnect) && Options().ReadBool("misc/reconnect", true)) {
        ReconnectCountdown = ReconnectSeconds;
        IdleTimer->start();
        return;
    }
    switch (ShowReconnectDialog(LastErrorText.toLocal8Bit(), allowed)) {
    case ReconnectRetry:
        PostMessage(WM_ZIRKLOGIN);
        break;
    case ReconnectSilent:
        AutoReconnect = true;
        PostMessage(WM_ZIRKLOGIN);
        break;
    case ReconnectReleased:
        break;
    default:
        Connecting = false;
        break;
    }
}

void TZIRKMainForm::IdleTimerTimer()
{
    if (ReconnectCountdown <= 0) {
        IdleTimer->stop();
        PostMessage(WM_ZIRKLOGIN);
        return;
    }
    if (ReconnectCountdown % 5 == 0)
        StateButton->SetCaption(OwnStatusMessage + u'\n' + Msg("main_Reconnect_in") + u' '
                                + QString::number(ReconnectCountdown) + u's');
    --ReconnectCountdown;
}

void TZIRKMainForm::ReleaseReconnectDialog()
{
    if (TReconnectForm* form = OpenReconnectForm())
        form->Release();
}

void TZIRKMainForm::StatusOfflineItemClick()
{
    UserOffline = true;
    OwnStatus = StatusOffline;
    AutoReconnect = false;
    if (Online || Session->HasThread()) {
        Session->Disconnect(!Online);
    } else {
        // Nothing to end: a countdown or a question just stops.
        IdleTimer->stop();
        UserOffline = false;
        UpdateStatusButton();
    }
}

void TZIRKMainForm::StateAbortItemClick()
{
    IdleTimer->stop();
    StatusOfflineItemClick();
    OwnStatus = StatusOffline;
    AutoReconnect = false;
}

void TZIRKMainForm::MainExitItemClick()
{
    hide();
    Exiting = true;
    if (Online || Session->HasThread())
        StatusOfflineItemClick();
    else
        close();
}

void TZIRKMainForm::WMQueryEndSession()
{
    Exiting = true;
    if (Online || Session->HasThread())
        StatusOfflineItemClick();
    else
        close();
}

void TZIRKMainForm::WMEndSession() { WMQueryEndSession(); }

void TZIRKMainForm::UserLogoffItemClick()
{
    IZISession* session = StatusTarget();
    if (!session || MenuJid.isEmpty())
        return;
    TOwnResources::RequestLogoff(*session, MenuJid);
}

bool TZIRKMainForm::HandleLogoffRequest(TXMLTag& tag) { return OwnResources.HandleLogoffRequest(tag); }
