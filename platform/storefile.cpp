#include "platform/storefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zirk::platform {

StoreFileStamp StoreFileStamp::Of(const QString& file)
{
    return Of(QFile::encodeName(file));
}

StoreFileStamp StoreFileStamp::Of(const QByteArray& encodedFile)
{
    StoreFileStamp s;
    struct stat st{};
    if (::stat(encodedFile.constData(), &st) != 0)
        return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

StoreFileLock::StoreFileLock(const QString& file, int timeoutMs)
    : m_path(QFile::encodeName(file + QStringLiteral(".lock")))
{
    if (!EnsurePrivateFolder(QFileInfo(file).absolutePath()))
        return;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The last holder removes the file before letting go: a lock
            // on a file no longer under that name counts for nothing.
            struct stat held{}, named{};
            if (::fstat(fd, &held) == 0 && ::stat(m_path.constData(), &named) == 0 && held.st_dev == named.st_dev
                && held.st_ino == named.st_ino) {
                m_fd = fd;
                return;
            }
            ::close(fd);
            continue;
        }
        const int error = errno;
        ::close(fd);
        if ((error != EWOULDBLOCK && error != EINTR) || clock.elapsed() >= timeoutMs)
            return;
        ::usleep(1000);
    }
}

StoreFileLock::~StoreFileLock()
{
    if (m_fd < 0)
        return;
    ::unlink(m_path.constData());
    ::close(m_fd);
}

bool EnsurePrivateFolder(const QString& folder)
{
    // Only a folder made here is made private: an existing one may be
    // shared with other things (the program folder, say) and keeps its mode.
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
    return true;
}

bool ReadStoreFile(const QString& file, QByteArray& data)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    if (f.size() > MaxStoreFileSize)
        return false;
    // In pieces: a read of the largest size at once would take a buffer of
    // that size for every small file.
    data.clear();
    while (data.size() <= MaxStoreFileSize) {
        const QByteArray piece = f.read(qMin<qint64>(64 * 1024, MaxStoreFileSize + 1 - data.size()));
        if (piece.isEmpty())
            break;
        data += piece;
    }
    return f.error() == QFileDevice::NoError && data.size() <= MaxStoreFileSize;
}

namespace {

// The atomic write of a private file; modeRequired fails it when the mode
// cannot be set.
bool SavePrivate(const QString& file, const QByteArray& data, bool modeRequired)
{
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Applies to the temporary file, which then takes the file's place.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && modeRequired) {
        f.cancelWriting();
        return false;
    }
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

}  // namespace

bool WriteStoreFile(const QString& file, const QByteArray& data)
{
    if (!EnsurePrivateFolder(QFileInfo(file).absolutePath()))
        return false;
    return SavePrivate(file, data, true);
}

bool WriteStoreFileUnsynced(const QString& file, const QByteArray& data)
{
    if (!EnsurePrivateFolder(QFileInfo(file).absolutePath()))
        return false;
    QByteArray temp = QFile::encodeName(file) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    for (qsizetype done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), QFile::encodeName(file).constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

bool SyncStoreFile(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

bool WritePrivateFile(const QString& file, const QByteArray& data)
{
    return SavePrivate(file, data, false);
}

void SetAsideDamagedFile(const QString& file)
{
    const QString aside = file + QStringLiteral(".damaged");
    QFile::remove(aside);
    QFile::rename(file, aside);
}

}  // namespace zirk::platform
