// The program's one export: the host interface of the main window for a
// plug-in that asks the program itself; none without a main window.
#include "mainwindow/mainform.h"

extern "C" __attribute__((visibility("default"))) void ZIRKMainModule(IZIRK** host)
{
    if (host)
        *host = ZIRKMainForm ? ZIRKMainForm->HostInterface() : nullptr;
}
