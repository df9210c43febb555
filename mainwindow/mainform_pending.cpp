// Operations of the main window that belong to other concerns (contact
// list, status, tray and hot keys, unread queue, rooms, plug-ins, the end of
// a connection). Until each has its own file here, these keep the log-in
// working with the least that does: each moves out when its file is built.
#include "mainwindow/mainform.h"

#include "core/history.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "mainwindow/resmodule.h"
#include "mainwindow/startupform.h"
#include "mainwindow/te_controlsx.h"
#include "services/waitform.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTreeWidgetItem>

void TZIRKMainForm::JoinRoomHidden(const QString&, const QString&) {}

// Until the message reader comes, an unread queue is shown in the contact
// list of the main window.
void TZIRKMainForm::OpenMessageQueue(TZIMessages*)
{
    WMShowMainWindow();
}

void TZIRKMainForm::WMShowMainWindow()
{
    show();
    raise();
    activateWindow();
}

