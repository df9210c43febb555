/*
 * Runs write jobs one by one, in the order given, on a thread of its own and brings their outcome
 * back to the thread that collects. A job moves from Jobs through Run into Ran; CollectRan then
 * reports its files to TStoreBatch and makes its done call. Lock guards the queues and counters,
 * but is released while work, reached and done run.
 */
#include "core/storewriter.h"

#include "core/storebatch.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct TJob
{
    std::function<int()> Work;
    std::function<void(int)> Done;
    int Error = 0;
    std::function<void()> Reached;
    // What it wrote, to be synced.
    std::vector<std::pair<QString, bool>> Written;
};

struct TWriterState
{
    std::mutex Lock;
    std::condition_variable Wake;     // the writer: a job or the end
    std::condition_variable Progress; // the waiters: a job ran
    std::deque<TJob> Jobs;            // to run
    std::vector<TJob> Ran;            // their done calls wait for Collect
    std::uint64_t Posted = 0;
    std::uint64_t Finished = 0;
    bool Stopping = false;
    bool Collecting = false;
    std::thread Thread;

    ~TWriterState()
    {
        {
            std::lock_guard lock(Lock);
            Stopping = true;
        }
        Wake.notify_all();
        // Run ends only once Jobs is empty, so queued work is still done; done calls not yet
        // collected are not made here.
        if (Thread.joinable())
            Thread.join();
    }
};

TWriterState& State()
{
    static TWriterState state;
    return state;
}

thread_local bool IsWriter = false;
thread_local std::vector<std::pair<QString, bool>> JobWritten;

void Run(TWriterState& s)
{
    IsWriter = true;
    std::unique_lock lock(s.Lock);
    for (;;) {
        s.Wake.wait(lock, [&] { return s.Stopping || !s.Jobs.empty(); });
        if (s.Jobs.empty())
            return;
        TJob job = std::move(s.Jobs.front());
        s.Jobs.pop_front();
        lock.unlock();
        JobWritten.clear();
        try {
            job.Error = job.Work ? job.Work() : 0;
        } catch (...) {
            job.Error = -1;
        }
        job.Work = nullptr;
        job.Written = std::move(JobWritten);
        JobWritten.clear();
        std::function<void()> reached = std::move(job.Reached);
        job.Reached = nullptr;
        lock.lock();
        // Into Ran before Finished counts it, under one lock: once Wait returns, the job is there
        // to collect.
        s.Ran.push_back(std::move(job));
        ++s.Finished;
        s.Progress.notify_all();
        if (reached) {
            // What ran before it is in Ran by now.
            lock.unlock();
            try {
                reached();
            } catch (...) {
            }
            lock.lock();
        }
    }
}

// Queues job for the writer, starting it the first time; bounded: a
// writer far behind holds the window back rather than memory.
void Give(TJob job, bool bounded)
{
    TWriterState& s = State();
    std::unique_lock lock(s.Lock);
    if (!s.Thread.joinable())
        s.Thread = std::thread([&s] { Run(s); });
    if (bounded)
        s.Progress.wait(lock, [&] { return s.Jobs.size() < TStoreWriter::MaxQueued; });
    s.Jobs.push_back(std::move(job));
    ++s.Posted;
    lock.unlock();
    s.Wake.notify_one();
}

}  // namespace

void TStoreWriter::Post(std::function<int()> work, std::function<void(int)> done)
{
    Give({std::move(work), std::move(done), 0, {}, {}}, true);
}

void TStoreWriter::WhenRun(std::function<void()> reached)
{
    // An empty job keeps its place in the queue, so reached runs on the writer thread after the
    // jobs given earlier. Unbounded, so the caller does not wait for room.
    Give({{}, {}, 0, std::move(reached), {}}, false);
}

void TStoreWriter::Wait()
{
    // A job waiting here would wait for itself: it counts as finished only after its work returns.
    if (IsWriter)
        return;
    TWriterState& s = State();
    std::unique_lock lock(s.Lock);
    // Jobs given later are not waited for: with Posted at 7 the wait ends at Finished 7, even if
    // Posted has reached 9.
    const std::uint64_t target = s.Posted;
    s.Progress.wait(lock, [&] { return s.Finished >= target; });
}

void TStoreWriter::Collect()
{
    Wait();
    CollectRan();
}

void TStoreWriter::CollectRan()
{
    TWriterState& s = State();
    std::vector<TJob> ran;
    {
        std::lock_guard lock(s.Lock);
        // A done call may come back here; it returns at once, and the outer loop goes on with the
        // rest.
        if (s.Collecting || s.Ran.empty())
            return;
        s.Collecting = true;
        ran.swap(s.Ran);
    }
    for (TJob& job : ran) {
        // Files first, so that a call done hands to AfterStored waits for their sync.
        for (const auto& [file, newName] : job.Written)
            TStoreBatch::Written(file, newName);
        if (job.Done)
            job.Done(job.Error);
    }
    std::lock_guard lock(s.Lock);
    s.Collecting = false;
}

std::size_t TStoreWriter::Queued()
{
    TWriterState& s = State();
    std::lock_guard lock(s.Lock);
    // The last term is the job being run, which is in neither list: Posted 10, Finished 6, 3 in
    // Jobs and 2 in Ran give 3 + 2 + 1 = 6.
    return s.Jobs.size() + s.Ran.size() + (s.Posted - s.Finished - s.Jobs.size());
}

void TStoreWriter::NoteWritten(const QString& file, bool newName)
{
    JobWritten.emplace_back(file, newName);
}

bool TStoreWriter::OnWriter()
{
    return IsWriter;
}
