#pragma once
// The start-up sequence of the program, in its fixed order: settings and
// home folder, protocol log, language, the hand-off channel, the shared
// lists, the xmpp: link handler, the display and single-instance checks,
// the splash, the shared pictures, the main window; and the clean-up after
// the event loop.
#include <QString>

struct TStartupEnvironment;

// Runs every step before the event loop. False when the program is to end
// at once; exitCode then holds its exit code.
bool StartZirk(const TStartupEnvironment& env, int& exitCode);
// The event loop, unless the program was told to end (a signal, the main
// window closed for good) before it started. Its exit code.
int RunZirkLoop();
// After the event loop: the windows, the shared lists and the settings go.
void FinishZirk();

// The display check: true when a screen of that colour depth can be used,
// otherwise message holds the text to show.
bool DisplayDepthUsable(int depth, QString& message);

// Name of the link handler's desktop entry.
inline constexpr auto XmppHandlerEntry = "zirk-hopwick.desktop";
// Registers the hand-off program of the program folder as the xmpp: link
// handler, or, when it is missing, removes the handler made earlier.
// Failures are ignored.
void RegisterXmppProtocol(const QString& programFolder);
