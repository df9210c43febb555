#pragma once
// A small file system of its own (tmpfs) that a test fills up: writes fail
// with "No space left on device" as on a full disk. Mounting needs root (or
// the right to mount); where that is not given the test skips:
//
//   TSmallDisk disk;
//   if (!disk.Mounted())
//       GTEST_SKIP() << disk.Why();
//
// Unmounted when it ends, whatever the test left in it.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zirk::test {

class TSmallDisk
{
public:
    // On a temporary folder of its own, or over the folder at (which it
    // hides while it lives).
    explicit TSmallDisk(int kilobytes = 512, const QString& at = QString()) : m_path(at)
    {
        if (m_path.isEmpty()) {
            if (!m_dir.isValid()) {
                m_why = QStringLiteral("no temporary folder");
                return;
            }
            m_path = m_dir.path();
        }
        QDir().mkpath(m_path);
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0700";
        if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData())
            != 0) {
            m_why = QStringLiteral("a small file system cannot be mounted here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~TSmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    QString Why() const { return m_why; }
    QString Path() const { return m_path; }
    QString FilePath(const QString& name) const { return m_path + u'/' + name; }

    // Takes every free byte with a filler file; true when the disk is full.
    bool Fill()
    {
        const QByteArray filler = QFile::encodeName(FilePath(QStringLiteral(".filler")));
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        // Bounded: the disk is far smaller than this many blocks.
        for (int i = 0; i < 1 << 20; ++i) {
            const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n == block.size())
                continue;
            // A part block: what is left is smaller than a block.
            if (n > 0)
                continue;
            break;
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full && FreeBytes() == 0;
    }
    // Gives the space back.
    void Free() { QFile::remove(FilePath(QStringLiteral(".filler"))); }

    qint64 FreeBytes() const
    {
        struct statvfs s{};
        if (::statvfs(QFile::encodeName(m_path).constData(), &s) != 0)
            return -1;
        return qint64(s.f_bavail) * qint64(s.f_frsize);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_mounted = false;
    QString m_why;
};

}  // namespace zirk::test
