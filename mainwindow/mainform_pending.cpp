// Operations of the main window that belong to other concerns (contact
// list, status, tray and hot keys, unread queue, rooms, plug-ins, the end of
// a connection). Until each has its own file here, these keep the log-in
// working with the least that does: each moves out when its file is built.
#include "mainwindow/mainform.h"

#include "core/history.h"
#include "core/zimessage.h"
#include "core/language.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "mainwindow/resmodule.h"
#include "mainwindow/startupform.h"
#include "mainwindow/te_controlsx.h"
#include "services/waitform.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTreeWidgetItem>

void TZIRKMainForm::UpdateOnlineButtons(bool) {}
void TZIRKMainForm::JoinRoomHidden(const QString&, const QString&) {}
void TZIRKMainForm::ReleaseReconnectDialog() {}

// Until the message reader comes, an unread queue is shown in the contact
// list of the main window.
void TZIRKMainForm::OpenMessageQueue(TZIMessages*)
{
    WMShowMainWindow();
}

void TZIRKMainForm::MainExitItemClick()
{
    hide();
    Exiting = true;
    UserOffline = true;
    OwnStatus = StatusOffline;
    AutoReconnect = false;
    if (Online || Session->HasThread())
        Session->Disconnect(!Online);
    else
        close();
}

void TZIRKMainForm::UpdateStatusButton()
{
    StateButton->SetImageIndex(OwnStatus >= 0 ? OwnStatus : StatusAway);
}

void TZIRKMainForm::ResendPresence()
{
    if (!Online || OwnStatus == StatusOffline)
        return;
    if (OwnStatus == StatusInvisible)
        SendPresence(*Session, QString(), 7, 0, OwnStatusMessage, Priority, QString(), QString());
    else
        SendPresence(*Session, QString(), PresenceAvailable, qBound(0, OwnStatus, 4), OwnStatusMessage, Priority,
                     QString(), QString());
    UpdateStatusButton();
    BroadcastOwnStatusChanged();
}

void TZIRKMainForm::WMShowMainWindow()
{
    show();
    raise();
    activateWindow();
}

void TZIRKMainForm::WMDisconnected()
{
    WaitingList.clear();
    Presences->Clear();
    UpdateOnlineButtons(false);
    OwnStatus = StatusOffline;
    Online = false;
    Connecting = false;
    SetIconIndex(Pic::StatusOffline);
    ReleaseStartupForm();
    FreeWaitForms();
    HintPictures.clear();
    if (Exiting) {
        close();
        return;
    }
    BroadcastOwnStatusChanged();
    ApplyConnectionSettings();
    const QString myJid = Session->GetMyJid();
    if (!myJid.isEmpty() && myJid != u"@") {
        LoadAccountRoster();
        RebuildContactHotKeys();
        RegisterHotKeys();
        LoadUnreadSpool();
    }
    BuildRosterTree();
    UpdateStatusButton();
    if (UserOffline) {
        UserOffline = false;
        return;
    }
    if (OfferCertificate())
        return;
    if (LastErrorText.isEmpty())
        LastErrorText = Msg("main_Disconnected");
    StateButton->SetCaption(LastErrorText);
}
