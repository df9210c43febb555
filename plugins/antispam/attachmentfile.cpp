/*
 * Turns a sender's attachment name into a usable file name and copies a source file to the chosen
 * target. A copy that fails midway is removed again, and the result tells an occupied name from
 * other failures.
 */
#include "plugins/antispam/attachmentfile.h"

#include "platform/filenames.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace antispam {

QByteArray SafeAttachmentName(const QByteArray& name, int maxBytes)
{
    return zirk::platform::StoredFileName(QString::fromUtf8(name), QStringLiteral("attachment"), maxBytes).toUtf8();
}

TWriteResult WriteAttachmentFile(const QByteArray& source, const QByteArray& target, bool replace)
{
    QFile in(QString::fromLocal8Bit(source));
    // Opened before anything is removed, so an unreadable source leaves the old target in place.
    if (!in.open(QIODevice::ReadOnly))
        return TWriteResult::Failed;
    if (replace) {
        struct stat st;
        if (lstat(target.constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode) || unlink(target.constData()) != 0)
                return TWriteResult::Failed;
        }
    }
    // Exclusive creation makes the check and the creation one step: an entry that appears after
    // the unlink gives Exists and is not overwritten.
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? TWriteResult::Exists : TWriteResult::Failed;
    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(65536);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            ok = false;
            break;
        }
        const char* p = chunk.constData();
        qsizetype left = chunk.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            p += n;
            left -= n;
        }
    }
    // close can report a write error that was delayed, so a failure here also drops the file.
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        unlink(target.constData());
        return TWriteResult::Failed;
    }
    return TWriteResult::Written;
}

} // namespace antispam
