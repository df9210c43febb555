#include "platform/storefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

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

namespace {

StoreFileStamp StampOf(const struct stat& st)
{
    StoreFileStamp s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

// The folder part of a name ("." for a bare name), without asking the
// file system.
QByteArray FolderOf(const QByteArray& encodedFile)
{
    const qsizetype slash = encodedFile.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : encodedFile.left(slash);
}

bool IsFolder(const QByteArray& encodedFolder)
{
    struct stat st{};
    return ::stat(encodedFolder.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// EnsurePrivateFolder for the folder of a file.
bool EnsureFolderOf(const QByteArray& encodedFile)
{
    const QByteArray folder = FolderOf(encodedFile);
    return IsFolder(folder) || EnsurePrivateFolder(QFile::decodeName(folder));
}

}  // namespace

StoreFileStamp StoreFileStamp::Of(const QByteArray& encodedFile)
{
    struct stat st{};
    if (::stat(encodedFile.constData(), &st) != 0)
        return StoreFileStamp{};
    return StampOf(st);
}

StoreFileLock::StoreFileLock(const QString& file, int timeoutMs)
    : m_path(QFile::encodeName(file + QStringLiteral(".lock")))
{
    if (!EnsureFolderOf(m_path))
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
    if (IsFolder(QFile::encodeName(folder)))
        return true;
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
    return true;
}

bool ReadStoreFile(const QString& file, QByteArray& data, StoreFileStamp* stamp)
{
    return ReadStoreFile(QFile::encodeName(file), data, stamp);
}

bool ReadStoreFile(const QByteArray& encodedFile, QByteArray& data, StoreFileStamp* stamp)
{
    return ReadRegularFile(encodedFile, MaxStoreFileSize, data, nullptr, stamp);
}

bool ReadRegularFile(const QByteArray& encodedFile, qint64 limit, QByteArray& data, bool* tooLarge,
                     StoreFileStamp* stamp)
{
    if (tooLarge)
        *tooLarge = false;
    // Not held up by a pipe in the file's place: only a regular file is read.
    const int fd = ::open(encodedFile.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        if (tooLarge)
            *tooLarge = S_ISREG(st.st_mode) && st.st_size > limit;
        ::close(fd);
        return false;
    }
    if (stamp)
        *stamp = StampOf(st);
    // Into a buffer of the size the file gives and one byte more, which
    // shows its end; a file that grows meanwhile is read on in pieces up to
    // the limit. (A buffer of the largest size, or a piece's size for a
    // small file, would cost a large allocation every read.)
    data.clear();
    data.resize(qsizetype(st.st_size) + 1);
    qsizetype have = 0;
    int error = 0;
    for (;;) {
        if (have == data.size()) {
            if (have > limit)
                break;
            data.resize(qsizetype(qMin<qint64>(have + 64 * 1024, limit + 1)));
        }
        const ssize_t n = ::read(fd, data.data() + have, size_t(data.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        have += qsizetype(n);
    }
    ::close(fd);
    data.resize(have);
    if (tooLarge)
        *tooLarge = have > limit;
    return error == 0 && have <= limit;
}

namespace {

// Files whose last write failed, and who hears of it.
struct TFailures
{
    QMutex Mutex;
    QSet<QString> Failing;
    QString First;  // the first failure of the spell, told to a late handler
    int FirstError = 0;
    bool Told = false;
    StoreWriteFailureHandler Handler;
};

TFailures& Failures()
{
    static TFailures failures;
    return failures;
}

// Writes all of data to fd; the system's error number, or 0.
int WriteAll(int fd, const QByteArray& data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

// The name written: a link is followed to the file it names.
QByteArray WrittenName(const QString& file)
{
    QByteArray name = QFile::encodeName(file);
    struct stat st{};
    if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const QString target = QFileInfo(file).symLinkTarget();
        if (!target.isEmpty())
            return QFile::encodeName(target);
    }
    return name;
}

// The atomic write of a private file: a temporary file beside it takes all
// of data, reaches the disk when sync is asked for, and only then takes the
// file's place. modeRequired fails it when the mode cannot be set. The
// system's error number, or 0. stamp, when given, becomes the written
// file's stamp.
int SavePrivate(const QString& file, const QByteArray& data, bool modeRequired, bool sync,
                StoreFileStamp* stamp = nullptr)
{
    const QByteArray target = WrittenName(file);
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::fchmod(fd, 0600) != 0 && modeRequired)
        error = errno;
    if (!error)
        error = WriteAll(fd, data);
    // A file system that cannot sync (EINVAL) keeps nothing to wait for.
    if (!error && sync && ::fdatasync(fd) != 0 && errno != EINVAL)
        error = errno;
    // Renaming keeps what the stamp holds.
    struct stat st{};
    if (!error && stamp)
        *stamp = ::fstat(fd, &st) == 0 ? StampOf(st) : StoreFileStamp{};
    if (::close(fd) != 0 && !error && errno != EINTR)
        error = errno;
    if (!error && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.constData());
        return error;
    }
    if (sync) {
        // The new name too; a folder that cannot be synced is no failure.
        const int dir = ::open(FolderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return 0;
}

bool Noted(const QString& file, int error)
{
    NoteStoreWrite(file, error);
    return error == 0;
}

}  // namespace

void SetStoreWriteFailureHandler(StoreWriteFailureHandler handler)
{
    TFailures& f = Failures();
    QString first;
    int error = 0;
    {
        QMutexLocker lock(&f.Mutex);
        f.Handler = std::move(handler);
        if (!f.Handler || f.Told || f.Failing.isEmpty())
            return;
        f.Told = true;
        first = f.First;
        error = f.FirstError;
        handler = f.Handler;
    }
    handler(first, error);
}

void NoteStoreWrite(const QString& file, int error)
{
    TFailures& f = Failures();
    StoreWriteFailureHandler handler;
    {
        QMutexLocker lock(&f.Mutex);
        if (error == 0) {
            if (f.Failing.remove(file) && f.Failing.isEmpty()) {
                f.Told = false;
                f.First.clear();
            }
            return;
        }
        const bool spellBegins = f.Failing.isEmpty();
        f.Failing.insert(file);
        if (!spellBegins)
            return;
        f.First = file;
        f.FirstError = error;
        f.Told = bool(f.Handler);
        handler = f.Handler;
    }
    if (handler)
        handler(file, error);
}

bool StoreWriteFailing(const QString& file)
{
    TFailures& f = Failures();
    QMutexLocker lock(&f.Mutex);
    return f.Failing.contains(file);
}

void ForgetStoreWriteFailures()
{
    TFailures& f = Failures();
    QMutexLocker lock(&f.Mutex);
    f.Failing.clear();
    f.First.clear();
    f.Told = false;
}

bool WriteStoreFile(const QString& file, const QByteArray& data)
{
    if (!EnsureFolderOf(QFile::encodeName(file)))
        return Noted(file, errno ? errno : EIO);
    return Noted(file, SavePrivate(file, data, true, true));
}

bool WriteStoreFileUnsynced(const QString& file, const QByteArray& data)
{
    if (!EnsureFolderOf(QFile::encodeName(file)))
        return Noted(file, errno ? errno : EIO);
    return Noted(file, SavePrivate(file, data, true, false));
}

bool WriteLockedStoreFile(const QString& file, const QByteArray& data, bool sync, StoreFileStamp* stamp)
{
    return Noted(file, SavePrivate(file, data, true, sync, stamp));
}

bool SyncStoreFile(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Noted(file, errno);
    const int error = ::fdatasync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return Noted(file, error);
}

bool WritePrivateFile(const QString& file, const QByteArray& data, const QString& noteAs)
{
    return Noted(noteAs.isEmpty() ? file : noteAs, SavePrivate(file, data, false, true));
}

bool WritePrivateFileUnsynced(const QString& file, const QByteArray& data)
{
    return Noted(file, SavePrivate(file, data, false, false));
}

int CreatePrivateFileUnsynced(const QString& file, const QByteArray& data)
{
    const QByteArray name = QFile::encodeName(file);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error != EEXIST)
            Noted(file, error);
        return error;
    }
    // 0600 whatever the umask, as the other writes make it.
    ::fchmod(fd, 0600);
    int error = WriteAll(fd, data);
    if (::close(fd) != 0 && !error && errno != EINTR)
        error = errno;
    if (error)
        ::unlink(name.constData());
    Noted(file, error);
    return error;
}

bool AppendPrivateFile(const QString& file, const QByteArray& data)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Noted(file, errno);
    struct stat st{};
    int error = ::fstat(fd, &st) == 0 ? WriteAll(fd, data) : errno;
    if (error && st.st_size >= 0 && ::ftruncate(fd, st.st_size) != 0)
        qWarning("zirk: %s could not be cut back after a failed write", qPrintable(file));
    if (::close(fd) != 0 && !error && errno != EINTR)
        error = errno;
    return Noted(file, error);
}

void SetAsideDamagedFile(const QString& file)
{
    // The rename replaces an older one at once.
    const QByteArray name = QFile::encodeName(file);
    ::rename(name.constData(), (name + ".damaged").constData());
}

}  // namespace zirk::platform
