// A stand-in of the idle-time library for the binding tests: the same
// functions, with values the test sets through the Fake* functions. Built
// once with everything, once without "MonitorInstalled" and once without a
// required function.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
unsigned int KbdTime = 0;
int Installed = 0;
}

FAKE_EXPORT void FakeSetKbdTime(unsigned int time) { KbdTime = time; }

FAKE_EXPORT unsigned int GetKbdTime() { return KbdTime; }
FAKE_EXPORT unsigned int GetMouseTime() { return KbdTime; }
FAKE_EXPORT int InstallMonitor()
{
    Installed = 1;
    return 1;
}
FAKE_EXPORT int UninstallMonitor()
{
    const int was = Installed;
    Installed = 0;
    return was;
}
FAKE_EXPORT unsigned long GetCurrentFocus() { return 0; }
#ifndef FAKE_WITHOUT_PROCESS_ID
FAKE_EXPORT int GetProcessId() { return 1; }
#endif
#ifndef FAKE_WITHOUT_MONITOR_INSTALLED
FAKE_EXPORT int MonitorInstalled() { return Installed; }
#endif
