#include "platform/keylights.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>

namespace zirk::platform {

namespace {

KeyLights* g_override = nullptr;

class XkbKeyLights final : public KeyLights
{
public:
    // Null unless the display has the extension and the named light.
    static std::unique_ptr<XkbKeyLights> Open()
    {
        int major = XkbMajorVersion, minor = XkbMinorVersion;
        int event = 0, error = 0, reason = 0;
        Display* display = XkbOpenDisplay(nullptr, &event, &error, &major, &minor, &reason);
        if (!display)
            return nullptr;
        std::unique_ptr<XkbKeyLights> lights(new XkbKeyLights(display));
        lights->m_scrollLock = XInternAtom(display, "Scroll Lock", False);
        int index = -1;
        Bool state = False;
        if (!lights->m_scrollLock
            || !XkbGetNamedIndicator(display, lights->m_scrollLock, &index, &state, nullptr, nullptr))
            return nullptr;
        return lights;
    }
    ~XkbKeyLights() override { XCloseDisplay(m_display); }

    bool ScrollLockOn() override
    {
        int index = -1;
        Bool state = False;
        return XkbGetNamedIndicator(m_display, m_scrollLock, &index, &state, nullptr, nullptr) && state;
    }
    void SetScrollLock(bool on) override
    {
        XkbSetNamedIndicator(m_display, m_scrollLock, True, on ? True : False, False, nullptr);
        XFlush(m_display);
    }

private:
    explicit XkbKeyLights(Display* display) : m_display(display) {}
    Display* m_display;
    Atom m_scrollLock = 0;
};

}  // namespace

KeyLights* DisplayKeyLights(const QString& platformName)
{
    if (g_override)
        return g_override;
    if (platformName != u"xcb" || qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    // Looked for once: a display without the light keeps having none.
    static const std::unique_ptr<XkbKeyLights> x = XkbKeyLights::Open();
    return x.get();
}

void OverrideKeyLights(KeyLights* lights)
{
    g_override = lights;
}

}  // namespace zirk::platform
