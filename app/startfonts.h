#pragma once
// The start's font set-up. Reading the system's font configuration and the
// toolkit's list of fonts takes a few milliseconds. The program reads the
// configuration on its main thread before anything else (ReadConfiguration
// in main()); the toolkit makes its list of fonts when text first needs it.
// The side thread below does both beside the rest of the start, in that
// order, so that no two threads read the font files at once and each is
// there when the first window needs it; the program does not start it: on
// a second processor the same reading cost the start more processor time
// than it saved in waiting.

namespace StartFonts {

// Starts the thread: it reads the font configuration at once (main(), before
// the application object is made).
void Begin();
// Waits until the thread has read the font configuration (returns at once
// without a thread). The first window calls it before it lays out any text:
// text that came first would find no configuration made yet and have the
// toolkit read it a second time beside the thread.
void AwaitConfiguration();
// Reads the system's font configuration and makes it the current one, as
// FcInit() does, without scanning the configuration files that are
// installed but not enabled (only tools that list them need those). Where
// the library would do more than read (its debug output, a configuration
// that fails to load or names no cache folder) FcInit() does it all. True
// when a configuration is current.
bool ReadConfiguration();
// The application object exists: the thread fills the toolkit's list of
// fonts next.
void ApplicationMade();
// Tells the thread whatever it still waits for (no application object) and
// waits for it to end: before the application object goes.
void End();

}  // namespace StartFonts
