#pragma once
// Binding of the idle-time library, loaded at run time. Auto-away asks it
// for the tick count of the last keyboard input; without the library (or
// with one that lacks a required function) the monitor is off.
#include <QString>

// File name of the library. A bare name is looked for beside the program
// first, then on the default library search path.
extern QString ActivityLibraryName;

// Loads the library and binds its six required functions; false (and the
// library unloaded again) when one is missing.
bool LoadActivityMonitor();
// False while the library is not loaded; otherwise its "MonitorInstalled"
// answer, or true when it has no such function.
bool IdleMonitorInstalled();
// Tick count (milliseconds, 32 bits) of the last keyboard input; -1 when the
// library cannot be loaded.
qint64 KeyboardIdleTime();
// Loads the library when needed and installs the monitor.
bool InstallIdleMonitor();
// Uninstalls the monitor and unloads the library; false when it was not
// loaded or the uninstall failed.
bool UnloadActivityMonitor();
// Unloads the library without uninstalling (the end of the program).
void ReleaseActivityMonitor();
