// Preloaded into a Qt program (LD_PRELOAD): ends it the moment its first
// window is on screen, exactly as the floor program ends (firstwindow.h).
// The program itself is not changed.
#include "bench/firstwindow.h"

#include <QCoreApplication>

namespace {

void Watch()
{
    static int self;
    zirk::bench::QuitWhenFirstWindowShown(&self);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Watch)
