#pragma once
// Private store files (the registry roots, ini stores): read whole, written
// atomically with mode 0600 in a folder of mode 0700, guarded against
// writers in other processes by a lock file, and recognised as changed by
// their stamp.

#include <QByteArray>
#include <QString>

#include <functional>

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
// Reads the whole file. False when it is missing, no regular file,
// unreadable or too large.
// stamp, when given, becomes the stamp of the content read.
bool ReadStoreFile(const QString& file, QByteArray& data, StoreFileStamp* stamp = nullptr);
// The same for a name already in the system's encoding.
bool ReadStoreFile(const QByteArray& encodedFile, QByteArray& data, StoreFileStamp* stamp = nullptr);
// Reads the whole of a regular file of at most limit bytes; a pipe in its
// place is not waited for. False when it is missing, no regular file,
// unreadable or larger than limit (then tooLarge is set, when given).
bool ReadRegularFile(const QByteArray& encodedFile, qint64 limit, QByteArray& data,
                     bool* tooLarge = nullptr, StoreFileStamp* stamp = nullptr);
// Replaces the file with data at once (write to a temporary file, then
// rename), mode 0600, making its folder private first. The file is replaced
// only when every byte was written and is on disk; otherwise it stays as it
// was and the temporary file is removed.
bool WriteStoreFile(const QString& file, const QByteArray& data);
// As WriteStoreFile, without waiting for the data to reach the disk
// (SyncStoreFile does that): after a system crash before then the file may
// be empty or missing.
bool WriteStoreFileUnsynced(const QString& file, const QByteArray& data);
// As WriteStoreFile (or WriteStoreFileUnsynced without sync) while the
// file's lock is held, which made its folder; stamp, when given, becomes the
// written file's stamp.
bool WriteLockedStoreFile(const QString& file, const QByteArray& data, bool sync, StoreFileStamp* stamp = nullptr);
// Waits until the file's content is on disk.
bool SyncStoreFile(const QString& file);
// Replaces the file with data at once (write to a temporary file, then
// rename), mode 0600 where the file system keeps modes; the folder must
// exist. As WriteStoreFile, a write that fails leaves the old file whole.
// The outcome is noted (NoteStoreWrite) under noteAs when given.
bool WritePrivateFile(const QString& file, const QByteArray& data, const QString& noteAs = QString());
// As WritePrivateFile, without waiting for the data to reach the disk: the
// caller syncs the file and its folder later (after a system crash before
// then the file may be empty or missing).
bool WritePrivateFileUnsynced(const QString& file, const QByteArray& data);
// Makes file, whose name nothing has yet, with data in one step (mode
// 0600), without waiting for the disk as above. EEXIST when the name is
// taken (by anything, a link too: nothing is written then); after any other
// failure nothing is left under the name. The system's error number, or 0;
// the outcome is noted unless the name was taken.
int CreatePrivateFileUnsynced(const QString& file, const QByteArray& data);
// Adds data at the end of the file, creating it with mode 0600 when
// missing; the folder must exist. All or nothing: a write cut short (a full
// disk) is taken back, so the file ends as it did. False then.
bool AppendPrivateFile(const QString& file, const QByteArray& data);
// Renames a file that cannot be understood to "<file>.damaged", so that
// the next write does not destroy what the user may still recover.
void SetAsideDamagedFile(const QString& file);

// Failed writes of private files (a full disk, say). The writes above note
// each outcome themselves; other writers of files in the home folder call
// NoteStoreWrite. The handler hears of a failure only when no other file
// is still failing: once for a spell of failures, which ends when every
// file that failed has been written again. It may be called on any thread.
using StoreWriteFailureHandler = std::function<void(const QString& file, int error)>;
// A handler set while a spell is on hears of its first failure at once.
void SetStoreWriteFailureHandler(StoreWriteFailureHandler handler);
// error: 0 when the file was written, else the system's error number.
void NoteStoreWrite(const QString& file, int error);
// Whether a file's last write failed.
bool StoreWriteFailing(const QString& file);
// Forgets every failure (tests).
void ForgetStoreWriteFailures();

}  // namespace zirk::platform
