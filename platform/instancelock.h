#pragma once
// Single-instance lock in place of a named mutex: an exclusive flock(2) on a
// file in the per-user run-time folder. The kernel drops the lock when the
// holder ends, however it ends, so a lock file left behind never blocks a
// start. The unit also holds the folder helper of the start-up code.
#include <QString>

namespace zirk::platform {

// Path of the per-user folder of run-time files: $XDG_RUNTIME_DIR/zirk, or
// /tmp/zirk-<uid> when XDG_RUNTIME_DIR is unset or not absolute. Neither
// made nor checked.
QString RuntimeFolderPath();

// The same folder, made with mode 0700 when missing; a folder that is a
// link, belongs to another user or cannot be made gives an empty result.
QString RuntimeFolder();

class InstanceLock
{
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    // The lock file is <folder>/<name>.lock; an empty folder means
    // RuntimeFolder().
    explicit InstanceLock(const QString& name, const QString& folder = QString());
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock without waiting. Acquiring a lock already held by this
    // object succeeds again.
    Result Acquire();
    void Release();
    bool Held() const { return m_fd >= 0; }
    QString FilePath() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

}  // namespace zirk::platform

// Name of the single-instance lock.
inline constexpr char InstanceMutexName[] = "ZirkDesktopMessenger";

// True when another instance of the program holds the single-instance lock.
// Otherwise this process holds it until it ends (a lock that cannot be made
// at all lets the program run).
bool AnotherInstanceRunning();

// Makes sure a folder exists, with all its parents (new ones get mode
// 0700). A regular file (never a link) with that name is deleted first, but
// only when it lies inside the home folder; an empty home deletes nothing.
// True when the path is a folder (or a link to one) afterwards.
bool EnsureFolder(const QString& path, const QString& home);

// Start-up routine of the unit; nothing to do.
void HostUnitStartup();
