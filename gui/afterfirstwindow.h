#pragma once
// Start-up work the first window does not need waits until that window is on
// screen.
//
// Held work (HoldStartWork, called by the program before it shows anything)
// is released once the first top-level window has been exposed, and so
// painted; it then runs in the event-loop turns after that, one piece per
// turn, in the order it was handed over. When no window is showing at the
// check the program queues behind its first steps
// (ReleaseStartWorkWithoutWindow) it is released at once (a start without
// windows); a window that never gets exposed holds it for at most
// StartWorkFallbackMs. Without HoldStartWork, work runs at once.
//
// A piece must be harmless to run when its work was done already: whoever
// needs the result earlier (a menu opened before the plug-ins are loaded)
// does the work itself.
#include <QObject>

#include <functional>

inline constexpr int StartWorkFallbackMs = 3000;

// From now on, work waits for the first window.
void HoldStartWork();
// Queues the check: when it runs and no top-level window is visible, the
// held work is released; otherwise the first exposed window releases it.
void ReleaseStartWorkWithoutWindow();
// Runs work for context after the first window (at once when nothing is
// held); skipped when context is gone by then.
void AfterFirstWindow(QObject* context, std::function<void()> work);
// Runs every held piece now, in order, and ends the hold (a start that ends
// before its first window).
void RunStartWorkNow();
// True while work is held or waiting for its turn.
bool StartWorkPending();
// Drops the held work and the hold (tests; the end of the program).
void ResetStartWork();
