#pragma once
// The keyboard's Scroll Lock light, in place of the keyboard state and the
// synthesised key press. On an X display it is the keyboard extension's
// named indicator "Scroll Lock"; on other displays (Wayland, offscreen) or
// without one there is no light, and callers leave the option out.
// QtCore only: the display is named by the GUI's platform name.
#include <QString>

namespace zirk::platform {

class KeyLights
{
public:
    virtual ~KeyLights() = default;
    virtual bool ScrollLockOn() = 0;
    virtual void SetScrollLock(bool on) = 0;
};

// The lights of the display the GUI runs on ("xcb" for X; the connection is
// opened on first use and kept); null where the display has none.
KeyLights* DisplayKeyLights(const QString& platformName);

// Puts other lights in place of the display's (not owned; null: the
// display's again). Tests record the switching through it.
void OverrideKeyLights(KeyLights* lights);

}  // namespace zirk::platform
