#include "mainwindow/idlemonitor.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

QString ActivityLibraryName = QStringLiteral("libactivity.so");

namespace {

using TIntFunction = int (*)();
using TTickFunction = unsigned int (*)();

struct TActivityLibrary
{
    void* Handle = nullptr;
    TTickFunction GetKbdTime = nullptr;
    TTickFunction GetMouseTime = nullptr;
    TIntFunction InstallMonitor = nullptr;
    TIntFunction UninstallMonitor = nullptr;
    void* GetCurrentFocus = nullptr;
    void* GetProcessId = nullptr;

};

TActivityLibrary Activity;

void CloseActivity()
{
    if (Activity.Handle)
        dlclose(Activity.Handle);
    Activity = TActivityLibrary{};
}

// The end of the program unloads a library still loaded, without uninstalling.
struct TActivityFinalizer
{
    ~TActivityFinalizer() { CloseActivity(); }
} ActivityFinalizer;

void* OpenLibrary()
{
    const QString name = ActivityLibraryName;
    if (name.isEmpty())
        return nullptr;
    if (!name.contains(u'/') && QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + u'/' + name;
        if (QFile::exists(beside)) {
            if (void* handle = dlopen(QFile::encodeName(beside).constData(), RTLD_NOW | RTLD_LOCAL))
                return handle;
        }
    }
    return dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
}

template <class T> T Bind(void* handle, const char* name)
{
    return reinterpret_cast<T>(dlsym(handle, name));
}

}  // namespace

bool LoadActivityMonitor()
{
    if (Activity.Handle)
        return true;
    void* handle = OpenLibrary();
    if (!handle)
        return false;
    TActivityLibrary bound;
    bound.GetKbdTime = Bind<TTickFunction>(handle, "GetKbdTime");
    bound.GetMouseTime = Bind<TTickFunction>(handle, "GetMouseTime");
    bound.InstallMonitor = Bind<TIntFunction>(handle, "InstallMonitor");
    bound.UninstallMonitor = Bind<TIntFunction>(handle, "UninstallMonitor");
    bound.GetCurrentFocus = dlsym(handle, "GetCurrentFocus");
    bound.GetProcessId = dlsym(handle, "GetProcessId");
    if (!bound.GetKbdTime || !bound.GetMouseTime || !bound.InstallMonitor || !bound.UninstallMonitor
        || !bound.GetCurrentFocus || !bound.GetProcessId) {
        dlclose(handle);
        return false;
    }
    bound.Handle = handle;
    Activity = bound;
    return true;
}

bool IdleMonitorInstalled()
{
    if (!Activity.Handle)
        return false;
    // Looked up at every question: the function is optional.
    const auto installed = Bind<TIntFunction>(Activity.Handle, "MonitorInstalled");
    return installed ? installed() != 0 : true;
}

qint64 KeyboardIdleTime()
{
    if (!LoadActivityMonitor())
        return -1;
    return qint64(Activity.GetKbdTime());
}

bool InstallIdleMonitor()
{
    if (!LoadActivityMonitor())
        return false;
    return Activity.InstallMonitor() != 0;
}

bool UnloadActivityMonitor()
{
    if (!Activity.Handle)
        return false;
    const bool removed = Activity.UninstallMonitor() != 0;
    CloseActivity();
    return removed;
}

void ReleaseActivityMonitor()
{
    CloseActivity();
}
