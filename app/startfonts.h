#pragma once
// The start's font set-up. Reading the system's font configuration takes a
// few milliseconds; the program does it on its main thread before anything
// else (main(), before the application object is made), and the toolkit
// makes its list of fonts when text first needs it.

namespace StartFonts {

// Reads the system's font configuration and makes it the current one, as
// FcInit() does, without scanning the configuration files that are
// installed but not enabled (only tools that list them need those). Where
// the library would do more than read (its debug output, a configuration
// that fails to load or names no cache folder) FcInit() does it all. True
// when a configuration is current.
bool ReadConfiguration();

}  // namespace StartFonts
