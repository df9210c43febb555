#include "platform/modules.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <dlfcn.h>

namespace zirk::platform {

namespace {

QMutex g_lock;
QString g_folder;

QString ProgramFolder()
{
    return QFileInfo(QFile::decodeName("/proc/self/exe")).canonicalPath();
}

// Handles by file; a library once opened stays.
QHash<QByteArray, void*>& Opened()
{
    static QHash<QByteArray, void*> opened;
    return opened;
}

void* Open(const QByteArray& file, QString& error)
{
    if (void* handle = Opened().value(file))
        return handle;
    dlerror();
    void* handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? QString::fromLocal8Bit(why) : QStringLiteral("%1 cannot be loaded").arg(QFile::decodeName(file));
        return nullptr;
    }
    Opened().insert(file, handle);
    return handle;
}

}  // namespace

QString ModuleFolder()
{
    QMutexLocker lock(&g_lock);
    return g_folder.isEmpty() ? ProgramFolder() : g_folder;
}

void SetModuleFolder(const QString& folder)
{
    QMutexLocker lock(&g_lock);
    g_folder = folder;
}

void* LoadModuleEntry(const char* name, const char* entry, QString& error)
{
    const QString file = ModuleFolder() + QStringLiteral("/lib") + QLatin1String(name) + QStringLiteral(".so");
    QMutexLocker lock(&g_lock);
    void* handle = Open(QFile::encodeName(file), error);
    if (!handle)
        return nullptr;
    void* address = dlsym(handle, entry);
    if (!address)
        error = QStringLiteral("%1 has no entry point %2").arg(file, QLatin1String(entry));
    return address;
}

void* OpenLibrary(const QByteArray& fileName, QString& error)
{
    if (fileName.isEmpty()) {
        error = QStringLiteral("no library named");
        return nullptr;
    }
    QMutexLocker lock(&g_lock);
    return Open(fileName, error);
}

void* LibrarySymbol(void* library, const char* name)
{
    return library ? dlsym(library, name) : nullptr;
}

}  // namespace zirk::platform
