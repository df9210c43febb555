#pragma once
// An X server of the test program's own (Xvfb, 1280x900 unless
// ZIRK_TEST_SCREEN says otherwise) with a window
// manager (openbox), started before the application and stopped after it.
// Without them Running() is false and Error() says why.
#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

namespace zirk::test {

bool StartXDisplay();
void StopXDisplay();
bool XDisplayRunning();
// Why there is no X server ("" when there is one).
QString XDisplayError();

// Runs an X tool (xdotool, xprop, xwininfo) on the display; its output,
// empty when it failed.
QString RunXTool(const QString& tool, const QStringList& args);

// A top-level window as the window manager has it, in the screen's pixels.
struct TXWindow
{
    QString Id;
    QString Title;
    QRect Client;
    // Its frame (_NET_FRAME_EXTENTS around the client); empty until the
    // window manager has framed the window.
    QRect Frame;
};
TXWindow ReadXWindow(const QString& id);
// The shown top-level windows of the process pid.
QList<TXWindow> ProgramWindows(qint64 pid);
// Waits (the event loop running, at most waitMs) for a shown window of the
// process whose title holds part, framed by the window manager and no
// longer moving; its last state.
TXWindow WaitForProgramWindow(qint64 pid, const QString& part, int waitMs);
// The screen's work area (_NET_WORKAREA) in pixels; empty when unknown.
QRect XWorkArea();

}  // namespace zirk::test
