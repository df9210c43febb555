#pragma once
// The files stored messages make (history day files, unread spool copies)
// are written on one writer thread while a store batch is open: the window
// thread only hands over what to write. Jobs run one after the other in the
// order given. What each found (its error number) comes back to the GUI
// thread at Collect (or CollectRan), which the end of every store batch runs
// before its files are synced (core/storebatch.h), so nothing is synced or
// answered for before it is written. Whatever reads or writes those files
// outside the writer waits for it first (Wait).
#include <QString>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class TStoreWriter
{
public:
    // work runs on the writer thread and returns an error number (0: done);
    // done runs on the GUI thread with it, at the next Collect.
    static void Post(std::function<int()> work, std::function<void(int)> done);
    // Returns once every job given so far has run; at once on the writer
    // thread itself. Any thread.
    static void Wait();
    // Waits, then runs the done calls of the jobs that ran, in order. A
    // Collect that a done call starts only waits. GUI thread.
    static void Collect();
    // Runs the done calls of the jobs that have run so far, in order,
    // without waiting for the others. GUI thread.
    static void CollectRan();
    // reached runs on the writer thread once every job given before it has
    // run (their done calls then wait for CollectRan); it only hands that
    // over, say as a queued call. It takes no room in the queue.
    static void WhenRun(std::function<void()> reached);
    // Writer thread: a file the running job wrote without waiting for the
    // disk (newName: made here). It reaches the store batch (TStoreBatch::
    // Written) on the GUI thread, before the job's done call.
    static void NoteWritten(const QString& file, bool newName);
    // Jobs given whose done call has not run yet.
    static std::size_t Queued();
    static bool OnWriter();
    // How many jobs may wait before Post waits for the writer.
    static constexpr std::size_t MaxQueued = 4096;
};
