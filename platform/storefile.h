#pragma once
// Private store files (the registry roots, ini stores): read whole, written
// atomically with mode 0600 in a folder of mode 0700, guarded against
// writers in other processes by a lock file, and recognised as changed by
// their stamp.

#include <QByteArray>
#include <QString>

namespace zirk::platform {

// Largest store file read; a larger one is treated as damaged.
inline constexpr qint64 MaxStoreFileSize = 64 * 1024 * 1024;

// Identity of a file's current content: an atomic replace gives a new
// inode, an edit in place a new size or time.
struct StoreFileStamp
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;

    static StoreFileStamp Of(const QString& file);
    // The same for a name already in the system's encoding.
    static StoreFileStamp Of(const QByteArray& encodedFile);
    bool operator==(const StoreFileStamp&) const = default;
};

// Holds "<file>.lock" while alive; waits up to timeoutMs for another holder.
// The lock is the system's (flock) on that file: it ends with its holder,
// so a crashed holder leaves nothing stale, and taking it writes nothing.
class StoreFileLock
{
public:
    explicit StoreFileLock(const QString& file, int timeoutMs = 5000);
    ~StoreFileLock();
    StoreFileLock(const StoreFileLock&) = delete;
    StoreFileLock& operator=(const StoreFileLock&) = delete;
    bool Locked() const { return m_fd >= 0; }

private:
    QByteArray m_path;
    int m_fd = -1;
};

// Makes the folder (and missing parents); a folder made here gets mode 0700.
bool EnsurePrivateFolder(const QString& folder);
// Reads the whole file. False when it is missing, unreadable or too large.
bool ReadStoreFile(const QString& file, QByteArray& data);
// Replaces the file with data at once (write to a temporary file, then
// rename), mode 0600, making its folder private first.
bool WriteStoreFile(const QString& file, const QByteArray& data);
// As WriteStoreFile, without waiting for the data to reach the disk
// (SyncStoreFile does that): after a system crash before then the file may
// be empty or missing.
bool WriteStoreFileUnsynced(const QString& file, const QByteArray& data);
// Waits until the file's content is on disk.
bool SyncStoreFile(const QString& file);
// Replaces the file with data at once (write to a temporary file, then
// rename), mode 0600 where the file system keeps modes; the folder must
// exist.
bool WritePrivateFile(const QString& file, const QByteArray& data);
// Renames a file that cannot be understood to "<file>.damaged", so that
// the next write does not destroy what the user may still recover.
void SetAsideDamagedFile(const QString& file);

}  // namespace zirk::platform
