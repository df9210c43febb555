#include "platform/instancelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zirk::platform {

namespace {

// A folder we may keep private files in: a real folder of ours, closed to
// others (tightened when it is not).
bool UsablePrivateFolder(const QByteArray& path)
{
    struct stat st{};
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(path.constData(), 0700) != 0)
            return false;
        if (::lstat(path.constData(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

}  // namespace

QString RuntimeFolderPath()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && xdg.startsWith('/'))
        return QFile::decodeName(xdg) + QStringLiteral("/zirk");
    return QStringLiteral("/tmp/zirk-%1").arg(::geteuid());
}

QString RuntimeFolder()
{
    const QString base = RuntimeFolderPath();
    if (!UsablePrivateFolder(QFile::encodeName(base)))
        return {};
    return base;
}

InstanceLock::InstanceLock(const QString& name, const QString& folder)
{
    const QString dir = folder.isEmpty() ? RuntimeFolder() : folder;
    if (!dir.isEmpty())
        m_path = dir + QLatin1Char('/') + name + QStringLiteral(".lock");
}

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire()
{
    if (m_fd >= 0)
        return Result::Acquired;
    if (m_path.isEmpty())
        return Result::Failed;
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Failed;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

void InstanceLock::Release()
{
    if (m_fd < 0)
        return;
    // The file stays: removing it could let two starters lock two files.
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace zirk::platform

bool AnotherInstanceRunning()
{
    // Held for the life of the process, so that later starts see it.
    static zirk::platform::InstanceLock lock{QString::fromLatin1(InstanceMutexName)};
    return lock.Acquire() == zirk::platform::InstanceLock::Result::HeldElsewhere;
}

namespace {

bool InsideFolder(const QString& path, const QString& folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    if (parent.isEmpty())
        return false;
    return parent == root || parent.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
}

}  // namespace

bool EnsureFolder(const QString& path, const QString& home)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray native = QFile::encodeName(clean);
    struct stat st{};
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && !home.isEmpty() &&
        InsideFolder(clean, home))
        ::unlink(native.constData());
    // Missing folders on the way are made private.
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix = clean.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (const QString& part : parts) {
        prefix += QLatin1Char('/') + part;
        const QByteArray p = QFile::encodeName(prefix);
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(clean).isDir();
}

void HostUnitStartup() {}
