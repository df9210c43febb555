#include "core/storebatch.h"

#include "platform/storefile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Syncs of many files go side by side: the file system then commits them
// together instead of one after the other.
constexpr std::size_t MaxSyncThreads = 8;
constexpr std::size_t FilesPerSyncThread = 16;
// What waits behind a disk that keeps failing is bounded: the oldest calls
// (answers, never data) go.
constexpr std::size_t MaxWaitingCalls = 4096;

struct TBatchState
{
    int Depth = 0;
    bool Flushing = false;
    QSet<QString> Files;
    QSet<QString> Folders;
    std::vector<std::function<void()>> Calls;
    TStoreBatch::TSync Sync;
};

TBatchState& State()
{
    static TBatchState state;
    return state;
}

int DefaultSync(const QByteArray& path, bool folder)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    // A file system that cannot sync (EINVAL) keeps nothing to wait for.
    const int result = folder ? ::fsync(fd) : ::fdatasync(fd);
    const int error = result == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

struct TSyncItem
{
    QString Path;
    bool Folder = false;
    int Error = 0;
};

// Syncs every item, several at once when there are many; each item gets
// its error number.
void SyncAll(std::vector<TSyncItem>& items, const TStoreBatch::TSync& sync)
{
    std::vector<QByteArray> paths;
    paths.reserve(items.size());
    for (const TSyncItem& item : items)
        paths.push_back(QFile::encodeName(item.Path));
    const std::size_t count = items.size();
    const std::size_t threads = std::clamp<std::size_t>((count + FilesPerSyncThread - 1) / FilesPerSyncThread, 1,
                                                        MaxSyncThreads);
    const auto work = [&](std::size_t first) {
        for (std::size_t i = first; i < count; i += threads)
            items[i].Error = sync ? sync(paths[i], items[i].Folder) : DefaultSync(paths[i], items[i].Folder);
    };
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < threads; ++k)
        helpers.emplace_back(work, k);
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
}

// Syncs the files, then the folders whose names changed; the items that
// failed stay. False when one failed.
bool SyncWritten(TBatchState& s)
{
    bool ok = true;
    for (const bool folders : {false, true}) {
        QSet<QString>& set = folders ? s.Folders : s.Files;
        if (set.isEmpty())
            continue;
        std::vector<TSyncItem> items;
        items.reserve(std::size_t(set.size()));
        for (const QString& path : std::as_const(set))
            items.push_back({path, folders, 0});
        SyncAll(items, s.Sync);
        for (const TSyncItem& item : items) {
            // The writer noted the write; a failed sync is noted under the
            // same name, and one that succeeds again ends it.
            if (!folders)
                zirk::platform::NoteStoreWrite(item.Path, item.Error);
            if (item.Error == 0)
                set.remove(item.Path);
            else
                ok = false;
        }
    }
    return ok;
}

}  // namespace

bool TStoreBatch::Open()
{
    return State().Depth > 0;
}

void TStoreBatch::Written(const QString& file, bool newName)
{
    TBatchState& s = State();
    s.Files.insert(file);
    if (newName)
        s.Folders.insert(QFileInfo(file).absolutePath());
}

void TStoreBatch::AfterStored(std::function<void()> call)
{
    if (!call)
        return;
    TBatchState& s = State();
    if (s.Depth == 0 && !s.Flushing && s.Files.isEmpty() && s.Folders.isEmpty()) {
        call();
        return;
    }
    if (s.Calls.size() >= MaxWaitingCalls)
        s.Calls.erase(s.Calls.begin());
    s.Calls.push_back(std::move(call));
}

bool TStoreBatch::Flush()
{
    TBatchState& s = State();
    if (s.Flushing)
        return false;
    s.Flushing = true;
    // A call may store again (synced or not): that goes in a next round.
    bool synced = true;
    for (int round = 0; round < 16; ++round) {
        synced = SyncWritten(s);
        if (!synced || s.Calls.empty())
            break;
        std::vector<std::function<void()>> calls;
        calls.swap(s.Calls);
        for (std::function<void()>& call : calls)
            call();
    }
    s.Flushing = false;
    return synced;
}

std::size_t TStoreBatch::WaitingFiles()
{
    return std::size_t(State().Files.size() + State().Folders.size());
}

std::size_t TStoreBatch::WaitingCalls()
{
    return State().Calls.size();
}

void TStoreBatch::SetSync(TSync sync)
{
    State().Sync = std::move(sync);
}

TStoreBatchScope::TStoreBatchScope()
{
    ++State().Depth;
}

TStoreBatchScope::~TStoreBatchScope()
{
    TBatchState& s = State();
    if (--s.Depth == 0 && (!m_goesOn || s.Files.size() >= MaxUnsyncedFiles))
        TStoreBatch::Flush();
}
