// Idle times of the whole desktop from the X screen saver extension. The six
// functions below are looked up by name; times are milliseconds of the
// monotonic clock truncated to 32 bits, the clock the program uses for its
// tick count.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <time.h>
#include <unistd.h>

#include <mutex>

#define ACTIVITY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex Lock;
Display* Connection = nullptr;
XScreenSaverInfo* Info = nullptr;

unsigned int TickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL
                                  + static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
    return static_cast<unsigned int>(ms);
}

// Time of the last input; the current time when no monitor runs.
unsigned int LastInput()
{
    std::lock_guard<std::mutex> guard(Lock);
    const unsigned int now = TickCount();
    if (!Connection || !Info)
        return now;
    if (!XScreenSaverQueryInfo(Connection, DefaultRootWindow(Connection), Info))
        return now;
    return now - static_cast<unsigned int>(Info->idle);
}

}  // namespace

ACTIVITY_EXPORT int InstallMonitor()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Connection)
        return 1;
    // No X display (a Wayland session, a headless run): no monitor.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    int eventBase = 0, errorBase = 0;
    XScreenSaverInfo* info = nullptr;
    if (XScreenSaverQueryExtension(display, &eventBase, &errorBase))
        info = XScreenSaverAllocInfo();
    if (!info) {
        XCloseDisplay(display);
        return 0;
    }
    Connection = display;
    Info = info;
    return 1;
}

ACTIVITY_EXPORT int UninstallMonitor()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (!Connection)
        return 0;
    XFree(Info);
    Info = nullptr;
    XCloseDisplay(Connection);
    Connection = nullptr;
    return 1;
}

ACTIVITY_EXPORT int MonitorInstalled()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Connection ? 1 : 0;
}

// The extension does not tell keyboard from mouse: both are the last input.
ACTIVITY_EXPORT unsigned int GetKbdTime()
{
    return LastInput();
}

ACTIVITY_EXPORT unsigned int GetMouseTime()
{
    return LastInput();
}

ACTIVITY_EXPORT unsigned long GetCurrentFocus()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (!Connection)
        return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(Connection, &focus, &revert);
    return static_cast<unsigned long>(focus);
}

ACTIVITY_EXPORT int GetProcessId()
{
    return static_cast<int>(getpid());
}
