#include "core/storebatch.h"

#include "core/storewriter.h"
#include "platform/storefile.h"

#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <memory>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Syncs of many files go side by side: the file system then commits them
// together instead of one after the other.
constexpr std::size_t MaxSyncThreads = 8;
constexpr std::size_t FilesPerSyncThread = 16;
constexpr std::size_t MaxWaitingCalls = TStoreBatch::MaxWaitingCalls;

struct TSyncItem
{
    QString Path;
    bool Folder = false;
    int Error = 0;
};

// What one sync takes: the files, then the folders whose names changed.
struct TSyncRound
{
    std::vector<TSyncItem> Files;
    std::vector<TSyncItem> Folders;
    bool Empty() const { return Files.empty() && Folders.empty(); }
};

// The writer thread's way back to the GUI thread; the end of the program
// cuts it before the object it posts to goes.
struct TPosterLink
{
    std::mutex Lock;
    QObject* Poster = nullptr;
};

struct TBatchState
{
    int Depth = 0;
    bool Flushing = false;
    QSet<QString> Files;
    QSet<QString> Folders;
    std::vector<std::function<void()>> Calls;
    // Whole files written at the end of the batch, by key, in order.
    std::vector<std::pair<QString, std::function<void()>>> EndWrites;
    TStoreBatch::TSync Sync;
    // The sync in the background: the worker alone touches Round until it
    // is joined; RoundCalls wait for it.
    std::thread Worker;
    TSyncRound Round;
    std::vector<std::function<void()>> RoundCalls;
    // A background end waits for the writer thread without holding the
    // window: MarkerCalls wait until the writer has run what was given
    // before Marker (0: none waits); then, as ReadyCalls, for the next sync.
    // In order: RoundCalls, ReadyCalls, MarkerCalls, Calls.
    std::uint64_t Marker = 0;
    std::uint64_t Markers = 0;
    std::vector<std::function<void()>> MarkerCalls;
    std::vector<std::function<void()>> ReadyCalls;
    // Lives on the GUI thread; the worker and the writer post to it.
    std::unique_ptr<QObject> Poster;
    std::shared_ptr<TPosterLink> Link = std::make_shared<TPosterLink>();

    ~TBatchState()
    {
        {
            std::lock_guard lock(Link->Lock);
            Link->Poster = nullptr;
        }
        if (Worker.joinable())
            Worker.join();
    }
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

// Syncs every item, several at once when there are many; each item gets
// its error number.
void SyncAll(std::vector<TSyncItem>& items, const TStoreBatch::TSync& sync)
{
    if (items.empty())
        return;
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

void SyncRound(TSyncRound& round, const TStoreBatch::TSync& sync)
{
    SyncAll(round.Files, sync);
    SyncAll(round.Folders, sync);
}

// Everything written and not yet synced.
TSyncRound TakeWritten(TBatchState& s)
{
    TSyncRound round;
    round.Files.reserve(std::size_t(s.Files.size()));
    for (const QString& path : std::as_const(s.Files))
        round.Files.push_back({path, false, 0});
    round.Folders.reserve(std::size_t(s.Folders.size()));
    for (const QString& path : std::as_const(s.Folders))
        round.Folders.push_back({path, true, 0});
    s.Files.clear();
    s.Folders.clear();
    return round;
}

// Notes how each item went; the ones that failed wait again. False when
// one failed.
bool TakeResults(TBatchState& s, const TSyncRound& round)
{
    bool ok = true;
    for (const TSyncItem& item : round.Files) {
        // The writer noted the write; a failed sync is noted under the
        // same name, and one that succeeds again ends it.
        zirk::platform::NoteStoreWrite(item.Path, item.Error);
        if (item.Error != 0) {
            s.Files.insert(item.Path);
            ok = false;
        }
    }
    for (const TSyncItem& item : round.Folders) {
        if (item.Error != 0) {
            s.Folders.insert(item.Path);
            ok = false;
        }
    }
    return ok;
}

// Writes the files due at the end of the batch, as within it: their syncs
// join the batch's.
void RunEndWrites(TBatchState& s)
{
    if (s.EndWrites.empty())
        return;
    std::vector<std::pair<QString, std::function<void()>>> writes;
    writes.swap(s.EndWrites);
    ++s.Depth;
    for (auto& write : writes)
        write.second();
    --s.Depth;
}

void RunCalls(std::vector<std::function<void()>>& calls)
{
    std::vector<std::function<void()>> run;
    run.swap(calls);
    for (std::function<void()>& call : run)
        call();
}

// Appends from to calls, in order.
void MoveCalls(std::vector<std::function<void()>>& from, std::vector<std::function<void()>>& calls)
{
    if (calls.empty())
        calls.swap(from);
    else
        calls.insert(calls.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
}

// What waits behind a disk that keeps failing is bounded: the oldest go.
void Bound(std::vector<std::function<void()>>& calls)
{
    if (calls.size() > MaxWaitingCalls)
        calls.erase(calls.begin(), calls.begin() + std::ptrdiff_t(calls.size() - MaxWaitingCalls));
}

QObject* Poster(TBatchState& s)
{
    if (!s.Poster) {
        s.Poster = std::make_unique<QObject>();
        std::lock_guard lock(s.Link->Lock);
        s.Link->Poster = s.Poster.get();
    }
    return s.Poster.get();
}

// Waits for the sync in the background and takes its outcome: what waited
// for it runs, or, when a file failed, waits again before what came since.
// False when a file failed.
bool FinishBackground(TBatchState& s)
{
    s.Worker.join();
    TSyncRound round = std::move(s.Round);
    s.Round = TSyncRound();
    std::vector<std::function<void()>> calls = std::move(s.RoundCalls);
    s.RoundCalls.clear();
    if (TakeResults(s, round)) {
        RunCalls(calls);
        return true;
    }
    // Before the calls that were ready for the next sync.
    MoveCalls(s.ReadyCalls, calls);
    Bound(calls);
    s.ReadyCalls = std::move(calls);
    return false;
}

void StartBackground(TBatchState& s);
void StartRound(TBatchState& s);

// GUI thread: the worker has ended.
void BackgroundEnded()
{
    TBatchState& s = State();
    // A Flush took it already.
    if (!s.Worker.joinable() || s.Flushing)
        return;
    // What a failure holds back waits for the next end of a batch or Flush.
    if (!FinishBackground(s))
        return;
    if (s.Depth == 0)
        StartBackground(s);
    else
        StartRound(s);
}

// GUI thread: the writer thread has run what was given before the marker.
void MarkerReached(std::uint64_t marker)
{
    TBatchState& s = State();
    // A Flush took it already (and a later marker may wait).
    if (marker != s.Marker || s.Flushing)
        return;
    s.Marker = 0;
    // The files the writer wrote join the next sync, and what waited for
    // the writer waits for that sync.
    ++s.Depth;
    TStoreWriter::CollectRan();
    --s.Depth;
    MoveCalls(s.MarkerCalls, s.ReadyCalls);
    Bound(s.ReadyCalls);
    if (s.Depth == 0)
        StartBackground(s);
    else
        StartRound(s);
}

// Hands what was written to the worker, unless it is busy (it takes it
// when done); what waits with nothing to sync runs now.
void StartRound(TBatchState& s)
{
    if (s.Worker.joinable() || s.Flushing)
        return;
    if (s.Files.isEmpty() && s.Folders.isEmpty()) {
        // Failed files wait in Files: nothing holds these back.
        RunCalls(s.ReadyCalls);
        return;
    }
    s.Round = TakeWritten(s);
    s.RoundCalls.swap(s.ReadyCalls);
    s.Worker = std::thread([&round = s.Round, sync = s.Sync, poster = Poster(s)] {
        SyncRound(round, sync);
        QMetaObject::invokeMethod(poster, [] { BackgroundEnded(); }, Qt::QueuedConnection);
    });
}

// The end of a batch in the background. The writer thread may still hold
// some of its files: what waits waits for a marker the writer passes once
// it has written them (the window goes on meanwhile), then for their sync.
void StartBackground(TBatchState& s)
{
    if (s.Flushing)
        return;
    if (s.Marker == 0 && TStoreWriter::Queued() > 0) {
        MoveCalls(s.Calls, s.MarkerCalls);
        s.Marker = ++s.Markers;
        Poster(s);
        TStoreWriter::WhenRun([link = s.Link, marker = s.Marker] {
            std::lock_guard lock(link->Lock);
            if (link->Poster)
                QMetaObject::invokeMethod(link->Poster, [marker] { MarkerReached(marker); }, Qt::QueuedConnection);
        });
    } else if (s.Marker == 0) {
        MoveCalls(s.Calls, s.ReadyCalls);
    }
    StartRound(s);
}

}  // namespace

bool TStoreBatch::Open()
{
    // The writer thread's jobs were given within a batch.
    return TStoreWriter::OnWriter() || State().Depth > 0;
}

void TStoreBatch::Written(const QString& file, bool newName)
{
    // The writer's files come back with its job.
    if (TStoreWriter::OnWriter()) {
        TStoreWriter::NoteWritten(file, newName);
        return;
    }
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
    if (s.Depth == 0 && !s.Flushing && !s.Worker.joinable() && s.Marker == 0 && s.Files.isEmpty()
        && s.Folders.isEmpty() && s.ReadyCalls.empty() && TStoreWriter::Queued() == 0) {
        call();
        return;
    }
    if (s.Calls.size() >= MaxWaitingCalls)
        s.Calls.erase(s.Calls.begin());
    s.Calls.push_back(std::move(call));
}

void TStoreBatch::WriteAtEnd(const QString& key, std::function<void()> write)
{
    if (!write)
        return;
    TBatchState& s = State();
    if (s.Depth == 0) {
        write();
        return;
    }
    for (auto& due : s.EndWrites) {
        if (due.first == key) {
            due.second = std::move(write);
            return;
        }
    }
    s.EndWrites.emplace_back(key, std::move(write));
}

bool TStoreBatch::Flush()
{
    TBatchState& s = State();
    if (s.Flushing)
        return false;
    // What the writer thread still writes joins the files to sync.
    ++s.Depth;
    TStoreWriter::Collect();
    --s.Depth;
    RunEndWrites(s);
    s.Flushing = true;
    // The writer has run all it was given: a marker waits no more.
    s.Marker = 0;
    if (s.Worker.joinable())
        FinishBackground(s);
    std::vector<std::function<void()>> calls = std::move(s.ReadyCalls);
    s.ReadyCalls.clear();
    MoveCalls(s.MarkerCalls, calls);
    MoveCalls(s.Calls, calls);
    s.Calls = std::move(calls);
    // A call may store again (synced or not): that goes in a next round.
    bool synced = true;
    for (int round = 0; round < 16; ++round) {
        TSyncRound written = TakeWritten(s);
        SyncRound(written, s.Sync);
        synced = TakeResults(s, written);
        if (!synced || s.Calls.empty())
            break;
        RunCalls(s.Calls);
    }
    s.Flushing = false;
    return synced;
}

bool TStoreBatch::Syncing()
{
    return State().Worker.joinable() || State().Marker != 0;
}

std::size_t TStoreBatch::WaitingFiles()
{
    const TBatchState& s = State();
    return std::size_t(s.Files.size() + s.Folders.size()) + s.Round.Files.size() + s.Round.Folders.size()
           + TStoreWriter::Queued();
}

std::size_t TStoreBatch::WaitingCalls()
{
    const TBatchState& s = State();
    return s.Calls.size() + s.RoundCalls.size() + s.MarkerCalls.size() + s.ReadyCalls.size();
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
    if (s.Depth > 1 || (m_goesOn && std::size_t(s.Files.size()) + TStoreWriter::Queued() < MaxUnsyncedFiles)) {
        --s.Depth;
        return;
    }
    RunEndWrites(s);
    --s.Depth;
    if (m_background && QCoreApplication::instance())
        StartBackground(s);
    else
        TStoreBatch::Flush();
}
